// Editor commands and typing on a 10,000-topic map (fan-out 6, topics of 20 characters,
// as in the canvas benchmarks), on one core, each with its undo snapshot:
//   TypedCharacter/10000: one character typed into the inline editor, to the end of the
//     next `Editor::ui` (1280 x 820, zoom 1 on the root). EditingFrame/10000 is the same
//     frame without typing, side by side. Goals: under 3 ms, at most 0.5 ms above the
//     frame without typing.
//   AddChild: `Editor::add_child` of the root. Goal: under 3 ms.
//   DeleteBranch: `Editor::delete_selected` of a 1,000-topic branch. Goal: under 4 ms.
//   PasteClip: `Editor::paste` of a kept 1,000-topic branch. Goal: under 5 ms.
//   Undo: undoing the deletion of the 1,000-topic branch. Goal: under 3 ms.
// The map is put back outside the timed part of each iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/editor/actions.hpp"
#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;
using Clock = std::chrono::steady_clock;

// A 10,000-topic balanced map whose root's first child heads a branch of 1,000 topics.
MindMap bench_map() {
  MindMap map = MindMap::create(1, "A balanced map", 0);
  std::uint32_t seed = 11;
  const NodeId branch = *map.insert_child(map.root, std::nullopt, bench::twenty_characters(seed));
  bench::fill_balanced(map, branch, 1'000 + 1, seed);
  bench::fill_balanced(map, map.root, 10'000, seed);
  return map;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Bench {
  Bench()
      : map(bench_map()),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.settle();
    editor.view.fit_request = false;
    editor.view.zoom = 1;
    editor.view.pan = {640, 410};
    h.settle();
  }

  void run(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(editor.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, nullptr));
    elapsed = seconds_since(start);
  }

  NodeId branch() const { return map.children(map.root)[0]; }

  MindMap map;
  editor::Editor editor;
  Palette palette = Palette::light();
  double elapsed = 0;
  toolkit::testing::Harness h;
};

void typing(benchmark::State& state, bool type) {
  Bench b;
  editor::Edits edits = b.editor.edits(b.map);
  b.editor.start_editing(edits, b.map.children(b.map.root)[1], std::string("x"));
  b.h.settle();
  std::size_t typed = 0;
  for (auto _ : state) {
    if (++typed % 30 == 0) {
      // Untimed: the field's text back to one character, so the text stays short.
      b.editor.interaction.editing->text.assign(1, 'x');
      b.h.frame();
    }
    if (type) b.h.type("y");
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
}

void BM_TypedCharacter(benchmark::State& state) { typing(state, true); }
void BM_EditingFrame(benchmark::State& state) { typing(state, false); }

void BM_AddChild(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    editor::Edits edits = b.editor.edits(b.map);
    b.editor.selection.primary = b.map.root;
    const auto start = Clock::now();
    b.editor.add_child(edits);
    state.SetIterationTime(seconds_since(start));
    b.editor.commit_editing(edits);  // left blank: the topic and its snapshot go again
  }
}

void BM_DeleteBranch(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    editor::Edits edits = b.editor.edits(b.map);
    b.editor.selection.primary = b.branch();
    const auto start = Clock::now();
    b.editor.delete_selected(edits);
    state.SetIterationTime(seconds_since(start));
    edits.undo();
  }
}

void BM_Undo(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    editor::Edits edits = b.editor.edits(b.map);
    b.editor.selection.primary = b.branch();
    b.editor.delete_selected(edits);
    const auto start = Clock::now();
    edits.undo();
    state.SetIterationTime(seconds_since(start));
  }
}

void BM_PasteClip(benchmark::State& state) {
  Bench b;
  b.editor.selection.primary = b.branch();
  b.editor.copy(b.h.ctx(), b.map);
  const NodeId target = b.map.children(b.map.root)[1];
  for (auto _ : state) {
    editor::Edits edits = b.editor.edits(b.map);
    b.editor.selection.primary = target;
    const auto start = Clock::now();
    b.editor.paste(b.h.ctx(), edits, std::nullopt);
    state.SetIterationTime(seconds_since(start));
    edits.undo();
  }
}

}  // namespace

BENCHMARK(BM_TypedCharacter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditingFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddChild)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteBranch)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteClip)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Undo)->UseManualTime()->Unit(benchmark::kMillisecond);
