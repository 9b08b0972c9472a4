// The programs in a real xterm under a virtual X server, where the emulator's
// own behaviour matters: what Alt+letter sends by default, the character set a
// locale gives it, and Ctrl+Z when no shell with job control started the
// program. Skipped, with a message, where Xvfb, xterm or xdotool are missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/xterm_session.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::XtermSession;

std::string keysCommand() { return shellQuoted(testsupport::binDir() + "/zelutil") + " keys"; }

class XtermTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XtermSession::missingTools().empty()) return;
        shared = std::make_unique<TempDir>();
        demoStatus = testsupport::makeDemoInstallation(*shared / "inst", 12, 5);
    }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override {
        if (const std::string why = XtermSession::missingTools(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(demoStatus, 0) << "zelutil demo failed";
        session = dir / "session/";
        ASSERT_EQ(std::system(("mkdir -p " + shellQuoted(session)).c_str()), 0);
        testsupport::writeSessionFiles(session, "CAT", "[Terminal]\r\nDir=" + session + "\r\n",
                                       "[Pantalla]\r\nCol0=15010701000315010007\r\n");
    }

    // The module's environment; TERM is the one xterm sets.
    XtermSession::Options moduleOptions(const std::string& locale = "C.UTF-8") const {
        XtermSession::Options o;
        o.locale = locale;
        for (const auto& [name, value] : testsupport::moduleOptions(*shared / "inst/", session, session).env)
            if (name != "TERM") o.env.emplace_back(name, value);
        return o;
    }
    void startModule(const XtermSession::Options& o) {
        ASSERT_TRUE(xterm.start(shellQuoted(testsupport::binDir() + "/RPTREBUT"), o)) << xterm.error();
    }
    void see(const std::string& text) { ASSERT_TRUE(xterm.waitFor(text)) << text << "\n" << xterm.lastScreen(); }
    void gone(const std::string& text) {
        for (int tries = 0; tries < 100; ++tries)
            if (xterm.capture().find(text) == std::string::npos) return;
        FAIL() << "still there: " << text << "\n" << xterm.lastScreen();
    }
    void endKeys() {
        ASSERT_TRUE(xterm.key({"Escape", "Escape"}));
        EXPECT_EQ(xterm.waitForExit(), 0) << xterm.lastScreen();
    }

    static std::unique_ptr<TempDir> shared;
    static int demoStatus;
    TempDir dir;
    std::string session;
    XtermSession xterm;
};

std::unique_ptr<TempDir> XtermTest::shared;
int XtermTest::demoStatus = -1;

// xterm's default sends Alt+C as a typed "ã": the module asks for an Escape
// before the letter instead, so the calendar and the calculator open.
TEST_F(XtermTest, AltCAndAltXOpenTheCalendarAndTheCalculatorInADefaultXterm) {
    startModule(moduleOptions());
    see("Data d'emissió inicial");
    ASSERT_TRUE(xterm.key({"alt+c"}));
    see("MARÇ");
    ASSERT_TRUE(xterm.key({"Escape"}));
    gone("MARÇ");
    ASSERT_TRUE(xterm.key({"alt+x"}));
    see("┌────────────────────────┐");
    ASSERT_TRUE(xterm.key({"Escape"}));
    gone("┌────────────────────────┐");
    EXPECT_EQ(xterm.lastScreen().find("ã"), std::string::npos) << xterm.lastScreen();
    ASSERT_TRUE(xterm.key({"Escape", "Escape"}));
    EXPECT_EQ(xterm.waitForExit(), 0) << xterm.lastScreen();
}

// The user's own setting comes back when the program ends: the default again
// sends Alt+C as "ã" (C3 A3 in UTF-8) to the next program.
TEST_F(XtermTest, TheTerminalsMetaSettingComesBackAtTheEnd) {
    ASSERT_TRUE(xterm.start(keysCommand() + "; stty raw -echo; dd bs=2 count=1 2>/dev/null | od -An -tx1; sleep 60"))
        << xterm.error();
    see("Esc twice ends");
    ASSERT_TRUE(xterm.key({"alt+c"}));
    see("key 2e00  Alt+C");
    ASSERT_TRUE(xterm.key({"Escape", "Escape"}));
    gone("Esc twice ends");
    ASSERT_TRUE(xterm.key({"alt+c"}));
    see(" c3 a3");
}

// A Latin-1 terminal (ca_ES): accents as they are, frames through the
// alternate character set (double lines as single ones), typed accents read.
TEST_F(XtermTest, ALatinOneTerminalShowsAccentsAndFrames) {
    const testsupport::Latin1Locale latin1 = testsupport::latin1Locale(dir / "locales");
    if (latin1.name.empty()) GTEST_SKIP() << latin1.why;
    XtermSession::Options o;
    o.locale = latin1.name;
    o.env = {{"LOCPATH", latin1.locpath}};
    ASSERT_TRUE(xterm.start(keysCommand(), o)) << xterm.error();
    see("Font: ┌─┐│└┘ ┌─┐│└┘ ▒▒▒");
    see("ÀÉÈÇÑ àéèçñ");
    // xdotool types a character the keyboard map lacks by mapping it to a spare
    // key for a moment, and xterm may read the key before it hears of the new
    // mapping: typed again until it arrives.
    bool arrived = false;
    for (int tries = 0; tries < 5 && !arrived; ++tries) {
        ASSERT_TRUE(xterm.type("é"));
        arrived = xterm.waitFor("key 0082  'é'", 1500);
    }
    EXPECT_TRUE(arrived) << xterm.lastScreen();
    ASSERT_TRUE(xterm.key({"alt+c"}));
    see("key 2e00  Alt+C");
    endKeys();
}

// The print program's screen view in less on a Latin-1 terminal: its accents as
// they are, the page rule in hyphens, since the box line is not in Latin-1.
TEST_F(XtermTest, TheScreenViewInALatinOneTerminal) {
    const testsupport::Latin1Locale latin1 = testsupport::latin1Locale(dir / "locales");
    if (latin1.name.empty()) GTEST_SKIP() << latin1.why;
    testsupport::writeFile(session + "zelprint.tmp", "DEVICEPANTALLA\r\nPAGE 66 \r\n 1 ," +
                                                         testsupport::cp850("RELACIÓ") +
                                                         ", 1 \r\nPAGE 66 \r\n 1 ,DOS, 1 \r\n");
    XtermSession::Options o;
    o.locale = latin1.name;
    o.env = {{"LOCPATH", latin1.locpath}, {"ZELTMP", session}, {"ZELEXE", ""}, {"PAGER", ""}, {"LESSCHARSET", ""}};
    ASSERT_TRUE(xterm.start(shellQuoted(testsupport::binDir() + "/ZELPRINT"), o)) << xterm.error();
    see("RELACIÓ\n-- pàgina 2 ---");
    ASSERT_TRUE(xterm.key({"q"}));
    EXPECT_EQ(xterm.waitForExit(), 0) << xterm.lastScreen();
}

// LANG=C: xterm shows Latin-1 but the locale says ASCII, so the program writes
// ASCII: letters without accents, frames through the alternate character set.
TEST_F(XtermTest, AnAsciiTerminalGetsPlainLettersAndFrames) {
    startModule(moduleOptions("C"));
    see("Data d'emissio inicial");
    const std::string screen = xterm.lastScreen();
    EXPECT_NE(screen.find("┌─"), std::string::npos) << screen;
    for (const char* wrong : {"Ã", "â", "�"}) EXPECT_EQ(screen.find(wrong), std::string::npos) << wrong << "\n" << screen;
    ASSERT_TRUE(xterm.key({"alt+c"}));
    see("MARC");
    ASSERT_TRUE(xterm.key({"Escape", "Escape", "Escape"}));
    EXPECT_EQ(xterm.waitForExit(), 0) << xterm.lastScreen();
}

// Started as "xterm -e" does, no shell can continue a stopped program: Ctrl+Z
// leaves the screen and the keyboard as they are.
TEST_F(XtermTest, CtrlZWithoutJobControlKeepsTheScreen) {
    ASSERT_TRUE(xterm.start(keysCommand())) << xterm.error();
    see("Esc twice ends");
    ASSERT_TRUE(xterm.key({"ctrl+z"}));
    ASSERT_TRUE(xterm.key({"a"}));
    see("key 0061");
    EXPECT_NE(xterm.lastScreen().find("Esc twice ends"), std::string::npos) << xterm.lastScreen();
    endKeys();
}

}  // namespace
