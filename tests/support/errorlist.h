// An error list installed on the calling thread for as long as it lives, so that a test (or
// one scope of it) sees the records its calls leave. It is the list itself, queried as any
// KoErrorList, with readers for what tests compare. At the end it deletes its records and
// checks that it is still the thread's current list, so a test that leaves a list of its
// own installed, or gives this one up, fails.
#ifndef KO_TESTS_ERRORLIST_H
#define KO_TESTS_ERRORLIST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ko/koerror.h"

class ScopedErrorList : public KoErrorList {
 public:
  // collectAll: keep every record, not just the first error.
  explicit ScopedErrorList(uint16_t collectAll = 0) : KoErrorList(nullptr, collectAll) {
    EXPECT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(this));
  }
  ~ScopedErrorList() override {
    clear();
    EXPECT_EQ(this, KoErrorKeeper::giveUpErrorList()) << "another error list is still installed";
  }
  ScopedErrorList(const ScopedErrorList&) = delete;
  ScopedErrorList& operator=(const ScopedErrorList&) = delete;

  // Removes every record, the pending memory error included.
  void clear() {
    while (KoError* e = removeFirstError())
      if (!e->isStatic()) delete e;
  }
  // The last record's number (the pending memory error counts), 0 when there is none.
  uint16_t lastNumber() {
    KoError* last = getLastError();
    return last ? last->getNumber() : 0;
  }
  // True when the memory error is the last record; clears the list.
  bool takeMemoryError() {
    bool raised = lastNumber() == kMsgOutOfMemory;
    clear();
    return raised;
  }
  // The records in order, the pending memory error last.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (KoError* e = getFirstNode(); e; e = getNextNode()) out.emplace_back(e->getErrorText());
    return out;
  }
  std::vector<std::pair<uint16_t, std::string>> records() {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (KoError* e = getFirstNode(); e; e = getNextNode()) out.emplace_back(e->getNumber(), e->getErrorText());
    return out;
  }
};

#endif
