/*
 * Tests the specification-block layer: parseSpecification turning a block into a
 * FileSpecification, normalizeKey and normalizeRecordKey producing index-order key bytes, and
 * encodeSpecification/decodeSpecification as a round-trip codec. Most tests build a block with
 * makeSpecification(recordLength, keys of {position, length, flags}), parse it, and check the
 * keys, flags and trimmed block it yields. Malformed and random blocks must be refused with a
 * specific status, or at least not crash. Key bytes taken straight from a record must equal the
 * same bytes taken out with extractKey and then normalised.
 */
#include "platform/recman/file_specification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/recman/btrcall.h"
#include "platform/recman/recman_test_support.h"

using namespace recman;
using recmantest::makeSpecification;

namespace {

// Parses the block and normalises value under key number key; a parse failure is only recorded
// through EXPECT_EQ, so the call to normalizeKey still runs.
std::string normalize(const std::string& block, int key, const std::string& value) {
    FileSpecification specification;
    EXPECT_EQ(parseSpecification(reinterpret_cast<const uint8_t*>(block.data()), block.size(), specification), 0);
    return normalizeKey(specification, specification.keys[key], reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// A 256-byte collating table that maps each byte to itself, so that using it leaves key bytes as
// they are.
std::string identityAcs() {
    std::string t(256, '\0');
    for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(i);
    return t;
}

}  // namespace

// Three keys: one of a single 4-byte segment, one of two segments (10 + 2 = 12 bytes) whose first
// segment carries flag 0x0001, and one of 3 bytes with no flags.
TEST(FileSpec, KeysAreRunsOfSegments) {
    const std::string block = makeSpecification(40, {{{1, 4, 0x0004}}, {{5, 10, 0x0001}, {15, 2, 0x0004}}, {{20, 3, 0}}});
    FileSpecification specification;
    ASSERT_EQ(parseSpecification(reinterpret_cast<const uint8_t*>(block.data()), block.size(), specification), 0);
    EXPECT_EQ(specification.recordLength, 40);
    ASSERT_EQ(specification.keys.size(), 3u);
    EXPECT_EQ(specification.keys[0].length, 4);
    EXPECT_FALSE(specification.keys[0].duplicates);
    EXPECT_EQ(specification.keys[1].length, 12);
    EXPECT_TRUE(specification.keys[1].duplicates);
    ASSERT_EQ(specification.keys[1].segments.size(), 2u);
    // Positions in the block are 1-based and offsets are 0-based, so position 15 gives offset 14.
    EXPECT_EQ(specification.keys[1].segments[1].offset, 14);
    EXPECT_EQ(specification.keys[2].length, 3);
    EXPECT_FALSE(specification.hasAlternate);
    // Nothing follows the descriptors here, so the kept block equals the input byte for byte.
    EXPECT_EQ(specification.block, block);
}

// The kept block runs to the end of the collating sequence: trailing spaces are cut, and the
// record count at byte 6 is zeroed.
TEST(FileSpec, BlockKeptUpToTheEndOfTheCollatingSequence) {
    std::string block = makeSpecification(10, {{{1, 4, 0x0020}}}, 0, identityAcs());
    block[6] = 9;  // a record count offered to create is not kept
    const std::string offered = block + std::string(100, ' ');
    FileSpecification specification;
    ASSERT_EQ(parseSpecification(reinterpret_cast<const uint8_t*>(offered.data()), offered.size(), specification), 0);
    EXPECT_TRUE(specification.hasAlternate);
    // A 16-byte header, one 16-byte descriptor and the 265-byte collating sequence; the 100
    // trailing spaces are dropped.
    ASSERT_EQ(specification.block.size(), 16u + 16 + 265);
    EXPECT_EQ(specification.block[6], 0);
    // Apart from the header, the descriptors and the sequence are kept unchanged.
    EXPECT_EQ(specification.block.substr(32), block.substr(32));

    // No segment uses it: kept when it is there, padding is not.
    const std::string unused = makeSpecification(10, {{{1, 4, 0}}}, 0, identityAcs());
    // No segment uses the sequence, but the whole block, sequence included, is still kept.
    ASSERT_EQ(parseSpecification(reinterpret_cast<const uint8_t*>(unused.data()), unused.size(), specification), 0);
    EXPECT_EQ(specification.block, unused);
    const std::string padded = makeSpecification(10, {{{1, 4, 0}}}) + std::string(1000, ' ');
    ASSERT_EQ(parseSpecification(reinterpret_cast<const uint8_t*>(padded.data()), padded.size(), specification), 0);
    // Only the header and the one descriptor remain; the 1000 spaces are dropped.
    EXPECT_EQ(specification.block.size(), 32u);
    EXPECT_FALSE(specification.hasAlternate);
}

TEST(FileSpec, BadSpecificationsAreRefused) {
    const std::string good = makeSpecification(20, {{{1, 4, 0}}});
    std::string zeroRecord = good;
    // Offset 0 holds the record length; writing 0 there must be refused.
    recmantest::put16(zeroRecord, 0, 0);
    std::string tooManyKeys = good;
    // Offset 4 holds the key count; 500 keys cannot fit in a block this size.
    recmantest::put16(tooManyKeys, 4, 500);
    struct Case {
        const char* what;
        std::string block;
        int16_t status;
    } cases[] = {
        {"shorter than the header", good.substr(0, 10), statusInvalidRecordLength},
        {"record length 0", zeroRecord, statusInvalidRecordLength},
        {"absurd number of keys", tooManyKeys, statusInvalidKeyCount},
        {"descriptors cut off", good.substr(0, 24), statusInvalidKeyCount},
        {"more keys than descriptors", makeSpecification(20, {{{1, 4, 0}}}).substr(0, 16) + makeSpecification(20, {{{1, 4, 0x10}}}).substr(16),
         statusInvalidKeyCount},
        {"segment past the record", makeSpecification(20, {{{18, 4, 0}}}), statusInvalidKeyPosition},
        {"segment at position 0", makeSpecification(20, {{{0, 4, 0}}}), statusInvalidKeyPosition},
        {"segment of length 0", makeSpecification(20, {{{1, 0, 0}}}), statusInvalidKeyLength},
        {"key longer than 255", makeSpecification(600, {{{1, 200, 0}, {201, 200, 0}}}), statusInvalidKeyLength},
        {"collated segment without a sequence", makeSpecification(20, {{{1, 4, 0x0020}}}), statusInvalidAcs},
        {"spaces only (no dictionary)", std::string(1536, ' '), statusInvalidKeyCount},
    };
    // Each malformed block maps to its own status. For example, a segment at position 18 of length
    // 4 ends at byte 21 of a 20-byte record, which gives statusInvalidKeyPosition.
    for (const Case& c : cases) {
        FileSpecification specification;
        EXPECT_EQ(parseSpecification(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size(), specification), c.status)
            << c.what;
    }
    FileSpecification specification;
    // A null pointer is refused with the same status as a block shorter than its header, even
    // though a size of 100 is given.
    EXPECT_EQ(parseSpecification(nullptr, 100, specification), statusInvalidRecordLength);
}

// The seed is fixed, so the same 3000 blocks, each 0 to 399 bytes long, are tried on every run.
TEST(FileSpec, RandomBlocksNeverCrash) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string block(rng() % 400, '\0');
        for (char& ch : block) ch = static_cast<char>(rng());
        // Bytes 4 and 5 hold the key count in little-endian order. A count of 0 to 7 lets half of
        // the blocks get past the count check and into the descriptor checks.
        if (block.size() >= 6 && i % 2 == 0) {  // plausible key counts reach the descriptors
            block[4] = static_cast<char>(rng() % 8);
            block[5] = 0;
        }
        FileSpecification specification;
        // Only blocks the parser accepts go on to the key checks.
        if (parseSpecification(reinterpret_cast<const uint8_t*>(block.data()), block.size(), specification) != 0) continue;
        for (const KeyDefinition& k : specification.keys) {
            // For every accepted key, extraction must give exactly length bytes, and normalising
            // an empty value must pad it out to length.
            std::string record(specification.recordLength, 'x');
            const std::string raw = extractKey(k, reinterpret_cast<const uint8_t*>(record.data()));
            EXPECT_EQ(raw.size(), k.length);
            EXPECT_EQ(normalizeKey(specification, k, nullptr, 0).size(), k.length);
        }
    }
}

