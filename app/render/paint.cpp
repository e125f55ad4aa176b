// Map painting: a laid-out map becomes shapes in passes (boundaries, branches,
// connections, topics, the moved connection end, labels); later passes lie on top.
// The same painter serves the live editor, the home thumbnails and the export, told
// what to highlight by a PaintState.
//
// Visible topics are walked once, in the map's pre-order, carrying down what a topic
// inherits from its ancestors (branch colour, line width, style and shape, the dragged
// fade, its depth and number), so no topic walks its ancestors. A topic whose style
// passes down something else (a colour or a line given or taken back) has the items of
// its branch carried again from their parents, not the walk made again.
//
// Culling: topics whose box grown by 40 × zoom misses the clip rectangle are skipped
// before any of their content is laid out. Boundaries, branches, connections and labels
// entirely outside the clip rectangle are skipped as well: the painter would clip all of
// them away, and a zoomed-in view of a large map then costs little to paint. Branches to
// children far above or below the view that trace the same path through it (the
// thousands of children of one parent in a flat outline) are drawn once, by the last of
// them, which is the one that shows (see Painter::far_trace).
// Topics below a pixel: at a zoom where a topic's box is under kTinyPixels tall (a flat
// map of 300,000 lines fitted in the window stacks several topics in every pixel row),
// of the topics whose boxes cover the same pixel row over the same columns only the
// last in paint order is drawn, and of the branches to such topics (in view or beyond
// it) from one start to ends in one pixel only the last, since they trace the same
// pixels within a point: what is painted is bounded by the pixels the view covers, not
// by the topics in it. Of the curved branches to such topics from one start to ends in one
// band of rows (deeper the farther from the start) only the farthest is drawn, within half
// a pixel of the others, whose topics keep their underlines (see Painter::band). The others
// were painted over within a pixel anyway, so the picture keeps its look; at zooms where
// topics are taller nothing changes.
// Highlighted topics are always drawn.
// Texts below half a pixel: a topic whose texts at this zoom are all under half a pixel
// tall (the text system draws no glyph that small) shows its body alone, its texts not
// measured: the same pixels, without a measure of every topic of a fitted large map.
// Branches of which no piece is wider than a point (which ImGui strokes one point wide)
// are drawn as one line with the points that bend it, and only over the part that may
// reach the clip rectangle (Shapes::hairline).
// Stopping: painting for an export on a worker asks its stop flag every kPaintStopStep
// shapes or looks, so that a cancelled export waits for one step, not the map's paint.
// Threading: UI thread only, but for what reads no UI state: the paint walk and its index
// (`PaintCache::prepare`) are made on the canvas's worker for a large map, over the copy
// of the map the worker laid out.
//
// Index
//   [SECTION] Inherited state and the visible walk
//   [SECTION] Passes
//   [SECTION] Thumbnails
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/render/box_tree.hpp"
#include "app/render/internal.hpp"
#include "core/unicode.hpp"

namespace vornalith::render {

namespace {

constexpr ImU32 kSearchColor = palette::rgb(0xFF, 0xB0, 0x20);
constexpr ImU32 kTargetColor = palette::rgb(0x14, 0xC8, 0xB4);
constexpr ImU32 kWhite = palette::rgb(0xFF, 0xFF, 0xFF);
constexpr float kDraggedOpacity = 0.3f;
constexpr float kClipMargin = 40;  // × zoom
// A topic shorter than this on screen (points) shares its pixel row with its neighbours:
// of those in one row and over the same columns only the last painted is drawn.
constexpr float kTinyPixels = 1.5f;
// ... and only while it is narrow as well: a long topic drawn in a sliver keeps its own.
constexpr float kTinyWidth = 64.0f;
constexpr std::uint32_t kNone = ~std::uint32_t{0};
// Strokes whose widths differ by less than this (points) paint the same pixels but for
// their anti-aliased rim: far branches that cross the view over several of their tapered
// pieces merge while one piece is this close to the next (at a zoom of 0.3 and below for
// normal lines), or closer than their trace's step where the strokes are wide.
constexpr float kSameWidth = 1.0f / 6;
// Far branches whose offsets across the view agree to within this (points) trace the same
// path through it (see Painter::far_trace); wider strokes allow a longer step.
constexpr double kTraceStep = 0.25;
constexpr double kLongestTraceStep = 1.0;

ImVec2 add(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
Rect grown(const Rect& r, float by) { return {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}}; }
bool meets(const Rect& a, const Rect& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}
Rect bounds_of(std::span<const ImVec2> points) {
  Rect r{points[0], points[0]};
  for (ImVec2 p : points) {
    r.min = {std::min(r.min.x, p.x), std::min(r.min.y, p.y)};
    r.max = {std::max(r.max.x, p.x), std::max(r.max.y, p.y)};
  }
  return r;
}

float width_factor(LineWidth w) {
  switch (w) {
    case LineWidth::Thin: return 0.55f;
    case LineWidth::Normal: return 1.0f;
    case LineWidth::Thick: return 1.8f;
  }
  return 1.0f;
}

float border_width(LineWidth w) {
  switch (w) {
    case LineWidth::Thin: return 0.88f;
    case LineWidth::Normal: return 1.6f;
    case LineWidth::Thick: return 2.88f;
  }
  return 1.6f;
}

// A small set of topic ids for membership tests.
class IdSet {
 public:
  explicit IdSet(std::span<const NodeId> ids) : own_(ids.begin(), ids.end()), ids_(own_) {
    std::sort(own_.begin(), own_.end());
  }
  // Ids already in ascending order, shared rather than copied; none is the empty set.
  explicit IdSet(std::shared_ptr<const std::vector<NodeId>> sorted) : shared_(std::move(sorted)) {
    if (shared_) ids_ = *shared_;
  }
  IdSet(const IdSet&) = delete;  // `ids_` may point into `own_`
  IdSet& operator=(const IdSet&) = delete;
  [[nodiscard]] bool contains(NodeId id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
  [[nodiscard]] bool empty() const { return ids_.empty(); }

 private:
  std::vector<NodeId> own_;
  std::shared_ptr<const std::vector<NodeId>> shared_;
  std::span<const NodeId> ids_;
};

// [SECTION] Inherited state and the visible walk

// What a topic passes down to its children.
struct Inherited {
  std::optional<ImU32> color;  // nearest explicit colour, not counting the map's root
  std::size_t first_level = 0; // index of the first-level ancestor among the root's children
  bool root_tree = false;      // in the root's tree (else a floating tree)
  bool has_first_level = false;
  std::optional<LineWidth> line_width;
  std::optional<LineStyle> line_style;
  std::optional<LineShape> line_shape;
  bool dragged = false;
  std::size_t depth = 0;
};

// The style part of `s` (colour, line width, style and shape) for `node` under a topic
// whose state is `up` (none for a tree's top topic).
void carry_style(Inherited& s, const Inherited* up, const MindMap& map, const Node& node) {
  s.color = up ? up->color : std::nullopt;
  s.line_width = up ? up->line_width : std::nullopt;
  s.line_style = up ? up->line_style : std::nullopt;
  s.line_shape = up ? up->line_shape : std::nullopt;
  if (node.id != map.root && node.style.color) s.color = palette::rgb(*node.style.color);
  if (node.id == map.root) s.color.reset();  // the root's own colour is not inherited
  if (node.style.line_width) s.line_width = node.style.line_width;
  if (node.style.line_style) s.line_style = node.style.line_style;
  if (node.style.line_shape) s.line_shape = node.style.line_shape;
}

// The state of `node` from its parent's state; `index` is its position in the parent's
// child list, `parent_is_root` whether that parent is the map's root.
Inherited inherit(const Inherited& parent, const MindMap& map, const Node& node, bool parent_is_root,
                  std::size_t index, const IdSet& dragged) {
  Inherited s = parent;
  carry_style(s, &parent, map, node);
  if (parent_is_root) {
    s.first_level = index;
    s.has_first_level = true;
  }
  s.dragged = parent.dragged || dragged.contains(node.id);
  return s;
}

// The state of a tree's top topic (the map's root or a floating topic).
Inherited top_state(const MindMap& map, const Node& node, const IdSet& dragged) {
  Inherited empty;
  empty.root_tree = node.id == map.root;
  Inherited s = inherit(empty, map, node, false, 0, dragged);
  s.depth = 0;
  return s;
}

// The state of any topic, from its ancestors.
Inherited state_from_ancestors(const MindMap& map, const Node& node, const IdSet& dragged) {
  std::vector<const Node*> chain{&node};
  for (std::size_t budget = map.nodes.size(); budget > 0 && chain.back()->parent; --budget) {
    const Node* up = map.node(*chain.back()->parent);
    if (up == nullptr) break;
    chain.push_back(up);
  }
  Inherited s = top_state(map, *chain.back(), dragged);
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    const Node& parent = *chain[i + 1];
    const auto it = std::find(parent.children.begin(), parent.children.end(), chain[i]->id);
    const std::size_t index = static_cast<std::size_t>(it - parent.children.begin());
    const std::size_t depth = s.depth + 1;
    s = inherit(s, map, *chain[i], parent.id == map.root, index, dragged);
    s.depth = depth;
  }
  return s;
}

ImU32 branch_of(const Inherited& s, const MindMap& map, NodeId id, NodeId laid_out_root, const Palette& palette) {
  if (id == map.root || id == laid_out_root) return palette.accent;
  if (s.color) return *s.color;
  if (s.root_tree && s.has_first_level) return kBranchPalette[s.first_level % kBranchPalette.size()];
  return palette.accent;
}

// One visible topic.
struct Item {
  const Node* node = nullptr;
  const LayoutBox* box = nullptr;
  std::uint32_t entry = 0;       // of the box in the layout's table
  std::uint32_t parent = kNone;  // index of the parent's item
  std::uint32_t end = 0;         // one past the last item of its subtree
  std::size_t number = 0;        // position under a numbered parent
  Inherited state;
  ImU32 branch = 0;
  // A folded topic's descendants, which its knob shows: counted once as the walk is made
  // (on the layout worker for a large map), since counting a folded branch in every
  // painted frame cost its size each time.
  std::size_t folded = 0;
};

// The map's topics by entry of the layout's box table (null for an entry whose id names
// no topic): one pass over the map in its own order, which reads memory forward,
// instead of a search of the map per visited topic.
std::vector<const Node*> nodes_by_entry(const MindMap& map, const MapLayout& layout) {
  std::vector<const Node*> nodes(layout.boxes.size(), nullptr);
  for (const auto& [id, node] : map.nodes) {
    const auto it = layout.boxes.find(id);
    if (it != layout.boxes.end()) nodes[static_cast<std::size_t>(it - layout.boxes.begin())] = &node;
  }
  return nodes;
}

// The visible topics (those with a box) in pre-order: the laid-out root's tree, then
// each floating tree when the whole map is laid out.
std::vector<Item> visible_items(const MindMap& map, const MapLayout& layout, const Palette& palette,
                                const IdSet& dragged) {
  struct Pending {
    NodeId id;
    std::uint32_t parent;
    std::size_t index;  // in the parent's child list
  };
  const std::vector<const Node*> nodes = nodes_by_entry(map, layout);
  const auto* const entries = layout.boxes.begin();
  const std::size_t entry_count = layout.boxes.size();
  // The display layout fills its table in this walk's order, so the next entry is
  // tried before the table is searched.
  std::size_t next_entry = 0;
  const auto entry_of = [&](NodeId id) -> std::size_t {
    if (next_entry < entry_count && entries[next_entry].first == id) return next_entry++;
    const auto it = layout.boxes.find(id);
    if (it == layout.boxes.end()) return entry_count;
    next_entry = static_cast<std::size_t>(it - entries) + 1;
    return next_entry - 1;
  };

  std::vector<Item> items;
  items.reserve(entry_count);
  std::vector<Pending> stack;
  if (layout.root == map.root) {
    const std::vector<NodeId> floating = map.floating();
    for (auto it = floating.rbegin(); it != floating.rend(); ++it) stack.push_back({*it, kNone, 0});
  }
  stack.push_back({layout.root, kNone, 0});
  std::size_t budget = map.nodes.size();  // ends the walk on child lists that loop
  while (!stack.empty() && budget > 0) {
    const Pending p = stack.back();
    stack.pop_back();
    const std::size_t entry = entry_of(p.id);
    if (entry == entry_count || nodes[entry] == nullptr) continue;
    const Node* node = nodes[entry];
    --budget;
    Item item;
    item.node = node;
    item.box = &entries[entry].second;
    item.entry = static_cast<std::uint32_t>(entry);
    item.parent = p.parent;
    if (p.parent == kNone) {
      item.state = p.id == layout.root && p.id != map.root ? state_from_ancestors(map, *node, dragged)
                                                           : top_state(map, *node, dragged);
      item.number = p.id == layout.root && p.id != map.root && node->parent
                        ? detail::number_of(map.node(*node->parent), p.id)
                        : 0;
    } else {
      const Item& parent = items[p.parent];
      item.state = inherit(parent.state, map, *node, parent.node->id == map.root, p.index, dragged);
      item.state.depth = parent.state.depth + 1;
      item.number = parent.node->numbered ? p.index + 1 : 0;
    }
    item.branch = branch_of(item.state, map, p.id, layout.root, palette);
    const auto self = static_cast<std::uint32_t>(items.size());
    items.push_back(item);
    // The laid-out root is shown unfolded in focus mode; elsewhere a folded topic's
    // children have no boxes, so the walk need not look.
    if (node->collapsed && p.id != layout.root) {
      // Folded branches hold no visible topic, so these counts together walk the map once
      // at most. Any change of the tree makes the walk again (see CanvasCache::update).
      if (!node->children.empty()) items.back().folded = map.count_descendants(p.id);
      continue;
    }
    for (std::size_t i = node->children.size(); i-- > 0;) stack.push_back({node->children[i], self, i});
  }
  for (std::uint32_t i = 0; i < items.size(); ++i) items[i].end = i + 1;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].parent != kNone) items[items[i].parent].end = std::max(items[items[i].parent].end, items[i].end);
  }
  return items;
}

