// The map gallery: which maps each section shows (limit, roles, trash, search, order),
// the empty-state texts, cards and rows that open maps, the favourite star, empty trash,
// and the search field, driven through the harness by accessible names.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/home/home.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::kNow;
using home_test::names_with;
using toolkit::a11y_recorder::Role;
using toolkit::testing::Harness;
using toolkit::testing::HarnessOptions;

std::vector<std::string> titles(const Library& library, const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> out;
  for (std::uint64_t id : ids)
    for (const MindMap& m : library.maps)
      if (m.id == id) out.push_back(m.title);
  return out;
}

// [SECTION] Selection

TEST(HomeSelection, HomeShowsTheTwelveNewestUntilASearchShowsEveryMatch) {
  HomeScreen s;
  for (int i = 0; i < 13; ++i) s.add("Map " + std::to_string(i), 100 - i);  // "Map 12" is the newest
  const auto home = home::selection(s.library, HomeSection::Home, "");
  ASSERT_EQ(home.size(), 12u);
  EXPECT_EQ(titles(s.library, home).front(), "Map 12");
  EXPECT_EQ(titles(s.library, home).back(), "Map 1");  // "Map 0", the oldest, is left out
  EXPECT_EQ(home::selection(s.library, HomeSection::AllMaps, "").size(), 13u);
  EXPECT_EQ(home::selection(s.library, HomeSection::Home, "map").size(), 13u);
  // A search of spaces is no search: the limit stays.
  EXPECT_EQ(home::selection(s.library, HomeSection::Home, "  \t ").size(), 12u);
}

TEST(HomeSelection, SectionsFollowTrashFavouritesAndTheCloudRole) {
  HomeScreen s;
  s.add("Own", 1);
  s.add("Owned in the cloud", 2).cloud = CloudLink{"c1", "owner"};
  s.add("Edited", 3).cloud = CloudLink{"c2", "editor"};
  s.add("Viewed", 4).cloud = CloudLink{"c3", "viewer"};
  s.add("Owner with a capital", 5).cloud = CloudLink{"c4", "Owner"};
  MindMap& starred = s.add("Starred", 6);
  starred.favorite = true;
  MindMap& binned = s.add("Binned favourite", 7);
  binned.favorite = true;
  binned.trashed = true;

  struct Case {
    HomeSection section;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {HomeSection::Home, {"Own", "Owned in the cloud", "Starred"}},
      {HomeSection::AllMaps,
       {"Own", "Owned in the cloud", "Edited", "Viewed", "Owner with a capital", "Starred"}},
      {HomeSection::Favorites, {"Starred"}},
      {HomeSection::Trash, {"Binned favourite"}},
      {HomeSection::SharedWithMe, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(titles(s.library, home::selection(s.library, c.section, "")), c.expected)
        << home::gallery_title(c.section);
}

TEST(HomeSelection, EqualTimesListTheHigherIdFirstAndSearchIgnoresCase) {
  HomeScreen s;
  s.add("École du soir", 0);
  s.add("Plan ÉCOLE", 0);
  s.add("Garden", 10);
  EXPECT_EQ(titles(s.library, home::selection(s.library, HomeSection::AllMaps, "")),
            (std::vector<std::string>{"Plan ÉCOLE", "École du soir", "Garden"}));
  EXPECT_EQ(titles(s.library, home::selection(s.library, HomeSection::AllMaps, "  éCOLE ")),
            (std::vector<std::string>{"Plan ÉCOLE", "École du soir"}));
  EXPECT_EQ(titles(s.library, home::selection(s.library, HomeSection::AllMaps, "arde")),
            (std::vector<std::string>{"Garden"}));
}

// [SECTION] Empty states

TEST(HomeGallery, EachSectionSaysWhyItIsEmpty) {
  HomeScreen s;
  s.add("Alpha");
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();

  struct Case {
    std::string_view tab;
    std::string search;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"Favorites", "", "Star a map to keep it here."},
      {"Favorites", "zzz", "Star a map to keep it here."},
      {"Trash", "", "Trash is empty."},
      {"All maps", "zzz", "No maps match your search."},
      {"Home", "zzz", "No maps match your search."},
  };
  for (const Case& c : cases) {
    s.state.search = c.search;
    ASSERT_TRUE(h.click(c.tab)) << c.tab;
    h.settle();
    const auto* node = h.find(c.text);
    ASSERT_NE(node, nullptr) << c.tab << " / " << c.search;
    EXPECT_EQ(node->role, Role::Label);
    EXPECT_TRUE(names_with(h, "Open map: ").empty());
  }

  s.library.maps.clear();
  s.state.search = " ";
  ASSERT_TRUE(h.click("Home"));
  h.settle();
  EXPECT_NE(h.find("No maps yet. Create your first one above."), nullptr);
  EXPECT_TRUE(s.actions.empty());

  // A map someone shared is not among Home's own maps, but the library is not empty:
  // Home says so truly, and All maps lists it.
  s.add("Garden plan").cloud = CloudLink{"c1", "editor"};
  h.settle();
  EXPECT_EQ(h.find("No maps yet. Create your first one above."), nullptr);
  EXPECT_NE(h.find("No maps of your own yet. Create your first one above."), nullptr);
  ASSERT_TRUE(h.click("All maps"));
  EXPECT_NE(h.find("Open map: Garden plan"), nullptr);
  // In the trash it no longer counts.
  s.library.maps.back().trashed = true;
  ASSERT_TRUE(h.click("Home"));
  EXPECT_NE(h.find("No maps yet. Create your first one above."), nullptr);
}

TEST(HomeGallery, TrashSearchMatchingNothingStillOffersEmptyTrash) {
  HomeScreen s;
  s.add("Kept");
  s.add("Old draft").trashed = true;
  s.add("Older draft").trashed = true;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Trash"));
  EXPECT_EQ(names_with(h, "Open map: ").size(), 2u);
  s.state.search = "nothing like it";
  h.settle();
  EXPECT_NE(h.find("Trash is empty."), nullptr);
  ASSERT_NE(h.find("Empty trash"), nullptr);

  // The search hides both trashed maps; emptying still removes them.
  ASSERT_TRUE(h.click("Empty trash"));
  ASSERT_EQ(s.library.maps.size(), 1u);
  EXPECT_EQ(s.library.maps[0].title, "Kept");
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::Changed);
  EXPECT_EQ(h.find("Empty trash"), nullptr);  // hidden once nothing is in the trash
}

