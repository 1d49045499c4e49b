// Root of the library's classes: a virtual deleting destructor and a virtual compare, which
// is all the containers need to own, delete and order their elements. Objects live on the
// library's allocator; a failed new yields null.
//
// Threads: an object belongs to one thread at a time unless its class says otherwise; new and
// delete go to the allocator, which any thread may use.
#ifndef KO_KOOBJECT_H
#define KO_KOOBJECT_H

#include "ko/kodefs.h"

class KO_API KoObject {
 public:
  KoObject() = default;
  virtual ~KoObject();
  // Negative, 0 or positive as this object orders before, equal to or after other.
  virtual int16_t compare(const KoObject* other) const;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  // Placement forms, for objects built in memory the caller owns (static records).
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

#endif
