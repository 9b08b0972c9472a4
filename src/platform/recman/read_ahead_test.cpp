// Positioned reads answered from rows read ahead: the answers must be the ones a
// fresh look into the file gives, whatever was written meanwhile, by this process
// or by another one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

// 4-byte binary id (key 0, unique), 4-byte group (key 1, duplicates), 8 bytes.
const std::string specification = makeSpecification(16, {{{1, 4, 0x0004}}, {{5, 4, 0x0001}}});

std::string rec(uint32_t id, const std::string& group) {
    std::string g = group;
    g.resize(4, ' ');
    return le32(id) + g + "payload!";
}

std::string group(const std::string& g) {
    std::string v = g;
    v.resize(4, ' ');
    return v;
}

// Another process opens the file and inserts records (several in one
// transaction, so that they are one commit): runs ReadAheadPeer.Insert of this
// same program, which does only that.
void insertFromAnotherProcess(const std::string& path, const std::vector<uint32_t>& ids, const std::string& g) {
    std::string list;
    for (const uint32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("ZEL_READAHEAD_PEER", (path + "\n" + list + "\n" + g).c_str(), 1);
        ::execl("/proc/self/exe", "recman_tests", "--gtest_filter=ReadAheadPeer.Insert", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

void insertFromAnotherProcess(const std::string& path, uint32_t id, const std::string& g) {
    insertFromAnotherProcess(path, std::vector<uint32_t>{id}, g);
}

// Ids for records that go in about `ahead` rows past the row `current` of a
// walk along key 0 (ahead 0: the very next one), free among those present:
// odd numbers, between the even ids the files are filled with.
std::vector<uint32_t> idsAhead(uint32_t current, const std::vector<uint32_t>& aheads, std::set<uint32_t>& present) {
    std::vector<uint32_t> ids;
    for (const uint32_t ahead : aheads) {
        uint32_t id = (current | 1u) + 2 * ahead;
        while (present.count(id) != 0) id += 2;
        present.insert(id);
        ids.push_back(id);
    }
    return ids;
}

class ReadAhead : public ::testing::TestWithParam<testsupport::StoreKind> {
protected:
    void SetUp() override {
        resetAll();
        if (GetParam() == testsupport::StoreKind::server) {
            const std::string database = testsupport::freshDatabase();
            ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
            env.set("ZELDB", database.c_str());
        } else {
            env.set("ZELDB", nullptr);
        }
        ASSERT_EQ(createFile(path, specification), 0);
        ASSERT_EQ(h.open(path), 0);
        // Groups a..h of five records each, ids 10 apart in insertion order.
        uint32_t id = 10;
        for (char g = 'a'; g <= 'h'; ++g)
            for (int i = 0; i < 5; ++i, id += 10) ASSERT_EQ(h.insert(rec(id, std::string(1, g))), 0);
    }
    void TearDown() override { resetAll(); }

    // The ids of a group by key 1: a greater-or-equal read, then steps while the
    // group lasts (the first record past it is read, as a range walk does).
    std::vector<uint32_t> walkGroup(Handle& reader, const std::string& g) {
        std::vector<uint32_t> ids;
        int16_t s = reader.read(opGetGreaterOrEqual, 1, group(g));
        while (s == 0 && reader.data.substr(4, 4) == group(g)) {
            ids.push_back(get32(reader.data));
            s = reader.read(opGetNext, 1);
        }
        return ids;
    }

    // Records of group "w" with the even ids 1000, 1002, ... (count of them)
    // after the first 40, added to expected.
    void insertEvenIds(uint32_t count, std::vector<uint32_t>& expected) {
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(h.insert(rec(1000 + 2 * i, "w")), 0);
            expected.push_back(1000 + 2 * i);
        }
    }

    // A walk of the whole file: afterwards a positioned read fetches all of it.
    int walkAll(Handle& reader) {
        int n = 0;
        int16_t s = reader.read(opGetGreaterOrEqual, 1, group(""));
        for (; s == 0; s = reader.read(opGetNext, 1)) ++n;
        return n;
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string path = dir / "ranges.dat";
    Handle h;
};

TEST_P(ReadAhead, RangesOneAfterAnotherComeOutAsFreshReadsGiveThem) {
    for (int round = 0; round < 2; ++round)
        for (char g = 'a'; g <= 'h'; ++g) {
            const uint32_t first = 10 + static_cast<uint32_t>(g - 'a') * 50;
            EXPECT_EQ(walkGroup(h, std::string(1, g)),
                      (std::vector<uint32_t>{first, first + 10, first + 20, first + 30, first + 40}))
                << g << round;
        }
    // Skipping groups, values between groups, greater (not equal), backwards;
    // the rows of the whole file are read ahead by then.
    ASSERT_EQ(walkAll(h), 40);
    struct Case {
        uint16_t op;
        std::string value;
        int16_t status;
        uint32_t id;
    } cases[] = {
        {opGetGreaterOrEqual, "a", 0, 10},   {opGetGreaterOrEqual, "c", 0, 110}, {opGetGreaterOrEqual, "cz", 0, 160},
        {opGetGreater, "d", 0, 210},         {opGetGreater, "c", 0, 160},        {opGetGreaterOrEqual, "b", 0, 60},
        {opGetGreaterOrEqual, "h", 0, 360},  {opGetGreater, "h", statusEndOfFile, 0},
        {opGetGreaterOrEqual, "e", 0, 210},  {opGetLessOrEqual, "e", 0, 250},   {opGetGreaterOrEqual, "f", 0, 260},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(walkGroup(h, "a").size(), 5u);  // rows of a and b are read ahead now
        ASSERT_EQ(h.read(opGetNext, 1), 0);
        EXPECT_EQ(h.read(c.op, 1, group(c.value)), c.status) << c.op << c.value;
        if (c.status == 0) {
            EXPECT_EQ(get32(h.data), c.id) << c.op << c.value;
            EXPECT_EQ(h.key.substr(0, 4), h.data.substr(4, 4));
            // The steps after the answer go on from it.
            ASSERT_EQ(h.read(opGetNext, 1), 0);
            EXPECT_GT(get32(h.data), c.id);
        }
    }
}

TEST_P(ReadAhead, WritesOfAnotherOpenShowInTheNextPositionedRead) {
    Handle writer;
    ASSERT_EQ(writer.open(path), 0);
    ASSERT_EQ(walkAll(h), 40);
    ASSERT_EQ(walkGroup(h, "a").size(), 5u);
    ASSERT_EQ(walkGroup(h, "b").size(), 5u);
    // Group c is among the rows read ahead; a record of a new group "bz" goes in
    // before it, and the first of c goes away.
    ASSERT_EQ(writer.insert(rec(1000, "bz")), 0);
    ASSERT_EQ(h.read(opGetGreaterOrEqual, 1, group("bb")), 0);
    EXPECT_EQ(get32(h.data), 1000u);
    ASSERT_EQ(walkGroup(h, "b").size(), 5u);
    ASSERT_EQ(writer.read(opGetEqual, 0, le32(110)), 0);
    ASSERT_EQ(writer.call(opDelete, "", "", 0, 0), 0);
    EXPECT_EQ(walkGroup(h, "c"), (std::vector<uint32_t>{120, 130, 140, 150}));
}

TEST_P(ReadAhead, WritesOfAnotherProcessShowInTheNextPositionedRead) {
    ASSERT_EQ(walkAll(h), 40);
    ASSERT_EQ(walkGroup(h, "a").size(), 5u);
    ASSERT_EQ(walkGroup(h, "b").size(), 5u);
    insertFromAnotherProcess(path, 2000, "bz");
    // The server store hears of it a moment after the commit.
    if (GetParam() == testsupport::StoreKind::server) {
        ASSERT_TRUE(awaitCommitNews(10000));
    }
    ASSERT_EQ(h.read(opGetGreaterOrEqual, 1, group("bb")), 0);
    EXPECT_EQ(get32(h.data), 2000u);
    EXPECT_EQ(walkGroup(h, "c").size(), 5u);
}

TEST_P(ReadAhead, EqualReadsOnAUniqueKeyComeOutAsFreshReadsGiveThem) {
    // Ids 10..400 by key 0, the whole file read ahead.
    int n = 0;
    for (int16_t s = h.read(opGetGreaterOrEqual, 0, le32(0)); s == 0; s = h.read(opGetNext, 0)) ++n;
    ASSERT_EQ(n, 40);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(10)), 0);
    struct Case {
        uint32_t id;
        int16_t status;
    } cases[] = {{20, 0}, {20, 0}, {15, statusKeyNotFound}, {400, 0}, {401, statusKeyNotFound}, {5, statusKeyNotFound},
                 {130, 0}, {10, 0}, {395, statusKeyNotFound}, {250, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(h.read(opGetEqual, 0, le32(c.id)), c.status) << c.id;
        if (c.status == 0) {
            EXPECT_EQ(get32(h.data), c.id);
            // The steps go on from the record read.
            const int16_t next = h.read(opGetNext, 0);
            if (c.id == 400) {
                EXPECT_EQ(next, statusEndOfFile);
            } else {
                ASSERT_EQ(next, 0);
                EXPECT_EQ(get32(h.data), c.id + 10);
            }
        }
    }
    // Values between rows read ahead, written by another open and by another process.
    Handle writer;
    ASSERT_EQ(writer.open(path), 0);
    ASSERT_EQ(writer.insert(rec(25, "z")), 0);
    EXPECT_EQ(h.read(opGetEqual, 0, le32(25)), 0);
    EXPECT_EQ(get32(h.data), 25u);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(20)), 0);
    ASSERT_EQ(h.read(opGetNext, 0), 0);  // rows around 35 read ahead again
    insertFromAnotherProcess(path, 35, "z");
    if (GetParam() == testsupport::StoreKind::server) {
        ASSERT_TRUE(awaitCommitNews(10000));
    }
    EXPECT_EQ(h.read(opGetEqual, 0, le32(35)), 0);
    EXPECT_EQ(get32(h.data), 35u);
    // Past the end of the rows read ahead, which reached the end of the file.
    ASSERT_EQ(h.read(opGetEqual, 0, le32(390)), 0);
    EXPECT_EQ(h.read(opGetEqual, 0, le32(500)), statusKeyNotFound);
    insertFromAnotherProcess(path, 500, "z");
    if (GetParam() == testsupport::StoreKind::server) {
        ASSERT_TRUE(awaitCommitNews(10000));
    }
    EXPECT_EQ(h.read(opGetEqual, 0, le32(500)), 0);
    EXPECT_EQ(get32(h.data), 500u);
}

