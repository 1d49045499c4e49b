/*
 * Reads decimal text into 8-, 16- and 32-bit integers, and writes integers as decimal text, either
 * free or in a fixed-width field. Every parser ends in parseUnsigned; the signed ones first take a
 * leading minus, and the narrower types then check their range. On failure a message is reported
 * and the output is left as it was. Null text is read as empty.
 */
#include "ko/convert.h"

#include <cstring>

#include "strings/chars.h"
#include "strings/strerr.h"

namespace {

using uchar = unsigned char;

// Blanks are the code page's spaces and the double-byte space; with plus, "+" too.
const uchar* skipBlanks(const uchar* p, const uchar* end, bool plus) {
  while (p < end) {
    if (kochars::isSpace(*p) || (plus && *p == '+')) {
      ++p;
    } else if (end - p >= 2 && kochars::isDbcsSpace(p)) {
      p += 2;
    } else {
      break;
    }
  }
  return p;
}

// Digits with blanks and plus signs around them, into 0..4294967295. The messages carry
// the text from where the digits start.
KoStatus parseUnsigned(const uchar* p, const uchar* end, uint32_t* out) {
  p = skipBlanks(p, end, true);
  const uchar* digits = p;
  uint32_t value = 0;
  for (; p < end && kochars::isDigit(*p); ++p) {
    uint32_t d = *p - '0';
    // 429496729 * 10 + 5 is 4294967295, the top of the range, so after 429496729 only the digits 0
    // to 5 fit; 4294967296 stops here at its last digit.
    if (value > 429496729u || (value == 429496729u && d >= 6))
      return koReportNumberTooLarge(digits, static_cast<uint32_t>(end - digits));
    value = value * 10 + d;
  }
  p = skipBlanks(p, end, false);
  // Having no digits at all is not an error: empty text, blank text or a lone "+" gives 0.
  if (p != end) return koReportInvalidNumberChar(digits, static_cast<uint32_t>(end - digits));
  *out = value;
  return KoStatusOk;
}

KoStatus parseSigned(const uchar* text, const uchar* end, int32_t* out) {
  // A minus is taken after leading blanks only; parseUnsigned then still skips blanks and plus
  // signs, so "- +7" reads as -7.
  const uchar* p = skipBlanks(text, end, false);
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint32_t magnitude;
  if (parseUnsigned(p, end, &magnitude)) return KoStatusFailed;
  // 2147483648 fits only as a negative, and 0u - magnitude then gives INT32_MIN without signed
  // overflow.
  if (magnitude > 2147483648u || (magnitude == 2147483648u && !negative))
    return koReportNumberTooLarge(text, static_cast<uint32_t>(end - text));
  *out = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
  return KoStatusOk;
}

const uchar* endOf(const uchar* text) { return text + std::strlen(reinterpret_cast<const char*>(text)); }

const uchar* endOf(const uchar* bytes, uint32_t n) {
  const void* nul = std::memchr(bytes, 0, n);
  return nul ? static_cast<const uchar*>(nul) : bytes + n;
}

const uchar kEmpty[1] = {0};

template <typename T>
KoStatus parseUnsignedInRange(const uchar* text, const uchar* end, uint32_t max, T* out) {
  uint32_t value;
  if (parseUnsigned(text, end, &value)) return KoStatusFailed;
  if (value > max) return koReportNumberTooLarge(text, static_cast<uint32_t>(end - text));
  *out = static_cast<T>(value);
  return KoStatusOk;
}

template <typename T>
KoStatus parseSignedInRange(const uchar* text, int32_t min, int32_t max, T* out) {
  if (!text) text = kEmpty;
  const uchar* end = endOf(text);
  int32_t value;
  if (parseSigned(text, end, &value)) return KoStatusFailed;
  if (value < min || value > max) return koReportNumberTooLarge(text, static_cast<uint32_t>(end - text));
  *out = static_cast<T>(value);
  return KoStatusOk;
}

}  // namespace

