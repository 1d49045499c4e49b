// Regions of the Win32 backend are movable global-heap blocks, locked for their whole life;
// page regions are reserved and committed with VirtualAlloc and released whole.
#include <windows.h>

#include <cstring>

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

void* pagesAlloc(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// The system cannot grow a reservation in place: a new one, the contents copied.
void* pagesResize(void* pages, size_t oldBytes, size_t newBytes) {
  void* p = pagesAlloc(newBytes);
  if (!p) return nullptr;
  std::memcpy(p, pages, oldBytes < newBytes ? oldBytes : newBytes);
  pagesFree(pages, oldBytes);
  return p;
}

void pagesFree(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

uint32_t largestFreeRegion() {
  uint32_t forced = gForcedLargestFree.load(std::memory_order_relaxed);
  if (forced != 0xFFFFFFFFu) return forced;
  return static_cast<uint32_t>(GlobalCompact(0));
}

}  // namespace platform
