/*
 * Tests KoTmpFile, a paged temporary address space, in three parts: its allocator, its page cache
 * and its fault handling. The allocator is a first-fit free list sorted by address plus an end
 * marker that grows on demand and falls back when the tail is freed. The cache keeps pages in sets
 * of two slots and sends evicted pages to a first file, or to a second one. Reads, writes and
 * pointers are checked against plain byte models, under injected file and memory failures, and
 * from two threads at once. The helpers below build expected bytes and look at the allocator's
 * state.
 */
#include "ko/kotmpfil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/kostring.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"

namespace {

// Page arithmetic in every test goes through this constant. tmpPointer leaves 1948 bytes at
// address 100, which shows a page is 2048 bytes.
constexpr uint32_t kPage = KoTmpFile::kPageSize;

// Deterministic bytes that depend on both position and seed, so two writes made with different
// seeds can be told apart. The i >> 8 term shifts each 256-byte run, so a copy misplaced by a
// multiple of 256 still differs. For example, seed 1 gives 7 at i = 0 and 131 + 7 = 138 at i = 1.
std::vector<unsigned char> pattern(uint32_t length, uint32_t seed) {
  std::vector<unsigned char> bytes(length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

// Uses EXPECT, not ASSERT, so a failed read still returns the zero-filled buffer. The caller's
// comparison then reports it together with the address.
std::vector<unsigned char> readBack(KoTmpFile& space, uint32_t address, uint32_t length) {
  std::vector<unsigned char> bytes(length);
  EXPECT_EQ(KoStatusOk, space.tmpRead(address, bytes.data(), length)) << "at " << address;
  return bytes;
}

// The free list as (address, length) pairs.
std::vector<std::pair<uint32_t, uint32_t>> freeBlocks(const KoTmpFile& space) {
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  const KoSortedArray& list = space.getFreeList();
  for (uint32_t i = 0; i < list.getCount(); ++i) {
    // The free list holds TmpSpace objects, so each entry is cast back to one to read its address
    // and length.
    auto* block = static_cast<const TmpSpace*>(list.getAt(i));
    blocks.emplace_back(block->getAddress(), block->getLength());
  }
  return blocks;
}

// compare orders by address alone: the lengths 5000, 1 and 1 play no part, so two blocks at
// address 100 compare equal.
TEST(TmpSpaceTest, OrdersByAddress) {
  TmpSpace low(100, 5000), high(200, 1), same(100, 1);
  EXPECT_EQ(-1, low.compare(&high));
  EXPECT_EQ(1, high.compare(&low));
  EXPECT_EQ(0, low.compare(&same));
}

// Address 0 is never handed out: the end starts at 1. getContiguousSpace aligns its start to 4
// bytes. A request that fits in one page but would cross a page boundary moves to the next page
// start.
TEST(KoTmpFileAllocTest, ContiguousSpaceStaysInsideOnePage) {
  KoTmpFile space(4096, 1);
  EXPECT_EQ(1u, space.getEnd());
  // The end of 1 rounds up to 4, and the end becomes 4 + 1 = 5.
  EXPECT_EQ(4u, space.getContiguousSpace(1));
  EXPECT_EQ(5u, space.getEnd());
  // 5 rounds up to 8, and 8 + 2040 = 2048 exactly fills the first page.
  EXPECT_EQ(8u, space.getContiguousSpace(2040));
  // 2041 bytes starting at 8 would end at 2049, so the block starts at the next page, 2048, and
  // the end becomes 2048 + 2041 = 4089.
  EXPECT_EQ(2048u, space.getContiguousSpace(2041));
  EXPECT_EQ(4089u, space.getEnd());
  // Larger than a page: begins on a page boundary.
  EXPECT_EQ(4096u, space.getContiguousSpace(3000));
  EXPECT_EQ(7096u, space.getEnd());
}

// tmpFindSpace does not align: blocks follow each other from 1. That gives a = 1, b = 101 and c =
// 1101, and the end is 1201.
TEST(KoTmpFileAllocTest, FirstFitTakesOrSplitsFreeBlocks) {
  KoTmpFile space(4096, 1);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(100, &a));
  EXPECT_EQ(1u, a);
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &b));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(100, &c));
  EXPECT_EQ(101u, b);
  EXPECT_EQ(1101u, c);
  space.tmpFreeSpace(b, 1000);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{101, 1000}}), freeBlocks(space));
  // Remainder 200 < 256: the whole block goes.
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(800, &d));
  EXPECT_EQ(101u, d);
  EXPECT_TRUE(freeBlocks(space).empty());
  // The whole 1000-byte block handed out at 101 goes back, not just the 800 bytes asked for.
  space.tmpFreeSpace(d, 1000);
  // 1000 - 700 leaves 300, which is enough to stay listed, so the block splits into 101..800
  // handed out and {801, 300} kept.
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(700, &d));
  EXPECT_EQ(101u, d);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{801, 300}}), freeBlocks(space));
  // A request no block fits comes from the end; small blocks are forgotten.
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(400, &d));
  // 300 bytes cannot hold 400, so the block comes from the end left by c, 1101 + 100 = 1201.
  EXPECT_EQ(1201u, d);
  // The 100 bytes at 1 touch neither the free block at 801 nor the end, and they are not recorded,
  // so the list is unchanged.
  space.tmpFreeSpace(a, 100);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{801, 300}}), freeBlocks(space));
}

