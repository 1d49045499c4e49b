// The fast byte loops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ko/kostr.h"

namespace {

TEST(But, TerminatedStrings) {
  EXPECT_EQ(0u, BUTSTLEN(""));
  EXPECT_EQ(5u, BUTSTLEN("hello"));
  char buf[16] = "####";
  BUTSTCPY(buf, "ab");
  EXPECT_STREQ("ab", buf);
  BUTSTCAT(buf, "cd");
  EXPECT_STREQ("abcd", buf);
  BUTSTCAT(buf, "");
  EXPECT_STREQ("abcd", buf);
  EXPECT_EQ(0, BUTSTCMP("abc", "abc"));
  // A prefix compares lower because its terminator meets a byte of the longer string.
  EXPECT_EQ(-1, BUTSTCMP("ab", "abc"));
  // 0xE9 sorts above 'z' (0x7A) only when bytes compare unsigned; the result is exactly -1, 0 or
  // 1.
  EXPECT_EQ(1, BUTSTCMP("\xE9", "z")) << "bytes are unsigned";
}

TEST(But, MemoryAreas) {
  EXPECT_EQ(0, BUTMMCMP("a", "b", 0));
  // The zero byte does not end the comparison, which runs for all 3 bytes and differs only at the
  // last.
  EXPECT_EQ(-1, BUTMMCMP("a\0a", "a\0b", 3));
  EXPECT_EQ(1, BUTMMCMP("\x80", "\x7F", 1));
  char fill[6] = "abcde";
  BUTU8FIL(fill + 1, 'x', 3);
  EXPECT_STREQ("axxxe", fill);
  // A count of zero writes nothing.
  BUTU8FIL(fill, 'y', 0);
  EXPECT_STREQ("axxxe", fill);
}

TEST(But, TopDownCopyHandlesOverlap) {
  // Traced from the top: up[5]=d, up[4]=c, up[3]=b, up[2]=a, and each source byte is read before
  // it is overwritten.
  char up[] = "abcdef";
  BUTMMCPD(up + 2, up, 4);  // dst over the end of src: what a top-down copy is for
  EXPECT_STREQ("ababcd", up);
  char down[] = "abcdef";
  BUTMMCPD(down, down + 2, 4);  // dst below src: a top-down copy repeats bytes
  // Traced from the top: down[3]=f, down[2]=e, then down[1] takes down[3] (now f) and down[0]
  // takes down[2] (now e).
  EXPECT_STREQ("efefef", std::string(down, 6).c_str()) << "each byte taken after it was overwritten";
  char apart[4] = "xyz", other[4] = "abc";
  BUTMMCPD(apart, other, 3);
  EXPECT_STREQ("abc", apart);
}

TEST(But, SwapInPiecesOfAnySize) {
  // The sizes cover zero, one, each side of 512 and several times 512, and both areas hold
  // different patterns, so every swapped byte is checked.
  for (uint32_t n : {0u, 1u, 511u, 512u, 513u, 1500u}) {
    std::vector<uint8_t> a(n), b(n);
    for (uint32_t i = 0; i < n; ++i) {
      a[i] = static_cast<uint8_t>(i);
      b[i] = static_cast<uint8_t>(~i);
    }
    std::vector<uint8_t> a0 = a, b0 = b;
    BUTMMSWP(a.data(), b.data(), n);
    EXPECT_EQ(b0, a) << n;
    EXPECT_EQ(a0, b) << n;
  }
}

}  // namespace
