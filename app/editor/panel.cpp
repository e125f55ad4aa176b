// Floating panels: anchors, the common frame, the shadow and the row of small controls.
// Threading: UI thread only.
#include "app/editor/panel.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "app/a11y.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::panel {

Look frame(const Palette& palette) {
  return Look{.fill = palette.panel,
              .stroke = palette.border,
              .stroke_width = 1,
              .rounding = kRounding,
              .margin = kMargin,
              .shadow = palette.shadow};
}

Placement anchored(const Rect& region, Anchor anchor, ImVec2 offset) {
  ImVec2 pivot{0, 0};
  switch (anchor) {
    case Anchor::TopLeft: pivot = {0, 0}; break;
    case Anchor::TopCenter: pivot = {0.5f, 0}; break;
    case Anchor::TopRight: pivot = {1, 0}; break;
    case Anchor::BottomLeft: pivot = {0, 1}; break;
    case Anchor::BottomCenter: pivot = {0.5f, 1}; break;
    case Anchor::BottomRight: pivot = {1, 1}; break;
  }
  const ImVec2 corner{region.min.x + pivot.x * region.width(), region.min.y + pivot.y * region.height()};
  const ImVec2 pos{corner.x + offset.x, corner.y + offset.y};
  // A top anchor grows down, a bottom one up.
  const float room = pivot.y == 0 ? region.max.y - kRegionGap - pos.y : pos.y - (region.min.y + kRegionGap);
  return {pos, pivot, std::max(1.0f, room)};
}

Placement menu_placement(const Rect& opener, const Rect& holder, ImVec2 size, const Rect& region) {
  const float top = region.min.y + kRegionGap, bottom = region.max.y - kRegionGap;
  const float below = std::max(opener.max.y, holder.max.y) + kMenuGap;
  const float above = std::min(opener.min.y, holder.min.y) - kMenuGap;
  const float room_below = bottom - below, room_above = above - top;
  const bool down = size.y <= room_below || room_below >= room_above;
  const float left = std::max(region.min.x + kRegionGap, std::min(opener.max.x - size.x, region.max.x - kRegionGap - size.x));
  if (down) return {{left, below}, {0, 0}, std::max(1.0f, room_below)};
  return {{left, above}, {0, 1}, std::max(1.0f, room_above)};
}

// [SECTION] Area

namespace {

constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// The areas of the middle layer begun so far in the current frame of a UI context.
struct Drawn {
  const ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<ImGuiID> windows;
};

Drawn& drawn_this_frame() {
  static Drawn drawn;  // UI thread only
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (drawn.context != context || drawn.frame != ImGui::GetFrameCount()) {
    drawn.context = context;
    drawn.frame = ImGui::GetFrameCount();
    drawn.windows.clear();
  }
  return drawn;
}

// Puts every middle-layer area the frame drew before `window` under it. ImGui appends a
// window to the display order when it is first made, so an area first shown after
// another (a context bar that appears once a topic is selected) would lie over one drawn
// later in the frame. Those earlier areas go down to just under `window`, in the order
// they were drawn, rather than `window` going up: what lies over `window` (its own
// picker lists and menus, foreground areas) stays over it.
void keep_drawing_order(ImGuiWindow* window) {
  Drawn& drawn = drawn_this_frame();
  ImVector<ImGuiWindow*>& order = GImGui->Windows;  // back to front
  for (ImGuiID id : drawn.windows) {
    ImGuiWindow* earlier = ImGui::FindWindowByID(id);
    if (earlier == nullptr || earlier == window) continue;
    const int own = order.index_from_ptr(order.find(window));
    const int at = order.index_from_ptr(order.find(earlier));  // the size when absent
    if (own >= order.Size || at >= order.Size || at <= own) continue;
    for (int i = at; i > own; --i) order[i] = order[i - 1];
    order[own] = earlier;
  }
  drawn.windows.push_back(window->ID);
}

}  // namespace

