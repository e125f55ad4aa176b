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
  void restart_with_limit(std::size_t limit) {
    stop();
    max_value = limit;
    start();
    frame();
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

// A map grown past what the store writes and reads back is not saved, nor versioned (a
// version the app could not read back would be lost): the save notice says why, over the
// editor, and goes once the map is small enough again. (The limit is made small here.)
TEST_F(Saving, AMapLargerThanTheStoreTakesShowsTheSaveNotice) {
  restart_with_limit(64 << 10);
  app->open(2);
  frame();
  const std::string big(80 << 10, 'x');
  frame([&](editor::Editor& e, MindMap& m) { return rename_root(e, m, big); });
  frame();  // the automatic version is due: it is refused, not recorded
  save();
  EXPECT_TRUE(app->unsaved_since);
  ASSERT_TRUE(app->save_failure);
  const std::string notice = save_failure_notice(*app->save_failure);
  EXPECT_TRUE(notice.starts_with("Couldn't save your changes: \u201Cxxxx")) << notice;
  EXPECT_TRUE(notice.ends_with("\u201D is larger than the 64 KB a map can take. Vornalith keeps trying.")) << notice;
  frame();
  EXPECT_NE(harness->find(notice), nullptr);
  EXPECT_EQ(app->versions->versions(2)->size(), 0u);
  EXPECT_LT(fs::file_size(store_dir() / "dev" / "map" / "2"), std::uintmax_t{64} << 10);

  frame([&](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Small again"); });
  frame();
  save();
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_FALSE(app->save_failure);
  EXPECT_EQ(app->versions->versions(2)->size(), 1u);
  restart();
  EXPECT_EQ(app->find_map(2)->title, "Small again");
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
