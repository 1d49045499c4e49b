// Recursive critical section guarding process-wide state. Bit 1 of the flags switches
// locking off (single-threaded hosts); enter and leave then make no system call.
//
// Threads: a critical section is what threads share; enter and leave from any thread, the
// holder may enter again. Create and destroy it while no thread uses it.
#ifndef KO_KOCRITSE_H
#define KO_KOCRITSE_H

#include "ko/koobject.h"

class KO_API KoCriticalSection : public KoObject {
 public:
  enum : uint32_t { FlagInitialised = 1u << 0, FlagLockingOff = 1u << 1 };

  KoCriticalSection();
  ~KoCriticalSection() override;
  KoCriticalSection(const KoCriticalSection&) = delete;
  KoCriticalSection& operator=(const KoCriticalSection&) = delete;

  void enter();
  void leave();
  void disableLocking() { flags_ |= FlagLockingOff; }
  // Deletes the system lock of a static instance at unload; calls that still arrive late in
  // process exit pass through unlocked instead of touching a deleted lock.
  void shutDown();
  uint32_t flags() const { return flags_; }

 private:
  alignas(8) unsigned char lock_[kLockStorageBytes];
  uint32_t flags_ = 0;
};

// Holds a critical section for one scope.
class KoLockGuard {
 public:
  explicit KoLockGuard(KoCriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~KoLockGuard() { cs_.leave(); }
  KoLockGuard(const KoLockGuard&) = delete;
  KoLockGuard& operator=(const KoLockGuard&) = delete;

 private:
  KoCriticalSection& cs_;
};

#endif
