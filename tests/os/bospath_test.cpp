// Path operations. The DOS rules of the Windows build are checked on both targets with a
// fixed current directory (koTestUseDosPaths); the platform's own rules against the real
// current directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/iofaultwalk.h"
#include "ko/bos.h"
#include "ko/messages.h"
#include "ko/oshooks.h"
#include "support/codepage.h"
#include "support/testdir.h"

namespace {

class DosPaths : public ::testing::Test {
 protected:
  void use(const char* cwd) { koTestUseDosPaths(cwd); }
  void SetUp() override { use("C:\\WORK\\SUB"); }
  void TearDown() override { koTestUseDosPaths(nullptr); }
};

std::string fpath(const std::string& in, KoStatus expected = KoStatusOk) {
  char buf[256];
  std::memset(buf, 'Q', sizeof buf);
  std::strcpy(buf, in.c_str());
  koTestClearLastReport();
  EXPECT_EQ(expected, bosfpath(buf)) << in;
  EXPECT_LE(std::strlen(buf), 255u);
  if (expected == KoStatusFailed) {
    EXPECT_EQ(kMsgNameTooLong, lastReportId()) << in;
    EXPECT_STREQ("", buf) << "a path that does not fit is refused, never cut";
  }
  return buf;
}

TEST_F(DosPaths, BosfpathMakesPathsAbsolute) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"c:\\a\\b\\..\\c", "C:\\A\\C"},
      {"\\\\server\\share\\..\\x", "\\\\SERVER\\SHARE\\..\\X"},  // a network name: only upper-cased
      {"C:\\A:B\\..\\C", "C:\\A:B\\..\\C"},                      // ":" elsewhere: left as it is
      {"name.txt", "C:\\WORK\\SUB\\NAME.TXT"},
      {"\\name", "C:\\NAME"},
      {"d:name", "D:\\NAME"},  // another drive's current directory: its root
      {"c:name", "C:\\WORK\\SUB\\NAME"},
      {"c:", "C:\\WORK\\SUB\\"},
      {"x\\y\\", "C:\\WORK\\SUB\\X\\Y\\"},
      {"C:\\A\\.\\B", "C:\\A\\.\\B"},  // "." components stay
      // ".." stops at the root instead of eating the drive.
      {"C:\\..\\A", "C:\\A"},
      {"C:\\..\\..\\A\\..\\..\\B", "C:\\B"},
      // ".." takes the directory, not a "." (or empty) component before it.
      {"C:\\A\\.\\..\\B", "C:\\B"},
      {"C:\\A\\\\..\\B", "C:\\B"},
      // A trailing ".." and a bare one are resolved too.
      {"C:\\A\\B\\..", "C:\\A"},
      {"C:\\A\\..", "C:\\"},
      {"..", "C:\\WORK"},
      {"..\\..\\..", "C:\\"},
      {"C:..\\X", "C:\\WORK\\X"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, fpath(c.in)) << c.in;
}

// A result that does not fit 255 bytes is refused with "File name is too long" naming the
// whole path: cut, it would name another file.
TEST_F(DosPaths, BosfpathRefusesAPathThatDoesNotFitItsBuffer) {
  EXPECT_EQ("C:\\WORK\\SUB\\" + std::string(243, 'A'), fpath(std::string(243, 'a'))) << "255 bytes fit";
  fpath(std::string(244, 'a'), KoStatusFailed);
  EXPECT_EQ("C:\\WORK\\SUB\\" + std::string(244, 'A'), lastReport().text1) << "the whole path is named";
  EXPECT_EQ("C:\\WORK\\SUB\\B", fpath(std::string(250, 'a') + "\\..\\b")) << "what counts is the result";
  // A current directory of 255 bytes, plus its separator, plus a name.
  std::string longCwd = "C:\\" + std::string(252, 'D');
  use(longCwd.c_str());
  fpath("name", KoStatusFailed);
  EXPECT_EQ("C:\\" + std::string(252, 'R'), fpath("\\" + std::string(252, 'r')));
  fpath("\\" + std::string(253, 'r'), KoStatusFailed);
}

