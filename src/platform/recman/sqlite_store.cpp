// The embedded store: every data file is one SQLite database in WAL mode,
// marked with application_id 0x5A454C31 ("ZEL1"):
//
//   zel_file(id = 1, format = 1, specification BLOB, records INTEGER)
//       the file specification block as created (record count zeroed) and the
//       number of records, brought up to date in the write transaction that
//       changes it.
//   records(pos INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB,
//           k0 BLOB, s0 INTEGER, k1 BLOB, s1 INTEGER, ...)
//       pos is the record's position: stable for the record's life and never
//       given to another record (AUTOINCREMENT). kN is key N in normalised form
//       (file_specification.h: memcmp order is the index order); sN orders duplicates:
//       0 for a unique key, otherwise a number from the same sequence as pos,
//       drawn when the record gets its current value of that key, so equal keys
//       come back in the order they got that value. sqlite_sequence holds the
//       last number drawn, for positions and sequences alike.
//   UNIQUE INDEX keyN ON records(kN, sN)
//       the index of key N; for a unique key (sN = 0) it refuses a second
//       record with the same value.
//   user_version
//       the journal chain number, moved by every commit: how the file knows the
//       journal beside it is its own (sqlite_file_guard.h).
//
// Locks and the change signal live in the lock file beside the data file
// (lock_file.h); the counter there is odd while a commit is under way. Every
// write runs in a write transaction (BEGIN IMMEDIATE). Statements are reset
// after each fetch, so no read snapshot outlives a call. Where the user may not
// write the file, its folder or its lock file, the file is open for reading:
// writes and record locks give 46.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/crash_points.h"
#include "platform/recman/lock_file.h"
#include "platform/recman/sqlite_file_guard.h"
#include "platform/recman/store.h"

namespace recman {

namespace {

constexpr int applicationId = 0x5A454C31;
constexpr int storageFormat = 1;
constexpr int busyTimeoutMs = 5000;
// An open does not wait long for a database held busy: the data layer waits on
// 85 itself.
constexpr int openBusyTimeoutMs = 1000;

// The files this process has a connection to. Nothing may open and close other
// descriptors of those (closing one would drop SQLite's locks on the file).
using FileKey = std::pair<dev_t, ino_t>;

int16_t statusFromSqlite(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return statusOk;
    case SQLITE_BUSY: case SQLITE_LOCKED: return statusFileLocked;
    case SQLITE_CONSTRAINT: return statusDuplicateKey;
    case SQLITE_FULL: return statusDiskFull;
    case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_AUTH: return statusAccessDenied;
    case SQLITE_NOTADB: case SQLITE_CORRUPT: return statusNotADataFile;
    default: return statusIoError;
    }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return st;
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

std::string keyColumns(int key) {
    const std::string n = std::to_string(key);
    return "k" + n + ", s" + n;
}


// The open lock and record locks of one open: OFD locks on the lock file, one
// descriptor per open.
struct EmbeddedLock final : OpenLock {
    int fd = -1;  // -1: no lock file, reads only
    ~EmbeddedLock() override {
        if (fd >= 0) ::close(fd);  // drops every lock of this open
    }
    LockResult lockRecord(int64_t pos, bool wait) override { return lockByte(fd, pos, true, wait); }
    void unlockRecord(int64_t pos) override { unlockByte(fd, pos); }
};

// One connection per data file and process.
struct EmbeddedFile final : StoreFile {
    sqlite3* db = nullptr;
    std::size_t keys = 0;
    std::vector<uint8_t> duplicates;  // per key: allows duplicates
    FileSpecification specification;  // to work out the keys of rows a seek finds
    std::vector<std::array<sqlite3_stmt*, seekKinds>> seeks;  // prepared on first use
    sqlite3_stmt* byPosition = nullptr;
    sqlite3_stmt* insertRow = nullptr;
    sqlite3_stmt* updateRow = nullptr;
    sqlite3_stmt* removeRow = nullptr;
    sqlite3_stmt* lastDrawn = nullptr;
    sqlite3_stmt* saveDrawn = nullptr;
    sqlite3_stmt* countRows = nullptr;
    sqlite3_stmt* addCount = nullptr;
    sqlite3_stmt* chainNumber = nullptr;  // stampCommit's
    std::atomic<uint64_t>* counter = nullptr;  // in the lock file; may be null
    bool counterWritable = false;
    bool writable = false;           // the user may write the database and lock its records
    bool startsJournal = false;      // this transaction's commit is the first into an empty journal
    std::string path;
    std::set<FileKey>* live = nullptr;
    FileKey key{};
    uint64_t unsteady = 0;           // see changes()
    // Valid only inside a write transaction (nobody else can write then): the
    // last number drawn (0 = not read yet), whether an update drew one that
    // sqlite_sequence does not show yet, and the change of the record count not
    // yet written to zel_file.
    int64_t drawn = 0;
    bool drawnUnsaved = false;
    int64_t countChange = 0;

