// Test hooks of the platform layer: make the n-th memory request fail, so every
// component's failure road can be walked in tests. Unarmed, a hook costs one relaxed load.
#ifndef KO_PLATFORM_FAULT_H
#define KO_PLATFORM_FAULT_H

#include <atomic>
#include <cstdint>

namespace platform {

extern std::atomic<uint32_t> gMemoryFaultCountdown;

// True when this memory request is the one the armed hook makes fail.
bool memoryFaultHit();

inline bool memoryFaultDue() {
  return gMemoryFaultCountdown.load(std::memory_order_relaxed) != 0 && memoryFaultHit();
}

// Largest-free answer forced by a test (0xFFFFFFFF: ask the system).
extern std::atomic<uint32_t> gForcedLargestFree;

}  // namespace platform

#endif
