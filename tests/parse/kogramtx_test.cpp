/*
 * Checks the conversion of grammar and keyword texts into binary images, the building of a parser
 * from those texts, and how the example SQL grammar parses. The loader tests pass texts to
 * koGrammarImageFromText and koKeywordImageFromText. They check the bytes produced, the failures,
 * the error records written and that live allocations come back to their starting count. The
 * SqlGrammar fixture builds one parser for the whole suite in SetUpTestSuite, and its static
 * helpers walk reduction trees by production name. Each of its tests parses statements and deletes
 * the trees. Memory-fault walks and a fixture parameterized by code page check behaviour under
 * failed allocations and with double-byte characters.
 */
#include "ko/kogramtx.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ko/koerror.h"
#include "ko/ram.h"
#include "ko/corehooks.h"
#include "support/codepage.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"

namespace {

// Wraps an image in a string of its exact size, so that embedded zero bytes take part in the
// comparison instead of ending it.
std::string bytes(const unsigned char* image, uint32_t size) {
  return std::string(reinterpret_cast<const char*>(image), size);
}

// Installs an error list for the test and gives it up afterwards.
class WithErrors : public ::testing::Test {
 protected:
  void clearErrors() { errors.clear(); }
  ScopedErrorList errors;
};

using LoaderTest = WithErrors;

// A production starts on a line that begins with its number. Lines starting with # are dropped,
// even one that looks like a production. Any other line carries on the current production, trimmed
// and joined to it by a single blank; CRLF line ends and blank lines are handled the same way.
TEST_F(LoaderTest, TextsBecomeImages) {
  const char* grammar =
      "# comment\n"
      "1000 goal ::= SELECT\r\n"
      "\n"
      "   x  | FROM\n"
      "\t;\n"
      "#1001 not ::= this\n"
      "1001 x ::= alphanum";
  unsigned char* image = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(KoStatusOk, koGrammarImageFromText(grammar, &image, &size));
  // Each production is stored as its text, a zero byte and its number in two little-endian bytes
  // (1000 = 0x03E8 gives E8 03). One more zero byte ends the image: 28 + 2 + 15 + 2 + 1 = 48 bytes
  // here.
  EXPECT_EQ(std::string("goal ::= SELECT x  | FROM ;\0\xE8\x03x ::= alphanum\0\xE9\x03\0", 48), bytes(image, size));
  ramFree(image);

  // A keyword line holds a word and its number. Comment lines and blank lines are skipped, and
  // blanks or tabs around the fields are ignored.
  ASSERT_EQ(KoStatusOk, koKeywordImageFromText("# words\nSELECT 100\n  FROM\t101  \n\nWHERE 999\n", &image, &size));
  // Same layout per entry: "SELECT", a zero byte, then 100 as 64 00; 999 becomes E7 03. The
  // entries take 9 + 7 + 8 bytes, plus the end byte, for 25.
  EXPECT_EQ(std::string("SELECT\0\x64\0FROM\0\x65\0WHERE\0\xE7\x03\0", 25), bytes(image, size));
  ramFree(image);
  // Neither successful conversion may add an error record.
  EXPECT_EQ(0u, errors.getErrorCount());
}

// One bad line fails the whole text, and the message names the offset where that line starts. For
// example, 21 is the second line, right after the 20 characters and the newline of the first.
TEST_F(LoaderTest, MalformedLinesAreReportedAtTheirOffset) {
  // grammar picks the grammar loader, otherwise the keyword loader is used. The rows show
  // production numbers refused at 999 and at 32768, and keyword numbers refused at 41, at 1000,
  // when negative and when followed by extra text.
  struct Case {
    bool grammar;
    const char* text;
    uint32_t offset;
  } cases[] = {
      {true, "  goal ::= SELECT", 0},                      // carries on nothing
      {true, "1000 goal ::= SELECT\ngoal2 ::= FROM", 21},  // no number
      {true, "999 goal ::= SELECT", 0},                    // below the production numbers
      {true, "32768 goal ::= SELECT", 0},                  // beyond 16 bits signed
      {true, "1000goal ::= SELECT", 0},                    // no blank after the number
      {true, "1000", 0},                                   // number only
      {false, "SELECT 100\nFROM", 11},                     // no number
      {false, "SELECT 41", 0},                             // a lexer type
      {false, "SELECT 1000", 0},                           // a production number
      {false, "SELECT 100 extra", 0},
      {false, "SELECT -100", 0},
  };
  for (const Case& c : cases) {
    clearErrors();
    // Non-zero starting values show that a failure resets both outputs to null and zero rather
    // than leaving them untouched.
    unsigned char* image = reinterpret_cast<unsigned char*>(1);
    uint32_t size = 7;
    // Baseline of live allocations, so that a failed load is seen to give back everything it took.
    int32_t before = koTestLiveAllocations();
    KoStatus st = c.grammar ? koGrammarImageFromText(c.text, &image, &size) : koKeywordImageFromText(c.text, &image, &size);
    EXPECT_EQ(KoStatusFailed, st) << c.text;
    EXPECT_EQ(nullptr, image) << c.text;
    EXPECT_EQ(0u, size) << c.text;
    KoError* e = errors.getLastError();
    ASSERT_NE(nullptr, e) << c.text;
    EXPECT_EQ(kMsgParseErrorNamed, e->getNumber());
    std::string want = std::string("Error parsing ") + (c.grammar ? "grammar" : "keyword") + " text at offset " +
                       std::to_string(c.offset) + ".";
    EXPECT_EQ(want, e->getErrorText()) << c.text;
    // The list is emptied again before the count is compared, so it matches the empty list the
    // baseline was taken with.
    clearErrors();
    EXPECT_EQ(before, koTestLiveAllocations()) << c.text;
  }
}

// A failed init leaves isOK false, and the same parser object can be initialized again afterwards.
TEST_F(LoaderTest, ParserFromTextsAndItsFailures) {
  KoParser parser;
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&parser, "1000 goal ::= SELECT number", "SELECT 100"));
  EXPECT_TRUE(parser.isOK());
  // "missing" names no production of the grammar and no keyword, so the grammar does not compile;
  // per the check below, this failure adds no error record.
  EXPECT_EQ(KoStatusFailed, koInitParserFromText(&parser, "1000 goal ::= SELECT missing", "SELECT 100"));
  EXPECT_FALSE(parser.isOK()) << "a grammar that does not compile";
  EXPECT_EQ(0u, errors.getErrorCount()) << "the compiler writes no record";
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&parser, "1000 goal ::= SELECT number", "SELECT 100"));
  // The keyword text "SELECT" has no number, so here the loader fails, and it records exactly one
  // error.
  EXPECT_EQ(KoStatusFailed, koInitParserFromText(&parser, "1000 goal ::= SELECT number", "SELECT"));
  EXPECT_FALSE(parser.isOK()) << "a malformed text leaves the parser as a failed init does";
  EXPECT_EQ(1u, errors.getErrorCount());
  // A null parser is refused with a failed status instead of being written to.
  EXPECT_EQ(KoStatusFailed, koInitParserFromText(nullptr, "", ""));
}