    ~EmbeddedFile() override {
        for (auto& perKey : seeks)
            for (sqlite3_stmt*& st : perKey) sqlite3_finalize(st);
        for (sqlite3_stmt* st : {byPosition, insertRow, updateRow, removeRow, lastDrawn, saveDrawn, countRows,
                                 addCount, chainNumber})
            sqlite3_finalize(st);
        sqlite3_close_v2(db);
        unmapChangeCounter(counter);
        if (live != nullptr) live->erase(key);
    }

    // Prepares the statements every open needs; the seeks wait for their first use.
    bool prepareStatements() {
        seeks.assign(keys, {});
        // Insert and update bind alike: ?1 data, ?(2+2k) kN, ?(3+2k) sN, then pos.
        std::string all = "pos, data", columns = "data", marks = "?1", sets = "data = ?1";
        for (std::size_t k = 0; k < keys; ++k) {
            all += ", " + keyColumns(static_cast<int>(k));
            columns += ", " + keyColumns(static_cast<int>(k));
            const std::string kp = "?" + std::to_string(2 + 2 * k), sp = "?" + std::to_string(3 + 2 * k);
            marks += ", " + kp + ", " + sp;
            sets += ", k" + std::to_string(k) + " = " + kp + ", s" + std::to_string(k) + " = " + sp;
        }
        const std::string posMark = "?" + std::to_string(2 + 2 * keys);
        byPosition = prepare(db, "SELECT " + all + " FROM records WHERE pos = ?1");
        insertRow = prepare(db, "INSERT INTO records(" + columns + ", pos) VALUES (" + marks + ", " + posMark + ")");
        updateRow = prepare(db, "UPDATE records SET " + sets + " WHERE pos = " + posMark);
        removeRow = prepare(db, "DELETE FROM records WHERE pos = ?1");
        lastDrawn = prepare(db, "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'records'), 0)");
        saveDrawn = prepare(db, "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'records'");
        countRows = prepare(db, "SELECT records FROM zel_file");
        addCount = prepare(db, "UPDATE zel_file SET records = records + ?1");
        return byPosition && insertRow && updateRow && removeRow && lastDrawn && saveDrawn && countRows && addCount;
    }

    sqlite3_stmt* seekStatement(int key, Seek kind) {
        sqlite3_stmt*& st = seeks[key][kind];
        if (st == nullptr) {
            const bool unique = !duplicates[static_cast<std::size_t>(key)];
            st = prepare(db, seekStatementText("records", key, kind, '?', SeekForm{unique, true}));
        }
        return st;
    }

