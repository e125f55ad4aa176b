// Find-in-map: the search bar's row and keys, the search run, stepping and revealing
// hits, the dimmer and the result list.
//
// Index
//   [SECTION] Rules: closing, the current index, the count, highlights, paths
//   [SECTION] Stepping and revealing (Editor::step, Editor::reveal)
//   [SECTION] The bar's row: small buttons, the field, the count
//   [SECTION] The search layer of the bar
//   [SECTION] Dimmer
//   [SECTION] Result list
//   [SECTION] Remembered bar width
//
// Threading: UI thread only.
#include "app/editor/search.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/editor/shown_text.hpp"
#include "app/theme.hpp"
#include "app/toolkit/text_field.hpp"
#include "app/toolkit/tooltip.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace search {

namespace {

using a11y::Role;
using toolkit::Rect;
using toolkit::input::Key;
using toolkit::input::Modifiers;
using toolkit::text::LayoutJob;

// The bar's row: as high as the tool bar it replaces, its items 4 points apart.
constexpr float kRowHeight = 30;
constexpr float kRowGap = 4;
const ImVec2 kMagnifierCell{30, 28};
const ImVec2 kCountCell{72, 28};
const ImVec2 kSmallButtonMin{32, 24};
constexpr float kGlyphSize = 16;
constexpr float kFieldTextSize = 15;
constexpr float kFieldMinHeight = 28;
constexpr float kCountTextSize = 12.5f;
// What the field leaves to the three buttons (3 × 32 wide, 4 apart), and to the count.
constexpr float kButtonsWidth = 108;
constexpr float kCountWidth = 72;
constexpr float kNoMatchesFactor = 0.8f;

// The result list: where it hangs, its rows and the most it shows before scrolling.
const ImVec2 kListOffset{-16, 68};
constexpr float kResultRowHeight = 44;
constexpr float kListMaxHeight = 286;
constexpr float kRowInsetY = 1;
constexpr float kRowRounding = 8;
constexpr float kCurrentTint = 0.16f;
constexpr float kHoverTint = 0.08f;
const ImVec2 kKindGlyphPos{8, 7};
constexpr float kKindGlyphSize = 13;
constexpr float kTextLeft = 8;
constexpr float kTextAfterGlyph = 4;
constexpr float kSnippetTop = 6;
constexpr float kSnippetSize = 14;
constexpr float kPathBottom = 6;
constexpr float kPathSize = 11;
constexpr float kRightInset = 8;

// The dimmer: how fast it comes and goes, and how dark it gets in each look.
constexpr double kDimSeconds = 0.2;
constexpr float kDimLight = 70;
constexpr float kDimDark = 120;

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kPathJoin = "  \u203A  ";

using toolkit::text::font;

using panel::id_of;

// A topic's text as a result row names and shows it: its start, cut with "…". A row is
// one line, and a topic of megabytes would otherwise be copied, joined into the path
// and laid out whole in every frame the list shows it.
constexpr std::size_t kRowTextBytes = 1024;

std::string text_of(const MindMap& map, NodeId id) {
  const Node* node = map.node(id);
  return node ? shown_prefix(node->text, kRowTextBytes) : std::string();
}

// Line breaks as spaces: a row shows one line, and the byte positions stay the same.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return out;
}

// `job` on one row at most `max_width` wide: cut at a character boundary and ended with
// "…" in the format of the text before the cut when it does not fit.
GalleyPtr one_row(toolkit::text::TextSystem& text, LayoutJob job, float max_width) {
  GalleyPtr full = text.layout(job);
  if (full->size().x <= max_width || job.sections.empty()) return full;
  std::size_t cut = 0;
  std::size_t section = 0;
  for (std::uint32_t stop : full->caret_stops()) {
    // The "…" takes the format of the text just before the cut.
    while (section + 1 < job.sections.size() && job.sections[section].end < stop) ++section;
    const TextFormat& format = job.sections[section].format;
    const float ellipsis = text.size_of(kEllipsis, format).x;
    if (full->caret(stop).x + ellipsis > max_width) break;
    cut = stop;
  }
  LayoutJob shortened;
  shortened.text = job.text.substr(0, cut);
  TextFormat last = job.sections.front().format;
  for (const toolkit::text::Section& s : job.sections) {
    if (s.begin >= cut) break;
    shortened.sections.push_back({s.begin, std::min(s.end, cut), s.format});
    last = s.format;
  }
  shortened.append(kEllipsis, last);
  return text.layout(shortened);
}

