#include "ko/kolexer.h"

#include <cstring>

#include "ko/parsehooks.h"
#include "ko/ram.h"

namespace {

using uchar = unsigned char;

// lexPunctuationType as a table, for the lexer's inner loop.
struct PunctuationIndex {
  int16_t type[256] = {};
  constexpr PunctuationIndex() {
    for (int c = 0; c < 256; ++c) type[c] = lexPunctuationType(static_cast<uchar>(c));
  }
};
constexpr PunctuationIndex kPunctuationIndex;

// Saved sub-positions of the states that a place in a token cannot describe.
constexpr int16_t kSavedPending = -1;       // the saved token is read again next
constexpr int16_t kSavedInsideGiven = -2;   // a literal's blank inside was handed out
constexpr int16_t kSavedContentsTaken = -3;  // takeLiteralContents took the inside
constexpr int16_t kSavedClosed = -4;        // the closing quote was handed out

// Scanner tokens handed out one character at a time: two-character operators and "(+)".
bool severalCharacters(const KoToken& t) { return t.getType() == ttOuterJoin || t.getType() > 0xFF; }

uint32_t textLen(const char* s) { return s ? static_cast<uint32_t>(std::strlen(s)) : 0; }

// Does set hold exactly the bytes of a followed by those of b?
bool setIs(const KoString& set, const char* a, const char* b) {
  uint32_t la = textLen(a), lb = textLen(b);
  if (set.getLength() != la + lb) return false;
  return (!la || std::memcmp(set.getData(), a, la) == 0) && (!lb || std::memcmp(set.getData() + la, b, lb) == 0);
}

KoStatus setTo(KoString& set, const char* a, const char* b) {
  if (setIs(set, a, b)) return KoStatusOk;
  set.unInitialize();
  if (a && set.concat(a)) return KoStatusFailed;
  if (b && set.concat(b)) return KoStatusFailed;
  return KoStatusOk;
}

// Appends text to set; returns false (and the length to cut back to) on failure.
bool append(KoString& set, const char* text) { return !text || !*text || set.concat(text) == KoStatusOk; }

void cutBack(KoString& set, uint32_t length) {
  if (set.getLength() > length) (void)set.changeBytes(length, set.getLength() - length, nullptr, 0);  // never allocates
}

}  // namespace

KoLexer::KoLexer() : text_(inlineText_), textRoom_(sizeof inlineText_), quick_(koQuickTokens()) { inlineText_[0] = '\0'; }

KoLexer::KoLexer(const char* text, KoKeywordList* keywords) : KoLexer() {
  main_.setScanString(reinterpret_cast<const uchar*>(text), textLen(text));
  main_.setDecimalNumbers(false);
  keywords_ = keywords;
}

KoLexer::~KoLexer() {
  if (text_ != inlineText_) ramFree(text_);
  ramFree(validFirst_);
  ramFree(validMiddle_);
  ramFree(valid_);
}

KoScanner* KoLexer::currentScanner() {
  peekedValid_ = false;  // the caller may reconfigure it
  return &current();
}

bool KoLexer::inLiteral() const { return literalPhase(); }

void KoLexer::setQuoteChars(uint16_t q1, uint16_t q2, uint16_t q3) {
  peekedValid_ = false;
  current().setQuoteChars(q1, q2, q3);
}

KoStatus KoLexer::setCharSets(const char* validFirst, const char* validMiddle, const char* valid) {
  peekedValid_ = false;
  char* copies[3] = {nullptr, nullptr, nullptr};
  const char* given[3] = {validFirst, validMiddle, valid};
  for (int i = 0; i < 3; ++i) {
    if (given[i] && !(copies[i] = ramAllocStr(given[i]))) {
      for (char* c : copies) ramFree(c);
      return KoStatusFailed;
    }
  }
  KoString& first = main_.extraFirstChars();
  KoString& middle = main_.extraMiddleChars();
  const uint32_t firstLen = first.getLength(), middleLen = middle.getLength();
  bool ok = append(first, validFirst) && append(first, valid) && append(middle, validMiddle) && append(middle, valid);
  // The literal scanner is set up here too, so that opening a literal allocates nothing.
  if (ok && !literalPhase())
    ok = setTo(literal_.extraFirstChars(), copies[0], copies[2]) == KoStatusOk &&
         setTo(literal_.extraMiddleChars(), copies[1], copies[2]) == KoStatusOk;
  if (!ok) {
    cutBack(first, firstLen);
    cutBack(middle, middleLen);
    for (char* c : copies) ramFree(c);
    return KoStatusFailed;
  }
  ramFree(validFirst_);
  ramFree(validMiddle_);
  ramFree(valid_);
  validFirst_ = copies[0];
  validMiddle_ = copies[1];
  valid_ = copies[2];
  return KoStatusOk;
}

