// Character stepping shared by the byte-string routines. A lead byte takes the next byte
// with it unless that byte is the terminator or lies beyond the length; everything else is
// a one-byte character.
#ifndef KO_STRINGS_STRINT_H
#define KO_STRINGS_STRINT_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/platform.h"

namespace kostr {

using Tables = platform::CharTables;

inline const Tables& tables() { return platform::charTables(); }

inline const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
inline uint8_t* bytes(char* s) { return reinterpret_cast<uint8_t*>(s); }

// Bytes of the character at p, with left bytes available (left >= 1).
inline uint32_t charLen(const Tables& t, const uint8_t* p, uint32_t left) {
  return (left >= 2 && t.lead[p[0]] && p[1] != 0) ? 2 : 1;
}

// The same for NUL-terminated text.
inline uint32_t charLen(const Tables& t, const uint8_t* p) { return (t.lead[p[0]] && p[1] != 0) ? 2 : 1; }

// The ideographic space of the double-byte pages: 0x81 0x40 when 0x81 is a lead byte.
inline bool isWideSpace(const Tables& t, const uint8_t* p, uint32_t len) {
  return len == 2 && p[0] == 0x81 && p[1] == 0x40 && t.lead[0x81];
}

inline int16_t order(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }


// --- Case-blind comparison of ASCII blocks, a block at a time. ---
// Each returns kBlockNotAscii when a byte of either block is 0x80 or above (the caller
// then steps by character), kBlockEqual when the blocks are equal once a-z are folded to
// A-Z, else the offset of the first byte that differs after folding.
constexpr int kBlockNotAscii = -2;
constexpr int kBlockEqual = -1;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__GNUC__)
#define KO_FOLD_BLOCKS 1

inline uint64_t foldAscii8(uint64_t v) {
  const uint64_t high = 0x8080808080808080ull;
  uint64_t fromA = v + 0x1F1F1F1F1F1F1F1Full;  // bit 7 set for bytes >= 'a'
  uint64_t pastZ = v + 0x0505050505050505ull;  // bit 7 set for bytes > 'z'
  return v - (((fromA & ~pastZ) & high) >> 2);
}

inline int compareAsciiBlock8(const uint8_t* p, const uint8_t* q) {
  uint64_t x, y;
  std::memcpy(&x, p, 8);
  std::memcpy(&y, q, 8);
  if ((x | y) & 0x8080808080808080ull) return kBlockNotAscii;
  uint64_t diff = foldAscii8(x) ^ foldAscii8(y);
  if (diff == 0) return kBlockEqual;
  return __builtin_ctzll(diff) / 8;
}

#if defined(__SSE2__)
inline __m128i foldAscii16(__m128i v) {
  // Shifted so that 'a'..'z' are the 26 smallest signed values: one compare finds them.
  __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
  __m128i lower = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(0x80 + 26)), shifted);
  return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

inline int compareAsciiBlock16(const uint8_t* p, const uint8_t* q) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  if (_mm_movemask_epi8(_mm_or_si128(x, y))) return kBlockNotAscii;
  int same = _mm_movemask_epi8(_mm_cmpeq_epi8(foldAscii16(x), foldAscii16(y)));
  if (same == 0xFFFF) return kBlockEqual;
  return __builtin_ctz(~same & 0xFFFF);
}
#else
inline int compareAsciiBlock16(const uint8_t* p, const uint8_t* q) {
  int r = compareAsciiBlock8(p, q);
  if (r != kBlockEqual) return r;
  r = compareAsciiBlock8(p + 8, q + 8);
  return r >= 0 ? r + 8 : r;
}
#endif
#endif

}  // namespace kostr

#endif
