// The server store: every data file of an installation in one PostgreSQL
// database, reached through libpq on one session per process (pg_session.h).
//
//   zel_files(id, name, format, specification)
//       one row per data file: name is its path relative to the root folder
//       ("/" between folders, letters in lower case), specification the block
//       as created (record count zeroed). Stat counts the records: a count kept
//       in this row would make every write of a long transaction slower than
//       the one before (each update of one row in one transaction walks all its
//       earlier versions).
//       The catalogue is its maker's (the administrator's): other roles may
//       read it only, and make a file's tables only through zel_create_file
//       (server_catalogue.h).
//   zel_r<id>(pos, data, k0, s0, k1, s1, ...), UNIQUE INDEX (kN, sN)
//       the records, as in the embedded store: kN key N normalised, sN the
//       duplicate sequence (0 for a unique key).
//   zel_s<id>
//       the sequence positions and duplicate sequences are drawn from;
//       positions stay below 2^31.
//   trigger zel_changed on zel_r<id>
//       notifies channel zel_<id> after every statement that writes, delivered
//       at commit: this is the change signal (pg_notify.cpp).
//
// Locks are session-level advisory locks in a key space of our own
// (pg_session.h, pg_locks.cpp): they go away when the process ends or its
// session drops. The process transaction is one PostgreSQL transaction on the
// one session; each write inside it runs under a savepoint, so a write that
// fails leaves nothing of itself and the transaction usable, and a statement
// that fails outside a savepoint (the server then undoes the transaction)
// makes its end fail: an end that answers 0 kept every write that answered 0.
// A write outside it is one statement in its own implicit transaction: one
// round trip.
//
// Reads ahead fetch up to a thousand rows a step (a round trip costs more than
// the rows), the first steps of a walk fewer; when a full batch of a walk
// arrives, the next one is asked for at once (pg_read_ahead.cpp), and its
// answer is read as soon as it has come whole (looked for between steps,
// every 100 microseconds) and the one after it asked for, so the server goes
// on finding rows while the steps go through the batches before: up to two
// wait for the steps while a third is on its way. A walk that nothing else
// interrupts asks for larger batches, up to about 4,000 receipts. A reader
// looks for notifications at most once a millisecond: a commit of another
// process shows in reads answered from rows read ahead (steps,
// greater-or-equal reads) once its notification has arrived and been seen,
// about a millisecond after the commit on a quiet network; every other read
// asks the server.
//
// The session is made at the first request, or begun ahead of it
// (connectAhead: the programs begin it as soon as they know their root
// folder) so that the server starts the session while the program reads its
// settings and forms; a host list is connected to at the first request,
// where libpq tries the hosts in turn within their time limits.
//
// An open is one round trip: a pipeline takes the open lock on the catalogue
// row it finds and reads the row again after it (load keeps that row), and a
// further shared open of a file this process has open asks nothing. Opens
// announced together (expectOpens: a report's four files) are one round trip
// for all of them. The file's LISTEN goes out in the pipeline of its first
// request, committed before that runs. Statements are prepared once per session, in the
// pipeline of the request that first runs them; parameters and results travel
// in binary. Every request waited for counts in the session's roundTrips,
// which the engine reads through Store::roundTrips.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/recman/btrcall.h"
#include "platform/recman/pg_locks.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/pg_values.h"
#include "platform/recman/server_catalogue.h"
#include "platform/recman/store.h"

namespace recman {

namespace {

constexpr int storageFormat = 1;

// How often a process looks at its session for notifications: each look is
// a system call, and steps come a few microseconds apart.
constexpr auto signalLookInterval = std::chrono::milliseconds(1);
// How often it looks whether the batch asked for ahead has come, to ask for
// the one after it at once: a receipt's step takes well under a microsecond,
// a batch of them about a millisecond.
constexpr auto pumpInterval = std::chrono::microseconds(100);
// A walk that has the session to itself asks for batches up to this large,
// while an answer stays within about a megabyte (pg_read_ahead.cpp).
constexpr std::size_t largestAhead = 8192;
constexpr std::size_t largestAnswer = 1024 * 1024;

// The file id in an identity that open made ("server:" and the id); 0 for any other.
int fileIdOf(const std::string& identity) {
    constexpr std::string_view prefix = "server:";
    if (identity.compare(0, prefix.size(), prefix) != 0) return 0;
    int id = 0;
    return parseId(identity.data() + prefix.size(), identity.data() + identity.size(), id) ? id : 0;
}

std::string table(int id) { return "zel_r" + std::to_string(id); }
std::string sequence(int id) { return "zel_s" + std::to_string(id); }

struct ServerFile final : StoreFile {
    Session* c = nullptr;
    int id = 0;
    std::size_t keys = 0;
    std::vector<uint8_t> duplicates;
    FileSpecification specification;  // to work out the keys of rows a seek finds
    std::shared_ptr<const FileSpecification> shape;  // the same, for batches asked for ahead
    std::string prefix;  // of this file's statement names
    bool oneWrite = false;