KoStatus KoLexer::configureLiteral(KoScanner& s, const KoToken& literal) const {
  // The inside, from the byte after the opening quote, read as a fresh scanner would.
  if (setTo(s.extraFirstChars(), validFirst_, valid_) || setTo(s.extraMiddleChars(), validMiddle_, valid_))
    return KoStatusFailed;
  s.stopChars().unInitialize();
  const uint32_t length = literal.getLength();
  s.setScanString(length >= 2 ? literal.getData() + 1 : nullptr, length >= 2 ? length - 2 : 0);
  s.setDecimalNumbers(false);
  s.setQuoteChars(0, 0, 0);
  s.setGrouping(0);
  s.setBrackets(KoScanner::kNoBracket, KoScanner::kNoBracket);
  s.setComments(false);
  return KoStatusOk;
}

KoStatus KoLexer::setText(const unsigned char* text, uint32_t length) {
  if (length >= textRoom_) {
    if (length == 0xFFFFFFFFu) return KoStatusFailed;
    char* room = static_cast<char*>(ramAlloc(length + 1));
    if (!room) return KoStatusFailed;
    if (text_ != inlineText_) ramFree(text_);
    text_ = room;
    textRoom_ = length + 1;
  }
  if (length) std::memmove(text_, text, length);
  text_[length] = '\0';
  return KoStatusOk;
}

KoStatus KoLexer::handOut(int16_t type, const unsigned char* text, uint32_t length) {
  lastType_ = type;
  if (length < textRoom_) {
    // The copy fits and so cannot fail: it is made when the text is asked for.
    unCopied_ = text;
    unCopiedLength_ = length;
    copyDue_ = true;
    return KoStatusOk;
  }
  copyDue_ = false;
  if (setText(text, length)) {
    lastType_ = lxNone;
    text_[0] = '\0';
    return KoStatusFailed;
  }
  return KoStatusOk;
}

const char* KoLexer::getTokenText() const {
  if (copyDue_) {
    if (unCopiedLength_) std::memcpy(text_, unCopied_, unCopiedLength_);
    text_[unCopiedLength_] = '\0';
    copyDue_ = false;
  }
  return text_;
}

bool KoLexer::mapToken(const KoToken& t, int16_t sub, int16_t* mapped) const {
  const int32_t type = t.getType();
  int16_t out = lxNone;
  if (severalCharacters(t)) {
    if (sub >= 0 && sub < static_cast<int32_t>(t.getLength())) out = kPunctuationIndex.type[t.getData()[sub]];
  } else {
    switch (type) {
      case ttNone:
      case ttEnd:
      case ttQuoted:
      case ttUnterminated:
      case ttNumber:
        *mapped = static_cast<int16_t>(type);
        return true;
      case ttWord:
        if (!keywords_ || keywords_->lookup(t.getData(), t.getLength(), mapped) != KoStatusOk) *mapped = lxIdentifier;
        return true;
      case ttOther:  // of these only "[", "\", "]", "^", "_" and "~" have a type
        if (t.getLength() == 1) out = kPunctuationIndex.type[t.getData()[0]];
        break;
      default:
        // One-character operators; bare words, extended names, items, decimals and
        // comments have no type.
        if (type > ttOuterJoin && type <= 0xFF) out = kPunctuationIndex.type[type];
        break;
    }
  }
  *mapped = out;
  return out != lxNone;
}

KoStatus KoLexer::handOutMapped() {
  int16_t type;
  bool known;
  if (severalCharacters(token_)) {
    known = mapToken(token_, sub_, &type);
    const unsigned char* at = token_.getData() + sub_;
    ++sub_;
    if (handOut(type, at, 1)) return KoStatusFailed;
  } else {
    known = mapToken(token_, 0, &type);
    if (handOut(type, token_.getData(), token_.getLength())) return KoStatusFailed;
  }
  return known ? KoStatusOk : KoStatusFailed;
}

