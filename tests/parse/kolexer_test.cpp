// Keyword lists, token-type lists and the lexer: mapping, literals, stepping back and saved
// places (with the states around quotes that must survive both).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ko/kolexer.h"
#include "parse/parsetest.h"
#include "support/codepage.h"
#include "support/faultwalk.h"
#include "support/parseimage.h"
#include "support/savedplace.h"

namespace {

// kWhere's two bytes differ, so reading them in the wrong order would give 0x3412 instead.
constexpr int16_t kSelect = 1000, kFrom = 1001, kWhere = 0x1234;

// FROM appears twice, first with 1001 and last with 7, to show which entry a lookup returns. Each
// entry is the word, a zero byte and a two-byte number, so entries start at offsets 0, 9, 16 and
// 24.
const std::string kImage = image({{"SELECT", kSelect}, {"FROM", kFrom}, {"WHERE", kWhere}, {"FROM", 7}});

// Every token up to and including the end. A token with no lexer type must come with
// status 1.
Toks lexAll(KoLexer& lx) {
  Toks out;
  // The guard bounds a lexer that never reaches lxEnd to 10000 tokens, so the test fails instead
  // of hanging.
  for (int guard = 0; guard < 10000; ++guard) {
    int16_t type = -1;
    const char* text = nullptr;
    KoStatus st = lx.nextToken(&type, &text);
    // Only an untyped token (lxNone) reports failure; every other token, lxEnd included, reports
    // success. The getters must agree with the outputs.
    EXPECT_EQ(type == lxNone ? KoStatusFailed : KoStatusOk, st) << "token " << out.size();
    EXPECT_EQ(type, lx.getTokenType());
    EXPECT_EQ(text, lx.getTokenText());
    out.push_back({type, text});
    if (type == lxEnd) return out;
  }
  ADD_FAILURE() << "the lexer never reached the end";
  return out;
}

// With no keyword list, every word comes back as an identifier.
Toks lexText(const char* text, KoKeywordList* keywords = nullptr) {
  KoLexer lx(text, keywords);
  return lexAll(lx);
}

// Reads one token with the same status check as lexAll, for tests that move through the stream
// step by step.
Tok next(KoLexer& lx) {
  int16_t type = -1;
  const char* text = nullptr;
  KoStatus st = lx.nextToken(&type, &text);
  EXPECT_EQ(type == lxNone ? KoStatusFailed : KoStatusOk, st);
  return {type, text};
}

// The lexer's current token, read without moving it.
Tok last(const KoLexer& lx) { return {lx.getTokenType(), lx.getTokenText()}; }

TEST(KeywordListTest, LookupAndMatchingMode) {
  KoKeywordList kw(kImage.data());
  ASSERT_TRUE(kw.isOK());
  EXPECT_EQ(kImage.size(), kw.getImageSize());
  // getKeywords points at the list's own copy of the image, not at the caller's bytes.
  EXPECT_NE(reinterpret_cast<const unsigned char*>(kImage.data()), kw.getKeywords()) << "the list keeps a copy";
  int16_t n = 0;
  EXPECT_EQ(KoStatusOk, kw.lookup("SELECT", &n));
  EXPECT_EQ(kSelect, n);
  EXPECT_EQ(KoStatusOk, kw.lookup("WHERE", &n));
  EXPECT_EQ(kWhere, n) << "numbers are little-endian and unaligned";
  EXPECT_EQ(KoStatusOk, kw.lookup("FROM", &n));
  EXPECT_EQ(kFrom, n) << "the first entry wins";
  // A new list matches exactly; setExact(0) below switches it to case-blind matching.
  EXPECT_EQ(KoStatusFailed, kw.lookup("select", &n)) << "a new list matches exactly";
  EXPECT_EQ(KoStatusFailed, kw.lookup("SELEC", &n));
  // With an explicit length only that many bytes are compared: all 8 bytes of SELECTED match
  // nothing, while the first 6 are SELECT.
  EXPECT_EQ(KoStatusFailed, kw.lookup(reinterpret_cast<const unsigned char*>("SELECTED"), 8, &n));
  EXPECT_EQ(KoStatusOk, kw.lookup(reinterpret_cast<const unsigned char*>("SELECTED"), 6, &n));
  EXPECT_EQ(KoStatusOk, kw.setExact(0));
  EXPECT_EQ(KoStatusOk, kw.lookup("select", &n));
  EXPECT_EQ(kSelect, n);
  // Case-blind matching still needs the whole word; a longer word is not found.
  EXPECT_EQ(KoStatusFailed, kw.lookup("selected", &n));

  // Long keywords, beyond the lengths the list tells apart quickly, are still told apart.
  const std::string a(40, 'A'), b(41, 'A'), c(35, 'C');
  // 40 and 41 letters A differ only in length, and 35 letters C differ in length and letter.
  std::string longImage = image({{a, 1}, {b, 2}, {c, 3}});
  KoKeywordList longOnes(longImage.data());
  EXPECT_EQ(KoStatusOk, longOnes.lookup(b.c_str(), &n));
  EXPECT_EQ(2, n);
  EXPECT_EQ(KoStatusOk, longOnes.lookup(c.c_str(), &n));
  EXPECT_EQ(3, n);
  // A 39-letter word matches neither long keyword, even though it is a prefix of both.
  EXPECT_EQ(KoStatusFailed, longOnes.lookup(std::string(39, 'A').c_str(), &n));

  // Many keywords, some twice: each found in any case, by the number of its first entry.
  std::vector<std::pair<std::string, int16_t>> many;
  // 7919 mod 200 is 119, which shares no factor with 200. So i from 0 to 199 yields each of KW_0
  // to KW_199 once (i = 1 gives KW_119), and i from 200 to 299 repeats the names of i - 200. The
  // first entries therefore hold the numbers 1 to 200.
  for (int i = 0; i < 300; ++i) many.push_back({"KW_" + std::to_string(i * 7919 % 200), static_cast<int16_t>(i + 1)});
  KoKeywordList manyList(image(many).data());
  ASSERT_EQ(KoStatusOk, manyList.setExact(0));
  for (size_t i = 0; i < many.size(); ++i) {
    // Turning the KW prefix into lower case checks case-blind lookup on every name.
    std::string lower = many[i].first;
    lower[0] = 'k';
    lower[1] = 'w';
    // The first index with the same name holds the number the lookup must return.
    size_t first = 0;
    while (many[first].first != many[i].first) ++first;
    ASSERT_EQ(KoStatusOk, manyList.lookup(lower.c_str(), &n)) << lower;
    EXPECT_EQ(many[first].second, n) << lower;
  }
  // KW_200 was never generated, since the names only run from 0 to 199.
  EXPECT_EQ(KoStatusFailed, manyList.lookup("KW_200", &n));

  // A default-built list is valid, exact and empty.
  KoKeywordList empty;
  EXPECT_TRUE(empty.isOK());
  EXPECT_EQ(1u, empty.getExact());
  EXPECT_EQ(KoStatusFailed, empty.lookup("SELECT", &n));
  // The string's terminating zero is read as the end byte. The list is empty, and even an empty
  // word is not found in it.
  KoKeywordList none("");
  EXPECT_EQ(KoStatusFailed, none.lookup("", &n)) << "the end byte is no keyword";
}

TEST(KeywordListTest, KeywordTextByNumber) {
  KoKeywordList kw(kImage.data());
  ASSERT_TRUE(kw.isOK());
  const char* own = reinterpret_cast<const char*>(kw.getKeywords());
  struct Case {
    int16_t number;
    // The offset is that of the entry's text in the image, from the layout at kImage: 0, 9, 16,
    // 24.
    int32_t offset;  // of the entry in the image; -1: no keyword has the number
  } cases[] = {
      {kSelect, 0},    // the first entry
      {kFrom, 9},      // "FROM", the first of the two
      {kWhere, 16},    // both bytes of the number count
      {7, 24},         // the last entry, the other "FROM"
      {0x3412, -1},    // kWhere's bytes the other way round
      {999, -1},
      {0, -1},         // the end byte is no entry
  };
  for (const Case& c : cases) {
    // Searches by number; null when no entry carries it.
    const char* text = kw.getKeywordText(c.number);
    if (c.offset < 0) {
      EXPECT_EQ(nullptr, text) << c.number;
    } else {
      // The pointer must land in the list's own copy at the entry's offset, and the text there
      // must equal the caller's.
      EXPECT_EQ(own + c.offset, text) << c.number << ": the list's own text of that entry";
      EXPECT_STREQ(kImage.c_str() + c.offset, text);
    }
  }
  // A default list has no text for any number.
  EXPECT_EQ(nullptr, KoKeywordList().getKeywordText(kSelect));
}

TEST(KeywordListTest, MalformedImagesAreRefused) {
  struct Bad {
    std::string bytes;
    const char* why;
  } cases[] = {
      {std::string("AB\0\x01\x02", 5), "no end byte"},
      {std::string("AB\0\x01", 4), "number cut off"},
      {std::string("AB\0", 3), "number missing"},
      {std::string("ABC", 3), "keyword runs off the end"},
  };
  for (const Bad& c : cases) {
    // The bytes sit at the end of an allocation of exactly their size, so that the
    // sanitizers see any read past them.
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());
    // The size bounds the read, so a missing end byte or a cut-off number is refused rather than
    // read past.
    KoKeywordList kw(exact.data(), static_cast<uint32_t>(exact.size()));
    EXPECT_FALSE(kw.isOK()) << c.why;
    // A refused list keeps no keywords and finds nothing.
    EXPECT_EQ(nullptr, kw.getKeywords()) << c.why;
    int16_t n;
    EXPECT_EQ(KoStatusFailed, kw.lookup("AB", &n)) << c.why;
  }
  // A size of zero is refused even though the bytes behind it are a valid image.
  KoKeywordList nothing(kImage.data(), 0);
  EXPECT_FALSE(nothing.isOK()) << "no bytes at all";
  std::string padded = kImage + "garbage";
  KoKeywordList kw(padded.data(), static_cast<uint32_t>(padded.size()));
  ASSERT_TRUE(kw.isOK()) << "bytes after the end byte are not the image's";
  // The image ends at its end byte; the bytes after it are ignored and not counted.
  EXPECT_EQ(kImage.size(), kw.getImageSize());
  KoKeywordList exact(kImage.data(), static_cast<uint32_t>(kImage.size()));
  EXPECT_TRUE(exact.isOK());

