// Files on the canvas: the attachment card with its preview, and the image lightbox.
//
// Index
//   [SECTION] Small pieces: fonts, glyphs, fading, buttons
//   [SECTION] Rules: opening, text preview, page count, placement, zoom, download name
//   [SECTION] The attachment card
//   [SECTION] The image lightbox
//   [SECTION] Names and sizes of attached files
//
// Escape: the canvas's own Escape (keys.cpp) closes the card first when no field has the
// keyboard focus; the overlays take a press only when nothing earlier in the frame used
// it (an inline edit, a focused field), so one press never does two things.
//
//   lightbox click (after its first 0.1 s)   effect
//   --------------------------------------   ---------------------------------------
//   on the image                             nothing (a drag pans)
//   on the backdrop, or without a pointer    closes
//   on the bar's controls                    the control's own action
//   anywhere, when the image can't be shown  closes
//
// Threading: UI thread only.
#include "app/editor/files.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/media/media.hpp"
#include "app/platform/platform.hpp"
#include "app/render/render.hpp"
#include "app/theme.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/tooltip.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::files {

namespace {

using a11y::Role;
using toolkit::Rect;
using toolkit::text::GalleyPtr;
using toolkit::text::LayoutJob;
using toolkit::text::TextFormat;
using toolkit::widget::Response;
using toolkit::widget::Sense;

// [SECTION] Small pieces

constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

// The card.
const ImVec2 kDefaultCardSize{316, 260};
constexpr float kCardWidth = 300;
constexpr float kCardMargin = 8;
constexpr float kCardGap = 8;       // between the badge and the card, and the card and the edges
constexpr float kCardSlide = 6;     // how far the card slides while it opens
constexpr float kKindBox = 36;
constexpr float kNameColumn = 224;
constexpr float kBodyShort = 44;
constexpr float kBodyTall = 168;
constexpr float kTextInset = 8;
constexpr float kTextWrap = 284;
const ImVec2 kPage{74, 94};

// The lightbox.
constexpr float kFitMarginX = 96;
constexpr float kFitMarginY = 144;
constexpr float kFitCap = 2;
constexpr double kClickGrace = 0.1;  // the double-click that opened it must not act on it
constexpr float kBarMaxWidth = 560;
constexpr float kBarTop = 16;
constexpr float kBarBottom = 56;
constexpr float kHintBottom = 22;

using toolkit::text::font;

std::string glyph(char32_t c) {
  std::string out;
  unicode::append_utf8(out, c);
  return out;
}

ImVec2 sum(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

using panel::id_of;

void paint_centred(toolkit::Context& ctx, ImDrawList& painter, ImVec2 centre, const toolkit::text::Galley& g,
                   ImU32 color) {
  ctx.text().paint(painter, {centre.x - g.size().x / 2, centre.y - g.size().y / 2}, g, color);
}

using panel::Fade;

// Senses a control on `rect`, keeping the tooltip's hover while it is disabled.
Response control(toolkit::Context& ctx, ImGuiID id, const Rect& rect) {
  Response r = toolkit::widget::sense(ctx, id, rect, Sense::Click);
  if (!r.enabled) r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  return r;
}

// The tint under a hovered or held frameless control.
void paint_hover(const Response& r) {
  if (!r.enabled || !r.hovered) return;
  const bool held = GImGui->ActiveId == r.id;
  ImGui::GetWindowDrawList()->AddRectFilled(r.rect.min, r.rect.max,
                                            ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                                            8);
}

// A glyph at 16 points on a frameless button of at least 32 × 24 at `pos`, named `name`,
// with `name` as tooltip when `tooltip`. True when clicked while enabled.
bool glyph_button(toolkit::Context& ctx, ImVec2 pos, char32_t code, std::string_view name, bool tooltip) {
  const std::string text = glyph(code);
  const GalleyPtr g = ctx.text().layout(text, font(16));
  const ImVec2 size{std::max(32.0f, g->size().x + 8), std::max(24.0f, g->size().y + 2)};
  const Rect rect{pos, sum(pos, size)};
  const Response r = control(ctx, id_of(name), rect);
  paint_hover(r);
  paint_centred(ctx, *ImGui::GetWindowDrawList(), rect.center(), *g,
                ImGui::GetColorU32(r.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled));
  a11y::name(ctx, r, Role::Button, name);
  if (tooltip) toolkit::tooltip::show(ctx, r, name);
  return r.clicked && r.enabled;
}

ImVec2 glyph_button_size(toolkit::Context& ctx, char32_t code) {
  const ImVec2 g = ctx.text().size_of(glyph(code), font(16));
  return {std::max(32.0f, g.x + 8), std::max(24.0f, g.y + 2)};
}

// "{glyph}  {label}" at 12.5 points, the glyph and the words in one format.
LayoutJob glyph_label(char32_t code, std::string_view label, TextFormat format = font(12.5f)) {
  return LayoutJob::simple(glyph(code) + "  " + std::string(label), std::move(format));
}

// Paints the frame of the editor's floating cards around `rect`.
// `color` (straight alpha) with its opacity multiplied by `p` in [0, 1].
ImU32 faded(ImU32 color, float p) {
  const auto a = static_cast<float>((color >> IM_COL32_A_SHIFT) & 0xFF);
  const auto alpha = static_cast<ImU32>(std::lround(a * std::clamp(p, 0.0f, 1.0f)));
  return (color & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

void paint_frame(ImDrawList& painter, const Rect& rect, const Palette& palette) {
  panel::soft_shadow(painter, rect, panel::kRounding, palette.shadow, panel::kShadowOffset, panel::kShadowBlur);
  painter.AddRectFilled(rect.min, rect.max, palette.panel, panel::kRounding);
  painter.AddRect(rect.min, rect.max, palette.border, panel::kRounding, 0, 1);
}

// Kinds whose bytes are shown as text.
bool textual(media::FileKind kind) {
  using K = media::FileKind;
  return kind == K::Table || kind == K::Text || kind == K::Markdown || kind == K::Code || kind == K::Web ||
         kind == K::Vector;
}

// The asset of `id` in `map`, or null.
AssetHandle asset_of(const MindMap& map, AssetId id) {
  const auto found = map.assets.find(id);
  return found == map.assets.end() ? nullptr : found->second;
}

}  // namespace

toolkit::widget::Response plain_button(toolkit::Context& ctx, const LayoutJob& text, std::string_view name) {
  const GalleyPtr g = ctx.text().layout(text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size{g->size().x + 20, std::max(28.0f, g->size().y + 8)};
  ImGui::ItemSize(size);
  const Rect rect{pos, sum(pos, size)};
  const Response r = control(ctx, id_of(name), rect);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const bool held = r.enabled && GImGui->ActiveId == r.id;
  const ImGuiCol fill = !r.enabled || !r.hovered ? ImGuiCol_Button : held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered;
  painter.AddRectFilled(rect.min, rect.max, ImGui::GetColorU32(fill), 8);
  paint_centred(ctx, painter, rect.center(), *g, ImGui::GetColorU32(r.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled));
  a11y::name(ctx, r, Role::Button, name);
  return r;
}

// [SECTION] Rules

float opening(double opened_at, double now, bool reduced_motion) {
  if (reduced_motion) return 1;
  const double t = std::clamp((now - opened_at) / kOpeningSeconds, 0.0, 1.0);
  const double u = 1 - t;
  return static_cast<float>(1 - u * u * u);
}

std::string text_preview(std::span<const std::uint8_t> data) {
  // Bounded by the bytes held: the recorded size of an attachment comes from outside.
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), std::min(data.size(), kPreviewBytes));
  std::string out;
  std::size_t lines = 0;  // lines ended so far
  bool carriage = false;  // a carriage return waits: dropped before a line feed, else shown
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const char32_t c = unicode::decode_next(bytes, pos);
    if (c == U'\n') {
      carriage = false;
      if (++lines == kPreviewLines) return out;
      // The line feed goes in only when a line follows it.
      if (pos < bytes.size()) out.push_back('\n');
      continue;
    }
    if (carriage) unicode::append_utf8(out, unicode::kReplacement);
    carriage = c == U'\r';
    if (carriage) continue;
    if (c == U'\t')
      out.append("    ");
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      unicode::append_utf8(out, unicode::kReplacement);
    else
      unicode::append_utf8(out, c);
  }
  if (carriage) unicode::append_utf8(out, unicode::kReplacement);
  return out;
}

std::size_t pdf_pages(std::span<const std::uint8_t> data) {
  const std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
  constexpr std::string_view kType = "/Type";
  constexpr std::string_view kPage = "/Page";
  constexpr std::string_view kPages = "/Pages";
  std::size_t pages = 0;
  std::size_t at = s.find(kType);
  while (at != std::string_view::npos) {
    std::size_t i = at + kType.size();
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) ++i;
    const std::string_view rest = s.substr(i);
    if (rest.starts_with(kPage) && (rest.size() == kPage.size() || !rest.starts_with(kPages))) ++pages;
    at = s.find(kType, i);
  }
  return pages;
}

