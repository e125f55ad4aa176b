// An automatic version that lands while home shows is recorded at once. A large map gets
// an edit, "Back to all maps" follows at once, so its first version is still being
// stored when home shows; the test waits on home, without input, until the map's version
// index is on disk, kills the app (SIGKILL: no exit save), starts it again, and the
// version history lists the version.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/store.hpp"
#include "bench/support/maps.hpp"
#include "core/model.hpp"
#include "core/versions.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

// Large enough that storing its version takes longer than the way home.
constexpr std::size_t kTopics = 100'000;
constexpr std::uint64_t kMapId = 1;

using VersionHomeFlow = smoke::OneWindowTest;

TEST_F(VersionHomeFlow, AVersionLandingOnHomeIsListedAfterAKill) {
  {
    const MindMap map = bench::balanced_map(kTopics, kMapId, "Large plan", 1'700'000'000);
    store::HashCache hashes;
    ASSERT_TRUE(store::write_map(smoke::developer_store(home), map, hashes));
  }
  ASSERT_TRUE(start_on_map("Large plan", "Back to all maps")) << "the map did not open";

  // One edit (typing over the root, selected as the map opens, renames the map: the
  // new title is read from home's card), then straight home.
  ASSERT_TRUE(app.type("Fresh"));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(app.click_until("Back to all maps", [&] { return app.node_starting("Open map: ").has_value(); }, 30s))
      << "home did not show:\n"
      << app.names();
  const std::string title = app.node_starting("Open map: ")->name.substr(std::string("Open map: ").size());

  // On home, no input: the version's index comes to the disk by itself.
  const store::Kv kv = smoke::developer_store(home);
  const auto indexed = [&] {
    const std::optional<store::Bytes> index = kv.get("ver/" + std::to_string(kMapId) + "/index");
    if (!index) return false;
    const json::Result<versions::Index> read = versions::from_json(*index);
    return read && !read->versions.empty();
  };
  ASSERT_TRUE(eventually(120s, indexed)) << "no version index was written while home showed";
  // The map's own record may land after its version: the card is found by its title
  // after the restart, so the kill waits for the record that holds it too.
  const auto titled = [&] {
    const std::optional<store::Bytes> record = kv.get("map/" + std::to_string(kMapId));
    return record && std::string_view(reinterpret_cast<const char*>(record->data()), record->size()).find(title) !=
                         std::string_view::npos;
  };
  ASSERT_TRUE(eventually(120s, titled)) << "the renamed map was not stored";
  app.stop();  // SIGKILL

  ASSERT_TRUE(start_on_map(title, "Back to all maps")) << "the map did not open after the kill";
  ASSERT_TRUE(app.click_until("Version history", [&] { return app.shows("Save version"); })) << "no history panel";
  EXPECT_TRUE(eventually(30s, [&] { return app.node_starting("Version: Auto-saved, ").has_value(); }))
      << "the version is not listed:\n"
      << app.names();
}

}  // namespace
}  // namespace vornalith
