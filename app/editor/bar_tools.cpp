// The topic tools of the context bar: emoji, image, attachments, link, comments and note,
// and the drop zone the image and attachments tools share. Each draws inside the tool
// frame's 272-wide column for the bar's topic (a copy of the primary selected topic).
//
// Which topics a tool changes:
//   emoji                 every selected topic (one undo step)
//   image, attachments,   the bar's topic (the primary selection)
//   link, comments
//   note                  the bar's topic as it is typed (marking the map changed); one undo
//                         step per typing session, recorded when it ends
//
// Index
//   [SECTION] Small pieces (animated flags, field responses, colours)
//   [SECTION] Drop zone
//   [SECTION] Emoji
//   [SECTION] Image
//   [SECTION] Attachments
//   [SECTION] Link
//   [SECTION] Comments
//   [SECTION] Note
//
// Threading: UI thread only.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "app/a11y.hpp"
#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/editor/files.hpp"
#include "app/media/media.hpp"
#include "app/platform/import.hpp"
#include "app/platform/platform.hpp"
#include "app/theme.hpp"
#include "app/toolkit/cursor.hpp"
#include "app/toolkit/focus.hpp"
#include "app/toolkit/text_field.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"
#include "core/library.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::bar {

namespace {

using toolkit::text::FieldResult;
using toolkit::text::FieldStyle;
using toolkit::text::GalleyPtr;

// Does not follow the palette: the lit drop zone, the border of a card whose preview is open and
// the hovered post disc share this one colour in light and dark.
constexpr ImU32 kHighlight = IM_COL32(0x14, 0xC8, 0xB4, 255);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
// The time of a full run from closed to open. A run that turns round halfway takes only half of
// it, since animated() starts from where it stands.
constexpr double kOpenSeconds = 0.2;

// [SECTION] Small pieces

void paint_centred(Frame& f, ImVec2 centre, std::string_view text, const TextFormat& format, ImU32 color) {
  // The text is laid out before it is painted because only the laid-out size tells where the
  // top-left corner goes.
  const GalleyPtr g = f.ctx.text().layout(text, format);
  f.ctx.text().paint(*ImGui::GetWindowDrawList(), {centre.x - g->size().x / 2, centre.y - g->size().y / 2}, *g,
                     color);
}

// Lets a text field be named through a11y::name, which takes a Response. Only the id, the
// rectangle, the gained focus and the change are carried over; the other members keep their
// defaults, so don't read a hover or a click from the result.
Response field_response(ImGuiID id, const FieldResult& r) {
  Response response;
  response.id = id;
  response.rect = {r.min, r.max};
  response.gained_focus = r.gained_focus;
  response.changed = r.changed;
  return response;
}

// Zero under reduced motion, which makes animated() jump straight to its target.
double open_seconds(Frame& f) { return theme::reduced_motion(f.ctx.services()) ? 0.0 : kOpenSeconds; }

// Consumes the bar's focus request; true when `mode` is the open tool's, whose field
// then takes the focus. A ghost of an outgoing tool consumes it without taking it.
bool take_focus(Editor& editor, BarMode mode) {
  // The exchange has to stand left of the &&. The other way round, a tool whose mode does not
  // match would skip it and leave the request pending for a later frame.
  return std::exchange(editor.bar.focus, false) && editor.bar.mode == mode;
}

// Escape typed into a tool's focused field closes the tool, as it does on the canvas (whose
// keys stand aside while a field has the focus).
bool escape_in_field(toolkit::text::FieldInput& input, ImGuiID id) {
  // The focus is tested first so that a field without it leaves the key in the input. Consuming
  // the press here, before the field is drawn from the same input, keeps the field from handling
  // it as well.
  if (!toolkit::text::field_has_focus(id) || input.consume(ImGuiKey_Escape) == 0) return false;
  ImGui::ClearActiveID();
  return true;
}

// What a tool's field reports: the field's own result, and whether Escape was typed in it.
struct ToolField {
  // The rectangle, focus, change and submit flags as the field gave them. Escape is kept apart
  // because it was already taken out of the input when the field ran.
  FieldResult result;
  bool escape = false;
};

// Draws a tool's text field `id` over `text` from `input` and names it: Escape typed in it
// is taken from the field (the caller closes the tool), and while it has the focus the
// bar knows a field holds the keyboard.
ToolField tool_field(Editor& editor, Frame& f, toolkit::text::FieldInput& input, ImGuiID id, std::string& text,
                     const FieldStyle& style, Role role, std::string_view name) {
  // Must come before text_field, which reads the same input. The field is still drawn in the frame
  // of the Escape; the caller acts on the flag afterwards.
  const bool escape = escape_in_field(input, id);
  const FieldResult r = toolkit::text::text_field(f.ctx.text(), input, id, text, style);
  toolkit::focus::field(f.ctx, id);
  a11y::name(f.ctx, field_response(id, r), role, name);
  // Only ever raised here: a field without the focus leaves the flag as it is, so it cannot undo
  // what another field reported.
  if (r.focused) editor.bar.field_focused = true;
  return {r, escape};
}

// Moves the layout cursor by `dy` (which may be negative), rounded to 1/32 point.
void advance(float dy) {
  // Written straight into the window's layout state, because a spacer item could not move the
  // cursor up. The rounding keeps positions on the 1/32 grid: 0.1 becomes 3/32, which is 0.09375.
  ImGuiWindow& w = *ImGui::GetCurrentWindow();
  w.DC.CursorPos.y += std::round(dy * 32) / 32;
}

// A frameless small glyph button at `centre`; `name` for the accessible name.
Response small_glyph(Frame& f, std::string_view id, ImVec2 centre, ImVec2 size, std::string_view glyph,
                     float glyph_size, ImU32 color) {
  // The size is the clickable and highlighted area, not that of the glyph, which is centred in it
  // at its own font size.
  const Rect rect{{centre.x - size.x / 2, centre.y - size.y / 2}, {centre.x + size.x / 2, centre.y + size.y / 2}};
  // Cards and comment rows all pass the same id strings, so their callers wrap this call in PushID
  // with the row's index.
  const Response r = toolkit::widget::sense(f.ctx, id_of(id), rect, Sense::Click);
  if (r.hovered && r.enabled)
    ImGui::GetWindowDrawList()->AddRectFilled(rect.min, rect.max, ImGui::GetColorU32(ImGuiCol_ButtonHovered), 4);
  paint_centred(f, centre, glyph, font(glyph_size), color);
  return r;
}

}  // namespace

