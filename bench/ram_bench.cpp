// The sub-allocator against glibc malloc/free, side by side in one run:
//   Churn      - a pool of live objects of one size; each step frees one and allocates one.
//   RandomLive - sizes 8..512 bytes with 10,000 live objects; each step replaces a random one.
// Both also run with two threads, each on its own pool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "ko/ram.h"

namespace {

struct RamFamily {
  static void* alloc(uint32_t n) { return ramAlloc(n); }
  static void release(void* p) { ramFree(p); }
};

struct MallocFamily {
  static void* alloc(uint32_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
};

// A fixed script of (slot, size) steps, made once so that both families replay the same work.
struct Script {
  std::vector<uint32_t> slots;
  std::vector<uint32_t> sizes;
  Script(uint32_t live, uint32_t steps, uint32_t minSize, uint32_t maxSize, uint32_t seed) {
    uint32_t x = seed;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (uint32_t i = 0; i < steps; ++i) {
      slots.push_back(next() % live);
      sizes.push_back(minSize + next() % (maxSize - minSize + 1));
    }
  }
};

template <typename Family>
void replay(benchmark::State& state, uint32_t live, uint32_t minSize, uint32_t maxSize) {
  const Script script(live, 1 << 16, minSize, maxSize, 2463534242u + static_cast<uint32_t>(state.thread_index()));
  std::vector<void*> pool(live);
  for (uint32_t i = 0; i < live; ++i) pool[i] = Family::alloc(script.sizes[i % script.sizes.size()]);
  size_t step = 0;
  const size_t mask = script.slots.size() - 1;
  for (auto _ : state) {
    uint32_t slot = script.slots[step & mask];
    Family::release(pool[slot]);
    pool[slot] = Family::alloc(script.sizes[step & mask]);
    benchmark::DoNotOptimize(pool[slot]);
    ++step;
  }
  for (void* p : pool) Family::release(p);
  state.SetItemsProcessed(state.iterations());
}

template <typename Family>
void Churn(benchmark::State& state) { replay<Family>(state, 1000, 64, 64); }

template <typename Family>
void RandomLive(benchmark::State& state) { replay<Family>(state, 10000, 8, 512); }

}  // namespace

BENCHMARK_TEMPLATE(Churn, RamFamily);
BENCHMARK_TEMPLATE(Churn, MallocFamily);
BENCHMARK_TEMPLATE(RandomLive, RamFamily);
BENCHMARK_TEMPLATE(RandomLive, MallocFamily);
BENCHMARK_TEMPLATE(RandomLive, RamFamily)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(RandomLive, MallocFamily)->Threads(2)->UseRealTime();