    std::string keyList() const {
        std::string s;
        for (std::size_t k = 0; k < keys; ++k) s += ", k" + std::to_string(k) + ", s" + std::to_string(k);
        return s;
    }

    int16_t seek(int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit, std::vector<Row>& rows,
                 std::size_t& found) override {
        found = 0;
        const std::string n = std::to_string(key);
        const KeyDefinition& def = specification.keys[static_cast<std::size_t>(key)];
        // Rows come as pos, data and, for a key with duplicates, sN: kN is the
        // record's key in normalised form, as every write stores it, and
        // working it out costs less than the server sending it.
        const std::string sql = seekStatementText(table(id), key, kind, '$', SeekForm{!def.duplicates, true});
        const std::string name = prefix + "k" + n + "_" + std::to_string(kind);
        Result r;
        std::size_t asked = limit;  // rows the answer was asked for
        bool alone = false;         // nothing else went to the server while it was out
        if (!sentAhead(key, kind, norm, seq, limit, r, asked, alone)) {
            Params p;
            p.bytes(norm);
            p.int8(seq);
            p.int8(static_cast<int64_t>(limit));
            r = c->runPrepared(name, sql, p);
        }
        if (r.status() != PGRES_TUPLES_OK) return c->failure(r);
        const int count = r.rows();
        if (count > 0 && (PQnfields(r.r) != (def.duplicates ? 3 : 2))) return answeredOtherwise();
        // A full batch of a walk: the next one is likely asked for next. The
        // server looks for it while this one is taken apart. A walk that shares
        // the connection (the report's units and receipts) keeps to the engine's
        // size: every other request waits for the batch that is out.
        if ((kind == seekAfter || kind == seekBefore) && limit > 1 && count > 0 &&
            static_cast<std::size_t>(count) == asked && hasSignal()) {
            std::string place;
            const int last = count - 1;
            const char* record = r.binary(last, 1, -1);
            int64_t placeSeq = 0;
            if (record == nullptr || (def.duplicates && !r.int8(last, 2, placeSeq))) return answeredOtherwise();
            normalizeRecordKey(specification, def, reinterpret_cast<const uint8_t*>(record),
                               static_cast<std::size_t>(PQgetlength(r.r, last, 1)), place);
            sendAhead(key, kind, place, placeSeq,
                      alone && PQresultMemorySize(r.r) * 2 <= largestAnswer ? std::min(asked * 2, largestAhead)
                                                                             : limit,
                      name);
        }
        if (rows.size() < static_cast<std::size_t>(count)) rows.resize(count);
        for (int i = 0; i < count; ++i) {
            Row& row = rows[found];
            // Into the rows' own buffers, in place: a batch's strings are
            // reused by the next, and records and keys keep their lengths.
            const auto* bytes = reinterpret_cast<const uint8_t*>(r.binary(i, 1, -1));
            row.seq = 0;
            if (!r.int8(i, 0, row.pos) || bytes == nullptr || (def.duplicates && !r.int8(i, 2, row.seq))) {
                found = 0;
                return answeredOtherwise();
            }
            const std::size_t size = static_cast<std::size_t>(PQgetlength(r.r, i, 1));
            row.data.resize(size);
            if (size > 0) std::memcpy(row.data.data(), bytes, size);
            normalizeRecordKey(specification, def, bytes, size, row.norm);
            ++found;
        }
        return statusOk;
    }

