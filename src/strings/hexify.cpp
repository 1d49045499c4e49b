/*
 * Converts between binary values and upper-case hexadecimal text, and decodes digits in either
 * case. The Huge variants only forward to the plain ones. The dehexify variants check the whole
 * input before writing, so invalid text leaves dst untouched.
 */
#include "ko/hexify.h"

#include "strings/strerr.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

int nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

uint16_t hexify(unsigned char* buf, uint32_t value, uint16_t minDigits) {
  // A zero value with minDigits 0 still gives "0"; 0x1A3 with minDigits 5 gives "001A3".
  if (minDigits > 19) minDigits = 19;
  uint16_t n = 0;
  for (uint32_t v = value; v; v >>= 4) ++n;
  if (n < minDigits) n = minDigits;
  if (n == 0) n = 1;
  buf[n] = '\0';
  for (uint16_t i = n; i > 0; --i, value >>= 4) buf[i - 1] = static_cast<unsigned char>(kDigits[value & 15]);
  return n;
}

uint32_t hexify(unsigned char* dst, const unsigned char* src, uint32_t n) {
  // From the end backwards, so that dst may be src itself: byte i is read before the
  // digits of the bytes behind it (at 2i and later) overwrite it.
  for (uint32_t i = n; i > 0; --i) {
    unsigned char b = src[i - 1];
    dst[2 * (i - 1)] = static_cast<unsigned char>(kDigits[b >> 4]);
    dst[2 * (i - 1) + 1] = static_cast<unsigned char>(kDigits[b & 15]);
  }
  // No terminator is written, and dst needs 2 * n bytes.
  return 2 * n;
}

uint32_t hexifyHuge(unsigned char* dst, const unsigned char* src, uint32_t n) { return hexify(dst, src, n); }

uint16_t isHexString(const unsigned char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (nibble(s[i]) < 0) return 0;
  return 1;
}

KoStatus dehexify(unsigned char* dst, const unsigned char* src, uint32_t n) {
  if (!isHexString(src, n)) return koReportInvalidHex();
  for (uint32_t i = 0; i < n; i += 2) {
    int high = nibble(src[i]);
    // An odd digit count pads the low half of the last byte with zero, so "ABC" gives 0xAB, 0xC0.
    int low = i + 1 < n ? nibble(src[i + 1]) : 0;
    dst[i / 2] = static_cast<unsigned char>(high << 4 | low);
  }
  return KoStatusOk;
}

KoStatus dehexifyHuge(unsigned char* dst, const unsigned char* src, uint32_t n) { return dehexify(dst, src, n); }

KoStatus dehexify(unsigned char* dst, const unsigned char* src, uint32_t n, unsigned char escape, uint32_t* outLen) {
  if (!isHexString(src, n)) return koReportInvalidHex();
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; i += 2) {
    int high = nibble(src[i]);
    int low = i + 1 < n ? nibble(src[i + 1]) : 0;
    unsigned char b = static_cast<unsigned char>(high << 4 | low);
    dst[out++] = b;
    // Each byte equal to escape is written twice, so dst may need twice as many bytes as there are
    // digit pairs; outLen receives the count.
    if (b == escape) dst[out++] = b;
  }
  if (outLen) *outLen = out;
  return KoStatusOk;
}
