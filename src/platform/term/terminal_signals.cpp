/*
 * Keeps one shared TerminalSignals record, which the back end fills with the tty descriptor, both
 * termios mode sets and the leave and enter byte strings, and installs handlers that act only on
 * that record. The calls run in order: saveSignalDispositions before the terminal library sets its
 * own handlers, then setTerminalTransitions and installTerminalSignals, with removeTerminalSignals
 * putting back every disposition noted or replaced. Fatal signals leave the terminal, then either
 * call the earlier plain handler and take the screen back, or restore the earlier disposition and
 * re-raise. Resize and continue only set flags and write a byte to a non-blocking wake pipe, which
 * the input wait polls and drains.
 */
#include "platform/term/terminal_signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace term {

TerminalSignals terminalSignals;

namespace {

constexpr int fatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int otherSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};

// Indexed by signal number: saved marks dispositions noted before the terminal library, replaced
// marks those this code has overwritten.
struct sigaction previousActions[NSIG];
bool replaced[NSIG];
bool saved[NSIG];


void wake() {
    if (terminalSignals.wakeWrite >= 0) {
        // The pipe is non-blocking, so a full pipe drops this byte instead of blocking the
        // handler; a byte already waiting wakes the poll anyway.
        char b = 1;
        [[maybe_unused]] ssize_t w = ::write(terminalSignals.wakeWrite, &b, 1);
    }
}

void takeTerminalBack() {
    const TerminalSignals& s = terminalSignals;
    if (s.ttyFd >= 0) {
        tcsetattr(s.ttyFd, TCSADRAIN, &s.programModes);
        writeAll(s.ttyFd, s.enter, s.enterLength);
    }
    terminalSignals.repaint = 1;
    wake();
}

void onFatal(int sig) {
    const int saved = errno;
    leaveTerminal();
    const struct sigaction& previous = previousActions[sig];
    // Only a one-argument handler can be called here; an SA_SIGINFO handler falls to the re-raise
    // below.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) {
        // The program's own handler decides; if it comes back, the program goes
        // on and gets its screen again.
        previous.sa_handler(sig);
        takeTerminalBack();
        errno = saved;
        return;
    }
    // Otherwise the signal takes its usual course once the handler returns.
    sigaction(sig, &previous, nullptr);
    // The earlier disposition is back in place, so this signal no longer counts as replaced.
    replaced[sig] = false;
    raise(sig);
    errno = saved;
}

void onResize(int) {
    const int saved = errno;
    terminalSignals.resized = 1;
    wake();
    errno = saved;
}