// The items with a boundary (never the laid-out root), in item order, each with the
// union of its subtree's boxes in layout units (min corners and x + w, y + h corners).
struct Boundary {
  std::uint32_t item;
  Rect region;
};

Rect subtree_region(const std::vector<Item>& items, std::uint32_t i) {
  const Item& t = items[i];
  Rect region{{t.box->x, t.box->y}, {t.box->x + t.box->w, t.box->y + t.box->h}};
  for (std::size_t j = i + 1; j < t.end; ++j) {
    const LayoutBox& b = *items[j].box;
    region.min = {std::min(region.min.x, b.x), std::min(region.min.y, b.y)};
    region.max = {std::max(region.max.x, b.x + b.w), std::max(region.max.y, b.y + b.h)};
  }
  return region;
}

std::vector<Boundary> boundaries_of(const std::vector<Item>& items, NodeId laid_out_root) {
  std::vector<Boundary> out;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const Item& t = items[i];
    if (!t.node->style.boundary || t.node->id == laid_out_root) continue;
    out.push_back({i, subtree_region(items, i)});
  }
  return out;
}

// [SECTION] Passes

// The members [begin, end) of one run of siblings (see PaintPlan::Run) whose branches
// may meet the clip rectangle.
struct RunRange {
  const std::vector<std::uint32_t>* members;
  std::uint32_t begin;
  std::uint32_t end;
};

struct Painter {
  Shapes& out;
  const MindMap& map;
  const MapLayout& layout;
  View view;
  const Palette& palette;
  const PaintState& state;
  float z;
  bool highlights;
  detail::ContentCache* contents = nullptr;  // none: every topic is measured
  std::vector<ImVec2> scratch;  // polyline of one branch
  // The items of this paint (ascending) under a pixel and painted over by a later one in
  // the same pixel row and columns: neither they nor their branches are drawn.
  std::vector<std::uint32_t> hidden;
  bool is_hidden(std::uint32_t i) const { return std::binary_search(hidden.begin(), hidden.end(), i); }

  const IdSet* hits = nullptr;   // of this paint, set by `hide_covered`
  const IdSet* extra = nullptr;

  // Whether a topic's box on screen is under kTinyPixels tall (and narrow), and the topic
  // is not highlighted (selection, hover, target, search, glow, drag, edit): one that is
  // always shows.
  bool tiny(const Item& t, const Rect& b) const {
    if (!(b.height() < kTinyPixels) || !(b.width() < kTinyWidth)) return false;  // also NaN
    const NodeId id = t.node->id;
    if (t.state.dragged || state.editing == id || state.target == id || state.hovered == id ||
        state.knob_topic == id || state.selected == id || extra->contains(id) || hits->contains(id) ||
        id == layout.root)
      return false;
    for (const auto& glow : state.glows)
      if (glow.first == id) return false;
    return true;
  }

