// A process that holds a data file (file_holder.h).
#include "tests/support/file_holder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/recman/btrcall.h"

namespace testsupport {

// A path over 255 bytes cannot fit the 256-byte key with a one-byte length. The child sends the
// open's status through the pipe and then waits. If the child dies before writing, the parent's
// read gets end of file and returns -1.
int16_t FileHolder::take(const std::string& path, const std::string& applicationName) {
    int status[2];
    if (path.size() > 255 || ::pipe(status) != 0) return -1;
    pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(status[0]);
        recman::recordManager.applicationName = applicationName;
        uint8_t block[128] = {};
        uint8_t key[256] = {};
        std::memcpy(key, path.data(), path.size());
        uint8_t owner[1] = {0};
        uint32_t length = 0;
        // Opened exclusively in the child, so the lock belongs to that process alone and is
        // released only when it dies.
        const int16_t opened = btrcall(recman::opOpen, block, owner, &length, key, static_cast<uint8_t>(path.size()),
                                       recman::openExclusive);
        if (::write(status[1], &opened, sizeof opened) != sizeof opened) ::_exit(1);
        for (;;) ::pause();  // until letGo: the lock goes with the process
    }
    ::close(status[1]);
    int16_t opened = -1;
    if (::read(status[0], &opened, sizeof opened) != sizeof opened) opened = -1;
    ::close(status[0]);
    return opened;
}

void FileHolder::letGo() {
    // Nothing to end when take never forked or letGo already ran; the destructor relies on this.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// waitpid with WNOHANG gives 0 only while the child still runs. Once it has exited and been
// reaped, it gives -1, so the result stays false.
bool FileHolder::holding() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace testsupport
