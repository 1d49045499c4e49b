#include "ko/buttoken.h"

#include <cstring>

#include "ko/ram.h"
#include "strings/chars.h"
#include "strings/strerr.h"

namespace {

using uchar = unsigned char;

// Bytes of the character at p: a lead byte takes the next byte with it unless that is the
// terminator.
uint32_t charLen(const uchar* p) { return kochars::isLead(p[0]) && p[1] ? 2 : 1; }

KoStatus status(bool failed) { return failed ? KoStatusFailed : KoStatusOk; }

bool isBlank(const uchar* p) { return kochars::isSpace(p[0]) || kochars::isDbcsSpace(p); }

bool isNameStart(uchar c) { return kochars::isAlpha(c) || c == '_' || kochars::isLead(c); }

bool isNameChar(uchar c) { return isNameStart(c) || kochars::isDigit(c); }

bool isOperator(const uchar* p) {
  static const char* const kPairs[] = {"||", "<>", "<=", ">=", "!=", "!<", "!>", "**", "*=", "=*"};
  for (const char* pair : kPairs)
    if (p[0] == static_cast<uchar>(pair[0]) && p[1] == static_cast<uchar>(pair[1])) return true;
  return false;
}

// Collects a token's text: in the caller's buffer up to its limit, then, as the mode says,
// in a heap buffer, cut, or refused.
class TokenText {
 public:
  TokenText(uchar* token, uint16_t mode, uint32_t maxLen, bool unlimited)
      : token_(token), mode_(mode), maxLen_(maxLen), unlimited_(unlimited), text_(token + 1),
        limit_(maxLen >= 2 ? maxLen - 2 : 0) {}
  ~TokenText() { ramFree(heap_); }

  // Appends the n bytes of the character at p (the rest of the text starts there).
  KoStatus put(const uchar* p, uint32_t n) {
    if (cut_) return KoStatusOk;
    if (!heap_ && !unlimited_ && len_ + n > limit_) {
      if (mode_ & KoTokToHeap) {
        if (toHeap(p)) return KoStatusFailed;
      } else if (mode_ & KoTokCut) {
        cut_ = true;
        return KoStatusOk;
      } else {
        return koReportTokenTooBig(text_, len_);
      }
    }
    std::memcpy(text_ + len_, p, n);
    len_ += n;
    return KoStatusOk;
  }

  uchar* text() { return text_; }
  uint32_t length() const { return len_; }

  // Terminates the text and hands a heap buffer over to the caller.
  void finish(uchar kind) {
    token_[0] = kind;
    text_[len_] = '\0';
    if (heap_) {
      token_[1] = '\0';
      std::memcpy(token_ + 2, &heap_, sizeof heap_);
      heap_ = nullptr;
    }
  }

 private:
  KoStatus toHeap(const uchar* rest) {
    // The buffer keeps a zero byte and the heap address; too small a buffer cannot.
    if (maxLen_ < 2 + sizeof(uchar*)) return koReportTokenTooBig(text_, len_);
    uint64_t size = static_cast<uint64_t>(maxLen_) + std::strlen(reinterpret_cast<const char*>(rest)) + 1;
    if (size > kRamMaxRequest) size = uint64_t{kRamMaxRequest} + 1;  // the allocator refuses and reports it
    uchar* heap = static_cast<uchar*>(ramAlloc(static_cast<uint32_t>(size)));
    if (!heap) return KoStatusFailed;
    std::memcpy(heap, text_, len_);
    heap_ = text_ = heap;
    return KoStatusOk;
  }

  uchar* token_;
  uint16_t mode_;
  uint32_t maxLen_;
  bool unlimited_;
  uchar* text_;
  uint32_t limit_;
  uint32_t len_ = 0;
  uchar* heap_ = nullptr;
  bool cut_ = false;
};

// Scans one token from p into out; returns the kind, sets *end behind the token. A status
// of failed means the message has been reported.
class Scanner {
 public:
  Scanner(const uchar* p, uint32_t dialect, TokenText& out) : p_(p), dialect_(dialect), out_(out) {}

