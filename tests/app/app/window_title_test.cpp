// The window's title names the open map, as desktop applications do, and the product
// alone at home.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

TEST(WindowTitle, NamesTheOpenMapOnOneLine) {
  struct Case {
    const char* title;
    const char* window;
  };
  const Case cases[] = {
      {"Q3 plan", "Q3 plan \u2014 Vornalith"},
      {"Line one\nline two\ttab", "Line one line two tab \u2014 Vornalith"},
      {"", "Vornalith"},
      {" \n ", "Vornalith"},
  };
  for (const Case& c : cases) {
    MindMap map = MindMap::create(1, c.title, 0);
    EXPECT_EQ(window_title(&map), c.window) << c.title;
  }
  EXPECT_EQ(window_title(nullptr), "Vornalith");

  // A title of megabytes is cut at a character, never in one.
  MindMap huge = MindMap::create(1, std::string(199, 'a') + "\u00E9" + std::string(1 << 20, 'b'), 0);
  EXPECT_EQ(window_title(&huge), std::string(199, 'a') + "\u2026 \u2014 Vornalith");
}

class Title : public AppFixture {};

TEST_F(Title, FollowsTheMapFromOpeningToGoingHome) {
  start();
  frame();
  EXPECT_EQ(harness->ctx().window_title(), "Vornalith");
  app->open(app->library.maps[1].id);
  frame();
  EXPECT_EQ(harness->ctx().window_title(), app->library.maps[1].title + " \u2014 Vornalith");
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Renamed"); });
  frame();
  EXPECT_EQ(harness->ctx().window_title(), "Renamed \u2014 Vornalith");
  app->go_home();
  frame();
  EXPECT_EQ(harness->ctx().window_title(), "Vornalith");
}

}  // namespace
}  // namespace vornalith::testing_app