// Three 500-byte blocks at 1, 501 and 1001; the end is 1501.
TEST(KoTmpFileAllocTest, FreeingTheTailLowersTheEndThroughFreeBlocks) {
  KoTmpFile space(4096, 1);
  uint32_t a, b, c;
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(500, &a));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(500, &b));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(500, &c));
  space.tmpFreeSpace(a, 500);
  space.tmpFreeSpace(b, 500);
  // Neighbours merge into one block.
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 1000}}), freeBlocks(space));
  EXPECT_EQ(1501u, space.getEnd());
  // Freeing c, which reaches the end, lowers the end to 1001. That meets the free block {1, 1000},
  // which is absorbed too, so the end reaches 1.
  space.tmpFreeSpace(c, 500);
  EXPECT_EQ(1u, space.getEnd());
  EXPECT_TRUE(freeBlocks(space).empty());
}

// The four blocks sit at 1, 1001, 2001 and 3001, and the end is 4001. Freeing c first leaves a
// free block beyond the point where kAll will cut.
TEST(KoTmpFileAllocTest, FreeingEverythingFromAnAddressDropsLaterFreeBlocks) {
  KoTmpFile space(4096, 1);
  uint32_t a, b, c, d;
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &a));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &b));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &c));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &d));
  space.tmpFreeSpace(c, 1000);
  // kAll frees everything from b + 500 = 1501 on, so the free block at 2001 must leave the list
  // too. Otherwise it would later be handed out a second time.
  space.tmpFreeSpace(b + 500, KoTmpFile::kAll);
  EXPECT_EQ(b + 500, space.getEnd());
  EXPECT_TRUE(freeBlocks(space).empty());
  // Nothing handed out twice: the next requests come from the new end.
  uint32_t e, f;
  // From the new end of 1501: e = 1501, and f = 1501 + 900 = 2401.
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(900, &e));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(900, &f));
  EXPECT_EQ(b + 500, e);
  EXPECT_EQ(b + 1400, f);

  // A free block straddling the new end is cut back to it, then lowers the end itself.
  KoTmpFile other(4096, 1);
  ASSERT_EQ(KoStatusOk, other.tmpFindSpace(1000, &a));
  ASSERT_EQ(KoStatusOk, other.tmpFindSpace(1000, &b));
  ASSERT_EQ(KoStatusOk, other.tmpFindSpace(1000, &c));
  other.tmpFreeSpace(b, 1000);
  other.tmpFreeSpace(b + 600, KoTmpFile::kAll);
  EXPECT_EQ(b, other.getEnd());
  EXPECT_TRUE(freeBlocks(other).empty());
}

TEST(KoTmpFileAllocTest, ReservingTheRestAndGivingItBack) {
  KoTmpFile space(4096, 1);
  uint32_t a, rest;
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(100, &a));
  // kAll reserves everything from the current end of 101, and the end becomes 0xFFFFFFFF. Freeing
  // kAll from the same address puts the end back.
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(KoTmpFile::kAll, &rest));
  EXPECT_EQ(101u, rest);
  EXPECT_EQ(0xFFFFFFFFu, space.getEnd());
  space.tmpFreeSpace(rest, KoTmpFile::kAll);
  EXPECT_EQ(101u, space.getEnd());
}

// A block that would reach past the 128 MB of the space is refused at once, not handed
// out to fail at its first read or write; the free list still serves what it holds.
TEST(KoTmpFileAllocTest, NoBlockReachesPastTheSpace) {
  // An error list must be installed for getLastErrorNumber to report anything; giveUpErrorList at
  // the end removes it before the next test.
  KoErrorList list(nullptr, 1);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  constexpr uint32_t kSpace = KoTmpFile::kMaxPages * kPage;
  KoTmpFile space(4096, 1);
  uint32_t a = 77;
  // From the end of 1, a whole-space request would reach 1 + kSpace, one byte past the space. It
  // fails and leaves the output and the end untouched.
  EXPECT_EQ(KoStatusFailed, space.tmpFindSpace(kSpace, &a));
  EXPECT_EQ(kMsgTempSpaceFull, KoErrorKeeper::getLastErrorNumber());
  EXPECT_EQ(77u, a);
  EXPECT_EQ(1u, space.getEnd());
  // A request this large would wrap a 32-bit address past zero if added unchecked.
  EXPECT_EQ(KoStatusFailed, space.tmpFindSpace(0xFFFFFFF0u, &a)) << "no wrap past 4 GB either";
  uint32_t blocks[128];
  // 127 blocks of 1 MB starting at 1 end at 127 MB + 1. One more MB would reach one byte past the
  // space, but 1 MB - 1 fills it exactly.
  for (uint32_t i = 0; i < 127; ++i) ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1u << 20, &blocks[i])) << i;
  EXPECT_EQ(KoStatusFailed, space.tmpFindSpace(1u << 20, &a)) << "1 MB from 127 MB + 1";
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace((1u << 20) - 1, &blocks[127])) << "up to the last byte";
  EXPECT_EQ(kSpace, space.getEnd());
  unsigned char byte = 9;
  // blocks[127] + 1 MB - 2 is kSpace - 1, the last byte of the space, and it can still be written.
  EXPECT_EQ(KoStatusOk, space.tmpWrite(blocks[127] + (1u << 20) - 2, &byte, 1));
  EXPECT_EQ(KoStatusFailed, space.tmpFindSpace(1, &a));
  // Block 5 lies well inside the space, so first fit reuses it. Its remainder after 1000 bytes is
  // large enough to stay listed.
  space.tmpFreeSpace(blocks[5], 1u << 20);
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &a)) << "a freed block inside the space";
  EXPECT_EQ(blocks[5], a);
  KoErrorKeeper::giveUpErrorList();
}