TEST(HomeGallery, EmptyTrashKeepsTheOtherMapsInOrder) {
  HomeScreen s;
  s.add("A");
  s.add("B").trashed = true;
  s.add("C");
  s.add("D").trashed = true;
  s.add("E");
  s.state.section = HomeSection::Trash;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Empty trash"));
  std::vector<std::string> left;
  for (const MindMap& m : s.library.maps) left.push_back(m.title);
  EXPECT_EQ(left, (std::vector<std::string>{"A", "C", "E"}));
  EXPECT_NE(h.find("Trash is empty."), nullptr);
}

// [SECTION] Cards and rows

TEST(HomeGallery, ACardOpensItsMapAndATrashedCardDoesNot) {
  HomeScreen s;
  const std::uint64_t alpha = s.add("Alpha", 5).id;
  MindMap& gone = s.add("Gone", 1);
  gone.trashed = true;
  gone.favorite = true;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Open map: Alpha"));
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::open(alpha));

  ASSERT_TRUE(h.click("Trash"));
  EXPECT_EQ(h.find("Unfavorite: Gone"), nullptr);  // no star on a trashed card
  ASSERT_TRUE(h.click("Open map: Gone"));
  EXPECT_EQ(s.actions.size(), 1u);
}

TEST(HomeGallery, TheStarFlipsTheFavouriteWithoutTouchingTheModifiedTime) {
  HomeScreen s;
  s.add("Alpha", 30);
  s.add("Beta", 10);
  const UnixSeconds modified = s.library.maps[0].modified;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  const auto* star = h.find("Favorite: Alpha");
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(star->tooltip, "Favorite");

  ASSERT_TRUE(h.click("Favorite: Alpha"));
  EXPECT_TRUE(s.library.maps[0].favorite);
  EXPECT_EQ(s.library.maps[0].modified, modified);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::Changed);  // the star's press never reached the card
  ASSERT_NE(h.find("Unfavorite: Alpha"), nullptr);
  EXPECT_EQ(h.find("Unfavorite: Alpha")->tooltip, "Favorite");
  // The order of the cards is unchanged: Beta is still the newer one.
  EXPECT_EQ(names_with(h, "Open map: "), (std::vector<std::string>{"Open map: Beta", "Open map: Alpha"}));

  ASSERT_TRUE(h.click("Favorites"));
  EXPECT_EQ(names_with(h, "Open map: "), std::vector<std::string>{"Open map: Alpha"});
  ASSERT_TRUE(h.click("Unfavorite: Alpha"));
  EXPECT_FALSE(s.library.maps[0].favorite);
  h.settle();
  EXPECT_NE(h.find("Star a map to keep it here."), nullptr);
  EXPECT_EQ(s.actions.size(), 2u);
}

