// Copying, quoting and unquoting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/kostr.h"
#include "support/codepage.h"

namespace {

uint32_t len(const char* s) { return static_cast<uint32_t>(std::strlen(s)); }

class CopyTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(CopyTest);

TEST_P(CopyTest, BoundedCopyNeverSplitsACharacter) {
  struct Case {
    const char* src;
    uint32_t n;
    const char* want1252;
    const char* want932;
  } cases[] = {
      {"abcdef", 4, "abc", "abc"},
      {"ab", 10, "ab", "ab"},
      {"", 1, "", ""},
      {"abc", 1, "", ""},
      {"a\x82\xA0z", 3, "a\x82", "a"},  // あ would need bytes 1 and 2, only byte 1 is left
      {"a\x82\xA0z", 4, "a\x82\xA0", "a\x82\xA0"},
  };
  for (const Case& c : cases) {
    char dst[16];
    std::memset(dst, '#', sizeof(dst));
    strCopy(dst, c.n, c.src);
    EXPECT_EQ(std::string(dbcs() ? c.want932 : c.want1252), dst) << c.src << " n=" << c.n;
    EXPECT_EQ('#', dst[c.n]) << "nothing written past n bytes";
  }
  char untouched = '#';
  strCopy(&untouched, 0u, "abc");
  EXPECT_EQ('#', untouched) << "n 0 has no room for anything";
}

TEST(StrCopy, ExactCountWithTerminator) {
  char dst[8];
  std::memset(dst, '#', sizeof(dst));
  char* end = strCopy(dst, "ab\0cd", 5);
  EXPECT_EQ(dst + 5, end);
  EXPECT_EQ(0, std::memcmp(dst, "ab\0cd\0#", 7));
}

TEST_P(CopyTest, QuotedCopyDoublesQuotes) {
  struct Case {
    const char* src;
    uint32_t n;
    char quote;
    const char* want1252;
    const char* want932;
  } cases[] = {
      {"it's", 4, '\'', "'it''s'", "'it''s'"},
      {"", 0, '"', "\"\"", "\"\""},
      {"''", 2, '\'', "''''''", "''''''"},
      {"say \"hi\"", 8, '"', "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      // a trail byte equal to the quote stays single on 932 (\x83\x60 is one character)
      {"\x83`", 2, '`', "`\x83```", "`\x83``"},
      // a lead byte in the last position is dropped on 932
      {"ab\x82", 3, '\'', "'ab\x82'", "'ab'"},
  };
  for (const Case& c : cases) {
    char dst[32];
    char* end = strCopyQuoted(dst, c.src, c.n, c.quote);
    std::string want = dbcs() ? c.want932 : c.want1252;
    EXPECT_EQ(want, dst) << c.src;
    EXPECT_EQ(dst + want.size(), end);
  }
  char whole[32];
  EXPECT_EQ(whole + 7, strCopyQuoted(whole, "it's", '\''));
  EXPECT_STREQ("'it''s'", whole);
  char cat[32] = "x=";
  EXPECT_EQ(cat + 9, strCatQuoted(cat, "it's", '\''));
  EXPECT_STREQ("x='it''s'", cat);
}

TEST_P(CopyTest, UnquotedCopyCollapsesDoubledQuotes) {
  struct Case {
    const char* src;
    const char* want1252;
    const char* want932;
  } cases[] = {
      {"'it''s'", "it's", "it's"},
      {"''", "", ""},
      {"'a'", "a", "a"},
      {"\"x\"\"\"", "x\"", "x\""},
      // a trail byte equal to the quote is no quote on 932
      {"`\x83``", "\x83`", "\x83`"},
      // a lead byte just before the closing quote stays alone and the quote stays closing
      {"'ab\x82'", "ab\x82", "ab\x82"},
  };
  for (const Case& c : cases) {
    char dst[32];
    std::memset(dst, '#', sizeof(dst));
    char* end = strCopyUnquoted(dst, c.src);
    std::string want = dbcs() ? c.want932 : c.want1252;
    EXPECT_EQ(want, dst) << c.src;
    EXPECT_EQ(dst + want.size(), end);
  }
  char dst[4] = "###";
  EXPECT_EQ(dst, strCopyUnquoted(dst, "'", 1));
  EXPECT_EQ('\0', dst[0]) << "too short to be quoted: empty";
  char inPlace[] = "'it''s'";
  strCopyUnquoted(inPlace, inPlace);
  EXPECT_STREQ("it's", inPlace);
}

TEST_P(CopyTest, RemoveQuotesOnlyFromWellFormedQuotedStrings) {
  struct Case {
    const char* in;
    uint32_t want;  // new length
    const char* result1252;
    uint32_t want932;
    const char* result932;
  } cases[] = {
      {"'it''s'", 4, "it's", 4, "it's"},
      {"'abc", 4, "'abc", 4, "'abc"},      // no closing quote
      {"''", 0, "", 0, ""},
      {"'a'b'", 5, "'a'b'", 5, "'a'b'"},   // a lone inner quote
      {"'a''", 4, "'a''", 4, "'a''"},      // the inner quote would pair with the closing one
      {"'", 1, "'", 1, "'"},
      {"abc", 3, "abc", 3, "abc"},
      {"''''", 1, "'", 1, "'"},
      // `\x83`: on 932 the last character is the two-byte \x83\x60, so nothing is quoted
      {"`\x83`", 1, "\x83", 3, "`\x83`"},
      // on 932 the inner \x83\x60 is one character, not a lone quote
      {"`\x83``", 4, "`\x83``", 2, "\x83`"},
  };
  for (const Case& c : cases) {
    std::string buf = c.in;
    uint32_t n = strRemoveQuotes(&buf[0], len(c.in), buf[0] == '`' ? '`' : '\'');
    uint32_t want = dbcs() ? c.want932 : c.want;
    const char* result = dbcs() ? c.result932 : c.result1252;
    EXPECT_EQ(want, n) << c.in;
    EXPECT_EQ(std::string(result), buf.substr(0, n)) << c.in;
    std::string z = c.in;
    EXPECT_EQ(want, strRemoveQuotes(&z[0], z[0] == '`' ? '`' : '\''));
    EXPECT_EQ(want, std::strlen(z.c_str())) << "terminator at the new length";
  }
}

}  // namespace