// The tokens of most texts, words, numbers, one-character operators and the end, mapped
// as handOutMapped maps them; false for any other (nothing is then handed out).
bool KoLexer::handOutPlain() {
  if (!quick_) return false;
  const int32_t t = token_.getType();
  const uint32_t length = token_.getLength();
  int16_t mapped = lxNone;
  if (t == ttWord) {
    if (!keywords_ || keywords_->lookup(token_.getData(), length, &mapped) != KoStatusOk) mapped = lxIdentifier;
  } else if (t == ttNumber || t == ttEnd) {
    mapped = static_cast<int16_t>(t);
  } else if (t > ttOuterJoin && t <= 0xFF) {
    mapped = kPunctuationIndex.type[t];
  }
  if (mapped == lxNone || length >= textRoom_) return false;
  lastType_ = mapped;
  unCopied_ = token_.getData();
  unCopiedLength_ = length;
  copyDue_ = true;
  return true;
}

KoStatus KoLexer::nextToken(int16_t* type, const char** text) {
  KoStatus status;
  steppedBack_ = false;
  if (sub_ > 0 && sub_ < static_cast<int32_t>(token_.getLength()) && (phase_ == kOut || phase_ == kReading)) {
    status = handOutMapped();
  } else if (!literalPhase()) {
    if (peekedValid_ && quick_ && main_.getReadState() == peekedFrom_) {
      token_ = peeked_;
      main_.setReadState(peekedTo_);
    } else {
      main_.getToken(token_);
    }
    peekedValid_ = false;
    sub_ = 0;
    pending_ = false;
    phase_ = kOut;
    if (token_.getType() == ttQuoted) {
      // Open the literal up: its quotes and the tokens of its inside come one by one.
      if (configureLiteral(literal_, token_)) {
        main_.unGetToken(token_);
        pending_ = true;
        (void)handOut(lxNone, nullptr, 0);  // an empty text always fits
        status = KoStatusFailed;
      } else {
        literalToken_ = token_;
        phase_ = kOpened;
        status = handOut(lxLiteralQuote, token_.getData(), 1);
      }
    } else {
      status = handOutPlain() ? KoStatusOk : handOutMapped();
    }
  } else {
    const Phase before = phase_;
    literal_.getToken(token_);
    sub_ = 0;
    pending_ = false;
    if (token_.getType() != ttEnd) {
      phase_ = kReading;
      status = handOutMapped();
    } else if (before == kOpened) {
      // Nothing but blanks inside: the inside is one identifier, empty or blank.
      phase_ = kInsideGiven;
      status = handOut(lxIdentifier, literal_.getText(), literal_.getLength());
    } else {
      phase_ = kClosed;
      token_ = literalToken_;
      status = handOut(lxLiteralQuote, literalToken_.getData() + literalToken_.getLength() - 1, 1);
    }
  }
  if (type) *type = lastType_;
  if (text) *text = getTokenText();
  return status;
}

KoStatus KoLexer::reenterLiteral() {
  if (configureLiteral(literal_, literalToken_)) return KoStatusFailed;
  // Back to just before the closing quote: the literal scanner at its end, in the state
  // that its last token (or its blank inside) left.
  literal_.getToken(token_);
  if (token_.getType() == ttEnd) {
    phase_ = kInsideGiven;
  } else {
    literal_.setPosition(literal_.getLength());
    literal_.getToken(token_);
    phase_ = kReading;
  }
  sub_ = 0;
  pending_ = false;
  return KoStatusOk;
}

KoStatus KoLexer::stepBack() {
  steppedBack_ = true;
  switch (phase_) {
    case kClosed:
      return reenterLiteral();
    case kOpened:
      // Before the opening quote: out of the literal, the quoted token is read again.
      phase_ = kOut;
      main_.unGetToken(literalToken_);
      token_ = literalToken_;
      sub_ = 0;
      pending_ = true;
      return KoStatusOk;
    case kInsideGiven:
    case kContentsTaken:
      // Before the inside: right after the opening quote.
      phase_ = kOpened;
      literal_.setPosition(0);
      token_ = literalToken_;
      sub_ = 0;
      pending_ = false;
      return KoStatusOk;
    case kOut:
    case kReading:
      if (sub_ > 0) {
        if (--sub_ > 0) return KoStatusOk;
      } else if (pending_) {
        return KoStatusOk;
      }
      current().unGetToken(token_);
      pending_ = true;
      return KoStatusOk;
  }
  return KoStatusOk;
}