// Senses a control on `rect`; a disabled one still reports hover, for its tooltip.
Response control(toolkit::Context& ctx, ImGuiID id, const Rect& rect, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  Response r = toolkit::widget::sense(ctx, id, rect, Sense::Click);
  if (!r.enabled) r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImGui::EndDisabled();
  return r;
}

void paint_centred(toolkit::Context& ctx, const Rect& rect, const toolkit::text::Galley& g, ImU32 color) {
  const ImVec2 c = rect.center();
  ctx.text().paint(*ImGui::GetWindowDrawList(), {c.x - g.size().x / 2, c.y - g.size().y / 2}, g, color);
}

}  // namespace

// [SECTION] Rules

void close(Search& search) {
  search.open = false;
  search.current.reset();
  search.pending_steps.reset();
  // The kept copy of the map would hold on to topics and images the map has since let
  // go; the next opening searches again.
  search.finder.discard(std::exchange(search.searched_map, {}));
  search.searched_query.reset();
  search.finder.cancel();
}

std::optional<std::size_t> current_index(const Search& search) {
  if (!search.current) return std::nullopt;
  return search.hits.index_of(*search.current);
}

Count count(std::string_view query, std::size_t hits, std::optional<std::size_t> current) {
  if (hits > 0) {
    if (current && *current < hits) return {std::to_string(*current + 1) + " of " + std::to_string(hits), false};
    return {std::to_string(hits), false};
  }
  if (!unicode::trim(query).empty()) return {"No matches", true};
  return {};
}

std::vector<std::pair<std::size_t, std::size_t>> highlights(std::string_view snippet, std::string_view query) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  const std::string needle = unicode::to_lower(unicode::trim(query));
  if (needle.empty()) return ranges;
  const std::string lowered = unicode::to_lower(snippet);
  // Positions found in the lowered copy are positions in the snippet only while the two
  // are equally long.
  if (lowered.size() != snippet.size()) return ranges;
  std::size_t from = 0;
  while (from <= lowered.size()) {
    const std::size_t at = lowered.find(needle, from);
    if (at == std::string::npos) break;
    ranges.emplace_back(at, at + needle.size());
    from = at + needle.size();
  }
  return ranges;
}

std::string path_text(const MindMap& map, const Match& hit) {
  std::vector<NodeId> ancestors = ::vornalith::search::path_ids(map, hit.id);
  std::reverse(ancestors.begin(), ancestors.end());
  std::vector<std::string> parts;
  parts.reserve(ancestors.size() + 1);
  for (NodeId id : ancestors) parts.push_back(text_of(map, id));
  if (hit.field != MatchField::Text) parts.push_back(text_of(map, hit.id));
  if (parts.empty()) return "Central topic";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kPathJoin;
    out += parts[i];
  }
  return out;
}

}  // namespace search

// [SECTION] Stepping and revealing

void Editor::step(Edits& edits, int direction) {
  // Hits of another query than the one typed, or a hit whose topic is gone (the map
  // changed while its search ran): the step waits for the hits being searched, and is
  // made from what they reveal.
  const auto wait = [&] {
    if (!search.pending_steps || search.pending_steps->query != search.query)
      search.pending_steps = search::Search::PendingSteps{search.query, 0};
    search.pending_steps->steps += direction;
  };
  if (search.searched_query != search.query) return wait();
  const std::size_t n = search.hits.size();
  if (n == 0 || direction == 0) return;
  const auto count = static_cast<std::ptrdiff_t>(n);
  // Without a current hit, +1 goes to the first hit and −1 to the last.
  std::ptrdiff_t from = direction < 0 ? 0 : -1;
  if (const std::optional<std::size_t> i = search::current_index(search)) from = static_cast<std::ptrdiff_t>(*i);
  // A non-negative remainder: stepping wraps at both ends.
  const auto target = static_cast<std::size_t>(((from + direction) % count + count) % count);
  const NodeId hit = search.hits[target].id;
  if (edits.live().node(hit) == nullptr) return wait();
  reveal(edits, hit);
}

