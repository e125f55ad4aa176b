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
// Kept layouts: the canvas cache keeps the working tables (`detail::LayoutWork`) and
// the measured sizes (`detail::SizeCache`) between frames, so that a layout after an
// edit measures only what changed. After a change of sizes alone (a topic's text or
// style: each letter typed) only the changed topics are measured, only their ancestors'
// heights are summed again (up to the first that keeps its height), and only what moved
// is placed again: each topic keeps the anchor its column placed it at (column edge and
// band centre), from which its box and its children's column follow without its
// siblings. A letter typed deep in a million-topic map then places a handful of boxes,
// not the map; the root's own size, or a first-level branch's height (which may change
// the balance of the two sides), still places everything. layout_map keeps nothing.
//
// Invariants: every placed topic was measured; topics below folded topics get no box
// and are not measured (nothing reads their sizes); a child id naming no topic gets no
// box; every walk ends on cycles. On a damaged map that lists a topic twice, each
// listing is laid out on its own and the topic keeps the box of its last listing in
// walk order.
// Threading: the thread of the `Ui` handed in (text layout; see render.hpp).
#include <algorithm>
#include <cmath>
#include <span>

#include "app/render/internal.hpp"

namespace vornalith::render {

namespace {

using detail::kNoTopic;
using detail::LayoutWork;
// Boxes not placed (by a column or as the root or a floating topic) keep this; measured
// sizes are never negative.
constexpr LayoutBox kUnplaced{0, 0, -1, -1, true};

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
std::uint32_t add_topic(LayoutWork& w, const layout::IdTable<const Node*>& index, NodeId id) {
  const auto it = index.find(id);
  const auto number = static_cast<std::uint32_t>(w.forest.topics.size());
  w.forest.topics.push_back({id, it == index.end() ? nullptr : it->second, {}, 0, 0});
  w.measured.push_back(0);
  w.roles.emplace_back();
  w.parent.push_back(kNoTopic);
  return number;
}

// The size of a topic with these roles: from the cache when it holds a valid entry
// measured with the same roles, else measured (and then cached).
ImVec2 size_with(Ui ui, const MindMap& map, const Node& node, const detail::Roles& roles, const Palette& palette,
                 detail::SizeCache* sizes) {
  if (sizes == nullptr) return detail::measure_size(ui, map, node, roles, palette, 1.0f);
  detail::SizeEntry& entry = (*sizes)[node.id];
  if (!entry.valid || !(entry.roles == roles)) {
    entry.size = detail::measure_size(ui, map, node, roles, palette, 1.0f);
    entry.roles = roles;
    entry.valid = true;
  }
  return entry.size;
}

// Measures every visible topic of `view` (not below a folded topic): the root's tree and
// each floating tree, numbering each listing it reaches. Content depends on depth and
// numbering in the whole map, which equal those in the view but for a focused root's
// own place in the map.
// Measuring is most of a layout's time, so `stop` is asked every `kStopEvery` topics;
// false when it said to stop.
constexpr std::size_t kStopEvery = 256;

bool measure_visible(Ui ui, const MindMap& map, const MindMap& view, const layout::IdTable<const Node*>& index,
                     const detail::Roles& root_roles, const Palette& palette, LayoutWork& w,
                     detail::SizeCache* sizes, const detail::Stop& stop) {
  struct Item {
    std::uint32_t topic;
    std::size_t depth;
    std::size_t number;
  };
  const std::uint32_t root = w.root;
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
    if (budget == 0) {
      w.sound = false;
      break;
    }
    --budget;
    if (stop && budget % kStopEvery == 0 && stop()) return false;
    detail::Roles roles = root_roles;
    if (item.topic != root) {
      roles.root = false;
      roles.floating = node->float_pos.has_value();
      roles.in_map = true;
      roles.depth = item.depth;
      roles.number = item.number;
    }
    const ImVec2 size = size_with(ui, map, *node, roles, palette, sizes);
    forest.topics[item.topic].size = {size.x, size.y};
    w.measured[item.topic] = 1;
    w.roles[item.topic] = roles;
    w.order.push_back(item.topic);
    if (node->collapsed) continue;
    const auto first = static_cast<std::uint32_t>(forest.children.size());
    for (NodeId child : node->children) {
      const std::uint32_t c = add_topic(w, index, child);
      forest.children.push_back(c);
      w.parent[c] = item.topic;
    }
    forest.topics[item.topic].first = first;
    forest.topics[item.topic].count = static_cast<std::uint32_t>(node->children.size());
    for (std::size_t i = node->children.size(); i-- > 0;) {
      stack.push_back({forest.children[first + i], item.depth + 1, node->numbered ? i + 1 : 0});
    }
  }
  return true;
}

// Places the root's visible children on the two sides.
void place_root_children(const LayoutWork& w, std::span<const float> heights, std::span<LayoutBox> boxes,
                         std::span<layout::Anchor> anchors) {
  const layout::Forest& forest = w.forest;
  const layout::Forest::Topic& top = forest.topics[w.root];
  if (top.node->collapsed) return;
  // Children naming no topic take no room.
  std::vector<std::uint32_t> children;
  children.reserve(top.count);
  for (std::uint32_t k = 0; k < top.count; ++k) {
    const std::uint32_t c = forest.children[top.first + k];
    if (forest.topics[c].node != nullptr) children.push_back(c);
  }
  std::vector<float> bands;
  std::vector<std::optional<Side>> stored;
  bands.reserve(children.size());
  stored.reserve(children.size());
  for (const std::uint32_t c : children) {
    const Node* child = forest.topics[c].node;
    bands.push_back(heights[c]);
    stored.push_back(child->parent == w.view_root ? child->side : std::nullopt);
  }
  const std::vector<bool> right = root_sides(bands, stored, w.mode == LayoutMode::Balanced);
  const float root_width = top.size.w;
  std::vector<std::uint32_t> side;
  side.reserve(children.size());
  for (const bool on_right : {true, false}) {
    side.clear();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (right[i] == on_right) side.push_back(children[i]);
    }
    const float edge = on_right ? root_width / 2 + kRootGap : -root_width / 2 - kRootGap;
    layout::place_children(forest, side, on_right, heights, boxes, anchors, edge, 0);
  }
}

