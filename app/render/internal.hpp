// Pieces shared by the renderer's source files and not part of its interface: the roles
// of a topic that its content depends on, worked out once per tree walk instead of once
// per topic by walking its ancestors.
// Threading: the thread of the `Ui` handed in (the canvas's worker builds a whole canvas
// state with a `Ui` of its own); kept state belongs to one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/render/render.hpp"

namespace vornalith::render::detail {

// What a topic's content depends on beyond the topic itself.
struct Roles {
  bool root = false;      // in the root's place
  bool floating = false;  // has a stored floating position
  bool in_map = true;     // a topic of the map (false: measured at factor 1, base 22)
  std::size_t depth = 0;  // ancestors in the map
  std::size_t number = 0; // 1-based position under a numbered parent; 0: no prefix

  friend bool operator==(const Roles&, const Roles&) = default;
};

// The roles of a topic found by walking its ancestors in the map.
[[nodiscard]] Roles roles_of(const MindMap& map, const Node& node, NodeId root);

// The resolved shape: the stored one, Auto becoming Rounded for the root and floating
// topics and Underline for the others.
[[nodiscard]] inline TopicShape resolved_shape(const Node& node, const Roles& roles) {
  if (node.style.shape != TopicShape::Auto) return node.style.shape;
  return roles.root || roles.floating ? TopicShape::Rounded : TopicShape::Underline;
}

// The content of a topic with known roles (see render::content).
[[nodiscard]] Content measure(Ui ui, const MindMap& map, const Node& node, const Roles& roles,
                              const Palette& palette, float zoom);
// Its size alone (Content::size), worked out without handing out galleys.
[[nodiscard]] ImVec2 measure_size(Ui ui, const MindMap& map, const Node& node, const Roles& roles,
                                  const Palette& palette, float zoom);
// What measuring the topic lays out, in bytes of text, from above: the shown part of its
// text (twice for a text cut to that part: its rows are found first), and a little for
// the prefix, emoji and badges. What a frame can afford to measure is counted in these.
[[nodiscard]] std::size_t measure_cost(const Node& node);

// Whether any of the topic's texts (its text, its badges) at `zoom` may draw a pixel: the
// text system draws no glyph under half a pixel, so at a zoom where even the largest of
// them is smaller than that (a large map fitted in the window), measuring them draws
// nothing and only costs the frame.
[[nodiscard]] bool text_shows(Ui ui, const Node& node, const Roles& roles, float zoom);

// The texture of the topic's image; none without an image, or when it has none (yet).
[[nodiscard]] std::optional<ImTextureID> topic_texture(Ui ui, const MindMap& map, const Node& node);

// Whether the topic is drawn with an underline: stored shape Underline, or Auto while
// it is neither the laid-out root nor floating.
[[nodiscard]] inline bool underlined(const Node& node, bool laid_out_root) {
  return node.style.shape == TopicShape::Underline ||
         (node.style.shape == TopicShape::Auto && !laid_out_root && !node.float_pos);
}

// The centre of the fold knob of a topic with a box that is not the laid-out root (see
// render::knob_center).
[[nodiscard]] std::optional<ImVec2> knob_at(const Node& node, const LayoutBox& box);

// The 1-based position of `id` among the children of `parent` when `parent` is numbered;
// 0 otherwise.
[[nodiscard]] std::size_t number_of(const Node* parent, NodeId id);

// How far beyond its line a stroke of width `width` may put a vertex: ImGui widens a
// line below 1 to 1, adds a fringe of 1 for anti-aliasing, and lengthens the offset at
// a sharp join up to ten times. A stroke whose line keeps this far from a rectangle
// paints nothing inside it.
[[nodiscard]] inline float stroke_reach(float width) { return 10 * (std::max(width, 1.0f) / 2 + 1) + 1; }

// [SECTION] The display layout's working state

// A topic's size at zoom 1 as measured with these roles; `valid` is cleared when the
// topic changes, so that the entry is measured again.
struct SizeEntry {
  Roles roles;
  ImVec2 size{0, 0};
  bool valid = false;
};
// Measured sizes by topic id, kept from one layout to the next by the canvas cache.
using SizeCache = layout::IdTable<SizeEntry>;

inline constexpr std::uint32_t kNoTopic = ~std::uint32_t{0};

// The tables of one display layout, by listing number (see layout.cpp), kept by the
// canvas cache so that a change of topic sizes alone is laid out again without walking
// the map.
struct LayoutWork {
  layout::Forest forest;
  std::vector<std::uint32_t> order;     // numbers of the measured topics, in walk order
  std::vector<std::uint8_t> measured;   // by number
  std::vector<std::uint32_t> floating;  // numbers of the floating topics, ascending id
  std::vector<Roles> roles;             // by number: the roles it was measured with
  std::vector<float> heights;           // by number
  std::vector<LayoutBox> boxes;         // by number
  std::vector<layout::Anchor> anchors;  // by number: where a column placed it
  std::vector<std::uint32_t> entry;     // by number: its entry in the result's box table
  std::vector<std::uint32_t> parent;    // by number: the listing it was reached from
  // By number, for measured topics: its place in `order`, and one past the last topic
  // of its subtree there (a subtree is one run of `order`).
  std::vector<std::uint32_t> position;
  std::vector<std::uint32_t> end;
  // The corners of the union of the boxes, before the bounds' margin.
  ImVec2 lo{0, 0};
  ImVec2 hi{0, 0};
  std::uint32_t root = kNoTopic;        // number of the laid-out root
  NodeId view_root;                     // the topic in the root's place
  LayoutMode mode = LayoutMode::Balanced;
  // In focus mode, the view that was laid out: the forest points at its topics (a copy
  // of the focused subtree, the focused topic made parentless), so it lives as long as
  // the tables do. Empty without focus, where the forest points into the map itself.
  std::optional<MindMap> focused;
  // Every listing was walked, each topic once and each with an entry of its own: a
  // sound map. Only then may the sizes alone be laid out again (`relayout_sizes`).
  bool sound = false;
};

// Asked now and then during a long layout (the canvas's worker); true: the result is no
// longer wanted, and the layout ends at once, unfinished. Empty: never.
using Stop = std::function<bool()>;

// The display layout of `render::layout_map`, with its working tables left in `work`.
// With `sizes`, a topic whose entry is valid and was measured with the same roles is not
// measured again, and every measured topic's entry is written. When `stop` says so, it
// returns what it has, which is neither complete nor to be used.
[[nodiscard]] MapLayout build_layout(Ui ui, const MindMap& map, std::optional<NodeId> focus,
                                     const Palette& palette, LayoutWork& work, SizeCache* sizes,
                                     const Stop& stop);

// Entries [begin, end) of a layout's box table. In a sound layout the entries follow the
// walk's pre-order, so a subtree is one such run.
struct EntryRun {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// Lays `work` (a sound layout built without focus) out again after the topics numbered
// `changed` changed in ways that leave the map's structure as it was (only their sizes
// may differ): measures them anew (their `node` pointers already updated), then redoes
// the heights of their ancestors up to the first that keeps its height, places again
// only the columns those changes move (a changed topic and its subtree when no height
// changed; the column of the highest topic whose height changed; everything when the
// root's size or the balance of its sides may change), updates `out`'s boxes in place
// and its bounds. The result equals a layout from nothing. Returns the entries of
// `out.boxes` whose boxes may have moved, ascending.
std::vector<EntryRun> relayout_sizes(Ui ui, const MindMap& map, const Palette& palette,
                                     std::span<const std::uint32_t> changed, LayoutWork& work, MapLayout& out,
                                     SizeCache* sizes);

// How many boxes `relayout_sizes` would place again for the same change: the new sizes
// are measured (and kept in `sizes`), the rest of `work` is left as it was. A topic that
// heads a large branch moves the whole branch when its width changes, and the whole map
// when it stands under the root and its band's height changes.
std::size_t relayout_reach(Ui ui, const MindMap& map, const Palette& palette, std::span<const std::uint32_t> changed,
                           LayoutWork& work, SizeCache* sizes);

// [SECTION] Kept paint state

// Topic contents at one zoom and palette, kept from frame to frame by topic id. An
// entry is used while its topic is unchanged (`forget` is called for a changed one) and
// its roles are the same; a new zoom or palette empties the cache. Entries not painted
// lately are dropped, so that panning across a large map does not keep every galley.
//
// A frame measures what it can afford: at most kMeasuresPerFrame topics, whose texts
// hold kMeasureBytesPerFrame bytes at most (`measure_cost`; more only when the frame's
// first topic alone costs more). The first paint of a large map at a zoom that shows
// thousands of topics measured every one of them in one frame (44 to 143 ms at 10,000
// topics, seconds at a million), and a share counted in topics alone took seconds when
// the topics were long (a pasted outline of 700-character lines). The share is counted
// in text rather than timed, so that what a frame shows does not depend on the machine's
// load. The others show their bodies without text in that frame, and are measured in
// the frames after (`deferred`).
class ContentCache {
 public:
  static constexpr std::size_t kMeasuresPerFrame = 1500;
  static constexpr std::size_t kMeasureBytesPerFrame = std::size_t{32} << 10;

