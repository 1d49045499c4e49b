// KoAssociation, the base of the dictionaries' entries: the answers (0, nothing) for every key
// and data kind that a key class does not override.
#include "ko/kodictio.h"

// The base answers for every key kind that an association does not have.

KoAssociation::~KoAssociation() = default;

uint16_t KoAssociation::isIntKey(uint32_t) const { return 0; }

uint16_t KoAssociation::isSubKey(const KoSubString*) const { return 0; }

uint16_t KoAssociation::isEqual(const KoAssociation*) const { return 0; }

uint16_t KoAssociation::isSubKeyCi(const KoSubString*) const { return 0; }

uint16_t KoAssociation::isEqualCi(const KoAssociation*) const { return 0; }

uint32_t KoAssociation::getIntKey() const { return 0; }

uint32_t KoAssociation::getIntData() const { return 0; }

KoSubString* KoAssociation::getSubKey() const { return nullptr; }

KoObject* KoAssociation::getPtrData() const { return nullptr; }

void KoAssociation::setPtrData(KoObject*) {}

void KoAssociation::setIntData(uint32_t) {}
