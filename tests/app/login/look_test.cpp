#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/login/look.hpp"
#include "app/toolkit/text_field.hpp"
#include "tests/app/login/support.hpp"

namespace vornalith {
namespace {

using toolkit::input::Key;
using toolkit::input::Modifiers;

// The vertices of the last frame's draw data whose colour is exactly `color`.
std::vector<ImDrawVert> vertices_of(ImU32 color) {
  std::vector<ImDrawVert> out;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return out;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == color) out.push_back(v);
  return out;
}

// Whether the last frame drew a focus ring around `rect`: teal vertices just outside it
// (the ring stands 2 points out; its rounded corners reach into the rectangle's corners).
bool ring_around(const toolkit::Rect& rect) {
  for (const ImDrawVert& v : vertices_of(login::look::kTeal)) {
    const bool near = v.pos.x > rect.min.x - 4 && v.pos.x < rect.max.x + 4 && v.pos.y > rect.min.y - 4 &&
                      v.pos.y < rect.max.y + 4;
    const bool out = v.pos.x < rect.min.x - 1 || v.pos.x > rect.max.x + 1 || v.pos.y < rect.min.y - 1 ||
                     v.pos.y > rect.max.y + 1;
    if (near && out) return true;
  }
  return false;
}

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
  // Teal at 85 %, straight: the colour stays, the alpha carries the strength.
  EXPECT_EQ(good.bars[0], IM_COL32(0x14, 0xC8, 0xB4, 217));
  EXPECT_EQ(good.bars[1], IM_COL32(0x14, 0xC8, 0xB4, 217));
  EXPECT_EQ(good.bars[2], IM_COL32(0x36, 0x34, 0x4E, 255));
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

// The screen's translucent colours are designed premultiplied; ImGui blends straight
// alpha, so what it is handed must be the straight form (the colour channels whole, the
// alpha carrying the strength), or every translucent colour shows too dark.
TEST(LoginLook, TranslucentColoursAreHandedOverStraight) {
  login_test::Card card;
  card.h.settle();
  using namespace login::look;
  // The card's fill (20, 19, 32, 240) premultiplied.
  EXPECT_FALSE(vertices_of(IM_COL32(21, 20, 34, 240)).empty());
  EXPECT_TRUE(vertices_of(IM_COL32(20, 19, 32, 240)).empty());
  // "Continue with Apple": the label at 45 %, the fill at 70 %.
  EXPECT_FALSE(vertices_of(IM_COL32(0xEE, 0xED, 0xF7, 115)).empty());
  EXPECT_FALSE(vertices_of(IM_COL32(0x1E, 0x1D, 0x2E, 179)).empty());
  EXPECT_TRUE(vertices_of(IM_COL32(107, 107, 111, 115)).empty());
  // The welcome's accent tile: #5B4BF5 at 16 %, lighter than the plain tile's fill.
  LoginState state;
  collab::Account account;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    (void)state.welcome(ctx, account, std::nullopt);
  });
  h.settle();
  EXPECT_FALSE(vertices_of(IM_COL32(0x5B, 0x4B, 0xF5, 41)).empty());
}

// A message that goes as the user types (the field's own) must not move the card a frame
// later: a click aimed at the next field right after typing would land beside it.
TEST(LoginLook, AMessageThatGoesDoesNotMoveTheCardUnderTheNextClick) {
  login_test::Card card;
  card.h.settle();
  ASSERT_TRUE(card.h.click("Sign in"));  // empty fields: two messages
  card.h.settle();
  ASSERT_NE(card.h.find("Enter your email."), nullptr);
  ASSERT_NE(card.h.find("Enter your password."), nullptr);
  const float brand = card.h.find("Email")->rect.min.y;
  ASSERT_TRUE(card.h.click("Email"));
  card.h.type("a");  // the e-mail's message goes
  card.h.frame();
  ASSERT_EQ(card.h.find("Enter your email."), nullptr);
  EXPECT_EQ(card.h.find("Email")->rect.min.y, brand);
  // A click on the password field's top edge, where the user sees it now.
  const toolkit::Rect password = card.h.find("Password")->rect;
  card.h.click_at({password.center().x, password.min.y + 2});
  card.h.type("x");
  card.h.settle();
  EXPECT_EQ(card.state.password, "x");
  EXPECT_EQ(card.state.email, "a");
  EXPECT_EQ(card.h.find("Password")->rect.min.y, password.min.y);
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

// The welcome card centred in a window that holds it with its margins shows no scroll
// bar: over a range of window heights, the scroll area scrolls only where the card has
// come down to its least top space and still does not fit.
TEST(LoginWelcomeTest, ACardThatFitsShowsNoScrollBar) {
  LoginState state;
  collab::Account account;
  account.name = "Ann";
  float height = 900;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    login_test::HostWindow window({760, height});
    (void)state.welcome(ctx, account, std::nullopt);
  });
  const auto scrolls = [] {
    for (const ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("##welcome-scroll") != std::string_view::npos && w->Active)
        return w->ScrollMax.y > 0;
    return false;
  };
  struct Seen {
    float height;
    float greeting_top;
    bool scrolls;
  };
  std::vector<Seen> seen;
  for (height = 640; height >= 360; height -= 1) {
    h.settle();
    const auto* greeting = h.find("Welcome, Ann!");
    ASSERT_NE(greeting, nullptr);
    seen.push_back({height, greeting->rect.min.y, scrolls()});
  }
  const float least = std::min_element(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
                        return a.greeting_top < b.greeting_top;
                      })->greeting_top;
  ASSERT_FALSE(seen.front().scrolls);
  ASSERT_TRUE(seen.back().scrolls);
  for (const Seen& s : seen) {
    if (s.scrolls) {
      EXPECT_EQ(s.greeting_top, least) << "a scroll bar in a window " << s.height << " high";
    }
  }
}

