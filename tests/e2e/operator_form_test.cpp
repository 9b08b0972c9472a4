// The parameter form as operators use it, on the real RPTREBUT in a terminal (tmux,
// 80 x 25) over a demo installation: Enter from field to field, the confirmation
// only after the last field, nothing printed without the answer "Sí"; the
// operator's own files in the session's folder; the help launcher of a Windows
// session given the terminal and the form painted again after it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::TmuxSession;

int runCommand(const std::string& command) { return std::system(command.c_str()); }

// Polls for a file that another program creates; false when it never comes.
bool waitForFile(const std::string& path, int timeoutMs = 5000) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (testsupport::fileExists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class OperatorFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = std::make_unique<TempDir>();
        demoStatus = testsupport::makeDemoInstallation(*shared / "inst", 12, 5);
    }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override {
        ASSERT_EQ(demoStatus, 0) << "zelutil demo failed";
        root = *shared / "inst/";
        session = dir / "session/";
        out = dir / "out/";
        printBin = dir / "bin/";
        here = dir / "here/";
        for (const std::string& d : {session, out, printBin, here})
            ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(d)), 0);
        // No [Terminal] Dir, and TERM names a terminal type.
        testsupport::writeSessionFiles(session, "CAT", "[Empresa]\r\nNom=Finques de Prova, SL\r\n",
                                       "[Pantalla]\r\nCol0=15010701000315010007\r\n");
        // The print program keeps a copy of the print file and notes each run.
        testsupport::writePrintProgram(printBin, "cp " + shellQuoted(session + "zelprint.tmp") + " " +
                                                     shellQuoted(out + "printed.tmp") + "\necho run >> " +
                                                     shellQuoted(out + "runs"));
    }

    void start(TmuxSession::Options o) {
        o.workDir = here;
        ASSERT_TRUE(tmux.start("exec " + shellQuoted(testsupport::binDir() + "/RPTREBUT"), o)) << tmux.error();
        see("Data d'emissió inicial");
    }
    void start() { start(testsupport::moduleOptions(root, session, printBin)); }

    void send(std::initializer_list<std::string_view> keys) { ASSERT_TRUE(tmux.sendKeys(keys)); }
    void type(std::string_view text) { ASSERT_TRUE(tmux.sendText(text)); }
    void see(std::string_view text) { ASSERT_TRUE(tmux.waitFor(text)) << text << "\n" << tmux.lastScreen(); }
    void notOnScreen(std::string_view text) {
        EXPECT_EQ(tmux.lastScreen().find(text), std::string::npos) << text << "\n" << tmux.lastScreen();
    }
    // Esc on a later field goes back to the first, Esc there ends the module.
    void quit() {
        send({"Escape"});
        send({"Escape"});
        EXPECT_EQ(tmux.waitForExit(), 0) << tmux.paneState() << "\n" << tmux.lastScreen();
    }
    bool printed() const { return testsupport::fileExists(out + "runs"); }

    // The four fields, each typed and left with Enter; the confirmation comes
    // only after the last one.
    void fillWithEnter(const char* from, const char* to, const char* first, const char* last) {
        type(from);
        send({"Enter"});
        type(to);
        send({"Enter"});
        type(first);
        send({"Enter"});
        type(last);
        see(std::string("Codi de finca final ..........: ") + last);
        notOnScreen("Voleu imprimir");
        send({"Enter"});
        see("Voleu imprimir la relació?");
    }

    static std::unique_ptr<TempDir> shared;
    static int demoStatus;
    TempDir dir;
    std::string root, session, out, printBin, here;
    TmuxSession tmux;
};

std::unique_ptr<TempDir> OperatorFormTest::shared;
int OperatorFormTest::demoStatus = -1;

TEST_F(OperatorFormTest, EnterAfterEachFieldPrintsAfterTheLast) {
    start();
    fillWithEnter("1/2/25", "28/2/25", "2", "11");
    notOnScreen("Data d'emissió final .........: 15/3/2025");
    send({"Enter"});  // "Sí"
    ASSERT_TRUE(tmux.waitForGone("Voleu imprimir")) << tmux.lastScreen();
    ASSERT_TRUE(waitForFile(out + "runs"));
    see("Codi de finca final ..........: 11");
    EXPECT_EQ(testsupport::readFile(out + "runs"), "run\n");
    const std::string report = testsupport::readFile(out + "printed.tmp");
    EXPECT_NE(report.find("1/2/2025"), std::string::npos);
    EXPECT_NE(report.find("28/2/2025"), std::string::npos);
    quit();
    EXPECT_EQ(testsupport::readFile(out + "runs"), "run\n");
}

