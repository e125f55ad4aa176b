// Tests of the tree layout primitives: subtree heights (leaves, boundaries, folded
// topics, the root), the exact boxes of right- and left-hand columns with their
// children's columns, and walks over very deep and damaged trees.
#include "core/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vornalith::layout {
namespace {

// The result of insert_child is dereferenced without a check, so the parent must already be a
// topic of the map. Passing std::nullopt as the position is how every tree in these tests gets its
// children in call order.
NodeId add(MindMap& map, NodeId parent, std::string text = "t") {
  return *map.insert_child(parent, std::nullopt, std::move(text));
}

// Heights here are bands, the vertical room a topic takes in its column. A boundary adds 24 to the
// band, so the boxed leaf needs 30 + 24 = 54 and the folded topic 40 + 24 = 64.
TEST(SubtreeHeight, LeavesBoundariesAndFoldedTopics) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId leaf = add(map, map.root);
  const NodeId boxed = add(map, map.root);
  map.node_mut(boxed)->style.boundary = true;
  const NodeId folded = add(map, map.root);
  const NodeId hidden = add(map, folded);
  map.node_mut(folded)->collapsed = true;
  map.node_mut(folded)->style.boundary = true;

  // The hidden topic is 500 tall so that counting it under its folded parent would show at once:
  // the band would be 524 instead of 64.
  SizeTable sizes = {{map.root, {120, 50}}, {leaf, {80, 30}}, {boxed, {80, 30}}, {folded, {80, 40}}, {hidden, {10, 500}}};
  HeightTable heights;
  EXPECT_EQ(subtree_height(map, leaf, sizes, heights), 30);
  EXPECT_EQ(subtree_height(map, boxed, sizes, heights), 54);
  EXPECT_EQ(subtree_height(map, folded, sizes, heights), 64);
  EXPECT_FALSE(heights.contains(hidden));

  // The root: its own height, no boundary, children recorded but not added.
  map.node_mut(map.root)->style.boundary = true;
  // The table still holds the three bands from the calls above. Emptying it makes the lookups
  // below prove that one call on the root records its children by itself.
  heights.clear();
  EXPECT_EQ(subtree_height(map, map.root, sizes, heights), 50);
  EXPECT_EQ(heights.at(map.root), 50);
  EXPECT_EQ(heights.at(leaf), 30);
  EXPECT_EQ(heights.at(boxed), 54);
  EXPECT_EQ(heights.at(folded), 64);
  EXPECT_FALSE(heights.contains(hidden));

  // A folded root records nothing below it.
  map.node_mut(map.root)->collapsed = true;
  heights.clear();
  EXPECT_EQ(subtree_height(map, map.root, sizes, heights), 50);
  EXPECT_EQ(heights.size(), 1u);
}

// The two children need 40 + 60 plus a gap of 12, which is 112. The band is the larger of that sum
// and the topic's own height, so 150 wins over 112, and a boundary is added after the choice: 112
// + 24 = 136.
TEST(SubtreeHeight, ChildrenWithGapsOrTheTopicItself) {
  struct Case {
    float parent_h;
    bool boundary;
    float want;
  };
  const std::vector<Case> cases = {{30, false, 112}, {150, false, 150}, {30, true, 136}, {112, false, 112}};
  for (const Case& c : cases) {
    MindMap map = MindMap::create(1, "Root", 0);
    const NodeId p = add(map, map.root);
    const NodeId a = add(map, p);
    const NodeId b = add(map, p);
    map.node_mut(p)->style.boundary = c.boundary;
    SizeTable sizes = {{map.root, {10, 10}}, {p, {10, c.parent_h}}, {a, {10, 40}}, {b, {10, 60}}};
    HeightTable heights{{p, -1}};  // replaced, never read
    EXPECT_EQ(subtree_height(map, p, sizes, heights), c.want) << c.parent_h;
    EXPECT_EQ(heights.at(p), c.want);
    EXPECT_EQ(heights.at(a), 40);
    EXPECT_EQ(heights.at(b), 60);
  }
}

// Two siblings A (size 100 x 30, band 40) and B (80 x 20, band 60), each with one child
// of size 50 x 10 and band 10.
struct Column {
  MindMap map = MindMap::create(1, "Root", 0);
  NodeId a, b, a_child, b_child;
  SizeTable sizes;
  HeightTable heights;
  // The bands are written by hand instead of coming from subtree_height, so the placement tests
  // depend on place_children alone. Each sibling's band is taller than its box, which makes
  // centring inside the band visible.
  Column() {
    a = add(map, map.root);
    a_child = add(map, a);
    b = add(map, map.root);
    b_child = add(map, b);
    sizes = {{a, {100, 30}}, {b, {80, 20}}, {a_child, {50, 10}}, {b_child, {50, 10}}};
    heights = {{a, 40}, {b, 60}, {a_child, 10}, {b_child, 10}};
  }
};

// The column is 40 + 12 + 60 = 112 tall and centred on 0, so it starts at -56. A's band is centred
// on -36, giving y = -36 - 15 = -51; B's band runs from -4 to 56, giving y = 26 - 10 = 16.
// Children start 48 past their parent's right edge: 200 + 100 + 48 = 348.
TEST(PlaceChildren, RightHandColumn) {
  Column c;
  BoxTable boxes;
  const NodeId ids[] = {c.a, c.b};
  place_children(c.map, ids, true, c.sizes, c.heights, boxes, 200, 0);
  EXPECT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes.at(c.a), (LayoutBox{200, -51, 100, 30, true}));
  EXPECT_EQ(boxes.at(c.b), (LayoutBox{200, 16, 80, 20, true}));
  // Children's columns: x = 348 centred on -36, x = 328 centred on 26.
  EXPECT_EQ(boxes.at(c.a_child), (LayoutBox{348, -41, 50, 10, true}));
  EXPECT_EQ(boxes.at(c.b_child), (LayoutBox{328, 21, 50, 10, true}));
}

