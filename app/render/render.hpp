// The map renderer: where every visible topic stands (layout_map), what stands inside a
// topic and how big it is (content), the geometry of connections, the outlines of topic
// shapes, and the painter that turns a laid-out map into a list of shapes for the GUI
// toolkit (paint_map, paint_thumbnail).
//
// Units. Layout units are the canvas at zoom 1: x to the right, y downward, the laid-out
// root centred on the origin. A layout point p shows on the screen at pan + zoom × p
// (`View`). Connection geometry, outlines and shapes work in screen points.
//
// Colours are ImGui's packed straight-alpha RGBA; see palette.hpp for "at k %".
//
// Painting is immediate: every frame lays the map out and paints it from scratch into a
// `Shapes` list, which is handed to an ImDrawList in one step (`Shapes::flush`). The list
// records plain values first so that the thumbnails, the export and the tests can read
// what was painted; only text layout is cached (by the text system).
//
// Damaged maps: a child id that names no topic is skipped by layout, painting and every
// lookup here, and every walk ends on cycles.
//
// Threading: UI thread only (text layout and textures belong to it), with one exception:
// `layout_map` and `paint_thumbnail` may run on another thread when given a `Ui` of that
// thread (a measuring copy of the text system and `KnownImages`), a map no other thread
// changes, and, for painting, a draw list over shared data of its own. The canvas cache
// lays a large map out on a worker of its own that way (`CanvasCache::awaits_layout`).
//
// Index
//   [SECTION] View, UI handle and the shape list
//   [SECTION] Map layout
//   [SECTION] Topic content and metrics
//   [SECTION] Connection geometry
//   [SECTION] Topic shapes and outlines
//   [SECTION] Map painting
//   [SECTION] The canvas cache
#pragma once

#include <imgui.h>

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/media/media.hpp"
#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/text.hpp"
#include "core/layout.hpp"
#include "core/model.hpp"

namespace vornalith::render {

using toolkit::Rect;
using toolkit::text::GalleyPtr;

// [SECTION] View, UI handle and the shape list

// The view transform: a layout point p is drawn at pan + zoom × p.
struct View {
  ImVec2 pan{0, 0};
  float zoom = 1;

  [[nodiscard]] ImVec2 to_screen(ImVec2 p) const { return {pan.x + zoom * p.x, pan.y + zoom * p.y}; }
  // The screen rectangle of a laid-out box.
  [[nodiscard]] Rect to_screen(const LayoutBox& box) const {
    return {to_screen(ImVec2{box.x, box.y}), to_screen(ImVec2{box.x + box.w, box.y + box.h})};
  }
};

// The image cache's answers given ahead, for measuring where the cache can't be asked
// (off the UI thread): the texture each asset object had, or none. An asset that is not
// listed is answered by `find` when it is set (the answer is then listed); else it is
// measured as having none and noted in `unknown`, so that the UI thread can ask the cache
// and measure again when the answer is a texture.
struct KnownImages {
  std::vector<std::pair<AssetHandle, std::optional<ImTextureID>>> answers;
  std::vector<AssetHandle> unknown;
  std::function<std::optional<ImTextureID>(const AssetHandle&)> find;

  [[nodiscard]] std::optional<ImTextureID> texture(const AssetHandle& asset);
};

// What measuring and painting use of the UI: the text system for laying out text, and
// the image cache for topic images (none: topics are measured and painted without their
// images) or the answers given ahead in its place. All must outlive every call that is
// given the handle.
struct Ui {
  toolkit::text::TextSystem* text = nullptr;
  media::Cache* images = nullptr;
  KnownImages* known = nullptr;

  Ui(toolkit::text::TextSystem& text_system, media::Cache* image_cache = nullptr)  // NOLINT: implicit
      : text(&text_system), images(image_cache) {}
  // Measuring off the UI thread: a text system of that thread (`measuring_copy`) and the
  // image answers given ahead.
  Ui(toolkit::text::TextSystem& text_system, KnownImages& known_images)
      : text(&text_system), known(&known_images) {}
  // The context's text system and image cache (which live as long as the context).
  Ui(toolkit::Context& ctx)  // NOLINT: implicit, so that a context can be passed as is
      : text(&ctx.text()), images(media::cache(ctx).get()) {}
};

// How a stroked rectangle sits on its edge.
enum class StrokeAlign : std::uint8_t { Center, Inside, Outside };

// One recorded paint shape. Points of paths live in `Shapes::points`; galleys in
// `Shapes::galleys`.
struct Shape {
  enum class Kind : std::uint8_t {
    Path,          // polyline through points[first, first + count); open unless `closed`;
                   //   stroked `width` wide in `color`
    ConvexFill,    // the closed polygon points[first, first + count) filled with `color`
    Circle,        // centre `a`, radius `radius`: filled with `color` when `width` is 0,
                   //   else a ring stroked `width` wide
    Rect,          // [a, b] with corner `radius`: filled with `color` when `width` is 0,
                   //   else stroked `width` wide, the stroke's centre line already moved by
                   //   `align` (a stroke on the inside or outside is recorded as the centred
                   //   stroke of the shrunk or grown rectangle)
    Image,         // texture over [a, b], corners `radius`, tinted `color`
    Text,          // galleys[galley] with its top-left at `a`; sections without colour use
                   //   `color`; `override_color` replaces every colour when `has_override`
  };
  Kind kind = Kind::Path;
  bool closed = false;
  bool has_override = false;
  ImU32 color = 0;
  ImU32 override_color = 0;
  float width = 0;
  float radius = 0;
  ImVec2 a{0, 0};
  ImVec2 b{0, 0};
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t galley = 0;
  ImTextureID texture = nullptr;
};

// A growing list of paint shapes with the UI handle (for text layout while painting) and
// a clip rectangle in screen points: painters skip topics that do not meet it.
class Shapes {
 public:
  Shapes(Ui ui, Rect clip) : ui_(ui), clip_(clip) {}

  [[nodiscard]] Ui ui() const { return ui_; }
  [[nodiscard]] const Rect& clip() const { return clip_; }

  void path(std::span<const ImVec2> points, bool closed, ImU32 color, float width);
  // An open path at most a point wide (`width` ≤ 1), which ImGui strokes one point wide
  // whatever the width: kept only from the first to the last of its segments that may
  // reach the clip rectangle, and without the points that lie within kHairlineTolerance
  // of the line through the points kept around them. What it paints stays within that
  // of the whole path, at a cost of the bends that show rather than of the points given.
  void hairline(std::span<const ImVec2> points, ImU32 color, float width);
  static constexpr float kHairlineTolerance = 0.25f;  // points
  void convex_fill(std::span<const ImVec2> points, ImU32 color);
  void circle_filled(ImVec2 centre, float radius, ImU32 color);
  void circle_stroke(ImVec2 centre, float radius, ImU32 color, float width);
  void rect_filled(const Rect& rect, float rounding, ImU32 color);
  void rect_stroke(const Rect& rect, float rounding, ImU32 color, float width, StrokeAlign align);
  void image(ImTextureID texture, const Rect& rect, float rounding, ImU32 tint);
  void text(ImVec2 pos, GalleyPtr galley, ImU32 fallback, std::optional<ImU32> override_color = std::nullopt);

  [[nodiscard]] std::span<const Shape> shapes() const { return shapes_; }
  [[nodiscard]] std::span<const ImVec2> points(const Shape& shape) const {
    return std::span<const ImVec2>(points_).subspan(shape.first, shape.count);
  }
  [[nodiscard]] const GalleyPtr& galley(const Shape& shape) const { return galleys_[shape.galley]; }
  [[nodiscard]] std::size_t size() const { return shapes_.size(); }
  // Empties the list for the next frame, keeping its memory: a caller that paints every
  // frame can keep one list instead of growing a new one each time.
  void clear();
  void reset(Rect clip) {
    clear();
    clip_ = clip;
  }
  // Makes room for this many more shapes, path points and texts.
  void reserve(std::size_t shapes, std::size_t points, std::size_t texts);

  // Adds every shape to the draw list in order, clipped to `clip()` intersected with the
  // draw list's current clip rectangle. Text is painted by the UI's text system.
  void flush(ImDrawList& draw_list) const { flush(draw_list, 0, shapes_.size()); }
  // The same for the shapes [begin, end) alone: flushing consecutive ranges into lists
  // drawn one after another gives the triangles of one flush. A range without text may be
  // flushed on another thread while the list is not changed; text only once its galleys'
  // glyph quads were made on the UI thread (TextSystem::quads), which painting then reads.
  void flush(ImDrawList& draw_list, std::size_t begin, std::size_t end) const;