    // An answer whose values are not what the statement selects (NULL, another
    // length or format): nothing of it is used, and the call fails.
    int16_t answeredOtherwise() {
        c->setError("database server (" + c->server + "): an answer did not hold what was asked for");
        return statusIoError;
    }

    // The answer to this seek, when it was asked for ahead (for at least limit
    // rows: asked) and still holds (moved into r); one that does not is let go.
    // alone: no other request went to the server while it was out.
    bool sentAhead(int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit, Result& r,
                   std::size_t& asked, bool& alone) {
        auto& aheads = c->aheads;
        auto a = std::find_if(aheads.begin(), aheads.end(), [&](const Session::Ahead& a) {
            return a.file == id && a.key == key && a.kind == kind && a.seq == seq && a.limit >= limit &&
                   a.norm == norm;
        });
        // A seek for one row wants it fresh (a locked read).
        if (a == aheads.end() || limit <= 1) return false;  // those of this file are kept: they may still be asked for
        const std::size_t at = static_cast<std::size_t>(a - aheads.begin());
        alone = a->tripsAtSend == c->roundTrips;
        if (!a->answered) c->settle();  // a batch after it may be out already
        if (at >= aheads.size()) return false;  // the connection failed
        // Notifications that came in with the answer: a commit seen since the
        // request went out may or may not be in it.
        c->collectSignals();
        Session::Ahead& found = aheads[at];
        const bool holds =
            found.answer.status() == PGRES_TUPLES_OK && c->signals[id] == found.signalsAtSend && !c->inTransaction();
        if (holds) {
            r = std::move(found.answer);
            asked = found.limit;
        }
        aheads.erase(aheads.begin() + static_cast<std::ptrdiff_t>(at));
        return holds;
    }

    void sendAhead(int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit,
                   const std::string& name) {
        auto& aheads = c->aheads;
        // Asked for already, as soon as the batch before it came (pump): the
        // one after the last that came goes out now, if none is out.
        if (std::any_of(aheads.begin(), aheads.end(), [&](const Session::Ahead& a) {
                return a.file == id && a.key == key && a.kind == kind && a.seq == seq && a.norm == norm;
            })) {
            c->topUp(id, key, kind);
            return;
        }
        c->forget(id);  // reads the answer that is out: one request at a time
        if (aheads.size() >= Session::maxKept) aheads.erase(aheads.begin());
        Session::Ahead a;
        a.file = id;
        a.key = key;
        a.kind = kind;
        a.norm = norm;
        a.seq = seq;
        a.limit = limit;
        a.statement = name;
        a.shape = shape;
        c->sendNext(std::move(a));
    }

    int16_t fetch(int64_t pos, FullRow& row) override {
        Params p;
        p.int8(pos);
        Result r = c->runPrepared(prefix + "fetch", "SELECT pos, data" + keyList() + " FROM " + table(id) +
                                                        " WHERE pos = $1", p);
        if (r.status() != PGRES_TUPLES_OK) return c->failure(r);
        if (r.rows() == 0) return statusInvalidRecordAddress;
        row.pos = pos;
        row.norms.resize(keys);
        row.seqs.resize(keys);
        if (r.rows() != 1 || !r.bytes(0, 1, row.data)) return answeredOtherwise();
        for (std::size_t k = 0; k < keys; ++k)
            if (!r.bytes(0, 2 + 2 * static_cast<int>(k), row.norms[k]) ||
                !r.int8(0, 3 + 2 * static_cast<int>(k), row.seqs[k]))
                return answeredOtherwise();
        return statusOk;
    }

    int16_t begin(bool forOneWrite) override {
        c->forget();  // rows read ahead do not last into a write
        oneWrite = forOneWrite;
        if (forOneWrite || c->inTransaction()) return statusOk;
        Result r = c->exec("BEGIN");
        if (!r.ok()) return c->failure(r);
        if (c->conn == nullptr || PQtransactionStatus(c->conn) != PQTRANS_INTRANS) {
            c->setError("database server (" + c->server + "): a transaction could not be begun");
            return statusIoError;
        }
        c->to(Session::State::transaction);
        return statusOk;
    }
    int16_t commit() override {
        c->forget();
        if (oneWrite) {
            oneWrite = false;
            return statusOk;
        }
        if (!c->inTransaction()) return statusOk;  // committed with another file of the process
        return c->endTransaction(true);
    }
    void rollback() override {
        c->forget();
        if (oneWrite) {
            oneWrite = false;
            return;
        }
        if (c->inTransaction()) c->endTransaction(false);
    }

