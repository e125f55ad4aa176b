// The account popup's contents, the emulator test sign-in row of the sidebar and the
// contents of the verification banner.
// Threading: UI thread only.
#include <string>

#include "app/a11y.hpp"
#include "app/home/home.hpp"
#include "app/home/internal.hpp"
#include "app/login/login.hpp"
#include "app/login/look.hpp"
#include "app/toolkit/memory.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

// Draws three pieces of the home screen in immediate mode: each call lays out its widgets from the
// hub's collab state, and a click acts on it within that same call. The popup and the banner both
// ask two helpers whether a link send is pending and which kind of link was sent, so they agree on
// the progress of the verification mail. The popup's sign-out takes two clicks, and the step it
// has reached is kept in the toolkit's memory, not in HomeState. Without a collab all three draw
// nothing; the popup and the banner also need its auth.
constexpr std::string_view kExampleEmail = "you@example.com";
constexpr ImU32 kSignOutRed = IM_COL32(0xE5, 0x48, 0x4D, 255);
// Holds true while the popup asks for confirmation; an absent value counts as false. Cancel and
// confirm both remove it, so the plain button is back afterwards.
const toolkit::memory::Id kConfirmId = toolkit::memory::Id::of("account-popup").with("confirm-sign-out");

// Scans the running operations and stops at the first SendLink. The kind of link is not looked at,
// so a pending send of any kind holds back both resend buttons.
bool send_code_pending(const collab::Collab& hub) {
  for (const auto& [id, op] : hub.cloud.ops)
    if (op.is<cloud::Op::SendLink>()) return true;
  return false;
}

// An empty optional compares unequal to every LinkKind, so callers can test for Verification
// directly without first checking that a link was sent.
std::optional<cloud::LinkKind> sent_kind(const collab::Collab& hub) {
  if (!hub.cloud.link_sent) return std::nullopt;
  return hub.cloud.link_sent->first;
}

// The look of the popup's small framed buttons: text on a faint tint, or on `fill`.
ButtonLook small_look(const Palette& palette, ImU32 fill = 0, ImU32 text = 0) {
  // Zero means "not given" for both colours. A given `fill` is also the hover fill, so a coloured
  // button looks the same under the pointer.
  return ButtonLook{.format = font(12.5f), .text = text ? text : palette.text,
                    .fill = fill ? fill : palette::at(palette.text, 0.08f),
                    .hover_fill = fill ? fill : palette::at(palette.text, 0.14f), .rounding = 6, .padding = {10, 5}};
}

// A small framed button with its accessible name; disabled ones take no clicks.
Response small_button(toolkit::Context& ctx, std::string_view id, std::string_view label, std::string_view name,
                      const Palette& palette, bool enabled = true, ImU32 fill = 0, ImU32 text = 0) {
  ButtonLook look = small_look(palette, fill, text);
  if (!enabled) {
    look.text = palette.dim;
    // Equal fills keep a disabled button from lighting up under the pointer.
    look.hover_fill = look.fill;
  }
  ImGui::BeginDisabled(!enabled);
  Response r = button(ctx, id, label, look);
  ImGui::EndDisabled();
  // Callers act on `clicked` alone, so a disabled button must never report it.
  if (!enabled) r.clicked = false;
  // Set before the naming call, which receives this response, so that it carries the button's real
  // state.
  r.enabled = enabled;
  a11y::name(ctx, r, Role::Button, name);
  return r;
}

}  // namespace

namespace home {

// Returns an empty view for any provider not listed, which sign_in_method turns into the email and
// password wording. The views point at string literals, so they stay valid.
std::string_view provider_label(std::string_view provider) {
  if (provider == cloud::auth::kGoogleProvider) return "Google";
  if (provider == "apple.com") return "Apple";
  if (provider == cloud::auth::kMicrosoftProvider) return "Microsoft";
  return {};
}

std::string sign_in_method(std::string_view provider) {
  const std::string_view label = provider_label(provider);
  if (label.empty()) return "Signed in with email and password";
  return "Signed in with " + std::string(label);
}

}  // namespace home

