// Scanner tests: token rules, configurations, double-byte text, delimited items and lists,
// phrase matching and edits of the source string.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ko/koarray.h"
#include "ko/koscanne.h"
#include "ko/parsehooks.h"
#include "ko/testhooks.h"
#include "parse/parsetest.h"
#include "platform/platform.h"
#include "support/codepage.h"
#include "support/faultwalk.h"

namespace {

using Config = std::function<void(KoScanner&)>;

// One table row: the text, the tokens scanAll must return, a configuration applied before the
// first read, and the search type handed to scanAll.
struct Case {
  const char* text;
  Toks want;
  Config setup;
  SearchType search;
};

// The default configuration: it leaves the scanner as constructed.
void noConfig(KoScanner&) {}

// Passes the byte count explicitly, so embedded NUL bytes are scanned rather than ending the text.
// The configuration runs before the first read, because it changes how every later byte is
// classified.
Toks scanText(const std::string& text, const Config& setup = noConfig, SearchType search = searchDefault) {
  KoScanner sc(U(text.data()), static_cast<uint32_t>(text.size()));
  setup(sc);
  return scanAll(sc, search);
}

TEST(ScannerTest, TokenRules) {
  auto comments = [](KoScanner& s) { s.setComments(true); };
  auto parens = [](KoScanner& s) { s.setGrouping(KoScanner::groupParentheses); };
  // Blank-only texts give no tokens at all. The number rows show that only the last number, when
  // it ends the text, gets a type of its own ("1.2.3" gives "1.2" and then ".3"). An unclosed
  // quote, group or bracket gives a literal of another type that runs to the end.
  const Case cases[] = {
      {"", {}, noConfig, searchDefault},
      {"  \t\r\n ", {}, noConfig, searchDefault},
      {"select a_1, b2 from t", {{2, "select"}, {2, "a_1"}, {44, ","}, {2, "b2"}, {2, "from"}, {2, "t"}}, noConfig,
       searchDefault},
      {"_x9", {{2, "_x9"}}, noConfig, searchDefault},
      // Literals keep their quotes and doubled quotes; an open one runs to the end.
      {"'it''s' x", {{3, "'it''s'"}, {2, "x"}}, noConfig, searchDefault},
      {"\"a\"\"\" `b`", {{3, "\"a\"\"\""}, {3, "`b`"}}, noConfig, searchDefault},
      {"'abc", {{4, "'abc"}}, noConfig, searchDefault},
      {"'ab''", {{4, "'ab''"}}, noConfig, searchDefault},
      {"''", {{3, "''"}}, noConfig, searchDefault},
      {"'a'b", {{3, "'a'"}, {2, "b"}}, noConfig, searchDefault},
      // The outer-join marker only when written without blanks.
      {"(+)", {{12, "(+)"}}, noConfig, searchDefault},
      {"( +)", {{40, "("}, {43, "+"}, {41, ")"}}, noConfig, searchDefault},
      {"(+", {{40, "("}, {43, "+"}}, noConfig, searchDefault},
      // Operators: pairs are one token, anything else one character each.
      {"<> < > ~", {{15422, "<>"}, {60, "<"}, {62, ">"}, {10, "~"}}, noConfig, searchDefault},
      {"== =* =< => ++ && || -- // ** *= >= <= <> != !< !>",
       {{15677, "=="}, {15658, "=*"}, {15676, "=<"}, {15678, "=>"}, {11051, "++"}, {9766, "&&"}, {31868, "||"},
        {11565, "--"}, {12079, "//"}, {10794, "**"}, {10813, "*="}, {15933, ">="}, {15421, "<="}, {15422, "<>"},
        {8509, "!="}, {8508, "!<"}, {8510, "!>"}},
       noConfig, searchDefault},
      {"?,().;:{}$#%@=", {{63, "?"}, {44, ","}, {40, "("}, {41, ")"}, {46, "."}, {59, ";"}, {58, ":"}, {123, "{"},
                         {125, "}"}, {36, "$"}, {35, "#"}, {37, "%"}, {64, "@"}, {61, "="}},
       noConfig, searchDefault},
      {">>=", {{62, ">"}, {15933, ">="}}, noConfig, searchDefault},
      {"[\\]^", {{10, "["}, {10, "\\"}, {10, "]"}, {10, "^"}}, noConfig, searchDefault},
      // Numbers: type 9 only when the decimal number runs to the very end.
      {"12.5", {{9, "12.5"}}, noConfig, searchDefault},
      {"12.5 ", {{5, "12.5"}}, noConfig, searchDefault},
      {".5", {{9, ".5"}}, noConfig, searchDefault},
      {".5+1", {{5, ".5"}, {43, "+"}, {5, "1"}}, noConfig, searchDefault},
      {"1.x", {{5, "1."}, {2, "x"}}, noConfig, searchDefault},
      {"1.", {{9, "1."}}, noConfig, searchDefault},
      {"1.2.3", {{5, "1.2"}, {9, ".3"}}, noConfig, searchDefault},
      {"42abc", {{5, "42"}, {2, "abc"}}, noConfig, searchDefault},
      {"a.b", {{2, "a"}, {46, "."}, {2, "b"}}, noConfig, searchDefault},
      {". 5", {{46, "."}, {5, "5"}}, noConfig, searchDefault},
      {"1.5", {{5, "1"}, {46, "."}, {5, "5"}}, [](KoScanner& s) { s.setDecimalNumbers(false); }, searchDefault},
      // Comments only when switched on; a line comment keeps its carriage return, not the
      // line feed.
      {"--x", {{11565, "--"}, {2, "x"}}, noConfig, searchDefault},
      {"-- note\nx", {{11, "-- note"}, {2, "x"}}, comments, searchDefault},
      {"-- note\r\nx", {{11, "-- note\r"}, {2, "x"}}, comments, searchDefault},
      {"a/* b */c", {{2, "a"}, {11, "/* b */"}, {2, "c"}}, comments, searchDefault},
      {"/*/ x", {{11, "/*/ x"}}, comments, searchDefault},
      {"/**/-", {{11, "/**/"}, {45, "-"}}, comments, searchDefault},
      {"-- end", {{11, "-- end"}}, comments, searchDefault},
      {"a-b", {{2, "a"}, {45, "-"}, {2, "b"}}, comments, searchDefault},
      // Groups read as one literal, with literals inside them.
      {"(a (b) 'c)')", {{3, "(a (b) 'c)')"}}, parens, searchDefault},
      {"(a (b)", {{4, "(a (b)"}}, parens, searchDefault},
      {"(+)", {{3, "(+)"}}, parens, searchDefault},
      {"f(x)", {{2, "f"}, {40, "("}, {2, "x"}, {41, ")"}}, noConfig, searchDefault},
      {"{fn now()} {", {{3, "{fn now()}"}, {4, "{"}}, [](KoScanner& s) { s.setGrouping(KoScanner::groupBraces); },
       searchDefault},
      {"[a b] [c", {{3, "[a b]"}, {4, "[c"}}, [](KoScanner& s) { s.setBrackets('[', ']'); }, searchDefault},
      {"|a| b", {{3, "|a|"}, {2, "b"}}, [](KoScanner& s) { s.setBrackets('|', '|'); }, searchDefault},
      // Quote slots.
      {"'a' \"b\"", {{39, "'"}, {2, "a"}, {39, "'"}, {3, "\"b\""}},
       [](KoScanner& s) { s.setQuoteChars(0, '"', 0); }, searchDefault},
      {"#a# b", {{3, "#a#"}, {2, "b"}}, [](KoScanner& s) { s.setQuoteChars('#', 0, 0); }, searchDefault},
      // Letters and digits can be quotes, brackets and word starters too.
      {"qa bq x qc", {{3, "qa bq"}, {2, "x"}, {4, "qc"}}, [](KoScanner& s) { s.setQuoteChars(0, 'q', 0); }, searchDefault},
      // The slots are a public member too: set directly, they act as through the setter.
      {"qa bq x", {{3, "qa bq"}, {2, "x"}}, [](KoScanner& s) { s.quoteChars[2] = 'q'; }, searchDefault},
      {"'a' #b#", {{39, "'"}, {2, "a"}, {39, "'"}, {3, "#b#"}},
       [](KoScanner& s) {
         // Writes the public slot directly. The EXPECT shows getQuoteChar reads that same slot.
         // Replacing slot 0 makes '#' quote, so the single quote falls back to an operator.
         s.quoteChars[0] = '#';
         EXPECT_EQ('#', s.getQuoteChar(0));
       },
       searchDefault},
      {"b1 e2 e", {{3, "b1 e"}, {5, "2"}, {2, "e"}}, [](KoScanner& s) { s.setBrackets('b', 'e'); }, searchDefault},
      {"1a 2", {{2, "1a"}, {5, "2"}}, [](KoScanner& s) { EXPECT_EQ(KoStatusOk, s.extraFirstChars().concat("1")); }, searchDefault},
      // Character sets.
      {"my key=v;w", {{2, "my key"}, {61, "="}, {2, "v"}, {59, ";"}, {2, "w"}},
       [](KoScanner& s) { EXPECT_EQ(KoStatusOk, s.stopChars().concat("=;")); }, searchDefault},
      {"@v a-b -c", {{2, "@v"}, {2, "a-b"}, {45, "-"}, {2, "c"}},
       [](KoScanner& s) {
         // '@' may now start a word. '-' may only continue one, so "a-b" stays whole while "-c"
         // still splits into "-" and "c".
         EXPECT_EQ(KoStatusOk, s.extraFirstChars().concat("@"));
         EXPECT_EQ(KoStatusOk, s.extraMiddleChars().concat("-"));
       },
       searchDefault},
      {" a b", {{2, " a"}, {2, " b"}}, [](KoScanner& s) { EXPECT_EQ(KoStatusOk, s.extraFirstChars().concat(" ")); }, searchDefault},
      // Search types.
      {"c:\\dir\\f.txt,x/y (z)|w", {{6, "c:\\dir\\f.txt"}, {44, ","}, {6, "x"}, {47, "/"}, {6, "y"}, {40, "("},
                                    {6, "z"}, {41, ")"}, {124, "|"}, {6, "w"}},
       noConfig, searchBareWord},
      {"#tmp$1 _a #", {{7, "#tmp$1"}, {7, "_a"}, {7, "#"}}, noConfig, searchExtendedName},
      {"9x", {{5, "9"}, {7, "x"}}, noConfig, searchExtendedName},
  };
  // Each failure prints its text between guillemets, so the failing row can be found in the table.
  for (const Case& c : cases) EXPECT_EQ(c.want, scanText(c.text, c.setup, c.search)) << "text \u00ab" << c.text << "\u00bb";
}

// The scanner reads by count, not up to a terminator. A NUL in the middle is a single-byte token
// of its own. Inside quotes it is plain content, so slots holding 0 never match a NUL byte.
TEST(ScannerTest, CountedTextWithNulBytes) {
  // The two-argument constructor keeps the NUL; a plain literal converted to std::string would
  // stop at it.
  const std::string text("a\0b", 3);
  EXPECT_EQ((Toks{{2, "a"}, {10, std::string(1, '\0')}, {2, "b"}}), scanText(text));
  const std::string quoted("'\0'", 3);
  EXPECT_EQ((Toks{{3, quoted}}), scanText(quoted)) << "a NUL byte is no quote, although slots of 0 exist";
}

// Reads "ab" and "cd" and then the end repeatedly, rewinds with unGetToken, takes a raw byte
// range, and checks what a scanner with no text and a fresh setScanString report.
TEST(ScannerTest, EndOfTextAndStepping) {
  KoScanner sc("ab cd");
  KoToken t;
  EXPECT_FALSE(sc.atEnd());
  ASSERT_EQ(ttWord, sc.getToken(t));
  KoToken first = t;
  // "cd" starts at offset 3. It already reaches the last byte, so atEnd turns true before any end
  // token has been read.
  ASSERT_EQ(ttWord, sc.getToken(t));
  EXPECT_EQ(3u, t.getOffset());
  EXPECT_TRUE(sc.atEnd()) << "the word ran into the end";
  // Reading past the end keeps giving the end token at offset 5, the text length, with its data
  // pointing one byte past the last character.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ttEnd, sc.getToken(t)) << "the end repeats";
    EXPECT_EQ(5u, t.getOffset());
    EXPECT_EQ(sc.getText() + 5, t.getData());
  }
  // Putting back the saved first token rewinds to its start and clears the end flag, so "ab" reads
  // again.
  sc.unGetToken(first);
  EXPECT_FALSE(sc.atEnd());
  ASSERT_EQ(ttWord, sc.getToken(t));
  EXPECT_EQ("ab", S(t));

