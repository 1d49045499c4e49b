// Entering and leaving locks created on first use, from many threads: mutual exclusion for
// both kinds, one lock per handle however many threads meet its first use, waiting for a
// creation in progress, stray exits, the budget and the task's list under concurrency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "ko/corehooks.h"
#include "sync/semtest.h"

using namespace semtest;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 500;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRounds = 500;
#else
constexpr int kRounds = 4000;
#endif
#else
constexpr int kRounds = 4000;
#endif

KoSemaphore* loadHandle(KoSemaphore* const* handle) { return __atomic_load_n(handle, __ATOMIC_ACQUIRE); }
void storeHandle(KoSemaphore** handle, KoSemaphore* value) { __atomic_store_n(handle, value, __ATOMIC_RELEASE); }

KoSemaphore* makeLock(KoSemaphore** handle) {
  if (koSemaphoreEnter(handle)) return nullptr;
  koSemaphoreExit(handle);
  return *handle;
}

// Waits up to ms for flag to be set.
bool becomesTrue(const std::atomic<bool>& flag, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!flag.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

// Counts how many threads are inside at once, and a plain variable that only a working
// lock keeps exact (and that the thread sanitizer watches).
struct Shared {
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  uint64_t counter = 0;
  void work() {
    int now = inside.fetch_add(1) + 1;
    int most = mostInside.load();
    while (now > most && !mostInside.compare_exchange_weak(most, now)) {
    }
    uint64_t v = counter;
    if ((v & 7) == 0) std::this_thread::yield();
    counter = v + 1;
    inside.fetch_sub(1);
  }
};

struct KindCase {
  const char* name;
  const char* control;
  const char* spinCount;
  uint32_t kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class LockKinds : public LockTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    setEnv("KO_SEMCONTROL", GetParam().control);
    setEnv("KO_SPIN_COUNT", GetParam().spinCount);
  }
};

INSTANTIATE_TEST_SUITE_P(Sync, LockKinds,
                         ::testing::Values(KindCase{"Semaphore", "0", "25", KoSemaphore::KindSemaphore},
                                           KindCase{"SpinLock", "524288", "25", KoSemaphore::KindSpinLock},
                                           // a spin count of 0 must still try the word once a round
                                           KindCase{"SpinCountZero", "524288", "0", KoSemaphore::KindSpinLock}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_P(LockKinds, ManyThreadsCountWithoutLoss) {
  constexpr int kThreads = 8;
  KoSemaphore* handle = nullptr;
  Shared shared;
  runTogether(kThreads, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
      shared.work();
      koSemaphoreExit(&handle);
    }
  });
  EXPECT_EQ(uint64_t{kThreads} * kRounds, shared.counter);
  EXPECT_EQ(1, shared.mostInside.load());
  ASSERT_GT(valueOf(handle), 2u);
  EXPECT_EQ(GetParam().kind, handle->getKind());
  EXPECT_EQ(0u, handle->getOwner());
  EXPECT_EQ(1u, taskInfoSlot()->getLocks().getCount());
}

// Threads that meet the first use of one handle at the same moment: exactly one creates
// the lock, and the others wait for it rather than pass unlocked.
TEST_P(LockKinds, FirstUseFromManyThreadsCreatesOneLock) {
  constexpr int kHandles = 60;
  constexpr int kThreads = 6;
  std::vector<KoSemaphore*> handles(kHandles);
  for (int i = 0; i < kHandles; ++i) handles[i] = koSemaphoreHandle(i % 2 ? KoSemaphoreDestroyed : KoSemaphoreNone);
  std::vector<Shared> shared(kHandles);
  int failures = 0;
  std::mutex failureLock;
  for (int i = 0; i < kHandles; ++i) {
    runTogether(kThreads, [&](int) {
      if (koSemaphoreEnter(&handles[i])) {
        std::lock_guard<std::mutex> guard(failureLock);
        ++failures;
        return;
      }
      shared[i].work();
      shared[i].work();
      koSemaphoreExit(&handles[i]);
    });
  }
  EXPECT_EQ(0, failures);
  KoSemaphoreInfo* info = taskInfoSlot();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(uint32_t{kHandles}, info->getLocks().getCount()) << "one lock per handle";
  for (int i = 0; i < kHandles; ++i) {
    EXPECT_EQ(1, shared[i].mostInside.load()) << i;
    EXPECT_EQ(uint64_t{2 * kThreads}, shared[i].counter) << i;
    ASSERT_GT(valueOf(handles[i]), 2u);
    EXPECT_EQ(i % 2 ? &handles[i] : nullptr, handles[i]->getRememberedHandle());
  }
  KoSemaphoreInfo::releaseTaskInfo();  // before the remembered handles go
}