    int16_t seek(int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit, std::vector<Row>& rows,
                 std::size_t& found) override {
        found = 0;
        sqlite3_stmt* st = seekStatement(key, kind);
        if (st == nullptr) return statusIoError;
        sqlite3_bind_blob(st, 1, norm.data(), static_cast<int>(norm.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, seq);
        sqlite3_bind_int64(st, 3, static_cast<int64_t>(limit));
        if (rows.size() < limit) rows.resize(limit);
        const KeyDefinition& def = specification.keys[static_cast<std::size_t>(key)];
        int rc;
        // The statement selects pos, data and, for a key with duplicates, sN;
        // kN is the record's key in normalised form, as every write stores it.
        // The record is taken through one column value: a connection of one
        // thread (NOMUTEX) may read an unprotected value.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Row& r = rows[found++];
            r.pos = sqlite3_column_int64(st, 0);
            sqlite3_value* data = sqlite3_column_value(st, 1);
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_value_blob(data));
            const std::size_t size = static_cast<std::size_t>(sqlite3_value_bytes(data));
            r.data.resize(size);  // in place: the rows of a batch are reused by the next
            if (size > 0) std::memcpy(r.data.data(), bytes, size);
            normalizeRecordKey(specification, def, bytes, size, r.norm);
            r.seq = def.duplicates ? sqlite3_column_int64(st, 2) : 0;
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return rc == SQLITE_DONE ? int16_t{statusOk} : statusFromSqlite(rc);
    }

    int16_t fetch(int64_t pos, FullRow& row) override {
        sqlite3_stmt* st = byPosition;
        sqlite3_bind_int64(st, 1, pos);
        int rc = sqlite3_step(st);
        int16_t status = statusOk;
        if (rc == SQLITE_ROW) {
            row.pos = pos;
            row.data.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1));
            row.norms.resize(keys);
            row.seqs.resize(keys);
            for (std::size_t k = 0; k < keys; ++k) {
                const int c = 2 + 2 * static_cast<int>(k);
                row.norms[k].assign(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                    sqlite3_column_bytes(st, c));
                row.seqs[k] = sqlite3_column_int64(st, c + 1);
            }
        } else {
            status = rc == SQLITE_DONE ? int16_t{statusInvalidRecordAddress} : statusFromSqlite(rc);
        }
        sqlite3_reset(st);
        return status;
    }

    void forgetPending() {
        drawn = 0;
        drawnUnsaved = false;
        countChange = 0;
    }

    // The next number for a position or a duplicate sequence.
    int16_t drawNumber(int64_t& number) {
        if (drawn == 0) {
            int rc = sqlite3_step(lastDrawn);
            drawn = rc == SQLITE_ROW ? sqlite3_column_int64(lastDrawn, 0) : -1;
            sqlite3_reset(lastDrawn);
            if (rc != SQLITE_ROW) {
                drawn = 0;
                return statusFromSqlite(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
            }
        }
        if (drawn >= INT32_MAX) return statusDiskFull;  // positions are 32-bit
        number = ++drawn;
        return statusOk;
    }

    // Writes what the transaction kept in memory: the record count, and the last
    // number drawn when an update drew it (inserts move sqlite_sequence themselves).
    int16_t savePending() {
        int rc = SQLITE_DONE;
        if (countChange != 0) {
            sqlite3_bind_int64(addCount, 1, countChange);
            rc = sqlite3_step(addCount);
            sqlite3_reset(addCount);
        }
        if (rc == SQLITE_DONE && drawnUnsaved) {
            sqlite3_bind_int64(saveDrawn, 1, drawn);
            rc = sqlite3_step(saveDrawn);
            sqlite3_reset(saveDrawn);
        }
        if (rc == SQLITE_DONE && stampCommit(db, chainNumber) != SQLITE_OK) rc = SQLITE_ERROR;
        forgetPending();
        return rc == SQLITE_DONE ? int16_t{statusOk} : statusFromSqlite(rc);
    }

    int16_t begin(bool) override {
        forgetPending();
        if (!writable) return statusAccessDenied;
        int rc = exec(db, "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) {
            // With the write lock held nobody else adds to the journal.
            startsJournal = journalEmpty(path);
            crashPoint("begun");
        }
        return rc == SQLITE_OK ? int16_t{statusOk} : statusFromSqlite(rc);
    }

    // The counter is odd while the commit becomes visible, so no reader trusts
    // rows read ahead across it, whatever point this process dies at.
    int16_t commit() override {
        int16_t status = savePending();
        if (status == statusOk) {
            announceCommit(counter);
            crashPoint("before-commit");
            int rc = exec(db, "COMMIT");
            crashPoint("after-commit");
            finishCommit(counter);
            if (rc != SQLITE_OK) status = statusFromSqlite(rc);
            // A new journal: no closed copy of the file may match it (sqlite_file_guard.h).
            if (rc == SQLITE_OK && startsJournal) startJournalGeneration(db);
            startsJournal = false;
        }
        if (status != statusOk) exec(db, "ROLLBACK");
        forgetPending();
        return status;
    }

    void rollback() override {
        forgetPending();
        startsJournal = false;
        exec(db, "ROLLBACK");
    }

    void bindKeys(sqlite3_stmt* st, const std::vector<std::string>& norms) {
        for (std::size_t k = 0; k < norms.size(); ++k)
            sqlite3_bind_blob(st, 2 + 2 * static_cast<int>(k), norms[k].data(), static_cast<int>(norms[k].size()),
                              SQLITE_STATIC);
    }

    int16_t insert(const uint8_t* data, uint32_t size, const std::vector<std::string>& norms, int64_t& pos,
                   std::vector<int64_t>& seqs) override {
        int16_t s = drawNumber(pos);
        if (s != statusOk) return s;
        seqs.assign(keys, 0);
        for (std::size_t k = 0; k < keys; ++k)
            if (duplicates[k]) seqs[k] = pos;
        sqlite3_stmt* st = insertRow;
        sqlite3_bind_blob(st, 1, data, static_cast<int>(size), SQLITE_STATIC);
        bindKeys(st, norms);
        for (std::size_t k = 0; k < keys; ++k) sqlite3_bind_int64(st, 3 + 2 * static_cast<int>(k), seqs[k]);
        sqlite3_bind_int64(st, 2 + 2 * static_cast<int>(keys), pos);
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) return statusFromSqlite(rc);
        crashPoint("insert");
        ++countChange;
        return statusOk;
    }

