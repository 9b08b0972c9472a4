/*
 * Tests the data-building helpers end to end. It checks that specification blocks encode, decode
 * and wrap as dictionaries, that compact numbers and suite records have their widths, and that the
 * folding table maps accented letters. It also checks that the committed dictionaries match
 * suiteFileSpec and that inserts into a real file are all or nothing. The file tests use the
 * DataFileTest fixture, whose buildSmallFile makes a file from smallSpec, and read back through
 * openDataFile and readAtKey.
 */
#include "data/data_build.h"

#include <gtest/gtest.h>

#include "data/data_test_fixture.h"
#include "data/record_layouts.h"
#include "data/record_reads.h"
#include "platform/os/os.h"

namespace {

using datatest::smallRecord;

TEST(DataBuild, SpecificationRoundTrip) {
    const DataFileSpec spec = datatest::smallSpec();
    const std::string bytes = encodeSpecification(spec);
    // The small spec has four keys, the last of two segments. So five 16-byte descriptors follow
    // the 16-byte header, then the id byte, the 8-byte name TESTFOLD and the 256-byte table.
    ASSERT_EQ(bytes.size(), 16u + 5 * 16 + 1 + 8 + 256);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 20);
    EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 4);
    // Every segment but the last of a key carries "more segments follow".
    EXPECT_EQ(static_cast<uint8_t>(bytes[16 + 3 * 16 + 4]), keyflag::binary | keyflag::duplicates | keyflag::segmented);
    // Descriptor 4 is the last segment of key 3, so it lacks the continuation flag; a descriptor's
    // flags sit at its byte 4.
    EXPECT_EQ(static_cast<uint8_t>(bytes[16 + 4 * 16 + 4]), keyflag::collating | keyflag::duplicates);
    // The id byte comes right after the five descriptors, at offset 16 + 80 = 96.
    EXPECT_EQ(static_cast<uint8_t>(bytes[16 + 5 * 16]), collatingSequenceId);

    DataFileSpec back;
    ASSERT_TRUE(decodeSpecification(bytes, back));
    EXPECT_EQ(back.recordLength, 20);
    EXPECT_EQ(back.pageSize, 512);
    ASSERT_EQ(back.keys.size(), 4u);
    EXPECT_EQ(back.keys[3].size(), 2u);
    EXPECT_EQ(back.keys[3][1].position, 5);
    EXPECT_TRUE(back.hasCollatingSequence);
    EXPECT_EQ(back.collatingName, "TESTFOLD");
    EXPECT_EQ(back.collatingTable, spec.collatingTable);

    // Forty bytes hold the header and only one and a half descriptors, while the header declares
    // four keys.
    EXPECT_FALSE(decodeSpecification(bytes.substr(0, 40), back));  // descriptors cut off
    const std::string dictionary = encodeDictionary(spec);
    EXPECT_EQ(static_cast<uint8_t>(dictionary[0]) | (static_cast<uint8_t>(dictionary[1]) << 8), bytes.size());
    EXPECT_EQ(dictionary.substr(2), bytes);
}

TEST(DataBuild, CompactNumbersAndRecords) {
    // Each byte is 0x80 plus two decimal digits, high pair first: 1234 gives 12 and 34, so 0x8C
    // and 0xA2, and 7 in two bytes gives 00 and 07.
    EXPECT_EQ(compactNumber(7, 2), "\x80\x87");
    EXPECT_EQ(compactNumber(1234, 2), "\x8C\xA2");
    EXPECT_EQ(compactNumber(20240105, 4), "\x94\x98\x81\x85");
    EXPECT_EQ(compactNumber(0, 4), std::string(4, '\x80'));
    // The record lengths of the four files, as their dictionaries give them.
    EXPECT_EQ(ownerRecord(1, "A").size(), 324u);
    EXPECT_EQ(propertyRecord(1, 2, "B").size(), 204u);
    EXPECT_EQ(unitRecord(1, 2, "C", "D").size(), 448u);
    EXPECT_EQ(receiptRecord({}).size(), 52u);
    EXPECT_EQ(sizeof recordBuffers.owner, 324u);
    EXPECT_EQ(sizeof recordBuffers.property, 204u);
    EXPECT_EQ(sizeof recordBuffers.unit, 448u);
    EXPECT_EQ(sizeof recordBuffers.receipt, 52u);
    // The property name starts at offset 8 and is 30 bytes wide, so a longer name is cut there.
    EXPECT_EQ(propertyRecord(1, 2, "A NAME LONGER THAN THIRTY CHARACTERS").substr(8, 30),
              "A NAME LONGER THAN THIRTY CHAR");
}

