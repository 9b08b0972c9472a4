// A data file's specification block of any bytes (as a program hands it to
// create), then a record: the decoder must refuse what it cannot read and never
// read past the bytes it was given; a block it takes must survive encoding and
// decoding unchanged, and its keys must be taken from any record of the file's
// length and normalised without reading past them.
//
// Input: one byte (the length of the record that follows the block, times 4),
// the record, then the block.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/recman/file_specification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const std::size_t recordBytes = std::size_t{in.byte()} * 4;
    const std::string_view given = in.take(recordBytes);
    const std::string_view rest = in.rest();
    // Copies of their own: the sanitizers see every read past them.
    const std::vector<uint8_t> block(rest.begin(), rest.end());

    recman::SpecificationBlock decoded;
    if (recman::decodeSpecification(block.data(), block.size(), decoded)) {
        const std::string encoded = recman::encodeSpecification(decoded);
        recman::SpecificationBlock again;
        FUZZ_CHECK(recman::decodeSpecification(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), again));
        FUZZ_CHECK(recman::encodeSpecification(again) == encoded);
    }

    recman::FileSpecification spec;
    if (recman::parseSpecification(block.data(), block.size(), spec) != 0) return 0;
    FUZZ_CHECK(spec.recordLength > 0);
    std::vector<uint8_t> record(spec.recordLength, 0);
    std::copy_n(given.begin(), std::min<std::size_t>(given.size(), record.size()), record.begin());
    for (const recman::KeyDefinition& key : spec.keys) {
        const std::string raw = recman::extractKey(key, record.data());
        FUZZ_CHECK(raw.size() == key.length);
        const std::vector<uint8_t> value(raw.begin(), raw.end());
        const std::string norm = recman::normalizeKey(spec, key, value.data(), value.size());
        std::string fromRecord;
        recman::normalizeRecordKey(spec, key, record.data(), record.size(), fromRecord);
        FUZZ_CHECK(fromRecord == norm);
        // A shorter value (a partial key a caller offers) is normalised too.
        recman::normalizeKey(spec, key, value.data(), value.size() / 2);
    }
    return 0;
}
