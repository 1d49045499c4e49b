/*
 * Tests KoIni, which reads and writes entries of an initialisation file: what it does with no file
 * open, text and 16-bit number reads with their defaults, writing and deleting entries, the copy
 * it keeps of the file name, and the checked-in fixtures read and written byte for byte. Outside
 * Windows the fixture points KO_REGISTRY_DIR at a directory of the test before anything opens, and
 * every test reports into errors_, which several tests count.
 */
#include "ko/koini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/registry.h"
#include "ko/testhooks.h"
#include "support/faultwalk.h"
#include "support/testdir.h"
#include "files/fixtures.h"

namespace {

// SetUp sets the environment before installing the error list and TearDown undoes both in reverse
// order, so no test leaves KO_REGISTRY_DIR or the keeper's list behind for the next.
class KoIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    koTestSetEnv("KO_REGISTRY_DIR", dir_.path("registry").c_str());
#endif
    EXPECT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors_));
  }
  void TearDown() override {
    KoErrorKeeper::giveUpErrorList();
#if !defined(_WIN32)
    koTestSetEnv("KO_REGISTRY_DIR", nullptr);
#endif
  }

  TestDir dir_;
  KoErrorList errors_{nullptr, 1};
};

// No file is open, so each of the four calls returns Ok yet records kMsgIniNotOpen, four records
// in all. The text default is cut to the 8-byte buffer: seven characters and the terminator, which
// leaves a long followed by its blank.
TEST_F(KoIniTest, AClosedFileReportsAndGivesTheDefaults) {
  KoIni ini;
  char text[8];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(KoStatusOk, ini.getEntry("Sec", "Key", text, sizeof text, "a long default"));
  EXPECT_STREQ("a long ", text);
  int16_t number = 0;
  EXPECT_EQ(KoStatusOk, ini.getEntry("Sec", "Key", number, 42));
  EXPECT_EQ(42, number);
  EXPECT_EQ(KoStatusOk, ini.writeEntry("Sec", "Key", "v"));
  EXPECT_EQ(KoStatusOk, ini.deleteEntry("Sec", "Key"));
  ASSERT_EQ(4u, errors_.getErrorCount());
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kMsgIniNotOpen, errors_.getNodeAtPos(i)->getNumber());
  EXPECT_STREQ("Initialization file is not open.", errors_.getNodeAtPos(0)->getErrorText());
}

// Section and key names match case-blind and the value loses its surrounding blanks. A 16-bit read
// gives the default 7 for text that is no number (twelve, hello), for 70000, which lies beyond
// int16_t, and for a missing key; 12 and -5 come through.
TEST_F(KoIniTest, EntriesGoThroughTheProfileCalls) {
  std::string file = dir_.write("app.ini", "[Sec]\nText = hello \nNum=12\nNeg=-5\nWord=twelve\nBig=70000\n");
  KoIni ini;
  ASSERT_EQ(KoStatusOk, ini.open(file.c_str()));
  char text[32];
  EXPECT_EQ(KoStatusOk, ini.getEntry("sec", "text", text, sizeof text, "dflt"));
  EXPECT_STREQ("hello", text);
  EXPECT_EQ(KoStatusOk, ini.getEntry("Sec", "Missing", text, sizeof text, "dflt"));
  EXPECT_STREQ("dflt", text);
  struct {
    const char* key;
    int16_t expected;
  } numbers[] = {{"Num", 12}, {"Neg", -5}, {"Word", 7}, {"Big", 7}, {"Missing", 7}, {"Text", 7}};
  for (const auto& c : numbers) {
    int16_t value = 0;
    EXPECT_EQ(KoStatusOk, ini.getEntry("Sec", c.key, value, 7));
    EXPECT_EQ(c.expected, value) << c.key;
  }
  EXPECT_EQ(KoStatusOk, ini.writeEntry("Sec", "Added", "new"));
  EXPECT_EQ(KoStatusOk, ini.deleteEntry("Sec", "Num"));
  int16_t value = 0;
  EXPECT_EQ(KoStatusOk, ini.getEntry("Sec", "Num", value, -1));
  EXPECT_EQ(-1, value);
  EXPECT_EQ(KoStatusOk, ini.getEntry("Sec", "Added", text, sizeof text, ""));
  EXPECT_STREQ("new", text);
  EXPECT_EQ(0u, errors_.getErrorCount());
  // Closing drops the kept name, so getName then gives null.
  EXPECT_EQ(KoStatusOk, ini.close());
  EXPECT_EQ(nullptr, ini.getName());
}

