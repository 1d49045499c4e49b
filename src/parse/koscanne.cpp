#include "ko/koscanne.h"

#include <atomic>
#include <cstring>

#include "ko/koarray.h"
#include "ko/kostr.h"
#include "ko/parsehooks.h"
#include "strings/chars.h"

// The reading steps are small and run for every token: they go into getToken whole.
#if defined(__GNUC__)
#define KO_HOT_INLINE inline __attribute__((always_inline))
#else
#define KO_HOT_INLINE inline
#endif

namespace {

using uchar = unsigned char;

std::atomic<bool> gQuickTokens{true};  // koTestQuickTokens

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

// The classes of the bytes, one table for all 256. Below 0x80 they are the same in every
// ANSI code page (no lead bytes; letters A-Z and a-z, digits 0-9, blanks 9-13 and 32).
// Bytes from 0x80 up are kClassHigh: what they are (lead byte, letter, blank) is the code
// page's business, asked of its tables only when such a byte turns up.
enum : uint8_t {
  kClassOther = 0,  // an ASCII byte with no part in words, numbers or blanks
  kClassBlank = 1,
  kClassLetter = 2,  // A-Z, a-z
  kClassDigit = 4,
  kClassUnderscore = 8,
  kClassHigh = 16,
  kClassWord = kClassLetter | kClassDigit | kClassUnderscore,  // continues a word
};
struct ByteClasses {
  uint8_t at[256] = {};
  constexpr ByteClasses() {
    for (int c = 0x80; c < 0x100; ++c) at[c] = kClassHigh;
    for (int c = 9; c <= 13; ++c) at[c] = kClassBlank;
    at[static_cast<unsigned char>(' ')] = kClassBlank;
    for (int c = 'A'; c <= 'Z'; ++c) at[c] = at[c + 32] = kClassLetter;
    at[static_cast<unsigned char>('_')] = kClassUnderscore;
    for (int c = '0'; c <= '9'; ++c) at[c] = kClassDigit;
  }
};
constexpr ByteClasses kClass;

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

// The read state of one operation, kept in locals while it runs and stored back at the end,
// with the reading steps. Its members are inline, so the steps inline into getToken.
struct KoScanner::Cursor {
  explicit Cursor(KoScanner& scanner)
      : s(scanner), text(scanner.text_), length(scanner.length_), pos(scanner.position_), last(scanner.lastLen_),
        end((scanner.mode_ & kModeEnd) != 0) {}

  void store() {
    s.position_ = pos;
    s.lastLen_ = static_cast<uint16_t>(last);
    s.mode_ = end ? (s.mode_ | kModeEnd) : (s.mode_ & ~kModeEnd);
  }

  // The code page's tables, fetched at the first byte from 0x80 up.
  const platform::CharTables& tables() {
    if (!t) t = &kochars::tables();
    return *t;
  }
  const uint8_t* leadTable() { return tables().lead; }
  bool isLead(uchar c) { return c >= 0x80 && tables().lead[c]; }
  bool isLetter(uchar c) {
    return c < 0x80 ? (kClass.at[c] & kClassLetter) != 0 : ((tables().ctype[c] & platform::kCtypeAlpha) || tables().lead[c]);
  }
  bool isDigit(uchar c) { return c < 0x80 ? (kClass.at[c] & kClassDigit) != 0 : (tables().ctype[c] & platform::kCtypeDigit) != 0; }
  // White space: the space class, or the double-byte ideographic space.
  bool isBlank(const uchar* p, uint32_t n) {
    if (n == 2) return p[0] == 0x81 && p[1] == 0x40;
    return *p < 0x80 ? (kClass.at[*p] & kClassBlank) != 0 : (tables().ctype[*p] & platform::kCtypeSpace) != 0;
  }