KoStatus KoLexer::savePosition(KoToken** token, int16_t* subPosition, KoScanner** literalScanner,
                               KoToken* literalToken) const {
  if (token) *token = nullptr;
  if (literalScanner) *literalScanner = nullptr;
  if (subPosition) *subPosition = 0;
  if (!token || !subPosition || !literalScanner) return KoStatusFailed;

  int16_t sub = sub_;
  const KoToken* saved = &token_;
  switch (phase_) {
    case kOut:
    case kReading:
      if (pending_) {
        sub = kSavedPending;
      } else if (phase_ == kOut && token_.getType() == ttNone) {
        saved = nullptr;  // nothing read yet
      }
      break;
    case kClosed:
      sub = kSavedClosed;
      saved = &literalToken_;
      break;
    case kOpened:
      saved = nullptr;
      sub = 0;
      break;
    case kInsideGiven:
      sub = kSavedInsideGiven;
      break;
    case kContentsTaken:
      sub = kSavedContentsTaken;
      break;
  }

  KoToken* copy = nullptr;
  if (saved && !(copy = new KoToken(*saved))) return KoStatusFailed;
  KoScanner* scanner = nullptr;
  if (literalPhase()) {
    scanner = new KoScanner;
    if (!scanner || configureLiteral(*scanner, literalToken_)) {
      delete scanner;
      delete copy;
      return KoStatusFailed;
    }
    scanner->setPosition(literal_.getPosition());
  }
  *token = copy;
  *subPosition = sub;
  *literalScanner = scanner;
  if (literalToken) *literalToken = literalToken_;
  return KoStatusOk;
}

KoStatus KoLexer::restorePosition(const KoToken* token, int16_t subPosition, const KoScanner* literalScanner,
                                  const KoToken* literalToken) {
  steppedBack_ = false;
  // Scanner tokens are read again from their offsets, so the scanners stand where they
  // stood; a saved place from another text is refused.
  auto fits = [](const KoScanner& s, const KoToken& t) {
    return t.getOffset() <= s.getLength() && t.getLength() <= s.getLength() - t.getOffset();
  };
  if (literalScanner) {
    if (!literalToken || !fits(main_, *literalToken)) return KoStatusFailed;
    KoToken literal;
    main_.setPosition(literalToken->getOffset());
    main_.getToken(literal);
    if (literal.getType() != ttQuoted || literal.getLength() != literalToken->getLength()) return KoStatusFailed;
    if (configureLiteral(literal_, literal)) return KoStatusFailed;
    literalToken_ = literal;
    if (token && !fits(literal_, *token)) return KoStatusFailed;
    sub_ = 0;
    pending_ = false;
    if (!token) {
      phase_ = kOpened;
      token_ = literalToken_;
    } else if (subPosition == kSavedPending) {
      phase_ = kReading;
      literal_.unGetToken(*token);
      token_ = *token;
      token_.setSubString(literal_.getText() + token->getOffset(), token->getLength());
      pending_ = true;
    } else {
      literal_.unGetToken(*token);
      literal_.getToken(token_);
      if (subPosition == kSavedInsideGiven) {
        phase_ = kInsideGiven;
      } else if (subPosition == kSavedContentsTaken) {
        phase_ = kContentsTaken;
      } else {
        phase_ = kReading;
        sub_ = subPosition > 0 ? subPosition : 0;
      }
    }
  } else {
    sub_ = 0;
    pending_ = false;
    phase_ = kOut;
    if (!token) {
      main_.setPosition(0);
      token_ = KoToken();
    } else {
      if (!fits(main_, *token)) return KoStatusFailed;
      main_.unGetToken(*token);
      if (subPosition == kSavedPending) {
        token_ = *token;
        token_.setSubString(main_.getText() + token->getOffset(), token->getLength());
        pending_ = true;
      } else {
        main_.getToken(token_);
        if (subPosition == kSavedClosed) {
          literalToken_ = token_;
          phase_ = kClosed;
        } else {
          sub_ = subPosition > 0 ? subPosition : 0;
        }
      }
    }
  }
  return handOutAgain();
}

namespace {
// Place keys: the byte offset of the scanner token (of the literal, for a closing quote) in
// the low 32 bits, the place within an operator of several characters above it, and a bit
// for a closing quote; the top bit keeps every key nonzero.
constexpr uint64_t kKeyValid = 1ull << 63;
constexpr uint64_t kKeyClosed = 1ull << 62;
constexpr int kKeySubShift = 32;
}  // namespace