  // A pixel cell as a key: whole points, clamped to what any screen reaches.
  static std::int32_t cell(float v) { return static_cast<std::int32_t>(std::floor(std::clamp(v, -1e6f, 1e6f))); }
  struct Cell {
    std::array<std::int32_t, 4> at{};
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  struct CellHash {
    std::size_t operator()(const Cell& c) const {
      std::uint64_t h = 1469598103934665603ull;
      for (const std::int32_t v : c.at) h = (h ^ static_cast<std::uint32_t>(v)) * 1099511628211ull;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };

  // Marks the listed items under a pixel that a later one paints over: one whose box
  // covers the same pixel row over the same columns.
  void hide_covered(const std::vector<Item>& items, std::span<const std::uint32_t> which, const IdSet& hit_set,
                    const IdSet& extra_set) {
    hits = &hit_set;
    extra = &extra_set;
    hidden.clear();
    std::unordered_set<Cell, CellHash> cells;
    for (std::size_t k = which.size(); k-- > 0;) {
      if (stopping()) return;
      const Item& t = items[which[k]];
      const Rect b = screen(*t.box);
      if (!meets(grown(b, kClipMargin * z), out.clip()) || !tiny(t, b)) continue;
      if (!cells.insert(Cell{{cell(b.center().y), cell(b.min.x), cell(b.max.x), 0}}).second)
        hidden.push_back(which[k]);
    }
    std::reverse(hidden.begin(), hidden.end());
  }

  Rect screen(const LayoutBox& b) const { return view.to_screen(b); }

  // The listed boundaries. The union of boxes is taken in layout units and then
  // moved to the screen, which gives the union of the screen boxes exactly: the view
  // transform is monotonic in each coordinate, rounding included.
  void boundaries(const std::vector<Item>& items, std::span<const Boundary> list) {
    for (const Boundary& k : list) {
      if (stopping()) return;
      const Item& t = items[k.item];
      Rect region{view.to_screen(k.region.min), view.to_screen(k.region.max)};
      region = grown(region, 9 * z);
      if (!meets(region, out.clip())) continue;
      const Outline o = rounded_outline(region, std::min(0.3f * region.height(), 14.0f));
      out.convex_fill(o.span(), palette::at(t.branch, 0.08f));
      draw_outline(out, o, 0, 1.6f * z, palette::at(t.branch, 0.75f), LineStyle::Dashed);
    }
  }

  // One branch as it is drawn: from `s` on the parent to `e` on the child.
  struct Branch {
    ImVec2 s, e;
    Rect child;  // the child's box on screen
    float w0 = 0, w1 = 0;
    ImU32 color = 0;
    LineStyle style = LineStyle::Solid;
    LineShape shape = LineShape::Curved;
    bool underlined = false;
  };

  // The branch to item `i`; none for a top topic or one that cannot reach the clip
  // rectangle (every shape of a branch lies within the box of its two ends and the
  // underline, grown by the widest stroke).
  std::optional<Branch> branch_to(const std::vector<Item>& items, std::uint32_t i) const {
    const Item& t = items[i];
    if (t.parent == kNone || t.node->id == layout.root) return std::nullopt;
    const Item& p = items[t.parent];
    const Rect pb = screen(*p.box);
    Branch b;
    b.child = screen(*t.box);
    const Rect& tb = b.child;
    const bool from_root = p.node->id == layout.root;
    if (from_root) {
      b.s = pb.center();
    } else {
      b.s = {p.box->right ? pb.max.x : pb.min.x,
             detail::underlined(*p.node, false) ? pb.max.y : (pb.min.y + pb.max.y) / 2};
    }
    b.underlined = detail::underlined(*t.node, false);
    b.e = {t.box->right ? tb.min.x : tb.max.x, b.underlined ? tb.max.y : (tb.min.y + tb.max.y) / 2};
    const float f = width_factor(t.state.line_width.value_or(LineWidth::Normal));
    b.w0 = (from_root ? 7.0f : 3.2f) * f * z;
    b.w1 = (from_root ? 3.2f : 2.2f) * f * z;
    Rect extent{{std::min(b.s.x, b.e.x), std::min(b.s.y, b.e.y)}, {std::max(b.s.x, b.e.x), std::max(b.s.y, b.e.y)}};
    if (b.underlined) {
      extent.min.x = std::min(extent.min.x, tb.min.x);
      extent.max.x = std::max(extent.max.x, tb.max.x);
    }
    if (!meets(grown(extent, std::max(b.w0, b.w1)), out.clip())) return std::nullopt;
    b.color = t.state.dragged ? palette::at(t.branch, kDraggedOpacity) : t.branch;
    b.style = t.state.line_style.value_or(LineStyle::Solid);
    b.shape = t.state.line_shape.value_or(LineShape::Curved);
    return b;
  }

  // Whether a branch is a solid line no piece of which is wider than a point: ImGui
  // strokes every piece of its taper one point wide, so it is drawn as one line
  // (Shapes::hairline) that shows as the pieces would, with the points that bend it.
  static bool hairline(const Branch& b) { return b.style == LineStyle::Solid && std::max(b.w0, b.w1) <= 1; }

  // What a far branch paints inside the clip rectangle, to within a step (kTraceStep, or
  // half the opaque part of a wider stroke) and the chords' own 0.4 from their curve: two
  // far branches with the same trace paint the same pixels there but for the rims of
  // their strokes, so the opaque stroke painted last is the one that shows; a sheaf of
  // branches of several colours keeps its stripes, each within a step of its place.
  //
  // A branch is far when its child lies beyond the clip rectangle's top or bottom, at
  // least twice as far from the parent as that edge, so that only the first half of the
  // curve crosses it. The children of a parent stacked far above or below the view (a
  // flat outline of many lines) then all pass through the view in a narrow sheaf beside
  // the parent: thousands of strokes over the same few pixels. Curves from one start
  // with the same horizontal run differ only in their drop; on their first half
  // (t ≤ 0.5) a curve's x offset at a height h is f(h / drop) with v·f'(v) growing, so
  // two such curves are furthest apart at the height farthest from the start: comparing
  // them at the clip's two edges bounds their distance everywhere between. A trace names
  // the tapered piece at either edge, and merges only within one piece, so the widths
  // agree, or across pieces of widths within kSameWidth or the step of each other; a
  // hairline (see `hairline`) is one piece. Dashes and dots (whose pattern starts at the parent) and the other line
  // shapes are never merged.
  struct Trace {
    float sx = 0, sy = 0;  // the start
    float run = 0, w0 = 0, w1 = 0;
    bool down = false;
    std::int32_t near = 0, far = 0;  // x offsets at the two edges, in steps (see kTraceStep)
    std::uint8_t near_piece = 0, far_piece = 0;

    friend bool operator==(const Trace&, const Trace&) = default;
  };
  struct TraceHash {
    std::size_t operator()(const Trace& k) const {
      const auto bits = [](float v) {
        std::uint32_t u = 0;
        std::memcpy(&u, &v, sizeof u);
        return std::uint64_t{u};
      };
      std::uint64_t h = 1469598103934665603ull;
      for (const std::uint64_t v : {bits(k.sx), bits(k.sy), bits(k.run), bits(k.w0), bits(k.w1),
                                    std::uint64_t{k.down},
                                    std::uint64_t(static_cast<std::uint32_t>(k.near)),
                                    std::uint64_t(static_cast<std::uint32_t>(k.far)),
                                    std::uint64_t{k.near_piece} << 8 | k.far_piece}) {
        h = (h ^ v) * 1099511628211ull;
      }
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };

  // The tapered pieces (see styled_line) of a curve drawn as `n` chords from a stroke
  // tapering from `w0` to `w1`: one where it is drawn as one path.
  static int pieces_of(int n, float w0, float w1) {
    return std::abs(w0 - w1) < 0.05f || n + 1 < 4 ? 1 : std::min(n, 7);
  }

  // The piece of such a curve that holds its point at `t`.
  static std::uint8_t piece_at(double t, int n, float w0, float w1) {
    const int k = pieces_of(n, w0, w1);
    if (k == 1) return 0;
    const double step = static_cast<double>(static_cast<float>(n) / static_cast<float>(k));
    const int chord = std::min(static_cast<int>(t * n), n - 1);
    for (int i = 0; i + 1 < k; ++i) {
      const auto to = static_cast<int>(std::floor(static_cast<float>(step) * static_cast<float>(i + 1) + 0.5f));
      if (chord < to) return static_cast<std::uint8_t>(i);
    }
    return static_cast<std::uint8_t>(k - 1);
  }

  // The width of a piece of such a curve, as styled_line strokes it.
  static float piece_width(std::uint8_t piece, int n, float w0, float w1) {
    const int k = pieces_of(n, w0, w1);
    if (k == 1) return (w0 + w1) / 2;
    return w0 + (w1 - w0) * (static_cast<float>(piece) + 0.5f) / static_cast<float>(k);
  }

  std::optional<Trace> far_trace(const Branch& b) const {
    if (b.style != LineStyle::Solid || b.shape != LineShape::Curved) return std::nullopt;
    // A translucent stroke (a dragged branch) lets the ones below it show.
    if ((b.color & IM_COL32_A_MASK) != IM_COL32_A_MASK) return std::nullopt;
    const float dy = b.e.y - b.s.y;
    const bool down = dy > 0;
    const float drop = std::abs(dy);
    // The clip rectangle grown by what a stroke's vertices may reach beyond its line.
    const Rect c = grown(out.clip(), detail::stroke_reach(std::max(b.w0, b.w1)));
    const float far_h = down ? c.max.y - b.s.y : b.s.y - c.min.y;
    if (!(far_h > 0) || !(far_h <= 0.5f * drop)) return std::nullopt;  // also NaN
    const float near_h = std::clamp(down ? c.min.y - b.s.y : b.s.y - c.max.y, 0.0f, far_h);
    const float run = b.e.x - b.s.x;
    // The curve's parameter at height h below (or above) the start: 3t² − 2t³ = h / drop.
    const auto at = [&](float h) {
      const double v = static_cast<double>(h) / static_cast<double>(drop);
      return 0.5 - std::sin(std::asin(1.0 - 2.0 * v) / 3.0);
    };
    const auto offset = [&](double t) { return static_cast<double>(run) * (1.65 * t - 1.95 * t * t + 1.3 * t * t * t); };
    const double t_near = at(near_h);
    const double t_far = at(far_h);
    Trace k;
    double step = kTraceStep;
    if (!hairline(b)) {  // a hairline is one piece
      const int n = chords(b.s, b.e);
      k.near_piece = piece_at(t_near, n, b.w0, b.w1);
      k.far_piece = piece_at(t_far, n, b.w0, b.w1);
      // Where the strokes in view are wide, the step grows to half of what a stroke paints
      // opaque (its width less the point ImGui shades at its rim), up to kLongestTraceStep:
      // two strokes kept in neighbouring steps then still overlap, so the sheaf paints the
      // same opaque pixels with a stroke per step rather than per quarter point (a flat
      // map's root zoomed to a half drew thousands), and only its rim may move, by under
      // a step.
      const float thinnest =
          std::min(piece_width(k.near_piece, n, b.w0, b.w1), piece_width(k.far_piece, n, b.w0, b.w1));
      step = std::clamp((static_cast<double>(thinnest) - 1) / 2, kTraceStep, kLongestTraceStep);
      // Across pieces only while one piece differs from the next in width by under
      // kSameWidth or the step: merged strokes may change pieces at other heights, where
      // their rims then stand that much apart.
      const double next_piece = std::abs(b.w0 - b.w1) / static_cast<float>(pieces_of(n, b.w0, b.w1));
      if (k.near_piece != k.far_piece && !(next_piece < std::max<double>(kSameWidth, step))) return std::nullopt;
    }
    k.sx = b.s.x;
    k.sy = b.s.y;
    k.run = run;
    k.w0 = b.w0;
    k.w1 = b.w1;
    k.down = down;
    k.near = static_cast<std::int32_t>(std::lround(offset(t_near) / step));
    k.far = static_cast<std::int32_t>(std::lround(offset(t_far) / step));
    return k;
  }

  // The band of rows a solid curved branch to a topic under a pixel ends in, keyed with its
  // start and end column and its way (up or down); none where the bands would be under a
  // pixel tall (there the end's pixel row is the key). Two curves from one start across
  // one run to drops d < d' ≤ (1 + 1/B)·d lie within 0.95·run/√B of each other (the
  // nearer one's end is where they part most), so bands B ≥ (0.95·run / half a pixel)²
  // rows deep relative to their drop keep curves within half a pixel of each other.
  std::optional<Cell> band(const Branch& b) const {
    if (b.shape != LineShape::Curved || b.style != LineStyle::Solid) return std::nullopt;
    constexpr float kBandGap = 0.5f;
    const float reach = 0.95f * std::abs(b.e.x - b.s.x) / kBandGap;
    const float depth = std::max(reach * reach, 1.0f);
    const float drop = std::abs(b.e.y - b.s.y);
    if (!(drop >= depth) || !(drop < 1e6f)) return std::nullopt;  // also NaN
    const auto index = static_cast<std::int32_t>(std::floor(std::log(drop) / std::log1p(1 / depth)));
    return Cell{{cell(b.s.x), cell(b.s.y), cell(b.e.x), b.e.y > b.s.y ? index + 1 : -index - 1}};
  }

  // The branches of the listed items (but for run members) and of the runs' candidates,
  // in item order. Of far branches with the same trace (far_trace) only the last in
  // paint order is drawn: where their strokes overlap, the last one is what shows, and
  // the others would only cost time (a flat map of 300,000 topics shown around its root
  // drew 300,000 such strokes every frame).
  void branches(const std::vector<Item>& items, std::span<const std::uint32_t> which,
                const std::vector<std::uint8_t>* in_run, std::span<const RunRange> runs) {
    std::unordered_set<Trace, TraceHash> traces;
    std::vector<std::uint32_t> draw;
    for (std::size_t k = which.size(); k-- > 0;) {
      if (stopping()) return;
      if (in_run != nullptr && (*in_run)[which[k]]) continue;
      if (is_hidden(which[k])) continue;
      const std::optional<Branch> b = branch_to(items, which[k]);
      if (!b) continue;
      const std::optional<Trace> trace = far_trace(*b);
      if (!trace || traces.insert(*trace).second) draw.push_back(which[k]);
    }
    for (const RunRange& r : runs) from_run(items, r, traces, draw);
    if (stopped) return;
    std::sort(draw.begin(), draw.end());
    draw.erase(std::unique(draw.begin(), draw.end()), draw.end());
    std::erase_if(draw, [&](std::uint32_t i) { return is_hidden(i); });
    // Branches to topics under a pixel, from one start to ends in one pixel (the children
    // of a flat map's root stacked several to a pixel row, in view or beyond it) trace the
    // same pixels within a point: the last in paint order is drawn. Of the curved ones from
    // one start to one column, those that end in one band of rows (see `band`) lie within
    // half a pixel of the farthest of them, which alone is drawn: a few strokes per octave
    // of distance instead of one per pixel row, all over the same few columns beside the
    // start (the wedge between a fitted flat map's root and its children). The others'
    // underlines are drawn still: they are the topics' bodies.
    struct Drawn {
      Branch b;
      std::optional<Cell> band;
      bool whole = true;  // else its underline alone
    };
    std::vector<Drawn> drawn;
    drawn.reserve(draw.size());
    std::unordered_set<Cell, CellHash> ends;
    std::unordered_map<Cell, std::pair<float, std::size_t>, CellHash> farthest;  // by band: its drop, in `drawn`
    for (std::size_t k = draw.size(); k-- > 0;) {
      if (stopping()) return;
      const Branch b = *branch_to(items, draw[k]);
      if (!tiny(items[draw[k]], b.child)) {
        drawn.push_back({b, std::nullopt});
        continue;
      }
      if (!ends.insert(Cell{{cell(b.s.x), cell(b.s.y), cell(b.e.x), cell(b.e.y)}}).second) continue;
      const std::optional<Cell> key = band(b);
      if (key) {
        const float drop = std::abs(b.e.y - b.s.y);
        const auto [it, fresh] = farthest.try_emplace(*key, drop, drawn.size());
        if (!fresh && drop > it->second.first) it->second = {drop, drawn.size()};
      }
      drawn.push_back({b, key});
    }
    for (std::size_t k = 0; k < drawn.size(); ++k) {
      if (drawn[k].band) drawn[k].whole = farthest.at(*drawn[k].band).second == k;
    }
    std::reverse(drawn.begin(), drawn.end());
    for (const Drawn& d : drawn) {
      if (stopping()) return;
      const Branch& b = d.b;
      if (d.whole) {
        polyline(b.s, b.e, b.shape);
        if (hairline(b)) {
          out.hairline(scratch, b.color, (b.w0 + b.w1) / 2);
        } else {
          styled_line(out, scratch, b.color, b.style, b.w0, b.w1);
        }
      }
      if (b.underlined) {
        const Rect& tb = b.child;
        const std::array<ImVec2, 2> underline{ImVec2{tb.min.x, tb.max.y}, ImVec2{tb.max.x, tb.max.y}};
        styled_line(out, underline, b.color, b.style, b.w1, b.w1);
      }
    }
  }

  // The branches to draw of a run's candidates (see PaintPlan::Run). Along a run the
  // children's drop from the parent only grows away from it, and with it a far trace's
  // offsets shrink and its pieces move towards the parent: the members with one trace
  // lie side by side, so each such block is found by halving instead of a look at each.
  // The last of a block in paint order is drawn; the other branches one by one.
  void from_run(const std::vector<Item>& items, const RunRange& r, std::unordered_set<Trace, TraceHash>& traces,
                std::vector<std::uint32_t>& draw) {
    const auto trace_of = [&](std::uint32_t k) -> std::optional<Trace> {
      const std::optional<Branch> b = branch_to(items, (*r.members)[k]);
      if (!b) return std::nullopt;
      return far_trace(*b);
    };
    for (std::int64_t i = static_cast<std::int64_t>(r.end) - 1; i >= static_cast<std::int64_t>(r.begin);) {
      if (stopping()) return;
      const auto k = static_cast<std::uint32_t>(i);
      const std::optional<Branch> b = branch_to(items, (*r.members)[k]);
      if (!b) {
        --i;
        continue;
      }
      const std::optional<Trace> trace = far_trace(*b);
      if (!trace) {
        draw.push_back((*r.members)[k]);
        --i;
        continue;
      }
      // The first member of the block that ends at k.
      std::uint32_t lo = r.begin;
      std::uint32_t hi = k;
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (trace_of(mid) == trace) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      if (traces.insert(*trace).second) draw.push_back((*r.members)[k]);
      i = static_cast<std::int64_t>(lo) - 1;
    }
  }

  // The number of chords a curved branch from `s` to `e` is drawn with: a cubic drawn as
  // n chords strays at most (1/8)·max|B''|/n² from the curve, and
  // |B''| ≤ 6·max(|P0 − 2P1 + P2|, |P1 − 2P2 + P3|).
  static int chords(ImVec2 s, ImVec2 e) {
    const float d = e.x - s.x;
    const ImVec2 p1{s.x + 0.55f * d, s.y};
    const ImVec2 p2{e.x - 0.55f * d, e.y};
    // The length in double precision, which is how the C library computes a float
    // hypot, without its guards for values no screen reaches.
    const auto second = [](ImVec2 a, ImVec2 b, ImVec2 c) {
      const double x = a.x - 2 * b.x + c.x;
      const double y = a.y - 2 * b.y + c.y;
      return static_cast<float>(std::sqrt(x * x + y * y));
    };
    constexpr float kTolerance = 0.4f;
    const float bend = std::max(second(s, p1, p2), second(p1, p2, e));
    return std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75f * bend / kTolerance))), 1, 256);
  }

  void polyline(ImVec2 s, ImVec2 e, LineShape shape) {
    scratch.clear();
    switch (shape) {
      case LineShape::Straight:
        scratch = {s, e};
        return;
      case LineShape::Elbow: {
        const float m = s.x + (e.x - s.x) / 2;
        scratch = {s, {m, s.y}, {m, e.y}, e};
        return;
      }
      case LineShape::Curved: break;
    }
    const float d = e.x - s.x;
    const ImVec2 p1{s.x + 0.55f * d, s.y};
    const ImVec2 p2{e.x - 0.55f * d, e.y};
    const int n = chords(s, e);
    scratch.resize(static_cast<std::size_t>(n) + 1);
    ImVec2* out = scratch.data();
    for (int i = 0; i <= n; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(n);
      const float u = 1 - t;
      const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, w = t * t * t;
      out[i] = {a * s.x + b * p1.x + c * p2.x + w * e.x, a * s.y + b * p1.y + c * p2.y + w * e.y};
    }
  }

  ImU32 connection_color(const Connection& c) const { return c.color ? palette::rgb(*c.color) : palette.dim; }

  std::optional<ConnectionPath> path_of(const Connection& c) const {
    std::optional<MovedEnd> moved;
    if (state.moved_end && state.moved_end->first == c.id) moved = state.moved_end->second;
    return connection_path_with(layout.boxes, view, c, moved);
  }

  void connections(std::vector<std::optional<ConnectionPath>>& paths) {
    paths.reserve(map.connections.size());
    for (const Connection& c : map.connections) {
      if (stopping()) return;
      paths.push_back(path_of(c));
      if (!paths.back()) continue;
      const ConnectionPath& path = *paths.back();
      // The markers reach 1.2 × 11 × zoom beyond the ends; the halo is 8 × zoom wide.
      if (!meets(grown(bounds_of(path), 14 * z), out.clip())) continue;
      const ImU32 color = connection_color(c);
      if (highlights && state.selected_connection == c.id) {
        out.path(path, false, palette::at(palette.accent, 0.25f), 8 * z);
      }
      styled_line(out, path, color, c.style, 2 * z, 2 * z);
      if (state.thumbnail) continue;
      const std::size_t last = path.size() - 1;
      arrow_head(out, c.end, color, palette.panel, path[last], path[last - 2], 11 * z);
      arrow_head(out, c.start, color, palette.panel, path[0], path[2], 11 * z);
    }
  }

  void topics(const std::vector<Item>& items, std::span<const std::uint32_t> which, const IdSet& hits,
              const IdSet& extra) {
    const Rect clip = out.clip();
    const float r10 = std::trunc(std::clamp(10 * z, 3.0f, 40.0f));
    const float r8 = std::trunc(std::clamp(8 * z, 1.0f, 40.0f));
    const float thin = 2 * std::max(z, 0.75f);
    for (const std::uint32_t i : which) {
      if (stopping()) return;
      const Item& t = items[i];
      const NodeId id = t.node->id;
      const Rect b = screen(*t.box);
      if (!meets(grown(b, kClipMargin * z), clip) || is_hidden(i)) continue;
      const bool is_root = id == layout.root;
      detail::Roles roles;
      roles.root = is_root;
      roles.floating = t.node->float_pos.has_value();
      roles.depth = t.state.depth;
      roles.number = t.number;
      // A thumbnail shows bodies only: the shape is all it needs of the content.
      Content c;
      // The body alone shows: this frame measured its share, or the topic's texts are too
      // small to draw a pixel.
      bool unmeasured = false;
      if (state.thumbnail) {
        c.shape = detail::resolved_shape(*t.node, roles);
      } else if (!t.node->image && !detail::text_shows(out.ui(), *t.node, roles, z)) {
        // Measuring such texts drew nothing and cost the first frames of a fitted large
        // map a measure of every topic in view.
        c.shape = detail::resolved_shape(*t.node, roles);
        unmeasured = true;
      } else if (contents != nullptr && !t.node->image) {
        // Kept from earlier frames at this zoom (a topic with an image is measured each
        // time: its texture may come or go). The galleys are shared with the list.
        if (std::optional<Content> kept = contents->get(out.ui(), map, *t.node, roles, palette, z)) {
          c = std::move(*kept);
        } else {
          c.shape = detail::resolved_shape(*t.node, roles);
          unmeasured = true;
        }
      } else {
        c = detail::measure(out.ui(), map, *t.node, roles, palette, z);
      }
      const float opacity = t.state.dragged ? kDraggedOpacity : 1.0f;

      // Search highlights and glows.
      const Rect halo = grown(b, 5 * z);
      if (highlights && hits.contains(id)) {
        out.rect_filled(halo, r10, palette::at(kSearchColor, 0.3f));
        if (state.search_current == id) out.rect_stroke(halo, r10, kSearchColor, thin, StrokeAlign::Inside);
      }
      for (const auto& [glow_id, color] : state.glows) {
        if (glow_id != id) continue;
        out.rect_filled(halo, r10, palette::at(color, 0.3f));
        out.rect_stroke(halo, r10, color, thin, StrokeAlign::Inside);
      }

      body(t, c, b, opacity);

      if (state.thumbnail) {
        if (is_root) {
          const float w = 0.55f * b.width();
          const float h = std::max(0.14f * b.height(), 2.0f);
          const ImVec2 m = b.center();
          out.rect_filled({{m.x - w / 2, m.y - h / 2}, {m.x + w / 2, m.y + h / 2}}, 2, palette::at(palette.dim, 0.6f));
        }
        continue;
      }

      ring(t, c, b, r8, extra);

      if (c.image) {
        const Rect r{add(b.min, c.image_rect.min), add(b.min, c.image_rect.max)};
        out.image(*c.image, r, std::trunc(std::clamp(6 * z, 0.0f, 30.0f)), palette::at(kWhite, opacity));
      }

      if (state.editing != id && !unmeasured) {
        const auto fade = t.state.dragged ? std::optional<ImU32>(palette::at(palette.text, kDraggedOpacity))
                                          : std::nullopt;
        const ImU32 text_color = t.node->style.text_color ? palette::rgb(*t.node->style.text_color) : palette.text;
        // The content is done with: its galleys move into the list.
        out.text(add(b.min, c.text_pos), std::move(c.text), text_color, fade);
        for (PlacedBadge& badge : c.badges) {
          out.text(add(b.min, badge.rect.min), std::move(badge.text), palette.dim, fade);
        }
      }

      knob(t);
    }
  }

  // The default fill of the last branch colour asked for: branch colours repeat from
  // topic to topic.
  ImU32 tint_of = 0;
  ImU32 tint = 0;
  bool has_tint = false;

  // Asked for by an export's worker: see paint_map. Once `stop` said true every pass ends
  // at once.
  const std::function<bool()>* stop = nullptr;
  bool stopped = false;
  std::size_t looked = 0;       // since `stop` was last asked
  std::size_t ask_at = kPaintStopStep;  // the list's size at which it is asked next

  bool stopping() {
    if (stop == nullptr || stopped) return stopped;
    if (++looked < kPaintStopStep && out.size() < ask_at) return false;
    looked = 0;
    ask_at = out.size() + kPaintStopStep;
    stopped = (*stop)();
    return stopped;
  }

  ImU32 branch_fill(ImU32 branch) {
    if (!has_tint || tint_of != branch) {
      tint_of = branch;
      tint = palette::mix(branch, palette.panel, 0.12f);
      has_tint = true;
    }
    return tint;
  }

  void body(const Item& t, const Content& c, const Rect& b, float opacity) {
    const NodeStyle& style = t.node->style;
    const bool is_root = t.node->id == layout.root;
    ImU32 fill;
    if (style.fill) {
      fill = palette::rgb(*style.fill);
    } else if (is_root || t.node->float_pos) {
      fill = palette.panel;
    } else {
      fill = branch_fill(t.branch);
    }
    ImU32 border;
    if (style.border_color) {
      border = palette::rgb(*style.border_color);
    } else if (is_root) {
      border = palette.border;
    } else {
      border = t.branch;
    }
    Body body;
    body.shape = c.shape;
    body.rect = b;
    // A colour at full opacity is the colour itself: most topics skip the rounding.
    const auto faded = [opacity](ImU32 color) { return opacity == 1.0f ? color : palette::at(color, opacity); };
    body.fill = faded(fill);
    body.explicit_fill = style.fill.has_value();
    body.border = faded(border);
    body.border_width = border_width(style.border_width) * z;
    body.border_style = style.border_style;
    body.laid_out_root = is_root;
    body.thumbnail = state.thumbnail;
    body.shadow = faded(palette.shadow);
    body.zoom = z;
    draw_body(out, body);
  }

  void ring(const Item& t, const Content& c, const Rect& b, float r8, const IdSet& extra) {
    if (!highlights) return;
    const NodeId id = t.node->id;
    const Rect r = grown(b, 3 * z);
    const bool unframed = c.shape == TopicShape::Underline || c.shape == TopicShape::NoShape;
    if (state.target == id) {
      out.rect_filled(r, r8, palette::at(kTargetColor, 0.18f));
      out.rect_stroke(r, r8, kTargetColor, 2 * z, StrokeAlign::Outside);
    } else if (!t.state.dragged && (state.selected == id || extra.contains(id))) {
      if (unframed) out.rect_filled(r, r8, palette::at(palette.accent, 0.1f));
      out.rect_stroke(r, r8, palette.accent, 2 * z, StrokeAlign::Outside);
    } else if (!t.state.dragged && state.hovered == id && unframed) {
      out.rect_filled(r, r8, palette::at(palette.dim, 0.1f));
    }
  }

  void knob(const Item& t) {
    const NodeId id = t.node->id;
    if (id == layout.root) return;  // the laid-out root has no knob
    const auto centre = detail::knob_at(*t.node, *t.box);
    if (!centre) return;
    const ImVec2 k = view.to_screen(*centre);
    const bool on_knob = highlights && state.knob_topic == id;
    if (t.node->collapsed) {
      out.circle_filled(k, 9 * z + (on_knob ? 1.5f : 0.0f), t.branch);
      toolkit::text::TextFormat format;
      format.family = std::string(toolkit::fonts::kProportional);
      format.size = 10.5f * z;
      format.color = kWhite;
      GalleyPtr count = out.ui().text->layout(std::to_string(t.folded), format);
      const ImVec2 size = count->size();
      out.text({k.x - size.x / 2, k.y - size.y / 2}, std::move(count), kWhite);
    } else if (on_knob) {
      out.circle_filled(k, 7 * z, t.branch);
      out.circle_filled(k, 2.5f * z, palette.panel);
    } else if (!t.state.dragged && highlights && (state.selected == id || state.hovered == id)) {
      out.circle_filled(k, 5.5f * z, palette.panel);
      out.circle_stroke(k, 5.5f * z, t.branch, 2 * z);
    }
  }

  void moved_end(const std::vector<std::optional<ConnectionPath>>& paths) {
    if (!state.moved_end) return;
    for (std::size_t i = 0; i < map.connections.size(); ++i) {
      const Connection& c = map.connections[i];
      if (c.id != state.moved_end->first || !paths[i]) continue;
      styled_line(out, *paths[i], palette::at(connection_color(c), 0.9f), c.style, 2 * z, 2 * z);
      return;
    }
  }

  void labels(const std::vector<std::optional<ConnectionPath>>& paths, const std::vector<Item>& items) {
    if (state.thumbnail) return;
    std::vector<Rect> near;
    for (std::size_t i = 0; i < map.connections.size(); ++i) {
      if (stopping()) return;
      const Connection& c = map.connections[i];
      if (!paths[i] || unicode::trim(c.label).empty()) continue;
      GalleyPtr text = label_galley(out.ui(), c.label, palette.text, z);
      // The topics a pill on this line could cover: the label keeps off them.
      const Rect reach = grown(bounds_of(*paths[i]), text->size().x + text->size().y + 14 * z);
      near.clear();
      for (const Item& t : items)
        if (const Rect r = view.to_screen(*t.box); meets(r, reach)) near.push_back(r);
      const Rect pill = label_pill(*paths[i], text->size(), z, near);
      if (!meets(pill, out.clip())) continue;
      const float radius = std::floor(std::min(0.5f * pill.height(), 120.0f));
      out.rect_filled(pill, radius, palette.panel);
      out.rect_stroke(pill, radius, connection_color(c), 1.2f * z, StrokeAlign::Inside);
      const ImVec2 size = text->size();
      const ImVec2 m = pill.center();
      out.text({m.x - size.x / 2, m.y - size.y / 2}, std::move(text), palette.text);
    }
  }
};

