// The task's lock list (SemArray) and its lock word, the platform's counting semaphore
// that backs the platform kind of lock, and the thread yield between spin rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/platform.h"
#include "sync/semtest.h"

using namespace semtest;

namespace {

// Records the order in which elements are deleted.
class Tracked : public KoObject {
 public:
  Tracked(int id, std::vector<int>* deaths) : id_(id), deaths_(deaths) {}
  ~Tracked() override {
    if (deaths_) deaths_->push_back(id_);
  }
  int id_;
  std::vector<int>* deaths_;
};

// Asks its list for the count while it is being destroyed, as a lock that takes itself off
// the list does: that takes the list's word.
class AsksItsList : public KoObject {
 public:
  explicit AsksItsList(SemArray* list) : list_(list) {}
  ~AsksItsList() override { list_->getCount(); }
  SemArray* list_;
};

TEST(SemArray, OperationsKeepToTheElementsThere) {
  std::vector<int> deaths;
  SemArray list;
  Tracked* t[4];
  for (int i = 0; i < 4; ++i) t[i] = new Tracked(i, &deaths);
  ASSERT_EQ(KoStatusOk, list.add(t[0]));
  ASSERT_EQ(KoStatusOk, list.add(t[2]));
  ASSERT_EQ(KoStatusOk, list.addAtIndex(t[1], 1));
  ASSERT_EQ(KoStatusOk, list.addAtIndex(t[3], 99));  // past the end: appended
  ASSERT_EQ(4u, list.getCount());
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t[i], list.getAt(i));
  EXPECT_EQ(nullptr, list.getAt(4));
  list.removeAtIndex(4);  // out of range: nothing
  EXPECT_EQ(4u, list.getCount());
  EXPECT_EQ(1u, list.removeObject(t[2]));
  EXPECT_EQ(0u, list.removeObject(t[2]));
  EXPECT_EQ(t[3], list.getAt(2));
  EXPECT_EQ(t[3], list.removeLast());
  list.deleteAtIndex(0);
  EXPECT_EQ(std::vector<int>{0}, deaths);
  ASSERT_EQ(KoStatusOk, list.add(t[2]));
  ASSERT_EQ(KoStatusOk, list.add(t[3]));
  list.deleteContents();
  EXPECT_EQ((std::vector<int>{0, 3, 2, 1}), deaths) << "from the last to the first";
  EXPECT_EQ(0u, list.getCount());
  EXPECT_EQ(nullptr, list.removeLast());
}

// Destructors run after the word is released: one that takes the word itself would
// otherwise spin on it for ever.
TEST(SemArray, DestructorsRunOutsideTheWord) {
  auto* list = new SemArray;
  list->setFlags(KoArray::FlagOwnsElements);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KoStatusOk, list->add(new AsksItsList(list)));
  EXPECT_TRUE(finishesWithin([list] { list->deleteAtIndex(1); }, 10000));
  EXPECT_TRUE(finishesWithin([list] { list->deleteContents(); }, 10000));
  ASSERT_EQ(KoStatusOk, list->add(new AsksItsList(list)));
  EXPECT_TRUE(finishesWithin([list] { delete list; }, 10000));
}

TEST(SemArray, ConcurrentAddsAndRemovalsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  SemArray list;
  std::vector<std::vector<Tracked*>> mine(kThreads);
  std::atomic<int> misses{0};
  runTogether(kThreads, [&](int t) {
    for (int i = 0; i < kEach; ++i) {
      mine[t].push_back(new Tracked(i, nullptr));
      if (list.add(mine[t].back())) misses.fetch_add(1);
    }
    std::shuffle(mine[t].begin(), mine[t].end(), std::mt19937(t));
    for (int i = 0; i < kEach / 2; ++i) {
      if (!list.removeObject(mine[t][i])) misses.fetch_add(1);
      delete mine[t][i];
    }
  });
  EXPECT_EQ(0, misses.load());
  ASSERT_EQ(uint32_t{kThreads * kEach / 2}, list.getCount());
  for (auto& objects : mine)
    for (size_t i = kEach / 2; i < objects.size(); ++i) EXPECT_EQ(1u, list.removeObject(objects[i]));
  EXPECT_EQ(0u, list.getCount());
  for (auto& objects : mine)
    for (size_t i = kEach / 2; i < objects.size(); ++i) delete objects[i];
}

// The counting semaphore of both backends: counts within its maximum, a release past it
// fails and changes nothing, a taker at 0 sleeps until a release.
TEST(PlatformSemaphore, CountsWithinItsMaximum) {
  EXPECT_EQ(nullptr, platform::semaphoreCreate(2, 1));
  EXPECT_EQ(nullptr, platform::semaphoreCreate(0, 0));
  void* s = platform::semaphoreCreate(0, 2);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(platform::semaphoreRelease(s));
  EXPECT_TRUE(platform::semaphoreRelease(s));
  EXPECT_FALSE(platform::semaphoreRelease(s)) << "past the maximum";
  EXPECT_TRUE(finishesWithin([s] { platform::semaphoreWait(s); platform::semaphoreWait(s); }, 5000));
  std::atomic<bool> taken{false};
  std::thread taker([&] {
    platform::semaphoreWait(s);
    taken.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(taken.load()) << "took a unit from a count of 0";
  EXPECT_TRUE(platform::semaphoreRelease(s));
  taker.join();
  EXPECT_TRUE(taken.load());
  platform::semaphoreClose(s);

  koTestFailSemaphoreCreation(true);
  EXPECT_EQ(nullptr, platform::semaphoreCreate(1, 1));
  koTestFailSemaphoreCreation(false);
}

TEST(PlatformSemaphore, ExcludesLikeALockUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  void* s = platform::semaphoreCreate(1, 1);
  ASSERT_NE(nullptr, s);
  uint64_t counter = 0;
  runTogether(kThreads, [&](int) {
    for (int i = 0; i < kEach; ++i) {
      platform::semaphoreWait(s);
      uint64_t v = counter;
      if ((i & 15) == 0) std::this_thread::yield();
      counter = v + 1;
      EXPECT_TRUE(platform::semaphoreRelease(s));
    }
  });
  EXPECT_EQ(uint64_t{kThreads} * kEach, counter);
  platform::semaphoreClose(s);
}

TEST(ThreadYield, SleepsForTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  koThreadYield(0);
  koThreadYield(30);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(25));
}

}  // namespace