  // This read takes a raw range, from offset 1 with length 100. The length is cut to the 4 bytes
  // left ("b cd"), the type is none, and the position stays at 2, where reading "ab" left it.
  sc.getToken(t, 1, 100);
  EXPECT_EQ(ttNone, t.getType());
  EXPECT_EQ("b cd", S(t)) << "a range is cut to the text";
  EXPECT_EQ(2u, sc.getPosition()) << "taking a range does not move";

  // A default-constructed scanner has no text: its first read is the end, with length 0 at offset
  // 0.
  KoScanner empty;
  ASSERT_EQ(ttEnd, empty.getToken(t));
  EXPECT_EQ(0u, t.getLength());
  EXPECT_EQ(0u, t.getOffset());

  // The order matters: decimal numbers are switched off after one setScanString, and the next
  // setScanString switches them on again. So "12.5", running to the end, reads as a decimal.
  sc.setScanString(U("12.5"), 4);
  sc.setDecimalNumbers(false);
  sc.setScanString(U("12.5"), 4);
  EXPECT_EQ(ttDecimal, sc.getToken(t)) << "a new text turns decimal numbers on again";
}

// A saved read state brings back the place, the end flag and what the next tokens are,
// after reading past the end too; a state beyond the text is cut to its end.
TEST(ScannerTest, ReadStateGoesBackExactly) {
  // Walks every token start. At each one it reads ahead to the end, restores the saved state, and
  // checks that the same tokens follow.
  const std::string text = "ab <= 'c d' x";
  KoScanner sc(U(text.data()), static_cast<uint32_t>(text.size()));
  KoToken t;
  for (;;) {
    const KoScanner::ReadState at = sc.getReadState();
    const bool endBefore = sc.atEnd();
    // Reading to the end sets the end flag, so the restore must clear it again when it was clear
    // before.
    const Toks ahead = scanAll(sc);
    EXPECT_TRUE(sc.atEnd());
    sc.setReadState(at);
    EXPECT_EQ(endBefore, sc.atEnd());
    EXPECT_TRUE(sc.getReadState() == at);
    EXPECT_EQ(ahead, scanAll(sc));
    // Restores once more before stepping one token forward. The loop checks the state before the
    // end token too, then stops.
    sc.setReadState(at);
    if (sc.getToken(t) == ttEnd) break;
  }
  // A position 5 bytes past the text is cut to the text length. The next read is therefore the
  // end.
  sc.setReadState({static_cast<uint32_t>(text.size()) + 5, 0, 0});
  EXPECT_EQ(text.size(), sc.getPosition());
  EXPECT_EQ(ttEnd, sc.getToken(t));
}

