// The fast byte loops: no character awareness, used throughout the library for copying,
// measuring and comparing.
#include <cstring>

#include "ko/kostr.h"

uint32_t BUTSTLEN(const char* s) { return static_cast<uint32_t>(std::strlen(s)); }

void BUTSTCPY(char* dst, const char* src) { std::memmove(dst, src, std::strlen(src) + 1); }

void BUTSTCAT(char* dst, const char* src) { BUTSTCPY(dst + std::strlen(dst), src); }

int16_t BUTSTCMP(const char* a, const char* b) {
  int r = std::strcmp(a, b);  // compares as unsigned char
  return static_cast<int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

int16_t BUTMMCMP(const void* a, const void* b, uint32_t n) {
  if (n == 0) return 0;
  int r = std::memcmp(a, b, n);
  return static_cast<int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

void BUTMMCPD(void* dst, const void* src, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (n == 0 || d == s) return;
  if (d > s || d + n <= s) {
    // A copy from the top down gives what memmove gives here.
    std::memmove(d, s, n);
    return;
  }
  // dst overlaps the start of src: the top-down copy repeats bytes, as it always has.
  for (uint32_t i = n; i-- > 0;) d[i] = s[i];
}

void BUTMMSWP(void* a, void* b, uint32_t n) {
  auto* x = static_cast<uint8_t*>(a);
  auto* y = static_cast<uint8_t*>(b);
  uint8_t piece[512];
  while (n > 0) {
    uint32_t k = n < sizeof(piece) ? n : static_cast<uint32_t>(sizeof(piece));
    std::memcpy(piece, x, k);
    std::memmove(x, y, k);
    std::memcpy(y, piece, k);
    x += k;
    y += k;
    n -= k;
  }
}

void BUTU8FIL(void* dst, uint8_t byte, uint32_t n) {
  if (n) std::memset(dst, byte, n);
}
