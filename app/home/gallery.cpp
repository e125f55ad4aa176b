// The central panel of the home screen: its pieces in their fixed order, the Shared with
// me body, and the gallery of local maps (header with search and view switch, the
// section's selection, cards or list rows, the empty state, empty trash).
//
// Card clicks:   a click on a card opens its map, unless the map is in the trash;
//                the star over a card flips the favourite flag and takes the press
//                from the card (it is sensed after the card, on top of it);
//                the map menu sits beside the star, rightmost.
// Only the cards inside the scroll area's visible part are sensed and painted; the
// others keep their place and their accessibility node, so a long library costs little
// more than the screenful it shows.
// Threading: UI thread only.
//
// Index
//   [SECTION] Cards
//   [SECTION] Header and empty state
//   [SECTION] Shared with me
//   [SECTION] Selection
//   [SECTION] Panel and gallery
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "app/theme.hpp"
#include "core/unicode.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

constexpr float kTitleWidth = kCardWidth - 96;
// The card's title (and the rename field in its place) ends at least this far before the
// star; the field's frame reaches a little beyond the title's text.
constexpr float kTitleBeforeControls = 12;
constexpr float kSearchWidth = 280;

// The library's maps by id for one gallery frame. A lookup checks that the remembered
// place still holds that map, since a menu may remove maps while the gallery is drawn.
class MapIndex {
 public:
  explicit MapIndex(Library& library) : library_(library) {
    places_.reserve(library.maps.size());
    for (std::size_t i = 0; i < library.maps.size(); ++i) places_.emplace(library.maps[i].id, i);
  }
  MindMap* find(std::uint64_t id) {
    auto& maps = library_.maps;
    if (auto it = places_.find(id); it != places_.end() && it->second < maps.size() && maps[it->second].id == id)
      return &maps[it->second];
    auto it = std::find_if(maps.begin(), maps.end(), [&](const MindMap& m) { return m.id == id; });
    return it == maps.end() ? nullptr : &*it;
  }

 private:
  Library& library_;
  std::unordered_map<std::uint64_t, std::size_t> places_;
};

std::string meta_text(const MindMap& map) {
  return library::format_date(map.modified) + " · " + std::to_string(map.nodes.size()) + " topics";
}

ImGuiID map_id(std::string_view kind, std::uint64_t id) {
  ImGui::PushID(kind.data(), kind.data() + kind.size());
  const ImGuiID result = ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id)));
  ImGui::PopID();
  return result;
}

// A toggle showing a glyph, tinted while selected.
Response selectable(toolkit::Context& ctx, const Palette& palette, const Rect& rect, ImGuiID id, const Galley& glyph,
                    bool selected) {
  ButtonLook look;
  look.text = palette.text;
  look.fill = selected ? palette::at(palette.accent, 0.25f) : 0;
  look.hover_fill = selected ? palette::at(palette.accent, 0.35f) : palette.faint;
  look.rounding = 6;
  return button_at(ctx, id, rect, glyph, look);
}

// [SECTION] Cards

// A filled five-pointed star of outer radius `radius`, tip up, the size of the icon
// font's star at the same size: the built-in icon font has only the outline weight. The
// inside is a fan of triangles drawn without smoothing, so that no seams show between
// them; a thin smoothed outline then softens the edge.
void filled_star(ImDrawList& painter, ImVec2 center, float radius, ImU32 color) {
  constexpr float kInner = 0.5f;  // the icon font's star is plump: inner radius / outer
  ImVec2 points[10];
  for (int i = 0; i < 10; ++i) {
    const float r = i % 2 == 0 ? radius : radius * kInner;
    const float angle = -IM_PI / 2 + static_cast<float>(i) * IM_PI / 5;
    points[i] = {center.x + r * std::cos(angle), center.y + r * std::sin(angle)};
  }
  const ImDrawListFlags flags = painter.Flags;
  painter.Flags &= ~ImDrawListFlags_AntiAliasedFill;
  for (int i = 0; i < 10; ++i) painter.AddTriangleFilled(center, points[i], points[(i + 1) % 10], color);
  painter.Flags = flags;
  painter.AddPolyline(points, 10, color, ImDrawFlags_Closed, 1.0f);
}

