#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "frame/ramint.h"
#include "ko/koerror.h"
#include "ko/mds.h"
#include "ko/ram.h"
#include "ko/corehooks.h"
#include "ko/testhooks.h"
#include "support/faultwalk.h"

using namespace ram;

namespace {

Chunk* chunkOf(void* p) { return Chunk::fromPayload(p); }
RamBlock* blockOf(void* p) { return ownerOf(chunkOf(p)); }

// Each test gives back everything it takes. The blocks that exist before it (thread records
// live on the allocator too) are filled up first, so every request of the test that needs
// room lands in blocks the test made itself. These tests hold the block algorithm to which
// block serves a request and when a block goes back: they run with the per-thread caches
// off, which gives this thread's cached chunks back first.
class RamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cacheWas_ = ramSetThreadCache(0);
    for (;;) {
      void* filler = ramAlloc(0);
      bool fresh = blockOf(filler)->count == 1;
      if (fresh) {
        ramFree(filler);  // releases the block it had to create
        break;
      }
      fillers_.push_back(filler);
    }
    live_ = koTestLiveAllocations();
  }
  void TearDown() override {
    EXPECT_EQ(live_, koTestLiveAllocations());
    for (void* p : fillers_) ramFree(p);
    ramSetThreadCache(cacheWas_);
  }
  uint16_t cacheWas_ = 1;
  int32_t live_ = 0;
  std::vector<void*> fillers_;
};

RamBlock* lastBlock() {
  RamBlock* b = firstBlock();
  while (b && b->next) b = b->next;
  return b;
}

TEST_F(RamTest, LayoutFollowsTheWordSize) {
  EXPECT_EQ(6 * kWord, kBlockHeader);
  EXPECT_EQ(8u, kChunkHeader);  // size word and owner on every target
  EXPECT_EQ(kMaxChunk - kChunkHeader, kRamMaxRequest);
  if (kWord == 4) {
    EXPECT_EQ(24u, kBlockHeader);
    EXPECT_EQ(472u, kMinArea);
    EXPECT_EQ(496u, kMinArea + kBlockHeader);
    EXPECT_EQ(16u, kMinChunk);
    EXPECT_EQ(16777204u, kRamMaxRequest);
  } else {
    // Chunks of 16 bytes and up, so that callers get malloc's alignment; the smallest area
    // is the 32-bit targets' 472 bytes rounded to that.
    EXPECT_EQ(16u, kAlign);
    EXPECT_EQ(32u, kMinChunk);
    EXPECT_EQ(480u, kMinArea);
    EXPECT_EQ(32u, chunkSizeFor(24)) << "a 24-byte object costs what malloc's does";
  }
}

TEST_F(RamTest, ChunkSizeAndSlack) {
  struct Case {
    uint32_t n;
  } cases[] = {{0}, {1}, {3}, {4}, {13}, {100}, {kMinArea}, {1000}};
  for (const Case& c : cases) {
    void* p = ramAlloc(c.n);
    ASSERT_NE(nullptr, p) << c.n;
    Chunk* chunk = chunkOf(p);
    EXPECT_EQ(c.n, ramSize(p)) << c.n;
    EXPECT_TRUE(isUsed(chunk));
    EXPECT_EQ(0u, chunkSize(chunk) % kAlign);
    EXPECT_GE(chunkSize(chunk), kMinChunk);
    EXPECT_GE(slackOf(chunk), kChunkHeader);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % kAlign);
    ramFree(p);
  }
  if (kWord == 4) {
    void* p = ramAlloc(13);
    EXPECT_EQ(24u, chunkSize(chunkOf(p)));  // 13 + 8 rounded up to 4
    EXPECT_EQ(11u, slackOf(chunkOf(p)));
    ramFree(p);
  }
}

TEST_F(RamTest, ZeroBytesAndStrings) {
  void* p = ramAlloc(0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, ramSize(p));
  ramFree(p);
  ramFree(nullptr);

  char* s = ramAllocStr("hello");
  EXPECT_STREQ("hello", s);
  EXPECT_EQ(6u, ramSize(s));
  char* t = ramAllocStr("hello", 0);
  EXPECT_EQ(1u, ramSize(t));
  EXPECT_EQ('\0', t[0]);
  char* u = ramAllocStr("ab\0cd", 5);
  EXPECT_EQ(0, std::memcmp("ab\0cd", u, 6));
  ramFree(s);
  ramFree(t);
  ramFree(u);

  auto* z = static_cast<unsigned char*>(ramAllocZ(100));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, z[i]);
  ramFree(z);
}

