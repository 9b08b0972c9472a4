// Journal identity, read-only opens, open statuses and the network folder check
// of the SQLite store (sqlite_file_guard.h).
#include "platform/recman/sqlite_file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "platform/os/switches.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/crash_points.h"

namespace recman {

namespace {

constexpr std::size_t walHeaderSize = 32;
constexpr std::size_t frameHeaderSize = 24;
constexpr std::size_t userVersionOffset = 60;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t le32(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

// The journal's running checksum over n bytes (n a multiple of 8), with words
// in the byte order the journal's magic names.
void checksum(bool bigEndian, const uint8_t* p, std::size_t n, uint32_t& s0, uint32_t& s1) {
    for (std::size_t i = 0; i < n; i += 8) {
        s0 += (bigEndian ? be32(p + i) : le32(p + i)) + s1;
        s1 += (bigEndian ? be32(p + i + 4) : le32(p + i + 4)) + s0;
    }
}

bool readAt(int fd, void* buffer, std::size_t n, off_t at) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

// What the committed part of a journal says: its salts and size when read, and
// the chain numbers of the first and last committed page 1.
struct JournalChain {
    uint8_t header[walHeaderSize] = {};
    off_t size = 0;
    bool committed = false;  // at least one whole committed transaction
    bool stamped = false;    // ... with a page 1 among its frames
    uint32_t first = 0, last = 0;
};

// Walks the frames as SQLite would replay them: salts equal to the header's and
// the running checksum right, up to the last commit frame.
bool readJournal(const std::string& walPath, JournalChain& out) {
    const int fd = ::open(walPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && readAt(fd, out.header, walHeaderSize, 0);
    out.size = st.st_size;
    const uint32_t magic = ok ? be32(out.header) : 0;
    ok = ok && (magic & 0xFFFFFFFEu) == 0x377F0682u;
    const bool bigEndian = magic & 1;
    const uint32_t pageSize = ok ? be32(out.header + 8) : 0;
    ok = ok && pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    uint32_t s0 = 0, s1 = 0;
    if (ok) checksum(bigEndian, out.header, 24, s0, s1);
    ok = ok && s0 == be32(out.header + 24) && s1 == be32(out.header + 28);
    if (!ok) {
        ::close(fd);
        return true;  // no valid journal: nothing SQLite would replay
    }
    std::vector<uint8_t> frame(frameHeaderSize + pageSize);
    bool pending = false;
    uint32_t pendingFirst = 0, pendingLast = 0;
    for (off_t at = walHeaderSize; at + static_cast<off_t>(frame.size()) <= out.size;
         at += static_cast<off_t>(frame.size())) {
        if (!readAt(fd, frame.data(), frame.size(), at)) break;
        if (std::memcmp(frame.data() + 8, out.header + 16, 8) != 0) break;
        checksum(bigEndian, frame.data(), 8, s0, s1);
        checksum(bigEndian, frame.data() + frameHeaderSize, pageSize, s0, s1);
        if (s0 != be32(frame.data() + 16) || s1 != be32(frame.data() + 20)) break;
        if (be32(frame.data()) == 1) {
            const uint32_t number = be32(frame.data() + frameHeaderSize + userVersionOffset);
            if (!pending) pendingFirst = number;
            pendingLast = number;
            pending = true;
        }
        if (be32(frame.data() + 4) != 0) {  // commit frame
            out.committed = true;
            if (pending) {
                if (!out.stamped) out.first = pendingFirst;
                out.last = pendingLast;
                out.stamped = true;
                pending = false;
            }
        }
    }
    ::close(fd);
    return true;
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

bool exists(const std::string& path, off_t* size = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (size) *size = st.st_size;
    return true;
}

// Renames the journal and its index out of the way; false when the journal
// stays where it was.
bool moveJournalAside(const std::string& path, const char* why) {
    const std::string suffix = ".foreign-" + utcStamp();
    const std::string wal = path + "-wal", shm = path + "-shm";
    if (::rename(wal.c_str(), (wal + suffix).c_str()) != 0 && errno != ENOENT) {
        const std::string reason = std::strerror(errno);
        tellStoreNotice("recman: " + wal + ": " + why + ", and it cannot be moved aside (" + reason +
                        "); the file is not opened");
        return false;
    }
    if (exists(shm)) ::rename(shm.c_str(), (shm + suffix).c_str());
    tellStoreNotice("recman: " + wal + ": " + why + "; it is not applied and is kept as " + wal + suffix);
    return true;
}

// Does a process hold one of SQLite's locks on the database or its journal
// index? Then a connection, perhaps of a program other than this engine, is
// using the journal. (Only asked when this process has no connection to it.)
bool heldBySqlite(const std::string& path) {
    struct Probe {
        std::string file;
        off_t start, length;
    };
    // The journal index's "someone has it open" byte, and the database's shared
    // range (what a connection in exclusive locking mode holds).
    const Probe probes[] = {{path + "-shm", 128, 1}, {path, 0x40000002, 510}};
    for (const Probe& p : probes) {
        const int fd = ::open(p.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = p.start;
        fl.l_len = p.length;
        const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        ::close(fd);
        if (held) return true;
    }
    return false;
}

bool writable(const std::string& path) {
    if (::access(path.c_str(), W_OK) != 0) return false;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::access(folder.c_str(), W_OK) == 0;
}

std::string uriPath(const std::string& path) {
    std::string out = "file:";
    for (char c : path) {
        if (c == '?' || c == '#' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

CrashHook crashHook;

JournalVerdict judgeJournal(const std::string& path) {
    JournalChain journal;
    if (!readJournal(path + "-wal", journal) || !journal.committed) return JournalVerdict::none;
    if (!journal.stamped) return JournalVerdict::unknown;
    uint8_t header[100];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && readAt(fd, header, sizeof header, 0);
    if (fd >= 0) ::close(fd);
    // A file too short for a header takes its first pages from the journal.
    if (!read) return JournalVerdict::unknown;
    if (std::memcmp(header, "SQLite format 3", 16) != 0) return JournalVerdict::foreign;
    const uint32_t number = be32(header + userVersionOffset);
    if (number == 0) return JournalVerdict::unknown;
    // A journal that moved on while it was read is in use: it is somebody's.
    uint8_t again[walHeaderSize];
    const int wfd = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool same = wfd >= 0 && ::fstat(wfd, &st) == 0 && st.st_size == journal.size &&
                      readAt(wfd, again, sizeof again, 0) && std::memcmp(again, journal.header, sizeof again) == 0;
    if (wfd >= 0) ::close(wfd);
    if (!same) return JournalVerdict::unknown;
    const uint32_t base = journal.first - 1;
    return number - base <= journal.last - base ? JournalVerdict::belongs : JournalVerdict::foreign;
}

bool setAsideForeignJournal(const std::string& path) {
    if (judgeJournal(path) != JournalVerdict::foreign || heldBySqlite(path)) return true;
    return moveJournalAside(path, "written for another copy of the data file (deleted, replaced or restored since)");
}

bool setAsideOrphanJournal(const std::string& path) {
    off_t size = 0;
    if (!exists(path + "-wal", &size)) {
        ::unlink((path + "-shm").c_str());  // an index holds nothing without its journal
        return true;
    }
    if (size == 0) {
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
        return true;
    }
    return moveJournalAside(path, "left by a data file that no longer exists");
}

int openDatabase(const std::string& path, sqlite3*& db, bool& readOnly) {
    readOnly = !writable(path);
    if (!readOnly) return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::string uri = uriPath(path);
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2((uri + "?mode=ro").c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return rc;
    // A reader cannot make the journal's index where it may not write. With no
    // journal to apply, the file alone is the whole data file, and SQLite reads
    // it without the index when told it does not change.
    off_t size = 0;
    const int primary = rc & 0xFF;
    if ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) &&
        (!exists(path + "-wal", &size) || size == 0)) {
        sqlite3_close_v2(db);
        db = nullptr;
        return sqlite3_open_v2((uri + "?immutable=1").c_str(), &db, flags, nullptr);
    }
    return SQLITE_OK;  // the first query reports the fault
}

int16_t openStatusFromSqlite(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return statusOk;
    case SQLITE_BUSY: case SQLITE_LOCKED: return statusFileLocked;
    case SQLITE_NOTADB: case SQLITE_CORRUPT: case SQLITE_FORMAT: case SQLITE_ERROR: return statusNotADataFile;
    case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_AUTH: case SQLITE_CANTOPEN: return statusAccessDenied;
    case SQLITE_FULL: return statusDiskFull;
    case SQLITE_NOMEM: return statusIoError;
    default: return statusIoError;
    }
}

uint32_t newChainNumber() {
    static std::random_device device;
    uint32_t n = 0;
    while (n == 0) n = device();
    return n;
}

int stampCommit(sqlite3* db, sqlite3_stmt*& reader) {
    int rc = SQLITE_OK;
    if (reader == nullptr)
        rc = sqlite3_prepare_v3(db, "PRAGMA user_version", -1, SQLITE_PREPARE_PERSISTENT, &reader, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(reader);
    uint32_t number = rc == SQLITE_ROW ? static_cast<uint32_t>(sqlite3_column_int64(reader, 0)) : 0;
    sqlite3_reset(reader);
    if (rc != SQLITE_ROW) return rc;
    number = number == 0 ? newChainNumber() : number + 1;
    if (number == 0) number = 1;
    const std::string sql = "PRAGMA user_version = " + std::to_string(static_cast<int32_t>(number));
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

bool journalEmpty(const std::string& path) {
    off_t size = 0;
    return !exists(path + "-wal", &size) || size <= static_cast<off_t>(walHeaderSize);
}

void startJournalGeneration(sqlite3* db) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    const std::string sql = "PRAGMA user_version = " + std::to_string(static_cast<int32_t>(newChainNumber()));
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    crashPoint("generation");
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
}

void checkpointWhenFull(sqlite3* db) {
    sqlite3_wal_hook(
        db,
        [](void*, sqlite3* connection, const char*, int pages) {
            if (pages < 1000) return SQLITE_OK;
            crashPoint("checkpoint");
            sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            crashPoint("checkpointed");
            return SQLITE_OK;
        },
        nullptr);
}

std::string networkFileSystemName(long long fsType) {
    switch (static_cast<uint32_t>(fsType)) {
    case 0x6969: return "NFS";
    case 0x517B: case 0xFF534D42u: case 0xFE534D42u: return "SMB/CIFS";
    case 0x5346414F: case 0x6B414653: return "AFS";
    case 0x73757245: return "Coda";
    case 0x01021997: return "9P";
    case 0x00C36400: return "Ceph";
    case 0x0BD00BD0: return "Lustre";
    case 0x564C: return "NCP";
    default: return "";
    }
}

std::string networkFileSystemOf(const std::string& path) {
    if (os::switches().networkDataAccepted) return "";
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return "";
    return networkFileSystemName(static_cast<long long>(fs.f_type));
}

}  // namespace recman
