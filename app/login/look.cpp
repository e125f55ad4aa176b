// The look of the sign-in screens: background glows, the card frame with its slide-in,
// brand, notes, fields, buttons, divider, links, spinner and provider marks.
// Threading: UI thread only.
#include "app/login/look.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "app/a11y.hpp"
#include "app/theme.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/memory.hpp"
#include "app/toolkit/text_field.hpp"
#include "core/unicode.hpp"

namespace vornalith::login {

using toolkit::Rect;
using toolkit::a11y_recorder::Role;
using toolkit::widget::Response;
using namespace look;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022
constexpr float kCardDefaultHeight = 620;
// The line under the sign-in card, and the room between the two.
constexpr std::string_view kFooter = "Free for everyone · Your maps stay private until you share them";
constexpr float kFooterGap = 14;
const toolkit::memory::Id kCardHeightId = toolkit::memory::Id::of("login-card-height");
const toolkit::memory::Id kCardPlaceId = toolkit::memory::Id::of("login-card-place");

// Where the sign-in card stands, and for what: the room it was centred in, the mode whose
// card was measured, and whether that measurement was the card's own (not the default).
struct CardPlace {
  float top = 0;
  float available = -1;
  LoginMode mode = LoginMode::SignIn;
  bool settled = false;
};

// The card height measured in the last frame, with the mode it was measured in, and the
// height from the card's top to the bottom of the line under it as drawn (0: not yet).
struct CardHeight {
  float height = 0;
  LoginMode mode = LoginMode::SignIn;
  float whole = 0;
};
// The least room kept above the card (and under its line, where the window holds both).
constexpr float kTightMargin = 8;
const toolkit::memory::Id kFocusedFieldId = toolkit::memory::Id::of("login-focused-field");

// The field holding the keyboard focus, and where it is.
struct FocusedField {
  ImGuiID id = 0;
  Rect rect;
};

void remember_focus(toolkit::Context& ctx, ImGuiID id, const toolkit::text::FieldResult& r) {
  if (r.focused) ctx.memory().insert(kFocusedFieldId, FocusedField{id, {r.min, r.max}});
}

// `color`'s own channels with its alpha times `f`: ImGui blends straight alpha, so a
// translucent fill keeps its colour and lowers only its alpha.
ImU32 with_alpha(ImU32 color, float f) {
  const float a = std::round(static_cast<float>((color >> IM_COL32_A_SHIFT) & 0xFF) * f);
  return (color & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::clamp(a, 0.0f, 255.0f)) << IM_COL32_A_SHIFT);
}

// The card's own marks on a focused single-line field, over the field's plainer ones: a
// 1-point light-violet outline around the selection and a 2-point caret. `shown` is the
// text the field drew in this frame.
void field_marks(toolkit::Context& ctx, ImGuiID id, std::string_view shown, const toolkit::text::FieldStyle& style,
                 const toolkit::text::FieldResult& r) {
  if (!r.focused) return;
  const toolkit::text::FieldState& st = toolkit::text::field_state(ctx.text(), id);
  const toolkit::text::GalleyPtr g = ctx.text().layout(shown, style.format, std::numeric_limits<float>::infinity());
  const ImVec2 o{r.min.x + style.padding.x - st.scroll_x, r.min.y + style.padding.y - st.scroll_y};
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.PushClipRect(r.min, r.max, true);
  const std::size_t caret = std::min(st.caret, shown.size());
  const std::size_t anchor = std::min(st.anchor, shown.size());
  if (!g->rows().empty()) {
    const toolkit::text::Row& row = g->rows().front();
    if (caret != anchor) {
      const float x0 = g->x_at(0, std::min(caret, anchor)), x1 = g->x_at(0, std::max(caret, anchor));
      painter.AddRect({o.x + x0, o.y + row.y}, {o.x + x1, o.y + row.y + row.height}, kLightViolet, 0, 0, 1);
    }
    const float x = o.x + g->caret(caret).x;
    painter.AddRectFilled({x, o.y + row.y}, {x + 2, o.y + row.y + row.height}, kLightViolet);
  } else {
    const float height = ctx.text().row_height(style.format);
    painter.AddRectFilled({o.x, o.y}, {o.x + 2, o.y + height}, kLightViolet);
  }
  painter.PopClipRect();
}

// The masked display of a text: one bullet per character.
std::string bullets(std::size_t count) {
  std::string out;
  out.reserve(count * kBullet.size());
  for (std::size_t i = 0; i < count; ++i) out += kBullet;
  return out;
}

// Carries an edit made on the bullets of a masked field over to the real text: the
// characters between the unchanged start and the unchanged end were replaced by what
// the display holds there now.
void apply_masked_edit(std::string& text, const std::u32string& before, const std::u32string& after) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  std::u32string real = unicode::decode(text);
  const std::u32string inserted = after.substr(prefix, after.size() - prefix - suffix);
  real.replace(prefix, before.size() - prefix - suffix, inserted);
  std::string encoded = unicode::encode(real);
  std::fill(text.begin(), text.end(), '\0');
  text = std::move(encoded);
}

}  // namespace

