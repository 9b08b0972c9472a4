// A private PostgreSQL server for the tests of one program: initdb and pg_ctl
// on a Unix socket in a temporary folder (as the postgres user through runuser
// when the tests run as root), started on first use, stopped and removed when
// the program's tests end. The cluster is copied from a template made once per
// build folder, since initdb costs seconds and ctest runs every case alone.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Connection string of the server's first database; "" (with a message on
// stderr) when no server can be started here.
std::string testServer();

// A new empty database on that server, for one test; its connection string.
std::string freshDatabase();

// Runs SQL on the database of a connection string through libpq; the first
// column of the first row, or "" (the error on stderr) on failure.
std::string runSql(const std::string& connection, const std::string& sql);

// Where initdb and pg_ctl live: the newest Debian server package ("" when none).
std::string serverBinDir();

// Runs a server program (as postgres when we are root) in a session of its own,
// its output appended to log; true on exit 0.
bool runServerTool(const std::vector<std::string>& args, const std::string& log);

// Gives a folder and everything in it to the postgres user when we are root.
void giveToServer(const std::string& path);

// The store a parameterised test runs on.
enum class StoreKind { embedded, server };
std::string storeName(StoreKind kind);

}  // namespace testsupport