// A long walk with writes coming between its steps, wherever its batches
// end: another process commits records just past the step, a few hundred and
// more than a thousand rows on (in the rows read ahead, or asked for ahead on
// the server, or past them), another open of this process inserts amid the
// walk, and a third open reads elsewhere in the file. The walk gives what
// fresh reads give, forwards and backwards.
TEST_P(ReadAhead, LongWalksSeeWritesMadeWhileTheirNextRowsAreOnTheWay) {
    std::vector<uint32_t> expected;
    ASSERT_NO_FATAL_FAILURE(insertEvenIds(2600, expected));
    std::set<uint32_t> present(expected.begin(), expected.end());
    Handle writer, other;
    ASSERT_EQ(writer.open(path), 0);
    ASSERT_EQ(other.open(path), 0);
    std::vector<uint32_t> ids;
    int16_t s = h.read(opGetGreaterOrEqual, 0, le32(1000));
    while (s == 0) {
        ids.push_back(get32(h.data));
        switch (ids.size()) {
        case 5: case 700: case 1500: {  // another process
            const std::vector<uint32_t> more = idsAhead(ids.back(), {0, 1, 300, 1100}, present);
            ASSERT_NO_FATAL_FAILURE(insertFromAnotherProcess(path, more, "z"));
            expected.insert(expected.end(), more.begin(), more.end());
            if (GetParam() == testsupport::StoreKind::server) {
                ASSERT_TRUE(awaitCommitNews(10000));
            }
            break;
        }
        case 1000: case 1800:  // another open of this process
            for (const uint32_t id : idsAhead(ids.back(), {0, 15, 600}, present)) {
                ASSERT_EQ(writer.insert(rec(id, "z")), 0);
                expected.push_back(id);
            }
            break;
        case 1200: case 2000:  // a read elsewhere, through another open
            ASSERT_EQ(other.read(opGetEqual, 0, le32(3000)), 0);
            ASSERT_EQ(other.read(opGetGreaterOrEqual, 1, group("b")), 0);
            break;
        default: break;
        }
        s = h.read(opGetNext, 0);
    }
    EXPECT_EQ(s, statusEndOfFile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    // And backwards over the same stretch.
    std::vector<uint32_t> back;
    for (s = h.read(opGetLast, 0); s == 0 && get32(h.data) >= 1000; s = h.read(opGetPrevious, 0))
        back.push_back(get32(h.data));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expected);
}