CardPlace place_card(const Rect& anchor, ImVec2 size, const Rect& content) {
  CardPlace place;
  place.below = anchor.max.y + kCardGap + size.y < content.max.y - kCardGap;
  place.pos.y = place.below ? anchor.max.y + kCardGap : anchor.min.y - kCardGap - size.y;
  const float left = content.min.x + kCardGap;
  const float right = std::max(content.max.x - size.x - kCardGap, left);
  // The left limit wins: a content narrower than the card shows its start.
  place.pos.x = std::min(std::max(anchor.center().x - size.x / 2, left), right);
  return place;
}

float lightbox_fit(ImVec2 content, ImVec2 image_points) {
  if (image_points.x <= 0 || image_points.y <= 0) return kFitCap;
  return std::min({(content.x - kFitMarginX) / image_points.x, (content.y - kFitMarginY) / image_points.y, kFitCap});
}

float lightbox_max_zoom(float fit) { return 4 * std::max(1 / fit, 1.0f); }

std::string lightbox_percent(float zoom, float fit, float pixels_per_point) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld%%",
                std::lround(static_cast<double>(zoom) * fit * pixels_per_point * 100.0));
  return text;
}

void zoom_lightbox(Lightbox& lightbox, float zoom, ImVec2 anchor, ImVec2 centre) {
  const float k = zoom / lightbox.zoom - 1;
  lightbox.pan.x -= (anchor.x - centre.x - lightbox.pan.x) * k;
  lightbox.pan.y -= (anchor.y - centre.y - lightbox.pan.y) * k;
  lightbox.zoom = zoom;
}

