// Searching and character-class tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/kostr.h"
#include "support/codepage.h"
#include "support/faultwalk.h"

namespace {

uint32_t len(const char* s) { return static_cast<uint32_t>(std::strlen(s)); }

// Offset of a found pointer, -1 for null.
long at(const char* base, const char* found) { return found ? static_cast<long>(found - base) : -1; }

class FindTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(FindTest);

TEST_P(FindTest, ByteSearchSkipsTrailBytes) {
  // \x95\x5C is one character on 932 whose trail byte is the backslash.
  const char* s = "\x95\\a\\";
  EXPECT_EQ(dbcs() ? 3 : 1, at(s, strFind(s, '\\')));
  EXPECT_EQ(3, at(s, strFindReverse(s, '\\')));
  const char* t = "a\\\x95\\";
  EXPECT_EQ(dbcs() ? 1 : 3, at(t, strFindReverse(t, '\\')));
  EXPECT_EQ(-1, at(s, strFind(s, 'z')));
  EXPECT_EQ(-1, at(s, strFindReverse(s, 'z')));
  EXPECT_EQ(0, at(s, strFind(s, '\x95')));
}

TEST_P(FindTest, ByteSearchOutsideQuotedRuns) {
  struct Case {
    const char* s;
    long want1252, want932;
  } cases[] = {
      {"a='x;y';b", 7, 7},
      {"\"a;'\"'b;'", -1, -1},  // both ';' are inside runs of the other quote
      {"x;", 1, 1},
      {"'never closed;", -1, -1},
      // \x83` is one character on 932: its trail byte opens no run there
      {"\x83`x;", -1, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dbcs() ? c.want932 : c.want1252, at(c.s, strFind(c.s, ';', '\'', '"', '`'))) << c.s;
  const char* s = "a;b";
  EXPECT_EQ(1, at(s, strFind(s, ';', 0, 0, 0))) << "no quote bytes at all";
}

TEST_P(FindTest, StringSearchAtCharacterStarts) {
  struct Case {
    const char* s;
    uint32_t slen;
    const char* p;
    uint32_t plen;
    long want1252, want932;
  } cases[] = {
      {"hello world", 11, "o w", 3, 4, 4},
      {"hello world", 11, "", 0, -1, -1},
      {"ab", 2, "abc", 3, -1, -1},
      {"abc", 3, "bc", 2, 1, 1},
      {"abc", 3, "abc", 3, 0, 0},
      {"aaab", 4, "ab", 2, 2, 2},
      {"abcX", 3, "cX", 2, -1, -1},  // the length bounds the text
      {"a\0b\0c", 5, "\0c", 2, 3, 3},
      {"\x82\xA0\xA0", 3, "\xA0", 1, 1, 2},  // the first \xA0 is a trail byte on 932
      {"\x95\\\\n", 4, "\\n", 2, 2, 2},
      {"\x95\\n", 3, "\\n", 2, 1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dbcs() ? c.want932 : c.want1252, at(c.s, strFind(c.s, c.slen, c.p, c.plen))) << c.s << " / " << c.p;
  const char* s = "find the needle";
  EXPECT_EQ(9, at(s, strFind(s, "needle")));
}

TEST_P(FindTest, CaseBlindSearch) {
  const char* s = "Hello World";
  EXPECT_EQ(6, at(s, strFindCi(s, 11, "wORLD", 5)));
  EXPECT_EQ(6, at(s, strFindCi(s, 11, "world")));
  EXPECT_EQ(2, at(s, strFindCi(s, "LL")));
  EXPECT_EQ(-1, at(s, strFindCi(s, 5, "world")));
  EXPECT_EQ(-1, at(s, strFindCi(s, 11, "", 0)));
  // Full-width a and A are one letter in two cases on 932.
  const char* wide = "x\x82\x81";
  EXPECT_EQ(dbcs() ? 1 : -1, at(wide, strFindCi(wide, "\x82\x60")));
  // \x82\x61 is a full-width letter on 932; its trail byte is no 'a' there.
  const char* trail = "\x82\x61";
  EXPECT_EQ(dbcs() ? -1 : 1, at(trail, strFindCi(trail, "A")));
}

TEST(StrFindCi, FailsCleanlyWithoutMemory) {
  const char* s = "Hello World";
  uint32_t points = walkMemoryFaults([&] { return strFindCi(s, 11, "WORLD", 5) == s + 6; });
  EXPECT_EQ(2u, points) << "one copy of each side";
}

TEST_P(FindTest, CharacterClasses) {
  struct Case {
    const char* s;
    const char* set;
    uint16_t flags;
    uint16_t contains1252, contains932, lacks1252, lacks932;
  } cases[] = {
      {"abc123", nullptr, kStrLowerCase | kStrDigits, 1, 1, 0, 0},
      {"abc123", nullptr, kStrLowerCase, 0, 0, 0, 0},
      {"ABC", nullptr, kStrUpperCase, 1, 1, 0, 0},
      {"ABC", nullptr, kStrLowerCase, 0, 0, 1, 1},
      {"a-b", "-", kStrLowerCase, 1, 1, 0, 0},
      {"xyz", "abc", 0, 0, 0, 1, 1},
      {"a b", "ab", 0, 0, 0, 0, 0},
      {"abc", nullptr, 0, 0, 0, 1, 1},
      // a two-byte character counts by its lead byte
      {"\x82\x61", nullptr, kStrLowerCase, 0, 0, 0, 1},
      {"\x82\x61", "\x82", 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbcs() ? c.contains932 : c.contains1252, strContains(c.s, len(c.s), c.set, c.flags)) << c.s;
    EXPECT_EQ(dbcs() ? c.lacks932 : c.lacks1252, strDoesNotContain(c.s, len(c.s), c.set, c.flags)) << c.s;
  }
  EXPECT_EQ(1, strContains("", 0, nullptr, 0));
  EXPECT_EQ(1, strDoesNotContain("", 0, "abc", kStrDigits));
  EXPECT_EQ(1, strContains("12x", 2, nullptr, kStrDigits)) << "only len bytes count";
}

TEST_P(FindTest, KoIsAlpha) {
  struct Case {
    const char* c;
    uint16_t want1252, want932;
  } cases[] = {{"a", 1, 1}, {"Z", 1, 1}, {"1", 0, 0}, {"_", 0, 0}, {"\xE9", 1, 1},
               {"\x81", 0, 1}, {"\xB1", 0, 1}, {"\xD7", 0, 1}, {"", 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(dbcs() ? c.want932 : c.want1252, koIsAlpha(c.c)) << std::hex << int(uint8_t(*c.c));
}

}  // namespace
