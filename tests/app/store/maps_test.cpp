// Map records and the saver: the record's exact form and its reader, round trips through
// both backends with shared blobs, the older bare record, damaged records, and saves that
// write only what changed and retry what failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "core/versions.hpp"
#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A map with a child topic showing an image of `image` bytes (none when empty).
MindMap make_map(std::uint64_t id, std::string title, std::string_view image = {}) {
  MindMap map = MindMap::create(id, std::move(title), 1'700'000'000);
  NodeId child = *map.insert_child(map.root, std::nullopt, "child of " + map.title);
  if (!image.empty()) {
    const AssetId asset = map.add_asset(Asset{"pic.png", "image/png", bytes_of(image)});
    map.node_mut(child)->image = TopicImage{asset, 2, 2};
  }
  return map;
}

std::string hash_of(std::string_view data) { return versions::asset_hash(bytes_of(data)); }

// [StoredMap]

TEST(StoredMapRecord, IsCompactMapFirstAssetsInNumericOrder) {
  MindMap map = MindMap::create(7, "T", 5);
  map.assets.emplace(10, std::make_shared<const Asset>(Asset{"a", "b", {1}}));
  StoredMap record{map, {{9, "h9"}, {10, "h10"}}};
  const std::string text = record.to_json();
  std::string bare_map;
  MindMap without = map;
  without.assets.clear();
  without.to_json(bare_map);
  EXPECT_EQ(text, R"({"map":)" + bare_map + R"(,"assets":{"9":"h9","10":"h10"}})");
  EXPECT_NE(bare_map.find(R"("assets":{})"), std::string::npos);
}

TEST(StoredMapRecord, ReadsBothFormsAndRefusesTheRest) {
  std::string map_text;
  MindMap::create(3, "M", 1).to_json(map_text);
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"object", R"({"map":)" + map_text + R"(,"assets":{"1":"h"}})", true},
      {"members reversed", R"({"assets":{"1":"h"},"map":)" + map_text + "}", true},
      {"array form", "[" + map_text + R"(,{"1":"h"}])", true},
      {"extra member", R"({"x":[1,{}],"map":)" + map_text + R"(,"assets":{"1":"h"}})", true},
      {"white space around", " \n{\"map\":" + map_text + ",\"assets\":{}}\n ", true},
      {"missing assets", R"({"map":)" + map_text + "}", false},
      {"missing map", R"({"assets":{}})", false},
      {"map twice", R"({"map":)" + map_text + R"(,"map":)" + map_text + R"(,"assets":{}})", false},
      {"assets of the wrong type", R"({"map":)" + map_text + R"(,"assets":[]})", false},
      {"a hash that is no string", R"({"map":)" + map_text + R"(,"assets":{"1":2}})", false},
      {"an asset id that is no number", R"({"map":)" + map_text + R"(,"assets":{"x":"h"}})", false},
      {"text after it", R"({"map":)" + map_text + R"(,"assets":{}}x)", false},
      {"a bare map", map_text, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    json::Result<StoredMap> r = StoredMap::from_json(bytes_of(c.text));
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (r.ok()) {
      EXPECT_EQ(r->map.id, 3u) << c.what;
    }
  }
}

// [Round trips on both backends]

class MapsOnEach : public EachBackend {};

TEST_P(MapsOnEach, TwoMapsWithOneImageStoreOneBlobAndLoadWhole) {
  MindMap a = make_map(2, "A", "same image bytes");
  MindMap b = make_map(1, "B", "same image bytes");
  b.assets.begin()->second = std::make_shared<const Asset>(Asset{"other-name.png", "image/png",
                                                                 bytes_of("same image bytes")});
  MindMap c = make_map(3, "C");
  HashCache hashes;
  for (const MindMap* m : {&a, &b, &c}) ASSERT_TRUE(write_map(kv_, *m, hashes));

  const std::string hash = hash_of("same image bytes");
  EXPECT_EQ(kv_.keys("asset"), std::vector<std::string>{"asset/" + hash});
  EXPECT_EQ(kv_.keys("map"), (std::vector<std::string>{"map/1", "map/2", "map/3"}));
  auto record = StoredMap::from_json(*kv_.get("map/2"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->assets, (std::map<AssetId, std::string>{{a.assets.begin()->first, hash}}));
  EXPECT_TRUE(record->map.assets.empty());

  // A fresh handle, as after a restart.
  Kv again = kv_.namespaced("");
  std::vector<MindMap> loaded = load_maps(again);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[1], a);  // ascending ids
  EXPECT_EQ(loaded[2], c);
  // One blob holds the bytes with the name and type of the first map that stored them.
  EXPECT_EQ(loaded[0].nodes, b.nodes);
  EXPECT_EQ(*loaded[0].assets.begin()->second, (Asset{"pic.png", "image/png", bytes_of("same image bytes")}));
  EXPECT_EQ(*loaded[0].assets.begin()->second, *loaded[1].assets.begin()->second);
  // A blob that was read counts as written for the handle.
  EXPECT_TRUE(again.written(hash));
}

