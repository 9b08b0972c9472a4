// zelutil: the companion utility of the module (program.cpp).
#include "tools/zelutil/commands.h"

int main(int argc, char** argv) { return zelutilMain(argc, argv); }
