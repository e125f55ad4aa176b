// The connection bar: the context bar of a selected connection. At rest it is one row
// (label field, colour, start head, swap, end head, line, delete); four of its buttons
// open tools in the same tool frame as the topic bar's (colour swatches, start head, end
// head, line style / shape / curve).
//
//   control            writes                     undo
//   label field        `label`, every keystroke   one step per typing session, when it ends
//                                                 (each keystroke marks the frame changed)
//   swap ends          `start` <-> `end`          one step
//   colour swatch      `color` (automatic: none)  one step, none when unchanged
//   head               `start` or `end`           likewise
//   line, shape        `style`, `curvature`       likewise ("Curved" is 0.25: the side goes)
//   Flip curve         `curvature` = -curvature   one step; disabled when straight
//   delete             the connection             one step
//
// A tool button opens its tool but never closes it: Back and Esc do. The tools stay open
// after a change, and across a change of the selected connection.
// Threading: UI thread only.
#include <imgui.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "app/a11y.hpp"
#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/render/render.hpp"
#include "app/toolkit/focus.hpp"
#include "app/toolkit/text_field.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::editor::bar {

namespace {

constexpr float kButton = 32;
constexpr float kLabelWidth = 120;
constexpr float kHeadLength = 8;
constexpr float kToolHeadWidth = 34;
constexpr float kTrackWidth = 216;
constexpr float kRounding = 8;
constexpr float kTextSize = 12.5f;
constexpr float kCurved = 0.25f;
// A connection bent less than this either way counts as straight.
constexpr float kStraightBelow = 0.01f;
// The line button's sample: its own small pattern, finer than a connection's on the
// canvas, so that three styles read apart in a 16-point run.
constexpr float kSampleInset = 8;
constexpr float kSampleWidth = 1.6f;
constexpr float kSampleDash = 4;
constexpr float kSampleGap = 2.5f;
constexpr float kSampleDotRadius = 1;
constexpr float kSampleDotSpacing = 3;
constexpr std::uint64_t kColorSalt = 0x434F4E4E434F4C52;  // the colour tool's swatch block

constexpr std::array<std::string_view, 8> kHeadLabels{"None",    "Arrow", "Open arrow", "Triangle",
                                                      "Diamond", "Outline diamond", "Dot", "Outline dot"};

bool curved(float curvature) { return std::abs(curvature) > kStraightBelow; }

// A clickable square of the rest row with the hover fill of the colour and line buttons.
Response square_button(Frame& f, std::string_view name, std::string_view tip) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kButton, kButton});
  const Rect rect{pos, {pos.x + kButton, pos.y + kButton}};
  const Response r = toolkit::widget::sense(f.ctx, id_of(name), rect, Sense::Click);
  if (r.hovered)
    ImGui::GetWindowDrawList()->AddRectFilled({rect.min.x + 2, rect.min.y + 2}, {rect.max.x - 2, rect.max.y - 2},
                                              palette::at(f.palette.dim, 0.14f), kRounding);
  a11y::name(f.ctx, r, Role::Button, name);
  toolkit::tooltip::show(f.ctx, r, tip);
  return r;
}

// Opens a connection tool; the button of the open tool leaves it open.
void open_tool(Editor& editor, Frame& f, BarMode mode) {
  if (editor.bar.mode != mode) choose(editor.bar, mode, f.ctx.time());
}

void label_field(Frame& f, const Connection& c) {
  std::string text = c.label;
  toolkit::text::FieldStyle style = panel::field_style(f.palette, kLabelWidth, "Add label");
  style.padding = {6, 6};
  style.background = f.palette.faint;
  const ImGuiID id = id_of("##connection-label");
  toolkit::text::FieldInput input = f.ctx.field_input();
  const toolkit::text::FieldResult r = panel::text_input(f.ctx, input, id, text, style, "Connection label");
  toolkit::focus::field(f.ctx, id);
  if (!r.changed) return;
  // The label follows the field at every keystroke; the typing session is one undo step.
  const ConnectionId id_of_c = c.id;
  f.typed(id, id_of_c, [&](MindMap& m) {
    for (Connection& each : m.connections)
      if (each.id == id_of_c) {
        each.label = text;
        return;
      }
  });
}

