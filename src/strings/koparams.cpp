#include "ko/koparams.h"

#include <cstring>

#include "ko/convert.h"
#include "ko/ram.h"

namespace {

using uchar = unsigned char;

// "%", the kind letter, "x" from the tenth value on, the value number: "%s1", "%nx12".
uint32_t placeholder(char* out, char kind, uint16_t k) {
  uint32_t n = 0;
  out[n++] = '%';
  out[n++] = kind;
  if (k >= 10) out[n++] = 'x';
  n += convert(reinterpret_cast<uchar*>(out + n), static_cast<uint32_t>(k));
  return n;
}

// Decimal digits of a value wider than 32 bits; returns their count.
uint32_t digits64(uchar* out, unsigned long long value) {
  uchar reversed[20];
  uint32_t n = 0;
  do {
    reversed[n++] = static_cast<uchar>('0' + value % 10);
    value /= 10;
  } while (value);
  for (uint32_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

KoParamString::~KoParamString() { ramFree(filled_); }

KoStatus KoParamString::fail() {
  flags_ |= FlagFailed;
  return KoStatusFailed;
}

void KoParamString::dropSpans() {
  ramFree(filled_);
  filled_ = nullptr;
  filledCount_ = filledCapacity_ = 0;
}

KoStatus KoParamString::initialize(const unsigned char* text) {
  // The new text may be a part of the old one: replace first, then drop what is left.
  KoStatus status = KoString::initialize(text);
  if (status) KoString::unInitialize();
  dropSpans();
  paramCount_ = 0;
  if (status) return fail();
  flags_ &= ~FlagFailed;
  return KoStatusOk;
}

KoStatus KoParamString::initialize(const unsigned char* bytes, uint32_t n) {
  KoStatus status = KoString::initialize(bytes, n);
  if (status) KoString::unInitialize();
  dropSpans();
  paramCount_ = 0;
  if (status) return fail();
  flags_ &= ~FlagFailed;
  return KoStatusOk;
}

KoStatus KoParamString::initialize(uint32_t capacity) {
  KoStatus status = KoString::initialize(capacity);
  if (status) KoString::unInitialize();
  dropSpans();
  paramCount_ = 0;
  if (status) return fail();
  flags_ &= ~FlagFailed;
  return KoStatusOk;
}

void KoParamString::unInitialize() {
  KoString::unInitialize();
  dropSpans();
  paramCount_ = 0;
  flags_ = 0;
}

uint32_t KoParamString::overlappingSpan(uint32_t pos, uint32_t n) const {
  for (uint32_t i = 0; i < filledCount_; ++i) {
    uint32_t start = filled_[2 * i], length = filled_[2 * i + 1];
    if (start >= pos + n) break;  // ascending: the rest start later still
    if (start + length > pos) return i;
  }
  return filledCount_;
}

KoStatus KoParamString::reserveSpan() {
  if (filledCount_ < filledCapacity_) return KoStatusOk;
  uint32_t capacity = filledCapacity_ ? filledCapacity_ * 2 : 4;
  uint32_t bytes = capacity * 2 * static_cast<uint32_t>(sizeof(uint32_t));
  void* p = filled_;
  if (!p) {
    p = ramAlloc(bytes);
    if (!p) return KoStatusFailed;
  } else if (ramResize(&p, bytes)) {
    return KoStatusFailed;
  }
  filled_ = static_cast<uint32_t*>(p);
  filledCapacity_ = capacity;
  return KoStatusOk;
}

// The oldLen bytes at pos were replaced by a value of newLen bytes: filled values behind
// them move along, and the value becomes one of them (an empty one needs no span).
void KoParamString::noteFilled(uint32_t pos, uint32_t oldLen, uint32_t newLen) {
  uint32_t first = 0;
  while (first < filledCount_ && filled_[2 * first] < pos) ++first;
  for (uint32_t i = first; i < filledCount_; ++i) filled_[2 * i] = filled_[2 * i] - oldLen + newLen;
  if (!newLen) return;
  std::memmove(filled_ + 2 * (first + 1), filled_ + 2 * first, (filledCount_ - first) * 2 * sizeof(uint32_t));
  filled_[2 * first] = pos;
  filled_[2 * first + 1] = newLen;
  ++filledCount_;
}

KoStatus KoParamString::fill(char kind, const unsigned char* bytes, uint32_t n) {
  // Once the numbers are used up, further values have no placeholder left to fill.
  if (paramCount_ == 0xFFFF) return KoStatusOk;
  ++paramCount_;
  char mark[16];
  uint32_t markLen = placeholder(mark, kind, paramCount_);
  const uchar* old = reinterpret_cast<const uchar*>(mark);
  // A null value deletes the placeholders: an empty text does that without handing
  // changeBytes a null source.
  if (!bytes || !n) {
    bytes = reinterpret_cast<const uchar*>("");
    n = 0;
  }

  // A value taken from this very text would shift under the replacement: copy it first.
  uchar* copy = nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(getData()), addr = reinterpret_cast<uintptr_t>(bytes);
  if (n && base && addr >= base && addr - base < getCapacity()) {
    bytes = copy = reinterpret_cast<uchar*>(ramAllocStr(bytes, n));
    if (!copy) return fail();
  }
  KoStatus status = KoStatusOk;
  for (uint32_t at = 0;;) {
    uint32_t found = findBytes(old, markLen, at);
    if (found == getLength()) break;
    uint32_t span = overlappingSpan(found, markLen);
    if (span < filledCount_) {
      // Inside a filled value, or straddling its edge: not a placeholder of this text.
      uint32_t spanEnd = filled_[2 * span] + filled_[2 * span + 1];
      at = found >= filled_[2 * span] ? spanEnd : found + 1;
      continue;
    }
    if ((n && reserveSpan()) || changeBytes(found, markLen, bytes, n)) {
      status = fail();
      break;
    }
    noteFilled(found, markLen, n);
    at = found + n;
  }
  ramFree(copy);
  return status;
}

KoStatus KoParamString::setParam(const unsigned char* text) {
  return fill('s', text, text ? static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(text))) : 0);
}

KoStatus KoParamString::setParam(const KoSubString& part) { return fill('s', part.getData(), part.getLength()); }

KoStatus KoParamString::setParam(uint32_t value) {
  uchar digits[16];
  return fill('n', digits, convert(digits, value));
}

KoStatus KoParamString::setParam(int32_t value) {
  uchar digits[16];
  return fill('n', digits, convert(digits, value));
}

KoStatus KoParamString::setUnsigned(unsigned long long value) {
  if (value <= 0xFFFFFFFFu) return setParam(static_cast<uint32_t>(value));
  uchar digits[24];
  return fill('n', digits, digits64(digits, value));
}

KoStatus KoParamString::setSigned(long long value) {
  if (value >= INT32_MIN && value <= INT32_MAX) return setParam(static_cast<int32_t>(value));
  uchar digits[24];
  uint32_t n = 0;
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    digits[n++] = '-';
    magnitude = 0 - magnitude;
  }
  n += digits64(digits + n, magnitude);
  return fill('n', digits, n);
}

KoStatus KoParamString::setQuotedParam(const unsigned char* text, unsigned char quote) {
  KoString quoted;
  if (quoted.initialize(text ? text : reinterpret_cast<const uchar*>("")) || quoted.addQuotes(quote)) return fail();
  return setParam(static_cast<const KoSubString&>(quoted));
}