namespace look {

ScrollStyle::ScrollStyle() {
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, kControlOutline);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, palette::at(kLightViolet, 0.6f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, kLightViolet);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 5);
}

ScrollStyle::~ScrollStyle() {
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
}

toolkit::text::TextFormat fmt(float size, bool bold) {
  return toolkit::text::font(size, bold ? toolkit::fonts::kBold : toolkit::fonts::kProportional);
}

toolkit::text::GalleyPtr galley(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format,
                                float wrap) {
  return ctx.text().layout(text, format, wrap);
}

void paint_text(toolkit::Context& ctx, ImDrawList& painter, ImVec2 pos, const toolkit::text::Galley& g, ImU32 color) {
  ctx.text().paint(painter, pos, g, color);
}

void paint_center(toolkit::Context& ctx, ImDrawList& painter, ImVec2 centre, std::string_view text,
                  const toolkit::text::TextFormat& format, ImU32 color) {
  const toolkit::text::GalleyPtr g = galley(ctx, text, format);
  paint_text(ctx, painter, {centre.x - g->size().x / 2, centre.y - g->size().y / 2}, *g, color);
}

void gap(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

Rect take(float width, float height) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::ItemSize(ImVec2{width, height});
  return {pos, {pos.x + width, pos.y + height}};
}

void wrapped(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format, ImU32 color,
             float width) {
  const toolkit::text::GalleyPtr g = galley(ctx, text, format, width);
  const Rect r = take(width, g->size().y);
  paint_text(ctx, *ImGui::GetWindowDrawList(), r.min, *g, color);
  ctx.a11y().add({.id = ImGui::GetID(text.data(), text.data() + text.size()), .role = Role::Label,
                  .name = std::string(text), .rect = r});
}

void centred(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format, ImU32 color,
             float width) {
  const toolkit::text::GalleyPtr g = galley(ctx, text, format, width);
  const Rect r = take(width, g->size().y);
  const ImVec2 pos{r.min.x + (width - g->size().x) / 2, r.min.y};
  paint_text(ctx, *ImGui::GetWindowDrawList(), pos, *g, color);
  ctx.a11y().add({.id = ImGui::GetID(text.data(), text.data() + text.size()), .role = Role::Label,
                  .name = std::string(text), .rect = {pos, {pos.x + g->size().x, r.max.y}}});
}

Response plain_button(toolkit::Context& ctx, ImGuiID id, const Rect& rect, std::string_view label) {
  Response r = toolkit::widget::sense(ctx, id, rect, toolkit::widget::Sense::Click);
  const bool focused = focus::stop(ctx, id, false);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(rect.min, rect.max, r.hovered ? kControlHover : kControlFill, 8);
  painter.AddRect(rect.min, rect.max, kControlOutline, 8, 0, 1);
  if (focused) focus::ring(painter, rect, 10);
  paint_center(ctx, painter, rect.center(), label, fmt(13.5f), kText);
  r.clicked = r.clicked || focus::activated(ctx, id);
  return r;
}

void soft_rect(ImDrawList& painter, const Rect& rect, float radius, ImU32 color, float blur) {
  // Two rounded outlines with matching points: the inner one (the edge moved blur / 2
  // in) in the full colour, the outer one (blur / 2 out) transparent; a fan fills the
  // inner one and a band of triangles joins the two.
  constexpr int kCornerPoints = 9;
  const float half = blur / 2;
  const float cx = rect.center().x, cy = rect.center().y;
  const float hw = rect.width() / 2, hh = rect.height() / 2;
  const float r = std::clamp(radius, 0.0f, std::min(hw, hh));
  const ImU32 clear = color & ~IM_COL32_A_MASK;
  const ImVec2 uv = painter._Data->TexUvWhitePixel;
  const int ring = 4 * kCornerPoints;
  painter.PrimReserve(3 * ring + 6 * ring, 1 + 2 * ring);
  const auto base = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
  painter.PrimWriteVtx({cx, cy}, uv, color);
  // Corner centres in drawing order (right-bottom, left-bottom, left-top, right-top) and
  // the angle each corner's arc starts at.
  const float sx[4] = {1, -1, -1, 1}, sy[4] = {1, 1, -1, -1};
  for (int pass = 0; pass < 2; ++pass) {
    // The inner outline: the edge moved in by blur / 2 (a rectangle thinner than the blur
    // shrinks to its centre line); the outer one: moved out by blur / 2.
    const bool in = pass == 0;
    const float ox = in ? std::max(hw - std::max(r, half), 0.0f) : hw - r;
    const float oy = in ? std::max(hh - std::max(r, half), 0.0f) : hh - r;
    const float corner = in ? std::max(r - half, 0.0f) : r + half;
    for (int c = 0; c < 4; ++c) {
      const float start = static_cast<float>(c) * kPi / 2;
      for (int k = 0; k < kCornerPoints; ++k) {
        const float a = start + static_cast<float>(k) * (kPi / 2) / (kCornerPoints - 1);
        painter.PrimWriteVtx({cx + sx[c] * ox + std::cos(a) * corner, cy + sy[c] * oy + std::sin(a) * corner}, uv,
                             in ? color : clear);
      }
    }
  }
  const auto inner = [&](int i) { return static_cast<ImDrawIdx>(base + 1 + i % ring); };
  const auto outer = [&](int i) { return static_cast<ImDrawIdx>(base + 1 + ring + i % ring); };
  for (int i = 0; i < ring; ++i) {
    painter.PrimWriteIdx(base);
    painter.PrimWriteIdx(inner(i));
    painter.PrimWriteIdx(inner(i + 1));
  }
  for (int i = 0; i < ring; ++i) {
    painter.PrimWriteIdx(inner(i));
    painter.PrimWriteIdx(outer(i));
    painter.PrimWriteIdx(outer(i + 1));
    painter.PrimWriteIdx(inner(i));
    painter.PrimWriteIdx(outer(i + 1));
    painter.PrimWriteIdx(inner(i + 1));
  }
}

}  // namespace look

