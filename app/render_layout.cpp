// Map layout for display: the root in the middle, its children split between the two
// sides (or all on the right), deeper levels in columns growing outward, floating topics
// at their stored centres with their subtrees growing to the right; or, in focus mode,
// one topic's subtree with that topic in the root's place.
// Sizes are measured at zoom 1, so the layout does not depend on the zoom.
// Invariants: every placed topic was measured; topics below folded topics get no box
// and are not measured (nothing reads their sizes); a child id naming no topic gets no
// box; every walk ends on cycles.
// Threading: UI thread only (text layout).
#include <algorithm>
#include <cmath>

#include "app/render_internal.hpp"

namespace vornalith::render {

namespace {

// Measures every visible topic of `view` (not below a folded topic): the root's tree and
// each floating tree. Content depends on depth and numbering in the whole map, which
// equal those in the view but for a focused root's own place in the map.
// Returns whether a child id named no topic.
bool measure_visible(Ui ui, const MindMap& map, const MindMap& view, const detail::Roles& root_roles,
                     const Palette& palette, layout::SizeTable& sizes) {
  struct Item {
    NodeId id;
    std::size_t depth;
    std::size_t number;
  };
  std::vector<Item> stack;
  const std::vector<NodeId> floating = view.floating();
  for (auto it = floating.rbegin(); it != floating.rend(); ++it) stack.push_back({*it, 0, 0});
  bool missing = false;
  // A sound forest expands each topic once; more means child lists that loop or repeat.
  std::size_t budget = view.nodes.size();
  bool root_pending = true;
  while (root_pending || !stack.empty()) {
    Item item;
    detail::Roles roles;
    if (root_pending) {
      root_pending = false;
      item = {view.root, root_roles.depth, root_roles.number};
      roles = root_roles;
    } else {
      item = stack.back();
      stack.pop_back();
    }
    const Node* node = view.node(item.id);
    if (node == nullptr) {
      missing = true;
      continue;
    }
    if (budget == 0) break;
    --budget;
    if (item.id != view.root) {
      roles.root = false;
      roles.floating = node->float_pos.has_value();
      roles.in_map = true;
      roles.depth = item.depth;
      roles.number = item.number;
    }
    const Content c = detail::measure(ui, map, *node, roles, palette, 1.0f);
    sizes[item.id] = {c.size.x, c.size.y};
    if (node->collapsed) continue;
    for (std::size_t i = node->children.size(); i-- > 0;) {
      stack.push_back({node->children[i], item.depth + 1, node->numbered ? i + 1 : 0});
    }
  }
  return missing;
}

layout::Size size_of(const layout::SizeTable& sizes, NodeId id) {
  const auto it = sizes.find(id);
  return it == sizes.end() ? layout::Size{} : it->second;
}

// Places the root's visible children on the two sides.
void place_root_children(const MindMap& view, const layout::SizeTable& sizes, const layout::HeightTable& heights,
                         layout::BoxTable& boxes, float root_width) {
  const Node* root = view.node(view.root);
  if (root == nullptr || root->collapsed) return;
  // Children naming no topic take no room.
  std::vector<NodeId> children;
  children.reserve(root->children.size());
  for (NodeId c : root->children) {
    if (view.node(c) != nullptr) children.push_back(c);
  }
  std::vector<bool> right(children.size(), true);
  if (view.layout == LayoutMode::Balanced) {
    const auto band = [&](NodeId id) {
      const auto it = heights.find(id);
      return (it == heights.end() ? 0.0f : it->second) + layout::kSiblingGap;
    };
    std::vector<std::size_t> free;
    float r = 0;
    float l = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Node* child = view.node(children[i]);
      if (child->parent == view.root && child->side) {
        right[i] = *child->side == Side::Right;
        (right[i] ? r : l) += band(children[i]);
      } else {
        free.push_back(i);
        l += band(children[i]);
      }
    }
    // The first k free children go right; the best k balances the sides, and a later k
    // within the tie tolerance of the best so far wins.
    std::size_t chosen = 0;
    float chosen_diff = std::abs(r - l);
    float moved = 0;
    for (std::size_t k = 1; k <= free.size(); ++k) {
      moved += band(children[free[k - 1]]);
      const float diff = std::abs((r + moved) - (l - moved));
      if (diff <= chosen_diff + kTieTolerance) {
        chosen = k;
        chosen_diff = diff;
      }
    }
    for (std::size_t k = 0; k < free.size(); ++k) right[free[k]] = k < chosen;
  }
  std::vector<NodeId> side;
  side.reserve(children.size());
  for (const bool on_right : {true, false}) {
    side.clear();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (right[i] == on_right) side.push_back(children[i]);
    }
    const float edge = on_right ? root_width / 2 + kRootGap : -root_width / 2 - kRootGap;
    layout::place_children(view, side, on_right, sizes, heights, boxes, edge, 0);
  }
}

}  // namespace

MapLayout layout_map(Ui ui, const MindMap& map, std::optional<NodeId> focus, const Palette& palette) {
  std::optional<MindMap> focused;
  detail::Roles root_roles;
  root_roles.root = true;
  if (focus) {
    if (const Node* node = map.node(*focus)) {
      focused = map.focus_view(*focus);
      root_roles = detail::roles_of(map, *node, *focus);
    }
  }
  const MindMap& view = focused ? *focused : map;

  MapLayout out;
  out.root = view.root;
  const std::size_t n = view.nodes.size();
  layout::SizeTable sizes;
  layout::HeightTable heights;
  sizes.reserve(n);
  heights.reserve(n);
  out.boxes.reserve(n);

  const bool missing = measure_visible(ui, map, view, root_roles, palette, sizes);
  layout::subtree_height(view, view.root, sizes, heights);

  const layout::Size root_size = size_of(sizes, view.root);
  if (view.node(view.root) != nullptr) {
    out.boxes[view.root] = LayoutBox{-root_size.w / 2, -root_size.h / 2, root_size.w, root_size.h, true};
  }
  place_root_children(view, sizes, heights, out.boxes, root_size.w);

  for (NodeId id : view.floating()) {
    const Node* node = view.node(id);
    const auto measured = sizes.find(id);
    if (node == nullptr || measured == sizes.end()) continue;
    const layout::Size s = measured->second;
    const FloatPos p = node->float_pos.value_or(FloatPos{});
    out.boxes[id] = LayoutBox{p.x - s.w / 2, p.y - s.h / 2, s.w, s.h, true};
    if (node->collapsed) continue;
    layout::subtree_height(view, id, sizes, heights);
    layout::place_children(view, node->children, true, sizes, heights, out.boxes, p.x + s.w / 2 + layout::kColumnGap,
                           p.y);
  }

  // The column primitives give a listed id that names no topic an empty box; such an id
  // is not a topic and must not be hit, painted or fitted.
  if (missing) {
    std::erase_if(out.boxes, [&](const auto& entry) { return view.node(entry.first) == nullptr; });
  }

  // Bounds: from the root's box (the origin without one), every box, plus the margin.
  ImVec2 lo{-root_size.w / 2, -root_size.h / 2};
  ImVec2 hi{root_size.w / 2, root_size.h / 2};
  for (const auto& [id, b] : out.boxes) {
    lo = {std::min(lo.x, b.x), std::min(lo.y, b.y)};
    hi = {std::max(hi.x, b.x + b.w), std::max(hi.y, b.y + b.h)};
  }
  out.bounds = {{lo.x - kBoundsMargin, lo.y - kBoundsMargin}, {hi.x + kBoundsMargin, hi.y + kBoundsMargin}};
  return out;
}

}  // namespace vornalith::render
