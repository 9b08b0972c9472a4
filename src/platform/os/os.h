// Operating-system services the module needs: names, files, environment, clock,
// pauses, a pseudo-random source and starting programs.
//
// The system builds file names with "\" as the separator (installations come from
// Windows). mapPath is the one place where such a name becomes a Linux path: every
// "\" turns into "/", and a component that does not exist under its exact name is
// matched against the entries of its folder without regard to letter case, so that
// "DADES\PropietV.dat" finds "dades/propietv.DAT". Components that match nothing
// are kept as written (the file may be about to be created). Letter case here
// covers the accented letters of code page 850 too ("FINQUESÇ" finds "finquesç").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace os {

std::string mapPath(std::string_view name);

// Small letters for capitals in code page 850, accented ones included ("Ç" 128
// -> "ç" 135); every other byte stays. The letter case that names ignore.
std::string lowerCaseCp850(std::string_view cp850);

// fopen on the mapped name; nullptr on failure (errno set).
std::FILE* openFile(std::string_view name, const char* mode);
bool fileExists(std::string_view name);
bool isDirectory(std::string_view name);
// A device, pipe or socket (/dev/null, /dev/stdout): output to one is written
// into it, never put beside it and renamed over it.
bool isSpecialFile(std::string_view name);
// Size in bytes, or -1 when the file cannot be examined.
long long fileSize(std::string_view name);
bool removeFile(std::string_view name);
bool readWholeFile(std::string_view name, std::string& contents);
// Writes to a temporary file beside the target and renames it over the target,
// so that readers see the old contents or the new ones, never a half-written file.
bool writeFileAtomically(std::string_view name, std::string_view contents);
bool makeDirectories(std::string_view name);

// Environment variable, "" when unset.
std::string getEnv(const char* name);
bool changeDirectory(std::string_view dir);
std::string currentDirectory();

struct LocalDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalDateTime localNow();
// Tests fix "now" with this; nullptr returns to the real clock. The environment
// switch ZEL_FAKE_TODAY=YYYYMMDD (switches.h) does the same for whole programs under test.
void setClockOverride(const LocalDateTime* fixed);

void sleepMs(int milliseconds);
// Uniform in [0, 1).
double randomFraction();

// The pauses and the random source as a test sees them. The data layer waits out
// locks with sleepMs and spreads its retries with randomFraction; a test puts its
// own procedures here to count the pauses, to act between two attempts (let a
// lock go) and to fix the random pause, without waiting in real time. Both
// nullptr (the start) means the real pause and the real generator.
struct PauseHooks {
    void (*pause)(int milliseconds) = nullptr;
    double (*random)() = nullptr;
};
extern PauseHooks pauseHooks;

struct ProcessResult {
    bool started = false;   // false: the program could not be started (error says why)
    int exitCode = -1;      // exit status, or 128 + signal number
    std::string error;
};
// Starts the program (mapped name) with the arguments and waits for it to end.
// Its environment is this one's without ZELDB, PGPASSWORD and any variable whose
// value holds a password.
ProcessResult runAndWait(const std::string& program, const std::vector<std::string>& args);

}  // namespace os
