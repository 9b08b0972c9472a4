// The server store: every data file of an installation in one PostgreSQL
// database, reached through libpq on one connection per process.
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
//       at commit: this is the change signal.
//
// Locks are session-level advisory locks keyed (file id, 0) for the open lock
// (shared for a normal open, exclusive for an exclusive one) and (file id,
// position) for a record: they go away when the process ends or its connection
// drops. The process transaction is one PostgreSQL transaction on the one
// connection; each write inside it runs under a savepoint, so a write that
// fails leaves the transaction usable. A write outside it is one statement in
// its own implicit transaction: one round trip.
//
// Reads ahead fetch up to a thousand rows a step (a round trip costs more than
// the rows), the first steps of a walk fewer; when a full batch of a walk
// arrives, the next one is asked for at once, and its answer is read as soon
// as it has come whole (looked for between steps, every 100 microseconds) and
// the one after it asked for, so the server goes on finding rows while the
// steps go through the batches before: up to two wait for the steps while a
// third is on its way. A walk that nothing else interrupts asks for larger
// batches, up to about 4,000 receipts. A reader
// looks for notifications at most once a millisecond: a commit of another
// process shows in reads answered from rows read ahead (steps,
// greater-or-equal reads) once its notification has arrived and been seen,
// about a millisecond after the commit on a quiet network; every other read
// asks the server.
//
// The connection is made at the first request, or begun ahead of it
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
// request, committed before that runs. Statements are prepared once per connection, in the
// pipeline of the request that first runs them; parameters and results travel
// in binary. Every request waited for counts in the connection's roundTrips,
// which the engine reads through Store::roundTrips.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/server_catalogue.h"
#include "platform/recman/server_connection.h"
#include "platform/recman/store.h"
#include "platform/term/code_page.h"

namespace recman {

namespace {

constexpr int storageFormat = 1;

// Forks of this process so far, counted in the child: a connection made before
// the last fork belongs to the parent. Cheaper than asking for the process id
// on every call.
std::atomic<unsigned> forks{0};
const bool forkCounted = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
    return true;
}();

// How often a process looks at its connection for notifications: each look is
// a system call, and steps come a few microseconds apart.
constexpr auto signalLookInterval = std::chrono::milliseconds(1);
// How often it looks whether the batch asked for ahead has come, to ask for
// the one after it at once: a receipt's step takes well under a microsecond,
// a batch of them about a millisecond.
constexpr auto pumpInterval = std::chrono::microseconds(100);
// The smallest batch whose walk goes on being asked for ahead: a long walk's.
constexpr std::size_t chainedBatch = 1024;
// A walk that has the connection to itself asks for batches twice as large as
// the one before (fewer statements for the server to plan and start), while an
// answer stays within about a megabyte here, some 400 kB on the wire: larger
// ones would wait in the server for the client to read them.
constexpr std::size_t largestAhead = 8192;
constexpr std::size_t largestAnswer = 1024 * 1024;  // bytes of an answer in libpq
constexpr Oid byteaOid = 17, int8Oid = 20, int4Oid = 23, textOid = 25;

// Big-endian binary parameters.
struct Params {
    std::vector<std::string> values;
    std::vector<Oid> types;
    void bytes(const void* p, std::size_t n) {
        values.emplace_back(static_cast<const char*>(p), n);
        types.push_back(byteaOid);
    }
    void bytes(const std::string& s) { bytes(s.data(), s.size()); }
    void int8(int64_t v) {
        std::string s(8, '\0');
        for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((static_cast<uint64_t>(v) >> (56 - 8 * i)) & 0xFF);
        values.push_back(s);
        types.push_back(int8Oid);
    }
    void int4(int32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (24 - 8 * i)) & 0xFF);
        values.push_back(s);
        types.push_back(int4Oid);
    }
    void text(const std::string& s) {
        values.push_back(s);
        types.push_back(textOid);
    }
};

int64_t getInt8(const PGresult* r, int row, int col) {
    const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r, row, col));
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

