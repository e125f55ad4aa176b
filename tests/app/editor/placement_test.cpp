// Where an open tool of the context bar stands by its topic: a table of topics, sizes,
// neighbours and earlier places with the side and place each must get, and the hold that
// keeps a tool on its side at its distance while the topic moves or grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/bar.hpp"

namespace vornalith::editor {
namespace {

using bar::Neighbour;
using bar::Side;
using toolkit::Rect;

const Rect kCanvas{{0, 0}, {1000, 800}};  // the bar's room is (8, 70)-(992, 792)
const ImVec2 kTool{317, 300};

// A topic in a window of its own size, a tool of `size` to place by it among `others`
// and clear of `keep_clear`.
struct WindowCase {
  const char* what;
  Rect canvas;
  Rect topic;
  ImVec2 size;
  std::vector<Neighbour> others;
  std::vector<Rect> keep_clear;
  bool clear_of_others = false;  // a place by the topic that covers nothing exists
};

bool overlaps(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

TEST(ToolPlacement, BesideTheTopicOnTheSideWithRoomAndClearOfWhatItWouldHide) {
  struct Case {
    const char* what;
    Rect topic;
    ImVec2 size;
    std::vector<Neighbour> others;
    std::vector<Rect> keep_clear;
    std::optional<Side> prefer;
    std::optional<Rect> kept;
    Side side;                        // the side it must stand on
    bool by_topic;                    // at the usual distance
    std::optional<Rect> expected{};   // the exact place, where it matters
  };
  const Rect middle{{400, 450}, {500, 480}};
  const std::vector<Case> cases{
      {"more room above: above, centred, hanging 12 over the topic", middle, kTool, {}, {}, {}, {}, Side::Above,
       true, Rect{{291.5f, 138}, {608.5f, 438}}},
      {"near the top: below", {{400, 150}, {500, 180}}, kTool, {}, {}, {}, {}, Side::Below, true,
       Rect{{291.5f, 192}, {608.5f, 492}}},
      {"the side it came from is kept while the tool fits there", middle, kTool, {}, {}, Side::Below, {},
       Side::Below, true},
      {"a topic above the middle: beside instead", middle, kTool, {{{{250, 300}, {650, 330}}, false}}, {}, {}, {},
       Side::Below, true},
      {"the bottom-right corner, neighbours above: beside, not over the topic", {{850, 700}, {950, 730}}, kTool,
       {{{{870, 560}, {990, 590}}, false}, {{{870, 640}, {990, 670}}, false}}, {}, {}, {}, Side::Left, true},
      {"an add button under the place above: elsewhere", middle, kTool, {}, {{{436, 420}, {464, 448}}}, {}, {},
       Side::Below, true},
      {"where it stood, clear and whole: there again", middle, kTool, {}, {}, Side::Above,
       Rect{{380, 138}, {697, 438}}, Side::Above, true, Rect{{380, 138}, {697, 438}}},
      {"where it stood far off: placed by the topic afresh", middle, kTool, {}, {}, {},
       Rect{{600, 80}, {917, 380}}, Side::Above, true, Rect{{291.5f, 138}, {608.5f, 438}}},
      {"taller than the room above and below: beside, where it fits whole", {{400, 300}, {500, 330}}, {317, 700},
       {}, {}, {}, {}, Side::Right, true},
      {"taller than the window: beside, where fitting cuts it to the room", {{400, 300}, {500, 330}}, {317, 760},
       {}, {}, {}, {}, Side::Right, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect r = bar::place_tool(c.topic, c.size, kCanvas, c.others, c.keep_clear, c.prefer, c.kept);
    EXPECT_EQ(bar::side_of(c.topic, r), c.side);
    EXPECT_EQ(bar::beside(c.topic, r), c.by_topic);
    EXPECT_FALSE(overlaps(r, c.topic));
    for (const Neighbour& n : c.others) EXPECT_FALSE(overlaps(r, n.rect));
    for (const Rect& k : c.keep_clear) EXPECT_FALSE(overlaps(r, k));
    if (c.expected) {
      EXPECT_FLOAT_EQ(r.min.x, c.expected->min.x);
      EXPECT_FLOAT_EQ(r.min.y, c.expected->min.y);
      EXPECT_FLOAT_EQ(r.max.x, c.expected->max.x);
      EXPECT_FLOAT_EQ(r.max.y, c.expected->max.y);
    }
  }
}

// The small windows (760 x 520, and 800 x 500 points at twice the scale), topics at the
// left and right edges and in the corners among their siblings, and tools taller than the
// room above or below: the tool never covers its own topic while any place by it leaves
// the topic free, even where each such place covers another topic; and it stands by the
// topic, not far off where a place covering nothing happens to be free.
TEST(ToolPlacement, InSmallWindowsAndAtTheEdgesTheToolStandsByItsTopicNeverOverIt) {
  const Rect small{{0, 0}, {760, 520}};  // room (8, 70)-(752, 512)
  const Rect twice{{0, 0}, {800, 500}};  // room (8, 70)-(792, 492)
  // A column of siblings 120 x 30, 46 apart, at `x` from the room's top to its bottom,
  // leaving out the one at `skip`, and their parent to the side.
  const auto column = [](float x, float skip, float parent_x) {
    std::vector<Neighbour> out;
    for (float y = 74; y < 500; y += 46)
      if (std::abs(y - skip) > 1) out.push_back({{{x, y}, {x + 120, y + 30}}, false});
    out.push_back({{{parent_x, 254}, {parent_x + 110, 284}}, false});
    return out;
  };
  // Topics everywhere in a grid 150 x 50, but for the cell of the topic at `at`.
  const auto crowd = [](const Rect& canvas, ImVec2 at) {
    std::vector<Neighbour> out;
    for (float y = 74; y + 30 < canvas.max.y; y += 50)
      for (float x = 10; x + 120 < canvas.max.x; x += 150)
        if (std::abs(x - at.x) > 1 || std::abs(y - at.y) > 1) out.push_back({{{x, y}, {x + 120, y + 30}}, false});
    return out;
  };
  using Case = WindowCase;
  const ImVec2 image{317, 262}, attachments{317, 236}, emoji{317, 190}, style{317, 380}, note{317, 96};
  const std::vector<Case> cases{
      {"760 x 520, the left edge, image", small, {{16, 258}, {136, 288}}, image, column(16, 258, 480), {}, true},
      {"760 x 520, the left edge, attachments", small, {{16, 258}, {136, 288}}, attachments, column(16, 258, 480),
       {}, true},
      {"760 x 520, the right edge, emoji", small, {{624, 258}, {744, 288}}, emoji, column(624, 258, 120), {}, true},
      {"760 x 520, the right edge, image", small, {{624, 258}, {744, 288}}, image, column(624, 258, 120), {}, true},
      {"2x, the bottom left, style taller than the room above and below", twice, {{16, 442}, {136, 472}}, style,
       column(16, 442, 480), {}, true},
      {"2x, the top right, style", twice, {{664, 74}, {784, 104}}, style, column(664, 74, 200), {}, true},
      {"2x, the right edge, an add button to its right", twice, {{640, 258}, {760, 288}}, image,
       column(640, 258, 200), {{{764, 259}, {792, 287}}}, true},
      {"760 x 520, crowded everywhere: by the topic over a neighbour, not over the topic", small,
       {{310, 274}, {430, 304}}, image, crowd(small, {310, 274}), {}, false},
      {"2x, crowded, the left edge, taller than the room above and below", twice, {{10, 274}, {130, 304}}, style,
       crowd(twice, {10, 274}), {}, false},
      {"2x, crowded, the right edge, the note", twice, {{610, 274}, {730, 304}}, note, crowd(twice, {610, 274}), {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect r = bar::place_tool(c.topic, c.size, c.canvas, c.others, c.keep_clear, std::nullopt);
    const Rect room = bar::bar_room(c.canvas);
    // What shows once fitted into the room: a tool cut at the room's edge scrolls.
    const Rect shown{{r.min.x, std::max(r.min.y, room.min.y)}, {r.max.x, std::min(r.max.y, room.max.y)}};
    EXPECT_FALSE(overlaps(shown, c.topic)) << shown.min.x << ", " << shown.min.y << " - " << shown.max.x << ", "
                                           << shown.max.y;
    EXPECT_TRUE(bar::beside(c.topic, r)) << "not by its topic: " << r.min.x << ", " << r.min.y;
    EXPECT_GE(shown.min.x, room.min.x - 0.5f);
    EXPECT_LE(shown.max.x, room.max.x + 0.5f);
    EXPECT_GE(shown.height(), std::min(c.size.y, bar::kMinToolHeight) - 0.5f);
    for (const Rect& k : c.keep_clear) EXPECT_FALSE(overlaps(shown, k));
    if (c.clear_of_others) {
      for (const Neighbour& n : c.others) {
        EXPECT_FALSE(overlaps(shown, n.rect)) << n.rect.min.x << ", " << n.rect.min.y;
      }
    }
  }
}

// A tool that fits whole somewhere by its topic stands there rather than cut to scroll
// (a tall one by a topic at either edge at mid height, in a small window), and keeps a
// gap from the other topics, so that it never sits flush on one and reads as its tool.
TEST(ToolPlacement, WholeByItsTopicAndApartFromItsNeighbours) {
  const Rect small{{0, 0}, {760, 520}};  // room (8, 70)-(752, 512)
  // Siblings 120 x 30, 46 apart, in a column at `x`, but for the one at `skip`.
  const auto column = [](float x, float skip) {
    std::vector<Neighbour> out;
    for (float y = 74; y < 500; y += 46)
      if (std::abs(y - skip) > 1) out.push_back({{{x, y}, {x + 120, y + 30}}, false});
    return out;
  };
  struct Case {
    const char* what;
    Rect topic;
    ImVec2 size;
    std::vector<Neighbour> others;
  };
  const ImVec2 image{317, 262}, attachments{317, 236};
  const std::vector<Case> cases{
      {"the left edge at mid height, image", {{16, 258}, {136, 288}}, image, column(16, 258)},
      {"the left edge at mid height, attachments", {{16, 258}, {136, 288}}, attachments, column(16, 258)},
      {"the right edge at mid height, image", {{624, 258}, {744, 288}}, image, column(624, 258)},
      {"the right edge at mid height, attachments", {{624, 258}, {744, 288}}, attachments, column(624, 258)},
      // Above the topic, centred, the tool's bottom edge would be flush with this one's top.
      {"a neighbour just clear of the place above", {{400, 450}, {500, 480}}, kTool,
       {{{{200, 438}, {350, 468}}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect r = bar::place_tool(c.topic, c.size, small, c.others, {}, std::nullopt);
    const Rect room = bar::bar_room(small);
    EXPECT_TRUE(r.min.y >= room.min.y - 0.5f && r.max.y <= room.max.y + 0.5f)
        << "cut to scroll: " << r.min.y << " - " << r.max.y;
    EXPECT_TRUE(bar::beside(c.topic, r)) << "not by its topic: " << r.min.x << ", " << r.min.y;
    for (const Neighbour& n : c.others) {
      const float dx = std::max({r.min.x - n.rect.max.x, n.rect.min.x - r.max.x, 0.0f});
      const float dy = std::max({r.min.y - n.rect.max.y, n.rect.min.y - r.max.y, 0.0f});
      EXPECT_GE(std::max(dx, dy), 6) << "flush on " << n.rect.min.x << ", " << n.rect.min.y;
    }
  }
}

// A topic at the window's left or right edge at mid height in a small window, among its
// siblings, with its parent and the root beside it, as the sample map lays them out: no
// place above or below holds a tall tool whole, and the whole places beside it meet the
// topic's add button there. The tool stands whole a button's width further off, over the
// parent, rather than cut to scroll above the topic; it stays clear of the zoom controls.
TEST(ToolPlacement, AToolAtTheEdgeMovesPastTheAddButtonRatherThanBeCut) {
  const Rect small{{0, 0}, {760, 520}};  // room (8, 70)-(752, 512)
  const Rect twice{{0, 0}, {800, 500}};  // room (8, 70)-(792, 492)
  const auto square = [](float x, float y) { return Rect{{x - 14, y - 14}, {x + 14, y + 14}}; };
  const auto topics = [](std::vector<Rect> rects) {
    std::vector<Neighbour> out;
    for (const Rect& r : rects) out.push_back({r, false});
    return out;
  };
  using Case = WindowCase;  // keep_clear: the add buttons, and the view bar with its gap
  const ImVec2 image{317, 260}, emoji{317, 198};
  const std::vector<Neighbour> left_small = topics({{{104, 160}, {150, 178}}, {{70, 196}, {150, 214}},
                                                    {{70, 232}, {150, 250}}, {{68, 304}, {118, 322}},
                                                    {{78, 340}, {118, 358}}, {{190, 176}, {235, 196}},
                                                    {{192, 248}, {236, 268}}, {{158, 320}, {235, 340}},
                                                    {{310, 236}, {455, 284}}});
  const std::vector<Neighbour> right_small = topics({{{612, 176}, {690, 200}}, {{612, 212}, {690, 236}},
                                                     {{645, 284}, {690, 304}}, {{645, 320}, {700, 340}},
                                                     {{530, 284}, {608, 304}}, {{530, 194}, {575, 214}},
                                                     {{310, 236}, {455, 284}}});
  const std::vector<Neighbour> left_twice = topics({{{75, 183}, {153, 199}}, {{75, 223}, {155, 236}},
                                                    {{74, 298}, {118, 313}}, {{204, 241}, {242, 256}},
                                                    {{169, 316}, {242, 333}}, {{325, 225}, {478, 276}}});
  const Rect view_small{{520, 460}, {752, 520}};
  const std::vector<Case> cases{
      {"760 x 520, the left edge, image", small, {{56, 262}, {156, 292}}, image, left_small,
       {square(37, 277), square(174, 291)}},
      {"760 x 520, the right edge, image", small, {{645, 244}, {701, 272}}, image, right_small,
       {square(720, 259), square(626, 272), view_small}},
      {"760 x 520, the right edge, emoji", small, {{645, 244}, {701, 272}}, emoji, right_small,
       {square(720, 259), square(626, 272), view_small}},
      {"2x, the left edge, image", twice, {{58, 252}, {162, 286}}, image, left_twice,
       {square(39, 268), square(180, 283)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect r = bar::place_tool(c.topic, c.size, c.canvas, c.others, c.keep_clear, std::nullopt);
    const Rect room = bar::bar_room(c.canvas);
    const std::string at = std::to_string(r.min.x) + ", " + std::to_string(r.min.y) + " - " +
                           std::to_string(r.max.x) + ", " + std::to_string(r.max.y);
    EXPECT_TRUE(r.min.x >= room.min.x - 0.5f && r.min.y >= room.min.y - 0.5f && r.max.x <= room.max.x + 0.5f &&
                r.max.y <= room.max.y + 0.5f)
        << "not whole in the room: " << at;
    EXPECT_NEAR(r.width(), c.size.x, 0.5f);
    EXPECT_NEAR(r.height(), c.size.y, 0.5f);
    EXPECT_FALSE(overlaps(r, c.topic)) << at;
    for (const Rect& k : c.keep_clear) EXPECT_FALSE(overlaps(r, k)) << at << " meets " << k.min.x << ", " << k.min.y;
    const float dx = std::max({r.min.x - c.topic.max.x, c.topic.min.x - r.max.x, 0.0f});
    const float dy = std::max({r.min.y - c.topic.max.y, c.topic.min.y - r.max.y, 0.0f});
    EXPECT_LE(std::max(dx, dy), 64) << "far from its topic: " << at;
  }
}

TEST(ToolPlacement, AHeldToolKeepsItsSideAndDistanceAsTheTopicMovesAndGrows) {
  const Rect topic{{400, 450}, {500, 480}};
  struct Case {
    const char* what;
    Rect bar;       // where the tool stood by `topic`
    Rect moved;     // the topic later: panned, then grown by an image
    ImVec2 corner;  // the pinned corner then
  };
  const std::vector<Case> cases{
      {"above: its bottom edge 12 over the topic's top", {{300, 138}, {617, 438}}, {{420, 300}, {620, 480}},
       {320, 288}},
      {"below: its top edge 12 under the topic's bottom", {{300, 492}, {617, 792}}, {{420, 300}, {620, 480}},
       {320, 492}},
      {"right: 12 beside, level with the top", {{512, 450}, {829, 750}}, {{420, 300}, {620, 480}}, {632, 300}},
      {"left: its right edge 12 before the topic", {{71, 450}, {388, 750}}, {{420, 300}, {620, 480}}, {408, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bar::Hold hold = bar::hold_of(topic, c.bar);
    const bar::Pin now = bar::pin_of(hold, topic);
    EXPECT_FLOAT_EQ(now.pos.x, c.bar.min.x + now.pivot.x * c.bar.width());
    EXPECT_FLOAT_EQ(now.pos.y, c.bar.min.y + now.pivot.y * c.bar.height());
    const bar::Pin later = bar::pin_of(hold, c.moved);
    EXPECT_FLOAT_EQ(later.pos.x, c.corner.x);
    EXPECT_FLOAT_EQ(later.pos.y, c.corner.y);
  }
}

}  // namespace
}  // namespace vornalith::editor
