// What the server store asks of the server for opens and first reads: the
// requests a short report waits for before its first line. Counted through
// storeRoundTrips(), the requests waited for.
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
        // The connection is made; what follows counts opens and reads only.
        ASSERT_EQ(connected.open(other), 0);
    }
    void TearDown() override { resetAll(); }

    // Requests waited for by f.
    template <typename F>
    uint64_t requests(F&& f) {
        const uint64_t before = storeRoundTrips();
        f();
        return storeRoundTrips() - before;
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string path = dir / "counted.dat";
    std::string other = dir / "other.dat";
    Handle connected;
};

TEST_F(ServerRequests, AnOpenAndAFirstReadAreOneRequestEach) {
    Handle a, b;
    EXPECT_EQ(requests([&] { ASSERT_EQ(a.open(path), 0); }), 1u);
    // The file is open here already: a second normal open asks nothing.
    EXPECT_EQ(requests([&] { ASSERT_EQ(b.open(path), 0); }), 0u);
    // Its statement is prepared in the request that runs it, and the file's
    // LISTEN goes out with it.
    EXPECT_EQ(requests([&] { ASSERT_EQ(a.read(opGetFirst, 0), 0); }), 1u);
    EXPECT_EQ(get32(a.data), 1u);
    // Steps go on from the rows read ahead: the LISTEN was in force before them.
    EXPECT_EQ(requests([&] {
                  ASSERT_EQ(a.read(opGetNext, 0), 0);
                  ASSERT_EQ(a.read(opGetNext, 0), 0);
              }),
              0u);
    EXPECT_EQ(get32(a.data), 3u);
    // The open lock goes with the last open of the file, and not before.
    EXPECT_EQ(requests([&] { ASSERT_EQ(b.close(), 0); }), 0u);
    EXPECT_EQ(requests([&] { ASSERT_EQ(a.close(), 0); }), 1u);
    // Opened again: its statements are prepared on this connection already.
    EXPECT_EQ(requests([&] {
                  ASSERT_EQ(a.open(path), 0);
                  ASSERT_EQ(a.read(opGetEqual, 0, le32(2)), 0);
              }),
              2u);
    EXPECT_EQ(a.data.substr(4), "rec2");
}

// Lookups by a unique key in no particular order (each property's owner): a
// miss fetches a whole batch from the value on, so only a value below every
// one fetched since asks the server again; a value past the end of the file
// (an owner that is not there) asks nothing, and keeps the batch.
TEST_F(ServerRequests, LookupsInNoOrderAskAgainOnlyBelowWhatWasFetched) {
    Handle w;
    ASSERT_EQ(w.open(path), 0);
    for (uint32_t id = 4; id <= 60; ++id) ASSERT_EQ(w.insert(le32(id) + "rec" + std::to_string(id % 10)), 0);
    Handle a;
    ASSERT_EQ(a.open(path), 0);
    const struct {
        uint32_t id;
        int16_t status;
        uint64_t requests;
    } lookups[] = {{30, 0, 1}, {45, 0, 0}, {70, statusKeyNotFound, 0}, {31, 0, 0}, {60, 0, 0}, {12, 0, 1},
                   {29, 0, 0}, {61, statusKeyNotFound, 0}, {50, 0, 0}, {2, 0, 1}, {57, 0, 0}, {3, 0, 0},
                   {1, 0, 1},  {40, 0, 0}};
    for (const auto& l : lookups) {
        EXPECT_EQ(requests([&] { EXPECT_EQ(a.read(opGetEqual, 0, le32(l.id)), l.status) << l.id; }), l.requests)
            << l.id;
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

// A report's four files are announced before their opens: they are found, and
// their open locks taken, in one request; the opens then ask nothing.
TEST_F(ServerRequests, OpensAnnouncedTogetherAreOneRequest) {
    const std::string third = dir / "third.dat";
    ASSERT_EQ(createFile(third, specification), 0);
    const std::string missing = dir / "missing.dat";
    EXPECT_EQ(requests([&] { expectOpens({path, third, missing, other}); }), 1u);
    Handle a, b, c;
    EXPECT_EQ(requests([&] {
                  ASSERT_EQ(b.open(third), 0);
                  ASSERT_EQ(a.open(path), 0);
              }),
              0u);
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
