// Quitting while the app's workers are busy, with the real executable: the window closes
// while home's card pictures of large maps are being made, and right after launch with a
// library of 100,000 topics (its load, its first card picture and the system-font read
// under way). The app ends with status 0 and the store keeps every map whole. In the
// thread-sanitizer build (scripts/tsan.sh) a report makes the exit status 66, so these
// flows also show that no thread of ours is still running, or touching what the exit
// frees, when the process ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "app/store/store.hpp"
#include "bench/support/maps.hpp"
#include "core/model.hpp"
#include "tests/smoke/smoke_support.hpp"

#include "tests/smoke/one_window.hpp"

namespace vornalith::smoke {
namespace {

class QuitFlow : public OneWindowTest {
 protected:
  // Writes `maps` balanced maps of `topics` topics each ("Map 1", "Map 2", ...) as the
  // developer library of the test's home.
  void write_library(std::size_t maps, std::size_t topics) {
    const store::Kv dev = developer_store(home);
    store::HashCache hashes;
    for (std::size_t i = 1; i <= maps; ++i) {
      const MindMap map = bench::balanced_map(topics, i, "Map " + std::to_string(i), 1'700'000'000);
      ASSERT_TRUE(store::write_map(dev, map, hashes)) << i;
    }
  }

  // Every map of the library is read back whole, with its topics.
  void expect_library(std::size_t maps, std::size_t topics) {
    const std::vector<MindMap> stored = stored_maps();
    ASSERT_EQ(stored.size(), maps);
    for (const MindMap& map : stored) EXPECT_EQ(map.nodes.size(), topics) << map.title;
  }
};

// Cards whose maps are too large to picture within a frame show a placeholder while the
// worker makes their pictures; the close comes as soon as the first card shows.
TEST_F(QuitFlow, AQuitDuringTheCardPicturesEndsCleanly) {
  constexpr std::size_t kMaps = 12;
  constexpr std::size_t kTopics = 4000;
  write_library(kMaps, kTopics);
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] { return app.node_starting("Open map: Map ").has_value(); }))
      << app.names();
  EXPECT_TRUE(app.close());
  expect_library(kMaps, kTopics);
}

// The close comes as soon as the window shows, while the library is still being read.
TEST_F(QuitFlow, AQuitRightAfterLaunchWithAHundredThousandTopicsEndsCleanly) {
  constexpr std::size_t kTopics = 100'000;
  write_library(1, kTopics);
  ASSERT_TRUE(start());
  EXPECT_TRUE(app.close(std::chrono::minutes(3)));
  expect_library(1, kTopics);
}

}  // namespace
}  // namespace vornalith::smoke
