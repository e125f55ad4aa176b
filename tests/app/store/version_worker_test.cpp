// Automatic versions stored on the book's worker: recorded as the same snapshot, counts
// and base as a version stored in place, only once they are stored, and not at all when
// a write fails (the map then stays in `changed`).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "app/store/store.hpp"
#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;

constexpr UnixSeconds kNow = 1'700'000'000;
constexpr std::uint64_t kMs = 1'700'000'000'000;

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

MindMap edited_map() {
  MindMap map = MindMap::create(1, "Plan", kNow);
  const std::optional<NodeId> first = map.insert_child(map.root, std::nullopt, "first");
  (void)map.insert_child(*first, std::nullopt, "under first");
  map.assets.emplace(3, std::make_shared<const Asset>(Asset{"pic", "image/png", Bytes(100, 9)}));
  return map;
}

class BookOnAWorker : public ::testing::Test {
 protected:
  ~BookOnAWorker() override { gate_.let_through(); }  // a failed test never leaves it held
  fs::path root() const { return dir_.path() / "store"; }
  Kv kv() const { return Kv::with(Backend::Dir{root()}); }
  // A book whose automatic versions go to a worker held by `gate_`.
  VersionBook& worker_book() {
    book_.use_worker(kv(), {});
    book_.before_job = [this] { gate_.pass(); };
    return book_;
  }

  TempDir dir_;
  Gate gate_;
  VersionBook book_{kv(), [] { return std::optional<std::uint64_t>(kMs); }};
};

TEST_F(BookOnAWorker, AVersionIsRecordedOnlyOnceStoredAndAsTheOneStoredInPlace) {
  // The same two versions stored in place, in a store of their own, for comparison.
  TempDir other;
  Kv in_place_kv = Kv::with(Backend::Dir{other.path()});
  VersionBook in_place(in_place_kv, [] { return std::optional<std::uint64_t>(kMs); });
  MindMap map = edited_map();
  const std::optional<Version> first_in_place = in_place.save(map, VersionKind::Auto, std::nullopt, kNow);
  MindMap later = map;
  later.node_mut(later.root)->text = "Plan, renamed";
  (void)later.insert_child(later.root, std::nullopt, "second");
  const std::optional<Version> second_in_place = in_place.save(later, VersionKind::Auto, std::nullopt, kNow + 1);
  ASSERT_TRUE(first_in_place && second_in_place);

  VersionBook& book = worker_book();
  book.changed.insert(1);
  book.save_later(map, kNow);
  EXPECT_TRUE(book.under_way(1));
  EXPECT_FALSE(book.changed.contains(1));
  EXPECT_FALSE(book.take_landed());
  EXPECT_TRUE(book.versions(1)->empty());  // nothing until it is stored
  book.save_later(map, kNow);  // one at a time: this one is skipped
  gate_.let_through();
  book.finish();
  EXPECT_FALSE(book.under_way());
  ASSERT_EQ(book.versions(1)->size(), 1u);
  EXPECT_EQ(book.versions(1)->front(), *first_in_place);
  EXPECT_EQ(book.bases.at(1), map);

  // The second counts its changes against the first, as in place.
  book.changed.insert(1);
  book.save_later(later, kNow + 1);
  book.finish();
  const std::vector<Version> list = *book.versions(1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front(), *second_in_place);
  EXPECT_FALSE(book.changed.contains(1));
  EXPECT_EQ(book.bases.at(1), later);
  // The same snapshot bytes, index and blob; and it reads back as the map.
  for (const std::string& key : {"ver/1/" + std::to_string(list.front().id), std::string("ver/1/index")})
    EXPECT_EQ(kv().get(key), in_place_kv.get(key)) << key;
  std::optional<MindMap> read = read_snapshot(kv(), 1, list.front().id);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, later);
}

TEST_F(BookOnAWorker, AFailedWriteRecordsNothingAndKeepsTheMapChanged) {
  MindMap map = edited_map();
  // A folder stands where the snapshot's file would be.
  fs::create_directories(root() / "ver/1" / std::to_string(kMs) / "x");
  VersionBook& book = worker_book();
  gate_.let_through();
  book.changed.insert(1);
  book.save_later(map, kNow);
  book.finish();
  EXPECT_TRUE(book.versions(1)->empty());
  EXPECT_TRUE(book.changed.contains(1));
  EXPECT_FALSE(book.bases.contains(1));
  EXPECT_FALSE(fs::exists(root() / "ver/1/index"));

  // Once the store takes it again, the next try records it.
  fs::remove_all(root() / "ver/1" / std::to_string(kMs));
  book.save_later(map, kNow);
  book.finish();
  ASSERT_EQ(book.versions(1)->size(), 1u);
  EXPECT_FALSE(book.changed.contains(1));
}

}  // namespace
}  // namespace vornalith::store