void draw_line_sample(Frame& f, const Rect& rect, LineStyle style) {
  const float y = rect.center().y;
  render::Shapes shapes(f.ui, rect);
  line_sample(shapes, {rect.min.x + kSampleInset, y}, {rect.max.x - kSampleInset, y}, style, f.palette.text);
  shapes.flush(*ImGui::GetWindowDrawList());
}

void rest_row(Editor& editor, Frame& f, const Connection& c) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  label_field(f, c);
  ImGui::SameLine(0, 4);
  divider(f.palette.border);

  ImGui::SameLine();
  {
    const Response r = square_button(f, "Connection color", "Color");
    ImGui::GetWindowDrawList()->AddCircleFilled(r.rect.center(), 8,
                                                c.color ? palette::rgb(*c.color) : f.palette.dim, 24);
    if (r.clicked && r.enabled) open_tool(editor, f, BarMode::ConnectionColor);
  }
  ImGui::SameLine();
  divider(f.palette.border);

  ImGui::SameLine();
  if (head_button(f, c.start, true, "Start of connection", false, kButton)) open_tool(editor, f, BarMode::StartHead);
  ImGui::SameLine();
  if (icon_button(f.ctx, "\xEE\x82\xA0", "Swap ends", "Swap ends", c.start != c.end))  // U+E0A0
    f.change_selected_connection([](Connection& x) { std::swap(x.start, x.end); });
  ImGui::SameLine();
  if (head_button(f, c.end, false, "End of connection", false, kButton)) open_tool(editor, f, BarMode::EndHead);
  ImGui::SameLine();
  divider(f.palette.border);

  ImGui::SameLine();
  {
    const Response r = square_button(f, "Connection line", "Line");
    draw_line_sample(f, r.rect, c.style);
    if (r.clicked && r.enabled) open_tool(editor, f, BarMode::ConnectionLine);
  }
  ImGui::SameLine();
  divider(f.palette.border);

  ImGui::SameLine();
  if (icon_button(f.ctx, "\xEE\x92\xA6", "Delete connection", "Delete connection  (Del)", true))  // U+E4A6
    editor.delete_selected(f);
  ImGui::PopStyleVar();
}

void heads_tool(Frame& f, const Connection& c, bool is_start) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  const ArrowHead current = is_start ? c.start : c.end;
  for (std::size_t i = 0; i < kHeadLabels.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const auto kind = static_cast<ArrowHead>(i);
    const std::string name = std::string(is_start ? "Start: " : "End: ") + std::string(kHeadLabels[i]);
    if (head_button(f, kind, is_start, name, kind == current, kToolHeadWidth))
      f.change_selected_connection([&](Connection& x) { (is_start ? x.start : x.end) = kind; });
  }
  ImGui::PopStyleVar();
}

// The "Flip curve" button: bends the line to the other side.
void flip_row(Frame& f, const Connection& c) {
  labeled(f, "Curve", [&] {
    const bool enabled = curved(c.curvature);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({kTrackWidth, 24});
    const Rect rect{pos, {pos.x + kTrackWidth, pos.y + 24}};
    ImGui::BeginDisabled(!enabled);
    const Response r = toolkit::widget::sense(f.ctx, id_of("Flip curve"), rect, Sense::Click);
    ImGui::EndDisabled();
    ImGui::GetWindowDrawList()->AddRectFilled(
        rect.min, rect.max, ImGui::GetColorU32(r.enabled && r.hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button),
        kRounding);
    const auto g = f.ctx.text().layout("Flip curve", font(kTextSize));
    const ImVec2 mid = rect.center();
    f.ctx.text().paint(*ImGui::GetWindowDrawList(), {mid.x - g->size().x / 2, mid.y - g->size().y / 2}, *g,
                       ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled));
    a11y::name(f.ctx, r, Role::Button, "Flip curve");
    if (r.clicked && r.enabled) f.change_selected_connection([](Connection& x) { x.curvature = -x.curvature; });
  });
}

