/*
 * Tests the per-task slot table, the per-thread slots, the init counter and the critical section.
 * Per-thread slots live in one KoThreadInfo record per thread. The records form a list headed by
 * the PerTaskThreadList slot and linked through atomic next pointers. A record whose thread ended
 * is marked released; a new thread takes it over with its slots nulled, so the list grows only to
 * the most threads alive at once. Without memory, a thread gets no record, and its slot calls
 * return null. ParkedThreads holds a chosen number of records live at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "frame/mdsint.h"
#include "frame/statics.h"
#include "ko/kocritse.h"
#include "ko/mds.h"
#include "ko/corehooks.h"
#include "ko/testhooks.h"

namespace {

// Follows the atomic next links from the head kept in the per-task slot.
std::vector<KoThreadInfo*> threadRecords() {
  std::vector<KoThreadInfo*> records;
  for (auto* r = static_cast<KoThreadInfo*>(mdsGetPerTaskData(PerTaskThreadList)); r; r = r->next.load())
    records.push_back(r);
  return records;
}

// Counts the records marked released, i.e. free for the next new thread.
size_t releasedRecords() {
  size_t n = 0;
  for (KoThreadInfo* r : threadRecords()) n += r->released.load();
  return n;
}

// Threads parked until release(): each holds a live per-thread record meanwhile.
class ParkedThreads {
 public:
  // Each thread makes its record by touching a slot, then waits. The constructor returns only once
  // all n threads have arrived, so n records are live together.
  explicit ParkedThreads(size_t n) {
    for (size_t i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        mdsGetPerThreadData(PerThreadErrorList);
        std::unique_lock<std::mutex> lock(m_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return go_; });
      });
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return arrived_ == n; });
  }
  // Ending the scope releases and joins the threads, so their records are released before the next
  // step.
  ~ParkedThreads() { release(); }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      go_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_;
  size_t arrived_ = 0;
  bool go_ = false;
};

// Slot 16 is set, read directly and through its address, then restored through that address. The
// thread-list head is already non-null because the loading thread has a record.
TEST(PerTaskData, SlotsAreAPlainTable) {
  void* old = mdsGetPerTaskData(static_cast<PerTaskData>(16));
  int marker = 0;
  mdsSetPerTaskData(static_cast<PerTaskData>(16), &marker);
  EXPECT_EQ(&marker, mdsGetPerTaskData(static_cast<PerTaskData>(16)));
  EXPECT_EQ(&marker, *mdsGetPerTaskDataAddress(static_cast<PerTaskData>(16)));
  *mdsGetPerTaskDataAddress(static_cast<PerTaskData>(16)) = old;
  EXPECT_EQ(old, mdsGetPerTaskData(static_cast<PerTaskData>(16)));
  EXPECT_NE(nullptr, mdsGetPerTaskData(PerTaskThreadList)) << "the loading thread has a record";
}

// A fresh thread sees slot 3 as null, and its own value there does not reach the test thread. The
// slot's address is stable across calls; the slot is reset to null at the end.
TEST(PerThreadData, SlotsBelongToTheirThread) {
  int mine = 0;
  mdsSetPerThreadData(static_cast<PerThreadData>(3), &mine);
  void* seenByOther = &mine;
  std::thread([&] {
    seenByOther = mdsGetPerThreadData(static_cast<PerThreadData>(3));
    int theirs = 0;
    mdsSetPerThreadData(static_cast<PerThreadData>(3), &theirs);
    EXPECT_EQ(&theirs, *mdsGetPerThreadDataAddress(static_cast<PerThreadData>(3)));
    mdsSetPerThreadData(static_cast<PerThreadData>(3), nullptr);
  }).join();
  EXPECT_EQ(nullptr, seenByOther) << "a thread's slots start null";
  EXPECT_EQ(&mine, mdsGetPerThreadData(static_cast<PerThreadData>(3)));
  EXPECT_EQ(mdsGetPerThreadDataAddress(static_cast<PerThreadData>(3)),
            mdsGetPerThreadDataAddress(static_cast<PerThreadData>(3)));
  mdsSetPerThreadData(static_cast<PerThreadData>(3), nullptr);
}

// The first thread fills every slot and exits, releasing its record. The next thread takes that
// record over: the record count is unchanged and every slot reads null.
TEST(PerThreadData, DetachedRecordIsTakenOverWithNullSlots) {
  int stale = 0;
  std::thread([&] {
    for (uint32_t slot = 0; slot < PerThreadSlotCount; ++slot) mdsSetPerThreadData(static_cast<PerThreadData>(slot), &stale);
  }).join();
  ASSERT_GE(releasedRecords(), 1u);
  size_t records = threadRecords().size();

  std::vector<void*> seen;
  std::thread([&] {
    for (uint32_t slot = 0; slot < PerThreadSlotCount; ++slot) seen.push_back(mdsGetPerThreadData(static_cast<PerThreadData>(slot)));
  }).join();
  EXPECT_EQ(records, threadRecords().size()) << "the released record is reused, not a new one appended";
  for (void* v : seen) EXPECT_EQ(nullptr, v) << "no value of the old thread shows through";
}

// The warm-up round brings six records live at once. Five later rounds of six reuse them, so the
// count stays the same, and no thread id appears on two unreleased records.
TEST(PerThreadData, RecordsGrowOnlyToTheLargestNumberAliveAtOnce) {
  {
    ParkedThreads warm(6);
  }
  size_t records = threadRecords().size();
  for (int round = 0; round < 5; ++round) {
    ParkedThreads parked(6);
  }
  EXPECT_EQ(records, threadRecords().size());
  std::set<uint32_t> ids;
  for (KoThreadInfo* r : threadRecords()) {
    if (r->released.load()) continue;
    EXPECT_TRUE(ids.insert(r->threadId.load()).second) << "two live records for one thread";
  }
}

// 8 threads each start 50 short-lived threads one after another, 400 in all. Each must find slot 2
// null and then keep seeing its own value. The record count stays near the number of threads alive
// at once, not 400.
TEST(PerThreadData, StressManyThreadsComingAndGoing) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 50; ++i) {
        std::thread([&wrong, i] {
          int value = i;
          if (mdsGetPerThreadData(static_cast<PerThreadData>(2)) != nullptr) ++wrong;
          mdsSetPerThreadData(static_cast<PerThreadData>(2), &value);
          for (int k = 0; k < 100; ++k)
            if (mdsGetPerThreadData(static_cast<PerThreadData>(2)) != &value) ++wrong;
        }).join();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_LE(threadRecords().size(), 1u + 8u + 8u + 1u);
}

TEST(PerThreadData, NoRecordWithoutMemory) {
  // Keep every released record busy, so the next thread must allocate one.
  ParkedThreads occupy(releasedRecords());
  ASSERT_EQ(0u, releasedRecords());
  int32_t live = koTestLiveAllocations();
  size_t records = threadRecords().size();
  // Non-null starting values show the calls really returned null rather than leaving these
  // untouched.
  void* got = reinterpret_cast<void*>(1);
  void** address = reinterpret_cast<void**>(1);
  int value = 0;
  // Armed before the thread starts: where the system announces new threads to the library,
  // the record would otherwise be made before the first call.
  koTestFailMemory(1, true);
  std::thread([&] {
    mdsSetPerThreadData(static_cast<PerThreadData>(1), &value);
    got = mdsGetPerThreadData(static_cast<PerThreadData>(1));
    address = mdsGetPerThreadDataAddress(static_cast<PerThreadData>(1));
    koTestFailMemory(0);
    // With memory back, the record is made at the next call.
    EXPECT_EQ(nullptr, mdsGetPerThreadData(static_cast<PerThreadData>(1)));
    EXPECT_NE(nullptr, mdsGetPerThreadDataAddress(static_cast<PerThreadData>(1)));
  }).join();
  koTestFailMemory(0);
  EXPECT_EQ(nullptr, got);
  EXPECT_EQ(nullptr, address);
  size_t made = threadRecords().size() - records;
  EXPECT_GE(made, 1u);
  // Once memory returns, the thread's record is made at its next call. The only allocations left
  // afterwards are the new records.
  EXPECT_EQ(live + static_cast<int32_t>(made), koTestLiveAllocations()) << "nothing but the records stays";
}

// An init returns the count before incrementing, and a termination returns it after decrementing,
// floored at zero. Three inits give 0, 1, 2; three terminations give 2, 1, 0; an extra termination
// gives 0 again. The base is probed and undone first.
TEST(CountCoreLibInits, FirstAndLastSeeZero) {
  uint16_t base = countCoreLibInits(1);
  countCoreLibInits(0);
  ASSERT_EQ(0, base) << "no other initialisation in this process";
  EXPECT_EQ(0, countCoreLibInits(1));
  EXPECT_EQ(1, countCoreLibInits(1));
  EXPECT_EQ(2, countCoreLibInits(1));
  EXPECT_EQ(2, countCoreLibInits(0));
  EXPECT_EQ(1, countCoreLibInits(0));
  EXPECT_EQ(0, countCoreLibInits(0));
  EXPECT_EQ(0, countCoreLibInits(0)) << "an extra termination does not wrap the count";
  EXPECT_EQ(0, countCoreLibInits(1));
  countCoreLibInits(0);
}

// The same thread enters twice. The other thread stays out until both leaves; the sleeps give it
// time to get in too early if the section failed to exclude it.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  KoCriticalSection cs;
  EXPECT_EQ(KoCriticalSection::FlagInitialised, cs.flags());
  cs.enter();
  cs.enter();
  std::atomic<bool> inside{false};
  std::thread other([&] {
    cs.enter();
    inside = true;
    cs.leave();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(inside.load());
  cs.leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(inside.load()) << "still held once";
  cs.leave();
  other.join();
  EXPECT_TRUE(inside.load());
}

// With locking disabled, enter no longer excludes another thread.
TEST(CriticalSection, LockingOffNeverWaits) {
  KoCriticalSection cs;
  cs.disableLocking();
  cs.enter();
  std::thread([&] {
    cs.enter();  // would block forever if the section locked
    cs.leave();
  }).join();
  cs.leave();
}

// Runs in a child process, so disabling the static sections cannot affect other tests. The RAM,
// thread-list and VM-cache locks must be off, while the init-count and profile-library locks stay
// on; the exit code reports the result.
TEST(CriticalSection, DisablingStaticSectionsSpareTheirOwnLocks) {
  EXPECT_EXIT(
      {
        koDisableStaticCriticalSections();
        KoLibStatics& s = koLibStatics();
        bool off = (s.ramLock.flags() & KoCriticalSection::FlagLockingOff) &&
                   (s.threadListLock.flags() & KoCriticalSection::FlagLockingOff) &&
                   (s.vmCacheLock.flags() & KoCriticalSection::FlagLockingOff);
        bool on = !(s.initCountLock.flags() & KoCriticalSection::FlagLockingOff) &&
                  !(s.profileLibLock.flags() & KoCriticalSection::FlagLockingOff);
        std::exit(off && on ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
