// The editor record and its frame, driven headless through the toolkit's harness: the
// first fit and a canvas too narrow to fit, pinch zoom about the pointer and its range,
// scrolling, following a participant's viewport, centre-on with its retries,
// keep-in-view, the pointer in map coordinates; the edit pattern and its instances,
// toasts, the selection services, and the frame's result with its changed flag.
#include "app/editor/editor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "app/editor/view.hpp"
#include "tests/app/render/support.hpp"
#include "tests/support/harness.hpp"
#include "core/diff.hpp"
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
    render::MapLayout layout = render::layout_map(h.ctx(), map, editor.view.focus, palette);
    const LayoutBox* b = layout.box(id);
    return b ? std::optional<LayoutBox>(*b) : std::nullopt;
  }
  // The topic's box on screen in the editor's current view.
  Rect screen_box(NodeId id) { return editor.view.transform().to_screen(*box(id)); }

  void set_view(ImVec2 pan, float zoom) {
    editor.view.fit_request = false;
    editor.view.pan = pan;
    editor.view.zoom = zoom;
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
  EXPECT_EQ(e.map_id(), 42u);
  EXPECT_EQ(e.selection.primary, NodeId{0});
  EXPECT_EQ(e.view.seen_selection, NodeId{0});
  EXPECT_TRUE(e.selection.extra.empty());
  EXPECT_TRUE(e.view.fit_request);
  EXPECT_FALSE(e.view.grid_request);
  EXPECT_FLOAT_EQ(e.view.zoom, 1);
  EXPECT_EQ(e.view.pan.x, 0);
  EXPECT_EQ(e.bar.mode, BarMode::None);
  EXPECT_EQ(e.bar.size.x, 380);
  EXPECT_EQ(e.bar.size.y, 46);
  EXPECT_EQ(e.interaction.port_drag.state, handles::PortState::None);
  EXPECT_TRUE(e.history().undo_stack.empty());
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
  EXPECT_FALSE(editor.view.fit_request);
  EXPECT_FLOAT_EQ(editor.view.zoom, 1.25f);
  EXPECT_FLOAT_EQ(editor.view.pan.x, 500);
  EXPECT_FLOAT_EQ(editor.view.pan.y, 400);
  EXPECT_EQ(result->action, EditorAction::None);
  EXPECT_FALSE(result->changed);
}

TEST_F(EditorFrames, ANarrowCanvasWaitsForTheFit) {
  region = Rect{{0, 0}, {10, 800}};
  h.frame();
  h.frame();
  EXPECT_TRUE(editor.view.fit_request);
  EXPECT_FLOAT_EQ(editor.view.zoom, 1);
  region = Rect{{0, 0}, {1000, 800}};
  h.frame();
  EXPECT_FALSE(editor.view.fit_request);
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
  editor.view.center_request = view::CenterRequest{one, view::kCenterRetries};
  h.frame();
  h.frame();
  ASSERT_TRUE(editor.view.center_request);
  EXPECT_EQ(editor.view.center_request->retries, 1);
  EXPECT_FLOAT_EQ(editor.view.pan.x, 100);

  // Laid out two frames later: centred then, zoom unchanged.
  map.node_mut(alpha)->collapsed = false;
  h.frame();
  EXPECT_FALSE(editor.view.center_request);
  EXPECT_FLOAT_EQ(editor.view.zoom, 1.5f);
  const Rect b = screen_box(one);
  EXPECT_NEAR(b.center().x, 500, 1e-3);
  EXPECT_NEAR(b.center().y, 400, 1e-3);
}

TEST_F(EditorFrames, ACentreOnRequestThatNeverGetsABoxEndsAfterTheFourthFrame) {
  const NodeId alpha = child(map, map.root, 0);
  map.node_mut(alpha)->collapsed = true;
  set_view({100, 100}, 1);
  editor.view.center_request = view::CenterRequest{child(map, alpha, 1), view::kCenterRetries};
  for (int i = 0; i < 3; ++i) h.frame();
  ASSERT_TRUE(editor.view.center_request);
  EXPECT_EQ(editor.view.center_request->retries, 0);
  h.frame();
  EXPECT_FALSE(editor.view.center_request);
  EXPECT_FLOAT_EQ(editor.view.pan.x, 100);
  EXPECT_FLOAT_EQ(editor.view.pan.y, 100);
}

