// SQL LIKE matching with the caller's wildcard and escape bytes. One backtrack point is
// enough: a later run of the any wildcard can absorb whatever an earlier one would have,
// so only the latest run is ever retried, one text character further each time.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ko/kostr.h"
#include "strings/strint.h"

using namespace kostr;

namespace {

// Trailing blanks of the pattern do not count; an escape left at the end by the trim
// escaped one of those blanks, so it goes with them rather than ending the pattern in a
// dangling escape that matches nothing.
uint32_t trimPattern(const Tables& t, const uint8_t* pat, uint32_t plen, uint8_t escape) {
  uint32_t trimmed = strRightTrim(reinterpret_cast<const char*>(pat), plen);
  if (trimmed == plen || escape == 0) return trimmed;
  for (uint32_t i = 0; i < trimmed;) {
    uint32_t n = charLen(t, pat + i, trimmed - i);
    if (n == 1 && pat[i] == escape) {
      if (i + 1 == trimmed) return i;
      n += charLen(t, pat + i + 1, trimmed - i - 1);
    }
    i += n;
  }
  return trimmed;
}

// The first position at or after i where a character that could match the one-byte
// literal c starts (slen when there is none). Retrying a failed backtrack point one
// character further is only worth it there.
uint32_t nextCandidate(const Tables& t, const uint8_t* str, uint32_t slen, uint32_t i, uint8_t c, bool caseSensitive) {
  if (t.dbcs) {
    for (; i < slen; i += charLen(t, str + i, slen - i)) {
      bool single = charLen(t, str + i, slen - i) == 1;  // a lone lead byte at the end too
      if (single && (caseSensitive ? str[i] == c : t.upper[str[i]] == t.upper[c])) return i;
    }
    return slen;
  }
  if (caseSensitive) {
    const void* hit = i < slen ? std::memchr(str + i, c, slen - i) : nullptr;
    return hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - str) : slen;
  }
  const uint8_t up = t.upper[c];
#if defined(__SSE2__)
  if (t.plainAscii && c < 0x80) {
    // Whole blocks: stop at either ASCII case of c or at any byte from 0x80 up (which the
    // table judges below: some pages upper-case such a byte to an ASCII letter).
    const __m128i lo = _mm_set1_epi8(static_cast<char>(t.lower[c])), hi = _mm_set1_epi8(static_cast<char>(up));
    while (slen - i >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(str + i));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lo), _mm_cmpeq_epi8(v, hi)), v));
      while (mask) {
        int at = __builtin_ctz(mask);
        if (t.upper[str[i + at]] == up) return i + static_cast<uint32_t>(at);
        mask &= mask - 1;
      }
      i += 16;
    }
  }
#endif
  while (i < slen && t.upper[str[i]] != up) ++i;
  return i;
}

}  // namespace

namespace {

// The matcher proper; on a one-byte page (Dbcs false) every character is one byte.
template <bool Dbcs>
unsigned int match(const Tables& t, const uint8_t* str, uint32_t slen, const uint8_t* pat, uint32_t plen,
                   uint8_t anyB, uint8_t oneB, uint8_t escB, uint16_t caseSensitive) {
  auto clen = [&](const uint8_t* p, uint32_t left) -> uint32_t { return Dbcs ? charLen(t, p, left) : 1; };
  // A role byte is a wildcard only as a whole one-byte character (never as a trail byte).
  auto isRole = [&](uint32_t pi, uint8_t role) {
    return role != 0 && pat[pi] == role && (!Dbcs || charLen(t, pat + pi, plen - pi) == 1);
  };
  bool backtrack = false;
  uint32_t btStr = 0, btPat = 0;
  uint32_t si = 0, pi = 0;
  // Goes back to the backtrack point, skipping the text positions where its first pattern
  // character, when that is a one-byte literal, cannot match anyway.
  auto retry = [&] {
    uint32_t lit = btPat;
    if (isRole(lit, escB)) ++lit;
    if (lit < plen && !isRole(lit, oneB) && clen(pat + lit, plen - lit) == 1)
      btStr = nextCandidate(t, str, slen, btStr, pat[lit], caseSensitive != 0);
    si = btStr;
    pi = btPat;
  };
  for (;;) {
    if (si == slen) {
      while (pi < plen && isRole(pi, anyB)) ++pi;
      return pi == plen ? 1 : 0;
    }
    bool failed = false;
    if (pi == plen) {
      failed = true;
    } else if (isRole(pi, anyB)) {
      while (pi < plen && isRole(pi, anyB)) ++pi;
      if (pi == plen) return 1;
      while (si < slen && pi < plen && isRole(pi, oneB)) {
        si += clen(str + si, slen - si);
        ++pi;
      }
      if (pi == plen) return 1;
      if (isRole(pi, anyB)) continue;
      backtrack = true;
      btStr = si;
      btPat = pi;
      retry();
      continue;
    } else if (isRole(pi, oneB)) {
      si += clen(str + si, slen - si);
      ++pi;
      continue;
    } else {
      if (isRole(pi, escB)) ++pi;
      if (pi == plen) {
        failed = true;
      } else {
        uint32_t pn = clen(pat + pi, plen - pi);
        uint32_t sn = clen(str + si, slen - si);
        if (pn != sn) {
          failed = true;
        } else if (pn == 2) {
          failed = pat[pi] != str[si] || pat[pi + 1] != str[si + 1];
        } else {
          uint8_t a = pat[pi], b = str[si];
          failed = a != b && (caseSensitive || t.upper[a] != t.upper[b]);
        }
        if (!failed) {
          si += sn;
          pi += pn;
          continue;
        }
      }
    }
    if (!failed) continue;
    if (!backtrack) return 0;
    btStr += clen(str + btStr, slen - btStr);
    retry();
  }
}

}  // namespace

unsigned int strLike(const char* s, uint32_t slen, const char* pattern, uint32_t plen, char any, char one, char escape,
                     uint16_t caseSensitive, uint16_t noTrim) {
  const Tables& t = tables();
  const uint8_t* str = bytes(s);
  const uint8_t* pat = bytes(pattern);
  const uint8_t anyB = static_cast<uint8_t>(any), oneB = static_cast<uint8_t>(one);
  const uint8_t escB = static_cast<uint8_t>(escape);
  if (!noTrim) {
    slen = strRightTrim(s, slen);
    plen = trimPattern(t, pat, plen, escB);
  }
  return t.dbcs ? match<true>(t, str, slen, pat, plen, anyB, oneB, escB, caseSensitive)
                : match<false>(t, str, slen, pat, plen, anyB, oneB, escB, caseSensitive);
}

unsigned int strLike(const char* s, const char* pattern, char any, char one, char escape, uint16_t caseSensitive,
                     uint16_t noTrim) {
  return strLike(s, static_cast<uint32_t>(std::strlen(s)), pattern, static_cast<uint32_t>(std::strlen(pattern)), any,
                 one, escape, caseSensitive, noTrim);
}
