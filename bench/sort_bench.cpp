// The record sort against qsort and std::sort with the same comparison: a 4-byte integer
// (compared as a number, through the client key of the record sort), then a 16-byte byte
// string. 40,000 records of 100 bytes sorted in memory, by sortBuf over the array and by
// the whole road of addRecord and getSorted; then 1,000,000 records, which spill to about
// 25 runs, against std::sort of the whole data set in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ko/kosort.h"

namespace {

struct Rec {
  int32_t number;
  unsigned char name[16];
  unsigned char rest[80];
};
static_assert(sizeof(Rec) == 100, "records of 100 bytes");

int16_t compareNumber(void*, const void* a, const void* b) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return static_cast<int16_t>(x < y ? -1 : (x > y ? 1 : 0));
}

int compareRec(const void* a, const void* b) {
  if (int r = compareNumber(nullptr, a, b)) return r;
  return std::memcmp(static_cast<const Rec*>(a)->name, static_cast<const Rec*>(b)->name, 16);
}

// A fast record source, so that the spilled runs time the sort rather than the generator.
void makeRecord(uint64_t& state, Rec* r) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  r->number = static_cast<int32_t>(state >> 52);  // 4096 values: many ties on the first key
  uint64_t s = state;
  for (int i = 0; i < 16; ++i) {
    s = s * 2862933555777941757ull + 3037000493ull;
    r->name[i] = static_cast<unsigned char>('a' + (s >> 59));
  }
  std::memset(r->rest, 'x', sizeof r->rest);
}

std::vector<Rec> records(size_t n) {
  std::vector<Rec> out(n);
  uint64_t state = 12345;
  for (Rec& r : out) makeRecord(state, &r);
  return out;
}

bool addKeys(KoSort& sort) {
  if (sort.addKey(KoSort::KeyClient, 0, 4) || sort.addKey(0, 4, 16)) return false;
  sort.setKeyCompare(0, &compareNumber, nullptr);
  return true;
}

// Hands every record to visit in sorted order; false when a read fails.
template <typename Visit>
bool readAll(KoSort& sort, Visit visit) {
  void* p;
  for (KoStatus s = sort.getSorted(&p); p || s; s = sort.getSorted(&p)) {
    if (s) return false;
    visit(p);
  }
  return true;
}

constexpr size_t kInMemory = 40000;
constexpr size_t kSpilled = 1000000;

void BM_KoSortSortBuf(benchmark::State& state) {
  const std::vector<Rec> data = records(kInMemory);
  std::vector<Rec> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = data;
    state.ResumeTiming();
    KoSort sort(sizeof(Rec));
    if (!addKeys(sort)) state.SkipWithError("keys");
    sort.setBuf(static_cast<uint32_t>(work.size()), work.data());
    if (sort.sortBuf()) state.SkipWithError("sort failed");
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInMemory));
}
BENCHMARK(BM_KoSortSortBuf)->Unit(benchmark::kMillisecond);

void BM_KoSortAddAndRead(benchmark::State& state) {
  const std::vector<Rec> data = records(kInMemory);
  for (auto _ : state) {
    KoSort sort(sizeof(Rec));
    if (!addKeys(sort)) state.SkipWithError("keys");
    for (const Rec& r : data)
      if (sort.addRecord(&r)) state.SkipWithError("add failed");
    if (!readAll(sort, [](void* p) { benchmark::DoNotOptimize(p); })) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInMemory));
}
BENCHMARK(BM_KoSortAddAndRead)->Unit(benchmark::kMillisecond);

void BM_Qsort(benchmark::State& state) {
  const std::vector<Rec> data = records(kInMemory);
  std::vector<Rec> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = data;
    state.ResumeTiming();
    std::qsort(work.data(), work.size(), sizeof(Rec), compareRec);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInMemory));
}
BENCHMARK(BM_Qsort)->Unit(benchmark::kMillisecond);

void BM_StdSort(benchmark::State& state) {
  const std::vector<Rec> data = records(kInMemory);
  std::vector<Rec> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = data;
    state.ResumeTiming();
    std::sort(work.begin(), work.end(), [](const Rec& a, const Rec& b) { return compareRec(&a, &b) < 0; });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInMemory));
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

void BM_KoSortSpilled(benchmark::State& state) {
  for (auto _ : state) {
    KoSort sort(sizeof(Rec));
    if (!addKeys(sort)) state.SkipWithError("keys");
    uint64_t seed = 12345;
    Rec r;
    for (size_t i = 0; i < kSpilled; ++i) {
      makeRecord(seed, &r);
      if (sort.addRecord(&r)) {
        state.SkipWithError("add failed");
        break;
      }
    }
    size_t n = 0;
    if (!readAll(sort, [&n](void*) { ++n; })) state.SkipWithError("read failed");
    else if (n != kSpilled) state.SkipWithError("records lost");
    state.counters["runs"] = sort.getRunCount();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSpilled));
}
BENCHMARK(BM_KoSortSpilled)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StdSortWholeDataSet(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Rec> work(kSpilled);
    uint64_t seed = 12345;
    for (Rec& r : work) makeRecord(seed, &r);
    std::sort(work.begin(), work.end(), [](const Rec& a, const Rec& b) { return compareRec(&a, &b) < 0; });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSpilled));
}
BENCHMARK(BM_StdSortWholeDataSet)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
