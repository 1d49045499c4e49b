/*
 * Constructs the library statics in place in aligned raw storage at most once, and on shutdown
 * calls shutDown on each of the six locks if they were built.
 */
#include "frame/statics.h"

#include <initializer_list>
#include <new>

alignas(KoLibStatics) unsigned char gKoStaticsStorage[sizeof(KoLibStatics)];

namespace {
bool gBuilt = false;
}

KoLibStatics& koLibStatics() { return koStatics(); }

void koBuildStatics() {
  if (gBuilt) return;
  new (gKoStaticsStorage) KoLibStatics;
  gBuilt = true;
}

void koShutDownStatics() {
  if (!gBuilt) return;
  KoLibStatics& s = koStatics();
  for (KoCriticalSection* cs : {&s.ramLock, &s.threadListLock, &s.initCountLock, &s.vmCacheLock, &s.profileLibLock,
                               &s.detachHookLock})
    cs->shutDown();
}
