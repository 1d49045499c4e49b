// The DLL's entry: the loader reports the process and every thread coming and going. Only
// kocore.dll is built with it; programs that link the library's objects take theirs from
// exeentry.cpp. The platform reads the loader's reason, so no system header is needed here:
// DllMain's signature is the system's (BOOL, HINSTANCE, DWORD, LPVOID) in plain types.
#include "frame/libmain.h"
#include "platform/platform.h"

extern "C" __attribute__((stdcall)) int DllMain(void* instance, unsigned long reason, void*) {
  switch (platform::loaderEvent(reason)) {
    case platform::LoaderEvent::ProcessAttach:
      platform::openThreadCacheSlot();
      return koLibraryEntry(instance, KoEntryReason::ProcessAttach) ? 1 : 0;
    case platform::LoaderEvent::ThreadAttach:
      return koLibraryEntry(instance, KoEntryReason::ThreadAttach) ? 1 : 0;
    case platform::LoaderEvent::ThreadDetach:
      return koLibraryEntry(instance, KoEntryReason::ThreadDetach) ? 1 : 0;
    case platform::LoaderEvent::ProcessDetach: {
      int done = koLibraryEntry(instance, KoEntryReason::ProcessDetach) ? 1 : 0;
      platform::closeThreadCacheSlot();
      return done;
    }
    default:
      return 1;
  }
}
