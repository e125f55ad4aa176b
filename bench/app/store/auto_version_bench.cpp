// An automatic version of one large map after one topic changed, at 100,000 and
// 1,000,000 topics (a balanced map of 20-character topics), on disk:
//   AutoVersionInPlace    the whole version on the calling thread (change counts against
//                         the previous version, the snapshot's text, its compression, the
//                         writes): what the UI frame waited for before the worker.
//   AutoVersionUiPart     the part left on the UI thread with the worker: the id, the
//                         asset hashes and the copies handed over. The worker's part and
//                         the landing (the index write, taken by a later frame) are
//                         outside the measured time. Goal: far under a frame.
#include <benchmark/benchmark.h>

#include <optional>

#include "app/store/store.hpp"
#include "bench/support/version_book.hpp"

namespace vornalith::store {
namespace {

using Fixture = bench::VersionBookFixture;
using bench::kVersionTime;

void AutoVersionInPlace(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)), "version-bench");
  for (auto _ : state) {
    state.PauseTiming();
    f.edit();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.book.save(f.map, VersionKind::Auto, std::nullopt, kVersionTime));
  }
}

void AutoVersionUiPart(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)), "version-bench");
  f.book.use_worker(f.own(), {});
  f.time_save_later(state, VersionKind::Auto, std::nullopt);
}

// A fixed count: each version at a million topics takes seconds.
constexpr int kVersions = 8;
BENCHMARK(AutoVersionInPlace)->Arg(100'000)->Arg(1'000'000)->Iterations(kVersions)->Unit(benchmark::kMillisecond);
BENCHMARK(AutoVersionUiPart)->Arg(100'000)->Arg(1'000'000)->Iterations(kVersions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith::store
