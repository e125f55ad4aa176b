// The bars over the canvas, the banner and the toast stack.
//
// Index
//   [SECTION] Small pieces: galleys, fading, glyph and text buttons, dividers
//   [SECTION] Rules: the slide, zoom and fit, the percentage, initials, the banner text
//   [SECTION] Map bar
//   [SECTION] Tool bar
//   [SECTION] View bar
//   [SECTION] Banner
//   [SECTION] Toasts
//
// Threading: UI thread only.
#include "app/editor/toolbar.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/export_menu.hpp"
#include "app/editor/panel.hpp"
#include "app/editor/presence.hpp"
#include "app/editor/search.hpp"
#include "app/editor/shown_text.hpp"
#include "app/theme.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::toolbar {

namespace {

using a11y::Role;
using panel::Anchor;
using panel::kWhite;
using toolkit::Rect;

// [SECTION] Small pieces

constexpr ImU32 kSaving = IM_COL32(0x14, 0xC8, 0xB4, 255);  // "Saving…"

// Where the bars sit on the editor's region.
const ImVec2 kMapBarOffset{16, 16};
// The empty room at either end of the map bar's row, before the gap to the next control:
// with the frame's margin, 16 points from the bar's edge to the mark and to the save state.
constexpr float kMapBarEnd = 4;
const ImVec2 kToolBarOffset{-16, 16};
const ImVec2 kViewBarOffset{-16, -16};
const ImVec2 kBannerOffset{0, 74};
// From the banner's ends to the message and to its button.
constexpr float kBannerInset = 12;
// The banner keeps this far from the window's sides, as the bars do.
constexpr float kBannerEdge = 16;
const ImVec2 kToastsOffset{0, -76};

// The tool bar's box is this high; its row slides this far while the search bar comes in.
constexpr float kToolBarHeight = 30;
constexpr float kSlide = 28;
// Height of the map bar's and the view bar's rows.
constexpr float kRowHeight = 28;
constexpr float kGap = 8;

constexpr float kGlyphSize = 16;
const ImVec2 kIconMinSize{30, 28};
const ImVec2 kIconPadding{4, 1};
constexpr float kButtonRounding = 8;
const ImVec2 kDividerSize{1, 22};

constexpr float kAvatarBox = 26;
constexpr float kAvatarRadius = 11;
constexpr float kFollowRingRadius = 13;
constexpr std::size_t kAvatarsShown = 5;

constexpr float kTitleSize = 15;
constexpr float kTitleFieldWidth = 220;
constexpr float kTitleMinWidth = 24;
// The map bar keeps this far from the tool bar, whose window it reads by name.
constexpr float kBarsGap = 12;
constexpr const char* kToolBarId = "##tool-bar";
constexpr const char* kViewBarId = "##view-bar";
constexpr const char* kMapBarId = "##map-bar";
constexpr const char* kBannerId = "##banner";
constexpr float kToastTextSize = 13.5f;
constexpr float kToastGap = 4;
const ImVec2 kToastMargin{14, 8};
constexpr float kToastRounding = 10;

using toolkit::text::font;

GalleyPtr galley(Frame& f, std::string_view text, const TextFormat& format) { return f.ctx.text().layout(text, format); }

ImVec2 sum(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

void paint_centred(toolkit::Context& ctx, const Rect& rect, const toolkit::text::Galley& g, ImU32 color) {
  const ImVec2 c = rect.center();
  ctx.text().paint(*ImGui::GetWindowDrawList(), {c.x - g.size().x / 2, c.y - g.size().y / 2}, g, color);
}

using panel::id_of;

using panel::Fade;

// Where the window `id` stood in the last frame that drew it, or none when that frame did
// not: before the window is begun in a frame, the last frame's place, after, this one's.
std::optional<Rect> window_rect(const char* id) {
  const ImGuiWindow* w = ImGui::FindWindowByName(id);
  if (w == nullptr || w->Hidden || !(w->Active || w->WasActive)) return std::nullopt;
  return Rect{w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
}

// What is placed by where a bar stood in the last frame: the map bar's title by the tool
// bar, the developer chip and the shortcut hint by the view bar, and each anchored bar by
// its own last size (a bar centred on its anchor, as the banner is, stands off centre in
// the frame it first appears in). A bar that moved or changed size in this frame (the
// window was resized, focus mode brought the banner, the zoom percentage got wider) asks
// for one more, so that all of it follows at once: without input nothing else would draw
// again, and the chip would float where the bar was, the title stay cut, the banner stay
// off centre. Made before the bar's window is begun and ended after it ends.
class RepaintWhenMoved {
 public:
  RepaintWhenMoved(toolkit::Context& ctx, const char* id) : ctx_(ctx), id_(id), before_(window_rect(id)) {}
  ~RepaintWhenMoved() {
    if (window_rect(id_) != before_) ctx_.request_repaint();
  }
  RepaintWhenMoved(const RepaintWhenMoved&) = delete;
  RepaintWhenMoved& operator=(const RepaintWhenMoved&) = delete;

 private:
  toolkit::Context& ctx_;
  const char* id_;
  std::optional<Rect> before_;
};

// Senses a control on `rect` with the tooltip's hover kept while it is disabled.
Response control(toolkit::Context& ctx, ImGuiID id, const Rect& rect, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  Response r = toolkit::widget::sense(ctx, id, rect, Sense::Click);
  if (!r.enabled) r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImGui::EndDisabled();
  return r;
}

// The tint under a hovered or held frameless control.
void paint_hover(const Response& r, float rounding) {
  if (!r.enabled || !r.hovered) return;
  const bool held = ImGui::IsItemActive() || GImGui->ActiveId == r.id;
  ImGui::GetWindowDrawList()->AddRectFilled(r.rect.min, r.rect.max,
                                            ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                                            rounding);
}

ImVec2 icon_size(toolkit::Context& ctx, std::string_view glyph) {
  const ImVec2 g = ctx.text().size_of(glyph, font(kGlyphSize));
  return {std::max(kIconMinSize.x, g.x + 2 * kIconPadding.x), std::max(kIconMinSize.y, g.y + 2 * kIconPadding.y)};
}

// How a button with a text looks.
struct TextButton {
  TextFormat format = font(14);
  ImU32 text = 0;  // 0: the style's text colour
  ImU32 fill = 0;  // 0: the style's button colour
  float rounding = kButtonRounding;
  ImVec2 padding{10, 4};
  ImVec2 min_size{0, kRowHeight};
  bool frameless = false;
  bool selected = false;  // shown selected (a toggle that is on)
};

ImVec2 text_button_size(Frame& f, std::string_view label, const TextButton& look) {
  const ImVec2 g = f.ctx.text().size_of(label, look.format);
  return {std::max(look.min_size.x, g.x + 2 * look.padding.x), std::max(look.min_size.y, g.y + 2 * look.padding.y)};
}

Response text_button(Frame& f, std::string_view id, const Rect& rect, std::string_view label, const TextButton& look) {
  const Response r = control(f.ctx, id_of(id), rect, true);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (look.selected) painter.AddRectFilled(rect.min, rect.max, ImGui::GetColorU32(ImGuiCol_Header), look.rounding);
  if (!look.frameless) {
    ImU32 fill = look.fill != 0 ? look.fill : ImGui::GetColorU32(ImGuiCol_Button);
    if (r.hovered && look.fill == 0) fill = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
    painter.AddRectFilled(rect.min, rect.max, fill, look.rounding);
    if (r.hovered && look.fill != 0) painter.AddRectFilled(rect.min, rect.max, IM_COL32(255, 255, 255, 30), look.rounding);
  } else {
    paint_hover(r, look.rounding);
  }
  paint_centred(f.ctx, rect, *galley(f, label, look.format),
                look.text != 0 ? look.text : ImGui::GetColorU32(ImGuiCol_Text));
  return r;
}

void divider(Frame& f, panel::Row& row) {
  const Rect r = row.take(kDividerSize);
  ImGui::GetWindowDrawList()->AddRectFilled(r.min, r.max, f.palette.border);
}

// A label painted on the row, with its accessibility node.
// A label on the row, named by its text or, when the text draws an icon glyph, by `name`.
Rect label(Frame& f, panel::Row& row, std::string_view id, std::string_view text, const TextFormat& format,
           ImU32 color, std::string_view name = {}) {
  const GalleyPtr g = galley(f, text, format);
  const Rect r = row.take(g->size());
  f.ctx.text().paint(*ImGui::GetWindowDrawList(), r.min, *g, color);
  f.ctx.a11y().add({.id = id_of(id), .role = Role::Label, .name = std::string(name.empty() ? text : name), .rect = r});
  return r;
}

// An icon button placed on the row.
bool row_icon(Frame& f, panel::Row& row, std::string_view glyph, std::string_view tooltip, bool enabled = true) {
  ImGui::SetCursorScreenPos(row.take(icon_size(f.ctx, glyph)).min);
  return icon_button(f.ctx, glyph, tooltip, enabled);
}

}  // namespace

bool icon_button(toolkit::Context& ctx, std::string_view glyph, std::string_view tooltip, bool enabled) {
  const ImVec2 size = icon_size(ctx, glyph);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::ItemSize(size);
  const Rect rect{pos, sum(pos, size)};
  const Response r = control(ctx, id_of(tooltip), rect, enabled);
  paint_hover(r, kButtonRounding);
  const GalleyPtr g = ctx.text().layout(glyph, font(kGlyphSize));
  paint_centred(ctx, rect, *g, ImGui::GetColorU32(r.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled));
  a11y::name(ctx, r, Role::Button, accessible_name(tooltip));
  toolkit::tooltip::show(ctx, r, tooltip);
  return r.clicked && r.enabled;
}

std::string_view accessible_name(std::string_view tooltip) {
  const std::size_t cut = tooltip.find("  (");
  return cut == std::string_view::npos ? tooltip : tooltip.substr(0, cut);
}

// [SECTION] Rules

float step_search(State& state, bool open, double now, bool reduced_motion) {
  constexpr double kInSeconds = 0.2;
  constexpr double kOutSeconds = 0.15;
  // The frame that changes the target starts the slide: however long the editor idled
  // before it, no time has passed in the slide.
  double dt = state.search_stepped_at ? std::max(0.0, now - *state.search_stepped_at) : 0.0;
  if (open != state.search_target) dt = 0;
  state.search_stepped_at = now;
  state.search_target = open;
  float& shown = state.search_shown;
  if (reduced_motion)
    shown = open ? 1.0f : 0.0f;
  else if (open)
    shown = static_cast<float>(std::min(1.0, shown + dt / kInSeconds));
  else
    shown = static_cast<float>(std::max(0.0, shown - dt / kOutSeconds));
  const float t = shown - 1;
  return 1 + t * t * t;
}

view::View zoom_out(view::View view, const Rect& canvas) {
  // The 32-bit value of 1 / 1.2, the same step as the keyboard's.
  return view::zoom_about(view, 0.8333333f, canvas.center());
}

view::View zoom_in(view::View view, const Rect& canvas) { return view::zoom_about(view, 1.2f, canvas.center()); }

view::View reset_zoom(view::View view, const Rect& canvas) {
  const ImVec2 c = canvas.center();
  const ImVec2 w = view::to_map(view, c);
  return {{c.x - w.x, c.y - w.y}, 1.0f};
}

view::View fit(const Rect& canvas, const Rect& bounds) {
  return view::frame(canvas, bounds, view::kFitInset, view::kFitMinZoom, view::kFitMaxZoom);
}

std::string percent(float zoom) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(zoom) * 100.0);
  return text;
}

