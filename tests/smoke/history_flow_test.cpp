// Saves a named version, changes the map and restores the version in the real
// executable, as a person would: developer mode with folders of its own, controls found
// by their accessible names in the test-only dump, clicks and keys sent to the app's
// window alone. After the window closes, the map record on disk must be the map as the
// version held it, and the version list must hold the named version and the state from
// before the restore. Pictures of the preview with its changes shown and of the restored
// map with the history panel are kept as test artefacts (test-artifacts/history-preview.png
// and history-flow.png).
#include <gtest/gtest.h>

#include <build_settings.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "core/model.hpp"
#include "core/versions.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "app_process.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::AppProcess;
using smoke::eventually;
using smoke::Screen;

std::size_t topics_named(const MindMap& map, std::string_view text) {
  std::size_t n = 0;
  for (const auto& [id, node] : map.nodes) n += node.text == text ? 1 : 0;
  return n;
}

// The first node of the last frame whose name starts with `prefix`.
std::optional<A11yNode> node_starting(const fs::path& dump, std::string_view prefix) {
  for (A11yNode& node : smoke::read_nodes(dump))
    if (std::string_view(node.name).starts_with(prefix)) return std::move(node);
  return std::nullopt;
}

TEST(HistoryFlow, ANamedVersionIsRestoredAndTheStateBeforeIsKept) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  const fs::path dump = home / "a11y.txt";
  const auto shows = [&](std::string_view name) { return smoke::find_node(dump, name).has_value(); };

  Screen screen;
  ASSERT_TRUE(screen);
  {
    AppProcess app(exe, home, {"VORNALITH_TEST_A11Y_DUMP=" + dump.string()});
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";

    const auto click_until = [&](std::string_view name, auto done) {
      return smoke::click_until(screen, window, dump, name, done);
    };

    ASSERT_TRUE(click_until("Open map: Project plan", [&] { return shows("Topic: Goals"); }))
        << "the map did not open";
    ASSERT_TRUE(click_until("Version history", [&] { return shows("Save version"); })) << "no history panel";
    ASSERT_TRUE(click_until("Save version", [&] { return shows("Version name"); })) << "no name field";
    ASSERT_TRUE(smoke::type(window, "Before cleanup"));
    ASSERT_TRUE(smoke::keys(window, {"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return node_starting(dump, "Version: Before cleanup, ").has_value(); }))
        << "the named version is not listed";

    // The map changes: Scope creep goes.
    ASSERT_TRUE(click_until("Topic: Scope creep", [&] { return true; }));
    ASSERT_TRUE(smoke::keys(window, {"Delete"}));
    ASSERT_TRUE(eventually(10s, [&] { return !shows("Topic: Scope creep"); })) << "Delete removed nothing";

    // The version is picked and restored.
    const std::optional<A11yNode> row = node_starting(dump, "Version: Before cleanup, ");
    ASSERT_TRUE(row);
    ASSERT_TRUE(click_until(row->name, [&] { return shows("Restore this version"); })) << "no preview";
    ASSERT_TRUE(click_until("Show changes", [&] { return shows("Hide changes"); })) << "changes not shown";
    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "history-preview.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }
    ASSERT_TRUE(click_until("Restore this version", [&] { return shows("Topic: Scope creep"); }))
        << "the version was not restored";
    ASSERT_TRUE(eventually(10s, [&] { return node_starting(dump, "Version: Before restoring, ").has_value(); }))
        << "no version of the state before the restore";

    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "history-flow.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }
    screen.close(window);
    ASSERT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }

  const fs::path root = home / "data" / build_settings::kAppId / "store";
  const store::Kv kv = store::Kv::with(store::Backend::Dir{root}).namespaced("dev/");
  const std::vector<MindMap> maps = store::load_maps(kv);
  const MindMap* plan = nullptr;
  for (const MindMap& map : maps)
    if (map.title == "Project plan") plan = &map;
  ASSERT_NE(plan, nullptr) << "no Project plan record";
  EXPECT_EQ(topics_named(*plan, "Scope creep"), 1u);

  store::VersionBook book(kv);
  book.load(plan->id);
  const std::vector<Version> versions = book.versions(plan->id).value_or(std::vector<Version>{});
  bool named = false;
  bool before_restore = false;
  for (const Version& v : versions) {
    named = named || (v.kind == VersionKind::Named && v.label == "Before cleanup");
    if (v.kind == VersionKind::BeforeRestore) {
      before_restore = true;
      // It holds the map as it was before the restore: without Scope creep.
      book.request_snapshot(plan->id, v.id);
      auto snapshot = book.snapshots.find({plan->id, v.id});
      ASSERT_NE(snapshot, book.snapshots.end());
      EXPECT_EQ(topics_named(snapshot->second, "Scope creep"), 0u);
    }
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(before_restore);

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
