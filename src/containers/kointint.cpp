// KoIntIntKey: a dictionary entry with a 32-bit integer key and 32-bit integer data.
#include "ko/kodictio.h"

KoIntIntKey::~KoIntIntKey() = default;

uint16_t KoIntIntKey::isIntKey(uint32_t key) const { return key == key_ ? 1 : 0; }

uint16_t KoIntIntKey::isEqual(const KoAssociation* other) const { return other->isIntKey(key_); }

uint32_t KoIntIntKey::getIntKey() const { return key_; }

uint32_t KoIntIntKey::getIntData() const { return data_; }

void KoIntIntKey::setIntData(uint32_t data) { data_ = data; }

uint32_t KoIntIntKey::hash() const { return key_; }

void KoIntIntKey::deleteKeyAndData() {}