std::string initial(std::string_view name) {
  if (name.empty()) return "?";
  std::size_t end = 0;
  (void)unicode::decode_next(name, end);
  std::string first;
  if (unicode::is_valid_utf8(name.substr(0, end))) {
    icu::StringByteSink<std::string> sink(&first);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the user's language settings must not change the letter.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(name.data(), static_cast<std::int32_t>(end)), sink, nullptr,
                              status);
    if (U_FAILURE(status)) first.clear();
  }
  // A name that starts with a broken byte still shows a mark, not nothing.
  if (first.empty()) unicode::append_utf8(first, unicode::kReplacement);
  return first;
}

std::optional<BannerText> banner_text(const Editor& editor, const MindMap& map) {
  // The banner names a topic by the start of its text: one of megabytes would be copied
  // and laid out whole in every frame the banner shows.
  constexpr std::size_t kShownTopicBytes = 1024;
  const auto text_of = [&](NodeId id) {
    const Node* node = map.node(id);
    return node ? shown_prefix(node->text, kShownTopicBytes) : std::string();
  };
  const auto naming = [](std::string_view before, const std::string& name, std::string_view after,
                         std::string action) {
    return BannerText{std::string(before) + name + std::string(after), std::move(action), before.size(), name.size()};
  };
  if (editor.interaction.connect_from)
    return naming("Drag a + onto a topic to connect \u201C", text_of(*editor.interaction.connect_from),
                  "\u201D, or click a + to add a new topic", "Cancel");
  if (editor.view.focus) return naming("Focus mode: \u201C", text_of(*editor.view.focus), "\u201D", "Exit focus");
  return std::nullopt;
}

