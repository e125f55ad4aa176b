// The real executable under the test run's X display, in developer mode with its own
// configuration and data folders: a starter map opens from home, the window's title then
// names the map, and the logo of the map bar leads back home, where the title is the
// product's again. Controls are found by accessible name in the test-only dump of the
// accessibility nodes; events go to the app's window alone. The editor's picture is kept
// as test-artifacts/toolbar-editor.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
using smoke::AppProcess;
using smoke::eventually;
using smoke::Screen;

// The window's title as the window manager reads it (UTF-8).
std::string title_of(Display* display, Window window) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 8)
    title.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  return title;
}

TEST(ToolbarSmoke, AStarterMapNamesTheWindowAndTheLogoLeadsHome) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  const fs::path dump = home / "a11y.txt";
  const auto shows = [&](std::string_view name) { return smoke::find_node(dump, name).has_value(); };
  // The title is read over a connection of the test's own.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Screen screen;
  ASSERT_TRUE(screen);
  {
    AppProcess app(exe, home, {"VORNALITH_TEST_A11Y_DUMP=" + dump.string()});
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";
    EXPECT_TRUE(eventually(10s, [&] { return title_of(display, window) == "Vornalith"; }));

    // Home lists the starter maps; a click on the project plan's card opens it. A window
    // that takes no input yet on a loaded machine gets the click again.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      const std::optional<smoke::A11yNode> card = smoke::settled_node(dump, "Open map: Project plan", 20s);
      ASSERT_TRUE(card) << "no Project plan card";
      screen.click(window, card->cx(), card->cy());
      opened = eventually(10s, [&] { return shows("Back to all maps"); });
    }
    ASSERT_TRUE(opened) << "the map did not open";
    EXPECT_TRUE(eventually(10s, [&] { return title_of(display, window) == "Project plan \u2014 Vornalith"; }))
        << title_of(display, window);
    EXPECT_TRUE(shows("Rename map: Project plan"));
    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "toolbar-editor.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }

    // The logo leads home. It is clicked once the map bar has settled where it opens, and
    // again (at most three times) when the click lands while the app is busy.
    bool went_home = false;
    for (int attempt = 0; attempt < 3 && !went_home; ++attempt) {
      const std::optional<smoke::A11yNode> logo = smoke::settled_node(dump, "Back to all maps", 20s);
      ASSERT_TRUE(logo);
      screen.click(window, logo->cx(), logo->cy());
      went_home = eventually(10s, [&] { return shows("Open map: Project plan"); });
    }
    EXPECT_TRUE(went_home) << "home did not show";
    EXPECT_FALSE(shows("Back to all maps"));
    EXPECT_TRUE(eventually(10s, [&] { return title_of(display, window) == "Vornalith"; }));

    screen.close(window);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }
  XCloseDisplay(display);
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
