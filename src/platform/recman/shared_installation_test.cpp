// A data folder shared by several users: users who may only read, two users of
// one group, several names for one file, a database held busy by another
// program, folders on network file systems.
//
// Other users are other processes: this test program again, running
// InstallationPeer.Serve under the user and group given (set before it starts,
// which needs root; otherwise those tests are skipped). It reads one command a
// line on its standard input and answers each with one line on descriptor 3.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/recman/btrcall.h"
#include "platform/recman/recman_test_support.h"
#include "platform/recman/sqlite_file_guard.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;
namespace fs = std::filesystem;

namespace {

const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});

std::string rec(uint32_t id, const std::string& tail = "data") { return le32(id) + tail.substr(0, 4); }

// Users and a group that exist only as numbers: the test needs no accounts.
constexpr gid_t staffGroup = 47100;
constexpr uid_t firstClerk = 47101, secondClerk = 47102, consultant = 47103;

struct Identity {
    uid_t uid;
    gid_t gid;
    mode_t umask;
};

// Commands: "create PATH", "open PATH MODE", "read OP ID", "insert ID",
// "update TAIL", "walk" (the ids in key order), "unlock", "close", "exit".
class Peer {
public:
    explicit Peer(const Identity* as = nullptr) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 3);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            if (as != nullptr) {
                ::umask(as->umask);
                if (::setgroups(1, &as->gid) != 0 || ::setresgid(as->gid, as->gid, as->gid) != 0 ||
                    ::setresuid(as->uid, as->uid, as->uid) != 0)
                    ::_exit(126);
            }
            ::setenv("ZEL_INSTALLATION_PEER", "1", 1);
            ::execl("/proc/self/exe", "recman_tests", "--gtest_filter=InstallationPeer.Serve",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        commands_ = ::fdopen(in[1], "w");
        answers_ = ::fdopen(out[0], "r");
    }
    ~Peer() {
        if (commands_) {
            std::fputs("exit\n", commands_);
            std::fclose(commands_);
        }
        if (answers_) std::fclose(answers_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    std::string ask(const std::string& command) {
        std::fprintf(commands_, "%s\n", command.c_str());
        std::fflush(commands_);
        char line[4096];
        if (std::fgets(line, sizeof line, answers_) == nullptr) return "no answer";
        std::string answer = line;
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }

private:
    pid_t pid_ = -1;
    std::FILE* commands_ = nullptr;
    std::FILE* answers_ = nullptr;
};

std::string lockNoWait(uint32_t id) { return "read " + std::to_string(opGetEqual + lockSingleNoWait) + " " + std::to_string(id); }
std::string plainRead(uint32_t id) { return "read " + std::to_string(opGetEqual) + " " + std::to_string(id); }

bool canActAsOthers() { return ::geteuid() == 0; }
const char* const needsRoot = "acting as other users needs root (setresuid); run the tests as root to cover this";

// A folder other users can reach: the temporary folder is made for its owner only.
void openUp(const testsupport::TempDir& dir, mode_t mode) { ::chmod(dir.path().c_str(), mode); }

// ----------------------------------------------------------- read only --

enum class Setting { noLockFile, ownersLockFile, inUseByOwner };

struct ReadOnlyCase {
    const char* what;
    Setting setting;
};

// The consultant may read the folder and its files but write nothing there.
TEST(SharedInstallation, AUserWhoMayOnlyReadReadsEverythingAndWritesNothing) {
    if (!canActAsOthers()) GTEST_SKIP() << needsRoot;
    const ReadOnlyCase cases[] = {
        {"no lock file yet", Setting::noLockFile},
        {"the owner's lock file", Setting::ownersLockFile},
        {"open and written by its owner meanwhile", Setting::inUseByOwner},
    };
    const Identity reader{consultant, consultant, 022};
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        testsupport::TempDir dir;
        openUp(dir, 0755);
        const std::string path = dir / "rebuts.dat";
        ASSERT_EQ(createFile(path, specification), 0);
        ::chmod(path.c_str(), 0644);
        Handle owner;
        ASSERT_EQ(owner.open(path), 0);
        for (uint32_t id = 1; id <= 30; ++id) ASSERT_EQ(owner.insert(rec(id)), 0);
        std::string expected = "1";
        for (uint32_t id = 2; id <= 30; ++id) expected += "," + std::to_string(id);
        if (c.setting == Setting::inUseByOwner) {
            ASSERT_EQ(owner.insert(rec(31)), 0);  // in the journal, not yet in the file
            expected += ",31";
        } else {
            resetAll();
            ASSERT_FALSE(fs::exists(path + "-wal"));
        }
        if (c.setting == Setting::noLockFile) fs::remove(path + ".lck");

        Peer peer(&reader);
        EXPECT_EQ(peer.ask("open " + path + " 0"), "0");
        EXPECT_EQ(peer.ask("walk"), expected);
        EXPECT_EQ(peer.ask(plainRead(17)), "0");
        EXPECT_EQ(peer.ask("stat"), "0");
        EXPECT_EQ(peer.ask(lockNoWait(17)), std::to_string(statusAccessDenied));
        EXPECT_EQ(peer.ask("insert 99"), std::to_string(statusAccessDenied));
        EXPECT_EQ(peer.ask(plainRead(17)), "0");
        EXPECT_EQ(peer.ask("update mine"), std::to_string(statusAccessDenied));
        EXPECT_EQ(peer.ask("delete"), std::to_string(statusAccessDenied));
        if (c.setting == Setting::inUseByOwner) {
            // The owner goes on writing; the reader's next reads show it.
            ASSERT_EQ(owner.insert(rec(32)), 0);
            EXPECT_EQ(peer.ask("walk"), expected + ",32");
        }
        EXPECT_EQ(peer.ask("close"), "0");
        EXPECT_EQ(peer.ask("open " + path + " -4"), std::to_string(statusAccessDenied));
        resetAll();
        EXPECT_EQ(integrity(path), "ok");
    }
}

