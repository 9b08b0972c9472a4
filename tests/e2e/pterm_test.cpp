// The programs in PuTTY's own terminal for X, pterm, with its default settings
// (TERM=xterm, the default function keys): the terminal code and keyboard
// handling of the PuTTY that offices reach their servers with. The numeric keypad
// types what is printed on it, Num Lock does nothing, Ctrl+arrows move by words.
// Digits are typed on the main keyboard: xdotool switches Num Lock around keypad
// digits. Skipped, with a message, where Xvfb, pterm, xdotool or tmux are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/xterm_session.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::XtermSession;

constexpr XtermSession::Emulator pterm = XtermSession::Emulator::pterm;

bool waitForFile(const std::string& path, int timeoutMs = 10000) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (testsupport::fileExists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class PtermTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XtermSession::missingTools(pterm).empty()) return;
        shared = std::make_unique<TempDir>();
        demoStatus = testsupport::makeDemoInstallation(*shared / "inst", 12, 5);
    }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override {
        if (const std::string why = XtermSession::missingTools(pterm); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(demoStatus, 0) << "zelutil demo failed";
    }

    void see(XtermSession& term, const std::string& text) {
        ASSERT_TRUE(term.waitFor(text, 10000)) << text << "\n" << term.lastScreen();
    }
    void keys(XtermSession& term, const std::vector<std::string>& names) { ASSERT_TRUE(term.key(names)); }

    // The module in pterm on a session of its own (so each run starts with an
    // empty calculator), with a print program that keeps the print file: the
    // keys are typed a field at a time, each field's result awaited, and the
    // print file is returned.
    struct Keyboard {
        std::string slash, minus, plus, times, enter;
    };
    std::string printFileTypedWith(const Keyboard& k, bool numLock) {
        const std::string run = dir / (numLock ? "keypad/" : "main/");
        const std::string session = run + "session/", out = run + "out/", printBin = run + "bin/";
        EXPECT_EQ(std::system(("mkdir -p " + shellQuoted(session) + " " + shellQuoted(out) + " " + shellQuoted(printBin))
                                  .c_str()),
                  0);
        testsupport::writeSessionFiles(session, "CAT", "[Terminal]\r\nDir=" + session + "\r\n",
                                       "[Pantalla]\r\nCol0=15010701000315010007\r\n");
        testsupport::writePrintProgram(printBin, "cp " + shellQuoted(session + "zelprint.tmp") + " " +
                                                     shellQuoted(out + "printed.tmp"));
        XtermSession::Options o;
        o.emulator = pterm;
        for (const auto& [name, value] : testsupport::moduleOptions(*shared / "inst/", session, printBin).env)
            if (name != "TERM") o.env.emplace_back(name, value);
        XtermSession term;
        if (!term.start(shellQuoted(testsupport::binDir() + "/RPTREBUT"), o)) {
            ADD_FAILURE() << term.error();
            return {};
        }
        // A step that fails ends the run: what follows would only wait in vain.
        const auto step = [&](const std::vector<std::string>& names, const std::string& shown) {
            if (!term.key(names)) {
                ADD_FAILURE() << "xdotool failed";
                return false;
            }
            if (term.waitFor(shown, 10000)) return true;
            ADD_FAILURE() << shown << "\n" << term.lastScreen();
            return false;
        };
        if (!term.waitFor("Data d'emissió inicial", 10000)) {
            ADD_FAILURE() << term.lastScreen();
            return {};
        }
        // Num Lock first: it must not open the help (F1) nor type anything.
        if (numLock && !step({"Num_Lock"}, "Data d'emissió inicial")) return {};
        if (!step({"1", k.slash, "1", k.slash, "2", "5"}, ": 1/1/25")) return {};
        if (!step({k.enter, "3", "1", k.slash, "1", "2", k.slash, "2", "5"}, ": 31/12/25")) return {};
        if (!step({k.enter, "1", k.enter}, "Codi de finca inicial ........: 1")) return {};
        // The last code from the calculator: (5 - 2 + 1) * 3 / 100 = 0.12, handed
        // back in hundredths.
        if (!step({"alt+x"}, "┌────────────────────────┐")) return {};
        if (numLock && !step({"Num_Lock"}, "┌────────────────────────┐")) return {};
        if (!step({"5", k.minus, "2", k.plus, "1", k.times, "3", k.slash, "1", "0", "0", k.enter, "f"},
                  "Codi de finca final ..........: 12"))
            return {};
        if (!step({k.enter}, "Voleu imprimir la relació?")) return {};
        if (!term.key({k.enter})) ADD_FAILURE() << "xdotool failed";
        EXPECT_TRUE(waitForFile(out + "printed.tmp")) << term.capture();
        // The form again, where Esc goes back to the first field and Esc there ends.
        EXPECT_TRUE(term.waitForGone("Voleu imprimir", 10000)) << term.lastScreen();
        keys(term, {"Escape", "Escape"});
        EXPECT_EQ(term.waitForExit(10000), 0) << term.lastScreen();
        return testsupport::readFile(out + "printed.tmp");
    }

    static std::unique_ptr<TempDir> shared;
    static int demoStatus;
    TempDir dir;
};

