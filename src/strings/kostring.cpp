#include "ko/kostring.h"

#include <cstring>

#include "frame/callpoints.h"
#include "ko/convert.h"
#include "ko/koarray.h"
#include "ko/kostr.h"
#include "ko/ram.h"
#include "strings/chars.h"
#include "strings/strerr.h"

namespace {

using uchar = unsigned char;

constexpr uint64_t kMaxSize = 0xFFFFFFFFu;

// Bytes of the character at p when `left` bytes remain: a lead byte takes its trail byte
// with it unless the text ends there.
uint32_t charLen(const uchar* p, uint64_t left) { return left >= 2 && kochars::isLead(*p) ? 2 : 1; }

uint32_t textLen(const uchar* text) {
  return text ? static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(text))) : 0;
}

// True when the n bytes at p lie wholly inside the size bytes at base.
bool within(const uchar* p, uint64_t n, const uchar* base, uint64_t size) {
  if (!p || !base) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
  return a >= b && a - b <= size && n <= size - (a - b);
}

const char* C(const uchar* p) { return reinterpret_cast<const char*>(p); }

char* Cw(uchar* p) { return reinterpret_cast<char*>(p); }

// quote + the n bytes given by at(i) with quote characters doubled + quote. A lead byte in
// the last position has no trail byte: addQuotes drops it, as strCopyQuoted does (read
// back, it would swallow the closing quote); the appending forms keep it as a byte alone.
template <typename At>
uchar* quoteFrom(uchar* dst, At at, uint32_t n, uchar quote, bool keepLoneLead) {
  *dst++ = quote;
  for (uint32_t i = 0; i < n;) {
    uchar c = at(i);
    if (kochars::isLead(c)) {
      if (i + 1 < n) {
        *dst++ = c;
        *dst++ = at(i + 1);
      } else if (keepLoneLead) {
        *dst++ = c;
      }
      i += 2;
      continue;
    }
    if (c == quote) *dst++ = quote;
    *dst++ = c;
    ++i;
  }
  *dst++ = quote;
  return dst;
}

uchar* quoteInto(uchar* dst, const uchar* src, uint32_t n, uchar quote, bool keepLoneLead) {
  return quoteFrom(dst, [src](uint32_t i) { return src[i]; }, n, quote, keepLoneLead);
}

uint64_t quotedSize(const uchar* src, uint32_t n, uchar quote, bool keepLoneLead) {
  uint64_t size = 2;
  for (uint32_t i = 0; i < n;) {
    if (kochars::isLead(src[i])) {
      size += i + 1 < n ? 2 : keepLoneLead;
      i += 2;
      continue;
    }
    size += src[i] == quote ? 2 : 1;
    ++i;
  }
  return size;
}

// Quoted runs for the line-break operations: a quote byte outside a run opens one that
// only the same byte closes. Tracking is off when q1 is 0.
class QuoteRuns {
 public:
  QuoteRuns(uchar q1, uchar q2, uchar q3) : q1_(q1), q2_(q2), q3_(q3) {}
  bool inside() const { return closing_ != 0; }
  void feed(uchar c) {
    if (!q1_ || !c) return;
    if (closing_) {
      if (c == closing_) closing_ = 0;
    } else if (c == q1_ || c == q2_ || c == q3_) {
      closing_ = c;
    }
  }

 private:
  uchar q1_, q2_, q3_;
  uchar closing_ = 0;
};

const uchar kCrLf[2] = {'\r', '\n'};

// Copies n bytes that stood at offset src of base before the bytes [from, to) moved up by
// shift; bytes outside that range stayed where they were.
void copyAcrossMove(uchar* base, uchar* dst, uint32_t src, uint32_t n, uint32_t from, uint32_t to, uint32_t shift) {
  while (n) {
    uint32_t k = n;
    const uchar* p = base + src;
    if (src < from) {
      if (from - src < k) k = from - src;
    } else if (src < to) {
      if (to - src < k) k = to - src;
      p += shift;
    }
    std::memmove(dst, p, k);
    dst += k;
    src += k;
    n -= k;
  }
}

