// End-to-end tests in a real X terminal emulator, where the emulator's own
// behaviour matters (what Alt and the keypad send, the character set it shows,
// the alternate line characters): a private virtual X server (Xvfb, on a display
// number it picks itself), one xterm, or PuTTY's pterm, running the command, keys
// typed through xdotool as a keyboard would (the X server's test extension), and
// the screen read back. xterm shows its screen through its own screen dump (its
// print-immediate action, bound to Ctrl+Shift+F12, a key the programs then never
// see); pterm has none, so what it logs of the command's output is played into a
// tmux pane of the same size, whose screen is read. Waiting is done by polling
// the screen.
//
//     if (const std::string why = testsupport::XtermSession::missingTools(); !why.empty()) GTEST_SKIP() << why;
//     testsupport::XtermSession xterm;
//     ASSERT_TRUE(xterm.start(testsupport::binDir() + "/zelutil keys")) << xterm.error();
//     ASSERT_TRUE(xterm.waitFor("Esc twice")) << xterm.lastScreen();
//     xterm.key("alt+c");
//
// The terminal and Xvfb end with the session; a watchdog process ends them too
// when the test process ends any other way or the time limit has passed.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class TmuxSession;

class XtermSession {
public:
    enum class Emulator { xterm, pterm };
    struct Options {
        // pterm runs with its default settings (no saved session of the user's:
        // HOME is a folder of its own) and sets TERM=xterm, as PuTTY does.
        Emulator emulator = Emulator::xterm;
        // pterm: lines of PuTTY's "Default Settings" ("LinuxFunctionKeys=5" for the
        // SCO function keys), as a user's saved settings would hold them.
        std::vector<std::string> puttySettings;
        int width = 80;
        int height = 25;
        // The locale of the terminal and the command: xterm shows UTF-8 only in a
        // UTF-8 locale, Latin-1 otherwise. pterm's screen is read as UTF-8.
        std::string locale = "C.UTF-8";
        // More environment for xterm and the command (LOCPATH, the module's).
        std::vector<std::pair<std::string, std::string>> env;
        int timeLimitSeconds = 120;
    };

    // What is missing of Xvfb, the emulator and xdotool (and tmux, which reads
    // pterm's screen), for a skip message; empty when all are there.
    static std::string missingTools(Emulator emulator = Emulator::xterm);

    XtermSession();
    ~XtermSession();
    XtermSession(const XtermSession&) = delete;
    XtermSession& operator=(const XtermSession&) = delete;

    // Starts `command` (a /bin/sh command line) as "xterm -e" does: the terminal's
    // session leader, without job control. False with error() when it fails.
    bool start(const std::string& command, const Options& options);
    bool start(const std::string& command) { return start(command, Options{}); }
    const std::string& error() const { return error_; }

    // Keys by xdotool name, one or more: "alt+c", "ctrl+z", "Return", "Escape".
    bool key(const std::vector<std::string>& keys);
    // Text typed key by key (UTF-8).
    bool type(const std::string& utf8);
    // Resizes the window to this many columns and rows (the program gets SIGWINCH).
    bool resize(int columns, int rows);

    // The screen as UTF-8 text, one line per row (trailing blanks and empty rows
    // at the bottom trimmed), the alternate line characters as the box characters
    // they show. With colours, every row, and xterm's SGR sequence before each
    // cell; xterm leaves out the blanks of the default colours at a row's end.
    // pterm's screen comes without colours.
    std::string capture(bool withColours = false);
    bool waitFor(const std::string& text, int timeoutMs = 5000, bool withColours = false);
    // Polls until the screen no longer holds `text`.
    bool waitForGone(const std::string& text, int timeoutMs = 5000);
    const std::string& lastScreen() const { return lastScreen_; }
    // Polls until the command has ended; its exit status, -1 on timeout.
    int waitForExit(int timeoutMs = 5000);

private:
    bool run(const std::vector<std::string>& args, std::string* out = nullptr);
    void stop();

    std::string folder_;  // dumps, the exit status
    std::string display_;
    std::string window_;
    Emulator emulator_ = Emulator::xterm;
    int xvfbPid_ = -1;
    int xtermPid_ = -1;
    // pterm's screen: its log of the command's output played into tmux.
    std::unique_ptr<TmuxSession> mirror_;
    int watchdogPid_ = -1;
    int watchdogSocket_ = -1;
    std::vector<std::string> env_;
    std::string error_;
    std::string lastScreen_;
};

// A Latin-1 locale for xterm and the programs: ca_ES.ISO-8859-1 made with
// localedef into `folder` (LOCPATH), or one the system has. Empty names with
// `why` set when neither can be had (the package locales is missing).
struct Latin1Locale {
    std::string name;
    std::string locpath;  // empty when the system's own is used
    std::string why;
};
Latin1Locale latin1Locale(const std::string& folder);

}  // namespace testsupport