// --- the example SQL grammar ---

const char* const kGoodStatements[] = {
      "SELECT * FROM t",
      "select a, b AS x, t.*, count(*) from t1 a, s.t2 AS b where a.x = b.y and (c < 5 or d <> 'it''s')"
      " order by 1 desc, b asc",
      "SELECT DISTINCT name FROM emp WHERE name LIKE 'a\\_%' ESCAPE '\\' AND dept IN (1, 2, 3)"
      " AND sal BETWEEN 10 AND 20 AND mgr IS NOT NULL",
      "SELECT dept, SUM(sal), AVG(DISTINCT sal) FROM emp GROUP BY dept HAVING SUM(sal) > 1000",
      "SELECT a FROM t WHERE NOT (a = 1 OR b = 2) AND (a + b) * 2 >= 3 AND c != 4 AND d <= -1.5",
      "SELECT a || 'x', b / 2 FROM t WHERE a NOT LIKE 'x%' AND b NOT BETWEEN 1 AND 2 AND c IS NULL",
      "SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.a = t.a) AND b IN (SELECT b FROM v)",
      "SELECT \"my col\", `other` FROM \"my table\" x",
      "SELECT 1",
      "SELECT ''",
      "SELECT a FROM t INNER JOIN u ON t.a = u.a LEFT JOIN v ON v.b = u.b",
      "INSERT INTO t (a, b) VALUES (1, 'x')",
      "INSERT INTO t VALUES (-1.5, NULL, ?, .5)",
      "INSERT INTO t SELECT * FROM u",
      "UPDATE t SET a = a + 1, b = 'y' WHERE c = 2",
      "DELETE FROM t WHERE a NOT IN (SELECT b FROM u)",
      "DELETE FROM t;",
      "CREATE TABLE t (a INTEGER NOT NULL PRIMARY KEY, b VARCHAR(20), c DECIMAL(10,2) DEFAULT 0,"
      " d DOUBLE PRECISION, e DATE, f TIMESTAMP NULL)",
      "CREATE UNIQUE INDEX i ON t (a, b)",
      "DROP TABLE s.t",
      "DROP INDEX i",
      "SELECT {fn UCASE(name)}, {fn LEFT(name, 2)} FROM t WHERE d > {d '2020-01-01'}"
      " AND e < {ts '2020-01-01 10:00:00'} AND n LIKE 'a%' {escape '\\'}",
      "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}",
      "{call proc(1, ?)}",
      "{? = call s.p}",
      "{call p()}",
      "SELECT CASE WHEN a = 1 THEN 'x' WHEN b IS NULL OR c IN (1, 2) THEN 'y' ELSE 'z' END,"
      " CASE c WHEN 1 THEN 2 END FROM t WHERE CASE WHEN a > 0 THEN a END = 1",
      "SELECT CAST(a AS VARCHAR(10)), CAST(b + 1 AS DOUBLE PRECISION) FROM t UNION ALL SELECT a, b FROM u"
      " UNION SELECT 1, (SELECT 2) ORDER BY 1",
};

