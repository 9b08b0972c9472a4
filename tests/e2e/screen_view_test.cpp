// The print program on the screen, as the operator sees it: the real ZELPRINT in
// tmux (80 x 25) showing a report of a demo installation in less.
#include <gtest/gtest.h>


#include <cstdlib>
#include <string>

#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::TmuxSession;

class ScreenViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::makeDemoInstallation(root.path(), 4, 2), 0);
        testsupport::writeSessionFiles(session.path(), "CAT", "[Empresa]\r\nNom=Finques de Prova, SL\r\n", "");
    }

    // zelutil report into the session's print file.
    void writeReport(const std::string& from, const std::string& to) {
        const testsupport::ProgramRun run = testsupport::runZelutil(
            {"report", "--from", from, "--to", to},
            {{"ZELROOT", root.path().c_str()}, {"ZELTMP", session.path().c_str()}, {"ZEL_FAKE_TODAY", testsupport::moduleToday}});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }

    // ZELPRINT as the module starts it, with no pager chosen: less.
    bool startPrintProgram(TmuxSession& tmux, int width = 80) {
        TmuxSession::Options o;
        o.width = width;
        o.env = {{"ZELTMP", session.path()}, {"ZELROOT", root.path()}};
        return tmux.start("unset PAGER LESS; exec " + shellQuoted(testsupport::binDir() + "/ZELPRINT"), o);
    }

    TempDir root, session;
};

TEST_F(ScreenViewTest, PagesAreSeparatedByNumberedRulesAndThePromptNamesTheFile) {
    writeReport("1/1/2023", "31/12/2025");
    TmuxSession tmux;
    ASSERT_TRUE(startPrintProgram(tmux)) << tmux.error();
    ASSERT_TRUE(tmux.waitFor("zelprint-pantalla.txt")) << tmux.lastScreen();
    EXPECT_NE(tmux.row(25).find(session / "zelprint-pantalla.txt"), std::string::npos) << tmux.lastScreen();
    EXPECT_NE(tmux.row(1).find("Finques de Prova, SL"), std::string::npos) << tmux.lastScreen();
    // The amounts are beyond the 80 columns: the prompt says where.
    EXPECT_NE(tmux.row(25).find("->-> COBRAT i PENDENT"), std::string::npos) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("COBRAT"), tmux.lastScreen().find("->-> COBRAT") + 5) << tmux.lastScreen();
    tmux.sendKeys({"Right", "Right"});
    ASSERT_TRUE(tmux.waitFor("   COBRAT")) << tmux.lastScreen();
    tmux.sendKeys({"Left", "Left"});

    // The end of the first page: a rule with the number of the next one.
    tmux.sendText("/pàgina 2");
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("── pàgina 2 ────")) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("^L"), std::string::npos) << tmux.lastScreen();
    tmux.sendKeys({"G"});
    ASSERT_TRUE(tmux.waitFor("(END)")) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("^L"), std::string::npos) << tmux.lastScreen();
    tmux.sendKeys({"q"});
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

TEST_F(ScreenViewTest, AScreenAsWideAsThePagesShowsTheAmountsAndNoHint) {
    writeReport("1/1/2025", "31/3/2025");
    TmuxSession tmux;
    ASSERT_TRUE(startPrintProgram(tmux, 140)) << tmux.error();
    ASSERT_TRUE(tmux.waitFor("zelprint-pantalla.txt")) << tmux.lastScreen();
    EXPECT_NE(tmux.lastScreen().find("   COBRAT"), std::string::npos) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("->->"), std::string::npos) << tmux.lastScreen();
    tmux.sendKeys({"q"});
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

TEST_F(ScreenViewTest, AnEmptyReportShowsAMessage) {
    // Long before the demo's receipts.
    writeReport("1/1/2001", "31/12/2001");
    TmuxSession tmux;
    ASSERT_TRUE(startPrintProgram(tmux)) << tmux.error();
    ASSERT_TRUE(tmux.waitFor("NO HI HA CAP REBUT EMÈS ENTRE AQUESTES DATES EN AQUESTES FINQUES."))
        << tmux.lastScreen();
    tmux.sendKeys({"q"});
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

}  // namespace
