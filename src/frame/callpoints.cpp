// The list of detach hooks. The error records own the frame's other call points
// (koerror.cpp).
#include "frame/callpoints.h"

#include "frame/statics.h"

namespace {
KoDetachHook* gDetachHooks = nullptr;  // the last registered first
}

void koAddDetachHook(KoDetachHook* hook) {
  KoLockGuard guard(koStatics().detachHookLock);
  if (hook->listed) return;
  hook->listed = true;
  hook->next = gDetachHooks;
  gDetachHooks = hook;
}

// The list is taken off under the lock and run outside it: a hook takes locks of its own
// (the installer's), which registration holds while it takes this one.
void koRunDetachHooks() {
  KoDetachHook* hook;
  {
    KoLockGuard guard(koStatics().detachHookLock);
    hook = gDetachHooks;
    gDetachHooks = nullptr;
  }
  while (hook) {
    KoDetachHook* next = hook->next;
    hook->next = nullptr;
    hook->listed = false;
    hook->run();
    hook = next;
  }
}
