// What the home screen's files share: text in the home's sizes and families, painted
// labels, buttons and selectables drawn with galleys (so emoji and the icon font show at
// any size), soft shadows, RAII guards for ImGui's panels and style stacks, and a
// right-to-left placement of small controls.
// Threading: UI thread only, inside a frame.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/records.hpp"
#include "app/home/home.hpp"
#include "app/palette.hpp"
#include "app/toolkit/a11y_recorder.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/text.hpp"
#include "app/toolkit/texture.hpp"
#include "app/toolkit/widget.hpp"
#include "core/model.hpp"

namespace vornalith::home::detail {

using toolkit::Rect;
using toolkit::a11y_recorder::Role;
using toolkit::text::Galley;
using toolkit::text::GalleyPtr;
using toolkit::text::TextFormat;
using toolkit::widget::Response;

// White at a given alpha, as the sidebar's tints on the deepest fill use it.
[[nodiscard]] constexpr ImU32 white(std::uint8_t alpha) { return IM_COL32(255, 255, 255, alpha); }
inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 kAmber = IM_COL32(0xF5, 0x9E, 0x0B, 255);
inline constexpr ImU32 kStarGold = IM_COL32(0xF5, 0xB0, 0x0B, 255);
// The vertical gap ImGui leaves between stacked items inside the home panels.
inline constexpr float kItemGap = 3;
// Map cards, in the gallery and in Shared with me alike: size, gap, thumbnail band.
inline constexpr float kCardWidth = 252;
inline constexpr float kCardHeight = 214;
inline constexpr float kCardGap = 20;
inline constexpr float kBandHeight = 136;

// A map card's backdrop: its shadow (lifted while hovered), its panel and the faint band
// behind the thumbnail.
void card_back(ImDrawList& painter, const Palette& palette, const Rect& rect, bool hovered);
// A map card's edge, drawn over its contents: the accent and thicker while hovered.
void card_edge(ImDrawList& painter, const Palette& palette, const Rect& rect, bool hovered);

// A text format of `size` points in `family`, without colour (painted with the caller's).
[[nodiscard]] TextFormat font(float size, std::string_view family = toolkit::fonts::kProportional);

// The galley of a single line (or of text wrapped at `wrap`).
[[nodiscard]] GalleyPtr galley(toolkit::Context& ctx, std::string_view text, const TextFormat& format,
                               float wrap = std::numeric_limits<float>::infinity());

// Paints a galley with its top-left corner at `pos`.
void paint(toolkit::Context& ctx, ImDrawList& painter, ImVec2 pos, const Galley& galley, ImU32 color);
// Paints a galley anchored by its left-centre / right-centre / centre at `anchor`.
void paint_left_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 anchor, const Galley& galley, ImU32 color);
void paint_right_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 anchor, const Galley& galley,
                        ImU32 color);
void paint_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 anchor, const Galley& galley, ImU32 color);

// A label at the layout cursor, wrapped at the available width, with its accessibility
// node; returns its rectangle.
Rect label(toolkit::Context& ctx, std::string_view text, const TextFormat& format, ImU32 color);
// Vertical space of `height` points at the layout cursor.
void space(float height);

// How a galley button looks.
struct ButtonLook {
  TextFormat format;
  ImU32 text = kWhite;
  ImU32 fill = 0;
  ImU32 hover_fill = 0;
  float rounding = 8;
  ImVec2 padding{10, 6};
  ImVec2 min_size{0, 0};
};

// The size of a button showing `galley`.
[[nodiscard]] ImVec2 button_size(const Galley& galley, const ButtonLook& look);
// A button on `rect` showing `galley` centred: senses clicks, paints fill and text.
Response button_at(toolkit::Context& ctx, ImGuiID id, const Rect& rect, const Galley& galley, const ButtonLook& look);
// A button at the layout cursor (the cursor moves past it).
Response button(toolkit::Context& ctx, std::string_view id, std::string_view text, const ButtonLook& look);

// A soft shadow under a rounded rectangle: `offset` down-right, spread over `blur` points
// in layers of falling alpha.
void soft_shadow(ImDrawList& painter, const Rect& rect, float rounding, ImU32 color, ImVec2 offset, float blur);

// Paints the map's thumbnail scaled into `rect` (no background), clipped to the draw
// list's clip rectangle: the texture drawn for the map's current drawing, made anew only
// when what it shows changed (see thumbnail.cpp). A map that is not in the library (an
// invitation's preview) passes its own `key`, which must not be a library map id.
// A large map's thumbnail is made on a worker; until it is ready the card shows the one
// it had, or a placeholder.
void thumbnail(toolkit::Context& ctx, ImDrawList& painter, const MindMap& map, const Rect& rect,
               const Palette& palette, std::optional<std::uint64_t> key = std::nullopt);

