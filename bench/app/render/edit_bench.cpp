// Editor frames right after an edit of a large map: what the user waits for between a key
// and its result. Balanced maps of fan-out 6 (topics of 20 characters) of N topics, shown
// fitted on a 1280 x 820 canvas with the pointer over it; each edit goes through the
// editor's edit pattern (one undo step) outside the timed part, then one `Editor::ui` is
// timed: the UI thread's part of the frame that shows the edit (layout, paint, hover).
//   EditAndFrame/<kind>/<undo>/N: kind 0 a letter typed into the root, 1 a letter typed
//     into a topic deep in the map, 2 a sibling added beside a topic at the third level,
//     3 that topic deleted, 4 that topic (with its subtree) folded. undo 0 times the
//     frame after the edit, 1 the frame after the edit is undone (each iteration does
//     both; only the named one is timed). Goal: under 50 ms at 100,000 topics. A change
//     of the tree of a large map is laid out on the canvas's worker while the frames show
//     the map as it was: the counters give the frame that takes the new layout over
//     (`landing_ms`) and the time from the edit until that frame ends (`shown_ms`).
//   EditFlatRoot/N: a letter typed into the root of a flat map (the root with N children):
//     what is painted stays bounded as in a still view (with the same two counters).
//   EditFlatNumbering/N: numbering of the root of a flat map added and removed in turn
//     (every child's size changes): the frame of the edit and, in `landing_ms`, the frame
//     that takes the layout made on the worker over.
//   DeleteKey/<undo>/N: the root's first child (a third of the map) selected and Delete
//     pressed, as a user would: the whole frame that takes the key (a branch this large is
//     removed on the editor's worker; the frame that lands it counts in `landing_ms`);
//     undo 1 times the frame that takes Ctrl+Z instead. Goal: under 50 ms at 1,000,000.
//     At a million topics (8 cores, quiet): 33.9 ms with the removal made in the frame of
//     the key, 13.9 ms (landing 14.9 ms) with it on the worker; undo 7.5-7.9 ms.
//   BranchKey/<key>/N: the same branch and the whole frame of a command key on it: key 0
//     Ctrl+D (then undone), 1 Ctrl+C, 2 Ctrl+V onto the root's second child of the branch
//     Ctrl+C kept (then undone). Each reads every topic of the branch; at this size that is
//     made on a worker (the frame that lands it counts in `landing_ms`). At a million
//     topics (8 cores): made in the frame of the key, 1,114 / 884 / 701 ms; on the worker,
//     9.1 / 7.7 / 21.5 ms (landing 31 / 17 / 57 ms, most of it freeing the snapshot the
//     iteration before undid, or the copy before); with those freed on workers too,
//     11.9 / 4.7 / 16.1 ms (landing 10.4 / 9.8 / 12.6 ms). Key 3 is the context bar's
//     "Copy as text" of the root (the whole map's outline, tens of megabytes): the call the
//     click makes and its frame (`call_ms`: the call alone), the frame that puts the text
//     on the clipboard in `landing_ms`, with a clipboard that keeps the text as the
//     window's does (shared) and makes the one copy GLFW makes of it. Made in the frame
//     of the click, a million topics took 29 s (census, loaded); on the worker (load 13-15)
//     11.8 ms, landing 430 ms: GLFW's copy of the 36 MB text, into fresh pages.
//   CopyTextInFrame/N: what the frame of "Copy as text" on the root did before: the whole
//     map cut out as a map of its own (every topic copied into a new table), then its
//     outline written. CopyTextWritten/N: the outline written straight from the map, as
//     the worker now does. At a million topics (load 23-26): 5,348 ms and 776 ms.
//   SortFlat/<undo>/N: "Sort A-Z" (then Z-A, turn about) of the root of a flat map with N
//     children: the call the click makes and its frame (undo 0), or the frame of the
//     Ctrl+Z that takes it back (undo 1). Made in the frame of the click, 300,000 children
//     took 1.9 s (census, loaded); on the worker (load 23-26) 10.4 ms (landing 18.6 ms),
//     its undo 16.9 ms.
//   StyleColor/<undo>/<level>/N: a topic given a colour of the Style tool (which reaches
//     every topic of its branch), as the context bar applies it: level 1 the branch above
//     (a sixth of the map), 3 a topic at the third level (a few thousand topics at a
//     million); undo 1 times the frame that takes Ctrl+Z of it instead (each iteration does
//     both). At a million topics (8 cores, load 13-19), with the paint walk of the whole
//     map made again in the frame: level 3, 1,601 ms (undo 1,403 ms); level 1, whose
//     change went to the worker as a move of the branch, 16.6 ms (landing 8.1 ms, shown
//     3.6 s). With the style carried down the branch's paint items in place (level 3) or
//     on the worker (level 1): 3.3 ms (undo 3.9 ms); 9.8 ms (landing 15.9 ms, shown 2.4 s).
//   StyleFlat/<step>/N: on a flat map (the root with N children), 774 siblings on one
//     side selected (as a click and a Shift+click on those a zoomed view shows) and the
//     style edited as the context bar does: step 0 a colour given, 1 its Ctrl+Z, 2 its
//     Ctrl+Y, 3 a thick line given (Paste style is the same edit of every selected topic).
//     The view is zoomed so that the selected siblings fill the canvas; `still_ms` is
//     a frame with nothing changed. At 300,000 (8 cores shared, load 4.5-5.6): colour
//     7.8-9.0 ms, undo 5.8-7.6 ms, redo 2.1-2.8 ms, a still frame 2-3 ms. A thick line:
//     83-114 ms while the run of the root's children was split whole and the paint
//     walk's index made again in the frame (every frame after it 54-66 ms); 8.0 ms with
//     the run kept around the siblings changed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/editor/editor.hpp"
#include "bench/support/editor_frame.hpp"
#include "app/toolkit/services.hpp"
#include "core/library.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

