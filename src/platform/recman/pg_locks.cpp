#include "platform/recman/pg_locks.h"

#include <algorithm>

#include "platform/recman/btrcall.h"

namespace recman {

std::string openLockCall(const std::string& idSql, bool exclusive, bool tryOnly) {
    return std::string(tryOnly ? "pg_try_advisory_lock" : "pg_advisory_lock") + (exclusive ? "" : "_shared") + "(" +
           std::to_string(lockTag) + ", " + idSql + ")";
}

std::string openUnlockCall(const std::string& idSql, bool exclusive) {
    return std::string("pg_advisory_unlock") + (exclusive ? "" : "_shared") + "(" + std::to_string(lockTag) + ", " +
           idSql + ")";
}

// Takes again the open locks a new session does not hold yet (one per file:
// the opens of this process share it); false (85 for the call) while another
// program holds one in a way that shuts these opens out.
bool Session::retakeOpenLocks() {
    if (openLocksToRetake.empty()) return true;
    std::vector<int> ids;
    std::string sql;
    for (int id : openLocksToRetake) {
        if (!openLocks.count(id)) continue;
        ids.push_back(id);
        sql += std::string(sql.empty() ? "SELECT " : ", ") + openLockCall(std::to_string(id), exclusiveOpens.count(id) > 0);
    }
    openLocksToRetake.clear();
    if (ids.empty()) return true;
    ++roundTrips;
    startRequest();
    Result r = sent(PQsendQuery(conn, sql.c_str()), "send a request") ? lastResult() : Result();
    if (r.status() != PGRES_TUPLES_OK || r.rows() != 1) {
        openLocksToRetake.insert(ids.begin(), ids.end());
        refusal = failure(r);
        return false;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        bool taken = false;
        if (!r.textBoolean(0, static_cast<int>(i), taken)) {
            lose("the database server (" + server + ") answered the open locks with something else");
            refusal = statusIoError;
            return false;
        }
        if (!taken) openLocksToRetake.insert(ids[i]);
    }
    if (openLocksToRetake.empty()) return true;
    setError("another program opened a data file exclusively while the connection to the database server (" + server +
             ") was made again");
    refusal = statusFileLocked;
    return false;
}

// Lets go of the announced opens that did not come; with the session up,
// their open locks in one request (owed to the next one when it fails).
void Session::letGoExpected() {
    if (expected.empty()) return;
    std::string sql;
    for (int id : expected) {
        if (--sharedOpens[id] == 0) sharedOpens.erase(id);
        if (!openLocks.count(id)) {
            catalogued.erase(id);
            std::erase_if(idOf, [&](const auto& named) { return named.second == id; });
        }
        sql += (sql.empty() ? "SELECT " : ", ") + openUnlockCall(std::to_string(id), false);
    }
    expected.clear();
    if (conn == nullptr || !ours()) return;
    Result r = exec(sql);
    if (!r.ok() && conn != nullptr) deferred.push_back(sql);
}

ServerLock::~ServerLock() {
    if (released) return;
    // No request from here: the unlock goes out ahead of the next one.
    if (forgetOpen() && s->conn != nullptr && s->ours())
        s->deferred.push_back("SELECT " + openUnlockCall(std::to_string(id), exclusive));
}

bool ServerLock::forgetOpen() {
    released = true;
    const bool held = !s->openLocksToRetake.count(id);
    if (--s->openLocks[id] == 0) {
        s->openLocks.erase(id);
        s->exclusiveOpens.erase(id);
        s->openLocksToRetake.erase(id);
        s->catalogued.erase(id);
        std::erase_if(s->idOf, [&](const auto& named) { return named.second == id; });
    }
    if (!exclusive && --s->sharedOpens[id] > 0) return false;  // another open here shares it
    if (!exclusive) s->sharedOpens.erase(id);
    return held;
}

void ServerLock::release() {
    if (released) return;
    const bool unlock = forgetOpen();
    // A session that is not this process's (a forked child's inherited one)
    // or is gone holds nothing of this process's to let go: no connection is
    // made for it.
    if (unlock && s->conn != nullptr && s->ours()) {
        if (!s->stillUp()) {
            s->lose(s->lostConnection());
        } else {
            Params p;
            p.int4(id);
            const std::string sql = "SELECT " + openUnlockCall("$1", exclusive);
            Result r = s->run(sql, p);
            bool done = false;
            if (s->conn != nullptr && !(r.rowsOk() && r.boolean(0, 0, done)))
                s->deferred.push_back("SELECT " + openUnlockCall(std::to_string(id), exclusive));
        }
    }
    // Opens announced and never made end with the last open of the process.
    if (s->openLocks.empty() && s->ours()) s->letGoExpected();
}

LockResult ServerLock::lockRecord(int64_t pos, bool wait) {
    Params p;
    p.int4(recordLockSpace(id));
    p.int4(static_cast<int32_t>(pos));
    bool taken = false;
    if (!wait) {
        Result r = s->runPrepared("zel_lock_try", "SELECT pg_try_advisory_lock($1, $2)", p);
        if (!r.rowsOk() || !r.boolean(0, 0, taken)) {
            const int16_t status = r.rowsOk() ? int16_t{statusIoError} : s->failure(r);
            return status == statusFileLocked ? LockResult::conflict : LockResult::failed;
        }
    } else {
        // A wait asked for on purpose lasts as long as the holder keeps the
        // lock: neither the session's lock_timeout nor its statement_timeout
        // nor the answer limit. The settings are made for the wait alone, in
        // the same round trip: in one implicit transaction, or under a
        // savepoint inside the process transaction, so a wait that fails
        // leaves them as they were.
        std::vector<Session::Step> steps;
        steps.push_back({"", "SET lock_timeout = 0"});
        steps.push_back({"", "SET statement_timeout = 0"});
        steps.push_back({"zel_lock_wait", "SELECT true FROM pg_advisory_lock($1, $2)", &p});
        steps.push_back({"", "RESET lock_timeout"});
        steps.push_back({"", "RESET statement_timeout"});
        Result main;
        bool settingsKept = true;  // every setting made and restored
        if (s->inTransaction()) {
            main = s->runGuarded(steps, 2, true);
        } else if (s->pipeline(steps, true)) {
            for (std::size_t i = 0; i < steps.size(); ++i)
                if (i != 2 && !steps[i].answer.ok()) settingsKept = false;
            main = std::move(steps[2].answer);
        }
        // In a transaction the answer is the first failure of all five.
        const bool lockTaken = main.rowsOk() && main.boolean(0, 0, taken) && taken;
        if (!lockTaken || !settingsKept) {
            int16_t status = main.r != nullptr && !main.ok() ? s->failure(main) : int16_t{statusIoError};
            s->undoGuarded();
            // Held at the server with the settings not restored: the session
            // is given up, and the lock with it.
            if (lockTaken && s->conn != nullptr)
                s->lose("the database server (" + s->server + ") did not restore the settings after a lock wait");
            if (s->conn == nullptr) status = statusIoError;
            return status == statusFileLocked ? LockResult::conflict : LockResult::failed;
        }
    }
    if (!taken) return LockResult::conflict;
    ++s->recordLocks;
    return LockResult::acquired;
}

void ServerLock::unlockRecord(int64_t pos) {
    if (s->recordLocks == 0) return;  // went with a lost session
    --s->recordLocks;
    Params p;
    p.int4(recordLockSpace(id));
    p.int4(static_cast<int32_t>(pos));
    Result r = s->runPrepared("zel_unlock", "SELECT pg_advisory_unlock($1, $2)", p);
    bool done = false;
    if (s->conn != nullptr && !(r.rowsOk() && r.boolean(0, 0, done)))
        s->deferred.push_back("SELECT pg_advisory_unlock(" + std::to_string(recordLockSpace(id)) + ", " +
                              std::to_string(pos) + ")");
}

}  // namespace recman