void Editor::reveal(Edits& edits, NodeId hit) {
  const MindMap& map = edits.live();
  const std::vector<NodeId> ancestors = ::vornalith::search::path_ids(map, hit);
  if (view.focus && *view.focus != hit && std::find(ancestors.begin(), ancestors.end(), *view.focus) == ancestors.end()) {
    view.focus.reset();
    view.fit_request = true;
  }
  std::vector<NodeId> folded;
  for (NodeId id : ancestors)
    if (const Node* node = map.node(id); node && node->collapsed) folded.push_back(id);
  if (!folded.empty()) {
    if (edits.read_only()) {
      // Opening a branch to look at it is no edit of a map the user may only view: the
      // view shows it open, the map keeps it folded.
      search.opened_for_viewing.insert(folded.begin(), folded.end());
    } else {
      // Not an undo step (undoing would fold the branch over the hit again), but a
      // change to save.
      edits.untracked([&](MindMap& m) {
        for (NodeId id : folded)
          if (Node* node = m.node_mut(id)) node->collapsed = false;
      });
    }
  }
  selection.primary = hit;
  selection.extra.clear();
  selection.connection.reset();
  view.center_request = view::CenterRequest{hit, view::kCenterRetries};
  search.current = hit;
  search.scroll_to_current = true;
}

MindMap& Editor::shown_map(MindMap& map) {
  if (!read_only(map)) {
    // Edit access came back: what is open is the map's own business again.
    search.opened_for_viewing.clear();
    shown_.reset();
    return map;
  }
  if (search.opened_for_viewing.empty()) {
    shown_.reset();
    return map;
  }
  // Topics are shared with the live map; only the opened ones are copied.
  shown_ = map;
  for (NodeId id : search.opened_for_viewing)
    if (const Node* node = std::as_const(*shown_).node(id); node && node->collapsed) shown_->node_mut(id)->collapsed = false;
  return *shown_;
}

namespace search {

// [SECTION] The bar's row

bool small_button(toolkit::Context& ctx, std::string_view glyph, std::string_view name, std::string_view tooltip,
                  bool enabled) {
  const ImVec2 g = ctx.text().size_of(glyph, font(kGlyphSize));
  const ImVec2 size{std::max(kSmallButtonMin.x, g.x + 8), std::max(kSmallButtonMin.y, g.y + 2)};
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::ItemSize(size);
  const Rect rect{pos, {pos.x + size.x, pos.y + size.y}};
  const Response r = control(ctx, id_of(name), rect, enabled);
  if (r.enabled && r.hovered) {
    const bool held = GImGui->ActiveId == r.id;
    ImGui::GetWindowDrawList()->AddRectFilled(
        rect.min, rect.max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered), 8);
  }
  paint_centred(ctx, rect, *ctx.text().layout(glyph, font(kGlyphSize)),
                ImGui::GetColorU32(r.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled));
  a11y::name(ctx, r, Role::Button, name);
  toolkit::tooltip::show(ctx, r, tooltip);
  return r.clicked && r.enabled;
}

