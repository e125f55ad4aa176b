// The context bar over the selected topic or connection: its state, held by the editor
// (the open tool and what the bar remembers between frames), the two bars, and the small
// pieces every tool of the bar is built from.
//
// The mode machine (one mode byte for both bars):
//
//   event                         bar_mode            slide               since
//   choose m (button, badge, ⌘K)  m, or None when m   Forward from None,  now
//                                 was already open    else Back
//   Back button, Esc              None (only when a   Back                now
//                                 tool is open)
//   primary topic changed         None                Idle (no animation) unchanged
//
// Every change clears `more_colors`; choose and back set `focus`, which the first text
// field drawn afterwards consumes; the reset clears it.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/a11y.hpp"
#include "app/editor/panel.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/memory.hpp"
#include "app/toolkit/text.hpp"
#include "app/toolkit/widget.hpp"
#include "core/model.hpp"

namespace vornalith {
struct Palette;
namespace toolkit {
class Context;
}
namespace render {
class Shapes;
}

namespace editor {

class Editor;
struct Frame;

// The open tool of the context bar; None shows the bar's buttons. 10 to 13 are the
// connection bar's tools; the topic bar draws nothing for them.
enum class BarMode : std::uint8_t {
  None = 0,
  Style = 1,
  Text = 2,
  Emoji = 3,
  Image = 4,
  Attachments = 5,
  Link = 6,
  Comments = 7,
  Note = 8,
  More = 9,
  ConnectionColor = 10,
  StartHead = 11,
  EndHead = 12,
  ConnectionLine = 13,
};

// The direction of the running change between the buttons and a tool.
enum class Slide : std::uint8_t { Back = 0, Forward = 1, Idle = 2 };

// The style tool's tab; mode changes leave it alone.
enum class StyleTab : std::uint8_t { Color = 0, Fill = 1, Shape = 2, Border = 3, Line = 4 };

namespace bar {

// The vocabulary every file of the bar draws with.
using a11y::Role;
using panel::id_of;
using toolkit::Rect;
using toolkit::text::font;
using toolkit::text::TextFormat;
using toolkit::widget::Response;
using toolkit::widget::Sense;

// The width of an open tool's column, and the size of an icon glyph on a button.
inline constexpr float kColumnWidth = 272;
inline constexpr float kGlyphSize = 16;

// Where a bar stands: its `pivot` (0, 0.5 or 1 of its own size on each axis) lies on `pos`.
struct Pin {
  ImVec2 pos{0, 0};
  ImVec2 pivot{0, 0};
  friend bool operator==(const Pin& a, const Pin& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.pivot.x == b.pivot.x && a.pivot.y == b.pivot.y;
  }
};

// The topic bar's last placement and the rectangle it covered, with the focused branch
// (none: the whole map) under which that place was worked out, and the tool it showed.
struct BarSpot {
  NodeId topic;
  ImVec2 pos{0, 0};
  ImVec2 pivot{0, 0};  // left-top (0, 0) or left-bottom (0, 1)
  Rect rect;
  std::optional<NodeId> focus;
  BarMode mode = BarMode::None;
  ImVec2 topic_size{0, 0};  // the topic's size then
};

// The side of its topic a bar stands on; Over: on none of them (a place further off that
// reaches past the topic's edges, or over the topic).
enum class Side : std::uint8_t { Above, Below, Right, Left, Over };

// An open tool's place, kept relative to its topic so that the tool follows the topic
// (moved, zoomed, grown by an image) and keeps its side and distance: the bar's `pivot`
// lies at the topic rectangle's point `anchor` (0..1 of its size) moved by `offset`.
struct Hold {
  BarMode mode = BarMode::None;  // the tool it was placed for
  bool measured = false;         // placed with that tool's own size, not the one before
  ImVec2 topic_size{0, 0};       // the topic's size when it was placed
  float height = 0;              // the tool's height it was placed for
  Side side = Side::Over;
  // The side the bar stood on, by its topic, before this tool: kept once the tool's own
  // size is known, when the tool fits there.
  Side came_from = Side::Over;
  ImVec2 anchor{0, 0};
  ImVec2 offset{0, 0};
  ImVec2 pivot{0, 0};
};

// Everything the bar keeps from one frame to the next.
struct State {
  BarMode mode = BarMode::None;       // the open tool
  BarMode prev_mode = BarMode::None;  // the tool open before the last change of `mode`
  Slide slide = Slide::Idle;          // the running animation; Idle: none
  double since = 0;                   // UI time of the last change of `mode`
  // The content drawn in the frame of the last change (the outgoing one), screen.
  std::optional<Rect> prev_rect;
  std::optional<BarSpot> spot;  // the topic bar's last placement
  // The topic bar's place by its topic, held while a tool is open or the slide runs, so
  // that the bar does not hop about while it changes size; placed again from the topic
  // for each tool (and when the topic changes size), never from the rectangle the bar
  // had before.
  std::optional<Hold> pin;
  ImVec2 size{380, 46};  // the bar's size on the previous frame (either bar)
  BarMode size_mode = BarMode::None;  // the mode whose content `size` was measured on
  StyleTab style_tab = StyleTab::Color;
  bool more_colors = false;  // the swatch rows show their second row
  bool focus = false;        // a text field of the next tool drawn takes the keyboard focus once
  std::string link_text;     // the link tool's field
  std::string comment_text;  // the comment tool's field
  // The primary topic the bar last saw; a different one resets the bar (`follow`).
  std::optional<NodeId> seen;
  // A tool's text field had the keyboard focus at the end of the last frame.
  bool field_focused = false;
};

// [Mode machine]

// Opens tool `mode`, or closes it when it is the open one.
void choose(State& bar, BarMode mode, double now);
// Back to the buttons with a back slide; nothing when no tool is open.
void back(State& bar, double now);
// The primary topic changed: back to the buttons at once, placed afresh. The style tab
// and the link text stay.
void reset(State& bar);
// Resets the bar when the primary topic differs from the one it last saw. Run by the
// keep-in-view step and again just before a bar is drawn, so that a selection changed
// later in the frame (the tool bar's Undo) never shows the old topic's tool.
void follow(State& bar, std::optional<NodeId> primary);

// Run before the canvas takes the frame's pointer: while a tool's field has the keyboard
// focus, ImGui gives a press to no control drawn before the field, so a press anywhere
// frees the focus first (the field takes it back when the press is on the field). A
// click on the canvas or on a badge then acts at once instead of only leaving the field.
void free_field_for_press(Editor& editor, Frame& f);

// The bar by keyboard, run before the canvas reads keys: F6 (Shift+F6) moves the focus
// into the bar drawn last frame, at its first (last) control; then Tab and Shift+Tab walk
// its buttons, drop zones, segments, swatches, shape cells and fields in drawing order,
// the arrows step within a segment track or a row of swatches, Enter or Space clicks the
// focused control and Escape hands the keyboard back to the canvas.
void keyboard(Frame& f);
// Whether a control of the bar holds the keyboard focus: the canvas keys then rest.
[[nodiscard]] bool keyboard_focused(toolkit::Context& ctx);

// The slide's progress at `now`: t in [0, 1] (1 when idle) and the eased e = 1 + (t - 1)^3.
struct Progress {
  double t = 1;
  double e = 1;
};
[[nodiscard]] Progress progress(const State& bar, double now, bool reduced_motion);

// [Placement] (bar_place.cpp)

// The topic bar's placement next to `topic` (screen) for a bar of `size` inside `canvas`,
// scored against `others` (the other laid-out topics' screen rectangles, with whether
// each is a child of the bar's topic) and `keep_clear` (the topic's own add buttons and
// the panels over the canvas, which weigh as much as the topic). The first of the twelve
// candidates that covers the least, by more than 1 point; when every one of them covers
// something, the free place nearest the topic, if there is one at the usual gap from it
// (`kTopicGap`), or within 64 points where no other topic is nearer to it than the topic
// or its add buttons (a bar reads as the nearest topic's); else, of the usual places
// that face the topic (not its corners) and leave it and `keep_clear` free, the one
// that covers least, a neighbour's middle counting more than its edges: the bar stays
// by its topic over a part of a neighbour. Above the topic the bar's bottom-left corner
// is the pivot.
struct Neighbour {
  Rect rect;
  bool child = false;
};
[[nodiscard]] Pin place_topic_bar(const Rect& topic, ImVec2 size, const Rect& canvas,
                                  std::span<const Neighbour> others, std::span<const Rect> keep_clear = {});
// The side of `topic` that `bar` stands on: Above or Below when it is clear of the
// topic's rows, else Right or Left when clear of its columns, else Over.
[[nodiscard]] Side side_of(const Rect& topic, const Rect& bar);
// Whether `bar` stands on a side of `topic` at the usual distance (not further off).
[[nodiscard]] bool beside(const Rect& topic, const Rect& bar);
// `bar` held by `topic` on its side (`mode` and `measured` left for the caller): Above
// hangs from its bottom edge, Left from its top-right corner, the others from their
// top-left corner; the topic's size is kept.
[[nodiscard]] Hold hold_of(const Rect& topic, const Rect& bar);
// Where the bar of `hold` stands by `topic` now.
[[nodiscard]] Pin pin_of(const Hold& hold, const Rect& topic);
// The rectangle of an open tool of `size` next to `topic` inside `canvas`, weighed as
// `place_topic_bar` weighs: a place covers nothing when it meets neither the topic, nor
// `keep_clear`, nor one of `others`. In this order:
//   1. `kept` (where the bar stood, moved to the new size), when it is inside the room,
//      `beside` the topic and covers nothing: a tool keeps its side and distance;
//   2. the usual places (`candidates`) side by side: `prefer` first, then above and below
//      (the one with more room first), then right and left (likewise); the first that
//      covers nothing (other topics count 6 points larger: a tool flush on one reads
//      as that topic's);
//   3. the nearest free place in the room (`place_topic_bar`'s search), when it is
//      within 64 points of the topic;
//   4. of the usual places that leave the topic and `keep_clear` free, the one over the
//      fewest other topics (the first of equals), where the tool shows whole: a tool
//      fits in the window rather than scroll. A usual place that meets `keep_clear`
//      (an add button beside a topic at the window's edge) also takes part moved
//      straight away from the topic past it, when it then lies within 64 points;
//   5. above or below (in that order again) with its far edge cut at the room's edge,
//      where at least `kMinToolHeight` of it shows: the tool scrolls;
//   6. as 4., the places cut as in 5. included;
//   7. the nearest place anywhere in the room that leaves the topic and `keep_clear`
//      free, else the topic alone;
//   8. the usual place that covers least (the first of equals).
// A tall tool thus stands above its topic when there is more room above, and covers it
// only where no place in the room would leave it visible: another topic is hidden
// rather than its own.
[[nodiscard]] Rect place_tool(const Rect& topic, ImVec2 size, const Rect& canvas, std::span<const Neighbour> others,
                              std::span<const Rect> keep_clear, std::optional<Side> prefer,
                              std::optional<Rect> kept = std::nullopt);
// The least height of a tool that is cut to scroll rather than moved.
inline constexpr float kMinToolHeight = 160;
// The twelve places `place_topic_bar` weighs, in their order, each moved into the canvas.
[[nodiscard]] std::array<Rect, 12> candidates(const Rect& topic, ImVec2 size, const Rect& canvas);
// The rectangle covering all twelve candidates of `place_topic_bar`: topics outside it
// cannot change the result, so a large map need not hand them over.
[[nodiscard]] Rect candidates_bounds(const Rect& topic, ImVec2 size, const Rect& canvas);
// The gap between a topic and the bar beside it.
inline constexpr float kTopicGap = 12;
// How far a bar keeps from the panels over the canvas.
inline constexpr float kPanelGap = 8;
// The part of `canvas` a bar may stand in: clear of the map bar and the tool bar along
// the top, and a little way from the other edges.
[[nodiscard]] Rect bar_room(const Rect& canvas);
// The connection bar's placement over (or, near the canvas top, under) the middle point
// `mid` of the line; `labelled` when the connection's trimmed label is not empty. A bar of
// `size` that would cover one of `handles` (the reach of the line's end, anchor and bend
// handles) moves further from the line, to the other side when it has no room.
[[nodiscard]] Pin place_connection_bar(ImVec2 mid, bool labelled, ImVec2 size, const Rect& canvas,
                                       std::span<const Rect> handles = {});

// Where a bar of `size` (what its content asks for) placed at `pin` is drawn: moved into
// `room` and off `panels` (the panels over the canvas, such as the view bar), and the
// height it may take; a taller content scrolls. With `keep_edge` the bar's pinned edge
// (its top for a pivot at the top, its bottom for one at the bottom) stays where it is
// as long as enough room is left beyond it (the bar is capped instead): a tool below
// its topic keeps its first row under the pointer, one above keeps its distance.
struct Fitted {
  Rect rect;               // the bar as drawn, at most `max_height` high (and, when
                           // capped, `panel::kScrollbarWidth` wider for its scrollbar)
  float max_height = 0;
};
[[nodiscard]] Fitted fit_bar(const Pin& pin, ImVec2 size, const Rect& room, std::span<const Rect> panels,
                             bool keep_edge);

// [The bars]

// Draws the bar of the selected connection when it shows (no end or bend drag, the
// connection exists and its line has points): placed over the line's middle, in the bar
// frame, with `content` through `sliding`. `content` gets the mode and the connection.
void connection_frame(Editor& editor, Frame& f, const std::function<void(BarMode, const Connection&)>& content);

// The bar of the selected topics.
void topic_bar(Editor& editor, Frame& f);
// The bar of the selected connection.
void connection_bar(Editor& editor, Frame& f);

// Draws content(mode) for the open mode with the slide, and while the slide runs the
// content of the previous mode again as a fading, disabled ghost. Both bars use it.
using Content = std::function<void(BarMode mode)>;
void sliding(Editor& editor, Frame& f, const Content& content);

// The frame of an open tool: the Back button, a separator line, then `content` in a
// column 272 wide with 4 x 4 spacing.
void tool(Editor& editor, Frame& f, const std::function<void()>& content);

// The topic bar's content for `mode`: the buttons for None, else the tool.
void topic_content(Editor& editor, Frame& f, BarMode mode, const Node& topic, bool is_root);
// Dispatches a mode to its tool, for the bar's topic (a copy); `is_root` when it is the
// root of the laid-out map (the focused topic in focus mode).
void mode_content(Editor& editor, Frame& f, BarMode mode, const Node& topic, bool is_root);

// [Small pieces]

// A 1 x 16 vertical rule with room on both sides (4 in all when the spacing is 0).
void divider(ImU32 color);
// A flag that eases between 0 and 1 over `seconds` (at once when 0), kept in the UI
// context's memory under `key`: a = linear progress, returned as 1 + (a - 1)^3; the next
// frame is asked for while it moves. The first frame shows the flag's value.
[[nodiscard]] float animated(Frame& f, toolkit::memory::Id key, bool on, double seconds);
// A section caption ("NOTE") in the bold family at 11.5 pt.
void heading(Frame& f, std::string_view text, ImU32 color);
// A frameless 32 x 32 button with `glyph` at 16 pt; true when clicked (never when disabled).
bool icon_button(toolkit::Context& ctx, std::string_view glyph, std::string_view name, std::string_view tooltip,
                 bool enabled);
// A dashed target 272 x `height` that files can be dropped on or clicked; true when clicked.
bool drop_zone(Frame& f, std::string_view glyph, std::string_view title, std::string_view sub_line,
               std::string_view name, float height, ImU32 idle_fill, ImU32 idle_line);

// [Topic tools]

void emoji_tool(Editor& editor, Frame& f, const Node& topic);
void image_tool(Editor& editor, Frame& f, const Node& topic);
void attachments_tool(Editor& editor, Frame& f, const Node& topic);
void link_tool(Editor& editor, Frame& f, const Node& topic);
void comments_tool(Editor& editor, Frame& f, const Node& topic);
void note_tool(Editor& editor, Frame& f, const Node& topic);

// The emoji of the picker in their order, each stored exactly as written.
[[nodiscard]] std::span<const std::string_view> emoji();

// [Style, text and more options] (bar_style.cpp, bar_more.cpp)

// One segment of a track: its label in its own format, whether it is the current one,
// and its accessible name.
struct Segment {
  std::string label;
  toolkit::text::TextFormat format;
  bool selected = false;
  std::string accessible;
};
// A pill-shaped track of segments `width` x 24; the index of the segment clicked.
std::optional<std::size_t> segment_track(Frame& f, std::span<const Segment> items, float width);

void more_tool(Editor& editor, Frame& f, const Node& topic, bool is_root);
void style_tool(Editor& editor, Frame& f, const Node& topic, bool is_root);
void text_tool(Editor& editor, Frame& f, const Node& topic);

// [Shared controls of the tools and the connection bar] (bar_style.cpp, bar_connection.cpp)

// A colour of a topic or a connection; none is automatic (the renderer chooses).
using Color = std::optional<Rgb>;
// The ten colours the swatch blocks offer, in their order. Not the renderer's branch
// palette: the two part from the sixth colour on.
inline constexpr std::array<Rgb, 10> kSwatchColors{{{0x4F, 0x6B, 0xFF},
                                                    {0x9B, 0x6B, 0xF2},
                                                    {0xEC, 0x4F, 0x8C},
                                                    {0xF2, 0x5C, 0x3B},
                                                    {0xF5, 0x9E, 0x0B},
                                                    {0x84, 0xCC, 0x16},
                                                    {0x22, 0xB5, 0x5E},
                                                    {0x14, 0xC8, 0xB4},
                                                    {0x0E, 0xA5, 0xE9},
                                                    {0x64, 0x74, 0x8B}}};

// A captioned row: a 48 x 24 caption cell (no interaction) with `caption` in `dim` at
// 12 pt, then `control` 8 points after the cell on the same line.
void labeled(Frame& f, std::string_view caption, const std::function<void()>& control);
// Three segments 216 wide over the values in their order, each named "{prefix}: {label}";
// the value clicked in this frame.
std::optional<LineStyle> segmented(Frame& f, LineStyle current, std::string_view prefix);
std::optional<LineWidth> segmented(Frame& f, LineWidth current, std::string_view prefix);

// How a swatch block `width` wide is laid out: the number of palette colours in its first
// row, and whether a toggle shows the others in a second row (`toggle_label` "+{}").
struct SwatchRows {
  int first = 10;
  bool toggle = false;
  float toggle_width = 0;
};
[[nodiscard]] SwatchRows swatch_rows(float width);
// The accessible name of a swatch: "{label} #RRGGBB", or "{label} automatic".
[[nodiscard]] std::string swatch_name(std::string_view label, Color color);
// What a swatch block reports: none when nothing was clicked, else the colour picked
// (itself none for the automatic swatch).
using SwatchPick = std::optional<Color>;
// The colour picker of one field: the automatic swatch, the palette colours and, when
// they do not all fit, the toggle that flips `more_colors` and the second row. `salt`
// keys the block's identity, fixed per call site.
SwatchPick swatches(Frame& f, std::uint64_t salt, Color current, std::string_view label, bool& more_colors,
                    float width);

// A button `width` x 32 with a sample line ending in `head`: at its left end pointing
// left (`is_start`), else at its right end pointing right; true when clicked.
bool head_button(Frame& f, ArrowHead head, bool is_start, std::string_view name, bool selected, float width);
// The line button's sample of `style` along the horizontal run from `from` to `to`: a line
// 1.6 wide, dashes 4 long with gaps of 2.5 and 1.6 wide, or dots of radius 1 every 3.
void line_sample(render::Shapes& out, ImVec2 from, ImVec2 to, LineStyle style, ImU32 color);
// The connection bar's content for `mode`: the rest row, or the open connection tool.
void connection_content(Editor& editor, Frame& f, BarMode mode, const Connection& connection);

// One action of the more-options block: its label and whether it can be clicked now.
struct MoreAction {
  std::string label;
  bool enabled = true;
};
// The sixteen actions for the bar's topic, in their order.
[[nodiscard]] std::array<MoreAction, 16> more_actions(const Editor& editor, toolkit::Context& ctx,
                                                      const MindMap& map, const Node& topic, bool is_root);

}  // namespace bar
}  // namespace editor
}  // namespace vornalith