TEST_F(RamTest, BlocksAreAppendedAndReleasedWithTheirLastChunk) {
  // Requests larger than the smallest area always get a block of exactly their chunk size.
  const uint32_t n = kMinArea + 100;
  void* a = ramAlloc(n);
  void* b = ramAlloc(n);
  void* c = ramAlloc(n);
  RamBlock* ba = blockOf(a);
  RamBlock* bb = blockOf(b);
  RamBlock* bc = blockOf(c);
  EXPECT_EQ(chunkSizeFor(n) + kBlockHeader, ba->total);
  EXPECT_EQ(nullptr, ba->freeHead);
  EXPECT_EQ(ba->next, bb);
  EXPECT_EQ(bb->next, bc);
  EXPECT_EQ(bc, lastBlock());

  ramFree(b);  // the middle block goes back at once
  EXPECT_EQ(ba->next, bc);
  EXPECT_EQ(bc->prev, ba);
  ramFree(c);  // so does the tail; the block before it becomes the tail
  EXPECT_EQ(ba, lastBlock());
  EXPECT_EQ(nullptr, ba->next);
  void* d = ramAlloc(n);  // and a new block is appended behind it
  EXPECT_EQ(ba->next, blockOf(d));
  ramFree(a);
  ramFree(d);
}

TEST_F(RamTest, SmallBlockAreaDependsOnTheRemainderRule) {
  // A remainder is split off only when it is larger than the smallest chunk; otherwise the
  // request takes the whole area.
  const uint32_t wholeArea = kMinArea - kMinChunk - kAlign;  // largest chunk that still splits
  struct Case {
    uint32_t n;
    bool leavesFree;
  } cases[] = {{wholeArea - kChunkHeader, true}, {wholeArea - kChunkHeader + 1, false}, {kMinArea - kChunkHeader, false}};
  for (const Case& c : cases) {
    void* p = ramAlloc(c.n);
    RamBlock* b = blockOf(p);
    EXPECT_EQ(kMinArea + kBlockHeader, b->total) << c.n;
    EXPECT_EQ(c.leavesFree, b->freeHead != nullptr) << c.n;
    if (!c.leavesFree) {
      EXPECT_EQ(kMinArea, chunkSize(chunkOf(p))) << c.n;
    }
    ramFree(p);
  }
  if (kWord == 4) {
    EXPECT_EQ(444u, wholeArea - kChunkHeader);
    // 465..472 bytes make chunks of 476..480, larger than the smallest area.
    void* p = ramAlloc(470);
    EXPECT_EQ(480u + kBlockHeader, blockOf(p)->total);
    ramFree(p);
  }
}

TEST_F(RamTest, FreeNeighboursMergeDuringTheSearch) {
  void* a = ramAlloc(kMinArea - 6 * chunkSizeFor(40) + 8 - kChunkHeader);
  RamBlock* b = blockOf(a);
  ASSERT_EQ(b, lastBlock());
  void* x = ramAlloc(40);
  void* y = ramAlloc(40);
  void* rest = ramAlloc(chunkSize(b->freeHead) - kChunkHeader);  // fills the block
  ASSERT_EQ(b, blockOf(x));
  ASSERT_EQ(b, blockOf(y));
  ASSERT_EQ(b, blockOf(rest));
  ASSERT_EQ(nullptr, b->freeHead);
  ramFree(x);
  ramFree(y);
  // Larger than either freed chunk, not larger than both together.
  void* z = ramAlloc(2 * chunkSizeFor(40) - kChunkHeader);
  EXPECT_EQ(b, blockOf(z));
  EXPECT_EQ(x, z);
  ramFree(z);
  ramFree(rest);
  ramFree(a);
}

TEST_F(RamTest, FreedChunkIsReusedFirst) {
  void* keep = ramAlloc(kMinArea - 200);
  RamBlock* b = blockOf(keep);
  void* a = ramAlloc(64);
  ASSERT_EQ(b, blockOf(a));
  ramFree(a);
  EXPECT_EQ(chunkOf(a), b->freeHead);
  EXPECT_EQ(chunkOf(a), b->nextFit);
  void* again = ramAlloc(64);
  EXPECT_EQ(a, again);
  ramFree(again);
  ramFree(keep);
}

TEST_F(RamTest, ResizeKeepsDataGrowsInPlaceOrMoves) {
  void* own = ramAlloc(kMinArea - 300);  // room behind p
  auto* p = static_cast<char*>(ramAlloc(13));
  ASSERT_EQ(blockOf(own), blockOf(p));
  std::memcpy(p, "0123456789abc", 13);
  void* before = p;
  ASSERT_EQ(KoStatusOk, ramResize(&p, 40));
  EXPECT_EQ(40u, ramSize(p));
  EXPECT_EQ(0, std::memcmp(p, "0123456789abc", 13));
  EXPECT_EQ(before, p) << "the free space behind the chunk was enough";

  // A neighbour in use forces a move.
  void* blocker = ramAlloc(16);
  ASSERT_EQ(KoStatusOk, ramResize(&p, 300));
  EXPECT_NE(before, p);
  EXPECT_EQ(300u, ramSize(p));
  EXPECT_EQ(0, std::memcmp(p, "0123456789abc", 13));

  // Shrinking by more than the smallest chunk gives the tail back; a small shrink keeps it.
  uint32_t size = chunkSize(chunkOf(p));
  ASSERT_EQ(KoStatusOk, ramResize(&p, 300 - (kMinChunk + kAlign)));
  EXPECT_EQ(size - (kMinChunk + kAlign), chunkSize(chunkOf(p)));
  size = chunkSize(chunkOf(p));
  ASSERT_EQ(KoStatusOk, ramResize(&p, ramSize(p) - kMinChunk));
  EXPECT_EQ(size, chunkSize(chunkOf(p)));
  EXPECT_EQ(300 - (kMinChunk + kAlign) - kMinChunk, ramSize(p));
  EXPECT_EQ(0, std::memcmp(p, "0123456789abc", 13));
  ramFree(blocker);
  ramFree(p);
  ramFree(own);
}

