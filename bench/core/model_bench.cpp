// Map document on a 100,000-topic map: building by insert_child, dfs, clone, equality,
// and repair of a sound map.
// Goals, per topic on one core: dfs and equality under 50 ns, clone under 200 ns.
// The "per_topic" counter reads as time per topic. A clone shares its topics, so clone
// and the equality of a map with its clone cost per chunk of topics; the equality of two
// maps that share nothing reads every topic.
#include "core/model.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vornalith {
namespace {

constexpr std::size_t kTopics = 100'000;

// Two shapes, both with texts longer than the small-string buffer:
//   kNearby: each new topic goes under one of the 8 topics made last, as a user adds
//            children and siblings around the selection, or an outline import does;
//   kRandom: each new topic goes under any topic made so far, so that the visiting
//            order and the id order have nothing in common: the worst case for dfs.
enum Shape : int { kNearby = 0, kRandom = 1 };

MindMap build_map(std::size_t topics, Shape shape) {
  MindMap map = MindMap::create(1, "Bench", 0);
  std::vector<NodeId> made{map.root};
  made.reserve(topics);
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  while (map.nodes.size() < topics) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::size_t pick = static_cast<std::size_t>(seed >> 33);
    const std::size_t window = shape == kRandom ? made.size() : std::min<std::size_t>(made.size(), 8);
    const NodeId parent = made[made.size() - 1 - pick % window];
    made.push_back(*map.insert_child(parent, {}, "Topic number " + std::to_string(made.size())));
  }
  return map;
}

const MindMap& shared_map(Shape shape) {
  // Read back from storage, as the maps that edits work on are: the reader lays each
  // topic's text and children out beside the topic. (A copy would share the built
  // map's topics where they lie.)
  auto read_back = [](const MindMap& built) {
    std::string json;
    built.to_json(json);
    return *MindMap::from_json(json);
  };
  static const MindMap nearby = read_back(build_map(kTopics, kNearby));
  static const MindMap random = read_back(build_map(kTopics, kRandom));
  return shape == kRandom ? random : nearby;
}

Shape shape_of(const benchmark::State& state) { return static_cast<Shape>(state.range(0)); }

void per_topic(benchmark::State& state) {
  state.counters["per_topic"] = benchmark::Counter(
      static_cast<double>(kTopics), benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}

void BM_BuildByInsertChild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_map(kTopics, shape_of(state)));
  per_topic(state);
}
BENCHMARK(BM_BuildByInsertChild)->Unit(benchmark::kMillisecond)->ArgName("random")->Arg(kNearby)->Arg(kRandom);

void BM_Dfs(benchmark::State& state) {
  const MindMap& map = shared_map(shape_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(map.dfs());
  per_topic(state);
}
BENCHMARK(BM_Dfs)->Unit(benchmark::kMillisecond)->ArgName("random")->Arg(kNearby)->Arg(kRandom);

void BM_Clone(benchmark::State& state) {
  const MindMap& map = shared_map(shape_of(state));
  for (auto _ : state) {
    MindMap copy = map;
    benchmark::DoNotOptimize(copy);
  }
  per_topic(state);
}
BENCHMARK(BM_Clone)->Unit(benchmark::kMillisecond)->ArgName("random")->Arg(kNearby)->Arg(kRandom);

// The copy alone, its release outside the timing.
void BM_CloneWithoutRelease(benchmark::State& state) {
  const MindMap& map = shared_map(shape_of(state));
  for (auto _ : state) {
    auto copy = std::make_unique<MindMap>(map);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  per_topic(state);
}
BENCHMARK(BM_CloneWithoutRelease)->Unit(benchmark::kMillisecond)->ArgName("random")->Arg(kNearby)->Arg(kRandom);

void BM_Equality(benchmark::State& state) {
  const MindMap& map = shared_map(shape_of(state));
  const MindMap copy = map;
  for (auto _ : state) benchmark::DoNotOptimize(map == copy);
  per_topic(state);
}
BENCHMARK(BM_Equality)->Unit(benchmark::kMillisecond)->ArgName("random")->Arg(kNearby)->Arg(kRandom);

// Two maps read apart from one stored text: equal, sharing no topic.
void BM_EqualityOfUnsharedMaps(benchmark::State& state) {
  const MindMap& map = shared_map(shape_of(state));
  std::string json;
  map.to_json(json);
  const MindMap other = *MindMap::from_json(json);
  for (auto _ : state) benchmark::DoNotOptimize(map == other);
  per_topic(state);
}
BENCHMARK(BM_EqualityOfUnsharedMaps)->Unit(benchmark::kMillisecond)->ArgName("random")->Arg(kNearby)->Arg(kRandom);

// Every map taken from outside is repaired before use; on a sound map it changes nothing.
void BM_RepairSoundMap(benchmark::State& state) {
  const MindMap& map = shared_map(shape_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<MindMap>(map);
    state.ResumeTiming();
    benchmark::DoNotOptimize(copy->repair());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  per_topic(state);
}
BENCHMARK(BM_RepairSoundMap)->Unit(benchmark::kMillisecond)->ArgName("random")->Arg(kNearby)->Arg(kRandom);

}  // namespace
}  // namespace vornalith
