// Recursive locks, thread and process ids, the atomic swap and the library's load, unload
// and thread-exit hooks on POSIX.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "frame/libmain.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A recursive lock on a futex: an uncontended enter or leave is one atomic operation, and
// a waiting thread sleeps in the kernel instead of spinning.
struct RecursiveLock {
  std::atomic<uint32_t> state;  // 0 free, 1 held, 2 held with sleepers
  std::atomic<uint32_t> owner;  // thread id of the holder, 0 when free
  uint32_t depth;               // entries by the holder
};
static_assert(sizeof(RecursiveLock) <= kLockStorageBytes, "lock storage too small");

RecursiveLock* asLock(void* storage) { return static_cast<RecursiveLock*>(storage); }

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

__attribute__((tls_model("initial-exec"))) thread_local uint32_t tThreadId = 0;

}  // namespace

uint32_t currentThreadId() {
  if (!tThreadId) tThreadId = static_cast<uint32_t>(gettid());
  return tThreadId;
}

void lockInit(void* storage) {
  RecursiveLock* lock = new (storage) RecursiveLock;
  lock->state.store(0, std::memory_order_relaxed);
  lock->owner.store(0, std::memory_order_relaxed);
  lock->depth = 0;
}

void lockEnter(void* storage) {
  RecursiveLock* lock = asLock(storage);
  uint32_t me = currentThreadId();
  if (lock->owner.load(std::memory_order_relaxed) == me) {
    ++lock->depth;
    return;
  }
  uint32_t expected = 0;
  if (!lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    // Contended: announce a sleeper (state 2) and sleep until the lock is handed back.
    if (expected != 2) expected = lock->state.exchange(2, std::memory_order_acquire);
    while (expected != 0) {
      futexWait(&lock->state, 2);
      expected = lock->state.exchange(2, std::memory_order_acquire);
    }
  }
  lock->owner.store(me, std::memory_order_relaxed);
  lock->depth = 1;
}

void lockLeave(void* storage) {
  RecursiveLock* lock = asLock(storage);
  if (--lock->depth) return;
  lock->owner.store(0, std::memory_order_relaxed);
  if (lock->state.exchange(0, std::memory_order_release) == 2) futexWakeOne(&lock->state);
}

void lockDestroy(void* storage) { asLock(storage)->~RecursiveLock(); }

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t atomicSwap32(volatile uint32_t* word, uint32_t value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

namespace {

pthread_key_t gThreadExitKey;
bool gThreadExitKeyMade = false;

void onThreadExit(void*) { koLibraryEntry(nullptr, KoEntryReason::ThreadDetach); }

}  // namespace

void watchThreadExit() {
  if (gThreadExitKeyMade && pthread_getspecific(gThreadExitKey) == nullptr)
    pthread_setspecific(gThreadExitKey, reinterpret_cast<void*>(1));
}

void readCodePageSettings();  // charset.cpp

void setAnsiCtypeLocale() {
  // A shared library on Linux leaves the host's C locale alone: the byte-string routines
  // take their character classes from the backend's code-page tables instead, for the
  // code page that the environment names (1252 when it names none).
  readCodePageSettings();
}

// The library's statics are built by the entry itself, so these hooks only need to run
// after the C++ runtime is up and before the host's own constructors (dependencies first).
__attribute__((constructor)) static void onLibraryLoad() {
  gThreadExitKeyMade = pthread_key_create(&gThreadExitKey, onThreadExit) == 0;
  koLibraryEntry(nullptr, KoEntryReason::ProcessAttach);
  watchThreadExit();
}

__attribute__((destructor)) static void onLibraryUnload() {
  if (gThreadExitKeyMade) {
    pthread_key_delete(gThreadExitKey);
    gThreadExitKeyMade = false;
  }
  koLibraryEntry(nullptr, KoEntryReason::ProcessDetach);
}

}  // namespace platform
