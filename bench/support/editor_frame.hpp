// An editor on a map in the headless harness at the window's default size (1280 × 820),
// for the benchmarks of what one piece of the editor frame costs: whole editor frames set
// the scene up (layout, selection, open panels), then `piece_frame` draws one piece alone
// over the layout the editor's last frame left and times it. The render benchmarks time
// whole frames alone (`timed_frame`, `pan_frame`) on large maps.
// Threading: the benchmark's thread only (the harness is single-threaded).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <utility>

#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::bench {

using Clock = std::chrono::steady_clock;

// The seconds from `start` to now.
inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class EditorFrames {
 public:
  // The harness starts with whole editor frames; nothing is drawn until the first settle.
  explicit EditorFrames(MindMap m)
      : map(std::move(m)),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { whole_frame(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {}
  EditorFrames(const EditorFrames&) = delete;
  EditorFrames& operator=(const EditorFrames&) = delete;

  // A whole editor frame over the window; `elapsed` is its time.
  void whole_frame(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    const auto start = Clock::now();
    (void)editor.ui(ctx, region, map, palette, true, false, nullptr, nullptr);
    elapsed = seconds_since(start);
  }

  // A frame in which `piece` alone draws, over the layout of the editor's last frame with
  // the whole window as canvas; `elapsed` is the time of `piece`.
  void piece_frame(toolkit::Context& ctx, const std::function<void(editor::Frame&)>& piece) {
    toolkit::testing::RootWindow root;
    History scratch;
    editor::Frame f(ctx, map, scratch, editor.selection, palette, region, true, false, nullptr, nullptr,
                    editor.canvas().layout());
    f.canvas = region;
    const auto start = Clock::now();
    piece(f);
    elapsed = seconds_since(start);
  }

  // From now on every harness frame draws only `piece` (see piece_frame).
  void draw_only(std::function<void(editor::Frame&)> piece) {
    h.set_ui([this, piece = std::move(piece)](toolkit::Context& ctx) { piece_frame(ctx, piece); });
  }

  // The benchmark loop: one harness frame an iteration, timed by what the frame measured.
  void time_frames(benchmark::State& state) {
    for (auto _ : state) {
      h.frame();
      state.SetIterationTime(elapsed);
    }
  }

  // Settles with the pointer over the middle of the window, so that every frame looks the
  // hovered topic up. The accessibility tree is built only when `described`: in the
  // running app nothing reads it unless a reader listens.
  void hover_middle(bool described) {
    h.ctx().a11y().set_listening(described);
    h.move(region.center());
    h.settle();
  }

  // The first layout of a large map is made on the canvas's worker: waits up to `limit`
  // for it and settles, so that the frames timed are those of the open map, not of its
  // progress card.
  void wait_for_layout(std::chrono::milliseconds limit) {
    (void)editor.canvas().wait_for_worker(limit);
    h.settle();
  }

  // One harness frame; the time it measured, in seconds.
  double timed_frame() {
    h.frame();
    return elapsed;
  }

  // One frame with the view panned by `dx` points; its time in seconds.
  double pan_frame(float dx) {
    editor.view.pan.x += dx;
    return timed_frame();
  }

  MindMap map;
  editor::Editor editor;
  Palette palette = Palette::light();
  toolkit::Rect region{{0, 0}, {1280, 820}};
  double elapsed = 0;
  toolkit::testing::Harness h;
};

}  // namespace vornalith::bench
