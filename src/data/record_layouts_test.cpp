/*
 * Checks the field readers of the four suite records (owners, properties, units, receipts) against
 * records built with known values. Each test builds the suite's data files under DADES, opens them
 * into the shared recordBuffers and reads them with readAtKey and readNext. The accessors then
 * read fields from those buffers. Numbers travel in compactNumber form, so comparing them as
 * strings follows their order.
 */
#include "data/record_layouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "data/data_test_fixture.h"
#include "data/record_reads.h"

namespace {

class RecordLayouts : public datatest::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        // recordBuffers outlives each test; clearing it keeps a field from an earlier test from
        // passing for a fresh read.
        std::memset(&recordBuffers, 0, sizeof recordBuffers);
        ASSERT_TRUE(writeSuiteDictionaries(root.path()));
        std::filesystem::create_directories(root / "DADES");
    }
    void open(int16_t fileNumber, uint8_t* buffer, std::size_t capacity) {
        int16_t status = -1;
        openDataFile(fileNumber, root.path() + "DADES\\" + suiteFileBaseName(fileNumber), buffer, capacity, status);
        ASSERT_EQ(status, 0);
    }
    // Each file reads into its own buffer, with that buffer's full size as the capacity that
    // bounds every copy.
    void openAll() {
        open(ownersFile, recordBuffers.owner, sizeof recordBuffers.owner);
        open(propertiesFile, recordBuffers.property, sizeof recordBuffers.property);
        open(unitsFile, recordBuffers.unit, sizeof recordBuffers.unit);
        open(receiptsFile, recordBuffers.receipt, sizeof recordBuffers.receipt);
    }
};