TEST_F(EditorFrames, FollowsAParticipantsViewportUntilTheUserScrolls) {
  set_view({0, 0}, 1);
  cloud::Peer peer;
  peer.viewport = std::array<float, 4>{100, 50, 500, 400};
  editor.set_peers({{"p1", peer}});
  editor.presence.following = "p1";
  h.frame();
  EXPECT_FLOAT_EQ(editor.view.zoom, 2);
  EXPECT_FLOAT_EQ(editor.view.pan.x, -200);
  EXPECT_FLOAT_EQ(editor.view.pan.y, -100);

  // A participant without a viewport leaves the view alone, and following goes on.
  cloud::Peer without_viewport = peer;
  without_viewport.viewport.reset();
  editor.set_peers({{"p1", without_viewport}});
  editor.view.pan = {7, 8};
  h.frame();
  EXPECT_FLOAT_EQ(editor.view.pan.x, 7);
  EXPECT_EQ(editor.presence.following, "p1");

  // Scrolling ends following and pans.
  editor.set_peers({{"p1", peer}});
  h.move({500, 400});
  h.scroll({0, 1});
  h.settle();
  EXPECT_FALSE(editor.presence.following);
  EXPECT_FLOAT_EQ(editor.view.zoom, 2);
  EXPECT_NEAR(editor.view.pan.y, -100 + 50, 1e-3);  // one notch: 50 points, smoothed over frames
  EXPECT_NEAR(editor.view.pan.x, -200, 1e-3);
}

// [SECTION] Gestures

TEST_F(EditorFrames, PinchZoomsAboutThePointer) {
  set_view({100, 100}, 2);
  h.move({300, 200});
  h.frame();
  // Ctrl + wheel notches of 1.1 each: this many make 1.5.
  h.zoom(std::log(1.5f) / std::log(1.1f));
  h.settle();
  EXPECT_NEAR(editor.view.zoom, 3, 1e-4);
  EXPECT_NEAR(editor.view.pan.x, 0, 1e-2);
  EXPECT_NEAR(editor.view.pan.y, 50, 1e-2);
}

TEST_F(EditorFrames, ZoomStaysWithinItsRange) {
  set_view({100, 100}, 3.9f);
  h.move({300, 200});
  h.frame();
  h.zoom(10);
  h.settle();
  EXPECT_FLOAT_EQ(editor.view.zoom, 4);
  const ImVec2 pan_at_top = editor.view.pan;
  h.zoom(3);
  h.settle();
  EXPECT_FLOAT_EQ(editor.view.zoom, 4);
  EXPECT_FLOAT_EQ(editor.view.pan.x, pan_at_top.x);
  EXPECT_FLOAT_EQ(editor.view.pan.y, pan_at_top.y);

  h.zoom(-60);
  h.settle();
  EXPECT_FLOAT_EQ(editor.view.zoom, 0.15f);
}

TEST_F(EditorFrames, PinchOverATopicKeepsItUnderThePointer) {
  set_view({500, 400}, 1);
  const NodeId beta = child(map, map.root, 1);
  h.frame();
  const ImVec2 over = screen_box(beta).center();
  h.move(over);
  h.zoom(4);
  h.settle();
  EXPECT_GT(editor.view.zoom, 1.4f);
  ASSERT_TRUE(editor.view.pointer);
  const LayoutBox b = *box(beta);
  EXPECT_NEAR(editor.view.pointer->x, b.x + b.w / 2, 1e-3);
  EXPECT_NEAR(editor.view.pointer->y, b.y + b.h / 2, 1e-3);
}

TEST_F(EditorFrames, TheLightboxKeepsGesturesOffTheCanvas) {
  set_view({100, 100}, 2);
  // The lightbox shows only while its topic has an image (here one that does not decode).
  map.node_mut(map.root)->image = TopicImage{map.add_asset(Asset{"p.png", "image/png", {1, 2, 3}}), 10, 10};
  editor.files.lightbox = files::Lightbox{map.root, 0, {0, 0}, 1};
  h.move({300, 200});
  h.frame();
  h.zoom(3);
  h.scroll({0, 2});
  h.settle();
  EXPECT_FLOAT_EQ(editor.view.zoom, 2);
  EXPECT_FLOAT_EQ(editor.view.pan.x, 100);
  EXPECT_FLOAT_EQ(editor.view.pan.y, 100);
}

// [SECTION] Pointer

TEST_F(EditorFrames, ThePointerAndTheVisibleAreaInMapCoordinates) {
  set_view({500, 400}, 1.25f);
  h.move({600, 400});
  h.settle();
  ASSERT_TRUE(editor.view.pointer);
  EXPECT_FLOAT_EQ(editor.view.pointer->x, 80);
  EXPECT_FLOAT_EQ(editor.view.pointer->y, 0);
  EXPECT_FLOAT_EQ(editor.view.visible.min.x, -400);
  EXPECT_FLOAT_EQ(editor.view.visible.max.y, 320);

  // Outside the canvas there is no pointer.
  region = Rect{{0, 0}, {500, 800}};
  h.frame();
  EXPECT_FALSE(editor.view.pointer);
  h.leave();
  h.settle();
  EXPECT_FALSE(editor.view.pointer);
}

