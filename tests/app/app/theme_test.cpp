// The toolkit style of each look and the window's clear colour.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>

#include "app/palette.hpp"

namespace vornalith::theme {
namespace {

// Checks the colours, radii and spacing that a palette gives a toolkit style, and that applying a
// palette over another look leaves nothing of that look behind. The fixture creates an ImGui
// context before each of its tests and destroys it afterwards. The styles under test are locals
// handed to apply_style, not the style held by that context. The clear colour is checked without
// the fixture, from the returned floats alone.
class Style : public ::testing::Test {
 protected:
  Style() : context_(ImGui::CreateContext()) {}
  ~Style() override { ImGui::DestroyContext(context_); }
  ImGuiContext* context_;
};

// The colours, radii and spacing a rebuild sets or takes from the standard look.
bool same(const ImGuiStyle& a, const ImGuiStyle& b) {
  // Bytes and exact floats are compared, with no tolerance, so a rebuild has to arrive at
  // identical values, not close ones.
  return std::memcmp(a.Colors, b.Colors, sizeof(a.Colors)) == 0 && a.FrameRounding == b.FrameRounding &&
         a.WindowRounding == b.WindowRounding && a.PopupRounding == b.PopupRounding &&
         a.ItemSpacing.x == b.ItemSpacing.x && a.ItemSpacing.y == b.ItemSpacing.y &&
         a.FramePadding.x == b.FramePadding.x && a.FramePadding.y == b.FramePadding.y &&
         a.WindowPadding.x == b.WindowPadding.x && a.WindowPadding.y == b.WindowPadding.y;
}

TEST_F(Style, EachLookSetsThePaletteOnTheToolkitsStandardLook) {
  for (const bool dark : {false, true}) {
    const Palette p = Palette::of(dark);
    ImGuiStyle style;
    apply_style(p, style);
    // The style holds float channels and the palette packed ones, so each colour is packed to 8
    // bits a channel before comparing.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]), p.text);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_WindowBg]), p.panel);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Button]), p.faint);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_FrameBg]), p.faint);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Border]), p.border);
    // Tints: the accent at 15 %, 25 % and 35 % (alpha 38, 64, 89).
    EXPECT_EQ(palette::alpha(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonHovered])), 38);
    // 0.25 * 255 is 63.75, so 64 needs rounding to nearest; truncation would give 63.
    EXPECT_EQ(palette::alpha(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonActive])), 64);
    EXPECT_EQ(palette::alpha(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TextSelectedBg])), 89);
    EXPECT_EQ(style.FrameRounding, 8);
    EXPECT_EQ(style.WindowRounding, 14);
    EXPECT_EQ(style.PopupRounding, 10);
    EXPECT_EQ(style.ItemSpacing.x, 8);
    EXPECT_EQ(style.FramePadding.x, 10);
    EXPECT_EQ(style.FramePadding.y, 6);
  }
}

// Flipping the look and back leaves the style as the first rebuild for that look left it.
TEST_F(Style, ARebuildDependsOnTheLookAlone) {
  ImGuiStyle first;
  apply_style(Palette::light(), first);
  // Starting from the light style, not a new one, lets leftovers show.
  ImGuiStyle flipped = first;
  apply_style(Palette::dark_set(), flipped);
  // Without this check, an apply_style that did nothing would pass.
  EXPECT_FALSE(same(first, flipped));
  apply_style(Palette::light(), flipped);
  EXPECT_TRUE(same(first, flipped));
}

TEST(ClearColor, IsTheWindowColourOfTheLook) {
  const std::array<float, 4> light = clear_color(false);
  // Channels run from 0 to 1, so a byte of 251 becomes about 0.984.
  EXPECT_FLOAT_EQ(light[0], 251 / 255.f);
  EXPECT_FLOAT_EQ(light[1], 251 / 255.f);
  EXPECT_FLOAT_EQ(light[2], 254 / 255.f);
  EXPECT_FLOAT_EQ(light[3], 1.f);
  const std::array<float, 4> dark = clear_color(true);
  EXPECT_FLOAT_EQ(dark[0], 18 / 255.f);
  EXPECT_FLOAT_EQ(dark[1], 17 / 255.f);
  EXPECT_FLOAT_EQ(dark[2], 28 / 255.f);
}

}  // namespace
}  // namespace vornalith::theme
