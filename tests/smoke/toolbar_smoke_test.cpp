// The real executable under the test run's X display, in developer mode with its own
// configuration and data folders: a starter map opens from home, the window's title then
// names the map, and the logo of the map bar leads back home, where the title is the
// product's again. Controls are found by accessible name in the test-only dump of the
// accessibility nodes; events go to the app's window alone. The editor's picture is kept
// as test-artifacts/toolbar-editor.png; a click while the title is renamed lands on the
// control it is aimed at, at every window size a user meets.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

using TitleRenameFlow = smoke::EachSize<>;

// At each window size, while the map's title is renamed (its field whole inside the
// window and clear of the tool bar), one click on a topic selects it (its context bar
// shows) and one click on the logo leads home; each click also ends the rename with the
// typed title, which the record on disk keeps. Each click is sent once: a click that only
// ended the rename would leave the topic unselected and the editor open. Pictures per
// size: the open field, the selected topic after the rename, and home after the logo.
TEST_P(TitleRenameFlow, AClickDuringATitleRenameLandsWhereItIsAimed) {
  std::string title = "Project plan";
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("title-rename-click-") + size.name;
  ASSERT_TRUE(open_at(size, title, "Topic: Goals")) << "the map did not open";
  ASSERT_TRUE(app.deselect());

  // The field stands where the title stood, before the tool bar, whole in the window.
  ASSERT_TRUE(click_until("Rename map: " + title, [&] { return app.shows("Map title"); }))
      << "the title field did not open";
  const std::string renamed = "Launch plan " + std::string(size.name);
  ASSERT_TRUE(app.type(renamed));
  std::this_thread::sleep_for(300ms);
  const std::optional<smoke::A11yNode> field = app.node("Map title");
  const std::optional<smoke::A11yNode> undo = app.node("Undo");
  ASSERT_TRUE(field && undo);
  EXPECT_TRUE(inside(*field)) << "the title field leaves the window";
  EXPECT_LE(field->x1, undo->x0) << "the title field runs under the tool bar";
  EXPECT_EQ(controls_under(*field), std::vector<std::string>{}) << "the title field is drawn over these";
  picture(tag + "-field.png");

  ASSERT_TRUE(click("Topic: Goals"));
  EXPECT_TRUE(eventually(10s, [&] { return app.shows("Style") && !app.shows("Map title"); }))
      << "one click did not select the topic:\n" << app.names();
  EXPECT_TRUE(app.shows("Rename map: " + renamed));
  picture(tag + "-topic.png");

  ASSERT_TRUE(app.deselect());
  ASSERT_TRUE(click_until("Rename map: " + renamed, [&] { return app.shows("Map title"); }))
      << "the title field did not open again";
  title = "Launch day " + std::string(size.name);
  ASSERT_TRUE(app.type(title));
  ASSERT_TRUE(click("Back to all maps"));
  EXPECT_TRUE(eventually(10s, [&] { return app.shows("Open map: " + title); }))
      << "one click on the logo did not lead home:\n" << app.names();
  picture(tag + "-home.png");

  EXPECT_TRUE(app.close());
  const std::optional<MindMap> stored = stored_map(title);
  ASSERT_TRUE(stored) << "the renamed map was not stored";
  EXPECT_EQ(stored->node(stored->root)->text, title);
}

INSTANTIATE_TEST_SUITE_P(, TitleRenameFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