// An editor on a large map, its first layout made, with the pointer over the canvas.
struct Canvas : bench::EditorFrames {
  explicit Canvas(MindMap m) : EditorFrames(std::move(m)) {
    hover_middle(false);
    wait_for_layout(std::chrono::minutes(10));
  }

  // The frame after an edit made at `start`, then the frames until a layout made on the
  // worker is taken over: the first one's time, the longest of the others, and the time
  // from `start` until the change shows (seconds).
  struct Shown {
    double frame = 0;
    double landing = 0;
    double shown = 0;
  };
  Shown frames_after(std::chrono::steady_clock::time_point start) {
    Shown out;
    out.frame = timed_frame();
    while (editor.branch_jobs.under_way || editor.pastes.building || editor.canvas().shows_earlier()) {
      if (editor.canvas().shows_earlier())
        (void)editor.canvas().wait_for_worker(std::chrono::minutes(10));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a branch removed on the worker
      out.landing = std::max(out.landing, timed_frame());
    }
    out.shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
  }
};

// The timed frames of a benchmark's iterations and their counters.
struct Totals {
  void add(benchmark::State& state, const Canvas::Shown& shown) {
    state.SetIterationTime(shown.frame);
    landing += shown.landing;
    until_shown += shown.shown;
  }
  void report(benchmark::State& state, const Canvas& canvas) const {
    const double runs = static_cast<double>(state.iterations());
    state.counters["topics"] = static_cast<double>(canvas.map.nodes.size());
    state.counters["landing_ms"] = 1000 * landing / runs;
    state.counters["shown_ms"] = 1000 * until_shown / runs;
  }
  double landing = 0;
  double until_shown = 0;
};

enum Kind : int { RootLetter, DeepLetter, AddSibling, Delete, Fold };

// A topic at the third level (its subtree a few hundred topics at 100k) and one deep leaf.
NodeId third_level(const MindMap& map) { return map.children(map.children(map.children(map.root)[1])[2])[3]; }
NodeId deep_leaf(const MindMap& map) {
  NodeId at = map.children(map.root)[4];
  while (!map.children(at).empty()) at = map.children(at)[map.children(at).size() / 2];
  return at;
}

void edit_and_frame(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const bool time_undo = state.range(1) != 0;
  Canvas canvas(bench::balanced_map(static_cast<std::size_t>(state.range(2))));
  const NodeId target = kind == RootLetter ? canvas.map.root
                        : kind == DeepLetter ? deep_leaf(canvas.map)
                                             : third_level(canvas.map);
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  std::size_t n = 0;
  Totals totals;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    editor::Edits edits = canvas.editor.edits(canvas.map);
    edits.edit([&](MindMap& m) {
      switch (kind) {
        case RootLetter:
        case DeepLetter: m.node_mut(target)->text += static_cast<char>('a' + ++n % 26); break;
        case AddSibling: {
          const NodeId parent = *m.parent(target);
          (void)m.insert_child(parent, 1, "A new sibling");
          break;
        }
        case Delete: m.remove(target); break;
        case Fold: m.node_mut(target)->collapsed = true; break;
      }
    });
    const Canvas::Shown edited = canvas.frames_after(start);
    const auto undo_start = std::chrono::steady_clock::now();
    (void)canvas.editor.edits(canvas.map).undo();
    const Canvas::Shown undone = canvas.frames_after(undo_start);
    totals.add(state, time_undo ? undone : edited);
  }
  totals.report(state, canvas);
}

