// The namespace load on a worker, as the executable runs it: the first frame shows the
// loading screen before any record is read, home fills in as maps arrive, a save while
// records are still unread writes only what was read (new maps never take a stored id),
// and a record that cannot be read keeps its notice and its bytes. The worker is held
// before each record by a gate the test opens one record at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

using namespace std::chrono_literals;

// Lets the loading worker read a record only once the test allowed it.
class Gate {
 public:
  void allow(int records) {
    const std::lock_guard lock(mutex_);
    allowed_ += records;
    opened_.notify_all();
  }
  // On the worker, before each record.
  void pass() {
    std::unique_lock lock(mutex_);
    const int me = ++entered_;
    opened_.wait(lock, [&] { return allowed_ >= me; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int allowed_ = 0;  // Guarded by mutex_.
  int entered_ = 0;  // Guarded by mutex_.
};

class NamespaceLoad : public AppFixture {
 protected:
  ~NamespaceLoad() override {
    // A worker still held would keep the app's teardown waiting.
    gate->allow(1'000);
  }

  // The executable's way of loading, held at the gate.
  void start_held(bool developer = true) {
    configure = [gate = gate](AppOptions& options) {
      options.load_on_worker = true;
      options.before_record_read = [gate](std::string_view) { gate->pass(); };
    };
    start(developer);
  }

  store::Kv dev_store() const { return store::Kv::with(store::Backend::Dir{store_dir()}).namespaced("dev/"); }

  // Stores map `id` titled `title` with `topics` topics; records grow with their topics,
  // so the worker reads them in the order of their sizes.
  void store_map(std::uint64_t id, const std::string& title, int topics) {
    MindMap map = MindMap::create(id, title, now - 100);
    for (int i = 1; i < topics; ++i) (void)map.insert_child(map.root, std::nullopt, "Topic " + std::to_string(i));
    store::HashCache hashes;
    ASSERT_TRUE(store::write_map(dev_store(), map, hashes));
  }

  // Frames until `done` holds (the worker wakes the frame; a generous bound against hanging).
  bool frames_until(const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  std::string record(std::uint64_t id) const { return read_file(store_dir() / "dev" / "map" / std::to_string(id)); }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(NamespaceLoad, TheFirstFrameShowsTheLoadingScreenAndHomeFillsInAsMapsArrive) {
  store_map(1, "Small", 1);
  store_map(2, "Middle", 20);
  store_map(3, "Large", 60);
  start_held();

  // Nothing read yet: the window paints its loading screen, not an empty home.
  frame();
  EXPECT_TRUE(app->loading);
  EXPECT_TRUE(app->library.maps.empty());
  EXPECT_FALSE(harness->find("Open map: Small"));
  EXPECT_FALSE(harness->find("Opening your maps…"));

  // The smallest record comes first; home shows its card and says the rest are coming.
  gate->allow(1);
  ASSERT_TRUE(frames_until([&] { return app->library.maps.size() == 1; }));
  frame();
  EXPECT_TRUE(app->loading);
  EXPECT_TRUE(harness->find("Open map: Small"));
  EXPECT_FALSE(harness->find("Open map: Large"));
  EXPECT_TRUE(harness->find("Opening your maps…"));

  // A map that arrived opens while the others are read.
  app->open(1);
  frame();
  EXPECT_TRUE(app->screen.editor);
  app->go_home();

  gate->allow(2);
  ASSERT_TRUE(frames_until([&] { return !app->loading; }));
  frame();
  ASSERT_EQ(app->library.maps.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(app->library.maps[i].id, i + 1);
  EXPECT_TRUE(harness->find("Open map: Middle"));
  EXPECT_TRUE(harness->find("Open map: Large"));
  EXPECT_FALSE(harness->find("Opening your maps…"));
  // A library that was read is not the starter one.
  EXPECT_FALSE(app->unsaved_since);
}

TEST_F(NamespaceLoad, ASaveWhileLoadingWritesOnlyWhatWasReadAndNewMapsTakeNoStoredId) {
  store_map(1, "Small", 1);
  store_map(2, "Middle", 20);
  store_map(3, "Large", 60);
  const std::string middle = record(2), large = record(3);
  start_held();
  gate->allow(1);
  ASSERT_TRUE(frames_until([&] { return app->library.maps.size() == 1; }));

  // Edits while two records are unread: a rename of the map that arrived, a new map.
  app->library.maps[0].title = "Small, renamed";
  const std::uint64_t made = app->library.create("Made while loading", now);
  app->mark_unsaved(harness->ctx());
  save();
  EXPECT_GT(made, 3u);
  EXPECT_EQ(record(2), middle);
  EXPECT_EQ(record(3), large);
  EXPECT_NE(record(1).find("Small, renamed"), std::string::npos);
  EXPECT_NE(record(made).find("Made while loading"), std::string::npos);
  EXPECT_FALSE(app->unsaved_since);

  // Quitting while the rest is read saves what was read and leaves the rest untouched.
  gate->allow(1);
  ASSERT_TRUE(frames_until([&] { return app->library.maps.size() == 3; }));
  gate->allow(1'000);
  stop();
  EXPECT_EQ(record(2), middle);
  EXPECT_EQ(record(3), large);

  // A start reads all four.
  gate->allow(1'000);
  start_held();
  ASSERT_TRUE(frames_until([&] { return !app->loading; }));
  ASSERT_EQ(app->library.maps.size(), 4u);
  EXPECT_EQ(app->library.maps[0].title, "Small, renamed");
  EXPECT_EQ(app->find_map(made)->title, "Made while loading");
}

TEST_F(NamespaceLoad, AnUnreadableRecordKeepsItsNoticeAndItsBytes) {
  store_map(2, "Readable", 3);
  write_file(store_dir() / "dev" / "map" / "1", "{not a map");
  gate->allow(1'000);
  start_held();
  ASSERT_TRUE(frames_until([&] { return !app->loading; }));
  frame();
  ASSERT_EQ(app->library.maps.size(), 1u);
  const std::string notice = unreadable_notice(1, (store_dir() / "dev" / "map").string());
  EXPECT_TRUE(harness->find(notice));
  save();
  EXPECT_EQ(record(1), "{not a map");
}

// With no record readable the starter maps come, under ids above the unreadable records',
// so that saving them never replaces one.
TEST_F(NamespaceLoad, StarterMapsNeverTakeTheIdOfAnUnreadableRecord) {
  for (const bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "on a worker" : "before the switch returns");
    write_file(store_dir() / "dev" / "map" / "1", "{not a map");
    write_file(store_dir() / "dev" / "map" / "2", "[]");
    gate->allow(1'000);
    if (worker)
      start_held();
    else
      start();
    ASSERT_TRUE(frames_until([&] { return !app->loading; }));
    ASSERT_EQ(app->library.maps.size(), 2u);
    EXPECT_EQ(app->library.maps[0].title, "Welcome to Vornalith 👋");
    EXPECT_EQ(app->library.maps[0].id, 3u);
    EXPECT_EQ(app->library.maps[1].id, 4u);
    stop();
    EXPECT_EQ(record(1), "{not a map");
    EXPECT_EQ(record(2), "[]");
    fs::remove_all(store_dir());
    configure = nullptr;
  }
}

}  // namespace
}  // namespace vornalith::testing_app
