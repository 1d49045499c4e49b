// kotool's subcommands. Each one lives in its own <name>_command.cpp and is listed once in
// the table of main.cpp. A command gets the arguments after its name (argv[0] is the command
// name) and returns the process exit status: 0 done, 1 the work failed (a file, the input
// or the library: one line with the reason), 2 the command line is wrong (one line naming
// the problem).
#ifndef KOTOOL_COMMANDS_H
#define KOTOOL_COMMANDS_H

int runDemoCommand(int argc, char** argv);
int runConnstrCommand(int argc, char** argv);
int runParseCommand(int argc, char** argv);
int runSortCommand(int argc, char** argv);
int runProfileCommand(int argc, char** argv);
int runQueryCommand(int argc, char** argv);

#endif
