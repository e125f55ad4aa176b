// Versions stored on the book's worker: listed at once, recorded in the stored index as
// the same snapshot, counts and base as a version stored in place only once they are
// stored, in the order given with ascending ids, and not at all when a write fails (the
// map then stays in `changed`, a named one is reported). Snapshots are read there too.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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
    // Map 1's list is read on the worker first, as opening the map reads it.
    book_.load(1);
    book_.finish();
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
  (void)book.save_later(map, VersionKind::Auto, std::nullopt, kNow);
  EXPECT_TRUE(book.under_way(1));
  EXPECT_FALSE(book.changed.contains(1));
  EXPECT_FALSE(book.take_landed());
  // Listed at once, but in no stored index until it is stored.
  EXPECT_EQ(book.versions(1)->size(), 1u);
  EXPECT_TRUE(book.index.at(1).empty());
  EXPECT_FALSE(fs::exists(root() / "ver/1/index"));
  gate_.let_through();
  book.finish();
  EXPECT_FALSE(book.under_way());
  ASSERT_EQ(book.versions(1)->size(), 1u);
  EXPECT_EQ(book.versions(1)->front(), *first_in_place);
  EXPECT_EQ(book.bases.at(1), map);

  // The second counts its changes against the first, as in place.
  book.changed.insert(1);
  (void)book.save_later(later, VersionKind::Auto, std::nullopt, kNow + 1);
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
  (void)book.save_later(map, VersionKind::Auto, std::nullopt, kNow);
  book.finish();
  EXPECT_TRUE(book.versions(1)->empty());
  EXPECT_TRUE(book.changed.contains(1));
  EXPECT_FALSE(book.bases.contains(1));
  EXPECT_FALSE(fs::exists(root() / "ver/1/index"));

  // Once the store takes it again, the next try records it.
  fs::remove_all(root() / "ver/1" / std::to_string(kMs));
  (void)book.save_later(map, VersionKind::Auto, std::nullopt, kNow);
  book.finish();
  ASSERT_EQ(book.versions(1)->size(), 1u);
  EXPECT_FALSE(book.changed.contains(1));
  // An automatic version that failed is no news; a named one is.
  EXPECT_TRUE(book.take_failed(1).empty());
  fs::create_directories(root() / "ver/1" / std::to_string(kMs + 1) / "x");
  ASSERT_TRUE(book.save_later(map, VersionKind::Named, std::string("Kept"), kNow));
  book.finish();
  const std::vector<Version> failed = book.take_failed(1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.front().label, "Kept");
  EXPECT_EQ(book.versions(1)->size(), 1u);
}

TEST_F(BookOnAWorker, VersionsHandedOverTogetherLandInOrderWithAscendingIdsAndTheirOwnKinds) {
  MindMap map = edited_map();
  VersionBook& book = worker_book();
  // The clock stands still: the ids still ascend, past those on the worker.
  const std::optional<Version> automatic = book.save_later(map, VersionKind::Auto, std::nullopt, kNow);
  (void)map.insert_child(map.root, std::nullopt, "second");
  const std::optional<Version> named = book.save_later(map, VersionKind::Named, std::string("Milestone"), kNow);
  (void)map.insert_child(map.root, std::nullopt, "third");
  const std::optional<Version> before = book.save_later(map, VersionKind::BeforeRestore, std::nullopt, kNow);
  ASSERT_TRUE(automatic && named && before);
  EXPECT_EQ(automatic->id, kMs);
  EXPECT_EQ(named->id, kMs + 1);
  EXPECT_EQ(before->id, kMs + 2);
  // Listed at once, newest first; renamed before it lands, it lands renamed.
  ASSERT_EQ(book.versions(1)->size(), 3u);
  EXPECT_EQ(book.versions(1)->at(1).label, "Milestone");
  EXPECT_TRUE(book.rename(1, automatic->id, std::string("First draft")));

  gate_.let_through();
  book.finish();
  EXPECT_FALSE(book.under_way());
  const std::vector<Version>& stored = book.index.at(1);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].kind, VersionKind::Named);
  EXPECT_EQ(stored[0].label, "First draft");
  EXPECT_EQ(stored[1].kind, VersionKind::Named);
  EXPECT_EQ(stored[1].label, "Milestone");
  EXPECT_EQ(stored[2].kind, VersionKind::BeforeRestore);
  // Each counted against the one before it, though that one was not stored yet.
  EXPECT_EQ(stored[1].stats.added, 1u);
  EXPECT_EQ(stored[2].stats.added, 1u);
  // The index on disk is the one listed.
  VersionBook reread(kv());
  reread.load(1);
  EXPECT_EQ(reread.versions(1), book.versions(1));
}

TEST_F(BookOnAWorker, ASnapshotIsReadOnTheWorker) {
  const MindMap map = edited_map();
  VersionBook& book = worker_book();
  gate_.let_through();
  const std::optional<Version> version = book.save_later(map, VersionKind::Auto, std::nullopt, kNow);
  ASSERT_TRUE(version);
  book.snapshots.clear();
  book.request_snapshot(1, version->id);
  book.request_snapshot(1, version->id + 7);  // none such
  book.finish();
  EXPECT_FALSE(book.snapshot_pending(1, version->id));
  ASSERT_TRUE(book.snapshots.contains({1, version->id}));
  EXPECT_EQ(book.snapshots.at({1, version->id}), map);
  EXPECT_FALSE(book.snapshot_pending(1, version->id + 7));
  EXPECT_FALSE(book.snapshots.contains({1, version->id + 7}));
  EXPECT_TRUE(book.take_unreadable(1, version->id + 7));
  EXPECT_FALSE(book.take_unreadable(1, version->id + 7));  // told once
  EXPECT_FALSE(book.take_unreadable(1, version->id));
}