constexpr std::string_view kStarGlyph = "\uE46A";  // the icon font's outline star
const TextFormat kStarFormat = font(17);

ImVec2 star_size(toolkit::Context& ctx) {
  const ImVec2 glyph = ctx.text().size_of(kStarGlyph, kStarFormat);
  return {glyph.x + 8, glyph.y + 4};
}

// The favourite star of a card in the control area; a click flips the flag. The outline
// is the icon font's star; the filled star, which that font has not, is drawn.
void star(toolkit::Context& ctx, const Palette& palette, MindMap& map, RightToLeft& place, HomeAction& action) {
  const TextFormat& format = kStarFormat;
  const GalleyPtr glyph = galley(ctx, kStarGlyph, format);
  const Rect rect = place.take(star_size(ctx));
  const Response r = toolkit::widget::sense(ctx, map_id("star", map.id), rect, toolkit::widget::Sense::Click);
  if (map.favorite) {
    // The star's points span 0.8 of the size across; its centre lies a little below the
    // middle of its box.
    const float radius = 0.8f * format.size / (2 * std::sin(0.4f * IM_PI));
    filled_star(*ImGui::GetWindowDrawList(), {rect.center().x, rect.center().y + 0.1f * radius}, radius, kStarGold);
  } else {
    paint_center(ctx, *ImGui::GetWindowDrawList(), rect.center(), *glyph, palette.dim);
  }
  a11y::name(ctx, r, Role::Button, std::string(map.favorite ? "Unfavorite: " : "Favorite: ") + map.title);
  tooltip(ctx, r, "Favorite");
  if (r.clicked) {
    map.favorite = !map.favorite;
    action = HomeAction::Changed;
  }
}

void card(toolkit::Context& ctx, HomeState& state, const Palette& palette, Library& library, MindMap& map,
          const Rect& rect, UnixSeconds now, HomeAction& action) {
  const Response r = toolkit::widget::sense(ctx, map_id("card", map.id), rect, toolkit::widget::Sense::Click);
  a11y::name(ctx, r, Role::Button, "Open map: " + map.title);
  if (r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const float l = rect.min.x, t = rect.min.y, rr = rect.max.x, b = rect.max.y;
  card_back(painter, palette, rect, r.hovered);
  thumbnail(ctx, painter, map, {{l + 4, t + 4}, {rr - 4, t + kBandHeight - 4}}, palette);
  if (map.cloud) {
    const ImVec2 c{rr - 18, t + 18};
    painter.AddCircleFilled(c, 12, palette.panel);
    paint_center(ctx, painter, c, *galley(ctx, "\uE4D6", font(14)), palette.accent);
  }
  card_edge(painter, palette, rect, r.hovered);

  // While the map is renamed its field stands in the title's row and replaces the title.
  // The control area from (right − 70, top + 146) to (right − 8, top + 176), laid out from
  // its right edge: the menu button, then the star of a map not in the trash. The title
  // keeps clear of them, its "…" never touching the star.
  RightToLeft place{.right = rr - 8, .center_y = t + 161};
  const float controls_left =
      place.right - map_menu_button_size(ctx).x - (map.trashed ? 0 : place.gap + star_size(ctx).x);
  const float title_width = std::min(kTitleWidth, controls_left - kTitleBeforeControls - (l + 16));
  const bool renaming = state.rename && state.rename->map == map.id;
  const TextFormat title_font = font(15.5f, toolkit::fonts::kContentBold);
  const Rect title_place{{l + 16, t + 148}, {l + 16 + title_width, t + 148 + ctx.text().row_height(title_font)}};
  if (!renaming)
    paint(ctx, painter, title_place.min,
          *galley(ctx, home::fit(ctx, map.title, title_font, title_width), title_font), palette.text);
  const GalleyPtr meta = galley(ctx, meta_text(map), font(12.5f));
  paint(ctx, painter, {l + 16, b - 16 - meta->size().y}, *meta, palette.dim);

  const std::uint64_t id = map.id;
  const bool trashed = map.trashed;
  const float menu = state.map_menu(ctx, palette, library, id, now, action, place.right, place.center_y, title_place);
  if (menu > 0) place.right -= menu + place.gap;
  // The menu may have removed or moved the map.
  MindMap* still = nullptr;
  for (MindMap& m : library.maps)
    if (m.id == id) still = &m;
  if (still && !trashed) star(ctx, palette, *still, place, action);

  if (r.clicked && !trashed) action = HomeAction::open(id);
}

void card_grid(toolkit::Context& ctx, HomeState& state, const Palette& palette, Library& library,
               const std::vector<std::uint64_t>& ids, UnixSeconds now, HomeAction& action) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const std::size_t per_line =
      std::max<std::size_t>(1, static_cast<std::size_t>((width + kCardGap) / (kCardWidth + kCardGap)));
  MapIndex index(library);
  std::size_t placed = 0;
  for (const std::uint64_t id : ids) {
    MindMap* map = index.find(id);
    if (!map) continue;  // removed earlier in this frame
    const float x = origin.x + static_cast<float>(placed % per_line) * (kCardWidth + kCardGap);
    const float y = origin.y + static_cast<float>(placed / per_line) * (kCardHeight + kCardGap);
    ++placed;
    const Rect rect{{x, y}, {x + kCardWidth, y + kCardHeight}};
    if (ImGui::IsRectVisible(rect.min, {rect.max.x, rect.max.y + 6})) {
      card(ctx, state, palette, library, *map, rect, now, action);
    } else {
      ctx.a11y().add({.id = map_id("card", id), .role = Role::Button, .name = "Open map: " + map->title,
                      .rect = rect});
    }
  }
  const std::size_t lines = (placed + per_line - 1) / per_line;
  const float height = lines == 0 ? 0 : static_cast<float>(lines) * (kCardHeight + kCardGap) - kCardGap;
  ImGui::ItemSize({width, height});
}

