// The add buttons beside the selected topic and their fading keyboard hint.
// Threading: UI thread only.
#include "app/editor/adders.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::editor::adders {

namespace {

// Beside the topic's outer edge, and below its bottom edge.
constexpr float kGap = 22;
// A child button keeps this far beyond the fold knob's reach.
constexpr float kKnobClearance = 16;
constexpr float kRadius = 12;
constexpr float kHoverRadius = 13.5f;
constexpr float kPlusReach = 5;
// Hint rows: 30 apart, the pair centred on the first button; key caps 24 from it.
constexpr float kRowStep = 30;
constexpr float kHintOffset = 24;
constexpr float kCapGap = 6;  // between a key cap and its description

}  // namespace

std::vector<Button> buttons(Editor& editor, const MindMap& map, const render::MapLayout& layout) {
  const Interaction& in = editor.interaction;
  const Selection& sel = editor.selection;
  std::vector<Button> out;
  if (in.editing || in.drag || in.connect_from || in.port_drag.state != handles::PortState::None || sel.connection ||
      !sel.extra.empty() || !sel.primary)
    return out;
  const NodeId t = *sel.primary;
  const LayoutBox* box = layout.box(t);
  if (!box || !map.node(t)) return out;
  const render::View v = editor.view.transform();
  const Rect r = v.to_screen(*box);
  const bool root = t == layout.root || t == editor.view.focus;
  const Side side = root || box->right ? Side::Right : Side::Left;
  const float cy = (r.min.y + r.max.y) / 2;

  float x = side == Side::Right ? r.max.x + kGap : r.min.x - kGap;
  if (const std::optional<ImVec2> knob = render::knob_center(map, layout, t)) {
    const float kx = v.to_screen(*knob).x;
    const float clear = std::max(9 * v.zoom, 8.0f) + kKnobClearance;
    x = side == Side::Right ? std::max(x, kx + clear) : std::min(x, kx - clear);
  }
  out.push_back({Add::Child, {x, cy}, side});
  if (!root && map.parent(t)) {
    // Only the topics around the square are looked at, those within a few points of each
    // other as the room they bound (a frame asks this three times, so a pass over every
    // box, or over the thousands a square holds in a large fitted map, would cost the
    // map's size each time).
    const auto covers_a_topic = [&](ImVec2 c) {
      const Rect s = square(c);
      const std::vector<Editor::Taken> near = editor.room_taken(map, layout, s, t);
      return std::any_of(near.begin(), near.end(), [&](const Editor::Taken& other) {
        const Rect& o = other.rect;
        return o.min.x < s.max.x && s.min.x < o.max.x && o.min.y < s.max.y && s.min.y < o.max.y;
      });
    };
    // Below the middle; else beside the bottom corner on the side the branch comes from,
    // where the siblings' branch lines run and no text is.
    const ImVec2 below{(r.min.x + r.max.x) / 2, r.max.y + kGap};
    const ImVec2 corner{side == Side::Right ? r.min.x - kGap : r.max.x + kGap, r.max.y};
    for (const ImVec2 c : {below, corner})
      if (!covers_a_topic(c)) {
        out.push_back({Add::Sibling, c, side});
        break;
      }
  }
  return out;
}

Rect square(ImVec2 centre) { return {{centre.x - kHalf, centre.y - kHalf}, {centre.x + kHalf, centre.y + kHalf}}; }

std::optional<float> hint_opacity(double until, double now) {
  if (!(until > now)) return std::nullopt;
  return static_cast<float>(std::min((until - now) / kHintFade, 1.0));
}

std::vector<HintRow> hint_rows(render::Ui ui, const std::vector<Button>& buttons, std::span<const Rect> topics,
                               std::optional<Rect> canvas) {
  struct Text {
    const char* key;
    const char* what;
  };
  static constexpr std::array<Text, 2> kTexts{{{"Tab", "to create child"}, {"Enter", "to create sibling"}}};
  std::vector<HintRow> out;
  if (buttons.empty()) return out;
  const std::size_t count = std::min<std::size_t>(buttons.size(), kTexts.size());
  const Button& first = buttons.front();
  toolkit::text::TextFormat key_format;
  key_format.family = std::string(toolkit::fonts::kBold);
  key_format.size = 12.5f;
  toolkit::text::TextFormat text_format;
  text_format.size = 13;
  for (std::size_t i = 0; i < count; ++i) {
    const float y = first.centre.y - (count == 2 ? kRowStep / 2 : 0) + kRowStep * static_cast<float>(i);
    HintRow row;
    row.key = ui.text->layout(kTexts[i].key, key_format);
    row.what = ui.text->layout(kTexts[i].what, text_format);
    const ImVec2 cap{row.key->size().x + 18, row.key->size().y + 10};
    const float width = cap.x + kCapGap + row.what->size().x;
    const float left = first.side == Side::Right ? first.centre.x + kHintOffset : first.centre.x - kHintOffset - width;
    row.cap = {{left, y - cap.y / 2}, {left + cap.x, y + cap.y / 2}};
    const float half = std::max(cap.y, row.what->size().y) / 2;
    row.rect = {{left, y - half}, {left + width, y + half}};
    // A hint is only a reminder: where it would hide a topic's text, or be cut off at the
    // canvas's edge, it is left out.
    const bool covers = std::any_of(topics.begin(), topics.end(), [&](const Rect& t) {
      return t.min.x < row.rect.max.x && row.rect.min.x < t.max.x && t.min.y < row.rect.max.y &&
             row.rect.min.y < t.max.y;
    });
    const bool cut = canvas && (row.rect.min.x < canvas->min.x || row.rect.max.x > canvas->max.x ||
                                row.rect.min.y < canvas->min.y || row.rect.max.y > canvas->max.y);
    if (!covers && !cut) out.push_back(std::move(row));
  }
  return out;
}

