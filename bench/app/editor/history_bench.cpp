// The version-history panel and the version preview, on one core (1280 × 820).
//   Panel/500: the panel with 500 versions of a 10,000-topic map, drawn as `Editor::ui`
//     draws it (the list copied out of the book and sorted, only the rows in view laid
//     out), timed around the panel alone. Goal: under 1 ms.
//   Preview/10000: a whole editor frame while the preview of a 10,000-topic version is
//     shown at zoom 1, the open map differing in a few topics: layout of the snapshot
//     read in place from the book's cache, the diff against the open map, painting, the
//     bar and the panel. Goal: under 8 ms. PreviewWithChanges/10000: the same with the
//     change marks shown.
// Times are the CPU time of the UI thread.
#include <benchmark/benchmark.h>

#include <time.h>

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

// Seconds of CPU time of this thread: the machine the figures are taken on is shared,
// and the wall clock would count the other processes' turns.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr UnixSeconds kNow = 1'773'133'500;

struct Bench {
  explicit Bench(std::size_t versions, bool preview, bool show_changes)
      : map(bench::balanced_map(10'000)),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { whole_frame(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    editor.version_history.clock = [] { return kNow; };
    book.load(map.id);
    std::vector<Version>& list = book.index[map.id];
    for (std::size_t i = 0; i < versions; ++i) {
      const auto created = kNow - static_cast<UnixSeconds>(i) * 3'600;
      list.push_back(Version{1'000 + i, map.id, created, std::nullopt,
                             i % 7 == 0 ? std::optional<std::string>("Named " + std::to_string(i)) : std::nullopt,
                             i % 7 == 0 ? VersionKind::Named : VersionKind::Auto, 10'000, Stats{3, 1, 2}});
    }
    editor.version_history.open = true;
    if (preview) {
      // The version is the map as it was; the open map has changed a few topics since.
      book.snapshots.insert_or_assign(std::pair{map.id, std::uint64_t{1'000}}, map);
      for (std::uint64_t i = 1; i <= 5; ++i) map.node_mut(NodeId{i * 97})->text = "changed since";
      (void)map.insert_child(map.root, std::nullopt, "added since");
      editor::version_history::Preview p;
      p.version = list.front();
      p.show_changes = show_changes;
      editor.version_history.preview = p;
    }
    h.settle();
    if (preview) {
      editor.version_history.preview->pan = {640, 410};
      editor.version_history.preview->zoom = 1;
      h.settle();
    } else {
      h.set_ui([this](toolkit::Context& ctx) { panel_only(ctx); });
      h.settle();
    }
  }

  void whole_frame(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    const double start = thread_seconds();
    (void)editor.ui(ctx, region, map, palette, true, false, &book, nullptr);
    elapsed = thread_seconds() - start;
  }

  void panel_only(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    History scratch;
    editor::Frame f(ctx, map, scratch, editor.selection, palette, region, true, false, &book, nullptr,
                    editor.canvas().layout());
    f.canvas = region;
    const double start = thread_seconds();
    editor::version_history::panel(editor, f);
    elapsed = thread_seconds() - start;
  }

  MindMap map;
  editor::Editor editor;
  store::VersionBook book{store::Kv::with(store::Backend::Memory{}), [] { return std::optional<std::uint64_t>(1); }};
  Palette palette = Palette::light();
  toolkit::Rect region{{0, 0}, {1280, 820}};
  double elapsed = 0;
  toolkit::testing::Harness h;
};

void run(benchmark::State& state, Bench& b) {
  for (auto _ : state) {
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
}

void BM_Panel(benchmark::State& state) {
  Bench b(static_cast<std::size_t>(state.range(0)), false, false);
  run(state, b);
}

void BM_Preview(benchmark::State& state) {
  Bench b(1, true, false);
  run(state, b);
}

void BM_PreviewWithChanges(benchmark::State& state) {
  Bench b(1, true, true);
  run(state, b);
}

}  // namespace

BENCHMARK(BM_Panel)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Preview)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreviewWithChanges)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
