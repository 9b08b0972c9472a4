// The engine's server paths, on the in-memory store as it models the server
// (memory_store.h): small batches read ahead, a transaction across files kept
// all or nothing, a lost session, lock conflicts with another program, slow
// answers and answers past the limit, and writes that fail inside a
// transaction. The transaction contract holds on every one: an end that
// answers 0 keeps every write that answered 0; a write that fails leaves
// nothing of itself and the transaction usable; where the store cannot keep
// that, the end answers non-zero and nothing of the transaction remains.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"
#include "platform/recman/memory_store.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

// 4-byte binary id (key 0, unique), 4-byte group (key 1, duplicates).
const std::string specification = makeSpecification(8, {{{1, 4, segmentBinary}}, {{5, 4, segmentDuplicates}}});

std::string rec(uint32_t id, const std::string& tail = "data") { return le32(id) + tail.substr(0, 4); }

int16_t transaction(int op) {
    uint8_t block[128] = {};
    uint32_t length = 0;
    return btrcall(static_cast<uint16_t>(op), block, nullptr, &length, nullptr, 0, 0);
}

// Another program on the same make-believe server: a store of its own on the
// same files, used through the store's interface.
struct OtherProgram {
    std::unique_ptr<Store> store;
    std::unique_ptr<OpenLock> lock;
    std::unique_ptr<StoreFile> file;
    FileSpecification spec;

    OtherProgram(std::shared_ptr<MemoryFiles> files, const std::string& name)
        : store(makeMemoryStore(nullptr, MemoryModel::server, std::move(files))) {
        std::string identity;
        if (store->open(name, false, identity, lock) == 0) store->load(name, identity, spec, file);
    }
    int64_t positionOf(uint32_t id) {
        const std::string raw = le32(id);
        const std::string norm =
            normalizeKey(spec, spec.keys[0], reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        std::vector<Row> rows(1);
        std::size_t found = 0;
        if (file->seek(0, seekEqual, norm, 0, 1, rows, found) != 0 || found == 0) return 0;
        return rows[0].pos;
    }
    int16_t remove(uint32_t id) {
        const int64_t pos = positionOf(id);
        if (pos == 0) return statusKeyNotFound;
        int16_t s = file->begin(true);
        if (s == 0) s = file->remove(pos);
        if (s == 0) return file->commit();
        file->rollback();
        return s;
    }
    LockResult lockRecord(uint32_t id) { return lock->lockRecord(positionOf(id), false); }
};

class MemoryServer : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        ASSERT_TRUE(testsupport::useTestStore(testsupport::StoreKind::memoryServer, env, nullptr, faults, files));
        for (const std::string& name : {x, y}) ASSERT_EQ(createFile(name, specification), 0);
        ASSERT_EQ(hx.open(x), 0);
        ASSERT_EQ(hy.open(y), 0);
    }
    void TearDown() override {
        resetAll();
        testsupport::leaveTestStore();
    }
    std::vector<uint32_t> ids(Handle& h, int8_t key = 0) {
        std::vector<uint32_t> out;
        for (int16_t s = h.read(opGetFirst, key); s == 0; s = h.read(opGetNext, key)) out.push_back(get32(h.data));
        return out;
    }
    std::vector<uint32_t> freshIds(const std::string& name) {
        OtherProgram reader(files, name);
        std::vector<uint32_t> out;
        std::vector<Row> rows(1);
        std::size_t found = 0;
        Seek kind = seekFirst;
        std::string norm;
        int64_t seq = 0;
        while (reader.file->seek(0, kind, norm, seq, 1, rows, found) == 0 && found == 1) {
            out.push_back(get32(rows[0].data));
            kind = seekAfter;
            norm = rows[0].norm;
            seq = rows[0].seq;
        }
        return out;
    }

    std::shared_ptr<MemoryFaults> faults = std::make_shared<MemoryFaults>();
    std::shared_ptr<MemoryFiles> files = makeMemoryFiles();
    testsupport::ScopedEnv env;
    const std::string x = "x.dat", y = "y.dat";
    Handle hx, hy;
};