namespace {

void paint_button(render::Shapes& shapes, const Palette& palette, ImVec2 c, bool hovered) {
  const float r = hovered ? kHoverRadius : kRadius;
  shapes.circle_filled({c.x, c.y + 1}, r + 1, IM_COL32(0, 0, 0, 36));
  shapes.circle_filled(c, r, palette.accent);
  shapes.circle_stroke(c, r, palette.panel, 2);
  const ImVec2 h[2] = {{c.x - kPlusReach, c.y}, {c.x + kPlusReach, c.y}};
  const ImVec2 vtc[2] = {{c.x, c.y - kPlusReach}, {c.x, c.y + kPlusReach}};
  shapes.path(h, false, IM_COL32_WHITE, 2.2f);
  shapes.path(vtc, false, IM_COL32_WHITE, 2.2f);
}

void paint_hint(render::Shapes& shapes, const Palette& palette, std::span<const HintRow> rows, float f) {
  const ImU32 dim = palette::at(palette.dim, f);
  for (const HintRow& row : rows) {
    const Rect& cap = row.cap;
    const float y = cap.center().y;
    shapes.rect_filled(cap, 6, palette::at(palette.panel, f));
    shapes.rect_stroke(cap, 6, dim, 1.2f, render::StrokeAlign::Center);
    shapes.text({cap.min.x + (cap.width() - row.key->size().x) / 2, y - row.key->size().y / 2}, row.key, dim, dim);
    shapes.text({cap.max.x + kCapGap, y - row.what->size().y / 2}, row.what, dim, dim);
  }
}

}  // namespace

void controls(Editor& editor, Frame& f, render::Shapes& shapes, const std::vector<Button>& buttons) {
  if (buttons.empty()) {
    editor.interaction.adders_until = 0;
    return;
  }
  const ImGuiID seed = ImHashStr("adders", 0, f.response.id);
  std::optional<Add> clicked;
  for (const Button& b : buttons) {
    const bool child = b.kind == Add::Child;
    const ImGuiID id = ImHashStr(child ? "child" : "sibling", 0, seed);
    const toolkit::widget::Response r = toolkit::widget::sense(f.ctx, id, square(b.centre), toolkit::widget::Sense::Click);
    a11y::name(f.ctx, r, a11y::Role::Button, child ? "Add child topic" : "Add sibling topic");
    // The tooltip in the one look every control's tooltip has.
    toolkit::tooltip::show(f.ctx, r, child ? "Add child (Tab)" : "Add sibling (Enter)");
    const bool over = f.pointer && std::hypot(f.pointer->x - b.centre.x, f.pointer->y - b.centre.y) <= kHalf;
    if (r.hovered) f.ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    paint_button(shapes, f.palette, b.centre, r.hovered || over);
    if (r.clicked) clicked = b.kind;
  }

  if (const std::optional<float> opacity = hint_opacity(editor.interaction.adders_until, f.ctx.time())) {
    // The rows are tested against the topics around where they would stand, looked up in
    // the canvas's index (those within a few points of each other as the room they bound):
    // this runs in every frame of the fade.
    const std::vector<HintRow> anywhere = hint_rows(f.ui, buttons, {});
    std::vector<Rect> topics;
    if (!anywhere.empty()) {
      Rect span = anywhere.front().rect;
      for (const HintRow& row : anywhere) {
        span.min = {std::min(span.min.x, row.rect.min.x), std::min(span.min.y, row.rect.min.y)};
        span.max = {std::max(span.max.x, row.rect.max.x), std::max(span.max.y, row.rect.max.y)};
      }
      for (const Editor::Taken& t : editor.room_taken(f.map, f.layout, span, std::nullopt)) topics.push_back(t.rect);
    }
    paint_hint(shapes, f.palette, hint_rows(f.ui, buttons, topics, f.canvas), *opacity);
    // Nothing changes until the fade begins: one frame then, and each frame of the fade
    // (the last one, at its end, takes the hint away).
    const double fade_in = editor.interaction.adders_until - kHintFade - f.ctx.time();
    f.ctx.request_repaint_after(std::max(fade_in, 0.0));
  }

  // After painting: the click changes the map and the selection the buttons were made for.
  if (clicked == Add::Child) editor.add_child(f);
  if (clicked == Add::Sibling) editor.add_sibling(f);
}

}  // namespace vornalith::editor::adders
