// The splash (a calm waiting screen) and the first-run welcome with its two tiles.
// Threading: UI thread only.
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/a11y.hpp"
#include "app/login/look.hpp"
#include "app/theme.hpp"

namespace vornalith {

using toolkit::Rect;
using toolkit::a11y_recorder::Role;
using toolkit::widget::Response;
using namespace login::look;

namespace {
const toolkit::memory::Id kWelcomeHeightId = toolkit::memory::Id::of("login-welcome-height");
const toolkit::memory::Id kWelcomeRoomId = toolkit::memory::Id::of("login-welcome-room");
const toolkit::memory::Id kWelcomeMovedId = toolkit::memory::Id::of("login-welcome-moved");
constexpr float kWelcomeDefaultHeight = 420;
constexpr float kTilesSideBySide = 420;
}  // namespace

namespace login {

void splash(toolkit::Context& ctx, std::string_view status) {
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  background(painter, {origin, {origin.x + size.x, origin.y + size.y}});
  const float cx = origin.x + size.x / 2, cy = origin.y + size.y / 2;
  theme::paint_logo(painter, {cx - 48, cy - 46 - 40}, {cx + 48, cy - 46 + 40});
  paint_center(ctx, painter, {cx, cy + 12}, "Vornalith", fmt(28, true), kText);
  paint_center(ctx, painter, {cx, cy + 44}, status, fmt(14), kSecondary);
  spinner(ctx, {{cx - 10, cy + 72}, {cx + 10, cy + 92}}, kLink);
  ctx.a11y().add({.id = ImGui::GetID("##splash-status"), .role = Role::Label, .name = std::string(status),
                  .rect = {{cx - 100, cy + 34}, {cx + 100, cy + 54}}});
}

Response tile(toolkit::Context& ctx, std::string_view icon, std::string_view title, std::string_view text, float width,
              bool accent) {
  const Rect rect = take(width, 132);
  const ImGuiID id = ImGui::GetID(title.data(), title.data() + title.size());
  Response r = toolkit::widget::sense(ctx, id, rect, toolkit::widget::Sense::Click);
  const bool focused = focus::stop(ctx, id, false);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (accent) {
    painter.AddRectFilled(rect.min, rect.max, palette::at(kAccent, 0.16f), 16);
    painter.AddRect(rect.min, rect.max, palette::at(kLightViolet, r.hovered ? 0.9f : 0.6f), 16, 0, 1.5f);
  } else {
    painter.AddRectFilled(rect.min, rect.max, kControlFill, 16);
    painter.AddRect(rect.min, rect.max, r.hovered ? palette::at(kLightViolet, 0.9f) : kControlOutline, 16, 0, 1);
  }
  paint_text(ctx, painter, {rect.min.x + 18, rect.min.y + 18}, *galley(ctx, icon, fmt(24)), kText);
  paint_text(ctx, painter, {rect.min.x + 18, rect.min.y + 56}, *galley(ctx, title, fmt(15, true)), kText);
  paint_text(ctx, painter, {rect.min.x + 18, rect.min.y + 80}, *galley(ctx, text, fmt(12.5f), width - 36),
             kSecondary);
  if (focused) focus::ring(painter, rect, 18);
  if (r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  a11y::name(ctx, r, Role::Button, title);
  r.clicked = r.clicked || focus::activated(ctx, id);
  return r;
}

}  // namespace login

LoginWelcome LoginState::welcome(toolkit::Context& ctx, const collab::Account& account,
                                 const std::optional<std::pair<cloud::LinkKind, std::string>>& link) {
  using namespace login;
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  focus::begin(ctx);
  background(*ImGui::GetWindowDrawList(), {origin, {origin.x + size.x, origin.y + size.y}});
  std::optional<ScrollStyle> scroll_style(std::in_place);
  ImGui::BeginChild("##welcome-scroll", size, false, ImGuiWindowFlags_NoBackground);
  scroll_style.reset();  // read by the scroll bar as the area begins
  const float available = ImGui::GetContentRegionAvail().x;
  const float width = welcome_width(available);
  const float remembered = remembered_height(ctx, kWelcomeHeightId, kWelcomeDefaultHeight);
  const float top = top_space(ImGui::GetContentRegionAvail().y, remembered);
  ImGui::SetCursorPos({std::round((available - width) / 2), top});
  LoginWelcome choice = LoginWelcome::NoChoice;
  const float height = std::round(card_frame(ctx, width, SlideIn{}, [](float) {}, [&](float content) {
    wrapped(ctx, greeting(account.name), fmt(22, true), kText, content);
    gap(2);
    wrapped(ctx, "How would you like to start?", fmt(14), kSecondary, content);
    if (link && link->first == cloud::LinkKind::Verification) {
      gap(12);
      note(ctx, kTeal, kGlyphEnvelope, "We sent a link to " + link->second + " to confirm your email.", content);
    }
    gap(18);
    const bool stacked = content < kTilesSideBySide;
    const float tile_width = stacked ? content : (content - 12) / 2;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    if (tile(ctx, "🗺", "Start with examples", "A quick tour map and a project plan to explore and edit.", tile_width,
             true)
            .clicked) {
      choice = LoginWelcome::Examples;
    }
    if (!stacked) ImGui::SetCursorScreenPos({start.x + tile_width + 12, start.y});
    if (tile(ctx, "✨", "Start blank", "An empty library. Create your first map from Home.", tile_width, false)
            .clicked) {
      choice = LoginWelcome::Blank;
    }
  }));
  // A card of another height is centred again from the next frame on. And the scroll area
  // decides its scroll bar from the content of the frame before: after the card or the
  // window changed size (a first run's default height, the window manager sizing a new
  // window), the frame that centred the card still shows the bar the old place needed,
  // so frames follow until one comes after a frame that moved nothing.
  const float room = ImGui::GetWindowHeight();
  const bool moved = height != remembered || room != ctx.memory().get<float>(kWelcomeRoomId).value_or(-1);
  if (moved || ctx.memory().get<bool>(kWelcomeMovedId).value_or(true)) ctx.request_repaint();
  ctx.memory().insert(kWelcomeMovedId, moved);
  ctx.memory().insert(kWelcomeRoomId, room);
  ctx.memory().insert(kWelcomeHeightId, height);
  // As much room under the card as over it, the item spacing ImGui adds before this
  // counted in: a card centred in the window fills it exactly and shows no scroll bar.
  ImGui::Dummy({1, std::max(0.0f, top - ImGui::GetStyle().ItemSpacing.y)});
  ImGui::EndChild();
  focus::end(ctx);
  return choice;
}

}  // namespace vornalith