  // A failed allocation while copying the image must show as !isOK; only lists that report OK are
  // looked up.
  walkMemoryFaults([&] {
    KoKeywordList* list = new KoKeywordList(kImage.data(), static_cast<uint32_t>(kImage.size()));
    // A null from new counts as a failed run.
    if (!list) return false;
    bool ok = list->isOK();
    if (ok) {
      int16_t n = 0;
      EXPECT_EQ(KoStatusOk, list->lookup("FROM", &n));
    }
    delete list;
    return ok;
  });
}

class KeywordDbcsTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(KeywordDbcsTest);

TEST_P(KeywordDbcsTest, CaseBlindLookupKeepsTrailBytes) {
  // \x82\x61 is one character on 932 whose trail byte is "a": it must not match \x82\x41.
  std::string img = image({{"X\x82\x61", 2000}});
  KoKeywordList kw(img.data());
  EXPECT_EQ(KoStatusOk, kw.setExact(0));
  int16_t n = 0;
  EXPECT_EQ(KoStatusOk, kw.lookup("x\x82\x61", &n));
  // On a double-byte page the a is a trail byte and is not folded, so the form with a capital A
  // does not match. On a single-byte page both bytes after X are ordinary bytes and the lookup
  // succeeds.
  EXPECT_EQ(dbcs() ? KoStatusFailed : KoStatusOk, kw.lookup("X\x82\x41", &n));
  // Letters from 0x80 up follow the code page's case rules: on 1252 "\xC9" is the capital
  // of "\xE9".
  std::string accented = image({{"CAF\xC9", 2001}});
  KoKeywordList cafe(accented.data());
  EXPECT_EQ(KoStatusOk, cafe.setExact(0));
  if (!dbcs()) {
    EXPECT_EQ(KoStatusOk, cafe.lookup("caf\xe9", &n));
    EXPECT_EQ(2001, n);
  }
  // The keyword as written in the image matches on every page.
  EXPECT_EQ(KoStatusOk, cafe.lookup("Caf\xC9", &n));
}

