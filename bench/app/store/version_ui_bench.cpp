// The UI-thread part of the versions a user asks for, on one large map (a balanced map
// of 20-character topics) after one topic changed, at 100,000 and 1,000,000 topics, on
// disk, with the book's worker in use as the app has it:
//   LeaveEditedMapUiPart  "Back to all maps" after an edit: the version of the map.
//   NameVersionUiPart     "Save version" with a name.
//   RestoreVersionUiPart  a restore: the request of the snapshot, the version before it,
//                         the snapshot put in place.
// What the worker does (counts, snapshot, compression, writes; the snapshot's read) and
// the landing are outside the measured time. Goal: far under a frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/store/store.hpp"
#include "bench/support/version_book.hpp"

namespace vornalith::store {
namespace {

using bench::kVersionTime;

// The book's worker in use, and the id of the map's first version.
struct Fixture : bench::VersionBookFixture {
  explicit Fixture(std::size_t topics) : VersionBookFixture(topics, "version-ui-bench") {
    first = book.versions(map.id)->front().id;
    book.use_worker(own(), {});
  }
  std::uint64_t first = 0;
};

void LeaveEditedMapUiPart(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  f.time_save_later(state, VersionKind::Auto, std::nullopt);
}

void NameVersionUiPart(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  f.time_save_later(state, VersionKind::Named, std::string("Milestone"));
}

void RestoreVersionUiPart(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.edit();
    f.book.snapshots.clear();
    state.ResumeTiming();
    // The preview asks for the snapshot; the worker reads it.
    f.book.request_snapshot(f.map.id, f.first);
    state.PauseTiming();
    f.book.finish();
    state.ResumeTiming();
    // The restore: the version before it handed over, the snapshot put in place.
    (void)f.book.save_later(f.map, VersionKind::BeforeRestore, std::nullopt, kVersionTime);
    MindMap restored = f.book.snapshots.at({f.map.id, f.first});
    benchmark::DoNotOptimize(restored);
    state.PauseTiming();
    f.book.finish();
    state.ResumeTiming();
  }
}

// A fixed count: each version at a million topics takes seconds.
constexpr int kRounds = 6;
BENCHMARK(LeaveEditedMapUiPart)->Arg(100'000)->Arg(1'000'000)->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(NameVersionUiPart)->Arg(100'000)->Arg(1'000'000)->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(RestoreVersionUiPart)->Arg(100'000)->Arg(1'000'000)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith::store
