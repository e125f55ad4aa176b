// Map layout for display: the root in the middle, its children split between the two
// sides (or all on the right), deeper levels in columns growing outward, floating topics
// at their stored centres with their subtrees growing to the right; or, in focus mode,
// one topic's subtree with that topic in the root's place.
// Sizes are measured at zoom 1, so the layout does not depend on the zoom.
//
// Speed: the editor lays the whole map out every frame (and again after an edit), so a
// frame looks each topic up by id once. One pass over the map's table indexes its
// topics; the measuring walk then numbers every listing of a topic it reaches
// (`layout::Forest`), and heights and boxes live in arrays by that number. Only the
// result is keyed by id again, filled in the measuring walk's order (the painter's
// order, so that its lookups go forward through the table).
//
// Invariants: every placed topic was measured; topics below folded topics get no box
// and are not measured (nothing reads their sizes); a child id naming no topic gets no
// box; every walk ends on cycles. On a damaged map that lists a topic twice, each
// listing is laid out on its own and the topic keeps the box of its last listing in
// walk order.
// Threading: UI thread only (text layout).
#include <algorithm>
#include <cmath>
#include <span>

#include "app/render/internal.hpp"

namespace vornalith::render {

namespace {

constexpr std::uint32_t kNoTopic = ~std::uint32_t{0};
// Boxes not placed (by a column or as the root or a floating topic) keep this; measured
// sizes are never negative.
constexpr LayoutBox kUnplaced{0, 0, -1, -1, true};

// The working tables of one layout.
struct Work {
  layout::Forest forest;
  std::vector<std::uint32_t> order;    // numbers of the measured topics, in walk order
  std::vector<std::uint8_t> measured;  // by number
  std::vector<std::uint32_t> floating; // numbers of the floating topics, ascending id
};

// Indexes the view's topics by id and notes its floating topics (those without a parent
// that are not the root, ascending id, as MindMap::floating), all in one pass.
layout::IdTable<const Node*> index_topics(const MindMap& view, std::vector<NodeId>& floating) {
  layout::IdTable<const Node*> index;
  index.reserve(view.nodes.size());
  for (const auto& [id, node] : view.nodes) {
    index.try_emplace(id, &node);
    if (!node.parent && id != view.root) floating.push_back(id);
  }
  return index;
}

// Numbers a listing of `id`; its entry is a leaf until the walk expands it.
std::uint32_t add_topic(Work& w, const layout::IdTable<const Node*>& index, NodeId id) {
  const auto it = index.find(id);
  const auto number = static_cast<std::uint32_t>(w.forest.topics.size());
  w.forest.topics.push_back({id, it == index.end() ? nullptr : it->second, {}, 0, 0});
  w.measured.push_back(0);
  return number;
}

// Measures every visible topic of `view` (not below a folded topic): the root's tree and
// each floating tree, numbering each listing it reaches. Content depends on depth and
// numbering in the whole map, which equal those in the view but for a focused root's
// own place in the map.
void measure_visible(Ui ui, const MindMap& map, const MindMap& view, const layout::IdTable<const Node*>& index,
                     std::uint32_t root, const detail::Roles& root_roles, const Palette& palette, Work& w) {
  struct Item {
    std::uint32_t topic;
    std::size_t depth;
    std::size_t number;
  };
  std::vector<Item> stack;
  for (auto it = w.floating.rbegin(); it != w.floating.rend(); ++it) stack.push_back({*it, 0, 0});
  if (root != kNoTopic) stack.push_back({root, root_roles.depth, root_roles.number});
  // A sound forest expands each topic once; more means child lists that loop or repeat.
  std::size_t budget = view.nodes.size();
  layout::Forest& forest = w.forest;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const Node* node = forest.topics[item.topic].node;
    if (node == nullptr) continue;  // a child id naming no topic
    if (budget == 0) break;
    --budget;
    detail::Roles roles = root_roles;
    if (item.topic != root) {
      roles.root = false;
      roles.floating = node->float_pos.has_value();
      roles.in_map = true;
      roles.depth = item.depth;
      roles.number = item.number;
    }
    const ImVec2 size = detail::measure_size(ui, map, *node, roles, palette, 1.0f);
    forest.topics[item.topic].size = {size.x, size.y};
    w.measured[item.topic] = 1;
    w.order.push_back(item.topic);
    if (node->collapsed) continue;
    const auto first = static_cast<std::uint32_t>(forest.children.size());
    for (NodeId child : node->children) forest.children.push_back(add_topic(w, index, child));
    forest.topics[item.topic].first = first;
    forest.topics[item.topic].count = static_cast<std::uint32_t>(node->children.size());
    for (std::size_t i = node->children.size(); i-- > 0;) {
      stack.push_back({forest.children[first + i], item.depth + 1, node->numbered ? i + 1 : 0});
    }
  }
}

// Places the root's visible children on the two sides.
void place_root_children(const MindMap& view, const layout::Forest& forest, std::uint32_t root,
                         std::span<const float> heights, std::span<LayoutBox> boxes) {
  const layout::Forest::Topic& top = forest.topics[root];
  if (top.node->collapsed) return;
  // Children naming no topic take no room.
  std::vector<std::uint32_t> children;
  children.reserve(top.count);
  for (std::uint32_t k = 0; k < top.count; ++k) {
    const std::uint32_t c = forest.children[top.first + k];
    if (forest.topics[c].node != nullptr) children.push_back(c);
  }
  std::vector<bool> right(children.size(), true);
  if (view.layout == LayoutMode::Balanced) {
    const auto band = [&](std::uint32_t c) { return heights[c] + layout::kSiblingGap; };
    std::vector<std::size_t> free;
    float r = 0;
    float l = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Node* child = forest.topics[children[i]].node;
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
  const float root_width = top.size.w;
  std::vector<std::uint32_t> side;
  side.reserve(children.size());
  for (const bool on_right : {true, false}) {
    side.clear();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (right[i] == on_right) side.push_back(children[i]);
    }
    const float edge = on_right ? root_width / 2 + kRootGap : -root_width / 2 - kRootGap;
    layout::place_children(forest, side, on_right, heights, boxes, edge, 0);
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

  Work w;
  std::vector<NodeId> floating;
  const layout::IdTable<const Node*> index = index_topics(view, floating);
  layout::Forest& forest = w.forest;
  forest.root = view.root;
  forest.limit = n;
  forest.topics.reserve(n + 1);
  forest.children.reserve(n);
  w.measured.reserve(n + 1);
  w.order.reserve(n);
  // The root and the floating topics are numbered first; a missing root gets no number.
  const std::uint32_t root = index.contains(view.root) ? add_topic(w, index, view.root) : kNoTopic;
  for (NodeId id : floating) w.floating.push_back(add_topic(w, index, id));

  measure_visible(ui, map, view, index, root, root_roles, palette, w);

  const std::size_t count = forest.topics.size();
  std::vector<float> heights(count, 0.0f);
  std::vector<LayoutBox> boxes(count, kUnplaced);
  layout::Size root_size;
  if (root != kNoTopic) {
    layout::subtree_height(forest, root, heights);
    root_size = forest.topics[root].size;
    boxes[root] = LayoutBox{-root_size.w / 2, -root_size.h / 2, root_size.w, root_size.h, true};
    place_root_children(view, forest, root, heights, boxes);
  }

  for (const std::uint32_t f : w.floating) {
    if (!w.measured[f]) continue;
    const layout::Forest::Topic& t = forest.topics[f];
    const layout::Size s = t.size;
    const FloatPos p = t.node->float_pos.value_or(FloatPos{});
    boxes[f] = LayoutBox{p.x - s.w / 2, p.y - s.h / 2, s.w, s.h, true};
    if (t.node->collapsed) continue;
    layout::subtree_height(forest, f, heights);
    const auto children = std::span<const std::uint32_t>(forest.children).subspan(t.first, t.count);
    layout::place_children(forest, children, true, heights, boxes, p.x + s.w / 2 + layout::kColumnGap, p.y);
  }

  // The result by id, in walk order; a listing that the walk reached but did not measure
  // (only on a damaged map, when its budget ran out) comes after. Entries for ids that
  // name no topic are left out: such an id is not a topic and must not be hit, painted
  // or fitted.
  out.boxes.reserve(w.order.size());
  const auto take = [&](std::uint32_t i) {
    if (boxes[i].w >= 0 && forest.topics[i].node != nullptr) out.boxes.insert_or_assign(forest.topics[i].id, boxes[i]);
  };
  for (const std::uint32_t i : w.order) take(i);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!w.measured[i]) take(i);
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
