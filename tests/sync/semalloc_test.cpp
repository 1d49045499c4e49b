// Creating and freeing locks: the settings read from the environment, the semaphore budget,
// the diagnostic boxes, and failures during creation.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/errorlist.h"
#include "support/faultwalk.h"
#include "sync/semtest.h"

using namespace semtest;

namespace {

// Makes the lock of handle through enter and leaves it free again.
KoSemaphore* makeLock(KoSemaphore** handle) {
  // A nonzero status from enter means no lock was made; on success the lock exists and is held, so
  // exit frees it and the handle is left holding the lock's address.
  if (koSemaphoreEnter(handle)) return nullptr;
  koSemaphoreExit(handle);
  return *handle;
}

// On failure the EXPECT_NE has already recorded the error, and 99 is returned in place of a kind.
uint32_t kindOf(KoSemaphore** handle) {
  KoSemaphore* lock = makeLock(handle);
  EXPECT_NE(nullptr, lock);
  return lock ? lock->getKind() : 99;
}

class LockSettings : public LockTest {};

// Control 0 gives a budget of 0 (its low byte), and the first lock is still a platform semaphore.
TEST_F(LockSettings, WithoutEnvironmentTheFirstLockIsAPlatformSemaphore) {
  KoSemaphore* handle = nullptr;
  KoSemaphore* lock = makeLock(&handle);
  ASSERT_NE(nullptr, lock);
  EXPECT_EQ(KoSemaphore::KindSemaphore, lock->getKind());
  EXPECT_EQ(nullptr, lock->getRememberedHandle());
  KoSemaphoreInfo* info = lock->getInfo();
  ASSERT_EQ(info, taskInfoSlot());
  EXPECT_TRUE(info->isInitialised());
  EXPECT_EQ(25u, info->getSpinCount());
  EXPECT_EQ(0u, info->getSpinSleep());
  EXPECT_EQ(0u, info->getControl());
  EXPECT_EQ(1u, info->getLocks().getCount());
  EXPECT_TRUE(takeBoxes().empty()) << "boxes only with control bit 16";
}

// Values that are not a non-negative decimal number count as unset: a negative sleep
// would otherwise wait 49 days between spins, a negative control set every bit.
TEST_F(LockSettings, ValuesAreReadAsDecimalNumbersAndNonsenseTakesTheDefault) {
  // Leading spaces, a leading '+' and trailing spaces are accepted (" 7", "+3", "12 "). Anything
  // else after the digits, a minus sign even on "-0", and "2147483648" (one above the largest
  // 32-bit signed value) fall back to spin count 25, sleep 0 and control 0.
  struct Case {
    const char* count;
    const char* sleep;
    const char* control;
    uint32_t wantCount, wantSleep, wantControl;
  } cases[] = {
      {"0", "5", "2", 0, 5, 2},
      {" 7", "+3", "12 ", 7, 3, 12},
      {"7x", "10x", "12ms", 25, 0, 0},  // read whole: a number with anything after it is none
      {"3 4", "1.5", "0x10", 25, 0, 0},
      {"-1", "-1", "-1", 25, 0, 0},
      {"abc", "-0", "2147483648", 25, 0, 0},
      {"2147483647", "1000", "524288", 2147483647u, 1000, 524288},
  };
  // The info is released before each case so that getTaskInfo builds a new one and reads this
  // case's environment.
  for (const Case& c : cases) {
    KoSemaphoreInfo::releaseTaskInfo();
    setEnv("KO_SPIN_COUNT", c.count);
    setEnv("KO_SPIN_SLEEP", c.sleep);
    setEnv("KO_SEMCONTROL", c.control);
    KoSemaphoreInfo* info = KoSemaphoreInfo::getTaskInfo();
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(info, taskInfoSlot());
    EXPECT_EQ(c.wantCount, info->getSpinCount()) << c.count;
    EXPECT_EQ(c.wantSleep, info->getSpinSleep()) << c.sleep;
    EXPECT_EQ(c.wantControl, info->getControl()) << c.control;
    // The budget is the low byte of control: "2" gives 2, "12" gives 12, and "524288" (0x80000)
    // gives 0.
    EXPECT_EQ(c.wantControl & 0xFF, info->getBudget()) << c.control;
  }
}

// Control 2 gives a budget of 2, and the first lock takes one unit, leaving 1. A later initialize
// must keep both the control read first and the spent unit, even though the environment now says
// 9.
TEST_F(LockSettings, InitialisingAgainChangesNothing) {
  setEnv("KO_SEMCONTROL", "2");
  KoSemaphore* a = nullptr;
  ASSERT_NE(nullptr, makeLock(&a));
  KoSemaphoreInfo* info = KoSemaphoreInfo::getTaskInfo();
  ASSERT_EQ(1u, info->getBudget());
  setEnv("KO_SEMCONTROL", "9");
  info->initialize();
  EXPECT_EQ(2u, info->getControl());
  EXPECT_EQ(1u, info->getBudget()) << "a second initialisation refilled the budget";
}

// Trace: h[0] and h[1] take the two units and h[2] finds none, so it becomes a spin lock.
// Destroying h[0] puts its 0 back and returns a unit, which h[3] then takes.
TEST_F(LockSettings, BudgetOfTwoMakesTwoSemaphoresAndGetsUnitsBack) {
  setEnv("KO_SEMCONTROL", "2");
  KoSemaphore* h[4] = {};
  EXPECT_EQ(KoSemaphore::KindSemaphore, kindOf(&h[0]));
  EXPECT_EQ(KoSemaphore::KindSemaphore, kindOf(&h[1]));
  EXPECT_EQ(KoSemaphore::KindSpinLock, kindOf(&h[2]));
  KoSemaphoreInfo* info = taskInfoSlot();
  EXPECT_EQ(0u, info->getBudget());
  koSemaphoreDestroy(&h[0]);
  EXPECT_EQ(0u, valueOf(h[0]));
  EXPECT_EQ(1u, info->getBudget());
  EXPECT_EQ(KoSemaphore::KindSemaphore, kindOf(&h[3]));
  EXPECT_EQ(0u, info->getBudget());
  koSemaphoreDestroy(&h[2]);
  EXPECT_EQ(0u, info->getBudget()) << "a spin lock took no unit and gives none back";
  koSemaphoreDestroy(&h[1]);
  koSemaphoreDestroy(&h[3]);
  EXPECT_EQ(2u, info->getBudget());
  EXPECT_EQ(0u, info->getLocks().getCount());
}

// 524288 is 0x80000; 524290 adds a budget of 2. Spin locks neither take nor return units, so the
// budget equals the low byte both before and after the destroys.
TEST_F(LockSettings, NeverSemaphoreBitMakesOnlySpinLocks) {
  for (const char* control : {"524288", "524290"}) {
    KoSemaphoreInfo::releaseTaskInfo();
    setEnv("KO_SEMCONTROL", control);
    KoSemaphore* h[5] = {};
    for (KoSemaphore*& handle : h) EXPECT_EQ(KoSemaphore::KindSpinLock, kindOf(&handle)) << control;
    KoSemaphoreInfo* info = taskInfoSlot();
    EXPECT_EQ(info->getControl() & 0xFF, info->getBudget()) << control;
    for (KoSemaphore*& handle : h) koSemaphoreDestroy(&handle);
    EXPECT_EQ(info->getControl() & 0xFF, info->getBudget()) << control;
  }
}

// With no semaphore to be had, the lock is a spin lock and its unit stays in the budget.
TEST_F(LockSettings, RefusedSemaphoreFallsBackToASpinLock) {
  // While semaphore creation is refused, the lock falls back to a spin lock. Control 1 gives a
  // single unit, which stays in the budget until the platform lock below takes it.
  setEnv("KO_SEMCONTROL", "1");
  koTestFailSemaphoreCreation(true);
  KoSemaphore* spin = nullptr;
  EXPECT_EQ(KoSemaphore::KindSpinLock, kindOf(&spin));
  EXPECT_EQ(1u, taskInfoSlot()->getBudget());
  koTestFailSemaphoreCreation(false);
  KoSemaphore* platform = nullptr;
  EXPECT_EQ(KoSemaphore::KindSemaphore, kindOf(&platform));
  EXPECT_EQ(0u, taskInfoSlot()->getBudget());
  koSemaphoreDestroy(&spin);
  EXPECT_EQ(0u, taskInfoSlot()->getBudget());
}

// 65538 is 0x10000 | 2: the box bit and a budget of 2. Three boxes arrive in order: set-up when
// the info is made, creation on first enter, and freeing on destroy. The freeing text ends in
// ":\n\n", not "\r\n".
TEST_F(LockSettings, DiagnosticBoxesTellSettingsAndKinds) {
  struct Case {
    const char* control;
    const char* count;
    const char* sleep;
    const char* setUp;
    const char* made;
    const char* freed;
  } cases[] = {
      {"65538", nullptr, nullptr,
       "Spin locks only: No\r\nSemaphore budget: 2\r\nSpin count: 25\r\nSpin sleep (ms): 0\r\n",
       "Platform semaphore: Yes\r\n", "Platform semaphore: Yes:\n\n"},
      {"589824", "0", "4",  // 0x10000 | 0x80000, spin count shown as at least 1
       "Spin locks only: Yes\r\nSemaphore budget: 0\r\nSpin count: 1\r\nSpin sleep (ms): 4\r\n",
       "Platform semaphore: No\r\n", "Platform semaphore: No:\n\n"},
  };
  std::set<std::string> titles;
  for (const Case& c : cases) {
    KoSemaphoreInfo::releaseTaskInfo();
    setEnv("KO_SEMCONTROL", c.control);
    koTestSetEnv("KO_SPIN_COUNT", c.count);
    koTestSetEnv("KO_SPIN_SLEEP", c.sleep);
    // Drops boxes left from the previous case, so the three counted here are this case's own.
    takeBoxes();
    KoSemaphore* handle = nullptr;
    ASSERT_NE(nullptr, makeLock(&handle));
    koSemaphoreDestroy(&handle);
    std::vector<Box> seen = takeBoxes();
    ASSERT_EQ(3u, seen.size()) << c.control;
    EXPECT_EQ(c.setUp, seen[0].text);
    EXPECT_EQ(c.made, seen[1].text);
    EXPECT_EQ(c.freed, seen[2].text);
    for (const Box& b : seen) {
      EXPECT_FALSE(b.title.empty());
      EXPECT_LT(b.title.size(), 80u);
      titles.insert(b.title);
    }
  }
  // Both cases produce the same three titles, so the set holds one title per kind of box.
  EXPECT_EQ(3u, titles.size()) << "set-up, creation and freeing boxes have titles of their own";
}

#if !defined(_WIN32)
// Linux has no window for the box: it goes to standard error, carriage returns dropped.
TEST_F(LockSettings, BoxesGoToStandardErrorOnLinux) {
  // Clearing the diversion sends boxes to their real output. 65536 sets the box bit with a budget
  // of 0.
  koTestDivertMessageBoxes(nullptr);
  setEnv("KO_SEMCONTROL", "65536");
  KoSemaphore* handle = nullptr;
  testing::internal::CaptureStderr();
  KoSemaphore* lock = makeLock(&handle);
  std::string out = testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, lock);
  EXPECT_NE(std::string::npos, out.find("\nSpin locks only: No\nSemaphore budget: 0\nSpin count: 25\n"
                                        "Spin sleep (ms): 0\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("\nPlatform semaphore: Yes\n")) << out;
  EXPECT_EQ(std::string::npos, out.find('\r'));
  testing::internal::CaptureStderr();
  // The lock was never destroyed, so releasing the info frees it, and that is when its freeing box
  // appears.
  KoSemaphoreInfo::releaseTaskInfo();
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("\nPlatform semaphore: Yes:\n")) << out;
}
#endif

// Every allocation of a first enter can fail: the lock, the task's info, the list's slots.
// The handle then gets its old value back (2 stays 2, so that a lock made later still
// writes it back), nothing is locked, exit does nothing, and no budget unit is lost.
TEST_F(LockSettings, FailedCreationRestoresTheHandleAndLocksNothing) {
  ScopedErrorList errors;
  // Control 1 gives a budget of exactly one unit, so a unit lost on failure shows as 0.
  setEnv("KO_SEMCONTROL", "1");
  for (uintptr_t previous : {uintptr_t{KoSemaphoreNone}, uintptr_t{KoSemaphoreDestroyed}}) {
    for (bool freshInfo : {true, false}) {
      KoSemaphoreInfo::releaseTaskInfo();
      if (!freshInfo) {  // an info whose list already has its slots
        KoSemaphore* warm = nullptr;
        ASSERT_NE(nullptr, makeLock(&warm));
        koSemaphoreDestroy(&warm);
      }
      // Each run of the callback returns false where enter failed and true where it succeeded. The
      // count checked below is 3 with a fresh info (the lock, the info, the list's slots) and 1
      // with a warm info, where only the lock itself is still allocated.
      uint32_t points = walkMemoryFaults([&] {
        KoSemaphore* handle = koSemaphoreHandle(previous);
        if (koSemaphoreEnter(&handle)) {
          EXPECT_EQ(previous, valueOf(handle));
          koSemaphoreExit(&handle);
          EXPECT_EQ(previous, valueOf(handle));
          // The info is absent when its own allocation was the one that failed.
          if (KoSemaphoreInfo* info = taskInfoSlot()) {
            EXPECT_EQ(1u, info->getBudget());
            EXPECT_EQ(0u, info->getLocks().getCount());
          }
          // Releasing a fresh info makes the next run allocate it again, so its failure point is
          // reached once more.
          if (freshInfo) KoSemaphoreInfo::releaseTaskInfo();
          return false;
        }
        KoSemaphore* lock = handle;
        EXPECT_EQ(KoSemaphore::KindSemaphore, lock->getKind());
        // Only a handle that started at 2 is remembered by its lock, so that destroy can write 2
        // back into it.
        EXPECT_EQ(previous == KoSemaphoreDestroyed ? &handle : nullptr, lock->getRememberedHandle());
        koSemaphoreExit(&handle);
        koSemaphoreDestroy(&handle);
        // Destroy restores the starting value: 0 stays 0 and 2 stays 2.
        EXPECT_EQ(previous, valueOf(handle));
        // The unit is returned on destroy, so the budget is back at 1 for the next run.
        EXPECT_EQ(1u, taskInfoSlot()->getBudget());
        if (freshInfo) KoSemaphoreInfo::releaseTaskInfo();
        return true;
      });
      EXPECT_EQ(freshInfo ? 3u : 1u, points) << "previous " << previous;
    }
  }
}

}  // namespace