// Keeps a linear progress between 0 and 1 in the context's memory under `key`, moves it towards
// the flag by the time passed since the last call, and returns it eased: quick at first, slow at
// the end. A key must belong to one control, and the control should call this in each frame it is
// drawn, because a pause between calls counts as elapsed time.
float animated(Frame& f, toolkit::memory::Id key, bool on, double seconds) {
  struct Anim {
    double value = 0;
    double at = 0;
  };
  const double now = f.ctx.time();
  // A key seen for the first time starts at its target, so a control that appears already open
  // does not play its opening.
  Anim& a = f.ctx.memory().get_or_insert_with<Anim>(key, [&] { return Anim{on ? 1.0 : 0.0, now}; });
  const double target = on ? 1.0 : 0.0;
  if (seconds <= 0) {
    a.value = target;
  } else {
    // The share of the run that has passed since the last call: 0.05 s of a 0.2 s run adds 0.25.
    // The max guards against a clock that steps back, and the clamps below stop the value exactly
    // on 0 or 1, which the comparison with the target relies on.
    const double step = std::max(0.0, now - a.at) / seconds;
    a.value = on ? std::min(1.0, a.value + step) : std::max(0.0, a.value - step);
    // Without this the animation would stand still until some input caused the next frame. Once
    // the target is reached no more frames are asked for.
    if (a.value != target) f.ctx.request_repaint();
  }
  // Updated on the jump without animation too, so that a later animated call does not count the
  // time before it.
  a.at = now;
  // Cubic ease-out, 1 + (value - 1)^3: a progress of 0.5 gives 1 - 0.125 = 0.875, while 0 and 1
  // map to themselves.
  const double u = a.value - 1;
  return static_cast<float>(1 + u * u * u);
}

// [SECTION] Drop zone

namespace {

// The outline of a rounded box as a closed path: each corner an arc of 9 points at
// 11.25-degree steps, from the top right clockwise (screen coordinates).
std::vector<ImVec2> rounded_path(const Rect& box, float radius) {
  // `radius` must not exceed half of either side, or the corner centres would pass each other and
  // the path would cross itself; drop_zone clamps it first.
  std::vector<ImVec2> points;
  // Top right, bottom right, bottom left, top left. The order has to match `starts` below, which
  // gives each corner its first angle by the same index.
  const std::array<ImVec2, 4> centres{{{box.max.x - radius, box.min.y + radius},
                                       {box.max.x - radius, box.max.y - radius},
                                       {box.min.x + radius, box.max.y - radius},
                                       {box.min.x + radius, box.min.y + radius}}};
  const std::array<float, 4> starts{-90, 0, 90, 180};
  for (std::size_t c = 0; c < 4; ++c)
    for (int i = 0; i < 9; ++i) {
      // Since y grows downwards, rising angles run clockwise: the first corner begins at -90,
      // straight above its centre, and ends at -90 + 8 * 11.25 = 0, on the right edge. The
      // straight sides need no points of their own; they join the last point of one corner to the
      // first of the next.
      const float angle = (starts[c] + 11.25f * static_cast<float>(i)) * std::numbers::pi_v<float> / 180;
      points.push_back({centres[c].x + radius * std::cos(angle), centres[c].y + radius * std::sin(angle)});
    }
  // dashed() strokes only between neighbouring points, so without the repeated first point the top
  // edge would be missing. The path then has 4 * 9 + 1 = 37 points.
  points.push_back(points.front());
  return points;
}

// Strokes `path` in dashes of `dash` with gaps of `gap`.
void dashed(ImDrawList& painter, const std::vector<ImVec2>& path, float dash, float gap, ImU32 color, float width) {
  // `on` and `left` live outside the loop over the segments, so the pattern runs on through the
  // corners instead of starting afresh at each point. With a dash of 5 and a gap of 4, a segment
  // of 7 draws 5, skips 2, and the next segment begins with the 2 still left of the gap.
  bool on = true;
  float left = dash;  // of the current dash or gap
  for (std::size_t i = 1; i < path.size(); ++i) {
    ImVec2 a = path[i - 1];
    const ImVec2 b = path[i];
    float length = std::hypot(b.x - a.x, b.y - a.y);
    // Each round ends at whichever comes first, the end of the dash or gap or the end of the
    // segment. `dash` and `gap` must not both be zero, or no round would make progress.
    while (length > 0) {
      const float step = std::min(left, length);
      // A share of what is left of the segment, not of the whole of it, because `a` and `length`
      // move along together.
      const float t = step / length;
      const ImVec2 c{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) painter.AddLine(a, c, color, width);
      a = c;
      length -= step;
      left -= step;
      if (left <= 0) {
        on = !on;
        left = on ? dash : gap;
      }
    }
  }
}

}  // namespace