// Returns true only in the call where the sign-out is confirmed, telling the caller to close the
// popup. The early return comes before the style push, so every path past it must reach the pop at
// the end.
bool HomeState::account(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub) {
  if (!hub.collab || !hub.collab->cloud.auth) return false;
  collab::Collab& c = *hub.collab;
  const cloud::Session& session = c.cloud.auth->session;  // not read after the sign-out below
  const bool token = !c.cloud.auth->id_token.empty();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
  // An empty item that gives the content its width: with a horizontal window padding of 12 it is
  // 264 - 24 = 240.
  ImGui::Dummy({264 - 2 * ImGui::GetStyle().WindowPadding.x, 0});

  const std::string display = display_name(session.name, session.email);
  // Read before the Dummy moves the cursor on; the avatar is then painted over that 40 by 40
  // space, its centre 20 in from the left and top.
  const ImVec2 header = ImGui::GetCursorScreenPos();
  ImGui::Dummy({40, 40});
  home::avatar(ctx, *ImGui::GetWindowDrawList(), display, presence_color(c.cloud.presence_color, palette.accent),
               {header.x + 20, header.y + 20}, 20);
  ImGui::SameLine();
  ImGui::BeginGroup();
  // No vertical spacing inside the group, so the name and the email sit close together beside the
  // avatar.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 0});
  label(ctx, display, font(14.5f, toolkit::fonts::kBold), palette.text);
  label(ctx, session.email, font(12), palette.dim);
  ImGui::PopStyleVar();
  ImGui::EndGroup();

  label(ctx, home::sign_in_method(session.provider), font(12), palette.dim);

  if (!session.email_verified && token) {
    constexpr float kBoxMargin = 8;
    // Where the box's content ends: its buttons never reach into its margin.
    const float content_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x - kBoxMargin;
    FramedBlock box(palette::at(kAmber, 0.12f), 0, 0, 8, {kBoxMargin, kBoxMargin});
    label(ctx, "Email not verified", font(12.5f, toolkit::fonts::kBold), palette.text);
    label(ctx, "Confirm your email to accept invitations.", font(12), palette.dim);
    const bool sending = send_code_pending(c);
    const bool sent = sent_kind(c) == cloud::LinkKind::Verification;
    // Only the visible label turns to "Sent"; the id and the accessible name stay the same.
    if (small_button(ctx, "##popup-resend", sent ? "Sent" : "Resend verification", "Resend verification", palette,
                     !sent && !sending)
            .clicked) {
      c.cloud.resend_verification();
    }
    // Side by side when both fit the popup's width, else "I've verified" on a row of its
    // own (the two labels are about as wide as the box in the default font).
    ImGui::SameLine();
    // SameLine has already put the cursor where this button would start. With the cursor at 150, a
    // width of 100 and the content ending at 240, 250 is too far and NewLine moves the button
    // down.
    const float verified_width = button_size(*galley(ctx, "I've verified", font(12.5f)), small_look(palette)).x;
    if (ImGui::GetCursorScreenPos().x + verified_width > content_right) ImGui::NewLine();
    if (small_button(ctx, "##popup-verified", "I've verified", "I've verified", palette).clicked)
      c.cloud.check_verified();
  }

  ImGui::Separator();
  bool close = false;
  if (!ctx.memory().get<bool>(kConfirmId).value_or(false)) {
    ButtonLook look{.format = font(13.5f), .text = palette.text, .fill = 0,
                    .hover_fill = palette::at(palette.text, 0.08f), .rounding = 6, .padding = {6, 4}};
    Response r = button(ctx, "##popup-sign-out", "Sign out", look);
    a11y::name(ctx, r, Role::Button, "Sign out");
    // The branch was already chosen above, so the question first appears on the next frame.
    if (r.clicked) ctx.memory().insert(kConfirmId, true);
  } else {
    label(ctx, "Sign out of Vornalith on this device?", font(13), palette.text);
    if (small_button(ctx, "##popup-cancel", "Cancel", "Cancel sign out", palette).clicked)
      ctx.memory().remove<bool>(kConfirmId);
    ImGui::SameLine();
    if (small_button(ctx, "##popup-confirm", "Sign out", "Confirm sign out", palette, true, kSignOutRed, kWhite)
            .clicked) {
      ctx.memory().remove<bool>(kConfirmId);
      c.cloud.sign_out();
      close = true;
    }
  }
  ImGui::PopStyleVar();
  return close;
}

