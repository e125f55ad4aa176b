// What the bars over the canvas add to an editor frame, on one core, with the 10,000-topic
// balanced map of the canvas benchmarks open (1280 × 820): the map bar, the tool bar with
// six participants (five avatars and "+1"), the view bar, the focus-mode banner and three
// toasts, drawn as `Editor::ui` draws them (over the layout of the editor's last frame),
// timed from the first bar to the last toast.
//   Bars/10000: goal under 0.2 ms.
//   BarsWithMenuOpen/10000: the same with the Export menu dropped down.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/toolbar.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;
using Clock = std::chrono::steady_clock;

MindMap bench_map() {
  MindMap map = MindMap::create(1, "A balanced map", 0);
  std::uint32_t seed = 11;
  bench::fill_balanced(map, map.root, 10'000, seed);
  return map;
}

struct Bench {
  explicit Bench(bool menu)
      : map(bench_map()),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { whole_frame(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    std::map<std::string, cloud::Peer> peers;
    for (int i = 0; i < 6; ++i) {
      cloud::Peer p;
      p.name = "Participant " + std::to_string(i);
      p.color = "#14C8B4";
      peers["key" + std::to_string(i)] = p;
    }
    editor.set_peers(peers);
    editor.view.focus = map.children(map.root)[0];
    h.settle();
    for (const char* text : {"Exported PNG", "Copied as Markdown", "Shared. Invite people by email, or turn on link access."})
      toasts.push_back({text, 1e9});
    if (menu) (void)h.click("Export");
    h.settle();
    // From here on only the bars are drawn, over the layout the editor's frames left.
    h.set_ui([this](toolkit::Context& ctx) { bars(ctx); });
    h.settle();
  }

  void whole_frame(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    (void)editor.ui(ctx, region, map, palette, true, false, nullptr, nullptr);
  }

  void bars(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    History scratch;
    editor::Frame f(ctx, map, scratch, editor.selection, palette, region, true, false, nullptr, nullptr,
                    editor.canvas().layout());
    f.canvas = region;
    const auto start = Clock::now();
    editor::toolbar::top_left(editor, f);
    editor::toolbar::top_right(editor, f);
    editor::toolbar::bottom_right(editor, f);
    editor::toolbar::banner(editor, f);
    editor::toolbar::toasts(toasts, f);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }

  MindMap map;
  editor::Editor editor;
  Palette palette = Palette::light();
  toolkit::Rect region{{0, 0}, {1280, 820}};
  std::vector<editor::Toast> toasts;
  double elapsed = 0;
  toolkit::testing::Harness h;
};

void bars(benchmark::State& state, bool menu) {
  Bench b(menu);
  for (auto _ : state) {
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
}

void BM_Bars(benchmark::State& state) { bars(state, false); }
void BM_BarsWithMenuOpen(benchmark::State& state) { bars(state, true); }

}  // namespace

BENCHMARK(BM_Bars)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarsWithMenuOpen)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
