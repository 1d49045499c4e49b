// The DLL's entry: the loader reports the process and every thread coming and going. Only
// kocore.dll is built with it; programs that link the library's objects take theirs from
// exeentry.cpp.
#include <windows.h>

#include "frame/libmain.h"
#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      platform::openThreadCacheSlot();
      return koLibraryEntry(instance, KoEntryReason::ProcessAttach) ? TRUE : FALSE;
    case DLL_THREAD_ATTACH:
      return koLibraryEntry(instance, KoEntryReason::ThreadAttach) ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
      return koLibraryEntry(instance, KoEntryReason::ThreadDetach) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: {
      BOOL done = koLibraryEntry(instance, KoEntryReason::ProcessDetach) ? TRUE : FALSE;
      platform::closeThreadCacheSlot();
      return done;
    }
    default:
      return TRUE;
  }
}