void line_tool(Frame& f, const Connection& c) {
  labeled(f, "Line", [&] {
    if (const auto picked = segmented(f, c.style, "Connection line"))
      f.change_selected_connection([&](Connection& x) { x.style = *picked; });
  });
  labeled(f, "Shape", [&] {
    const bool is_curved = curved(c.curvature);
    const std::array<Segment, 2> items{Segment{"Curved", font(kTextSize), is_curved, "Connection shape: Curved"},
                                       Segment{"Straight", font(kTextSize), !is_curved, "Connection shape: Straight"}};
    if (const auto picked = segment_track(f, items, kTrackWidth)) {
      const float value = *picked == 0 ? kCurved : 0.0f;
      f.change_selected_connection([&](Connection& x) { x.curvature = value; });
    }
  });
  flip_row(f, c);
}

}  // namespace

void line_sample(render::Shapes& out, ImVec2 from, ImVec2 to, LineStyle style, ImU32 color) {
  const float length = to.x - from.x;
  if (length <= 0) return;
  const auto at = [&](float d) { return ImVec2{from.x + d, from.y}; };
  switch (style) {
    case LineStyle::Solid: {
      const std::array<ImVec2, 2> line{from, to};
      out.path(line, false, color, kSampleWidth);
      return;
    }
    case LineStyle::Dashed:
      for (float d = 0; d < length; d += kSampleDash + kSampleGap) {
        const std::array<ImVec2, 2> dash{at(d), at(std::min(d + kSampleDash, length))};
        out.path(dash, false, color, kSampleWidth);
      }
      return;
    case LineStyle::Dotted:
      for (float d = 0; d <= length; d += kSampleDotSpacing) out.circle_filled(at(d), kSampleDotRadius, color);
      return;
  }
}

bool head_button(Frame& f, ArrowHead head, bool is_start, std::string_view name, bool selected, float width) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({width, kButton});
  const Rect rect{pos, {pos.x + width, pos.y + kButton}};
  const Response r = toolkit::widget::sense(f.ctx, id_of(name), rect, Sense::Click);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 inset_min{rect.min.x + 2, rect.min.y + 2};
  const ImVec2 inset_max{rect.max.x - 2, rect.max.y - 2};
  if (selected)
    painter.AddRectFilled(inset_min, inset_max, palette::at(f.palette.accent, 0.22f), kRounding);
  else if (r.hovered)
    painter.AddRectFilled(inset_min, inset_max, palette::at(f.palette.dim, 0.14f), kRounding);
  const float y = rect.center().y;
  const ImVec2 left{rect.min.x + 7, y};
  const ImVec2 right{rect.max.x - 7, y};
  painter.AddLine(left, right, f.palette.text, 1.5f);
  render::Shapes shapes(f.ui, rect);
  if (is_start)
    render::arrow_head(shapes, head, f.palette.text, f.palette.panel, left, right, kHeadLength);
  else
    render::arrow_head(shapes, head, f.palette.text, f.palette.panel, right, left, kHeadLength);
  shapes.flush(painter);
  a11y::name(f.ctx, r, Role::Button, name);
  toolkit::tooltip::show(f.ctx, r, name);
  return r.clicked && r.enabled;
}

void connection_content(Editor& editor, Frame& f, BarMode mode, const Connection& c) {
  switch (mode) {
    case BarMode::ConnectionColor:
      tool(editor, f, [&] {
        if (const SwatchPick pick =
                swatches(f, kColorSalt, c.color, "Connection color", editor.bar.more_colors, kColumnWidth))
          f.change_selected_connection([&](Connection& x) { x.color = *pick; });
      });
      return;
    case BarMode::StartHead:
    case BarMode::EndHead:
      tool(editor, f, [&] { heads_tool(f, c, mode == BarMode::StartHead); });
      return;
    case BarMode::ConnectionLine:
      tool(editor, f, [&] { line_tool(f, c); });
      return;
    default:
      rest_row(editor, f, c);
      return;
  }
}

}  // namespace vornalith::editor::bar