  // The content of the topic, measured now when not kept; none when it is not kept and
  // this frame measured its share already.
  [[nodiscard]] std::optional<Content> get(Ui ui, const MindMap& map, const Node& node, const Roles& roles,
                                           const Palette& palette, float zoom);
  // Topics this frame left unmeasured (`get` said none).
  [[nodiscard]] std::size_t deferred() const { return deferred_; }
  // Ends a frame's use: entries not used in it may be dropped.
  void end_frame();
  void forget(NodeId id);
  void clear();

 private:
  struct Entry {
    Roles roles;
    Content content;
    std::uint64_t used = 0;
    bool valid = false;
  };
  layout::IdTable<Entry> entries_;
  float zoom_ = 0;
  Palette palette_;
  std::uint64_t frame_ = 1;
  std::size_t used_ = 0;  // entries used in this frame
  std::size_t measured_ = 0;  // topics measured in this frame
  std::size_t measured_bytes_ = 0;  // ... their cost (`measure_cost`)
  std::size_t deferred_ = 0;  // topics left unmeasured by the last frame
  std::size_t deferring_ = 0;  // ... by this frame so far
};

struct PaintPlan;

// What painting and hit-testing keep between frames: the visible items (the paint walk's
// result), a spatial index over them, and topic contents. `relaid` must be called
// whenever the map or its layout changed, `forget` for each changed topic.
class PaintCache {
 public:
  PaintCache();
  ~PaintCache();
  PaintCache(PaintCache&&) noexcept;
  PaintCache& operator=(PaintCache&&) noexcept;