// [SECTION] Keep-in-view

TEST_F(EditorFrames, SelectingATopicOffScreenPansTheLeastAmount) {
  set_view({500, 400}, 1);
  h.frame();
  const NodeId beta = child(map, map.root, 1);
  // Push the view so that Beta lies beyond the right edge.
  const Rect before = screen_box(beta);
  editor.view.pan.x -= before.max.x - 1000 + 30;
  editor.bar.mode = BarMode::Link;
  editor.bar.slide = Slide::Forward;
  editor.bar.pin = bar::Hold{};
  editor.bar.prev_rect = Rect{{1, 2}, {3, 4}};
  editor.selection.primary = beta;
  h.frame();
  const Rect after = screen_box(beta);
  EXPECT_NEAR(after.max.x, 960, 1e-3);  // right edge on the inset line, no further
  EXPECT_EQ(editor.view.seen_selection, beta);
  EXPECT_EQ(editor.bar.mode, BarMode::None);
  EXPECT_EQ(editor.bar.slide, Slide::Idle);
  EXPECT_FALSE(editor.bar.pin);

  // Nothing changed since: the view stays although the topic is past the inset line.
  editor.view.pan.x += 20;
  h.frame();
  EXPECT_NEAR(screen_box(beta).max.x, 980, 1e-3);
}

// A topic typed into near the canvas's edge: the view stays while the field fits in the
// canvas and follows the field once it runs past the edge, keeping it whole.
TEST_F(EditorFrames, ATopicTypedIntoIsKeptInViewAsItsFieldGrows) {
  set_view({500, 400}, 1.25f);
  h.frame();
  const NodeId beta = child(map, map.root, 1);
  editor.selection.primary = beta;
  editor.view.seen_selection = beta;  // selected before: no pass of its own
  h.frame();
  {
    Edits edits = editor.edits(map);
    editor.start_editing(edits, beta, std::string("Beta"));
  }
  h.settle();
  ASSERT_TRUE(editor.interaction.editing);
  ASSERT_TRUE(editor.interaction.editing->field);
  const auto field = [&] {
    const view::View v = editor.view.transform();
    const Rect& at = *editor.interaction.editing->field;
    return Rect{v.to_screen(at.min), v.to_screen(at.max)};
  };
  // The field 200 points from the edge grows and stays in view: the view stays.
  editor.view.pan.x += 1000 - 200 - field().max.x;
  h.settle();
  const float pan = editor.view.pan.x;
  h.type(" a");
  h.settle();
  EXPECT_FLOAT_EQ(editor.view.pan.x, pan) << "the field still in view moved the view";
  // The field 4 points above the bottom edge grows past it (a second row): the view
  // follows, the field whole.
  editor.view.pan.y += 800 - 4 - field().max.y;
  h.settle();
  const float near_edge = editor.view.pan.y;
  h.type("nd a much longer text that wraps onto a second row");
  h.settle();
  EXPECT_LT(editor.view.pan.y, near_edge) << "the field ran past the edge";
  EXPECT_LE(field().max.y, 800);
  EXPECT_GE(field().min.y, 0);
  EXPECT_LE(screen_box(beta).max.y, 800);
  EXPECT_FLOAT_EQ(editor.view.pan.x, pan) << "nothing ran past the side";
}

// A selected topic pushed out of view by a change that is not the frame's own (its
// parent's text grown by a remote edit) is brought back; one that stays in view is not.
TEST_F(EditorFrames, ASelectedTopicMovedPastTheEdgeIsBroughtBack) {
  set_view({500, 400}, 1.25f);
  h.frame();
  const NodeId alpha = child(map, map.root, 0);
  const NodeId one = child(map, alpha, 0);
  editor.view.pan.x += 1000 - 60 - screen_box(one).max.x;  // inside the keep-in-view inset
  editor.selection.primary = one;
  editor.view.seen_selection = one;
  h.frame();
  const float pan = editor.view.pan.x;
  // Alpha's text grows by a little: One moves right but stays in view.
  map.node_mut(alpha)->text = "Alpha!";
  h.settle();
  EXPECT_FLOAT_EQ(editor.view.pan.x, pan);
  map.node_mut(alpha)->text = "Alpha, with a much longer name than before";
  h.settle();
  EXPECT_LT(editor.view.pan.x, pan);
  EXPECT_NEAR(screen_box(one).max.x, 1000 - view::kKeepInset.x, 0.5f);
}

