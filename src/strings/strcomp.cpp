// Comparison of byte strings: binary, case-blind, in the user locale's order, blank-padded
// and bounded.
#include <cstring>

#include "ko/kostr.h"
#include "ko/ram.h"
#include "strings/strint.h"

using namespace kostr;

int16_t strCompare(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  uint32_t n = alen < blen ? alen : blen;
  if (n) {
    int r = std::memcmp(a, b, n);
    if (r) return r < 0 ? -1 : 1;
  }
  return order(alen, blen);
}

namespace {

// Case-blind order of the first n bytes of p and q; 0 when they are equal. Runs of ASCII
// are folded a block at a time; everything else goes character by character.
template <bool Dbcs>
int16_t compareCiBytes(const Tables& t, const uint8_t* p, const uint8_t* q, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    uint32_t stepEnd = i + 1;
#if defined(KO_FOLD_BLOCKS)
    uint32_t left = n - i;
    if (t.plainAscii && left >= 8) {
      uint32_t width = left >= 16 ? 16 : 8;
      int r = width == 16 ? compareAsciiBlock16(p + i, q + i) : compareAsciiBlock8(p + i, q + i);
      if (r == kBlockEqual) {
        i += width;
        continue;
      }
      if (r >= 0) return order(t.upper[p[i + r]], t.upper[q[i + r]]);
      stepEnd = i + width;  // not all ASCII: this block goes character by character
    }
#endif
    while (i < stepEnd) {
      uint8_t x = p[i], y = q[i];
      if (x == y) {
        if (Dbcs && t.lead[x] && i + 1 < n && p[i + 1] != 0) {
          // Two-byte characters compare exactly, trail byte included.
          if (p[i + 1] != q[i + 1]) return order(p[i + 1], q[i + 1]);
          ++i;
        }
      } else if (Dbcs && (t.lead[x] || t.lead[y])) {
        return order(x, y);
      } else if (t.upper[x] != t.upper[y]) {
        return order(t.upper[x], t.upper[y]);
      }
      ++i;
    }
  }
  return 0;
}

int16_t compareCi(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  const Tables& t = tables();
  uint32_t n = alen < blen ? alen : blen;
  int16_t r = t.dbcs ? compareCiBytes<true>(t, bytes(a), bytes(b), n) : compareCiBytes<false>(t, bytes(a), bytes(b), n);
  return r ? r : order(alen, blen);
}

#if defined(KO_FOLD_BLOCKS) && defined(__SSE2__)
#define KO_TERMINATED_BLOCKS 1
// Terminated strings are compared in 16-byte blocks that may extend past the terminator,
// though never into the next page, so never into unmapped memory; what lies beyond the
// terminator is ignored. The address sanitizer would report the over-read, and the thread
// sanitizer a race with whoever owns the bytes past the terminator, so neither watches the
// comparison (the sanitized tests still check every answer it gives).
#define KO_BLOCK_READS __attribute__((no_sanitize_address, no_sanitize_thread))

// Compares whole blocks while both strings have 16 bytes before a page end. Returns the
// order when a block decides it (an ASCII difference, or both strings ending); otherwise
// kUndecided with p and q moved to where the character steps go on (a byte from 0x80 up,
// or too near a page end).
constexpr int kUndecided = 2;

KO_BLOCK_READS inline int compareBlocks(const uint8_t** pp, const uint8_t** qp) {
  const uint8_t* p = *pp;
  const uint8_t* q = *qp;
  uintptr_t pr = 4096 - (reinterpret_cast<uintptr_t>(p) & 4095), qr = 4096 - (reinterpret_cast<uintptr_t>(q) & 4095);
  uintptr_t room = pr < qr ? pr : qr;  // bytes before either string reaches a page end
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
  for (; room >= 16; room -= 16, p += 16, q += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i differ = _mm_andnot_si128(_mm_cmpeq_epi8(foldAscii16(x), foldAscii16(y)), ones);
    __m128i stop = _mm_or_si128(_mm_or_si128(differ, _mm_cmpeq_epi8(x, zero)), _mm_or_si128(x, y));
    int mask = _mm_movemask_epi8(stop);
    if (mask) {
      // Everything before the first stop is equal ASCII.
      int at = __builtin_ctz(mask);
      unsigned a = p[at], b = q[at];
      if (((a | b) & 0x80) == 0) {
        a -= (a - 'a' < 26u) << 5;
        b -= (b - 'a' < 26u) << 5;
        return static_cast<int>(a > b) - static_cast<int>(a < b);  // 0: both ended here (no branch: the order is data)
      }
      p += at;
      q += at;
      break;
    }
  }
  *pp = p;
  *qp = q;
  return kUndecided;
}

