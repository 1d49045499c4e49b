#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ko/koerror.h"
#include "ko/kogramtx.h"
#include "ko/koparse.h"
#include "ko/corehooks.h"
#include "ko/parsehooks.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"
#include "support/parseimage.h"

namespace {

constexpr int16_t kSelect = 100, kFrom = 101;

// Keywords A to E (single letters make the small grammars readable).
const std::string kKeywords =
    image({{"SELECT", kSelect}, {"FROM", kFrom}, {"A", 200}, {"B", 201}, {"C", 202}, {"D", 203}});

// The tree as text: terminals as their text, productions as number(children).
std::string shape(const KoReduction* r) {
  std::string out;
  for (; r; r = r->nextSibling()) {
    if (!out.empty()) out += ' ';
    if (r->terminal()) {
      out += r->string() ? r->string() : "?";
    } else {
      out += std::to_string(r->reductNumber()) + "(" + shape(r->child()) + ")";
    }
  }
  return out;
}

class Recorder : public KoParser {
 public:
  using KoParser::KoParser;
  int16_t drop = 0;
  std::vector<std::pair<int16_t, std::string>> failures;
  KoReduction* ReductProc(int16_t number, KoReduction* first) override {
    if (number == drop) {
      KoReduction holder;
      holder.appendChild(first);
      return nullptr;
    }
    return KoParser::ReductProc(number, first);
  }
  uint32_t FailProc(int16_t type, const char* text, int16_t number, const char* name,
                    KoStateTransition*) override {
    failures.push_back({number, std::string(name ? name : "") + ":" + std::to_string(type) + ":" + (text ? text : "")});
    return 0;
  }
};

struct Case {
  std::vector<std::string> grammar;
  const char* text;
  const char* tree;  // null: the parse fails
};

TEST(ParserTest, ParsesIntoTrees) {
  const Case cases[] = {
      {{"goal ::= SELECT alphanum"}, "select abc", "1000(select abc)"},
      {{"goal ::= SELECT alphanum"}, "select abc def", nullptr},
      {{"goal ::= alphanum SELECT | alphanum FROM"}, "x from", "1000(x from)"},
      {{"goal ::= x | y", "x ::= alphanum , alphanum", "y ::= alphanum , number"}, "u , 5", "1000(1002(u , 5))"},
      // several levels of ambiguous alternatives
      {{"goal ::= x C | x D", "x ::= y A | y B", "y ::= alphanum . | alphanum"}, "q . b d", "1000(1001(1002(q .) b) d)"},
      // the faults: choices made inside one production, a return in the goal frame
      // found by backtracking, optional material followed by the same token
      {{"goal ::= p D", "p ::= { A | A } { B | B }"}, "a b d", "1000(1001(a b) d)"},
      {{"goal ::= D [ A B ] A C"}, "d a c", "1000(d a c)"},
      {{"goal ::= alphanum { , alphanum }* , number"}, "x , y , 5", "1000(x , y , 5)"},
      {{"goal ::= { A | A A B | B C }+"}, "a a b", "1000(a a b)"},
      {{"goal ::= { A | A A B | B C }+"}, "a b", nullptr},
      // ordered choice: the first alternative that lets the production return wins
      {{"goal ::= p C", "p ::= A | A B"}, "a b c", nullptr},
      {{"goal ::= p C", "p ::= A B | A"}, "a b c", "1000(1001(a b) c)"},
      {{"goal ::= ' literal-contents '"}, "'abc def'", "1000(' abc def ')"},
      {{"goal ::= ' literal-contents '"}, "\"abc def\"", nullptr},
      {{"goal ::= literal-contents"}, "abc", nullptr},
      // rewinds and backtracking inside a literal, across one, and back over a taken inside
      {{"goal ::= ' p '", "p ::= ~ab ~cd ~ef | ~ab ~cd"}, "'ab cd'", "1000(' 1001(ab cd) ')"},
      {{"goal ::= x ' literal-contents ' A | x ' literal-contents ' B", "x ::= alphanum"}, "q 'abc' b",
       "1000(1001(q) ' abc ' b)"},
      {{"goal ::= ' p ' C | ' literal-contents ' D", "p ::= ~ab ~cd"}, "'ab cd' d", "1000(' ab cd ' d)"},
      {{"goal ::= ' p ' C | ' literal-contents ' D", "p ::= ~ab ~cd"}, "'ab cd' c", "1000(' 1001(ab cd) ' c)"},
  };
  for (const Case& c : cases) {
    std::string g = grammar(c.grammar);
    KoParser parser(g.data(), kKeywords.data());
    ASSERT_TRUE(parser.isOK()) << c.grammar[0];
    int32_t before = koTestLiveAllocations();
    KoReduction* root = reinterpret_cast<KoReduction*>(1);
    KoStatus st = parser.parse(c.text, &root);
    if (c.tree) {
      ASSERT_EQ(KoStatusOk, st) << c.grammar[0] << " on «" << c.text << "»";
      ASSERT_NE(nullptr, root);
      EXPECT_EQ(c.tree, shape(root)) << c.grammar[0] << " on «" << c.text << "»";
      delete root;
    } else {
      EXPECT_EQ(KoStatusFailed, st) << c.grammar[0] << " on «" << c.text << "»";
      EXPECT_EQ(nullptr, root);
    }
    EXPECT_EQ(before, koTestLiveAllocations()) << c.grammar[0] << " on «" << c.text << "»";
  }
}

// Compilation leaves a choice open with a state's default only where the default could go on
// with the token. Parsing with every such choice kept must give the same answers and trees
// (the default of a transition is 1, what the parser did before the analysis).
TEST(ParserTest, ChoicesLeftOutWithTheDefaultChangeNoAnswer) {
  const std::vector<std::vector<std::string>> grammars = {
      {"goal ::= D [ A B ] A C"},
      {"goal ::= D [ A B ] C"},
      {"goal ::= alphanum { , alphanum }* , number"},
      {"goal ::= x A", "x ::= B [ A ]"},
      {"goal ::= x [ C ] y", "x ::= A { B }*", "y ::= B | C D"},
      {"goal ::= { A | A A B | B C }+"},
      {"goal ::= p D", "p ::= { A | A } { B | B }"},
      {"goal ::= x C | x D", "x ::= y A | y B", "y ::= alphanum . | alphanum"},
      {"goal ::= e", "e ::= t { + t }*", "t ::= number | ( e ) [ + number ]"},
      {"goal ::= A [ x ] B", "x ::= B [ C ]", "z ::= x"},
  };
  const char* words[] = {"a", "b", "c", "d", ",", "5", "x", "+", "(", ")"};
  std::vector<std::string> inputs = {""};
  for (size_t from = 0, len = 0; len < 4; ++len) {
    const size_t to = inputs.size();
    for (size_t i = from; i < to; ++i)
      for (const char* w : words) inputs.push_back(inputs[i] + (inputs[i].empty() ? "" : " ") + w);
    from = to;
  }
  int clearedInAll = 0;
  for (const auto& texts : grammars) {
    std::string g = grammar(texts);
    KoParser lean(g.data(), kKeywords.data());
    KoParser full(g.data(), kKeywords.data());
    ASSERT_TRUE(lean.isOK() && full.isOK()) << texts[0];
    int cleared = 0;
    for (KoProduction* p = full.getGrammar()->getProductions(); p; p = p->nextProduction())
      for (KoParseState* st = p->getStartState(); st; st = st->nextStateInChain())
        for (KoStateTransition* t = st->getTransitions(); t; t = t->nextTransition()) {
          cleared += t->mayNeedDefault() ? 0 : 1;
          t->setMayNeedDefault(1);
        }
    clearedInAll += cleared;
    int accepted = 0;
    for (const std::string& text : inputs) {
      KoReduction* a = nullptr;
      KoReduction* b = nullptr;
      KoStatus sa = lean.parse(text.c_str(), &a);
      KoStatus sb = full.parse(text.c_str(), &b);
      EXPECT_EQ(sb, sa) << texts[0] << " on «" << text << "»";
      if (a && b) {
        EXPECT_EQ(shape(b), shape(a)) << texts[0] << " on «" << text << "»";
      }
      accepted += sa == KoStatusOk ? 1 : 0;
      delete a;
      delete b;
    }
    EXPECT_GT(accepted, 0) << texts[0];
  }
  EXPECT_GT(clearedInAll, 3);
}

TEST(ParserTest, FollowersOfAProductionKeepTheChoiceOpen) {
  // In x, "[ A ]" is followed by whatever follows x: the A of goal keeps the choice (tried
  // while x has not returned; once x returns, it has decided, as always).
  std::string g = grammar({"goal ::= x A", "x ::= B [ A ]", "y ::= D [ C ] A"});
  KoParser parser(g.data(), kKeywords.data());
  ASSERT_TRUE(parser.isOK());
  const KoStateTransition* inX = parser.getGrammar()->findProduction("x")->getStartState()->getTransitions()
                                     ->getNextParseState()->getTransitions()->getNextParseState()->getTransitions();
  ASSERT_NE(nullptr, inX);
  EXPECT_EQ(200, inX->getTokenType());
  EXPECT_EQ(1u, inX->mayNeedDefault());
  const KoStateTransition* inY = parser.getGrammar()->findProduction("y")->getStartState()->getTransitions()
                                     ->getNextParseState()->getTransitions()->getNextParseState()->getTransitions();
  ASSERT_NE(nullptr, inY);
  EXPECT_EQ(202, inY->getTokenType());
  EXPECT_EQ(0u, inY->mayNeedDefault()) << "what follows [ C ] is A";
  KoReduction* root = nullptr;
  ASSERT_EQ(KoStatusOk, parser.parse("b a a", &root));
  EXPECT_EQ("1000(1001(b a) a)", shape(root));
  delete root;
  ASSERT_EQ(KoStatusOk, parser.changeGoal("x"));
  ASSERT_EQ(KoStatusOk, parser.parse("b a", &root)) << "as the goal, x is followed by the end";
  EXPECT_EQ("1001(b a)", shape(root));
  delete root;
}

TEST(ParserTest, TerminalsCarryTheInputTokens) {
  std::string g = grammar({"goal ::= SELECT alphanum"});
  KoParser parser(g.data(), kKeywords.data());
  KoReduction* root = nullptr;
  ASSERT_EQ(KoStatusOk, parser.parse("SeLeCt abc", &root));
  EXPECT_FALSE(root->terminal());
  EXPECT_EQ(1000, root->reductNumber());
  KoReduction* k = root->child();
  ASSERT_NE(nullptr, k);
  EXPECT_TRUE(k->terminal());
  EXPECT_EQ(kSelect, k->reductNumber());
  EXPECT_EQ(root, k->parent());
  KoReduction* id = k->nextSibling();
  ASSERT_NE(nullptr, id);
  EXPECT_EQ(lxIdentifier, id->reductNumber());
  EXPECT_STREQ("abc", id->string());
  EXPECT_EQ(k, id->prevSibling());
  EXPECT_EQ(root, id->getGoal());
  delete root;
}

TEST(ParserTest, ReductProcShapesAndFailProcReportsFrames) {
  std::string g = grammar({"goal ::= SELECT x FROM", "x ::= alphanum"});
  Recorder parser(g.data(), kKeywords.data());
  ASSERT_TRUE(parser.isOK());
  parser.drop = 1001;
  KoReduction* root = nullptr;
  ASSERT_EQ(KoStatusOk, parser.parse("select u from", &root));
  EXPECT_EQ("1000(select from)", shape(root));
  delete root;

  EXPECT_EQ(KoStatusFailed, parser.parse("select u select", &root));
  ASSERT_EQ(1u, parser.failures.size());
  EXPECT_EQ(1000, parser.failures[0].first);
  EXPECT_EQ("goal:100:select", parser.failures[0].second);

  // A character no token starts with is reported too, as type 0 with its text.
  parser.failures.clear();
  EXPECT_EQ(KoStatusFailed, parser.parse("select \x95", &root));
  ASSERT_EQ(1u, parser.failures.size());
  EXPECT_EQ("goal:0:\x95", parser.failures[0].second);

  std::string deep = grammar({"goal ::= SELECT x", "x ::= alphanum FROM"});
  Recorder p2(deep.data(), kKeywords.data());
  EXPECT_EQ(KoStatusFailed, p2.parse("select u select", &root));
  ASSERT_EQ(2u, p2.failures.size()) << "every frame, from the goal's up";
  EXPECT_EQ(1000, p2.failures[0].first);
  EXPECT_EQ(1001, p2.failures[1].first);
}

TEST(ParserTest, NotOkParsersAndInit) {
  KoParser none;
  KoReduction* root = reinterpret_cast<KoReduction*>(1);
  EXPECT_EQ(KoStatusFailed, none.parse("x", &root));
  EXPECT_EQ(nullptr, root);
  std::string bad = grammar({"goal ::= missing"});
  EXPECT_EQ(KoStatusFailed, none.init(bad.data(), kKeywords.data()));
  EXPECT_FALSE(none.isOK());
  const resourceElement g[] = {{"goal ::= SELECT number", 1000}};
  const resourceElement k[] = {{"SELECT", kSelect}};
  ASSERT_EQ(KoStatusOk, none.init(g, 1, k, 1));
  ASSERT_EQ(KoStatusOk, none.parse("select 7", &root));
  EXPECT_EQ("1000(select 7)", shape(root));
  delete root;
}

TEST(ParserTest, ParseWalksMemoryFaults) {
  std::string g = grammar({"goal ::= x C | x D", "x ::= y A | y B", "y ::= alphanum . | alphanum",
                           "z ::= ' literal-contents '"});
  KoParser parser(g.data(), kKeywords.data());
  ASSERT_TRUE(parser.isOK());
  uint32_t points = walkMemoryFaults([&] {
    KoReduction* root = nullptr;
    KoStatus st = parser.parse("q . b d", &root);
    bool ok = st == KoStatusOk && root;
    if (st != KoStatusOk && root) ADD_FAILURE() << "a tree with a failed status";
    delete root;
    return ok;
  });
  // Backtracking asks for nothing: the requests are the seven nodes of the tree.
  EXPECT_EQ(7u, points);

  // Saved places inside a literal (a literal scanner each) and a rewind back over it.
  std::string lit = grammar({"goal ::= ' p ' C | ' literal-contents ' D", "p ::= ~ab ~cd | ~ab"});
  KoParser literal(lit.data(), kKeywords.data());
  ASSERT_TRUE(literal.isOK());
  uint32_t literalPoints = walkMemoryFaults([&] {
    KoReduction* root = nullptr;
    KoStatus st = literal.parse("'ab cd' d", &root);
    bool ok = st == KoStatusOk && root;
    if (ok && shape(root) != "1000(' ab cd ' d)") ADD_FAILURE() << shape(root);
    delete root;
    return ok;
  });
  EXPECT_GT(literalPoints, 5u);

  uint32_t compilePoints = walkMemoryFaults([&] {
    KoParser* p = new KoParser(g.data(), kKeywords.data());
    if (!p) return false;
    bool ok = p->isOK();
    delete p;
    return ok;
  });
  EXPECT_GT(compilePoints, 10u);
}

// --- bounded work: the memo, the nesting limit and the step limit ---

// The test's error list collects every record.
struct Errors : ScopedErrorList {
  Errors() : ScopedErrorList(1) {}
};

// The memo switched off for a scope.
struct NoMemo {
  NoMemo() { koTestParserMemo(false); }
  ~NoMemo() { koTestParserMemo(true); }
};

// The compiled dispatch switched off for a scope.
struct NoDispatch {
  NoDispatch() { koTestParserDispatch(false); }
  ~NoDispatch() { koTestParserDispatch(true); }
};

// The scanner's and the lexer's common paths switched off for a scope.
struct NoQuickTokens {
  NoQuickTokens() { koTestQuickTokens(false); }
  ~NoQuickTokens() { koTestQuickTokens(true); }
};

// Takes away what compilation found out of the tokens after each transition, so that the
// parser tries every option as it would without it.
void forgetPredictions(KoParser& parser) {
  for (KoProduction* p = parser.getGrammar()->getProductions(); p; p = p->nextProduction())
    for (KoParseState* st = p->getStartState(); st; st = st->nextStateInChain())
      for (KoStateTransition* t = st->getTransitions(); t; t = t->nextTransition()) t->setAfter(nullptr, 1);
}

// Parses text with every shortcut of the parser at work (with), then with neither the memo
// nor the predictions nor the scanner's and lexer's common paths (without) and with the
// compiled dispatch off (with again): the three give the same status, tree and failure
// reports. Returns the first status.
KoStatus expectSameParses(Recorder& with, Recorder& without, const std::string& text, const std::string& label) {
  KoReduction* trees[3] = {nullptr, nullptr, nullptr};
  KoStatus status[3];
  std::vector<std::pair<int16_t, std::string>> failures[3];
  for (int i = 0; i < 3; ++i) {
    Recorder& parser = i == 1 ? without : with;
    parser.failures.clear();
    if (i == 0) status[i] = parser.parse(text.c_str(), &trees[i]);
    if (i == 1) {
      NoMemo off;
      NoQuickTokens general;
      status[i] = parser.parse(text.c_str(), &trees[i]);
    }
    if (i == 2) {
      NoDispatch off;
      status[i] = parser.parse(text.c_str(), &trees[i]);
    }
    failures[i] = parser.failures;
  }
  for (int i = 1; i < 3; ++i) {
    const char* how = i == 1 ? " without memo, predictions and common token paths" : " without dispatch";
    EXPECT_EQ(status[i], status[0]) << label << " on «" << text << "»" << how;
    EXPECT_EQ(shape(trees[i]), shape(trees[0])) << label << " on «" << text << "»" << how;
    EXPECT_EQ(failures[i], failures[0]) << label << " on «" << text << "»" << how;
  }
  for (KoReduction* r : trees) delete r;
  return status[0];
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// What the parser remembers while choices are open, the options it passes over for the
// token that follows, and the transitions it takes from the compiled rows change no
// answer, no tree and no failure report: every input of up to six tokens over each
// grammar, parsed as it is, with neither the memo nor the predictions, and without the
// dispatch. The grammars make the parser decide, fail and go back inside productions,
// across them and in the goal's frame, over identifiers with and without texts, literals
// and defaults.
TEST(ParserBounds, ShortcutsChangeNoResult) {
  struct Grammar {
    std::vector<std::string> texts;
    std::vector<const char*> words;  // the inputs: every sequence of up to six of them
  } const grammars[] = {
      {{"goal ::= x C | x D", "x ::= y A | y B", "y ::= alphanum . | alphanum"}, {"q", ".", "a", "b", "c", "d"}},
      {{"goal ::= { A | A }+ D"}, {"a", "c", "d"}},
      {{"goal ::= { A [ B ] | A }+ D"}, {"a", "b", "c", "d"}},
      {{"goal ::= { A | A A B | B C }+"}, {"a", "b", "c"}},
      {{"goal ::= p D", "p ::= { A | A } { B | B }"}, {"a", "b", "d"}},
      {{"goal ::= e", "e ::= t { + t }*", "t ::= number | ( e ) [ + number ] | ( e ) D"}, {"5", "+", "(", ")", "d"}},
      {{"goal ::= c", "c ::= b { B b }*", "b ::= ( c ) | p", "p ::= e = e | e", "e ::= A | ( e )"},
       {"a", "b", "(", ")", "="}},
      {{"goal ::= x [ C ] y", "x ::= A { B }*", "y ::= B | C D"}, {"a", "b", "c", "d"}},
      {{"goal ::= s [ ; ]", "s ::= x A | x B | x", "x ::= ( x ) | ( x x ) | A"}, {"a", "b", "(", ")", ";"}},
      {{"goal ::= ( goal ) | ( goal ) A | A"}, {"a", "(", ")"}},
      {{"goal ::= x ' literal-contents ' A | x ' literal-contents ' B | x ' p '", "x ::= ( x ) | ( x ) A | A",
        "p ::= ~ab ~cd | ~ab"},
       {"a", "b", "(", ")", "'ab cd'", "'ab'"}},
  };
  for (const Grammar& gr : grammars) {
    const auto& texts = gr.texts;
    std::vector<std::string> inputs = {""};
    for (size_t from = 0, len = 0; len < 6; ++len) {
      const size_t to = inputs.size();
      for (size_t i = from; i < to; ++i)
        for (const char* w : gr.words) inputs.push_back(inputs[i] + (inputs[i].empty() ? "" : " ") + w);
      from = to;
    }
    std::string g = grammar(texts);
    Recorder with(g.data(), kKeywords.data());
    Recorder without(g.data(), kKeywords.data());
    ASSERT_TRUE(with.isOK() && without.isOK()) << texts[0];
    forgetPredictions(without);
    int accepted = 0;
    for (const std::string& text : inputs)
      accepted += expectSameParses(with, without, text, texts[0]) == KoStatusOk ? 1 : 0;
    EXPECT_GT(accepted, 0) << texts[0];
  }
}

// The example grammar too: every statement of its tests, and statements that make it try
// both readings of a parenthesis, with and without the shortcuts.
TEST(ParserBounds, ShortcutsChangeNoSqlTree) {
  Recorder with, without;
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&with, koExampleSqlGrammar(), koExampleSqlKeywords()));
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&without, koExampleSqlGrammar(), koExampleSqlKeywords()));
  forgetPredictions(without);
  const char* statements[] = {
      "SELECT a FROM t WHERE ((((a = 1)))) AND ((a)) = 1 AND (((a) + 1) * 2 > 3 OR (SELECT a FROM t) = 1)",
      "SELECT (((1))), ((SELECT a FROM t)), (a + (b)) FROM t WHERE a IN (SELECT a FROM t WHERE (b) IN (1, 2))",
      "SELECT a FROM t WHERE ((a) = (b) OR ((a) IN (1)) AND NOT ((a) BETWEEN (1) AND ((2))))",
      "SELECT a FROM t WHERE ((a) = 1",
      "SELECT a FROM t WHERE ((a) = 1))",
      "SELECT a FROM t WHERE ((((a)))) b",
      "SELECT COUNT(*), COUNT(a), f(a, (b)), {fn g((1))} FROM t WHERE EXISTS (SELECT * FROM u)",
      "CREATE TABLE t (a DOUBLE PRECISION, b DOUBLE, c INDEX)",
      "SELECT a, t.b, t.*, f(x), g(), c d, e AS h FROM t WHERE a = 1 AND f(1 2) = 3",
      "SELECT a b c FROM t",
      "SELECT t. FROM t",
      "SELECT f(1 FROM t",
      "CREATE INDEX i ON t (a)",
      "CREATE TABLE t (a INTEGER)",
      "CREATE VIEW v",
      "SELECT {fn f(a)}, {d '2020-01-01'}, {oj} FROM t",
  };
  for (const char* text : statements) {
    (void)expectSameParses(with, without, text, "sql");
  }
}

