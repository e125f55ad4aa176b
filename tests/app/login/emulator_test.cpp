// The sign-in card against the identity emulator (run under scripts/with-test-services.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/app/cloud/emulators.hpp"
#include "tests/app/login/support.hpp"

namespace vornalith {
namespace {

struct EmulatorCard {
  collab::Collab hub = collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false,
                                              cloud::CloudOptions{.endpoints = cloud::testing::emulator_endpoints()});
  LoginState state;
  toolkit::testing::Harness h{[this](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    (void)hub.cloud.poll([](double) {});
    if (!hub.cloud.auth) state.frame(ctx, hub, false);
  }};

  // Frames until `done` holds (the replies come from the emulator's threads).
  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      h.frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST(LoginEmulator, TestRowSignsInWithTheTrimmedAddress) {
  VORNALITH_NEED_EMULATORS();
  EmulatorCard card;
  card.h.settle();
  const std::string email = cloud::testing::unique_email("row");
  ASSERT_TRUE(card.h.click("Test email"));
  card.h.type("no-at-sign");
  card.h.settle();
  ASSERT_TRUE(card.h.click("Sign in as test user"));
  EXPECT_TRUE(card.hub.cloud.ops.empty());

  card.state.test_email = "  " + email + "  ";
  card.h.settle();
  ASSERT_TRUE(card.h.click("Sign in as test user"));
  ASSERT_TRUE(card.until([&] { return card.hub.cloud.auth.has_value(); }));
  EXPECT_EQ(card.hub.cloud.auth->session.email, email);
  EXPECT_EQ(card.hub.cloud.auth->session.name, email.substr(0, email.find('@')));
}

TEST(LoginEmulator, CreateAccountThenResetLinkOpensCheckEmail) {
  VORNALITH_NEED_EMULATORS();
  EmulatorCard card;
  const std::string email = cloud::testing::unique_email("card");
  card.h.settle();
  ASSERT_TRUE(card.h.click("New to Vornalith? Create an account"));
  card.state.name = "Ann Lee";
  card.state.email = email;
  card.state.password = "Passw0rd!xyz";
  card.h.settle();
  ASSERT_TRUE(card.h.click("Create account"));
  ASSERT_TRUE(card.until([&] { return card.hub.cloud.auth && !card.hub.cloud.auth->id_token.empty(); }));
  EXPECT_EQ(card.hub.cloud.auth->session.email, email);
  // The name typed on the card is the account's name at once (the welcome greets by it).
  EXPECT_EQ(card.hub.cloud.auth->session.name, "Ann Lee");
  // The sign-up's verification mail is answered first: while a mail request is in flight
  // the card sends no other (one at a time), so the reset below would go unsent.
  ASSERT_TRUE(card.until([&] {
    return std::none_of(card.hub.cloud.ops.begin(), card.hub.cloud.ops.end(),
                        [](const auto& entry) { return entry.second.template is<cloud::Op::SendLink>(); });
  }));

  card.hub.cloud.sign_out();
  card.state = std::move(card.state).after_sign_out();
  card.h.settle();
  ASSERT_TRUE(card.h.click("Forgot password?"));
  ASSERT_TRUE(card.h.click("Send reset link"));
  ASSERT_TRUE(card.until([&] { return card.state.mode == LoginMode::CheckEmail; }));
  card.h.settle();
  EXPECT_NE(card.h.find("Open it to choose a new password."), nullptr);
  EXPECT_NE(card.h.find(email), nullptr);
  EXPECT_NE(card.h.find("Resend in 30 s"), nullptr);
}

}  // namespace
}  // namespace vornalith