  KoStatus scan(uchar* kind) {
    const uchar c = p_[0];
    if (dialect_ == 1 && !std::strchr(",/()|", c)) return word(kind);
    if (c == '\'' || c == '`' || c == '"') return quoted(kind);
    if (kochars::isDigit(c)) return dialect_ == 4 ? name(4, kind) : number(kind);
    if (c == '.' && kochars::isDigit(p_[1])) {
      *kind = KoTokDecimal;
      return status(take() || digits());
    }
    if (kochars::isAlpha(c) || c == '_') return name(static_cast<uchar>(dialect_), kind);
    if (c == '#' && (dialect_ == 2 || dialect_ == 6)) return hashName(kind);
    if (c == '.' && dialect_ == 3) return dottedName(kind);
    if (c == ':' && dialect_ == 4) {
      *kind = 4;
      if (take()) return KoStatusFailed;
      while (isNameChar(*p_) || *p_ == ':' || *p_ == '.')
        if (take()) return KoStatusFailed;
      return KoStatusOk;
    }
    if (c == '{') return escape(kind);
    if (isOperator(p_)) {
      *kind = KoTokOperator;
      return status(take() || take());
    }
    if (c == '(' && p_[1] == '+' && p_[2] == ')') {
      *kind = KoTokOuterJoin;
      return status(take() || take() || take());
    }
    if (c == '?') {
      *kind = KoTokParameter;
      if (take()) return KoStatusFailed;
      if (isNameStart(*p_)) return nameChars();
      return KoStatusOk;
    }
    if (kochars::isLead(c)) return name(0, kind);
    *kind = KoTokChar;
    return take();
  }

  const uchar* position() const { return p_; }

 private:
  // Takes the character at the cursor, a lead byte with its trail byte.
  KoStatus take() {
    uint32_t n = charLen(p_);
    if (out_.put(p_, n)) return KoStatusFailed;
    p_ += n;
    return KoStatusOk;
  }

  KoStatus nameChars() {
    while (isNameChar(*p_))
      if (take()) return KoStatusFailed;
    return KoStatusOk;
  }

  KoStatus digits() {
    while (kochars::isDigit(*p_))
      if (take()) return KoStatusFailed;
    return KoStatusOk;
  }

  KoStatus name(uchar nameKind, uchar* kind) {
    *kind = nameKind;
    return status(take() || nameChars());
  }

  // Dialect 1: everything up to a blank, a control character or one of , / ( ) |, except
  // inside backquote pairs; the end of the text always ends it.
  KoStatus word(uchar* kind) {
    *kind = 1;
    bool inBackquotes = false;
    for (bool first = true; *p_; first = false) {
      if (!first && !inBackquotes &&
          (isBlank(p_) || kochars::isCntrl(*p_) || std::strchr(",/()|", *p_)))
        break;
      if (*p_ == '`') inBackquotes = !inBackquotes;
      if (take()) return KoStatusFailed;
    }
    return KoStatusOk;
  }

  KoStatus quoted(uchar* kind) {
    *kind = KoTokString;
    const uchar q = *p_;
    if (take()) return KoStatusFailed;
    while (*p_) {
      if (*p_ != q) {
        if (take()) return KoStatusFailed;
        continue;
      }
      if (p_[1] == q) {  // a doubled quote stands for one
        if (out_.put(p_, 1)) return KoStatusFailed;
        p_ += 2;
        continue;
      }
      return take();  // the closing quote
    }
    return koReportUnmatchedQuote(out_.text(), out_.length());
  }

  KoStatus escape(uchar* kind) {
    *kind = KoTokEscape;
    if (take()) return KoStatusFailed;
    while (*p_) {
      bool closing = *p_ == '}';
      if (take()) return KoStatusFailed;
      if (closing) return KoStatusOk;
    }
    return koReportUnmatchedQuote(out_.text(), out_.length());
  }