// Reads and writes checked byte for byte against a plain model of the space, with a cache
// small enough that pages keep leaving and coming back.
struct ModelCase {
  // Cache size in bytes, given to the constructor. With 2048-byte pages, 4096 holds two pages.
  uint16_t cacheSize;
  // Size of the modelled address range. Every access is clamped inside it.
  uint32_t spaceBytes;
  // Whether the run calls tmpLoseFocus every 50 steps.
  bool loseFocus;
};

class KoTmpFileModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(KoTmpFileModelTest, EveryByteReadEqualsTheByteLastWritten) {
  const ModelCase& c = GetParam();
  // model mirrors every byte written. known marks which bytes have been written, so bytes never
  // written are not compared.
  auto space = std::make_unique<KoTmpFile>(c.cacheSize, 0);
  std::vector<unsigned char> model(c.spaceBytes, 0);
  std::vector<bool> known(c.spaceBytes, false);
  std::mt19937 rng(1234);
  for (int step = 0; step < 3000; ++step) {
    uint32_t address = rng() % c.spaceBytes;
    // One step in seven draws up to 5000 bytes, which crosses several pages; the rest draw up to
    // 300.
    uint32_t length = 1 + rng() % (step % 7 == 0 ? 5000 : 300);
    // Clamps the range so address + length never passes the modelled space.
    if (address + length > c.spaceBytes) length = c.spaceBytes - address;
    switch (rng() % 4) {
      case 0:
      case 1: {
        std::vector<unsigned char> data = pattern(length, step);
        ASSERT_EQ(KoStatusOk, space->tmpWrite(address, data.data(), length));
        std::memcpy(&model[address], data.data(), length);
        for (uint32_t i = 0; i < length; ++i) known[address + i] = true;
        break;
      }
      case 2: {
        void* p = nullptr;
        uint16_t available = 0;
        ASSERT_EQ(KoStatusOk, space->tmpPointer(address, &p, &available, 1));
        // available runs from the address to the end of its page. For example, address 5000 gives
        // 2048 - 5000 % 2048 = 1096, so a write through p never leaves the page.
        ASSERT_EQ(kPage - address % kPage, available);
        uint32_t n = length < available ? length : available;
        std::memset(p, step & 0xFF, n);
        std::memset(&model[address], step & 0xFF, n);
        for (uint32_t i = 0; i < n; ++i) known[address + i] = true;
        break;
      }
      default: {
        std::vector<unsigned char> got = readBack(*space, address, length);
        for (uint32_t i = 0; i < length; ++i)
          if (known[address + i]) {
            ASSERT_EQ(model[address + i], got[i]) << "byte " << address + i << " step " << step;
          }
        break;
      }
    }
    // With the flag set, files may close between steps. Every byte must still come back after the
    // space reopens them.
    if (c.loseFocus && step % 50 == 0) space->tmpLoseFocus();
  }
  // A final sweep page by page, so pages evicted long ago are read back too.
  for (uint32_t a = 0; a < c.spaceBytes; a += kPage) {
    uint32_t n = c.spaceBytes - a < kPage ? c.spaceBytes - a : kPage;
    std::vector<unsigned char> got = readBack(*space, a, n);
    for (uint32_t i = 0; i < n; ++i)
      if (known[a + i]) {
        ASSERT_EQ(model[a + i], got[i]) << "byte " << a + i;
      }
  }
  // Capture the name before destruction: spaces of 40 to 200 pages never fit in these caches, so a
  // first file must exist. After reset the file must be gone.
  std::string first = space->getFirstFileName() ? space->getFirstFileName() : "";
  EXPECT_FALSE(first.empty());
  space.reset();
  EXPECT_EQ(0, bosexist(first.c_str())) << "temporary file left behind";
}

// The caches hold 2, 16 and 4 pages against spaces of 64, 200 and 40 pages, so eviction is
// constant.
INSTANTIATE_TEST_SUITE_P(Caches, KoTmpFileModelTest,
                         ::testing::Values(ModelCase{4096, 64 * kPage, false}, ModelCase{32768, 200 * kPage, false},
                                           ModelCase{8192, 40 * kPage, true}));

TEST(KoTmpFileCacheTest, ThirdPageOfASetEvictsTheLeastRecentlyUsed) {
  // Two pages per set. The count of pages on the first file tracks the highest page written: page
  // 0 gives 1, and page 8 gives 9.
  KoTmpFile space(32768, 1);  // 8 sets: pages 0, 8 and 16 share set 0
  std::vector<unsigned char> p0 = pattern(kPage, 1), p8 = pattern(kPage, 2);
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, p0.data(), kPage));
  ASSERT_EQ(KoStatusOk, space.tmpWrite(8 * kPage, p8.data(), kPage));
  EXPECT_EQ(nullptr, space.getFirstFileName()) << "a space that fits in the cache touches no disk";
  unsigned char byte;
  // A read of page 16, never written, still takes a slot in set 0 and evicts its least recently
  // used page, 0.
  ASSERT_EQ(KoStatusOk, space.tmpRead(16 * kPage, &byte, 1));
  ASSERT_NE(nullptr, space.getFirstFileName());
  EXPECT_EQ(1u, space.getFirstFilePages()) << "page 0 went out, page 8 stayed";
  // Bringing page 0 back makes page 8 the least recently used page of the set, so page 8 is
  // written out.
  EXPECT_EQ(p0, readBack(space, 0, kPage));
  EXPECT_EQ(9u, space.getFirstFilePages()) << "page 8 went out to bring page 0 back";
  EXPECT_EQ(p8, readBack(space, 8 * kPage, kPage));
}