bool isBreak(const uchar* p, uint32_t i, uint32_t n) { return i + 1 < n && p[i] == '\r' && p[i + 1] == '\n'; }

}  // namespace

// --- KoSubString ---

KoSubString::~KoSubString() = default;

int16_t KoSubString::compare(const KoObject* other) const {
  const KoSubString* o = static_cast<const KoSubString*>(other);
  return strCompareCi(C(data_), length_, C(o->data_), o->length_);
}

uint32_t KoSubString::findChar(unsigned char c, uint32_t start) const {
  if (!data_) return length_;
  for (uint32_t i = start; i < length_;) {
    if (data_[i] == c) return i;
    i += charLen(data_ + i, length_ - i);
  }
  return length_;
}

uint32_t KoSubString::findSubString(const unsigned char* text, uint32_t start) const {
  return findBytes(text, textLen(text), start);
}

uint32_t KoSubString::findBytes(const unsigned char* text, uint32_t n, uint32_t start) const {
  if (!data_ || static_cast<uint64_t>(start) + n > length_) return length_;
  for (uint32_t i = start; i + n <= length_;) {
    if (std::memcmp(data_ + i, text, n) == 0) return i;
    i += charLen(data_ + i, length_ - i);
  }
  return length_;
}

uint32_t KoSubString::hash() const {
  uchar copy[6] = {0};
  uint32_t n = length_ < 5 ? length_ : 5;
  if (n) std::memcpy(copy, data_, n);
  // Upper-casing a terminated copy stops at a NUL among the bytes.
  kochars::upperBuffer(copy, textLen(copy));
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += copy[i];
  return sum;
}

uint32_t KoSubString::countChar(unsigned char c) const {
  uint32_t count = 0;
  if (!data_) return 0;
  for (uint32_t i = 0; i < length_ && data_[i];) {
    uint32_t len = charLen(data_ + i, length_ - i);
    if (len == 1 && data_[i] == c) ++count;
    i += len;
  }
  return count;
}

uint32_t KoSubString::indexInSet(const unsigned char* const* list, uint32_t n) const {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = textLen(list[i]);
    if (len == length_ && (len == 0 || std::memcmp(list[i], data_, len) == 0)) return i;
  }
  return n;
}

uint32_t KoSubString::indexInSetCi(const unsigned char* const* list, uint32_t n) const {
  for (uint32_t i = 0; i < n; ++i)
    if (strCompareCi(C(data_), length_, C(list[i]), textLen(list[i])) == 0) return i;
  return n;
}

void KoSubString::rightBlankTrim() {
  while (length_ && kochars::isSpace(data_[length_ - 1])) --length_;
}

unsigned char* KoSubString::getCopyUnquoted(unsigned char* dst) const {
  strCopyUnquoted(Cw(dst), C(data_), data_ ? length_ : 0);
  return dst;
}

unsigned char* KoSubString::getCopyQuoted(unsigned char* dst, unsigned char) const {
  strCopyQuoted(Cw(dst), C(data_), data_ ? length_ : 0, '\'');
  return dst;
}

KoStatus KoSubString::copyQuotedStr(KoString* out) const {
  // A view into out itself follows its bytes when out's buffer moves.
  bool own = within(data_, length_, out->data_, out->capacity_);
  uint32_t offset = own ? static_cast<uint32_t>(data_ - out->data_) : 0;
  if (out->reserve(static_cast<uint64_t>(out->length_) + length_ + 1)) return KoStatusFailed;
  if (!length_) return KoStatusOk;
  const uchar* data_ = own ? out->data_ + offset : this->data_;
  uchar q = data_[0];
  uint32_t end = length_;
  // The closing quote counts only where a character starts.
  uint32_t last = 1;
  for (uint32_t i = 1; i < length_;) {
    last = i;
    i += charLen(data_ + i, length_ - i);
  }
  if (length_ >= 2 && last == length_ - 1 && data_[last] == q) end = length_ - 1;
  uchar* dst = out->data_ + out->length_;
  for (uint32_t i = 1; i < end;) {
    uint32_t len = charLen(data_ + i, end - i);
    if (len == 1 && data_[i] == q && i + 1 < end && data_[i + 1] == q) {
      *dst++ = q;
      i += 2;
      continue;
    }
    std::memcpy(dst, data_ + i, len);
    dst += len;
    i += len;
  }
  out->length_ = static_cast<uint32_t>(dst - out->data_);
  *dst = '\0';
  return KoStatusOk;
}