TEST_F(RamTest, ALoneChunkGrowsWithItsBlock) {
  // A buffer appended to piece by piece must not be copied to a new block on every step.
  auto* p = static_cast<unsigned char*>(ramAlloc(kMinArea + 100));
  uint32_t size = kMinArea + 100;
  std::memset(p, 7, size);
  uint32_t moves = 0;
  for (int step = 0; step < 20000; ++step) {
    void* before = p;
    ASSERT_EQ(KoStatusOk, ramResize(&p, size + 13));
    p[size] = 7;
    std::memset(p + size, 7, 13);
    size += 13;
    ASSERT_EQ(size, ramSize(p));
    if (p != before) ++moves;
  }
  for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(7, p[i]) << i;
  EXPECT_LT(moves, 40u) << "the block grows geometrically, not by each step";
  // Its spare room is ordinary free space of the block.
  RamBlock* b = blockOf(p);
  EXPECT_EQ(1u, b->count);
  void* other = ramAlloc(16);
  ramFree(other);
  ramFree(p);
}

uint32_t spareRegions() { return spareCacheBlocks() + spareMediumBlocks(); }
// Regions of pages that blocks hold (a failing request gives the spare ones back).
uint32_t livePagedRegions() { return pagedRegions() - spareRegions(); }

// Blocks of kPagedRegion bytes and up are pages from the system: they go back with their
// last chunk, a lone chunk grows with its pages, and a refused region fails the request.
TEST_F(RamTest, LargeBlocksArePagesThatGoBackWithTheirLastChunk) {
  const uint32_t before = livePagedRegions();
  const uint32_t n = kPagedRegion;
  auto* p = static_cast<unsigned char*>(ramAlloc(n));
  ASSERT_NE(nullptr, p);
  void* small = ramAlloc(kMinArea + 1);  // a block of its own, from the C heap
  EXPECT_EQ(before + 1, livePagedRegions());
  std::memset(p, 9, n);
  ASSERT_EQ(KoStatusOk, ramResize(&p, 4 * n));
  EXPECT_EQ(before + 1, livePagedRegions()) << "the lone chunk grew with its pages";
  EXPECT_EQ(4 * n, ramSize(p));
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(9, p[i]) << i;
  std::memset(p, 5, 4 * n);
  ASSERT_EQ(KoStatusOk, ramResize(&p, 100));  // the tail goes back to the block's free list
  EXPECT_EQ(before + 1, livePagedRegions());
  ramFree(small);
  ramFree(p);
  EXPECT_EQ(before, livePagedRegions()) << "the pages went back to the system";

  KoErrorList list(nullptr, 0);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  refuseRegions(1, true);
  EXPECT_EQ(nullptr, ramAlloc(n));
  refuseRegions(0);
  EXPECT_TRUE(list.isMemoryErrorPending());
  KoErrorKeeper::giveUpErrorList();
  EXPECT_EQ(before, livePagedRegions());
}

TEST_F(RamTest, ResizeZZeroesOnlyTheGrowth) {
  auto* p = static_cast<unsigned char*>(ramAlloc(4));
  std::memset(p, 0xAB, 4);
  ASSERT_EQ(KoStatusOk, ramResizeZ(&p, 1000));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0xAB, p[i]);
  for (int i = 4; i < 1000; ++i) ASSERT_EQ(0, p[i]) << i;
  ramFree(p);
}

TEST_F(RamTest, OversizedRequestsFailCleanly) {
  EXPECT_EQ(nullptr, ramAlloc(kRamMaxRequest + 1));
  EXPECT_EQ(nullptr, ramAlloc(0xFFFFFFFFu));
  void* p = ramAlloc(10);
  void* old = p;
  // Near 0xFFFFFFFF the chunk size would wrap: rejected before it is computed.
  EXPECT_EQ(KoStatusFailed, ramResize(&p, 0xFFFFFFFFu));
  EXPECT_EQ(KoStatusFailed, ramResize(&p, kRamMaxRequest + 1));
  EXPECT_EQ(old, p);
  EXPECT_EQ(10u, ramSize(p));
  void* big = ramAlloc(kRamMaxRequest);
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(kRamMaxRequest, ramSize(big));
  ramFree(big);
  ramFree(p);
}

