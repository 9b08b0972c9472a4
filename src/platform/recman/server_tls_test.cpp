// The server store over TCP with the TLS settings of the connection string: a
// server of the tests' own with TLS on (a self-signed certificate for
// 127.0.0.1) and one with TLS off, both on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "platform/recman/btrcall.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});

// "host=127.0.0.1 port=N ..." -> "N".
std::string portOf(const std::string& connection) {
    const std::size_t at = connection.find("port=");
    return at == std::string::npos ? "" : connection.substr(at + 5, connection.find(' ', at) - at - 5);
}

class ServerTls : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        if (testsupport::opensslProgram().empty())
            GTEST_SKIP() << "no openssl program: the TLS connections are not tested (scripts/install-deps installs it)";
    }
    void TearDown() override { resetAll(); }

    // Connections to the database of a connection string that use TLS, as the
    // server sees them (asked over a connection without TLS, not counted).
    static std::string tlsSessions(const std::string& connection) {
        return testsupport::runSql(connection + " sslmode=disable",
                                   "SELECT count(*) FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid)"
                                   " WHERE s.ssl AND a.datname = current_database() AND a.pid <> pg_backend_pid()");
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
};

TEST_F(ServerTls, RequiredTlsCarriesOpensWritesAndReads) {
    const std::string server = testsupport::testServer(testsupport::ServerKind::tls);
    ASSERT_FALSE(server.empty()) << "no TLS test server";
    const struct {
        const char* what;
        std::string settings;
    } cases[] = {
        {"sslmode=require", " sslmode=require"},
        {"sslmode=verify-full, the server's own certificate trusted",
         " sslmode=verify-full sslrootcert=" + testsupport::testServerCertificate()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        // A database of each case's own: the connection of the case before may
        // linger on the server for a moment after it was closed.
        const std::string database = "zel_tls" + std::to_string(++n);
        testsupport::runSql(server, "CREATE DATABASE " + database);
        std::string onDatabase = server;
        onDatabase.replace(onDatabase.find("dbname=postgres"), 15, "dbname=" + database);
        const std::string connection = onDatabase + c.settings;
        env.set("ZELDB", connection.c_str());
        const std::string file = dir / "tls.dat";
        ASSERT_EQ(createFile(file, specification), 0) << storeFailure();
        Handle h;
        ASSERT_EQ(h.open(file), 0) << storeFailure();
        for (uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(h.insert(le32(id) + "tls" + std::to_string(id)), 0);
        ASSERT_EQ(h.read(opGetEqual, 0, le32(2)), 0);
        EXPECT_EQ(h.data, le32(2) + "tls2");
        // The engine's one connection is the encrypted one.
        EXPECT_EQ(tlsSessions(onDatabase), "1");
        ASSERT_EQ(h.close(), 0);
    }
}

// A connection the TLS settings refuse: status 2 from the first call on, and a
// message naming the server (host and database) and never the password.
TEST_F(ServerTls, RefusedConnectionsNameTheServerAndNotThePassword) {
    const std::string plain = testsupport::testServer(testsupport::ServerKind::tcp);
    const std::string tls = testsupport::testServer(testsupport::ServerKind::tls);
    ASSERT_FALSE(plain.empty()) << "no test server on 127.0.0.1";
    ASSERT_FALSE(tls.empty()) << "no TLS test server";
    std::string error;
    ASSERT_TRUE(testsupport::makeCertificate(dir / "other.crt", dir / "other.key", error)) << error;
    const std::string tlsPort = portOf(tls);
    const struct {
        const char* what;
        std::string connection;
        std::string server;  // as the message names it
    } cases[] = {
        {"sslmode=require of a server without TLS", plain + " password=Secret-13 sslmode=require",
         "host 127.0.0.1:" + portOf(plain) + ", database postgres"},
        {"sslmode=verify-full trusting another authority",
         tls + " password=Secret-13 sslmode=verify-full sslrootcert=" + (dir / "other.crt"),
         "host 127.0.0.1:" + tlsPort + ", database postgres"},
        {"sslmode=verify-full to a name the certificate does not hold",
         "host=localhost port=" + tlsPort + " dbname=postgres user=zel password=Secret-13 sslmode=verify-full"
         " sslrootcert=" + testsupport::testServerCertificate(),
         "host localhost:" + tlsPort + ", database postgres"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        env.set("ZELDB", c.connection.c_str());
        const std::string file = dir / "refused.dat";
        EXPECT_EQ(createFile(file, specification), statusIoError);
        Handle h;
        EXPECT_EQ(h.open(file), statusIoError);
        const std::string why = storeFailure();
        EXPECT_NE(why.find(c.server), std::string::npos) << why;
        EXPECT_EQ(why.find("Secret-13"), std::string::npos) << why;
        EXPECT_FALSE(testsupport::fileExists(file));
    }
    // Nothing of this reached either server's database.
    EXPECT_EQ(testsupport::runSql(plain, "SELECT count(*) FROM pg_tables WHERE tablename = 'zel_files'"), "0");
}

}  // namespace
