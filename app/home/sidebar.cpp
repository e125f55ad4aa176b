// The home sidebar: the brand row, the five section rows with their counts, and, laid
// out from the bottom edge upwards, the storage note, the account button or the sign-in
// block, and the theme button.
//
// Section rows:  pointer over a row -> a light tint; the current section -> accent tint;
//                a click on a row -> that section (the current one again changes nothing).
// Counts are taken from the library and the hub in every frame; nothing is cached, so a
// favourite starred or a map trashed shows in the counts of the next frame.
// Threading: UI thread only.
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "app/login/look.hpp"
#include "app/theme.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

struct SectionRow {
  std::string_view label;  // emoji, two spaces, name
  std::string_view name;   // the accessible name: the label after its two spaces
  HomeSection section;
};

constexpr std::array<SectionRow, 5> kSectionRows{{
    {"🏠  Home", "Home", HomeSection::Home},
    {"🗺  All maps", "All maps", HomeSection::AllMaps},
    {"⭐  Favorites", "Favorites", HomeSection::Favorites},
    {"👥  Shared with me", "Shared with me", HomeSection::SharedWithMe},
    {"🗑  Trash", "Trash", HomeSection::Trash},
}};

constexpr float kRowHeight = 40;
constexpr float kRowGap = 2;
constexpr float kAccountHeight = 48;
constexpr float kAccountPopupGap = 6;  // between the account button and its popup

void brand_row(toolkit::Context& ctx, const Palette& palette) {
  const ImVec2 kLogo{40, 34};
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  theme::paint_logo(painter, pos, {pos.x + kLogo.x, pos.y + kLogo.y});
  const GalleyPtr name = galley(ctx, "Vornalith", font(22, toolkit::fonts::kBold));
  const float height = std::max(kLogo.y, name->size().y);
  paint_left_center(ctx, painter, {pos.x + kLogo.x + 8, pos.y + height / 2}, *name, palette.fixed);
  ImGui::ItemSize({kLogo.x + 8 + name->size().x, height});
}

void section_row(toolkit::Context& ctx, HomeState& state, const Palette& palette, const SectionRow& row,
                 std::optional<std::size_t> count) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const Rect rect{pos, {pos.x + ImGui::GetContentRegionAvail().x, pos.y + kRowHeight}};
  ImGui::ItemSize({rect.width(), rect.height()});
  const Response r = toolkit::widget::sense(ctx, ImGui::GetID(row.name.data(), row.name.data() + row.name.size()),
                                            rect, toolkit::widget::Sense::Click);
  a11y::name(ctx, r, Role::Tab, std::string(row.name));

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (state.section == row.section)
    painter.AddRectFilled(rect.min, rect.max, palette::at(palette.accent, 0.45f), 10);
  else if (r.hovered)
    painter.AddRectFilled(rect.min, rect.max, white(14), 10);
  const float mid = rect.center().y;
  paint_left_center(ctx, painter, {rect.min.x + 14, mid}, *galley(ctx, row.label, font(15.5f)), palette.fixed);
  if (count)
    paint_right_center(ctx, painter, {rect.max.x - 14, mid}, *galley(ctx, std::to_string(*count), font(13)),
                       palette::at(palette.fixed, 0.55f));
  if (r.clicked) state.section = row.section;
}

// The account popup's frame: the toolkit's menu look (panel fill, a 1-point border, the
// style's popup rounding) over the floating cards' shadow. ImGui draws no shadows, so the
// popup's own fill is switched off and the frame is painted, shadow first, as its first
// shapes; the clip is widened for the shadow, which lies outside the window.
const ImVec2 kPopupShadowOffset{0, 4};
constexpr float kPopupShadowBlur = 16;

void popup_frame(const Palette& palette) {
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const Rect rect{ImGui::GetWindowPos(),
                  {ImGui::GetWindowPos().x + ImGui::GetWindowWidth(), ImGui::GetWindowPos().y + ImGui::GetWindowHeight()}};
  const float rounding = ImGui::GetStyle().PopupRounding;
  painter.PushClipRectFullScreen();
  soft_shadow(painter, rect, rounding, palette.shadow, kPopupShadowOffset, kPopupShadowBlur);
  painter.AddRectFilled(rect.min, rect.max, palette.panel, rounding);
  painter.AddRect(rect.min, rect.max, palette.border, rounding, 0, 1);
  painter.PopClipRect();
}

