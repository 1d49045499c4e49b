// The loader's reports in the library's terms, for the entry (src/entry/win32/).
#include <windows.h>

#include "platform/platform.h"

namespace platform {

LoaderEvent loaderEvent(unsigned long reason) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return LoaderEvent::ProcessAttach;
    case DLL_THREAD_ATTACH:
      return LoaderEvent::ThreadAttach;
    case DLL_THREAD_DETACH:
      return LoaderEvent::ThreadDetach;
    case DLL_PROCESS_DETACH:
      return LoaderEvent::ProcessDetach;
    default:
      return LoaderEvent::Other;
  }
}

void* programModule() { return GetModuleHandleA(nullptr); }

}  // namespace platform
