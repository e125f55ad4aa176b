// The context bar's frame: the mode machine, the topic and connection bars drawn where
// bar_place.cpp puts them, the slide between the buttons and a tool, the topic bar's
// buttons, the tool frame with its Back button, and the small pieces (icon button,
// divider, heading).
//
// Index
//   [SECTION] Mode machine
//   [SECTION] Small pieces
//   [SECTION] Slide
//   [SECTION] Tool frame and dispatch
//   [SECTION] Topic bar
//   [SECTION] Connection bar frame
//
// Threading: UI thread only.
#include "app/editor/bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "app/a11y.hpp"
#include "app/editor/adders.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/handles.hpp"
#include "app/editor/toolbar.hpp"
#include "app/editor/panel.hpp"
#include "app/editor/search.hpp"
#include "app/theme.hpp"
#include "app/toolkit/focus.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"
#include "core/model_fields.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::bar {

namespace {

// Slide durations (seconds) and distance (points).
constexpr double kForwardSeconds = 0.2;
constexpr double kBackSeconds = 0.15;
constexpr double kReducedSeconds = 0.1;
constexpr float kSlideDistance = 24;

// How close the pointer must stay for the bar to keep its spot.
constexpr float kKeepMargin = 8;

constexpr float kIconSide = 32;
const ImVec2 kBackSize{24, 32};
constexpr float kHeadingSize = 11.5f;
constexpr float kCountSize = 12.5f;

float round32(float v) { return std::round(v * 32) / 32; }

// Whether `bar` lies over a part of `topic`: half a point or more, as a place rounded to
// whole pixels can reach over the topic's edge (less is a rounding of a place beside it).
bool covers(const Rect& bar, const Rect& topic) {
  constexpr float kSlack = 0.5f;
  return std::min(bar.max.x, topic.max.x) - std::max(bar.min.x, topic.min.x) >= kSlack &&
         std::min(bar.max.y, topic.max.y) - std::max(bar.min.y, topic.min.y) >= kSlack;
}

// A text field with the keyboard focus holds ImGui's active id, which keeps every control
// drawn before it in the frame from taking a press: the bar's Back button and the
// comment list lie before their tool's field. A press inside the bar therefore frees the
// focus first; the field takes it back when the press is on the field itself.
void free_focus_for_press(toolkit::Context& ctx, const char* window_id) {
  const toolkit::input::Pointer& p = ctx.input().pointer;
  if (!p.pressed[0] || !p.pos || !ctx.text_field_focused()) return;
  const ImGuiWindow* w = ImGui::FindWindowByName(window_id);
  if (w && ImRect(w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}).Contains(*p.pos)) ImGui::ClearActiveID();
}

}  // namespace

// [SECTION] Mode machine

void choose(State& bar, BarMode mode, double now) {
  bar.since = now;
  bar.prev_mode = bar.mode;
  bar.slide = bar.mode == BarMode::None ? Slide::Forward : Slide::Back;
  bar.mode = bar.mode == mode ? BarMode::None : mode;
  bar.more_colors = false;
  bar.focus = true;
}

void back(State& bar, double now) {
  if (bar.mode == BarMode::None) return;
  bar.since = now;
  bar.prev_mode = bar.mode;
  bar.slide = Slide::Back;
  bar.mode = BarMode::None;
  bar.more_colors = false;
  bar.focus = true;
}

void reset(State& bar) {
  bar.mode = BarMode::None;
  bar.slide = Slide::Idle;
  bar.spot.reset();
  bar.pin.reset();
  bar.prev_rect.reset();
  bar.more_colors = false;
  bar.focus = false;
}

void follow(State& bar, std::optional<NodeId> primary) {
  if (bar.seen == primary) return;
  // A tool opened for one topic makes no sense for the next: back to the buttons at
  // once, without the slide, placed afresh.
  reset(bar);
  bar.seen = primary;
}

