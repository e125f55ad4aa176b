// Invitations on home: the age texts, the sender's colour, the cards' accessible names,
// what an unverified user sees, Accept, Decline with and without a signed-in user, the
// preview in place of the placeholder, and the entrance with and without motion.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/app/home/hub_fixture.hpp"
#include "app/cloud/cloud.hpp"
#include "app/collab/collab.hpp"
#include "app/home/home.hpp"
#include "core/library.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::kNow;
using home_test::names_with;
using toolkit::testing::Harness;

// A hub whose cloud client holds a session without having talked to any service; its
// requests go to a closed local port.
collab::Collab signed_in_hub(bool verified, bool token = true) {
  return testing::signed_in_hub("Ada@Example.com", verified, token);
}

std::size_t declines_sent(const cloud::Cloud& c) {
  std::size_t n = 0;
  for (const auto& [id, op] : c.ops)
    if (const auto* q = std::get_if<cloud::Op::Quiet>(&op.kind)) n += q->phrase == "decline the invitation";
  return n;
}

// A home screen over a hub's lists, rebuilt every frame as the app does, since a decline
// changes the list the view points into.
struct HubScreen {
  collab::Collab hub;
  HomeScreen s;
  explicit HubScreen(collab::Collab h) : hub(std::move(h)) {}
  void frame(toolkit::Context& ctx) {
    s.hub = {.collab = &hub, .invites = hub.invites, .shared = hub.map_list, .previews = &hub.previews};
    s.frame(ctx);
  }
};

cloud::Invite invite(std::string map, std::string title, std::string name = "Bo", std::string email = "bo@x.org",
                     std::int64_t at = 0, std::string role = "editor") {
  return {.map = std::move(map), .role = std::move(role), .title = std::move(title), .from_name = std::move(name),
          .from_email = std::move(email), .at = at};
}

TEST(HomeAgo, EachStepStartsAtItsBoundary) {
  struct Case {
    std::int64_t age;
    std::string text;
  };
  const std::vector<Case> cases{
      {-30, "just now"},      {59, "just now"},         {60, "1 min ago"},        {3'599, "59 min ago"},
      {3'600, "1 h ago"},     {86'399, "23 h ago"},     {86'400, "yesterday"},    {172'799, "yesterday"},
      {172'800, "2 days ago"}, {604'799, "6 days ago"},
      {604'800, "on " + library::format_date(kNow - 604'800)},
  };
  for (const Case& c : cases) EXPECT_EQ(home::ago(kNow - c.age, kNow), c.text) << c.age;
}

TEST(HomeInvitations, TheSenderColourIsAHashOfTheSenderText) {
  EXPECT_EQ(home::sender_color(""), "#000007");
  EXPECT_EQ(home::sender_color("A"), "#00011A");  // 7 × 31 + 65 = 282
  // Long texts wrap in 32 bits and keep six digits.
  EXPECT_EQ(home::sender_color(std::string(40, 'z')).size(), 7u);
  EXPECT_EQ(home::sender_color("Ada"), home::sender_color("Ada"));
  EXPECT_NE(home::sender_color("Ada"), home::sender_color("Bo"));
}

