// The sign-in screens inside the app frame: the password's life, the sign-out reset and
// the map that waited for a sign-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/cloud/auth.hpp"
#include "app/cloud/keychain.hpp"
#include "app/cloud/net.hpp"
#include "tests/app/app/fixture.hpp"
#include "tests/app/login/support.hpp"

namespace vornalith {
namespace {

class SignedOutApp : public testing_app::AppFixture {
 protected:
  void start_signed_out() {
    storage = std::make_unique<toolkit::app_state::Store>(state_file());
    harness = std::make_unique<toolkit::testing::Harness>([this](toolkit::Context& ctx) { app->ui(ctx); });
    toolkit::shell::Creation creation{harness->ctx(), storage.get(), data_dir()};
    AppOptions options;
    options.keychain = false;
    options.clock = [this] { return now; };
    options.system_fonts = false;
    cloud::Endpoints e;
    e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
    options.cloud.endpoints = e;
    app = VornalithApp::with_mode(creation, false, std::move(options));
  }
  void settle() { harness->settle(); }
};

TEST_F(SignedOutApp, TheFirstFrameShowsTheCard) {
  start_signed_out();
  harness->frame();
  EXPECT_NE(harness->find("Sign in"), nullptr);
  EXPECT_NE(harness->find("Continue with Google"), nullptr);
}

TEST_F(SignedOutApp, PasswordIsWipedOnceSignedInAndSignOutResetsTheCard) {
  start_signed_out();
  settle();
  app->login.email = "ann@example.com";
  app->login.name = "Ann";
  app->login.password = "secret";
  app->login.mode = LoginMode::CreateAccount;
  app->collab.waiting = "cloudmap0000000000001";
  settle();
  EXPECT_NE(harness->find("Sign in to open the map you were invited to."), nullptr);

  login_test::sign_in(app->collab, "Ann", "", true);
  harness->frame();
  EXPECT_TRUE(app->login.password.empty());
  settle();

  // Sign-out: the card comes back in SignIn with only the address kept, and the map
  // asked for before is no longer waiting for whoever signs in next.
  app->collab.cloud.sign_out();
  settle();
  EXPECT_FALSE(app->collab.waiting);
  EXPECT_EQ(app->login.mode, LoginMode::SignIn);
  EXPECT_EQ(app->login.email, "ann@example.com");
  EXPECT_TRUE(app->login.name.empty());
  EXPECT_NE(harness->find("Welcome back"), nullptr);
  EXPECT_EQ(harness->find("Sign in to open the map you were invited to."), nullptr);
}

// The keychain read at start is the first part of signing in: it shows "Signing you in…"
// (not a load that has no end), and its 3 s are the splash's whole time, the token
// refresh after it included; then home shows, connecting.
TEST_F(SignedOutApp, TheKeychainWaitIsTheSigningInSplashWithinItsThreeSeconds) {
  if (std::getenv("VORNALITH_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the test keyring";
  const std::string service = "test.vornalith." + cloud::random_id(8);
  cloud::auth::save(cloud::Session{"stored-user", "", "", "", "", false, "refresh"}, service);
  storage = std::make_unique<toolkit::app_state::Store>(state_file());
  harness = std::make_unique<toolkit::testing::Harness>([this](toolkit::Context& ctx) { app->ui(ctx); });
  toolkit::shell::Creation creation{harness->ctx(), storage.get(), data_dir()};
  AppOptions options;
  options.keychain = true;
  options.cloud.keychain_service = service;
  options.clock = [this] { return now; };
  options.system_fonts = false;
  cloud::Endpoints e;
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";  // refreshes fail
  options.cloud.endpoints = e;
  app = VornalithApp::with_mode(creation, false, std::move(options));

  harness->frame();
  const bool reading = app->collab.cloud.restoring();
  EXPECT_NE(harness->find("Signing you in…"), nullptr);
  EXPECT_EQ(harness->find("Opening your maps…"), nullptr);
  // Two seconds of keychain, then the refresh fails and waits for its retry.
  harness->advance(2.0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app->collab.cloud.restoring() && std::chrono::steady_clock::now() < until) {
    harness->frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(app->collab.cloud.restoring()) << "the keychain read did not end";
  harness->frame();
  ASSERT_TRUE(app->collab.cloud.auth);
  EXPECT_NE(harness->find("Signing you in…"), nullptr);
  harness->advance(1.1);
  harness->frame();
  harness->frame();
  if (reading) {
    // 3.1 s after the splash first showed: home, whatever the refresh does.
    EXPECT_EQ(harness->find("Signing you in…"), nullptr);
    // A new account's first home is the welcome choice.
    EXPECT_TRUE(harness->find("Account menu") || harness->find("Start with examples"));
  }
  stop();
  cloud::keychain::remove(service);
}

TEST_F(SignedOutApp, DeveloperModeShowsNoSignInScreen) {
  start(true);
  harness->settle();
  EXPECT_EQ(harness->find("Continue with Google"), nullptr);
  EXPECT_EQ(harness->find("Start with examples"), nullptr);
}

TEST_F(SignedOutApp, WelcomeStartBlankIsRemembered) {
  start_signed_out();
  settle();
  login_test::sign_in(app->collab, "  Ann Lee", "", true);
  settle();
  ASSERT_NE(harness->find("Welcome, Ann!"), nullptr);
  ASSERT_TRUE(harness->click("Start blank"));
  EXPECT_TRUE(app->library.maps.empty());
  EXPECT_FALSE(app->show_welcome);
  EXPECT_TRUE(app->store.get("welcomed"));
  settle();
  EXPECT_EQ(harness->find("Welcome, Ann!"), nullptr);
}

}  // namespace
}  // namespace vornalith