// Draws the zone and reports a click on it; opening the file picker is left to the caller. `name`
// serves as both the id and the accessible name, so two zones in one window need different names.
// `idle_line` colours the outline and the glyph while the zone is not lit, and the sub line at all
// times.
bool drop_zone(Frame& f, std::string_view glyph, std::string_view title, std::string_view sub_line,
               std::string_view name, float height, ImU32 idle_fill, ImU32 idle_line) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kColumnWidth, height});
  const Rect area{pos, {pos.x + kColumnWidth, pos.y + height}};
  const Response r = toolkit::widget::sense(f.ctx, id_of(name), area, Sense::Click);
  a11y::name(f.ctx, r, Role::Button, name);
  // Files dragged over the window would light it too, but the window system tells the
  // window nothing until they are dropped; dropping works wherever they land.
  const bool lit = r.hovered;
  if (r.hovered) f.ctx.set_cursor(toolkit::cursor::Shape::PointingHand);

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  // The drawn box leaves 4 free at the top and at the right, but the click was sensed on the whole
  // area, so those margins respond as well.
  const Rect box{{area.min.x, area.min.y + 4}, {area.max.x - 4, area.max.y}};
  painter.AddRectFilled(box.min, box.max, lit ? palette::at(kHighlight, 26.0f / 255) : idle_fill, 12);
  // The stroke is 1.25 wide and so reaches 0.625 to each side of its path; moving the path in by
  // 0.75 keeps it within the filled box.
  const Rect inset{{box.min.x + 0.75f, box.min.y + 0.75f}, {box.max.x - 0.75f, box.max.y - 0.75f}};
  // A box too low or too narrow for corners of 12 gets half its shorter side, which rounded_path
  // needs to stay free of crossings.
  const float radius = std::min({12.0f, inset.height() / 2, inset.width() / 2});
  const ImU32 line = lit ? kHighlight : idle_line;
  dashed(painter, rounded_path(inset, radius), 5, 4, line, 1.25f);

  const GalleyPtr g = f.ctx.text().layout(glyph, font(18));
  const GalleyPtr t = f.ctx.text().layout(title, font(13));
  TextFormat sub_format = font(11);
  const GalleyPtr s = f.ctx.text().layout(
      toolkit::text::LayoutJob::simple(std::string(sub_line), sub_format, 248, toolkit::text::Align::Center));
  const float top_line = std::max(g->size().y, t->size().y);
  const float block = top_line + 4 + s->size().y;
  const float y = box.min.y + (box.height() - block) / 2;
  const float line_width = g->size().x + 8 + t->size().x;
  const float x = box.center().x - line_width / 2;
  f.ctx.text().paint(painter, {x, y + (top_line - g->size().y) / 2}, *g, line);
  f.ctx.text().paint(painter, {x + g->size().x + 8, y + (top_line - t->size().y) / 2}, *t,
                     lit ? kHighlight : ImGui::GetColorU32(ImGuiCol_Text));
  f.ctx.text().paint(painter, {box.center().x - s->size().x / 2, y + top_line + 4}, *s, idle_line);
  return r.clicked;
}

// [SECTION] Emoji

namespace {

// The 39 entries and the remove cell after them fill five rows of eight. A topic's emoji is
// compared with these byte for byte, so one stored without the U+FE0F that some entries end in
// would not be marked here.
constexpr std::array<std::string_view, 39> kEmoji{
    "⭐", "✅", "❓", "❗", "💡", "🎯", "🚀", "📌",                                              //
    "📅", "💬", "🔥", "\u26A0\uFE0F", "\u2764\uFE0F", "👍", "💰", "🎉",                        //
    "😀", "😍", "🤔", "😎", "😢", "😡", "👀", "🙌",                                              //
    "📈", "📉", "🧠", "\U0001F6E0\uFE0F", "📚", "\u270F\uFE0F", "🔒", "⏰",                    //
    "🏆", "🌱", "🌍", "☕", "🍀", "⚡", "🧩",
};
// Eight cells of 34 are exactly the 272 of the column.
constexpr float kCell = 34;
constexpr int kPerRow = 8;

}  // namespace

// A view of a constant table, so callers may keep it for as long as the program runs.
std::span<const std::string_view> emoji() { return kEmoji; }

