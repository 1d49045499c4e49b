/*
 * Wraps a platform lock. shutDown destroys it and leaves only the locking-off flag, so later enter
 * and leave do nothing and the destructor does not destroy it a second time.
 */
#include "ko/kocritse.h"

#include "platform/platform.h"

KoCriticalSection::KoCriticalSection() {
  platform::lockInit(lock_);
  flags_ = FlagInitialised;
}

KoCriticalSection::~KoCriticalSection() {
  if (flags_ & FlagInitialised) platform::lockDestroy(lock_);
}

void KoCriticalSection::enter() {
  if (!(flags_ & FlagLockingOff)) platform::lockEnter(lock_);
}

void KoCriticalSection::leave() {
  if (!(flags_ & FlagLockingOff)) platform::lockLeave(lock_);
}

void KoCriticalSection::shutDown() {
  if (flags_ & FlagInitialised) platform::lockDestroy(lock_);
  flags_ = FlagLockingOff;
}
