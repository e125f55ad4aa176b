// Shared with me: the section's header with its Refresh button, the row into which a
// share link is pasted, the cards of the maps other people shared with the user (in the
// section and as a strip at the bottom of Home), and the role pill these cards and the
// invitation cards share.
//
// Which maps are listed: the cloud map list's maps that the user does not own, then the
// library's linked maps that the list does not hold yet (a map just opened from a link
// or an invitation), newest first. A card opens the map's local copy when the library
// has one (even a trashed one), else asks the hub to open it from the cloud.
// Threading: UI thread only.
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

constexpr float kLinkFieldWidth = 360;
constexpr std::size_t kMinLinkId = 8;
// The longest a database key may be, in bytes: an id beyond it names no map. The id's
// letters and digits are one byte each.
constexpr std::size_t kMaxLinkId = 768;

// One shared map as the cards show it: views into the hub's list and the library, which
// outlive the frame's drawing.
struct SharedItem {
  std::string_view cloud_id;
  std::string_view title;
  std::string_view role;
  std::string_view owner;
};

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::vector<SharedItem> shared_items(const Library& library, const HomeHub& hub) {
  std::vector<SharedItem> items;
  std::unordered_set<std::string_view> listed;
  for (const cloud::ListedMap& m : hub.shared) {
    if (m.role == "owner") continue;
    if (!listed.insert(m.id).second) continue;  // one card per map
    items.push_back({m.id, m.title, m.role, m.owner});
  }
  for (const MindMap* map : library.recent()) {
    if (!map->cloud || map->cloud->role == "owner" || map->trashed) continue;
    if (!listed.insert(map->cloud->id).second) continue;
    items.push_back({map->cloud->id, map->title, map->cloud->role, {}});
  }
  return items;
}