// [SECTION] Map bar

namespace {

// Ends the rename: the trimmed text becomes the map's title and its root's text, with one
// undo step; a blank or unchanged text changes nothing.
void end_rename(Editor& editor, Frame& f) {
  const std::string candidate(unicode::trim(*editor.toolbar.title_edit));
  editor.toolbar.title_edit.reset();
  editor.toolbar.title_had_focus = false;
  if (candidate.empty() || candidate == f.map.title) return;
  f.edit([&](MindMap& m) { m.set_title(candidate); });
}

// How wide the title may be when it starts at `left` and `after` more of the map bar
// follows it: the map bar ends a gap before the tool bar, where that stood last frame.
float title_room(float left, float after) {
  const ImGuiWindow* tools = ImGui::FindWindowByName(kToolBarId);
  if (tools == nullptr || tools->Hidden || !tools->WasActive) return std::numeric_limits<float>::infinity();
  return tools->Pos.x - kBarsGap - panel::kMargin.x - left - after;
}

// The most of a title the map bar lays out, measures and names: the bar shows a few
// dozen characters, and a title of megabytes (a root whose text was pasted) would be
// walked and laid out whole in every frame.
constexpr std::size_t kShownTitleBytes = 1024;

void title(Editor& editor, Frame& f, panel::Row& row, float room) {
  State& state = editor.toolbar;
  if (!state.title_edit) {
    // A long title is cut before the tool bar; with no room left it is not shown.
    const TextFormat format = font(kTitleSize, toolkit::fonts::kContentBold);
    const std::string bounded = shown_prefix(f.map.title, kShownTitleBytes);
    const std::string shown = panel::cut_to_width(f.ctx, bounded, format, room);
    if (shown.empty() && (!f.map.title.empty() || room < kTitleMinWidth)) return;
    const GalleyPtr g = galley(f, shown, format);
    // An empty title still leaves something to click.
    const Rect rect = row.take({std::max(g->size().x, kTitleMinWidth), std::max(g->size().y, kTitleSize)});
    const Response r = control(f.ctx, id_of("##title"), rect, true);
    f.ctx.text().paint(*ImGui::GetWindowDrawList(), rect.min, *g, f.palette.text);
    if (r.hovered) f.ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    a11y::name(f.ctx, r, Role::Button, "Rename map: " + bounded);
    toolkit::tooltip::show(f.ctx, r, "Rename map");
    if (r.clicked) {
      state.title_edit = f.map.title;
      state.title_focus = true;
    }
    return;
  }

  toolkit::text::FieldStyle style;
  style.format = font(kTitleSize);
  style.format.color = f.palette.text;
  style.width = std::clamp(room, kTitleMinWidth, kTitleFieldWidth);
  style.padding = {6, 3};
  style.background = f.palette.window;
  style.border = f.palette.accent;
  style.caret_color = f.palette.text;
  const float height = f.ctx.text().size_of("Ag", style.format).y + 2 * style.padding.y;
  style.position = row.take({style.width, height}).min;

  const ImGuiID id = id_of("##title-field");
  if (std::exchange(state.title_focus, false)) {
    // A new rename: the field's undo steps of an earlier one are not of this text.
    toolkit::text::forget_field_history(f.ctx.text(), id);
    toolkit::text::request_field_focus(f.ctx.text(), id);
    const std::size_t end = state.title_edit->size();
    toolkit::text::set_field_selection(f.ctx.text(), id, 0, end);
  }
  // Enter and Escape end the rename as a click elsewhere does; the field keeps neither.
  toolkit::text::FieldInput input = f.ctx.field_input();
  const bool escape = state.title_had_focus && input.consume(ImGuiKey_Escape) > 0;
  const toolkit::text::FieldResult r = toolkit::text::text_field(f.ctx.text(), input, id, *state.title_edit, style);
  Response response;
  response.id = id;
  response.rect = {r.min, r.max};
  response.gained_focus = r.gained_focus;
  response.changed = r.changed;
  a11y::name(f.ctx, response, Role::TextInput, "Map title");
  // Any other control that takes the pointer's press also takes the focus away, without
  // the field seeing the press: a field that had the focus and has it no more is left.
  const bool left = state.title_had_focus && !r.focused;
  state.title_had_focus = r.focused;
  if (r.submitted || escape || left || r.lost_focus) end_rename(editor, f);
}

}  // namespace

