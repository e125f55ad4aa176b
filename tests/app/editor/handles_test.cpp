// Canvas controls through headless frames and their geometry: ports around the
// click-to-connect source, a port drag that ends on empty canvas, `finish_port` with a
// vanished source or target, the add buttons and their hint, the end and bend drags of
// the selected connection (one undo step at the release, none for a drag that changed
// nothing), and the controls' accessible names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/editor/adders.hpp"
#include "app/editor/handles.hpp"
#include "app/render/render.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::children_text;
using testing::EditorFrames;
using testing::topic;

// Plan: Alpha (One, Two) on the right, Beta on the left; the floating West and East 200
// apart on one line, joined West → East.
MindMap controls_map() {
  MindMap map = testing::plan_map();
  map.node_mut(topic(map, "Alpha"))->side = Side::Right;
  map.node_mut(topic(map, "Beta"))->side = Side::Left;
  for (const auto& [text, x] : {std::pair{"West", -100.0f}, std::pair{"East", 100.0f}}) {
    const NodeId id = *map.insert_child(map.root, std::nullopt, text);
    std::erase(map.node_mut(map.root)->children, id);
    Node* n = map.node_mut(id);
    n->parent.reset();
    n->float_pos = FloatPos{x, 400};
  }
  map.connect(topic(map, "West"), topic(map, "East"));
  return map;
}

class Controls : public EditorFrames {
 protected:
  Controls() : EditorFrames(controls_map()) {
    h.settle();
    // West and East in the middle of the canvas at zoom 1.
    editor.view.zoom = 1;
    editor.view.pan = {500, 0};
    h.settle();
  }

  NodeId id(std::string_view text) { return topic(map, text); }
  const render::MapLayout& layout() const { return editor.canvas().layout(); }
  toolkit::Rect rect(std::string_view text) {
    const LayoutBox* b = layout().box(id(text));
    EXPECT_NE(b, nullptr) << text;
    return b ? editor.view.transform().to_screen(*b) : toolkit::Rect{};
  }
  ImVec2 centre_of(std::string_view name) {
    const toolkit::a11y_recorder::Node* node = h.find(name);
    EXPECT_NE(node, nullptr) << name;
    return node ? node->rect.center() : ImVec2{};
  }
  void select_connection() {
    editor.selection.primary.reset();
    editor.selection.extra.clear();
    editor.selection.connection = map.connections.front().id;
    h.settle();
  }
  const Connection& connection() const { return map.connections.front(); }

  // Presses at `from`, moves to `to` in `steps` and releases there (screen points).
  // A drag starts once the pointer is more than 6 away; what it moved before is not
  // carried over, so a bend of a given amount is dragged in one step.
  void drag(ImVec2 from, ImVec2 to, int steps = 4) {
    h.advance(1);
    h.move(from);
    h.press();
    h.frame();
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      h.move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
      h.frame();
    }
    h.release();
    h.settle();
  }
  // Holds the button at `at` past the drag delay without moving, then releases.
  void hold(ImVec2 at) {
    h.advance(1);
    h.move(at);
    h.press();
    h.frame();
    h.advance(0.9);
    h.frame();
    h.release();
    h.settle();
  }
};

TEST_F(Controls, PortOnTheKnobSideStandsFurtherOut) {
  editor.interaction.connect_from = id("Alpha");  // open on the right: its knob is there
  for (const float zoom : {1.0f, 2.0f}) {
    editor.view.zoom = zoom;
    const std::vector<handles::Port> ports = handles::ports(editor, map, layout());
    ASSERT_EQ(ports.size(), 4u);
    const toolkit::Rect r = rect("Alpha");
    EXPECT_EQ(ports[0].edge, Edge::Top);
    EXPECT_FLOAT_EQ(r.min.y - ports[0].centre.y, 22);
    EXPECT_FLOAT_EQ(ports[1].centre.x - r.max.x, 22 + 19 * zoom) << zoom;
    EXPECT_FLOAT_EQ(ports[2].centre.y - r.max.y, 22);
    EXPECT_FLOAT_EQ(r.min.x - ports[3].centre.x, 22);
  }
  editor.interaction.connect_from = NodeId{999};
  EXPECT_TRUE(handles::ports(editor, map, layout()).empty());
}