// Paints the map from its visible items; `which` (ascending) holds every item that may
// show in the list's clip rectangle.
void paint_items(Shapes& out, const MindMap& map, const MapLayout& layout, View view, const Palette& palette,
                 const PaintState& state, const std::vector<Item>& items, std::span<const Boundary> boundaries,
                 std::span<const std::uint32_t> which, detail::ContentCache* contents,
                 const std::vector<std::uint8_t>* in_run = nullptr, std::span<const RunRange> runs = {},
                 const std::function<bool()>* stop = nullptr) {
  // Room for a typical topic on screen (its body, a tapered branch and underline, text)
  // in one step instead of repeated growth of large buffers.
  std::size_t on_screen = 0;
  for (const std::uint32_t i : which) {
    on_screen += meets(grown(view.to_screen(*items[i].box), kClipMargin * view.zoom), out.clip());
  }
  out.reserve(on_screen * 12, on_screen * 48, on_screen * 2);
  Painter p{out, map, layout, view, palette, state, view.zoom, !state.hide_highlights, contents, {}, {}, nullptr,
            nullptr};
  p.stop = stop != nullptr && *stop ? stop : nullptr;
  p.ask_at = out.size() + kPaintStopStep;
  const IdSet hits(state.search_hits);
  const IdSet extra(state.extra);
  p.hide_covered(items, which, hits, extra);
  if (p.stopped) return;
  p.boundaries(items, boundaries);
  if (p.stopped) return;
  p.branches(items, which, in_run, runs);
  if (p.stopped) return;
  std::vector<std::optional<ConnectionPath>> paths;
  p.connections(paths);
  if (p.stopped) return;
  p.topics(items, which, hits, extra);
  if (p.stopped) return;
  p.moved_end(paths);
  p.labels(paths, items);
}

}  // namespace

