// The view rules as pure functions: fit-to-view, following a viewport, zoom about a
// point within its range, centring, and the least pan of keep-in-view.
#include "app/editor/view.hpp"

#include <gtest/gtest.h>

namespace vornalith::editor {
namespace {

using toolkit::Rect;
using view::View;

Rect xywh(float x, float y, float w, float h) { return {{x, y}, {x + w, y + h}}; }

TEST(View, FitTable) {
  struct Case {
    const char* name;
    Rect canvas;
    Rect bounds;
    float zoom;
    ImVec2 pan;
  };
  const Case cases[] = {
      // A root-only map: the inner area would allow 3.7, the fit stops at 1.25.
      {"small map", xywh(0, 0, 1000, 800), xywh(-124, -44, 248, 88), 1.25f, {500, 400}},
      // Width decides: inner 920 wide over 1840.
      {"wide map", xywh(0, 0, 1000, 800), xywh(-920, -100, 1840, 200), 0.5f, {500, 400}},
      // Height decides: inner 640 high over 1280; the bounds' centre is off the origin.
      {"tall map", xywh(0, 0, 1000, 800), xywh(0, 0, 200, 1280), 0.5f, {450, 80}},
      // Never below 0.02.
      {"huge map", xywh(0, 0, 1000, 800), xywh(0, 0, 1e6f, 1e6f), 0.02f, {500 - 1e4f, 400 - 1e4f}},
      // A canvas not at the window's origin: its own centre counts.
      {"offset canvas", xywh(100, 50, 1000, 800), xywh(-124, -44, 248, 88), 1.25f, {600, 450}},
      // Bounds of no size divide by 1, not 0.
      {"empty bounds", xywh(0, 0, 1000, 800), xywh(0, 0, 0, 0), 1.25f, {500, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = view::fit(c.canvas, c.bounds);
    ASSERT_TRUE(v);
    EXPECT_FLOAT_EQ(v->zoom, c.zoom);
    EXPECT_NEAR(v->pan.x, c.pan.x, 1e-3);
    EXPECT_NEAR(v->pan.y, c.pan.y, 1e-3);
  }
}

TEST(View, FitWaitsForACanvasWiderThanTen) {
  EXPECT_FALSE(view::fit(xywh(0, 0, 10, 800), xywh(-124, -44, 248, 88)));
  EXPECT_FALSE(view::fit(xywh(0, 0, 0, 0), xywh(-124, -44, 248, 88)));
  EXPECT_TRUE(view::fit(xywh(0, 0, 10.5f, 800), xywh(-124, -44, 248, 88)));
}

TEST(View, FollowFillsTheCanvasWithoutInset) {
  // The viewport's half-size fills the canvas at zoom 2; its corner lands on the canvas's.
  View v = *view::follow(xywh(0, 0, 1000, 800), {100, 50, 500, 400});
  EXPECT_FLOAT_EQ(v.zoom, 2);
  EXPECT_FLOAT_EQ(v.pan.x, -200);
  EXPECT_FLOAT_EQ(v.pan.y, -100);
  // Limits 4 and 0.02, wider than the gesture range.
  EXPECT_FLOAT_EQ(view::follow(xywh(0, 0, 1000, 800), {0, 0, 10, 10})->zoom, 4);
  EXPECT_FLOAT_EQ(view::follow(xywh(0, 0, 1000, 800), {0, 0, 1e6f, 1e6f})->zoom, 0.02f);
}

TEST(View, ZoomAboutKeepsTheAnchorAndTheRange) {
  View v = view::zoom_about({{100, 100}, 2}, 1.5f, {300, 200});
  EXPECT_FLOAT_EQ(v.zoom, 3);
  EXPECT_FLOAT_EQ(v.pan.x, 0);
  EXPECT_FLOAT_EQ(v.pan.y, 50);
  // The map point under the anchor stays under it.
  const ImVec2 before = view::to_map({{100, 100}, 2}, {300, 200});
  const ImVec2 after = view::to_map(v, {300, 200});
  EXPECT_FLOAT_EQ(before.x, after.x);
  EXPECT_FLOAT_EQ(before.y, after.y);

  struct Case {
    float zoom;
    float factor;
    float expected;
  };
  const Case cases[] = {{3.5f, 1.2f, 4.0f}, {0.16f, 5.0f / 6.0f, 0.15f}, {1, 100, 4}, {1, 0.001f, 0.15f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(view::zoom_about({{0, 0}, c.zoom}, c.factor, {10, 10}).zoom, c.expected);

  // At the top of the range a further zoom in changes neither zoom nor pan.
  View top = view::zoom_about({{37, -12}, 4}, 1.5f, {300, 200});
  EXPECT_FLOAT_EQ(top.zoom, 4);
  EXPECT_FLOAT_EQ(top.pan.x, 37);
  EXPECT_FLOAT_EQ(top.pan.y, -12);
}

TEST(View, CenterOnMovesTheBoxCentreToTheCanvasCentre) {
  View v = view::center_on({{10, 20}, 1.5f}, xywh(0, 0, 1000, 800), xywh(900, -100, 100, 40));
  EXPECT_FLOAT_EQ(v.zoom, 1.5f);
  EXPECT_FLOAT_EQ(v.pan.x, 10 + 500 - 950);
  EXPECT_FLOAT_EQ(v.pan.y, 20 + 400 + 80);
}

TEST(View, KeepInViewPansTheLeastAmount) {
  // Canvas 1000 x 800: the inner area is x 40..960, y 84..716.
  const Rect canvas = xywh(0, 0, 1000, 800);
  struct Case {
    const char* name;
    Rect box;
    ImVec2 shift;
  };
  const Case cases[] = {
      {"inside", xywh(100, 100, 200, 40), {0, 0}},
      {"on the inner edges", xywh(40, 84, 920, 632), {0, 0}},
      {"past the left and top", xywh(10, 50, 200, 40), {30, 34}},
      {"past the right and bottom", xywh(900, 700, 100, 40), {-40, -24}},
      {"wider than the area: left edge aligned", xywh(-50, 100, 1000, 40), {90, 0}},
      {"taller than the area: top edge aligned", xywh(100, 300, 100, 700), {0, -216}},
      {"taller and above: top edge aligned", xywh(100, -500, 100, 700), {0, 584}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImVec2 shift = view::keep_in_view_shift(canvas, c.box);
    EXPECT_FLOAT_EQ(shift.x, c.shift.x);
    EXPECT_FLOAT_EQ(shift.y, c.shift.y);
  }
}

TEST(View, VisibleIsTheCanvasInMapCoordinates) {
  const Rect r = view::visible(xywh(0, 0, 1000, 800), {{500, 400}, 1.25f});
  EXPECT_FLOAT_EQ(r.min.x, -400);
  EXPECT_FLOAT_EQ(r.min.y, -320);
  EXPECT_FLOAT_EQ(r.max.x, 400);
  EXPECT_FLOAT_EQ(r.max.y, 320);
}

TEST(View, TopicAtFindsTheTopmostLaidOutTopic) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = *map.insert_child(map.root, std::nullopt, "A");
  const NodeId folded_away = *map.insert_child(a, std::nullopt, "Folded away");
  map.node_mut(a)->collapsed = true;
  // A floating topic comes after the root's tree in dfs order: it lies on top.
  const NodeId floating{100};
  map.nodes[floating] = Node{.id = floating, .text = "Free", .float_pos = FloatPos{150, 0}};
  render::MapLayout layout;
  layout.root = map.root;
  layout.boxes[map.root] = {-50, -20, 100, 40, true};
  layout.boxes[a] = {100, -10, 80, 20, true};
  layout.boxes[floating] = {140, -15, 40, 30, true};
  // A topic under a folded one has no box and is never hit.
  ASSERT_EQ(layout.box(folded_away), nullptr);

  struct Case {
    const char* name;
    ImVec2 p;
    std::optional<NodeId> expected;
  };
  const Case cases[] = {
      {"inside the root", {0, 0}, map.root},
      {"on the root's bottom-right corner", {50, 20}, map.root},
      {"just outside the root", {50.01f, 0}, std::nullopt},
      {"a child", {110, 0}, a},
      {"where the floating topic overlaps the child", {150, 0}, floating},
      {"empty canvas", {0, 300}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view::topic_at(map, layout, c.p), c.expected);
  }
}

}  // namespace
}  // namespace vornalith::editor
