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

int16_t strCompareCi(const char* a, const char* b) {
  const Tables& t = tables();
  const uint8_t* p = bytes(a);
  const uint8_t* q = bytes(b);
  for (;;) {
    uint8_t x = *p, y = *q;
    if (x == y) {
      if (x == 0) return 0;
      if (t.lead[x] && p[1] != 0) {
        // Two-byte characters compare exactly, trail byte included.
        if (p[1] != q[1]) return order(p[1], q[1]);
        p += 2;
        q += 2;
        continue;
      }
    } else if (t.lead[x] || t.lead[y]) {
      return order(x, y);
    } else if (t.upper[x] != t.upper[y]) {
      return order(t.upper[x], t.upper[y]);
    }
    ++p;
    ++q;
  }
}

int16_t strCompareCi(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  const Tables& t = tables();
  const uint8_t* p = bytes(a);
  const uint8_t* q = bytes(b);
  uint32_t n = alen < blen ? alen : blen;
  for (uint32_t i = 0; i < n;) {
    uint8_t x = p[i], y = q[i];
    if (x == y) {
      if (t.lead[x] && i + 1 < n && p[i + 1] != 0) {
        if (p[i + 1] != q[i + 1]) return order(p[i + 1], q[i + 1]);
        i += 2;
        continue;
      }
    } else if (t.lead[x] || t.lead[y]) {
      return order(x, y);
    } else if (t.upper[x] != t.upper[y]) {
      return order(t.upper[x], t.upper[y]);
    }
    ++i;
  }
  return order(alen, blen);
}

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