void flat_root_letter(benchmark::State& state) {
  Canvas canvas(bench::flat_map(static_cast<std::size_t>(state.range(0)) + 1));
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  std::size_t n = 0;
  Totals totals;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    editor::Edits edits = canvas.editor.edits(canvas.map);
    edits.edit([&](MindMap& m) {
      std::string& text = m.node_mut(m.root)->text;
      if (text.size() > 40) text.resize(20);
      text += static_cast<char>('a' + ++n % 26);
    });
    totals.add(state, canvas.frames_after(start));
  }
  totals.report(state, canvas);
}

void flat_numbering(benchmark::State& state) {
  Canvas canvas(bench::flat_map(static_cast<std::size_t>(state.range(0)) + 1));
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  Totals totals;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    editor::Edits edits = canvas.editor.edits(canvas.map);
    edits.edit([&](MindMap& m) { m.node_mut(m.root)->numbered = !m.node(m.root)->numbered; });
    totals.add(state, canvas.frames_after(start));
  }
  totals.report(state, canvas);
}

void delete_key(benchmark::State& state) {
  const bool time_undo = state.range(0) != 0;
  Canvas canvas(bench::balanced_map(static_cast<std::size_t>(state.range(1))));
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  const NodeId target = canvas.map.children(canvas.map.root)[0];
  Totals totals;
  for (auto _ : state) {
    canvas.editor.selection.primary = target;
    canvas.timed_frame();
    const auto start = std::chrono::steady_clock::now();
    canvas.h.key(toolkit::input::Key::Delete);
    const Canvas::Shown deleted = canvas.frames_after(start);
    const auto undo_start = std::chrono::steady_clock::now();
    canvas.h.key(toolkit::input::Key::Z, toolkit::input::Modifiers::cmd());
    const Canvas::Shown undone = canvas.frames_after(undo_start);
    totals.add(state, time_undo ? undone : deleted);
  }
  totals.report(state, canvas);
}

enum BranchKey : int { Duplicate, Copy, Paste, CopyText };

// The window's clipboard as far as the frame's cost goes: a text made elsewhere is kept
// shared, and GLFW, which serves the selection, keeps a copy of its own.
class WindowLikeClipboard final : public toolkit::Clipboard {
 public:
  std::shared_ptr<toolkit::ClipboardRead> read(std::function<void()>) override {
    auto read = std::make_shared<toolkit::ClipboardRead>();
    read->finish(kept ? *kept : std::string());
    return read;
  }
  void set_text(std::string_view text) override { set_shared_text(std::make_shared<const std::string>(text)); }
  void set_shared_text(std::shared_ptr<const std::string> text) override {
    kept = std::move(text);
    served = std::string(*kept);  // GLFW's own copy
  }
  std::shared_ptr<const std::string> kept;
  std::string served;
};

void branch_key(benchmark::State& state) {
  const auto kind = static_cast<BranchKey>(state.range(0));
  Canvas canvas(bench::balanced_map(static_cast<std::size_t>(state.range(1))));
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  const NodeId branch = canvas.map.children(canvas.map.root)[0];
  const NodeId paste_target = canvas.map.children(canvas.map.root)[1];
  const auto cmd = toolkit::input::Modifiers::cmd();
  if (kind == CopyText) canvas.h.ctx().services().clipboard = std::make_shared<WindowLikeClipboard>();
  if (kind == Paste) {
    canvas.editor.selection.primary = branch;
    canvas.timed_frame();
    canvas.h.key(toolkit::input::Key::C, cmd);
    (void)canvas.frames_after(std::chrono::steady_clock::now());
  }
  Totals totals;
  double call = 0;
  for (auto _ : state) {
    canvas.editor.selection.primary = kind == Paste ? paste_target : kind == CopyText ? canvas.map.root : branch;
    canvas.timed_frame();
    const auto start = std::chrono::steady_clock::now();
    if (kind == CopyText) {
      // What the bar's click calls, then the frames after it.
      canvas.editor.copy_as_text(canvas.h.ctx(), canvas.map, canvas.map.root, "Copied as text");
      const double called = bench::seconds_since(start);
      call += called;
      Canvas::Shown shown = canvas.frames_after(start);
      shown.frame += called;
      totals.add(state, shown);
      continue;
    }
    canvas.h.key(kind == Duplicate ? toolkit::input::Key::D : kind == Copy ? toolkit::input::Key::C : toolkit::input::Key::V,
                 cmd);
    totals.add(state, canvas.frames_after(start));
    if (kind != Copy) {
      canvas.h.key(toolkit::input::Key::Z, cmd);
      (void)canvas.frames_after(std::chrono::steady_clock::now());
    }
  }
  totals.report(state, canvas);
  if (kind == CopyText) state.counters["call_ms"] = 1000 * call / static_cast<double>(state.iterations());
}