// The account button of a signed-in user; a click opens the account popup. The popup is
// ImGui's: it closes on a click outside it (a click on the button included, which the
// open popup keeps from reaching the button), and nothing of ours remembers it open, so
// it never comes back by itself on returning to home or signing in again.
void account_button(toolkit::Context& ctx, HomeState& state, const Palette& palette, const HomeHub& hub,
                    const Rect& rect) {
  const collab::Account account = *hub.account();
  const ImGuiID popup = ImGui::GetID("##account-popup");
  const bool open = ImGui::IsPopupOpen(popup, 0);

  const Response r = toolkit::widget::sense(ctx, ImGui::GetID("##account-button"), rect,
                                            toolkit::widget::Sense::Click);
  a11y::name(ctx, r, Role::Button, "Account menu");
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (open)
    painter.AddRectFilled(rect.min, rect.max, white(20), 12);
  else if (r.hovered)
    painter.AddRectFilled(rect.min, rect.max, white(12), 12);

  const std::string name = display_name(account.name, account.email);
  const float mid = rect.center().y;
  const ImVec2 avatar_centre{rect.min.x + 22, mid};
  home::avatar(ctx, painter, name, presence_color(account.color, palette.accent), avatar_centre, 16);
  if (!account.email_verified) {
    const ImVec2 dot{avatar_centre.x + 11.5f, avatar_centre.y - 11.5f};
    painter.AddCircleFilled(dot, 4.5f, kAmber);
    painter.AddCircle(dot, 4.5f + 0.75f, palette.deepest, 0, 1.5f);
  }

  const float left = rect.min.x + 46;
  const float width = (rect.max.x - 26) - left;
  const TextFormat first = font(13.5f, toolkit::fonts::kBold);
  const TextFormat second = font(11.5f);
  const std::string line2 = account.connecting ? std::string("Connecting…") : account.email;
  paint_left_center(ctx, painter, {left, mid - 8}, *galley(ctx, home::fit(ctx, name, first, width), first),
                    palette.fixed);
  paint_left_center(ctx, painter, {left, mid + 9}, *galley(ctx, home::fit(ctx, line2, second, width), second),
                    palette::at(palette.fixed, 0.55f));
  const std::string_view chevron = open ? "\uE136" : "\uE13C";
  paint_center(ctx, painter, {rect.max.x - 12, mid}, *galley(ctx, chevron, font(13)),
               palette::at(palette.fixed, 0.6f));

  if (r.clicked && !open) {
    ImGui::OpenPopupEx(popup);
    ctx.request_repaint();  // a popup sizes itself unseen in its first frame
  }
  if (!ImGui::IsPopupOpen(popup, 0)) return;
  // The popup stands kAccountPopupGap above the button, at least as wide as it.
  ImGui::SetNextWindowPos({rect.min.x, rect.min.y - kAccountPopupGap}, ImGuiCond_Always, {0, 1});
  ImGui::SetNextWindowSizeConstraints({rect.width(), 0}, {rect.width() + 120, 600});
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
  const bool shown = ImGui::BeginPopupEx(popup, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                                    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove);
  ImGui::PopStyleColor(2);
  if (!shown) return;
  popup_frame(palette);
  if (state.account(ctx, palette, hub)) ImGui::CloseCurrentPopup();
  // ImGui fits a self-sizing window to the contents of the frame before, so contents
  // that grew or shrank ("Sign out" asking first) show clipped until one more frame is
  // painted: ask for it instead of waiting for the pointer to move.
  const float content = ImGui::GetCursorPosY();
  float& last = ctx.memory().get_or_insert_with<float>(toolkit::memory::Id::of(popup), [] { return 0.0f; });
  if (content != last || ImGui::IsWindowAppearing()) ctx.request_repaint();
  last = content;
  ImGui::EndPopup();
}

// Starts the browser sign-in with Google through the hub, as the sign-in card's provider
// buttons do; a click while one is waiting starts it again (the cloud client cancels the
// waiting one first). Without a hub (a test of the bare screen) there is nothing to start.
void start_google_sign_in(toolkit::Context& ctx, const HomeHub& hub) {
  if (hub.collab) login::start_provider(ctx, *hub.collab, static_cast<std::uint8_t>(PendingSignIn::Google));
}

}  // namespace