ImU32 branch_color(const MindMap& map, NodeId id, NodeId laid_out_root, const Palette& palette) {
  const Node* node = map.node(id);
  if (node == nullptr) return palette.accent;
  const IdSet none(std::span<const NodeId>{});
  return branch_of(state_from_ancestors(map, *node, none), map, id, laid_out_root, palette);
}

void paint_map(Shapes& out, const MindMap& map, const MapLayout& layout, View view, const Palette& palette,
               const PaintState& state) {
  paint_map(out, map, layout, view, palette, state, {});
}

void paint_map(Shapes& out, const MindMap& map, const MapLayout& layout, View view, const Palette& palette,
               const PaintState& state, const std::function<bool()>& stop) {
  const IdSet dragged(state.dragged);
  const std::vector<Item> items = visible_items(map, layout, palette, dragged);
  if (stop && stop()) return;
  std::vector<std::uint32_t> all(items.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  paint_items(out, map, layout, view, palette, state, items, boundaries_of(items, layout.root), all, nullptr,
              nullptr, {}, &stop);
}

void paint_apart(Shapes& out, const MindMap& map, const MapLayout& layout, NodeId id, const LayoutBox& box,
                 View view, const Palette& palette, const PaintState& state) {
  const Node* node = map.node(id);
  if (node == nullptr) return;
  const IdSet dragged(state.dragged);
  std::vector<Item> items;
  items.reserve(2);
  // Its parent, when laid out, stands before it, for its branch.
  const Node* parent = node->parent ? map.node(*node->parent) : nullptr;
  const LayoutBox* parent_box = parent != nullptr ? layout.box(parent->id) : nullptr;
  if (parent_box != nullptr) {
    Item p;
    p.node = parent;
    p.box = parent_box;
    p.state = parent->id == map.root ? top_state(map, *parent, dragged) : state_from_ancestors(map, *parent, dragged);
    p.branch = branch_of(p.state, map, parent->id, layout.root, palette);
    items.push_back(p);
  }
  Item t;
  t.node = node;
  t.box = &box;
  t.parent = items.empty() ? kNone : 0;
  t.state = state_from_ancestors(map, *node, dragged);
  t.number = parent != nullptr ? detail::number_of(parent, id) : 0;
  t.branch = branch_of(t.state, map, id, layout.root, palette);
  items.push_back(t);
  const std::array<std::uint32_t, 1> which{static_cast<std::uint32_t>(items.size() - 1)};
  Painter p{out, map, layout, view, palette, state, view.zoom, !state.hide_highlights, nullptr, {}, {}, nullptr,
            nullptr};
  const IdSet hits(state.search_hits);
  const IdSet extra(state.extra);
  p.hide_covered(items, which, hits, extra);
  p.branches(items, which, nullptr, {});
  p.topics(items, which, hits, extra);
}

// [SECTION] Kept paint state

namespace detail {

std::optional<Content> ContentCache::get(Ui ui, const MindMap& map, const Node& node, const Roles& roles,
                                         const Palette& palette, float zoom) {
  if (zoom != zoom_ || !(palette == palette_)) {
    clear();
    zoom_ = zoom;
    palette_ = palette;
  }
  const auto kept = entries_.find(node.id);
  const bool measured = kept != entries_.end() && kept->second.valid && kept->second.roles == roles;
  const std::size_t cost = measured ? 0 : measure_cost(node);
  if (!measured && measured_ > 0 &&
      (measured_ >= kMeasuresPerFrame || measured_bytes_ + cost > kMeasureBytesPerFrame)) {
    ++deferring_;
    return std::nullopt;
  }
  Entry& e = kept != entries_.end() ? kept->second : entries_[node.id];
  if (!measured) {
    ++measured_;
    measured_bytes_ += cost;
    e.content = measure(ui, map, node, roles, palette, zoom);
    e.roles = roles;
    e.valid = true;
  }
  if (e.used != frame_) ++used_;
  e.used = frame_;
  return e.content;
}

void ContentCache::end_frame() {
  // Rebuilt with the entries of this frame once most entries are old: the cost is
  // spread over the frames that filled it.
  if (entries_.size() > 4 * used_ + 4096) {
    layout::IdTable<Entry> kept;
    kept.reserve(used_);
    for (auto& [id, e] : entries_) {
      if (e.used == frame_) kept.try_emplace(id, std::move(e));
    }
    entries_ = std::move(kept);
  }
  ++frame_;
  used_ = 0;
  measured_ = 0;
  measured_bytes_ = 0;
  deferred_ = std::exchange(deferring_, 0);
}

void ContentCache::forget(NodeId id) {
  if (auto it = entries_.find(id); it != entries_.end()) it->second.valid = false;
}

void ContentCache::clear() {
  entries_ = {};
  used_ = 0;
  measured_ = 0;
  measured_bytes_ = 0;
}

// The visible items with a spatial index over what each may paint.
//
// Index: the items' reach (the box and the parent's box, grown by the topic pass's clip
// margin, which also covers the branch to the parent and its strokes), in layout units,
// sorted into horizontal bands of the layout's height. An item is listed in every band
// it reaches; one that reaches across more than kWideBands bands (the branches near the
// root of a tall map) is kept in a short list tested on every query instead.
//
// Runs: the many children of one parent on one side (a flat outline of thousands of
// lines under the root) would all reach the parent, and so every view near it; their
// branches are looked up by run instead (`runs_meeting`), and their own reach is their
// box alone. A run's members share how their branch is drawn, so that its far branches
// can be merged by blocks (Painter::from_run).
struct PaintPlan {
  static constexpr std::uint32_t kWideBands = 16;
  static constexpr std::size_t kRunMembers = 64;  // fewer siblings are indexed one by one

  struct Run {
    ImVec2 start;                        // of the members' branches, layout units
    float end_x = 0;                     // where every member's branch ends across
    std::vector<std::uint32_t> members;  // items, in item order
    std::vector<float> ends;             // by member: where its branch ends down, ascending
  };
  std::vector<Run> runs;
  std::vector<std::uint8_t> in_run;  // by item
  std::vector<RunRange> ranges;      // the last paint's
  NodeId root;                       // the laid-out root

  std::vector<Item> items;
  std::vector<Boundary> boundaries;
  std::vector<std::uint32_t> item_of_entry;  // by entry of the layout's table (sound plans)
  // Every box has an item of its own: the map is sound and the items' order is the
  // map's depth-first order restricted to laid-out topics.
  bool sound = false;
  std::vector<NodeId> dragged;  // what the items' state was worked out with
  Palette palette;

  std::vector<Rect> reach;  // by item
  float top = 0;
  float band = 1;
  std::uint32_t bands = 0;
  std::vector<std::uint32_t> band_start;  // bands + 1 offsets into band_items
  std::vector<std::uint32_t> band_items;
  std::vector<std::uint32_t> wide;
  std::vector<std::uint8_t> in_wide;  // by item
  std::vector<std::uint32_t> seen;  // by item: the last query that listed it
  std::vector<std::uint8_t> touched;  // by item: scratch of `follow`, all clear between calls
  std::uint32_t query = 0;
  // The items' boxes for `gather`: each side of the root in the items' order, so that a
  // node of the tree bounds topics that stand together (a flat map's sides do not mix).
  detail::BoxTree box_tree;
  std::vector<detail::BoxTree::Found> gathered;  // the last `gather`'s result

  Rect box_of(std::uint32_t i) const {
    const LayoutBox& b = *items[i].box;
    return {{b.x, b.y}, {b.x + b.w, b.y + b.h}};
  }

  void build_box_tree() {
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::uint32_t i) { return items[i].box->right; });
    box_tree.build(order, [&](std::uint32_t i) { return box_of(i); }, [&](std::uint32_t i) { return items[i].parent; });
  }

  std::uint32_t band_of(float y) const {
    const float b = std::floor((y - top) / band);
    if (!(b > 0)) return 0;  // also NaN
    return b >= static_cast<float>(bands - 1) ? bands - 1 : static_cast<std::uint32_t>(b);
  }

  // The start of the branches from item `p` (layout units), as Painter::branch_to
  // places it on the screen.
  ImVec2 branch_start(std::uint32_t p) const {
    const LayoutBox& b = *items[p].box;
    if (items[p].node->id == root) return {b.x + b.w / 2, b.y + b.h / 2};
    return {b.right ? b.x + b.w : b.x, detail::underlined(*items[p].node, false) ? b.y + b.h : b.y + b.h / 2};
  }

  // After the style item `i` passes down changed: the style part of the states of its
  // subtree's items carried again from their parents, which come first in item order
  // (their places, depths, numbers and fades are as they were), and the colours of their
  // branches. The items of that subtree, to count.
  std::size_t restyle(const MindMap& map, std::uint32_t i) {
    const std::uint32_t end = items[i].end;
    for (std::uint32_t j = i; j < end; ++j) {
      Item& t = items[j];
      if (t.parent != kNone) {
        carry_style(t.state, &items[t.parent].state, map, *t.node);
      } else if (const Node* up = t.node->id == root && t.node->id != map.root && t.node->parent
                                      ? map.node(*t.node->parent)
                                      : nullptr) {
        // The laid-out root of a focused view inherits from ancestors it does not show.
        const Inherited above = state_from_ancestors(map, *up, IdSet(dragged));
        carry_style(t.state, &above, map, *t.node);
      } else {
        carry_style(t.state, nullptr, map, *t.node);
      }
      t.branch = branch_of(t.state, map, t.node->id, root, palette);
    }
    return end - i;
  }

  // Whether the members of a run still draw their branches alike (as `build_runs` asks,
  // their places aside).
  bool lines_alike(const Run& r) const {
    const Item& first = items[r.members.front()];
    if (first.state.line_style.value_or(LineStyle::Solid) != LineStyle::Solid ||
        first.state.line_shape.value_or(LineShape::Curved) != LineShape::Curved)
      return false;
    return std::all_of(r.members.begin(), r.members.end(), [&](std::uint32_t i) {
      const Inherited& s = items[i].state;
      return s.line_width == first.state.line_width && s.line_style == first.state.line_style &&
             s.line_shape == first.state.line_shape;
    });
  }

  // Item `i`'s reach worked out again; one that leaves the bands it is listed in is looked
  // at by every query from then on, as a wide one is.
  void reach_again(std::uint32_t i) {
    const Rect was = reach[i];
    reach[i] = reach_of(i);
    if (in_wide[i]) return;
    if (band_of(reach[i].min.y) < band_of(was.min.y) || band_of(reach[i].max.y) > band_of(was.max.y)) {
      wide.push_back(i);
      in_wide[i] = 1;
    }
  }

  // The runs for which `touched` holds and whose lines no longer draw alike are split
  // into the stretches that still do (`alike_parts`); the members left out are indexed
  // one by one from now on, as those of no run are. False when the index had to be made
  // again whole.
  template <class Touched>
  bool split_runs(Touched&& touched) {
    std::vector<Run> kept;
    kept.reserve(runs.size());
    for (Run& r : runs) {
      if (!touched(r) || lines_alike(r)) {
        kept.push_back(std::move(r));
        continue;
      }
      // The stretches that still draw alike stay runs; only the others are indexed.
      for (const std::uint32_t i : r.members) in_run[i] = 0;
      for (Run& part : alike_parts(r)) {
        for (const std::uint32_t i : part.members) in_run[i] = 1;
        kept.push_back(std::move(part));
      }
      for (const std::uint32_t i : r.members)
        if (!in_run[i]) reach_again(i);
    }
    runs = std::move(kept);
    if (wide.size() <= std::max<std::size_t>(4096, items.size() / 16)) return true;
    build_index();
    return false;
  }

  void build_runs() {
    const std::size_t n = items.size();
    runs.clear();
    in_run.assign(n, 0);
    std::vector<std::uint32_t> count(2 * n, 0);  // by parent and side
    for (std::size_t i = 0; i < n; ++i) {
      if (items[i].parent != kNone) ++count[2 * items[i].parent + (items[i].box->right ? 1 : 0)];
    }
    std::vector<std::uint32_t> run_of(2 * n, kNone);
    for (std::size_t i = 0; i < n; ++i) {
      if (items[i].parent == kNone || items[i].node->id == root) continue;
      const std::size_t key = 2 * items[i].parent + (items[i].box->right ? 1 : 0);
      if (count[key] < kRunMembers) continue;
      if (run_of[key] == kNone) {
        run_of[key] = static_cast<std::uint32_t>(runs.size());
        runs.emplace_back().start = branch_start(items[i].parent);
      }
      runs[run_of[key]].members.push_back(static_cast<std::uint32_t>(i));
    }
    // Only stretches of members that draw their branches alike, end them at one x, and
    // stand in order down the page are kept (see `alike_parts`).
    std::vector<Run> kept;
    for (const Run& r : runs) {
      for (Run& part : alike_parts(r)) {
        for (const std::uint32_t i : part.members) in_run[i] = 1;
        kept.push_back(std::move(part));
      }
    }
    runs = std::move(kept);
  }

  // The longest stretches of run `r`'s members (kRunMembers at least) that draw their
  // branches alike, end them at one x and stand in order down the page. A member that
  // differs (a line of its own) leaves the run apart around it, not the whole run: a
  // line given to a few of a flat map's 300,000 siblings would otherwise index every
  // one of them with its branch from the root, and each frame would look at them all.
  std::vector<Run> alike_parts(const Run& r) const {
    std::vector<Run> parts;
    Run part;
    const auto close = [&] {
      if (part.members.size() >= kRunMembers) parts.push_back(std::move(part));
      part = Run{};
    };
    for (const std::uint32_t i : r.members) {
      const Item& t = items[i];
      const LayoutBox& b = *t.box;
      if (t.state.dragged || t.state.line_style.value_or(LineStyle::Solid) != LineStyle::Solid ||
          t.state.line_shape.value_or(LineShape::Curved) != LineShape::Curved) {
        close();
        continue;
      }
      const bool underlined = detail::underlined(*t.node, false);
      const float end = underlined ? b.y + b.h : b.y + b.h / 2;
      const float end_x = b.right ? b.x : b.x + b.w;
      if (!part.members.empty()) {
        const Item& first = items[part.members.front()];
        if (detail::underlined(*first.node, false) != underlined || t.state.line_width != first.state.line_width ||
            t.state.line_style != first.state.line_style || t.state.line_shape != first.state.line_shape ||
            end_x != part.end_x || !(end > part.ends.back()))
          close();
      }
      if (part.members.empty()) {
        part.start = r.start;
        part.end_x = end_x;
      }
      part.members.push_back(i);
      part.ends.push_back(end);
    }
    close();
    return parts;
  }

  // The runs' members whose branches may meet `area` (layout units) at `zoom`.
  void runs_meeting(const Rect& area, float zoom, std::vector<RunRange>& out) const {
    out.clear();
    // The widest branch stroke's reach, in layout units.
    const float m = kClipMargin + detail::stroke_reach(7.0f * width_factor(LineWidth::Thick) * zoom) / zoom;
    const Rect a = grown(area, m);
    for (const Run& r : runs) {
      if (std::max(r.start.x, r.end_x) < a.min.x || std::min(r.start.x, r.end_x) > a.max.x) continue;
      const auto at = [&](float y) {
        return static_cast<std::uint32_t>(std::lower_bound(r.ends.begin(), r.ends.end(), y) - r.ends.begin());
      };
      const std::uint32_t split = at(r.start.y);  // members from here end below the start
      const auto size = static_cast<std::uint32_t>(r.ends.size());
      if (r.start.y <= a.max.y) {
        const std::uint32_t from = std::max(split, at(a.min.y));
        if (from < size) out.push_back({&r.members, from, size});
      }
      if (r.start.y >= a.min.y) {
        const auto to = std::min(split, static_cast<std::uint32_t>(std::upper_bound(r.ends.begin(), r.ends.end(),
                                                                                     a.max.y) - r.ends.begin()));
        if (to > 0) out.push_back({&r.members, 0, to});
      }
    }
  }

  // What item `i` may paint: its box, and the box of its parent, which its branch
  // leaves (a run's members are found through the run instead), grown by the margin.
  Rect reach_of(std::size_t i) const {
    const LayoutBox& b = *items[i].box;
    Rect r{{b.x, b.y}, {b.x + b.w, b.y + b.h}};
    if (items[i].parent != kNone && !in_run[i]) {
      const LayoutBox& p = *items[items[i].parent].box;
      r.min = {std::min(r.min.x, p.x), std::min(r.min.y, p.y)};
      r.max = {std::max(r.max.x, p.x + p.w), std::max(r.max.y, p.y + p.h)};
    }
    return grown(r, kClipMargin);
  }

  void build_index() {
    build_runs();
    const std::size_t n = items.size();
    reach.resize(n);
    float lo = 0;
    float hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
      reach[i] = reach_of(i);
      lo = i == 0 ? reach[i].min.y : std::min(lo, reach[i].min.y);
      hi = i == 0 ? reach[i].max.y : std::max(hi, reach[i].max.y);
    }
    bands = static_cast<std::uint32_t>(std::clamp<std::size_t>(n / 4, 1, std::size_t{1} << 20));
    top = lo;
    band = hi > lo ? (hi - lo) / static_cast<float>(bands) : 1.0f;
    band_start.assign(bands + 1, 0);
    wide.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t b0 = band_of(reach[i].min.y);
      const std::uint32_t b1 = band_of(reach[i].max.y);
      if (b1 - b0 >= kWideBands) continue;
      for (std::uint32_t b = b0; b <= b1; ++b) ++band_start[b + 1];
    }
    for (std::uint32_t b = 0; b < bands; ++b) band_start[b + 1] += band_start[b];
    band_items.resize(band_start[bands]);
    std::vector<std::uint32_t> fill(band_start.begin(), band_start.end() - 1);
    in_wide.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t b0 = band_of(reach[i].min.y);
      const std::uint32_t b1 = band_of(reach[i].max.y);
      if (b1 - b0 >= kWideBands) {
        wide.push_back(i);
        in_wide[i] = 1;
        continue;
      }
      for (std::uint32_t b = b0; b <= b1; ++b) band_items[fill[b]++] = i;
    }
    seen.assign(n, 0);
    query = 0;
    build_box_tree();
  }

  // After the boxes of the items in `moved` (ranges of items, each the items of whole
  // subtrees or of a column's subtrees) changed in place: the runs, boundaries and index
  // follow them at a cost of what moved, not of the map. An item whose reach leaves the
  // bands it is listed in is looked at by every query from then on (as a wide one is);
  // the index is made again only when that list grows long, or a run no longer holds.
  // False when the index had to be made again whole.
  bool follow(std::span<const std::pair<std::uint32_t, std::uint32_t>> moved) {
    std::size_t count = 0;
    for (const auto& [from, to] : moved) count += to - from;
    const std::size_t n = items.size();
    const auto whole = [&] {
      for (Boundary& k : boundaries) k.region = subtree_region(items, k.item);
      build_index();
      return false;
    };
    if (count * 8 > n) return whole();
    touched.resize(n, 0);
    for (const auto& [from, to] : moved) std::fill(touched.begin() + from, touched.begin() + to, 1);
    const auto clear = [&] {
      for (const auto& [from, to] : moved) std::fill(touched.begin() + from, touched.begin() + to, 0);
    };
    // Runs with a moved member or parent are checked again whole.
    for (Run& r : runs) {
      bool hit = touched[items[r.members.front()].parent] != 0;
      for (std::size_t k = 0; !hit && k < r.members.size(); ++k) hit = touched[r.members[k]] != 0;
      if (hit && !recheck(r)) {
        clear();
        return whole();
      }
    }
    std::vector<std::uint32_t> moved_items;
    moved_items.reserve(count);
    for (const auto& [from, to] : moved)
      for (std::uint32_t i = from; i < to; ++i) {
        reach_again(i);
        moved_items.push_back(i);
      }
    box_tree.update(moved_items, [&](std::uint32_t i) { return box_of(i); },
                    [&](std::uint32_t i) { return items[i].parent; });
    for (Boundary& k : boundaries) {
      const std::uint32_t end = items[k.item].end;
      for (const auto& [from, to] : moved) {
        if (k.item < to && from < end) {
          k.region = subtree_region(items, k.item);
          break;
        }
      }
    }
    clear();
    if (wide.size() > std::max<std::size_t>(4096, n / 16)) return whole();
    return true;
  }

  // A run's start, end and ends from its members' boxes as they are now; false when its
  // members no longer end at one x in order down the page.
  bool recheck(Run& r) const {
    const Item& first = items[r.members.front()];
    const bool underlined = detail::underlined(*first.node, false);
    const auto end_of = [&](const LayoutBox& b) { return b.right ? b.x : b.x + b.w; };
    r.start = branch_start(first.parent);
    r.end_x = end_of(*first.box);
    for (std::size_t k = 0; k < r.members.size(); ++k) {
      const Item& t = items[r.members[k]];
      if (detail::underlined(*t.node, false) != underlined) return false;  // its shape changed
      const LayoutBox& b = *t.box;
      const float end = underlined ? b.y + b.h : b.y + b.h / 2;
      if (end_of(b) != r.end_x || (k > 0 && !(end > r.ends[k - 1]))) return false;
      r.ends[k] = end;
    }
    return true;
  }

  // The items whose reach meets `area` (layout units), ascending.
  void find(const Rect& area, std::vector<std::uint32_t>& out) {
    out.clear();
    if (items.empty()) return;
    if (++query == 0) {  // wrapped: old marks could pass for new ones
      std::fill(seen.begin(), seen.end(), 0);
      query = 1;
    }
    for (const std::uint32_t i : wide) {
      if (!meets(reach[i], area)) continue;
      seen[i] = query;  // also listed in bands when it became wide after a move
      out.push_back(i);
    }
    const std::uint32_t b1 = band_of(area.max.y);
    for (std::uint32_t b = band_of(area.min.y); b <= b1; ++b) {
      for (std::uint32_t k = band_start[b]; k < band_start[b + 1]; ++k) {
        const std::uint32_t i = band_items[k];
        if (seen[i] == query || !meets(reach[i], area)) continue;
        seen[i] = query;
        out.push_back(i);
      }
    }
    std::sort(out.begin(), out.end());
  }

  std::vector<std::uint32_t> found;  // the last query's result
};