// A walk whose steps come slowly: on the server the batches after the one the
// steps are in are asked for as each comes, so two may wait for the steps
// while a third is on its way. Commits into any of them, and past them, show.
TEST_P(ReadAhead, SlowWalksSeeCommitsIntoTheBatchesWaitingAhead) {
    const uint32_t count = 6000;
    std::vector<uint32_t> expected;
    ASSERT_NO_FATAL_FAILURE(insertEvenIds(count, expected));
    std::vector<uint32_t> ids;
    int16_t s = h.read(opGetGreaterOrEqual, 0, le32(1000));
    // Past the walk's first batches, slowly, so that the batches after them come.
    while (s == 0 && ids.size() < 1200) {
        ids.push_back(get32(h.data));
        if (ids.size() > 1100) std::this_thread::sleep_for(std::chrono::microseconds(300));
        s = h.read(opGetNext, 0);
    }
    ASSERT_EQ(s, 0);
    // Into the rows a few hundred and a few thousand steps on, and past the end.
    for (const uint32_t at : {ids.back() + 401, ids.back() + 2001, ids.back() + 5001, 1000u + 2 * count + 1}) {
        insertFromAnotherProcess(path, at, "z");
        expected.push_back(at);
    }
    if (GetParam() == testsupport::StoreKind::server) {
        ASSERT_TRUE(awaitCommitNews(10000));
    }
    for (; s == 0; s = h.read(opGetNext, 0)) ids.push_back(get32(h.data));
    EXPECT_EQ(s, statusEndOfFile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

// Two walks in turn, each over many batches, as the report walks units and
// receipts: the rows one walk has read ahead, or asked for ahead, wait while
// the other walk reads, and must still give way to commits that came
// meanwhile. At several moments another process commits into the rows each
// walk has yet to come to, from the very next one to thousands of rows on
// (whatever batch they lie in on either store) and past the end.
TEST_P(ReadAhead, WalksTakenInTurnSeeCommitsMadeBetweenThem) {
    const std::string otherPath = dir / "second.dat";
    ASSERT_EQ(createFile(otherPath, specification), 0);
    Handle second;
    ASSERT_EQ(second.open(otherPath), 0);
    const uint32_t count = 4000;
    struct Walk {
        Handle* handle;
        std::string path;
        std::vector<uint32_t> ids, expected;
        std::set<uint32_t> present;
        int16_t status = 0;
        void step() {
            ids.push_back(get32(handle->data));
            status = handle->read(opGetNext, 0);
        }
    } walks[2] = {{&h, path, {}, {}, {}}, {&second, otherPath, {}, {}, {}}};
    for (uint32_t i = 0; i < count; ++i)
        for (Walk& w : walks) {
            ASSERT_EQ(w.handle->insert(rec(1000 + 2 * i, "w")), 0);
            w.expected.push_back(1000 + 2 * i);
            w.present.insert(1000 + 2 * i);
        }
    for (Walk& w : walks) w.status = w.handle->read(opGetGreaterOrEqual, 0, le32(1000));
    // Turns of a hundred steps each, up to the steps taken when the other
    // process commits.
    auto walkInTurns = [&](std::size_t upTo) {
        while ((walks[0].status == 0 && walks[0].ids.size() < upTo) || (walks[1].status == 0 && walks[1].ids.size() < upTo))
            for (Walk& w : walks)
                for (int i = 0; i < 100 && w.status == 0 && w.ids.size() < upTo; ++i) w.step();
    };
    for (const std::size_t pause : {std::size_t{150}, std::size_t{1100}, std::size_t{2300}}) {
        walkInTurns(pause);
        for (Walk& w : walks) {
            ASSERT_EQ(w.status, 0) << w.path;
            // The record the walk stands on is the one its next step goes on from.
            std::vector<uint32_t> more =
                idsAhead(get32(w.handle->data), {0, 1, 5, 150, 700, 1100, 1700, 2600}, w.present);
            more.push_back(1000 + 2 * count + 2 * static_cast<uint32_t>(pause) + 1);  // past the end
            ASSERT_NO_FATAL_FAILURE(insertFromAnotherProcess(w.path, more, "z"));
            w.expected.insert(w.expected.end(), more.begin(), more.end());
            if (GetParam() == testsupport::StoreKind::server) {
                ASSERT_TRUE(awaitCommitNews(10000));
            }
        }
    }
    walkInTurns(SIZE_MAX);
    for (Walk& w : walks) {
        EXPECT_EQ(w.status, statusEndOfFile);
        std::sort(w.expected.begin(), w.expected.end());
        EXPECT_EQ(w.ids, w.expected) << w.path;
    }
}

// Lookups one after another through a file of many batches (each property's
// owner, the receipts of unit after unit): equal reads of values that are
// there and values that are not, and greater-or-equal reads between them, must
// give what fresh reads give, also after another process wrote ahead of them.
TEST_P(ReadAhead, LookupsOneAfterAnotherGiveWhatFreshReadsGive) {
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(h.insert(rec(1000 + 2 * i, "w")), 0);
        ids.insert(1000 + 2 * i);
    }
    for (uint32_t id = 10; id <= 400; id += 10) ids.insert(id);
    bool wrote = false;
    for (uint32_t v = 999; v < 7002; ++v) {
        if (!wrote && v == 4000) {
            // Ahead of the lookups, in rows this process may have read ahead.
            for (uint32_t id : {4301u, 4303u, 6001u}) {
                insertFromAnotherProcess(path, id, "z");
                ids.insert(id);
                if (GetParam() == testsupport::StoreKind::server) {
                    ASSERT_TRUE(awaitCommitNews(10000));
                }
            }
            wrote = true;
        }
        const auto next = ids.lower_bound(v);
        if (v % 3 == 0) {
            const int16_t s = h.read(opGetGreaterOrEqual, 0, le32(v));
            if (next == ids.end()) {
                EXPECT_EQ(s, statusEndOfFile) << v;
            } else {
                ASSERT_EQ(s, 0) << v;
                EXPECT_EQ(get32(h.data), *next) << v;
            }
        } else {
            const int16_t s = h.read(opGetEqual, 0, le32(v));
            const bool there = next != ids.end() && *next == v;
            ASSERT_EQ(s, there ? 0 : statusKeyNotFound) << v;
            if (there) {
                EXPECT_EQ(get32(h.data), v);
            }
        }
    }
}

// Stat counts the records once and keeps the count while nothing is written:
// the count it gives must still follow every write, whoever makes it.
TEST_P(ReadAhead, RecordCountsFollowEveryWrite) {
    auto records = [&](Handle& reader) -> uint32_t {
        if (reader.stat() != 0) return 0;
        return get32(reader.data.substr(recordCountOffset, 4));
    };
    Handle writer;
    ASSERT_EQ(writer.open(path), 0);
    EXPECT_EQ(records(h), 40u);
    EXPECT_EQ(records(h), 40u);
    ASSERT_EQ(h.insert(rec(1000, "z")), 0);
    EXPECT_EQ(records(h), 41u);
    ASSERT_EQ(writer.insert(rec(1010, "z")), 0);  // another open of this process
    EXPECT_EQ(records(h), 42u);
    insertFromAnotherProcess(path, 1020, "z");
    if (GetParam() == testsupport::StoreKind::server) {
        ASSERT_TRUE(awaitCommitNews(10000));
    }
    EXPECT_EQ(records(h), 43u);
    EXPECT_EQ(records(writer), 43u);
    ASSERT_EQ(writer.read(opGetEqual, 0, le32(10)), 0);
    ASSERT_EQ(writer.call(opDelete, "", "", 0, 0), 0);
    EXPECT_EQ(records(h), 42u);
    // A transaction's writes count before it ends, and not after an abort.
    ASSERT_EQ(h.call(opBeginTransaction, "", "", 0, 0), 0);
    ASSERT_EQ(h.insert(rec(1030, "z")), 0);
    EXPECT_EQ(records(h), 43u);
    ASSERT_EQ(h.insert(rec(1040, "z")), 0);
    EXPECT_EQ(records(h), 44u);
    ASSERT_EQ(h.call(opAbortTransaction, "", "", 0, 0), 0);
    EXPECT_EQ(records(h), 42u);
    EXPECT_EQ(records(writer), 42u);
}

// The shape of a file without its count (what the data layer reads at open),
// and stat's count after it, exact through writes of this process and another.
TEST_P(ReadAhead, TheShapeComesWithoutACountAndStatCountsExactly) {
    Handle reader;
    ASSERT_EQ(reader.open(path), 0);
    ASSERT_EQ(reader.stat(), 0);
    const std::string counted = reader.data;
    std::string shape(1536, ' ');
    uint32_t length = static_cast<uint32_t>(shape.size());
    ASSERT_EQ(statWithoutCount(reader.block, shape.data(), &length), 0);
    shape.resize(length);
    ASSERT_EQ(shape.size(), counted.size());
    EXPECT_EQ(get32(shape.substr(recordCountOffset, 4)), 0u);
    EXPECT_EQ(get32(counted.substr(recordCountOffset, 4)), 40u);
    EXPECT_EQ(shape.substr(0, recordCountOffset), counted.substr(0, recordCountOffset));
    EXPECT_EQ(shape.substr(recordCountOffset + 4), counted.substr(recordCountOffset + 4));
    // A short buffer takes what fits; a block that is not open gets nothing.
    length = 10;
    EXPECT_EQ(statWithoutCount(reader.block, shape.data(), &length), statusDataBufferTooShort);
    EXPECT_EQ(length, 10u);
    uint8_t closed[128] = {};
    EXPECT_EQ(statWithoutCount(closed, shape.data(), &length), statusFileNotOpen);

    insertFromAnotherProcess(path, 2000, "y");
    if (GetParam() == testsupport::StoreKind::server) {
        ASSERT_TRUE(awaitCommitNews(10000));
    }
    ASSERT_EQ(reader.stat(), 0);
    EXPECT_EQ(get32(reader.data.substr(recordCountOffset, 4)), 41u);
    ASSERT_EQ(h.insert(rec(2010, "y")), 0);
    ASSERT_EQ(reader.stat(), 0);
    EXPECT_EQ(get32(reader.data.substr(recordCountOffset, 4)), 42u);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReadAhead,
                         ::testing::Values(testsupport::StoreKind::embedded, testsupport::StoreKind::server),
                         [](const auto& info) { return testsupport::storeName(info.param); });

TEST(ReadAheadOpenStamp, NamesOneOpenAndNoneAfterIt) {
    resetAll();
    testsupport::TempDir dir;
    const std::string path = dir / "stamp.dat";
    ASSERT_EQ(createFile(path, specification), 0);
    Handle a, b;
    EXPECT_EQ(openStamp(a.block), 0u);
    EXPECT_EQ(openStamp(nullptr), 0u);
    ASSERT_EQ(a.open(path), 0);
    ASSERT_EQ(b.open(path), 0);
    const uint32_t first = openStamp(a.block);
    EXPECT_NE(first, 0u);
    EXPECT_NE(openStamp(b.block), first);
    ASSERT_EQ(a.close(), 0);
    EXPECT_EQ(openStamp(a.block), 0u);
    ASSERT_EQ(a.open(path), 0);  // the same handle again, another open
    EXPECT_NE(openStamp(a.block), 0u);
    EXPECT_NE(openStamp(a.block), first);
    resetAll();
    EXPECT_EQ(openStamp(a.block), 0u);
    EXPECT_EQ(openStamp(b.block), 0u);
}

// The other process of the tests above: inserts the records of a list of ids,
// several in one transaction.
TEST(ReadAheadPeer, Insert) {
    const char* job = std::getenv("ZEL_READAHEAD_PEER");
    if (job == nullptr) GTEST_SKIP() << "runs only as the second process";
    const std::string text = job;
    const std::size_t a = text.find('\n'), b = text.find('\n', a + 1);
    std::vector<uint32_t> ids;
    for (std::size_t at = a + 1; at < b;) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos || end > b) end = b;
        ids.push_back(static_cast<uint32_t>(std::stoul(text.substr(at, end - at))));
        at = end + 1;
    }
    Handle h;
    int code = h.open(text.substr(0, a)) != 0 ? 1 : 0;
    const bool together = ids.size() > 1;
    if (code == 0 && together && h.call(opBeginTransaction, "", "", 0, 0) != 0) code = 3;
    for (const uint32_t id : ids)
        if (code == 0 && h.insert(rec(id, text.substr(b + 1))) != 0) code = 2;
    if (code == 0 && together && h.call(opEndTransaction, "", "", 0, 0) != 0) code = 4;
    std::fflush(stdout);
    ::_exit(code);
}

}  // namespace
