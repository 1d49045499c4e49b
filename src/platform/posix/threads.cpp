// Recursive locks, thread and process ids, the atomic swap and the library's load, unload
// and thread-exit hooks on POSIX.
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <new>

#include "frame/libmain.h"
#include "platform/platform.h"

namespace platform {

static_assert(sizeof(pthread_mutex_t) <= kLockStorageBytes, "lock storage too small");

void lockInit(void* storage) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(static_cast<pthread_mutex_t*>(storage), &attr);
  pthread_mutexattr_destroy(&attr);
}

void lockEnter(void* storage) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(storage)); }

void lockLeave(void* storage) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(storage)); }

void lockDestroy(void* storage) { pthread_mutex_destroy(static_cast<pthread_mutex_t*>(storage)); }

uint32_t currentThreadId() {
  static thread_local uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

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
