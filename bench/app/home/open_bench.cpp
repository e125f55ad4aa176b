// Click to canvas from home, in process: the application object over a developer library
// on disk holding one balanced map of N topics (fan-out 6, 20-character topics, as the
// end-to-end measure uses), home shown and its card's thumbnail made, then a click on the
// card. Times, each in its own counter (milliseconds):
//   click_frame   the frame that takes the click (home, which opens the editor)
//   save          the save the shell runs after that frame (opening marks the library
//                 unsaved, and a second has passed since the last save)
//   canvas_frame  the first frame of the editor (the whole map laid out and painted)
// The benchmark's time is the sum: what the user waits for from the click to the canvas,
// but for the GL driver's painting and swapping (none here). Goals: under 150 ms at
// 50,000 topics and 300 ms at 100,000.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

void HomeClickToCanvas(benchmark::State& state) {
  const OneMapDir dir(static_cast<std::size_t>(state.range(0)));
  double click = 0, save = 0, canvas = 0;
  for (auto _ : state) {
    toolkit::testing::Harness harness;
    std::unique_ptr<VornalithApp> app;
    harness.set_ui([&](toolkit::Context& ctx) { app->ui(ctx); });
    toolkit::app_state::Store storage(dir.root() / "config" / "app-state");
    toolkit::shell::Creation creation{harness.ctx(), &storage, dir.root() / "data"};
    AppOptions options;
    options.keychain = false;
    options.system_fonts = false;
    app = VornalithApp::with_mode(creation, true, std::move(options));
    // Home with the card and its thumbnail, as a user sees it before clicking.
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
    for (int i = 0; i < 4; ++i) {
      (void)home::detail::wait_for_thumbnails(harness.ctx(), std::chrono::minutes(10));
      harness.settle();
    }
    app->save(storage);
    harness.advance(2);
    const ImVec2 at = card->rect.center();
    harness.move(at);
    harness.frame();
    harness.press();
    harness.frame();
    harness.release();

    auto start = Clock::now();
    harness.frame();
    const double c = ms_since(start);
    start = Clock::now();
    app->save(storage);
    const double s = ms_since(start);
    start = Clock::now();
    harness.frame();
    const double f = ms_since(start);

    if (!app->screen.editor) state.SkipWithError("the map did not open");
    state.SetIterationTime((c + s + f) / 1000);
    click += c;
    save += s;
    canvas += f;
    app.reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["click_frame"] = click / n;
  state.counters["save"] = save / n;
  state.counters["canvas_frame"] = canvas / n;
}
BENCHMARK(HomeClickToCanvas)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith
