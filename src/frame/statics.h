// The library's static objects: the locks that guard process-wide state and the two shared
// error records. They are built at process attach before anything else runs and shut down
// last at process detach, in the same order on both targets.
#ifndef KO_FRAME_STATICS_H
#define KO_FRAME_STATICS_H

#include "ko/kocritse.h"
#include "ko/koerror.h"

struct KoLibStatics {
  KoCriticalSection ramLock;         // the allocator's block list
  KoCriticalSection threadListLock;  // appending and taking over per-thread records
  KoCriticalSection initCountLock;   // countCoreLibInits
  KoCriticalSection vmCacheLock;     // the file cache
  KoCriticalSection profileLibLock;  // loading the ODBC installer library
  KoCriticalSection detachHookLock;  // the list of detach hooks (frame/callpoints.h)
  // Handed to every thread and never changed: they allocate nothing, so they exist before
  // the allocator can serve and whatever it fails to serve.
  KoError memoryError{ErrSpecialMemory};
  KoError dummyError{ErrSpecialDummy};
};

extern unsigned char gKoStaticsStorage[sizeof(KoLibStatics)];
inline KoLibStatics& koStatics() { return *reinterpret_cast<KoLibStatics*>(gKoStaticsStorage); }

// The same objects for tests, which check their flags.
KoLibStatics& koLibStatics();

void koBuildStatics();
void koShutDownStatics();

#endif
