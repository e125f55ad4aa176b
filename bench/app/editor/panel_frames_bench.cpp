// What a whole editor frame costs while a panel is open over the 10,000-topic balanced
// map (1280 × 820, one core), in the frames where nothing but a repaint happens (a
// toast, a remote pointer, the cursor blinking) and in those where the map changes:
//   HistoryPanelFrame/500: the version-history panel open with 500 versions, no preview.
//   PreviewFrame/10000: the preview of a 10,000-topic version with its changes shown,
//     the open map differing in a few topics.
//   PreviewFrameMapEdited/10000: the same, one topic of the open map renamed before each
//     frame (as a remote edit of a shared map does): the comparison is made again.
//   FindFrame/10000: find-in-map open on a query with three hits, nothing typed.
//   FindFrameMapEdited/10000: the same, one topic renamed before each frame.
// Each iteration is one whole frame of the headless toolkit around `Editor::ui`; read the
// CPU column (the time of this thread: the machine the figures are taken on is shared).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/version_history.hpp"
#include "app/palette.hpp"
#include "app/store/store.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'773'133'500;

enum class Open : std::uint8_t { History, Preview, Find };

struct Bench {
  Bench(Open open, std::size_t versions)
      : map(bench::balanced_map(10'000)),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { frame(ctx); }, toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.motion().reduced = true;
    editor.version_history.clock = [] { return kNow; };
    ids = map.dfs();
    book.load(map.id);
    std::vector<Version>& list = book.index[map.id];
    for (std::size_t i = 0; i < versions; ++i)
      list.push_back(Version{1'000 + i, map.id, kNow - static_cast<UnixSeconds>(i) * 3'600, std::nullopt,
                             std::nullopt, VersionKind::Auto, 10'000, Stats{3, 1, 2}});
    switch (open) {
      case Open::History: editor.version_history.open = true; break;
      case Open::Preview: {
        // Recorded as the app records a version (the snapshot goes through the store),
        // then the open map moves on: five topics renamed, one added.
        const std::optional<Version> recorded = book.save(map, VersionKind::Named, "Before the edits", kNow);
        for (std::size_t i = 1; i <= 5; ++i) map.node_mut(ids[i * 1'000])->text = "renamed since";
        (void)map.insert_child(map.root, std::nullopt, "added since");
        editor.version_history.open = true;
        editor.version_history.preview = editor::version_history::Preview{.version = *recorded, .show_changes = true};
        break;
      }
      case Open::Find: {
        for (std::size_t i : {ids.size() / 4, ids.size() / 2, ids.size() - 1}) map.node_mut(ids[i])->text = "a needle";
        h.settle();
        editor.search.open = true;
        editor.search.focus_field = true;
        h.settle();
        h.type("needle");
        break;
      }
    }
    h.settle();
    if (open == Open::Preview) {
      editor.version_history.preview->pan = {640, 410};
      editor.version_history.preview->zoom = 1;
      h.settle();
    }
  }

  void frame(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    (void)editor.ui(ctx, region, map, palette, true, false, &book, nullptr);
  }

  // Renames a topic far from the root, as an edit that arrives between frames does.
  void edit_map() {
    const NodeId id = ids[1 + (edits++ % (ids.size() - 1))];
    map.node_mut(id)->text = "edited " + std::to_string(edits);
  }

  MindMap map;
  std::vector<NodeId> ids;
  std::size_t edits = 0;
  editor::Editor editor;
  store::VersionBook book{store::Kv::with(store::Backend::Memory{}), [] { return std::optional<std::uint64_t>(1); }};
  Palette palette = Palette::light();
  toolkit::Rect region{{0, 0}, {1280, 820}};
  toolkit::testing::Harness h;
};

void run(benchmark::State& state, Bench& b, bool edit) {
  for (auto _ : state) {
    if (edit) b.edit_map();
    b.h.frame();
  }
}

void BM_HistoryPanelFrame(benchmark::State& state) {
  Bench b(Open::History, static_cast<std::size_t>(state.range(0)));
  run(state, b, false);
}

void BM_PreviewFrame(benchmark::State& state) {
  Bench b(Open::Preview, 0);
  run(state, b, false);
}

void BM_PreviewFrameMapEdited(benchmark::State& state) {
  Bench b(Open::Preview, 0);
  run(state, b, true);
}

void BM_FindFrame(benchmark::State& state) {
  Bench b(Open::Find, 0);
  run(state, b, false);
  state.counters["hits"] = static_cast<double>(b.editor.search.hits.size());
}

void BM_FindFrameMapEdited(benchmark::State& state) {
  Bench b(Open::Find, 0);
  run(state, b, true);
  state.counters["hits"] = static_cast<double>(b.editor.search.hits.size());
}

}  // namespace

BENCHMARK(BM_HistoryPanelFrame)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreviewFrame)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreviewFrameMapEdited)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindFrame)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindFrameMapEdited)->Arg(10000)->Unit(benchmark::kMicrosecond);