// Walks and lookups answered from batches read ahead give what fresh reads
// give, with writes of another open and commits of another program between
// their steps.
TEST_F(MemoryServer, BatchesReadAheadGiveWhatFreshReadsGive) {
    for (uint32_t id = 10; id <= 400; id += 10) ASSERT_EQ(hx.insert(rec(id, id % 20 ? "odd " : "even")), 0);
    OtherProgram other(files, x);
    Handle second;
    ASSERT_EQ(second.open(x), 0);
    std::vector<uint32_t> walked;
    int16_t s = hx.read(opGetFirst, 0);
    for (; s == 0; s = hx.read(opGetNext, 0)) {
        walked.push_back(get32(hx.data));
        if (walked.size() == 3) {
            ASSERT_EQ(second.insert(rec(35)), 0);  // in the rows read ahead
        } else if (walked.size() == 9) {
            ASSERT_EQ(other.remove(110), 0);  // in the next batch
        } else if (walked.size() == 20) {
            ASSERT_EQ(second.insert(rec(1000)), 0);  // past the end
        }
    }
    EXPECT_EQ(s, statusEndOfFile);
    EXPECT_EQ(walked, freshIds(x));
    // Backwards, and along the key with duplicates.
    std::vector<uint32_t> back;
    for (s = hx.read(opGetLast, 0); s == 0; s = hx.read(opGetPrevious, 0)) back.push_back(get32(hx.data));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, walked);
    EXPECT_EQ(ids(hx, 1).size(), walked.size());
    // Lookups one after another, through several batches, some of them
    // absent, with a commit of another program amid them.
    std::set<uint32_t> present(walked.begin(), walked.end());
    for (uint32_t id = 5; id <= 1005; id += 5) {
        if (id == 200) {
            ASSERT_EQ(other.remove(300), 0);
            present.erase(300);
        }
        const bool there = present.count(id) != 0;
        EXPECT_EQ(hx.read(opGetEqual, 0, le32(id)), there ? 0 : statusKeyNotFound) << id;
        if (there) {
            EXPECT_EQ(get32(hx.data), id);
        }
    }
}