// Each of these must fail: empty input, unfinished clauses, doubled or dangling separators, an
// unclosed string, two semicolons, and set operators in the wrong place.
const char* const kBadStatements[] = {
      "",
      "SELECT",
      "SELECT FROM t",
      "SELECT a FROM",
      "SELECT a, FROM t",
      "SELECT a FROM t x y",
      "SELECT a b c FROM t",
      "SELECT a FROM t WHERE",
      "SELECT a FROM t WHERE a = = 1",
      "SELECT a FROM t WHERE a BETWEEN 1",
      "SELECT a FROM t WHERE (a = 1",
      "SELECT a FROM t WHERE a LIKE",
      "SELECT a FROM t WHERE a IN ()",
      "SELECT a FROM t ORDER a",
      "SELECT a FROM t GROUP BY",
      "select 'abc",
      "SELECT a FROM t;;",
      "INSERT INTO t VALUES 1",
      "INSERT t VALUES (1)",
      "UPDATE t SET",
      "UPDATE t SET a",
      "DELETE t",
      "CREATE TABLE t ()",
      "CREATE TABLE t (a)",
      "CREATE TABLE t (a VARCHAR(x))",
      "DROP t",
      "{call}",
      "SELECT {fn} FROM t",
      "SELECT a FROM t {oj u}",
      "SELECT a FROM t AS",
      "SELECT a FROM t WHERE a = 1 SELECT",
      "SELECT CASE END FROM t",
      "SELECT CASE WHEN a = 1 THEN 2 FROM t",
      "SELECT CAST(a) FROM t",
      "SELECT CAST(a AS b) FROM t",
      "SELECT a FROM t UNION",
      "SELECT a FROM t UNION ORDER BY a",
      "SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
};

// Holds one parser over the example SQL grammar and keywords, built once for the suite and shared
// by its tests. The helpers name tree nodes by the productions they reduce.
class SqlGrammar : public ::testing::Test {
 protected:
  // Static, so the example grammar is compiled once for all the tests rather than once per test.
  static void SetUpTestSuite() {
    parser_ = new KoParser;
    ASSERT_EQ(KoStatusOk, koInitParserFromText(parser_, koExampleSqlGrammar(), koExampleSqlKeywords()));
  }
  static void TearDownTestSuite() {
    delete parser_;
    parser_ = nullptr;
  }

