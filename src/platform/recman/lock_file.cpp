// OFD byte locks and the shared change counter of a data file's lock file.
#include "platform/recman/lock_file.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recman {

namespace {

constexpr off_t counterAreaSize = 4096;

bool setLock(int fd, int64_t byte, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(byte);
    fl.l_len = 1;
    fl.l_pid = 0;  // must be 0 for OFD locks
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::string lockFileName(const std::string& dataPath) {
    char real[PATH_MAX];
    if (::realpath(dataPath.c_str(), real) != nullptr) return std::string(real) + ".lck";
    return dataPath + ".lck";
}

int openLockFile(const std::string& dataPath, mode_t dataMode, bool& writable) {
    const std::string name = lockFileName(dataPath);
    const mode_t mode = dataMode & 0666;
    writable = true;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        // The umask must not take from the group what the data file gives it.
        ::fchmod(fd, mode);
        return fd;
    }
    if (errno != EEXIST) {
        // No lock file and none can be made: nobody who may write the data file
        // has opened it here, and reads go without locks.
        writable = false;
        return -1;
    }
    fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    writable = false;
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

LockResult lockByte(int fd, int64_t byte, bool exclusive, bool wait) {
    if (fd < 0) return LockResult::denied;
    if (setLock(fd, byte, exclusive ? F_WRLCK : F_RDLCK, wait)) return LockResult::acquired;
    if (errno == EAGAIN || errno == EACCES) return LockResult::conflict;
    if (errno == EBADF) return LockResult::denied;
    return LockResult::failed;
}

void unlockByte(int fd, int64_t byte) {
    if (fd >= 0) setLock(fd, byte, F_UNLCK, false);
}

std::atomic<uint64_t>* mapChangeCounter(int fd, bool writable) {
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    // Growing the file only ever adds zero bytes, so racing openers agree. A
    // reader cannot grow it: mapped past its end, a read would fault.
    if (st.st_size < counterAreaSize && (!writable || ::ftruncate(fd, counterAreaSize) != 0)) return nullptr;
    void* p = ::mmap(nullptr, counterAreaSize, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    return static_cast<std::atomic<uint64_t>*>(p);
}

void unmapChangeCounter(std::atomic<uint64_t>* counter) {
    if (counter != nullptr) ::munmap(counter, counterAreaSize);
}

namespace {

// "zelutil load" of "/usr/bin/zelutil load X.dat": the program and, when the
// second word is one, its command.
std::string programOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string first, second;
    std::getline(in, first, '\0');
    std::getline(in, second, '\0');
    const std::size_t slash = first.rfind('/');
    if (slash != std::string::npos) first.erase(0, slash + 1);
    const bool word = !second.empty() && second.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos &&
                      second[0] != '-';
    return word ? first + " " + second : first;
}

// Whether the fdinfo of one descriptor lists a lock that covers byte 0
// ("lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:123 0 0": start and end last).
bool holdsByteZero(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 5, "lock:") != 0) continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() >= 2 && w[w.size() - 2] == "0") return true;
    }
    return false;
}

}  // namespace

std::vector<FileHolder> openLockHolders(const std::string& dataPath) {
    std::vector<FileHolder> holders;
    const std::string lockName = lockFileName(dataPath);
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return holders;
    while (dirent* p = ::readdir(proc)) {
        const std::string pid = p->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* d = ::opendir(fds.c_str());
        if (d == nullptr) continue;  // another user's process, or gone
        bool holds = false;
        while (dirent* f = ::readdir(d)) {
            if (f->d_name[0] == '.') continue;
            char target[PATH_MAX];
            const ssize_t n = ::readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0 || lockName.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) != 0) continue;
            if (holdsByteZero("/proc/" + pid + "/fdinfo/" + f->d_name)) {
                holds = true;
                break;
            }
        }
        ::closedir(d);
        if (holds) holders.push_back({programOf(pid), "pid " + pid});
    }
    ::closedir(proc);
    return holders;
}

void announceCommit(std::atomic<uint64_t>* counter) {
    if (counter == nullptr) return;
    // Odd, and different from any value a reader may have seen: a value left
    // odd by a writer that died moves on as well.
    uint64_t v = counter->load();
    while (!counter->compare_exchange_weak(v, (v & 1) ? v + 2 : v + 1)) {
    }
}

void finishCommit(std::atomic<uint64_t>* counter) {
    if (counter == nullptr) return;
    uint64_t v = counter->load();
    while (!counter->compare_exchange_weak(v, (v & 1) ? v + 1 : v + 2)) {
    }
}

}  // namespace recman
