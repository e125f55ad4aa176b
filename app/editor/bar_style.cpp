// The style and text-format tools of the context bar and the small controls they are
// built from (captioned rows, segment tracks, the swatch blocks), which the image tool
// and the connection bar reuse.
//
// Every control here shows the style of the bar's topic and writes to every selected
// topic at once through the frame's edit pattern: one undo step per click, none when the
// click changes nothing (the colour that is already marked, the tab that is open). Values
// are written as chosen whatever each topic held; only the Format toggles flip each
// topic's own flag.
//
// Index
//   [SECTION] Small pieces: fonts, text, fading
//   [SECTION] Captioned rows and segment tracks
//   [SECTION] Swatches
//   [SECTION] Style tool (tabs, reset, shape grid, border, line)
//   [SECTION] Text-format tool
//
// Threading: UI thread only.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/a11y.hpp"
#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/render/render.hpp"
#include "app/theme.hpp"
#include "app/toolkit/focus.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::editor::bar {

namespace {

// [SECTION] Small pieces

constexpr float kRowHeight = 24;
constexpr float kCaptionWidth = 48;
constexpr float kCaptionGap = 8;
constexpr float kCaptionSize = 12;
constexpr float kSegmentTextSize = 12.5f;
constexpr float kTrackRounding = 8;
constexpr float kHighlightInset = 2;
constexpr float kHighlightRounding = 6;
constexpr float kCell = 24;           // a swatch cell
constexpr float kToggleGap = 4;       // before the swatch toggle
constexpr float kToggleMinWidth = 36;
constexpr float kToggleTextSize = 11.5f;
constexpr double kSecondRowSeconds = 0.2;
constexpr float kTabTrackWidth = 236;
constexpr float kTrackWidth = 216;  // the segmented choices, the narrow swatch rows
const ImVec2 kShapeCell{51, 32};
const ImVec2 kResetMinSize{32, 24};

// Swatch blocks of the same parent keep apart by these.
constexpr std::uint64_t kStyleSwatchSalt = 0x5354594C45535754;  // the style tool's rows
constexpr std::uint64_t kTextSwatchSalt = 0x54455854434F4C52;   // the text colour row

void paint_text(toolkit::Context& ctx, ImVec2 pos, std::string_view text, const TextFormat& format, ImU32 color) {
  const auto g = ctx.text().layout(text, format);
  ctx.text().paint(*ImGui::GetWindowDrawList(), pos, *g, color);
}

void paint_centred(toolkit::Context& ctx, const Rect& rect, std::string_view text, const TextFormat& format,
                   ImU32 color) {
  const auto g = ctx.text().layout(text, format);
  const ImVec2 c = rect.center();
  ctx.text().paint(*ImGui::GetWindowDrawList(), {c.x - g->size().x / 2, c.y - g->size().y / 2}, *g, color);
}

float round_32(float v) { return std::round(v * 32) / 32; }

using panel::Fade;

// A clickable cell at `rect`, its hover kept while disabled.
Response cell(toolkit::Context& ctx, ImGuiID id, const Rect& rect) {
  return toolkit::widget::sense(ctx, id, rect, Sense::Click);
}

}  // namespace

// [SECTION] Captioned rows and segment tracks

void labeled(Frame& f, std::string_view caption, const std::function<void()>& control) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kCaptionWidth, kRowHeight});
  const TextFormat format = font(kCaptionSize);
  const ImVec2 size = f.ctx.text().size_of(caption, format);
  paint_text(f.ctx, {pos.x, pos.y + (kRowHeight - size.y) / 2}, caption, format, f.palette.dim);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine(0, round_32(kCaptionGap - spacing) + spacing);
  control();
}