// [SECTION] Background

void glow(ImDrawList& painter, ImU32 color, ImVec2 centre, float radius, float strength) {
  constexpr int kSegments = 64;
  constexpr float kRings[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  constexpr float kFactors[5] = {1.0f, 0.78f, 0.45f, 0.16f, 0.0f};
  const auto tint = [&](float factor) -> ImU32 {
    const auto alpha = static_cast<int>(strength * factor * 255.0f);
    if (alpha <= 0) return 0;
    // ImGui's renderer blends straight alpha: the colour channels stay, alpha carries it.
    return (color & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::min(alpha, 255)) << IM_COL32_A_SHIFT);
  };
  const ImVec2 uv = painter._Data->TexUvWhitePixel;
  const int vertices = 1 + 4 * kSegments;
  const int indices = 3 * kSegments + 3 * 6 * kSegments;
  painter.PrimReserve(indices, vertices);
  const auto base = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
  painter.PrimWriteVtx(centre, uv, tint(kFactors[0]));
  for (int ring = 0; ring < 4; ++ring) {
    const ImU32 c = tint(kFactors[ring + 1]);
    for (int k = 0; k < kSegments; ++k) {
      const float a = static_cast<float>(k) * 2 * kPi / kSegments;
      painter.PrimWriteVtx({centre.x + std::cos(a) * radius * kRings[ring], centre.y + std::sin(a) * radius * kRings[ring]},
                           uv, c);
    }
  }
  const auto at = [&](int ring, int k) { return static_cast<ImDrawIdx>(base + 1 + ring * kSegments + k % kSegments); };
  for (int k = 0; k < kSegments; ++k) {
    painter.PrimWriteIdx(base);
    painter.PrimWriteIdx(at(0, k));
    painter.PrimWriteIdx(at(0, k + 1));
  }
  for (int ring = 0; ring < 3; ++ring) {
    for (int k = 0; k < kSegments; ++k) {
      painter.PrimWriteIdx(at(ring, k));
      painter.PrimWriteIdx(at(ring + 1, k));
      painter.PrimWriteIdx(at(ring + 1, k + 1));
      painter.PrimWriteIdx(at(ring, k));
      painter.PrimWriteIdx(at(ring + 1, k + 1));
      painter.PrimWriteIdx(at(ring, k + 1));
    }
  }
}

void background(ImDrawList& painter, const Rect& rect) {
  painter.AddRectFilled(rect.min, rect.max, kBackground);
  const float w = rect.width(), h = rect.height(), m = std::max(w, h);
  const ImVec2 o = rect.min;
  glow(painter, kAccent, {o.x + 0.2f * w, o.y + 0.12f * h}, 0.62f * m, 0.42f);
  glow(painter, kTeal, {o.x + 0.88f * w, o.y + 0.92f * h}, 0.5f * m, 0.24f);
  glow(painter, kViolet, {o.x + 0.5f * w, o.y + 0.5f * h}, 0.32f * m, 0.1f);
}

toolkit::texture::RgbaImage gradient_image() {
  return {.width = 3, .height = 1, .pixels = {0x5B, 0x4B, 0xF5, 255, 0x7A, 0x5C, 0xFF, 255, 0x14, 0xC8, 0xB4, 255}};
}

// [SECTION] Layout rules

float card_width(float available) { return std::min(std::max(available - 32, 260.0f), 400.0f); }
float welcome_width(float available) { return std::min(std::max(available - 32, 260.0f), 520.0f); }

float top_space(float available, float card) {
  const float space = std::max((available - card) / 2, 24.0f);
  return std::round(space * 32) / 32;
}

SlideIn slide_in(double now, double changed, bool reduced_motion) {
  if (!std::isfinite(changed)) return {};
  const double d = reduced_motion ? 0.10 : 0.28;
  const double t = std::clamp((now - changed) / d, 0.0, 1.0);
  const double e = 1 - std::pow(1 - t, 3);
  return {.opacity = static_cast<float>(e),
          .offset = reduced_motion ? 0.0f : static_cast<float>((1 - e) * 14),
          .running = t < 1};
}