// The parent of a process, from /proc/PID/stat ("pid (name) state ppid ..."); -1
// when it cannot be read. Only calls that are safe in a signal handler.
pid_t parentOf(pid_t pid) {
    char path[32] = "/proc/";
    char digits[16];
    int n = 0;
    // Digits come out lowest first and are copied back reversed: pid 412 gives "214", then
    // "/proc/412"; the six-byte copy brings "/stat" with its terminator.
    for (pid_t v = pid; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    size_t at = 6;
    while (n > 0) path[at++] = digits[--n];
    std::memcpy(path + at, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    const ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (got <= 0) return -1;
    buf[got] = 0;
    // The name may hold anything, brackets too: the fields go on after the last ")".
    const char* p = nullptr;
    for (ssize_t k = got - 1; k >= 0 && !p; --k)
        if (buf[k] == ')') p = buf + k + 1;
    // After the last ")" comes " S ppid": a space, the state letter, a space, so the number starts
    // three bytes on; "1 (a) b) S 77" gives 77.
    if (!p || p[0] != ' ' || p[1] == 0 || p[2] != ' ') return -1;
    pid_t ppid = 0;
    for (p += 3; *p >= '0' && *p <= '9'; ++p) ppid = ppid * 10 + (*p - '0');
    return ppid;
}

void onStop(int) {
    const int saved = errno;
    // Nothing would continue a program whose stop the system discards: it keeps
    // its screen, and the key does nothing.
    if (!processGroupCanStop()) {
        errno = saved;
        return;
    }
    leaveTerminal();
    // SIGTSTP goes back to its default and is unblocked (it is held while its own handler runs),
    // so the raise below really stops the process; this handler comes back afterwards. SIGCONT is
    // in this handler's mask, so onContinue retakes the terminal only after this returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    sigaction(SIGTSTP, &mine, nullptr);
    errno = saved;
}

void onContinue(int) {
    const int saved = errno;
    takeTerminalBack();
    errno = saved;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // When dispositions were noted beforehand, the program's own ones are judged here, not the
    // terminal library's.
    if (saved[sig]) old = previousActions[sig];
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN && sig != SIGCONT && sig != SIGWINCH) return;
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGWINCH);
    sigaddset(&act.sa_mask, SIGCONT);
    act.sa_flags = SA_RESTART;
    // The noted disposition stays in previousActions; reading the old one back would store the
    // library's handler instead.
    if (saved[sig]) sigaction(sig, &act, nullptr);
    else sigaction(sig, &act, &previousActions[sig]);
    replaced[sig] = true;
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : fatalSignals) sigaddset(&set, s);
    for (int s : otherSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

void saveSignalDispositions() {
    for (int sig : fatalSignals) saved[sig] = sigaction(sig, nullptr, &previousActions[sig]) == 0;
    for (int sig : otherSignals) saved[sig] = sigaction(sig, nullptr, &previousActions[sig]) == 0;
}

void reenterTerminal() { takeTerminalBack(); }

bool processGroupCanStop() {
    const pid_t group = ::getpgrp();
    const pid_t session = ::getsid(0);
    pid_t ancestor = ::getppid();
    // The first ancestor outside the group decides; 64 steps or an unreadable parent count as
    // orphaned.
    for (int depth = 0; depth < 64 && ancestor > 0; ++depth) {
        const pid_t itsGroup = ::getpgid(ancestor);
        if (itsGroup < 0) return false;
        if (itsGroup != group) return ::getsid(ancestor) == session;
        ancestor = parentOf(ancestor);
    }
    return false;
}

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            // Any other error gives up and leaves the rest unsent.
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}



void leaveTerminal() {
    const TerminalSignals& s = terminalSignals;
    if (s.ttyFd < 0) return;
    writeAll(s.ttyFd, s.leave, s.leaveLength);
    tcsetattr(s.ttyFd, TCSADRAIN, &s.shellModes);
}

void setTerminalTransitions(std::string_view leave, std::string_view enter) {
    sigset_t set = handledSignals(), old;
    // Handled signals are blocked meanwhile, so no handler sends a half-copied string; longer
    // strings are cut to the 1024 and 512 byte buffers.
    sigprocmask(SIG_BLOCK, &set, &old);
    TerminalSignals& s = terminalSignals;
    s.leaveLength = std::min(leave.size(), sizeof s.leave);
    std::memcpy(s.leave, leave.data(), s.leaveLength);
    s.enterLength = std::min(enter.size(), sizeof s.enter);
    std::memcpy(s.enter, enter.data(), s.enterLength);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool installTerminalSignals() {
    TerminalSignals& s = terminalSignals;
    if (s.installed) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    s.wakeRead = fds[0];
    s.wakeWrite = fds[1];
    s.resized = 0;
    s.repaint = 0;
    for (int sig : fatalSignals) install(sig, onFatal);
    install(SIGWINCH, onResize);
    install(SIGTSTP, onStop);
    install(SIGCONT, onContinue);
    s.installed = true;
    return true;
}

void removeTerminalSignals() {
    TerminalSignals& s = terminalSignals;
    // Every touched signal is restored and forgotten, so a later open notes dispositions afresh.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (replaced[sig] || saved[sig]) sigaction(sig, &previousActions[sig], nullptr);
        replaced[sig] = false;
        saved[sig] = false;
    }
    if (!s.installed) return;
    ::close(s.wakeRead);
    ::close(s.wakeWrite);
    s.wakeRead = s.wakeWrite = -1;
    s.ttyFd = -1;
    s.installed = false;
}

void drainWakePipe() {
    char buf[64];
    // The pipe is non-blocking: once it is empty, read fails with EAGAIN and the loop ends.
    while (terminalSignals.wakeRead >= 0 && ::read(terminalSignals.wakeRead, buf, sizeof buf) > 0) {
    }
}

}  // namespace term