// An entry of a registry-kept file is deleted only when a file of the name exists: with
// none in the current directory the entry stays.
TEST_F(KoIniTest, DeletingNeedsAFileOfTheName) {
  // The test needs no portinst.ini in the current directory; the section name carries the process
  // id so runs side by side do not meet. The entry survives deleteEntry, and the last call writes
  // the section with no key and no value to clear what the test made.
  ASSERT_FALSE(bosexist("portinst.ini"));
  KoIni ini;
  ASSERT_EQ(KoStatusOk, ini.open("portinst.ini"));
  uint32_t pid;
  bostskid(&pid);
  std::string section = "KoIniTest-" + std::to_string(pid);
  ASSERT_EQ(KoStatusOk, ini.writeEntry(section.c_str(), "Key", "kept"));
  EXPECT_EQ(KoStatusOk, ini.deleteEntry(section.c_str(), "Key"));
  char text[16];
  EXPECT_EQ(KoStatusOk, ini.getEntry(section.c_str(), "Key", text, sizeof text, ""));
  EXPECT_STREQ("kept", text);
  char name[] = "portinst.ini";
  EXPECT_EQ(KoStatusOk, ntWriteProfileString(section.c_str(), nullptr, nullptr, name));
}

// Opening again closes first; a name that cannot be copied fails and leaks nothing.
TEST_F(KoIniTest, OpenKeepsACopyOfTheName) {
  // A second open replaces the kept name. Under each memory fault the name is kept exactly when
  // the open succeeds.
  KoIni ini;
  ASSERT_EQ(KoStatusOk, ini.open("first.ini"));
  ASSERT_EQ(KoStatusOk, ini.open("second.ini"));
  EXPECT_STREQ("second.ini", ini.getName());
  walkMemoryFaults([] {
    KoIni other;
    bool ok = other.open("third.ini") == KoStatusOk;
    EXPECT_EQ(ok, other.getName() != nullptr);
    return ok;
  });
  errors_.removeLastError();
}

// The entries of the initialisation-file fixtures; "" where the key is missing.
struct IniEntry {
  const char* section;
  const char* key;
  const char* value;
};
// kodrv and KODRV name one section, since names match case-blind; the two empty values stand for a
// missing key and a missing section, which read back as the default.
const IniEntry kIniEntries[] = {
    {"kodrv", "Database", "C:\\data\\sales"},
    {"KODRV", "trace", "on"},
    {"kodrv", "Description", "Sales r\xE9gion"},
    {"Options", "PageSize", "4096"},
    {"Options", "Missing", ""},
    {"Nowhere", "Database", ""},
};

// Both fixtures are read on this target whatever line ends they hold; options and pagesize in
// lower case still find PageSize as the number 4096.
TEST_F(KoIniTest, AFileFromEitherTargetReadsTheSameOnEveryTarget) {
  for (const char* name : {"written-on-windows.ini", "written-on-linux.ini"}) {
    SCOPED_TRACE(name);
    KoIni ini;
    ASSERT_EQ(KoStatusOk, ini.open(fixture(name).c_str()));
    for (const IniEntry& e : kIniEntries) {
      char value[64];
      ASSERT_EQ(KoStatusOk, ini.getEntry(e.section, e.key, value, sizeof value, ""));
      EXPECT_STREQ(e.value, value) << e.section << "/" << e.key;
    }
    int16_t pageSize = 0;
    ASSERT_EQ(KoStatusOk, ini.getEntry("options", "pagesize", pageSize, -1));
    EXPECT_EQ(4096, pageSize);
  }
  EXPECT_EQ(0u, errors_.getErrorCount());
}

// Written on this target, the file holds the bytes of its own fixture, and the fixture of
// the other kind holds the same entries (the test above).
TEST_F(KoIniTest, IsWrittenAsItsFixtureOnEveryTarget) {
#if defined(_WIN32)
  // Only this target's fixture is compared byte for byte, since the line ends the file gets are
  // this target's.
  const char* expected = "written-on-windows.ini";
#else
  const char* expected = "written-on-linux.ini";
#endif
  std::string file = dir_.path("new.ini");
  KoIni ini;
  ASSERT_EQ(KoStatusOk, ini.open(file.c_str()));
  for (const IniEntry& e : kIniEntries) {
    if (!*e.value) continue;  // the missing entries
    ASSERT_EQ(KoStatusOk, ini.writeEntry(e.section, e.key, e.value));
  }
  ASSERT_EQ(KoStatusOk, ini.close());
  EXPECT_EQ(0u, errors_.getErrorCount());
  std::string want = readFile(fixture(expected));
  ASSERT_FALSE(want.empty()) << expected;
  EXPECT_EQ(want, readFile(file));
}

}  // namespace
