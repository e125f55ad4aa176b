// The context bar over the selected topic or connection: its state, held by the editor
// (the open tool and what the bar remembers between frames), and the two bars.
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

#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

// The open tool of the context bar; None shows the bar's buttons.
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
  // The connection bar's tools.
  ConnectionColor = 10,
  StartHead = 11,
  EndHead = 12,
  ConnectionLine = 13,
};

// The tab of the style tool; the root topic has no branch, so it has only Fill, Shape
// and Border.
enum class StyleTab : std::uint8_t { Color = 0, Fill = 1, Shape = 2, Border = 3, Line = 4 };

namespace bar {

// Where the bar stood on the previous frame (screen); empty when forgotten.
using Place = std::optional<toolkit::Rect>;

// Everything the bar keeps from one frame to the next. A change of the primary
// selection closes the open tool at once (`mode`, `forward` and `place` reset).
struct State {
  BarMode mode = BarMode::None;       // the open tool
  BarMode prev_mode = BarMode::None;  // the tool open before the last change of `mode`
  double changed_at = 0;              // UI time of the last change of `mode`
  std::optional<bool> forward;        // direction of the change between buttons and a tool
  std::array<std::uint8_t, 2> tool_state{};
  StyleTab style_tab = StyleTab::Color;  // kept across openings and selections
  bool more_colors = false;  // every swatch block of the bar shows its second row
  bool focus = false;        // a tool with a text field takes the keyboard focus once
  ImVec2 size{380, 46};               // the bar's size
  Place place;
  std::string link_text;     // the link tool's field
  std::string comment_text;  // the comment tool's field
};

// The bar of the selected topics.
void topic_bar(Editor& editor, Frame& f);
// The bar of the selected connection.
void connection_bar(Editor& editor, Frame& f);

// [SECTION] The mode machine and the bar's frame (bar.cpp)

// Opens `mode`, or closes it when it is the open tool, sliding forward from the buttons
// and back otherwise, at UI time `now`.
void choose(State& state, BarMode mode, double now);
// Closes the open tool with a back slide; nothing when no tool is open.
void back(State& state, double now);
// What a bar shows for one mode; `sliding` calls it for the current and the outgoing mode.
using Content = std::function<void(Editor&, Frame&, BarMode)>;
// Draws `content` for the open mode with the slide, and the outgoing mode's content as a
// fading, disabled ghost while the slide runs.
void sliding(Editor& editor, Frame& f, const Content& content);
// The frame of an open tool: the Back button, a separator, then `content` in a column
// 272 wide.
void tool(Editor& editor, Frame& f, const std::function<void()>& content);
// A 1 × 16 vertical rule with 4 points on each side in a row without item spacing.
void divider(toolkit::Context& ctx, ImU32 color);
// A section caption at 11.5 points in the bold family.
void heading(toolkit::Context& ctx, std::string_view text, ImU32 color);
// A glyph at 16 points on a frameless button of at least 32 × 32, with the accessible
// name and the tooltip; true when clicked while enabled.
bool icon_button(toolkit::Context& ctx, std::string_view glyph, std::string_view name, std::string_view tooltip,
                 bool enabled);

// [SECTION] Small controls of the tools (bar_style.cpp)

// A colour of a topic or connection; none is automatic: the renderer chooses.
using Color = std::optional<Rgb>;
// The ten colours the swatch blocks offer, in their order.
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

// A captioned row: a 48 × 24 caption cell in `dim` at 12 points (no interaction), the
// control 8 points after it, on the same line.
void labeled(toolkit::Context& ctx, std::string_view caption, const Palette& palette,
             const std::function<void()>& control);

// One segment of a track. `format` is the label's look (size, family, style flags).
struct Segment {
  std::string label;
  toolkit::text::TextFormat format;
  bool selected = false;
  std::string accessible;  // the accessible name
};
// A pill-shaped track of segments `width` × 24; the index of the segment clicked in this
// frame, or none.
std::optional<std::size_t> segment_track(toolkit::Context& ctx, std::span<const Segment> items, float width,
                                         const Palette& palette);
// A three-segment choice over the values in their order, 216 wide, each named
// "{prefix}: {label}"; the value clicked in this frame, or none.
std::optional<LineStyle> segmented(toolkit::Context& ctx, LineStyle current, std::string_view prefix,
                                   const Palette& palette);
std::optional<LineWidth> segmented(toolkit::Context& ctx, LineWidth current, std::string_view prefix,
                                   const Palette& palette);

// What a swatch block reports: none when nothing was clicked, else the colour picked
// (itself none for the automatic swatch).
using SwatchPick = std::optional<Color>;
// The layout of a swatch block `width` wide: how many colours its first row holds, and
// whether a toggle shows the others in a second row.
struct SwatchRows {
  int first = 10;       // colours in the first row, after the automatic swatch
  bool toggle = false;  // the colours do not all fit
  float toggle_width = 0;
};
[[nodiscard]] SwatchRows swatch_rows(float width);
// The colour picker of one field: the automatic swatch, the palette colours and the
// "More colors" toggle, which flips `more_colors`. `salt` keys the block's identity
// (fixed per call site); `label` names the field in the accessible names.
SwatchPick swatches(toolkit::Context& ctx, std::uint64_t salt, Color current, std::string_view label,
                    bool& more_colors, const Palette& palette, float width);
// The accessible name of a colour swatch: "{label} #RRGGBB", "{label} automatic".
[[nodiscard]] std::string swatch_name(std::string_view label, Color color);

// [SECTION] Tools (bar_style.cpp, bar_more.cpp)

// The style tool of the bar's topic `topic`; `is_root` when it is the laid-out root.
void style_tool(Editor& editor, Frame& f, const Node& topic, bool is_root);
// The text-format tool.
void text_tool(Editor& editor, Frame& f, const Node& topic, bool is_root);

// One action of the more-options block.
struct MoreAction {
  std::string label;
  bool enabled = true;
};
// The sixteen actions for the bar's topic, labels and availability, in their order.
[[nodiscard]] std::array<MoreAction, 16> more_actions(const Editor& editor, toolkit::Context& ctx,
                                                      const MindMap& map, const Node& topic, bool is_root);
// Draws one row of action buttons filling the 272-wide column; the index within
// `row` of the one clicked, or none.
std::optional<std::size_t> more_tool(toolkit::Context& ctx, std::span<const MoreAction> row);
// The more-options block: the five rows, then the action clicked, then back to the
// buttons (the note tool opens instead for "Note").
void more_options(Editor& editor, Frame& f, const Node& topic, bool is_root);

// [SECTION] The connection bar (bar_connection.cpp)

// A button with a sample line ending in `head` at its left end (`is_start`) or its right
// end, `width` × 32; true when clicked.
bool head_button(toolkit::Context& ctx, ArrowHead head, bool is_start, std::string_view name, bool selected,
                 const Palette& palette, float width);
// The connection bar of the selected connection `c`: placed over the middle of its line,
// the rest row or the open connection tool.
void show_connection_bar(Editor& editor, Frame& f);

}  // namespace bar
}  // namespace vornalith::editor
