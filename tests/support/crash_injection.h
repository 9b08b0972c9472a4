// Crash injection for the tests: kills this process outright (SIGKILL) at a
// crash point of the stores (platform/recman/crash_points.h), as a power cut
// or an operator's kill would. Only test programs link it; the programs
// themselves leave the stores' hook empty.
#pragma once

#include <string>

namespace testsupport {

// spec: "point" or "point:n", n counting from 1 (the first time by default):
// the process dies the n-th time it reaches that point. The point "db-write"
// is every write to a database file (in WAL mode, the pages a checkpoint
// copies into it), through a wrapper of SQLite's file layer that this call
// puts under every database opened after it. False when spec names no point.
bool killAtCrashPoint(const std::string& spec);

}  // namespace testsupport
