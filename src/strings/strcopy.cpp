// Copying byte strings, with and without quoting. Quote bytes are recognised only as whole
// one-byte characters: a trail byte that happens to equal the quote is copied as it is.
#include <cstring>

#include "ko/kostr.h"
#include "strings/strint.h"

using namespace kostr;

void strCopy(char* dst, uint32_t n, const char* src) {
  if (n == 0) return;  // no room even for the terminator
  const Tables& t = tables();
  const uint8_t* s = bytes(src);
  uint32_t room = n - 1, i = 0;
  while (i < room && s[i] != 0) {
    uint32_t len = charLen(t, s + i);
    if (i + len > room) break;  // a two-byte character that does not fit is not split
    dst[i] = static_cast<char>(s[i]);
    if (len == 2) dst[i + 1] = static_cast<char>(s[i + 1]);
    i += len;
  }
  dst[i] = '\0';
  dst[n - 1] = '\0';
}

char* strCopy(char* dst, const char* src, uint32_t n) {
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
  return dst + n;
}

char* strCopyQuoted(char* dst, const char* src, uint32_t n, char quote) {
  const Tables& t = tables();
  const uint8_t* s = bytes(src);
  char* out = dst;
  *out++ = quote;
  for (uint32_t i = 0; i < n;) {
    uint8_t c = s[i];
    if (t.lead[c]) {
      if (i + 1 >= n) break;  // a lead byte without its trail byte is dropped
      *out++ = static_cast<char>(c);
      *out++ = static_cast<char>(s[i + 1]);
      i += 2;
      continue;
    }
    if (c == static_cast<uint8_t>(quote)) *out++ = quote;
    *out++ = static_cast<char>(c);
    ++i;
  }
  *out++ = quote;
  *out = '\0';
  return out;
}

char* strCopyQuoted(char* dst, const char* src, char quote) {
  return strCopyQuoted(dst, src, static_cast<uint32_t>(std::strlen(src)), quote);
}

char* strCatQuoted(char* dst, const char* src, char quote) { return strCopyQuoted(dst + std::strlen(dst), src, quote); }

char* strCopyUnquoted(char* dst, const char* src, uint32_t n) {
  if (n < 2) {
    *dst = '\0';
    return dst;
  }
  const Tables& t = tables();
  const uint8_t* s = bytes(src);
  uint8_t quote = s[0];
  uint32_t end = n - 1;  // the closing quote
  char* out = dst;
  // dst may be src itself: every byte is written at or before the place it was read from.
  for (uint32_t i = 1; i < end;) {
    uint32_t len = charLen(t, s + i, end - i);
    uint8_t c = s[i];
    if (len == 2) {
      uint8_t trail = s[i + 1];
      *out++ = static_cast<char>(c);
      *out++ = static_cast<char>(trail);
    } else if (c == quote && i + 1 < end && s[i + 1] == quote) {
      *out++ = static_cast<char>(c);
      len = 2;
    } else {
      *out++ = static_cast<char>(c);
    }
    i += len;
  }
  *out = '\0';
  return out;
}

char* strCopyUnquoted(char* dst, const char* src) {
  return strCopyUnquoted(dst, src, static_cast<uint32_t>(std::strlen(src)));
}

uint32_t strRemoveQuotes(char* buf, uint32_t len, char quote) {
  uint8_t* b = bytes(buf);
  uint8_t q = static_cast<uint8_t>(quote);
  if (len < 2 || b[0] != q) return len;
  const Tables& t = tables();
  // The characters after the opening quote: the last one must be a one-byte quote, and
  // every quote before it must be doubled (the pair not using the closing quote).
  uint32_t last = 1;
  for (uint32_t i = 1; i < len;) {
    last = i;
    i += charLen(t, b + i, len - i);
  }
  if (charLen(t, b + last, len - last) != 1 || b[last] != q) return len;
  for (uint32_t i = 1; i < last;) {
    uint32_t n = charLen(t, b + i, last - i);
    if (n == 1 && b[i] == q) {
      if (i + 1 >= last || b[i + 1] != q) return len;
      n = 2;
    }
    i += n;
  }
  if (last == 1) return 0;
  uint32_t out = 0;
  for (uint32_t i = 1; i < last;) {
    uint32_t n = charLen(t, b + i, last - i);
    if (n == 2) {
      b[out++] = b[i];
      b[out++] = b[i + 1];
    } else {
      b[out++] = b[i];
      if (b[i] == q) n = 2;  // of a doubled quote one is kept
    }
    i += n;
  }
  return out;
}

uint32_t strRemoveQuotes(char* buf, char quote) {
  uint32_t n = strRemoveQuotes(buf, static_cast<uint32_t>(std::strlen(buf)), quote);
  buf[n] = '\0';
  return n;
}