TEST(HomeInvitations, CardsNameSenderRoleAndAge) {
  HubScreen x(signed_in_hub(true));
  x.hub.invites = {
      invite("m1", "Plan", "Bo", "bo@x.org", (kNow - 3'600) * 1000, "editor"),
      invite("m2", "", "", "cy@x.org", 0, "viewer"),
      invite("m3", "Odd", "Di", "", (kNow - 30) * 1000, "owner"),
      invite("m4", "", "", "", 0, "viewer"),
  };
  Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
  h.settle();
  EXPECT_EQ(names_with(h, "Invitation: "),
            (std::vector<std::string>{
                "Invitation: Plan, from Bo · bo@x.org, you can edit, invited 1 h ago",
                "Invitation: A shared map, from cy@x.org, you can view",
                "Invitation: Odd, from Di, you can view, invited just now",
                "Invitation: A shared map, you can view",
            }));
  EXPECT_NE(h.find("Invited to collaborate (4)"), nullptr);
  EXPECT_EQ(names_with(h, "Loading preview…").size(), 4u);
  EXPECT_EQ(names_with(h, "Accept: ").size(), 4u);
  EXPECT_EQ(names_with(h, "Decline: A shared map").size(), 2u);
}

TEST(HomeInvitations, NothingIsDrawnWithoutInvitations) {
  HubScreen x(signed_in_hub(true));
  Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
  h.settle();
  EXPECT_TRUE(names_with(h, "Invited to collaborate").empty());
  // The first card sits where the top of the panel would be without the block.
  const float top_without = h.find("Search maps")->rect.min.y;
  x.hub.invites = {invite("m1", "Plan")};
  h.settle();
  EXPECT_GT(h.find("Search maps")->rect.min.y, top_without + 300);
}

TEST(HomeInvitations, AcceptAsksToOpenTheSharedMap) {
  HubScreen x(signed_in_hub(true));
  x.hub.invites = {invite("m1", "Plan"), invite("m2", "Notes")};
  Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Accept: Notes"));
  ASSERT_EQ(x.s.actions.size(), 1u);
  EXPECT_EQ(x.s.actions[0], HomeAction::open_shared("m2"));
  // The card stays until the hub's list no longer holds it.
  EXPECT_NE(h.find("Accept: Notes"), nullptr);
  EXPECT_EQ(declines_sent(x.hub.cloud), 0u);
}

TEST(HomeInvitations, AnUnverifiedUserSeesWhyAndCanStillDecline) {
  HubScreen x(signed_in_hub(false));
  x.hub.invites = {invite("m1", "Plan"), invite("m2", "Notes")};
  // A preview the hub holds shows whatever the state; only the other card explains.
  x.hub.previews.emplace("m1", MindMap::create(0, "Plan", kNow));
  Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
  h.settle();
  EXPECT_TRUE(names_with(h, "Accept: ").empty());
  EXPECT_EQ(names_with(h, "Verify your email to accept").size(), 2u);
  EXPECT_EQ(names_with(h, "Verify your email to see it").size(), 1u);
  EXPECT_TRUE(names_with(h, "Loading preview…").empty());

  ASSERT_TRUE(h.click("Decline: Plan"));
  EXPECT_EQ(declines_sent(x.hub.cloud), 1u);
  ASSERT_EQ(x.hub.invites.size(), 1u);
  EXPECT_EQ(x.hub.invites[0].map, "m2");
  EXPECT_EQ(h.find("Decline: Plan"), nullptr);
  EXPECT_NE(h.find("Decline: Notes"), nullptr);
  EXPECT_TRUE(x.s.actions.empty());
}

// Unproven, the list holds waiting markers: a card says an invitation waits and claims
// no role; its Decline names the marker.
TEST(HomeInvitations, AWaitingMarkerTellsNoRole) {
  HubScreen x(signed_in_hub(false));
  x.hub.invites = {cloud::Invite{.map = "w1", .at = (kNow - 120) * 1000}};
  Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
  h.settle();
  // It says only what a marker knows: that an invitation waits, and since when.
  EXPECT_TRUE(names_with(h, "Invitation: ").empty());
  EXPECT_EQ(names_with(h, "An invitation is waiting"),
            (std::vector<std::string>{"An invitation is waiting, sent 2 min ago"}));
  EXPECT_NE(h.find("Decline: An invitation is waiting"), nullptr);
  EXPECT_EQ(names_with(h, "Verify your email to see it").size(), 1u);
  EXPECT_TRUE(names_with(h, "Can ").empty());
  EXPECT_TRUE(names_with(h, "from").empty());
  ASSERT_TRUE(h.click("Decline: An invitation is waiting"));
  EXPECT_EQ(declines_sent(x.hub.cloud), 1u);
  EXPECT_TRUE(x.hub.invites.empty());
}

TEST(HomeInvitations, DeclineSendsOnlyWithATokenButAlwaysDropsTheCard) {
  // Signed in: one request, every invitation to that map dropped.
  {
    HubScreen x(signed_in_hub(true));
    x.hub.invites = {invite("m1", "Plan"), invite("m2", "Notes"), invite("m1", "Plan again")};
    Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
    h.settle();
    ASSERT_TRUE(h.click("Decline: Plan again"));
    EXPECT_EQ(declines_sent(x.hub.cloud), 1u);
    ASSERT_EQ(x.hub.invites.size(), 1u);
    EXPECT_EQ(names_with(h, "Invitation: ").size(), 1u);
  }
  // The token has not arrived yet: nothing is sent.
  {
    HubScreen x(signed_in_hub(true, false));
    x.hub.invites = {invite("m1", "Plan")};
    Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
    h.settle();
    ASSERT_TRUE(h.click("Decline: Plan"));
    EXPECT_TRUE(x.hub.cloud.ops.empty());
    EXPECT_TRUE(x.hub.invites.empty());
    EXPECT_TRUE(names_with(h, "Invited to collaborate").empty());
  }
  // No hub at all: the screen's own list drops it.
  {
    HomeScreen s;
    std::vector<cloud::Invite> invites{invite("m1", "Plan")};
    Harness h([&](toolkit::Context& ctx) {
      s.hub = {.invites = invites, .drop_invite = [&](const std::string& id) {
                 std::erase_if(invites, [&](const cloud::Invite& i) { return i.map == id; });
               }};
      s.frame(ctx);
    });
    h.settle();
    EXPECT_NE(h.find("Verify your email to accept"), nullptr);
    ASSERT_TRUE(h.click("Decline: Plan"));
    EXPECT_TRUE(invites.empty());
    EXPECT_EQ(h.find("Decline: Plan"), nullptr);
  }
}

TEST(HomeInvitations, ANewCardSlidesUpUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    HubScreen x(signed_in_hub(true));
    Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
    h.motion().reduced = reduced;
    h.settle();
    x.hub.invites = {invite("m1", "Plan")};
    h.frame();
    const float first = h.find("Accept: Plan")->rect.min.y;
    // The entrance keeps frames coming until it ends; then none are asked for.
    const int frames = h.settle(200);
    EXPECT_GT(frames, 1) << reduced;
    EXPECT_LT(frames, 200) << reduced;
    const float settled = h.find("Accept: Plan")->rect.min.y;
    if (reduced)
      EXPECT_FLOAT_EQ(first, settled);
    else
      EXPECT_NEAR(first - settled, 12, 0.5);

    // An invitation that leaves and comes back enters again.
    x.hub.invites.clear();
    h.settle();
    x.hub.invites = {invite("m1", "Plan")};
    h.frame();
    EXPECT_FLOAT_EQ(h.find("Accept: Plan")->rect.min.y, first) << reduced;
  }
}


// A card below the fold has not been seen: its entrance starts when it is scrolled into
// view, not at the first frame of the list.
TEST(HomeInvitations, ACardOutOfViewEntersWhenItFirstShows) {
  HubScreen x(signed_in_hub(true));
  toolkit::testing::HarnessOptions options;
  options.display_size = {760, 520};
  Harness h([&](toolkit::Context& ctx) { x.frame(ctx); }, options);
  h.settle();
  for (int i = 0; i < 12; ++i) x.hub.invites.push_back(invite("m" + std::to_string(i), "Plan " + std::to_string(i)));
  h.frame();
  h.advance(2.0);
  h.settle(200);
  const std::string last = "Accept: Plan 11";
  ASSERT_EQ(h.find(last), nullptr) << "the last card should start out of view";
  const auto* first_card = h.find("Accept: Plan 0");
  ASSERT_NE(first_card, nullptr);
  h.move(first_card->rect.center());
  for (int i = 0; i < 40 && h.find(last) == nullptr; ++i) {
    h.scroll({0, -3});
    h.frame();
  }
  ASSERT_NE(h.find(last), nullptr) << "scrolling never showed the last card";
  const float entering = h.find(last)->rect.min.y;
  h.advance(2.0);
  h.frame();
  h.frame();
  EXPECT_NEAR(entering - h.find(last)->rect.min.y, 12, 1.5);
}


// The glow under a card spreads a few points past its sides. The first card of a line
// stands at the left edge of home's scroll area, whose clip cut the glow there: a hard
// edge on the left, a soft one on the right. Nothing the card draws beside it is cut.
TEST(HomeInvitations, TheGlowIsWholeOnBothSidesOfTheCard) {
  HubScreen x(signed_in_hub(true));
  x.hub.invites = {invite("m1", "Plan")};
  Harness h([&](toolkit::Context& ctx) { x.frame(ctx); });
  h.settle();
  const std::vector<std::string> cards = names_with(h, "Invitation: Plan");
  ASSERT_EQ(cards.size(), 1u);
  const toolkit::Rect card = h.find(cards[0])->rect;
  // Vertices drawn beside the card (within 10 points of a side, at the card's height),
  // and those of them that lie outside the clip they are drawn with.
  struct Side {
    int drawn = 0, cut = 0;
  } left, right;
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer)
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImVec2 p = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)])].pos;
        if (p.y < card.min.y || p.y > card.max.y) continue;
        const bool cut = p.x < cmd.ClipRect.x || p.x > cmd.ClipRect.z;
        if (p.x < card.min.x && p.x > card.min.x - 10) {
          ++left.drawn;
          left.cut += cut;
        }
        if (p.x > card.max.x && p.x < card.max.x + 10) {
          ++right.drawn;
          right.cut += cut;
        }
      }
  }
  EXPECT_GT(left.drawn, 0);
  EXPECT_GT(right.drawn, 0);
  EXPECT_EQ(left.cut, 0) << "of " << left.drawn << " vertices left of the card";
  EXPECT_EQ(right.cut, 0) << "of " << right.drawn << " vertices right of the card";
}

