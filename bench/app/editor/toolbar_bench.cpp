// What the bars over the canvas add to an editor frame, on one core, with the 10,000-topic
// balanced map of the canvas benchmarks open (1280 × 820): the map bar, the tool bar with
// six participants (five avatars and "+1"), the view bar, the focus-mode banner and three
// toasts, drawn as `Editor::ui` draws them (over the layout of the editor's last frame),
// timed from the first bar to the last toast.
//   Bars/10000: goal under 0.2 ms.
//   BarsWithMenuOpen/10000: the same with the Export menu dropped down.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/toolbar.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

struct Bench : bench::EditorFrames {
  explicit Bench(bool menu) : EditorFrames(bench::balanced_map(10'000)) {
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
    draw_only([this](editor::Frame& f) {
      editor::toolbar::top_left(editor, f);
      editor::toolbar::top_right(editor, f);
      editor::toolbar::bottom_right(editor, f);
      editor::toolbar::banner(editor, f);
      editor::toolbar::toasts(toasts, f);
    });
    h.settle();
  }

  std::vector<editor::Toast> toasts;
};

void bars(benchmark::State& state, bool menu) {
  Bench b(menu);
  b.time_frames(state);
}

void BM_Bars(benchmark::State& state) { bars(state, false); }
void BM_BarsWithMenuOpen(benchmark::State& state) { bars(state, true); }

}  // namespace

BENCHMARK(BM_Bars)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarsWithMenuOpen)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
