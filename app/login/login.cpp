// The sign-in card's state, its rules and its four forms; the frame's signed-out steps.
// The look of the widgets is in look.cpp, the splash and the welcome in welcome.cpp.
// Threading: UI thread only.
#include "app/login/login.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cwctype>
#include <stdexcept>
#include <locale>

#include "app/a11y.hpp"
#include "app/cloud/email.hpp"
#include "app/login/look.hpp"
#include "app/toolkit/memory.hpp"
#include "app/toolkit/text_field.hpp"
#include "core/unicode.hpp"

namespace vornalith {

using toolkit::Rect;
using toolkit::a11y_recorder::Role;
using toolkit::widget::Response;
using namespace login::look;

namespace {

// Runs the sign-in card: it keeps the form's state, checks the input, sends requests to the cloud
// and draws the form for the current mode. Each frame first brings the state in line with the
// cloud, then draws, and clicks or Enter during drawing call the submit methods. The pending value
// says which kind of sign-in this card started, and together with the cloud's own signing_in() it
// decides between a waiting panel and a form. The cloud's notice and link_sent carry results back,
// so they are cleared whenever an old result must not affect the next step. Mode changes go
// through set_mode, which resets the errors and the focus.
constexpr std::string_view kExampleEmail = "you@example.com";
// The order must match the PendingSignIn values, because sign_in() casts the loop index to that
// type and card() casts it back to an index here.
constexpr std::string_view kProviderNames[] = {"Google", "Apple", "Microsoft"};
constexpr std::string_view kAppleLater = "Available once Vornalith is online";
constexpr double kResendSeconds = 30.0;
// Four repaints a second let the countdown in whole seconds change on time without input from the
// user.
constexpr double kCountdownRepaint = 0.25;
// Counted in characters. strength() and the password placeholder have their own 6, so the three
// must change together.
constexpr std::size_t kMinPassword = 6;

// Character classes of the strength meter, by the Unicode tables of the C library.
struct Classes {
  bool lower = false, upper = false, digit = false, other = false;
  [[nodiscard]] int count() const { return int(lower) + int(upper) + int(digit) + int(other); }
};

// Builds the locale once and keeps the facet; the locale is static because the facet must not
// outlive it. Returns null when the system lacks this locale, and classes() then uses ASCII rules.
const std::ctype<wchar_t>* unicode_ctype() {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale locale("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(locale);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return facet;
}

// Marks which of the four classes occur in the text, not how often. A letter the locale treats as
// neither lower nor upper case adds to none of them.
Classes classes(std::string_view text) {
  Classes c;
  const std::ctype<wchar_t>* facet = unicode_ctype();
  for (char32_t ch : unicode::decode(text)) {
    const auto w = static_cast<wchar_t>(ch);
    const bool ascii = ch < 0x80;
    const bool lower = facet ? facet->is(std::ctype_base::lower, w) : (ascii && ch >= 'a' && ch <= 'z');
    const bool upper = facet ? facet->is(std::ctype_base::upper, w) : (ascii && ch >= 'A' && ch <= 'Z');
    // In the ASCII fallback a letter such as "é" isn't alphanumeric, so it counts as other.
    const bool alnum = facet ? facet->is(std::ctype_base::alnum, w) : (ascii && std::isalnum(int(ch)));
    c.lower |= lower;
    c.upper |= upper;
    // Only 0 to 9 count as digits, with or without the locale.
    c.digit |= ch >= '0' && ch <= '9';
    c.other |= !alnum;
  }
  return c;
}

// Counts code points, not bytes: three "é" take 6 bytes in UTF-8 but count as 3.
std::size_t chars(std::string_view text) { return unicode::decode(text).size(); }

// The sign-in notice as a red note, when the cloud holds one.
void notice_note(toolkit::Context& ctx, collab::Collab& hub, float width) {
  if (!hub.cloud.notice) return;
  gap(12);
  login::note(ctx, kRed, kGlyphWarning, *hub.cloud.notice, width);
}

// True while an operation that sends a link is under way. The forms use it to show a busy button
// and hold back a second request, and frame() uses it to keep repainting.
bool send_code_pending(const collab::Collab& hub) {
  return std::any_of(hub.cloud.ops.begin(), hub.cloud.ops.end(),
                     [](const auto& entry) { return entry.second.template is<cloud::Op::SendLink>(); });
}

// One provider button of the SignIn form; true when it was clicked (never for Apple).
bool provider_button(toolkit::Context& ctx, std::size_t provider, float width) {
  const bool apple = provider == 1;
  const float o = apple ? 0.45f : 1.0f;
  // Apple's mark and text fade to 0.45, but its background only to 0.7, so the row still reads as
  // a button.
  const float a = std::max(o, 0.7f);
  const std::string label = "Continue with " + std::string(kProviderNames[provider]);
  const Rect rect = take(width, 42);
  const ImGuiID id = ImGui::GetID(label.c_str());
  const Response r = toolkit::widget::sense(ctx, id, rect, apple ? toolkit::widget::Sense::Hover
                                                                : toolkit::widget::Sense::Click);
  // Apple only senses hover: it never takes the keyboard focus.
  const bool focused = !apple && login::focus::stop(ctx, id, false);
  const bool hot = r.hovered && !apple;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.AddRectFilled(rect.min, rect.max, palette::at(hot ? kControlHover : kControlFill, a),
                        12);
  painter.AddRect(rect.min, rect.max, hot ? palette::at(kLightViolet, 0.6f) : kControlOutline, 12, 0, 1);
  if (focused) login::focus::ring(painter, rect, 14);
  const ImVec2 mark{rect.min.x + 26, (rect.min.y + rect.max.y) / 2};
  if (provider == 0) login::google_mark(painter, mark, o);
  if (provider == 1) paint_center(ctx, painter, mark, kGlyphApple, fmt(20), palette::at(kText, o));
  if (provider == 2) login::microsoft_mark(painter, {mark.x - 10, mark.y - 10}, o);
  paint_center(ctx, painter, rect.center(), label, fmt(14.5f, true), palette::at(kText, o));
  if (hot) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  if (apple) {
    if (r.hovered) ImGui::SetTooltip("%s", std::string(kAppleLater).c_str());
    // Described by hand as a disabled button with the reason as its tooltip, because this path
    // returns before the naming call used by the working buttons.
    ctx.a11y().add({.id = id, .role = Role::Button, .name = label, .rect = rect, .enabled = false,
                    .tooltip = std::string(kAppleLater)});
    return false;
  }
  a11y::name(ctx, r, Role::Button, label);
  // A click and a press of Enter or Space on the focused button count the same.
  return r.clicked || login::focus::activated(ctx, id);
}

}  // namespace

// [SECTION] State

LoginState LoginState::after_sign_out() && {
  LoginState fresh;
  fresh.email = std::move(email);
  fresh.gradient = std::move(gradient);
  return fresh;
}

// Setting the current mode again does nothing, so errors and focus stay as they are. A real change
// keeps the typed texts, and focus_first asks the next form's first field to take the focus.
void LoginState::set_mode(LoginMode next, const toolkit::Context& ctx) {
  if (next == mode) return;
  mode = next;
  mode_changed_at = ctx.time();
  name_error.reset();
  email_error.reset();
  password_error.reset();
  focus_first = true;
}

void LoginState::wipe_password(toolkit::Context& ctx) {
  // Overwrite before clearing, so the freed buffer does not keep the typed text.
  std::fill(password.begin(), password.end(), '\0');
  password.clear();
  // Both password fields edit the same string but have their own undo history, which also holds
  // pieces of the typed text. These are overwritten and dropped too, or an undo could bring the
  // password back.
  for (std::string_view key : {"current-password", "new-password"}) {
    toolkit::text::FieldState& state = toolkit::text::field_state(ctx.text(), login::field_id(key));
    for (auto* steps : {&state.undo, &state.redo})
      for (auto& snapshot : *steps)
        for (auto& change : snapshot.changes) std::fill(change.text.begin(), change.text.end(), '\0');
    state.undo.clear();
    state.redo.clear();
    // The text is empty now, so a caret left further along would point past its end.
    state.caret = state.anchor = 0;
  }
}

// [SECTION] Rules

namespace login {

// Returns the message to show under the field, or nothing when the address passes. Blank text gets
// its own message.
std::optional<std::string> email_problem(std::string_view text) {
  if (unicode::trim(text).empty()) return std::string("Enter your email.");
  if (!cloud::client::valid_email(text)) return std::string("That doesn't look like an email address.");
  return std::nullopt;
}

// Length decides first and variety second. Under 6 is too short and 6 or 7 is weak whatever the
// mix. With 8 or 9, two classes make it good. From 10 on it is at least good, and strong with
// three classes, or with two from 12 on. So "abcdefgh" is weak, "abcdef12" good and "abcdefghij"
// good.
Strength strength(std::string_view password) {
  const std::size_t n = chars(password);
  const int v = classes(password).count();
  if (n < 6) return Strength::TooShort;
  // Must come before the shorter lengths' tests and the final ones, as those would rate 12
  // characters with two classes only as good.
  if (n >= 12 && v >= 2) return Strength::Strong;
  if (n < 8) return Strength::Weak;
  if (n < 10 && v >= 2) return Strength::Good;
  if (n < 10) return Strength::Weak;
  if (v >= 3) return Strength::Strong;
  return Strength::Good;
}

std::string_view strength_word(Strength s) {
  switch (s) {
    case Strength::TooShort: return "Too short";
    case Strength::Weak: return "Weak: add numbers or symbols";
    case Strength::Good: return "Good";
    case Strength::Strong: return "Strong";
  }
  return "";
}

StrengthLook strength_look(Strength s) {
  switch (s) {
    case Strength::TooShort: return {{kRed, kGrey, kGrey}, kRed};
    case Strength::Weak: return {{kAmberLogin, kGrey, kGrey}, kAmberLogin};
    case Strength::Good: return {{kFadedTeal, kFadedTeal, kGrey}, kFadedTeal};
    case Strength::Strong: return {{kTeal, kTeal, kTeal}, kTeal};
  }
  return {{kGrey, kGrey, kGrey}, kGrey};
}

// Rounds up, so 29.2 shows 30 and 0.1 still shows 1; zero or a negative rest gives the plain
// label. card() rounds the same way, so the button becomes ready just when the label changes.
std::string resend_label(double remaining) {
  const double whole = std::max(std::ceil(remaining), 0.0);
  if (whole <= 0) return "Resend email";
  return "Resend in " + std::to_string(static_cast<long long>(whole)) + " s";
}

// Built from the key alone and not from ImGui's ID stack, so wipe_password() can reach a field's
// state from outside the form. The forms that use the key "email" share one ID and so one field
// state.
ImGuiID field_id(std::string_view key) {
  return static_cast<ImGuiID>(toolkit::memory::Id::of("login-field").with(key).value);
}

}  // namespace login

// [SECTION] Submits

void LoginState::submit_sign_in(collab::Collab& hub) {
  // Both checks run before the return, so that every problem shows at once.
  email_error = login::email_problem(email);
  password_error = password.empty() ? std::optional<std::string>("Enter your password.") : std::nullopt;
  name_error.reset();
  if (email_error || password_error) return;
  // Keeps the form on screen with a busy button instead of a waiting panel. The next frame() sets
  // it back to None unless the cloud reports a running sign-in.
  pending = PendingSignIn::EmailRequest;
  hub.cloud.cancel_sign_in();
  hub.cloud.notice.reset();
  // A link_sent left from before would make frame() switch to the CheckEmail form.
  hub.cloud.link_sent.reset();
  // The email is trimmed but the password goes as typed, since spaces may belong to it.
  hub.cloud.send(cloud::auth::password_sign_in_request(hub.cloud.endpoints, unicode::trim(email), password),
                 cloud::Op::SignIn{});
}

void LoginState::submit_create_account(collab::Collab& hub) {
  name_error = unicode::trim(name).empty() ? std::optional<std::string>("Enter your name.") : std::nullopt;
  email_error = login::email_problem(email);
  // Tests the length in characters, so three "é" fail although they take 6 bytes. Strength isn't
  // tested here: a weak password of 6 characters is accepted.
  password_error = chars(password) < kMinPassword
                       ? std::optional<std::string>("Use at least " + std::to_string(kMinPassword) + " characters.")
                       : std::nullopt;
  if (name_error || email_error || password_error) return;
  pending = PendingSignIn::EmailRequest;
  hub.cloud.cancel_sign_in();
  hub.cloud.notice.reset();
  hub.cloud.link_sent.reset();
  // The trimmed name travels with the operation as its own string, so later edits to the field
  // don't change it.
  hub.cloud.send(cloud::auth::sign_up_request(hub.cloud.endpoints, unicode::trim(email), password),
                 cloud::Op::SignUp{std::string(unicode::trim(name))});
}

// Leaves pending alone, since a reset is not a sign-in; the form's busy state comes from
// send_code_pending(). The move to the CheckEmail form happens in frame(), once the cloud sets
// link_sent.
void LoginState::submit_reset(collab::Collab& hub) {
  email_error = login::email_problem(email);
  name_error.reset();
  password_error.reset();
  if (email_error) return;
  hub.cloud.send_password_reset(unicode::trim(email));
}

void LoginState::test_sign_in(collab::Collab& hub, std::string_view text) {
  // Also makes the substr below work: trimming can't remove the '@', so the second find succeeds.
  if (text.find('@') == std::string_view::npos) return;
  const std::string_view address = unicode::trim(text);
  // Passes the trimmed address and the part before its '@'. Both are views into text, which must
  // stay alive during the call.
  login::start_test_sign_in(hub, address, address.substr(0, address.find('@')));
}

// [SECTION] The frame's signed-out steps

void LoginState::frame(toolkit::Context& ctx, collab::Collab& hub, bool invited) {
  const double now = ctx.time();
  // Runs before drawing, so a sign-in that has ended or failed gives the form back in this same
  // frame.
  if (!hub.cloud.signing_in()) pending = PendingSignIn::None;
  // link_sent may stay set while the CheckEmail form is shown, so the mode test keeps this from
  // restarting the countdown on every frame. The result is copied into sent, which the form reads
  // for the kind and the address.
  if (hub.cloud.link_sent && mode != LoginMode::CheckEmail) {
    sent = *hub.cloud.link_sent;
    resend_at = now + kResendSeconds;
    set_mode(LoginMode::CheckEmail, ctx);
  }
  // Tried again on each frame until an upload succeeds; until then the primary buttons get no
  // texture.
  if (!gradient) {
    if (const auto& uploader = ctx.services().textures) {
      toolkit::texture::Handle handle = toolkit::texture::Handle::upload(uploader, "login-gradient",
                                                                         login::gradient_image());
      if (handle) gradient = std::move(handle);
    }
  }
  ui(ctx, hub, invited, now);
  // Without this request an idle screen would not repaint, and the countdown would stand still
  // until the next input.
  if (pending == PendingSignIn::None &&
      (send_code_pending(hub) || (mode == LoginMode::CheckEmail && resend_at > now))) {
    ctx.request_repaint_after(kCountdownRepaint);
  }
}

// [SECTION] The card body

void LoginState::card(toolkit::Context& ctx, collab::Collab& hub, float width, double now) {
  const bool running = hub.cloud.signing_in();
  if (pending == PendingSignIn::Google || pending == PendingSignIn::Apple || pending == PendingSignIn::Microsoft) {
    const std::string title =
        "Waiting for " + std::string(kProviderNames[static_cast<std::size_t>(pending)]) + "…";
    login::waiting_panel(ctx, title, "Finish in the browser window that opened.", width);
    gap(14);
    if (login::secondary_button(ctx, "Cancel", true, false, width, "Cancel sign-in").clicked) {
      hub.cloud.cancel_sign_in();
      // Set at once, so the card leaves the waiting panel without depending on the check in the
      // next frame().
      pending = PendingSignIn::None;
    }
  } else if (running && pending == PendingSignIn::None) {
    login::waiting_panel(ctx, "Finishing signing in…", "This only takes a moment.", width);
  } else {
    switch (mode) {
      case LoginMode::SignIn:
        sign_in(ctx, hub, width);
        break;
      case LoginMode::CreateAccount: {
        heading(ctx, "Create your account", "Free, and ready in a minute.", width);
        bool enter = login::text_field(ctx, login::field_id("name"), name, "Name", "What should we call you?",
                                       name_error, width, nullptr, &focus_first);
        gap(10);
        // With |= each field is drawn even when an earlier one reported Enter; a short-circuiting
        // || would skip it for that frame.
        enter |= login::text_field(ctx, login::field_id("email"), email, "Email", kExampleEmail, email_error, width);
        gap(10);
        enter |= login::text_field(ctx, login::field_id("new-password"), password, "Password",
                                   "At least 6 characters", password_error, width, &show_password);
        // The meter makes way for the error text and has nothing to rate in an empty field.
        if (!password.empty() && !password_error) {
          gap(2);
          login::strength_meter(ctx, login::strength(password), width);
        }
        gap(10);
        wrapped(ctx, "By creating an account you agree to use Vornalith kindly and to keep what others share with "
                     "you private.",
                fmt(11.5f), kFaint, width);
        notice_note(ctx, hub, width);
        gap(14);
        const bool busy = pending == PendingSignIn::EmailRequest && running;
        const Response r = login::primary_button(ctx, gradient ? std::optional(gradient->id()) : std::nullopt,
                                                 "Create account", busy, width);
        // Enter in a field bypasses the button, so busy is tested here too, or Enter could send
        // the request twice.
        if (!busy && (r.clicked || enter)) submit_create_account(hub);
        gap(12);
        // The form has already been drawn, so the new mode first shows in the next frame.
        if (login::footer(ctx, "Already have an account?", "Sign in", hub, width)) set_mode(LoginMode::SignIn, ctx);
        break;
      }
      case LoginMode::ResetPassword: {
        heading(ctx, "Reset your password", "Enter your account's email and we'll send you a link to choose a new one.",
                width);
        const bool enter = login::text_field(ctx, login::field_id("email"), email, "Email", kExampleEmail,
                                             email_error, width, nullptr, &focus_first);
        notice_note(ctx, hub, width);
        gap(16);
        const bool busy = send_code_pending(hub);
        const Response r = login::primary_button(ctx, gradient ? std::optional(gradient->id()) : std::nullopt,
                                                 "Send reset link", busy, width);
        if (!busy && (r.clicked || enter)) submit_reset(hub);
        gap(12);
        back_link(ctx, hub, width);
        break;
      }
      case LoginMode::CheckEmail: {
        // Without a stored result the form falls back to a password reset for the typed email.
        const cloud::LinkKind kind = sent ? sent->first : cloud::LinkKind::PasswordReset;
        const std::string address = sent ? sent->second : std::string(unicode::trim(email));
        check_email(ctx, kind, address, width);
        notice_note(ctx, hub, width);
        gap(18);
        const bool sending = send_code_pending(hub);
        const std::string label = login::resend_label(resend_at - now);
        // Uses the label's rounding: with 0.4 seconds left the label still says 1 s and the button
        // stays disabled.
        const bool ready = std::max(std::ceil(resend_at - now), 0.0) == 0;
        if (login::secondary_button(ctx, label, ready && !sending, sending, width, label).clicked && ready &&
            !sending) {
          if (kind == cloud::LinkKind::Verification) {
            hub.cloud.resend_verification();
          } else {
            hub.cloud.send_password_reset(address);
          }
          // frame() starts the countdown only when the form opens, so a resend has to restart it
          // here.
          resend_at = now + kResendSeconds;
        }
        gap(12);
        back_link(ctx, hub, width);
        break;
      }
    }
  }
  if (hub.emulators() && pending == PendingSignIn::None) {
    gap(14);
    login::divider(ctx, "emulator", width);
    // For a width of 360 the field gets 210, then comes a gap of 8, and the button takes the last
    // 142. On a narrow card the field stays at 60 and the button shrinks instead.
    const float field_width = std::max(width - 150, 60.0f);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    login::plain_field(ctx, login::field_id("test"), test_email, kExampleEmail, "Test email", row, field_width);
    const Rect button{{row.x + field_width + 8, row.y}, {row.x + width, row.y + 34}};
    const Response r = plain_button(ctx, ImGui::GetID("##test-sign-in"), button, "Test sign-in");
    a11y::name(ctx, r, Role::Button, "Sign in as test user");
    // Field and button are placed by position, so this claims their shared row of 34 in the
    // layout.
    ImGui::ItemSize(ImVec2{width, 34});
    if (r.clicked) test_sign_in(hub, test_email);
  }
}

void LoginState::sign_in(toolkit::Context& ctx, collab::Collab& hub, float width) {
  heading(ctx, "Welcome back", "Sign in to pick up where you left off.", width);
  for (std::size_t provider = 0; provider < 3; ++provider) {
    if (provider > 0) gap(2);
    if (provider_button(ctx, provider, width)) {
      // The loop index becomes the pending value, which makes card() show the waiting panel from
      // the next frame on. Index 1 never gets here, as Apple's button returns false.
      pending = static_cast<PendingSignIn>(provider);
      login::start_provider(ctx, hub, static_cast<std::uint8_t>(provider));
    }
    if (provider == 1) {
      // The negative gap pulls the caption up towards Apple's button, so that it reads as
      // belonging to it.
      gap(-4);
      centred(ctx, kAppleLater, fmt(11.5f), kFaint, width);
      gap(2);
    }
  }
  gap(8);
  login::divider(ctx, "or", width);
  gap(6);
  bool enter = login::text_field(ctx, login::field_id("email"), email, "Email", kExampleEmail, email_error, width,
                                 nullptr, &focus_first);
  gap(10);
  // Taken before the password field moves the cursor, because the link below is placed on this
  // line.
  const float label_top = ImGui::GetCursorScreenPos().y;
  enter |= login::text_field(ctx, login::field_id("current-password"), password, "Password", "Your password",
                             password_error, width, &show_password);
  // "Forgot password?" sits at the right end of the Password label's line.
  {
    // The link is drawn out of the normal flow, so the cursor is put back afterwards. Drawing it
    // after the password field also puts it after that field in the Tab order.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    const toolkit::text::GalleyPtr g = galley(ctx, "Forgot password?", fmt(13));
    const float left = ImGui::GetCursorScreenPos().x + width - g->size().x;
    const Rect rect{{left, label_top - 3}, {left + g->size().x, label_top - 3 + 22}};
    const ImGuiID forgot = ImGui::GetID("##forgot");
    const Response r = toolkit::widget::sense(ctx, forgot, rect, toolkit::widget::Sense::Click);
    if (login::focus::stop(ctx, forgot, false)) login::focus::ring(*ImGui::GetWindowDrawList(), rect, 6);
    paint_text(ctx, *ImGui::GetWindowDrawList(), {rect.min.x, rect.center().y - g->size().y / 2}, *g, kLink);
    if (r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    a11y::name(ctx, r, Role::Link, "Forgot password?");
    ImGui::SetCursorScreenPos(keep);
    if (r.clicked || login::focus::activated(ctx, forgot)) {
      // Otherwise a failed sign-in's message would show up again in the reset form.
      hub.cloud.notice.reset();
      set_mode(LoginMode::ResetPassword, ctx);
    }
  }
  notice_note(ctx, hub, width);
  gap(16);
  const bool busy = pending == PendingSignIn::EmailRequest && hub.cloud.signing_in();
  const Response r = login::primary_button(ctx, gradient ? std::optional(gradient->id()) : std::nullopt, "Sign in",
                                           busy, width);
  if (!busy && (r.clicked || enter)) submit_sign_in(hub);
  gap(14);
  if (login::footer(ctx, "New to Vornalith?", "Create an account", hub, width)) set_mode(LoginMode::CreateAccount, ctx);
}

// Only draws: resending and the way back are handled by card(), below this text. Only the sentence
// about what the link does depends on the kind.
void LoginState::check_email(toolkit::Context& ctx, cloud::LinkKind kind, std::string_view address, float width) {
  login::check_email_badge(ctx, width);
  gap(10);
  centred(ctx, "Check your email", fmt(20, true), kText, width);
  gap(4);
  centred(ctx, "We sent a link to", fmt(13.5f), kSecondary, width);
  centred(ctx, address, fmt(14), kText, width);
  centred(ctx,
          kind == cloud::LinkKind::Verification ? "Open it to confirm your address."
                                                : "Open it to choose a new password.",
          fmt(13.5f), kSecondary, width);
  gap(4);
  centred(ctx, "Not there? Check your spam folder.", fmt(12), kFaint, width);
}

void LoginState::heading(toolkit::Context& ctx, std::string_view title, std::string_view subtitle, float width) {
  wrapped(ctx, title, fmt(20, true), kText, width);
  gap(2);
  wrapped(ctx, subtitle, fmt(13.5f), kSecondary, width);
  gap(12);
}

void LoginState::back_link(toolkit::Context& ctx, collab::Collab& hub, float width) {
  const std::string text = std::string(kGlyphArrowLeft) + "  Back to sign in";
  const toolkit::text::GalleyPtr g = galley(ctx, text, fmt(13.5f));
  // Measures the text first to centre the link: with a width of 360 and text 120 wide, the cursor
  // moves right by 120.
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x + (width - g->size().x) / 2, ImGui::GetCursorScreenPos().y});
  if (login::link(ctx, text, "Back to sign in").clicked) {
    hub.cloud.notice.reset();
    // Needed for leaving the CheckEmail form: with link_sent still set, the next frame() would
    // switch straight back to it.
    hub.cloud.link_sent.reset();
    sent.reset();
    set_mode(LoginMode::SignIn, ctx);
  }
}

}  // namespace vornalith