// Part of a page that is on file and not cached goes to the file: the cached pages stay,
// nothing else is written out, and the page comes back with the bytes. A whole page still
// goes through the cache.
TEST(KoTmpFileCacheTest, PartOfAnEvictedPageIsWrittenToItsFile) {
  KoTmpFile space(4096, 1);  // one set: two pages
  for (uint32_t page = 0; page < 3; ++page) {
    std::vector<unsigned char> p = pattern(kPage, page + 1);
    ASSERT_EQ(KoStatusOk, space.tmpWrite(page * kPage, p.data(), kPage));
  }
  ASSERT_EQ(1u, space.getFirstFilePages()) << "page 0 went out";
  // Page 0 is on file and not cached, so these 6 bytes go to the file. No cached page is evicted
  // to make room.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(100, "around", 6));
  EXPECT_EQ(1u, space.getFirstFilePages()) << "pages 1 and 2 stayed in the cache";
  std::vector<unsigned char> want = pattern(kPage, 1);
  std::memcpy(&want[100], "around", 6);
  EXPECT_EQ(want, readBack(space, 0, kPage));
  EXPECT_EQ(2u, space.getFirstFilePages()) << "page 1 made room for page 0";
  // The next file write fails. Only a write straight to page 1's file can hit it, because the
  // 1-byte write targets an evicted page.
  koTestFailIo(KoTestIoWrite, 1);
  EXPECT_EQ(KoStatusFailed, space.tmpWrite(kPage + 5, "x", 1)) << "page 1 is on file, not cached";
  EXPECT_TRUE(koTestIoFaultFired());
  koTestFailIo(0, 0);
  // The failed write left page 1's bytes on file as they were.
  EXPECT_EQ(pattern(kPage, 2), readBack(space, kPage, kPage));
}

// Part of an evicted page is read from its file without evicting anything; a second small
// touch of the same page brings it into the cache, after which it touches no file.
TEST(KoTmpFileCacheTest, SmallPiecesOfAnEvictedPageComeInOnTheSecondTouch) {
  KoTmpFile space(4096, 1);  // one set: two pages
  std::vector<std::vector<unsigned char>> pages;
  for (uint32_t page = 0; page < 3; ++page) {
    pages.push_back(pattern(kPage, page + 1));
    ASSERT_EQ(KoStatusOk, space.tmpWrite(page * kPage, pages[page].data(), kPage));
  }
  ASSERT_EQ(1u, space.getFirstFilePages()) << "page 0 went out";
  unsigned char got[64];
  // The first small touch of evicted page 0 is a direct read from its file, so the cache and the
  // file's page count stay unchanged.
  ASSERT_EQ(KoStatusOk, space.tmpRead(100, got, 64));
  EXPECT_EQ(0, std::memcmp(got, &pages[0][100], 64));
  EXPECT_EQ(1u, space.getFirstFilePages()) << "pages 1 and 2 stayed in the cache";
  ASSERT_EQ(KoStatusOk, space.tmpWrite(500, "second", 6));
  std::memcpy(&pages[0][500], "second", 6);
  EXPECT_EQ(2u, space.getFirstFilePages()) << "the second touch brought page 0 in, page 1 made room";
  // Any file access would now fail, so a success proves the read was served from the cache.
  koTestFailIo(KoTestIoRead | KoTestIoWrite, 1);
  ASSERT_EQ(KoStatusOk, space.tmpRead(501, got, 4));
  EXPECT_FALSE(koTestIoFaultFired()) << "page 0 is cached now";
  koTestFailIo(0, 0);
  EXPECT_EQ(0, std::memcmp(got, &pages[0][501], 4));
  // Only the bytes written came in; those around them come from the file beside them.
  ASSERT_EQ(KoStatusOk, space.tmpRead(480, got, 40));
  EXPECT_EQ(0, std::memcmp(got, &pages[0][480], 40));
  // The direct read reports a failing file; the failed touch still counts as the first.
  koTestFailIo(KoTestIoRead, 1);
  EXPECT_EQ(KoStatusFailed, space.tmpRead(kPage + 4, got, 12)) << "page 1 is on file, not cached";
  EXPECT_TRUE(koTestIoFaultFired());
  koTestFailIo(0, 0);
  // Reading page 2 makes it the more recent slot of the set, so page 0, not page 2, is the one
  // that leaves when page 1 comes in.
  ASSERT_EQ(KoStatusOk, space.tmpRead(2 * kPage + 7, got, 9));  // page 2, cached: the more recent slot
  EXPECT_EQ(0, std::memcmp(got, &pages[2][7], 9));
  // The earlier failed read was page 1's first touch, so this successful read is its second and
  // brings it into the cache.
  ASSERT_EQ(KoStatusOk, space.tmpRead(kPage + 4, got, 12));
  EXPECT_EQ(0, std::memcmp(got, &pages[1][4], 12));
  koTestFailIo(KoTestIoRead | KoTestIoWrite, 1);
  ASSERT_EQ(KoStatusOk, space.tmpRead(kPage + 6, got, 8));
  EXPECT_FALSE(koTestIoFaultFired()) << "page 1 came in";
  koTestFailIo(0, 0);
  EXPECT_EQ(0, std::memcmp(got, &pages[1][6], 8));
  EXPECT_EQ(pages[1], readBack(space, kPage, kPage));
  // Page 0 left holding the bytes written while it was cached, and the rest of the page still came
  // from the file.
  EXPECT_EQ(pages[0], readBack(space, 0, kPage)) << "page 0 went out with the bytes written in the cache";
}

