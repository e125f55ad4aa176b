// Dragging topics: where a drop lands (`drag::resolve` over a real layout of small
// maps), what a drop does to the map (`drag::drop`), and whole drags through headless
// frames: topic drops with one undo step or none, panning, the floating drop at zoom 2,
// and the two faults of floating topics given a parent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/editor/drag.hpp"
#include "app/render/render.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::children_text;
using testing::EditorFrames;
using testing::topic;

// Plan: Alpha (One, Two, Three), Beta (Deep, folded), and the floating Cloud and Mist.
MindMap drag_map() {
  MindMap map = MindMap::create(7, "Plan", 0);
  const NodeId alpha = *map.insert_child(map.root, std::nullopt, "Alpha");
  const NodeId beta = *map.insert_child(map.root, std::nullopt, "Beta");
  map.node_mut(alpha)->side = Side::Right;
  map.node_mut(beta)->side = Side::Left;
  map.insert_child(alpha, std::nullopt, "One");
  map.insert_child(alpha, std::nullopt, "Two");
  map.insert_child(alpha, std::nullopt, "Three");
  map.insert_child(beta, std::nullopt, "Deep");
  map.node_mut(beta)->collapsed = true;
  for (const auto& [text, x] : {std::pair{"Cloud", 0.0f}, std::pair{"Mist", 0.0f}}) {
    const NodeId id = *map.insert_child(map.root, std::nullopt, text);
    std::erase(map.node_mut(map.root)->children, id);
    Node* n = map.node_mut(id);
    n->parent.reset();
    n->float_pos = FloatPos{x, std::string_view(text) == "Cloud" ? -300.0f : 300.0f};
  }
  return map;
}

class Drag : public EditorFrames {
 protected:
  Drag() : EditorFrames(drag_map()) { h.settle(); }

  const render::MapLayout& layout() const { return editor.canvas().layout(); }
  LayoutBox box(std::string_view text) {
    const LayoutBox* b = layout().box(topic(map, text));
    EXPECT_NE(b, nullptr) << text;
    return b ? *b : LayoutBox{};
  }
  // A map point inside the topic's box, `fy` of the way down.
  ImVec2 in(std::string_view text, float fy = 0.5f, float fx = 0.5f) {
    const LayoutBox b = box(text);
    return {b.x + b.w * fx, b.y + b.h * fy};
  }
  ImVec2 screen(ImVec2 map_point) { return editor.view.transform().to_screen(map_point); }
  std::optional<DropTarget> resolve(std::initializer_list<std::string_view> dragged, ImVec2 q) {
    std::vector<NodeId> ids;
    for (std::string_view t : dragged) ids.push_back(topic(map, t));
    return drag::resolve(map, layout(), ids, q);
  }
  NodeId id(std::string_view text) { return topic(map, text); }

  // Presses at `from` (screen), moves in a few steps to `to` and releases there.
  void drag_screen(ImVec2 from, ImVec2 to) {
    h.advance(1);
    h.move(from);
    h.press();
    h.frame();
    for (int i = 1; i <= 4; ++i) {
      h.move({from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4});
      h.frame();
    }
    h.release();
    h.settle();
  }
  void drag_map_points(ImVec2 from, ImVec2 to) { drag_screen(screen(from), screen(to)); }
};

