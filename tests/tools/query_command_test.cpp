#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kotool_run.h"

namespace {

const std::string kFile =
    "Kestrel 7.0 for ORACLE\r\nuse sales;\r\nselect a from t;\r\n\r\n[PAGE_LAYOUT]\r\nwide\r\n\r\n[NOTES]\r\nfirst\r\nsecond\r\n";

// Output lines may end in "\r\n" where the console's text mode adds them.
std::string unix(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

TEST(KotoolQuery, ShowAndGetSection) {
  std::string file = kotoolScratchPath("show.qry");
  writeWholeFile(file, kFile);
  KotoolResult show = runKotool({"query", "show", toolPath(file)});
  ASSERT_EQ(0, show.status) << show.err;
  std::string out = unix(show.out);
  EXPECT_NE(std::string::npos, out.find("database type: ORACLE\n")) << out;
  EXPECT_NE(std::string::npos, out.find("database: sales\n")) << out;
  EXPECT_NE(std::string::npos, out.find("statement: select a from t\n")) << out;
  EXPECT_NE(std::string::npos, out.find("  [PAGE_LAYOUT] 8 bytes\n  [NOTES] 17 bytes\n")) << out;

  KotoolResult get = runKotool({"query", "get-section", toolPath(file), "notes"});
  ASSERT_EQ(0, get.status) << get.err;
  EXPECT_EQ("first\nsecond\n\n", unix(get.out));
}

TEST(KotoolQuery, SetAndRemoveSectionsSaveInPlace) {
  std::string file = kotoolScratchPath("edit.qry");
  writeWholeFile(file, kFile);
  KotoolResult set = runKotool({"query", "set-section", toolPath(file), "NOTES", "checked by finance"});
  ASSERT_EQ(0, set.status) << set.err;
  KotoolResult fromInput = runKotool({"query", "set-section", toolPath(file), "USER COMMANDS"}, "RUN\nPRINT\n");
  ASSERT_EQ(0, fromInput.status) << fromInput.err;
  KotoolResult remove = runKotool({"query", "remove-section", toolPath(file), "page_layout"});
  ASSERT_EQ(0, remove.status) << remove.err;
  EXPECT_EQ("Kestrel 7.0 for ORACLE\r\nuse sales;\r\nselect a from t;\r\n\r\n[USER COMMANDS]\r\nRUN\r\nPRINT\r\n\r\n"
            "[NOTES]\r\nchecked by finance\r\n\r\n",
            readWholeFile(file));
}

TEST(KotoolQuery, BadArgumentsExitWithTwoAndLibraryFailuresWithOne) {
  KotoolResult help = runKotool({"query", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("example:")) << help.out;

  struct Case {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"query"}, "missing the action"},
      {{"query", "frob", "x"}, "unknown action 'frob'"},
      {{"query", "show"}, "missing the query file"},
      {{"query", "get-section", "x.qry"}, "missing the section name"},
      {{"query", "show", "x.qry", "extra"}, "too many arguments"},
  };
  for (const Case& c : cases) {
    KotoolResult r = runKotool(c.args);
    EXPECT_EQ(2, r.status) << c.problem;
    EXPECT_NE(std::string::npos, r.err.find(c.problem)) << r.err;
    EXPECT_EQ(1u, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }

  std::string bad = kotoolScratchPath("bad.qry");
  writeWholeFile(bad, "Falcon 1.0 for X\r\n");
  KotoolResult failure = runKotool({"query", "show", toolPath(bad)});
  EXPECT_EQ(1, failure.status);
  EXPECT_NE(std::string::npos, failure.err.find("Error parsing first line of query file: ")) << failure.err;
  KotoolResult missing = runKotool({"query", "show", toolPath(kotoolScratchPath("missing.qry"))});
  EXPECT_EQ(1, missing.status);
  std::string err = missing.err;
  for (char& c : err) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(std::string::npos, err.find("missing.qry")) << missing.err;
}

}  // namespace