std::string path(const char* dir, const char* name, const char* ext, KoStatus expected = KoStatusOk) {
  char out[256];
  std::memset(out, 'Q', sizeof out);
  koTestClearLastReport();
  EXPECT_EQ(expected, bospath(out, dir, name, ext)) << (dir ? dir : "(null)") << " + " << name;
  EXPECT_LE(std::strlen(out), 255u);
  if (expected == KoStatusFailed) {
    EXPECT_EQ(kMsgNameTooLong, lastReportId());
    EXPECT_STREQ("", out) << "a path that does not fit is refused, never cut";
  }
  return out;
}

TEST_F(DosPaths, BospathJoinsDirectoryNameAndExtension) {
  use("C:\\WORK");
  struct Case {
    const char* dir;
    const char* name;
    const char* ext;
    const char* out;
  } cases[] = {
      {"C:\\DATA", "file", "txt", "C:\\DATA\\FILE.TXT"},
      {"c:\\data\\", "file.dat", "txt", "C:\\DATA\\FILE.DAT"},
      {"C:\\DATA", "sub\\name", "txt", "C:\\DATA\\SUB\\NAME.TXT"},
      {"C:\\DATA", "a.b\\name", "txt", "C:\\DATA\\A.B\\NAME.TXT"},
      {"C:\\DATA", "d:file", "txt", "D:\\FILE.TXT"},    // the name's drive: the directory is ignored
      {"D:\\X", "\\file", nullptr, "D:\\FILE"},          // a rooted name keeps the directory's drive only
      {"relative", "file", nullptr, "C:\\WORK\\RELATIVE\\FILE"},
      {nullptr, "file", "txt", "C:\\WORK\\FILE.TXT"},
      {"", "file", "txt", "C:\\WORK\\FILE.TXT"},         // an empty directory is none, not the root
      {"C:", "file", nullptr, "C:\\WORK\\FILE"},         // a bare drive: that drive's current directory
      {"C:\\DATA", "name.", nullptr, "C:\\DATA\\NAME"},
      {"C:\\DATA", "name..", nullptr, "C:\\DATA\\NAME.."},
      {"C:\\DATA", "name  ", "txt", "C:\\DATA\\NAME.TXT"},
      {"C:\\DATA", "name. ", "txt", "C:\\DATA\\NAME.TXT"},
      {"C:\\DATA", ".", "txt", "C:\\DATA\\"},            // a "." name is no name: no ".TXT"
      {"C:\\DATA", "", "txt", "C:\\DATA\\"},
      {"C:\\DATA", "sub\\", "txt", "C:\\DATA\\SUB\\"},
      {"C:\\DATA", "..", "txt", "C:\\"},
      {"C:\\DATA", "file", "", "C:\\DATA\\FILE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, path(c.dir, c.name, c.ext)) << (c.dir ? c.dir : "(null)") << " + " << c.name;

  // A long directory and a long name are refused, not cut to the buffer: REPORT.TXT in a
  // directory of 245 bytes would come out as ...\REPOR, another file.
  std::string dir = "C:\\" + std::string(242, 'd');
  EXPECT_EQ(dir.size() + 1 + 9, path(dir.c_str(), "REPORT.TX", nullptr).size()) << "255 bytes fit";
  path(dir.c_str(), "REPORT.TXT", nullptr, KoStatusFailed);
  EXPECT_EQ("C:\\" + std::string(242, 'D') + "\\REPORT.TXT", lastReport().text1);
  path(dir.c_str(), "REPORT", "TXT", KoStatusFailed);
  path(("C:\\" + std::string(200, 'd')).c_str(), std::string(200, 'n').c_str(), "txt", KoStatusFailed);
  path(nullptr, std::string(256, 'n').c_str(), nullptr, KoStatusFailed);
}

std::string mpath(const std::string& in) {
  char buf[256];
  std::strcpy(buf, in.c_str());
  bosmpath(buf);
  return buf;
}

TEST_F(DosPaths, BosmpathStripsOnlyTheWholeCurrentDirectory) {
  struct Case {
    const char* cwd;
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\WORK\\SUB", "C:\\WORK\\SUB\\NAME", "NAME"},
      {"C:\\Work\\Sub", "C:\\WORK\\SUB\\NAME", "NAME"},  // bosfpath upper-cases, the system may not
      {"C:\\WORK\\SUB", "c:\\work\\sub\\name", "name"},
      {"C:\\WORK\\SUB", "C:\\WORK\\SUB\\X\\NAME", "X\\NAME"},
      {"C:\\WORK\\SUB", "C:\\WORK\\OTHER\\NAME", "\\WORK\\OTHER\\NAME"},
      {"C:\\WORK\\SUB", "C:\\WORK\\SUBX\\NAME", "\\WORK\\SUBX\\NAME"},
      {"C:\\A\\B", "C:\\A\\C", "\\A\\C"},  // not "C", which would name C:\A\B\C
      {"C:\\WORK\\SUB", "D:\\X\\NAME", "D:\\X\\NAME"},
      {"C:\\", "C:\\NAME", "NAME"},        // in the root: the bare name
      {"C:\\", "D:\\NAME", "D:\\NAME"},
      {"C:\\WORK", "C:\\WORK", "\\WORK"},
  };
  for (const Case& c : cases) {
    use(c.cwd);
    EXPECT_EQ(c.out, mpath(c.in)) << c.cwd << " " << c.in;
  }
}

struct Split {
  std::string path, name, ext;
  KoStatus status;
};

Split split(const std::string& in, uint32_t report) {
  char path[256], name[129], ext[4];
  std::memset(name, 'Q', sizeof name);
  std::memset(ext, 'Q', sizeof ext);
  std::strcpy(path, in.c_str());
  KoStatus status = bosParseName(path, name, ext, report);
  EXPECT_NE(nullptr, std::memchr(name, 0, sizeof name));
  EXPECT_NE(nullptr, std::memchr(ext, 0, sizeof ext));
  return Split{path, name, ext, status};
}

TEST_F(DosPaths, BosParseNameSplitsDirectoryNameAndExtension) {
  struct Case {
    const char* in;
    const char* path;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\DIR\\NAME.TEXT", "C:\\DIR\\", "NAME", "TEX"},
      {"C:NAME.EXT", "C:", "NAME", "EXT"},
      {"NAME", "", "NAME", ""},
      {"C:\\DIR.X\\NAME", "C:\\DIR.X\\", "NAME", ""},
      {"A.B.C", "", "A", "B.C"},
      {"\\DIR\\", "\\DIR\\", "", ""},
  };
  for (const Case& c : cases) {
    Split s = split(c.in, 1);
    EXPECT_EQ(KoStatusOk, s.status) << c.in;
    EXPECT_EQ(c.path, s.path) << c.in;
    EXPECT_EQ(c.name, s.name) << c.in;
    EXPECT_EQ(c.ext, s.ext) << c.in;
  }
}

TEST_F(DosPaths, BosParseNameCutsLongNamesToTheirBuffer) {
  std::string name128(128, 'n');
  Split s = split("C:\\D\\" + name128 + ".X", 1);
  EXPECT_EQ(KoStatusOk, s.status);
  EXPECT_EQ(name128, s.name);

  std::string name129(129, 'n');
  s = split("C:\\D\\" + name129 + ".X", 0);
  EXPECT_EQ(KoStatusOk, s.status) << "no report asked for";
  EXPECT_EQ(name128, s.name);
  EXPECT_EQ("C:\\D\\", s.path);

  koTestClearLastReport();
  s = split("C:\\D\\" + name129 + ".X", 1);
  EXPECT_EQ(KoStatusFailed, s.status);
  EXPECT_EQ(name128, s.name);
  EXPECT_EQ("X", s.ext);
  KoTestReport r = lastReport();
  EXPECT_EQ(kMsgNameTooLong, r.id);
  EXPECT_EQ(name129 + ".X", r.text1) << "the whole name part";
}

TEST_F(DosPaths, BosgtcwdGivesTheDirectoryWithOrWithoutSeparator) {
  char buf[256];
  EXPECT_EQ(KoStatusOk, bosgtcwd(buf, 0));
  EXPECT_STREQ("C:\\WORK\\SUB", buf);
  EXPECT_EQ(KoStatusOk, bosgtcwd(buf, 1));
  EXPECT_STREQ("C:\\WORK\\SUB\\", buf);
  use("C:\\");
  EXPECT_EQ(KoStatusOk, bosgtcwd(buf, 1));
  EXPECT_STREQ("C:\\", buf);
  std::string longCwd = "C:\\" + std::string(252, 'D');
  use(longCwd.c_str());
  EXPECT_EQ(KoStatusOk, bosgtcwd(buf, 0));
  EXPECT_EQ(longCwd, buf);
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosgtcwd(buf, 1)) << "with its separator it does not fit, and is not cut";
  EXPECT_STREQ("", buf);
  EXPECT_EQ(kMsgNameTooLong, lastReportId());
}

// The same rules on code pages 932 and 1252: 0xE9 0x5C is one character on 932, whose
// trail byte is a "\"; on 1252 it is two, an "e" with an acute accent (upper case 0xC9)
// and a separator.
class DosPathsOnCodePage : public CodePageTest {
 protected:
  void SetUp() override {
    CodePageTest::SetUp();
    koTestUseDosPaths("C:\\WORK\\SUB");
  }
  void TearDown() override {
    koTestUseDosPaths(nullptr);
    CodePageTest::TearDown();
  }
  const std::string kanji = "\xE9\x5C";
};

TEST_P(DosPathsOnCodePage, BosfpathStepsByCharacter) {
  EXPECT_EQ(dbcs() ? "C:\\A\\B" : "C:\\A\\\xC9\\B", fpath("C:\\A\\" + kanji + "C\\..\\B"));
  EXPECT_EQ(dbcs() ? "C:\\" + kanji + "\\B" : "C:\\\xC9\\\\B", fpath("C:\\" + kanji + "\\X\\..\\B"));
  // 255 bytes that end in the two bytes fit; one more is refused, not cut between them.
  EXPECT_EQ("C:\\WORK\\SUB\\" + std::string(240, 'A') + (dbcs() ? kanji : "\xC9\\") + "B",
            fpath(std::string(240, 'a') + kanji + "b"));
  fpath(std::string(241, 'a') + kanji + "b", KoStatusFailed);
}

TEST_P(DosPathsOnCodePage, BosmpathComparesByCharacter) {
  // On 932 the current directory ends in a character, not in a separator.
  koTestUseDosPaths(("C:\\A" + kanji).c_str());
  if (dbcs()) {
    EXPECT_EQ("NAME", mpath("C:\\A" + kanji + "\\NAME"));
    EXPECT_EQ("\\A" + kanji + "NAME", mpath("C:\\A" + kanji + "NAME"));
  } else {
    EXPECT_EQ("\\NAME", mpath("C:\\A" + kanji + "\\NAME"));
    EXPECT_EQ("NAME", mpath("C:\\A" + kanji + "NAME"));
  }
}

TEST_P(DosPathsOnCodePage, BosParseNameKeepsTwoByteCharactersWhole) {
  Split s = split("C:\\DIR\\" + kanji + "N.T", 0);
  EXPECT_EQ(dbcs() ? "C:\\DIR\\" : "C:\\DIR\\\xE9\\", s.path);
  EXPECT_EQ(dbcs() ? kanji + "N" : "N", s.name);
  s = split(std::string(127, 'n') + kanji, 0);
  EXPECT_EQ(dbcs() ? std::string(127, 'n') : "", s.name);
  // On 1252 the trailing "\" leaves the name part empty.
  s = split("N.XY" + kanji, 0);
  EXPECT_EQ(dbcs() ? "XY" : "", s.ext);
  s = split("N.X" + kanji, 0);
  EXPECT_EQ(dbcs() ? "X" + kanji : "", s.ext);
}

KO_CODE_PAGE_TESTS(DosPathsOnCodePage);

// The platform's own rules with the real current directory.
class PlatformPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_EQ(KoStatusOk, bosgtcwd(saved_, 0));
    ASSERT_EQ(KoStatusOk, bosstcwd(t_.dir().c_str()));
    EXPECT_EQ(KoStatusOk, bosgtcwd(cwd_, 0));
  }
  void TearDown() override { EXPECT_EQ(KoStatusOk, bosstcwd(saved_)); }
  TestDir t_;
  char saved_[256];
  char cwd_[256];
};

