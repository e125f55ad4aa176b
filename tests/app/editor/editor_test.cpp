// The editor record and its frame, driven headless through the toolkit's harness: the
// first fit and a canvas too narrow to fit, pinch zoom about the pointer and its range,
// scrolling, following a participant's viewport, centre-on with its retries,
// keep-in-view, the pointer in map coordinates; the edit pattern and its instances,
// toasts, the selection services, and the frame's result with its changed flag.
#include "app/editor/editor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <optional>
#include <string>

#include "app/editor/view.hpp"
#include "tests/support/harness.hpp"
#include "core/library.hpp"

namespace vornalith::editor {
namespace {

using toolkit::Context;
using toolkit::testing::Harness;
using toolkit::testing::HarnessOptions;

using Root = toolkit::testing::RootWindow;

// A root with two children, the first of which has two children of its own.
MindMap small_map() {
  MindMap map = MindMap::create(7, "Plan", 0);
  const NodeId a = *map.insert_child(map.root, std::nullopt, "Alpha");
  map.insert_child(map.root, std::nullopt, "Beta");
  map.insert_child(a, std::nullopt, "One");
  map.insert_child(a, std::nullopt, "Two");
  return map;
}

NodeId child(const MindMap& map, NodeId parent, std::size_t i) { return map.children(parent)[i]; }

// An editor on a map, its frames run by a harness over a 1000 x 800 display.
class EditorFrames : public ::testing::Test {
 protected:
  explicit EditorFrames(MindMap m = small_map())
      : map(std::move(m)),
        editor(Editor::create(map.id, map.root)),
        h([this](Context& ctx) { run(ctx); }, HarnessOptions{.display_size = {1000, 800}}) {}

  void run(Context& ctx) {
    Root root;
    result = editor.ui(ctx, region, map, palette, true, grid, nullptr, nullptr);
    ++frames;
  }

  // The laid-out box of a topic as the editor's frame lays it out.
  std::optional<LayoutBox> box(NodeId id) {
    render::MapLayout layout = render::layout_map(h.ctx(), map, editor.focus, palette);
    const LayoutBox* b = layout.box(id);
    return b ? std::optional<LayoutBox>(*b) : std::nullopt;
  }
  // The topic's box on screen in the editor's current view.
  Rect screen_box(NodeId id) { return editor.view().to_screen(*box(id)); }

  void set_view(ImVec2 pan, float zoom) {
    editor.fit_request = false;
    editor.pan = pan;
    editor.zoom = zoom;
  }