// After "ab" there are three tokens and then the end. Peeking before each read gives the same
// type, text and offset as the read itself, and does not move the position.
TEST(ScannerTest, PeekingDoesNotMove) {
  KoScanner sc("ab <= 'c d' x");
  KoToken t, p;
  ASSERT_EQ(ttWord, sc.getToken(t));
  for (int i = 0; i < 4; ++i) {
    const uint32_t at = sc.getPosition();
    const int32_t type = sc.peekToken(p);
    EXPECT_EQ(at, sc.getPosition());
    EXPECT_EQ(type, sc.getToken(t));
    EXPECT_EQ(S(p), S(t));
    EXPECT_EQ(p.getOffset(), t.getOffset());
  }
  // Peeking at the end still reports the end, and atEnd agrees with what the next read returns.
  EXPECT_EQ(ttEnd, sc.peekToken(p));
  EXPECT_TRUE(sc.atEnd() == (sc.getToken(t) == ttEnd));
}

// Arms the memory-fault hook around scanAll and a delimited-read loop, under every search type and
// both configurations. It then checks that the hook never fired, so neither tokenizing nor
// delimited reads allocate.
TEST(ScannerTest, TokenizingAllocatesNothing) {
  const std::string text =
      "select \"a\", 'b''c', {fn x(1)} from t -- note\n where [q] = 1.5 and y <> 2 /* c */ (+) ~ `z` .5";
  auto configs = std::vector<Config>{
      noConfig,
      [](KoScanner& s) {
        s.setComments(true);
        s.setGrouping(KoScanner::groupBraces | KoScanner::groupParentheses);
        s.setBrackets('[', ']');
      },
  };
  for (SearchType search : {searchDefault, searchBareWord, searchExtendedName}) {
    for (const Config& setup : configs) {
      KoScanner sc(U(text.data()), static_cast<uint32_t>(text.size()));
      setup(sc);
      koTestFailMemory(1, true);
      Toks toks = scanAll(sc, search);
      KoToken t;
      sc.setPosition(0);
      // Each delimited read stops before the comma. The position is stepped one byte past it, but
      // never beyond the length, so the loop ends once an end token comes back.
      while (sc.getDelimitedToken(t, ','), t.getType() != ttEnd) {
        if (sc.getPosition() < sc.getLength()) sc.setPosition(sc.getPosition() + 1);
      }
      bool fired = koTestMemoryFaultFired();
      // The hook is read and disarmed before the EXPECTs run, so the test framework's own
      // reporting is not faulted.
      koTestFailMemory(0);
      EXPECT_FALSE(fired);
      // Shows the scan actually produced tokens, so the no-allocation check is not vacuous.
      EXPECT_GT(toks.size(), 10u);
    }
  }
}

