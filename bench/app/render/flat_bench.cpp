// Editor frames on a flat map: the root with N children and nothing below them (what a
// pasted outline of N lines at one level becomes), on a 1280 x 820 canvas, with the pointer
// over it. Every child's branch leaves the root, so a view that shows the root meets
// every branch's reach; painting must still cost what the view shows.
//   EditorFlat/N: the view a newly opened map gets (fitted, which for these heights is
//     the smallest zoom), one frame per iteration: layout update, paint, hover and the
//     hand-over of the shapes to ImGui (`Editor::ui`). Goal: under 16 ms at 300,000.
//   EditorFlatZoomedIn/N: zoom 1 on the root (a screenful of children).
//   EditorFlatZoomedOut/N: zoom 0.3 on the root, where the branches to the children just
//     beyond the view cross it in a sheaf of strokes a fraction of a point apart.
//   EditorFlatAtZoom/N/Z: zoom Z/100 on the root, the zooms a wheel passes through
//     between the fitted view and a normal one.
//   EditorFlatKey/N/K: the fitted view, one key an iteration, its frame timed: K 0 Ctrl+=
//     and Ctrl+- in turn (the view zoomed about its middle), 1 Ctrl+' (the grid on and
//     off), 2 Down and Up in turn with a child of the root selected, 3 Ctrl+' with the
//     root selected (its context bar drawn every frame).
// The counters give the draw list's vertices of the frame (what the GL side rasterises).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <utility>

#include "app/editor/editor.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

// An editor on a flat map of `children` children under the root, its first layout made,
// with the pointer over the canvas.
struct Canvas : bench::EditorFrames {
  explicit Canvas(std::size_t children) : EditorFrames(bench::flat_map(children + 1)) {
    hover_middle(false);
    // The frames timed are those of the open map, not of its progress card.
    wait_for_layout(std::chrono::minutes(5));
  }
};

void frames(benchmark::State& state, float zoom) {
  Canvas canvas(static_cast<std::size_t>(state.range(0)));
  if (zoom > 0) {
    canvas.editor.view.zoom = zoom;
    canvas.editor.view.pan = {640, 410};
  }
  for (int i = 0; i < 4; ++i) canvas.pan_frame(i % 2 == 0 ? 1.0f : -1.0f);  // caches warm
  int i = 0;
  for (auto _ : state) state.SetIterationTime(canvas.pan_frame(++i % 2 == 0 ? 1.0f : -1.0f));
  state.counters["topics"] = static_cast<double>(canvas.map.nodes.size());
  state.counters["zoom"] = canvas.editor.view.zoom;
  if (const ImDrawData* drawn = ImGui::GetDrawData(); drawn && drawn->Valid)
    state.counters["vertices"] = static_cast<double>(drawn->TotalVtxCount);
}

void keys(benchmark::State& state) {
  Canvas canvas(static_cast<std::size_t>(state.range(0)));
  const int kind = static_cast<int>(state.range(1));
  using toolkit::input::Key;
  const toolkit::input::Modifiers cmd = toolkit::input::Modifiers::cmd();
  if (kind == 2) {
    canvas.editor.selection.primary = canvas.map.children(canvas.map.root)[1000];
    canvas.h.settle();
  }
  if (kind == 3) {
    canvas.editor.selection.primary = canvas.map.root;
    canvas.h.settle();
  }
  const auto press = [&](int i) {
    if (kind == 0) canvas.h.key(i % 2 == 0 ? Key::Equals : Key::Minus, cmd);
    if (kind == 1 || kind == 3) canvas.h.key(Key::Quote, cmd);
    if (kind == 2) canvas.h.key(i % 2 == 0 ? Key::Down : Key::Up);
  };
  for (int i = 0; i < 4; ++i) {  // caches warm
    press(i);
    canvas.h.settle();
  }
  int i = 0;
  for (auto _ : state) {
    press(++i);
    // The frame that takes the key; then whatever it asked for, untimed.
    state.SetIterationTime(canvas.timed_frame());
    state.PauseTiming();
    canvas.h.settle();
    state.ResumeTiming();
  }
  state.counters["topics"] = static_cast<double>(canvas.map.nodes.size());
}

void BM_EditorFlat(benchmark::State& state) { frames(state, 0); }
void BM_EditorFlatZoomedIn(benchmark::State& state) { frames(state, 1); }
void BM_EditorFlatZoomedOut(benchmark::State& state) { frames(state, 0.3f); }
void BM_EditorFlatAtZoom(benchmark::State& state) { frames(state, static_cast<float>(state.range(1)) / 100); }

BENCHMARK(BM_EditorFlat)->Arg(100'000)->Arg(300'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(keys)->Name("BM_EditorFlatKey")->ArgsProduct({{300'000}, {0, 1, 2, 3}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFlatZoomedIn)->Arg(100'000)->Arg(300'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFlatZoomedOut)->Arg(300'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFlatAtZoom)
    ->ArgsProduct({{300'000}, {5, 10, 20, 40, 50, 60, 70}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
