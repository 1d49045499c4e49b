// KoDictionary: the hash dictionary of associations, a KoSet keyed by the association's key.
#include "ko/kodictio.h"

KoDictionary::KoDictionary() = default;

KoDictionary::~KoDictionary() { deleteAssociations(false); }

uint32_t KoDictionary::doHash(const void* element) const {
  return static_cast<const KoAssociation*>(element)->hash();
}

unsigned int KoDictionary::areEqual(const void* a, const void* b) const {
  auto* x = static_cast<const KoAssociation*>(a);
  auto* y = static_cast<const KoAssociation*>(b);
  return (flags_ & DictIgnoreCase) ? x->isEqualCi(y) : x->isEqual(y);
}

KoStatus KoDictionary::addNew(KoAssociation* assoc) {
  if (!assoc) return KoStatusFailed;  // the allocator has raised the memory error
  if (add(assoc)) {
    delete assoc;
    return KoStatusFailed;
  }
  return KoStatusOk;
}

KoStatus KoDictionary::addAssoc(uint32_t key, uint32_t data) { return addNew(new KoIntIntKey(key, data)); }

KoStatus KoDictionary::addAssoc(uint32_t key, KoObject* data) { return addNew(new KoIntPtrKey(key, data)); }

KoStatus KoDictionary::addAssoc(KoSubString* key, KoObject* data) { return addNew(new KoSubPtrKey(key, data)); }

uint16_t KoDictionary::getIndexForKey(uint32_t key) const {
  uint16_t i = homeBucket(key);
  for (;;) {
    auto* a = static_cast<const KoAssociation*>(getBucket(i));
    if (!a || a->isIntKey(key)) return i;
    i = probeNext(i);
  }
}

uint16_t KoDictionary::getIndexForKey(const KoSubString* key) const {
  bool ci = (flags_ & DictIgnoreCase) != 0;
  uint16_t i = homeBucket(KoSubPtrKey::hashKey(key));
  for (;;) {
    auto* a = static_cast<const KoAssociation*>(getBucket(i));
    if (!a || (ci ? a->isSubKeyCi(key) : a->isSubKey(key))) return i;
    i = probeNext(i);
  }
}

KoAssociation* KoDictionary::findInt(uint32_t key) const {
  if (!getBucketCount()) return nullptr;
  return static_cast<KoAssociation*>(getBucket(getIndexForKey(key)));
}

KoAssociation* KoDictionary::findSub(const KoSubString* key) const {
  if (!getBucketCount()) return nullptr;
  return static_cast<KoAssociation*>(getBucket(getIndexForKey(key)));
}

uint32_t KoDictionary::getIntForKey(uint32_t key) const {
  KoAssociation* a = findInt(key);
  return a ? a->getIntData() : 0;
}

KoObject* KoDictionary::getPtrForKey(uint32_t key) const {
  KoAssociation* a = findInt(key);
  return a ? a->getPtrData() : nullptr;
}

KoObject* KoDictionary::getPtrForKey(const KoSubString* key) const {
  KoAssociation* a = findSub(key);
  return a ? a->getPtrData() : nullptr;
}

uint16_t KoDictionary::doesExist(uint32_t key) const { return findInt(key) ? 1 : 0; }

uint16_t KoDictionary::doesExist(const KoSubString* key) const { return findSub(key) ? 1 : 0; }

void KoDictionary::deleteKeyAndData() { deleteAssociations(true); }

void KoDictionary::deleteAssociations(bool withKeyAndData) {
  for (uint16_t i = getBucketCount(); i-- > 0;) {
    auto* a = static_cast<KoAssociation*>(getBucket(i));
    if (!a) continue;
    if (withKeyAndData) a->deleteKeyAndData();
    delete a;
    setBucket(i, nullptr);
  }
  setEntryCount(0);
}
