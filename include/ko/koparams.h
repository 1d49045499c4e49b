// A message text with numbered placeholders filled in the order values arrive: the k-th
// value streamed in with << fills "%sk" (texts) or "%nk" (numbers), from the tenth on
// "%sx10", "%nx11" ... It is the text of every error record.
//
// Threads: a KoParamString belongs to one thread at a time.
#ifndef KO_KOPARAMS_H
#define KO_KOPARAMS_H

#include "ko/kostring.h"

class KO_API KoParamString : public KoString {
 public:
  enum : uint32_t { FlagFailed = 1u << 0 };  // memory ran out: << does nothing any more

  KoParamString() = default;
  ~KoParamString() override;

  // Replace the text and start counting values from 1 again. On failure the string is
  // left empty with the failed flag set.
  KoStatus initialize(const unsigned char* text);
  KoStatus initialize(const char* text) { return initialize(reinterpret_cast<const unsigned char*>(text)); }
  KoStatus initialize(const unsigned char* bytes, uint32_t n);
  KoStatus initialize(uint32_t capacity);
  void unInitialize();

  // Each fills the placeholders of the next value number: a text (null deletes the
  // placeholders), a view, or a number in decimal. A value whose placeholder is not in the
  // text is dropped, its number used up. Values already filled in are never searched for
  // placeholders, so a value that itself reads "%s2" stays as it is. Failure sets the
  // failed flag; the text keeps what was filled before.
  KoStatus setParam(const unsigned char* text);
  KoStatus setParam(const char* text) { return setParam(reinterpret_cast<const unsigned char*>(text)); }
  KoStatus setParam(const KoSubString& part);
  KoStatus setParam(uint32_t value);
  KoStatus setParam(int32_t value);
  // Wider integers keep every digit; they exist so that calls with long or size_t values
  // are not ambiguous.
  KoStatus setParam(unsigned long value) { return setUnsigned(value); }
  KoStatus setParam(long value) { return setSigned(value); }
  KoStatus setParam(unsigned long long value) { return setUnsigned(value); }
  KoStatus setParam(long long value) { return setSigned(value); }
  // The text in quote bytes, inner quote bytes doubled.
  KoStatus setQuotedParam(const unsigned char* text, unsigned char quote);
  KoStatus setQuotedParam(const char* text, unsigned char quote) {
    return setQuotedParam(reinterpret_cast<const unsigned char*>(text), quote);
  }

  // The matching setParam, unless the failed flag is set. A failure sets the flag, which is
  // what the caller of a chain of << reads (hasFailed).
  template <typename T>
  KoParamString& operator<<(const T& value) {
    if (!(flags_ & FlagFailed)) (void)setParam(value);
    return *this;
  }
  KoParamString& operator<<(const char* text) { return *this << reinterpret_cast<const unsigned char*>(text); }
  KoParamString& operator<<(const unsigned char* text) {
    if (!(flags_ & FlagFailed)) (void)setParam(text);
    return *this;
  }

  uint16_t getParamCount() const { return paramCount_; }
  // The next value fills "%s1"/"%n1" again: for text appended behind the filled one.
  void restartParams() { paramCount_ = 0; }
  uint32_t getParamFlags() const { return flags_; }
  bool hasFailed() const { return (flags_ & FlagFailed) != 0; }

 private:
  KoStatus fill(char kind, const unsigned char* bytes, uint32_t n);
  KoStatus setUnsigned(unsigned long long value);
  KoStatus setSigned(long long value);
  KoStatus fail();
  // The span of filled text that overlaps [pos, pos + n), or filledCount_ when none.
  uint32_t overlappingSpan(uint32_t pos, uint32_t n) const;
  KoStatus reserveSpan();
  void noteFilled(uint32_t pos, uint32_t oldLen, uint32_t newLen);
  void dropSpans();

  uint16_t paramCount_ = 0;
  uint32_t flags_ = 0;
  // Where filled values stand: pairs of offset and length in ascending order.
  uint32_t* filled_ = nullptr;
  uint32_t filledCount_ = 0;
  uint32_t filledCapacity_ = 0;
};

#endif
