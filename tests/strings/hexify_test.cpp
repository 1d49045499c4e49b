/*
 * Tests conversion between numbers or byte runs and uppercase hexadecimal text, and back again
 * with dehexify. hexify pads numbers with zeros to a minimum width. The Huge forms accept a
 * destination that overlaps the source. dehexify accepts either letter case, reads a lone last
 * digit as a high nibble, can double a chosen byte, and fails on any non-digit without writing its
 * output.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ko/hexify.h"
#include "strings/strtest.h"

namespace {

TEST(HexifyTest, NumberToDigits) {
  struct Case {
    uint32_t value;
    uint16_t min;
    const char* text;
  } cases[] = {{255, 4, "00FF"}, {0, 0, "0"},           {0, 3, "000"},          {0xDEADBEEF, 0, "DEADBEEF"},
               {1, 19, "0000000000000000001"}, {1, 40, "0000000000000000001"}, {0xABC, 1, "ABC"}};
  for (const Case& c : cases) {
    unsigned char buf[24];
    EXPECT_EQ(std::strlen(c.text), hexify(buf, c.value, c.min)) << c.text;
    EXPECT_EQ(c.text, S(buf));
  }
}

TEST(HexifyTest, BytesBothWaysAndInPlace) {
  const unsigned char src[] = {0x1F, 0xA0, 0x00, 0xFF};
  unsigned char out[8];
  EXPECT_EQ(8u, hexify(out, src, 4));
  EXPECT_EQ("1FA000FF", S(out, 8));

  unsigned char inPlace[8] = {0x1F, 0xA0, 0x00, 0xFF};
  // The output is twice the input length, so the in-place buffer holds 8 bytes for the 4 it
  // converts.
  EXPECT_EQ(8u, hexifyHuge(inPlace, inPlace, 4));
  EXPECT_EQ("1FA000FF", S(inPlace, 8));

  unsigned char back[4];
  EXPECT_EQ(KoStatusOk, dehexify(back, U("1fA0"), 4));
  EXPECT_EQ(0x1F, back[0]);
  EXPECT_EQ(0xA0, back[1]);
  EXPECT_EQ(KoStatusOk, dehexifyHuge(inPlace, inPlace, 8));
  EXPECT_EQ(0, std::memcmp(inPlace, src, 4));

  EXPECT_EQ(KoStatusOk, dehexify(back, U("abc"), 3));
  EXPECT_EQ(0xAB, back[0]);
  EXPECT_EQ(0xC0, back[1]) << "an odd last digit is a high nibble";
  EXPECT_EQ(KoStatusOk, dehexify(back, U(""), 0));
}

TEST(HexifyTest, BadDigitFailsAndWritesNothing) {
  for (const char* text : {"1G", "G1", "12 4", "0x12", "12345g"}) {
    unsigned char out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    koTestClearLastMessage();
    EXPECT_EQ(KoStatusFailed, dehexify(out, U(text), static_cast<uint32_t>(std::strlen(text)))) << text;
    EXPECT_EQ(2708u, takeReport().id) << text;
    for (unsigned char b : out) EXPECT_EQ(7, b) << text;
    uint32_t len = 99;
    // The form that doubles a byte and returns a length also leaves the length untouched when it
    // fails.
    EXPECT_EQ(KoStatusFailed, dehexify(out, U(text), static_cast<uint32_t>(std::strlen(text)), '\'', &len));
    EXPECT_EQ(99u, len);
  }
  EXPECT_EQ(1, isHexString(U("09afAF"), 6));
  EXPECT_EQ(0, isHexString(U("09afAG"), 6));
  // A length of 0 passes regardless of the bytes behind the pointer.
  EXPECT_EQ(1, isHexString(U("zz"), 0));
}

TEST(HexifyTest, EscapedBytesAreDoubled) {
  unsigned char out[8];
  uint32_t len = 0;
  // "412741" decodes to A, quote, A. Doubling the quote byte makes the result 4 bytes long.
  EXPECT_EQ(KoStatusOk, dehexify(out, U("412741"), 6, '\'', &len));
  EXPECT_EQ("A''A", S(out, len));
  EXPECT_EQ(KoStatusOk, dehexify(out, U("2"), 1, ' ', &len));
  EXPECT_EQ("  ", S(out, len)) << "0x20 from an odd last digit is doubled too";
}

}  // namespace
