// Keyword lists and token-type lists.
#include <cstring>

#include "ko/kolexer.h"
#include "ko/kostr.h"
#include "ko/ram.h"
#include "strings/chars.h"

namespace {

using uchar = unsigned char;

// Bytes of a well-formed image that may not reach beyond limit bytes; 0 when it does (no
// end byte, a keyword without its NUL or a number cut off). With bounded false the image is
// trusted to be closed and only its terminators are looked for.
uint64_t imageSize(const uchar* image, uint64_t limit, bool bounded) {
  uint64_t i = 0;
  for (;;) {
    if (bounded && i >= limit) return 0;
    if (image[i] == 0) return i + 1;
    uint64_t len;
    if (bounded) {
      const void* nul = std::memchr(image + i, 0, static_cast<size_t>(limit - i));
      if (!nul) return 0;
      len = static_cast<uint64_t>(static_cast<const uchar*>(nul) - (image + i));
    } else {
      len = std::strlen(reinterpret_cast<const char*>(image + i));
    }
    i += len + 1;
    if (bounded && limit - i < 2) return 0;
    i += 2;
  }
}

// The number of the entry whose keyword of length bytes starts at entry.
int16_t entryNumber(const uchar* entry, size_t length) {
  return static_cast<int16_t>(entry[length + 1] | (entry[length + 2] << 8));
}

// A byte as the keys take it: ASCII letters in lower case, bytes from 0x80 up as 0.
struct KeyFold {
  uint8_t at[256] = {};
  constexpr KeyFold() {
    for (int c = 0; c < 0x80; ++c) at[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
};
constexpr KeyFold kKeyFold;

// Case-blind equality of two words of length bytes: ASCII letters by their case bit, the
// rest (any byte from 0x80 up, or a code page whose ASCII half has other case rules) by
// strEqualCi.
bool equalCi(const uchar* a, const uchar* b, uint32_t length) {
  if (kochars::tables().plainAscii) {
    uint32_t i = 0;
    for (; i < length; ++i) {
      const uchar x = a[i], y = b[i];
      if ((x | y) >= 0x80) break;
      if (x == y) continue;
      const uchar folded = static_cast<uchar>(x | 0x20);
      if ((x ^ y) != 0x20 || folded < 'a' || folded > 'z') return false;
    }
    if (i == length) return true;
  }
  return strEqualCi(reinterpret_cast<const char*>(a), length, reinterpret_cast<const char*>(b), length) != 0;
}

}  // namespace

// --- KoKeywordList ---

KoKeywordList::KoKeywordList() = default;

KoKeywordList::KoKeywordList(const void* image) {
  if (image) copyImage(static_cast<const uchar*>(image), imageSize(static_cast<const uchar*>(image), 0, false));
}

KoKeywordList::KoKeywordList(const void* image, uint32_t size) {
  if (!image) return;
  uint64_t n = imageSize(static_cast<const uchar*>(image), size, true);
  if (!n) {
    ok_ = false;
    return;
  }
  copyImage(static_cast<const uchar*>(image), n);
}

KoKeywordList::~KoKeywordList() {
  ramFree(keywords_);
  ramFree(index_);
}

void KoKeywordList::copyImage(const unsigned char* image, uint64_t size) {
  if (size > 0xFFFFFFFFu) {
    ok_ = false;
    return;
  }
  keywords_ = static_cast<uchar*>(ramAlloc(static_cast<uint32_t>(size)));
  if (!keywords_) {
    ok_ = false;
    return;
  }
  std::memcpy(keywords_, image, static_cast<size_t>(size));
  size_ = static_cast<uint32_t>(size);
  if (buildIndex()) {
    ramFree(keywords_);
    keywords_ = nullptr;
    size_ = 0;
    ok_ = false;
  }
}

// The key of a word for the index: its length and its first, second and last bytes, the
// ASCII letters among them without regard to case. Words that match in either mode have
// the same key under every code page (a byte from 0x80 up adds nothing, as its case rules
// are the code page's).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline uint32_t KoKeywordList::key(const unsigned char* word, uint32_t length) {
  auto fold = [](uchar b) -> uint32_t { return kKeyFold.at[b]; };
  if (!length) return 0;
  const uint32_t h = (length * 0x9E3779B1u) ^ (fold(word[0]) << 16) ^ (fold(word[length - 1]) << 8) ^
                     fold(word[length > 1 ? 1 : 0]);
  return (h * 0x01000193u) ^ (h >> 13);
}

// The index is a hash table of chains: each bucket chains the entries of its keys in image
// order, so a lookup compares only the few keywords of its bucket and still finds the first
// of equal ones. Its block holds the bucket heads (a power of two of them, at least twice
// the entries), then three numbers per entry: offset, length, next entry of the chain
// (kNoEntry ends it).
KoStatus KoKeywordList::buildIndex() {
  uint32_t count = 0;
  for (const uchar* p = keywords_; *p; p += std::strlen(reinterpret_cast<const char*>(p)) + 3) ++count;
  uint64_t buckets = 8;
  while (buckets < 2ull * count) buckets *= 2;
  const uint64_t words = buckets + 3ull * count;
  if (words * 4 > 0xFFFFFFFFu) return KoStatusFailed;
  index_ = static_cast<uint32_t*>(ramAlloc(static_cast<uint32_t>(words * 4)));
  if (!index_) return KoStatusFailed;
  mask_ = static_cast<uint32_t>(buckets - 1);
  uint32_t* heads = index_;
  uint32_t* entries = index_ + buckets;
  for (uint32_t i = 0; i < buckets; ++i) heads[i] = kNoEntry;
  uint32_t offset = 0;
  for (uint32_t e = 0; e < count; ++e) {
    const uint32_t len = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(keywords_ + offset)));
    entries[3 * e] = offset;
    entries[3 * e + 1] = len;
    entries[3 * e + 2] = kNoEntry;
    lengths_ |= 1ull << (len < 63 ? len : 63);
    // Appended at its chain's end, to keep image order.
    uint32_t* link = &heads[key(keywords_ + offset, len) & mask_];
    while (*link != kNoEntry) link = &entries[3 * *link + 2];
    *link = e;
    offset += len + 3;
  }
  return KoStatusOk;
}

