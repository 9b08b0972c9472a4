// The server store's one session with the server per process (pg_store.cpp
// describes the tables): its state, the requests it sends, the answers it
// reads and checks, the locks it holds and the notifications it hears.
//
// States and the one function that moves between them (Session::to):
//
//   none ──connectAhead──▶ connecting ──first request──▶ idle
//   none / lost ──first request──▶ idle          (connected, or the call fails)
//   idle ──BEGIN──▶ transaction ──COMMIT / ROLLBACK──▶ idle
//   idle / transaction ──pipeline──▶ pipeline ──answers read──▶ where it was
//   any ──the connection fails, the server ends the session, no answer within
//         the limit even after a cancel──▶ lost
//   any ──a fork found in the child──▶ none      (the parent's session untouched)
//
// Entering lost or none is the one place that lets go of what went with the
// session (Session::forgetSession): a transaction, record locks, prepared
// statements, rows read ahead, listens; the open locks are marked to be taken
// again by the next request. Nothing here waits for the network in a
// destructor: a lock let go while the session is busy or gone is let go with
// the next request, or with the session.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/recman/file_specification.h"
#include "platform/recman/pg_values.h"
#include "platform/recman/server_connection.h"
#include "platform/recman/store.h"

namespace recman {

// Forks of this process so far, counted in the child: a session made before
// the last fork belongs to the parent.
unsigned forkCount();

// Advisory locks (the two-int form) in a key space of our own, so that
// another application's locks on small numbers ((1, 0), 1) never hold our
// files: the open lock of file id is (lockTag, id); record position pos of
// file id is (lockTag + id, pos), wrapping in 32 bits. File ids start at 1,
// so the two never meet. lockTag is the four letters "ZelR" read as a
// big-endian number.
constexpr int32_t lockTag = 0x5A656C52;
inline int32_t recordLockSpace(int id) {
    return static_cast<int32_t>(static_cast<uint32_t>(lockTag) + static_cast<uint32_t>(id));
}

struct Session {
    enum class State { none, connecting, idle, transaction, pipeline, lost };
    State state = State::none;
    State beforePipeline = State::idle;  // where a pipeline returns to

    PGconn* conn = nullptr;
    unsigned owner = 0;       // the fork count when it connected
    uint64_t roundTrips = 0;  // requests sent and waited for
    std::string connection;   // the connection string; never shown (it may hold a password)
    std::string source;       // where it came from ("ZELDB", ...), for messages
    std::string server;       // "host H, database D" for messages
    std::string lastError;
    std::string password;     // the connection string's, kept out of every message
    int answerLimit = defaultAnswerSeconds;
    bool heldLost = false;    // a transaction or record locks went with a lost session
    int16_t refusal = 0;      // why ready() refused the call in progress
    // The server said, while nothing was asked, that it ends the session
    // (a FATAL notice): found out before the next request goes out.
    bool endedByServer = false;
    std::string endedWhy;

    // A connection begun ahead of the first request, and the fork count then.
    PendingSession pending;
    unsigned pendingOwner = 0;
    // A connection that could not be made at an announced open: its open
    // gives that answer instead of waiting for the connect limit again.
    int16_t keptRefusal = 0;
    std::string keptRefusalWhy;

    // The process transaction on the server.
    bool inTransaction() const {
        return state == State::transaction || (state == State::pipeline && beforePipeline == State::transaction);
    }
    // The server undid the transaction (a statement in it failed outside a
    // savepoint): its end fails with this status and reason.
    int16_t undoneStatus = 0;
    std::string undoneWhy;
    bool guardNext = false;     // the next prepared statement runs under a savepoint
    bool savepointOpen = false; // the last guarded statement's savepoint is still there

    std::set<std::string> prepared;
    std::map<int, uint64_t> signals;  // notifications seen per file id
    std::set<int> listening;          // LISTEN done, or waiting in deferred
    // Statements that go out ahead of the next request outside the process
    // transaction, nothing waiting for them alone: LISTENs, and unlocks owed
    // since a close that could not send its own.
    std::vector<std::string> deferred;
    std::chrono::steady_clock::time_point lastLook{};

