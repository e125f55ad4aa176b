// Editor frames on a flat map: the root with N children and nothing below them (what a
// pasted outline of N lines at one level becomes), on a 1280 x 820 canvas, with the pointer
// over it. Every child's branch leaves the root, so a view that shows the root meets
// every branch's reach; painting must still cost what the view shows.
//   EditorFlat/N: the view a newly opened map gets (fitted, which for these heights is
//     the smallest zoom), one frame per iteration: layout update, paint, hover and the
//     hand-over of the shapes to ImGui (`Editor::ui`). Goal: under 16 ms at 300,000.
//   EditorFlatZoomedIn/N: zoom 1 on the root (a screenful of children).
// The counters give the draw list's vertices of the frame (what the GL side rasterises).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <utility>

#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;

struct Canvas {
  explicit Canvas(std::size_t children)
      : map(bench::flat_map(children + 1)),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.ctx().a11y().set_listening(false);
    h.move({640, 410});
    h.settle();
    // The layout of a large map is made on the canvas's worker: the frames timed are
    // those of the open map, not of its progress card.
    (void)editor.canvas().wait_for_worker(std::chrono::minutes(5));
    h.settle();
  }

  void run(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(editor.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, nullptr));
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  double pan_frame(float dx) {
    editor.view.pan.x += dx;
    h.frame();
    return elapsed;
  }

  MindMap map;
  editor::Editor editor;
  Palette palette = Palette::light();
  double elapsed = 0;
  toolkit::testing::Harness h;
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

void BM_EditorFlat(benchmark::State& state) { frames(state, 0); }
void BM_EditorFlatZoomedIn(benchmark::State& state) { frames(state, 1); }

BENCHMARK(BM_EditorFlat)->Arg(100'000)->Arg(300'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFlatZoomedIn)->Arg(100'000)->Arg(300'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
