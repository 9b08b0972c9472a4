// Online backup of a data file (file_backup.h).
#include "platform/recman/file_backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/sqlite_file_guard.h"

namespace recman {

namespace {

void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

}  // namespace

int16_t backupDataFile(const std::string& source, const std::string& target, std::string& error) {
    const std::string to = os::mapPath(target);
    struct stat st {};
    if (::stat(to.c_str(), &st) == 0) {
        error = to + ": already exists; a backup never replaces a file";
        return statusFileExists;
    }
    // The source is opened as any program opens it: it must be a data file, a
    // journal it does not own is set aside first, and it counts as open meanwhile.
    uint8_t block[128] = {};
    uint8_t key[256] = {};
    if (source.size() > 255) {
        error = source + ": name too long";
        return statusInvalidFileName;
    }
    std::memcpy(key, source.data(), source.size());
    uint8_t owner[1] = {0};
    uint32_t length = 0;
    int16_t status = btrcall(opOpen, block, owner, &length, key, static_cast<uint8_t>(source.size()), openNormal);
    if (status != statusOk) {
        error = source + ": cannot be opened";
        return status;
    }
    const std::string from = os::mapPath(source);
    const std::string part = to + ".part" + std::to_string(::getpid());
    removeDatabase(part);
    sqlite3* in = nullptr;
    sqlite3* out = nullptr;
    bool readOnly = false;
    int rc = openDatabase(from, in, readOnly);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(in, 5000);
    if (rc != SQLITE_OK) {
        error = from + ": " + sqlite3_errstr(rc);
    } else if ((rc = sqlite3_open_v2(part.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)) !=
               SQLITE_OK) {
        error = part + ": " + sqlite3_errstr(rc);
    } else {
        // One step over all pages: one read transaction, one moment of the file.
        sqlite3_backup* copy = sqlite3_backup_init(out, "main", in, "main");
        if (copy == nullptr) {
            rc = sqlite3_errcode(out);
        } else {
            rc = sqlite3_backup_step(copy, -1);
            const int finished = sqlite3_backup_finish(copy);
            rc = rc == SQLITE_DONE ? finished : rc;
        }
        const std::string stamp =
            "PRAGMA user_version = " + std::to_string(static_cast<int32_t>(newChainNumber())) + ";";
        if (rc == SQLITE_OK) rc = sqlite3_exec(out, stamp.c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(out, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) error = to + ": " + sqlite3_errmsg(out);
    }
    sqlite3_close_v2(in);
    // Closing the copy's last connection folds its journal in: one file.
    if (out != nullptr && sqlite3_close(out) != SQLITE_OK && rc == SQLITE_OK) {
        rc = SQLITE_IOERR;
        error = part + ": cannot be closed";
    }
    if (rc == SQLITE_OK) {
        // link() refuses an existing target: a file made meanwhile is not replaced.
        if (::link(part.c_str(), to.c_str()) != 0) {
            error = to + ": " + std::strerror(errno);
            rc = SQLITE_CANTOPEN;
        }
    }
    removeDatabase(part);
    ::memset(key, 0, sizeof key);
    length = 0;
    btrcall(opClose, block, owner, &length, key, 0, 0);
    if (rc == SQLITE_OK) return statusOk;
    const int16_t mapped = openStatusFromSqlite(rc);
    return mapped == statusNotADataFile ? int16_t{statusIoError} : mapped;
}

}  // namespace recman