// Parameterized over code pages by KO_CODE_PAGE_TESTS; dbcs() tells the tests whether the current
// page is double-byte.
class ScannerDbcsTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(ScannerDbcsTest);

// The common path reads what the general steps read: every text of up to four bytes from
// an alphabet of word bytes, digits, blanks, quotes, operator and comment openers, lead
// bytes and their trail bytes, under the configurations that change its decisions, gives
// the same tokens, positions and end flags with the path on and off.
TEST_P(ScannerDbcsTest, CommonPathReadsAsTheGeneralSteps) {
  // The bytes are chosen to reach each decision of the scanner: word starts, digits, decimal
  // points, quotes, comment openers, group openers, operators, blanks, lead bytes with trail
  // bytes, and NUL.
  const std::string alphabet = std::string("a_1.'\"-/*(+){\n ", 16) + "\x81\x40\xA0\x82\xE9" + std::string(1, '\0');
  // Each configuration moves a decision. The rows switch on comments, switch off decimals, add
  // groups and brackets, and make a letter and a digit quotes. One clears every quote and leaves a
  // closing bracket with no opener. The last makes a lead byte and '-' quotes while comments are
  // on.
  const Config configs[] = {
      noConfig,
      [](KoScanner& s) { s.setComments(true); },
      [](KoScanner& s) { s.setDecimalNumbers(false); },
      [](KoScanner& s) {
        s.setGrouping(KoScanner::groupParentheses | KoScanner::groupBraces);
        s.setBrackets('[', ']');
      },
      [](KoScanner& s) { s.setQuoteChars('a', '1', 0); },
      [](KoScanner& s) {
        s.setQuoteChars(0, 0, 0);
        s.setBrackets(0, '*');
      },
      [](KoScanner& s) {
        s.setComments(true);
        s.setQuoteChars('\'', 0x82, '-');
      },
  };
  // One read: the type returned, the token's offset and length, and the scanner's position and end
  // flag after the read.
  struct Step {
    int32_t type;
    uint32_t offset, length, position;
    bool end;
    bool operator==(const Step& o) const {
      return type == o.type && offset == o.offset && length == o.length && position == o.position && end == o.end;
    }
  };
  auto steps = [](const std::string& text, const Config& setup) {
    KoScanner sc(U(text.data()), static_cast<uint32_t>(text.size()));
    setup(sc);
    std::vector<Step> out;
    KoToken t;
    // Eight reads is more than a text of four bytes can need (at most four tokens plus the end).
    // The cap stops a scanner that never reports the end.
    for (int guard = 0; guard < 8; ++guard) {
      const int32_t type = sc.getToken(t);
      out.push_back({type, t.getOffset(), t.getLength(), sc.getPosition(), sc.atEnd()});
      if (type == ttEnd) break;
    }
    return out;
  };
  // Builds every text of length 0 to 4 over the alphabet. Each pass extends every text of the
  // previous length, held between from and to, by one byte.
  std::vector<std::string> texts = {""};
  for (size_t from = 0, len = 0; len < 4; ++len) {
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  for (size_t ci = 0; ci < sizeof configs / sizeof configs[0]; ++ci) {
    for (const std::string& text : texts) {
      // Reads with the quick path on, switches it off for the general read, then switches it back
      // on, so every round compares the same two paths.
      const std::vector<Step> quick = steps(text, configs[ci]);
      koTestQuickTokens(false);
      const std::vector<Step> general = steps(text, configs[ci]);
      koTestQuickTokens(true);
      // Stops at the first difference and prints the configuration index and the text with its
      // bytes escaped.
      ASSERT_TRUE(quick == general) << "configuration " << ci << ", text of " << text.size() << " bytes: "
                                    << ::testing::PrintToString(text);
    }
  }
}

// Each two-byte character below has a trail byte that would act on its own: a quote, "(",
// an operator, "*", a blank. On 932 the pairs are letters; on 1252 the first byte is a
// character outside the operator table and the second acts.
TEST_P(ScannerDbcsTest, TrailBytesNeverAct) {
  struct DbcsCase {
    const char* text;
    Toks want1252, want932;
    Config setup;
  };
  auto comments = [](KoScanner& s) { s.setComments(true); };
  // Each row holds the tokens expected on 1252 and on 932; dbcs() picks the list that applies.
  const DbcsCase cases[] = {
      {"a\x81`b", {{2, "a"}, {10, "\x81"}, {4, "`b"}}, {{2, "a\x81`b"}}, noConfig},
      {"'\x81'x' y", {{3, "'\x81'"}, {2, "x"}, {4, "' y"}}, {{3, "'\x81'x'"}, {2, "y"}}, noConfig},
      {"\x81(+)", {{10, "\x81"}, {12, "(+)"}}, {{2, "\x81("}, {43, "+"}, {41, ")"}}, noConfig},
      {"\x81||", {{10, "\x81"}, {31868, "||"}}, {{2, "\x81|"}, {124, "|"}}, noConfig},
      {"x\x81=y", {{2, "x"}, {10, "\x81"}, {61, "="}, {2, "y"}}, {{2, "x\x81=y"}}, noConfig},
      {"/* \x81*/ x */y", {{11, "/* \x81*/"}, {2, "x"}, {42, "*"}, {47, "/"}, {2, "y"}}, {{11, "/* \x81*/ x */"}, {2, "y"}},
       comments},
      {"-- \x81\nx\ny", {{11, "-- \x81"}, {2, "x"}, {2, "y"}}, {{11, "-- \x81\nx"}, {2, "y"}}, comments},
      // The ideographic space is white space on 932 only.
      {"\x81\x40z", {{10, "\x81"}, {64, "@"}, {2, "z"}}, {{2, "z"}}, noConfig},
      // A lead byte in the last position is a character of one byte.
      {"ab\x81", {{2, "ab"}, {10, "\x81"}}, {{2, "ab\x81"}}, noConfig},
      {"'\x81", {{4, "'\x81"}}, {{4, "'\x81"}}, noConfig},
      {"(a\x81)) x", {{3, "(a\x81)"}, {41, ")"}, {2, "x"}}, {{3, "(a\x81))"}, {2, "x"}},
       [](KoScanner& s) { s.setGrouping(KoScanner::groupParentheses); }},
      {"k\x81=v=w", {{2, "k\x81"}, {61, "="}, {2, "v"}, {61, "="}, {2, "w"}}, {{2, "k\x81=v"}, {61, "="}, {2, "w"}},
       [](KoScanner& s) { EXPECT_EQ(KoStatusOk, s.stopChars().concat("=")); }},
      {"1\x82\x4F", {{5, "1"}, {10, "\x82"}, {2, "O"}}, {{5, "1"}, {2, "\x82\x4F"}}, noConfig},
  };
  for (const DbcsCase& c : cases)
    EXPECT_EQ(dbcs() ? c.want932 : c.want1252, scanText(c.text, c.setup)) << "text \u00ab" << c.text << "\u00bb";
}

// Bytes below 0x80 are never lead bytes, and their letter, digit and space classes are the ASCII
// ones (space means 9 to 13 and the blank). The scanner can therefore classify them without the
// tables.
TEST_P(ScannerDbcsTest, AsciiBytesAreAlikeInEveryCodePage) {
  // The scanner classifies bytes below 0x80 without the code page's tables.
  const platform::CharTables& t = platform::charTables();
  for (int c = 0; c < 0x80; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(0, t.lead[c]) << c;
    EXPECT_EQ(letter, (t.ctype[c] & platform::kCtypeAlpha) != 0) << c;
    EXPECT_EQ(c >= '0' && c <= '9', (t.ctype[c] & platform::kCtypeDigit) != 0) << c;
    EXPECT_EQ((c >= 9 && c <= 13) || c == ' ', (t.ctype[c] & platform::kCtypeSpace) != 0) << c;
  }
}

TEST_P(ScannerDbcsTest, SetsHoldWholeCharacters) {
  // A two-byte character in a set stands for itself, not for every character sharing its
  // lead byte, and its trail byte is not a member of the set.
  auto setup = [](KoScanner& s) { EXPECT_EQ(KoStatusOk, s.stopChars().concat("\x81\x97;")); };
  // On 932 the pair 0x81 0x97 ends "a", but 0x81 0x98, which shares its lead byte, stops nothing.
  // A lone 0x97 after ';' is a word, not a member of the set. On 1252 each high byte is read on
  // its own.
  Toks got = scanText("a\x81\x97" "b\x81\x98" "c;\x97", setup);
  if (dbcs()) {
    EXPECT_EQ((Toks{{2, "a"}, {2, "\x81\x97" "b\x81\x98" "c"}, {59, ";"}, {2, "\x97"}}), got);
  } else {
    EXPECT_EQ((Toks{{2, "a"}, {10, "\x81"}, {10, "\x97"}, {2, "b"}, {10, "\x81"}, {2, "\x98" "c"}, {59, ";"}, {10, "\x97"}}),
              got);
  }
}

struct Delimited {
  const char* text;
  std::vector<std::pair<int32_t, std::string>> items;  // type and text of each item
};

// Reads items up to the end, taking the delimiter after each.
std::vector<std::pair<int32_t, std::string>> delimitedItems(KoScanner& sc, uint16_t d) {
  // Reads one item, then takes the delimiter after it as an ordinary token. An end at either step
  // ends the list. The 100-round guard turns a scanner that never ends into a failure rather than
  // a hang.
  std::vector<std::pair<int32_t, std::string>> out;
  KoToken t, sep;
  for (int guard = 0; guard < 100; ++guard) {
    sc.getDelimitedToken(t, d);
    if (t.getType() == ttEnd) return out;
    out.emplace_back(t.getType(), S(t));
    sc.getToken(sep);
    if (sep.getType() == ttEnd) return out;
  }
  ADD_FAILURE() << "no end";
  return out;
}

// Blanks around an item are cut ("b c " becomes "b c"). A leading comma gives an empty item, and
// quotes and groups protect the commas inside them. An unclosed quote or group reads to the end as
// one item of another type.
TEST(ScannerTest, DelimitedItems) {
  const Delimited cases[] = {
      {"a, b c ,d", {{8, "a"}, {8, "b c"}, {8, "d"}}},
      {",x", {{0, ""}, {8, "x"}}},
      {"'a,b' , \"c'd,\"", {{8, "'a,b'"}, {8, "\"c'd,\""}}},
      {"'it''s,x' ,y", {{8, "'it''s,x'"}, {8, "y"}}},
      {"x'a,b", {{4, "x'a,b"}}},
      {"f(a,b), g{c,d}", {{8, "f(a,b)"}, {8, "g{c,d}"}}},
      {"f(a,'b)',c) ,z", {{8, "f(a,'b)',c)"}, {8, "z"}}},
      {"f(a,b", {{4, "f(a,b"}}},
      {"a=b  \t, c", {{8, "a=b"}, {8, "c"}}},
  };
  for (const Delimited& c : cases) {
    KoScanner sc(c.text);
    // Groups are switched on so parentheses and braces protect the commas inside them.
    sc.setGrouping(KoScanner::groupParentheses | KoScanner::groupBraces);
    EXPECT_EQ(c.items, delimitedItems(sc, ',')) << c.text;
  }
  // Without groups the comma inside f(a,b) splits it.
  KoScanner plain("f(a,b)");
  EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{8, "f(a"}, {8, "b)"}}), delimitedItems(plain, ','))
      << "without groups a parenthesis protects nothing";
}

