/*
 * Runs a command in a real terminal emulator, xterm or pterm, on a private Xvfb display, types
 * into it with xdotool and reads its screen back as text. start() makes a temporary folder, starts
 * Xvfb, learns its display from the -displayfd pipe, starts the emulator with the command wrapped
 * to leave its exit status in a file, forks a watchdog, then finds and focuses the window. For
 * xterm, capture() makes xterm dump its screen through a key bound to print-immediate and parses
 * that dump. For pterm, a TmuxSession follows pterm's log, and that pane's screen is read instead.
 * stop() tears everything down, and the destructor calls it.
 */
#include "tests/support/xterm_session.h"

#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Splits PATH on ':' and tests each folder for an executable file of that name, e.g.
// "/usr/bin:/bin" checks /usr/bin/xterm, then /bin/xterm; an unset PATH falls back to that same
// list. The `<=` also visits the empty segment after a trailing colon.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        const std::string candidate = rest.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Spawns a program with its standard input from /dev/null and its output to
// `outFd` (or /dev/null); `keepFd` stays open in the child as fd 3.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd = -1,
            int keepFd = -1) {
    // Copies of the strings, because exec takes non-const char*; they stay alive until
    // posix_spawnp has returned.
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order in the child: stdin, stdout, stderr, then keepFd duplicated to 3,
    // which clears its close-on-exec flag so the program can write to it. posix_spawnp searches
    // PATH for argv[0]; -1 is returned when the spawn fails.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Asks politely with SIGTERM, polls every 20 ms for up to 3 s, then sends SIGKILL and reaps.
// Setting pid to -1 makes a second call a no-op, so stop() followed by the destructor is harmless.
void endProcess(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        pause(20);
    }
    pid = -1;
}

// The DEC special graphics characters xterm shows for the alternate character set.
std::string lineCharacter(char c) {
    // Maps the DEC line-drawing letters shown between SO and SI to their UTF-8 glyphs; any other
    // byte passes through unchanged.
    switch (c) {
        case 'j': return "┘";
        case 'k': return "┐";
        case 'l': return "┌";
        case 'm': return "└";
        case 'n': return "┼";
        case 'q': return "─";
        case 't': return "├";
        case 'u': return "┤";
        case 'v': return "┴";
        case 'w': return "┬";
        case 'x': return "│";
        case 'a': return "▒";
        case '`': return "◆";
        case 'f': return "°";
        case 'g': return "±";
        case '~': return "·";
        case '}': return "£";
        default: return std::string(1, c);
    }
}