// The visible children of listing `i`, by number.
std::span<const std::uint32_t> children_of(const LayoutWork& w, std::uint32_t i) {
  const layout::Forest::Topic& t = w.forest.topics[i];
  return std::span<const std::uint32_t>(w.forest.children).subspan(t.first, t.count);
}

// The root's box and its children's columns, from the heights.
void place_root_tree(LayoutWork& w) {
  const layout::Size root_size = w.forest.topics[w.root].size;
  w.boxes[w.root] = LayoutBox{-root_size.w / 2, -root_size.h / 2, root_size.w, root_size.h, true};
  place_root_children(w, w.heights, w.boxes, w.anchors);
}

// A floating topic's box at its stored centre and its children's column, from the
// heights.
void place_floating(LayoutWork& w, std::uint32_t f) {
  const layout::Forest::Topic& t = w.forest.topics[f];
  const layout::Size s = t.size;
  const FloatPos p = t.node->float_pos.value_or(FloatPos{});
  w.boxes[f] = LayoutBox{p.x - s.w / 2, p.y - s.h / 2, s.w, s.h, true};
  if (t.node->collapsed) return;
  layout::place_children(w.forest, children_of(w, f), true, w.heights, w.boxes, w.anchors,
                         p.x + s.w / 2 + layout::kColumnGap, p.y);
}

// Listing `i` (not the root nor a floating topic) placed again at its anchor, with its
// subtree.
void place_again(LayoutWork& w, std::uint32_t i) {
  const bool right = w.boxes[i].right;
  w.boxes[i] = layout::box_at(w.anchors[i], w.forest.topics[i].size, right);
  layout::place_children(w.forest, children_of(w, i), right, w.heights, w.boxes, w.anchors,
                         layout::children_edge(w.boxes[i]), w.anchors[i].centre_y);
}

// The column of the children of listing `p` placed again, from p's box and anchor.
void place_column_again(LayoutWork& w, std::uint32_t p) {
  if (p == w.root) {
    place_root_children(w, w.heights, w.boxes, w.anchors);
    return;
  }
  if (w.parent[p] == kNoTopic) {
    place_floating(w, p);
    return;
  }
  layout::place_children(w.forest, children_of(w, p), w.boxes[p].right, w.heights, w.boxes, w.anchors,
                         layout::children_edge(w.boxes[p]), w.anchors[p].centre_y);
}