std::string greeting(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  std::size_t end = 0;
  while (end < trimmed.size()) {
    std::size_t next = end;
    if (unicode::is_white_space(unicode::decode_next(trimmed, next))) break;
    end = next;
  }
  if (end == 0) return "Welcome to Vornalith";
  return "Welcome, " + std::string(trimmed.substr(0, end)) + "!";
}

// [SECTION] Widgets

void brand(toolkit::Context& ctx, float width) {
  const Rect row = take(width, 38);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const toolkit::text::GalleyPtr name = galley(ctx, "Vornalith", fmt(25, true));
  const float group = 50 + 4 + name->size().x;
  const float left = row.min.x + (width - group) / 2;
  theme::paint_logo(painter, {left, row.min.y}, {left + 50, row.max.y});
  paint_text(ctx, painter, {left + 54, row.center().y - name->size().y / 2}, *name, kText);
  centred(ctx, "Your ideas, mapped together", fmt(13.5f), kSecondary, width);
}

void note(toolkit::Context& ctx, ImU32 color, std::string_view glyph, std::string_view message, float width) {
  const toolkit::text::GalleyPtr icon = galley(ctx, glyph, fmt(16));
  const float text_width = std::max(width - 24 - icon->size().x - 8, 10.0f);
  const toolkit::text::GalleyPtr text = galley(ctx, message, fmt(13), text_width);
  const float inner = std::max(icon->size().y, text->size().y);
  const Rect r = take(width, inner + 20);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(r.min, r.max, palette::at(color, 0.12f), 10);
  painter.AddRect(r.min, r.max, palette::at(color, 0.45f), 10, 0, 1);
  paint_text(ctx, painter, {r.min.x + 12, r.min.y + 10}, *icon, color);
  paint_text(ctx, painter, {r.min.x + 12 + icon->size().x + 8, r.min.y + 10}, *text, kText);
  ctx.a11y().add({.id = ImGui::GetID(message.data(), message.data() + message.size()), .role = Role::Label,
                  .name = std::string(message), .rect = r});
}

void plain_field(toolkit::Context& ctx, ImGuiID id, std::string& text, std::string_view hint, std::string_view name,
                 ImVec2 pos, float width) {
  toolkit::text::FieldStyle style;
  style.format = fmt(14);
  style.format.color = kText;
  style.width = width;
  style.padding = {8, 8};
  style.background = kFieldFill;
  style.border = kControlOutline;
  style.hint = std::string(hint);
  style.hint_color = kFaint;
  style.selection_color = palette::at(kAccent, 0.55f);
  style.caret_color = kLightViolet;
  style.position = pos;
  (void)focus::stop(ctx, id, true);
  toolkit::text::FieldInput input = ctx.field_input();
  const toolkit::text::FieldResult r = toolkit::text::text_field(ctx.text(), input, id, text, style);
  field_marks(ctx, id, text, style, r);
  remember_focus(ctx, id, r);
  ctx.a11y().add({.id = id, .role = Role::TextInput, .name = std::string(name), .rect = {r.min, r.max}});
}

void release_focus_on_outside_press(toolkit::Context& ctx) {
  // A focused field holds ImGui's active id, which would hide a press on the controls
  // drawn after it until the field has seen the press; let it go when the press lies
  // outside it, so the press reaches what is under the pointer in the same frame.
  const FocusedField* field = ctx.memory().find<FocusedField>(kFocusedFieldId);
  if (!field) return;
  const toolkit::input::Pointer& p = ctx.input().pointer;
  if (GImGui->ActiveId != field->id) {
    ctx.memory().remove<FocusedField>(kFocusedFieldId);
    return;
  }
  if (p.pressed[0] && p.pos && !field->rect.contains(*p.pos)) {
    ImGui::ClearActiveID();
    ctx.memory().remove<FocusedField>(kFocusedFieldId);
  }
}

