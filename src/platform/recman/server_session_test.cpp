// The server store's session on the real server of the tests: failures keep
// their cause (a deadlock, a full disk), a statement that outlives the answer
// limit is stopped on the server, the locks are ours alone, the connect limit
// is waited once, and a forked child leaves its parent's locks alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/recman/btrcall.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});

std::string rec(uint32_t id, const std::string& tail = "data") { return le32(id) + tail.substr(0, 4); }

const std::string ourSessions =
    " FROM pg_stat_activity WHERE application_name = 'recman_tests' AND datname = current_database()";

// Another program's session (closed at the end); sql answers the first
// column of the first row, "" on failure.
struct OtherProgram {
    PGconn* conn;
    explicit OtherProgram(const std::string& connection) : conn(PQconnectdb(connection.c_str())) {}
    ~OtherProgram() { PQfinish(conn); }
    std::string sql(const std::string& text) {
        PGresult* r = PQexec(conn, text.c_str());
        std::string answer = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        if (PQresultStatus(r) == PGRES_COMMAND_OK) answer = PQcmdStatus(r);
        PQclear(r);
        return answer;
    }
};

// Polls an SQL answer until it is the one expected, for as long as a test may
// take; the last answer.
std::string awaitAnswer(const std::string& database, const std::string& sql, const std::string& expected) {
    std::string got;
    for (int i = 0; i < 3000; ++i) {
        got = testsupport::runSql(database, sql);
        if (got == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
}

class ServerSession : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        database = testsupport::freshDatabase();
        ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    }
    void TearDown() override { resetAll(); }

    // A file with records 1..n, open in h; connection: extra words for ZELDB.
    void fill(uint32_t n = 10, const std::string& extra = "") {
        env.set("ZELDB", (database + extra).c_str());
        ASSERT_EQ(createFile(file, specification), 0) << storeFailure();
        ASSERT_EQ(h.open(file), 0) << storeFailure();
        for (uint32_t id = 1; id <= n; ++id) ASSERT_EQ(h.insert(rec(id)), 0) << storeFailure();
        id = testsupport::runSql(database, "SELECT id FROM zel_files");
    }
    std::string records() const { return "zel_r" + id; }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string database;
    std::string file = dir / "session.dat";
    std::string id;  // the file's id in the catalogue
    Handle h;
};

// Two transactions that wait for each other: the server ends the deadlock by
// failing one statement. Ours answers 85 and says deadlock; the write leaves
// nothing of itself and its transaction goes on and keeps what it wrote.
TEST_F(ServerSession, ADeadlockAnswersBusyAndSaysSo) {
    fill();
    OtherProgram other(database);
    // The other side never looks for the deadlock itself: ours finds it.
    ASSERT_EQ(other.sql("SET deadlock_timeout = '1h'"), "SET");
    ASSERT_EQ(h.call(opBeginTransaction, "", "", 0, 0), 0);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(2)), 0);
    ASSERT_EQ(h.update(rec(2, "mine")), 0) << storeFailure();
    ASSERT_EQ(other.sql("BEGIN"), "BEGIN");
    ASSERT_EQ(other.sql("UPDATE " + records() + " SET data = data WHERE pos = 5"), "UPDATE 1");
    std::thread waiter([&] { other.sql("UPDATE " + records() + " SET data = data WHERE pos = 2"); });
    ASSERT_EQ(awaitAnswer(database,
                          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                          "wait_event_type = 'Lock'",
                          "1"),
              "1");
    ASSERT_EQ(h.read(opGetEqual, 0, le32(5)), 0);
    EXPECT_EQ(h.update(rec(5, "mine")), statusFileLocked);
    EXPECT_NE(storeFailure().find("deadlock"), std::string::npos) << storeFailure();
    ASSERT_EQ(h.insert(rec(11)), 0) << storeFailure();
    ASSERT_EQ(h.call(opEndTransaction, "", "", 0, 0), 0) << storeFailure();
    waiter.join();
    ASSERT_EQ(other.sql("COMMIT"), "COMMIT");
    ASSERT_EQ(h.read(opGetEqual, 0, le32(2)), 0);
    EXPECT_EQ(h.data.substr(4, 4), "mine");
    EXPECT_EQ(h.read(opGetEqual, 0, le32(11)), 0);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(5)), 0);
    EXPECT_EQ(h.data.substr(4, 4), "data");
}

// The server says its disk is full (SQLSTATE 53100, raised here by a trigger
// as the server raises it when a table cannot grow): the write answers 18 and
// says the disk is full, outside a transaction and inside one, which goes on.
TEST_F(ServerSession, AFullDiskAnswers18AndSaysSo) {
    fill();
    testsupport::runSql(database,
                        "CREATE FUNCTION full_disk() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                        " IF get_byte(NEW.data, 0) >= 100 THEN RAISE EXCEPTION 'could not extend file'"
                        " USING ERRCODE = 'disk_full'; END IF; RETURN NEW; END $$;"
                        " CREATE TRIGGER zel_test_full BEFORE INSERT ON " + records() +
                            " FOR EACH ROW EXECUTE FUNCTION full_disk(); SELECT 1");
    EXPECT_EQ(h.insert(rec(100)), statusDiskFull);
    EXPECT_NE(storeFailure().find("disk full"), std::string::npos) << storeFailure();
    ASSERT_EQ(h.call(opBeginTransaction, "", "", 0, 0), 0);
    ASSERT_EQ(h.insert(rec(20)), 0) << storeFailure();
    EXPECT_EQ(h.insert(rec(101)), statusDiskFull);
    EXPECT_NE(storeFailure().find("disk full"), std::string::npos) << storeFailure();
    ASSERT_EQ(h.insert(rec(21)), 0) << storeFailure();
    ASSERT_EQ(h.call(opEndTransaction, "", "", 0, 0), 0) << storeFailure();
    EXPECT_EQ(testsupport::runSql(database, "SELECT count(*) FROM " + records()), "12");
}