Area::Area(toolkit::Context& ctx, const char* id, Placement placement, const Look& look, Layer layer)
    : ctx_(ctx), host_(ImGui::GetWindowDrawList()), look_(look) {
  ImGui::SetNextWindowPos(placement.pos, ImGuiCond_Always, placement.pivot);
  const bool capped = placement.max_height > 0;
  if (capped) ImGui::SetNextWindowSizeConstraints({0, 0}, {FLT_MAX, placement.max_height});
  // The frame is ImGui's window background and border, read when the window begins; the
  // content inside keeps the style of the caller.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, look.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, look.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, look.stroke_width);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1, 1});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, look.fill);
  ImGui::PushStyleColor(ImGuiCol_Border, look.stroke);
  // The scrollbar of a capped area is the app's (the palette's track and grip, as home's
  // scroll area has), as thin as the lists inside the panels.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kScrollbarWidth);
  ImGuiWindowFlags flags = kAreaFlags;
  // ImGui adds the scrollbar's width to a window that sizes itself when its content is
  // taller than the cap, so the content keeps its own width beside the scrollbar.
  if (capped) flags &= ~ImGuiWindowFlags_NoScrollbar;
  if (palette::alpha(look.fill) == 0) flags |= ImGuiWindowFlags_NoBackground;
  if (layer == Layer::Overlay) flags |= ImGuiWindowFlags_NoInputs;
  // ImGui wants End even when Begin reports the window hidden.
  ImGui::Begin(id, nullptr, flags);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(5);
  window_ = ImGui::GetCurrentWindow();
  if (layer == Layer::Middle)
    keep_drawing_order(window_);
  else
    ImGui::BringWindowToDisplayFront(window_);
}

Area::~Area() {
  // The size the content asks for takes effect in the next frame; a new or resized area
  // needs that frame.
  const ImGuiWindow& w = *window_;
  const ImVec2 wanted{std::floor(std::max(w.DC.CursorMaxPos.x, w.DC.IdealMaxPos.x) - w.DC.CursorStartPos.x),
                      std::floor(std::max(w.DC.CursorMaxPos.y, w.DC.IdealMaxPos.y) - w.DC.CursorStartPos.y)};
  // (A point of slack: a size on the edge of a whole point must not wake frame after frame.)
  if (w.Hidden || std::abs(wanted.x - w.ContentSizeIdeal.x) > 1 || std::abs(wanted.y - w.ContentSizeIdeal.y) > 1)
    ctx_.request_repaint();
  ImGui::End();
  // The window's own list is clipped to the window; the shadow falls outside it, so it is
  // painted over what the host window drew so far, under the area.
  if (palette::alpha(look_.shadow) != 0 && host_ && !window_->Hidden) {
    const Rect rect{window_->Pos, {window_->Pos.x + window_->Size.x, window_->Pos.y + window_->Size.y}};
    soft_shadow(*host_, rect, look_.rounding, look_.shadow, kShadowOffset, kShadowBlur);
  }
}

void soft_shadow(ImDrawList& painter, const Rect& rect, float rounding, ImU32 color, ImVec2 offset, float blur) {
  // Rounded rectangles from half the blur inside the edge to half the blur outside it,
  // each with an equal share of the colour's alpha: their alphas add up to the full
  // colour well inside and fade out towards the outer edge.
  constexpr int kLayers = 8;
  const float share = static_cast<float>(palette::alpha(color)) / kLayers;
  const ImU32 layer = (color & ~IM_COL32_A_MASK) |
                      (static_cast<ImU32>(std::lround(std::max(1.0f, share))) << IM_COL32_A_SHIFT);
  for (int i = 0; i < kLayers; ++i) {
    const float grow = blur * (static_cast<float>(i) / (kLayers - 1) - 0.5f);
    const ImVec2 min{rect.min.x + offset.x - grow, rect.min.y + offset.y - grow};
    const ImVec2 max{rect.max.x + offset.x + grow, rect.max.y + offset.y + grow};
    if (max.x <= min.x || max.y <= min.y) continue;
    painter.AddRectFilled(min, max, layer, std::max(0.0f, rounding + grow));
  }
}

