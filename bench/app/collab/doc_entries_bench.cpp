// Document entries of a followed 10,000-topic shared map handled by the hub's tick
// (merge into the replica, rebuild, diff, replacement of the library map, note):
//   Renames/1000: 1,000 renamed topics in one event. Goal: under 30 ms.
//   Renames/1: a single renamed topic. Goal: under 1 ms.
//   UnchangedSnapshot: a full snapshot equal to the replica (each stream reopening),
//     the snapshot's copy into the event not counted. Goal: under 10 ms.
// Each iteration writes newer stamps, so every event is taken; the harness frame around
// the tick is measured too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/collab/collab.hpp"
#include "bench/support/maps.hpp"
#include "core/versions.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'700'000'000;

struct Shared {
  collab::Collab hub = [] {
    cloud::CloudOptions options;
    cloud::Endpoints e;
    e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
    options.endpoints = e;
    options.restore_session = false;
    return collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
  }();
  Library library;
  std::vector<NodeId> ids;
  EntryMap all;
  toolkit::testing::Harness h{[this](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(hub.tick(ctx, library, kNow));
  }};

  Shared() {
    MindMap map = bench::balanced_map(10'000);
    map.cloud = CloudLink{"cm", "editor"};
    Replica replica(7);
    all = replica.commit(map, [](std::span<const std::uint8_t> b) { return versions::asset_hash(b); });
    Replica& mine = hub.ensure_replica(map.id);
    mine.load(all);
    library.maps.push_back(mine.build(map, [](std::string_view) { return AssetHandle{}; }));
    for (const auto& [id, node] : library.maps[0].nodes) ids.push_back(id);
    h.frame();
  }

  void renames(std::size_t count, std::uint64_t counter) {
    EntryMap entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.emplace(sync::topic_key(ids[i % ids.size()], "text"),
                      Entry{json::Value("Renamed " + std::to_string(counter)), Stamp{counter, 7}});
    hub.cloud.events.emplace_back(cloud::CloudEvent::DocEntries{"cm", std::move(entries), false});
    h.frame();
  }
};

void Renames(benchmark::State& state) {
  Shared s;
  std::uint64_t counter = 1'000'000;
  for (auto _ : state) s.renames(static_cast<std::size_t>(state.range(0)), ++counter);
}
BENCHMARK(Renames)->Arg(1'000)->Arg(1)->Unit(benchmark::kMillisecond);

void UnchangedSnapshot(benchmark::State& state) {
  Shared s;
  for (auto _ : state) {
    // The snapshot's copy stands for what the client read off the wire: not the hub's.
    state.PauseTiming();
    s.hub.cloud.events.emplace_back(cloud::CloudEvent::DocEntries{"cm", s.all, true});
    state.ResumeTiming();
    s.h.frame();
  }
}
BENCHMARK(UnchangedSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
