// The sub-allocator against glibc malloc/free. Every case runs each family in a fresh process
// of its own (this program, started again with KO_BENCH_CHILD set), so that neither family
// works in a heap that the other left behind; the child prints its figures and the parent
// reports them as counters.
//   Churn           - a pool of 1,000 live 64-byte objects; each step frees one and allocates
//                     one (CPU time per step).
//   RandomLive/T    - T threads (1, 2, 4), each on its own pool of 10,000 live objects of
//                     8..512 bytes; each step replaces a random one (CPU time per step for one
//                     thread, else real time per step of each thread).
//   OtherThreadFree - one thread allocates (sizes 8..512), the other frees what it took,
//                     handed over through a ring of 1,024 slots (real time per chunk).
//   Resident24      - resident memory of 100,000 live 24-byte objects, as the growth of the
//                     resident set: bytes per object.
//   Burst           - a producer thread allocates 2,000,000 chunks of 8 bytes to 64 KB (each
//                     power of two as likely) and hands them through a ring of 4,096 slots to
//                     a consumer thread that frees them; both threads end. Four rounds in one
//                     process: the resident set after each round in MB (round1..round4), and
//                     the real time (and the process's CPU time) per chunk.
// After the runs a table gives ours / glibc for each figure, from the medians when the run has
// repetitions (--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true).
// KO_RAM_CACHE=0 in the environment measures the allocator without its per-thread caches.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ko/ram.h"

namespace {

struct Family {
  void* (*alloc)(uint32_t);
  void (*release)(void*);
};

const Family kRam = {[](uint32_t n) { return ramAlloc(n); }, [](void* p) { ramFree(p); }};
const Family kMalloc = {[](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); }};

uint32_t xorshift(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// A fixed script of (slot, size) steps, made before the clock starts, so that both families
// replay the same work.
struct Script {
  std::vector<uint32_t> slots;
  std::vector<uint32_t> sizes;
  Script(uint32_t live, uint32_t steps, uint32_t minSize, uint32_t maxSize, uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t i = 0; i < steps; ++i) {
      slots.push_back(xorshift(x) % live);
      sizes.push_back(minSize + xorshift(x) % (maxSize - minSize + 1));
    }
  }
};

double cpuNs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}
double threadCpuNs() { return cpuNs(CLOCK_THREAD_CPUTIME_ID); }

// On a loaded machine threads seldom run at the same time, and real time says more about
// the load than about the allocator: threaded pools and the burst also print the CPU time of
// the whole process (every thread, the system's work for it included) per step of each
// thread (per chunk for the burst, the ring's waiting included).
double gProcessCpuStart = 0;
void printProcessCpu(uint64_t steps) {
  std::printf("cpu_ns %.3f\n", (cpuNs(CLOCK_PROCESS_CPUTIME_ID) - gProcessCpuStart) / static_cast<double>(steps));
}

double wallNs() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Pools of live objects, one per thread; each step frees a random one and allocates another.
// One thread: CPU time per step; more: real time from the moment every pool is full until the
// last thread is done, per step of each thread.
double replay(const Family& f, uint32_t threads, uint32_t live, uint32_t minSize, uint32_t maxSize, uint32_t steps) {
  std::atomic<uint32_t> ready{0};
  std::atomic<double> cpu{0};
  auto work = [&](uint32_t t) {
    const Script script(live, 1 << 16, minSize, maxSize, 2463534242u + t);
    const uint32_t mask = (1 << 16) - 1;
    std::vector<void*> pool(live);
    for (uint32_t i = 0; i < live; ++i) pool[i] = f.alloc(script.sizes[i & mask]);
    ready.fetch_add(1);
    while (ready.load() < threads) std::this_thread::yield();
    double begin = threadCpuNs();
    for (uint32_t step = 0; step < steps; ++step) {
      uint32_t slot = script.slots[step & mask];
      f.release(pool[slot]);
      pool[slot] = f.alloc(script.sizes[step & mask]);
      benchmark::DoNotOptimize(pool[slot]);
    }
    cpu.store(threadCpuNs() - begin);
    for (void* p : pool) f.release(p);
  };
  if (threads == 1) {
    work(0);
    return cpu.load() / steps;
  }
  std::vector<std::thread> pool;
  for (uint32_t t = 0; t < threads; ++t) pool.emplace_back(work, t);
  while (ready.load() < threads) std::this_thread::yield();
  double start = wallNs();
  gProcessCpuStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
  for (std::thread& th : pool) th.join();
  printProcessCpu(static_cast<uint64_t>(steps) * threads);
  return (wallNs() - start) / steps;
}