std::optional<std::size_t> segment_track(Frame& f, std::span<const Segment> items, float width) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({width, kRowHeight});
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(pos, {pos.x + width, pos.y + kRowHeight}, f.palette.faint, kTrackRounding);
  // Each segment is its label's width and an equal share of the room left, so that the
  // gaps between labels are even: equal segments would leave two long labels side by
  // side ("Shape", "Border") nearly touching while short ones stand far apart.
  const float count = static_cast<float>(std::max<std::size_t>(items.size(), 1));
  std::vector<float> widths;
  float labels = 0;
  for (const Segment& item : items) labels += widths.emplace_back(f.ctx.text().size_of(item.label, item.format).x);
  const float share = (width - labels) / count;
  for (float& w : widths) w = share > 0 ? w + share : width / count;  // too long: equal parts
  const ImU32 pressed_text = f.palette.dark ? IM_COL32(255, 255, 255, 255) : IM_COL32(0, 0, 0, 255);
  std::optional<std::size_t> clicked;
  // The arrows step between the segments of one track.
  const toolkit::focus::Group group(f.ctx, items.empty() ? 0 : ImHashStr("track", 0, id_of(items.front().accessible)));
  float x0 = pos.x;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Segment& item = items[i];
    const Rect rect{{x0, pos.y}, {x0 + widths[i], pos.y + kRowHeight}};
    x0 = rect.max.x;
    ImGui::PushID(static_cast<int>(i));
    const Response r = cell(f.ctx, id_of(item.accessible), rect);
    ImGui::PopID();
    const ImVec2 hmin{rect.min.x + kHighlightInset, rect.min.y + kHighlightInset};
    const ImVec2 hmax{rect.max.x - kHighlightInset, rect.max.y - kHighlightInset};
    ImU32 text = f.palette.text;
    if (item.selected) {
      painter.AddRectFilled(hmin, hmax, f.palette.panel, kHighlightRounding);
      painter.AddRect(hmin, hmax, f.palette.border, kHighlightRounding, 0, 1);
      text = pressed_text;
    } else if (r.hovered) {
      painter.AddRectFilled(hmin, hmax, ImGui::GetColorU32(ImGuiCol_ButtonHovered), kHighlightRounding);
    }
    paint_centred(f.ctx, rect, item.label, item.format, text);
    a11y::name(f.ctx, r, Role::Button, item.accessible);
    if (r.clicked && r.enabled) clicked = i;
  }
  return clicked;
}

namespace {

template <class Enum, std::size_t N>
std::optional<Enum> segmented_over(Frame& f, Enum current, std::string_view prefix) {
  std::array<Segment, N> items;
  for (std::size_t i = 0; i < N; ++i) {
    const auto value = static_cast<Enum>(i);
    const std::string_view text = label(value);
    items[i] = Segment{std::string(text), font(kSegmentTextSize), value == current,
                       std::string(prefix) + ": " + std::string(text)};
  }
  const std::optional<std::size_t> picked = segment_track(f, items, kTrackWidth);
  if (!picked) return std::nullopt;
  return static_cast<Enum>(*picked);
}

}  // namespace

std::optional<LineStyle> segmented(Frame& f, LineStyle current, std::string_view prefix) {
  return segmented_over<LineStyle, 3>(f, current, prefix);
}

std::optional<LineWidth> segmented(Frame& f, LineWidth current, std::string_view prefix) {
  return segmented_over<LineWidth, 3>(f, current, prefix);
}

// [SECTION] Swatches

SwatchRows swatch_rows(float width) {
  const auto fit = static_cast<int>(std::floor(width / kCell));
  if (fit > static_cast<int>(kSwatchColors.size())) return {};
  SwatchRows rows;
  rows.toggle = true;
  const float room = width - 40;
  const int whole = room < 0 ? 0 : static_cast<int>(std::floor(room / kCell));
  rows.first = std::max(whole - 1, 0);
  rows.toggle_width = std::max(width - kCell * static_cast<float>(rows.first + 1) - kToggleGap, kToggleMinWidth);
  return rows;
}

std::string swatch_name(std::string_view label, Color color) {
  if (!color) return std::string(label) + " automatic";
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", (*color)[0], (*color)[1], (*color)[2]);
  return std::string(label) + " " + hex;
}