 private:
  Ui ui_;
  Rect clip_;
  std::vector<Shape> shapes_;
  std::vector<ImVec2> points_;
  std::vector<GalleyPtr> galleys_;
};

// [SECTION] Map layout

// Spacing of the display layout, in layout units.
inline constexpr float kRootGap = 90;        // root box to the first column on either side
inline constexpr float kTieTolerance = 0.5f;  // a later side split may be this much worse
inline constexpr float kBoundsMargin = 24;    // around the union of all boxes

// Where the visible topics of a map stand.
struct MapLayout {
  // One box per visible topic; a topic below a folded topic, or outside the focused
  // subtree, has none and is not shown.
  layout::BoxTable boxes;
  // The topic in the root's place: the map's root, or the focused topic.
  NodeId root;
  // Every box with a margin of 24 on each side, in layout units.
  Rect bounds;

  [[nodiscard]] const LayoutBox* box(NodeId id) const {
    auto it = boxes.find(id);
    return it == boxes.end() ? nullptr : &it->second;
  }
};

// Lays out the map, or only the subtree of `focus` with that topic in the root's place
// (the whole map when `focus` names no topic). Sizes are measured with `content` at zoom
// 1. The map is only read.
[[nodiscard]] MapLayout layout_map(Ui ui, const MindMap& map, std::optional<NodeId> focus,
                                   const Palette& palette);
// The same on a worker that may be told to stop: `stop` is asked now and then, and once
// it says true the layout ends at once and returns what it has, which is neither
// complete nor to be used (the caller checks `stop` again before using it).
[[nodiscard]] MapLayout layout_map(Ui ui, const MindMap& map, std::optional<NodeId> focus,
                                   const Palette& palette, const std::function<bool()>& stop);

// The sides of the root's children, in order, as the display layout puts them: `bands`
// is the room each one's subtree takes in a column, `stored` its stored side (none: it
// is free). In balanced mode a stored side holds, and the first k free children go right,
// k chosen so that the two sides' bands (each with a sibling gap) differ least, a later
// k within `kTieTolerance` of the best so far winning; otherwise all go right. True:
// right. The two spans must be as long.
[[nodiscard]] std::vector<bool> root_sides(std::span<const float> bands, std::span<const std::optional<Side>> stored,
                                           bool balanced);

// [SECTION] Topic content and metrics

// A small icon after a topic's text.
struct Badge {
  enum Kind : std::uint8_t { Link, File, MoreFiles, Comments, Note };
  Kind kind = Link;
  // File: the attachment's index; MoreFiles: the attachments beyond the first two;
  // Comments: the comment count; otherwise 0.
  std::size_t value = 0;

  friend bool operator==(const Badge&, const Badge&) = default;
};

struct PlacedBadge {
  Badge badge;
  GalleyPtr text;  // the glyph (and count)
  Rect rect;       // relative to the box's top-left corner
};

// What stands inside one topic's box at one zoom. Rectangles and positions are relative
// to the box's top-left corner; lengths are screen points at that zoom.
struct Content {
  std::optional<ImTextureID> image;
  Rect image_rect;
  std::vector<PlacedBadge> badges;
  GalleyPtr text;
  ImVec2 size{0, 0};      // the box the topic needs
  ImVec2 text_pos{0, 0};  // top-left of the text block
  TopicShape shape = TopicShape::Rounded;  // resolved: never Auto
};

// Font sizes and limits of topic content, in layout units.
inline constexpr float kRootFontSize = 22;
inline constexpr float kFloatingFontSize = 18;
inline constexpr float kDepth1FontSize = 17;
inline constexpr float kDeepFontSize = 15;
inline constexpr float kProminentWrap = 420;
inline constexpr float kWrap = 260;
inline constexpr float kKnobDistance = 10;  // fold knob beyond the box's outer edge

// The topic's text as shown: number prefix, emoji and a space, then the text (a single
// space when it is empty or only white space).
[[nodiscard]] std::string display_text(const MindMap& map, const Node& node);

// Measures and lays out the topic's content at `zoom`. `root` is the id of the topic in
// the root's place. Never fails.
[[nodiscard]] Content content(Ui ui, const MindMap& map, const Node& node, NodeId root,
                              const Palette& palette, float zoom);

// The screen rectangle of the topic's image; none when the topic, its box or its image
// is missing.
[[nodiscard]] std::optional<Rect> image_rect(Ui ui, const MindMap& map, const MapLayout& layout,
                                             View view, NodeId id, const Palette& palette);

// The badges of the topic with their screen rectangles; empty when the topic or its box is
// missing.
[[nodiscard]] std::vector<std::pair<Badge, Rect>> badge_rects(Ui ui, const MindMap& map,
                                                              const MapLayout& layout, View view,
                                                              NodeId id, const Palette& palette);

// The centre of the topic's fold knob in layout units; none for the laid-out root, a
// missing topic, a topic without children or without a box.
[[nodiscard]] std::optional<ImVec2> knob_center(const MindMap& map, const MapLayout& layout, NodeId id);

// [SECTION] Connection geometry

// Number of samples of a connection path (t = i / 40).
inline constexpr std::size_t kPathPoints = 41;
// A connection path in screen points, index 0 at the `from` end.
using ConnectionPath = std::array<ImVec2, kPathPoints>;

// How one end of a curve is fixed.
struct CurveEnd {
  enum Kind : std::uint8_t {
    Center,    // from the rectangle's centre, clipped to it grown by 4 toward the bend
    Anchored,  // the anchor's point 4 outside its edge, leaving along the edge's normal
    Point,     // a free point: neither clipped nor given a direction
  };
  Kind kind = Center;
  Anchor anchor;       // Anchored
  ImVec2 point{0, 0};  // Point

