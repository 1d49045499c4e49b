// kotool connstr: reads a connection string the way a driver does and prints its
// attributes in order, passwords masked.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "toolsupport.h"

namespace {

const char kUsage[] =
    "usage: kotool connstr STRING\n"
    "\n"
    "Reads STRING as a connection string (KEY=value pairs separated by \";\", values in\n"
    "braces or quotes when they hold separators) and prints each attribute as KEY=value,\n"
    "one a line, in order. Values of PWD and PASSWORD are shown as ***.\n"
    "\n"
    "example:\n"
    "  kotool connstr \"DSN=sales;UID=ann;PWD={se;cret}\"\n";

int run(const char* text, CommandErrors& errors) {
  // The source covers the argument's bytes up to strlen, without the terminator, and the parser
  // splits attributes at ";".
  KoSubString source(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(std::strlen(text)));
  KoValueParser parser(&source, ';');
  // A nonzero status from initialize means the string could not be read, and what report returns
  // becomes the command's exit status.
  if (parser.initialize()) return errors.report("the connection string could not be read");
  // The empty prefix prints each attribute flush left, while the demo passes an indent here
  // instead.
  printAttributes(stdout, parser, "");
  return 0;
}

}  // namespace

int runConnstrCommand(int argc, char** argv) {
  // Help is honoured only as the sole argument; any other count, including help followed by more
  // words, is a wrong command line.
  if (argc == 2 && isHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2)
    return reportBadArgument("connstr", argc < 2 ? "no connection string given"
                                                 : "one connection string only (put it in quotes)");
  CommandErrors errors("connstr");
  return run(argv[1], errors);
}
