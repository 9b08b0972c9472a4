// Another process that holds a data file exclusively, as zelutil load does,
// until the test lets it go. A process of its own: a lock the test process
// took itself would stay held by every process forked from it meanwhile (a
// tmux watchdog, a program started), which share its open files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace testsupport {

struct FileHolder {
    pid_t pid = -1;
    // Opens path exclusively through the record manager of the store the
    // environment names (ZELDB, ZELROOT), under the program name
    // applicationName; the open's status (-1 when the process could not run).
    int16_t take(const std::string& path, const std::string& applicationName = "nightly load");
    // Ends the process, and with it the lock.
    void letGo();
    // The process is there, holding the file.
    bool holding() const;
    ~FileHolder() { letGo(); }
};

}  // namespace testsupport