  [[nodiscard]] static CurveEnd center() { return {}; }
  [[nodiscard]] static CurveEnd anchored(Anchor a) { return {Anchored, a, {0, 0}}; }
  [[nodiscard]] static CurveEnd at(ImVec2 p) { return {Point, {}, p}; }
};

// The end of a connection that follows the pointer during a drag.
struct MovedEnd {
  bool from_end = false;  // true: the `from` end, false: the `to` end
  ImVec2 point{0, 0};
};

// The two end points (A's, B's) before clipping.
[[nodiscard]] std::pair<ImVec2, ImVec2> curve_ends(const Rect& a, const Rect& b, const CurveEnd& end_a,
                                                   const CurveEnd& end_b);
// The 41-point path from A's end to B's end bent by `curvature`.
[[nodiscard]] ConnectionPath curve_between(const Rect& a, const Rect& b, const CurveEnd& end_a,
                                           const CurveEnd& end_b, float curvature);
// The connection's path; none when either topic has no box.
[[nodiscard]] std::optional<ConnectionPath> connection_path_with(const layout::BoxTable& boxes, View view,
                                                                 const Connection& connection,
                                                                 std::optional<MovedEnd> moved);
// The anchor of the rectangle's border point nearest to `point` (ties: Top, Right,
// Bottom, Left).
[[nodiscard]] Anchor nearest_anchor(const Rect& rect, ImVec2 point);
// The curvature after the pointer moved by `delta` across the line from `a` to `b`,
// within [-1.5, 1.5].
[[nodiscard]] float bend_by(ImVec2 a, ImVec2 b, float curvature, ImVec2 delta);
// Appends the shapes of an end marker with its tip at `tip`, pointing away from `behind`,
// of size `size` (nothing for ArrowHead::None).
void arrow_head(Shapes& out, ArrowHead kind, ImU32 line, ImU32 background, ImVec2 tip, ImVec2 behind,
                float size);
// The label's text block: family "content" at 12.5 × zoom, no wrapping.
[[nodiscard]] GalleyPtr label_galley(Ui ui, std::string_view label, ImU32 color, float zoom);
// The label pill of a connection: the text size plus (14, 6) × zoom, centred on the
// path's middle sample, or, where the pill would cover one of `topics` (screen
// rectangles), on the sample nearest the middle where it covers none: a layout that
// brings a topic under the line's middle must not leave the label over its text. The
// middle when every place covers a topic.
[[nodiscard]] Rect label_pill(const ConnectionPath& path, ImVec2 text_size, float zoom,
                              std::span<const Rect> topics = {});
// Appends the stroke of a polyline: solid (tapered in up to 7 pieces when the widths
// differ), dashed or dotted.
void styled_line(Shapes& out, std::span<const ImVec2> points, ImU32 color, LineStyle style, float start_width,
                 float end_width);

// [SECTION] Topic shapes and outlines

// An outline polygon in screen points, implicitly closed. At most 48 points.
struct Outline {
  static constexpr std::size_t kMaxPoints = 48;
  std::array<ImVec2, kMaxPoints> points{};
  std::size_t size = 0;

