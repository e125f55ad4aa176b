// Tests of the store's one size limit (core/limits.hpp), made small here: what the store
// writes it reads back, at the limit exactly; a value above it is neither written nor
// read; a map whose record or snapshot is above it is not saved, says why, and is not
// serialised again until it changes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/store.hpp"
#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;

constexpr UnixSeconds kNow = 1'700'000'000;

WallClock fixed_clock() {
  return [] { return std::optional<std::uint64_t>(1'700'000'000'000); };
}

MindMap make_map(std::string title) {
  MindMap map = MindMap::create(1, std::move(title), kNow);
  (void)map.insert_child(map.root, std::nullopt, "first");
  return map;
}

// The text of the map's record, which is also its snapshot's (no assets, nothing kept).
std::size_t record_size(const MindMap& map) { return StoredMap{map, {}}.to_json().size(); }

Kv store_of(Kind kind, const TempDir& dir, std::size_t limit) {
  return kind == Kind::Memory ? Kv::with(Backend::Memory{}, limit)
                              : Kv::with(Backend::Dir{dir.path() / "store"}, limit);
}

class SizeLimit : public ::testing::TestWithParam<Kind> {
 protected:
  TempDir dir_;
};

TEST_P(SizeLimit, AValueAtTheLimitReadsBackOneAboveIsNeitherWrittenNorRead) {
  const Kv kv = store_of(GetParam(), dir_, 64);
  EXPECT_EQ(kv.max_value(), 64u);
  EXPECT_EQ(kv.namespaced("dev/").max_value(), 64u);
  const std::string at(64, 'a');
  ASSERT_TRUE(kv.put("welcomed", at));
  EXPECT_EQ(text(kv.get("welcomed")), at);
  EXPECT_FALSE(kv.put("welcomed", std::string(65, 'b')));
  EXPECT_EQ(kv.last_error(), "welcomed is larger than 64 bytes");
  EXPECT_EQ(text(kv.get("welcomed")), at);  // the old value stays
  if (GetParam() == Kind::Dir) {
    // Put there by something else: too large to be read, and not mistaken for absent.
    write_file(dir_.path() / "store" / "map" / "7", std::string(65, '{'));
    EXPECT_EQ(kv.read("map/7").status, ReadStatus::Failed);
    EXPECT_EQ(load_namespace(kv).unreadable, std::vector<std::string>{"map/7"});
  }
  EXPECT_EQ(size_text(64), "64 bytes");
  EXPECT_EQ(size_text(std::size_t{1} << 30), "1 GB");
  EXPECT_EQ(size_text(std::size_t{256} << 20), "256 MB");
  EXPECT_EQ(size_text(1536), "1.5 KB");
}

// A value made in pieces (a map's record, written as its text is made) is stored as
// their concatenation; at the limit it reads back, one byte above it nothing is written,
// the old value stays and the caller is told why.
TEST_P(SizeLimit, AValueInPiecesAtTheLimitIsWrittenAboveItTheOldOneStays) {
  const Kv kv = store_of(GetParam(), dir_, 64);
  const auto pieces = [](std::vector<std::string> parts) -> PieceProducer {
    return [parts = std::move(parts)](const std::function<void(std::string_view)>& out) {
      for (const std::string& part : parts) out(part);
    };
  };
  bool too_large = false;
  ASSERT_TRUE(kv.put_pieces("map/1", pieces({std::string(30, 'a'), "", std::string(34, 'b')}), &too_large));
  EXPECT_FALSE(too_large);
  EXPECT_EQ(text(kv.get("map/1")), std::string(30, 'a') + std::string(34, 'b'));
  EXPECT_FALSE(kv.put_pieces("map/1", pieces({std::string(64, 'c'), "d", std::string(10, 'e')}), &too_large));
  EXPECT_TRUE(too_large);
  EXPECT_EQ(kv.last_error(), "map/1 is larger than 64 bytes");
  EXPECT_EQ(text(kv.get("map/1")), std::string(30, 'a') + std::string(34, 'b'));
  if (GetParam() == Kind::Dir) {
    // No temporary file of the refused value is left beside the record.
    EXPECT_EQ(kv.keys("map"), std::vector<std::string>{"map/1"});
    EXPECT_EQ(kv.remove_stale_temporaries(std::chrono::system_clock::now() + std::chrono::hours(1)), 0u);
  }
}

// A map whose record (and snapshot) is exactly the limit is saved, versioned and read
// back with its version base; one byte more and nothing of it is written, the save says
// why, and the map is tried again once it changed.
TEST_P(SizeLimit, AMapAtTheLimitSavesAndReadsBackAboveItTheSaveSaysWhy) {
  const MindMap map = make_map("Plan");
  const std::size_t size = record_size(map);
  {
    const Kv kv = store_of(GetParam(), dir_, size);
    MapSaver saver;
    EXPECT_TRUE(saver.save(kv, std::vector<MindMap>{map}).complete);
    const Loaded loaded = load_namespace(kv);
    ASSERT_EQ(loaded.maps.size(), 1u);
    EXPECT_EQ(loaded.maps[0].title, "Plan");
    VersionBook book(kv, fixed_clock());
    const std::optional<Version> version = book.save(map, VersionKind::Auto, std::nullopt, kNow);
    ASSERT_TRUE(version);
    EXPECT_TRUE(read_snapshot(kv, 1, version->id));
    VersionBook again(kv, fixed_clock());
    again.load(1);
    // The version base reads back: the next version counts its change against it.
    MindMap next = map;
    std::string text = next.node(next.root)->text;
    ASSERT_FALSE(text.empty());
    text.back() = text.back() == 'x' ? 'y' : 'x';
    next.node_mut(next.root)->text = text;
    const std::optional<Version> second = again.save(next, VersionKind::Auto, std::nullopt, kNow + 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->stats.changed, 1u);
  }

  TempDir other;
  const Kv kv = store_of(GetParam(), other, size - 1);
  MapSaver saver;
  const SaveResult refused = saver.save(kv, std::vector<MindMap>{map});
  EXPECT_FALSE(refused.complete);
  EXPECT_EQ(refused.error, "\u201CPlan\u201D is larger than the " + size_text(size - 1) + " a map can take");
  EXPECT_TRUE(kv.keys("map").empty());
  VersionBook book(kv, fixed_clock());
  EXPECT_FALSE(book.save(map, VersionKind::Auto, std::nullopt, kNow));
  EXPECT_TRUE(kv.keys("ver/1").empty());
  EXPECT_TRUE(kv.keys("asset").empty());
  // Unchanged: still unsaved, for the same reason.
  const SaveResult again = saver.save(kv, std::vector<MindMap>{map});
  EXPECT_FALSE(again.complete);
  EXPECT_EQ(again.error, refused.error);
  // Smaller again: saved and versioned.
  MindMap smaller = map;
  smaller.set_title("Pla");
  ASSERT_LE(record_size(smaller), size - 1);
  EXPECT_TRUE(saver.save(kv, std::vector<MindMap>{smaller}).complete);
  EXPECT_EQ(kv.keys("map"), std::vector<std::string>{"map/1"});
  EXPECT_TRUE(book.save(smaller, VersionKind::Auto, std::nullopt, kNow));
}

INSTANTIATE_TEST_SUITE_P(Backends, SizeLimit, ::testing::Values(Kind::Memory, Kind::Dir), kind_name);

}  // namespace
}  // namespace vornalith::store