RowRequest bar_row(toolkit::Context& ctx, const Palette& palette, std::string& query, std::string_view hits_query,
                   std::size_t hits, std::optional<std::size_t> current, bool& focus_field, ImGuiID field_id,
                   bool fully_shown) {
  RowRequest request;
  panel::Row row(kRowHeight, kRowGap);
  const float width = bar_width(ctx);

  const Rect glyph = row.take(kMagnifierCell);
  paint_centred(ctx, glyph, *ctx.text().layout("\uE30C", font(kGlyphSize)), palette.accent);

  // The count tells of the hits shown: those of the query typed once they have landed.
  const Count shown = count(hits_query, hits, current);
  toolkit::text::FieldStyle style;
  style.format = font(kFieldTextSize);
  style.format.color = palette.text;
  style.hint = "Search topics, notes and comments";
  style.hint_color = palette.dim;
  style.caret_color = palette.text;
  style.padding = {6, std::max(2.0f, (kFieldMinHeight - ctx.text().row_height(style.format)) / 2)};
  const float available = width - kMagnifierCell.x - kRowGap;
  // The count's cell comes with a gap of its own, so the row keeps the bar's width (and
  // the Close button's hover tint its whole rectangle) with the count shown.
  style.width = std::max(40.0f, available - kButtonsWidth - (shown.text.empty() ? 0 : kCountWidth + kRowGap));
  const float height = std::max(kFieldMinHeight, ctx.text().row_height(style.format) + 2 * style.padding.y);
  style.position = row.take({style.width, height}).min;

  if (fully_shown && std::exchange(focus_field, false)) toolkit::text::request_field_focus(ctx.text(), field_id);
  toolkit::text::FieldInput input = ctx.field_input();
  const toolkit::text::FieldResult field = toolkit::text::text_field(ctx.text(), input, field_id, query, style);
  Response response;
  response.id = field_id;
  response.rect = {field.min, field.max};
  response.enabled = fully_shown;
  response.gained_focus = field.gained_focus;
  response.changed = field.changed;
  a11y::name(ctx, response, Role::SearchInput, "Search the map");
  // The search of this frame was asked before the field took the typing; the next one
  // asks it.
  if (field.changed) ctx.request_repaint();

  if (!shown.text.empty()) {
    const Rect cell = row.take(kCountCell);
    const ImU32 color = shown.no_matches ? palette::at(palette.dim, kNoMatchesFactor) : palette.dim;
    const GalleyPtr g = ctx.text().layout(shown.text, font(kCountTextSize));
    paint_centred(ctx, cell, *g, color);
    const Response label = toolkit::widget::sense(ctx, id_of("##search-count"), cell, Sense::Hover);
    a11y::name(ctx, label, Role::Label, shown.text);
  }

  const auto button = [&](std::string_view glyph_text, std::string_view name, std::string_view tooltip, bool enabled) {
    ImGui::SetCursorScreenPos(row.take(kSmallButtonMin).min);
    return small_button(ctx, glyph_text, name, tooltip, enabled);
  };
  if (button("\uE13C", "Previous result", "Previous  (\u21E7Enter)", hits > 0)) request.step = -1;
  if (button("\uE136", "Next result", "Next  (Enter)", hits > 0)) request.step = 1;
  if (button("\uE4F6", "Close search", "Close  (Esc)", true)) request.close = true;
  row.finish();
  return request;
}

// [SECTION] The search layer