// On 932 a trailing ideographic space is cut, while a blank or ';' that is the trail byte of a
// pair is kept. On 1252 those bytes act on their own.
TEST_P(ScannerDbcsTest, DelimitedItemsCutWholeBlanks) {
  struct DbcsItem {
    const char* text;
    const char *want1252, *want932;
  } cases[] = {
      {"ab\x81\x40;c", "ab\x81@", "ab"},  // the ideographic space is cut on 932
      {"ab\x81 ;c", "ab\x81", "ab\x81 "},  // a trail byte that is a blank is not cut
      {"\x81;b;c", "\x81", "\x81;b"},       // a trail byte that is the delimiter ends nothing
  };
  for (const DbcsItem& c : cases) {
    KoScanner sc(c.text);
    KoToken t;
    sc.getDelimitedToken(t, ';');
    EXPECT_EQ(dbcs() ? c.want932 : c.want1252, S(t)) << c.text;
  }
}

// Reads each element through a KoSubString pointer, for lists built as views and as copies alike.
std::vector<std::string> listItems(const KoArray& list) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list.getCount(); ++i) out.push_back(S(*static_cast<KoSubString*>(list.getAt(i))));
  return out;
}

// Every delimiter byte splits, even where a token read would pair it ("--", "||", "=="), so
// doubled ones give an empty item. A blank delimiter is the exception: "a b  c" gives three items.
// Quoted parts stay whole. Both list forms mark the list as owning its elements.
TEST(ScannerTest, ParseListSplitsEveryItem) {
  struct ListCase {
    const char* text;
    char delimiter;
    std::vector<std::string> items;
  } cases[] = {
      {"", ',', {""}},
      {"a,", ',', {"a", ""}},
      {",a", ',', {"", "a"}},
      {"a, 'b,c' ,,d", ',', {"a", "'b,c'", "", "d"}},
      // Delimiters that a token read would take with more than themselves.
      {"a--b", '-', {"a", "", "b"}},
      {"a||b", '|', {"a", "", "b"}},
      {"a==b", '=', {"a", "", "b"}},
      {"1x2xx3", 'x', {"1", "2", "", "3"}},
      {"a b  c", ' ', {"a", "b", "c"}},
  };
  for (const ListCase& c : cases) {
    for (bool copies : {false, true}) {
      KoScanner sc(c.text);
      KoArray list;
      ASSERT_EQ(KoStatusOk, copies ? sc.parseListKoString(&list, c.delimiter) : sc.parseList(&list, c.delimiter));
      EXPECT_EQ(c.items, listItems(list)) << c.text << (copies ? " (copies)" : " (views)");
      EXPECT_TRUE(list.getFlags() & KoArray::FlagOwnsElements);
    }
  }
}

