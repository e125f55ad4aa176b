// The frame loop driven headless: automatic versions (after ten minutes of edits and on
// closing the map), a viewer's edits refused at the source and the safety net behind it,
// with their toast at most every 4 s, the hub's notes,
// the home notice, the editor closing when its map leaves the library, a copy added
// as a new map, and a shared map opened by the hub while another map is open (which
// waits for what is on its way there and versions it, as going home does).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "app/editor/actions.hpp"
#include "app/store/copies.hpp"
#include "tests/app/app/fixture.hpp"
#include "tests/app/editor/gate.hpp"

namespace vornalith::testing_app {
namespace {

constexpr std::string_view kViewerToast = "You can view this map but not change it. Ask its owner for edit access.";

class Frames : public AppFixture {
 protected:
  void SetUp() override {
    start();
    frame();
    save();
  }

  std::vector<Version> versions_of(std::uint64_t id) { return app->versions->versions(id).value_or(std::vector<Version>{}); }

  // A shared map's opening chain ends: the cloud's event reaches the hub as the server's
  // reply would, in a frame, and the hub's note asks the frame to open the map it made.
  // Returns that map's id.
  std::uint64_t opening_chain_ends(std::string cloud_id) {
    app->collab.cloud.events.push_back(
        cloud::CloudEvent::Opened{CloudLink{std::move(cloud_id), "editor"}, "Shared plans", {}});
    frame();
    return app->library.maps.back().id;
  }

  std::size_t viewer_toasts() const {
    const auto& toasts = app->screen.editor->toasts();
    return static_cast<std::size_t>(
        std::count_if(toasts.begin(), toasts.end(), [](const editor::Toast& t) { return t.text == kViewerToast; }));
  }
};

// A Markdown copy of a large map clicked on home before the window closes is part of what
// the user did: the close goes on with frames until it has reached the clipboard.
TEST_F(Frames, AMarkdownCopyUnderWayHoldsTheCloseUntilItLands) {
  MindMap map = MindMap::create(7, "Big", now);
  for (std::size_t i = 0; i <= home::kMarkdownAtOnceTopics; ++i)
    (void)map.insert_child(map.root, std::nullopt, "Topic " + std::to_string(i));
  const std::string expected = library::to_markdown(map);
  editor::testing::Gate gate;
  static const std::atomic<bool> never{false};
  app->home.markdown_write = [&gate](const MindMap& m) {
    gate.pass(never);
    return library::to_markdown(m);
  };
  app->home.copy_markdown(harness->ctx(), map);
  frame();
  EXPECT_TRUE(app->input_under_way()) << "a close would not wait for the copy";
  EXPECT_TRUE(harness->clipboard().writes.empty());
  gate.open();
  ASSERT_TRUE(editor::testing::frames_until(*harness, [&] { return !app->input_under_way(); }));
  EXPECT_EQ(harness->clipboard().value, expected);
}

TEST_F(Frames, AnEditedMapGetsAVersionInTheNextFrameThenEveryTenMinutes) {
  app->open(1);
  frame();
  EXPECT_TRUE(versions_of(1).empty());

  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "First"); });
  EXPECT_EQ(app->library.maps[0].title, "First");
  EXPECT_EQ(app->library.maps[0].modified, now);
  EXPECT_TRUE(app->unsaved_since);
  // The change enters the set after this frame's check: no version yet.
  EXPECT_TRUE(versions_of(1).empty());
  frame();
  ASSERT_EQ(versions_of(1).size(), 1u);
  EXPECT_EQ(versions_of(1)[0].kind, VersionKind::Auto);
  EXPECT_EQ(versions_of(1)[0].created, now);

  // Edits within ten minutes of that version wait; exactly 600 s counts.
  now += 300;
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Second"); });
  frame();
  EXPECT_EQ(versions_of(1).size(), 1u);
  now += 299;
  frame();
  EXPECT_EQ(versions_of(1).size(), 1u);
  now += 1;
  frame();
  ASSERT_EQ(versions_of(1).size(), 2u);
  EXPECT_EQ(versions_of(1)[0].created, now);
  EXPECT_FALSE(app->versions->changed.contains(1));
}