namespace {

// Steps a block's second row towards open (`open`) or closed; the eased height fraction.
float second_row(Frame& f, std::uint64_t salt, bool open) {
  const toolkit::memory::Id id = toolkit::memory::Id::of("bar-swatch-row").with(salt).with(ImGui::GetID(""));
  return animated(f, id, open, theme::reduced_motion(f.ctx.services()) ? 0.0 : kSecondRowSeconds);
}

// One swatch at `rect`: the colour's dot, or for the automatic swatch (no colour) a ring
// crossed by a stroke; a ring around it when it is the marked one, a fainter one on hover.
// True when clicked.
bool swatch(Frame& f, const Rect& rect, std::string_view label, Color color, bool marked) {
  const std::string name = swatch_name(label, color);
  const Response r = cell(f.ctx, id_of(name), rect);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 c = rect.center();
  if (color) {
    painter.AddCircleFilled(c, 8, palette::rgb(*color), 24);
  } else {
    painter.AddCircle(c, 7.5f, f.palette.dim, 32, 1.3f);
    painter.AddLine({c.x - 5, c.y + 5}, {c.x + 5, c.y - 5}, f.palette.dim, 1.3f);
  }
  if (marked)
    painter.AddCircle(c, 11, f.palette.text, 32, 1.5f);
  else if (r.hovered)
    painter.AddCircle(c, 11, f.palette.dim, 32, 1);
  a11y::name(f.ctx, r, Role::Button, name);
  return r.clicked && r.enabled;
}

}  // namespace

SwatchPick swatches(Frame& f, std::uint64_t salt, Color current, std::string_view label, bool& more_colors,
                    float width) {
  ImGui::PushID(static_cast<int>(salt & 0x7FFFFFFF));
  ImGui::PushID(static_cast<int>(salt >> 32));
  const SwatchRows rows = swatch_rows(width);
  ImGui::BeginGroup();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  ImGui::Dummy({width, kCell});
  SwatchPick pick;
  // The arrows step along one row of swatches (the toggle ends the first row).
  std::optional<toolkit::focus::Group> row;
  row.emplace(f.ctx, ImGui::GetID("swatch-row-1"));
  if (swatch(f, {pos, {pos.x + kCell, pos.y + kCell}}, label, std::nullopt, !current)) pick = Color{};
  float x = pos.x + kCell;
  for (int i = 0; i < rows.first; ++i, x += kCell) {
    const Rgb& color = kSwatchColors[static_cast<std::size_t>(i)];
    if (swatch(f, {{x, pos.y}, {x + kCell, pos.y + kCell}}, label, color, current == color)) pick = Color{color};
  }
  if (rows.toggle) {
    x += kToggleGap;
    const Rect rect{{x, pos.y}, {x + rows.toggle_width, pos.y + kCell}};
    const std::string_view name = more_colors ? "Fewer colors" : "More colors";
    const Response r = cell(f.ctx, id_of("swatch-toggle"), rect);
    ImGui::GetWindowDrawList()->AddRectFilled(rect.min, rect.max,
                                              r.hovered ? ImGui::GetColorU32(ImGuiCol_ButtonHovered) : f.palette.faint,
                                              kTrackRounding);
    // Appended, not `"+" + std::to_string(n)`: GCC 12 warns about the inlined insert of that
    // form (a false report of a huge overlapping copy) and the build must stay clean.
    std::string text = more_colors ? std::string("\xE2\x88\x92") : std::string("+");
    if (!more_colors) text += std::to_string(kSwatchColors.size() - static_cast<std::size_t>(rows.first));
    paint_centred(f.ctx, rect, text, font(kToggleTextSize), f.palette.text);
    a11y::name(f.ctx, r, Role::Button, name);
    if (r.clicked && r.enabled) more_colors = !more_colors;

    const float v = second_row(f, salt, more_colors);
    row.emplace(f.ctx, ImGui::GetID("swatch-row-2"));
    if (v > 0) {
      const ImVec2 strip = ImGui::GetCursorScreenPos();
      const float height = kCell * v;
      ImGui::Dummy({width, height});
      ImGui::PushClipRect(strip, {strip.x + width, strip.y + height}, true);
      {
        Fade fade(std::min(v, 1.0f));
        float sx = strip.x;
        for (std::size_t i = static_cast<std::size_t>(rows.first); i < kSwatchColors.size(); ++i, sx += kCell) {
          const Rgb& color = kSwatchColors[i];
          if (swatch(f, {{sx, strip.y}, {sx + kCell, strip.y + kCell}}, label, color, current == color))
            pick = Color{color};
        }
      }
      ImGui::PopClipRect();
    }
  }
  row.reset();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::PopID();
  ImGui::PopID();
  return pick;
}