    int16_t update(int64_t pos, const uint8_t* data, uint32_t size, const std::vector<std::string>& norms,
                   std::vector<int64_t>& seqs) override {
        FullRow old;
        int16_t s = fetch(pos, old);
        if (s != statusOk) return s == statusInvalidRecordAddress ? int16_t{statusInvalidPositioning} : s;
        // A duplicate key that gets a new value goes after the records that
        // already have it: it draws a new sequence number.
        seqs.assign(keys, 0);
        int64_t number = 0;
        for (std::size_t k = 0; k < keys; ++k) {
            seqs[k] = old.seqs[k];
            if (!duplicates[k] || norms[k] == old.norms[k]) continue;
            if (number == 0) {
                int16_t d = drawNumber(number);
                if (d != statusOk) return d;
                drawnUnsaved = true;
            }
            seqs[k] = number;
        }
        sqlite3_stmt* st = updateRow;
        sqlite3_bind_blob(st, 1, data, static_cast<int>(size), SQLITE_STATIC);
        bindKeys(st, norms);
        for (std::size_t k = 0; k < keys; ++k) sqlite3_bind_int64(st, 3 + 2 * static_cast<int>(k), seqs[k]);
        sqlite3_bind_int64(st, 2 + 2 * static_cast<int>(keys), pos);
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return rc == SQLITE_DONE ? int16_t{statusOk} : statusFromSqlite(rc);
    }

    int16_t remove(int64_t pos) override {
        sqlite3_bind_int64(removeRow, 1, pos);
        int rc = sqlite3_step(removeRow);
        sqlite3_reset(removeRow);
        if (rc != SQLITE_DONE) return statusFromSqlite(rc);
        if (sqlite3_changes(db) == 0) return statusInvalidPositioning;
        --countChange;
        return statusOk;
    }

