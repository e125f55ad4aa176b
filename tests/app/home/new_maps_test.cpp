// New maps from home: "+  New map" and its id rule, the hero's central-idea field, the
// template chips and cards with the grid they leave open or close, "⬆  Import" opening the
// dialog without its old error, and the chip row's centring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/home/home.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::kNow;
using toolkit::input::Key;
using toolkit::testing::Harness;
using toolkit::testing::HarnessOptions;

TEST(HomeNewMaps, NewMapTakesTheLibraryIdRuleAndOpensCentralIdea) {
  struct Case {
    std::vector<std::uint64_t> ids;
    std::uint64_t next_id;
    std::uint64_t expected;
  };
  const std::vector<Case> cases{
      {{}, 0, 1},
      {{3, 7}, 5, 8},
      {{3, 7}, 12, 12},
  };
  for (const Case& c : cases) {
    HomeScreen s;
    for (const std::uint64_t id : c.ids) s.library.maps.push_back(MindMap::create(id, "Map", kNow - 100));
    s.library.next_id = c.next_id;
    Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
    h.settle();
    ASSERT_TRUE(h.click("New map"));
    ASSERT_EQ(s.actions.size(), 1u) << c.expected;
    EXPECT_EQ(s.actions[0], HomeAction::open(c.expected));
    const MindMap* made = s.map(c.expected);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->title, "Central idea");
    EXPECT_EQ(made->nodes.at(made->root).text, "Central idea");
    EXPECT_EQ(made->created, kNow);
    EXPECT_EQ(s.library.next_id, c.expected + 1);
  }
}

TEST(HomeNewMaps, TheHeroTrimsTheIdeaEmptiesTheFieldAndIgnoresABlankEnter) {
  HomeScreen s;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Central idea for a new map"));
  h.key(Key::Enter);  // an empty field: nothing
  h.settle();
  EXPECT_TRUE(s.actions.empty());
  EXPECT_TRUE(s.library.maps.empty());

  h.type("   ");
  h.key(Key::Enter);  // only spaces: nothing, and the field keeps them
  h.settle();
  EXPECT_TRUE(s.actions.empty());
  EXPECT_EQ(s.state.idea, "   ");

  h.type("word  ");
  h.key(Key::Enter);
  h.settle();
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_EQ(s.library.maps.size(), 1u);
  EXPECT_EQ(s.library.maps[0].title, "word");
  EXPECT_EQ(s.actions[0], HomeAction::open(s.library.maps[0].id));
  EXPECT_EQ(s.state.idea, "");

  // The button submits as Enter does.
  ASSERT_TRUE(h.click("Central idea for a new map"));
  h.type("Launch");
  h.settle();
  ASSERT_TRUE(h.click("Create map"));
  ASSERT_EQ(s.library.maps.size(), 2u);
  EXPECT_EQ(s.library.maps[1].title, "Launch");
}

TEST(HomeNewMaps, AChipLeavesTheGridOpenAndACardClosesIt) {
  HomeScreen s;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  EXPECT_EQ(h.find("Template: Blank map"), nullptr);
  EXPECT_EQ(h.find("Blank map"), nullptr);  // no chip for the blank map
  ASSERT_TRUE(h.click("Browse templates"));
  ASSERT_TRUE(s.state.templates_open);
  for (const library::Template& t : library::templates())
    EXPECT_NE(h.find("Template: " + std::string(t.name)), nullptr) << t.name;
  ASSERT_NE(h.find("Brainstorm"), nullptr);
  EXPECT_EQ(h.find("Brainstorm")->tooltip, "Capture ideas fast, sort them later");

  ASSERT_TRUE(h.click("Brainstorm"));
  EXPECT_TRUE(s.state.templates_open);
  ASSERT_EQ(s.library.maps.size(), 1u);
  EXPECT_EQ(s.library.maps[0].title, "Brainstorm");
  EXPECT_GT(s.library.maps[0].nodes.size(), 1u);

  ASSERT_TRUE(h.click("Template: SWOT analysis"));
  EXPECT_FALSE(s.state.templates_open);
  ASSERT_EQ(s.library.maps.size(), 2u);
  EXPECT_EQ(s.library.maps[1].title, "SWOT analysis");
  EXPECT_EQ(s.library.maps[1].id, 2u);
  ASSERT_EQ(s.actions.size(), 2u);
  EXPECT_EQ(s.actions[1], HomeAction::open(2));

  // "Browse templates" flips the grid both ways.
  ASSERT_TRUE(h.click("Browse templates"));
  EXPECT_TRUE(s.state.templates_open);
  ASSERT_TRUE(h.click("Browse templates"));
  EXPECT_FALSE(s.state.templates_open);
}

TEST(HomeNewMaps, ImportOpensTheDialogWithTheOldTextWithoutTheOldError) {
  HomeScreen s;
  s.state.import_text = "{ broken";
  s.state.import_error = "Could not import: something";
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Import…"));
  EXPECT_TRUE(s.state.import_open);
  EXPECT_FALSE(s.state.import_error.has_value());
  EXPECT_EQ(s.state.import_text, "{ broken");
  EXPECT_EQ(h.find("Could not import: something"), nullptr);
}

TEST(HomeNewMaps, TheChipRowIsCentredOnItsEstimateAndNeverPushedLeft) {
  struct Case {
    float available;
    float lead;
  };
  const std::vector<Case> cases{
      {1000, 208},         // (1000 - 584) / 2
      {584, 0},            // exactly the estimate
      {300, 0},            // too narrow: no leading space, the chips wrap
      {585.07f, 0.53125f},  // rounded to the nearest 1/32 point
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(home::chip_lead(c.available), c.lead) << c.available;

  // In the narrowest window the chips wrap onto more than one line.
  HomeScreen s;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); }, HarnessOptions{.display_size = {760, 520}});
  h.settle();
  const auto* first = h.find("Brainstorm");
  const auto* last = h.find("SWOT analysis");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_GT(last->rect.min.y, first->rect.min.y);
}

}  // namespace
}  // namespace vornalith