    // One write: alone, or under a savepoint inside the process transaction.
    template <typename Statement>
    int16_t write(Statement statement) {
        c->forget();
        const bool guarded = !oneWrite && c->inTransaction();
        c->guardNext = guarded;
        c->savepointOpen = false;
        int16_t status = statement();
        c->guardNext = false;
        // Only a savepoint still there is rolled back to (undoGuarded): a
        // write that ran and found nothing to change (8) released it already,
        // and a rollback to a savepoint that is gone would abort the whole
        // transaction.
        if (!c->undoGuarded() && status == statusOk) status = c->undoneStatus ? c->undoneStatus : int16_t{statusIoError};
        return status;
    }

    void addKeys(Params& p, const std::vector<std::string>& norms) {
        for (const std::string& n : norms) p.bytes(n);
    }

    int16_t insert(const uint8_t* data, uint32_t size, const std::vector<std::string>& norms, int64_t& pos,
                   std::vector<int64_t>& seqs) override {
        return write([&]() -> int16_t {
            std::string columns = "pos, data", values = "n, $1";
            for (std::size_t k = 0; k < keys; ++k) {
                columns += ", k" + std::to_string(k) + ", s" + std::to_string(k);
                values += ", $" + std::to_string(2 + k) + (duplicates[k] ? ", n" : ", 0");
            }
            Params p;
            p.bytes(data, size);
            addKeys(p, norms);
            Result r = c->runPrepared(prefix + "insert", "INSERT INTO " + table(id) + "(" + columns + ") SELECT " +
                                                             values + " FROM nextval('" + sequence(id) +
                                                             "') AS n RETURNING pos",
                                      p);
            if (r.status() != PGRES_TUPLES_OK) return c->failure(r);
            if (r.rows() != 1 || !r.int8(0, 0, pos)) return answeredOtherwise();
            seqs.assign(keys, 0);
            for (std::size_t k = 0; k < keys; ++k)
                if (duplicates[k]) seqs[k] = pos;
            return statusOk;
        });
    }

    int16_t update(int64_t pos, const uint8_t* data, uint32_t size, const std::vector<std::string>& norms,
                   std::vector<int64_t>& seqs) override {
        return write([&]() -> int16_t {
            // A duplicate key that gets a new value goes after the records that
            // already have it: it draws a new sequence number. SET sees the old row.
            std::string sets = "data = $1", back;
            for (std::size_t k = 0; k < keys; ++k) {
                const std::string kn = "k" + std::to_string(k), sn = "s" + std::to_string(k);
                const std::string mark = "$" + std::to_string(2 + k);
                sets += ", " + kn + " = " + mark;
                if (duplicates[k])
                    sets += ", " + sn + " = CASE WHEN " + kn + " = " + mark + " THEN " + sn + " ELSE nextval('" +
                            sequence(id) + "') END";
                back += (k ? ", " : "") + sn;
            }
            Params p;
            p.bytes(data, size);
            addKeys(p, norms);
            p.int8(pos);
            const std::string posMark = "$" + std::to_string(2 + keys);
            Result r = c->runPrepared(prefix + "update", "UPDATE " + table(id) + " SET " + sets + " WHERE pos = " +
                                                             posMark + (keys ? " RETURNING " + back : ""),
                                      p);
            if (r.status() != PGRES_TUPLES_OK) return c->failure(r);
            if (r.rows() == 0) return statusInvalidPositioning;
            seqs.assign(keys, 0);
            if (r.rows() != 1) return answeredOtherwise();
            for (std::size_t k = 0; k < keys; ++k)
                if (!r.int8(0, static_cast<int>(k), seqs[k])) return answeredOtherwise();
            return statusOk;
        });
    }

    int16_t remove(int64_t pos) override {
        return write([&]() -> int16_t {
            Params p;
            p.int8(pos);
            Result r = c->runPrepared(prefix + "delete", "DELETE FROM " + table(id) + " WHERE pos = $1", p);
            if (r.status() != PGRES_COMMAND_OK) return c->failure(r);
            uint64_t deleted = 0;
            if (!r.changedRows(deleted) || deleted > 1) return answeredOtherwise();
            return deleted == 0 ? int16_t{statusInvalidPositioning} : int16_t{statusOk};
        });
    }