TEST_F(PlatformPaths, FullPathsAgainstTheRealCurrentDirectory) {
  std::string cwd = cwd_;
#if defined(_WIN32)
  std::string upper = cwd;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper + "\\NAME.TXT", fpath("Name.txt"));
  EXPECT_EQ(upper.substr(0, 2) + "\\A\\C", fpath("\\a\\b\\..\\c"));
  EXPECT_EQ(upper + "\\X", fpath(upper.substr(0, 2) + "x"));
  char out[256];
  EXPECT_EQ(KoStatusOk, bospath(out, cwd.c_str(), "File", "txt"));
  EXPECT_EQ(upper + "\\FILE.TXT", std::string(out));
  EXPECT_EQ("NAME.TXT", mpath(upper + "\\NAME.TXT"));
  EXPECT_EQ(upper.substr(2) + "X\\..\\Y", mpath(upper + "X\\..\\Y")) << "same drive, elsewhere";
#else
  EXPECT_EQ(cwd + "/Name.txt", fpath("Name.txt")) << "Linux keeps the case";
  EXPECT_EQ("/a/c", fpath("/a/b/../c"));
  EXPECT_EQ("/a", fpath("/../a"));
  EXPECT_EQ("/", fpath("/a/.."));
  EXPECT_EQ(cwd + "/b", fpath("a/./../b"));
  EXPECT_EQ("C:\\x", fpath("C:\\x").substr(cwd.size() + 1)) << "no drives, no backslash separators";
  char out[256];
  EXPECT_EQ(KoStatusOk, bospath(out, cwd.c_str(), "File", "txt"));
  EXPECT_EQ(cwd + "/File.txt", std::string(out));
  EXPECT_EQ(KoStatusOk, bospath(out, "", "File", nullptr));
  EXPECT_EQ(cwd + "/File", std::string(out));
  EXPECT_EQ("Name", mpath(cwd + "/Name"));
  EXPECT_EQ(cwd + "x/Name", mpath(cwd + "x/Name"));
  EXPECT_EQ("/elsewhere/Name", mpath("/elsewhere/Name"));
  Split s = split("/dir/C:name.ext", 0);
  EXPECT_EQ("/dir/", s.path);
  EXPECT_EQ("C:name", s.name);
  EXPECT_EQ("ext", s.ext);
#endif
}

// Linux allows a current directory longer than a path may be. A relative name joined to
// one is refused, never cut to its first 255 bytes (the name of some directory above).
TEST(PlatformLongPaths, ACurrentDirectoryTooLongForAPathIsRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows paths stop at 260 bytes";
#else
  TestDir t;
  std::string deep = t.dir();
  while (deep.size() < 257) deep += "/" + std::string(std::min<size_t>(60, 257 - deep.size()), 'd');
  std::filesystem::create_directories(deep);
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  fpath("x", KoStatusFailed);
  EXPECT_EQ((deep + "/x").substr(0, 259), lastReport().text1);
  path(nullptr, "x", nullptr, KoStatusFailed);
  char buf[256];
  koTestClearLastReport();
  EXPECT_EQ(KoStatusFailed, bosgtcwd(buf, 0));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(kMsgNameTooLong, lastReportId());
  EXPECT_EQ("/a/b", fpath("/a/b")) << "an absolute name needs no current directory";
  std::filesystem::current_path(saved);
#endif
}

}  // namespace
