// A map renamed from its card on home, in the real executable at each window size a user
// meets: the rename field stands where the card's title stood, on the title's line and
// as wide as the title's room, clear of the star, and what is typed there becomes the
// map's title. Pictures per size: the open field with the new name typed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

using HomeRenameFlow = smoke::EachSize<>;

TEST_P(HomeRenameFlow, TheRenameFieldTakesTheCardTitlesPlace) {
  const smoke::WindowSize& size = GetParam();
  desktop_scale.reset();
  desktop_scale.emplace(size.dpi);
  scale = size.scale;
  width = static_cast<float>(size.width) / size.scale;
  height = static_cast<float>(size.height) / size.scale;
  ASSERT_TRUE(*desktop_scale && start()) << "no window";
  ASSERT_TRUE(app.resize(size.width, size.height));
  // All maps shows the cards at its top, also in a low window; the first card (the most
  // recent map) is renamed: in a low window the next row lies below the window's edge.
  ASSERT_TRUE(click_until("All maps", [&] { return app.node_starting("Open map: ").has_value(); }));
  const std::optional<A11yNode> first = app.node_starting("Open map: ");
  ASSERT_TRUE(first);
  const std::string title = first->name.substr(std::string_view("Open map: ").size());
  const std::optional<A11yNode> card = app.settled(first->name);
  ASSERT_TRUE(card);

  ASSERT_TRUE(click_until("Map options: " + title, [&] { return app.shows("Rename"); }));
  ASSERT_TRUE(click_until("Rename", [&] { return app.shows("Map name"); }));
  const std::string renamed = "Garden " + std::string(size.name);
  ASSERT_TRUE(app.keys({"ctrl+a"}));
  ASSERT_TRUE(app.type(renamed));
  std::this_thread::sleep_for(300ms);
  const std::optional<A11yNode> field = app.node("Map name");
  // The star, named for what a click on it does.
  std::optional<A11yNode> star = app.node("Favorite: " + title);
  if (!star) star = app.node("Unfavorite: " + title);
  ASSERT_TRUE(field && star);
  picture(std::string("home-rename-") + size.name + ".png");
  // The title's place: from 16 points inside the card's left edge (the field's frame a
  // little further out), below the preview, at least half the card wide, before the star.
  EXPECT_NEAR(field->x0, card->x0 + 16, 8) << "the field does not start where the title did";
  EXPECT_GT(field->y0, card->y0 + 136);
  EXPECT_LT(field->y1, card->y1);
  EXPECT_GE(field->x1 - field->x0, (card->x1 - card->x0) / 2);
  EXPECT_LE(field->x1, star->x0) << "the field runs under the star";

  ASSERT_TRUE(app.keys({"Return"}));
  EXPECT_TRUE(eventually(10s, [&] { return app.shows("Open map: " + renamed); })) << app.names();
  EXPECT_TRUE(app.close());
  const std::optional<MindMap> stored = stored_map(renamed);
  ASSERT_TRUE(stored) << "the renamed map was not stored";
}

INSTANTIATE_TEST_SUITE_P(, HomeRenameFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
