// Writers killed outright at chosen crash points (tests/support/crash_injection.h)
// while this process reads the file, then what an operator does next. After each: SQLite's
// integrity check passes, the file holds exactly the committed records, and a
// read that starts a run sees every one of them at once.
//
// The writer is this test program again, running CrashWriter.Run: it sets its
// crash point, inserts records and reports each committed one on descriptor 3
// until it is killed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/recman/btrcall.h"
#include "platform/recman/file_backup.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/crash_injection.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;
namespace fs = std::filesystem;

namespace {

// 4-byte binary id (unique key) and 12 bytes of payload.
const std::string specification = makeSpecification(16, {{{1, 4, 0x0004}}});

std::string rec(uint32_t id) { return le32(id) + "payload-" + le32(id); }

// The base records every case starts with: 10, 20, ... 200.
std::vector<uint32_t> baseIds() {
    std::vector<uint32_t> ids;
    for (uint32_t id = 10; id <= 200; id += 10) ids.push_back(id);
    return ids;
}

enum class Mode { single, load };

struct WriterRun {
    std::vector<uint32_t> reported;  // committed, as the writer saw it
    bool killed = false;
};

// Runs a writer that inserts ids first, first + step, ... (count of them), each
// in its own commit (single) or all in one transaction (load), until the crash
// point kills it. After each commit it waits until afterCommit has run here.
template <typename AfterCommit>
WriterRun runWriter(const std::string& path, Mode mode, uint32_t first, uint32_t step, int count,
                    const std::string& crash, AfterCommit afterCommit) {
    WriterRun run;
    int pipeFds[2], goFds[2];
    if (::pipe(pipeFds) != 0 || ::pipe(goFds) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 3);
        ::dup2(goFds[0], 0);
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
        const std::string job = path + "\n" + (mode == Mode::load ? "load" : "single") + "\n" +
                                std::to_string(first) + "\n" + std::to_string(step) + "\n" +
                                std::to_string(count) + "\n" + crash;
        ::setenv("ZEL_CRASH_WRITER", job.c_str(), 1);
        ::execl("/proc/self/exe", "recman_tests", "--gtest_filter=CrashWriter.Run", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(goFds[0]);
    std::FILE* in = ::fdopen(pipeFds[0], "r");
    char line[32];
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        run.reported.push_back(static_cast<uint32_t>(std::strtoul(line, nullptr, 10)));
        afterCommit();
        if (::write(goFds[1], "\n", 1) != 1) break;
    }
    ::close(goFds[1]);
    if (in != nullptr) std::fclose(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return run;
}

// Every id in key order, through a fresh open.
std::vector<uint32_t> idsIn(const std::string& path) {
    std::vector<uint32_t> ids;
    Handle h;
    if (h.open(path) != 0) return {0xFFFFFFFF};
    for (int16_t s = h.read(opGetFirst, 0); s == 0; s = h.read(opGetNext, 0)) ids.push_back(get32(h.data));
    h.close();
    return ids;
}

std::vector<std::string> setAside(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".foreign-") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

std::vector<uint32_t> sorted(std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

void makeBaseFile(const std::string& path) {
    ASSERT_EQ(createFile(path, specification), 0);
    Handle h;
    ASSERT_EQ(h.open(path), 0);
    for (uint32_t id : baseIds()) ASSERT_EQ(h.insert(rec(id)), 0);
    ASSERT_EQ(h.close(), 0);
}

struct CrashCase {
    const char* crash;      // the crash point (testsupport::killAtCrashPoint)
    Mode mode;
    int count;              // records the writer would insert
    bool inFlightCommitted; // the transaction under way when killed is committed
};

// Single commits insert 15, 25, 35, ... between the base records; loads and the
// long runs that reach a checkpoint insert 1001, 1002, ... after them.
const CrashCase crashCases[] = {
    {"begun:3", Mode::single, 6, false},
    {"before-commit:3", Mode::single, 6, false},
    {"after-commit:3", Mode::single, 6, true},
    {"generation", Mode::single, 6, true},
    {"checkpoint", Mode::single, 400, true},
    {"checkpointed", Mode::single, 400, true},
    // Killed while a checkpoint copies pages into the file: the one that folds
    // in a new journal's first commit, and one of the later ones.
    {"db-write:2", Mode::single, 400, true},
    {"db-write:12", Mode::single, 400, true},
    {"insert:150", Mode::load, 300, false},
    {"before-commit:1", Mode::load, 300, false},
    {"after-commit:1", Mode::load, 300, true},
};

TEST(CrashTest, KilledWritersLeaveExactlyTheirCommitsAndReadersSeeThem) {
    for (const CrashCase& c : crashCases) {
        SCOPED_TRACE(c.crash + std::string(c.mode == Mode::load ? " during a load" : ""));
        resetAll();
        testsupport::TempDir dir;
        const std::string path = dir / "crash.dat";
        makeBaseFile(path);
        // The reader walks the whole file and starts again, so the rows after the
        // first one are read ahead, from the file as it is after each commit.
        Handle reader;
        ASSERT_EQ(reader.open(path), 0);
        auto readAhead = [&] {
            for (int16_t s = reader.read(opGetGreaterOrEqual, 0, le32(10)); s == 0; s = reader.read(opGetNext, 0)) {
            }
            reader.read(opGetGreaterOrEqual, 0, le32(10));
        };
        readAhead();

        const bool between = c.count < 100;
        const uint32_t first = between ? 15 : 1001, step = between ? 10 : 1;
        const WriterRun run = runWriter(path, c.mode, first, step, c.count, c.crash, readAhead);
        ASSERT_TRUE(run.killed) << "the writer was not killed at " << c.crash;

        std::vector<uint32_t> expected = baseIds();
        if (c.mode == Mode::single) {
            expected.insert(expected.end(), run.reported.begin(), run.reported.end());
            if (c.inFlightCommitted) expected.push_back(first + step * static_cast<uint32_t>(run.reported.size()));
        } else if (c.inFlightCommitted) {
            for (int i = 0; i < c.count; ++i) expected.push_back(first + static_cast<uint32_t>(i));
        }
        expected = sorted(expected);

        // The reader's next positioned read, and the steps after it, see the file
        // as it now is, not the rows read ahead before the writer ran.
        std::vector<uint32_t> walked = {10};
        for (int16_t s = reader.read(opGetGreater, 0, le32(10)); s == 0; s = reader.read(opGetNext, 0))
            walked.push_back(get32(reader.data));
        EXPECT_EQ(walked, expected);
        resetAll();

        EXPECT_EQ(integrity(path), "ok");
        EXPECT_EQ(idsIn(path), expected);
        resetAll();
    }
}

// What the operator does after a writer died and left its journal behind.
enum class Action { reopen, deleteAndCreate, restoreCopy, restoreOnlineBackup, copyFolder };

struct ActionCase {
    const char* what;
    Action action;
    bool journalKept;  // the journal is applied (false: it is set aside)
};

const ActionCase actionCases[] = {
    {"open again", Action::reopen, true},
    {"delete and create again", Action::deleteAndCreate, false},
    {"copy last night's copy over it", Action::restoreCopy, false},
    {"copy a zelutil backup over it", Action::restoreOnlineBackup, false},
    {"copy the folder elsewhere", Action::copyFolder, true},
};

TEST(CrashTest, OperatorActionsAfterACrashGiveWhatTheOperatorMeant) {
    for (const ActionCase& c : actionCases) {
        SCOPED_TRACE(c.what);
        resetAll();
        testsupport::TempDir dir;
        const std::string path = dir / "crash.dat";
        makeBaseFile(path);
        fs::copy_file(path, dir / "nightly.copy");
        std::string error;
        ASSERT_EQ(backupDataFile(path, dir / "online.copy", error), 0) << error;
        resetAll();

        // Nobody else has the file open: the writer's journal stays behind it.
        const WriterRun run = runWriter(path, Mode::single, 15, 10, 6, "after-commit:3", [] {});
        ASSERT_TRUE(run.killed);
        ASSERT_GT(fs::file_size(path + "-wal"), 0u);
        std::vector<uint32_t> written = baseIds();
        for (uint32_t id : {15u, 25u, 35u}) written.push_back(id);
        written = sorted(written);

        std::string opened = path;
        std::vector<uint32_t> expected;
        switch (c.action) {
        case Action::reopen: expected = written; break;
        case Action::deleteAndCreate:
            fs::remove(path);
            testing::internal::CaptureStderr();
            ASSERT_EQ(createFile(path, specification), 0);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("crash.dat-wal.foreign-"), std::string::npos);
            break;
        case Action::restoreCopy:
        case Action::restoreOnlineBackup:
            fs::copy_file(dir / (c.action == Action::restoreCopy ? "nightly.copy" : "online.copy"), path,
                          fs::copy_options::overwrite_existing);
            expected = baseIds();
            break;
        case Action::copyFolder: {
            testing::internal::CaptureStderr();  // whatever happens, nothing is said
            testsupport::TempDir elsewhere;
            for (const char* suffix : {"", "-wal", "-shm"})
                fs::copy_file(path + suffix, elsewhere / (std::string("crash.dat") + suffix));
            opened = elsewhere / "crash.dat";
            EXPECT_EQ(idsIn(opened), written);
            EXPECT_EQ(integrity(opened), "ok");
            EXPECT_TRUE(setAside(elsewhere.path()).empty());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            resetAll();
            continue;
        }
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(idsIn(opened), expected);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(integrity(opened), "ok");
        if (c.journalKept) {
            EXPECT_TRUE(setAside(dir.path()).empty());
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(setAside(dir.path()).size(), 2u);  // the journal and its index, side by side
            if (c.action != Action::deleteAndCreate) {
                EXPECT_NE(said.find("is kept as"), std::string::npos) << said;
            }
        }
        // Later opens go on from there; nothing is set aside twice.
        resetAll();
        EXPECT_EQ(idsIn(opened), expected);
        resetAll();
    }
}

// A program with a screen takes what the store has to tell the operator through
// its hook: nothing is written over the screen.
std::vector<std::string> noticesTaken;
void takeNotice(const std::string& line) { noticesTaken.push_back(line); }

TEST(CrashTest, AJournalSetAsideIsToldThroughTheStoreHookWhenOneIsSet) {
    resetAll();
    testsupport::TempDir dir;
    const std::string path = dir / "crash.dat";
    makeBaseFile(path);
    resetAll();
    ASSERT_TRUE(runWriter(path, Mode::single, 15, 10, 6, "after-commit:3", [] {}).killed);
    fs::remove(path);

    noticesTaken.clear();
    storeHooks.notice = takeNotice;
    testing::internal::CaptureStderr();
    const int16_t created = createFile(path, specification);
    const std::string said = testing::internal::GetCapturedStderr();
    storeHooks = StoreHooks{};
    ASSERT_EQ(created, 0);
    EXPECT_EQ(said, "");
    ASSERT_EQ(noticesTaken.size(), 1u);
    EXPECT_EQ(noticesTaken[0].rfind("recman: " + path + "-wal: ", 0), 0u) << noticesTaken[0];
    EXPECT_NE(noticesTaken[0].find("kept as " + path + "-wal.foreign-"), std::string::npos) << noticesTaken[0];
    EXPECT_EQ(noticesTaken[0].find('\n'), std::string::npos);
    resetAll();
}

// The writer side; skipped unless started by runWriter.
TEST(CrashWriter, Run) {
    const char* job = std::getenv("ZEL_CRASH_WRITER");
    if (job == nullptr) GTEST_SKIP() << "runs only as the writer of a crash test";
    std::vector<std::string> parts;
    std::string rest = job;
    for (std::size_t at; (at = rest.find('\n')) != std::string::npos; rest = rest.substr(at + 1))
        parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    const std::string path = parts[0];
    const bool load = parts[1] == "load";
    const uint32_t first = std::stoul(parts[2]), step = std::stoul(parts[3]);
    const int count = std::stoi(parts[4]);
    if (parts.size() < 6 || !testsupport::killAtCrashPoint(parts[5])) ::_exit(7);
    std::FILE* out = ::fdopen(3, "w");
    Handle h;
    if (h.open(path) != 0) ::_exit(2);
    if (load && h.call(opBeginTransaction, "", "", 0, 0) != 0) ::_exit(3);
    for (int i = 0; i < count; ++i) {
        const uint32_t id = first + step * static_cast<uint32_t>(i);
        if (h.insert(rec(id)) != 0) ::_exit(4);
        if (!load) {
            std::fprintf(out, "%u\n", id);
            std::fflush(out);
            char go[4];
            if (::read(0, go, 1) != 1) ::_exit(6);
        }
    }
    if (load && h.call(opEndTransaction, "", "", 0, 0) != 0) ::_exit(5);
    ::_exit(0);
}

}  // namespace
