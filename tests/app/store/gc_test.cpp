// Asset garbage collection: blobs referred to by a record or a loaded map's snapshot, or
// written by this handle, stay; the rest go; any doubt deletes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/store/store.hpp"
#include "core/versions.hpp"
#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;

constexpr UnixSeconds kNow = 1'700'000'000;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string hash_of(std::string_view s) { return versions::asset_hash(bytes_of(s)); }

MindMap map_with(std::uint64_t id, std::string_view image) {
  MindMap map = MindMap::create(id, "Map", kNow);
  const AssetId asset = map.add_asset(Asset{"i.png", "image/png", bytes_of(image)});
  map.node_mut(map.root)->image = TopicImage{asset, 1, 1};
  return map;
}

class Collect : public EachBackend {
 protected:
  // Stores a blob nothing refers to, as a map since changed or deleted leaves behind.
  void orphan(std::string_view data) {
    ASSERT_TRUE(kv_.namespaced("").put_asset(hash_of(data), Asset{"o", "m", bytes_of(data)}));
  }
  bool has_blob(std::string_view data) { return kv_.get("asset/" + hash_of(data)).has_value(); }
};

TEST_P(Collect, KeepsWhatRecordsAndSnapshotsNameAndDeletesTheRest) {
  {
    HashCache hashes;
    ASSERT_TRUE(write_map(kv_, map_with(1, "in a record"), hashes));
    ASSERT_TRUE(write_map(kv_, map_with(3, "in an unloaded map's record"), hashes));
    VersionBook book(kv_);
    ASSERT_TRUE(book.save(map_with(1, "in a snapshot of map 1"), VersionKind::Auto, std::nullopt, kNow));
    // Map 2's record is gone but its versions were not deleted: not loaded, not protected.
    ASSERT_TRUE(book.save(map_with(2, "in a snapshot of map 2"), VersionKind::Auto, std::nullopt, kNow));
  }
  orphan("orphan one");
  orphan("orphan two");
  ASSERT_TRUE(kv_.put("ver/1/99", "not deflate"));  // a damaged snapshot names nothing

  // A fresh handle, as a namespace load makes; one blob it wrote itself since.
  Kv kv = kv_.namespaced("");
  ASSERT_TRUE(kv.put_asset(hash_of("just written"), Asset{"n", "m", bytes_of("just written")}));
  (void)kv.get_asset(hash_of("orphan one"));  // read, so known as written
  const std::vector<std::uint64_t> loaded = {1};
  EXPECT_EQ(collect_garbage(kv, loaded).deleted, 3u);

  EXPECT_TRUE(has_blob("in a record"));
  EXPECT_TRUE(has_blob("in an unloaded map's record"));
  EXPECT_TRUE(has_blob("in a snapshot of map 1"));
  EXPECT_TRUE(has_blob("just written"));
  EXPECT_FALSE(has_blob("in a snapshot of map 2"));
  EXPECT_FALSE(has_blob("orphan one"));
  EXPECT_FALSE(has_blob("orphan two"));
  // A deleted blob is written again when the same bytes are saved.
  EXPECT_FALSE(kv.written(hash_of("orphan one")));
  HashCache hashes;
  ASSERT_TRUE(write_map(kv, map_with(5, "orphan one"), hashes));
  EXPECT_TRUE(has_blob("orphan one"));
}

TEST_P(Collect, DeletesNothingWhenARecordCannotBeRead) {
  HashCache hashes;
  ASSERT_TRUE(write_map(kv_, map_with(1, "kept"), hashes));
  const std::vector<std::pair<std::string, std::string>> doubts = {
      {"map/2", "{\"map\":{}"},                    // cut short
      {"map/2", R"({"map":{},"assets":[]})"},      // no asset table
      {"map/2", R"({"map":{}})"},                  // no "assets" at all
      {"map/2", R"({"map":1,"assets":{"x":"h"}})"}};  // an id that is no number
  for (const auto& [key, value] : doubts) {
    Kv kv = kv_.namespaced("");
    ASSERT_TRUE(kv.put(key, value));
    orphan("orphan");
    EXPECT_EQ(collect_garbage(kv, std::vector<std::uint64_t>{1}).deleted, std::nullopt) << value;
    EXPECT_TRUE(has_blob("orphan")) << value;
  }
  // The map itself is skipped unread: any well-formed value passes.
  ASSERT_TRUE(kv_.put("map/2", R"({"map":[1,"not a map"],"assets":{}})"));
  EXPECT_EQ(collect_garbage(kv_.namespaced(""), std::vector<std::uint64_t>{1}).deleted, 1u);
  EXPECT_FALSE(has_blob("orphan"));
  EXPECT_TRUE(has_blob("kept"));
}

INSTANTIATE_TEST_SUITE_P(Store, Collect, ::testing::Values(Kind::Memory, Kind::Dir), kind_name);

class CollectOnDisk : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "store"; }
  TempDir dir_;
  Kv kv_ = Kv::with(Backend::Dir{dir_.path() / "store"});
};

