// What the sign-in screens' files share: their fixed colours (straight alpha; translucent
// ones through `palette::at` and `palette::premultiplied`) and glyphs, text in their
// sizes, and small layout helpers at ImGui's cursor.
// Threading: UI thread only, inside a frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "app/login/login.hpp"
#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/memory.hpp"
#include "app/toolkit/text.hpp"
#include "app/toolkit/texture.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::login::look {

inline constexpr ImU32 kBackground = IM_COL32(0x0B, 0x0A, 0x14, 255);
inline constexpr ImU32 kText = IM_COL32(0xEE, 0xED, 0xF7, 255);
inline constexpr ImU32 kSecondary = IM_COL32(0x9A, 0x97, 0xB3, 255);
inline constexpr ImU32 kFaint = IM_COL32(0x6A, 0x67, 0x84, 255);
inline constexpr ImU32 kFieldLabel = IM_COL32(0xC9, 0xC6, 0xDE, 255);
inline constexpr ImU32 kLink = IM_COL32(0xA9, 0x9F, 0xFF, 255);
inline constexpr ImU32 kAccent = IM_COL32(0x5B, 0x4B, 0xF5, 255);
inline constexpr ImU32 kViolet = IM_COL32(0x7A, 0x5C, 0xFF, 255);
inline constexpr ImU32 kLightViolet = IM_COL32(0x8F, 0x83, 0xFF, 255);
inline constexpr ImU32 kTeal = IM_COL32(0x14, 0xC8, 0xB4, 255);
inline constexpr ImU32 kFadedTeal = palette::at(kTeal, 0.85f);
inline constexpr ImU32 kRed = IM_COL32(0xFF, 0x86, 0x94, 255);
inline constexpr ImU32 kAmberLogin = IM_COL32(0xF5, 0xB4, 0x4A, 255);
inline constexpr ImU32 kGrey = IM_COL32(0x36, 0x34, 0x4E, 255);
inline constexpr ImU32 kControlFill = IM_COL32(0x1E, 0x1D, 0x2E, 255);
inline constexpr ImU32 kControlHover = IM_COL32(0x27, 0x25, 0x3B, 255);
inline constexpr ImU32 kControlOutline = IM_COL32(0x36, 0x34, 0x4E, 255);
inline constexpr ImU32 kFieldFill = IM_COL32(0x0E, 0x0D, 0x18, 255);
inline constexpr ImU32 kRule = IM_COL32(0x2C, 0x2A, 0x42, 255);
inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

inline constexpr std::string_view kGlyphWarning = "\xEE\x93\xA2";     // U+E4E2
inline constexpr std::string_view kGlyphPeople = "\xEE\x93\x96";      // U+E4D6
inline constexpr std::string_view kGlyphEnvelope = "\xEE\x88\x94";    // U+E214
inline constexpr std::string_view kGlyphArrowLeft = "\xEE\x81\x98";   // U+E058
inline constexpr std::string_view kGlyphApple = "\xEE\x94\x96";       // U+E516
inline constexpr std::string_view kGlyphEye = "\xEE\x88\xA0";         // U+E220
inline constexpr std::string_view kGlyphEyeSlash = "\xEE\x88\xA4";    // U+E224

[[nodiscard]] toolkit::text::TextFormat fmt(float size, bool bold = false);
[[nodiscard]] toolkit::text::GalleyPtr galley(toolkit::Context& ctx, std::string_view text,
                                              const toolkit::text::TextFormat& format,
                                              float wrap = std::numeric_limits<float>::infinity());
void paint_text(toolkit::Context& ctx, ImDrawList& painter, ImVec2 pos, const toolkit::text::Galley& g, ImU32 color);
void paint_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 centre, std::string_view text,
                  const toolkit::text::TextFormat& format, ImU32 color);

// Extra vertical space at the cursor (negative pulls the next item up).
void gap(float height);
// A rectangle of `width` × `height` at the cursor; the cursor moves below it.
toolkit::Rect take(float width, float height);
// Text wrapped within `width` at the cursor, left-aligned / centred.
void wrapped(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format, ImU32 color,
             float width);
void centred(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format, ImU32 color,
             float width);
// A rounded rectangle filled with `color` whose edge is blurred over `blur` points: the
// colour holds up to `blur` / 2 inside the edge and fades linearly to nothing `blur` / 2
// outside it. One mesh; shadows are drawn with it.
void soft_rect(ImDrawList& painter, const toolkit::Rect& rect, float radius, ImU32 color, float blur);

// The dark screens' scroll bar, pushed around their scroll area for its lifetime: a thin
// rounded grab in the control outline's colour on no track, light violet while hovered or
// dragged (the toolkit's default is a light-grey bar on a grey track, glaring on these
// screens).
class ScrollStyle {
 public:
  ScrollStyle();
  ~ScrollStyle();
  ScrollStyle(const ScrollStyle&) = delete;
  ScrollStyle& operator=(const ScrollStyle&) = delete;
};

// A small framed button of the emulator row.
toolkit::widget::Response plain_button(toolkit::Context& ctx, ImGuiID id, const toolkit::Rect& rect,
                                       std::string_view label);

}  // namespace vornalith::login::look

// Keyboard focus and the Tab order of the sign-in screens' controls (focus.cpp).
namespace vornalith::login::focus {

// Before the screen's controls: takes the frame's Tab, Shift+Tab and, for a focused
// button, Enter and Space.
void begin(toolkit::Context& ctx);
// Lists control `id` (a text field or a button) as the next stop of the Tab order;
// whether it holds the keyboard focus.
bool stop(toolkit::Context& ctx, ImGuiID id, bool field);
// Whether the focused button `id` was activated from the keyboard in this frame.
[[nodiscard]] bool activated(toolkit::Context& ctx, ImGuiID id);
// After the screen's controls: a button that was not drawn loses the focus.
void end(toolkit::Context& ctx);
// The focus ring: 2 points of teal, 2 points outside `rect`, with corner `radius`.
void ring(ImDrawList& painter, const toolkit::Rect& rect, float radius);

}  // namespace vornalith::login::focus

namespace vornalith::login {

// The 3 × 1 image of the primary buttons' gradient.
[[nodiscard]] toolkit::texture::RgbaImage gradient_image();
void strength_meter(toolkit::Context& ctx, Strength s, float width);
void check_email_badge(toolkit::Context& ctx, float width);
// A plain single-line field at `pos` (the emulator rows).
void plain_field(toolkit::Context& ctx, ImGuiID id, std::string& text, std::string_view hint, std::string_view name,
                 ImVec2 pos, float width);
// The card at the cursor, `width` wide: its frame, the brand, `head` and then `body`
// with the slide-in applied to everything `body` painted; both are given the content
// width. Returns the card's height.
float card_frame(toolkit::Context& ctx, float width, const SlideIn& slide, const std::function<void(float)>& head,
                 const std::function<void(float)>& body);
// The card height remembered under `id` by the last frame, or `fallback`.
[[nodiscard]] float remembered_height(toolkit::Context& ctx, toolkit::memory::Id id, float fallback);
// Starts the browser sign-in with the provider number.
void start_provider(toolkit::Context& ctx, collab::Collab& hub, std::uint8_t provider);
// Signs in as a test account on the emulators, without a browser.
void start_test_sign_in(collab::Collab& hub, std::string_view email, std::string_view name);

}  // namespace vornalith::login