// A small range across two evicted pages that follow each other in the file moves in one
// transfer each way, and the cached pages stay.
TEST(KoTmpFileCacheTest, ASmallRangeOverTwoEvictedPagesIsOneTransfer) {
  KoTmpFile space(4096, 1);  // one set: two pages
  std::vector<unsigned char> bytes = pattern(4 * kPage, 31);
  // Four pages through a two-slot cache: pages 0 and 1 go out and pages 2 and 3 stay.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, bytes.data(), 4 * kPage));
  ASSERT_EQ(2u, space.getFirstFilePages()) << "pages 0 and 1 went out";
  unsigned char got[64];
  // Failing the second read allows exactly one. A range crossing from page 0 into page 1 succeeds
  // only if both pieces come in one transfer.
  koTestFailIo(KoTestIoRead, 2);
  ASSERT_EQ(KoStatusOk, space.tmpRead(kPage - 20, got, 64));
  EXPECT_FALSE(koTestIoFaultFired()) << "one read";
  koTestFailIo(0, 0);
  EXPECT_EQ(0, std::memcmp(got, &bytes[kPage - 20], 64));
  std::memcpy(&bytes[kPage - 30], "across the page end", 19);
  // The same check for writes: a second write would fail.
  koTestFailIo(KoTestIoWrite, 2);
  ASSERT_EQ(KoStatusOk, space.tmpWrite(kPage - 30, "across the page end", 19));
  EXPECT_FALSE(koTestIoFaultFired()) << "one write";
  koTestFailIo(0, 0);
  EXPECT_EQ(2u, space.getFirstFilePages()) << "pages 2 and 3 stayed in the cache";
  EXPECT_EQ(bytes, readBack(space, 0, 4 * kPage));
}

// A block pointer brings in only its block's bytes and widens the page's bytes as other
// blocks of it are asked for; blocks written through it go out and come back intact.
TEST(KoTmpFileCacheTest, BlockPointersMoveOnlyTheirBlocks) {
  KoErrorList list(nullptr, 1);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  KoTmpFile space(4096, 1);  // one set: two pages
  std::vector<unsigned char> page0 = pattern(kPage, 21);
  std::vector<unsigned char> other = pattern(kPage, 22);
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, page0.data(), kPage));
  for (uint32_t page = 1; page < 3; ++page) ASSERT_EQ(KoStatusOk, space.tmpWrite(page * kPage, other.data(), kPage));
  ASSERT_EQ(1u, space.getFirstFilePages()) << "page 0 went out";
  void* p = nullptr;
  // Page 0 was evicted, so only the 100 bytes at 600 are brought in. Writing through p changes
  // that block, and the model is changed the same way.
  ASSERT_EQ(KoStatusOk, space.tmpBlockPointer(600, 100, &p, 1));
  EXPECT_EQ(0, std::memcmp(p, &page0[600], 100));
  std::memcpy(p, "block", 5);
  std::memcpy(&page0[600], "block", 5);
  koTestFailIo(KoTestIoRead, 1);
  // Bytes 1000..1047 are outside what the page holds so far, so a file read is needed and fails
  // under the fault.
  EXPECT_EQ(KoStatusFailed, space.tmpBlockPointer(1000, 48, &p, 0)) << "bytes the page has not brought in";
  EXPECT_TRUE(koTestIoFaultFired());
  koTestFailIo(0, 0);
  // Once the fault is cleared, the retry widens the page's bytes to include this block.
  ASSERT_EQ(KoStatusOk, space.tmpBlockPointer(1000, 48, &p, 0));
  EXPECT_EQ(0, std::memcmp(p, &page0[1000], 48));
  ASSERT_EQ(KoStatusOk, space.tmpBlockPointer(100, 50, &p, 0));
  EXPECT_EQ(0, std::memcmp(p, &page0[100], 50));
  // Out and back: only the page's valid bytes went out, and the rest of it is still on file.
  for (uint32_t page = 1; page < 3; ++page) ASSERT_EQ(KoStatusOk, space.tmpWrite(page * kPage, other.data(), kPage));
  EXPECT_EQ(page0, readBack(space, 0, kPage));
  // 2000 + 49 = 2049 runs one byte past the 2048-byte page.
  EXPECT_EQ(KoStatusFailed, space.tmpBlockPointer(2000, 49, &p, 0)) << "past the end of its page";
  EXPECT_EQ(kMsgInvalidParameter, KoErrorKeeper::getLastErrorNumber());
  // A zero-length block is refused as well.
  EXPECT_EQ(KoStatusFailed, space.tmpBlockPointer(2000, 0, &p, 0));
  KoErrorKeeper::giveUpErrorList();
}

TEST(KoTmpFileCacheTest, ARangeOverThreePagesSurvivesEviction) {
  KoTmpFile space(4096, 1);
  std::vector<unsigned char> data = pattern(2 * kPage + 600, 3);
  // The range starts 300 bytes before page 1 and covers 2 * 2048 + 600 bytes, so it touches pages
  // 0, 1 and 2. The end grows to 2048 - 300 + 4696 = 3 * 2048 + 300.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(kPage - 300, data.data(), static_cast<uint32_t>(data.size())));
  EXPECT_EQ(3 * kPage + 300, space.getEnd());
  EXPECT_EQ(data, readBack(space, kPage - 300, static_cast<uint32_t>(data.size())));
  std::vector<unsigned char> other = pattern(2 * kPage, 4);
  // Pages 10 and 11 share the cache's single set, so they evict pages of the range before it is
  // read again.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(10 * kPage, other.data(), 2 * kPage));
  EXPECT_EQ(data, readBack(space, kPage - 300, static_cast<uint32_t>(data.size())));
}