// Walks one index past the table; that last cell is the remove button. The marked cell reflects
// the bar's topic alone, while a click goes through f.style to the whole selection.
void emoji_tool(Editor& editor, Frame& f, const Node& topic) {
  (void)editor;
  // No horizontal gap, since the cells already fill the column; any would push the eighth one over
  // the edge.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, ImGui::GetStyle().ItemSpacing.y});
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const std::optional<std::string>& current = topic.style.icon;
  for (std::size_t i = 0; i <= kEmoji.size(); ++i) {
    // Each cell but the first of a row continues the line: index 7 still does, index 8 starts the
    // second row.
    if (i % kPerRow != 0) ImGui::SameLine();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({kCell, kCell});
    const Rect cell{pos, {pos.x + kCell, pos.y + kCell}};
    const Rect inner{{cell.min.x + 2, cell.min.y + 2}, {cell.max.x - 2, cell.max.y - 2}};
    if (i < kEmoji.size()) {
      const std::string_view e = kEmoji[i];
      // The index tells the cells apart, as they all use the id string "emoji".
      ImGui::PushID(static_cast<int>(i));
      const Response r = toolkit::widget::sense(f.ctx, ImGui::GetID("emoji"), cell, Sense::Click);
      ImGui::PopID();
      const bool marked = current && *current == e;
      if (marked)
        painter.AddRectFilled(inner.min, inner.max, palette::at(f.palette.accent, 0.22f), 8);
      else if (r.hovered)
        painter.AddRectFilled(inner.min, inner.max, palette::at(f.palette.dim, 0.14f), 8);
      paint_centred(f, cell.center(), e, font(20, toolkit::fonts::kContent), f.palette.text);
      a11y::name(f.ctx, r, Role::Button, "Emoji " + std::string(e));
      if (r.clicked) {
        // Each topic toggles on its own: the one that has it loses it, the others get it.
        f.style([&](NodeStyle& s) {
          if (s.icon && *s.icon == e)
            s.icon.reset();
          else
            s.icon = std::string(e);
        });
      }
    } else {
      // Only the bar's topic decides whether there is anything to remove.
      const bool has = current.has_value();
      // The cell is disabled rather than left out, so the grid keeps its shape and the button its
      // name when there is nothing to remove.
      ImGui::BeginDisabled(!has);
      const Response r = toolkit::widget::sense(f.ctx, ImGui::GetID("remove-emoji"), cell, Sense::Click);
      ImGui::EndDisabled();
      if (has && r.hovered) painter.AddRectFilled(inner.min, inner.max, palette::at(f.palette.dim, 0.14f), 8);
      paint_centred(f, cell.center(), "\uE4F6", font(16), has ? f.palette.dim : f.palette.border);
      a11y::name(f.ctx, r, Role::Button, "Remove emoji");
      if (has) toolkit::tooltip::show(f.ctx, r, "Remove emoji");
      // Clears whatever emoji each selected topic has, not just the one the bar shows.
      if (has && r.clicked) f.style([](NodeStyle& s) { s.icon.reset(); });
    }
  }
  ImGui::PopStyleVar();
}

// [SECTION] Image

void image_tool(Editor& editor, Frame& f, const Node& topic) {
  // Read before any style is pushed below, because both the zone's height and the final cursor
  // step depend on the spacing of the surrounding tool frame.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const bool has = topic.image.has_value();
  // With an image the zone gives up room for the row of sizes beneath it: at a spacing of 8 it is
  // 256 - 32 - 4 = 220 high instead of 252.
  const float height = has ? 256 - (24 + spacing) - 4 : 252;
  // The zone stands first in the condition so that it is drawn in every case; the primary topic
  // matters only once it has been clicked, since the picker needs a topic to attach to.
  if (drop_zone(f, "\uE2CA", has ? "Drop or click to replace the image" : "Drop an image, or click to browse",
                "JPG, PNG, GIF or WebP · resized to 800 px", "Drop image or browse", height, f.palette.faint,
                f.palette.dim) &&
      editor.selection.primary)
    platform::pick_file(f.ctx.services(), editor.inbox, platform::ImportKind::Image, *editor.selection.primary);
  // The rest dereferences topic.image and must not run without one.
  if (!has) return;

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 4});
  static constexpr std::array<const char*, 3> kSizes{"Small", "Medium", "Large"};
  std::array<Segment, 3> items;
  // The position in the track doubles as the ImageSize value, here for the mark and in the edit
  // below for the cast, so the captions have to stay in the order of the enum.
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i] = {kSizes[i], font(12.5f), static_cast<std::size_t>(topic.image->size) == i,
                std::string("Image size: ") + kSizes[i]};
  const std::optional<std::size_t> picked = segment_track(f, items, 236);
  ImGui::SameLine();
  // The small glyph button (at least 32 x 24), as beside the find bar's field.
  const bool remove = search::small_button(f.ctx, "\uE4A6", "Remove image", "Remove image", true);
  ImGui::PopStyleVar();
  // `topic` is a copy, and writing to it would change nothing in the map. The edits look the live
  // topic up by this id.
  const NodeId id = topic.id;
  if (picked)
    f.edit([&](MindMap& m) {
      // The map is asked again instead of trusting the copy; if the topic or its image is gone,
      // the edit does nothing.
      if (m.node(id) && m.node(id)->image) m.node_mut(id)->image->size = static_cast<ImageSize>(*picked);
    });
  if (remove)
    f.edit([&](MindMap& m) {
      if (!m.node(id) || !m.node(id)->image) return;
      m.node_mut(id)->image.reset();
      // Comes after the reset, because until then the topic still holds the image whose data is to
      // be collected.
      m.gc_assets();
    });
  advance(4 - spacing);
}

