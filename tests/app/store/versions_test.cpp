// The version book: ids, change counts, snapshots and their blobs, pruning, reading each
// index once, indexes that cannot be read, and writes that fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "core/deflate.hpp"
#include "core/versions.hpp"
#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;

constexpr UnixSeconds kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string inflate(const Bytes& raw) {
  deflate::Inflated inflated = deflate::inflate_raw(raw);
  EXPECT_TRUE(inflated.text.has_value());
  return inflated.text.value_or("");
}

// A clock the test sets.
struct FakeClock {
  std::optional<std::uint64_t> ms = 1'700'000'000'000;
  WallClock fn() {
    return [this] { return ms; };
  }
};

MindMap make_map(std::uint64_t id = 1) {
  MindMap map = MindMap::create(id, "Plan", kNow);
  (void)map.insert_child(map.root, std::nullopt, "first");
  return map;
}

class Versions : public EachBackend {
 protected:
  FakeClock clock_;
  VersionBook book_{kv_, clock_.fn()};
};

TEST_P(Versions, IdsAreMillisecondsMadeUniqueAndAscending) {
  MindMap map = make_map();
  auto a = book_.save(map, VersionKind::Auto, std::nullopt, kNow);
  auto b = book_.save(map, VersionKind::Named, "named", kNow);  // the same millisecond
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, 1'700'000'000'000u);
  EXPECT_EQ(b->id, 1'700'000'000'001u);
  clock_.ms = 5;  // set back
  EXPECT_EQ(book_.save(map, VersionKind::Auto, std::nullopt, kNow)->id, 1'700'000'000'002u);
  // A clock before the epoch gives way to `now` in milliseconds, still above the largest.
  VersionBook fresh(kv_.namespaced("other/"), [] { return std::optional<std::uint64_t>(); });
  EXPECT_EQ(fresh.save(map, VersionKind::Auto, std::nullopt, kNow)->id, 1'700'000'000'000u);
  EXPECT_EQ(fresh.save(map, VersionKind::Auto, std::nullopt, -5)->id, 1'700'000'000'001u);
  VersionBook early(kv_.namespaced("early/"), [] { return std::optional<std::uint64_t>(); });
  EXPECT_EQ(early.save(map, VersionKind::Auto, std::nullopt, -5)->id, 0u);

  // Newest first, with what was recorded.
  auto list = book_.versions(1);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1], (Version{1'700'000'000'001, 1, kNow, std::nullopt, "named", VersionKind::Named,
                                 2, Stats{}}));
  EXPECT_EQ(book_.versions(2), std::nullopt);
}

TEST_P(Versions, CountsChangesAgainstThePreviousVersion) {
  MindMap map = make_map();
  EXPECT_EQ(book_.save(map, VersionKind::Auto, std::nullopt, kNow)->stats, Stats{});
  (void)map.insert_child(map.root, std::nullopt, "second");
  (void)map.insert_child(map.root, std::nullopt, "third");
  map.node_mut(map.root)->text = "Plan, renamed";
  const Version v = *book_.save(map, VersionKind::Auto, std::nullopt, kNow);
  EXPECT_EQ(v.stats, (Stats{2, 0, 1}));
  EXPECT_EQ(v.topics, 4u);
  EXPECT_FALSE(book_.changed.contains(1));
  // A new book takes the newest snapshot as its base: read when its next version is
  // made, not kept from the load.
  VersionBook again(kv_.namespaced(""), clock_.fn());
  again.load(1);
  EXPECT_FALSE(again.bases.contains(1));
  map.remove(map.children(map.root)[0]);
  EXPECT_EQ(again.save(map, VersionKind::Auto, std::nullopt, kNow)->stats, (Stats{0, 1, 0}));
}

