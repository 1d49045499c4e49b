// Right trimming: the length up to the last character that is not blank. Double-byte text
// is walked from the front, since a byte seen from the back could be a trail byte.
#include <cstring>

#include "ko/kostr.h"
#include "strings/strint.h"

using namespace kostr;

namespace {

template <typename IsBlank>
uint32_t trimmedLength(const char* s, uint32_t len, IsBlank isBlank) {
  const Tables& t = tables();
  const uint8_t* p = bytes(s);
  if (!t.dbcs) {
    while (len > 0 && isBlank(t, p + len - 1, 1)) --len;
    return len;
  }
  uint32_t end = 0;
  for (uint32_t i = 0; i < len;) {
    uint32_t n = charLen(t, p + i, len - i);
    i += n;
    if (!isBlank(t, p + i - n, n)) end = i;
  }
  return end;
}

bool isBlank(const Tables& t, const uint8_t* c, uint32_t n) {
  return n == 1 ? (t.ctype[*c] & platform::kCtypeSpace) != 0 : isWideSpace(t, c, n);
}

bool isSpaceByte(const Tables&, const uint8_t* c, uint32_t n) { return n == 1 && *c == ' '; }

}  // namespace

uint32_t strRightTrim(const char* s, uint32_t len) { return trimmedLength(s, len, isBlank); }

void strRightTrim(char* s) { s[trimmedLength(s, static_cast<uint32_t>(std::strlen(s)), isBlank)] = '\0'; }

uint32_t strRightTrimBlanks(const char* s, uint32_t len) { return trimmedLength(s, len, isSpaceByte); }

void strRightTrimBlanks(char* s) { s[trimmedLength(s, static_cast<uint32_t>(std::strlen(s)), isSpaceByte)] = '\0'; }
