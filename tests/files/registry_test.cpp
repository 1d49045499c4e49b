#include "ko/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/corehooks.h"
#include "ko/fileshooks.h"
#include "ko/testhooks.h"
#include "platform/platform.h"
#include "support/codepage.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"
#include "support/testdir.h"

namespace {

using namespace std::string_literals;

const char kNoInstaller[] = "ko-no-such-installer-library";

// A file name in a buffer of its own: the calls may upper-case it in place.
struct Name {
  char text[300];
  explicit Name(const std::string& s) {
    std::memset(text, 0, sizeof text);
    std::strncpy(text, s.c_str(), sizeof text - 1);
  }
};

std::string get(const char* section, const char* key, const std::string& file, const char* def = "",
                uint32_t size = 4096) {
  std::vector<char> out(size + 1, '\x7f');
  Name n(file);
  uint32_t len = ntGetProfileString(section, key, def, out.data(), size, n.text);
  return std::string(out.data(), len);
}

KoStatus put(const char* section, const char* key, const char* value, const std::string& file) {
  Name n(file);
  return ntWriteProfileString(section, key, value, n.text);
}

// The value of a registry key as the platform's registry holds it ("<none>" when missing).
std::string registryValue(uint32_t root, const std::string& path, const char* name) {
  void* key;
  if (platform::regOpenKey(platform::regRoot(root), path.c_str(), false, &key) != platform::kRegOk) return "<none>";
  char data[4096];
  uint32_t size = sizeof data, type = 0;
  int32_t rc = platform::regQueryValue(key, name, &type, data, &size);
  platform::regCloseKey(key);
  if (rc != platform::kRegOk) return "<none>";
  return std::string(data, size);
}

// Registry settings of a scratch store (Linux) or of unique sections that the test removes
// again (Win32, whose registry the tests share); the installer is out of the way unless a
// test asks for it, and on Linux unixODBC's files are scratch files too.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    koTestSetEnv("KO_REGISTRY_DIR", dir_.path("registry").c_str());
    koTestSetEnv("ODBCINI", dir_.path("odbc.ini").c_str());
    koTestSetEnv("ODBCSYSINI", dir_.dir().c_str());
#endif
    koTestSetInstallerLibrary(kNoInstaller);
    EXPECT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors_));
  }
  void TearDown() override {
    KoErrorKeeper::giveUpErrorList();
    koTestSetInstallerLibrary(kNoInstaller);
    for (const auto& [section, file] : made_) EXPECT_EQ(KoStatusOk, put(section.c_str(), nullptr, nullptr, file));
    koTestSetInstallerLibrary(nullptr);
#if !defined(_WIN32)
    for (const char* v : {"KO_REGISTRY_DIR", "ODBCINI", "ODBCSYSINI"}) koTestSetEnv(v, nullptr);
#endif
  }
  // A section name unique to this test and process, removed from file at the end.
  std::string section(const std::string& file, const std::string& tag = "S") {
    uint32_t pid;
    bostskid(&pid);
    std::string s = "KoTest-" + tag + "-" + std::to_string(pid) + "-" + std::to_string(counter_++);
    made_.push_back({s, file});
    return s;
  }
  uint16_t lastError() { return KoErrorKeeper::getLastErrorNumber(); }
#if !defined(_WIN32)
  // Lets the ODBC files go through unixODBC, whose files are this test's scratch files
  // (ODBCINI, ODBCSYSINI); false when libodbcinst cannot be loaded, or keeps the files of
  // an earlier test (it reads ODBCSYSINI once per load).
  bool useInstaller() {
    koTestSetInstallerLibrary(nullptr);
    Name n("odbcinst.ini");
    char where[600];
    if (ntDescribeProfileFile(n.text, where, sizeof where) == 2 &&
        std::string(where).find(dir_.dir()) != std::string::npos)
      return true;
    koTestSetInstallerLibrary(kNoInstaller);
    return false;
  }
#endif
  void clearErrors() {
    while (KoError* e = errors_.removeLastError())
      if (!e->isStatic()) delete e;
  }

  TestDir dir_;
  KoErrorList errors_{nullptr, 1};
  std::vector<std::pair<std::string, std::string>> made_;
  static inline int counter_ = 0;
};

struct MapCase {
  const char* file;
  uint32_t root;
  const char* prefix;  // null: not mapped, the name stays an initialisation file
};