  [[nodiscard]] std::span<const ImVec2> span() const { return {points.data(), size}; }
  void push(ImVec2 p) {
    assert(size < kMaxPoints);
    points[size++] = p;
  }
};

// 36-point outline of the rectangle with corners rounded by `radius` (at most half the
// width and height), clockwise on screen from the top-right corner's arc.
[[nodiscard]] Outline rounded_outline(const Rect& rect, float radius);
// The outline of an outlined shape inside the rectangle (Rectangle, Pill, Ellipse,
// Hexagon; every other shape: rounded by min(0.3 × height, 14)).
[[nodiscard]] Outline outline(TopicShape shape, const Rect& rect);
// Appends the fill (unless fully transparent) and the stroke (when width > 0) of an
// outline; dashed and dotted strokes are drawn as a closed styled line.
void draw_outline(Shapes& out, const Outline& outline, ImU32 fill, float width, ImU32 stroke, LineStyle style);

// What the painter knows of a topic when it draws its body.
struct Body {
  TopicShape shape = TopicShape::Rounded;  // resolved
  Rect rect;                               // screen box
  ImU32 fill = 0;
  bool explicit_fill = false;              // the style sets `fill`
  ImU32 border = 0;
  float border_width = 0;                  // screen points
  LineStyle border_style = LineStyle::Solid;
  bool laid_out_root = false;
  bool thumbnail = false;
  ImU32 shadow = 0;
  float zoom = 1;
};

// Appends a topic's body: fill, border, the laid-out root's shadow, the cloud's bumps.
void draw_body(Shapes& out, const Body& body);

// [SECTION] Map painting

// What the painter is told about selection, hover, drags, search, glows, editing and the
// thumbnail mode.
struct PaintState {
  std::optional<NodeId> selected;
  std::vector<NodeId> extra;
  std::optional<ConnectionId> selected_connection;
  std::optional<NodeId> hovered;
  std::optional<NodeId> knob_topic;
  std::optional<NodeId> target;
  std::optional<NodeId> editing;  // its text and badges are not painted
  // The search hits' topics in ascending order, shared with find-in-map's kept hits (a
  // million hits are not copied and sorted in every frame); null without hits.
  std::shared_ptr<const std::vector<NodeId>> search_hits;
  std::optional<NodeId> search_current;
  std::vector<std::pair<NodeId, ImU32>> glows;
  std::vector<NodeId> dragged;
  std::optional<std::pair<ConnectionId, MovedEnd>> moved_end;
  bool thumbnail = false;        // no text, images, badges, knobs, highlights, markers, labels
  bool hide_highlights = false;  // no selection, hover, target or search highlights
};

// The ten branch colours of the root's children, in order.
inline constexpr std::array<ImU32, 10> kBranchPalette{
    palette::rgb(0x4F, 0x6B, 0xFF), palette::rgb(0x9B, 0x6B, 0xF2), palette::rgb(0xEC, 0x4F, 0x8C),
    palette::rgb(0xF2, 0x5C, 0x3B), palette::rgb(0xF5, 0x9E, 0x0B), palette::rgb(0xE8, 0xC5, 0x1A),
    palette::rgb(0x84, 0xCC, 0x16), palette::rgb(0x22, 0xB5, 0x5E), palette::rgb(0x14, 0xC8, 0xB4),
    palette::rgb(0x0E, 0xA5, 0xE9),
};

// The colour of a topic's boundary, branch, default border and fill, and fold knob.
[[nodiscard]] ImU32 branch_color(const MindMap& map, NodeId id, NodeId laid_out_root, const Palette& palette);

// Appends the map's shapes: boundaries, branches, connections, topics, the moved
// connection end and labels, in that order. Topics whose screen box grown by 40 × zoom
// misses the list's clip rectangle are skipped.
void paint_map(Shapes& out, const MindMap& map, const MapLayout& layout, View view, const Palette& palette,
               const PaintState& state);
// The same on a worker that may be told to stop (the export's): `stop` is asked each time
// kPaintStopStep more shapes were painted or topics, branches and connections looked at,
// and once it says true painting ends at once, leaving `out` part-painted and not to be
// used (the caller checks `stop` again before using it).
void paint_map(Shapes& out, const MindMap& map, const MapLayout& layout, View view, const Palette& palette,
               const PaintState& state, const std::function<bool()>& stop);
inline constexpr std::size_t kPaintStopStep = 4096;

// Appends the shapes of one topic of `map` at `box` (layout units), which `layout` does not
// place: its branch from its parent's box in `layout` (when it has one), its body and
// its texts (unless `state.editing` names it), as paint_map draws a topic laid out there.
// For a topic the layout on screen does not know yet (one just added to a large map whose
// new layout is being made elsewhere), so that it shows meanwhile.
void paint_apart(Shapes& out, const MindMap& map, const MapLayout& layout, NodeId id, const LayoutBox& box,
                 View view, const Palette& palette, const PaintState& state);

// Lays out the whole map and paints it scaled into `rect` (no background), clipped to
// `rect` within the draw list's clip rectangle.
void paint_thumbnail(ImDrawList& painter, Ui ui, const MindMap& map, const Rect& rect, const Palette& palette);
// The same with the map's layout given (`layout_map(ui, map, std::nullopt, palette)`).
void paint_thumbnail(ImDrawList& painter, Ui ui, const MindMap& map, const MapLayout& layout, const Rect& rect,
                     const Palette& palette);

// [SECTION] The canvas cache

namespace detail {
struct CanvasState;
struct LayoutJob;
struct LayoutWorker;
}

// The canvases' layout workers of one UI context, counted for tests and measures; the
// workers hold it too, so it outlives the canvases (`layout_workers`).
// Threading: any; the counts are atomics.
struct LayoutWorkers {
  std::atomic<std::size_t> running{0};   // worker threads alive (at most one per canvas)
  std::atomic<std::size_t> finished{0};  // jobs laid out to their end
  std::atomic<std::size_t> stopped{0};   // jobs that stopped at a check once they no longer fitted
  // Tests: while set, a worker waits at its next check until cleared or its job stops,
  // so that a job is known to be under way when it is stopped.
  std::atomic<bool> hold{false};
};
[[nodiscard]] const std::shared_ptr<LayoutWorkers>& layout_workers(toolkit::Context& ctx);

// Whole maps whose text is being measured off the UI thread (the home cards' pictures
// measure every topic of a large map on a worker). A canvas about to lay out such a map
// from nothing waits for those sizes instead of measuring the same texts itself: on the
// UI thread that stalls the window for seconds and keeps every text twice.
// One per UI context (`measured_elsewhere`). Threading: UI thread only.
struct MeasuredElsewhere {
  // Takes in the measurements that finished (their sizes then answer the context's text
  // system) and says whether `map`, as it is now, is still being measured for the
  // context's fonts. Empty: nothing is measured elsewhere.
  std::function<bool(const MindMap& map)> pending;
};
[[nodiscard]] MeasuredElsewhere& measured_elsewhere(toolkit::Context& ctx);

// What a live canvas keeps from one frame to the next: the layout of the map it shows,
// with the sizes it measured. `update` brings it up to date by looking at what changed
// in the map since the last call (the topic table is copied on write, so the topics
// both versions share are skipped without a look), and lays out only that:
//
//   nothing that affects the layout changed   nothing is laid out or measured
//   topics changed their content only          those topics are measured; the boxes are
//     (text, style, badges, image)               placed again from the kept tables; a
//                                                style a topic passes down (colour, line)
//                                                is carried down its branch's paint items
//   anything else (topics added, removed,      the map is walked again; only topics that
//     moved, folded; another root, focus,        changed or stand in a new place (depth,
//     layout mode)                               number, root) are measured
//   other fonts, text system, image cache      everything is measured again
//     or palette
//
// The result always equals `layout_map` of the same arguments.
//
// A map of more than `kWorkerTopics` topics is not laid out from nothing in a frame (a
// 100,000-topic map took most of a second, a million-topic one several): a caller that
// asks `awaits_layout` first has that layout made on a worker, from a copy of the map
// (the topic table's copies share its chunks), with a measuring copy of the text system,
// and the paint walk and its index made there too; meanwhile it shows progress. So is the
// layout after a change of the tree or the root of a map over `kWorkerWalkTopics`,
// seeded with the sizes kept; meanwhile the layout so far shows, with the map it was
// made of. And so is any layout whose text to measure is more than a frame affords
// (`kLayoutBytesInFrame`), whatever the map's size.
// `update` itself never waits: called without asking, it lays out in the frame as for
// any map.
//
// One worker thread per canvas, started when a job is asked for and ending when it has
// none left. A job fits while the caller asks for the same focus, palette, fonts, text
// system, image cache, root and layout mode:
//   the topics changed while it runs   it runs on; its result is taken over with the
//     (a peer's edits)                   table it was made from, and the next `update`
//                                        lays out what changed since, as for any edit
//                                        (so a map changed in every frame still shows)
//   anything else changed, the map     it is told to stop and stops at its next check
//     fell below the threshold, or the   (every few hundred topics), freeing what it
//     canvas is dropped                  holds; the worker then takes the newest job
// Invariants: the kept copy of the topic table holds every topic the kept tables point
// to, so they stay valid however the caller's map changes; a canvas has at most one
// worker thread, and at most one job besides the one it works on (the newest).
// Threading: UI thread only; the worker holds only its jobs (and a job's result until
// it is taken or dropped).
// A topic's box, or a crowd of boxes too small to tell apart, as `CanvasCache::boxes_meeting`
// gives them.
struct Gathered {
  Rect box;                      // layout units: the topic's box, or the rectangle bounding the crowd
  std::optional<NodeId> topic;   // the topic whose box it is; none for a crowd
  std::optional<NodeId> parent;  // of a crowd: the laid-out topic all of it hangs from, if one
};

class CanvasCache {
 public:
  // What the last `update` had to do. `Adopted`: the worker's layout was taken over and
  // nothing changed since.
  enum class Work : std::uint8_t { None, Sizes, Walk, Full, Adopted };
  // Maps with more topics than this are laid out on the worker (as the home cards'
  // pictures are).
  static constexpr std::size_t kWorkerTopics = 1000;
  // Maps with more topics than this have a change of their tree (topics added, removed,
  // moved, folded; another root, focus or layout mode) or of their root topic laid out on
  // the worker as well, while the layout so far stays on screen: walking them, or placing
  // every topic again, takes longer than a frame.
  static constexpr std::size_t kWorkerWalkTopics = 10000;
  // A layout whose measuring would lay out more text than this (bytes, as counted by
  // `detail::measure_cost`) is made on the worker too, whatever the map's size, while the
  // layout so far stays on screen (or progress, when there is none): an outline of
  // thousands of long lines pasted into a small map, a small map of long topics opened.
  // More than any one topic costs, so that typing into a topic never waits for it.
  static constexpr std::size_t kLayoutBytesInFrame = std::size_t{64} << 10;
  // Counts for tests: whole-map layouts `update` made in the frame, texts the worker
  // laid out itself (not answered by sizes measured before), topics the paint walks made
  // by `paint` went over, topics whose inherited style `update` carried again, and
  // topics of the paint walk's index `update` made again whole.
  struct Stats {
    std::size_t walks_here = 0;
    std::size_t worker_texts = 0;
    std::size_t walked_here = 0;
    std::size_t restyled_here = 0;
    std::size_t indexed_here = 0;
  };

