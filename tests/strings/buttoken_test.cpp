/*
 * Tests buttoken, which reads one token at a cursor into a buffer holding a kind byte, the text
 * and a terminator, then moves the cursor past the token; a failed read keeps the cursor and
 * reports a message. Also tests butxpand, which grows a heap buffer while keeping its contents and
 * the cursor's offset. The read helper guards the buffer with 0xEE canaries and turns each result
 * into a Token, and check runs tables of Case rows through read. A mode holds a dialect in its
 * KoTokDialectMask bits together with flags such as KoTokKeepCase, KoTokCut and KoTokToHeap. The
 * code-page tests run once per page, since lead bytes change what counts as a character.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ko/buttoken.h"
#include "ko/messages.h"
#include "ko/ram.h"
#include "strings/strtest.h"
#include "support/codepage.h"
#include "support/faultwalk.h"

namespace {

// What one read produced: the status, the kind byte, the text (empty on failure), the cursor
// movement and the message id taken after the read.
struct Token {
  KoStatus status;
  uint8_t kind;
  std::string text;
  size_t consumed;  // cursor movement
  uint32_t message;
};

// Reads one token into a buffer of maxLen bytes (of dialects 4 and 6, which ignore maxLen:
// of the kind byte, the text and a terminator) guarded by canary bytes.
Token read(const std::string& input, uint16_t mode, uint32_t maxLen = 64) {
  uint16_t dialect = mode & KoTokDialectMask;
  // These dialects take no limit from maxLen, so the buffer is sized from the input: a kind byte,
  // every input byte and a terminator.
  if (dialect == 4 || dialect == 6) maxLen = static_cast<uint32_t>(input.size()) + 2;
  // The 16 bytes past maxLen are canaries that buttoken must leave as 0xEE.
  std::vector<unsigned char> buf(maxLen + 16, 0xEE);
  const unsigned char* start = U(input.c_str());
  const unsigned char* cursor = start;
  koTestClearLastMessage();
  KoStatus st = buttoken(buf.data(), &cursor, mode, maxLen);
  for (size_t i = maxLen; i < buf.size(); ++i) EXPECT_EQ(0xEE, buf[i]) << input << ": wrote past maxLen at " << i;
  // The text starts after the kind byte; a nonzero status means failure, and then no text is kept.
  Token t{st, buf[0], st ? std::string() : S(buf.data() + 1), static_cast<size_t>(cursor - start), takeReport().id};
  if (st) {
    EXPECT_EQ(start, cursor) << input << ": a failed read keeps the cursor";
  }
  return t;
}

// One table row. For a failing row only the message matters, and kind and consumed go unchecked.
struct Case {
  const char* input;
  uint16_t mode;
  uint32_t maxLen;
  uint8_t kind;
  const char* text;  // null: fails
  size_t consumed;
  uint32_t message;
};

// Context goes into the messages rather than SCOPED_TRACE, whose per-thread storage starts
// a watcher thread on Win32 that attaches to the library in the middle of a test.
void check(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const std::string at = std::string("input «") + c.input + "» mode " + std::to_string(c.mode);
    Token t = read(c.input, c.mode, c.maxLen);
    // A failing row compares only the status and the message id.
    if (!c.text) {
      EXPECT_EQ(KoStatusFailed, t.status) << at;
      EXPECT_EQ(c.message, t.message) << at;
      continue;
    }
    // In a void function ASSERT returns from check, so the rows after an unexpected failure are
    // not run.
    ASSERT_EQ(KoStatusOk, t.status) << at << ": message " << t.message;
    EXPECT_EQ(c.kind, t.kind) << at;
    EXPECT_EQ(c.text, t.text) << at;
    EXPECT_EQ(c.consumed, t.consumed) << at;
  }
}

TEST(ButtokenTest, TokenKinds) {
  // Leading blanks count as consumed ("  select" moves 8), and words are upper-cased unless
  // KoTokKeepCase is set. In a quoted string a doubled quote becomes one ('it''s' gives 'it's'). A
  // word's kind is its dialect (mode 5 gives kind 5). "(+" and "?1" each yield just their first
  // character.
  const Case cases[] = {
      {"  select a.b from t", 0, 64, 0, "SELECT", 8, 0},
      {"select", KoTokKeepCase, 64, 0, "select", 6, 0},
      {"abc_12 x", 5, 64, 5, "ABC_12", 6, 0},
      {"_x", 0, 64, 0, "_X", 2, 0},
      {"'it''s' x", 0, 64, KoTokString, "'it's'", 7, 0},
      {"\"a b\"", 0, 64, KoTokString, "\"a b\"", 5, 0},
      {"`q`", 0, 64, KoTokString, "`q`", 3, 0},
      {"''", 0, 64, KoTokString, "''", 2, 0},
      {"{fn x}y", 0, 64, KoTokEscape, "{fn x}", 6, 0},
      {"<=5", 0, 64, KoTokOperator, "<=", 2, 0},
      {"||", 0, 64, KoTokOperator, "||", 2, 0},
      {"!<", 0, 64, KoTokOperator, "!<", 2, 0},
      {"*=*", 0, 64, KoTokOperator, "*=", 2, 0},
      {"=*", 0, 64, KoTokOperator, "=*", 2, 0},
      {"(+)", 0, 64, KoTokOuterJoin, "(+)", 3, 0},
      {"(+", 0, 64, KoTokChar, "(", 1, 0},
      {"?", 0, 64, KoTokParameter, "?", 1, 0},
      {"?name, x", 0, 64, KoTokParameter, "?name", 5, 0},
      {"?1", 0, 64, KoTokParameter, "?", 1, 0},
      {"123 x", 0, 64, KoTokNumber, "123", 3, 0},
      {"123.45x", 0, 64, KoTokDecimal, "123.45", 6, 0},
      {"12.", 0, 64, KoTokDecimal, "12.", 3, 0},
      {".5", 0, 64, KoTokDecimal, ".5", 2, 0},
      {"1.2.3", 0, 64, KoTokDecimal, "1.2", 3, 0},
      {"12ab", 0, 64, KoTokNumber, "12", 2, 0},
      {";", 0, 64, KoTokChar, ";", 1, 0},
      {"#x", 0, 64, KoTokChar, "#", 1, 0},
      {".a", 0, 64, KoTokChar, ".", 1, 0},
      {"x\x01y", 0, 64, 0, "X", 1, 0},
  };
  check(cases, std::size(cases));
}

TEST(ButtokenTest, Dialects) {
  // Words again take their dialect as kind. In dialect 1 a quote starts no string, so "'x y'"
  // reads as the word 'X up to the blank.
  const Case cases[] = {
      // 1: words up to a blank, control character or , / ( ) | except inside backquotes.
      {"abc,def", 1, 64, 1, "ABC", 3, 0},
      {"a`b c`d e", 1, 64, 1, "A`B C`D", 7, 0},
      {"'x y'", 1, 64, 1, "'X", 2, 0},
      {"a.b-c/d", 1, 64, 1, "A.B-C", 5, 0},
      {"x\ty", 1, 64, 1, "X", 1, 0},
      {",x", 1, 64, KoTokChar, ",", 1, 0},
      {"||x", 1, 64, KoTokOperator, "||", 2, 0},
      {"(+)", 1, 64, KoTokOuterJoin, "(+)", 3, 0},
      // 2 and 6: "#" names with "$" and escaped operators.
      {"#tmp$1\\-x y", 2, 64, 2, "#TMP$1\\-X", 9, 0},
      {"#a\\b", 6, 64, 6, "#A", 2, 0},
      {"#a##b", 6, 64, 6, "#A##B", 5, 0},
      // 3: dotted names, and numbers stop before ".letter".
      {"1.abc", 3, 64, KoTokNumber, "1", 1, 0},
      {".abc.def x", 3, 64, 3, ".ABC.DEF", 8, 0},
      {".a.b..c", 3, 64, 3, ".A.B", 4, 0},
      {"..x", 3, 64, 3, ".", 1, 0},
      {"1.5", 3, 64, KoTokDecimal, "1.5", 3, 0},
      // 4: digits start names; ":" names take ":" and ".".
      {"12ab x", 4, 64, 4, "12AB", 4, 0},
      {":x.y:z w", 4, 64, 4, ":X.Y:Z", 6, 0},
      {":x", 0, 64, KoTokChar, ":", 1, 0},
      // Dialects past 6 read as dialect 0.
      {"abc", 7, 64, 0, "ABC", 3, 0},
  };
  check(cases, std::size(cases));
}

TEST(ButtokenTest, EndOfText) {
  // At the end: an empty token and the cursor left on the terminator, in every dialect.
  for (uint16_t dialect = 0; dialect <= 6; ++dialect) {
    // Blank-only input yields KoTokEnd with the cursor past every blank, so consumed equals the
    // length of the input.
    for (const char* input : {"", "   ", " \t\r\n"}) {
      Token t = read(input, dialect);
      ASSERT_EQ(KoStatusOk, t.status) << dialect;
      EXPECT_EQ(KoTokEnd, t.kind);
      EXPECT_EQ("", t.text);
      EXPECT_EQ(std::strlen(input), t.consumed);
    }
  }
  // The end of the text ends a dialect-1 word even inside backquotes.
  Case open[] = {{"`a b", 1, 64, 1, "`A B", 4, 0}};
  check(open, 1);
}

TEST(ButtokenTest, UnterminatedQuotesAndEscapes) {
  // After the opening quote, each doubled quote stands for one quote, so "'''" and "'a''" never
  // close. "''''" closes at its fourth byte with the text "'''".
  const Case cases[] = {
      {"'abc", 0, 64, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"'", 0, 64, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"'''", 0, 64, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"'a''", 0, 64, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"{fn x", 0, 64, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"{", 0, 64, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"''''", 0, 64, KoTokString, "'''", 4, 0},
  };
  check(cases, std::size(cases));
  const char* param = nullptr;
  koTestClearLastMessage();
  unsigned char buf[16];
  const unsigned char* cursor = U("'ab");
  // Called directly so that the message's parameter can be read back after the failure.
  EXPECT_EQ(KoStatusFailed, buttoken(buf, &cursor, 0, sizeof buf));
  EXPECT_EQ(2703u, koTestLastMessage(&param));
  EXPECT_STREQ("'ab", param) << "the message carries the token so far";
}

TEST(ButtokenTest, OverlongTokens) {
  // With maxLen 6 there is room for a kind byte, four text bytes and a terminator: "abcd" fits and
  // "abcde" does not. Quotes count as text, so "'abcd'" fails, and maxLen 1 fails even on empty
  // input. With KoTokCut, "'a'''" keeps "'a" but consumes all 5 bytes, the escaped quote included.
  const Case cases[] = {
      // maxLen holds the kind, the text and the terminator.
      {"abcd", 0, 6, 0, "ABCD", 4, 0},
      {"abcde", 0, 6, 0, nullptr, 0, kMsgTokenTooBig},
      {"'abcd'", 0, 6, 0, nullptr, 0, kMsgTokenTooBig},
      {"x", 0, 1, 0, nullptr, 0, kMsgTokenTooBig},
      {"", 0, 1, 0, nullptr, 0, kMsgTokenTooBig},
      // Cut: the rest of the token is skipped, and what was consumed still counts.
      {"abcdefg h", KoTokCut, 6, 0, "ABCD", 7, 0},
      {"abc", KoTokCut, 2, 0, "", 3, 0},
      {"'`'", KoTokCut, 4, KoTokString, "'`", 3, 0},
      {"{a}", KoTokCut, 4, KoTokEscape, "{a", 3, 0},
      {"'abc", KoTokCut, 4, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"'a''", KoTokCut, 4, 0, nullptr, 0, kMsgUnmatchedQuote},
      {"'a'''", KoTokCut, 4, KoTokString, "'a", 5, 0},
      // Dialects 4 and 6 are not limited by maxLen.
      {"abcdefgh", 4, 2, 4, "ABCDEFGH", 8, 0},
      {"#abcdefgh", 6, 0, 6, "#ABCDEFGH", 9, 0},
  };
  check(cases, std::size(cases));
}

TEST(ButtokenTest, OverlongTokenMovesToTheHeap) {
  // This buffer is just large enough for two bytes and an address. Under KoTokToHeap a longer
  // token goes to the heap, both leading bytes are zero, and buttokenHeapText returns the copy,
  // which the test frees with ramFree.
  const uint32_t maxLen = 2 + sizeof(void*);
  unsigned char buf[2 + sizeof(void*) + 4];
  std::memset(buf, 0xEE, sizeof buf);
  const unsigned char* start = U("  abcdefghijklmnop rest");
  const unsigned char* cursor = start;
  ASSERT_EQ(KoStatusOk, buttoken(buf, &cursor, KoTokToHeap, maxLen));
  EXPECT_EQ(0, buf[0]);
  EXPECT_EQ(0, buf[1]);
  unsigned char* heap = buttokenHeapText(buf, KoTokToHeap);
  ASSERT_NE(nullptr, heap);
  EXPECT_EQ("ABCDEFGHIJKLMNOP", S(heap));
  // Two blanks and sixteen letters: 2 + 16 = 18 bytes.
  EXPECT_EQ(start + 18, cursor);
  EXPECT_EQ(0xEE, buf[maxLen]);
  ramFree(heap);

  const unsigned char* shortText = U("ab");
  ASSERT_EQ(KoStatusOk, buttoken(buf, &shortText, KoTokToHeap, maxLen));
  // A token that fits stays after the kind byte, and buttokenHeapText returns null.
  EXPECT_EQ(nullptr, buttokenHeapText(buf, KoTokToHeap));
  EXPECT_EQ("AB", S(buf + 1));

  // A buffer that cannot hold the address is refused rather than overrun.
  for (uint32_t small = 2; small < maxLen; ++small) {
    // Sizes from 2 to maxLen - 1 cannot hold the address, so each read fails with message 2700.
    Token t = read("abcdefghijkl", KoTokToHeap, small);
    EXPECT_EQ(KoStatusFailed, t.status) << small;
    EXPECT_EQ(2700u, t.message) << small;
  }

  // A quote left open after the move gives the heap buffer back.
  int32_t live = koTestLiveAllocations();
  Token open = read("'abcdefghijklmnop", KoTokToHeap, maxLen);
  EXPECT_EQ(2703u, open.message);
  // An unchanged live count shows that the heap copy made before the failure was freed.
  EXPECT_EQ(live, koTestLiveAllocations());

  // The lambda returns false when the read fails; otherwise it checks the lower-case heap copy
  // that KoTokKeepCase keeps and frees it.
  walkMemoryFaults([&] {
    unsigned char b[2 + sizeof(void*)];
    const unsigned char* c = U("abcdefghijklmnopqrstuvwxyz");
    if (buttoken(b, &c, KoTokToHeap | KoTokKeepCase, sizeof b)) return false;
    unsigned char* text = buttokenHeapText(b, KoTokToHeap);
    EXPECT_EQ("abcdefghijklmnopqrstuvwxyz", S(text));
    ramFree(text);
    return true;
  });
}

TEST(ButtokenTest, ReadsAStatementToTheEnd) {
  const char* sql = "SELECT a.b, 'x''y' FROM t WHERE c <= 4.5 AND d=? {fn now()}";
  // a.b splits into a word, "." and a word, the doubled quote folds into one, 4.5 reads whole, and
  // the escape keeps its own case.
  const char* want[] = {"SELECT", "A", ".", "B", ",", "'x'y'", "FROM", "T", "WHERE", "C", "<=",
                        "4.5",    "AND", "D", "=", "?", "{fn now()}"};
  const unsigned char* cursor = U(sql);
  unsigned char buf[64];
  for (const char* w : want) {
    ASSERT_EQ(KoStatusOk, buttoken(buf, &cursor, 0, sizeof buf));
    EXPECT_EQ(w, S(buf + 1));
  }
  ASSERT_EQ(KoStatusOk, buttoken(buf, &cursor, 0, sizeof buf));
  EXPECT_EQ(KoTokEnd, buf[0]);
  ASSERT_EQ(KoStatusOk, buttoken(buf, &cursor, 0, sizeof buf)) << "reading at the end again stays there";
  EXPECT_EQ(KoTokEnd, buf[0]);
  EXPECT_EQ('\0', *cursor);
}

class ButtokenCodePageTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(ButtokenCodePageTest);

TEST_P(ButtokenCodePageTest, LeadBytesTakeTheirTrailByte) {
  // 0x82 0x60 is a full-width letter on 932; 0x60 alone is the backquote.
  Token name = read("\x82\x60 x", 0);
  if (dbcs()) {
    EXPECT_EQ(KoStatusOk, name.status);
    EXPECT_EQ(0, name.kind);
    EXPECT_EQ(2u, name.consumed);
  } else {
    EXPECT_EQ(KoTokChar, name.kind);
    EXPECT_EQ(1u, name.consumed);
    EXPECT_EQ(2703u, read("`  x", 0).message) << "on 1252 the next byte opens a quote";
  }
  // A trail byte equal to the quote does not close the string.
  Token quoted = read("`\x82`x` y", 0);
  ASSERT_EQ(KoStatusOk, quoted.status);
  // On 932, 0x82 0x60 is one character, so the string runs to the backquote after x (5 bytes); on
  // 1252 the 0x60 closes it after 3.
  EXPECT_EQ(dbcs() ? "`\x82`x`" : "`\x82`", quoted.text);
  EXPECT_EQ(dbcs() ? 5u : 3u, quoted.consumed);
  // A trail byte equal to a word delimiter of dialect 1 stays in the word.
  Token word = read("\x82|x", 1);
  // On 932, 0x82 0x7C is one character, so the dialect-1 word runs through x (3 bytes); on 1252
  // the word stops at the bar.
  EXPECT_EQ(dbcs() ? 3u : 1u, word.consumed);
  // A lead byte as the last byte is a character of its own.
  Token last = read("\x82", 0);
  ASSERT_EQ(KoStatusOk, last.status);
  EXPECT_EQ(1u, last.consumed);
  // On 932 the lone lead byte is read as a word; on 1252, 0x82 is a single-character token.
  EXPECT_EQ(dbcs() ? 0 : KoTokChar, last.kind);
  Token cut = read("'\x82", 0);
  // The quote opens and the input ends right after the lead byte, so the string is never closed.
  EXPECT_EQ(2703u, cut.message);
  // The double-byte space is a blank.
  Token spaced = read("\x81\x40" "abc", 0);
  if (dbcs()) {
    EXPECT_EQ("ABC", spaced.text);
    // The two bytes of the double-byte space plus "abc" make 5.
    EXPECT_EQ(5u, spaced.consumed);
  } else {
    EXPECT_EQ(1u, spaced.consumed);
  }
  // Overlong: a two-byte character is never split by the limit.
  Token split = read("'\x82\x60'", KoTokCut, 4);
  ASSERT_EQ(KoStatusOk, split.status);
  // maxLen 4 leaves two text bytes. On 932 the quote uses one, and the two-byte character does not
  // fit in the other; on 1252, 0x82 takes it. The cut skips the rest, so 4 bytes are consumed
  // either way.
  EXPECT_EQ(dbcs() ? "'" : "'\x82", split.text);
  EXPECT_EQ(4u, split.consumed);
}

TEST(ButxpandTest, GrowsInSteps) {
  unsigned char* start = nullptr;
  unsigned char* cursor = nullptr;
  uint16_t size = 0;
  // The expected sizes match growth by the request plus 512, rounded down to a multiple of 512. So
  // 100 gives 512, 1100 on a 512-byte buffer adds 1536 for 2048, and 512 from nothing gives 1024.
  ASSERT_EQ(KoStatusOk, butxpand(&start, &cursor, &size, 100));
  EXPECT_EQ(512, size);
  EXPECT_EQ(start, cursor);
  std::memset(start, 'a', 500);
  cursor = start + 500;
  ASSERT_EQ(KoStatusOk, butxpand(&start, &cursor, &size, 12));
  EXPECT_EQ(512, size) << "room enough";
  ASSERT_EQ(KoStatusOk, butxpand(&start, &cursor, &size, 1100));
  EXPECT_EQ(512 + 1024 + 512, size);
  // The buffer may have moved, but the cursor keeps its offset of 500 and the bytes already
  // written survive.
  EXPECT_EQ(start + 500, cursor);
  EXPECT_EQ('a', start[499]);
  ramFree(start);

  start = cursor = nullptr;
  ASSERT_EQ(KoStatusOk, butxpand(&start, &cursor, &size, 512));
  EXPECT_EQ(1024, size);
  ramFree(start);
}

TEST(ButxpandTest, SizeStaysBelowSixteenBits) {
  unsigned char* start = nullptr;
  unsigned char* cursor = nullptr;
  uint16_t size = 0;
  koTestClearLastMessage();
  // From nothing, 65024 would need 65536, which is past uint16_t, so the call fails with 2716 and
  // allocates nothing.
  EXPECT_EQ(KoStatusFailed, butxpand(&start, &cursor, &size, 65024));
  EXPECT_EQ(2716u, takeReport().id);
  EXPECT_EQ(nullptr, start);
  EXPECT_EQ(KoStatusFailed, butxpand(&start, &cursor, &size, 0x10000200u));
  ASSERT_EQ(KoStatusOk, butxpand(&start, &cursor, &size, 64511));
  EXPECT_EQ(64512, size);
  cursor = start + 64100;
  // 64100 used plus 500 is past 64512, so one step of 512 raises the size to 65024.
  ASSERT_EQ(KoStatusOk, butxpand(&start, &cursor, &size, 500));
  EXPECT_EQ(65024, size);
  cursor = start + 65000;
  unsigned char* before = start;
  // 65000 + 100 is past 65024 and the next step would reach 65536, so the call fails and start,
  // cursor and size stay unchanged.
  EXPECT_EQ(KoStatusFailed, butxpand(&start, &cursor, &size, 100));
  EXPECT_EQ(2716u, takeReport().id);
  EXPECT_EQ(65024, size);
  EXPECT_EQ(before, start);
  EXPECT_EQ(before + 65000, cursor);
  ramFree(start);
}

TEST(ButxpandTest, MemoryFailureLeavesTheBuffer) {
  walkMemoryFaultsOf([](const std::function<void()>& arm) {
    unsigned char* start = nullptr;
    unsigned char* cursor = nullptr;
    uint16_t size = 0;
    EXPECT_EQ(KoStatusOk, butxpand(&start, &cursor, &size, 10));
    std::memcpy(start, "kept", 4);
    cursor = start + 4;
    // The first buffer is made before arm(), so the injected failures can hit only the growth to
    // 4000 or the second, new buffer.
    arm();
    unsigned char* first = nullptr;
    unsigned char* firstCursor = nullptr;
    uint16_t firstSize = 0;
    bool ok = butxpand(&start, &cursor, &size, 4000) == KoStatusOk &&
              butxpand(&first, &firstCursor, &firstSize, 1) == KoStatusOk;
    EXPECT_EQ(0, std::memcmp(start, "kept", 4));
    EXPECT_EQ(start + 4, cursor);
    // 512 means the growth failed, and 4608 means it succeeded (4000 + 512 rounded down to 4096,
    // added to 512).
    EXPECT_TRUE(size == 512 || size == 512 + 3584 + 512) << size;
    ramFree(start);
    ramFree(first);
    return ok;
  });
}

}  // namespace
