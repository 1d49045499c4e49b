// KoIntPtrKey: a dictionary entry with a 32-bit integer key and an object as its data.
#include "ko/kodictio.h"

KoIntPtrKey::~KoIntPtrKey() = default;

uint16_t KoIntPtrKey::isIntKey(uint32_t key) const { return key == key_ ? 1 : 0; }

uint16_t KoIntPtrKey::isEqual(const KoAssociation* other) const { return other->isIntKey(key_); }

uint32_t KoIntPtrKey::getIntKey() const { return key_; }

KoObject* KoIntPtrKey::getPtrData() const { return data_; }

uint32_t KoIntPtrKey::hash() const { return key_; }

void KoIntPtrKey::deleteKeyAndData() {
  delete data_;
  data_ = nullptr;
}
