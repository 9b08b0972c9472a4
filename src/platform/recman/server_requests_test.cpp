// Opens and first reads on the server store as a short report makes them:
// opens announced together, a second open of a file open here, lookups in no
// particular order, exclusive opens, a file replaced elsewhere. The requests
// they cost (one per open, one per first read, none for a second open) are
// measured by bench_short_report and bench_server_store, not asserted here:
// a test states what the calls give.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

// 4-byte binary id (key 0, unique), 4 bytes of text.
const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});

int16_t exclusiveOpenElsewhere(const std::string& path);

class ServerRequests : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        const std::string database = testsupport::freshDatabase();
        ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
        env.set("ZELDB", database.c_str());
        ASSERT_EQ(createFile(path, specification), 0);
        ASSERT_EQ(createFile(other, specification), 0);
        Handle writer;
        ASSERT_EQ(writer.open(path), 0);
        for (uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(writer.insert(le32(id) + "rec" + std::to_string(id)), 0);
        ASSERT_EQ(writer.close(), 0);
        ASSERT_EQ(connected.open(other), 0);
    }
    void TearDown() override { resetAll(); }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string path = dir / "counted.dat";
    std::string other = dir / "other.dat";
    Handle connected;
};

TEST_F(ServerRequests, OpensAndFirstReadsOfAFileOpenTwice) {
    Handle a, b;
    ASSERT_EQ(a.open(path), 0);
    // The file is open here already: a second normal open shares it.
    ASSERT_EQ(b.open(path), 0);
    ASSERT_EQ(a.read(opGetFirst, 0), 0);
    EXPECT_EQ(get32(a.data), 1u);
    ASSERT_EQ(a.read(opGetNext, 0), 0);
    ASSERT_EQ(a.read(opGetNext, 0), 0);
    EXPECT_EQ(get32(a.data), 3u);
    // The open lock goes with the last open of the file, and not before.
    ASSERT_EQ(b.close(), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(path), statusFileLocked);
    ASSERT_EQ(a.close(), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(path), 0);
    // Opened again, on the same connection.
    ASSERT_EQ(a.open(path), 0);
    ASSERT_EQ(a.read(opGetEqual, 0, le32(2)), 0);
    EXPECT_EQ(a.data.substr(4), "rec2");
}

// Lookups by a unique key in no particular order (each property's owner),
// answered from batches fetched from the value on where they can be: values
// that are there, values between them and past the end of the file.
TEST_F(ServerRequests, LookupsInNoOrderGiveWhatFreshReadsGive) {
    Handle w;
    ASSERT_EQ(w.open(path), 0);
    for (uint32_t id = 4; id <= 60; ++id) ASSERT_EQ(w.insert(le32(id) + "rec" + std::to_string(id % 10)), 0);
    Handle a;
    ASSERT_EQ(a.open(path), 0);
    const struct {
        uint32_t id;
        int16_t status;
    } lookups[] = {{30, 0}, {45, 0}, {70, statusKeyNotFound}, {31, 0}, {60, 0}, {12, 0},
                   {29, 0}, {61, statusKeyNotFound}, {50, 0}, {2, 0}, {57, 0}, {3, 0},
                   {1, 0},  {40, 0}, {0, statusKeyNotFound}};
    for (const auto& l : lookups) {
        EXPECT_EQ(a.read(opGetEqual, 0, le32(l.id)), l.status) << l.id;
        if (l.status == 0) {
            EXPECT_EQ(get32(a.data), l.id);
        }
    }
}

// The status an exclusive open of path gets in another process (with a
// connection of its own), which closes the file again at once.
int16_t exclusiveOpenElsewhere(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        resetAll();  // the parent's opens are not this process's
        Handle x;
        const int16_t s = x.open(path, openExclusive);
        if (s == 0) x.close();
        ::_exit(s);
    }
    int status = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return static_cast<int16_t>(WEXITSTATUS(status));
}