// [SECTION] Style tool

namespace {

constexpr std::array<std::string_view, 5> kTabCaptions{"Color", "Fill", "Shape", "Border", "Line"};
constexpr std::array<std::string_view, 9> kShapeLabels{"Automatic", "Underline", "Rectangle",
                                                       "Rounded rectangle", "Pill", "Ellipse",
                                                       "Hexagon", "Cloud", "No shape"};

std::vector<StyleTab> allowed_tabs(bool is_root) {
  if (is_root) return {StyleTab::Fill, StyleTab::Shape, StyleTab::Border};
  return {StyleTab::Color, StyleTab::Fill, StyleTab::Shape, StyleTab::Border, StyleTab::Line};
}

// Every field but the emoji back to the defaults of a new topic.
void reset_style(NodeStyle& style) {
  std::optional<std::string> icon = std::move(style.icon);
  style = NodeStyle{};
  style.icon = std::move(icon);
}

bool reset_button(Frame& f) {
  const char* glyph = "\xEE\x80\xB8";  // U+E038
  const ImVec2 g = f.ctx.text().size_of(glyph, font(kGlyphSize));
  const ImVec2 size{std::max(kResetMinSize.x, g.x + 8), std::max(kResetMinSize.y, g.y + 2)};
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  const Rect rect{pos, {pos.x + size.x, pos.y + size.y}};
  const Response r = cell(f.ctx, id_of("Reset style"), rect);
  if (r.hovered)
    ImGui::GetWindowDrawList()->AddRectFilled(rect.min, rect.max, ImGui::GetColorU32(ImGuiCol_ButtonHovered),
                                              kTrackRounding);
  paint_centred(f.ctx, rect, glyph, font(kGlyphSize), f.palette.text);
  a11y::name(f.ctx, r, Role::Button, "Reset style");
  toolkit::tooltip::show(f.ctx, r, "Reset style");
  return r.clicked && r.enabled;
}

void shape_sample(Frame& f, TopicShape shape, const Rect& cell_rect, ImU32 color) {
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const Rect inner{{cell_rect.min.x + 12, cell_rect.min.y + 8}, {cell_rect.max.x - 12, cell_rect.max.y - 8}};
  const ImVec2 c = cell_rect.center();
  switch (shape) {
    case TopicShape::Auto:
      paint_centred(f.ctx, cell_rect, "Auto", font(10.5f), color);
      return;
    case TopicShape::Underline:
      painter.AddLine({inner.min.x, inner.max.y}, {inner.max.x, inner.max.y}, color, 1.5f);
      return;
    case TopicShape::Cloud:
      painter.AddCircle({c.x - 7, c.y + 2}, 4, color, 16, 1.5f);
      painter.AddCircle({c.x, c.y - 2}, 5.5f, color, 20, 1.5f);
      painter.AddCircle({c.x + 7, c.y + 2}, 4, color, 16, 1.5f);
      return;
    case TopicShape::NoShape:
      paint_centred(f.ctx, cell_rect, "Aa", font(12), color);
      return;
    default: {
      const render::Outline outline = render::outline(shape, inner);
      painter.AddPolyline(outline.points.data(), static_cast<int>(outline.size), color, ImDrawFlags_Closed, 1.5f);
      return;
    }
  }
}

// The cell of one shape; true when clicked.
bool shape_cell(Frame& f, TopicShape shape, bool selected) {
  const std::string_view label = kShapeLabels[static_cast<std::size_t>(shape)];
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(kShapeCell);
  const Rect rect{pos, {pos.x + kShapeCell.x, pos.y + kShapeCell.y}};
  const std::string name = "Shape: " + std::string(label);
  const Response r = cell(f.ctx, id_of(name), rect);
  const ImU32 fill = selected ? palette::at(f.palette.accent, 0.18f) : r.hovered ? f.palette.border : f.palette.faint;
  ImGui::GetWindowDrawList()->AddRectFilled(rect.min, rect.max, fill, kTrackRounding);
  shape_sample(f, shape, rect, selected ? f.palette.accent : f.palette.dim);
  a11y::name(f.ctx, r, Role::Button, name);
  toolkit::tooltip::show(f.ctx, r, label);
  return r.clicked && r.enabled;
}

void shape_grid(Frame& f, const NodeStyle& shown) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, ImGui::GetStyle().ItemSpacing.y});
  std::optional<TopicShape> picked;
  for (int i = 0; i <= 8; ++i) {
    if (i != 0 && i != 5) ImGui::SameLine();
    const auto shape = static_cast<TopicShape>(i);
    if (shape_cell(f, shape, shown.shape == shape)) picked = shape;
  }
  ImGui::PopStyleVar();
  if (picked) f.style([&](NodeStyle& s) { s.shape = *picked; });
}