// A thread that finds the handle at 1 waits until the creator stores the lock and then
// takes it like everyone else: here the creator holds the lock it publishes.
TEST_P(LockKinds, EnterWaitsForACreationInProgress) {
  KoSemaphore* other = nullptr;
  ASSERT_NE(nullptr, makeLock(&other));
  KoSemaphore* handle = koSemaphoreHandle(KoSemaphoreCreating);
  std::atomic<bool> entered{false}, mayLeave{false};
  std::thread waiter([&] {
    EXPECT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
    entered.store(true);
    while (!mayLeave.load()) std::this_thread::yield();
    koSemaphoreExit(&handle);
  });
  EXPECT_FALSE(becomesTrue(entered, 60)) << "passed while the lock was being created";
  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&other));
  storeHandle(&handle, other);  // published, and held by its creator
  EXPECT_FALSE(becomesTrue(entered, 60)) << "passed a held lock";
  koSemaphoreExit(&other);
  EXPECT_TRUE(becomesTrue(entered, 5000));
  mayLeave.store(true);
  waiter.join();
  EXPECT_EQ(0u, other->getOwner());
}

// The creator failed and put the old value back: the waiter starts over and makes the
// lock itself.
TEST_P(LockKinds, EnterStartsOverWhenACreationGivesUp) {
  for (uintptr_t previous : {uintptr_t{KoSemaphoreNone}, uintptr_t{KoSemaphoreDestroyed}}) {
    KoSemaphore* handle = koSemaphoreHandle(KoSemaphoreCreating);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
      EXPECT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
      entered.store(true);
      koSemaphoreExit(&handle);
    });
    EXPECT_FALSE(becomesTrue(entered, 40));
    storeHandle(&handle, koSemaphoreHandle(previous));
    EXPECT_TRUE(becomesTrue(entered, 5000));
    waiter.join();
    KoSemaphore* lock = loadHandle(&handle);
    ASSERT_GT(valueOf(lock), 2u);
    EXPECT_EQ(previous == KoSemaphoreDestroyed ? &handle : nullptr, lock->getRememberedHandle());
    koSemaphoreDestroy(&handle);
    EXPECT_EQ(previous, valueOf(handle));
  }
}

// Only the holder releases. A stray exit from another thread, or a second exit of the
// holder, must not let a second thread in.
TEST_P(LockKinds, StrayAndRepeatedExitsReleaseNothing) {
  KoSemaphore* handle = nullptr;
  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
  std::thread([&] { koSemaphoreExit(&handle); }).join();
  EXPECT_NE(0u, handle->getOwner());
  std::atomic<bool> entered{false};
  std::thread second([&] {
    EXPECT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
    entered.store(true);
    koSemaphoreExit(&handle);
  });
  EXPECT_FALSE(becomesTrue(entered, 60)) << "a stray exit released the holder's lock";
  koSemaphoreExit(&handle);
  EXPECT_TRUE(becomesTrue(entered, 5000));
  second.join();

  // The holder leaves twice; then one thread holds the lock and another must wait.
  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
  koSemaphoreExit(&handle);
  koSemaphoreExit(&handle);
  std::atomic<bool> holding{false}, mayLeave{false}, waiterIn{false};
  std::thread holder([&] {
    EXPECT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
    holding.store(true);
    while (!mayLeave.load()) std::this_thread::yield();
    koSemaphoreExit(&handle);
  });
  ASSERT_TRUE(becomesTrue(holding, 5000));
  std::thread waiter([&] {
    EXPECT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
    waiterIn.store(true);
    koSemaphoreExit(&handle);
  });
  EXPECT_FALSE(becomesTrue(waiterIn, 60)) << "a repeated exit let two threads in";
  mayLeave.store(true);
  holder.join();
  EXPECT_TRUE(becomesTrue(waiterIn, 5000));
  waiter.join();
}