// xterm's dump with attributes: "ESC # 5" at the start of each line, an SGR
// sequence before each cell, SO and SI around alternate characters, CR LF line
// ends.
std::string parseDump(const std::string& dump, bool withColours) {
    // Trace: "ESC#5 ESC[0m a ESC[0m b CR LF" gives "ab\n" without colours and "ESC[0ma ESC[0mb\n"
    // with them. A row of "x " gives "x\n" after trimming.
    std::string out, line;
    bool alternate = false;
    auto endLine = [&] {
        // Trailing blanks are trimmed only without colours, since with colours SGR sequences sit
        // between the blank cells.
        if (!withColours)
            while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        out += '\n';
        line.clear();
    };
    for (size_t i = 0; i < dump.size(); ++i) {
        const char c = dump[i];
        // Skips ESC, '#' and the digit: i moves to the digit and the loop's ++i steps past it.
        if (c == '\x1b' && i + 1 < dump.size() && dump[i + 1] == '#') {
            i += 2;
        } else if (c == '\x1b' && i + 1 < dump.size() && dump[i + 1] == '[') {
            // A CSI sequence runs up to its final byte in 0x40–0x7E; if the dump ends first, end
            // is the size and substr clamps.
            size_t end = i + 2;
            while (end < dump.size() && !(dump[end] >= 0x40 && dump[end] <= 0x7E)) ++end;
            if (withColours) line += dump.substr(i, end + 1 - i);
            i = end;
        } else if (c == '\x0e') {
            alternate = true;
        } else if (c == '\x0f') {
            alternate = false;
        } else if (c == '\r') {
        } else if (c == '\n') {
            endLine();
        } else {
            line += alternate ? lineCharacter(c) : std::string(1, c);
        }
    }
    // A last row with no line end is still kept.
    if (!line.empty()) endLine();
    // Every row ends a line; the text alone drops the empty rows at the bottom.
    if (withColours) out.pop_back();
    else
        while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

// Returns "" when every tool is found, else the names joined, e.g. "xterm, xdotool not installed
// (...)". pterm also needs tmux, which follows its log.
std::string XtermSession::missingTools(Emulator emulator) {
    std::vector<const char*> tools = {"Xvfb", "xterm", "xdotool"};
    if (emulator == Emulator::pterm) tools = {"Xvfb", "pterm", "xdotool", "tmux"};
    std::string missing;
    for (const char* tool : tools)
        if (!onPath(tool)) missing += missing.empty() ? tool : std::string(", ") + tool;
    return missing.empty() ? "" : missing + " not installed (scripts/install-deps installs them)";
}

XtermSession::XtermSession() = default;

XtermSession::~XtermSession() { stop(); }

// The mirror goes first (its destructor kills its own tmux server), then the emulator and Xvfb.
// Every field is reset, so calling stop() again does nothing.
void XtermSession::stop() {
    mirror_.reset();
    endProcess(xtermPid_);
    endProcess(xvfbPid_);
    if (watchdogSocket_ >= 0) {
        const char done = 'D';
        // MSG_NOSIGNAL: a watchdog that already left after its time limit must not raise SIGPIPE
        // here.
        if (::send(watchdogSocket_, &done, 1, MSG_NOSIGNAL) != 1) {
        }
        ::close(watchdogSocket_);
        watchdogSocket_ = -1;
    }
    if (watchdogPid_ > 0) {
        while (::waitpid(watchdogPid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        watchdogPid_ = -1;
    }
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
}

// True only when the program exits with code 0. With `out`, the parent closes its write end so
// read() sees end of file when the child ends, and it reads everything before waitpid, so a child
// never blocks on a full pipe.
bool XtermSession::run(const std::vector<std::string>& args, std::string* out) {
    int fds[2] = {-1, -1};
    if (out && ::pipe2(fds, O_CLOEXEC) != 0) return false;
    // xdotool reads its text in the locale's character set: UTF-8.
    std::vector<std::string> env = env_;
    env.push_back("LC_ALL=C.UTF-8");
    const pid_t pid = spawn(args, env, out ? fds[1] : -1);
    if (out) ::close(fds[1]);
    if (pid < 0) {
        if (out) ::close(fds[0]);
        error_ = "cannot run " + args[0];
        return false;
    }
    if (out) {
        out->clear();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) out->append(buf, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        ::close(fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool XtermSession::start(const std::string& command, const Options& o) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/zelxterm-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        error_ = "cannot create a temporary folder";
        return false;
    }
    folder_ = folder;

    // The inherited environment minus the display, locale, tmux and X resource variables, so the
    // programs see only the private display and the locale set below.
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("LANG=") || v.starts_with("LC_") || v.starts_with("TMUX") ||
            v.starts_with("XENVIRONMENT=") || v.starts_with("WINDOWID="))
            continue;
        env_.emplace_back(v);
    }

    // Xvfb picks a free display itself and writes its number when it is ready.
    int ready[2];
    if (::pipe(ready) != 0) {
        error_ = "pipe failed";
        return false;
    }
    // Xvfb writes its display number and a newline to fd 3. The parent closes its write end, so if
    // Xvfb dies read() returns 0 and the loop stops early. E.g. "1\n" gives display ":1".
    xvfbPid_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1600x1000x24"}, env_,
                     -1, ready[1]);
    ::close(ready[1]);
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Polls in 100 ms steps for at most 20 s until a whole line has arrived.
    while (xvfbPid_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[16];
            const ssize_t n = ::read(ready[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not start";
        return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    env_.push_back("DISPLAY=" + display_);
    // No resources of the user's: the defaults of xterm, as a new user has them.
    env_.push_back("XENVIRONMENT=/dev/null");

    emulator_ = o.emulator;
    const char* const emulatorName = emulator_ == Emulator::pterm ? "pterm" : "xterm";
    std::vector<std::string> termEnv = env_;
    termEnv.push_back("LANG=" + o.locale);
    termEnv.push_back("LC_ALL=" + o.locale);
    for (const auto& [name, value] : o.env) termEnv.push_back(name + "=" + value);
    const std::string status = folder_ + "/status";
    // The status is written to .tmp and then renamed, so waitForExit never reads a half-written
    // number. A newline rather than ';' ends the command.
    const std::string wrapped = command + "\ns=$?; echo $s > " + shellQuoted(status + ".tmp") + " && mv " +
                                shellQuoted(status + ".tmp") + " " + shellQuoted(status);
    // The emulator's size in character cells, at the screen's top-left corner.
    const std::string geometry = std::to_string(o.width) + "x" + std::to_string(o.height) + "+0+0";
    const std::string log = folder_ + "/log";
    if (emulator_ == Emulator::pterm) {
        // PuTTY keeps its settings, saved sessions among them, under HOME.
        const std::string home = folder_ + "/home";
        ::mkdir(home.c_str(), 0700);
        // Any inherited HOME is dropped first, so only the test folder's settings are read.
        std::erase_if(termEnv, [](const std::string& v) { return v.starts_with("HOME="); });
        termEnv.push_back("HOME=" + home);
        if (!o.puttySettings.empty()) {
            ::mkdir((home + "/.putty").c_str(), 0700);
            ::mkdir((home + "/.putty/sessions").c_str(), 0700);
            std::string settings;
            for (const std::string& line : o.puttySettings) settings += line + "\n";
            writeFile(home + "/.putty/sessions/Default%20Settings", settings);
        }
        xtermPid_ = spawn({"pterm", "-geometry", geometry, "+ut", "-log", log, "-e", "/bin/sh", "-c", wrapped}, termEnv);
    } else {
        // The resources write a dump with attributes into folder_ on print-immediate and bind that
        // action to Ctrl+Shift+F12, the key capture() sends.
        xtermPid_ = spawn({"xterm", "-geometry", geometry, "-xrm", "XTerm*printFileImmediate: " + folder_ + "/dump",
                           "-xrm", "XTerm*printModeImmediate: 2", "-xrm",
                           "XTerm*VT100.translations: #override Ctrl Shift <Key>F12: print-immediate()", "-e",
                           "/bin/sh", "-c", wrapped},
                          termEnv);
    }
    if (xtermPid_ < 0) {
        error_ = std::string("cannot run ") + emulatorName;
        return false;
    }

    // The watchdog ends Xvfb and xterm when the test process is gone (its end of
    // the socket closes) or the time limit has passed.
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0) {
        // A limit of zero or less becomes -1, which makes poll wait with no time limit.
        const int limitMs = o.timeLimitSeconds > 0 ? o.timeLimitSeconds * 1000 : -1;
        // Copied before the fork; the child works only with these values.
        const pid_t xterm = xtermPid_, xvfb = xvfbPid_;
        const pid_t pid = ::fork();
        // In its own session, the child waits for the stand-down byte. End of file, meaning the
        // test is gone, or the time limit kills both processes with SIGKILL.
        if (pid == 0) {
            ::setsid();
            ::close(sockets[1]);
            pollfd p{sockets[0], POLLIN, 0};
            int got = 0;
            while ((got = ::poll(&p, 1, limitMs)) < 0 && errno == EINTR) {
            }
            char done = 0;
            if (got > 0 && ::read(sockets[0], &done, 1) == 1) ::_exit(0);
            ::kill(xterm, SIGKILL);
            ::kill(xvfb, SIGKILL);
            ::_exit(0);
        }
        ::close(sockets[0]);
        if (pid > 0) {
            watchdogPid_ = pid;
            watchdogSocket_ = sockets[1];
        } else {
            ::close(sockets[1]);
        }
    }

    const auto shown = Clock::now() + std::chrono::seconds(20);
    while (window_.empty() && Clock::now() < shown) {
        std::string out;
        // Tries every 50 ms for up to 20 s and keeps the first window id of xdotool's line-per-id
        // output.
        if (run({"xdotool", "search", "--onlyvisible", "--class", emulatorName}, &out))
            window_ = out.substr(0, out.find('\n'));
        else pause(50);
    }
    if (window_.empty()) {
        error_ = std::string("the ") + emulatorName + " window did not appear";
        return false;
    }
    // Without a window manager the keyboard goes where the focus is put.
    if (!run({"xdotool", "windowfocus", "--sync", window_})) {
        error_ = std::string("cannot give the ") + emulatorName + " window the focus";
        return false;
    }
    if (emulator_ == Emulator::pterm) {
        // The pane takes the bytes as they are (no line-end translation) and
        // follows the log as pterm writes it.
        mirror_ = std::make_unique<TmuxSession>();
        TmuxSession::Options m;
        m.width = o.width;
        m.height = o.height;
        m.timeLimitSeconds = o.timeLimitSeconds;
        // stty raw -echo lets the pane show pterm's bytes untouched. tail -c +1 -F starts at the
        // log's first byte and keeps following it. The pane has the emulator's size, so rows line
        // up.
        if (!mirror_->start("stty raw -echo; exec tail -c +1 -F " + shellQuoted(log) + " 2>/dev/null", m)) {
            error_ = "cannot follow pterm's log in tmux: " + mirror_->error();
            return false;
        }
    }
    return true;
}

// X key names, e.g. "ctrl+shift+F12", typed 30 ms apart.
bool XtermSession::key(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"xdotool", "key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    return run(args);
}

bool XtermSession::type(const std::string& utf8) { return run({"xdotool", "type", "--delay", "30", utf8}); }

bool XtermSession::resize(int columns, int rows) {
    // The mirror is resized first, so its layout matches the new window.
    if (mirror_ && !mirror_->resize(columns, rows)) return false;
    return run({"xdotool", "windowsize", "--usehints", window_, std::to_string(columns), std::to_string(rows)});
}

// For pterm the colour flag is ignored. For xterm, old dumps are deleted, the dump key is sent,
// and the single new dump is accepted once two reads 50 ms apart match and it ends in '\n'. Any
// failure, or 5 s without that, returns "".
std::string XtermSession::capture(bool withColours) {
    if (mirror_) return lastScreen_ = mirror_->capture();
    // Each dump is a new file named with the time; the old ones go first.
    auto dumps = [this] {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(folder_.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strncmp(e->d_name, "dump", 4) == 0) names.push_back(folder_ + "/" + e->d_name);
            ::closedir(d);
        }
        return names;
    };
    for (const std::string& f : dumps()) std::remove(f.c_str());
    if (!key({"ctrl+shift+F12"})) return lastScreen_ = {};
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string previous;
    while (Clock::now() < deadline) {
        const std::vector<std::string> names = dumps();
        if (names.size() == 1) {
            const std::string text = readFile(names[0]);
            // Whole once it has stopped growing and ends a line.
            if (!text.empty() && text == previous && text.back() == '\n') return lastScreen_ = parseDump(text, withColours);
            previous = text;
        }
        pause(50);
    }
    return lastScreen_ = {};
}

// Captures at least once, even with a timeout of 0.
bool XtermSession::waitFor(const std::string& text, int timeoutMs, bool withColours) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (capture(withColours).find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        pause(50);
    }
}

bool XtermSession::waitForGone(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (capture().find(text) == std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        pause(50);
    }
}

// Returns the number in the status file once the rename has put it there; unlike TmuxSession, no
// final screen is captured.
int XtermSession::waitForExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (fileExists(folder_ + "/status")) return std::atoi(readFile(folder_ + "/status").c_str());
        if (Clock::now() >= deadline) return -1;
        pause(50);
    }
}

// Compiles ca_ES in ISO-8859-1 into folder/ca_ES.ISO-8859-1. On success name and locpath are set;
// otherwise only `why` says what is lacking.
Latin1Locale latin1Locale(const std::string& folder) {
    Latin1Locale l;
    if (!onPath("localedef") || ::access("/usr/share/i18n/locales/ca_ES", R_OK) != 0) {
        l.why = "no Latin-1 locale can be made (localedef and the locale sources of the package locales)";
        return l;
    }
    const std::string name = "ca_ES.ISO-8859-1";
    const std::string command = "localedef -i ca_ES -f ISO-8859-1 " + shellQuoted(folder + "/" + name) +
                                " >/dev/null 2>&1";
    ::mkdir(folder.c_str(), 0700);
    // A non-zero status from system() counts as failure only when LC_CTYPE was not written.
    if (std::system(command.c_str()) != 0 && !fileExists(folder + "/" + name + "/LC_CTYPE")) {
        l.why = "localedef could not make " + name;
        return l;
    }
    l.name = name;
    l.locpath = folder;
    return l;
}

}  // namespace testsupport