// The boundary switch of the Line tab; every selected topic gets the box's new state.
void frame_row(Frame& f, const NodeStyle& shown) {
  labeled(f, "Frame", [&] {
    bool on = shown.boundary;
    ImGui::SetWindowFontScale(kSegmentTextSize / toolkit::kImGuiFontSize);
    bool toggled = ImGui::Checkbox("Show as boundary##frame", &on);
    ImGui::SetWindowFontScale(1);
    const Response box = toolkit::widget::last_item(f.ctx);
    a11y::name(f.ctx, box, Role::CheckBox, "Show as boundary");
    // ImGui's own box: it joins the bar's keyboard chain here, like the sensed controls.
    if (toolkit::focus::button(f.ctx, box.id, box.rect).activated) {
      on = !shown.boundary;
      toggled = true;
    }
    if (toggled) f.style([&](NodeStyle& s) { s.boundary = on; });
  });
}

// The Line tab's Shape track: Curved, Straight, Elbow; unset shows Curved.
void line_shape_row(Frame& f, const NodeStyle& shown) {
  labeled(f, "Shape", [&] {
    const LineShape current = shown.line_shape.value_or(LineShape::Curved);
    constexpr std::array<std::string_view, 3> labels{"Curved", "Straight", "Elbow"};
    std::array<Segment, 3> items;
    for (std::size_t i = 0; i < labels.size(); ++i)
      items[i] = Segment{std::string(labels[i]), font(kSegmentTextSize), static_cast<std::size_t>(current) == i,
                         "Line shape: " + std::string(labels[i])};
    if (const auto picked = segment_track(f, items, kTrackWidth))
      f.style([&](NodeStyle& s) { s.line_shape = static_cast<LineShape>(*picked); });
  });
}

}  // namespace