TEST(ParserBounds, NestingPastTheLimitFailsWithItsRecord) {
  Errors errors;
  std::string g = grammar({"goal ::= x", "x ::= ( x ) | A"});
  Recorder parser(g.data(), kKeywords.data());
  ASSERT_TRUE(parser.isOK());
  EXPECT_EQ(KoParser::kDefaultNestingLimit, parser.getNestingLimit());
  parser.setLimits(12, 0);  // the goal's frame and eleven more
  EXPECT_EQ(12u, parser.getNestingLimit());
  EXPECT_EQ(KoParser::kDefaultStepsPerToken, parser.getStepsPerToken());
  KoReduction* root = nullptr;
  // Frames: goal, then x once per level and once for the A inside.
  ASSERT_EQ(KoStatusOk, parser.parse((repeat("( ", 10) + "a" + repeat(" )", 10)).c_str(), &root));
  delete root;
  EXPECT_TRUE(errors.records().empty());
  EXPECT_TRUE(parser.failures.empty());

  int32_t before = koTestLiveAllocations();
  root = reinterpret_cast<KoReduction*>(1);
  EXPECT_EQ(KoStatusFailed, parser.parse((repeat("( ", 11) + "a" + repeat(" )", 11)).c_str(), &root));
  EXPECT_EQ(nullptr, root);
  auto records = errors.records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kMsgNestedTooDeeply, records[0].first);
  EXPECT_EQ("Statement is nested too deeply.", records[0].second);
  errors.clear();
  EXPECT_EQ(before, koTestLiveAllocations());
  // FailProc heard of every frame, from the goal's up, at the token where the limit struck:
  // the call of x for the A inside would have been the thirteenth frame.
  ASSERT_EQ(12u, parser.failures.size());
  EXPECT_EQ(1000, parser.failures[0].first);
  EXPECT_EQ("goal:200:a", parser.failures[0].second);
  EXPECT_EQ(1001, parser.failures[11].first);
  EXPECT_EQ("x:200:a", parser.failures[11].second);
}

