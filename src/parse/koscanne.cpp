#include "ko/koscanne.h"

#include <cstring>

#include "ko/koarray.h"
#include "ko/kostr.h"
#include "strings/chars.h"

namespace {

using uchar = unsigned char;

// Each one-character operator followed by its two-character forms (first * 256 + second);
// 0 closes the table.
constexpr int32_t kOperators[44] = {
    0x3F, 0x2C, 0x28, 0x29, 0x2E,                      //
    0x3D, 0x3D3D, 0x3D2A, 0x3D3C, 0x3D3E,              //
    0x2B, 0x2B2B, 0x26, 0x2626, 0x7C, 0x7C7C,          //
    0x2D, 0x2D2D, 0x2F, 0x2F2F, 0x2A, 0x2A2A, 0x2A3D,  //
    0x3E, 0x3E3D, 0x3C, 0x3C3D, 0x3C3E,                //
    0x21, 0x213D, 0x213C, 0x213E,                      //
    0x3B, 0x3A, 0x7B, 0x7D, 0x24, 0x23, 0x25, 0x40, 0x22, 0x27, 0x60, 0};

// Where each byte's one-character entry stands in the table, plus one (0: not an operator).
struct OperatorIndex {
  uint8_t at[256] = {};
  constexpr OperatorIndex() {
    for (uint8_t i = 0; kOperators[i] != 0; ++i)
      if (kOperators[i] < 0x100) at[kOperators[i]] = static_cast<uint8_t>(i + 1);
  }
};
constexpr OperatorIndex kOperatorIndex;

// Characters that end a bare word (searchBareWord).
inline bool endsBareWord(uchar c) { return c == ',' || c == '/' || c == '(' || c == ')' || c == '|'; }

// True when the character of n bytes at p is one of the characters of set.
bool inSet(const KoString& set, const uchar* p, uint32_t n, const uint8_t* lead) {
  const uchar* s = set.getData();
  const uint32_t len = set.getLength();
  for (uint32_t i = 0; i < len;) {
    uint32_t k = lead[s[i]] && i + 1 < len ? 2 : 1;
    if (k == n && s[i] == p[0] && (n == 1 || s[i + 1] == p[1])) return true;
    i += k;
  }
  return false;
}

}  // namespace

// The read state of one operation, kept in locals while it runs and written back at the end.
struct KoScanner::Cursor {
  explicit Cursor(const KoScanner& s)
      : text(s.text_), length(s.length_), pos(s.position_), last(s.lastLen_),
        end((s.mode_ & kModeEnd) != 0) {
    const platform::CharTables& t = kochars::tables();
    lead = t.lead;
    ctype = t.ctype;
  }

  // One character: its length, 0 at the end of the text. A lead byte in the last position
  // has no trail byte to take and counts as one byte.
  uint32_t read() {
    if (pos >= length) {
      end = true;
      last = 0;
      return 0;
    }
    uint32_t n = lead[text[pos]] && pos + 1 < length ? 2 : 1;
    pos += n;
    last = n;
    return n;
  }
  void back() {
    pos -= last;
    last = 0;
    end = false;
  }
  uchar peek() const { return pos < length ? text[pos] : 0; }
  const uchar* at(uint32_t offset) const { return text ? text + offset : nullptr; }

  bool isLetter(uchar c) const { return (ctype[c] & platform::kCtypeAlpha) || lead[c]; }
  bool isDigit(uchar c) const { return (ctype[c] & platform::kCtypeDigit) != 0; }
  // White space: the space class, or the double-byte ideographic space.
  bool isBlank(const uchar* p, uint32_t n) const {
    if (n == 1) return (ctype[*p] & platform::kCtypeSpace) != 0;
    return p[0] == 0x81 && p[1] == 0x40;
  }

  const uchar* text;
  uint32_t length;
  uint32_t pos;
  uint32_t last;
  bool end;
  const uint8_t* lead;
  const uint8_t* ctype;
};

KoToken::~KoToken() = default;

KoScanner::KoScanner() = default;

KoScanner::KoScanner(const unsigned char* bytes, uint32_t length) { setScanString(bytes, length); }

