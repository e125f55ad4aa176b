// Saving: maps that left the library take their records, versions and sync record with
// them; a write that fails keeps the library unsaved until a later save succeeds; a save
// with nothing changed writes only the flags; a shared map's record never goes further
// than its stored sync replica.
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

// A shared map is rebuilt from its stored sync replica when it is opened after a restart
// (and at a rejoin), so its record must never hold an edit that replica lacks: the
// rebuild would drop it without a word. The record waits while the replica of an edit is
// on its way to the store, and while its write fails (the save notice says so). Here the
// process ends ("crashes") while a replica write fails; the next start rebuilds the map
// from what the store holds and shows every edit its record held.
TEST_F(Saving, ASharedMapsRecordNeverGoesFurtherThanItsStoredReplica) {
  const std::uint64_t id = app->library.maps[0].id;
  app->library.maps[0].cloud = CloudLink{"cm", "owner"};
  const store::Kv kv = app->store;
  const auto record_title = [&]() -> std::string {
    const std::optional<store::Bytes> bytes = kv.get("map/" + std::to_string(id));
    if (!bytes) return "(none)";
    const std::optional<MindMap> map = store::read_map(kv, *bytes);
    return map ? map->title : "(unreadable)";
  };
  const auto rename = [&](std::string title) {
    frame([title](editor::Editor& e, MindMap& m) { return rename_root(e, m, title); });
  };
  app->open(id);
  frame();
  rename("Stored");
  save();
  app->collab.settle();
  save();
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_EQ(record_title(), "Stored");

  // The replica of the next edit is on its way when the save writes the maps.
  rename("On its way");
  save();
  EXPECT_EQ(record_title(), "Stored");
  EXPECT_TRUE(app->unsaved_since);
  EXPECT_FALSE(app->save_failure);  // waiting is no failure
  app->collab.settle();
  save();
  EXPECT_EQ(record_title(), "On its way");
  EXPECT_FALSE(app->unsaved_since);

  // The replica's writes fail: the record stays where the stored replica is.
  const fs::path sync = store_dir() / "dev" / "sync";
  fs::rename(sync, store_dir() / "dev" / "sync-aside");
  write_file(sync, "not a folder");
  rename("Never stored");
  save();
  app->collab.settle();
  save();
  EXPECT_TRUE(app->save_failure);
  const std::string at_crash = record_title();
  EXPECT_EQ(at_crash, "On its way");

  // The crash: no further save. The store works again at the next start.
  app.reset();
  harness.reset();
  storage.reset();
  fs::remove(sync);
  fs::rename(store_dir() / "dev" / "sync-aside", sync);
  start();
  frame();
  app->open(id);
  frame();
  frame();
  const MindMap* map = app->find_map(id);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->title, at_crash);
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