// The table maps byte i to 255 - i, so collated bytes come out visibly changed. For example, 'A'
// (0x41) becomes 0xBE.
TEST(FileSpec, NormalisedFormsCompareInIndexOrder) {
    std::string reversed(256, '\0');
    for (int i = 0; i < 256; ++i) reversed[i] = static_cast<char>(255 - i);
    const std::string block =
        makeSpecification(20, {{{1, 2, 0x0004}}, {{3, 2, 0x0020}}, {{5, 2, 0x0040}}, {{7, 2, 0x0400}}, {{9, 2, 0x0044}}}, 0,
                 reversed);
    // Binary: little-endian numbers; a short value is extended with zero bytes first.
    EXPECT_EQ(normalize(block, 0, std::string("\x01\x02", 2)), std::string("\x02\x01", 2));
    // "\x01" is padded to "\x01\x00", which is 1 as a little-endian number, and is then reversed
    // to "\x00\x01" so that the most significant byte comes first.
    EXPECT_EQ(normalize(block, 0, std::string("\x01", 1)), std::string("\x00\x01", 2));
    // 255 sorts before 256 once both are reversed: "\x00\xFF" compares less than "\x01\x00".
    EXPECT_LT(normalize(block, 0, std::string("\xFF\x00", 2)), normalize(block, 0, std::string("\x00\x01", 2)));
    // Collated through the table.
    EXPECT_EQ(normalize(block, 1, "AB"), std::string("\xBE\xBD", 2));
    // Descending: inverted.
    EXPECT_EQ(normalize(block, 2, "AB"), std::string("\xBE\xBD", 2));
    // Case-blind.
    EXPECT_EQ(normalize(block, 3, "aZ"), "AZ");
    // Binary and descending: reversed, then inverted.
    EXPECT_EQ(normalize(block, 4, std::string("\x01\x00", 2)), std::string("\xFF\xFE", 2));
}