KoStatus KoSubString::getLines(KoArray* lines) const {
  // A NUL among the bytes ends the text, as it would end a terminated copy.
  uint32_t n = data_ ? length_ : 0;
  if (n) {
    const void* nul = std::memchr(data_, 0, n);
    if (nul) n = static_cast<uint32_t>(static_cast<const uchar*>(nul) - data_);
  }
  uint32_t start = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    bool atBreak = isBreak(data_, i, n);
    if (!atBreak && i < n) continue;
    if (i > start) {
      KoString* line = new KoString;
      if (!line) return KoStatusFailed;
      if (line->initialize(data_ + start, i - start) || lines->add(line)) {
        delete line;
        return KoStatusFailed;
      }
    }
    if (atBreak) ++i;
    start = i + 1;
  }
  return KoStatusOk;
}

// --- KoString ---

KoString::~KoString() {
  if (owns_) ramFree(data_);
}

KoStatus KoString::resize(uint32_t size) {
  if (!owns_) return koReportStringTooLarge();
  void* p = data_;
  if (!p) {
    p = ramAlloc(size);
    if (!p) return KoStatusFailed;
  } else if (ramResize(&p, size)) {
    return KoStatusFailed;
  }
  data_ = static_cast<uchar*>(p);
  capacity_ = room_ = size;
  return KoStatusOk;
}

KoStatus KoString::reserve(uint64_t size) {
  if (fits(size)) return KoStatusOk;
  if (!owns_) return koReportStringTooLarge();
  if (size > kMaxSize) {
    koRecordMemoryError();
    return KoStatusFailed;
  }
  // Doubling keeps a long run of small appends linear; the allocator's largest request
  // bounds the room, so a size it can serve never fails for the doubling.
  uint64_t room = data_ ? 2ull * room_ : size;
  if (room > kRamMaxRequest) room = kRamMaxRequest;
  if (room < size) room = size;
  if (resize(static_cast<uint32_t>(room))) return KoStatusFailed;
  capacity_ = static_cast<uint32_t>(size);
  return KoStatusOk;
}

KoStatus KoString::adopt(KoString& other) {
  if (!owns_) {
    if (static_cast<uint64_t>(other.length_) + 1 > capacity_) return koReportStringTooLarge();
    std::memcpy(data_, other.data_, other.length_);
    length_ = other.length_;
    data_[length_] = '\0';
    return KoStatusOk;
  }
  ramFree(data_);
  data_ = other.data_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  room_ = other.room_;
  other.data_ = nullptr;
  other.length_ = other.capacity_ = other.room_ = 0;
  return KoStatusOk;
}

KoStatus KoString::initialize(const unsigned char* text) {
  uint32_t n = textLen(text);
  if (n == kMaxSize) {
    koRecordMemoryError();
    return KoStatusFailed;
  }
  uchar* p = static_cast<uchar*>(ramAllocZ(n + 1));
  if (!p) return KoStatusFailed;
  if (n) std::memcpy(p, text, n);
  if (owns_) ramFree(data_);
  data_ = p;
  length_ = n;
  capacity_ = room_ = n + 1;
  owns_ = 1;
  return KoStatusOk;
}

KoStatus KoString::initialize(const unsigned char* bytes, uint32_t n) {
  if (n == kMaxSize) {
    koRecordMemoryError();
    return KoStatusFailed;
  }
  uchar* p = static_cast<uchar*>(ramAlloc(n + 1));
  if (!p) return KoStatusFailed;
  if (n) std::memcpy(p, bytes, n);
  p[n] = '\0';
  if (owns_) ramFree(data_);
  data_ = p;
  length_ = n;
  capacity_ = room_ = n + 1;
  owns_ = 1;
  return KoStatusOk;
}

