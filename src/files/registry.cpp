// The profile calls: the file-name map, the three routes (registry, ODBC installer,
// initialisation file), lists of sections and keys, and deletion of keys and sections.
#include "ko/registry.h"

#include <cstring>

#include "os/boserr.h"
#include "os/bosint.h"
#include "frame/callpoints.h"
#include "frame/statics.h"
#include "ko/bos.h"
#include "ko/fileshooks.h"
#include "ko/koerror.h"
#include "ko/kostr.h"
#include "platform/platform.h"

namespace {

enum MapResult : uint16_t { kMapRegistry = 0, kMapNone = 1, kMapInstaller = 2 };

struct MappedFile {
  const char* name;  // the whole last part of a file name that maps here, upper-cased
  uint32_t root;
  const char* prefix;  // the key holding one subkey per section
  MapResult result;
  const char* installerFile;  // the installer's own name for the file (installer route)
};

const MappedFile kMappedFiles[] = {
    {"ODBC.INI", platform::kRegCurrentUser, "SOFTWARE\\ODBC\\ODBC.INI", kMapInstaller, "ODBC.INI"},
    // Linux tools find drivers in unixODBC's odbcinst.ini; Windows keeps them in the
    // registry key that its ODBC administrator reads.
    {"ODBCINST.INI", platform::kRegLocalMachine, "SOFTWARE\\ODBC\\ODBCINST.INI",
     platform::kInstallerKeepsDrivers ? kMapInstaller : kMapRegistry, "ODBCINST.INI"},
    {"CONTROL.INI", platform::kRegCurrentUser, "Control Panel", kMapRegistry, nullptr},
    {"PORTLINK.INI", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\PORTLINK.INI", kMapRegistry, nullptr},
    {"PORTINST.INI", platform::kRegLocalMachine, "SOFTWARE\\HALCYONIX\\PORTINST.INI", kMapRegistry, nullptr},
    {"MAPVW15.INI", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\MAPVW15.INI", kMapRegistry, nullptr},
    {"ZEZEV.INI", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\ZEZEV.INI", kMapRegistry, nullptr},
};
constexpr uint32_t kLongestMappedName = 12;  // "ODBCINST.INI", "PORTLINK.INI", "PORTINST.INI"
constexpr uint32_t kMappedExtensionLength = 4;  // ".INI", which every listed name ends in

// Work buffers of the read call: a gathered list, a fetched value.
constexpr uint32_t kListBytes = 2048;
constexpr uint32_t kValueBytes = 2048;
// Longest key name of the registry; a section path is the prefix, "\" and one such name.
constexpr uint32_t kMaxKeyName = 255;
constexpr uint32_t kPathBytes = 64 + 1 + kMaxKeyName + 1;

// Upper-cases the name (in the caller's buffer where the platform folds file names) and
// finds the registry-kept file that the part after the last separator names, compared
// case-blind: its whole name or its name without ".INI" ("odbc", "ZeZeV"). Any other part
// of a listed name ("o", "odbc.i", "con") or a longer name ("xodbc.ini") is an
// initialisation file like any other.
MapResult mapFile(char* file, const MappedFile** mapped) {
  if (!file || !*file) return kMapNone;
  if (platform::kFoldNameCase) platform::charUpperBuff(file, static_cast<uint32_t>(std::strlen(file)));
  const char* sep = strFindReverse(file, platform::kPathSeparator);
  const char* part = sep ? sep + 1 : file;
  uint32_t len = static_cast<uint32_t>(std::strlen(part));
  if (len == 0 || len > kLongestMappedName) return kMapNone;
  char upper[kLongestMappedName + 1];
  std::memcpy(upper, part, len + 1);
  platform::charUpperBuff(upper, len);
  for (const MappedFile& m : kMappedFiles) {
    uint32_t stem = static_cast<uint32_t>(std::strlen(m.name)) - kMappedExtensionLength;
    if (std::strcmp(upper, m.name) == 0 || (len == stem && std::memcmp(upper, m.name, stem) == 0)) {
      *mapped = &m;
      return m.result;
    }
  }
  return kMapNone;
}

// A section of a registry-kept file is one key below the prefix: it may name neither a key
// further down nor one outside, and a control byte has no place in it. The same names are
// refused on the installer's route, whose file the registry stands in for when the
// installer is missing: a setting must not depend on which of the two keeps it. The "\"
// is a character of its own: the trail byte of a double-byte character is no separator.
bool validSection(const char* section) {
  uint32_t len = static_cast<uint32_t>(std::strlen(section));
  if (len == 0 || len > kMaxKeyName) return false;
  if (std::strcmp(section, ".") == 0 || std::strcmp(section, "..") == 0) return false;
  for (uint32_t i = 0; i < len; ++i) {
    uint8_t c = static_cast<uint8_t>(section[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return strFind(section, '\\') == nullptr;
}

void sectionPath(const MappedFile& m, const char* section, char* path) {
  std::strcpy(path, m.prefix);
  std::strcat(path, "\\");
  std::strcat(path, section);
}

// --- The ODBC installer ---

struct Installer {
  void* module;
  platform::InstallerGetProc get;
  platform::InstallerWriteProc write;
};

Installer gInstaller{nullptr, nullptr, nullptr};
char gInstallerName[kBosMaxPath + 1] = "";  // empty: the platform's library
KoDetachHook gUnloadAtDetach{unloadOdbcInst};  // registered once the library is loaded

template <typename Proc>
Proc entryPoint(void* module, const char* name) {
  void* f = platform::libraryFunction(module, name);
  Proc proc;
  static_assert(sizeof proc == sizeof f, "entry points are data-pointer sized");
  std::memcpy(&proc, &f, sizeof proc);
  return proc;
}

// Loads the library when it is not loaded yet; a failed load is tried again next time.
Installer loadInstaller() {
  KoLockGuard guard(koStatics().profileLibLock);
  if (!gInstaller.module) {
    gInstaller.module = bosLoadLibrary(gInstallerName[0] ? gInstallerName : platform::kInstallerLibrary, 0);
    if (gInstaller.module) {
      koAddDetachHook(&gUnloadAtDetach);
      gInstaller.get = entryPoint<platform::InstallerGetProc>(gInstaller.module, "SQLGetPrivateProfileString");
      gInstaller.write = entryPoint<platform::InstallerWriteProc>(gInstaller.module, "SQLWritePrivateProfileString");
    }
  }
  return gInstaller;
}

// --- Reading ---

uint32_t copyDefault(const char* defaultText, char* out, uint32_t size) {
  if (size == 0) return 0;
  strCopy(out, size, defaultText ? defaultText : "");
  return static_cast<uint32_t>(std::strlen(out));
}

// Hands a gathered list (used bytes of names, each terminated) to the caller: a list that
// does not fit size bytes with its final terminator is cut, its last two bytes terminators.
uint32_t completeList(char* list, uint32_t used, char* out, uint32_t size) {
  list[used] = '\0';
  if (used + 1 <= size) {
    std::memcpy(out, list, used + 1);
    return used;
  }
  if (size == 1) out[0] = '\0';
  if (size < 2) return 0;
  std::memcpy(out, list, size);
  out[size - 2] = out[size - 1] = '\0';
  return size - 2;
}

// The names of the subkeys (or of the values) of the key at path. Names are fetched on
// their own, without data, and a name that does not fit the list ends it: the list then
// holds every name before it, whole.
uint32_t readList(const MappedFile& m, const char* path, bool values, const char* defaultText, char* out,
                  uint32_t size) {
  void* key;
  if (platform::regOpenKey(platform::regRoot(m.root), path, false, &key) != platform::kRegOk)
    return copyDefault(defaultText, out, size);
  char list[kListBytes];
  uint32_t used = 0;
  for (uint32_t index = 0;; ++index) {
    char name[kListBytes];
    uint32_t nameLen = sizeof name;
    int32_t rc = values ? platform::regEnumValue(key, index, name, &nameLen, nullptr, nullptr, nullptr)
                        : platform::regEnumKey(key, index, name, &nameLen, nullptr, nullptr);
    if (rc != platform::kRegOk) break;
    if (nameLen == 0) continue;  // the key's unnamed value is no key of the section
    if (used + nameLen + 2 > kListBytes) break;
    std::memcpy(list + used, name, nameLen + 1);
    used += nameLen + 1;
  }
  platform::regCloseKey(key);
  if (used == 0) return copyDefault(defaultText, out, size);
  return completeList(list, used, out, size);
}

uint32_t readValue(const MappedFile& m, const char* path, const char* key, const char* defaultText, char* out,
                   uint32_t size) {
  const char* text = defaultText;
  // Room for the terminator behind a full buffer: a stored string need not end in one,
  // and a system that adds it then still fits a value of the buffer's size.
  char value[kValueBytes + 2];
  void* handle;
  if (platform::regOpenKey(platform::regRoot(m.root), path, false, &handle) == platform::kRegOk) {
    uint32_t type = 0, n = kValueBytes + 1;
    // Only a string is a setting.
    if (platform::regQueryValue(handle, key, &type, value, &n) == platform::kRegOk &&
        (type == platform::kRegTypeSz || type == 2 /* REG_EXPAND_SZ */)) {
      value[n] = '\0';
      text = value;
    }
    platform::regCloseKey(handle);
  }
  return copyDefault(text, out, size);
}

uint32_t readRegistry(const MappedFile& m, const char* section, const char* key, const char* defaultText, char* out,
                      uint32_t size) {
  if (!section || !*section) return readList(m, m.prefix, false, defaultText, out, size);
  if (!validSection(section)) return copyDefault(defaultText, out, size);
  char path[kPathBytes];
  sectionPath(m, section, path);
  if (!key || !*key) return readList(m, path, true, defaultText, out, size);
  return readValue(m, path, key, defaultText, out, size);
}

// --- Writing ---

KoStatus reportRegistry(int32_t rc, const MappedFile& m, const char* path) {
  switch (rc) {
    case platform::kRegNoMemory:
      KoErrorKeeper::addMemoryError();
      return KoStatusFailed;
    case platform::kRegDiskFull:
      return bosReportError(kMsgDiskFull, rc);
    case platform::kRegReadFault:
    case platform::kRegWriteFault:
      return bosReportError(kMsgIoError, rc);
    default: {
      char where[kPathBytes + 32];
      std::strcpy(where, m.root == platform::kRegLocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\");
      std::strcat(where, path);
      return bosReportError(kMsgNoAccess, rc, where);
    }
  }
}

// Deletes the key name below parent with everything below it. A subkey that cannot go
// stops the walk (enumerating from the front again would meet it forever); the key itself
// then stays too, and its deletion's failure is the result.
int32_t deleteTree(void* parent, const char* name) {
  void* key;
  int32_t rc = platform::regOpenKey(parent, name, true, &key);
  if (rc == platform::kRegNotFound) return platform::kRegOk;
  if (rc != platform::kRegOk) return rc;
  for (;;) {
    char sub[kMaxKeyName + 1];
    uint32_t subLen = sizeof sub;
    if (platform::regEnumKey(key, 0, sub, &subLen, nullptr, nullptr) != platform::kRegOk) break;
    if (deleteTree(key, sub) != platform::kRegOk) break;
  }
  platform::regCloseKey(key);
  rc = platform::regDeleteKey(parent, name);
  return rc == platform::kRegNotFound ? int32_t(platform::kRegOk) : rc;
}

KoStatus writeRegistry(const MappedFile& m, const char* section, const char* key, const char* value) {
  if (!section || !validSection(section)) return bosReportError(kMsgInvalidParameter, 0, section ? section : "");
  char path[kPathBytes];
  sectionPath(m, section, path);
  void* root = platform::regRoot(m.root);
  void* handle;
  int32_t rc;
  if (key && *key && value && *value) {
    rc = platform::regCreateKey(root, path, "REG_SZ", &handle);
    if (rc != platform::kRegOk) return reportRegistry(rc, m, path);
    rc = platform::regSetValue(handle, key, platform::kRegTypeSz, value,
                               static_cast<uint32_t>(std::strlen(value)) + 1);
    platform::regCloseKey(handle);
  } else if (key && *key) {
    if (platform::regOpenKey(root, path, true, &handle) != platform::kRegOk) return KoStatusOk;
    rc = platform::regDeleteValue(handle, key);
    platform::regCloseKey(handle);
    if (rc == platform::kRegNotFound) rc = platform::kRegOk;  // already gone
  } else {
    if (platform::regOpenKey(root, m.prefix, true, &handle) != platform::kRegOk) return KoStatusOk;
    rc = deleteTree(handle, section);
    platform::regCloseKey(handle);
  }
  return rc == platform::kRegOk ? KoStatusOk : reportRegistry(rc, m, path);
}

// --- The installer's route ---

// The installers answer in shapes of their own: unixODBC returns 0 for a default it
// copied, leaves a key list without its final terminator, counts a list's last
// terminator or not depending on the file, answers an empty section or key with any
// section's first match, and refuses a null default. So the call is made into a work
// buffer and the answer handed on as the registry's route hands on its own: a value (or
// the default) cut to size, a list of whole names cut by the list rule, the default for a
// list without names. The names asked for are those the registry's route takes.
uint32_t readInstaller(const Installer& installer, const MappedFile& m, const char* section, const char* key,
                       const char* defaultText, char* out, uint32_t size) {
  if (section && *section && !validSection(section)) return copyDefault(defaultText, out, size);
  const char* s = section && *section ? section : nullptr;
  const char* k = s && key && *key ? key : nullptr;
  // Zeroed, so that a list is ended whatever the installer wrote; two spare terminators.
  char work[kListBytes + 2] = {};
  if (s && k) {
    static_assert(kValueBytes <= kListBytes, "a value is fetched into the list buffer");
    const char* d = defaultText ? defaultText : "";
    int n = installer.get(s, k, d, work, static_cast<int>(kValueBytes), m.installerFile);
    return copyDefault(n < 0 ? d : work, out, size);
  }
  installer.get(s, nullptr, "", work, static_cast<int>(kListBytes), m.installerFile);
  uint32_t used = 0;
  while (used < kListBytes && work[used]) used += static_cast<uint32_t>(std::strlen(work + used)) + 1;
  if (used > kListBytes) used = kListBytes;  // not reached: the installer keeps to its buffer
  if (used == 0) return copyDefault(defaultText, out, size);
  return completeList(work, used, out, size);
}

KoStatus writeInstaller(const Installer& installer, const MappedFile& m, const char* section, const char* key,
                        const char* value) {
  if (!section || !validSection(section)) return bosReportError(kMsgInvalidParameter, 0, section ? section : "");
  // An empty key or value deletes, as on the registry's route (the installers would store
  // a key without a name or an empty value).
  const char* k = key && *key ? key : nullptr;
  const char* v = k && value && *value ? value : nullptr;
  if (!installer.write(section, k, v, m.installerFile)) return bosReportError(kMsgNoAccess, 0, m.installerFile);
  // unixODBC keeps what it read for a while and forgets it after a write to any file but
  // its drivers' file; a deletion in a file that keeps nothing makes it forget.
  if (platform::kInstallerForgetFile && std::strcmp(m.installerFile, "ODBCINST.INI") == 0)
    installer.write("ODBC", nullptr, nullptr, platform::kInstallerForgetFile);
  return KoStatusOk;
}

bool hasLineBreak(const char* s) { return s && (strFind(s, '\r') || strFind(s, '\n')); }

}  // namespace

uint32_t ntGetProfileString(const char* section, const char* key, const char* defaultText, char* out, uint32_t size,
                            char* file) {
  const MappedFile* mapped = nullptr;
  MapResult route = mapFile(file, &mapped);
  if (size == 0) return 0;  // no room even for a terminator
  if (route == kMapInstaller) {
    Installer installer = loadInstaller();
    if (installer.get) return readInstaller(installer, *mapped, section, key, defaultText, out, size);
  }
  if (route == kMapNone) return platform::profileGetString(section, key, defaultText, out, size, file);
  return readRegistry(*mapped, section, key, defaultText, out, size);
}

KoStatus ntWriteProfileString(const char* section, const char* key, const char* value, char* file) {
  const MappedFile* mapped = nullptr;
  MapResult route = mapFile(file, &mapped);
  // A line break would end the line the setting is written on and begin another.
  if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
    return bosReportError(kMsgInvalidParameter, 0, section ? section : "");
  // Every route refuses a write without a section name, and deletes the section for a key
  // without a name (Windows' own call would fail or fault on either).
  if (!section || !*section) return bosReportError(kMsgInvalidParameter, 0, "");
  if (key && !*key) key = nullptr;
  if (route == kMapInstaller) {
    Installer installer = loadInstaller();
    if (installer.write) return writeInstaller(installer, *mapped, section, key, value);
  }
  if (route == kMapNone) {
    platform::FileError err{platform::kFileErrNone, 0};
    if (platform::profileWriteString(section, key, value, file, &err)) return KoStatusOk;
    if (err.code == platform::kFileErrNoMemory) {  // as on the registry's route
      KoErrorKeeper::addMemoryError();
      return KoStatusFailed;
    }
    return bosReportFileError(err, file ? file : "");
  }
  return writeRegistry(*mapped, section, key, value);
}

uint16_t ntDescribeProfileFile(char* file, char* out, uint32_t size) {
  const MappedFile* mapped = nullptr;
  MapResult route = mapFile(file, &mapped);
  char text[3 * kBosMaxPath + 80];
  Installer installer{nullptr, nullptr, nullptr};
  if (route == kMapInstaller) installer = loadInstaller();
  if (route == kMapInstaller && installer.write) {
    std::strcpy(text, "ODBC installer ");
    strCopy(text + std::strlen(text), kBosMaxPath + 1, gInstallerName[0] ? gInstallerName : platform::kInstallerLibrary);
    char kept[kBosMaxPath + 1];
    if (platform::installerFileName(installer.module, mapped->installerFile, kept, sizeof kept)) {
      std::strcat(text, " (");
      std::strcat(text, kept);
      std::strcat(text, ")");
    }
  } else if (route == kMapNone) {
    std::strcpy(text, "initialisation file ");
    strCopy(text + std::strlen(text), kBosMaxPath + 1, file ? file : "");
  } else {
    route = kMapRegistry;
    std::strcpy(text, mapped->root == platform::kRegLocalMachine ? "registry HKEY_LOCAL_MACHINE\\"
                                                                 : "registry HKEY_CURRENT_USER\\");
    std::strcat(text, mapped->prefix);
    char store[kBosMaxPath + 1];
    if (platform::regStoreFile(mapped->root, store, sizeof store)) {
      std::strcat(text, " in ");
      std::strcat(text, store);
    }
  }
  if (size) strCopy(out, size, text);
  return route;
}

namespace {

// Under the lock. What unixODBC keeps from earlier reads it frees only when it forgets it:
// told to forget first, it leaves nothing behind when it goes.
void releaseInstaller() {
  if (gInstaller.write && platform::kInstallerForgetFile)
    gInstaller.write("ODBC", nullptr, nullptr, platform::kInstallerForgetFile);
  if (gInstaller.module) platform::freeLibrary(gInstaller.module);
  gInstaller = Installer{nullptr, nullptr, nullptr};
}

}  // namespace

void unloadOdbcInst() {
  KoLockGuard guard(koStatics().profileLibLock);
  releaseInstaller();
}

void koTestSetInstallerLibrary(const char* name) {
  KoLockGuard guard(koStatics().profileLibLock);
  strCopy(gInstallerName, sizeof gInstallerName, name ? name : "");
  releaseInstaller();
}
