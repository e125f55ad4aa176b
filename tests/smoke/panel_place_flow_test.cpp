// Where the panels over the canvas stand in the real executable, at each window size a
// user meets (1280 x 800, 760 x 520 and 2x scale), with pictures kept as test artefacts
// (panel-place-*.png in test-artifacts/ of the build tree):
// - the export menu opens inside the window and clear of the tool bar;
// - the emoji panel of the topic at the bottom right and the image panel of the one at
//   the top right stand beside them, clear of the zoom controls, drawn over the
//   developer chip where they reach it;
// - the image panel right after an image was added, and the image and attachments panels
//   of the lowest topic, leave their topic and its add buttons visible;
// - More options, then Note: the note panel stands by its topic, not where the taller
//   list stood; the bar at rest after a tool closed stands by its topic again;
// - the image lightbox dims the developer chip with everything else;
// - the version preview's bar fits the window, its way back whole, with the changes
//   hidden and shown;
// - every tool of the topics nearest each edge and corner (panel-edge-*.png) stands by
//   its topic and never over it, also while a comment typed under the pointer makes the
//   comments tool grow; the image and attachments tools show whole, their drop zones
//   inside the panel and the window, by topics at either edge at mid height too; the
//   bar at rest of each of these topics stands by it, no further from it than from any other;
// - find's list of hits and the root's bar stand apart.
// Controls are found by their accessible names in the test-only dump; the context bar
// is the group "Context bar".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/media/codec.hpp"
#include "app/palette.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

// A stand-in panel program in `bin` that picks `picked` for the image panel and cancels
// every other panel.
void write_picking_panel(const fs::path& bin, const fs::path& picked) {
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = '--title=Add image' ]; then\n"
                                   "    printf '%s\\n' '"
                                << picked.string() << "'\n    exit 0\n  fi\ndone\nexit 1\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
}

