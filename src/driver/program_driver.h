// The program driver: start-up, the main loop (form, report, print program) and shutdown.
#pragma once

#include <cstdint>
#include <string>

struct ProgramDriverState {
    int16_t dataStatus = 0;
    int16_t formKey = 0;
};
extern ProgramDriverState programDriver;

// Runs the module; returns the exit code (always 0).
int runProgram();

// Fills the hooks through which the lower layers reach the operator with the
// module's own answers (runProgram does this first): the report's form hooks; a
// data file that cannot be opened ends the module after a box and a key, a lock
// wait shows a box.
void fillModuleHooks();
