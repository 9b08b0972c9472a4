#include "platform/recman/server_errors.h"

#include <cstring>

#include "platform/recman/btrcall.h"

namespace recman {

namespace {

// Exact states first; a class ("53") stands for the states of it not listed.
// Statuses: those the record manager gives for the same failure on the
// embedded store (85 busy, 18 disk full, 46 denied, 5 duplicate key), and 2
// for what only a server has (a session it ended, a statement it stopped).
struct Entry {
    const char* state;
    int16_t status;
    const char* cause;
    bool endsSession;
};
constexpr Entry table[] = {
    {"23505", statusDuplicateKey, "", false},
    {"42P01", statusFileNotFound, "", false},
    {"42501", statusAccessDenied, "permission denied", false},
    {"40P01", statusFileLocked, "deadlock", false},
    {"55P03", statusFileLocked, "lock not available", false},
    {"40001", statusFileLocked, "serialization failure", false},
    {"53100", statusDiskFull, "disk full", false},
    {"53200", statusDiskFull, "out of memory on the server", false},
    {"53300", statusIoError, "too many connections", true},
    {"53400", statusDiskFull, "a configuration limit of the server", false},
    {"2200H", statusDiskFull, "no more record positions", false},  // positions are 32-bit
    {"57014", statusIoError, "statement cancelled", false},
    {"57P01", statusIoError, "the administrator ended the session", true},
    {"57P02", statusIoError, "the server crashed", true},
    {"57P03", statusIoError, "the server cannot take connections now", true},
    {"57P04", statusIoError, "the database was dropped", true},
    {"25P02", statusIoError, "the transaction was already undone", false},
    {"53", statusDiskFull, "insufficient resources on the server", false},
    {"08", statusIoError, "connection failure", true},
    {"28", statusAccessDenied, "authorization refused", true},
};

}  // namespace

ServerCause serverCause(const std::string& sqlstate, const std::string& severity) {
    ServerCause c{statusIoError, "", severity == "FATAL" || severity == "PANIC"};
    const Entry* classEntry = nullptr;
    for (const Entry& e : table) {
        if (sqlstate == e.state) {
            c.status = e.status;
            c.cause = e.cause;
            c.endsSession = c.endsSession || e.endsSession;
            return c;
        }
        if (std::strlen(e.state) == 2 && sqlstate.size() == 5 && sqlstate.compare(0, 2, e.state) == 0 &&
            classEntry == nullptr)
            classEntry = &e;
    }
    if (classEntry != nullptr) {
        c.status = classEntry->status;
        c.cause = classEntry->cause;
        c.endsSession = c.endsSession || classEntry->endsSession;
    }
    return c;
}

std::string withCause(const ServerCause& cause, const std::string& words) {
    if (cause.cause.empty() || words.find(cause.cause) != std::string::npos) return words;
    return words.empty() ? cause.cause : cause.cause + ": " + words;
}

}  // namespace recman
