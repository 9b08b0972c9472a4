// The long commands of zelutil show their progress on a terminal and nowhere else:
// the real programs in tmux, with everything the pane receives logged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/os/os.h"
#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::readFile;
using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::TmuxSession;

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writeSessionFiles(work.path(), "CAT", "", "");
        // demo, save, load and report one after the other; with an argument, their
        // standard error goes to that file. It starts once the test has set up the
        // pane's log (the file "go").
        const std::string z = shellQuoted(testsupport::binDir() + "/zelutil");
        const std::string w = work.path();
        testsupport::writeFile(
            w + "steps.sh",
            "while [ ! -e " + shellQuoted(w + "go") + " ]; do sleep 0.05; done\n"
            "[ -n \"$1\" ] && exec 2>\"$1\"\n"
            "export ZEL_FAKE_TODAY=" + std::string(testsupport::moduleToday) + " ZELROOT=" + shellQuoted(w + "inst/") +
                " ZELTMP=" + shellQuoted(w) + "\n" +
            z + " demo " + shellQuoted(w + "inst") + " --properties 150 --seed 9 &&\n" +
            z + " save " + shellQuoted(w + "inst/DADES/CobramV.dat") + " " + shellQuoted(w + "cobram.seq") + " &&\n" +
            z + " create " + shellQuoted(w + "copia.dat") + " " + shellQuoted(w + "inst/ddf/CobramV.xdf") + " &&\n" +
            z + " load " + shellQuoted(w + "copia.dat") + " " + shellQuoted(w + "cobram.seq") + " &&\n" +
            z + " report --from 1/1/2020 --to 31/12/2030 --csv " + shellQuoted(w + "rebuts.csv") + " &&\n"
            "echo ALL STEPS DONE\n");
    }

    // Runs the steps in tmux and returns all the pane received.
    std::string runSteps(const std::string& stderrFile) {
        TmuxSession tmux;
        std::string command = "sh " + shellQuoted(work / "steps.sh");
        if (!stderrFile.empty()) command += " " + shellQuoted(stderrFile);
        EXPECT_TRUE(tmux.start(command)) << tmux.error();
        EXPECT_EQ(tmux.tmux({"pipe-pane", "-t", "main", "-o", "cat >> " + shellQuoted(work / "pane.log")}), 0);
        testsupport::writeFile(work / "go", "");
        EXPECT_EQ(tmux.waitForExit(60000), 0) << tmux.lastScreen();
        EXPECT_NE(tmux.lastScreen().find("ALL STEPS DONE"), std::string::npos) << tmux.lastScreen();
        screen = tmux.lastScreen();
        // The log catches up with the pane: wait for the last line to reach it.
        for (int i = 0; i < 200 && readFile(work / "pane.log").find("ALL STEPS DONE") == std::string::npos; ++i)
            os::sleepMs(50);
        return readFile(work / "pane.log");
    }

    TempDir work;
    std::string screen;
};

const char* const commandsWithProgress[] = {"zelutil demo: ", "zelutil save: ", "zelutil load: ", "zelutil report: "};

TEST_F(ProgressTest, ShownOnATerminalAndClearedAtTheEnd) {
    const std::string log = runSteps("");
    ASSERT_NE(log.find("ALL STEPS DONE"), std::string::npos) << log;
    for (const char* command : commandsWithProgress) {
        EXPECT_NE(log.find(std::string("\r") + command), std::string::npos) << command << "\n" << log;
        // Cleared: the screen left behind does not show it.
        EXPECT_EQ(screen.find(command), std::string::npos) << command << "\n" << screen;
    }
    EXPECT_NE(log.find(" receipts"), std::string::npos);
    EXPECT_NE(log.find("\r\033[K"), std::string::npos);
    // What the commands print at the end stands alone on its line.
    EXPECT_NE(screen.find("\nprint file: "), std::string::npos) << screen;
}

TEST_F(ProgressTest, NeverInARedirectedOutput) {
    const std::string log = runSteps(work / "err.txt");
    ASSERT_NE(log.find("ALL STEPS DONE"), std::string::npos) << log;
    EXPECT_EQ(readFile(work / "err.txt"), "");
    for (const char* command : commandsWithProgress) EXPECT_EQ(log.find(command), std::string::npos) << command;
    EXPECT_EQ(log.find("\033[K"), std::string::npos);
}

}  // namespace
