#include "platform/fault.h"

#include "ko/testhooks.h"

namespace platform {

std::atomic<uint32_t> gMemoryFaultCountdown{0};
std::atomic<uint32_t> gForcedLargestFree{0xFFFFFFFFu};

namespace {
std::atomic<bool> gPersistent{false};
std::atomic<bool> gFired{false};
}  // namespace

bool memoryFaultHit() {
  uint32_t left = gMemoryFaultCountdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (left == 1) {
      if (gPersistent.load(std::memory_order_relaxed)) {
        gFired.store(true, std::memory_order_relaxed);
        return true;
      }
      if (gMemoryFaultCountdown.compare_exchange_weak(left, 0, std::memory_order_relaxed)) {
        gFired.store(true, std::memory_order_relaxed);
        return true;
      }
    } else if (gMemoryFaultCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return false;
    }
  }
  return false;
}

}  // namespace platform

void koTestFailMemory(uint32_t nth, bool persistent) {
  platform::gPersistent.store(persistent, std::memory_order_relaxed);
  platform::gFired.store(false, std::memory_order_relaxed);
  platform::gMemoryFaultCountdown.store(nth, std::memory_order_relaxed);
}

bool koTestMemoryFaultFired() { return platform::gFired.load(std::memory_order_relaxed); }

void koTestSetLargestFree(uint32_t bytes) { platform::gForcedLargestFree.store(bytes, std::memory_order_relaxed); }
