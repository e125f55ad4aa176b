// The share panel: its frame, header and footer, the three bodies, and the shared body's
// invite form, people, pending invitations and general access.
//
// Index
//   [SECTION] Small pieces: text, buttons, fields, spinner
//   [SECTION] Rules
//   [SECTION] Controls: role picker, avatar
//   [SECTION] Shared body
//   [SECTION] Panel
//
// Threading: UI thread only.
#include "app/editor/share.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

#include "app/a11y.hpp"
#include "app/cloud/email.hpp"
#include "app/cloud/records.hpp"
#include "app/collab/access_writes.hpp"
#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/editor/presence.hpp"
#include "app/editor/toolbar.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::share {

namespace {

using a11y::Role;
using panel::kWhite;
using toolkit::Rect;

// [SECTION] Small pieces

constexpr ImU32 kMessageRed = IM_COL32(0xE0, 0x4F, 0x4F, 255);
const ImVec2 kOffset{-16, 68};
constexpr float kWidth = 380;
const ImVec2 kSpacing{4, 8};
// The frame's margin alone puts the header's glyph and the last row on the rounded edge:
// both keep this much more room from it.
constexpr float kEdgeRoom = 4;
constexpr float kAvatar = 24;
constexpr double kReadEvery = 4.0;
// While a choice of the owner's waits for its fate, the access list is read this often,
// so that what it made shows as soon as it lands.
constexpr double kReadUnsettledEvery = 1.0;
// "● here now": none of the built-in fonts has U+25CF and the icon font's circle is an
// outline, so the dot is drawn as a disc in a cell of its own before the words; the
// label's accessible name keeps the dot.
constexpr std::string_view kHereNow = "\u25CF here now";
constexpr std::string_view kHereNowWords = " here now";
constexpr float kHereDotCell = 0.62f;    // the dot's cell, in ems
constexpr float kHereDotRadius = 0.25f;  // in ems

TextFormat font(float size, std::string_view family = toolkit::fonts::kProportional) {
  TextFormat format;
  format.family = std::string(family);
  format.size = size;
  return format;
}

using panel::id_of;

// The width left on the current line of the panel.
float room() { return std::max(1.0f, ImGui::GetContentRegionAvail().x); }

// A label at the layout cursor, wrapped at `wrap`, with its accessibility node.
Rect text(Frame& f, std::string_view s, const TextFormat& format, ImU32 color, float wrap = 0) {
  const GalleyPtr g = f.ctx.text().layout(s, format, wrap > 0 ? wrap : std::numeric_limits<float>::infinity());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(g->size());
  const Rect rect{pos, {pos.x + g->size().x, pos.y + g->size().y}};
  f.ctx.text().paint(*ImGui::GetWindowDrawList(), pos, *g, color);
  f.ctx.a11y().add({.id = id_of(std::string("##label-") + std::string(s)), .role = Role::Label,
                    .name = std::string(s), .rect = rect});
  return rect;
}

// The width of "● here now" at `format`.
float here_now_width(Frame& f, const TextFormat& format) {
  return kHereDotCell * format.size + f.ctx.text().size_of(kHereNowWords, format).x;
}

// "● here now" at the layout cursor, in `color`, with its accessibility node.
Rect here_now(Frame& f, const TextFormat& format, ImU32 color) {
  const GalleyPtr g = f.ctx.text().layout(kHereNowWords, format, std::numeric_limits<float>::infinity());
  const float cell = kHereDotCell * format.size;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({cell + g->size().x, g->size().y});
  const Rect rect{pos, {pos.x + cell + g->size().x, pos.y + g->size().y}};
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddCircleFilled({pos.x + cell / 2, pos.y + g->size().y / 2}, kHereDotRadius * format.size, color);
  f.ctx.text().paint(painter, {pos.x + cell, pos.y}, *g, color);
  f.ctx.a11y().add({.id = id_of(std::string("##label-") + std::string(kHereNow)), .role = Role::Label,
                    .name = std::string(kHereNow), .rect = rect});
  return rect;
}

// A paragraph of the body: 12.5 points, dim, wrapped at the panel's width.
void paragraph(Frame& f, std::string_view s) { text(f, s, font(12.5f), f.palette.dim, room()); }

struct ButtonLook {
  TextFormat format = font(12.5f);
  ImU32 text = 0;  // 0: the palette's text colour
  ImU32 fill = 0;  // 0: frameless
  bool selected = false;
  ImVec2 padding{10, 5};
  ImVec2 min_size{0, 0};
};

// A button at the layout cursor showing `label`, named `name` for accessibility.
Response button(Frame& f, std::string_view id, std::string_view label, std::string_view name,
                const ButtonLook& look, bool enabled = true, Role role = Role::Button) {
  const GalleyPtr g = f.ctx.text().layout(label, look.format);
  const ImVec2 size{std::max(look.min_size.x, g->size().x + 2 * look.padding.x),
                    std::max(look.min_size.y, g->size().y + 2 * look.padding.y)};
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  const Rect rect{pos, {pos.x + size.x, pos.y + size.y}};
  ImGui::BeginDisabled(!enabled);
  Response r = toolkit::widget::sense(f.ctx, id_of(id), rect, Sense::Click);
  ImGui::EndDisabled();
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (look.selected) painter.AddRectFilled(rect.min, rect.max, palette::at(f.palette.accent, 0.2f), 8);
  if (look.fill != 0) painter.AddRectFilled(rect.min, rect.max, look.fill, 8);
  if (r.hovered && r.enabled) painter.AddRectFilled(rect.min, rect.max, palette::at(f.palette.text, 0.08f), 8);
  ImU32 color = look.text != 0 ? look.text : f.palette.text;
  if (!r.enabled) color = f.palette.dim;
  const ImVec2 c = rect.center();
  f.ctx.text().paint(painter, {c.x - g->size().x / 2, c.y - g->size().y / 2}, *g, color);
  a11y::name(f.ctx, r, role, name);
  r.clicked = r.clicked && r.enabled;
  return r;
}

// A framed button with white text on the accent, `height` tall when given (else its own).
Response strong_button(Frame& f, std::string_view label, std::string_view name = {}, float height = 0) {
  ButtonLook look;
  look.format = font(13, toolkit::fonts::kBold);
  look.text = kWhite;
  look.fill = f.palette.accent;
  look.padding = {14, height > 0 ? 0.0f : 7.0f};
  look.min_size.y = height;
  return button(f, std::string("##") + std::string(label), label, name.empty() ? label : name, look);
}

// A single-line field of `width` at the layout cursor; `input` none: shown but not editable
// (its form waits), yet focused by a press as any field, so keys typed into it go nowhere.
toolkit::text::FieldResult field(Frame& f, std::string_view id, std::string& value, float width,
                                 std::string_view name, toolkit::text::FieldInput* input) {
  toolkit::text::FieldStyle style;
  style.format = font(13);
  style.format.color = f.palette.text;
  style.width = width;
  style.padding = {6, 4};
  style.background = f.palette.window;
  style.border = f.palette.border;
  style.caret_color = f.palette.text;
  style.hint = std::string(kExampleAddress);
  style.hint_color = f.palette.dim;
  style.read_only = input == nullptr;
  toolkit::text::FieldInput waiting = input ? toolkit::text::FieldInput{} : f.ctx.field_input();
  const ImGuiID fid = id_of(id);
  const toolkit::text::FieldResult r =
      toolkit::text::text_field(f.ctx.text(), input ? *input : waiting, fid, value, style);
  Response response;
  response.id = fid;
  response.rect = {r.min, r.max};
  response.enabled = input != nullptr;
  response.gained_focus = r.gained_focus;
  response.changed = r.changed;
  a11y::name(f.ctx, response, Role::TextInput, name);
  return r;
}

void spinner(Frame& f, float size) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({size, size});
  const ImVec2 c{pos.x + size / 2, pos.y + size / 2};
  const float r = size / 2 - 1.5f;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddCircle(c, r, palette::at(f.palette.dim, 0.25f), 0, 2);
  const auto start = static_cast<float>(std::fmod(1.8 * std::numbers::pi * f.ctx.time(), 2 * std::numbers::pi));
  painter.PathArcTo(c, r, start, start + 1.9f, 12);
  painter.PathStroke(f.palette.accent, 0, 2);
  // It turns while shown.
  f.ctx.request_repaint();
}

