// The version-history panel and the preview of an older version.
//
// Index
//   [SECTION] Texts: titles, days and times
//   [SECTION] Change marks
//   [SECTION] Small pieces: fonts, text buttons, fields
//   [SECTION] The panel: header, name field, list, rows
//   [SECTION] The preview: view, marks, bar, restore, copy, back
//
// Threading: UI thread only.
#include "app/editor/version_history.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/render/render.hpp"
#include "app/store/copies.hpp"
#include "app/store/store.hpp"
#include "app/toolkit/text_field.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::version_history {

namespace {

using a11y::Role;
using panel::Anchor;
using panel::kWhite;
using toolkit::Rect;

// Where the panel and the preview bar stand on the editor's region.
const ImVec2 kPanelOffset{-16, 68};
const ImVec2 kBarOffset{0, 16};

constexpr float kContentWidth = 320;
constexpr float kSpacing = 4;
constexpr float kListMaxHeight = 400;
constexpr float kRowHeight = 40;
constexpr float kHeaderHeight = 28;
constexpr float kBarRowHeight = 28;
constexpr float kRenameWidth = 160;
const ImVec2 kCloseMinSize{32, 24};
constexpr float kButtonRounding = 8;

// While a snapshot is read, the preview looks again this often (seconds).
constexpr double kOpeningRepaint = 0.05;

// Fit of a new preview: the same margins as fit-to-view of the canvas.
const ImVec2 kFitInset{40, 80};

constexpr const char* kHistoryGlyph = "\uE1A0";
constexpr const char* kCloseGlyph = "\uE4F6";
constexpr const char* kCopyGlyph = "\uE1CA";
// The icon font's eye, crossed-out eye and pencil: the preview bar's icons in a narrow window.
constexpr const char* kShowGlyph = "\uE220";
constexpr const char* kHideGlyph = "\uE224";
constexpr const char* kNameGlyph = "\uE3B4";
// The preview bar keeps this far from the region's sides, and its title, cut to make room
// for the controls beside it, at least this wide.
constexpr float kBarMargin = 16;
constexpr float kMinTitleWidth = 120;

// Field ids, fixed whatever window the field is drawn in, so that a frame can ask
// whether a field holds the focus before it is drawn.
const ImGuiID kNameFieldId = ImHashStr("##version-history-name-field");
const ImGuiID kRenameFieldId = ImHashStr("##version-preview-rename-field");

UnixSeconds system_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<UnixSeconds>(s);
}

UnixSeconds now_of(const State& state) { return state.clock ? state.clock() : system_seconds(); }

std::optional<std::tm> local(UnixSeconds time) {
  const auto t = static_cast<std::time_t>(time);
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return std::nullopt;
  return out;
}

// English names whatever the process's locale: the headings are the product's own text.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool same_day(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace

// [SECTION] Texts: titles, days and times

std::string title(const Version& version) {
  if (version.label) return *version.label;
  switch (version.kind) {
    case VersionKind::Auto:
    case VersionKind::Named: return "Auto-saved";
    case VersionKind::BeforeRestore: return "Before restoring";
    case VersionKind::Import: return "Before import";
  }
  return "Auto-saved";  // not reached: every kind is listed above
}

namespace {

// Today and yesterday in the local calendar, worked out once for a list of headings.
struct Days {
  explicit Days(UnixSeconds now) {
    today = local(now);
    if (!today) return;
    // The day before today by the calendar, so that 31 December is yesterday on 1 January
    // and a day of 23 or 25 hours changes nothing.
    std::tm noon = *today;
    noon.tm_mday -= 1;
    noon.tm_hour = 12;
    noon.tm_min = 0;
    noon.tm_sec = 0;
    noon.tm_isdst = -1;
    const std::time_t back = std::mktime(&noon);
    std::tm out{};
    if (back != static_cast<std::time_t>(-1) && localtime_r(&back, &out)) yesterday = out;
  }

  [[nodiscard]] std::string label(UnixSeconds time) const {
    const std::optional<std::tm> day = local(time);
    if (!day || !today) return {};
    if (same_day(*day, *today)) return "Today";
    if (yesterday && same_day(*day, *yesterday)) return "Yesterday";
    char text[64];
    const int wday = std::clamp(day->tm_wday, 0, 6);
    const int mon = std::clamp(day->tm_mon, 0, 11);
    if (day->tm_year == today->tm_year)
      std::snprintf(text, sizeof text, "%s, %s %d", kWeekdays[wday], kMonths[mon], day->tm_mday);
    else
      std::snprintf(text, sizeof text, "%s %d, %lld", kMonths[mon], day->tm_mday,
                    static_cast<long long>(day->tm_year) + 1900);
    return text;
  }

  std::optional<std::tm> today;
  std::optional<std::tm> yesterday;
};

}  // namespace

std::string day_label(UnixSeconds time, UnixSeconds now) { return Days(now).label(time); }

std::string time_label(UnixSeconds time) {
  const std::optional<std::tm> t = local(time);
  if (!t) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", t->tm_hour, t->tm_min);
  return text;
}

std::string date_text(const Version& version, UnixSeconds now) {
  return day_label(version.created, now) + " at " + time_label(version.created);
}

// [SECTION] Change marks

