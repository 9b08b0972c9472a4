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
#include "platform/recman/pg_file.h"
#include "platform/recman/pg_locks.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/pg_values.h"
#include "platform/recman/server_catalogue.h"
#include "platform/recman/store.h"

namespace recman {

namespace {

constexpr int storageFormat = 1;

// The file id in an identity that open made ("server:" and the id); 0 for any other.
int fileIdOf(const std::string& identity) {
    constexpr std::string_view prefix = "server:";
    if (identity.compare(0, prefix.size(), prefix) != 0) return 0;
    int id = 0;
    return parseId(identity.data() + prefix.size(), identity.data() + identity.size(), id) ? id : 0;
}

std::string table(int id) { return recordTable(id); }
std::string sequence(int id) { return recordSequence(id); }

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
        auto f = makeServerFile(c, id, specification);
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