std::string download_name(const Asset& asset) {
  const std::size_t dot = asset.name.rfind('.');
  std::string stem = dot == std::string::npos ? asset.name : asset.name.substr(0, dot);
  if (unicode::trim(stem).empty() || stem == "image") stem = "Image";
  const std::string_view mime = asset.mime;
  const char* ext = mime == "image/png"    ? "png"
                    : mime == "image/jpeg" ? "jpg"
                    : mime == "image/gif"  ? "gif"
                    : mime == "image/bmp"  ? "bmp"
                    : mime == "image/webp" ? "webp"
                                           : "img";
  return stem + "." + ext;
}

// [SECTION] The attachment card

namespace {

// What one frame of the card asked for.
struct CardRequests {
  bool close = false;
  bool open = false;
  bool download = false;
  bool remove = false;
};

// The digest of `asset`, worked out when the card shows another asset object than before.
const Digest& digest_of(State& state, const AssetHandle& asset) {
  if (!state.digest || state.digest->asset.lock() != asset) {
    Digest d;
    d.asset = asset;
    d.preview = text_preview(asset->data);
    d.pages = pdf_pages(asset->data);
    state.digest = std::move(d);
  }
  return *state.digest;
}

// The header row: the kind badge, the name with the kind, size and pages, and Close.
void header(Frame& f, const Attachment& att, const files::KindLook& look, std::optional<std::size_t> pages,
            CardRequests& req) {
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The kind badge.
  const Rect badge{top, sum(top, {kKindBox, kKindBox})};
  const ImU32 color = look.color.value_or(f.palette.dim);
  painter.AddRectFilled(badge.min, badge.max, palette::at(color, 0.14f), 8);
  paint_centred(f.ctx, painter, badge.center(), *f.ctx.text().layout(look.glyph, font(20)), color);

  // Name and details.
  const float x = top.x + kKindBox + 4;
  const TextFormat name_font = font(13.5f);
  const std::string shown = short_name(f.ctx, att.name, name_font, kNameColumn);
  const GalleyPtr name = f.ctx.text().layout(shown, name_font);
  const Rect name_rect{{x, top.y}, {x + name->size().x, top.y + name->size().y}};
  f.ctx.text().paint(painter, name_rect.min, *name, f.palette.text);
  const Response name_r = toolkit::widget::sense(f.ctx, id_of("##file-name"), name_rect, Sense::Hover);
  // Named as it reads; the full name is its description, which the tooltip carries.
  a11y::name(f.ctx, name_r, Role::Label, shown);
  toolkit::tooltip::show(f.ctx, name_r, att.name);

  std::string details = std::string(look.label) + " \xC2\xB7 " + size_text(att.bytes);
  if (pages && *pages >= 1) details += " \xC2\xB7 " + std::to_string(*pages) + " page" + (*pages == 1 ? "" : "s");
  const GalleyPtr info = f.ctx.text().layout(details, font(11.5f));
  f.ctx.text().paint(painter, {x, name_rect.max.y + 1}, *info, f.palette.dim);

  // Close, at the row's right end.
  const ImVec2 close_size = glyph_button_size(f.ctx, 0xE4F6);
  if (glyph_button(f.ctx, {top.x + kCardWidth - close_size.x, top.y}, 0xE4F6, "Close preview", true)) req.close = true;

  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy({kCardWidth, std::max(kKindBox, name->size().y + 1 + info->size().y)});
}

void body(Frame& f, media::FileKind kind, const files::KindLook& look, const AssetHandle& asset,
          const std::string* preview, CardRequests& req) {
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();

  std::optional<ImTextureID> texture;
  if (asset && kind == media::FileKind::Image) texture = media::texture(f.ctx, asset);
  GalleyPtr text;
  if (!texture && asset && preview && textual(kind) && !asset->data.empty())
    text = f.ctx.text().layout(*preview, font(11, toolkit::fonts::kMonospace), kTextWrap);
  const float h = texture ? kBodyTall : text ? std::clamp(text->size().y + 16, kBodyShort, kBodyTall) : kBodyTall;

  const Rect rect{top, sum(top, {kCardWidth, h})};
  ImGui::Dummy({kCardWidth, h});
  const Response r = toolkit::widget::sense(f.ctx, id_of("##file-body"), rect, Sense::Click);
  a11y::name(f.ctx, r, Role::Image, "File contents");
  painter.AddRectFilled(rect.min, rect.max, f.palette.faint, 8);
  if (asset) {
    toolkit::tooltip::show(f.ctx, r, "Double-click to open");
    if (r.double_clicked) req.open = true;
  }

  if (texture) {
    ImVec2 size{kCardWidth, kBodyTall};
    if (const std::optional<media::SharedImage> px = media::pixels(f.ctx, *texture)) {
      const float w = static_cast<float>((*px)->width);
      const float ih = static_cast<float>((*px)->height);
      const float s = std::min({kCardWidth / w, kBodyTall / ih, 1.0f});
      size = {w * s, ih * s};
    }
    const ImVec2 c = rect.center();
    painter.AddImage(*texture, {c.x - size.x / 2, c.y - size.y / 2}, {c.x + size.x / 2, c.y + size.y / 2});
  } else if (text) {
    painter.PushClipRect({rect.min.x + 4, rect.min.y + 4}, {rect.max.x - 4, rect.max.y - 4}, true);
    f.ctx.text().paint(painter, {rect.min.x + kTextInset, rect.min.y + kTextInset}, *text, f.palette.text);
    painter.PopClipRect();
  } else {
    const ImVec2 c{rect.center().x, rect.center().y - 10};
    const Rect page{{c.x - kPage.x / 2, c.y - kPage.y / 2}, {c.x + kPage.x / 2, c.y + kPage.y / 2}};
    painter.AddRectFilled(page.min, page.max, f.palette.panel, 4);
    painter.AddRect(page.min, page.max, f.palette.border, 4, 0, 1);
    paint_centred(f.ctx, painter, c, *f.ctx.text().layout(look.glyph, font(38)), look.color.value_or(f.palette.dim));
    const GalleyPtr note =
        f.ctx.text().layout(asset ? "Open it to see the whole file" : "Still downloading\xE2\x80\xA6", font(11.5f));
    f.ctx.text().paint(painter, {c.x - note->size().x / 2, page.max.y + 16}, *note, f.palette.dim);
  }
}

void footer(Frame& f, bool present, CardRequests& req) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 8});
  ImGui::BeginDisabled(!present);
  if (plain_button(f.ctx, glyph_label(0xE5DE, "Open"), "Open file").clicked && present) req.open = true;
  ImGui::SameLine();
  if (plain_button(f.ctx, glyph_label(0xE20C, "Download"), "Download file").clicked && present) req.download = true;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  const ImVec2 size = glyph_button_size(f.ctx, 0xE4A6);
  const ImVec2 pos{top.x + kCardWidth - size.x, top.y + (28 - size.y) / 2};
  if (glyph_button(f.ctx, pos, 0xE4A6, "Remove file", true)) req.remove = true;
}