TEST(ParserBounds, SqlNestedTooDeeplyFailsInMilliseconds) {
  Errors errors;
  KoParser parser;
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&parser, koExampleSqlGrammar(), koExampleSqlKeywords()));
  // Some hundred levels parse, in expressions and in conditions.
  KoReduction* root = nullptr;
  ASSERT_EQ(KoStatusOk, parser.parse(("SELECT " + repeat("(", 300) + "1" + repeat(")", 300) + " FROM t").c_str(), &root));
  delete root;
  ASSERT_EQ(KoStatusOk,
            parser.parse(("SELECT a FROM t WHERE " + repeat("(", 300) + "a = 1" + repeat(")", 300)).c_str(), &root));
  delete root;
  EXPECT_TRUE(errors.records().empty());
  for (const std::string& text : {"SELECT " + repeat("(", 20000) + "1" + repeat(")", 20000) + " FROM t",
                                  "SELECT a FROM t WHERE " + repeat("(", 5000) + "a = 1" + repeat(")", 5000),
                                  "SELECT a FROM t WHERE " + repeat("a IN (SELECT a FROM t WHERE ", 2000) + "a = 1" +
                                      repeat(")", 2000)}) {
    int32_t before = koTestLiveAllocations();
    EXPECT_EQ(KoStatusFailed, parser.parse(text.c_str(), &root));
    auto records = errors.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(kMsgNestedTooDeeply, records[0].first);
    errors.clear();
    EXPECT_EQ(before, koTestLiveAllocations());
  }
}

