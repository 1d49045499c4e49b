// Runs kotool as its own process, the way a user does, and hands back its exit status and
// what it printed. Arguments with blanks or shell characters go in double quotes, which sh
// and cmd.exe both accept; keep test arguments free of double quotes and percent signs, and
// the build path free of blanks. The tools program's own helper: it alone is built with
// kotool's path (KOTOOL_PATH), so this stays beside its tests, not in tests/support.
#ifndef KOCORE_TESTS_KOTOOL_RUN_H
#define KOCORE_TESTS_KOTOOL_RUN_H

#include <string>
#include <vector>

#include "support/paths.h"    // winePath: a file name as kotool takes it, under Wine too
#include "support/testdir.h"  // readFile, writeFile

struct KotoolResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// input, when not empty, is written to a file that becomes the tool's standard input.
// Several threads may run kotool at once once the test's directory is made
// (kotoolScratchDir).
KotoolResult runKotool(const std::vector<std::string>& args, const std::string& input = "");
// The same for a command that prints text: both streams without the carriage returns that
// Windows' text mode puts before each line feed.
KotoolResult runKotoolText(const std::vector<std::string>& args, const std::string& input = "");

// The calling test's own directory (under KOCORE_TEST_TMP, else the system's temporary
// directory; never the current one), made on first use and removed when the test ends.
std::string kotoolScratchDir();
// A path in that directory.
std::string kotoolScratchPath(const char* name);

#endif
