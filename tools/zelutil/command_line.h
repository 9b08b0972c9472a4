// What every zelutil command does with its command line alike.
#pragma once

// --help or -h among the arguments.
bool wantsHelp(int argc, char** argv);
// Shows a command's usage text: on stdout when asked for (exit code 0),
// otherwise on stderr after a bad command line (exit code 2).
int usage(const char* text, bool asked);
