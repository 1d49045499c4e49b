#include "ko/kovm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ko/bos.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"
#include "support/testdir.h"

namespace {

constexpr uint32_t kVmPage = 8192;

std::string content(uint32_t length, uint32_t seed) {
  std::string s(length, '\0');
  for (uint32_t i = 0; i < length; ++i) s[i] = static_cast<char>(i * 7 + seed + (i >> 13) * 31);
  return s;
}

class BvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = bvmInit(1);
    ASSERT_NE(nullptr, cache_);
  }
  void TearDown() override {
    for (int32_t h : handles_) EXPECT_EQ(KoStatusOk, bvmFileClose(cache_, h));
    bvmTerm(cache_);
  }
  int32_t open(const std::string& name, const std::string& bytes) {
    std::string path = dir_.write(name, bytes);
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    int32_t h = 0;
    EXPECT_EQ(KoStatusOk, bosFileOpen(buffer.data(), kBosOpenReadWrite, &h));
    handles_.push_back(h);
    return h;
  }
  std::string read(int32_t h, uint32_t offset, uint32_t length, VmHintType hint = VmHintNone) {
    std::string out(length, '\0');
    uint32_t got = 0;
    EXPECT_EQ(KoStatusOk, bvmFileRead(cache_, h, static_cast<int32_t>(offset), &out[0], length, &got, hint));
    out.resize(got);
    return out;
  }

  TestDir dir_;
  void* cache_ = nullptr;
  std::vector<int32_t> handles_;
};

TEST(BvmLifeTest, OneCachePerProcessCountedByReferences) {
  int32_t before = koTestLiveAllocations();
  void* a = bvmInit(4);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, bvmInit(9));
  bvmTerm(a);
  EXPECT_NE(before, koTestLiveAllocations()) << "the first term keeps the cache";
  bvmTerm(a);
  EXPECT_EQ(before, koTestLiveAllocations());
  walkMemoryFaults([] {
    void* c = bvmInit(2);
    if (!c) return false;
    bvmTerm(c);
    return true;
  });
}

TEST_F(BvmTest, ReadsAcrossPagesAndStopsAtTheEnd) {
  std::string data = content(3 * kVmPage + 100, 1);
  int32_t h = open("a", data);
  EXPECT_EQ(data.substr(8150, 100), read(h, 8150, 100));
  EXPECT_EQ(data.substr(3 * kVmPage + 50), read(h, 3 * kVmPage + 50, 500));
  EXPECT_EQ(data, read(h, 0, static_cast<uint32_t>(data.size()) + 1000));
  EXPECT_EQ("", read(h, 10 * kVmPage, 10));
}

TEST_F(BvmTest, WritesGoThroughAndUpdateCachedPages) {
  std::string data = content(2 * kVmPage, 2);
  int32_t h = open("b", data);
  EXPECT_EQ(data.substr(0, 50), read(h, 0, 50));
  ASSERT_EQ(KoStatusOk, bvmFileWrite(cache_, h, 10, "written", 7));
  data.replace(10, 7, "written");
  // From the cache: a failing file read would show if the file were asked.
  koTestFailIo(KoTestIoRead, 1, true);
  EXPECT_EQ(data.substr(0, 50), read(h, 0, 50));
  koTestFailIo(0, 0);
  // And on disk.
  ASSERT_EQ(KoStatusOk, bvmFlush(cache_, h));
  EXPECT_EQ(data.substr(0, 50), read(h, 0, 50));
}

// A write that starts beyond a cached page's valid bytes leaves a gap the buffer does not
// hold: the cache must answer the file's bytes there, not a buffer's earlier contents.
TEST_F(BvmTest, AWriteBeyondTheValidBytesLeavesNoStaleGap) {
  int32_t other = open("other", std::string(kVmPage, 'Q'));
  EXPECT_EQ(std::string(10, 'Q'), read(other, 0, 10));
  ASSERT_EQ(KoStatusOk, bvmFlush(cache_, other));  // its buffer is reused next
  int32_t h = open("short", "0123456789");
  EXPECT_EQ("0123456789", read(h, 0, 10));
  ASSERT_EQ(KoStatusOk, bvmFileWrite(cache_, h, 100, "tail", 4));
  std::string expected = "0123456789" + std::string(90, '\0') + "tail";
  EXPECT_EQ(expected, read(h, 0, 104));
}

