// Invitations on home: one card per invitation the user received (who invited, which map
// with its preview once the hub has it, the role, how long ago), with Accept and
// Decline, and the age texts of `home::ago`.
//
// Any number of invitations may arrive (anyone who owns a map may invite any address):
// only the cards in the scroll area's view are laid out, and only they (with a few beside
// them) get previews; the others keep their room, so the list scrolls as a whole.
//
// Entrance: a card fades in and slides up over 0.45 s from the first frame it is visible
// in (a card scrolled out of view waits); the first-seen times live in the UI's temporary
// memory and keep only the ids of current invitations (looked over once they outnumber
// them), so an invitation that leaves and comes back animates again.
// With reduced motion the card only fades.
//
// Decline removes the user's invitation and the owner's pending record in one request
// (through the hub, only while signed in) and drops the card at once; the invitation
// comes back only if a later list still holds it.
//
// With an address not yet proven, the user reads only waiting markers: a card then says
// that an invitation waits, and no more (no map, title, sender or role), until the
// address is verified; its Decline takes the marker away.
// Threading: UI thread only.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "app/theme.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

// Invitation cards are larger than map cards: they hold the sender and two buttons.
constexpr float kInviteWidth = 268;
constexpr float kInviteHeight = 300;
constexpr float kInviteGap = 20;
constexpr float kInviteBandHeight = 140;
constexpr double kEntranceSeconds = 0.45;
constexpr float kEntranceDrop = 12;
constexpr float kGlowBlur = 24;
// Up to this many invitations, every card out of view is named for a reader.
constexpr std::size_t kNamedOutOfView = 100;

// Cloud map id -> UI time at which its card was first drawn.
using FirstSeen = std::map<std::string, double>;
constexpr std::string_view kFirstSeenKey = "home-invitations-first-seen";

ImGuiID card_id(std::string_view kind, const std::string& cloud_id) {
  ImGui::PushID(kind.data(), kind.data() + kind.size());
  const ImGuiID id = ImGui::GetID(cloud_id.data(), cloud_id.data() + cloud_id.size());
  ImGui::PopID();
  return id;
}

// Multiplies every vertex added to `painter` since `first` by `alpha` (colours are
// premultiplied, so all four channels scale).
void fade(ImDrawList& painter, int first, float alpha) {
  for (int i = first; i < painter.VtxBuffer.Size; ++i) {
    ImDrawVert& v = painter.VtxBuffer[i];
    v.col = palette::at(v.col, alpha);
  }
}

std::string sender_line(const cloud::Invite& invite) {
  if (!invite.from_name.empty() && !invite.from_email.empty())
    return "From " + invite.from_name + " · " + invite.from_email;
  if (!invite.from_name.empty()) return "From " + invite.from_name;
  if (!invite.from_email.empty()) return "From " + invite.from_email;
  return "An invitation";
}

// A waiting marker, all an unproven address may read, knows only when it was sent: no
// map, title, sender or role.
bool is_marker(const cloud::Invite& invite) {
  return invite.role.empty() && invite.title.empty() && invite.from_name.empty() && invite.from_email.empty();
}

std::string title_of(const cloud::Invite& invite) {
  if (is_marker(invite)) return "An invitation is waiting";
  return invite.title.empty() ? std::string("A shared map") : invite.title;
}

// The age text of an invitation; none when its record had no time.
std::optional<std::string> age_of(const cloud::Invite& invite, UnixSeconds now) {
  if (invite.at <= 0) return std::nullopt;
  return home::ago(invite.at / 1000, now);
}

std::string card_name(const cloud::Invite& invite, UnixSeconds now) {
  const std::optional<std::string> age = age_of(invite, now);
  if (is_marker(invite)) return "An invitation is waiting" + (age ? ", sent " + *age : std::string());
  std::string name = "Invitation: " + title_of(invite);
  // Only the parts of the sender the record holds: never an empty "from ,".
  if (!invite.from_name.empty() || !invite.from_email.empty()) {
    name += ", from ";
    name += invite.from_name.empty() ? invite.from_email
            : invite.from_email.empty() ? invite.from_name
                                        : invite.from_name + " · " + invite.from_email;
  }
  if (!invite.role.empty()) name += invite.role == "editor" ? ", you can edit" : ", you can view";
  if (age) name += ", invited " + *age;
  return name;
}

struct CardResult {
  bool accept = false;
  bool decline = false;
};

