// The home frame and sidebar: the section rows with their counts, the theme switch, the
// storage note and sign-in block, the Shared with me body (signed-out text, the cloud
// lists asked for once per entry), the import dialog's Escape, and the home notice's
// four seconds.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/home/hub_fixture.hpp"
#include "app/cloud/cloud.hpp"
#include "app/home/home.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::kNow;
using toolkit::a11y_recorder::Role;
using toolkit::testing::Harness;
using toolkit::testing::HarnessOptions;

std::vector<MindMap> maps_of(std::initializer_list<std::pair<bool, bool>> favourite_trashed) {
  std::vector<MindMap> maps;
  std::uint64_t id = 1;
  for (auto [favorite, trashed] : favourite_trashed) {
    MindMap m = MindMap::create(id++, "m", kNow);
    m.favorite = favorite;
    m.trashed = trashed;
    maps.push_back(std::move(m));
  }
  return maps;
}

TEST(HomeSidebar, SectionCountsComeFromTheLibraryAndTheInvitations) {
  using S = HomeSection;
  using Counts = std::vector<std::optional<std::size_t>>;
  const auto counts = [](const std::vector<MindMap>& maps, std::size_t invitations) {
    Counts out;
    for (S s : {S::Home, S::AllMaps, S::Favorites, S::SharedWithMe, S::Trash})
      out.push_back(home::section_count(maps, s, invitations));
    return out;
  };
  // An empty library: 0 under All maps, Favorites and Trash; no number on Home or Shared.
  EXPECT_EQ(counts({}, 0), (Counts{std::nullopt, 0, 0, std::nullopt, 0}));
  // A favourite in the trash counts only under Trash.
  EXPECT_EQ(counts(maps_of({{false, false}, {true, false}, {true, true}, {false, true}}), 2),
            (Counts{std::nullopt, 2, 1, 2, 2}));
}

TEST(HomeSidebar, SectionRowsAreTabsThatChooseTheSection) {
  HomeScreen s;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  for (std::string_view name : {"Home", "All maps", "Favorites", "Shared with me", "Trash"}) {
    const auto* tab = h.ctx().a11y().find(name, Role::Tab);
    ASSERT_NE(tab, nullptr) << name;
    EXPECT_NEAR(tab->rect.height(), 40, 0.01);
    EXPECT_NEAR(tab->rect.width(), home::kSidebarWidth - 36, 0.01);
  }
  EXPECT_EQ(s.state.section, HomeSection::Home);
  ASSERT_TRUE(h.click("Trash"));
  EXPECT_EQ(s.state.section, HomeSection::Trash);
  ASSERT_TRUE(h.click("Trash"));
  EXPECT_EQ(s.state.section, HomeSection::Trash);
  ASSERT_TRUE(h.click("Shared with me"));
  EXPECT_EQ(s.state.section, HomeSection::SharedWithMe);
  EXPECT_TRUE(s.actions.empty());
}

TEST(HomeSidebar, TheThemeButtonAsksToToggleAndItsLabelFollowsThePalette) {
  HomeScreen s;
  Harness h([&](toolkit::Context& ctx) {
    s.frame(ctx);
    // The app flips its flag after the frame; the new palette is the next frame's.
    for (const HomeAction& a : s.actions)
      if (a == HomeAction::ToggleDark) s.palette = Palette::of(!s.palette.dark);
    s.actions.clear();
  });
  h.settle();
  const auto* button = h.find("Toggle dark mode");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role, Role::Button);
  ASSERT_TRUE(h.click("Toggle dark mode"));
  EXPECT_TRUE(s.palette.dark);
  ASSERT_TRUE(h.click("Toggle dark mode"));
  EXPECT_FALSE(s.palette.dark);
}

TEST(HomeSidebar, SignedOutTheSidebarOffersGoogleAndTheSharedSectionSaysSignIn) {
  HomeScreen s;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_NE(h.find("Sign in with Google"), nullptr);
  EXPECT_EQ(h.find("Account menu"), nullptr);
  ASSERT_TRUE(h.click("Shared with me"));
  EXPECT_NE(h.find("Sign in (bottom left) to see maps people share with you."), nullptr);
  EXPECT_TRUE(home_test::names_with(h, "Open map: ").empty());
}

