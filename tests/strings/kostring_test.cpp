/*
 * Tests three types: KoSubString, a pointer and length view; KoString, which owns or borrows a
 * terminated buffer and edits it; and KoReplaceString, which rewrites a KoString in place in one
 * left-to-right pass. The text and Str helpers turn views into std::string and build owned strings
 * of exact size, so results compare as plain strings. Three rules recur: sources inside the
 * string's own buffer are read correctly even when the buffer moves; a failed growth leaves text,
 * buffer and live allocation count unchanged; and a caller-supplied buffer is never resized. Code
 * page tests check that trail bytes of double-byte characters never act as quotes or matches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ko/koarray.h"
#include "ko/kostring.h"
#include "ko/ram.h"
#include "strings/strtest.h"
#include "support/codepage.h"
#include "support/faultwalk.h"

namespace {

// Null data maps to an empty string, so a default KoString compares equal to "".
std::string text(const KoSubString& s) { return s.getData() ? S(s.getData(), s.getLength()) : std::string(); }

// A string with the given contents (an owned buffer of exactly its size).
struct Str : KoString {
  // The explicit length keeps embedded bytes, and InitializeForms shows that this form gives a
  // capacity of length plus 1.
  explicit Str(const std::string& s) { EXPECT_EQ(KoStatusOk, initialize(U(s.c_str()), static_cast<uint32_t>(s.size()))); }
};

// --- KoSubString ---

TEST(KoSubStringTest, HashIgnoresCaseAndCountsFiveBytes) {
  struct Case {
    const char* a;
    const char* b;
  } equal[] = {{"abc", "ABC"}, {"abcdef", "abcdeX"}, {"", ""}};
  for (const Case& c : equal) {
    KoSubString a(U(c.a), static_cast<uint32_t>(std::strlen(c.a))), b(U(c.b), static_cast<uint32_t>(std::strlen(c.b)));
    EXPECT_EQ(a.hash(), b.hash()) << c.a;
  }
  // Equal hashes for "abc" and "ABC", and for texts differing only after the fifth byte, show case
  // folding and a five-byte limit. 198 equals 65+66+67, the sum of the uppercase bytes.
  EXPECT_EQ(198u, KoSubString(U("abc"), 3).hash());
  EXPECT_EQ(0u, KoSubString().hash());
}

TEST(KoSubStringTest, FindingReturnsTheLengthWhenAbsent) {
  KoSubString s(U("hello"), 5);
  // Searches return the view length when nothing is found, including when the start is past the
  // end ("h" from 9 gives 5). A null view returns 0.
  EXPECT_EQ(3u, s.findSubString(U("lo"), 0));
  EXPECT_EQ(5u, s.findSubString(U("lo"), 4));
  EXPECT_EQ(5u, s.findSubString(U("hellos"), 0));
  EXPECT_EQ(2u, s.findChar('l', 0));
  EXPECT_EQ(3u, s.findChar('l', 3));
  EXPECT_EQ(5u, s.findChar('z', 0));
  EXPECT_EQ(5u, s.findChar('h', 9));
  KoSubString null(nullptr, 0);
  EXPECT_EQ(0u, null.findChar('a', 0));
  EXPECT_EQ(0u, null.findSubString(U("a"), 0));
  // The view ends at its length, not at a terminator.
  KoSubString part(U("abcabc"), 3);
  EXPECT_EQ(3u, part.findSubString(U("ca"), 0));
  EXPECT_EQ(3u, part.findBytes(U("cab"), 3, 0));
}

TEST(KoSubStringTest, CompareCountAndSets) {
  KoSubString a(U("Hello"), 5), b(U("hELLO"), 5), c(U("help"), 4), d(U("hell"), 4);
  EXPECT_EQ(0, a.compare(&b));
  EXPECT_LT(a.compare(&c), 0);
  // compare ignores case, so "Hello" equals "hELLO".
  EXPECT_GT(a.compare(&d), 0) << "at an equal prefix the longer is greater";

  EXPECT_EQ(2u, KoSubString(U("a,b,c"), 5).countChar(','));
  EXPECT_EQ(1u, KoSubString(U("a,\0,c"), 5).countChar(',')) << "a NUL byte ends the count";

  const unsigned char* list[] = {U("SELECT"), U("select"), U("from")};
  KoSubString word(U("selected"), 6);
  // A list entry matches only when it equals the whole view: case-sensitive "selected" of 6 bytes
  // matches entry 1, and ignoring case it matches entry 0. A return equal to the list count (3)
  // means no entry matched, as for the prefix "sel" and the longer "fromx".
  EXPECT_EQ(1u, word.indexInSet(list, 3));
  EXPECT_EQ(0u, word.indexInSetCi(list, 3));
  EXPECT_EQ(3u, KoSubString(U("sel"), 3).indexInSetCi(list, 3));
  EXPECT_EQ(3u, KoSubString(U("fromx"), 5).indexInSet(list, 3));

  KoSubString padded(U("ab \t\r\n"), 6);
  // rightBlankTrim removes trailing spaces, tabs, CR and LF, and an all-blank view ends with
  // length 0.
  padded.rightBlankTrim();
  EXPECT_EQ(2u, padded.getLength());
  KoSubString blanks(U("   "), 3);
  blanks.rightBlankTrim();
  EXPECT_EQ(0u, blanks.getLength());
}

TEST(KoSubStringTest, QuotedCopies) {
  unsigned char buf[32];
  KoSubString s(U("it's"), 4);
  EXPECT_EQ(buf, s.getCopyQuoted(buf, '"'));
  EXPECT_EQ("'it''s'", S(buf)) << "the quote is always the single quote";
  KoSubString q(U("'it''s'"), 7);
  // getCopyUnquoted takes the view's first byte as the quote, turns doubled quotes into one, and
  // stops at the closing quote, so the "xyz" after it is dropped.
  EXPECT_EQ("it's", S(q.getCopyUnquoted(buf)));
  KoSubString dq(U("\"a\"\"b\"xyz"), 6);
  EXPECT_EQ("a\"b", S(dq.getCopyUnquoted(buf)));

  struct Case {
    const char* view;
    const char* appended;
  } cases[] = {{"'it''s'", "it's"}, {"''", ""}, {"'a", "a"}, {"'''", "'"}, {"'a''", "a'"}, {"\"x\"\"\"", "x\""}};
  for (const Case& c : cases) {
    Str out("<");
    KoSubString view(U(c.view), static_cast<uint32_t>(std::strlen(c.view)));
    ASSERT_EQ(KoStatusOk, view.copyQuotedStr(&out)) << c.view;
    EXPECT_EQ(std::string("<") + c.appended, text(out)) << c.view;
  }
}

TEST(KoSubStringTest, GetLinesSkipsEmptyLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\n\r\ntwo\r\nthree", {"one", "two", "three"}},
      {"one\r\n", {"one"}},
      {"\r\n\r\n", {}},
      {"", {}},
      {"a\nb\rc", {"a\nb\rc"}},
      {"x\r\ny\0z\r\nw", {"x", "y"}},
  };
  for (const Case& c : cases) {
    size_t n = std::strlen(c.text);
    // strlen and strcmp both stop at the embedded NUL, so that row is recognized by its first part
    // and given its full length by hand.
    if (!std::strcmp(c.text, "x\r\ny")) n = 11;  // the case with a NUL in it
    KoArray lines;
    lines.setFlags(KoArray::FlagOwnsElements);
    ASSERT_EQ(KoStatusOk, KoSubString(U(c.text), static_cast<uint32_t>(n)).getLines(&lines)) << c.text;
    ASSERT_EQ(c.lines.size(), lines.getCount()) << c.text;
    for (uint32_t i = 0; i < lines.getCount(); ++i)
      EXPECT_EQ(c.lines[i], text(*static_cast<KoString*>(lines.getAt(i)))) << c.text;
  }
}

TEST(KoSubStringTest, GetLinesKeepsWhatItAddedWhenMemoryRunsOut) {
  const char* t = "one\r\ntwo\r\nthree";
  walkMemoryFaults([&] {
    KoArray lines;
    lines.setFlags(KoArray::FlagOwnsElements);
    // Under each injected failure the strings already added must be a correct prefix. A successful
    // run must hold all three lines.
    KoStatus st = KoSubString(U(t), 15).getLines(&lines);
    for (uint32_t i = 0; i < lines.getCount(); ++i) {
      const char* want[] = {"one", "two", "three"};
      EXPECT_EQ(want[i], text(*static_cast<KoString*>(lines.getAt(i))));
    }
    if (!st) {
      EXPECT_EQ(3u, lines.getCount());
    }
    return st == KoStatusOk;
  });
}

// --- KoString: buffers and growth ---

TEST(KoStringTest, InitializeForms) {
  KoString s;
  // A default string has null data yet counts as owning its buffer, and getText still yields an
  // empty text.
  EXPECT_EQ(nullptr, s.getData());
  EXPECT_TRUE(s.ownsBuffer());
  EXPECT_EQ("", std::string(s.getText()));
  ASSERT_EQ(KoStatusOk, s.initialize("hello"));
  EXPECT_EQ(5u, s.getLength());
  // Capacity is length plus 1 for the terminator, so initialize(40u) reserves 41.
  EXPECT_EQ(6u, s.getCapacity());
  EXPECT_EQ('\0', s.getData()[5]);
  ASSERT_EQ(KoStatusOk, s.initialize(U("abc"), 2));
  EXPECT_EQ("ab", text(s));
  EXPECT_STREQ("ab", s.getText());
  EXPECT_EQ(3u, s.getCapacity());
  ASSERT_EQ(KoStatusOk, s.initialize(40u));
  EXPECT_EQ(0u, s.getLength());
  EXPECT_EQ(41u, s.getCapacity());
  // Initializing from its own bytes works: the new copy is made before the old one goes.
  ASSERT_EQ(KoStatusOk, s.initialize("abcdef"));
  ASSERT_EQ(KoStatusOk, s.initialize(s.getData() + 2, 3));
  EXPECT_EQ("cde", text(s));
  s.unInitialize();
  EXPECT_EQ(nullptr, s.getData());
  EXPECT_EQ(0u, s.getLength());
}

TEST(KoStringTest, GrowthIsExactlyWhatTheOperationNeeds) {
  KoString s;
  ASSERT_EQ(KoStatusOk, s.concat('a'));
  EXPECT_EQ(2u, s.getCapacity());
  ASSERT_EQ(KoStatusOk, s.concat("bcd"));
  EXPECT_EQ(5u, s.getCapacity());
  ASSERT_EQ(KoStatusOk, s.concat(U("xyz"), 2));
  EXPECT_EQ(7u, s.getCapacity());
  ASSERT_EQ(KoStatusOk, s.concat(-42));
  // Before the number the length is 6, so the request is 6+16 = 22. After "-42" the length is 9,
  // and the next number asks for 9+16 = 25.
  EXPECT_EQ(6u + 16u, s.getCapacity()) << "numbers ask for length + 16";
  EXPECT_EQ("abcdxy-42", text(s));
  ASSERT_EQ(KoStatusOk, s.concat(4294967295u));
  EXPECT_EQ("abcdxy-424294967295", text(s));
  EXPECT_EQ(9u + 16u, s.getCapacity());
  uint32_t cap = s.getCapacity();
  ASSERT_EQ(KoStatusOk, s.concat(static_cast<unsigned char>('!')));
  EXPECT_EQ(cap, s.getCapacity()) << "no growth while the bytes fit";
  // Appending its own bytes survives the move of the buffer.
  Str self("0123456789");
  ASSERT_EQ(KoStatusOk, self.concat(self.getData() + 2, 5));
  EXPECT_EQ("012345678923456", text(self));
}

// The capacity follows each operation's exact need, but the buffer behind it doubles: a
// thousand one-byte appends ask the allocator about ten times, and a failure at any of
// those requests leaves the string as it was.
TEST(KoStringTest, AppendsAskTheAllocatorOnlyWhenTheRoomDoubles) {
  constexpr uint32_t kAppends = 1000;
  // walkMemoryFaults returns how many allocation points it found, and the bound below relies on
  // that count.
  uint32_t points = walkMemoryFaults([] {
    KoString s;
    for (uint32_t i = 0; i < kAppends; ++i) {
      const std::string before = text(s);
      if (s.concat(static_cast<unsigned char>('a' + i % 26))) {
        EXPECT_EQ(before, text(s));
        EXPECT_EQ(i, s.getLength());
        return false;
      }
      // The reported capacity stays at length plus 1 after each byte, even though the buffer
      // behind it doubles.
      EXPECT_EQ(i + 2, s.getCapacity());
    }
    for (uint32_t i = 0; i < kAppends; ++i) EXPECT_EQ('a' + i % 26, s.getData()[i]) << i;
    return true;
  });
  // Room for 2, 4, 8, ... 1024 bytes: ten growths, each one or two requests (a move takes a
  // new chunk). Growing by the exact need would meet a request every chunk's worth of bytes.
  EXPECT_GE(points, 10u);
  EXPECT_LE(points, 20u);
}

TEST(KoStringTest, CallerBufferAcceptsWhatFitsAndNeverGrows) {
  unsigned char buf[8] = {'a', 'b', 0};
  KoString s;
  // The 8-byte buffer holds 7 bytes and a terminator, so "cdefg" fits and the following 'h' fails
  // with report 2716, leaving text and pointer as they were.
  s.initializeWithBuffer(buf, sizeof buf, 2);
  EXPECT_FALSE(s.ownsBuffer());
  ASSERT_EQ(KoStatusOk, s.concat("cdefg"));
  EXPECT_EQ("abcdefg", S(buf));
  koTestClearLastMessage();
  EXPECT_EQ(KoStatusFailed, s.concat('h'));
  EXPECT_EQ(2716u, takeReport().id);
  EXPECT_EQ("abcdefg", text(s));
  EXPECT_EQ(buf, s.getData());
  EXPECT_EQ(KoStatusFailed, s.addQuotes('\''));
  EXPECT_EQ(2716u, takeReport().id);
  EXPECT_EQ(KoStatusFailed, s.forceEol(1));
  EXPECT_EQ(KoStatusFailed, s.changeBytes(0, 1, U("xx"), 2));
  EXPECT_EQ("abcdefg", text(s));
  // Shrinking edits work in place.
  ASSERT_EQ(KoStatusOk, s.changeBytes(1, 3, U("Z"), 1));
  EXPECT_EQ("aZefg", S(buf));
  // A claimed length that leaves no room for the terminator is cut.
  unsigned char full[4] = {'w', 'x', 'y', 'z'};
  s.initializeWithBuffer(full, 4, 4);
  EXPECT_EQ(3u, s.getLength());
}

// --- changeBytes and replaceSubString ---

TEST(KoStringTest, ChangeBytes) {
  struct Case {
    const char* start;
    uint32_t pos, oldLen;
    const char* bytes;  // null: delete
    uint32_t newLen;
    const char* result;
  } cases[] = {
      {"abcdef", 2, 2, "XYZ", 3, "abXYZef"},
      {"abcdef", 2, 2, "X", 1, "abXef"},
      {"abcdef", 0, 0, "12", 2, "12abcdef"},
      {"abcdef", 6, 0, "12", 2, "abcdef12"},
      {"abcdef", 1, 4, nullptr, 9, "af"},
      {"abcdef", 0, 6, "", 0, ""},
      {"abcdef", 4, 10, "Q", 1, "abcdQ"},
      {"", 0, 0, "new", 3, "new"},
  };
  for (const Case& c : cases) {
    Str s(c.start);
    ASSERT_EQ(KoStatusOk, s.changeBytes(c.pos, c.oldLen, U(c.bytes), c.newLen)) << c.result;
    EXPECT_EQ(c.result, text(s));
    EXPECT_EQ('\0', s.getData()[s.getLength()]);
  }
}

TEST(KoStringTest, ChangeBytesTakesItsSourceFromItsOwnText) {
  // Sources in front of the change, inside it, in the tail behind it, and across its end.
  const std::string base = "0123456789";
  struct Change {
    uint32_t pos, oldLen, src, newLen;
  } changes[] = {{5, 1, 0, 3}, {2, 1, 7, 3}, {2, 2, 1, 4}, {3, 1, 2, 5}, {1, 4, 6, 2}, {4, 1, 0, 6}, {0, 0, 8, 2},
                 {2, 6, 3, 1}, {8, 1, 0, 9}, {5, 2, 4, 4}};
  for (const Change& c : changes) {
    std::string want = base;
    // The expected text comes from std::string::replace on an untouched copy, so every source
    // reads the original bytes.
    want.replace(c.pos, c.oldLen, base.substr(c.src, c.newLen));
    Str s(base);
    ASSERT_EQ(KoStatusOk, s.changeBytes(c.pos, c.oldLen, s.getData() + c.src, c.newLen));
    EXPECT_EQ(want, text(s)) << c.pos << " " << c.oldLen << " " << c.src << " " << c.newLen;
  }
}

TEST(KoStringTest, ChangeBytesHandlesLengthsBeyondSixteenBits) {
  // The lengths exceed 65535, so any 16-bit arithmetic inside changeBytes would give the wrong
  // text.
  std::string big(70000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  Str s(big);
  ASSERT_EQ(KoStatusOk, s.changeBytes(3, 1, U("INSERTED"), 8));
  big.replace(3, 1, "INSERTED");
  EXPECT_EQ(big, text(s));
  std::string block(66000, 'b');
  ASSERT_EQ(KoStatusOk, s.changeBytes(10, 2, U(block.c_str()), 66000));
  big.replace(10, 2, block);
  EXPECT_EQ(big, text(s));
  // A deletion length far beyond the text is clipped to its end.
  ASSERT_EQ(KoStatusOk, s.changeBytes(5, 100000, nullptr, 0));
  big.erase(5, 100000);
  EXPECT_EQ(big, text(s));
}

TEST(KoStringTest, EmptyViewInsertsNothing) {
  // A placeholder replaced by an empty substring disappears: a length of 0 is never taken
  // as "measure the bytes".
  Str s("a%s1b");
  KoSubString empty(U("xyz"), 0);
  ASSERT_EQ(KoStatusOk, s.replaceSubString(U("%s1"), 3, empty.getData(), empty.getLength()));
  EXPECT_EQ("ab", text(s));
  Str t("abc");
  ASSERT_EQ(KoStatusOk, t.changeBytes(1, 1, U("xyz"), 0));
  EXPECT_EQ("ac", text(t));
}

TEST(KoStringTest, ReplaceSubString) {
  struct Case {
    const char* start;
    const char* old;
    const char* with;  // null: delete
    const char* result;
  } cases[] = {
      {"a%s1b%s1", "%s1", "x%s1", "ax%s1bx%s1"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "aaa", "aaaa"},
      {"abc", "", "x", "abc"},
      {"abc", "abcd", "x", "abc"},
      {"abcabc", "b", nullptr, "acac"},
      {"", "a", "b", ""},
      {"xyx", "x", "long text", "long textylong text"},
  };
  for (const Case& c : cases) {
    Str s(c.start);
    ASSERT_EQ(KoStatusOk, s.replaceSubString(U(c.old), U(c.with))) << c.start << " " << c.old;
    EXPECT_EQ(c.result, text(s)) << c.start << " " << c.old;
  }
  // Texts taken from the string itself are read as they were before the first change.
  Str self("ab-ab-ab");
  // Both the search text "ab" and the replacement "-ab-" point into the string, and both are read
  // as they were before any change.
  ASSERT_EQ(KoStatusOk, self.replaceSubString(self.getData(), 2, self.getData() + 2, 4));
  EXPECT_EQ("-ab---ab---ab-", text(self));
  Str part("hello world");
  KoSubString view(part.getData() + 6, 5);
  // A view inside the string's own buffer replaces its own bytes. A view of other memory fails and
  // leaves the text as it was.
  ASSERT_EQ(KoStatusOk, part.replaceSubString(&view, U("there"), 5));
  EXPECT_EQ("hello there", text(part));
  KoSubString outside(U("world"), 5);
  EXPECT_EQ(KoStatusFailed, part.replaceSubString(&outside, U("x"), 1));
  EXPECT_EQ("hello there", text(part));
}

TEST(KoStringTest, QuotesAndLineEnds) {
  Str s("it's");
  // addQuotes wraps the text and doubles inner quotes. removeQuotes undoes it, and a text shorter
  // than two bytes is left alone.
  ASSERT_EQ(KoStatusOk, s.addQuotes('\''));
  EXPECT_EQ("'it''s'", text(s));
  EXPECT_EQ(7u, s.getLength());
  s.removeQuotes();
  EXPECT_EQ("it's", text(s));
  Str empty("");
  ASSERT_EQ(KoStatusOk, empty.addQuotes('"'));
  EXPECT_EQ("\"\"", text(empty));
  Str odd("x");
  odd.removeQuotes();
  EXPECT_EQ("x", text(odd)) << "too short to hold two quotes";

  Str out("v=");
  KoSubString part(U("a'b"), 3);
  // addQuotedBytes appends a quoted copy of the view instead of changing the existing text.
  ASSERT_EQ(KoStatusOk, out.addQuotedBytes(part, '\''));
  EXPECT_EQ("v='a''b'", text(out));
  // Its own bytes as the part: found again after the buffer moves.
  KoSubString self(out.getData(), 2);
  ASSERT_EQ(KoStatusOk, out.addQuotedBytes(self, '"'));
  EXPECT_EQ("v='a''b'\"v=\"", text(out));

  struct Case {
    const char* start;
    uint32_t n;
    const char* result;
  } eol[] = {{"abc\r\n", 2, "abc\r\n\r\n"},
             {"abc", 2, "abc\r\n\r\n"},
             {"abc\r\n\r\n", 2, "abc\r\n\r\n"},
             {"abc\r\n\r\n\r\n", 1, "abc\r\n\r\n\r\n"},
             {"abc\n", 1, "abc\n\r\n"},
             {"", 1, "\r\n"},
             {"abc", 0, "abc"}};
  for (const Case& c : eol) {
    Str t(c.start);
    ASSERT_EQ(KoStatusOk, t.forceEol(c.n));
    EXPECT_EQ(c.result, text(t)) << c.start;
  }
}

TEST(KoStringTest, InsertLineBreaks) {
  struct Case {
    const char* start;
    uint32_t max;
    char q1, q2, q3;
    const char* result;
  } cases[] = {
      {"aaaa bbbb cccc dddd", 10, 0, 0, 0, "aaaa bbbb\r\ncccc dddd"},
      {"aaaa bbbb cccc dddd", 9, 0, 0, 0, "aaaa bbbb\r\ncccc dddd"},
      {"aaaa bbbb cccc dddd", 4, 0, 0, 0, "aaaa\r\nbbbb\r\ncccc\r\ndddd"},
      {"aaaa bbbb", 9, 0, 0, 0, "aaaa bbbb"},
      {"aaaaaaaaaaaa bb", 5, 0, 0, 0, "aaaaaaaaaaaa\r\nbb"},
      {"nospacesatall", 4, 0, 0, 0, "nospacesatall"},
      {"x 'a b c d e' y", 4, '\'', 0, 0, "x\r\n'a b c d e'\r\ny"},
      {"x 'a b c d e' y", 4, 0, 0, 0, "x 'a\r\nb c\r\nd e'\r\ny"},
      // Inside a run only its own quote closes it: the double quotes change nothing.
      {"s 'say \"hi there\" now' t u", 6, '\'', '"', 0, "s\r\n'say \"hi there\" now'\r\nt u"},
      {"a \"b c\" d", 3, '\'', '"', '`', "a\r\n\"b c\"\r\nd"},
  };
  for (const Case& c : cases) {
    Str s(c.start);
    ASSERT_EQ(KoStatusOk, s.insertLineBreaks(c.max, c.q1, c.q2, c.q3)) << c.start;
    EXPECT_EQ(c.result, text(s)) << c.start << " max " << c.max;
  }
}

TEST(KoStringTest, RemoveLineBreaks) {
  struct Case {
    const char* start;
    char q1, q2;
    const char* result;
  } cases[] = {
      {"a\r\nb\r\n", 0, 0, "a b"},
      {"a\r\n\r\nb", 0, 0, "a b"},
      {"\r\na", 0, 0, " a"},
      {"abc", 0, 0, "abc"},
      {"a\nb\rc", 0, 0, "a\nb\rc"},
      {"x '1\r\n2' y\r\nz", '\'', 0, "x '1\r\n2' y z"},
      {"x '1\r\n2' y\r\nz", 0, 0, "x '1 2' y z"},
      {"'\"'\r\n\"x\r\ny\"", '\'', '"', "'\"' \"x\r\ny\""},
  };
  for (const Case& c : cases) {
    Str s(c.start);
    ASSERT_EQ(KoStatusOk, s.removeLineBreaks(c.q1, c.q2, 0)) << c.start;
    EXPECT_EQ(c.result, text(s)) << c.start;
  }
  // Breaks and joins undo each other on plain text.
  Str round("one two three four five six seven");
  ASSERT_EQ(KoStatusOk, round.insertLineBreaks(8, 0, 0, 0));
  ASSERT_EQ(KoStatusOk, round.removeLineBreaks(0, 0, 0));
  EXPECT_EQ("one two three four five six seven", text(round));
}

TEST(KoStringTest, LineBreaksFitIntoACallerBufferOrFail) {
  unsigned char buf[32];
  std::memcpy(buf, "aaaa bbbb cccc dddd", 20);
  KoString s;
  s.initializeWithBuffer(buf, sizeof buf, 19);
  ASSERT_EQ(KoStatusOk, s.insertLineBreaks(10, 0, 0, 0));
  EXPECT_EQ(buf, s.getData());
  EXPECT_EQ("aaaa bbbb\r\ncccc dddd", S(buf));
  ASSERT_EQ(KoStatusOk, s.removeLineBreaks(0, 0, 0));
  EXPECT_EQ("aaaa bbbb cccc dddd", S(buf));
  unsigned char tight[20];
  std::memcpy(tight, "aaaa bbbb cccc dddd", 20);
  // Turning a blank into CR LF adds one byte, so 19 bytes need 21 with the terminator. The 20-byte
  // buffer fails with report 2716 and keeps the text.
  s.initializeWithBuffer(tight, sizeof tight, 19);
  koTestClearLastMessage();
  EXPECT_EQ(KoStatusFailed, s.insertLineBreaks(10, 0, 0, 0));
  EXPECT_EQ(2716u, takeReport().id);
  EXPECT_EQ("aaaa bbbb cccc dddd", text(s));
}

// --- allocation failure in every growing operation ---

TEST(KoStringTest, FailedGrowthLeavesTheStringUnchanged) {
  struct Op {
    const char* name;
    std::function<KoStatus(KoString&)> run;
  } ops[] = {
      {"initialize text", [](KoString& s) { return s.initialize("replacement"); }},
      {"initialize bytes", [](KoString& s) { return s.initialize(U("replacement"), 5); }},
      {"initialize capacity", [](KoString& s) { return s.initialize(100u); }},
      {"concat byte", [](KoString& s) { return s.concat('z'); }},
      {"concat text", [](KoString& s) { return s.concat("more text"); }},
      {"concat own bytes", [](KoString& s) { return s.concat(s.getData(), s.getLength()); }},
      {"concat number", [](KoString& s) { return s.concat(-1234567); }},
      {"concat unsigned", [](KoString& s) { return s.concat(7u); }},
      {"changeBytes", [](KoString& s) { return s.changeBytes(1, 1, U("0123456789"), 10); }},
      {"replaceSubString", [](KoString& s) { return s.replaceSubString(U(" "), U("   ")); }},
      {"replaceSubString own", [](KoString& s) { return s.replaceSubString(s.getData() + 3, 1, s.getData(), 5); }},
      {"addQuotes", [](KoString& s) { return s.addQuotes('\''); }},
      {"addQuotedBytes", [](KoString& s) { return s.addQuotedBytes(KoSubString(U("it's"), 4), '\''); }},
      {"forceEol", [](KoString& s) { return s.forceEol(3); }},
      {"insertLineBreaks", [](KoString& s) { return s.insertLineBreaks(6, '\'', 0, 0); }},
      {"removeLineBreaks", [](KoString& s) { return s.removeLineBreaks(0, 0, 0); }},
      {"copyQuotedStr", [](KoString& s) { return KoSubString(U("'a''b'"), 6).copyQuotedStr(&s); }},
  };
  const std::string start = "it's a b\r\nc 'd e f' g";
  for (const Op& op : ops) {
    // No SCOPED_TRACE: on Win32 its watcher thread would take a thread record mid-walk.
    bool failedBefore = ::testing::Test::HasFailure();
    // arm switches the fault on after setup, so only the operation's own allocations can fail. On
    // failure, text, buffer pointer and live allocation count must all equal their values before
    // the call.
    uint32_t points = walkMemoryFaultsOf([&](const std::function<void()>& arm) {
      KoString s;
      // A string fresh from initialize has no room beyond its capacity: any growth at all
      // asks the allocator (and meets the armed fault).
      EXPECT_EQ(KoStatusOk, s.initialize(U(start.c_str()), static_cast<uint32_t>(start.size())));
      const std::string contents = text(s);
      const unsigned char* before = s.getData();
      arm();
      int32_t live = koTestLiveAllocations();
      KoStatus st = op.run(s);
      // A nonzero status is a failure.
      if (st) {
        EXPECT_EQ(contents, text(s)) << op.name;
        EXPECT_EQ(before, s.getData()) << op.name;
        EXPECT_EQ(live, koTestLiveAllocations()) << op.name;
      }
      return st == KoStatusOk;
    });
    EXPECT_GT(points, 0u) << op.name;
    if (!failedBefore && ::testing::Test::HasFailure()) ADD_FAILURE() << "the failures above are of " << op.name;
  }
}

// --- KoReplaceString ---

// Runs a rewrite: each step either copies input, drops it, or writes new bytes.
TEST(KoReplaceStringTest, RewritesInPlace) {
  Str s("SELECT a FROM t WHERE b = ?");
  {
    KoReplaceString r(&s);
    // copyInput moves input bytes to the output, advance skips input, and the add methods write
    // new bytes into the gap between output and unread input. The string is finished when r leaves
    // its scope.
    ASSERT_EQ(KoStatusOk, r.copyInput(7));           // "SELECT "
    r.advance(1);                                    // drop "a"
    ASSERT_EQ(KoStatusOk, r.addBytes(U("col_a"), 5));  // widen the gap
    ASSERT_EQ(KoStatusOk, r.copyInput(18));          // " FROM t WHERE b = "
    r.advance(1);                                    // drop "?"
    ASSERT_EQ(KoStatusOk, r.addQuotedBytes(U("it's"), 4, '\''));
    // getLength here is the unread input that remains, and 0 means all of it was used.
    EXPECT_EQ(0u, r.getLength());
  }
  EXPECT_EQ("SELECT col_a FROM t WHERE b = 'it''s'", text(s));
  EXPECT_EQ(s.getLength() + 1, s.getCapacity()) << "an owned buffer is shrunk to fit";
}

TEST(KoReplaceStringTest, QuotingNeedsRoomForEveryByte) {
  // Drop "a", then quote "b" read from the input itself: the two quotes and the doubled
  // quote need more room than the one-byte gap.
  Str s("abcdef");
  {
    KoReplaceString r(&s);
    r.advance(1);
    ASSERT_EQ(KoStatusOk, r.addQuotedBytes(r.getData(), 1, '\''));
    r.advance(1);
  }
  EXPECT_EQ("'b'cdef", text(s));
  Str q("x'y'z");
  {
    KoReplaceString r(&q);
    r.advance(1);
    // "'y'" quoted becomes seven bytes. The "z" that was never advanced over stays at the end, as
    // the unread "a" does in the next case.
    ASSERT_EQ(KoStatusOk, r.addQuotedBytes(r.getData(), 3, '\''));
    r.advance(3);
  }
  EXPECT_EQ("'''y'''z", text(q));
  Str tiny("a");
  {
    KoReplaceString r(&tiny);
    ASSERT_EQ(KoStatusOk, r.addQuotedBytes(U("''"), 2, '\''));
  }
  EXPECT_EQ("''''''a", text(tiny));
}

TEST(KoReplaceStringTest, SourcesInsideTheBuffer) {
  // Bytes already written, and bytes of the unread input far behind the read position.
  Str s("0123456789");
  {
    KoReplaceString r(&s);
    ASSERT_EQ(KoStatusOk, r.copyInput(3));  // "012", no gap yet
    r.advance(1);                           // drop "3"
    const unsigned char* written = s.getData();
    ASSERT_EQ(KoStatusOk, r.addBytes(written, 3));  // "012" again: widens, buffer may move
    // r.getData() points at the unread input "456789", so +4 gives "89". The output then reads
    // 012, 012, 89, the first 6 output bytes, and the 6 copied input bytes, which gives the
    // expected text.
    ASSERT_EQ(KoStatusOk, r.addBytes(r.getData() + 4, 2));  // "89" from the unread input
    ASSERT_EQ(KoStatusOk, r.addBytes(s.getData(), 6));      // the whole output so far
    ASSERT_EQ(KoStatusOk, r.copyInput(6));
  }
  EXPECT_EQ("01201289012012456789", text(s));
}

TEST(KoReplaceStringTest, CallerBufferIsNeverResized) {
  unsigned char buf[64];
  std::memcpy(buf, "a?b?c", 6);
  KoString s;
  // The 64-byte buffer has spare room behind the text, so the gap can widen inside it.
  s.initializeWithBuffer(buf, sizeof buf, 5);
  koTestClearLastMessage();
  {
    KoReplaceString r(&s);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(KoStatusOk, r.copyInput(1));
      r.advance(1);
      ASSERT_EQ(KoStatusOk, r.addBytes(U("[x]"), 3));
    }
    ASSERT_EQ(KoStatusOk, r.copyInput(1));
  }
  EXPECT_EQ(buf, s.getData());
  EXPECT_EQ(64u, s.getCapacity());
  EXPECT_EQ("a[x]b[x]c", S(buf));
  EXPECT_EQ(0u, takeReport().id) << "finishing tried to resize the caller's buffer";
  // With no spare room the rewrite cannot grow the text.
  unsigned char small[6];
  std::memcpy(small, "a?b?c", 6);
  s.initializeWithBuffer(small, sizeof small, 5);
  {
    KoReplaceString r(&s);
    ASSERT_EQ(KoStatusOk, r.copyInput(1));
    r.advance(1);
    koTestClearLastMessage();
    EXPECT_EQ(KoStatusFailed, r.addBytes(U("[x]"), 3));
    EXPECT_EQ(2716u, takeReport().id);
    ASSERT_EQ(KoStatusOk, r.addBytes(U("!"), 1)) << "the one-byte gap still takes one byte";
    ASSERT_EQ(KoStatusOk, r.copyInput(3));
  }
  EXPECT_EQ("a!b?c", S(small));
}

TEST(KoReplaceStringTest, FailedWideningWritesNothing) {
  walkMemoryFaultsOf([](const std::function<void()>& arm) {
    Str s("one two three");
    bool ok;
    {
      KoReplaceString r(&s);
      arm();
      EXPECT_EQ(KoStatusOk, r.copyInput(4));
      r.advance(3);
      ok = r.addQuotedBytes(U("TWO"), 3, '"') == KoStatusOk && r.addBytes(s.getData(), 3) == KoStatusOk;
      if (!ok) {
        // r.getWritten() counts output bytes, and "one " is 4. Since "two" was advanced over and
        // nothing was added, a failed run ends as "one  three".
        EXPECT_EQ(4u, r.getWritten()) << "a failed add writes nothing";
      }
    }
    EXPECT_EQ(ok ? "one \"TWO\"one three" : "one  three", text(s));
    return ok;
  });
}

// --- double-byte rules, on 932 and 1252 ---

class KoStringCodePageTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(KoStringCodePageTest);

TEST_P(KoStringCodePageTest, TrailBytesAreNeverQuotesOrMatches) {
  // 0x82 0x60 is one character on 932 (full-width A); 0x60 is also the backquote.
  KoSubString s(U("\x82`x`"), 4);
  // On a double-byte page the first backquote is a trail byte, so the first match is at 3, only
  // one backquote counts, and "`x" is never found.
  EXPECT_EQ(dbcs() ? 3u : 1u, s.findChar('`', 0));
  EXPECT_EQ(dbcs() ? 1u : 2u, s.countChar('`'));
  EXPECT_EQ(dbcs() ? 4u : 1u, s.findSubString(U("`x"), 0));

  unsigned char buf[16];
  KoSubString quoted(U("`\x82```"), 5);
  // The first backquote opens the quote, and the second is a trail byte on a double-byte page, so
  // the next two backquotes are a doubled quote.
  EXPECT_EQ(dbcs() ? "\x82``" : "\x82`", S(quoted.getCopyUnquoted(buf)));

  Str q("\x82`");
  ASSERT_EQ(KoStatusOk, q.addQuotes('`'));
  EXPECT_EQ(dbcs() ? "`\x82``" : "`\x82```", text(q));
  q.removeQuotes();
  EXPECT_EQ("\x82`", text(q));

  Str out("");
  ASSERT_EQ(KoStatusOk, quoted.copyQuotedStr(&out));
  EXPECT_EQ(dbcs() ? "\x82``" : "\x82`", text(out));
  // On 932 the last backquote is a trail byte, so there is no closing quote to stop at.
  Str open("");
  ASSERT_EQ(KoStatusOk, KoSubString(U("`a\x82`"), 4).copyQuotedStr(&open));
  EXPECT_EQ(dbcs() ? "a\x82`" : "a\x82", text(open));
}

TEST_P(KoStringCodePageTest, LeadByteAsTheLastByte) {
  // addQuotes follows strCopyQuoted and drops a cut-off lead byte; the appending forms keep
  // it as a byte alone and never read past their bytes.
  Str a("ab\x82");
  ASSERT_EQ(KoStatusOk, a.addQuotes('\''));
  EXPECT_EQ(dbcs() ? "'ab'" : "'ab\x82'", text(a));

  Str b("");
  ASSERT_EQ(KoStatusOk, b.addQuotedBytes(KoSubString(U("ab\x82'"), 3), '\''));
  EXPECT_EQ("'ab\x82'", text(b));

  Str c("\x82''");
  {
    KoReplaceString r(&c);
    ASSERT_EQ(KoStatusOk, r.addQuotedBytes(r.getData(), 1, '\''));
    r.advance(3);
  }
  EXPECT_EQ("'\x82'", text(c));

  KoSubString cut(U("a\x82"), 2);
  // A lead byte at the very end is found as a byte alone, and a search for a missing byte stops at
  // the view length.
  EXPECT_EQ(1u, cut.findChar(0x82, 0));
  EXPECT_EQ(2u, cut.findChar('b', 0));
}

TEST_P(KoStringCodePageTest, QuotedRunsOfLineBreaksStepByCharacter) {
  // The backquote that is a trail byte on 932 opens no run there.
  Str s("`\x82` a b` c");
  ASSERT_EQ(KoStatusOk, s.insertLineBreaks(3, '`', 0, 0));
  EXPECT_EQ(dbcs() ? "`\x82` a b`\r\nc" : "`\x82`\r\na\r\nb` c", text(s));
  Str t("\x82`\r\nx`\r\ny");
  ASSERT_EQ(KoStatusOk, t.removeLineBreaks('`', 0, 0));
  EXPECT_EQ(dbcs() ? "\x82` x`\r\ny" : "\x82`\r\nx` y", text(t));
}

}  // namespace
