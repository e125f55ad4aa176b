// Saving: maps that left the library take their records, versions and sync record with
// them; a write that fails keeps the library unsaved until a later save succeeds; a save
// with nothing changed writes only the flags.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

class Saving : public AppFixture {
 protected:
  void SetUp() override {
    start();
    frame();
    save();
  }
};

TEST_F(Saving, AMapDeletedForGoodLosesItsRecordsVersionsAndSyncRecord) {
  app->open(2);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Doomed"); });
  app->go_home();
  ASSERT_TRUE(app->store.put("sync/2", std::string_view("{}")));
  save();
  const fs::path dev = store_dir() / "dev";
  ASSERT_TRUE(fs::is_regular_file(dev / "map" / "2"));
  ASSERT_TRUE(fs::is_regular_file(dev / "ver" / "2" / "index"));

  std::erase_if(app->library.maps, [](const MindMap& m) { return m.id == 2; });
  app->mark_unsaved(harness->ctx());
  save();
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_FALSE(fs::exists(dev / "map" / "2"));
  EXPECT_FALSE(fs::exists(dev / "ver" / "2" / "index"));
  EXPECT_TRUE(fs::is_empty(dev / "ver" / "2"));
  EXPECT_FALSE(fs::exists(dev / "sync" / "2"));
  EXPECT_TRUE(fs::is_regular_file(dev / "map" / "1"));
}

// A failed write is not shown as saved: the library stays unsaved and the next save
// writes the map once the store works again.
TEST_F(Saving, AFailedWriteKeepsTheLibraryUnsavedUntilItIsWritten) {
  const fs::path maps = store_dir() / "dev" / "map";
  app->library.create("New", now);
  app->mark_unsaved(harness->ctx());
  // The folder of map records replaced by a file: every map write fails.
  fs::rename(maps, store_dir() / "dev" / "map-aside");
  write_file(maps, "not a folder");
  save();
  EXPECT_TRUE(app->unsaved_since);

  fs::remove(maps);
  fs::rename(store_dir() / "dev" / "map-aside", maps);
  save();
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_TRUE(fs::is_regular_file(maps / "3"));
}

TEST_F(Saving, NothingChangedWritesNoMapButStillTheFlags) {
  const auto written = fs::last_write_time(store_dir() / "dev" / "map" / "1");
  app->grid = false;
  save();
  EXPECT_EQ(fs::last_write_time(store_dir() / "dev" / "map" / "1"), written);
  EXPECT_EQ(storage->get("vornalith-grid"), "false");
}

// Blobs nothing refers to are collected once after a namespace load, by the first save,
// so the first frame does not wait for a second reading of every record.
TEST_F(Saving, TheFirstSaveAfterALoadCollectsUnreferencedBlobs) {
  const fs::path orphan = store_dir() / "dev" / "asset" / std::string(64, 'a');
  write_file(orphan, "VRA1");
  restart();
  EXPECT_TRUE(fs::exists(orphan));
  save();
  EXPECT_FALSE(fs::exists(orphan));
}

}  // namespace
}  // namespace vornalith::testing_app