// The picture `thumbnail` makes of the map for a band of `size` points, made here on the
// UI thread (tests compare the worker's pictures with it). Call inside a frame.
[[nodiscard]] toolkit::texture::RgbaImage thumbnail_image(toolkit::Context& ctx, const MindMap& map, ImVec2 size,
                                                          const Palette& palette);

// Waits until the thumbnail worker has nothing queued or in progress, at most `limit`;
// true when it got there (tests and benchmarks; the results are taken in the next frame).
bool wait_for_thumbnails(toolkit::Context& ctx, std::chrono::milliseconds limit);
// How many cards wait for a thumbnail from the worker (tests: a frame painted while none
// waits shows every card's own thumbnail).
[[nodiscard]] std::size_t pending_thumbnails(toolkit::Context& ctx);
// Tests: how many thumbnail worker threads are alive (counted down as a thread's last
// step). While `hold_thumbnail_worker(true)` is in force a worker waits at its layout's
// next check until it is released or told to stop; `thumbnail_worker_held` says whether
// one waits there now, so that a test knows a picture is under way.
[[nodiscard]] std::size_t thumbnail_threads();
void hold_thumbnail_worker(bool hold);
[[nodiscard]] bool thumbnail_worker_held();

// The name the signed-in user goes by on home.
using cloud::display_name;

// The colour of a "#RRGGBB" text (a presence colour, a sender's colour); `fallback` for
// any other text.
[[nodiscard]] ImU32 presence_color(std::string_view hex, ImU32 fallback);

// Shows a tooltip while `r` is hovered and records it for accessibility.
void tooltip(toolkit::Context& ctx, const Response& r, std::string_view text);

// Whether a field takes edits, or only the pointer and the keys that move the caret.
enum class Editing : std::uint8_t { Editable, ReadOnly };

// A text field of the toolkit with its accessibility node; while it holds the keyboard
// focus its rectangle is remembered for `release_field_on_outside_press`.
toolkit::text::FieldResult text_input(toolkit::Context& ctx, ImGuiID id, std::string& text,
                                      const toolkit::text::FieldStyle& style, Role role, std::string name,
                                      Editing editing = Editing::Editable);

// Once per home frame, after the import dialog: a build whose dialog was closed is told
// to stop, and a stopped build is let go once its worker has ended.
void settle_import(HomeState& state);

// A focused text field holds ImGui's active id, which would hide a press on controls
// drawn before it in the frame (the sidebar's) until the field has seen the press. Called
// before anything is drawn, this lets the field go when the press lies outside it, so the
// press reaches what is under the pointer in the same frame.
void release_field_on_outside_press(toolkit::Context& ctx);

// The size of a map's "•••" menu button (`HomeState::map_menu`).
[[nodiscard]] ImVec2 map_menu_button_size(toolkit::Context& ctx);

// Places small controls from a right edge leftwards, centred on a line.
struct RightToLeft {
  float right = 0;
  float center_y = 0;
  float gap = 8;
  // The rectangle of the next control of `size`; the edge moves past it.
  Rect take(ImVec2 size) {
    const Rect r{{right - size.x, center_y - size.y / 2}, {right, center_y + size.y / 2}};
    right -= size.x + gap;
    return r;
  }
};

// A borderless ImGui window filling `rect` with `fill`, with inner `padding` and the
// home's item spacing, open for the guard's life.
class Panel {
 public:
  Panel(const char* name, const Rect& rect, ImU32 fill, ImVec2 padding);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
};

// A vertical scroll area filling the rest of the current window, open for its life.
class ScrollArea {
 public:
  explicit ScrollArea(const char* name);
  ~ScrollArea();
  ScrollArea(const ScrollArea&) = delete;
  ScrollArea& operator=(const ScrollArea&) = delete;
};

// A framed block at the layout cursor as wide as the available width: the content drawn
// while the guard lives sits inside `margin`, and the frame (fill, stroke, rounding) is
// painted under it when the guard ends, sized to the content.
class FramedBlock {
 public:
  FramedBlock(ImU32 fill, ImU32 stroke, float stroke_width, float rounding, ImVec2 margin);
  ~FramedBlock();
  FramedBlock(const FramedBlock&) = delete;
  FramedBlock& operator=(const FramedBlock&) = delete;

 private:
  ImU32 fill_;
  ImU32 stroke_;
  float stroke_width_;
  float rounding_;
  ImVec2 margin_;
  ImVec2 start_;
  float width_;
};

}  // namespace vornalith::home::detail
