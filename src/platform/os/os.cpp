/*
 * Implements the module's operating-system layer on POSIX. Every call that takes a file name first
 * passes it through mapPath, which turns backslashes into slashes and resolves letter case one
 * component at a time with caseInsensitiveEntry and lowerCaseCp850. The process-wide state is
 * clockState, set by setClockOverride and read by localNow, and pauseHooks, which sleepMs and
 * randomFraction consult before the real pause and generator. localNow also reads the cached
 * environment switches, and a fixed override comes before a fake day. runAndWait spawns a program
 * with an environment stripped of the entries holdsSecret flags, and waits for it to end.
 */
#include "platform/os/os.h"
#include "platform/os/switches.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

extern char** environ;

namespace os {

namespace {

// While overridden is set, localNow returns fixed unchanged and ignores both the real clock and
// ZEL_FAKE_TODAY.
struct ClockState {
    bool overridden = false;
    LocalDateTime fixed;
};
ClockState clockState;

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` without regard to letter case,
// accented letters of code page 850 included; "" when there is none. The first
// in directory order wins, as documented.
std::string caseInsensitiveEntry(const std::string& dir, const std::string& name) {
    // An empty folder means the current directory. A folder that cannot be opened counts as no
    // match, so mapPath keeps the component as written.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string found;
    const std::string folded = lowerCaseCp850(name);
    while (dirent* e = ::readdir(d)) {
        if (lowerCaseCp850(e->d_name) == folded) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::string lowerCaseCp850(std::string_view text) {
    // (capital, small) pairs of the accented letters.
    static const unsigned char pairs[][2] = {
        {154, 129}, {144, 130}, {182, 131}, {142, 132}, {183, 133}, {143, 134}, {128, 135}, {210, 136},
        {211, 137}, {212, 138}, {216, 139}, {215, 140}, {222, 141}, {146, 145}, {226, 147}, {153, 148},
        {227, 149}, {234, 150}, {235, 151}, {181, 160}, {214, 161}, {224, 162}, {233, 163}, {165, 164},
        {199, 198}, {209, 208}, {229, 228}, {237, 236}};
    // The table is built once, on the first call. ASCII capitals move up by 32, each listed
    // capital maps to its small partner, and every other byte maps to itself.
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (const auto& p : pairs) t[p[0]] = p[1];
        return t;
    }();
    std::string lower(text);
    for (char& ch : lower) ch = static_cast<char>(table[static_cast<unsigned char>(ch)]);
    return lower;
}

std::string mapPath(std::string_view name) {
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    // A name that exists exactly as given is returned at once. An exact match therefore wins over
    // any case-insensitive one: with both X.dat and x.dat present, x.dat yields x.dat.
    if (path.empty() || exists(path)) return path;

    // Walk the components; keep each one that exists, otherwise look for a
    // case-insensitive match in its folder. Once a component is missing altogether,
    // the rest is kept as written.
    std::string out;
    size_t i = 0;
    if (path[0] == '/') {
        out = "/";
        i = 1;
    }
    bool resolving = true;
    // The loop runs until i passes the size, so the last component, which has no slash after it,
    // is handled too. Empty components, as in a//b, add only their slash, so doubled slashes
    // survive.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        if (!comp.empty()) {
            std::string candidate = out + comp;
            // An existing exact component is kept, and . and .. are never matched by case. Under a
            // folder holding Dades, the name DADES/New/File.dat is resolved in three steps. DADES
            // becomes Dades, New matches nothing and turns resolving off, and File.dat is then
            // appended unchanged.
            if (resolving && !exists(candidate) && comp != "." && comp != "..") {
                std::string match = caseInsensitiveEntry(out.empty() ? "." : out, comp);
                if (!match.empty())
                    candidate = out + match;
                else
                    resolving = false;
            }
            out = candidate;
        }
        // The separator is added only after the component is settled, so out is a folder prefix
        // ending in '/' when the next component is looked up.
        if (j < path.size()) out += '/';
        i = j + 1;
    }
    return out;
}

std::FILE* openFile(std::string_view name, const char* mode) {
    return std::fopen(mapPath(name).c_str(), mode);
}

bool fileExists(std::string_view name) { return exists(mapPath(name)); }

bool isDirectory(std::string_view name) {
    struct stat st;
    return ::stat(mapPath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSpecialFile(std::string_view name) {
    struct stat st;
    return ::stat(mapPath(name).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

long long fileSize(std::string_view name) {
    struct stat st;
    if (::stat(mapPath(name).c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool removeFile(std::string_view name) { return ::unlink(mapPath(name).c_str()) == 0; }

// contents is cleared first, so after a read error it holds only the bytes read before the error.
bool readWholeFile(std::string_view name, std::string& contents) {
    contents.clear();
    std::FILE* f = openFile(name, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) contents.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeFileAtomically(std::string_view name, std::string_view contents) {
    const std::string target = mapPath(name);
    // The temporary name keeps the target's folder, so the final rename stays within one file
    // system.
    std::string tmp = target + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    const char* p = contents.data();
    size_t left = contents.size();
    bool ok = true;
    // write may take fewer bytes than offered. The loop advances by what was written, and an
    // interrupted call is retried.
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // The data reaches the disk before the rename, so the new name never points at contents still
    // in the cache.
    if (ok && ::fsync(fd) != 0) ok = false;
    ::fchmod(fd, 0644);
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
    // On any failure the temporary file is removed and the target is left untouched.
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool makeDirectories(std::string_view name) {
    std::string path = mapPath(name);
    if (path.empty()) return false;
    // Each prefix that ends before a slash, and then the whole path, is made in turn: a/b/c gives
    // a, a/b and a/b/c. Starting at 1 skips the empty prefix of an absolute path.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (!exists(part) && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    // A last component that exists as a plain file makes the result false.
    return isDirectory(path);
}

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool changeDirectory(std::string_view dir) { return ::chdir(mapPath(dir).c_str()) == 0; }

std::string currentDirectory() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

LocalDateTime localNow() {
    if (clockState.overridden) return clockState.fixed;
    LocalDateTime t;
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    // Whole programs under test can be given a fixed day (ZEL_FAKE_TODAY).
    if (const Switches& given = switches(); given.fakeYear != 0) {
        // Only the date is replaced, and the time of day stays real. The switches are read once
        // per process, so a changed environment shows only after rereadSwitches.
        t.year = given.fakeYear;
        t.month = given.fakeMonth;
        t.day = given.fakeDay;
    }
    return t;
}

void setClockOverride(const LocalDateTime* fixed) {
    clockState.overridden = fixed != nullptr;
    if (fixed) clockState.fixed = *fixed;
}

PauseHooks pauseHooks;

void sleepMs(int milliseconds) {
    // A hook receives every request, zero and negative ones included. The real pause sleeps only
    // for a positive count.
    if (pauseHooks.pause) {
        pauseHooks.pause(milliseconds);
        return;
    }
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double randomFraction() {
    if (pauseHooks.random) return pauseHooks.random();
    static std::mt19937_64 engine{std::random_device{}()};
    static std::uniform_real_distribution<double> dist(0.0, 1.0);
    return dist(engine);
}

namespace {

// Does an environment entry (NAME=value) carry a database password? ZELDB and
// PGPASSWORD, and any value with "password=" or a URI's user:password@.
bool holdsSecret(const char* entry) {
    // The name is the text before the first '='. An entry with no '=' gets an empty value and is
    // judged by its name alone. The value is folded to small letters first, so a mixed-case
    // "Password" also counts.
    const std::string text = entry;
    const std::size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    if (name == "ZELDB" || name == "PGPASSWORD") return true;
    const std::string value = eq == std::string::npos ? std::string() : lowerCaseCp850(text.substr(eq + 1));
    if (value.find("password") != std::string::npos) return true;
    // Credentials are sought only between "://" and the first '/' or '?' after it, and the part
    // before the '@' must contain a ':'. A user with no ':', or an '@' that appears only in the
    // path, does not count.
    const std::size_t scheme = value.find("://");
    if (scheme == std::string::npos) return false;
    const std::size_t at = value.find('@', scheme);
    const std::size_t end = value.find_first_of("/?", scheme + 3);
    return at != std::string::npos && (end == std::string::npos || at < end) &&
           value.substr(scheme + 3, at - scheme - 3).find(':') != std::string::npos;
}

}  // namespace

ProcessResult runAndWait(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result;
    const std::string path = mapPath(program);
    std::vector<std::string> argStore;
    // argStore owns the argument strings, so the pointers in argv stay valid through the spawn.
    // envp points into environ itself.
    argStore.push_back(path);
    for (const std::string& a : args) argStore.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The programs started (the print program and its pager) need no database
    // and get no password.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (!holdsSecret(*e)) envp.push_back(*e);
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp uses the path as given when it contains a '/', and searches PATH otherwise. A
    // nonzero rc is the error number itself, not errno.
    int rc = ::posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = std::strerror(errno);
            return result;
        }
    }
    // posix_spawnp reports an exec failure as exit status 127 from the child.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && !exists(path) && path.find('/') != std::string::npos) {
        result.error = "program not found: " + path;
        return result;
    }
    result.started = true;
    // For a process killed by a signal, the code is 128 plus the signal number: SIGKILL (9) gives
    // 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace os
