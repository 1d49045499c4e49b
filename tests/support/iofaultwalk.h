// Walks every file failure point of an operation: fails its 1st, 2nd, ... file operation of
// the chosen kinds until it runs without hitting the fault, and after each failed run
// checks that the operation reported the failure with a message and leaked neither
// memory nor descriptors. The records each run adds to the caller's error list are taken
// off again after it (WalkErrorList).
#ifndef KO_TESTS_IOFAULTWALK_H
#define KO_TESTS_IOFAULTWALK_H

#include <gtest/gtest.h>

#include <functional>

#include "ko/corehooks.h"
#include "ko/oshooks.h"
#include "ko/testhooks.h"
#include "support/faultwalk.h"

// The catalogue id of the calling thread's last report of the os layer (0: none since
// the last clear).
inline uint16_t lastReportId() {
  KoTestReport r;
  koTestLastReport(&r);
  return r.id;
}

inline KoTestReport lastReport() {
  KoTestReport r;
  koTestLastReport(&r);
  return r;
}

// kinds: KoTestIo* bits. expectedId (when not 0) is the message every failed run must
// leave. run() performs the operation on fresh state, cleans up whatever it made and
// returns true when it succeeded. Returns the number of failure points seen.
inline uint32_t walkIoFaults(uint32_t kinds, uint16_t expectedId, const std::function<bool()>& run) {
  WalkErrorList records;
  for (uint32_t nth = 1;; ++nth) {
    records.mark();
    int32_t allocations = koTestLiveAllocations();
    int32_t files = koTestOpenFiles();
    koTestClearLastReport();
    koTestFailIo(kinds, nth);
    bool ok = run();
    bool fired = koTestIoFaultFired();
    koTestFailIo(0, 0);
    records.takeAdded();
    EXPECT_EQ(allocations, koTestLiveAllocations()) << "memory leak when file operation " << nth << " failed";
    EXPECT_EQ(files, koTestOpenFiles()) << "descriptor leak when file operation " << nth << " failed";
    if (!fired) {
      EXPECT_TRUE(ok) << "operation failed with no fault injected";
      return nth - 1;
    }
    EXPECT_FALSE(ok) << "file operation " << nth << " failed but the operation reported success";
    uint16_t id = lastReportId();
    EXPECT_NE(0, id) << "file operation " << nth << " failed without a message";
    if (expectedId) {
      EXPECT_EQ(expectedId, id) << "when file operation " << nth << " failed";
    }
    if (nth > 10000) {
      ADD_FAILURE() << "operation never completes";
      return nth;
    }
  }
}

#endif
