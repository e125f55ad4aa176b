// The record writer and the saver that hands it the maps: on its worker the latest copy
// of a map wins over one still waiting, every job is reported once, nothing handed over is
// lost when the writer goes, a record never goes out without its blobs, and a map that
// leaves the library while its record is on the way is deleted once the record landed,
// never brought back by it. The record a write replaces is let go (its blocks freed) only
// after the outcome was handed on, and a version on its worker gives way to the records
// handed over before it.
//
// The worker is held by its `landed` callback, which runs on the worker after each
// outcome: jobs handed over meanwhile wait in its queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/store/store.hpp"
#include "app/store/writer.hpp"
#include "core/versions.hpp"
#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;
using Outcome = RecordDone::Outcome;

// Holds the worker in each `landed` call until that call is let through.
class Gate {
 public:
  std::function<void()> landed() {
    return [this] {
      std::unique_lock lock(mutex_);
      const std::size_t call = ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return call <= allowed_; });
    };
  }
  // Waits until the worker is held in its `count`th call.
  void wait_arrived(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }
  // Lets the worker through its first `count` calls.
  void allow(std::size_t count) {
    const std::lock_guard lock(mutex_);
    allowed_ = count;
    changed_.notify_all();
  }
  void open() { allow(std::numeric_limits<std::size_t>::max()); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  std::size_t allowed_ = 0;
};

RecordJob job_of(std::uint64_t id, const std::string& title) {
  return RecordJob{.map = MindMap::create(id, title, 1'700'000'000)};
}

class Writer : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "store"; }
  // The title in record "map/{id}", or "(none)".
  std::string title_of(std::uint64_t id) const {
    const std::optional<Bytes> bytes = kv_.get("map/" + std::to_string(id));
    if (!bytes) return "(none)";
    const std::optional<MindMap> map = read_map(kv_, *bytes);
    return map ? map->title : "(unreadable)";
  }
  // A handle of the worker's own over the same folder.
  Kv own() const { return Kv::with(Backend::Dir{root()}); }

  TempDir dir_;
  Kv kv_ = Kv::with(Backend::Dir{dir_.path() / "store"});
  Gate gate_;
};

TEST_F(Writer, TheLatestCopyWinsAndEveryJobIsReportedOnce) {
  std::unique_ptr<MapWriter> writer = MapWriter::on_worker(own(), gate_.landed());
  const std::uint64_t holder = writer->submit(9, job_of(9, "Holds the worker"));
  gate_.wait_arrived(1);
  const std::uint64_t first = writer->submit(1, job_of(1, "First"));
  const std::uint64_t other = writer->submit(2, job_of(2, "Other"));
  const std::uint64_t second = writer->submit(1, job_of(1, "Second"));
  EXPECT_TRUE(writer->landed());  // the holder's outcome waits to be taken
  gate_.open();
  writer->wait();

  std::map<std::uint64_t, Outcome> outcomes;
  for (const RecordDone& done : writer->take()) EXPECT_TRUE(outcomes.emplace(done.ticket, done.outcome).second);
  EXPECT_EQ(outcomes, (std::map<std::uint64_t, Outcome>{{holder, Outcome::Written},
                                                         {first, Outcome::Superseded},
                                                         {other, Outcome::Written},
                                                         {second, Outcome::Written}}));
  EXPECT_EQ(title_of(1), "Second");
  EXPECT_EQ(title_of(2), "Other");
  EXPECT_FALSE(writer->landed());
}

TEST_F(Writer, ADroppedJobIsNotWrittenAndTheRestLandsBeforeTheWriterGoes) {
  std::unique_ptr<MapWriter> writer = MapWriter::on_worker(own(), gate_.landed());
  (void)writer->submit(9, job_of(9, "Holds the worker"));
  gate_.wait_arrived(1);
  (void)writer->submit(1, job_of(1, "Dropped"));
  (void)writer->submit(2, job_of(2, "Waiting"));
  writer->drop(1);
  gate_.open();
  writer.reset();
  EXPECT_EQ(title_of(1), "(none)");
  EXPECT_EQ(title_of(2), "Waiting");
}

// Blobs first: a blob that can't be stored keeps the record out (the old one, naming
// only stored blobs, stays), and the outcome says why.
TEST_F(Writer, ARecordWhoseBlobFailedIsNotWritten) {
  write_file(root() / "asset", "a file where the blobs' folder belongs");
  MindMap map = MindMap::create(1, "With a picture", 1'700'000'000);
  const Bytes data{1, 2, 3};
  const AssetId asset = map.add_asset(Asset{"pic.png", "image/png", data});
  const std::string hash = versions::asset_hash(data);
  for (const bool on_worker : {false, true}) {
    std::unique_ptr<MapWriter> writer = on_worker ? MapWriter::on_worker(own(), {}) : MapWriter::in_place(kv_);
    (void)writer->submit(1, RecordJob{.map = map, .refs = {{asset, hash}}, .blobs = {{hash, map.assets.at(asset)}}});
    writer->wait();
    const std::vector<RecordDone> done = writer->take();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, Outcome::Failed);
    EXPECT_FALSE(done[0].error.empty());
    EXPECT_TRUE(done[0].blobs.empty());
    EXPECT_FALSE(writer->landed());
    EXPECT_EQ(title_of(1), "(none)");
  }
}

