/*
 * Tests the grammar compiler and the parse-state network it builds. Grammar texts go through the
 * grammar() and image() helpers into images, which KoGrammar compiles against a KoKeywordList. The
 * tests then inspect productions, states, transitions, dispatch rows and follow sets directly.
 * They check each grammar's language with Recognizer, an exhaustive walk over the tokens that
 * KoLexer produces. Other tests check that failed compiles leave no allocations, that bounded
 * images stay in bounds, and that goal changes, deep nesting and injected memory faults are
 * handled.
 */
#include "ko/koparse.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/faultwalk.h"
#include "support/parseimage.h"
#include "ko/ram.h"
#include "ko/corehooks.h"

namespace {

// Token types the keyword image gives to the three keywords; tests compare compiled transition
// types against these.
constexpr int16_t kSelect = 100, kFrom = 101, kWhere = 102;

const std::string kKeywords = image({{"SELECT", kSelect}, {"FROM", kFrom}, {"WHERE", kWhere}});

// Counts only the listed transitions of s, following nextTransition until null; the default
// transition is not counted.
int countTransitions(const KoParseState* s) {
  int n = 0;
  for (KoStateTransition* t = s->getTransitions(); t; t = t->nextTransition()) ++n;
  return n;
}

// Tokens of a text as the parser sees them.
struct Token {
  int16_t type;
  std::string text;
};
// Collects tokens up to and including lxEnd, so the vector always ends with the end token.
// Recognizer relies on this: its position never passes that last entry, because a match refuses
// lxEnd. A null token text is stored as "".
std::vector<Token> lex(const char* text, KoKeywordList* kw) {
  std::vector<Token> out;
  KoLexer lexer(text, kw);
  for (;;) {
    int16_t type = 0;
    const char* t = nullptr;
    EXPECT_EQ(KoStatusOk, lexer.nextToken(&type, &t)) << text;
    out.push_back({type, t ? t : ""});
    if (type == lxEnd) return out;
  }
}

// Does the network accept the tokens? Tries every transition and every default (not only
// the parser's order), so it tells what the compiled states allow, not how a parse goes.
struct Recognizer {
  // Held by reference, so a Recognizer must not outlive the token vector it was built on.
  const std::vector<Token>& toks;
  // Counts walk calls across the whole search. The cap of 200000 bounds both exponential
  // backtracking and networks that loop without consuming, and accepts reports a run that hit it.
  long steps = 0;
  // Depth-first search: true if some path from s, with this call stack, reaches a return on an
  // empty stack exactly at lxEnd. A stack over 100 entries ends the path, so runaway calls cannot
  // recurse forever.
  bool walk(const KoParseState* s, std::vector<const KoParseState*>& stack, size_t pos) {
    if (++steps > 200000 || stack.size() > 100) return false;
    const Token& tok = toks[pos];
    // Applies one transition. A match consumes the current token, a goto moves without consuming,
    // a call pushes the return state and enters the callee at the same position, and a return
    // resumes the pushed state.
    auto take = [&](const KoStateTransition* t) {
      switch (t->getAction()) {
        case atMatch:
          return tok.type != lxEnd && walk(t->getNextParseState(), stack, pos + 1);
        case atGoTo:
          return walk(t->getNextParseState(), stack, pos);
        // The pushed state is popped again after the try, so the next alternative sees the stack
        // as it was.
        case atCall: {
          stack.push_back(t->getPushState());
          bool ok = walk(t->getNextParseState(), stack, pos);
          stack.pop_back();
          return ok;
        }
        // An empty stack means the goal itself returns, which accepts only if every token was
        // used. Otherwise the top state is resumed and then put back, so backtracking into sibling
        // alternatives keeps the same stack.
        case atReturn: {
          if (stack.empty()) return tok.type == lxEnd;
          const KoParseState* back = stack.back();
          stack.pop_back();
          bool ok = walk(back, stack, pos);
          stack.push_back(back);
          return ok;
        }
        default:
          return false;
      }
    };
    // Every listed transition whose match succeeds is tried, not just the first (match reports
    // success as KoStatusOk, hence the negation). The default is tried last, whether or not any
    // listed one matched.
    for (KoStateTransition* t = s->getTransitions(); t; t = t->nextTransition())
      if (!t->match(tok.type, tok.text.c_str()) && take(t)) return true;
    return s->getDefaultTransition() && take(s->getDefaultTransition());
  }
};

// Lexes with the grammar's own keyword list, then walks from the goal's start state at token 0
// with an empty stack. If the step cap was hit, a failure is recorded, so a false result caused by
// looping is not mistaken for rejection.
bool accepts(const KoGrammar& g, const char* text) {
  KoKeywordList* kw = g.getKeywordList();
  std::vector<Token> toks = lex(text, kw);
  Recognizer r{toks};
  std::vector<const KoParseState*> stack;
  bool ok = r.walk(g.getGoal()->getStartState(), stack, 0);
  EXPECT_LE(r.steps, 200000) << "the network loops on «" << text << "»";
  return ok;
}

// Each test gets a fresh keyword list over kKeywords; compiling a grammar changes it, as the first
// test checks through getExact.
class GrammarTest : public ::testing::Test {
 protected:
  KoKeywordList kw{kKeywords.data()};
};

// Expected shape: the start state has one goto on SELECT, which looks at the first token without
// consuming it. Four single-match states follow, and the final state has only a default return.
TEST_F(GrammarTest, SequenceCompilesIntoMatchingStates) {
  std::string img = grammar({"goal ::= SELECT alphanum FROM alphanum"});
  KoGrammar g(img.data(), &kw);
  ASSERT_TRUE(g.isOK());
  EXPECT_EQ(0u, kw.getExact()) << "input keywords match in any case after compiling";
  KoProduction* goal = g.getGoal();
  ASSERT_NE(nullptr, goal);
  EXPECT_STREQ("goal", goal->getName());
  EXPECT_EQ(1000, goal->getNumber());

  const KoParseState* start = goal->getStartState();
  ASSERT_EQ(1, countTransitions(start));
  const KoStateTransition* t = start->getTransitions();
  EXPECT_EQ(kSelect, t->getTokenType());
  EXPECT_EQ(atGoTo, t->getAction());
  EXPECT_FALSE(t->isAmbiguous());
  const KoParseState* s = t->getNextParseState();
  // One matching state per symbol in order: SELECT, alphanum (an identifier), FROM, alphanum.
  const int16_t expected[] = {kSelect, lxIdentifier, kFrom, lxIdentifier};
  for (int16_t type : expected) {
    ASSERT_EQ(1, countTransitions(s));
    t = s->getTransitions();
    EXPECT_EQ(type, t->getTokenType());
    EXPECT_EQ(atMatch, t->getAction());
    s = t->getNextParseState();
  }
  ASSERT_NE(nullptr, s->getDefaultTransition());
  EXPECT_EQ(atReturn, s->getDefaultTransition()->getAction());
  EXPECT_EQ(nullptr, s->getTransitions());

  // "select a from" fails because lxEnd arrives where an identifier match is needed. "select a
  // from b c" fails because the return on an empty stack sees the identifier c instead of lxEnd.
  EXPECT_TRUE(accepts(g, "select a from b"));
  EXPECT_FALSE(accepts(g, "select a from"));
  EXPECT_FALSE(accepts(g, "select a from b c"));
}

// The compiled rows give, for every class of token types, what the state's list gives the
// first time it is asked (nextState with no skip); where an identifier's text or a
// literal decides, and once a state is changed by hand, the row gives nothing.
TEST_F(GrammarTest, DispatchRowsAgreeWithTheLists) {
  // Mixes keywords, exact words (~ab), an option, literals, a plus-loop and recursion, so the rows
  // are compared on states of every kind.
  std::string img = grammar({"goal ::= SELECT p [ FROM alphanum ] | SELECT number | q", "p ::= ~ab ~cd | ~ab | alphanum",
                             "q ::= ' literal-contents ' | { WHERE }+ ( q )"});
  KoGrammar g(img.data(), &kw);
  ASSERT_TRUE(g.isOK());
  // A literal quote has no dispatch class at all, types no transition names share class 0, and the
  // two keywords land in different classes.
  EXPECT_EQ(KoGrammar::kNoDispatch, g.dispatchClass(lxLiteralQuote));
  EXPECT_EQ(0u, g.dispatchClass(kFrom + 500)) << "a type no transition names";
  EXPECT_NE(0u, g.dispatchClass(kSelect));
  EXPECT_NE(g.dispatchClass(kSelect), g.dispatchClass(kFrom));
  int rows = 0, decided = 0, textStates = 0;
  for (KoProduction* p = g.getProductions(); p; p = p->nextProduction()) {
    for (KoParseState* s = p->getStartState(); s; s = s->nextStateInChain()) {
      if (!s->getTransitions()) continue;
      // texts marks a state with an identifier transition that needs a particular word. wild marks
      // a literal-contents transition, which takes any token type (see MatchRules), so no row can
      // decide those states.
      bool texts = false, wild = false;
      for (KoStateTransition* t = s->getTransitions(); t; t = t->nextTransition()) {
        texts = texts || (t->getTokenType() == lxIdentifier && t->getTokenString());
        wild = wild || t->getTokenType() == lxLiteralContents;
      }
      textStates += texts ? 1 : 0;
      // Counts states that have a row for class 0 or for SELECT's class; more than three are
      // expected.
      rows += s->dispatch(0) || s->dispatch(g.dispatchClass(kSelect)) ? 1 : 0;
      for (int type = 0; type < static_cast<int>(KoGrammar::kClassedTypes); ++type) {
        const uint32_t cls = g.dispatchClass(static_cast<int16_t>(type));
        if (cls == KoGrammar::kNoDispatch) continue;
        KoStateTransition* row = s->dispatch(cls);
        KoStateTransition* listed = nullptr;
        // The list's first answer for this type. "zz" is no exact word in the grammar. A failed
        // lookup resets listed to null, so the row must then be null too.
        if (s->nextState(static_cast<int16_t>(type), "zz", &listed, 0)) listed = nullptr;
        // Where the text or a literal would decide, the row must give nothing; everywhere else, it
        // must give exactly what the list gives.
        if (wild || (texts && type == lxIdentifier)) {
          EXPECT_EQ(nullptr, row) << p->getName() << " type " << type;
        } else {
          EXPECT_EQ(listed, row) << p->getName() << " type " << type;
          decided += row ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(rows, 3);
  EXPECT_GT(decided, 10);
  EXPECT_GT(textStates, 0);

  // Re-indexing a state by hand drops its compiled row: SELECT dispatched before the call and
  // gives null after it.
  KoParseState* start = g.getGoal()->getStartState();
  ASSERT_NE(nullptr, start->dispatch(g.dispatchClass(kSelect)));
  ASSERT_EQ(KoStatusOk, start->indexTransitions());
  EXPECT_EQ(nullptr, start->dispatch(g.dispatchClass(kSelect)));
}

// The first element of the goal is the optional group, with ~foo inside it. The rest follow
// through getNextSequential: two escaped symbols become plain terminals, x-y refers to a
// production, then a number, literal contents and a quote.
TEST_F(GrammarTest, ElementsOfTheNotation) {
  std::string img = grammar({"goal ::= [ ~foo ] \\[ x-y \\| number literal-contents literal-quote-char",
                             "x-y ::= alphanum | ~bar"});
  KoGrammar g(img.data(), &kw);
  ASSERT_TRUE(g.isOK());
  KoBNFElement* e = g.getGoal()->compiledProduction();
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(btOptional, e->getBracket());
  KoBNFElement* foo = e->contains();
  ASSERT_NE(nullptr, foo);
  EXPECT_EQ(lxIdentifier, foo->getTokenType());
  EXPECT_TRUE(foo->isExactWord());
  EXPECT_STREQ("foo", foo->getTokenStringPtr());
  // Three bytes hold two characters and the terminator, so "foo" comes back cut to "fo" while the
  // status stays Ok.
  char buf[3];
  EXPECT_EQ(KoStatusOk, foo->getTokenString(buf, sizeof buf));
  EXPECT_STREQ("fo", buf) << "cut to the buffer";

  struct Want {
    int16_t type;
    const char* name;  // the production a symbol refers to
  } want[] = {{27, nullptr}, {lxIdentifier, "x-y"}, {24, nullptr}, {lxNumber, nullptr},
              {lxLiteralContents, nullptr}, {lxLiteralQuote, nullptr}};
  for (const Want& w : want) {
    KoBNFElement* next = nullptr;
    // Each step must succeed until the last element, after which getNextSequential fails.
    ASSERT_EQ(KoStatusOk, e->getNextSequential(&next));
    e = next;
    EXPECT_EQ(w.type, e->getTokenType());
    KoProduction* p = nullptr;
    if (w.name) {
      ASSERT_EQ(KoStatusOk, e->getNonTerminal(&p));
      EXPECT_STREQ(w.name, p->getName());
    } else {
      // Only the x-y symbol links to a production; for every terminal, getNonTerminal fails and p
      // stays null.
      EXPECT_EQ(KoStatusFailed, e->getNonTerminal(&p));
      EXPECT_EQ(nullptr, p) << "a null link leaves the out argument alone";
    }
  }
  KoBNFElement* none = nullptr;
  EXPECT_EQ(KoStatusFailed, e->getNextSequential(&none));
}

// A name with a dash must name a production. It is not read as a, -, b, so input spelled that way
// is rejected once the production exists.
TEST_F(GrammarTest, SymbolNamesWithDashesMustNameAProduction) {
  std::string missing = grammar({"goal ::= a-b"});
  KoGrammar g1(missing.data(), &kw);
  EXPECT_FALSE(g1.isOK());
  std::string present = grammar({"goal ::= a-b", "a-b ::= number"});
  KoGrammar g2(present.data(), &kw);
  ASSERT_TRUE(g2.isOK());
  EXPECT_TRUE(accepts(g2, "12"));
  EXPECT_FALSE(accepts(g2, "a - b"));
}

// Every failure leaves the grammar not OK with no productions, and nothing allocated.
TEST_F(GrammarTest, FailuresLeaveNothingBehind) {
  const std::vector<std::vector<std::string>> cases = {
      {"goal ::="},                          // no alternative
      {"goal :: = A"},                       // not "::="
      {"goal ::= SELECT |"},                 // empty alternative
      {"goal ::= [ SELECT"},                 // unclosed group
      {"goal ::= SELECT ]"},                 // stray closing bracket
      {"goal ::= { SELECT ]"},               // mismatched group
      {"goal ::= Select"},                   // neither keyword nor lower-case
      {"Goal ::= SELECT"},                   // name not lower-case
      {"goal- ::= SELECT"},                  // name ending in a dash
      {"goal ::= ~"},                        // "~" with no word
      {"goal ::= other"},                    // unknown symbol
      {"start ::= SELECT"},                  // no goal
      {"goal ::= goal SELECT"},              // left recursion
      {"goal ::= a", "a ::= b FROM", "b ::= goal | SELECT"},  // indirect left recursion
      {"goal ::= a SELECT", "a ::= [ FROM ]"},                // production matching nothing
      {"goal ::= { SELECT }*"},                               // goal matching nothing
      {"goal ::= SELECT { [ FROM ] }* WHERE"},                // loop body matching nothing
      {"goal ::= { { FROM | FROM }* }+ SELECT"},              // the same, nested
      {"goal ::= { SELECT | [ SELECT SELECT FROM | FROM WHERE ] }+"},  // an alternative that can
  };
  for (const auto& texts : cases) {
    std::string img = grammar(texts);
    // The count is taken before construction and compared after the grammar's scope ends, so
    // whatever its destructor frees is included.
    int32_t before = koTestLiveAllocations();
    {
      KoGrammar g(img.data(), &kw);
      EXPECT_FALSE(g.isOK()) << texts[0];
      EXPECT_EQ(nullptr, g.getProductions()) << texts[0];
      EXPECT_EQ(nullptr, g.getGoal()) << texts[0];
      EXPECT_EQ(KoStatusFailed, g.compile(img.data())) << texts[0];
    }
    EXPECT_EQ(before, koTestLiveAllocations()) << texts[0];
  }
  KoGrammar empty(kKeywords.data() + kKeywords.size() - 1, &kw);
  EXPECT_FALSE(empty.isOK());
  // A null image and a default-constructed grammar are not OK either.
  KoGrammar null(static_cast<const void*>(nullptr), &kw);
  EXPECT_FALSE(null.isOK());
  KoGrammar none;
  EXPECT_FALSE(none.isOK());
}

// Every proper prefix of the image, size 0 included, passed with its exact size, must be refused;
// only the full size compiles.
TEST_F(GrammarTest, CheckedImagesStayWithinTheirSize) {
  std::string img = grammar({"goal ::= SELECT x", "x ::= number"});
  for (uint32_t size = 0; size < img.size(); ++size) {
    // Copy exactly size bytes, so that reading past them is caught by the sanitizer too.
    std::vector<char> cut(img.begin(), img.begin() + size);
    KoGrammar g(cut.data(), size, &kw);
    EXPECT_FALSE(g.isOK()) << "image cut to " << size << " bytes";
  }
  KoGrammar whole(img.data(), static_cast<uint32_t>(img.size()), &kw);
  EXPECT_TRUE(whole.isOK());
}

// Resource elements supply each production's text with its number, and the number is kept: x
// reports 1001.
TEST_F(GrammarTest, ResourceElementsMakeTheImage) {
  const resourceElement elements[] = {{"goal ::= SELECT x", 1000}, {"x ::= number", 1001}};
  KoGrammar g(elements, 2, &kw);
  ASSERT_TRUE(g.isOK());
  EXPECT_EQ(1001, g.findProduction("x")->getNumber());
  EXPECT_TRUE(accepts(g, "select 3"));

  // The text grows by 7 characters per " SELECT" from 8 until it reaches 65536 or more: 9362
  // repeats give 65542 characters. Such a text is refused without leaking.
  std::string huge = "goal ::=";
  while (huge.size() < 65536) huge += " SELECT";
  const resourceElement tooLong[] = {{huge.c_str(), 1000}};
  int32_t before = koTestLiveAllocations();
  KoGrammar g2(tooLong, 1, &kw);
  EXPECT_FALSE(g2.isOK());
  EXPECT_EQ(before, koTestLiveAllocations());
  // An element with a null text is refused.
  const resourceElement nullText[] = {{nullptr, 1000}};
  KoGrammar g3(nullText, 1, &kw);
  EXPECT_FALSE(g3.isOK());
}

// Start-state transitions are marked when another one can accept the same token. Two text-less
// identifiers overlap, and so do an exact word and a text-less identifier in either order.
// Distinct words or distinct keywords do not overlap.
TEST_F(GrammarTest, OverlappingAlternativesAreMarkedAmbiguous) {
  struct Case {
    const char* text;
    int ambiguous;  // transitions marked in the start state
  } cases[] = {
      {"goal ::= alphanum SELECT | alphanum FROM", 2},
      {"goal ::= ~foo , | alphanum .", 2},  // either order: the text-less one accepts «foo»
      {"goal ::= alphanum . | ~foo ,", 2},
      {"goal ::= ~foo , | ~bar .", 0},
      {"goal ::= SELECT | FROM", 0},
  };
  for (const Case& c : cases) {
    std::string img = grammar({c.text});
    KoGrammar g(img.data(), &kw);
    ASSERT_TRUE(g.isOK()) << c.text;
    int marked = 0;
    for (KoStateTransition* t = g.getGoal()->getStartState()->getTransitions(); t; t = t->nextTransition())
      marked += t->isAmbiguous() ? 1 : 0;
    EXPECT_EQ(c.ambiguous, marked) << c.text;
  }
}

// For a transition that can leave a choice open, compilation finds the tokens that can come
// right after its own before its production returns, and whether the production can
// return right there: what the parser needs to pass over options that the next token
// rules out.
TEST_F(GrammarTest, TokensAfterAChoicesOptions) {
  std::string img = grammar({"goal ::= p | q | alphanum WHERE", "p ::= alphanum ( [ alphanum ] )",
                             "q ::= r [ . alphanum ]", "r ::= alphanum | ( r )"});
  KoGrammar g(img.data(), &kw);
  ASSERT_TRUE(g.isOK());
  // The three identifier transitions of goal's start state, in the order p, q, then the
  // alternative matching alphanum itself.
  std::vector<const KoStateTransition*> options;
  for (KoStateTransition* t = g.getGoal()->getStartState()->getTransitions(); t; t = t->nextTransition())
    if (t->getTokenType() == lxIdentifier) options.push_back(t);
  ASSERT_EQ(3u, options.size());
  auto tokens = [](const KoStateTransition* t) {
    std::string out;
    for (const KoTokenNode* n = t->getAfterTokens(); n; n = n->getNext()) out += std::to_string(n->getType()) + " ";
    return out;
  };
  // p: an identifier is followed by "(" (type 18) and p cannot end there.
  EXPECT_EQ(1u, options[0]->afterKnown());
  EXPECT_EQ("18 ", tokens(options[0]));
  EXPECT_EQ(0u, options[0]->afterMayReturn());
  EXPECT_TRUE(options[0]->mayGoOnWith(18, "("));
  EXPECT_FALSE(options[0]->mayGoOnWith(37, "."));
  EXPECT_FALSE(options[0]->mayGoOnWith(lxEnd, ""));
  // q: r returns after the identifier; then "." may come, or q and so goal return.
  EXPECT_EQ(1u, options[1]->afterKnown());
  EXPECT_EQ("37 ", tokens(options[1]));
  EXPECT_EQ(1u, options[1]->afterMayReturn());
  // WHERE is not in q's list, but it passes because q may return right after the identifier.
  EXPECT_TRUE(options[1]->mayGoOnWith(kWhere, "where"));
  // The match of the third: WHERE only.
  EXPECT_EQ(1u, options[2]->afterKnown());
  EXPECT_EQ(std::to_string(kWhere) + " ", tokens(options[2]));
  EXPECT_EQ(0u, options[2]->afterMayReturn());
  EXPECT_FALSE(options[2]->mayGoOnWith(18, "("));

  // Transitions that open no choice get nothing; neither do options around a literal's
  // contents, where the next token is not the lexer's next one.
  std::string lit = grammar({"goal ::= ' literal-contents ' | ' alphanum '", "x ::= SELECT"});
  KoGrammar l(lit.data(), &kw);
  ASSERT_TRUE(l.isOK());
  for (KoStateTransition* t = l.getGoal()->getStartState()->getTransitions(); t; t = t->nextTransition())
    EXPECT_EQ(0u, t->afterKnown());
  std::string plain = grammar({"goal ::= SELECT | FROM"});
  KoGrammar pl(plain.data(), &kw);
  for (KoStateTransition* t = pl.getGoal()->getStartState()->getTransitions(); t; t = t->nextTransition())
    EXPECT_EQ(0u, t->afterKnown());
}

// The first lists keep the words: goal's start state gets one transition per word of x, so "baz"
// is refused.
TEST_F(GrammarTest, FirstListsKeepIdentifierTexts) {
  std::string img = grammar({"goal ::= x .", "x ::= ~foo | ~bar", "y ::= ~foo | alphanum | ~bar"});
  KoGrammar g(img.data(), &kw);
  ASSERT_TRUE(g.isOK());
  EXPECT_TRUE(accepts(g, "foo ."));
  EXPECT_TRUE(accepts(g, "bar ."));
  EXPECT_FALSE(accepts(g, "baz ."));
  int calls = 0;
  for (KoStateTransition* t = g.getGoal()->getStartState()->getTransitions(); t; t = t->nextTransition()) ++calls;
  EXPECT_EQ(2, calls);
  // In y, alphanum covers ~foo and ~bar, so y's first list collapses to a single text-less
  // identifier entry.
  KoTokenNode* y = g.findProduction("y")->firstList();
  ASSERT_NE(nullptr, y);
  EXPECT_EQ(lxIdentifier, y->getType());
  EXPECT_EQ(nullptr, y->getString()) << "the text-less entry stands for every identifier";
  EXPECT_EQ(nullptr, y->getNext());
}

TEST_F(GrammarTest, GroupsAndLoops) {
  std::string star = grammar({"goal ::= alphanum { , alphanum }*"});
  KoGrammar g(star.data(), &kw);
  ASSERT_TRUE(g.isOK());
  // The state reached after the first identifier's match. Its default return is how the star loop
  // is left.
  const KoParseState* afterFirst = g.getGoal()->getStartState()->getTransitions()->getNextParseState()
                                       ->getTransitions()->getNextParseState();
  ASSERT_NE(nullptr, afterFirst->getDefaultTransition());
  EXPECT_EQ(atReturn, afterFirst->getDefaultTransition()->getAction()) << "the loop is left by its default";
  for (const char* text : {"a", "a , b", "a , b , c"}) EXPECT_TRUE(accepts(g, text)) << text;
  // "a ," fails because a comma must be followed by an identifier; ", a" fails because the goal
  // starts with one.
  for (const char* text : {"a ,", "a b", ", a"}) EXPECT_FALSE(accepts(g, text)) << text;

  // The plus loop needs at least one identifier or number between SELECT and FROM.
  std::string plus = grammar({"goal ::= SELECT { alphanum | number }+ FROM"});
  KoGrammar p(plus.data(), &kw);
  ASSERT_TRUE(p.isOK());
  for (const char* text : {"select a from", "select a 1 b from"}) EXPECT_TRUE(accepts(p, text)) << text;
  for (const char* text : {"select from", "select a"}) EXPECT_FALSE(accepts(p, text)) << text;
}

// Languages of small networks, read by an exhaustive walk of the states.
TEST_F(GrammarTest, NetworksAcceptTheirLanguage) {
  struct Case {
    std::vector<std::string> grammar;
    std::vector<const char*> yes, no;
  } cases[] = {
      {{"goal ::= [ SELECT ] FROM"}, {"select from", "from"}, {"select", "select select from"}},
      {{"goal ::= x FROM", "x ::= [ SELECT ] WHERE"}, {"select where from", "where from"}, {"from"}},
      {{"goal ::= WHERE [ SELECT FROM ] SELECT alphanum"}, {"where select a", "where select from select a"}, {}},
      {{"goal ::= alphanum { , alphanum }* , number"}, {"x , 5", "x , y , 5"}, {"x 5", "x , y"}},
      {{"goal ::= { SELECT | SELECT SELECT FROM | FROM WHERE }+"},
       {"select select from", "select", "from where select"}, {"select from"}},
      {{"goal ::= [ [ SELECT ] FROM ] WHERE"}, {"where", "from where", "select from where"}, {"select where"}},
      {{"goal ::= { SELECT [ FROM ] }* WHERE"}, {"where", "select from select where"}, {"from where"}},
      {{"goal ::= ( e )", "e ::= t { + t }*", "t ::= number | alphanum | ( e )"},
       {"(1)", "(1+a+(2+3))"}, {"()", "(1+)", "(1"}},
  };
  for (const Case& c : cases) {
    std::string img = grammar(c.grammar);
    KoGrammar g(img.data(), &kw);
    ASSERT_TRUE(g.isOK()) << c.grammar[0];
    for (const char* text : c.yes) EXPECT_TRUE(accepts(g, text)) << c.grammar[0] << " on «" << text << "»";
    for (const char* text : c.no) EXPECT_FALSE(accepts(g, text)) << c.grammar[0] << " on «" << text << "»";
  }
}

// An exact word matches its whole text in any case, and fails on a longer word or a null text.
// Literal contents take any token type. Some plain types accept a literal quote only for certain
// quote texts, as the table shows.
TEST(TransitionTest, MatchRules) {
  struct Case {
    int16_t transitionType;
    const char* transitionText;
    int16_t type;
    const char* text;
    bool accepted;
  } cases[] = {
      {lxIdentifier, nullptr, lxIdentifier, "abc", true},
      {lxIdentifier, "Foo", lxIdentifier, "fOO", true},
      {lxIdentifier, "foo", lxIdentifier, "food", false},
      {lxIdentifier, "foo", lxIdentifier, nullptr, false},
      {lxLiteralContents, nullptr, 35, ",", true},
      {33, nullptr, lxLiteralQuote, "'", true},
      {33, nullptr, lxLiteralQuote, "\"", false},
      {32, nullptr, lxLiteralQuote, "\"", true},
      {9, nullptr, lxLiteralQuote, "`", true},
      {lxLiteralQuote, nullptr, lxLiteralQuote, "'", true},
      {lxNumber, nullptr, lxIdentifier, "x", false},
      {kSelect, nullptr, kSelect, "select", true},
  };
  for (const Case& c : cases) {
    KoStateTransition t;
    t.setTokenType(c.transitionType);
    ASSERT_EQ(KoStatusOk, t.setTokenString(c.transitionText));
    EXPECT_EQ(c.accepted ? KoStatusOk : KoStatusFailed, t.match(c.type, c.text))
        << c.transitionType << " against " << c.type << " " << (c.text ? c.text : "(null)");
  }
}

// nextState with skip k gives the k-th listed transition that matches, then the default once the
// matches run out, then failure. For identifier "x", t[0] and t[2] match, so k = 0, 1, 2, 3 give
// t[0], t[2], the default and failure.
TEST(TransitionTest, NextStateCountsMatchesThenTheDefault) {
  KoParseState s;
  KoStateTransition* none = nullptr;
  // With no list and no default, nothing can be returned.
  EXPECT_EQ(KoStatusFailed, s.nextState(lxIdentifier, "a", &none, 0));
  KoStateTransition* byDefault = new KoStateTransition;
  ASSERT_NE(nullptr, byDefault);
  s.setDefaultTransition(byDefault);
  KoStateTransition* out = nullptr;
  // With only a default, it is returned for any skip count, even 5.
  EXPECT_EQ(KoStatusOk, s.nextState(lxNumber, nullptr, &out, 5)) << "no list: the default, whatever the count";
  EXPECT_EQ(byDefault, out);

  KoStateTransition* t[3];
  const int16_t types[] = {lxIdentifier, lxNumber, lxIdentifier};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(nullptr, t[i] = new KoStateTransition);
    t[i]->setTokenType(types[i]);
    s.addTransition(t[i]);
  }
  // addTransition marks both identifier transitions ambiguous and leaves the number transition
  // alone.
  EXPECT_TRUE(t[0]->isAmbiguous());
  EXPECT_FALSE(t[1]->isAmbiguous());
  EXPECT_TRUE(t[2]->isAmbiguous());
  const KoStateTransition* expected[] = {t[0], t[2], byDefault};
  for (uint16_t k = 0; k < 3; ++k) {
    ASSERT_EQ(KoStatusOk, s.nextState(lxIdentifier, "x", &out, k)) << k;
    EXPECT_EQ(expected[k], out) << k;
  }
  out = nullptr;
  // On failure, out is left untouched.
  EXPECT_EQ(KoStatusFailed, s.nextState(lxIdentifier, "x", &out, 3));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(KoStatusOk, s.nextState(kSelect, nullptr, &out, 0));
  EXPECT_EQ(byDefault, out);
}

// An unknown name fails and keeps the goal. A known name is kept for later compilations, so
// compiling an image without that production fails and the grammar is no longer OK.
TEST_F(GrammarTest, ChangeGoal) {
  std::string img = grammar({"goal ::= SELECT", "other ::= FROM"});
  KoGrammar g(img.data(), &kw);
  ASSERT_TRUE(g.isOK());
  EXPECT_EQ(KoStatusFailed, g.changeGoal("missing"));
  EXPECT_STREQ("goal", g.getGoal()->getName());
  ASSERT_EQ(KoStatusOk, g.changeGoal("other"));
  EXPECT_STREQ("other", g.getGoal()->getName());
  EXPECT_TRUE(accepts(g, "from"));
  ASSERT_EQ(KoStatusOk, g.compile(img.data())) << "the name holds for later compilations";
  EXPECT_STREQ("other", g.getGoal()->getName());
  std::string noOther = grammar({"goal ::= SELECT"});
  EXPECT_EQ(KoStatusFailed, g.compile(noOther.data()));
  EXPECT_FALSE(g.isOK());
}

// 5000 nested options must be refused as too deep rather than compiled; the test passes only if
// construction returns.
TEST_F(GrammarTest, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep = "goal ::= ";
  for (int i = 0; i < 5000; ++i) deep += "[ ";
  deep += "SELECT";
  for (int i = 0; i < 5000; ++i) deep += " ]";
  std::string img = grammar({deep});
  KoGrammar g(img.data(), &kw);
  EXPECT_FALSE(g.isOK());
}

// The grammar uses loops, options, exact words and recursion. In each run the body reports isOK,
// and a grammar that is OK must have a goal while one that is not must have none. More than 20
// points are expected, and the image must still compile and accept normally afterwards.
TEST_F(GrammarTest, CompileWalksMemoryFaults) {
  std::string img = grammar({"goal ::= SELECT x { , x }* [ FROM y ] | ~foo y", "x ::= alphanum | number | ( x )",
                             "y ::= { alphanum . | ~bar }+ WHERE"});
  uint32_t points = walkMemoryFaults([&] {
    KoGrammar* g = new KoGrammar(img.data(), &kw);
    if (!g) return false;
    bool ok = g->isOK();
    if (ok != (g->getGoal() != nullptr)) ADD_FAILURE() << "ok and goal disagree";
    delete g;
    return ok;
  });
  EXPECT_GT(points, 20u);
  KoGrammar g(img.data(), &kw);
  ASSERT_TRUE(g.isOK());
  EXPECT_TRUE(accepts(g, "select a , (1) from b . bar where"));
  EXPECT_TRUE(accepts(g, "foo bar where"));
}

}  // namespace
