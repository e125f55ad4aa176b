// Home's and the share panel's symbols in the real executable, in a small window (760 x
// 520) and at twice the scale (Xft.dpi 192, the window 780 x 500 points): the symbols
// come from the built-in icon font (the filled star is drawn), so they must show as ink
// wherever the app runs, inside their buttons and clear of the text beside them.
//
// In developer mode, as home first shows: the welcome map's card is a favourite (the
// drawn filled star) and "Project plan" is not (the icon font's outline star). For each
// card the star and the "•••" menu button lie inside the card and apart, no title ink
// runs into them, and each star has ink of its own; the list and grid switches have ink
// and stay apart. The first card's map menu opens with its glyphs and emoji, each item
// whole inside the window. In the list view (whose rows have no star) each row's menu
// stays inside it, clear of the title. The share panel opens over a map (developer mode
// has no account, so it shows its signed-out text): its close cross has ink inside the
// window. The owner's panel, signed in against the emulators with one account, is the
// second test. Pictures of each are kept (glyphs-*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/cloud/net.hpp"
#include "app/palette.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;
using smoke::Picture;

// The gold of a favourite's filled star.
constexpr ImU32 kGold = IM_COL32(0xF5, 0xB0, 0x0B, 255);

// One window the flow is tried in: its size in pixels and its width and height in points.
struct Room {
  const char* tag;
  int width, height;
  float scale;  // pixels per point
};

bool inside(const A11yNode& inner, const A11yNode& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}
bool apart(const A11yNode& a, const A11yNode& b) {
  return a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
}
bool in_window(const A11yNode& n, const Room& room) {
  return n.x0 >= 0 && n.y0 >= 0 && n.x1 <= room.width / room.scale && n.y1 <= room.height / room.scale;
}

// The pixels of a rectangle given in points.
ImVec2 px(float x, float y, const Room& room) { return {x * room.scale, y * room.scale}; }

// Pixels of `n`'s rectangle that differ from `background` by more than 60 on a channel:
// the ink of what the control draws over its own fill.
int ink(const Picture& p, const A11yNode& n, ImU32 background, const Room& room) {
  return p.count([&](ImU32 c) { return !smoke::near(c, background, 60); }, px(n.x0, n.y0, room),
                 px(n.x1, n.y1, room));
}

// The colour just inside the top-left corner of `n`: the fill under its symbol.
ImU32 fill_of(const Picture& p, const A11yNode& n, const Room& room) {
  const ImVec2 at = px(n.x0 + 1, n.y0 + 1, room);
  return p.at(static_cast<int>(at.x), static_cast<int>(at.y));
}