void free_field_for_press(Editor& editor, Frame& f) {
  const bool had = std::exchange(editor.bar.field_focused, false);
  if (had && f.ctx.input().pointer.pressed[0] && f.ctx.text_field_focused()) ImGui::ClearActiveID();
}

namespace {

// The keyboard chain both bars share: only one of them shows in a frame.
const toolkit::memory::Id kKeyboardChain = toolkit::memory::Id::of("editor-context-bar-keys");
// The focus ring: the corner of the bar's buttons.
constexpr float kRingRadius = 8;

}  // namespace

void keyboard(Frame& f) { toolkit::focus::keys(f.ctx, kKeyboardChain); }

bool keyboard_focused(toolkit::Context& ctx) { return toolkit::focus::holds(ctx, kKeyboardChain); }

Progress progress(const State& bar, double now, bool reduced_motion) {
  if (bar.slide == Slide::Idle) return {};
  const double duration = reduced_motion ? kReducedSeconds : bar.slide == Slide::Forward ? kForwardSeconds : kBackSeconds;
  const double t = std::clamp((now - bar.since) / duration, 0.0, 1.0);
  const double u = t - 1;
  return {t, 1 + u * u * u};
}

// [SECTION] Small pieces

bool icon_button(toolkit::Context& ctx, std::string_view glyph, std::string_view name, std::string_view tooltip,
                 bool enabled) {
  const toolkit::text::GalleyPtr g = ctx.text().layout(glyph, font(kGlyphSize));
  const ImVec2 size{std::max(kIconSide, g->size().x + 8), std::max(kIconSide, g->size().y + 2)};
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::ItemSize(size);
  const Rect rect{pos, {pos.x + size.x, pos.y + size.y}};
  ImGui::BeginDisabled(!enabled);
  Response r = toolkit::widget::sense(ctx, id_of(name), rect, Sense::Click);
  // A disabled button still shows its tooltip.
  if (!r.enabled) r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImGui::EndDisabled();
  if (r.enabled && r.hovered) {
    const bool held = GImGui->ActiveId == r.id;
    ImGui::GetWindowDrawList()->AddRectFilled(
        rect.min, rect.max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered), 8);
  }
  const ImVec2 c = rect.center();
  ctx.text().paint(*ImGui::GetWindowDrawList(), {c.x - g->size().x / 2, c.y - g->size().y / 2}, *g,
                   ImGui::GetColorU32(r.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled));
  a11y::name(ctx, r, Role::Button, name);
  toolkit::tooltip::show(ctx, r, tooltip);
  return r.clicked && r.enabled;
}

void divider(ImU32 color) {
  const float gap = round32(std::max(4 - ImGui::GetStyle().ItemSpacing.x, 0.0f));
  const float line = std::max(GImGui->CurrentWindow->DC.CurrLineSize.y, 16.0f);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({gap + 1 + gap, line});
  const ImVec2 min{pos.x + gap, pos.y + (line - 16) / 2};
  ImGui::GetWindowDrawList()->AddRectFilled(min, {min.x + 1, min.y + 16}, color);
}

void heading(Frame& f, std::string_view text, ImU32 color) {
  const toolkit::text::GalleyPtr g = f.ctx.text().layout(text, font(kHeadingSize, toolkit::fonts::kBold));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(g->size());
  f.ctx.text().paint(*ImGui::GetWindowDrawList(), pos, *g, color);
  f.ctx.a11y().add({.id = id_of(text), .role = Role::Label, .name = std::string(text),
                    .rect = {pos, {pos.x + g->size().x, pos.y + g->size().y}}});
}

// [SECTION] Slide

