// Finds topics in the real executable as a person would: developer mode with folders of
// its own, the Search button clicked by its accessible name, a word typed into the search
// field and Enter pressed twice through xdotool (keys sent to the app's window alone), the
// count read from the test-only dump of accessible names, and Escape closing the bar. A
// picture of the bar on its third hit is kept as a test artefact
// (test-artifacts/find-flow.png in the build tree, or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "app_process.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::AppProcess;
using smoke::eventually;
using smoke::Screen;

TEST(FindFlow, TypingAWordStepsThroughItsHitsAndEscapeClosesTheBar) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  const fs::path dump = home / "a11y.txt";
  const auto shows = [&](std::string_view name) { return smoke::find_node(dump, name).has_value(); };

  Screen screen;
  ASSERT_TRUE(screen);
  {
    AppProcess app(exe, home, {"VORNALITH_TEST_A11Y_DUMP=" + dump.string()});
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";

    const auto click_until = [&](std::string_view name, auto done) {
      return smoke::click_until(screen, window, dump, name, done);
    };

    // The starter welcome map: "the" is in four of its topics ("another", "the parent",
    // "the canvas", "together").
    ASSERT_TRUE(click_until("Open map: Welcome to Vornalith \U0001F44B", [&] { return shows("Search"); }))
        << "the map did not open";
    ASSERT_TRUE(click_until("Search", [&] { return shows("Search the map"); })) << "the search bar did not open";
    // The field takes the keyboard focus once the bar has slid in.
    ASSERT_TRUE(smoke::settled_node(dump, "Search the map", 20s));

    ASSERT_TRUE(smoke::type(window, "the"));
    ASSERT_TRUE(eventually(10s, [&] { return shows("1 of 4"); })) << "typing found no first hit";
    ASSERT_TRUE(smoke::keys(window, {"Return", "Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return shows("3 of 4"); })) << "Enter did not step to the third hit";

    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "find-flow.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }

    ASSERT_TRUE(smoke::keys(window, {"Escape"}));
    ASSERT_TRUE(eventually(10s, [&] { return !shows("Search the map") && !shows("3 of 4"); }))
        << "Escape left the search bar open";

    screen.close(window);
    ASSERT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