TEST_P(MapsOnEach, AnOlderBareRecordIsRewrittenWithBlobs) {
  MindMap old = make_map(5, "Older", "inline bytes");
  std::string bare;
  old.to_json(bare);  // assets inline, data in Base64
  ASSERT_TRUE(kv_.put("map/5", bare));
  std::vector<MindMap> loaded = load_maps(kv_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], old);
  auto record = StoredMap::from_json(*kv_.get("map/5"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->assets.begin()->second, hash_of("inline bytes"));
  EXPECT_TRUE(kv_.get("asset/" + hash_of("inline bytes")));
  EXPECT_EQ(load_maps(kv_.namespaced("")), loaded);
}

TEST_P(MapsOnEach, ADamagedRecordIsSkippedAndLeftAlone) {
  HashCache hashes;
  ASSERT_TRUE(write_map(kv_, make_map(1, "Good"), hashes));
  ASSERT_TRUE(write_map(kv_, make_map(4, "Also good"), hashes));
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"map/2", ""}, {"map/3", R"({"map":{"id":3},"assets":{}})"}, {"map/5", "{\"map\":"}};
  for (const auto& [key, value] : damaged) ASSERT_TRUE(kv_.put(key, value));
  std::vector<MindMap> loaded = load_maps(kv_);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].title, "Good");
  EXPECT_EQ(loaded[1].title, "Also good");
  for (const auto& [key, value] : damaged) EXPECT_EQ(text(kv_.get(key)), value) << key;
}

TEST_P(MapsOnEach, AMissingBlobLosesOnlyThatAsset) {
  MindMap map = make_map(1, "M", "gone");
  HashCache hashes;
  ASSERT_TRUE(write_map(kv_, map, hashes));
  kv_.remove("asset/" + hash_of("gone"));
  std::vector<MindMap> loaded = load_maps(kv_.namespaced(""));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0].assets.empty());
  EXPECT_EQ(loaded[0].nodes, map.nodes);  // the topic keeps its reference
}

INSTANTIATE_TEST_SUITE_P(Maps, MapsOnEach, ::testing::Values(Kind::Memory, Kind::Dir), kind_name);

// [HashCache]

TEST(HashCache, ReusesAHashForTheSameObjectOnly) {
  HashCache cache;
  auto first = std::make_shared<const Asset>(Asset{"a", "m", bytes_of("one")});
  EXPECT_EQ(cache.hash(1, 10, first), hash_of("one"));
  // An entry is trusted by identity: the cached text comes back for the same object.
  cache.entries.at({1, 10}).hash = "cached";
  EXPECT_EQ(cache.hash(1, 10, first), "cached");
  // Equal bytes in another object, or other bytes, are hashed again.
  EXPECT_EQ(cache.hash(1, 10, std::make_shared<const Asset>(*first)), hash_of("one"));
  EXPECT_EQ(cache.hash(1, 10, std::make_shared<const Asset>(Asset{"a", "m", bytes_of("two")})),
            hash_of("two"));
  (void)cache.hash(1, 11, first);
  (void)cache.hash(2, 10, first);
  MindMap map = MindMap::create(1, "M", 0);
  map.assets.emplace(11, first);
  cache.keep(map);
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_TRUE(cache.entries.contains({1, 11}));
  EXPECT_TRUE(cache.entries.contains({2, 10}));
}

// [MapSaver]

class Saver : public EachBackend {};

TEST_P(Saver, WritesOnlyWhatChangedAndDeletesWhatLeft) {
  std::vector<MindMap> library = {make_map(1, "One", "img1"), make_map(2, "Two"), make_map(3, "Three")};
  MapSaver saver;
  SaveResult first = saver.save(kv_, library);
  EXPECT_TRUE(first.complete);
  EXPECT_TRUE(first.removed.empty());
  EXPECT_EQ(kv_.keys("map").size(), 3u);

  // Records removed behind the saver's back show what the next save writes.
  for (const char* key : {"map/1", "map/2", "map/3"}) kv_.remove(key);
  EXPECT_TRUE(saver.save(kv_, library).complete);
  EXPECT_TRUE(kv_.keys("map").empty());  // nothing changed, nothing written

  library[1].set_title("Two, renamed");
  EXPECT_TRUE(saver.save(kv_, library).complete);
  EXPECT_EQ(kv_.keys("map"), std::vector<std::string>{"map/2"});

  // Map 1 leaves the library: its record goes, its blob stays for collection.
  ASSERT_TRUE(kv_.put("map/1", "x"));
  library.erase(library.begin());
  SaveResult removal = saver.save(kv_, library);
  EXPECT_TRUE(removal.complete);
  EXPECT_EQ(removal.removed, std::vector<std::uint64_t>{1});
  // Its last written copy goes to the caller, to be freed where it chooses.
  ASSERT_EQ(removal.released.size(), 1u);
  EXPECT_EQ(removal.released[0].id, 1u);
  EXPECT_EQ(removal.released[0].title, "One");
  EXPECT_EQ(kv_.get("map/1"), std::nullopt);
  EXPECT_TRUE(kv_.get("asset/" + hash_of("img1")));
  EXPECT_FALSE(saver.last.contains(1));
  EXPECT_TRUE(saver.save(kv_, library).removed.empty());
}