  // One character: its length, 0 at the end of the text. A lead byte in the last position
  // has no trail byte to take and counts as one byte.
  uint32_t read() {
    if (pos >= length) {
      end = true;
      last = 0;
      return 0;
    }
    uint32_t n = isLead(text[pos]) && pos + 1 < length ? 2 : 1;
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

  bool isQuote(uchar c) const {
    // A slot of 0 quotes nothing, so a NUL byte in counted text is never a quote.
    return c != 0 && (c == s.quoteChars[0] || c == s.quoteChars[1] || c == s.quoteChars[2]);
  }

  // Reads characters while they are white space and returns the first other one's length
  // (0 at the end); a blank that is one of firstChars stops the skipping.
  KO_HOT_INLINE uint32_t skipBlanks(const KoString* firstChars) {
    if (!firstChars) {
      // The common case as a byte loop: one-byte blanks, and lead bytes only for the
      // ideographic space.
      while (pos < length) {
        const uchar b = text[pos];
        if (b < 0x80 ? (kClass.at[b] & kClassBlank) : (tables().ctype[b] & platform::kCtypeSpace)) {
          ++pos;
        } else if (b == 0x81 && isLead(b) && pos + 1 < length && text[pos + 1] == 0x40) {
          pos += 2;
        } else {
          break;
        }
      }
      return read();
    }
    for (;;) {
      uint32_t n = read();
      if (!n) return 0;
      const uchar* p = text + pos - n;
      if (!isBlank(p, n) || inSet(*firstChars, p, n, leadTable())) return n;
    }
  }

  // The rest of a quoted literal, a group or a comment whose opening is in len bytes; false
  // when the text ended first.
  bool readQuoted(uint32_t& len, uchar quote) {
    for (;;) {
      uint32_t n = read();
      if (!n) return false;
      len += n;
      if (text[pos - n] != quote) continue;
      if (pos >= length || text[pos] != quote) return true;
      len += read();  // a doubled quote stands for one quote character
    }
  }

  bool readGroup(uint32_t& len, uint16_t open, uint16_t close) {
    // The depth counts in 32 bits: deeper nesting than a 16-bit count holds must not wrap
    // to "closed". The closing character is tested first, so a pair of equal characters
    // closes.
    uint32_t depth = 1;
    for (;;) {
      uint32_t n = read();
      if (!n) return false;
      len += n;
      uchar b = text[pos - n];
      if (isQuote(b)) {
        if (!readQuoted(len, b)) return false;
      } else if (b == close) {
        if (--depth == 0) return true;
      } else if (b == open) {
        ++depth;
      }
    }
  }

  void readComment(uint32_t& len, bool line) {
    len += read();  // the second character of the opening
    for (;;) {
      uint32_t n = read();
      if (!n) return;
      uchar b = text[pos - n];
      if (line && b == '\n') return;  // consumed, not part of the comment
      len += n;
      if (!line && b == '*' && peek() == '/') {
        len += read();
        return;
      }
    }
  }

  // Reads on while characters belong to a token of this type; returns its final type.
  KO_HOT_INLINE int32_t continueToken(uint32_t& len, int32_t type) {
    const bool stopSet = s.stopChars_.getLength() != 0;
    const bool middleSet = s.extraMiddleChars_.getLength() != 0;
    const bool decimal = (s.mode_ & kModeDecimal) != 0;
    // Words of letters, digits and "_" and runs of digits are by far the most common: byte
    // loops.
    if ((type == ttWord || type == ttNumber) && !stopSet && !middleSet) {
      uint32_t i = pos;
      if (type == ttWord) {
        while (i < length) {
          const uchar b = text[i];
          if (b < 0x80) {
            if (!(kClass.at[b] & kClassWord)) break;
            ++i;
          } else if (tables().lead[b]) {
            i += i + 1 < length ? 2 : 1;
          } else if (tables().ctype[b] & (platform::kCtypeAlpha | platform::kCtypeDigit)) {
            ++i;
          } else {
            break;
          }
        }
      } else {
        while (i < length && isDigit(text[i])) ++i;
      }
      len += i - pos;
      pos = i;
      last = 0;
      end = i >= length;
      if (type == ttWord || end || text[i] != '.' || !decimal) return type;
      // A number followed by a point: the general rule takes it on.
    }

    for (;;) {
      uint32_t n = read();
      if (!n) return type;
      const uchar* q = text + pos - n;
      const uchar b = *q;
      bool belongs;
      switch (type) {
        case ttNumber:
          belongs = isDigit(b);
          if (!belongs && b == '.' && decimal) {
            belongs = true;
            type = ttDecimal;
          }
          break;
        case ttDecimal:
          belongs = isDigit(b);
          if (!belongs) type = ttNumber;
          break;
        case ttBareWord:
          belongs = b > 0x20 && !endsBareWord(b);
          break;
        default:  // ttWord, ttExtendedName
          if (type == ttExtendedName && (isLetter(b) || isDigit(b) || b == '_' || b == '#' || b == '$')) {
            belongs = true;
          } else if (stopSet) {
            belongs = !inSet(s.stopChars_, q, n, leadTable());
          } else {
            belongs = isLetter(b) || isDigit(b) || b == '_' || (middleSet && inSet(s.extraMiddleChars_, q, n, leadTable()));
          }
          break;
      }
      if (!belongs) {
        back();
        return type;
      }
      len += n;
    }
  }

  KoScanner& s;
  const uchar* text;
  uint32_t length;
  uint32_t pos;
  uint32_t last;
  bool end;
  const platform::CharTables* t = nullptr;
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
  quoteChars[0] = q1;
  quoteChars[1] = q2;
  quoteChars[2] = q3;
}

void KoScanner::setBrackets(uint16_t open, uint16_t close) {
  bracketOpen_ = open;
  bracketClose_ = close;
}

// Read for every token: the owner may change quoteChars between any two.
bool KoScanner::wordQuotes() const {
  auto word = [](uint16_t c) { return c < 0x80 && (kClass.at[c] & kClassWord) != 0; };
  return word(quoteChars[0]) || word(quoteChars[1]) || word(quoteChars[2]) || word(bracketOpen_);
}

void KoScanner::setPosition(uint32_t position) {
  position_ = position < length_ ? position : length_;
  lastLen_ = 0;
  mode_ &= ~kModeEnd;
}

// The common path: no extra or stop characters, and only ASCII bytes in reach. It reads
// words, numbers and operators through the byte classes alone, as the general steps would,
// and hands anything else (quotes, groups, comments, bytes from 0x80 up) to them by
// returning ttNone without having moved.
KO_HOT_INLINE int32_t KoScanner::quickToken(KoToken& token) {
  const uchar* const text = text_;
  const uint32_t length = length_;
  uint32_t pos = position_;
  while (pos < length && kClass.at[text[pos]] == kClassBlank) ++pos;
  if (pos >= length) {
    position_ = pos;
    lastLen_ = 0;
    mode_ |= kModeEnd;
    token.set(text ? text + pos : nullptr, 0, ttEnd, pos);
    return ttEnd;
  }
  const uchar ch = text[pos];
  const uint8_t k = kClass.at[ch];
  if (k & kClassHigh) return ttNone;
  uint32_t i = pos + 1;
  int32_t type;
  if (ch != 0 && (ch == quoteChars[0] || ch == quoteChars[1] || ch == quoteChars[2])) {
    // A quoted literal; a doubled quote stands for one quote character.
    for (;;) {
      while (i < length && text[i] != ch && text[i] < 0x80) ++i;
      if (i >= length) break;
      if (text[i] != ch) return ttNone;
      if (++i >= length || text[i] != ch) {
        position_ = i;
        lastLen_ = 1;
        token.set(text + pos, i - pos, ttQuoted, pos);
        return ttQuoted;
      }
      ++i;
    }
    position_ = length;
    lastLen_ = 0;
    mode_ |= kModeEnd;
    token.set(text + pos, length - pos, ttUnterminated, pos);
    return ttUnterminated;
  }
  if (ch == bracketOpen_) return ttNone;
  if (k & (kClassLetter | kClassUnderscore)) {
    while (i < length && (kClass.at[text[i]] & kClassWord)) ++i;
    type = ttWord;
  } else if (k & kClassDigit) {
    while (i < length && kClass.at[text[i]] == kClassDigit) ++i;
    type = ttNumber;
    if (i < length && text[i] == '.' && (mode_ & kModeDecimal)) {
      // A point and more digits; the number is a decimal only when it reaches the end.
      for (++i; i < length && kClass.at[text[i]] == kClassDigit;) ++i;
      if (i >= length) type = ttDecimal;
    }
  } else {
    const uchar next = i < length ? text[i] : 0;
    if ((ch == '(' && ((grouping_ & groupParentheses) || next == '+')) || (ch == '{' && (grouping_ & groupBraces)) ||
        (ch == '.' && (mode_ & kModeDecimal) && (kClass.at[next] & (kClassDigit | kClassHigh))))
      return ttNone;
    if ((mode_ & kModeComments) && ((ch == '-' && next == '-') || (ch == '/' && next == '*'))) {
      // A line comment ends before its line break, which is read with it; a block comment
      // takes its closing "*/".
      const bool line = ch == '-';
      for (++i; i < length && text[i] < 0x80; ++i) {
        if (line ? text[i] == '\n' : (text[i] == '*' && i + 1 < length && text[i + 1] == '/')) break;
      }
      if (i >= length) {
        position_ = length;
        lastLen_ = 0;
        mode_ |= kModeEnd;
        token.set(text + pos, length - pos, ttComment, pos);
        return ttComment;
      }
      if (text[i] >= 0x80) return ttNone;
      position_ = line ? i + 1 : i + 2;
      lastLen_ = 1;
      token.set(text + pos, line ? i - pos : i + 2 - pos, ttComment, pos);
      return ttComment;
    }
    type = ttOther;
    if (kOperatorIndex.at[ch]) {
      type = ch;
      for (uint32_t o = kOperatorIndex.at[ch]; kOperators[o] > 0xFF && (kOperators[o] >> 8) == ch; ++o) {
        if (next && (kOperators[o] & 0xFF) == next) {
          ++i;
          type = kOperators[o];
          break;
        }
      }
    }
    position_ = i;
    lastLen_ = 1;
    token.set(text + pos, i - pos, type, pos);
    return type;
  }
  // A word or number that stops at a byte from 0x80 up may go on in the code page's terms.
  if (i < length && text[i] >= 0x80) return ttNone;
  position_ = i;
  lastLen_ = 0;
  mode_ = i >= length ? (mode_ | kModeEnd) : (mode_ & ~kModeEnd);
  token.set(text + pos, i - pos, type, pos);
  return type;
}

void koTestQuickTokens(bool on) { gQuickTokens.store(on, std::memory_order_relaxed); }

bool koQuickTokens() { return gQuickTokens.load(std::memory_order_relaxed); }

int32_t KoScanner::getToken(KoToken& token, SearchType search) {
  if (search == searchDefault && gQuickTokens.load(std::memory_order_relaxed) &&
      (extraFirstChars_.getLength() | extraMiddleChars_.getLength() | stopChars_.getLength()) == 0) {
    const int32_t type = quickToken(token);
    if (type != ttNone) return type;
  }
  return generalToken(token, search);
}

int32_t KoScanner::generalToken(KoToken& token, SearchType search) {
  Cursor c(*this);
  const bool firstSet = extraFirstChars_.getLength() != 0;
  const uint32_t n = c.skipBlanks(firstSet ? &extraFirstChars_ : nullptr);
  if (!n) {
    token.set(c.at(c.pos), 0, ttEnd, c.pos);
    c.store();
    return ttEnd;
  }

  const uint32_t start = c.pos - n;
  const uchar* p = c.text + start;
  const uchar ch = *p;
  uint32_t len = n;
  int32_t type = ttNone;

  // Words and numbers, most tokens of most texts, skip the steps that cannot apply to them
  // while no quote or bracket character is a letter, digit or "_".
  if (ch < 0x80 && (kClass.at[ch] & kClassWord) && search == searchDefault && !wordQuotes() &&
      stopChars_.getLength() == 0 && (!firstSet || !(kClass.at[ch] & kClassDigit))) {
    type = c.continueToken(len, (kClass.at[ch] & kClassDigit) ? ttNumber : ttWord);
    token.set(p, len, type, start);
    c.store();
    return type;
  }

  if (c.isQuote(ch)) {
    type = c.readQuoted(len, ch) ? ttQuoted : ttUnterminated;
  } else if (ch == '(' && (grouping_ & groupParentheses)) {
    type = c.readGroup(len, '(', ')') ? ttQuoted : ttUnterminated;
  } else if (ch == '{' && (grouping_ & groupBraces)) {
    type = c.readGroup(len, '{', '}') ? ttQuoted : ttUnterminated;
  } else if (ch == bracketOpen_) {
    type = c.readGroup(len, bracketOpen_, bracketClose_) ? ttQuoted : ttUnterminated;
  }
  if (type != ttNone) {
    token.set(p, len, type, start);
    c.store();
    return type;
  }

  const uchar next = c.peek();
  if ((mode_ & kModeComments) && ((ch == '-' && next == '-') || (ch == '/' && next == '*'))) {
    c.readComment(len, ch == '-');
    token.set(p, len, ttComment, start);
    c.store();
    return ttComment;
  }

  if (search == searchBareWord && !endsBareWord(ch)) {
    type = ttBareWord;
  } else if (search == searchExtendedName && (c.isLetter(ch) || ch == '_' || ch == '#')) {
    type = ttExtendedName;
  } else if (stopChars_.getLength() != 0 && !inSet(stopChars_, p, n, c.leadTable())) {
    type = ttWord;
  } else if (c.isLetter(ch) || ch == '_' || (firstSet && inSet(extraFirstChars_, p, n, c.leadTable()))) {
    type = ttWord;
  } else if (c.isDigit(ch)) {
    type = ttNumber;
  } else if ((mode_ & kModeDecimal) && ch == '.' && c.isDigit(next)) {
    type = ttDecimal;
  }
  if (type != ttNone) {
    type = c.continueToken(len, type);
    token.set(p, len, type, start);
    c.store();
    return type;
  }

  if (ch == '(' && next == '+' && c.pos + 1 < c.length && c.text[c.pos + 1] == ')') {
    c.pos += 2;
    c.last = 1;
    token.set(p, 3, ttOuterJoin, start);
    c.store();
    return ttOuterJoin;
  }

  type = ttOther;
  if (n == 1 && kOperatorIndex.at[ch]) {
    type = ch;
    if (next) {
      for (uint32_t i = kOperatorIndex.at[ch]; kOperators[i] > 0xFF && (kOperators[i] >> 8) == ch; ++i) {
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
  c.store();
  return type;
}

void KoScanner::getToken(KoToken& token, uint32_t offset, uint32_t length) const {
  if (offset > length_) offset = length_;
  if (length > length_ - offset) length = length_ - offset;
  token.set(text_ ? text_ + offset : nullptr, length, ttNone, offset);
}

int32_t KoScanner::peekToken(KoToken& token) {
  const uint32_t savedPos = position_;
  const uint16_t savedLast = lastLen_;
  const uint32_t savedMode = mode_;
  const int32_t type = getToken(token);
  position_ = savedPos;
  lastLen_ = savedLast;
  mode_ = savedMode;
  return type;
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
    c.store();
    return;
  }
  const uint32_t start = c.pos - n;
  const uchar* p = c.text + start;
  if (*p == delimiter) {
    token.set(p, 0, ttNone, start);
    c.back();
    c.store();
    return;
  }

  int32_t type = ttDelimited;
  uint32_t len = n;
  uchar quote = c.isQuote(*p) ? *p : 0;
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
      if (!c.readGroup(len, b, b == '(' ? ')' : '}')) {
        type = ttUnterminated;
        break;
      }
      continue;
    }
    if (c.isQuote(b)) {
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
    uint32_t k = c.isLead(p[i]) && i + 1 < len ? 2 : 1;
    if (!c.isBlank(p + i, k)) keep = i + k;
    i += k;
  }
  token.set(p, keep, type, start);
  c.store();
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
    c.store();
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
