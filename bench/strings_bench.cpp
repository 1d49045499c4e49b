// The byte-string routines against their nearest peers, side by side in one run (each pair
// runs the same inputs; the name says which side):
//   Like       - strLike (case-blind, no trim) / SQLite's sqlite3_strlike over a table of
//                patterns with %, _ and escapes, run over the whole table per iteration.
//   Find       - the counted strFind / glibc memmem: needles of 4..16 bytes in a 4 KB text
//                (found near the end, or not at all).
//   CompareCi  - strCompareCi / strcasecmp over pairs of identifiers and sentences that
//                are equal or differ only late, in different cases. Not quite the same
//                work: strCompareCi folds to upper case and folds the code page's letters
//                too (1252's accented ones, say), while glibc's strcasecmp folds to lower
//                case and only ASCII letters in the C locale. So the two order "_" against
//                letters differently; the pairs here are chosen to get the same answers.
// Code page 1252 (the default on Linux). Ratios: ours / theirs from the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/kostr.h"

namespace {

struct LikeCase {
  const char* pattern;
  std::string text;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::vector<LikeCase>& likeCases() {
  static const std::vector<LikeCase> cases = [] {
    std::string sql = "SELECT CustomerName, City FROM Customers WHERE Country = 'Mexico' ORDER BY City";
    std::string prose = repeat("the quick brown fox jumps over the lazy dog ", 8);
    return std::vector<LikeCase>{
        {"customer%", "CustomerName"},
        {"%name", "CustomerName"},
        {"%NAME%", "CustomerNameAndAddress"},
        {"c_st_m_r%", "Customers"},
        {"%select%from%where%", sql},
        {"%order by%", sql},
        {"%MEXICO%", sql},
        {"%lazy cat%", prose},
        {"%fox%dog", prose},
        {"the%", prose},
        {"%\\%%", "discount 10% off"},
        {"a\\_b%", "A_B_C"},
        {"%_%_%_x", "abcdefghijklmnopqrstuvwxyz"},
        {"abc", "ABC"},
        {"%z%z%z%z", "zzzzzzzzzzzzzzzzzzzy"},
        {"%a%b%c%d%e%", repeat("edcba", 10)},
    };
  }();
  return cases;
}

void BM_Like_strLike(benchmark::State& state) {
  const auto& cases = likeCases();
  for (auto _ : state) {
    unsigned matches = 0;
    for (const LikeCase& c : cases) matches += strLike(c.text.c_str(), c.pattern, '%', '_', '\\', 0, 1);
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases.size()));
}

void BM_Like_sqlite3_strlike(benchmark::State& state) {
  const auto& cases = likeCases();
  for (auto _ : state) {
    unsigned matches = 0;
    for (const LikeCase& c : cases) matches += sqlite3_strlike(c.pattern, c.text.c_str(), '\\') == 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases.size()));
}

struct FindInput {
  std::string text;
  std::vector<std::string> needles;
  FindInput() {
    text = repeat("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor. ", 52);
    text.resize(4096);
    text.replace(4000, 12, "needle-in-it");
    needles = {"needle", "needle-in-it", "elit, sed do", "xyzzy", "tempor!", "dolor sit ametX", "it"};
  }
};

const FindInput& findInput() {
  static const FindInput input;
  return input;
}

void BM_Find_strFind(benchmark::State& state) {
  const FindInput& in = findInput();
  for (auto _ : state) {
    for (const std::string& n : in.needles) {
      const char* hit = strFind(in.text.data(), static_cast<uint32_t>(in.text.size()), n.data(),
                                static_cast<uint32_t>(n.size()));
      benchmark::DoNotOptimize(hit);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.needles.size() * in.text.size()));
}

void BM_Find_memmem(benchmark::State& state) {
  const FindInput& in = findInput();
  for (auto _ : state) {
    for (const std::string& n : in.needles) {
      const void* hit = memmem(in.text.data(), in.text.size(), n.data(), n.size());
      benchmark::DoNotOptimize(hit);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.needles.size() * in.text.size()));
}

struct ComparePair {
  std::string a, b;
};

const std::vector<ComparePair>& comparePairs() {
  static const std::vector<ComparePair> pairs = {
      {"CustomerName", "customername"},
      {"ORDER_ID", "order_id"},
      {"SELECT", "select"},
      {"LastModifiedTimestamp", "LASTMODIFIEDTIMESTAMP"},
      {"customer_address_line_1", "CUSTOMER_ADDRESS_LINE_2"},
      {"The Quick Brown Fox Jumps Over The Lazy Dog", "the quick brown fox jumps over the lazy cat"},
      {repeat("Lorem Ipsum Dolor ", 10), repeat("lorem ipsum dolor ", 10)},
      {"abc", "abd"},
  };
  return pairs;
}

// strCompareCi folds to upper case, through the code page's own table, so "É" and "é" are
// equal for it; strcasecmp (C locale) folds ASCII letters to lower case only.
void BM_CompareCi_strCompareCi(benchmark::State& state) {
  const auto& pairs = comparePairs();
  for (auto _ : state) {
    int sum = 0;
    for (const ComparePair& p : pairs) sum += strCompareCi(p.a.c_str(), p.b.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}

void BM_CompareCi_strcasecmp(benchmark::State& state) {
  const auto& pairs = comparePairs();
  for (auto _ : state) {
    int sum = 0;
    for (const ComparePair& p : pairs) {
      int r = strcasecmp(p.a.c_str(), p.b.c_str());
      sum += r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}

// Both sides of each pair must agree, or the timing compares different work.
bool sameAnswers() {
  bool ok = true;
  for (const LikeCase& c : likeCases()) {
    bool ours = strLike(c.text.c_str(), c.pattern, '%', '_', '\\', 0, 1) == 1;
    bool theirs = sqlite3_strlike(c.pattern, c.text.c_str(), '\\') == 0;
    if (ours != theirs) {
      std::fprintf(stderr, "LIKE disagrees: '%s' LIKE '%s'\n", c.text.c_str(), c.pattern);
      ok = false;
    }
  }
  const FindInput& in = findInput();
  for (const std::string& n : in.needles) {
    const char* ours = strFind(in.text.data(), static_cast<uint32_t>(in.text.size()), n.data(),
                               static_cast<uint32_t>(n.size()));
    const void* theirs = memmem(in.text.data(), in.text.size(), n.data(), n.size());
    if (static_cast<const void*>(ours) != theirs) {
      std::fprintf(stderr, "find disagrees: %s\n", n.c_str());
      ok = false;
    }
  }
  for (const ComparePair& p : comparePairs()) {
    int r = strcasecmp(p.a.c_str(), p.b.c_str());
    if (strCompareCi(p.a.c_str(), p.b.c_str()) != (r < 0 ? -1 : r > 0 ? 1 : 0)) {
      std::fprintf(stderr, "compare disagrees: %s / %s\n", p.a.c_str(), p.b.c_str());
      ok = false;
    }
  }
  return ok;
}

const bool kChecked = [] {
  if (!sameAnswers()) std::abort();
  return true;
}();

}  // namespace

BENCHMARK(BM_Like_strLike);
BENCHMARK(BM_Like_sqlite3_strlike);
BENCHMARK(BM_Find_strFind);
BENCHMARK(BM_Find_memmem);
BENCHMARK(BM_CompareCi_strCompareCi);
BENCHMARK(BM_CompareCi_strcasecmp);