// [SECTION] Header and empty state

// The search field: rounded, ringed in the accent while it has the keyboard focus.
// Escape in it clears the query, and Escape in the empty field leaves it.
void search_field(toolkit::Context& ctx, HomeState& state, const Palette& palette, ImVec2 at, float width,
                  float height, toolkit::text::FieldStyle field) {
  const ImGuiID id = ImGui::GetID("##search-maps");
  if (toolkit::text::field_has_focus(id) && ctx.consume_key({}, toolkit::input::Key::Escape)) {
    if (state.search.empty())
      ImGui::ClearActiveID();
    else
      state.search.clear();
  }
  constexpr float kRounding = 8;
  const Rect rect{at, {at.x + width, at.y + height}};
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(rect.min, rect.max, palette.faint, kRounding);
  field.position = at;
  field.width = width;
  const toolkit::text::FieldResult f =
      text_input(ctx, id, state.search, field, Role::SearchInput, "Search maps");
  if (f.focused)
    painter.AddRect({rect.min.x - 1, rect.min.y - 1}, {rect.max.x + 1, rect.max.y + 1}, palette.accent,
                    kRounding + 1, 0, 2);
  else
    painter.AddRect({rect.min.x + 0.5f, rect.min.y + 0.5f}, {rect.max.x - 0.5f, rect.max.y - 0.5f}, palette.border,
                    kRounding - 0.5f);
}

