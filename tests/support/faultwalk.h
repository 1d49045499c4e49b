// Walks every memory failure point of an operation: fails its 1st, 2nd, ... request until
// it runs without hitting the fault, and after each failed run checks that the operation
// reported the failure and leaked nothing.
#ifndef KO_TESTS_FAULTWALK_H
#define KO_TESTS_FAULTWALK_H

#include <gtest/gtest.h>

#include <functional>

#include "ko/testhooks.h"

// run() performs the operation on fresh state and returns true when it succeeded; it
// cleans up whatever it made before returning. Returns the number of failure points seen.
inline uint32_t walkMemoryFaults(const std::function<bool()>& run) {
  for (uint32_t nth = 1;; ++nth) {
    int32_t before = koTestLiveAllocations();
    koTestFailMemory(nth);
    bool ok = run();
    bool fired = koTestMemoryFaultFired();
    koTestFailMemory(0);
    EXPECT_EQ(before, koTestLiveAllocations()) << "leak when request " << nth << " failed";
    if (!fired) {
      EXPECT_TRUE(ok) << "operation failed with no fault injected";
      return nth - 1;
    }
    EXPECT_FALSE(ok) << "request " << nth << " failed but the operation reported success";
    if (nth > 100000) {
      ADD_FAILURE() << "operation never completes";
      return nth;
    }
  }
}

#endif
