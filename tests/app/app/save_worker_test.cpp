// Saving with the map records written on the worker, as the executable saves: the
// library counts as saved (the badge's "Saved") only once a save found every record
// written; a failed write on the worker shows the save notice and is retried; the last
// save waits for the worker and leaves everything on disk. And a map that home makes
// (a template, an import) is unsaved until it is written, so that the shell's wait ends
// for its save; opening a stored map changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/store/store.hpp"
#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

using toolkit::shell::SaveWanted;

class SavingOnTheWorker : public AppFixture {
 protected:
  void SetUp() override {
    configure = [](AppOptions& options) { options.save_on_worker = true; };
    start();
    frame();
    ASSERT_TRUE(save_until([&] { return !app->unsaved_since; }));
  }

  // The title in the record of map `id`, or "(none)".
  std::string record_title(std::uint64_t id) const {
    const store::Kv kv = store::Kv::with(store::Backend::Dir{store_dir()}).namespaced("dev/");
    const std::optional<store::Bytes> bytes = kv.get("map/" + std::to_string(id));
    if (!bytes) return "(none)";
    const std::optional<MindMap> map = store::read_map(kv, *bytes);
    return map ? map->title : "(unreadable)";
  }

  // Saves as the shell does, again and again while the worker writes, until `done` holds
  // (false when it never does within a bound far above any write here). `each` runs
  // after every save.
  bool save_until(const std::function<bool()>& done, const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      save();
      if (each) each();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void rename_map(const std::string& title) {
    frame([title](editor::Editor& e, MindMap& m) { return rename_root(e, m, title); });
  }
};

TEST_F(SavingOnTheWorker, TheLibraryCountsAsSavedOnlyOnceTheRecordIsOnDisk) {
  app->open(2);
  frame();
  rename_map("Written on the worker");
  EXPECT_EQ(app->save_wanted(), SaveWanted::Later);
  // Every save that says "saved" finds the record there already.
  EXPECT_TRUE(save_until([&] { return !app->unsaved_since; },
                         [&] {
                           if (!app->unsaved_since) {
                             EXPECT_EQ(record_title(2), "Written on the worker");
                           }
                         }));
  EXPECT_FALSE(app->save_failure);
  EXPECT_EQ(app->save_wanted(), SaveWanted::No);
  EXPECT_EQ(record_title(2), "Written on the worker");
}

TEST_F(SavingOnTheWorker, AFailedWriteShowsTheNoticeAndIsRetried) {
  const fs::path maps = store_dir() / "dev" / "map";
  fs::rename(maps, store_dir() / "dev" / "map-aside");
  write_file(maps, "not a folder");
  app->open(2);
  frame();
  rename_map("Written at last");
  EXPECT_TRUE(save_until([&] { return app->save_failure.has_value(); }));
  EXPECT_TRUE(app->unsaved_since);
  // A failure is retried at the interval, not at once.
  EXPECT_EQ(app->save_wanted(), SaveWanted::Later);

  fs::remove(maps);
  fs::rename(store_dir() / "dev" / "map-aside", maps);
  EXPECT_TRUE(save_until([&] { return !app->unsaved_since; }));
  EXPECT_FALSE(app->save_failure);
  EXPECT_EQ(record_title(2), "Written at last");
}

// The save at exit (and of a switch, and of a held close) is whole when it returns.
TEST_F(SavingOnTheWorker, TheLastSaveWaitsForTheWorker) {
  app->open(1);
  frame();
  rename_map("Before the exit");
  save();  // handed to the worker
  rename_map("At the exit");
  app->save(*storage, true);
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_EQ(record_title(1), "At the exit");
}

// Home's new maps are not stored yet when they open: unsaved, so that the shell's wait
// ends for their save; a stored map opens saved.
using HomeMaps = AppFixture;

TEST_F(HomeMaps, AMapHomeMadeIsUnsavedUntilWrittenAndAStoredOneOpensSaved) {
  start();
  frame();
  save();
  ASSERT_FALSE(app->unsaved_since);
  harness->settle();
  ASSERT_TRUE(harness->click("Browse templates"));
  harness->settle();
  ASSERT_TRUE(harness->click("Template: SWOT analysis"));
  harness->settle();
  const MindMap* made = app->open_map();
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->title, "SWOT analysis");
  EXPECT_TRUE(app->unsaved_since);
  EXPECT_EQ(app->save_wanted(), SaveWanted::Later);
  const std::uint64_t id = made->id;
  save();
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_TRUE(fs::is_regular_file(store_dir() / "dev" / "map" / std::to_string(id)));

  app->go_home();
  harness->settle();
  save();
  ASSERT_TRUE(harness->click("Open map: SWOT analysis"));
  harness->settle();
  ASSERT_NE(app->open_map(), nullptr);
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_EQ(app->save_wanted(), SaveWanted::No);
}

}  // namespace
}  // namespace vornalith::testing_app
