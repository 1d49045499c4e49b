// KoSubPtrKey: a dictionary entry with a substring key (compared exactly or ignoring case,
// hashed case-blind) and an object as its data.
#include <cstring>

#include "ko/kodictio.h"
#include "strings/chars.h"
#include "strings/strint.h"

namespace {

const KoSubString kEmpty;

const KoSubString& orEmpty(const KoSubString* s) { return s ? *s : kEmpty; }

uint64_t mixWord(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}

// The count bytes of p from i (of n in all) folded, byte k of them at bits 8k. *trail says
// that p[i] is the trail byte of a two-byte character begun before, and is left saying
// the same of the byte behind the last one.
uint64_t foldWord(const platform::CharTables& t, const unsigned char* p, uint32_t i, uint32_t count, uint32_t n,
                  bool* trail) {
  uint64_t w = 0;
  for (uint32_t k = 0; k < count; ++k, ++i) {
    unsigned char c = p[i];
    if (*trail) {
      *trail = false;
    } else if (t.lead[c] && i + 1 < n && p[i + 1] != 0) {
      *trail = true;
    } else {
      c = t.upper[c];
    }
    w |= static_cast<uint64_t>(c) << (8 * k);
  }
  return w;
}

}  // namespace

KoSubPtrKey::~KoSubPtrKey() = default;

uint16_t KoSubPtrKey::isSubKey(const KoSubString* key) const {
  const KoSubString& a = orEmpty(key_);
  const KoSubString& b = orEmpty(key);
  if (a.getLength() != b.getLength()) return 0;
  return a.getLength() == 0 || std::memcmp(a.getData(), b.getData(), a.getLength()) == 0 ? 1 : 0;
}

uint16_t KoSubPtrKey::isEqual(const KoAssociation* other) const { return other->isSubKey(&orEmpty(key_)); }

uint16_t KoSubPtrKey::isSubKeyCi(const KoSubString* key) const {
  const KoSubString& a = orEmpty(key_);
  const KoSubString& b = orEmpty(key);
  if (a.getLength() != b.getLength()) return 0;
  // The string class's own case-blind order, not an override a key's class might have.
  return a.KoSubString::compare(&b) == 0 ? 1 : 0;
}

uint16_t KoSubPtrKey::isEqualCi(const KoAssociation* other) const { return other->isSubKeyCi(&orEmpty(key_)); }

KoSubString* KoSubPtrKey::getSubKey() const { return key_; }

KoObject* KoSubPtrKey::getPtrData() const { return data_; }

void KoSubPtrKey::setPtrData(KoObject* data) { data_ = data; }

uint32_t KoSubPtrKey::hash() const { return hashKey(key_); }

void KoSubPtrKey::deleteKeyAndData() {
  delete key_;
  delete data_;
  key_ = nullptr;
  data_ = nullptr;
}

// The whole key counts: the string class's hash sums only the first five bytes, which puts
// keys with a common prefix ("key00001", "key00002", ...) into a handful of buckets. The
// key is folded as the case-blind comparison folds it (one-byte characters upper-cased,
// two-byte characters as they are), so keys it calls equal hash alike, and the folded
// bytes are mixed eight at a time; runs of ASCII fold a word at a time.
uint32_t KoSubPtrKey::hashKey(const KoSubString* key) {
  const KoSubString& k = orEmpty(key);
  const unsigned char* p = k.getData();
  const uint32_t n = k.getLength();
  const platform::CharTables& t = kochars::tables();
  uint64_t h = n;
  bool trail = false;
  uint32_t i = 0;
  for (; n - i >= 8; i += 8) {
#if defined(KO_FOLD_BLOCKS)
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (!trail && t.plainAscii && !(w & 0x8080808080808080ull))
      w = kostr::foldAscii8(w);
    else
      w = foldWord(t, p, i, 8, n, &trail);
#else
    uint64_t w = foldWord(t, p, i, 8, n, &trail);
#endif
    h = mixWord(h, w);
  }
  if (i < n) h = mixWord(h, foldWord(t, p, i, n - i, n, &trail));
  return static_cast<uint32_t>(h);
}