TEST(DataBuild, FoldingTable) {
    const auto t = foldingCollatingTable();
    EXPECT_EQ(t['a'], 'A');
    EXPECT_EQ(t['Z'], 'Z');
    EXPECT_EQ(t['1'], '1');
    EXPECT_EQ(t[0x87], 'C');  // ç
    EXPECT_EQ(t[0xA4], 'N');  // ñ
    EXPECT_EQ(t[0x90], 'E');  // É
    EXPECT_EQ(t[0xD4], 'E');  // È
    EXPECT_EQ(t[0xE3], 'O');  // Ò
    EXPECT_EQ(t[0xFA], 0xFA);  // the middle dot stays
}

// runtime/ddf holds the dictionaries of the four files as this code defines them.
// ZEL_WRITE_DICTIONARIES=1 data_tests --gtest_filter=SuiteDictionaries.* rewrites them.
TEST(SuiteDictionaries, CommittedFilesMatchTheirDefinition) {
    const std::string root = testsupport::sourceDir() + "/runtime/";
    if (os::getEnv("ZEL_WRITE_DICTIONARIES") == "1") {
        ASSERT_TRUE(writeSuiteDictionaries(root));
    }
    for (int16_t n : {ownersFile, propertiesFile, unitsFile, receiptsFile}) {
        const std::string name = root + "ddf/" + suiteFileBaseName(n) + ".xdf";
        ASSERT_TRUE(testsupport::fileExists(name)) << name;
        EXPECT_EQ(testsupport::readFile(name), encodeDictionary(suiteFileSpec(n))) << name;
        std::string spec;
        ASSERT_TRUE(readDictionary(name, spec));
        DataFileSpec decoded;
        ASSERT_TRUE(decodeSpecification(spec, decoded));
        // The receipts file's primary key has three segments and each other file's has one; only
        // the first segment's flags are checked for uniqueness.
        EXPECT_EQ(decoded.keys[0].size(), n == receiptsFile ? 3u : 1u);
        EXPECT_FALSE(decoded.keys[0][0].flags & keyflag::duplicates);
    }
    EXPECT_EQ(suiteFileSpec(ownersFile).recordLength, 324);
    EXPECT_EQ(suiteFileSpec(propertiesFile).recordLength, 204);
    EXPECT_EQ(suiteFileSpec(unitsFile).recordLength, 448);
    EXPECT_EQ(suiteFileSpec(receiptsFile).recordLength, 52);
    EXPECT_EQ(suiteFileBaseName(508), "");
}

class DataBuildFiles : public datatest::DataFileTest {};

TEST_P(DataBuildFiles, InsertIsAllOrNothing) {
    const std::string path = buildSmallFile();
    std::size_t failed = 99;
    // The third record repeats a unique key: nothing of the batch stays.
    EXPECT_EQ(insertRecords(path, {smallRecord("B001", "x", 1), smallRecord("B002", "y", 2), smallRecord("A003", "z", 3)},
                            &failed),
              5);
    // The index is 0-based, so 2 is the third record, the one that repeats A003.
    EXPECT_EQ(failed, 2u);
    // The short record is refused with status 28 before reaching the file, and the valid first
    // record is dropped with it.
    EXPECT_EQ(insertRecords(path, {smallRecord("B001", "x", 1), "short"}, &failed), 28);
    EXPECT_EQ(failed, 1u);

    uint8_t buffer[20];
    int16_t status = -1;
    openDataFile(1, path, buffer, sizeof buffer, status);
    ASSERT_EQ(status, 0);
    // A search from "B" ends with status 9 instead of finding B001, so neither refused batch left
    // a record.
    readAtKey(1, 0, "B", 1, status);
    EXPECT_EQ(status, 9);

    EXPECT_EQ(createDataFile(path, encodeSpecification(datatest::smallSpec())), 59);  // not replaced
    // A005 still reads after the refused create, so status 59 left the existing file and its
    // records in place.
    readAtKey(1, 0, "A005", 0, status);
    EXPECT_EQ(status, 0);
}

TEST_P(DataBuildFiles, ReadDictionaryRefusesShortFiles) {
    const std::string good = encodeDictionary(datatest::smallSpec());
    testsupport::writeFile(root / "good.xdf", good);
    testsupport::writeFile(root / "short.xdf", good.substr(0, good.size() - 1));
    // One byte cannot even hold the two-byte length field.
    testsupport::writeFile(root / "tiny.xdf", "\x05");
    std::string spec;
    EXPECT_TRUE(readDictionary(root / "good.xdf", spec));
    EXPECT_EQ(spec, good.substr(2));
    EXPECT_FALSE(readDictionary(root / "short.xdf", spec));
    EXPECT_FALSE(readDictionary(root / "tiny.xdf", spec));
    EXPECT_FALSE(readDictionary(root / "missing.xdf", spec));
    // A failed read must not leave an empty dictionary file behind.
    EXPECT_FALSE(testsupport::fileExists(root / "missing.xdf"));
}

DATA_TEST_ON_BOTH_STORES(DataBuildFiles);

}  // namespace