namespace {

// Scales the opacity of what the window drew since `first` and moves it by `dx`.
void fade_and_shift(ImDrawList& list, int first, float opacity, float dx) {
  opacity = std::clamp(opacity, 0.0f, 1.0f);
  for (int i = first; i < list.VtxBuffer.Size; ++i) {
    ImDrawVert& v = list.VtxBuffer[i];
    v.pos.x += dx;
    if (opacity < 1) {
      const auto alpha = static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF);
      v.col = (v.col & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::lround(alpha * opacity)) << IM_COL32_A_SHIFT);
    }
  }
}

}  // namespace

void sliding(Editor& editor, Frame& f, const Content& content) {
  State& bar = editor.bar;
  const double now = f.ctx.time();
  const bool reduced = theme::reduced_motion(f.ctx.services());
  const Progress p = progress(bar, now, reduced);
  const float e = static_cast<float>(p.e);
  const float s = reduced ? 0 : kSlideDistance;
  const float sigma = bar.slide == Slide::Forward ? 1.0f : -1.0f;
  const bool running = bar.slide != Slide::Idle && now > bar.since;

  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  ImDrawList& list = *window.DrawList;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The outgoing size shrinks away instead of snapping: a bar that gets smaller shrinks
  // smoothly, one that gets larger grows at once.
  if (running && p.t < 1 && bar.prev_rect) {
    ImGui::Dummy({(1 - e) * bar.prev_rect->width(), (1 - e) * bar.prev_rect->height()});
    ImGui::SetCursorScreenPos(start);
  }

  const int first = list.VtxBuffer.Size;
  ImGui::BeginGroup();
  content(bar.mode);
  ImGui::EndGroup();
  const Rect drawn{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  fade_and_shift(list, first, e, sigma * s * (1 - e));

  if (running) {
    if (p.t < 1 && bar.prev_rect) {
      // The outgoing content again, disabled and fading the other way; it takes no room.
      const ImVec2 max_pos = window.DC.CursorMaxPos;
      const ImVec2 ideal = window.DC.IdealMaxPos;
      const ImVec2 after = ImGui::GetCursorScreenPos();
      ImGui::PushClipRect({window.Pos.x - 2, window.Pos.y - 2},
                          {window.Pos.x + window.Size.x + 2, window.Pos.y + window.Size.y + 2}, true);
      ImGui::SetCursorScreenPos(bar.prev_rect->min);
      ImGui::PushID("bar-ghost");
      ImGui::BeginDisabled();
      const int ghost = list.VtxBuffer.Size;
      ImGui::BeginGroup();
      content(bar.prev_mode);
      ImGui::EndGroup();
      fade_and_shift(list, ghost, 1 - e, -sigma * s * e);
      ImGui::EndDisabled();
      ImGui::PopID();
      ImGui::PopClipRect();
      ImGui::SetCursorScreenPos(after);
      window.DC.CursorMaxPos = max_pos;
      window.DC.IdealMaxPos = ideal;
      f.ctx.request_repaint();
      return;
    }
    // One more frame places the bar afresh for its resting size.
    bar.slide = Slide::Idle;
    f.ctx.request_repaint();
  } else if (bar.slide != Slide::Idle) {
    // The frame of a change drew the outgoing content; the next one starts the slide.
    f.ctx.request_repaint();
  }
  bar.prev_rect = drawn;
}

// [SECTION] Tool frame and dispatch

void tool(Editor& editor, Frame& f, const std::function<void()>& content) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, ImGui::GetStyle().ItemSpacing.y});
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(kBackSize);
  const Rect back_rect{pos, {pos.x + kBackSize.x, pos.y + kBackSize.y}};
  const Response r = toolkit::widget::sense(f.ctx, ImGui::GetID("bar-back"), back_rect, Sense::Click);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (r.hovered)
    painter.AddRectFilled({pos.x, pos.y + 4}, {pos.x + kBackSize.x, pos.y + kBackSize.y - 4},
                          ImGui::GetColorU32(ImGuiCol_ButtonHovered), 4);
  const ImVec2 c = back_rect.center();
  const std::array<ImVec2, 3> chevron{{{c.x + 2.5f, c.y - 5}, {c.x - 2.5f, c.y}, {c.x + 2.5f, c.y + 5}}};
  painter.AddPolyline(chevron.data(), 3, ImGui::GetColorU32(ImGuiCol_Text), ImDrawFlags_None, 1.5f);
  a11y::name(f.ctx, r, Role::Button, "Back");
  toolkit::tooltip::show(f.ctx, r, "Back  (Esc)");
  if (r.clicked) back(editor.bar, f.ctx.time());

  // The separator stands 4 after the button; the column starts 9 after it.
  const float separator_x = pos.x + kBackSize.x + 4;
  ImGui::SameLine(0, 4 + 9);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 4});
  ImGui::BeginGroup();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kColumnWidth, 0});
  ImGui::SetCursorScreenPos(top);
  content();
  ImGui::EndGroup();
  ImGui::PopStyleVar(2);
  const float bottom = ImGui::GetItemRectMax().y;
  painter.AddRectFilled({separator_x, top.y + 4}, {separator_x + 1, std::max(bottom - 4, top.y + 24)},
                        f.palette.border);
}

