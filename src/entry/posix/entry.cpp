// The library's entry on POSIX: the runtime's load and unload hooks and the backend's
// thread-exit hook report the process and its threads to the library entry, as DllMain
// does on Win32. The shared library is built with it, and so is every program that links
// the library's objects (kocore_link_objects).
#include "frame/libmain.h"
#include "platform/platform.h"

namespace {

void onThreadExit() { koLibraryEntry(nullptr, KoEntryReason::ThreadDetach); }

// The library's statics are built by the entry itself, so these hooks only need to run
// after the C++ runtime is up and before the host's own constructors (dependencies first).
// The priority keeps that order where the library's objects are linked into a program
// (the tests) rather than loaded: its load runs first and its unload last.
__attribute__((constructor(101))) void onLibraryLoad() {
  platform::openThreadExitHook(onThreadExit);
  koLibraryEntry(nullptr, KoEntryReason::ProcessAttach);
  platform::watchThreadExit();
}

__attribute__((destructor(101))) void onLibraryUnload() {
  platform::closeThreadExitHook();
  koLibraryEntry(nullptr, KoEntryReason::ProcessDetach);
}

}  // namespace
