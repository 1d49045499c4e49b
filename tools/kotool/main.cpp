// kotool: kocore's command-line front end. `kotool COMMAND ARGS...` runs one command;
// `kotool --help` lists them.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

// Each row is one subcommand: the name that argv[1] must equal exactly, its entry point, and the
// line shown by --help.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

const Command kCommands[] = {
    {"demo", runDemoCommand, "walk the road a driver takes through the library"},
    {"connstr", runConnstrCommand, "list the attributes of a connection string"},
    {"parse", runParseCommand, "parse a statement with a grammar and print its tree"},
    {"sort", runSortCommand, "sort a file of fixed-length records or lines by keys"},
    {"profile", runProfileCommand, "read and write settings where the drivers keep them"},
    {"query", runQueryCommand, "show, create or edit a saved query file"},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: kotool COMMAND [ARGS...]\n\ncommands:\n");
  // %-8s pads each name to eight columns, which is wide enough for the longest names, "connstr"
  // and "profile".
  for (const Command& command : kCommands) std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  std::fprintf(out, "\n`kotool COMMAND --help` shows a command's arguments and an example.\n");
  std::fprintf(out, "exit status: 0 done, 1 the work failed, 2 the command line is wrong.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kotool COMMAND [ARGS...] (kotool --help lists the commands)\n");
    return 2;
  }
  // These switches count only as the first argument, so "kotool demo --help" is passed to the demo
  // command instead.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(stdout);
    return 0;
  }
  // Shifting argv by one makes argv[0] the command's name, as commands.h requires.
  for (const Command& command : kCommands)
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
  std::fprintf(stderr, "kotool: unknown command '%s' (try kotool --help)\n", argv[1]);
  // An unknown command is a wrong command line, hence the status 2.
  return 2;
}
