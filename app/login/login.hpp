// The sign-in screens: the sign-in card with its four forms (sign in, create an
// account, reset the password, check your e-mail), the waiting panels of a browser
// sign-in, the emulator test row, the splash and the first-run welcome; and the widgets
// they share (background glows, the card frame with its slide-in, brand, notes, fields,
// buttons, spinner, provider marks).
//
// The app object owns one `LoginState` for its life and hands it to `LoginState::ui`
// in each frame in which nobody is signed in. Signing out rebuilds it with its defaults,
// keeping only the e-mail text and the gradient texture.
//
// Invariants: the card never sends a request while its form has a field message; an
// e-mail sign-in or sign-up is sent at most once while its reply is awaited (`pending`
// is EmailRequest and the cloud reports a sign-in under way). The typed password is
// never logged, shown in clear unless asked for, or copied to the clipboard while masked.
// Threading: UI thread only, inside a frame of the UI context.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/cloud/records.hpp"
#include "app/collab/collab.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/texture.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith {

// Which form the card shows.
enum class LoginMode : std::uint8_t { SignIn = 0, CreateAccount = 1, CheckEmail = 2, ResetPassword = 3 };

// What sign-in this card started and still waits for. The provider values are the
// provider numbers of the browser sign-in.
enum class PendingSignIn : std::int8_t { Google = 0, Apple = 1, Microsoft = 2, EmailRequest = -1, None = -2 };

// The result of one welcome frame.
enum class LoginWelcome : std::uint8_t { Examples = 0, Blank = 1, NoChoice = 2 };

struct LoginState {
  std::optional<toolkit::texture::Handle> gradient;  // "login-gradient", made on first use
  std::string name;
  std::string email;
  std::string password;  // never trimmed
  std::string test_email;
  std::optional<std::string> name_error;
  std::optional<std::string> email_error;
  std::optional<std::string> password_error;
  std::optional<std::pair<cloud::LinkKind, std::string>> sent;
  double mode_changed_at = -std::numeric_limits<double>::infinity();
  double resend_at = 0;
  bool show_password = false;
  bool focus_first = true;
  LoginMode mode = LoginMode::SignIn;
  PendingSignIn pending = PendingSignIn::None;

  // A fresh state after sign-out: defaults, keeping the e-mail and the gradient.
  [[nodiscard]] LoginState after_sign_out() &&;

  // Changes the form: restarts the slide-in, clears the field messages, focuses the first
  // field once. The same mode again does nothing.
  void set_mode(LoginMode next, const toolkit::Context& ctx);

  // The frame's signed-out steps (pending reset, a sent link, the gradient, the screen,
  // the repaint while something counts down). `invited`: a map waits for a sign-in.
  void frame(toolkit::Context& ctx, collab::Collab& hub, bool invited);
  // The whole sign-in screen in the current (full-window) ImGui window.
  void ui(toolkit::Context& ctx, collab::Collab& hub, bool invited, double now);
  // The card body of one frame.
  void card(toolkit::Context& ctx, collab::Collab& hub, float width, double now);
  void sign_in(toolkit::Context& ctx, collab::Collab& hub, float width);
  void check_email(toolkit::Context& ctx, cloud::LinkKind kind, std::string_view address, float width);
  void heading(toolkit::Context& ctx, std::string_view title, std::string_view subtitle, float width);
  void back_link(toolkit::Context& ctx, collab::Collab& hub, float width);

  // The first-run welcome over the whole current window; the tile chosen, if any.
  [[nodiscard]] LoginWelcome welcome(toolkit::Context& ctx, const collab::Account& account,
                                     const std::optional<std::pair<cloud::LinkKind, std::string>>& sent);

  // The submits, as the forms call them; each sets the field messages and sends only
  // when there are none. Public so that the forms' rules can be checked on their own.
  void submit_sign_in(collab::Collab& hub);
  void submit_create_account(collab::Collab& hub);
  void submit_reset(collab::Collab& hub);
  // The emulator test sign-in with `text`; a text without "@" does nothing.
  static void test_sign_in(collab::Collab& hub, std::string_view text);

  // Overwrites and clears the typed password and the password fields' own buffers.
  void wipe_password(toolkit::Context& ctx);
};

namespace login {

// The message for an e-mail field, or none when the text looks like an address.
[[nodiscard]] std::optional<std::string> email_problem(std::string_view text);

// The password strength levels of the create-account meter.
enum class Strength : std::uint8_t { TooShort, Weak, Good, Strong };
[[nodiscard]] Strength strength(std::string_view password);
// "Too short", "Weak: add numbers or symbols", "Good", "Strong".
[[nodiscard]] std::string_view strength_word(Strength s);
// The colours of the three bars and of the label.
struct StrengthLook {
  ImU32 bars[3];
  ImU32 label;
};
[[nodiscard]] StrengthLook strength_look(Strength s);

// The CheckEmail resend label at `remaining` seconds (not rounded yet).
[[nodiscard]] std::string resend_label(double remaining);
// The welcome's greeting for a user's display name.
[[nodiscard]] std::string greeting(std::string_view name);
// The sign-in card's width for an available width, and the welcome card's.
[[nodiscard]] float card_width(float available);
[[nodiscard]] float welcome_width(float available);
// Space above a card of remembered height `card` in a window of height `available`.
[[nodiscard]] float top_space(float available, float card);
// The slide-in at `now` for a mode changed at `changed`: (opacity, offset right).
struct SlideIn {
  float opacity = 1;
  float offset = 0;
  bool running = false;
};
[[nodiscard]] SlideIn slide_in(double now, double changed, bool reduced_motion);

// Widgets.
void glow(ImDrawList& painter, ImU32 color, ImVec2 centre, float radius, float strength);
void background(ImDrawList& painter, const toolkit::Rect& rect);
void brand(toolkit::Context& ctx, float width);
void note(toolkit::Context& ctx, ImU32 color, std::string_view glyph, std::string_view message, float width);
// A field with its label, frame and message; true when Enter submitted it.
bool text_field(toolkit::Context& ctx, ImGuiID id, std::string& text, std::string_view label, std::string_view hint,
                std::optional<std::string>& error, float width, bool* show_password = nullptr,
                bool* focus = nullptr);
toolkit::widget::Response primary_button(toolkit::Context& ctx, std::optional<ImTextureID> gradient,
                                         std::string_view label, bool busy, float width);
toolkit::widget::Response secondary_button(toolkit::Context& ctx, std::string_view label, bool enabled, bool busy,
                                           float width, std::string_view name = {});
void divider(toolkit::Context& ctx, std::string_view word, float width);
bool footer(toolkit::Context& ctx, std::string_view text, std::string_view link_text, collab::Collab& hub,
            float width);
toolkit::widget::Response link(toolkit::Context& ctx, std::string_view text, std::string_view name);
void waiting_panel(toolkit::Context& ctx, std::string_view title, std::string_view message, float width);
void spinner(toolkit::Context& ctx, const toolkit::Rect& rect, ImU32 color);
void google_mark(ImDrawList& painter, ImVec2 centre, float opacity);
void microsoft_mark(ImDrawList& painter, ImVec2 box_min, float opacity);
void splash(toolkit::Context& ctx, std::string_view status);
toolkit::widget::Response tile(toolkit::Context& ctx, std::string_view icon, std::string_view title,
                               std::string_view text, float width, bool accent);

// The fields' identifiers, so a caller can reach their buffers.
[[nodiscard]] ImGuiID field_id(std::string_view key);

}  // namespace login
}  // namespace vornalith