TEST_F(EditorFrames, ATopicTallerThanTheAreaIsAlignedWithItsTop) {
  region = Rect{{0, 0}, {1000, 200}};  // inner area 32 high
  set_view({500, 100}, 4);
  h.frame();
  const NodeId beta = child(map, map.root, 1);
  ASSERT_GT(screen_box(beta).height(), 32);
  editor.selection.primary = beta;
  h.frame();
  EXPECT_NEAR(screen_box(beta).min.y, 84, 1e-3);
}

TEST_F(EditorFrames, WhileTheCanvasIsDraggedTheSelectionDoesNotPullTheView) {
  set_view({500, 400}, 1);
  editor.selection.primary.reset();
  editor.presence.following = "p1";
  h.move({20, 780});
  h.press();
  h.move({60, 760});
  h.frame();  // the pointer arrives
  h.frame();  // the press
  h.frame();  // the move beyond 6 points makes it a drag
  // Taking hold of the canvas ends following.
  EXPECT_FALSE(editor.presence.following);
  const ImVec2 pan = editor.view.pan;
  const NodeId beta = child(map, map.root, 1);
  editor.view.pan.x -= 2000;
  editor.bar.mode = BarMode::Note;
  editor.selection.primary = beta;
  h.frame();
  EXPECT_FLOAT_EQ(editor.view.pan.x, pan.x - 2000);
  EXPECT_EQ(editor.bar.mode, BarMode::None);  // the tool still closes
  h.release();
  h.settle();
}

