// Shared by the lock tests: a fixture that gives every test the environment it sets and a
// fresh task info, the diagnostic boxes it caught, and helpers for threads.
#ifndef KO_TESTS_SYNC_SEMTEST_H
#define KO_TESTS_SYNC_SEMTEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ko/kosemaph.h"
#include "ko/mds.h"
#include "ko/testhooks.h"

namespace semtest {

constexpr const char* kSettingNames[] = {"KO_SPIN_COUNT", "KO_SPIN_SLEEP", "KO_SEMCONTROL"};

struct Box {
  std::string title;
  std::string text;
};

inline std::mutex& boxMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<Box>& boxes() {
  static std::vector<Box> b;
  return b;
}
inline void catchBox(const char* title, const char* text) {
  std::lock_guard<std::mutex> guard(boxMutex());
  boxes().push_back({title, text});
}
inline std::vector<Box> takeBoxes() {
  std::lock_guard<std::mutex> guard(boxMutex());
  std::vector<Box> b;
  b.swap(boxes());
  return b;
}

inline uintptr_t valueOf(KoSemaphore* const& handle) { return reinterpret_cast<uintptr_t>(handle); }
inline KoSemaphoreInfo* taskInfoSlot() {
  return static_cast<KoSemaphoreInfo*>(mdsGetPerTaskData(PerTaskSemaphoreInfo));
}

// Runs fn on a thread and reports whether it finished within ms milliseconds. A thread
// that did not is left running (it is stuck on a lock the test will not release).
inline bool finishesWithin(std::function<void()> fn, int ms) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn, done] {
    fn();
    done->store(true);
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (done->load()) {
    t.join();
    return true;
  }
  t.detach();
  return false;
}

// Starts n threads that run body(index) at the same moment.
inline void runTogether(int n, const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  while (ready.load() < n) std::this_thread::yield();
  go.store(true);
  for (auto& t : threads) t.join();
}

// Every test starts with no settings in the environment, no task info, and boxes caught.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSettingNames) koTestSetEnv(name, nullptr);
    KoSemaphoreInfo::releaseTaskInfo();
    takeBoxes();
    koTestDivertMessageBoxes(catchBox);
  }
  void TearDown() override {
    KoSemaphoreInfo::releaseTaskInfo();
    for (const char* name : kSettingNames) koTestSetEnv(name, nullptr);
    koTestFailSemaphoreCreation(false);
    koTestDivertMessageBoxes(nullptr);
  }
  static void setEnv(const char* name, const char* value) { ASSERT_TRUE(koTestSetEnv(name, value)); }
};

}  // namespace semtest

#endif