TEST_F(Frames, ClosingAnEditedMapRecordsAVersionAndAnUneditedOneNone) {
  app->open(2);
  frame();
  app->go_home();
  EXPECT_FALSE(app->screen.editor);
  EXPECT_TRUE(versions_of(2).empty());

  app->open(2);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Plan B"); });
  // The frame's edit counts even when the editor also asks to go home.
  frame([](editor::Editor& e, MindMap& m) {
    editor::FrameResult r = rename_root(e, m, "Plan C");
    r.action = editor::EditorAction::GoHome;
    return r;
  });
  EXPECT_FALSE(app->screen.editor);
  const std::vector<Version> list = versions_of(2);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(app->versions->bases.at(2).title, "Plan C");
  EXPECT_FALSE(app->versions->changed.contains(2));

  // The version is on disk with the map after the save.
  save();
  EXPECT_TRUE(fs::is_regular_file(store_dir() / "dev" / "ver" / "2" / "index"));
  restart();
  EXPECT_EQ(app->library.maps[1].title, "Plan C");
}

TEST_F(Frames, TheViewerGuardRestoresTheMapAndToastsAtMostEveryFourSeconds) {
  app->library.maps[0].cloud = CloudLink{"cloudmap", "viewer"};
  // Following the linked map gives it this device's id prefix.
  app->library.maps[0].device = app->collab.device & collab::kMaxDevice;
  save();
  const MindMap before = app->library.maps[0];
  app->open(1);
  frame();

  const auto attempt = [&] {
    frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Mine now"); });
  };
  attempt();
  EXPECT_EQ(app->library.maps[0], before);
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_FALSE(app->versions->changed.contains(1));
  EXPECT_EQ(viewer_toasts(), 1u);
  frame();  // the frame the toast asks for at once, which shows it and starts its time

  // The next frames happen at these times after the first toast.
  const auto at_after_toast = [&](double seconds) { harness->advance(app->viewer_toast_at + seconds - harness->now()); };
  // The first toast leaves after 3.5 s; no second comes before 4 s have passed.
  at_after_toast(3.999);
  attempt();
  EXPECT_EQ(viewer_toasts(), 0u);
  at_after_toast(4.1);
  attempt();
  EXPECT_EQ(viewer_toasts(), 1u);
  EXPECT_EQ(app->library.maps[0], before);

  // An editor (not a viewer) changes the map.
  app->library.maps[0].cloud->role = "editor";
  attempt();
  EXPECT_EQ(app->library.maps[0].title, "Mine now");
}

// The editor refuses a viewer's edit where it is made: the map stays, no undo snapshot is
// recorded, nothing reaches saving or versions, and the app shows why.
TEST_F(Frames, AViewersEditIsRefusedAtTheSource) {
  app->library.maps[0].cloud = CloudLink{"cloudmap", "viewer"};
  // Following the linked map gives it this device's id prefix.
  app->library.maps[0].device = app->collab.device & collab::kMaxDevice;
  save();
  const MindMap before = app->library.maps[0];
  app->open(1);
  frame();

  std::optional<editor::FrameResult> made;
  frame([&](editor::Editor& e, MindMap& m) {
    editor::FrameResult r = rename_root(e, m, "Mine now");
    made = editor::FrameResult{r.action.kind(), r.changed, r.refused};
    return r;
  });
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->refused);
  EXPECT_FALSE(made->changed);
  EXPECT_EQ(made->action, editor::EditorAction::None);
  EXPECT_EQ(app->library.maps[0], before);
  EXPECT_TRUE(app->screen.editor->history().undo_stack.empty());
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_EQ(viewer_toasts(), 1u);
}

