// Starts the real executable in developer mode under the test run's X display, with its
// own configuration and data folders, and drives it as a person would: home shows the
// starter maps, a click on a map card opens the map on the canvas, closing the window
// saves the library to disk, and a second start shows the same home. The pictures of both screens are kept as test artefacts
// (test-artifacts/app-home.png and app-editor.png in the build tree, or in
// $VORNALITH_TEST_ARTIFACTS).
//
// The window is found by the process id GLFW puts on it, and the pointer events are sent
// to that window alone, so other windows on the display (tests run in parallel) neither
// take the clicks nor matter; the window is raised before each picture.
#include <gtest/gtest.h>
#include <imgui.h>

#include <build_settings.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/palette.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using smoke::eventually;
using smoke::near;
using smoke::Picture;

// A point inside a map card of the gallery: the bottom-most row with a run of 200 to 252
// pixels (a card's width) of the cards' panel fill right of the sidebar, a little above
// it and right of where the run starts. Searched from the bottom, since the hero's idea
// box above the gallery is panel-filled too. None when there is no such run.
std::optional<std::pair<int, int>> find_card(const Picture& picture, const Palette& palette) {
  for (int y = picture.height - 1; y >= 20; --y) {
    int run = 0;
    for (int x = 240; x <= picture.width; ++x) {
      if (x < picture.width && picture.at(x, y) == palette.panel) {
        ++run;
        continue;
      }
      if (run >= 200 && run <= 252) return std::pair{x - run + 100, y - 10};
      run = 0;
    }
  }
  return std::nullopt;
}

// [SECTION] The tests

using AppSmoke = smoke::OneWindowTest;

TEST_F(AppSmoke, OpensAMapFromHomeAndSavesTheLibraryOnClose) {
  const Palette light = Palette::light();
  std::optional<Picture> first_home;
  // Without the dump, as a person runs it.
  ASSERT_TRUE(start({.dump = false})) << "no window";

  // Home: the sidebar in its darkest colour, the gallery with the starter maps' cards.
  std::optional<Picture> picture;
  ASSERT_TRUE(eventually(20s, [&] {
    picture = app.capture();
    return picture && picture->width >= 760 && near(picture->at(10, picture->height / 2), light.deepest, 2);
  })) << "home did not show";
  smoke::keep(*picture, "app-home.png");
  first_home = picture;

  // The first card of the gallery: panel-white card frames on the window colour.
  const std::optional<std::pair<int, int>> card = find_card(*picture, light);
  ASSERT_TRUE(card) << "no map card found";
  // The editor: the canvas fills the window (no sidebar), the map's topics on it. On a
  // heavily loaded machine the window may not be taking input yet when the first click
  // arrives, so the click is repeated (at most three times) until the map shows.
  const auto editor_shows = [&] {
    picture = app.capture();
    return picture && near(picture->at(10, picture->height / 2), light.window, 2) &&
           picture->count_near(light.text, 24) > 300;
  };
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    screen.click(app.window(), card->first, card->second);
    opened = eventually(10s, editor_shows);
  }
  ASSERT_TRUE(opened) << "the map did not open";
  smoke::keep(*picture, "app-editor.png");
  EXPECT_EQ(picture->count_near(light.deepest, 2, {0, 0}, {40, static_cast<float>(picture->height)}), 0);
  ASSERT_TRUE(app.close());

  // The library is on disk: both starter maps in the developer namespace, the flags in
  // the app-state file.
  const fs::path store = smoke::store_root(home);
  EXPECT_TRUE(fs::is_regular_file(store / "dev" / "map" / "1"));
  EXPECT_TRUE(fs::is_regular_file(store / "dev" / "map" / "2"));
  EXPECT_TRUE(fs::is_regular_file(store / "device"));
  std::ifstream state(home / "config" / build_settings::kAppId / "app-state");
  const std::string text((std::istreambuf_iterator<char>(state)), {});
  EXPECT_NE(text.find("vornalith-dark\tfalse"), std::string::npos) << text;
  EXPECT_NE(text.find("vornalith-grid\ttrue"), std::string::npos) << text;

  // A restart shows the same library.
  ASSERT_TRUE(start({.dump = false})) << "no window";
  ASSERT_TRUE(eventually(20s, [&] {
    picture = app.capture();
    return picture && picture->width == first_home->width && picture->height == first_home->height &&
           picture->pixels == first_home->pixels;
  })) << "home looks different after the restart";
  EXPECT_TRUE(app.close());
}

// A damaged store as a user's disk may hold it: a record of random bytes, and folders
// where the starter maps' records would be written. Home says the record couldn't be read
// and where it is kept; saving fails and says so; the first close is held to say what a
// second one does; the record is still there afterwards, byte for byte. What the app
// shows is read from its accessibility dump.
TEST_F(AppSmoke, ADamagedStoreIsReportedAndNothingIsLost) {
  const fs::path maps = smoke::store_root(home) / "dev" / "map";
  // No record reads, so the starter maps come, under the ids above the unreadable one's
  // (10 and 11): folders under those names make every save fail.
  fs::create_directories(maps / "10");
  fs::create_directories(maps / "11");
  const std::string garbage = "\x93{\"map\":\x01\xff not a record";
  std::ofstream(maps / "9", std::ios::binary) << garbage;

  ASSERT_TRUE(start()) << "no window";
  EXPECT_TRUE(eventually(20s, [&] { return app.shows_part("1 map couldn't be read. It is kept in " + maps.string() + "."); }));
  ASSERT_TRUE(eventually(20s, [&] { return app.shows_part("Couldn't save your changes: is a directory. Vornalith keeps trying."); }));
  app.keep_picture("app-damaged-store.png");
  app.ask_close();
  EXPECT_TRUE(eventually(20s, [&] { return app.shows_part("Close the window again to quit without them."); }));
  EXPECT_FALSE(app.wait_exit(500ms)) << "the first close was not held";
  EXPECT_TRUE(app.close());

  std::ifstream kept(maps / "9", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), garbage);
}

}  // namespace
}  // namespace vornalith