std::string getBytes(const PGresult* r, int row, int col) {
    return std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

bool getBool(const PGresult* r, int row, int col) {
    return PQgetlength(r, row, col) > 0 && PQgetvalue(r, row, col)[0] != 0;
}

struct Result {
    PGresult* r = nullptr;
    Result() = default;
    explicit Result(PGresult* p) : r(p) {}
    Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
    Result& operator=(Result&& o) noexcept {
        if (this != &o) {
            PQclear(r);
            r = o.r;
            o.r = nullptr;
        }
        return *this;
    }
    ~Result() { PQclear(r); }
    ExecStatusType status() const { return r ? PQresultStatus(r) : PGRES_FATAL_ERROR; }
    bool ok() const { return status() == PGRES_TUPLES_OK || status() == PGRES_COMMAND_OK; }
    std::string state() const {
        const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        return s ? s : "";
    }
    int rows() const { return r ? PQntuples(r) : 0; }
};

int int4Of(const Result& r, int row, int col) {
    return static_cast<int>(ntohl(*reinterpret_cast<const uint32_t*>(PQgetvalue(r.r, row, col))));
}

// The file id in an identity that open made ("server:" and the id); 0 for any other.
int fileIdOf(const std::string& identity) {
    constexpr std::string_view prefix = "server:";
    if (identity.compare(0, prefix.size(), prefix) != 0) return 0;
    int id = 0;
    const char* first = identity.data() + prefix.size();
    const char* last = identity.data() + identity.size();
    const auto [end, error] = std::from_chars(first, last, id);
    return error == std::errc() && end == last ? id : 0;
}

// The one connection of this process to the server.
//
// A connection that is lost (the server restarted, a standby took over, no
// answer came within the answer limit) fails the call in flight with 2. The
// next call connects again: statements are prepared again as they are used,
// the files loaded are listened to again and the open locks of the files open
// here are taken again (an exclusive open another program took meanwhile
// gives that call 85, and the next one tries again). A transaction or record
// locks of the lost connection went with it: the call that finds out gives 2,
// and the engine learns it once (sessionLost). A connection the server ended
// while nothing was asked is found out before the next request goes out, so
// with nothing held that call goes on as if nothing happened.
struct Connection {
    PGconn* conn = nullptr;
    uint64_t roundTrips = 0;  // requests sent and waited for
    std::string connection;  // the connection string; never shown (it may hold a password)
    std::string source;      // where it came from ("ZELDB", ...), for messages
    std::string server;      // "host H, database D" for messages
    std::string lastError;
    std::string password;    // the connection string's, kept out of every message
    std::string lastNotice;  // the server's last notice or warning, first line
    std::set<std::string> prepared;
    std::map<int, uint64_t> signals;  // notifications seen per file id
    std::set<int> listening;       // LISTEN done, or waiting in deferred
    std::map<int, int> openLocks;  // open locks this process holds per file id
    // Shared open locks per file id: one at the server however many opens of
    // this process share it.
    std::map<int, int> sharedOpens;
    // The catalogue row of every file this process has open (format and
    // specification): it cannot change while an open lock is held.
    struct Catalogued {
        int format = 0;
        std::string block;
    };
    std::map<int, Catalogued> catalogued;
    std::map<std::string, int> idOf;  // names of the files in catalogued
    // Statements that go out with the next request, ahead of it (LISTEN):
    // nothing waits for them alone.
    std::vector<std::string> deferred;
    std::set<int> exclusiveOpens;   // the files of those opened exclusively
    // Files whose open was announced (expectOpens) and has not come yet: the
    // shared open lock is held for it, counted as one open in sharedOpens,
    // and the catalogue row kept, until its open takes them over.
    std::set<int> expected;
    std::set<int> openLocksToRetake;  // open locks a new connection does not hold yet
    int recordLocks = 0;           // record locks held on this connection
    bool inTransaction = false;    // the process transaction has begun here
    bool guardNext = false;        // the next prepared statement runs under a savepoint
    // The savepoint of the last guarded statement is still there (the
    // statement or its release failed): the write rolls back to it.
    bool savepointOpen = false;
    bool connectedOnce = false;
    bool heldLost = false;         // a transaction or record locks went with a lost connection
    int16_t refusal = 0;           // why ready() refused the call in progress
    int answerLimit = defaultAnswerSeconds;

    unsigned owner = 0;  // the fork count when it connected
    // A connection begun ahead of the first request (connectAhead), and the
    // fork count when it was begun.
    PendingSession pending;
    unsigned pendingOwner = 0;
    std::chrono::steady_clock::time_point lastLook{};

    // The next batch of a walk, asked for as soon as the batch before it
    // arrived, so the server finds it while the steps go through that one
    // (pump). One request is out at a time; its answer is read before any other
    // request (the answers come in the order of the requests) and kept for
    // the seek it was sent for, beside the answers of other files' walks (the
    // report walks units and receipts in turn): unless a write or a
    // transaction came between, or a change signal of its file arrived since
    // it was sent.
    struct Ahead {
        bool answered = false;  // answer holds it
        Result answer;
        int file = 0, key = 0;
        Seek kind = seekAfter;
        std::string norm;
        int64_t seq = 0;
        std::size_t limit = 0;
        uint64_t signalsAtSend = 0;
        uint64_t tripsAtSend = 0;  // roundTrips just after it went out
        // The walk's statement and its file's shape, to ask for the batch
        // after this one as soon as this one has come (pump).
        std::string statement;
        std::shared_ptr<const FileSpecification> shape;
    };
    static constexpr std::size_t maxKept = 8;
    // Batches of one walk that have come and wait for its steps: more would
    // only hold memory while the steps catch up.
    static constexpr int mostWaiting = 2;
    std::vector<Ahead> aheads;  // the one out (not answered) last; oldest first
    std::chrono::steady_clock::time_point lastPump{};

    // The answer out, once it has come whole, is read at once and the next
    // batch of its walk asked for: the server goes on with the walk while the
    // steps go through the batches before, instead of waiting for the steps
    // to reach the end of this one. Looked at between steps (changes()).
    void pump() {
        if (aheads.empty() || aheads.back().answered || conn == nullptr || inTransaction ||
            owner != forks.load(std::memory_order_relaxed))
            return;
        if (PQconsumeInput(conn) == 0 || PQisBusy(conn)) return;
        const Ahead& out = aheads.back();
        const int file = out.file, key = out.key;
        const Seek kind = out.kind;
        // Nothing else was asked while it was out, and no other walk keeps
        // batches: the walk has the connection to itself.
        const bool alone = out.tripsAtSend == roundTrips &&
                           std::all_of(aheads.begin(), aheads.end(), [&](const Ahead& a) {
                               return a.file == file && a.key == key && a.kind == kind;
                           });
        settle();
        topUp(file, key, kind, alone);
    }
    // With nothing out, asks for the batch after the last one of a walk that
    // has come, unless enough of them wait for its steps already; twice as
    // large when the walk has the connection to itself (fewer statements for
    // the server to start), while an answer stays within largestAnswer.
    void topUp(int file, int key, Seek kind, bool alone = false) {
        if (conn == nullptr || inTransaction || aheads.size() >= maxKept || (!aheads.empty() && !aheads.back().answered))
            return;
        const Ahead* newest = nullptr;
        int waiting = 0;
        for (const Ahead& a : aheads)
            if (a.file == file && a.key == key && a.kind == kind) {
                newest = &a;
                ++waiting;
            }
        if (newest == nullptr || waiting >= mostWaiting) return;
        const Ahead& done = *newest;
        const PGresult* r = done.answer.r;
        if (!done.shape || done.answer.status() != PGRES_TUPLES_OK || signals[file] != done.signalsAtSend ||
            static_cast<std::size_t>(PQntuples(r)) != done.limit)
            return;  // the walk ends there, or a commit came: the steps ask afresh
        // A walk whose batches are still growing may be a short one: its
        // steps ask for the next batch themselves, which is soon enough.
        if (done.limit < chainedBatch) return;
        const KeyDefinition& def = done.shape->keys[static_cast<std::size_t>(key)];
        const int last = PQntuples(r) - 1;
        Ahead next;
        normalizeRecordKey(*done.shape, def, reinterpret_cast<const uint8_t*>(PQgetvalue(r, last, 1)),
                           static_cast<std::size_t>(PQgetlength(r, last, 1)), next.norm);
        next.seq = def.duplicates ? getInt8(r, last, 2) : 0;
        next.limit = alone && PQresultMemorySize(r) * 2 <= largestAnswer ? std::min(done.limit * 2, largestAhead)
                                                                         : done.limit;
        next.file = file;
        next.key = key;
        next.kind = kind;
        next.statement = done.statement;
        next.shape = done.shape;
        sendNext(std::move(next));
    }
    // Sends a batch of a walk ahead (nothing may be out).
    void sendNext(Ahead next) {
        Params p;
        p.bytes(next.norm);
        p.int8(next.seq);
        p.int8(static_cast<int64_t>(next.limit));
        next.signalsAtSend = signals[next.file];
        if (!sendPrepared(next.statement, p)) return;
        next.tripsAtSend = roundTrips;
        aheads.push_back(std::move(next));
    }

    // Reads the answer to the request sent ahead, if one is out, and keeps it.
    void settle() {
        if (aheads.empty() || aheads.back().answered || conn == nullptr) return;
        Result answer(nextResult());
        while (PGresult* extra = nextResult()) PQclear(extra);
        if (aheads.empty()) return;  // the connection was given up meanwhile
        aheads.back().answer = std::move(answer);
        aheads.back().answered = true;
        if (PQstatus(conn) != CONNECTION_OK) forget();
    }
    // Lets go of every batch asked for ahead (after reading the answer that is out).
    void forget() {
        if (aheads.empty()) return;
        if (!aheads.back().answered && conn != nullptr && owner == forks.load(std::memory_order_relaxed))
            while (PGresult* r = nextResult()) PQclear(r);
        aheads.clear();
    }
    // Lets go of the batches asked for ahead along one file.
    void forget(int file) {
        settle();
        std::erase_if(aheads, [&](const Ahead& a) { return a.file == file; });
    }

    ~Connection() {
        // A forked child that ends must not say goodbye on its parent's
        // connection: the server would end the parent's session. Its socket
        // is closed here first, so letting go of the connection says nothing.
        if (conn && owner != forks.load(std::memory_order_relaxed)) ::close(PQsocket(conn));
        if (conn) PQfinish(conn);
        dropPending();
    }

    // Begins connecting while the program goes on with its own start; the
    // first request finishes it (or, when it failed, connects as usual).
    void connectAhead() {
        if (conn != nullptr || pending.conn != nullptr) return;
        if (startServerSession(connection, password, pending)) pendingOwner = forks.load(std::memory_order_relaxed);
    }
    void dropPending() {
        if (pending.conn == nullptr) return;
        if (pendingOwner != forks.load(std::memory_order_relaxed) && PQsocket(pending.conn) >= 0)
            ::close(PQsocket(pending.conn));  // the parent's, as above
        PQfinish(std::exchange(pending.conn, nullptr));
    }

    void describe() { describe(conn); }
    void describe(PGconn* of) {
        const char* host = of ? PQhost(of) : nullptr;
        const char* port = of ? PQport(of) : nullptr;
        const char* db = of ? PQdb(of) : nullptr;
        std::string h = host && *host ? host : "localhost";
        if (port && *port) h += ":" + std::string(port);
        server = "host " + h + ", database " + (db && *db ? db : "?");
    }

    // The server's words about the failure, first line only.
    static std::string firstLine(const char* text) {
        std::string s = text ? text : "";
        const std::size_t nl = s.find('\n');
        if (nl != std::string::npos) s.resize(nl);
        return s;
    }

    void setError(const std::string& text) {
        lastError = withoutSecret(withoutSecret(text, password), os::getEnv("PGPASSWORD"));
    }

    // The server's notices and warnings go where the program wants a store's
    // notices (never over its screen); the last one is kept as well: a
    // connection the server ends says why in one.
    static void onNotice(void* self, const char* message) {
        auto* c = static_cast<Connection*>(self);
        c->lastNotice = withoutSecret(firstLine(message), c->password);
        tellStoreNotice("database server (" + c->server + "): " + c->lastNotice);
    }

    // The connection is gone, or given up: its session's transaction, record
    // locks, prepared statements and listens with it.
    void lose(const std::string& why) {
        const bool held = inTransaction || recordLocks > 0;
        heldLost = heldLost || held;
        setError(why + (held ? "; the transaction and record locks held on it are gone" : ""));
        if (conn) PQfinish(conn);
        conn = nullptr;
        inTransaction = false;
        guardNext = false;
        recordLocks = 0;
        aheads.clear();
        prepared.clear();
        deferred.clear();
        // Commits made while nobody listened would go unseen: rows read
        // ahead before the loss are not to be trusted.
        for (int id : listening) ++signals[id];
        for (const auto& [id, count] : openLocks) openLocksToRetake.insert(id);
        letGoExpected();  // their locks went with the session
    }

    // Lets go of the announced opens that did not come; with the connection
    // up, their open locks in one request.
    void letGoExpected() {
        if (expected.empty()) return;
        std::string sql;
        for (int id : expected) {
            if (--sharedOpens[id] == 0) sharedOpens.erase(id);
            if (!openLocks.count(id)) {
                catalogued.erase(id);
                std::erase_if(idOf, [&](const auto& named) { return named.second == id; });
            }
            sql += (sql.empty() ? "SELECT " : ", ") + std::string("pg_advisory_unlock_shared(") + std::to_string(id) +
                   ", 0)";
        }
        expected.clear();
        if (conn != nullptr) exec(sql);
    }

    // answer: the failed request's own words, which say best why ("FATAL: ...").
    std::string lostConnection(const Result& answer = Result()) const {
        std::string why = answer.r ? firstLine(PQresultErrorMessage(answer.r)) : "";
        if (why.empty() && conn && PQstatus(conn) != CONNECTION_OK) why = firstLine(PQerrorMessage(conn));
        if (lastNotice.rfind("FATAL", 0) == 0) why = lastNotice;  // the server said why it ended the session
        return "lost the connection to the database server (" + server + ")" + (why.empty() ? "" : ": " + why);
    }

    // Whether a request may go out now: connected, or connected again. When
    // not, refusal holds the call's status and lastError says why.
    bool ready() {
        refusal = 0;
        if (conn != nullptr && owner != forks.load(std::memory_order_relaxed)) {
            // A forked child: the connection is its parent's. Its socket is
            // closed here first, so letting go of it says nothing to the server.
            ::close(PQsocket(conn));
            PQfinish(conn);
            conn = nullptr;
            aheads.clear();
            inTransaction = false;
            recordLocks = 0;
            heldLost = false;
            connectedOnce = false;
            openLocksToRetake.clear();
            prepared.clear();
            listening.clear();
            deferred.clear();
            sharedOpens.clear();
            expected.clear();
            catalogued.clear();
            idOf.clear();
        }
        if (conn == nullptr && pending.conn != nullptr) {
            const SessionStart start = pendingOwner == forks.load(std::memory_order_relaxed)
                                           ? finishServerSession(pending)
                                           : SessionStart::failed;
            // Made: looked at below as any connection is, as the server may
            // have ended the session since.
            if (start == SessionStart::made && !connected(std::exchange(pending.conn, nullptr))) return false;
            if (start == SessionStart::timedOut) {
                describe(pending.conn);
                setError("cannot connect to the database server (" + server + "): timeout expired");
                dropPending();
                refusal = statusIoError;
                return false;
            }
            dropPending();  // a parent's, or it failed: connectNow below says why
        }
        if (conn != nullptr && !stillUp()) {
            lose(lostConnection());
            if (heldLost) {
                refusal = statusIoError;
                return false;
            }
        }
        if (conn == nullptr && !connectNow()) return false;
        return retakeOpenLocks();
    }

    // Whether the session is still there, as far as what arrived since the
    // last request tells. A server that ends an idle session (an
    // administrator's pg_terminate_backend, a shutdown) says so before it
    // closes the socket: read while nothing is asked, that word comes as a
    // notice (onNotice), and the socket may still look open for a moment.
    bool stillUp() {
        if (PQconsumeInput(conn) == 0) return false;
        PQisBusy(conn);  // takes apart what came: a word of the server's reaches onNotice
        return PQstatus(conn) == CONNECTION_OK && lastNotice.rfind("FATAL", 0) != 0;
    }

    bool connectNow() {
        std::string error;
        PGconn* made = connectServerSession(connection, source, password, error);
        if (made == nullptr) {
            lastError = error;
            refusal = statusIoError;
            return false;
        }
        return connected(made);
    }

    // A connection made (or not: false, with the reason kept) becomes this
    // process's: nothing prepared or listened to on it yet.
    bool connected(PGconn* made) {
        conn = made;
        owner = forks.load(std::memory_order_relaxed);
        ++roundTrips;
        describe();
        if (PQstatus(conn) != CONNECTION_OK) {
            setError("cannot connect to the database server (" + server + "): " + firstLine(PQerrorMessage(conn)));
            PQfinish(conn);
            conn = nullptr;
            refusal = statusIoError;
            return false;
        }
        PQsetNoticeProcessor(conn, onNotice, this);
        lastNotice.clear();
        answerLimit = answerLimitSeconds();
        prepared.clear();
        aheads.clear();
        // Listened to again with the next request.
        if (connectedOnce) {
            deferred.clear();
            for (int id : listening) deferred.push_back("LISTEN zel_" + std::to_string(id));
        }
        connectedOnce = true;
        return true;
    }

    // Takes again the open locks a new connection does not hold yet (one per
    // file: the opens of this process share it); false (85 for the call) while
    // another program holds one in a way that shuts these opens out.
    bool retakeOpenLocks() {
        if (openLocksToRetake.empty()) return true;
        std::vector<int> ids;
        std::string sql;
        for (int id : openLocksToRetake) {
            const auto open = openLocks.find(id);
            if (open == openLocks.end()) continue;
            ids.push_back(id);
            sql += std::string(sql.empty() ? "SELECT " : ", ") +
                   (exclusiveOpens.count(id) ? "pg_try_advisory_lock(" : "pg_try_advisory_lock_shared(") +
                   std::to_string(id) + ", 0)";
        }
        openLocksToRetake.clear();
        if (ids.empty()) return true;
        ++roundTrips;
        Result r = PQsendQuery(conn, sql.c_str()) == 1 ? lastResult() : Result();
        if (r.status() != PGRES_TUPLES_OK) {
            openLocksToRetake.insert(ids.begin(), ids.end());
            refusal = failure(r);
            return false;
        }
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (std::strcmp(PQgetvalue(r.r, 0, static_cast<int>(i)), "t") != 0) openLocksToRetake.insert(ids[i]);
        if (openLocksToRetake.empty()) return true;
        setError("another program opened a data file exclusively while the connection to the database server (" +
                 server + ") was made again");
        refusal = statusFileLocked;
        return false;
    }

    // A failed request: the status the engine reports, and the reason kept.
    int16_t failure(const Result& r) {
        if (refusal != 0) {
            const int16_t s = refusal;
            refusal = 0;
            return s;
        }
        if (conn == nullptr) return statusIoError;  // given up: lastError says why
        const std::string state = r.state();
        if (PQstatus(conn) != CONNECTION_OK) {
            lose(lostConnection(r));
            return statusIoError;
        }
        setError("database server (" + server + "): " +
                 firstLine(r.r ? PQresultErrorMessage(r.r) : PQerrorMessage(conn)));
        if (state == "23505") return statusDuplicateKey;
        if (state == "42P01") return statusFileNotFound;
        if (state == "42501") return statusAccessDenied;
        if (state == "40P01" || state == "55P03" || state == "40001") return statusFileLocked;
        if (state == "2200H") return statusDiskFull;  // sequence exhausted: positions are 32-bit
        if (state.rfind("53", 0) == 0) return statusDiskFull;
        return statusIoError;
    }

    // Waits until an answer can be read without blocking: up to the answer
    // limit, or without limit for a lock wait asked for on purpose. Past the
    // limit the connection is given up (false; lastError says so).
    bool awaitAnswer(bool unlimited = false) {
        if (conn == nullptr) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(answerLimit);
        while (PQisBusy(conn)) {
            int wait = -1;
            if (!unlimited) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    lose("the database server (" + server + ") did not answer within " + std::to_string(answerLimit) +
                         " s");
                    return false;
                }
                wait = static_cast<int>(left.count());
            }
            pollfd p{PQsocket(conn), POLLIN, 0};
            const int n = ::poll(&p, 1, wait);
            if (n < 0 && errno != EINTR) return true;  // PQgetResult reports it
            if (n > 0 && PQconsumeInput(conn) == 0) return true;
        }
        return true;
    }
    // The next result of the request out (nullptr after the last, or when the
    // connection was given up).
    PGresult* nextResult(bool unlimited = false) { return awaitAnswer(unlimited) ? PQgetResult(conn) : nullptr; }
    // Every result of the request out: the first failure, else the last (as PQexec gives).
    Result lastResult(bool unlimited = false) {
        Result kept;
        while (PGresult* p = nextResult(unlimited)) {
            Result r(p);
            if (kept.r == nullptr || kept.ok()) kept = std::move(r);
        }
        return kept;
    }

    Result exec(const std::string& sql) {
        if (!ready()) return Result();
        settle();
        if (conn == nullptr) return Result();
        sendDeferred();
        if (conn == nullptr) return Result();
        ++roundTrips;
        return PQsendQuery(conn, sql.c_str()) == 1 ? lastResult() : Result();
    }

    // The values of a request's parameters as libpq takes them.
    struct Values {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        explicit Values(const Params* p) {
            if (p == nullptr) return;
            for (std::size_t i = 0; i < p->values.size(); ++i) {
                values.push_back(p->values[i].data());
                lengths.push_back(static_cast<int>(p->values[i].size()));
                formats.push_back(p->types[i] == textOid ? 0 : 1);
            }
        }
        int count() const { return static_cast<int>(values.size()); }
    };

    Result run(const std::string& sql, const Params& p, int resultFormat = 1) {
        if (!ready()) return Result();
        settle();
        if (conn == nullptr) return Result();
        sendDeferred();
        if (conn == nullptr) return Result();
        const Values v(&p);
        ++roundTrips;
        if (PQsendQueryParams(conn, sql.c_str(), v.count(), p.types.data(), v.values.data(), v.lengths.data(),
                              v.formats.data(), resultFormat) != 1)
            return Result();
        return lastResult();
    }

    // One statement of a pipeline: a prepared one (name; prepared in the same
    // pipeline when this connection has not prepared it yet) or plain SQL
    // (name empty). syncAfter ends an implicit transaction after it: the next
    // statement sees what was committed meanwhile, and a failure before it
    // does not skip the statements after it.
    struct Step {
        std::string name, sql;
        const Params* params = nullptr;
        bool syncAfter = false;
        Result answer;
        Step(std::string n, std::string q, const Params* p = nullptr, bool sync = false)
            : name(std::move(n)), sql(std::move(q)), params(p), syncAfter(sync) {}
    };

    // The next answer of a pipeline (the end of its statement read as well).
    Result nextAnswer() {
        Result r(nextResult());
        if (r.r != nullptr && PQresultStatus(r.r) != PGRES_PIPELINE_SYNC)
            while (PGresult* end = nextResult()) PQclear(end);
        return r;
    }
    void toSyncPoint() {
        while (PGresult* r = nextResult()) {
            const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (sync) break;
        }
    }

    // Sends the deferred statements, then the steps, in one pipeline, and
    // reads every answer: one round trip. The deferred ones go first and are
    // committed before the steps run, so a LISTEN is in force before the
    // first read of its file. Inside the process transaction they wait
    // (a LISTEN there would be undone by a rollback).
    void pipeline(std::vector<Step>& steps) {
        if (!ready()) return;
        settle();
        if (conn == nullptr || PQenterPipelineMode(conn) != 1) return;
        std::vector<std::string> early;
        if (!inTransaction) early.swap(deferred);
        for (const std::string& sql : early)
            PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
        if (!early.empty()) PQpipelineSync(conn);
        std::vector<bool> preparing(steps.size(), false);
        std::set<std::string> preparedHere;  // a statement run twice in the pipeline is prepared once
        for (std::size_t i = 0; i < steps.size(); ++i) {
            Step& step = steps[i];
            const Values v(step.params);
            const Oid* types = step.params ? step.params->types.data() : nullptr;
            if (step.name.empty()) {
                PQsendQueryParams(conn, step.sql.c_str(), v.count(), types, v.values.data(), v.lengths.data(),
                                  v.formats.data(), 1);
            } else {
                if (!prepared.count(step.name) && preparedHere.insert(step.name).second) {
                    PQsendPrepare(conn, step.name.c_str(), step.sql.c_str(), v.count(), types);
                    preparing[i] = true;
                }
                PQsendQueryPrepared(conn, step.name.c_str(), v.count(), v.values.data(), v.lengths.data(),
                                    v.formats.data(), 1);
            }
            if (step.syncAfter || i + 1 == steps.size()) PQpipelineSync(conn);
        }
        if (steps.empty()) PQpipelineSync(conn);
        ++roundTrips;
        for (const std::string& sql : early) {
            Result r = nextAnswer();
            // A LISTEN that failed: no reading ahead on that file.
            if (!r.ok() && sql.rfind("LISTEN zel_", 0) == 0) {
                const int id = std::atoi(sql.c_str() + 11);
                listening.erase(id);
                ++signals[id];
            }
        }
        if (!early.empty()) toSyncPoint();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            Step& step = steps[i];
            if (preparing[i]) {
                Result made = nextAnswer();
                if (made.ok()) prepared.insert(step.name);
                step.answer = nextAnswer();
                if (!made.ok()) step.answer = std::move(made);  // why the statement did not run
            } else {
                step.answer = nextAnswer();
            }
            if (step.syncAfter || i + 1 == steps.size()) toSyncPoint();
        }
        if (steps.empty()) toSyncPoint();
        if (conn != nullptr) PQexitPipelineMode(conn);
    }

    // The deferred statements, alone, when a request that cannot go in a
    // pipeline comes first.
    void sendDeferred() {
        if (deferred.empty() || inTransaction) return;
        std::vector<Step> none;
        pipeline(none);
    }

    // Runs a statement prepared under name (prepared on first use with sql, in
    // the same round trip). unlimited: a lock wait asked for on purpose, with
    // no answer limit.
    Result runPrepared(const std::string& name, const std::string& sql, const Params& p, bool unlimited = false) {
        if (!ready()) return Result();
        settle();
        if (conn == nullptr) return Result();
        const bool guarded = guardNext;
        guardNext = false;
        if (!guarded && prepared.count(name) && (deferred.empty() || inTransaction)) {
            const Values v(&p);
            ++roundTrips;
            if (PQsendQueryPrepared(conn, name.c_str(), v.count(), v.values.data(), v.lengths.data(),
                                    v.formats.data(), 1) != 1)
                return Result();
            return lastResult(unlimited);
        }
        // Under a savepoint: savepoint, statement and release in the same
        // pipeline, before one sync. A statement that fails skips the release:
        // the savepoint stays for the write to roll back to (savepointOpen).
        // A statement that succeeds is the write's only when its savepoint is
        // released: otherwise the release's failure is the answer.
        std::vector<Step> steps;
        if (guarded) steps.push_back({"", "SAVEPOINT zel_write"});
        steps.push_back({name, sql, &p});
        if (guarded) steps.push_back({"", "RELEASE SAVEPOINT zel_write"});
        pipeline(steps);
        if (!guarded) return std::move(steps[0].answer);
        savepointOpen = steps[0].answer.ok() && !steps[2].answer.ok() && conn != nullptr;
        if (!steps[0].answer.ok()) return std::move(steps[0].answer);
        if (!steps[1].answer.ok() || steps[2].answer.ok()) return std::move(steps[1].answer);
        return std::move(steps[2].answer);
    }

    // Sends a prepared statement (prepared already) without waiting for its
    // answer; false when it could not be sent.
    bool sendPrepared(const std::string& name, const Params& p) {
        if (conn == nullptr) return false;
        const Values v(&p);
        ++roundTrips;
        return PQsendQueryPrepared(conn, name.c_str(), v.count(), v.values.data(), v.lengths.data(), v.formats.data(),
                                   1) == 1;
    }

    // Notifications that arrived meanwhile, without waiting for any; how many
    // came from other sessions (this process's own writes are known already).
    int collectSignals() {
        if (conn == nullptr || owner != forks.load(std::memory_order_relaxed)) return 0;
        lastLook = std::chrono::steady_clock::now();
        PQconsumeInput(conn);
        int news = 0;
        const int self = PQbackendPID(conn);
        while (PGnotify* n = PQnotifies(conn)) {
            if (std::strncmp(n->relname, "zel_", 4) == 0 && n->be_pid != self) {
                ++signals[std::atoi(n->relname + 4)];
                ++news;
            }
            PQfreemem(n);
        }
        return news;
    }

    bool awaitSignals(int timeoutMs) {
        if (conn == nullptr || inTransaction) return false;
        settle();  // the socket is to bring notifications only
        sendDeferred();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (collectSignals() > 0) return true;
            if (conn == nullptr) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{PQsocket(conn), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        }
    }
};

