// Huge texts in the real executable's fields, at each window size a user meets: a 3 MB
// outline pasted over a topic's text while it is edited (the field shows the end typed
// at; the committed topic paints), then a 4 MB outline pasted into home's import dialog
// (the field shows its end, what is typed there shows, and neither the dialog nor
// "Cancel" moves when the build starts, so that a click aimed at "Cancel" stops it). In
// between, the banners of focus mode and of connecting name that topic and keep their
// buttons inside the window. The pictures are kept for a look: long-text-{topic-editing,
// topic, focus-banner, connect-banner, import-pasted, import-typed,
// import-building}-{size}.png.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

// `title`, then lines of items in branches until the text holds `bytes`.
std::string outline(const std::string& title, std::size_t bytes) {
  std::string out = "# " + title + "\n";
  for (std::size_t k = 0; out.size() < bytes; ++k)
    out += k % 500 == 0 ? "- Branch " + std::to_string(k / 500) + "\n" : "  - Item " + std::to_string(k) + "\n";
  return out;
}

bool same_place(const A11yNode& a, const A11yNode& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

class LongTextFlow : public smoke::EachSize<> {
 protected:
  std::string picture_name(const std::string& what) const { return "long-text-" + what + "-" + GetParam().name + ".png"; }
};

TEST_P(LongTextFlow, HugeTextsShowWhereTheyAreTypedAtAndCancelStaysPut) {
  ASSERT_TRUE(open_at(GetParam(), "Project plan", "Topic: Goals")) << "no window, or the map did not open";

  // A topic's text field: a 3 MB outline pasted over its text, then typed at its end.
  ASSERT_TRUE(click("Topic: Goals"));
  ASSERT_TRUE(app.keys({"F2"}));
  ASSERT_TRUE(app.comes("Topic text", 30s));
  ASSERT_TRUE(smoke::set_clipboard(outline("Pasted outline", 3'000'000)));
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  ASSERT_TRUE(eventually(60s, [&] { return app.node_starting("Topic: # Pasted outline").has_value(); })) << app.names();
  ASSERT_TRUE(app.type(" typed at the end"));
  std::this_thread::sleep_for(1s);
  (void)picture(picture_name("topic-editing"));
  ASSERT_TRUE(app.keys({"Escape"}));
  ASSERT_TRUE(app.goes("Topic text", 30s));
  ASSERT_TRUE(app.keys({"ctrl+0"}));
  std::this_thread::sleep_for(1s);
  (void)picture(picture_name("topic"));

  // Focus mode on that topic, then connecting from it: each banner names it by as much of
  // its start as the window has room for, and keeps its button inside the window.
  const auto select_pasted = [&] {
    const std::optional<A11yNode> now = app.node_starting("Topic: # Pasted outline");
    return now && click_until(now->name, [&] { return app.shows("More options"); });
  };
  ASSERT_TRUE(select_pasted()) << "no context bar";
  ASSERT_TRUE(click_until("More options", [&] { return app.shows("Focus mode"); }));
  ASSERT_TRUE(click_until("Focus mode", [&] { return app.shows("Exit focus"); }));
  const std::optional<A11yNode> exit = app.settled("Exit focus");
  ASSERT_TRUE(exit);
  EXPECT_TRUE(inside(*exit)) << "Exit focus stands at " << exit->x0 << ", " << exit->y0;
  (void)picture(picture_name("focus-banner"));
  ASSERT_TRUE(select_pasted()) << "no context bar in focus mode";
  ASSERT_TRUE(click_until("Connect to another topic", [&] { return app.shows("Cancel"); }));
  const std::optional<A11yNode> cancel_connect = app.settled("Cancel");
  ASSERT_TRUE(cancel_connect);
  EXPECT_TRUE(inside(*cancel_connect)) << "Cancel stands at " << cancel_connect->x0 << ", " << cancel_connect->y0;
  (void)picture(picture_name("connect-banner"));
  ASSERT_TRUE(click_until("Cancel", [&] { return !app.shows("Cancel"); }));
  ASSERT_TRUE(click_until("Exit focus", [&] { return !app.shows("Exit focus"); }));

  // Home's import dialog: the pasted text's end shows, and what is typed there.
  ASSERT_TRUE(click_until("Back to all maps", [&] { return app.shows("Import…"); }));
  ASSERT_TRUE(smoke::set_clipboard(outline("Large outline", 16'000'000)));
  ASSERT_TRUE(click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }));
  ASSERT_TRUE(click("Outline or JSON to import"));
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  const auto sized = [&] {
    for (const A11yNode& n : smoke::read_nodes(app.dump()))
      if (n.name.ends_with(" in all; the field shows a part")) return true;
    return false;
  };
  ASSERT_TRUE(eventually(60s, sized)) << "the field does not say what it holds:\n" << app.names();
  std::this_thread::sleep_for(1s);
  (void)picture(picture_name("import-pasted"));
  ASSERT_TRUE(app.type("Typed at the end"));
  std::this_thread::sleep_for(1s);
  (void)picture(picture_name("import-typed"));

  // "Import" starts the build: the dialog and "Cancel" keep their places, and a click on
  // "Cancel" where it stood before stops the build and closes the dialog.
  const std::optional<A11yNode> dialog = app.settled("Import a map");
  const std::optional<A11yNode> cancel = app.settled("Cancel");
  ASSERT_TRUE(dialog && cancel);
  ASSERT_TRUE(click("Import"));
  // The places are read from the first dump that shows the build under way: a fast
  // machine may finish the build before the dialog could be seen to settle again.
  std::optional<A11yNode> dialog_now, cancel_now;
  ASSERT_TRUE(eventually(30s, [&] {
    bool building = false;
    dialog_now.reset();
    cancel_now.reset();
    for (A11yNode& n : smoke::read_nodes(app.dump())) {
      if (n.name.starts_with("Importing…")) building = true;
      else if (n.name == "Import a map" && !dialog_now) dialog_now = n;  // the dialog, before its heading
      else if (n.name == "Cancel" && !cancel_now) cancel_now = n;
    }
    return building;
  })) << app.names();
  (void)picture(picture_name("import-building"));
  ASSERT_TRUE(dialog_now && cancel_now);
  const auto where = [](const A11yNode& n) {
    return std::to_string(n.x0) + "," + std::to_string(n.y0) + " - " + std::to_string(n.x1) + "," + std::to_string(n.y1);
  };
  EXPECT_TRUE(same_place(*dialog_now, *dialog)) << "the dialog moved from " << where(*dialog) << " to " << where(*dialog_now);
  EXPECT_TRUE(same_place(*cancel_now, *cancel)) << "Cancel moved from " << where(*cancel) << " to " << where(*cancel_now);
  click_at((cancel->x0 + cancel->x1) / 2, (cancel->y0 + cancel->y1) / 2);
  EXPECT_TRUE(app.goes("Outline or JSON to import", 30s)) << "the click on Cancel missed";
  ASSERT_TRUE(app.close(120s));
}

INSTANTIATE_TEST_SUITE_P(, LongTextFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
