// Recursive locks, counting semaphores, sleeping, thread and process ids, the atomic swap
// and the thread-exit hook of the library's entry on POSIX.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/fault.h"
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

__thread void* tThreadCache __attribute__((tls_model("initial-exec"))) = nullptr;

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

namespace {

// A counting semaphore on a futex, with the contract of a Win32 semaphore: a taker that
// finds the count at 0 sleeps in the kernel until a release raises it.
struct CountingSemaphore {
  std::atomic<uint32_t> count;
  std::atomic<uint32_t> sleepers;  // takers announced on their way into the kernel
  uint32_t maximum;
};

CountingSemaphore* asSemaphore(void* semaphore) { return static_cast<CountingSemaphore*>(semaphore); }

}  // namespace

void* semaphoreCreate(uint32_t initial, uint32_t maximum) {
  if (maximum == 0 || initial > maximum || gFailSemaphores.load(std::memory_order_relaxed)) return nullptr;
  CountingSemaphore* s = new (std::nothrow) CountingSemaphore;
  if (!s) return nullptr;
  s->count.store(initial, std::memory_order_relaxed);
  s->sleepers.store(0, std::memory_order_relaxed);
  s->maximum = maximum;
  return s;
}

void semaphoreWait(void* semaphore) {
  CountingSemaphore* s = asSemaphore(semaphore);
  for (;;) {
    uint32_t count = s->count.load(std::memory_order_relaxed);
    while (count != 0) {
      if (s->count.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    }
    // The announcement comes before the kernel looks at the count again: a release that
    // raised it meanwhile either sees the sleeper and wakes it, or the kernel sees the new
    // count and does not put the taker to sleep.
    s->sleepers.fetch_add(1, std::memory_order_seq_cst);
    futexWait(&s->count, 0);
    s->sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

bool semaphoreRelease(void* semaphore) {
  CountingSemaphore* s = asSemaphore(semaphore);
  uint32_t count = s->count.load(std::memory_order_relaxed);
  do {
    if (count >= s->maximum) return false;
  } while (!s->count.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst, std::memory_order_relaxed));
  if (s->sleepers.load(std::memory_order_seq_cst)) futexWakeOne(&s->count);
  return true;
}

void semaphoreClose(void* semaphore) { delete asSemaphore(semaphore); }

void sleepFor(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t atomicSwap32(volatile uint32_t* word, uint32_t value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

namespace {

pthread_key_t gThreadExitKey;
bool gThreadExitKeyMade = false;
void (*gOnThreadExit)() = nullptr;

void onThreadExit(void*) { gOnThreadExit(); }

}  // namespace

void openThreadExitHook(void (*onExit)()) {
  gOnThreadExit = onExit;
  gThreadExitKeyMade = pthread_key_create(&gThreadExitKey, onThreadExit) == 0;
}

void closeThreadExitHook() {
  if (gThreadExitKeyMade) {
    pthread_key_delete(gThreadExitKey);
    gThreadExitKeyMade = false;
  }
}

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

}  // namespace platform