// A change that went around the edit pattern is still taken back, and told like a
// refusal, under the same 4-second rule.
TEST_F(Frames, TheViewerSafetyNetTakesBackAChangeThatWentAroundTheEditPattern) {
  app->library.maps[0].cloud = CloudLink{"cloudmap", "viewer"};
  // Following the linked map gives it this device's id prefix.
  app->library.maps[0].device = app->collab.device & collab::kMaxDevice;
  save();
  const MindMap before = app->library.maps[0];
  app->open(1);
  frame();

  const auto sneak = [&] {
    frame([](editor::Editor&, MindMap& m) {
      m.set_title("Sneaked in");
      return editor::FrameResult{editor::EditorAction::Changed, true};
    });
  };
  sneak();
  EXPECT_EQ(app->library.maps[0], before);
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_FALSE(app->versions->changed.contains(1));
  EXPECT_EQ(viewer_toasts(), 1u);
  frame();  // the frame the toast asks for at once, which shows it and starts its time
  harness->advance(app->viewer_toast_at + 2 - harness->now());
  sneak();
  EXPECT_EQ(viewer_toasts(), 1u);
  harness->advance(app->viewer_toast_at + 4.1 - harness->now());
  sneak();
  EXPECT_EQ(viewer_toasts(), 1u) << "the first one left after 3.5 s, a second came";
  EXPECT_GT(app->viewer_toast_at, harness->now() - 0.5);
  EXPECT_EQ(app->library.maps[0], before);
}

TEST_F(Frames, CopyAsNewMapAddsAnUnsharedCopyAndOpensIt) {
  app->library.maps[0].cloud = CloudLink{"cloudmap", "owner"};
  app->library.maps[0].device = 42;
  app->open(1);
  frame();
  frame([](editor::Editor&, MindMap& m) {
    MindMap copy = m;
    copy.set_title("Copy");
    return editor::FrameResult{editor::EditorAction::copy_as_new_map(std::move(copy)), false};
  });
  ASSERT_EQ(app->library.maps.size(), 3u);
  const MindMap& copy = app->library.maps[2];
  EXPECT_EQ(copy.id, 3u);
  EXPECT_EQ(copy.title, "Copy");
  EXPECT_FALSE(copy.cloud);
  EXPECT_EQ(copy.device, 0u);
  EXPECT_EQ(app->library.next_id, 4u);
  ASSERT_TRUE(app->screen.editor);
  EXPECT_EQ(app->screen.editor->map_id(), 3u);
  EXPECT_TRUE(app->unsaved_since);
  // The original keeps its link.
  EXPECT_EQ(app->library.maps[0].cloud->id, "cloudmap");
}

TEST_F(Frames, ToggleActionsFlipTheFlags) {
  app->open(1);
  frame();
  frame([](editor::Editor&, MindMap&) { return editor::FrameResult{editor::EditorAction::ToggleGrid, false}; });
  EXPECT_FALSE(app->grid);
  EXPECT_TRUE(app->unsaved_since);
  save();
  frame([](editor::Editor&, MindMap&) { return editor::FrameResult{editor::EditorAction::ToggleDark, false}; });
  EXPECT_TRUE(app->dark);
  EXPECT_FALSE(app->unsaved_since);  // the flag is written by the next save anyway
  frame();
  EXPECT_EQ(app->theme_dark, std::optional<bool>(true));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), Palette::dark_set().panel);
}

TEST_F(Frames, TheEditorClosesWithoutAVersionWhenItsMapLeavesTheLibrary) {
  app->open(2);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Gone soon"); });
  app->library.maps.pop_back();
  frame();
  EXPECT_FALSE(app->screen.editor);
  EXPECT_TRUE(versions_of(2).empty());
  // Its records go with the next save.
  save();
  EXPECT_FALSE(fs::exists(store_dir() / "dev" / "map" / "2"));
}

