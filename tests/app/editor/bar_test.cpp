// The context bar's frame: the mode machine, the slide and its ghost, where the topic and
// connection bars stand, and what resets the bar.
#include "app/editor/bar.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/toolbar.hpp"
#include "app/editor/view.hpp"
#include "app/toolkit/focus.hpp"
#include "tests/app/editor/frames.hpp"
#include "tests/support/counted_new.hpp"

namespace vornalith::editor {
namespace {

using bar::Neighbour;
using bar::Pin;
using testing::EditorFrames;
using testing::topic;
using toolkit::input::Key;

TEST(BarModes, ChooseBackAndResetFollowTheTable) {
  struct Case {
    const char* what;
    BarMode from;
    BarMode chosen;  // None: Back instead of choose
    BarMode mode;
    BarMode prev;
    Slide slide;
  };
  const std::vector<Case> cases{
      {"choose from the buttons", BarMode::None, BarMode::Style, BarMode::Style, BarMode::None, Slide::Forward},
      {"choose the open tool again", BarMode::Style, BarMode::Style, BarMode::None, BarMode::Style, Slide::Back},
      {"choose another tool", BarMode::Style, BarMode::Emoji, BarMode::Emoji, BarMode::Style, Slide::Back},
      {"back from a tool", BarMode::Link, BarMode::None, BarMode::None, BarMode::Link, Slide::Back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bar::State s;
    s.mode = c.from;
    s.more_colors = true;
    if (c.chosen == BarMode::None)
      bar::back(s, 5);
    else
      bar::choose(s, c.chosen, 5);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.prev_mode, c.prev);
    EXPECT_EQ(s.slide, c.slide);
    EXPECT_EQ(s.since, 5);
    EXPECT_FALSE(s.more_colors);
    EXPECT_TRUE(s.focus);
  }

  // Back with no tool open changes nothing.
  bar::State rest;
  bar::back(rest, 9);
  EXPECT_EQ(rest.slide, Slide::Idle);
  EXPECT_EQ(rest.since, 0);
  EXPECT_FALSE(rest.focus);

  // A new topic: at rest at once, placed afresh; the style tab and link text stay.
  bar::State open;
  bar::choose(open, BarMode::Link, 1);
  open.pin = bar::Hold{};
  open.spot = bar::BarSpot{NodeId{3}, {1, 2}, {0, 1}, {}};
  open.prev_rect = toolkit::Rect{{0, 0}, {10, 10}};
  open.style_tab = StyleTab::Border;
  open.link_text = "x.org";
  open.more_colors = true;
  bar::reset(open);
  EXPECT_EQ(open.mode, BarMode::None);
  EXPECT_EQ(open.slide, Slide::Idle);
  EXPECT_FALSE(open.pin || open.spot || open.prev_rect || open.more_colors || open.focus);
  EXPECT_EQ(open.style_tab, StyleTab::Border);
  EXPECT_EQ(open.link_text, "x.org");
}

TEST(BarModes, SlideTakesItsTimeAndEasesOut) {
  struct Case {
    Slide slide;
    bool reduced;
    double elapsed;
    double t;
  };
  const std::vector<Case> cases{
      {Slide::Forward, false, 0.1, 0.5},  {Slide::Forward, false, 0.2, 1},  {Slide::Back, false, 0.075, 0.5},
      {Slide::Back, false, 0.15, 1},      {Slide::Forward, true, 0.05, 0.5}, {Slide::Back, true, 0.05, 0.5},
      {Slide::Back, true, 0.5, 1},        {Slide::Idle, false, 0, 1},       {Slide::Forward, false, -1, 0},
  };
  for (const Case& c : cases) {
    bar::State s;
    s.slide = c.slide;
    s.since = 10;
    const bar::Progress p = bar::progress(s, 10 + c.elapsed, c.reduced);
    EXPECT_NEAR(p.t, c.t, 1e-9) << static_cast<int>(c.slide) << " " << c.reduced << " " << c.elapsed;
    const double u = c.t - 1;
    EXPECT_NEAR(p.e, 1 + u * u * u, 1e-9);
  }
  bar::State half;
  half.slide = Slide::Forward;
  EXPECT_NEAR(bar::progress(half, 0.1, false).e, 0.875, 1e-9);
}

// [Placement]

const toolkit::Rect kCanvas{{0, 0}, {1000, 800}};
const ImVec2 kSize{380, 46};

TEST(BarPlacement, TopicBarPrefersAboveThenBelowAndKeepsNearTies) {
  const toolkit::Rect topic{{400, 400}, {500, 430}};
  // Centred above: candidate 1's rectangle is (260, 342)-(640, 388).
  struct Case {
    const char* what;
    toolkit::Rect topic;
    std::vector<Neighbour> others;
    Pin expected;
  };
  const std::vector<Case> cases{
      {"nothing around: centred above, hanging from its bottom-left corner", topic, {}, {{260, 388}, {0, 1}}},
      {"near the canvas top the bar is pushed onto the topic, so below wins",
       {{400, 60}, {500, 90}}, {}, {{260, 102}, {0, 0}}},
      {"a neighbour covering less than a point more keeps the earlier candidate", topic,
       {{{{260, 387.5f}, {261, 388}}, false}}, {{260, 388}, {0, 1}}},
      {"a neighbour covering more moves the bar below", topic,
       {{{{260, 386}, {261, 388}}, false}}, {{260, 442}, {0, 0}}},
      {"a child weighs three times as much, so the same corner moves the bar below", topic,
       {{{{260, 387.5f}, {261, 388}}, true}}, {{260, 442}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pin p = bar::place_topic_bar(c.topic, kSize, kCanvas, c.others);
    EXPECT_FLOAT_EQ(p.pos.x, c.expected.pos.x);
    EXPECT_FLOAT_EQ(p.pos.y, c.expected.pos.y);
    EXPECT_EQ(p.pivot.x, c.expected.pivot.x);
    EXPECT_EQ(p.pivot.y, c.expected.pivot.y);
  }
}

// A free place further off than the usual gap reads as another topic's bar (the root's,
// say, or that of the row of topics it stands over): the bar stays by its topic over a
// neighbour.
TEST(BarPlacement, AFreePlaceTooFarOffIsNotTaken) {
  const toolkit::Rect topic{{400, 400}, {500, 430}};
  // Rows of topics above and below, and neighbours on both sides: the nearest free place
  // lies past the rows.
  const auto rows = [](std::vector<float> ys) {
    std::vector<Neighbour> crowd;
    for (float x = 0; x < 1000; x += 120)
      for (const float y : ys) crowd.push_back({{{x, y}, {x + 100, y + 30}}, false});
    crowd.push_back({{{200, 400}, {380, 430}}, false});
    crowd.push_back({{{520, 400}, {700, 430}}, false});
    return crowd;
  };
  struct Case {
    const char* what;
    std::vector<Neighbour> others;
  };
  const std::vector<Case> cases{
      {"two rows above and below: over 64 points off", rows({300, 350, 450, 500})},
      {"one row above and below: 50 points off, past the row", rows({350, 450})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pin p = bar::place_topic_bar(topic, kSize, kCanvas, c.others);
    const ImVec2 min{p.pos.x - p.pivot.x * kSize.x, p.pos.y - p.pivot.y * kSize.y};
    const toolkit::Rect r{min, {min.x + kSize.x, min.y + kSize.y}};
    EXPECT_TRUE(bar::beside(topic, r)) << r.min.x << ", " << r.min.y;
  }
}

// A topic among its siblings and cousins near the right edge, as the sample map lays
// them out: every place at the usual gap covers a neighbour, and the nearest free place
// lies off its corner, over its parent toward the root, where it reads as the parent's
// bar. The bar stays at the usual gap facing its topic, over a part of a neighbour.
TEST(BarPlacement, WithNoFreePlaceByItsTopicTheBarFacesItOverANeighbour) {
  const auto square = [](float x, float y) { return toolkit::Rect{{x - 14, y - 14}, {x + 14, y + 14}}; };
  const auto topics = [](std::vector<toolkit::Rect> rects) {
    std::vector<Neighbour> out;
    for (const toolkit::Rect& r : rects) out.push_back({r, false});
    return out;
  };
  struct Case {
    const char* what;
    toolkit::Rect canvas;
    toolkit::Rect topic;
    ImVec2 size;
    std::vector<Neighbour> others;
    std::vector<toolkit::Rect> keep_clear;  // the topic's add buttons
  };
  const std::vector<Case> cases{
      {"760 x 520, the second outcome under its parent", {{0, 0}, {760, 520}}, {{612, 210}, {690, 238}}, {345, 40},
       topics({{{612, 174}, {690, 202}}, {{645, 244}, {700, 272}}, {{530, 194}, {575, 214}},
               {{310, 236}, {455, 284}}, {{530, 284}, {608, 304}}, {{645, 284}, {690, 304}}}),
       {square(709, 223), square(592, 237)}},
      {"1280 x 800, the first milestone", {{0, 0}, {1280, 800}}, {{1046, 376}, {1133, 424}}, {344, 40},
       topics({{{1000, 330}, {1110, 366}}, {{1000, 275}, {1110, 311}}, {{870, 300}, {940, 330}},
               {{532, 364}, {754, 438}}, {{870, 436}, {990, 470}}, {{1050, 440}, {1105, 476}},
               {{1055, 495}, {1130, 530}}}),
       {square(1150, 400), square(1028, 419)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pin p = bar::place_topic_bar(c.topic, c.size, c.canvas, c.others, c.keep_clear);
    const ImVec2 min{p.pos.x - p.pivot.x * c.size.x, p.pos.y - p.pivot.y * c.size.y};
    const toolkit::Rect r{min, {min.x + c.size.x, min.y + c.size.y}};
    const std::string at = std::to_string(r.min.x) + ", " + std::to_string(r.min.y);
    EXPECT_TRUE(bar::beside(c.topic, r)) << at;
    // Along the topic: above or below it over at least 40 points of its width, or beside
    // it along half its height.
    const float columns = std::min(r.max.x, c.topic.max.x) - std::max(r.min.x, c.topic.min.x);
    const float rows = std::min(r.max.y, c.topic.max.y) - std::max(r.min.y, c.topic.min.y);
    EXPECT_TRUE(columns >= 39 || rows >= c.topic.height() / 2) << at;
    for (const toolkit::Rect& k : c.keep_clear) {
      EXPECT_FALSE(r.min.x < k.max.x && k.min.x < r.max.x && r.min.y < k.max.y && k.min.y < r.max.y) << at;
    }
  }
}

// A topic at the left among its siblings at 1280 x 800: every usual place covers a
// neighbour; a free place past its add button, further off than the usual gap, has no
// other topic nearer to it than that button (the root's corner touches it, as the
// button does), so it reads as the topic's bar and is taken.
TEST(BarPlacement, AFreePlaceNearestItsOwnTopicIsTaken) {
  const auto square = [](float x, float y) { return toolkit::Rect{{x - 14, y - 14}, {x + 14, y + 14}}; };
  const toolkit::Rect topic{{145, 404}, {297, 452}};
  std::vector<Neighbour> others;
  for (const toolkit::Rect& r : std::vector<toolkit::Rect>{{{165, 358}, {290, 384}}, {{355, 385}, {415, 412}},
                                                           {{163, 468}, {235, 494}}, {{305, 494}, {412, 522}},
                                                           {{165, 302}, {290, 328}}, {{532, 364}, {754, 438}},
                                                           {{355, 274}, {415, 300}}, {{180, 522}, {235, 548}}})
    others.push_back({r, false});
  const std::vector<toolkit::Rect> buttons{square(127, 427), square(313, 447)};
  const ImVec2 size{344, 40};
  const Pin p = bar::place_topic_bar(topic, size, {{0, 0}, {1280, 800}}, others, buttons);
  const ImVec2 min{p.pos.x - p.pivot.x * size.x, p.pos.y - p.pivot.y * size.y};
  const toolkit::Rect r{min, {min.x + size.x, min.y + size.y}};
  const auto overlaps = [](const toolkit::Rect& a, const toolkit::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
  };
  const std::string at = std::to_string(r.min.x) + ", " + std::to_string(r.min.y);
  EXPECT_FALSE(overlaps(r, topic)) << at;
  for (const Neighbour& n : others) EXPECT_FALSE(overlaps(r, n.rect)) << at << " covers " << n.rect.min.x;
  for (const toolkit::Rect& k : buttons) EXPECT_FALSE(overlaps(r, k)) << at;
}

TEST(BarPlacement, WhereEveryUsualPlaceHidesSomethingTheNearestFreePlaceIsTaken) {
  const toolkit::Rect topic{{400, 400}, {500, 430}};
  const auto overlaps = [](const toolkit::Rect& a, const toolkit::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
  };
  // Neighbours on both sides, and above and below the topic two small ones, 570 apart,
  // that each of the usual places above, below and at the corners meets: between them,
  // off the usual places, the bar stands whole at the usual gap.
  std::vector<Neighbour> crowd{{{{200, 400}, {380, 430}}, false}, {{{520, 400}, {700, 430}}, false}};
  for (const float y : {350.0f, 450.0f}) {
    crowd.push_back({{{250, y}, {270, y + 30}}, false});
    crowd.push_back({{{820, y}, {840, y + 30}}, false});
  }
  std::vector<Neighbour> row_below = crowd;
  row_below.resize(4);
  row_below.push_back({{{0, 450}, {1000, 480}}, false});
  struct Case {
    const char* what;
    std::vector<Neighbour> others;
    std::vector<toolkit::Rect> keep_clear;
  };
  const std::vector<Case> cases{
      {"an add button under the place above: the bar goes below", {}, {{{436, 374}, {464, 402}}}},
      {"the sibling button below and the place above both taken", {{{{300, 340}, {600, 388}}, false}},
       {{{436, 438}, {464, 466}}}},
      {"crowded all round, a row below: above, between two neighbours", row_below, {}},
      {"crowded, and a panel over the place above: below, between two neighbours", crowd,
       {{{200, 250}, {700, 390}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pin p = bar::place_topic_bar(topic, kSize, kCanvas, c.others, c.keep_clear);
    const ImVec2 min{p.pos.x - p.pivot.x * kSize.x, p.pos.y - p.pivot.y * kSize.y};
    const toolkit::Rect r{min, {min.x + kSize.x, min.y + kSize.y}};
    EXPECT_FALSE(overlaps(r, topic));
    for (const Neighbour& n : c.others) EXPECT_FALSE(overlaps(r, n.rect)) << n.rect.min.x << "," << n.rect.min.y;
    for (const toolkit::Rect& k : c.keep_clear) EXPECT_FALSE(overlaps(r, k)) << k.min.x << "," << k.min.y;
    const toolkit::Rect room = bar::bar_room(kCanvas);
    EXPECT_TRUE(r.min.x >= room.min.x && r.min.y >= room.min.y && r.max.x <= room.max.x && r.max.y <= room.max.y);
    // By its topic, at the usual gap.
    EXPECT_TRUE(bar::beside(topic, r)) << r.min.x << ", " << r.min.y;
  }
}

// A narrow topic near the top-left corner with a row of topics right under it: above is
// out of the canvas, below is taken, and so are the usual places on the right. The free place beside it, at the usual gap, is
// nearer edge to edge than the one under the row, though the latter's centre is nearer
// the topic's (the bar is much wider than the topic).
TEST(BarPlacement, TheFreePlaceNearestEdgeToEdgeIsTakenNotTheNearestCentre) {
  const toolkit::Rect topic{{20, 80}, {100, 110}};
  // The row, and a sliver of a topic that takes the usual places on the right.
  const std::vector<Neighbour> row{{{{0, 130}, {600, 160}}, false}, {{{300, 70}, {320, 75}}, false}};
  const Pin p = bar::place_topic_bar(topic, kSize, kCanvas, row);
  const ImVec2 min{p.pos.x - p.pivot.x * kSize.x, p.pos.y - p.pivot.y * kSize.y};
  const toolkit::Rect r{min, {min.x + kSize.x, min.y + kSize.y}};
  const auto overlaps = [](const toolkit::Rect& a, const toolkit::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
  };
  EXPECT_FALSE(overlaps(r, topic));
  for (const Neighbour& n : row) EXPECT_FALSE(overlaps(r, n.rect));
  const float dx = std::max({r.min.x - topic.max.x, topic.min.x - r.max.x, 0.0f});
  const float dy = std::max({r.min.y - topic.max.y, topic.min.y - r.max.y, 0.0f});
  EXPECT_LE(std::max(dx, dy), bar::kTopicGap + 0.5f) << "the bar stands at " << r.min.x << "," << r.min.y;
}

TEST(BarPlacement, ConnectionBarSitsOverTheLineOrUnderItNearTheTop) {
  struct Case {
    ImVec2 mid;
    bool labelled;
    std::vector<toolkit::Rect> handles;
    Pin expected;
  };
  const std::vector<Case> cases{
      {{500, 400}, false, {}, {{500, 388}, {0.5f, 1}}},
      {{500, 400}, true, {}, {{500, 378}, {0.5f, 1}}},
      {{500, 100}, false, {}, {{500, 112}, {0.5f, 0}}},
      {{500, 128}, false, {}, {{500, 140}, {0.5f, 0}}},  // its top would be exactly 70: under
      {{500, 129}, false, {}, {{500, 117}, {0.5f, 1}}},
      {{500, 138}, true, {}, {{500, 160}, {0.5f, 0}}},
      {{500, 139}, true, {}, {{500, 117}, {0.5f, 1}}},
      // A bend handle moved off the middle by the label lies under the bar: the bar
      // stands clear of its reach.
      {{500, 400}, true, {{{580, 360}, {600, 380}}}, {{500, 356}, {0.5f, 1}}},
      // Two handles one above the other: clear of both.
      {{500, 400}, false, {{{480, 370}, {500, 390}}, {{520, 340}, {540, 360}}}, {{500, 336}, {0.5f, 1}}},
      // Handles far to the side of the bar's width do not move it.
      {{500, 400}, false, {{{800, 370}, {820, 390}}}, {{500, 388}, {0.5f, 1}}},
      // Near the top: below the line, and below the handle there.
      {{500, 100}, false, {{{490, 105}, {510, 125}}}, {{500, 129}, {0.5f, 0}}},
  };
  for (const Case& c : cases) {
    const Pin p = bar::place_connection_bar(c.mid, c.labelled, kSize, kCanvas, c.handles);
    EXPECT_EQ(p, c.expected) << c.mid.y << " " << c.labelled << " " << c.handles.size() << ": " << p.pos.y;
  }
}

TEST(BarPlacement, FittingKeepsTheBarInTheCanvasAndOffTheViewBar) {
  const toolkit::Rect room = bar::bar_room(kCanvas);  // (8, 70)-(992, 792)
  const toolkit::Rect view_bar{{800, 740}, {984, 784}};
  const std::vector<toolkit::Rect> panels{view_bar};
  struct Case {
    const char* what;
    Pin pin;
    ImVec2 size;
    bool keep_top;
    toolkit::Rect expected;
  };
  const std::vector<Case> cases{
      {"fits: as pinned", {{100, 300}, {0, 1}}, {320, 200}, false, {{100, 100}, {420, 300}}},
      {"a tool hanging above a topic near the top comes down below the tool bar", {{100, 150}, {0, 1}},
       {320, 300}, false, {{100, 70}, {420, 370}}},
      {"a tool below a topic near the bottom comes up into the canvas", {{100, 600}, {0, 0}}, {320, 300}, false,
       {{100, 492}, {420, 792}}},
      {"over the view bar: the smaller move, here up", {{700, 600}, {0, 0}}, {200, 150}, false,
       {{700, 582}, {900, 732}}},
      {"over the view bar: the smaller move, here left", {{600, 330}, {0, 0}}, {200, 460}, false,
       {{592, 330}, {792, 790}}},
      {"taller than the room: at its top, scrolling, its scrollbar beside the content", {{100, 400}, {0, 0}},
       {320, 900}, false, {{100, 70}, {428, 792}}},
      {"past the right edge: moved left", {{900, 300}, {0, 0}}, {320, 100}, false, {{672, 300}, {992, 400}}},
      {"kept top: it scrolls instead of moving up", {{100, 500}, {0, 0}}, {320, 400}, true,
       {{100, 500}, {428, 792}}},
      {"kept top over the view bar: cut above it", {{820, 500}, {0, 0}}, {160, 300}, true,
       {{820, 500}, {988, 732}}},
      {"cut at the right edge: moved left by its scrollbar, off the window's edge", {{672, 100}, {0, 0}},
       {320, 900}, true, {{664, 100}, {992, 732}}},
      {"kept top with too little room below: moves up after all", {{100, 700}, {0, 0}}, {320, 400}, true,
       {{100, 392}, {420, 792}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bar::Fitted fit = bar::fit_bar(c.pin, c.size, room, panels, c.keep_top);
    EXPECT_FLOAT_EQ(fit.rect.min.x, c.expected.min.x);
    EXPECT_FLOAT_EQ(fit.rect.min.y, c.expected.min.y);
    EXPECT_FLOAT_EQ(fit.rect.max.x, c.expected.max.x);
    EXPECT_FLOAT_EQ(fit.rect.max.y, c.expected.max.y);
    EXPECT_FLOAT_EQ(fit.max_height, c.expected.height());
  }
}

// Find's list of hits hangs from the tool bar at the top right: a bar under it that can
// move neither up nor left past it goes below it, whole, rather than squeezed above.
TEST(BarPlacement, FittingMovesTheBarBelowAListThatHangsFromTheTop) {
  const toolkit::Rect room = bar::bar_room(kCanvas);  // (8, 70)-(992, 792)
  const std::vector<toolkit::Rect> panels{{{250, 60}, {744, 362}}};
  const bar::Fitted fit = bar::fit_bar({{300, 250}, {0, 0}}, {354, 46}, room, panels, false);
  EXPECT_FLOAT_EQ(fit.rect.min.x, 300);
  EXPECT_FLOAT_EQ(fit.rect.min.y, 362 + bar::kPanelGap);
  EXPECT_FLOAT_EQ(fit.max_height, 46);
}

// [Frames]

class BarFrames : public EditorFrames {
 protected:
  void SetUp() override {
    select("Alpha");
    h.settle();
  }
  bool click(std::string_view name) { return h.click(name); }
  // Clicks a control and stops after the frame of the release.
  void tap(std::string_view name) {
    const auto* node = h.find(name);
    ASSERT_NE(node, nullptr) << name;
    h.move(node->rect.center());
    h.frame();
    h.press();
    h.frame();
    h.release();
    h.frame();
  }
  // Alpha selected afresh, so that its bar is placed anew, with the topic's top-left
  // corner at `at` on screen at `zoom`; the pointer is off the window.
  void select_alpha_at(ImVec2 at, float zoom) {
    select("Beta");
    h.leave();
    h.settle();
    const LayoutBox* box = editor.canvas().layout().box(topic(map, "Alpha"));
    ASSERT_NE(box, nullptr);
    editor.view.zoom = zoom;
    editor.view.pan = {at.x - zoom * box->x, at.y - zoom * box->y};
    select("Alpha");
    h.settle();
    h.settle();
  }
};

TEST_F(BarFrames, ToolOpensWithASlideAndTheGhostFadesOutDisabled) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
    h.motion().reduced = reduced;
    tap("Style");
    EXPECT_EQ(editor.bar.mode, BarMode::Style);
    EXPECT_EQ(editor.bar.slide, Slide::Forward);
    ASSERT_TRUE(editor.bar.prev_rect);  // the buttons, going out

    // On the way: the buttons are still there as a disabled ghost.
    h.advance(0.03);
    h.frame();
    const auto* ghost = h.find("Style");
    ASSERT_NE(ghost, nullptr);
    EXPECT_FALSE(ghost->enabled);
    EXPECT_NE(h.find("Back"), nullptr);

    h.settle();
    EXPECT_EQ(editor.bar.slide, Slide::Idle);
    EXPECT_EQ(h.find("Style"), nullptr);

    // Back, then Esc from the next tool: both slide back to the buttons.
    tap("Back");
    EXPECT_EQ(editor.bar.mode, BarMode::None);
    EXPECT_EQ(editor.bar.slide, Slide::Back);
    h.settle();
    ASSERT_TRUE(click("Emoji"));
    h.key(Key::Escape);
    h.frame();
    EXPECT_EQ(editor.bar.mode, BarMode::None);
    EXPECT_EQ(editor.bar.prev_mode, BarMode::Emoji);
    EXPECT_EQ(editor.bar.slide, Slide::Back);
    h.settle();
    EXPECT_EQ(editor.bar.slide, Slide::Idle);
  }
}

TEST_F(BarFrames, AnotherTopicShowsItsBarAtRestAtOnce) {
  ASSERT_TRUE(click("Emoji"));
  h.leave();
  h.settle();
  ASSERT_TRUE(editor.bar.pin);
  select("Beta");
  h.frame();
  EXPECT_EQ(editor.bar.mode, BarMode::None);
  EXPECT_EQ(editor.bar.slide, Slide::Idle);
  EXPECT_FALSE(editor.bar.pin);
  EXPECT_NE(h.find("Emoji"), nullptr);
  ASSERT_TRUE(editor.bar.spot);
  EXPECT_EQ(editor.bar.spot->topic, topic(map, "Beta"));
}

TEST_F(BarFrames, UndoFromTheToolBarNeverShowsTheOldTopicsTool) {
  // A topic that the next Undo takes away again, with a tool open on it.
  const NodeId alpha = topic(map, "Alpha");
  with_edits([&](Edits& e) { e.edit([&](MindMap& m) { m.insert_child(alpha, std::nullopt, "Gone"); }); });
  select("Gone");
  h.settle();
  ASSERT_TRUE(click("Emoji"));
  h.advance(1);
  h.settle();
  ASSERT_NE(h.find("Back"), nullptr);

  // The frame of the Undo: the selection is dropped after the keep-in-view step; no bar
  // is drawn later in that frame, not even the root's.
  const auto* undo = h.find("Undo");
  ASSERT_NE(undo, nullptr);
  h.move(undo->rect.center());
  h.frame();
  h.press();
  h.frame();
  h.release();
  h.frame();
  EXPECT_FALSE(editor.selection.primary);
  EXPECT_EQ(editor.bar.mode, BarMode::None);
  EXPECT_EQ(h.find("Back"), nullptr);
  EXPECT_EQ(h.find("Add child"), nullptr);
}

TEST_F(BarFrames, AVanishedTopicOrConnectionShowsNoBar) {
  // A topic taken away under the editor (a remote change): its bar goes, and no other
  // topic's bar takes its place.
  const NodeId beta = topic(map, "Beta");
  select("Beta");
  h.settle();
  ASSERT_NE(h.find("Add child"), nullptr);
  map.remove(beta);
  h.settle();
  EXPECT_FALSE(editor.selection.primary);
  EXPECT_EQ(h.find("Add child"), nullptr);
  EXPECT_FALSE(editor.bar.spot && editor.bar.spot->topic == map.root);

  // Likewise a selected connection that is gone.
  const std::optional<ConnectionId> c = map.connect(topic(map, "One"), topic(map, "Two"));
  ASSERT_TRUE(c);
  editor.selection.primary.reset();
  editor.selection.connection = c;
  h.settle();
  ASSERT_NE(h.find("Delete connection"), nullptr);
  map.connections.clear();
  h.settle();
  EXPECT_FALSE(editor.selection.connection);
  EXPECT_EQ(h.find("Delete connection"), nullptr);
  EXPECT_EQ(h.find("Add child"), nullptr);
}

TEST_F(BarFrames, WhereAPlaceThatCoversNoTopicExistsTheBarCoversNone) {
  // Every topic of the map in turn, at two zooms: the drawn bar covers a topic only when
  // each of the twelve places would cover one.
  const auto overlaps = [](const toolkit::Rect& a, const toolkit::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
  };
  const toolkit::Rect canvas{{0, 0}, {1000, 800}};
  for (const float zoom : {1.0f, 2.0f}) {
    for (const char* text : {"Plan", "Alpha", "Beta", "One", "Two"}) {
      SCOPED_TRACE(std::string(text) + " at zoom " + std::to_string(zoom));
      editor.view.zoom = zoom;
      select(text);
      h.leave();
      h.settle();
      h.settle();  // once more for the bar's own size
      ASSERT_TRUE(editor.bar.spot);
      std::vector<toolkit::Rect> topics;
      for (const auto& [id, box] : editor.canvas().layout().boxes)
        topics.push_back(editor.view.transform().to_screen(box));
      const toolkit::Rect own = editor.view.transform().to_screen(*editor.canvas().layout().box(topic(map, text)));
      bool free_place = false;
      for (const toolkit::Rect& c : bar::candidates(own, editor.bar.size, canvas))
        free_place = free_place || std::none_of(topics.begin(), topics.end(), [&](const auto& t) { return overlaps(c, t); });
      if (!free_place) continue;
      for (const toolkit::Rect& t : topics) EXPECT_FALSE(overlaps(editor.bar.spot->rect, t));
    }
  }
}

TEST_F(BarFrames, PointerNearTheBarKeepsItsSpotWhileTheMapMoves) {
  ASSERT_TRUE(editor.bar.spot);
  const bar::BarSpot before = *editor.bar.spot;
  // Within 8 points of the bar's edge (outside the bar itself).
  h.move({before.rect.max.x + 7.5f, before.rect.center().y});
  h.settle();
  editor.view.pan.x += 30;
  h.settle();
  EXPECT_EQ(editor.bar.spot->pos.x, before.pos.x);
  EXPECT_EQ(editor.bar.spot->pos.y, before.pos.y);

  h.move({before.rect.max.x + 9, before.rect.center().y});
  h.settle();
  EXPECT_NEAR(editor.bar.spot->pos.x, before.pos.x + 30, 0.01);
}

TEST_F(BarFrames, AnOpenToolStaysBesideItsTopicUntilBackAtRest) {
  ASSERT_TRUE(click("Comments"));
  h.leave();
  h.advance(1);
  h.settle();
  // Placed from the topic for the tool's own size, and held by the topic.
  ASSERT_TRUE(editor.bar.pin);
  EXPECT_EQ(editor.bar.pin->mode, BarMode::Comments);
  EXPECT_TRUE(editor.bar.pin->measured);
  const auto topic_rect = [&] {
    return editor.view.transform().to_screen(*editor.canvas().layout().box(topic(map, "Alpha")));
  };
  const toolkit::Rect own = topic_rect();
  const toolkit::Rect before = editor.bar.spot->rect;
  EXPECT_NE(bar::side_of(own, before), bar::Side::Over);

  // The map moves: the tool moves with its topic, on its side at its distance.
  editor.view.pan.y += 40;
  h.settle();
  EXPECT_NEAR(editor.bar.spot->rect.min.x, before.min.x, 0.5);
  EXPECT_NEAR(editor.bar.spot->rect.min.y, before.min.y + 40, 0.5);
  EXPECT_EQ(bar::side_of(topic_rect(), editor.bar.spot->rect), bar::side_of(own, before));

  h.key(Key::Escape);
  h.advance(1);
  h.settle();
  EXPECT_FALSE(editor.bar.pin);
}

TEST_F(BarFrames, TheStyleToolsTabRowStaysUnderThePointerAcrossTabs) {
  // The topic near the top, the tool below it: a taller tab grows away from the topic.
  // (Above it, keeping the top edge would grow it over the topic; it grows upward then.)
  const LayoutBox* box = editor.canvas().layout().box(topic(map, "Alpha"));
  ASSERT_NE(box, nullptr);
  editor.view.zoom = 1;
  editor.view.pan = {400 - box->x, 110 - box->y};
  h.settle();
  // The pointer stays on the bar throughout, as a person clicks one tab after another.
  ASSERT_TRUE(click("Style"));
  h.advance(1);
  h.settle();
  h.settle();
  const auto* first = h.find("Tab: Color");
  ASSERT_NE(first, nullptr);
  const float row = first->rect.min.y;
  std::vector<float> heights{editor.bar.size.y};
  for (const char* tab : {"Tab: Line", "Tab: Shape", "Tab: Border", "Tab: Fill", "Tab: Color"}) {
    SCOPED_TRACE(tab);
    ASSERT_TRUE(click(tab));
    h.advance(1);
    h.settle();
    h.settle();
    const auto* now = h.find(tab);
    ASSERT_NE(now, nullptr);
    EXPECT_NEAR(now->rect.min.y, row, 0.5f) << "the tab row moved";
    heights.push_back(editor.bar.size.y);
  }
  // The tabs differ in height, so a bar that kept its bottom edge would have moved them.
  EXPECT_GT(*std::max_element(heights.begin(), heights.end()), *std::min_element(heights.begin(), heights.end()) + 20);
}

TEST_F(BarFrames, ATallToolStaysInsideTheCanvasAndOffTheViewBar) {
  const toolkit::Rect canvas{{0, 0}, {1000, 800}};
  const toolkit::Rect room = bar::bar_room(canvas);
  const auto inside_and_clear = [&] {
    const ImGuiWindow* w = ImGui::FindWindowByName("editor-context-bar");
    ASSERT_NE(w, nullptr);
    const toolkit::Rect r{w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
    EXPECT_GE(r.min.y, room.min.y - 0.5f) << "under the tool bar";
    EXPECT_LE(r.max.y, room.max.y + 0.5f) << "past the canvas bottom";
    EXPECT_GE(r.min.x, room.min.x - 0.5f);
    EXPECT_LE(r.max.x, room.max.x + 0.5f);
    const std::optional<toolkit::Rect> view_bar = toolbar::view_bar_rect();
    ASSERT_TRUE(view_bar);
    const bool over = r.min.x < view_bar->max.x && view_bar->min.x < r.max.x && r.min.y < view_bar->max.y &&
                      view_bar->min.y < r.max.y;
    EXPECT_FALSE(over) << "over the view bar";
    const auto* back = h.find("Back");
    ASSERT_NE(back, nullptr);
    EXPECT_GE(back->rect.min.y, room.min.y - 0.5f);
  };
  struct Case {
    const char* what;
    const char* tool;
    ImVec2 topic_at;  // where the topic's top-left corner is brought on screen
  };
  // Near the top the buttons hang above the topic and a tall tool grows upward from
  // there; near the bottom right the buttons stand below it, by the view bar.
  const Case cases[] = {
      {"attachments near the top", "Attachments", {400, 140}},
      {"image near the top", "Image", {400, 140}},
      {"attachments at the bottom right", "Attachments", {860, 690}},
      {"image at the bottom right", "Image", {860, 690}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(select_alpha_at(c.topic_at, 1));
    // Opened with the pointer still on the bar, then with the pointer gone.
    ASSERT_TRUE(click(c.tool));
    h.advance(1);
    h.settle();
    h.settle();
    inside_and_clear();
    h.leave();
    h.settle();
    h.settle();
    inside_and_clear();
    h.key(Key::Escape);
    h.advance(1);
    h.settle();
  }
}

// A comment typed with the pointer on its field makes the tool grow (the composer opens
// up). Wherever the topic stands, with little or much room above and below it, the tool
// grows beside it, frame after frame, and never over it.
TEST_F(BarFrames, AToolGrowingUnderThePointerNeverCoversItsTopic) {
  const auto topic_rect = [&] {
    return editor.view.transform().to_screen(*editor.canvas().layout().box(topic(map, "Alpha")));
  };
  const auto overlaps = [](const toolkit::Rect& a, const toolkit::Rect& b) {
    return a.min.x < b.max.x - 0.5f && b.min.x < a.max.x - 0.5f && a.min.y < b.max.y - 0.5f &&
           b.min.y < a.max.y - 0.5f;
  };
  struct Case {
    ImVec2 topic_at;  // the topic's top-left corner on screen, at twice the size
  };
  const Case cases[] = {{{400, 150}}, {{400, 200}}, {{400, 250}}, {{400, 330}}, {{30, 250}}, {{760, 560}},
                        {{400, 640}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.topic_at.x) + ", " + std::to_string(c.topic_at.y));
    editor.bar.comment_text.clear();
    ASSERT_NO_FATAL_FAILURE(select_alpha_at(c.topic_at, 2));
    ASSERT_TRUE(click("Comments"));
    h.advance(1);
    h.settle();
    h.settle();
    ASSERT_TRUE(editor.bar.spot);
    EXPECT_FALSE(overlaps(editor.bar.spot->rect, topic_rect())) << "placed over its topic";
    const auto* field = h.find("New comment");
    ASSERT_NE(field, nullptr);
    h.click_at(field->rect.center());
    h.type("A comment that makes the composer open up");
    for (int frame = 0; frame < 12; ++frame) {
      h.advance(0.05);
      h.frame();
      EXPECT_FALSE(overlaps(editor.bar.spot->rect, topic_rect())) << "over its topic in frame " << frame;
    }
    h.settle();
    EXPECT_FALSE(overlaps(editor.bar.spot->rect, topic_rect())) << "over its topic once grown";
    h.key(Key::Escape);
    h.key(Key::Escape);
    h.advance(1);
    h.settle();
  }
}

TEST_F(BarFrames, SeveralSelectedTopicsAreCountedAndNoBarWhileAHandleIsDragged) {
  EXPECT_EQ(h.find("2 selected"), nullptr);
  editor.selection.extra = {topic(map, "Beta")};
  h.settle();
  EXPECT_NE(h.find("2 selected"), nullptr);

  editor.interaction.bend_drag = ConnectionId{1};
  h.settle();
  EXPECT_EQ(h.find("Add child"), nullptr);
  editor.interaction.bend_drag.reset();
  h.settle();
  EXPECT_NE(h.find("Add child"), nullptr);
}

TEST_F(BarFrames, FocusRequestIsConsumedOnce) {
  map.node_mut(topic(map, "Alpha"))->link = "https://a.org";
  ASSERT_TRUE(click("Link"));
  EXPECT_EQ(editor.bar.link_text, "https://a.org");
  EXPECT_FALSE(editor.bar.focus);
  EXPECT_TRUE(h.ctx().text_field_focused());

  // Going back: the outgoing link tool is drawn as a ghost and takes the request without
  // the focus.
  h.advance(1);
  h.settle();
  ASSERT_TRUE(click("Back"));
  h.advance(0.05);
  h.frame();
  EXPECT_FALSE(editor.bar.focus);
}

// [Keyboard]

class BarKeys : public BarFrames {
 protected:
  void press(Key key, toolkit::input::Modifiers modifiers = {}) {
    h.key(key, modifiers);
    h.frame();
    h.advance(1);  // past any slide
    h.settle();
  }
  // Presses Tab until the control `name` has the focus (at most 40 times).
  bool tab_to(std::string_view name) {
    for (int i = 0; i < 40; ++i) {
      if (ring_on(name)) return true;
      press(Key::Tab);
    }
    return ring_on(name);
  }
  // Whether the control `name` shows the focus ring: a stroke of the palette's accent
  // along its rectangle, in the bar's window.
  bool ring_on(std::string_view name) {
    const auto* node = h.find(name);
    if (node == nullptr) return false;
    const ImGuiWindow* bar = ImGui::FindWindowByName("editor-context-bar");
    if (bar == nullptr) bar = ImGui::FindWindowByName("editor-connection-bar");
    if (bar == nullptr || bar->DrawList == nullptr) return false;
    // The ring's stroke runs along the rectangle's edges, inside it.
    const toolkit::Rect r = node->rect;
    int on_edge = 0;
    for (const ImDrawVert& v : bar->DrawList->VtxBuffer) {
      if (v.col != palette.accent) continue;
      const bool inside = v.pos.x >= r.min.x - 1 && v.pos.x <= r.max.x + 1 && v.pos.y >= r.min.y - 1 &&
                          v.pos.y <= r.max.y + 1;
      const bool edge = std::abs(v.pos.x - r.min.x) < 4 || std::abs(v.pos.x - r.max.x) < 4 ||
                        std::abs(v.pos.y - r.min.y) < 4 || std::abs(v.pos.y - r.max.y) < 4;
      if (inside && edge) ++on_edge;
    }
    return on_edge >= 8;
  }
};

TEST_F(BarKeys, TabWalksTheBarAndEnterOpensATool) {
  // Without the bar's focus the canvas keys act: Tab adds a child.
  const std::size_t before = map.children(topic(map, "Alpha")).size();
  EXPECT_FALSE(bar::keyboard_focused(h.ctx()));

  // F6 moves into the bar at its first control; the canvas no longer sees Tab.
  press(Key::F6);
  EXPECT_TRUE(bar::keyboard_focused(h.ctx()));
  EXPECT_TRUE(ring_on("Add child"));
  press(Key::Tab);
  EXPECT_TRUE(ring_on("Style"));
  EXPECT_FALSE(ring_on("Add child"));
  EXPECT_EQ(map.children(topic(map, "Alpha")).size(), before);
  press(Key::Tab, toolkit::input::Modifiers::shift_only());
  EXPECT_TRUE(ring_on("Add child"));
  press(Key::Tab, toolkit::input::Modifiers::shift_only());  // wraps to the last
  EXPECT_TRUE(ring_on("More options"));
  press(Key::Tab);
  press(Key::Tab);

  // Enter clicks the focused control; the focus moves to the tool that opened.
  press(Key::Enter);
  EXPECT_EQ(editor.bar.mode, BarMode::Style);
  EXPECT_TRUE(bar::keyboard_focused(h.ctx()));
  EXPECT_TRUE(ring_on("Back"));
  EXPECT_EQ(map.children(topic(map, "Alpha")).size(), before);

  // Space on Back returns to the buttons; Escape gives the keyboard back to the canvas.
  press(Key::Space);
  EXPECT_EQ(editor.bar.mode, BarMode::None);
  EXPECT_TRUE(bar::keyboard_focused(h.ctx()));
  press(Key::Escape);
  EXPECT_FALSE(bar::keyboard_focused(h.ctx()));
  EXPECT_FALSE(ring_on("Add child"));
  press(Key::Tab);
  EXPECT_EQ(map.children(topic(map, "Alpha")).size(), before + 1);
}

TEST_F(BarKeys, ArrowsStepWithinASegmentTrackAndASwatchRow) {
  ASSERT_TRUE(click("Style"));
  h.advance(1);
  h.settle();
  press(Key::F6);
  ASSERT_TRUE(tab_to("Tab: Color"));
  press(Key::Right);
  EXPECT_TRUE(ring_on("Tab: Fill"));
  press(Key::Left);
  press(Key::Left);  // wraps within the track
  EXPECT_TRUE(ring_on("Tab: Line"));
  press(Key::Enter);
  EXPECT_EQ(editor.bar.style_tab, StyleTab::Line);

  ASSERT_TRUE(tab_to("Tab: Color"));
  press(Key::Enter);
  ASSERT_EQ(editor.bar.style_tab, StyleTab::Color);
  ASSERT_TRUE(tab_to("Branch color automatic"));
  press(Key::Right);
  EXPECT_TRUE(ring_on("Branch color #4F6BFF"));
  press(Key::Down);
  EXPECT_TRUE(ring_on("Branch color #9B6BF2"));
  press(Key::Space);
  EXPECT_EQ(map.node(topic(map, "Alpha"))->style.color, (Rgb{0x9B, 0x6B, 0xF2}));
  // The arrows stay in the row: the canvas does not move the selection.
  EXPECT_EQ(editor.selection.primary, topic(map, "Alpha"));
}

TEST_F(BarKeys, ATabFromAToolFieldMovesOnAndAPressEndsTheButtonFocus) {
  map.node_mut(topic(map, "Alpha"))->link = "https://a.org";
  h.key(Key::K, toolkit::input::Modifiers::cmd());
  h.frame();
  h.advance(1);
  h.settle();
  ASSERT_EQ(editor.bar.mode, BarMode::Link);
  ASSERT_TRUE(h.ctx().text_field_focused());
  EXPECT_TRUE(bar::keyboard_focused(h.ctx()));
  press(Key::Tab);
  EXPECT_FALSE(h.ctx().text_field_focused());
  EXPECT_TRUE(bar::keyboard_focused(h.ctx()));

  // A pointer press anywhere ends a button's focus.
  h.move({5, 400});
  h.press();
  h.frame();
  h.release();
  h.frame();
  EXPECT_FALSE(bar::keyboard_focused(h.ctx()));
}

TEST_F(BarFrames, TooltipsAreDrawnOverTheBar) {
  // Hover a bar button: its tooltip's draw list comes after the bar's in the frame's draw
  // data, so it is painted on top of it.
  const auto* style = h.find("Style");
  ASSERT_NE(style, nullptr);
  h.move(style->rect.center());
  h.advance(1);
  h.settle();
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  const ImGuiWindow* bar = ImGui::FindWindowByName("editor-context-bar");
  ASSERT_NE(bar, nullptr);
  int bar_at = -1, tip_at = -1;
  for (int i = 0; i < data->CmdListsCount; ++i) {
    if (data->CmdLists[i] == bar->DrawList) bar_at = i;
    for (const ImGuiWindow* w : GImGui->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && data->CmdLists[i] == w->DrawList) tip_at = i;
  }
  ASSERT_GE(bar_at, 0);
  ASSERT_GE(tip_at, 0) << "no tooltip shown";
  EXPECT_GT(tip_at, bar_at);
}

}  // namespace
}  // namespace vornalith::editor

namespace vornalith::editor {
namespace {

// The root of a flat outline: 100,000 children, or `children`.
MindMap flat_outline(int children = 100'000) {
  MindMap map = MindMap::create(7, "Plan", 0);
  for (int i = 0; i < children; ++i) (void)map.insert_child(map.root, std::nullopt, "Line " + std::to_string(i));
  return map;
}

class ManyChildren : public testing::EditorFrames {
 protected:
  ManyChildren() : EditorFrames(flat_outline()) {}
};

TEST_F(ManyChildren, TheBarsFramesDoNotCopyTheSelectedTopicsChildren) {
#if !VORNALITH_COUNTS_NEW
  GTEST_SKIP() << "the sanitizers keep their own operator new";
#endif
  // The root selected, its bar shown, the view at zoom 1 on it (a screenful of lines).
  editor.selection.primary = map.root;
  h.move({500, 400});
  h.settle();
  for (int i = 0; i < 10 && editor.canvas().layout().boxes.empty(); ++i) {
    ASSERT_TRUE(editor.canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
    h.settle();
  }
  editor.view.zoom = 1;
  editor.view.pan = {500, 400};
  h.settle();
  ASSERT_TRUE(editor.bar.spot.has_value()) << "the bar was not drawn";
  // A frame for the pointer moved a point asks the heap for what it paints and lays out
  // (about half the list's size here, whatever the count), never for a copy of the root's
  // list of children on top.
  const std::size_t children_bytes = map.children(map.root).size() * sizeof(NodeId);
  allocated_here = 0;
  h.move({501, 400});
  h.frame();
  EXPECT_LT(allocated_here, children_bytes);
}

// A flat outline of `children` lines shown whole: the view the fit would give but for its
// floor on the zoom, which a map this tall needs, so that nearly every topic meets the
// bar's room as a box a fraction of a point high. The root selected and its bar drawn,
// the pointer off the window and nobody reading the accessibility tree (so that a frame
// does only what the running app does when nobody listens).
struct WholeFlatOutline {
  explicit WholeFlatOutline(int children)
      : map(flat_outline(children)),
        editor(Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) {
          toolkit::testing::RootWindow root;
          (void)editor.ui(ctx, canvas, map, palette, true, false, nullptr, nullptr);
        }, toolkit::testing::HarnessOptions{.display_size = {1000, 800}}) {
    h.ctx().a11y().set_listening(false);
    editor.selection.primary = map.root;
    h.leave();
    h.settle();
    for (int i = 0; i < 10 && editor.canvas().layout().boxes.size() < map.nodes.size(); ++i) {
      EXPECT_TRUE(editor.canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
      h.settle();
    }
    const view::View whole = view::frame(canvas, editor.canvas().layout().bounds, view::kFitInset, 1e-6f, 1);
    editor.view.zoom = whole.zoom;
    editor.view.pan = whole.pan;
    h.settle();
  }

  // The topics whose box meets the bar's room.
  std::size_t in_room() {
    const render::View v = editor.view.transform();
    const Rect room = bar::bar_room(canvas);
    std::size_t count = 0;
    for (const auto& [id, box] : editor.canvas().layout().boxes) {
      const Rect r = v.to_screen(box);
      count += r.max.x > room.min.x && r.min.x < room.max.x && r.max.y > room.min.y && r.min.y < room.max.y;
    }
    return count;
  }

  // What the heap gave the context bar in one frame that draws it alone over the layout of
  // the editor's last frame, placed afresh (the pointer is not by it). The whole frame
  // paints what shows, which here is every topic.
  std::size_t bar_bytes() {
    std::size_t bytes = 0;
    h.set_ui([&](toolkit::Context& ctx) {
      toolkit::testing::RootWindow root;
      History scratch;
      Frame f(ctx, map, scratch, editor.selection, palette, canvas, true, false, nullptr, nullptr,
              editor.canvas().layout());
      f.canvas = canvas;
      allocated_here = 0;
      bar::topic_bar(editor, f);
      bytes = allocated_here;
    });
    h.frame();
    return bytes;
  }

  Rect canvas{{0, 0}, {1000, 800}};
  MindMap map;
  Editor editor;
  Palette palette = Palette::light();
  toolkit::testing::Harness h;
};

TEST(WholeFlatOutline, PlacingTheBarCostsWhatTheScreenHoldsNotTheTopicsInIt) {
#if !VORNALITH_COUNTS_NEW
  GTEST_SKIP() << "the sanitizers keep their own operator new";
#endif
  // The bar lists the room the topics take in cells of a few points, whatever their
  // number: four times the topics in the same screen cost its frame no more. Listed one
  // by one, they cost it over 100 bytes a topic.
  std::vector<std::size_t> bytes;
  for (const int children : {20'000, 80'000}) {
    SCOPED_TRACE(children);
    WholeFlatOutline shown(children);
    ASSERT_GT(shown.in_room(), static_cast<std::size_t>(children) * 9 / 10) << "the map is not shown whole";
    ASSERT_TRUE(shown.editor.bar.spot.has_value()) << "the bar was not drawn";
    (void)shown.bar_bytes();
    bytes.push_back(shown.bar_bytes());
    // Still where a bar of the root goes: by it, not over it.
    const render::View v = shown.editor.view.transform();
    const Rect root = v.to_screen(*shown.editor.canvas().layout().box(shown.map.root));
    const Rect& drawn = shown.editor.bar.spot->rect;
    EXPECT_FALSE(drawn.min.x < root.max.x && root.min.x < drawn.max.x && drawn.min.y < root.max.y &&
                 root.min.y < drawn.max.y);
  }
  EXPECT_LT(bytes[1], bytes[0] + 16 * 1024) << bytes[0] << " bytes for 20,000 topics";
}

}  // namespace
}  // namespace vornalith::editor
