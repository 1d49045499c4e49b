// Right trimming.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/kostr.h"
#include "support/codepage.h"

namespace {

class TrimTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(TrimTest);

TEST_P(TrimTest, BlanksAndTheDoubleByteSpace) {
  struct Case {
    std::string s;
    uint32_t trim1252, trim932, blanks1252, blanks932;
  } cases[] = {
      {"ab \t ", 2, 2, 4, 4},
      {"ab", 2, 2, 2, 2},
      {"   ", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"\tab", 3, 3, 3, 3},
      {"ab\x81\x40", 4, 2, 4, 4},      // the ideographic space of 932; "\x81@" on 1252
      {"\x81\x40 \x81\x40", 5, 0, 5, 5},
      {"ab\xA0", 2, 3, 3, 3},          // no-break space: blank on 1252 only
      {"a\x82 ", 2, 3, 2, 3},          // on 932 the blank is the trail of \x82: not split off
      {std::string("a \0 ", 4), 3, 3, 3, 3},  // a NUL inside is no blank
  };
  for (const Case& c : cases) {
    uint32_t n = static_cast<uint32_t>(c.s.size());
    EXPECT_EQ(dbcs() ? c.trim932 : c.trim1252, strRightTrim(c.s.data(), n)) << c.s;
    EXPECT_EQ(dbcs() ? c.blanks932 : c.blanks1252, strRightTrimBlanks(c.s.data(), n)) << c.s;
  }
}

TEST_P(TrimTest, TerminatedFormsCutInPlace) {
  char a[] = "ab \t ";
  strRightTrim(a);
  EXPECT_STREQ("ab", a);
  char b[] = "ab \t ";
  strRightTrimBlanks(b);
  EXPECT_STREQ("ab \t", b);
  char c[] = " \t";
  strRightTrim(c);
  EXPECT_STREQ("", c);
  char d[] = "x\x81\x40";
  strRightTrim(d);
  EXPECT_EQ(dbcs() ? std::string("x") : std::string("x\x81\x40"), d);
}

}  // namespace
