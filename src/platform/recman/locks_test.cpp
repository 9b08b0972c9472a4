// Locks and writes between two processes, on each store. The second process is this test
// program again, running RecmanPeer.Serve: it reads one command per line on its
// standard input and answers each with a status line on descriptor 3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/recman/btrcall.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});

std::string rec(uint32_t id, const std::string& tail = "data") { return le32(id) + tail.substr(0, 4); }

// Commands: "open PATH MODE", "read OP KEYID", "direct POS OP-BIAS", "insert ID",
// "delete", "begin", "end", "abort", "unlock", "unlocklater MS MARKER", "close",
// "exit". Each answers a status.
class Peer {
public:
    Peer() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 3);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::setenv("ZEL_RECMAN_PEER", "1", 1);
            ::execl("/proc/self/exe", "recman_tests", "--gtest_filter=RecmanPeer.Serve", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        commands_ = ::fdopen(in[1], "w");
        answers_ = ::fdopen(out[0], "r");
    }
    ~Peer() {
        if (pid_ > 0 && commands_ != nullptr) {
            std::fputs("exit\n", commands_);
            std::fflush(commands_);
        }
        if (commands_) std::fclose(commands_);
        if (answers_) std::fclose(answers_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    int ask(const std::string& command) {
        std::fprintf(commands_, "%s\n", command.c_str());
        std::fflush(commands_);
        char line[64];
        if (std::fgets(line, sizeof line, answers_) == nullptr) return -1;
        return std::atoi(line);
    }
    // Ends the peer without letting it clean up, as a crash would.
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::FILE* commands_ = nullptr;
    std::FILE* answers_ = nullptr;
};

class TwoProcesses : public ::testing::TestWithParam<testsupport::StoreKind> {
protected:
    void SetUp() override {
        resetAll();
        if (onServer()) {
            database = testsupport::freshDatabase();
            ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
            env.set("ZELDB", database.c_str());
        } else {
            env.set("ZELDB", nullptr);
        }
        ASSERT_EQ(createFile(file, specification), 0);
        ASSERT_EQ(h.open(file), 0);
        for (uint32_t i = 1; i <= 20; ++i) ASSERT_EQ(h.insert(rec(i)), 0);
    }
    void TearDown() override { resetAll(); }

    bool onServer() const { return GetParam() == testsupport::StoreKind::server; }
    // The server store hears of the other process's commits a moment later.
    void newsOfOtherCommit() {
        if (onServer()) {
            ASSERT_TRUE(awaitCommitNews(10000));
        }
    }

    // The open locks of a killed process: the kernel releases them as the
    // process ends; the server when it notices that the connection ended. Waits
    // for that as a waiting open would, for a shared lock on each file's open
    // lock (pg_session.h), bounded by the test's time limit.
    void awaitOpenLocksOfTheDead() {
        if (!onServer()) return;
        const std::string tag = std::to_string(lockTag);
        testsupport::runSql(database, "SELECT count(pg_advisory_unlock_shared(" + tag + ", id)) FROM (SELECT id, "
                                      "pg_advisory_lock_shared(" + tag + ", id) FROM zel_files OFFSET 0) f");
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string database;  // on the server: this test's own
    std::string file = dir / "shared.dat";
    Handle h;
};

TEST_P(TwoProcesses, NoWaitLockRefusedAtOncePlainReadsPass) {
    Peer peer;
    ASSERT_EQ(peer.ask("open " + file + " 0"), 0);
    ASSERT_EQ(peer.ask("read " + std::to_string(opGetEqual + lockSingleNoWait) + " 5"), 0);

    // The peer keeps its lock until it is told to let go: a read that waited
    // would never come back.
    EXPECT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(5)), statusRecordLocked);
    EXPECT_EQ(h.direct(5, 0, lockSingleNoWait), statusRecordLocked);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(5)), 0);  // no bias: never blocked
    EXPECT_EQ(h.update(rec(5, "mine")), statusRecordLocked);
    // Others records stay free.
    ASSERT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(6)), 0);
    EXPECT_EQ(peer.ask("read " + std::to_string(opGetEqual + lockSingleNoWait) + " 6"), statusRecordLocked);

    ASSERT_EQ(peer.ask("unlock"), 0);
    EXPECT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(5)), 0);
    ASSERT_EQ(h.update(rec(5, "mine")), 0);
}

