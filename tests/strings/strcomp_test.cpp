// Comparison routines: binary, case-blind, locale order, blank-padded, bounded, doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/kostr.h"
#include "ko/corehooks.h"
#include "ko/testhooks.h"
#include "support/codepage.h"

namespace {

uint32_t len(const char* s) { return static_cast<uint32_t>(std::strlen(s)); }

TEST(StrCompare, BinaryThenShorterFirst) {
  struct Case {
    const char* a;
    uint32_t alen;
    const char* b;
    uint32_t blen;
    int16_t want;
  } cases[] = {
      {"ab", 2, "abc", 3, -1},  {"abc", 3, "ab", 2, 1},    {"abc", 3, "abd", 3, -1},
      {"abc", 2, "abd", 2, 0},  {"", 0, "", 0, 0},          {"\xE9", 1, "z", 1, 1},  // unsigned bytes
      {"a\0b", 3, "a\0c", 3, -1},                                                     // no terminator rule
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, strCompare(c.a, c.alen, c.b, c.blen)) << c.a << "/" << c.b;
  EXPECT_EQ(0, strCompare(nullptr, 0, nullptr, 0));
}

TEST(StrComparePad, TrailingBlanksDoNotCount) {
  struct Case {
    const char* a;
    const char* b;
    int16_t want;
  } cases[] = {
      {"ab", "ab  ", 0}, {"ab  ", "ab", 0}, {"ab", "ab c", -1}, {"ab c", "ab", 1},  {"ab", "ab\t", -1},
      {"", "  ", 0},     {"a", "b", -1},    {"\xE9", "a", 1},   {"ab ", "ab!", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, strComparePad(c.a, c.b)) << "'" << c.a << "' '" << c.b << "'";
}

TEST(StrCompareWithMaxLength, StopsAtLengthOrTerminator) {
  EXPECT_EQ(0, strCompareWithMaxLength("abcX", "abcY", 3));
  EXPECT_EQ(-1, strCompareWithMaxLength("abcX", "abcY", 4));
  EXPECT_EQ(-1, strCompareWithMaxLength("ab", "abc", 10));
  EXPECT_EQ(1, strCompareWithMaxLength("\xE9", "a", 1));
  EXPECT_EQ(0, strCompareWithMaxLength("x", "y", 0));
}

TEST(FloatCompare, OrdersByTheStoredBytes) {
  struct Case {
    double a, b;
    int16_t want;
  } cases[] = {
      {-1.0, 2.0, -1}, {2.0, 1.5, 1}, {-2.0, -1.5, -1}, {-1.5, -2.0, 1}, {1.0, 1.0, 0},
      {-0.0, 0.0, -1}, {0.0, -0.0, 1}, {1e-300, 0.0, 1}, {-1e300, -1e-300, -1}, {3.0, 1e10, -1},
  };
  for (const Case& c : cases) {
    unsigned char a[8], b[8];
    std::memcpy(a, &c.a, 8);  // both targets are little-endian, as the stored keys are
    std::memcpy(b, &c.b, 8);
    EXPECT_EQ(c.want, floatCompare(a, b)) << c.a << " vs " << c.b;
  }
}

class CaseBlindTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(CaseBlindTest);

TEST_P(CaseBlindTest, OneByteCharactersCompareUpperCased) {
  struct Case {
    const char* a;
    const char* b;
    int16_t want;
  } cases[] = {
      {"Hello", "hELLO", 0}, {"abc", "ABD", -1}, {"ABD", "abc", 1}, {"ab", "ABC", -1}, {"", "", 0},
      {"a_", "A[", 1},  // upper-cased '_' (0x5F) is above '[' (0x5B), though 'a' is not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, strCompareCi(c.a, c.b)) << c.a << "/" << c.b;
    EXPECT_EQ(c.want, strCompareCi(c.a, len(c.a), c.b, len(c.b))) << c.a << "/" << c.b;
    EXPECT_EQ(c.want == 0 ? 1 : 0, strEqualCi(c.a, c.b));
    EXPECT_EQ(c.want == 0 ? 1 : 0, strEqualCi(c.a, len(c.a), c.b, len(c.b)));
  }
  EXPECT_EQ(0, strEqualCi("Hello", 5, "hELLO", 4)) << "different lengths are never equal";
  EXPECT_EQ(1, strEqualCi("HelloX", 5, "hELLOY", 5));
}

TEST_P(CaseBlindTest, TwoByteCharactersCompareExactly) {
  // \x82\x60 / \x82\x81 are full-width A / a on 932: exact comparison keeps them apart.
  // \x82\x61 vs \x82\x41: on 932 two different characters (trail 'a' vs 'A' is not a case
  // difference); on 1252 the second bytes are letters and compare case-blind.
  EXPECT_EQ(dbcs() ? -1 : 0, strCompareCi("\x82\x41", "\x82\x61"));
  EXPECT_EQ(dbcs() ? -1 : 0, strCompareCi("\x82\x41", 2, "\x82\x61", 2));
  EXPECT_EQ(1, strEqualCi("x\x82\x60y", "X\x82\x60Y"));
  EXPECT_EQ(-1, strCompareCi("\x82\x60", "\x82\x81"));
  // é vs É: one case on 1252; on 932 0xE9 is a lead byte and 0xC9 a katakana.
  EXPECT_EQ(dbcs() ? 1 : 0, strCompareCi("caf\xE9", "CAF\xC9"));
  // A lead byte cut off by the length compares as a byte.
  EXPECT_EQ(-1, strCompareCi("a\x82\x60", 2, "a\x82\x61", 3));
  EXPECT_EQ(0, strCompareCi("a\x82\x60", 2, "A\x82\x61", 2));
}

TEST_P(CaseBlindTest, LocaleOrderCountedFormsMatchTerminatedOnes) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {{"apple", "Banana"}, {"a", "A"}, {"co-op", "coop"}, {"abc", "abc"}, {"", "x"}};
  for (const Case& c : cases) {
    EXPECT_EQ(strCompareIntl(c.a, c.b), strCompareIntl(c.a, len(c.a), c.b, len(c.b))) << c.a << "/" << c.b;
    EXPECT_EQ(strCompareCiIntl(c.a, c.b), strCompareCiIntl(c.a, len(c.a), c.b, len(c.b))) << c.a << "/" << c.b;
  }
  EXPECT_EQ(-1, strCompareIntl("apple", "Banana")) << "the locale order is not the byte order";
  EXPECT_EQ(-1, strCompareIntl("a", "A"));
  EXPECT_EQ(0, strCompareCiIntl("a", "A"));
  // Counted forms use only their length: what follows does not count.
  EXPECT_EQ(0, strCompareIntl("abcX", 3, "abcY", 3));
}

TEST(StrCompareIntl, LongStringsAreCopiedFromTheAllocator) {
  std::string a(600, 'x'), b(600, 'x');
  b[599] = 'y';
  EXPECT_EQ(-1, strCompareIntl(a.data(), 600, b.data(), 600));
  EXPECT_EQ(0, strCompareCiIntl(a.data(), 599, b.data(), 599));
  EXPECT_EQ(0, strCompareIntl(a.data(), 512, b.data(), 512)) << "512 bytes still fit the local buffer";
  // When a copy cannot be made the memory error is raised and the byte order answers.
  int32_t live = koTestLiveAllocations();
  koTestFailMemory(1, true);
  EXPECT_EQ(-1, strCompareIntl(a.data(), 600, b.data(), 600));
  EXPECT_TRUE(koTestMemoryFaultFired());
  koTestFailMemory(0);
  b[599] = 'X';
  koTestFailMemory(2);  // the second copy fails: the first is given back
  EXPECT_EQ(1, strCompareIntl(a.data(), 600, b.data(), 600)) << "byte order: 'x' above 'X'";
  koTestFailMemory(0);
  EXPECT_EQ(live, koTestLiveAllocations());
}

}  // namespace