// Heights and boxes of every measured topic, from the forest's sizes.
void place_all(LayoutWork& w) {
  const layout::Forest& forest = w.forest;
  const std::size_t count = forest.topics.size();
  w.heights.assign(count, 0.0f);
  w.boxes.assign(count, kUnplaced);
  w.anchors.assign(count, layout::Anchor{});
  if (w.root != kNoTopic) {
    layout::subtree_height(forest, w.root, w.heights);
    place_root_tree(w);
  }
  for (const std::uint32_t f : w.floating) {
    if (!w.measured[f]) continue;
    layout::subtree_height(forest, f, w.heights);
    place_floating(w, f);
  }
}

// Each measured listing's place in the walk's order and the end of its subtree there.
void note_runs(LayoutWork& w) {
  const std::size_t count = w.forest.topics.size();
  w.position.assign(count, kNoTopic);
  w.end.assign(count, 0);
  for (std::size_t k = 0; k < w.order.size(); ++k) {
    w.position[w.order[k]] = static_cast<std::uint32_t>(k);
    w.end[w.order[k]] = static_cast<std::uint32_t>(k + 1);
  }
  for (std::size_t k = w.order.size(); k-- > 0;) {
    const std::uint32_t i = w.order[k];
    const std::uint32_t p = w.parent[i];
    if (p != kNoTopic) w.end[p] = std::max(w.end[p], w.end[i]);
  }
}

// Bounds: from the root's box (the origin without one), every box, plus the margin. The
// corners without the margin are kept in the work.
Rect bounds_of(LayoutWork& w, const layout::BoxTable& boxes) {
  const layout::Size root_size = w.root != kNoTopic ? w.forest.topics[w.root].size : layout::Size{};
  ImVec2 lo{-root_size.w / 2, -root_size.h / 2};
  ImVec2 hi{root_size.w / 2, root_size.h / 2};
  for (const auto& [id, b] : boxes) {
    lo = {std::min(lo.x, b.x), std::min(lo.y, b.y)};
    hi = {std::max(hi.x, b.x + b.w), std::max(hi.y, b.y + b.h)};
  }
  w.lo = lo;
  w.hi = hi;
  return {{lo.x - kBoundsMargin, lo.y - kBoundsMargin}, {hi.x + kBoundsMargin, hi.y + kBoundsMargin}};
}

// Whether a box keeps strictly inside the corners: it decides none of them.
bool inside(const LayoutBox& b, ImVec2 lo, ImVec2 hi) {
  return b.x > lo.x && b.y > lo.y && b.x + b.w < hi.x && b.y + b.h < hi.y;
}

}  // namespace

namespace detail {

MapLayout build_layout(Ui ui, const MindMap& map, std::optional<NodeId> focus, const Palette& palette,
                       LayoutWork& w, SizeCache* sizes, const Stop& stop) {
  w = LayoutWork{};
  Roles root_roles;
  root_roles.root = true;
  if (focus) {
    if (const Node* node = map.node(*focus)) {
      // Made in place in the work, never moved after the forest points into it.
      w.focused = map.focus_view(*focus);
      root_roles = roles_of(map, *node, *focus);
    }
  }
  const MindMap& view = w.focused ? *w.focused : map;

  MapLayout out;
  out.root = view.root;
  const std::size_t n = view.nodes.size();

  w.view_root = view.root;
  w.mode = view.layout;
  w.sound = true;
  std::vector<NodeId> floating;
  layout::IdTable<const Node*> index = index_topics(view, floating);
  layout::Forest& forest = w.forest;
  forest.root = view.root;
  forest.limit = n;
  forest.topics.reserve(n + 1);
  forest.children.reserve(n);
  w.measured.reserve(n + 1);
  w.roles.reserve(n + 1);
  w.order.reserve(n);
  // The root and the floating topics are numbered first; a missing root gets no number.
  w.root = index.contains(view.root) ? add_topic(w, index, view.root) : kNoTopic;
  for (NodeId id : floating) w.floating.push_back(add_topic(w, index, id));

  if (!measure_visible(ui, map, view, index, root_roles, palette, w, sizes, stop) || (stop && stop())) {
    w.sound = false;
    return out;
  }
  // The walk is done with it: let go before the boxes and the result are made (a tenth
  // of the tables at a million topics).
  index = layout::IdTable<const Node*>{};
  place_all(w);
  note_runs(w);
  if (stop && stop()) {
    w.sound = false;
    return out;
  }

  // The result by id, in walk order; a listing that the walk reached but did not measure
  // (only on a damaged map, when its budget ran out) comes after. Entries for ids that
  // name no topic are left out: such an id is not a topic and must not be hit, painted
  // or fitted.
  const std::size_t count = forest.topics.size();
  out.boxes.reserve(w.order.size());
  w.entry.assign(count, kNoTopic);
  const auto take = [&](std::uint32_t i) {
    if (w.boxes[i].w < 0 || forest.topics[i].node == nullptr) return;
    const auto [it, added] = out.boxes.insert_or_assign(forest.topics[i].id, w.boxes[i]);
    if (!added) w.sound = false;  // a topic listed twice
    w.entry[i] = static_cast<std::uint32_t>(it - out.boxes.begin());
  };
  for (const std::uint32_t i : w.order) take(i);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!w.measured[i]) take(i);
  }
  // The forest of a focused view points into the view, not the map, so the map's
  // changed topics cannot simply be put in their places: every change walks again.
  if (w.focused) w.sound = false;

  out.bounds = bounds_of(w, out.boxes);
  return out;
}