TEST(ParserBounds, TooManyStepsFailWithTheirRecord) {
  Errors errors;
  std::string g = grammar({"goal ::= { A | A }+ D"});
  Recorder parser(g.data(), kKeywords.data());
  ASSERT_TRUE(parser.isOK());
  const std::string text = repeat("a ", 40) + "c";
  KoReduction* root = nullptr;
  // With the memo the search is short, and the statement simply does not parse.
  EXPECT_EQ(KoStatusFailed, parser.parse(text.c_str(), &root));
  EXPECT_TRUE(errors.records().empty());
  EXPECT_EQ(1u, parser.failures.size());
  parser.failures.clear();
  // Without it there are 2^40 ways to try; the step limit ends the search.
  int32_t before = koTestLiveAllocations();
  {
    NoMemo off;
    EXPECT_EQ(KoStatusFailed, parser.parse(text.c_str(), &root));
    EXPECT_EQ(nullptr, root);
  }
  auto records = errors.records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kMsgTooComplex, records[0].first);
  EXPECT_EQ("Statement is too complex to parse.", records[0].second);
  EXPECT_EQ(1u, parser.failures.size()) << "reported through FailProc";
  errors.clear();
  EXPECT_EQ(before, koTestLiveAllocations());

  // A lower limit stops even the memo's search; an input that needs few steps still parses.
  parser.setLimits(0, 1);
  parser.failures.clear();
  EXPECT_EQ(KoStatusFailed, parser.parse((repeat("a ", 200000) + "c").c_str(), &root));
  records = errors.records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kMsgTooComplex, records[0].first);
  errors.clear();
  ASSERT_EQ(KoStatusOk, parser.parse("a a d", &root));
  EXPECT_EQ("1000(a a d)", shape(root));
  delete root;
}