TEST_F(Controls, PortDragToEmptyCanvasMakesAConnectedFloatingTopic) {
  editor.selection.primary = id("Alpha");
  editor.interaction.connect_from = id("Alpha");
  // Alpha lower down, clear of the connecting banner at the top of the canvas.
  editor.view.pan.y += 200;
  h.settle();
  for (const char* name : {"Connector above", "Connector right", "Connector below", "Connector left"})
    EXPECT_NE(h.find(name), nullptr) << name;
  const ImVec2 to{120, 700};
  const ImVec2 at = view::to_map(editor.view.transform(), to);
  ASSERT_FALSE(view::topic_at(map, layout(), at));
  drag(centre_of("Connector right"), to);

  const NodeId made = topic(map, "New Topic");
  const Node* node = map.node(made);
  ASSERT_NE(node, nullptr);
  EXPECT_FALSE(node->parent);
  ASSERT_TRUE(node->float_pos);
  EXPECT_NEAR(node->float_pos->x, at.x, 0.01);
  EXPECT_NEAR(node->float_pos->y, at.y, 0.01);
  const Connection& c = map.connections.back();
  EXPECT_EQ(c.from, id("Alpha"));
  EXPECT_EQ(c.to, made);
  EXPECT_EQ(c.from_anchor, (Anchor{Edge::Right, 0.5f}));
  EXPECT_EQ(c.curvature, 0);
  EXPECT_EQ(editor.selection.primary, made);
  EXPECT_FALSE(editor.interaction.connect_from);
  EXPECT_EQ(editor.interaction.port_drag, handles::PortDrag{});
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_EQ(children_text(map, id("Alpha")), "One,Two") << "the source's children are untouched";
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Controls, ClickedPortThenClickedTopicConnects) {
  editor.interaction.connect_from = id("Alpha");
  h.settle();
  h.advance(1);
  h.click_at(centre_of("Connector left"));
  EXPECT_EQ(editor.interaction.port_drag.state, handles::PortState::Armed);
  h.advance(1);
  h.click_at(rect("Beta").center());
  const Connection& c = map.connections.back();
  EXPECT_EQ(c.from, id("Alpha"));
  EXPECT_EQ(c.to, id("Beta"));
  EXPECT_EQ(c.from_anchor, (Anchor{Edge::Left, 0.5f}));
  EXPECT_EQ(editor.selection.connection, c.id);
}

