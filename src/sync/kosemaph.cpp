// Entering and leaving locks created on first use. The handle variable moves 0 or 2 -> 1
// -> live lock by compare-and-swap, so that exactly one thread creates the lock; the
// others wait for it and never pass unlocked.
#include "ko/ram.h"
#include "platform/platform.h"
#include "sync/semint.h"

KoSemaphore::KoSemaphore(KoSemaphore** handle, KoSemaphore* previous) {
  if (bosSemaphoreAlloc() == KoStatusOk && reinterpret_cast<uintptr_t>(previous) == KoSemaphoreDestroyed)
    handle_ = handle;
}

KoSemaphore::~KoSemaphore() {
  bosSemaphoreFree();
  // Only while the handle still shows this lock: a value stored there since stays.
  if (handle_) sem::swapHandleIf(handle_, this, koSemaphoreHandle(KoSemaphoreDestroyed));
}

void KoSemaphore::acquire() {
  if (!made_) return;
  if (kind_ == KindSemaphore) {
    platform::semaphoreWait(semaphore_);
    owner_.store(platform::currentThreadId(), std::memory_order_relaxed);
  } else {
    bosSpinLock();
  }
}

bool KoSemaphore::release() {
  // Only the holder releases: a stray or second exit would let two threads in (a spin word
  // knows no holder, and a semaphore would count the extra release).
  if (!made_ || owner_.load(std::memory_order_relaxed) != platform::currentThreadId()) return false;
  owner_.store(0, std::memory_order_relaxed);
  if (kind_ == KindSemaphore)
    platform::semaphoreRelease(semaphore_);
  else
    bosMemUnLock(&spinWord_);
  return true;
}

KoStatus koSemaphoreEnter(KoSemaphore** handle) {
  for (;;) {
    KoSemaphore* current = sem::loadHandle(handle);
    uintptr_t value = reinterpret_cast<uintptr_t>(current);
    if (value == KoSemaphoreCreating) {
      // Another thread is creating the lock: wait until it is there (or the creation
      // failed and the old value is back), then start over.
      koThreadYield(0);
      continue;
    }
    if (value == KoSemaphoreNone || value == KoSemaphoreDestroyed) {
      if (!sem::swapHandleIf(handle, current, koSemaphoreHandle(KoSemaphoreCreating))) continue;
      KoSemaphore* lock = new KoSemaphore(handle, current);
      if (!lock || !lock->isMade()) {
        delete lock;
        sem::storeHandle(handle, current);  // 2 stays 2: a lock made later remembers the handle again
        return KoStatusFailed;
      }
      sem::storeHandle(handle, lock);
      current = lock;
    }
    current->acquire();
    return KoStatusOk;
  }
}

void koSemaphoreExit(KoSemaphore** handle) {
  KoSemaphore* current = sem::loadHandle(handle);
  if (!sem::isReserved(current)) current->release();
}

void koSemaphoreDestroy(KoSemaphore** handle) {
  KoSemaphore* lock = sem::loadHandle(handle);
  if (sem::isReserved(lock)) return;
  bool remembers = lock->getRememberedHandle() == handle;
  // Off the handle first, so that no new enter picks up a lock on its way out.
  sem::swapHandleIf(handle, lock, koSemaphoreHandle(remembers ? KoSemaphoreDestroyed : KoSemaphoreNone));
  delete lock;
}
