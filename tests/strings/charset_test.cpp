// The platform's character services, held to the same expectations on both targets: the
// Win32 answers come from the system (Wine), the Linux ones from the backend's own tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/kodbcs.h"
#include "platform/platform.h"
#include "support/codepage.h"

namespace {

using namespace platform;

class CharsetTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(CharsetTest);

std::string bytes(const char* s) { return std::string(s); }

TEST_P(CharsetTest, LeadBytesFollowTheCodePage) {
  EXPECT_EQ(GetParam(), ansiCodePage());
  struct Case {
    uint8_t byte;
    bool lead932;
  } cases[] = {{0x41, false}, {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xA1, false},
               {0xDF, false}, {0xE0, true},  {0xFC, true}, {0xFD, false}, {0xFF, false}};
  for (const Case& c : cases) EXPECT_EQ(dbcs() && c.lead932, isLeadByte(c.byte)) << std::hex << int(c.byte);
}

TEST_P(CharsetTest, TablesGiveTheSameAnswersAsTheCalls) {
  const CharTables& t = charTables();
  EXPECT_EQ(ansiCodePage(), t.codePage);
  for (int c = 0; c < 256; ++c) {
    uint8_t b = static_cast<uint8_t>(c);
    ASSERT_EQ(isLeadByte(b), t.lead[c] != 0) << c;
    ASSERT_EQ(charUpper(b), t.upper[c]) << c;
    ASSERT_EQ(charLower(b), t.lower[c]) << c;
    ASSERT_EQ(charIsSpace(b), (t.ctype[c] & kCtypeSpace) != 0) << c;
    ASSERT_EQ(charIsAlpha(b), (t.ctype[c] & kCtypeAlpha) != 0) << c;
    ASSERT_EQ(charIsDigit(b), (t.ctype[c] & kCtypeDigit) != 0) << c;
  }
}

TEST_P(CharsetTest, NextAndPreviousStepByCharacter) {
  const char* s = "a\x82\xA0" "b";  // あ on 932, two symbols on 1252
  EXPECT_EQ(s + 1, charNext(s));
  EXPECT_EQ(dbcs() ? s + 3 : s + 2, charNext(s + 1));
  EXPECT_EQ(s + 4, charNext(s + 4)) << "the terminator stays put";
  EXPECT_EQ(dbcs() ? s + 1 : s + 2, charPrev(s, s + 3));
  EXPECT_EQ(s, charPrev(s, s)) << "nothing before the start";
  const char* cut = "\x82";  // a lead byte in front of the terminator is a character alone
  EXPECT_EQ(cut + 1, charNext(cut));
}

TEST_P(CharsetTest, OneByteCase) {
  struct Case {
    uint8_t byte, upper1252, upper932;
  } cases[] = {
      {'a', 'A', 'A'},    {'Z', 'Z', 'Z'},    {'1', '1', '1'},
      {0xE9, 0xC9, 0xE9},  // é; a lead byte on 932
      {0xFF, 0x9F, 0xFF},  // ÿ -> Ÿ, which 1252 holds at 0x9F
      {0x9A, 0x8A, 0x9A},  // š -> Š; a lead byte on 932
      {0xB5, 0xB5, 0xB5},  // µ: its capital is not in the page
      {0xDF, 0xDF, 0xDF},  // ß has no one-byte capital; a katakana on 932
      {0xB1, 0xB1, 0xB1},
  };
  for (const Case& c : cases) {
    uint8_t up = dbcs() ? c.upper932 : c.upper1252;
    EXPECT_EQ(up, charUpper(c.byte)) << std::hex << int(c.byte);
    if (up != c.byte) {
      EXPECT_EQ(c.byte, charLower(up)) << std::hex << int(up);
    }
  }
}

TEST_P(CharsetTest, BufferCaseKeepsTwoByteCharactersWhole) {
  struct Case {
    const char* in;
    const char* upper1252;
    const char* upper932;
  } cases[] = {
      // full-width a and A: the two-byte character is cased as a whole on 932
      {"ab\x82\x81", "AB\x82\x81", "AB\x82\x60"},
      // a trail byte that looks like 'a' is not a letter of its own
      {"\x82\x61" "a", "\x82" "AA", "\x82\x61" "A"},
      // a lead byte cut off by the length stays as it is
      {"x\x82", "X\x82", "X\x82"},
      {"caf\xE9", "CAF\xC9", "CAF\xE9"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    charUpperBuff(&s[0], static_cast<uint32_t>(s.size()));
    EXPECT_EQ(dbcs() ? c.upper932 : c.upper1252, s) << c.in;
  }
  std::string lower = "AB\x82\x60";
  charLowerBuff(&lower[0], static_cast<uint32_t>(lower.size()));
  EXPECT_EQ(dbcs() ? bytes("ab\x82\x81") : bytes("ab\x82\x60"), lower);
  std::string part = "ABC";
  charUpperBuff(&part[0], 0);
  charLowerBuff(&part[0], 2);
  EXPECT_EQ("abC", part);
}

TEST_P(CharsetTest, CharacterClasses) {
  for (uint8_t b : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(charIsSpace(b)) << int(b);
  for (uint8_t b : {'a', '0', '_', '\0', '\x1C'}) EXPECT_FALSE(charIsSpace(b)) << int(b);
  for (int b = '0'; b <= '9'; ++b) EXPECT_TRUE(charIsDigit(static_cast<uint8_t>(b)));
  for (uint8_t b : {'a', 'z', 'A', 'Z'}) EXPECT_TRUE(charIsAlpha(b));
  for (uint8_t b : {'0', '_', '@', ' '}) EXPECT_FALSE(charIsAlpha(b));
  EXPECT_FALSE(charIsDigit('a'));
  // The upper half depends on the page: é and the no-break space on 1252, the half-width
  // katakana on 932, where é's byte is a lead byte (no class of its own).
  EXPECT_EQ(!dbcs(), charIsAlpha(0xE9));
  EXPECT_EQ(!dbcs(), charIsSpace(0xA0));
  EXPECT_EQ(dbcs(), charIsAlpha(0xB1));
  EXPECT_EQ(dbcs(), charIsAlpha(0xD7));  // × on 1252, a katakana on 932
}

TEST_P(CharsetTest, LocaleOrder) {
  struct Case {
    const char* a;
    const char* b;
    int cmp, cmpCi;
  } cases[] = {
      {"abc", "abc", 0, 0},   {"a", "B", -1, -1},       {"B", "a", 1, 1},     {"a", "A", -1, 0},
      {"abc", "ABC", -1, 0},  {"abc", "abd", -1, -1},   {"", "a", -1, -1},    {"a", "", 1, 1},
      {"1", "a", -1, -1},     {"co-op", "coop", 1, 1},  {"co-op", "cop", -1, -1}, {"ab", "abc", -1, -1},
      {"Zebra", "apple", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cmp, compareLocale(c.a, c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(c.cmpCi, compareLocaleCi(c.a, c.b)) << c.a << " / " << c.b;
  }
  if (!dbcs()) {
    EXPECT_EQ(-1, compareLocale("e", "\xE9"));     // e before é
    EXPECT_EQ(-1, compareLocale("\xE9", "f"));     // é before f
    EXPECT_EQ(0, compareLocaleCi("\xE9t\xE9", "\xC9T\xC9"));
  }
}

TEST_P(CharsetTest, WideConversions) {
  struct Case {
    const char* ansi;
    std::u16string wide;
  } cp1252[] = {{"caf\xE9", u"caf\u00E9"}, {"\x80", u"\u20AC"}, {"\x9F", u"\u0178"}},
    cp932[] = {{"\x82\xA0", u"\u3042"}, {"a\x81\x40" "b", u"a\u3000b"}, {"\xB1", u"\uFF71"}};
  for (const Case& c : dbcs() ? cp932 : cp1252) {
    uint16_t wide[16] = {};
    int32_t n = ansiToWide(c.ansi, -1, wide, 16);
    ASSERT_EQ(static_cast<int32_t>(c.wide.size() + 1), n) << c.ansi;
    EXPECT_EQ(c.wide, std::u16string(wide, wide + n - 1));
    EXPECT_EQ(n, ansiToWide(c.ansi, -1, nullptr, 0)) << "size query";
    char back[16] = {};
    int32_t m = wideToAnsi(wide, n, back, 16);
    EXPECT_EQ(static_cast<int32_t>(std::strlen(c.ansi) + 1), m);
    EXPECT_STREQ(c.ansi, back);
  }
  uint16_t small[2];
  EXPECT_EQ(0, ansiToWide("abc", 3, small, 2)) << "buffer too small";
  EXPECT_EQ(0, ansiToWide("abc", 0, small, 2)) << "nothing to convert";
  EXPECT_EQ(2, ansiToWide("abc", 2, small, 2)) << "counted, no terminator";
  const uint16_t han[] = {u'x', 0x4E00, 0};  // 一: in 932, not in 1252
  char out[8] = {};
  int32_t m = wideToAnsi(han, -1, out, 8);
  EXPECT_EQ(dbcs() ? bytes("x\x88\xEA") : bytes("x?"), bytes(out));
  EXPECT_EQ(dbcs() ? 4 : 3, m);
}

TEST(OemConversion, FollowsTheOemPage) {
  uint32_t ansi = ansiCodePage();
  if (!setAnsiCodePage(1252)) GTEST_SKIP() << "this process runs code page " << ansi;
  uint32_t saved = oemCodePage();
  if (!setOemCodePage(437)) GTEST_SKIP() << "OEM page " << saved << " cannot be changed here";
  char buf[8];
  ansiToOem("caf\xE9", buf);
  EXPECT_EQ(bytes("caf\x82"), bytes(buf));
  oemToAnsi(buf, buf);  // in place
  EXPECT_EQ(bytes("caf\xE9"), bytes(buf));
  char counted[3] = {'\xE9', '\0', '\xE9'};
  ansiToOemBuff(counted, counted, 3);
  EXPECT_EQ(std::string("\x82\0\x82", 3), std::string(counted, 3));
  if (setOemCodePage(0)) {  // Linux: back to the identity
    ansiToOem("caf\xE9", buf);
    EXPECT_EQ(bytes("caf\xE9"), bytes(buf));
  }
  setOemCodePage(saved == ansiCodePage() ? 0 : saved);
  setAnsiCodePage(ansi);
}

TEST(CodePageSetting, UnknownPagesAreRefused) {
  uint32_t before = koGetAnsiCodePage();
  EXPECT_EQ(KoStatusFailed, koSetAnsiCodePage(12345));
  EXPECT_EQ(KoStatusFailed, koSetAnsiCodePage(437)) << "an OEM-only page is not an ANSI page";
  EXPECT_EQ(before, koGetAnsiCodePage());
  EXPECT_EQ(KoStatusOk, koSetAnsiCodePage(before));
}

}  // namespace

namespace {

// The other double-byte pages the Linux backend offers (Win32 has one page per process:
// these run where the page can be switched).
TEST(OtherDoubleBytePages, LeadBytesAndWideForms) {
  struct Case {
    uint32_t cp;
    const char* ansi;  // one two-byte character
    uint16_t wide;
  } cases[] = {{936, "\xC4\xE3", 0x4F60}, {949, "\xB0\xA1", 0xAC00}, {950, "\xA4\xA4", 0x4E2D}};
  uint32_t saved = platform::ansiCodePage();
  for (const Case& c : cases) {
    if (!platform::setAnsiCodePage(c.cp)) {
      EXPECT_NE(saved, c.cp);
      continue;  // Win32: not this process's page
    }
    EXPECT_TRUE(platform::isLeadByte(0x81)) << c.cp;
    EXPECT_TRUE(platform::isLeadByte(0xFE)) << c.cp;
    EXPECT_FALSE(platform::isLeadByte(0x80)) << c.cp;
    EXPECT_FALSE(platform::isLeadByte('A')) << c.cp;
    uint16_t wide[4] = {};
    ASSERT_EQ(1, platform::ansiToWide(c.ansi, 2, wide, 4)) << c.cp;
    EXPECT_EQ(c.wide, wide[0]) << c.cp;
    char back[4] = {};
    EXPECT_EQ(2, platform::wideToAnsi(wide, 1, back, 4)) << c.cp;
    EXPECT_EQ(std::string(c.ansi), std::string(back, 2)) << c.cp;
    EXPECT_EQ(c.ansi + 2, platform::charNext(c.ansi)) << c.cp;
  }
  platform::setAnsiCodePage(saved);
}

}  // namespace
