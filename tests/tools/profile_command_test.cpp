/*
 * Drives kotool's profile command, which gets, sets, deletes and lists settings by file, section
 * and key, from a fixture that keeps each test's settings apart. Outside Win32, SetUp points
 * KO_REGISTRY_DIR, ODBCSYSINI and ODBCINI at scratch paths before any run, so the tool writes
 * there through the environment it inherits. On Win32 only the section name, which carries the
 * process id, keeps runs apart, and TearDown removes that section from odbcinst.ini and
 * portinst.ini. The tests check the exit status split (2 for usage, 1 for failed work), the
 * single-line errors, and the text naming where settings live.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kotool_run.h"
#include "ko/bos.h"
#include "ko/registry.h"
#include "ko/testhooks.h"

namespace {

// Settings of a scratch store (Linux) or of sections unique to the test, removed at the end
// (Win32, whose registry the tests share). The tool inherits the environment.
class ProfileCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t pid;
    // bostskid fills pid with the process id, so runs in different processes use different section
    // names in a shared registry.
    bostskid(&pid);
    section_ = "KoToolTest-" + std::to_string(pid);
    store_ = kotoolScratchPath("registry");
    std::filesystem::remove_all(store_);
#if !defined(_WIN32)
    // This must be set before the first run and before driversWhere, since both the tool and the
    // in-process calls read it.
    koTestSetEnv("KO_REGISTRY_DIR", store_.c_str());
    // unixODBC's files, should the tool find the installer: scratch files of the test.
    odbc_ = kotoolScratchPath("odbc");
    std::filesystem::remove_all(odbc_);
    std::filesystem::create_directories(odbc_);
    // Both the system-wide and the user ODBC files now lie inside the test's scratch directory.
    koTestSetEnv("ODBCSYSINI", odbc_.c_str());
    koTestSetEnv("ODBCINI", (odbc_ + "/odbc.ini").c_str());
#endif
  }
  // This also runs on Win32, where nothing else removes the test's section from the shared
  // registry.
  void TearDown() override {
    for (const char* name : {"odbcinst.ini", "portinst.ini"}) {
      char file[16];
      // The call gets a writable copy of the name, and 16 bytes hold odbcinst.ini's 12 characters
      // plus the terminator.
      std::strcpy(file, name);
      EXPECT_EQ(KoStatusOk, ntWriteProfileString(section_.c_str(), nullptr, nullptr, file));
    }
    std::filesystem::remove_all(store_);
#if !defined(_WIN32)
    std::filesystem::remove_all(odbc_);
    // The variables are unset so that later tests in this process see the default locations.
    for (const char* v : {"KO_REGISTRY_DIR", "ODBCSYSINI", "ODBCINI"}) koTestSetEnv(v, nullptr);
#endif
  }
  // Where the tool says the drivers' file keeps its settings.
  std::string driversWhere() {
    char file[] = "odbcinst.ini";
    char where[600];
    // This returns the same text the tool prints after "in". Its result depends on the environment
    // SetUp has set, so it is only meaningful once a test has started.
    ntDescribeProfileFile(file, where, sizeof where);
    return where;
  }
  std::string odbc_;
  std::string section_;
  std::string store_;
};

TEST_F(ProfileCommand, HelpShowsUsageWithAnExample) {
  KotoolResult help = runKotoolText({"profile", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("usage: kotool profile get")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("example:")) << help.out;
  // The top-level help must also list profile among its commands.
  EXPECT_NE(std::string::npos, runKotoolText({"--help"}).out.find("profile")) << "listed with the commands";
}

TEST_F(ProfileCommand, BadArgumentsExitWithTwoAndOneLine) {
  struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"profile"}, "missing the action (get, set, delete or list) and the file"},
      {{"profile", "get"}, "missing the file"},
      {{"profile", "--bogus"}, "unknown option '--bogus'"},
      {{"profile", "fetch", "a.ini"}, "unknown action 'fetch'"},
      {{"profile", "get", "a.ini", "Sec"}, "too few arguments for get"},
      {{"profile", "set", "a.ini", "Sec", "Key"}, "too few arguments for set"},
      {{"profile", "list", "a.ini", "Sec", "Key"}, "too many arguments for list"},
      {{"profile", "delete", "a.ini", "Sec", "Key", "Value"}, "too many arguments for delete"},
      {{"profile", "get", "a.ini", "Sec", ""}, "empty key"},
      {{"profile", "get", std::string(300, 'f'), "Sec", "Key"}, "file name longer than 255 bytes"},
  };
  // Every case exits with 2 and prints one line beginning with the command's prefix, with nothing
  // on standard output.
  for (const auto& c : cases) {
    KotoolResult r = runKotoolText(c.args);
    EXPECT_EQ(2, r.status) << c.problem;
    EXPECT_EQ(0u, r.err.find("kotool profile: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.problem)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // No case may create a.ini in the current directory, not even those that name it.
  EXPECT_FALSE(std::filesystem::exists("a.ini"));
}

// A registry-kept file and an initialisation file: what set writes, get and list read
// back, and each says where the settings live.
TEST_F(ProfileCommand, SetGetListDeleteSayWhereSettingsLive) {
  // The third file is a plain initialisation file in the scratch directory. Its expected "where"
  // is only a prefix, because the path follows it.
  std::string ini = kotoolScratchPath("app.ini");
  std::filesystem::remove(ini);
  struct {
    std::string file;
    std::string where;
  } files[] = {{"portinst.ini", "registry HKEY_LOCAL_MACHINE\\SOFTWARE\\HALCYONIX\\PORTINST.INI"},
               {"odbcinst.ini", driversWhere()},  // the installer on Linux, the registry on Windows
               {ini, "initialisation file "}};
  // For each file: set two keys, read one back, list the section and all sections, delete one key,
  // then delete the whole section.
  for (const auto& f : files) {
    KotoolResult set = runKotoolText({"profile", "set", f.file, section_, "Driver", "/opt/kodrv.so"});
    ASSERT_EQ(0, set.status) << set.err;
    EXPECT_NE(std::string::npos, set.out.find("set [" + section_ + "] Driver=/opt/kodrv.so in " + f.where)) << set.out;
#if !defined(_WIN32)
    // Outside Win32, the registry-kept portinst.ini lands under the scratch store, in its
    // HKEY_LOCAL_MACHINE directory.
    if (f.file == "portinst.ini") {
      EXPECT_NE(std::string::npos, set.out.find(" in " + store_ + "/HKEY_LOCAL_MACHINE")) << set.out;
    }
    // Only when the ODBC installer handles odbcinst.ini must its description name the scratch file
    // and that file hold the section.
    if (f.file == "odbcinst.ini" && f.where.find("ODBC installer") == 0) {
      EXPECT_NE(std::string::npos, f.where.find("(" + odbc_ + "/odbcinst.ini)")) << f.where;
      EXPECT_NE(std::string::npos, readFile(odbc_ + "/odbcinst.ini").find("[" + section_ + "]"));
    }
#endif
    ASSERT_EQ(0, runKotoolText({"profile", "set", f.file, section_, "Threads", "4"}).status);

    // Asking for driver finds the key set as Driver.
    KotoolResult get = runKotoolText({"profile", "get", f.file, section_, "driver"});
    EXPECT_EQ(0, get.status) << get.err;
    EXPECT_EQ("/opt/kodrv.so\n", get.out);

    KotoolResult keys = runKotoolText({"profile", "list", f.file, section_});
    EXPECT_EQ(0, keys.status) << keys.err;
    // A section's listing opens with a '# ' line naming where the settings live. The keys follow
    // as key=value lines, here in the order they were set.
    EXPECT_EQ(0u, keys.out.find("# " + f.where)) << keys.out;
    EXPECT_NE(std::string::npos, keys.out.find("\nDriver=/opt/kodrv.so\nThreads=4\n")) << keys.out;
    KotoolResult sections = runKotoolText({"profile", "list", f.file});
    EXPECT_NE(std::string::npos, sections.out.find("[" + section_ + "]\n")) << sections.out;

    KotoolResult del = runKotoolText({"profile", "delete", f.file, section_, "Driver"});
    EXPECT_EQ(0, del.status) << del.err;
    EXPECT_NE(std::string::npos, del.out.find("deleted [" + section_ + "] Driver in " + f.where)) << del.out;
    // A deleted key is reported as a failure with status 1, not as an empty value.
    KotoolResult gone = runKotoolText({"profile", "get", f.file, section_, "Driver"});
    EXPECT_EQ(1, gone.status);
    EXPECT_NE(std::string::npos, gone.err.find("Driver is not set in [" + section_ + "]")) << gone.err;

    // Deleting without a key removes the whole section, so Threads is gone too.
    EXPECT_EQ(0, runKotoolText({"profile", "delete", f.file, section_}).status);
    EXPECT_EQ(1, runKotoolText({"profile", "get", f.file, section_, "Threads"}).status);
  }
  std::filesystem::remove(ini);
}

// get and list read an initialisation file that is missing or cannot be read as a failure
// with the system's reason, not as one without settings.
TEST_F(ProfileCommand, MissingOrUnreadableFilesAreSaid) {
  std::string missing = kotoolScratchPath("missing.ini");
  std::string directory = kotoolScratchPath("directory.ini");
  // A directory with an ini-style name exists but cannot be read as a file.
  std::filesystem::create_directories(directory);
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"profile", "get", missing, "Sec", "Key"}, "cannot read initialisation file " + missing + ": "},
      {{"profile", "list", missing}, "cannot read initialisation file " + missing + ": "},
      {{"profile", "list", missing, "Sec"}, "cannot read initialisation file " + missing + ": "},
      {{"profile", "get", directory, "Sec", "Key"}, "cannot read initialisation file " + directory + ": "},
  };
  // Windows upper-cases the file name the calls are given.
  auto lower = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  for (const auto& c : cases) {
    KotoolResult r = runKotoolText(c.args);
    EXPECT_EQ(1, r.status) << c.message;
    // A find result of 0 puts the expected text at the very start. The system's reason after ": "
    // varies, so only the prefix is compared.
    EXPECT_EQ(0u, lower(r.err).find(lower("kotool profile: " + c.message))) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // The first case is run again to check the reason text for a missing file.
  EXPECT_NE(std::string::npos, runKotoolText(cases[0].args).err.find("No such file or directory"))
      << "the system's reason";
  EXPECT_FALSE(std::filesystem::exists(missing)) << "reading makes no file";
}

// delete of a key or section that is not there says so (status 1) instead of "deleted".
TEST_F(ProfileCommand, DeletingNothingIsSaid) {
  std::string ini = kotoolScratchPath("app.ini");
  for (const std::string& file : {std::string("odbcinst.ini"), ini}) {
    // The section is made first, so only the key, or the other section, is absent in what follows.
    ASSERT_EQ(0, runKotoolText({"profile", "set", file, section_, "Driver", "x"}).status);
    KotoolResult key = runKotoolText({"profile", "delete", file, section_, "Threads"});
    EXPECT_EQ(1, key.status) << file;
    // A parenthesised location follows, and only the text before it is compared.
    EXPECT_EQ(0u, key.err.find("kotool profile: nothing to delete: Threads is not set in [" + section_ + "] ("))
        << key.err;
    KotoolResult section = runKotoolText({"profile", "delete", file, section_ + "-none"});
    EXPECT_EQ(1, section.status) << file;
    EXPECT_EQ(0u, section.err.find("kotool profile: nothing to delete: no section [" + section_ + "-none] ("))
        << section.err;
    // Listing an absent section is a failure too, not an empty list.
    KotoolResult list = runKotoolText({"profile", "list", file, section_ + "-none"});
    EXPECT_EQ(1, list.status) << file;
    EXPECT_EQ(0u, list.err.find("kotool profile: no section [" + section_ + "-none] (")) << list.err;
    KotoolResult deleted = runKotoolText({"profile", "delete", file, section_});
    EXPECT_EQ(0, deleted.status) << deleted.err;
    EXPECT_EQ(0u, deleted.out.find("deleted [" + section_ + "] in ")) << deleted.out;
  }
}

// A value or list longer than any first buffer comes back whole.
TEST_F(ProfileCommand, LongValuesComeBackWhole) {
  std::string ini = kotoolScratchPath("long.ini");
  // Distinct first and last characters make a cut at either end show up in the comparison.
  std::string value(200000, 'v');
  value[0] = 'a';
  value.back() = 'z';
  std::string keys;
  for (int k = 0; k < 2000; ++k) keys += "Key" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
  // The file's lines end in \r\n, and runKotoolText strips carriage returns only from the tool's
  // output.
  writeFile(ini, "[Long]\r\nValue=" + value + "\r\n[Many]\r\n" + keys);
  KotoolResult get = runKotoolText({"profile", "get", ini, "Long", "Value"});
  EXPECT_EQ(0, get.status) << get.err;
  EXPECT_EQ(value + "\n", get.out) << "length " << get.out.size();
  KotoolResult list = runKotoolText({"profile", "list", ini, "Many"});
  EXPECT_EQ(0, list.status) << list.err;
  // Key0 and Key1999 are the first and last of the 2000 keys, so together they show the list is
  // complete.
  EXPECT_NE(std::string::npos, list.out.find("\nKey0=0\n")) << list.out.substr(0, 200);
  EXPECT_NE(std::string::npos, list.out.find("\nKey1999=1999\n")) << "the whole list";
}

TEST_F(ProfileCommand, LibraryFailuresPrintTheErrorList) {
  // The section name a\b fails in the library, and the whole of standard error must be the
  // library's message.
  KotoolResult bad = runKotoolText({"profile", "set", "odbcinst.ini", "a\\b", "Key", "v"});
  EXPECT_EQ(1, bad.status);
  EXPECT_EQ("kotool profile: Invalid Parameter\n", bad.err);
  std::string nowhere = kotoolScratchPath("no-such-dir") + kSep + "app.ini";
  // The file's directory does not exist, so the write fails. Only the prefix is compared, since
  // the reason varies.
  KotoolResult file = runKotoolText({"profile", "set", nowhere, "Sec", "Key", "v"});
  EXPECT_EQ(1, file.status);
  EXPECT_EQ(0u, file.err.find("kotool profile: ")) << file.err;
}

// Two tools writing different keys of one registry-kept file at once lose nothing.
TEST_F(ProfileCommand, TwoProcessesWritingAtOnceLoseNothing) {
  // The tool is run straight through std::system rather than runKotool, with its output discarded,
  // and each thread builds its own command.
  std::string tool = winePath(KOTOOL_PATH);
#if defined(_WIN32)
  const char* quiet = " >NUL 2>&1";
#else
  const char* quiet = " >/dev/null 2>&1";
#endif
  constexpr int kKeys = 8;
  // Each writer sets 8 keys named by its letter, A0 to A7 or B0 to B7, and each value equals its
  // key.
  auto writer = [&](char who) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = std::string(1, who) + std::to_string(k);
      std::string command = tool + " profile set portlink.ini " + section_ + " " + key + " " + key + quiet;
      EXPECT_EQ(0, std::system(command.c_str())) << key;
    }
  };
  // Two threads start their processes side by side, so the tools' writes to portlink.ini can
  // interleave.
  std::thread a(writer, 'A'), b(writer, 'B');
  a.join();
  b.join();
  char file[] = "portlink.ini";
  for (char who : {'A', 'B'})
    for (int k = 0; k < kKeys; ++k) {
      std::string key = std::string(1, who) + std::to_string(k);
      char value[32];
      // Each key is read back in-process with the default missing. That default differs from every
      // key, so any lost write fails the comparison.
      ntGetProfileString(section_.c_str(), key.c_str(), "missing", value, sizeof value, file);
      EXPECT_EQ(key, std::string(value));
    }
  // The section is removed here, because TearDown cleans only odbcinst.ini and portinst.ini.
  EXPECT_EQ(KoStatusOk, ntWriteProfileString(section_.c_str(), nullptr, nullptr, file));
}

}  // namespace