    int16_t count(int64_t& records) override {
        int rc = sqlite3_step(countRows);
        records = rc == SQLITE_ROW ? sqlite3_column_int64(countRows, 0) : 0;
        sqlite3_reset(countRows);
        if (rc != SQLITE_ROW) return statusFromSqlite(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
        records += countChange;  // this process's transaction sees its own writes
        return statusOk;
    }

    bool hasSignal() override { return counter != nullptr; }
    // While the counter is odd a commit is under way (or its writer died in
    // one): each answer is then a value never given before, so nothing read
    // ahead meanwhile is trusted.
    uint64_t changes() override {
        const uint64_t v = counter ? counter->load(std::memory_order_acquire) : 0;
        return counterSteady(v) ? v : (uint64_t{1} << 63) | ++unsteady;
    }
    // commit() moves the counter itself, before and after.
};

int16_t buildDatabase(const std::string& path, const FileSpecification& specification) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // The chain number the journal identity starts from (sqlite_file_guard.h).
    std::string sql = "PRAGMA application_id = " + std::to_string(applicationId) + "; PRAGMA user_version = " +
                      std::to_string(static_cast<int32_t>(newChainNumber())) + "; PRAGMA journal_mode = WAL; BEGIN;"
                      " CREATE TABLE zel_file(id INTEGER PRIMARY KEY CHECK (id = 1), format INTEGER NOT NULL,"
                      " specification BLOB NOT NULL, records INTEGER NOT NULL);"
                      " CREATE TABLE records(pos INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL";
    for (std::size_t k = 0; k < specification.keys.size(); ++k)
        sql += ", k" + std::to_string(k) + " BLOB NOT NULL, s" + std::to_string(k) + " INTEGER NOT NULL";
    sql += ");";
    for (std::size_t k = 0; k < specification.keys.size(); ++k)
        sql += " CREATE UNIQUE INDEX key" + std::to_string(k) + " ON records(" + keyColumns(static_cast<int>(k)) +
               ");";
    if (rc == SQLITE_OK) rc = exec(db, sql.c_str());
    if (rc == SQLITE_OK) {
        sqlite3_stmt* st = prepare(db, "INSERT INTO zel_file VALUES (1, ?1, ?2, 0)");
        rc = st ? SQLITE_OK : SQLITE_ERROR;
        if (st) {
            sqlite3_bind_int(st, 1, storageFormat);
            sqlite3_bind_blob(st, 2, specification.block.data(), static_cast<int>(specification.block.size()),
                              SQLITE_STATIC);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
            sqlite3_finalize(st);
        }
    }
    if (rc == SQLITE_OK) rc = exec(db, "COMMIT");
    // Closing the last connection checkpoints and removes the WAL, so the
    // database is complete in its one file.
    if (sqlite3_close(db) != SQLITE_OK) rc = SQLITE_ERROR;
    // SQLite makes databases 0644 whatever the umask; a data file is made like
    // any other file, so a group that may write the folder's files may write it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (rc == SQLITE_OK && ::chmod(path.c_str(), 0666 & ~mask) != 0) rc = SQLITE_ERROR;
    return rc == SQLITE_OK ? statusOk : statusCreateIoError;
}

// Takes the open lock. An opener that finds nobody else has the file open
// (byte 0 free while it holds the gate) first sets aside a journal that was
// written for another copy of the file; nobody can be using it then.
int16_t takeOpenLock(int fd, bool lockWritable, bool exclusive, bool loadedHere, const std::string& path) {
    if (fd < 0) return exclusive ? statusAccessDenied : statusOk;
    bool locked = false;
    int16_t status = statusOk;
    if (lockWritable && !loadedHere && lockByte(fd, openGateByte, true, true) == LockResult::acquired) {
        if (lockByte(fd, openLockByte, true, false) == LockResult::acquired) {
            if (!setAsideForeignJournal(path)) status = statusAccessDenied;
            // Turning the exclusive lock into a shared one is one step: nobody
            // slips in between.
            if (status == statusOk && !exclusive) lockByte(fd, openLockByte, false, false);
            locked = true;
        }
        unlockByte(fd, openGateByte);
    }
    if (status != statusOk || locked) return status;
    switch (lockByte(fd, openLockByte, exclusive, false)) {
    case LockResult::acquired: return statusOk;
    case LockResult::conflict: return statusFileLocked;
    case LockResult::denied: return statusAccessDenied;
    default: return statusIoError;
    }
}