// [SECTION] Attachments

namespace {

// Three cards and the two gaps of 4 between them fill the strip exactly: 3 * 86.667 + 8 = 268. A
// fourth card makes it scroll.
constexpr float kCardWidth = 86.0f + 2.0f / 3.0f;
constexpr float kCardHeight = 78;
constexpr float kStripWidth = 268;

// What a click on a card asks for. The card only reports it, and attachments_tool acts once the
// strip is closed, so no attachment is removed while the cards are being drawn.
enum class CardAction : std::uint8_t { None, Download, Remove, Show };

// Senses the whole card first and then the two small buttons lying on it. `index` must be a valid
// position in the topic's attachments; it also keeps the ids of the cards apart.
CardAction card(Editor& editor, Frame& f, const Node& topic, std::size_t index) {
  const Attachment& a = topic.attachments[index];
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kCardWidth, kCardHeight});
  const Rect rect{pos, {pos.x + kCardWidth, pos.y + kCardHeight}};
  const Response r = toolkit::widget::sense(f.ctx, ImGui::GetID("card"), rect, Sense::Click);
  // Tested by position rather than by the card's own response, so the card stays lit while the
  // pointer is over one of its buttons. The clip rectangle rules out the part of a card that is
  // scrolled out of the strip.
  const std::optional<ImVec2>& pointer = f.ctx.input().pointer.pos;
  const bool pointed = pointer && rect.contains(*pointer) && ImGui::IsWindowHovered() &&
                       GImGui->CurrentWindow->ClipRect.Contains(*pointer);
  const files::State& fs = editor.files;
  // The preview is remembered by topic and position, so both have to match for this card to show
  // as the open one.
  const bool open = fs.popover && fs.popover->open && fs.popover->topic == topic.id && fs.popover->index == index;

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(rect.min, rect.max, pointed || open ? ImGui::GetColorU32(ImGuiCol_FrameBgHovered)
                                                            : f.palette.faint, 8);
  painter.AddRect(rect.min, rect.max, open ? kHighlight : f.palette.border, 8, 0, 1);

  const files::KindLook look = files::kind_look(media::FileKind::of(a.name, a.mime));
  ImU32 kind_color = look.color ? *look.color : f.palette.dim;
  // The dark look shows a kind's colour a fifth of the way to white.
  if (look.color && f.palette.dark) kind_color = palette::mix(kind_color, IM_COL32_WHITE, 0.8f);
  const float cx = rect.center().x;
  paint_centred(f, {cx, pos.y + 30}, look.glyph, font(24), kind_color);
  const TextFormat name_format = font(11.5f);
  // The name is shortened to leave 8 free on each side; the tooltip and the accessible names carry
  // it in full.
  paint_centred(f, {cx, pos.y + 54}, files::short_name(f.ctx, a.name, name_format, kCardWidth - 16), name_format,
                ImGui::GetColorU32(ImGuiCol_Text));
  const std::string size = files::size_text(a.bytes);
  paint_centred(f, {cx, pos.y + 68}, size, font(10), f.palette.dim);

  const ImU32 glyph_color = pointed ? ImGui::GetColorU32(ImGuiCol_Text) : f.palette.dim;
  const Response download =
      small_glyph(f, "download", {rect.min.x + 12, rect.min.y + 11}, {20, 20}, "\uE20C", 12, glyph_color);
  a11y::name(f.ctx, download, Role::Button, "Download " + a.name);
  toolkit::tooltip::show(f.ctx, download, "Download");
  const Response remove =
      small_glyph(f, "remove", {rect.max.x - 12, rect.min.y + 11}, {20, 20}, "\uE4F6", 12, glyph_color);
  a11y::name(f.ctx, remove, Role::Button, "Remove " + a.name);
  toolkit::tooltip::show(f.ctx, remove, "Remove");

  a11y::name(f.ctx, r, Role::Button, "Show " + a.name);
  // Held back over the buttons, which show tooltips of their own.
  if (!download.hovered && !remove.hovered) toolkit::tooltip::show(f.ctx, r, a.name + "\n" + size);
  ImGui::PopID();
  // The buttons are asked before the card, so a click that registers on both counts for the
  // button.
  if (download.clicked) return CardAction::Download;
  if (remove.clicked) return CardAction::Remove;
  if (r.clicked) return CardAction::Show;
  return CardAction::None;
}

}  // namespace