void top_left(Editor& editor, Frame& f) {
  const RepaintWhenMoved followers(f.ctx, kMapBarId);
  panel::Area area(f.ctx, kMapBarId, panel::anchored(f.region, Anchor::TopLeft, kMapBarOffset), panel::frame(f.palette));
  const float row_left = ImGui::GetCursorScreenPos().x;
  panel::Row row(kRowHeight, kGap);
  const bool viewer = f.map.cloud && f.map.cloud->role == "viewer";

  // Room at both ends, so that the mark and the save state stand as far from the bar's
  // edges (with the gap that follows or precedes it).
  (void)row.take({kMapBarEnd, 0});
  // The way back to all maps.
  const Rect logo = row.take({30, 28});
  const Response home = control(f.ctx, id_of("##logo"), logo, true);
  paint_hover(home, kButtonRounding);
  theme::paint_logo(*ImGui::GetWindowDrawList(), logo.min, logo.max);
  a11y::name(f.ctx, home, Role::Button, "Back to all maps");
  toolkit::tooltip::show(f.ctx, home, "Back to all maps");
  if (home.clicked) f.action = EditorAction::GoHome;

  divider(f, row);
  // What follows the title: the save state and, for a viewer, the badge.
  float after = kGap + std::max(galley(f, "\u2714 Saved", font(12))->size().x, galley(f, "Saving\u2026", font(12))->size().x);
  if (viewer) after += kGap + galley(f, "View only", font(11.5f))->size().x + 16;
  after += kGap + kMapBarEnd;
  title(editor, f, row, title_room(row_left + row.width() + kGap, after));

  if (f.saved)
    // The tick is the icon font's (U+2714 is in none of the built-in fonts); the name
    // keeps the text's own tick.
    label(f, row, "##save-state", "\uE182 Saved", font(12), f.palette.dim, "\u2714 Saved");
  else
    label(f, row, "##save-state", "Saving\u2026", font(12), kSaving);

  if (viewer) {
    const GalleyPtr g = galley(f, "View only", font(11.5f));
    const Rect rect = row.take(sum(g->size(), {16, 4}));
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(rect.min, rect.max, palette::at(f.palette.dim, 0.18f), 8);
    f.ctx.text().paint(painter, {rect.min.x + 8, rect.min.y + 2}, *g, f.palette.dim);
    const Response r = toolkit::widget::sense(f.ctx, id_of("##view-only"), rect, Sense::Hover);
    a11y::name(f.ctx, r, Role::Label, "View only");
    toolkit::tooltip::show(f.ctx, r, "You can look around but not change this map");
  }
  (void)row.take({kMapBarEnd, 0});
  row.finish();
}