TEST_F(EditorFrames, OnlyTextFieldsKeepTheKeyboardFocusAfterAFrame) {
  bool pressed = false;
  char buffer[64] = "note";
  h.set_ui([&](Context& ctx) {
    Root root;
    // Left of the canvas's middle, clear of the bars over its corners.
    ImGui::SetCursorScreenPos({10, 300});
    if (ImGui::Button("Press me")) pressed = true;
    ImGui::SetCursorScreenPos({10, 340});
    ImGui::InputText("##field", buffer, sizeof buffer);
    result = editor.ui(ctx, region, map, palette, true, grid, nullptr, nullptr);
  });
  h.settle();
  h.click_at({30, 310});
  EXPECT_TRUE(pressed);
  EXPECT_EQ(GImGui->NavId, 0u);
  h.click_at({60, 350});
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
  editor.view.grid_request = true;
  h.frame();
  EXPECT_EQ(result->action, EditorAction::ToggleGrid);
  EXPECT_FALSE(result->changed);
  EXPECT_FALSE(editor.view.grid_request);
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

// [SECTION] The kept layout

// Each step changes the map or what it is shown with, as the user, undo or a remote
// participant would, then runs a frame; every frame's layout must equal a fresh one.
// The steps run in order on one editor, so each starts from the caches of the last.
TEST_F(EditorFrames, EveryFrameLaysOutTheMapAsItIsNow) {
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  const NodeId one = child(map, alpha, 0);
  const NodeId two = child(map, alpha, 1);
  NodeId added;
  set_view({500, 400}, 1);
  h.move({500, 400});
  h.frame();
  const auto edit = [&](auto change) { editor.edits(map).edit(change); };
  struct Step {
    std::string name;
    std::function<void()> apply;
  };
  const std::vector<Step> steps{
      {"nothing", [] {}},
      {"text", [&] { edit([&](MindMap& m) { m.node_mut(one)->text = "A much longer text than before"; }); }},
      {"text that wraps",
       [&] { edit([&](MindMap& m) { m.node_mut(two)->text = std::string(60, 'w') + " " + std::string(60, 'v'); }); }},
      {"bold", [&] { edit([&](MindMap& m) { m.node_mut(alpha)->style.bold = true; }); }},
      {"text size", [&] { edit([&](MindMap& m) { m.node_mut(beta)->style.text_size = TextSize::XLarge; }); }},
      {"shape", [&] { edit([&](MindMap& m) { m.node_mut(one)->style.shape = TopicShape::Hexagon; }); }},
      {"emoji", [&] { edit([&](MindMap& m) { m.node_mut(beta)->style.icon = "🚀"; }); }},
      {"note badge", [&] { edit([&](MindMap& m) { m.node_mut(two)->note = "Remember"; }); }},
      {"boundary", [&] { edit([&](MindMap& m) { m.node_mut(alpha)->style.boundary = true; }); }},
      {"numbered", [&] { edit([&](MindMap& m) { m.node_mut(alpha)->numbered = true; }); }},
      {"fold", [&] { editor.edits(map).toggle_fold(alpha); }},
      {"text while folded away", [&] { edit([&](MindMap& m) { m.node_mut(one)->text = "Hidden change"; }); }},
      {"unfold", [&] { editor.edits(map).toggle_fold(alpha); }},
      {"move among siblings", [&] { editor.edits(map).move_among_siblings(one, 1); }},
      {"side", [&] { edit([&](MindMap& m) { m.node_mut(beta)->side = Side::Right; }); }},
      {"add", [&] { edit([&](MindMap& m) { added = *m.insert_child(beta, std::nullopt, "New topic"); }); }},
      {"move to another parent",
       [&] {
         edit([&](MindMap& m) {
           std::erase(m.node_mut(alpha)->children, two);
           m.node_mut(beta)->children.push_back(two);
           m.node_mut(two)->parent = beta;
         });
       }},
      {"float", [&] {
         edit([&](MindMap& m) {
           std::erase(m.node_mut(beta)->children, added);
           m.node_mut(added)->parent.reset();
           m.node_mut(added)->float_pos = FloatPos{400, -300};
         });
       }},
      {"move the floating topic", [&] { edit([&](MindMap& m) { m.node_mut(added)->float_pos = FloatPos{-500, 200}; }); }},
      {"delete", [&] { edit([&](MindMap& m) { m.remove(one); }); }},
      {"undo", [&] { EXPECT_TRUE(editor.edits(map).undo()); }},
      {"undo again", [&] { EXPECT_TRUE(editor.edits(map).undo()); }},
      {"redo", [&] { EXPECT_TRUE(editor.edits(map).redo()); }},
      {"layout mode", [&] { edit([&](MindMap& m) { m.layout = LayoutMode::RightTree; }); }},
      {"remote patch",
       [&] {
         MindMap theirs = map;
         theirs.node_mut(beta)->text = "Renamed elsewhere";
         theirs.insert_child(alpha, 0, "Their topic");
         const Patch patch = diff::diff(map, theirs);
         diff::apply(map, patch);
         editor.apply_remote(patch, map);
       }},
      {"zoom in across font-size steps", [&] { h.zoom(6); }},
      {"zoom out", [&] { h.zoom(-9); }},
      {"focus in", [&] { editor.view.focus = alpha; }},
      {"text inside focus", [&] { edit([&](MindMap& m) { m.node_mut(alpha)->text = "Focused"; }); }},
      {"focus out", [&] { editor.view.focus.reset(); }},
      {"dark theme", [&] { palette = Palette::dark_set(); }},
      {"text in the dark", [&] { edit([&](MindMap& m) { m.node_mut(beta)->text = "Night"; }); }},
      {"light theme", [&] { palette = Palette::light(); }},
  };
  for (const Step& step : steps) {
    step.apply();
    h.frame();
    SCOPED_TRACE(step.name);
    render::testing::expect_same_layout(editor.canvas().layout(),
                                        render::layout_map(h.ctx(), map, editor.view.focus, palette));
  }
}

// [SECTION] Edit pattern

TEST(EditPattern, RecordsTheStateBeforeOnlyWhenTheMapChanged) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const MindMap original = map;
  Edits edits = e.edits(map);

  // A change that leaves the map equal: nothing recorded, the frame not marked.
  edits.edit([](MindMap& m) { m.node_mut(m.root)->text = "Plan"; });
  EXPECT_FALSE(edits.changed());
  EXPECT_TRUE(e.history().undo_stack.empty());

  const int answer = edits.edit([](MindMap& m) {
    m.node_mut(m.root)->text = "Changed";
    return 42;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_TRUE(edits.changed());
  EXPECT_FALSE(edits.refused());
  ASSERT_EQ(e.history().undo_stack.size(), 1u);
  EXPECT_EQ(e.history().undo_stack.back(), original);
  EXPECT_EQ(map.node(map.root)->text, "Changed");
}

TEST(EditPattern, InstancesRecordOnlyRealChanges) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  const NodeId one = child(map, alpha, 0);
  Edits edits = e.edits(map);

  // Folding a leaf and moving past either end change nothing.
  edits.toggle_fold(one);
  edits.move_among_siblings(alpha, -1);
  edits.move_among_siblings(beta, +1);
  edits.move_among_siblings(map.root, +1);
  EXPECT_FALSE(edits.changed());
  EXPECT_TRUE(e.history().undo_stack.empty());

  edits.toggle_fold(alpha);
  EXPECT_TRUE(map.node(alpha)->collapsed);
  edits.move_among_siblings(alpha, +1);
  EXPECT_EQ(child(map, map.root, 0), beta);
  EXPECT_EQ(e.history().undo_stack.size(), 2u);

  // Connecting hands back the new id; a second time nothing and no record.
  const auto id = edits.connect(alpha, beta);
  ASSERT_TRUE(id);
  EXPECT_FALSE(edits.connect(beta, alpha));
  EXPECT_EQ(e.history().undo_stack.size(), 3u);

  // The selected connection's change; nothing without a selected connection.
  edits.change_selected_connection([](Connection& c) { c.label = std::string("x"); });
  EXPECT_EQ(e.history().undo_stack.size(), 3u);
  e.selection.connection = *id;
  edits.change_selected_connection([](Connection& c) { c.label = "depends on"; });
  EXPECT_EQ(map.connections.back().label, "depends on");
  EXPECT_EQ(e.history().undo_stack.size(), 4u);
}

TEST(EditPattern, StyleTogglesEachSelectedTopicInOneStep) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  map.node_mut(alpha)->style.bold = true;
  e.selection.primary = beta;
  e.selection.extra = {alpha, NodeId{999}};  // a vanished topic is skipped
  Edits edits = e.edits(map);
  edits.toggle_bold();
  EXPECT_TRUE(edits.changed());
  EXPECT_FALSE(map.node(alpha)->style.bold);
  EXPECT_TRUE(map.node(beta)->style.bold);
  ASSERT_EQ(e.history().undo_stack.size(), 1u);
  History history = e.history();
  ASSERT_TRUE(history.undo(map));
  EXPECT_TRUE(map.node(alpha)->style.bold);
  EXPECT_FALSE(map.node(beta)->style.bold);

  edits.toggle_italic();
  edits.toggle_underline();
  EXPECT_TRUE(map.node(beta)->style.italic);
  EXPECT_TRUE(map.node(alpha)->style.underline);
}