// Failing the parse's every memory request in turn, past a limit and with the memo at
// work: each run either ends as it should or reports the memory error, leaking nothing.
TEST(ParserBounds, LimitsAndMemoWalkMemoryFaults) {
  Errors errors;
  std::string g = grammar({"goal ::= x", "x ::= ( x ) | ( x ) A | A"});
  KoParser parser(g.data(), kKeywords.data());
  ASSERT_TRUE(parser.isOK());
  // Deep enough that the frames, the open choices and the memo outgrow the room a parse
  // starts with.
  const size_t levels = 70;
  const std::string deep = repeat("( ", levels) + "a" + repeat(" )", levels);
  uint32_t points = walkMemoryFaults([&] {
    KoReduction* root = nullptr;
    KoStatus st = parser.parse(deep.c_str(), &root);
    bool ok = st == KoStatusOk && root;
    if (ok) {
      EXPECT_EQ("1000(" + repeat("1001(( ", levels) + "1001(a)" + repeat(" ))", levels) + ")", shape(root));
    }
    delete root;
    return ok;
  });
  EXPECT_GT(points, 3 * levels + 3);  // the nodes, and the scratch grown

  parser.setLimits(levels - 2, 0);
  points = walkMemoryFaults([&] {
    KoReduction* root = nullptr;
    KoStatus st = parser.parse(deep.c_str(), &root);
    auto records = errors.records();
    bool limit = st == KoStatusFailed && !root && records.size() == 1 && records[0].first == kMsgNestedTooDeeply;
    if (limit) errors.clear();  // a failed run leaves its records to the walk
    return limit;
  });
  EXPECT_GT(points, 5u);

  // The step limit, reached with the memo off (the parse then keeps its choices for reuse,
  // so that its requests are few however long it searches).
  std::string g2 = grammar({"goal ::= { A | A }+ D"});
  KoParser search(g2.data(), kKeywords.data());
  ASSERT_TRUE(search.isOK());
  const std::string text = repeat("a ", 30) + "c";
  {
    NoMemo off;
    points = walkMemoryFaults([&] {
      KoReduction* root = nullptr;
      KoStatus st = search.parse(text.c_str(), &root);
      auto records = errors.records();
      bool limit = st == KoStatusFailed && !root && records.size() == 1 && records[0].first == kMsgTooComplex;
      if (limit) errors.clear();  // a failed run leaves its records to the walk
      return limit;
    });
  }
  EXPECT_GT(points, 5u);
}