bool text_field(toolkit::Context& ctx, ImGuiID id, std::string& text, std::string_view label, std::string_view hint,
                std::optional<std::string>& error, float width, bool* show_password, bool* focus) {
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const Rect label_row = take(width, 16);
  const toolkit::text::GalleyPtr lg = galley(ctx, label, fmt(13));
  paint_text(ctx, painter, {label_row.min.x, label_row.center().y - lg->size().y / 2}, *lg, kFieldLabel);

  const bool toggle = show_password != nullptr;
  const bool masked = toggle && !*show_password;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float frame_height = 30 + 12;
  const Rect frame{top, {top.x + width, top.y + frame_height}};
  const float editor_width = width - 32 - (toggle ? 34 : 0);

  if (focus && *focus) {
    toolkit::text::request_field_focus(ctx.text(), id);
    *focus = false;
  }
  // The outline follows the focus the field held when the frame began.
  painter.AddRectFilled(frame.min, frame.max, kFieldFill, 10);
  if (error) {
    painter.AddRect(frame.min, frame.max, kRed, 10, 0, 1.5f);
  } else if (toolkit::text::field_has_focus(id)) {
    painter.AddRect(frame.min, frame.max, kLightViolet, 10, 0, 1.5f);
  } else {
    painter.AddRect(frame.min, frame.max, kControlOutline, 10, 0, 1);
  }
  toolkit::text::FieldStyle style;
  style.format = fmt(15);
  style.format.color = kText;
  style.width = editor_width;
  style.padding = {0, 7};
  style.hint = std::string(hint);
  style.hint_color = kFaint;
  style.selection_color = palette::at(kAccent, 0.55f);
  style.caret_color = kLightViolet;
  style.position = ImVec2{top.x + 12, top.y + 6};
  (void)focus::stop(ctx, id, true);
  toolkit::text::FieldInput input = ctx.field_input();
  toolkit::text::FieldResult r;
  if (masked) {
    // The field edits bullets; copy and cut give nothing while the text is hidden.
    input.copy = false;
    input.cut = false;
    const std::u32string shown_before = unicode::decode(bullets(unicode::decode(text).size()));
    std::string shown = unicode::encode(shown_before);
    r = toolkit::text::text_field(ctx.text(), input, id, shown, style);
    field_marks(ctx, id, shown, style, r);
    if (r.changed) apply_masked_edit(text, shown_before, unicode::decode(shown));
    // The caret stands after as many characters as before, in the next frame's bullets;
    // the field keeps no undo steps of a hidden text.
    toolkit::text::FieldState& state = toolkit::text::field_state(ctx.text(), id);
    const auto in_bullets = [&](std::size_t byte) {
      return unicode::decode(std::string_view(shown).substr(0, std::min(byte, shown.size()))).size() * kBullet.size();
    };
    state.caret = in_bullets(state.caret);
    state.anchor = in_bullets(state.anchor);
    state.undo.clear();
    state.redo.clear();
    std::fill(shown.begin(), shown.end(), '\0');
  } else {
    r = toolkit::text::text_field(ctx.text(), input, id, text, style);
    field_marks(ctx, id, text, style, r);
  }
  remember_focus(ctx, id, r);
  ctx.a11y().add({.id = id, .role = Role::TextInput, .name = std::string(label), .rect = {r.min, r.max}});
  if (r.changed) error.reset();

  if (toggle) {
    const Rect button{{frame.max.x - 6 - 30, frame.center().y - 15}, {frame.max.x - 6, frame.center().y + 15}};
    const Response b = toolkit::widget::sense(ctx, id + 1, button, toolkit::widget::Sense::Click);
    const std::string_view name = *show_password ? "Hide password" : "Show password";
    if (focus::stop(ctx, id + 1, false)) focus::ring(painter, button, 8);
    paint_center(ctx, painter, button.center(), *show_password ? kGlyphEyeSlash : kGlyphEye, fmt(17), kSecondary);
    if (b.hovered) {
      ImGui::SetTooltip("%s", std::string(name).c_str());
      ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    }
    a11y::name(ctx, b, Role::Button, name);
    if (b.clicked || focus::activated(ctx, id + 1)) *show_password = !*show_password;
  }
  ImGui::SetCursorScreenPos(top);
  (void)take(width, frame_height);
  if (error) {
    gap(-2);
    const toolkit::text::GalleyPtr icon = galley(ctx, kGlyphWarning, fmt(13));
    const toolkit::text::GalleyPtr message = galley(ctx, *error, fmt(12.5f), width - icon->size().x - 5);
    const Rect row = take(width, std::max(icon->size().y, message->size().y));
    paint_text(ctx, painter, row.min, *icon, kRed);
    paint_text(ctx, painter, {row.min.x + icon->size().x + 5, row.min.y}, *message, kRed);
    ctx.a11y().add({.id = id + 2, .role = Role::Label, .name = *error, .rect = row});
  }
  return r.submitted;
}

void spinner(toolkit::Context& ctx, const Rect& rect, ImU32 color) {
  const float r = std::min(rect.width(), rect.height()) / 2 - 1.5f;
  const float s = std::max(0.22f * r, 2.0f);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddCircle(rect.center(), r, palette::at(color, 0.18f), 0, s);
  const float start = static_cast<float>(std::fmod(0.9 * 2 * std::numbers::pi * ctx.time(), 2 * std::numbers::pi));
  for (int i = 0; i < 21; ++i) {
    const float a = start + 1.9f * static_cast<float>(i) / 20;
    painter.PathLineTo({rect.center().x + std::cos(a) * r, rect.center().y + std::sin(a) * r});
  }
  painter.PathStroke(color, 0, s);
  ctx.request_repaint();
}

