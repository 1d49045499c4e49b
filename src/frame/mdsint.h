// Per-thread records: one per thread that has used the library, found by thread id and
// taken over by the next thread after their owner detaches. Records are never unlinked
// while the process lives, so lookups walk the list without a lock.
#ifndef KO_FRAME_MDSINT_H
#define KO_FRAME_MDSINT_H

#include <atomic>

#include "ko/mds.h"
#include "ko/koobject.h"

// On the library's allocator as every object is (a failed new yields null), but not a
// KoObject: the Windows compiler exports the type information of any class derived from an
// exported one, and this one is internal.
class KoThreadInfo {
 public:
  static void* operator new(size_t size) noexcept { return KoObject::operator new(size); }
  static void operator delete(void* p) noexcept { KoObject::operator delete(p); }

  std::atomic<KoThreadInfo*> next{nullptr};
  std::atomic<uint32_t> threadId{0};
  void* slots[PerThreadSlotCount] = {};
  std::atomic<uint32_t> released{0};
};

// The per-task table, read and written without a lock by the components owning its slots.
extern void* gPerTaskData[PerTaskSlotCount];

// The calling thread's record, or null when it has none yet (never creates one).
KoThreadInfo* koFindThreadRecord();
// The calling thread's record, created or taken over when it has none; null when memory ran out.
KoThreadInfo* koThreadRecord();
// Under the thread-list lock: takes over the first released record or appends a new one.
KoThreadInfo* koTakeThreadRecord(uint32_t threadId);
// Marks the calling thread's record free for the next thread.
void koReleaseThreadRecord();
// Destroys every record (process detach).
void koDestroyThreadRecords();

#endif