  MindMap map;
  Editor editor;
  Palette palette = Palette::light();
  Rect region{{0, 0}, {1000, 800}};
  bool grid = false;
  std::optional<FrameResult> result;
  int frames = 0;
  Harness h;
};

// [SECTION] The record

TEST(EditorRecord, StartsWithTheRootSelectedAndAFitRequested) {
  const Editor e = Editor::create(42, NodeId{0});
  EXPECT_EQ(e.map_id, 42u);
  EXPECT_EQ(e.selected, NodeId{0});
  EXPECT_EQ(e.seen_selection, NodeId{0});
  EXPECT_TRUE(e.extra.empty());
  EXPECT_TRUE(e.fit_request);
  EXPECT_FALSE(e.grid_request);
  EXPECT_FLOAT_EQ(e.zoom, 1);
  EXPECT_EQ(e.pan.x, 0);
  EXPECT_EQ(e.bar_mode, BarMode::None);
  EXPECT_EQ(e.bar_size.x, 380);
  EXPECT_EQ(e.bar_size.y, 46);
  EXPECT_EQ(e.port_drag.state, handles::PortState::None);
  EXPECT_TRUE(e.history.undo_stack.empty());
  EXPECT_FALSE(e.search.open);
  EXPECT_FALSE(e.presence.following);
}

// [SECTION] View requests

TEST_F(EditorFrames, FitsANewMapOnItsFirstFrame) {
  MindMap root_only = MindMap::create(1, "Root", 0);
  map = root_only;
  editor = Editor::create(map.id, map.root);
  h.frame();
  // A root-only map is small: the fit stops at 1.25 and centres the origin.
  EXPECT_FALSE(editor.fit_request);
  EXPECT_FLOAT_EQ(editor.zoom, 1.25f);
  EXPECT_FLOAT_EQ(editor.pan.x, 500);
  EXPECT_FLOAT_EQ(editor.pan.y, 400);
  EXPECT_EQ(result->action, EditorAction::None);
  EXPECT_FALSE(result->changed);
}

TEST_F(EditorFrames, ANarrowCanvasWaitsForTheFit) {
  region = Rect{{0, 0}, {10, 800}};
  h.frame();
  h.frame();
  EXPECT_TRUE(editor.fit_request);
  EXPECT_FLOAT_EQ(editor.zoom, 1);
  region = Rect{{0, 0}, {1000, 800}};
  h.frame();
  EXPECT_FALSE(editor.fit_request);
  // The whole map fits inside the inset area.
  const Rect inner{{40, 80}, {960, 720}};
  for (NodeId id : map.dfs()) {
    const Rect b = screen_box(id);
    EXPECT_GE(b.min.x, inner.min.x - 0.01f);
    EXPECT_LE(b.max.x, inner.max.x + 0.01f);
    EXPECT_GE(b.min.y, inner.min.y - 0.01f);
    EXPECT_LE(b.max.y, inner.max.y + 0.01f);
  }
}

TEST_F(EditorFrames, CentreOnRetriesWhileTheTopicHasNoBox) {
  const NodeId alpha = child(map, map.root, 0);
  const NodeId one = child(map, alpha, 0);
  map.node_mut(alpha)->collapsed = true;
  set_view({100, 100}, 1.5f);
  editor.center_request = CenterRequest{one, view::kCenterRetries};
  h.frame();
  h.frame();
  ASSERT_TRUE(editor.center_request);
  EXPECT_EQ(editor.center_request->retries, 1);
  EXPECT_FLOAT_EQ(editor.pan.x, 100);

  // Laid out two frames later: centred then, zoom unchanged.
  map.node_mut(alpha)->collapsed = false;
  h.frame();
  EXPECT_FALSE(editor.center_request);
  EXPECT_FLOAT_EQ(editor.zoom, 1.5f);
  const Rect b = screen_box(one);
  EXPECT_NEAR(b.center().x, 500, 1e-3);
  EXPECT_NEAR(b.center().y, 400, 1e-3);
}

TEST_F(EditorFrames, ACentreOnRequestThatNeverGetsABoxEndsAfterTheFourthFrame) {
  const NodeId alpha = child(map, map.root, 0);
  map.node_mut(alpha)->collapsed = true;
  set_view({100, 100}, 1);
  editor.center_request = CenterRequest{child(map, alpha, 1), view::kCenterRetries};
  for (int i = 0; i < 3; ++i) h.frame();
  ASSERT_TRUE(editor.center_request);
  EXPECT_EQ(editor.center_request->retries, 0);
  h.frame();
  EXPECT_FALSE(editor.center_request);
  EXPECT_FLOAT_EQ(editor.pan.x, 100);
  EXPECT_FLOAT_EQ(editor.pan.y, 100);
}

TEST_F(EditorFrames, FollowsAParticipantsViewportUntilTheUserScrolls) {
  set_view({0, 0}, 1);
  cloud::Peer peer;
  peer.viewport = std::array<float, 4>{100, 50, 500, 400};
  editor.peers["p1"] = peer;
  editor.presence.following = "p1";
  h.frame();
  EXPECT_FLOAT_EQ(editor.zoom, 2);
  EXPECT_FLOAT_EQ(editor.pan.x, -200);
  EXPECT_FLOAT_EQ(editor.pan.y, -100);

  // A participant without a viewport leaves the view alone, and following goes on.
  editor.peers["p1"].viewport.reset();
  editor.pan = {7, 8};
  h.frame();
  EXPECT_FLOAT_EQ(editor.pan.x, 7);
  EXPECT_EQ(editor.presence.following, "p1");

  // Scrolling ends following and pans.
  editor.peers["p1"] = peer;
  h.move({500, 400});
  h.scroll({0, 1});
  h.settle();
  EXPECT_FALSE(editor.presence.following);
  EXPECT_FLOAT_EQ(editor.zoom, 2);
  EXPECT_NEAR(editor.pan.y, -100 + 50, 1e-3);  // one notch: 50 points, smoothed over frames
  EXPECT_NEAR(editor.pan.x, -200, 1e-3);
}

// [SECTION] Gestures

TEST_F(EditorFrames, PinchZoomsAboutThePointer) {
  set_view({100, 100}, 2);
  h.move({300, 200});
  h.frame();
  // Ctrl + wheel notches of 1.1 each: this many make 1.5.
  h.zoom(std::log(1.5f) / std::log(1.1f));
  h.settle();
  EXPECT_NEAR(editor.zoom, 3, 1e-4);
  EXPECT_NEAR(editor.pan.x, 0, 1e-2);
  EXPECT_NEAR(editor.pan.y, 50, 1e-2);
}

TEST_F(EditorFrames, ZoomStaysWithinItsRange) {
  set_view({100, 100}, 3.9f);
  h.move({300, 200});
  h.frame();
  h.zoom(10);
  h.settle();
  EXPECT_FLOAT_EQ(editor.zoom, 4);
  const ImVec2 pan_at_top = editor.pan;
  h.zoom(3);
  h.settle();
  EXPECT_FLOAT_EQ(editor.zoom, 4);
  EXPECT_FLOAT_EQ(editor.pan.x, pan_at_top.x);
  EXPECT_FLOAT_EQ(editor.pan.y, pan_at_top.y);

  h.zoom(-60);
  h.settle();
  EXPECT_FLOAT_EQ(editor.zoom, 0.15f);
}

TEST_F(EditorFrames, PinchOverATopicKeepsItUnderThePointer) {
  set_view({500, 400}, 1);
  const NodeId beta = child(map, map.root, 1);
  h.frame();
  const ImVec2 over = screen_box(beta).center();
  h.move(over);
  h.zoom(4);
  h.settle();
  EXPECT_GT(editor.zoom, 1.4f);
  ASSERT_TRUE(editor.pointer);
  const LayoutBox b = *box(beta);
  EXPECT_NEAR(editor.pointer->x, b.x + b.w / 2, 1e-3);
  EXPECT_NEAR(editor.pointer->y, b.y + b.h / 2, 1e-3);
}

TEST_F(EditorFrames, TheLightboxKeepsGesturesOffTheCanvas) {
  set_view({100, 100}, 2);
  editor.lightbox = files::Lightbox{map.root, 0, {0, 0}, 1};
  h.move({300, 200});
  h.frame();
  h.zoom(3);
  h.scroll({0, 2});
  h.settle();
  EXPECT_FLOAT_EQ(editor.zoom, 2);
  EXPECT_FLOAT_EQ(editor.pan.x, 100);
  EXPECT_FLOAT_EQ(editor.pan.y, 100);
}

// [SECTION] Pointer

TEST_F(EditorFrames, ThePointerAndTheVisibleAreaInMapCoordinates) {
  set_view({500, 400}, 1.25f);
  h.move({600, 400});
  h.settle();
  ASSERT_TRUE(editor.pointer);
  EXPECT_FLOAT_EQ(editor.pointer->x, 80);
  EXPECT_FLOAT_EQ(editor.pointer->y, 0);
  EXPECT_FLOAT_EQ(editor.visible.min.x, -400);
  EXPECT_FLOAT_EQ(editor.visible.max.y, 320);

  // Outside the canvas there is no pointer.
  region = Rect{{0, 0}, {500, 800}};
  h.frame();
  EXPECT_FALSE(editor.pointer);
  h.leave();
  h.settle();
  EXPECT_FALSE(editor.pointer);
}

// [SECTION] Keep-in-view

TEST_F(EditorFrames, SelectingATopicOffScreenPansTheLeastAmount) {
  set_view({500, 400}, 1);
  h.frame();
  const NodeId beta = child(map, map.root, 1);
  // Push the view so that Beta lies beyond the right edge.
  const Rect before = screen_box(beta);
  editor.pan.x -= before.max.x - 1000 + 30;
  editor.bar_mode = BarMode::Link;
  editor.bar_forward = true;
  editor.bar_place = Rect{{1, 2}, {3, 4}};
  editor.selected = beta;
  h.frame();
  const Rect after = screen_box(beta);
  EXPECT_NEAR(after.max.x, 960, 1e-3);  // right edge on the inset line, no further
  EXPECT_EQ(editor.seen_selection, beta);
  EXPECT_EQ(editor.bar_mode, BarMode::None);
  EXPECT_FALSE(editor.bar_forward);
  EXPECT_FALSE(editor.bar_place);

  // Nothing changed since: the view stays although the topic is past the inset line.
  editor.pan.x += 20;
  h.frame();
  EXPECT_NEAR(screen_box(beta).max.x, 980, 1e-3);
}

TEST_F(EditorFrames, ATopicTallerThanTheAreaIsAlignedWithItsTop) {
  region = Rect{{0, 0}, {1000, 200}};  // inner area 32 high
  set_view({500, 100}, 4);
  h.frame();
  const NodeId beta = child(map, map.root, 1);
  ASSERT_GT(screen_box(beta).height(), 32);
  editor.selected = beta;
  h.frame();
  EXPECT_NEAR(screen_box(beta).min.y, 84, 1e-3);
}

TEST_F(EditorFrames, WhileTheCanvasIsDraggedTheSelectionDoesNotPullTheView) {
  set_view({500, 400}, 1);
  editor.selected.reset();
  editor.presence.following = "p1";
  h.move({20, 780});
  h.press();
  h.move({60, 760});
  h.frame();  // the pointer arrives
  h.frame();  // the press
  h.frame();  // the move beyond 6 points makes it a drag
  // Taking hold of the canvas ends following.
  EXPECT_FALSE(editor.presence.following);
  const ImVec2 pan = editor.pan;
  const NodeId beta = child(map, map.root, 1);
  editor.pan.x -= 2000;
  editor.bar_mode = BarMode::Note;
  editor.selected = beta;
  h.frame();
  EXPECT_FLOAT_EQ(editor.pan.x, pan.x - 2000);
  EXPECT_EQ(editor.bar_mode, BarMode::None);  // the tool still closes
  h.release();
  h.settle();
}

TEST_F(EditorFrames, OnlyTextFieldsKeepTheKeyboardFocusAfterAFrame) {
  bool pressed = false;
  char buffer[64] = "note";
  h.set_ui([&](Context& ctx) {
    Root root;
    ImGui::SetCursorScreenPos({10, 10});
    if (ImGui::Button("Press me")) pressed = true;
    ImGui::SetCursorScreenPos({10, 50});
    ImGui::InputText("##field", buffer, sizeof buffer);
    result = editor.ui(ctx, region, map, palette, true, grid, nullptr, nullptr);
  });
  h.settle();
  h.click_at({30, 20});
  EXPECT_TRUE(pressed);
  EXPECT_EQ(GImGui->NavId, 0u);
  h.click_at({60, 60});
  EXPECT_TRUE(h.ctx().text_field_focused());
  EXPECT_NE(GImGui->NavId, 0u);
}

// [SECTION] Frame result

TEST(FrameResultTable, AnExplicitActionWinsOverTheGridWhichWinsOverTheChange) {
  struct Case {
    std::optional<EditorAction::Kind> action;
    bool grid;
    bool changed;
    EditorAction::Kind expected;
  };
  const Case cases[] = {
      {std::nullopt, false, false, EditorAction::None},
      {std::nullopt, false, true, EditorAction::Changed},
      {std::nullopt, true, false, EditorAction::ToggleGrid},
      {std::nullopt, true, true, EditorAction::ToggleGrid},
      {EditorAction::GoHome, false, true, EditorAction::GoHome},
      {EditorAction::GoHome, true, true, EditorAction::GoHome},
      {EditorAction::ToggleDark, false, false, EditorAction::ToggleDark},
  };
  for (const Case& c : cases) {
    std::optional<EditorAction> action;
    if (c.action) action = EditorAction(*c.action);
    const FrameResult r = settle(std::move(action), c.grid, c.changed);
    EXPECT_EQ(r.action.kind(), c.expected);
    // Whatever the action, the change is reported.
    EXPECT_EQ(r.changed, c.changed);
  }
}

TEST_F(EditorFrames, AGridRequestIsReportedOnceAndCleared) {
  editor.grid_request = true;
  h.frame();
  EXPECT_EQ(result->action, EditorAction::ToggleGrid);
  EXPECT_FALSE(result->changed);
  EXPECT_FALSE(editor.grid_request);
  h.frame();
  EXPECT_EQ(result->action, EditorAction::None);
}

TEST(EditorActionValue, CopyAsNewMapCarriesItsMap) {
  EditorAction a = EditorAction::copy_as_new_map(MindMap::create(3, "Copy", 0));
  EXPECT_EQ(a, EditorAction::CopyAsNewMap);
  ASSERT_NE(a.map(), nullptr);
  EXPECT_EQ(a.map()->title, "Copy");
  EXPECT_EQ(EditorAction(EditorAction::GoHome).map(), nullptr);
}

// [SECTION] Edit pattern

TEST(EditPattern, RecordsTheStateBeforeOnlyWhenTheMapChanged) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const MindMap original = map;
  bool changed = false;

