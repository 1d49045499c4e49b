// kotool profile: reads and writes settings through the library's profile calls, and says
// where each file's settings live (the registry, the ODBC installer, or the file itself).
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "toolsupport.h"

namespace {

const char kUsage[] =
    "usage: kotool profile get    FILE SECTION KEY\n"
    "       kotool profile set    FILE SECTION KEY VALUE\n"
    "       kotool profile delete FILE SECTION [KEY]\n"
    "       kotool profile list   FILE [SECTION]\n"
    "\n"
    "Reads and writes a setting as a driver does: ODBC.INI goes through the ODBC installer\n"
    "(and on Linux ODBCINST.INI: unixODBC's odbcinst.ini), the other registry-kept files to\n"
    "the registry (on Linux the store under KO_REGISTRY_DIR, which also keeps the ODBC files\n"
    "without unixODBC), any other name to that initialisation file. set, delete and list say\n"
    "where the file's settings live; get prints the value alone and fails when it is not set.\n"
    "delete without KEY deletes the whole section; list without SECTION lists the sections.\n"
    "\n"
    "example:\n"
    "  kotool profile set odbcinst.ini KoDriver Driver /usr/lib/libkodrv.so\n"
    "  kotool profile get odbcinst.ini KoDriver Driver\n";

// What a missing key reads as: no setting holds a byte like it.
const char kUnset[] = "\x01kotool-unset\x01";

// The names of a list result, one per entry.
template <typename Visit>
void forEachName(const std::string& list, Visit visit) {
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) visit(list.substr(at, end - at));
    at = end + 1;
  }
}

std::string read(const char* section, const char* key, char* file, const char* def) {
  static char buffer[65536];
  uint32_t n = ntGetProfileString(section, key, def, buffer, sizeof buffer, file);
  return std::string(buffer, n);
}

}  // namespace

int runProfileCommand(int argc, char** argv) {
  if (argc >= 2 && isHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) return reportBadArgument("profile", "missing action and file");
  std::string action = argv[1];
  int operands = argc - 3;  // after the file
  struct Shape {
    const char* action;
    int least, most;
  } const shapes[] = {{"get", 2, 2}, {"set", 3, 3}, {"delete", 1, 2}, {"list", 0, 1}};
  const Shape* shape = nullptr;
  for (const Shape& s : shapes)
    if (action == s.action) shape = &s;
  if (!shape) return reportBadArgument("profile", ("unknown action '" + action + "'").c_str());
  if (operands < shape->least) return reportBadArgument("profile", ("too few arguments for " + action).c_str());
  if (operands > shape->most) return reportBadArgument("profile", ("too many arguments for " + action).c_str());
  if (std::strlen(argv[2]) > 255) return reportBadArgument("profile", "file name longer than 255 bytes");
  char file[256];
  std::strcpy(file, argv[2]);  // the calls may upper-case it in place
  const char* section = operands > 0 ? argv[3] : nullptr;
  const char* key = operands > 1 ? argv[4] : nullptr;
  if (section && !*section) return reportBadArgument("profile", "empty section");
  if (key && !*key) return reportBadArgument("profile", "empty key");

  CommandErrors errors("profile");
  char where[600];
  ntDescribeProfileFile(file, where, sizeof where);
  int status = 0;
  if (action == "get") {
    std::string value = read(section, key, file, kUnset);
    if (value == kUnset) {
      std::fprintf(stderr, "kotool profile: %s is not set in [%s] (%s)\n", key, section, where);
      status = 1;
    } else {
      std::printf("%s\n", value.c_str());
    }
  } else if (action == "set" || action == "delete") {
    const char* value = action == "set" ? argv[5] : nullptr;
    if (ntWriteProfileString(section, key, value, file) != KoStatusOk) {
      status = errors.report("failed");
    } else if (value) {
      std::printf("set [%s] %s=%s in %s\n", section, key, value, where);
    } else {
      std::printf("deleted [%s]%s%s in %s\n", section, key ? " " : "", key ? key : "", where);
    }
  } else {
    std::printf("# %s\n", where);
    std::string list = read(section, nullptr, file, "");
    forEachName(list, [&](const std::string& name) {
      if (!section) {
        std::printf("[%s]\n", name.c_str());
        return;
      }
      std::printf("%s=%s\n", name.c_str(), read(section, name.c_str(), file, "").c_str());
    });
  }
  return status;
}