// A viewer's edits are refused where they are made: the map stays as it is, no undo
// snapshot is recorded, the frame is not marked changed, and what the edit would have
// made is not handed back. An edit that would change nothing is not a refusal.
TEST(EditPattern, AViewersEditIsRefusedAtTheSource) {
  MindMap map = small_map();
  map.cloud = CloudLink{"cloudmap", "viewer"};
  ASSERT_TRUE(read_only(map));
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  const NodeId one = child(map, alpha, 0);
  Editor e = Editor::create(map.id, map.root);
  e.selection.primary = beta;
  const MindMap before = map;

  Edits nothing = e.edits(map);
  EXPECT_TRUE(nothing.read_only());
  nothing.toggle_fold(one);                 // a leaf: nothing to fold
  nothing.move_among_siblings(beta, +1);    // already last
  EXPECT_FALSE(nothing.refused());
  EXPECT_FALSE(nothing.changed());

  struct Case {
    const char* what;
    std::function<void(Edits&)> edit;
  };
  const Case cases[] = {
      {"rename", [](Edits& x) { x.edit([](MindMap& m) { m.set_title("Mine now"); }); }},
      {"fold", [&](Edits& x) { x.toggle_fold(alpha); }},
      {"reorder", [&](Edits& x) { x.move_among_siblings(alpha, +1); }},
      {"style", [](Edits& x) { x.toggle_bold(); }},
      {"connect", [&](Edits& x) { EXPECT_FALSE(x.connect(alpha, beta)); }},
      {"insert", [&](Edits& x) {
         EXPECT_FALSE(x.edit([&](MindMap& m) { return m.insert_child(beta, std::nullopt, "New"); }));
       }},
  };
  for (const Case& c : cases) {
    Edits edits = e.edits(map);
    c.edit(edits);
    EXPECT_TRUE(edits.refused()) << c.what;
    EXPECT_FALSE(edits.changed()) << c.what;
    EXPECT_EQ(map, before) << c.what;
    EXPECT_TRUE(e.history().undo_stack.empty()) << c.what;
  }

  // Any other role edits as usual.
  for (const char* role : {"owner", "editor"}) {
    MindMap shared = small_map();
    shared.cloud = CloudLink{"cloudmap", role};
    EXPECT_FALSE(read_only(shared)) << role;
    Editor writer = Editor::create(shared.id, shared.root);
    Edits edits = writer.edits(shared);
    edits.edit([](MindMap& m) { m.set_title("Ours"); });
    EXPECT_TRUE(edits.changed()) << role;
    EXPECT_FALSE(edits.refused()) << role;
    EXPECT_EQ(writer.history().undo_stack.size(), 1u) << role;
  }
}