#if defined(__x86_64__)
#define KO_WIDE_BLOCKS 1
// The same with 32-byte blocks where the processor has AVX2 (asked once, at load).
__attribute__((target("avx2"))) inline __m256i foldAscii32(__m256i v) {
  __m256i shifted = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - 'a')));
  __m256i lower = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + 26)), shifted);
  return _mm256_sub_epi8(v, _mm256_and_si256(lower, _mm256_set1_epi8(0x20)));
}

KO_BLOCK_READS __attribute__((target("avx2"))) inline int compareWideBlocks(const uint8_t** pp, const uint8_t** qp) {
  const uint8_t* p = *pp;
  const uint8_t* q = *qp;
  uintptr_t pr = 4096 - (reinterpret_cast<uintptr_t>(p) & 4095), qr = 4096 - (reinterpret_cast<uintptr_t>(q) & 4095);
  uintptr_t room = pr < qr ? pr : qr;
  const __m256i zero = _mm256_setzero_si256();
  for (; room >= 32; room -= 32, p += 32, q += 32) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    __m256i fx = foldAscii32(x), fy = foldAscii32(y);
    // Where both bytes are ASCII the signed order of the folded bytes is the order: the
    // masks of greater and smaller give the answer without reading the bytes again.
    uint32_t greater = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(fx, fy)));
    uint32_t smaller = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(fy, fx)));
    uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(x, y)));
    uint32_t end = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero)));
    uint32_t mask = greater | smaller | high | end;
    if (mask) {
      uint32_t first = mask & (0u - mask);
      if (!(high & first)) return static_cast<int>((greater & first) != 0) - static_cast<int>((smaller & first) != 0);
      int at = __builtin_ctz(mask);
      *pp = p + at;
      *qp = q + at;
      return kUndecided;
    }
  }
  *pp = p;
  *qp = q;
  return compareBlocks(pp, qp);  // the last bytes before the page end
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool gWideBlocks = haveAvx2();
#endif
#else
#define KO_BLOCK_READS
#endif

// One character step of the terminated comparison at p and q: true with *r set when it
// decides the order, else false with p and q moved past the character.
template <bool Dbcs>
inline bool stepCi(const Tables& t, const uint8_t*& p, const uint8_t*& q, int16_t* r) {
  uint8_t x = *p, y = *q;
  if (x == y) {
    if (x == 0) {
      *r = 0;
      return true;
    }
    if (Dbcs && t.lead[x] && p[1] != 0) {
      if (p[1] != q[1]) {
        *r = order(p[1], q[1]);
        return true;
      }
      ++p;
      ++q;
    }
  } else if (Dbcs && (t.lead[x] || t.lead[y])) {
    *r = order(x, y);
    return true;
  } else if (t.upper[x] != t.upper[y]) {
    *r = order(t.upper[x], t.upper[y]);
    return true;
  }
  ++p;
  ++q;
  return false;
}

template <bool Dbcs>
KO_BLOCK_READS int16_t compareCiTerminated(const Tables& t, const uint8_t* p, const uint8_t* q) {
  for (int16_t r;;) {
#if defined(KO_TERMINATED_BLOCKS)
    if (t.plainAscii) {
      int b = compareBlocks(&p, &q);
      if (b != kUndecided) return static_cast<int16_t>(b);
    }
#endif
    if (stepCi<Dbcs>(t, p, q, &r)) return r;
  }
}

