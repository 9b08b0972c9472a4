// The server store on a bad day: the server restarts, ends the session, stops
// answering, or the link dies; the connection string cannot be read. Real
// servers of the tests' own, a listener that never answers, a relay that stops
// forwarding. Time limits are made short through the connection string and
// ZELDB_ANSWER_TIMEOUT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/recman/btrcall.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/recman_test_support.h"
#include "platform/recman/server_connection.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});

std::string rec(uint32_t id) { return le32(id) + "data"; }

// The advisory lock keys the store uses (pg_session.h): a file's open lock and
// a record's lock, as SQL arguments.
std::string openKey(const std::string& id) { return std::to_string(lockTag) + ", " + id; }
std::string recordKey(const std::string& id, int pos) {
    return std::to_string(recordLockSpace(std::stoi(id))) + ", " + std::to_string(pos);
}

// The sessions of this program on the database of a connection string, as
// the server lists them (its own application name).
const std::string ourSessions =
    " FROM pg_stat_activity WHERE application_name = 'recman_tests' AND datname = current_database()";

// Ends this program's sessions on that database, as an administrator or a
// server going down would.
void endOurSessions(const std::string& database) {
    testsupport::runSql(database, "SELECT count(pg_terminate_backend(pid))" + ourSessions);
    while (testsupport::runSql(database, "SELECT count(*)" + ourSessions) != "0") std::this_thread::yield();
}

// A held connection of another program (closed at the end).
struct OtherProgram {
    PGconn* conn;
    explicit OtherProgram(const std::string& connection) : conn(PQconnectdb(connection.c_str())) {}
    ~OtherProgram() { PQfinish(conn); }
    std::string sql(const std::string& text) {
        PGresult* r = PQexec(conn, text.c_str());
        std::string answer = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return answer;
    }
};

// A listener on 127.0.0.1 that accepts connections and never answers; port
// stays empty when it cannot be made.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string port;
    SilentListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = std::to_string(ntohs(a.sin_port));
    }
    ~SilentListener() { ::close(fd); }
};

class ServerFaults : public ::testing::Test {
protected:
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }

    // A file with records 1..n on the database, open in h.
    void fill(const std::string& database, uint32_t n = 20) {
        env.set("ZELDB", database.c_str());
        ASSERT_EQ(createFile(file, specification), 0) << storeFailure();
        ASSERT_EQ(h.open(file), 0) << storeFailure();
        for (uint32_t id = 1; id <= n; ++id) ASSERT_EQ(h.insert(rec(id)), 0) << storeFailure();
    }

    std::vector<uint32_t> walk() {
        std::vector<uint32_t> ids;
        int16_t s = h.read(opGetFirst, 0);
        while (s == 0) {
            ids.push_back(get32(h.data));
            s = h.read(opGetNext, 0);
        }
        EXPECT_EQ(s, statusEndOfFile) << storeFailure();
        return ids;
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string file = dir / "faults.dat";
    Handle h;
};

// A long-lived process walks a file, the server restarts, and the same walk
// goes on from the file still open: connected again, its open lock taken
// again. An exclusive open that another program made meanwhile gives 85 until
// it ends.
TEST_F(ServerFaults, RestartBetweenTwoWalksOfALongLivedProcess) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    fill(database);
    const std::vector<uint32_t> before = walk();
    ASSERT_EQ(before.size(), 20u);
    // The server shows who is connected: this program by its name.
    EXPECT_EQ(testsupport::runSql(database, "SELECT count(*)" + ourSessions), "1");

    ASSERT_TRUE(testsupport::restartServer(testsupport::ServerKind::unixSocket));
    EXPECT_EQ(walk(), before);
    EXPECT_EQ(h.insert(rec(21)), 0) << storeFailure();

    const std::string id = testsupport::runSql(database, "SELECT id FROM zel_files");
    ASSERT_TRUE(testsupport::restartServer(testsupport::ServerKind::unixSocket));
    {
        OtherProgram other(database);
        ASSERT_EQ(other.sql("SELECT pg_try_advisory_lock(" + openKey(id) + ")"), "t");
        EXPECT_EQ(h.read(opGetEqual, 0, le32(3)), statusFileLocked);
        EXPECT_EQ(h.read(opGetEqual, 0, le32(3)), statusFileLocked);
        ASSERT_EQ(other.sql("SELECT pg_advisory_unlock(" + openKey(id) + ")"), "t");
    }
    EXPECT_EQ(h.read(opGetEqual, 0, le32(3)), 0) << storeFailure();
    EXPECT_EQ(walk().size(), 21u);
    // The open lock is held again: another program's exclusive open is refused.
    EXPECT_EQ(testsupport::runSql(database, "SELECT pg_try_advisory_lock(" + openKey(id) + ")"), "f");
}

