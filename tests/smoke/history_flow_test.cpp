// Saves a named version, changes the map and restores the version in the real
// executable, as a person would: developer mode with folders of its own, controls found
// by their accessible names in the test-only dump, clicks and keys sent to the app's
// window alone. After the window closes, the map record on disk must be the map as the
// version held it, and the version list must hold the named version and the state from
// before the restore. Pictures of the preview with its changes shown and of the restored
// map with the history panel are kept as test artefacts (test-artifacts/history-preview.png
// and history-flow.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "core/model.hpp"
#include "core/versions.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

std::size_t topics_named(const MindMap& map, std::string_view text) {
  std::size_t n = 0;
  for (const auto& [id, node] : map.nodes) n += node.text == text ? 1 : 0;
  return n;
}

using HistoryFlow = smoke::OneWindowTest;

TEST_F(HistoryFlow, ANamedVersionIsRestoredAndTheStateBeforeIsKept) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.click_until("Version history", [&] { return app.shows("Save version"); })) << "no history panel";
  ASSERT_TRUE(app.click_until("Save version", [&] { return app.shows("Version name"); })) << "no name field";
  ASSERT_TRUE(app.type("Before cleanup"));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.node_starting("Version: Before cleanup, ").has_value(); }))
      << "the named version is not listed";

  // The map changes: Scope creep goes.
  ASSERT_TRUE(app.click_until("Topic: Scope creep", [&] { return true; }));
  ASSERT_TRUE(app.keys({"Delete"}));
  ASSERT_TRUE(eventually(10s, [&] { return !app.shows("Topic: Scope creep"); })) << "Delete removed nothing";

  // The version is picked and restored.
  const std::optional<A11yNode> row = app.node_starting("Version: Before cleanup, ");
  ASSERT_TRUE(row);
  ASSERT_TRUE(app.click_until(row->name, [&] { return app.shows("Restore this version"); })) << "no preview";
  ASSERT_TRUE(app.click_until("Show changes", [&] { return app.shows("Hide changes"); })) << "changes not shown";
  app.keep_picture("history-preview.png");
  ASSERT_TRUE(app.click_until("Restore this version", [&] { return app.shows("Topic: Scope creep"); }))
      << "the version was not restored";
  ASSERT_TRUE(eventually(10s, [&] { return app.node_starting("Version: Before restoring, ").has_value(); }))
      << "no version of the state before the restore";

  app.keep_picture("history-flow.png");
  ASSERT_TRUE(app.close());

  const std::optional<MindMap> plan = stored_map("Project plan");
  ASSERT_TRUE(plan) << "no Project plan record";
  EXPECT_EQ(topics_named(*plan, "Scope creep"), 1u);

  store::VersionBook book(smoke::developer_store(home));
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
}

// Whether a line of the frame names a node whose name starts with `prefix`.
bool names_starting(const std::string& frame, std::string_view prefix) {
  return frame.find("\t" + std::string(prefix)) != std::string::npos;
}

// Whether the version index of map 1 on disk holds `part` (a label, a kind's name).
bool indexed(const std::filesystem::path& home, std::string_view part) {
  const store::ReadResult read = smoke::developer_store(home).read("ver/1/index");
  const std::string text(read.bytes.begin(), read.bytes.end());
  return read.status == store::ReadStatus::Found && text.find(part) != std::string::npos;
}

// A version the user asked for is kept before the badge says "Saved": on a map whose
// snapshot takes a while to write, every frame that lists the named version, or the one
// made before a restore, and says "✔ Saved" is one whose version is in the index on disk
// when the frame is read.
TEST_F(HistoryFlow, NoFrameSaysSavedWhileAVersionAskedForIsBeingStored) {
  constexpr std::string_view kSaved = "\u2714 Saved";
  ASSERT_TRUE(smoke::write_large_map(home, 100'000));
  ASSERT_TRUE(start());
  ASSERT_TRUE(app.comes("Open map: Large map")) << app.names();
  ASSERT_TRUE(app.click("Open map: Large map"));
  ASSERT_TRUE(eventually(120s, [&] { return app.shows("Topic: Large map"); })) << "the map was not drawn\n"
                                                                                << app.names();
  ASSERT_TRUE(app.click_until("Version history", [&] { return app.shows("Save version"); })) << "no history panel";
  ASSERT_TRUE(app.click_until("Save version", [&] { return app.shows("Version name"); })) << "no name field";
  ASSERT_TRUE(app.type("Checkpoint"));
  ASSERT_TRUE(eventually(60s, [&] { return app.shows(kSaved); })) << app.names();

  struct Step {
    const char* what;
    std::function<void()> act;
    std::string_view row;    // the prefix of the version's row
    std::string_view index;  // what the index holds once it is stored
  };
  const std::vector<Step> steps = {
      {"a named version", [&] { EXPECT_TRUE(app.keys({"Return"})); }, "Version: Checkpoint, ", "Checkpoint"},
      {"a restore",
       [&] {
         const std::optional<A11yNode> row = app.node_starting("Version: Checkpoint, ");
         ASSERT_TRUE(row);
         ASSERT_TRUE(app.click_until(row->name, [&] { return app.shows("Restore this version"); })) << "no preview";
         ASSERT_TRUE(app.click("Restore this version"));
       },
       "Version: Before restoring, ", "BeforeRestore"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::vector<std::string> early;  // frames that said "Saved" before the version was kept
    const std::vector<std::string> frames = smoke::frames_during(
        app.dump(), step.act,
        [&](const std::string& frame) { return names_starting(frame, step.row) && smoke::frame_names(frame, kSaved); },
        [&](const std::string& frame) {
          if (names_starting(frame, step.row) && smoke::frame_names(frame, kSaved) && !indexed(home, step.index))
            early.push_back(frame);
        });
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [&](const std::string& frame) { return names_starting(frame, step.row); }))
        << "the version was never listed";
    EXPECT_TRUE(early.empty()) << early.size() << " frames said Saved before the version was stored, the first:\n"
                               << early.front();
    EXPECT_TRUE(indexed(home, step.index));
  }
  ASSERT_TRUE(app.close());
}

}  // namespace
}  // namespace vornalith