// Flattens a node list into pairs; "(null)" marks a node without text.
std::vector<std::pair<int16_t, std::string>> nodes(const KoTokenNode* n) {
  std::vector<std::pair<int16_t, std::string>> out;
  for (; n; n = n->getNext()) out.emplace_back(n->getType(), n->getString() ? n->getString() : "(null)");
  return out;
}

TEST(TokenNodeTest, ListsHoldEachTypeOnce) {
  KoTokenNode head(2, "abc");
  ASSERT_TRUE(head.isOK());
  // The node holds its own copy of the text, not the caller's pointer.
  EXPECT_NE(std::string("abc").c_str(), head.getString());
  EXPECT_EQ(KoStatusOk, head.addToList(5, nullptr));
  EXPECT_EQ(KoStatusOk, head.addToList(7, "x"));
  // A type already in the list is ignored whatever its text: here 5 again, and then 2, the head's
  // own type.
  EXPECT_EQ(KoStatusOk, head.addToList(5, "different text"));
  EXPECT_EQ(KoStatusOk, head.addToList(2, nullptr));
  using L = std::vector<std::pair<int16_t, std::string>>;
  EXPECT_EQ((L{{2, "abc"}, {7, "x"}, {5, "(null)"}}), nodes(&head)) << "new nodes go right after the head";

  KoTokenNode other(9, "nine");
  EXPECT_EQ(KoStatusOk, other.addToList(7, "seven"));
  EXPECT_EQ(KoStatusOk, other.addToList(11, nullptr));
  // Adding another list walks its nodes 9, 11, 7 in turn, each new one going right after the head.
  // 9 gives 2 9 7 5, 11 gives 2 11 9 7 5, and 7 is already there.
  EXPECT_EQ(KoStatusOk, head.addToList(&other));
  EXPECT_EQ((L{{2, "abc"}, {11, "(null)"}, {9, "nine"}, {7, "x"}, {5, "(null)"}}), nodes(&head));

  // The copy constructor copies all five nodes, each with its own copy of the text.
  KoTokenNode copy(&head);
  ASSERT_TRUE(copy.isOK());
  EXPECT_EQ(5u, nodes(&copy).size());
  EXPECT_EQ(2, copy.getType());
  EXPECT_NE(head.getString(), copy.getString());

  KoTokenNode* n = nullptr;
  // nextNode gives the node after the head and fails when there is none.
  EXPECT_EQ(KoStatusOk, head.nextNode(&n));
  EXPECT_EQ(11, n->getType());
  KoTokenNode end(1, nullptr);
  EXPECT_EQ(KoStatusFailed, end.nextNode(&n));
  // A default node has type 0, no text and no next node.
  KoTokenNode blank;
  EXPECT_EQ(0, blank.getType());
  EXPECT_EQ(nullptr, blank.getString());
  EXPECT_EQ(nullptr, blank.getNext());
}

TEST(TokenNodeTest, MemoryFailureLeavesTheListAsItWas) {
  // Each add goes right after the head, so the source reads 3, 6, 5, 4.
  KoTokenNode source(3, "three");
  EXPECT_EQ(KoStatusOk, source.addToList(4, "four"));
  EXPECT_EQ(KoStatusOk, source.addToList(5, nullptr));
  EXPECT_EQ(KoStatusOk, source.addToList(6, "six"));
  walkMemoryFaults([&] {
    KoTokenNode* head = new KoTokenNode(4, "mine");
    if (!head) return false;
    bool ok = head->isOK();
    if (ok) {
      auto before = nodes(head);
      // A list holding 4 needs new nodes for 3, 6 and 5, since 4 is already there. A failed add
      // must leave the list as it was, and a successful one gives 4 nodes.
      ok = head->addToList(&source) == KoStatusOk;
      if (!ok) {
        EXPECT_EQ(before, nodes(head));
      } else {
        EXPECT_EQ(4u, nodes(head).size());
      }
    }
    delete head;
    return ok;
  });
  // A copy that runs out of memory must report it through isOK.
  walkMemoryFaults([&] {
    KoTokenNode* copy = new KoTokenNode(&source);
    if (!copy) return false;
    bool ok = copy->isOK();
    delete copy;
    return ok;
  });
}

