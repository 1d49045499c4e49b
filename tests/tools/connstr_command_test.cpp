/*
 * Runs kotool's connstr command as its own process through runKotoolText and checks its exit
 * status and both streams. On success it prints one attribute per line, in the order given, with
 * password values masked. A string that fails to parse, or that repeats an attribute, gives status
 * 1 and a single error line. A missing or extra argument gives status 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "kotool_run.h"

namespace {

TEST(KotoolConnstr, PrintsAttributesInOrderWithPasswordsMasked) {
  // The braced value {se;cret} keeps its semicolon inside the value. Both PWD and password are
  // masked, but pwdx, whose name only begins with pwd, is printed as given, and the quotes around
  // 'my db' stay.
  KotoolResult r = runKotoolText({"connstr", "DSN=sales;UID=ann;PWD={se;cret};Database='my db';password=x;pwdx=y"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("DSN=sales\nUID=ann\nPWD=***\nDatabase='my db'\npassword=***\npwdx=y\n", r.out);
  // No piece of the secret may appear anywhere in the output, not only on the PWD line.
  EXPECT_EQ(std::string::npos, r.out.find("cret"));
  EXPECT_EQ("", r.err);
}

TEST(KotoolConnstr, ErrorsPrintTheRecordAndExitWithOne) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"DSN=sales;UID", "Error parsing connect string at offset 13."},
      {"DSN=a;dsn=b", "Attribute 'dsn' specified more than once."},
      {"DSN=a;PWD={open", "Error parsing connect string at offset"},
  };
  // In the first case, offset 13 is the length of DSN=sales;UID, so the parse stops at the end of
  // the text, where UID has no '='.
  for (const Case& c : cases) {
    KotoolResult r = runKotoolText({"connstr", c.text});
    EXPECT_EQ(1, r.status) << c.text;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    // Holds for all three cases, but it bites only in the third, where echoing the unterminated
    // value {open would fail it.
    EXPECT_EQ(std::string::npos, r.err.find("open")) << "values are never quoted: " << r.err;
    EXPECT_EQ(0u, r.err.find("kotool connstr: ")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("  ")) << "no double blanks: " << r.err;
    EXPECT_EQ(std::string::npos, r.err.find(" \n")) << "no trailing blank: " << r.err;
    EXPECT_EQ("", r.out);
  }
}

TEST(KotoolConnstr, HelpAndBadArguments) {
  KotoolResult help = runKotoolText({"connstr", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("usage: kotool connstr STRING")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("example:")) << help.out;

  KotoolResult none = runKotoolText({"connstr"});
  EXPECT_EQ(2, none.status);
  EXPECT_NE(std::string::npos, none.err.find("kotool connstr: no connection string given")) << none.err;
  KotoolResult two = runKotoolText({"connstr", "DSN=a", "UID=b"});
  EXPECT_EQ(2, two.status);
  EXPECT_NE(std::string::npos, two.err.find("one connection string only")) << two.err;
}

}  // namespace