KoStatus KoString::initialize(uint32_t capacity) {
  if (capacity == kMaxSize) {
    koRecordMemoryError();
    return KoStatusFailed;
  }
  uchar* p = static_cast<uchar*>(ramAlloc(capacity + 1));
  if (!p) return KoStatusFailed;
  p[0] = '\0';
  if (owns_) ramFree(data_);
  data_ = p;
  length_ = 0;
  capacity_ = room_ = capacity + 1;
  owns_ = 1;
  return KoStatusOk;
}

void KoString::initializeWithBuffer(unsigned char* buffer, uint32_t capacity, uint32_t length) {
  if (owns_) ramFree(data_);
  // Keep room for a terminator behind the text, whatever the caller claims.
  if (!buffer) capacity = 0;
  if (capacity && length >= capacity) length = capacity - 1;
  data_ = buffer;
  capacity_ = room_ = capacity;
  length_ = capacity ? length : 0;
  owns_ = 0;
}

void KoString::unInitialize() {
  if (owns_) ramFree(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = room_ = 0;
  owns_ = 1;
}

const char* KoString::getText() {
  if (!data_) return "";
  data_[length_] = '\0';
  return reinterpret_cast<const char*>(data_);
}

KoStatus KoString::concat(unsigned char byte) {
  if (!fits(static_cast<uint64_t>(length_) + 2) && reserve(static_cast<uint64_t>(length_) + 2)) return KoStatusFailed;
  data_[length_++] = byte;
  data_[length_] = '\0';
  return KoStatusOk;
}

KoStatus KoString::concat(const unsigned char* text) { return concat(text, textLen(text)); }

KoStatus KoString::concat(const unsigned char* bytes, uint32_t n) {
  if (!n) return KoStatusOk;
  const uint32_t length = length_;
  const uint64_t size = static_cast<uint64_t>(length) + n + 1;
  if (!fits(size)) {
    // Bytes of this very string survive a move of the buffer by their offset.
    bool own = within(bytes, n, data_, capacity_);
    uint32_t offset = own ? static_cast<uint32_t>(bytes - data_) : 0;
    if (reserve(size)) return KoStatusFailed;
    if (own) bytes = data_ + offset;
  }
  uchar* data = data_;
  std::memmove(data + length, bytes, n);
  length_ = length + n;
  data[length + n] = '\0';
  return KoStatusOk;
}

KoStatus KoString::concat(uint32_t value) {
  if (reserve(static_cast<uint64_t>(length_) + 16)) return KoStatusFailed;
  length_ += convert(data_ + length_, value);
  return KoStatusOk;
}

KoStatus KoString::concat(int32_t value) {
  if (reserve(static_cast<uint64_t>(length_) + 16)) return KoStatusFailed;
  length_ += convert(data_ + length_, value);
  return KoStatusOk;
}

KoStatus KoString::changeBytes(uint32_t pos, uint32_t oldLen, const unsigned char* bytes, uint32_t newLen) {
  if (!bytes) newLen = 0;
  if (pos > length_) pos = length_;
  if (oldLen > length_ - pos) oldLen = length_ - pos;
  const uint32_t tailFrom = pos + oldLen;
  const uint32_t tailLen = length_ - tailFrom;
  const uint64_t newLength = static_cast<uint64_t>(length_) - oldLen + newLen;
  bool own = newLen && within(bytes, newLen, data_, capacity_);
  uint32_t src = own ? static_cast<uint32_t>(bytes - data_) : 0;
  if (newLen > oldLen) {
    if (reserve(newLength + 1)) return KoStatusFailed;
    const uint32_t shift = newLen - oldLen;
    std::memmove(data_ + tailFrom + shift, data_ + tailFrom, tailLen);
    if (own) {
      // The tail moved up behind the new bytes, so nothing copied from in front of it can
      // overwrite a source byte that is still to be read.
      copyAcrossMove(data_, data_ + pos, src, newLen, tailFrom, tailFrom + tailLen, shift);
    } else {
      std::memcpy(data_ + pos, bytes, newLen);
    }
  } else {
    if (!data_) return KoStatusOk;  // nothing there and nothing to insert
    if (newLen) std::memmove(data_ + pos, own ? data_ + src : bytes, newLen);
    std::memmove(data_ + pos + newLen, data_ + tailFrom, tailLen);
  }
  length_ = static_cast<uint32_t>(newLength);
  data_[length_] = '\0';
  return KoStatusOk;
}

KoStatus KoString::replaceSubString(const unsigned char* old, uint32_t oldLen, const unsigned char* newText,
                                    uint32_t newLen) {
  if (!old || !oldLen || !length_ || !data_) return KoStatusOk;
  if (!newText) newLen = 0;
  // Texts taken from this string would change under the replacement: work on copies.
  uchar* oldCopy = nullptr;
  uchar* newCopy = nullptr;
  if (within(old, oldLen, data_, capacity_)) {
    old = oldCopy = reinterpret_cast<uchar*>(ramAllocStr(old, oldLen));
    if (!oldCopy) return KoStatusFailed;
  }
  if (newLen && within(newText, newLen, data_, capacity_)) {
    newText = newCopy = reinterpret_cast<uchar*>(ramAllocStr(newText, newLen));
    if (!newCopy) {
      ramFree(oldCopy);
      return KoStatusFailed;
    }
  }
  // Count first and grow once, so that a failure leaves the string as it was.
  KoStatus status = KoStatusOk;
  if (newLen > oldLen) {
    uint64_t count = 0;
    for (uint32_t at = 0;;) {
      uint32_t found = findBytes(old, oldLen, at);
      if (found == length_) break;
      ++count;
      at = found + oldLen;
    }
    status = reserve(length_ + count * (newLen - oldLen) + 1);
  }
  for (uint32_t at = 0; !status;) {
    uint32_t found = findBytes(old, oldLen, at);
    if (found == length_) break;
    status = changeBytes(found, oldLen, newText, newLen);
    at = found + newLen;
  }
  ramFree(oldCopy);
  ramFree(newCopy);
  return status;
}

KoStatus KoString::replaceSubString(const unsigned char* old, const unsigned char* newText) {
  return replaceSubString(old, textLen(old), newText, textLen(newText));
}

KoStatus KoString::replaceSubString(const KoSubString* part, const unsigned char* newText, uint32_t newLen) {
  if (!within(part->getData(), part->getLength(), data_, length_)) return KoStatusFailed;
  return changeBytes(static_cast<uint32_t>(part->getData() - data_), part->getLength(), newText, newLen);
}

KoStatus KoString::addQuotes(unsigned char quote) {
  uint32_t n = data_ ? length_ : 0;
  uint64_t size = quotedSize(data_, n, quote, false);
  if (reserve(size + 1)) return KoStatusFailed;
  // Move the text to the end of the room and quote it forward into the front: the output
  // never catches up with the input, which starts size - n bytes ahead.
  uint32_t from = static_cast<uint32_t>(size) - n;
  std::memmove(data_ + from, data_, n);
  uchar* end = quoteInto(data_, data_ + from, n, quote, false);
  length_ = static_cast<uint32_t>(end - data_);
  *end = '\0';
  return KoStatusOk;
}

void KoString::removeQuotes() {
  if (!data_ || length_ < 2) return;
  // strCopyUnquoted writes every byte at or before the place it read it from.
  length_ = static_cast<uint32_t>(strCopyUnquoted(Cw(data_), C(data_), length_) - Cw(data_));
}

KoStatus KoString::addQuotedBytes(const KoSubString& part, unsigned char quote) {
  const uchar* src = part.getData();
  uint32_t n = src ? part.getLength() : 0;
  bool own = n && within(src, n, data_, capacity_);
  uint32_t offset = own ? static_cast<uint32_t>(src - data_) : 0;
  uint64_t size = quotedSize(src, n, quote, true);
  if (reserve(length_ + size + 1)) return KoStatusFailed;
  if (own) src = data_ + offset;
  uchar* end = quoteInto(data_ + length_, src, n, quote, true);
  length_ = static_cast<uint32_t>(end - data_);
  *end = '\0';
  return KoStatusOk;
}

KoStatus KoString::forceEol(uint32_t n) {
  uint32_t have = 0;
  for (uint32_t end = length_; have < n && end >= 2 && data_[end - 2] == '\r' && data_[end - 1] == '\n'; end -= 2)
    ++have;
  if (have >= n) return KoStatusOk;
  uint64_t add = 2ull * (n - have);
  if (reserve(length_ + add + 1)) return KoStatusFailed;
  for (; have < n; ++have) {
    data_[length_++] = '\r';
    data_[length_++] = '\n';
  }
  data_[length_] = '\0';
  return KoStatusOk;
}

KoStatus KoString::insertLineBreaks(uint32_t max, unsigned char q1, unsigned char q2, unsigned char q3) {
  if (length_ <= max) return KoStatusOk;
  KoString out;
  if (out.initialize(static_cast<uint32_t>(length_ < kMaxSize - 101 ? length_ + 100 : length_))) return KoStatusFailed;
  QuoteRuns runs(q1, q2, q3);
  uint32_t lineStart = 0;
  uint32_t candidate = 0;
  bool haveCandidate = false;
  bool changed = false;
  for (uint32_t i = 0; i < length_;) {
    uint32_t len = charLen(data_ + i, length_ - i);
    if (len == 1) {
      if (!runs.inside() && data_[i] == ' ') {
        candidate = i;
        haveCandidate = true;
      }
      runs.feed(data_[i]);
    }
    i += len;
    if (i - lineStart > max && haveCandidate && candidate > lineStart) {
      if (out.concat(data_ + lineStart, candidate - lineStart) || out.concat(kCrLf, 2)) return KoStatusFailed;
      lineStart = candidate + 1;
      haveCandidate = false;
      changed = true;
    }
  }
  if (!changed) return KoStatusOk;
  if (out.concat(data_ + lineStart, length_ - lineStart)) return KoStatusFailed;
  return adopt(out);
}

KoStatus KoString::removeLineBreaks(unsigned char q1, unsigned char q2, unsigned char q3) {
  KoString out;
  QuoteRuns runs(q1, q2, q3);
  bool changed = false;
  uint32_t from = 0;
  for (uint32_t i = 0; i < length_;) {
    if (!runs.inside() && isBreak(data_, i, length_)) {
      // The result is never longer than the text: one allocation covers it.
      if (!changed && out.initialize(length_)) return KoStatusFailed;
      changed = true;
      (void)out.concat(data_ + from, i - from);  // within that allocation: cannot fail
      i += 2;
      if (i < length_ && !isBreak(data_, i, length_)) (void)out.concat(static_cast<uchar>(' '));
      from = i;
      continue;
    }
    uint32_t len = charLen(data_ + i, length_ - i);
    if (len == 1) runs.feed(data_[i]);
    i += len;
  }
  if (!changed) return KoStatusOk;
  (void)out.concat(data_ + from, length_ - from);  // within the allocation above
  return adopt(out);
}

// --- KoReplaceString ---

KoReplaceString::KoReplaceString(KoString* target)
    : KoSubString(target->getData(), target->getLength()), target_(target) {}

KoReplaceString::~KoReplaceString() { finish(); }

void KoReplaceString::advance(uint32_t n) {
  if (n > length_) n = length_;
  data_ += n;
  length_ -= n;
  readOffset_ += n;
}

KoStatus KoReplaceString::widen(uint32_t n, uint32_t* shift) {
  *shift = 0;
  const uint32_t gap = readOffset_ - written_;
  if (gap >= n) return KoStatusOk;
  KoString& t = *target_;
  const uint64_t inputEnd = static_cast<uint64_t>(readOffset_) + length_;
  uint64_t by = static_cast<uint64_t>(n) + 512;
  if (!t.data_ || inputEnd + by + 1 > t.capacity_) {
    if (!t.owns_) {
      // A caller's buffer cannot grow: the room it has spare will do when it is enough.
      uint64_t spare = t.data_ && t.capacity_ > inputEnd ? t.capacity_ - inputEnd - 1 : 0;
      if (gap + spare < n) return koReportStringTooLarge();
      by = spare;
    } else if (t.reserve(inputEnd + by + 1)) {
      return KoStatusFailed;
    }
  }
  std::memmove(t.data_ + readOffset_ + by, t.data_ + readOffset_, length_);
  readOffset_ += static_cast<uint32_t>(by);
  data_ = t.data_ + readOffset_;
  t.length_ = readOffset_ + length_;
  *shift = static_cast<uint32_t>(by);
  return KoStatusOk;
}

KoStatus KoReplaceString::addBytes(const unsigned char* bytes, uint32_t n) {
  if (!n) return KoStatusOk;
  KoString& t = *target_;
  // Where the source lies is decided before anything moves; it is found again by offset.
  bool own = within(bytes, n, t.data_, t.capacity_);
  uint32_t src = own ? static_cast<uint32_t>(bytes - t.data_) : 0;
  uint32_t oldRead = readOffset_, oldEnd = readOffset_ + length_;
  uint32_t shift;
  if (widen(n, &shift)) return KoStatusFailed;
  if (own)
    copyAcrossMove(t.data_, t.data_ + written_, src, n, oldRead, oldEnd, shift);
  else
    std::memmove(t.data_ + written_, bytes, n);
  written_ += n;
  return KoStatusOk;
}

KoStatus KoReplaceString::addQuotedBytes(const unsigned char* bytes, uint32_t n, unsigned char quote) {
  KoString& t = *target_;
  bool own = n && within(bytes, n, t.data_, t.capacity_);
  uint32_t src = own ? static_cast<uint32_t>(bytes - t.data_) : 0;
  uint32_t oldRead = readOffset_, oldEnd = readOffset_ + length_;
  // Every output byte, the quotes and the doubled quotes included, needs its room in the gap.
  uint64_t size = quotedSize(bytes, n, quote, true);
  if (size > kMaxSize) {
    if (!t.owns_) return koReportStringTooLarge();
    koRecordMemoryError();
    return KoStatusFailed;
  }
  uint32_t shift;
  if (widen(static_cast<uint32_t>(size), &shift)) return KoStatusFailed;
  // The source ends where the output room begins or lies behind it, so reading it
  // through its new place while the output is written is safe.
  auto moved = [&](uint32_t i) {
    uint32_t o = src + i;
    return t.data_[o >= oldRead && o < oldEnd ? o + shift : o];
  };
  if (own)
    quoteFrom(t.data_ + written_, moved, n, quote, true);
  else
    quoteInto(t.data_ + written_, bytes, n, quote, true);
  written_ += static_cast<uint32_t>(size);
  return KoStatusOk;
}

KoStatus KoReplaceString::copyInput(uint32_t n) {
  if (n > length_) n = length_;
  if (written_ == readOffset_) {
    // No gap yet: the bytes already stand where the output goes.
    written_ += n;
    advance(n);
    return KoStatusOk;
  }
  if (addBytes(data_, n)) return KoStatusFailed;
  advance(n);
  return KoStatusOk;
}

void KoReplaceString::finish() {
  if (!target_) return;
  KoString& t = *target_;
  if (t.data_) {
    bool gap = readOffset_ != written_;
    if (gap) std::memmove(t.data_ + written_, t.data_ + readOffset_, length_);
    t.length_ = written_ + length_;
    // Only a buffer of the string's own can shrink; a caller's buffer keeps its size. A
    // shrink stays in its chunk and cannot fail.
    if (gap && t.owns_ && t.capacity_ > t.length_ + 1) (void)t.resize(t.length_ + 1);
    t.data_[t.length_] = '\0';
  }
  target_ = nullptr;
  data_ = nullptr;
  length_ = 0;
}
