// The session's life: connecting (ahead or at the first request), finding a
// session the server ended, losing it and forking (pg_session.h).
#include "platform/recman/pg_session.h"

#include <pthread.h>
#include <unistd.h>

#include <utility>

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/server_errors.h"

namespace recman {

namespace {

// Forks of this process so far, counted in the child. Cheaper than asking
// for the process id on every call.
std::atomic<unsigned> forks{0};
const bool forkCounted = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
    return true;
}();

std::string firstLine(const char* text) {
    std::string s = text ? text : "";
    const std::size_t nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    return s;
}

// The server's notices and warnings go where the program wants a store's
// notices (never over its screen). One of severity FATAL or PANIC, read while
// nothing was asked, says that the server ends the session: taken from the
// structured field, whatever language the server speaks.
void onNotice(void* self, const PGresult* notice) {
    auto* s = static_cast<Session*>(self);
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const std::string primary = firstLine(PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY));
    const std::string line = withoutSecret(firstLine(PQresultErrorMessage(notice)), s->password);
    if (severity != nullptr && (std::string(severity) == "FATAL" || std::string(severity) == "PANIC")) {
        s->endedByServer = true;
        s->endedWhy = withoutSecret(primary, s->password);
    }
    tellStoreNotice("database server (" + s->server + "): " + line);
}

}  // namespace

unsigned forkCount() { return forks.load(std::memory_order_relaxed); }

Session::~Session() {
    // A forked child that ends must not say goodbye on its parent's
    // connection: the server would end the parent's session. Its socket is
    // closed first, so letting go of the connection says nothing.
    if (conn != nullptr && !ours() && PQsocket(conn) >= 0) ::close(PQsocket(conn));
    if (conn != nullptr) PQfinish(conn);
    dropPending();
}

// The one transition function. Entering lost or none lets go of the session
// and what went with it (forgetSession); the other moves only record where
// the session stands.
void Session::to(State next) {
    if (next == State::pipeline && state != State::pipeline) beforePipeline = state;
    if (next == State::lost || next == State::none) forgetSession(next == State::none);
    state = next;
}

// What goes with a session, in one place for a loss and a fork. forked: the
// session is the parent's, left open for it and said nothing to; the
// transaction and record locks on it are the parent's, not this process's
// to report.
void Session::forgetSession(bool forked) {
    if (conn != nullptr) {
        if (forked && PQsocket(conn) >= 0) ::close(PQsocket(conn));
        PQfinish(conn);
        conn = nullptr;
    }
    const bool held = inTransaction() || recordLocks > 0;
    if (!forked) heldLost = heldLost || held;
    undoneStatus = 0;
    undoneWhy.clear();
    guardNext = false;
    savepointOpen = false;
    recordLocks = 0;
    aheads.clear();
    prepared.clear();
    deferred.clear();  // owed unlocks went with the session
    endedByServer = false;
    cancelled = false;
    // Commits made while nobody listened would go unseen: rows read ahead
    // before are not to be trusted. Listened to again with the next request.
    for (int id : listening) ++signals[id];
    // Every open lock is taken again by the next request that needs the
    // session (and not at all by a close that comes first).
    for (const auto& [id, count] : openLocks) openLocksToRetake.insert(id);
    // Announced opens that did not come: their locks went with the session.
    for (int id : expected) {
        if (--sharedOpens[id] == 0) sharedOpens.erase(id);
        if (!openLocks.count(id)) {
            catalogued.erase(id);
            std::erase_if(idOf, [&](const auto& named) { return named.second == id; });
        }
    }
    expected.clear();
}

void Session::connectAhead() {
    if (conn != nullptr || pending.conn != nullptr) return;
    if (startServerSession(connection, password, pending, answerLimitSeconds())) {
        pendingOwner = forkCount();
        to(State::connecting);
    }
}

void Session::dropPending() {
    if (pending.conn == nullptr) return;
    if (pendingOwner != forkCount() && PQsocket(pending.conn) >= 0)
        ::close(PQsocket(pending.conn));  // the parent's, as above
    PQfinish(std::exchange(pending.conn, nullptr));
}

void Session::describe(PGconn* of) {
    const char* host = of ? PQhost(of) : nullptr;
    const char* port = of ? PQport(of) : nullptr;
    const char* db = of ? PQdb(of) : nullptr;
    std::string h = host && *host ? host : "localhost";
    if (port && *port) h += ":" + std::string(port);
    server = "host " + h + ", database " + (db && *db ? db : "?");
}

void Session::setError(const std::string& text) {
    lastError = withoutSecret(withoutSecret(text, password), os::getEnv("PGPASSWORD"));
}

// The session is gone, or given up.
void Session::lose(const std::string& why) {
    const bool held = inTransaction() || recordLocks > 0;
    setError(why + (held ? "; the transaction and record locks held on it are gone" : ""));
    to(State::lost);
}

// answer: the failed request's own words, which say best why.
std::string Session::lostConnection(const Result& answer) const {
    std::string why = answer.r ? firstLine(PQresultErrorMessage(answer.r)) : "";
    if (why.empty() && conn && PQstatus(conn) != CONNECTION_OK) why = firstLine(PQerrorMessage(conn));
    if (endedByServer && !endedWhy.empty()) why = "FATAL: " + endedWhy;  // the server said why it ended the session
    return "lost the connection to the database server (" + server + ")" + (why.empty() ? "" : ": " + why);
}