TEST(ScannerTest, ParseListViewsAndCopies) {
  const char* text = "ab,cd";
  KoScanner sc(text);
  KoArray list;
  ASSERT_EQ(KoStatusOk, sc.parseList(&list, ','));
  ASSERT_EQ(2u, list.getCount());
  // Views point into the text: item 1 starts at byte 3 of "ab,cd".
  EXPECT_EQ(U(text) + 3, static_cast<KoSubString*>(list.getAt(1))->getData()) << "views point into the text";

  // Copies own their bytes; a list that did not own its elements keeps the caller's ones.
  KoSubString mine(U("x"), 1);
  // The list starts with one element it does not own. After parsing it holds only the two new
  // copies, the first in its own buffer. The caller's element is left untouched and still reads
  // "x".
  KoArray theirs;
  ASSERT_EQ(KoStatusOk, theirs.add(&mine));
  KoScanner again(text);
  ASSERT_EQ(KoStatusOk, again.parseListKoString(&theirs, ','));
  ASSERT_EQ(2u, theirs.getCount());
  auto* copy = static_cast<KoString*>(theirs.getAt(0));
  EXPECT_TRUE(copy->ownsBuffer());
  EXPECT_NE(U(text), copy->getData());
  EXPECT_EQ("ab", S(*copy));
  EXPECT_EQ("x", S(mine));

  for (bool copies : {false, true}) {
    // Fails each allocation in turn, once with views and once with copies. The body returns false
    // when parsing reports the failure and true when it succeeds, checking the items only on
    // success.
    walkMemoryFaults([&] {
      KoScanner s("a,'b,c',d");
      KoArray* l = new KoArray;
      if (!l) return false;
      bool ok = (copies ? s.parseListKoString(l, ',') : s.parseList(l, ',')) == KoStatusOk;
      if (ok) {
        EXPECT_EQ((std::vector<std::string>{"a", "'b,c'", "d"}), listItems(*l));
      }
      delete l;
      return ok;
    });
  }
}