// Moves the layout cursor to the same line, after the last item.
void same_line(float gap = kSpacing.x) { ImGui::SameLine(0, gap); }

// Whole seconds of the system clock, 0 before 1970.
UnixSeconds unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<UnixSeconds>(0, s.count());
}

}  // namespace

// [SECTION] Rules

std::optional<std::string_view> invite_problem(std::string_view email, std::string_view own_email, bool verified,
                                               const std::vector<cloud::Member>& members) {
  static const std::string kNotAnAddress = "Enter a full email address, like " + std::string(kExampleAddress) + ".";
  if (!cloud::client::valid_email(email)) return kNotAnAddress;
  // An address of the right shape may still have no key of its own in the database.
  if (cloud::client::address_key(email).empty()) return "That address can't be invited: it holds a /, # or $.";
  // The invitation goes out under the user's address, which must be proven first.
  if (!verified) return "Verify your email address to invite people.";
  if (email == unicode::to_lower(own_email)) return "That's you: you already own this map.";
  // A member's address is the one they proved (empty otherwise): an address someone wrote
  // unproven does not stand between the owner and its holder.
  for (const cloud::Member& m : members)
    if (unicode::to_lower(m.email) == email) return "They already have access. Change their role below.";
  return std::nullopt;
}

std::string_view link_description(std::string_view role) {
  if (role == "viewer") return "Anyone with the link can view, once they sign in.";
  if (role == "editor") return "Anyone with the link can edit, once they sign in.";
  return "Only the people above can open it.";
}