TEST_F(RamTest, InjectedFailuresLeaveEverythingValid) {
  int32_t live = koTestLiveAllocations();
  koTestFailMemory(1);
  EXPECT_EQ(nullptr, ramAlloc(10));
  EXPECT_TRUE(koTestMemoryFaultFired());
  void* next = ramAlloc(10);  // a fault fires once unless it is persistent
  EXPECT_NE(nullptr, next);
  ramFree(next);
  koTestFailMemory(2, true);
  void* first = ramAlloc(10);
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, ramAlloc(10));
  EXPECT_EQ(nullptr, ramAllocHuge(1000));
  EXPECT_EQ(nullptr, ramAlloc64K());
  koTestFailMemory(0);
  ramFree(first);
  EXPECT_EQ(live, koTestLiveAllocations());

  auto* p = static_cast<char*>(ramAlloc(8));
  std::memcpy(p, "kocore!", 8);
  void* blocker = ramAlloc(8);
  koTestFailMemory(1);
  EXPECT_EQ(KoStatusFailed, ramResize(&p, 400));
  koTestFailMemory(0);
  EXPECT_STREQ("kocore!", p);
  EXPECT_EQ(8u, ramSize(p));
  koTestFailMemory(1);
  EXPECT_EQ(KoStatusOk, ramResize(&p, 4)) << "a shrink never needs memory";
  koTestFailMemory(0);
  ramFree(blocker);
  ramFree(p);
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST_F(RamTest, HugeAnd64KBuffers) {
  int32_t live = koTestLiveAllocations();
  auto* h = static_cast<char*>(ramAllocHuge(20 * 1024 * 1024));
  ASSERT_NE(nullptr, h);
  h[0] = 'x';
  h[20 * 1024 * 1024 - 1] = 'y';
  ASSERT_EQ(KoStatusOk, ramResizeHuge(&h, 30 * 1024 * 1024));
  EXPECT_EQ('x', h[0]);
  EXPECT_EQ('y', h[20 * 1024 * 1024 - 1]);
  koTestFailMemory(1);
  char* before = h;
  EXPECT_EQ(KoStatusFailed, ramResizeHuge(&h, 40 * 1024 * 1024));
  koTestFailMemory(0);
  EXPECT_EQ(before, h);
  EXPECT_EQ('x', h[0]);
  ramFreeHuge(h);
  ramFreeHuge(nullptr);

  auto* k = static_cast<unsigned char*>(ramAlloc64K());
  ASSERT_NE(nullptr, k);
  memFillHuge(k, 0x5A, 65536);
  EXPECT_EQ(0x5A, k[65535]);
  ramFree64K(k);
  ramFree64K(nullptr);
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST_F(RamTest, AllocOkFollowsTheLargestFreeBlock) {
  koTestSetLargestFree(400001);
  EXPECT_EQ(1, ramIsAllocOK());
  koTestSetLargestFree(400000);
  EXPECT_EQ(0, ramIsAllocOK());
  koTestSetLargestFree(0xFFFFFFFFu);
}

TEST(RawMemory, CompareCopyFill) {
  EXPECT_EQ(-1, memCompareHuge("abc", "abd", 3));
  EXPECT_EQ(0, memCompareHuge("abc", "abd", 2));
  EXPECT_EQ(1, memCompareHuge("\xff", "\x01", 1));  // bytes compare unsigned
  EXPECT_EQ(0, memCompareHuge("x", "y", 0));

  char buf[8] = "abcdefg";
  memCopyHuge(buf + 1, buf, 3);  // overlapping copies run forward, byte by byte
  EXPECT_STREQ("aaaaefg", buf);
  char dst[4] = "zzz";
  memCopyHuge(dst, "abc", 0);
  EXPECT_STREQ("zzz", dst);
  memFillHuge(dst, 'q', 2);
  EXPECT_STREQ("qqz", dst);
}

TEST(RawMemory, MemLockNeverWaits) {
  volatile uint32_t word = 0;
  EXPECT_EQ(1u, bosMemLock(&word));
  EXPECT_EQ(0u, bosMemLock(&word));
  bosMemUnLock(&word);
  EXPECT_EQ(0u, word);
  EXPECT_EQ(1u, bosMemLock(&word));
  bosMemUnLock(&word);
}

// Random operations checked against a shadow copy of every live allocation's contents,
// walking each block's chunks to check the allocator's own invariants as it goes.
void checkBlocks() {
  for (RamBlock* b = firstBlock(); b; b = b->next) {
    char* p = reinterpret_cast<char*>(b) + kBlockHeader;
    char* end = reinterpret_cast<char*>(b) + b->total;
    uint32_t used = 0, freeBytes = 0, freeChunks = 0;
    while (p < end) {
      Chunk* c = reinterpret_cast<Chunk*>(p);
      ASSERT_GE(chunkSize(c), kMinChunk);
      ASSERT_EQ(0u, chunkSize(c) % kAlign);
      if (isUsed(c)) {
        ++used;
        ASSERT_EQ(b, ownerOf(c));
      } else {
        freeBytes += chunkSize(c);
        ++freeChunks;
      }
      p += chunkSize(c);
    }
    ASSERT_EQ(end, p) << "chunks must tile the block";
    ASSERT_EQ(b->count, used);
    ASSERT_GT(b->count, 0u) << "an empty block must have been released";
    ASSERT_TRUE(b->nextFit == nullptr || !isUsed(b->nextFit));
    ASSERT_EQ(freeBytes, blockFreeBytes(b));
    uint32_t listed = 0;
    for (Chunk* c = b->freeHead; c; c = c->nextFree()) {
      ASSERT_FALSE(isUsed(c));
      ++listed;
    }
    ASSERT_EQ(freeChunks, listed);
    ASSERT_EQ(b->freeHead == nullptr, b->nextFit == nullptr);
    if (b->next) {
      ASSERT_EQ(b, b->next->prev);
    }
  }
}

// The free-space index must pass over blocks filled to the last byte, and find a freed
// chunk in the first block of the list that has one, not in a later block.
TEST_F(RamTest, FullBlocksArePassedOverAndTheFirstBlockWithRoomServes) {
  void* small[3];
  void* fill[3];
  for (int i = 0; i < 3; ++i) {
    small[i] = ramAlloc(40);
    RamBlock* b = blockOf(small[i]);
    fill[i] = ramAlloc(chunkSize(b->freeHead) - kChunkHeader);
    ASSERT_EQ(b, blockOf(fill[i]));
    ASSERT_EQ(nullptr, b->freeHead);
    ASSERT_EQ(b, lastBlock());
  }
  void* beyond = ramAlloc(40);
  EXPECT_EQ(blockOf(small[2])->next, blockOf(beyond));
  checkBlocks();

  ramFree(small[2]);
  ramFree(small[1]);
  void* first = ramAlloc(40);
  void* second = ramAlloc(40);
  EXPECT_EQ(small[1], first);
  EXPECT_EQ(small[2], second);
  void* larger = ramAlloc(100);  // no full block may take it
  EXPECT_EQ(blockOf(beyond), blockOf(larger));
  checkBlocks();

  for (void* p : {first, second, larger, beyond, small[0]}) ramFree(p);
  for (void* p : fill) ramFree(p);
  checkBlocks();
}

TEST_F(RamTest, RandomOperationsKeepDataAndInvariants) {
  std::mt19937 rng(12345);
  struct Live {
    unsigned char* p;
    uint32_t size;
    unsigned char fill;
  };
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    uint32_t op = rng() % 10;
    if (op < 5 || live.empty()) {
      uint32_t size = (rng() % 4 == 0) ? rng() % 3000 : rng() % 200;
      auto* p = static_cast<unsigned char*>(ramAlloc(size));
      ASSERT_NE(nullptr, p);
      unsigned char fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else if (op < 8) {
      size_t i = rng() % live.size();
      for (uint32_t k = 0; k < live[i].size; ++k) ASSERT_EQ(live[i].fill, live[i].p[k]);
      ramFree(live[i].p);
      live[i] = live.back();
      live.pop_back();
    } else {
      size_t i = rng() % live.size();
      uint32_t size = rng() % 600;
      ASSERT_EQ(KoStatusOk, ramResize(&live[i].p, size));
      uint32_t kept = size < live[i].size ? size : live[i].size;
      for (uint32_t k = 0; k < kept; ++k) ASSERT_EQ(live[i].fill, live[i].p[k]);
      std::memset(live[i].p, live[i].fill, size);
      live[i].size = size;
      ASSERT_EQ(size, ramSize(live[i].p));
    }
    if (step % 500 == 0) checkBlocks();
  }
  checkBlocks();
  for (const Live& l : live) ramFree(l.p);
}

// Threads that are alive together need per-thread records of their own, which stay for
// reuse. Making them first keeps the live-allocation count of the test exact.
void makeThreadRecords(int n) {
  std::vector<std::thread> threads;
  std::atomic<int> arrived{0};
  for (int t = 0; t < n; ++t)
    threads.emplace_back([&] {
      mdsGetPerThreadData(PerThreadErrorList);
      ++arrived;
      while (arrived.load() < n) std::this_thread::yield();
    });
  for (auto& th : threads) th.join();
}

TEST(RamThreads, ThreadsShareTheAllocator) {
  const int kThreads = 4;
  makeThreadRecords(kThreads);
  int32_t live = koTestLiveAllocations();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::mt19937 rng(t);
      std::vector<std::pair<unsigned char*, uint32_t>> mine;
      for (int i = 0; i < 5000; ++i) {
        if (mine.size() < 200 && rng() % 3) {
          uint32_t size = rng() % 300;
          auto* p = static_cast<unsigned char*>(ramAlloc(size));
          std::memset(p, t, size);
          mine.push_back({p, size});
        } else if (!mine.empty()) {
          auto [p, size] = mine.back();
          mine.pop_back();
          for (uint32_t k = 0; k < size; ++k)
            if (p[k] != t) ADD_FAILURE() << "another thread wrote into this chunk";
          ramFree(p);
        }
      }
      for (auto& m : mine) ramFree(m.first);
    });
  }
  for (auto& th : threads) th.join();
  checkBlocks();
  EXPECT_EQ(live, koTestLiveAllocations());
}

