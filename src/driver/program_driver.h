// The program driver: start-up, the main loop (form, report, print program) and shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramDriverState {
    int16_t dataStatus = 0;
    int16_t formKey = 0;
    // What the stores had to say while the screen was up, written to standard
    // error once the screen has ended.
    std::vector<std::string> storeNotices;
};
extern ProgramDriverState programDriver;

// Runs the module; returns the exit code (always 0).
int runProgram();

// Fills the hooks through which the lower layers reach the operator with the
// module's own answers (runProgram does this first): the report's form hooks; a
// data file that cannot be opened ends the module after a box and a key, a lock
// wait shows a box.
void fillModuleHooks();