TEST_F(Drag, ResolveOverTopics) {
  const LayoutBox two = box("Two");
  const LayoutBox root = box("Plan");
  const Side two_side = two.right ? Side::Right : Side::Left;
  struct Case {
    const char* name;
    std::vector<std::string_view> dragged;
    ImVec2 q;
    std::optional<DropTarget> want;
  };
  const std::vector<Case> cases{
      {"upper 30 % inserts before", {"Beta"}, in("Two", 0.2f), DropTarget{DropTarget::Before{id("Two"), id("Alpha"), two_side}}},
      {"up to 6 above inserts before", {"Beta"}, {two.x + 5, two.y - 5}, DropTarget{DropTarget::Before{id("Two"), id("Alpha"), two_side}}},
      {"the middle makes a child", {"Beta"}, in("Two", 0.5f), DropTarget{DropTarget::Child{id("Two"), std::nullopt}}},
      {"lower 30 % goes before the next sibling", {"Beta"}, in("One", 0.85f), DropTarget{DropTarget::Before{id("Two"), id("Alpha"), two_side}}},
      {"the next sibling being dragged is passed over", {"Two"}, in("One", 0.85f), DropTarget{DropTarget::Before{id("Three"), id("Alpha"), two_side}}},
      {"below the last sibling appends to the parent", {"Beta"}, in("Three", 0.9f), DropTarget{DropTarget::Child{id("Alpha"), two_side}}},
      {"the root's left half: a left child", {"One"}, in("Plan", 0.5f, 0.1f), DropTarget{DropTarget::Child{map.root, Side::Left}}},
      {"the root's right half: a right child", {"Beta"}, in("Plan", 0.5f, 0.9f), DropTarget{DropTarget::Child{map.root, Side::Right}}},
      {"a floating topic takes a child without side", {"One"}, in("Cloud", 0.9f), DropTarget{DropTarget::Child{id("Cloud"), std::nullopt}}},
      {"a dragged subtree is never hit", {"Alpha"}, in("Two"), std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<NodeId> ids;
    for (std::string_view t : c.dragged) ids.push_back(id(t));
    EXPECT_EQ(drag::resolve(map, layout(), ids, c.q), c.want) << c.name;
  }
  EXPECT_GT(root.w, 0);

  // Where boxes overlap, the one painted on top takes the drop: a floating topic laid
  // over the tree comes later in the walk than the tree's topics.
  const ImVec2 under = in("Two");
  map.node_mut(id("Mist"))->float_pos = FloatPos{under.x, under.y};
  h.settle();
  ASSERT_EQ(box("Two").y, two.y);
  EXPECT_EQ(resolve({"Beta"}, under), (DropTarget{DropTarget::Child{id("Mist"), std::nullopt}}));
}

TEST_F(Drag, ResolveOnEmptyCanvas) {
  const LayoutBox root = box("Plan");
  const float c = root.x + root.w / 2;
  const ImVec2 far_right{c + 2000, 0};
  const ImVec2 far_left{c - 2000, 0};
  EXPECT_EQ(resolve({"Cloud"}, far_right), (DropTarget{DropTarget::Float{far_right}})) << "a lone floating topic";
  EXPECT_EQ(resolve({"Cloud", "Mist"}, far_right), std::nullopt) << "two floating topics";
  EXPECT_EQ(resolve({"Alpha"}, far_left), (DropTarget{DropTarget::Side{Side::Left}})) << "a right child past the centre";
  EXPECT_EQ(resolve({"Alpha"}, far_right), std::nullopt) << "a right child on its own side";
  EXPECT_EQ(resolve({"One"}, far_left), std::nullopt) << "a grandchild";

  // A topic with a parent that kept a position (a grafted copy) is not floating: the
  // empty-space drag is a side move, not an invisible float move.
  map.node_mut(id("Alpha"))->float_pos = FloatPos{10, 10};
  EXPECT_EQ(resolve({"Alpha"}, far_left), (DropTarget{DropTarget::Side{Side::Left}}));
}

TEST_F(Drag, DropMovesTopTopicsInOrderAndUnfolds) {
  // Three siblings onto a folded topic: appended in their order, the target unfolded.
  MindMap m = map;
  drag::drop(m, DropTarget{DropTarget::Child{id("Beta"), std::nullopt}}, std::vector{id("One"), id("Two"), id("Three")});
  EXPECT_EQ(children_text(m, id("Beta")), "Deep,One,Two,Three");
  EXPECT_FALSE(m.node(id("Beta"))->collapsed);
  EXPECT_EQ(children_text(m, id("Alpha")), "");
  EXPECT_EQ(m.parent(id("Two")), id("Beta"));

  // An ancestor with its descendant: only the ancestor moves, the descendant within it.
  m = map;
  drag::drop(m, DropTarget{DropTarget::Before{id("Deep"), id("Beta"), Side::Left}}, std::vector{id("Alpha"), id("Two")});
  EXPECT_EQ(children_text(m, id("Beta")), "Alpha,Deep");
  EXPECT_EQ(children_text(m, id("Alpha")), "One,Two,Three");
  EXPECT_EQ(m.node(id("Alpha"))->side, std::nullopt) << "only children of the root keep a side";
}

TEST_F(Drag, DropIntoItselfOrOntoAVanishedTargetChangesNothing) {
  const MindMap before = map;
  drag::drop(map, DropTarget{DropTarget::Child{id("One"), std::nullopt}}, std::vector{id("Alpha")});
  drag::drop(map, DropTarget{DropTarget::Child{id("Alpha"), std::nullopt}}, std::vector{id("Alpha")});
  drag::drop(map, DropTarget{DropTarget::Child{NodeId{999}, std::nullopt}}, std::vector{id("One")});
  drag::drop(map, DropTarget{DropTarget::Child{id("Two"), std::nullopt}}, std::vector{NodeId{999}});
  EXPECT_EQ(map, before);
}

TEST_F(Drag, FloatingTopicDroppedOntoATopicBecomesAChild) {
  // A floating topic is in no child list; it only gains the parent, and its position goes.
  drag::drop(map, DropTarget{DropTarget::Child{map.root, Side::Left}}, std::vector{id("Cloud")});
  const Node* cloud = map.node(id("Cloud"));
  EXPECT_EQ(cloud->parent, map.root);
  EXPECT_EQ(cloud->side, Side::Left);
  EXPECT_FALSE(cloud->float_pos);
  EXPECT_EQ(children_text(map, map.root), "Alpha,Beta,Cloud");
  MindMap repaired = map;
  EXPECT_FALSE(repaired.repair()) << "the drop leaves a sound map";
}

TEST_F(Drag, FocusRootSideDropStoresNoSide) {
  editor.view.focus = id("Alpha");
  h.settle();
  ASSERT_EQ(layout().root, id("Alpha"));
  const std::optional<DropTarget> target = resolve({"Two"}, in("Alpha", 0.5f, 0.05f));
  ASSERT_EQ(target, (DropTarget{DropTarget::Child{id("Alpha"), Side::Left}}));
  drag::drop(map, *target, std::vector{id("Two")});
  EXPECT_EQ(children_text(map, id("Alpha")), "One,Three,Two");
  EXPECT_EQ(map.node(id("Two"))->side, std::nullopt);
}

TEST_F(Drag, DroppingSelectedSiblingsIsOneUndoStep) {
  editor.selection.primary = id("Three");
  editor.selection.extra = {id("One"), id("Two")};
  drag_map_points(in("Two"), in("Beta"));
  EXPECT_EQ(children_text(map, id("Beta")), "Deep,One,Two,Three");
  EXPECT_FALSE(map.node(id("Beta"))->collapsed);
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_FALSE(editor.interaction.drag);
  EXPECT_EQ(editor.selection.topics().size(), 3u) << "the selection stays";
}

TEST_F(Drag, DropsThatChangeNothingRecordNothing) {
  const MindMap before = map;
  // A grandchild onto the upper part of its own next sibling: it is already there.
  drag_map_points(in("One"), in("Two", 0.1f));
  // A topic into its own subtree.
  drag_map_points(in("Alpha", 0.5f, 0.2f), in("Two"));
  EXPECT_EQ(map, before);
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Drag, PressOnTheRootPans) {
  const ImVec2 pan = editor.view.pan;
  const MindMap before = map;
  const ImVec2 from = screen(in("Plan"));
  drag_screen(from, {from.x + 60, from.y + 30});
  EXPECT_NEAR(editor.view.pan.x - pan.x, 60, 0.01);
  EXPECT_NEAR(editor.view.pan.y - pan.y, 30, 0.01);
  EXPECT_EQ(map, before);
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Drag, HeldPressThatNeverMovesIsADragNotAClick) {
  editor.selection.primary = id("One");
  editor.selection.extra = {id("Beta")};
  const ImVec2 p = screen(in("Two"));
  h.advance(1);
  h.move(p);
  h.press();
  h.frame();
  h.advance(0.9);
  h.frame();
  h.release();
  h.settle();
  // Not part of the selection: it is selected alone, and dropped where it was.
  EXPECT_EQ(editor.selection.primary, id("Two"));
  EXPECT_TRUE(editor.selection.extra.empty());
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Drag, FloatingDropAtZoomTwoLandsWhereItsGhostWas) {
  const ImVec2 centre = in("Cloud");
  editor.view.zoom = 2;
  editor.view.pan = {500 - 2 * centre.x, 400 - 2 * centre.y};
  h.settle();
  const FloatPos start = *map.node(id("Cloud"))->float_pos;
  const ImVec2 from = screen(in("Cloud", 0.3f, 0.2f));
  drag_screen(from, {from.x + 40, from.y - 20});
  const FloatPos end = *map.node(id("Cloud"))->float_pos;
  EXPECT_NEAR(end.x - start.x, 20, 0.01);
  EXPECT_NEAR(end.y - start.y, -10, 0.01);
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Drag, TopicGivenAParentByADropMovesSidesLater) {
  // Cloud onto the root's right half: a child on the right, no position kept.
  drag_map_points(in("Cloud"), in("Plan", 0.5f, 0.95f));
  ASSERT_EQ(map.parent(id("Cloud")), map.root);
  EXPECT_FALSE(map.node(id("Cloud"))->float_pos);
  ASSERT_TRUE(box("Cloud").right);
  // Then into empty space left of the root: a side move, not a float move.
  const LayoutBox root = box("Plan");
  drag_map_points(in("Cloud"), {root.x - 1500, root.y - 600});
  EXPECT_EQ(map.node(id("Cloud"))->side, Side::Left);
  EXPECT_FALSE(map.node(id("Cloud"))->float_pos);
  EXPECT_EQ(undo_steps(), 2u);
}

}  // namespace
}  // namespace vornalith::editor
