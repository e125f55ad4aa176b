// The home screen's small drawing pieces: text in its sizes, galley buttons, shadows and
// the guards around its panels, scroll area and framed blocks.
// Threading: UI thread only.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "app/toolkit/tooltip.hpp"

namespace vornalith::home::detail {

// Lays out and paints the home screen's text, buttons, shadows and card surfaces, and wraps ImGui
// windows and groups in scope guards. Text takes two steps: a string and a format become a galley
// with a known size, and that galley is painted at a position worked out from its size. Some
// helpers claim room in ImGui's layout, while others draw at a place the caller chose and leave
// the cursor alone. Text fields share one entry in the toolkit's memory, which a later outside
// press uses to end the focus. Each guard opens its ImGui scope in the constructor and closes it
// in the destructor, so guards must end in reverse order.
TextFormat font(float size, std::string_view family) {
  TextFormat f;
  f.family = std::string(family);
  f.size = size;
  return f;
}

GalleyPtr galley(toolkit::Context& ctx, std::string_view text, const TextFormat& format, float wrap) {
  return ctx.text().layout(text, format, wrap);
}

void paint(toolkit::Context& ctx, ImDrawList& painter, ImVec2 pos, const Galley& galley, ImU32 color) {
  ctx.text().paint(painter, pos, galley, color);
}

// The anchor is the middle of the text's left edge: a galley 20 high at y 100 is painted from y
// 90. The right and centre variants shift x by the full or half width in the same way.
void paint_left_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 anchor, const Galley& galley,
                       ImU32 color) {
  paint(ctx, painter, {anchor.x, anchor.y - galley.size().y / 2}, galley, color);
}

void paint_right_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 anchor, const Galley& galley,
                        ImU32 color) {
  paint(ctx, painter, {anchor.x - galley.size().x, anchor.y - galley.size().y / 2}, galley, color);
}

void paint_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 anchor, const Galley& galley, ImU32 color) {
  paint(ctx, painter, {anchor.x - galley.size().x / 2, anchor.y - galley.size().y / 2}, galley, color);
}

// Draws at the layout cursor, wrapped to the room left in the window, and returns the text's
// rectangle. The ID hashes the text itself, so equal labels in the same ID scope share one.
Rect label(toolkit::Context& ctx, std::string_view text, const TextFormat& format, ImU32 color) {
  // The floor of 1 keeps the wrap width positive when the window has no room left.
  const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const GalleyPtr g = galley(ctx, text, format, wrap);
  // Read before ItemSize, which moves the cursor past the text.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::ItemSize(g->size());
  paint(ctx, *ImGui::GetWindowDrawList(), pos, *g, color);
  const Rect rect{pos, {pos.x + g->size().x, pos.y + g->size().y}};
  ctx.a11y().add({.id = ImGui::GetID(text.data(), text.data() + text.size()), .role = Role::Label,
                  .name = std::string(text), .rect = rect});
  return rect;
}

void space(float height) { ImGui::Dummy({0, height}); }

// Padding counts on both sides, and the minimum wins when larger: text 60 wide with padding 16
// needs 92, so a minimum width of 100 gives 100.
ImVec2 button_size(const Galley& galley, const ButtonLook& look) {
  return {std::max(look.min_size.x, galley.size().x + 2 * look.padding.x),
          std::max(look.min_size.y, galley.size().y + 2 * look.padding.y)};
}

// Senses and draws in a rectangle the caller has placed; it claims no room in the layout, which
// button() does before calling it.
Response button_at(toolkit::Context& ctx, ImGuiID id, const Rect& rect, const Galley& galley,
                   const ButtonLook& look) {
  const Response r = toolkit::widget::sense(ctx, id, rect, toolkit::widget::Sense::Click);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  // A hover fill of 0 means the look has none, so the normal fill stays under the pointer.
  const ImU32 fill = r.hovered && look.hover_fill != 0 ? look.hover_fill : look.fill;
  if (palette::alpha(fill) != 0) painter.AddRectFilled(rect.min, rect.max, fill, look.rounding);
  paint_center(ctx, painter, rect.center(), galley, look.text);
  return r;
}

// The ID comes from id and not from the shown text, so a caption can change without the button
// becoming another item for ImGui.
Response button(toolkit::Context& ctx, std::string_view id, std::string_view text, const ButtonLook& look) {
  const GalleyPtr g = galley(ctx, text, look.format);
  const ImVec2 size = button_size(*g, look);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::ItemSize(size);
  return button_at(ctx, ImGui::GetID(id.data(), id.data() + id.size()), {pos, {pos.x + size.x, pos.y + size.y}},
                   *g, look);
}

