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
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;
using bench::Clock;
using bench::seconds_since;

// Whole editor frames at zoom 1 with the root in the window's middle.
struct Bench : bench::EditorFrames {
  Bench() : EditorFrames(bench::branched_map()) {
    h.settle();
    editor.view.fit_request = false;
    editor.view.zoom = 1;
    editor.view.pan = {640, 410};
    h.settle();
  }

  NodeId branch() const { return map.children(map.root)[0]; }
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