TEST_P(TwoProcesses, LocksEndWithTheProcess) {
    Peer peer, second;
    ASSERT_EQ(second.ask("open " + file + " 0"), 0);
    ASSERT_EQ(second.ask("read " + std::to_string(opGetEqual + lockSingleNoWait) + " 7"), 0);
    EXPECT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(7)), statusRecordLocked);
    second.kill();
    // The server lets go when it sees the connection end: wait for it.
    EXPECT_EQ(h.read(opGetEqual + lockSingleWait, 0, le32(7)), 0);
    ASSERT_EQ(h.close(), 0);
    // An exclusive open ends with its process as well.
    ASSERT_EQ(peer.ask("open " + file + " -4"), 0);
    EXPECT_EQ(h.open(file), statusFileLocked);
    peer.kill();
    awaitOpenLocksOfTheDead();
    EXPECT_EQ(h.open(file), 0);
    EXPECT_EQ(h.stat(), 0);
}

TEST_P(TwoProcesses, WaitingLockWaitsForTheRelease) {
    Peer peer;
    ASSERT_EQ(peer.ask("open " + file + " 0"), 0);
    ASSERT_EQ(peer.ask("read " + std::to_string(opGetEqual + lockSingleNoWait) + " 3"), 0);
    // The peer writes the marker just before it lets go: a read that got the
    // record finds the marker whatever the timing, one that did not wait finds
    // none (the peer's pause only makes that fault show every time).
    const std::string marker = dir / "unlocking";
    ASSERT_EQ(peer.ask("unlocklater 150 " + marker), 0);
    EXPECT_EQ(h.read(opGetEqual + lockSingleWait, 0, le32(3)), 0) << storeFailure();
    EXPECT_TRUE(testsupport::fileExists(marker)) << "the waiting read came back before the peer let go";
    EXPECT_EQ(peer.ask("read " + std::to_string(opGetEqual + lockSingleNoWait) + " 3"), statusRecordLocked);
}

TEST_P(TwoProcesses, ExclusiveOpenLocksTheFileUntilClosed) {
    Peer peer;
    EXPECT_EQ(peer.ask("open " + file + " -4"), statusFileLocked);  // we have it open
    ASSERT_EQ(h.close(), 0);
    ASSERT_EQ(peer.ask("open " + file + " -4"), 0);
    EXPECT_EQ(h.open(file), statusFileLocked);
    EXPECT_EQ(h.open(file, openExclusive), statusFileLocked);
    ASSERT_EQ(peer.ask("close"), 0);
    EXPECT_EQ(h.open(file), 0);
}

TEST_P(TwoProcesses, WritesOfTheOtherProcessShowInSteps) {
    Peer peer;
    ASSERT_EQ(peer.ask("open " + file + " 0"), 0);
    ASSERT_EQ(h.read(opGetFirst, 0), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(h.read(opGetNext, 0), 0);  // 4 and 5 are read ahead now
    EXPECT_EQ(get32(h.data), 3u);
    ASSERT_EQ(peer.ask("read " + std::to_string(opGetEqual) + " 4"), 0);
    ASSERT_EQ(peer.ask("delete"), 0);
    newsOfOtherCommit();
    ASSERT_EQ(h.read(opGetNext, 0), 0);
    EXPECT_EQ(get32(h.data), 5u);
    // A transaction of the other process shows when it ends, all at once.
    ASSERT_EQ(peer.ask("begin"), 0);
    ASSERT_EQ(peer.ask("read " + std::to_string(opGetEqual) + " 7"), 0);
    ASSERT_EQ(peer.ask("delete"), 0);
    ASSERT_EQ(h.read(opGetNext, 0), 0);
    EXPECT_EQ(get32(h.data), 6u);
    ASSERT_EQ(peer.ask("end"), 0);
    newsOfOtherCommit();
    ASSERT_EQ(h.read(opGetNext, 0), 0);
    EXPECT_EQ(get32(h.data), 8u);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(7)), statusKeyNotFound);
}