TEST_P(Versions, SnapshotsStoreTheMapCompressedAndItsAssetsAsBlobs) {
  MindMap map = make_map();
  const NodeId topic = map.children(map.root)[0];
  auto shared = std::make_shared<const Asset>(Asset{"a.png", "image/png", bytes_of("pixels")});
  map.assets.emplace(9, shared);
  map.assets.emplace(10, std::make_shared<const Asset>(Asset{"b.png", "image/png", bytes_of("pixels")}));
  map.node_mut(topic)->image = TopicImage{9, 1, 1};
  map.node_mut(topic)->attachments.push_back(Attachment{10, "b.png", "image/png", 6});
  const Version v = *book_.save(map, VersionKind::Auto, std::nullopt, kNow);

  const std::string hash = versions::asset_hash(bytes_of("pixels"));
  EXPECT_EQ(kv_.keys("asset"), std::vector<std::string>{"asset/" + hash});
  const std::string snapshot_key = "ver/1/" + std::to_string(v.id);
  EXPECT_EQ(kv_.keys("ver/1"), (std::vector<std::string>{snapshot_key, "ver/1/index"}));
  EXPECT_EQ(inflate(*kv_.get(snapshot_key)), (Snapshot{map, {{9, hash}, {10, hash}}}.to_json()));
  EXPECT_EQ(text(kv_.get("ver/1/index")), versions::to_json(*book_.versions(1)));

  // Read back by a fresh handle: both asset ids get the one blob, read once.
  Kv again = kv_.namespaced("");
  std::optional<MindMap> back = read_snapshot(again, 1, v.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nodes, map.nodes);
  ASSERT_EQ(back->assets.size(), 2u);
  EXPECT_EQ(back->assets.at(9), back->assets.at(10));
  EXPECT_EQ(back->assets.at(9)->name, "a.png");
  EXPECT_TRUE(again.written(hash));

  // A missing blob drops the asset; the topics keep their references.
  kv_.remove("asset/" + hash);
  back = read_snapshot(kv_.namespaced(""), 1, v.id);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->assets.empty());
  EXPECT_EQ(back->nodes, map.nodes);
}

TEST_P(Versions, RequestedSnapshotsAreCachedAndMissingOnesAreNot) {
  MindMap map = make_map();
  const Version v = *book_.save(map, VersionKind::Auto, std::nullopt, kNow);
  book_.request_snapshot(1, v.id);
  ASSERT_TRUE(book_.snapshots.contains({1, v.id}));
  EXPECT_EQ(book_.snapshots.at({1, v.id}), map);
  kv_.remove("ver/1/" + std::to_string(v.id));
  book_.request_snapshot(1, v.id);  // cached: no read
  EXPECT_TRUE(book_.snapshots.contains({1, v.id}));
  book_.request_snapshot(1, v.id + 1);
  EXPECT_FALSE(book_.snapshots.contains({1, v.id + 1}));
  ASSERT_TRUE(kv_.put("ver/1/77", "not deflate"));
  EXPECT_EQ(read_snapshot(kv_, 1, 77), std::nullopt);
}

TEST_P(Versions, PruningKeepsNamedVersionsAndOnePerBucketWithTheirFiles) {
  MindMap map = make_map();
  // Recorded within one day forty days back (one of them named), within one day ten days
  // back, and three hours ago.
  std::vector<std::uint64_t> ids;
  const std::pair<UnixSeconds, VersionKind> history[] = {
      {kNow - 40 * kDay, VersionKind::Auto},      {kNow - 40 * kDay + 60, VersionKind::Named},
      {kNow - 40 * kDay + 120, VersionKind::Auto}, {kNow - 10 * kDay, VersionKind::Auto},
      {kNow - 10 * kDay + 60, VersionKind::Auto},  {kNow - 3 * 3600, VersionKind::Auto}};
  for (const auto& [created, kind] : history) {
    // Saved with `now` at their own time, so nothing is pruned until the last save.
    ids.push_back(book_.save(map, kind, std::nullopt, created)->id);
    clock_.ms = *clock_.ms + 1;
  }
  const Version last = *book_.save(map, VersionKind::Auto, std::nullopt, kNow);
  std::vector<std::uint64_t> kept;
  const std::vector<Version> list = *book_.versions(1);
  for (const Version& v : list) kept.push_back(v.id);
  // Newest first: the last, the recent one, the newest of the ten-day-old day, the named
  // one and the newest other of the forty-day-old day.
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{last.id, ids[5], ids[4], ids[2], ids[1]}));
  for (std::uint64_t gone : {ids[0], ids[3]})
    EXPECT_EQ(kv_.get("ver/1/" + std::to_string(gone)), std::nullopt) << gone;
  EXPECT_EQ(kv_.keys("ver/1").size(), 6u);  // five snapshots and the index
}

TEST_P(Versions, AnIndexIsReadOnceUntilTheMapIsDeleted) {
  MindMap map = make_map();
  ASSERT_TRUE(book_.save(map, VersionKind::Auto, std::nullopt, kNow));
  ASSERT_TRUE(kv_.put("ver/1/index", "[]"));  // behind the book's back
  book_.load(1);
  EXPECT_EQ(book_.versions(1)->size(), 1u);
  EXPECT_TRUE(book_.delete_map(1));
  EXPECT_TRUE(kv_.keys("ver/1").empty());
  EXPECT_EQ(book_.versions(1), std::nullopt);
  EXPECT_FALSE(book_.bases.contains(1));
  book_.load(1);
  EXPECT_EQ(book_.versions(1), std::vector<Version>{});
  // A save after deletion loads again and records.
  book_.delete_map(1);
  EXPECT_TRUE(book_.save(map, VersionKind::Auto, std::nullopt, kNow));
  EXPECT_EQ(book_.versions(1)->size(), 1u);
}

