/*
 * Gives every object the library's allocator: a request beyond kRamMaxRequest records the memory
 * error and yields null instead of throwing.
 */
#include "ko/koobject.h"

#include "frame/callpoints.h"
#include "ko/ram.h"

KoObject::~KoObject() = default;

int16_t KoObject::compare(const KoObject*) const { return 0; }

void* KoObject::operator new(size_t size) noexcept {
  if (size > kRamMaxRequest) {
    koRecordMemoryError();
    return nullptr;
  }
  return ramAlloc(static_cast<uint32_t>(size));
}

void KoObject::operator delete(void* p) noexcept { ramFree(p); }