  void relaid();
  // Makes the paint walk and its index for `layout` of `map` ahead of the first paint or
  // lookup (on the canvas's worker, over the copy of the map the layout was made from).
  void prepare(const MindMap& map, const MapLayout& layout, const Palette& palette);
  // After a layout of new sizes alone (`relayout_sizes`, boxes changed in place): the
  // listed topics of `map` (as they were, as they are) are taken over. A topic that
  // passes another style down (see `passes_down_alike`) has the items of its subtree
  // carried again from their parents (`restyled` counts them), which costs its branch's
  // size, not the map's. False when the walk had to be dropped instead (a damaged map,
  // or a run of siblings whose lines no longer draw alike). `moved`: the entries whose
  // boxes may have changed (none: only topics were copied); the index and boundaries
  // follow those alone.
  bool resized(const MindMap& map, const MapLayout& layout,
               std::span<const std::pair<const Node*, const Node*>> changed, std::span<const EntryRun> moved);
  // The items of the subtree of the laid-out topic at `entry` of the layout's table (the
  // topic's own included); 0 without a sound walk, which the next paint makes whole.
  [[nodiscard]] std::size_t subtree_items(std::size_t entry) const;
  // Items walked by the paint walks made so far, items carried again by `resized`, and
  // items of the indexes `resized` made again whole: counts of work, for the canvas's tests.
  [[nodiscard]] std::size_t walked() const { return walked_; }
  [[nodiscard]] std::size_t restyled() const { return restyled_; }
  [[nodiscard]] std::size_t indexed() const { return indexed_; }
  void forget(NodeId id) { contents_.forget(id); }
  void clear();
  // Drops the topic contents alone (they hold the UI's galleys), keeping the walk.
  void clear_contents() { contents_.clear(); }
  // Takes over the topic contents `from` painted (at its zoom and palette), leaving it
  // none; the caller forgets those of topics that changed since.
  void take_contents(PaintCache& from) { contents_ = std::exchange(from.contents_, ContentCache{}); }

  // As paint_map over the same arguments, looking only at what may show in the clip
  // rectangle.
  void paint(Shapes& out, const MindMap& map, const MapLayout& layout, View view, const Palette& palette,
             const PaintState& state);
  // Whether the last paint drew every topic's content (else a frame after draws more).
  [[nodiscard]] bool painted_whole() const { return contents_.deferred() == 0; }
  // The topmost topic whose box holds the layout point `p`, as view::topic_at finds it;
  // false in `answered` when the map is damaged so that its walk order may differ from
  // the map's (the caller then scans).
  [[nodiscard]] std::optional<NodeId> topic_at(const MindMap& map, const MapLayout& layout, const Palette& palette,
                                               ImVec2 p, bool& answered);
  // The topics whose box may meet `area` (layout units; a superset, in walk order); false
  // in `answered` when the map is damaged (the caller then scans).
  [[nodiscard]] std::vector<NodeId> topics_near(const MindMap& map, const MapLayout& layout, const Palette& palette,
                                                const Rect& area, bool& answered);
  // As CanvasCache::boxes_meeting; false in `answered` when the map is damaged (the
  // caller then scans).
  [[nodiscard]] std::vector<Gathered> boxes_meeting(const MindMap& map, const MapLayout& layout,
                                                    const Palette& palette, const Rect& area, float cell,
                                                    std::optional<NodeId> except, bool& answered);

 private:
  PaintPlan& plan(const MindMap& map, const MapLayout& layout, const Palette& palette,
                  std::span<const NodeId> dragged, bool any_dragged_state);

  std::unique_ptr<PaintPlan> plan_;
  ContentCache contents_;
  std::size_t walked_ = 0;
  std::size_t restyled_ = 0;
  std::size_t indexed_ = 0;
};

// Whether a topic's style `a` and `b` pass the same down to its subtree: its colour (but
// the map root's, which no topic inherits) and its line's width, style and shape.
[[nodiscard]] bool passes_down_alike(const NodeStyle& a, const NodeStyle& b, bool map_root);

}  // namespace vornalith::render::detail