// [SECTION] Tool bar

namespace {

void avatars(Editor& editor, Frame& f, panel::Row& row) {
  std::optional<std::string>& following = editor.presence.following;
  std::size_t shown = 0;
  for (const auto& [key, peer] : editor.presence.peers) {
    if (shown++ == kAvatarsShown) break;
    const Rect rect = row.take({kAvatarBox, kAvatarBox});
    const Response r = control(f.ctx, id_of("##avatar-" + key), rect, true);
    const ImU32 color = presence::color(peer.color);
    const bool followed = following == key;
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const ImVec2 c = rect.center();
    if (followed) painter.AddCircle(c, kFollowRingRadius, color, 0, 2);
    painter.AddCircleFilled(c, kAvatarRadius, color);
    paint_centred(f.ctx, rect, *galley(f, initial(peer.name), font(11.5f)), kWhite);
    const std::string text = (followed ? "Stop following " : "Follow ") + peer.name;
    a11y::name(f.ctx, r, Role::Button, text);
    toolkit::tooltip::show(f.ctx, r, text);
    if (r.clicked) {
      if (followed)
        following.reset();
      else
        following = key;
    }
  }
  if (editor.presence.peers.size() > kAvatarsShown) {
    std::string more = std::to_string(editor.presence.peers.size() - kAvatarsShown);
    more.insert(more.begin(), '+');
    label(f, row, "##more-peers", more, font(12), ImGui::GetColorU32(ImGuiCol_Text));
  }
}

void undo_redo(Editor& editor, Frame& f, panel::Row& row) {
  const History& history = editor.history();
  // A note or label being typed is a step not recorded yet: it can be undone, and after
  // it nothing is left to redo. The glyphs are the icon font's arrows: the circle arrows
  // U+27F2 and U+27F3 are in none of the built-in fonts.
  const bool typing = editor.interaction.typing.has_value();
  const bool undo = row_icon(f, row, "\uE038", "Undo  (\u2318Z)", typing || !history.undo_stack.empty());
  const bool redo = row_icon(f, row, "\uE036", "Redo  (Shift+\u2318Z)", !typing && !history.redo_stack.empty());
  if (!undo && !redo) return;
  // A topic being typed into keeps the text it had: the step goes back from the map as
  // it stood before the typing.
  editor.cancel_editing(f);
  if (undo ? f.undo() : f.redo()) editor.fix_selection(f.map);
}

void share_button(Editor& editor, Frame& f, panel::Row& row) {
  const std::string label = "\uE4D6  Share";
  TextButton look;
  if (f.map.cloud) look.text = f.palette.accent;
  const Rect rect = row.take(text_button_size(f, label, look));
  const Response r = text_button(f, "##share", rect, label, look);
  a11y::name(f.ctx, r, Role::Button, "Share");
  if (!r.clicked) return;
  editor.share.open = !editor.share.open;
  // Every toggle starts the panel afresh: the access list is read at once, and an
  // invitation result or form message from before is gone (the × and Escape keep them).
  editor.share.members_asked_at.reset();
  editor.share.sent.reset();
  editor.share.message.reset();
  if (editor.share.open) {
    // Sharing takes the place of find-in-map and the history.
    search::close(editor.search);
    editor.close_history();
  }
}

// The export menu's inner margin, the common panel frame's.
constexpr float kExportMenuMargin = 4;

void export_button(Editor& editor, Frame& f, panel::Row& row) {
  const std::string_view label = "Export";
  const TextButton look;
  const Rect rect = row.take(text_button_size(f, label, look));
  const Response r = text_button(f, "##export", rect, label, look);
  a11y::name(f.ctx, r, Role::Button, "Export");
  if (r.clicked) ImGui::OpenPopup("##export-menu");
  // The menu hangs under the tool bar (below it, never over its frame), its right edge
  // under the button's and inside the window; in a low window it is cut to the room
  // and scrolls. It is placed by the size it had in the last frame.
  const ImGuiWindow* bar = ImGui::GetCurrentWindow();
  const Rect holder{bar->Pos, sum(bar->Pos, bar->Size)};
  char name[32];
  std::snprintf(name, sizeof name, "##Popup_%08x", ImGui::GetID("##export-menu"));  // ImGui's popup naming
  const ImGuiWindow* last = ImGui::FindWindowByName(name);
  const ImVec2 size = last && last->WasActive ? last->Size : ImVec2{0, 0};
  const panel::Placement at = panel::menu_placement(rect, holder, size, f.region);
  ImGui::SetNextWindowPos(at.pos, ImGuiCond_Always, at.pivot);
  ImGui::SetNextWindowSizeConstraints({0, 0}, {FLT_MAX, at.max_height});
  // A margin inside the menu's frame, as the panels have: without it the rows met the
  // frame, whose top edge then vanished into the tool bar's shadow above it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kExportMenuMargin, kExportMenuMargin});
  const bool open = ImGui::BeginPopup("##export-menu");
  ImGui::PopStyleVar();
  if (open) {
    // Over every bar, whatever was drawn or first shown after it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Placed by another size than it has (its first frame): one more frame places it again.
    const ImVec2 shown = ImGui::GetWindowSize();
    if (std::abs(shown.x - size.x) > 0.5f || std::abs(shown.y - size.y) > 0.5f) f.ctx.request_repaint();
    export_menu(editor, f.ctx, f.live, f.palette);
    ImGui::EndPopup();
  }
}

void maps_button(Frame& f, panel::Row& row) {
  const std::string_view label = "  Maps  ";
  TextButton look;
  look.format = font(14, toolkit::fonts::kBold);
  look.text = kWhite;
  look.fill = f.palette.accent;
  look.rounding = 10;
  const Rect rect = row.take(text_button_size(f, label, look));
  const Response r = text_button(f, "##maps", rect, label, look);
  a11y::name(f.ctx, r, Role::Button, "Maps");
  toolkit::tooltip::show(f.ctx, r, "Back to all maps");
  if (r.clicked) f.action = EditorAction::GoHome;
}

}  // namespace