// Each punctuation character has its fixed type (stored grammars hold the numbers), and the
// lookups agree both ways; every other byte and every type around the range has none.
TEST(PunctuationTest, TypesAndCharactersBothWays) {
  // Types start at 8 and follow this string, one per character, up to 39.
  int16_t type = 8;
  for (const char* p = "~`!@#$%^&*()-_+=|\\{[}]:;\"'<,>.?/"; *p; ++p, ++type) {
    EXPECT_EQ(type, lexPunctuationType(static_cast<unsigned char>(*p))) << *p;
    EXPECT_EQ(*p, lexPunctuationChar(type)) << type;
  }
  // 32 characters, so the loop ends with type at 40.
  EXPECT_EQ(40, type);
  EXPECT_EQ(8, lxFirstPunctuation);
  EXPECT_EQ(39, lxLastPunctuation);
  // Every byte that has a type maps back to itself.
  for (int c = 0; c < 256; ++c) {
    int16_t t = lexPunctuationType(static_cast<unsigned char>(c));
    if (t != lxNone) {
      EXPECT_EQ(static_cast<char>(c), lexPunctuationChar(t)) << c;
    }
  }
  for (unsigned char c : {'\0', ' ', 'a', 'Z', '0', '\t', '\x7f', '\x80', '\xff'})
    EXPECT_EQ(lxNone, lexPunctuationType(c)) << static_cast<int>(c);
  // Types outside 8 to 39, including the edges of int16_t, have no character.
  for (int t : {-0x8000, -1, 0, 7, 40, 41, 0x7FFF}) EXPECT_EQ('\0', lexPunctuationChar(static_cast<int16_t>(t))) << t;
}

