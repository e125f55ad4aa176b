// Automatic versions stored on a worker, as the executable stores them: the frame that
// starts one returns before it is written, a later frame lists it, and the last save
// waits for one under way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/store/store.hpp"
#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

// Holds the worker before each version until the test lets it through.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void pass() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return open; });
  }
  void let_through() {
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

class AutoVersionFrames : public AppFixture {
 protected:
  void SetUp() override {
    configure = [](AppOptions& options) { options.save_on_worker = true; };
    start();
    frame();
  }
  void TearDown() override { gate.let_through(); }

  std::size_t listed(std::uint64_t id) const { return app->versions->versions(id).value_or(std::vector<Version>{}).size(); }
  fs::path version_dir() const { return store_dir() / "dev" / "ver" / "1"; }

  // Edits map 1 and runs the frame that starts its version.
  void edit_and_start_version() {
    app->open(1);
    frame();
    app->versions->before_job = [this] { gate.pass(); };
    frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Versioned"); });
    frame();
  }

  Gate gate;
};

TEST_F(AutoVersionFrames, TheFrameReturnsBeforeTheVersionIsWrittenAndALaterFrameListsIt) {
  edit_and_start_version();
  // The worker is held: the frame came back with nothing written and nothing listed.
  EXPECT_TRUE(app->versions->under_way(1));
  EXPECT_EQ(listed(1), 0u);
  EXPECT_FALSE(fs::exists(version_dir()) && !fs::is_empty(version_dir()));
  // Frames go on meanwhile, and start no second version.
  frame();
  EXPECT_EQ(listed(1), 0u);

  gate.let_through();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (listed(1) == 0 && std::chrono::steady_clock::now() < end) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(listed(1), 1u);
  const Version version = app->versions->versions(1)->front();
  EXPECT_EQ(version.kind, VersionKind::Auto);
  EXPECT_FALSE(app->versions->under_way());
  EXPECT_FALSE(app->versions->changed.contains(1));
  const std::optional<MindMap> snapshot = store::read_snapshot(app->store, 1, version.id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->title, "Versioned");
  EXPECT_TRUE(fs::exists(version_dir() / "index"));
}

TEST_F(AutoVersionFrames, TheLastSaveWaitsForAVersionUnderWay) {
  edit_and_start_version();
  ASSERT_TRUE(app->versions->under_way(1));
  gate.let_through();
  app->save(*storage, true);
  storage->wait_idle();
  EXPECT_FALSE(app->versions->under_way());
  ASSERT_EQ(listed(1), 1u);
  // On disk: the index names it, so a later run lists it.
  const store::Kv kv = store::Kv::with(store::Backend::Dir{store_dir()}).namespaced("dev/");
  const std::optional<store::Bytes> index = kv.get("ver/1/index");
  ASSERT_TRUE(index);
  EXPECT_NE(std::string(index->begin(), index->end()).find(std::to_string(app->versions->versions(1)->front().id)),
            std::string::npos);
}

}  // namespace
}  // namespace vornalith::testing_app