// A hub whose cloud client holds a signed-in session without having talked to any
// service; its requests go to a closed local port.
collab::Collab signed_in_hub(bool token) {
  return testing::signed_in_hub("ada@example.com", true, token);
}

constexpr std::string_view kNothingShared =
    "Nothing shared with you yet. Maps people invite you to, or that you open from a link, appear here.";

std::size_t map_list_requests(const cloud::Cloud& c) {
  std::size_t n = 0;
  for (const auto& [id, op] : c.ops) n += op.is<cloud::Op::MapList>();
  return n;
}

// The window of the open account popup, or null.
ImGuiWindow* account_popup() {
  ImGuiContext& g = *GImGui;
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

// Home of a signed-in user, with the account popup opened by a click on its button.
struct AccountPopupScreen {
  explicit AccountPopupScreen(bool verified = true) : hub(testing::signed_in_hub("ada@example.com", verified, true)) {
    s.hub = {.collab = &hub};
  }
  collab::Collab hub;
  HomeScreen s;
  Harness h{[this](toolkit::Context& ctx) { s.frame(ctx); }};
  [[nodiscard]] bool open() {
    h.settle();
    return h.click("Account menu") && h.find("Signed in with email and password") != nullptr;
  }
};

TEST(HomeAccountPopup, OpensAboveTheButtonAndClosesOnAClickOutsideOrOnTheButton) {
  AccountPopupScreen screen;
  Harness& h = screen.h;
  ASSERT_TRUE(screen.open());
  const toolkit::Rect button = h.find("Account menu")->rect;
  ImGuiWindow* popup = account_popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_NEAR(popup->Pos.y + popup->Size.y, button.min.y - 6, 0.5);
  EXPECT_NEAR(popup->Pos.x, button.min.x, 0.5);
  EXPECT_NEAR(popup->Size.x, 264, 0.5);

  // A click outside it closes it; it does not come back by itself.
  ASSERT_TRUE(h.click("All maps"));
  EXPECT_EQ(h.find("Signed in with email and password"), nullptr);
  ASSERT_TRUE(h.click("Home"));
  EXPECT_EQ(h.find("Signed in with email and password"), nullptr);

  // A second click on the button closes it too.
  ASSERT_TRUE(h.click("Account menu"));
  ASSERT_NE(h.find("Signed in with email and password"), nullptr);
  ASSERT_TRUE(h.click("Account menu"));
  EXPECT_EQ(h.find("Signed in with email and password"), nullptr);
  EXPECT_EQ(account_popup(), nullptr);
}

// An unverified user's box: its buttons stay inside it, off its right edge.
TEST(HomeAccountPopup, TheVerificationBoxKeepsItsButtonsInside) {
  AccountPopupScreen screen(false);
  Harness& h = screen.h;
  ASSERT_TRUE(screen.open());
  h.settle();
  const auto* verified = h.find("I've verified");
  const auto* resend = h.find("Resend verification");
  ImGuiWindow* popup = account_popup();
  ASSERT_TRUE(verified && resend && popup);
  // The popup's margin (8) and the box's (8) lie between the button and the popup's edge.
  EXPECT_LE(verified->rect.max.x, popup->Pos.x + popup->Size.x - 16 + 0.5f);
  EXPECT_LE(resend->rect.max.x, popup->Pos.x + popup->Size.x - 16 + 0.5f);
}

// "Sign out" asks first: the popup grows by a question and two buttons. ImGui fits the
// popup to the contents of the frame before, so the frame that first draws them must ask
// for another, or the buttons stay cut off until the pointer moves.
TEST(HomeAccountPopup, AGrownPopupAsksForTheFrameThatFitsIt) {
  AccountPopupScreen screen;
  Harness& h = screen.h;
  ASSERT_TRUE(screen.open());
  const auto* sign_out = h.find("Sign out");
  ASSERT_NE(sign_out, nullptr);
  h.move(sign_out->rect.center());
  h.press();
  h.release();
  // Frame by frame until the question is first drawn (the frame after the click).
  for (int i = 0; i < 10 && h.find("Confirm sign out") == nullptr; ++i) h.frame();
  ASSERT_NE(h.find("Confirm sign out"), nullptr);
  ASSERT_EQ(h.queued(), 0u);
  EXPECT_TRUE(h.ctx().repaint().due(h.now()));
  h.frame();
  ImGuiWindow* popup = account_popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_LE(h.find("Confirm sign out")->rect.max.y, popup->Pos.y + popup->Size.y - 4);
  // Resting, it asks for nothing more.
  h.settle();
  h.frame();
  EXPECT_FALSE(h.ctx().repaint().due(h.now() + 3600));
}

TEST(HomeShared, EnteringTheSectionAsksForTheListsOnceAndAgainAfterLeaving) {
  collab::Collab hub = signed_in_hub(true);
  const cloud::Cloud& cloud = hub.cloud;
  const std::vector<cloud::Invite> invites{{.map = "m1", .role = "editor", .title = "Plan"},
                                           {.map = "m2", .role = "viewer", .title = "Notes"}};
  HomeScreen s;
  s.hub = {.collab = &hub, .invites = invites};
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_NE(h.find("Account menu"), nullptr);
  EXPECT_EQ(h.find("Sign in with Google"), nullptr);
  EXPECT_EQ(map_list_requests(cloud), 0u);

  ASSERT_TRUE(h.click("Shared with me"));
  for (int i = 0; i < 10; ++i) h.frame();
  EXPECT_EQ(map_list_requests(cloud), 1u);
  // Invitations are held, so the nothing-shared text stays away.
  EXPECT_EQ(h.find(kNothingShared), nullptr);

  ASSERT_TRUE(h.click("Home"));
  ASSERT_TRUE(h.click("Shared with me"));
  EXPECT_EQ(map_list_requests(cloud), 2u);
}

TEST(HomeShared, WithoutATokenNothingIsAskedAndAnEmptySectionSaysSo) {
  collab::Collab hub = signed_in_hub(false);
  const cloud::Cloud& cloud = hub.cloud;
  HomeScreen s;
  s.hub = {.collab = &hub};
  s.state.section = HomeSection::SharedWithMe;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  EXPECT_EQ(map_list_requests(cloud), 0u);
  EXPECT_NE(h.find(kNothingShared), nullptr);
}

TEST(HomeFrame, EscapeClosesTheImportDialogAndKeepsItsText) {
  HomeScreen s;
  s.state.import_open = true;
  s.state.import_text = "# Pasted";
  s.state.import_error = "missing field `id`";
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  EXPECT_TRUE(s.state.import_open);
  h.key(toolkit::input::Key::Escape);
  h.settle();
  EXPECT_FALSE(s.state.import_open);
  EXPECT_EQ(s.state.import_text, "# Pasted");
  EXPECT_EQ(s.state.import_error, "missing field `id`");
  EXPECT_TRUE(s.library.maps.empty());
}

TEST(HomeNotice, ANoticeSetAtTIsDrawnAtTPlusFourAndGoneRightAfter) {
  HomeScreen s;
  // Half-second frames keep the times exact.
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); }, HarnessOptions{.start_time = 10, .frame_step = 0.5});
  s.notice = home::notice("Sign in to open shared maps.", 10);
  EXPECT_EQ(s.notice->until, 14);
  for (int i = 0; i < 9; ++i) {  // frames at 10, 10.5, ..., 14
    h.frame();
    ASSERT_TRUE(s.notice) << "frame " << i;
  }
  const auto* node = h.find("Sign in to open shared maps.");
  ASSERT_NE(node, nullptr);
  EXPECT_NEAR(node->rect.center().x, 640, 0.5);
  EXPECT_NEAR(node->rect.max.y, 820 - 32, 0.5);
  h.frame();  // 14.5
  EXPECT_FALSE(s.notice);
  h.frame();
  EXPECT_EQ(h.find("Sign in to open shared maps."), nullptr);

  // A new notice replaces the one held.
  s.notice = home::notice("First", h.now());
  s.notice = home::notice("Second", h.now());
  h.frame();
  EXPECT_EQ(h.find("First"), nullptr);
  EXPECT_NE(h.find("Second"), nullptr);
}

}  // namespace
}  // namespace vornalith