struct EmbeddedStore final : Store {
    StoreAbilities abilities() const override { return {}; }
    std::set<FileKey> live;

    int16_t create(const std::string& name, const FileSpecification& specification, bool replace) override {
        const std::string path = os::mapPath(name);
        struct stat existing {};
        const bool exists = ::stat(path.c_str(), &existing) == 0;
        if (exists && !replace) return statusFileExists;
        // Holding the open lock exclusively keeps every open out while the file is
        // replaced, and tells us whether anyone has it open now.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        bool lockWritable = false;
        int fd = openLockFile(path, exists ? existing.st_mode : 0666 & ~mask, lockWritable);
        if (fd < 0 || !lockWritable) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            return error == EACCES || error == EROFS || fd >= 0 ? statusAccessDenied : statusCreateIoError;
        }
        const LockResult lr = lockByte(fd, openLockByte, true, false);
        if (lr != LockResult::acquired) {
            ::close(fd);
            return lr == LockResult::conflict ? statusFileLocked : statusCreateIoError;
        }
        // A journal without its data file belongs to no file: a new file under
        // the name starts from nothing, and the journal is kept aside, not applied.
        if (!exists && !setAsideOrphanJournal(path)) {
            ::close(fd);
            return statusCreateIoError;
        }
        const std::string temporary = path + ".new" + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        int16_t status = buildDatabase(temporary, specification);
        if (status == statusOk) {
            if (!replace) {
                // link() refuses an existing target, so a racing creator loses cleanly.
                if (::link(temporary.c_str(), path.c_str()) != 0)
                    status = errno == EEXIST ? statusFileExists : statusCreateIoError;
            } else {
                ::unlink((path + "-wal").c_str());
                ::unlink((path + "-shm").c_str());
                if (::rename(temporary.c_str(), path.c_str()) != 0) status = statusCreateIoError;
            }
        }
        ::unlink(temporary.c_str());
        ::unlink((temporary + "-wal").c_str());
        ::unlink((temporary + "-shm").c_str());
        if (status == statusOk) {
            // The lock file's change counter must move: rows read ahead from the
            // old file are no longer true.
            if (std::atomic<uint64_t>* counter = mapChangeCounter(fd, true)) {
                announceCommit(counter);
                finishCommit(counter);
                unmapChangeCounter(counter);
            }
        }
        ::close(fd);
        return status;
    }

    int16_t remove(const std::string& name) override {
        const std::string path = os::mapPath(name);
        struct stat existing {};
        if (::stat(path.c_str(), &existing) != 0) return statusFileNotFound;
        bool lockWritable = false;
        const std::string lockName = lockFileName(path);
        int fd = openLockFile(path, existing.st_mode, lockWritable);
        if (fd < 0 || !lockWritable) {
            if (fd >= 0) ::close(fd);
            return statusAccessDenied;
        }
        const LockResult lr = lockByte(fd, openLockByte, true, false);
        if (lr != LockResult::acquired) {
            ::close(fd);
            return lr == LockResult::conflict ? statusFileLocked : statusAccessDenied;
        }
        int16_t status = ::unlink(path.c_str()) == 0 ? int16_t{statusOk} : int16_t{statusAccessDenied};
        if (status == statusOk) {
            ::unlink((path + "-wal").c_str());
            ::unlink((path + "-shm").c_str());
            ::unlink(lockName.c_str());
        }
        ::close(fd);
        return status;
    }

    int16_t open(const std::string& name, bool exclusive, std::string& identity,
                 std::unique_ptr<OpenLock>& lock) override {
        const std::string path = os::mapPath(name);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? statusAccessDenied : statusFileNotFound;
        if (!S_ISREG(st.st_mode)) return statusFileNotFound;
        const std::string network = networkFileSystemOf(path);
        if (!network.empty()) {
            tellStoreNotice("recman: " + path + " is on a network file system (" + network +
                            "), where the data files' locks and journals are not safe; use the database server "
                            "store (ZELDB, or [Dades] Servidor in Vesk.ini), or set ZEL_NETWORK_DATA=accept to "
                            "take the risk");
            return statusAccessDenied;
        }
        auto l = std::make_unique<EmbeddedLock>();
        bool lockWritable = false;
        l->fd = openLockFile(path, st.st_mode, lockWritable);
        const int16_t status =
            takeOpenLock(l->fd, lockWritable, exclusive, live.count({st.st_dev, st.st_ino}) != 0, path);
        if (status != statusOk) return status;
        identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        lock = std::move(l);
        return statusOk;
    }

    std::vector<FileHolder> holdersOf(const std::string& name) override { return openLockHolders(os::mapPath(name)); }

    int16_t load(const std::string& name, const std::string& identity, FileSpecification& specification,
                 std::unique_ptr<StoreFile>& out) override {
        const std::string path = os::mapPath(name);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? statusAccessDenied : statusFileNotFound;
        auto f = std::make_unique<EmbeddedFile>();
        f->path = path;
        bool readOnly = false;
        int rc = openDatabase(path, f->db, readOnly);
        if (rc != SQLITE_OK) return openStatusFromSqlite(rc);
        if (!readOnly) checkpointWhenFull(f->db);
        sqlite3_busy_timeout(f->db, openBusyTimeoutMs);
        int16_t status = statusNotADataFile;
        sqlite3_stmt* app = nullptr;
        rc = sqlite3_prepare_v2(f->db, "PRAGMA application_id", -1, &app, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(app);
        if (rc == SQLITE_ROW && sqlite3_column_int(app, 0) == applicationId) {
            sqlite3_stmt* st2 = nullptr;
            rc = sqlite3_prepare_v2(f->db, "SELECT format, specification FROM zel_file WHERE id = 1", -1, &st2,
                                    nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_step(st2);
            if (rc == SQLITE_ROW && sqlite3_column_int(st2, 0) == storageFormat) {
                const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(st2, 1));
                // A key type this engine does not order keeps its own status: the
                // file is a data file, one that must not be walked here.
                status = parseSpecification(b, sqlite3_column_bytes(st2, 1), specification);
                if (status != statusOk && status != statusInvalidKeyType) status = statusNotADataFile;
            } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                status = openStatusFromSqlite(rc);
            }
            sqlite3_finalize(st2);
        } else if (rc != SQLITE_ROW) {
            // Busy, unreadable or not a database at all: only the last is the file's fault.
            status = openStatusFromSqlite(rc);
        }
        sqlite3_finalize(app);
        sqlite3_busy_timeout(f->db, busyTimeoutMs);
        if (status == statusOk) {
            f->keys = specification.keys.size();
            f->specification = specification;
            for (const KeyDefinition& k : specification.keys) f->duplicates.push_back(k.duplicates ? 1 : 0);
            if (!f->prepareStatements()) status = statusNotADataFile;
        }
        // WAL makes NORMAL safe against corruption; the larger cache and the mapping
        // keep walks and loads of files of a million records off the read calls.
        if (status == statusOk)
            exec(f->db, "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; PRAGMA mmap_size = 1073741824");
        if (status != statusOk) return status;
        bool lockWritable = false;
        const int fd = openLockFile(path, st.st_mode, lockWritable);
        if (fd >= 0) {
            f->counter = mapChangeCounter(fd, lockWritable);  // the mapping outlives the descriptor
            f->counterWritable = f->counter != nullptr && lockWritable;
            ::close(fd);
        }
        // Writes move the counter: only where it can be moved.
        f->writable = !readOnly && f->counterWritable;
        f->key = {st.st_dev, st.st_ino};
        f->live = &live;
        live.insert(f->key);
        out = std::move(f);
        return statusOk;
    }
};

}  // namespace

std::unique_ptr<Store> makeEmbeddedStore() { return std::make_unique<EmbeddedStore>(); }

int16_t buildEmbeddedFile(const std::string& path, const FileSpecification& specification) {
    return buildDatabase(path, specification);
}

}  // namespace recman