// The frames that follow a change run only while a repaint is due, as in the shell, and
// the last of them is the one on screen: it shows no scroll bar in a window that holds the
// card. On a first run the card's height is not known until it is drawn (a new account's
// card also says where the verification link went), and the window manager then sizes
// the new window: each change is followed to a frame that shows the card's own state.
TEST(LoginWelcomeTest, TheFrameOnScreenAfterAChangeShowsNoStaleScrollBar) {
  const std::optional<std::pair<cloud::LinkKind, std::string>> link{
      std::in_place, cloud::LinkKind::Verification, "ann@example.com"};
  LoginState state;
  collab::Account account;
  account.name = "Ann";
  float height = 300;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    login_test::HostWindow window({760, height});
    (void)state.welcome(ctx, account, link);
  });
  const auto shown_scroll_bar = [] {
    for (const ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).find("##welcome-scroll") != std::string_view::npos && w->Active)
        return w->ScrollbarY;
    }
    return false;
  };
  // A small window first (the card scrolls), then the sizes a window manager gives it.
  for (const float next : {300.0f, 800.0f, 520.0f, 1000.0f}) {
    SCOPED_TRACE(next);
    height = next;
    int frames = 0;
    do {
      h.frame();
    } while (++frames < 30 && h.ctx().repaint().due(h.now()));
    ASSERT_LT(frames, 30);
    if (next == 300) {
      EXPECT_TRUE(shown_scroll_bar()) << "the card fits a window 300 high";
    } else {
      EXPECT_FALSE(shown_scroll_bar()) << "after " << frames << " frames";
    }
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

// Tab walks the card's controls in drawing order and wraps; Shift+Tab walks back. Fields
// take it as their text focus, buttons show the teal ring, and Enter or Space clicks the
// focused button. Apple never takes the focus; a pointer press ends a button's focus.
TEST(LoginFocus, TabWalksTheCardAndEnterClicksTheFocusedButton) {
  login_test::Card card;
  card.h.settle();
  // The brand's mark is teal too: a ring adds to what the card draws without one.
  const std::size_t plain = vertices_of(login::look::kTeal).size();
  const auto any_ring = [&] { return vertices_of(login::look::kTeal).size() > plain; };
  const ImGuiID email = login::field_id("email");
  const ImGuiID password = login::field_id("current-password");
  // The form's first field has the focus from the start; no ring anywhere.
  EXPECT_TRUE(toolkit::text::field_has_focus(email));
  EXPECT_FALSE(any_ring());

  const auto tab = [&](bool back = false) {
    card.h.key(Key::Tab, back ? Modifiers::shift_only() : Modifiers::none());
    card.h.settle();
  };
  tab();
  EXPECT_TRUE(toolkit::text::field_has_focus(password));
  EXPECT_FALSE(toolkit::text::field_has_focus(email));
  tab();  // the show-password toggle
  EXPECT_FALSE(toolkit::text::field_has_focus(password));
  ASSERT_NE(card.h.find("Show password"), nullptr);
  EXPECT_TRUE(ring_around(card.h.find("Show password")->rect));
  card.h.key(Key::Space);
  card.h.settle();
  EXPECT_TRUE(card.state.show_password);
  ASSERT_NE(card.h.find("Hide password"), nullptr);
  EXPECT_TRUE(ring_around(card.h.find("Hide password")->rect)) << "the toggle kept the focus";

  tab();  // "Forgot password?"
  EXPECT_TRUE(ring_around(card.h.find("Forgot password?")->rect));
  tab();  // "Sign in"
  EXPECT_TRUE(ring_around(card.h.find("Sign in")->rect));
  EXPECT_FALSE(ring_around(card.h.find("Forgot password?")->rect));
  // Enter on the focused button submits the (empty) form.
  card.h.key(Key::Enter);
  card.h.settle();
  EXPECT_EQ(card.state.email_error, std::optional<std::string>("Enter your email."));
  EXPECT_TRUE(card.hub.cloud.ops.empty());

  tab();  // the footer's link, the last control
  EXPECT_TRUE(ring_around(card.h.find("New to Vornalith? Create an account")->rect));
  tab();  // wraps to the first: Google
  EXPECT_TRUE(ring_around(card.h.find("Continue with Google")->rect));
  tab();  // Apple is passed over
  EXPECT_FALSE(ring_around(card.h.find("Continue with Apple")->rect));
  EXPECT_TRUE(ring_around(card.h.find("Continue with Microsoft")->rect));
  tab(true);
  tab(true);  // back past the first: the footer's link
  EXPECT_TRUE(ring_around(card.h.find("New to Vornalith? Create an account")->rect));

  // Enter on the link changes the form; its first field takes the focus, no ring stays.
  card.h.key(Key::Enter);
  card.h.settle();
  EXPECT_EQ(card.state.mode, LoginMode::CreateAccount);
  EXPECT_TRUE(toolkit::text::field_has_focus(login::field_id("name")));
  EXPECT_FALSE(any_ring());

  // A pointer press ends a button's focus.
  tab(true);
  tab(true);
  EXPECT_TRUE(any_ring());
  card.h.click_at({5, 5});
  EXPECT_FALSE(any_ring());
}

// The welcome's tiles take the focus too, with their own ring, and Enter chooses.
TEST(LoginFocus, WelcomeTilesTakeTheFocus) {
  LoginState state;
  collab::Account account;
  account.name = "Ann";
  LoginWelcome choice = LoginWelcome::NoChoice;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    const LoginWelcome c = state.welcome(ctx, account, std::nullopt);
    if (c != LoginWelcome::NoChoice) choice = c;
  });
  h.settle();
  h.key(Key::Tab);
  h.settle();
  h.key(Key::Tab);
  h.settle();
  EXPECT_TRUE(ring_around(h.find("Start blank")->rect));
  EXPECT_FALSE(ring_around(h.find("Start with examples")->rect));
  h.key(Key::Enter);
  h.settle();
  EXPECT_EQ(choice, LoginWelcome::Blank);
}