// The anchor of the card: its badge, else the bottom centre of the topic; none when the
// topic is not laid out.
std::optional<Rect> card_anchor(Editor& editor, Frame& f, const Popover& card) {
  for (const auto& [badge, rect] :
       render::badge_rects(f.ui, f.map, f.layout, editor.view.transform(), card.topic, f.palette))
    if (badge.kind == render::Badge::File && badge.value == card.index) return rect;
  if (const LayoutBox* box = f.layout.box(card.topic)) {
    const Rect r = editor.view.transform().to_screen(*box);
    const ImVec2 p{r.center().x, r.max.y};
    return Rect{p, p};
  }
  return std::nullopt;
}

void run_requests(Editor& editor, Frame& f, const Attachment& att, const AssetHandle& asset,
                  const CardRequests& req) {
  State& state = editor.files;
  toolkit::Services& services = f.ctx.services();
  if (asset && (req.open || req.download)) {
    const platform::ErrorText error = req.open ? platform::open_file(services, att.name, asset->data)
                                               : platform::save_file(services, att.name, asset->data);
    if (error && *error != "cancelled") editor.toast(f.ctx, "Couldn't open " + att.name + ": " + *error);
  }
  if (req.remove) {
    const NodeId topic = state.popover->topic;
    const std::size_t index = state.popover->index;
    const bool refused_before = f.refused();
    f.edit([&](MindMap& m) { m.remove_attachment(topic, index); });
    // A viewer's map is left as it is; the frame's refusal tells them why.
    if (f.refused() != refused_before) return;
    editor.toast(f.ctx, "Removed " + att.name);
    state.popover.reset();
  } else if (req.close) {
    state.popover.reset();
  }
}

}  // namespace

void popover(Editor& editor, Frame& f) {
  State& state = editor.files;
  if (!state.popover || !state.popover->open) return;
  Popover& card = *state.popover;

  const Node* node = f.map.node(card.topic);
  if (!node || card.index >= node->attachments.size()) {
    state.popover.reset();
    return;
  }
  const Attachment att = node->attachments[card.index];  // a copy: Remove changes the map
  if (!card.asset) {
    // A card just opened keeps the size measured last: measured afresh, a card placed
    // above its badge would jump by the difference in its second frame.
    card.asset = att.asset;
  } else if (*card.asset != att.asset) {
    state.popover.reset();
    return;
  }
  const std::optional<Rect> anchor = card_anchor(editor, f, card);
  if (!anchor) {
    state.popover.reset();
    return;
  }

  const ImVec2 size = state.popover_size.value_or(kDefaultCardSize);
  CardPlace place = place_card(*anchor, size, f.region);
  const float p = opening(card.opened_at, f.ctx.time(), theme::reduced_motion(f.ctx.services()));
  if (p < 1) f.ctx.request_repaint();
  place.pos.y += (place.below ? -1.0f : 1.0f) * (1 - p) * kCardSlide;

  const media::FileKind kind = media::FileKind::of(att.name, att.mime);
  const KindLook look = kind_look(kind);
  const AssetHandle asset = asset_of(f.map, att.asset);
  const Digest* digest = asset ? &digest_of(state, asset) : nullptr;

  CardRequests req;
  panel::Look frame = panel::frame(f.palette);
  frame.margin = {kCardMargin, kCardMargin};
  // The frame fades with the contents: fill, border and shadow are drawn by the area,
  // before the contents' fade begins.
  for (ImU32* c : {&frame.fill, &frame.stroke, &frame.shadow}) *c = faded(*c, p);
  ImGuiWindow* window = nullptr;
  {
    panel::Area area(f.ctx, "##file-card", {place.pos, {0, 0}}, frame, panel::Layer::Foreground);
    window = ImGui::GetCurrentWindow();
    const Fade fade(ImGui::GetWindowDrawList(), p);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 8});
    const ImVec2 start = ImGui::GetCursorScreenPos();
    header(f, att, look, kind == media::FileKind::Pdf && digest ? std::optional(digest->pages) : std::nullopt, req);
    body(f, kind, look, asset, digest ? &digest->preview : nullptr, req);
    footer(f, asset != nullptr, req);
    ImGui::PopStyleVar();
    const ImVec2 end{start.x + kCardWidth, ImGui::GetCursorScreenPos().y};
    const Response whole = toolkit::widget::sense(f.ctx, id_of("##file-card-node"), Rect{start, end}, Sense::Hover);
    a11y::name(f.ctx, whole, Role::Group, "File preview: " + att.name);
  }
  state.popover_size = window->Size;

  // Escape, unless something earlier in the frame (an inline edit, a field) had it.
  if (!editor.interaction.editing && !f.ctx.text_field_focused() &&
      f.ctx.consume_key(toolkit::input::Modifiers::none(), toolkit::input::Key::Escape))
    req.close = true;
  run_requests(editor, f, att, asset, req);
}