bool overlap(const A11yNode& a, const A11yNode& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The distance between two rectangles that do not overlap (0 when they touch or overlap).
float gap(const A11yNode& a, const A11yNode& b) {
  const float dx = std::max({a.x0 - b.x1, b.x0 - a.x1, 0.0f});
  const float dy = std::max({a.y0 - b.y1, b.y0 - a.y1, 0.0f});
  return std::max(dx, dy);
}

std::string where(const A11yNode& n) {
  return n.name + " [" + std::to_string(n.x0) + ", " + std::to_string(n.y0) + " - " + std::to_string(n.x1) + ", " +
         std::to_string(n.y1) + "]";
}

// How far the bar at rest stands from its topic: the usual gap (12 points) and a point
// of rounding to whole pixels.
constexpr float kRestGap = 13;

class PanelPlaceFlow : public smoke::EachSize<> {
 protected:
  std::vector<A11yNode> nodes() const { return smoke::read_nodes(app.dump()); }
  std::vector<A11yNode> topics() const {
    std::vector<A11yNode> out;
    for (A11yNode& n : nodes())
      if (n.name.starts_with("Topic: ")) out.push_back(std::move(n));
    return out;
  }
  // Selects topic `name` and waits for its bar at rest to settle.
  bool select(const std::string& name) {
    if (!app.deselect()) return false;
    if (!click_until(name, [&] { return app.shows("Style"); })) return false;
    std::this_thread::sleep_for(800ms);
    return app.settled("Context bar", 10s).has_value();
  }
  // Opens tool `button` of the selected topic's bar; the bar once it has settled.
  std::optional<A11yNode> open_tool(const std::string& button) {
    if (!click_until(button, [&] { return app.shows("Back"); })) return std::nullopt;
    // The pointer leaves the bar, as it does on the way to the tool's controls.
    pointer_away();
    std::this_thread::sleep_for(800ms);
    return app.settled("Context bar", 10s);
  }
  // Moves the pointer to the canvas's left edge halfway down, where no panel stands.
  void pointer_away() {
    (void)smoke::xdotool({"mousemove", "--window", std::to_string(app.window()), std::to_string(pixel(4)),
                          std::to_string(pixel(height / 2))});
    std::this_thread::sleep_for(200ms);
  }
  // Pixels from the first ink of `node` to the edge of the panel it sits in, on the side
  // `right` (else left): the panel's fill is read just outside the node, the edge is the
  // first column of another colour on the node's middle row going outward from there,
  // and the ink the first column going inward from there where some row of the node
  // differs from the fill.
  std::optional<int> ink_to_edge(const smoke::Picture& p, const A11yNode& node, bool right) const {
    const int step = right ? 1 : -1;
    const int y0 = pixel(node.y0), y1 = std::min(pixel(node.y1), p.height), mid = pixel(node.cy());
    const int start = right ? pixel(node.x1) + 1 : pixel(node.x0) - 2;
    if (start < 0 || start >= p.width) return std::nullopt;
    const ImU32 fill = p.at(start, mid);
    const auto differs = [&](ImU32 c) { return !smoke::near(c, fill, 10); };
    int edge = start;
    while (edge >= 0 && edge < p.width && !differs(p.at(edge, mid))) edge += step;
    if (edge < 0 || edge >= p.width) return std::nullopt;
    for (int x = start; right ? x > pixel(node.x0) : x < pixel(node.x1); x -= step)
      for (int y = y0; y < y1; ++y)
        if (differs(p.at(x, y))) return std::abs(edge - x) - 1;
    return std::nullopt;
  }
  // The tool's panel and the topic, each whole and apart, and the panel inside the
  // window below the tool bar. Unless `crowded` (every place by the topic hides
  // something, so the panel may lie over another topic or an add button, drawn over
  // it), the topic's add buttons stay free as well.
  void expect_beside(const A11yNode& panel, const std::string& topic, bool crowded = false) {
    const std::optional<A11yNode> t = app.node(topic);
    ASSERT_TRUE(t) << topic;
    EXPECT_FALSE(overlap(panel, *t)) << where(panel) << " covers " << where(*t);
    EXPECT_TRUE(inside(panel)) << where(panel);
    const std::optional<A11yNode> undo = app.node("Undo");
    ASSERT_TRUE(undo);
    EXPECT_GE(panel.y0, undo->y1) << where(panel) << " reaches under the tool bar";
    for (const char* adder : {"Add child topic", "Add sibling topic"}) {
      const std::optional<A11yNode> add = app.node(adder);
      if (add && !crowded) {
        EXPECT_FALSE(overlap(panel, *add)) << where(panel) << " meets " << where(*add);
      }
    }
    for (const char* control : {"Zoom out", "Zoom in", "Fit map to screen", "Toggle grid"}) {
      if (const std::optional<A11yNode> c = app.node(control)) {
        EXPECT_GE(gap(panel, *c), 8) << where(panel) << " crowds " << where(*c);
      }
    }
    // A tool's drop zone lies in the window and ends inside its panel: the panel shows
    // whole, not cut to scroll with the zone's lower border out of sight.
    for (const char* zone : {"Drop image or browse", "Attach file"}) {
      if (const std::optional<A11yNode> z = app.node(zone)) {
        EXPECT_TRUE(inside(*z)) << where(*z);
        EXPECT_LE(z->y1, panel.y1) << where(*z) << " runs past the end of " << where(panel);
        EXPECT_GE(z->y0, panel.y0) << where(*z) << " starts above " << where(panel);
      }
    }
  }
};

TEST_P(PanelPlaceFlow, PanelsStandBesideTheirTopicAndInsideTheWindow) {
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("panel-place-") + size.name;
  fs::create_directories(home / "Pictures");
  const fs::path picked = home / "Pictures" / "photo.png";
  {
    const std::vector<std::uint8_t> bytes = smoke::quartered_png();
    std::ofstream(picked, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  }
  write_picking_panel(home / "bin", picked);
  const char* path = std::getenv("PATH");
  const smoke::Launch launch{.env = {"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
  ASSERT_TRUE(open_at(size, "Project plan", "Topic: Goals", launch)) << "the map did not open";

  // The export menu.
  {
    SCOPED_TRACE("export menu");
    ASSERT_TRUE(click_until("Export", [&] { return app.shows("Export PNG image"); })) << "no export menu";
    std::this_thread::sleep_for(600ms);
    const std::optional<A11yNode> export_button = app.settled("Export", 10s);
    ASSERT_TRUE(export_button);
    for (const char* row : {"Export PNG image", "Export PDF document", "Export Markdown outline",
                            "Export Vornalith file (JSON)", "\xF0\x9F\x93\x8B  Copy as Markdown"}) {
      const std::optional<A11yNode> n = app.settled(row, 10s);
      ASSERT_TRUE(n) << row;
      EXPECT_TRUE(inside(*n)) << where(*n);
      EXPECT_GE(n->y0, export_button->y1) << where(*n) << " under the tool bar";
    }
    picture(tag + "-export.png");
    // A click beside the menu closes it.
    click_at(4, height / 2);
    ASSERT_TRUE(app.goes("Export PNG image", 10s));
  }

  std::vector<A11yNode> shown = topics();
  ASSERT_GE(shown.size(), 10u) << app.names();
  const auto lowest = *std::max_element(shown.begin(), shown.end(), [](const A11yNode& a, const A11yNode& b) {
    return a.y1 < b.y1;
  });
  const auto topmost = *std::min_element(shown.begin(), shown.end(), [](const A11yNode& a, const A11yNode& b) {
    return a.y0 < b.y0;
  });
  const auto bottom_right = *std::max_element(
      shown.begin(), shown.end(), [](const A11yNode& a, const A11yNode& b) { return a.x1 + a.y1 < b.x1 + b.y1; });

  // The emoji panel of the topic at the bottom right, over the developer chip.
  {
    SCOPED_TRACE("emoji " + bottom_right.name);
    ASSERT_TRUE(select(bottom_right.name));
    const std::optional<A11yNode> panel = open_tool("Emoji");
    ASSERT_TRUE(panel);
    expect_beside(*panel, bottom_right.name);
    picture(tag + "-emoji.png");
    ASSERT_TRUE(app.keys({"Escape"}));
    ASSERT_TRUE(app.goes("Back", 10s));
  }

  // The image tool of the topic at the top right: beside it, and over the developer chip
  // where it reaches it (a picture).
  {
    const auto top_right = *std::max_element(
        shown.begin(), shown.end(), [](const A11yNode& a, const A11yNode& b) { return a.x1 - a.y0 < b.x1 - b.y0; });
    SCOPED_TRACE("image " + top_right.name);
    ASSERT_TRUE(select(top_right.name));
    const std::optional<A11yNode> panel = open_tool("Image");
    ASSERT_TRUE(panel);
    expect_beside(*panel, top_right.name, true);
    picture(tag + "-top-right-Image.png");
    ASSERT_TRUE(app.keys({"Escape"}));
    ASSERT_TRUE(app.goes("Back", 10s));
  }

  // Tall tools of the lowest topic.
  for (const char* tool : {"Image", "Attachments"}) {
    SCOPED_TRACE(std::string(tool) + " " + lowest.name);
    ASSERT_TRUE(select(lowest.name));
    const std::optional<A11yNode> panel = open_tool(tool);
    ASSERT_TRUE(panel);
    expect_beside(*panel, lowest.name);
    picture(tag + "-lowest-" + tool + ".png");
    ASSERT_TRUE(app.keys({"Escape"}));
    ASSERT_TRUE(app.goes("Back", 10s));
  }

  // More options, then Note, on the topmost topic; then back to the bar at rest.
  {
    SCOPED_TRACE("note " + topmost.name);
    ASSERT_TRUE(select(topmost.name));
    const std::optional<A11yNode> at_rest = app.settled("Context bar", 10s);
    ASSERT_TRUE(at_rest);
    const std::optional<A11yNode> topic = app.node(topmost.name);
    ASSERT_TRUE(topic);
    const float rest_gap = gap(*at_rest, *topic);
    ASSERT_TRUE(open_tool("More options"));
    ASSERT_TRUE(click_until("Note", [&] { return app.shows("Topic note"); })) << "no note tool";
    pointer_away();
    std::this_thread::sleep_for(800ms);
    const std::optional<A11yNode> note = app.settled("Context bar", 10s);
    ASSERT_TRUE(note);
    expect_beside(*note, topmost.name);
    EXPECT_LE(gap(*note, *app.node(topmost.name)), 16) << where(*note) << " far from " << topmost.name;
    picture(tag + "-note.png");
    ASSERT_TRUE(click_until("Back", [&] { return !app.shows("Topic note"); }));
    pointer_away();
    std::this_thread::sleep_for(800ms);
    const std::optional<A11yNode> again = app.settled("Context bar", 10s);
    ASSERT_TRUE(again);
    EXPECT_LE(gap(*again, *app.node(topmost.name)), rest_gap + 1) << where(*again) << " far from " << topmost.name;
    picture(tag + "-note-back.png");
  }

  // An image added to a topic in the middle: the panel stays off it.
  const A11yNode goals = *app.node("Topic: Goals");
  {
    SCOPED_TRACE("image added");
    ASSERT_TRUE(select(goals.name));
    ASSERT_TRUE(open_tool("Image"));
    const std::optional<A11yNode> zone = app.settled("Drop image or browse", 10s);
    ASSERT_TRUE(zone);
    click_at((zone->x0 + zone->x1) / 2, std::min(zone->y1, height) - 16);
    ASSERT_TRUE(eventually(20s, [&] { return app.shows("Image in Goals"); })) << "no image was added";
    std::this_thread::sleep_for(1500ms);
    const std::optional<A11yNode> panel = app.settled("Context bar", 10s);
    ASSERT_TRUE(panel);
    expect_beside(*panel, goals.name);
    const std::optional<A11yNode> image = app.node("Image in Goals");
    ASSERT_TRUE(image);
    EXPECT_FALSE(overlap(*panel, *image)) << where(*panel) << " covers " << where(*image);
    picture(tag + "-image-added.png");
    ASSERT_TRUE(app.keys({"Escape"}));
    ASSERT_TRUE(app.goes("Back", 10s));
  }

  // The lightbox's backdrop dims the developer chip with the rest of the canvas.
  {
    SCOPED_TRACE("lightbox");
    ASSERT_TRUE(app.deselect());
    pointer_away();
    const std::optional<A11yNode> chip = app.settled("Developer mode", 10s);
    ASSERT_TRUE(chip);
    const std::optional<smoke::Picture> before = picture(tag + "-chip.png");
    ASSERT_TRUE(before);
    const std::optional<A11yNode> image = app.settled("Image in Goals", 10s);
    ASSERT_TRUE(image);
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      ASSERT_TRUE(smoke::xdotool({"mousemove", "--window", std::to_string(app.window()),
                                  std::to_string(pixel(static_cast<float>(image->cx()))),
                                  std::to_string(pixel(static_cast<float>(image->cy()))), "click", "--repeat", "2",
                                  "--delay", "80", "1"}));
      opened = eventually(10s, [&] { return app.shows("Image preview"); });
    }
    ASSERT_TRUE(opened) << "the lightbox did not open";
    std::this_thread::sleep_for(1s);
    const std::optional<smoke::Picture> over = picture(tag + "-lightbox.png");
    ASSERT_TRUE(over);
    // The chip's pixels, darkened: the mean brightness of its rectangle drops.
    const auto brightness = [&](const smoke::Picture& p) {
      double sum = 0;
      int n = 0;
      for (int y = pixel(chip->y0); y < pixel(chip->y1); ++y)
        for (int x = pixel(chip->x0); x < pixel(chip->x1); ++x, ++n) {
          const ImU32 c = p.at(x, y);
          sum += palette::red(c) + palette::green(c) + palette::blue(c);
        }
      return n > 0 ? sum / n : 0.0;
    };
    EXPECT_LT(brightness(*over), 0.7 * brightness(*before)) << "the chip shows undimmed over the backdrop";
    ASSERT_TRUE(app.keys({"Escape"}));
    ASSERT_TRUE(app.goes("Image preview", 10s));
  }

  // The version preview's bar fits the window, its way back whole.
  {
    SCOPED_TRACE("version preview");
    ASSERT_TRUE(click_until("Version history", [&] { return app.shows("Save version"); })) << "no history panel";
    ASSERT_TRUE(click_until("Save version", [&] { return app.shows("Version name"); })) << "no name field";
    ASSERT_TRUE(app.type("Before the pictures"));
    ASSERT_TRUE(app.keys({"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return app.node_starting("Version: Before the pictures, ").has_value(); }));
    const std::string row = app.node_starting("Version: Before the pictures, ")->name;
    ASSERT_TRUE(click_until(row, [&] { return app.shows("Back to current"); })) << "no preview";
    for (const char* toggle : {"Show changes", "Hide changes"}) {
      SCOPED_TRACE(toggle);
      std::this_thread::sleep_for(600ms);
      for (const char* control : {"Show changes", "Hide changes", "Name this version", "Restore this version",
                                  "Copy as new map", "Back to current"}) {
        const std::optional<A11yNode> n = app.node(control);
        if (!n) continue;
        EXPECT_TRUE(inside(*n)) << where(*n) << " runs past the window";
      }
      const std::optional<A11yNode> back = app.settled("Back to current", 10s);
      ASSERT_TRUE(back);
      EXPECT_TRUE(inside(*back)) << where(*back);
      picture(tag + "-preview-" + (std::string_view(toggle) == "Show changes" ? "rest" : "changes") + ".png");
      ASSERT_TRUE(click_until(toggle, [&] { return !app.shows(toggle); }));
    }
    ASSERT_TRUE(click_until("Back to current", [&] { return !app.shows("Back to current"); }));
  }

  ASSERT_TRUE(app.close());
}

// Topics near each edge and corner of the window, each tool of the bar opened on each:
// the panel stands beside its topic, inside the window, never over the topic (the map
// leaves room beside every one of them), also while a comment typed under the pointer
// makes the comments panel grow.
TEST_P(PanelPlaceFlow, ToolsNearTheEdgesLeaveTheirTopicVisible) {
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("panel-edge-") + size.name;
  ASSERT_TRUE(open_at(size, "Project plan", "Topic: Goals")) << "the map did not open";

  const std::vector<A11yNode> shown = topics();
  ASSERT_GE(shown.size(), 10u) << app.names();
  // The topic that scores highest by `key`, for each edge and corner.
  // (`mid` is the window's middle height.)
  struct Pick {
    const char* where;
    float (*key)(const A11yNode&, float mid);
  };
  const Pick picks[] = {
      {"left", [](const A11yNode& n, float) { return -n.x0; }},
      {"right", [](const A11yNode& n, float) { return n.x1; }},
      {"top-left", [](const A11yNode& n, float) { return -n.x0 - n.y0; }},
      {"bottom-left", [](const A11yNode& n, float) { return n.y1 - n.x0; }},
      {"top-right", [](const A11yNode& n, float) { return n.x1 - n.y0; }},
      {"bottom-right", [](const A11yNode& n, float) { return n.x1 + n.y1; }},
      // Nearest an edge and the middle height at once.
      {"left-middle", [](const A11yNode& n, float mid) { return -n.x0 - 2 * std::abs(n.cy() - mid); }},
      {"right-middle", [](const A11yNode& n, float mid) { return n.x1 - 2 * std::abs(n.cy() - mid); }},
  };
  std::vector<std::string> done;
  for (const Pick& pick : picks) {
    const A11yNode topic = *std::max_element(shown.begin(), shown.end(), [&](const A11yNode& a, const A11yNode& b) {
      return pick.key(a, height / 2) < pick.key(b, height / 2);
    });
    if (std::find(done.begin(), done.end(), topic.name) != done.end()) continue;
    done.push_back(topic.name);
    {
      // The bar at rest stands by its topic at the usual gap, even where that covers a
      // part of a neighbour: further off it reads as the nearest topic's bar.
      SCOPED_TRACE(std::string("bar at rest of ") + topic.name + " at the " + pick.where);
      ASSERT_TRUE(select(topic.name));
      pointer_away();
      const std::optional<A11yNode> rest = app.settled("Context bar", 10s);
      ASSERT_TRUE(rest);
      const std::optional<A11yNode> t = app.node(topic.name);
      ASSERT_TRUE(t);
      EXPECT_FALSE(overlap(*rest, *t)) << where(*rest) << " covers " << where(*t);
      if (gap(*rest, *t) > kRestGap) {
        // Further off, over no topic, and no further from its own (or its add buttons) than
        // from any other.
        float own = gap(*rest, *t);
        for (const char* adder : {"Add child topic", "Add sibling topic"})
          if (const std::optional<A11yNode> add = app.node(adder)) own = std::min(own, gap(*rest, *add));
        for (const A11yNode& other : topics()) {
          if (other.name == topic.name) continue;
          EXPECT_FALSE(overlap(*rest, other)) << where(*rest) << " covers " << where(other);
          EXPECT_LE(own, gap(*rest, other)) << where(*rest) << " stands nearer " << where(other);
        }
      }
      picture(tag + "-" + pick.where + "-rest.png");
    }
    for (const char* tool : {"Style", "Emoji", "Image", "Attachments", "Comments", "Note"}) {
      SCOPED_TRACE(std::string(tool) + " of " + topic.name + " at the " + pick.where);
      ASSERT_TRUE(select(topic.name));
      std::optional<A11yNode> panel;
      if (std::string_view(tool) == "Note") {
        ASSERT_TRUE(open_tool("More options"));
        ASSERT_TRUE(click_until("Note", [&] { return app.shows("Topic note"); })) << "no note tool";
        pointer_away();
        std::this_thread::sleep_for(800ms);
        panel = app.settled("Context bar", 10s);
      } else {
        panel = open_tool(tool);
      }
      ASSERT_TRUE(panel);
      expect_beside(*panel, topic.name, true);
      const std::optional<A11yNode> t = app.node(topic.name);
      ASSERT_TRUE(t);
      EXPECT_LE(gap(*panel, *t), 64) << where(*panel) << " far from " << where(*t);
      const std::string name = tag + "-" + pick.where + "-" + tool;
      picture(name + ".png");
      if (std::string_view(tool) == "Comments") {
        // A comment typed with the pointer on the field: the composer grows.
        const std::optional<A11yNode> field = app.settled("New comment", 10s);
        ASSERT_TRUE(field);
        ASSERT_TRUE(smoke::xdotool({"mousemove", "--window", std::to_string(app.window()),
                                    std::to_string(pixel(static_cast<float>(field->cx()))),
                                    std::to_string(pixel(static_cast<float>(field->cy())))}));
        ASSERT_TRUE(app.type("A first line of a comment"));
        ASSERT_TRUE(app.keys({"Return"}));
        ASSERT_TRUE(app.type("and a second one"));
        std::this_thread::sleep_for(800ms);
        const std::optional<A11yNode> grown = app.settled("Context bar", 10s);
        ASSERT_TRUE(grown);
        expect_beside(*grown, topic.name, true);
        picture(name + "-typed.png");
      }
      ASSERT_TRUE(app.keys({"Escape"}));
      if (app.shows("Back")) {
        ASSERT_TRUE(app.keys({"Escape"}));
      }
      ASSERT_TRUE(app.goes("Back", 10s));
    }
  }

  // Find's list of hits beside the root's bar: neither lies over the other.
  {
    SCOPED_TRACE("find");
    ASSERT_TRUE(select("Topic: Project plan"));
    ASSERT_TRUE(click_until("Search", [&] { return app.shows("Search the map"); })) << "no search bar";
    ASSERT_TRUE(app.settled("Search the map", 10s));
    ASSERT_TRUE(app.type("e"));
    ASSERT_TRUE(eventually(10s, [&] { return app.shows("Search results"); })) << "no hits";
    pointer_away();
    std::this_thread::sleep_for(800ms);
    const std::optional<A11yNode> bar = app.settled("Context bar", 10s);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(inside(*bar)) << where(*bar);
    const std::optional<A11yNode> list = app.settled("Search results", 10s);
    ASSERT_TRUE(list);
    EXPECT_FALSE(overlap(*list, *bar)) << where(*list) << " covers " << where(*bar);
    picture(tag + "-find.png");
    ASSERT_TRUE(app.keys({"Escape"}));
    ASSERT_TRUE(app.goes("Search the map", 10s));
  }

  // Focus mode's banner: its message clear of the pill's round end (a picture).
  {
    SCOPED_TRACE("focus mode");
    ASSERT_TRUE(select("Topic: Goals"));
    ASSERT_TRUE(open_tool("More options"));
    ASSERT_TRUE(click_until("Focus mode", [&] { return app.shows("Exit focus"); })) << "no focus mode";
    pointer_away();
    std::this_thread::sleep_for(800ms);
    const std::optional<A11yNode> exit = app.settled("Exit focus", 10s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(inside(*exit)) << where(*exit);
    picture(tag + "-focus-banner.png");
    ASSERT_TRUE(click_until("Exit focus", [&] { return !app.shows("Exit focus"); }));
  }

  // Dark mode: the mark and "✔ Saved" stand as far from the map bar's ends, as in light.
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    if (dark) {
      ASSERT_TRUE(click("Toggle dark mode"));
      pointer_away();
      std::this_thread::sleep_for(1s);
    }
    const std::optional<A11yNode> logo = app.settled("Back to all maps", 10s);
    const std::optional<A11yNode> saved = app.settled("\xE2\x9C\x94 Saved", 10s);
    ASSERT_TRUE(logo && saved);
    const std::optional<smoke::Picture> p = picture(tag + (dark ? "-map-bar-dark.png" : "-map-bar-light.png"));
    ASSERT_TRUE(p);
    const std::optional<int> left = ink_to_edge(*p, *logo, false);
    const std::optional<int> right = ink_to_edge(*p, *saved, true);
    ASSERT_TRUE(left && right) << "no edge of the map bar found";
    std::cout << tag << (dark ? " dark" : " light") << ": the mark " << *left << " px from the map bar's left edge, "
              << "the save state " << *right << " px from its right edge\n";
    EXPECT_LE(std::abs(*left - *right), pixel(3)) << "the mark " << *left << " px from the bar's left edge, "
                                                    << "\"Saved\" " << *right << " px from its right edge";
    EXPECT_GE(std::min(*left, *right), pixel(12)) << *left << " and " << *right << " px";
  }
  ASSERT_TRUE(app.close());
}

// A child added to the topic at the right edge and typed into: its field, and then the
// topic, stay whole in the window as the text grows past where the edge was.
TEST_P(PanelPlaceFlow, TheTopicTypedIsKeptInView) {
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("typed-in-view-") + size.name;
  ASSERT_TRUE(open_at(size, "Project plan", "Topic: Goals")) << "the map did not open";
  const std::vector<A11yNode> shown = topics();
  ASSERT_GE(shown.size(), 10u) << app.names();
  const A11yNode right = *std::max_element(shown.begin(), shown.end(),
                                           [](const A11yNode& a, const A11yNode& b) { return a.x1 < b.x1; });
  ASSERT_TRUE(select(right.name));
  ASSERT_TRUE(app.keys({"Tab"}));
  ASSERT_TRUE(app.settled("Topic text", 10s)) << "no field for the new child";
  std::string typed;
  for (const char* piece : {"Two roles", " for the hiring round", " and a longer note on both"}) {
    SCOPED_TRACE(piece);
    ASSERT_TRUE(app.type(piece));
    typed += piece;
    std::this_thread::sleep_for(600ms);
    const std::optional<A11yNode> field = app.settled("Topic text", 10s);
    ASSERT_TRUE(field);
    EXPECT_TRUE(inside(*field)) << where(*field) << " is cut by the window's edge";
  }
  picture(tag + "-typing.png");
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic: " + typed); })) << "the text was not kept";
  std::this_thread::sleep_for(600ms);
  const std::optional<A11yNode> topic = app.settled("Topic: " + typed, 10s);
  ASSERT_TRUE(topic);
  EXPECT_TRUE(inside(*topic)) << where(*topic) << " is cut by the window's edge";
  picture(tag + "-typed.png");
  ASSERT_TRUE(app.close());
}

INSTANTIATE_TEST_SUITE_P(, PanelPlaceFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