PaintCache::PaintCache() = default;
PaintCache::~PaintCache() = default;
PaintCache::PaintCache(PaintCache&&) noexcept = default;
PaintCache& PaintCache::operator=(PaintCache&&) noexcept = default;

void PaintCache::relaid() { plan_.reset(); }

void PaintCache::prepare(const MindMap& map, const MapLayout& layout, const Palette& palette) {
  (void)plan(map, layout, palette, {}, false);
}

bool passes_down_alike(const NodeStyle& a, const NodeStyle& b, bool map_root) {
  return (map_root || a.color == b.color) && a.line_width == b.line_width && a.line_style == b.line_style &&
         a.line_shape == b.line_shape;
}

std::size_t PaintCache::subtree_items(std::size_t entry) const {
  if (!plan_ || !plan_->sound || entry >= plan_->item_of_entry.size()) return 0;
  const std::uint32_t i = plan_->item_of_entry[entry];
  return plan_->items[i].end - i;
}

bool PaintCache::resized(const MindMap& map, const MapLayout& layout,
                         std::span<const std::pair<const Node*, const Node*>> changed,
                         std::span<const EntryRun> moved) {
  if (!plan_) return true;
  PaintPlan& p = *plan_;
  if (!p.sound) {
    plan_.reset();
    return false;
  }
  // The items whose subtrees take another style (what the items pass down), once every
  // changed topic is in place: a subtree may hold others.
  std::vector<std::uint32_t> restyled;
  bool lines = false;
  for (const auto& [before, now] : changed) {
    const auto it = layout.boxes.find(now->id);
    if (it == layout.boxes.end()) continue;  // not shown
    const std::uint32_t i = p.item_of_entry[static_cast<std::size_t>(it - layout.boxes.begin())];
    p.items[i].node = now;
    const NodeStyle& a = before->style;
    const NodeStyle& b = now->style;
    if (passes_down_alike(a, b, now->id == map.root)) continue;
    restyled.push_back(i);
    lines |= a.line_width != b.line_width || a.line_style != b.line_style || a.line_shape != b.line_shape;
  }
  if (!restyled.empty()) {
    std::sort(restyled.begin(), restyled.end());
    // Only the outermost: those are apart, in item order.
    std::vector<std::uint32_t> tops;
    for (const std::uint32_t i : restyled)
      if (tops.empty() || i >= p.items[tops.back()].end) tops.push_back(i);
    restyled = std::move(tops);
    for (const std::uint32_t i : restyled) restyled_ += p.restyle(map, i);
    // A run's members draw their lines alike; one whose lines differ now is split (a
    // colour never splits one: each branch keeps its own).
    if (lines) {
      const auto in_restyled = [&](std::uint32_t i) {
        const auto it = std::upper_bound(restyled.begin(), restyled.end(), i);
        return it != restyled.begin() && i < p.items[*std::prev(it)].end;
      };
      if (!p.split_runs([&](const PaintPlan::Run& r) {
            return in_restyled(p.items[r.members.front()].parent) ||
                   std::any_of(r.members.begin(), r.members.end(), in_restyled);
          }))
        indexed_ += p.items.size();
    }
  }
  if (moved.empty()) return true;
  // The boxes moved in place: the boundaries and the index follow them. Entries that are
  // whole subtrees in the layout's order are whole subtrees in the items' too.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
  items.reserve(moved.size());
  for (const EntryRun& r : moved) {
    if (r.begin >= r.end) continue;
    const std::uint32_t from = p.item_of_entry[r.begin];
    const std::uint32_t last = p.item_of_entry[r.end - 1];
    if (last - from != r.end - 1 - r.begin) {
      // Not one run of items after all: everything follows.
      items.assign(1, {0, static_cast<std::uint32_t>(p.items.size())});
      break;
    }
    items.emplace_back(from, last + 1);
  }
  if (!p.follow(items)) indexed_ += p.items.size();
  return true;
}