// [SECTION] The image lightbox

namespace {

// The lightbox's bar of controls.
void lightbox_bar(Editor& editor, Frame& f, const Rect& content, float fit, float r, const media::Cache::Large& tex,
                  bool has_original, float p, bool& download, bool& close) {
  Lightbox& lb = *editor.files.lightbox;
  const ImVec2 c = content.center();
  const float half = (std::min(content.width(), kBarMaxWidth) - 32) / 2;
  const Rect bar{{c.x - half, content.min.y + kBarTop}, {c.x + half, content.min.y + kBarBottom}};
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const Fade fade(&painter, p);
  paint_frame(painter, bar, f.palette);

  const float inner = bar.height() - 2 * panel::kMargin.y;
  ImGui::SetCursorScreenPos({bar.min.x + panel::kMargin.x + 4, bar.min.y + panel::kMargin.y});
  panel::Row row(inner, 4);
  const GalleyPtr icon = f.ctx.text().layout(glyph(0xE2CA), font(16));
  f.ctx.text().paint(painter, row.take(icon->size()).min, *icon, f.palette.dim);
  const std::string size = std::to_string(tex.width) + " \xC3\x97 " + std::to_string(tex.height) +
                           (has_original ? "" : " \xC2\xB7 as shown in the topic");
  const GalleyPtr label = f.ctx.text().layout(size, font(12.5f));
  const Rect label_rect = row.take(label->size());
  f.ctx.text().paint(painter, label_rect.min, *label, f.palette.dim);
  f.ctx.a11y().add({.id = id_of("##image-size"), .role = Role::Label, .name = size, .rect = label_rect});
  row.take({4, 0});  // with the gaps either side: 8 points

  const float most = lightbox_max_zoom(fit);
  if (glyph_button(f.ctx, row.take(glyph_button_size(f.ctx, 0xE30E)).min, 0xE30E, "Zoom out of the image", true))
    lb.zoom = std::max(lb.zoom / 1.5f, 1.0f);

  const std::string pct = lightbox_percent(lb.zoom, fit, r);
  const GalleyPtr pct_g = f.ctx.text().layout(pct, font(12));
  const Rect pct_rect = row.take({std::max(44.0f, pct_g->size().x + 8), std::max(24.0f, pct_g->size().y + 2)});
  const Response pct_r = control(f.ctx, id_of("Fit to window"), pct_rect);
  paint_hover(pct_r);
  paint_centred(f.ctx, painter, pct_rect.center(), *pct_g, ImGui::GetColorU32(ImGuiCol_Text));
  a11y::name(f.ctx, pct_r, Role::Button, "Fit to window");
  toolkit::tooltip::show(f.ctx, pct_r, "Fit to window");
  if (pct_r.clicked) lb.zoom = 1;

  if (glyph_button(f.ctx, row.take(glyph_button_size(f.ctx, 0xE310)).min, 0xE310, "Zoom into the image", true))
    lb.zoom = std::min(lb.zoom * 1.5f, most);
  row.take({4, 0});

  const GalleyPtr dl = f.ctx.text().layout(glyph_label(0xE20C, "Download"));
  const Rect dl_rect = row.take({dl->size().x + 20, std::max(28.0f, dl->size().y + 8)});
  const Response dl_r = control(f.ctx, id_of("Download image"), dl_rect);
  painter.AddRectFilled(dl_rect.min, dl_rect.max, f.palette.accent, 8);
  if (dl_r.hovered) painter.AddRectFilled(dl_rect.min, dl_rect.max, IM_COL32(255, 255, 255, 30), 8);
  paint_centred(f.ctx, painter, dl_rect.center(), *dl, kWhite);
  a11y::name(f.ctx, dl_r, Role::Button, "Download image");
  if (dl_r.clicked) download = true;

  if (glyph_button(f.ctx, row.take(glyph_button_size(f.ctx, 0xE4F6)).min, 0xE4F6, "Close image preview", true))
    close = true;
}

// Zoom and pan from the pointer: the gesture's or the wheel's factor, dragging, and the
// double-click between fit and real size.
void lightbox_pointer(Lightbox& lb, toolkit::Context& ctx, const Response& surface, ImVec2 c, float fit,
                      bool clicks) {
  const toolkit::input::Frame& in = ctx.input();
  float factor = in.zoom_factor;
  if (factor == 1.0f) factor = std::exp(in.scroll_delta.y / 200.0f);
  const ImVec2 anchor = in.pointer.pos.value_or(c);
  const float most = lightbox_max_zoom(fit);
  if (factor != 1.0f && surface.hovered) zoom_lightbox(lb, std::clamp(lb.zoom * factor, 1.0f, most), anchor, c);
  if (surface.dragged) {
    lb.pan.x += in.pointer.delta.x;
    lb.pan.y += in.pointer.delta.y;
  }
  if (surface.double_clicked && clicks)
    zoom_lightbox(lb, lb.zoom > 1.01f ? 1.0f : std::max(1 / fit, 2.0f), anchor, c);
}

}  // namespace

