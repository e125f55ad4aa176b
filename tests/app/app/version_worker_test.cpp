// Versions stored on a worker, as the executable stores them: the frame that starts one
// (an automatic one, or the one of "Back to all maps") returns before it is written, a
// later frame on any screen records it, and the last save waits for one under way. A
// snapshot no index names is collected after a start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/store/store.hpp"
#include "core/versions.hpp"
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
  // Versions in the map's stored list (landed), as against those listed.
  std::size_t recorded(std::uint64_t id) const {
    const auto list = app->versions->index.find(id);
    return list == app->versions->index.end() ? 0 : list->second.size();
  }
  fs::path version_dir() const { return store_dir() / "dev" / "ver" / "1"; }

  // Opens map 1 and runs frames until its list, read on the worker, is there.
  void open_and_list() {
    app->open(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!app->versions->versions(1) && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(app->versions->versions(1));
  }

  // Edits map 1 and runs the frame that starts its version.
  void edit_and_start_version() {
    open_and_list();
    app->versions->before_job = [this] { gate.pass(); };
    frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Versioned"); });
    frame();
  }

  Gate gate;
};

TEST_F(AutoVersionFrames, TheFrameReturnsBeforeTheVersionIsWrittenAndALaterFrameListsIt) {
  edit_and_start_version();
  // The worker is held: the frame came back with nothing written and nothing recorded;
  // the version is listed already.
  EXPECT_TRUE(app->versions->under_way(1));
  EXPECT_EQ(recorded(1), 0u);
  EXPECT_EQ(listed(1), 1u);
  EXPECT_FALSE(fs::exists(version_dir()) && !fs::is_empty(version_dir()));
  // Frames go on meanwhile, and start no second version.
  frame();
  EXPECT_EQ(recorded(1), 0u);
  EXPECT_EQ(listed(1), 1u);

  gate.let_through();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Recorded, and then its index written on the worker and taken by a frame.
  while ((recorded(1) == 0 || app->versions->under_way()) && std::chrono::steady_clock::now() < end) {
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

// Frames on home until the map's stored index names a version; the versions it names.
std::vector<Version> stored_versions(const fs::path& store_dir) {
  const store::Kv kv = store::Kv::with(store::Backend::Dir{store_dir}).namespaced("dev/");
  const std::optional<store::Bytes> index = kv.get("ver/1/index");
  if (!index) return {};
  json::Result<versions::Index> read = versions::from_json(*index);
  return read ? std::move(read->versions) : std::vector<Version>{};
}

TEST_F(AutoVersionFrames, LeavingAnEditedMapShowsHomeAtOnceAndItsVersionIsStoredThere) {
  open_and_list();
  app->versions->before_job = [this] { gate.pass(); };
  // "Back to all maps" in the frame of an edit.
  frame([](editor::Editor& e, MindMap& m) {
    editor::FrameResult result = rename_root(e, m, "Left behind");
    result.action = editor::EditorAction::GoHome;
    return result;
  });
  // Home shows; the worker is held, so the frame wrote nothing, and the version is
  // listed already.
  EXPECT_FALSE(app->screen.editor);
  EXPECT_TRUE(app->versions->under_way(1));
  EXPECT_FALSE(fs::exists(version_dir()));
  EXPECT_EQ(listed(1), 1u);

  gate.let_through();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stored_versions(store_dir()).empty() && std::chrono::steady_clock::now() < end) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::vector<Version> stored = stored_versions(store_dir());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(app->screen.editor);
  const std::optional<MindMap> snapshot = store::read_snapshot(app->store, 1, stored.front().id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->title, "Left behind");
}

TEST_F(AutoVersionFrames, AVersionThatLandsWhileHomeShowsIsRecordedThere) {
  edit_and_start_version();
  app->go_home();  // nothing changed since the version started: nothing more to store
  ASSERT_FALSE(app->screen.editor);
  ASSERT_TRUE(app->versions->under_way(1));
  gate.let_through();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Its index written on the worker, and its outcome taken by a frame.
  while ((stored_versions(store_dir()).empty() || app->versions->under_way()) &&
         std::chrono::steady_clock::now() < end) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(stored_versions(store_dir()).size(), 1u);
  EXPECT_FALSE(app->versions->under_way());
}

TEST_F(AutoVersionFrames, ASnapshotNoIndexNamesIsCollectedAfterAStart) {
  gate.let_through();
  app->open(1);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Versioned"); });
  frame();
  app->save(*storage, true);
  stop();
  const std::vector<Version> stored = stored_versions(store_dir());
  ASSERT_EQ(stored.size(), 1u);
  // A copy of its snapshot under an id no index names: a version cut short by the end
  // of the process, between its snapshot and its index.
  const fs::path named = version_dir() / std::to_string(stored.front().id);
  const fs::path unnamed = version_dir() / std::to_string(stored.front().id + 1000);
  fs::copy_file(named, unnamed);

  start();
  // The sweep runs on the book's worker: saves until it is done.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    frame();
    save();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (fs::exists(unnamed) && std::chrono::steady_clock::now() < end);
  EXPECT_FALSE(fs::exists(unnamed));
  EXPECT_TRUE(fs::exists(named));
}

}  // namespace
}  // namespace vornalith::testing_app