TEST_F(OperatorFormTest, EnterEnterFromTheFirstFieldMovesOnAndPrintsNothing) {
    start();
    type("1/3/25");
    send({"Enter", "Enter"});
    // The cursor is on the third field: what is typed now lands there.
    type("7");
    see("Codi de finca inicial ........: 7");
    EXPECT_NE(tmux.lastScreen().find("Data d'emissió inicial .......: 1/3/2025"), std::string::npos)
        << tmux.lastScreen();
    notOnScreen("Voleu imprimir");
    quit();
    EXPECT_FALSE(printed());
    EXPECT_FALSE(testsupport::fileExists(session + "zelprint.tmp"));
}

TEST_F(OperatorFormTest, NoOnTheConfirmationPrintsNothing) {
    start();
    fillWithEnter("1/3/25", "15/3/25", "1", "5");
    type("N");
    see("◄No►");
    send({"Enter"});
    ASSERT_TRUE(tmux.waitForGone("Voleu imprimir")) << tmux.lastScreen();
    // Back on the first field, with the values kept.
    type("2/3/25");
    send({"Tab"});
    see("Data d'emissió inicial .......: 2/3/2025");
    EXPECT_NE(tmux.lastScreen().find("Codi de finca final ..........: 5"), std::string::npos) << tmux.lastScreen();
    quit();
    EXPECT_FALSE(printed());
    EXPECT_FALSE(testsupport::fileExists(session + "zelprint.tmp"));
}

// The answer is chosen, then taken with Enter: S shows "Sí" and the question
// stays; Enter prints.
TEST_F(OperatorFormTest, SChoosesYesAndEnterTakesIt) {
    start();
    fillWithEnter("1/3/25", "15/3/25", "1", "5");
    type("N");
    see("◄No►");
    type("S");
    see("Voleu imprimir la relació?◄Sí►");
    EXPECT_FALSE(printed());
    send({"Enter"});
    ASSERT_TRUE(tmux.waitForGone("Voleu imprimir")) << tmux.lastScreen();
    ASSERT_TRUE(waitForFile(out + "runs"));
    quit();
}

TEST_F(OperatorFormTest, OperatorFilesLandInTheSessionFolder) {
    start();
    send({"Tab", "Tab"});
    send({"M-x"});
    see("┌────────────────────────┐");
    type("3");
    send({"F"});
    ASSERT_TRUE(tmux.waitForGone("┌────────────────────────┐")) << tmux.lastScreen();
    send({"Tab"});
    see("Codi de finca inicial ........: 300");
    send({"IC"});  // the Insert toggle: the operator's keyboard state
    type("9");
    see("Codi de finca final ..........: 9");
    quit();
    EXPECT_TRUE(testsupport::fileExists(session + "ZELCALC.TMP"));
    EXPECT_TRUE(testsupport::fileExists(session + "KbdState.tmp"));
    for (const std::string& shared : {here, root}) {
        EXPECT_FALSE(testsupport::fileExists(shared + "ZELCALC.TMP")) << shared;
        EXPECT_FALSE(testsupport::fileExists(shared + "KbdState.tmp")) << shared;
    }
}

TEST_F(OperatorFormTest, HelpLauncherOfAWindowsSessionGetsTheTerminalAndTheFormComesBack) {
    // The suite's command interpreter stand-in: notes the terminal's modes and
    // its arguments, writes on the terminal and ends.
    const std::string launcher = dir / "cmd";
    testsupport::writeFile(launcher, "#!/bin/sh\nstty -a > " + shellQuoted(out + "stty") + " 2>&1\nprintf '%s|' \"$@\" > " +
                                         shellQuoted(out + "args") + "\necho LAUNCHER WAS HERE\ntouch " +
                                         shellQuoted(out + "launched") + "\n");
    ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
    TmuxSession::Options o = testsupport::moduleOptions(root, session, printBin);
    o.env.push_back({"WINDIR", "C:\\WINDOWS"});
    o.env.push_back({"COMSPEC", launcher});
    start(o);
    type("1/3/25");
    see("1/3/25");
    send({"F1"});
    ASSERT_TRUE(waitForFile(out + "launched")) << tmux.lastScreen();
    EXPECT_EQ(testsupport::readFile(out + "args"), "/C|DOCRUN|AJUDA\\RPTREBUT.HTM|");
    const std::string modes = testsupport::readFile(out + "stty");
    EXPECT_NE(modes.find("icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;  // not left in raw mode
    EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
    // The form is painted again, without the launcher's text over it; the field
    // is edited again from its stored value.
    ASSERT_TRUE(tmux.waitForGone("LAUNCHER WAS HERE")) << tmux.lastScreen();
    see("Codi de finca final ..........: 999");
    type("4/3/25");
    send({"Tab"});
    see("Data d'emissió inicial .......: 4/3/2025");
    quit();
    EXPECT_FALSE(printed());
}

}  // namespace
