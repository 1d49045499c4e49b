// KoString::concat against std::string::append, side by side in one run: each iteration
// builds one string from small pieces (1 to 16 bytes), 1,000,000 of them, and 10,000 and
// 100,000 to show how the cost grows. KoString asks the allocator for exactly the size each
// append needs (no doubling) and relies on ramResize growing the buffer in place, which it
// can only do while a free chunk follows; std::string doubles its capacity.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ko/kostring.h"

namespace {

struct Pieces {
  std::vector<std::string> text;
  Pieces() {
    uint32_t x = 2463534242u;
    for (int i = 0; i < 256; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      text.push_back(std::string(1 + x % 16, static_cast<char>('a' + x % 26)));
    }
  }
};

const Pieces& pieces() {
  static const Pieces p;
  return p;
}

void KoStringConcat(benchmark::State& state) {
  const auto& text = pieces().text;
  const uint32_t pieceCount = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    KoString s;
    for (uint32_t i = 0; i < pieceCount; ++i) {
      const std::string& piece = text[i & 255];
      if (s.concat(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<uint32_t>(piece.size()))) {
        state.SkipWithError("out of memory");
        break;
      }
    }
    benchmark::DoNotOptimize(s.getData());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pieceCount);
}

void StdStringAppend(benchmark::State& state) {
  const auto& text = pieces().text;
  const uint32_t pieceCount = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::string s;
    for (uint32_t i = 0; i < pieceCount; ++i) s.append(text[i & 255]);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pieceCount);
}

BENCHMARK(KoStringConcat)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StdStringAppend)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