TEST(KoTmpFileCacheTest, PagesNeverWrittenOutAreNotReadFromAFileNotYetMade) {
  KoTmpFile space(4096, 1);
  unsigned char byte;
  // Reading pages that were never written out must not open a file that does not exist yet.
  EXPECT_EQ(KoStatusOk, space.tmpRead(2048, &byte, 1));
  EXPECT_EQ(KoStatusOk, space.tmpRead(4096, &byte, 1));
  EXPECT_EQ(KoStatusOk, space.tmpWrite(4, "x", 1));
  EXPECT_EQ(KoStatusOk, space.tmpRead(4, &byte, 1));
  EXPECT_EQ('x', byte);
}

TEST(KoTmpFileCacheTest, LastTwoPointersAreValidTogether) {
  KoTmpFile space(4096, 1);
  void *a, *b;
  uint16_t availA, availB;
  // With the cache's single set, the second pointer's page fills the other slot. The first pointer
  // must therefore stay usable after the second call.
  ASSERT_EQ(KoStatusOk, space.tmpPointer(100, &a, &availA, 1));
  ASSERT_EQ(KoStatusOk, space.tmpPointer(5 * kPage + 2000, &b, &availB, 1));
  // 2048 - 100 = 1948, and 2048 - 2000 = 48.
  EXPECT_EQ(1948, availA);
  EXPECT_EQ(48, availB);
  std::memcpy(a, "first", 5);
  std::memcpy(b, "second", 6);
  // Pages marked for write through the pointers go out and come back with their bytes.
  char got[7] = {};
  // Reading page 9 evicts a page marked for write; the read-backs then show that both pages came
  // back with their bytes.
  ASSERT_EQ(KoStatusOk, space.tmpRead(9 * kPage, got, 1));
  ASSERT_EQ(KoStatusOk, space.tmpRead(100, got, 5));
  EXPECT_EQ(0, std::memcmp(got, "first", 5));
  ASSERT_EQ(KoStatusOk, space.tmpRead(5 * kPage + 2000, got, 6));
  EXPECT_EQ(0, std::memcmp(got, "second", 6));
}

TEST(KoTmpFileCacheTest, ReopensAfterLosingFocus) {
  KoTmpFile space(4096, 1);
  std::vector<unsigned char> data = pattern(3 * kPage, 5);
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, data.data(), 3 * kPage));
  // koTestOpenFiles counts files that are currently open, so the difference shows whether
  // tmpLoseFocus closed one.
  int32_t open = koTestOpenFiles();
  space.tmpLoseFocus();
#if defined(_WIN32)
  EXPECT_EQ(open - 1, koTestOpenFiles());
#else
  EXPECT_EQ(open, koTestOpenFiles()) << "a file without a name stays open";
#endif
  // After losing focus, the pages on file must still come back in full.
  EXPECT_EQ(data, readBack(space, 0, 3 * kPage));
}

TEST(KoTmpFileCacheTest, TruncateDeletesTheFilesAndEmptiesTheSpace) {
  KoTmpFile space(4096, 1);
  std::vector<unsigned char> data = pattern(4 * kPage, 6);
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, data.data(), 4 * kPage));
  uint32_t block;
  // An allocation and a free fill the end and the free list, so the test can show that tmpTruncate
  // clears both.
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &block));
  space.tmpFreeSpace(10, 500);
  std::string name = space.getFirstFileName();
#if defined(_WIN32)
  // On Windows the file keeps its name while open; elsewhere it is unlinked once created.
  EXPECT_EQ(1u, bosexist(name.c_str()));
#else
  EXPECT_EQ(0u, bosexist(name.c_str())) << "the name goes as soon as the file is made";
#endif
  int32_t open = koTestOpenFiles();
  // Truncation closes the file, removes it, resets the end to 1 and empties the free list.
  space.tmpTruncate(1);
  EXPECT_EQ(open - 1, koTestOpenFiles());
  EXPECT_EQ(0, bosexist(name.c_str()));
  EXPECT_EQ(nullptr, space.getFirstFileName());
  EXPECT_EQ(1u, space.getEnd());
  EXPECT_TRUE(freeBlocks(space).empty());
  // Used again from scratch; the stale file's pages are not read back.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, data.data(), 4 * kPage));
  EXPECT_EQ(data, readBack(space, 0, 4 * kPage));
}

TEST(KoTmpFileCacheTest, PagesBeyondTheFirstFilesLimitGoToTheSecondFile) {
  KoTmpFile space(4096, 1);
  std::vector<unsigned char> low = pattern(kPage, 7), high = pattern(kPage, 8);
  // Four pages past the first file's limit, so this page can only be stored in the second file.
  uint32_t highAddress = (KoTmpFile::kFirstFileMaxPages + 4) * kPage;
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, low.data(), kPage));
  ASSERT_EQ(KoStatusOk, space.tmpWrite(highAddress, high.data(), kPage));
  // The cache has a single set of two slots. A third page evicts page 0 into the first file, and a
  // fourth evicts the high page into the second file.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(2 * kPage, low.data(), kPage));  // pushes page 0 out
  ASSERT_EQ(KoStatusOk, space.tmpWrite(4 * kPage, low.data(), kPage));  // and then the high page
  ASSERT_NE(nullptr, space.getSecondFileName());
  EXPECT_EQ(high, readBack(space, highAddress, kPage));
  EXPECT_EQ(low, readBack(space, 0, kPage));
}