void mode_content(Editor& editor, Frame& f, BarMode mode, const Node& topic, bool is_root) {
  switch (mode) {
    case BarMode::Style: style_tool(editor, f, topic, is_root); break;
    case BarMode::Text: text_tool(editor, f, topic); break;
    case BarMode::Emoji: emoji_tool(editor, f, topic); break;
    case BarMode::Image: image_tool(editor, f, topic); break;
    case BarMode::Attachments: attachments_tool(editor, f, topic); break;
    case BarMode::Link: link_tool(editor, f, topic); break;
    case BarMode::Comments: comments_tool(editor, f, topic); break;
    case BarMode::Note: note_tool(editor, f, topic); break;
    case BarMode::More: more_tool(editor, f, topic, is_root); break;
    default: break;  // None has the buttons; the connection bar's tools are not the topic bar's
  }
}

// [SECTION] Topic bar

namespace {

struct BarButton {
  const char* glyph;
  const char* name;
  const char* tooltip;
};

// The label "{} selected" on the 32-point row.
void selected_count(Frame& f, std::size_t count) {
  const std::string text = std::to_string(count) + " selected";
  const toolkit::text::GalleyPtr g = f.ctx.text().layout(text, font(kCountSize));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({g->size().x, kIconSide});
  const ImVec2 at{pos.x, pos.y + (kIconSide - g->size().y) / 2};
  f.ctx.text().paint(*ImGui::GetWindowDrawList(), at, *g, f.palette.dim);
  f.ctx.a11y().add({.id = id_of("bar-selected-count"), .role = Role::Label, .name = text,
                    .rect = {at, {at.x + g->size().x, at.y + g->size().y}}});
}

void buttons(Editor& editor, Frame& f, const Node& topic) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, ImGui::GetStyle().ItemSpacing.y});
  const double now = f.ctx.time();
  const std::size_t count = editor.selection.topics().size();
  if (count > 1) {
    selected_count(f, count);
    ImGui::SameLine();
    divider(f.palette.border);
    ImGui::SameLine();
  }
  auto button = [&](const BarButton& b) {
    const bool clicked = icon_button(f.ctx, b.glyph, b.name, b.tooltip, true);
    ImGui::SameLine();
    return clicked;
  };
  if (button({"\uE3D4", "Add child", "Add child  (Tab)"})) editor.add_child(f);
  divider(f.palette.border);
  ImGui::SameLine();
  struct Tool {
    BarButton button;
    BarMode mode;
  };
  static constexpr std::array<Tool, 5> kTools{{
      {{"\uE6C8", "Style", "Style"}, BarMode::Style},
      {{"\uE6EE", "Text format", "Text format"}, BarMode::Text},
      {{"\uE436", "Emoji", "Emoji"}, BarMode::Emoji},
      {{"\uE2CA", "Image", "Image"}, BarMode::Image},
      {{"\uE39A", "Attachments", "Attachments"}, BarMode::Attachments},
  }};
  for (const Tool& t : kTools)
    if (button(t.button)) choose(editor.bar, t.mode, now);
  if (button({"\uE2E6", "Link", "Link  (⌘K)"})) {
    editor.bar.link_text = topic.link.value_or(std::string());
    choose(editor.bar, BarMode::Link, now);
  }
  if (button({"\uE6EC", "Connect to another topic", "Connect to another topic"}))
    editor.interaction.connect_from = topic.id;
  if (button({"\uE168", "Comments", "Comments"})) choose(editor.bar, BarMode::Comments, now);
  divider(f.palette.border);
  ImGui::SameLine();
  if (icon_button(f.ctx, "\uE1FE", "More options", "More options", true)) choose(editor.bar, BarMode::More, now);
  ImGui::PopStyleVar();
}

}  // namespace