// A transaction whose end answers 0 keeps every write that answered 0 in it,
// also after a write in it failed: that write leaves nothing of itself and
// the transaction goes on. The failed writes: a delete and an update of a
// record read here that another program deleted meanwhile (8), and an insert
// of a key that is taken (5). The record is read before this transaction's
// first write, as the other program could not delete it on the embedded store
// while this one holds the file for its writes.
TEST_P(TwoProcesses, AWriteThatFailsInATransactionLeavesTheOthersKept) {
    const struct {
        const char* what;
        uint32_t record;  // read here and, unless it is the taken key, deleted by the other program
        bool deletedByOther;
        std::function<int16_t(Handle&)> write;
        int16_t status;
    } cases[] = {
        {"a delete of a record another program deleted", 5, true,
         [](Handle& b) { return b.call(opDelete, "", "", 0, 0); }, statusInvalidPositioning},
        {"an update of a record another program deleted", 6, true,
         [](Handle& b) { return b.update(rec(6, "mine")); }, statusInvalidPositioning},
        {"an insert of a key that is taken", 7, false, [](Handle& b) { return b.insert(rec(7)); },
         statusDuplicateKey},
    };
    Peer peer;
    ASSERT_EQ(peer.ask("open " + file + " 0"), 0);
    uint32_t added = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle b;
        ASSERT_EQ(b.open(file), 0);
        const uint32_t first = ++added, second = ++added;
        ASSERT_EQ(h.call(opBeginTransaction, "", "", 0, 0), 0);
        ASSERT_EQ(b.read(opGetEqual, 0, le32(c.record)), 0);
        if (c.deletedByOther) {
            ASSERT_EQ(peer.ask("read " + std::to_string(opGetEqual) + " " + std::to_string(c.record)), 0);
            ASSERT_EQ(peer.ask("delete"), 0);
        }
        ASSERT_EQ(h.insert(rec(first)), 0) << storeFailure();
        EXPECT_EQ(c.write(b), c.status) << storeFailure();
        ASSERT_EQ(h.insert(rec(second)), 0) << storeFailure();
        ASSERT_EQ(h.call(opEndTransaction, "", "", 0, 0), 0) << storeFailure();
        // Kept where every program sees them (a locked read asks afresh), and
        // nothing of the failed write.
        for (const uint32_t id : {first, second}) {
            EXPECT_EQ(h.read(opGetEqual, 0, le32(id)), 0) << id;
            EXPECT_EQ(peer.ask("read " + std::to_string(opGetEqual + lockSingleNoWait) + " " + std::to_string(id)), 0)
                << id;
            ASSERT_EQ(peer.ask("unlock"), 0);
        }
        EXPECT_EQ(h.read(opGetEqual, 0, le32(c.record)), c.deletedByOther ? int16_t{statusKeyNotFound} : int16_t{0});
        if (!c.deletedByOther) {
            EXPECT_EQ(get32(h.data), c.record);
        }
        ASSERT_EQ(b.close(), 0);
    }
}

// A key that another process's open transaction has written: a write of the
// same key answers busy (85) after a short wait, and does not wait the other
// transaction out. (The server's wait is the session's lock_timeout, made
// short here through the connection string.)
TEST_P(TwoProcesses, AKeyInAnotherProcesssOpenTransactionAnswersBusy) {
    if (onServer()) {
        resetAll();
        env.set("ZELDB", (database + " options='-c lock_timeout=300'").c_str());
        ASSERT_EQ(h.open(file), 0);
    }
    Peer peer;
    ASSERT_EQ(peer.ask("open " + file + " 0"), 0);
    ASSERT_EQ(peer.ask("begin"), 0);
    ASSERT_EQ(peer.ask("insert 99"), 0);
    EXPECT_EQ(h.insert(rec(99)), statusFileLocked);
    ASSERT_EQ(peer.ask("abort"), 0);
    EXPECT_EQ(h.insert(rec(99)), 0);
}

// Two workstations that mount one installation at different places (or run
// with different ZELROOT values) reach the same data files in the database:
// the names are relative to the root folder, "\" and "/" alike, any letter case.
TEST(ServerStore, TwoInstallationRootsShareDataAndLocks) {
    resetAll();
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    testsupport::ScopedEnv env{{"ZELDB", database.c_str()}, {"ZELROOT", "/mnt/office/vesk/"}};
    setRootFolder("/home/anna/Vesk");
    ASSERT_EQ(createFile("/home/anna/Vesk/DADES/Shared.dat", specification), 0);
    Handle h;
    ASSERT_EQ(h.open("/home/anna/Vesk\\dades\\SHARED.DAT"), 0);
    for (uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(h.insert(rec(i)), 0);
    ASSERT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(3)), 0);

    // The peer's root comes from ZELROOT.
    Peer other;
    ASSERT_EQ(other.ask("open /mnt/office/vesk/Dades/shared.dat 0"), 0);
    EXPECT_EQ(other.ask("read " + std::to_string(opGetEqual) + " 5"), 0);
    EXPECT_EQ(other.ask("read " + std::to_string(opGetEqual + lockSingleNoWait) + " 3"), statusRecordLocked);
    EXPECT_EQ(other.ask("open /mnt/office/vesk/Dades/other.dat 0"), statusFileNotFound);
    ASSERT_EQ(h.close(), 0);
    resetAll();
    setRootFolder("");
}

