// The two colour sets, the colour arithmetic of the painters and the content fonts.
#include "app/palette.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace vornalith {
namespace {

using palette::alpha;
using palette::at;
using palette::rgb;

TEST(Palette, LightAndDarkSets) {
  const Palette l = Palette::of(false);
  EXPECT_EQ(l, Palette::light());
  EXPECT_FALSE(l.dark);
  EXPECT_EQ(l.window, rgb(0xFB, 0xFB, 0xFE));
  EXPECT_EQ(l.panel, rgb(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(l.faint, rgb(0xF3, 0xF2, 0xFA));
  EXPECT_EQ(l.deepest, rgb(0x10, 0x0F, 0x1A));
  EXPECT_EQ(l.fixed, rgb(0xE6, 0xE4, 0xF2));
  EXPECT_EQ(l.text, rgb(0x1D, 0x1B, 0x2E));
  EXPECT_EQ(l.dim, rgb(0x6E, 0x6B, 0x85));
  EXPECT_EQ(l.border, rgb(0xE3, 0xE1, 0xEE));
  EXPECT_EQ(l.accent, rgb(0x5B, 0x4B, 0xF5));
  EXPECT_EQ(l.shadow, IM_COL32(0, 0, 0, 28));

  const Palette d = Palette::of(true);
  EXPECT_EQ(d, Palette::dark_set());
  EXPECT_TRUE(d.dark);
  EXPECT_EQ(d.window, rgb(0x12, 0x11, 0x1C));
  EXPECT_EQ(d.panel, rgb(0x1E, 0x1D, 0x2B));
  EXPECT_EQ(d.faint, rgb(0x27, 0x26, 0x37));
  EXPECT_EQ(d.deepest, rgb(0x0B, 0x0A, 0x12));
  EXPECT_EQ(d.fixed, l.fixed);
  EXPECT_EQ(d.text, rgb(0xEE, 0xED, 0xF7));
  EXPECT_EQ(d.dim, rgb(0x9A, 0x97, 0xB3));
  EXPECT_EQ(d.border, rgb(0x34, 0x32, 0x48));
  EXPECT_EQ(d.accent, rgb(0x7C, 0x6E, 0xFF));
  EXPECT_EQ(d.shadow, IM_COL32(0, 0, 0, 120));
}

// Straight alpha scaled by k %: premultiplied, these are the accent tints of the light
// look (14, 11, 37, 38), (23, 19, 61, 64), (32, 26, 86, 89) and (46, 38, 123, 128).
TEST(Palette, OpacityScalesAlphaRounded) {
  const ImU32 accent = Palette::light().accent;
  struct Case {
    float fraction;
    std::uint8_t alpha;
    std::array<std::uint8_t, 3> premultiplied;
  };
  for (const Case& c : {Case{0.15f, 38, {14, 11, 37}}, Case{0.25f, 64, {23, 19, 61}},
                        Case{0.35f, 89, {32, 26, 86}}, Case{0.5f, 128, {46, 38, 123}}}) {
    const ImU32 tint = at(accent, c.fraction);
    EXPECT_EQ(alpha(tint), c.alpha) << c.fraction;
    const auto pre = [&](std::uint8_t ch) { return static_cast<int>(std::lround(ch * alpha(tint) / 255.0)); };
    EXPECT_EQ(pre(palette::red(tint)), c.premultiplied[0]) << c.fraction;
    EXPECT_EQ(pre(palette::green(tint)), c.premultiplied[1]) << c.fraction;
    EXPECT_EQ(pre(palette::blue(tint)), c.premultiplied[2]) << c.fraction;
  }
  // Already translucent colours scale further; nothing goes past opaque.
  EXPECT_EQ(at(IM_COL32(0, 0, 0, 120), 0.3f), IM_COL32(0, 0, 0, 36));
  EXPECT_EQ(at(accent, 2.0f), accent);
}

// Colours written as premultiplied numbers become the straight colours ImGui blends; drawn
// over any background they show what the premultiplied colour shows.
TEST(Palette, PremultipliedBecomesStraight) {
  struct Case {
    std::array<std::uint8_t, 4> pre;
    ImU32 straight;
  };
  const Case cases[] = {
      {{20, 19, 32, 240}, IM_COL32(21, 20, 34, 240)},     // the sign-in card
      {{22, 22, 22, 22}, IM_COL32(255, 255, 255, 22)},    // the hover overlay: white
      {{17, 170, 153, 217}, IM_COL32(20, 200, 180, 217)},  // teal at 85 %
      {{16, 14, 44, 46}, IM_COL32(89, 78, 244, 46)},
      {{255, 0, 0, 255}, IM_COL32(255, 0, 0, 255)},
      {{0, 0, 0, 0}, 0},
      {{9, 9, 9, 4}, IM_COL32(255, 255, 255, 4)},  // inconsistent numbers stay within a byte
  };
  for (const Case& c : cases) {
    const ImU32 got = palette::premultiplied(c.pre[0], c.pre[1], c.pre[2], c.pre[3]);
    EXPECT_EQ(got, c.straight) << int(c.pre[0]) << "," << int(c.pre[3]);
    // Over black, a straight colour shows c × a: the premultiplied numbers, give or take one.
    const auto shown = [&](std::uint8_t ch) { return static_cast<int>(std::lround(ch * alpha(got) / 255.0)); };
    if (c.pre[0] <= c.pre[3]) {
      EXPECT_NEAR(shown(palette::red(got)), c.pre[0], 1);
    }
  }
  // A constant expression, so fixed colours can be written with it.
  static_assert(palette::premultiplied(20, 19, 32, 240) == IM_COL32(21, 20, 34, 240));
  static_assert(at(IM_COL32(0x14, 0xC8, 0xB4, 255), 0.85f) == IM_COL32(0x14, 0xC8, 0xB4, 217));
}

TEST(Palette, MixAndDarkLightening) {
  // 12 % of a branch colour over the white panel: the default fill of a topic.
  EXPECT_EQ(palette::mix(rgb(0x4F, 0x6B, 0xFF), rgb(255, 255, 255), 0.12f), rgb(234, 237, 255));
  // c × 0.85 + 38.25, rounded: the badge colours of the dark look.
  EXPECT_EQ(palette::lighten_for_dark(rgb(0xE0, 0x3E, 0x3E)), rgb(229, 91, 91));
  EXPECT_EQ(palette::lighten_for_dark(rgb(0, 255, 10)), rgb(38, 255, 47));
}

TEST(Theme, ContentFamily) {
  EXPECT_EQ(theme::content_family(false), "content");
  EXPECT_EQ(theme::content_family(true), "content-bold");
}

}  // namespace
}  // namespace vornalith