Response primary_button(toolkit::Context& ctx, std::optional<ImTextureID> gradient, std::string_view label, bool busy,
                        float width) {
  const Rect rect = take(width, 46);
  const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
  Response r = toolkit::widget::sense(ctx, id, rect, toolkit::widget::Sense::Click);
  const bool focused = focus::stop(ctx, id, false);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const float shadow_r = std::min(std::min(rect.height(), rect.width()) / 2, 23.0f);
  soft_rect(painter, {{rect.min.x, rect.min.y + 10}, {rect.max.x, rect.max.y + 10}}, shadow_r,
            with_alpha(kAccent, 0.7f), 26);
  const ImU32 tint = busy ? IM_COL32(190, 190, 190, 255) : kWhite;
  if (gradient && *gradient) {
    painter.AddImageRounded(*gradient, rect.min, rect.max, {1.0f / 6, 0}, {5.0f / 6, 1}, tint, 23);
  } else {
    painter.AddRectFilledMultiColor(rect.min, rect.max, kAccent, kTeal, kTeal, kAccent);
  }
  if (!busy && r.hovered) {
    painter.AddRectFilled(rect.min, rect.max, palette::premultiplied(22, 22, 22, 22), 23);
    ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  }
  if (focused) focus::ring(painter, rect, 25);
  const toolkit::text::GalleyPtr g = galley(ctx, label, fmt(15, true));
  if (busy) {
    const float group = 26 + g->size().x;
    const float left = rect.center().x - group / 2;
    spinner(ctx, {{left, rect.center().y - 8}, {left + 16, rect.center().y + 8}}, kWhite);
    paint_text(ctx, painter, {left + 26, rect.center().y - g->size().y / 2}, *g, kWhite);
  } else {
    paint_text(ctx, painter, {rect.center().x - g->size().x / 2, rect.center().y - g->size().y / 2}, *g, kWhite);
  }
  a11y::name(ctx, r, Role::Button, label);
  r.clicked = r.clicked || focus::activated(ctx, id);
  return r;
}

