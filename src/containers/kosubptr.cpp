// KoSubPtrKey: a dictionary entry with a substring key (compared exactly or ignoring case,
// hashed case-blind) and an object as its data.
#include <cstring>

#include "ko/kodictio.h"
#include "strings/chars.h"

namespace {

const KoSubString kEmpty;

const KoSubString& orEmpty(const KoSubString* s) { return s ? *s : kEmpty; }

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

// FNV-1a over the whole key. The string class's hash sums only the first five bytes, which
// puts keys with a common prefix ("key00001", "key00002", ...) into a handful of buckets
// and turns every probe into a walk of the table. One-byte characters are upper-cased and
// two-byte characters taken as they are, the same rule as the case-blind comparison, so
// keys it calls equal always meet in one probe chain.
uint32_t KoSubPtrKey::hashKey(const KoSubString* key) {
  const KoSubString& k = orEmpty(key);
  const unsigned char* p = k.getData();
  uint32_t n = k.getLength();
  const platform::CharTables& t = kochars::tables();
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n;) {
    if (t.lead[p[i]] && i + 1 < n && p[i + 1] != 0) {
      h = (h ^ p[i]) * 16777619u;
      h = (h ^ p[i + 1]) * 16777619u;
      i += 2;
    } else {
      h = (h ^ t.upper[p[i]]) * 16777619u;
      ++i;
    }
  }
  return h;
}
