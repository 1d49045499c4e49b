// The in-memory record sort: a quicksort of fixed-length records in place, shared by the
// sorted arrays (their pointer slots) and the record sort of the storage layer (its
// buffers). It allocates nothing: its stack is a fixed table. Given the same records and
// the same order, both get the same result, equal records included.
#ifndef KO_CONTAINERS_QUICKSORT_H
#define KO_CONTAINERS_QUICKSORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace recordsort {

constexpr uint32_t kQuicksortStackPairs = 200;

// Swaps two records through registers, 32 bytes a round.
inline void swapRecords(unsigned char* a, unsigned char* b, uint32_t n) {
  for (; n >= 32; n -= 32, a += 32, b += 32) {
    uint64_t x[4], y[4];
    std::memcpy(x, a, 32);
    std::memcpy(y, b, 32);
    std::memcpy(a, y, 32);
    std::memcpy(b, x, 32);
  }
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    std::memcpy(a, &y, 8);
    std::memcpy(b, &x, 8);
  }
  if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(a, &y, 4);
    std::memcpy(b, &x, 4);
    a += 4;
    b += 4;
    n -= 4;
  }
  for (; n; --n, ++a, ++b) {
    unsigned char t = *a;
    *a = *b;
    *b = t;
  }
}

// Slot addresses of records in one array (a caller's array, or the sorted array's slots).
class OneBuffer {
 public:
  OneBuffer(unsigned char* base, uint16_t length) : base_(base), length_(length) {}
  unsigned char* operator()(uint32_t i) const { return base_ + static_cast<size_t>(i) * length_; }

 private:
  unsigned char* base_;
  uint16_t length_;
};

// Quicksort over slots lo..hi of len bytes, order(a, b) comparing two records (negative, 0
// or positive), with an explicit stack: networks for ranges of up to four records, median
// of three up to 151, the median of five samples above. The larger part
// goes on the stack and the smaller is sorted first, so the stack stays within log2 of the
// count however the pivots fall. False when the stack overflows all the same.
template <typename Map, typename Order>
bool quicksort(const Map& at, Order order, uint16_t len, uint32_t lo, uint32_t hi) {
  auto gt = [&](uint32_t x, uint32_t y) __attribute__((always_inline)) { return order(at(x), at(y)) > 0; };
  auto swap = [&](uint32_t x, uint32_t y) {
    if (x != y) swapRecords(at(x), at(y), len);
  };
  auto sortPair = [&](uint32_t x, uint32_t y) {
    if (gt(x, y)) swap(x, y);
  };
  uint32_t stack[kQuicksortStackPairs][2];
  uint32_t depth = 0;
  for (;;) {
    uint32_t n = hi - lo;
    if (n <= 3) {
      if (n == 1) {
        sortPair(lo, hi);
      } else if (n == 2) {
        sortPair(lo, lo + 1);
        sortPair(lo + 1, hi);
        sortPair(lo, lo + 1);
      } else if (n == 3) {
        sortPair(lo, lo + 1);
        sortPair(lo + 2, hi);
        if (gt(lo + 1, lo + 2)) {
          if (!gt(hi, lo)) {  // r0 >= r3: the pairs change places
            swap(lo, lo + 2);
            swap(lo + 1, hi);
          } else {
            sortPair(lo, lo + 2);
            sortPair(lo + 1, hi);
            swap(lo + 1, lo + 2);
          }
        }
      }
      if (depth == 0) return true;
      --depth;
      lo = stack[depth][0];
      hi = stack[depth][1];
      continue;
    }
    uint32_t pivot;
    uint32_t left;
    if (n <= 150) {
      uint32_t mid = lo + n / 2;
      sortPair(lo, hi);
      if (gt(mid, hi)) {
        swap(mid, hi);
      } else {
        sortPair(lo, mid);
      }
      pivot = hi - 1;
      swap(mid, pivot);
      left = lo;
    } else {
      uint32_t h = n / 2;
      uint32_t q = h / 2;
      swap(lo + q, lo + 1);
      swap(lo + q + h, hi - 1);
      uint32_t s1 = lo, s2 = lo + 1, s3 = lo + h, s4 = hi - 1, s5 = hi;
      sortPair(s1, s4);
      sortPair(s2, s5);
      uint32_t lower, upper;
      if (gt(s2, s4)) {
        swap(s2, s4);
        lower = s2;
        upper = s4;
      } else if (gt(s1, s5)) {
        swap(s1, s5);
        lower = s1;
        upper = s5;
      } else {
        lower = gt(s1, s2) ? s1 : s2;
        upper = gt(s4, s5) ? s5 : s4;
      }
      if (gt(lower, s3)) {
        swap(lower, s3);
      } else if (gt(s3, upper)) {
        swap(s3, upper);
      }
      pivot = hi - 2;
      swap(s3, pivot);
      left = lo + 1;
    }
    // The records before the scan are not above the pivot and the pivot stops the left
    // index; the bounds only guard against a compare function that contradicts itself.
    const unsigned char* p = at(pivot);
    uint32_t i = left;
    uint32_t j = pivot;
    for (;;) {
      while (++i < pivot && order(at(i), p) < 0) {
      }
      while (--j > lo && order(at(j), p) > 0) {
      }
      if (i >= j) break;
      swap(i, j);
    }
    if (i != pivot) swap(i, pivot);
    uint32_t m = i;
    bool leftPart = lo + 1 < m;
    bool rightPart = m + 1 < hi;
    if (leftPart && rightPart) {
      if (depth == kQuicksortStackPairs) return false;
      if (m - lo > hi - m) {
        stack[depth][0] = lo;
        stack[depth][1] = m - 1;
        lo = m + 1;
      } else {
        stack[depth][0] = m + 1;
        stack[depth][1] = hi;
        hi = m - 1;
      }
      ++depth;
    } else if (leftPart) {
      hi = m - 1;
    } else if (rightPart) {
      lo = m + 1;
    } else {
      if (depth == 0) return true;
      --depth;
      lo = stack[depth][0];
      hi = stack[depth][1];
    }
  }
}

}  // namespace recordsort

#endif