namespace {

const char* const kFieldId = "##search-field";

// The bar's keys, taken from the frame before the field sees them; none unless the bar
// is fully shown and its field has the keyboard focus.
struct Keys {
  int step = 0;
  bool escape = false;
};

Keys take_keys(toolkit::Context& ctx, ImGuiID field_id) {
  Keys keys;
  if (!toolkit::text::field_has_focus(field_id)) return keys;
  // Shift+Enter first: the plain Enter binding would take it too.
  const bool shift_enter = ctx.consume_key(Modifiers::shift_only(), Key::Enter);
  const bool enter = ctx.consume_key(Modifiers::none(), Key::Enter);
  const bool down = ctx.consume_key(Modifiers::none(), Key::Down);
  const bool up = ctx.consume_key(Modifiers::none(), Key::Up);
  keys.escape = ctx.consume_key(Modifiers::none(), Key::Escape);
  if (enter || down)
    keys.step = 1;
  else if (shift_enter || up)
    keys.step = -1;
  return keys;
}

// Hands the frame the hits of `query` found in `searched`: they take the old hits' place
// (freed on the worker), and the hits of a new query reveal their first hit, then make
// the steps that waited for them.
void land(Editor& editor, Frame& f, Hits hits, const std::string& query, const MindMap& searched) {
  Search& s = editor.search;
  s.finder.discard(std::exchange(s.hits, std::move(hits)));
  s.searched_query = query;
  s.finder.discard(std::exchange(s.searched_map, {}));
  s.searched_map.remember(searched);
  if (s.pending_steps && s.pending_steps->query != query) s.pending_steps.reset();
  if (query != s.last_query) {
    // A first hit whose topic went while the map was searched is not revealed: the hits
    // of the map as it is now come next, and reveal theirs.
    if (!s.hits.empty() && f.live.node(s.hits.front().id) == nullptr) return;
    s.last_query = query;
    s.current.reset();
    if (!s.hits.empty()) editor.reveal(f, s.hits.front().id);
  }
  if (const std::optional<Search::PendingSteps> pending = std::exchange(s.pending_steps, std::nullopt))
    editor.step(f, pending->steps);
}

// The search of one frame: the hits the worker made are taken, and the map is searched
// again when the query or the map differs from what the hits were searched for; in the
// frame for a small map or a blank query, else on the worker.
void refresh(Editor& editor, Frame& f) {
  Search& s = editor.search;
  if (f.map.nodes.size() <= kSearchAtOnceTopics || unicode::trim(s.query).empty()) {
    s.finder.cancel();
    if (s.searched_query != s.query || !s.searched_map.same(f.map))
      land(editor, f, Hits(s.query, ::vornalith::search::search(f.map, s.query)), s.query, f.map);
    return;
  }
  if (std::optional<Finder::Found> found = s.finder.take()) {
    const std::string query = *found->hits.query();
    land(editor, f, std::move(found->hits), query, found->map);
    s.finder.discard(std::move(found->map));
  }
  if (s.searched_query == s.query && s.searched_map.same(f.map)) return;
  // The newest query wins: a search for another query is given up. One for this query
  // is let finish when only the map changed (it would never land were the map changing
  // all the time); its hits are checked where they are used, and the map is searched
  // again once they landed.
  if (!s.finder.asked() || *s.finder.asked() != s.query) s.finder.ask(s.query, f.map, s.run, f.ctx.repaint_handle());
}

}  // namespace

void bar(Editor& editor, Frame& f, bool fully_shown) {
  Search& s = editor.search;
  const ImGuiID field_id = id_of(kFieldId);
  if (fully_shown) {
    const Keys keys = take_keys(f.ctx, field_id);
    refresh(editor, f);
    if (keys.step != 0) editor.step(f, keys.step);
    if (keys.escape) {
      close(s);
      return;
    }
  }
  const RowRequest request = bar_row(f.ctx, f.palette, s.query, s.hits.query().value_or(""), s.hits.size(),
                                     current_index(s), s.focus_field, field_id, fully_shown);
  if (fully_shown && request.step != 0) editor.step(f, request.step);
  if (request.close) close(s);
  // A hit that an unfold or the end of focus mode lays out only in the next frame is
  // centred there.
  if (editor.view.center_request) f.ctx.request_repaint();
}

// [SECTION] Dimmer

namespace {

// The dimmer's strength after one step towards `on` at UI time `now`: linear over 0.2 s,
// at once under reduced motion.
float step_dim(Search& s, bool on, double now, bool reduced_motion) {
  // The frame that turns the fade starts it: however long the editor idled before, no
  // time has passed in the fade.
  double dt = s.dim_stepped_at ? std::max(0.0, now - *s.dim_stepped_at) : 0.0;
  if (on != s.dim_target) dt = 0;
  s.dim_target = on;
  s.dim_stepped_at = now;
  if (reduced_motion) {
    s.dim = on ? 1.0f : 0.0f;
  } else {
    const auto delta = static_cast<float>(dt / kDimSeconds);
    s.dim = on ? std::min(1.0f, s.dim + delta) : std::max(0.0f, s.dim - delta);
  }
  return s.dim;
}

void dimmer(Editor& editor, Frame& f) {
  Search& s = editor.search;
  const bool on = s.open && s.hits.empty();
  const float t = step_dim(s, on, f.ctx.time(), theme::reduced_motion(f.ctx.services()));
  if (t != (on ? 1.0f : 0.0f)) f.ctx.request_repaint();
  if (t <= 0) return;
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport.Pos);
  ImGui::SetNextWindowSize(viewport.Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##search-dimmer", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const Rect rect{viewport.Pos, {viewport.Pos.x + viewport.Size.x, viewport.Pos.y + viewport.Size.y}};
  const float strength = f.palette.dark ? kDimDark : kDimLight;
  const auto alpha = static_cast<int>(std::min(255.0f, std::floor(t * strength)));
  ImGui::GetWindowDrawList()->AddRectFilled(rect.min, rect.max, IM_COL32(0, 0, 0, alpha));
  const Response r = toolkit::widget::sense(f.ctx, id_of("##dimmer"), rect, Sense::Click);
  ImGui::End();
  if (r.clicked) close(s);
}

}  // namespace

