#include "ko/kovaluep.h"

#include <cstring>

#include "ko/koerror.h"
#include "ko/kostr.h"
#include "ko/ram.h"
#include "strings/chars.h"

namespace {

using uchar = unsigned char;


KoSubString view(const char* text) {
  return KoSubString(reinterpret_cast<const uchar*>(text), text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

bool equalsCi(const KoSubString& a, const char* word) {
  KoSubString w = view(word);
  return a.getLength() == w.getLength() && a.KoSubString::compare(&w) == 0;
}

// Bytes of the character at p with left bytes available.
uint32_t charLen(const uchar* p, uint32_t left) { return left >= 2 && kochars::isLead(p[0]) ? 2 : 1; }

// A blank in the scanner's sense, or 0: its length otherwise.
uint32_t blankLen(const uchar* p, uint32_t left) {
  if (kochars::isSpace(p[0])) return 1;
  return left >= 2 && kochars::isDbcsSpace(p) ? 2 : 0;
}

// Where a brace group that opens at p[0] closes: the offset behind its "}", or 0 when it
// runs into the end. "}}" inside is an escaped brace, as ODBC writes them.
uint32_t braceEnd(const uchar* p, uint32_t n) {
  for (uint32_t i = 1; i < n;) {
    uint32_t len = charLen(p + i, n - i);
    if (len == 1 && p[i] == '}') {
      if (i + 1 < n && p[i + 1] == '}') {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i += len;
  }
  return 0;
}

}  // namespace

KoValueParser::KoValueParser(const KoSubString* text, unsigned char separator, const char* name)
    : separator_(separator), name_(name), scanner_(text) {
  attributes_.setIgnoreCase(1);
}

KoValueParser::~KoValueParser() { clear(); }

void KoValueParser::clear() {
  attributes_.deleteKeyAndData();
  ramFree(index_);
  index_ = nullptr;
  indexSize_ = 0;
  ramFree(marks_);
  marks_ = nullptr;
  markCount_ = 0;
  cursor_ = 0;
}

bool KoValueParser::isSeparator(const KoToken& token) const {
  // The separator comes as an operator or a stray character; "||" with "|" as separator
  // is two separators, of which this takes the first.
  int32_t type = token.getType();
  return token.getLength() && token.getData()[0] == separator_ && (type == ttOther || type > ttOuterJoin);
}

KoError& KoValueParser::reportParseError(uint32_t offset) {
  if (name_) return errAddError(kMsgParseErrorNamed) << offset << name_;
  return errAddError(kMsgParseError) << offset;
}

KoStatus KoValueParser::initialize() {
  clear();
  scanner_.setPosition(0);
  for (;;) {
    scanner_.getToken(token_);
    if (token_.getType() == ttEnd) break;
    if (isSeparator(token_)) {
      scanner_.setPosition(token_.getOffset() + 1);
      continue;
    }
    if (readAttribute()) return KoStatusFailed;
    if (token_.getType() == ttEnd) break;
    if (!isSeparator(token_)) {
      reportParseError(token_.getOffset());
      return KoStatusFailed;
    }
    scanner_.setPosition(token_.getOffset() + 1);
  }
  return resetUnused();
}

KoStatus KoValueParser::readAttribute() {
  if (token_.getType() != ttWord) {
    reportParseError(token_.getOffset());
    return KoStatusFailed;
  }
  // Words that follow directly belong to the key, with the blanks between them.
  uint32_t keyStart = token_.getOffset();
  uint32_t keyEnd = keyStart + token_.getLength();
  while (scanner_.getToken(token_) == ttWord) keyEnd = token_.getOffset() + token_.getLength();
  KoSubString key(scanner_.getText() + keyStart, keyEnd - keyStart);

  bool present = find(&key) != attributes_.getCount();
  if (present && !equalsCi(key, "Driver")) {
    // The key, never the value: a repeated PWD must not put a password in the record.
    KoError& record = reportParseError(token_.getOffset());
    if (!record.isDummy()) errAppendText(kMsgSpecifiedTwice) << key;
    return KoStatusFailed;
  }
  if (equalsCi(key, "ODBC")) return KoStatusOk;  // a bare word; the next token is current

  // "=" alone, or an operator that starts with it ("==", "=*", "=<", "=>"): the value
  // begins behind the first "=".
  int32_t type = token_.getType();
  if (type != '=' && (type >> 8) != '=') {
    reportParseError(token_.getOffset());
    return KoStatusFailed;
  }
  KoSubString value;
  if (!readValue(token_.getOffset() + 1, value)) {
    // A quote or brace that never closes would take the rest of the text, the other
    // attributes included, into this value.
    reportParseError(static_cast<uint32_t>(value.getData() - scanner_.getText()));
    return KoStatusFailed;
  }
  if (!present) {
    KoSubString* k = new KoSubString(key);
    KoSubString* v = k ? new KoSubString(value) : nullptr;
    if (!v || append(k, v)) {
      delete k;
      delete v;
      return KoStatusFailed;
    }
  }
  scanner_.getToken(token_);
  return KoStatusOk;
}

bool KoValueParser::readValue(uint32_t start, KoSubString& value) {
  const uchar* t = scanner_.getText();
  uint32_t n = scanner_.getLength();
  uint32_t i = start;
  while (i < n) {
    uint32_t len = blankLen(t + i, n - i);
    if (!len) break;
    i += len;
  }
  const uint32_t first = i;
  uint32_t last = i;
  if (i < n && t[i] == '{') {
    uint32_t close = braceEnd(t + i, n - i);
    if (!close) {
      value.setSubString(t + first, n - first);
      return false;
    }
    i = last = first + close;
  }
  // The rest up to the separator: quotes protect it, and only an open quote's own
  // character closes it.
  scanner_.setPosition(i);
  scanner_.getDelimitedToken(token_, separator_);
  if (token_.getType() != ttEnd && token_.getLength()) last = token_.getOffset() + token_.getLength();
  // A lead byte that the end of the text cut off is no character: written back before a
  // separator it would take the separator for its trail byte.
  if (last == n && last > first) {
    uint32_t j = first;
    while (j + 1 < last) j += charLen(t + j, last - j);
    if (j + 1 == last && kochars::isLead(t[j]))
      last = first + strRightTrim(reinterpret_cast<const char*>(t + first), last - 1 - first);
  }
  value.setSubString(t + first, last - first);
  return token_.getType() != ttUnterminated;
}

bool KoValueParser::isQuote(unsigned char c) const {
  return c && (c == scanner_.getQuoteChar(0) || c == scanner_.getQuoteChar(1) || c == scanner_.getQuoteChar(2));
}

// --- the index of the keys ---
//
// Long lists are looked up through an open-addressing table, at most half full, of
// attribute numbers (index + 1, 0 for an empty bucket) with their keys' hashes, taken over
// the whole key folded as the case-blind comparison folds it, so that reading n attributes (each checked against those before it) costs n lookups
// of constant time on average instead of n * n / 2 comparisons. Short lists, the usual
// connection string, are searched in order and need no table.

namespace {

constexpr uint32_t kIndexFrom = 16;  // attributes from which lookups go through the table

// Keys equal without regard to case hash alike: every byte counts upper-cased, the bytes of
// double-byte characters (compared exactly) included, as they are equal byte for byte.
uint32_t keyHash(const KoSubString& key) {
  uint32_t h = 2166136261u;
  const uchar* p = key.getData();
  for (uint32_t i = 0, n = key.getLength(); i < n; ++i) h = (h ^ kochars::toUpper(p[i])) * 16777619u;
  return h ^ key.getLength();
}

}  // namespace

uint32_t KoValueParser::find(const KoSubString* key) const {
  if (!index_) return attributes_.getIndexForKey(key);
  const KoSubString& k = key ? *key : KoSubString();
  const uint32_t mask = indexSize_ - 1;
  const uint32_t h = keyHash(k);
  for (uint32_t b = h & mask; index_[b].entry; b = (b + 1) & mask) {
    if (index_[b].hash != h) continue;
    uint32_t i = index_[b].entry - 1;
    if (attributes_.getAssocAtIndex(i)->isSubKeyCi(&k)) return i;
  }
  return attributes_.getCount();
}

uint32_t KoValueParser::find(const char* key) const {
  if (!key) return attributes_.getCount();
  KoSubString k = view(key);
  return find(&k);
}

void KoValueParser::indexAt(uint32_t i) {
  const uint32_t mask = indexSize_ - 1;
  const uint32_t h = keyHash(*attributes_.getSubKeyAtIndex(i));
  uint32_t b = h & mask;
  while (index_[b].entry) b = (b + 1) & mask;
  index_[b] = {i + 1, h};
}

void KoValueParser::reindex() {
  if (!index_) return;
  std::memset(index_, 0, indexSize_ * sizeof(IndexEntry));
  for (uint32_t i = 0; i < attributes_.getCount(); ++i) indexAt(i);
}

KoStatus KoValueParser::append(KoSubString* key, KoObject* value) {
  // Room in the table first: a failure leaves list and table as they were.
  const uint32_t count = attributes_.getCount() + 1;
  if (count >= kIndexFrom && count * 2 > indexSize_) {
    uint32_t size = indexSize_ ? indexSize_ * 2 : 64;
    while (count * 2 > size) size *= 2;
    if (size > kRamMaxRequest / sizeof(IndexEntry)) {
      KoErrorKeeper::addMemoryError();
      return KoStatusFailed;
    }
    auto* table = static_cast<IndexEntry*>(ramAllocZ(size * static_cast<uint32_t>(sizeof(IndexEntry))));
    if (!table) return KoStatusFailed;
    ramFree(index_);
    index_ = table;
    indexSize_ = size;
    reindex();
  }
  if (attributes_.addAssoc(key, value)) return KoStatusFailed;
  if (index_) indexAt(attributes_.getCount() - 1);
  return KoStatusOk;
}

void KoValueParser::mark(uint32_t index) {
  if (marks_ && index < markCount_) marks_[index >> 3] |= static_cast<uchar>(1u << (index & 7));
}

KoSubString* KoValueParser::getAttributeValue(const KoSubString* key) {
  uint32_t i = key ? find(key) : attributes_.getCount();
  if (i == attributes_.getCount()) return nullptr;
  mark(i);
  return valueAt(i);
}

KoSubString* KoValueParser::getAttributeValue(const char* key) {
  uint32_t i = find(key);
  if (i == attributes_.getCount()) return nullptr;
  mark(i);
  return valueAt(i);
}

KoStatus KoValueParser::getAttributeValue(const char* key, const char* alias, KoSubString*& value) {
  KoSubString* byKey = getAttributeValue(key);
  KoSubString* byAlias = alias ? getAttributeValue(alias) : nullptr;
  if (byKey && byAlias) {
    value = nullptr;
    KoError& record = reportParseError(token_.getOffset());
    if (!record.isDummy()) errAppendText(kMsgTwoKeywords) << key << alias;
    return KoStatusFailed;
  }
  value = byKey ? byKey : byAlias;
  return KoStatusOk;
}

uint16_t KoValueParser::isAttributeValue(const KoSubString* key) const {
  return key && find(key) != attributes_.getCount() ? 1 : 0;
}

uint16_t KoValueParser::isAttributeValue(const char* key) const { return find(key) != attributes_.getCount() ? 1 : 0; }

uint16_t KoValueParser::getUnusedCount() const {
  uint32_t unused = 0;
  for (uint32_t i = 0; marks_ && i < markCount_; ++i)
    if (!isMarked(i)) ++unused;
  return unused > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(unused);
}

KoSubString* KoValueParser::getUnusedAttribute() {
  while (marks_ && cursor_ < markCount_) {
    uint32_t i = cursor_++;
    if (!isMarked(i)) return attributes_.getSubKeyAtIndex(i);
  }
  return nullptr;
}

KoStatus KoValueParser::resetUnused() {
  uint32_t count = attributes_.getCount();
  auto* marks = static_cast<uchar*>(ramAllocZ(count / 8 + 1));
  if (!marks) return KoStatusFailed;
  ramFree(marks_);
  marks_ = marks;
  markCount_ = count;
  cursor_ = 0;
  return KoStatusOk;
}

KoSubString* KoValueParser::getAttributeKey(uint16_t index) const {
  return index < attributes_.getCount() ? attributes_.getSubKeyAtIndex(index) : nullptr;
}

KoStatus KoValueParser::buildString(KoString* out) const {
  uint64_t size = 1;
  for (uint32_t i = 0; i < attributes_.getCount(); ++i)
    size += attributes_.getSubKeyAtIndex(i)->getLength() + valueAt(i)->getLength() + 2;
  (void)out->changeBytes(0, out->getLength(), nullptr, 0);  // deleting never allocates
  // One allocation for the whole string when the string is ours to reallocate.
  if (size > 0xFFFFFFFFu) {
    KoErrorKeeper::addMemoryError();
    return KoStatusFailed;
  }
  if (out->ownsBuffer() && size > out->getCapacity() && out->initialize(static_cast<uint32_t>(size - 1)))
    return KoStatusFailed;
  for (uint32_t i = 0; i < attributes_.getCount(); ++i) {
    const KoSubString* key = attributes_.getSubKeyAtIndex(i);
    const KoSubString* value = valueAt(i);
    if ((i && out->concat(separator_)) || out->concat(key->getData(), key->getLength()) || out->concat('=') ||
        out->concat(value->getData(), value->getLength())) {
      (void)out->changeBytes(0, out->getLength(), nullptr, 0);
      return KoStatusFailed;
    }
  }
  return KoStatusOk;
}

void KoValueParser::removeAttribute(const char* key) {
  uint32_t i = find(key);
  if (i == attributes_.getCount()) return;
  attributes_.deleteKeyAndDataAtIndex(i);
  reindex();  // the attributes behind it moved down
  // The marks of the attributes behind it move down with them.
  if (marks_ && i < markCount_) {
    for (uint32_t j = i; j + 1 < markCount_; ++j) {
      uchar bit = static_cast<uchar>(1u << (j & 7));
      if (isMarked(j + 1))
        marks_[j >> 3] |= bit;
      else
        marks_[j >> 3] &= static_cast<uchar>(~bit);
    }
    --markCount_;
    marks_[markCount_ >> 3] &= static_cast<uchar>(~(1u << (markCount_ & 7)));
    if (cursor_ > i) --cursor_;
  }
}

int64_t KoValueParser::checkKey(const KoSubString& key) const {
  if (!key.getLength()) return 0;
  KoScanner words(&key);
  KoToken token;
  uint32_t end = 0;
  while (words.getToken(token) == ttWord) end = token.getOffset() + token.getLength();
  if (token.getType() != ttEnd) return token.getOffset();
  if (end == 0 || blankLen(key.getData(), key.getLength())) return 0;  // no word, or a blank first
  if (end != key.getLength()) return end;                              // blanks behind the words
  if (equalsCi(key, "ODBC")) return 0;
  // A lead byte at the end would take the "=" behind it for its trail byte.
  const uchar* t = key.getData();
  for (uint32_t i = 0, n = key.getLength(); i < n; i += charLen(t + i, n - i))
    if (i + 1 == n && kochars::isLead(t[i])) return i;
  return -1;
}

bool KoValueParser::needsQuotes(const KoSubString& value) const {
  const uchar* t = value.getData();
  uint32_t n = value.getLength();
  if (!n) return false;
  // A brace group that spans the whole value reads back whole, separators and quotes
  // inside it included; one that does not close, or text behind it, needs quotes.
  if (t[0] == '{') return braceEnd(t, n) != n;
  if (blankLen(t, n)) return true;
  uint32_t lastLen = 0;
  for (uint32_t i = 0; i < n; i += lastLen) {
    lastLen = charLen(t + i, n - i);
    if (lastLen == 2) continue;
    uchar c = t[i];
    if (c == separator_ || isQuote(c)) return true;
    // A lead byte in the last position would take the separator behind it for its trail
    // byte; quoting drops it.
    if (i + 1 == n && kochars::isLead(c)) return true;
  }
  return blankLen(t + n - lastLen, lastLen) != 0;
}

KoStatus KoValueParser::addAttribute(const char* key, const char* value, const char* alias) {
  return addAttribute(key, view(value), alias);
}

KoStatus KoValueParser::addAttribute(const char* key, const KoSubString& value, const char* alias) {
  KoSubString k = view(key);
  int64_t bad = checkKey(k);
  if (bad >= 0) {
    reportParseError(static_cast<uint32_t>(bad));
    return KoStatusFailed;
  }
  uint32_t i = find(&k);
  if (i == attributes_.getCount() && alias) i = find(alias);

  KoString* copy = new KoString;
  if (!copy || (value.getLength() ? copy->initialize(value.getData(), value.getLength()) : copy->initialize(0u)) ||
      (needsQuotes(value) && copy->addQuotes('\''))) {
    delete copy;
    return KoStatusFailed;
  }
  if (i < attributes_.getCount()) {
    delete attributes_.getPtrDataAtIndex(i);
    attributes_.getAssocAtIndex(i)->setPtrData(copy);
    return KoStatusOk;
  }
  KoString* keyCopy = new KoString;
  if (!keyCopy || keyCopy->initialize(k.getData(), k.getLength()) || append(keyCopy, copy)) {
    delete keyCopy;
    delete copy;
    return KoStatusFailed;
  }
  return KoStatusOk;
}