  // A change that leaves the map equal: nothing recorded, the frame not marked.
  e.edit(map, changed, [](MindMap& m) { m.node_mut(m.root)->text = "Plan"; });
  EXPECT_FALSE(changed);
  EXPECT_TRUE(e.history.undo_stack.empty());

  const int answer = e.edit(map, changed, [](MindMap& m) {
    m.node_mut(m.root)->text = "Changed";
    return 42;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_TRUE(changed);
  ASSERT_EQ(e.history.undo_stack.size(), 1u);
  EXPECT_EQ(e.history.undo_stack.back(), original);
  EXPECT_EQ(map.node(map.root)->text, "Changed");
}

TEST(EditPattern, InstancesRecordOnlyRealChanges) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  const NodeId one = child(map, alpha, 0);
  bool changed = false;

  // Folding a leaf and moving past either end change nothing.
  e.toggle_fold(map, changed, one);
  e.move_among_siblings(map, changed, alpha, -1);
  e.move_among_siblings(map, changed, beta, +1);
  e.move_among_siblings(map, changed, map.root, +1);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(e.history.undo_stack.empty());

  e.toggle_fold(map, changed, alpha);
  EXPECT_TRUE(map.node(alpha)->collapsed);
  e.move_among_siblings(map, changed, alpha, +1);
  EXPECT_EQ(child(map, map.root, 0), beta);
  EXPECT_EQ(e.history.undo_stack.size(), 2u);

  // Connecting hands back the new id; a second time nothing and no record.
  const auto id = e.connect(map, changed, alpha, beta);
  ASSERT_TRUE(id);
  EXPECT_FALSE(e.connect(map, changed, beta, alpha));
  EXPECT_EQ(e.history.undo_stack.size(), 3u);

  // The selected connection's change; nothing without a selected connection.
  e.change_selected_connection(map, changed, [](Connection& c) { c.label = "x"; });
  EXPECT_EQ(e.history.undo_stack.size(), 3u);
  e.selected_connection = *id;
  e.change_selected_connection(map, changed, [](Connection& c) { c.label = "depends on"; });
  EXPECT_EQ(map.connections.back().label, "depends on");
  EXPECT_EQ(e.history.undo_stack.size(), 4u);
}

TEST(EditPattern, StyleTogglesEachSelectedTopicInOneStep) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  map.node_mut(alpha)->style.bold = true;
  e.selected = beta;
  e.extra = {alpha, NodeId{999}};  // a vanished topic is skipped
  bool changed = false;
  e.toggle_bold(map, changed);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(map.node(alpha)->style.bold);
  EXPECT_TRUE(map.node(beta)->style.bold);
  ASSERT_EQ(e.history.undo_stack.size(), 1u);
  ASSERT_TRUE(e.history.undo(map));
  EXPECT_TRUE(map.node(alpha)->style.bold);
  EXPECT_FALSE(map.node(beta)->style.bold);