uint64_t KoLexer::placeKey() const {
  if (pending_ || steppedBack_) return 0;
  if (phase_ == kClosed) return kKeyValid | kKeyClosed | literalToken_.getOffset();
  if (phase_ != kOut || token_.getType() == ttNone || sub_ < 0) return 0;
  return kKeyValid | (static_cast<uint64_t>(static_cast<uint16_t>(sub_)) << kKeySubShift) | token_.getOffset();
}

KoStatus KoLexer::restorePlace(uint64_t key) {
  if (!(key & kKeyValid)) return KoStatusFailed;
  const uint32_t offset = static_cast<uint32_t>(key);
  if (offset > main_.getLength()) return KoStatusFailed;
  steppedBack_ = false;
  main_.setPosition(offset);
  pending_ = false;
  if (key & kKeyClosed) {
    main_.getToken(token_);
    if (token_.getType() != ttQuoted) return KoStatusFailed;
    literalToken_ = token_;
    sub_ = 0;
    phase_ = kClosed;
  } else {
    main_.getToken(token_);
    phase_ = kOut;
    sub_ = static_cast<int16_t>((key >> kKeySubShift) & 0xFFFF);
  }
  return handOutAgain();
}

KoStatus KoLexer::peekToken(int16_t* type, const char** text) {
  if (pending_ || steppedBack_ || (phase_ != kOut && phase_ != kClosed)) return KoStatusFailed;
  const unsigned char* at;
  uint32_t length;
  int16_t mapped = lxNone;
  KoToken next;
  if (phase_ == kOut && severalCharacters(token_) && sub_ > 0 && sub_ < static_cast<int32_t>(token_.getLength())) {
    // The rest of an operator comes a character at a time.
    at = token_.getData() + sub_;
    length = 1;
    mapped = kPunctuationIndex.type[*at];
  } else {
    // Read as getToken reads it, and kept for the nextToken that follows.
    peekedFrom_ = main_.getReadState();
    main_.getToken(next);
    peekedTo_ = main_.getReadState();
    main_.setReadState(peekedFrom_);
    peeked_ = next;
    peekedValid_ = true;
    at = next.getData();
    length = next.getLength();
    if (next.getType() == ttQuoted) {
      mapped = lxLiteralQuote;
      length = 1;
    } else if (severalCharacters(next)) {
      if (length) mapped = kPunctuationIndex.type[*at];
      length = 1;
    } else if (!mapToken(next, 0, &mapped)) {
      mapped = lxNone;
    }
  }
  if (mapped == lxNone) return KoStatusFailed;
  *type = mapped;
  if (text) {
    if (length < sizeof peekText_) {
      if (length) std::memcpy(peekText_, at, length);
      peekText_[length] = '\0';
      *text = peekText_;
    } else {
      *text = nullptr;
    }
  }
  return KoStatusOk;
}

KoStatus KoLexer::handOutAgain() {
  if (pending_) return handOut(lxNone, nullptr, 0);
  switch (phase_) {
    case kOpened:
      return handOut(lxLiteralQuote, literalToken_.getData(), 1);
    case kClosed:
      return handOut(lxLiteralQuote, literalToken_.getData() + literalToken_.getLength() - 1, 1);
    case kInsideGiven:
      return handOut(lxIdentifier, literal_.getText(), literal_.getLength());
    case kContentsTaken:
      return handOut(lxLiteralContents, literal_.getText(), literal_.getLength());
    case kOut:
    case kReading: {
      int16_t type;
      if (sub_ > 0 && severalCharacters(token_)) {
        const int16_t at = static_cast<int16_t>(sub_ - 1);
        mapToken(token_, at, &type);
        return handOut(type, token_.getData() + at, 1);
      }
      mapToken(token_, 0, &type);
      return handOut(type, token_.getData(), token_.getLength());
    }
  }
  return KoStatusOk;
}

KoStatus KoLexer::takeLiteralContents(const char** text) {
  if (!literalPhase()) return KoStatusFailed;
  if (handOut(lxLiteralContents, literal_.getText(), literal_.getLength())) return KoStatusFailed;
  // Nothing of the inside is left to hand out, not even the rest of an operator: the
  // closing quote comes next.
  literal_.setPosition(literal_.getLength());
  literal_.getToken(token_);
  sub_ = 0;
  pending_ = false;
  phase_ = kContentsTaken;
  if (text) *text = getTokenText();
  return KoStatusOk;
}