std::string_view role_label(std::string_view role) {
  if (role == "editor") return "Can edit";
  if (role == "owner") return "Owner";
  return "Can view";
}

std::string invite_message(std::string_view title, std::string_view link, std::string_view email) {
  std::string out = "I shared \u201C";
  out.append(title).append("\u201D with you on Vornalith: ").append(link);
  out.append("\nSign in with ").append(email).append(" to open it.");
  return out;
}

void heading(Frame& f, std::string_view s) {
  ImGui::Dummy({0, 2});
  text(f, s, font(12, toolkit::fonts::kBold), f.palette.text);
}

// [SECTION] Controls

std::optional<std::string> role_picker(Frame& f, std::string_view id_source, std::string_view role,
                                       std::string_view accessible, bool enabled, bool offer_current) {
  ImGui::PushID(id_source.data(), id_source.data() + id_source.size());
  ImGui::PushID("share-role");
  ButtonLook look;
  look.min_size = {84, 0};
  look.padding = {8, 4};
  look.fill = f.palette.faint;
  // The text is the role's label alone; the drop-down's mark is painted, not written.
  const Response r = button(f, "##picker", role_label(role), accessible, look, enabled, Role::ComboBox);
  const ImVec2 mark{r.rect.max.x - 9, r.rect.center().y};
  ImGui::GetWindowDrawList()->AddTriangleFilled({mark.x - 3.5f, mark.y - 2}, {mark.x + 3.5f, mark.y - 2},
                                                {mark.x, mark.y + 2.5f}, f.palette.dim);
  if (r.clicked) ImGui::OpenPopup("##roles");
  std::optional<std::string> picked;
  ImGui::SetNextWindowPos({r.rect.min.x, r.rect.max.y + 2});
  if (ImGui::BeginPopup("##roles")) {
    for (const auto& [value, label] : {std::pair{"editor", "Can edit"}, std::pair{"viewer", "Can view"}}) {
      ButtonLook entry;
      entry.min_size = {96, 0};
      entry.selected = role == value;
      const Response e = button(f, std::string("##") + value, label, std::string(accessible) + ": " + label, entry,
                                true, Role::MenuItem);
      if (e.clicked) {
        if (role != value || offer_current) picked = value;
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
  ImGui::PopID();
  return picked;
}

void avatar(Frame& f, std::string_view name, ImU32 color) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({kAvatar, kAvatar});
  const ImVec2 c{pos.x + kAvatar / 2, pos.y + kAvatar / 2};
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddCircleFilled(c, kAvatar / 2, color);
  const GalleyPtr g = f.ctx.text().layout(toolbar::initial(name), font(11.5f));
  f.ctx.text().paint(painter, {c.x - g->size().x / 2, c.y - g->size().y / 2}, *g, kWhite);
}

// [SECTION] Shared body

namespace {

struct Me {
  std::string uid;
  std::string email;
  std::string name;  // the display name
  std::string color;
  bool verified = false;  // the address is proven
};

Me me_of(const collab::Collab& hub) {
  Me me;
  if (!hub.cloud.auth) return me;
  const cloud::Session& s = hub.cloud.auth->session;
  me.uid = s.uid;
  me.email = s.email;
  me.name = cloud::display_name(s.name, s.email);
  me.color = hub.cloud.presence_color;
  me.verified = s.email_verified;
  return me;
}

// Where the row's right-hand controls start: the panel's right edge.
float right_edge() { return ImGui::GetCursorScreenPos().x + room(); }

// The read of the access list (every 4 s, every second while one of the owner's choices
// waits for its fate) and the invitation in flight.
void keep_up(State& state, Frame& f, collab::Collab& hub, const std::string& map) {
  const double now = f.ctx.time();
  const double every = hub.cloud.access_unsettled(map) ? kReadUnsettledEvery : kReadEvery;
  if ((!state.members_asked_at || now - *state.members_asked_at >= every) && !collab::reading_access(hub, map)) {
    state.members_asked_at = now;
    hub.cloud.members(map);
  }
  f.ctx.request_repaint_after(every);

  if (state.sending && !collab::inviting(hub, map)) {
    const Invitation sending = *std::exchange(state.sending, std::nullopt);
    if (hub.sent_invite && hub.sent_invite->first == map && hub.sent_invite->second == sending.email) {
      state.sent = sending;
      state.invite_email.clear();
    } else if (hub.refused_invite && hub.refused_invite->map == map && hub.refused_invite->email == sending.email) {
      // Not sent: the address stays in the field, and the panel says so.
      state.message = hub.refused_invite->reason;
    }
  }
}

// A choice of the owner's waiting for its fate: a turning mark and what is being done,
// at the layout cursor.
void waiting_note(Frame& f, std::string_view what) {
  spinner(f, 11);
  same_line();
  text(f, what, font(11), f.palette.dim);
}

void submit_invite(State& state, Frame& f, collab::Collab& hub, const std::string& map, const Me& me,
                   const std::vector<cloud::Member>& members) {
  const std::string email = unicode::to_lower(unicode::trim(state.invite_email));
  const std::string role = state.invite_as_viewer ? "viewer" : "editor";
  if (const auto problem = invite_problem(email, me.email, me.verified, members)) {
    state.message = std::string(*problem);
    return;
  }
  state.message.reset();
  hub.invite(map, email, role, f.map.title);
  state.sending = Invitation{email, role};
  state.sent.reset();
}

void invite_form(State& state, Frame& f, collab::Collab& hub, const std::string& map, const Me& me,
                 const std::vector<cloud::Member>& members, const std::string& link, std::optional<std::string>& toast) {
  heading(f, "Invite people");
  const ImGuiID field_id = id_of("##invite-email");
  toolkit::text::FieldInput input = f.ctx.field_input();
  bool submit = false;
  if (!state.sending && toolkit::text::field_has_focus(field_id) && input.consume(ImGuiKey_Enter) > 0) submit = true;
  const toolkit::text::FieldResult r =
      field(f, "##invite-email", state.invite_email, 170, "Invite email", state.sending ? nullptr : &input);
  if (r.changed) state.message.reset();
  same_line();
  if (const auto choice = role_picker(f, "invite", state.invite_as_viewer ? "viewer" : "editor", "Invite role",
                                      !state.sending))
    state.invite_as_viewer = *choice == "viewer";
  same_line();
  if (!state.sending) {
    // On the field's line and as tall as the field, as the role menu beside it is.
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, r.min.y});
    if (strong_button(f, "Invite", "Send invite", r.max.y - r.min.y).clicked) submit = true;
  } else {
    spinner(f, 16);
    same_line();
    text(f, "Inviting\u2026", font(12.5f), f.palette.dim);
  }
  if (submit && !state.sending) submit_invite(state, f, hub, map, me, members);

  if (state.message) text(f, *state.message, font(12), kMessageRed, room());
  if (!state.sent) return;
  // The result box: drawn under its content once the content's height is known.
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.ChannelsSplit(2);
  painter.ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = room();
  ImGui::SetCursorScreenPos({start.x + 8, start.y + 8});
  ImGui::BeginGroup();
  const std::string as = state.sent->role == "editor" ? "an editor" : "a viewer";
  text(f, "\uE182  Invited " + state.sent->email + " as " + as + ".", font(12.5f, toolkit::fonts::kBold),
       f.palette.text, width - 16);
  text(f,
       "Vornalith doesn't send emails. Let them know: they'll find the map under Shared with me once they sign in "
       "with this address.",
       font(12), f.palette.dim, width - 16);
  ButtonLook look;
  look.fill = f.palette.panel;
  if (button(f, "##copy-invite", "\uE1CA  Copy invite link", "Copy invite link", look).clicked) {
    f.ctx.copy_text(invite_message(f.map.title, link, state.sent->email));
    toast = "Invite message copied. Paste it into an email or chat.";
  }
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 8;
  painter.ChannelsSetCurrent(0);
  painter.AddRectFilled(start, {start.x + width, bottom}, palette::at(f.palette.accent, 0.12f), 8);
  painter.ChannelsMerge();
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy({width, bottom - start.y});
}

// The people list of `map` as the access list last read shows it (the user alone before
// it lists anyone), taken again only when the hub holds another list.
const PeopleRows& people_rows(State& state, const collab::Collab& hub, const std::string& map,
                              const CloudLink& link_info, const Me& me) {
  PeopleRows& rows = state.people;
  const auto known = hub.access.find(map);
  const cloud::PeopleListPtr* list =
      known != hub.access.end() && known->second.members && !known->second.members->members.empty()
          ? &known->second.members
          : nullptr;
  const void* source = list ? list->get() : nullptr;
  if (rows.map == map && rows.me == me.uid && rows.source == source && rows.list) return rows;
  rows.map = map;
  rows.me = me.uid;
  rows.source = source;
  // The list it held may be the last hold on thousands of people: freed apart.
  collab::free_apart(std::move(rows.list));
  if (list) {
    rows.list = *list;
  } else {
    // Only a proven address is shown as the user's.
    rows.list = std::make_shared<const cloud::PeopleList>(cloud::people::make(
        {{me.uid, link_info.role, me.name, me.verified ? me.email : "", me.color}}, me.uid));
  }
  return rows;
}

// Where each row of a people list goes: every row is one line, or two with a line under
// its title, and at least an avatar tall, so its place is known before it is drawn.
struct RowPlaces {
  float plain = 0;     // a row of one line, the spacing after it included
  float detailed = 0;  // a row of two lines, the same
  const cloud::PeopleList* list = nullptr;

  RowPlaces(Frame& f, const cloud::PeopleList& l) : list(&l) {
    const float line = f.ctx.text().size_of("Ag", font(12.5f)).y;
    const float under = f.ctx.text().size_of("Ag", font(11)).y;
    plain = std::max(kAvatar, line) + kSpacing.y;
    detailed = std::max(kAvatar, line + under) + kSpacing.y;
  }
  // The top of row `i` below the list's top (`i` the count: the list's end).
  [[nodiscard]] float top(std::size_t i) const {
    const float d = static_cast<float>(list->detailed_before[i]);
    return (static_cast<float>(i) - d) * plain + d * detailed;
  }
  [[nodiscard]] float height(std::size_t i) const {
    return (list->texts[i].detail.empty() ? plain : detailed) - kSpacing.y;
  }
  // The row at `y` below the list's top (the last one past its end, the first above it).
  [[nodiscard]] std::size_t row_at(float y) const {
    std::size_t lo = 0, hi = list->members.size();  // the answer is in [lo, hi)
    if (hi == 0) return 0;
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (top(mid) <= y) lo = mid;
      else hi = mid;
    }
    return lo;
  }
};