// [SECTION] Intent methods

// A remote change reaches every undo and redo snapshot, so that undoing or redoing one's
// own steps keeps it; the selection is then repaired against the live map.
TEST(RemoteChange, ReachesEveryUndoAndRedoSnapshotAndRepairsTheSelection) {
  MindMap map = small_map();
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  Editor e = Editor::create(map.id, map.root);
  Edits edits = e.edits(map);
  for (const char* text : {"One edit", "Two edits", "Three edits"})
    edits.edit([&](MindMap& m) { m.node_mut(beta)->text = text; });
  ASSERT_TRUE(edits.undo());
  ASSERT_EQ(e.history().undo_stack.size(), 2u);
  ASSERT_EQ(e.history().redo_stack.size(), 1u);

  // The other participant removes Alpha and adds a topic under the root.
  e.selection.primary = alpha;
  e.selection.extra = {beta};
  MindMap merged = map;
  merged.remove(alpha);
  const NodeId theirs = *merged.insert_child(merged.root, std::nullopt, "Theirs");
  const Patch patch = diff::diff(map, merged);
  map = merged;  // the hub has put the merged map into the library
  e.apply_remote(patch, map);

  std::vector<const MindMap*> snapshots;
  for (const MindMap& s : e.history().undo_stack) snapshots.push_back(&s);
  for (const MindMap& s : e.history().redo_stack) snapshots.push_back(&s);
  ASSERT_EQ(snapshots.size(), 3u);
  for (const MindMap* snapshot : snapshots) {
    ASSERT_NE(snapshot->node(theirs), nullptr);
    EXPECT_EQ(snapshot->node(theirs)->text, "Theirs");
    EXPECT_EQ(snapshot->node(alpha), nullptr);
  }
  EXPECT_FALSE(e.selection.primary);  // dropped: no other topic stands in for it
  EXPECT_EQ(e.selection.extra, (std::vector<NodeId>{beta}));

  // Undo and redo move between the user's own states and keep the remote edit.
  Edits later = e.edits(map);
  ASSERT_TRUE(later.undo());
  EXPECT_EQ(map.node(beta)->text, "One edit");
  EXPECT_NE(map.node(theirs), nullptr);
  ASSERT_TRUE(later.redo());
  ASSERT_TRUE(later.redo());
  EXPECT_EQ(map.node(beta)->text, "Three edits");
  EXPECT_NE(map.node(theirs), nullptr);
  EXPECT_EQ(map.node(alpha), nullptr);
}

// Undo and redo of a viewer's map are refused like any other edit.
TEST(RemoteChange, UndoOfAViewersMapIsRefused) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  e.edits(map).edit([](MindMap& m) { m.set_title("Before the role changed"); });
  map.cloud = CloudLink{"cloudmap", "viewer"};
  const MindMap before = map;
  Edits edits = e.edits(map);
  EXPECT_FALSE(edits.redo());  // nothing to redo: nothing refused
  EXPECT_FALSE(edits.refused());
  EXPECT_FALSE(edits.undo());
  EXPECT_TRUE(edits.refused());
  EXPECT_EQ(map, before);
  EXPECT_EQ(e.history().undo_stack.size(), 1u);
}

// [SECTION] Services

TEST(Selection, ExtraInOrderThenThePrimary) {
  Selection s;
  s.primary = NodeId{3};
  s.extra = {NodeId{5}, NodeId{1}};
  EXPECT_EQ(s.topics(), (std::vector<NodeId>{NodeId{5}, NodeId{1}, NodeId{3}}));
  s.primary.reset();
  EXPECT_EQ(s.topics(), (std::vector<NodeId>{NodeId{5}, NodeId{1}}));
}

