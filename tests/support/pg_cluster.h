// A private PostgreSQL server for the tests of one program: initdb and pg_ctl
// on a Unix socket in a private folder of the temporary folder (as the postgres
// user through runuser when the tests run as root), started on first use,
// stopped and removed when the program's tests end. The cluster is copied from
// a template made once per build folder, since initdb costs seconds and ctest
// runs every case alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace recman {
struct MemoryFaults;
struct MemoryFiles;
}

namespace testsupport {

class ScopedEnv;

// Connection string of the server's first database; "" (with a message on
// stderr) when no server can be started here.
std::string testServer();

// Servers of their own for the tests of connections over the network: they
// listen on 127.0.0.1 (a port free when they start) besides their Unix socket,
// with TLS off, or on with a self-signed certificate for 127.0.0.1 made with
// openssl into the server's folder. Each starts on first use and ends with the
// program's tests like the first one.
//
// primary and standby: a pair for failover, on Unix sockets of their own. The
// standby is made from the primary with pg_basebackup -R and streams from it;
// the primary's commits wait for the standby (synchronous replication), so a
// commit the primary confirmed is on the standby too. Starting the standby
// starts the primary first.
enum class ServerKind { unixSocket, tcp, tls, primary, standby };
// Connection string of that server's first database over TCP ("host=127.0.0.1
// port=N dbname=postgres user=zel"); "" (with a message on stderr) when it
// cannot be started.
std::string testServer(ServerKind kind);
// Stops a server of the tests (pg_ctl stop, "fast" or "immediate"), starts it
// again with the same folder, port and settings, restarts it (fast), promotes
// the standby to a primary; true when pg_ctl did it.
bool stopServer(ServerKind kind, const std::string& mode = "fast");
bool startServer(ServerKind kind);
bool restartServer(ServerKind kind);
bool promoteStandby();
// The connection string naming the primary and then the standby, for the
// session that can write: "host=P,S dbname=postgres user=zel
// target_session_attrs=read-write" ("" when the pair cannot be started).
std::string failoverConnection();

// The TLS server's certificate, its own authority: what sslrootcert names to
// trust it.
std::string testServerCertificate();

// The openssl program on PATH ("" when there is none).
std::string opensslProgram();
// A new self-signed certificate for 127.0.0.1 and its key (mode 600); false
// with the reason in error when openssl is missing or fails.
bool makeCertificate(const std::string& certificate, const std::string& key, std::string& error);

// A new empty database on that server, for one test; its connection string.
std::string freshDatabase();

// Runs SQL on the database of a connection string through libpq; the first
// column of the first row, or "" (the error on stderr) on failure.
std::string runSql(const std::string& connection, const std::string& sql);

// The folder for the servers' folders (data and sockets): $TMPDIR, else /tmp;
// when we are root, /tmp also if the postgres user cannot pass through $TMPDIR.
// The servers never open anything under the build or source folder, so a clone
// under /root (mode 700) runs them too.
std::string serverTempFolder();
// A server a program cannot use, and the words libpq gives for the cause.
struct UnusableConnection {
    std::string name;        // for the tests' traces
    std::string connection;  // a libpq connection string
    std::string cause;       // what the program's message must hold
};
// On the server of database: nothing listening (a port on 127.0.0.1 that
// refuses), no connection left for the role (a role with CONNECTION LIMIT 0),
// a password refused (a role whose local connections must give one, with a
// wrong one given: "Wrong_PW2", which no message may show).
std::vector<UnusableConnection> unusableConnections(const std::string& database);

// Where initdb and pg_ctl live: the newest Debian server package ("" when none).
std::string serverBinDir();

// Runs a server program (as postgres when we are root) in a session of its own,
// its output appended to log; true on exit 0.
bool runServerTool(const std::vector<std::string>& args, const std::string& log);

// Gives a folder and everything in it to the postgres user when we are root.
void giveToServer(const std::string& path);

// The store a parameterised test runs on.
// memoryServer: the in-memory store as it models the server (memory_store.h).
enum class StoreKind { embedded, server, memory, memoryServer };
std::string storeName(StoreKind kind);

// Makes the record manager use a store of that kind for one test: ZELDB unset
// (embedded), ZELDB naming a fresh database on the test server (its connection
// string in database), or a new in-memory store handed to the engine, with
// faults as its switches when given (and, for memoryServer, on files when
// given: another program's store may share them). False when there is no
// test server.
// leaveTestStore returns the engine to its usual choice.
bool useTestStore(StoreKind kind, ScopedEnv& env, std::string* database = nullptr,
                  std::shared_ptr<recman::MemoryFaults> faults = nullptr,
                  std::shared_ptr<recman::MemoryFiles> files = nullptr);
void leaveTestStore();

}  // namespace testsupport