TEST(ScannerTest, PhraseMatching) {
  KoScanner sc("ORDER  BY x");
  KoToken t;
  sc.getToken(t);
  // The phrase matches across two blanks. The token grows to 9 bytes covering "ORDER  BY", and the
  // next read is "x".
  EXPECT_EQ(1, sc.isEqual(t, "ORDER BY"));
  EXPECT_EQ(9u, t.getLength()) << "the token spans the phrase";
  sc.getToken(t);
  EXPECT_EQ("x", S(t));

  KoScanner miss("ORDER x");
  miss.getToken(t);
  // On a mismatch the token keeps its 5 bytes and the scanner stays right after "ORDER".
  EXPECT_EQ(0, miss.isEqual(t, "ORDER BY"));
  EXPECT_EQ(5u, t.getLength());
  miss.getToken(t);
  EXPECT_EQ("x", S(t)) << "a mismatch sets the scanner back";

  KoScanner ci("order By y");
  ci.getToken(t);
  EXPECT_EQ(0, ci.isEqual(t, "ORDER BY"));
  EXPECT_EQ(1, ci.isEqualCi(t, "ORDER BY"));
  KoScanner longer("ORDERS");
  longer.getToken(t);
  // "ORDERS" is longer than the phrase, so a matching prefix is not enough.
  EXPECT_EQ(0, longer.isEqual(t, "ORDER")) << "lengths count";

  KoScanner set("group by z");
  set.getToken(t);
  // The set is a run of NUL-ended phrases, closed by the literal's own terminator. "\0" is an
  // empty set and matches nothing.
  EXPECT_EQ(0, set.isInSet(t, "ORDER BY\0GROUP BY\0"));
  EXPECT_EQ(1, set.isInSetCi(t, "ORDER BY\0GROUP BY\0"));
  EXPECT_EQ("group by", S(t));
  EXPECT_EQ(0, set.isInSetCi(t, "\0"));

  KoScanner within("select a from t where b = 1 end");
  // Searches forward for the phrase and leaves the scanner behind it, so "=" reads next. The
  // failed search that follows leaves the scanner at the end.
  EXPECT_EQ(1, within.isTokenWithin("where b"));
  within.getToken(t);
  EXPECT_EQ(61, t.getType()) << "the scanner stands behind the phrase";
  EXPECT_EQ(0, within.isTokenWithin("where"));
  EXPECT_EQ(ttEnd, within.getToken(t));
  KoScanner withinCi("a WHERE b");
  EXPECT_EQ(0, withinCi.isTokenWithin("where"));
  // The failed case-sensitive search left the scanner at the end, so it is moved back to 0 before
  // searching again.
  withinCi.setPosition(0);
  EXPECT_EQ(1, withinCi.isTokenWithinCi("where"));
}

