// The tmux sessions of the end-to-end tests leave nothing behind: not when the
// test process is killed (ctest's time-out), not when the program outlives its
// time limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::TmuxSession;

// Whether a process whose command line holds `text` is running.
bool processRunning(const std::string& text) {
    return testsupport::runProgram({"/usr/bin/pgrep", "-f", text}).exitCode == 0;
}

// Polls until no process holds `text` in its command line; false after 20 s.
bool processesGone(const std::string& text) {
    for (int polls = 0; polls < 400; ++polls) {
        if (!processRunning(text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(TmuxSessionCleanUp, ATestProcessKilledLeavesNoServerNorProgram) {
    // The program: a sleep no other process has, even in a test run beside this one.
    const std::string program = "sleep 3599." + std::to_string(::getpid());
    // The session's own folder goes in here.
    testsupport::TempDir folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::setenv("TMPDIR", folder.path().c_str(), 1);
        // A test that never gets to its destructors: the session is leaked and
        // the process ends as a kill would end it.
        auto* tmux = new TmuxSession;
        const bool started = tmux->start(program) && tmux->waitFor("") && processRunning(program);
        const char c = started ? 'S' : 'F';
        if (::write(ready[1], &c, 1) != 1) {
        }
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    if (got != 1 || c != 'S') {
        // The child would wait for ever, holding the test runner's output open.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_EQ(got, 1);
    ASSERT_EQ(c, 'S') << "the session did not start";
    const std::string server = "zeltest-" + std::to_string(child) + "-";
    EXPECT_TRUE(processRunning(server));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(processesGone(server)) << "the tmux server outlived the test";
    EXPECT_TRUE(processesGone(program)) << "the program outlived the test";
    bool folderGone = false;
    for (int polls = 0; polls < 400 && !folderGone; ++polls) {
        folderGone = std::filesystem::is_empty(folder.path());
        if (!folderGone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(folderGone) << "the session's folder outlived the test";
}

TEST(TmuxSessionCleanUp, AProgramPastItsTimeLimitIsKilledWithItsServer) {
    TmuxSession tmux;
    TmuxSession::Options o;
    o.timeLimitSeconds = 1;
    const std::string program = "sleep 3598." + std::to_string(::getpid());
    ASSERT_TRUE(tmux.start(program, o)) << tmux.error();
    EXPECT_TRUE(processesGone(program)) << "the program outlived its time limit";
    EXPECT_NE(tmux.tmux({"has-session"}), 0) << "the tmux server outlived the time limit";
    EXPECT_FALSE(tmux.exited());  // killed: no exit status was written
}

}  // namespace
