// KoDictionary: the hash dictionary of associations, a KoSet keyed by the association's key.
#include "containers/setprobe.h"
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

// Both finders are inlined into each lookup: the probe, the test of a candidate and the
// answer then share one frame, and the association found is kept from its test rather
// than looked up again through its bucket.
__attribute__((always_inline)) inline KoAssociation* KoDictionary::findInt(uint32_t key) const {
  const KoAssociation* found = nullptr;
  probeFor(key, [key, &found](const void* e) {
    auto* a = static_cast<const KoAssociation*>(e);
    if (!a->isIntKey(key)) return false;
    found = a;
    return true;
  });
  return const_cast<KoAssociation*>(found);
}

__attribute__((always_inline)) inline KoAssociation* KoDictionary::findSub(const KoSubString* key) const {
  const uint32_t hash = KoSubPtrKey::hashKey(key);
  const KoAssociation* found = nullptr;
  if (flags_ & DictIgnoreCase)
    probeFor(hash, [key, &found](const void* e) {
      auto* a = static_cast<const KoAssociation*>(e);
      if (!a->isSubKeyCi(key)) return false;
      found = a;
      return true;
    });
  else
    probeFor(hash, [key, &found](const void* e) {
      auto* a = static_cast<const KoAssociation*>(e);
      if (!a->isSubKey(key)) return false;
      found = a;
      return true;
    });
  return const_cast<KoAssociation*>(found);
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
  if (withKeyAndData) {
    // Keys and data are the caller's objects: they go bucket by bucket, last to first.
    for (uint16_t i = getBucketCount(); i-- > 0;) {
      auto* a = static_cast<KoAssociation*>(getBucket(i));
      if (!a) continue;
      a->deleteKeyAndData();
      delete a;
    }
  } else {
    // Only the associations go, which nobody sees: last added first, through memory in order.
    for (uint16_t i = getEntryCount(); i-- > 0;) delete static_cast<KoAssociation*>(getElement(i));
  }
  clear();
}
