// The server's failures as the record manager reports them: one row per
// SQLSTATE the store meets, its status, the cause a message names, and
// whether the session goes with it.
#include "platform/recman/server_errors.h"

#include <gtest/gtest.h>

#include "platform/recman/btrcall.h"

using namespace recman;

namespace {

TEST(ServerErrors, EachStateHasTheStatusCallersKnowAndItsCause) {
    const struct {
        const char* state;
        const char* severity;
        int16_t status;
        const char* cause;
        bool endsSession;
    } cases[] = {
        {"23505", "ERROR", statusDuplicateKey, "", false},
        {"42P01", "ERROR", statusFileNotFound, "", false},
        {"42501", "ERROR", statusAccessDenied, "permission denied", false},
        {"40P01", "ERROR", statusFileLocked, "deadlock", false},
        {"55P03", "ERROR", statusFileLocked, "lock not available", false},
        {"40001", "ERROR", statusFileLocked, "serialization failure", false},
        {"53100", "ERROR", statusDiskFull, "disk full", false},
        {"53200", "ERROR", statusDiskFull, "out of memory on the server", false},
        {"53300", "FATAL", statusIoError, "too many connections", true},
        {"53400", "ERROR", statusDiskFull, "a configuration limit of the server", false},
        {"53000", "ERROR", statusDiskFull, "insufficient resources on the server", false},
        {"2200H", "ERROR", statusDiskFull, "no more record positions", false},
        {"57014", "ERROR", statusIoError, "statement cancelled", false},
        {"57P01", "FATAL", statusIoError, "the administrator ended the session", true},
        {"57P02", "FATAL", statusIoError, "the server crashed", true},
        {"57P03", "FATAL", statusIoError, "the server cannot take connections now", true},
        {"08006", "FATAL", statusIoError, "connection failure", true},
        {"28P01", "FATAL", statusAccessDenied, "authorization refused", true},
        {"25P02", "ERROR", statusIoError, "the transaction was already undone", false},
        // Unknown states: an I/O error, ended with the session only by severity.
        {"XX000", "ERROR", statusIoError, "", false},
        {"XX000", "FATAL", statusIoError, "", true},
        {"XX000", "PANIC", statusIoError, "", true},
        {"", "ERROR", statusIoError, "", false},
        // A class is matched by its first two characters only, and whole.
        {"5", "ERROR", statusIoError, "", false},
        {"531", "ERROR", statusIoError, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.severity);
        const ServerCause got = serverCause(c.state, c.severity);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.cause, c.cause);
        EXPECT_EQ(got.endsSession, c.endsSession);
    }
}

// The cause goes before the server's words unless they name it.
TEST(ServerErrors, MessagesNameTheCauseOnce) {
    EXPECT_EQ(withCause(serverCause("53100"), "could not extend file \"base/1/2\": No space left on device"),
              "disk full: could not extend file \"base/1/2\": No space left on device");
    EXPECT_EQ(withCause(serverCause("40P01"), "deadlock detected"), "deadlock detected");
    EXPECT_EQ(withCause(serverCause("40P01"), "interbloqueo detectado"), "deadlock: interbloqueo detectado");
    EXPECT_EQ(withCause(serverCause("XX000"), "something"), "something");
}

}  // namespace