TEST(Selection, FixSelectionRepairsWhatTheMapLost) {
  MindMap map = small_map();
  Editor e = Editor::create(map.id, map.root);
  const NodeId alpha = child(map, map.root, 0);
  const NodeId beta = child(map, map.root, 1);
  const NodeId one = child(map, alpha, 0);
  const ConnectionId link = *map.connect(beta, one);
  e.selection.primary = one;
  e.selection.extra = {alpha, one, beta, NodeId{77}};
  e.selection.connection = link;
  e.view.focus = alpha;
  e.interaction.connect_from = one;
  e.interaction.new_topic = one;

  map.remove(alpha);  // takes One and the connection with it
  e.fix_selection(map);
  EXPECT_FALSE(e.selection.primary);  // dropped, not replaced by the root
  EXPECT_EQ(e.selection.extra, (std::vector<NodeId>{beta}));
  EXPECT_FALSE(e.selection.connection);
  EXPECT_FALSE(e.view.focus);
  EXPECT_EQ(e.interaction.connect_from, one);  // left alone
  EXPECT_EQ(e.interaction.new_topic, one);

  // The primary selection is never also in the extra selection.
  e.selection.primary = beta;
  e.selection.extra = {beta, map.root};
  e.fix_selection(map);
  EXPECT_EQ(e.selection.extra, (std::vector<NodeId>{map.root}));
  // Nothing selected stays nothing selected.
  e.selection.primary.reset();
  e.fix_selection(map);
  EXPECT_FALSE(e.selection.primary);
}

// A toast is seen for its whole life: the frame that pushed it asks for the next one at
// once, and its 3.5 s count from that frame, which asks for the repaint that ends it.
TEST(Toast, ListedForThreeAndAHalfSecondsFromTheFrameThatFirstDrawsIt) {
  MindMap map = MindMap::create(1, "Root", 0);
  Editor e = Editor::create(1, map.root);
  bool pushed = false;
  Harness h([&](Context& ctx) {
    toolkit::testing::RootWindow root;
    (void)e.ui(ctx, {{0, 0}, {1280, 820}}, map, Palette::light(), true, false, nullptr, nullptr);
    if (!pushed) e.toast(ctx, "Saved");
    pushed = true;
  }, HarnessOptions{.start_time = 10});
  h.frame();
  ASSERT_EQ(e.toasts().size(), 1u);
  EXPECT_EQ(e.toasts()[0].text, "Saved");
  EXPECT_FALSE(e.toasts()[0].drawn);
  EXPECT_EQ(h.find("Saved"), nullptr);
  const auto asked = h.ctx().repaint().deadline();
  ASSERT_TRUE(asked);
  EXPECT_LE(*asked, 10.0);  // at once

  h.advance(5);  // however late that frame comes
  h.frame();
  const double first = h.now() - 1.0 / 60;
  ASSERT_EQ(e.toasts().size(), 1u);
  EXPECT_TRUE(e.toasts()[0].drawn);
  EXPECT_DOUBLE_EQ(e.toasts()[0].until, first + 3.5);
  EXPECT_NE(h.find("Saved"), nullptr);
  const auto deadline = h.ctx().repaint().deadline();
  ASSERT_TRUE(deadline);
  EXPECT_LE(*deadline, first + 3.6);
  h.advance(first + 3.5 - 0.001 - h.now());
  h.frame();
  EXPECT_NE(h.find("Saved"), nullptr);
  h.advance(first + 3.5 - h.now());
  h.frame();
  EXPECT_EQ(h.find("Saved"), nullptr);
  EXPECT_TRUE(e.toasts().empty());
}

// A frame asked for earlier than a toast's end (here 1 s after it first shows, as the
// unsaved map's repaint asks) takes the deadline the toast asked for: the toast asks for
// its end again in every frame, so it goes when its time is up without any input.
TEST(Toast, AnEarlierRepaintDoesNotKeepItOnScreen) {
  MindMap map = MindMap::create(1, "Root", 0);
  Editor e = Editor::create(1, map.root);
  int frames = 0;
  Harness h([&](Context& ctx) {
    toolkit::testing::RootWindow root;
    if (frames == 1) ctx.request_repaint_after(1);  // in the frame that first draws it
    (void)e.ui(ctx, {{0, 0}, {1280, 820}}, map, Palette::light(), true, false, nullptr, nullptr);
    if (frames == 0) e.toast(ctx, "Exported PNG");
    ++frames;
  }, HarnessOptions{.start_time = 10});
  h.frame();
  h.frame();
  const double first = h.now() - 1.0 / 60;
  ASSERT_NE(h.find("Exported PNG"), nullptr);
  // The shell's next frame comes at the earliest deadline, and each later one at the one
  // asked for then.
  for (int i = 0; i < 6 && h.find("Exported PNG"); ++i) {
    const std::optional<double> deadline = h.ctx().repaint().deadline();
    ASSERT_TRUE(deadline) << "no frame asked for while the toast shows";
    ASSERT_LE(*deadline, first + 3.5 + kToastRepaintDelay + 1e-9);
    h.advance(std::max(*deadline - h.now(), 0.0));
    h.frame();
  }
  EXPECT_EQ(h.find("Exported PNG"), nullptr);
}

}  // namespace
}  // namespace vornalith::editor
