// zelutil as a program: the companion utility of the module — data files, the
// report without the form, a key-echo mode and the demo installation. The
// program's main (zelutil.cpp) is this and nothing else; test programs run it too.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/recman/btrcall.h"

#include "session/installation.h"
#include "tools/zelutil/commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

const Command commands[] = {
    {"create", zelutilCreate, "create DATAFILE XDF         create an empty data file from a dictionary"},
    {"load", zelutilLoad, "load DATAFILE SEQFILE       insert the records of a sequential file"},
    {"save", zelutilSave, "save DATAFILE SEQFILE       write all records in key order"},
    {"stat", zelutilStat, "stat DATAFILE               record length, keys, record count"},
    {"backup", zelutilBackup, "backup DATAFILE COPY        a consistent copy of a data file, also while in use"},
    {"backup", zelutilBackup, "backup --all ROOT DIR       copies of every data file of an installation"},
    {"restore", zelutilRestore, "restore COPY DATAFILE       put a copy's records back while nobody has the file open"},
    {"report", zelutilReport, "report --from D --to D ...  write the receipts report without the form"},
    {"keys", zelutilKeys, "keys                        show the code of every key pressed"},
    {"demo", zelutilDemo, "demo ROOT                   lay out a demo installation with sample data"},
    {"migrate", zelutilMigrate, "migrate ROOT --to-server DSN | --from-server DSN   copy data files between stores"},
    {"views", zelutilViews, "views DSN                   read-only SQL views of the suite's files"},
};

void usage(std::FILE* out) {
    std::fputs("usage: zelutil COMMAND [ARGS]   (zelutil COMMAND --help for details)\n\ncommands:\n", out);
    for (const Command& c : commands) std::fprintf(out, "  %s\n", c.summary);
    std::fputs("\n  --help     show this text\n  --version  show the version\n", out);
}

}  // namespace

int zelutilMain(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::fputs(versionLine("zelutil").c_str(), stdout);
        return 0;
    }
    for (const Command& c : commands)
        if (!std::strcmp(argv[1], c.name)) {
            // A server lists it as "zelutil migrate"; what a store has to say
            // goes to standard error under that name.
            recman::recordManager.applicationName = std::string("zelutil ") + c.name;
            recman::storeHooks.notice = [](const std::string& line) {
                std::fprintf(stderr, "%s: %s\n", recman::recordManager.applicationName.c_str(), line.c_str());
            };
            return c.run(argc - 2, argv + 2);
        }
    std::fprintf(stderr, "zelutil: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}
