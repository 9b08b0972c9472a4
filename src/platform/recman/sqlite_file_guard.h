// What keeps one SQLite database a whole data file on its own: the journal that
// belongs to it and no other, opens where the user may only read, a busy
// database told apart from a foreign one, and folders the store cannot serve.
//
// JOURNAL IDENTITY. Every write transaction of the engine stamps the database
// header's user version with the next number of a chain that starts at a random
// value when the file is created (stampCommit), so each commit's journal frames
// carry page 1 with that number. A journal belongs to the file beside it when
// the file's number lies between the number the journal started from and the
// last one it committed; otherwise it was written for another copy (the file
// was deleted, replaced or restored since) and is set aside.
//
// A copy taken while the file was closed has the number a new journal starts
// from. So the writer that commits first into an empty journal then moves the
// chain to a new random number and checkpoints it (startJournalGeneration): from
// then on no such copy matches the journal. Only a copy identical to the file
// (taken after its last change), restored while that first commit is not yet
// checkpointed, still takes the journal: then it was the same file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace recman {

// How a journal stands towards the data file beside it.
enum class JournalVerdict { none, belongs, foreign, unknown };

// Reads the journal ("<path>-wal") and the file's header and judges them.
// unknown: the file carries no chain number (made before the chain existed), the
// journal holds no stamped page, or the journal changed while it was read.
JournalVerdict judgeJournal(const std::string& path);

// Only for an opener that knows nobody else has the file open: a foreign
// journal (and its index, "-shm") is renamed "<name>.foreign-<UTC time>" with a
// line on stderr. Returns false when it could not be moved (then the file must
// not be opened).
bool setAsideForeignJournal(const std::string& path);

// Sets aside the journal a missing data file left behind, before a new file is
// made under its name. False when it could not be moved.
bool setAsideOrphanJournal(const std::string& path);

// Opens the database: read and write when the user may write the file and its
// folder, otherwise for reading only (*readOnly). SQLite status.
int openDatabase(const std::string& path, sqlite3*& db, bool& readOnly);

// The record manager status for a SQLite result while a file is opened: busy
// is 85 (the caller waits), damage or a foreign format 30, no permission 46.
int16_t openStatusFromSqlite(int rc);

// Inside a write transaction, just before it commits: the next chain number.
// reader: the statement that reads the number, prepared on first use and kept
// by the caller (who finalizes it).
int stampCommit(sqlite3* db, sqlite3_stmt*& reader);

// The journal holds no frame (or is missing).
bool journalEmpty(const std::string& path);

// After the first commit into an empty journal: a new random chain number,
// checkpointed into the file.
void startJournalGeneration(sqlite3* db);

// Checkpoints as SQLite does by itself (passively, once the journal holds 1000
// pages), between the crash points "checkpoint" and "checkpointed".
void checkpointWhenFull(sqlite3* db);

// The chain number a new file starts with (never 0, which means "not stamped").
uint32_t newChainNumber();

// The data folder of path lies on a network file system the embedded store
// cannot lock reliably: its kind ("NFS", "SMB/CIFS", ...), or "" when local or
// when the installation accepts the risk (ZEL_NETWORK_DATA=accept, os/switches.h).
std::string networkFileSystemOf(const std::string& path);
// The kind for a statfs f_type, "" for a local file system.
std::string networkFileSystemName(long long fsType);

}  // namespace recman