TEST(LexerTest, TokenTypes) {
  KoKeywordList kw(kImage.data());
  EXPECT_EQ(KoStatusOk, kw.setExact(0));
  // Types in the table: 1 is the end, 2 a word, 4 an unclosed literal taken whole, 5 a number, 40
  // a quote that opens or closes a literal, 0 an untyped byte, and 8 to 39 punctuation. Inside a
  // literal each blank-separated word is a token and keywords are still looked up. Empty or blank
  // contents come as one token, and a doubled quote comes as two plain quote characters (33).
  struct Case {
    const char* text;
    Toks want;
  } cases[] = {
      {"select a, b FROM t", {{kSelect, "select"}, {2, "a"}, {35, ","}, {2, "b"}, {kFrom, "FROM"}, {2, "t"}, {1, ""}}},
      {"'ab cd'", {{40, "'"}, {2, "ab"}, {2, "cd"}, {40, "'"}, {1, ""}}},
      {"''", {{40, "'"}, {2, ""}, {40, "'"}, {1, ""}}},
      {"\"  \" x", {{40, "\""}, {2, "  "}, {40, "\""}, {2, "x"}, {1, ""}}},
      {"'it''s'", {{40, "'"}, {2, "it"}, {33, "'"}, {33, "'"}, {2, "s"}, {40, "'"}, {1, ""}}},
      {"'select 1.5'", {{40, "'"}, {kSelect, "select"}, {5, "1"}, {37, "."}, {5, "5"}, {40, "'"}, {1, ""}}},
      {"a<=b", {{2, "a"}, {34, "<"}, {23, "="}, {2, "b"}, {1, ""}}},
      {"(+)", {{18, "("}, {22, "+"}, {19, ")"}, {1, ""}}},
      {"!= || <>", {{10, "!"}, {23, "="}, {24, "|"}, {24, "|"}, {34, "<"}, {36, ">"}, {1, ""}}},
      {"1.5", {{5, "1"}, {37, "."}, {5, "5"}, {1, ""}}},
      {"]^_~\\[", {{29, "]"}, {15, "^"}, {2, "_"}, {8, "~"}, {25, "\\"}, {27, "["}, {1, ""}}},
      {"'abc", {{4, "'abc"}, {1, ""}}},
      {"a \x7f b", {{2, "a"}, {0, "\x7f"}, {2, "b"}, {1, ""}}},
      {"", {{1, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, lexText(c.text, &kw)) << c.text;
  EXPECT_EQ((Toks{{2, "select"}, {1, ""}}), lexText("select")) << "no keyword list: identifiers";

  // Every punctuation character has its type, in order (the quotes switched off).
  KoLexer lx("~`!@#$%^&*()-_+=|\\{[}]:;\"'<,>.?/", nullptr);
  // With the quotes off, ' and " are plain punctuation (33 and 32) instead of opening literals.
  lx.setQuoteChars(0, 0, 0);
  Toks got = lexAll(lx);
  // 32 characters plus the end token.
  ASSERT_EQ(33u, got.size());
  for (int16_t i = 0; i < 32; ++i) {
    // An underscore starts a word, so it comes back as type 2 instead of 21.
    if (i == 13) {
      EXPECT_EQ((Tok{2, "_"}), got[i]) << "an underscore starts a word";
    } else {
      EXPECT_EQ(8 + i, got[i].type) << got[i];
    }
  }
}

TEST(LexerTest, CharacterSetsAndQuotes) {
  KoLexer lx("@a-b 'c-d' e$", nullptr);
  // @ may start a word, - may go on one and $ may end up anywhere in it. The quoted c-d shows that
  // the sets also apply inside a literal.
  ASSERT_EQ(KoStatusOk, lx.setCharSets("@", "-", "$"));
  EXPECT_EQ((Toks{{2, "@a-b"}, {40, "'"}, {2, "c-d"}, {40, "'"}, {2, "e$"}, {1, ""}}), lexAll(lx));
  KoLexer again("$x", nullptr);
  // Only the third set is given, and its characters also join the set of first characters, so $
  // can start a word.
  ASSERT_EQ(KoStatusOk, again.setCharSets(nullptr, nullptr, "$"));
  EXPECT_EQ("$", S(again.currentScanner()->extraFirstChars()));
  EXPECT_EQ((Toks{{2, "$x"}, {1, ""}}), lexAll(again));

  KoLexer quotes("'a' #b#", nullptr);
  // # becomes the only quote character, so ' is now plain punctuation (33).
  quotes.setQuoteChars('#', 0, 0);
  EXPECT_EQ((Toks{{33, "'"}, {2, "a"}, {33, "'"}, {40, "#"}, {2, "b"}, {40, "#"}, {1, ""}}), lexAll(quotes));

  walkMemoryFaults([&] {
    KoLexer m("x", nullptr);
    // "!" is put in the first-character set beforehand so that a failed call can be seen to keep
    // it. A non-zero result from concat ends the run as a failure.
    if (m.currentScanner()->extraFirstChars().concat("!")) return false;
    bool ok = m.setCharSets("first", "middle", "valid") == KoStatusOk;
    if (!ok) {
      EXPECT_EQ("!", S(m.currentScanner()->extraFirstChars())) << "a failure leaves the sets as they were";
      EXPECT_EQ("", S(m.currentScanner()->extraMiddleChars()));
    } else {
      // On success the first set and then the third are appended to the existing "!".
      EXPECT_EQ("!firstvalid", S(m.currentScanner()->extraFirstChars()));
    }
    return ok;
  });
}

TEST(LexerTest, LiteralStateIsVisible) {
  KoLexer lx("a 'b' c", nullptr);
  KoScanner* main = lx.currentScanner();
  next(lx);
  EXPECT_FALSE(lx.inLiteral());
  next(lx);
  // After the opening quote, the lexer reads the contents with a scanner of its own, whose text is
  // "b".
  EXPECT_TRUE(lx.inLiteral());
  EXPECT_NE(main, lx.currentScanner());
  EXPECT_EQ("b", S(KoSubString(lx.currentScanner()->getText(), lx.currentScanner()->getLength())));
  next(lx);
  next(lx);
  EXPECT_FALSE(lx.inLiteral());
  EXPECT_EQ(main, lx.currentScanner());
  // A default-built lexer yields only the end token.
  KoLexer nothing;
  EXPECT_EQ((Toks{{1, ""}}), lexAll(nothing));
}

// The faults of the lexer's steps around quoted literals, each at the place where it shows.
TEST(LexerTest, StepBackAroundQuotes) {
  {  // over an opening quote: out of the literal again
    KoLexer lx("x 'ab' y", nullptr);
    EXPECT_EQ((Tok{2, "x"}), next(lx));
    EXPECT_EQ((Tok{40, "'"}), next(lx));
    // Stepping back over the opening quote leaves the literal; reading starts again at the quote.
    ASSERT_EQ(KoStatusOk, lx.stepBack());
    EXPECT_FALSE(lx.inLiteral());
    EXPECT_EQ((Toks{{40, "'"}, {2, "ab"}, {40, "'"}, {2, "y"}, {1, ""}}), lexAll(lx));
  }
  {  // over a closing quote: the closing quote again, and no endless stream after it
    KoLexer lx("x 'ab' y", nullptr);
    next(lx), next(lx), next(lx);
    EXPECT_EQ((Tok{40, "'"}), next(lx));
    // Stepping back over the closing quote puts the lexer back inside the literal.
    ASSERT_EQ(KoStatusOk, lx.stepBack());
    EXPECT_TRUE(lx.inLiteral());
    EXPECT_EQ((Toks{{40, "'"}, {2, "y"}, {1, ""}}), lexAll(lx));
    // Reading past the end keeps returning the end token.
    EXPECT_EQ((Tok{1, ""}), next(lx));
  }
  for (const char* blank : {"'' z", "'  ' z"}) {  // the inside of an empty or blank literal
    // "''" has empty contents and "'  '" two blanks.
    const std::string inside = blank[1] == '\'' ? "" : "  ";
    KoLexer lx(blank, nullptr);
    next(lx);
    EXPECT_EQ((Tok{2, inside}), next(lx));
    // Stepping back over the contents token gives it again, followed by the closing quote.
    ASSERT_EQ(KoStatusOk, lx.stepBack());
    EXPECT_EQ((Toks{{2, inside}, {40, "'"}, {2, "z"}, {1, ""}}), lexAll(lx)) << blank;
    KoLexer closing(blank, nullptr);
    // These three reads take the opening quote, the contents and the closing quote.
    next(closing), next(closing), next(closing);
    ASSERT_EQ(KoStatusOk, closing.stepBack());
    EXPECT_EQ((Toks{{40, "'"}, {2, "z"}, {1, ""}}), lexAll(closing)) << blank;
  }
  {  // inside operators: one character at a time, down to the start of the operator
    KoLexer lx("a<=b", nullptr);
    next(lx);
    EXPECT_EQ((Tok{34, "<"}), next(lx));
    EXPECT_EQ(KoStatusOk, lx.stepBack());
    EXPECT_EQ((Tok{34, "<"}), next(lx));
    EXPECT_EQ((Tok{23, "="}), next(lx));
    EXPECT_EQ(KoStatusOk, lx.stepBack());
    EXPECT_EQ(KoStatusOk, lx.stepBack());
    // The third step back stops at the start of the operator, so the stream starts again at "<",
    // not at "a".
    EXPECT_EQ(KoStatusOk, lx.stepBack());
    EXPECT_EQ((Toks{{34, "<"}, {23, "="}, {2, "b"}, {1, ""}}), lexAll(lx));
  }
}

TEST(LexerTest, TakeLiteralContents) {
  KoLexer lx("'<=' z", nullptr);
  EXPECT_EQ((Tok{40, "'"}), next(lx));
  EXPECT_EQ((Tok{34, "<"}), next(lx));
  const char* text = nullptr;
  // The whole contents come back, from the literal's start rather than from the token just read,
  // and the current token becomes lxLiteralContents.
  ASSERT_EQ(KoStatusOk, lx.takeLiteralContents(&text));
  EXPECT_STREQ("<=", text);
  EXPECT_EQ(lxLiteralContents, lx.getTokenType());
  EXPECT_EQ((Toks{{40, "'"}, {2, "z"}, {1, ""}}), lexAll(lx)) << "the rest of the operator is not handed out";
  // Once the literal is closed there are no contents to take.
  EXPECT_EQ(KoStatusFailed, lx.takeLiteralContents(&text)) << "outside a literal";

  KoLexer blank("'  ' z", nullptr);
  next(blank), next(blank);
  // Blank contents come back as they are, not as an empty string.
  ASSERT_EQ(KoStatusOk, blank.takeLiteralContents(&text));
  EXPECT_STREQ("  ", text);
  EXPECT_EQ((Toks{{40, "'"}, {2, "z"}, {1, ""}}), lexAll(blank));

  KoLexer back("'a b' z", nullptr);
  next(back), next(back);
  EXPECT_EQ(KoStatusOk, back.takeLiteralContents(&text));
  // Stepping back over the taken contents reopens the literal at its start, and the words come one
  // by one again.
  EXPECT_EQ(KoStatusOk, back.stepBack());
  EXPECT_EQ((Toks{{2, "a"}, {2, "b"}, {40, "'"}, {2, "z"}, {1, ""}}), lexAll(back))
      << "stepping back over the contents reads the inside again";

  // The contents are 300 letters, a blank and x: 302 characters.
  std::string longText = "'" + std::string(300, 'w') + " x' y";
  walkMemoryFaults([&] {
    KoLexer m(longText.c_str(), nullptr);
    next(m);
    const char* t = nullptr;
    // A non-zero status means the take failed under an injected fault.
    if (m.takeLiteralContents(&t)) {
      EXPECT_TRUE(m.inLiteral()) << "a failure leaves the lexer where it was";
      return false;
    }
    EXPECT_EQ(302u, std::strlen(t));
    EXPECT_EQ((Toks{{40, "'"}, {2, "y"}, {1, ""}}), lexAll(m));
    return true;
  });
}

// For every place in the token stream of text (and right after stepping back there, and
// after taking a literal's contents there): save, read on, restore, and the same tokens
// come again, as often as the place is restored.
void checkRoundTrips(const std::string& text, KoKeywordList* kw) {
  Toks stream;
  {
    KoLexer ref(text.c_str(), kw);
    stream = lexAll(ref);
  }
  // The tokens from index k on.
  auto rest = [&](size_t k) { return Toks(stream.begin() + static_cast<long>(k), stream.end()); };
  for (size_t k = 0; k < stream.size(); ++k) {
    // Variant 0 saves after k tokens, variant 1 after stepping back once, and variant 2 after
    // taking the literal's contents.
    for (int variant = 0; variant < 3; ++variant) {
      KoLexer lx(text.c_str(), kw);
      // Reads k tokens to reach place k.
      for (size_t i = 0; i < k; ++i) next(lx);
      Toks want = rest(k);
      if (variant == 1) {
        // At place 0 there is nothing to step back over.
        if (k == 0) continue;
        ASSERT_EQ(KoStatusOk, lx.stepBack());
        want = rest(k - 1);
      } else if (variant == 2) {
        if (!lx.inLiteral()) continue;
        const char* contents;
        ASSERT_EQ(KoStatusOk, lx.takeLiteralContents(&contents));
        // After a take, the next token is the closing quote: the first lxLiteralQuote at or after
        // k.
        size_t close = k;
        while (stream[close].type != lxLiteralQuote) ++close;
        want = rest(close);
      }
      // The token current at save time, which each restore must make current again.
      const Tok atSave = last(lx);
      // A place with a key comes back from the key alone, as often as asked.
      if (const uint64_t key = lx.placeKey()) {
        EXPECT_FALSE(lx.inLiteral()) << "places inside a literal have no key";
        for (int round = 0; round < 2; ++round) {
          // Reads up to two tokens, restores, and checks the key and the current token; this is
          // done twice.
          for (size_t i = 0; i < 2 && i < want.size(); ++i) EXPECT_EQ(want[i], next(lx));
          ASSERT_EQ(KoStatusOk, lx.restorePlace(key));
          EXPECT_EQ(key, lx.placeKey());
          EXPECT_EQ(atSave, last(lx)) << "text \u00ab" << text << "\u00bb place " << k;
        }
      }
      SavedPlace s;
      // Saves the place in four parts; the literal part is filled only inside a literal.
      ASSERT_EQ(KoStatusOk, lx.savePosition(&s.token, &s.sub, &s.literal, &s.literalToken));
      EXPECT_EQ(lx.inLiteral(), s.literal != nullptr);
      for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < 3 && i < want.size(); ++i) EXPECT_EQ(want[i], next(lx));
        // The current token after restoring is checked against atSave only for variants 0 and 2.
        ASSERT_EQ(KoStatusOk, lx.restorePosition(s.token, s.sub, s.literal, &s.literalToken));
        if (variant != 1) {
          EXPECT_EQ(atSave, last(lx)) << "text \u00ab" << text << "\u00bb place " << k;
        }
      }
      // After the last restore, the rest of the stream must be exactly what a fresh read from this
      // place gives.
      EXPECT_EQ(want, lexAll(lx)) << "text \u00ab" << text << "\u00bb place " << k << " variant " << variant;
    }
  }
}

TEST(LexerTest, SavedPlacesRoundTripAroundQuotes) {
  KoKeywordList kw(kImage.data());
  EXPECT_EQ(KoStatusOk, kw.setExact(0));
  // Covers empty, blank and operator-holding literals, both quote kinds and keywords inside
  // quotes. The second text adds a doubled quote and an unclosed literal; the third is the empty
  // text.
  checkRoundTrips("x '' '  ' 'a<=b' 'c' <> (+) y 'select' \"q\"", &kw);
  checkRoundTrips("'(+)x' 'it''s' 'abc", &kw);
  checkRoundTrips("", &kw);
}

TEST(LexerTest, SavedPlacesRoundTripOnRandomTexts) {
  KoKeywordList kw(kImage.data());
  EXPECT_EQ(KoStatusOk, kw.setExact(0));
  const char* pieces[] = {"select", "from", "abc", "x1", "12", "1.5", "<=", "<>", "(+)", "||", "!=", ",", ";", "(",
                          ")", "''", "'  '", "'<='", "'a b'", "'it''s'", "'(+)z'", "\"q r\"", "`g`", "' >= '"};
  // The fixed seed gives the same texts on every run.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    // One to eight pieces. A blank follows a piece two times in three, so pieces often run
    // together, as in '''' or 12(+).
    int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
      if (rng() % 3) text += ' ';
    }
    checkRoundTrips(text, &kw);
  }
}