TEST_F(BookOnAWorker, TheUiThreadPartWritesNothing) {
  const MindMap map = edited_map();
  VersionBook& book = worker_book();
  for (VersionKind kind : {VersionKind::Auto, VersionKind::Named, VersionKind::BeforeRestore})
    ASSERT_TRUE(book.save_later(map, kind, std::nullopt, kNow));
  book.request_snapshot(1, kMs);
  // The worker is held: not a file of the versions exists yet.
  EXPECT_FALSE(fs::exists(root() / "ver"));
  EXPECT_FALSE(fs::exists(root() / "asset"));
  EXPECT_TRUE(book.snapshot_pending(1, kMs));
  gate_.let_through();
}

// Every file under `root` with its size and time of last change.
std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> files_under(const fs::path& root) {
  std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out.emplace(entry.path(), std::pair(entry.file_size(), entry.last_write_time()));
  return out;
}

// The frame that takes a landed version writes no file: the index that lists it (and the
// deletion of what it prunes) follows on the worker, and a version asked for is still
// under way until that index is written.
TEST_F(BookOnAWorker, TakingALandedVersionWritesNoFileAndItsIndexFollowsOnTheWorker) {
  // The worker stores the version, then is held before its next job: the index. What
  // the worker's hooks share with the test is held by them too, so that a job the book
  // runs after the test's body (its end) finds it alive, and open.
  struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    int jobs = 0;
    int landed = 0;       // jobs landed since the first job of the test's own
    bool counting = false;  // the test's first job has started
    bool open = false;
  };
  const auto sync = std::make_shared<Sync>();
  std::mutex& mutex = sync->mutex;
  std::condition_variable& changed = sync->changed;
  int& jobs = sync->jobs;
  int& landed = sync->landed;
  bool& open = sync->open;
  // The worker tells a job landed after it is done, on its own thread, before it starts
  // the next: the load's notice may come after finish() returns, but always before the
  // first job started below, from which on they are counted.
  book_.use_worker(kv(), [sync] {
    const std::lock_guard lock(sync->mutex);
    if (sync->counting) ++sync->landed;
    sync->changed.notify_all();
  });
  // Map 1's list is read first, as opening the map reads it.
  book_.load(1);
  book_.finish();
  book_.before_job = [sync] {
    std::unique_lock lock(sync->mutex);
    ++sync->jobs;
    sync->counting = true;
    sync->changed.notify_all();
    if (sync->jobs > 1) sync->changed.wait(lock, [&] { return sync->open; });
  };
  const auto wait_for = [&](auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), done);
  };
  const auto let_through = [sync] {
    {
      const std::lock_guard lock(sync->mutex);
      sync->open = true;
    }
    sync->changed.notify_all();
  };
  struct Opener {
    std::function<void()> open;
    ~Opener() { open(); }  // a failed check never leaves the worker held
  } opener{let_through};

  const MindMap map = edited_map();
  ASSERT_TRUE(book_.save_asked(map, VersionKind::Named, std::string("Kept"), kNow));
  ASSERT_TRUE(wait_for([&] { return landed == 1; }));  // its snapshot is stored
  const auto before = files_under(root());
  ASSERT_TRUE(book_.take_landed());
  EXPECT_EQ(files_under(root()), before) << "the frame that took the version wrote a file";
  EXPECT_FALSE(fs::exists(root() / "ver/1/index"));
  ASSERT_TRUE(wait_for([&] { return jobs == 2; })) << "no index write on the worker";
  EXPECT_FALSE(fs::exists(root() / "ver/1/index"));  // held there
  ASSERT_EQ(book_.index.at(1).size(), 1u);
  EXPECT_TRUE(book_.asked_under_way(1)) << "kept before its index is written";
  EXPECT_TRUE(book_.under_way(1));

  let_through();
  book_.finish();
  EXPECT_FALSE(book_.asked_under_way(1));
  EXPECT_FALSE(book_.under_way());
  VersionBook reread(kv());
  reread.load(1);
  ASSERT_EQ(reread.versions(1)->size(), 1u);
  EXPECT_EQ(reread.versions(1)->front().label, "Kept");

  // A rename goes behind on the worker too, and is said kept only once written.
  {
    const std::lock_guard lock(mutex);
    open = false;
  }
  ASSERT_TRUE(book_.rename(1, book_.index.at(1).front().id, std::string("Renamed")));
  ASSERT_TRUE(wait_for([&] { return jobs == 3; })) << "no index write on the worker";
  EXPECT_TRUE(book_.asked_under_way(1)) << "a rename said kept before its index is written";
  let_through();
  book_.finish();
  EXPECT_FALSE(book_.asked_under_way(1));
  VersionBook renamed(kv());
  renamed.load(1);
  ASSERT_EQ(renamed.versions(1)->size(), 1u);
  EXPECT_EQ(renamed.versions(1)->front().label, "Renamed");
}

}  // namespace
}  // namespace vornalith::store
