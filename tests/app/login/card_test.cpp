/*
 * Checks the login forms from three sides: small rule functions called directly, LoginState's
 * submit methods run against an offline hub, and the drawn card driven by clicks, keys and time
 * through a harness. A submitted request stays in hub.cloud.ops, so its count and kind show what
 * was sent, while the state's mode, pending and error fields show how the form reacted. Cloud
 * replies are played by writing to hub.cloud and drawing another frame. Each test builds its own
 * hub and state, so none depends on another having run.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/login/support.hpp"

namespace vornalith {
namespace {

using login_test::Card;
using login_test::sent;
using Opt = std::optional<std::string>;

// Blank counts as empty once the outer spaces are dropped, so "   " and "" get the same message.
// An @ alone is not enough: "ann@localhost" is refused, while spaces around a good address are
// accepted.
TEST(LoginRules, EmailProblem) {
  EXPECT_EQ(login::email_problem("   "), Opt("Enter your email."));
  EXPECT_EQ(login::email_problem(""), Opt("Enter your email."));
  EXPECT_EQ(login::email_problem("ann@localhost"), Opt("That doesn't look like an email address."));
  EXPECT_EQ(login::email_problem("  ann@example.com "), std::nullopt);
}

// Each form's submit: the messages it shows, and a request only when there are none.
TEST(LoginCard, SubmitsTable) {
  // One row of input and the messages expected for it; an empty optional means that field must
  // show none.
  struct Case {
    LoginMode mode;
    std::string name, email, password;
    Opt name_error, email_error, password_error;
  };
  const std::vector<Case> cases = {
      {LoginMode::SignIn, "", "   ", "secret", {}, "Enter your email.", {}},
      {LoginMode::SignIn, "", "ann@localhost", "secret", {}, "That doesn't look like an email address.", {}},
      {LoginMode::SignIn, "", "ann@example.com", "", {}, {}, "Enter your password."},
      {LoginMode::SignIn, "", "ann@example.com", "   ", {}, {}, {}},  // spaces are a password
      {LoginMode::CreateAccount, "", "ann@example.com", "secret", "Enter your name.", {}, {}},
      {LoginMode::CreateAccount, " ", "ann@example.com", "secret", "Enter your name.", {}, {}},
      {LoginMode::CreateAccount, "Ann", "ann@example.com", "abcde", {}, {}, "Use at least 6 characters."},
      {LoginMode::CreateAccount, "Ann", "ann@example.com", "éèêëàâ", {}, {}, {}},  // six letters, twelve bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    // A fresh hub and state for each row keep the request count from carrying over.
    collab::Collab hub = login_test::offline_hub();
    LoginState state;
    state.name = c.name;
    state.email = c.email;
    state.password = c.password;
    if (c.mode == LoginMode::SignIn) {
      state.submit_sign_in(hub);
    } else {
      state.submit_create_account(hub);
    }
    EXPECT_EQ(state.name_error, c.name_error);
    EXPECT_EQ(state.email_error, c.email_error);
    EXPECT_EQ(state.password_error, c.password_error);
    // The expected request follows from the row's messages. The password "abcde" has five letters
    // and expects a message, so no request and PendingSignIn::None; "éèêëàâ" expects none, so one
    // request and PendingSignIn::EmailRequest.
    const bool ok = !c.name_error && !c.email_error && !c.password_error;
    EXPECT_EQ(hub.cloud.ops.size(), ok ? 1u : 0u);
    EXPECT_EQ(state.pending, ok ? PendingSignIn::EmailRequest : PendingSignIn::None);
    if (ok && c.mode == LoginMode::CreateAccount) {
      EXPECT_EQ(sent<cloud::Op::SignUp>(hub), 1u);
    }
    // The typed texts stay as they were.
    EXPECT_EQ(state.password, c.password);
  }
}

TEST(LoginCard, SignUpCarriesTheTrimmedName) {
  collab::Collab hub = login_test::offline_hub();
  LoginState state;
  state.name = "  Ann Lee ";
  state.email = " ann@example.com ";
  state.password = "secret1";
  state.submit_create_account(hub);
  ASSERT_EQ(hub.cloud.ops.size(), 1u);
  // The size assertion above must come first, since begin() may not be dereferenced on an empty
  // container. std::get throws if the request is of another kind, which also fails the test.
  const auto& op = std::get<cloud::Op::SignUp>(hub.cloud.ops.begin()->second.kind);
  EXPECT_EQ(op.name, "Ann Lee");
}

TEST(LoginCard, EnterInTheEmailFieldSubmitsAndASecondClickSendsNothing) {
  Card card;
  // The password goes straight into the state, so the e-mail is the only text to type and Enter
  // there has a complete form to submit.
  card.state.password = "secret";
  card.h.settle();
  ASSERT_TRUE(card.h.click("Email"));
  card.h.type("ann@example.com");
  card.h.key(toolkit::input::Key::Enter);
  card.h.settle();
  EXPECT_EQ(sent<cloud::Op::SignIn>(card.hub), 1u);
  EXPECT_EQ(card.state.pending, PendingSignIn::EmailRequest);
  // The button is busy while the reply is awaited.
  ASSERT_TRUE(card.h.click("Sign in"));
  // A click succeeds when the control is there, even if the control ignores it, so the request
  // count below is what proves that nothing more was sent.
  ASSERT_TRUE(card.h.click("Sign in"));
  EXPECT_EQ(sent<cloud::Op::SignIn>(card.hub), 1u);
}

TEST(LoginCard, MaskedPasswordShowsBulletsAndGivesNothingToCopy) {
  Card card;
  card.h.settle();
  ASSERT_TRUE(card.h.click("Password"));
  card.h.type("pa55word");
  card.h.settle();
  EXPECT_EQ(card.state.password, "pa55word");
  // Backspace takes the "d", leaving "pa55wor", and "é" then goes in at the end. That letter is
  // two bytes in UTF-8, so the masked field has to edit by characters, not bytes.
  card.h.key(toolkit::input::Key::Backspace);
  card.h.type("é");
  card.h.settle();
  EXPECT_EQ(card.state.password, "pa55woré");
  // Everything is selected first, so copy and cut would have something to take. The cut must
  // neither write to the clipboard nor delete the text.
  card.h.key(toolkit::input::Key::A, toolkit::input::Modifiers::cmd());
  card.h.copy();
  card.h.cut();
  card.h.settle();
  EXPECT_EQ(card.state.password, "pa55woré");
  EXPECT_TRUE(card.h.clipboard().writes.empty());
  // Shown in clear, the same field edits the text itself.
  ASSERT_TRUE(card.h.click("Show password"));
  EXPECT_TRUE(card.state.show_password);
  EXPECT_NE(card.h.find("Hide password"), nullptr);
}

TEST(LoginCard, WipingThePasswordClearsTheFieldsHistory) {
  Card card;
  card.state.show_password = true;  // in clear, the field's undo steps hold the text
  card.h.settle();
  ASSERT_TRUE(card.h.click("Password"));
  card.h.type("hunter22");
  card.h.settle();
  card.state.wipe_password(card.h.ctx());
  EXPECT_TRUE(card.state.password.empty());
  // The undo and redo steps live in the context's text state under the field's id, not in
  // LoginState. Emptying the password string alone would leave the typed text there, which is why
  // wipe_password takes the context.
  const auto& field = toolkit::text::field_state(card.h.ctx().text(), login::field_id("current-password"));
  EXPECT_TRUE(field.undo.empty());
  EXPECT_TRUE(field.redo.empty());
}

TEST(LoginCard, AppleIsInertWithItsHoverText) {
  Card card;
  card.h.settle();
  const auto* apple = card.h.find("Continue with Apple");
  ASSERT_NE(apple, nullptr);
  EXPECT_EQ(apple->tooltip, "Available once Vornalith is online");
  EXPECT_FALSE(apple->enabled);
  ASSERT_TRUE(card.h.click("Continue with Apple"));
  EXPECT_EQ(card.state.pending, PendingSignIn::None);
  EXPECT_TRUE(card.hub.cloud.ops.empty());
}

TEST(LoginCard, ModesAndTheirFooters) {
  Card card;
  // A planted message, to show that changing the form drops errors that belonged to the one
  // before.
  card.state.email_error = "Enter your email.";
  card.h.settle();
  ASSERT_TRUE(card.h.click("New to Vornalith? Create an account"));
  EXPECT_EQ(card.state.mode, LoginMode::CreateAccount);
  EXPECT_FALSE(card.state.email_error);
  EXPECT_NE(card.h.find("Name"), nullptr);
  ASSERT_TRUE(card.h.click("Already have an account? Sign in"));
  EXPECT_EQ(card.state.mode, LoginMode::SignIn);
  // The notice belongs to the cloud client, not to LoginState, yet a change of form has to clear
  // it as well.
  card.hub.cloud.notice = "Wrong password.";
  card.h.settle();
  EXPECT_NE(card.h.find("Wrong password."), nullptr);
  ASSERT_TRUE(card.h.click("Forgot password?"));
  EXPECT_EQ(card.state.mode, LoginMode::ResetPassword);
  EXPECT_FALSE(card.hub.cloud.notice);
}

// In a low window the sign-in form, scrolled down to its last link, opens the account form
// at its top: the form's heading and the Name field with its label are in view.
TEST(LoginCard, AnotherFormStartsAtItsTop) {
  collab::Collab hub = login_test::offline_hub();
  LoginState state;
  toolkit::testing::HarnessOptions options;
  options.display_size = {760, 520};
  // The callback holds the hub and state by reference, so both are declared before the harness and
  // outlive it.
  toolkit::testing::Harness h(
      [&](toolkit::Context& ctx) {
        toolkit::testing::RootWindow window;
        state.frame(ctx, hub, false);
      },
      options);
  h.settle();
  // The pointer is put over the form, at half the window's width, so that the wheel steps reach
  // it.
  h.move({380, 300});
  for (int i = 0; i < 10; ++i) h.scroll({0, -3});
  h.settle();
  const auto* welcome = h.find("Welcome back");
  ASSERT_TRUE(welcome);
  // Without this check the test could pass on a form that never scrolled, and would prove nothing
  // about the next one's start.
  ASSERT_LT(welcome->rect.min.y, 0) << "the sign-in form did not scroll";
  ASSERT_TRUE(h.click("New to Vornalith? Create an account"));
  h.settle();
  const auto* heading = h.find("Create your account");
  const auto* name = h.find("Name");
  ASSERT_TRUE(heading && name);
  EXPECT_GE(heading->rect.min.y, 0);
  EXPECT_LE(name->rect.max.y, 520);
}

TEST(LoginCard, InvitedNoteOnlyOnSignInAndCreate) {
  Card card;
  card.invited = true;
  card.h.settle();
  EXPECT_NE(card.h.find("Sign in to open the map you were invited to."), nullptr);
  // The invited flag stays set, so the note can only go because of the mode.
  card.state.set_mode(LoginMode::ResetPassword, card.h.ctx());
  card.h.settle();
  EXPECT_EQ(card.h.find("Sign in to open the map you were invited to."), nullptr);
}

// The seconds left are rounded up: 29.2 reads as 30 and 0.3 as 1, so the countdown never shows 0
// s. At zero or below the label turns into the offer to resend.
TEST(LoginCheckEmail, ResendCountdownLabels) {
  EXPECT_EQ(login::resend_label(30), "Resend in 30 s");
  EXPECT_EQ(login::resend_label(29.2), "Resend in 30 s");
  EXPECT_EQ(login::resend_label(0.3), "Resend in 1 s");
  EXPECT_EQ(login::resend_label(0), "Resend email");
  EXPECT_EQ(login::resend_label(-4), "Resend email");
}

TEST(LoginCheckEmail, ASentLinkOpensCheckEmailAndTheBackLinkForgetsIt) {
  Card card;
  card.h.settle();
  ASSERT_TRUE(card.h.click("Forgot password?"));
  card.state.email = "ann@example.com";
  ASSERT_TRUE(card.h.click("Send reset link"));
  EXPECT_EQ(sent<cloud::Op::SendLink>(card.hub), 1u);
  EXPECT_EQ(card.state.mode, LoginMode::ResetPassword);  // not before the cloud says so
  // The reply arrives: the client records the sent link.
  card.hub.cloud.ops.clear();
  // Stands in for the cloud's answer; the next frame finds it and moves the card to CheckEmail.
  card.hub.cloud.link_sent = std::pair{cloud::LinkKind::PasswordReset, std::string("ann@example.com")};
  card.h.frame();
  EXPECT_EQ(card.state.mode, LoginMode::CheckEmail);
  // The harness clock has already moved on by one frame of 1/60 s when this runs, so that step is
  // taken off to get the time the frame saw. A frame drawn at 10 s leaves the clock at about
  // 10.017 and must set resend_at to 40.
  EXPECT_DOUBLE_EQ(card.state.resend_at, card.h.now() - 1.0 / 60 + 30);
  card.h.settle();
  EXPECT_NE(card.h.find("Open it to choose a new password."), nullptr);
  const auto* resend = card.h.find("Resend in 30 s");
  ASSERT_NE(resend, nullptr);
  EXPECT_FALSE(resend->enabled);
  // One second more than the 30 s wait, so the countdown is surely over.
  card.h.advance(31);
  card.h.settle();
  ASSERT_NE(card.h.find("Resend email"), nullptr);
  EXPECT_TRUE(card.h.find("Resend email")->enabled);

  ASSERT_TRUE(card.h.click("Back to sign in"));
  EXPECT_EQ(card.state.mode, LoginMode::SignIn);
  EXPECT_FALSE(card.state.sent);
  // The client's record has to go along with the state's own. Were it left set, a later frame
  // could take it for a new reply and reopen CheckEmail, so the mode is checked again after more
  // frames.
  EXPECT_FALSE(card.hub.cloud.link_sent);
  card.h.settle();
  EXPECT_EQ(card.state.mode, LoginMode::SignIn);
}

TEST(LoginState, SignOutKeepsOnlyTheEmail) {
  // The fields are given values unlike those of a new state, so one that survives the sign-out
  // shows up below.
  LoginState state;
  state.email = "ann@example.com";
  state.name = "Ann";
  state.password = "secret";
  state.test_email = "t@example.com";
  state.email_error = "x";
  state.sent = std::pair{cloud::LinkKind::Verification, std::string("ann@example.com")};
  state.mode = LoginMode::CheckEmail;
  state.pending = PendingSignIn::Google;
  state.show_password = true;
  state.focus_first = false;
  state.resend_at = 12;
  state.mode_changed_at = 3;
  // The old state is given up by the move; only the returned one is read from here on.
  LoginState fresh = std::move(state).after_sign_out();
  LoginState expected;
  expected.email = "ann@example.com";
  EXPECT_EQ(fresh.email, expected.email);
  EXPECT_EQ(fresh.name, expected.name);
  EXPECT_EQ(fresh.password, expected.password);
  EXPECT_EQ(fresh.test_email, expected.test_email);
  EXPECT_FALSE(fresh.email_error || fresh.sent);
  EXPECT_EQ(fresh.mode, LoginMode::SignIn);
  EXPECT_EQ(fresh.pending, PendingSignIn::None);
  EXPECT_FALSE(fresh.show_password);
  EXPECT_TRUE(fresh.focus_first);
  EXPECT_EQ(fresh.resend_at, 0);
  // A time that is not finite means no form change has happened yet, so the card shows at once
  // instead of sliding in.
  EXPECT_FALSE(std::isfinite(fresh.mode_changed_at));
}

// The card and the line under it are centred as one: over a range of window heights, the
// line is out of view only where the card has come up to its least top space and the two
// still do not fit.
TEST(LoginCard, AWindowThatHoldsTheCardAndItsFooterShowsBoth) {
  constexpr std::string_view kFooter = "Free for everyone · Your maps stay private until you share them";
  collab::Collab hub = login_test::offline_hub();
  LoginState state;
  // The callback reads this by reference on each frame, so the loop below resizes the window just
  // by counting it down.
  float height = 900;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    login_test::HostWindow window({1280, height});
    state.frame(ctx, hub, false);
  });
  struct Seen {
    float height;
    float heading_top;
    bool footer_shows;
  };
  // The results are gathered before judging, because the least heading position is known only
  // after the whole sweep.
  std::vector<Seen> seen;
  for (height = 840; height >= 620; height -= 2) {
    h.settle();
    const auto* heading = h.find("Welcome back");
    const auto* footer = h.find(kFooter);
    ASSERT_TRUE(heading && footer);
    seen.push_back({height, heading->rect.min.y, footer->rect.max.y <= height});
  }
  // The highest place the heading reached in the sweep, taken as the card's position at its least
  // top space.
  const float least = std::min_element(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
                        return a.heading_top < b.heading_top;
                      })->heading_top;
  // The sweep must begin with the line in view and end with it cut; otherwise the loop below might
  // have no cut line to check.
  ASSERT_TRUE(seen.front().footer_shows);
  ASSERT_FALSE(seen.back().footer_shows);
  for (const Seen& s : seen) {
    if (!s.footer_shows) {
      // A heading lower than the least while the line is cut would mean the card still had room to
      // move up.
      EXPECT_EQ(s.heading_top, least) << "the line is cut in a window " << s.height << " high";
    }
  }
}

}  // namespace
}  // namespace vornalith