// A peek shows the token that comes next, and reading goes on as if there had been none.
TEST(LexerTest, PeekShowsTheNextToken) {
  KoKeywordList kw(kImage.data());
  EXPECT_EQ(KoStatusOk, kw.setExact(0));
  // An 80-character word: its peek gives the type but no text.
  const std::string longWord(80, 'w');
  const std::string text = "select a<=b, (+) 'x y' '' <> c1 " + longWord + " .5 'it''s' d \"q\" e";
  KoLexer ref(text.c_str(), &kw);
  const Toks stream = lexAll(ref);
  KoLexer lx(text.c_str(), &kw);
  int16_t type = lxNone;
  const char* peeked = nullptr;
  int seen = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    const bool known = lx.peekToken(&type, &peeked) == KoStatusOk;
    // The peeked text is copied before the read, so the comparison does not depend on it after
    // next has run.
    const std::string copy = known && peeked ? peeked : "";
    const Tok got = next(lx);
    EXPECT_EQ(stream[i], got) << i;
    if (!known) continue;
    ++seen;
    EXPECT_EQ(got.type, type) << i;
    if (peeked) {
      // For a quote token only its first character is compared with the peek.
      EXPECT_EQ(got.type == lxLiteralQuote ? got.text.substr(0, 1) : got.text, copy) << i;
    } else {
      EXPECT_EQ(longWord, got.text) << "only a long word has no text";
    }
  }
  // Most tokens of this text must be peekable, so the checks above are not vacuous.
  EXPECT_GT(seen, 15);
  // Inside a literal, and after a step back, the lexer cannot tell without moving.
  KoLexer in("'a b' c", &kw);
  next(in);
  EXPECT_TRUE(in.inLiteral());
  EXPECT_EQ(KoStatusFailed, in.peekToken(&type, &peeked));
  KoLexer back("a b", &kw);
  next(back);
  ASSERT_EQ(KoStatusOk, back.stepBack());
  EXPECT_EQ(KoStatusFailed, back.peekToken(&type, &peeked));
  // A character no token starts with has no type to show.
  KoLexer bad("a \x95", nullptr);
  next(bad);
  // \x95 starts no token here, so the peek fails.
  EXPECT_EQ(KoStatusFailed, bad.peekToken(&type, &peeked));
}

