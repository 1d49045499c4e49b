// Walks every memory failure point of an operation: fails its 1st, 2nd, ... request until
// it runs without hitting the fault, and after each failed run checks that the operation
// reported the failure, with its record on the caller's error list, and leaked nothing.
#ifndef KO_TESTS_FAULTWALK_H
#define KO_TESTS_FAULTWALK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "ko/corehooks.h"
#include "ko/koerror.h"
#include "ko/messages.h"
#include "ko/testhooks.h"
#include "support/errorlist.h"

// The calling thread's current error list during a walk (one installed for the walk when
// there is none): the records each run adds are read and then taken off again, so that
// every run starts from the same list and the leak check does not count them.
class WalkErrorList {
 public:
  WalkErrorList() {
    if (!KoErrorKeeper::getCurrentList()) own_ = std::make_unique<ScopedErrorList>();
    list_ = KoErrorKeeper::getCurrentList();
  }
  // Before a run.
  void mark() { before_ = count(); }
  // The number of the last record added since mark (the pending memory error counts), 0
  // when none was added; fails the test when the run left another list installed.
  uint16_t lastAdded() const {
    EXPECT_EQ(list_, KoErrorKeeper::getCurrentList()) << "the operation changed the thread's error list";
    KoError* last = count() > before_ ? list_->getLastError() : nullptr;
    return last ? last->getNumber() : 0;
  }
  void takeAdded() {
    while (count() > before_) {
      KoError* e = list_->removeLastError();
      if (e && !e->isStatic()) delete e;
    }
  }

 private:
  uint32_t count() const { return list_->getErrorCount() + (list_->isMemoryErrorPending() ? 1u : 0u); }
  std::unique_ptr<ScopedErrorList> own_;
  KoErrorList* list_ = nullptr;
  uint32_t before_ = 0;
};

// run() performs the operation on fresh state and returns true when it succeeded; it
// cleans up whatever it made before returning. After each failed run the calling thread's
// error list must hold, last, the record the operation documents for a failed request:
// one of expected, the memory error unless the operation says otherwise. Returns the
// number of failure points seen.
inline uint32_t walkMemoryFaults(const std::function<bool()>& run,
                                 const std::vector<uint16_t>& expected = {kMsgOutOfMemory}) {
  WalkErrorList records;
  for (uint32_t nth = 1;; ++nth) {
    records.mark();
    int32_t before = koTestLiveAllocations();
    koTestFailMemory(nth);
    bool ok = run();
    bool fired = koTestMemoryFaultFired();
    koTestFailMemory(0);
    if (!fired) {
      EXPECT_EQ(before, koTestLiveAllocations()) << "leak when no request failed";
      EXPECT_TRUE(ok) << "operation failed with no fault injected";
      return nth - 1;
    }
    EXPECT_FALSE(ok) << "request " << nth << " failed but the operation reported success";
    uint16_t last = records.lastAdded();
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), last) != expected.end())
        << "request " << nth << " failed without its record on the caller's error list (last record: " << last
        << ")";
    records.takeAdded();
    EXPECT_EQ(before, koTestLiveAllocations()) << "leak when request " << nth << " failed";
    if (nth > 100000) {
      ADD_FAILURE() << "operation never completes";
      return nth;
    }
  }
}

#endif