// A report's four files are announced before their opens: their open locks
// are taken then, and the opens that follow find them.
TEST_F(ServerRequests, OpensAnnouncedTogetherTakeTheirLocksAtOnce) {
    const std::string third = dir / "third.dat";
    ASSERT_EQ(createFile(third, specification), 0);
    const std::string missing = dir / "missing.dat";
    expectOpens({path, third, missing, other});
    EXPECT_EQ(exclusiveOpenElsewhere(third), statusFileLocked);
    Handle a, b, c;
    ASSERT_EQ(b.open(third), 0);
    ASSERT_EQ(a.open(path), 0);
    EXPECT_EQ(c.open(missing), statusFileNotFound);
    ASSERT_EQ(a.read(opGetEqual, 0, le32(2)), 0);
    EXPECT_EQ(a.data.substr(4), "rec2");
    // The open locks are the server's: another process cannot open them exclusively.
    EXPECT_EQ(exclusiveOpenElsewhere(path), statusFileLocked);
    EXPECT_EQ(exclusiveOpenElsewhere(third), statusFileLocked);
    ASSERT_EQ(a.close(), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(path), 0);
}

TEST_F(ServerRequests, AnAnnouncedOpenThatDoesNotComeIsLetGo) {
    const std::string third = dir / "third.dat";
    ASSERT_EQ(createFile(third, specification), 0);
    expectOpens({path, third});
    // Opened exclusively here after all: the announcement does not stand in its way.
    Handle x;
    ASSERT_EQ(x.open(third, openExclusive), 0);
    ASSERT_EQ(x.close(), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(path), 0);

    // Never opened: held while other files are open here, let go with the last of them.
    expectOpens({path, third});
    Handle a;
    ASSERT_EQ(a.open(path), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(third), statusFileLocked);
    ASSERT_EQ(a.close(), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(third), statusFileLocked);  // the connected file is open still
    ASSERT_EQ(connected.close(), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(third), 0);
    EXPECT_EQ(exclusiveOpenElsewhere(path), 0);

    // A second announcement lets go of what the first held.
    ASSERT_EQ(connected.open(other), 0);
    expectOpens({path, third});
    expectOpens({dir / "missing.dat", other});
    EXPECT_EQ(exclusiveOpenElsewhere(third), 0);
}

TEST_F(ServerRequests, AnExclusiveOpenIsRefusedWhileAnotherOpenHereSharesTheFile) {
    Handle a, b;
    ASSERT_EQ(a.open(path), 0);
    EXPECT_EQ(b.open(path, openExclusive), statusFileLocked);
    ASSERT_EQ(a.close(), 0);
    ASSERT_EQ(b.open(path, openExclusive), 0);
    EXPECT_EQ(a.open(path), statusFileLocked);
    ASSERT_EQ(b.close(), 0);
    EXPECT_EQ(a.open(path), 0);
}

// A file replaced by another process while this one had it closed: the open
// finds the new file, and its reads run statements of its own.
TEST_F(ServerRequests, AFileReplacedElsewhereIsOpenedAsItIsNow) {
    Handle a;
    ASSERT_EQ(a.open(path), 0);
    ASSERT_EQ(a.read(opGetEqual, 0, le32(2)), 0);
    ASSERT_EQ(a.close(), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child makes a connection of its own (the parent's stays the parent's).
        Handle w;
        int code = createFile(path, specification, 0) != 0 ? 1 : w.open(path) != 0 ? 2 : 0;
        if (code == 0 && w.insert(le32(7) + "new7") != 0) code = 3;
        if (code == 0 && w.close() != 0) code = 4;
        ::_exit(code);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(a.open(path), 0);
    EXPECT_EQ(a.read(opGetEqual, 0, le32(2)), statusKeyNotFound);
    ASSERT_EQ(a.read(opGetFirst, 0), 0);
    EXPECT_EQ(a.data.substr(4), "new7");
    EXPECT_EQ(a.read(opGetNext, 0), statusEndOfFile);
}

}  // namespace