CardResult invitation_card(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub,
                           const cloud::Invite& invite, bool verified, UnixSeconds now, const Rect& rect) {
  CardResult result;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const float l = rect.min.x, t = rect.min.y, rr = rect.max.x, b = rect.max.y;
  const float w = rect.width();
  const std::string title = title_of(invite);

  const float glow = palette.dark ? 0.25f : 0.14f;
  soft_shadow(painter, rect, 16, palette::at(palette::rgb(0x5B, 0x4B, 0xF5), glow), {0, 8}, kGlowBlur);
  painter.AddRectFilled(rect.min, rect.max, palette.panel, 16);
  painter.AddRectFilled(rect.min, {rr, t + kInviteBandHeight}, palette.faint, 16, ImDrawFlags_RoundCornersTop);
  if (const MindMap* preview = hub.preview(invite.map)) {
    // Previews are not library maps: their thumbnails are kept apart from the library's.
    const std::uint64_t key = std::hash<std::string>{}(invite.map) | (std::uint64_t{1} << 63);
    thumbnail(ctx, painter, *preview, {{l + 6, t + 6}, {rr - 6, t + kInviteBandHeight - 6}}, palette, key);
  } else {
    const ImVec2 centre{(l + rr) / 2, t + kInviteBandHeight / 2};
    paint_center(ctx, painter, {centre.x, centre.y - 10}, *galley(ctx, verified ? "\uE4D6" : "\uE214", font(28)),
                 palette::at(palette.accent, 0.7f));
    const GalleyPtr g = galley(ctx, verified ? "Loading preview…" : "Verify your email to see it", font(12));
    const ImVec2 at{centre.x, centre.y + 20};
    paint_center(ctx, painter, at, *g, palette.dim);
    const ImVec2 half{g->size().x / 2, g->size().y / 2};
    ctx.a11y().add({.id = card_id("placeholder", invite.map), .role = Role::Label, .name = g->text(),
                    .rect = {{at.x - half.x, at.y - half.y}, {at.x + half.x, at.y + half.y}}});
  }
  if (!invite.role.empty()) home::role_pill(ctx, painter, palette, invite.role, {l + 12, t + 12});
  painter.AddRect({l + 0.75f, t + 0.75f}, {rr - 0.75f, b - 0.75f}, palette::at(palette.accent, 0.55f), 15.25f, 0,
                  1.5f);

  const TextFormat title_font = font(15.5f, toolkit::fonts::kContentBold);
  paint(ctx, painter, {l + 16, t + 152}, *galley(ctx, home::fit(ctx, title, title_font, w - 32), title_font),
        palette.text);

  const bool marker = is_marker(invite);
  if (!marker) {
    const std::string& sender = invite.from_name.empty() ? invite.from_email : invite.from_name;
    home::avatar(ctx, painter, sender, presence_color(home::sender_color(sender), palette.accent), {l + 26, t + 186},
                 10);
    const TextFormat sender_font = font(12.5f);
    paint_left_center(ctx, painter, {l + 42, t + 186},
                      *galley(ctx, home::fit(ctx, sender_line(invite), sender_font, w - 58), sender_font), palette.dim);
  }

  if (const std::optional<std::string> age = age_of(invite, now)) {
    // A marker has no sender row: its time takes that row's place.
    paint_left_center(ctx, painter, {l + 16, t + (marker ? 186 : 206)},
                      *galley(ctx, (marker ? "Sent " : "Invited ") + *age, font(12)), palette::at(palette.dim, 0.85f));
  }

  ctx.a11y().add(
      {.id = card_id("invitation", invite.map), .role = Role::Group, .name = card_name(invite, now), .rect = rect});

  // The bottom row, from (left + 16, bottom − 46) to (right − 16, bottom − 12).
  const float row_mid = b - 29;
  RightToLeft place{.right = rr - 16, .center_y = row_mid};
  const GalleyPtr decline_text = galley(ctx, "Decline", font(13));
  const ButtonLook decline_look{.format = font(13), .text = palette.dim, .hover_fill = palette.faint,
                                .rounding = 8, .padding = {8, 4}, .min_size = {0, 32}};
  const Response decline = button_at(ctx, card_id("decline", invite.map),
                                     place.take(button_size(*decline_text, decline_look)), *decline_text,
                                     decline_look);
  a11y::name(ctx, decline, Role::Button, "Decline: " + title);
  result.decline = decline.clicked;

  if (verified) {
    const GalleyPtr accept_text = galley(ctx, "Accept", font(14, toolkit::fonts::kBold));
    const ButtonLook accept_look{.format = font(14, toolkit::fonts::kBold), .text = kWhite, .fill = palette.accent,
                                 .hover_fill = palette::at(palette.accent, 0.88f), .rounding = 10,
                                 .padding = {14, 6}, .min_size = {96, 32}};
    const ImVec2 size = button_size(*accept_text, accept_look);
    const Rect at{{l + 16, row_mid - size.y / 2}, {l + 16 + size.x, row_mid + size.y / 2}};
    const Response accept = button_at(ctx, card_id("accept", invite.map), at, *accept_text, accept_look);
    a11y::name(ctx, accept, Role::Button, "Accept: " + title);
    if (accept.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    result.accept = accept.clicked;
  } else {
    const GalleyPtr g = galley(ctx, "Verify your email to accept", font(12.5f));
    paint_left_center(ctx, painter, {l + 16, row_mid}, *g, palette.dim);
    ctx.a11y().add({.id = card_id("verify", invite.map), .role = Role::Label, .name = g->text(),
                    .rect = {{l + 16, row_mid - g->size().y / 2}, {l + 16 + g->size().x, row_mid + g->size().y / 2}}});
  }
  return result;
}

}  // namespace