void topic_content(Editor& editor, Frame& f, BarMode mode, const Node& topic, bool is_root) {
  if (mode == BarMode::None) {
    buttons(editor, f, topic);
  } else if (mode <= BarMode::More) {
    tool(editor, f, [&] { mode_content(editor, f, mode, topic, is_root); });
  }
}

namespace {

// The panels over the canvas that a bar keeps clear of: the view bar in the bottom
// corner, the banner of focus and connect mode under the tool bar, and find's list of
// hits under the tool bar (the map bar and the tool bar stand above the bar's room).
std::vector<Rect> panels_over_canvas(const Editor& editor) {
  std::vector<Rect> out;
  if (const std::optional<Rect> view_bar = toolbar::view_bar_rect()) out.push_back(*view_bar);
  if (toolbar::shows_banner(editor))
    if (const std::optional<Rect> banner = toolbar::banner_rect()) out.push_back(*banner);
  if (const std::optional<Rect> hits = search::results_rect(editor.search)) out.push_back(*hits);
  return out;
}

// The size the bar's content asks for in this frame, margins included: the drawn window
// takes it only in the next frame, and a capped one never shows all of it.
ImVec2 wanted_size() {
  const ImGuiWindow& w = *ImGui::GetCurrentWindow();
  return {std::max(w.DC.CursorMaxPos.x, w.DC.IdealMaxPos.x) - w.DC.CursorStartPos.x + 2 * w.WindowPadding.x,
          std::max(w.DC.CursorMaxPos.y, w.DC.IdealMaxPos.y) - w.DC.CursorStartPos.y + 2 * w.WindowPadding.y};
}

// Where the bar of `pin` goes this frame: fitted into the canvas and off the panels, as
// an area placement that scrolls what does not fit.
panel::Placement fitted_placement(const Pin& pin, ImVec2 size, const Rect& canvas, std::span<const Rect> panels,
                                  bool keep_top) {
  const Fitted fit = fit_bar(pin, size, bar_room(canvas), panels, keep_top);
  return {fit.rect.min, {0, 0}, fit.max_height};
}

}  // namespace

namespace {

// The topic as the bar's content reads it, kept apart from the map, which its commands
// may change under it: every field but the list of children, which the content never
// reads (it counts children on the map). Copied whole, a topic with 300,000 children cost
// each frame a copy of 2.4 MB and the heap's giving it back.
Node shown_topic(const Node& node) {
  Node copy;
  model_fields::for_each_field<Node>([&](const auto& field) {
    if (field.name != "children") copy.*field.member = node.*field.member;
  });
  return copy;
}

}  // namespace