void PaintCache::clear() {
  plan_.reset();
  contents_.clear();
}

PaintPlan& PaintCache::plan(const MindMap& map, const MapLayout& layout, const Palette& palette,
                            std::span<const NodeId> dragged, bool any_dragged_state) {
  if (plan_ && (any_dragged_state || (std::equal(dragged.begin(), dragged.end(), plan_->dragged.begin(),
                                                 plan_->dragged.end()) &&
                                      palette == plan_->palette))) {
    return *plan_;
  }
  const bool fresh = !plan_;
  std::vector<NodeId> with(dragged.begin(), dragged.end());
  if (any_dragged_state && !fresh) with = plan_->dragged;
  auto plan = std::make_unique<PaintPlan>();
  plan->items = visible_items(map, layout, palette, IdSet(with));
  walked_ += plan->items.size();
  plan->boundaries = boundaries_of(plan->items, layout.root);
  plan->dragged = std::move(with);
  plan->palette = palette;
  plan->root = layout.root;
  // Each item has its own entry (a damaged map may list one twice).
  std::vector<std::uint8_t> listed(layout.boxes.size(), 0);
  plan->sound = plan->items.size() == layout.boxes.size();
  for (const Item& t : plan->items) {
    const std::size_t entry = t.entry;
    if (listed[entry]) {
      plan->sound = false;
      break;
    }
    listed[entry] = 1;
  }
  if (plan->sound) {
    plan->item_of_entry.resize(plan->items.size());
    for (std::uint32_t i = 0; i < plan->items.size(); ++i) plan->item_of_entry[plan->items[i].entry] = i;
  }
  plan->build_index();
  plan_ = std::move(plan);
  return *plan_;
}