namespace home {

std::string ago(UnixSeconds then, UnixSeconds now) {
  const std::int64_t d = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(then);
  if (d < 60) return "just now";
  if (d < 3600) return std::to_string(d / 60) + " min ago";
  if (d < 86'400) return std::to_string(d / 3600) + " h ago";
  if (d < 172'800) return "yesterday";
  if (d < 604'800) return std::to_string(d / 86'400) + " days ago";
  return "on " + library::format_date(then);
}

std::string sender_color(std::string_view sender) {
  std::uint32_t h = 7;
  for (const char c : sender) h = h * 31 + static_cast<unsigned char>(c);
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(h & 0xFFFFFF));
  return text;
}

}  // namespace home

void HomeHub::decline(const std::string& cloud_id) const {
  if (collab)
    collab->decline_invite(cloud_id);
  else if (drop_invite)
    drop_invite(cloud_id);
}

void HomeState::invitations(toolkit::Context& ctx, const Palette& palette, UnixSeconds now, const HomeHub& hub,
                            bool home_form, HomeAction& action) {
  static const toolkit::memory::Id kFirstSeenId = toolkit::memory::Id::of(kFirstSeenKey);
  if (hub.invites.empty()) {
    // Nothing is drawn, but the invitations left: one that comes back enters again.
    if (FirstSeen* seen = ctx.memory().find<FirstSeen>(kFirstSeenId)) seen->clear();
    return;
  }
  const std::optional<collab::Account> account = hub.account();
  const bool verified = account && account->email_verified;

  {  // The header: the title and a badge with the number of invitations.
    const GalleyPtr title = galley(ctx, "Invited to collaborate", font(home_form ? 19 : 16, toolkit::fonts::kBold));
    const GalleyPtr count = galley(ctx, std::to_string(hub.invites.size()), font(12, toolkit::fonts::kBold));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 badge{count->size().x + 14, count->size().y + 2};
    const float height = std::max(title->size().y, badge.y);
    const float mid = pos.y + height / 2;
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    paint_left_center(ctx, painter, {pos.x, mid}, *title, palette.text);
    const ImVec2 badge_min{pos.x + title->size().x + 8, mid - badge.y / 2};
    painter.AddRectFilled(badge_min, {badge_min.x + badge.x, badge_min.y + badge.y}, palette.accent, 10);
    paint(ctx, painter, {badge_min.x + 7, badge_min.y + 1}, *count, kWhite);
    ctx.a11y().add({.id = ImGui::GetID("##invitations-title"), .role = Role::Label,
                    .name = "Invited to collaborate (" + count->text() + ")",
                    .rect = {{pos.x, pos.y}, {badge_min.x + badge.x, pos.y + height}}});
    ImGui::ItemSize({ImGui::GetContentRegionAvail().x, height});
    space(10);
  }

  FirstSeen& first_seen = ctx.memory().get_or_insert_with<FirstSeen>(kFirstSeenId, [] { return FirstSeen{}; });
  const bool reduced = theme::reduced_motion(ctx.services());
  const double ui_now = ctx.time();

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const std::size_t per_line =
      std::max<std::size_t>(1, static_cast<std::size_t>((width + kInviteGap) / (kInviteWidth + kInviteGap)));
  const std::size_t count = hub.invites.size();
  const std::size_t lines = (count + per_line - 1) / per_line;
  bool animating = false;
  std::optional<std::string> declined;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  // Only the lines of cards in the scroll area's view are laid out (a card entering from
  // below counts from where it is drawn, up to its drop lower), and the line below them
  // is named for a reader, who can tell there is more; the rest keep their room, so the
  // list scrolls as a whole, and its cost is the cards in view, not the count. A short
  // list names every card out of view, so a reader hears all of it.
  const float pitch = kInviteHeight + kInviteGap;
  const ImVec2 clip_min = painter.GetClipRectMin(), clip_max = painter.GetClipRectMax();
  const auto line_at = [&](float y) {
    const float line = std::floor((y - origin.y) / pitch);
    return static_cast<std::size_t>(std::clamp(line, 0.0f, static_cast<float>(lines)));
  };
  const std::size_t first = std::min(count, line_at(clip_min.y - kEntranceDrop - 8) * per_line);
  const std::size_t last = std::min(count, (line_at(clip_max.y) + 2) * per_line);
  const bool name_all = count <= kNamedOutOfView;
  // A card's glow spreads past its sides, and the first card of a line stands at the
  // scroll area's left edge, whose clip cut the glow there (a hard edge on one side, a
  // soft one on the other). The clip reaches into the panel's margin on the left while
  // the cards are drawn; its top and bottom still hide cards scrolled out of view, and
  // the scroll bar on the right is left alone.
  ImGui::PushClipRect({clip_min.x - kGlowBlur / 2, clip_min.y}, clip_max, false);
  for (std::size_t i = name_all ? 0 : first; i < (name_all ? count : last); ++i) {
    const cloud::Invite& invite = hub.invites[i];
    const float x = origin.x + static_cast<float>(i % per_line) * (kInviteWidth + kInviteGap);
    const float y = origin.y + static_cast<float>(i / per_line) * pitch;
    const Rect place{{x, y}, {x + kInviteWidth, y + kInviteHeight}};
    // A card scrolled out of view has not been seen: its entrance waits until it shows.
    if (!ImGui::IsRectVisible(place.min, {place.max.x, place.max.y + kEntranceDrop + 8})) {
      ctx.a11y().add(
          {.id = card_id("invitation", invite.map), .role = Role::Group, .name = card_name(invite, now), .rect = place});
      continue;
    }
    const double seen = first_seen.try_emplace(invite.map, ui_now).first->second;
    const double p = std::clamp((ui_now - seen) / kEntranceSeconds, 0.0, 1.0);
    if (p < 1) animating = true;
    const float e = static_cast<float>(1 - (1 - p) * (1 - p) * (1 - p));
    const float drop = reduced ? 0 : (1 - e) * kEntranceDrop;
    // Drawn where it shows (moved down while it enters), then faded as one.
    const Rect rect{{x, y + drop}, {x + kInviteWidth, y + drop + kInviteHeight}};
    const int first_vertex = painter.VtxBuffer.Size;
    const CardResult r = invitation_card(ctx, palette, hub, invite, verified, now, rect);
    if (e < 1) fade(painter, first_vertex, e);
    if (r.accept) action = HomeAction::open_shared(invite.map);
    if (r.decline) declined = invite.map;
  }
  ImGui::PopClipRect();
  ImGui::ItemSize({width, static_cast<float>(lines) * pitch - kInviteGap});
  // Previews are made for the cards in view (and a few beside them) only.
  if (hub.collab) hub.collab->show_invitations(first, last);

  // Only current invitations keep their first-seen time. Entries are made for cards that
  // showed, so they are looked over only once they outnumber the invitations (one that
  // left while others stay may then keep its time until then); a declined one goes now.
  if (first_seen.size() > count) {
    std::set<std::string_view> current;
    for (const cloud::Invite& inv : hub.invites) current.insert(inv.map);
    std::erase_if(first_seen, [&](const auto& entry) { return !current.contains(entry.first); });
  }
  if (declined) first_seen.erase(*declined);
  if (animating) ctx.request_repaint();
  space(home_form ? 26 : 22);
  // Last: the hub's list, which `hub.invites` views, changes here.
  if (declined) hub.decline(*declined);
}

}  // namespace vornalith