// A statement with thousands of items: every node in its place, linked both ways, and
// deleting the tree (deep or wide) takes no recursion.
TEST(ParserBounds, TreesWithThousandsOfItems) {
  KoParser sql;
  ASSERT_EQ(KoStatusOk, koInitParserFromText(&sql, koExampleSqlGrammar(), koExampleSqlKeywords()));
  std::string text = "SELECT c0";
  for (int i = 1; i < 5000; ++i) text += ", c" + std::to_string(i);
  text += " FROM t";
  KoReduction* root = nullptr;
  ASSERT_EQ(KoStatusOk, sql.parse(text.c_str(), &root));
  // goal > statement > select-statement > query > SELECT, select-list, from-clause
  const KoReduction* query = root->child()->child()->child();
  ASSERT_EQ(1011, query->reductNumber());
  const KoReduction* list = query->child()->nextSibling();
  ASSERT_EQ(1013, list->reductNumber());
  int items = 0, commas = 0;
  const KoReduction* prev = nullptr;
  for (const KoReduction* c = list->child(); c; prev = c, c = c->nextSibling()) {
    EXPECT_EQ(list, c->parent());
    EXPECT_EQ(prev, c->prevSibling());
    if (c->terminal()) {
      ++commas;
      EXPECT_STREQ(",", c->string());
      continue;
    }
    ASSERT_EQ(1014, c->reductNumber());
    // select-item > expression > term > factor > primary > column-ref > identifier > name
    const KoReduction* leaf = c;
    for (int depth = 0; depth < 7 && leaf; ++depth) leaf = leaf->child();
    ASSERT_NE(nullptr, leaf);
    EXPECT_EQ("c" + std::to_string(items), leaf->string() ? leaf->string() : "");
    ++items;
  }
  EXPECT_EQ(5000, items);
  EXPECT_EQ(4999, commas);
  EXPECT_EQ(list->child()->nextSibling(), list->child()->nextSibling()->nextSibling()->prevSibling());
  delete root;

  // A tree 100,000 levels deep goes without recursion.
  std::string g = grammar({"goal ::= x", "x ::= ( x ) | A"});
  KoParser deep(g.data(), kKeywords.data());
  deep.setLimits(200000, 0);
  int32_t before = koTestLiveAllocations();
  ASSERT_EQ(KoStatusOk, deep.parse((repeat("( ", 100000) + "a" + repeat(" )", 100000)).c_str(), &root));
  delete root;
  EXPECT_EQ(before, koTestLiveAllocations());
}