// ---------------------------------------------------------- one group --

// Two clerks of one group, in a folder of the group (set-group-id, so files made
// there belong to the group). Each makes a data file with the group's write
// permission; the lock files follow the data files, whatever the umask of
// whoever opens first.
TEST(SharedInstallation, TwoUsersOfOneGroupLockWriteAndReadEachOthersFiles) {
    if (!canActAsOthers()) GTEST_SKIP() << needsRoot;
    resetAll();
    testsupport::TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), 0, staffGroup), 0);
    openUp(dir, 02775);
    const Identity clerks[2] = {{firstClerk, staffGroup, 022}, {secondClerk, staffGroup, 022}};
    for (int maker = 0; maker < 2; ++maker) {
        SCOPED_TRACE("file made by clerk " + std::to_string(maker + 1));
        const std::string path = dir / ("file" + std::to_string(maker) + ".dat");
        {
            const Identity groupUmask{clerks[maker].uid, staffGroup, 002};
            Peer creator(&groupUmask);
            ASSERT_EQ(creator.ask("create " + path), "0");
        }
        // Lock files may go (an operator clears them); the next open makes one again.
        fs::remove(path + ".lck");
        Peer owner(&clerks[maker]), other(&clerks[1 - maker]);
        ASSERT_EQ(owner.ask("open " + path + " 0"), "0");
        struct stat st {};
        ASSERT_EQ(::stat((path + ".lck").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0664u);
        ASSERT_EQ(owner.ask("insert 1"), "0");
        ASSERT_EQ(owner.ask(lockNoWait(1)), "0");

        ASSERT_EQ(other.ask("open " + path + " 0"), "0");
        EXPECT_EQ(other.ask(lockNoWait(1)), std::to_string(statusRecordLocked));
        EXPECT_EQ(other.ask("insert 2"), "0");
        EXPECT_EQ(owner.ask("walk"), "1,2");
        EXPECT_EQ(owner.ask("unlock"), "0");
        EXPECT_EQ(other.ask(lockNoWait(1)), "0");
        EXPECT_EQ(other.ask("update upd2"), "0");
        // The update let go of the lock; the owner reads the other's record locked.
        EXPECT_EQ(owner.ask(lockNoWait(1)), "0 upd2");
        EXPECT_EQ(other.ask(lockNoWait(1)), std::to_string(statusRecordLocked));
    }
}

// ------------------------------------------------------ names of a file --

// A symbolic link and a name in another letter case lead to one file: one lock
// file, so locks taken through one name hold against the others.
TEST(SharedInstallation, EveryNameOfAFileSharesItsLocks) {
    resetAll();
    testsupport::TempDir dir;
    const std::string real = dir / "Rebuts.dat";
    ASSERT_EQ(createFile(real, specification), 0);
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(real, dir / "elsewhere/link.dat");
    Handle h;
    ASSERT_EQ(h.open(dir / "REBUTS.DAT"), 0);
    for (uint32_t id = 1; id <= 10; ++id) ASSERT_EQ(h.insert(rec(id)), 0);
    ASSERT_EQ(h.read(opGetFirst, 0), 0);  // rows 2... read ahead

    Peer peer;
    ASSERT_EQ(peer.ask("open " + (dir / "elsewhere/link.dat") + " 0"), "0");
    ASSERT_EQ(peer.ask(lockNoWait(5)), "0");
    EXPECT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(5)), statusRecordLocked);
    // A commit through the other name shows in this name's rows read ahead.
    ASSERT_EQ(peer.ask("update link"), "0");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(h.read(opGetNext, 0), 0);
    EXPECT_EQ(h.data.substr(4), "link");
    EXPECT_FALSE(fs::exists(dir / "elsewhere/link.dat.lck"));
    EXPECT_FALSE(fs::exists(dir / "REBUTS.DAT.lck"));
    EXPECT_TRUE(fs::exists(real + ".lck"));
    resetAll();
}

