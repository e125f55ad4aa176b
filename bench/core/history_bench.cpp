// Undo at scale on a 10,000-topic map (balanced, fan-out 6, 20-character texts): one
// edit as the editor makes it (copy the map, change one topic's text, compare with the
// copy, History::record), the memory that 200 such edits hold, and the equality of two
// copies that share every topic.
// Goals: one edit under 0.1 ms; 200 edits add under 30 MB; equality of sharing copies
// under 0.05 ms.
// DeleteBranchWithSnapshot/N: the edit pattern deleting the root's first child of a
// balanced map of N topics (a sixth of it), the snapshot sharing the branch; undone
// outside the timed part. Goal: under 20 ms at a million topics, so that the frame of the
// key stays within 50 ms.
// The "added_MB" counter is the heap growth (mallinfo2: arena bytes in use plus mapped
// blocks) across 200 edits, the map itself built beforehand.
#include "bench/support/maps.hpp"
#include "core/history.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vornalith {
namespace {

constexpr std::size_t kTopics = 10'000;
constexpr std::size_t kTextLength = 20;

std::string text_of(std::uint64_t n, const char* prefix) {
  std::string text = prefix + std::to_string(n);
  text.resize(kTextLength, '.');
  return text;
}

MindMap balanced_map() { return bench::balanced_map(kTopics, 1, "Bench"); }

// The edit pattern of the editor: the copy that becomes the undo snapshot, the change,
// the change check, the record.
void edit(MindMap& map, History& history, std::uint64_t step) {
  MindMap before = map;
  // Topics scattered over the map, so snapshots differ in different places.
  const NodeId target{(step * 7919) % kTopics};
  map.node_mut(target)->text = text_of(step, "Edited ");
  if (!(map == before)) history.record(before);
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_EditWithUndoSnapshot(benchmark::State& state) {
  MindMap map = balanced_map();
  History history;
  std::uint64_t step = 0;
  // Start from a full history, the steady state of a long session.
  for (; step < History::kLimit; ++step) edit(map, history, step);
  for (auto _ : state) edit(map, history, step++);
}
BENCHMARK(BM_EditWithUndoSnapshot)->Unit(benchmark::kMicrosecond);

void BM_MemoryOf200Edits(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    MindMap map = balanced_map();
    History history;
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    state.ResumeTiming();
    for (std::uint64_t step = 0; step < 200; ++step) edit(map, history, step);
    state.PauseTiming();
    const std::size_t after = heap_in_use();
    state.counters["added_MB"] =
        (static_cast<double>(after) - static_cast<double>(before)) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(history);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MemoryOf200Edits)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EqualityOfSharingCopies(benchmark::State& state) {
  const MindMap map = balanced_map();
  const MindMap copy = map;
  for (auto _ : state) benchmark::DoNotOptimize(map == copy);
}
BENCHMARK(BM_EqualityOfSharingCopies)->Unit(benchmark::kMicrosecond);

// Undo and redo over a full history: a snapshot becomes the map (repaired) and back.
void BM_UndoRedo(benchmark::State& state) {
  MindMap map = balanced_map();
  History history;
  for (std::uint64_t step = 0; step < History::kLimit; ++step) edit(map, history, step);
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.undo(map));
    benchmark::DoNotOptimize(history.redo(map));
  }
}
BENCHMARK(BM_UndoRedo)->Unit(benchmark::kMicrosecond);

void BM_DeleteBranchWithSnapshot(benchmark::State& state) {
  MindMap map = bench::balanced_map(static_cast<std::size_t>(state.range(0)), 1, "Bench");
  const NodeId branch = map.children(map.root)[0];
  History history;
  for (auto _ : state) {
    MindMap before = map;
    map.remove(branch);
    if (!(map == before)) history.record(before);
    state.PauseTiming();
    benchmark::DoNotOptimize(history.undo(map));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteBranchWithSnapshot)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vornalith