float buttons(Editor& editor, Frame& f) {
  panel::Row row(kToolBarHeight, kGap);
  avatars(editor, f, row);

  if (row_icon(f, row, "\uE30C", "Search  (\u2318F)")) {
    if (editor.search.open) {
      search::close(editor.search);
    } else {
      editor.close_history();
      editor.search.open = true;
      editor.search.focus_field = true;
    }
  }
  if (row_icon(f, row, "\uE1A0", "Version history")) {
    version_history::State& history = editor.version_history;
    if (history.open) {
      // The half-typed version name stays for the next time the button opens the panel.
      history.open = false;
      history.preview.reset();
    } else {
      history.open = true;
      search::close(editor.search);
    }
  }
  divider(f, row);

  undo_redo(editor, f, row);
  divider(f, row);

  // The layout and dark-mode glyphs are the icon font's arrow right, arrows left and
  // right, sun and moon: the characters U+27A1, U+2194, U+2600 and U+1F319 are in none of
  // the built-in fonts.
  const bool right_tree = f.map.layout == LayoutMode::RightTree;
  if (row_icon(f, row, right_tree ? "\uE06C" : "\uE0A0",
               right_tree ? "Layout: right tree. Click for balanced" : "Layout: balanced. Click for right tree")) {
    f.edit([](MindMap& m) { m.layout = m.layout == LayoutMode::RightTree ? LayoutMode::Balanced : LayoutMode::RightTree; });
    editor.view.fit_request = true;
  }
  if (row_icon(f, row, f.palette.dark ? "\uE472" : "\uE330", "Toggle dark mode")) f.action = EditorAction::ToggleDark;
  divider(f, row);

  share_button(editor, f, row);
  export_button(editor, f, row);
  maps_button(f, row);
  return row.width();
}

