// The engine's error paths, on the in-memory store with its fault switches: a
// write that fails leaves nothing of itself and the transaction usable, a lost
// connection fails every call with 2 and is named, a busy store answers 85.
#include <gtest/gtest.h>

#include <memory>

#include "platform/recman/btrcall.h"
#include "platform/recman/memory_store.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

const std::string specification = makeSpecification(8, {{{1, 4, segmentBinary}}, {{5, 4, segmentDuplicates}}});

std::string rec(uint32_t id, const std::string& tail = "data") { return le32(id) + tail.substr(0, 4); }

class MemoryFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        ASSERT_TRUE(testsupport::useTestStore(testsupport::StoreKind::memory, env, nullptr, faults));
        ASSERT_EQ(createFile("data.dat", specification), 0);
        ASSERT_EQ(h.open("data.dat"), 0);
    }
    void TearDown() override {
        resetAll();
        testsupport::leaveTestStore();
    }
    std::vector<uint32_t> ids() {
        std::vector<uint32_t> out;
        for (int16_t s = h.read(opGetFirst, 0); s == 0; s = h.read(opGetNext, 0)) out.push_back(get32(h.data));
        return out;
    }
    int16_t transaction(int op) {
        uint8_t block[128] = {};
        uint32_t length = 0;
        return btrcall(static_cast<uint16_t>(op), block, nullptr, &length, nullptr, 0, 0);
    }

    std::shared_ptr<MemoryFaults> faults = std::make_shared<MemoryFaults>();
    testsupport::ScopedEnv env;
    Handle h;
};

TEST_F(MemoryFaultsTest, AFailedWriteLeavesNothingAndTheFileGoesOn) {
    ASSERT_EQ(h.insert(rec(1)), 0);
    faults->failWriteIn = 2;
    faults->failStatus = statusDiskFull;
    ASSERT_EQ(h.insert(rec(2)), 0);
    EXPECT_EQ(h.insert(rec(3)), statusDiskFull);
    ASSERT_EQ(h.insert(rec(4)), 0);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 4}));
    // An update and a delete that fail change nothing, and the currency stays.
    ASSERT_EQ(h.read(opGetEqual, 0, le32(2)), 0);
    faults->failWriteIn = 1;
    EXPECT_EQ(h.update(rec(2, "new!")), statusDiskFull);
    ASSERT_EQ(h.read(opGetNext, 0), 0);
    EXPECT_EQ(get32(h.data), 4u);
    faults->failWriteIn = 1;
    EXPECT_EQ(h.call(opDelete, "", "", 0, 0), statusDiskFull);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(2)), 0);
    EXPECT_EQ(h.data, rec(2));
    ASSERT_EQ(h.stat(), 0);
    EXPECT_EQ(get32(h.data, recordCountOffset), 3u);
}

TEST_F(MemoryFaultsTest, AFailedWriteInsideATransactionLeavesItUsable) {
    ASSERT_EQ(transaction(opBeginTransaction), 0);
    ASSERT_EQ(h.insert(rec(1)), 0);
    faults->failWriteIn = 1;
    EXPECT_EQ(h.insert(rec(2)), statusIoError);
    ASSERT_EQ(h.insert(rec(3)), 0);
    ASSERT_EQ(transaction(opEndTransaction), 0);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3}));

    // Aborted: nothing of it stays, the failed write included.
    ASSERT_EQ(transaction(opBeginTransaction), 0);
    ASSERT_EQ(h.insert(rec(5)), 0);
    faults->failWriteIn = 1;
    EXPECT_EQ(h.insert(rec(6)), statusIoError);
    ASSERT_EQ(transaction(opAbortTransaction), 0);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3}));
}

TEST_F(MemoryFaultsTest, ALostConnectionFailsEveryCallAndIsNamed) {
    ASSERT_EQ(h.insert(rec(1)), 0);
    ASSERT_EQ(transaction(opBeginTransaction), 0);
    ASSERT_EQ(h.insert(rec(2)), 0);
    EXPECT_EQ(storeFailure(), "");
    faults->connectionLost = true;
    EXPECT_EQ(h.read(opGetFirst, 0), statusIoError);
    EXPECT_EQ(h.data.size(), 0u);
    EXPECT_EQ(h.insert(rec(3)), statusIoError);
    // The commit cannot reach the store: the transaction is gone, not half kept.
    EXPECT_EQ(transaction(opEndTransaction), statusIoError);
    EXPECT_NE(storeFailure(), "");
    faults->connectionLost = false;
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1}));
}

TEST_F(MemoryFaultsTest, ABusyStoreAnswers85AndWritesNothing) {
    ASSERT_EQ(h.insert(rec(1)), 0);
    faults->busy = true;
    Handle second;
    EXPECT_EQ(second.open("data.dat"), statusFileLocked);
    EXPECT_EQ(h.insert(rec(2)), statusFileLocked);
    EXPECT_EQ(createFile("other.dat", specification), statusFileLocked);
    // Reads go on.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1}));
    faults->busy = false;
    ASSERT_EQ(h.insert(rec(2)), 0);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2}));
}

// Rows read ahead are not handed out after a write failed halfway through a
// walk: the walk goes on as fresh reads give it.
TEST_F(MemoryFaultsTest, AWalkAfterAFailedWriteSeesTheFileAsItIs) {
    for (uint32_t id = 1; id <= 20; ++id) ASSERT_EQ(h.insert(rec(id)), 0);
    ASSERT_EQ(h.read(opGetFirst, 0), 0);
    ASSERT_EQ(h.read(opGetNext, 0), 0);  // a batch read ahead
    Handle other;
    ASSERT_EQ(other.open("data.dat"), 0);
    ASSERT_EQ(other.read(opGetEqual, 0, le32(5)), 0);
    ASSERT_EQ(other.call(opDelete, "", "", 0, 0), 0);
    faults->failWriteIn = 1;
    EXPECT_EQ(other.insert(rec(100)), statusIoError);
    std::vector<uint32_t> rest;
    for (int16_t s = h.read(opGetNext, 0); s == 0; s = h.read(opGetNext, 0)) rest.push_back(get32(h.data));
    std::vector<uint32_t> expected;
    for (uint32_t id = 3; id <= 20; ++id)
        if (id != 5) expected.push_back(id);
    EXPECT_EQ(rest, expected);
}

}  // namespace
