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

// File hooks: the nth file operation of the armed kinds fails. Opens (temporary files
// included) fail as "too many open files", reads as an I/O error, writes as a full disk;
// giving a file another's permissions (POSIX) counts as a write and fails as an I/O error.
enum IoFaultKind : uint32_t { kIoFaultOpen = 1, kIoFaultRead = 2, kIoFaultWrite = 4 };
extern std::atomic<uint32_t> gIoFaultCountdown;

bool ioFaultHit(IoFaultKind kind);

inline bool ioFaultDue(IoFaultKind kind) {
  return gIoFaultCountdown.load(std::memory_order_relaxed) != 0 && ioFaultHit(kind);
}

// Bytes a failing write still writes: half of them when the hook asks for a partial write.
uint32_t ioFaultPartialBytes(uint32_t count);

// Descriptors opened by the file services and not yet closed.
extern std::atomic<int32_t> gOpenFiles;

// Blocks of the POSIX backend's own heap (heapAlloc) not yet freed: the test hooks count
// them among the live allocations.
extern std::atomic<int32_t> gHeapBlocks;

// Semaphore creation refused by a test (the lock layer then falls back to spin locks).
extern std::atomic<bool> gFailSemaphores;

// Diagnostic boxes diverted by a test: true when the sink took the box.
bool messageBoxDiverted(const char* title, const char* text);

}  // namespace platform

#endif