class GlyphFlow : public smoke::OneWindowTest {
 protected:
  // Clicks the node `name` of `run` (its place is in points) until `done` holds, at most
  // three times.
  bool press(smoke::AppWindow& run, std::string_view name, const Room& room, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::optional<A11yNode> n = run.settled(name, 20s);
      if (!n) return false;
      screen.click(run.window(), static_cast<int>(static_cast<float>(n->cx()) * room.scale),
                   static_cast<int>(static_cast<float>(n->cy()) * room.scale));
      if (eventually(10s, done)) return true;
    }
    return false;
  }
  bool press(std::string_view name, const Room& room, const std::function<bool()>& done) {
    return press(app, name, room, done);
  }

  // Turns the wheel over the gallery until both stars are whole in the window.
  bool stars_in_view(const Room& room) {
    const float bottom = static_cast<float>(room.height) / room.scale;
    for (int i = 0; i < 16; ++i) {
      const std::optional<A11yNode> on = app.node_starting("Unfavorite: ");
      const std::optional<A11yNode> off = app.node_starting("Favorite: ");
      if (on && off) {
        const float top = std::min(on->y0, off->y0), low = std::max(on->y1, off->y1);
        if (top >= 0 && low <= bottom - 8) return true;
        if (top < 0) {
          (void)app.wheel(room.width * 2 / 3, room.height / 2, -1);
          std::this_thread::sleep_for(400ms);
          continue;
        }
      }
      (void)app.wheel(room.width * 2 / 3, room.height / 2, 2);
      std::this_thread::sleep_for(400ms);
    }
    return false;
  }

  // Whether the list rows of the welcome map and "Project plan" with their menus are
  // whole in the window.
  bool rows_in_view(const std::string& welcome, const Room& room) {
    for (const std::string& title : {welcome, std::string("Project plan")}) {
      const std::optional<A11yNode> row = app.node("Open map: " + title);
      const std::optional<A11yNode> menu = app.node("Map options: " + title);
      if (!row || !menu || !in_window(*row, room) || row->y1 - row->y0 > 100) return false;
    }
    return true;
  }

  // The star and menu of the card of `title`: inside it, apart, with ink, and no title
  // ink in them. `filled`: the favourite's gold star.
  void check_controls(const Picture& p, const Room& room, const std::string& title, bool filled) {
    SCOPED_TRACE(title);
    const std::optional<A11yNode> card = app.node("Open map: " + title);
    const std::optional<A11yNode> star = app.node((filled ? "Unfavorite: " : "Favorite: ") + title);
    const std::optional<A11yNode> menu = app.node("Map options: " + title);
    ASSERT_TRUE(card && star && menu) << app.names();
    EXPECT_TRUE(inside(*star, *card)) << "the star leaves its card";
    EXPECT_TRUE(inside(*menu, *card)) << "the menu button leaves its card";
    EXPECT_TRUE(apart(*star, *menu)) << "the star and the menu button overlap";
    EXPECT_TRUE(in_window(*star, room) && in_window(*menu, room));

    // The title is the darkest text there; none of it under the controls, some of it left
    // of them in their row.
    const ImU32 text = Palette::light().text;
    const auto title_ink = [&](float x0, float x1) {
      return p.count_near(text, 40, px(x0, star->y0, room), px(x1, star->y1, room));
    };
    // The symbols themselves: the buttons less their 4-point inset. (The title's room may
    // reach into that inset: the star's box starts about 3.5 points before a long title
    // ends, which is home's layout, not a symbol's.)
    EXPECT_EQ(title_ink(star->x0 + 4, star->x1 - 4), 0) << "title ink under the star";
    EXPECT_EQ(title_ink(menu->x0 + 4, menu->x1 - 4), 0) << "title ink under the menu button";
    EXPECT_GT(title_ink(card->x0, std::min(star->x0, menu->x0)), 0) << "no title beside the controls";

    const float area = (star->x1 - star->x0) * (star->y1 - star->y0) * room.scale * room.scale;
    if (filled) {
      const int gold = p.count_near(kGold, 40, px(star->x0, star->y0, room), px(star->x1, star->y1, room));
      EXPECT_GT(gold, area / 10) << "the filled star is missing";
    } else {
      const int outline = ink(p, *star, fill_of(p, *star, room), room);
      EXPECT_GT(outline, area / 40) << "the outline star is blank";
      EXPECT_LT(outline, area / 2) << "the outline star is a block";
    }
    EXPECT_GT(ink(p, *menu, fill_of(p, *menu, room), room), 0) << "the menu button is blank";
  }

  void flow(const Room& room) {
    SCOPED_TRACE(room.tag);
    const std::string tag = room.tag;
    ASSERT_TRUE(start()) << "no window";
    ASSERT_TRUE(app.comes("Create map"));
    ASSERT_TRUE(app.resize(room.width, room.height));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(app.settled("Create map"));

    // Home's cards, one starred and one not.
    ASSERT_TRUE(stars_in_view(room)) << "the cards' stars never came whole into view";
    const std::optional<A11yNode> favourite = app.node_starting("Unfavorite: ");
    ASSERT_TRUE(favourite) << "the welcome map is no favourite\n" << app.names();
    const std::string welcome = favourite->name.substr(std::string("Unfavorite: ").size());
    std::this_thread::sleep_for(500ms);
    std::optional<Picture> p = app.capture();
    ASSERT_TRUE(p);
    smoke::keep(*p, "glyphs-home-" + tag + ".png");
    check_controls(*p, room, welcome, true);
    check_controls(*p, room, "Project plan", false);

    // The map menu, with the icon font's arrows and the colour emoji: the first card's,
    // which has room for it below its button.
    ASSERT_TRUE(press("Map options: " + welcome, room, [&] { return app.shows("Open"); }));
    std::this_thread::sleep_for(600ms);
    p = app.capture();
    ASSERT_TRUE(p);
    smoke::keep(*p, "glyphs-menu-" + tag + ".png");
    for (const char* item : {"Open", "Rename", "Duplicate", "Copy as Markdown", "Move to trash"}) {
      SCOPED_TRACE(item);
      const std::optional<A11yNode> n = app.node(item);
      ASSERT_TRUE(n);
      ASSERT_TRUE(in_window(*n, room)) << "the menu item is cut by the window";
      // The symbol: the first 22 points after the item's 8-point inset.
      const A11yNode symbol{n->role, n->enabled, n->x0 + 6, n->y0 + 2, n->x0 + 28, n->y1 - 2, n->name};
      const ImU32 fill = p->at(static_cast<int>((n->x1 - 3) * room.scale), static_cast<int>(n->cy() * room.scale));
      EXPECT_GT(ink(*p, symbol, fill, room), 4 * room.scale * room.scale) << "the item's symbol is blank";
    }
    // A click on the gallery's empty room beside the cards closes it.
    const std::optional<A11yNode> open = app.node("Open map: " + welcome);
    ASSERT_TRUE(open);
    for (int attempt = 0; attempt < 3 && app.shows("Open"); ++attempt) {
      screen.click(app.window(), static_cast<int>((open->x1 + 40) * room.scale),
                   static_cast<int>((open->y0 + 20) * room.scale));
      (void)eventually(5s, [&] { return !app.shows("Open"); });
    }
    ASSERT_FALSE(app.shows("Open")) << "the menu stayed open";

    // The view switches at the top, and the list view's rows.
    ASSERT_TRUE(app.wheel(room.width * 2 / 3, room.height / 2, -20));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(press("List view", room, [&] {
      const std::optional<A11yNode> card = app.node("Open map: Project plan");
      return card && card->y1 - card->y0 < 100;  // a row, not a card
    })) << "the list view did not show";
    std::this_thread::sleep_for(600ms);
    p = app.capture();
    ASSERT_TRUE(p);
    {
      const std::optional<A11yNode> l = app.node("List view");
      const std::optional<A11yNode> g = app.node("Grid view");
      ASSERT_TRUE(l && g && in_window(*l, room) && in_window(*g, room));
      EXPECT_TRUE(apart(*l, *g));
      EXPECT_GT(ink(*p, *l, fill_of(*p, *l, room), room), 0) << "the list switch is blank";
      EXPECT_GT(ink(*p, *g, fill_of(*p, *g, room), room), 0) << "the grid switch is blank";
    }
    // Rows have no star; their menus' dots stay inside them, clear of the titles.
    for (int i = 0; i < 16 && !rows_in_view(welcome, room); ++i) {
      (void)app.wheel(room.width * 2 / 3, room.height / 2, 2);
      std::this_thread::sleep_for(400ms);
    }
    ASSERT_TRUE(rows_in_view(welcome, room)) << "the rows never came whole into view\n" << app.names();
    std::this_thread::sleep_for(500ms);
    p = app.capture();
    ASSERT_TRUE(p);
    smoke::keep(*p, "glyphs-list-" + tag + ".png");
    for (const std::string& title : {welcome, std::string("Project plan")}) {
      SCOPED_TRACE(title);
      const std::optional<A11yNode> row = app.node("Open map: " + title);
      const std::optional<A11yNode> menu = app.node("Map options: " + title);
      ASSERT_TRUE(row && menu);
      EXPECT_FALSE(app.shows("Favorite: " + title) || app.shows("Unfavorite: " + title));
      EXPECT_TRUE(inside(*menu, *row)) << "the menu button leaves its row";
      EXPECT_EQ(p->count_near(Palette::light().text, 40, px(menu->x0 + 4, menu->y0, room), px(menu->x1 - 4, menu->y1, room)),
                0)
          << "title ink under the menu button";
      EXPECT_GT(ink(*p, *menu, fill_of(*p, *menu, room), room), 0) << "the menu button is blank";
    }

    // Back to the cards, as the next run would find home.
    ASSERT_TRUE(app.wheel(room.width * 2 / 3, room.height / 2, -20));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(press("Grid view", room, [&] {
      const std::optional<A11yNode> card = app.node("Open map: Project plan");
      return card && card->y1 - card->y0 > 100;
    }));

    // The share panel over a map.
    ASSERT_TRUE(stars_in_view(room));
    ASSERT_TRUE(press("Open map: Project plan", room, [&] { return app.shows("Share"); }));
    ASSERT_TRUE(press("Share", room, [&] { return app.shows("Close sharing"); }));
    std::this_thread::sleep_for(600ms);
    p = app.capture();
    ASSERT_TRUE(p);
    smoke::keep(*p, "glyphs-share-" + tag + ".png");
    const std::optional<A11yNode> close = app.settled("Close sharing");
    ASSERT_TRUE(close);
    EXPECT_TRUE(in_window(*close, room)) << "the close cross is cut by the window";
    EXPECT_GT(ink(*p, *close, fill_of(*p, *close, room), room), 4 * room.scale * room.scale)
        << "the close cross is blank";
    ASSERT_TRUE(app.close());
  }
};