    // ---- the lock table (pg_locks.cpp) ----
    std::map<int, int> openLocks;    // opens of this process per file id
    std::set<int> exclusiveOpens;    // the files of those opened exclusively
    // Shared opens per file id: one lock at the server however many opens share it.
    std::map<int, int> sharedOpens;
    // Files whose open was announced (expectOpens) and has not come: the
    // shared lock is held for it, counted once in sharedOpens.
    std::set<int> expected;
    std::set<int> openLocksToRetake;  // open locks this session does not hold yet
    int recordLocks = 0;              // record locks held on this session
    struct Catalogued {
        int format = 0;
        std::string block;
    };
    std::map<int, Catalogued> catalogued;  // catalogue rows of files open here
    std::map<std::string, int> idOf;       // names of those

    // ---- rows read ahead (pg_read_ahead.cpp) ----
    struct Ahead {
        bool answered = false;
        Result answer;
        int file = 0, key = 0;
        Seek kind = seekAfter;
        std::string norm;
        int64_t seq = 0;
        std::size_t limit = 0;
        uint64_t signalsAtSend = 0;
        uint64_t tripsAtSend = 0;
        std::string statement;
        std::shared_ptr<const FileSpecification> shape;
    };
    static constexpr std::size_t maxKept = 8;
    static constexpr int mostWaiting = 2;
    std::vector<Ahead> aheads;  // the one out (not answered) last; oldest first
    std::chrono::steady_clock::time_point lastPump{};
    void pump();
    void topUp(int file, int key, Seek kind, bool alone = false);
    void sendNext(Ahead next);
    void settle();
    void forget();
    void forget(int file);

    // ---- life (pg_session.cpp) ----
    ~Session();
    void to(State next);
    void forgetSession(bool forked);
    void connectAhead();
    void dropPending();
    bool ready();
    bool stillUp();
    bool connectNow();
    bool connected(PGconn* made);
    void describe(PGconn* of);
    void setError(const std::string& text);
    void lose(const std::string& why);
    std::string lostConnection(const Result& answer = Result()) const;
    bool retakeOpenLocks();
    void letGoExpected();
    int16_t failure(const Result& r);
    int16_t endTransaction(bool commit);
    bool ours() const { return owner == forkCount(); }

    // ---- requests (pg_requests.cpp) ----
    // The request out: its deadline, whether it waits without limit, and
    // whether a cancel was sent for it.
    std::chrono::steady_clock::time_point deadline{};
    bool unlimited = false;
    bool cancelled = false;
    void startRequest(bool withoutLimit = false);
    bool awaitAnswer();
    bool cancelOnServer();
    PGresult* nextResult();
    Result lastResult();
    bool sent(int ok, const char* what);
    Result exec(const std::string& sql);
    Result run(const std::string& sql, const Params& p);
    struct Step {
        std::string name, sql;
        const Params* params = nullptr;
        bool syncAfter = false;
        Result answer;
        Step(std::string n, std::string q, const Params* p = nullptr, bool sync = false)
            : name(std::move(n)), sql(std::move(q)), params(p), syncAfter(sync) {}
    };
    bool pipeline(std::vector<Step>& steps, bool withoutLimit = false);
    Result nextAnswer();
    bool toSyncPoint();
    void sendDeferred();
    Result runPrepared(const std::string& name, const std::string& sql, const Params& p);
    Result runGuarded(std::vector<Step>& steps, std::size_t main, bool withoutLimit);
    bool undoGuarded();
    bool sendPrepared(const std::string& name, const Params& p);

    // ---- notifications (pg_notify.cpp) ----
    int collectSignals();
    bool awaitSignals(int timeoutMs);
    void listenAgain();
};

}  // namespace recman