// --- The per-thread caches. ---

// Runs a test with the caches on whatever the environment chose, and gives the setting back.
class RamCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cacheWas_ = ramSetThreadCache(1); }
  void TearDown() override { ramSetThreadCache(cacheWas_); }
  uint16_t cacheWas_ = 1;
};

uint32_t blockCount() {
  uint32_t n = 0;
  for (RamBlock* b = firstBlock(); b; b = b->next) ++n;
  return n;
}

bool insideItsBlock(void* p) {
  RamBlock* owner = blockOf(p);
  for (RamBlock* b = firstBlock(); b; b = b->next) {
    if (b != owner) continue;
    char* c = reinterpret_cast<char*>(chunkOf(p));
    return c >= reinterpret_cast<char*>(b) + kBlockHeader && c + chunkSize(chunkOf(p)) <= reinterpret_cast<char*>(b) + b->total;
  }
  return false;
}

TEST_F(RamCacheTest, AChunkFreedComesBackFromTheCacheAndCountsAsHeldOnlyByCallers) {
  int32_t live = koTestLiveAllocations();
  void* p = ramAlloc(64);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(live + 1, koTestLiveAllocations());
  ramFree(p);
  EXPECT_EQ(live, koTestLiveAllocations()) << "a cached chunk is not the caller's";
  EXPECT_GT(cachedChunksOfThisThread(), 0u);
  EXPECT_TRUE(isUsed(chunkOf(p))) << "for its block a cached chunk is handed out";
  void* q = ramAlloc(60);  // the same class
  EXPECT_EQ(p, q);
  EXPECT_EQ(60u, ramSize(q));
  ramFree(q);
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST_F(RamCacheTest, CallersSeeThePartsChunksWhicheverRoadServes) {
  // Every size up to the largest cached one and past it, twice: the second round comes
  // from the cache.
  for (int round = 0; round < 2; ++round) {
    std::vector<void*> held;
    for (uint32_t n = 0; n <= kMaxCachedRequest + 40; n += (n < 64 ? 1 : 13)) {
      auto* p = static_cast<unsigned char*>(ramAlloc(n));
      ASSERT_NE(nullptr, p) << n;
      Chunk* c = chunkOf(p);
      ASSERT_EQ(n, ramSize(p)) << n;
      ASSERT_TRUE(isUsed(c));
      ASSERT_GE(chunkSize(c), chunkSizeFor(n)) << n;
      ASSERT_GE(slackOf(c), kChunkHeader) << n;
      ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % kAlign) << n;
      ASSERT_TRUE(insideItsBlock(p)) << n;
      std::memset(p, 0x5A, n);
      held.push_back(p);
    }
    for (void* p : held) ramFree(p);
  }
  // Resizing works on a chunk served by the cache, whichever way it goes.
  auto* p = static_cast<char*>(ramAlloc(13));
  std::memcpy(p, "0123456789abc", 13);
  ASSERT_EQ(KoStatusOk, ramResize(&p, 3000));
  EXPECT_EQ(3000u, ramSize(p));
  EXPECT_EQ(0, std::memcmp(p, "0123456789abc", 13));
  ASSERT_EQ(KoStatusOk, ramResize(&p, 5));
  EXPECT_EQ(5u, ramSize(p));
  EXPECT_EQ(0, std::memcmp(p, "01234", 5));
  ASSERT_EQ(KoStatusOk, ramResizeZ(&p, 100));
  for (int i = 5; i < 100; ++i) ASSERT_EQ(0, p[i]) << i;
  ramFree(p);
  checkBlocks();
}

