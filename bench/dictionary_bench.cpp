// KoDictionary against std::unordered_map, side by side in one run, with 30,000 keys:
//   Insert        - a fresh map filled with every key (and destroyed); the Sized pair
//                   reserves room for every key on both sides first;
//   LookupPresent - every key looked up once in a filled map;
//   LookupAbsent  - as many keys that are not there.
// Once with 32-bit integer keys and data, once with substring keys (views on text that
// lives elsewhere, so neither side copies the bytes) and object data.
// Beside them, KoValueParser::initialize of a typical ten-attribute connection string,
// with the allocations it makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ko/kodictio.h"
#include "ko/koerror.h"
#include "ko/kovaluep.h"
#include "ko/corehooks.h"

namespace {

constexpr uint32_t kKeys = 30000;

// Distinct, scattered 32-bit keys: a bijective mix of 0, 2, 4, ... for the present ones and
// of the odd numbers for the absent ones, so no absent key is ever present.
uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

struct IntKeys {
  std::vector<uint32_t> present, absent;
  IntKeys() {
    for (uint32_t i = 0; i < kKeys; ++i) {
      present.push_back(mix(2 * i));
      absent.push_back(mix(2 * i + 1));
    }
  }
};

const IntKeys& intKeys() {
  static const IntKeys keys;
  return keys;
}

// Attribute-like names: a common prefix and a varying tail, as drivers' keys tend to be.
struct SubKeys {
  std::vector<std::string> presentText, absentText;
  std::vector<KoSubString> present, absent;
  SubKeys() {
    char buf[32];
    for (uint32_t i = 0; i < kKeys; ++i) {
      std::snprintf(buf, sizeof buf, "Attribute_%u", i * 7919u % 1000003u);
      presentText.emplace_back(buf);
      std::snprintf(buf, sizeof buf, "Missing_%u", i);
      absentText.emplace_back(buf);
    }
    for (uint32_t i = 0; i < kKeys; ++i) {
      present.emplace_back(reinterpret_cast<const unsigned char*>(presentText[i].data()),
                           static_cast<uint32_t>(presentText[i].size()));
      absent.emplace_back(reinterpret_cast<const unsigned char*>(absentText[i].data()),
                          static_cast<uint32_t>(absentText[i].size()));
    }
  }
};

SubKeys& subKeys() {
  static SubKeys keys;
  return keys;
}

std::string_view sv(const KoSubString& s) {
  return std::string_view(reinterpret_cast<const char*>(s.getData()), s.getLength());
}

KoObject gData;

// False when the dictionary cannot take a key.
bool fill(KoDictionary& d, const IntKeys& k) {
  for (uint32_t key : k.present)
    if (d.addAssoc(key, key)) return false;
  return true;
}

void fill(std::unordered_map<uint32_t, uint32_t>& m, const IntKeys& k) {
  for (uint32_t key : k.present) m.emplace(key, key);
}

bool fill(KoDictionary& d, SubKeys& k) {
  for (KoSubString& key : k.present)
    if (d.addAssoc(&key, &gData)) return false;
  return true;
}

void fill(std::unordered_map<std::string_view, KoObject*>& m, SubKeys& k) {
  for (const KoSubString& key : k.present) m.emplace(sv(key), &gData);
}

void IntInsertKo(benchmark::State& state) {
  const IntKeys& k = intKeys();
  for (auto _ : state) {
    KoDictionary d;
    if (!fill(d, k)) state.SkipWithError("the dictionary cannot grow");
    benchmark::DoNotOptimize(d.getEntryCount());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Sized for every key first, as a caller that knows its size does: no growth on the way.
void IntInsertKoSized(benchmark::State& state) {
  const IntKeys& k = intKeys();
  for (auto _ : state) {
    KoDictionary d;
    if (d.initialize(kKeys)) state.SkipWithError("no room for the keys");
    if (!fill(d, k)) state.SkipWithError("the dictionary cannot grow");
    benchmark::DoNotOptimize(d.getEntryCount());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void IntInsertStd(benchmark::State& state) {
  const IntKeys& k = intKeys();
  for (auto _ : state) {
    std::unordered_map<uint32_t, uint32_t> m;
    fill(m, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The peer of IntInsertKoSized: the map reserved for every key first, so neither side grows.
void IntInsertStdSized(benchmark::State& state) {
  const IntKeys& k = intKeys();
  for (auto _ : state) {
    std::unordered_map<uint32_t, uint32_t> m;
    m.reserve(kKeys);
    fill(m, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void IntLookupKo(benchmark::State& state) {
  const IntKeys& k = intKeys();
  KoDictionary d;
  if (!fill(d, k)) state.SkipWithError("the dictionary cannot grow");
  const std::vector<uint32_t>& keys = state.range(0) ? k.present : k.absent;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t key : keys) sum += d.getIntForKey(key);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void IntLookupStd(benchmark::State& state) {
  const IntKeys& k = intKeys();
  std::unordered_map<uint32_t, uint32_t> m;
  fill(m, k);
  const std::vector<uint32_t>& keys = state.range(0) ? k.present : k.absent;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t key : keys) {
      auto it = m.find(key);
      sum += it != m.end() ? it->second : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void SubInsertKo(benchmark::State& state) {
  SubKeys& k = subKeys();
  for (auto _ : state) {
    KoDictionary d;
    if (!fill(d, k)) state.SkipWithError("the dictionary cannot grow");
    benchmark::DoNotOptimize(d.getEntryCount());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void SubInsertStd(benchmark::State& state) {
  SubKeys& k = subKeys();
  for (auto _ : state) {
    std::unordered_map<std::string_view, KoObject*> m;
    fill(m, k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void SubLookupKo(benchmark::State& state) {
  SubKeys& k = subKeys();
  KoDictionary d;
  if (!fill(d, k)) state.SkipWithError("the dictionary cannot grow");
  const std::vector<KoSubString>& keys = state.range(0) ? k.present : k.absent;
  for (auto _ : state) {
    uint32_t found = 0;
    for (const KoSubString& key : keys) found += d.getPtrForKey(&key) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void SubLookupStd(benchmark::State& state) {
  SubKeys& k = subKeys();
  std::unordered_map<std::string_view, KoObject*> m;
  fill(m, k);
  const std::vector<KoSubString>& keys = state.range(0) ? k.present : k.absent;
  for (auto _ : state) {
    uint32_t found = 0;
    for (const KoSubString& key : keys) {
      auto it = m.find(sv(key));
      found += it != m.end() && it->second ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void ValueParserInitialize(benchmark::State& state) {
  static const char kText[] =
      "DRIVER={Kestrel ODBC Driver};Server=db01.example.com;Port=5432;Database=sales;"
      "UID=report;PWD={s3cr;t}}x};Data Source=Sales DB;Timeout=30;Trusted_Connection=no;"
      "Application Name='monthly report'";
  KoSubString text(reinterpret_cast<const unsigned char*>(kText), sizeof kText - 1);
  KoErrorList list(nullptr, 0);
  if (KoErrorKeeper::setErrorList(&list)) {
    state.SkipWithError("no error list");
    return;
  }
  int32_t allocations = 0;
  for (auto _ : state) {
    KoValueParser p(&text, ';');
    int32_t before = koTestLiveAllocations();
    if (p.initialize() || p.getAttributeCount() != 10) state.SkipWithError("the string does not parse");
    allocations = koTestLiveAllocations() - before;
    benchmark::DoNotOptimize(p.getAttributeCount());
  }
  KoErrorKeeper::giveUpErrorList();
  state.counters["allocations"] = allocations;
}

}  // namespace

BENCHMARK(IntInsertKo);
BENCHMARK(IntInsertKoSized);
BENCHMARK(IntInsertStd);
BENCHMARK(IntInsertStdSized);
BENCHMARK(IntLookupKo)->ArgName("present")->Arg(1)->Arg(0);
BENCHMARK(IntLookupStd)->ArgName("present")->Arg(1)->Arg(0);
BENCHMARK(SubInsertKo);
BENCHMARK(SubInsertStd);
BENCHMARK(SubLookupKo)->ArgName("present")->Arg(1)->Arg(0);
BENCHMARK(SubLookupStd)->ArgName("present")->Arg(1)->Arg(0);
BENCHMARK(ValueParserInitialize);