TEST_F(Frames, NotesOfTheHubReachTheEditorOrHome) {
  // No map open: a toast becomes the home notice for 4 s, an editor notice is dropped.
  std::vector<collab::Note> notes;
  notes.emplace_back(collab::Note::Toast{"Hello"});
  notes.emplace_back(collab::Note::EditorNotice{"Lost"});
  app->handle_notes(harness->ctx(), std::move(notes));
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(app->notice->text, "Hello");
  EXPECT_DOUBLE_EQ(app->notice->until, harness->ctx().time() + 4.0);

  // With a map open both go to the editor's toasts.
  app->open(1);
  frame();
  notes.clear();
  notes.emplace_back(collab::Note::Toast{"Toast"});
  notes.emplace_back(collab::Note::EditorNotice{"Notice"});
  app->handle_notes(harness->ctx(), std::move(notes));
  const auto& toasts = app->screen.editor->toasts();
  ASSERT_GE(toasts.size(), 2u);
  EXPECT_EQ(toasts[toasts.size() - 2].text, "Toast");
  EXPECT_EQ(toasts.back().text, "Notice");
  EXPECT_DOUBLE_EQ(toasts.back().until, harness->ctx().time() + 2.0);
}

// A remote change of the open map reaches its undo snapshots, so that undoing the
// user's own step keeps the remote edit.
TEST_F(Frames, ARemoteChangeOfTheOpenMapReachesItsUndoSnapshots) {
  app->open(1);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Mine"); });
  save();
  MindMap& map = app->library.maps[0];
  const MindMap before_remote = map;
  MindMap merged = map;
  const NodeId added = *merged.insert_child(merged.root, std::nullopt, "Theirs");
  Patch patch = diff::diff(before_remote, merged);
  map = merged;  // the hub has put the merged map into the library
  std::vector<collab::Note> notes;
  notes.emplace_back(collab::Note::RemoteChange{patch, std::nullopt, 1});
  app->handle_notes(harness->ctx(), std::move(notes));
  EXPECT_TRUE(app->unsaved_since);
  ASSERT_TRUE(app->screen.editor->edits(map).undo());
  EXPECT_EQ(map.title, "Welcome to Vornalith 👋");
  ASSERT_NE(map.node(added), nullptr);
  EXPECT_EQ(map.node(added)->text, "Theirs");
}

// What is on its way when the chain ends: a paste whose clipboard text is still being
// read, or whose outline (too large for one frame) is still being built on the editor's
// worker. The map waits for it, as it does for "Back to all maps", and is left as going
// home leaves it: with an automatic version that holds the paste.
TEST_F(Frames, AMapOpenedByTheHubWaitsForThePasteOnItsWayAndVersionsTheMapItLeaves) {
  enum class Moment { TextBeingRead, OutlineBeingBuilt };
  int chain = 0;
  for (const Moment moment : {Moment::TextBeingRead, Moment::OutlineBeingBuilt}) {
    SCOPED_TRACE(moment == Moment::TextBeingRead ? "text being read" : "outline being built");
    app->open(2);
    frame();
    editor::Editor& plan_editor = *app->screen.editor;
    auto gate = std::make_shared<editor::testing::Gate>();
    plan_editor.pastes.build = [gate](std::string text, const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      return editor::outline_fragment(std::move(text), cancelled);
    };
    std::string outline = "Pasted\n";
    if (moment == Moment::OutlineBeingBuilt)
      while (outline.size() <= editor::kPasteAtOnceBytes) outline += "- item\n";
    harness->clipboard().hold = moment == Moment::TextBeingRead;
    plan_editor.selection.primary = app->find_map(2)->root;
    const std::size_t topics = app->find_map(2)->nodes.size();
    const std::size_t versions_before = versions_of(2).size();
    harness->paste(outline);
    frame();
    if (moment == Moment::OutlineBeingBuilt) {
      ASSERT_TRUE(editor::testing::frames_until(*harness, [&] { return gate->reached(); }));
    }

    const std::uint64_t shared = opening_chain_ends("cloud-" + std::to_string(++chain));
    ASSERT_NE(shared, 2u);
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(app->screen.editor);
    EXPECT_EQ(app->screen.editor->map_id(), 2u) << "the map was left with its paste on its way";
    EXPECT_EQ(app->find_map(2)->nodes.size(), topics);

    if (moment == Moment::TextBeingRead) harness->clipboard().finish_reads();
    gate->open();
    ASSERT_TRUE(editor::testing::frames_until(*harness, [&] { return app->screen.editor->map_id() == shared; }));
    const MindMap& plan = *app->find_map(2);
    EXPECT_GT(plan.nodes.size(), topics) << "the paste did not land";
    const std::vector<Version> list = versions_of(2);
    ASSERT_EQ(list.size(), versions_before + 1) << "no automatic version of the map left";
    EXPECT_EQ(list.front().kind, VersionKind::Auto);
    EXPECT_EQ(list.front().topics, plan.nodes.size());
    app->go_home();
  }
}