// Whether a request may go out now: connected, or connected again. When
// not, refusal holds the call's status and lastError says why.
bool Session::ready() {
    refusal = 0;
    if (keptRefusal != 0) {
        refusal = std::exchange(keptRefusal, 0);
        lastError = std::exchange(keptRefusalWhy, {});
        return false;
    }
    if (conn != nullptr && !ours()) to(State::none);  // a forked child: the session is its parent's
    if (conn == nullptr && pending.conn != nullptr) {
        const SessionStart start = pendingOwner == forkCount() ? finishServerSession(pending) : SessionStart::failed;
        if (start == SessionStart::made) {
            // Looked at below as any session is: the server may have ended it since.
            if (!connected(std::exchange(pending.conn, nullptr))) return false;
        } else if (start == SessionStart::timedOut) {
            describe(pending.conn);
            setError("cannot connect to the database server (" + server + "): timeout expired");
            dropPending();
            state = State::none;
            refusal = statusIoError;
            return false;
        } else {
            dropPending();  // a parent's, or it failed: connectNow below says why
            state = State::none;
        }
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

// Whether the session is still there, as far as what arrived since the last
// request tells: a server that ends an idle session says so (a FATAL notice,
// onNotice) before it closes the socket, which may still look open a moment.
bool Session::stillUp() {
    if (PQconsumeInput(conn) == 0) return false;
    PQisBusy(conn);  // takes apart what came: a word of the server's reaches onNotice
    return PQstatus(conn) == CONNECTION_OK && !endedByServer;
}

bool Session::connectNow() {
    std::string error;
    PGconn* made = connectServerSession(connection, source, password, error, answerLimitSeconds());
    if (made == nullptr) {
        lastError = error;
        refusal = statusIoError;
        return false;
    }
    return connected(made);
}

// A connection made (or not: false, with the reason kept) becomes this
// process's session: nothing prepared or listened to on it yet.
bool Session::connected(PGconn* made) {
    conn = made;
    owner = forkCount();
    ++roundTrips;
    describe(conn);
    if (PQstatus(conn) != CONNECTION_OK) {
        setError("cannot connect to the database server (" + server + "): " + firstLine(PQerrorMessage(conn)));
        PQfinish(conn);
        conn = nullptr;
        state = State::none;
        refusal = statusIoError;
        return false;
    }
    PQsetNoticeReceiver(conn, onNotice, this);
    endedByServer = false;
    answerLimit = answerLimitSeconds();
    listenAgain();
    state = State::idle;
    return true;
}

// A failed request: the status the engine reports, and the reason kept.
int16_t Session::failure(const Result& r) {
    if (refusal != 0) return std::exchange(refusal, int16_t{0});
    if (conn == nullptr) return statusIoError;  // given up: lastError says why
    const ServerCause cause = serverCause(r.state(), r.field(PG_DIAG_SEVERITY_NONLOCALIZED));
    if (PQstatus(conn) != CONNECTION_OK || cause.endsSession) {
        lose(lostConnection(r));
        return statusIoError;
    }
    if (r.state() == "25P02" && undoneStatus != 0) {
        setError(undoneWhy);
        return undoneStatus;
    }
    const std::string primary = r.r ? firstLine(PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY)) : "";
    const std::string words = !primary.empty() ? primary : firstLine(r.r ? PQresultErrorMessage(r.r) : PQerrorMessage(conn));
    // A statement the server stopped at the answer limit (statement_timeout,
    // or the cancel sent when the limit passed here) says so as a limit does.
    if (r.state() == "57014")
        setError("the database server (" + server + ") did not answer within " + std::to_string(answerLimit) +
                 " s; the statement was stopped");
    else
        setError("database server (" + server + "): " + withCause(cause, words));
    // A statement that failed in the process transaction outside a savepoint
    // has made the server undo the transaction: every statement of it fails
    // until its end, which fails with this first failure's status.
    if (inTransaction() && !savepointOpen && undoneStatus == 0 && PQtransactionStatus(conn) == PQTRANS_INERROR) {
        undoneStatus = cause.status;
        undoneWhy = lastError + "; the transaction was undone by the server";
    }
    return cause.status;
}


// Ends the process transaction. COMMIT is kept only when its tag says COMMIT:
// the server answers the COMMIT of a transaction it undid with ROLLBACK and no
// error. An end the server does not confirm (the session not back out of the
// transaction) gives the session up: a transaction left open would take the
// next statements into it.
int16_t Session::endTransaction(bool commit) {
    const int16_t undone = undoneStatus;
    const std::string undoneReason = undoneWhy;
    Result r = exec(commit ? "COMMIT" : "ROLLBACK");
    if (conn == nullptr) return statusIoError;  // lost: lastError says why, sessionLost tells the engine
    if (PQtransactionStatus(conn) == PQTRANS_IDLE) {
        int16_t status = statusOk;
        if (!r.ok()) {
            status = failure(r);
        } else if (commit && r.tag() != "COMMIT") {
            status = undone != 0 ? undone : int16_t{statusIoError};
            setError(undone != 0 ? undoneReason
                                 : "database server (" + server + "): the transaction was undone by the server");
        }
        undoneStatus = 0;
        undoneWhy.clear();
        if (conn != nullptr) to(State::idle);
        return status;
    }
    const int16_t status = r.ok() ? int16_t{statusIoError} : failure(r);
    if (conn != nullptr)
        lose("the database server (" + server + ") did not confirm the end of the transaction");
    return status == statusOk ? int16_t{statusIoError} : status;
}

}  // namespace recman