// ------------------------------------------------------------ busy open --

// Another program holds the database so that nobody may read it: the open says
// "locked" (85), which the data layer waits out, not "not a data file" (30).
TEST(SharedInstallation, ADatabaseHeldBusyAtOpenIsLockedNotForeign) {
    resetAll();
    testsupport::TempDir dir;
    const std::string path = dir / "busy.dat";
    ASSERT_EQ(createFile(path, specification), 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; UPDATE zel_file SET records = records",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    Handle h;
    EXPECT_EQ(h.open(path), statusFileLocked);
    sqlite3_close(other);
    EXPECT_EQ(h.open(path), 0);
    resetAll();
    // A SQLite database of somebody else's is still not a data file.
    const std::string foreign = dir / "foreign.dat";
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(h.open(foreign), statusNotADataFile);
}

// ------------------------------------------------------ network folders --

TEST(SharedInstallation, NetworkFileSystemsAreToldApartFromLocalOnes) {
    const struct {
        long long type;
        const char* kind;
    } cases[] = {
        {0x6969, "NFS"},          {0xFF534D42, "SMB/CIFS"}, {0xFE534D42, "SMB/CIFS"}, {0x517B, "SMB/CIFS"},
        {0x01021997, "9P"},       {0x00C36400, "Ceph"},     {0xEF53, ""} /* ext4 */,  {0x01021994, ""} /* tmpfs */,
        {0x58465342, ""} /* xfs */, {0x9123683E, ""} /* btrfs */,
    };
    for (const auto& c : cases) EXPECT_EQ(networkFileSystemName(c.type), c.kind) << std::hex << c.type;
    testsupport::TempDir dir;
    EXPECT_EQ(networkFileSystemOf(dir.path()), "");
}

// The peer side; skipped unless started by Peer.
TEST(InstallationPeer, Serve) {
    if (std::getenv("ZEL_INSTALLATION_PEER") == nullptr) GTEST_SKIP() << "runs only as another user's process";
    std::FILE* answers = ::fdopen(3, "w");
    Handle h;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, answer;
        in >> command;
        if (command == "create") {
            std::string path;
            in >> path;
            answer = std::to_string(createFile(path, specification));
        } else if (command == "open") {
            std::string path;
            int mode = 0;
            in >> path >> mode;
            answer = std::to_string(h.open(path, static_cast<int8_t>(mode)));
        } else if (command == "read") {
            int op = 0;
            uint32_t id = 0;
            in >> op >> id;
            const int16_t status = h.read(static_cast<uint16_t>(op), 0, le32(id));
            answer = std::to_string(status);
            if (status == 0 && h.data.substr(4) != "data") answer += " " + h.data.substr(4);
        } else if (command == "insert") {
            uint32_t id = 0;
            in >> id;
            answer = std::to_string(h.insert(rec(id)));
        } else if (command == "update") {
            std::string tail;
            in >> tail;
            const std::string current = h.data.size() >= 4 ? h.data.substr(0, 4) : le32(0);
            answer = std::to_string(h.update(current + tail.substr(0, 4)));
        } else if (command == "delete") {
            answer = std::to_string(h.call(opDelete, "", "", 0, 0));
        } else if (command == "stat") {
            answer = std::to_string(h.stat());
        } else if (command == "walk") {
            for (int16_t s = h.read(opGetFirst, 0); s == 0; s = h.read(opGetNext, 0))
                answer += (answer.empty() ? "" : ",") + std::to_string(get32(h.data));
        } else if (command == "unlock") {
            answer = std::to_string(h.call(opUnlock, "", "", -1, 0));
        } else if (command == "close") {
            answer = std::to_string(h.close());
        } else if (command == "exit") {
            h.close();  // its locks go now, not when the process has ended
            break;
        } else {
            answer = "unknown command";
        }
        std::fprintf(answers, "%s\n", answer.c_str());
        std::fflush(answers);
    }
    std::fclose(answers);
    ::_exit(0);
}

}  // namespace
