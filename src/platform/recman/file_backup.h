// A consistent copy of a data file that may be in use: SQLite's online backup
// reads the file in one read transaction, so the copy holds exactly the records
// of one moment, with no journal of its own. The copy gets a new journal chain
// number (sqlite_file_guard.h): restored over the file later, it never takes a
// journal the file left behind.
#pragma once

#include <cstdint>
#include <string>

namespace recman {

// Copies the data file source to target, which must not exist. A record manager
// status; error names what failed and where.
int16_t backupDataFile(const std::string& source, const std::string& target, std::string& error);

}  // namespace recman
