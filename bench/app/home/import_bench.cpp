// A large outline pasted into home's import dialog, in process: the application object
// over an empty developer library, home shown with the import dialog open, an outline of
// N lines pasted into the field (flat: "# Large outline", then "- Item {k}", 300,000
// lines in 4.1 MB; nested: the same in branches of 500 lines), then a click on "Import".
// Frames are run as the shell runs them, one after another, until the imported map is
// laid out in the editor. Figures, each in its own counter:
//   paste_frame  ms, the frame that takes the paste into the field
//   built        ms, the click to the end of the frame that finds the map in the library
//                (the map's build, wherever it runs)
//   shown        ms, the click to the end of the frame that shows the laid-out map
//   build_frame  ms, the longest UI frame from the click until the frame that finds the
//                map in the library, that one included (the frames while it is built)
//   longest      ms, the longest UI frame from the click until the map shows
//   save         ms, the save the shell runs once the map is in the library
//   frames       frames from the click until the map shows
//   peak_mb      the process's peak resident memory from the app's creation until then
//   built_mb     the same, until the frame that finds the map in the library
//   next_frames  ms, the longest of the next three frames of the open map
// The benchmark's time is the longest UI frame. Goal: no frame over 50 ms while the map
// is built; the map then shows as a map of the same shape opened from home does (a flat
// outline's root has every line as a child, and the open map's frames paint the branch
// to each of them: its frames are the canvas's, not the import's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/app/app.hpp"
#include "tests/support/harness.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An outline of `lines` items under one title: flat, or in branches of 500 lines (a
// branch line, then 499 items indented under it).
std::string large_outline(std::size_t lines, bool nested) {
  std::string out = "# Large outline\n";
  out.reserve(lines * 18);
  for (std::size_t k = 0; k < lines; ++k) {
    if (!nested) {
      out += "- Item " + std::to_string(k) + "\n";
    } else if (k % 500 == 0) {
      out += "- Branch " + std::to_string(k / 500) + "\n";
    } else {
      out += "  - Item " + std::to_string(k) + "\n";
    }
  }
  return out;
}

// A private, empty storage folder, removed at the end.
class EmptyDir {
 public:
  explicit EmptyDir(std::size_t lines)
      : root_(fs::temp_directory_path() /
              ("vornalith-import-bench-" + std::to_string(::getpid()) + "-" + std::to_string(lines))) {}
  ~EmptyDir() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  EmptyDir(const EmptyDir&) = delete;
  EmptyDir& operator=(const EmptyDir&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const MindMap* imported(const Library& library) {
  for (const MindMap& m : library.maps)
    if (m.title == "Large outline") return &m;
  return nullptr;
}

void HomeImportLargeOutline(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  const EmptyDir dir(lines);
  double building_all = 0, next_all = 0, built_mb = 0, paste = 0, built = 0, shown = 0, longest_all = 0;
  double save = 0, frames = 0, peak = 0;
  for (auto _ : state) {
    std::string outline = large_outline(lines, state.range(1) != 0);
    reset_peak();
    toolkit::testing::Harness harness;
    std::unique_ptr<VornalithApp> app;
    harness.set_ui([&](toolkit::Context& ctx) { app->ui(ctx); });
    toolkit::app_state::Store storage(dir.root() / "config" / "app-state");
    toolkit::shell::Creation creation{harness.ctx(), &storage, dir.root() / "data"};
    AppOptions options;
    options.keychain = false;
    options.system_fonts = false;
    app = VornalithApp::with_mode(creation, true, std::move(options));
    for (int i = 0; i < 2000 && !harness.find("Import…"); ++i) {
      harness.frame();
      if (!harness.find("Import…")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!harness.click("Import…") || !harness.click("Outline or JSON to import")) {
      state.SkipWithError("no import dialog");
      break;
    }
    harness.settle();
    harness.paste(outline);
    outline = {};  // the clipboard's copy is the app's to keep
    auto start = Clock::now();
    harness.frame();
    const double p = ms_since(start);
    harness.settle();
    const toolkit::a11y_recorder::Node* button = harness.find("Import");
    if (!button) {
      state.SkipWithError("no Import button");
      break;
    }
    harness.move(button->rect.center());
    harness.frame();
    harness.press();
    harness.frame();
    harness.release();

    const auto clicked = Clock::now();
    double longest = 0, building = 0, b = -1, s = 0;
    int n = 0;
    const auto laid_out = [&] { return app->screen.editor && !app->screen.editor->canvas().layout().boxes.empty(); };
    while (n < 1'000'000 && !laid_out()) {
      if (n > 0 && app->screen.editor) (void)app->screen.editor->canvas().wait_for_worker(std::chrono::milliseconds(5));
      start = Clock::now();
      harness.frame();
      longest = std::max(longest, ms_since(start));
      if (b < 0) building = longest;
      ++n;
      if (b < 0 && imported(app->library)) {
        b = ms_since(clicked);
        built_mb = std::max(built_mb, peak_mb());
        start = Clock::now();
        app->save(storage);
        s = ms_since(start);
      }
      if (b < 0 && n % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double to_shown = ms_since(clicked);
    // The frames of the open map after it shows (nothing changes in them).
    double next = 0;
    for (int i = 0; i < 3 && laid_out(); ++i) {
      start = Clock::now();
      harness.frame();
      next = std::max(next, ms_since(start));
    }
    const MindMap* map = imported(app->library);
    if (!laid_out() || !map || map->nodes.size() != lines + 1) state.SkipWithError("the map did not show whole");
    state.SetIterationTime(longest / 1000);
    paste += p;
    built += b;
    shown += to_shown;
    longest_all += longest;
    next_all += next;
    building_all += building;
    save += s;
    frames += n;
    peak = std::max(peak, peak_mb());
    app.reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["paste_frame"] = paste / n;
  state.counters["built"] = built / n;
  state.counters["shown"] = shown / n;
  state.counters["longest"] = longest_all / n;
  state.counters["save"] = save / n;
  state.counters["frames"] = frames / n;
  state.counters["peak_mb"] = peak;
  state.counters["built_mb"] = built_mb;
  state.counters["next_frames"] = next_all / n;
  state.counters["build_frame"] = building_all / n;
}
BENCHMARK(HomeImportLargeOutline)
    ->ArgNames({"lines", "nested"})
    ->ArgsProduct({{100'000, 300'000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith
