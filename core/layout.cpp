// Tree layout primitives. See layout.hpp for the rules and invariants.
// Both walks keep their own stack instead of recursing, so a deep branch (an imported
// outline can nest thousands of levels) cannot exhaust the call stack. Neither keeps a
// set of visited topics, which would cost a hash insert per topic every frame: on a
// damaged map a budget sized by the map's topic count ends them in linear time instead.
// Threading: pure apart from the tables they fill.
#include "core/layout.hpp"

#include <algorithm>
#include <vector>

namespace vornalith::layout {

namespace {

Size size_of(const SizeTable& sizes, NodeId id) {
  const auto it = sizes.find(id);
  return it == sizes.end() ? Size{} : it->second;
}

float height_of(const HeightTable& heights, NodeId id) {
  const auto it = heights.find(id);
  return it == heights.end() ? 0.0f : it->second;
}

// A folded topic shows no children; an id naming no topic is a leaf.
std::span<const NodeId> visible_children(const Node* node) {
  if (node == nullptr || node->collapsed) return {};
  return node->children;
}

// Subtree height of a topic whose visible children add up to `sum` (in stored order).
float combine(const MindMap& map, NodeId id, const Node* node, float own, std::size_t n, float sum) {
  // The root's children are placed on two sides by the display layout, so its value is
  // its own height alone and it never gets a boundary allowance.
  if (id == map.root) return own;
  const float allowance = node != nullptr && node->style.boundary ? kBoundaryAllowance : 0.0f;
  const float v = n == 0 ? own : std::max(own, sum + kSiblingGap * static_cast<float>(n - 1));
  return allowance + v;
}

}  // namespace

float subtree_height(const MindMap& map, NodeId id, const SizeTable& sizes, HeightTable& heights) {
  struct Frame {
    NodeId id;
    const Node* node;
    std::span<const NodeId> children;
    std::size_t next = 0;
    float sum = 0;
  };
  const auto frame = [&](NodeId at) {
    const Node* node = map.node(at);
    return Frame{at, node, visible_children(node)};
  };
  // A sound tree has fewer child entries than topics. A damaged one (child lists that
  // loop or repeat) is cut off there: the lists still open are left unread.
  std::size_t budget = map.nodes.size();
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
    const float value = combine(map, top.id, top.node, size_of(sizes, top.id).h, top.children.size(), top.sum);
    heights[top.id] = value;
    stack.pop_back();
    if (stack.empty()) return value;
    stack.back().sum += value;
  }
}

void place_children(const MindMap& map, std::span<const NodeId> ids, bool right, const SizeTable& sizes,
                    const HeightTable& heights, BoxTable& boxes, float x, float centre_y) {
  struct Column {
    std::span<const NodeId> ids;
    float x;
    float centre_y;
  };
  std::vector<Column> pending{{ids, x, centre_y}};
  // As in subtree_height: a sound tree places each listed topic and each of its visible
  // descendants once, which is at most this many boxes; a column that would go beyond
  // can only come from a damaged map and is left out.
  std::size_t budget = map.nodes.size() + ids.size();

  while (!pending.empty()) {
    const Column column = pending.back();
    pending.pop_back();
    if (column.ids.empty() || column.ids.size() > budget) continue;
    budget -= column.ids.size();

    float total = 0;
    for (NodeId id : column.ids) total += height_of(heights, id);
    const float gaps = kSiblingGap * static_cast<float>(column.ids.size() - 1);
    float top = column.centre_y - (total + gaps) / 2;

    for (NodeId id : column.ids) {
      const float band = height_of(heights, id);
      const Size size = size_of(sizes, id);
      const float mid = top + band / 2;
      const float left = right ? column.x : column.x - size.w;
      boxes[id] = LayoutBox{left, mid - size.h / 2, size.w, size.h, right};
      const std::span<const NodeId> children = visible_children(map.node(id));
      if (!children.empty()) {
        const float edge = right ? column.x + size.w + kColumnGap : left - kColumnGap;
        pending.push_back({children, edge, mid});
      }
      top += band + kSiblingGap;
    }
  }
}

}  // namespace vornalith::layout
