// Searching byte strings: for a byte, a byte outside quoted runs, a string (exact or
// case-blind), and tests of character classes. Matches start only at character starts, so
// a trail byte never matches on its own.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Finds candidates by the pattern's first and last bytes together, so that a common first
// byte alone does not send every position to the full comparison.
class Candidates {
 public:
  Candidates(const uint8_t* text, uint32_t slen, const uint8_t* pat, uint32_t plen)
      : text_(text), pat_(pat), plen_(plen), lastStart_(slen - plen) {}

  // Calls accept(at) for each position whose plen bytes equal the pattern, in order, until
  // accept returns true; returns that position, or -1.
  template <typename Accept>
  int64_t find(Accept accept) const {
    uint32_t i = 0;
#if defined(__SSE2__)
    if (plen_ >= 2) {
      const __m128i first = _mm_set1_epi8(static_cast<char>(pat_[0]));
      const __m128i last = _mm_set1_epi8(static_cast<char>(pat_[plen_ - 1]));
      // Whole blocks while the last byte's block also lies inside the text.
      for (; i <= lastStart_ && lastStart_ - i >= 15; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + i + plen_ - 1));
        int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last)));
        while (mask) {
          uint32_t at = i + static_cast<uint32_t>(__builtin_ctz(mask));
          if (std::memcmp(text_ + at + 1, pat_ + 1, plen_ - 2) == 0 && accept(at)) return at;
          mask &= mask - 1;
        }
      }
    }
#endif
    while (i <= lastStart_) {
      const void* hit = std::memchr(text_ + i, pat_[0], lastStart_ - i + 1);
      if (!hit) return -1;
      uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - text_);
      i = at + 1;
      if (text_[at + plen_ - 1] == pat_[plen_ - 1] && std::memcmp(text_ + at + 1, pat_ + 1, plen_ - 1) == 0 &&
          accept(at))
        return at;
    }
    return -1;
  }

 private:
  const uint8_t* text_;
  const uint8_t* pat_;
  uint32_t plen_;
  uint32_t lastStart_;  // the last place a match can start
};

}  // namespace

const char* strFind(const char* s, uint32_t slen, const char* p, uint32_t plen) {
  if (plen == 0 || plen > slen) return nullptr;
  const Tables& t = tables();
  const uint8_t* text = bytes(s);
  Candidates candidates(text, slen, bytes(p), plen);
  int64_t at;
  if (!t.dbcs) {
    at = candidates.find([](uint32_t) { return true; });
  } else {
    uint32_t charStart = 0;  // character starts are known up to here
    at = candidates.find([&](uint32_t pos) {
      while (charStart < pos) charStart += charLen(t, text + charStart, slen - charStart);
      return charStart == pos;  // else inside a two-byte character
    });
  }
  return at < 0 ? nullptr : s + at;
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
