// Find-in-map over a 10,000-topic map where every topic has a note and two comments and
// every fifth a link (goal: under 5 ms per query). The miss is the worst case: every
// part of every topic is lowered and tried.
//   Search1M_*: the whole search on one core over the balanced map of a million topics
//     of the large-map measures (20 characters of made-up words each): a miss, a word in
//     a few topics, and a letter in nearly all (a million results to make).
#include "core/search.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

std::string words(std::mt19937& rng, std::size_t count) {
  static const char* const kWords[] = {"alpha", "Beta", "gamma", "delta", "\xC3\xA9t\xC3\xA9", "Review", "plan",
                                       "budget", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "launch",
                                       "team", "risk", "Notes", "follow-up"};
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out += rng() % 7 == 0 ? "\n" : " ";
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

MindMap big_map() {
  std::mt19937 rng(11);
  MindMap map = MindMap::create(1, "Root", 0);
  std::vector<NodeId> ids{map.root};
  for (int k = 0; k < 10'000; ++k) {
    const NodeId parent = ids[rng() % ids.size()];
    const NodeId id = *map.insert_child(parent, std::nullopt, words(rng, 3));
    Node& node = *map.node_mut(id);
    node.note = words(rng, 30);
    node.comments = {{words(rng, 8), 0}, {words(rng, 8), 0}};
    if (k % 5 == 0) node.link = "https://example.com/" + std::to_string(k);
    ids.push_back(id);
  }
  return map;
}

void run_over(benchmark::State& state, const MindMap& map, std::string_view query) {
  std::size_t hits = 0;
  for (auto _ : state) {
    auto matches = search::search(map, query);
    hits = matches.size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void run(benchmark::State& state, std::string_view query) { run_over(state, big_map(), query); }

void run_million(benchmark::State& state, std::string_view query) {
  static const MindMap map = bench::balanced_map(1'000'000);
  run_over(state, map, query);
}

void BM_Search10k_Miss(benchmark::State& state) { run(state, "zebra"); }
void BM_Search10k_CommonWord(benchmark::State& state) { run(state, "review"); }
void BM_Search10k_NonAscii(benchmark::State& state) { run(state, "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 x"); }
void BM_Search10k_SingleLetter(benchmark::State& state) { run(state, "  A  "); }
void BM_Search1M_Miss(benchmark::State& state) { run_million(state, "zebra"); }
void BM_Search1M_Word(benchmark::State& state) { run_million(state, "kaloka"); }
void BM_Search1M_Letter(benchmark::State& state) { run_million(state, "a"); }
BENCHMARK(BM_Search1M_Miss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search1M_Word)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search1M_Letter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search10k_Miss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search10k_CommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search10k_NonAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search10k_SingleLetter)->Unit(benchmark::kMillisecond);

}  // namespace