void topic_bar(Editor& editor, Frame& f) {
  State& bar = editor.bar;
  follow(bar, editor.selection.primary);
  if (!editor.selection.primary) return;
  const NodeId id = *editor.selection.primary;
  const Node* node = f.map.node(id);
  const LayoutBox* box = f.layout.box(id);
  if (!node || !box) return;  // gone, folded away or outside the focused branch
  const view::View v = editor.view.transform();
  const Rect topic = v.to_screen(*box);
  const std::vector<Rect> panels = panels_over_canvas(editor);

  const bool tool = bar.mode != BarMode::None || bar.slide != Slide::Idle;
  if (!tool) bar.pin.reset();
  Pin place;
  // The room a bar at `place` may be fitted into, and whether its pinned edge stays.
  const Rect room = bar_room(f.canvas);
  bool keep_edge = false;
  // A tool's rectangle kept where it was drawn, its top edge under the pointer.
  std::optional<Rect> held_top;
  // The focused branch the place is worked out under; a place kept from earlier keeps its.
  std::optional<NodeId> placed_focus = editor.view.focus;
  const auto keep_spot_focus = [&] {
    if (bar.spot && bar.spot->topic == id) placed_focus = bar.spot->focus;
  };
  const std::optional<ImVec2>& pointer = f.ctx.input().pointer.pos;
  // The pointer on its way to the bar keeps it in place while the map moves under it,
  // as long as the bar stood there for what it shows now (never a tool's rectangle for
  // the buttons, nor one tool's for the next) and still leaves its topic free. Focus
  // mode, entered or left, shows another map fitted anew: the bar is placed by its topic
  // again, or it would stand where the topic was before.
  auto near_spot = [&] {
    if (!bar.spot || bar.spot->topic != id || !pointer) return false;
    if (bar.spot->focus != editor.view.focus || bar.spot->mode != bar.mode) return false;
    const Rect& r = bar.spot->rect;
    const Rect grown{{r.min.x - kKeepMargin, r.min.y - kKeepMargin}, {r.max.x + kKeepMargin, r.max.y + kKeepMargin}};
    return grown.contains(*pointer);
  };
  const auto neighbours = [&] {
    // Topics anywhere in the bar's room take part: when the usual places next to the
    // topic all cover one, the bar looks further off for a place that covers none.
    // Looked up in the canvas's index, with the topics that lie together within a few
    // points taken as the room they bound: with a whole large map in view, listing each
    // box would cost the map's size in each frame the bar is placed.
    std::vector<Neighbour> others;
    for (const Editor::Taken& t : editor.room_taken(f.map, f.layout, room, id)) {
      const Rect& r = t.rect;
      if (r.max.x <= room.min.x || r.min.x >= room.max.x || r.max.y <= room.min.y || r.min.y >= room.max.y) continue;
      // A crowd weighs as a child when every topic in it is one.
      others.push_back({r, t.parent == std::optional<NodeId>(id)});
    }
    return others;
  };
  const auto clear_of = [&] {
    // The topic's own add buttons are what the user reaches for next.
    std::vector<Rect> keep_clear;
    for (const adders::Button& b : adders::buttons(editor, f.map, f.layout))
      keep_clear.push_back(adders::square(b.centre));
    for (const Rect& p : panels)
      keep_clear.push_back({{p.min.x - kPanelGap, p.min.y - kPanelGap}, {p.max.x + kPanelGap, p.max.y + kPanelGap}});
    return keep_clear;
  };
  if (tool) {
    // An open tool (or the slide to or from one) stands by its topic: placed from the
    // topic for each tool, again once the tool's own size is known and when the topic
    // changes size (an image added), and held there otherwise.
    const bool measured = bar.size_mode == bar.mode && bar.slide == Slide::Idle;
    const bool resized = bar.pin && (std::abs(bar.pin->topic_size.x - topic.width()) > 1 ||
                                     std::abs(bar.pin->topic_size.y - topic.height()) > 1);
    if (!bar.pin || bar.pin->mode != bar.mode || (!bar.pin->measured && measured) || resized) {
      // Where the bar stood at the new size: kept when it stood beside the topic and
      // still fits there, its side preferred otherwise. A new tool comes from the bar it
      // replaces (the buttons, or the tool before); a tool placed for the size before it
      // was measured keeps the side that bar came from, not a place found for a wrong size.
      const auto at_new_size = [&](const Pin& at) {
        const ImVec2 min{at.pos.x - at.pivot.x * bar.size.x, at.pos.y - at.pivot.y * bar.size.y};
        return Rect{min, {min.x + bar.size.x, min.y + bar.size.y}};
      };
      Side came_from = Side::Over;
      std::optional<Rect> kept;
      if (bar.pin && bar.pin->mode == bar.mode && !resized) {
        came_from = bar.pin->came_from;
        if (bar.pin->side == came_from) kept = at_new_size(pin_of(*bar.pin, topic));
      } else if (bar.pin) {
        const Rect was = at_new_size(pin_of(*bar.pin, topic));
        if (beside(topic, was)) {
          came_from = bar.pin->side;
          kept = was;
        } else if (bar.pin->mode == bar.mode) {
          came_from = bar.pin->came_from;
        }
      } else if (bar.spot && bar.spot->topic == id && beside(topic, bar.spot->rect)) {
        const Hold rest = hold_of(topic, bar.spot->rect);
        came_from = rest.side;
        kept = at_new_size(pin_of(rest, topic));
      }
      const std::optional<Side> prefer = came_from == Side::Over ? std::nullopt : std::optional(came_from);
      Hold hold = hold_of(topic, place_tool(topic, bar.size, f.canvas, neighbours(), clear_of(), prefer, kept));
      hold.mode = bar.mode;
      hold.measured = measured;
      hold.height = bar.size.y;
      hold.came_from = came_from;
      bar.pin = hold;
    } else if (const Fitted held = fit_bar(pin_of(*bar.pin, topic), bar.size, room, panels, true);
               covers(held.rect, topic) ||
               (bar.size.y > bar.pin->height + 0.5f && held.max_height < bar.size.y - 0.5f)) {
      // The tool grew (a comment typed, a tab with more rows, the drop zone laid out)
      // until its held place no longer holds it beside the topic, or holds it only cut
      // to scroll: placed again for the size it has now, on the side it stood if it fits
      // there.
      const Side side = bar.pin->side;
      const std::optional<Side> prefer = side == Side::Over ? std::nullopt : std::optional(side);
      Hold hold = hold_of(topic, place_tool(topic, bar.size, f.canvas, neighbours(), clear_of(), prefer));
      hold.mode = bar.mode;
      hold.measured = bar.pin->measured;
      hold.height = bar.size.y;
      hold.came_from = bar.pin->came_from;
      bar.pin = hold;
    }
    place = pin_of(*bar.pin, topic);
    keep_edge = bar.mode != BarMode::None;
    // A tool whose content changes height (a tab, a second row of colours) keeps its top
    // edge while the pointer is on it, so that the row under the pointer stays, even
    // where it then reaches over its topic for a moment: once the pointer leaves, it is
    // placed by its topic again. Not when the topic has grown into it (an image added).
    if (bar.pin->measured && near_spot()) {
      const Rect& r = bar.spot->rect;
      const float shown = std::min(bar.size.y, room.max.y - r.min.y);
      const bool same_topic = std::abs(bar.spot->topic_size.x - topic.width()) <= 1 &&
                              std::abs(bar.spot->topic_size.y - topic.height()) <= 1;
      const Rect held{r.min, {r.min.x + bar.size.x, r.min.y + shown}};
      // Never over the topic: a tool that grows down onto it grows from its other edge.
      if (r.min.y >= room.min.y && shown >= std::min(bar.size.y, kMinToolHeight) && same_topic &&
          !covers(held, topic)) {
        held_top = held;
        keep_spot_focus();
      }
    }
  } else if (near_spot()) {
    place = {bar.spot->pos, bar.spot->pivot};
    keep_spot_focus();
  } else {
    place = place_topic_bar(topic, bar.size, f.canvas, neighbours(), clear_of());
  }
  const Fitted fit = fit_bar(place, bar.size, room, panels, keep_edge);
  const panel::Placement at =
      held_top ? panel::Placement{held_top->min, {0, 0}, held_top->height()} : panel::Placement{fit.rect.min, {0, 0}, fit.max_height};
  if (held_top) place = {held_top->min, {0, 0}};
  const BarMode drawn_mode = bar.mode;

  const Node copy = shown_topic(*node);
  const bool is_root = id == f.layout.root;
  free_focus_for_press(f.ctx, "editor-context-bar");
  Rect drawn;
  ImVec2 wanted;
  bool drawn_hidden = true;
  {
    panel::Area area(f.ctx, "editor-context-bar", at, panel::frame(f.palette));
    const toolkit::focus::Scope keys(f.ctx, kKeyboardChain, f.palette.accent, kRingRadius);
    sliding(editor, f, [&](BarMode mode) { topic_content(editor, f, mode, copy, is_root); });
    const ImGuiWindow& w = *ImGui::GetCurrentWindow();
    drawn = {w.Pos, {w.Pos.x + w.Size.x, w.Pos.y + w.Size.y}};
    drawn_hidden = w.Hidden;
    wanted = wanted_size();
  }
  // The bar as a whole, for assistive technology: the group its controls belong to.
  if (!drawn_hidden)
    f.ctx.a11y().add({.id = id_of("##context-bar-group"), .role = Role::Group, .name = "Context bar", .rect = drawn});
  bar.size = wanted;
  bar.size_mode = drawn_mode;
  bar.spot = BarSpot{id, place.pos, place.pivot, drawn, placed_focus, drawn_mode, {topic.width(), topic.height()}};
}

