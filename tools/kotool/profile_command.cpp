// kotool profile: reads and writes settings through the library's profile calls, and says
// where each file's settings live (the registry, the ODBC installer, or the file itself).
#include <cerrno>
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
    "get and list fail on an initialisation file that is missing or cannot be read, delete\n"
    "when there is nothing to delete, list when the section is not there.\n"
    "\n"
    "example:\n"
    "  kotool profile set odbcinst.ini KoDriver Driver /usr/lib/libkodrv.so\n"
    "  kotool profile get odbcinst.ini KoDriver Driver\n";

// What a missing key reads as: no setting holds a byte like it.
const char kUnset[] = "\x01kotool-unset\x01";
// The longest value or list read whole; a longer one is a failure, never cut silently.
constexpr uint32_t kMaxRead = 64u << 20;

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

// A value (section and key) or a list (no key: the section's keys; no section: the
// sections), whole: the buffer grows until the answer leaves room in it, as the call
// cuts what does not fit (a value to size - 1 bytes, a list to size - 2).
bool read(const char* section, const char* key, char* file, const char* def, std::string* out) {
  std::string buffer(4096, '\0');
  for (;;) {
    uint32_t size = static_cast<uint32_t>(buffer.size());
    uint32_t n = ntGetProfileString(section, key, def, &buffer[0], size, file);
    uint32_t full = section && key ? size - 1 : size - 2;
    if (n < full) {
      out->assign(buffer.data(), n);
      return true;
    }
    if (size >= kMaxRead) return false;
    buffer.assign(size * 4 < kMaxRead ? size * 4 : kMaxRead, '\0');
  }
}

bool sameName(const std::string& a, const char* b) {
  return strEqualCi(a.data(), static_cast<uint32_t>(a.size()), b, static_cast<uint32_t>(std::strlen(b)));
}

// An initialisation file that get and list read must be there and readable: the calls
// read a missing file as an empty one. Empty when it is, else why not. On Windows a name
// without a directory lives in the Windows directory, which the call finds itself.
std::string unreadable(const char* file) {
#if defined(_WIN32)
  if (!std::strpbrk(file, "\\/:")) return "";
#endif
  std::FILE* f = std::fopen(file, "rb");
  if (!f) return errnoReason(errno);
  char byte;
  bool ok = std::fread(&byte, 1, 1, f) == 1 || !std::ferror(f);
  int error = errno;
  std::fclose(f);
  return ok ? "" : errnoReason(error);
}

}  // namespace

int runProfileCommand(int argc, char** argv) {
  if (argc >= 2 && isHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return reportBadArgument("profile", "missing the action (get, set, delete or list) and the file");
  std::string action = argv[1];
  int operands = argc - 3;  // after the file
  struct Shape {
    const char* action;
    int least, most;
  } const shapes[] = {{"get", 2, 2}, {"set", 3, 3}, {"delete", 1, 2}, {"list", 0, 1}};
  const Shape* shape = nullptr;
  for (const Shape& s : shapes)
    if (action == s.action) shape = &s;
  if (!shape)
    return reportBadArgument("profile", (action[0] == '-' ? "unknown option '" : "unknown action '") + action + "'");
  if (argc < 3) return reportBadArgument("profile", "missing the file");
  if (operands < shape->least) return reportBadArgument("profile", "too few arguments for " + action);
  if (operands > shape->most) return reportBadArgument("profile", "too many arguments for " + action);
  if (std::strlen(argv[2]) > 255) return reportBadArgument("profile", "file name longer than 255 bytes");
  char file[256];
  std::strcpy(file, argv[2]);  // the calls may upper-case it in place
  const char* section = operands > 0 ? argv[3] : nullptr;
  const char* key = operands > 1 ? argv[4] : nullptr;
  if (section && !*section) return reportBadArgument("profile", "empty section");
  if (key && !*key) return reportBadArgument("profile", "empty key");

  CommandErrors errors("profile");
  char where[600];
  uint16_t route = ntDescribeProfileFile(file, where, sizeof where);
  if (route == 1 && action != "set") {
    std::string why = unreadable(argv[2]);
    if (!why.empty()) return reportFailure("profile", std::string("cannot read ") + where + ": " + why);
  }
  std::string tooLong = std::string("the settings are longer than ") + std::to_string(kMaxRead >> 20) +
                        " MB (" + where + ")";
  if (action == "get") {
    std::string value;
    if (!read(section, key, file, kUnset, &value)) return reportFailure("profile", tooLong);
    if (value == kUnset)
      return reportFailure("profile", std::string(key) + " is not set in [" + section + "] (" + where + ")");
    std::printf("%s\n", value.c_str());
    return 0;
  }
  if (action == "delete") {
    // Say so when there is nothing to delete: the calls count it as deleted.
    std::string names;
    if (!read(key ? section : nullptr, nullptr, file, "", &names)) return reportFailure("profile", tooLong);
    bool there = false;
    forEachName(names, [&](const std::string& name) { there = there || sameName(name, key ? key : section); });
    if (!there)
      return reportFailure("profile", std::string("nothing to delete: ") +
                                          (key ? std::string(key) + " is not set in [" + section + "]"
                                               : "no section [" + std::string(section) + "]") +
                                          " (" + where + ")");
  }
  if (action == "set" || action == "delete") {
    const char* value = action == "set" ? argv[5] : nullptr;
    if (ntWriteProfileString(section, key, value, file) != KoStatusOk) return errors.report("the write failed");
    if (value)
      std::printf("set [%s] %s=%s in %s\n", section, key, value, where);
    else
      std::printf("deleted [%s]%s%s in %s\n", section, key ? " " : "", key ? key : "", where);
    return 0;
  }
  std::string list;
  if (!read(section, nullptr, file, "", &list)) return reportFailure("profile", tooLong);
  if (section && list.empty()) {
    std::string sections;
    bool there = false;
    if (read(nullptr, nullptr, file, "", &sections))
      forEachName(sections, [&](const std::string& name) { there = there || sameName(name, section); });
    if (!there)
      return reportFailure("profile", "no section [" + std::string(section) + "] (" + std::string(where) + ")");
  }
  std::printf("# %s\n", where);
  bool ok = true;
  forEachName(list, [&](const std::string& name) {
    if (!section) {
      std::printf("[%s]\n", name.c_str());
      return;
    }
    std::string value;
    ok = ok && read(section, name.c_str(), file, "", &value);
    if (ok) std::printf("%s=%s\n", name.c_str(), value.c_str());
  });
  return ok ? 0 : reportFailure("profile", tooLong);
}
