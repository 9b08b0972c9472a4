// The session's requests: sending, with every send, sync and pipeline entry
// and exit checked (a failed one would leave answers that are read by
// position out of step: the session is then given up); reading the answers
// within the answer limit; and, when the limit passes, cancelling the
// statement on the server before giving the session up.
#include <poll.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/recman/btrcall.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/server_errors.h"

namespace recman {

namespace {

// How long a statement cancelled at the answer limit has to stop and answer
// (the cancel request included) before the session is given up.
constexpr auto cancelGrace = std::chrono::seconds(2);

std::string firstLine(const char* text) {
    std::string s = text ? text : "";
    const std::size_t nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    return s;
}

// An answer by which the server ends the session (severity FATAL or PANIC,
// or a state that means it): nothing after it is read.
bool endsSession(const Result& r) {
    return r.r != nullptr && !r.ok() && serverCause(r.state(), r.field(PG_DIAG_SEVERITY_NONLOCALIZED)).endsSession;
}

}  // namespace

void Session::startRequest(bool withoutLimit) {
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(answerLimit);
    unlimited = withoutLimit;
    cancelled = false;
}

// Asks the server to cancel the statement running for this session, and
// waits for the request to be taken (PQcancel connects to the server anew,
// which a dead link would make wait long: it runs on a thread of its own and
// is waited for until the grace ends; one that has not finished by then goes
// on alone and lets go of what it holds). True when the server took it.
bool Session::cancelOnServer() {
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) return false;
    struct Outcome {
        std::mutex m;
        std::condition_variable done;
        bool finished = false, taken = false;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([cancel, outcome] {
        char error[256];
        const bool taken = PQcancel(cancel, error, sizeof error) == 1;
        PQfreeCancel(cancel);
        std::lock_guard<std::mutex> lock(outcome->m);
        outcome->finished = true;
        outcome->taken = taken;
        outcome->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(outcome->m);
    outcome->done.wait_until(lock, deadline, [&] { return outcome->finished; });
    return outcome->finished && outcome->taken;
}

// Waits until an answer can be read without blocking: up to the request's
// deadline, or without limit for a lock wait asked for on purpose. At the
// deadline the statement is cancelled on the server and its answer waited
// for a moment more; past that the session is given up (false; lastError
// says so).
bool Session::awaitAnswer() {
    if (conn == nullptr) return false;
    while (PQisBusy(conn)) {
        int wait = -1;
        if (!unlimited) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 && !cancelled) {
                cancelled = true;
                deadline = std::chrono::steady_clock::now() + cancelGrace;
                if (cancelOnServer())
                    left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            }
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

PGresult* Session::nextResult() { return awaitAnswer() ? PQgetResult(conn) : nullptr; }

// Every result of the request out: the first failure, else the last (as PQexec gives).
Result Session::lastResult() {
    Result kept;
    while (PGresult* p = nextResult()) {
        Result r(p);
        if (kept.r == nullptr || kept.ok()) kept = std::move(r);
    }
    return kept;
}

// A send (or sync, or pipeline entry or exit) libpq refused: the answers
// would no longer match the requests, and the session is given up.
bool Session::sent(int ok, const char* what) {
    if (ok == 1) return true;
    if (conn != nullptr)
        lose("could not " + std::string(what) + " to the database server (" + server +
             "): " + firstLine(PQerrorMessage(conn)));
    return false;
}

Result Session::exec(const std::string& sql) {
    if (!ready()) return Result();
    settle();
    sendDeferred();
    if (conn == nullptr) return Result();
    ++roundTrips;
    startRequest();
    if (!sent(PQsendQuery(conn, sql.c_str()), "send a request")) return Result();
    return lastResult();
}

Result Session::run(const std::string& sql, const Params& p) {
    if (!ready()) return Result();
    settle();
    sendDeferred();
    if (conn == nullptr) return Result();
    const Values v(&p);
    ++roundTrips;
    startRequest();
    if (!sent(PQsendQueryParams(conn, sql.c_str(), v.count(), p.types.data(), v.values.data(), v.lengths.data(),
                                v.formats.data(), 1),
              "send a request"))
        return Result();
    return lastResult();
}

// The next answer of a pipeline: one statement's result and the end of its
// results. A sync where a statement's answer belongs, or more than one
// result, means the answers are out of step: the session is given up.
Result Session::nextAnswer() {
    Result r(nextResult());
    // A failure that ended the session: its words say why (pipeline loses it).
    if (conn != nullptr && PQstatus(conn) != CONNECTION_OK) return r;
    if (r.r == nullptr) {
        if (conn != nullptr) lose("the database server (" + server + ") sent fewer answers than requests");
        return r;
    }
    if (r.status() == PGRES_PIPELINE_SYNC) {
        lose("the database server's (" + server + ") answers came out of step with the requests");
        return Result();
    }
    if (PGresult* extra = nextResult()) {
        PQclear(extra);
        if (conn != nullptr) lose("the database server's (" + server + ") answers came out of step with the requests");
        return Result();
    }
    return r;
}

bool Session::toSyncPoint() {
    Result r(nextResult());
    if (r.status() == PGRES_PIPELINE_SYNC) return true;
    if (conn != nullptr && PQstatus(conn) != CONNECTION_OK) return false;  // pipeline loses it
    if (conn != nullptr) lose("the database server's (" + server + ") answers came out of step with the requests");
    return false;
}

// Sends the deferred statements, then the steps, in one pipeline, and reads
// every answer: one round trip. The deferred ones go first and are committed
// before the steps run, so a LISTEN is in force before the first read of its
// file. Inside the process transaction they wait (a LISTEN there would be
// undone by a rollback). False when the session was given up on the way
// (every step's answer then empty).
bool Session::pipeline(std::vector<Step>& steps, bool withoutLimit) {
    if (!ready()) return false;
    settle();
    if (conn == nullptr) return false;
    if (!sent(PQenterPipelineMode(conn), "begin a pipeline")) return false;
    to(State::pipeline);
    std::vector<std::string> early;
    if (!inTransaction()) early.swap(deferred);
    bool ok = true;
    for (const std::string& sql : early)
        ok = ok && sent(PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1), "send a request");
    if (ok && !early.empty()) ok = sent(PQpipelineSync(conn), "send a sync");
    std::vector<bool> preparing(steps.size(), false);
    std::set<std::string> preparedHere;  // a statement run twice in the pipeline is prepared once
    for (std::size_t i = 0; ok && i < steps.size(); ++i) {
        Step& step = steps[i];
        const Values v(step.params);
        const Oid* types = step.params ? step.params->types.data() : nullptr;
        if (step.name.empty()) {
            ok = sent(PQsendQueryParams(conn, step.sql.c_str(), v.count(), types, v.values.data(), v.lengths.data(),
                                        v.formats.data(), 1),
                      "send a request");
        } else {
            if (!prepared.count(step.name) && preparedHere.insert(step.name).second) {
                ok = sent(PQsendPrepare(conn, step.name.c_str(), step.sql.c_str(), v.count(), types),
                          "send a request");
                preparing[i] = true;
            }
            ok = ok && sent(PQsendQueryPrepared(conn, step.name.c_str(), v.count(), v.values.data(),
                                                v.lengths.data(), v.formats.data(), 1),
                            "send a request");
        }
        if (ok && (step.syncAfter || i + 1 == steps.size())) ok = sent(PQpipelineSync(conn), "send a sync");
    }
    if (ok && steps.empty()) ok = sent(PQpipelineSync(conn), "send a sync");
    if (!ok) return false;  // given up: nothing is read by position
    ++roundTrips;
    startRequest(withoutLimit);
    for (const std::string& sql : early) {
        if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) break;
        Result r = nextAnswer();
        // A LISTEN that failed: no reading ahead on that file.
        constexpr std::string_view listen = "LISTEN zel_";
        int id = 0;
        if (conn != nullptr && !r.ok() && sql.compare(0, listen.size(), listen) == 0 &&
            parseId(sql.data() + listen.size(), sql.data() + sql.size(), id)) {
            listening.erase(id);
            ++signals[id];
        }
    }
    if (conn != nullptr && PQstatus(conn) == CONNECTION_OK && !early.empty()) toSyncPoint();
    const Result* fatal = nullptr;  // the answer that ended the session, if one did
    auto up = [&] { return conn != nullptr && PQstatus(conn) == CONNECTION_OK; };
    for (std::size_t i = 0; up() && i < steps.size(); ++i) {
        Step& step = steps[i];
        if (preparing[i]) {
            Result made = nextAnswer();
            if (made.ok()) prepared.insert(step.name);
            step.answer = nextAnswer();
            if (!made.ok()) step.answer = std::move(made);  // why the statement did not run
        } else {
            step.answer = nextAnswer();
        }
        if (!up() || endsSession(step.answer)) {
            fatal = &step.answer;
            break;
        }
        if (step.syncAfter || i + 1 == steps.size()) toSyncPoint();
    }
    if (up() && steps.empty()) toSyncPoint();
    if (conn != nullptr && (!up() || fatal != nullptr)) lose(fatal != nullptr ? lostConnection(*fatal) : lostConnection());
    if (conn == nullptr) return false;
    if (!sent(PQexitPipelineMode(conn), "end a pipeline")) return false;
    to(beforePipeline);
    return true;
}

// The deferred statements, alone, when a request that cannot go in a
// pipeline comes first.
void Session::sendDeferred() {
    if (deferred.empty() || inTransaction() || conn == nullptr) return;
    std::vector<Step> none;
    pipeline(none);
}

// Runs a statement prepared under name (prepared on first use with sql, in
// the same round trip); under a savepoint when guardNext says so.
Result Session::runPrepared(const std::string& name, const std::string& sql, const Params& p) {
    if (!ready()) return Result();
    settle();
    if (conn == nullptr) return Result();
    const bool guarded = std::exchange(guardNext, false);
    if (!guarded && prepared.count(name) && (deferred.empty() || inTransaction())) {
        const Values v(&p);
        ++roundTrips;
        startRequest();
        if (!sent(PQsendQueryPrepared(conn, name.c_str(), v.count(), v.values.data(), v.lengths.data(),
                                      v.formats.data(), 1),
                  "send a request"))
            return Result();
        return lastResult();
    }
    std::vector<Step> steps;
    steps.push_back({name, sql, &p});
    if (guarded) return runGuarded(steps, 0, false);
    pipeline(steps);
    return std::move(steps[0].answer);
}

// Runs steps under a savepoint: savepoint, steps and release in one
// pipeline before one sync. A step that fails skips the rest and the
// release: the savepoint stays for undoGuarded to roll back to
// (savepointOpen). The answer: the first failure (the savepoint's, a
// step's, the release's), else the main step's; steps keep their answers.
Result Session::runGuarded(std::vector<Step>& steps, std::size_t main, bool withoutLimit) {
    std::vector<Step> all;
    all.push_back({"", "SAVEPOINT zel_write"});
    for (Step& s : steps) all.push_back(std::move(s));
    all.push_back({"", "RELEASE SAVEPOINT zel_write"});
    savepointOpen = false;
    pipeline(all, withoutLimit);
    for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = std::move(all[i + 1]);
    Step& savepoint = all.front();
    Step& release = all.back();
    savepointOpen = conn != nullptr && savepoint.answer.ok() && !release.answer.ok();
    if (!savepoint.answer.ok()) return std::move(savepoint.answer);
    for (Step& s : steps)
        if (!s.answer.ok()) return std::move(s.answer);
    if (!release.answer.ok()) return std::move(release.answer);
    return std::move(steps[main].answer);
}

// Rolls back to the savepoint a guarded statement left (its write failed):
// nothing of the write stays, and the transaction goes on. False (the
// transaction undone, its end to fail) when the server could not.
bool Session::undoGuarded() {
    if (!std::exchange(savepointOpen, false) || conn == nullptr) return true;
    Result r = exec("ROLLBACK TO SAVEPOINT zel_write; RELEASE SAVEPOINT zel_write");
    if (r.ok() && conn != nullptr && PQtransactionStatus(conn) == PQTRANS_INTRANS) return true;
    const std::string before = lastError;
    const int16_t status = r.ok() ? int16_t{statusIoError} : failure(r);
    if (conn != nullptr && undoneStatus == 0) {
        undoneStatus = status;
        undoneWhy = "database server (" + server + "): a failed write could not be undone alone";
    }
    lastError = before;
    return false;
}

// Sends a prepared statement (prepared already) without waiting for its
// answer; false when it could not be sent (the session is then given up).
bool Session::sendPrepared(const std::string& name, const Params& p) {
    if (conn == nullptr) return false;
    const Values v(&p);
    ++roundTrips;
    return sent(PQsendQueryPrepared(conn, name.c_str(), v.count(), v.values.data(), v.lengths.data(),
                                    v.formats.data(), 1),
                "send a request");
}

}  // namespace recman