TEST(HomeGallery, TheListViewShowsRowsThatOpenTheirMapsAnywhereAlongThem) {
  HomeScreen s;
  const std::uint64_t alpha = s.add("Alpha", 5).id;
  s.add("Beta", 1).trashed = true;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("List view"));
  EXPECT_FALSE(s.state.grid);
  const auto* row = h.find("Open map: Alpha");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role, Role::Button);
  // Far from the title, near the row's right end (left of the menu button).
  const auto* menu = h.find("Map options: Alpha");
  ASSERT_NE(menu, nullptr);
  const ImVec2 empty_part{menu->rect.min.x - 40, row->rect.center().y};
  h.move(empty_part);
  h.settle();
  EXPECT_EQ(h.last_result().cursor, toolkit::cursor::Shape::PointingHand);  // hover feedback
  h.click_at(empty_part);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::open(alpha));

  ASSERT_TRUE(h.click("Trash"));
  ASSERT_TRUE(h.click("Open map: Beta"));  // a trashed map's row opens nothing
  EXPECT_EQ(s.actions.size(), 1u);

  ASSERT_TRUE(h.click("Grid view"));
  EXPECT_TRUE(s.state.grid);
  EXPECT_EQ(names_with(h, "Open map: "), std::vector<std::string>{"Open map: Beta"});
}

TEST(HomeGallery, HomeListsTwelveCardsAndAViewerMapOnlyUnderAllMaps) {
  HomeScreen s;
  for (int i = 0; i < 12; ++i) s.add("Own " + std::to_string(i), 100 + i);
  s.add("Shared to view", 1).cloud = CloudLink{"c9", "viewer"};
  s.add("Oldest own", 500);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  auto cards = names_with(h, "Open map: ");
  EXPECT_EQ(cards.size(), 12u);  // cards below the fold are listed too
  EXPECT_EQ(std::count(cards.begin(), cards.end(), "Open map: Shared to view"), 0);
  EXPECT_EQ(std::count(cards.begin(), cards.end(), "Open map: Oldest own"), 0);

  ASSERT_TRUE(h.click("All maps"));
  cards = names_with(h, "Open map: ");
  EXPECT_EQ(cards.size(), 14u);
  EXPECT_EQ(cards.front(), "Open map: Shared to view");
}

TEST(HomeGallery, TypingInTheSearchFieldNarrowsTheCards) {
  HomeScreen s;
  s.add("Alpha plan");
  s.add("Beta");
  s.add("ALPINE trip");
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  const auto* field = h.find("Search maps");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role, Role::SearchInput);
  ASSERT_TRUE(h.click("Search maps"));
  h.type("alp");
  h.settle();
  EXPECT_EQ(s.state.search, "alp");
  auto cards = names_with(h, "Open map: ");
  std::sort(cards.begin(), cards.end());
  EXPECT_EQ(cards, (std::vector<std::string>{"Open map: ALPINE trip", "Open map: Alpha plan"}));

  // The search stays when the section changes.
  ASSERT_TRUE(h.click("Favorites"));
  EXPECT_EQ(s.state.search, "alp");
  EXPECT_NE(h.find("Star a map to keep it here."), nullptr);
}

TEST(HomeGallery, TheSearchFieldLeavesRoomForTheControlsInTheNarrowestWindow) {
  HomeScreen s;
  s.add("Binned").trashed = true;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); }, HarnessOptions{.display_size = {760, 520}});
  h.settle();
  for (const char* section : {"Home", "Trash"}) {
    ASSERT_TRUE(h.click(section));
    const auto* field = h.find("Search maps");
    ASSERT_NE(field, nullptr);
    for (const char* control : {"Grid view", "List view", "Empty trash"}) {
      const auto* other = h.find(control);
      if (!other) continue;  // "Empty trash" shows in Trash only
      EXPECT_LT(field->rect.max.x, other->rect.min.x) << section << ": the search field runs under " << control;
    }
  }
}