namespace home {

std::optional<std::size_t> section_count(const std::vector<MindMap>& maps, HomeSection section,
                                         std::size_t invitations) {
  switch (section) {
    case HomeSection::Home:
      return std::nullopt;
    case HomeSection::AllMaps:
      return static_cast<std::size_t>(std::count_if(maps.begin(), maps.end(), [](const MindMap& m) {
        return !m.trashed;
      }));
    case HomeSection::Favorites:
      return static_cast<std::size_t>(std::count_if(maps.begin(), maps.end(), [](const MindMap& m) {
        return m.favorite && !m.trashed;
      }));
    case HomeSection::SharedWithMe:
      return invitations == 0 ? std::nullopt : std::optional<std::size_t>(invitations);
    case HomeSection::Trash:
      return static_cast<std::size_t>(std::count_if(maps.begin(), maps.end(), [](const MindMap& m) {
        return m.trashed;
      }));
  }
  return std::nullopt;  // unreachable: every section is listed above
}

}  // namespace home

void HomeState::sidebar(toolkit::Context& ctx, const Palette& palette, const std::vector<MindMap>& maps,
                        const HomeHub& hub, HomeAction& action) {
  brand_row(ctx, palette);
  space(26);
  for (const SectionRow& row : kSectionRows) {
    section_row(ctx, *this, palette, row, home::section_count(maps, row.section, hub.invites.size()));
    space(kRowGap);
  }

  // The rest of the panel, laid out from its bottom edge upwards.
  const ImVec2 window = ImGui::GetWindowPos();
  const float left = window.x + ImGui::GetWindowContentRegionMin().x;
  const float width = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
  float bottom = window.y + ImGui::GetWindowContentRegionMax().y;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const auto above = [&](float height) {
    const Rect r{{left, bottom - height}, {left + width, bottom}};
    bottom -= height + kItemGap;
    return r;
  };
  const auto note = [&](std::string_view text, float size, float alpha) {
    const GalleyPtr g = galley(ctx, text, font(size), width);
    paint(ctx, painter, above(g->size().y).min, *g, palette::at(palette.fixed, alpha));
  };

  note(hub.signed_in() ? "Shared maps sync live · the rest stay on this device"
                      : "Developer library · these maps stay on this device",
       11.5f, 0.5f);
  bottom -= 6;
  if (hub.signed_in()) {
    account_button(ctx, *this, palette, hub, above(kAccountHeight));
  } else {
    if (hub.emulators()) bottom -= test_sign_in(ctx, hub, {left, bottom}, width);
    const bool waiting = hub.collab && hub.collab->signing_in();
    ButtonLook look{.format = font(14), .text = kWhite, .fill = palette.accent,
                    .hover_fill = palette::mix(palette.accent, kWhite, 0.88f)};
    const GalleyPtr g = galley(ctx, waiting ? "Waiting for Google…" : "Sign in with Google", look.format);
    const ImVec2 size = button_size(*g, look);
    const Rect r = above(size.y);
    const Response b = button_at(ctx, ImGui::GetID("##sign-in-google"), {r.min, {r.min.x + size.x, r.max.y}}, *g,
                                 look);
    a11y::name(ctx, b, Role::Button, "Sign in with Google");
    if (b.clicked) start_google_sign_in(ctx, hub);
    note("Sign in to share maps and edit together", 11.5f, 0.6f);
  }
  bottom -= 6;

  ButtonLook theme_look{.format = font(14), .text = palette.fixed, .fill = white(16), .hover_fill = white(28)};
  // The sun is the icon font's: U+2600 is no colour emoji by default and is in none of
  // the built-in fonts. The moon is an emoji, drawn from the colour emoji font.
  const GalleyPtr label = galley(ctx, palette.dark ? "\uE472  Light mode" : "🌙  Dark mode", theme_look.format);
  const ImVec2 size = button_size(*label, theme_look);
  const Rect r = above(size.y);
  const Response t = button_at(ctx, ImGui::GetID("##theme"), {r.min, {r.min.x + size.x, r.max.y}}, *label,
                               theme_look);
  a11y::name(ctx, t, Role::Button, "Toggle dark mode");
  if (t.clicked) action = HomeAction::ToggleDark;
}

}  // namespace vornalith
