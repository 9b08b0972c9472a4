// A store that keeps data files in this process's memory (memory_store.cpp),
// for tests: the engine's behaviour without files or a server, and its error
// paths through switches that make the store fail on purpose.
//
// It models either store. Like the embedded one, each file commits on its
// own. Like the server one (MemoryModel::server), one transaction spans every
// file and commits them all or none, rows cost little beside a request (small
// batches read ahead), nothing is read ahead inside the process transaction,
// and a session can be lost: its transaction and record locks go with it, the
// call that finds out answers 2 and sessionLost says so once, and the next
// call works on a new session. Several stores made on the same MemoryFiles are
// several programs on one server: their record locks conflict, and each sees
// the others' commits.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/recman/btrcall.h"
#include "platform/recman/store.h"

namespace recman {

// The switches, shared between a test and the store it hands to the engine
// (useStore); a test sets them between calls.
struct MemoryFaults {
    // The Nth write from now (insert, update or delete; 1 = the next one)
    // fails with failStatus and leaves nothing of itself; 0 = none fails.
    int failWriteIn = 0;
    int16_t failStatus = statusIoError;
    // Server: a write that fails inside the process transaction takes the
    // whole transaction with it, as a server does when the write cannot be
    // rolled back alone. Every later call of the transaction answers 2, and
    // so does its end: nothing of it remains.
    bool failedWriteAbortsTransaction = false;
    // Server: the end of the process transaction fails (2) and nothing of it
    // remains, as when the server refuses the commit.
    bool commitFails = false;
    // Every call fails with 2, as on a server whose connection dropped, and
    // storeFailure says so; clearing it brings the store back.
    bool connectionLost = false;
    // Server: the Nth call from now (1 = the next one) finds the session
    // lost: it answers 2, and the transaction and record locks are gone.
    int loseSessionIn = 0;
    // Server: the Nth write from now (1 = the next one) answers as it would,
    // and the session is lost right after it, with the answer on its way.
    int loseSessionAfterWriteIn = 0;
    // Every call waits this long before it answers.
    int answerDelayMs = 0;
    // Server: the answer limit. A call whose answer would take longer waits
    // this long, answers 2 and loses the session, as the server store gives up.
    int answerLimitMs = 0;
    // Opens, creates and the start of every write answer 85, as for a file
    // another program holds busy.
    bool busy = false;
    // Calls that reached the store.
    uint64_t calls = 0;
    // Record locks this store's session holds now.
    std::size_t recordLocksHeld = 0;
};

enum class MemoryModel { embedded, server };

// The data files of one make-believe server, shared by the stores made on them.
struct MemoryFiles;
std::shared_ptr<MemoryFiles> makeMemoryFiles();

// Files live as long as the store (or the MemoryFiles given). faults may be
// null (no faults).
std::unique_ptr<Store> makeMemoryStore(std::shared_ptr<MemoryFaults> faults = nullptr,
                                       MemoryModel model = MemoryModel::embedded,
                                       std::shared_ptr<MemoryFiles> files = nullptr);

}  // namespace recman