TEST(KoTmpFileCacheTest, AddressesBeyondTheSpaceFail) {
  KoErrorList list(nullptr, 1);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  KoTmpFile space(4096, 1);
  unsigned char byte = 0;
  // The first address past the space is refused with an invalid-parameter error.
  EXPECT_EQ(KoStatusFailed, space.tmpWrite(KoTmpFile::kMaxPages * kPage, &byte, 1));
  EXPECT_EQ(kMsgInvalidParameter, KoErrorKeeper::getLastErrorNumber());
  // A 2-byte read starting at the last byte would cross the end of the space.
  EXPECT_EQ(KoStatusFailed, space.tmpRead(KoTmpFile::kMaxPages * kPage - 1, &byte, 2));
  EXPECT_EQ(KoStatusOk, space.tmpWrite(KoTmpFile::kMaxPages * kPage - 1, &byte, 1));
  KoErrorKeeper::giveUpErrorList();
}

TEST(KoTmpFileReadTest, HugePiecesAndStrings) {
  KoTmpFile space(8192, 1);
  std::vector<unsigned char> data = pattern(200000, 9);
  // 200000 bytes cover about 98 pages, far more than the 4-page cache, and start at 10, off a page
  // boundary.
  ASSERT_EQ(KoStatusOk, space.writeHuge(10, data.data(), 200000));
  std::vector<unsigned char> got(200000);
  ASSERT_EQ(KoStatusOk, space.readHuge(10, got.data(), 200000));
  EXPECT_EQ(data, got);
  // A zero-length read with a null buffer succeeds.
  EXPECT_EQ(KoStatusOk, space.readHuge(10, nullptr, 0));

  KoString text;
  ASSERT_EQ(KoStatusOk, text.initialize("previous contents"));
  // read replaces the string's previous contents with exactly 5000 bytes and adds a terminating
  // NUL.
  ASSERT_EQ(KoStatusOk, space.read(10, &text, 5000));
  ASSERT_EQ(5000u, text.getLength());
  EXPECT_EQ(0, std::memcmp(text.getData(), data.data(), 5000));
  EXPECT_EQ('\0', text.getData()[5000]);
}

// A full disk while the first file grows: the page goes to a second file instead.
TEST(KoTmpFileFailureTest, FullDiskOnTheFirstFileMovesPagesToTheSecond) {
  KoTmpFile space(4096, 1);
  std::vector<unsigned char> a = pattern(kPage, 10), b = pattern(kPage, 11), c = pattern(kPage, 12);
  ASSERT_EQ(KoStatusOk, space.tmpWrite(0, a.data(), kPage));
  ASSERT_EQ(KoStatusOk, space.tmpWrite(2 * kPage, b.data(), kPage));
  // Pages 0, 2 and 4 through a two-slot cache: page 0 goes out first and occupies one page of the
  // first file.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(4 * kPage, c.data(), kPage));  // page 0 to the first file
  EXPECT_EQ(1u, space.getFirstFilePages());
  koTestFailIo(KoTestIoWrite, 1);
  // Evicting page 2 needs a write that would extend the first file. That write fails, and the page
  // goes to a second file instead, with the call still succeeding.
  ASSERT_EQ(KoStatusOk, space.tmpWrite(6 * kPage, a.data(), kPage));  // page 2 cannot extend the first file
  koTestFailIo(0, 0);
  ASSERT_NE(nullptr, space.getSecondFileName());
  EXPECT_EQ(1u, space.getFirstFilePages());
  EXPECT_EQ(a, readBack(space, 0, kPage));
  EXPECT_EQ(b, readBack(space, 2 * kPage, kPage));
  EXPECT_EQ(c, readBack(space, 4 * kPage, kPage));
  EXPECT_EQ(a, readBack(space, 6 * kPage, kPage));
  std::string first = space.getFirstFileName(), second = space.getSecondFileName();
  // Truncation removes both files.
  space.tmpTruncate(0);
  EXPECT_EQ(0, bosexist(first.c_str()));
  EXPECT_EQ(0, bosexist(second.c_str()));
}

