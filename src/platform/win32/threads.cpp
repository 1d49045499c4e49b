// Critical sections, semaphores, sleeping, thread and process ids, the interlocked swap,
// the character-type locale and the DLL entry on Win32.
#include <windows.h>

#include <clocale>

#include "frame/libmain.h"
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

void watchThreadExit() {}  // the loader reports every thread's exit to DllMain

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

void setAnsiCtypeLocale() {
  std::setlocale(LC_CTYPE, ".ACP");
  loadCharTables();  // fills the tables now that the character-type table is the ANSI one
}

}  // namespace platform

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      platform::gCacheSlot = TlsAlloc();
      return koLibraryEntry(instance, KoEntryReason::ProcessAttach) ? TRUE : FALSE;
    case DLL_THREAD_ATTACH:
      return koLibraryEntry(instance, KoEntryReason::ThreadAttach) ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
      return koLibraryEntry(instance, KoEntryReason::ThreadDetach) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: {
      BOOL done = koLibraryEntry(instance, KoEntryReason::ProcessDetach) ? TRUE : FALSE;
      // The caches are empty now and switched off: no thread reads the slot again.
      if (platform::gCacheSlot != TLS_OUT_OF_INDEXES) TlsFree(platform::gCacheSlot);
      platform::gCacheSlot = TLS_OUT_OF_INDEXES;
      return done;
    }
    default:
      return TRUE;
  }
}