#if defined(KO_WIDE_BLOCKS)
// The same for a code page whose ASCII is plain, built for AVX2 as a whole so that the
// wide blocks are part of it rather than a call per run.
template <bool Dbcs>
KO_BLOCK_READS __attribute__((target("avx2"))) int16_t compareCiTerminatedWide(const Tables& t, const uint8_t* p,
                                                                               const uint8_t* q) {
  for (int16_t r;;) {
    int b = compareWideBlocks(&p, &q);
    if (b != kUndecided) return static_cast<int16_t>(b);
    if (stepCi<Dbcs>(t, p, q, &r)) return r;
  }
}
#endif

}  // namespace

int16_t strCompareCi(const char* a, const char* b) {
  const Tables& t = tables();
#if defined(KO_WIDE_BLOCKS)
  if (gWideBlocks && t.plainAscii)
    return t.dbcs ? compareCiTerminatedWide<true>(t, bytes(a), bytes(b)) : compareCiTerminatedWide<false>(t, bytes(a), bytes(b));
#endif
  return t.dbcs ? compareCiTerminated<true>(t, bytes(a), bytes(b)) : compareCiTerminated<false>(t, bytes(a), bytes(b));
}

int16_t strCompareCi(const char* a, uint32_t alen, const char* b, uint32_t blen) { return compareCi(a, alen, b, blen); }

uint16_t strEqualCi(const char* a, const char* b) { return strCompareCi(a, b) == 0 ? 1 : 0; }

uint16_t strEqualCi(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  if (alen != blen) return 0;
  return strCompareCi(a, alen, b, blen) == 0 ? 1 : 0;
}

int16_t strCompareIntl(const char* a, const char* b) { return static_cast<int16_t>(platform::compareLocale(a, b)); }

int16_t strCompareCiIntl(const char* a, const char* b) {
  return static_cast<int16_t>(platform::compareLocaleCi(a, b));
}

namespace {

// A terminated copy of a counted string: on the stack below 513 bytes, else from the
// allocator (which raises the memory error when it cannot).
class Terminated {
 public:
  Terminated(const char* s, uint32_t len) {
    if (len < sizeof(local_)) {
      if (len) std::memcpy(local_, s, len);
      local_[len] = '\0';
      text_ = local_;
    } else {
      heap_ = ramAllocStr(s, len);
      text_ = heap_;
    }
  }
  ~Terminated() {
    if (heap_) ramFree(heap_);
  }
  Terminated(const Terminated&) = delete;
  Terminated& operator=(const Terminated&) = delete;
  const char* text() const { return text_; }

 private:
  char local_[513];
  char* heap_ = nullptr;
  const char* text_ = nullptr;
};

int16_t compareCounted(const char* a, uint32_t alen, const char* b, uint32_t blen, int (*cmp)(const char*, const char*)) {
  Terminated x(a, alen);
  if (!x.text()) return strCompare(a, alen, b, blen);
  Terminated y(b, blen);
  if (!y.text()) return strCompare(a, alen, b, blen);
  return static_cast<int16_t>(cmp(x.text(), y.text()));
}

}  // namespace

int16_t strCompareIntl(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  return compareCounted(a, alen, b, blen, platform::compareLocale);
}

int16_t strCompareCiIntl(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  return compareCounted(a, alen, b, blen, platform::compareLocaleCi);
}

int16_t strComparePad(const char* a, const char* b) {
  const uint8_t* p = bytes(a);
  const uint8_t* q = bytes(b);
  while (*p && *p == *q) {
    ++p;
    ++q;
  }
  if (*p && *q) return order(*p, *q);
  // One string has ended: the rest of the other counts only if it is not all blanks.
  const uint8_t* rest = *p ? p : q;
  while (*rest == ' ') ++rest;
  if (*rest == 0) return 0;
  return *p ? 1 : -1;
}

int16_t strCompareWithMaxLength(const char* a, const char* b, uint32_t n) {
  int r = std::strncmp(a, b, n);
  return static_cast<int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}