  CanvasCache();
  ~CanvasCache();
  CanvasCache(CanvasCache&&) noexcept;
  CanvasCache& operator=(CanvasCache&&) noexcept;
  CanvasCache(const CanvasCache&) = delete;
  CanvasCache& operator=(const CanvasCache&) = delete;

  // The layout of `map` as layout_map(ui, map, focus, palette) gives it. The reference
  // stays valid for the cache's life; its contents change at the next update.
  const MapLayout& update(Ui ui, const MindMap& map, std::optional<NodeId> focus, const Palette& palette);
  // Whether the caller should show progress instead of laying `map` out in this frame:
  // nothing is laid out yet and the map's text is being measured elsewhere
  // (`measured_elsewhere`, whose finished sizes this takes in), or the map is over
  // `kWorkerTopics` and needs a layout from nothing (first, or after the fonts or the
  // palette changed), which is then made on the worker. False once that layout is taken
  // over: the next `update(ctx, map, focus, palette)` lays out only what changed since.
  // The worker's result asks for a frame. Call inside a frame, before `update`.
  // A change of the tree or the root of a map over `kWorkerWalkTopics` is laid out on the
  // worker too, from the sizes kept (`shows_earlier` then says so), and so is any layout
  // that would measure more than `kLayoutBytesInFrame` of text, and a style passed down
  // to more than `kWorkerWalkTopics` topics (a colour given to the top of a large branch). May be asked again in the
  // frame after the map changed.
  [[nodiscard]] bool awaits_layout(toolkit::Context& ctx, const MindMap& map, std::optional<NodeId> focus,
                                   const Palette& palette);
  // After `awaits_layout` said to wait: whether the layout so far may show meanwhile,
  // painted with `paint(out, shown(), ...)` (a change of the tree or root of a large map,
  // whose layout so far is of the same measure), rather than progress.
  [[nodiscard]] bool shows_earlier() const;
  // Whether the layout the earlier one shows for (`shows_earlier`) is still being made:
  // false once the worker has made it, before a frame took it over too. Only the canvas's
  // frames take it over (`awaits_layout`); one that shows no canvas (a version's preview)
  // has nothing to wait for once the worker is done.
  [[nodiscard]] bool layout_under_way() const;
  // The map the current layout was made of (empty before the first), but for its title,
  // which nothing laid out or painted reads: it is kept empty.
  [[nodiscard]] const MindMap& shown() const;
  // Waits until the layout asked of the worker last is made (tests, benchmarks); false
  // when it still was not after `limit`.
  bool wait_for_worker(std::chrono::milliseconds limit) const;
  [[nodiscard]] Stats stats() const;
  // The layout of the last update (empty before the first).
  [[nodiscard]] const MapLayout& layout() const;
  [[nodiscard]] Work last_work() const;

