// A store that keeps data files in this process's memory (memory_store.cpp),
// for tests: the engine's behaviour without files or a server, and its error
// paths through switches that make the store fail on purpose.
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
    // Every call fails with 2, as on a server whose connection dropped, and
    // storeFailure says so; clearing it brings the store back.
    bool connectionLost = false;
    // Every call waits this long before it answers.
    int answerDelayMs = 0;
    // Opens, creates and the start of every write answer 85, as for a file
    // another program holds busy.
    bool busy = false;
    // Calls that reached the store.
    uint64_t calls = 0;
};

// Files live as long as the store. faults may be null (no faults).
std::unique_ptr<Store> makeMemoryStore(std::shared_ptr<MemoryFaults> faults = nullptr);

}  // namespace recman
