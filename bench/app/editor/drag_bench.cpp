// Dragging topics on a 10,000-topic map (fan-out 6, topics of 20 characters, as in the
// canvas benchmarks), on one core:
//   Resolve/root: `drag::resolve` at the root's middle, the topic met last by the
//     topmost-first walk, so every topic is looked at. Resolve/empty: at a point no
//     topic covers, the empty-canvas rules after the whole walk. Goal: under 0.2 ms.
//   DropBranch: dropping a 1,000-topic branch onto another topic through the edit
//     pattern (clone, drop, compare, undo snapshot). Goal: under 4 ms.
// The map is put back outside the timed part of each iteration.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/editor/drag.hpp"
#include "app/editor/editor.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

struct Bench : bench::EditorFrames {
  Bench() : EditorFrames(bench::branched_map()) { h.settle(); }

  const render::MapLayout& layout() const { return editor.canvas().layout(); }
  NodeId branch() const { return map.children(map.root)[0]; }
};

void resolve(benchmark::State& state, bool on_root) {
  Bench b;
  const LayoutBox* root = b.layout().box(b.map.root);
  const ImVec2 q = on_root ? ImVec2{root->x + root->w / 2, root->y + root->h / 2}
                           : ImVec2{b.layout().bounds.max.x + 500, b.layout().bounds.max.y + 500};
  const std::vector<NodeId> dragged{b.map.children(b.branch())[0]};
  for (auto _ : state) benchmark::DoNotOptimize(editor::drag::resolve(b.map, b.layout(), dragged, q));
}
BENCHMARK_CAPTURE(resolve, root, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resolve, empty, false)->Unit(benchmark::kMillisecond);

void DropBranch(benchmark::State& state) {
  Bench b;
  const MindMap original = b.map;
  const std::vector<NodeId> dragged{b.branch()};
  const NodeId onto = b.map.children(b.map.root)[1];
  const editor::DropTarget target{editor::DropTarget::Child{onto, std::nullopt}};
  for (auto _ : state) {
    editor::Edits edits = b.editor.edits(b.map);
    edits.edit([&](MindMap& m) { editor::drag::drop(m, target, dragged); });
    benchmark::DoNotOptimize(edits.changed());
    state.PauseTiming();
    b.map = original;
    state.ResumeTiming();
  }
}
BENCHMARK(DropBranch)->Unit(benchmark::kMillisecond);

}  // namespace