void PaintCache::paint(Shapes& out, const MindMap& map, const MapLayout& layout, View view, const Palette& palette,
                       const PaintState& state) {
  PaintPlan& p = plan(map, layout, palette, state.dragged, false);
  // The clip rectangle in layout units, a little larger than the inverse transform
  // gives, so that rounding cannot leave out an item the painter's own tests take.
  const Rect clip = out.clip();
  const ImVec2 a{(clip.min.x - view.pan.x) / view.zoom, (clip.min.y - view.pan.y) / view.zoom};
  const ImVec2 b{(clip.max.x - view.pan.x) / view.zoom, (clip.max.y - view.pan.y) / view.zoom};
  const float slack = 1 + 1e-4f * std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y)});
  const Rect area = grown({{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}},
                          slack);
  p.find(area, p.found);
  p.runs_meeting(area, view.zoom, p.ranges);
  paint_items(out, map, layout, view, palette, state, p.items, p.boundaries, p.found, &contents_, &p.in_run,
              p.ranges);
  contents_.end_frame();
}

std::optional<NodeId> PaintCache::topic_at(const MindMap& map, const MapLayout& layout, const Palette& palette,
                                           ImVec2 point, bool& answered) {
  PaintPlan& p = plan(map, layout, palette, {}, true);
  answered = p.sound;
  if (!p.sound) return std::nullopt;
  p.find(Rect{point, point}, p.found);
  // The last item in walk order is painted over the others.
  for (auto it = p.found.rbegin(); it != p.found.rend(); ++it) {
    const LayoutBox& box = *p.items[*it].box;
    if (point.x >= box.x && point.x <= box.x + box.w && point.y >= box.y && point.y <= box.y + box.h) {
      return p.items[*it].node->id;
    }
  }
  return std::nullopt;
}

std::vector<NodeId> PaintCache::topics_near(const MindMap& map, const MapLayout& layout, const Palette& palette,
                                            const Rect& area, bool& answered) {
  std::vector<NodeId> out;
  PaintPlan& p = plan(map, layout, palette, {}, true);
  answered = p.sound;
  if (!p.sound) return out;
  p.find(area, p.found);
  out.reserve(p.found.size());
  for (std::uint32_t i : p.found) out.push_back(p.items[i].node->id);
  return out;
}

std::vector<Gathered> PaintCache::boxes_meeting(const MindMap& map, const MapLayout& layout, const Palette& palette,
                                               const Rect& area, float cell, std::optional<NodeId> except,
                                               bool& answered) {
  std::vector<Gathered> out;
  PaintPlan& p = plan(map, layout, palette, {}, true);
  answered = p.sound;
  if (!p.sound) return out;
  std::uint32_t skip = BoxTree::kNoItem;
  if (except)
    if (const auto it = layout.boxes.find(*except); it != layout.boxes.end())
      skip = p.item_of_entry[static_cast<std::size_t>(it - layout.boxes.begin())];
  p.box_tree.find(area, cell, skip, p.gathered, [&](std::uint32_t i) { return p.box_of(i); });
  out.reserve(p.gathered.size());
  const auto id_of = [&](std::uint32_t i) {
    return i == BoxTree::kNoItem ? std::nullopt : std::optional<NodeId>(p.items[i].node->id);
  };
  for (const BoxTree::Found& g : p.gathered) out.push_back({g.box, id_of(g.item), id_of(g.parent)});
  return out;
}

}  // namespace detail

// [SECTION] Thumbnails

void paint_thumbnail(ImDrawList& painter, Ui ui, const MindMap& map, const Rect& rect, const Palette& palette) {
  paint_thumbnail(painter, ui, map, layout_map(ui, map, std::nullopt, palette), rect, palette);
}

void paint_thumbnail(ImDrawList& painter, Ui ui, const MindMap& map, const MapLayout& layout, const Rect& rect,
                     const Palette& palette) {
  const Rect& b = layout.bounds;
  const float scale = std::clamp(std::min(std::max(rect.width() - 24, 1.0f) / std::max(b.width(), 1.0f),
                                          std::max(rect.height() - 24, 1.0f) / std::max(b.height(), 1.0f)),
                                 0.02f, 0.6f);
  const ImVec2 c = rect.center();
  const ImVec2 bc = b.center();
  const View view{{c.x - bc.x * scale, c.y - bc.y * scale}, scale};
  PaintState state;
  state.thumbnail = true;
  Shapes shapes(ui, rect);
  paint_map(shapes, map, layout, view, palette, state);
  shapes.flush(painter);
}

}  // namespace vornalith::render