TEST_F(RamCacheTest, FaultHooksCountRequestsServedFromTheCache) {
  void* warm = ramAlloc(40);
  ramFree(warm);  // the next 40-byte request is served by the cache
  int32_t live = koTestLiveAllocations();
  koTestFailMemory(1);
  EXPECT_EQ(nullptr, ramAlloc(40));
  EXPECT_TRUE(koTestMemoryFaultFired());
  koTestFailMemory(0);
  // A walk over five small requests sees five failure points and no leak.
  uint32_t points = walkMemoryFaults([] {
    void* p[5] = {};
    for (int i = 0; i < 5; ++i) {
      p[i] = ramAlloc(24 + 8 * i);
      if (!p[i]) {
        for (int k = 0; k < i; ++k) ramFree(p[k]);
        return false;
      }
    }
    for (void* q : p) ramFree(q);
    return true;
  });
  EXPECT_EQ(5u, points);
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST_F(RamCacheTest, SwitchingOffGivesTheCallingThreadsChunksBackAtOnce) {
  std::vector<void*> held;
  for (int i = 0; i < 20; ++i) held.push_back(ramAlloc(48));
  for (void* p : held) ramFree(p);
  ASSERT_GT(cachedChunksOfThisThread(), 0u);
  EXPECT_EQ(1, ramSetThreadCache(0));
  EXPECT_EQ(0, ramGetThreadCache());
  EXPECT_EQ(0u, cachedChunksOfThisThread());
  void* keep = ramAlloc(48);  // keeps the block when p goes back
  void* p = ramAlloc(48);
  ramFree(p);
  EXPECT_FALSE(isUsed(chunkOf(p))) << "with the caches off a freed chunk goes back to its block";
  EXPECT_EQ(0u, cachedChunksOfThisThread());
  ramFree(keep);
  EXPECT_EQ(0, ramSetThreadCache(1));
  EXPECT_EQ(1, ramGetThreadCache());
}

TEST_F(RamCacheTest, OtherThreadsGiveTheirChunksBackWhenTheyNoticeTheSwitch) {
  std::mutex m;
  std::condition_variable cv;
  int phase = 0;
  uint32_t heldThere = 0, leftThere = 1;
  std::thread t([&] {
    std::vector<void*> held;
    for (int i = 0; i < 20; ++i) held.push_back(ramAlloc(80));
    for (void* p : held) ramFree(p);
    heldThere = cachedChunksOfThisThread();
    {
      std::unique_lock<std::mutex> lock(m);
      phase = 1;
      cv.notify_all();
      cv.wait(lock, [&] { return phase == 2; });
    }
    ramFree(ramAlloc(80));  // the first call after the switch gives the cache back
    leftThere = cachedChunksOfThisThread();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return phase == 1; });
    ramSetThreadCache(0);
    phase = 2;
    cv.notify_all();
  }
  t.join();
  EXPECT_GT(heldThere, 0u);
  EXPECT_EQ(0u, leftThere);
  EXPECT_EQ(0u, cachedChunks()) << "no cache holds anything now";
}