// Returns the height used above `bottom_left`, gap included, or 0 when nothing is drawn, so the
// caller can stack on top of it.
float HomeState::test_sign_in(toolkit::Context& ctx, const HomeHub& hub, ImVec2 bottom_left, float width) {
  if (!hub.collab) return 0;
  constexpr float kHeight = 30;
  const float top = bottom_left.y - kHeight;
  ButtonLook look{.format = font(13), .text = kWhite, .fill = white(16), .hover_fill = white(28), .rounding = 6,
                  .padding = {8, 5}};
  const GalleyPtr g = galley(ctx, "Test sign-in", look.format);
  // The 128 kept free is the field's 120 plus the gap of 8. At a width of 220 the button gets at
  // most 92, and the field runs from 100 to 220.
  const float button_width = std::min(button_size(*g, look).x, width - 128);
  const Response b = button_at(ctx, ImGui::GetID("##home-test-sign-in"),
                               {{bottom_left.x, top}, {bottom_left.x + button_width, bottom_left.y}}, *g, look);
  a11y::name(ctx, b, Role::Button, "Sign in as test user");
  toolkit::text::FieldStyle style;
  style.format = font(13);
  style.format.color = kWhite;
  style.width = 120;
  style.padding = {6, 7};
  style.background = white(12);
  style.hint = std::string(kExampleEmail);
  style.position = ImVec2{bottom_left.x + button_width + 8, top};
  (void)text_input(ctx, ImGui::GetID("##home-test-email"), test_email, style, Role::TextInput, "Test email");
  // Handled after the field, so text typed in this frame is already in `test_email`.
  if (b.clicked) LoginState::test_sign_in(*hub.collab, test_email);
  return kHeight + kItemGap;
}

void HomeState::verify_banner(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub) {
  if (!hub.collab || !hub.collab->cloud.auth) return;
  collab::Collab& c = *hub.collab;
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  constexpr float kRow = 28;
  // Reserves the whole row in the layout; everything after it is placed by coordinates within that
  // row.
  ImGui::Dummy({width, kRow});
  const float mid = start.y + kRow / 2;
  ImDrawList& painter = *ImGui::GetWindowDrawList();

  // The buttons first, from the right end; the texts take what is left.
  RightToLeft right{.right = start.x + width, .center_y = mid};
  ButtonLook look{.format = font(13), .text = palette.text, .fill = palette::at(palette.text, 0.08f),
                  .hover_fill = palette::at(palette.text, 0.14f), .rounding = 6, .padding = {10, 5}};
  const GalleyPtr verified = galley(ctx, "I've verified", look.format);
  const Response v = button_at(ctx, ImGui::GetID("##banner-verified"), right.take(button_size(*verified, look)),
                               *verified, look);
  a11y::name(ctx, v, Role::Button, "I've verified my email");
  if (v.clicked) c.cloud.check_verified();
  // Tested before the sent state, so a new send shows the spinner even when an earlier link is on
  // record.
  if (send_code_pending(c)) {
    const Rect r = right.take({18, 18});
    vornalith::login::spinner(ctx, r, palette.dim);
  } else if (sent_kind(c) == cloud::LinkKind::Verification) {
    const GalleyPtr sent = galley(ctx, "Sent", font(13));
    const Rect r = right.take(sent->size());
    paint(ctx, painter, r.min, *sent, palette.dim);
    // Painted text is no widget, so it needs its own accessibility node.
    ctx.a11y().add({.id = ImGui::GetID("##banner-sent"), .role = Role::Label, .name = "Sent", .rect = r});
  } else {
    const GalleyPtr resend = galley(ctx, "Resend", look.format);
    const Response r = button_at(ctx, ImGui::GetID("##banner-resend"), right.take(button_size(*resend, look)), *resend,
                                 look);
    a11y::name(ctx, r, Role::Button, "Resend verification email");
    if (r.clicked) c.cloud.resend_verification();
  }

  float x = start.x;
  const GalleyPtr icon = galley(ctx, "\uE4E2", font(17));
  paint_left_center(ctx, painter, {x, mid}, *icon, kAmber);
  x += icon->size().x + 8;
  const GalleyPtr title = galley(ctx, "Email not verified", font(14, toolkit::fonts::kBold));
  paint_left_center(ctx, painter, {x, mid}, *title, palette.text);
  ctx.a11y().add({.id = ImGui::GetID("##banner-title"), .role = Role::Label, .name = "Email not verified",
                  .rect = {{x, mid - 8}, {x + title->size().x, mid + 8}}});
  x += title->size().x + 8;
  const std::string message =
      "Open the link we sent to " + c.cloud.auth->session.email + " to accept invitations to shared maps.";
  // What lies between the title and the leftmost button, but at least 20: from 220 to 500 it is
  // 280, while a gap of 5 is raised to 20.
  const float room = std::max(right.right - x, 20.0f);
  const TextFormat small = font(13);
  const GalleyPtr text = galley(ctx, home::fit(ctx, message, small, room), small);
  paint_left_center(ctx, painter, {x, mid}, *text, palette.dim);
  // Carries the whole message, even where the painted text was shortened to fit.
  ctx.a11y().add({.id = ImGui::GetID("##banner-text"), .role = Role::Label, .name = message,
                  .rect = {{x, mid - 8}, {x + text->size().x, mid + 8}}});
}

}  // namespace vornalith