// A topic being typed into when the chain ends: its text is committed as going home
// commits it, and the map gets its automatic version with that text.
TEST_F(Frames, AMapOpenedByTheHubWhileATopicIsTypedKeepsTheTextAndVersionsIt) {
  app->open(2);
  frame();
  harness->key(toolkit::input::Key::F2);
  frame();
  ASSERT_TRUE(app->screen.editor->interaction.editing);
  harness->type("Renamed plan");
  frame();
  const std::uint64_t shared = opening_chain_ends("cloud-typed");
  ASSERT_TRUE(app->screen.editor);
  EXPECT_EQ(app->screen.editor->map_id(), shared);
  const MindMap& plan = *app->find_map(2);
  EXPECT_EQ(plan.node(plan.root)->text, "Renamed plan");
  const std::vector<Version> list = versions_of(2);
  ASSERT_EQ(list.size(), 1u) << "no automatic version of the map left";
  EXPECT_EQ(list.front().kind, VersionKind::Auto);
  EXPECT_EQ(app->versions->bases.at(2).node(plan.root)->text, "Renamed plan");
}

TEST_F(Frames, TheFirstFrameShowsHomeWithTheStarterMaps) {
  frame();
  EXPECT_NE(harness->find("Open map: Welcome to Vornalith 👋"), nullptr);
  ASSERT_TRUE(harness->click("Open map: Project plan"));
  ASSERT_TRUE(app->screen.editor);
  EXPECT_EQ(app->screen.editor->map_id(), 2u);
}

// Opening a map edits nothing: the map bar says it is saved. A change made before the
// open and not saved yet still shows as saving.
TEST_F(Frames, OpeningAMapWithoutEditsShowsItSaved) {
  frame();
  ASSERT_TRUE(harness->click("Open map: Project plan"));
  frame();
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_NE(harness->find("\u2714 Saved"), nullptr);
  EXPECT_EQ(harness->find("Saving\u2026"), nullptr);

  ASSERT_TRUE(harness->click("Back to all maps"));
  frame();
  ASSERT_TRUE(harness->click("Favorite: Project plan"));
  ASSERT_TRUE(harness->click("Open map: Project plan"));
  frame();
  EXPECT_TRUE(app->unsaved_since);
  EXPECT_NE(harness->find("Saving\u2026"), nullptr);
}

// The theme switch of home: the flag flips at once, the toolkit style follows in the
// next frame, and the window is cleared in the dark colour.
TEST_F(Frames, HomesThemeSwitchFlipsTheLook) {
  frame();
  ASSERT_TRUE(harness->click("Toggle dark mode"));
  EXPECT_TRUE(app->dark);
  EXPECT_EQ(app->theme_dark, std::optional<bool>(true));
  EXPECT_EQ(app->clear_color(), theme::clear_color(true));
  restart();
  EXPECT_TRUE(app->dark);
}

TEST_F(Frames, AnOpenedMapMarksTheLibraryUnsavedAndAnUnknownIdDoesNothing) {
  std::vector<collab::Note> notes;
  notes.emplace_back(collab::Note::OpenMap{99});
  app->handle_notes(harness->ctx(), std::move(notes));
  EXPECT_FALSE(app->screen.editor);
  notes.clear();
  notes.emplace_back(collab::Note::OpenMap{2});
  app->handle_notes(harness->ctx(), std::move(notes));
  ASSERT_TRUE(app->screen.editor);
  EXPECT_EQ(app->screen.editor->map_id(), 2u);
}

}  // namespace
}  // namespace vornalith::testing_app