// Moves the layout cursor down by `height` of rows skipped (their spacing included).
void skip_rows(float height) {
  if (height > kSpacing.y) ImGui::Dummy({0, height - kSpacing.y});
}

void member_row(State& state, Frame& f, collab::Collab& hub, const std::string& map, const Me& me, bool owner,
                const cloud::Member& m, const MemberText& t, float height) {
  ImGui::PushID(m.uid.c_str());
  const std::string& label = t.title;
  const bool mine = m.uid == me.uid;
  // Looked up for the rows in view: the people here now are never walked in a frame.
  const std::optional<std::string> here = collab::here_color(hub, map, m.uid);
  const std::string color = mine ? me.color : here ? *here : !m.color.empty() ? m.color : "#868E96";
  const float right = right_edge();
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ButtonLook look;
  look.format = font(12);
  look.padding = {6, 4};
  const float remove_w = f.ctx.text().size_of("Remove", look.format).x + 2 * look.padding.x;
  const bool fixed_role = !owner || mine || m.role == "owner";
  // A change of this person's access on its way: the row shows it from the click on.
  const std::optional<cloud::AccessChange> asked =
      fixed_role ? std::nullopt
                 : hub.cloud.access_asked(map, {cloud::AccessChange::Kind::MemberRole, cloud::AccessChange::Kind::Remove},
                                          m.uid);
  // A fixed role label keeps the inset of the "Remove" label above or below it, off
  // the panel's edge.
  const float controls =
      fixed_role ? f.ctx.text().size_of(role_label(m.role), font(11.5f)).x + look.padding.x : remove_w + 4 + 84;
  avatar(f, label, presence::color(color));
  same_line(8);
  // Long names and addresses are cut before the controls on the right instead of
  // running under them; a long name is cut before "here now", which must stay readable.
  const float limit = right - controls - 6;
  const bool present_now = !mine && here.has_value();
  const float here_room = present_now ? here_now_width(f, font(11)) + 6 : 0;
  ImGui::PushClipRect({row.x, row.y}, {limit, row.y + 4 * kAvatar}, true);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 0});
  ImGui::PushClipRect({row.x, row.y}, {limit - here_room, row.y + 4 * kAvatar}, true);
  const float text_left = ImGui::GetCursorScreenPos().x;
  text(f, panel::cut_to_width(f.ctx, mine ? label + " (you)" : label, font(12.5f), limit - here_room - text_left),
       font(12.5f), f.palette.text);
  ImGui::PopClipRect();
  if (present_now) {
    same_line(6);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({std::min(at.x, limit - here_room + 6), at.y});
    here_now(f, font(11), presence::color(*here));
  }
  // The proven address, or the mark of an unproven member who could pass for another.
  if (!t.detail.empty())
    text(f, panel::cut_to_width(f.ctx, t.detail, font(11), limit - text_left), font(11), f.palette.dim);
  if (asked)
    waiting_note(f, asked->kind == cloud::AccessChange::Kind::Remove ? "Removing\u2026" : "Changing role\u2026");
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::PopClipRect();
  const float bottom = ImGui::GetItemRectMax().y;
  // The right-hand controls, placed from the right edge leftwards.
  if (fixed_role) {
    const GalleyPtr g = f.ctx.text().layout(role_label(m.role), font(11.5f));
    ImGui::SetCursorScreenPos({right - look.padding.x - g->size().x, row.y + (kAvatar - g->size().y) / 2});
    text(f, role_label(m.role), font(11.5f), f.palette.dim);
  } else {
    ImGui::SetCursorScreenPos({right - remove_w, row.y});
    // Shown done once the server has done it (the row goes with the next read); one
    // that did not happen is said so, in the panel's words.
    if (button(f, "##remove", "Remove", "Remove " + t.spoken, look).clicked) {
      hub.cloud.remove_member(map, m.uid, "Removed " + label + ".", m.email,
                              collab::invitation_marker(hub, map, cloud::client::address_key(m.email)),
                              label + " wasn't removed. Try again.");
      // The box of an earlier invitation of this address no longer tells what holds.
      if (state.sent && !m.email.empty() && state.sent->email == unicode::to_lower(m.email)) state.sent.reset();
    }
    ImGui::SetCursorScreenPos({right - remove_w - 4 - 84, row.y});
    // While a change of this person's access is on its way, the role it asks for is
    // shown, and the list's may be undone by it: the owner's pick is sent even when it
    // is the one shown.
    const bool asked_role = asked && asked->kind == cloud::AccessChange::Kind::MemberRole;
    if (const auto role = role_picker(f, m.uid, asked_role ? asked->role : m.role, "Role: " + t.spoken, true,
                                      asked.has_value()))
      hub.cloud.set_member_role(map, m.uid, *role, m.email,
                                collab::invitation_marker(hub, map, cloud::client::address_key(m.email)),
                                label + "'s role wasn't changed. Try again.");
  }
  ImGui::SetCursorScreenPos(row);
  ImGui::Dummy({right - row.x, std::max(height, bottom - row.y)});
  ImGui::PopID();
}