    int16_t count(int64_t& records) override {
        Result r = c->runPrepared(prefix + "count", "SELECT count(*) FROM " + table(id), Params());
        if (r.status() != PGRES_TUPLES_OK) return c->failure(r);
        if (r.rows() != 1 || !r.int8(0, 0, records)) return answeredOtherwise();
        return statusOk;
    }

    // Notifications reach a session only between transactions: inside the
    // process transaction nothing is read ahead.
    bool hasSignal() override { return !c->inTransaction() && c->conn != nullptr && c->listening.count(id); }
    uint64_t changes() override {
        const auto now = std::chrono::steady_clock::now();
        if (now - c->lastLook >= signalLookInterval) {
            c->collectSignals();
            c->pump();
        } else if (now - c->lastPump >= pumpInterval) {
            c->lastPump = now;
            c->pump();
        }
        return c->signals[id];
    }
};

struct ServerStore final : Store {
    // One PostgreSQL transaction holds the writes to every file; a round trip
    // costs more than a thousand short rows.
    StoreAbilities abilities() const override {
        return {.transactionsSpanFiles = true, .fetchesCostARoundTrip = true, .readAheadRows = 1024};
    }
    uint64_t roundTrips() const override { return c.roundTrips; }
    Session c;
    std::string root;  // folded, "/" between folders, ending in "/"
    bool schemaReady = false;

    // The name a data file has in the database (server_catalogue.h); false,
    // with the reason kept, when it lies outside the root.
    bool nameOf(const std::string& given, std::string& name) {
        return catalogueName(root, given, name) || refuseName(given);
    }
    bool refuseName(const std::string& given) {
        c.lastError = "the data file " + given + " lies outside the installation's root folder (" +
                      (root.empty() ? std::string("the name climbs above it") : root) + ")";
        return false;
    }

    // Whether the catalogue and its functions are there: true or false as
    // the server answers, the call's status otherwise.
    int16_t catalogueThere(bool& there) {
        Result r = c.exec(catalogueReadySql);
        if (!r.rowsOk()) return c.failure(r);
        if (r.rows() != 1 || !r.textBoolean(0, 0, there)) return c.failure(Result());
        return statusOk;
    }

    // Ends a transaction of the store's own (create, remove) that failed. A
    // rollback the server does not confirm gives the session up: a
    // transaction left open would take the next statements into it.
    void abandon() {
        if (c.conn == nullptr) return;
        Result r = c.exec("ROLLBACK");
        if (c.conn != nullptr && !(r.ok() && PQtransactionStatus(c.conn) == PQTRANS_IDLE))
            c.lose("the database server (" + c.server + ") did not confirm a rollback");
    }
    // COMMIT of a transaction of the store's own: 0 only when its tag says so.
    int16_t commitOwn() {
        Result r = c.exec("COMMIT");
        if (!r.ok()) return c.failure(r);
        if (r.tag() != "COMMIT") {
            c.setError("database server (" + c.server + "): the transaction was undone by the server");
            return statusIoError;
        }
        return statusOk;
    }
    // Lets go of an open lock taken here for create or remove; one the server
    // does not let go of is owed to the next request.
    void unlockOwn(int id) {
        Params u;
        u.int4(id);
        Result r = c.run("SELECT " + openUnlockCall("$1", true), u);
        bool done = false;
        if (c.conn != nullptr && !(r.rowsOk() && r.boolean(0, 0, done)))
            c.deferred.push_back("SELECT " + openUnlockCall(std::to_string(id), true));
    }
    // Tries to take a file's open lock exclusively: 0 taken, 85 not, else the failure.
    int16_t lockOwn(int id) {
        Params l;
        l.int4(id);
        Result locked = c.run("SELECT " + openLockCall("$1", true), l);
        bool taken = false;
        if (!locked.rowsOk()) return c.failure(locked);
        if (locked.rows() != 1 || !locked.boolean(0, 0, taken)) return c.failure(Result());
        return taken ? int16_t{statusOk} : int16_t{statusFileLocked};
    }

