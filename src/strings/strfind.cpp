// Searching byte strings: for a byte, a byte outside quoted runs, a string (exact or
// case-blind), and tests of character classes. Matches start only at character starts, so
// a trail byte never matches on its own.
#include <cstring>

#include "ko/kostr.h"
#include "ko/ram.h"
#include "strings/strint.h"

using namespace kostr;

const char* strFind(const char* s, char c) {
  const Tables& t = tables();
  if (!t.dbcs) return c ? std::strchr(s, c) : nullptr;
  const uint8_t* p = bytes(s);
  uint8_t want = static_cast<uint8_t>(c);
  for (; *p; p += charLen(t, p))
    if (*p == want) return reinterpret_cast<const char*>(p);
  return nullptr;
}

const char* strFindReverse(const char* s, char c) {
  const Tables& t = tables();
  if (!t.dbcs) return c ? std::strrchr(s, c) : nullptr;
  const uint8_t* p = bytes(s);
  const uint8_t* found = nullptr;
  uint8_t want = static_cast<uint8_t>(c);
  for (; *p; p += charLen(t, p))
    if (*p == want) found = p;
  return reinterpret_cast<const char*>(found);
}

const char* strFind(const char* s, char c, char q1, char q2, char q3) {
  const Tables& t = tables();
  const uint8_t* p = bytes(s);
  uint8_t want = static_cast<uint8_t>(c);
  uint8_t open = 0;  // the quote byte of the run we are in
  for (; *p; p += charLen(t, p)) {
    uint8_t b = *p;
    bool single = !(t.lead[b] && p[1] != 0);  // a two-byte character neither opens nor closes
    if (open) {
      if (single && b == open) open = 0;
    } else if (b == want) {
      return reinterpret_cast<const char*>(p);
    } else if (single && (b == static_cast<uint8_t>(q1) || b == static_cast<uint8_t>(q2) || b == static_cast<uint8_t>(q3))) {
      open = b;
    }
  }
  return nullptr;
}

const char* strFind(const char* s, uint32_t slen, const char* p, uint32_t plen) {
  if (plen == 0 || plen > slen) return nullptr;
  const Tables& t = tables();
  const uint8_t* text = bytes(s);
  const uint8_t* pat = bytes(p);
  const uint8_t first = pat[0], lastByte = pat[plen - 1];
  const uint32_t lastStart = slen - plen;  // the last place a match can start
  uint32_t charStart = 0;                  // character starts are known up to here
  for (uint32_t i = 0; i <= lastStart;) {
    const void* hit = std::memchr(text + i, first, lastStart - i + 1);
    if (!hit) return nullptr;
    uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - text);
    i = at + 1;
    if (text[at + plen - 1] != lastByte || std::memcmp(text + at + 1, pat + 1, plen - 1) != 0) continue;
    if (t.dbcs) {
      while (charStart < at) charStart += charLen(t, text + charStart, slen - charStart);
      if (charStart != at) continue;  // inside a two-byte character
    }
    return s + at;
  }
  return nullptr;
}

const char* strFind(const char* s, const char* p) {
  return strFind(s, static_cast<uint32_t>(std::strlen(s)), p, static_cast<uint32_t>(std::strlen(p)));
}

const char* strFindCi(const char* s, uint32_t slen, const char* p, uint32_t plen) {
  if (plen == 0 || plen > slen) return nullptr;
  char* text = ramAllocStr(s, slen);
  if (!text) return nullptr;
  char* pat = ramAllocStr(p, plen);
  if (!pat) {
    ramFree(text);
    return nullptr;
  }
  platform::charUpperBuff(text, slen);
  platform::charUpperBuff(pat, plen);
  const char* hit = strFind(text, slen, pat, plen);
  const char* result = hit ? s + (hit - text) : nullptr;
  ramFree(pat);
  ramFree(text);
  return result;
}

const char* strFindCi(const char* s, uint32_t slen, const char* p) {
  return strFindCi(s, slen, p, static_cast<uint32_t>(std::strlen(p)));
}

const char* strFindCi(const char* s, const char* p) {
  return strFindCi(s, static_cast<uint32_t>(std::strlen(s)), p, static_cast<uint32_t>(std::strlen(p)));
}

namespace {

// Membership of every byte value in set or in a class of flags.
struct ByteSet {
  bool in[256];
  ByteSet(const char* set, uint16_t flags) {
    for (int c = 0; c < 256; ++c) {
      bool member = false;
      if ((flags & kStrLowerCase) && c >= 'a' && c <= 'z') member = true;
      if ((flags & kStrUpperCase) && c >= 'A' && c <= 'Z') member = true;
      if ((flags & kStrDigits) && c >= '0' && c <= '9') member = true;
      in[c] = member;
    }
    if (set)
      for (const uint8_t* p = bytes(set); *p; ++p) in[*p] = true;
  }
};

// Whether every character (by its first byte) of s is (or is not) a member.
uint16_t allCharacters(const char* s, uint32_t len, const ByteSet& members, bool wanted) {
  const Tables& t = tables();
  const uint8_t* p = bytes(s);
  for (uint32_t i = 0; i < len; i += charLen(t, p + i, len - i))
    if (members.in[p[i]] != wanted) return 0;
  return 1;
}

}  // namespace

uint16_t strContains(const char* s, uint32_t len, const char* set, uint16_t flags) {
  return allCharacters(s, len, ByteSet(set, flags), true);
}

uint16_t strDoesNotContain(const char* s, uint32_t len, const char* set, uint16_t flags) {
  return allCharacters(s, len, ByteSet(set, flags), false);
}
