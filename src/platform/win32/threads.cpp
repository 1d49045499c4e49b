// Critical sections, semaphores, sleeping, thread and process ids, the interlocked swap and
// the character-type locale on Win32. The library's entry is dllmain.cpp in the DLL and
// exeentry.cpp in the programs that link the library's objects.
#include <windows.h>

#include <clocale>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= kLockStorageBytes, "lock storage too small");

void lockInit(void* storage) { InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(storage)); }

void lockEnter(void* storage) { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(storage)); }

void lockLeave(void* storage) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(storage)); }

void lockDestroy(void* storage) { DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(storage)); }

void* semaphoreCreate(uint32_t initial, uint32_t maximum) {
  if (maximum == 0 || initial > maximum || maximum > 0x7FFFFFFFu || gFailSemaphores.load(std::memory_order_relaxed))
    return nullptr;
  return CreateSemaphoreA(nullptr, static_cast<LONG>(initial), static_cast<LONG>(maximum), nullptr);
}

void semaphoreWait(void* semaphore) { WaitForSingleObject(static_cast<HANDLE>(semaphore), INFINITE); }

bool semaphoreRelease(void* semaphore) { return ReleaseSemaphore(static_cast<HANDLE>(semaphore), 1, nullptr) != 0; }

void semaphoreClose(void* semaphore) { CloseHandle(static_cast<HANDLE>(semaphore)); }

void sleepFor(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t currentThreadId() { return GetCurrentThreadId(); }

uint32_t currentProcessId() { return GetCurrentProcessId(); }

uint32_t atomicSwap32(volatile uint32_t* word, uint32_t value) {
  return static_cast<uint32_t>(InterlockedExchange(reinterpret_cast<volatile LONG*>(word), static_cast<LONG>(value)));
}

void watchThreadExit() {}  // the loader reports every thread's exit to the entry

namespace {
DWORD gCacheSlot = TLS_OUT_OF_INDEXES;  // taken at process attach, given back at detach
}

void* threadCache() {
  if (gCacheSlot == TLS_OUT_OF_INDEXES) return nullptr;
  DWORD error = GetLastError();  // TlsGetValue clears it when it succeeds
  void* cache = TlsGetValue(gCacheSlot);
  SetLastError(error);
  return cache;
}

bool setThreadCache(void* cache) { return gCacheSlot != TLS_OUT_OF_INDEXES && TlsSetValue(gCacheSlot, cache); }

void openThreadCacheSlot() { gCacheSlot = TlsAlloc(); }

void closeThreadCacheSlot() {
  if (gCacheSlot != TLS_OUT_OF_INDEXES) TlsFree(gCacheSlot);
  gCacheSlot = TLS_OUT_OF_INDEXES;
}

void setAnsiCtypeLocale() {
  std::setlocale(LC_CTYPE, ".ACP");
  loadCharTables();  // fills the tables now that the character-type table is the ANSI one
}

}  // namespace platform