// The whole list of registry-kept files; a last part equal to a listed name or to a listed
// name without ".INI" (in any case) maps: any other leading part, a longer name or one that
// holds a listed name stays an initialisation file.
TEST_F(ProfileTest, FileNamesPickTheirRegistryKeys) {
  const MapCase cases[] = {
      {"odbc.ini", platform::kRegCurrentUser, "SOFTWARE\\ODBC\\ODBC.INI"},
      {"OdbcInst.Ini", platform::kRegLocalMachine, "SOFTWARE\\ODBC\\ODBCINST.INI"},
      {"control.ini", platform::kRegCurrentUser, "Control Panel"},
      {"portlink.ini", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\PORTLINK.INI"},
      {"portinst.ini", platform::kRegLocalMachine, "SOFTWARE\\HALCYONIX\\PORTINST.INI"},
      {"MAPVW15.INI", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\MAPVW15.INI"},
      {"zezev.ini", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\ZEZEV.INI"},
      {"odbc", platform::kRegCurrentUser, "SOFTWARE\\ODBC\\ODBC.INI"},
      {"ODBCINST", platform::kRegLocalMachine, "SOFTWARE\\ODBC\\ODBCINST.INI"},
      {"ZeZeV", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\ZEZEV.INI"},
      {"mapvw15", platform::kRegCurrentUser, "SOFTWARE\\HALCYONIX\\MAPVW15.INI"},
      {"o", 0, nullptr},
      {"odbc.i", 0, nullptr},
      {"odbcins", 0, nullptr},
      {"zezev.in", 0, nullptr},
#if !defined(_WIN32)
      {"./con", 0, nullptr},  // (a device name on Windows)
#endif
      {"z", 0, nullptr},
      {"cont", 0, nullptr},  // ("con" is a device on Windows)
      {"port", 0, nullptr},
      {"dbc.ini", 0, nullptr},
      {"ini", 0, nullptr},
      {"odbc.ini.bak", 0, nullptr},
      {"my-odbc.ini", 0, nullptr},
      {"settings.ini", 0, nullptr},
  };
  for (const MapCase& c : cases) {
    std::string file = dir_.path(c.file);
    std::string s = section(file);
    ASSERT_EQ(KoStatusOk, put(s.c_str(), "Where", c.file, file)) << c.file;
    if (c.prefix) {
      EXPECT_EQ(std::string(c.file) + '\0', registryValue(c.root, std::string(c.prefix) + "\\" + s, "Where"))
          << c.file;
      EXPECT_FALSE(std::filesystem::exists(file)) << c.file;
    } else {
      EXPECT_TRUE(std::filesystem::exists(file)) << c.file << " should stay a file";
    }
    EXPECT_EQ(c.file, get(s.c_str(), "where", file)) << c.file;
    Name n(file);
    char where[600];
    EXPECT_EQ(c.prefix ? 0 : 1, ntDescribeProfileFile(n.text, where, sizeof where)) << c.file << ": " << where;
  }
  // Only the part after the last separator counts, however long the directory.
  std::string deep = std::string(280, 'd') + kSep + "odbcinst.ini";
  std::string s = section("odbcinst.ini");
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Where", "deep", deep));
  EXPECT_EQ("deep", get(s.c_str(), "Where", "odbcinst.ini"));
}

// Windows upper-cases the caller's buffer as the map's rule says; Linux file systems are
// case-sensitive, so there the name stays as given and only the match is case-blind.
// Trail bytes of a double-byte page are no letters either way.
class ProfileNameCaseTest : public CodePageTest {};

// Points the Linux registry store into dir for one scope.
class StoreIn {
 public:
  explicit StoreIn(const TestDir& dir) {
#if !defined(_WIN32)
    koTestSetEnv("KO_REGISTRY_DIR", dir.path("registry").c_str());
#else
    (void)dir;
#endif
  }
  ~StoreIn() { koTestSetEnv("KO_REGISTRY_DIR", nullptr); }
};

TEST_P(ProfileNameCaseTest, TheCallersBufferIsUpperCasedOnWindowsOnly) {
  TestDir dir;
  StoreIn store(dir);
  std::string given = dir.path("d\x83" "a") + kSep + "portinst.ini";
  Name name(given);
  char out[16];
  ntGetProfileString("KoTest-NoSection", "Key", "dflt", out, sizeof out, name.text);
  EXPECT_STREQ("dflt", out);
#if defined(_WIN32)
  std::string upper = given;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (dbcs() && static_cast<uint8_t>(upper[i]) == 0x83) {
      ++i;  // the trail byte "a" stays
      continue;
    }
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 32);
  }
  EXPECT_EQ(upper, std::string(name.text));
  EXPECT_EQ(dbcs() ? 'a' : 'A', name.text[std::strstr(name.text, "\x83") - name.text + 1]);
#else
  EXPECT_EQ(given, std::string(name.text));
#endif
}

// Sections and keys match case-blind, but a two-byte character only matches itself: on
// code page 932 "\x83\x61" and "\x83\x41" are two different characters.
TEST_P(ProfileNameCaseTest, SectionsAndKeysMatchCaseBlindByCharacter) {
  TestDir dir;
  StoreIn store(dir);
  uint32_t pid;
  bostskid(&pid);
  std::string s = "KoTest-\x83\x61-" + std::to_string(pid) + "-" + std::to_string(GetParam());
  std::string other = "KoTest-\x83\x41-" + std::to_string(pid) + "-" + std::to_string(GetParam());
  for (const std::string& file : {std::string("portinst.ini"), dir.path("plain.ini")}) {
    ASSERT_EQ(KoStatusOk, put(s.c_str(), "key\x83\x61", "v", file));
    EXPECT_EQ("v", get(s.c_str(), "KEY\x83\x61", file)) << file;
    EXPECT_EQ(dbcs() ? "-" : "v", get(other.c_str(), "key\x83\x61", file, "-")) << file;
    EXPECT_EQ(dbcs() ? "-" : "v", get(s.c_str(), "key\x83\x41", file, "-")) << file;
    EXPECT_EQ(KoStatusOk, put(s.c_str(), nullptr, nullptr, file));
  }
}

// A section is one key of the registry, so a "\\" in its name is refused; on code page 932
// the byte 0x5C is also the trail byte of characters such as \x95\x5C, which are no "\\".
TEST_P(ProfileNameCaseTest, ATrailByteOf0x5CIsNoSeparator) {
  TestDir dir;
  StoreIn store(dir);
  KoErrorList errors{nullptr, 1};
  EXPECT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors));
  uint32_t pid;
  bostskid(&pid);
  const std::string s = "KoTest-\x95\x5C-" + std::to_string(pid);  // one character on 932, "•\\" on 1252
  KoStatus wrote = put(s.c_str(), "Key", "v", "portinst.ini");
  if (dbcs()) {
    EXPECT_EQ(KoStatusOk, wrote);
    EXPECT_EQ("v", get(s.c_str(), "Key", "portinst.ini"));
    EXPECT_NE(std::string::npos, get(nullptr, nullptr, "portinst.ini", "", 60000).find(s + '\0'));
    EXPECT_EQ(std::string("v\0", 2),
              registryValue(platform::kRegLocalMachine, "SOFTWARE\\HALCYONIX\\PORTINST.INI\\" + s, "Key"));
#if !defined(_WIN32)
    // The store writes the trail byte escaped: its "\\" are separators on every code page.
    std::string text = readFile(dir.path("registry") + "/HKEY_LOCAL_MACHINE");
    EXPECT_NE(std::string::npos, text.find("PORTINST.INI\\KoTest-\x95%5C-")) << text;
#endif
    EXPECT_EQ(KoStatusOk, put(s.c_str(), nullptr, nullptr, "portinst.ini"));
    EXPECT_EQ("gone", get(s.c_str(), "Key", "portinst.ini", "gone"));
  } else {
    EXPECT_EQ(KoStatusFailed, wrote);
    EXPECT_EQ(kMsgInvalidParameter, KoErrorKeeper::getLastErrorNumber());
    EXPECT_EQ("gone", get(s.c_str(), "Key", "portinst.ini", "gone"));
  }
  KoErrorKeeper::giveUpErrorList();
  while (KoError* e = errors.removeLastError())
    if (!e->isStatic()) delete e;
}

KO_CODE_PAGE_TESTS(ProfileNameCaseTest);

