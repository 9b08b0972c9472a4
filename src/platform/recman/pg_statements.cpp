// A data file's statements on the server: seeks (with the batches asked
// for ahead of a walk), fetches, writes under the process transaction's
// savepoints, counts and the change signal (pg_store.cpp describes the tables).
#include "platform/recman/pg_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/recman/btrcall.h"

namespace recman {

namespace {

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

std::string table(int id) { return recordTable(id); }
std::string sequence(int id) { return recordSequence(id); }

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
        // The columns' formats are looked at once per answer, each row's
        // values for NULL and length: a NULL has length 0 in libpq, so a
        // number of length 8 is not one.
        for (int col = 0; col < PQnfields(r.r); ++col)
            if (PQfformat(r.r, col) != 1) return answeredOtherwise();
        for (int i = 0; i < count; ++i) {
            Row& row = rows[found];
            if (PQgetlength(r.r, i, 0) != 8 || PQgetisnull(r.r, i, 1) ||
                (def.duplicates && PQgetlength(r.r, i, 2) != 8)) {
                found = 0;
                return answeredOtherwise();
            }
            row.pos = bigEndian64(PQgetvalue(r.r, i, 0));
            row.seq = def.duplicates ? bigEndian64(PQgetvalue(r.r, i, 2)) : 0;
            // Into the rows' own buffers, in place: a batch's strings are
            // reused by the next, and records and keys keep their lengths.
            const auto* bytes = reinterpret_cast<const uint8_t*>(PQgetvalue(r.r, i, 1));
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

}  // namespace

std::unique_ptr<StoreFile> makeServerFile(Session& c, int id, const FileSpecification& specification) {
    auto f = std::make_unique<ServerFile>();
    f->c = &c;
    f->id = id;
    f->keys = specification.keys.size();
    for (const KeyDefinition& k : specification.keys) f->duplicates.push_back(k.duplicates ? 1 : 0);
    f->specification = specification;
    f->shape = std::make_shared<const FileSpecification>(specification);
    f->prefix = "zel" + std::to_string(id) + "_";
    return f;
}

}  // namespace recman