// A holder may destroy its own lock (an object does so in its destructor); a lock made
// from 2 puts 2 back, and the next enter makes a new one.
TEST_P(LockKinds, HolderDestroysItsLock) {
  KoSemaphore* handle = koSemaphoreHandle(KoSemaphoreDestroyed);
  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
  EXPECT_EQ(&handle, handle->getRememberedHandle());
  koSemaphoreDestroy(&handle);
  EXPECT_EQ(uintptr_t{KoSemaphoreDestroyed}, valueOf(handle));
  EXPECT_EQ(0u, taskInfoSlot()->getLocks().getCount());
  koSemaphoreExit(&handle);  // reserved value: nothing to do

  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&handle));
  delete handle;  // the destructor itself writes 2 back
  EXPECT_EQ(uintptr_t{KoSemaphoreDestroyed}, valueOf(handle));

  KoSemaphore* plain = nullptr;
  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&plain));
  koSemaphoreDestroy(&plain);
  EXPECT_EQ(0u, valueOf(plain)) << "a lock made from 0 leaves 0";
  ASSERT_EQ(KoStatusOk, koSemaphoreEnter(&plain));
  koSemaphoreExit(&plain);
  EXPECT_EQ(1u, taskInfoSlot()->getLocks().getCount());
}

TEST_F(LockTest, DestroyingTheInfoPutsTwoBackIntoRememberedHandles) {
  KoSemaphore* remembered = koSemaphoreHandle(KoSemaphoreDestroyed);
  KoSemaphore* plain = nullptr;
  ASSERT_NE(nullptr, makeLock(&remembered));
  ASSERT_NE(nullptr, makeLock(&plain));
  KoSemaphoreInfo::releaseTaskInfo();
  EXPECT_EQ(nullptr, taskInfoSlot());
  EXPECT_EQ(uintptr_t{KoSemaphoreDestroyed}, valueOf(remembered));
  ASSERT_NE(nullptr, makeLock(&remembered));
  EXPECT_EQ(1u, taskInfoSlot()->getLocks().getCount());
  KoSemaphoreInfo::releaseTaskInfo();
  EXPECT_EQ(uintptr_t{KoSemaphoreDestroyed}, valueOf(remembered));
}

// A thread killed inside a bracket of the list leaves its word held; destroying the info
// at process detach must not spin on it for ever.
TEST_F(LockTest, InfoTeardownSurvivesAWordLeftHeld) {
  struct WordThief : SemArray {
    static void hold(SemArray& a) { (a.*&WordThief::GetSemaphore)(); }
  };
  KoSemaphore* a = koSemaphoreHandle(KoSemaphoreDestroyed);
  KoSemaphore* b = koSemaphoreHandle(KoSemaphoreDestroyed);
  ASSERT_NE(nullptr, makeLock(&a));
  ASSERT_NE(nullptr, makeLock(&b));
  WordThief::hold(taskInfoSlot()->getLocks());
  EXPECT_TRUE(finishesWithin([] { KoSemaphoreInfo::releaseTaskInfo(); }, 10000));
  EXPECT_EQ(uintptr_t{KoSemaphoreDestroyed}, valueOf(a));
  EXPECT_EQ(uintptr_t{KoSemaphoreDestroyed}, valueOf(b));
}

// The first locks of many threads at once, with no info yet: one info, listing them all.
TEST_F(LockTest, FirstLocksOfManyThreadsShareOneInfo) {
  constexpr int kThreads = 8;
  runTogether(kThreads, [](int) {});  // thread records exist before counting
  for (int round = 0; round < 20; ++round) {
    KoSemaphoreInfo::releaseTaskInfo();
    int32_t live = koTestLiveAllocations();
    std::vector<KoSemaphore*> handles(kThreads);
    runTogether(kThreads, [&](int i) { EXPECT_NE(nullptr, makeLock(&handles[i])); });
    KoSemaphoreInfo* info = taskInfoSlot();
    ASSERT_GT(reinterpret_cast<uintptr_t>(info), 1u);
    for (KoSemaphore* lock : handles) {
      ASSERT_NE(nullptr, lock);
      EXPECT_EQ(info, lock->getInfo());
    }
    EXPECT_EQ(uint32_t{kThreads}, info->getLocks().getCount());
    KoSemaphoreInfo::releaseTaskInfo();
    EXPECT_EQ(live, koTestLiveAllocations()) << "a second info was made and lost";
  }
}