void copy_text_in_frame(benchmark::State& state) {
  const MindMap map = bench::balanced_map(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<MindMap> branch = map.focus_view(map.root);
    std::string text = library::to_markdown(*branch);
    state.SetIterationTime(bench::seconds_since(start));
    benchmark::DoNotOptimize(text);
  }
}

void copy_text_written(benchmark::State& state) {
  const MindMap map = bench::balanced_map(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    library::walk(map, map.root, 0, text);
    state.SetIterationTime(bench::seconds_since(start));
    benchmark::DoNotOptimize(text);
  }
}

void sort_flat(benchmark::State& state) {
  const bool time_undo = state.range(0) != 0;
  Canvas canvas(bench::flat_map(static_cast<std::size_t>(state.range(1)) + 1));
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  canvas.editor.selection.primary = canvas.map.root;
  Totals totals;
  bool descending = false;
  for (auto _ : state) {
    canvas.timed_frame();
    const auto start = std::chrono::steady_clock::now();
    {
      editor::Edits edits = canvas.editor.edits(canvas.map);
      canvas.editor.sort(edits, descending);
    }
    const double called = bench::seconds_since(start);
    Canvas::Shown sorted = canvas.frames_after(start);
    sorted.frame += called;
    const auto undo_start = std::chrono::steady_clock::now();
    canvas.h.key(toolkit::input::Key::Z, toolkit::input::Modifiers::cmd());
    const Canvas::Shown undone = canvas.frames_after(undo_start);
    totals.add(state, time_undo ? undone : sorted);
    descending = !descending;
  }
  totals.report(state, canvas);
}

void style_color(benchmark::State& state) {
  const bool time_undo = state.range(0) != 0;
  Canvas canvas(bench::balanced_map(static_cast<std::size_t>(state.range(2))));
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  const NodeId branch =
      state.range(1) == 1 ? canvas.map.children(canvas.map.root)[0] : third_level(canvas.map);
  const Rgb colors[] = {{0xE0, 0x40, 0x40}, {0x40, 0x80, 0xE0}};
  std::size_t n = 0;
  Totals totals;
  for (auto _ : state) {
    canvas.editor.selection.primary = branch;
    canvas.timed_frame();
    const auto start = std::chrono::steady_clock::now();
    const Rgb color = colors[++n % 2];
    canvas.editor.edits(canvas.map).style([&](NodeStyle& s) { s.color = color; });
    const Canvas::Shown styled = canvas.frames_after(start);
    const auto undo_start = std::chrono::steady_clock::now();
    canvas.h.key(toolkit::input::Key::Z, toolkit::input::Modifiers::cmd());
    const Canvas::Shown undone = canvas.frames_after(undo_start);
    totals.add(state, time_undo ? undone : styled);
  }
  totals.report(state, canvas);
}

enum FlatStyleStep : int { FlatColor, FlatUndo, FlatRedo, FlatLine };