void lightbox(Editor& editor, Frame& f) {
  State& state = editor.files;
  if (!state.lightbox) return;
  Lightbox& lb = *state.lightbox;

  const Node* node = f.map.node(lb.topic);
  if (!node || !node->image) {
    state.lightbox.reset();
    return;
  }
  const TopicImage& image = *node->image;
  AssetHandle asset = image.original ? asset_of(f.map, *image.original) : nullptr;
  if (!asset) asset = asset_of(f.map, image.asset);
  if (!asset) {
    state.lightbox.reset();
    return;
  }

  const Rect content = f.region;
  const ImVec2 c = content.center();
  const double now = f.ctx.time();
  const float p = opening(lb.opened_at, now, theme::reduced_motion(f.ctx.services()));
  if (p < 1) f.ctx.request_repaint();
  const bool clicks = now - lb.opened_at > kClickGrace;
  bool close = false;
  bool download = false;

  ImGui::SetNextWindowPos(content.min, ImGuiCond_Always);
  ImGui::SetNextWindowSize({content.width(), content.height()}, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##lightbox", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList& painter = *ImGui::GetWindowDrawList();

  const Response surface = toolkit::widget::sense(f.ctx, id_of("##lightbox-surface"), content, Sense::ClickAndDrag);
  a11y::name(f.ctx, surface, Role::Image, "Image preview");
  painter.AddRectFilled(content.min, content.max, IM_COL32(0, 0, 0, std::min(static_cast<int>(228 * p), 255)));

  const media::Cache::Large tex = media::large_texture(f.ctx, asset);
  if (!tex.texture) {
    const GalleyPtr g = f.ctx.text().layout("This image can't be shown.", font(14));
    paint_centred(f.ctx, painter, c, *g, kWhite);
    if (surface.clicked && clicks) close = true;
  } else {
    const float r = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 0.01f);
    const ImVec2 points{static_cast<float>(tex.width) / r, static_cast<float>(tex.height) / r};
    const float fit = lightbox_fit({content.width(), content.height()}, points);
    lightbox_pointer(lb, f.ctx, surface, c, fit, clicks);

    const float grow = 0.94f + 0.06f * p;
    const ImVec2 d{lb.zoom * fit * points.x * grow, lb.zoom * fit * points.y * grow};
    const float px = std::max((d.x - content.width()) / 2, 0.0f);
    const float py = std::max((d.y - content.height()) / 2, 0.0f);
    lb.pan = lb.zoom <= 1 ? ImVec2{0, 0} : ImVec2{std::clamp(lb.pan.x, -px, px), std::clamp(lb.pan.y, -py, py)};
    const ImVec2 at{c.x + lb.pan.x, c.y + lb.pan.y};
    const Rect shown{{at.x - d.x / 2, at.y - d.y / 2}, {at.x + d.x / 2, at.y + d.y / 2}};
    painter.AddImage(tex.texture.id(), shown.min, shown.max, {0, 0}, {1, 1},
                     IM_COL32(255, 255, 255, std::min(static_cast<int>(std::lround(p * 255)), 255)));

    const std::optional<ImVec2>& pointer = f.ctx.input().pointer.pos;
    if (surface.clicked && clicks && (!pointer || !shown.contains(*pointer))) close = true;
    if (surface.dragged)
      f.ctx.set_cursor(toolkit::cursor::Shape::GrabbingHand);
    else if (surface.hovered && pointer && shown.contains(*pointer))
      // No zoom-in cursor on this desktop: the pointing hand says the image takes clicks.
      f.ctx.set_cursor(lb.zoom > 1.01f ? toolkit::cursor::Shape::OpenHand : toolkit::cursor::Shape::PointingHand);

    lightbox_bar(editor, f, content, fit, r, tex, image.original.has_value(), p, download, close);

    const GalleyPtr hint = f.ctx.text().layout(
        "Scroll to zoom \xC2\xB7 drag to move \xC2\xB7 double-click for real size \xC2\xB7 Esc to close", font(11.5f));
    paint_centred(f.ctx, painter, {c.x, content.max.y - kHintBottom}, *hint,
                  IM_COL32(255, 255, 255, std::min(static_cast<int>(150 * p), 255)));
  }
  ImGui::End();

  if (!editor.interaction.editing && !f.ctx.text_field_focused() &&
      f.ctx.consume_key(toolkit::input::Modifiers::none(), toolkit::input::Key::Escape))
    close = true;
  if (download) {
    const platform::ErrorText error = platform::save_file(f.ctx.services(), download_name(*asset), asset->data);
    if (error && *error != "cancelled") editor.toast(f.ctx, "Download failed: " + *error);
  }
  if (close) {
    state.lightbox.reset();
    media::release_large(f.ctx, asset);  // the one just shown stays, for a reopening
  }
}

}  // namespace vornalith::editor::files