// Anyone who owns a map may invite any address, and anyone may make maps: one account may
// hold twenty thousand invitations. A home frame lays out the cards in view (their
// accessible nodes counted), not every card, and previews are asked for those and a few
// beside them only; scrolled to the end, the last cards are laid out and asked for, and
// the first ones no longer.
TEST(HomeInvitations, TwentyThousandInvitationsLayOutOnlyTheCardsInView) {
  HubScreen x(signed_in_hub(true));
  constexpr int kCount = 20'000;
  for (int i = 0; i < kCount; ++i) x.hub.invites.push_back(invite("m" + std::to_string(i), "Plan " + std::to_string(i)));
  // A preview the hub made of the first card before.
  x.hub.previews.emplace("m0", MindMap::create(0, "Plan 0", kNow));
  Library library;
  // The hub ticks before home draws, as in the app; its requests go to a closed port.
  Harness h([&](toolkit::Context& ctx) {
    (void)x.hub.tick(ctx, library, kNow);
    x.frame(ctx);
  });
  const auto cards = [&] { return names_with(h, "Invitation: ").size(); };
  const auto asked = [&](const std::string& map) {
    return std::ranges::count_if(x.hub.cloud.ops, [&](const auto& op) {
      const auto* k = std::get_if<cloud::Op::PreviewDoc>(&op.second.kind);
      return k && (map.empty() || k->map == map);
    });
  };
  h.frame();
  h.frame();
  const std::size_t shown = cards();
  EXPECT_GT(shown, 0u);
  EXPECT_LT(shown, 40u);
  EXPECT_NE(h.find("Invitation: Plan 0, from Bo \u00B7 bo@x.org, you can edit"), nullptr);
  EXPECT_EQ(names_with(h, "Invitation: Plan 19999,").size(), 0u);
  // The first frame's tick asks for the first few; the next, for the cards home showed.
  EXPECT_GT(asked(""), 0);
  EXPECT_LE(static_cast<std::size_t>(asked("")), shown + 2 * collab::Collab::kPreviewsBeside);
  EXPECT_EQ(asked("m19999"), 0);
  EXPECT_TRUE(x.hub.previews.contains("m0"));

  // The scroll area holding the cards, scrolled to its end.
  ImGuiWindow* area = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (!area || w->ScrollMax.y > area->ScrollMax.y) area = w;
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->ScrollMax.y, 20'000.0f * 300 / 8) << "the cards keep their room";
  ImGui::SetScrollY(area, area->ScrollMax.y);
  h.frame();
  EXPECT_GT(cards(), 0u);
  EXPECT_LT(cards(), 40u);
  EXPECT_EQ(names_with(h, "Invitation: Plan 19999,").size(), 1u);
  EXPECT_EQ(names_with(h, "Invitation: Plan 0,").size(), 0u);
  h.frame();  // its tick asks for the cards the frame before showed
  EXPECT_EQ(asked("m19999"), 1);
  EXPECT_FALSE(x.hub.previews.contains("m0")) << "a preview far out of view is let go";
  EXPECT_LE(static_cast<std::size_t>(asked("")), 2 * shown + 4 * collab::Collab::kPreviewsBeside);
}

}  // namespace
}  // namespace vornalith