void people_section(State& state, Frame& f, collab::Collab& hub, const std::string& map, const PeopleRows& rows,
                    const Me& me, bool owner, const std::optional<collab::Access>& access, const std::string& link,
                    std::optional<std::string>& toast) {
  heading(f, "People with access");
  if (!access) {
    spinner(f, 16);
    same_line();
    text(f, "Loading\u2026", font(12.5f), f.palette.dim);
    return;
  }
  // Only the rows in the panel's view are laid out; the others keep their room, so the
  // list scrolls as a whole.
  const cloud::PeopleList& list = *rows.list;
  const RowPlaces places(f, list);
  const float top = ImGui::GetCursorScreenPos().y;
  const ImRect view = ImGui::GetCurrentWindow()->ClipRect;
  const std::size_t n = list.members.size();
  const std::size_t first = places.row_at(view.Min.y - top);
  const std::size_t last = std::max(first, std::min(n, places.row_at(view.Max.y - top) + 1));
  skip_rows(places.top(first));
  for (std::size_t i = first; i < last; ++i)
    member_row(state, f, hub, map, me, owner, list.members[i], list.texts[i], places.height(i));
  skip_rows(places.top(n) - places.top(last));

  std::vector<cloud::PendingInvite> pending = access->pending;
  std::stable_sort(pending.begin(), pending.end(),
                   [](const cloud::PendingInvite& a, const cloud::PendingInvite& b) { return a.email < b.email; });
  for (const cloud::PendingInvite& p : pending) {
    ImGui::PushID(p.key.c_str());
    const float right = right_edge();
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ButtonLook look;
    look.format = font(12);
    look.padding = {6, 4};
    const float cancel_w = f.ctx.text().size_of("Cancel", look.format).x + 2 * look.padding.x;
    ButtonLook glyph;
    glyph.format = font(16);
    glyph.padding = {4, 2};
    const float copy_w = f.ctx.text().size_of("\uE1CA", glyph.format).x + 2 * glyph.padding.x;
    const std::optional<cloud::AccessChange> asked =
        owner ? hub.cloud.access_asked(map, {cloud::AccessChange::Kind::InviteRole, cloud::AccessChange::Kind::Cancel},
                                       p.key)
              : std::nullopt;
    avatar(f, p.email, f.palette.dim);
    same_line(8);
    const float limit = right - cancel_w - 4 - copy_w - 4 - 84 - 6;
    ImGui::PushClipRect({row.x, row.y}, {limit, row.y + 4 * kAvatar}, true);
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 0});
    // A long address ends in "…" before the controls on the right.
    text(f, panel::cut_to_width(f.ctx, p.email, font(12.5f), limit - ImGui::GetCursorScreenPos().x), font(12.5f),
         f.palette.text);
    if (!asked)
      text(f, "Invited \u00B7 not joined yet", font(11), f.palette.dim);
    else
      waiting_note(f, asked->kind == cloud::AccessChange::Kind::Cancel ? "Cancelling\u2026" : "Changing role\u2026");
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::PopClipRect();
    const float bottom = ImGui::GetItemRectMax().y;

    ImGui::SetCursorScreenPos({right - cancel_w, row.y});
    // The row goes once the server has cancelled it, with the next read.
    if (button(f, "##cancel", "Cancel", "Cancel invite: " + p.email, look).clicked) {
      collab::cancel_invite(hub, map, p.key, "Invitation to " + p.email + " cancelled.",
                            "The invitation to " + p.email + " wasn't cancelled. Try again.");
      if (state.sent && cloud::client::address_key(state.sent->email) == p.key) state.sent.reset();
    }
    ImGui::SetCursorScreenPos({right - cancel_w - 4 - copy_w, row.y});
    const Response copy = button(f, "##copy", "\uE1CA", "Copy invite link: " + p.email, glyph);
    toolkit::tooltip::show(f.ctx, copy, "Copy invite link");
    if (copy.clicked) {
      f.ctx.copy_text(invite_message(f.map.title, link, p.email));
      toast = "Invite message copied. Paste it into an email or chat.";
    }
    ImGui::SetCursorScreenPos({right - cancel_w - 4 - copy_w - 4 - 84, row.y});
    const bool asked_role = asked && asked->kind == cloud::AccessChange::Kind::InviteRole;
    if (const auto role = role_picker(f, p.key, asked_role ? asked->role : p.role, "Invited role: " + p.email, owner,
                                      asked.has_value()))
      collab::set_invite_role(hub, map, p.key, *role, "The invitation to " + p.email + " wasn't changed. Try again.");
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy({right - row.x, std::max(kAvatar, bottom - row.y)});
    ImGui::PopID();
  }
}

