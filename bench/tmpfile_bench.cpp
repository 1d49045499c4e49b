// Temporary-file space against a plain file, side by side: random 64-byte reads and writes
// (half each) over a 16 MB space, through KoTmpFile with the B-tree's 32 KB cache, and
// through reads and writes of a temporary file of the same size at the same offsets: one
// positioned call each (bosFileReadAt/bosFileWriteAt), or a seek and a transfer
// (bosFileRead/bosFileWrite at an offset). Both are filled once before timing. The plain file
// is made as the space makes its own: a temporary file that goes with its handle.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ko/bos.h"
#include "ko/kotmpfil.h"

namespace {

constexpr uint32_t kSpace = 16u << 20;
constexpr uint32_t kPiece = 64;

std::vector<uint32_t> offsets() {
  std::mt19937 rng(42);
  std::vector<uint32_t> out(1 << 16);
  for (uint32_t& o : out) o = 1 + rng() % (kSpace - kPiece - 1);
  return out;
}

void BM_TmpFileRandom64(benchmark::State& state) {
  KoTmpFile space(32768, 0);
  std::vector<unsigned char> fill(65536, 0x5A);
  for (uint32_t a = 0; a < kSpace; a += 65536)
    if (space.writeHuge(a, fill.data(), 65536)) {
      state.SkipWithError("the space cannot be filled");
      return;
    }
  std::vector<uint32_t> at = offsets();
  unsigned char buffer[kPiece] = {};
  size_t i = 0;
  for (auto _ : state) {
    uint32_t o = at[i++ & (at.size() - 1)];
    KoStatus s = (i & 1) ? space.tmpRead(o, buffer, kPiece) : space.tmpWrite(o, buffer, kPiece);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}
BENCHMARK(BM_TmpFileRandom64);

void BM_PlainFileRandom64(benchmark::State& state) {
  char name[260] = "";
  int32_t handle = 0;
  if (bosFileOpen(name, kBosOpenTemporary | kBosOpenReadWrite | kBosOpenDeleteOnClose, &handle)) {
    state.SkipWithError("no temporary file");
    return;
  }
  std::vector<unsigned char> fill(65536, 0x5A);
  for (uint32_t a = 0; a < kSpace; a += 65536)
    if (bosFileWrite(handle, static_cast<int32_t>(a), fill.data(), 65536))
      state.SkipWithError("the file cannot be filled");
  std::vector<uint32_t> at = offsets();
  unsigned char buffer[kPiece] = {};
  size_t i = 0;
  bool positioned = state.range(0) != 0;
  for (auto _ : state) {
    uint32_t o = at[i++ & (at.size() - 1)];
    uint32_t got = 0;
    KoStatus s;
    if (positioned) {
      s = (i & 1) ? bosFileReadAt(handle, o, buffer, kPiece, &got) : bosFileWriteAt(handle, o, buffer, kPiece);
    } else {
      s = (i & 1) ? bosFileRead(handle, static_cast<int32_t>(o), buffer, kPiece, &got)
                  : bosFileWrite(handle, static_cast<int32_t>(o), buffer, kPiece);
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
  // The scratch file goes as it is closed: nothing is left to report to.
  (void)bosFileClose(handle);
}
BENCHMARK(BM_PlainFileRandom64)->ArgName("positioned")->Arg(1)->Arg(0);

}  // namespace
