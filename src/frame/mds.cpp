/*
 * Keeps the per-task slot table and the per-thread records. The records form a singly linked list
 * whose head sits in a per-task slot; the list is appended to under the thread-list lock and read
 * without any lock. A thread's record is the one that carries its id and is not marked released.
 * Detach marks the record released, and the next thread that takes a record reuses it with its
 * slots cleared. The per-thread accessors create or take over a record on demand, while
 * koFindThreadRecord only looks one up.
 */
#include "frame/mdsint.h"
#include "frame/statics.h"
#include "ko/mds.h"
#include "platform/platform.h"

void* gPerTaskData[PerTaskSlotCount];

namespace {

std::atomic<KoThreadInfo*>& threadListHead() {
  return *reinterpret_cast<std::atomic<KoThreadInfo*>*>(&gPerTaskData[PerTaskThreadList]);
}

// The acquire loads pair with the release stores that link or retake a record. A released record
// is skipped even when its old id matches.
KoThreadInfo* findLive(uint32_t id) {
  for (KoThreadInfo* r = threadListHead().load(std::memory_order_acquire); r; r = r->next.load(std::memory_order_acquire)) {
    if (!r->released.load(std::memory_order_acquire) && r->threadId.load(std::memory_order_relaxed) == id) return r;
  }
  return nullptr;
}

}  // namespace

static_assert(sizeof(std::atomic<KoThreadInfo*>) == sizeof(void*), "the list head lives in a per-task slot");

KoThreadInfo* koFindThreadRecord() { return findLive(platform::currentThreadId()); }

// A released record is reused before anything is allocated. Otherwise last ends on the tail, where
// the fresh record is linked.
KoThreadInfo* koTakeThreadRecord(uint32_t id) {
  KoLockGuard guard(koStatics().threadListLock);
  KoThreadInfo* last = nullptr;
  for (KoThreadInfo* r = threadListHead().load(std::memory_order_relaxed); r; r = r->next.load(std::memory_order_relaxed)) {
    if (r->released.load(std::memory_order_acquire)) {  // pairs with the owner's release at detach
      for (void*& slot : r->slots) slot = nullptr;
      r->threadId.store(id, std::memory_order_relaxed);
      // The released flag is cleared last, with release order, so a reader that sees the record as
      // live also sees its new id and empty slots.
      r->released.store(0, std::memory_order_release);
      return r;
    }
    last = r;
  }
  KoThreadInfo* fresh = new KoThreadInfo;
  if (!fresh) return nullptr;
  fresh->threadId.store(id, std::memory_order_relaxed);
  // Fully written before it is linked: lock-free readers see a complete record.
  if (last)
    last->next.store(fresh, std::memory_order_release);
  else
    threadListHead().store(fresh, std::memory_order_release);
  return fresh;
}

// The platform is asked to watch for the thread's exit only when this call gave the thread a
// record.
KoThreadInfo* koThreadRecord() {
  uint32_t id = platform::currentThreadId();
  if (KoThreadInfo* r = findLive(id)) return r;
  KoThreadInfo* r = koTakeThreadRecord(id);
  if (r) platform::watchThreadExit();
  return r;
}

void koReleaseThreadRecord() {
  if (KoThreadInfo* r = koFindThreadRecord()) r->released.store(1, std::memory_order_release);
}

void koDestroyThreadRecords() {
  // The exchange takes the whole list at once; the records are then deleted without holding the
  // lock.
  KoThreadInfo* r = threadListHead().exchange(nullptr);
  while (r) {
    KoThreadInfo* next = r->next.load(std::memory_order_relaxed);
    delete r;
    r = next;
  }
}

void* mdsGetPerTaskData(PerTaskData slot) { return gPerTaskData[slot]; }

void** mdsGetPerTaskDataAddress(PerTaskData slot) { return &gPerTaskData[slot]; }

void mdsSetPerTaskData(PerTaskData slot, const void* value) { gPerTaskData[slot] = const_cast<void*>(value); }

void* mdsGetPerThreadData(PerThreadData slot) {
  KoThreadInfo* r = koThreadRecord();
  return r ? r->slots[slot] : nullptr;
}

void** mdsGetPerThreadDataAddress(PerThreadData slot) {
  KoThreadInfo* r = koThreadRecord();
  return r ? &r->slots[slot] : nullptr;
}

void mdsSetPerThreadData(PerThreadData slot, const void* value) {
  if (KoThreadInfo* r = koThreadRecord()) r->slots[slot] = const_cast<void*>(value);
}

// The count is kept as an integer in a per-task slot. An init returns the count before its
// increment, and a termination returns the count after its decrement, so the first init and the
// last termination both see 0 (0 to 1 returns 0; 1 to 0 returns 0).
uint16_t countCoreLibInits(uint16_t flag) {
  KoLockGuard guard(koStatics().initCountLock);
  uintptr_t count = reinterpret_cast<uintptr_t>(gPerTaskData[PerTaskLibInitCount]);
  uintptr_t before = count;
  // An unbalanced termination must not wrap the count, or no later initialisation would
  // ever see 0 again.
  count = flag ? count + 1 : (count ? count - 1 : 0);
  gPerTaskData[PerTaskLibInitCount] = reinterpret_cast<void*>(count);
  return static_cast<uint16_t>(flag ? before : count);
}

void koDisableStaticCriticalSections() {
  koStatics().ramLock.disableLocking();
  koStatics().threadListLock.disableLocking();
  koStatics().vmCacheLock.disableLocking();
}
