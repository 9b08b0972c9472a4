// The reader of binary COPY answers that zelutil's copies from a server go
// through: rows as the server sends them, and pieces that lie about their
// lengths, which it must refuse without reading outside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/recman/btrcall.h"
#include "platform/recman/file_copy.h"

using namespace recman;

namespace {

// Writes v high byte first; be16(-1) gives the two 0xFF bytes that close a COPY answer.
std::string be16(int16_t v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(int32_t v) {
    std::string s;
    // Shifting the value as uint32_t keeps negative lengths well defined: be32(-1) gives four 0xFF
    // bytes, the length row() writes for a NULL field.
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    return s;
}
// An 11-byte signature, then flags and header extension length, both zero: 19 bytes in all.
// substr(0, 15) keeps signature and flags only, so a test can give an extension length of its own.
const std::string copyHeader = std::string("PGCOPY\n\377\r\n\0", 11) + be32(0) + be32(0);

// A row; "\x01NULL" stands for a NULL field.
std::string row(const std::vector<std::string>& fields) {
    std::string out = be16(static_cast<int16_t>(fields.size()));
    // A NULL field is length -1 with no bytes after it; an empty field is length 0, also with no
    // bytes.
    for (const std::string& f : fields) out += f == "\x01NULL" ? be32(-1) : be32(static_cast<int32_t>(f.size())) + f;
    return out;
}

struct Read {
    int16_t status;
    std::vector<std::vector<std::string>> rows;
    std::string error;
};

// Feeds one piece to readCopyPiece and keeps a copy of every row handed over; the callback always
// answers statusOk, so only the reader itself can stop early.
Read read(const std::string& bytes, bool header) {
    Read r;
    // A buffer of exactly the piece's size: a read past it is the sanitizers' to see.
    const std::vector<char> piece(bytes.begin(), bytes.end());
    r.status = readCopyPiece(std::string_view(piece.data(), piece.size()), header,
                             [&](const std::vector<std::string_view>& fields) {
                                 r.rows.emplace_back(fields.begin(), fields.end());
                                 return int16_t{statusOk};
                             },
                             r.error);
    return r;
}

TEST(CopyReader, RowsAsTheServerSendsThem) {
    bool header = true;
    std::vector<std::vector<std::string>> rows;
    // Three pieces share one header flag: the header and a row, a row with a NULL and an empty
    // field, then field count -1, the end of the answer.
    for (const std::string& piece : {copyHeader + row({"12345678", "data"}), row({"abc", "\x01NULL", ""}),
                                     std::string("\xff\xff", 2)}) {
        std::string error;
        ASSERT_EQ(readCopyPiece(piece, header,
                                [&](const std::vector<std::string_view>& f) {
                                    rows.emplace_back(f.begin(), f.end());
                                    return int16_t{statusOk};
                                },
                                error),
                  statusOk)
            << error;
    }
    // The reader clears the flag once it has read the header, so later pieces are not taken for
    // headers.
    EXPECT_FALSE(header);
    // A NULL field and an empty one both come back as an empty string.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"12345678", "data"}, {"abc", "", ""}}));
    // A header extension is skipped.
    const Read extended = read(copyHeader.substr(0, 15) + be32(3) + "ext" + row({"x"}), true);
    EXPECT_EQ(extended.status, statusOk) << extended.error;
    EXPECT_EQ(extended.rows, (std::vector<std::vector<std::string>>{{"x"}}));
}

TEST(CopyReader, PiecesThatLieAboutTheirLengthsAreRefused) {
    const struct {
        const char* what;
        std::string piece;
        bool header;
        // How many rows the reader hands over before it finds the fault: with "a field count cut
        // short", one whole row, then one byte of a two-byte count.
        std::size_t rowsBefore;
    } cases[] = {
        {"no header", row({"x"}), true, 0},
        {"a header cut short", copyHeader.substr(0, 12), true, 0},
        {"a header extension past the end", copyHeader.substr(0, 15) + be32(1000) + "ab", true, 0},
        {"a field past the end", be16(1) + be32(100) + "short", false, 0},
        {"a field length cut short", be16(1) + std::string("\0\0", 2), false, 0},
        {"a field count cut short", row({"ok"}) + std::string(1, '\0'), false, 1},
        {"a negative field length", be16(1) + be32(-5) + "abcde", false, 0},
        {"a negative field count", be16(-3) + be32(1) + "a", false, 0},
        {"more fields than bytes", be16(32000), false, 0},
        {"data after the end", be16(-1) + "junk", false, 0},
    };
    // Each case must fail with statusIoError and that message, having handed over only its
    // rowsBefore rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = read(c.piece, c.header);
        EXPECT_EQ(r.status, statusIoError);
        EXPECT_NE(r.error.find("a binary COPY answer that cannot be read"), std::string::npos) << r.error;
        EXPECT_EQ(r.rows.size(), c.rowsBefore);
    }
}

TEST(CopyReader, AFailureOfTheCallerStopsTheRows) {
    std::string error;
    int calls = 0;
    bool header = false;
    // The callback's own status comes back unchanged, and the second row is never handed over:
    // calls stays 1.
    EXPECT_EQ(readCopyPiece(row({"a"}) + row({"b"}), header,
                            [&](const std::vector<std::string_view>&) {
                                ++calls;
                                return int16_t{statusDiskFull};
                            },
                            error),
              statusDiskFull);
    EXPECT_EQ(calls, 1);
}

}  // namespace
