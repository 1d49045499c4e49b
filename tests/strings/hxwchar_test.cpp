/*
 * Tests conversion between code page text and 16-bit wide strings, and the wide string helpers for
 * length, duplication and copying. The round trip runs on each code page of the fixture. The
 * memory test passes hxUnicodeDup to walkMemoryFaults, and its lambda reports whether the
 * allocation succeeded.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ko/hxwchar.h"
#include "ko/ram.h"
#include "strings/strtest.h"
#include "support/codepage.h"
#include "support/faultwalk.h"

namespace {

class HxWcharTest : public CodePageTest {};
KO_CODE_PAGE_TESTS(HxWcharTest);

TEST_P(HxWcharTest, AnsiAndWideRoundTrip) {
  // 0x82 0xA0 is HIRAGANA A on 932 and two symbols on 1252.
  const char* text = "a\x82\xA0z";
  uint16_t wide[8] = {0};
  // These conversions return 0 on success and 1 on the failures tested below.
  ASSERT_EQ(0, hxAnsiToUnicode(wide, 8, U(text), -1));
  if (dbcs()) {
    EXPECT_EQ(3u, hxUnicodeLen(wide));
    EXPECT_EQ(0x3042, wide[1]);
  } else {
    EXPECT_EQ(4u, hxUnicodeLen(wide));
    EXPECT_EQ(0x201A, wide[1]);  // 0x82 is the low double comma on 1252
  }
  unsigned char back[8] = {0};
  ASSERT_EQ(0, hxUnicodeToAnsi(back, 8, wide, -1));
  EXPECT_EQ(text, S(back));
  EXPECT_EQ(1, hxAnsiToUnicode(wide, 1, U(text), -1)) << "too small an output buffer fails";
  EXPECT_EQ(1, hxUnicodeToAnsi(back, 8, wide, 0)) << "an empty source fails";
}

TEST(HxWcharMemoryTest, DupCopyAndLength) {
  const uint16_t wide[] = {'k', 0x3042, 'o', 0};
  EXPECT_EQ(3u, hxUnicodeLen(wide));
  EXPECT_EQ(0u, hxUnicodeLen(nullptr));
  walkMemoryFaults([&] {
    uint16_t* copy = hxUnicodeDup(wide);
    // Returning false tells walkMemoryFaults that this run met a failed allocation, and true that
    // it ran to the end.
    if (!copy) return false;
    EXPECT_EQ(0, std::memcmp(copy, wide, sizeof wide));
    // 8 bytes is four 16-bit units: three characters and the terminator.
    EXPECT_EQ(8u, ramSize(copy));
    ramFree(copy);
    return true;
  });
  uint16_t dst[4] = {9, 9, 9, 9};
  EXPECT_EQ(1, hxUnicodeCopy(dst, wide));
  EXPECT_EQ(0x3042, dst[1]);
  EXPECT_EQ(9, dst[3]) << "the terminator is not copied";
  EXPECT_EQ(0, hxUnicodeCopy(nullptr, wide));
}

}  // namespace