// A statement held up on the server (a record another program's transaction
// holds, with no lock time-out) past the answer limit: the call ends with 2
// and says so, the statement is stopped on the server (by the session's
// statement_timeout, or by the cancel sent when the limit passes here when
// the connection string turns that off), nothing of ours waits there, and the
// session goes on.
TEST_F(ServerSession, AStatementPastTheAnswerLimitIsStoppedOnTheServer) {
    env.set("ZELDB_ANSWER_TIMEOUT", "2");
    const struct {
        const char* what;
        std::string options;
    } cases[] = {
        {"stopped by the server", " options='-c lock_timeout=0'"},
        {"cancelled from here", " options='-c lock_timeout=0 -c statement_timeout=0'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        database = testsupport::freshDatabase();
        fill(5, c.options);
        OtherProgram holder(database);
        ASSERT_EQ(holder.sql("BEGIN"), "BEGIN");
        ASSERT_EQ(holder.sql("SELECT pos FROM " + records() + " WHERE pos = 3 FOR UPDATE"), "3");
        ASSERT_EQ(h.read(opGetEqual, 0, le32(3)), 0);
        EXPECT_EQ(h.update(rec(3, "mine")), statusIoError);
        EXPECT_NE(storeFailure().find(") did not answer within 2 s"), std::string::npos) << storeFailure();
        EXPECT_EQ(awaitAnswer(database, "SELECT count(*)" + ourSessions + " AND state <> 'idle'", "0"), "0");
        EXPECT_EQ(testsupport::runSql(database, "SELECT count(*) FROM pg_locks WHERE NOT granted"), "0");
        ASSERT_EQ(holder.sql("ROLLBACK"), "ROLLBACK");
        EXPECT_EQ(h.read(opGetEqual, 0, le32(3)), 0) << storeFailure();
        EXPECT_EQ(h.update(rec(3, "mine")), 0) << storeFailure();
        ASSERT_EQ(h.close(), 0);
    }
}

// Advisory locks of other applications on small numbers, the forms most
// likely ((1, 0), (1), shared or not), do not hold our file 1 or its records.
TEST_F(ServerSession, OtherApplicationsAdvisoryLocksDoNotHoldOurFiles) {
    fill(3);
    ASSERT_EQ(id, "1");
    ASSERT_EQ(h.close(), 0);
    OtherProgram other(database);
    for (const char* lock : {"pg_advisory_lock(1, 0)", "pg_advisory_lock(1)", "pg_advisory_lock(1, 1)",
                             "pg_advisory_lock(0, 1)", "pg_advisory_lock_shared(1, 2)"})
        ASSERT_EQ(other.sql(std::string("SELECT 'taken' FROM ") + lock), "taken") << lock;
    ASSERT_EQ(h.open(file, openExclusive), 0) << storeFailure();
    EXPECT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(1)), 0) << storeFailure();
    ASSERT_EQ(h.call(opUnlock, "", "", -1, 0), 0);
    EXPECT_EQ(h.read(opGetEqual + lockSingleNoWait, 0, le32(2)), 0) << storeFailure();
    ASSERT_EQ(h.close(), 0);
    ASSERT_EQ(h.open(file), 0) << storeFailure();
    EXPECT_EQ(h.read(opGetEqual + lockSingleWait, 0, le32(1)), 0) << storeFailure();
}

// A listener that accepts connections and never answers: a call that
// announced its opens (as the programs do, after beginning the connection
// ahead) tries to connect once, not once for the announcement and again for
// the open.
TEST_F(ServerSession, AServerThatNeverAnswersIsWaitedForOnce) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // accept never waits
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_TRUE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "begun ahead" : "at the open");
        resetAll();
        env.set("ZELDB", ("host=127.0.0.1 port=" + port + " dbname=vesk user=zel connect_timeout=2").c_str());
        if (ahead) connectAhead();
        expectOpens({dir / "a.dat", dir / "b.dat"});
        EXPECT_EQ(h.open(dir / "a.dat"), statusIoError);
        EXPECT_NE(storeFailure().find("cannot connect to the database server (host 127.0.0.1:" + port),
                  std::string::npos)
            << storeFailure();
        int attempts = 0;
        for (int accepted; (accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;
             ++attempts)
            ::close(accepted);
        EXPECT_EQ(attempts, 1);
    }
    ::close(fd);
}

// A forked child that closes an open it inherited sends nothing: the lock is
// its parent's, on its parent's session, which stays as it was.
TEST_F(ServerSession, AForkedChildClosingAnInheritedOpenLeavesTheParentsLock) {
    fill(3);
    ASSERT_EQ(h.close(), 0);
    ASSERT_EQ(h.open(file, openExclusive), 0);
    const uint64_t before = storeRoundTrips();
    const pid_t child = ::fork();
    if (child == 0) {
        const uint64_t childBefore = storeRoundTrips();
        const int16_t closed = h.close();
        ::_exit(closed != 0 ? 1 : storeRoundTrips() != childBefore ? 2 : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(storeRoundTrips(), before);
    EXPECT_EQ(testsupport::runSql(database, "SELECT count(*)" + ourSessions), "1");
    EXPECT_EQ(testsupport::runSql(database,
                                  "SELECT pg_try_advisory_lock_shared(" + std::to_string(lockTag) + ", " + id + ")"),
              "f");
    EXPECT_EQ(h.read(opGetEqual, 0, le32(2)), 0) << storeFailure();
}

}  // namespace