KoScanner::KoScanner(const char* text) {
  setScanString(reinterpret_cast<const uchar*>(text), text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

KoScanner::KoScanner(const KoSubString* text) {
  if (text) setScanString(text->getData(), text->getLength());
}

KoScanner::KoScanner(const KoSubString& text) { setScanString(text.getData(), text.getLength()); }

KoScanner::KoScanner(KoString* source) { setScanString(source); }

KoScanner::~KoScanner() = default;

void KoScanner::setScanString(const unsigned char* bytes, uint32_t length) {
  text_ = bytes;
  length_ = bytes ? length : 0;
  source_ = nullptr;
  position_ = 0;
  lastLen_ = 0;
  mode_ = (mode_ & ~kModeEnd) | kModeDecimal;
}

void KoScanner::setScanString(KoString* source) {
  if (source) {
    setScanString(source->getData(), source->getLength());
  } else {
    setScanString(nullptr, 0);
  }
  source_ = source;
}

void KoScanner::setQuoteChars(uint16_t q1, uint16_t q2, uint16_t q3) {
  quoteChars_[0] = q1;
  quoteChars_[1] = q2;
  quoteChars_[2] = q3;
}

void KoScanner::setPosition(uint32_t position) {
  position_ = position < length_ ? position : length_;
  lastLen_ = 0;
  mode_ &= ~kModeEnd;
}

void KoScanner::load(const Cursor& c) {
  position_ = c.pos;
  lastLen_ = static_cast<uint16_t>(c.last);
  mode_ = c.end ? (mode_ | kModeEnd) : (mode_ & ~kModeEnd);
}

bool KoScanner::isQuote(unsigned char c) const {
  // A slot of 0 quotes nothing, so a NUL byte in counted text is never a quote.
  return c != 0 && (c == quoteChars_[0] || c == quoteChars_[1] || c == quoteChars_[2]);
}

bool KoScanner::readQuoted(Cursor& c, uint32_t& len, unsigned char quote) {
  for (;;) {
    uint32_t n = c.read();
    if (!n) return false;
    len += n;
    if (c.text[c.pos - n] != quote) continue;
    if (c.peek() != quote || c.pos >= c.length) return true;
    len += c.read();  // a doubled quote stands for one quote character
  }
}

bool KoScanner::readGroup(Cursor& c, uint32_t& len, uint16_t open, uint16_t close) {
  // The depth counts in 32 bits: deeper nesting than a 16-bit count holds must not wrap to
  // "closed". The closing character is tested first, so a pair of equal characters closes.
  uint32_t depth = 1;
  for (;;) {
    uint32_t n = c.read();
    if (!n) return false;
    len += n;
    uchar b = c.text[c.pos - n];
    if (isQuote(b)) {
      if (!readQuoted(c, len, b)) return false;
    } else if (b == close) {
      if (--depth == 0) return true;
    } else if (b == open) {
      ++depth;
    }
  }
}

void KoScanner::readComment(Cursor& c, uint32_t& len, bool line) {
  len += c.read();  // the second character of the opening
  for (;;) {
    uint32_t n = c.read();
    if (!n) return;
    uchar b = c.text[c.pos - n];
    if (line && b == '\n') return;  // consumed, not part of the comment
    len += n;
    if (!line && b == '*' && c.peek() == '/') {
      len += c.read();
      return;
    }
  }
}

int32_t KoScanner::getToken(KoToken& token, SearchType search) {
  Cursor c(*this);
  const bool firstSet = extraFirstChars_.getLength() != 0;
  uint32_t n;
  const uchar* p = nullptr;
  for (;;) {
    n = c.read();
    if (!n) break;
    p = c.text + c.pos - n;
    if (!c.isBlank(p, n) || (firstSet && inSet(extraFirstChars_, p, n, c.lead))) break;
  }
  if (!n) {
    token.set(c.at(c.pos), 0, ttEnd, c.pos);
    load(c);
    return ttEnd;
  }

  const uint32_t start = c.pos - n;
  const uchar ch = *p;
  uint32_t len = n;
  int32_t type = ttNone;

  if (isQuote(ch)) {
    type = readQuoted(c, len, ch) ? ttQuoted : ttUnterminated;
  } else if (ch == '(' && (grouping_ & groupParentheses)) {
    type = readGroup(c, len, '(', ')') ? ttQuoted : ttUnterminated;
  } else if (ch == '{' && (grouping_ & groupBraces)) {
    type = readGroup(c, len, '{', '}') ? ttQuoted : ttUnterminated;
  } else if (ch == bracketOpen_) {
    type = readGroup(c, len, bracketOpen_, bracketClose_) ? ttQuoted : ttUnterminated;
  }
  if (type != ttNone) {
    token.set(p, len, type, start);
    load(c);
    return type;
  }

  const uchar next = c.peek();
  if ((mode_ & kModeComments) && ((ch == '-' && next == '-') || (ch == '/' && next == '*'))) {
    readComment(c, len, ch == '-');
    token.set(p, len, ttComment, start);
    load(c);
    return ttComment;
  }

  const bool stopSet = stopChars_.getLength() != 0;
  if (search == searchBareWord && !endsBareWord(ch)) {
    type = ttBareWord;
  } else if (search == searchExtendedName && (c.isLetter(ch) || ch == '_' || ch == '#')) {
    type = ttExtendedName;
  } else if (stopSet && !inSet(stopChars_, p, n, c.lead)) {
    type = ttWord;
  } else if (c.isLetter(ch) || ch == '_' || (firstSet && inSet(extraFirstChars_, p, n, c.lead))) {
    type = ttWord;
  } else if (c.isDigit(ch)) {
    type = ttNumber;
  } else if ((mode_ & kModeDecimal) && ch == '.' && c.pos < c.length && c.isDigit(next)) {
    type = ttDecimal;
  }
  if (type != ttNone) {
    type = continueToken(c, len, type);
    token.set(p, len, type, start);
    load(c);
    return type;
  }

  if (ch == '(' && next == '+' && c.pos + 1 < c.length && c.text[c.pos + 1] == ')') {
    c.pos += 2;
    c.last = 1;
    token.set(p, 3, ttOuterJoin, start);
    load(c);
    return ttOuterJoin;
  }

  type = ttOther;
  if (n == 1 && kOperatorIndex.at[ch]) {
    uint32_t i = kOperatorIndex.at[ch] - 1;
    type = ch;
    if (c.pos < c.length) {
      for (++i; kOperators[i] > 0xFF && (kOperators[i] >> 8) == ch; ++i) {
        if ((kOperators[i] & 0xFF) == next) {
          c.read();
          len = 2;
          type = kOperators[i];
          break;
        }
      }
    }
  }
  token.set(p, len, type, start);
  load(c);
  return type;
}

int32_t KoScanner::continueToken(Cursor& c, uint32_t& len, int32_t type) {
  const bool stopSet = stopChars_.getLength() != 0;
  const bool middleSet = extraMiddleChars_.getLength() != 0;
  // Words of letters, digits and "_" are by far the most common: a byte loop.
  if ((type == ttWord || type == ttNumber) && !stopSet && !middleSet) {
    const bool word = type == ttWord;
    uint32_t i = c.pos;
    while (i < c.length) {
      uchar b = c.text[i];
      if (word) {
        if (c.lead[b]) {
          i += i + 1 < c.length ? 2 : 1;
          continue;
        }
        if (!(c.ctype[b] & (platform::kCtypeAlpha | platform::kCtypeDigit)) && b != '_') break;
      } else if (!c.isDigit(b)) {
        break;
      }
      ++i;
    }
    len += i - c.pos;
    c.pos = i;
    c.last = 0;
    c.end = i >= c.length;
    if (word || c.end) return type;
    // A number stopped at something other than a digit: the general rule takes it on.
  }

  for (;;) {
    uint32_t n = c.read();
    if (!n) return type;
    const uchar* q = c.text + c.pos - n;
    const uchar b = *q;
    bool belongs;
    switch (type) {
      case ttNumber:
        belongs = c.isDigit(b);
        if (!belongs && b == '.' && (mode_ & kModeDecimal)) {
          belongs = true;
          type = ttDecimal;
        }
        break;
      case ttDecimal:
        belongs = c.isDigit(b);
        if (!belongs) type = ttNumber;
        break;
      case ttBareWord:
        belongs = b > 0x20 && !endsBareWord(b);
        break;
      default:  // ttWord, ttExtendedName
        if (type == ttExtendedName && (c.isLetter(b) || c.isDigit(b) || b == '_' || b == '#' || b == '$')) {
          belongs = true;
        } else if (stopSet) {
          belongs = !inSet(stopChars_, q, n, c.lead);
        } else {
          belongs = c.isLetter(b) || c.isDigit(b) || b == '_' || (middleSet && inSet(extraMiddleChars_, q, n, c.lead));
        }
        break;
    }
    if (!belongs) {
      c.back();
      return type;
    }
    len += n;
  }
}

void KoScanner::getToken(KoToken& token, uint32_t offset, uint32_t length) const {
  if (offset > length_) offset = length_;
  if (length > length_ - offset) length = length_ - offset;
  token.set(text_ ? text_ + offset : nullptr, length, ttNone, offset);
}

void KoScanner::unGetToken(const KoToken& token) { setPosition(token.getOffset()); }

void KoScanner::getDelimitedToken(KoToken& token, uint16_t delimiter) {
  Cursor c(*this);
  uint32_t n;
  for (;;) {
    n = c.read();
    if (!n || !c.isBlank(c.text + c.pos - n, n)) break;
  }
  if (!n) {
    token.set(c.at(c.pos), 0, ttEnd, c.pos);
    load(c);
    return;
  }
  const uint32_t start = c.pos - n;
  const uchar* p = c.text + start;
  if (*p == delimiter) {
    token.set(p, 0, ttNone, start);
    c.back();
    load(c);
    return;
  }

  int32_t type = ttDelimited;
  uint32_t len = n;
  uchar quote = isQuote(*p) ? *p : 0;
  for (;;) {
    n = c.read();
    if (!n) break;
    const uchar b = c.text[c.pos - n];
    if (quote) {
      // Inside a quote only its own character counts; a doubled quote closes and reopens.
      len += n;
      if (b == quote) quote = 0;
      continue;
    }
    if ((b == '(' && (grouping_ & groupParentheses)) || (b == '{' && (grouping_ & groupBraces))) {
      len += n;
      if (!readGroup(c, len, b, b == '(' ? ')' : '}')) {
        type = ttUnterminated;
        break;
      }
      continue;
    }
    if (isQuote(b)) {
      quote = b;
    } else if (b == delimiter) {
      c.back();
      break;
    }
    len += n;
  }
  if (quote) type = ttUnterminated;

  // Cut trailing white space, stepping by characters so a trail byte is never taken alone.
  uint32_t keep = 0;
  for (uint32_t i = 0; i < len;) {
    uint32_t k = c.lead[p[i]] && i + 1 < len ? 2 : 1;
    if (!c.isBlank(p + i, k)) keep = i + k;
    i += k;
  }
  token.set(p, keep, type, start);
  load(c);
}

KoStatus KoScanner::parseList(KoArray* list, unsigned char delimiter) { return fillList(list, delimiter, false); }

KoStatus KoScanner::parseListKoString(KoArray* list, unsigned char delimiter) {
  return fillList(list, delimiter, true);
}

KoStatus KoScanner::fillList(KoArray* list, unsigned char delimiter, bool copies) {
  if (!list) return KoStatusFailed;
  if (list->getFlags() & KoArray::FlagOwnsElements) {
    list->deleteContents();
  } else {
    while (list->getCount()) list->removeAtIndex(list->getCount() - 1);
  }
  list->setFlags(KoArray::FlagOwnsElements);
  for (;;) {
    KoToken item;
    getDelimitedToken(item, delimiter);
    KoSubString* element;
    if (copies) {
      KoString* copy = new KoString;
      if (copy && copy->initialize(item.getLength() ? item.getData() : reinterpret_cast<const uchar*>(""),
                                   item.getLength())) {
        delete copy;
        copy = nullptr;
      }
      element = copy;
    } else {
      element = new KoSubString(item.getData(), item.getLength());
    }
    if (!element) return KoStatusFailed;
    if (list->add(element)) {
      delete element;
      return KoStatusFailed;
    }
    // The item stopped at the delimiter or at the end. Exactly the delimiter is taken: read
    // as a token it could swallow more (a word, "--", "||") and lose items.
    if (position_ >= length_) return KoStatusOk;
    Cursor c(*this);
    c.read();
    load(c);
  }
}

uint16_t KoScanner::matchWords(KoToken& token, const char* words, bool ci) {
  if (!words) return 0;
  const uint32_t savedPos = position_;
  const uint16_t savedLast = lastLen_;
  const uint32_t savedMode = mode_;
  const KoToken* current = &token;
  KoToken next;
  for (const char* w = words;;) {
    const char* blank = std::strchr(w, ' ');
    uint32_t wlen = blank ? static_cast<uint32_t>(blank - w) : static_cast<uint32_t>(std::strlen(w));
    const char* t = reinterpret_cast<const char*>(current->getData());
    int16_t order = ci ? strCompareCi(t, current->getLength(), w, wlen) : strCompare(t, current->getLength(), w, wlen);
    if (order != 0) {
      position_ = savedPos;
      lastLen_ = savedLast;
      mode_ = savedMode;
      return 0;
    }
    if (!blank) break;
    w = blank + 1;
    getToken(next);
    current = &next;
  }
  token.setSubString(token.getData(), token.getLength() + (position_ - savedPos));
  return 1;
}

uint16_t KoScanner::isEqual(KoToken& token, const char* words) { return matchWords(token, words, false); }

uint16_t KoScanner::isEqualCi(KoToken& token, const char* words) { return matchWords(token, words, true); }

uint16_t KoScanner::isInSet(KoToken& token, const char* list) {
  for (const char* s = list; s && *s; s += std::strlen(s) + 1)
    if (matchWords(token, s, false)) return 1;
  return 0;
}

uint16_t KoScanner::isInSetCi(KoToken& token, const char* list) {
  for (const char* s = list; s && *s; s += std::strlen(s) + 1)
    if (matchWords(token, s, true)) return 1;
  return 0;
}

uint16_t KoScanner::isTokenWithin(const char* words) {
  KoToken token;
  while (getToken(token) != ttEnd)
    if (matchWords(token, words, false)) return 1;
  return 0;
}

uint16_t KoScanner::isTokenWithinCi(const char* words) {
  KoToken token;
  while (getToken(token) != ttEnd)
    if (matchWords(token, words, true)) return 1;
  return 0;
}

void KoScanner::followSource(int64_t delta, uint32_t at) {
  text_ = source_->getData();
  length_ = source_->getLength();
  if (position_ >= at) {
    int64_t moved = static_cast<int64_t>(position_) + delta;
    position_ = moved < 0 ? 0 : static_cast<uint32_t>(moved);
  }
  if (position_ > length_) position_ = length_;
  lastLen_ = 0;
}

KoStatus KoScanner::changeToken(const KoToken* token, const KoSubString& text) {
  if (!source_ || !token) return KoStatusFailed;
  const uint32_t offset = token->getOffset();
  const uint32_t oldLen = token->getLength();
  if (offset > source_->getLength() || oldLen > source_->getLength() - offset) return KoStatusFailed;
  const uint32_t newLen = text.getLength();
  if (source_->changeBytes(offset, oldLen, newLen ? text.getData() : nullptr, newLen)) return KoStatusFailed;
  // A position inside the replaced bytes goes to the end of the replacement.
  if (position_ > offset && position_ < offset + oldLen) position_ = offset + oldLen;
  followSource(static_cast<int64_t>(newLen) - oldLen, offset + oldLen);
  return KoStatusOk;
}

KoStatus KoScanner::insertToken(KoToken* token, const KoSubString& text) {
  const uint32_t n = text.getLength();
  if (!n) return KoStatusOk;
  if (!source_ || !token) return KoStatusFailed;
  const uint32_t offset = token->getOffset();
  if (offset > source_->getLength()) return KoStatusFailed;
  if (source_->changeBytes(offset, 0, text.getData(), n)) return KoStatusFailed;
  followSource(n, offset);
  token->set(text_ + offset + n, token->getLength(), token->getType(), offset + n);
  return KoStatusOk;
}