void header(toolkit::Context& ctx, HomeState& state, const Palette& palette, Library& library, HomeAction& action) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float right = pos.x + ImGui::GetContentRegionAvail().x;
  const GalleyPtr title = galley(ctx, home::gallery_title(state.section), font(19, toolkit::fonts::kBold));

  toolkit::text::FieldStyle field;
  field.format = font(14);
  field.format.color = palette.text;
  field.padding = {8, 5};
  field.hint = "🔍  Search maps";
  field.hint_color = palette.dim;
  field.caret_color = palette.text;
  const float field_height = ctx.text().row_height(field.format) + 2 * field.padding.y;
  const float height = std::max(title->size().y, field_height);
  const float mid = pos.y + height / 2;

  paint_left_center(ctx, *ImGui::GetWindowDrawList(), {pos.x, mid}, *title, palette.text);

  // The controls on the right come first, so the search field takes only the room they
  // leave: in a narrow window it shrinks rather than running under the view switch.
  RightToLeft place{.right = right, .center_y = mid, .gap = 4};
  const auto toggle = [&](std::string_view glyph, std::string_view name, bool selected) {
    const GalleyPtr g = galley(ctx, glyph, font(15));
    const ImVec2 size{std::max(28.0f, g->size().x + 12), std::max(26.0f, g->size().y + 6)};
    const Response r = selectable(ctx, palette, place.take(size), ImGui::GetID(name.data(), name.data() + name.size()),
                                  *g, selected);
    a11y::name(ctx, r, Role::Button, std::string(name));
    tooltip(ctx, r, name);
    return r.clicked;
  };
  // The icon font's list and grid: U+2630 and U+229E are in none of the built-in fonts.
  if (toggle("\uE2F0", "List view", !state.grid)) state.grid = false;
  if (toggle("\uE296", "Grid view", state.grid)) state.grid = true;
  const bool any_trashed =
      std::any_of(library.maps.begin(), library.maps.end(), [](const MindMap& m) { return m.trashed; });
  if (state.section == HomeSection::Trash && any_trashed) {
    place.gap = 8;
    const ButtonLook look{.format = font(14), .text = palette.text, .fill = palette.faint,
                          .hover_fill = palette.border, .rounding = 6, .padding = {10, 5}};
    const GalleyPtr g = galley(ctx, "Empty trash", look.format);
    place.right -= 4;
    const Response r = button_at(ctx, ImGui::GetID("##empty-trash"), place.take(button_size(*g, look)), *g, look);
    a11y::name(ctx, r, Role::Button, "Empty trash");
    if (r.clicked) {
      // Every trashed map goes, those the search hides included.
      std::erase_if(library.maps, [](const MindMap& m) { return m.trashed; });
      action = HomeAction::Changed;
    }
  }
  const float field_left = pos.x + title->size().x + 12;
  const float room = place.right - 12 + place.gap - field_left;
  constexpr float kNarrowestSearch = 60;
  search_field(ctx, state, palette, {field_left, mid - field_height / 2},
               std::max(kNarrowestSearch, std::min(kSearchWidth, room)), field_height, field);
  ImGui::SetCursorScreenPos(pos);
  ImGui::ItemSize({right - pos.x, height});
}

// Home lists only the user's own maps; when the library holds maps that others shared
// (listed under All maps and Shared with you), "No maps yet" would be untrue there.
std::string_view empty_text(HomeSection section, bool searching, bool others_maps) {
  switch (section) {
    case HomeSection::Favorites: return "Star a map to keep it here.";
    case HomeSection::Trash: return "Trash is empty.";
    default:
      if (searching) return "No maps match your search.";
      if (section == HomeSection::Home && others_maps) return "No maps of your own yet. Create your first one above.";
      return "No maps yet. Create your first one above.";
  }
}

void empty_state(toolkit::Context& ctx, const Palette& palette, HomeSection section, bool searching,
                 bool others_maps) {
  space(30);
  const GalleyPtr g = galley(ctx, empty_text(section, searching, others_maps), font(15));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at{pos.x + std::max(0.0f, (width - g->size().x) / 2), pos.y};
  paint(ctx, *ImGui::GetWindowDrawList(), at, *g, palette.dim);
  ctx.a11y().add({.id = ImGui::GetID("##empty-state"), .role = Role::Label, .name = g->text(),
                  .rect = {at, {at.x + g->size().x, at.y + g->size().y}}});
  ImGui::ItemSize({width, g->size().y});
}

// [SECTION] Shared with me