TEST_P(Saver, AReplacedImageWritesANewBlobAndDropsTheOldHash) {
  std::vector<MindMap> library = {make_map(1, "M", "old picture")};
  MapSaver saver;
  ASSERT_TRUE(saver.save(kv_, library).complete);
  MindMap& map = library[0];
  const AssetId id = map.assets.begin()->first;
  map.assets[id] = std::make_shared<const Asset>(Asset{"pic.png", "image/png", bytes_of("new picture")});
  ASSERT_TRUE(saver.save(kv_, library).complete);
  auto record = StoredMap::from_json(*kv_.get("map/1"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->assets, (std::map<AssetId, std::string>{{id, hash_of("new picture")}}));
  EXPECT_TRUE(kv_.get("asset/" + hash_of("old picture")));
  EXPECT_TRUE(kv_.get("asset/" + hash_of("new picture")));
}

TEST_P(Saver, LoadedMapsAreNotWrittenAgain) {
  std::vector<MindMap> library = {make_map(1, "M", "pic"), make_map(2, "N")};
  MapSaver first;
  ASSERT_TRUE(first.save(kv_, library).complete);
  Kv again = kv_.namespaced("");
  std::vector<MindMap> loaded = load_maps(again);
  MapSaver saver;
  saver.remember(loaded);
  for (const char* key : {"map/1", "map/2"}) again.remove(key);
  EXPECT_TRUE(saver.save(again, loaded).complete);
  EXPECT_TRUE(again.keys("map").empty());
}

INSTANTIATE_TEST_SUITE_P(Maps, Saver, ::testing::Values(Kind::Memory, Kind::Dir), kind_name);

// [Failures, on disk]

class SaverOnDisk : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "store"; }
  TempDir dir_;
  Kv kv_ = Kv::with(Backend::Dir{dir_.path() / "store"});
};

TEST_F(SaverOnDisk, AFailedBlobKeepsTheOldRecordAndIsRetried) {
  const std::string big(64 * 1024, 'b');
  std::vector<MindMap> library = {make_map(1, "Before")};
  MapSaver saver;
  ASSERT_TRUE(saver.save(kv_, library).complete);
  const std::string old_record = read_file(root() / "map/1");

  library[0] = make_map(1, "After", big);
  with_file_size_limit(16 * 1024, [&] {
    SaveResult r = saver.save(kv_, library);
    EXPECT_FALSE(r.complete);
  });
  // The record still names only blobs that are stored: the old one stays whole.
  EXPECT_EQ(read_file(root() / "map/1"), old_record);
  EXPECT_EQ(files_below(root()), std::vector<std::string>{"map/1"});

  // The next save, with room again, writes the blob and then the record.
  EXPECT_TRUE(saver.save(kv_, library).complete);
  std::vector<MindMap> loaded = load_maps(kv_.namespaced(""));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], library[0]);
}

TEST_F(SaverOnDisk, AFailedRecordIsRetriedAndAFailedDeletionToo) {
  std::vector<MindMap> library = {make_map(1, "One"), make_map(2, "Two")};
  MapSaver saver;
  ASSERT_TRUE(saver.save(kv_, library).complete);

  library[0].set_title(std::string(4096, 'x'));
  with_file_size_limit(1024, [&] { EXPECT_FALSE(saver.save(kv_, library).complete); });
  EXPECT_NE(read_file(root() / "map/1").find("\"One\""), std::string::npos);
  EXPECT_TRUE(saver.save(kv_, library).complete);
  EXPECT_NE(read_file(root() / "map/1").find(std::string(4096, 'x')), std::string::npos);

  // A record that cannot be deleted (a folder took its place) is deleted by a later save.
  library.pop_back();
  fs::remove(root() / "map/2");
  fs::create_directories(root() / "map/2/in-the-way");
  SaveResult blocked = saver.save(kv_, library);
  EXPECT_FALSE(blocked.complete);
  EXPECT_TRUE(blocked.removed.empty());
  fs::remove_all(root() / "map/2");
  ASSERT_TRUE(kv_.put("map/2", "stale"));
  SaveResult done = saver.save(kv_, library);
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(done.removed, std::vector<std::uint64_t>{2});
  EXPECT_FALSE(fs::exists(root() / "map/2"));
}

}  // namespace
}  // namespace vornalith::store