TEST_F(BvmTest, KeepsTheMostRecentlyUsedPages) {
  std::string data = content(20 * kVmPage, 3);
  int32_t h = open("c", data);
  for (uint32_t p = 0; p < 20; ++p) EXPECT_EQ(data.substr(p * kVmPage, 16), read(h, p * kVmPage, 16));
  // Pages 12-19 are cached: served with file reads failing.
  koTestFailIo(KoTestIoRead, 1, true);
  for (uint32_t p = 12; p < 20; ++p) EXPECT_EQ(data.substr(p * kVmPage, 16), read(h, p * kVmPage, 16));
  // With the no-evict hint a ninth page is read directly and every cached page stays.
  std::string out(16, '\0');
  uint32_t got;
  EXPECT_EQ(KoStatusFailed, bvmFileRead(cache_, h, 0, &out[0], 16, &got, VmHintNoEvict));
  koTestFailIo(0, 0);
  EXPECT_EQ(data.substr(kVmPage, 16), read(h, kVmPage, 16, VmHintNoEvict));
  koTestFailIo(KoTestIoRead, 1, true);
  for (uint32_t p = 12; p < 20; ++p) EXPECT_EQ(data.substr(p * kVmPage, 16), read(h, p * kVmPage, 16));
  koTestFailIo(0, 0);
}

// Past 40000 uses the stamps halve as the cache evicts. Two uses one tick apart must not
// tie then, nor may the counter stay high while the stamps keep halving: either way the
// more recently used page would be evicted.
TEST_F(BvmTest, EvictionStaysLeastRecentlyUsedAcrossHalving) {
  std::string data = content(10 * kVmPage, 4);
  int32_t h = open("d", data);
  for (uint32_t p = 0; p < 8; ++p) read(h, p * kVmPage, 1);  // page p in entry p, uses 0-7
  for (int i = 0; i < 40000; ++i) read(h, kVmPage, 1);        // page 1, up to use 40007
  read(h, 7 * kVmPage, 1);                                    // use 40008
  read(h, 0, 1);                                              // use 40009: page 0 is newer
  for (uint32_t p = 1; p < 7; ++p) read(h, p * kVmPage, 1);
  read(h, 8 * kVmPage, 1);  // evicts page 7
  read(h, 9 * kVmPage, 1);  // evicts page 0, now the oldest
  koTestFailIo(KoTestIoRead, 1, true);
  for (uint32_t p = 1; p < 7; ++p) EXPECT_EQ(data.substr(p * kVmPage, 4), read(h, p * kVmPage, 4)) << p;
  EXPECT_EQ(data.substr(8 * kVmPage, 4), read(h, 8 * kVmPage, 4));
  EXPECT_EQ(data.substr(9 * kVmPage, 4), read(h, 9 * kVmPage, 4));
  koTestFailIo(0, 0);
}

TEST_F(BvmTest, FileFailuresAreReported) {
  std::string data = content(3 * kVmPage, 5);
  int32_t h = open("e", data);
  EXPECT_EQ(data.substr(0, 1), read(h, 0, 1));  // the cache's chunk stays until the last term
  ASSERT_EQ(KoStatusOk, bvmFlush(cache_, h));
  walkIoFaults(KoTestIoRead, 0, [&] {
    std::string out(data.size(), '\0');
    uint32_t got = 0;
    bool ok = !bvmFileRead(cache_, h, 0, &out[0], static_cast<uint32_t>(data.size()), &got, VmHintNone);
    EXPECT_EQ(KoStatusOk, bvmFlush(cache_, h));
    return ok && out == data;
  });
  walkIoFaults(KoTestIoWrite, 0, [&] { return !bvmFileWrite(cache_, h, 5, "xy", 2); });
}

TEST(BvmThreadTest, TwoThreadsShareOneCache) {
  TestDir dir;
  void* cache = bvmInit(1);
  ASSERT_NE(nullptr, cache);
  bool ok[2] = {true, true};
  auto work = [&](int who) {
    std::string data = content(12 * kVmPage, 10 + who);
    std::string path = dir.write("t" + std::to_string(who), data);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int32_t h = 0;
    if (bosFileOpen(name.data(), kBosOpenReadWrite, &h)) {
      ok[who] = false;
      return;
    }
    for (uint32_t i = 0; i < 3000 && ok[who]; ++i) {
      uint32_t at = (i * 7919u + who * 13u) % (12 * kVmPage - 64);
      if (i % 5 == 0) {
        char b[3] = {static_cast<char>(i), static_cast<char>(i >> 8), 'w'};
        if (bvmFileWrite(cache, h, static_cast<int32_t>(at), b, 3)) ok[who] = false;
        data.replace(at, 3, b, 3);
      } else {
        char out[64];
        uint32_t got = 0;
        if (bvmFileRead(cache, h, static_cast<int32_t>(at), out, 64, &got, VmHintNone) || got != 64 ||
            std::memcmp(out, &data[at], 64) != 0)
          ok[who] = false;
      }
    }
    if (bvmFileClose(cache, h)) ok[who] = false;
  };
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  bvmTerm(cache);
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