void soft_shadow(ImDrawList& painter, const Rect& rect, float rounding, ImU32 color, ImVec2 offset, float blur) {
  // Layers grow outwards by up to half the blur; their alphas add up to the colour's in
  // the middle and fall off towards the edge.
  constexpr int kLayers = 6;
  // Each layer gets a sixth of the alpha, so 60 gives 10. The floor of 1 keeps a very faint colour
  // from rounding to nothing: 2 / 6 would become 0.
  const float layer_alpha = static_cast<float>(palette::alpha(color)) / kLayers;
  const ImU32 layer = (color & ~IM_COL32_A_MASK) |
                      (static_cast<ImU32>(std::lround(std::max(1.0f, layer_alpha))) << IM_COL32_A_SHIFT);
  for (int i = 0; i < kLayers; ++i) {
    // Runs evenly from -blur/4 to +blur/4: with a blur of 20 the layers grow by -5, -3, -1, 1, 3
    // and 5.
    const float grow = blur / 2 * (static_cast<float>(i) / (kLayers - 1)) - blur / 4;
    const ImVec2 min{rect.min.x + offset.x - grow, rect.min.y + offset.y - grow};
    const ImVec2 max{rect.max.x + offset.x + grow, rect.max.y + offset.y + grow};
    painter.AddRectFilled(min, max, layer, std::max(0.0f, rounding + grow));
  }
}

// Painted from back to front: the shadow, shifted down further on hover, then the panel, then the
// band that covers the panel's top and rounds only its upper corners.
void card_back(ImDrawList& painter, const Palette& palette, const Rect& rect, bool hovered) {
  const float l = rect.min.x, t = rect.min.y, rr = rect.max.x, b = rect.max.y;
  const float lift = hovered ? 6 : 3;
  painter.AddRectFilled({l, t + lift}, {rr, b + lift}, palette.shadow, 16);
  painter.AddRectFilled(rect.min, rect.max, palette.panel, 16);
  painter.AddRectFilled(rect.min, {rr, t + kBandHeight}, palette.faint, 16, ImDrawFlags_RoundCornersTop);
}

// A stroke is centred on its path, so the path moves in by half the stroke to keep the line inside
// the card. On hover the stroke is 2, the inset 1 and the corner radius 15.
void card_edge(ImDrawList& painter, const Palette& palette, const Rect& rect, bool hovered) {
  const float l = rect.min.x, t = rect.min.y, rr = rect.max.x, b = rect.max.y;
  const float stroke = hovered ? 2 : 1;
  painter.AddRect({l + stroke / 2, t + stroke / 2}, {rr - stroke / 2, b - stroke / 2},
                  hovered ? palette.accent : palette.border, 16 - stroke / 2, 0, stroke);
}

// Accepts exactly '#' and six hex digits in either case; other input gives the fallback.
ImU32 presence_color(std::string_view hex, ImU32 fallback) {
  if (hex.size() != 7 || hex[0] != '#') return fallback;
  ImU32 rgb = 0;
  for (char c : hex.substr(1)) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) return fallback;
    // Each digit shifts the earlier ones up by four bits, so "#1a2B3c" ends as 0x1A2B3C and splits
    // into 26, 43 and 60.
    rgb = rgb << 4 | static_cast<ImU32>(v);
  }
  return palette::rgb(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                      static_cast<std::uint8_t>(rgb));
}

void tooltip(toolkit::Context& ctx, const Response& r, std::string_view text) { toolkit::tooltip::show(ctx, r, text); }

// [SECTION] Text fields

namespace {

// The home text field holding the keyboard focus in the last frame that drew it.
struct FocusedField {
  ImGuiID id = 0;
  Rect rect;
};
constexpr std::string_view kFocusedFieldKey = "home-focused-field";

}  // namespace

