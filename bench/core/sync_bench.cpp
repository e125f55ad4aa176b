// Diff, sync and undo on a 10,000-topic map with texts, styles and notes.
// Goals on one core: Replica::commit of a single edit under 1 ms, diff::diff with 1 % of
// the topics changed under 5 ms, Replica::build from scratch under 30 ms (a frame is
// 16.7 ms); History::record is reported beside them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diff.hpp"
#include "core/history.hpp"
#include "core/sync.hpp"
#include "core/versions.hpp"

namespace vornalith {
namespace {

constexpr std::size_t kTopics = 10'000;

// Each new topic goes under one of the last 8 made, as a user adds children and
// siblings around the selection; every 10th gets a style, every 7th a note, and there
// is one connection per 100 topics.
MindMap bench_map() {
  MindMap map = MindMap::create(1, "Bench", 0);
  map.device = 3;
  std::vector<NodeId> made{map.root};
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  while (map.nodes.size() < kTopics) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const NodeId parent = made[made.size() - 1 - (seed >> 33) % std::min<std::size_t>(made.size(), 8)];
    const NodeId id = *map.insert_child(parent, {}, "Topic number " + std::to_string(made.size()));
    Node& n = *map.node_mut(id);
    if (made.size() % 10 == 0) {
      n.style.bold = true;
      n.style.color = Rgb{10, 20, 30};
      n.style.shape = TopicShape::Rounded;
    }
    if (made.size() % 7 == 0) n.note = "A note that says a little more about this topic.";
    made.push_back(id);
  }
  for (std::size_t i = 1; i + 50 < made.size(); i += 100) (void)map.connect(made[i], made[i + 50]);
  return map;
}

const MindMap& fixture() {
  static const MindMap map = bench_map();
  return map;
}

std::string hash(std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); }

void BM_Diff1Percent(benchmark::State& state) {
  const MindMap& older = fixture();
  MindMap newer = older;
  std::size_t i = 0;
  for (auto& [id, node] : newer.nodes)
    if (i++ % 100 == 0) node.text += " (edited)";
  for (auto _ : state) {
    Patch p = diff::diff(older, newer);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Diff1Percent)->Unit(benchmark::kMillisecond);

void BM_CommitSingleEdit(benchmark::State& state) {
  MindMap map = fixture();
  Replica replica(3);
  (void)replica.commit(map, hash);
  Node& edited = *map.node_mut(NodeId{(std::uint64_t{3} << 32) | 5000});
  std::uint64_t n = 0;
  for (auto _ : state) {
    edited.text = "Edit " + std::to_string(n++);
    EntryMap written = replica.commit(map, hash);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_CommitSingleEdit)->Unit(benchmark::kMicrosecond);

void BM_CommitFirst(benchmark::State& state) {
  const MindMap& map = fixture();
  for (auto _ : state) {
    Replica replica(3);
    EntryMap written = replica.commit(map, hash);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_CommitFirst)->Unit(benchmark::kMillisecond);

void BM_BuildFromScratch(benchmark::State& state) {
  Replica source(3);
  (void)source.commit(fixture(), hash);
  const MindMap base = MindMap::create(1, "Bench", 0);
  // Filling and dropping the replica and the map are left out of the timing.
  std::optional<Replica> replica;
  MindMap built;
  for (auto _ : state) {
    state.PauseTiming();
    replica.emplace(4);
    replica->load(source.entries());
    built = MindMap();
    state.ResumeTiming();
    built = replica->build(base, {});
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildFromScratch)->Unit(benchmark::kMillisecond);

// The stored form of a whole replica, as a save writes it after the replica changed.
void BM_StoredForm(benchmark::State& state) {
  Replica replica(3);
  (void)replica.commit(fixture(), hash);
  for (auto _ : state) {
    std::string text = replica.to_json();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StoredForm)->Unit(benchmark::kMillisecond);

void BM_HistoryRecord(benchmark::State& state) {
  MindMap map = fixture();
  History history;
  std::uint64_t n = 0;
  for (auto _ : state) {
    map.next_id = 100'000 + n++;  // each state differs from the one before
    history.record(map);
  }
}
BENCHMARK(BM_HistoryRecord)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith
