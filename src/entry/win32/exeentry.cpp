// The library's entry in a program that links the library's objects instead of loading
// kocore.dll (the test, benchmark and fuzz programs): the four reports that DllMain gets
// in the DLL, so that per-thread records are made and released as they are there.
// - The process attaches from a constructor that runs before the program's own (the C++
//   runtime is up by then, as it is when the loader calls a DLL's DllMain).
// - Threads attach and detach through a TLS callback, which the loader calls for the
//   program's image at the same moments as DllMain.
// - The process detaches at exit from a destructor that runs after the program's own (Wine
//   does not call the program's TLS callback when it exits; where the loader does, the
//   callback finds the library detached already).
#include <cstdio>
#include <cstdlib>

#include "frame/libmain.h"
#include "platform/platform.h"

namespace {

bool gAttached = false;

// A TLS callback (PIMAGE_TLS_CALLBACK: module, reason, reserved), in plain types.
__attribute__((stdcall)) void onLoaderEvent(void*, unsigned long reason, void*) {
  if (!gAttached) return;  // the process attach comes from the constructor below
  void* program = platform::programModule();
  switch (platform::loaderEvent(reason)) {
    case platform::LoaderEvent::ThreadAttach:
      koLibraryEntry(program, KoEntryReason::ThreadAttach);
      break;
    case platform::LoaderEvent::ThreadDetach:
      koLibraryEntry(program, KoEntryReason::ThreadDetach);
      break;
    default:  // the process detaches from the destructor below
      break;
  }
}

__attribute__((constructor(101))) void onProgramStart() {
  platform::openThreadCacheSlot();
  gAttached = koLibraryEntry(platform::programModule(), KoEntryReason::ProcessAttach);
  if (!gAttached) {  // where a DLL's attach fails, the DLL does not load
    std::fputs("kocore: the library could not start (no memory for the thread record)\n", stderr);
    std::abort();
  }
}

__attribute__((destructor(101))) void onProgramEnd() {
  if (!gAttached) return;
  gAttached = false;
  koLibraryEntry(platform::programModule(), KoEntryReason::ProcessDetach);
  platform::closeThreadCacheSlot();
}

}  // namespace

// The loader calls the callbacks listed between the C runtime's .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLB"), used)) void(__attribute__((stdcall)) * const koTlsCallback)(
    void*, unsigned long, void*) = onLoaderEvent;