void style_flat(benchmark::State& state) {
  const auto step = static_cast<FlatStyleStep>(state.range(0));
  Canvas canvas(bench::flat_map(static_cast<std::size_t>(state.range(1)) + 1));
  for (int i = 0; i < 3; ++i) canvas.timed_frame();
  constexpr std::size_t kSelected = 774;
  const std::span<const NodeId> shown = canvas.map.children(canvas.map.root);
  const std::vector<NodeId> children(shown.begin(), shown.end());
  const std::size_t first = children.size() / 4;  // within the right-hand side
  // The view zoomed so that the selected siblings fill the canvas's height (set again
  // after the selection's own frame, which brings the selected topic into view).
  const auto show_selected = [&] {
    const render::MapLayout& layout = canvas.editor.canvas().layout();
    const auto& top = layout.boxes.find(children[first])->second;
    const auto& bottom = layout.boxes.find(children[first + kSelected - 1])->second;
    const float y0 = std::min(top.y, bottom.y);
    const float y1 = std::max(top.y + top.h, bottom.y + bottom.h);
    const float zoom = (canvas.region.max.y - canvas.region.min.y - 40) / (y1 - y0);
    canvas.editor.view.fit_request = false;
    canvas.editor.view.zoom = zoom;
    canvas.editor.view.pan = {canvas.region.center().x - zoom * (top.x + top.w / 2), canvas.region.min.y + 20 - zoom * y0};
  };
  const Rgb colors[] = {{0xE0, 0x40, 0x40}, {0x40, 0x80, 0xE0}};
  const auto cmd = toolkit::input::Modifiers::cmd();
  std::size_t n = 0;
  double still = 0;
  Totals totals;
  for (auto _ : state) {
    canvas.editor.selection.primary = children[first];
    canvas.editor.selection.extra.assign(children.begin() + static_cast<std::ptrdiff_t>(first + 1),
                                         children.begin() + static_cast<std::ptrdiff_t>(first + kSelected));
    canvas.timed_frame();
    show_selected();
    canvas.timed_frame();
    still += canvas.timed_frame();
    auto start = std::chrono::steady_clock::now();
    const Rgb color = colors[++n % 2];
    if (step == FlatLine) {
      canvas.editor.edits(canvas.map).style([&](NodeStyle& s) { s.line_width = LineWidth::Thick; });
    } else {
      canvas.editor.edits(canvas.map).style([&](NodeStyle& s) { s.color = color; });
    }
    Canvas::Shown timed = canvas.frames_after(start);
    start = std::chrono::steady_clock::now();
    canvas.h.key(toolkit::input::Key::Z, cmd);
    const Canvas::Shown undone = canvas.frames_after(start);
    if (step == FlatUndo) timed = undone;
    if (step == FlatRedo) {
      start = std::chrono::steady_clock::now();
      canvas.h.key(toolkit::input::Key::Y, cmd);
      timed = canvas.frames_after(start);
      canvas.h.key(toolkit::input::Key::Z, cmd);
      (void)canvas.frames_after(std::chrono::steady_clock::now());
    }
    totals.add(state, timed);
  }
  totals.report(state, canvas);
  state.counters["still_ms"] = 1000 * still / static_cast<double>(state.iterations());
}

void BM_EditAndFrame(benchmark::State& state) { edit_and_frame(state); }
void BM_StyleFlat(benchmark::State& state) { style_flat(state); }
void BM_StyleColor(benchmark::State& state) { style_color(state); }
void BM_DeleteKey(benchmark::State& state) { delete_key(state); }
void BM_BranchKey(benchmark::State& state) { branch_key(state); }
void BM_EditFlatRoot(benchmark::State& state) { flat_root_letter(state); }
void BM_CopyTextInFrame(benchmark::State& state) { copy_text_in_frame(state); }
void BM_CopyTextWritten(benchmark::State& state) { copy_text_written(state); }
void BM_SortFlat(benchmark::State& state) { sort_flat(state); }
void BM_EditFlatNumbering(benchmark::State& state) { flat_numbering(state); }

void edit_args(benchmark::internal::Benchmark* b) {
  for (const int topics : {100'000, 1'000'000})
    for (int kind = RootLetter; kind <= Fold; ++kind)
      for (int undo = 0; undo <= 1; ++undo) b->Args({kind, undo, topics});
}

}  // namespace

BENCHMARK(BM_EditAndFrame)->Apply(edit_args)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteKey)->ArgsProduct({{0, 1}, {1'000'000}})->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BranchKey)->ArgsProduct({{Duplicate, Copy, Paste, CopyText}, {1'000'000}})->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTextInFrame)->Arg(1'000'000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTextWritten)->Arg(1'000'000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortFlat)->ArgsProduct({{0, 1}, {300'000}})->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleColor)->ArgsProduct({{0, 1}, {1, 3}, {1'000'000}})->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleFlat)->ArgsProduct({{FlatColor, FlatUndo, FlatRedo, FlatLine}, {300'000}})->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditFlatRoot)->Arg(300'000)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditFlatNumbering)->Arg(300'000)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
