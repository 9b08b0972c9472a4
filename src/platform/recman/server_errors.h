// What the server's failures mean to the record manager: one table from
// SQLSTATE (PG_DIAG_SQLSTATE, never the message text, which the server may
// translate) to the status callers know and the cause a message names.
#pragma once

#include <cstdint>
#include <string>

namespace recman {

struct ServerCause {
    int16_t status = 0;
    // In words, for messages ("disk full", "deadlock"); "" when the server's
    // own words say enough.
    std::string cause;
    // The server ends the session with it (or has ended it): the connection
    // is given up.
    bool endsSession = false;
};

// The status and cause of a failure with this SQLSTATE; severity is the
// server's non-localised one (PG_DIAG_SEVERITY_NONLOCALIZED): FATAL and
// PANIC end the session whatever the state.
ServerCause serverCause(const std::string& sqlstate, const std::string& severity = "ERROR");

// The server's words with the cause before them, unless they name it already
// ("disk full: could not extend file ...", but "deadlock detected" alone).
std::string withCause(const ServerCause& cause, const std::string& words);

}  // namespace recman