// Writes at most ten digits and a terminator, so buf needs 11 bytes; the do-while makes 0 come out
// as "0".
uint16_t convert(unsigned char* buf, uint32_t value) {
  uchar digits[10];
  uint16_t n = 0;
  do {
    digits[n++] = static_cast<uchar>('0' + value % 10);
    value /= 10;
  } while (value);
  for (uint16_t i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
  buf[n] = '\0';
  return n;
}

uint16_t convert(unsigned char* buf, int32_t value) {
  if (value >= 0) return convert(buf, static_cast<uint32_t>(value));
  buf[0] = '-';
  // The magnitude of the most negative value only exists unsigned.
  return static_cast<uint16_t>(1 + convert(buf + 1, 0u - static_cast<uint32_t>(value)));
}

// Right-aligned with width 5, the value 42 becomes "   42": power starts at 10000 and the three
// leading zeros only move pos. Left-aligned, the zeros do not move pos, giving "42   ". A value of
// 0 writes no digit, so the field stays blank and 0 is returned.
uint16_t convert(unsigned char* buf, uint16_t width, uint32_t value, uint16_t leftAlign) {
  std::memset(buf, ' ', width);
  buf[width] = '\0';
  uint16_t positions = width < 10 ? width : 10;
  if (!positions) return 0;
  uint32_t pos = (width > 10 && !leftAlign) ? width - 10u : 0u;
  uint32_t power = 1;
  for (uint16_t i = 1; i < positions; ++i) power *= 10;
  // The value needs more digits than the field holds, for example 1234 in width 3 (1234 / 100 =
  // 12), so the field is marked with stars and 0 is returned.
  if (value / power > 9) {
    for (; pos + 1 < width; ++pos) buf[pos] = '*';
    return 0;
  }
  uint16_t written = 0;
  for (; power; power /= 10) {
    uint32_t digit = value / power;
    value %= power;
    if (digit || written) {
      buf[pos++] = static_cast<uchar>('0' + digit);
      ++written;
    } else if (!leftAlign) {
      ++pos;  // a leading zero stays blank and keeps its place
    }
  }
  return written;
}

KoStatus convert(const unsigned char* text, uint32_t* out) {
  if (!text) text = kEmpty;
  return parseUnsigned(text, endOf(text), out);
}

KoStatus convert(const unsigned char* text, int32_t* out) { return parseSignedInRange(text, INT32_MIN, INT32_MAX, out); }

KoStatus convert(const unsigned char* text, uint16_t* out) {
  if (!text) text = kEmpty;
  return parseUnsignedInRange(text, endOf(text), 65535u, out);
}

KoStatus convert(const unsigned char* text, int16_t* out) { return parseSignedInRange(text, -32768, 32767, out); }

KoStatus convert(const unsigned char* text, uint8_t* out) {
  if (!text) text = kEmpty;
  return parseUnsignedInRange(text, endOf(text), 255u, out);
}

KoStatus convert(const unsigned char* text, int8_t* out) { return parseSignedInRange(text, -128, 127, out); }

KoStatus convert(const unsigned char* bytes, uint32_t n, uint16_t* out) {
  if (!bytes) n = 0, bytes = kEmpty;
  return parseUnsignedInRange(bytes, endOf(bytes, n), 65535u, out);
}

KoStatus convert(const unsigned char* bytes, uint32_t n, uint32_t* out) {
  if (!bytes) n = 0, bytes = kEmpty;
  return parseUnsigned(bytes, endOf(bytes, n), out);
}

// Only the first one or two bytes decide: "1", "t" or "T" at the start, or "on" in any case.
uint16_t isTrueStr(const unsigned char* s) {
  if (!s) return 0;
  if (s[0] == '1' || s[0] == 't' || s[0] == 'T') return 1;
  return (s[0] == 'o' || s[0] == 'O') && (s[1] == 'n' || s[1] == 'N');
}
