// The account popup's contents and the verification banner of home.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cloud/auth.hpp"
#include "app/home/home.hpp"
#include "app/palette.hpp"
#include "app/store/store.hpp"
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

// The sidebar's "Sign in with Google" starts the browser sign-in through the hub, as the
// card's provider buttons do; while it waits the button says so, and a click then starts
// the sign-in again with a fresh state. It binds the sign-in listener's port, so the
// suite takes that port's lock (tests/CMakeLists.txt).
TEST(HomeGoogleSignIn, SidebarButtonStartsTheBrowserAndAClickWhileWaitingStartsAgain) {
  auto opened = std::make_shared<std::vector<std::string>>();
  cloud::CloudOptions options;
  cloud::Endpoints e;
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
  options.endpoints = e;
  options.open_browser = [opened](std::string_view url) -> std::optional<std::string> {
    opened->emplace_back(url);
    return std::nullopt;
  };
  collab::Collab hub = collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
  HomeState state;
  const Palette palette = Palette::of(true);
  const std::vector<MindMap> maps;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    HomeAction action = HomeAction::None;
    state.sidebar(ctx, palette, maps, HomeHub{.collab = &hub}, action);
  });
  h.settle();
  ASSERT_NE(h.find("Sign in with Google"), nullptr);
  EXPECT_EQ(h.find("Waiting for Google…"), nullptr);

  // The browser opens once the sign-in listener holds its port, when the hub hears of it.
  const auto until_opened = [&](std::size_t count) {
    for (int i = 0; i < 2000 && opened->size() < count; ++i) {
      (void)hub.cloud.poll([](double) {});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  ASSERT_TRUE(h.click("Sign in with Google"));
  until_opened(1);
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_TRUE(opened->front().starts_with(std::string(cloud::auth::kGoogleAuthPage) + "?")) << opened->front();
  ASSERT_TRUE(hub.cloud.pending);
  EXPECT_TRUE(hub.cloud.signing_in());
  const std::string first_state = hub.cloud.pending->state;
  h.frame();
  // While it waits the button keeps its accessible name ("Waiting for Google…" is only
  // its label), so it is found and clicked again.
  ASSERT_TRUE(h.click("Sign in with Google"));
  until_opened(2);
  ASSERT_EQ(opened->size(), 2u);
  ASSERT_TRUE(hub.cloud.pending);
  EXPECT_NE(hub.cloud.pending->state, first_state);
  EXPECT_TRUE(hub.cloud.signing_in());
  hub.cloud.cancel_sign_in();
  EXPECT_FALSE(hub.cloud.signing_in());
}

}  // namespace
}  // namespace vornalith