TEST_F(Controls, FinishPortEndsTheModeQuietlyWhenATopicVanished) {
  struct Case {
    const char* name;
    NodeId source;
    std::optional<NodeId> target;
    bool toast;
  };
  const std::vector<Case> cases{
      {"source gone", NodeId{999}, id("Beta"), false},
      {"source gone, no target", NodeId{999}, std::nullopt, false},
      {"target gone", id("Alpha"), NodeId{999}, false},
      {"onto the source itself", id("Alpha"), id("Alpha"), false},
      {"already joined", id("West"), id("East"), true},
  };
  for (const Case& c : cases) {
    const MindMap before = map;
    const std::size_t toasts = editor.toasts().size();
    editor.interaction.connect_from = c.source;
    editor.interaction.port_drag = {handles::PortState::Armed, Edge::Top};
    with_edits([&](Edits& edits) { editor.finish_port(h.ctx(), edits, c.target, {10, 10}); });
    EXPECT_EQ(map, before) << c.name;
    EXPECT_FALSE(editor.interaction.connect_from) << c.name;
    EXPECT_EQ(editor.interaction.port_drag, handles::PortDrag{}) << c.name;
    ASSERT_EQ(editor.toasts().size(), toasts + (c.toast ? 1 : 0)) << c.name;
    if (c.toast) {
      EXPECT_EQ(editor.toasts().back().text, "These topics are already connected.");
    }
  }
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Controls, AddButtonsByTopicKind) {
  struct Case {
    const char* name;
    std::string_view selected;
    std::vector<adders::Add> kinds;
  };
  const std::vector<Case> cases{
      {"the root: a child only", "Plan", {adders::Add::Child}},
      {"a floating topic: a child only", "West", {adders::Add::Child}},
      {"a child: both", "One", {adders::Add::Child, adders::Add::Sibling}},
  };
  for (const Case& c : cases) {
    select(c.selected);
    const std::vector<adders::Button> buttons = adders::buttons(editor, map, layout());
    std::vector<adders::Add> kinds;
    for (const adders::Button& b : buttons) kinds.push_back(b.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    if (c.selected == "Plan") {
      EXPECT_EQ(buttons.front().side, Side::Right);
    }
  }

  select("Beta");  // on the left: the child button stands left of it, the sibling below
  const std::vector<adders::Button> beta = adders::buttons(editor, map, layout());
  ASSERT_EQ(beta.size(), 2u);
  EXPECT_EQ(beta[0].side, Side::Left);
  EXPECT_FLOAT_EQ(rect("Beta").min.x - beta[0].centre.x, 22);
  EXPECT_FLOAT_EQ(beta[1].centre.y - rect("Beta").max.y, 22);

  // Nothing while anything else is going on.
  editor.selection.extra = {id("One")};
  EXPECT_TRUE(adders::buttons(editor, map, layout()).empty());
  select("Beta");
  editor.selection.connection = connection().id;
  EXPECT_TRUE(adders::buttons(editor, map, layout()).empty());
}

TEST_F(Controls, ChildButtonClearsTheKnobAtZoomTwo) {
  select("Alpha");
  editor.view.zoom = 2;
  const std::vector<adders::Button> buttons = adders::buttons(editor, map, layout());
  ASSERT_FALSE(buttons.empty());
  const std::optional<ImVec2> knob = render::knob_center(map, layout(), id("Alpha"));
  ASSERT_TRUE(knob);
  EXPECT_GE(buttons.front().centre.x - editor.view.transform().to_screen(*knob).x, 34);
}

TEST_F(Controls, AddButtonsAreNamedControlsThatAdd) {
  select("One");
  // Room above the topic, so that its context bar stands there and not over the sibling
  // button below it.
  editor.view.pan.y += 200;
  h.settle();
  const toolkit::a11y_recorder::Node* child = h.find("Add child topic");
  const toolkit::a11y_recorder::Node* sibling = h.find("Add sibling topic");
  ASSERT_NE(child, nullptr);
  ASSERT_NE(sibling, nullptr);
  EXPECT_EQ(child->tooltip, "Add child (Tab)");
  EXPECT_EQ(sibling->tooltip, "Add sibling (Enter)");

  ASSERT_TRUE(h.click("Add sibling topic"));
  EXPECT_EQ(children_text(map, id("Alpha")), "One,,Two");
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_EQ(map.parent(editor.interaction.editing->node), id("Alpha"));
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Controls, HintFadesOverItsLastPartSecond) {
  // Set to now + 5 after Enter: full until 4.4 s, half at 4.7 s, gone at 5 s.
  const double until = 5;
  struct Case {
    double now;
    std::optional<float> opacity;
  };
  for (const Case& c : {Case{0, 1.0f}, Case{4.4, 1.0f}, Case{4.7, 0.5f}, Case{5, std::nullopt}, Case{6, std::nullopt}}) {
    const std::optional<float> got = adders::hint_opacity(until, c.now);
    ASSERT_EQ(got.has_value(), c.opacity.has_value()) << c.now;
    if (got) {
      EXPECT_NEAR(*got, *c.opacity, 1e-5) << c.now;
    }
  }

  // Without buttons the hint is switched off.
  select("One");
  editor.interaction.adders_until = h.now() + 5;
  h.settle();
  EXPECT_GT(editor.interaction.adders_until, 0);
  editor.selection.primary.reset();
  h.settle();
  EXPECT_EQ(editor.interaction.adders_until, 0);
}

TEST_F(Controls, SnappedAnchorOnAHundredWideEdge) {
  const toolkit::Rect r{{0, 0}, {100, 40}};
  struct Case {
    float dx;  // from the top edge's middle
    float at;
  };
  for (const Case& c : {Case{11, 0.5f}, Case{-11, 0.5f}, Case{12, 0.5f}, Case{13, 0.63f}, Case{-13, 0.37f}}) {
    const Anchor a = handles::snapped_anchor(r, {50 + c.dx, -3});
    EXPECT_EQ(a.edge, Edge::Top) << c.dx;
    EXPECT_NEAR(a.at, c.at, 1e-5) << c.dx;
  }
}

TEST_F(Controls, EndDragReattachesTheEndAsOneUndoStep) {
  // Bowed upwards, so the connection bar above its middle leaves the end handle free (a
  // short connection bowed downwards has the bar over its ends).
  map.connections.front().curvature = -std::abs(map.connections.front().curvature);
  select_connection();
  for (const char* name : {"Connection start", "Connection end", "Attach start to top edge", "Attach end to left edge",
                           "Bend connection"})
    EXPECT_NE(h.find(name), nullptr) << name;

  const toolkit::Rect east = rect("East");
  const float mid = east.center().x;
  drag(centre_of("Connection end"), {mid + 11, east.min.y - 2});
  EXPECT_EQ(connection().to_anchor, (Anchor{Edge::Top, 0.5f}));
  EXPECT_EQ(undo_steps(), 1u);

  // Deep inside its own topic the end follows the pointer; released there, it takes the
  // nearest edge.
  const ImVec2 deep{east.min.x + 14, east.center().y};
  ASSERT_GT(east.height() / 2, 10.f);
  drag(centre_of("Connection end"), deep);
  EXPECT_EQ(connection().to_anchor->edge, Edge::Left);
  EXPECT_FALSE(editor.interaction.end_drag);
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(Controls, BendDragAddsTwiceTheMoveOverTheLengthWithinLimits) {
  select_connection();
  const float before = connection().curvature;
  const ImVec2 start = centre_of("Bend connection");
  drag(start, {start.x, start.y + 10}, 1);
  EXPECT_NEAR(connection().curvature, before + 0.1f, 1e-4);  // 2 × 10 / 200
  EXPECT_EQ(undo_steps(), 1u);

  const ImVec2 bend = centre_of("Bend connection");
  drag(bend, {bend.x, bend.y + 400});
  EXPECT_FLOAT_EQ(connection().curvature, 1.5f);
  EXPECT_FALSE(editor.interaction.bend_drag);
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(Controls, HoldingAHandleStillRecordsNothing) {
  // A redo step to keep: holding a handle is no edit and must not empty it.
  with_edits([&](Edits& edits) { edits.toggle_bold(); });
  with_edits([&](Edits& edits) { edits.undo(); });
  ASSERT_EQ(editor.history().redo_stack.size(), 1u);
  map.connections.front().to_anchor = Anchor{Edge::Left, 0.5f};
  select_connection();
  const MindMap before = map;

  hold(centre_of("Bend connection"));
  hold(centre_of("Connection end"));
  EXPECT_EQ(map, before);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_EQ(editor.history().redo_stack.size(), 1u);
  EXPECT_FALSE(editor.interaction.handle_start);
}

// Ctrl+Z while a bend or end handle is held gives the drag up: the connection is as it
// was at the press, the rest of the press moves nothing (neither the line nor the view),
// and neither the older step nor the redo step is touched.
TEST_F(Controls, CtrlZUnderAHeldHandleGivesTheDragUpAndRecordsNothing) {
  map.connections.front().curvature = -std::abs(map.connections.front().curvature);
  with_edits([&](Edits& edits) { edits.toggle_bold(); });
  with_edits([&](Edits& edits) { edits.toggle_italic(); });
  with_edits([&](Edits& edits) { edits.undo(); });
  ASSERT_EQ(undo_steps(), 1u);
  ASSERT_EQ(editor.history().redo_stack.size(), 1u);
  select_connection();
  const MindMap before = map;

  for (const char* handle : {"Bend connection", "Connection end"}) {
    SCOPED_TRACE(handle);
    const ImVec2 from = centre_of(handle);
    const ImVec2 pan = editor.view.pan;
    h.advance(1);
    h.move(from);
    h.press();
    h.frame();
    for (const float dy : {20.0f, 40.0f, 60.0f}) {
      h.move({from.x - dy, from.y - dy});
      h.frame();
    }
    ASSERT_NE(map, before) << "the drag moved the line";
    h.key(toolkit::input::Key::Z, toolkit::input::Modifiers::cmd());
    h.frame();
    EXPECT_EQ(map, before);
    EXPECT_FALSE(editor.interaction.bend_drag || editor.interaction.end_drag);
    h.move({from.x - 90, from.y - 90});
    h.frame();
    h.release();
    h.settle();
    EXPECT_EQ(map, before);
    EXPECT_EQ(editor.view.pan.x, pan.x);
    EXPECT_EQ(editor.view.pan.y, pan.y);
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(editor.history().redo_stack.size(), 1u);
  }
  // The next drag is a drag again.
  const ImVec2 bend = centre_of("Bend connection");
  drag(bend, {bend.x, bend.y + 10}, 1);
  EXPECT_NE(map, before);
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(Controls, ClickOnAnAnchorHandleMovesThatEnd) {
  select_connection();
  h.advance(1);
  h.click_at(centre_of("Attach start to bottom edge"));
  EXPECT_EQ(connection().from_anchor, (Anchor{Edge::Bottom, 0.5f}));
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Controls, CursorSaysWhatAPressWouldDo) {
  using toolkit::cursor::Shape;
  editor.interaction.connect_from = id("Alpha");
  h.settle();
  const auto cursor_at = [&](ImVec2 p) {
    h.move(p);
    h.settle();
    return h.last_result().cursor;
  };
  EXPECT_EQ(cursor_at(centre_of("Connector below")), Shape::PointingHand);
  EXPECT_EQ(cursor_at({120, 700}), Shape::Crosshair) << "click-to-connect mode";
  editor.interaction.connect_from.reset();
  select_connection();
  EXPECT_EQ(cursor_at(centre_of("Bend connection")), Shape::OpenHand);
  EXPECT_EQ(cursor_at(centre_of("Attach end to top edge")), Shape::OpenHand);
}

}  // namespace
}  // namespace vornalith::editor
