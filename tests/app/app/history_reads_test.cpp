// The store's history is never read on the UI thread: a second start of a library whose
// map has versions collects its unused blobs on workers, opening the map reads its list
// and the base of its next version on the book's worker, and going home hands the new
// version over. Each frame and save runs under the read guard (tests/support/ui_reads.hpp):
// a large map's record or snapshot read in one fails the test; and no read of a version
// file (index or snapshot) may be made on the UI thread at all, whatever its size.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/store/store.hpp"
#include "bench/support/maps.hpp"
#include "core/versions.hpp"
#include "tests/app/app/fixture.hpp"
#include "tests/support/ui_reads.hpp"

namespace vornalith::testing_app {
namespace {

using toolkit::testing::take_ui_reads;
using toolkit::testing::UiRead;

// A blob no record or snapshot names: gone once a collection ran.
constexpr std::string_view kStrayBlob = "0000000000000000000000000000000000000000000000000000000000000abc";

class HistoryReads : public AppFixture, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    configure = [](AppOptions& options) {
      options.save_on_worker = true;
      options.load_on_worker = true;
    };
    start();
    ASSERT_TRUE(until([&] { return !app->loading; }));
  }

  // Frames and saves, as the shell runs them, until `done` holds; false when it never does
  // within a bound far above anything here.
  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      frame();
      save();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::size_t stored_versions(std::uint64_t id) const {
    const store::Kv kv = store::Kv::with(store::Backend::Dir{store_dir()}).namespaced("dev/");
    const std::optional<store::Bytes> index = kv.get("ver/" + std::to_string(id) + "/index");
    if (!index) return 0;
    json::Result<versions::Index> read = versions::from_json(*index);
    return read ? read->versions.size() : 0;
  }

  // Opens map `id`, renames its root, and goes home: its version is stored.
  void version_once(std::uint64_t id, const std::string& title) {
    const std::size_t before = stored_versions(id);
    {
      // Opened as home's card opens it, within a frame's work.
      const toolkit::testing::UiWork work("open");
      app->open(id);
    }
    ASSERT_TRUE(until([&] { return app->versions->versions(id).has_value(); }));
    frame([title](editor::Editor& e, MindMap& m) { return rename_root(e, m, title); });
    {
      const toolkit::testing::UiWork work("go home");
      app->go_home();
    }
    ASSERT_TRUE(until([&] { return stored_versions(id) > before && !app->versions->under_way() && !app->unsaved_since; }));
  }

  // The reads of version files made on the UI thread since the last call.
  static std::vector<UiRead> history_reads() {
    std::vector<UiRead> found;
    for (UiRead& read : take_ui_reads())
      if (read.what.find("ver/") != std::string::npos)
        found.push_back(std::move(read));
    return found;
  }
};

std::string listed(const std::vector<UiRead>& reads) {
  std::string out;
  for (const UiRead& read : reads) out += "\n  " + read.what + " (" + std::to_string(read.bytes) + " bytes)";
  return out;
}

TEST_P(HistoryReads, ASecondStartOpensAMapWithVersionsAndGoesHomeWithoutReadingItsHistoryOnTheUiThread) {
  // A map of the size asked for, with a version.
  MindMap map = GetParam() > 4510 ? bench::tall_map(GetParam()) : MindMap::create(1, "Small", now);
  for (std::size_t i = map.nodes.size(); i < GetParam(); ++i) (void)map.insert_child(map.root, std::nullopt, "Topic");
  map.id = app->library.take_id();
  const std::uint64_t id = map.id;
  app->library.maps.push_back(std::move(map));
  app->mark_unsaved(harness->ctx());
  ASSERT_TRUE(until([&] { return !app->unsaved_since; }));
  version_once(id, "Versioned once");
  write_file(store_dir() / "dev" / "asset" / std::string(kStrayBlob), "VRA1stray");

  // The second start: home, its saves and the collection they start.
  restart();
  (void)take_ui_reads();
  ASSERT_TRUE(until([&] { return !app->loading && !fs::exists(store_dir() / "dev" / "asset" / std::string(kStrayBlob)); }));

  // The map opens, its list fills in, an edit, and home again with its new version.
  version_once(id, "Versioned twice");
  ASSERT_EQ(stored_versions(id), 2u);
  const std::vector<UiRead> reads = history_reads();
  EXPECT_TRUE(reads.empty()) << "version files read on the UI thread:" << listed(reads);

  // The second version was counted against the first: its base was read, on the worker.
  const std::optional<std::vector<Version>> list = app->versions->versions(id);
  ASSERT_TRUE(list && list->size() == 2u);
  EXPECT_GT(list->front().stats.changed + list->front().stats.added + list->front().stats.removed, 0u);
}

// A few topics, and enough that the map's record and snapshot pass the guard's bound.
INSTANTIATE_TEST_SUITE_P(Sizes, HistoryReads, ::testing::Values(std::size_t{5}, std::size_t{30000}));

}  // namespace
}  // namespace vornalith::testing_app
