// Click to canvas from home, in process: the application object over a developer library
// on disk holding one balanced map of N topics (fan-out 6, 20-character topics, as the
// end-to-end measure uses), home shown, then a click on the card:
//   late   once the card's thumbnail is made (the worker's text sizes are in)
//   early  as soon as the card shows, while the worker still makes its thumbnail
// Figures, each in its own counter:
//   click_frame   ms, the frame that takes the click (home, which opens the editor)
//   save          ms, the save the shell runs after that frame (opening marks the library
//                 unsaved, and a second has passed since the last save)
//   canvas_frame  ms, the longest frame from the click until the map is laid out: the
//                 editor's frames while it waits for the card's worker (early) and for
//                 the canvas's own worker (a map over its threshold), and the frame that
//                 takes the layout over and paints the map
//   shown         ms, the click to the end of the frame that shows the laid-out map (the
//                 waits for the workers included)
//   frames        frames from the click until then
//   peak_mb       the process's peak resident memory from the app's creation until then
// The benchmark's time is the sum of the click frame, the save and the longest frame;
// none of them counts the GL driver's painting and swapping (there is none here). Goals:
// under 150 ms at 50,000 topics and 300 ms at 100,000, and the early click's longest
// frame and peak memory no larger than the late click's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/app/app.hpp"
#include "app/home/internal.hpp"
#include "app/store/store.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr UnixSeconds kNow = 1'700'000'000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A private storage folder with one map of `topics` topics in the developer namespace,
// removed at the end.
class OneMapDir {
 public:
  explicit OneMapDir(std::size_t topics)
      : root_(fs::temp_directory_path() /
              ("vornalith-open-bench-" + std::to_string(::getpid()) + "-" + std::to_string(topics))) {
    const store::Kv dev = store::Kv::with(store::Backend::Dir{root_ / "data" / "store"}).namespaced("dev/");
    store::HashCache hashes;
    (void)store::write_map(dev, bench::balanced_map(topics, 1, "Balanced map, topics", kNow), hashes);
  }
  ~OneMapDir() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  OneMapDir(const OneMapDir&) = delete;
  OneMapDir& operator=(const OneMapDir&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The process's peak resident memory (VmHWM) in MB, and a reset of it to the current
// resident memory (Linux: writing 5 to clear_refs); 0 where it cannot be read.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void HomeClickToCanvas(benchmark::State& state) {
  const OneMapDir dir(static_cast<std::size_t>(state.range(0)));
  const bool early = state.range(1) != 0;
  double click = 0, save = 0, canvas = 0, shown = 0, frames = 0, peak = 0;
  for (auto _ : state) {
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
    // Home with the card, as a user sees it before clicking.
    const toolkit::a11y_recorder::Node* card = nullptr;
    for (int i = 0; i < 2000 && !card; ++i) {
      harness.frame();
      card = harness.find("Open map: Balanced map, topics");
      if (!card) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!card) {
      state.SkipWithError("no card");
      break;
    }
    if (!early) {
      for (int i = 0; i < 4; ++i) {
        (void)home::detail::wait_for_thumbnails(harness.ctx(), std::chrono::minutes(10));
        harness.settle();
      }
      app->save(storage);
      harness.advance(2);
    }
    const ImVec2 at = card->rect.center();
    harness.move(at);
    harness.frame();
    harness.press();
    harness.frame();
    harness.release();

    const auto clicked = Clock::now();
    auto start = clicked;
    harness.frame();
    const double c = ms_since(start);
    start = Clock::now();
    app->save(storage);
    const double s = ms_since(start);
    // Frames until the map is laid out; between them, the wait for what asks for a frame
    // (the worker's result, or the spinner's next turn).
    double longest = 0;
    int n = 0;
    const auto laid_out = [&] { return app->screen.editor && !app->screen.editor->canvas().layout().boxes.empty(); };
    while (n < 100'000 && app->screen.editor && !laid_out()) {
      if (n > 0) {
        (void)home::detail::wait_for_thumbnails(harness.ctx(), std::chrono::milliseconds(50));
        if (app->screen.editor) (void)app->screen.editor->canvas().wait_for_worker(std::chrono::milliseconds(50));
      }
      start = Clock::now();
      harness.frame();
      longest = std::max(longest, ms_since(start));
      ++n;
    }
    const double to_shown = ms_since(clicked);

    if (!laid_out()) state.SkipWithError("the map did not show");
    state.SetIterationTime((c + s + longest) / 1000);
    click += c;
    save += s;
    canvas += longest;
    shown += to_shown;
    frames += n;
    peak = std::max(peak, peak_mb());
    app.reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["click_frame"] = click / n;
  state.counters["save"] = save / n;
  state.counters["canvas_frame"] = canvas / n;
  state.counters["shown"] = shown / n;
  state.counters["frames"] = frames / n;
  state.counters["peak_mb"] = peak;
}
BENCHMARK(HomeClickToCanvas)
    ->ArgNames({"topics", "early"})
    ->ArgsProduct({{10'000, 50'000, 100'000}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The million-topic map: one run each (a run takes about a minute).
BENCHMARK(HomeClickToCanvas)
    ->ArgNames({"topics", "early"})
    ->ArgsProduct({{1'000'000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith
