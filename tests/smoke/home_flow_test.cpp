// Makes and manages maps from home in the real executable, as a person would: developer
// mode with folders of its own, clicks sent to the app's window alone, keys and text
// through xdotool, pasted text through the X clipboard (xclip), controls found by their
// accessible names in the test-only dump. The editor has no way back to home yet, so each
// map that opens ends one run of the app; the next run starts on home again.
// Covered: a template card, a new map from the hero with Enter, an outline and a JSON
// export pasted into the import dialog, and the map menu (rename, duplicate, the
// favourite star, trash, restore, delete forever, Copy as Markdown read back from the
// clipboard). Afterwards the store on disk and a fresh start show the same maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/library.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

// Opens the map menu of `title` on home and picks `item` until `done` holds.
bool menu(smoke::AppWindow& app, const std::string& title, std::string_view item, const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!app.click_until("Map options: " + title, [&] { return app.shows(item); })) continue;
    if (app.click_until(item, done)) return true;
  }
  return false;
}

MindMap json_export() {
  MindMap map = MindMap::create(1, "Pasted JSON", 1'600'000'000);
  const NodeId branch = *map.insert_child(map.root, std::nullopt, "Branch");
  map.insert_child(branch, std::nullopt, "Leaf");
  map.favorite = true;
  return map;
}

using HomeFlow = smoke::OneWindowTest;

TEST_F(HomeFlow, NewMapsImportsAndTheMapMenuLastAcrossARestart) {
  {  // A template card opens its map.
    ASSERT_TRUE(start()) << "no window";
    ASSERT_TRUE(app.click_until("Browse templates", [&] { return app.shows("Template: Brainstorm"); }));
    ASSERT_TRUE(app.click_until("Template: Brainstorm", [&] { return app.shows("Topic: Brainstorm"); }))
        << "the Brainstorm map did not open";
    ASSERT_TRUE(app.close());
  }
  {  // The hero's field with Enter.
    ASSERT_TRUE(start()) << "no window";
    ASSERT_TRUE(app.click("Central idea for a new map"));
    ASSERT_TRUE(app.type("Hero idea"));
    ASSERT_TRUE(app.keys({"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic: Hero idea"); })) << "Enter opened no map";
    ASSERT_TRUE(app.close());
  }
  const std::string outline = "# Pasted outline\n- One\n  - Two\n- Three\n";
  std::string json;
  json_export().to_json_pretty(json);
  for (const auto& pasted : {std::pair{outline, "Pasted outline"}, std::pair{json, "Pasted JSON"}}) {
    // Plain names, not a structured binding: the lambdas below capture the root's text.
    const std::string& text = pasted.first;
    const char* const root = pasted.second;
    ASSERT_TRUE(start()) << "no window";
    ASSERT_TRUE(smoke::set_clipboard(text)) << "xclip could not take the clipboard";
    ASSERT_TRUE(app.click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }));
    ASSERT_TRUE(app.click("Outline or JSON to import"));
    ASSERT_TRUE(app.keys({"ctrl+v"}));
    std::this_thread::sleep_for(300ms);
    app.keep_picture(std::string("home-flow-") + (root[7] == 'J' ? "json" : "outline") + ".png");
    ASSERT_TRUE(app.click_until("Import", [&] { return app.shows(std::string("Topic: ") + root); }))
        << root << " did not open";
    ASSERT_TRUE(app.close());
  }
  {  // The map menu.
    ASSERT_TRUE(start()) << "no window";
    ASSERT_TRUE(menu(app, "Hero idea", "Rename", [&] { return app.shows("Map name"); }));
    ASSERT_TRUE(app.keys({"ctrl+a"}));
    ASSERT_TRUE(app.type("Renamed idea"));
    ASSERT_TRUE(app.keys({"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return app.shows("Open map: Renamed idea"); })) << "the rename did not land";

    ASSERT_TRUE(menu(app, "Renamed idea", "Duplicate", [&] { return app.shows("Open map: Renamed idea (copy)"); }));
    ASSERT_TRUE(app.click_until("Favorite: Renamed idea", [&] { return app.shows("Unfavorite: Renamed idea"); }));

    const auto copy_gone = [&] { return !app.shows("Open map: Renamed idea (copy)"); };
    const auto copy_shown = [&] { return app.shows("Open map: Renamed idea (copy)"); };
    ASSERT_TRUE(menu(app, "Renamed idea (copy)", "Move to trash", copy_gone));
    ASSERT_TRUE(app.click_until("Trash", copy_shown)) << "the trashed copy is not in Trash";
    ASSERT_TRUE(menu(app, "Renamed idea (copy)", "Restore", copy_gone));
    ASSERT_TRUE(app.click_until("All maps", copy_shown)) << "the restored copy is not back";
    ASSERT_TRUE(menu(app, "Renamed idea (copy)", "Move to trash", copy_gone));
    ASSERT_TRUE(app.click_until("Trash", copy_shown));
    ASSERT_TRUE(menu(app, "Renamed idea (copy)", "Delete forever", copy_gone));
    ASSERT_TRUE(app.click_until("All maps", [&] { return app.shows("Open map: Pasted outline"); }));
    EXPECT_FALSE(copy_shown());

    ASSERT_TRUE(menu(app, "Pasted outline", "Copy as Markdown", [&] {
      const std::optional<std::string> text = smoke::read_clipboard();
      return text && text->starts_with("# Pasted outline");
    })) << "the clipboard never held the outline";
    EXPECT_EQ(smoke::read_clipboard(), "# Pasted outline\n\n- One\n  - Two\n- Three\n");
    ASSERT_TRUE(app.close());
  }

  const std::vector<std::string> expected{"Brainstorm", "Pasted JSON", "Pasted outline", "Project plan",
                                          "Renamed idea"};
  {  // A fresh start shows the same maps.
    ASSERT_TRUE(start()) << "no window";
    ASSERT_TRUE(app.click_until("All maps", [&] { return app.shows("Open map: Renamed idea"); }));
    EXPECT_FALSE(app.shows("Open map: Renamed idea (copy)"));
    EXPECT_TRUE(app.shows("Unfavorite: Renamed idea"));
    EXPECT_TRUE(app.shows("Unfavorite: Pasted JSON"));  // imported as the favourite it was
    ASSERT_TRUE(app.close());
  }

  const std::vector<MindMap> maps = stored_maps();
  std::vector<std::string> titles;
  for (const MindMap& map : maps) titles.push_back(map.title);
  for (const std::string& title : expected)
    EXPECT_EQ(std::count(titles.begin(), titles.end(), title), 1) << title;
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Renamed idea (copy)"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Hero idea"), 0);  // renamed
  for (const MindMap& map : maps) {
    if (map.title == "Renamed idea") {
      EXPECT_TRUE(map.favorite);
      EXPECT_EQ(map.nodes.at(map.root).text, "Renamed idea");
    }
    if (map.title == "Pasted JSON") {
      EXPECT_NE(map.id, 1u) << "the import kept an id already taken";
      EXPECT_EQ(map.nodes.size(), 3u);
    }
  }
}


// Home in a small window and at twice the scale, as a person sees it there: at 760 x 520
// the hero's field ends before "Create map" (its hint cut with "…", not mid-word under
// the button), a card's rename field stands in the title's row without the old title or
// the star under it, the lowest card's menu opens with every item inside the window
// (Escape closes it), and each section keeps its own scroll, so All maps opens with its
// search field in view after Home was scrolled down. At 2x (Xft.dpi 192, the window
// 780 x 500 points) the hero keeps the same rule. Pictures of each are kept.
TEST_F(HomeFlow, SmallAndScaledWindowsKeepTheHomeControlsApart) {
  // Starts the app in a window of `width` x `height` pixels, `points` wide, and checks
  // that the hero's field ends before "Create map", which stays inside the window.
  const auto hero_in = [&](int width, int height, float points) -> ::testing::AssertionResult {
    if (!start() || !app.comes("Create map") || !app.resize(width, height))
      return ::testing::AssertionFailure() << "no window of " << width << " x " << height;
    std::this_thread::sleep_for(500ms);
    const std::optional<smoke::A11yNode> field = app.settled("Central idea for a new map");
    const std::optional<smoke::A11yNode> create = app.settled("Create map");
    if (!field || !create) return ::testing::AssertionFailure() << "no hero";
    if (field->x1 >= create->x0) return ::testing::AssertionFailure() << "the hero's field runs under Create map";
    if (create->x1 > points) return ::testing::AssertionFailure() << "Create map runs out of the window";
    return ::testing::AssertionSuccess();
  };
  {
    ASSERT_TRUE(hero_in(760, 520, 760));
    app.keep_picture("home-760x520.png");

    // Home scrolled down past its search field, to the cards.
    ASSERT_TRUE(app.wheel(500, 300, 15));
    ASSERT_TRUE(eventually(10s, [&] {
      const std::optional<smoke::A11yNode> search = app.node("Search maps");
      return search && search->y1 < 0;
    })) << "Home did not scroll past its search field";
    std::this_thread::sleep_for(300ms);

    ASSERT_TRUE(menu(app, "Project plan", "Rename", [&] { return app.shows("Map name"); }));
    std::this_thread::sleep_for(300ms);
    const std::optional<smoke::A11yNode> name = app.settled("Map name");
    const std::optional<smoke::A11yNode> star = app.node("Favorite: Project plan");
    ASSERT_TRUE(name && star);
    // The field stands in the title's place, before the star.
    EXPECT_LE(name->x1, star->x0) << "the rename field runs under the star";
    app.keep_picture("home-rename-760x520.png");
    ASSERT_TRUE(app.keys({"Return"}));
    ASSERT_TRUE(app.goes("Map name", 10s));

    // The menu of the lowest card in view opens where all its items fit in the window,
    // and Escape closes it.
    std::optional<smoke::A11yNode> lowest;
    std::istringstream names(app.names());
    for (std::string line; std::getline(names, line);) {
      if (!line.starts_with("Map options: ")) continue;
      const std::optional<smoke::A11yNode> n = app.node(line);
      if (n && n->y0 >= 0 && n->y1 <= 520 && (!lowest || n->y1 > lowest->y1)) lowest = n;
    }
    ASSERT_TRUE(lowest) << app.names();
    ASSERT_TRUE(app.click_until(lowest->name, [&] { return app.shows("Move to trash"); }));
    std::this_thread::sleep_for(300ms);
    for (const char* item : {"Open", "Rename", "Duplicate", "Copy as Markdown", "Move to trash"}) {
      const std::optional<smoke::A11yNode> n = app.settled(item);
      ASSERT_TRUE(n) << item;
      EXPECT_TRUE(n->y0 >= 0 && n->y1 <= 520) << item << " lies outside the window: " << n->y0 << " - " << n->y1;
    }
    app.keep_picture("home-lowest-menu-760x520.png");
    ASSERT_TRUE(app.keys({"Escape"}));
    EXPECT_TRUE(app.goes("Move to trash", 10s)) << "Escape left the map menu open";

    // All maps still opens at its top.
    ASSERT_TRUE(app.click("All maps"));
    std::this_thread::sleep_for(600ms);
    const std::optional<smoke::A11yNode> search = app.settled("Search maps");
    ASSERT_TRUE(search);
    EXPECT_GE(search->y0, 0) << "All maps opened scrolled past its search field";
    app.keep_picture("home-all-maps-760x520.png");
    ASSERT_TRUE(app.close());
  }
  {
    smoke::DesktopScale scale(192);
    ASSERT_TRUE(scale);
    ASSERT_TRUE(hero_in(1560, 1000, 780));  // the nodes' places are in points
    app.keep_picture("home-2x.png");
    ASSERT_TRUE(app.close());
  }
}

}  // namespace
}  // namespace vornalith