// A single-producer, single-consumer ring of pointers between two threads.
template <uint32_t kSlots>
struct Ring {
  alignas(64) std::atomic<uint64_t> head{0};  // written by the producer
  alignas(64) std::atomic<uint64_t> tail{0};  // written by the consumer
  alignas(64) void* slots[kSlots];

  static void pause(uint32_t& spins) {
    if (++spins > 256) {  // the other thread is probably not running: give it the processor
      std::this_thread::yield();
      spins = 0;
    }
  }
  void put(void* p) {
    uint64_t h = head.load(std::memory_order_relaxed);
    uint32_t spins = 0;
    while (h - tail.load(std::memory_order_acquire) >= kSlots) pause(spins);
    slots[h % kSlots] = p;
    head.store(h + 1, std::memory_order_release);
  }
  void* take() {
    uint64_t t = tail.load(std::memory_order_relaxed);
    uint32_t spins = 0;
    while (head.load(std::memory_order_acquire) == t) pause(spins);
    void* p = slots[t % kSlots];
    tail.store(t + 1, std::memory_order_release);
    return p;
  }
};

// A producer thread allocates count chunks and a consumer thread frees them; real time per
// chunk from the start of both threads until both have ended.
template <uint32_t kSlots, typename Size>
double handOver(const Family& f, uint32_t count, Size size) {
  static Ring<kSlots> ring;
  double start = wallNs();
  std::thread producer([&] {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t n = size(i);
      void* p = f.alloc(n);
      std::memset(p, 1, n < 64 ? n : 64);
      ring.put(p);
    }
  });
  std::thread consumer([&] {
    for (uint32_t i = 0; i < count; ++i) f.release(ring.take());
  });
  producer.join();
  consumer.join();
  return (wallNs() - start) / count;
}

double otherThreadFree(const Family& f) {
  const Script script(1, 1 << 16, 8, 512, 88172645u);
  return handOver<1024>(f, 1 << 21, [&](uint32_t i) { return script.sizes[i & 0xFFFF]; });
}