void general_access(Frame& f, collab::Collab& hub, const std::string& map, bool owner, const std::string& link,
                    std::optional<std::string>& toast) {
  heading(f, "General access");
  const auto current = [&] {
    const auto it = hub.access.find(map);
    return it != hub.access.end() && !it->second.link_role.empty() ? it->second.link_role : std::string("none");
  };
  // While a link change is on its way, the setting it asks for is shown, and the list's
  // may be undone by it: a click on the one shown is sent too.
  const std::optional<cloud::AccessChange> asked =
      owner ? hub.cloud.access_asked(map, {cloud::AccessChange::Kind::LinkRole}, "") : std::nullopt;
  const std::string before = asked ? asked->role : current();
  struct Choice {
    const char* value;
    const char* text;
    const char* name;
  };
  bool first = true;
  for (const Choice& c : {Choice{"none", "Restricted", "Link: No access"}, Choice{"viewer", "Anyone can view", "Link: Can view"},
                          Choice{"editor", "Anyone can edit", "Link: Can edit"}}) {
    if (!first) same_line();
    first = false;
    ButtonLook look;
    look.selected = before == c.value;
    look.padding = {8, 4};
    const Response r = button(f, std::string("##link-") + c.value, c.text, c.name, look, owner);
    if (r.clicked && (!look.selected || asked)) collab::set_link_role(hub, map, c.value);
  }
  const std::string role = current();
  text(f, link_description(before), font(12), f.palette.dim, room());
  if (asked) waiting_note(f, "Saving\u2026");
  ButtonLook look;
  look.fill = f.palette.faint;
  if (button(f, "##copy-link", "\uE2E6  Copy link", "Copy link", look).clicked) {
    f.ctx.copy_text(link);
    toast = role == "none" ? "Link copied. Only people with access can open it." : "Link copied";
  }
}

}  // namespace