// Walks work each row's key out of its record: it must be the normalised key
// bytes that every write stores, whatever the segments, their order in the
// record and their flags; bytes past a short record count as zero.
TEST(FileSpec, RecordKeysAreTheirKeyBytesNormalised) {
    // plainRun is expected only where the key's bytes can be copied as one run: segments in record
    // order with no gap and no byte-changing flags.
    struct Case {
        const char* what;
        std::vector<std::vector<SegmentDescriptor>> keys;
        bool plainRun;
    };
    const Case cases[] = {
        {"strings one after another", {{{3, 4, 0x0010}, {7, 4, 0x0010}, {11, 1, 0}}}, true},
        {"strings in another order", {{{7, 4, 0x0010}, {3, 4, 0}}}, false},
        {"strings with a gap", {{{1, 2, 0x0010}, {5, 2, 0}}}, false},
        {"binary", {{{1, 4, 0x0004}}}, false},
        {"collated", {{{2, 3, 0x0020}}}, false},
        {"descending", {{{2, 3, 0x0040}}}, false},
        {"case-blind", {{{2, 3, 0x0400}}}, false},
        {"duplicates", {{{1, 6, 0x0001}}}, true},
    };
    // Same reversed collating table as in the index-order test, so that collated bytes differ from
    // the raw ones.
    std::string reversed(256, '\0');
    for (int i = 0; i < 256; ++i) reversed[i] = static_cast<char>(255 - i);
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string block = makeSpecification(16, c.keys, 0, reversed);
        FileSpecification specification;
        ASSERT_EQ(parseSpecification(reinterpret_cast<const uint8_t*>(block.data()), block.size(), specification), 0);
        const KeyDefinition& key = specification.keys[0];
        // plainRun is decided by the parser from the segments, and it must match the expectation
        // for each case.
        EXPECT_EQ(key.plainRun, c.plainRun);
        // out starts 40 bytes long, so a call that appended to it rather than replacing it would
        // fail the comparison.
        std::string out(40, 'x');  // a longer value left from an earlier row
        for (int round = 0; round < 20; ++round) {
            uint8_t record[16];
            // About a quarter of the bytes are 'a' to 'c', so the case-blind and collated segments
            // see letters and not just random bytes.
            for (uint8_t& b : record) b = static_cast<uint8_t>(random() % 4 == 0 ? 'a' + random() % 3 : random());
            const std::string raw = extractKey(key, record);
            normalizeRecordKey(specification, key, record, sizeof record, out);
            // Normalising straight from the record must equal extracting the key first and then
            // normalising it.
            EXPECT_EQ(out, normalizeKey(specification, key, reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
            // Cut short after 5 bytes: the rest reads as zero.
            uint8_t cut[16] = {};
            // The cut copy is zero after byte 5. This is what the engine must behave as if it read
            // when only 5 bytes of the record are given.
            std::memcpy(cut, record, 5);
            const std::string rawCut = extractKey(key, cut);
            // The real record is passed with a length of 5, so the bytes beyond that, which are
            // not zero here, must not be read.
            normalizeRecordKey(specification, key, record, 5, out);
            EXPECT_EQ(out,
                      normalizeKey(specification, key, reinterpret_cast<const uint8_t*>(rawCut.data()), rawCut.size()));
        }
    }
}

// The one codec of specification blocks: what it writes it reads back, field
// for field; a block cut off keeps its whole keys and says so.
TEST(FileSpec, TheCodecReadsBackWhatItWrites) {
    // Every field is set to a value other than its zero value, so that a field the codec lost
    // would show up.
    SpecificationBlock block;
    block.recordLength = 40;
    block.pageSize = 512;
    block.recordCount = 70000;
    block.fileFlags = fileVariableLength;
    // The second key has two segments; its first is an extended float segment with null value 7
    // and duplicates allowed.
    block.keys = {{{1, 4, segmentBinary}}, {{5, 8, segmentExtendedType | segmentDuplicates, keyFloat, 7}, {13, 2, 0}}};
    block.hasCollatingSequence = true;
    block.collatingName = "ZELPLEGA";
    for (int i = 0; i < 256; ++i) block.collatingTable[i] = static_cast<uint8_t>(255 - i);
    const std::string bytes = encodeSpecification(block);
    // 16 header bytes, one 16-byte descriptor per segment (three in all), and 265 bytes of
    // collating sequence.
    ASSERT_EQ(bytes.size(), 16u + 3 * 16 + 265);
    // Byte 4 of the second descriptor holds the low byte of its flags. The encoder sets
    // segmentContinues there because another segment of the same key follows.
    EXPECT_EQ(static_cast<uint8_t>(bytes[16 + 16 + 4]), (segmentExtendedType & 0xFF) | segmentDuplicates | segmentContinues);
    SpecificationBlock back;
    ASSERT_TRUE(decodeSpecification(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back));
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.recordLength, 40);
    EXPECT_EQ(back.pageSize, 512);
    EXPECT_EQ(back.recordCount, 70000u);
    EXPECT_EQ(back.fileFlags, fileVariableLength);
    ASSERT_EQ(back.keys.size(), 2u);
    ASSERT_EQ(back.keys[1].size(), 2u);
    EXPECT_EQ(back.keys[1][0].type, keyFloat);
    EXPECT_EQ(back.keys[1][0].nullValue, 7);
    EXPECT_EQ(back.keys[1][1].position, 13);
    // The descriptors end at 16 + 48 = 64.
    EXPECT_EQ(back.descriptorsEnd, 16u + 3 * 16);
    EXPECT_TRUE(back.hasCollatingSequence);
    EXPECT_EQ(back.collatingName, "ZELPLEGA");
    EXPECT_EQ(back.collatingTable, block.collatingTable);
    // Encoding the decoded block gives the original bytes back.
    EXPECT_EQ(encodeSpecification(back), bytes);

    // Cut inside the second key: only the first is whole.
    ASSERT_TRUE(decodeSpecification(reinterpret_cast<const uint8_t*>(bytes.data()), 16 + 2 * 16, back));
    EXPECT_FALSE(back.complete);
    EXPECT_EQ(back.keys.size(), 1u);
    // 15 bytes are less than a header, so decoding fails.
    EXPECT_FALSE(decodeSpecification(reinterpret_cast<const uint8_t*>(bytes.data()), 15, back));
}