std::string table(int id) { return "zel_r" + std::to_string(id); }
std::string sequence(int id) { return "zel_s" + std::to_string(id); }

struct ServerLock final : OpenLock {
    Connection* c = nullptr;
    int id = 0;
    bool exclusive = false;
    ~ServerLock() override {
        const bool held = !c->openLocksToRetake.count(id);
        if (--c->openLocks[id] == 0) {
            c->openLocks.erase(id);
            c->exclusiveOpens.erase(id);
            c->openLocksToRetake.erase(id);
            c->catalogued.erase(id);
            std::erase_if(c->idOf, [&](const auto& named) { return named.second == id; });
        }
        unlockOpen(held);
        // Opens announced and never made end with the last open of the process.
        if (c->openLocks.empty()) c->letGoExpected();
    }
    void unlockOpen(bool held) {
        if (!exclusive && --c->sharedOpens[id] > 0) return;  // another open here shares it
        if (!exclusive) c->sharedOpens.erase(id);
        if (c->conn == nullptr || !held) return;
        Params p;
        p.int4(id);
        c->run(exclusive ? "SELECT pg_advisory_unlock($1, 0)" : "SELECT pg_advisory_unlock_shared($1, 0)", p);
    }
    LockResult lockRecord(int64_t pos, bool wait) override {
        Params p;
        p.int4(id);
        p.int4(static_cast<int32_t>(pos));
        // A wait asked for on purpose lasts as long as the holder keeps the
        // lock: neither the session's lock_timeout nor the answer limit.
        if (wait) c->exec("SET lock_timeout = 0");
        Result r = c->runPrepared(wait ? "zel_lock_wait" : "zel_lock_try",
                                  wait ? "SELECT true FROM pg_advisory_lock($1, $2)"
                                       : "SELECT pg_try_advisory_lock($1, $2)",
                                  p, wait);
        if (r.status() != PGRES_TUPLES_OK || r.rows() != 1) {
            const int16_t s = c->failure(r);
            if (wait && c->conn != nullptr) c->exec("RESET lock_timeout");
            return s == statusFileLocked ? LockResult::conflict : LockResult::failed;
        }
        if (wait) c->exec("RESET lock_timeout");
        if (!getBool(r.r, 0, 0)) return LockResult::conflict;
        ++c->recordLocks;
        return LockResult::acquired;
    }
    void unlockRecord(int64_t pos) override {
        if (c->recordLocks == 0) return;  // went with a lost connection
        --c->recordLocks;
        Params p;
        p.int4(id);
        p.int4(static_cast<int32_t>(pos));
        c->runPrepared("zel_unlock", "SELECT pg_advisory_unlock($1, $2)", p);
    }
};

