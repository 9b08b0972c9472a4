// The print program on the screen, as the operator sees it: the real ZELPRINT in
// tmux (80 x 25) showing a report of a demo installation in less, or saying
// that there is no pager to show it.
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

    // ZELPRINT as the module starts it, with no pager chosen: less. The views in
    // less need it installed (scripts/install-deps installs it).
    bool startPrintProgram(TmuxSession& tmux, int width = 80) {
        TmuxSession::Options o;
        o.width = width;
        o.env = {{"ZELTMP", session.path()}, {"ZELROOT", root.path()}};
        return tmux.start("unset PAGER LESS; exec " + shellQuoted(testsupport::binDir() + "/ZELPRINT"), o);
    }
    static bool lessInstalled() { return !testsupport::programOnPath("less").empty(); }

    TempDir root, session;
};

TEST_F(ScreenViewTest, PagesAreSeparatedByNumberedRulesAndThePromptNamesTheFile) {
    if (!lessInstalled()) GTEST_SKIP() << "less is not installed (scripts/install-deps installs it)";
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
    if (!lessInstalled()) GTEST_SKIP() << "less is not installed (scripts/install-deps installs it)";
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
    if (!lessInstalled()) GTEST_SKIP() << "less is not installed (scripts/install-deps installs it)";
    // Long before the demo's receipts.
    writeReport("1/1/2001", "31/12/2001");
    TmuxSession tmux;
    ASSERT_TRUE(startPrintProgram(tmux)) << tmux.error();
    ASSERT_TRUE(tmux.waitFor("NO HI HA CAP REBUT EMÈS ENTRE AQUESTES DATES EN AQUESTES FINQUES."))
        << tmux.lastScreen();
    tmux.sendKeys({"q"});
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

// Without a pager the report would scroll past behind the form: the operator
// is told, in the session's language, where the pages are kept, and the program
// waits for a key.
TEST_F(ScreenViewTest, WithoutAPagerTheOperatorIsToldAndAKeyIsAwaited) {
    writeReport("1/1/2025", "31/3/2025");
    const TempDir noPrograms;
    struct Case {
        const char* language;
        std::string notice, kept, key;
    };
    const Case cases[] = {
        {"CAT", "La relació no s'ha pogut lliurar: no es troba el paginador less per mostrar-la en pantalla.",
         "Les pàgines es guarden a ", "Premeu una tecla per continuar."},
        {"OCI", "Era relacion non s'a pogut liurar: non se tròbe eth paginador less entà amuishar-la ena pantalha.",
         "Es pagines se guarden en ", "Premetz ua tecla entà contunhar."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        testsupport::writeSessionFiles(session.path(), c.language, "", "");
        TmuxSession tmux;
        TmuxSession::Options o;
        o.env = {{"ZELTMP", session.path()}, {"ZELROOT", root.path()}};
        ASSERT_TRUE(tmux.start("unset PAGER LESS; PATH=" + shellQuoted(noPrograms.path()) + " exec " +
                                   shellQuoted(testsupport::binDir() + "/ZELPRINT"),
                               o))
            << tmux.error();
        ASSERT_TRUE(tmux.waitFor(c.key)) << tmux.lastScreen();
        std::string screen;
        tmux.tmux({"capture-pane", "-p", "-J", "-t", "main"}, &screen);
        EXPECT_NE(screen.find(c.notice), std::string::npos) << screen;
        EXPECT_NE(screen.find(c.kept + session / "zelprint.pdf"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("RELACI"), std::string::npos) << screen;  // no report behind it
        ASSERT_TRUE(tmux.sendKeys({"x"}));
        EXPECT_EQ(tmux.waitForExit(), 1) << tmux.lastScreen();
    }
}

}  // namespace
