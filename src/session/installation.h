// Where a program of the package stands: its version, and the runtime tree (form,
// language file, help, dictionaries, Vesk.ini) that came with it, found from the
// program's own location so that an installation works under any prefix and a
// package unpacked anywhere works as it lies.
#pragma once

#include <string>

// The package's version, as "1.2.3".
const char* programVersion();

// One line for --version: "NAME (rptrebut) 1.2.3".
std::string versionLine(const char* programName);

// The runtime tree of this installation, ending in "/": beside the installed
// programs (<bin>/../share/rptrebut from a command, <lib>/rptrebut/../../share/rptrebut
// from a helper) or, for a program run from the build folder, the sources'
// runtime/ (<build>/bin/../../runtime). Empty when none holds FORMS.
std::string runtimeTreeFolder();
