// Map layout for display: the root box, the side split, columns, floating topics, focus
// mode, bounds, and damaged maps.
#include "tests/app/render/support.hpp"

namespace vornalith::render {
namespace {

using testing::child;
using testing::children;
using testing::floating;
using testing::test_ui;

const Palette kLight = Palette::light();

MapLayout lay(const MindMap& map, std::optional<NodeId> focus = std::nullopt) {
  return layout_map(test_ui(), map, focus, kLight);
}

ImVec2 size_of(const MindMap& map, NodeId id, NodeId root) {
  return content(test_ui(), map, *map.node(id), root, kLight, 1).size;
}

TEST(MapLayout, RootOnlyIsCentredWithMarginBounds) {
  const MindMap map = MindMap::create(1, "Central idea", 0);
  const MapLayout l = lay(map);
  ASSERT_EQ(l.boxes.size(), 1u);
  EXPECT_EQ(l.root, map.root);
  const ImVec2 s = size_of(map, map.root, map.root);
  const LayoutBox& b = *l.box(map.root);
  EXPECT_EQ(b, (LayoutBox{-s.x / 2, -s.y / 2, s.x, s.y, true}));
  EXPECT_FLOAT_EQ(l.bounds.min.x, -s.x / 2 - 24);
  EXPECT_FLOAT_EQ(l.bounds.min.y, -s.y / 2 - 24);
  EXPECT_FLOAT_EQ(l.bounds.width(), s.x + 48);
  EXPECT_FLOAT_EQ(l.bounds.height(), s.y + 48);
}

// Which side each child of the root takes. Every child has the same text, so the same
// subtree height H; "pinned" children carry a stored side.
TEST(MapLayout, SideSplit) {
  struct Case {
    std::string name;
    LayoutMode mode;
    std::vector<std::optional<Side>> sides;  // per child, in order
    std::vector<bool> right;
  };
  const std::vector<Case> cases{
      {"one free child goes right", LayoutMode::Balanced, {std::nullopt}, {true}},
      {"two free: one each side", LayoutMode::Balanced, {std::nullopt, std::nullopt}, {true, false}},
      {"three free: two right", LayoutMode::Balanced, {std::nullopt, std::nullopt, std::nullopt}, {true, true, false}},
      {"four free: two each side", LayoutMode::Balanced, {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {true, true, false, false}},
      {"pinned left and two free: both free go right", LayoutMode::Balanced,
       {Side::Left, std::nullopt, std::nullopt}, {false, true, true}},
      {"pinned right keeps its side", LayoutMode::Balanced, {std::nullopt, Side::Right, std::nullopt},
       {true, true, false}},
      {"right tree ignores stored sides", LayoutMode::RightTree, {Side::Left, std::nullopt, Side::Left},
       {true, true, true}},
  };
  for (const Case& c : cases) {
    MindMap map = MindMap::create(1, "Root", 0);
    map.layout = c.mode;
    const auto kids = children(map, map.root, c.sides.size());
    for (std::size_t i = 0; i < kids.size(); ++i) map.node_mut(kids[i])->side = c.sides[i];
    const MapLayout l = lay(map);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      ASSERT_NE(l.box(kids[i]), nullptr) << c.name;
      EXPECT_EQ(l.box(kids[i])->right, c.right[i]) << c.name << ", child " << i;
    }
  }
}

TEST(MapLayout, ColumnsStartNinetyFromTheRoot) {
  MindMap map = MindMap::create(1, "A wider root topic", 0);
  const auto kids = children(map, map.root, 2);
  const NodeId grandchild = child(map, kids[0], "Deeper");
  const MapLayout l = lay(map);
  const float w = l.box(map.root)->w;
  const LayoutBox& right = *l.box(kids[0]);
  const LayoutBox& left = *l.box(kids[1]);
  EXPECT_TRUE(right.right);
  EXPECT_FLOAT_EQ(right.x, w / 2 + 90);
  EXPECT_FALSE(left.right);
  EXPECT_FLOAT_EQ(left.x + left.w, -w / 2 - 90);
  // Each side is centred on the root's middle; deeper columns stand 48 further out.
  EXPECT_FLOAT_EQ(right.y + right.h / 2 + (left.y + left.h / 2), 0);
  EXPECT_FLOAT_EQ(l.box(grandchild)->x, right.x + right.w + 48);
}

TEST(MapLayout, FloatingTopicsStandAtTheirCentres) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId f = floating(map, "Floating", {300, -50});
  const NodeId fc = child(map, f, "Its child");
  const NodeId origin = floating(map, "Nowhere", {0, 0});
  map.node_mut(origin)->float_pos.reset();  // parentless without a position: the origin
  const MapLayout l = lay(map);
  const ImVec2 s = size_of(map, f, map.root);
  EXPECT_EQ(*l.box(f), (LayoutBox{300 - s.x / 2, -50 - s.y / 2, s.x, s.y, true}));
  const LayoutBox& c = *l.box(fc);
  EXPECT_TRUE(c.right);
  EXPECT_FLOAT_EQ(c.x, 300 + s.x / 2 + 48);
  EXPECT_FLOAT_EQ(c.y + c.h / 2, -50);
  const LayoutBox& o = *l.box(origin);
  EXPECT_FLOAT_EQ(o.x + o.w / 2, 0);
  EXPECT_FLOAT_EQ(o.y + o.h / 2, 0);
}

TEST(MapLayout, FoldedTopicsHideTheirSubtrees) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 2);
  const NodeId deep = child(map, kids[0], "Deep");
  const NodeId f = floating(map, "Floating", {0, 300});
  const NodeId fc = child(map, f, "Its child");
  map.node_mut(kids[0])->collapsed = true;
  MapLayout l = lay(map);
  EXPECT_NE(l.box(kids[0]), nullptr);
  EXPECT_EQ(l.box(deep), nullptr);
  EXPECT_EQ(l.boxes.size(), 5u);

  map.node_mut(map.root)->collapsed = true;  // only the root and the floating tree remain
  l = lay(map);
  EXPECT_EQ(l.boxes.size(), 3u);
  EXPECT_NE(l.box(map.root), nullptr);
  EXPECT_NE(l.box(f), nullptr);
  EXPECT_NE(l.box(fc), nullptr);
}