  // Linear search of the grammar's productions by number; returns "?" when no production has the
  // number.
  static const char* name(int16_t number) {
    for (KoProduction* p = parser_->getGrammar()->getProductions(); p; p = p->nextProduction())
      if (p->getNumber() == number) return p->getName();
    return "?";
  }
  // The first node (depth first) of a production.
  static const KoReduction* find(const KoReduction* r, const char* production) {
    // Checks r, then everything below r, then r's later siblings, so the first match in
    // depth-first order wins.
    for (; r; r = r->nextSibling()) {
      if (!r->terminal() && std::string(name(r->reductNumber())) == production) return r;
      if (const KoReduction* in = find(r->child(), production)) return in;
    }
    return nullptr;
  }
  // A node's children: terminals as their text, productions as their names.
  static std::string children(const KoReduction* r) {
    // A terminal without text adds an empty word. A null node gives an empty string, which lets
    // the comparisons run on trees of failed parses.
    std::string out;
    for (const KoReduction* c = r ? r->child() : nullptr; c; c = c->nextSibling()) {
      if (!out.empty()) out += ' ';
      out += c->terminal() ? (c->string() ? c->string() : "") : name(c->reductNumber());
    }
    return out;
  }
  // Every terminal under r, in order: the statement's tokens as the tree holds them.
 public:
  // Public, so that SqlGrammarDbcs, a separate fixture, can flatten trees with the same code.
  static void leavesOf(const KoReduction* r, std::string& out) { leaves(r, out); }

 protected:
  // A terminal's text is appended before its children are visited; a nonterminal adds nothing
  // itself, only what lies below it.
  static void leaves(const KoReduction* r, std::string& out) {
    for (; r; r = r->nextSibling()) {
      if (r->terminal()) {
        if (!out.empty()) out += ' ';
        out += r->string() ? r->string() : "";
      }
      leaves(r->child(), out);
    }
  }

  static KoParser* parser_;
};
// Set in SetUpTestSuite and reset to null in TearDownTestSuite.
KoParser* SqlGrammar::parser_ = nullptr;

// Every statement must parse, and deleting the root must free the whole tree, bringing the live
// count back to its value before the parse.
TEST_F(SqlGrammar, StatementsThatParse) {
  for (const char* text : kGoodStatements) {
    int32_t before = koTestLiveAllocations();
    KoReduction* root = nullptr;
    EXPECT_EQ(KoStatusOk, parser_->parse(text, &root)) << text;
    delete root;
    EXPECT_EQ(before, koTestLiveAllocations()) << text;
  }
}

TEST_F(SqlGrammar, StatementsThatFail) {
  for (const char* text : kBadStatements) {
    int32_t before = koTestLiveAllocations();
    // A non-null starting value shows that a failure writes null into root.
    KoReduction* root = reinterpret_cast<KoReduction*>(1);
    EXPECT_EQ(KoStatusFailed, parser_->parse(text, &root)) << text;
    // A failed parse hands back no partial tree and keeps none of the memory its work took.
    EXPECT_EQ(nullptr, root) << text;
    EXPECT_EQ(before, koTestLiveAllocations()) << text;
  }
}

