// Damaged and unusual stores, as a new user's disk may hold them: each case damages a
// store the app wrote, then the app starts, saves (collecting blobs), starts again and
// saves again. Every map and blob that existed is still there (or kept aside with its
// notice), nothing outside the store is touched, and the notices are the ones users see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/versions.hpp"
#include "tests/app/app/fixture.hpp"
#include "tests/support/file_size_limit.hpp"

namespace vornalith::testing_app {
namespace {

const std::string kImage = "image bytes of map three";

std::string image_hash() { return versions::asset_hash(store::Bytes(kImage.begin(), kImage.end())); }

std::set<std::uint64_t> ids(const Library& library) {
  std::set<std::uint64_t> out;
  for (const MindMap& m : library.maps) out.insert(m.id);
  return out;
}

class DamagedStore : public AppFixture {
 protected:
  fs::path dev() const { return store_dir() / "dev"; }
  fs::path blob() const { return dev() / "asset" / image_hash(); }
  fs::path decoys() const { return dir.path() / "decoys"; }

  // The starter maps and map 3 with an image, saved, with a version of map 2.
  void SetUp() override {
    start();
    frame();
    const std::uint64_t id = app->library.create("Pictures", now);
    MindMap& map = *app->find_map(id);
    const AssetId asset = map.add_asset(Asset{"p.png", "image/png", store::Bytes(kImage.begin(), kImage.end())});
    map.node_mut(map.root)->image = TopicImage{asset, 4, 4};
    app->mark_unsaved(harness->ctx());
    app->open(2);
    frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Plan, edited"); });
    app->go_home();
    save();
    stop();
    ASSERT_TRUE(fs::is_regular_file(blob()));
    ASSERT_TRUE(fs::is_regular_file(dev() / "ver" / "2" / "index"));
    // Files outside the store named as the store names its own.
    write_file(decoys() / std::string(64, 'a'), "decoy blob");
    write_file(decoys() / "index", "decoy index");
    write_file(decoys() / "1", "decoy snapshot");
  }

  // Start, an edit of every map (so each is written again), a save that collects, a
  // restart and a save.
  void run_the_app() {
    start();
    frame();
    for (MindMap& m : app->library.maps) m.favorite = !m.favorite;
    app->mark_unsaved(harness->ctx());
    save();
    restart();
    frame();
    save();
  }

  void expect_decoys_untouched() {
    EXPECT_EQ(read_file(decoys() / std::string(64, 'a')), "decoy blob");
    EXPECT_EQ(read_file(decoys() / "index"), "decoy index");
    EXPECT_EQ(read_file(decoys() / "1"), "decoy snapshot");
  }

