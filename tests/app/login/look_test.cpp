#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/login/look.hpp"
#include "tests/app/login/support.hpp"

namespace vornalith {
namespace {

TEST(LoginStrength, LevelsAndColours) {
  struct Case {
    const char* password;
    login::Strength level;
  };
  const std::vector<Case> cases = {
      {"Abc1", login::Strength::TooShort},    {"Abcdef1", login::Strength::Weak},
      {"abcdefghi", login::Strength::Weak},   {"abcdefghij", login::Strength::Good},
      {"abcdefghijkl", login::Strength::Good}, {"Ab1!efgh", login::Strength::Good},
      {"Ab1!efghij", login::Strength::Strong}, {"Passw0rd!xyz", login::Strength::Strong},
      {"ÉCOLEécole", login::Strength::Good},   // Unicode upper and lower case count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(login::strength(c.password), c.level) << c.password;
  }
  const login::StrengthLook good = login::strength_look(login::Strength::Good);
  EXPECT_EQ(good.bars[0], IM_COL32(17, 170, 153, 217));
  EXPECT_EQ(good.bars[1], IM_COL32(17, 170, 153, 217));
  EXPECT_EQ(good.bars[2], IM_COL32(0x36, 0x34, 0x4E, 255));
  EXPECT_EQ(login::look::scaled(IM_COL32(0x14, 0xC8, 0xB4, 255), 0.85f), IM_COL32(17, 170, 153, 217));
  EXPECT_EQ(login::strength_word(login::Strength::Weak), "Weak: add numbers or symbols");
}

TEST(LoginLook, CardWidthAndTopSpace) {
  EXPECT_EQ(login::card_width(200), 260);
  EXPECT_EQ(login::card_width(291), 260);
  EXPECT_EQ(login::card_width(392), 360);
  EXPECT_EQ(login::card_width(2000), 400);
  EXPECT_EQ(login::welcome_width(2000), 520);
  EXPECT_EQ(login::top_space(500, 700), 24);    // a card taller than the window
  EXPECT_EQ(login::top_space(820, 620), 100);
  EXPECT_EQ(login::top_space(820.1f, 620), 100.0625f);  // snapped to 1/32
}

TEST(LoginLook, SlideIn) {
  // The first card after start shows at once.
  const login::SlideIn first = login::slide_in(5, -std::numeric_limits<double>::infinity(), false);
  EXPECT_EQ(first.opacity, 1);
  EXPECT_EQ(first.offset, 0);
  EXPECT_FALSE(first.running);
  // Full motion: slides from 14 px to the right over 0.28 s.
  EXPECT_NEAR(login::slide_in(1, 1, false).offset, 14, 1e-4);
  EXPECT_TRUE(login::slide_in(1.2, 1, false).running);
  EXPECT_FALSE(login::slide_in(1.28, 1, false).running);
  // Reduced motion: a 0.1 s fade in place.
  const login::SlideIn reduced = login::slide_in(1.05, 1, true);
  EXPECT_EQ(reduced.offset, 0);
  EXPECT_GT(reduced.opacity, 0);
  EXPECT_LT(reduced.opacity, 1);
  EXPECT_FALSE(login::slide_in(1.1, 1, true).running);
}

TEST(LoginLook, CardIsCentredAndBusyButtonIgnoresClicks) {
  login_test::Card card;
  card.h.settle();
  const auto* sign_in = card.h.find("Sign in");
  ASSERT_NE(sign_in, nullptr);
  // Centred in the room the scroll bar leaves.
  EXPECT_NEAR(sign_in->rect.center().x, 640, 8);
  EXPECT_NEAR(sign_in->rect.width(), 400 - 64, 1);
  // The gradient texture is made once, with the three colours.
  ASSERT_TRUE(card.state.gradient);
  // The busy button greys its gradient and draws a spinner; a click does nothing.
  card.state.email = "ann@example.com";
  card.state.password = "x";
  ASSERT_TRUE(card.h.click("Sign in"));
  ASSERT_EQ(card.hub.cloud.ops.size(), 1u);
  EXPECT_TRUE(card.hub.cloud.signing_in());
  card.state.password = "changed";
  ASSERT_TRUE(card.h.click("Sign in"));
  EXPECT_EQ(card.hub.cloud.ops.size(), 1u);
}

TEST(LoginLook, AnIdleCardAsksForNoFrames) {
  login_test::Card card;
  card.h.settle();
  card.h.frame();
  EXPECT_FALSE(card.h.ctx().repaint().due(card.h.now() + 3600));
  // A changed form slides in with frames of its own, then rests again.
  ASSERT_TRUE(card.h.click("New to Vornalith? Create an account"));
  card.h.frame();
  EXPECT_FALSE(card.h.ctx().repaint().due(card.h.now() + 3600));
}

TEST(LoginLook, GradientImage) {
  const toolkit::texture::RgbaImage image = login::gradient_image();
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 1u);
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0x5B, 0x4B, 0xF5, 255, 0x7A, 0x5C, 0xFF, 255, 0x14, 0xC8, 0xB4,
                                                     255}));
}

TEST(LoginWelcomeTest, Greeting) {
  EXPECT_EQ(login::greeting("  Ann Lee"), "Welcome, Ann!");
  EXPECT_EQ(login::greeting("Ann"), "Welcome, Ann!");
  EXPECT_EQ(login::greeting("   "), "Welcome to Vornalith");
  EXPECT_EQ(login::greeting(""), "Welcome to Vornalith");
}

TEST(LoginWelcomeTest, TilesStackOnNarrowCardsAndReportTheChoice) {
  LoginState state;
  collab::Account account;
  account.name = "  Ann Lee";
  LoginWelcome choice = LoginWelcome::NoChoice;
  std::optional<std::pair<cloud::LinkKind, std::string>> link =
      std::pair{cloud::LinkKind::Verification, std::string("ann@example.com")};
  for (const float width : {480.0f, 1280.0f}) {
    toolkit::testing::HarnessOptions options;
    options.display_size = {width, 820};
    toolkit::testing::Harness h(
        [&](toolkit::Context& ctx) {
          toolkit::testing::RootWindow window;
          const LoginWelcome c = state.welcome(ctx, account, link);
          if (c != LoginWelcome::NoChoice) choice = c;
        },
        options);
    h.settle();
    ASSERT_NE(h.find("Welcome, Ann!"), nullptr);
    ASSERT_NE(h.find("We sent a link to ann@example.com to confirm your email."), nullptr);
    const auto* examples = h.find("Start with examples");
    const auto* blank = h.find("Start blank");
    ASSERT_TRUE(examples && blank);
    if (width < 1000) {
      EXPECT_GT(blank->rect.min.y, examples->rect.max.y);
    } else {
      EXPECT_EQ(blank->rect.min.y, examples->rect.min.y);
    }
    ASSERT_TRUE(h.click("Start blank"));
    EXPECT_EQ(choice, LoginWelcome::Blank);
  }
}

TEST(LoginSplash, ShowsItsStatus) {
  toolkit::testing::Harness h([](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    login::splash(ctx, "Signing you in…");
  });
  h.frame();
  EXPECT_NE(h.find("Signing you in…"), nullptr);
}

}  // namespace
}  // namespace vornalith
