// Parsing typical statements with the example SQL grammar (KoParser::parse into a tree,
// then deleting it) side by side with sqlite3_prepare_v2 of the same statements, in SQLite's
// own spelling, against an in-memory database holding the tables they name. Preparing does
// more than parsing (names resolved, code generated), so it is the bar a parse should clear.
// After the runs a table gives, per statement, the time ratio parse / prepare, the memory
// requests of one parse and the nodes of its tree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ko/kogramtx.h"
#include "ko/testhooks.h"

namespace {

struct Statement {
  const char* name;
  const char* text;    // for the example grammar
  const char* sqlite;  // the same statement as SQLite reads it
};

const Statement kStatements[] = {
    {"select_point", "SELECT id, name, balance FROM customers WHERE id = 42", nullptr},
    {"select_join",
     "SELECT c.name, SUM(o.price * o.qty) AS amount FROM customers c, orders o WHERE c.id = o.customer_id AND "
     "o.status = 'open' GROUP BY c.name HAVING SUM(o.price * o.qty) > 1000 ORDER BY amount DESC",
     nullptr},
    {"select_predicates",
     "SELECT * FROM customers WHERE name LIKE 'Sm%' ESCAPE '!' AND region_code IN ('EU', 'US', 'APAC') AND "
     "balance BETWEEN 100 AND 5000 AND created_at IS NOT NULL",
     nullptr},
    {"select_escapes",
     "SELECT {fn UCASE(name)}, {fn LEFT(name, 2)} FROM customers WHERE created_at > {ts '2024-01-31 12:00:00'}",
     "SELECT upper(name), substr(name, 1, 2) FROM customers WHERE created_at > '2024-01-31 12:00:00'"},
    {"insert", "INSERT INTO orders (id, customer_id, price, qty, status) VALUES (1001, 42, 19.99, 3, 'open')", nullptr},
    {"update", "UPDATE customers SET balance = balance - 25.5, status = 'closed' WHERE id = 7 OR name = 'it''s'",
     nullptr},
    {"delete", "DELETE FROM orders WHERE status <> 'open' AND (qty = 0 OR price < 0.01)", nullptr},
    {"create_table",
     "CREATE TABLE audit (id INTEGER NOT NULL PRIMARY KEY, who VARCHAR(40), at TIMESTAMP, amount DECIMAL(12,2) "
     "DEFAULT 0)",
     nullptr},
};

const char kSchema[] =
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, balance REAL, status TEXT, region_code TEXT,"
    " created_at TEXT);"
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER, price REAL, qty INTEGER, status TEXT);";

KoParser& parser() {
  static KoParser* p = [] {
    KoParser* made = new KoParser;
    if (!made || koInitParserFromText(made, koExampleSqlGrammar(), koExampleSqlKeywords())) {
      std::fprintf(stderr, "the example grammar does not compile\n");
      std::abort();
    }
    return made;
  }();
  return *p;
}

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* made = nullptr;
    if (sqlite3_open(":memory:", &made) != SQLITE_OK || sqlite3_exec(made, kSchema, nullptr, nullptr, nullptr)) {
      std::fprintf(stderr, "cannot set up the SQLite database\n");
      std::abort();
    }
    return made;
  }();
  return db;
}

uint32_t countNodes(const KoReduction* r) {
  uint32_t n = 0;
  for (; r; r = r->nextSibling()) n += 1 + countNodes(r->child());
  return n;
}

bool parseOnce(const char* text) {
  KoReduction* root = nullptr;
  bool ok = parser().parse(text, &root) == KoStatusOk;
  delete root;
  return ok;
}

// Memory requests of one parse: the first request that can be failed without the parse
// noticing is one past the last.
uint32_t requestsPerParse(const char* text) {
  uint32_t n = 1;
  for (;; ++n) {
    koTestFailMemory(n);
    parseOnce(text);
    bool fired = koTestMemoryFaultFired();
    koTestFailMemory(0);
    if (!fired) return n - 1;
  }
}

void Parse(benchmark::State& state, const Statement* s) {
  if (!parseOnce(s->text)) {
    state.SkipWithError("the statement does not parse");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(parseOnce(s->text));
  state.counters["requests_per_parse"] = requestsPerParse(s->text);
  KoReduction* root = nullptr;
  if (parser().parse(s->text, &root) == KoStatusOk) state.counters["nodes"] = countNodes(root);
  delete root;
  state.counters["bytes"] = static_cast<double>(std::string(s->text).size());
}

void SqlitePrepare(benchmark::State& state, const Statement* s) {
  const char* text = s->sqlite ? s->sqlite : s->text;
  sqlite3* db = database();
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_finalize(stmt);
  }
}

// The console report, then the ratio of each Parse to its SqlitePrepare.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
      auto req = r.counters.find("requests_per_parse");
      if (req != r.counters.end()) requests_[r.benchmark_name()] = req->second.value;
      auto nodes = r.counters.find("nodes");
      if (nodes != r.counters.end()) nodes_[r.benchmark_name()] = nodes->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\n%-20s %12s %12s %8s %10s %8s\n", "statement", "parse ns", "prepare ns", "ratio", "requests",
                 "nodes");
    for (const Statement& s : kStatements) {
      auto parse = times_.find(std::string("Parse/") + s.name);
      auto prepare = times_.find(std::string("SqlitePrepare/") + s.name);
      if (parse == times_.end() || prepare == times_.end()) continue;
      std::fprintf(out, "%-20s %12.0f %12.0f %8.2f %10.0f %8.0f\n", s.name, parse->second, prepare->second,
                   parse->second / prepare->second, requests_[parse->first], nodes_[parse->first]);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> requests_;
  std::map<std::string, double> nodes_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Statement& s : kStatements) {
    benchmark::RegisterBenchmark((std::string("Parse/") + s.name).c_str(), Parse, &s);
    benchmark::RegisterBenchmark((std::string("SqlitePrepare/") + s.name).c_str(), SqlitePrepare, &s);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