// The pass at which the Shared with me body was last drawn, kept in the UI's temporary
// memory, so that entering the section asks the cloud for fresh lists once.
constexpr std::string_view kSharedRefreshKey = "home-shared-refresh";

void shared_body(toolkit::Context& ctx, HomeState& state, const Palette& palette, const Library& library,
                 const HomeHub& hub, UnixSeconds now, HomeAction& action) {
  state.shared_header(ctx, palette, hub);
  space(10);
  state.link_row(ctx, palette, hub, action);
  space(18);
  if (!hub.signed_in()) {
    label(ctx, "Sign in (bottom left) to see maps people share with you.", font(14), palette.dim);
    return;
  }
  const int pass = ImGui::GetFrameCount();
  const toolkit::memory::Id key = toolkit::memory::Id::of(kSharedRefreshKey);
  const std::optional<int> last = ctx.memory().get<int>(key);
  const bool entered = !last || (*last != pass && *last != pass - 1);
  if (entered && hub.has_token()) hub.collab->refresh_lists();
  ctx.memory().insert(key, pass);

  state.invitations(ctx, palette, now, hub, false, action);
  const bool shown = state.shared_with_you(ctx, palette, library, hub, false, action);
  if (hub.invites.empty() && !shown)
    label(ctx, "Nothing shared with you yet. Maps people invite you to, or that you open from a link, appear here.",
          font(14), palette.dim);
}

}  // namespace

// [SECTION] Selection

namespace home {

std::string_view gallery_title(HomeSection section) {
  switch (section) {
    case HomeSection::Home: return "Your maps";
    case HomeSection::AllMaps: return "All maps";
    case HomeSection::Favorites: return "Favorites";
    case HomeSection::Trash: return "Trash";
    case HomeSection::SharedWithMe: return "";
  }
  return "";  // unreachable: every section is listed above
}

std::vector<std::uint64_t> selection(const Library& library, HomeSection section, std::string_view search) {
  std::vector<std::uint64_t> ids;
  if (section == HomeSection::SharedWithMe) return ids;
  const std::string query = unicode::to_lower(unicode::trim(search));
  for (const MindMap* m : library.recent()) {
    bool in = false;
    switch (section) {
      case HomeSection::Home:
        // Maps others shared with the user live under All maps, not among the user's own.
        in = !m->trashed && (!m->cloud || m->cloud->role == "owner");
        break;
      case HomeSection::AllMaps: in = !m->trashed; break;
      case HomeSection::Favorites: in = m->favorite && !m->trashed; break;
      case HomeSection::Trash: in = m->trashed; break;
      case HomeSection::SharedWithMe: break;
    }
    if (!in) continue;
    if (!query.empty() && unicode::to_lower(m->title).find(query) == std::string::npos) continue;
    ids.push_back(m->id);
    if (section == HomeSection::Home && query.empty() && ids.size() == kHomeLimit) break;
  }
  return ids;
}

}  // namespace home

// [SECTION] Panel and gallery

void HomeState::ui(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub, Library& library,
                   UnixSeconds now, HomeAction& action) {
  // One scroll area per section: ImGui keeps a scroll position per window, so each
  // section keeps its own, and one scrolled far down never opens another past its search
  // field.
  const std::string scroll_name = "##home-scroll-" + std::to_string(static_cast<int>(section));
  ScrollArea scroll(scroll_name.c_str());
  if (hub.has_token() && !hub.account()->email_verified) {
    {
      FramedBlock banner(palette::at(kAmber, palette.dark ? 0.14f : 0.10f), IM_COL32(0xF5, 0x9E, 0x0B, 128), 1, 12,
                         {14, 10});
      verify_banner(ctx, palette, hub);
    }
    space(14);
  }
  if (section == HomeSection::Home) invitations(ctx, palette, now, hub, true, action);
  top_bar(ctx, palette, library, now, action);
  space(12);
  if (section == HomeSection::Home) hero(ctx, palette, library, now, action);
  if (templates_open) {
    label(ctx, "Templates", font(19, toolkit::fonts::kBold), palette.text);
    space(6);
    templates(ctx, palette, library, now, action);
    space(20);
  }
  if (section == HomeSection::SharedWithMe)
    shared_body(ctx, *this, palette, library, hub, now, action);
  else
    gallery(ctx, palette, library, now, action);
  if (section == HomeSection::Home) shared_with_you(ctx, palette, library, hub, true, action);
  space(40);
}