TEST_P(Versions, AnIndexThatIsNoListIsMovedAsideNotOverwritten) {
  ASSERT_TRUE(kv_.put("ver/1/index", "{broken"));
  MindMap map = make_map();
  const Version v = *book_.save(map, VersionKind::Auto, std::nullopt, kNow);
  const std::string aside = "ver/1/index-unreadable-" + std::to_string(*clock_.ms);
  EXPECT_EQ(text(kv_.get(aside)), "{broken");
  EXPECT_EQ(text(kv_.get("ver/1/index")), versions::to_json(std::vector<Version>{v}));
  EXPECT_EQ(kv_.keys("ver/1").size(), 3u);
  EXPECT_TRUE(book_.delete_map(1));  // what was kept aside goes with the map
  EXPECT_TRUE(kv_.keys("ver/1").empty());
}

TEST_P(Versions, AnIndexWithABadRecordKeepsACopyAndTheGoodRecords) {
  MindMap map = make_map();
  const Version good = *book_.save(map, VersionKind::Named, "keep me", kNow);
  std::string stored = text(kv_.get("ver/1/index"));
  stored.insert(stored.size() - 1, R"(,{"id":"not a number"})");
  ASSERT_TRUE(kv_.put("ver/1/index", stored));
  VersionBook again(kv_.namespaced(""), clock_.fn());
  again.load(1);
  EXPECT_EQ(again.versions(1), std::vector<Version>{good});
  EXPECT_EQ(text(kv_.get("ver/1/index-unreadable-" + std::to_string(*clock_.ms))), stored);
  EXPECT_EQ(text(kv_.get("ver/1/index")), versions::to_json(std::vector<Version>{good}));
}

// A snapshot whose index was never written (the process ended between the two writes)
// is collected with the blobs only it named, from a book that never loaded the map (as
// at start) and from one that did; a map whose names are in doubt keeps everything.
TEST_P(Versions, SnapshotsNoIndexNamesAreCollected) {
  MindMap map = make_map();
  map.assets.emplace(4, std::make_shared<const Asset>(Asset{"pic", "image/png", Bytes(50, 1)}));
  const Version kept = *book_.save(map, VersionKind::Named, "kept", kNow);
  const Bytes snapshot = *kv_.get("ver/1/" + std::to_string(kept.id));
  const auto stray = [&](std::uint64_t map_id, std::uint64_t id) {
    EXPECT_TRUE(kv_.put("ver/" + std::to_string(map_id) + "/" + std::to_string(id), snapshot));
    return "ver/" + std::to_string(map_id) + "/" + std::to_string(id);
  };
  const std::string unnamed = stray(1, kept.id + 5);
  // Map 2: snapshots and no index at all (its first version was cut short).
  const std::string first_of_two = stray(2, 7);
  // Map 3: an index kept aside may name its snapshot: in doubt.
  const std::string doubtful = stray(3, 9);
  ASSERT_TRUE(kv_.put("ver/3/index-unreadable-5", "{broken"));
  // Map 4: an index with a record that cannot be read: in doubt.
  const std::string half_read = stray(4, 11);
  ASSERT_TRUE(kv_.put("ver/4/index", R"([{"id":"not a number"}])"));

  const std::vector<std::uint64_t> maps{1, 2, 3, 4};
  VersionBook at_start(kv_, clock_.fn());
  EXPECT_EQ(at_start.collect_unnamed(maps), 2u);
  EXPECT_FALSE(kv_.get(unnamed));
  EXPECT_FALSE(kv_.get(first_of_two));
  EXPECT_TRUE(kv_.get(doubtful));
  EXPECT_TRUE(kv_.get(half_read));
  EXPECT_TRUE(kv_.get("ver/1/" + std::to_string(kept.id)));
  EXPECT_TRUE(read_snapshot(kv_, 1, kept.id));

  // The book that loaded the map goes by its list.
  const std::string again = stray(1, kept.id + 9);
  EXPECT_EQ(book_.collect_unnamed(maps), 1u);
  EXPECT_FALSE(kv_.get(again));
  EXPECT_EQ(book_.versions(1), std::vector<Version>{kept});
}

INSTANTIATE_TEST_SUITE_P(Store, Versions, ::testing::Values(Kind::Memory, Kind::Dir), kind_name);

// [Failures, on disk]

