// Walks node-store failures through a workload on a tree of temporary-file space. The store
// fails from its nth file operation on (so that a second file cannot take over), for
// writes, reads and opens in turn: the workload then fails with a report, nothing leaks,
// and the tree still answers a walk (bounded by its entry count) and is destroyed cleanly.
#ifndef KO_TESTS_TREEFAULTS_H
#define KO_TESTS_TREEFAULTS_H

#include <gtest/gtest.h>

#include <functional>

#include "ko/kotree.h"
#include "support/iofaultwalk.h"

// walkKey receives the keys of the walk after a failure (null when the tree takes none).
inline void walkNodeStoreFailures(const std::function<KoTree*()>& makeTree,
                                  const std::function<bool(KoTree&)>& workload, void* walkKey) {
  for (uint32_t kinds : {uint32_t{KoTestIoWrite}, uint32_t{KoTestIoRead}, uint32_t{KoTestIoOpen}}) {
    uint32_t nth = 1;
    for (;; ++nth) {
      int32_t allocations = koTestLiveAllocations();
      int32_t files = koTestOpenFiles();
      KoTree* tree = makeTree();
      ASSERT_NE(nullptr, tree);
      koTestClearLastReport();
      koTestFailIo(kinds, nth, true);
      bool ok = workload(*tree);
      bool fired = koTestIoFaultFired();
      koTestFailIo(0, 0);
      if (fired) {
        EXPECT_FALSE(ok) << "kinds " << kinds << " nth " << nth;
        EXPECT_NE(0, lastReportId()) << "kinds " << kinds << " nth " << nth;
        uint32_t found = 0, steps = 0;
        KoStatus walked = tree->getFirst(walkKey, nullptr, &found);
        while (!walked && found && steps++ <= tree->getEntryCount() + 500) walked = tree->getNext(walkKey, nullptr, &found);
        EXPECT_EQ(KoStatusOk, walked) << "kinds " << kinds << " nth " << nth;
        EXPECT_LE(steps, tree->getEntryCount() + 501) << "kinds " << kinds << " nth " << nth;
      } else {
        EXPECT_TRUE(ok);
      }
      delete tree;
      EXPECT_EQ(allocations, koTestLiveAllocations()) << "kinds " << kinds << " nth " << nth;
      EXPECT_EQ(files, koTestOpenFiles()) << "kinds " << kinds << " nth " << nth;
      if (!fired) break;
      ASSERT_LT(nth, 5000u);
    }
    EXPECT_GT(nth, 1u) << "the workload should reach the files, kinds " << kinds;
  }
}

#endif