// Place keys tell places apart: along a token stream no two places share a key.
TEST(LexerTest, PlaceKeysAreDistinct) {
  KoKeywordList kw(kImage.data());
  EXPECT_EQ(KoStatusOk, kw.setExact(0));
  const char* text = "select a<=b, (+) 'x y' '' <> c1 .5 'it''s' d";
  KoLexer lx(text, &kw);
  // No place has a key before the first read.
  EXPECT_EQ(0u, lx.placeKey()) << "nothing read yet";
  std::vector<uint64_t> keys;
  int16_t type = lxNone;
  while (type != lxEnd) {
    ASSERT_EQ(KoStatusOk, lx.nextToken(&type));
    // Places without a key, such as those inside a literal, are skipped.
    if (uint64_t key = lx.placeKey()) {
      for (uint64_t k : keys) EXPECT_NE(k, key) << lx.getTokenText();
      keys.push_back(key);
    }
  }
  // Most places along this stream have a key.
  EXPECT_GT(keys.size(), 15u);
  // Zero is not a key.
  EXPECT_EQ(KoStatusFailed, lx.restorePlace(0));
  KoLexer shorter("x", nullptr);
  // A key from the longer text is refused by a lexer over "x".
  EXPECT_EQ(KoStatusFailed, shorter.restorePlace(keys.back())) << "a key past the end of this text";
}