TEST_F(ProfileTest, AMissingSectionOrKeyReadsAsTheDefault) {
  std::string s = section("odbcinst.ini");
  EXPECT_EQ("fallback", get(s.c_str(), "Key", "odbcinst.ini", "fallback"));
  EXPECT_EQ("", get(s.c_str(), "Key", "odbcinst.ini", nullptr));
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Other", "1", "odbcinst.ini"));
  EXPECT_EQ("fallback", get(s.c_str(), "Key", "odbcinst.ini", "fallback"));
  EXPECT_EQ("fal", get(s.c_str(), "Key", "odbcinst.ini", "fallback", 4));
}

// The list X, YY, Z in buffers of every interesting size: whole names and the double
// terminator when it fits, else size bytes with the last two terminators; never a byte
// outside the buffer, not even for a size of 0 or 1.
TEST_F(ProfileTest, KeyListsAreCutToTheBuffer) {
  std::vector<std::string> files{"odbcinst.ini"};
#if !defined(_WIN32)
  files.push_back(dir_.path("lists.ini"));  // Windows cuts its own files its own way
#endif
  for (const std::string& file : files) {
    std::string s = section(file);
    for (const char* key : {"X", "YY", "Z"}) ASSERT_EQ(KoStatusOk, put(s.c_str(), key, "value", file));
    struct {
      uint32_t size;
      uint32_t result;
      std::string bytes;
    } cases[] = {
        {0, 0, ""},
        {1, 0, std::string(1, '\0')},
        {2, 0, std::string(2, '\0')},
        {4, 2, std::string("X\0\0\0", 4)},
        {7, 5, std::string("X\0YY\0\0\0", 7)},
        {8, 7, std::string("X\0YY\0Z\0\0", 8)},
        {100, 7, std::string("X\0YY\0Z\0\0", 8)},
    };
    for (const auto& c : cases) {
      char buffer[120];
      std::memset(buffer, '#', sizeof buffer);
      Name n(file);
      EXPECT_EQ(c.result, ntGetProfileString(s.c_str(), nullptr, "dflt", buffer + 8, c.size, n.text))
          << file << " size " << c.size;
      EXPECT_EQ(c.bytes, std::string(buffer + 8, c.bytes.size())) << file << " size " << c.size;
      for (uint32_t i = 0; i < sizeof buffer; ++i) {
        if (i < 8 || i >= 8 + std::max<uint32_t>(c.size, static_cast<uint32_t>(c.bytes.size()))) {
          ASSERT_EQ('#', buffer[i]) << file << " size " << c.size << ": byte " << i << " written";
        }
      }
    }
    // An empty key asks the registry for the list; a file gives the default, as Windows' call.
    EXPECT_EQ(file == "odbcinst.ini" ? std::string("X\0YY\0Z\0", 7) : "dflt", get(s.c_str(), "", file, "dflt"));
  }
}

TEST_F(ProfileTest, SectionListsNameEverySection) {
  std::string a = section("portinst.ini"), b = section("portinst.ini");
  ASSERT_EQ(KoStatusOk, put(a.c_str(), "k", "1", "portinst.ini"));
  ASSERT_EQ(KoStatusOk, put(b.c_str(), "k", "1", "portinst.ini"));
  std::string list = get(nullptr, nullptr, "portinst.ini", "", 60000);
  EXPECT_NE(std::string::npos, list.find(a + '\0'));
  EXPECT_NE(std::string::npos, list.find(b + '\0'));
  EXPECT_EQ(list, get("", "ignored", "portinst.ini", "", 60000));
}

// A list beyond the 2048-byte work buffer ends with the names that fit, whole, at its
// double terminator; the result is that list's length whatever the buffer size, and a
// smaller buffer still follows the cutting rule.
TEST_F(ProfileTest, AnOverlongListEndsWithTheNamesThatFit) {
  std::string s = section("zezev.ini");
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    keys.push_back("Key" + std::string(60, static_cast<char>('a' + i % 26)) + std::to_string(i));
    ASSERT_EQ(KoStatusOk, put(s.c_str(), keys.back().c_str(), "v", "zezev.ini"));
  }
  for (uint32_t size : {3000u, 2048u, 60000u}) {
    std::string list = get(s.c_str(), nullptr, "zezev.ini", "", size);
    ASSERT_LT(list.size(), 2047u) << size;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ('\0', list.back());
    // Every name whole and once (the order is the registry's).
    std::vector<std::string> seen;
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find('\0', at);
      seen.push_back(list.substr(at, end - at));
      EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), seen.back())) << seen.back() << ", size " << size;
      EXPECT_EQ(1, std::count(seen.begin(), seen.end(), seen.back()));
      at = end + 1;
    }
    EXPECT_GT(seen.size(), 20u);
  }
  std::vector<char> small(100, '#');
  Name n("zezev.ini");
  EXPECT_EQ(98u, ntGetProfileString(s.c_str(), nullptr, "", small.data(), 100, n.text));
  EXPECT_EQ('\0', small[98]);
  EXPECT_EQ('\0', small[99]);
  EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), std::string(small.data())));
}

// Values of any length leave the key list whole: names are listed without their data.
TEST_F(ProfileTest, LongValuesDoNotEndTheKeyList) {
  std::string s = section("odbcinst.ini");
  std::string big(1500, 'v');
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "A", big.c_str(), "odbcinst.ini"));
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "B", "b", "odbcinst.ini"));
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "C", big.c_str(), "odbcinst.ini"));
  EXPECT_EQ(std::string("A\0B\0C\0", 6), get(s.c_str(), nullptr, "odbcinst.ini"));
  EXPECT_EQ(big, get(s.c_str(), "C", "odbcinst.ini"));
}

// Values that others stored without a terminator, of exactly the work buffer's size, or
// of a type that is no string.
TEST_F(ProfileTest, StoredValuesAreReadWithinTheirBytes) {
  std::string s = section("odbcinst.ini");
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Made", "1", "odbcinst.ini"));
  void* key;
  std::string path = "SOFTWARE\\ODBC\\ODBCINST.INI\\" + s;
  ASSERT_EQ(platform::kRegOk, platform::regOpenKey(platform::regRoot(platform::kRegLocalMachine), path.c_str(), true, &key));
  std::string full(2048, 'f');
  const uint32_t dword = 0x41414141;
  EXPECT_EQ(platform::kRegOk, platform::regSetValue(key, "Bare", platform::kRegTypeSz, "abc", 3));
  EXPECT_EQ(platform::kRegOk, platform::regSetValue(key, "Full", platform::kRegTypeSz, full.data(), 2048));
  EXPECT_EQ(platform::kRegOk, platform::regSetValue(key, "Number", 4, &dword, 4));
  platform::regCloseKey(key);
  EXPECT_EQ("abc", get(s.c_str(), "Bare", "odbcinst.ini"));
  EXPECT_EQ(full, get(s.c_str(), "Full", "odbcinst.ini"));
  EXPECT_EQ("dflt", get(s.c_str(), "Number", "odbcinst.ini", "dflt"));
}