// The session ended with a transaction open or a record locked: the next call
// says so (2, once); the transaction is over (its writes gone, a new begin
// works) and the record lock released.
TEST_F(ServerFaults, ASessionEndedWithATransactionOrRecordLocksReportsTheLossOnce) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    fill(database, 5);
    const std::string id = testsupport::runSql(database, "SELECT id FROM zel_files");

    ASSERT_EQ(h.call(opBeginTransaction, "", "", 0, 0), 0);
    ASSERT_EQ(h.insert(rec(6)), 0);
    endOurSessions(database);
    EXPECT_EQ(h.insert(rec(7)), statusIoError);
    EXPECT_NE(storeFailure().find("the transaction and record locks held on it are gone"), std::string::npos)
        << storeFailure();
    ASSERT_EQ(h.call(opBeginTransaction, "", "", 0, 0), 0) << storeFailure();
    ASSERT_EQ(h.insert(rec(8)), 0) << storeFailure();
    ASSERT_EQ(h.call(opEndTransaction, "", "", 0, 0), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 8}));

    ASSERT_EQ(h.read(opGetEqual + 200, 0, le32(3)), 0);
    endOurSessions(database);
    EXPECT_EQ(h.read(opGetEqual, 0, le32(4)), statusIoError);
    EXPECT_EQ(h.read(opGetEqual, 0, le32(4)), 0) << storeFailure();
    // Released: another program may take it, and so may this one again.
    EXPECT_EQ(testsupport::runSql(database, "SELECT pg_try_advisory_lock(" + recordKey(id, 3) + ") AND pg_advisory_unlock(" +
                                                recordKey(id, 3) + ")"),
              "t");
    EXPECT_EQ(h.read(opGetEqual + 200, 0, le32(3)), 0) << storeFailure();
}

// A call in flight when the session ends (a wait for a record lock another
// program holds) fails with 2 naming the server; the next call goes on.
TEST_F(ServerFaults, ACallInFlightFailsWhenItsSessionEnds) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    fill(database, 5);
    const std::string id = testsupport::runSql(database, "SELECT id FROM zel_files");
    OtherProgram holder(database);
    ASSERT_EQ(holder.sql("SELECT pg_try_advisory_lock(" + recordKey(id, 3) + ")"), "t");
    std::thread ender([&] {
        // Once the wait has begun on the server.
        OtherProgram watcher(database);
        while (watcher.sql("SELECT count(*)" + ourSessions + " AND wait_event_type = 'Lock'") != "1")
            std::this_thread::yield();
        watcher.sql("SELECT count(pg_terminate_backend(pid))" + ourSessions);
    });
    EXPECT_EQ(h.read(opGetEqual + 100, 0, le32(3)), statusIoError);
    ender.join();
    const std::string why = storeFailure();
    EXPECT_NE(why.find("lost the connection to the database server (host "), std::string::npos) << why;
    EXPECT_NE(why.find("terminating connection"), std::string::npos) << why;
    EXPECT_EQ(h.read(opGetEqual, 0, le32(3)), 0) << storeFailure();
}