// On the left, 200 is the edge where the boxes end, so A starts at 200 - 100 = 100. Its child's
// column ends 48 further left at 52 and the child starts at 52 - 50 = 2. Vertical positions match
// the right-hand case.
TEST(PlaceChildren, LeftHandColumn) {
  Column c;
  BoxTable boxes;
  const NodeId ids[] = {c.a, c.b};
  place_children(c.map, ids, false, c.sizes, c.heights, boxes, 200, 0);
  EXPECT_EQ(boxes.at(c.a), (LayoutBox{100, -51, 100, 30, false}));
  EXPECT_EQ(boxes.at(c.b), (LayoutBox{120, 16, 80, 20, false}));
  // Children's columns end at x = 52 and x = 72.
  EXPECT_EQ(boxes.at(c.a_child), (LayoutBox{2, -41, 50, 10, false}));
  EXPECT_EQ(boxes.at(c.b_child), (LayoutBox{22, 21, 50, 10, false}));
}

TEST(PlaceChildren, EmptyListsAndFoldedTopicsPlaceNothing) {
  Column c;
  BoxTable boxes;
  place_children(c.map, {}, true, c.sizes, c.heights, boxes, 0, 0);
  EXPECT_TRUE(boxes.empty());

  // Folding A hides its child but leaves its own band of 40 centred on 100, so the box of height
  // 30 starts at 85.
  c.map.node_mut(c.a)->collapsed = true;
  const NodeId ids[] = {c.a};
  place_children(c.map, ids, true, c.sizes, c.heights, boxes, 0, 100);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.at(c.a), (LayoutBox{0, 85, 100, 30, true}));
}

TEST(PlaceChildren, MissingTableEntriesCountAsZero) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = add(map, map.root);
  const NodeId b = add(map, map.root);
  // Bands of 0, 10 and 0 with two gaps of 12 make 34, so the column starts at -17. Missing entries
  // still take their gap: the third topic lands at -17 + 0 + 12 + 10 + 12 = 17.
  const NodeId ids[] = {a, b, NodeId{404}};
  SizeTable sizes = {{b, {10, 10}}};
  HeightTable heights = {{b, 10}};
  BoxTable boxes;
  place_children(map, ids, true, sizes, heights, boxes, 0, 0);
  EXPECT_EQ(boxes.at(a), (LayoutBox{0, -17, 0, 0, true}));
  EXPECT_EQ(boxes.at(b), (LayoutBox{0, -5, 10, 10, true}));
  EXPECT_EQ(boxes.at(NodeId{404}), (LayoutBox{0, 17, 0, 0, true}));  // a leaf
}

TEST(Layout, DeepChainNeedsNoRecursion) {
  // Deep enough that one call frame per level would overflow an 8 MB stack.
  constexpr int kDepth = 200'000;
  MindMap map = MindMap::create(1, "Root", 0);
  SizeTable sizes{{map.root, {10, 20}}};
  NodeId at = map.root;
  std::vector<NodeId> chain;
  for (int k = 0; k < kDepth; ++k) {
    at = add(map, at);
    chain.push_back(at);
    sizes[at] = {10, 20};
  }
  HeightTable heights;
  EXPECT_EQ(subtree_height(map, chain.front(), sizes, heights), 20);
  EXPECT_EQ(heights.size(), static_cast<std::size_t>(kDepth));

  BoxTable boxes;
  // Only the head of the chain is passed; the remaining boxes must come from following child
  // lists.
  place_children(map, std::span(chain).first(1), true, sizes, heights, boxes, 0, 0);
  ASSERT_EQ(boxes.size(), static_cast<std::size_t>(kDepth));
  // Each level moves right by its width of 10 plus the 48 between columns. The product, 11599942,
  // is below 2^24, so a float holds it exactly and comparing for equality works.
  EXPECT_EQ(boxes.at(chain.back()), (LayoutBox{58.0f * (kDepth - 1), -10, 10, 20, true}));
}

TEST(Layout, LoopingChildListsEnd) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = add(map, map.root);
  const NodeId b = add(map, a);
  const NodeId c = add(map, b);
  map.node_mut(c)->children.push_back(a);  // a loop
  map.node_mut(a)->children.push_back(b);  // a repeat
  SizeTable sizes = {{map.root, {10, 10}}, {a, {10, 10}}, {b, {10, 10}}, {c, {10, 10}}};
  HeightTable heights;
  const float h = subtree_height(map, a, sizes, heights);
  // With a loop the band depends on where the walk cuts it, so the test fixes only a lower bound
  // and that each of the three topics is recorded once.
  EXPECT_GE(h, 10);
  EXPECT_EQ(heights.size(), 3u);

  BoxTable boxes;
  const NodeId ids[] = {a};
  place_children(map, ids, true, sizes, heights, boxes, 0, 0);
  EXPECT_EQ(boxes.size(), 3u);

  // A topic listing itself a million times costs no more than the list.
  map.node_mut(c)->children.assign(1'000'000, c);
  // Both tables must start empty here, or the sizes checked below could be left over from the
  // first walk.
  heights.clear();
  boxes.clear();
  subtree_height(map, a, sizes, heights);
  place_children(map, ids, true, sizes, heights, boxes, 0, 0);
  EXPECT_EQ(boxes.size(), 3u);
}

}  // namespace
}  // namespace vornalith::layout