// A name that resolves outside the root would be a file no workstation finds
// under its own mount: create and open refuse it, and the catalogue stays as
// it was. "." and ".." inside the root resolve to the file they name.
TEST(ServerStore, NamesThatLeaveTheRootAreRefused) {
    resetAll();
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    testsupport::ScopedEnv env{{"ZELDB", database.c_str()}, {"ZELROOT", nullptr}};
    setRootFolder("/home/anna/Vesk/");
    ASSERT_EQ(createFile("/home/anna/Vesk/DADES/Shared.dat", specification), 0);
    const char* const escapes[] = {
        "/srv/elsewhere/DADES/Shared.dat",
        "DADES/../../escape.dat",
        "..\\escape.dat",
        "./../Vesk/DADES/Shared.dat",
        "/home/anna/Vesk/DADES/../../escape.dat",
        "/home/anna/VeskOld/DADES/Shared.dat",
        "/home/anna/Vesk/..",
        "/home/anna/Vesk/",
    };
    for (const char* name : escapes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(createFile(name, specification), statusInvalidFileName);
        EXPECT_NE(storeFailure().find("outside the installation's root folder"), std::string::npos) << storeFailure();
        Handle h;
        EXPECT_EQ(h.open(name), statusInvalidFileName);
    }
    EXPECT_EQ(testsupport::runSql(database, "SELECT string_agg(name, ' ') FROM zel_files"), "dades/shared.dat");
    const char* const inside[] = {"DADES/./Shared.dat", "dades/sub/../shared.dat",
                                  "/home/anna/Vesk/DADES/../DADES/Shared.dat", "/home/anna/vesk//dades/shared.dat"};
    for (const char* name : inside) {
        SCOPED_TRACE(name);
        Handle h;
        EXPECT_EQ(h.open(name), 0);
        EXPECT_EQ(h.close(), 0);
    }
    resetAll();
    setRootFolder("");
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoProcesses,
                         ::testing::Values(testsupport::StoreKind::embedded, testsupport::StoreKind::server),
                         [](const auto& info) { return testsupport::storeName(info.param); });

// The peer side; skipped unless started by Peer.
TEST(RecmanPeer, Serve) {
    if (std::getenv("ZEL_RECMAN_PEER") == nullptr) GTEST_SKIP() << "runs only as the second process";
    std::FILE* answers = ::fdopen(3, "w");
    Handle h;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        int status = 0;
        if (command == "open") {
            std::string path;
            int mode = 0;
            in >> path >> mode;
            status = h.open(path, static_cast<int8_t>(mode));
        } else if (command == "read") {
            int op = 0;
            uint32_t id = 0;
            in >> op >> id;
            status = h.read(static_cast<uint16_t>(op), 0, le32(id));
        } else if (command == "insert") {
            uint32_t id = 0;
            in >> id;
            status = h.insert(rec(id));
        } else if (command == "abort") {
            status = h.call(opAbortTransaction, "", "", 0, 0);
        } else if (command == "delete") {
            status = h.call(opDelete, "", "", 0, 0);
        } else if (command == "begin") {
            status = h.call(opBeginTransaction, "", "", 0, 0);
        } else if (command == "end") {
            status = h.call(opEndTransaction, "", "", 0, 0);
        } else if (command == "unlock") {
            status = h.call(opUnlock, "", "", -1, 0);
        } else if (command == "unlocklater") {
            int ms = 0;
            std::string marker;
            in >> ms >> marker;
            std::fprintf(answers, "0\n");
            std::fflush(answers);
            ::usleep(ms * 1000);
            testsupport::writeFile(marker, "unlocking\n");
            h.call(opUnlock, "", "", -1, 0);
            continue;
        } else if (command == "close") {
            status = h.close();
        } else if (command == "exit") {
            // Closed before the end: on a server the locks of a process that
            // just ended go only once the server has noticed.
            h.close();
            break;
        } else {
            status = -1;
        }
        std::fprintf(answers, "%d\n", status);
        std::fflush(answers);
    }
    std::fclose(answers);
    std::fflush(stdout);
    ::_exit(0);
}

}  // namespace