  e.toggle_italic(map, changed);
  e.toggle_underline(map, changed);
  EXPECT_TRUE(map.node(beta)->style.italic);
  EXPECT_TRUE(map.node(alpha)->style.underline);
}

// [SECTION] Services

TEST(Selection, ExtraInOrderThenThePrimary) {
  Editor e = Editor::create(1, NodeId{0});
  e.selected = NodeId{3};
  e.extra = {NodeId{5}, NodeId{1}};
  EXPECT_EQ(e.selection(), (std::vector<NodeId>{NodeId{5}, NodeId{1}, NodeId{3}}));
  e.selected.reset();
  EXPECT_EQ(e.selection(), (std::vector<NodeId>{NodeId{5}, NodeId{1}}));
}

TEST(Selection, FixSelectionRepairsWhatTheMapLost) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  const NodeId one = child(map, alpha, 0);
  const ConnectionId link = *map.connect(beta, one);
  e.selected = one;
  e.extra = {alpha, one, beta, NodeId{77}};
  e.selected_connection = link;
  e.focus = alpha;
  e.connect_from = one;
  e.new_topic = one;

  map.remove(alpha);  // takes One and the connection with it
  e.fix_selection(map);
  EXPECT_EQ(e.selected, map.root);  // not cleared
  EXPECT_EQ(e.extra, (std::vector<NodeId>{beta}));
  EXPECT_FALSE(e.selected_connection);
  EXPECT_FALSE(e.focus);
  EXPECT_EQ(e.connect_from, one);  // left alone
  EXPECT_EQ(e.new_topic, one);

  // The primary selection is never also in the extra selection.
  e.selected = beta;
  e.extra = {beta, map.root};
  e.fix_selection(map);
  EXPECT_EQ(e.extra, (std::vector<NodeId>{map.root}));
  // Nothing selected stays nothing selected.
  e.selected.reset();
  e.fix_selection(map);
  EXPECT_FALSE(e.selected);
}

TEST(Toast, ListedForThreeAndAHalfSecondsWithARepaintAfterIt) {
  MindMap map = MindMap::create(1, "Root", 0);
  Editor e = Editor::create(1, map.root);
  Harness h([&](Context& ctx) {
    if (e.toasts.empty()) e.toast(ctx, "Saved");
  }, HarnessOptions{.start_time = 10});
  h.frame();
  ASSERT_EQ(e.toasts.size(), 1u);
  EXPECT_EQ(e.toasts[0].text, "Saved");
  EXPECT_DOUBLE_EQ(e.toasts[0].until, 10 + 3.5);
  const auto deadline = h.ctx().repaint().deadline();
  ASSERT_TRUE(deadline);
  EXPECT_DOUBLE_EQ(*deadline, 10 + 3.6);
}

}  // namespace
}  // namespace vornalith::editor