TEST(MapLayout, BoundsEncloseEveryBoxWithTheMargin) {
  MindMap map = MindMap::create(1, "Root", 0);
  for (NodeId k : children(map, map.root, 5)) children(map, k, 3, "Leaf with longer text");
  floating(map, "Far away", {900, 700});
  const MapLayout l = lay(map);
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const auto& [id, b] : l.boxes) {
    x0 = std::min(x0, b.x);
    y0 = std::min(y0, b.y);
    x1 = std::max(x1, b.x + b.w);
    y1 = std::max(y1, b.y + b.h);
  }
  EXPECT_FLOAT_EQ(l.bounds.min.x, x0 - 24);
  EXPECT_FLOAT_EQ(l.bounds.min.y, y0 - 24);
  EXPECT_FLOAT_EQ(l.bounds.max.x, x1 + 24);
  EXPECT_FLOAT_EQ(l.bounds.max.y, y1 + 24);
  EXPECT_EQ(l.boxes.size(), 1u + 5 + 15 + 1);
}

TEST(MapLayout, FocusMode) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 2);
  const auto grand = children(map, kids[0], 3, "Grandchild");
  const NodeId f = floating(map, "Floating", {500, 0});
  map.node_mut(grand[2])->side = Side::Left;  // read as for the root's children
  map.node_mut(kids[0])->collapsed = true;    // the focused topic shows unfolded

  const MapLayout l = lay(map, kids[0]);
  EXPECT_EQ(l.root, kids[0]);
  EXPECT_EQ(l.boxes.size(), 4u);
  EXPECT_EQ(l.box(map.root), nullptr);
  EXPECT_EQ(l.box(f), nullptr);
  const LayoutBox& top = *l.box(kids[0]);
  EXPECT_FLOAT_EQ(top.x + top.w / 2, 0);
  EXPECT_FLOAT_EQ(top.y + top.h / 2, 0);
  // Measured as the root: 22 bold and rounded.
  EXPECT_EQ(top.w, size_of(map, kids[0], kids[0]).x);
  // Three free-or-pinned children: pinned left, two free of equal height go right.
  EXPECT_TRUE(l.box(grand[0])->right);
  EXPECT_TRUE(l.box(grand[1])->right);
  EXPECT_FALSE(l.box(grand[2])->right);

  // A focused topic that is gone lays out the whole map.
  const MapLayout whole = lay(map, NodeId{4242});
  EXPECT_EQ(whole.root, map.root);
  EXPECT_NE(whole.box(f), nullptr);
}

// Damaged maps: child lists naming missing topics and loops must neither crash nor
// place phantom boxes.
TEST(MapLayout, SkipsMissingChildrenAndEndsOnCycles) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 2);
  const NodeId leaf = child(map, kids[0], "Leaf");
  const NodeId f = floating(map, "Floating", {400, 0});
  map.node_mut(map.root)->children.insert(map.node_mut(map.root)->children.begin(), NodeId{900});
  map.node_mut(kids[0])->children.push_back(NodeId{901});
  map.node_mut(f)->children.push_back(NodeId{902});
  MapLayout l = lay(map);
  EXPECT_EQ(l.boxes.size(), 5u);
  for (const NodeId missing : {NodeId{900}, NodeId{901}, NodeId{902}}) EXPECT_EQ(l.box(missing), nullptr);
  // The missing first child took no side: the two real children still split.
  EXPECT_TRUE(l.box(kids[0])->right);
  EXPECT_FALSE(l.box(kids[1])->right);

  // A loop: the leaf lists its grandparent.
  map.node_mut(leaf)->children.push_back(kids[0]);
  l = lay(map);
  EXPECT_NE(l.box(leaf), nullptr);
  EXPECT_NE(l.box(kids[0]), nullptr);

  // A missing root: nothing to lay out but the floating tree.
  MindMap rootless = map;
  rootless.nodes.erase(rootless.root);
  l = lay(rootless);
  EXPECT_EQ(l.box(rootless.root), nullptr);
}

}  // namespace
}  // namespace vornalith::render