// Runs the toolkit's field on a copy of the frame's input, so that read-only filtering doesn't
// touch what other widgets see. The result is also turned into a Response, the form that
// a11y::name takes.
toolkit::text::FieldResult text_input(toolkit::Context& ctx, ImGuiID id, std::string& text,
                                      const toolkit::text::FieldStyle& style, Role role, std::string name,
                                      Editing editing) {
  toolkit::text::FieldInput input = ctx.field_input();
  if (editing == Editing::ReadOnly) {
    // What would change the text goes; the pointer, the caret's moves and copying stay.
    static constexpr ImGuiKey kEdits[] = {ImGuiKey_Backspace, ImGuiKey_Delete, ImGuiKey_Enter, ImGuiKey_KeyPadEnter,
                                          ImGuiKey_Tab,       ImGuiKey_X,      ImGuiKey_Y,     ImGuiKey_Z,
                                          ImGuiKey_V};
    std::erase_if(input.keys, [](const toolkit::text::FieldKeyPress& press) {
      return std::find(std::begin(kEdits), std::end(kEdits), press.key) != std::end(kEdits);
    });
    input.typed.clear();
    input.pastes.clear();
    input.cut = false;
  }
  const toolkit::text::FieldResult f = toolkit::text::text_field(ctx.text(), input, id, text, style);
  Response r;
  r.id = id;
  r.rect = {f.min, f.max};
  // Without a pointer position, a point far outside the field stands in, so hovered comes out
  // false.
  r.hovered = r.rect.contains(ctx.input().pointer.pos.value_or(ImVec2{-1e9f, -1e9f}));
  r.gained_focus = f.gained_focus;
  r.changed = f.changed;
  a11y::name(ctx, r, role, std::move(name));
  if (f.focused) ctx.memory().insert(toolkit::memory::Id::of(kFocusedFieldKey), FocusedField{id, r.rect});
  return f;
}

// Uses the rectangle stored when the focused field was last drawn. Without a stored field there is
// nothing to do.
void release_field_on_outside_press(toolkit::Context& ctx) {
  const toolkit::input::Pointer& p = ctx.input().pointer;
  const toolkit::memory::Id key = toolkit::memory::Id::of(kFocusedFieldKey);
  const FocusedField* field = ctx.memory().find<FocusedField>(key);
  if (!field) return;
  // Another item, or none, is active now, so the entry is stale. Clearing the active ID here would
  // take the focus from the wrong item.
  if (GImGui->ActiveId != field->id) {
    ctx.memory().remove<FocusedField>(key);
    return;
  }
  if (p.pressed[0] && p.pos && !field->rect.contains(*p.pos)) {
    ImGui::ClearActiveID();
    ctx.memory().remove<FocusedField>(key);
  }
}

// [SECTION] Guards

namespace {
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse;
}  // namespace

// Position, size and the style values must be set before Begin, which reads them. The item spacing
// also stays in force for what is drawn inside the panel.
Panel::Panel(const char* name, const Rect& rect, ImU32 fill, ImVec2 padding) {
  ImGui::SetNextWindowPos(rect.min);
  ImGui::SetNextWindowSize({rect.width(), rect.height()});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, kItemGap});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGui::Begin(name, nullptr, kPanelFlags);
}

Panel::~Panel() {
  ImGui::End();
  ImGui::PopStyleColor();
  // The count must match the four PushStyleVar calls in the constructor, or ImGui's style stack
  // goes out of balance.
  ImGui::PopStyleVar(4);
}

ScrollArea::ScrollArea(const char* name) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::BeginChild(name, {0, 0}, false, ImGuiWindowFlags_None);
}

ScrollArea::~ScrollArea() {
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// The frame's height is known only once the content is drawn, yet the frame must lie beneath it.
// So content goes to channel 1 and the destructor fills channel 0. ImGui's draw list doesn't
// support nested splits, so two blocks can't be open at once in the same window.
FramedBlock::FramedBlock(ImU32 fill, ImU32 stroke, float stroke_width, float rounding, ImVec2 margin)
    : fill_(fill), stroke_(stroke), stroke_width_(stroke_width), rounding_(rounding), margin_(margin) {
  start_ = ImGui::GetCursorScreenPos();
  width_ = ImGui::GetContentRegionAvail().x;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.ChannelsSplit(2);
  painter.ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos({start_.x + margin_.x, start_.y + margin_.y});
  ImGui::BeginGroup();
}

FramedBlock::~FramedBlock() {
  ImGui::EndGroup();
  // The group's bottom plus the lower margin. An empty block is still two margins high: from y 100
  // with margin 12 it ends at 124.
  const float bottom = std::max(ImGui::GetItemRectMax().y, start_.y + margin_.y) + margin_.y;
  const Rect rect{start_, {start_.x + width_, bottom}};
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.ChannelsSetCurrent(0);
  painter.AddRectFilled(rect.min, rect.max, fill_, rounding_);
  if (stroke_width_ > 0) {
    const float half = stroke_width_ / 2;
    painter.AddRect({rect.min.x + half, rect.min.y + half}, {rect.max.x - half, rect.max.y - half}, stroke_,
                    rounding_, 0, stroke_width_);
  }
  painter.ChannelsMerge();
  // Goes back to the block's corner so that ItemSize claims the whole frame, margins included, and
  // what follows starts below it.
  ImGui::SetCursorScreenPos(start_);
  ImGui::ItemSize({rect.width(), rect.height()});
}

}  // namespace vornalith::home::detail