  // The hash map 3's record names for its image.
  std::string named_hash() {
    const std::string record = read_file(dev() / "map" / "3");
    return record.find(image_hash()) != std::string::npos ? image_hash() : std::string();
  }
};

// One case: what is done to the store, and what must hold after the app ran.
struct Case {
  const char* name;
  std::function<void()> damage;
  std::function<void()> check;
};

TEST_F(DamagedStore, EveryMapAndBlobSurvivesAndNothingOutsideIsTouched) {
  auto& t = *this;
  const std::vector<Case> cases = {
      {"a blob with a flipped header byte stays, and so does its reference",
       [&t] {
         std::string bytes = read_file(t.blob());
         bytes[1] ^= 0x20;
         write_file(t.blob(), bytes);
       },
       [&t] {
         EXPECT_TRUE(fs::is_regular_file(t.blob()));
         EXPECT_EQ(t.named_hash(), image_hash());
         // The topic still names its image; the table lacks it until the blob reads.
         const MindMap* map = t.app->find_map(3);
         ASSERT_TRUE(map);
         EXPECT_TRUE(map->nodes.at(map->root).image);
         EXPECT_TRUE(map->assets.empty());
       }},
      {"a missing blob keeps its reference, and the image is back once the blob is",
       [&t] { fs::rename(t.blob(), t.decoys() / "kept-blob"); },
       [&t] {
         EXPECT_EQ(t.named_hash(), image_hash());
         t.stop();
         fs::rename(t.decoys() / "kept-blob", t.blob());
         t.start();
         const MindMap* map = t.app->find_map(3);
         ASSERT_TRUE(map);
         EXPECT_EQ(map->assets.size(), 1u);
       }},
      {"a truncated record stays as it is, with a notice saying where",
       [&t] {
         const std::string record = read_file(t.dev() / "map" / "3");
         write_file(t.dev() / "map" / "3", record.substr(0, record.size() / 2));
       },
       [&t] {
         EXPECT_EQ(ids(t.app->library), (std::set<std::uint64_t>{1, 2}));
         EXPECT_TRUE(fs::is_regular_file(t.blob()));  // collection stopped at the doubt
         ASSERT_TRUE(t.app->notice);
         EXPECT_EQ(t.app->notice->text,
                   "1 map couldn't be read. It is kept in " + (t.dev() / "map").string() + ".");
       }},
      {"two records with one id load as two maps, the copy under its own key",
       [&t] { fs::copy_file(t.dev() / "map" / "3", t.dev() / "map" / "3-copy"); },
       [&t] {
         EXPECT_EQ(ids(t.app->library), (std::set<std::uint64_t>{1, 2, 3, 4}));
         EXPECT_FALSE(fs::exists(t.dev() / "map" / "3-copy"));
         EXPECT_TRUE(fs::is_regular_file(t.dev() / "map" / "4"));
         EXPECT_TRUE(fs::is_regular_file(t.blob()));
       }},
      {"a record under another map's key is repaired to its key's id",
       [&t] { fs::copy_file(t.dev() / "map" / "3", t.dev() / "map" / "9"); },
       [&t] {
         EXPECT_EQ(ids(t.app->library), (std::set<std::uint64_t>{1, 2, 3, 9}));
         EXPECT_NE(read_file(t.dev() / "map" / "9").find("\"id\":9"), std::string::npos);
       }},
      {"an older root record beside a newer one in dev/ becomes a copy",
       [&t] {
         std::string record = read_file(t.dev() / "map" / "2");
         const std::string from = "\"Plan, edited\"";
         for (std::size_t at; (at = record.find(from)) != std::string::npos;)
           record.replace(at, from.size(), "\"Plan, older\"");
         // An older time.
         const std::size_t modified = record.find("\"modified\":") + 11;
         ASSERT_GT(modified, 11u);
         record.replace(modified, record.find_first_not_of("0123456789", modified) - modified, "1");
         write_file(t.store_dir() / "map" / "2", record);
       },
       [&t] {
         EXPECT_EQ(ids(t.app->library), (std::set<std::uint64_t>{1, 2, 3, 4}));
         EXPECT_EQ(t.app->find_map(2)->title, "Plan, edited");
         EXPECT_FALSE(fs::exists(t.store_dir() / "map" / "2"));
       }},
      {"an asset folder that is a link to a folder is not collected in",
       [&t] {
         fs::rename(t.dev() / "asset", t.decoys() / "assets");
         fs::create_directory_symlink(t.decoys() / "assets", t.dev() / "asset");
         write_file(t.decoys() / "assets" / std::string(64, 'b'), "decoy in the linked folder");
       },
       [&t] {
         EXPECT_EQ(read_file(t.decoys() / "assets" / std::string(64, 'b')), "decoy in the linked folder");
         EXPECT_TRUE(fs::is_regular_file(t.decoys() / "assets" / image_hash()));
       }},
      {"a version folder that is a link is not emptied when its map is deleted",
       [&t] {
         fs::remove_all(t.dev() / "ver" / "2");
         fs::create_directory_symlink(t.decoys(), t.dev() / "ver" / "2");
       },
       [&t] {
         std::erase_if(t.app->library.maps, [](const MindMap& m) { return m.id == 2; });
         t.app->mark_unsaved(t.harness->ctx());
         t.save();
         EXPECT_FALSE(fs::exists(t.dev() / "map" / "2"));
       }},
      {"a FIFO where a value belongs does not hang the start",
       [&t] {
         fs::remove(t.dev() / "welcomed");
         ASSERT_EQ(::mkfifo((t.dev() / "welcomed").c_str(), 0600), 0);
       },
       [&t] { EXPECT_EQ(ids(t.app->library), (std::set<std::uint64_t>{1, 2, 3})); }},
      {"a temporary file of a killed write goes at start-up",
       [&t] {
         write_file(t.dev() / "map" / "3.Ab12Cd.tmp", "partial record");
         write_file(t.dev() / "map" / "notes.tmp", "not ours");
       },
       [&t] {
         EXPECT_FALSE(fs::exists(t.dev() / "map" / "3.Ab12Cd.tmp"));
         EXPECT_TRUE(fs::exists(t.dev() / "map" / "notes.tmp"));
       }},
  };
  const fs::path pristine = dir.path() / "pristine";
  fs::copy(data_dir(), pristine, fs::copy_options::recursive);
  const fs::path pristine_state = dir.path() / "pristine-state";
  fs::copy(state_file().parent_path(), pristine_state, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    fs::remove_all(state_file().parent_path());
    fs::remove_all(decoys());
    fs::copy(pristine, data_dir(), fs::copy_options::recursive);
    fs::copy(pristine_state, state_file().parent_path(), fs::copy_options::recursive);
    write_file(decoys() / std::string(64, 'a'), "decoy blob");
    write_file(decoys() / "index", "decoy index");
    write_file(decoys() / "1", "decoy snapshot");
    c.damage();
    run_the_app();
    c.check();
    expect_decoys_untouched();
    stop();
  }
}

// A disk that cannot take the writes: one notice while saving keeps failing, gone once
// a save writes everything; nothing is shown as saved meanwhile.
TEST_F(DamagedStore, AFullDiskShowsOneNoticeUntilASaveSucceeds) {
  start();
  frame();
  app->find_map(1)->set_title(std::string(64 * 1024, 'x'));
  app->mark_unsaved(harness->ctx());
  vornalith::testing::with_file_size_limit(1024, [&] {
    save();
    frame();
    save();
  });
  ASSERT_TRUE(app->save_failure);
  EXPECT_TRUE(app->unsaved_since);
  EXPECT_EQ(save_failure_notice(*app->save_failure), "Couldn't save your changes: file too large. Vornalith keeps trying.");
  // A close now is held once to say so; the next goes through.
  frame();
  EXPECT_NE(harness->find("Couldn't save your changes: file too large. Vornalith keeps trying."), nullptr);
  vornalith::testing::with_file_size_limit(1024, [&] {
    EXPECT_TRUE(app->hold_close());
    frame();
    EXPECT_NE(harness->find("Couldn't save your changes: file too large. Close the window again to quit without them."),
              nullptr);
    EXPECT_FALSE(app->hold_close());
  });
  save();
  EXPECT_FALSE(app->save_failure);
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_FALSE(app->hold_close());
}

TEST_F(DamagedStore, StoreFoldersAreTheUsersAlone) {
  for (const fs::path& folder : {store_dir(), dev(), dev() / "map", dev() / "asset", dev() / "ver" / "2"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

}  // namespace
}  // namespace vornalith::testing_app