// Faults where the server does not answer: the call gives up within the time
// limit, the connection is dropped, and once the fault is gone the next call
// connects again.
TEST_F(ServerFaults, ServersThatDoNotAnswerAreGivenUpWithinTheTimeLimits) {
    env.set("ZELDB_ANSWER_TIMEOUT", "2");
    const std::string tcp = testsupport::testServer(testsupport::ServerKind::tcp);
    ASSERT_FALSE(tcp.empty()) << "no test server on 127.0.0.1";
    testsupport::runSql(tcp, "CREATE DATABASE zel_unanswered");
    const std::string port = tcp.substr(tcp.find("port=") + 5, tcp.find(' ', tcp.find("port=")) - tcp.find("port=") - 5);
    testsupport::TcpRelay relay(std::stoi(port));
    ASSERT_NE(relay.port(), 0);
    const std::string unixDatabase = testsupport::freshDatabase();
    ASSERT_FALSE(unixDatabase.empty()) << "no test PostgreSQL server";
    std::string backend;
    const struct {
        const char* what;
        std::string database;
        std::function<void()> fault, repair;
    } cases[] = {
        {"a stopped backend", unixDatabase,
         [&] {
             backend = testsupport::runSql(unixDatabase, "SELECT pid" + ourSessions);
             ::kill(std::stoi(backend), SIGSTOP);
         },
         [&] { ::kill(std::stoi(backend), SIGCONT); }},
        {"a link that stops passing anything",
         "host=127.0.0.1 port=" + std::to_string(relay.port()) + " dbname=zel_unanswered user=zel",
         [&] { relay.cut(); }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        fill(c.database, 5);
        ASSERT_EQ(h.read(opGetEqual, 0, le32(2)), 0);
        c.fault();
        EXPECT_EQ(h.read(opGetLast, 0), statusIoError);
        EXPECT_NE(storeFailure().find(") did not answer within 2 s"), std::string::npos) << storeFailure();
        c.repair();
        EXPECT_EQ(h.read(opGetEqual, 0, le32(3)), 0) << storeFailure();
        EXPECT_EQ(walk().size(), 5u);
        ASSERT_EQ(h.close(), 0);
    }
}

// A listener that accepts connections and never answers: the connect time-out
// of the connection string ends the open.
TEST_F(ServerFaults, AListenerThatNeverAnswersEndsTheOpenAtTheConnectTimeout) {
    const SilentListener listener;
    ASSERT_FALSE(listener.port.empty());
    const std::string& port = listener.port;
    env.set("ZELDB", ("host=127.0.0.1 port=" + port + " dbname=vesk user=zel connect_timeout=2").c_str());
    EXPECT_EQ(h.open(file), statusIoError);
    EXPECT_NE(storeFailure().find("cannot connect to the database server (host 127.0.0.1:" + port), std::string::npos)
        << storeFailure();
}

// A connection begun ahead of the first open (while a program reads its
// settings and forms) is the one the open uses; one the server ended meanwhile
// is made again; one that cannot be made fails the open as a connection made
// at the open would, within one connect time-out; a child process forked
// meanwhile makes its own and leaves the parent's alone.
TEST_F(ServerFaults, AConnectionBegunAheadIsUsedOrMadeAgain) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    fill(database, 5);
    ASSERT_EQ(h.close(), 0);
    auto listed = [&] { return testsupport::runSql(database, "SELECT count(*)" + ourSessions); };

    resetAll();
    connectAhead();
    while (listed() != "1") std::this_thread::yield();  // the server has it before any open
    const std::string session = testsupport::runSql(database, "SELECT pid" + ourSessions);
    ASSERT_EQ(h.open(file), 0) << storeFailure();
    EXPECT_EQ(walk().size(), 5u);
    EXPECT_EQ(testsupport::runSql(database, "SELECT pid" + ourSessions), session);
    ASSERT_EQ(h.close(), 0);

    resetAll();
    connectAhead();
    while (listed() != "1") std::this_thread::yield();
    endOurSessions(database);
    ASSERT_EQ(h.open(file), 0) << storeFailure();
    EXPECT_EQ(walk().size(), 5u);
    ASSERT_EQ(h.close(), 0);

    resetAll();
    connectAhead();
    const pid_t pid = ::fork();
    if (pid == 0) {
        Handle child;
        ::_exit(child.open(file) == 0 && child.read(opGetLast, 0) == 0 && get32(child.data) == 5 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(h.open(file), 0) << storeFailure();
    EXPECT_EQ(walk().size(), 5u);
    ASSERT_EQ(h.close(), 0);

    const SilentListener listener;
    ASSERT_FALSE(listener.port.empty());
    const std::string& port = listener.port;
    resetAll();
    env.set("ZELDB", ("host=127.0.0.1 port=" + port + " dbname=vesk user=zel connect_timeout=2").c_str());
    connectAhead();
    EXPECT_EQ(h.open(file), statusIoError);
    EXPECT_NE(storeFailure().find("cannot connect to the database server (host 127.0.0.1:" + port + ", database vesk): "
                                  "timeout expired"),
              std::string::npos)
        << storeFailure();

    // No server at all: the open says what the connection made at the open says.
    resetAll();
    env.set("ZELDB", ("host=" + std::string(dir / "nowhere") + " dbname=vesk user=zel").c_str());
    connectAhead();
    EXPECT_EQ(h.open(file), statusIoError);
    EXPECT_NE(storeFailure().find("cannot connect to the database server"), std::string::npos) << storeFailure();
}

// What the connection string leaves unset, the store sets: the session's
// keepalives and lock time-out on the server, and the program's name. The
// string's own settings win.
TEST_F(ServerFaults, TheSessionsTimeLimitsAndNameUnlessTheStringSetsThem) {
    const std::string tcp = testsupport::testServer(testsupport::ServerKind::tcp);
    ASSERT_FALSE(tcp.empty()) << "no test server on 127.0.0.1";
    const struct {
        std::string extra;
        std::vector<std::string> expected;  // lock_timeout, tcp_keepalives_idle, _interval, _count, application_name
    } cases[] = {
        {"", {"5s", "30", "10", "3", "RPTREBUT jordi"}},
        {" application_name=office options='-c lock_timeout=250 -c tcp_keepalives_idle=7'",
         {"250ms", "7", "10", "3", "office"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const ServerConnection settings = readServerConnection(tcp + c.extra, "RPTREBUT jordi");
        ASSERT_TRUE(settings.readable);
        PGconn* conn = connectWithSettings(settings);
        ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        std::vector<std::string> shown;
        for (const char* name : {"lock_timeout", "tcp_keepalives_idle", "tcp_keepalives_interval",
                                 "tcp_keepalives_count", "application_name"}) {
            PGresult* r = PQexec(conn, ("SHOW " + std::string(name)).c_str());
            shown.push_back(PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "?");
            PQclear(r);
        }
        EXPECT_EQ(shown, c.expected);
        PQfinish(conn);
    }
}

// Connection strings that cannot be read, each holding a password-like token:
// the message names the keyword at fault and where the string came from, and
// never the token.
TEST_F(ServerFaults, UnreadableConnectionStringsAreNamedByKeywordNeverByValue) {
    const struct {
        std::string connection;
        std::string fault;
    } cases[] = {
        {"host=/nowhere password=Ws Pw_SECRET", "a word without \"=\" after the value of password"},
        {"host=/nowhere password='Pw_SECRET", "the value of password has no closing quote"},
        {"host=/nowhere Pw_SECRET=1 password=x", "an unknown keyword after the value of host"},
        {"postgresql://zel:Pw%zzSECRET@localhost/vesk", "a bad %-escape in the user name or password"},
        {"postgresql://zel:Pw_SECRET@localhost:54x2/vesk", "a port that is not a number"},
        {"postgresql://zel:Pw_SECRET@localhost/vesk?sslmode=disable&Pw_SECRET=1",
         "an unknown parameter (after sslmode)"},
        {"postgresql://zel:Pw_SECRET@localhost/vesk?sslmode=disable&password=%G1Pw_SECRET",
         "a bad %-escape in the value of password"},
        {"postgresql://zel:Pw_SECRET@localhost/vesk?sslmode=disable=Pw_SECRET", "libpq cannot read it"},
    };
    for (const auto& c : cases) {
        for (const bool fromIni : {false, true}) {
            SCOPED_TRACE(c.connection + (fromIni ? " in Vesk.ini" : " in ZELDB"));
            resetAll();
            if (fromIni) {
                env.set("ZELDB", nullptr);
                setInstallationServer(c.connection);  // as the data layer reads it from Vesk.ini
            } else {
                env.set("ZELDB", c.connection.c_str());
            }
            EXPECT_EQ(h.open(file), statusIoError);
            const std::string why = storeFailure();
            EXPECT_EQ(why, "the connection string in " + std::string(fromIni ? "Vesk.ini [Dades] Servidor" : "ZELDB") +
                               " cannot be read: " + c.fault);
            EXPECT_EQ(why.find("SECRET"), std::string::npos);
            setInstallationServer("");
        }
    }
}

// A process that holds a password leaves no core dump.
TEST_F(ServerFaults, NoCoreDumpOnceAPasswordIsHeld) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    const pid_t child = ::fork();
    if (child == 0) {
        // Without a password, dumps stay as they were; with one, they are off.
        ::prctl(PR_SET_DUMPABLE, 1);
        resetAll();
        ::setenv("ZELDB", database.c_str(), 1);
        Handle c;
        createFile(dir / "plain.dat", specification);
        const bool dumpableBefore = ::prctl(PR_GET_DUMPABLE) == 1;
        resetAll();
        ::setenv("ZELDB", (database + " password=Pw_SECRET").c_str(), 1);
        createFile(dir / "secret.dat", specification);
        ::_exit(!dumpableBefore ? 1 : ::prctl(PR_GET_DUMPABLE) != 0 ? 2 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