TEST(ParserBounds, AppendingKeepsTheLastChild) {
  KoReduction parent;
  KoReduction* a = new KoReduction(200, "a");
  KoReduction* b = new KoReduction(201, "b");
  KoReduction* c = new KoReduction(202, "c");
  parent.appendChild(a);
  parent.appendChild(b);
  EXPECT_EQ(b, a->nextSibling());
  EXPECT_EQ(a, b->prevSibling());
  // Links set by hand are followed: c hangs behind b without appendChild.
  EXPECT_EQ(KoStatusOk, b->setNextSibling(c));
  EXPECT_EQ(KoStatusOk, c->setPrevSibling(b));
  EXPECT_EQ(KoStatusOk, c->setParent(&parent));
  KoReduction* d = new KoReduction(203, "d");
  parent.appendChild(d);
  EXPECT_EQ(d, c->nextSibling());
  // Deleting the last child makes its predecessor the last again.
  delete d;
  EXPECT_EQ(nullptr, c->nextSibling());
  KoReduction* e = new KoReduction(200, "e");
  parent.appendChild(e);
  EXPECT_EQ(e, c->nextSibling());
  EXPECT_EQ(c, e->prevSibling());
  // A new first child by hand: the next append walks from it.
  KoReduction* taken = parent.takeChildren();
  KoReduction holder;
  holder.appendChild(taken);
  KoReduction* f = new KoReduction(201, "f");
  EXPECT_EQ(KoStatusOk, parent.setChild(f));
  EXPECT_EQ(KoStatusOk, f->setParent(&parent));
  KoReduction* g = new KoReduction(202, "g");
  parent.appendChild(g);
  EXPECT_EQ(g, f->nextSibling());
  EXPECT_EQ(f, parent.child());
}

}  // namespace