TEST_F(ProfileTest, EmptyOrNullValuesDeleteKeysAndNullKeysDeleteSections) {
  for (const std::string& file : {std::string("control.ini"), dir_.path("del.ini")}) {
    std::string s = section(file);
    for (const char* key : {"A", "B", "C"}) ASSERT_EQ(KoStatusOk, put(s.c_str(), key, "1", file));
    EXPECT_EQ(KoStatusOk, put(s.c_str(), "A", nullptr, file));
    EXPECT_EQ(KoStatusOk, put(s.c_str(), "Gone", nullptr, file)) << "a missing key counts as deleted";
    bool registry = file == "control.ini";
    EXPECT_EQ(KoStatusOk, put(s.c_str(), "B", "", file));
    // An initialisation file keeps an empty value, as the system call does.
    EXPECT_EQ(registry ? std::string("C\0", 2) : std::string("B\0C\0", 4), get(s.c_str(), nullptr, file)) << file;
    EXPECT_EQ(KoStatusOk, put(s.c_str(), nullptr, nullptr, file));
    EXPECT_EQ("dflt", get(s.c_str(), "C", file, "dflt")) << file;
    EXPECT_EQ(std::string::npos, get(nullptr, nullptr, file, "", 60000).find(s)) << file;
    EXPECT_EQ(KoStatusOk, put(s.c_str(), nullptr, nullptr, file)) << "a missing section counts as deleted";
  }
  EXPECT_EQ(0u, errors_.getErrorCount());
}

// A section's key goes with every key below it.
TEST_F(ProfileTest, DeletingASectionTakesItsSubtree) {
  std::string s = section("mapvw15.ini");
  std::string path = "SOFTWARE\\HALCYONIX\\MAPVW15.INI\\" + s;
  void* root = platform::regRoot(platform::kRegCurrentUser);
  for (const char* sub : {"\\One\\Deep\\Deeper", "\\One\\Other", "\\Two"}) {
    void* key;
    ASSERT_EQ(platform::kRegOk, platform::regCreateKey(root, (path + sub).c_str(), "", &key));
    EXPECT_EQ(platform::kRegOk, platform::regSetValue(key, "v", platform::kRegTypeSz, "x", 2));
    platform::regCloseKey(key);
  }
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Top", "1", "mapvw15.ini"));
  EXPECT_EQ(KoStatusOk, put(s.c_str(), "", "ignored", "mapvw15.ini"));
  void* key;
  EXPECT_EQ(platform::kRegNotFound, platform::regOpenKey(root, path.c_str(), false, &key));
}

// A section of a registry-kept file is one key: names that would reach another key, or
// carry bytes that end a line, are refused before anything is made.
TEST_F(ProfileTest, SectionNamesCannotReachOtherKeys) {
  std::string s = section("odbcinst.ini");
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Key", "inside", "odbcinst.ini"));
  const std::string refused[] = {s + "\\Sub", "..\\" + s, "..", ".", "\\" + s, s + "\\",
                                 "a\nb", "a\rb",      "a\x01" "b", std::string(256, 's')};
  for (const std::string& bad : refused) {
    clearErrors();
    EXPECT_EQ(KoStatusFailed, put(bad.c_str(), "Key", "outside", "odbcinst.ini")) << bad;
    EXPECT_EQ(kMsgInvalidParameter, lastError()) << bad;
    EXPECT_EQ("dflt", get(bad.c_str(), "Key", "odbcinst.ini", "dflt")) << bad;
  }
  EXPECT_EQ(KoStatusFailed, put("", "Key", "outside", "odbcinst.ini"));
  EXPECT_EQ(KoStatusFailed, put("", nullptr, nullptr, "odbcinst.ini")) << "would delete every section";
  EXPECT_EQ(KoStatusFailed, put(nullptr, nullptr, nullptr, "odbcinst.ini"));
  EXPECT_EQ("inside", get(s.c_str(), "Key", "odbcinst.ini"));
  std::string sections = get(nullptr, nullptr, "odbcinst.ini", "", 60000);
  EXPECT_NE(std::string::npos, sections.find(s));
  EXPECT_EQ(std::string::npos, sections.find("Sub"));
  EXPECT_EQ(KoStatusFailed, put("Sec", "Key", "two\nlines", dir_.path("plain.ini")));
  EXPECT_FALSE(std::filesystem::exists(dir_.path("plain.ini")));
}

// No write takes a section without a name, whichever route the file takes; names that
// the registry refuses are refused on the installer's route too (its file and the registry
// stand in for each other), and read as missing there.
TEST_F(ProfileTest, EmptyAndInvalidSectionNamesFailOnEveryRoute) {
  std::vector<std::string> files{"odbc.ini", "odbcinst.ini", "control.ini", dir_.path("plain.ini")};
#if !defined(_WIN32)
  bool installer = useInstaller();
#endif
  for (const std::string& file : files) {
    Name n(file);
    char where[600];
    uint16_t route = ntDescribeProfileFile(n.text, where, sizeof where);
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
      for (const char* key : {"Key", static_cast<const char*>(nullptr)}) {
        clearErrors();
        EXPECT_EQ(KoStatusFailed, put(empty, key, "v", file)) << where;
        EXPECT_EQ(kMsgInvalidParameter, lastError()) << where;
      }
    }
    if (route == 1) {
      EXPECT_FALSE(std::filesystem::exists(file)) << "nothing was written";
      continue;
    }
    for (const char* bad : {"a\\b", "..", "a\x01" "b"}) {
      clearErrors();
      EXPECT_EQ(KoStatusFailed, put(bad, "Key", "v", file)) << where << ": " << bad;
      EXPECT_EQ(kMsgInvalidParameter, lastError()) << where;
      EXPECT_EQ("dflt", get(bad, "Key", file, "dflt")) << where << ": " << bad;
    }
  }
