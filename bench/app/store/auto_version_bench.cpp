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

#include <memory>
#include <string>

#include "app/store/store.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/temp_folder.hpp"

namespace vornalith::store {
namespace {

constexpr UnixSeconds kNow = 1'700'000'000;

// A store folder of its own and one map with a first version already recorded.
struct Fixture {
  explicit Fixture(std::size_t topics) : map(bench::balanced_map(topics)) {
    (void)book.save(map, VersionKind::Auto, std::nullopt, kNow);
  }
  void edit() {
    const NodeId topic{1 + (++edits % (map.nodes.size() - 1))};
    if (Node* node = map.node_mut(topic)) node->text += "x";
  }
  Kv own() const { return Kv::with(Backend::Dir{folder.path() / "store"}).namespaced("dev/"); }

  testing::TempFolder folder{"version-bench"};
  Kv kv = Kv::with(Backend::Dir{folder.path() / "store"}).namespaced("dev/");
  VersionBook book{kv};
  MindMap map;
  std::uint64_t edits = 0;
};

void AutoVersionInPlace(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.edit();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.book.save(f.map, VersionKind::Auto, std::nullopt, kNow));
  }
}

void AutoVersionUiPart(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  f.book.use_worker(f.own(), {});
  for (auto _ : state) {
    state.PauseTiming();
    f.edit();
    state.ResumeTiming();
    (void)f.book.save_later(f.map, VersionKind::Auto, std::nullopt, kNow);
    state.PauseTiming();
    f.book.finish();  // the worker's part and the landing are not this frame's
    state.ResumeTiming();
  }
}

// A fixed count: each version at a million topics takes seconds.
constexpr int kVersions = 8;
BENCHMARK(AutoVersionInPlace)->Arg(100'000)->Arg(1'000'000)->Iterations(kVersions)->Unit(benchmark::kMillisecond);
BENCHMARK(AutoVersionUiPart)->Arg(100'000)->Arg(1'000'000)->Iterations(kVersions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith::store
