// The file cache against positioned reads, side by side: 4 KB pieces at random offsets of a
// 32 MB file, through bvmFileRead with a cache large enough for the whole file (warmed by
// one pass before timing); through the system's pread on the same file, the peer; through
// bosFileRead at the offset (the library's own uncached read: a seek and a read, two system
// calls); and, as the floor under all of them, a plain 4 KB copy out of memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "ko/bos.h"
#include "ko/kovm.h"

namespace {

constexpr uint32_t kFile = 32u << 20;
constexpr uint32_t kPiece = 4096;

struct File {
  char name[260] = "";
  int32_t handle = 0;
  File() {
    if (bosFileOpen(name, kBosOpenTemporary | kBosOpenReadWrite, &handle)) return;
    std::vector<unsigned char> fill(65536, 0xA5);
    for (uint32_t a = 0; a < kFile; a += 65536)
      if (bosFileWrite(handle, static_cast<int32_t>(a), fill.data(), 65536)) written = false;
  }
  ~File() {
    // Cleanup of a benchmark's scratch file: nothing is left to report to.
    (void)bosFileClose(handle);
    (void)bosFileDelete(name);
  }
  bool written = true;
};

std::vector<int32_t> offsets() {
  std::mt19937 rng(7);
  std::vector<int32_t> out(1 << 14);
  for (int32_t& o : out) o = static_cast<int32_t>(rng() % (kFile - kPiece));
  return out;
}

void BM_BvmFileRead4K(benchmark::State& state) {
  File file;
  void* cache = bvmInit(kFile / 65536);
  if (!file.handle || !file.written || !cache) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<unsigned char> buffer(kPiece);
  uint32_t got = 0;
  for (uint32_t a = 0; a < kFile; a += kPiece)
    if (bvmFileRead(cache, file.handle, static_cast<int32_t>(a), buffer.data(), kPiece, &got, VmHintNone))
      state.SkipWithError("the cache cannot be filled");
  std::vector<int32_t> at = offsets();
  size_t i = 0;
  for (auto _ : state) {
    KoStatus s = bvmFileRead(cache, file.handle, at[i++ & (at.size() - 1)], buffer.data(), kPiece, &got, VmHintNone);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
  (void)bvmFlush(cache, file.handle);  // drops buffers only: cannot fail
  bvmTerm(cache);
}
BENCHMARK(BM_BvmFileRead4K);

// The peer: one pread system call per piece, on a descriptor of the same file.
void BM_Pread4K(benchmark::State& state) {
  File file;
  int fd = file.handle ? open(file.name, O_RDONLY) : -1;
  if (fd < 0) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<unsigned char> buffer(kPiece);
  std::vector<int32_t> at = offsets();
  size_t i = 0;
  for (auto _ : state) {
    ssize_t got = pread(fd, buffer.data(), kPiece, at[i++ & (at.size() - 1)]);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
  close(fd);
}
BENCHMARK(BM_Pread4K);

// The library's uncached read at an offset: bosFileRead seeks, then reads.
void BM_BosFileRead4K(benchmark::State& state) {
  File file;
  if (!file.handle) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<unsigned char> buffer(kPiece);
  std::vector<int32_t> at = offsets();
  size_t i = 0;
  uint32_t got = 0;
  for (auto _ : state) {
    KoStatus s = bosFileRead(file.handle, at[i++ & (at.size() - 1)], buffer.data(), kPiece, &got);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}
BENCHMARK(BM_BosFileRead4K);

// The floor under both: copying the same pieces out of 32 MB of memory.
void BM_MemoryCopy4K(benchmark::State& state) {
  std::vector<unsigned char> memory(kFile, 0xA5);
  std::vector<unsigned char> buffer(kPiece);
  std::vector<int32_t> at = offsets();
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data(), memory.data() + at[i++ & (at.size() - 1)], kPiece);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}
BENCHMARK(BM_MemoryCopy4K);

}  // namespace