void shared_body(Editor& editor, Frame& f, const CloudLink& cloud_link, collab::Collab& hub,
                 std::optional<std::string>& toast) {
  State& state = editor.share;
  const std::string& map = cloud_link.id;
  const bool owner = cloud_link.role == "owner";
  const Me me = me_of(hub);
  keep_up(state, f, hub, map);
  // The frame's copy: what this frame's clicks change in the hub shows from the next. The
  // members are the people list's own copy, made once for each list read.
  const PeopleRows& rows = people_rows(state, hub, map, cloud_link, me);
  std::optional<collab::Access> access;
  if (const auto it = hub.access.find(map); it != hub.access.end())
    access = collab::Access{{}, it->second.pending, it->second.link_role, it->second.fetched};
  const std::string link = collab::Collab::share_link(cloud_link);
  static const std::vector<cloud::Member> kNobody;
  if (owner) invite_form(state, f, hub, map, me, access ? rows.list->members : kNobody, link, toast);
  people_section(state, f, hub, map, rows, me, owner, access, link, toast);
  general_access(f, hub, map, owner, link, toast);
}

// [SECTION] Panel

namespace {

void footer(Frame& f, std::string_view display_name) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(pos, {pos.x + room(), pos.y}, f.palette.border);
  ImGui::Dummy({room(), 1});
  ButtonLook look;
  look.format = font(11.5f);
  look.padding = {6, 2};
  text(f, "Signed in as " + std::string(display_name), font(11.5f), f.palette.dim);
  same_line(8);
  // The button's padding goes above its label too: it starts that much higher, so both
  // texts share one line.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - look.padding.y);
  // Asked of the frame, which signs out at its end: a paste on its way lands first.
  if (button(f, "##sign-out", "Sign out", "Sign out", look).clicked) f.action = EditorAction::SignOut;
}