void top_right(Editor& editor, Frame& f) {
  // An export whose file was built meanwhile is saved now (its panel, its toast).
  settle_export(editor, f.ctx);
  const float width = search::bar_width(f.ctx);
  const float progress =
      step_search(editor.toolbar, editor.search.open, f.ctx.time(), theme::reduced_motion(f.ctx.services()));
  const RepaintWhenMoved followers(f.ctx, kToolBarId);
  panel::Area area(f.ctx, kToolBarId, panel::anchored(f.region, Anchor::TopRight, kToolBarOffset), panel::frame(f.palette),
                   progress > 0 ? panel::Layer::Foreground : panel::Layer::Middle);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 content_max = window->DC.CursorMaxPos;
  const ImVec2 ideal_max = window->DC.IdealMaxPos;
  // Both layers draw inside the box; what slides past its edges is cut off.
  ImGui::PushClipRect(origin, {origin.x + width, origin.y + kToolBarHeight}, true);
  if (progress < 1) {
    const Fade fade(1 - progress);
    ImGui::BeginDisabled(progress > 0);
    ImGui::SetCursorScreenPos({origin.x - kSlide * progress, origin.y});
    const float row = buttons(editor, f);
    ImGui::EndDisabled();
    if (progress == 0) {
      const float remembered = std::max(std::ceil(row), search::kDefaultBarWidth);
      search::remember_bar_width(f.ctx, remembered);
      // The box takes the row's width in the next frame.
      if (remembered != width) f.ctx.request_repaint();
    }
  }
  if (progress > 0) {
    const Fade fade(progress);
    ImGui::BeginDisabled(progress < 1);
    ImGui::SetCursorScreenPos({origin.x + kSlide * (1 - progress), origin.y});
    search::bar(editor, f, progress >= 1);
    ImGui::EndDisabled();
  }
  ImGui::PopClipRect();
  // The box is exactly `width` × 30 whatever the layers laid out: the bar keeps its size
  // while they slide.
  window->DC.CursorMaxPos = content_max;
  window->DC.IdealMaxPos = ideal_max;
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy({width, kToolBarHeight});
  // The slide runs without input, from the frame its target changes to the one it ends in.
  if (editor.toolbar.search_shown != (editor.search.open ? 1.0f : 0.0f)) f.ctx.request_repaint();
}

// [SECTION] View bar

std::optional<Rect> view_bar_rect() { return window_rect(kViewBarId); }
std::optional<Rect> banner_rect() { return window_rect(kBannerId); }
bool shows_banner(const Editor& editor) { return editor.interaction.connect_from || editor.view.focus; }
float banner_reach() { return kBannerOffset.y + kRowHeight + 2 * panel::kMargin.y; }

void bottom_right(Editor& editor, Frame& f) {
  const RepaintWhenMoved followers(f.ctx, kViewBarId);
  panel::Area area(f.ctx, kViewBarId, panel::anchored(f.region, Anchor::BottomRight, kViewBarOffset),
                   panel::frame(f.palette));
  panel::Row row(kRowHeight, kGap);
  view::State& v = editor.view;
  const auto set = [&](view::View next) {
    v.pan = next.pan;
    v.zoom = next.zoom;
  };

  if (row_icon(f, row, "\u2212", "Zoom out  (\u2318\u2212)")) set(zoom_out(v.transform(), f.canvas));

  const std::string shown = percent(v.zoom);
  TextButton look;
  look.format = font(13);
  look.frameless = true;
  look.min_size = {48, 28};
  look.padding = {4, 1};
  const Response reset = text_button(f, "##zoom-percent", row.take(text_button_size(f, shown, look)), shown, look);
  a11y::name(f.ctx, reset, Role::Button, shown);
  toolkit::tooltip::show(f.ctx, reset, "Reset to 100%");
  if (reset.clicked) set(reset_zoom(v.transform(), f.canvas));

  if (row_icon(f, row, "+", "Zoom in  (\u2318+)")) set(zoom_in(v.transform(), f.canvas));
  divider(f, row);
  // The fit glyph is the icon font's four corners: the square-with-corners character
  // (U+26F6) is in none of the built-in fonts nor Debian's usual ones, and showed blank.
  if (row_icon(f, row, "\uE1D0", "Fit map to screen  (\u23180)")) set(fit(f.canvas, f.layout.bounds));

  TextButton grid;
  grid.format = font(kGlyphSize);
  grid.frameless = true;
  grid.selected = f.grid;
  grid.min_size = kIconMinSize;
  grid.padding = kIconPadding;
  const std::string_view glyph = "\uE296";  // the icon font's grid (U+229E is in no built-in font)
  const Response toggle = text_button(f, "##grid", row.take(text_button_size(f, glyph, grid)), glyph, grid);
  a11y::name(f.ctx, toggle, Role::Button, "Toggle grid");
  toolkit::tooltip::show(f.ctx, toggle, f.grid ? "Hide grid  (\u2318')" : "Show grid  (\u2318')");
  if (toggle.clicked) f.action = EditorAction::ToggleGrid;
  row.finish();
}

// [SECTION] Banner

std::string banner_message(toolkit::Context& ctx, const BannerText& text, const TextFormat& format, float room) {
  if (ctx.text().size_of(text.message, format).x <= room) return text.message;
  // The topic's name is cut first, as the map bar cuts its title: the words around it say
  // what the mode is and stay whole while there is room for them.
  const std::string before = text.message.substr(0, text.name_at);
  const std::string after = text.message.substr(text.name_at + text.name_size);
  const float around = ctx.text().size_of(before + after, format).x;
  const std::string name =
      panel::cut_to_width(ctx, text.message.substr(text.name_at, text.name_size), format, room - around);
  if (!name.empty() || around <= room) return before + name + after;
  return panel::cut_to_width(ctx, before + after, format, room);
}