void attachments_tool(Editor& editor, Frame& f, const Node& topic) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const bool has = !topic.attachments.empty();
  // With attachments the zone makes room for the strip: at a spacing of 8 it is 256 - 94 - 4 = 158
  // high instead of 252.
  const float height = has ? 256 - (kCardHeight + 8 + spacing) - 4 : 252;
  const std::string sub = "Any file up to " + std::to_string(platform::kMaxAttachmentMegabytes) + " MB";
  if (drop_zone(f, "\uE39A", "Drop a file, or click to browse", sub, "Attach file", height, f.palette.faint,
                f.palette.dim) &&
      editor.selection.primary)
    platform::pick_file(f.ctx.services(), editor.inbox, platform::ImportKind::File, *editor.selection.primary);
  if (!has) return;

  // The cards lie side by side in a strip that scrolls sideways when they do not fit.
  std::optional<std::pair<CardAction, std::size_t>> action;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::BeginChild("bar-attachment-strip", {kStripWidth, kCardHeight + 8}, false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
  // The gap that kCardWidth is worked out for. It is pushed inside the child and popped before the
  // child ends, so the two style variables unwind in reverse order.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 0});
  for (std::size_t i = 0; i < topic.attachments.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const CardAction a = card(editor, f, topic, i);
    // Keeps the first action of the frame; the remaining cards are still drawn, so the strip never
    // loses a card on the frame of a click.
    if (a != CardAction::None && !action) action = std::pair{a, i};
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::PopStyleVar();

  if (action) {
    const auto [kind, index] = *action;
    const Attachment a = topic.attachments[index];
    std::optional<files::Popover>& preview = editor.files.popover;
    switch (kind) {
      case CardAction::Show:
        // A second click on the card whose preview is open closes it; a click on another card
        // moves the preview there.
        if (preview && preview->open && preview->topic == topic.id && preview->index == index) {
          preview.reset();
        } else {
          preview = files::Popover{true, topic.id, index, f.ctx.time()};
        }
        break;
      case CardAction::Download: {
        const auto asset = f.map.assets.find(a.asset);
        // An attachment without data in the map has nothing to write, so the save dialog is not
        // opened.
        if (asset == f.map.assets.end() || !asset->second) break;
        // Dismissing the dialog comes back as the text "cancelled", which is the user's choice and
        // raises no toast; other errors do.
        if (platform::ErrorText error = platform::save_file(f.ctx.services(), a.name, asset->second->data);
            error && *error != "cancelled")
          editor.toast(f.ctx, "Download failed: " + *error);
        break;
      }
      case CardAction::Remove: {
        const NodeId id = topic.id;
        const auto at = index;  // a lambda may not capture a structured binding here
        f.edit([&](MindMap& m) { m.remove_attachment(id, at); });
        // Removing an attachment moves the later ones down by one, so a preview held by position
        // could come to point at a different file: after removing 0, the old 2 is 1. The preview
        // is therefore closed whichever attachment it showed.
        preview.reset();
        break;
      }
      case CardAction::None: break;
    }
  }
  advance(4 - spacing);
}

// [SECTION] Link

void link_tool(Editor& editor, Frame& f, const Node& topic) {
  // The field edits a draft in editor.bar.link_text that lasts from frame to frame; the topic's
  // link changes only through set_link below.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 4});
  const ImGuiID id = ImGui::GetID("bar-link-field");
  if (take_focus(editor, BarMode::Link)) toolkit::text::request_field_focus(f.ctx.text(), id);
  FieldStyle style;
  style.format = font(13.5f);
  style.format.color = f.palette.text;
  style.width = 200;
  style.padding = {8, 7};
  style.background = f.palette.faint;
  style.border = f.palette.border;
  style.hint = "Paste or type a URL";
  style.hint_color = f.palette.dim;
  style.caret_color = f.palette.text;
  toolkit::text::FieldInput input = f.ctx.field_input();
  const auto [r, escape] = tool_field(editor, f, input, id, editor.bar.link_text, style, Role::TextInput, "Link URL");
  // Spaces alone count as empty: they neither enable the save button nor let Enter save.
  const bool filled = !unicode::trim(editor.bar.link_text).empty();
  ImGui::SameLine();
  const bool save = icon_button(f.ctx, "\uE182", "Save link", "Save link  (Enter)", filled);
  ImGui::SameLine();
  // Also enabled when only the draft has text, so the button can clear a half-typed address on a
  // topic without a link.
  const bool remove = icon_button(f.ctx, "\uE4F6", "Remove link", "Remove link", filled || topic.link.has_value());
  ImGui::PopStyleVar();

  const double now = f.ctx.time();
  // One outcome per frame, and Escape comes first: it leaves without touching the topic's link.
  if (escape) {
    back(editor.bar, now);
  } else if (save || (r.submitted && filled)) {
    editor.set_link(f, editor.bar.link_text);
    back(editor.bar, now);
  } else if (remove) {
    // Without a link only the draft is cleared, and no change is made to the map.
    if (topic.link) editor.set_link(f, std::nullopt);
    editor.bar.link_text.clear();
    back(editor.bar, now);
  }
}

// [SECTION] Comments

namespace {

// The greatest height of the list, and its smaller one while a comment is being written: it gives
// up 32 at once, most of the 38 the composer then gains.
constexpr float kListHeight = 58;
constexpr float kListHeightTyping = 26;
constexpr float kComposerRounding = 16;

UnixSeconds unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 gives a negative count, which is stored as 0.
  return secs < 0 ? 0 : static_cast<UnixSeconds>(secs);
}

// The list of comments; the index of the one whose delete button was clicked.
std::optional<std::size_t> comment_list(Frame& f, const Node& topic, float max_height) {
  // The delete button reaches 24 in from the right edge, so 32 keeps the text 8 clear of it.
  const float wrap = kColumnWidth - 32;
  const TextFormat text_format = font(12.5f, toolkit::fonts::kContent);
  const TextFormat date_format = font(10.5f);
  // The comments are laid out in a first pass, because the child window needs its height when it
  // begins; the second pass paints the same layouts.
  float total = 0;
  std::vector<std::pair<GalleyPtr, GalleyPtr>> rows;
  for (const Comment& c : topic.comments) {
    TextFormat tf = text_format;
    tf.color = f.palette.text;
    GalleyPtr text = f.ctx.text().layout(toolkit::text::LayoutJob::simple(c.text, tf, wrap));
    GalleyPtr date = f.ctx.text().layout(library::format_date(c.created), date_format);
    total += text->size().y + date->size().y + 4;
    rows.emplace_back(std::move(text), std::move(date));
  }
  std::optional<std::size_t> deleted;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::BeginChild("bar-comment-list", {kColumnWidth, std::min(total, max_height)}, false,
                    ImGuiWindowFlags_NoBackground);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [text, date] = rows[i];
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float h = text->size().y + date->size().y + 4;
    ImGui::Dummy({kColumnWidth, h});
    f.ctx.text().paint(painter, pos, *text, f.palette.text);
    f.ctx.text().paint(painter, {pos.x, pos.y + text->size().y}, *date, f.palette.dim);
    const std::string name = "Delete comment " + std::to_string(i + 1);
    ImGui::PushID(static_cast<int>(i));
    const Response r = small_glyph(f, "delete", {pos.x + kColumnWidth - 14, pos.y + 10}, {20, 20}, "\uE4F6", 12,
                                   f.palette.dim);
    ImGui::PopID();
    a11y::name(f.ctx, r, Role::Button, name);
    // Only noted here. The caller erases the comment after the child window has been closed.
    if (r.clicked) deleted = i;
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  return deleted;
}

}  // namespace

