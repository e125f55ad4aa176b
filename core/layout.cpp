// Tree layout primitives. See layout.hpp for the rules and invariants.
// Both walks keep their own stack instead of recursing, so a deep branch (an imported
// outline can nest thousands of levels) cannot exhaust the call stack, and both keep a
// set of the topics reached so that a damaged map with looping child lists still ends.
// Threading: pure apart from the tables they fill.
#include "core/layout.hpp"

#include <algorithm>
#include <unordered_set>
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
std::span<const NodeId> visible_children(const MindMap& map, NodeId id) {
  const Node* node = map.node(id);
  if (node == nullptr || node->collapsed) return {};
  return node->children;
}

bool has_boundary(const MindMap& map, NodeId id) {
  const Node* node = map.node(id);
  return node != nullptr && node->style.boundary;
}

// Subtree height of a topic whose visible children add up to `sum` (in stored order).
float combine(const MindMap& map, NodeId id, float own, std::size_t n, float sum) {
  // The root's children are placed on two sides by the display layout, so its value is
  // its own height alone and it never gets a boundary allowance.
  if (id == map.root) return own;
  const float allowance = has_boundary(map, id) ? kBoundaryAllowance : 0.0f;
  const float v = n == 0 ? own : std::max(own, sum + kSiblingGap * static_cast<float>(n - 1));
  return allowance + v;
}

}  // namespace

float subtree_height(const MindMap& map, NodeId id, const SizeTable& sizes, HeightTable& heights) {
  struct Frame {
    NodeId id;
    std::span<const NodeId> children;
    std::size_t next = 0;
    float sum = 0;
  };
  std::vector<Frame> stack{{id, visible_children(map, id)}};
  std::unordered_set<NodeId> reached{id};

  for (;;) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const NodeId child = top.children[top.next++];
      if (reached.insert(child).second) {
        stack.push_back({child, visible_children(map, child)});
      } else {
        // Reached twice: only a damaged map lists a topic twice or in a loop. Count it
        // as a leaf and leave its recorded value to its first visit.
        top.sum += (has_boundary(map, child) && child != map.root ? kBoundaryAllowance : 0.0f) +
                   size_of(sizes, child).h;
      }
      continue;
    }
    const float value = combine(map, top.id, size_of(sizes, top.id).h, top.children.size(), top.sum);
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
  std::unordered_set<NodeId> reached;

  while (!pending.empty()) {
    const Column column = pending.back();
    pending.pop_back();
    if (column.ids.empty()) continue;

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
      if (reached.insert(id).second) {
        const std::span<const NodeId> children = visible_children(map, id);
        if (!children.empty()) {
          const float edge = right ? column.x + size.w + kColumnGap : left - kColumnGap;
          pending.push_back({children, edge, mid});
        }
      }
      top += band + kSiblingGap;
    }
  }
}

}  // namespace vornalith::layout
