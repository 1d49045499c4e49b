// KoSet's probe, inlined into its callers so that the test of a candidate (an integer
// compare, a substring compare) is a direct call and the walk has few branches that depend
// on the table's contents: a lookup's loads overlap with the next lookup's only while the
// branches in between are predicted.
#ifndef KO_CONTAINERS_SETPROBE_H
#define KO_CONTAINERS_SETPROBE_H

#include "ko/kodictio.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ko_set {

// For a mask of empty lanes: the lanes a probe meets before the first empty one, as the
// probe walks the lanes from the highest down (every lane when none is empty). The empty
// bits are smeared downwards; what lies above the highest stays.
inline unsigned beforeEmpty(unsigned empty) {
  empty |= empty >> 1;
  empty |= empty >> 2;
  empty |= empty >> 4;
  return ~empty;
}

#if defined(__SSE2__)
// Lane masks of four bucket words: those equal to zero (empty) and those whose high
// half is mark.
inline unsigned emptyLanes(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_setzero_si128()))));
}
inline unsigned markLanes(__m128i v, __m128i marks) {
  const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, high), marks))));
}
#endif

}  // namespace ko_set

// The lookup's common road, inlined: buckets i down to i - 7 in two loads of 16 bytes, where
// most keys present sit and most probes for absent keys meet an empty bucket. Matching
// marks before the first empty lane are the candidates, in probe order (lane k is bucket
// i - 7 + k, met from lane 7 down); the first empty lane ends the probe, and no branch
// depends on where it is. The first candidate is tested here; whatever this leaves open
// goes to probeFrom, out of line.
template <class M>
__attribute__((always_inline)) inline int32_t KoSet::probeFor(uint32_t hash, const M& match) const {
  if (!bucketCount_) return -1;
  const uint32_t tag = tagOf(hash);
  const uint32_t mark = markOf(tag);
  const uint32_t i = bucketOf(tag, bucketCount_);
  uint32_t tested = 0xFFFFFFFFu;  // a bucket whose element match has turned down
#if defined(__SSE2__)
  if (i >= 7) {
    const __m128i marks = _mm_set1_epi32(static_cast<int>(mark));
    const __m128i* p = reinterpret_cast<const __m128i*>(buckets_ + i - 7);
    __m128i lo = _mm_loadu_si128(p);
    __m128i hi = _mm_loadu_si128(p + 1);
    unsigned empty = ko_set::emptyLanes(lo) | ko_set::emptyLanes(hi) << 4;
    unsigned hits = (ko_set::markLanes(lo, marks) | ko_set::markLanes(hi, marks) << 4) & ko_set::beforeEmpty(empty);
    if (hits) {
      unsigned k = 31u - static_cast<unsigned>(__builtin_clz(hits));
      uint32_t b = i - 7 + k;
      if (match(elements_[(buckets_[b] & 0xFFFFu) - 1])) return static_cast<int32_t>(b);
      tested = b;
    } else if (empty) {
      return -1;
    }
  }
#endif
  return probeFrom(i, mark, tested, match);
}

// The whole probe from bucket i: eight buckets at a time where SSE2 is there (lane k being
// bucket i - 7 + k), one at a time near bucket 0 and elsewhere. The element in bucket
// tested was turned down already and is not offered to match again.
template <class M>
__attribute__((noinline)) int32_t KoSet::probeFrom(uint32_t i, uint32_t mark, uint32_t tested, const M& match) const {
#if defined(__SSE2__)
  const __m128i marks = _mm_set1_epi32(static_cast<int>(mark));
#endif
  for (;;) {
#if defined(__SSE2__)
    if (i >= 7) {
      const __m128i* p = reinterpret_cast<const __m128i*>(buckets_ + i - 7);
      __m128i lo = _mm_loadu_si128(p);
      __m128i hi = _mm_loadu_si128(p + 1);
      unsigned empty = ko_set::emptyLanes(lo) | ko_set::emptyLanes(hi) << 4;
      unsigned hits = (ko_set::markLanes(lo, marks) | ko_set::markLanes(hi, marks) << 4) & ko_set::beforeEmpty(empty);
      while (hits) {
        unsigned k = 31u - static_cast<unsigned>(__builtin_clz(hits));
        uint32_t b = i - 7 + k;
        if (b != tested && match(elements_[(buckets_[b] & 0xFFFFu) - 1])) return static_cast<int32_t>(b);
        hits &= ~(1u << k);
      }
      if (empty) return -1;
      i = i >= 8 ? i - 8 : bucketCount_ - 1u;
      continue;
    }
#endif
    uint32_t w = buckets_[i];
    if (!w) return -1;
    if ((w & 0xFFFF0000u) == mark && i != tested && match(elements_[(w & 0xFFFFu) - 1])) return static_cast<int32_t>(i);
    i = i ? i - 1 : bucketCount_ - 1u;
  }
}

#endif