// [SECTION] Result list

Response result_row(toolkit::Context& ctx, const MindMap& map, const Match& hit, std::string_view query,
                    bool is_current, const Palette& palette) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImGui::ItemSize({width, kResultRowHeight});
  const Rect rect{pos, {pos.x + width, pos.y + kResultRowHeight}};
  const Response r = toolkit::widget::sense(ctx, id_of("##result-" + std::to_string(hit.id.value)), rect, Sense::Click);
  if (r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  a11y::name(ctx, r, Role::Button, "Result: " + text_of(map, hit.id));

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (is_current || r.hovered)
    painter.AddRectFilled({rect.min.x, rect.min.y + kRowInsetY}, {rect.max.x, rect.max.y - kRowInsetY},
                          palette::at(palette.accent, is_current ? kCurrentTint : kHoverTint), kRowRounding);

  float text_left = rect.min.x + kTextLeft;
  const char* glyph = nullptr;
  switch (hit.field) {
    case MatchField::Note: glyph = "\uE348"; break;
    case MatchField::Comment: glyph = "\uE168"; break;
    case MatchField::Link: glyph = "\uE2E6"; break;
    case MatchField::Text: break;
  }
  if (glyph) {
    const GalleyPtr g = ctx.text().layout(glyph, font(kKindGlyphSize));
    ctx.text().paint(painter, {rect.min.x + kKindGlyphPos.x, rect.min.y + kKindGlyphPos.y}, *g, palette.dim);
    text_left = rect.min.x + kKindGlyphPos.x + g->size().x + kTextAfterGlyph;
  }

  // The snippet, the query's occurrences in bold accent.
  TextFormat plain = font(kSnippetSize, toolkit::fonts::kContent);
  plain.color = palette.text;
  TextFormat bold = font(kSnippetSize, toolkit::fonts::kContentBold);
  bold.color = palette.accent;
  // The row shows one line of it: a topic's whole text is the snippet of a match in it.
  const std::string snippet = one_line(shown_prefix(hit.snippet, kRowTextBytes));
  LayoutJob job;
  std::size_t at = 0;
  for (const auto& [begin, end] : highlights(snippet, query)) {
    if (begin > at) job.append(std::string_view(snippet).substr(at, begin - at), plain);
    job.append(std::string_view(snippet).substr(begin, end - begin), bold);
    at = end;
  }
  if (at < snippet.size() || job.sections.empty()) job.append(std::string_view(snippet).substr(at), plain);
  const GalleyPtr line = one_row(ctx.text(), std::move(job), rect.max.x - kRightInset - text_left);
  ctx.text().paint(painter, {text_left, rect.min.y + kSnippetTop}, *line, palette.text);

  TextFormat small = font(kPathSize);
  small.color = palette.dim;
  const GalleyPtr path = one_row(ctx.text(), LayoutJob::simple(one_line(path_text(map, hit)), small),
                                 width - kTextLeft - kRightInset);
  ctx.text().paint(painter, {rect.min.x + kTextLeft, rect.max.y - kPathBottom - path->size().y}, *path, palette.dim);
  return r;
}