// The saver with a writer on its worker: a record on its way keeps the save incomplete
// without an error; a map that leaves the library meanwhile loses its record once the
// record landed, and the copy still waiting never brings it back.
TEST_F(Writer, AMapThatLeavesWhileItsRecordIsOnItsWayIsDeletedForGood) {
  std::unique_ptr<MapWriter> writer = MapWriter::on_worker(own(), gate_.landed());
  (void)writer->submit(9, job_of(9, "Holds the worker"));
  gate_.wait_arrived(1);
  MapSaver saver;
  std::vector<MindMap> library = {MindMap::create(1, "Version one", 1'700'000'000)};
  const SaveResult handed = saver.save(kv_, library, writer.get());
  EXPECT_FALSE(handed.complete);
  EXPECT_TRUE(handed.under_way);
  EXPECT_TRUE(handed.error.empty());
  gate_.allow(1);
  gate_.wait_arrived(2);  // version one is written; the worker is held again

  library[0].set_title("Version two");
  const SaveResult waiting = saver.save(kv_, library, writer.get());
  EXPECT_TRUE(waiting.under_way);
  EXPECT_EQ(saver.last.at(1).title, "Version one");  // the landed record counts now

  library.clear();
  const SaveResult removal = saver.save(kv_, library, writer.get());
  EXPECT_TRUE(removal.complete);
  EXPECT_EQ(removal.removed, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(saver.pending.empty());
  gate_.open();
  writer->wait();
  EXPECT_EQ(title_of(1), "(none)");
  EXPECT_TRUE(saver.save(kv_, library, writer.get()).complete);
  EXPECT_EQ(title_of(1), "(none)");
}

// A failed write reported by the worker fails the save that takes it, and the next save
// hands the map over again.
TEST_F(Writer, AFailureOnTheWorkerIsReportedAndRetried) {
  std::unique_ptr<MapWriter> writer = MapWriter::on_worker(own(), {});
  MapSaver saver;
  std::vector<MindMap> library = {MindMap::create(1, "Kept trying", 1'700'000'000)};
  write_file(root() / "map", "a file where the records' folder belongs");
  const SaveResult first = saver.save(kv_, library, writer.get());
  writer->wait();
  EXPECT_FALSE(writer->landed());
  const SaveResult second = saver.save(kv_, library, writer.get());  // and hands the map over again
  // A save takes the worker's outcomes before and after it hands maps over: the failure
  // is the first save's when the write failed before that save looked the second time,
  // else the second's. Either way the save that took it reports it, and neither is
  // complete (the first had the write under way, the second hands the retry over).
  EXPECT_FALSE(first.complete);
  EXPECT_FALSE(second.complete);
  const SaveResult& failed = first.error.empty() ? second : first;
  EXPECT_FALSE(failed.error.empty());
  // The retry fails as well, the folder still in the way (its outcome taken by the save
  // above or here): nothing counts as written.
  std::string error;
  (void)saver.finish(kv_, *writer, error);
  EXPECT_TRUE(saver.pending.empty());
  EXPECT_FALSE(saver.last.contains(1));

  fs::remove(root() / "map");
  (void)saver.save(kv_, library, writer.get());
  writer->wait();
  EXPECT_TRUE(saver.save(kv_, library, writer.get()).complete);
  EXPECT_EQ(title_of(1), "Kept trying");
}

// How many descriptors of this process are open on a file that was at `path` and has no
// name left (a replaced file held open).
int held_replaced(const fs::path& path) {
  int held = 0;
  const std::string deleted = path.string() + " (deleted)";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == deleted) ++held;
  }
  return held;
}

// Freeing a large record's blocks (which the rename over it would do) is no part of the
// write the badge waits for: when the outcome is handed on, the new record is in place
// and the old one still held; it is let go after, and never outlives the writer.
TEST_F(Writer, TheReplacedRecordIsLetGoOnlyAfterTheOutcomeIsHandedOn) {
  std::unique_ptr<MapWriter> writer = MapWriter::on_worker(own(), gate_.landed());
  gate_.allow(1);
  (void)writer->submit(1, job_of(1, "Old"));
  writer->wait();
  (void)writer->submit(1, job_of(1, "New"));
  gate_.wait_arrived(2);
  const std::vector<RecordDone> done = writer->take();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].outcome, Outcome::Written);
  EXPECT_EQ(title_of(1), "New");
  EXPECT_EQ(held_replaced(root() / "map" / "1"), 1);
  gate_.open();
  writer.reset();
  EXPECT_EQ(held_replaced(root() / "map" / "1"), 0);
}

// A version on its worker waits for the records handed over before it (one waiting
// behind another record here); the records are written without waiting for it.
TEST_F(Writer, AVersionGivesWayToTheRecordsHandedOverBeforeIt) {
  const auto turns = std::make_shared<RecordsFirst>();
  std::unique_ptr<MapWriter> writer = MapWriter::on_worker(own(), gate_.landed(), turns);
  VersionBook book(kv_);
  book.use_worker(own(), {}, turns);
  book.load(1);  // read on the book's worker
  book.finish();
  (void)writer->submit(9, job_of(9, "Holds the worker"));
  gate_.wait_arrived(1);
  (void)writer->submit(1, job_of(1, "Plan"));  // waits behind the holder
  MindMap map = MindMap::create(1, "Plan", 1'700'000'000);
  ASSERT_TRUE(book.save_later(map, VersionKind::Auto, std::nullopt, 1'700'000'000));
  // Either the version gives way or (were it not to) it lands: wait for one of the two.
  bool landed = false;
  while (!(landed = book.take_landed()) && turns->giving_way() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(landed);
  gate_.open();
  writer->wait();
  EXPECT_EQ(title_of(1), "Plan");
  book.finish();
  ASSERT_TRUE(book.versions(1));
  EXPECT_EQ(book.versions(1)->size(), 1u);
  EXPECT_FALSE(book.under_way(1));
}

}  // namespace
}  // namespace vornalith::store
