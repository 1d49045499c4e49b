// KoSeqDictionary: associations kept in insertion order and found by a linear search.
#include "ko/kodictio.h"

KoSeqDictionary::~KoSeqDictionary() { deleteAssociations(false); }

// Takes ownership of assoc: a null one (a failed new) fails at once, and one the array refuses is
// deleted, so a failing addAssoc leaves nothing behind.
KoStatus KoSeqDictionary::append(KoAssociation* assoc) {
  if (!assoc) return KoStatusFailed;  // the allocator has raised the memory error
  if (add(assoc)) {
    delete assoc;
    return KoStatusFailed;
  }
  return KoStatusOk;
}

KoStatus KoSeqDictionary::addAssoc(uint32_t key, uint32_t data) { return append(new KoIntIntKey(key, data)); }

KoStatus KoSeqDictionary::addAssoc(uint32_t key, KoObject* data) { return append(new KoIntPtrKey(key, data)); }

KoStatus KoSeqDictionary::addAssoc(KoSubString* key, KoObject* data) { return append(new KoSubPtrKey(key, data)); }

// Answers count_ for a missing key, which the readers below test for; when keys repeat, the first
// in insertion order wins.
uint32_t KoSeqDictionary::getIndexForKey(uint32_t key) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (getAssocAtIndex(i)->isIntKey(key)) return i;
  return count_;
}

// ignoreCase_ picks exact or case-blind matching; only substring entries can match, since the base
// class answers 0 for the rest.
uint32_t KoSeqDictionary::getIndexForKey(const KoSubString* key) const {
  for (uint32_t i = 0; i < count_; ++i) {
    KoAssociation* a = getAssocAtIndex(i);
    if (ignoreCase_ ? a->isSubKeyCi(key) : a->isSubKey(key)) return i;
  }
  return count_;
}

uint32_t KoSeqDictionary::getIntForKey(uint32_t key) const {
  uint32_t i = getIndexForKey(key);
  return i < count_ ? getIntDataAtIndex(i) : 0;
}

KoObject* KoSeqDictionary::getPtrForKey(uint32_t key) const {
  uint32_t i = getIndexForKey(key);
  return i < count_ ? getPtrDataAtIndex(i) : nullptr;
}

KoObject* KoSeqDictionary::getPtrForKey(const KoSubString* key) const {
  uint32_t i = getIndexForKey(key);
  return i < count_ ? getPtrDataAtIndex(i) : nullptr;
}

// A missing key changes nothing, and an entry without integer data ignores the value.
void KoSeqDictionary::changeData(uint32_t key, uint32_t value) {
  uint32_t i = getIndexForKey(key);
  if (i < count_) getAssocAtIndex(i)->setIntData(value);
}

void KoSeqDictionary::changeData(const KoSubString& key, KoObject* value) {
  uint32_t i = getIndexForKey(&key);
  if (i < count_) getAssocAtIndex(i)->setPtrData(value);
}

// Destroys key, data and entry, then closes the gap by shifting the later entries down one slot.
void KoSeqDictionary::deleteKeyAndDataAtIndex(uint32_t i) {
  KoAssociation* a = getAssocAtIndex(i);
  a->deleteKeyAndData();
  delete a;
  removeAtIndex(i);
}

void KoSeqDictionary::deleteKeyAndData() { deleteAssociations(true); }

void KoSeqDictionary::deleteAssociations(bool withKeyAndData) {
  // Walks from the last entry down and nulls each slot, so no slot is left pointing at a freed
  // entry; the slot array itself is kept.
  for (uint32_t i = count_; i-- > 0;) {
    KoAssociation* a = getAssocAtIndex(i);
    if (a) {
      if (withKeyAndData) a->deleteKeyAndData();
      delete a;
    }
    slots_[i] = nullptr;
  }
  count_ = 0;
}