#if !defined(_WIN32)
  if (!installer) return;
  // An empty section or key asks the installer for a list, as it asks the registry; it
  // never reaches unixODBC, which would answer with any data source's value.
  ASSERT_EQ(KoStatusOk, put("kodsn", "Database", "/srv/orders", "ODBC.INI"));
  ASSERT_EQ(KoStatusOk, put("other", "Driver", "x", "ODBC.INI"));
  std::string sections = get(nullptr, nullptr, "ODBC.INI");
  EXPECT_NE(std::string::npos, sections.find(std::string("kodsn\0", 6))) << sections;
  EXPECT_EQ(sections, get("", "Database", "ODBC.INI"));
  EXPECT_EQ(std::string("Database\0", 9), get("kodsn", "", "ODBC.INI"));
  EXPECT_EQ("/srv/orders", get("kodsn", "Database", "ODBC.INI"));
#endif
}

// Initialisation files follow the rules of the Windows calls; the same table runs against
// the system's own calls on Windows (under Wine) and against the library's reader on Linux.
// The six facts of the Windows conformance tests first, then the rest of the rules.
TEST_F(ProfileTest, InitialisationFilesReadAsTheSystemReadsThem) {
  const std::string conformance = "[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\n";
  struct {
    const char* fact;
    std::string text;
    const char* section;
    const char* key;
    const char* def;
    uint32_t size;
    std::string expected;
    bool wine = true;  // Wine reads it so too
  } cases[] = {
      {"1: an empty section reads the default", conformance, "", "name1", "default", 64, "default"},
      {"1: ... even when a list would be asked", conformance, "", nullptr, "default", 64, "default"},
      {"1: an empty key reads the default", conformance, "s", "", "default", 64, "default"},
      {"1: a null section asks for the sections", conformance, nullptr, "name1", "default", 64, std::string("s\0", 2)},
      {"1: a null key asks for the keys", conformance, "s", nullptr, "default", 64,
       std::string("name1\0name2\0name4\0", 18)},
      {"2: a line without = is not found", conformance, "s", "name3", "default", 64, "default"},
      {"2: ... an empty value is", conformance, "s", "name2", "default", 64, ""},
      {"3: bare CR ends a line", "[s]\rname1=val1\r", "s", "name1", "d", 64, "val1"},
      {"3: ... in a list of sections", "[a]\rk=1\r[b]\rk=2\r", nullptr, nullptr, "", 64, std::string("a\0b\0", 4)},
      {"3: ... mixed with the others", "[a]\r\nk=1\r[b]\nk=2", "b", "k", "", 64, "2"},
      {"4: a trailing NUL is no key", conformance + '\0', "s", nullptr, "", 64,
       std::string("name1\0name2\0name4\0", 18)},
      {"4: a NUL ends the text", "[s]\nk=v\0x\n[t]\nk=w\n"s, "s", "k", "d", 64, "v", false},
      {"4: ... nothing after it is read", "[s]\nk=v\n\0[t]\nk=w\n"s, nullptr, nullptr, "", 64, "s\0"s, false},
      {"5: blanks in brackets are no part of a name", "[ section1 ]\r\nk=v\r\n", nullptr, nullptr, "", 64,
       std::string("section1\0", 9)},
      {"5: ... the caller's blanks neither", "[ section1 ]\r\nk=v\r\n", " section1\t", "k", "", 64, "v"},
      {"5: ... around keys too", "[s]\r\n key  = v\r\n", "s", "key ", "", 64, "v"},
      {"6: [ without ] starts no section", "[a]\r\nx=1\r\n[k=v\r\ny=2\r\n", "a", "y", "d", 64, "2"},
      {"6: ... nor ends one", "[a]\r\nx=1\r\n[b\r\ny=2\r\n", "a", nullptr, "", 64, std::string("x\0y\0", 4)},
      {"6: ... and is no section", "[a]\r\nx=1\r\n[b\r\ny=2\r\n", nullptr, nullptr, "", 64, std::string("a\0", 2)},
      {"case", "[Sec]\r\nKey=Value\r\n", "sEC", "kEY", "", 64, "Value"},
      {"blanks around a value", "[s]\n  k = spaced value  \n", "s", "k", "", 64, "spaced value"},
      {"quotes", "[s]\nk=\"quoted\"\n", "s", "k", "", 64, "quoted"},
      {"single quotes", "[s]\nk='single'\n", "s", "k", "", 64, "single"},
      {"a lone quote stays", "[s]\nk=\"\n", "s", "k", "", 64, "\""},
      {"comments are not listed", "[s]\n;k=1\nk=2\n;c\n", "s", nullptr, "", 64, std::string("k\0", 2)},
      {"a later section of a name", "[s]\nk=1\n[t]\nk=2\n", "t", "k", "", 64, "2"},
      {"the first section of a name", "[s]\nk=1\n[s]\nk=2\nj=3\n", "s", "j", "d", 64, "d"},
      {"keys before any section", "k=1\n[s]\n", "s", "k", "def", 64, "def"},
      {"a default loses its trailing blanks", "[s]\nk=1\n", "s", "other", "def  ", 64, "def"},
      {"... and its quotes", "[s]\nk=1\n", "s", "other", "\"def\"", 64, "def"},
      {"... not for a list", "[s]\nk=1\n", "none", nullptr, "def  ", 64, "def  "},
      {"a missing section", "[s]\nk=1\n", "none", "k", "def", 64, "def"},
      {"no line end at the end", "[s]\nk=v", "s", "k", "", 64, "v"},
      {"a value cut to the buffer", "[s]\nk=Value\n", "s", "k", "", 4, "Val"},
      {"a header with more after it", "[s] ; note\nk=v\n", nullptr, nullptr, "", 64, std::string("s\0", 2)},
      {"the name ends at the last ]", "[a]b]\nk=v\n", "a]b", "k", "", 64, "v"},
      {"^Z is a blank", "[s]\nk=\x1av\x1a\n", "s", "k", "", 64, "v"},
  };
  int n = 0;
  for (const auto& c : cases) {
#if defined(_WIN32)
    if (!c.wine) continue;  // Wine reads on past a NUL; Windows' own tests say it ends the text
#endif
    std::string file = dir_.write("read" + std::to_string(n++) + ".ini", c.text);
    EXPECT_EQ(c.expected, get(c.section, c.key, file, c.def, c.size)) << c.fact;
  }
  EXPECT_EQ("def", get("s", "k", dir_.path("missing.ini"), "def"));
}

