// The application's two colour sets (light and dark), the colour arithmetic the painters
// share, the font families of topic text, and the GUI toolkit's style for each look.
//
// Colours are Dear ImGui's packed RGBA (IM_COL32) with straight alpha, as ImGui's
// renderer blends them. Translucent colours are designed premultiplied (each colour
// channel already multiplied by alpha); handing those numbers to ImGui as they stand
// shows a colour at strength f at about f squared, too dark. So every translucent colour
// enters through one of two conversions: "colour c at k %" is `at(c, k / 100)` (the alpha
// is scaled and rounded, the colour channels stay, which shows exactly as the colour
// with every premultiplied channel scaled by k / 100 would), and a colour written as
// premultiplied numbers is `premultiplied(r, g, b, a)`.
// Invariants: every palette colour is opaque except `shadow`.
// Threading: plain values and pure functions; any thread.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "core/style.hpp"

namespace vornalith {

// The colour set the app frame builds each frame from its dark flag and hands to the
// editor, the panels and the screens.
struct Palette {
  ImU32 window = 0;   // window, canvas and home background; the clear colour
  ImU32 panel = 0;    // floating panels and popups
  ImU32 faint = 0;    // idle controls, text-field backgrounds, tracks
  ImU32 deepest = 0;  // the darkest surface
  ImU32 fixed = 0;    // the same in both looks
  ImU32 text = 0;     // body text
  ImU32 dim = 0;      // secondary text and captions
  ImU32 border = 0;   // outlines, dividers, the canvas dot grid
  ImU32 accent = 0;   // links, selection, hovered and pressed tints
  ImU32 shadow = 0;   // shadows of floating panels
  bool dark = false;  // which of the two sets this is

  [[nodiscard]] static Palette light();
  [[nodiscard]] static Palette dark_set();
  // The dark set when `dark_mode`, else the light one.
  [[nodiscard]] static Palette of(bool dark_mode);

  friend bool operator==(const Palette&, const Palette&) = default;
};

namespace palette {

// An opaque colour from red, green and blue bytes.
[[nodiscard]] constexpr ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return IM_COL32(r, g, b, 255);
}
// A stored colour of a topic or connection, drawn opaque.
[[nodiscard]] constexpr ImU32 rgb(const Rgb& c) { return rgb(c[0], c[1], c[2]); }

// The colour at `fraction` of its opacity (0.3 for 30 %), alpha rounded to the nearest
// integer and kept within 0..255. `color` is straight (opaque colours are both).
[[nodiscard]] constexpr ImU32 at(ImU32 color, float fraction) {
  const float a = static_cast<float>((color >> IM_COL32_A_SHIFT) & 0xFF) * fraction + 0.5f;
  const ImU32 alpha = a <= 0 ? 0 : a >= 255 ? 255 : static_cast<ImU32>(a);
  return (color & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

// The straight colour ImGui blends for a colour given premultiplied: each colour channel
// divided by alpha, rounded, at most 255. Alpha 0 is no colour at all.
[[nodiscard]] constexpr ImU32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return 0;
  const auto channel = [a](std::uint8_t c) -> ImU32 {
    const ImU32 v = (static_cast<ImU32>(c) * 255 + a / 2u) / a;
    return v > 255 ? 255 : v;
  };
  return IM_COL32(channel(r), channel(g), channel(b), a);
}

// Per channel (alpha included) `weight` of `a` plus 1 − `weight` of `b`, rounded.
[[nodiscard]] ImU32 mix(ImU32 a, ImU32 b, float weight);

// A colour lightened for the dark look: each colour channel c becomes c × 0.85 + 38.25,
// rounded; alpha stays.
[[nodiscard]] ImU32 lighten_for_dark(ImU32 color);

// Channels of a packed colour.
[[nodiscard]] constexpr std::uint8_t red(ImU32 c) { return (c >> IM_COL32_R_SHIFT) & 0xFF; }
[[nodiscard]] constexpr std::uint8_t green(ImU32 c) { return (c >> IM_COL32_G_SHIFT) & 0xFF; }
[[nodiscard]] constexpr std::uint8_t blue(ImU32 c) { return (c >> IM_COL32_B_SHIFT) & 0xFF; }
[[nodiscard]] constexpr std::uint8_t alpha(ImU32 c) { return (c >> IM_COL32_A_SHIFT) & 0xFF; }

}  // namespace palette

namespace theme {

// The font family of topic text: "content-bold" when bold, else "content".
[[nodiscard]] std::string_view content_family(bool bold);

}  // namespace theme
}  // namespace vornalith

namespace vornalith::theme {

// Rebuilds the GUI toolkit's style for a look: the toolkit's standard dark or light
// colours, then the palette's text, fills, tints, outlines and corner radii, and the
// application's spacing. Called only when the look changes; the result depends on the
// palette alone, so rebuilding twice for one look leaves the same style.
void apply_style(const Palette& palette, ImGuiStyle& style);

// The window's clear colour for a look: `window` as four channels in 0..1, alpha 1.
[[nodiscard]] std::array<float, 4> clear_color(bool dark);

}  // namespace vornalith::theme
