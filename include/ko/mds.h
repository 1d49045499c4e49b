// Process-wide (per-task) slots and per-thread slots, the host's initialisation count and
// the switch that turns the library's static locks off for single-threaded hosts.
//
// Threads: any thread may call these. Per-thread slots are the calling thread's own; per-task
// slots are shared and their users keep them under locks of their own; the count is locked.
#ifndef KO_MDS_H
#define KO_MDS_H

#include "ko/kodefs.h"

enum PerTaskData : uint32_t {
  PerTaskRamBlocks = 0,       // head of the allocator's block list
  PerTaskLibInitCount = 1,    // the count kept by countCoreLibInits
  PerTaskVmCache = 4,         // the process's file cache
  PerTaskSemaphoreInfo = 11,  // the process's semaphore settings object
  PerTaskThreadList = 12,     // head of the per-thread record list
  PerTaskSlotCount = 17
};

enum PerThreadData : uint32_t {
  PerThreadErrorList = 0,  // the thread's current error list
  PerThreadSlotCount = 6
};

KO_API void* mdsGetPerTaskData(PerTaskData slot);
KO_API void** mdsGetPerTaskDataAddress(PerTaskData slot);
KO_API void mdsSetPerTaskData(PerTaskData slot, const void* value);

KO_API void* mdsGetPerThreadData(PerThreadData slot);
KO_API void** mdsGetPerThreadDataAddress(PerThreadData slot);
KO_API void mdsSetPerThreadData(PerThreadData slot, const void* value);

// A non-zero flag counts one more initialisation and returns the count before it; zero
// counts one less and returns the count after it. So 0 marks the first and the last.
KO_API uint16_t countCoreLibInits(uint16_t flag);

// The host promises to use the library from one thread at a time: the allocator, thread
// list and file cache locks stop locking.
KO_API void koDisableStaticCriticalSections();

#endif