void style_tool(Editor& editor, Frame& f, const Node& topic, bool is_root) {
  const NodeStyle& shown = topic.style;
  const std::vector<StyleTab> tabs = allowed_tabs(is_root);
  StyleTab& tab = editor.bar.style_tab;
  if (std::find(tabs.begin(), tabs.end(), tab) == tabs.end()) tab = tabs.front();

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, ImGui::GetStyle().ItemSpacing.y});
  std::vector<Segment> items;
  for (StyleTab t : tabs) {
    const std::string caption(kTabCaptions[static_cast<std::size_t>(t)]);
    items.push_back(Segment{caption, font(kSegmentTextSize), t == tab, "Tab: " + caption});
  }
  if (const auto picked = segment_track(f, items, kTabTrackWidth)) {
    tab = tabs[*picked];
    editor.bar.more_colors = false;
  }
  ImGui::SameLine();
  if (reset_button(f)) f.style(reset_style);
  ImGui::PopStyleVar();

  bool& more = editor.bar.more_colors;
  switch (tab) {
    case StyleTab::Color:
      if (const SwatchPick pick = swatches(f, kStyleSwatchSalt, shown.color, "Branch color", more, kColumnWidth))
        f.style([&](NodeStyle& s) { s.color = *pick; });
      break;
    case StyleTab::Fill:
      if (const SwatchPick pick = swatches(f, kStyleSwatchSalt, shown.fill, "Fill color", more, kColumnWidth))
        f.style([&](NodeStyle& s) { s.fill = *pick; });
      break;
    case StyleTab::Shape:
      shape_grid(f, shown);
      break;
    case StyleTab::Border:
      labeled(f, "Color", [&] {
        if (const SwatchPick pick = swatches(f, kStyleSwatchSalt, shown.border_color, "Border color", more, kTrackWidth))
          f.style([&](NodeStyle& s) { s.border_color = *pick; });
      });
      labeled(f, "Width", [&] {
        if (const auto picked = segmented(f, shown.border_width, "Border width"))
          f.style([&](NodeStyle& s) { s.border_width = *picked; });
      });
      labeled(f, "Style", [&] {
        if (const auto picked = segmented(f, shown.border_style, "Border style"))
          f.style([&](NodeStyle& s) { s.border_style = *picked; });
      });
      break;
    case StyleTab::Line:
      labeled(f, "Width", [&] {
        if (const auto picked = segmented(f, shown.line_width.value_or(LineWidth::Normal), "Line width"))
          f.style([&](NodeStyle& s) { s.line_width = *picked; });
      });
      labeled(f, "Style", [&] {
        if (const auto picked = segmented(f, shown.line_style.value_or(LineStyle::Solid), "Line style"))
          f.style([&](NodeStyle& s) { s.line_style = *picked; });
      });
      line_shape_row(f, shown);
      frame_row(f, shown);
      break;
  }
}

// [SECTION] Text-format tool

void text_tool(Editor& editor, Frame& f, const Node& topic) {
  const NodeStyle& shown = topic.style;
  labeled(f, "Format", [&] {
    TextFormat bold = font(14, toolkit::fonts::kBold);
    TextFormat italic = font(14);
    italic.italics = true;
    TextFormat underline = font(14);
    underline.underline = 1;
    TextFormat strike = font(14);
    strike.strikethrough = 1;
    const std::array<Segment, 4> items{Segment{"B", bold, shown.bold, "Bold"},
                                       Segment{"I", italic, shown.italic, "Italic"},
                                       Segment{"U", underline, shown.underline, "Underline"},
                                       Segment{"S", strike, shown.strikethrough, "Strikethrough"}};
    const auto picked = segment_track(f, items, kTrackWidth);
    if (!picked) return;
    // Each topic flips its own flag: a bold and a plain topic swap.
    f.style([&](NodeStyle& s) {
      switch (*picked) {
        case 0: s.bold = !s.bold; break;
        case 1: s.italic = !s.italic; break;
        case 2: s.underline = !s.underline; break;
        default: s.strikethrough = !s.strikethrough; break;
      }
    });
  });
  labeled(f, "Size", [&] {
    constexpr std::array<std::string_view, 4> letters{"S", "M", "L", "XL"};
    std::array<Segment, 4> items;
    for (std::size_t i = 0; i < letters.size(); ++i)
      items[i] = Segment{std::string(letters[i]), font(kSegmentTextSize), static_cast<std::size_t>(shown.text_size) == i,
                         "Text size: " + std::string(letters[i])};
    if (const auto picked = segment_track(f, items, kTrackWidth))
      f.style([&](NodeStyle& s) { s.text_size = static_cast<TextSize>(*picked); });
  });
  labeled(f, "Color", [&] {
    if (const SwatchPick pick =
            swatches(f, kTextSwatchSalt, shown.text_color, "Text color", editor.bar.more_colors, kTrackWidth))
      f.style([&](NodeStyle& s) { s.text_color = *pick; });
  });
}

}  // namespace vornalith::editor::bar
