// The library's own module handle, kept for the services that name the library's file or
// load its messages.
#include "platform/platform.h"

namespace platform {

namespace {
void* gModule = nullptr;
}

void keepModuleHandle(void* module) {
  if (!gModule) gModule = module;
}

void* moduleHandle() { return gModule; }

}  // namespace platform
