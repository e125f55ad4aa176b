// Where the context bar, its tools and the add buttons stand in the real executable, at
// each window size a user meets (1280 x 800, 760 x 520 and 2x scale), with pictures kept
// as test artefacts (bar-fit-*.png in test-artifacts/ of the build tree, or in
// $VORNALITH_TEST_ARTIFACTS):
// - every topic of the map in turn: the sibling "+" covers no topic, and the bar covers
//   neither its topic nor the topic's add buttons, and stands by its topic: at the usual
//   gap, or further off over no topic and no further from its own than from any other;
// - a tall tool (Attachments, Image) on the topmost and the lowest topic stays in the
//   window, under the tool bar and off the view bar;
// - the style tool's tab row stays where it is as tab after tab is clicked;
// - the bar of a new, labelled connection leaves the line's bend handle free;
// - a bar button's tooltip stands beside its row (a picture), and after a link is set
//   no tooltip shows for a button that came under the pointer at rest;
// Controls are found by their accessible names in the test-only dump; the bar's own
// rectangle is the union of its buttons'.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;

// The topic bar's buttons at rest.
constexpr std::string_view kBarButtons[] = {"Add child", "Style",   "Text format", "Emoji",
                                           "Image",     "Attachments", "Link", "Connect to another topic",
                                           "Comments",  "More options"};

// The connection bar's controls at rest.
constexpr std::string_view kConnectionBar[] = {"Connection label",  "Connection color", "Start of connection",
                                              "Swap ends",         "End of connection", "Connection line",
                                              "Delete connection"};