// The budget's check-and-take and its give-back race between threads: never more
// semaphores alive than the budget, none lost, the budget never above its start.
TEST_F(LockTest, BudgetHoldsUnderConcurrency) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 4;
  setEnv("KO_SEMCONTROL", "3");
  std::vector<std::vector<KoSemaphore*>> handles(kThreads, std::vector<KoSemaphore*>(kPerThread));
  std::atomic<int> semaphores{0}, mostSemaphores{0};
  auto make = [&](KoSemaphore** h) {
    KoSemaphore* lock = makeLock(h);
    ASSERT_NE(nullptr, lock);
    if (lock->getKind() == KoSemaphore::KindSemaphore) {
      int now = semaphores.fetch_add(1) + 1;
      int most = mostSemaphores.load();
      while (now > most && !mostSemaphores.compare_exchange_weak(most, now)) {
      }
    }
  };
  auto destroy = [&](KoSemaphore** h) {
    if ((*h)->getKind() == KoSemaphore::KindSemaphore) semaphores.fetch_sub(1);
    koSemaphoreDestroy(h);
  };
  runTogether(kThreads, [&](int t) {
    for (KoSemaphore*& h : handles[t]) make(&h);
  });
  EXPECT_EQ(3, semaphores.load()) << "all units taken, exactly once each";
  EXPECT_EQ(0u, taskInfoSlot()->getBudget());
  runTogether(kThreads, [&](int t) {
    std::mt19937 random(t);
    for (int i = 0; i < kRounds / 20; ++i) {
      KoSemaphore** h = &handles[t][random() % kPerThread];
      destroy(h);
      make(h);
    }
  });
  EXPECT_LE(mostSemaphores.load(), 3);
  for (auto& mine : handles)
    for (KoSemaphore*& h : mine) destroy(&h);
  EXPECT_EQ(3u, taskInfoSlot()->getBudget());
  EXPECT_EQ(0u, taskInfoSlot()->getLocks().getCount());
}

// Locks destroyed by many threads at once each leave the list, and only they do: a
// removal by a stale index would take a neighbour off (to be deleted twice at teardown).
TEST_F(LockTest, ConcurrentDestructionRemovesExactlyTheDestroyedLocks) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 24;
  setEnv("KO_SEMCONTROL", "524288");
  std::vector<std::vector<KoSemaphore*>> handles(kThreads, std::vector<KoSemaphore*>(kPerThread));
  for (auto& mine : handles)
    for (KoSemaphore*& h : mine) ASSERT_NE(nullptr, makeLock(&h));
  std::vector<KoSemaphore*> survivors(kThreads);
  runTogether(kThreads, [&](int t) {
    std::vector<KoSemaphore*>& mine = handles[t];
    std::shuffle(mine.begin(), mine.end(), std::mt19937(t));
    survivors[t] = mine.back();
    for (int i = 0; i + 1 < kPerThread; ++i) koSemaphoreDestroy(&mine[i]);
  });
  SemArray& list = taskInfoSlot()->getLocks();
  ASSERT_EQ(uint32_t{kThreads}, list.getCount());
  for (KoSemaphore* s : survivors) {
    bool listed = false;
    for (uint32_t i = 0; i < list.getCount(); ++i) listed |= list.getAt(i) == s;
    EXPECT_TRUE(listed);
  }
}

}  // namespace

namespace {

// Process detach destroys the task's lock settings. A slot still holding the marker 1 of a
// creation in progress holds no object and must be left alone; a real info goes with its
// locks, writing 2 back into the handles that remember theirs.
TEST(LockDetachDeathTest, DetachSkipsTheCreationMarker) {
  EXPECT_EXIT(
      {
        mdsSetPerTaskData(PerTaskSemaphoreInfo, reinterpret_cast<void*>(uintptr_t{1}));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  static KoSemaphore* remembered = koSemaphoreHandle(KoSemaphoreDestroyed);
  EXPECT_EXIT(
      {
        KoSemaphoreInfo::releaseTaskInfo();
        if (koSemaphoreEnter(&remembered)) std::exit(1);
        koSemaphoreExit(&remembered);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
