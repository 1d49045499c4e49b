/*
 * Runs kotool's sort command as a separate process and checks the sorted bytes, the exit status
 * and the messages. runSort keeps standard output as raw bytes but strips carriage returns from
 * standard error. makeLines builds fixed-width line records that are large enough to spill to
 * temporary files. Keys take the form offset:length with an optional text, bytes or desc; offsets
 * count from 0, so with makeLines' layout 0:4 is the word and 5:8 the number. Bad command lines
 * exit with 2, while unreadable input and library failures exit with 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kotool_run.h"
#include "ko/kostr.h"
#include "ko/testhooks.h"

namespace {

// Counts line feeds only, so one message line ending in "\n" gives 1.
size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Without the carriage returns of Windows' text mode.
std::string text(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// The sorted records come out as bytes; messages (standard error) as text.
KotoolResult runSort(const std::vector<std::string>& args, const std::string& input = "") {
  KotoolResult r = runKotool(args, input);
  r.err = text(r.err);
  return r;
}

// Fixed-width lines: a 4-letter word with many repeats, a blank, a distinct 8-digit
// number, filler up to width - 1, a line feed. The number makes every key pair distinct.
std::string makeLines(size_t count, size_t width, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> numbers(count);
  // 7919 shares no factor with 100000000, so i * 7919 % 100000000 differs for every i below that:
  // i = 2 gives 15838.
  for (size_t i = 0; i < count; ++i) numbers[i] = static_cast<uint32_t>(i * 7919 % 100000000);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::string out;
  out.reserve(count * width);
  char line[256];
  for (size_t i = 0; i < count; ++i) {
    char word[5];
    // Letters a to c only, 81 possible words, so many lines tie on the first key.
    for (int j = 0; j < 4; ++j) word[j] = static_cast<char>('a' + rng() % 3);
    word[4] = '\0';
    std::snprintf(line, sizeof line, "%s %08u ", word, numbers[i]);
    std::string l(line);
    l.resize(width - 1, 'x');
    out += l + "\n";
  }
  return out;
}

TEST(KotoolSort, HelpShowsUsageAndAnExample) {
  KotoolResult help = runSort({"sort", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("usage: kotool sort --record-length N --key SPEC")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("example:")) << help.out;
  EXPECT_NE(std::string::npos, runSort({"--help"}).out.find("sort")) << "listed among the commands";
}

TEST(KotoolSort, SortsSmallInputsByTheKeysGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {{"--record-length", "4", "--key", "0:2", "--key", "2:1:desc"}, "cc1\naa2\nbb1\naa1\n", "aa2\naa1\nbb1\ncc1\n"},
      {{"--record-length=4", "--key=2:1:bytes", "--key=0:2:desc"}, "cc1\naa2\nbb1\naa1\n", "cc1\nbb1\naa1\naa2\n"},
      // binary records: bytes above 0x7F order after the others, line ends pass unchanged
      {{"--binary", "--record-length", "3", "--key", "0:1"}, std::string("\x80\r\n\x01\r\n\x7f\n\n", 9),
       std::string("\x01\r\n\x7f\n\n\x80\r\n", 9)},
      {{"--binary", "--record-length", "2", "--key", "1:1"}, std::string("a\0b\x02" "c\x01", 6),
       std::string("a\0c\x01" "b\x02", 6)},
      // lines: "\r\n" ends count in the length; a last line without its end gets one
      {{"--record-length", "5", "--key", "0:3"}, "ccc\r\naaa\r\nbbb", "aaa\r\nbbb\r\nccc\r\n"},
      {{"--record-length", "4", "--key", "0:3"}, "ccc\naaa\nbbb", "aaa\nbbb\nccc\n"},
      {{"--record-length", "2", "--key", "0:1"}, "b", "b\n"},
      {{"--record-length", "1", "--key", "0:1"}, "\n\n", "\n\n"},
      {{"--record-length", "4", "--key", "0:1"}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sort"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KotoolResult r = runSort(args, c.input);
    EXPECT_EQ(0, r.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(c.expected, r.out) << c.args[1];
    EXPECT_EQ("", r.err) << c.args[1];
  }
}

// Text keys follow the library's word order for the code page, whatever the C library's
// locale says: LC_ALL changes nothing.
TEST(KotoolSort, TextKeysFollowTheCodePageOrderNotTheLocale) {
  // Six 3-byte records keyed on their first 2 bytes: 18 bytes in and out.
  const std::string input = "b \nB \na \nab\nA \na-\n";
  KotoolResult r = runSort({"sort", "--record-length", "3", "--key", "0:2:text"}, input);
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(18u, r.out.size());
  bool notBytes = false;
  for (size_t i = 3; i < r.out.size(); i += 3) {
    // Each adjacent pair of keys must be in the library's order.
    EXPECT_LE(strCompareIntl(r.out.data() + i - 3, 2, r.out.data() + i, 2), 0) << r.out;
    // At least one pair must be out of byte order, which shows the text order, not memcmp, decided
    // the result.
    if (std::memcmp(r.out.data() + i - 3, r.out.data() + i, 2) > 0) notBytes = true;
  }
  EXPECT_TRUE(notBytes) << r.out;
  for (const char* locale : {"C", "en_US.UTF-8", "de_DE.UTF-8", "sv_SE.ISO-8859-1"}) {
    const char* saved = std::getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    koTestSetEnv("LC_ALL", locale);
    KotoolResult again = runSort({"sort", "--record-length", "3", "--key", "0:2:text"}, input);
    // The former LC_ALL is restored after each run, or removed if there was none.
    koTestSetEnv("LC_ALL", saved ? keep.c_str() : nullptr);
    EXPECT_EQ(r.out, again.out) << "LC_ALL=" << locale;
  }
  std::string help = text(runSort({"sort", "--help"}).out);
  // The help text breaks this phrase across two lines, with the indent that follows the break.
  EXPECT_NE(std::string::npos, help.find("the\n          C library's locale (LANG, LC_ALL) plays no part")) << help;
}

TEST(KotoolSort, FilesInAndOutAndTheSameFileForBoth) {
  std::string data = makeLines(500, 20, 1);
  std::string in = kotoolScratchPath("in.txt");
  std::string out = kotoolScratchPath("out.txt");
  writeFile(in, data);
  KotoolResult piped = runSort({"sort", "--record-length", "20", "--key", "5:8"}, data);
  ASSERT_EQ(0, piped.status) << piped.err;
  KotoolResult files = runSort({"sort", "--record-length", "20", "--key", "5:8", winePath(in), winePath(out)});
  ASSERT_EQ(0, files.status) << files.err;
  EXPECT_EQ(piped.out, readFile(out));
  // The same path for input and output still yields the whole sorted data.
  KotoolResult inPlace = runSort({"sort", "--record-length", "20", "--key", "5:8", winePath(in), winePath(in)});
  ASSERT_EQ(0, inPlace.status) << inPlace.err;
  EXPECT_EQ(piped.out, readFile(in));
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// Bad command lines: one line naming the problem, status 2, nothing on output.
TEST(KotoolSort, BadArgumentsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--key", "0:1"}, "--record-length is missing"},
      {{"--record-length", "0", "--key", "0:1"}, "bad record length '0'"},
      {{"--record-length", "70000", "--key", "0:1"}, "bad record length '70000'"},
      {{"--record-length", "4x", "--key", "0:1"}, "bad record length '4x'"},
      {{"--record-length", "4"}, "give at least one --key"},
      {{"--record-length", "4", "--key", "3:2"}, "reaches beyond the record length 4"},
      {{"--record-length", "4", "--key", "1"}, "bad key '1'"},
      {{"--record-length", "4", "--key", "0:0"}, "bad key '0:0'"},
      {{"--record-length", "4", "--key", "0:1:up"}, "'up' is not text, bytes or desc"},
      {{"--record-length", "4", "--key", "0:1:desc:text"}, "'text' is not text, bytes or desc"},
      {{"--record-length", "4", "--key"}, "--key needs a value"},
      {{"--record-length", "4", "--key", "0:1", "--reverse"}, "unknown option '--reverse'"},
      {{"--record-length", "4", "--key", "0:1", "a", "b", "c"}, "more than two files given"},
      {{"--record-length", "4", "--key", "0:1", "--", "a", "b", "c"}, "more than two files given"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sort"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KotoolResult r = runSort(args, "abc\n");
    EXPECT_EQ(2, r.status) << c.message << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_EQ("", r.out) << c.message;
  }
}

// In line mode every record is one line that ends where the record length says: any other
// line stops the sort with its number (status 1, nothing on output), never a merge.
TEST(KotoolSort, LinesOfTheWrongLengthFailWithTheirNumber) {
  struct Case {
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"ccc\nb\naaa\nd\n", "line 2 is 2 bytes long with its line end, not the record length 4"},
      {"ccc\naaaa\nbbb\n", "line 2 is longer than the record length 4"},
      {"ccc\n\naaa\n", "line 2 is 1 byte long with its line end, not the record length 4"},
      {"ccc\naaa\nbb\n", "line 3 is 3 bytes long with its line end, not the record length 4"},
      {"ccc\naaa\nbb", "line 3 (the last, without a line end) is 3 bytes long with one, not the record length 4"},
      {"ccc\r\naa\r\n", "line 2 is 4 bytes long with its line end, not the record length 5"},
  };
  for (const Case& c : cases) {
    // Inputs with "\r\n" ends use length 5 (three letters and "\r\n"); the others use 4.
    uint32_t length = c.input.find('\r') != std::string::npos ? 5 : 4;
    KotoolResult r = runSort({"sort", "--record-length", std::to_string(length), "--key", "0:3"}, c.input);
    EXPECT_EQ(1, r.status) << c.message << ": " << r.err;
    EXPECT_EQ("kotool sort: " + std::string(c.message) + "\n", r.err);
    EXPECT_EQ("", r.out) << c.message;
  }
}

// Inputs that cannot be read whole: status 1, one line with the reason.
TEST(KotoolSort, InputFailuresExitWithOneAndTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const std::string missing = winePath(kotoolScratchPath("no-such-file"));
  const Case cases[] = {
      {{"--binary", "--record-length", "4", "--key", "0:1"}, "abc\nabc", "part record of 3 bytes"},
      {{"--record-length", "4", "--key", "0:1", missing}, "",
       "cannot open the input '" + missing + "': No such file or directory"},
      {{"--record-length", "4", "--key", "0:1", "--", "--binary"}, "",
       "cannot open the input '--binary': No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sort"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KotoolResult r = runSort(args, c.input);
    EXPECT_EQ(1, r.status) << c.message << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_EQ("", r.out) << c.message;
  }
}

// More than the sort's memory spills to a temporary file; with no usable temporary
// directory the library's message comes out with status 1.
TEST(KotoolSort, LibraryFailuresExitWithOne) {
  // 50000 records of 100 bytes: 5,000,000 bytes, more than the sort holds in memory.
  std::string data = makeLines(50000, 100, 2);  // 5 MB
  std::string nowhere = winePath(std::filesystem::absolute(kotoolScratchPath("no-such-directory")).string());
  // All three temporary-directory variables point at a directory that does not exist, so the spill
  // cannot be made. A variable that was empty before is removed, not restored.
  const char* vars[] = {"TMPDIR", "TMP", "TEMP"};
  std::string saved[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(vars[i]);
    saved[i] = v ? v : "";
    koTestSetEnv(vars[i], nowhere.c_str());
  }
  KotoolResult r = runSort({"sort", "--record-length", "100", "--key", "0:4"}, data);
  for (int i = 0; i < 3; ++i) koTestSetEnv(vars[i], saved[i].empty() ? nullptr : saved[i].c_str());
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(0u, r.err.find("kotool sort: ")) << r.err;
  EXPECT_EQ(1u, lines(r.err)) << r.err;
#ifndef _WIN32
  EXPECT_NE(std::string::npos, r.err.find("(No such file or directory)")) << "the system's reason: " << r.err;
#endif
  EXPECT_TRUE(r.out.empty()) << "no output after a failure";

  KotoolResult unwritable = runSort(
      {"sort", "--record-length", "4", "--key", "0:1", "-", winePath(kotoolScratchPath("none/out.txt"))}, "abc\n");
  EXPECT_EQ(1, unwritable.status) << unwritable.err;
  EXPECT_NE(std::string::npos, unwritable.err.find("cannot create the output")) << unwritable.err;
  EXPECT_NE(std::string::npos, unwritable.err.find(": No such file or directory\n")) << unwritable.err;
}

#ifndef _WIN32
// The same order as GNU sort in the C locale for the same keys, in memory and spilled.
TEST(KotoolSort, SameOrderAsGnuSort) {
  struct Case {
    size_t count;
    size_t width;
  };
  // 2000 × 20 is 40,000 bytes, sorted in memory; 120000 × 80 is 9,600,000 bytes.
  for (Case c : {Case{2000, 20}, Case{120000, 80}}) {  // the second holds 9.6 MB: two spills
    std::string data = makeLines(c.count, c.width, 3);
    std::string in = kotoolScratchPath("gnu-in.txt");
    std::string out = kotoolScratchPath("gnu-out.txt");
    writeFile(in, data);
    // No line holds '~', so each whole line is field 1. Characters 1–4 match key 0:4, and
    // characters 6–13 reversed match 5:8:desc. The numbers are distinct, so ties never decide the
    // order.
    std::string command = "LC_ALL=C sort -t '~' -k1.1,1.4 -k1.6,1.13r " + in + " > " + out;
    ASSERT_EQ(0, std::system(command.c_str()));
    KotoolResult r =
        runSort({"sort", "--record-length", std::to_string(c.width), "--key", "0:4", "--key", "5:8:desc", in});
    ASSERT_EQ(0, r.status) << r.err;
    std::string gnu = readFile(out);
    ASSERT_EQ(data.size(), gnu.size());
    // EXPECT_TRUE reports only the line count on a mismatch, not megabytes of both outputs.
    EXPECT_TRUE(r.out == gnu) << c.count << " lines differ from GNU sort's";
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}
#endif

}  // namespace