class VersionsOnDisk : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "store"; }
  TempDir dir_;
  Kv kv_ = Kv::with(Backend::Dir{dir_.path() / "store"});
  FakeClock clock_;
  VersionBook book_{kv_, clock_.fn()};
};

TEST_F(VersionsOnDisk, AnIndexThatCannotBeReadIsLeftAloneAndReadLater) {
  fs::create_directories(root() / "ver/1/index");  // reading it fails
  MindMap map = make_map();
  book_.load(1);
  EXPECT_EQ(book_.versions(1), std::nullopt);
  EXPECT_EQ(book_.save(map, VersionKind::Auto, std::nullopt, kNow), std::nullopt);
  EXPECT_TRUE(fs::is_directory(root() / "ver/1/index"));
  fs::remove(root() / "ver/1/index");
  EXPECT_TRUE(book_.save(map, VersionKind::Auto, std::nullopt, kNow));
}

TEST_F(VersionsOnDisk, AFailedSnapshotRecordsNothingAndAFailedIndexIsWrittenLater) {
  MindMap map = make_map();
  ASSERT_TRUE(book_.save(map, VersionKind::Auto, std::nullopt, kNow));
  const std::string index_before = read_file(root() / "ver/1/index");
  book_.changed.insert(1);
  map.assets.emplace(1, std::make_shared<const Asset>(Asset{"big", "x", Bytes(64 * 1024, 7)}));
  with_file_size_limit(16 * 1024, [&] {
    EXPECT_EQ(book_.save(map, VersionKind::Auto, std::nullopt, kNow), std::nullopt);
  });
  EXPECT_TRUE(book_.changed.contains(1));
  EXPECT_EQ(book_.versions(1)->size(), 1u);
  EXPECT_EQ(read_file(root() / "ver/1/index"), index_before);

  // Only the index fails: a folder stands where its temporary file would be renamed to.
  ASSERT_TRUE(fs::remove(root() / "ver/1/index"));
  fs::create_directories(root() / "ver/1/index/x");
  std::optional<Version> v = book_.save(map, VersionKind::Named, "n", kNow);
  ASSERT_TRUE(v);
  EXPECT_EQ(book_.versions(1)->size(), 2u);
  EXPECT_FALSE(book_.flush());
  fs::remove_all(root() / "ver/1/index");
  EXPECT_TRUE(book_.flush());
  EXPECT_EQ(read_file(root() / "ver/1/index"), versions::to_json(book_.index.at(1)));
}

// A small snapshot that would inflate past the largest map the store takes is refused
// as soon as it passes that size: reading it and collecting around it both go on. (The
// store's limit is 1 MB here, so that the test does not fill a gigabyte.)
TEST(VersionsBomb, ASnapshotThatInflatesBeyondTheLimitReadsAsNone) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  // Raw Deflate of the limit + 1 MB of zeros: one fully flushed block of 1 MB of
  // zeros stands alone (no reference reaches back past a full flush), so repeating it and
  // ending with an empty final block makes the whole stream without compressing it all.
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> piece(1 << 16);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = const_cast<std::uint8_t*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = piece.data();
  z.avail_out = static_cast<uInt>(piece.size());
  ASSERT_EQ(::deflate(&z, Z_FULL_FLUSH), Z_OK);
  ASSERT_EQ(z.avail_in, 0u);
  piece.resize(piece.size() - z.avail_out);
  ::deflateEnd(&z);
  std::vector<std::uint8_t> one = piece;
  one.insert(one.end(), {0x03, 0x00});
  const deflate::Inflated whole = deflate::inflate_raw(one);  // the piece is sound Deflate
  ASSERT_TRUE(whole.text);
  ASSERT_EQ(whole.text->size(), zeros.size());
  std::vector<std::uint8_t> bomb;
  for (std::size_t i = 0; i < kLimit / zeros.size() + 1; ++i) bomb.insert(bomb.end(), piece.begin(), piece.end());
  // A final fixed-Huffman block holding only its end code.
  bomb.push_back(0x03);
  bomb.push_back(0x00);
  ASSERT_LT(bomb.size(), std::size_t{2} << 20);
  EXPECT_EQ(deflate::inflate_raw(bomb, kLimit).error, deflate::InflateError::TooLarge);

  Kv kv = Kv::with(Backend::Memory{}, kLimit);
  ASSERT_TRUE(kv.put("ver/1/5", bomb));
  EXPECT_EQ(read_snapshot(kv, 1, 5), std::nullopt);
  EXPECT_EQ(collect_garbage(kv, std::vector<std::uint64_t>{1}).deleted, 0u);
}

}  // namespace
}  // namespace vornalith::store
