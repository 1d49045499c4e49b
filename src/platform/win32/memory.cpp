// Regions of the Win32 backend are movable global-heap blocks, locked for their whole life.
#include <windows.h>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform {

void* regionAlloc(size_t bytes) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!handle) return nullptr;
  void* p = GlobalLock(handle);
  if (!p) GlobalFree(handle);
  return p;
}

void* regionResize(void* region, size_t bytes) {
  HGLOBAL handle = GlobalHandle(region);
  GlobalUnlock(handle);
  HGLOBAL moved = GlobalReAlloc(handle, bytes, GMEM_MOVEABLE);
  if (!moved) {
    GlobalLock(handle);  // the old block stays valid, locked again where it was
    return nullptr;
  }
  void* p = GlobalLock(moved);
  return p;
}

void regionFree(void* region) {
  HGLOBAL handle = GlobalHandle(region);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

uint32_t largestFreeRegion() {
  uint32_t forced = gForcedLargestFree.load(std::memory_order_relaxed);
  if (forced != 0xFFFFFFFFu) return forced;
  return static_cast<uint32_t>(GlobalCompact(0));
}

}  // namespace platform
