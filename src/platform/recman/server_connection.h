// The server store's connection string: read without ever showing one of its
// values, completed with the time limits an office needs, and its password
// kept out of every message.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace recman {

// The time limits and keepalives a connection gets unless its connection
// string sets them (libpq's keywords; the server's settings through options,
// where a "-c name=value" of the string's own comes later and wins).
//   connect_timeout 10 s; keepalives on, idle 30 s, interval 10 s, 3 probes;
//   the session's tcp_keepalives_idle 30 s, interval 10 s, count 3 (a dead
//   workstation's session and locks end within about a minute);
//   the session's lock_timeout 5 s (a write that meets a row or key held by
//   another workstation's transaction answers busy instead of waiting it out).
// The limit on waiting for an answer has no libpq keyword: ZELDB_ANSWER_TIMEOUT
// (seconds) in the environment, 30 by default.
constexpr int defaultAnswerSeconds = 30;

struct ServerConnection {
    bool readable = false;
    // Not readable: what is wrong, naming keywords only (never a value).
    std::string fault;
    std::string password;  // the one it holds, "" when none
    // For PQconnectdbParams (expand_dbname 0), null-terminated lists in use.
    std::vector<std::string> keywords, values;
};

// applicationName: given to the server unless the string sets one.
// statementSeconds: the session's statement_timeout (0: the server's own), so
// that the server stops a statement that outlives the answer limit by itself.
ServerConnection readServerConnection(const std::string& connection, const std::string& applicationName,
                                      int statementSeconds = 0);

// Connects with settings read above, as they stand (no checks, no password handling).
PGconn* connectWithSettings(const ServerConnection& settings);

// What makes a connection string that libpq cannot read (PQconninfoParse)
// unreadable, named by keyword ("the value of password is followed by a word
// without \"=\""), never by a value; "" when nothing is found.
std::string connectionStringFault(const std::string& connection);

// The text with every occurrence of secret replaced by "***".
std::string withoutSecret(std::string text, const std::string& secret);

// Does a connection string hold a password (password=..., or user:password@
// in a URI)? Unreadable strings are looked at as text.
bool holdsPassword(const std::string& connection);

// What the server shows as this program (pg_stat_activity.application_name)
// unless the connection string names one: recordManager.applicationName, else
// the program's name.
std::string serverApplicationName();

// Connects with the settings of readServerConnection (a process that holds a
// password keeps out of core dumps). nullptr when the string cannot be read:
// error says so, naming source ("ZELDB") and the keyword at fault; otherwise
// the connection, made or not (PQstatus), and the string's password (to keep
// out of messages).
PGconn* connectServerSession(const std::string& connection, const std::string& source, std::string& password,
                             std::string& error, int statementSeconds = 0);

// A connection begun without waiting for it (made while the program goes on
// with its own start), to be finished before its first request.
struct PendingSession {
    PGconn* conn = nullptr;
    int timeoutSeconds = 10;  // connect_timeout, which libpq leaves to the caller here
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;  // what it waits for
};

// Begins connecting as connectServerSession would; false (nothing begun) when
// the string cannot be read, names more than one host (libpq tries them in
// turn, each within its time limit, only when it waits itself), or libpq
// refuses at once: connectServerSession then says why.
bool startServerSession(const std::string& connection, std::string& password, PendingSession& pending,
                        int statementSeconds = 0);

// Waits for a connection begun by startServerSession: made; failed (the
// connection left for the caller to let go; connectServerSession then tries
// again and says why); or not made within connect_timeout, which is not
// worth waiting for twice.
enum class SessionStart { made, failed, timedOut };
SessionStart finishServerSession(PendingSession& pending);

// A process that holds a password leaves no core dump to read it from (nor
// lets another process of its user read its memory).
void keepOutOfCoreDumps();

// The answer limit in seconds: ZELDB_ANSWER_TIMEOUT (os/switches.h) when it
// is a positive number, else the default.
int answerLimitSeconds();

}  // namespace recman