bool overlap(const smoke::A11yNode& a, const smoke::A11yNode& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The distance between two rectangles that do not overlap (0 when they touch or overlap).
float gap(const smoke::A11yNode& a, const smoke::A11yNode& b) {
  const float dx = std::max({a.x0 - b.x1, b.x0 - a.x1, 0.0f});
  const float dy = std::max({a.y0 - b.y1, b.y0 - a.y1, 0.0f});
  return std::max(dx, dy);
}

// The rectangle that holds all of `nodes`.
smoke::A11yNode span_of(const std::vector<smoke::A11yNode>& nodes) {
  smoke::A11yNode all = nodes.front();
  for (const smoke::A11yNode& n : nodes) {
    all.x0 = std::min(all.x0, n.x0);
    all.y0 = std::min(all.y0, n.y0);
    all.x1 = std::max(all.x1, n.x1);
    all.y1 = std::max(all.y1, n.y1);
  }
  return all;
}

// How far the bar's buttons may stand from their topic: the usual gap between the bar's
// frame and the topic (12 points), the frame's margin (4) and a point of rounding.
constexpr float kNearGap = 17;

class BarFitFlow : public smoke::EachSize<> {
 protected:
  bool open_at(const smoke::WindowSize& size) { return SizedWindowTest::open_at(size, "Project plan", "Topic: Goals"); }

  std::vector<smoke::A11yNode> nodes() const { return smoke::read_nodes(app.dump()); }
  std::vector<smoke::A11yNode> topics() const {
    std::vector<smoke::A11yNode> out;
    for (smoke::A11yNode& n : nodes())
      if (n.name.starts_with("Topic: ")) out.push_back(std::move(n));
    return out;
  }
  // The shown nodes among `names`.
  std::vector<smoke::A11yNode> named(std::span<const std::string_view> names) const {
    std::vector<smoke::A11yNode> out;
    for (smoke::A11yNode& n : nodes())
      if (std::find(names.begin(), names.end(), n.name) != names.end()) out.push_back(std::move(n));
    return out;
  }
  // Selects topic `name` and waits for its bar at rest to settle.
  bool select(const std::string& name) {
    if (!app.deselect()) return false;
    if (!click_until(name, [&] { return app.shows("Style"); })) return false;
    std::this_thread::sleep_for(800ms);
    return app.settled("Style", 10s).has_value();
  }
  // Controls other than the bar's tool that lie over `what`: the tool bar's and the view
  // bar's buttons are drawn before the bar, so a bar over them shows in the dump as one
  // of its own controls overlapping them.
  std::vector<std::string> covering(std::string_view what) const {
    const std::optional<smoke::A11yNode> n = app.node(what);
    if (!n) return {};
    return controls_under(*n);
  }
};

TEST_P(BarFitFlow, BarToolsAndAddButtonsKeepClear) {
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("bar-fit-") + size.name;
  ASSERT_TRUE(open_at(size)) << "the map did not open";

  // Every topic in turn.
  std::vector<std::string> names;
  for (const smoke::A11yNode& t : topics()) names.push_back(t.name);
  ASSERT_GE(names.size(), 10u) << app.names();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(select(name)) << "no bar";
    const std::vector<smoke::A11yNode> shown = topics();
    const std::vector<smoke::A11yNode> bar = named(kBarButtons);
    ASSERT_EQ(bar.size(), std::size(kBarButtons));
    for (const char* adder : {"Add child topic", "Add sibling topic"}) {
      const std::optional<smoke::A11yNode> add = app.node(adder);
      if (!add) continue;
      for (const smoke::A11yNode& b : bar) EXPECT_FALSE(overlap(b, *add)) << b.name << " covers " << adder;
      if (std::string_view(adder) == "Add sibling topic") {
        for (const smoke::A11yNode& t : shown) EXPECT_FALSE(overlap(*add, t)) << "the sibling button covers " << t.name;
      }
    }
    // By its topic: at the usual gap, where it may cover a part of a neighbour, or
    // further off over no topic, where no other topic is nearer to it than its topic (or
    // the topic's add buttons). A bar reads as the nearest topic's.
    const auto topic = std::find_if(shown.begin(), shown.end(), [&](const auto& t) { return t.name == name; });
    ASSERT_NE(topic, shown.end());
    const smoke::A11yNode span = span_of(bar);
    for (const smoke::A11yNode& b : bar) EXPECT_FALSE(overlap(b, *topic)) << b.name << " covers its topic";
    if (gap(span, *topic) > kNearGap) {
      float own = gap(span, *topic);
      for (const char* adder : {"Add child topic", "Add sibling topic"})
        if (const std::optional<smoke::A11yNode> add = app.node(adder)) own = std::min(own, gap(span, *add));
      for (const smoke::A11yNode& t : shown) {
        if (t.name == name) continue;
        for (const smoke::A11yNode& b : bar) EXPECT_FALSE(overlap(b, t)) << b.name << " covers " << t.name;
        EXPECT_LE(own, gap(span, t)) << "the bar stands nearer " << t.name << " than " << name;
      }
    }
    std::string file = name.substr(std::string_view("Topic: ").size());
    std::replace(file.begin(), file.end(), ' ', '-');
    picture(tag + "-topic-" + file + ".png");
  }

  // Tall tools on the topmost and the lowest topic.
  std::vector<smoke::A11yNode> by_height = topics();
  ASSERT_FALSE(by_height.empty());
  std::sort(by_height.begin(), by_height.end(), [](const auto& a, const auto& b) { return a.y0 < b.y0; });
  const std::optional<smoke::A11yNode> undo = app.node("Undo");
  ASSERT_TRUE(undo);
  for (const std::string& topic : {by_height.front().name, by_height.back().name}) {
    for (const char* tool : {"Attachments", "Image"}) {
      SCOPED_TRACE(topic + " " + tool);
      ASSERT_TRUE(select(topic));
      ASSERT_TRUE(click_until(tool, [&] { return app.shows("Back"); })) << "the tool did not open";
      std::this_thread::sleep_for(800ms);
      const std::optional<smoke::A11yNode> back = app.settled("Back", 10s);
      ASSERT_TRUE(back);
      EXPECT_GE(back->y0, undo->y1) << "the tool's top is under the tool bar";
      EXPECT_TRUE(inside(*back));
      for (const char* control : {"Zoom out", "Zoom in", "Fit map to screen"})
        EXPECT_EQ(covering(control), std::vector<std::string>{}) << "the tool covers " << control;
      // The zoom percentage ("100%") between "Zoom out" and "Zoom in".
      bool percent_seen = false;
      for (const smoke::A11yNode& n : nodes())
        if (n.role == "button" && n.name.ends_with("%")) {
          percent_seen = true;
          EXPECT_EQ(controls_under(n), std::vector<std::string>{}) << "the tool covers " << n.name;
        }
      EXPECT_TRUE(percent_seen) << "no zoom percentage";
      picture(tag + "-" + (topic == by_height.front().name ? "top-" : "bottom-") + tool + ".png");
      ASSERT_TRUE(app.keys({"Escape"}));
      ASSERT_TRUE(app.goes("Back", 10s));
    }
  }

  // The style tool's tabs stay under the pointer, unless holding the row would grow the
  // tool over its own topic: a tool standing above its topic grows upward instead, and
  // its tabs keep clear of the topic.
  ASSERT_TRUE(select("Topic: Goals"));
  ASSERT_TRUE(click_until("Style", [&] { return app.shows("Tab: Color"); }));
  const std::optional<smoke::A11yNode> first = app.settled("Tab: Color", 10s);
  ASSERT_TRUE(first);
  for (const char* tab : {"Tab: Line", "Tab: Shape", "Tab: Border", "Tab: Fill", "Tab: Color"}) {
    SCOPED_TRACE(tab);
    ASSERT_TRUE(click(tab));
    std::this_thread::sleep_for(600ms);
    const std::optional<smoke::A11yNode> now = app.settled(tab, 10s);
    ASSERT_TRUE(now);
    const std::optional<smoke::A11yNode> goals = app.node("Topic: Goals");
    ASSERT_TRUE(goals);
    if (std::abs(now->y0 - first->y0) > 1) {
      EXPECT_LT(now->y1, goals->y0) << "the tab row moved, and not to keep the tool off its topic";
    }
    for (const smoke::A11yNode& n : nodes()) {
      if (n.name.starts_with("Tab: ")) {
        EXPECT_FALSE(overlap(n, *goals)) << n.name << " covers the topic";
      }
    }
    if (std::string_view(tab) == "Tab: Line") picture(tag + "-style-line.png");
  }
  ASSERT_TRUE(app.keys({"Escape"}));
  ASSERT_TRUE(app.goes("Tab: Color", 10s));

  // A bar button's tooltip: a picture, looked at by a person.
  const std::optional<smoke::A11yNode> style = app.node("Style");
  ASSERT_TRUE(style);
  ASSERT_TRUE(smoke::xdotool({"mousemove", "--window", std::to_string(app.window()),
                              std::to_string(pixel(static_cast<float>(style->cx()))),
                              std::to_string(pixel(static_cast<float>(style->cy())))}));
  std::this_thread::sleep_for(1500ms);
  picture(tag + "-tooltip.png");

  // A link set with the link tool's Save: the bar's buttons come back under the pointer
  // at rest, and none of them shows its tooltip until the pointer moves on it.
  ASSERT_TRUE(click_until("Link", [&] { return app.shows("Link URL"); })) << "no link tool";
  ASSERT_TRUE(app.settled("Link URL", 10s));
  ASSERT_TRUE(app.type("https://example.com/plan"));
  ASSERT_TRUE(click_until("Save link", [&] { return app.shows("Style"); })) << "the link tool stayed open";
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app.settled("Style", 10s));
  for (const smoke::A11yNode& n : nodes()) {
    EXPECT_NE(n.role, "tooltip") << "the tooltip " << n.name << " shows with the pointer at rest";
  }
  picture(tag + "-link-set.png");

  // A labelled connection from Goals to Risks: its bar leaves the bend handle free.
  ASSERT_TRUE(click_until("Connect to another topic", [&] { return !app.shows("Style"); }));
  ASSERT_TRUE(click_until("Topic: Risks", [&] { return app.shows("Connection label"); })) << "no connection bar";
  ASSERT_TRUE(click("Connection label"));
  ASSERT_TRUE(app.type("depends on"));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(app.settled("Bend connection", 10s));
  const std::vector<smoke::A11yNode> connection_bar = named(kConnectionBar);
  ASSERT_EQ(connection_bar.size(), std::size(kConnectionBar));
  for (const char* handle : {"Bend connection", "Connection start", "Connection end"}) {
    const std::optional<smoke::A11yNode> h = app.node(handle);
    ASSERT_TRUE(h) << handle;
    for (const smoke::A11yNode& b : connection_bar) EXPECT_FALSE(overlap(b, *h)) << b.name << " covers " << handle;
  }
  picture(tag + "-connection.png");
  // The connection goes again by its bar.
  ASSERT_TRUE(click_until("Delete connection", [&] { return !app.shows("Connection label"); }));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app.close());
}

INSTANTIATE_TEST_SUITE_P(, BarFitFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
