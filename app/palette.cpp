// The two colour sets and the colour arithmetic of the painters.
// Threading: pure; any thread.
#include "app/palette.hpp"

#include <algorithm>
#include <cmath>

namespace vornalith {

namespace {

constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 0);

constexpr ImU32 with_alpha(ImU32 color, std::uint8_t alpha) {
  return (color & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

std::uint8_t round_channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Palette Palette::light() {
  using palette::rgb;
  return Palette{
      .window = rgb(0xFB, 0xFB, 0xFE),
      .panel = rgb(0xFF, 0xFF, 0xFF),
      .faint = rgb(0xF3, 0xF2, 0xFA),
      .deepest = rgb(0x10, 0x0F, 0x1A),
      .fixed = rgb(0xE6, 0xE4, 0xF2),
      .text = rgb(0x1D, 0x1B, 0x2E),
      .dim = rgb(0x6E, 0x6B, 0x85),
      .border = rgb(0xE3, 0xE1, 0xEE),
      .accent = rgb(0x5B, 0x4B, 0xF5),
      .shadow = with_alpha(kBlack, 28),
      .dark = false,
  };
}

Palette Palette::dark_set() {
  using palette::rgb;
  return Palette{
      .window = rgb(0x12, 0x11, 0x1C),
      .panel = rgb(0x1E, 0x1D, 0x2B),
      .faint = rgb(0x27, 0x26, 0x37),
      .deepest = rgb(0x0B, 0x0A, 0x12),
      .fixed = rgb(0xE6, 0xE4, 0xF2),
      .text = rgb(0xEE, 0xED, 0xF7),
      .dim = rgb(0x9A, 0x97, 0xB3),
      .border = rgb(0x34, 0x32, 0x48),
      .accent = rgb(0x7C, 0x6E, 0xFF),
      .shadow = with_alpha(kBlack, 120),
      .dark = true,
  };
}

Palette Palette::of(bool dark_mode) { return dark_mode ? dark_set() : light(); }

namespace palette {

ImU32 mix(ImU32 a, ImU32 b, float weight) {
  const auto channel = [&](std::uint8_t x, std::uint8_t y) {
    return round_channel(weight * static_cast<float>(x) + (1 - weight) * static_cast<float>(y));
  };
  return IM_COL32(channel(red(a), red(b)), channel(green(a), green(b)), channel(blue(a), blue(b)),
                  channel(alpha(a), alpha(b)));
}

ImU32 lighten_for_dark(ImU32 color) {
  const auto channel = [](std::uint8_t c) { return round_channel(static_cast<float>(c) * 0.85f + 38.25f); };
  return IM_COL32(channel(red(color)), channel(green(color)), channel(blue(color)), alpha(color));
}

}  // namespace palette

namespace theme {

std::string_view content_family(bool bold) { return bold ? "content-bold" : "content"; }

}  // namespace theme
}  // namespace vornalith

namespace vornalith::theme {

namespace {

ImVec4 color(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

// The toolkit's standard look first, so that everything not set here (shadows, the text
// cursor, warning colours, the fills of open widgets) is the standard value of the look
// and never a leftover of the other one.
void apply_style(const Palette& palette, ImGuiStyle& style) {
  ImGuiStyle fresh;
  if (palette.dark)
    ImGui::StyleColorsDark(&fresh);
  else
    ImGui::StyleColorsLight(&fresh);
  style = fresh;

  ImVec4* c = style.Colors;
  const ImVec4 faint = color(palette.faint);
  c[ImGuiCol_Text] = color(palette.text);
  c[ImGuiCol_TextDisabled] = color(palette.dim);
  // Idle fills: buttons and framed controls (check boxes, fields, sliders).
  c[ImGuiCol_Button] = faint;
  c[ImGuiCol_FrameBg] = faint;
  // Hovered and pressed tints.
  c[ImGuiCol_ButtonHovered] = color(palette::at(palette.accent, 0.15f));
  c[ImGuiCol_FrameBgHovered] = color(palette::at(palette.accent, 0.15f));
  c[ImGuiCol_ButtonActive] = color(palette::at(palette.accent, 0.25f));
  c[ImGuiCol_FrameBgActive] = color(palette::at(palette.accent, 0.25f));
  // Selection: selected text and selected toggles, and their stroke.
  c[ImGuiCol_TextSelectedBg] = color(palette::at(palette.accent, 0.35f));
  c[ImGuiCol_Header] = color(palette::at(palette.accent, 0.35f));
  c[ImGuiCol_HeaderHovered] = color(palette::at(palette.accent, 0.15f));
  c[ImGuiCol_HeaderActive] = color(palette::at(palette.accent, 0.25f));
  c[ImGuiCol_NavHighlight] = color(palette.accent);
  // Striped rows and inset areas.
  c[ImGuiCol_TableRowBgAlt] = faint;
  c[ImGuiCol_ScrollbarBg] = faint;
  // Windows and popups: panel fill with a border outline. Full-window panels push
  // their own fill (`window`) when they are drawn.
  c[ImGuiCol_WindowBg] = color(palette.panel);
  c[ImGuiCol_PopupBg] = color(palette.panel);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Border] = color(palette.border);
  c[ImGuiCol_Separator] = color(palette.border);

  // Corner radii: widgets 8, windows 14, menus and popups 10.
  style.FrameRounding = 8;
  style.GrabRounding = 8;
  style.TabRounding = 8;
  style.ChildRounding = 8;
  style.ScrollbarRounding = 8;
  style.WindowRounding = 14;
  style.PopupRounding = 10;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 0;

  // Spacing: between widgets, between a button's edge and its label, and the inner
  // margin of menus and popups.
  style.ItemSpacing = ImVec2(8, 8);
  style.FramePadding = ImVec2(10, 6);
  style.WindowPadding = ImVec2(8, 8);
}

std::array<float, 4> clear_color(bool dark) {
  const ImU32 window = Palette::of(dark).window;
  return {palette::red(window) / 255.f, palette::green(window) / 255.f, palette::blue(window) / 255.f, 1.f};
}

}  // namespace vornalith::theme
