// The commands of zelutil. Each takes the arguments after its name and returns the
// exit code: 0 success, 1 failure (one line on stderr naming the file), 2 bad usage.
#pragma once

// The whole command line, argv[1] naming the command: what main does.
int zelutilMain(int argc, char** argv);

int zelutilCreate(int argc, char** argv);
int zelutilLoad(int argc, char** argv);
int zelutilSave(int argc, char** argv);
int zelutilStat(int argc, char** argv);
int zelutilBackup(int argc, char** argv);
int zelutilRestore(int argc, char** argv);
int zelutilReport(int argc, char** argv);
int zelutilKeys(int argc, char** argv);
int zelutilDemo(int argc, char** argv);
int zelutilMigrate(int argc, char** argv);
int zelutilViews(int argc, char** argv);
