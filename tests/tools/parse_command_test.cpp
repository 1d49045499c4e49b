/*
 * Exercises kotool's parse command end to end. The tree is printed with two blanks of indent per
 * level, and each node is followed by its production number or token kind. The tests cover the
 * --goal option, the --grammar/--keywords pair, and failure reports that name the stopping token
 * and the productions it was inside. Usage mistakes exit with 2. Work that fails (a grammar that
 * does not compile or cannot be read, a statement that does not parse) exits with 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "kotool_run.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KotoolParse, PrintsTheTreeIndentedWithNamesAndTokens) {
  KotoolResult r = runKotoolText({"parse", "select a FROM t WHERE a > 1"});
  ASSERT_EQ(0, r.status) << r.err;
  // A find result of 0 pins these lines to the very start of the output: goal at depth 0 down to
  // the select keyword at depth 4, behind eight blanks.
  EXPECT_EQ(0u, r.out.find("goal  (1000)\n  statement  (1001)\n    select-statement  (1010)\n      query  (1011)\n"
                           "        select  (keyword SELECT)\n"))
      << r.out;
  // The leading line feed and the exact run of blanks fix the node's depth, because a longer or
  // shorter indent would not match.
  EXPECT_TRUE(has(r.out, "\n                        a  (identifier)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n                        >  ('>')\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  1  (number)\n")) << r.out;
  EXPECT_EQ("", r.err);
}

TEST(KotoolParse, GoalAndGrammarFiles) {
  KotoolResult goal = runKotoolText({"parse", "--goal", "expression", "a + 1"});
  ASSERT_EQ(0, goal.status) << goal.err;
  EXPECT_EQ(0u, goal.out.find("expression  (1060)\n  term  (1062)\n")) << goal.out;

  const std::string grammar = kotoolScratchPath("grammar.txt");
  const std::string keywords = kotoolScratchPath("keywords.txt");
  // The production for goal continues on an indented line. The expected tree shows the braced
  // group matched once more after the first item.
  writeFile(grammar, "# a list\n1000 goal ::= LIST item\n  { , item }*\n1001 item ::= number | alphanum\n");
  writeFile(keywords, "LIST 100\n");
  // The statement's lower-case list matches the keyword LIST and is printed as typed.
  KotoolResult own = runKotoolText({"parse", "--grammar", grammar, "--keywords", keywords, "list 1 , x"});
  ASSERT_EQ(0, own.status) << own.err;
  EXPECT_EQ("goal  (1000)\n  list  (keyword LIST)\n  item  (1001)\n    1  (number)\n  ,  (',')\n  item  (1001)\n"
            "    x  (identifier)\n",
            own.out);

  // The name missing is defined by no production, so the grammar does not compile.
  writeFile(grammar, "1000 goal ::= LIST missing\n");
  KotoolResult notCompiling = runKotoolText({"parse", "--grammar", grammar, "--keywords", keywords, "list"});
  EXPECT_EQ(1, notCompiling.status);
  EXPECT_TRUE(has(notCompiling.err, "the grammar does not compile")) << notCompiling.err;

  // Without a leading production number, the text is rejected at its first byte.
  writeFile(grammar, "goal ::= LIST\n");
  KotoolResult malformed = runKotoolText({"parse", "--grammar", grammar, "--keywords", keywords, "list"});
  EXPECT_EQ(1, malformed.status);
  EXPECT_TRUE(has(malformed.err, "Error parsing grammar text at offset 0.")) << malformed.err;
}

TEST(KotoolParse, FailuresNameWhereTheParseStopped) {
  // The parse stops at the second trailing identifier, y. Each production it was inside follows on
  // its own indented line.
  KotoolResult r = runKotoolText({"parse", "SELECT a FROM t x y"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_TRUE(has(r.err, "does not parse: stopped at \"y\" (identifier)")) << r.err;
  EXPECT_TRUE(has(r.err, "\n  in goal (1000)")) << r.err;

  // With --goal query, the missing comma in (1 2) fails inside query, so the report names query
  // (1011).
  KotoolResult inner = runKotoolText({"parse", "--goal", "query", "SELECT a FROM t WHERE a IN (1 2)"});
  EXPECT_EQ(1, inner.status);
  EXPECT_TRUE(has(inner.err, "\n  in query (1011)")) << inner.err;
}

TEST(KotoolParse, HelpAndBadArguments) {
  KotoolResult help = runKotoolText({"parse", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(has(help.out, "usage: kotool parse")) << help.out;
  EXPECT_TRUE(has(help.out, "example:")) << help.out;

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"parse"}, "no statement given"},
      {{"parse", "a", "b"}, "one statement only"},
      {{"parse", "--grammar", "g.txt", "a"}, "--grammar and --keywords go together"},
      {{"parse", "--goal"}, "--goal needs a value"},
      {{"parse", "--verbose", "a"}, "unknown option '--verbose'"},
      {{"parse", "--goal", "nothing", "a"}, "no production named 'nothing'"},
  };
  // Every usage mistake exits with 2 and prints a single line that begins with the command's
  // prefix.
  for (const Case& c : cases) {
    KotoolResult r = runKotoolText(c.args);
    EXPECT_EQ(2, r.status) << c.message;
    EXPECT_TRUE(has(r.err, std::string("kotool parse: ") + c.message)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line: " << r.err;
  }

  // A grammar file that cannot be read is work that failed: status 1 and the reason.
  const std::string missing = winePath(kotoolScratchPath("no-such-file"));
  // The same missing path is given to both options. The whole of standard error must be the path
  // as passed, followed by the system's reason.
  KotoolResult unreadable = runKotoolText({"parse", "--grammar", missing, "--keywords", missing, "a"});
  EXPECT_EQ(1, unreadable.status);
  EXPECT_EQ("kotool parse: cannot read '" + missing + "': No such file or directory\n", unreadable.err);
}

}  // namespace