// [SECTION] Names and sizes of attached files

namespace vornalith::editor::files {

namespace {

// Longest extension kept after the ellipsis, the dot included: ".markdown" is too long
// to be worth the room.
constexpr std::size_t kMaxExtension = 8;

}  // namespace

KindLook kind_look(media::FileKind kind) {
  using K = media::FileKind;
  using palette::rgb;
  switch (kind) {
    case K::Pdf: return {"PDF document", "\uE702", rgb(0xE0, 0x3E, 0x3E)};
    case K::Document: return {"Word document", "\uEB1E", rgb(0x2F, 0x6B, 0xD8)};
    case K::Presentation: return {"Presentation", "\uEB20", rgb(0xE0, 0x6A, 0x2B)};
    case K::Spreadsheet: return {"Spreadsheet", "\uEB22", rgb(0x1E, 0x9A, 0x55)};
    case K::Table: return {"CSV table", "\uEB1C", rgb(0x1E, 0x9A, 0x55)};
    case K::Text: return {"Text file", "\uEB35", std::nullopt};
    case K::Markdown: return {"Markdown", "\uED50", std::nullopt};
    case K::Code: return {"Code", "\uE914", std::nullopt};
    case K::Web: return {"Web page", "\uEB38", std::nullopt};
    case K::Vector: return {"SVG image", "\uED08", rgb(0x8E, 0x4E, 0xC6)};
    case K::Image: return {"Image", "\uEA24", rgb(0x8E, 0x4E, 0xC6)};
    case K::Audio: return {"Audio", "\uEA20", rgb(0xD1, 0x3F, 0x8E)};
    case K::Video: return {"Video", "\uEA22", rgb(0xD9, 0x48, 0x5F)};
    case K::Archive: return {"Archive", "\uE958", rgb(0xA8, 0x7B, 0x2A)};
    case K::Other: break;
  }
  return {"File", "\uE230", std::nullopt};
}

std::string size_text(std::uint64_t bytes) {
  char text[48];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

std::string short_name(toolkit::Context& ctx, std::string_view name, const toolkit::text::TextFormat& format,
                       float width) {
  auto fits = [&](std::string_view text) { return ctx.text().size_of(text, format).x <= width; };
  if (fits(name)) return std::string(name);

  std::string_view stem = name;
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= kMaxExtension) {
    extension = name.substr(dot);
    stem = name.substr(0, dot);
  }
  // Byte offsets where each character of the stem ends, so that k characters are
  // never cut inside one.
  std::vector<std::size_t> ends{0};
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const auto byte = static_cast<unsigned char>(stem[i]);
    if ((byte & 0xC0) != 0x80 && i != 0) ends.push_back(i);
  }
  if (!stem.empty()) ends.push_back(stem.size());
  auto candidate = [&](std::size_t k) {
    std::string text(unicode::trim_end(stem.substr(0, ends[k])));
    text += "…";
    text += extension;
    return text;
  };
  std::size_t lo = 0;
  std::size_t hi = ends.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (fits(candidate(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return candidate(lo);
}

}  // namespace vornalith::editor::files