void HomeState::gallery(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                        HomeAction& action) {
  header(ctx, *this, palette, library, action);
  space(10);
  const std::vector<std::uint64_t> ids = home::selection(library, section, search);
  if (ids.empty()) {
    const bool others_maps = std::any_of(library.maps.begin(), library.maps.end(), [](const MindMap& m) {
      return !m.trashed && m.cloud && m.cloud->role != "owner";
    });
    empty_state(ctx, palette, section, !unicode::trim(search).empty(), others_maps);
  } else if (grid) {
    card_grid(ctx, *this, palette, library, ids, now, action);
  } else {
    MapIndex index(library);
    for (const std::uint64_t id : ids)
      if (MindMap* map = index.find(id)) row(ctx, palette, library, *map, now, action);
  }
}

void HomeState::row(toolkit::Context& ctx, const Palette& palette, Library& library, MindMap& row_map,
                    UnixSeconds now, HomeAction& action) {
  const MindMap* map = &row_map;
  const std::uint64_t id = map->id;
  const bool trashed = map->trashed;
  const std::string name = "Open map: " + map->title;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Titles and meta texts are one line each, so a row's height is known without laying
  // them out; rows off screen lay out nothing.
  const TextFormat title_font = font(15, toolkit::fonts::kBold);
  const TextFormat meta_font = font(12.5f);
  const float content =
      std::max({24.0f, ctx.text().row_height(title_font), ctx.text().row_height(meta_font)});
  const Rect rect{pos, {pos.x + width, pos.y + content + 20}};
  ImGui::ItemSize({width, rect.height()});

  if (ImGui::IsRectVisible(rect.min, rect.max)) {
    // The whole row opens its map, as a card does; the menu is sensed after it, on top.
    const Response r = toolkit::widget::sense(ctx, map_id("row", id), rect, toolkit::widget::Sense::Click);
    a11y::name(ctx, r, Role::Button, name);
    if (r.hovered && !trashed) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    const GalleyPtr title = galley(ctx, map->title, title_font);
    const GalleyPtr meta = galley(ctx, meta_text(*map), meta_font);
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(rect.min, rect.max, r.hovered ? palette.faint : palette.panel, 12);
    const float stroke = r.hovered ? 2 : 1;
    painter.AddRect({rect.min.x + stroke / 2, rect.min.y + stroke / 2},
                    {rect.max.x - stroke / 2, rect.max.y - stroke / 2}, r.hovered ? palette.accent : palette.border,
                    12 - stroke / 2, 0, stroke);
    const float mid = pos.y + 10 + content / 2;
    float x = pos.x + 16;
    theme::paint_logo(painter, {x, mid - 12}, {x + 28, mid + 12});
    x += 28 + 8;
    // While the map is renamed its field takes the title's place, at least as wide as a
    // card's title, and the meta text moves along after it.
    const bool renaming = rename && rename->map == id;
    const float title_width = renaming ? std::max(title->size().x, kTitleWidth) : title->size().x;
    const float title_height = ctx.text().row_height(title_font);
    const Rect title_place{{x, mid - title_height / 2}, {x + title_width, mid + title_height / 2}};
    if (!renaming) paint_left_center(ctx, painter, {x, mid}, *title, palette.text);
    x += title_width + (renaming ? 16 : 8);
    paint_left_center(ctx, painter, {x, mid}, *meta, palette.dim);
    (void)map_menu(ctx, palette, library, id, now, action, rect.max.x - 16, mid, title_place);
    if (r.clicked && !trashed) action = HomeAction::open(id);
  } else {
    ctx.a11y().add({.id = map_id("row", id), .role = Role::Button, .name = name, .rect = rect});
  }
  space(6);
}

}  // namespace vornalith
