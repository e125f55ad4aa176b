// The UI thread's share of saving a followed map's sync replica, at 1,000 and 10,000
// topics, on a store folder under the system's temporary folder:
//   ReplicaSaveOnUiThread/topics:T/apart:0  the replica serialised and written on the UI
//     thread, as every save did before the writer thread (`Collab::save` without a
//     handle of its own: it still does that for stores in memory);
//   ReplicaSaveOnUiThread/topics:T/apart:1  the save as the app runs it now: the replica
//     copied and handed to the writer thread. The write itself is waited for outside the
//     measured time, so each iteration's copy is the only one on its way.
//   ReplicaCopyOrText/topics:T/text:0|1  the copy alone (freed untimed, as the writer
//     frees it) against the text alone (what the writer thread now does).
// One edit is committed before each save, as the frame does, untimed.
//   build/release/bench/app_bench --benchmark_filter=Replica
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/collab/collab.hpp"
#include "bench/support/maps.hpp"
#include "core/versions.hpp"
#include "tests/support/offline_hub.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace vornalith;

std::string hash(std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); }

void ReplicaSaveOnUiThread(benchmark::State& state) {
  const auto topics = static_cast<std::size_t>(state.range(0));
  const bool apart = state.range(1) != 0;
  vornalith::testing::TempFolder folder("replica-bench");
  const auto root = folder.path() / "store";
  const store::Kv kv = store::Kv::with(store::Backend::Dir{root});
  collab::Collab hub = vornalith::testing::offline_hub();
  hub.switch_store(kv);
  std::vector<MindMap> maps{bench::balanced_map(topics)};
  (void)hub.ensure_replica(maps[0].id).commit(maps[0], hash);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    maps[0].set_title("Edit " + std::to_string(++n));
    (void)hub.ensure_replica(maps[0].id).commit(maps[0], hash);
    hub.dirty.insert(maps[0].id);
    state.ResumeTiming();
    if (apart) {
      benchmark::DoNotOptimize(hub.save(maps, store::Kv::with(store::Backend::Dir{root})));
    } else {
      benchmark::DoNotOptimize(hub.save());
    }
    state.PauseTiming();
    hub.settle();
    state.ResumeTiming();
  }
}
BENCHMARK(ReplicaSaveOnUiThread)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"topics", "apart"})
    ->Unit(benchmark::kMillisecond);

void ReplicaCopyOrText(benchmark::State& state) {
  const auto topics = static_cast<std::size_t>(state.range(0));
  const bool text = state.range(1) != 0;
  const MindMap map = bench::balanced_map(topics);
  Replica replica(3);
  (void)replica.commit(map, hash);
  for (auto _ : state) {
    if (text) {
      benchmark::DoNotOptimize(replica.to_json());
    } else {
      // Freed outside the measured time, as the writer thread frees its copies.
      auto copy = std::make_shared<const Replica>(replica);
      benchmark::DoNotOptimize(copy);
      state.PauseTiming();
      copy.reset();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(ReplicaCopyOrText)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"topics", "text"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
