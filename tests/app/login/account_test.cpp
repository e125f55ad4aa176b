// The account popup's contents and the verification banner of home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/home/home.hpp"
#include "app/palette.hpp"
#include "tests/app/login/support.hpp"

namespace vornalith {
namespace {

using login_test::sent;

TEST(AccountPopup, SignInMethod) {
  EXPECT_EQ(home::sign_in_method("microsoft.com"), "Signed in with Microsoft");
  EXPECT_EQ(home::sign_in_method("google.com"), "Signed in with Google");
  EXPECT_EQ(home::sign_in_method("apple.com"), "Signed in with Apple");
  EXPECT_EQ(home::sign_in_method(""), "Signed in with email and password");
  EXPECT_EQ(home::sign_in_method("password"), "Signed in with email and password");
  EXPECT_EQ(home::sign_in_method("Microsoft.com"), "Signed in with email and password");
}

struct Popup {
  collab::Collab hub = login_test::offline_hub();
  HomeState state;
  bool shown = true;    // the popup is open
  bool drawn = false;   // drawn in the last frame
  Palette palette = Palette::of(true);
  toolkit::testing::Harness h{[this](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    drawn = shown;
    if (!shown) return;
    const HomeHub view{.collab = &hub};
    if (state.account(ctx, palette, view)) shown = false;
  }};
};

TEST(AccountPopup, SignOutAsksFirstAndTheQuestionOutlivesThePopup) {
  Popup p;
  login_test::sign_in(p.hub, "Ada", "", true);
  p.h.settle();
  EXPECT_NE(p.h.find("Signed in with email and password"), nullptr);
  ASSERT_TRUE(p.h.click("Sign out"));
  EXPECT_NE(p.h.find("Sign out of Vornalith on this device?"), nullptr);
  // Closed and opened again: still asking.
  p.shown = false;
  p.h.settle();
  p.shown = true;
  p.h.settle();
  ASSERT_TRUE(p.h.click("Cancel sign out"));
  EXPECT_EQ(p.h.find("Confirm sign out"), nullptr);
  ASSERT_NE(p.h.find("Sign out"), nullptr);
  EXPECT_TRUE(p.hub.cloud.auth);

  ASSERT_TRUE(p.h.click("Sign out"));
  ASSERT_TRUE(p.h.click("Confirm sign out"));
  EXPECT_FALSE(p.hub.cloud.auth);
  EXPECT_FALSE(p.shown);
}

TEST(AccountPopup, ResendButtonFollowsTheSentLink) {
  struct Case {
    std::optional<cloud::LinkKind> link;
    const char* label;
    bool enabled;
  };
  const std::vector<Case> cases = {{std::nullopt, "Resend verification", true},
                                   {cloud::LinkKind::Verification, "Sent", false},
                                   {cloud::LinkKind::PasswordReset, "Resend verification", true}};
  for (const Case& c : cases) {
    Popup p;
    login_test::sign_in(p.hub, "Ada", "", false);
    if (c.link) p.hub.cloud.link_sent = std::pair{*c.link, std::string("ada@example.com")};
    p.h.settle();
    const auto* button = p.h.find("Resend verification");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->enabled, c.enabled) << c.label;
    EXPECT_NE(p.h.find("Email not verified"), nullptr);
    ASSERT_TRUE(p.h.click("Resend verification"));
    EXPECT_EQ(sent<cloud::Op::SendLink>(p.hub), c.enabled ? 1u : 0u) << c.label;
  }
}

TEST(AccountPopup, VerifiedUserSeesNoBox) {
  Popup p;
  login_test::sign_in(p.hub, "Ada", "microsoft.com", true);
  p.h.settle();
  EXPECT_NE(p.h.find("Signed in with Microsoft"), nullptr);
  EXPECT_EQ(p.h.find("Email not verified"), nullptr);
  EXPECT_EQ(p.h.find("Resend verification"), nullptr);
}

TEST(VerifyBanner, SpinnerWhileSendingThenSent) {
  collab::Collab hub = login_test::offline_hub();
  login_test::sign_in(hub, "Ada", "", false);
  HomeState state;
  const Palette palette = Palette::light();
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    state.verify_banner(ctx, palette, HomeHub{.collab = &hub});
  });
  h.settle();
  EXPECT_NE(h.find("Open the link we sent to ada@example.com to accept invitations to shared maps."), nullptr);
  ASSERT_TRUE(h.click("Resend verification email"));
  EXPECT_EQ(sent<cloud::Op::SendLink>(hub), 1u);
  h.frame();
  EXPECT_EQ(h.find("Resend verification email"), nullptr);  // a spinner stands there
  EXPECT_EQ(h.find("Sent"), nullptr);
  hub.cloud.ops.clear();
  hub.cloud.link_sent = std::pair{cloud::LinkKind::Verification, std::string("ada@example.com")};
  h.frame();
  EXPECT_NE(h.find("Sent"), nullptr);
  ASSERT_TRUE(h.click("I've verified my email"));
}

}  // namespace
}  // namespace vornalith