// What a write leaves: the reader's view on both targets, and on Linux the file itself,
// which keeps every other byte and its own line ends.
TEST_F(ProfileTest, InitialisationFileWritesKeepTheRest) {
  struct {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    const char* value;
    std::string after;  // the file the library writes on Linux
  } cases[] = {
      {"a key added after the section's last", "; head\n[s]\nk=1\n\n[t]\nz=2\n", "s", "new", "2",
       "; head\n[s]\nk=1\nnew=2\n\n[t]\nz=2\n"},
      {"a section added at the end", "[s]\nk=1\n", "u", "q", "1", "[s]\nk=1\n[u]\nq=1\n"},
      {"a key keeps its spelling", "[s]\n K = 1\nm=2\n", "S", "k", "3", "[s]\nK=3\nm=2\n"},
      {"CRLF stays CRLF", "[s]\r\nk=1\r\n", "s", "n", "2", "[s]\r\nk=1\r\nn=2\r\n"},
      {"LF stays LF", "[s]\nk=1\n", "t", "n", "2", "[s]\nk=1\n[t]\nn=2\n"},
      {"CR stays CR", "[s]\rk=1\r", "s", "n", "2", "[s]\rk=1\rn=2\r"},
      {"a last line without a line end", "[s]\nk=1", "s", "n", "2", "[s]\nk=1\nn=2\n"},
      {"a last key replaced keeps having none", "[s]\r\nk=1", "s", "k", "2", "[s]\r\nk=2"},
      {"a key deleted", "[s]\nk=1\nm=2\n", "s", "k", nullptr, "[s]\nm=2\n"},
      {"a section deleted", "[s]\nk=1\n;note\n[t]\nz=2\n", "s", nullptr, nullptr, "[t]\nz=2\n"},
      {"an empty value is kept", "[s]\nk=1\n", "s", "k", "", "[s]\nk=\n"},
      {"4: a write after a trailing NUL reads back", "[s]\r\nname1=val1\r\n\0"s, "s", "name5", "val5",
       "[s]\r\nname1=val1\r\nname5=val5\r\n\0"s},
      {"5: [ key] adds to [key ]", "[key ]\nk=1\n", " key", "k2", "2", "[key ]\nk=1\nk2=2\n"},
      {"6: [ without ] keeps the keys in their section", "[a]\nx=1\n[k=v\ny=2\n[b]\n", "a", "z", "3",
       "[a]\nx=1\n[k=v\ny=2\nz=3\n[b]\n"},
      {"2: a line without = is no key to replace", "[s]\nname3\n", "s", "name3", "v", "[s]\nname3\nname3=v\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string file = dir_.write("write" + std::to_string(n++) + ".ini", c.text);
    ASSERT_EQ(KoStatusOk, put(c.section, c.key, c.value, file)) << c.what;
    if (c.key) {
      EXPECT_EQ(c.value ? c.value : "gone", get(c.section, c.key, file, "gone")) << c.what;
    } else {
      EXPECT_EQ("gone", get(c.section, "k", file, "gone")) << c.what;
    }
#if !defined(_WIN32)
    EXPECT_EQ(c.after, readFile(file)) << c.what;
#endif
  }
  // A new file takes line feeds (Windows: its own line ends).
  std::string fresh = dir_.path("fresh.ini");
  ASSERT_EQ(KoStatusOk, put("s", "k", "v", fresh));
  ASSERT_EQ(KoStatusOk, put("t", "j", "w", fresh));
  EXPECT_EQ("w", get("t", "j", fresh));
#if !defined(_WIN32)
  EXPECT_EQ("[s]\nk=v\n[t]\nj=w\n", readFile(fresh));
#endif
  // Deleting from a missing file makes no file.
  EXPECT_EQ(KoStatusOk, put("s", "k", nullptr, dir_.path("never.ini")));
  EXPECT_EQ(KoStatusOk, put("s", nullptr, nullptr, dir_.path("never.ini")));
  EXPECT_FALSE(std::filesystem::exists(dir_.path("never.ini"))) << "a deletion makes no file";
}

// Writers of different keys of one registry-kept file at the same time lose nothing.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  std::string s = section("portlink.ini");
  constexpr int kThreads = 3, kKeys = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
        if (put(s.c_str(), key.c_str(), key.c_str(), "portlink.ini") != KoStatusOk) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
      EXPECT_EQ(key, get(s.c_str(), key.c_str(), "portlink.ini")) << key;
    }
}

TEST_F(ProfileTest, WithoutTheInstallerOdbcIniLivesInTheUsersRegistry) {
  std::string s = section("odbc.ini");
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Driver", "kodrv", std::string("C:") + kSep + "any" + kSep + "odbc.ini"));
  EXPECT_EQ(std::string("kodrv\0", 6), registryValue(platform::kRegCurrentUser, "SOFTWARE\\ODBC\\ODBC.INI\\" + s, "Driver"));
  EXPECT_EQ("kodrv", get(s.c_str(), "Driver", "odbc.ini"));
}

// With the installer loaded, ODBC.INI goes through it, under the installer's own name
// for the file whatever name the caller gave, so what one call writes the other reads.
TEST_F(ProfileTest, TheInstallerKeepsOdbcIni) {
  koTestSetInstallerLibrary(nullptr);
  std::string s = section("odbc.ini");
  KoStatus wrote = put(s.c_str(), "Driver", "kodrv", std::string("some") + kSep + "dir" + kSep + "Odbc.Ini");
  if (wrote != KoStatusOk) GTEST_SKIP() << "no ODBC installer library on this system";
  EXPECT_EQ("kodrv", get(s.c_str(), "Driver", "ODBC.INI"));
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Server", "there", "odbc.ini"));
  EXPECT_EQ(std::string("Driver\0Server\0", 14), get(s.c_str(), nullptr, "odbc.ini"));
#if !defined(_WIN32)
  std::string ini = readFile(dir_.path("odbc.ini"));
  EXPECT_NE(std::string::npos, ini.find("[" + s + "]")) << ini;
  EXPECT_EQ("<none>", registryValue(platform::kRegCurrentUser, "SOFTWARE\\ODBC\\ODBC.INI\\" + s, "Driver"));
  // unixODBC's own tool reads back what went through the library.
  std::string out = dir_.path("odbcinst.out");
  std::string command = "odbcinst -q -s -n " + s + " >" + out + " 2>&1";
  ASSERT_EQ(0, std::system(command.c_str())) << readFile(out);
  std::string shown = readFile(out);
  EXPECT_NE(std::string::npos, shown.find("Driver=kodrv")) << shown;
  EXPECT_NE(std::string::npos, shown.find("Server=there")) << shown;
#endif
  // unixODBC caches what it read until its next write: written last before each unload,
  // nothing of it is left behind when the library goes.
  ASSERT_EQ(KoStatusOk, put(s.c_str(), "Server", "there", "odbc.ini"));
  unloadOdbcInst();
  EXPECT_EQ("kodrv", get(s.c_str(), "Driver", "odbc.ini")) << "loaded again after unloading";
  EXPECT_EQ(KoStatusOk, put(s.c_str(), nullptr, nullptr, "odbc.ini"));
#if !defined(_WIN32)
  EXPECT_EQ("gone", get(s.c_str(), "Driver", "odbc.ini", "gone"));  // Wine's installer keeps sections
#endif
  EXPECT_EQ(KoStatusOk, put(s.c_str(), "Driver", nullptr, "odbc.ini"));
}