// [SECTION] Row

Row::Row(float height, float gap) : start_(ImGui::GetCursorScreenPos()), height_(height), gap_(gap) {}

Rect Row::take(ImVec2 size) {
  const float x = start_.x + (count_ > 0 ? used_ + gap_ : 0);
  const float y = start_.y + (height_ - size.y) / 2;
  used_ = x + size.x - start_.x;
  ++count_;
  return {{x, y}, {x + size.x, y + size.y}};
}

void Row::finish() const {
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy({used_, height_});
}

Fade::Fade(float opacity) : Fade(ImGui::GetWindowDrawList(), opacity) {}

Fade::Fade(ImDrawList* painter, float opacity)
    : list_(painter), first_(painter->VtxBuffer.Size), opacity_(std::clamp(opacity, 0.0f, 1.0f)) {}

Fade::~Fade() {
  if (opacity_ >= 1) return;
  for (int i = first_; i < list_->VtxBuffer.Size; ++i) {
    ImU32& col = list_->VtxBuffer[i].col;
    const auto alpha = static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF);
    col = (col & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::lround(alpha * opacity_)) << IM_COL32_A_SHIFT);
  }
}

ImGuiID id_of(std::string_view name) { return ImGui::GetID(name.data(), name.data() + name.size()); }

toolkit::text::FieldResult text_input(toolkit::Context& ctx, toolkit::text::FieldInput& input, ImGuiID id,
                                      std::string& text, const toolkit::text::FieldStyle& style,
                                      std::string_view name) {
  const toolkit::text::FieldResult r = toolkit::text::text_field(ctx.text(), input, id, text, style);
  toolkit::widget::Response response;
  response.id = id;
  response.rect = {r.min, r.max};
  response.gained_focus = r.gained_focus;
  response.changed = r.changed;
  a11y::name(ctx, response, a11y::Role::TextInput, name);
  return r;
}

toolkit::text::FieldStyle field_style(const Palette& palette, float width, std::string hint) {
  toolkit::text::FieldStyle style;
  style.format = toolkit::text::font(13);
  style.format.color = palette.text;
  style.width = width;
  style.caret_color = palette.text;
  style.hint = std::move(hint);
  style.hint_color = palette.dim;
  return style;
}

std::string cut_to_width(toolkit::Context& ctx, const std::string& text, const toolkit::text::TextFormat& format,
                         float width) {
  static constexpr const char* kEllipsis = "\u2026";
  const auto wide = [&](std::string_view s) { return ctx.text().layout(s, format)->size().x; };
  // Only as much of the text as reaches past `width` is measured: a prefix that doubles
  // until it is too wide, so a text of megabytes costs what the width holds.
  std::size_t reach = 0;
  for (std::size_t prefix = 64;; prefix *= 2) {
    if (prefix >= text.size()) {
      if (wide(text) <= width) return text;
      reach = text.size();
      break;
    }
    // Cut at a code point; a run of stray continuation bytes is cut where it stands (the
    // prefix still doubles, so the loop ends).
    std::size_t at = prefix;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    if (at == 0) at = prefix;
    if (wide(std::string_view(text).substr(0, at)) > width) {
      reach = at;
      break;
    }
  }
  std::vector<std::size_t> ends;  // the byte offset after each character within reach
  for (std::size_t pos = 0; pos < reach;) {
    (void)unicode::decode_next(text, pos);
    ends.push_back(pos);
  }
  const auto fits = [&](std::size_t chars) {
    return wide(text.substr(0, chars == 0 ? 0 : ends[chars - 1]) + kEllipsis) <= width;
  };
  if (!fits(0)) return {};
  std::size_t lo = 0, hi = ends.size();  // fits(lo) holds; the whole text does not fit
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return text.substr(0, lo == 0 ? 0 : ends[lo - 1]) + kEllipsis;
}

}  // namespace vornalith::editor::panel
