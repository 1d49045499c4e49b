#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ko/koparse.h"
#include "ko/testhooks.h"
#include "support/faultwalk.h"

namespace {

constexpr int16_t kSelect = 100, kFrom = 101;

std::string image(const std::vector<std::pair<std::string, int16_t>>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.first;
    out += '\0';
    out += static_cast<char>(e.second & 0xFF);
    out += static_cast<char>((e.second >> 8) & 0xFF);
  }
  out += '\0';
  return out;
}

// Keywords A to E (single letters make the small grammars readable).
const std::string kKeywords =
    image({{"SELECT", kSelect}, {"FROM", kFrom}, {"A", 200}, {"B", 201}, {"C", 202}, {"D", 203}});

std::string grammar(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, int16_t>> entries;
  int16_t n = 1000;
  for (const auto& t : texts) entries.push_back({t, n++});
  return image(entries);
}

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
  EXPECT_GT(points, 10u);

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

}  // namespace