// A transaction's writes to several files are kept all or none.
TEST_F(MemoryServer, ATransactionAcrossFilesIsKeptAllOrNothing) {
    ASSERT_EQ(transaction(opBeginTransaction), 0);
    ASSERT_EQ(hx.insert(rec(1)), 0);
    ASSERT_EQ(hy.insert(rec(2)), 0);
    ASSERT_EQ(hx.insert(rec(3)), 0);
    ASSERT_EQ(transaction(opEndTransaction), 0);
    EXPECT_EQ(freshIds(x), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(freshIds(y), (std::vector<uint32_t>{2}));

    ASSERT_EQ(transaction(opBeginTransaction), 0);
    ASSERT_EQ(hx.insert(rec(4)), 0);
    ASSERT_EQ(hy.insert(rec(5)), 0);
    ASSERT_EQ(transaction(opAbortTransaction), 0);
    EXPECT_EQ(freshIds(x), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(freshIds(y), (std::vector<uint32_t>{2}));
}

// A session lost with a transaction and a record lock on it: the call that
// finds out answers 2, once; the transaction's writes are gone from every
// file, a new transaction begins, the record lock is free for another
// program, and the calls after it work.
TEST_F(MemoryServer, ALostSessionIsReportedOnceAndTakesTheTransactionAndLocks) {
    ASSERT_EQ(hx.insert(rec(1)), 0);
    ASSERT_EQ(hx.insert(rec(2)), 0);
    ASSERT_EQ(hx.read(opGetEqual + 200, 0, le32(1)), 0);  // locked
    EXPECT_EQ(faults->recordLocksHeld, 1u);
    ASSERT_EQ(transaction(opBeginTransaction), 0);
    ASSERT_EQ(hx.insert(rec(3)), 0);
    ASSERT_EQ(hy.insert(rec(4)), 0);
    faults->loseSessionIn = 1;
    EXPECT_EQ(hy.insert(rec(5)), statusIoError);
    EXPECT_NE(storeFailure().find("the transaction and record locks held on it are gone"), std::string::npos)
        << storeFailure();
    EXPECT_EQ(faults->recordLocksHeld, 0u);
    OtherProgram other(files, x);
    EXPECT_EQ(other.lockRecord(1), LockResult::acquired);
    EXPECT_EQ(freshIds(x), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(freshIds(y).empty());
    // Usable again: the transaction is over (a new one begins), reads and writes work.
    EXPECT_EQ(transaction(opEndTransaction), statusNoTransaction);
    ASSERT_EQ(transaction(opBeginTransaction), 0);
    ASSERT_EQ(hy.insert(rec(6)), 0);
    ASSERT_EQ(transaction(opEndTransaction), 0);
    EXPECT_EQ(ids(hy), (std::vector<uint32_t>{6}));
    // The lock is the other program's now.
    EXPECT_EQ(hx.read(opGetEqual + 200, 0, le32(1)), statusRecordLocked);
}

// What fails inside a transaction, and what the store can keep of it.
struct Scenario {
    const char* what;
    std::function<void(MemoryFaults&, OtherProgram&)> arrange;  // just before the failing write
    enum Write { onRecord100, duplicateOf200, fresh } write;  // what the failing write is
    int16_t failing;   // what it answers
    bool endKeeps;     // the end answers 0; else it answers non-zero and nothing of the transaction remains
    bool recordGone;   // record 100 is gone (another program deleted it)
};

// A transaction inserts into x and y and reads record 100 of x; then a write
// fails (a delete or an update of record 100, or an insert), and the
// transaction goes on and ends.
TEST_F(MemoryServer, TheTransactionContractHoldsWhateverFailsInside) {
    const Scenario scenarios[] = {
        {"a write failing after others (disk full)",
         [](MemoryFaults& f, OtherProgram&) {
             f.failWriteIn = 1;
             f.failStatus = statusDiskFull;
         },
         Scenario::onRecord100, statusDiskFull, true, false},
        {"a duplicate key", [](MemoryFaults&, OtherProgram&) {}, Scenario::duplicateOf200, statusDuplicateKey, true,
         false},
        {"a record another program deleted", [](MemoryFaults&, OtherProgram& o) { ASSERT_EQ(o.remove(100), 0); },
         Scenario::onRecord100, statusInvalidPositioning, true, true},
        {"a record another program holds locked",
         [](MemoryFaults&, OtherProgram& o) { ASSERT_EQ(o.lockRecord(100), LockResult::acquired); },
         Scenario::onRecord100, statusRecordLocked, true, false},
        {"slow answers within the limit",
         [](MemoryFaults& f, OtherProgram&) {
             f.answerDelayMs = 20;
             f.answerLimitMs = 1000;
         },
         Scenario::duplicateOf200, statusDuplicateKey, true, false},
        {"a write that takes the transaction with it",
         [](MemoryFaults& f, OtherProgram&) {
             f.failWriteIn = 1;
             f.failedWriteAbortsTransaction = true;
         },
         Scenario::onRecord100, statusIoError, false, false},
        {"an answer past the limit",
         [](MemoryFaults& f, OtherProgram&) {
             f.answerDelayMs = 50;
             f.answerLimitMs = 10;
         },
         Scenario::fresh, statusIoError, false, false},
        {"a lost session", [](MemoryFaults& f, OtherProgram&) { f.loseSessionIn = 1; }, Scenario::onRecord100,
         statusIoError, false, false},
        // The write's own answer (8) arrives, and the session is gone after it:
        // the call says 2, or the program would go on with a transaction that
        // is gone and its next writes would be kept alone.
        {"a session lost right after a write that found its record gone",
         [](MemoryFaults& f, OtherProgram& o) {
             ASSERT_EQ(o.remove(100), 0);
             f.loseSessionAfterWriteIn = 1;
         },
         Scenario::onRecord100, statusIoError, false, true},
    };
    for (const Scenario& c : scenarios) {
        for (const bool update : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (update ? ", by an update" : ", by a delete or an insert"));
            TearDown();
            *faults = MemoryFaults{};
            files = makeMemoryFiles();
            SetUp();
            ASSERT_EQ(hx.insert(rec(100)), 0);
            ASSERT_EQ(hy.insert(rec(200)), 0);
            OtherProgram other(files, x);
            std::set<uint32_t> keptX = {100}, keptY = {200};

            ASSERT_EQ(transaction(opBeginTransaction), 0);
            ASSERT_EQ(hx.insert(rec(1)), 0);
            ASSERT_EQ(hx.read(opGetEqual, 0, le32(100)), 0);
            ASSERT_EQ(hy.insert(rec(2)), 0);
            ASSERT_NO_FATAL_FAILURE(c.arrange(*faults, other));
            if (c.recordGone) keptX.erase(100);
            std::set<uint32_t> expectedX = keptX, expectedY = keptY;
            expectedX.insert(1);
            expectedY.insert(2);
            int16_t got;
            switch (c.write) {
            case Scenario::onRecord100:
                got = update ? hx.update(rec(100, "new!")) : hx.call(opDelete, "", "", 0, 0);
                break;
            case Scenario::duplicateOf200: got = hy.insert(rec(200)); break;
            default: got = hy.insert(rec(3)); break;
            }
            EXPECT_EQ(got, c.failing) << storeFailure();
            faults->answerDelayMs = 0;
            int16_t end;
            if (c.endKeeps) {
                // The transaction goes on, and its end keeps every write that answered 0.
                EXPECT_EQ(hy.insert(rec(4)), 0);
                expectedY.insert(4);
                end = transaction(opEndTransaction);
                EXPECT_EQ(end, 0);
            } else {
                end = transaction(opEndTransaction);
                EXPECT_NE(end, 0);
            }
            const std::vector<uint32_t> nowX = freshIds(x), nowY = freshIds(y);
            EXPECT_EQ(std::set<uint32_t>(nowX.begin(), nowX.end()), end == 0 ? expectedX : keptX);
            EXPECT_EQ(std::set<uint32_t>(nowY.begin(), nowY.end()), end == 0 ? expectedY : keptY);
            if (!c.recordGone) {
                ASSERT_EQ(hx.read(opGetEqual, 0, le32(100)), 0) << storeFailure();
                EXPECT_EQ(hx.data, rec(100));  // the write that failed left nothing
            }
            // Usable afterwards, whatever happened.
            faults->answerLimitMs = 0;
            ASSERT_EQ(transaction(opBeginTransaction), 0) << storeFailure();
            ASSERT_EQ(hx.insert(rec(50)), 0) << storeFailure();
            ASSERT_EQ(transaction(opEndTransaction), 0) << storeFailure();
        }
    }
}

}  // namespace
