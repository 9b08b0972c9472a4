/*
 * Test helpers: a temporary folder removed with its contents, environment changes undone in
 * reverse order, file and text helpers, running a program with its output captured, a child
 * process that keeps changing a data file through btrcall, and a FIFO reader. runProgram forks,
 * waits, and reads the child's output back from files in a scratch folder. DataFileWriter forks a
 * child that keeps running and shares its counters and stop flag with the parent through an
 * anonymous shared mapping.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/switches.h"
#include "platform/recman/btrcall.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp fills the XXXXXX in a writable copy, and the path
    // kept ends with '/'.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zeltest-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buf.data()) + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors go into ec, so the destructor does not throw.
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto& [name, value] : values) set(name, value);
}

void ScopedEnv::set(const char* name, const char* value) {
    // Each call saves the value before it (or that there was none), and the destructor replays
    // saved_ in reverse, so a name set twice gets its first value back. Switches are reread after
    // each change.
    const char* old = std::getenv(name);
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    os::rereadSwitches();
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    os::rereadSwitches();
}

void writeFile(const std::string& path, std::string_view contents) {
    fs::path p(path);
    // Creates missing parent folders and replaces any existing file; a failed write throws.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    // A missing or unreadable file gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string& path) { return fs::exists(path); }

// Through the C library's converter, not the system's own table, so that a fault
// in that table cannot hide in the tests' expected texts.
std::string cp850(std::string_view utf8) {
    iconv_t cd = iconv_open("CP850", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no CP850");
    // CP850 takes one byte per character and UTF-8 at least one, so an output of the input's size
    // suffices; the unused tail is cut off after.
    std::string out(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
    // errno is saved before iconv_close can change it.
    const int error = errno;
    iconv_close(cd);
    // Invalid UTF-8 or a character with no CP850 form throws, with the text.
    if (rc == static_cast<std::size_t>(-1))
        throw std::runtime_error("not a code page 850 text (" + std::string(std::strerror(error)) + "): " +
                                 std::string(utf8));
    out.resize(out.size() - outLeft);
    return out;
}

std::string binDir() {
    const char* d = std::getenv("ZEL_BIN_DIR");
    // An empty variable counts as unset, giving the build's default.
    return d && *d ? d : ZEL_DEFAULT_BIN_DIR;
}

std::string sourceDir() {
    const char* d = std::getenv("ZEL_SOURCE_DIR");
    return d && *d ? d : ZEL_DEFAULT_SOURCE_DIR;
}

// Single-quotes for a POSIX shell; each quote inside becomes '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/bin:/bin";
    // Runs through at == dirs.size() so a trailing colon is seen; an empty entry (leading,
    // trailing or between two colons) means the current folder. The first executable that is not a
    // folder wins, else "".
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = (end > at ? dirs.substr(at, end - at) : ".") + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
        at = end + 1;
    }
    return {};
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, const char*>>& env,
                      const std::string& workDir) {
    // execv runs argv[0] by path with no PATH search; stdin is /dev/null and stdout and stderr go
    // to files in a scratch folder, which is removed once the run returns.
    ProgramRun run;
    TempDir scratch;
    const std::string outFile = scratch / "out", errFile = scratch / "err";
    const pid_t pid = ::fork();
    // When fork fails, run comes back default-constructed.
    if (pid < 0) return run;
    if (pid == 0) {
        // The env changes are made only in the child; a null value unsets.
        for (const auto& [name, value] : env) {
            if (value) ::setenv(name.c_str(), value, 1);
            else ::unsetenv(name.c_str());
        }
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 marks a setup failure in the child, 127 a failed execv.
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    // A child killed by a signal gives 128 plus its number: SIGKILL (9) gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

ProgramRun runZelutil(const std::vector<std::string>& args, const std::vector<std::pair<std::string, const char*>>& env,
                      const std::string& workDir) {
    std::vector<std::string> argv = {binDir() + "/zelutil"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env, workDir);
}

namespace {

struct WriterShared {
    std::atomic<long> changes{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
};

// Runs in the forked child: opens the data file, then keeps reading the last or the first record
// in turn, deleting it and inserting it again, counting each insert that succeeds, and exits the
// process when told to stop.
[[noreturn]] void keepChanging(const std::string& data, WriterShared& shared, pid_t parent) {
    uint8_t block[128] = {};
    uint8_t key[256] = {};
    uint8_t owner[1] = {0};
    uint32_t length = 0;
    // The key buffer carries the file name for the open; start() refuses names over 255 bytes, as
    // the key length is one byte.
    std::memcpy(key, data.data(), std::min<std::size_t>(data.size(), 255));
    if (btrcall(recman::opOpen, block, owner, &length, key, static_cast<uint8_t>(data.size()), recman::openNormal) != 0) {
        shared.failed = true;
        ::_exit(1);
    }
    std::vector<uint8_t> record(4096);
    // Also stops when the test that started it has gone.
    for (long i = 0; !shared.stop && ::getppid() == parent; ++i) {
        length = static_cast<uint32_t>(record.size());
        const uint16_t read = i % 2 ? recman::opGetFirst : recman::opGetLast;
        // A failed read or delete just tries again on the next turn.
        if (btrcall(read, block, record.data(), &length, key, 255, 0) != 0) continue;
        const uint32_t recordLength = length;
        if (btrcall(recman::opDelete, block, record.data(), &length, key, 255, 0) != 0) continue;
        // length is reset to the record's size as read, whatever the delete left in it.
        length = recordLength;
        if (btrcall(recman::opInsert, block, record.data(), &length, key, 255, 0) == 0) ++shared.changes;
    }
    btrcall(recman::opClose, block, owner, &length, key, 0, 0);
    ::_exit(0);
}

}  // namespace

bool DataFileWriter::start(const std::string& dataFile) {
    // A second start while a child runs is refused.
    if (pid_ > 0 || dataFile.size() > 255) return false;
    void* memory = ::mmap(nullptr, sizeof(WriterShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    shared_ = memory;
    // Built in the mapping before fork, so parent and child share the same object.
    auto* shared = new (memory) WriterShared;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) keepChanging(dataFile, *shared, parent);
    return pid_ > 0;
}

long DataFileWriter::changes() const {
    return shared_ ? static_cast<const WriterShared*>(shared_)->changes.load() : 0;
}

bool DataFileWriter::waitForChangesAbove(long count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 5 ms until more than count changes are seen; false at the deadline, or as soon
    // as the child reports that its open failed.
    while (changes() <= count) {
        if (!shared_ || static_cast<const WriterShared*>(shared_)->failed) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool DataFileWriter::stop() {
    if (pid_ <= 0) return false;
    // Stops through the shared flag; true only when the child exited with 0, so a failed open
    // (exit 1) gives false.
    static_cast<WriterShared*>(shared_)->stop = true;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DataFileWriter::~DataFileWriter() {
    // The child is stopped first, so it no longer writes to the mapping when it is unmapped.
    if (pid_ > 0) stop();
    if (shared_) ::munmap(shared_, sizeof(WriterShared));
}

PipeReader::PipeReader(const std::string& path) : path_(path) {
    // A non-blocking open of the read end returns without waiting for a writer; when mkfifo fails,
    // for example because the path exists, nothing is opened and contents() gives "".
    if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
}

PipeReader::~PipeReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::string PipeReader::contents() {
    std::string all;
    char buffer[4096];
    for (;;) {
        // The loop ends on 0, when no writer is attached, or on -1, when a writer is attached but
        // nothing is waiting to be read.
        const ssize_t n = fd_ >= 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

bool PipeReader::stillAPipe() const {
    struct stat st;
    // lstat does not follow a symlink put in the FIFO's place: true only while the path itself is
    // still a FIFO.
    return ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace testsupport