// The first library map linked to each cloud map id, trashed ones included.
class LocalCopies {
 public:
  explicit LocalCopies(const Library& library) {
    for (const MindMap& m : library.maps)
      if (m.cloud) first_.try_emplace(m.cloud->id, &m);
  }
  [[nodiscard]] const MindMap* find(std::string_view cloud_id) const {
    const auto it = first_.find(cloud_id);
    return it == first_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const MindMap*> first_;
};

ImGuiID item_id(std::string_view cloud_id) {
  ImGui::PushID("shared-card");
  const ImGuiID id = ImGui::GetID(cloud_id.data(), cloud_id.data() + cloud_id.size());
  ImGui::PopID();
  return id;
}

void shared_card(toolkit::Context& ctx, const Palette& palette, const MindMap* local, const SharedItem& item,
                 const Rect& rect, HomeAction& action) {
  const std::string_view title = local ? std::string_view(local->title) : item.title;
  const Response r = toolkit::widget::sense(ctx, item_id(item.cloud_id), rect, toolkit::widget::Sense::Click);
  a11y::name(ctx, r, Role::Button, "Open shared map: " + std::string(title));
  if (r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const float l = rect.min.x, t = rect.min.y, rr = rect.max.x, b = rect.max.y;
  card_back(painter, palette, rect, r.hovered);
  if (local) {
    thumbnail(ctx, painter, *local, {{l + 4, t + 4}, {rr - 4, t + kBandHeight - 4}}, palette);
  } else {
    const ImVec2 centre{(l + rr) / 2, t + kBandHeight / 2};
    paint_center(ctx, painter, {centre.x, centre.y - 8}, *galley(ctx, "\uE4D6", font(28)),
                 palette::at(palette.accent, 0.7f));
    paint_center(ctx, painter, {centre.x, centre.y + 20}, *galley(ctx, "Opens from the cloud", font(12)),
                 palette.dim);
  }
  home::role_pill(ctx, painter, palette, item.role, {l + 12, t + 12});
  card_edge(painter, palette, rect, r.hovered);

  const float text_width = kCardWidth - 32;
  const TextFormat title_font = font(15.5f, toolkit::fonts::kContentBold);
  paint(ctx, painter, {l + 16, t + 148}, *galley(ctx, home::fit(ctx, title, title_font, text_width), title_font),
        palette.text);
  const TextFormat sub_font = font(12.5f);
  const std::string sub = item.owner.empty() ? std::string("Shared with you") : "From " + std::string(item.owner);
  const GalleyPtr subtitle = galley(ctx, home::fit(ctx, sub, sub_font, text_width), sub_font);
  paint(ctx, painter, {l + 16, b - 16 - subtitle->size().y}, *subtitle, palette.dim);

  if (r.clicked) action = local ? HomeAction::open(local->id) : HomeAction::open_shared(std::string(item.cloud_id));
}

}  // namespace

namespace home {

std::optional<std::string> link_id(std::string_view text) {
  const std::size_t at = text.find("cloud=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + 6);
  std::size_t n = 0;
  while (n < rest.size() && ascii_alnum(rest[n])) ++n;
  // An id longer than a database key can be names no map: refused here rather than sent.
  if (n < kMinLinkId || n > kMaxLinkId) return std::nullopt;
  return std::string(rest.substr(0, n));
}

void role_pill(toolkit::Context& ctx, ImDrawList& painter, const Palette& palette, std::string_view role,
               ImVec2 top_left) {
  const GalleyPtr g = galley(ctx, role == "editor" ? "Can edit" : "Can view", font(11.5f));
  const ImVec2 max{top_left.x + g->size().x + 16, top_left.y + g->size().y + 8};
  painter.AddRectFilled(top_left, max, palette.panel, 10);
  painter.AddRect({top_left.x + 0.5f, top_left.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f}, palette.border, 9.5f);
  paint(ctx, painter, {top_left.x + 8, top_left.y + 4}, *g, palette.text);
}

}  // namespace home

void HomeState::shared_header(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub) {
  const GalleyPtr title = galley(ctx, "Shared with me", font(19, toolkit::fonts::kBold));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  float height = title->size().y;
  const GalleyPtr glyph = galley(ctx, "\uE038", font(15));
  const ImVec2 button{glyph->size().x + 12, glyph->size().y + 8};
  height = std::max(height, button.y);
  const float mid = pos.y + height / 2;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  paint_left_center(ctx, painter, {pos.x, mid}, *title, palette.text);
  ctx.a11y().add({.id = ImGui::GetID("##shared-title"), .role = Role::Label, .name = "Shared with me",
                  .rect = {{pos.x, mid - title->size().y / 2}, {pos.x + title->size().x, mid + title->size().y / 2}}});
  if (hub.has_token()) {
    const float x = pos.x + title->size().x + 8;
    const Rect rect{{x, mid - button.y / 2}, {x + button.x, mid + button.y / 2}};
    const ButtonLook look{.format = font(15), .text = palette.dim, .hover_fill = palette.faint, .rounding = 6};
    const Response r = button_at(ctx, ImGui::GetID("##refresh-shared"), rect, *glyph, look);
    a11y::name(ctx, r, Role::Button, "Refresh shared maps");
    tooltip(ctx, r, "Refresh");
    if (r.clicked) hub.collab->refresh_lists();
  }
  ImGui::ItemSize({ImGui::GetContentRegionAvail().x, height});
}

void HomeState::link_row(toolkit::Context& ctx, const Palette& palette, const HomeHub&, HomeAction& action) {
  toolkit::text::FieldStyle field;
  field.format = font(14);
  field.format.color = palette.text;
  field.width = kLinkFieldWidth;
  field.padding = {8, 5};
  field.background = palette.faint;
  field.border = palette.border;
  field.hint = "Paste a shared map link";
  field.hint_color = palette.dim;
  field.caret_color = palette.text;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float field_height = ctx.text().row_height(field.format) + 2 * field.padding.y;
  const GalleyPtr open_text = galley(ctx, "Open", font(14));
  const ButtonLook enabled_look{.format = font(14), .text = kWhite, .fill = palette.accent,
                                .hover_fill = palette::at(palette.accent, 0.85f), .rounding = 8, .padding = {14, 5}};
  const ImVec2 button = button_size(*open_text, enabled_look);
  const float height = std::max(field_height, button.y);
  const float mid = pos.y + height / 2;
  field.position = ImVec2{pos.x, mid - field_height / 2};
  (void)text_input(ctx, ImGui::GetID("##shared-link"), link, field, Role::TextInput, "Shared map link");

  // Read after the field, so that a link pasted in this frame counts at once.
  const std::optional<std::string> id = home::link_id(link);
  const float x = pos.x + kLinkFieldWidth + 8;
  const Rect rect{{x, mid - button.y / 2}, {x + button.x, mid + button.y / 2}};
  const ImGuiID button_id = ImGui::GetID("##open-shared-link");
  if (id) {
    const Response r = button_at(ctx, button_id, rect, *open_text, enabled_look);
    a11y::name(ctx, r, Role::Button, "Open shared link");
    if (r.clicked) {
      action = HomeAction::open_shared(*id);
      link.clear();
    }
  } else {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(rect.min, rect.max, palette.faint, 8);
    paint_center(ctx, painter, rect.center(), *open_text, palette.dim);
    Response r;
    r.id = button_id;
    r.rect = rect;
    r.enabled = false;
    a11y::name(ctx, r, Role::Button, "Open shared link");
  }
  ImGui::ItemSize({ImGui::GetContentRegionAvail().x, height});
}

bool HomeState::shared_with_you(toolkit::Context& ctx, const Palette& palette, const Library& library,
                                const HomeHub& hub, bool home_form, HomeAction& action) {
  const std::vector<SharedItem> items = shared_items(library, hub);
  if (items.empty()) return false;
  if (home_form) space(30);
  label(ctx, "Shared with you", font(home_form ? 19 : 16, toolkit::fonts::kBold), palette.text);
  space(10);

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const std::size_t per_line =
      std::max<std::size_t>(1, static_cast<std::size_t>((width + kCardGap) / (kCardWidth + kCardGap)));
  const LocalCopies copies(library);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MindMap* local = copies.find(items[i].cloud_id);
    const float x = origin.x + static_cast<float>(i % per_line) * (kCardWidth + kCardGap);
    const float y = origin.y + static_cast<float>(i / per_line) * (kCardHeight + kCardGap);
    const Rect rect{{x, y}, {x + kCardWidth, y + kCardHeight}};
    if (ImGui::IsRectVisible(rect.min, {rect.max.x, rect.max.y + 6})) {
      shared_card(ctx, palette, local, items[i], rect, action);
    } else {
      // Out of sight: only its place and its accessible node.
      ctx.a11y().add({.id = item_id(items[i].cloud_id), .role = Role::Button,
                      .name = "Open shared map: " + std::string(local ? std::string_view(local->title) : items[i].title),
                      .rect = rect});
    }
  }
  const std::size_t lines = (items.size() + per_line - 1) / per_line;
  ImGui::ItemSize({width, static_cast<float>(lines) * (kCardHeight + kCardGap) - kCardGap});
  return true;
}

}  // namespace vornalith