TEST_P(RecordLayouts, FieldsOfTheFourRecords) {
    ASSERT_EQ(buildSuiteDataFile(root.path(), ownersFile, {ownerRecord(42, "FERRER I PONS, MARIA")}), 0);
    ASSERT_EQ(buildSuiteDataFile(root.path(), propertiesFile, {propertyRecord(7, 42, "EDIFICI MAR BLAVA", 'P')}), 0);
    ASSERT_EQ(buildSuiteDataFile(root.path(), unitsFile, {unitRecord(7, 103, "JOAN ROCA", "1r 2a")}), 0);
    ReceiptFields r;
    r.propertyCode = 7;
    r.unitCode = 103;
    r.issueDate = 20240105;
    r.number = 9;
    r.collectionDate = 0;
    r.amount = -12345;
    r.state = 'D';
    r.kind = 'P';
    ASSERT_EQ(buildSuiteDataFile(root.path(), receiptsFile, {receiptRecord(r)}), 0);
    openAll();

    int16_t status = -1;
    // Direction 1 finds the first property whose 2-byte code is at least 7.
    readAtKey(propertiesFile, 0, compactNumber(7, 2), 1, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(propertyCode(), "\x80\x87");  // 128, 135
    EXPECT_EQ(propertyOwnerCode(), compactNumber(42, 2));
    // Text fields come back padded with spaces to their 30-byte width.
    EXPECT_EQ(propertyName(), "EDIFICI MAR BLAVA             ");
    EXPECT_EQ(propertyOwnershipMark(), 'P');

    // An exact read (direction 0) on the property's owner field joins the property to its owner.
    readAtKey(ownersFile, 0, propertyOwnerCode(), 0, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ownerCode(), compactNumber(42, 2));
    EXPECT_EQ(ownerName(), "FERRER I PONS, MARIA          ");
    // Only the name is blanked; the code beside it stays.
    clearOwnerName();
    EXPECT_EQ(ownerName(), std::string(30, ' '));
    EXPECT_EQ(ownerCode(), compactNumber(42, 2));

    // The unit key starts with the property code, so a greater-or-equal read on that code alone
    // finds the first unit of property 7.
    readAtKey(unitsFile, 0, propertyCode(), 1, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(unitKey(), compactNumber(7, 2) + compactNumber(103, 2));
    EXPECT_EQ(unitHolderName(), "JOAN ROCA                     ");
    EXPECT_EQ(unitDesignation(), "1r 2a     ");

    // No receipt is dated exactly 20240101, so the read lands on the one dated 20240105.
    readAtKey(receiptsFile, 0, unitKey() + compactNumber(20240101, 4), 1, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(receiptUnitKey(), unitKey());
    EXPECT_EQ(receiptIssueDate(), compactNumber(20240105, 4));
    EXPECT_EQ(receiptNumber(), "\x89");
    EXPECT_EQ(receiptCollectionDate(), std::string(4, '\x80'));  // the empty date
    // The amount reads back signed.
    EXPECT_EQ(receiptAmount(), -12345);
    EXPECT_EQ(receiptCollectionState(), 'D');
    EXPECT_EQ(receiptKind(), 'P');
}

// The walk of the report over receipts: key 0 from unit key + first date, while
// unit key + issue date is not past unit key + last date.
TEST_P(RecordLayouts, ReceiptsOfAUnitBetweenTwoDatesFollowKeyZero) {
    std::vector<std::string> receipts;
    auto add = [&](int property, int unit, long date, int number) {
        ReceiptFields r;
        r.propertyCode = property;
        r.unitCode = unit;
        r.issueDate = date;
        r.number = number;
        r.amount = number * 100;
        receipts.push_back(receiptRecord(r));
    };
    // Inserted out of order on purpose; two receipts share unit and date.
    add(7, 2, 20240301, 1);
    add(7, 1, 20240201, 2);
    add(7, 1, 20240201, 1);
    add(7, 1, 20231231, 1);
    add(7, 1, 20240301, 1);
    add(7, 1, 20240401, 1);
    add(6, 1, 20240215, 1);
    ASSERT_EQ(buildSuiteDataFile(root.path(), receiptsFile, receipts), 0);
    open(receiptsFile, recordBuffers.receipt, sizeof recordBuffers.receipt);

    const std::string unit = compactNumber(7, 2) + compactNumber(1, 2);
    const std::string last = unit + compactNumber(20240331, 4);
    std::vector<std::pair<std::string, int>> seen;
    int16_t status = -1;
    readAtKey(receiptsFile, 0, unit + compactNumber(20240101, 4), 1, status);
    // Traced: the walk skips 20231231 (before the start), then takes 20240201 twice and 20240301.
    // It stops at 20240401, past the last date. Unit 2 and property 6 sort outside the range.
    while (status == 0 && receiptUnitKey() + receiptIssueDate() <= last) {
        seen.push_back({receiptIssueDate(), receiptAmount()});
        readNext(receiptsFile, 1, status);
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {compactNumber(20240201, 4), 100}, {compactNumber(20240201, 4), 200}, {compactNumber(20240301, 4), 100}};
    EXPECT_EQ(seen, expected);
}

TEST_P(RecordLayouts, DuplicateReceiptIsRefused) {
    ReceiptFields r;
    r.propertyCode = 1;
    r.unitCode = 1;
    r.issueDate = 20240101;
    r.number = 1;
    // Two receipts with the same unit, date and number make the build stop with status 5.
    EXPECT_EQ(buildSuiteDataFile(root.path(), receiptsFile, {receiptRecord(r), receiptRecord(r)}), 5);
}

TEST_P(RecordLayouts, OwnerNamesFoldCaseAndAccents) {
    ASSERT_EQ(buildSuiteDataFile(root.path(), ownersFile,
                                 {ownerRecord(1, "\x90RIC VIDAL"),  // ÉRIC VIDAL
                                  ownerRecord(2, "eric aguilar"), ownerRecord(3, "ANNA MAS")}),
              0);
    open(ownersFile, recordBuffers.owner, sizeof recordBuffers.owner);
    int16_t status = -1;
    // Key 1 folds case and accents, so ANNA MAS (3) sorts before eric aguilar (2), and that before
    // ÉRIC VIDAL (1).
    readAtKey(ownersFile, 1, "", 1, status);
    std::vector<std::string> codes;
    while (status == 0) {
        codes.push_back(ownerCode());
        readNext(ownersFile, 1, status);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{compactNumber(3, 2), compactNumber(2, 2), compactNumber(1, 2)}));
}

// Each test runs once on each store kind.
DATA_TEST_ON_BOTH_STORES(RecordLayouts);

}  // namespace