// For each statement, the first node of each listed production must have exactly the listed
// children. Keywords keep the case they were written in ("SeLeCt"), <> shows as its two
// punctuation tokens, and a string shows as its quote, its contents as one terminal, and its
// closing quote.
TEST_F(SqlGrammar, TreesHaveTheGrammarsShape) {
  struct Node {
    const char* production;
    const char* children;
  };
  struct Case {
    const char* text;
    std::vector<Node> nodes;
  } cases[] = {
      {"SeLeCt a, t.b x FROM t WHERE a < 5 ORDER BY a DESC",
       {{"goal", "statement"},
        {"select-statement", "query order-by"},
        {"query", "SeLeCt select-list from-clause where-clause"},
        {"select-list", "select-item , select-item"},
        {"column-ref", "identifier"},
        {"alias", "identifier"},
        {"predicate-tail", "comparison-operator expression"},
        {"comparison-operator", "<"},
        {"order-by", "ORDER BY sort-key"},
        {"sort-key", "expression DESC"}}},
      {"select * from t where a <> 1",
       {{"select-list", "*"}, {"comparison-operator", "< >"}, {"table-primary", "table-name"}}},
      {"SELECT t.* FROM s.t AS u", {{"select-item", "identifier . *"}, {"table-primary", "table-name AS alias"},
                                    {"table-name", "identifier . identifier"}}},
      {"SELECT 'a b' FROM t", {{"string", "' a b '"}}},
      {"SELECT a FROM t WHERE NOT a IS NULL OR b NOT IN (1, 2) AND c LIKE 'x' {escape '!'}",
       {{"search-condition", "boolean-term OR boolean-term"},
        {"boolean-factor", "NOT boolean-factor"},
        {"predicate-tail", "IS NULL"},
        {"escape-clause", "{ escape expression }"}}},
      {"INSERT INTO t (a, b) VALUES (1, 'x')",
       {{"insert-statement", "INSERT INTO table-name ( column-list ) insert-source"},
        {"insert-source", "VALUES ( argument-list )"},
        {"argument-list", "expression , expression"}}},
      {"CREATE TABLE t (d DOUBLE PRECISION NOT NULL, n NUMERIC(10, 2))",
       {{"create-table", "CREATE TABLE table-name ( column-definition , column-definition )"},
        {"column-definition", "identifier data-type column-constraint"},
        {"data-type", "DOUBLE PRECISION"},
        {"column-constraint", "NOT NULL"}}},
      {"{? = call p(1)}", {{"procedure-call", "{ ? = call table-name ( argument-list ) }"}}},
      {"SELECT CASE x WHEN 1 THEN 'a' ELSE 'b' END, CASE WHEN x > 1 THEN 2 END FROM t",
       {{"case-expression", "CASE expression when-clause else-clause END"},
        {"when-clause", "WHEN expression THEN expression"},
        {"else-clause", "ELSE expression"}}},
      {"SELECT CASE WHEN x > 1 THEN 2 END FROM t", {{"when-clause", "WHEN search-condition THEN expression"}}},
      {"SELECT CAST(x AS NUMERIC(10, 2)) FROM t UNION ALL SELECT y FROM u ORDER BY 1",
       {{"select-statement", "query union-clause order-by"},
        {"union-clause", "UNION ALL query"},
        {"cast-expression", "CAST ( expression AS data-type )"}}},
  };
  for (const Case& c : cases) {
    KoReduction* root = nullptr;
    // ASSERT ends the whole test at the first statement that fails, since its tree is needed for
    // the node checks.
    ASSERT_EQ(KoStatusOk, parser_->parse(c.text, &root)) << c.text;
    for (const Node& n : c.nodes) {
      const KoReduction* r = find(root, n.production);
      ASSERT_NE(nullptr, r) << n.production << " in «" << c.text << "»";
      EXPECT_EQ(n.children, children(r)) << n.production << " in «" << c.text << "»";
    }
    delete root;
  }
}

// The analysis that leaves out choices with defaults changes no answer and no tree.
TEST_F(SqlGrammar, ChoicesLeftOutChangeNoAnswer) {
  // A second parser over the same texts. Marking every transition of every production's state
  // chain with setMayNeedDefault(1) keeps every choice in this parser, so the shared parser, which
  // leaves some out, can be compared against it.
  KoParser full;
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&full, koExampleSqlGrammar(), koExampleSqlKeywords()));
  for (KoProduction* p = full.getGrammar()->getProductions(); p; p = p->nextProduction())
    for (KoParseState* st = p->getStartState(); st; st = st->nextStateInChain())
      for (KoStateTransition* t = st->getTransitions(); t; t = t->nextTransition()) t->setMayNeedDefault(1);
  // Good and bad statements together, so that failures must agree as well as successes.
  std::vector<const char*> all(std::begin(kGoodStatements), std::end(kGoodStatements));
  all.insert(all.end(), std::begin(kBadStatements), std::end(kBadStatements));
  for (const char* text : all) {
    KoReduction* lean = nullptr;
    KoReduction* kept = nullptr;
    // The statuses must be equal. Failed parses still go through the comparisons below, because
    // leaves and children both accept a null node.
    EXPECT_EQ(full.parse(text, &kept), parser_->parse(text, &lean)) << text;
    std::string a, b;
    leaves(lean, a);
    leaves(kept, b);
    EXPECT_EQ(b, a) << text;
    // Besides the tokens, the top query node must have the same children, so the shape agrees as
    // well as the text.
    EXPECT_EQ(children(find(kept, "query")), children(find(lean, "query"))) << text;
    delete lean;
    delete kept;
  }
}

