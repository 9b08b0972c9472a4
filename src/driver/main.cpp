// RPTREBUT: the receipts report module. Like the suite's other modules it takes
// its session from the environment and its INI files, not from the command line,
// and always ends with exit code 0. The one exception is a lone --help or
// --version, answered before the console is touched; any other arguments are
// ignored as they always were.
#include <cstdio>
#include <cstring>

#include "driver/program_driver.h"
#include "session/installation.h"

namespace {

const char* const helpText =
    "usage: RPTREBUT\n"
    "\n"
    "The receipts report module of the property-administration suite: a form asks\n"
    "for the issue dates and property codes, and the report of the receipts issued\n"
    "in that range is written and handed to the print program ZELPRINT.\n"
    "\n"
    "It reads no arguments. The session comes from the environment:\n"
    "  ZELROOT   the installation (FORMS, LOCALE, AJUDA, ddf, DADES, Vesk.ini)\n"
    "  ZELTMP    the session folder (Sessio.ini, VeskTerm.ini, temporary files)\n"
    "  ZELEXE    the folder of the print program ZELPRINT\n"
    "Without the suite's menu, start it with the launcher: rptrebut [ROOT].\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "--version"))) {
        std::fputs(argv[1][2] == 'h' ? helpText : versionLine("RPTREBUT").c_str(), stdout);
        return 0;
    }
    return runProgram();
}