void comments_tool(Editor& editor, Frame& f, const Node& topic) {
  heading(f, "COMMENTS (" + std::to_string(topic.comments.size()) + ")", f.palette.dim);
  std::string& text = editor.bar.comment_text;
  // Taken before the field runs, so the first character typed opens the composer in the next
  // frame; the repaint requested on a change makes sure that frame comes.
  const bool typing = !text.empty();
  if (!topic.comments.empty()) {
    if (const std::optional<std::size_t> deleted = comment_list(f, topic, typing ? kListHeightTyping : kListHeight)) {
      const NodeId id = topic.id;
      const std::size_t index = *deleted;
      f.edit([&](MindMap& m) {
        // The index comes from the copy the list was drawn from, so it is checked against the live
        // topic before anything is erased.
        if (!m.node(id) || index >= m.node(id)->comments.size()) return;
        std::vector<Comment>& list = m.node_mut(id)->comments;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
      });
    }
  }

  const ImGuiID field = ImGui::GetID("bar-comment-field");
  if (take_focus(editor, BarMode::Comments)) toolkit::text::request_field_focus(f.ctx.text(), field);
  const float e = animated(f, toolkit::memory::Id::of("bar-comment-open"), typing, open_seconds(f));
  // Grows from 32 to 96 for the first comment, or to 70 when a list stands above it.
  const float height = 32 + e * (topic.comments.empty() ? 64 : 38);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kColumnWidth, height});
  const Rect box{pos, {pos.x + kColumnWidth, pos.y + height}};
  // The focus as it is before the field is drawn; it picks the border colour and decides whether
  // the posting key is looked for.
  const bool focused = toolkit::text::field_has_focus(field);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(box.min, box.max, f.palette.faint, kComposerRounding);
  painter.AddRect(box.min, box.max, focused ? f.palette.accent : f.palette.border, kComposerRounding, 0, 1.2f);

  TextFormat format = font(13.5f, toolkit::fonts::kContent);
  format.color = f.palette.text;
  const float row = f.ctx.text().size_of("Ag", format).y;
  // `q` centres a single line in the closed box of 32, and `p` glides from it to a fixed 8 as the
  // box opens. A line of 18 starts 7 down when closed and 8 down when open.
  const float q = (32 - row) / 2;
  const float p = q + e * (8 - q);
  FieldStyle style;
  style.format = format;
  style.multiline = true;
  // Placed by hand inside the box, whose room in the layout the Dummy above has already taken.
  style.position = ImVec2{box.min.x + 12, box.min.y + p};
  // 12 free on the left and 34 on the right, where the post disc takes up to 28 from the edge.
  style.width = kColumnWidth - 12 - 34;
  // What the box leaves between its top and bottom padding: 96 - 8 - 8 = 80 when fully open. It
  // never falls below one line, so the text stays visible whatever the font's height.
  style.max_height = std::max(row, box.max.y - std::min(p, 8.0f) - (box.min.y + p));
  style.hint = "Add a comment…";
  style.hint_color = f.palette.dim;
  style.caret_color = f.palette.text;
  toolkit::text::FieldInput input = f.ctx.field_input();
  // ⌘ Enter posts; a plain Enter is the field's new line.
  bool command_enter = false;
  if (focused) {
    auto& keys = input.keys;
    const auto before = keys.size();
    // The presses are taken out before the field reads the input; left in, the field would get the
    // Enter too. A shorter list afterwards shows that there was one.
    std::erase_if(keys, [](const toolkit::text::FieldKeyPress& k) {
      return (k.key == ImGuiKey_Enter || k.key == ImGuiKey_KeyPadEnter) && k.ctrl;
    });
    command_enter = keys.size() != before;
  }
  const auto [r, escape] = tool_field(editor, f, input, field, text, style, Role::MultilineTextInput, "New comment");
  if (escape) back(editor.bar, f.ctx.time());
  if (r.changed) f.ctx.request_repaint();

  // The post button: a disc in the composer's bottom-right corner.
  const std::string_view trimmed = unicode::trim(text);
  const ImVec2 c{box.max.x - 16, box.max.y - 16};
  const Rect hit{{c.x - 12, c.y - 12}, {c.x + 12, c.y + 12}};
  const Response post = toolkit::widget::sense(f.ctx, ImGui::GetID("bar-comment-post"), hit, Sense::Click);
  // Grey while there is nothing but spaces to post. The disc can still be pressed then, but the
  // check below ignores it.
  const ImU32 disc = trimmed.empty() ? palette::at(f.palette.dim, 0.35f) : post.hovered ? kHighlight : f.palette.accent;
  painter.AddCircleFilled(c, 12, disc, 24);
  paint_centred(f, c, "\uE396", font(14), kWhite);
  a11y::name(f.ctx, post, Role::Button, "Post comment");
  if (!trimmed.empty()) {
    if (post.hovered) f.ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    toolkit::tooltip::show(f.ctx, post, "Post  (⌘ Enter)");
  }
  if (!trimmed.empty() && (post.clicked || command_enter)) {
    // `trimmed` is a view into `text`, so its characters must be copied into the comment before
    // `text` is cleared.
    Comment comment{std::string(trimmed), unix_now()};
    text.clear();
    if (editor.selection.primary) {
      const NodeId id = *editor.selection.primary;
      f.edit([&](MindMap& m) {
        if (m.node(id)) m.node_mut(id)->comments.push_back(comment);
      });
    }
  }
}

