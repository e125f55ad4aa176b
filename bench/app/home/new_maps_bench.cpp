// The library edits behind home's import dialog and map menu, on large maps.
//   HomeImportJson/N: pasted native JSON of an N-topic map (the pretty export of a
//     balanced tree of fan-out 6 with 20-character topics) read, repaired and added to
//     the library. Goal at 10,000 topics (about 5.6 MB of export): under 60 ms.
//   HomeDuplicate/N: the map menu's Duplicate of an N-topic map. Goal at 10,000 topics:
//     under 5 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "app/home/home.hpp"
#include "bench/support/maps.hpp"
#include "core/library.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'700'000'000;

void HomeImportJson(benchmark::State& state) {
  const MindMap map = bench::balanced_map(static_cast<std::size_t>(state.range(0)));
  std::string text;
  map.to_json_pretty(text);
  for (auto _ : state) {
    Library library;
    const home::ImportOutcome out = home::import_text(library, text, kNow);
    benchmark::DoNotOptimize(out.id);
    if (!out.id) state.SkipWithError(out.error.c_str());
  }
  state.counters["export_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(HomeImportJson)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void HomeDuplicate(benchmark::State& state) {
  Library library;
  library.maps.push_back(bench::balanced_map(static_cast<std::size_t>(state.range(0))));
  library.next_id = 2;
  for (auto _ : state) {
    const std::optional<std::uint64_t> id = home::duplicate(library, 1, kNow);
    benchmark::DoNotOptimize(id);
    state.PauseTiming();
    library.maps.pop_back();
    state.ResumeTiming();
  }
}
BENCHMARK(HomeDuplicate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
