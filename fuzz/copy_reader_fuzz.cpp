// Pieces of a binary COPY answer of any bytes, as a server (or something
// posing as one) hands them to zelutil's copies: the reader must refuse what
// runs past a piece and never read outside it; the fields it hands out lie
// inside the piece.
//
// Input: one byte (bit 0: the first piece carries COPY's header), then pieces
// (each a piece: its length byte, then the bytes).
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/recman/file_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    bool header = (in.byte() & 1) != 0;
    while (!in.empty()) {
        const std::string_view given = in.piece();
        // A copy of its own, as libpq hands each piece in a buffer of its own.
        const std::vector<char> piece(given.begin(), given.end());
        const char* const begin = piece.data();
        const char* const end = begin + piece.size();
        std::string error;
        std::size_t rows = 0;
        const int16_t status = recman::readCopyPiece(
            std::string_view(piece.data(), piece.size()), header,
            [&](const std::vector<std::string_view>& fields) {
                for (const std::string_view f : fields) {
                    FUZZ_CHECK(f.empty() || (f.data() >= begin && f.data() + f.size() <= end));
                    volatile char touch = 0;
                    for (const char c : f) touch = static_cast<char>(touch ^ c);
                }
                ++rows;
                return int16_t{0};
            },
            error);
        FUZZ_CHECK(status == 0 || !error.empty());
        FUZZ_CHECK(rows <= piece.size() / 2);
        if (status != 0) break;
    }
    return 0;
}