// Terminal texts keep their case, and a doubled quote inside a literal stays doubled in the
// contents terminal.
TEST_F(SqlGrammar, TerminalsKeepTheirTypesAndTexts) {
  KoReduction* root = nullptr;
  ASSERT_EQ(KoStatusOk, parser_->parse("select Name from T where x = 'It''s' and y = 12", &root));
  std::string all;
  leaves(root, all);
  EXPECT_EQ("select Name from T where x = ' It''s ' and y = 12", all);
  const KoReduction* query = find(root, "query");
  ASSERT_NE(nullptr, query);
  // The first child of query is the select keyword, and its number is the one the example keyword
  // list gives it.
  EXPECT_EQ(100, query->child()->reductNumber()) << "a keyword's number from the keyword list";
  const KoReduction* string = find(root, "string");
  ASSERT_NE(nullptr, string);
  // A string node holds the opening quote and then the whole contents as a single token of type
  // lxLiteralContents.
  EXPECT_EQ(lxLiteralQuote, string->child()->reductNumber());
  EXPECT_EQ(lxLiteralContents, string->child()->nextSibling()->reductNumber());
  const KoReduction* number = find(root, "unsigned-number");
  ASSERT_NE(nullptr, number);
  EXPECT_EQ(lxNumber, number->child()->reductNumber());
  delete root;
}

// Typical statements open no choice: the first token, or else the next one, decides every
// alternative, so the parse reads each token once and builds as it goes. Its only memory
// requests are then one per node of the tree (a token's text lives in its node; the parse
// stack, choices and memo start inside the parse itself). (A few
// constructs still need a third token, and open a choice that the next tokens settle:
// "t.*" beside "t.a" in a select list, COUNT(*) beside COUNT(a), a function call beside a
// column, CREATE UNIQUE INDEX; a parenthesis that opens a condition or an expression may
// need the whole parenthesis.)
TEST_F(SqlGrammar, TypicalStatementsOpenNoChoice) {
  const char* statements[] = {
      "SELECT id, name, balance FROM customers WHERE id = 42",
      "SELECT * FROM customers WHERE name LIKE 'Sm%' ESCAPE '!' AND region_code IN ('EU', 'US', 'APAC') AND "
      "balance BETWEEN 100 AND 5000 AND created_at IS NOT NULL",
      "SELECT DISTINCT a, b AS x FROM t, u v WHERE a <> 1 AND b >= 2 OR c IS NULL ORDER BY a DESC, b",
      "SELECT SUM(a), MAX(DISTINCT b) FROM t GROUP BY b HAVING SUM(a) > 10 AND t.c = u.d",
      "INSERT INTO orders (id, customer_id, price, qty, status) VALUES (1001, 42, 19.99, 3, 'open')",
      "UPDATE customers SET balance = balance - 25.5, status = 'closed' WHERE id = 7 OR name = 'it''s'",
      "DELETE FROM orders WHERE status <> 'open' AND qty = 0",
      "CREATE TABLE audit (id INTEGER NOT NULL PRIMARY KEY, who VARCHAR(40), at TIMESTAMP, amount DECIMAL(12,2))",
      "DROP INDEX i ON t",
      "DROP TABLE t",
  };
  // Counts r, its later siblings and everything below them: each sibling adds one for itself plus
  // the size of its subtree.
  std::function<uint32_t(const KoReduction*)> nodes = [&](const KoReduction* r) {
    uint32_t n = 0;
    for (; r; r = r->nextSibling()) n += 1 + nodes(r->child());
    return n;
  };
  for (const char* text : statements) {
    KoReduction* root = nullptr;
    ASSERT_EQ(KoStatusOk, parser_->parse(text, &root)) << text;
    const uint32_t count = nodes(root);
    delete root;
    // The walk's count of fault points must equal the node count, that is, one memory request per
    // tree node. The callback reports whether its parse succeeded and frees whatever tree it got.
    uint32_t points = walkMemoryFaults([&] {
      KoReduction* r = nullptr;
      bool ok = parser_->parse(text, &r) == KoStatusOk;
      delete r;
      return ok;
    });
    EXPECT_EQ(count, points) << text;
  }
}

