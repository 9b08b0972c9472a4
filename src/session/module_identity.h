// The running module's name ("RPTREBUT"): set once by the program driver at
// start-up, it names the module's form file and language file.
#pragma once

#include <string>

struct ModuleIdentity {
    std::string moduleName;
};
extern ModuleIdentity moduleIdentity;
