// The server store's locks: session-level advisory locks in a key space of
// our own (pg_session.h: lockTag), so they go when the process ends or its
// session drops. The lock table in the session counts the opens of this
// process; one lock at the server stands for all the shared opens of a file.
#pragma once

#include <string>

#include "platform/recman/pg_session.h"
#include "platform/recman/store.h"

namespace recman {

// The SQL call that takes (tryOnly: tries to take) or lets go of the open lock
// of the file whose id is the expression idSql ("$1", "id", "42").
std::string openLockCall(const std::string& idSql, bool exclusive, bool tryOnly = true);
std::string openUnlockCall(const std::string& idSql, bool exclusive);

// The locks of one open of a file. Letting go of the open lock is release(),
// a request the engine makes when it closes the open; the destructor sends
// nothing (a lock not released goes out with the next request).
struct ServerLock final : OpenLock {
    Session* s = nullptr;
    int id = 0;
    bool exclusive = false;
    bool released = false;
    ~ServerLock() override;
    void release() override;
    LockResult lockRecord(int64_t pos, bool wait) override;
    void unlockRecord(int64_t pos) override;

private:
    // The bookkeeping of a close; true when the lock at the server is to go.
    bool forgetOpen();
};

}  // namespace recman