#if !defined(_WIN32)
// On Linux the drivers' file is unixODBC's odbcinst.ini: what the library writes there its
// tool lists, and what the tool installs the library reads. The real installer and the
// real odbcinst command run on this test's own files (ODBCSYSINI), never the machine's.
TEST_F(ProfileTest, DriversLiveWhereUnixOdbcLooks) {
  if (!useInstaller()) GTEST_SKIP() << "libodbcinst.so.2 cannot be loaded";
  if (std::system("odbcinst --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no odbcinst command";
  const std::string ini = dir_.path("odbcinst.ini");
  Name n("odbcinst.ini");
  char where[600];
  EXPECT_EQ(2, ntDescribeProfileFile(n.text, where, sizeof where));
  EXPECT_EQ("ODBC installer libodbcinst.so.2 (" + ini + ")", std::string(where));

  auto odbcinst = [&](const std::string& args) {
    std::string out = dir_.path("odbcinst.out");
    std::string command = "odbcinst " + args + " >" + out + " 2>&1";
    EXPECT_EQ(0, std::system(command.c_str())) << args << ": " << readFile(out);
    return readFile(out);
  };
  // Written through the library, listed by the tool.
  ASSERT_EQ(KoStatusOk, put("KoDriver", "Driver", "/opt/kodrv.so", "ODBCINST.INI"));
  ASSERT_EQ(KoStatusOk, put("KoDriver", "Description", "kocore test driver", "odbcinst.ini"));
  EXPECT_NE(std::string::npos, odbcinst("-q -d").find("[KoDriver]"));
  EXPECT_NE(std::string::npos, odbcinst("-q -d -n KoDriver").find("Driver=/opt/kodrv.so"));
  EXPECT_NE(std::string::npos, readFile(ini).find("[KoDriver]")) << readFile(ini);
  EXPECT_EQ("<none>", registryValue(platform::kRegLocalMachine, "SOFTWARE\\ODBC\\ODBCINST.INI\\KoDriver", "Driver"));

  // Installed by the tool, read by the library.
  std::string tmpl =
      dir_.write("template.ini", "[OtherDriver]\nDescription=installed by odbcinst\nDriver=/opt/other.so\n");
  odbcinst("-i -d -f " + tmpl);
  EXPECT_EQ("/opt/other.so", get("OtherDriver", "Driver", "odbcinst.ini"));
  EXPECT_EQ("installed by odbcinst", get("otherdriver", "description", "odbcinst.ini"));
  std::string keys = get("OtherDriver", nullptr, "odbcinst.ini");
  EXPECT_NE(std::string::npos, keys.find(std::string("Driver\0", 7))) << keys;
  std::string drivers = get(nullptr, nullptr, "odbcinst.ini");
  EXPECT_NE(std::string::npos, drivers.find(std::string("KoDriver\0", 9))) << drivers;
  EXPECT_NE(std::string::npos, drivers.find(std::string("OtherDriver\0", 12))) << drivers;

  // A value read, changed and read again in the same way: unixODBC would answer from
  // what it read first, for a while, without being told to forget it.
  EXPECT_EQ("/opt/kodrv.so", get("KoDriver", "Driver", "odbcinst.ini", "none", 64));
  ASSERT_EQ(KoStatusOk, put("KoDriver", "Driver", "/opt/kodrv2.so", "odbcinst.ini"));
  EXPECT_EQ("/opt/kodrv2.so", get("KoDriver", "Driver", "odbcinst.ini", "none", 64));
  // Lists as the registry's route hands them on: cut to the buffer, the default when empty.
  EXPECT_EQ("Dr", get("KoDriver", nullptr, "odbcinst.ini", "", 4));
  EXPECT_EQ("none", get("NoDriver", nullptr, "odbcinst.ini", "none"));
  EXPECT_EQ("none", get("KoDriver", "Missing", "odbcinst.ini", "none"));

  // An empty value deletes the key, a missing key the section, as in the registry.
  ASSERT_EQ(KoStatusOk, put("KoDriver", "Description", "", "odbcinst.ini"));
  EXPECT_EQ("gone", get("KoDriver", "Description", "odbcinst.ini", "gone"));
  ASSERT_EQ(KoStatusOk, put("KoDriver", nullptr, nullptr, "odbcinst.ini"));
  EXPECT_EQ(std::string::npos, odbcinst("-q -d").find("[KoDriver]"));
  EXPECT_EQ("gone", get("KoDriver", "Driver", "odbcinst.ini", "gone"));
}

// Without unixODBC the drivers' file falls back to the store, and says so.
TEST_F(ProfileTest, WithoutTheInstallerOdbcinstIniLivesInTheStore) {
  Name n("odbcinst.ini");
  char where[600];
  EXPECT_EQ(0, ntDescribeProfileFile(n.text, where, sizeof where));
  EXPECT_EQ("registry HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBCINST.INI in " + dir_.path("registry") +
                "/HKEY_LOCAL_MACHINE",
            std::string(where));
  ASSERT_EQ(KoStatusOk, put("KoDriver", "Driver", "/opt/kodrv.so", "odbcinst.ini"));
  EXPECT_EQ(std::string("/opt/kodrv.so\0", 14),
            registryValue(platform::kRegLocalMachine, "SOFTWARE\\ODBC\\ODBCINST.INI\\KoDriver", "Driver"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path("odbcinst.ini")));
}

// The store holds the passwords of data sources when the installer is missing: its files
// are its owner's alone, whatever an older writer left, and so is its directory.
TEST_F(ProfileTest, TheStoreIsPrivate) {
  ASSERT_EQ(KoStatusOk, put("Sec", "Password", "secret", "odbc.ini"));
  const std::string store = dir_.path("registry") + "/HKEY_CURRENT_USER";
  auto mode = [](const std::string& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::all);
  };
  EXPECT_EQ(0600u, mode(store));
  EXPECT_EQ(0700u, mode(dir_.path("registry")));
  std::filesystem::permissions(store, std::filesystem::perms(0644));
  ASSERT_EQ(KoStatusOk, put("Sec", "User", "ann", "odbc.ini"));
  EXPECT_EQ(0600u, mode(store));
  // Initialisation files are anyone's to read, as on Windows: made as other programs make
  // files (0666 less the umask).
  std::string ini = dir_.path("app.ini");
  ASSERT_EQ(KoStatusOk, put("Sec", "Key", "v", ini));
  EXPECT_EQ(mode(dir_.write("other.txt", "x")), mode(ini));
}

// The Linux store: every change replaces the file whole, so a failed write leaves the
// store as it was; memory and file failures are reported and leak nothing.
class StoreFaultTest : public ProfileTest {
 protected:
  std::string storeFile() { return dir_.path("registry") + "/HKEY_LOCAL_MACHINE"; }
};

TEST_F(StoreFaultTest, FailedWritesLeaveTheStoreAsItWas) {
  ASSERT_EQ(KoStatusOk, put("Sec", "Kept", "1", "odbcinst.ini"));
  const std::string before = readFile(storeFile());
  auto write = [&] {
    bool ok = put("Sec", "New", "2", "odbcinst.ini") == KoStatusOk;
    if (!ok) {
      EXPECT_EQ(before, readFile(storeFile()));
    }
    if (ok) {  // the hooks did not fire: disarmed, they leave the clean-up alone
      koTestFailMemory(0);
      koTestFailIo(0, 0);
      EXPECT_EQ(KoStatusOk, put("Sec", "New", nullptr, "odbcinst.ini"));
    }
    return ok;  // the walks read a failed run's records and take them off
  };
  EXPECT_GT(walkMemoryFaults(write), 5u);
  EXPECT_GT(walkIoFaults(KoTestIoOpen | KoTestIoRead | KoTestIoWrite, 0, write), 3u);
  EXPECT_GT(walkIoFaults(KoTestIoWrite | KoTestIoPartial, 0, write), 0u);
  EXPECT_EQ("1", get("Sec", "Kept", "odbcinst.ini"));
}

// A read that runs out of memory or cannot read the store gives the default, or a list
// of fewer whole names, and leaks nothing.
TEST_F(StoreFaultTest, FailedReadsGiveTheDefault) {
  ASSERT_EQ(KoStatusOk, put("Sec", "Key", "value", "odbcinst.ini"));
  ASSERT_EQ(KoStatusOk, put("Sec", "Two", "value", "odbcinst.ini"));
  const std::string list("Key\0Two\0", 8);
  for (const char* key : {"Key", static_cast<const char*>(nullptr)}) {
    const std::string whole = key ? "value" : list;
    for (uint32_t nth = 1;; ++nth) {
      int32_t before = koTestLiveAllocations();
      koTestFailMemory(nth);
      std::string got = get("Sec", key, "odbcinst.ini", "d");
      bool fired = koTestMemoryFaultFired();
      koTestFailMemory(0);
      clearErrors();
      ASSERT_EQ(before, koTestLiveAllocations()) << "request " << nth;
      if (!fired) {
        EXPECT_EQ(whole, got);
        break;
      }
      EXPECT_TRUE(got == whole || got == "d" || (!key && got == std::string("Key\0", 4))) << nth << ": " << got;
    }
  }
  koTestFailIo(KoTestIoRead, 1, true);
  EXPECT_EQ("d", get("Sec", "Key", "odbcinst.ini", "d"));
  koTestFailIo(0, 0);
}

// A subkey that cannot be removed stops the subtree walk instead of being met again and
// again, and the section's deletion is reported as failed.
TEST_F(StoreFaultTest, SubtreeDeletionStopsAtASubkeyItCannotRemove) {
  void* key;
  void* root = platform::regRoot(platform::kRegLocalMachine);
  ASSERT_EQ(platform::kRegOk, platform::regCreateKey(root, "SOFTWARE\\ODBC\\ODBCINST.INI\\Sec\\Sub", "", &key));
  platform::regCloseKey(key);
  koTestFailIo(KoTestIoWrite, 1, true);
  KoStatus status = put("Sec", nullptr, nullptr, "odbcinst.ini");
  koTestFailIo(0, 0);
  EXPECT_EQ(KoStatusFailed, status);
  EXPECT_EQ(platform::kRegOk, platform::regOpenKey(root, "SOFTWARE\\ODBC\\ODBCINST.INI\\Sec\\Sub", false, &key));
  platform::regCloseKey(key);
  EXPECT_EQ(KoStatusOk, put("Sec", nullptr, nullptr, "odbcinst.ini"));
}

TEST_F(StoreFaultTest, FailedFileWritesLeaveTheFileAsItWas) {
  std::string file = dir_.write("app.ini", "; settings\n[Sec]\nKept=1\n");
  const std::string before = readFile(file);
  auto write = [&] {
    bool ok = put("Sec", "New", "2", file) == KoStatusOk;
    if (!ok) {
      EXPECT_EQ(before, readFile(file));
    }
    if (ok) {
      koTestFailMemory(0);
      koTestFailIo(0, 0);
      EXPECT_EQ(KoStatusOk, put("Sec", "New", nullptr, file));
    }
    return ok;  // the walks read a failed run's records and take them off
  };
  EXPECT_GT(walkMemoryFaults(write), 2u);
  EXPECT_GT(walkIoFaults(KoTestIoOpen | KoTestIoRead | KoTestIoWrite, 0, write), 2u);
  EXPECT_EQ(before, readFile(file));
}

// The store directory comes from KO_REGISTRY_DIR; the store's files are text that keeps
// any bytes of names and values on their own lines.
TEST_F(StoreFaultTest, TheStoreIsTextUnderItsDirectory) {
  ASSERT_EQ(KoStatusOk, put("Sec [x];", "Key=%\x01", "va=l%ue", "odbcinst.ini"));
  std::string text = readFile(storeFile());
  EXPECT_NE(std::string::npos, text.find("[SOFTWARE\\ODBC\\ODBCINST.INI\\Sec %5Bx%5D%3B] REG_SZ\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Key%3D%25%01=sz:va=l%25ue\n")) << text;
  EXPECT_EQ("va=l%ue", get("Sec [X];", "key=%\x01", "odbcinst.ini"));
}
#endif

}  // namespace
