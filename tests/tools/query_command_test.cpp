/*
 * Runs kotool's query command as a separate process through runKotoolText, then checks its exit
 * status, its exact standard output and error, and the bytes it leaves in scratch query files.
 * Each test writes a query file with writeFile and runs show, get-section, set-section,
 * remove-section or create on it. Then it reads the file back and, through filesBeside, requires
 * that nothing else was left in its directory. Some tests use the library directly (KoQueryFile,
 * bosLockFile) to make enciphered files or to hold the file's lock while kotool writes. Status 0
 * means success, 1 a failed action and 2 a bad command line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ko/bos.h"
#include "ko/koqueryf.h"
#include "kotool_run.h"

namespace {

// A header line, a database line, a statement and two sections. [NOTES] ends the file without the
// empty line that follows [PAGE_LAYOUT]; the expected bytes after any save show that line added.
const std::string kFile =
    "Kestrel 7.0 for ORACLE\r\nuse sales;\r\nselect a from t;\r\n\r\n[PAGE_LAYOUT]\r\nwide\r\n\r\n[NOTES]\r\nfirst\r\nsecond\r\n";

// Output lines may end in "\r\n" where the console's text mode adds them.
std::string unix(std::string text) {
  // Drops every carriage return, so "a\r\nb" becomes "a\nb". The tests use it both to make a copy
  // of kFile with "\n" line ends and to compare console text.
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Counts line feeds only, so EXPECT_EQ(1u, lines(err)) requires exactly one "\n": "one line"
// without its end gives 0.
size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The names in the test's directory other than kotool's own standard streams; lower-cased
// on Windows, where the library upper-cases the names of the files it writes.
std::vector<std::string> filesBeside(const std::string& file) {
  std::vector<std::string> names;
  // The directory holding the given file, so the query file itself is always among the names
  // returned.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
    std::string name = entry.path().filename().string();
#if defined(_WIN32)
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    // Skips every name that begins with "std", not only kotool's stream files.
    if (name.rfind("std", 0) != 0) names.push_back(name);
  }
  // Sorted so the result can be compared with a literal vector whatever order the directory
  // yields.
  std::sort(names.begin(), names.end());
  return names;
}

// The show output expected for kFile: the header's "7.0" is reported as 7.0.0, and the section
// counts leave out the ending empty line ("wide" gives 1 line, "first" and "second" give 2).
const char kShow[] =
    "database type: ORACLE\nversion: 7.0.0\ndatabase: sales\nstatement: select a from t\n"
    "sections:\n  [PAGE_LAYOUT] 1 line\n  [NOTES] 2 lines\n";

TEST(KotoolQuery, ShowAndGetSection) {
  std::string file = kotoolScratchPath("show.qry");
  writeFile(file, kFile);
  KotoolResult show = runKotoolText({"query", "show", winePath(file)});
  ASSERT_EQ(0, show.status) << show.err;
  EXPECT_EQ(kShow, show.out);

  // "notes" finds [NOTES], so section names match without regard to case.
  KotoolResult get = runKotoolText({"query", "get-section", winePath(file), "notes"});
  ASSERT_EQ(0, get.status) << get.err;
  EXPECT_EQ("first\nsecond\n", get.out) << "the text as set, without the empty line that ends a section";
}

// A file with "\n" line ends reads as the same file with "\r\n" ones, and is saved with
// "\r\n" ones.
TEST(KotoolQuery, LfFilesReadAsCrlfAndSaveWithCrlf) {
  std::string file = kotoolScratchPath("lf.qry");
  // The same content with "\n" line ends only.
  writeFile(file, unix(kFile));
  KotoolResult show = runKotoolText({"query", "show", winePath(file)});
  ASSERT_EQ(0, show.status) << show.err;
  EXPECT_EQ(kShow, show.out);
  KotoolResult get = runKotoolText({"query", "get-section", winePath(file), "NOTES"});
  ASSERT_EQ(0, get.status) << get.err;
  EXPECT_EQ("first\nsecond\n", get.out);
  // Show and get-section leave the "\n" file's bytes as they were.
  EXPECT_EQ(unix(kFile), readFile(file)) << "reading changes nothing";

  KotoolResult set = runKotoolText({"query", "set-section", winePath(file), "PAGE_LAYOUT", "narrow"});
  ASSERT_EQ(0, set.status) << set.err;
  // The whole file is rewritten with "\r\n" ends, [PAGE_LAYOUT] keeps its place, and [NOTES] gains
  // its ending empty line.
  EXPECT_EQ("Kestrel 7.0 for ORACLE\r\nuse sales;\r\nselect a from t;\r\n\r\n[PAGE_LAYOUT]\r\nnarrow\r\n\r\n"
            "[NOTES]\r\nfirst\r\nsecond\r\n\r\n",
            readFile(file));
  EXPECT_EQ(std::vector<std::string>{"lf.qry"}, filesBeside(file)) << "no working files left";

  std::string bad = kotoolScratchPath("bad-lf.qry");
  // A header that does not parse, in a "\n" file; the message must name bad-lf.qry itself.
  writeFile(bad, "Falcon 1.0 for X\nselect 1;\n");
  KotoolResult failure = runKotoolText({"query", "show", winePath(bad)});
  EXPECT_EQ(1, failure.status);
  EXPECT_NE(std::string::npos, failure.err.find("bad-lf.qry")) << "names the user's file: " << failure.err;
}

TEST(KotoolQuery, SetAndRemoveSectionsSaveInPlace) {
  std::string file = kotoolScratchPath("edit.qry");
  writeFile(file, kFile);
  KotoolResult set = runKotoolText({"query", "set-section", winePath(file), "NOTES", "checked by finance"});
  ASSERT_EQ(0, set.status) << set.err;
  EXPECT_EQ("set [NOTES] in " + winePath(file) + ": 1 line\n", set.out);
  // With no text argument the text comes from standard input: "RUN\nPRINT\n" gives 2 lines.
  KotoolResult fromInput = runKotoolText({"query", "set-section", winePath(file), "USER COMMANDS"}, "RUN\nPRINT\n");
  ASSERT_EQ(0, fromInput.status) << fromInput.err;
  EXPECT_EQ("set [USER COMMANDS] in " + winePath(file) + ": 2 lines\n", fromInput.out);
  KotoolResult remove = runKotoolText({"query", "remove-section", winePath(file), "page_layout"});
  ASSERT_EQ(0, remove.status) << remove.err;
  // The message repeats the name as the user typed it, lower case and all.
  EXPECT_EQ("removed [page_layout] from " + winePath(file) + "\n", remove.out);
  // [USER COMMANDS] stands ahead of [NOTES] here, so a new section is not simply added at the end
  // of the file.
  EXPECT_EQ("Kestrel 7.0 for ORACLE\r\nuse sales;\r\nselect a from t;\r\n\r\n[USER COMMANDS]\r\nRUN\r\nPRINT\r\n\r\n"
            "[NOTES]\r\nchecked by finance\r\n\r\n",
            readFile(file));
  EXPECT_EQ(std::vector<std::string>{"edit.qry"}, filesBeside(file)) << "no working files left";

  // An empty text argument sets a section with no lines, reported as "empty", and get-section of
  // it prints nothing.
  KotoolResult empty = runKotoolText({"query", "set-section", winePath(file), "EMPTY", ""});
  ASSERT_EQ(0, empty.status) << empty.err;
  EXPECT_EQ("set [EMPTY] in " + winePath(file) + ": empty\n", empty.out);
  EXPECT_EQ("", runKotoolText({"query", "get-section", winePath(file), "EMPTY"}).out);
}

// get-section and remove-section of a section that is not there fail with one line.
TEST(KotoolQuery, MissingSectionsFail) {
  std::string file = kotoolScratchPath("missing-section.qry");
  writeFile(file, kFile);
  // Both actions fail with the same one-line message and print nothing on standard output; the
  // file is left as written.
  for (const char* action : {"get-section", "remove-section"}) {
    KotoolResult r = runKotoolText({"query", action, winePath(file), "PARAMETERS"});
    EXPECT_EQ(1, r.status) << action;
    EXPECT_EQ("kotool query: no section [PARAMETERS] in '" + winePath(file) + "'\n", r.err) << action;
    EXPECT_EQ("", r.out);
  }
  EXPECT_EQ(kFile, readFile(file));
}

// Text that would not read back as given is refused and the file stays as it was.
TEST(KotoolQuery, TextThatWouldNotReadBackIsRefused) {
  std::string file = kotoolScratchPath("refuse.qry");
  writeFile(file, kFile);
  // Each text paired with the reason kotool must give for refusing it; line numbers count from 1.
  struct Case {
    std::string text;
    const char* problem;
  } cases[] = {
      {"x\n[PAGE_LAYOUT]\ny\n", "line 2 of the text, \"[PAGE_LAYOUT]\", would read back as the header of a section"},
      {"x\r\n[NOTES]  \r\n", "line 2 of the text, \"[NOTES]  \", would read back as the header of a section"},
      {"[X]", "line 1 of the text, \"[X]\", would read back as the header of a section"},
      {"\nx\n", "the text begins with an empty line"},
      {"x\n\n", "the text ends with an empty line"},
      {std::string("a\0b\n", 4), "the text holds a NUL byte"},
  };
  for (const Case& c : cases) {
    KotoolResult r = runKotoolText({"query", "set-section", winePath(file), "NOTES"}, c.text);
    EXPECT_EQ(1, r.status) << c.problem;
    // "kotool query: refused: " is 23 characters, so this compares that prefix followed by the
    // whole reason.
    EXPECT_EQ("kotool query: refused: " + std::string(c.problem), r.err.substr(0, 23 + std::strlen(c.problem)));
    EXPECT_NE(std::string::npos, r.err.find("is unchanged)\n")) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
  }
  // After all six refusals the file and its directory are as they were.
  EXPECT_EQ(kFile, readFile(file));
  EXPECT_EQ(std::vector<std::string>{"refuse.qry"}, filesBeside(file));
}

// An enciphered file is read deciphered and stays enciphered when it is changed.
TEST(KotoolQuery, EncipheredFilesStayEnciphered) {
  std::string file = kotoolScratchPath("secret.qry");
  {
    KoQueryFile q;
    const char sql[] = "select secret from vault";
    // sizeof sql - 1 leaves out the terminating NUL: 24 bytes of statement.
    ASSERT_EQ(KoStatusOk, q.initialize("ORACLE", sql, sizeof sql - 1));
    q.setWriteEnciphered(true);
    ASSERT_EQ(KoStatusOk, q.saveAs(file.c_str()));
  }
  // An enciphered file's header ends in " (2)", which show reports as cipher level 2.
  ASSERT_EQ(0u, readFile(file).find("Kestrel 7.0 for ORACLE (2)\r\n"));
  KotoolResult show = runKotoolText({"query", "show", winePath(file)});
  ASSERT_EQ(0, show.status) << show.err;
  EXPECT_NE(std::string::npos, show.out.find("cipher level: 2\n")) << show.out;
  EXPECT_NE(std::string::npos, show.out.find("statement: select secret from vault\n")) << show.out;

  ASSERT_EQ(0, runKotoolText({"query", "set-section", winePath(file), "NOTES", "top secret"}).status);
  std::string bytes = readFile(file);
  EXPECT_EQ(0u, bytes.find("Kestrel 7.0 for ORACLE (2)\r\n")) << bytes;
  // Neither the statement nor the new [NOTES] text appears in plain form anywhere in the saved
  // bytes.
  EXPECT_EQ(std::string::npos, bytes.find("secret")) << "enciphered: " << bytes;
  EXPECT_EQ("top secret\n", runKotoolText({"query", "get-section", winePath(file), "NOTES"}).out);
}

TEST(KotoolQuery, CreateMakesANewFile) {
  std::string file = kotoolScratchPath("new.qry");
  KotoolResult made =
      runKotoolText({"query", "create", winePath(file), "ORACLE", "select name from customers", "sales"});
  ASSERT_EQ(0, made.status) << made.err;
  EXPECT_EQ("created " + winePath(file) + ": ORACLE query on sales\n", made.out);
  // The database name becomes a "use" line, the statement gains a ";", and an empty line ends the
  // file.
  EXPECT_EQ("Kestrel 7.0 for ORACLE\r\nuse sales;\r\nselect name from customers;\r\n\r\n", readFile(file));
  KotoolResult show = runKotoolText({"query", "show", winePath(file)});
  EXPECT_EQ("database type: ORACLE\nversion: 7.0.0\ndatabase: sales\nstatement: select name from customers\n"
            "sections: none\n",
            show.out);
  ASSERT_EQ(0, runKotoolText({"query", "set-section", winePath(file), "NOTES", "new"}).status);
  EXPECT_EQ("new\n", runKotoolText({"query", "get-section", winePath(file), "NOTES"}).out);

  // create never replaces a file that is already there.
  KotoolResult again = runKotoolText({"query", "create", winePath(file), "ORACLE", "select 1 from dual"});
  EXPECT_EQ(1, again.status);
  EXPECT_EQ("kotool query: '" + winePath(file) + "' already exists\n", again.err);

  std::string other = kotoolScratchPath("other.qry");
  KotoolResult noDatabase = runKotoolText({"query", "create", winePath(other), "SQLSERVER", "select 1;"});
  ASSERT_EQ(0, noDatabase.status) << noDatabase.err;
  // With no database name no "use" line is written, and a statement already ending in ";" gets no
  // second one.
  EXPECT_EQ("Kestrel 7.0 for SQLSERVER\r\nselect 1;\r\n\r\n", readFile(other));

  // A statement that reads back as a database line is refused, and no file is made.
  std::string refused = kotoolScratchPath("refused.qry");
  KotoolResult use = runKotoolText({"query", "create", winePath(refused), "ORACLE", "use x"});
  EXPECT_EQ(1, use.status);
  EXPECT_NE(std::string::npos, use.err.find("refused: the database would not read back as given")) << use.err;
  EXPECT_FALSE(std::filesystem::exists(refused));
  // No refused.qry: a refused create leaves nothing behind.
  EXPECT_EQ((std::vector<std::string>{"new.qry", "other.qry"}), filesBeside(file));
}

// A change goes through the library's save. What stands at the twin's name ("q.qr$": a
// link planted there, a plain file on Windows) is removed and never written through; the
// file keeps its permission bits; a query file that is a link stays one and the file it
// leads to takes the change. Nothing is left beside the file.
TEST(KotoolQuery, ChangesNeverWriteThroughALinkAndKeepTheFilesMode) {
  namespace fs = std::filesystem;
  std::string file = kotoolScratchPath("q.qry");
  writeFile(file, kFile);
  std::string victim = kotoolScratchPath("victim");
  writeFile(victim, "precious\n");
  std::string twin = kotoolScratchPath("q.qr$");
#if defined(_WIN32)
  writeFile(twin, "left by a killed save\n");
#else
  // On POSIX the file is set to 0600 and the twin's name holds a symbolic link to victim; on
  // Windows it holds a plain file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_symlink(victim, twin);
#endif
  KotoolResult set = runKotoolText({"query", "set-section", winePath(file), "NOTES", "changed"});
  ASSERT_EQ(0, set.status) << set.err;
  // The save did not write through the link at the twin's name.
  EXPECT_EQ("precious\n", readFile(victim));
  EXPECT_EQ("changed\n", runKotoolText({"query", "get-section", winePath(file), "NOTES"}).out);
  // The twin is gone and nothing else was added.
  EXPECT_EQ((std::vector<std::string>{"q.qry", "victim"}), filesBeside(file));
#if !defined(_WIN32)
  // The query file was not replaced by a link.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(file).permissions()) << "0600 stays 0600";

  // Through a link to the query file: the link stays, the file it leads to changes.
  std::string link = kotoolScratchPath("link.qry");
  // A relative target, read from the link's own directory.
  fs::create_symlink("q.qry", link);
  // The link's path goes to kotool as it is, without winePath, since this part runs only off
  // Windows.
  KotoolResult viaLink = runKotoolText({"query", "set-section", link, "NOTES", "through the link"});
  ASSERT_EQ(0, viaLink.status) << viaLink.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ("through the link\n", runKotoolText({"query", "get-section", file, "NOTES"}).out);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(file).permissions());
  // The link is still there and no twin is left beside either name.
  EXPECT_EQ((std::vector<std::string>{"link.qry", "q.qry", "victim"}), filesBeside(file));
#endif
}

// Writers at once on one file take turns: none fails and every writer's last acknowledged
// value is in the file, beside what the file held before.
TEST(KotoolQuery, WritersAtOnceLoseNoUpdate) {
  std::string file = kotoolScratchPath("shared.qry");
  writeFile(file, kFile);
#if defined(_WIN32)
  const int kRuns = 10;  // starting a process costs more under Wine
#else
  const int kRuns = 40;
#endif
  // Three threads, each setting only its own section (W0, W1, W2) to v1 through vN in turn.
  const int kWriters = 3;
  std::mutex guard;
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= kRuns; ++i) {
        std::string section = "W" + std::to_string(w), value = "v" + std::to_string(i);
        KotoolResult r = runKotoolText({"query", "set-section", winePath(file), section, value});
        // Failures are gathered under the mutex because the writer threads share the vector.
        if (r.status != 0) {
          std::lock_guard<std::mutex> hold(guard);
          failures.push_back(section + "=" + value + ": " + r.err);
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(std::vector<std::string>{}, failures);
  for (int w = 0; w < kWriters; ++w) {
    KotoolResult get = runKotoolText({"query", "get-section", winePath(file), "W" + std::to_string(w)});
    // Each section must hold its writer's last value, so no save overwrote a later one with what
    // it read earlier.
    EXPECT_EQ("v" + std::to_string(kRuns) + "\n", get.out) << "writer " << w << ": " << get.err;
  }
  // A section no writer touched keeps its text through every save.
  EXPECT_EQ("first\nsecond\n", runKotoolText({"query", "get-section", winePath(file), "NOTES"}).out);
  EXPECT_EQ(std::vector<std::string>{"shared.qry"}, filesBeside(file));
}

// A writer waits while another holds the file's lock, and writes once it is released.
TEST(KotoolQuery, AWriterWaitsForTheLockAnotherHolds) {
  std::string file = kotoolScratchPath("wait.qry");
  writeFile(file, kFile);
  BosFileLock held;
  // The test process holds the file's lock through the library before kotool starts.
  ASSERT_EQ(KoStatusOk, bosLockFile(file.c_str(), 0, &held));
  KotoolResult set;
  // runKotoolText waits for kotool to exit, so it runs on another thread while this one still
  // holds the lock.
  std::thread writer([&] { set = runKotoolText({"query", "set-section", winePath(file), "NOTES", "later"}); });
  // Gives kotool a second to start and reach the lock; the check below covers only that second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(kFile, readFile(file)) << "nothing is written while the lock is held";
  // Releasing the lock lets the waiting kotool write; join then waits for it to finish.
  bosUnlockFile(&held);
  writer.join();
  ASSERT_EQ(0, set.status) << set.err;
  EXPECT_EQ("later\n", runKotoolText({"query", "get-section", winePath(file), "NOTES"}).out);
  EXPECT_EQ(std::vector<std::string>{"wait.qry"}, filesBeside(file));
}

TEST(KotoolQuery, BadArgumentsExitWithTwoAndFailuresWithOne) {
  // --help exits with 0 and shows an example.
  KotoolResult help = runKotoolText({"query", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("example:")) << help.out;

  struct Case {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"query"}, "missing the action"},
      {{"query", "frob", "x"}, "unknown action 'frob'"},
      {{"query", "--frob"}, "unknown option '--frob'"},
      {{"query", "show"}, "missing the query file"},
      {{"query", "get-section", "x.qry"}, "missing the section name"},
      {{"query", "show", "x.qry", "extra"}, "too many arguments"},
      {{"query", "create", "x.qry", "ORACLE"}, "missing the database type and the statement"},
      {{"query", "create", "x.qry", "ORA(CLE", "select 1"}, "the database type must be one line"},
      {{"query", "create", "x.qry", "ORACLE", ";"}, "the statement must be one line that is not empty"},
      {{"query", "create", "x.qry", "ORACLE", "select 1", "my db"}, "the database name must be one word"},
      {{"query", "get-section", "x.qry", ""}, "a section name is one line that is not empty"},
  };
  // Every bad command line exits with 2 and one line that names the problem.
  for (const Case& c : cases) {
    KotoolResult r = runKotoolText(c.args);
    EXPECT_EQ(2, r.status) << c.problem;
    EXPECT_NE(std::string::npos, r.err.find(c.problem)) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
  }

  std::string bad = kotoolScratchPath("bad.qry");
  writeFile(bad, "Falcon 1.0 for X\r\n");
  // A file whose first line does not parse gives status 1 and the library's message, on one line.
  KotoolResult failure = runKotoolText({"query", "show", winePath(bad)});
  EXPECT_EQ(1, failure.status);
  EXPECT_NE(std::string::npos, failure.err.find("Error parsing first line of query file: ")) << failure.err;
  EXPECT_EQ(1u, lines(failure.err)) << failure.err;
  std::string missingFile = winePath(kotoolScratchPath("missing.qry"));
  KotoolResult missing = runKotoolText({"query", "show", missingFile});
  EXPECT_EQ(1, missing.status);
  // A missing file's message ends with the system's reason.
  EXPECT_EQ("kotool query: cannot read '" + missingFile + "': No such file or directory\n", missing.err);
}

}  // namespace