TEST(ScannerTest, EditsFollowTheSourceString) {
  KoString src;
  ASSERT_EQ(KoStatusOk, src.initialize("select a from t"));
  // Built over a KoString, this scanner can edit it; one over a plain char pointer cannot.
  KoScanner sc(&src);
  KoToken t, a;
  sc.getToken(t);
  sc.getToken(a);
  ASSERT_EQ("a", S(a));
  KoSubString longer(U("alpha, beta"), 11);
  // Replacing the one byte "a" with 11 bytes rewrites the string. The scanner's text and length
  // follow the string, and its position moves by the size change, so "from" reads next.
  ASSERT_EQ(KoStatusOk, sc.changeToken(&a, longer));
  EXPECT_EQ("select alpha, beta from t", S(src));
  EXPECT_EQ(src.getData(), sc.getText());
  EXPECT_EQ(src.getLength(), sc.getLength());
  sc.getToken(t);
  EXPECT_EQ("from", S(t)) << "the position moved with the change";

  // Inserts before "from", which was at offset 19. The token moves by the two inserted bytes to
  // 21.
  ASSERT_EQ(KoStatusOk, sc.insertToken(&t, KoSubString(U("x "), 2)));
  EXPECT_EQ("select alpha, beta x from t", S(src));
  EXPECT_EQ("from", S(t)) << "the token moved on with its bytes";
  EXPECT_EQ(21u, t.getOffset());
  sc.getToken(t);
  EXPECT_EQ("t", S(t));

  // An empty replacement deletes "t" and leaves the blank before it. The next read is the end.
  ASSERT_EQ(KoStatusOk, sc.changeToken(&t, KoSubString()));
  EXPECT_EQ("select alpha, beta x from ", S(src));
  EXPECT_EQ(ttEnd, sc.getToken(t));
  EXPECT_EQ(KoStatusOk, sc.insertToken(&t, KoSubString())) << "nothing to insert";

  // Only a scanner over a string can edit, and only tokens inside it.
  KoScanner plain("abc");
  plain.getToken(t);
  EXPECT_EQ(KoStatusFailed, plain.changeToken(&t, longer));
  KoToken outside;
  // A token that lies outside the scanned string; both edits refuse it.
  outside.set(nullptr, 5, ttWord, 100);
  EXPECT_EQ(KoStatusFailed, sc.changeToken(&outside, longer));
  EXPECT_EQ(KoStatusFailed, sc.insertToken(&outside, longer));

  // Fails each allocation in turn; a non-zero status counts as a failure.
  walkMemoryFaults([&] {
    KoString s;
    if (s.initialize("a b")) return false;
    KoScanner e(&s);
    KoToken x;
    e.getToken(x);
    // A failed insert leaves the string as it was.
    if (e.insertToken(&x, KoSubString(U("long text "), 10))) {
      EXPECT_EQ("a b", S(s)) << "a failed edit changes nothing";
      return false;
    }
    if (e.changeToken(&x, KoSubString(U("a much longer word"), 18))) return false;
    // The insert and then the replacement of "a" together give this text, and "b" still reads
    // after them.
    EXPECT_EQ("long text a much longer word b", S(s));
    e.getToken(x);
    EXPECT_EQ("b", S(x));
    return true;
  });
}

}  // namespace