KoStatus KoKeywordList::lookup(const unsigned char* word, uint32_t length, int16_t* number) const {
  if (!keywords_ || !word || !((lengths_ >> (length < 63 ? length : 63)) & 1)) return KoStatusFailed;
  const uint32_t* entries = index_ + mask_ + 1;
  for (uint32_t e = index_[key(word, length) & mask_]; e != kNoEntry; e = entries[3 * e + 2]) {
    if (entries[3 * e + 1] != length) continue;
    const uchar* p = keywords_ + entries[3 * e];
    const bool match = exact_ ? std::memcmp(p, word, length) == 0 : equalCi(p, word, length);
    if (match) {
      if (number) *number = entryNumber(p, length);
      return KoStatusOk;
    }
  }
  return KoStatusFailed;
}

KoStatus KoKeywordList::lookup(const char* word, int16_t* number) const {
  if (!word) return KoStatusFailed;
  return lookup(reinterpret_cast<const uchar*>(word), static_cast<uint32_t>(std::strlen(word)), number);
}

const char* KoKeywordList::getKeywordText(int16_t number) const {
  for (const uchar* p = keywords_; p && *p;) {
    const size_t length = std::strlen(reinterpret_cast<const char*>(p));
    if (entryNumber(p, length) == number) return reinterpret_cast<const char*>(p);
    p += length + 3;
  }
  return nullptr;
}

KoStatus KoKeywordList::setExact(uint32_t exact) {
  exact_ = exact ? 1 : 0;
  return KoStatusOk;
}

// --- KoTokenNode ---

KoTokenNode::KoTokenNode() = default;

KoTokenNode::KoTokenNode(int16_t type, const char* string) : type_(type) {
  if (string && !(string_ = ramAllocStr(string))) ok_ = false;
}

KoTokenNode::KoTokenNode(const KoTokenNode* other) {
  if (!other) return;
  type_ = other->type_;
  if (other->string_ && !(string_ = ramAllocStr(other->string_))) {
    ok_ = false;
    return;
  }
  if (addToList(other)) ok_ = false;
}

KoTokenNode::~KoTokenNode() {
  ramFree(string_);
  // Long lists go node by node, not by a recursion as deep as the list.
  KoTokenNode* node = next_;
  while (node) {
    KoTokenNode* after = node->next_;
    node->next_ = nullptr;
    delete node;
    node = after;
  }
}

KoStatus KoTokenNode::addToList(int16_t type, const char* string) {
  for (const KoTokenNode* n = this; n; n = n->next_)
    if (n->type_ == type) return KoStatusOk;
  KoTokenNode* node = new KoTokenNode(type, string);
  if (!node) return KoStatusFailed;
  if (!node->ok_) {
    delete node;
    return KoStatusFailed;
  }
  node->next_ = next_;
  next_ = node;
  return KoStatusOk;
}

KoStatus KoTokenNode::addToList(const KoTokenNode* list) {
  // Every node added goes right behind this one, so the ones added so far are the first
  // `added` nodes after it: a failure takes exactly those out again.
  uint32_t added = 0;
  for (const KoTokenNode* n = list; n; n = n->next_) {
    KoTokenNode* before = next_;
    if (addToList(n->type_, n->string_)) {
      while (added--) {
        KoTokenNode* node = next_;
        next_ = node->next_;
        node->next_ = nullptr;
        delete node;
      }
      return KoStatusFailed;
    }
    if (next_ != before) ++added;
  }
  return KoStatusOk;
}

KoStatus KoTokenNode::addDistinct(int16_t type, const char* string) {
  if (type != lxIdentifier) return addToList(type, string);
  KoTokenNode* firstIdent = nullptr;
  for (KoTokenNode* n = this; n; n = n->next_) {
    if (n->type_ != lxIdentifier) continue;
    if (!n->string_) return KoStatusOk;  // every identifier is already there
    if (string && strEqualCi(n->string_, string)) return KoStatusOk;
    if (!firstIdent) firstIdent = n;
  }
  if (!string && firstIdent) {
    // The text-less node takes the place of the first one with a text; the others go.
    ramFree(firstIdent->string_);
    firstIdent->string_ = nullptr;
    for (KoTokenNode* n = firstIdent; n->next_;) {
      KoTokenNode* after = n->next_;
      if (after->type_ == lxIdentifier) {
        n->next_ = after->next_;
        after->next_ = nullptr;
        delete after;
      } else {
        n = after;
      }
    }
    return KoStatusOk;
  }
  KoTokenNode* node = new KoTokenNode(type, string);
  if (!node) return KoStatusFailed;
  if (!node->ok_) {
    delete node;
    return KoStatusFailed;
  }
  node->next_ = next_;
  next_ = node;
  return KoStatusOk;
}

KoStatus KoTokenNode::addDistinct(const KoTokenNode* list) {
  // May drop nodes while replacing texts, so a failure cannot be undone node by node; the
  // caller discards the whole list on failure.
  for (const KoTokenNode* n = list; n; n = n->next_)
    if (addDistinct(n->type_, n->string_)) return KoStatusFailed;
  return KoStatusOk;
}

KoStatus KoTokenNode::nextNode(KoTokenNode** next) const {
  if (!next_) return KoStatusFailed;
  if (next) *next = next_;
  return KoStatusOk;
}