  // Paints as paint_map(out, map, layout(), view, palette, state) does, with `map` the
  // map of the last update: the same shapes in the same order. Only what may show in
  // the list's clip rectangle is looked at, and the contents of topics painted in
  // earlier frames at the same zoom are reused.
  // A paint that meets more text than a frame measures in one go (the first frames of a
  // large map at a zoom that shows thousands of topics, a pasted outline of long lines)
  // draws the bodies of those it did not reach without text; `painted_whole` then says
  // so, and the caller asks for another frame, which measures the next share.
  void paint(Shapes& out, const MindMap& map, View view, const Palette& palette, const PaintState& state);
  // Whether the last `paint` drew every topic's content.
  [[nodiscard]] bool painted_whole() const;
  // The topmost topic whose box holds the layout point `p`, as a scan of `map` (the map
  // of the last update) in depth-first order finds it: the last such topic, since later
  // topics are painted over earlier ones. Looked up in a spatial index of the boxes.
  [[nodiscard]] std::optional<NodeId> topic_at(const MindMap& map, ImVec2 p);
  // The topics of `map` (the map of the last update) whose box may meet `area` (layout
  // units): every one that does, perhaps a few more, in depth-first order. Looked up in
  // the same index.
  [[nodiscard]] std::vector<NodeId> topics_near(const MindMap& map, const Rect& area);
  // The boxes of `map`'s (the map of the last update) laid-out topics but `except` that
  // meet `area` (layout units, ends included), for callers that ask what room the topics
  // take: boxes that lie together within `cell` (layout units) on both sides come as one
  // crowd, so that the answer's length is bounded by the area over the cell, not by the
  // topics in it; a box larger than `cell` on a side always comes alone. Looked up in a
  // tree over the same boxes as the index.
  [[nodiscard]] std::vector<Gathered> boxes_meeting(const MindMap& map, const Rect& area, float cell,
                                                    std::optional<NodeId> except);

 private:
  // Tells the job asked for, if any, to stop, and forgets it.
  void drop_job();
  // Drops the job, stops the one waiting, and joins the worker's thread.
  void stop_worker();

  std::unique_ptr<detail::CanvasState> state_;
  std::shared_ptr<detail::LayoutJob> job_;        // the layout asked of the worker, if any
  std::unique_ptr<detail::LayoutWorker> worker_;  // made with the first job; owns its thread
  Stats stats_;
  bool drawn_ = false;  // `update` has returned a layout
  bool earlier_ = false;  // the last `awaits_layout`: wait, showing the layout so far
};

}  // namespace vornalith::render

namespace vornalith::editor {

// Paints the canvas dot grid into `canvas`: dots 28 × zoom apart following the pan, in
// the border colour; nothing when they would be closer than 10.
void paint_dots(ImDrawList& painter, const toolkit::Rect& canvas, render::View view, const Palette& palette);

}  // namespace vornalith::editor