struct ServerFile final : StoreFile {
    Connection* c = nullptr;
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
        // A full batch of a walk: the next one is likely asked for next. The
        // server looks for it while this one is taken apart. A walk that shares
        // the connection (the report's units and receipts) keeps to the engine's
        // size: every other request waits for the batch that is out.
        if ((kind == seekAfter || kind == seekBefore) && limit > 1 && count > 0 &&
            static_cast<std::size_t>(count) == asked && hasSignal()) {
            std::string place;
            const int last = count - 1;
            normalizeRecordKey(specification, def, reinterpret_cast<const uint8_t*>(PQgetvalue(r.r, last, 1)),
                               static_cast<std::size_t>(PQgetlength(r.r, last, 1)), place);
            sendAhead(key, kind, place, def.duplicates ? getInt8(r.r, last, 2) : 0,
                      alone && PQresultMemorySize(r.r) * 2 <= largestAnswer ? std::min(asked * 2, largestAhead)
                                                                             : limit,
                      name);
        }
        if (rows.size() < static_cast<std::size_t>(count)) rows.resize(count);
        for (int i = 0; i < count; ++i) {
            Row& row = rows[found++];
            row.pos = getInt8(r.r, i, 0);
            // Into the rows' own buffers, in place: a batch's strings are
            // reused by the next, and records and keys keep their lengths.
            const auto* bytes = reinterpret_cast<const uint8_t*>(PQgetvalue(r.r, i, 1));
            const std::size_t size = static_cast<std::size_t>(PQgetlength(r.r, i, 1));
            row.data.resize(size);
            if (size > 0) std::memcpy(row.data.data(), bytes, size);
            normalizeRecordKey(specification, def, bytes, size, row.norm);
            row.seq = def.duplicates ? getInt8(r.r, i, 2) : 0;
        }
        return statusOk;
    }

    // The answer to this seek, when it was asked for ahead (for at least limit
    // rows: asked) and still holds (moved into r); one that does not is let go.
    // alone: no other request went to the server while it was out.
    bool sentAhead(int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit, Result& r,
                   std::size_t& asked, bool& alone) {
        auto& aheads = c->aheads;
        auto a = std::find_if(aheads.begin(), aheads.end(), [&](const Connection::Ahead& a) {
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
        Connection::Ahead& found = aheads[at];
        const bool holds =
            found.answer.status() == PGRES_TUPLES_OK && c->signals[id] == found.signalsAtSend && !c->inTransaction;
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
        if (std::any_of(aheads.begin(), aheads.end(), [&](const Connection::Ahead& a) {
                return a.file == id && a.key == key && a.kind == kind && a.seq == seq && a.norm == norm;
            })) {
            c->topUp(id, key, kind);
            return;
        }
        c->forget(id);  // reads the answer that is out: one request at a time
        if (aheads.size() >= Connection::maxKept) aheads.erase(aheads.begin());
        Connection::Ahead a;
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
        row.data = getBytes(r.r, 0, 1);
        row.norms.resize(keys);
        row.seqs.resize(keys);
        for (std::size_t k = 0; k < keys; ++k) {
            row.norms[k] = getBytes(r.r, 0, 2 + 2 * static_cast<int>(k));
            row.seqs[k] = getInt8(r.r, 0, 3 + 2 * static_cast<int>(k));
        }
        return statusOk;
    }

    int16_t begin(bool forOneWrite) override {
        c->forget();  // rows read ahead do not last into a write
        oneWrite = forOneWrite;
        if (forOneWrite || c->inTransaction) return statusOk;
        Result r = c->exec("BEGIN");
        if (!r.ok()) return c->failure(r);
        c->inTransaction = true;
        return statusOk;
    }
    int16_t commit() override {
        c->forget();
        if (oneWrite) {
            oneWrite = false;
            return statusOk;
        }
        if (!c->inTransaction) return statusOk;  // committed with another file of the process
        c->inTransaction = false;
        Result r = c->exec("COMMIT");
        if (!r.ok()) return c->failure(r);
        // A transaction the server aborted (a statement in it failed) answers
        // COMMIT with the tag ROLLBACK and no error: nothing of it was kept.
        if (std::strcmp(PQcmdStatus(r.r), "COMMIT") != 0) {
            c->setError("database server (" + c->server +
                        "): the transaction was undone by the server after a statement in it failed");
            return statusIoError;
        }
        return statusOk;
    }
    void rollback() override {
        c->forget();
        if (oneWrite) {
            oneWrite = false;
            return;
        }
        if (!c->inTransaction) return;
        c->inTransaction = false;
        c->exec("ROLLBACK");
    }

    // One write: alone, or under a savepoint inside the process transaction.
    template <typename Statement>
    int16_t write(Statement statement) {
        c->forget();
        const bool guarded = !oneWrite && c->inTransaction;
        c->guardNext = guarded;
        c->savepointOpen = false;
        int16_t status = statement();
        c->guardNext = false;
        // Only a savepoint still there is rolled back to: a write that ran
        // and found nothing to change (8) released it already, and a rollback
        // to a savepoint that is gone would abort the whole transaction.
        if (std::exchange(c->savepointOpen, false) && c->conn != nullptr) {
            Result undone = c->exec("ROLLBACK TO SAVEPOINT zel_write; RELEASE SAVEPOINT zel_write");
            if (!undone.ok() && status == statusOk) status = c->failure(undone);
        }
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
            if (r.status() != PGRES_TUPLES_OK || r.rows() != 1) return c->failure(r);
            pos = getInt8(r.r, 0, 0);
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
            for (std::size_t k = 0; k < keys; ++k) seqs[k] = getInt8(r.r, 0, static_cast<int>(k));
            return statusOk;
        });
    }

    int16_t remove(int64_t pos) override {
        return write([&]() -> int16_t {
            Params p;
            p.int8(pos);
            Result r = c->runPrepared(prefix + "delete", "DELETE FROM " + table(id) + " WHERE pos = $1", p);
            if (r.status() != PGRES_COMMAND_OK) return c->failure(r);
            return std::strcmp(PQcmdTuples(r.r), "0") == 0 ? int16_t{statusInvalidPositioning} : int16_t{statusOk};
        });
    }

    int16_t count(int64_t& records) override {
        Result r = c->runPrepared(prefix + "count", "SELECT count(*) FROM " + table(id), Params());
        if (r.status() != PGRES_TUPLES_OK || r.rows() != 1) return c->failure(r);
        records = getInt8(r.r, 0, 0);
        return statusOk;
    }

    // Notifications reach a session only between transactions: inside the
    // process transaction nothing is read ahead.
    bool hasSignal() override { return !c->inTransaction && c->conn != nullptr && c->listening.count(id); }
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
    Connection c;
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

    // The catalogue's owner makes it the first time; anybody else finds it made.
    int16_t ensureSchema() {
        if (schemaReady) return statusOk;
        Result ready = c.exec(catalogueReadySql);
        if (ready.status() == PGRES_TUPLES_OK && ready.rows() == 1 && std::strcmp(PQgetvalue(ready.r, 0, 0), "t") == 0) {
            schemaReady = true;
            return statusOk;
        }
        Result r = c.exec(std::string("BEGIN; ") + catalogueSchemaSql + "; COMMIT");
        if (!r.ok()) {
            c.exec("ROLLBACK");
            // Two programs making it at once: the loser finds it made.
            Result again = c.exec(catalogueReadySql);
            if (again.status() != PGRES_TUPLES_OK || std::strcmp(PQgetvalue(again.r, 0, 0), "t") != 0)
                return c.failure(r);
        }
        schemaReady = true;
        return statusOk;
    }

    int16_t create(const std::string& given, const FileSpecification& specification, bool replace) override {
        std::string name;
        if (!nameOf(given, name)) return statusInvalidFileName;
        if (!c.ready()) return c.failure(Result());
        if (c.inTransaction) return statusTransactionActive;
        c.forget();
        int16_t status = ensureSchema();
        if (status != statusOk) return status;
        Result b = c.exec("BEGIN");
        if (!b.ok()) return c.failure(b);
        int oldId = 0;
        bool oldLocked = false;
        auto fail = [&](int16_t s) {
            c.exec("ROLLBACK");
            if (oldLocked) {
                Params u;
                u.int4(oldId);
                c.run("SELECT pg_advisory_unlock($1, 0)", u);
            }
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
                oldId = int4Of(found, 0, 0);
                // Nobody may have it open, this process included.
                if (c.openLocks.count(oldId)) return fail(statusFileLocked);
                Params l;
                l.int4(oldId);
                Result locked = c.run("SELECT pg_try_advisory_lock($1, 0)", l);
                if (locked.status() != PGRES_TUPLES_OK) return fail(c.failure(locked));
                if (!getBool(locked.r, 0, 0)) return fail(statusFileLocked);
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
        Result done = c.exec("COMMIT");
        if (!done.ok()) {
            status = c.failure(done);
            return fail(status);
        }
        if (oldLocked) {
            Params u;
            u.int4(oldId);
            c.run("SELECT pg_advisory_unlock($1, 0)", u);
        }
        return statusOk;
    }

    int16_t remove(const std::string& given) override {
        if (!c.ready()) return c.failure(Result());
        if (c.inTransaction) return statusTransactionActive;
        c.forget();
        std::string name;
        if (!nameOf(given, name)) return statusInvalidFileName;
        Params q;
        q.text(name);
        Result found = c.run("SELECT id FROM zel_files WHERE name = $1", q);
        if (found.status() != PGRES_TUPLES_OK) return c.failure(found);
        if (found.rows() == 0) return statusFileNotFound;
        const int id = int4Of(found, 0, 0);
        if (c.openLocks.count(id)) return statusFileLocked;
        Params l;
        l.int4(id);
        Result locked = c.run("SELECT pg_try_advisory_lock($1, 0)", l);
        if (locked.status() != PGRES_TUPLES_OK) return c.failure(locked);
        if (!getBool(locked.r, 0, 0)) return statusFileLocked;
        Result dropped = c.exec("BEGIN; DROP TABLE " + table(id) + " CASCADE; DROP SEQUENCE IF EXISTS " + sequence(id) +
                                "; DELETE FROM zel_files WHERE id = " + std::to_string(id) + "; COMMIT");
        const int16_t status = dropped.ok() ? int16_t{statusOk} : c.failure(dropped);
        if (!dropped.ok()) c.exec("ROLLBACK");
        c.run("SELECT pg_advisory_unlock($1, 0)", l);
        return status;
    }

    // The two statements of an open, each in a transaction of its own.
    static void addOpenSteps(std::vector<Connection::Step>& steps, bool exclusive, const Params& q) {
        steps.push_back({exclusive ? "zel_open_x" : "zel_open_s",
                         exclusive ? "SELECT id, pg_try_advisory_lock(id, 0) FROM zel_files WHERE name = $1"
                                   : "SELECT id, pg_try_advisory_lock_shared(id, 0) FROM zel_files WHERE name = $1",
                         &q, true});
        steps.push_back({"zel_row", "SELECT id, format, specification FROM zel_files WHERE name = $1", &q, true});
    }
    // What the two statements of an open found: 0 with the row kept and the
    // lock held on id; statusTransactionActive (used for nothing else here)
    // when the lock was taken on a row that a replace took away meanwhile;
    // otherwise the open's status.
    int16_t openFound(const Result& found, const Result& row, const std::string& name, int& id) {
        if (found.status() != PGRES_TUPLES_OK) return c.failure(found);  // no zel_files yet: 12
        if (found.rows() == 0) return statusFileNotFound;
        id = int4Of(found, 0, 0);
        if (!getBool(found.r, 0, 1)) return statusFileLocked;
        if (row.status() == PGRES_TUPLES_OK && row.rows() == 1 && int4Of(row, 0, 0) == id) {
            c.catalogued[id] = {int4Of(row, 0, 1), getBytes(row.r, 0, 2)};
            c.idOf[name] = id;
            return statusOk;
        }
        return statusTransactionActive;
    }

    // The files announced are found, and their shared open locks taken, in
    // one pipeline; each open then takes its file over without asking. What
    // goes wrong here is left for the open of that file to find and report.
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
        if (names.size() < 2 || !c.ready()) return;  // a single open asks as much on its own
        std::vector<Params> params(names.size());
        std::vector<Connection::Step> steps;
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
                unlocks += (unlocks.empty() ? "SELECT " : ", ") + std::string("pg_advisory_unlock_shared(") +
                           std::to_string(id) + ", 0)";
            }
        }
        if (!unlocks.empty() && c.conn != nullptr) c.exec(unlocks);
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
                std::vector<Connection::Step> steps;
                addOpenSteps(steps, exclusive, q);
                c.pipeline(steps);
                const int16_t found = openFound(steps[0].answer, steps[1].answer, name, id);
                if (found == statusOk) break;
                if (found != statusTransactionActive) return found;  // none here for the row replaced
                Params u;
                u.int4(id);
                c.run(exclusive ? "SELECT pg_advisory_unlock($1, 0)" : "SELECT pg_advisory_unlock_shared($1, 0)", u);
                if (steps[1].answer.status() != PGRES_TUPLES_OK) return c.failure(steps[1].answer);
                if (attempt == 2) return statusFileLocked;  // replaced again and again
            }
        }
        if (!exclusive) ++c.sharedOpens[id];
        auto ol = std::make_unique<ServerLock>();
        ol->c = &c;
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
        Connection::Catalogued row;
        if (const auto known = c.catalogued.find(id); known != c.catalogued.end()) {
            row = known->second;
        } else {
            Params p;
            p.int4(id);
            Result r = c.runPrepared("zel_load", "SELECT format, specification FROM zel_files WHERE id = $1", p);
            if (r.status() != PGRES_TUPLES_OK) return c.failure(r);
            if (r.rows() == 0) return statusFileNotFound;  // replaced meanwhile
            row = {int4Of(r, 0, 0), getBytes(r.r, 0, 1)};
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