// The share panel as its owner sees it, signed in against the emulators with one account
// (an invitation to an address nobody has signed up with is enough for its pending row):
// the close cross, the copy glyphs and the role pickers' marks have ink, inside the
// window, and the invitation row's controls stay apart.
TEST_F(GlyphFlow, TheOwnersSharePanelShowsItsSymbolsInSmallAndScaledWindows) {
  VORNALITH_NEED_EMULATORS();
  smoke::CloudPerson owner(screen, cloud::testing::unique_email("gil.glyphs"));
  ASSERT_TRUE(owner.ready()) << "no keyring on a private session bus";
  const std::string title = "Glyphs " + cloud::random_id(6);
  const std::string invited = cloud::testing::unique_email("nobody.glyphs");
  const auto panel_in = [&](const Room& room, bool first) {
    SCOPED_TRACE(room.tag);
    ASSERT_TRUE(owner.start(exe)) << "no window";
    if (first) {
      // Signed in, a new map shared and one invitation sent, at the window's first size.
      ASSERT_TRUE(owner.sign_in()) << owner.names();
      ASSERT_TRUE(owner.fill("Central idea for a new map", title));
      ASSERT_TRUE(owner.keys({"Return"}));
      ASSERT_TRUE(owner.comes("Topic: " + title, 20s)) << owner.names();
      ASSERT_TRUE(owner.click_until("Share", [&] { return owner.shows("Share this map"); }));
      ASSERT_TRUE(owner.click_until("Share this map", [&] { return owner.shows("Invite email"); }, 20s));
      ASSERT_TRUE(owner.fill("Invite email", invited));
      ASSERT_TRUE(owner.click_until("Send invite", [&] { return owner.shows("Cancel invite: " + invited); }, 20s))
          << owner.names();
      ASSERT_TRUE(owner.resize(room.width, room.height));
      // The invitation's result box makes the panel taller than the room under its
      // anchor: the panel keeps inside the window and its body scrolls with the wheel,
      // so "Copy link" and "Sign out" come into view. The panel opened afresh is checked
      // below.
      std::this_thread::sleep_for(800ms);
      const auto reachable = [&] {
        const std::optional<A11yNode> copy = owner.node("Copy link");
        const std::optional<A11yNode> out = owner.node("Sign out");
        return copy && out && in_window(*copy, room) && in_window(*out, room);
      };
      for (int i = 0; i < 10 && !reachable(); ++i) {
        (void)owner.wheel(room.width - 200, room.height / 2, 2);
        std::this_thread::sleep_for(400ms);
      }
      owner.keep_picture(std::string("glyphs-share-owner-result-") + room.tag + ".png");
      EXPECT_TRUE(reachable()) << "Copy link or Sign out is out of reach";
      ASSERT_TRUE(owner.click_until("Share", [&] { return !owner.shows("Close sharing"); }));
      ASSERT_TRUE(owner.click_until("Share", [&] { return owner.shows("Cancel invite: " + invited); }, 20s));
    } else {
      // The session comes back from the keyring; the map opens from home.
      ASSERT_TRUE(owner.comes("Account menu", 60s)) << owner.names();
      ASSERT_TRUE(owner.resize(room.width, room.height));
      std::this_thread::sleep_for(500ms);
      for (int i = 0; i < 16; ++i) {
        const std::optional<A11yNode> card = owner.node("Open map: " + title);
        if (card && card->y0 >= 0 && card->y1 <= room.height / room.scale) break;
        (void)owner.wheel(room.width * 2 / 3, room.height / 2, 2);
        std::this_thread::sleep_for(400ms);
      }
      ASSERT_TRUE(press(owner, "Open map: " + title, room, [&] { return owner.shows("Share"); }));
      ASSERT_TRUE(press(owner, "Share", room, [&] { return owner.shows("Cancel invite: " + invited); }));
    }
    std::this_thread::sleep_for(800ms);
    const std::optional<Picture> p = owner.capture();
    ASSERT_TRUE(p);
    smoke::keep(*p, std::string("glyphs-share-owner-") + room.tag + ".png");
    for (const std::string& name : {std::string("Close sharing"), std::string("Copy link"), std::string("Invite role"),
                                    "Copy invite link: " + invited,
                                   "Invited role: " + invited, "Cancel invite: " + invited}) {
      SCOPED_TRACE(name);
      const std::optional<A11yNode> n = owner.node(name);
      ASSERT_TRUE(n) << owner.names();
      EXPECT_TRUE(in_window(*n, room)) << "cut by the window: " << n->x0 << "," << n->y0 << " - " << n->x1 << ","
                                       << n->y1;
      if (in_window(*n, room)) {
        EXPECT_GT(ink(*p, *n, fill_of(*p, *n, room), room), 0) << "blank";
      }
    }
    const std::optional<A11yNode> copy = owner.node("Copy invite link: " + invited);
    const std::optional<A11yNode> role = owner.node("Invited role: " + invited);
    const std::optional<A11yNode> cancel = owner.node("Cancel invite: " + invited);
    EXPECT_TRUE(apart(*copy, *role) && apart(*role, *cancel) && apart(*copy, *cancel));
    ASSERT_TRUE(owner.close());
  };
  panel_in({"760x520", 760, 520, 1}, true);
  if (HasFatalFailure()) return;
  smoke::DesktopScale scale(192);
  ASSERT_TRUE(scale);
  panel_in({"2x", 1560, 1000, 2}, false);
}

TEST_F(GlyphFlow, HomeAndTheSharePanelShowTheirSymbolsInSmallAndScaledWindows) {
  flow({"760x520", 760, 520, 1});
  {
    smoke::DesktopScale scale(192);
    ASSERT_TRUE(scale);
    flow({"2x", 1560, 1000, 2});
  }
}

}  // namespace
}  // namespace vornalith
