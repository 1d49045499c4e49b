// The sub-allocator against glibc malloc/free, side by side in one run:
//   Churn           - a pool of 1,000 live 64-byte objects; each step frees one and
//                     allocates one.
//   RandomLive      - sizes 8..512 bytes with 10,000 live objects; each step replaces a
//                     random one. Also with two threads, each on its own pool.
//   OtherThreadFree - one thread allocates (sizes 8..512), the other frees what it took,
//                     handed over through a ring of 1,024 slots (real time of both).
//   Resident24      - resident memory of 100,000 live 24-byte objects: each family is
//                     measured in a fresh process of its own (this program, started again),
//                     as the growth of its resident set; the counter is bytes per object.
// After the runs a table gives ours / glibc for each case, from the medians when the run
// has repetitions (--benchmark_repetitions=15 --benchmark_enable_random_interleaving=true).
// KO_RAM_CACHE=0 in the environment measures the allocator without its per-thread caches.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ko/ram.h"

namespace {

struct RamFamily {
  static constexpr const char* kName = "ram";
  static void* alloc(uint32_t n) { return ramAlloc(n); }
  static void release(void* p) { ramFree(p); }
};

struct MallocFamily {
  static constexpr const char* kName = "malloc";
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

// A single-producer, single-consumer ring of pointers between the two benchmark threads.
struct Ring {
  static constexpr uint32_t kSlots = 1024;
  alignas(64) std::atomic<uint64_t> head{0};  // written by the producer
  alignas(64) std::atomic<uint64_t> tail{0};  // written by the consumer
  alignas(64) void* slots[kSlots];
};

Ring gRing;

void pause(uint32_t& spins) {
  if (++spins > 256) {  // the other thread is probably not running: give it the processor
    std::this_thread::yield();
    spins = 0;
  }
}

// Thread 0 allocates and hands over, thread 1 frees: every chunk is freed on another thread
// than the one that took it. Both threads run the same number of iterations.
template <typename Family>
void OtherThreadFree(benchmark::State& state) {
  static const Script script(1, 1 << 16, 8, 512, 88172645u);
  const size_t mask = script.sizes.size() - 1;
  Ring& ring = gRing;
  if (state.thread_index() == 0) {
    uint64_t head = ring.head.load(std::memory_order_relaxed);
    size_t step = 0;
    for (auto _ : state) {
      void* p = Family::alloc(script.sizes[step++ & mask]);
      std::memset(p, 1, 8);
      uint32_t spins = 0;
      while (head - ring.tail.load(std::memory_order_acquire) >= Ring::kSlots) pause(spins);
      ring.slots[head % Ring::kSlots] = p;
      ring.head.store(++head, std::memory_order_release);
    }
  } else {
    uint64_t tail = ring.tail.load(std::memory_order_relaxed);
    for (auto _ : state) {
      uint32_t spins = 0;
      while (ring.head.load(std::memory_order_acquire) == tail) pause(spins);
      void* p = ring.slots[tail % Ring::kSlots];
      ring.tail.store(++tail, std::memory_order_release);
      Family::release(p);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// --- Resident memory. ---
constexpr uint32_t kResidentObjects = 100000;
void* gObjects[kResidentObjects];

long residentBytes() {
  long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

template <typename Family>
long residentGrowth() {
  std::memset(gObjects, 0, sizeof gObjects);  // resident before the first measurement
  long before = residentBytes();
  for (uint32_t i = 0; i < kResidentObjects; ++i) {
    gObjects[i] = Family::alloc(24);
    std::memset(gObjects[i], static_cast<int>(i), 24);
  }
  long after = residentBytes();
  return before < 0 || after < 0 ? -1 : after - before;
}

// Started again with KO_BENCH_RESIDENT set, this program only measures and prints the growth.
const bool kResidentChild = [] {
  const char* which = std::getenv("KO_BENCH_RESIDENT");
  if (!which) return false;
  long growth = std::strcmp(which, RamFamily::kName) == 0 ? residentGrowth<RamFamily>() : residentGrowth<MallocFamily>();
  std::printf("%ld\n", growth);
  std::fflush(stdout);
  _exit(0);
}();

template <typename Family>
void Resident24(benchmark::State& state) {
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  self[len] = '\0';
  double total = 0;
  for (auto _ : state) {
    std::string command = std::string("KO_BENCH_RESIDENT=") + Family::kName + " '" + self + "'";
    std::FILE* child = popen(command.c_str(), "r");
    long growth = -1;
    if (!child || std::fscanf(child, "%ld", &growth) != 1) growth = -1;
    if (child) pclose(child);
    if (growth <= 0) {
      state.SkipWithError("could not measure the child's resident memory");
      return;
    }
    total += static_cast<double>(growth);
  }
  state.counters["bytes_per_object"] = total / static_cast<double>(state.iterations()) / kResidentObjects;
}

// The console report, then ours / glibc for every case: CPU time for one thread, real time
// for two, bytes per object for the resident set.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      std::string name = r.run_name.str();
      bool ours = name.find("<RamFamily>") != std::string::npos;
      size_t at = name.find(ours ? "<RamFamily>" : "<MallocFamily>");
      if (at == std::string::npos) continue;
      std::string key = name.replace(at, ours ? 11 : 14, "");
      auto bytes = r.counters.find("bytes_per_object");
      double value = bytes != r.counters.end() ? bytes->second.value
                     : r.threads > 1           ? r.GetAdjustedRealTime()
                                               : r.GetAdjustedCPUTime();
      Pair& pair = pairs_[key];
      // A median replaces the single runs that it sums up.
      if (median || !pair.fromMedian[ours]) (ours ? pair.ours : pair.theirs) = value;
      if (median) pair.fromMedian[ours] = true;
      if (bytes != r.counters.end()) pair.unit = "B/object";
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-36s %12s %12s %8s\n", "case", "kocore", "glibc", "ratio");
    for (const auto& [key, pair] : pairs_) {
      if (pair.ours <= 0 || pair.theirs <= 0) continue;
      std::printf("%-36s %12.2f %12.2f %8.3f  %s\n", key.c_str(), pair.ours, pair.theirs, pair.ours / pair.theirs,
                  pair.unit.c_str());
    }
  }

 private:
  struct Pair {
    double ours = 0, theirs = 0;
    bool fromMedian[2] = {false, false};
    std::string unit = "ns";
  };
  std::map<std::string, Pair> pairs_;
};

}  // namespace

BENCHMARK_TEMPLATE(Churn, RamFamily);
BENCHMARK_TEMPLATE(Churn, MallocFamily);
BENCHMARK_TEMPLATE(RandomLive, RamFamily);
BENCHMARK_TEMPLATE(RandomLive, MallocFamily);
BENCHMARK_TEMPLATE(RandomLive, RamFamily)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(RandomLive, MallocFamily)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(OtherThreadFree, RamFamily)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(OtherThreadFree, MallocFamily)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(Resident24, RamFamily)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Resident24, MallocFamily)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