// [SECTION] Connection bar frame

void connection_frame(Editor& editor, Frame& f, const std::function<void(BarMode, const Connection&)>& content) {
  State& bar = editor.bar;
  follow(bar, editor.selection.primary);
  if (!editor.selection.connection || editor.interaction.end_drag || editor.interaction.bend_drag) return;
  const ConnectionId id = *editor.selection.connection;
  const auto it = std::find_if(f.map.connections.begin(), f.map.connections.end(),
                               [&](const Connection& c) { return c.id == id; });
  if (it == f.map.connections.end()) return;
  const std::optional<render::ConnectionPath> path =
      render::connection_path_with(f.layout.boxes, editor.view.transform(), *it, std::nullopt);
  if (!path || path->empty()) return;
  const ImVec2 mid = (*path)[path->size() / 2];
  std::vector<Rect> reach;
  if (const std::optional<handles::Handles> h = handles::of_selection(editor, f)) reach = handles::reach(*h);
  const Pin place = place_connection_bar(mid, !unicode::trim(it->label).empty(), bar.size, f.canvas, reach);
  const std::vector<Rect> panels = panels_over_canvas(editor);
  const panel::Placement at = fitted_placement(place, bar.size, f.canvas, panels, false);
  const Connection copy = *it;
  free_focus_for_press(f.ctx, "editor-connection-bar");
  ImVec2 size;
  {
    panel::Area area(f.ctx, "editor-connection-bar", at, panel::frame(f.palette));
    const toolkit::focus::Scope keys(f.ctx, kKeyboardChain, f.palette.accent, kRingRadius);
    sliding(editor, f, [&](BarMode mode) { content(mode, copy); });
    size = wanted_size();
  }
  bar.size = size;
}

// The rest row and the connection tools (bar_connection.cpp) in the connection bar's frame.
void connection_bar(Editor& editor, Frame& f) {
  connection_frame(editor, f, [&](BarMode mode, const Connection& c) { connection_content(editor, f, mode, c); });
}

}  // namespace vornalith::editor::bar
