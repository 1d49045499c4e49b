// SQL LIKE matching.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/kostr.h"
#include "support/codepage.h"

namespace {

class LikeTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(LikeTest);

struct LikeCase {
  const char* s;
  const char* pattern;
  unsigned want;
};

unsigned like(const char* s, const char* p, uint16_t caseSensitive = 1, uint16_t noTrim = 0) {
  unsigned counted = strLike(s, static_cast<uint32_t>(std::strlen(s)), p, static_cast<uint32_t>(std::strlen(p)), '%',
                             '_', '\\', caseSensitive, noTrim);
  unsigned terminated = strLike(s, p, '%', '_', '\\', caseSensitive, noTrim);
  EXPECT_EQ(counted, terminated) << s << " LIKE " << p;
  return counted;
}

TEST_P(LikeTest, WildcardsAndEscapes) {
  const LikeCase cases[] = {
      {"abc", "a%", 1},        {"abc", "%c", 1},         {"abc", "a_c", 1},       {"abc", "%", 1},
      {"abc", "%%", 1},        {"ab", "a_c", 0},         {"a%c", "a\\%c", 1},     {"abc", "a\\%c", 0},
      {"", "%", 1},            {"", "_", 0},             {"", "", 1},             {"a", "", 0},
      {"abc", "abc", 1},       {"abc", "ab", 0},         {"ab", "abc", 0},        {"abcbd", "%b_", 1},
      {"abcde", "%c%e", 1},    {"mississippi", "%iss%ipp%", 1},                   {"mississippi", "m%ss%x", 0},
      {"mississippi", "%s_i%", 1},                       {"ab", "%__", 1},        {"a", "%__", 0},
      {"abc", "_%_", 1},       {"ab", "_%_%_", 0},       {"abc", "%_%", 1},       {"", "%%", 1},
      {"x", "\\", 0},          {"a\\b", "a\\\\b", 1},    {"a_b", "a\\_b", 1},     {"axb", "a\\_b", 0},
      {"aaa", "%a", 1},        {"aab", "%ab", 1},        {"abab", "%ab%ab", 1},   {"abac", "%ab%ab", 0},
  };
  for (const LikeCase& c : cases) EXPECT_EQ(c.want, like(c.s, c.pattern)) << c.s << " LIKE " << c.pattern;
}

TEST_P(LikeTest, CaseAndTrailingBlanks) {
  EXPECT_EQ(1u, like("ABC", "a%", 0));
  EXPECT_EQ(0u, like("ABC", "a%", 1));
  EXPECT_EQ(1u, like("aBc", "A_C", 0));
  EXPECT_EQ(1u, like("abc  ", "abc"));
  EXPECT_EQ(1u, like("abc", "abc  "));
  EXPECT_EQ(0u, like("abc  ", "abc", 1, 1)) << "noTrim keeps the blanks";
  EXPECT_EQ(1u, like("abc  ", "abc%", 1, 1));
  // An escaped blank at the end of the pattern is a trailing blank like any other.
  EXPECT_EQ(1u, like("a ", "a\\ "));
  EXPECT_EQ(1u, like("a", "a\\ "));
  EXPECT_EQ(1u, like("a\\", "a\\\\ "));
  EXPECT_EQ(1u, like("a ", "a\\ ", 1, 1));
  EXPECT_EQ(0u, like("a", "a\\ ", 1, 1));
}

TEST_P(LikeTest, TwoByteCharactersAreWholeUnits) {
  struct Case {
    const char* s;
    const char* pattern;
    unsigned want1252, want932;
  } cases[] = {
      {"\x82\xA2", "_", 0, 1},              // one character on 932
      {"\x82\xA2\x82\xA2", "__", 0, 1},     // two on 932, four bytes on 1252
      {"\x83x", "\x83_", 1, 0},             // \x83_ is one character on 932: no wildcard
      {"\x83\x5F", "\x83_", 1, 1},
      {"\x95\\abc", "\x95\\%", 0, 1},       // the trail byte is no escape on 932
      {"a\x82", "a\x82", 1, 1},             // a lead byte as last byte
      {"a\x82\xA0", "a\x82", 1, 0},         // 1252: \xA0 is a trailing blank
      {"abc\x81\x40", "abc", 0, 1},         // the ideographic space is trimmed on 932
      {"x\x82\xA2y", "%\x82\xA2%", 1, 1},
      {"\x82\xA2y", "%\xA2y", 1, 0},        // on 932 \xA2 is a trail byte there
      {"\x82\xA2\xA2y", "%\xA2y", 1, 1},    // the second \xA2 starts a character
  };
  for (const auto& c : cases)
    EXPECT_EQ(dbcs() ? c.want932 : c.want1252, like(c.s, c.pattern)) << c.s << " LIKE " << c.pattern;
  // Case-blind matching leaves two-byte characters exact.
  EXPECT_EQ(dbcs() ? 0u : 1u, like("\x82\x41", "\x82\x61", 0));
}

TEST(StrLike, RoleBytesAreTheCallersAndZeroMeansNone) {
  EXPECT_EQ(1u, strLike("abc", "a*", '*', '?', '!', 1, 0));
  EXPECT_EQ(1u, strLike("a%c", "a%c", '*', '?', '!', 1, 0));
  EXPECT_EQ(1u, strLike("a*c", "a!*c", '*', '?', '!', 1, 0));
  EXPECT_EQ(0u, strLike("abc", "a!*c", '*', '?', '!', 1, 0));
  EXPECT_EQ(1u, strLike("a\\c", "a\\c", '%', '_', 0, 1, 0)) << "no escape byte";
  const char text[] = {'a', '\0', 'b'};
  const char pat[] = {'a', '\0', '%'};
  EXPECT_EQ(1u, strLike(text, 3, pat, 3, '%', '_', 0, 1, 0)) << "counted text may hold NUL";
}

}  // namespace
