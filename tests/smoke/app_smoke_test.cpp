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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "app_process.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using smoke::AppProcess;
using smoke::eventually;
using smoke::near;
using smoke::Picture;
using smoke::Screen;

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

// [SECTION] The test

TEST(AppSmoke, OpensAMapFromHomeAndSavesTheLibraryOnClose) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  std::string pattern = (fs::temp_directory_path() / "vornalith-smoke-XXXXXX").string();
  const fs::path home = mkdtemp(pattern.data());

  Screen screen;
  ASSERT_TRUE(screen);
  const Palette light = Palette::light();
  std::optional<Picture> first_home;
  {
    AppProcess app(exe, home);
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";

    // Home: the sidebar in its darkest colour, the gallery with the starter maps' cards.
    std::optional<Picture> picture;
    ASSERT_TRUE(eventually(20s, [&] {
      picture = screen.capture(window);
      return picture && picture->width >= 760 && near(picture->at(10, picture->height / 2), light.deepest, 2);
    })) << "home did not show";
    const std::optional<std::string> home_not_saved = picture->save_png(smoke::artifacts_dir() / "app-home.png");
    EXPECT_FALSE(home_not_saved) << *home_not_saved;
    first_home = picture;

    // The first card of the gallery: panel-white card frames on the window colour.
    const std::optional<std::pair<int, int>> card = find_card(*picture, light);
    ASSERT_TRUE(card) << "no map card found";
    // The editor: the canvas fills the window (no sidebar), the map's topics on it. On a
    // heavily loaded machine the window may not be taking input yet when the first click
    // arrives, so the click is repeated (at most three times) until the map shows.
    const auto editor_shows = [&] {
      picture = screen.capture(window);
      return picture && near(picture->at(10, picture->height / 2), light.window, 2) &&
             picture->count_near(light.text, 24) > 300;
    };
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      screen.click(window, card->first, card->second);
      opened = eventually(10s, editor_shows);
    }
    ASSERT_TRUE(opened) << "the map did not open";
    const std::optional<std::string> editor_not_saved = picture->save_png(smoke::artifacts_dir() / "app-editor.png");
    EXPECT_FALSE(editor_not_saved) << *editor_not_saved;
    EXPECT_EQ(picture->count_near(light.deepest, 2, {0, 0}, {40, static_cast<float>(picture->height)}), 0);

    screen.close(window);
    const std::optional<int> status = app.wait_exit(20s);
    ASSERT_TRUE(status) << "the window did not close";
    EXPECT_EQ(*status, 0);
  }

  // The library is on disk: both starter maps in the developer namespace, the flags in
  // the app-state file.
  const fs::path store = home / "data" / build_settings::kAppId / "store";
  EXPECT_TRUE(fs::is_regular_file(store / "dev" / "map" / "1"));
  EXPECT_TRUE(fs::is_regular_file(store / "dev" / "map" / "2"));
  EXPECT_TRUE(fs::is_regular_file(store / "device"));
  std::ifstream state(home / "config" / build_settings::kAppId / "app-state");
  const std::string text((std::istreambuf_iterator<char>(state)), {});
  EXPECT_NE(text.find("vornalith-dark\tfalse"), std::string::npos) << text;
  EXPECT_NE(text.find("vornalith-grid\ttrue"), std::string::npos) << text;

  // A restart shows the same library.
  {
    AppProcess app(exe, home);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";
    std::optional<Picture> picture;
    ASSERT_TRUE(eventually(20s, [&] {
      picture = screen.capture(window);
      return picture && picture->width == first_home->width && picture->height == first_home->height &&
             picture->pixels == first_home->pixels;
    })) << "home looks different after the restart";
    screen.close(window);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

// A damaged store as a user's disk may hold it: a record of random bytes, and folders
// where the starter maps' records would be written. Home says the record couldn't be read
// and where it is kept; saving fails and says so; the first close is held to say what a
// second one does; the record is still there afterwards, byte for byte. What the app
// shows is read from its accessibility dump.
TEST(AppSmoke, ADamagedStoreIsReportedAndNothingIsLost) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  std::string pattern = (fs::temp_directory_path() / "vornalith-smoke-XXXXXX").string();
  const fs::path home = mkdtemp(pattern.data());
  const fs::path maps = home / "data" / build_settings::kAppId / "store" / "dev" / "map";
  fs::create_directories(maps / "1");
  fs::create_directories(maps / "2");
  const std::string garbage = "\x93{\"map\":\x01\xff not a record";
  std::ofstream(maps / "9", std::ios::binary) << garbage;
  const fs::path dump = home / "a11y.txt";
  const auto shows = [&](std::string_view text) {
    std::ifstream in(dump);
    const std::string nodes((std::istreambuf_iterator<char>(in)), {});
    return nodes.find(text) != std::string::npos;
  };

  Screen screen;
  ASSERT_TRUE(screen);
  {
    AppProcess app(exe, home, {"VORNALITH_TEST_A11Y_DUMP=" + dump.string()});
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";
    EXPECT_TRUE(eventually(20s, [&] { return shows("1 map couldn't be read. It is kept in " + maps.string() + "."); }));
    ASSERT_TRUE(
        eventually(20s, [&] { return shows("Couldn't save your changes: is a directory. Vornalith keeps trying."); }));
    if (const std::optional<Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "app-damaged-store.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }
    screen.close(window);
    EXPECT_TRUE(eventually(20s, [&] { return shows("Close the window again to quit without them."); }));
    EXPECT_FALSE(app.wait_exit(500ms)) << "the first close was not held";
    screen.close(window);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }
  std::ifstream kept(maps / "9", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), garbage);

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