// A parse that fails under an injected fault may report failure, but it must never also return a
// tree; each run deletes what it got.
TEST_F(SqlGrammar, ParseWalksMemoryFaults) {
  uint32_t points = walkMemoryFaults([&] {
    KoReduction* root = nullptr;
    KoStatus st = parser_->parse("SELECT a, t.b FROM t WHERE a LIKE 'x%' AND b IN (1, 2) ORDER BY a", &root);
    bool ok = st == KoStatusOk && root;
    if (st != KoStatusOk && root) ADD_FAILURE() << "a tree with a failed status";
    delete root;
    return ok;
  });
  // This statement needs more than 50 memory requests, so the walk covers many different failure
  // points.
  EXPECT_GT(points, 50u);
}

// Compiling the example grammar under each injected fault: the returned status and isOK must
// always agree.
TEST_F(WithErrors, ExampleGrammarCompileWalksMemoryFaults) {
  uint32_t points = walkMemoryFaults([&] {
    KoParser* p = new KoParser;
    // A null from new counts as a failed run.
    if (!p) return false;
    bool ok = koInitParserFromText(p, koExampleSqlGrammar(), koExampleSqlKeywords()) == KoStatusOk;
    if (ok != p->isOK()) ADD_FAILURE() << "status and isOK disagree";
    delete p;
    return ok;
  });
  // Compiling the grammar makes over 500 memory requests, each of which the walk fails in turn.
  EXPECT_GT(points, 500u);
}

// Identifiers and literals holding double-byte characters: on code page 932 "\x95\x5C" is
// one letter (its trail byte is a backslash); on 1252 the bytes are no word at all.
class SqlGrammarDbcs : public CodePageTest {};

// On a double-byte page every text must parse and give the listed tokens. On the single-byte page
// only the literal case parses, because inside quotes the bytes are contents rather than a word.
TEST_P(SqlGrammarDbcs, DoubleByteIdentifiersAndLiterals) {
  KoParser parser;
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&parser, koExampleSqlGrammar(), koExampleSqlKeywords()));
  struct Case {
    const char* text;
    bool bothPages;  // parses on 1252 too
    const char* tokens;
  } cases[] = {
      {"SELECT \x95\x5C FROM t", false, "SELECT \x95\x5C FROM t"},
      {"SELECT a\x95\x5C.b FROM t", false, "SELECT a\x95\x5C . b FROM t"},
      {"SELECT 'a\x95\x5C' FROM t", true, "SELECT ' a\x95\x5C ' FROM t"},
  };
  for (const Case& c : cases) {
    KoReduction* root = nullptr;
    KoStatus st = parser.parse(c.text, &root);
    // Identifier cases must be refused on a single-byte page; nothing more is checked for them
    // there.
    if (!dbcs() && !c.bothPages) {
      EXPECT_EQ(KoStatusFailed, st) << c.text;
      continue;
    }
    ASSERT_EQ(KoStatusOk, st) << c.text;
    std::string tokens;
    // Tokens are joined by blanks. The second case shows the double-byte letter staying inside the
    // identifier before the dot, and the literal case shows the quotes and the contents as
    // separate tokens.
    SqlGrammar::leavesOf(root, tokens);
    EXPECT_EQ(c.tokens, tokens);
    delete root;
  }
}
// The tests run once for each code-page parameter registered here, and dbcs() chooses the
// expectations.
KO_CODE_PAGE_TESTS(SqlGrammarDbcs);

}  // namespace