TEST(LexerTest, SavedPlaceFromAnotherTextIsRefused) {
  KoLexer a("'a long literal' x", nullptr);
  // The place is saved inside the literal, after its first word.
  next(a), next(a);
  SavedPlace s;
  ASSERT_EQ(KoStatusOk, a.savePosition(&s.token, &s.sub, &s.literal, &s.literalToken));
  KoLexer b("y", nullptr);
  // The saved place does not fit text b, so it is refused and b keeps its own stream.
  EXPECT_EQ(KoStatusFailed, b.restorePosition(s.token, s.sub, s.literal, &s.literalToken));
  EXPECT_EQ((Toks{{2, "y"}, {1, ""}}), lexAll(b));
}

TEST(LexerTest, MemoryFailuresOfSavedPlacesAndLongTokens) {
  const std::string word(200, 'q');
  const std::string text = "a '<=' " + word + " 'x " + word + "'";
  walkMemoryFaults([&] {
    KoLexer lx(text.c_str(), nullptr);
    for (int i = 0; i < 3; ++i) next(lx);  // inside the literal, after "<"
    SavedPlace s;
    // A non-zero status means the save failed, and both the token and literal outputs stay null.
    if (lx.savePosition(&s.token, &s.sub, &s.literal, &s.literalToken)) {
      EXPECT_EQ(nullptr, s.token);
      EXPECT_EQ(nullptr, s.literal);
      return false;
    }
    return true;
  });
  walkMemoryFaults([&] {
    KoLexer lx(text.c_str(), nullptr);
    int16_t type;
    const char* t;
    // These five reads take a, the quote, <, = and the closing quote.
    for (int i = 0; i < 5; ++i)
      if (lx.nextToken(&type, &t)) return false;
    if (lx.nextToken(&type, &t)) return false;  // the long word
    EXPECT_EQ(word, t);
    // Into the second literal, up to its long word.
    if (lx.nextToken(&type, &t) || lx.nextToken(&type, &t) || lx.nextToken(&type, &t)) return false;
    // Saved after the opening quote, x and the long word of the second literal.
    SavedPlace s;
    if (lx.savePosition(&s.token, &s.sub, &s.literal, &s.literalToken)) return false;
    // Reads the closing quote and the end, then returns to the saved place.
    if (lx.nextToken(&type, &t) || lx.nextToken(&type, &t)) return false;
    if (lx.restorePosition(s.token, s.sub, s.literal, &s.literalToken)) return false;
    // The long word comes back in full as the current token.
    EXPECT_EQ((Tok{2, word}), last(lx));
    EXPECT_EQ((Toks{{40, "'"}, {1, ""}}), lexAll(lx));
    // A fresh lexer over the same text takes the place too, and needs room for the word.
    KoLexer fresh(text.c_str(), nullptr);
    // A lexer that has read nothing must also take the place, and it needs room for the word.
    if (fresh.restorePosition(s.token, s.sub, s.literal, &s.literalToken)) return false;
    EXPECT_EQ((Tok{2, word}), last(fresh));
    EXPECT_EQ((Toks{{40, "'"}, {1, ""}}), lexAll(fresh));
    return true;
  });
}

class LexerDbcsTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(LexerDbcsTest);

TEST_P(LexerDbcsTest, TrailBytesInsideLiterals) {
  // \x81` is one character on 932 whose trail byte is the grave accent, a quote; \x81| one
  // whose trail byte is an operator.
  Toks got = lexText("'\x81`' `\x81|x`");
  // On a double-byte page the trail bytes belong to their characters, so neither the backquote nor
  // | ends or splits the contents.
  if (dbcs()) {
    EXPECT_EQ((Toks{{40, "'"}, {2, "\x81`"}, {40, "'"}, {40, "`"}, {2, "\x81|x"}, {40, "`"}, {1, ""}}), got);
  } else {
    // On a single-byte page \x81 is untyped and the backquote inside the ' literal is plain
    // punctuation (9). | becomes 24 and x a word, while the backquotes around them still open and
    // close their literal.
    EXPECT_EQ((Toks{{40, "'"}, {0, "\x81"}, {9, "`"}, {40, "'"}, {40, "`"}, {0, "\x81"}, {24, "|"}, {2, "x"}, {40, "`"},
                    {1, ""}}),
              got);
  }
  KoKeywordList kw(kImage.data());
  // Saved places, step backs and takes must round-trip on either page, and the third literal adds
  // another byte pair after \x81.
  checkRoundTrips("'\x81`' `\x81|x` '\x81\x40'", &kw);
}

}  // namespace
