// Tree layout primitives. See layout.hpp for the rules and invariants.
// Both walks keep their own stack instead of recursing, so a deep branch (an imported
// outline can nest thousands of levels) cannot exhaust the call stack. Neither keeps a
// set of visited topics, which would cost a hash insert per topic every frame: on a
// damaged map a budget sized by the map's topic count ends them in linear time instead.
// Each walk is written once, over a small adapter that says how a topic's children,
// size and table entries are found: by id in the map and tables, or by number in a
// Forest.
// Threading: pure apart from the tables they fill.
#include "core/layout.hpp"

#include <algorithm>

namespace vornalith::layout {

namespace {

// Subtree height of a topic whose visible children add up to `sum` (in stored order).
float combine(bool is_root, const Node* node, float own, std::size_t n, float sum) {
  // The root's children are placed on two sides by the display layout, so its value is
  // its own height alone and it never gets a boundary allowance.
  if (is_root) return own;
  const float allowance = node != nullptr && node->style.boundary ? kBoundaryAllowance : 0.0f;
  const float v = n == 0 ? own : std::max(own, sum + kSiblingGap * static_cast<float>(n - 1));
  return allowance + v;
}

// Topics by id: the map and tables keyed by topic id.
struct ById {
  using Key = NodeId;
  const MindMap& map;
  const SizeTable& sizes;

  struct Topic {
    const Node* node;
  };
  Topic topic(NodeId id) const { return {map.node(id)}; }
  // A folded topic shows no children; an id naming no topic is a leaf.
  static std::span<const NodeId> children(Topic t) {
    if (t.node == nullptr || t.node->collapsed) return {};
    return t.node->children;
  }
  static const Node* node(Topic t) { return t.node; }
  bool is_root(NodeId id) const { return id == map.root; }
  Size size(NodeId id) const {
    const auto it = sizes.find(id);
    return it == sizes.end() ? Size{} : it->second;
  }
  std::size_t limit() const { return map.nodes.size(); }
};

struct HeightsById {
  HeightTable& table;
  void set(NodeId id, float value) { table[id] = value; }
};
struct ReadHeightsById {
  const HeightTable& table;
  float get(NodeId id) const {
    const auto it = table.find(id);
    return it == table.end() ? 0.0f : it->second;
  }
};
struct BoxesById {
  BoxTable& table;
  void set(NodeId id, const LayoutBox& box, Anchor) { table[id] = box; }
};

// Topics by number in a Forest.
struct ByNumber {
  using Key = std::uint32_t;
  const Forest& forest;

  using Topic = const Forest::Topic*;
  Topic topic(std::uint32_t i) const { return &forest.topics[i]; }
  std::span<const std::uint32_t> children(Topic t) const {
    return std::span<const std::uint32_t>(forest.children).subspan(t->first, t->count);
  }
  static const Node* node(Topic t) { return t->node; }
  bool is_root(std::uint32_t i) const { return forest.topics[i].id == forest.root; }
  Size size(std::uint32_t i) const { return forest.topics[i].size; }
  std::size_t limit() const { return forest.limit; }
};

struct HeightsByNumber {
  std::span<float> heights;
  void set(std::uint32_t i, float value) { heights[i] = value; }
};
struct ReadHeightsByNumber {
  std::span<const float> heights;
  float get(std::uint32_t i) const { return heights[i]; }
};
struct BoxesByNumber {
  std::span<LayoutBox> boxes;
  std::span<Anchor> anchors;  // empty: not noted
  void set(std::uint32_t i, const LayoutBox& box, Anchor at) {
    boxes[i] = box;
    if (!anchors.empty()) anchors[i] = at;
  }
};

template <class Tree, class Heights>
float subtree_height_of(const Tree& tree, typename Tree::Key id, Heights heights) {
  using Key = typename Tree::Key;
  struct Frame {
    Key id;
    typename Tree::Topic topic;
    std::span<const Key> children;
    std::size_t next = 0;
    float sum = 0;
  };
  const auto frame = [&](Key at) {
    const auto topic = tree.topic(at);
    return Frame{at, topic, tree.children(topic)};
  };
  // A sound tree has fewer child entries than topics. A damaged one (child lists that
  // loop or repeat) is cut off there: the lists still open are left unread.
  std::size_t budget = tree.limit();
  std::vector<Frame> stack{frame(id)};

  for (;;) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      if (budget == 0) {
        top.next = top.children.size();
        continue;
      }
      --budget;
      stack.push_back(frame(top.children[top.next++]));
      continue;
    }
    const float value =
        combine(tree.is_root(top.id), Tree::node(top.topic), tree.size(top.id).h, top.children.size(), top.sum);
    heights.set(top.id, value);
    stack.pop_back();
    if (stack.empty()) return value;
    stack.back().sum += value;
  }
}