TEST_F(RamCacheTest, ThreadExitGivesTheCacheBack) {
  makeThreadRecords(1);  // Win32 makes the thread's record at its attach: a record to reuse
  uint32_t cachedBefore = cachedChunks();
  uint32_t blocksBefore = blockCount();
  int32_t live = koTestLiveAllocations();
  uint32_t heldThere = 0;
  std::thread t([&] {
    std::vector<void*> held;
    for (int i = 0; i < 3000; ++i) held.push_back(ramAlloc(16 + i % 200));
    for (void* p : held) ramFree(p);
    heldThere = cachedChunksOfThisThread();
  });
  t.join();
  EXPECT_GT(heldThere, 0u);
  EXPECT_EQ(cachedBefore, cachedChunks());
  EXPECT_EQ(blocksBefore, blockCount()) << "the blocks it made went back with its cache";
  EXPECT_EQ(live, koTestLiveAllocations());
  checkBlocks();
}

// A thread that made many cache blocks and ended leaves one of their regions spare; the
// others went back to the system.
TEST_F(RamCacheTest, CacheBlocksGoBackToTheSystemWhenTheirThreadEnds) {
  makeThreadRecords(1);  // Win32 makes the thread's record at its attach: a record to reuse
  const uint32_t live = livePagedRegions();
  std::thread t([] {
    std::vector<void*> held;
    for (uint32_t i = 0; i < 20 * (kRefillArea / 64); ++i) held.push_back(ramAlloc(56));
    for (void* p : held) ramFree(p);
  });
  t.join();
  EXPECT_EQ(kIdleSpareBlocks, spareCacheBlocks());
  EXPECT_EQ(live, livePagedRegions()) << "the regions of live blocks are the same";
  checkBlocks();
}

// Chunks above the cached sizes share a large block of pages, which is kept spare when it
// empties, or goes back to the system when enough are spare.
TEST_F(RamCacheTest, MediumChunksShareBlocksOfPages) {
  const uint32_t live = livePagedRegions();
  std::vector<void*> held;
  // Larger than any block made for the caches can hold, so blocks of medium size serve them.
  for (uint32_t n : {100000u, kLargestMediumChunk - kChunkHeader}) {
    auto* p = static_cast<unsigned char*>(ramAlloc(n));
    ASSERT_NE(nullptr, p) << n;
    ASSERT_EQ(n, ramSize(p));
    ASSERT_TRUE(insideItsBlock(p)) << n;
    std::memset(p, 3, n);
    held.push_back(p);
  }
  EXPECT_EQ(blockOf(held[0]), blockOf(held[1])) << "one block for both";
  EXPECT_GE(blockOf(held[0])->total + 64, kMediumRegion) << "the region less the bookkeeping in front";
  void* small = ramAlloc(kMaxCachedRequest + 1);  // the smallest that the caches leave out
  EXPECT_EQ(kMaxCachedRequest + 1, ramSize(small));
  ramFree(small);
  for (void* p : held) ramFree(p);
  EXPECT_EQ(live, livePagedRegions()) << "no block of them is left";
  EXPECT_GE(spareMediumBlocks(), 1u) << "the emptied block is kept for the next";
  checkBlocks();
}

TEST_F(RamCacheTest, AFailingRequestFlushesTheCacheFirst) {
  bool served = false, flushedFirst = false, failed = false, flushedAgain = false, reported = false, silent = false;
  uint32_t spareBefore = 0, spareLeft = 1;
  std::thread t([&] {
    KoErrorList list(nullptr, 0);
    EXPECT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
    auto fillCache = [] {
      std::vector<void*> held;
      for (int i = 0; i < 40; ++i) held.push_back(ramAlloc(64));
      for (void* p : held) ramFree(p);
      return cachedChunksOfThisThread() > 0;
    };
    const uint32_t big = 4 * kRefillArea;  // no block has that much room: a new one is needed
    ASSERT_TRUE(fillCache());
    refuseRegions(1);  // the first try fails; after the flush the retry gets its block
    void* p = ramAlloc(big);
    served = p != nullptr;
    flushedFirst = cachedChunksOfThisThread() == 0;
    silent = !list.isMemoryErrorPending();
    ramFree(p);
    ASSERT_TRUE(fillCache());
    ramFree(ramAlloc(kLargestMediumChunk - kChunkHeader));  // its medium block, emptied, is kept spare
    spareBefore = spareRegions();
    refuseRegions(1, true);
    failed = ramAlloc(big) == nullptr;
    refuseRegions(0);
    flushedAgain = cachedChunksOfThisThread() == 0;
    spareLeft = spareRegions();
    reported = list.isMemoryErrorPending();
    KoErrorKeeper::giveUpErrorList();
  });
  t.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(flushedFirst);
  EXPECT_TRUE(silent) << "a request served on the retry records no error";
  EXPECT_TRUE(failed);
  EXPECT_TRUE(flushedAgain);
  EXPECT_GT(spareBefore, 0u);
  EXPECT_EQ(0u, spareLeft) << "the spare regions went back before the request failed";
  EXPECT_TRUE(reported);
}