TEST_F(CollectOnDisk, AFileThatIsNoKeyStopsItAndTemporaryFilesAreLeft) {
  HashCache hashes;
  ASSERT_TRUE(write_map(kv_, map_with(1, "kept"), hashes));
  const std::string orphan = hash_of("orphan");
  write_file(root() / ("asset/" + orphan), "whatever");
  write_file(root() / ("asset/" + orphan + ".Ab12Cd.tmp"), "partial");

  write_file(root() / "map/notes.txt", "not a record");
  EXPECT_EQ(collect_garbage(kv_.namespaced(""), std::vector<std::uint64_t>{1}).deleted, std::nullopt);
  fs::remove(root() / "map/notes.txt");
  // A snapshot of a loaded map that cannot be read stops it too.
  fs::create_directories(root() / "ver/1");
  write_file(root() / "ver/1/odd.name", "x");
  EXPECT_EQ(collect_garbage(kv_.namespaced(""), std::vector<std::uint64_t>{1}).deleted, std::nullopt);
  EXPECT_TRUE(fs::exists(root() / ("asset/" + orphan)));
  // Not loaded: that map's snapshots are not read.
  EXPECT_EQ(collect_garbage(kv_.namespaced(""), std::vector<std::uint64_t>{}).deleted, 1u);
  EXPECT_FALSE(fs::exists(root() / ("asset/" + orphan)));
  EXPECT_TRUE(fs::exists(root() / ("asset/" + orphan + ".Ab12Cd.tmp")));
}

// A collection on its worker while the UI thread hands writes over: every blob named by
// a write handed over meanwhile is on disk when both are done, whichever came first (the
// collection deleting it before the hand-over, which then writes it again, or the
// hand-over keeping it from the collection). Blobs no write named are deleted.
TEST_F(CollectOnDisk, AWriteHandedOverWhileItRunsKeepsItsBlob) {
  const Kv ui = kv_.namespaced("");
  // The writer's own handle, as the record writer's worker has.
  const Kv writer = Kv::with(Backend::Dir{root()});
  constexpr int kBlobs = 300;
  std::vector<std::string> data;
  for (int i = 0; i < kBlobs; ++i) {
    data.push_back("orphan " + std::to_string(i));
    ASSERT_TRUE(writer.put_asset(hash_of(data.back()), Asset{"o", "m", bytes_of(data.back())}));
  }
  // Every other blob is named by a write handed over during the collection, in an order
  // that meets the collection's own (by hash) at different points.
  std::vector<int> named;
  for (int i = 0; i < kBlobs; i += 2) named.push_back(i);
  std::reverse(named.begin(), named.end());
  const Kv fresh_writer = Kv::with(Backend::Dir{root()});
  Collector collector(ui.collector(), {}, {}, nullptr);
  for (int i : named) {
    const std::string hash = hash_of(data[static_cast<std::size_t>(i)]);
    ui.mark_seen(hash);  // the hand-over
    ASSERT_TRUE(fresh_writer.put_asset(hash, Asset{"o", "m", bytes_of(data[static_cast<std::size_t>(i)])}));
  }
  std::optional<Collection> done;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(done = collector.take()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done && done->deleted);
  for (int i = 0; i < kBlobs; ++i)
    EXPECT_EQ(fs::exists(root() / ("asset/" + hash_of(data[static_cast<std::size_t>(i)]))), i % 2 == 0) << i;
}

// The collector's handle sees what the UI thread's handle marked, before it started or
// after; a collector dropped before it is done deletes nothing more and is joined.
TEST_F(CollectOnDisk, TheCollectorSharesTheSeenHashesAndStopsWhenDropped) {
  const Kv ui = kv_.namespaced("");
  const Kv own = ui.collector();
  const std::string kept = hash_of("kept");
  const std::string gone = hash_of("gone");
  write_file(root() / ("asset/" + kept), "VRA1");
  write_file(root() / ("asset/" + gone), "VRA1");
  ui.mark_seen(kept);
  EXPECT_TRUE(own.seen(kept));
  const Collection collection = collect_garbage(own, std::vector<std::uint64_t>{});
  EXPECT_EQ(collection.deleted, 1u);
  EXPECT_EQ(collection.forgotten, std::vector<std::string>{gone});
  EXPECT_TRUE(fs::exists(root() / ("asset/" + kept)));
  EXPECT_FALSE(fs::exists(root() / ("asset/" + gone)));

  std::atomic<bool> cancelled{true};
  write_file(root() / ("asset/" + gone), "VRA1");
  EXPECT_EQ(collect_garbage(own, std::vector<std::uint64_t>{}, nullptr, &cancelled).deleted, std::nullopt);
  EXPECT_TRUE(fs::exists(root() / ("asset/" + gone)));
  { Collector dropped(ui.collector(), {}, {}, nullptr); }
}

}  // namespace
}  // namespace vornalith::store