// A focused field marks its selection with a 1-point light-violet outline and shows a
// 2-point caret of the same colour.
TEST(LoginLook, SelectionOutlineAndCaret) {
  login_test::Card card;
  card.h.settle();
  card.h.type("ann@example.com");
  card.h.settle();
  const toolkit::Rect field = card.h.find("Email")->rect;
  // The light-violet marks on the text area (the focused frame's own outline runs along
  // the frame, 12 points further out).
  const auto marks = [&] {
    float left = 1e9f, right = -1e9f;
    for (const ImDrawVert& v : vertices_of(login::look::kLightViolet)) {
      if (v.pos.x < field.min.x - 2 || v.pos.x > field.max.x + 2 || v.pos.y < field.min.y + 1 ||
          v.pos.y > field.max.y - 1)
        continue;
      left = std::min(left, v.pos.x);
      right = std::max(right, v.pos.x);
    }
    return right - left;
  };
  EXPECT_NEAR(marks(), 2, 0.01) << "the caret alone, 2 points wide";
  card.h.key(Key::A, Modifiers::cmd());
  card.h.settle();
  const float text_width =
      card.h.ctx().text().layout("ann@example.com", login::look::fmt(15), std::numeric_limits<float>::infinity())
          ->size().x;
  EXPECT_NEAR(marks(), text_width + 2, 1.5) << "the outline spans the selected text";
}

// Shadows are one mesh each: full colour up to half the blur inside the edge, nothing
// half the blur outside it.
TEST(LoginLook, ShadowFadesOverItsBlurWidth) {
  std::vector<ImDrawVert> mesh;
  toolkit::testing::Harness h([&](toolkit::Context&) {
    toolkit::testing::RootWindow window;
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const int first = painter.VtxBuffer.Size;
    login::look::soft_rect(painter, {{100, 100}, {300, 146}}, 23, IM_COL32(0x5B, 0x4B, 0xF5, 179), 26);
    mesh.assign(painter.VtxBuffer.Data + first, painter.VtxBuffer.Data + painter.VtxBuffer.Size);
  });
  h.frame();
  ASSERT_FALSE(mesh.empty());
  struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  };
  Box full, clear;
  for (const ImDrawVert& v : mesh) {
    const auto alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
    ASSERT_TRUE(alpha == 179 || alpha == 0) << alpha;
    EXPECT_EQ(v.col & ~IM_COL32_A_MASK, IM_COL32(0x5B, 0x4B, 0xF5, 0));
    Box& b = alpha ? full : clear;
    b = {std::min(b.x0, v.pos.x), std::min(b.y0, v.pos.y), std::max(b.x1, v.pos.x), std::max(b.y1, v.pos.y)};
  }
  EXPECT_NEAR(full.x0, 113, 0.01);
  EXPECT_NEAR(full.x1, 287, 0.01);
  EXPECT_NEAR(full.y0, 113, 0.01);
  EXPECT_NEAR(full.y1, 133, 0.01);
  EXPECT_NEAR(clear.x0, 87, 0.01);
  EXPECT_NEAR(clear.x1, 313, 0.01);
  EXPECT_NEAR(clear.y0, 87, 0.01);
  EXPECT_NEAR(clear.y1, 159, 0.01);
}

}  // namespace
}  // namespace vornalith