// Every file operation of a workload fails in turn. A failed operation reports, leaks
// nothing, and leaves every byte written before it readable once the disk recovers.
TEST(KoTmpFileFailureTest, FileFailuresKeepTheCacheConsistent) {
  // Four fault kinds, each injected at the nth file operation for nth = 1, 2 and so on. The loop
  // ends at the first nth whose fault never fires, which means it lies past the last operation of
  // the workload.
  for (uint32_t kinds : {uint32_t{KoTestIoWrite}, uint32_t{KoTestIoRead}, uint32_t{KoTestIoOpen},
                         uint32_t{KoTestIoWrite | KoTestIoPartial}}) {
    for (uint32_t nth = 1;; ++nth) {
      int32_t allocations = koTestLiveAllocations();
      int32_t files = koTestOpenFiles();
      auto* space = new KoTmpFile(4096, 1);
      ASSERT_NE(nullptr, space);
      constexpr uint32_t kBytes = 12 * kPage;
      std::vector<unsigned char> model(kBytes, 0);
      std::vector<int> known(kBytes, 0);
      koTestClearLastReport();
      koTestFailIo(kinds, nth);
      bool failed = false;
      for (uint32_t step = 0; step < 40 && !failed; ++step) {
        // The address stays below kBytes - 3000, and lengths stay below 3000, so every range fits
        // in the 12 pages.
        uint32_t address = (step * 2741) % (kBytes - 3000);
        uint32_t length = 100 + (step * 997) % 2900;
        if (step % 3 == 2) {
          std::vector<unsigned char> got(length);
          // A nonzero status is a failure. Reads that fail end the workload without changing the
          // model.
          if (space->tmpRead(address, got.data(), length)) {
            failed = true;
            break;
          }
          for (uint32_t i = 0; i < length; ++i)
            if (known[address + i]) {
              ASSERT_EQ(model[address + i], got[i]) << "kinds " << kinds << " nth " << nth;
            }
          continue;
        }
        std::vector<unsigned char> data = pattern(length, step + nth);
        if (space->tmpWrite(address, data.data(), length)) {
          failed = true;
          // A failed write may have stored part of its range, so those bytes are no longer
          // checked.
          for (uint32_t i = 0; i < length; ++i) known[address + i] = 0;  // partly written
          break;
        }
        std::memcpy(&model[address], data.data(), length);
        for (uint32_t i = 0; i < length; ++i) known[address + i] = 1;
        // Losing focus every tenth step adds reopen operations to the sequence the faults walk
        // through.
        if (step % 10 == 9) space->tmpLoseFocus();
      }
      bool fired = koTestIoFaultFired();
      koTestFailIo(0, 0);
      if (failed) {
        EXPECT_TRUE(fired) << "failed without a fault, kinds " << kinds << " nth " << nth;
        // A failed call must also have filed an error report.
        EXPECT_NE(0, lastReportId()) << "kinds " << kinds << " nth " << nth;
      }
      std::vector<unsigned char> got(kBytes);
      // With faults cleared, a full read must succeed, and every byte written before the failure
      // must still match.
      ASSERT_EQ(KoStatusOk, space->tmpRead(0, got.data(), kBytes)) << "kinds " << kinds << " nth " << nth;
      for (uint32_t i = 0; i < kBytes; ++i)
        if (known[i]) {
          ASSERT_EQ(model[i], got[i]) << "byte " << i << " kinds " << kinds << " nth " << nth;
        }
      std::string first = space->getFirstFileName() ? space->getFirstFileName() : "";
      std::string second = space->getSecondFileName() ? space->getSecondFileName() : "";
      delete space;
      if (!first.empty()) {
        EXPECT_EQ(0, bosexist(first.c_str()));
      }
      if (!second.empty()) {
        EXPECT_EQ(0, bosexist(second.c_str()));
      }
      // Deleting the space must release every allocation and file taken during the run, including
      // on failure paths.
      EXPECT_EQ(allocations, koTestLiveAllocations()) << "kinds " << kinds << " nth " << nth;
      EXPECT_EQ(files, koTestOpenFiles()) << "kinds " << kinds << " nth " << nth;
      if (!fired) break;
      ASSERT_LT(nth, 1000u);
    }
  }
}

TEST(KoTmpFileFailureTest, MemoryFailuresOfEveryOperation) {
  std::vector<unsigned char> data = pattern(6 * kPage, 13);
  walkMemoryFaults([&] {
    // The lambda runs the whole workload and returns whether each step succeeded. It deletes the
    // space on every path, so each run's allocations are released.
    auto* space = new KoTmpFile(4096, 0);
    if (!space) return false;
    uint32_t a = 0;
    bool ok = space->tmpFindSpace(6 * kPage, &a) == KoStatusOk &&
              space->tmpWrite(a, data.data(), 6 * kPage) == KoStatusOk;
    std::vector<unsigned char> got(6 * kPage);
    ok = ok && space->tmpRead(a, got.data(), 6 * kPage) == KoStatusOk;
    if (ok) {
      EXPECT_EQ(data, got);
    }
    KoString text;
    ok = ok && space->read(a, &text, 3000) == KoStatusOk;
    delete space;
    return ok;
  });
}

// Freeing block a needs memory to record the free block. When that allocation fails, the block is
// simply not listed.
TEST(KoTmpFileFailureTest, AFreeBlockThatCannotBeRecordedIsLostSpace) {
  KoTmpFile space(4096, 1);
  uint32_t a, b;
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &a));
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &b));
  int32_t before = koTestLiveAllocations();
  koTestFailMemory(1);
  space.tmpFreeSpace(a, 1000);
  EXPECT_TRUE(koTestMemoryFaultFired());
  koTestFailMemory(0);
  // The failed record leaves no allocation behind.
  EXPECT_EQ(before, koTestLiveAllocations());
  EXPECT_TRUE(freeBlocks(space).empty());
  uint32_t c;
  ASSERT_EQ(KoStatusOk, space.tmpFindSpace(1000, &c));
  // The 1000 bytes at a are lost: the next request comes from the end, 1 + 1000 + 1000 = 2001.
  EXPECT_EQ(2001u, c);
}

// Two threads share one space, each in its own region, and check their own bytes.
TEST(KoTmpFileThreadTest, TwoThreadsKeepTheirOwnBytes) {
  // A four-page cache shared by two regions of 40 pages each, starting 100 pages apart. The
  // threads constantly evict each other's pages from the shared sets.
  KoTmpFile space(8192, 0);
  // Each thread writes only its own flag, so the flags need no locking.
  bool ok[2] = {true, true};
  auto work = [&](int who) {
    uint32_t base = static_cast<uint32_t>(who) * 100 * kPage;
    std::vector<unsigned char> model = pattern(40 * kPage, who);
    if (space.tmpWrite(base, model.data(), 40 * kPage)) ok[who] = false;
    std::mt19937 rng(who + 1);
    for (int step = 0; step < 2000 && ok[who]; ++step) {
      uint32_t address = rng() % (40 * kPage - 600);
      uint32_t length = 1 + rng() % 600;
      if (rng() % 2) {
        std::vector<unsigned char> data = pattern(length, step * 2 + who);
        if (space.tmpWrite(base + address, data.data(), length)) ok[who] = false;
        std::memcpy(&model[address], data.data(), length);
      } else {
        std::vector<unsigned char> got(length);
        if (space.tmpRead(base + address, got.data(), length) ||
            std::memcmp(got.data(), &model[address], length) != 0)
          ok[who] = false;
      }
    }
  };
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
