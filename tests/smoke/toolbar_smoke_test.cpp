// The real executable under the test run's X display, in developer mode with its own
// configuration and data folders: a starter map opens from home, the window's title then
// names the map, and the logo of the map bar leads back home, where the title is the
// product's again. Controls are found by accessible name in the test-only dump of the
// accessibility nodes; events go to the app's window alone. The editor's picture is kept
// as test-artifacts/toolbar-editor.png; a click while the title is renamed lands on the
// control it is aimed at.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// While the map's title is renamed, one click on a topic selects it (its context bar
// shows) and one click on the logo leads home; each click also ends the rename with the
// typed title, which the record on disk keeps. Each click is sent once: a click that only
// ended the rename would leave the topic unselected and the editor open. The picture of
// the selected topic after the first rename is kept as test-artifacts/title-rename-click.png.
TEST_F(ToolbarSmoke, AClickDuringATitleRenameLandsWhereItIsAimed) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.deselect());

  ASSERT_TRUE(app.click_until("Rename map: Project plan", [&] { return app.shows("Map title"); }, 10s))
      << "the title field did not open";
  ASSERT_TRUE(app.type("Launch plan"));
  ASSERT_TRUE(app.click("Topic: Goals"));
  EXPECT_TRUE(eventually(10s, [&] { return app.shows("Style") && !app.shows("Map title"); }))
      << "one click did not select the topic:\n" << app.names();
  EXPECT_TRUE(app.shows("Rename map: Launch plan"));
  app.keep_picture("title-rename-click.png");

  ASSERT_TRUE(app.deselect());
  ASSERT_TRUE(app.click_until("Rename map: Launch plan", [&] { return app.shows("Map title"); }, 10s))
      << "the title field did not open again";
  ASSERT_TRUE(app.type("Launch day"));
  ASSERT_TRUE(app.click("Back to all maps"));
  EXPECT_TRUE(eventually(10s, [&] { return app.shows("Open map: Launch day"); }))
      << "one click on the logo did not lead home:\n" << app.names();

  EXPECT_TRUE(app.close());
  const std::optional<MindMap> stored = stored_map("Launch day");
  ASSERT_TRUE(stored) << "the renamed map was not stored";
  EXPECT_EQ(stored->node(stored->root)->text, "Launch day");
}

}  // namespace
}  // namespace vornalith