namespace {

// The list's rows; only those in view are laid out. Returns the topic of a clicked row.
std::optional<NodeId> rows(Search& s, Frame& f, float width) {
  std::optional<NodeId> clicked;
  const std::string_view query = s.hits.query() ? std::string_view(*s.hits.query()) : std::string_view();
  const auto count = static_cast<int>(s.hits.size());
  const float full = static_cast<float>(count) * kResultRowHeight;
  const float height = full > kListMaxHeight ? kListMaxHeight : full;
  if (s.scroll_to_current && full > kListMaxHeight) {
    if (const std::optional<std::size_t> i = current_index(s)) {
      // Just enough to show the row.
      const float top = static_cast<float>(*i) * kResultRowHeight;
      float scroll = s.list_scroll;
      if (top < scroll) scroll = top;
      if (top + kResultRowHeight > scroll + height) scroll = top + kResultRowHeight - height;
      ImGui::SetNextWindowScroll({-1.0f, scroll});
    }
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 8);
  ImGui::BeginChild("##search-hits", {width, height}, false, ImGuiWindowFlags_NoBackground);
  s.list_scroll = ImGui::GetScrollY();
  ImGuiListClipper clipper;
  clipper.Begin(count, kResultRowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Match& hit = s.hits[static_cast<std::size_t>(i)];
      // A hit whose topic went while the map was searched again keeps its place, empty.
      if (f.map.node(hit.id) == nullptr) {
        ImGui::Dummy({width, kResultRowHeight});
        continue;
      }
      ImGui::PushID(i);
      const Response r = result_row(f.ctx, f.map, hit, query, s.current == hit.id, f.palette);
      ImGui::PopID();
      if (r.clicked) clicked = hit.id;
    }
  }
  clipper.End();
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  return clicked;
}

}  // namespace

void panel(Editor& editor, Frame& f) {
  Search& s = editor.search;
  dimmer(editor, f);
  std::optional<NodeId> clicked;
  if (s.open && !s.hits.empty()) {
    const float width = bar_width(f.ctx);
    panel::Area area(f.ctx, "##search-results", panel::anchored(f.region, panel::Anchor::TopRight, kListOffset),
                     panel::frame(f.palette), panel::Layer::Foreground);
    clicked = rows(s, f, width);
    // The list as a whole, for assistive technology: the group its rows belong to (a row
    // cut by the list's edge reaches past what shows).
    const ImGuiWindow& w = *ImGui::GetCurrentWindow();
    if (!w.Hidden)
      f.ctx.a11y().add({.id = id_of("##search-results-group"), .role = Role::Group, .name = "Search results",
                        .rect = {w.Pos, {w.Pos.x + w.Size.x, w.Pos.y + w.Size.y}}});
  }
  s.scroll_to_current = false;
  // The search bar stays over the dimmer.
  if (ImGuiWindow* tool_bar = ImGui::FindWindowByName("##tool-bar")) ImGui::BringWindowToDisplayFront(tool_bar);
  if (ImGuiWindow* list = ImGui::FindWindowByName("##search-results"); list && s.open && !s.hits.empty())
    ImGui::BringWindowToDisplayFront(list);
  if (clicked) {
    editor.reveal(f, *clicked);
    f.ctx.request_repaint();
  }
}

std::optional<Rect> results_rect(const Search& search) {
  if (!search.open || search.hits.empty()) return std::nullopt;
  const ImGuiWindow* w = ImGui::FindWindowByName("##search-results");
  if (w == nullptr || w->Hidden || !(w->Active || w->WasActive)) return std::nullopt;
  return Rect{w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
}

// [SECTION] Remembered bar width

namespace {
// Kept in the UI memory: it outlives the editor, as the window's toolbar does.
const toolkit::memory::Id kBarWidthKey = toolkit::memory::Id::of("editor-toolbar-width");
}  // namespace

float bar_width(const toolkit::Context& ctx) {
  return ctx.memory().get<float>(kBarWidthKey).value_or(kDefaultBarWidth);
}

void remember_bar_width(toolkit::Context& ctx, float width) { ctx.memory().insert(kBarWidthKey, width); }

}  // namespace search
}  // namespace vornalith::editor
