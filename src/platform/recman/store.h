// What the record manager's engine needs of the place its data files live.
//
// The engine (engine.cpp) keeps everything the record manager's calls mean:
// position blocks, currency, statuses, lock biases and their waits, read-ahead
// and transactions. A store keeps records: it seeks ranges along a key, fetches
// a record by position, inserts, updates and deletes, runs write transactions,
// takes the locks of opens and records, and tells whether anybody committed to
// a file. Three stores exist: the embedded one (one SQLite database per data
// file, sqlite_store.cpp), the server one (every data file in one PostgreSQL
// database, pg_store.cpp) and, for tests, one in memory with switches that make
// it fail on purpose (memory_store.h). Statuses are the record manager's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/recman/file_specification.h"

namespace recman {

// The range seeks along a key. After and before continue from a place
// (normalised key, sequence): the rows strictly past it.
enum Seek { seekFirst, seekLast, seekEqual, seekGreaterOrEqual, seekGreater, seekLessOrEqual, seekLess,
            seekAfter, seekBefore, seekKinds };

inline bool seekIsForward(Seek s) {
    return s == seekFirst || s == seekEqual || s == seekGreaterOrEqual || s == seekGreater || s == seekAfter;
}

// What a store asks of its seek statements besides the kind of seek.
struct SeekForm {
    // The key has no duplicates: every sN is 0, so after and before compare kN
    // alone. SQLite steps its index over a plain comparison without testing
    // each row again, as it does for a comparison of pairs. Parameter 2 then
    // goes unused, which only SQLite lets a prepared statement do.
    bool unique = false;
    // The store works kN out of the record (normalizeRecordKey) and sN is 0
    // for a unique key: the statement selects pos, data and, for a key with
    // duplicates, sN. Decoding kN costs SQLite more per row than working it out.
    bool keyFromRecord = false;
};

// The one statement both SQL stores run for a seek along key N of a table
// whose columns are pos, data and kN, sN (the key's normalised value and its
// duplicate sequence). Parameters, numbered with mark ('?' for SQLite, '$' for
// PostgreSQL): 1 the value or place, 2 the place's sequence, 3 the row limit.
// It selects pos, data, kN, sN, or what form.keyFromRecord says.
inline std::string seekStatementText(const std::string& table, int key, Seek kind, char mark, SeekForm form = {}) {
    const std::string n = std::to_string(key);
    const std::string k = "k" + n, s = "s" + n;
    const std::string p1 = std::string(1, mark) + "1", p2 = std::string(1, mark) + "2";
    std::string sql = "SELECT pos, data";
    if (!form.keyFromRecord) sql += ", " + k + ", " + s;
    else if (!form.unique) sql += ", " + s;
    sql += " FROM " + table;
    switch (kind) {
    case seekEqual: sql += " WHERE " + k + " = " + p1; break;
    case seekGreaterOrEqual: sql += " WHERE " + k + " >= " + p1; break;
    case seekGreater: sql += " WHERE " + k + " > " + p1; break;
    case seekLessOrEqual: sql += " WHERE " + k + " <= " + p1; break;
    case seekLess: sql += " WHERE " + k + " < " + p1; break;
    case seekAfter:
        if (form.unique) sql += " WHERE " + k + " > " + p1;
        else sql += " WHERE (" + k + ", " + s + ") > (" + p1 + ", " + p2 + ")";
        break;
    case seekBefore:
        if (form.unique) sql += " WHERE " + k + " < " + p1;
        else sql += " WHERE (" + k + ", " + s + ") < (" + p1 + ", " + p2 + ")";
        break;
    default: break;
    }
    if (seekIsForward(kind)) sql += " ORDER BY " + k + ", " + s;
    else sql += " ORDER BY " + k + " DESC, " + s + " DESC";
    return sql + " LIMIT " + std::string(1, mark) + "3";
}

// A record as a seek along key N finds it.
struct Row {
    int64_t pos = 0;
    std::string data;
    std::string norm;  // key N in normalised form (file_specification.h)
    int64_t seq = 0;   // orders duplicates of key N: 0 for a unique key
};

// A record with every key's place.
struct FullRow {
    int64_t pos = 0;
    std::string data;
    std::vector<std::string> norms;
    std::vector<int64_t> seqs;
};

// denied: this user may not lock the file's records (the engine answers 46).
enum class LockResult { acquired, conflict, denied, failed };

// The locks of one open of a data file: its open lock (shared for a normal open,
// exclusive for an exclusive one) and the record locks it takes. Locks conflict
// between opens of different processes; the engine settles conflicts between
// opens of one process itself. release lets the open lock go (the engine
// calls it as it closes the open); destroying the object lets every lock go
// that release has not, without waiting for anything on a network.
struct OpenLock {
    virtual ~OpenLock() = default;
    virtual void release() {}
    virtual LockResult lockRecord(int64_t pos, bool wait) = 0;
    virtual void unlockRecord(int64_t pos) = 0;
};

// One data file as this process sees it, shared by every open of it.
//
// Writes: insert, update and remove run inside a write transaction, begun by
// begin and ended by commit or rollback; a write that fails leaves nothing of
// itself behind and the transaction usable. Positions are drawn from one
// sequence per file with the duplicate sequences, stable for a record's life
// and never given again; a duplicate key gets the number drawn for the write
// that gave it its value (insert: the position), so equal keys come back in
// the order they got that value.
struct StoreFile {
    virtual ~StoreFile() = default;
    // Up to limit rows along key (rows[0..found)), nearest first. norm and seq
    // are the search value, or the place for after and before. After and
    // before may give more than limit rows when the store asked for more ahead
    // of a walk; fewer than limit means there are no more.
    virtual int16_t seek(int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit,
                         std::vector<Row>& rows, std::size_t& found) = 0;
    // The record at pos; 43 when there is none.
    virtual int16_t fetch(int64_t pos, FullRow& row) = 0;
    // forOneWrite: the transaction holds one write and ends right after it;
    // otherwise it is (this file's part of) the process transaction.
    virtual int16_t begin(bool forOneWrite) = 0;
    virtual int16_t commit() = 0;
    virtual void rollback() = 0;
    // norms: every key's normalised value. seqs receives every key's sequence.
    virtual int16_t insert(const uint8_t* data, uint32_t size, const std::vector<std::string>& norms,
                           int64_t& pos, std::vector<int64_t>& seqs) = 0;
    // 8 when the record is gone.
    virtual int16_t update(int64_t pos, const uint8_t* data, uint32_t size, const std::vector<std::string>& norms,
                           std::vector<int64_t>& seqs) = 0;
    virtual int16_t remove(int64_t pos) = 0;
    // The number of records, this process's uncommitted writes included.
    virtual int16_t count(int64_t& records) = 0;
    // The change signal: a number that moves whenever anybody (this process
    // included) commits to the file, and is never the same before and after a
    // commit, even one whose writer died in it. hasSignal false: no such
    // number, and nothing may be read ahead.
    virtual bool hasSignal() = 0;
    virtual uint64_t changes() = 0;
};

// What a store can do, stated once by the store and read by the engine.
struct StoreAbilities {
    // The process transaction is one transaction of the store across every
    // file written in it, committed all or nothing (the server store). Where
    // each file commits on its own (the embedded and in-memory stores), a
    // crash between two commits would keep half of it: the engine holds a
    // process transaction to the first file it writes, and refuses a write to
    // another with 40.
    bool transactionsSpanFiles = false;
    // Every fetch costs a round trip on a network, rows cost little: equal
    // reads on a unique key read ahead too (lookups of values one after
    // another come from one batch), and a read just past the rows read ahead
    // goes on with the batch after them.
    bool fetchesCostARoundTrip = false;
    // How many rows a step that finds no row read ahead fetches: 0 lets the
    // engine grow batches twice as large as a walk goes on, up to a few
    // hundred (cheap fetches); a number is the most, which the batches reach
    // growing fourfold, so a short walk does not fetch rows it never reads.
    std::size_t readAheadRows = 0;
};

// A place data files live. name: the caller's name of a data file ("\" or "/",
// any letter case).
struct Store {
    virtual ~Store() = default;
    // Stated once: the engine reads it when it loads a file.
    virtual StoreAbilities abilities() const = 0;
    // Requests sent to a database server and waited for since the store was
    // made: the cost of calls on a network. 0 for stores without a network.
    virtual uint64_t roundTrips() const { return 0; }
    // Creates (replace: or replaces, unless it is open) a data file; does not open it.
    virtual int16_t create(const std::string& name, const FileSpecification& specification, bool replace) = 0;
    // Removes a data file that no one has open (85 when someone has; 12 when
    // there is none).
    virtual int16_t remove(const std::string& name) = 0;
    // Finds a data file and takes its open lock. identity names the file the
    // same way for every name that reaches it.
    virtual int16_t open(const std::string& name, bool exclusive, std::string& identity,
                         std::unique_ptr<OpenLock>& lock) = 0;
    // Word that a request comes soon: a store on a network may begin
    // connecting while the program goes on. Nothing to report: the first
    // request reports what went wrong.
    virtual void connectAhead() {}
    // Word that normal opens of these files come next: a store whose every
    // request costs a round trip may find them and take their open locks in
    // one. Nothing to report: each open still answers for its own file.
    virtual void expectOpens(const std::vector<std::string>& names) {}
    // The file's connection for this process, after open found it.
    virtual int16_t load(const std::string& name, const std::string& identity, FileSpecification& specification,
                         std::unique_ptr<StoreFile>& file) = 0;
    // Waits up to timeoutMs for news of a commit by another process to a file
    // loaded here; true when some arrived. The embedded store's signal moves at
    // the commit itself: it has no news to wait for.
    virtual bool awaitNews(int timeoutMs) { return false; }
    // What the store last reported about a failure (for messages), "" if nothing.
    virtual std::string lastError() const { return {}; }
    // True once after a connection was lost with a transaction or record locks
    // on it: they are gone, and the engine lets go of what it knew of them.
    virtual bool sessionLost() { return false; }
};

std::unique_ptr<Store> makeEmbeddedStore();
// connection: a libpq connection string; rootDir: names are made relative to
// it; source: where the string came from, for messages ("ZELDB").
std::unique_ptr<Store> makeServerStore(const std::string& connection, const std::string& rootDir,
                                       const std::string& source = "ZELDB");

}  // namespace recman