std::vector<std::pair<NodeId, ImU32>> change_marks(const Patch& patch, const MindMap& older, const MindMap& current) {
  std::vector<std::pair<NodeId, ImU32>> marks;
  for (const auto& [id, change] : patch.nodes) {
    switch (change.kind()) {
      case NodeChange::Kind::Added: break;  // not in the version: nothing to mark
      case NodeChange::Kind::Removed: marks.emplace_back(id, kRemovedColor); break;
      case NodeChange::Kind::Changed: {
        const json::Object& members = change.changed()->members;
        const bool other = std::any_of(members.begin(), members.end(),
                                       [](const json::Member& m) { return m.key != "children"; });
        if (other) {
          marks.emplace_back(id, kChangedColor);
          break;
        }
        // Only the children list differs: green when it gained a topic the version lacks;
        // children only removed or reordered are no news about this topic.
        const std::span<const NodeId> children = current.children(id);
        if (std::any_of(children.begin(), children.end(), [&](NodeId c) { return older.node(c) == nullptr; }))
          marks.emplace_back(id, kAddedColor);
        break;
      }
    }
  }
  return marks;
}

// [SECTION] Kept results

// What the panel and the preview keep between frames. Each result is kept with what it
// was made from and made again as soon as that differs.
struct Kept {
  // The list: the book's versions of `listed_map` as they were stored (none: the book
  // held no index) and those on its worker, and all of them sorted newest first.
  std::uint64_t listed_map = 0;
  bool listed = false;
  std::optional<std::vector<Version>> stored;
  std::optional<std::vector<Version>> pending;
  std::optional<std::vector<Version>> sorted;

  // The preview: the layout of the snapshot shown last (the canvas cache tells by itself
  // when the map or the text measures differ) ...
  render::CanvasCache layout;
  // ... and its comparison with the open map: made from `compared_snapshot` (the
  // version named by `compared_version`, map id and version id) and `compared_map`.
  std::pair<std::uint64_t, std::uint64_t> compared_version{};
  panel::SeenMap compared_snapshot;
  panel::SeenMap compared_map;
  std::size_t added = 0;
  Patch patch;
  // Made from `patch` when the marks are first shown.
  std::optional<std::vector<std::pair<NodeId, ImU32>>> marks;
  bool previewed = false;  // the preview's results hold anything

  // Snapshots of `unreadable_map` that could not be read, judged while the book's index
  // of that map was `unreadable_index`: reading and inflating one again in every frame
  // would bring nothing, so it is asked for again only once the index changed.
  std::uint64_t unreadable_map = 0;
  std::optional<std::vector<Version>> unreadable_index;
  std::set<std::uint64_t> unreadable;

  // Lets the preview's results go (a laid-out map and two copies of maps) once no
  // preview is shown.
  void drop_preview() {
    if (!previewed) return;
    previewed = false;
    layout = render::CanvasCache{};
    compared_version = {};
    compared_snapshot.forget();
    compared_map.forget();
    patch = Patch{};
    added = 0;
    marks.reset();
  }
};

namespace {

Kept& kept(State& state) {
  if (!state.kept) state.kept = std::make_shared<Kept>();
  return *state.kept;
}

// The map's versions newest first; none when the book holds no index for it. Sorted
// again only when the book's list differs from the one sorted last.
const std::optional<std::vector<Version>>& sorted_versions(State& state, const store::VersionBook* book,
                                                           std::uint64_t map_id) {
  Kept& k = kept(state);
  const std::vector<Version>* stored = nullptr;
  const std::vector<Version>* pending = nullptr;
  if (book) {
    const auto found = book->index.find(map_id);
    if (found != book->index.end()) stored = &found->second;
    pending = book->pending(map_id);
  }
  const auto same_as = [](const std::optional<std::vector<Version>>& kept, const std::vector<Version>* now) {
    return now ? kept && *kept == *now : !kept;
  };
  const bool same = k.listed && k.listed_map == map_id && same_as(k.stored, stored) && same_as(k.pending, pending);
  if (!same) {
    k.listed = true;
    k.listed_map = map_id;
    k.stored = stored ? std::optional(*stored) : std::nullopt;
    k.pending = pending ? std::optional(*pending) : std::nullopt;
    k.sorted = book ? book->versions(map_id) : std::nullopt;
  }
  return k.sorted;
}

// Whether the snapshot `key` (map id, version id) may be read: not when it could not be
// read before under the same index of its map. A changed index forgets the failures.
bool readable(Kept& k, const store::VersionBook& book, std::pair<std::uint64_t, std::uint64_t> key) {
  const auto found = book.index.find(key.first);
  const std::vector<Version>* index = found != book.index.end() ? &found->second : nullptr;
  const bool same = k.unreadable_map == key.first &&
                    (index ? k.unreadable_index && *k.unreadable_index == *index : !k.unreadable_index);
  if (!same) {
    k.unreadable_map = key.first;
    k.unreadable_index = index ? std::optional(*index) : std::nullopt;
    k.unreadable.clear();
  }
  return !k.unreadable.contains(key.second);
}

// The comparison of `snapshot` (version `version` of the open map) with the open map,
// made again when either differs from the last one compared.
void compare(State& state, std::pair<std::uint64_t, std::uint64_t> version, const MindMap& snapshot,
             const MindMap& map) {
  Kept& k = kept(state);
  k.previewed = true;
  if (k.compared_version != version || !k.compared_snapshot.same(snapshot) || !k.compared_map.same(map)) {
    k.compared_version = version;
    k.compared_snapshot.remember(snapshot);
    k.compared_map.remember(map);
    k.patch = diff::diff(snapshot, map);
    k.added = k.patch.stats().added;
    k.marks.reset();
  }
}

}  // namespace