    // The catalogue's owner makes it the first time; anybody else finds it made.
    int16_t ensureSchema() {
        if (schemaReady) return statusOk;
        bool there = false;
        int16_t status = catalogueThere(there);
        if (status != statusOk) return status;
        if (!there) {
            Result r = c.exec(std::string("BEGIN; ") + catalogueSchemaSql + "; COMMIT");
            if (!r.ok() || r.tag() != "COMMIT") {
                const int16_t made = r.ok() ? int16_t{statusIoError} : c.failure(r);
                abandon();
                // Two programs making it at once: the loser finds it made.
                status = catalogueThere(there);
                if (status != statusOk) return status;
                if (!there) return made;
            }
        }
        schemaReady = true;
        return statusOk;
    }

    int16_t create(const std::string& given, const FileSpecification& specification, bool replace) override {
        std::string name;
        if (!nameOf(given, name)) return statusInvalidFileName;
        if (!c.ready()) return c.failure(Result());
        if (c.inTransaction()) return statusTransactionActive;
        c.forget();
        int16_t status = ensureSchema();
        if (status != statusOk) return status;
        Result b = c.exec("BEGIN");
        if (!b.ok()) return c.failure(b);
        int oldId = 0;
        bool oldLocked = false;
        auto fail = [&](int16_t s) {
            abandon();
            if (oldLocked) unlockOwn(oldId);
            return s;
        };
        // Only a replace looks for the file first (and may, as the catalogue's
        // owner): a plain create is refused by the catalogue when it is there.
        if (replace) {
            Params q;
            q.text(name);
            Result found = c.run("SELECT id FROM zel_files WHERE name = $1 FOR UPDATE", q);
            if (found.status() != PGRES_TUPLES_OK) return fail(c.failure(found));
            if (found.rows() == 1) {
                if (!found.int4(0, 0, oldId)) return fail(c.failure(Result()));
                // Nobody may have it open, this process included.
                if (c.openLocks.count(oldId)) return fail(statusFileLocked);
                const int16_t locked = lockOwn(oldId);
                if (locked != statusOk) return fail(locked);
                oldLocked = true;
                Result dropped = c.exec("DROP TABLE " + table(oldId) + " CASCADE; DROP SEQUENCE IF EXISTS " +
                                        sequence(oldId) + "; DELETE FROM zel_files WHERE id = " + std::to_string(oldId));
                if (!dropped.ok()) return fail(c.failure(dropped));
            }
        }
        Params ins;
        ins.text(name);
        ins.bytes(specification.block);
        Result tables = c.run("SELECT zel_create_file($1, $2)", ins);
        if (tables.status() != PGRES_TUPLES_OK)
            return fail(tables.state() == "23505" ? int16_t{statusFileExists} : c.failure(tables));
        status = commitOwn();
        if (status != statusOk) return fail(status);
        if (oldLocked) unlockOwn(oldId);
        return statusOk;
    }

    int16_t remove(const std::string& given) override {
        if (!c.ready()) return c.failure(Result());
        if (c.inTransaction()) return statusTransactionActive;
        c.forget();
        std::string name;
        if (!nameOf(given, name)) return statusInvalidFileName;
        Params q;
        q.text(name);
        Result found = c.run("SELECT id FROM zel_files WHERE name = $1", q);
        if (found.status() != PGRES_TUPLES_OK) return c.failure(found);
        if (found.rows() == 0) return statusFileNotFound;
        int id = 0;
        if (!found.int4(0, 0, id)) return c.failure(Result());
        if (c.openLocks.count(id)) return statusFileLocked;
        const int16_t locked = lockOwn(id);
        if (locked != statusOk) return locked;
        Result dropped = c.exec("BEGIN; DROP TABLE " + table(id) + " CASCADE; DROP SEQUENCE IF EXISTS " + sequence(id) +
                                "; DELETE FROM zel_files WHERE id = " + std::to_string(id) + "; COMMIT");
        int16_t status = statusOk;
        if (!dropped.ok() || dropped.tag() != "COMMIT") {
            status = dropped.ok() ? int16_t{statusIoError} : c.failure(dropped);
            abandon();
        }
        unlockOwn(id);
        return status;
    }