namespace {

// What a layout of new sizes places again: everything, or these subtrees (each at its
// anchor) and the columns of these topics' children.
struct SizesPlan {
  bool everything = false;
  std::vector<std::uint32_t> subtrees;
  std::vector<std::uint32_t> columns;
};

// Takes the new sizes of the listings `changed` into `w` (measured, or from `sizes`) and
// their ancestors' heights up to the first that keeps its height (those above are sums
// of the same values); what is placed again follows. With `undo`, each size and height
// replaced is listed there first, so that the caller can put `w` back as it was.
struct Replaced {
  std::vector<std::pair<std::uint32_t, layout::Size>> sizes;
  std::vector<std::pair<std::uint32_t, float>> heights;
};
SizesPlan plan_sizes(Ui ui, const MindMap& map, const Palette& palette, std::span<const std::uint32_t> changed,
                     LayoutWork& w, SizeCache* sizes, Replaced* undo) {
  for (const std::uint32_t i : changed) {
    layout::Forest::Topic& t = w.forest.topics[i];
    const ImVec2 size = size_with(ui, map, *t.node, w.roles[i], palette, sizes);
    if (undo) undo->sizes.emplace_back(i, t.size);
    t.size = {size.x, size.y};
  }
  SizesPlan plan;
  for (const std::uint32_t i : changed) {
    std::uint32_t highest = kNoTopic;  // the highest listing whose height changed
    for (std::uint32_t at = i;;) {
      const float h = layout::height_from_children(w.forest, at, w.heights);
      if (h == w.heights[at]) break;
      if (undo) undo->heights.emplace_back(at, w.heights[at]);
      w.heights[at] = h;
      highest = at;
      if (w.parent[at] == kNoTopic) break;
      at = w.parent[at];
    }
    if (i == w.root) {
      plan.everything = true;  // the root's width moves both sides
    } else if (highest == kNoTopic) {
      // Its band is as it was: its box and its subtree's columns alone change.
      if (w.parent[i] == kNoTopic) {
        plan.columns.push_back(i);  // a floating topic: its box comes with its column
      } else {
        plan.subtrees.push_back(i);
      }
    } else if (w.parent[highest] == kNoTopic) {
      plan.columns.push_back(highest);  // a floating topic's tree
    } else if (w.parent[highest] == w.root) {
      plan.everything = true;  // the balance of the two sides may change
    } else {
      plan.columns.push_back(w.parent[highest]);
    }
  }
  return plan;
}

// The entries a plan places again, ascending and merged (runs are subtrees: two meet only
// when one holds the other); everything is one run.
std::vector<EntryRun> runs_of(const SizesPlan& plan, const LayoutWork& w) {
  if (plan.everything) return {{0, static_cast<std::uint32_t>(w.order.size())}};
  std::vector<EntryRun> moved;
  for (const std::uint32_t i : plan.subtrees) moved.push_back({w.position[i], w.end[i]});
  for (const std::uint32_t p : plan.columns) {
    const bool with_own = w.parent[p] == kNoTopic;  // a floating topic's box too
    moved.push_back({with_own ? w.position[p] : w.position[p] + 1, w.end[p]});
  }
  std::sort(moved.begin(), moved.end(), [](const EntryRun& a, const EntryRun& b) { return a.begin < b.begin; });
  std::vector<EntryRun> merged;
  for (const EntryRun& r : moved) {
    if (!merged.empty() && r.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else if (r.begin < r.end) {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

std::size_t relayout_reach(Ui ui, const MindMap& map, const Palette& palette, std::span<const std::uint32_t> changed,
                           LayoutWork& w, SizeCache* sizes) {
  assert(w.sound);
  Replaced undo;
  const SizesPlan plan = plan_sizes(ui, map, palette, changed, w, sizes, &undo);
  std::size_t reach = 0;
  for (const EntryRun& r : runs_of(plan, w)) reach += r.end - r.begin;
  // Put back newest first: a height replaced twice goes back to its first value.
  for (auto it = undo.heights.rbegin(); it != undo.heights.rend(); ++it) w.heights[it->first] = it->second;
  for (auto it = undo.sizes.rbegin(); it != undo.sizes.rend(); ++it) w.forest.topics[it->first].size = it->second;
  return reach;
}

std::vector<EntryRun> relayout_sizes(Ui ui, const MindMap& map, const Palette& palette,
                                     std::span<const std::uint32_t> changed, LayoutWork& w, MapLayout& out,
                                     SizeCache* sizes) {
  assert(w.sound);
  const SizesPlan plan = plan_sizes(ui, map, palette, changed, w, sizes, nullptr);
  const bool everything = plan.everything;

  // Each subtree or column placed again, in any order: one placed inside another that is
  // placed again later is placed over with the same values.
  if (everything) {
    if (w.root != kNoTopic) place_root_tree(w);
    for (const std::uint32_t f : w.floating) {
      if (w.measured[f]) place_floating(w, f);
    }
  } else {
    for (const std::uint32_t i : plan.subtrees) place_again(w, i);
    for (const std::uint32_t p : plan.columns) place_column_again(w, p);
  }
  const std::vector<EntryRun> moved = runs_of(plan, w);

  // A sound layout has one entry per measured listing, in the walk's order, and a change
  // of sizes places the same listings. The bounds are looked at again only when a box
  // that decided them, or that now reaches them, moved.
  auto* const entries = out.boxes.begin();
  bool bounds_kept = !everything;
  for (const EntryRun& r : moved) {
    for (std::uint32_t k = r.begin; k < r.end; ++k) {
      const std::uint32_t i = w.order[k];
      LayoutBox& box = entries[w.entry[i]].second;
      if (bounds_kept && !(inside(box, w.lo, w.hi) && inside(w.boxes[i], w.lo, w.hi))) bounds_kept = false;
      box = w.boxes[i];
    }
  }
  if (!bounds_kept) out.bounds = bounds_of(w, out.boxes);
  return moved;
}

}  // namespace detail

std::vector<bool> root_sides(std::span<const float> bands, std::span<const std::optional<Side>> stored,
                             bool balanced) {
  std::vector<bool> right(bands.size(), true);
  if (!balanced) return right;
  const auto band = [&](std::size_t i) { return bands[i] + layout::kSiblingGap; };
  std::vector<std::size_t> free;
  float r = 0;
  float l = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (stored[i]) {
      right[i] = *stored[i] == Side::Right;
      (right[i] ? r : l) += band(i);
    } else {
      free.push_back(i);
      l += band(i);
    }
  }
  // The first k free children go right; the best k balances the sides, and a later k
  // within the tie tolerance of the best so far wins.
  std::size_t chosen = 0;
  float chosen_diff = std::abs(r - l);
  float moved = 0;
  for (std::size_t k = 1; k <= free.size(); ++k) {
    moved += band(free[k - 1]);
    const float diff = std::abs((r + moved) - (l - moved));
    if (diff <= chosen_diff + kTieTolerance) {
      chosen = k;
      chosen_diff = diff;
    }
  }
  for (std::size_t k = 0; k < free.size(); ++k) right[free[k]] = k < chosen;
  return right;
}

MapLayout layout_map(Ui ui, const MindMap& map, std::optional<NodeId> focus, const Palette& palette) {
  detail::LayoutWork work;
  return detail::build_layout(ui, map, focus, palette, work, nullptr, {});
}

MapLayout layout_map(Ui ui, const MindMap& map, std::optional<NodeId> focus, const Palette& palette,
                     const std::function<bool()>& stop) {
  detail::LayoutWork work;
  return detail::build_layout(ui, map, focus, palette, work, nullptr, stop);
}

}  // namespace vornalith::render
