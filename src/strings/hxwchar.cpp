/*
 * Wraps the platform's ANSI and UTF-16 conversions and handles zero-terminated 16-bit strings:
 * length, heap copy, and copy into a caller's buffer.
 */
#include "ko/hxwchar.h"

#include <cstring>

#include "frame/callpoints.h"
#include "ko/ram.h"
#include "platform/platform.h"

uint16_t hxAnsiToUnicode(uint16_t* wide, int32_t wideLen, const unsigned char* ansi, int32_t ansiLen) {
  // Returns 0 when the platform call returns true, and 1 otherwise.
  return platform::ansiToWide(reinterpret_cast<const char*>(ansi), ansiLen, wide, wideLen) ? 0 : 1;
}

uint16_t hxUnicodeToAnsi(unsigned char* ansi, int32_t ansiLen, const uint16_t* wide, int32_t wideLen) {
  return platform::wideToAnsi(wide, wideLen, reinterpret_cast<char*>(ansi), ansiLen) ? 0 : 1;
}

uint32_t hxUnicodeLen(const uint16_t* wide) {
  uint32_t n = 0;
  if (wide)
    while (wide[n]) ++n;
  return n;
}

uint16_t* hxUnicodeDup(const uint16_t* wide) {
  uint32_t n = hxUnicodeLen(wide);
  if (n >= kRamMaxRequest / 2) {
    koRecordMemoryError();
    return nullptr;
  }
  // The zeroed memory supplies the terminator, and a null or empty source gives an empty string.
  uint16_t* copy = static_cast<uint16_t*>(ramAllocZ(2 * n + 2));
  if (copy && n) std::memcpy(copy, wide, 2 * n);
  return copy;
}

uint16_t hxUnicodeCopy(uint16_t* dst, const uint16_t* src) {
  if (!dst) return 0;
  uint32_t n = hxUnicodeLen(src);
  if (n) std::memcpy(dst, src, 2 * n);
  return 1;
}
