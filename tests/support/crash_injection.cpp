/*
 * Lets a test kill its own process with SIGKILL at a chosen crash point of the record manager.
 * killAtCrashPoint parses the spec into the shared wantedPoint, wantedHit and hits, then sets
 * recman::crashHook.reached to reached, which counts matching points and kills on the wanted hit.
 * For the point "db-write" it also registers, once, a default SQLite VFS named "zelcrash". That
 * VFS wraps the previous default VFS's files so that each write to a main database file first
 * passes that point. Only databases opened after the call go through the wrapper.
 */
#include "tests/support/crash_injection.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/recman/crash_points.h"

namespace testsupport {

namespace {

// The point and the count a process dies at (one per process: it dies).
char wantedPoint[64] = {};
// Which matching hit kills: 1 kills on the first, 3 on the third; killAtCrashPoint only stores
// values of at least 1.
long wantedHit = 1;
// Matching points seen since the last killAtCrashPoint, which resets it to zero.
long hits = 0;

// Other points pass untouched. With spec "db-write:3" the third call with "db-write" makes hits 3,
// which meets wantedHit, and the process gets SIGKILL, so no exit handler or destructor runs.
void reached(const char* point) {
    if (std::strcmp(point, wantedPoint) != 0) return;
    if (++hits >= wantedHit) ::kill(::getpid(), SIGKILL);
}

// Every database (not journal) file goes through this wrapper of the default
// file layer, which passes the point "db-write" before each write to it.
struct CrashFile {
    // Must come first: SQLite hands the wrapper methods this sqlite3_file, which they cast back to
    // CrashFile.
    sqlite3_file base;
    // The previous default VFS's file, placed in the same allocation directly after this struct;
    // installCrashVfs enlarges szOsFile for it.
    sqlite3_file* real;
    // Set only for SQLITE_OPEN_MAIN_DB, so journal, WAL and temporary files never pass the crash
    // point.
    bool database;
};

sqlite3_vfs* realVfs = nullptr;
// Filled once by installCrashVfs; each open wrapper file points at it, and every method just
// forwards to the real file's own methods.
sqlite3_io_methods crashMethods {};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<CrashFile*>(f)->real; }

int crashClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int crashRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return realOf(f)->pMethods->xRead(realOf(f), p, n, at); }
int crashWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    // The point comes before the real write, so a kill here leaves that write undone.
    if (reinterpret_cast<CrashFile*>(f)->database) recman::crashPoint("db-write");
    return realOf(f)->pMethods->xWrite(realOf(f), p, n, at);
}
int crashTruncate(sqlite3_file* f, sqlite3_int64 n) { return realOf(f)->pMethods->xTruncate(realOf(f), n); }
int crashSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int crashFileSize(sqlite3_file* f, sqlite3_int64* n) { return realOf(f)->pMethods->xFileSize(realOf(f), n); }
int crashLock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
int crashUnlock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
int crashReserved(sqlite3_file* f, int* r) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r); }
int crashControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int crashSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int crashCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int crashShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
    return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, p);
}
int crashShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void crashShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int crashShmUnmap(sqlite3_file* f, int del) { return realOf(f)->pMethods->xShmUnmap(realOf(f), del); }
int crashFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
    return realOf(f)->pMethods->xFetch(realOf(f), at, n, p);
}
int crashUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), at, p); }

int crashOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* c = reinterpret_cast<CrashFile*>(f);
    // The real file sits in the bytes after the wrapper, inside the szOsFile-sized block SQLite
    // allocated for this file.
    c->real = reinterpret_cast<sqlite3_file*>(c + 1);
    c->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = realVfs->xOpen(realVfs, name, c->real, flags, outFlags);
    // When the real open fails or gives no methods, the wrapper also shows no methods, so SQLite
    // treats the file as never opened and calls no xClose on it.
    c->base.pMethods = rc == SQLITE_OK && c->real->pMethods != nullptr ? &crashMethods : nullptr;
    return rc;
}

void installCrashVfs() {
    // Registering twice would copy the wrapper over itself and nest it, so later calls return at
    // once.
    static bool done = false;
    if (done) return;
    done = true;
    realVfs = sqlite3_vfs_find(nullptr);
    // A copy of the default VFS whose xOpen, name and file size are then changed; every other
    // method stays the original one.
    static sqlite3_vfs vfs = *realVfs;
    vfs.szOsFile = static_cast<int>(sizeof(CrashFile)) + realVfs->szOsFile;
    vfs.zName = "zelcrash";
    vfs.xOpen = crashOpen;
    crashMethods = {3,           crashClose,      crashRead,      crashWrite,       crashTruncate,
                    crashSync,   crashFileSize,   crashLock,      crashUnlock,      crashReserved,
                    crashControl, crashSectorSize, crashCharacteristics, crashShmMap, crashShmLock,
                    crashShmBarrier, crashShmUnmap, crashFetch,   crashUnfetch};
    // The 1 makes this the default VFS, so any later sqlite3_open without a VFS name uses it.
    sqlite3_vfs_register(&vfs, 1);
}

}  // namespace

// "db-write" kills at the first hit, "db-write:2" at the second. The spec is refused for ":2",
// "db-write:0", "db-write:", "db-write:2x" and for a point of 64 characters or more. The length
// limit leaves room for the terminating NUL in wantedPoint.
bool killAtCrashPoint(const std::string& spec) {
    const std::size_t colon = spec.find(':');
    const std::string point = spec.substr(0, colon);
    if (point.empty() || point.size() >= sizeof wantedPoint) return false;
    long n = 1;
    if (colon != std::string::npos) {
        char* end = nullptr;
        n = std::strtol(spec.c_str() + colon + 1, &end, 10);
        // An empty count or trailing characters leave end short of the string's end, or give n of
        // 0, so both are refused.
        if (*end != '\0' || n < 1) return false;
    }
    std::memcpy(wantedPoint, point.c_str(), point.size() + 1);
    wantedHit = n;
    hits = 0;
    // Every other point comes from the record manager's own code through crashHook; only database
    // writes need the VFS wrapper.
    if (point == "db-write") installCrashVfs();
    recman::crashHook.reached = reached;
    return true;
}

}  // namespace testsupport
