// The environment switches of the programs: settings an administrator (or a
// test driving a whole program) gives in the environment, read here once, at
// their first use, and nowhere else. The session's own variables (ZELROOT,
// ZELTMP, ZELEXE, ZELDB) and those of the system (TERM, PAGER, PGPASSWORD) are
// not switches: the launcher and the user set them, and they are read where
// they are used.
#pragma once

#include <string>

namespace os {

struct Switches {
    // ZELDB_ANSWER_TIMEOUT: seconds a database server has to answer; 0 when
    // unset or not a positive whole number (the store's default then).
    int answerTimeoutSeconds = 0;
    // ZEL_NETWORK_DATA=accept: data files on a network file system are opened
    // at the installation's own risk.
    bool networkDataAccepted = false;
    // ZEL_FAKE_TODAY=YYYYMMDD: the day taken as today; all 0 when unset or not
    // a day that exists.
    int fakeYear = 0, fakeMonth = 0, fakeDay = 0;
    // ZEL_SOURCE_DIR: a source tree whose runtime/ a program run from outside
    // any installation may use; "" when unset.
    std::string sourceDir;
};

// The switches as the environment gave them at the first call.
const Switches& switches();

// Reads the environment again: for tests, which change it between cases.
void rereadSwitches();

}  // namespace os
