// Ordering of IEEE 754 doubles by their stored bytes, as keys are compared in the sort.
#include "ko/kostr.h"

int16_t floatCompare(const void* a, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  bool negX = (x[7] & 0x80) != 0, negY = (y[7] & 0x80) != 0;
  if (negX != negY) return negX ? -1 : 1;
  for (int i = 7; i >= 0; --i) {
    if (x[i] != y[i]) {
      int16_t r = x[i] < y[i] ? -1 : 1;
      return negX ? static_cast<int16_t>(-r) : r;  // larger magnitude is smaller below zero
    }
  }
  return 0;
}