// Each section scrolls on its own: Home scrolled far down does not open All maps past its
// search field (where a click meant for the field would open a map), and Home keeps its
// place when the user comes back.
TEST(HomeGallery, EachSectionKeepsItsOwnScroll) {
  HomeScreen s;
  for (int i = 0; i < 30; ++i) s.add("Map " + std::to_string(i), i);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); }, HarnessOptions{.display_size = {760, 520}});
  h.settle();
  const float field_top = h.find("Search maps")->rect.min.y;
  h.move({500, 300});
  for (int i = 0; i < 10; ++i) {
    h.scroll({0, -5});
    h.frame();
  }
  h.settle();
  ASSERT_LT(h.find("Search maps")->rect.min.y, 0) << "Home did not scroll";
  const float home_scrolled = h.find("Open map: Map 0")->rect.min.y;
  ASSERT_TRUE(h.click("All maps"));
  h.settle();
  const auto* field = h.find("Search maps");
  ASSERT_NE(field, nullptr);
  EXPECT_GT(field->rect.min.y, 0);
  EXPECT_LT(field->rect.max.y, 520);
  ASSERT_TRUE(h.click("Home"));
  h.settle();
  EXPECT_FLOAT_EQ(h.find("Open map: Map 0")->rect.min.y, home_scrolled);
  EXPECT_LT(field_top, 520);
}

TEST(HomeGallery, EscapeClearsTheSearchThenLeavesTheField) {
  HomeScreen s;
  s.add("Alpha");
  s.add("Beta");
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Search maps"));
  h.type("alp");
  h.settle();
  EXPECT_EQ(names_with(h, "Open map: ").size(), 1u);
  h.key(toolkit::input::Key::Escape);
  h.settle();
  EXPECT_EQ(s.state.search, "");
  EXPECT_EQ(names_with(h, "Open map: ").size(), 2u);
  h.type("b");  // the field kept the focus
  h.settle();
  EXPECT_EQ(s.state.search, "b");
  h.key(toolkit::input::Key::Escape);
  h.key(toolkit::input::Key::Escape);
  h.settle();
  EXPECT_EQ(s.state.search, "");
  h.type("x");  // the field was left: typing no longer reaches it
  h.settle();
  EXPECT_EQ(s.state.search, "");
}

TEST(HomeGallery, ALongTitleIsCutToOneLineEndingInAnEllipsis) {
  toolkit::testing::Harness h;
  const toolkit::text::TextFormat f{.family = "content-bold", .size = 15.5f};
  h.set_ui([&](toolkit::Context& ctx) {
    const std::string title = "A very long map title that surely does not fit on one card line";
    const std::string cut = home::fit(ctx, title, f, 156);
    ASSERT_TRUE(cut.ends_with("…"));
    EXPECT_TRUE(title.starts_with(cut.substr(0, cut.size() - std::string("…").size())));
    EXPECT_LE(ctx.text().layout(cut, f)->size().x, 156);
    // The widest candidate: one more character no longer fits.
    const std::string one_more = title.substr(0, cut.size() - std::string("…").size() + 1) + "…";
    EXPECT_GT(ctx.text().layout(one_more, f)->size().x, 156);
    EXPECT_EQ(home::fit(ctx, "Short", f, 156), "Short");
    EXPECT_EQ(home::fit(ctx, "", f, 156), "");
    EXPECT_EQ(home::fit(ctx, "Wide", f, 2), "…");
    // A title of megabytes is cut as well, from its start; one whose visible start is
    // short still ends in an ellipsis when characters follow far beyond it.
    const std::string huge = "Big map " + std::string(std::size_t{20} << 20, 'x');
    const std::string huge_cut = home::fit(ctx, huge, f, 156);
    ASSERT_TRUE(huge_cut.ends_with("…"));
    EXPECT_TRUE(huge.starts_with(huge_cut.substr(0, huge_cut.size() - std::string("…").size())));
    EXPECT_LE(ctx.text().layout(huge_cut, f)->size().x, 156);
    const std::string hidden_tail = "Short" + std::string(8192, ' ') + "tail";
    EXPECT_TRUE(home::fit(ctx, hidden_tail, f, 10000).ends_with("…"));
  });
  h.frame();
}

// A card's long title is cut before the star with room to spare: its "…" does not touch
// the star, whose glyph is the dim colour's.
TEST(HomeGallery, ACardsCutTitleKeepsClearOfTheStar) {
  HomeScreen s;
  s.add("A very long map title that surely does not fit on one card line");
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  const auto* card = h.find("Open map: A very long map title that surely does not fit on one card line");
  const auto* star = h.find("Favorite: A very long map title that surely does not fit on one card line");
  ASSERT_TRUE(card && star);
  float title_right = card->rect.min.x;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == s.palette.text && card->rect.contains({v.pos.x, v.pos.y})) title_right = std::max(title_right, v.pos.x);
  EXPECT_GT(title_right, card->rect.min.x + 100);  // the title is there, most of the card wide
  EXPECT_LE(title_right + 8, star->rect.min.x);
}

}  // namespace
}  // namespace vornalith