// Threads allocate chunks and hand them to the next thread of a ring, which checks, resizes
// and frees them: every chunk is freed on another thread than the one that took it. Run it
// under the thread sanitizer (the tsan preset) as well.
TEST_F(RamCacheTest, ThreadsFreeEachOthersChunks) {
  const int kThreads = 4;
  const int kRounds = 4000;
  makeThreadRecords(kThreads);
  int32_t live = koTestLiveAllocations();
  struct Mailbox {
    std::mutex m;
    std::deque<std::pair<unsigned char*, uint32_t>> items;
  };
  std::vector<Mailbox> boxes(kThreads);
  std::atomic<int> producing{kThreads};
  std::atomic<int> bad{0};
  auto check = [&](unsigned char* p, uint32_t size) {
    unsigned char tag = static_cast<unsigned char>(size * 7 + 1);
    for (uint32_t k = 0; k < size; ++k)
      if (p[k] != tag) {
        ++bad;
        return;
      }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 1);
      Mailbox& out = boxes[(t + 1) % kThreads];
      Mailbox& in = boxes[t];
      auto drain = [&](bool all) {
        for (;;) {
          std::pair<unsigned char*, uint32_t> item;
          {
            std::lock_guard<std::mutex> lock(in.m);
            if (in.items.empty() || (!all && in.items.size() < 8)) return;
            item = in.items.front();
            in.items.pop_front();
          }
          check(item.first, item.second);
          if (rng() % 4 == 0) {  // resize a chunk that another thread took
            uint32_t size = rng() % 700;
            if (ramResize(&item.first, size) != KoStatusOk) {
              ++bad;
              continue;
            }
            uint32_t kept = size < item.second ? size : item.second;
            for (uint32_t k = 0; k < kept; ++k)
              if (item.first[k] != static_cast<unsigned char>(item.second * 7 + 1)) ++bad;
          }
          ramFree(item.first);
        }
      };
      for (int i = 0; i < kRounds; ++i) {
        // Now and then a chunk of a block of pages.
        uint32_t size = rng() % 64 == 0 ? kPagedRegion + rng() % 40000 : rng() % 8 == 0 ? rng() % 2000 : rng() % 200;
        auto* p = static_cast<unsigned char*>(ramAlloc(size));
        if (!p) {
          ++bad;
          continue;
        }
        std::memset(p, static_cast<unsigned char>(size * 7 + 1), size);
        {
          std::lock_guard<std::mutex> lock(out.m);
          out.items.emplace_back(p, size);
        }
        drain(false);
      }
      --producing;
      while (producing.load() > 0) {
        drain(true);
        std::this_thread::yield();
      }
      drain(true);
    });
  }
  for (auto& th : threads) th.join();
  for (Mailbox& box : boxes) {
    for (auto& item : box.items) {
      check(item.first, item.second);
      ramFree(item.first);
    }
  }
  EXPECT_EQ(0, bad.load());
  checkBlocks();
  EXPECT_EQ(cachedChunksOfThisThread(), cachedChunks()) << "the other threads gave theirs back at exit";
  EXPECT_EQ(live, koTestLiveAllocations());
}

// The host setting: KO_RAM_CACHE=0 at load switches the caches off (a second run of this
// program sets it, and says so in KOCORE_EXPECT_RAM_CACHE).
TEST(RamCacheSetting, FollowsTheEnvironmentAtLoad) {
  const char* expect = std::getenv("KOCORE_EXPECT_RAM_CACHE");
  EXPECT_EQ(expect && expect[0] == '0' ? 0 : 1, ramGetThreadCache());
}

#if defined(__SANITIZE_ADDRESS__)
#define KO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KO_TEST_ASAN 1
#endif
#endif

#if defined(KO_TEST_ASAN)
// Under AddressSanitizer freed and cached chunks are poisoned, and so is the slack behind
// what a caller asked for: a use after ramFree is caught although the memory stays ours.
TEST_F(RamCacheTest, UseAfterFreeIsCaught) {
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile char*>(ramAlloc(40));
        ramFree(const_cast<char*>(p));
        p[3] = 1;  // the chunk sits in the cache
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        ramSetThreadCache(0);
        auto* p = static_cast<volatile char*>(ramAlloc(40));
        void* keep = ramAlloc(40);  // the block stays
        ramFree(const_cast<char*>(p));
        p[20] = 1;  // the chunk is free in its block
        ramFree(keep);
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile char*>(ramAlloc(13));
        p[13] = 1;  // the slack is not the caller's
      },
      "use-after-poison");
}
#endif

}  // namespace
