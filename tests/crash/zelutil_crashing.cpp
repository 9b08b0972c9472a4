// zelutil with a crash point set: `zelutil_crashing POINT COMMAND ARGS...` runs
// `zelutil COMMAND ARGS...` and is killed outright the moment it reaches POINT
// (tests/support/crash_injection.h). A test program: never installed.
#include <cstdio>

#include "tests/support/crash_injection.h"
#include "tools/zelutil/commands.h"

int main(int argc, char** argv) {
    if (argc < 3 || !testsupport::killAtCrashPoint(argv[1])) {
        std::fputs("usage: zelutil_crashing POINT[:N] COMMAND [ARGS]\n", stderr);
        return 2;
    }
    argv[1] = argv[0];
    return zelutilMain(argc - 1, argv + 1);
}