  KoStatus number(uchar* kind) {
    *kind = KoTokNumber;
    if (digits()) return KoStatusFailed;
    if (*p_ != '.') return KoStatusOk;
    // Dialect 3: "1.name" is a number and a dotted name.
    if (dialect_ == 3 && kochars::isAlpha(p_[1])) return KoStatusOk;
    *kind = KoTokDecimal;
    return status(take() || digits());
  }

  // Dialects 2 and 6: "#", "$" and name characters; a backslash before - + * or / takes
  // that character into the name.
  KoStatus hashName(uchar* kind) {
    *kind = static_cast<uchar>(dialect_);
    if (take()) return KoStatusFailed;
    for (;;) {
      if (isNameChar(*p_) || *p_ == '#' || *p_ == '$') {
        if (take()) return KoStatusFailed;
      } else if (*p_ == '\\' && p_[1] && std::strchr("-+*/", p_[1])) {
        if (take() || take()) return KoStatusFailed;
      } else {
        return KoStatusOk;
      }
    }
  }

  // Dialect 3: name characters and single dots; two dots in a row end it.
  KoStatus dottedName(uchar* kind) {
    *kind = 3;
    if (take()) return KoStatusFailed;
    bool afterDot = true;
    for (;;) {
      if (isNameChar(*p_)) {
        afterDot = false;
      } else if (*p_ == '.' && !afterDot && p_[1] != '.') {
        afterDot = true;
      } else {
        return KoStatusOk;
      }
      if (take()) return KoStatusFailed;
    }
  }

  const uchar* p_;
  uint32_t dialect_;
  TokenText& out_;
};

}  // namespace

KoStatus buttoken(unsigned char* token, const unsigned char** cursor, uint16_t mode, uint32_t maxLen) {
  uint32_t dialect = mode & KoTokDialectMask;
  if (dialect > 6) dialect = 0;
  const bool unlimited = dialect == 4 || dialect == 6;
  if (!unlimited && maxLen < 2) return koReportTokenTooBig(nullptr, 0);

  const uchar* p = *cursor;
  while (*p && isBlank(p)) p += charLen(p);
  TokenText out(token, mode, maxLen, unlimited);
  uchar kind = KoTokEnd;
  Scanner scanner(p, dialect, out);
  if (*p) {
    if (scanner.scan(&kind)) {
      token[0] = KoTokEnd;
      token[1] = '\0';
      return KoStatusFailed;
    }
    p = scanner.position();
  }
  if (kind < KoTokNumber && !(mode & KoTokKeepCase)) kochars::upperBuffer(out.text(), out.length());
  out.finish(kind);
  *cursor = p;
  return KoStatusOk;
}

unsigned char* buttokenHeapText(const unsigned char* token) {
  if (token[0] == KoTokEnd || token[1] != '\0') return nullptr;
  unsigned char* heap;
  std::memcpy(&heap, token + 2, sizeof heap);
  return heap;
}

KoStatus butxpand(unsigned char** start, unsigned char** cursor, uint16_t* size, uint32_t needed) {
  const uint64_t step = (static_cast<uint64_t>(needed) & ~uint64_t{511}) + 512;
  if (!*start) {
    if (step > 0xFFFF) return koReportStringTooLarge();
    unsigned char* p = static_cast<unsigned char*>(ramAlloc(static_cast<uint32_t>(step)));
    if (!p) return KoStatusFailed;
    *start = *cursor = p;
    *size = static_cast<uint16_t>(step);
    return KoStatusOk;
  }
  const uint32_t used = static_cast<uint32_t>(*cursor - *start);
  if (*size - used >= needed) return KoStatusOk;
  // A 16-bit size would wrap: the buffer stays below 65,536 bytes.
  const uint64_t total = *size + step;
  if (total > 0xFFFF) return koReportStringTooLarge();
  if (ramResize(start, static_cast<uint32_t>(total))) return KoStatusFailed;
  *cursor = *start + used;
  *size = static_cast<uint16_t>(total);
  return KoStatusOk;
}