void banner(Editor& editor, Frame& f) {
  const std::optional<BannerText> text = banner_text(editor, f.map);
  if (!text) return;
  panel::Look look = panel::frame(f.palette);
  look.fill = f.palette.accent;
  // The pill's round ends need room: the message would touch the left one.
  look.margin.x = kBannerInset;
  const RepaintWhenMoved followers(f.ctx, kBannerId);
  panel::Area area(f.ctx, kBannerId, panel::anchored(f.region, Anchor::TopCenter, kBannerOffset), look);
  panel::Row row(kRowHeight, kGap);
  TextButton button;
  button.format = font(13.5f);
  button.text = kWhite;
  button.fill = IM_COL32(255, 255, 255, 40);
  const ImVec2 button_size = text_button_size(f, text->action, button);
  // The banner keeps within the window, as the bars keep from its edges, with its button:
  // the message's room is what is left beside it.
  const float room = f.region.width() - 2 * kBannerEdge - 2 * kBannerInset - kGap - button_size.x;
  label(f, row, "##banner-message", banner_message(f.ctx, *text, font(13.5f), room), font(13.5f), kWhite,
        text->message);
  const Response r = text_button(f, "##banner-action", row.take(button_size), text->action, button);
  a11y::name(f.ctx, r, Role::Button, text->action);
  row.finish();
  if (!r.clicked) return;
  if (editor.interaction.connect_from) {
    // Focus mode, if on, stays: the banner then tells of it.
    editor.interaction.connect_from.reset();
  } else {
    editor.view.focus.reset();
    editor.view.fit_request = true;
  }
}

// [SECTION] Toasts

std::optional<Rect> toasts_rect(const std::vector<Toast>& list, Frame& f) {
  const double now = f.ctx.time();
  float width = 0;
  float height = -kToastGap;
  for (const Toast& t : list) {
    if (t.drawn && t.until <= now) continue;
    const ImVec2 size = galley(f, t.text, font(kToastTextSize))->size();
    width = std::max(width, size.x + 2 * kToastMargin.x);
    height += size.y + 2 * kToastMargin.y + kToastGap;
  }
  if (width == 0) return std::nullopt;
  const float bottom = f.region.max.y + kToastsOffset.y;
  const float centre = f.region.center().x + kToastsOffset.x;
  return Rect{{centre - width / 2, bottom - height}, {centre + width / 2, bottom}};
}

void toasts(std::vector<Toast>& list, Frame& f, bool picture_current) {
  const double now = f.ctx.time();
  for (Toast& t : list) {
    if (t.drawn) continue;
    // A toast says what happened: while the canvas still shows the map from before a
    // change, it waits for the frame that shows the change (which its layout's worker
    // asks for), so that "Cut" is never said beside the branch still drawn.
    if (!picture_current) continue;
    if (now <= t.pushed) {
      f.ctx.request_repaint();  // pushed in this frame: the next one shows it
      continue;
    }
    t.drawn = true;
    t.until = now + t.seconds;
  }
  std::erase_if(list, [&](const Toast& t) { return t.drawn && t.until <= now; });
  // Every frame asks again for the frame that takes a shown toast away: the repaint
  // schedule keeps only the earliest time asked for, so a request made once is lost when
  // an earlier one (the unsaved map's repaint, a worker's) was made first, and the toast
  // would stay until the next input.
  for (const Toast& t : list)
    if (t.drawn) f.ctx.request_repaint_after(t.until - now + kToastRepaintDelay);

  std::vector<GalleyPtr> galleys;
  galleys.reserve(list.size());
  float width = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!it->drawn) continue;
    galleys.push_back(galley(f, it->text, font(kToastTextSize)));
    width = std::max(width, galleys.back()->size().x + 2 * kToastMargin.x);
  }
  if (galleys.empty()) return;

  // Toasts only tell: the canvas under them keeps its clicks.
  panel::Area area(f.ctx, "##toasts", panel::anchored(f.region, Anchor::BottomCenter, kToastsOffset), panel::Look{},
                   panel::Layer::Overlay);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float y = origin.y;
  for (std::size_t i = 0; i < galleys.size(); ++i) {
    const toolkit::text::Galley& g = *galleys[i];
    const ImVec2 size = sum(g.size(), {2 * kToastMargin.x, 2 * kToastMargin.y});
    const ImVec2 min{origin.x + (width - size.x) / 2, y};
    const Rect rect{min, sum(min, size)};
    painter.AddRectFilled(rect.min, rect.max, f.palette.text, kToastRounding);
    f.ctx.text().paint(painter, sum(min, kToastMargin), g, f.palette.window);
    f.ctx.a11y().add({.id = id_of("##toast-" + std::to_string(i)), .role = Role::Label, .name = g.text(), .rect = rect});
    y = rect.max.y + kToastGap;
  }
  ImGui::Dummy({width, y - kToastGap - origin.y});
}

}  // namespace vornalith::editor::toolbar