    // The two statements of an open, each in a transaction of its own.
    static void addOpenSteps(std::vector<Session::Step>& steps, bool exclusive, const Params& q) {
        steps.push_back({exclusive ? "zel_open_x" : "zel_open_s",
                         "SELECT id, " + openLockCall("id", exclusive) + " FROM zel_files WHERE name = $1", &q, true});
        steps.push_back({"zel_row", "SELECT id, format, specification FROM zel_files WHERE name = $1", &q, true});
    }
    // What the two statements of an open found: 0 with the row kept and the
    // lock held on id; statusTransactionActive (used for nothing else here)
    // when the lock was taken on a row that a replace took away meanwhile;
    // otherwise the open's status.
    int16_t openFound(const Result& found, const Result& row, const std::string& name, int& id) {
        if (found.status() != PGRES_TUPLES_OK) return c.failure(found);  // no zel_files yet: 12
        if (found.rows() == 0) return statusFileNotFound;
        bool locked = false;
        if (found.rows() != 1 || !found.int4(0, 0, id) || !found.boolean(0, 1, locked)) return c.failure(Result());
        if (!locked) return statusFileLocked;
        int rowId = 0;
        Session::Catalogued kept;
        if (row.status() == PGRES_TUPLES_OK && row.rows() == 1 && row.int4(0, 0, rowId) && rowId == id &&
            row.int4(0, 1, kept.format) && row.bytes(0, 2, kept.block)) {
            c.catalogued[id] = std::move(kept);
            c.idOf[name] = id;
            return statusOk;
        }
        return statusTransactionActive;
    }

    // The files announced are found, and their shared open locks taken, in
    // one pipeline; each open then takes its file over without asking. What
    // goes wrong here is left for the open of that file to find and report;
    // a session that cannot be made is reported by the next open at once,
    // without waiting for the connect limit again.
    void expectOpens(const std::vector<std::string>& given) override {
        c.letGoExpected();
        std::vector<std::string> names;
        for (const std::string& g : given) {
            std::string name;
            if (!catalogueName(root, g, name) || c.idOf.count(name) ||
                std::find(names.begin(), names.end(), name) != names.end())
                continue;  // outside the root, open here already, or named twice
            names.push_back(name);
        }
        if (names.size() < 2) return;  // a single open asks as much on its own
        if (!c.ready()) {
            if (c.conn == nullptr && c.refusal == statusIoError) {
                c.keptRefusal = c.refusal;
                c.keptRefusalWhy = c.lastError;
            }
            c.refusal = 0;
            return;
        }
        std::vector<Params> params(names.size());
        std::vector<Session::Step> steps;
        steps.reserve(names.size() * 2);
        for (std::size_t i = 0; i < names.size(); ++i) {
            params[i].text(names[i]);
            addOpenSteps(steps, false, params[i]);
        }
        c.pipeline(steps);
        std::string unlocks;
        for (std::size_t i = 0; i < names.size() && c.conn != nullptr; ++i) {
            int id = 0;
            const int16_t found = openFound(steps[2 * i].answer, steps[2 * i + 1].answer, names[i], id);
            if (found == statusOk) {
                ++c.sharedOpens[id];
                c.expected.insert(id);
            } else if (found == statusTransactionActive) {
                unlocks += (unlocks.empty() ? "SELECT " : ", ") + openUnlockCall(std::to_string(id), false);
            }
        }
        if (!unlocks.empty() && c.conn != nullptr) {
            Result r = c.exec(unlocks);
            if (!r.ok() && c.conn != nullptr) c.deferred.push_back(unlocks);
        }
    }

