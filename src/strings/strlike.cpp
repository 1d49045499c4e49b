// SQL LIKE matching with the caller's wildcard and escape bytes. One backtrack point is
// enough: a later run of the any wildcard can absorb whatever an earlier one would have,
// so only the latest run is ever retried, one text character further each time.
#include <cstring>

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
  // A role byte is a wildcard only as a whole one-byte character (never as a trail byte).
  auto isRole = [&](uint32_t pi, uint8_t role) {
    return role != 0 && pat[pi] == role && charLen(t, pat + pi, plen - pi) == 1;
  };
  bool backtrack = false;
  uint32_t btStr = 0, btPat = 0;
  uint32_t si = 0, pi = 0;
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
        si += charLen(t, str + si, slen - si);
        ++pi;
      }
      if (pi == plen) return 1;
      if (isRole(pi, anyB)) continue;
      backtrack = true;
      btStr = si;
      btPat = pi;
      continue;
    } else if (isRole(pi, oneB)) {
      si += charLen(t, str + si, slen - si);
      ++pi;
      continue;
    } else {
      if (isRole(pi, escB)) ++pi;
      if (pi == plen) {
        failed = true;
      } else {
        uint32_t pn = charLen(t, pat + pi, plen - pi);
        uint32_t sn = charLen(t, str + si, slen - si);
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
    btStr += charLen(t, str + btStr, slen - btStr);
    si = btStr;
    pi = btPat;
  }
}

unsigned int strLike(const char* s, const char* pattern, char any, char one, char escape, uint16_t caseSensitive,
                     uint16_t noTrim) {
  return strLike(s, static_cast<uint32_t>(std::strlen(s)), pattern, static_cast<uint32_t>(std::strlen(pattern)), any,
                 one, escape, caseSensitive, noTrim);
}