// [SECTION] Small pieces: fonts, text buttons, fields

namespace {

using toolkit::text::font;

GalleyPtr galley(Frame& f, std::string_view text, const TextFormat& format) { return f.ctx.text().layout(text, format); }

ImVec2 add(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

using panel::id_of;

void paint_text(Frame& f, ImVec2 pos, const GalleyPtr& g, ImU32 color) {
  f.ctx.text().paint(*ImGui::GetWindowDrawList(), pos, *g, color);
}

void paint_centred(Frame& f, const Rect& rect, const GalleyPtr& g, ImU32 color) {
  const ImVec2 c = rect.center();
  paint_text(f, {c.x - g->size().x / 2, c.y - g->size().y / 2}, g, color);
}

// How a text button looks.
struct Look {
  TextFormat format = font(12.5f);
  ImU32 text = 0;  // 0: the style's text colour
  ImU32 fill = 0;  // 0: the style's button colour
  ImVec2 padding{10, 4};
  float min_height = 24;
  bool frameless = false;
  bool selected = false;  // a toggle that is on
};

ImVec2 button_size(Frame& f, std::string_view label, const Look& look) {
  const ImVec2 g = f.ctx.text().size_of(label, look.format);
  return {g.x + 2 * look.padding.x, std::max(look.min_height, g.y + 2 * look.padding.y)};
}

// A text button on `rect`, named `name` for accessibility.
Response button(Frame& f, const Rect& rect, std::string_view label, std::string_view name, const Look& look,
                bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const Response r = toolkit::widget::sense(f.ctx, id_of(std::string("##") + std::string(name)), rect, Sense::Click);
  ImGui::EndDisabled();
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (look.selected) painter.AddRectFilled(rect.min, rect.max, ImGui::GetColorU32(ImGuiCol_Header), kButtonRounding);
  const bool hovered = r.hovered && r.enabled;
  if (!look.frameless) {
    ImU32 fill = look.fill != 0 ? look.fill : ImGui::GetColorU32(ImGuiCol_Button);
    if (hovered && look.fill == 0) fill = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
    painter.AddRectFilled(rect.min, rect.max, fill, kButtonRounding);
    if (hovered && look.fill != 0) painter.AddRectFilled(rect.min, rect.max, IM_COL32(255, 255, 255, 30), kButtonRounding);
  } else if (hovered) {
    painter.AddRectFilled(rect.min, rect.max, ImGui::GetColorU32(ImGuiCol_ButtonHovered), kButtonRounding);
  }
  const ImU32 text = !r.enabled ? ImGui::GetColorU32(ImGuiCol_TextDisabled)
                                : (look.text != 0 ? look.text : ImGui::GetColorU32(ImGuiCol_Text));
  paint_centred(f, rect, galley(f, label, look.format), text);
  a11y::name(f.ctx, r, Role::Button, name);
  return r;
}

toolkit::text::FieldStyle field_style(Frame& f, float width, std::string hint) {
  toolkit::text::FieldStyle style = panel::field_style(f.palette, width, std::move(hint));
  style.padding = {6, 4};
  style.background = f.palette.window;
  style.border = f.palette.border;
  return style;
}

// What a one-line field of these panels did in a frame.
struct FieldOutcome {
  bool enter = false;
  bool escape = false;
};

// A one-line field at `pos` (none: the layout cursor). Takes the focus when `focus` asks
// for it (once: the request is cleared). A field that holds the focus takes the frame's
// Enter and Escape before it is drawn, so nothing else acts on them.
FieldOutcome field(Frame& f, ImGuiID id, std::string& text, toolkit::text::FieldStyle style, bool& focus,
                   std::optional<ImVec2> pos) {
  if (std::exchange(focus, false)) toolkit::text::request_field_focus(f.ctx.text(), id);
  toolkit::text::FieldInput input = f.ctx.field_input();
  FieldOutcome out;
  if (toolkit::text::field_has_focus(id)) {
    out.enter = input.consume(ImGuiKey_Enter) > 0;
    out.enter = input.consume(ImGuiKey_KeyPadEnter) > 0 || out.enter;
    out.escape = input.consume(ImGuiKey_Escape) > 0;
  }
  style.position = pos;
  const toolkit::text::FieldResult r = panel::text_input(f.ctx, input, id, text, style, "Version name");
  out.enter = out.enter || r.submitted;
  return out;
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

// [SECTION] The panel: header, name field, list, rows

// What the panel's content hands back for one frame.
struct Choice {
  bool close = false;
  bool current = false;            // "Current version"
  std::optional<Version> version;  // a picked version
};

// One row of the list: 40 points tall, as wide as the list.
Response row(Frame& f, std::string_view id, std::string_view title_text, std::string_view subline,
             const Version* version, bool selected) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const Rect rect{pos, {pos.x + width, pos.y + kRowHeight}};
  const Response r = toolkit::widget::sense(f.ctx, id_of(id), rect, Sense::Click);
  ImGui::ItemSize(ImVec2{width, kRowHeight});
  a11y::name(f.ctx, r, Role::Button, "Version: " + std::string(title_text) + ", " + std::string(subline));

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (selected || r.hovered) {
    const ImU32 tint = palette::at(f.palette.accent, selected ? 0.16f : 0.08f);
    painter.AddRectFilled({rect.min.x, rect.min.y + 1}, {rect.max.x, rect.max.y - 1}, tint, 8);
  }
  const bool named = version && version->kind == VersionKind::Named;
  paint_text(f, {rect.min.x + 8, rect.min.y + 5},
             galley(f, title_text, font(13.5f, named ? toolkit::fonts::kBold : toolkit::fonts::kProportional)),
             f.palette.text);
  const GalleyPtr sub = galley(f, subline, font(11));
  paint_text(f, {rect.min.x + 8, rect.max.y - 5 - sub->size().y}, sub, f.palette.dim);

  if (version) {
    // The counts, right to left: changed, removed, added; a zero count is left out.
    const std::pair<const char*, std::pair<std::size_t, ImU32>> counts[] = {
        {"~", {version->stats.changed, kChangedColor}},
        {"\u2212", {version->stats.removed, kRemovedColor}},
        {"+", {version->stats.added, kAddedColor}},
    };
    float edge = rect.max.x - 8;
    for (const auto& [symbol, value] : counts) {
      if (value.first == 0) continue;
      const GalleyPtr g = galley(f, symbol + std::to_string(value.first), font(11.5f));
      const float left = edge - g->size().x;
      paint_text(f, {left, rect.center().y - g->size().y / 2}, g, value.second);
      edge = left - 4;
    }
  }
  if (r.hovered) f.ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  return r;
}

// The header: the glyph, the title, "Save version" and the close button.
void header(Editor& editor, Frame& f, Choice& choice) {
  State& state = editor.version_history;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float mid = origin.y + kHeaderHeight / 2;

  const GalleyPtr glyph = galley(f, kHistoryGlyph, font(16));
  paint_text(f, {origin.x + 4, mid - glyph->size().y / 2}, glyph, f.palette.dim);
  const GalleyPtr heading = galley(f, "Version history", font(14, toolkit::fonts::kBold));
  paint_text(f, {origin.x + 4 + glyph->size().x + kSpacing, mid - heading->size().y / 2}, heading, f.palette.text);

  // From the right edge leftwards: the close button, then "Save version".
  const float right = origin.x + kContentWidth;
  const ImVec2 close_glyph = f.ctx.text().size_of(kCloseGlyph, font(16));
  const ImVec2 close_size{std::max(kCloseMinSize.x, close_glyph.x + 8), std::max(kCloseMinSize.y, close_glyph.y)};
  const Rect close_rect{{right - close_size.x, mid - close_size.y / 2}, {right, mid + close_size.y / 2}};
  Look close_look;
  close_look.format = font(16);
  close_look.frameless = true;
  if (button(f, close_rect, kCloseGlyph, "Close version history", close_look).clicked) choice.close = true;

  const Look save_look;
  const ImVec2 save_size = button_size(f, "Save version", save_look);
  const float save_right = close_rect.min.x - kSpacing;
  const Rect save_rect{{save_right - save_size.x, mid - save_size.y / 2}, {save_right, mid + save_size.y / 2}};
  const Response save = button(f, save_rect, "Save version", "Save version", save_look, !state.name_field);
  if (save.clicked && save.enabled && !state.name_field) {
    state.name_field = std::string();
    state.focus_name = true;
  }
  ImGui::ItemSize(ImVec2{kContentWidth, kHeaderHeight});
}

// The "Name this version" field: Enter saves a version of the map now, Escape hides it.
void name_field(Editor& editor, Frame& f, UnixSeconds now) {
  State& state = editor.version_history;
  if (!state.name_field) return;
  const FieldOutcome out = field(f, kNameFieldId, *state.name_field,
                                 field_style(f, kContentWidth, "Name this version, e.g. Before the review"),
                                 state.focus_name, std::nullopt);
  if (out.enter) {
    std::string label = trimmed(*state.name_field);
    state.name_field.reset();
    const bool named = !label.empty();
    // Listed at once; the book's worker stores it (a large map's snapshot takes seconds),
    // the badge says "Saving…" until it has, and one it could not store is told when it
    // lands (see `panel`).
    std::optional<Version> saved;
    if (f.versions)
      saved = f.versions->save_asked(f.live, named ? VersionKind::Named : VersionKind::Auto,
                                     named ? std::optional<std::string>(std::move(label)) : std::nullopt, now);
    if (!saved) editor.toast(f.ctx, "Couldn't save this version.");
  } else if (out.escape) {
    state.name_field.reset();
  }
}

// One item of the list: a day heading, or a row (the current version, or a version).
struct Item {
  float y = 0;  // from the list's top
  float height = 0;
  std::optional<std::string> heading;
  const Version* version = nullptr;
  bool current = false;
  bool message = false;
};

void list(Editor& editor, Frame& f, const std::optional<std::vector<Version>>& versions, UnixSeconds now,
          Choice& choice) {
  const State& state = editor.version_history;
  const TextFormat heading_font = font(11, toolkit::fonts::kBold);
  const float heading_height = 8 + f.ctx.text().size_of("Today", heading_font).y + 2;
  const char* message = nullptr;
  if (!versions && f.versions && f.versions->listing(f.map.id))
    message = "Reading this map's versions…";
  else if (!versions)
    message = "This map's versions can't be read.";
  else if (versions->empty())
    message = "No versions yet. One is saved every 10 minutes while you edit, and when you close the map.";
  const TextFormat message_font = font(12);
  const float wrap = kContentWidth - 16;

  // Every item's place first, so that only the rows in view are drawn: a long history
  // costs the rows that show.
  std::vector<Item> items;
  float y = 0;
  items.push_back({y, kRowHeight, std::nullopt, nullptr, true, false});
  y += kRowHeight;
  if (message) {
    const float h = 8 + f.ctx.text().size_of(message, message_font, wrap).y;
    items.push_back({y, h, std::nullopt, nullptr, false, true});
    y += h;
  } else {
    const Days days(now);
    std::string last;
    items.reserve(versions->size() * 2 + 1);
    for (std::size_t i = 0; i < versions->size(); ++i) {
      const Version& v = (*versions)[i];
      std::string day = days.label(v.created);
      if (i == 0 || day != last) {
        items.push_back({y, heading_height, day, nullptr, false, false});
        y += heading_height;
        last = std::move(day);
      }
      items.push_back({y, kRowHeight, std::nullopt, &v, false, false});
      y += kRowHeight;
    }
  }
  const float total = y;

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  const float height = std::min(total, kListMaxHeight);
  if (ImGui::BeginChild("##version-list", {kContentWidth, height}, false,
                        total > kListMaxHeight ? 0 : ImGuiWindowFlags_NoScrollbar)) {
    const float top = ImGui::GetScrollY();
    const float bottom = top + height;
    const ImVec2 origin = ImGui::GetCursorStartPos();
    for (const Item& item : items) {
      if (item.y + item.height < top || item.y > bottom) continue;
      ImGui::SetCursorPos({origin.x, origin.y + item.y});
      const ImVec2 pos = ImGui::GetCursorScreenPos();
      if (item.current) {
        const std::string sub = std::to_string(f.map.nodes.size()) + " topics";
        if (row(f, "##version-current", "Current version", sub, nullptr, !state.preview).clicked)
          choice.current = true;
      } else if (item.message) {
        const GalleyPtr g = f.ctx.text().layout(message, message_font, wrap);
        paint_text(f, {pos.x + 8, pos.y + 8}, g, f.palette.dim);
        f.ctx.a11y().add({.id = id_of("##version-message"), .role = Role::Label, .name = message,
                          .rect = Rect{{pos.x + 8, pos.y + 8}, add({pos.x + 8, pos.y + 8}, g->size())}});
        ImGui::ItemSize(ImVec2{kContentWidth, item.height});
      } else if (item.heading) {
        const GalleyPtr g = galley(f, *item.heading, heading_font);
        paint_text(f, {pos.x + 8, pos.y + 8}, g, f.palette.dim);
        ImGui::ItemSize(ImVec2{kContentWidth, item.height});
      } else {
        const Version& v = *item.version;
        const std::string sub = time_label(v.created) + " \u00B7 " + std::to_string(v.topics) + " topics";
        const bool selected = state.preview && state.preview->version.id == v.id;
        if (row(f, "##version-" + std::to_string(v.id), title(v), sub, &v, selected).clicked) choice.version = v;
      }
    }
    // The list's full height, for the scroll range.
    ImGui::SetCursorPos({origin.x, origin.y + total});
    ImGui::ItemSize(ImVec2{kContentWidth, 0});
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

void separator(Frame& f) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(pos, {pos.x + kContentWidth, pos.y}, f.palette.border);
  ImGui::ItemSize(ImVec2{kContentWidth, 1});
}

}  // namespace

void panel(Editor& editor, Frame& f) {
  State& state = editor.version_history;
  if (!state.open) return;
  const UnixSeconds now = now_of(state);

  if (f.versions) {
    f.versions->load(f.map.id);
    // A version asked for here that the worker could not store leaves the list: say so.
    if (!f.versions->take_failed(f.map.id).empty()) editor.toast(f.ctx, "Couldn't save this version.");
  }
  const std::optional<std::vector<Version>>& versions = sorted_versions(state, f.versions, f.map.id);

  Choice choice;
  {
    panel::Area area(f.ctx, "##version-history", panel::anchored(f.region, Anchor::TopRight, kPanelOffset),
                     panel::frame(f.palette));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {kSpacing, kSpacing});
    header(editor, f, choice);
    name_field(editor, f, now);
    separator(f);
    list(editor, f, versions, now, choice);
    ImGui::PopStyleVar();
  }

  if (choice.current) state.preview.reset();
  if (choice.version) {
    if (f.versions) f.versions->request_snapshot(f.map.id, choice.version->id);
    Preview next;
    next.show_changes = state.preview && state.preview->show_changes;
    next.version = std::move(*choice.version);
    state.preview = std::move(next);
  }
  if (choice.close) editor.close_history();
  if (!state.preview && state.kept) state.kept->drop_preview();
}

// [SECTION] The preview: view, marks, bar, restore, copy, back

namespace {

// The requests of the preview bar.
struct Requests {
  bool restore = false;
  bool copy = false;
  bool back = false;
};

// Renames the previewed version: the label in the book's index (a name makes it Named,
// which keeps it from pruning; a blank one only removes the label), the index written
// again, and the preview's own copy.
void rename(Frame& f, Preview& preview) {
  const std::string text = trimmed(*preview.rename);
  std::optional<std::string> label;
  if (!text.empty()) label = text;
  // A failed write is kept pending by the book and written again by its next save; a
  // version still on the book's worker takes the label when it lands.
  if (f.versions) (void)f.versions->rename(f.map.id, preview.version.id, label);
  preview.version.label = std::move(label);
  preview.rename.reset();
}

// How the preview bar lays out its row, the first of these that fits the window:
//   Full     every control with its text, the title whole;
//   Compact  "Show changes", "Name…" and "Copy as new map" as icons with their texts as
//            tooltips (their accessible names stay), "Restore" for "Restore this
//            version", "+{}" for "+{} added since", and the title cut to what is left;
//   TwoRows  as Compact, the title on a row of its own above the controls.
// "Back to current" is always whole: it is the way out of the preview.
enum class BarForm : std::uint8_t { Full, Compact, TwoRows };

// The controls of the preview bar after its title, on `line`, in `form`.
void bar_controls(Frame& f, Preview& preview, std::size_t added, Requests& requests, panel::Row& line, bool compact) {
  Look icon;
  icon.format = font(15);
  icon.padding = {7, 4};
  const auto icon_button = [&](std::string_view glyph, std::string_view name, const Look& look) {
    const Response r = button(f, line.take(button_size(f, glyph, look)), glyph, name, look);
    toolkit::tooltip::show(f.ctx, r, name);
    return r.clicked;
  };

  Look toggle = compact ? icon : Look{};
  toggle.selected = preview.show_changes;
  const char* changes = preview.show_changes ? "Hide changes" : "Show changes";
  const bool flip = compact ? icon_button(preview.show_changes ? kHideGlyph : kShowGlyph, changes, toggle)
                            : button(f, line.take(button_size(f, changes, toggle)), changes, changes, toggle).clicked;
  if (flip) preview.show_changes = !preview.show_changes;

  if (preview.show_changes && added > 0) {
    const std::string count = "+" + std::to_string(added);
    const std::string text = count + " added since";
    const GalleyPtr g = galley(f, compact ? count : text, font(11.5f));
    const Rect r = line.take(g->size());
    paint_text(f, r.min, g, kAddedColor);
    f.ctx.a11y().add({.id = id_of("##version-added"), .role = Role::Label, .name = text, .rect = r});
  }

  if (!preview.rename) {
    const bool open = compact ? icon_button(kNameGlyph, "Name this version", icon)
                              : button(f, line.take(button_size(f, "Name\u2026", Look{})), "Name\u2026",
                                       "Name this version", Look{})
                                    .clicked;
    if (open) {
      preview.rename = preview.version.label.value_or(std::string());
      preview.focus_rename = true;
    }
  } else {
    toolkit::text::FieldStyle style = field_style(f, kRenameWidth, "Version name");
    const float h = f.ctx.text().size_of("Ag", style.format).y + 2 * style.padding.y;
    const Rect r = line.take({kRenameWidth, h});
    // Escape was taken by the preview before the bar: it closes this field there.
    if (field(f, kRenameFieldId, *preview.rename, std::move(style), preview.focus_rename, r.min).enter)
      rename(f, preview);
  }

  Look restore;
  restore.fill = f.palette.accent;
  restore.text = kWhite;
  const char* restore_name = "Restore this version";
  const char* restore_label = compact ? "Restore" : restore_name;
  const Response restored = button(f, line.take(button_size(f, restore_label, restore)), restore_label, restore_name, restore);
  if (compact) toolkit::tooltip::show(f.ctx, restored, restore_name);
  if (restored.clicked) requests.restore = true;

  const Look plain;
  const std::string copy = std::string(kCopyGlyph) + "  Copy as new map";
  const bool copied = compact ? icon_button(kCopyGlyph, "Copy as new map", icon)
                              : button(f, line.take(button_size(f, copy, plain)), copy, "Copy as new map", plain).clicked;
  if (copied) requests.copy = true;
  if (button(f, line.take(button_size(f, "Back to current", plain)), "Back to current", "Back to current", plain).clicked)
    requests.back = true;
}

// The width `bar_controls` takes in either form, measured without drawing.
float controls_width(Frame& f, const Preview& preview, std::size_t added, bool compact) {
  Look icon;
  icon.format = font(15);
  icon.padding = {7, 4};
  std::vector<float> widths;
  const auto text = [&](std::string_view label, const Look& look) { widths.push_back(button_size(f, label, look).x); };
  const char* changes = preview.show_changes ? "Hide changes" : "Show changes";
  if (compact)
    text(preview.show_changes ? kHideGlyph : kShowGlyph, icon);
  else
    text(changes, Look{});
  if (preview.show_changes && added > 0) {
    const std::string count = "+" + std::to_string(added);
    widths.push_back(f.ctx.text().size_of(compact ? count : count + " added since", font(11.5f)).x);
  }
  if (preview.rename)
    widths.push_back(kRenameWidth);
  else if (compact)
    text(kNameGlyph, icon);
  else
    text("Name\u2026", Look{});
  text(compact ? "Restore" : "Restore this version", Look{});
  if (compact)
    text(kCopyGlyph, icon);
  else
    text(std::string(kCopyGlyph) + "  Copy as new map", Look{});
  text("Back to current", Look{});
  float sum = 0;
  for (const float w : widths) sum += w;
  return sum + kSpacing * static_cast<float>(widths.size() - 1);
}

void bar(Frame& f, Preview& preview, UnixSeconds now, std::size_t added, Requests& requests) {
  const GalleyPtr glyph = galley(f, kHistoryGlyph, font(16));
  const std::string heading = title(preview.version) + " \u00B7 " + date_text(preview.version, now);
  const TextFormat heading_format = font(13.5f, toolkit::fonts::kBold);
  const float heading_width = f.ctx.text().size_of(heading, heading_format).x;
  // The row's width before the controls: an empty start, the glyph, the title and an
  // empty step, each `kSpacing` after the one before, and the spacing to the controls.
  const auto lead = [&](float title_width) { return glyph->size().x + title_width + 4 * kSpacing; };
  const float room = f.region.width() - 2 * kBarMargin - 2 * panel::kMargin.x;
  const float full = lead(heading_width) + controls_width(f, preview, added, false);
  const float compact = controls_width(f, preview, added, true);
  BarForm form = BarForm::Full;
  if (full > room) form = lead(kMinTitleWidth) + compact <= room ? BarForm::Compact : BarForm::TwoRows;
  // The title takes what the controls leave; on a row of its own, the whole row.
  const float title_room = form == BarForm::Compact ? room - lead(0) - compact : room - lead(0) + 2 * kSpacing;
  const std::string shown = form == BarForm::Full ? heading : panel::cut_to_width(f.ctx, heading, heading_format, title_room);

  panel::Area area(f.ctx, "##version-preview-bar", panel::anchored(f.region, Anchor::TopCenter, kBarOffset),
                   panel::frame(f.palette), panel::Layer::Foreground);
  {
    panel::Row line(kBarRowHeight, kSpacing);
    (void)line.take({0, 0});
    paint_text(f, line.take(glyph->size()).min, glyph, f.palette.accent);
    const GalleyPtr heading_g = galley(f, shown, heading_format);
    const Rect heading_rect = line.take(heading_g->size());
    paint_text(f, heading_rect.min, heading_g, f.palette.text);
    // The whole title for assistive technology, however much of it shows.
    f.ctx.a11y().add({.id = id_of("##version-preview-title"), .role = Role::Label, .name = heading, .rect = heading_rect});
    if (form == BarForm::TwoRows) {
      line.finish();
      panel::Row controls(kBarRowHeight, kSpacing);
      bar_controls(f, preview, added, requests, controls, true);
      controls.finish();
      return;
    }
    (void)line.take({0, 0});
    bar_controls(f, preview, added, requests, line, form == BarForm::Compact);
    line.finish();
  }
}

// Puts the version's map in place of the open one, keeping what belongs to the open map
// (id, creation time, library flags, cloud link, a topic counter that never goes down),
// with one undo step when that changed anything. The state before is handed to the
// book's worker as a "Before restoring" version first (stored off this thread from a
// copy); when the book cannot take it nothing is restored, so a restore can always be
// taken back from the history as well.
void restore(Editor& editor, Frame& f, const MindMap& snapshot, UnixSeconds now, bool& refused) {
  State& state = editor.version_history;
  if (f.read_only()) {
    // A viewer may look at versions but not put one in place; the app says why.
    refused = true;
    return;
  }
  if (!f.versions || !f.versions->save_asked(f.live, VersionKind::BeforeRestore, std::nullopt, now)) {
    editor.toast(f.ctx, "Couldn't save the current map as a version, so nothing was restored.");
    return;
  }
  const std::string when = date_text(state.preview->version, now);
  f.edit([&](MindMap& m) { m = app::restored(m, snapshot); });
  editor.toast(f.ctx, "Restored the version from " + when);
  state.preview.reset();
  editor.selection.primary = f.map.root;
  editor.selection.extra.clear();
  editor.selection.connection.reset();
  editor.view.fit_request = true;
}

// The version's map as a map of its own, titled after the version; the app gives it an
// id and opens it.
MindMap copy_of(const MindMap& snapshot, const Version& version, UnixSeconds now) {
  MindMap copy = app::unshared_copy(snapshot);
  copy.set_title(snapshot.title + " (" + date_text(version, now) + ")");
  copy.favorite = false;
  copy.trashed = false;
  return copy;
}

}  // namespace

std::optional<FrameResult> preview_frame(Editor& editor, Frame& f) {
  State& state = editor.version_history;
  if (!state.preview) return std::nullopt;
  const UnixSeconds now = now_of(state);
  // A paste the user made before the preview opened is theirs like a key typed then: its
  // text, arriving late, and its outline, once built, land in the current map meanwhile,
  // and a way out of the map asked here waits for it as it would on the canvas.
  const bool held = editor.land_changes(f);
  const auto result_of = [&](std::optional<EditorAction> action, bool refused) {
    editor.hold_leave(f.ctx, action);
    f.action = std::move(action);
    FrameResult result = settle(std::move(f.action), false, f);
    result.refused = result.refused || refused;
    return result;
  };

  // The whole region: the version is shown, dragged and zoomed here.
  const Rect area = f.region;
  const Response response =
      toolkit::widget::sense(f.ctx, ImGui::GetID("##version-preview"), area, Sense::ClickAndDrag);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(area.min, area.max, f.palette.window);

  const std::pair key{f.map.id, state.preview->version.id};
  const MindMap* snapshot = nullptr;
  bool opening = false;
  if (f.versions) {
    auto found = f.versions->snapshots.find(key);
    if (found == f.versions->snapshots.end() && !f.versions->snapshot_pending(key.first, key.second)) {
      const bool may_read = readable(kept(state), *f.versions, key);
      if (f.versions->take_unreadable(key.first, key.second)) {
        // The worker's read failed: asked for again only once the index changed.
        kept(state).unreadable.insert(key.second);
      } else if (may_read) {
        f.versions->request_snapshot(key.first, key.second);
        found = f.versions->snapshots.find(key);
        // Read here (no worker): what is not there now cannot be read.
        if (found == f.versions->snapshots.end() && !f.versions->snapshot_pending(key.first, key.second))
          kept(state).unreadable.insert(key.second);
      }
    }
    if (found != f.versions->snapshots.end()) snapshot = &found->second;
    opening = !snapshot && f.versions->snapshot_pending(key.first, key.second);
  }
  if (opening) {
    // The worker reads it (a large map's snapshot takes seconds); the window goes on.
    const GalleyPtr g = galley(f, "Opening version…", font(14));
    const ImVec2 c = area.center();
    const Rect r{{c.x - g->size().x / 2, c.y - g->size().y / 2}, {c.x + g->size().x / 2, c.y + g->size().y / 2}};
    paint_text(f, r.min, g, f.palette.dim);
    f.ctx.a11y().add({.id = id_of("##version-opening"), .role = Role::Label, .name = g->text(), .rect = r});
    f.ctx.request_repaint_after(kOpeningRepaint);
    panel(editor, f);
    return result_of(std::nullopt, false);
  }
  if (!snapshot) {
    // The read is over: a snapshot that is not there now cannot be read, and waiting
    // would not bring it.
    const GalleyPtr g = galley(f, "This version can't be opened.", font(14));
    const ImVec2 c = area.center();
    const Rect r{{c.x - g->size().x / 2, c.y - g->size().y / 2}, {c.x + g->size().x / 2, c.y + g->size().y / 2}};
    paint_text(f, r.min, g, f.palette.dim);
    f.ctx.a11y().add({.id = id_of("##version-unreadable"), .role = Role::Label, .name = g->text(), .rect = r});
    panel(editor, f);
    return result_of(std::nullopt, false);
  }

  // Read in place: the cached snapshot is never copied for showing. Laid out again only
  // when it is another snapshot or the text measures changed.
  Preview& preview = *state.preview;
  Kept& k = kept(state);
  k.previewed = true;
  const render::MapLayout& layout = k.layout.update(f.ui, *snapshot, std::nullopt, f.palette);
  if (!preview.framed) {
    preview.framed = true;
    const render::View fitted = view::frame(area, layout.bounds, kFitInset, view::kFitMinZoom, view::kFitMaxZoom);
    preview.pan = fitted.pan;
    preview.zoom = fitted.zoom;
  }
  if (response.dragged) {
    const ImVec2 d = f.ctx.input().pointer.delta;
    preview.pan = add(preview.pan, d);
  }
  if (response.hovered) {
    const toolkit::input::Frame& in = f.ctx.input();
    if (in.zoom_factor != 1.0f) {
      const render::View zoomed =
          view::zoom_about({preview.pan, preview.zoom}, in.zoom_factor, in.pointer.pos.value_or(area.center()));
      preview.pan = zoomed.pan;
      preview.zoom = zoomed.zoom;
    } else {
      preview.pan = add(preview.pan, in.scroll_delta);
    }
  }
  const render::View shown{preview.pan, preview.zoom};
  if (f.grid) paint_dots(painter, area, shown, f.palette);

  // Against the open map of this frame, remote changes included: compared again only
  // when the map or the version changed since the last comparison.
  compare(state, key, *snapshot, f.live);
  const std::size_t added = k.added;
  render::PaintState paint_state;
  if (preview.show_changes) {
    if (!k.marks) k.marks = change_marks(k.patch, *snapshot, f.live);
    paint_state.glows = *k.marks;
  }
  render::Shapes shapes(f.ui, area);
  k.layout.paint(shapes, *snapshot, shown, f.palette, paint_state);
  if (!k.layout.painted_whole()) f.ctx.request_repaint();  // the rest of the view's texts
  shapes.flush(painter);

  // Escape: gives up a paste being built, as on the canvas (and as it gives up one whose
  // text is being read); else closes the rename field when it is open, else leaves the
  // preview, even while the panel's name field has the focus: the preview takes the key
  // before the panel is drawn, and the way back to the current map is the one Escape
  // always offers here.
  Requests requests;
  if (!held && f.ctx.consume_key(toolkit::input::Modifiers{}, toolkit::input::Key::Escape)) {
    if (preview.rename)
      preview.rename.reset();
    else
      requests.back = true;
  }
  bar(f, preview, now, added, requests);

  bool refused = false;
  std::optional<EditorAction> action;
  if (requests.restore)
    restore(editor, f, *snapshot, now, refused);
  else if (requests.copy)
    action = EditorAction::copy_as_new_map(copy_of(*snapshot, state.preview->version, now));
  else if (requests.back)
    state.preview.reset();

  panel(editor, f);
  return result_of(std::move(action), refused);
}

}  // namespace vornalith::editor::version_history