    // Finds the file and takes its open lock in one round trip: the lock is
    // taken on the row the first statement finds, and the second, in a
    // transaction of its own after it, reads the row again. When a replace
    // came between, the row has another id: the lock on the old one is let
    // go and the open looks again. The row is kept for load.
    int16_t open(const std::string& given, bool exclusive, std::string& identity,
                 std::unique_ptr<OpenLock>& lock) override {
        std::string name;
        if (!given.empty() && !nameOf(given, name)) return statusInvalidFileName;
        if (!c.ready()) return c.failure(Result());
        int id = 0;
        auto held = c.idOf.find(name);
        if (exclusive && held != c.idOf.end() && c.expected.count(held->second)) {
            // Announced as a normal open: its shared lock would shut this one out.
            c.letGoExpected();
            held = c.idOf.find(name);
        }
        if (!exclusive && held != c.idOf.end() && c.sharedOpens.count(held->second)) {
            // Another shared open of a file this process holds one on, or an
            // announced one: nothing to ask.
            id = held->second;
            if (c.expected.erase(id)) --c.sharedOpens[id];  // this open takes it over
        } else {
            for (int attempt = 0;; ++attempt) {
                Params q;
                q.text(name);
                std::vector<Session::Step> steps;
                addOpenSteps(steps, exclusive, q);
                c.pipeline(steps);
                const int16_t found = openFound(steps[0].answer, steps[1].answer, name, id);
                if (found == statusOk) break;
                if (found != statusTransactionActive) return found;  // none here for the row replaced
                Params u;
                u.int4(id);
                Result r = c.run("SELECT " + openUnlockCall("$1", exclusive), u);
                bool done = false;
                if (c.conn != nullptr && !(r.rowsOk() && r.boolean(0, 0, done)))
                    c.deferred.push_back("SELECT " + openUnlockCall(std::to_string(id), exclusive));
                if (steps[1].answer.status() != PGRES_TUPLES_OK) return c.failure(steps[1].answer);
                if (attempt == 2) return statusFileLocked;  // replaced again and again
            }
        }
        if (!exclusive) ++c.sharedOpens[id];
        auto ol = std::make_unique<ServerLock>();
        ol->s = &c;
        ol->id = id;
        ol->exclusive = exclusive;
        ++c.openLocks[id];
        if (exclusive) c.exclusiveOpens.insert(id);
        lock = std::move(ol);
        identity = "server:" + std::to_string(id);
        return statusOk;
    }

    // The row open read; LISTEN goes out with the next request.
    int16_t load(const std::string& given, const std::string& identity, FileSpecification& specification,
                 std::unique_ptr<StoreFile>& out) override {
        // open made the identity: "server:" and the file's id.
        const int id = fileIdOf(identity);
        if (id <= 0) return statusFileNotFound;
        Session::Catalogued row;
        if (const auto known = c.catalogued.find(id); known != c.catalogued.end()) {
            row = known->second;
        } else {
            Params p;
            p.int4(id);
            Result r = c.runPrepared("zel_load", "SELECT format, specification FROM zel_files WHERE id = $1", p);
            if (r.status() != PGRES_TUPLES_OK) return c.failure(r);
            if (r.rows() == 0) return statusFileNotFound;  // replaced meanwhile
            if (r.rows() != 1 || !r.int4(0, 0, row.format) || !r.bytes(0, 1, row.block)) return c.failure(Result());
        }
        if (row.format != storageFormat) return statusNotADataFile;
        const int16_t parsed =
            parseSpecification(reinterpret_cast<const uint8_t*>(row.block.data()), row.block.size(), specification);
        if (parsed != statusOk) return parsed == statusInvalidKeyType ? parsed : int16_t{statusNotADataFile};
        auto f = std::make_unique<ServerFile>();
        f->c = &c;
        f->id = id;
        f->keys = specification.keys.size();
        for (const KeyDefinition& k : specification.keys) f->duplicates.push_back(k.duplicates ? 1 : 0);
        f->specification = specification;
        f->shape = std::make_shared<const FileSpecification>(specification);
        f->prefix = "zel" + std::to_string(id) + "_";
        if (!c.listening.count(id)) {
            c.listening.insert(id);
            c.deferred.push_back("LISTEN zel_" + std::to_string(id));
        }
        out = std::move(f);
        return statusOk;
    }

    void connectAhead() override { c.connectAhead(); }
    std::string lastError() const override { return c.lastError; }
    bool sessionLost() override { return std::exchange(c.heldLost, false); }
    bool awaitNews(int timeoutMs) override { return c.awaitSignals(timeoutMs); }
};

}  // namespace

std::unique_ptr<Store> makeServerStore(const std::string& connection, const std::string& rootDir,
                                       const std::string& source) {
    auto s = std::make_unique<ServerStore>();
    s->c.connection = connection;
    s->c.source = source;
    s->root = catalogueRoot(rootDir);
    return s;
}

}  // namespace recman
