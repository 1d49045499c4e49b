/*
 * Scrambles a buffer in place by one of three methods: inverting every byte, inverting all bytes
 * but CR and LF, or a 32-round scheme over byte pairs. That scheme is keyed from a 16-byte table,
 * which the caller's key text overwrites from its start. The table can be replaced at run time
 * through setCryptKeyTable and read back; until then, or after a null table is set, the built-in
 * one is used. Other method numbers leave the buffer unchanged.
 */
#include "ko/crypt.h"

#include <atomic>
#include <cstring>

namespace {

using uchar = unsigned char;

const uchar kDefaultTable[kCryptKeyTableSize] = {0x5B, 0xC2, 0x17, 0x8E, 0x3D, 0xA4, 0x69, 0xF0,
                                                 0x21, 0x9C, 0x4E, 0xB7, 0x06, 0xD3, 0x7A, 0xE5};

// The table as four words, so that a scrambling thread never reads a half-set table's
// first word (the only bytes that enter the rounds).
std::atomic<uint32_t> gTable[kCryptKeyTableSize / 4];
std::atomic<bool> gCustom{false};

void readTable(uchar* table) {
  if (!gCustom.load(std::memory_order_acquire)) {
    std::memcpy(table, kDefaultTable, kCryptKeyTableSize);
    return;
  }
  for (uint32_t i = 0; i < kCryptKeyTableSize / 4; ++i) {
    uint32_t w = gTable[i].load(std::memory_order_relaxed);
    std::memcpy(table + 4 * i, &w, 4);
  }
}

struct Key {
  uchar k0, k1, k2, k3;
};

// The key text overwrites the table from byte 0, at most 14 bytes, followed by a zero, and only
// the first four bytes become the key. With the text "ab", k0 and k1 are 'a' and 'b', k2 is 0 and
// k3 is table byte 3.
Key makeKey(const uchar* text) {
  uchar table[kCryptKeyTableSize];
  readTable(table);
  if (text) {
    uint32_t i = 0;
    for (; i < 14 && text[i]; ++i) table[i] = text[i];
    table[i] = 0;
  }
  return Key{table[0], table[1], table[2], table[3]};
}

constexpr uchar kDelta = 0x9E;

uchar mix(uchar v, uchar a, uchar b, uchar sum) {
  return static_cast<uchar>(((static_cast<uchar>(v << 4) + a) & 0xFF) ^ ((v >> 5) + b) ^ static_cast<uchar>(v + sum));
}

void encryptPair(uchar& y, uchar& z, const Key& k) {
  uchar sum = 0;
  for (int round = 0; round < 32; ++round) {
    sum = static_cast<uchar>(sum + kDelta);
    y = static_cast<uchar>(y + mix(z, k.k0, k.k1, sum));
    z = static_cast<uchar>(z + mix(y, k.k2, k.k3, sum));
  }
}

void decryptPair(uchar& y, uchar& z, const Key& k) {
  // This is the sum the encrypt loop ends with: 32 additions of kDelta wrap modulo 256 to 192, and
  // the rounds are then undone in reverse.
  uchar sum = static_cast<uchar>(32 * kDelta);
  for (int round = 0; round < 32; ++round) {
    z = static_cast<uchar>(z - mix(y, k.k2, k.k3, sum));
    y = static_cast<uchar>(y - mix(z, k.k0, k.k1, sum));
    sum = static_cast<uchar>(sum - kDelta);
  }
}

void invert(uchar* buf, uint32_t n, bool keepLines) {
  for (uint32_t i = 0; i < n; ++i)
    if (!keepLines || (buf[i] != '\r' && buf[i] != '\n')) buf[i] = static_cast<uchar>(~buf[i]);
}

// Pairs 0-1, 2-3, ...; an odd count pairs the last byte with byte 0.
void tea(uchar* buf, uint32_t n, const uchar* keyText, bool forward) {
  if (n == 0) return;
  Key k = makeKey(keyText);
  // A single byte is only XORed with k0, which undoes itself in either direction.
  if (n == 1) {
    buf[0] ^= k.k0;
    return;
  }
  uint32_t pairs = (n + 1) / 2;
  for (uint32_t p = 0; p < pairs; ++p) {
    // Decryption walks the pairs backwards, because with an odd count byte 0 is changed by both
    // the first pair and the last pair.
    uint32_t i = forward ? p : pairs - 1 - p;
    uchar& y = buf[2 * i];
    uchar& z = buf[2 * i + 1 < n ? 2 * i + 1 : 0];
    if (forward)
      encryptPair(y, z, k);
    else
      decryptPair(y, z, k);
  }
}

void scramble(uchar* buf, uint32_t n, uint16_t method, const uchar* key, bool forward) {
  if (!buf) return;
  switch (method) {
    case 1: invert(buf, n, false); break;
    case 2: invert(buf, n, true); break;
    case 3: tea(buf, n, key, forward); break;
    default: break;
  }
}

}  // namespace

void encrypt(unsigned char* buf, uint32_t n, uint16_t method, const unsigned char* key) {
  scramble(buf, n, method, key, true);
}

void decrypt(unsigned char* buf, uint32_t n, uint16_t method, const unsigned char* key) {
  scramble(buf, n, method, key, false);
}

void setCryptKeyTable(const unsigned char* table) {
  if (!table) {
    gCustom.store(false, std::memory_order_release);
    return;
  }
  for (uint32_t i = 0; i < kCryptKeyTableSize / 4; ++i) {
    uint32_t w;
    std::memcpy(&w, table + 4 * i, 4);
    gTable[i].store(w, std::memory_order_relaxed);
  }
  gCustom.store(true, std::memory_order_release);
}

void getCryptKeyTable(unsigned char* table) { readTable(table); }