// [SECTION] Note

void note_tool(Editor& editor, Frame& f, const Node& topic) {
  heading(f, "NOTE", f.palette.dim);
  // A field per topic, as the inline editor's: the undo steps of one topic's note are
  // never applied to another's, whose text may be the same.
  const std::uint64_t node_id = topic.id.value;
  const ImGuiID id = ImHashData(&node_id, sizeof node_id, ImGui::GetID("bar-note-field"));
  if (take_focus(editor, BarMode::Note)) toolkit::text::request_field_focus(f.ctx.text(), id);
  // The field edits a fresh copy of the topic's note in each frame. There is no draft as in the
  // link and comment tools: a change that is not written back below is gone by the next frame.
  std::string note = topic.note;
  // The key is the same for all topics, so going from a topic without a note to one with a note
  // plays the opening.
  const float e = animated(f, toolkit::memory::Id::of("bar-note-open"), !note.empty(), open_seconds(f));
  TextFormat format = font(13.5f, toolkit::fonts::kContent);
  format.color = f.palette.text;
  const float row = f.ctx.text().size_of("Ag", format).y;
  const float height = 24 + 76 * e;
  FieldStyle style;
  style.format = format;
  style.multiline = true;
  style.width = kColumnWidth;
  style.padding = {6, 4};
  // As many whole lines as fit between the paddings of 4: a line of 18 gives 5 at the full height
  // of 100. At the closed height of 24 the division gives 0, hence the minimum of 1.
  style.min_rows = std::max(1, static_cast<int>((height - 8) / row));
  style.max_height = height;
  style.background = f.palette.faint;
  style.border = f.palette.border;
  style.hint = "Write a note for this topic…";
  style.hint_color = f.palette.dim;
  style.caret_color = f.palette.text;
  toolkit::text::FieldInput input = f.ctx.field_input();
  const auto [r, escape] = tool_field(editor, f, input, id, note, style, Role::MultilineTextInput, "Topic note");
  // Leaving discards nothing, as the text typed so far is already in the map.
  if (escape) back(editor.bar, f.ctx.time());
  if (r.changed) {
    // A note is written as it is typed; undo steps per keystroke would bury the others,
    // so the whole typing session is one.
    const NodeId node = topic.id;
    // Writes the whole note at each change rather than the difference, so the last call of a
    // session leaves the final text. The field's id and the topic's id go along to tell the
    // sessions apart.
    f.typed(id, node.value, [&](MindMap& m) {
      if (m.node(node)) m.node_mut(node)->note = note;
    });
    f.ctx.request_repaint();
  }
}

}  // namespace vornalith::editor::bar