std::unique_ptr<TempDir> PtermTest::shared;
int PtermTest::demoStatus = -1;

// Dates with the keypad's slash and a calculator sum with its operators and
// Enter give the same report as the main keyboard; Num Lock does nothing.
TEST_F(PtermTest, TheKeypadTypesTheSameReportAsTheMainKeyboard) {
    const std::string main = printFileTypedWith({"slash", "minus", "plus", "asterisk", "Return"}, false);
    ASSERT_FALSE(main.empty());
    EXPECT_NE(main.find("1/1/2025"), std::string::npos) << main;
    EXPECT_NE(main.find("31/12/2025"), std::string::npos) << main;
    const std::string keypad = printFileTypedWith({"KP_Divide", "KP_Subtract", "KP_Add", "KP_Multiply", "KP_Enter"}, true);
    EXPECT_EQ(keypad, main);
}

// The codes the forms receive from pterm's keys, as zelutil keys shows them.
TEST_F(PtermTest, KeypadNumLockAndCtrlArrowsReachTheFormsAsTheirKeys) {
    XtermSession term;
    XtermSession::Options o;
    o.emulator = pterm;
    ASSERT_TRUE(term.start(shellQuoted(testsupport::binDir() + "/zelutil") + " keys", o)) << term.error();
    see(term, "Esc twice ends");
    struct Row {
        std::vector<std::string> keys;
        const char* shown;
    };
    const Row rows[] = {
        {{"KP_Divide"}, "key 002f  '/'"},   {{"KP_Multiply"}, "key 002a  '*'"},
        {{"KP_Subtract"}, "key 002d  '-'"}, {{"KP_Add"}, "key 002b  '+'"},
        {{"KP_Enter"}, "key 000d  Enter"},  {{"Num_Lock", "a"}, "key 0061  'a'"},
        {{"ctrl+Left"}, "key 7300  Ctrl+Left"}, {{"ctrl+Right"}, "key 7400  Ctrl+Right"},
        {{"Left"}, "key 4b00  Left"},       {{"F4"}, "key 3e00  F4"},
    };
    for (const Row& r : rows) {
        keys(term, r.keys);
        see(term, r.shown);
    }
    // Nothing else came: no F1 for Num Lock, no F2-F4 for / * -, no comma for +.
    for (const char* wrong : {"key 3b00", "key 3c00", "key 3d00", "key 002c"})
        EXPECT_EQ(term.lastScreen().find(wrong), std::string::npos) << wrong << "\n" << term.lastScreen();
    keys(term, {"Escape", "Escape"});
    EXPECT_EQ(term.waitForExit(10000), 0) << term.lastScreen();
}

// PuTTY's other function keys, under its default TERM=xterm: "Linux" (F1-F5 as
// the Linux console sends them) and SCO, whose F1 ("ESC [ M") is the key and
// not the start of a mouse report that would swallow the next keys.
TEST_F(PtermTest, LinuxAndScoFunctionKeys) {
    struct Mode {
        const char* setting;
        std::vector<std::pair<std::vector<std::string>, const char*>> rows;
    };
    const Mode modes[] = {
        {"LinuxFunctionKeys=1",
         {{{"F1"}, "key 3b00  F1"}, {{"F2"}, "key 3c00  F2"}, {{"F4"}, "key 3e00  F4"}, {{"F5"}, "key 3f00  F5"},
          {{"KP_Divide"}, "key 002f  '/'"}, {{"ctrl+Left"}, "key 7300  Ctrl+Left"}}},
        {"LinuxFunctionKeys=5",
         {{{"F1", "a"}, "key 0061  'a'"}, {{"F2"}, "key 3c00  F2"}, {{"F3"}, "key 3d00  F3"},
          {{"F4"}, "key 3e00  F4"}, {{"ctrl+F4"}, "key 6100  Ctrl+F4"}, {{"shift+F1"}, "key 5400  Shift+F1"},
          {{"Insert"}, "key 5200  Insert"}, {{"Prior"}, "key 4900  PgUp"}, {{"Next"}, "key 5100  PgDn"},
          {{"KP_Subtract"}, "key 002d  '-'"}}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.setting);
        XtermSession term;
        XtermSession::Options o;
        o.emulator = pterm;
        o.puttySettings = {m.setting};
        ASSERT_TRUE(term.start(shellQuoted(testsupport::binDir() + "/zelutil") + " keys", o)) << term.error();
        see(term, "Esc twice ends");
        for (const auto& [names, shown] : m.rows) {
            keys(term, names);
            see(term, shown);
        }
        EXPECT_NE(term.lastScreen().find("key 3b00  F1"), std::string::npos) << term.lastScreen();
        keys(term, {"Escape", "Escape"});
        EXPECT_EQ(term.waitForExit(10000), 0) << term.lastScreen();
    }
}

}  // namespace