long residentBytes() {
  long size = 0, resident = 0;
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return -1;
  int got = std::fscanf(file, "%ld %ld", &size, &resident);
  std::fclose(file);
  return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

constexpr uint32_t kResidentObjects = 100000;
void* gObjects[kResidentObjects];

double resident24(const Family& f) {
  std::memset(gObjects, 0, sizeof gObjects);  // resident before the first measurement
  long before = residentBytes();
  for (uint32_t i = 0; i < kResidentObjects; ++i) {
    gObjects[i] = f.alloc(24);
    std::memset(gObjects[i], static_cast<int>(i), 24);
  }
  long after = residentBytes();
  return static_cast<double>(after - before) / kResidentObjects;
}

// The burst: prints the resident set after each of four rounds, and the time per chunk.
void burst(const Family& f) {
  constexpr uint32_t kChunks = 2000000;
  std::vector<uint32_t> sizes(kChunks);
  uint32_t x = 1234567u;
  for (uint32_t& n : sizes) {
    uint32_t band = 3 + xorshift(x) % 13;  // 8..15 bytes up to 32..64 KB
    n = (1u << band) + xorshift(x) % (1u << band);
    if (n > 65536) n = 65536;
  }
  double ns = 0;
  gProcessCpuStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
  for (int round = 1; round <= 4; ++round) {
    ns += handOver<4096>(f, kChunks, [&](uint32_t i) { return sizes[i]; });
    std::printf("round%d %.1f\n", round, static_cast<double>(residentBytes()) / (1 << 20));
  }
  printProcessCpu(4ull * kChunks);
  std::printf("ns %.2f\n", ns / 4);
}

// The child: runs one case with one family and prints "name value" lines.
int runChild(const char* spec) {
  char kase[32] = {}, family[16] = {};
  uint32_t threads = 1;
  if (std::sscanf(spec, "%31s %15s %u", kase, family, &threads) < 2) return 2;
  const Family& f = std::strcmp(family, "ram") == 0 ? kRam : kMalloc;
  if (!std::strcmp(kase, "Churn"))
    std::printf("ns %.3f\n", replay(f, 1, 1000, 64, 64, 1 << 23));
  else if (!std::strcmp(kase, "RandomLive"))
    std::printf("ns %.3f\n", replay(f, threads, 10000, 8, 512, threads == 1 ? 1 << 22 : 1 << 21));
  else if (!std::strcmp(kase, "OtherThreadFree"))
    std::printf("ns %.3f\n", otherThreadFree(f));
  else if (!std::strcmp(kase, "Resident24"))
    std::printf("B/object %.3f\n", resident24(f));
  else if (!std::strcmp(kase, "Burst"))
    burst(f);
  else
    return 2;
  std::fflush(stdout);
  return 0;
}

std::string gSelf;

// One iteration runs the case in a fresh child; the counters are the means of its figures.
void inChild(benchmark::State& state, std::string spec) {
  std::map<std::string, double> sums;
  for (auto _ : state) {
    std::string command = "KO_BENCH_CHILD='" + spec + "' '" + gSelf + "'";
    std::FILE* child = popen(command.c_str(), "r");
    char name[32];
    double value;
    int got = 0;
    while (child && std::fscanf(child, "%31s %lf", name, &value) == 2) {
      sums[name] += value;
      ++got;
    }
    if (!child || pclose(child) != 0 || got == 0) {
      state.SkipWithError("the child did not measure");
      return;
    }
  }
  for (const auto& [name, sum] : sums) state.counters[name] = sum / static_cast<double>(state.iterations());
}

// The console report, then ours / glibc for every figure of every case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      std::string name = r.run_name.function_name;  // family/case
      size_t slash = name.find('/');
      bool ours = name.compare(0, slash, "ram") == 0;
      for (const auto& [counter, value] : r.counters) {
        Pair& pair = pairs_[name.substr(slash + 1) + " " + counter];
        // A median replaces the single runs that it sums up.
        if (median || !pair.fromMedian[ours]) (ours ? pair.ours : pair.theirs) = value.value;
        if (median) pair.fromMedian[ours] = true;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-32s %12s %12s %8s\n", "case and figure", "kocore", "glibc", "ratio");
    for (const auto& [key, pair] : pairs_) {
      if (pair.ours <= 0 || pair.theirs <= 0) continue;
      std::printf("%-32s %12.2f %12.2f %8.3f\n", key.c_str(), pair.ours, pair.theirs, pair.ours / pair.theirs);
    }
  }

 private:
  struct Pair {
    double ours = 0, theirs = 0;
    bool fromMedian[2] = {false, false};
  };
  std::map<std::string, Pair> pairs_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* spec = std::getenv("KO_BENCH_CHILD")) return runChild(spec);
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  gSelf.assign(self, static_cast<size_t>(len));
  struct Case {
    const char* name;
    uint32_t threads;
  } cases[] = {{"Churn", 1},      {"RandomLive", 1}, {"RandomLive", 2}, {"RandomLive", 4},
               {"OtherThreadFree", 2}, {"Resident24", 1}, {"Burst", 2}};
  for (const Case& c : cases) {
    for (const char* family : {"ram", "malloc"}) {
      std::string name = std::string(family) + "/" + c.name;
      if (!std::strcmp(c.name, "RandomLive")) name += "/" + std::to_string(c.threads);
      std::string spec = std::string(c.name) + " " + family + " " + std::to_string(c.threads);
      benchmark::RegisterBenchmark(name.c_str(), inChild, spec)->Iterations(1);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
