// Start-up of the application object up to its first frame, over a developer library of
// 1,000 maps of 100 topics on disk: `VornalithApp::with_mode` (the app-state file, the
// base store, the hub, the synchronous namespace load with its garbage collection) and
// the first frame, which shows home. Goal: under 300 ms.
// The GUI toolkit's font atlas is built once, before the timed part, as the shell does
// for the window before the app-creation step; the system-font loader is not started.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app/app.hpp"
#include "tests/support/harness.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaps = 1000;
constexpr int kTopics = 100;

MindMap make_map(std::uint64_t id) {
  MindMap map = MindMap::create(id, "Map number " + std::to_string(id), 1'700'000'000 + static_cast<UnixSeconds>(id));
  NodeId parent = map.root;
  for (int i = 1; i < kTopics; ++i) {
    const NodeId child =
        *map.insert_child(parent, std::nullopt, "Topic " + std::to_string(i) + " of map " + std::to_string(id));
    if (i % 8 == 0) parent = child;
  }
  return map;
}

// A storage folder holding the library: written at the first use in the process and
// removed at its exit, so that every repetition starts over the same data.
class DataDir {
 public:
  DataDir() : root_(fs::temp_directory_path() / ("vornalith-app-bench-" + std::to_string(::getpid()))) {
    const store::Kv dev = store::Kv::with(store::Backend::Dir{root_ / "data" / "store"}).namespaced("dev/");
    store::HashCache hashes;
    for (std::uint64_t id = 1; id <= kMaps; ++id) (void)store::write_map(dev, make_map(id), hashes);
  }
  ~DataDir() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const fs::path& data_dir() {
  static const DataDir dir;
  return dir.root();
}

void BM_StartUpToTheFirstFrame(benchmark::State& state) {
  const fs::path& root = data_dir();
  toolkit::testing::Harness harness;
  std::unique_ptr<VornalithApp> app;
  harness.set_ui([&](toolkit::Context& ctx) { app->ui(ctx); });
  for (auto _ : state) {
    toolkit::app_state::Store storage(root / "config" / "app-state");
    toolkit::shell::Creation creation{harness.ctx(), &storage, root / "data"};
    AppOptions options;
    options.keychain = false;
    options.system_fonts = false;
    app = VornalithApp::with_mode(creation, true, std::move(options));
    harness.frame();
    benchmark::DoNotOptimize(app->library.maps.size());
    state.PauseTiming();
    const bool loaded = app->library.maps.size() == kMaps;
    app.reset();
    if (!loaded) {
      state.SkipWithError("the library did not load");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUpToTheFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vornalith