template <class Tree, class Heights, class Boxes>
void place_children_of(const Tree& tree, std::span<const typename Tree::Key> ids, bool right, Heights heights,
                       Boxes boxes, float x, float centre_y) {
  using Key = typename Tree::Key;
  struct Column {
    std::span<const Key> ids;
    float x;
    float centre_y;
  };
  std::vector<Column> pending{{ids, x, centre_y}};
  // As in subtree_height: a sound tree places each listed topic and each of its visible
  // descendants once, which is at most this many boxes; a column that would go beyond
  // can only come from a damaged map and is left out.
  std::size_t budget = tree.limit() + ids.size();

  while (!pending.empty()) {
    const Column column = pending.back();
    pending.pop_back();
    if (column.ids.empty() || column.ids.size() > budget) continue;
    budget -= column.ids.size();

    float total = 0;
    for (Key id : column.ids) total += heights.get(id);
    const float gaps = kSiblingGap * static_cast<float>(column.ids.size() - 1);
    float top = column.centre_y - (total + gaps) / 2;

    for (Key id : column.ids) {
      const float band = heights.get(id);
      const Size size = tree.size(id);
      const float mid = top + band / 2;
      const LayoutBox box = box_at({column.x, mid}, size, right);
      boxes.set(id, box, {column.x, mid});
      const auto children = tree.children(tree.topic(id));
      if (!children.empty()) pending.push_back({children, children_edge(box), mid});
      top += band + kSiblingGap;
    }
  }
}

}  // namespace

float subtree_height(const MindMap& map, NodeId id, const SizeTable& sizes, HeightTable& heights) {
  return subtree_height_of(ById{map, sizes}, id, HeightsById{heights});
}

void place_children(const MindMap& map, std::span<const NodeId> ids, bool right, const SizeTable& sizes,
                    const HeightTable& heights, BoxTable& boxes, float x, float centre_y) {
  place_children_of(ById{map, sizes}, ids, right, ReadHeightsById{heights}, BoxesById{boxes}, x, centre_y);
}

float subtree_height(const Forest& forest, std::uint32_t topic, std::span<float> heights) {
  return subtree_height_of(ByNumber{forest}, topic, HeightsByNumber{heights});
}

void place_children(const Forest& forest, std::span<const std::uint32_t> topics, bool right,
                    std::span<const float> heights, std::span<LayoutBox> boxes, float x, float centre_y) {
  place_children_of(ByNumber{forest}, topics, right, ReadHeightsByNumber{heights}, BoxesByNumber{boxes, {}}, x,
                    centre_y);
}

void place_children(const Forest& forest, std::span<const std::uint32_t> topics, bool right,
                    std::span<const float> heights, std::span<LayoutBox> boxes, std::span<Anchor> anchors, float x,
                    float centre_y) {
  place_children_of(ByNumber{forest}, topics, right, ReadHeightsByNumber{heights}, BoxesByNumber{boxes, anchors}, x,
                    centre_y);
}

float height_from_children(const Forest& forest, std::uint32_t topic, std::span<const float> heights) {
  const Forest::Topic& t = forest.topics[topic];
  // Summed in child order, as the walk adds them, so that the result is the same float.
  float sum = 0;
  for (std::uint32_t k = 0; k < t.count; ++k) sum += heights[forest.children[t.first + k]];
  return combine(t.id == forest.root, t.node, t.size.h, t.count, sum);
}

}  // namespace vornalith::layout
