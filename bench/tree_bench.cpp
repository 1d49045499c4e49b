// The B-tree against SQLite and std::map, side by side: 1,000,000 random 32-bit keys with
// 4-byte data are inserted, every key is looked up, and all entries are walked in key order.
// SQLite runs in memory, an INTEGER PRIMARY KEY table in one transaction. The tree runs with
// the node cache of the argument (32768 bytes is the default), so the run shows what the
// cache costs. Counters give each phase in milliseconds; the tree's runs also give their
// whole time over SQLite's and std::map's (which run first), by the clock (vs_) and by the
// process's CPU time (cpu_vs_), which a machine busy with other work disturbs less.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <random>
#include <vector>

#include "ko/kotree.h"

namespace {

constexpr uint32_t kKeys = 1000000;

const std::vector<uint32_t>& keys() {
  static const std::vector<uint32_t> all = [] {
    std::mt19937 rng(2024);
    std::vector<uint32_t> out(kKeys);
    for (uint32_t& k : out) k = rng();
    return out;
  }();
  return all;
}

// Wall time of each phase, in milliseconds, as counters of the run.
class Phases {
 public:
  explicit Phases(benchmark::State& state) : state_(state), start_(Clock::now()), cpuStart_(std::clock()) {}
  void mark(const char* name) {
    Clock::time_point now = Clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - start_).count();
    state_.counters[name] = ms;
    total_ += ms;
    start_ = now;
    cpuMarked_ = std::clock();
  }
  double total() const { return total_; }
  // CPU milliseconds from the start to the last mark.
  double cpu() const { return 1000.0 * static_cast<double>(cpuMarked_ - cpuStart_) / CLOCKS_PER_SEC; }

 private:
  using Clock = std::chrono::steady_clock;
  benchmark::State& state_;
  Clock::time_point start_;
  std::clock_t cpuStart_;
  std::clock_t cpuMarked_ = cpuStart_;
  double total_ = 0;
};

// Whole-run milliseconds of the peers, for the tree's ratios, by the clock and in CPU time.
double sqliteMs = 0;
double mapMs = 0;
double sqliteCpuMs = 0;
double mapCpuMs = 0;

void BM_Sqlite(benchmark::State& state) {
  const std::vector<uint32_t>& all = keys();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
      state.SkipWithError("no database");
      return;
    }
    Phases phases(state);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (uint32_t k : all) {
      sqlite3_bind_int64(insert, 1, k);
      sqlite3_bind_int64(insert, 2, k ^ 0x5A5A5A5Au);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    phases.mark("insert_ms");
    uint64_t sum = 0;
    sqlite3_stmt* lookup = nullptr;
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &lookup, nullptr);
    for (uint32_t k : all) {
      sqlite3_bind_int64(lookup, 1, k);
      if (sqlite3_step(lookup) != SQLITE_ROW) state.SkipWithError("lookup failed");
      sum += static_cast<uint64_t>(sqlite3_column_int64(lookup, 0));
      sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    phases.mark("lookup_ms");
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &scan, nullptr);
    while (sqlite3_step(scan) == SQLITE_ROW) sum += static_cast<uint64_t>(sqlite3_column_int64(scan, 0));
    sqlite3_finalize(scan);
    phases.mark("walk_ms");
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    sqliteMs = phases.total();
    sqliteCpuMs = phases.cpu();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_StdMap(benchmark::State& state) {
  const std::vector<uint32_t>& all = keys();
  for (auto _ : state) {
    std::map<uint32_t, uint32_t> map;
    Phases phases(state);
    for (uint32_t k : all) map.emplace(k, k ^ 0x5A5A5A5Au);
    phases.mark("insert_ms");
    uint64_t sum = 0;
    for (uint32_t k : all) sum += map.find(k)->second;
    phases.mark("lookup_ms");
    for (const auto& entry : map) sum += entry.first;
    phases.mark("walk_ms");
    benchmark::DoNotOptimize(sum);
    mapMs = phases.total();
    mapCpuMs = phases.cpu();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_StdMap)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_KoTree(benchmark::State& state) {
  const std::vector<uint32_t>& all = keys();
  uint32_t cache = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    KoTree tree(4, 4, treeU32Compare, 0, 0, 1, cache);
    Phases phases(state);
    for (uint32_t k : all) {
      uint32_t data = k ^ 0x5A5A5A5Au;
      if (tree.add(&k, &data)) state.SkipWithError("add failed");
    }
    phases.mark("insert_ms");
    uint64_t sum = 0;
    KoTreeIterator it;
    if (it.initialize(&tree)) state.SkipWithError("no iterator");
    for (uint32_t k : all) {
      uint32_t data = 0, found = 0;
      if (tree.getData(&k, &data, &found, &it) || !found) state.SkipWithError("lookup failed");
      sum += data;
    }
    phases.mark("lookup_ms");
    uint32_t key = 0, data = 0, found = 0, count = 0;
    // A failed step ends the walk short: the count below tells.
    for (KoStatus s = tree.getFirst(&key, &data, &found, &it); found && !s;
         s = tree.getNext(&key, &data, &found, &it)) {
      sum += key;
      ++count;
    }
    phases.mark("walk_ms");
    if (count != tree.getEntryCount()) state.SkipWithError("walk lost entries");
    benchmark::DoNotOptimize(sum);
    if (sqliteMs > 0) state.counters["vs_sqlite"] = phases.total() / sqliteMs;
    if (mapMs > 0) state.counters["vs_map"] = phases.total() / mapMs;
    if (sqliteCpuMs > 0) state.counters["cpu_vs_sqlite"] = phases.cpu() / sqliteCpuMs;
    if (mapCpuMs > 0) state.counters["cpu_vs_map"] = phases.cpu() / mapCpuMs;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_KoTree)
    ->ArgName("cache")
    ->Arg(32768)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Arg(32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