Response secondary_button(toolkit::Context& ctx, std::string_view label, bool enabled, bool busy, float width,
                          std::string_view name) {
  const Rect rect = take(width, 44);
  const std::string_view key = name.empty() ? label : name;
  const ImGuiID id = ImGui::GetID(key.data(), key.data() + key.size());
  const Response r = toolkit::widget::sense(ctx, id, rect, enabled ? toolkit::widget::Sense::Click
                                                                   : toolkit::widget::Sense::Hover);
  // A disabled button only senses hover, and so never takes the keyboard focus.
  const bool focused = enabled && focus::stop(ctx, id, false);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(rect.min, rect.max, enabled && r.hovered ? kControlHover : kControlFill, 22);
  painter.AddRect(rect.min, rect.max, kControlOutline, 22, 0, 1);
  if (focused) focus::ring(painter, rect, 24);
  if (busy) {
    spinner(ctx, {{rect.center().x - 8, rect.center().y - 8}, {rect.center().x + 8, rect.center().y + 8}}, kLink);
  } else {
    paint_center(ctx, painter, rect.center(), label, fmt(14.5f, true), enabled ? kText : kSecondary);
  }
  if (enabled && r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  Response reported = r;
  reported.clicked = enabled && (r.clicked || focus::activated(ctx, id));
  ctx.a11y().add({.id = id, .role = Role::Button, .name = std::string(key), .rect = rect, .enabled = enabled});
  return reported;
}

void divider(toolkit::Context& ctx, std::string_view word, float width) {
  const Rect row = take(width, 20);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const toolkit::text::GalleyPtr g = galley(ctx, word, fmt(12.5f));
  const float cy = std::round(row.center().y);
  const float left = row.center().x - g->size().x / 2;
  paint_text(ctx, painter, {left, row.center().y - g->size().y / 2}, *g, kSecondary);
  painter.AddLine({row.min.x, cy}, {left - 12, cy}, kRule, 1);
  painter.AddLine({left + g->size().x + 12, cy}, {row.max.x, cy}, kRule, 1);
}

Response link(toolkit::Context& ctx, std::string_view text, std::string_view name) {
  const toolkit::text::GalleyPtr g = galley(ctx, text, fmt(13.5f));
  const Rect rect = take(g->size().x, g->size().y);
  const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
  Response r = toolkit::widget::sense(ctx, id, rect, toolkit::widget::Sense::Click);
  if (focus::stop(ctx, id, false)) focus::ring(*ImGui::GetWindowDrawList(), rect, 6);
  paint_text(ctx, *ImGui::GetWindowDrawList(), rect.min, *g, kLink);
  if (r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  a11y::name(ctx, r, Role::Link, name);
  r.clicked = r.clicked || focus::activated(ctx, id);
  return r;
}

bool footer(toolkit::Context& ctx, std::string_view text, std::string_view link_text, collab::Collab& hub,
            float width) {
  const toolkit::text::GalleyPtr t = galley(ctx, text, fmt(13.5f));
  const toolkit::text::GalleyPtr l = galley(ctx, link_text, fmt(13.5f));
  const float line = t->size().x + 6 + l->size().x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float left = start.x + (width - line) / 2;
  paint_text(ctx, *ImGui::GetWindowDrawList(), {left, start.y}, *t, kSecondary);
  ImGui::SetCursorScreenPos({left + t->size().x + 6, start.y});
  const std::string name = std::string(text) + " " + std::string(link_text);
  const bool clicked = link(ctx, link_text, name).clicked;
  if (clicked) hub.cloud.notice.reset();
  return clicked;
}

void waiting_panel(toolkit::Context& ctx, std::string_view title, std::string_view message, float width) {
  gap(10);
  const Rect box = take(width, 30);
  spinner(ctx, {{box.center().x - 15, box.min.y}, {box.center().x + 15, box.max.y}}, kLink);
  gap(12);
  centred(ctx, title, fmt(18, true), kText, width);
  gap(2);
  centred(ctx, message, fmt(13.5f), kSecondary, width);
  gap(6);
}

void google_mark(ImDrawList& painter, ImVec2 c, float o) {
  constexpr float kR = 8, kW = 3.36f;
  const struct { ImU32 color; float from, to; } arcs[] = {{IM_COL32(0x42, 0x85, 0xF4, 255), -8, 45},
                                                         {IM_COL32(0x34, 0xA8, 0x53, 255), 45, 135},
                                                         {IM_COL32(0xFB, 0xBC, 0x05, 255), 135, 215},
                                                         {IM_COL32(0xEA, 0x43, 0x35, 255), 215, 318}};
  for (const auto& arc : arcs) {
    for (int i = 0; i < 13; ++i) {
      const float deg = arc.from + (arc.to - arc.from) * static_cast<float>(i) / 12;
      const float a = deg * kPi / 180;
      painter.PathLineTo({c.x + std::cos(a) * kR, c.y + std::sin(a) * kR});
    }
    painter.PathStroke(palette::at(arc.color, o), 0, kW);
  }
  painter.AddRectFilled({c.x - 0.5f, c.y - kW / 2}, {c.x + 9.68f, c.y + kW / 2}, palette::at(IM_COL32(0x42, 0x85, 0xF4, 255), o));
}

void microsoft_mark(ImDrawList& painter, ImVec2 m, float o) {
  const struct { float x, y; ImU32 color; } squares[] = {{0.8f, 0.8f, IM_COL32(0xF2, 0x50, 0x22, 255)},
                                                        {10.8f, 0.8f, IM_COL32(0x7F, 0xBA, 0x00, 255)},
                                                        {0.8f, 10.8f, IM_COL32(0x00, 0xA4, 0xEF, 255)},
                                                        {10.8f, 10.8f, IM_COL32(0xFF, 0xB9, 0x00, 255)}};
  for (const auto& s : squares) {
    painter.AddRectFilled({m.x + s.x, m.y + s.y}, {m.x + s.x + 8.4f, m.y + s.y + 8.4f}, palette::at(s.color, o));
  }
}

void strength_meter(toolkit::Context& ctx, Strength s, float width) {
  const StrengthLook look = strength_look(s);
  const Rect row = take(width, 4);
  const float bar = (width - 8) / 3;
  for (int i = 0; i < 3; ++i) {
    const float left = row.min.x + static_cast<float>(i) * (bar + 4);
    ImGui::GetWindowDrawList()->AddRectFilled({left, row.min.y}, {left + bar, row.max.y}, look.bars[i], 2);
  }
  wrapped(ctx, "Password strength: " + std::string(strength_word(s)), fmt(12), look.label, width);
}

void check_email_badge(toolkit::Context& ctx, float width) {
  const Rect row = take(width, 56);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 c = row.center();
  painter.AddCircleFilled(c, 28, palette::at(kAccent, 0.22f), 48);
  painter.AddCircle(c, 27.5f, palette::at(kAccent, 0.6f), 48, 1);
  paint_center(ctx, painter, c, kGlyphEnvelope, fmt(26), kLink);
}

// [SECTION] The card frame

// Draws the card at the cursor: frame under the content, the brand, then `body` with the
// slide-in applied to everything it painted. Returns the card's height.
float card_frame(toolkit::Context& ctx, float width, const SlideIn& slide, const std::function<void(float)>& head,
                 const std::function<void(float)>& body) {
  const float content = width - 64;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  painter.ChannelsSplit(2);
  painter.ChannelsSetCurrent(1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2{8, 6});
  ImGui::SetCursorScreenPos({top.x + 32, top.y + 28});
  ImGui::BeginGroup();
  brand(ctx, content);
  gap(20);
  head(content);
  const int first = painter.VtxBuffer.Size;
  body(content);
  const int last = painter.VtxBuffer.Size;
  if (slide.offset != 0 || slide.opacity < 1) {
    for (int i = first; i < last; ++i) {
      ImDrawVert& v = painter.VtxBuffer[i];
      v.pos.x += slide.offset;
      const auto a = static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF);
      v.col = (v.col & ~IM_COL32_A_MASK) |
              (static_cast<ImU32>(std::round(a * std::clamp(slide.opacity, 0.0f, 1.0f))) << IM_COL32_A_SHIFT);
    }
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  const float height = ImGui::GetItemRectMax().y - top.y + 28;
  painter.ChannelsSetCurrent(0);
  const ImVec2 bottom{top.x + width, top.y + height};
  soft_rect(painter, {{top.x, top.y + 24}, {bottom.x, bottom.y + 24}}, 20, IM_COL32(0, 0, 0, 150), 60);
  painter.AddRectFilled(top, bottom, palette::premultiplied(20, 19, 32, 240), 20);
  painter.AddRect(top, bottom, kRule, 20, 0, 1);
  painter.ChannelsMerge();
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy({width, height});
  return height;
}

// [SECTION] The sign-in screen

// The card is centred on its measured height when the room, the mode or the measurement
// changes, and otherwise stays where it is: field messages that come and go grow and
// shrink it downwards instead of moving every control by half their height, so a click
// aimed at a field right after typing (which clears a message) lands on it.
namespace {

// Centred, down to `kTightMargin` above and below them, so that a window that holds the
// card and its line with that much to spare shows both whole; a lower window starts them
// that far down and scrolls.
float card_top(toolkit::Context& ctx, float available, LoginMode mode, const LoginMode* measured_mode, float height) {
  CardPlace& place = ctx.memory().get_or_insert_with<CardPlace>(kCardPlaceId, [] { return CardPlace{}; });
  if (place.settled && place.available == available && place.mode == mode) return place.top;
  const float space = (available - height) / 2;
  const float top = std::round(std::max(space, kTightMargin) * 32) / 32;
  place = CardPlace{top, available, mode, measured_mode && *measured_mode == mode};
  return place.top;
}

}  // namespace

float remembered_height(toolkit::Context& ctx, toolkit::memory::Id id, float fallback) {
  return ctx.memory().get<float>(id).value_or(fallback);
}

}  // namespace vornalith::login

namespace vornalith {

void LoginState::ui(toolkit::Context& ctx, collab::Collab& hub, bool invited, double now) {
  using namespace login;
  release_focus_on_outside_press(ctx);
  focus::begin(ctx);
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  background(*ImGui::GetWindowDrawList(), {origin, {origin.x + size.x, origin.y + size.y}});
  const std::optional<CardHeight> measured = ctx.memory().get<CardHeight>(kCardHeightId);
  // Another form starts at its top: in a low window, a form scrolled down to the link at
  // its end would otherwise show the next one scrolled as far, the heading of the field
  // that takes the focus out of view.
  if (measured && measured->mode != mode) ImGui::SetNextWindowScroll({0, 0});
  std::optional<ScrollStyle> scroll_style(std::in_place);
  ImGui::BeginChild("##login-scroll", size, false, ImGuiWindowFlags_NoBackground);
  scroll_style.reset();  // read by the scroll bar as the area begins; the card keeps the toolkit's
  const float available = ImGui::GetContentRegionAvail().x;
  const float width = card_width(available);
  const float card_height = measured ? measured->height : kCardDefaultHeight;
  // The card and the line under it are centred as one: a window that holds both shows
  // both, instead of a centred card pushing the line just past the bottom edge.
  // Measured as drawn once it has been (the spacing between the rows included), else
  // estimated from the card's height.
  const float footer_height = kFooterGap + galley(ctx, kFooter, fmt(12), width)->size().y;
  const float whole = measured && measured->whole > 0 ? measured->whole : card_height + footer_height;
  const float top =
      card_top(ctx, ImGui::GetContentRegionAvail().y, mode, measured ? &measured->mode : nullptr, whole);
  ImGui::SetCursorPos({std::round((available - width) / 2), top});
  const float top_on_screen = ImGui::GetCursorScreenPos().y;
  const SlideIn slide = slide_in(now, mode_changed_at, theme::reduced_motion(ctx.services()));
  if (slide.running) ctx.request_repaint();
  const float left = ImGui::GetCursorPosX();
  const LoginMode drawn = mode;
  // Whole points: the card's place follows its height, and a fraction would keep the two
  // chasing each other frame after frame.
  const float height = std::round(card_frame(
      ctx, width, slide,
      [&](float content) {
        if (invited && (mode == LoginMode::SignIn || mode == LoginMode::CreateAccount)) {
          note(ctx, kTeal, kGlyphPeople, "Sign in to open the map you were invited to.", content);
          gap(14);
        }
      },
      [&](float content) { card(ctx, hub, content, now); }));
  // A new form slides in, and a card of another height is centred again, from the next
  // frame on.
  gap(kFooterGap);
  ImGui::SetCursorPosX(left);
  centred(ctx, kFooter, fmt(12), kFaint, width);
  // The line's bottom: the cursor stands one item spacing under it.
  const float line_bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  const float drawn_whole = std::round(line_bottom - top_on_screen);
  if (height != card_height || drawn_whole != whole || mode != drawn) ctx.request_repaint();
  ctx.memory().insert(kCardHeightId, CardHeight{height, drawn, drawn_whole});
  // As much room under the line as over the card, up to 24, less the item spacing the
  // cursor already stands under it and a point for the rounding of the measured height:
  // a card shown whole with tight margins does not scroll.
  gap(std::max(std::floor(std::min(24.0f, top)) - ImGui::GetStyle().ItemSpacing.y - 1, 0.0f));
  ImGui::Dummy({1, 0});
  ImGui::EndChild();
  focus::end(ctx);
}

}  // namespace vornalith
