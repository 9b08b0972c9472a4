// The lock file beside each data file ("<real path of the data file>.lck").
//
// Record locks and the open lock are OFD byte-range locks on this file, never on
// the database itself (SQLite keeps its own POSIX locks on that one, and those
// would be dropped by any close of another descriptor of the same file):
//   byte 0          the open lock: shared for a normal open, exclusive for an
//                   exclusive open; a conflict means the file is locked (85).
//   byte p (p >= 1) the lock on the record at position p.
//   openGateByte    held for the moment an open looks at the file, so that an
//                   opener that finds byte 0 free knows nobody else has it open.
// OFD locks belong to the open file description, so each open of a data file
// (each position block) has its own, and they go away with the descriptor:
// on close, on reset and when the process ends, however it ends.
//
// One file, one lock file: the name comes from the data file's real path
// (symbolic links and "..", and the letter case the path mapping found), so every
// name that leads to the file shares its locks and counter. Hard links are
// separate names to the file system and get separate lock files (and SQLite
// separate journals): a data file must not be hard-linked.
//
// The lock file takes the data file's permission bits when it is made, so
// everyone who may write the data file may lock it. A lock file the user may
// only read still serves unlocked reads (shared open lock, change counter read
// only); a lock there gives 46.
//
// The first 8 bytes of the file's contents (not its locks) hold the change
// counter, even while no commit is under way. A writer makes it odd just
// before each commit and even again just after (announceCommit, finishCommit),
// so a reader that saw the same even value before and after a fetch can trust
// the rows it read ahead, whatever point a writer died at: an odd value left
// behind only stops read-ahead until the next commit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/recman/store.h"

namespace recman {

constexpr int64_t openLockByte = 0;
constexpr int64_t openGateByte = int64_t{1} << 40;

// The lock file's name for a data file.
std::string lockFileName(const std::string& dataPath);

// Opens (creating if need be, with the permission bits dataMode) the lock file
// of a data file. writable tells whether it may be locked exclusively and its
// counter moved. -1 when there is none and none can be made (reads without locks).
int openLockFile(const std::string& dataPath, mode_t dataMode, bool& writable);

// Takes an exclusive (or shared) lock on one byte. wait = block until it is free.
// LockResult::denied: the lock file is missing or may only be read.
LockResult lockByte(int fd, int64_t byte, bool exclusive, bool wait);
void unlockByte(int fd, int64_t byte);

// The change counter of a lock file, mapped shared (read only when the file
// may only be read); nullptr when it cannot be mapped (then nothing may be read
// ahead).
std::atomic<uint64_t>* mapChangeCounter(int fd, bool writable);
void unmapChangeCounter(std::atomic<uint64_t>* counter);

// The processes of this machine that hold the open lock (byte 0) of the data
// file at dataPath, this one aside, as far as /proc shows them: only those
// whose descriptors this user may look at (each open file description's locks
// are listed in its fdinfo; OFD locks carry no process id of their own).
std::vector<FileHolder> openLockHolders(const std::string& dataPath);

// Around each commit: odd before, even after (see above).
void announceCommit(std::atomic<uint64_t>* counter);
void finishCommit(std::atomic<uint64_t>* counter);
// A counter value under which rows read ahead may be trusted while it stays.
inline bool counterSteady(uint64_t value) { return (value & 1) == 0; }

}  // namespace recman
