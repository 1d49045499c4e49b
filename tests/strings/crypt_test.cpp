/*
 * Tests encrypt and decrypt on byte buffers for methods 1 to 3, and the key table that method 3
 * falls back on. The scrambled helper encrypts a copy of a std::string in place, so results
 * compare as strings. Method 3 is checked four ways: against a round-by-round recomputation, for
 * round trips at lengths 0 to 9, for which key bytes matter, and for setCryptKeyTable and
 * getCryptKeyTable. The key table keeps its state between calls, and the last test restores the
 * default by passing null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ko/crypt.h"
#include "strings/strtest.h"

namespace {

std::string scrambled(const std::string& text, uint16_t method, const char* key) {
  std::string s = text;
  // When the string is empty, &s[0] points at its terminator, so calls of length 0 still get a
  // valid pointer.
  encrypt(W(&s[0]), static_cast<uint32_t>(s.size()), method, U(key));
  return s;
}

TEST(CryptTest, InversionMethods) {
  std::string s = "ab\r\ncd";
  std::string one = scrambled(s, 1, nullptr);
  // Method 1 inverts every byte, line ends included. Method 2, below, inverts the text but leaves
  // CR and LF where they are.
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(static_cast<char>(~s[i]), one[i]);
  std::string two = scrambled(s, 2, nullptr);
  EXPECT_EQ('\r', two[2]);
  EXPECT_EQ('\n', two[3]);
  EXPECT_EQ(static_cast<char>(~'a'), two[0]);
  decrypt(W(&two[0]), static_cast<uint32_t>(two.size()), 2, nullptr);
  EXPECT_EQ(s, two);
  EXPECT_EQ(s, scrambled(s, 0, nullptr)) << "unknown methods leave the buffer alone";
  EXPECT_EQ(s, scrambled(s, 4, nullptr));
}

TEST(CryptTest, TeaRoundTripsForEveryLength) {
  for (const char* key : {static_cast<const char*>(nullptr), "", "k", "secret", "a-key-longer-than-fourteen"}) {
    for (size_t n = 0; n <= 9; ++n) {
      std::string plain;
      for (size_t i = 0; i < n; ++i) plain += static_cast<char>('A' + 7 * i);
      std::string s = scrambled(plain, 3, key);
      // Only lengths of two or more are required to change. A single byte takes the separate XOR
      // path tested below, and length 0 has nothing to change.
      if (n >= 2) {
        EXPECT_NE(plain, s) << n;
      }
      decrypt(W(&s[0]), static_cast<uint32_t>(n), 3, U(key));
      EXPECT_EQ(plain, s) << "length " << n << " key " << (key ? key : "(null)");
    }
  }
}

TEST(CryptTest, OnlyTheFirstFourKeyBytesMatter) {
  std::string plain = "The quick brown fox";
  EXPECT_EQ(scrambled(plain, 3, "abcdXYZ"), scrambled(plain, 3, "abcdQRS"));
  EXPECT_NE(scrambled(plain, 3, "abcd"), scrambled(plain, 3, "abce"));
  // A short key ends with its terminator; the table supplies the rest.
  EXPECT_NE(scrambled(plain, 3, "ab"), scrambled(plain, 3, "abc"));
}

TEST(CryptTest, SingleByteIsCombinedWithTheFirstKeyByte) {
  std::string s = "x";
  // With one byte, method 3 gives the byte XORed with the first key byte 'K', and the rounds are
  // skipped.
  EXPECT_EQ(std::string(1, static_cast<char>('x' ^ 'K')), scrambled(s, 3, "Key"));
}

TEST(CryptTest, TeaMatchesTheRoundsAsWritten) {
  // One pair worked out by hand from the rounds: sum grows by 0x9E before each round.
  unsigned char y = 0x12, z = 0x34;
  const unsigned char k[4] = {'k', 'e', 'y', 's'};
  unsigned char sum = 0;
  // Each of the 32 rounds first adds 0x9E to sum, then updates y from z and key bytes 0 and 1,
  // then z from the new y and key bytes 2 and 3. All arithmetic is done in 8 bits.
  for (int r = 0; r < 32; ++r) {
    sum = static_cast<unsigned char>(sum + 0x9E);
    y = static_cast<unsigned char>(y + ((static_cast<unsigned char>(z << 4) + k[0]) ^ ((z >> 5) + k[1]) ^ (z + sum)));
    z = static_cast<unsigned char>(z + ((static_cast<unsigned char>(y << 4) + k[2]) ^ ((y >> 5) + k[3]) ^ (y + sum)));
  }
  unsigned char buf[2] = {0x12, 0x34};
  encrypt(buf, 2, 3, U("keys"));
  EXPECT_EQ(y, buf[0]);
  EXPECT_EQ(z, buf[1]);
}

TEST(CryptTest, HostKeyTableReplacesTheDefault) {
  unsigned char def[kCryptKeyTableSize];
  getCryptKeyTable(def);
  std::string plain = "payload!";
  std::string withDefault = scrambled(plain, 3, nullptr);

  unsigned char table[kCryptKeyTableSize];
  // The table values only need to differ from the default table, so the test can tell which table
  // was used.
  for (uint32_t i = 0; i < kCryptKeyTableSize; ++i) table[i] = static_cast<unsigned char>(0xA0 + i);
  setCryptKeyTable(table);
  unsigned char now[kCryptKeyTableSize];
  getCryptKeyTable(now);
  EXPECT_EQ(0, std::memcmp(table, now, kCryptKeyTableSize));
  std::string withHost = scrambled(plain, 3, nullptr);
  EXPECT_NE(withDefault, withHost);
  std::string keyedWithHost = scrambled(plain, 3, "abcd");
  setCryptKeyTable(nullptr);
  EXPECT_EQ(keyedWithHost, scrambled(plain, 3, "abcd")) << "a key text of four bytes or more hides the table";

  getCryptKeyTable(now);
  EXPECT_EQ(0, std::memcmp(def, now, kCryptKeyTableSize)) << "null restores the default";
  EXPECT_EQ(withDefault, scrambled(plain, 3, nullptr));
}

}  // namespace
