// The real executable under the test run's X display, in developer mode with its own
// configuration and data folders: a starter map opens from home, the window's title then
// names the map, and the logo of the map bar leads back home, where the title is the
// product's again. Controls are found by accessible name in the test-only dump of the
// accessibility nodes; events go to the app's window alone. The editor's picture is kept
// as test-artifacts/toolbar-editor.png.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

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

using ToolbarSmoke = smoke::OneWindowTest;

TEST_F(ToolbarSmoke, AStarterMapNamesTheWindowAndTheLogoLeadsHome) {
  // The title is read over a connection of the test's own.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto title = [&] { return title_of(display, app.window()); };
  ASSERT_TRUE(start()) << "no window";
  EXPECT_TRUE(eventually(10s, [&] { return title() == "Vornalith"; }));

  // Home lists the starter maps; a click on the project plan's card opens it.
  ASSERT_TRUE(app.open_map("Project plan", "Back to all maps")) << "the map did not open";
  EXPECT_TRUE(eventually(10s, [&] { return title() == "Project plan \u2014 Vornalith"; })) << title();
  EXPECT_TRUE(app.shows("Rename map: Project plan"));
  app.keep_picture("toolbar-editor.png");

  // The logo leads home. It is clicked once the map bar has settled where it opens, and
  // again (at most three times) when the click lands while the app is busy.
  EXPECT_TRUE(app.click_until("Back to all maps", [&] { return app.shows("Open map: Project plan"); }, 10s))
      << "home did not show";
  EXPECT_FALSE(app.shows("Back to all maps"));
  EXPECT_TRUE(eventually(10s, [&] { return title() == "Vornalith"; }));

  EXPECT_TRUE(app.close());
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vornalith