void signed_out(State& state, Frame& f, collab::Collab& hub) {
  paragraph(f, "Sign in to share this map and edit it together, live.");
  if (hub.cloud.signing_in()) {
    spinner(f, 16);
    same_line();
    paragraph(f, "Waiting for Google\u2026 finish signing in in your browser.");
  }
  if (strong_button(f, "Sign in with Google").clicked) {
    // The listener's thread asks for a repaint when the browser's result arrives.
    const toolkit::RepaintHandle repaint = f.ctx.repaint_handle();
    hub.cloud.sign_in_with([repaint](double) { repaint.request(); }, cloud::Provider::Google);
  }
  if (!hub.emulators()) return;
  toolkit::text::FieldInput input = f.ctx.field_input();
  field(f, "##test-email", state.test_email, 180, "Test email", &input);
  same_line();
  ButtonLook look;
  look.fill = f.palette.faint;
  if (button(f, "##test-sign-in", "Sign in (emulator)", "Sign in as test user", look).clicked &&
      state.test_email.find('@') != std::string::npos) {
    const std::string email(unicode::trim(state.test_email));
    hub.cloud.sign_in_as(email, email.substr(0, email.find('@')));
  }
}

}  // namespace

void panel(Editor& editor, Frame& f) {
  State& state = editor.share;
  if (!state.open) return;
  std::optional<std::string> toast;
  bool close = false;
  {
    panel::Area area(f.ctx, "##share-panel", panel::anchored(f.region, panel::Anchor::TopRight, kOffset),
                     panel::frame(f.palette));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kSpacing);
    ImGui::Dummy({kWidth, 0});
    // Header.
    ImGui::Dummy({0, 4});
    const float right = ImGui::GetCursorScreenPos().x + kWidth;
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x + kEdgeRoom, ImGui::GetCursorScreenPos().y});
    text(f, "\uE4D6", font(16), f.palette.dim);
    same_line(8);
    text(f, "Share", font(14, toolkit::fonts::kBold), f.palette.text);
    same_line();
    ButtonLook close_look;
    close_look.format = font(16);
    close_look.padding = {8, 2};
    close_look.min_size = {32, 24};
    ImGui::SetCursorScreenPos({right - 32, ImGui::GetCursorScreenPos().y});
    if (button(f, "##close-sharing", "\uE4F6", "Close sharing", close_look).clicked) close = true;

    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 4);
    ImGui::Indent();
    ImGui::PushItemWidth(kWidth);
    collab::Collab* hub = f.collab;
    const bool signed_in = hub && hub->cloud.auth && !hub->cloud.auth->id_token.empty();
    if (!hub) {
      paragraph(f, "Sign in to share this map and edit it together, live.");
    } else if (!signed_in) {
      signed_out(state, f, *hub);
    } else {
      const Me me = me_of(*hub);
      if (!f.map.cloud) {
        paragraph(f, "Sharing keeps this map in the cloud so the people you invite can open it and edit it with "
                     "you, live.");
        // The map may have been linked, or the user signed out, since the click's frame
        // began: the hub checks again.
        if (strong_button(f, "Share this map").clicked && !f.map.cloud) hub->share(f.map, unix_now());
      } else {
        const CloudLink link = *f.map.cloud;
        shared_body(editor, f, link, *hub, toast);
      }
      footer(f, me.name);
    }
    ImGui::PopItemWidth();
    ImGui::Unindent();
    // Room under the last row, in place of the spacing a next row would have had.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - kSpacing.y);
    ImGui::Dummy({0, kEdgeRoom});
    ImGui::PopStyleVar();
  }
  if (toast) editor.toast(f.ctx, std::move(*toast));
  if (close) state.open = false;
}

}  // namespace vornalith::editor::share
