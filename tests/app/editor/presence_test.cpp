// Presence on the canvas: participants' colours, the glows of added topics and their
// writers' colours, selection rings with labels, ghosts of removed topics, pointers with
// their glide and idle fade, and records whose numbers would overflow the view.
#include "app/editor/presence.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "tests/app/editor/frames.hpp"
#include "tests/app/render/support.hpp"

namespace vornalith::editor::presence {
namespace {

using render::Shape;

constexpr ImU32 rgba(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

// Colours made from times that have no exact binary form may round a channel either way.
void expect_near(ImU32 got, ImU32 want) {
  for (int shift = 0; shift < 32; shift += 8)
    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 1) << shift;
}

// [SECTION] Colours

TEST(PresenceColor, ReadsHexPairsAndFallsBackPerChannel) {
  struct Case {
    std::string text;
    ImU32 want;
  };
  const std::vector<Case> cases = {
      {"#4C6EF5", rgba(76, 110, 245)},
      {"4C6EF5", rgba(76, 110, 245)},
      {"##4C6EF5", rgba(76, 110, 245)},
      {"#4c6ef5", rgba(76, 110, 245)},
      {"F00", rgba(240, 136, 136)},
      {"GG0000", rgba(136, 0, 0)},
      {"", rgba(136, 136, 136)},
      // "é" is two bytes: the first pair would cut it, so it is no pair.
      {"\xC3\xA9" "0000", rgba(136, 0, 0)},
      {"0\xC3\xA9" "000", rgba(136, 136, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(color(c.text), c.want) << c.text;
}

TEST(PresenceColor, LerpMixesEachChannel) {
  EXPECT_EQ(lerp(rgba(0, 0, 0), rgba(200, 100, 50), 0.5), rgba(100, 50, 25));
}

// What a straight-alpha colour shows as over an opaque background, as ImGui's renderer
// blends it: c × a + background × (1 − a) per channel.
std::array<int, 3> over(ImU32 c, std::array<int, 3> background) {
  const double a = static_cast<double>(c >> IM_COL32_A_SHIFT & 0xFF) / 255;
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const double channel = static_cast<double>(c >> (8 * i) & 0xFF);
    out[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(channel * a + background[static_cast<std::size_t>(i)] * (1 - a)));
  }
  return out;
}

// [SECTION] Glows

TEST(PresenceGlow, RisesThenFallsAndEndsOnTime) {
  struct Case {
    double age;
    bool reduced;
    std::optional<double> factor;
  };
  const std::vector<Case> cases = {
      {-0.01, false, std::nullopt}, {0, false, 0.0},     {0.12, false, 1.0},   {0.66, false, 0.125},
      {1.19, false, std::pow(1 - 1.07 / 1.08, 3)},       {1.2, false, std::nullopt},
      {0, true, 0.8},               {0.59, true, 0.8},   {0.6, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto f = glow_factor(c.age, c.reduced);
    ASSERT_EQ(f.has_value(), c.factor.has_value()) << c.age;
    if (f) {
      EXPECT_NEAR(*f, *c.factor, 1e-9) << c.age;
    }
  }
  // The list the map painter takes: live glows only, in topic order, scaled.
  State state;
  state.glows[NodeId{9}] = Glow{10, rgba(200, 100, 0)};
  state.glows[NodeId{3}] = Glow{9.34, rgba(200, 100, 0)};  // 0.66 s old at 10
  state.glows[NodeId{4}] = Glow{8.75, rgba(200, 100, 0)};  // 1.25 s old: gone
  const auto list = glows(state, 10, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, NodeId{3});
  expect_near(list[0].second, rgba(200, 100, 0, 32));  // straight: the alpha carries the strength
  EXPECT_EQ(list[1], (std::pair{NodeId{9}, rgba(200, 100, 0, 0)}));
}

TEST(PresenceGlow, AnAddedTopicTakesItsWritersColour) {
  const auto peer = [](std::string c, std::uint64_t device, std::optional<NodeId> selected = {},
                       std::optional<NodeId> editing = {}) {
    cloud::Peer p;
    p.color = std::move(c);
    p.device = device;
    p.selected = selected;
    p.editing = editing;
    return p;
  };
  const NodeId parent{2};
  const NodeId plain{40};
  const NodeId by_device_7{(std::uint64_t{7} << 32) | 40};
  const std::map<std::string, cloud::Peer> two = {{"a", peer("#0000AA", 5, plain)}, {"b", peer("#00BB00", 7)}};
  struct Case {
    const char* what;
    std::map<std::string, cloud::Peer> peers;
    NodeId topic;
    std::optional<std::uint64_t> device;
    ImU32 want;
  };
  const std::vector<Case> cases = {
      {"device bits win over a selection", two, by_device_7, std::nullopt, rgba(0, 0xBB, 0)},
      {"no bits: the change's writer", two, NodeId{41}, 7, rgba(0, 0xBB, 0)},
      {"no writer: who selects it", two, plain, std::nullopt, rgba(0, 0, 0xAA)},
      {"who types in it", {{"a", peer("#111111", 0)}, {"b", peer("#222222", 0, {}, plain)}}, plain, std::nullopt,
       rgba(0x22, 0x22, 0x22)},
      {"who selects its parent", {{"a", peer("#111111", 0)}, {"b", peer("#333333", 0, parent)}}, plain, std::nullopt,
       rgba(0x33, 0x33, 0x33)},
      {"the only participant", {{"a", peer("#444444", 9)}}, plain, 3, rgba(0x44, 0x44, 0x44)},
      {"nobody to tell", {{"a", peer("#111111", 0)}, {"b", peer("#222222", 0)}}, plain, std::nullopt, kUnknownWriter},
      {"of two on one device, the first by key", {{"a", peer("#111111", 7)}, {"b", peer("#222222", 7)}}, NodeId{41},
       7, rgba(0x11, 0x11, 0x11)},
      {"of two on one topic, the first by key",
       {{"a", peer("#111111", 0, {}, plain)}, {"b", peer("#222222", 0, plain)}}, plain, std::nullopt,
       rgba(0x11, 0x11, 0x11)},
      {"who types in it though selecting another", {{"a", peer("#111111", 0, parent, plain)}}, plain, std::nullopt,
       rgba(0x11, 0x11, 0x11)},
      {"device 0 in a record matches nothing", {{"a", peer("#111111", 0)}, {"b", peer("#222222", 1)}}, NodeId{41}, 0,
       kUnknownWriter},
  };
  for (const Case& c : cases) EXPECT_EQ(writer_color(c.peers, c.topic, parent, c.device), c.want) << c.what;
  EXPECT_EQ(kUnknownWriter, rgba(20, 200, 180));
}

TEST(PresenceGlow, MarkGlowsAddedLeavesGhostsOfRemovedAndIgnoresChanged) {
  State state;
  layout::BoxTable laid_out;
  laid_out[NodeId{5}] = LayoutBox{10, 20, 80, 30};
  state.glows[NodeId{5}] = Glow{1, rgba(1, 2, 3)};
  state.ghosts[NodeId{8}] = Ghost{"old", {}, 1};
  Patch patch;
  Node added;
  added.id = NodeId{8};
  added.parent = NodeId{0};
  patch.nodes.emplace(NodeId{8}, NodeChange::Added{added});
  patch.nodes.emplace(NodeId{5}, NodeChange::Removed{});
  patch.nodes.emplace(NodeId{6}, NodeChange::Removed{});  // not laid out: no ghost
  json::Object text;
  text.insert_or_assign("text", json::Value("x"));
  patch.nodes.emplace(NodeId{7}, NodeChange::Changed{text});
  mark(state, laid_out, patch, std::nullopt, {{NodeId{5}, "Gone"}}, 4);

  ASSERT_EQ(state.glows.size(), 1u);
  EXPECT_EQ(state.glows.at(NodeId{8}).start, 4);
  EXPECT_EQ(state.glows.at(NodeId{8}).color, kUnknownWriter);
  ASSERT_EQ(state.ghosts.size(), 1u);  // the re-added topic lost its ghost
  const Ghost& ghost = state.ghosts.at(NodeId{5});
  EXPECT_EQ(ghost.text, "Gone");
  EXPECT_EQ(ghost.rect, (LayoutBox{10, 20, 80, 30}));
  EXPECT_EQ(ghost.started, 4);
}

// [SECTION] Painting (the shape lists of one paint)

class PresencePaint : public ::testing::Test {
 protected:
  Painted run(double now, double dt = 1.0 / 60, bool reduced = false) {
    return paint(state, render::testing::test_ui(), canvas, layout, view, palette, now, dt, reduced, covered);
  }
  // Every shape of the last paint, in order.
  std::vector<Shape> shapes() const {
    std::vector<Shape> out;
    for (const render::Shapes& list : state.painted)
      for (const Shape& s : list.shapes()) out.push_back(s);
    return out;
  }
  std::vector<Shape> of_kind(Shape::Kind kind) const {
    std::vector<Shape> out;
    for (const Shape& s : shapes())
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const render::Shapes& list : state.painted)
      for (const Shape& s : list.shapes())
        if (s.kind == Shape::Kind::Text) out.push_back(list.galley(s)->text());
    return out;
  }
  cloud::Peer peer(std::string name, std::string c) {
    cloud::Peer p;
    p.name = std::move(name);
    p.color = std::move(c);
    return p;
  }

  State state;
  Rect canvas{{0, 0}, {1000, 800}};
  render::MapLayout layout;
  render::View view{{0, 0}, 1};
  Palette palette = Palette::light();
  std::vector<Rect> covered;
};

TEST_F(PresencePaint, GlowTintsTheTopicByItsEnvelope) {
  layout.boxes[NodeId{3}] = LayoutBox{100, 100, 80, 30};
  state.glows[NodeId{3}] = Glow{0, rgba(200, 100, 0)};
  state.glows[NodeId{4}] = Glow{0, rgba(200, 100, 0)};  // not laid out: no rectangle, still animating
  EXPECT_TRUE(run(0.66).animating);
  auto rects = of_kind(Shape::Kind::Rect);
  ASSERT_EQ(rects.size(), 1u);
  expect_near(rects[0].color, rgba(200, 100, 0, 7));  // alpha 255 × 0.125 × 0.22
  EXPECT_EQ(rects[0].radius, 8);
  EXPECT_EQ(rects[0].a.x, 100);
  EXPECT_EQ(rects[0].b.y, 130);

  // Reduced motion: flat 0.176 until 0.6 s.
  EXPECT_TRUE(run(0.5, 1.0 / 60, true).animating);
  rects = of_kind(Shape::Kind::Rect);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].color, rgba(200, 100, 0, 45));
  EXPECT_FALSE(run(0.6, 1.0 / 60, true).animating);
  EXPECT_TRUE(state.glows.empty());
  EXPECT_TRUE(of_kind(Shape::Kind::Rect).empty());
}

TEST_F(PresencePaint, RingsStackOutwardWithLabelsAboveTheOutermost) {
  layout.boxes[NodeId{3}] = LayoutBox{100, 200, 80, 30};
  cloud::Peer a = peer("ann lee", "#FF0000");
  a.selected = NodeId{3};
  cloud::Peer b = peer("bob@x.io", "#00FF00");
  b.selected = NodeId{9};  // selects elsewhere but types here
  b.editing = NodeId{3};
  cloud::Peer c = peer("", "#0000FF");
  c.selected = NodeId{3};
  set_peers(state, {{"k1", a}, {"k2", b}, {"k3", c}});
  EXPECT_FALSE(run(1).animating);

  std::vector<Shape> strokes;
  for (const Shape& s : of_kind(Shape::Kind::Rect))
    if (s.width == 2) strokes.push_back(s);
  ASSERT_EQ(strokes.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // Outside a 2-point line, the stroke's centre lies 1 point further out.
    const float d = 3 * static_cast<float>(k) + 5 + 1;
    EXPECT_FLOAT_EQ(strokes[k].a.x, 100 - d);
    EXPECT_FLOAT_EQ(strokes[k].b.y, 230 + d);
  }
  EXPECT_EQ(strokes[0].color, rgba(255, 0, 0));
  EXPECT_EQ(strokes[1].color, rgba(0, 255, 0));
  EXPECT_EQ(texts(), (std::vector<std::string>{"Ann", "Bob is typing\u2026", "Someone"}));

  // Labels: side by side from x0 − 5, 4 apart, bottoms 4 above the 11-point ring.
  std::vector<Shape> fills;
  for (const Shape& s : of_kind(Shape::Kind::Rect))
    if (s.width == 0 && s.radius == 6 && s.color != rgba(0, 0, 0, 40)) fills.push_back(s);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_FLOAT_EQ(fills[0].a.x, 95);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(fills[k].b.y, 200 - 11 - 4);
  EXPECT_FLOAT_EQ(fills[1].a.x, fills[0].b.x + 4);
  EXPECT_FLOAT_EQ(fills[2].a.x, fills[1].b.x + 4);
}

TEST_F(PresencePaint, LabelsKeepClearOfAPanelOverTheirTopic) {
  layout.boxes[NodeId{3}] = LayoutBox{100, 200, 80, 30};
  cloud::Peer a = peer("ann", "#FF0000");
  a.selected = NodeId{3};
  cloud::Peer b = peer("bob", "#00FF00");
  b.selected = NodeId{3};
  set_peers(state, {{"k1", a}, {"k2", b}});
  struct Case {
    const char* what;
    std::vector<Rect> covered;
    float top;  // of every label; NAN: above the ring as usual
  };
  // Two rings: the outermost lies 8 points out.
  const std::vector<Case> cases = {
      {"nothing over the canvas", {}, NAN},
      {"a bar below the topic", {{{60, 250}, {400, 296}}}, NAN},
      {"a bar over the labels' place", {{{60, 140}, {400, 186}}}, 230 + 8 + 4},
      {"a bar over the second label only", {{{150, 170}, {400, 190}}}, 230 + 8 + 4},
  };
  for (const Case& c : cases) {
    covered = c.covered;
    run(1);
    ASSERT_EQ(state.labels.size(), 2u) << c.what;
    EXPECT_EQ(state.labels[0].name, "Selection: Ann");
    EXPECT_EQ(state.labels[1].name, "Selection: Bob");
    for (const Label& label : state.labels) {
      if (std::isnan(c.top))
        EXPECT_FLOAT_EQ(label.rect.max.y, 200 - 8 - 4) << c.what;
      else
        EXPECT_FLOAT_EQ(label.rect.min.y, c.top) << c.what;
      for (const Rect& r : c.covered)
        EXPECT_FALSE(label.rect.min.x < r.max.x && r.min.x < label.rect.max.x && label.rect.min.y < r.max.y &&
                     r.min.y < label.rect.max.y)
            << c.what;
    }
    // What is painted is where the label is said to be.
    std::vector<Shape> fills;
    for (const Shape& s : of_kind(Shape::Kind::Rect))
      if (s.width == 0 && s.radius == 6 && s.color == rgba(255, 0, 0)) fills.push_back(s);
    ASSERT_EQ(fills.size(), 1u) << c.what;
    EXPECT_FLOAT_EQ(fills[0].a.y, state.labels[0].rect.min.y) << c.what;
  }
}

// Strengths are those of premultiplied colours; the renderer blends straight alpha. A
// full glow of teal (22 %) over a white canvas shows light teal, not grey.
// Name labels are never cut at the canvas's edge: a pointer or a selected topic near the
// right edge keeps its whole label inside, a topic at the top has its labels below it;
// things out of view get no label moved into view.
TEST_F(PresencePaint, LabelsStayWholeInsideTheCanvas) {
  struct Case {
    const char* what;
    std::optional<LayoutBox> topic;
    std::optional<Point> pointer;
  };
  const std::vector<Case> cases = {
      {"pointer at the right edge", std::nullopt, Point{995, 400}},
      {"pointer at the bottom edge", std::nullopt, Point{500, 795}},
      {"topic at the right edge", LayoutBox{930, 300, 60, 30}, std::nullopt},
      {"topic at the top", LayoutBox{400, 2, 80, 30}, std::nullopt},
  };
  for (const Case& c : cases) {
    layout.boxes.clear();
    cloud::Peer p = peer("Christabel Longname-Featherstonehaugh", "#FF0000");
    if (c.topic) {
      layout.boxes[NodeId{3}] = *c.topic;
      p.selected = NodeId{3};
    }
    if (c.pointer) {
      p.x = c.pointer->x;
      p.y = c.pointer->y;
    }
    state = State{};
    set_peers(state, {{"k", p}});
    run(1);
    ASSERT_EQ(state.labels.size(), 1u) << c.what;
    const Rect& label = state.labels[0].rect;
    EXPECT_GE(label.min.x, canvas.min.x) << c.what;
    EXPECT_LE(label.max.x, canvas.max.x) << c.what;
    EXPECT_GE(label.min.y, canvas.min.y) << c.what;
    EXPECT_LE(label.max.y, canvas.max.y) << c.what;
  }
  // A pointer beyond the canvas draws nothing: no label is brought in to stand at the
  // edge, pointing at nothing.
  cloud::Peer away = peer("Ann", "#FF0000");
  away.x = 1400;
  away.y = 400;
  state = State{};
  set_peers(state, {{"k", away}});
  run(1);
  EXPECT_TRUE(state.labels.empty());
}

TEST_F(PresencePaint, GlowAndRingShowTheirColourOverTheCanvas) {
  layout.boxes[NodeId{3}] = LayoutBox{100, 100, 80, 30};
  state.glows[NodeId{3}] = Glow{0, rgba(20, 200, 180)};
  run(0.12);  // the envelope's peak
  const auto rects = of_kind(Shape::Kind::Rect);
  ASSERT_EQ(rects.size(), 1u);
  const std::array<int, 3> shown = over(rects[0].color, {255, 255, 255});
  const std::array<int, 3> want{203, 243, 239};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(shown[i], want[i], 1) << i;
  // The list handed to the map painter carries the straight colour at the envelope.
  const auto list = glows(state, 0.12, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].second, rgba(20, 200, 180, 255));
}

TEST_F(PresencePaint, GhostShrinksFadesAndEnds) {
  state.ghosts[NodeId{5}] = Ghost{"Gone", LayoutBox{100, 100, 100, 50}, 0};
  const auto body = [&] {
    for (const Shape& s : of_kind(Shape::Kind::Rect))
      if (s.width == 0 && (s.color >> IM_COL32_R_SHIFT & 0xFF) > 0) return s;
    ADD_FAILURE() << "no ghost body";
    return Shape{};
  };
  EXPECT_TRUE(run(0.36).animating);
  Shape b = body();
  EXPECT_NEAR(b.b.x - b.a.x, 94, 1e-3);  // 94 % of 100 at 0.36 s
  // Fully red-tinted, and fading since 0.24 s.
  expect_near(b.color, palette::at(lerp(palette.panel, kGhostRed, 0.9), static_cast<float>(1 - std::pow(0.12 / 0.56, 2))));
  EXPECT_EQ(texts(), std::vector<std::string>{"Gone"});

  run(0.24);
  EXPECT_EQ(body().color >> IM_COL32_A_SHIFT, 255u);  // the fade starts at 0.24 s
  run(0.52);
  EXPECT_LT(body().color >> IM_COL32_A_SHIFT, 255u);

  EXPECT_FALSE(run(0.8).animating);
  EXPECT_TRUE(state.ghosts.empty());
  EXPECT_TRUE(shapes().empty());
}

TEST_F(PresencePaint, PointersJumpOrGlideAndFadeWhenIdle) {
  cloud::Peer p = peer("Ann", "#FF0000");
  p.x = 0;
  p.y = 0;
  set_peers(state, {{"k", p}});
  Painted r = run(0);
  EXPECT_FALSE(r.animating);
  ASSERT_TRUE(r.wake_after);
  EXPECT_NEAR(*r.wake_after, 20.02, 1e-9);  // one delayed repaint, nothing sooner

  // 700 units jump at once.
  p.x = 700;
  set_peer(state, "k", &p);
  r = run(0.1);
  EXPECT_EQ(state.pointers.at("k"), (Point{700, 0}));
  EXPECT_FALSE(r.animating);

  // 100 units glide, animating until within 0.5.
  p.x = 800;
  set_peer(state, "k", &p);
  r = run(0.2);
  EXPECT_TRUE(r.animating);
  EXPECT_GT(state.pointers.at("k").x, 700);
  EXPECT_LT(state.pointers.at("k").x, 800);
  int frames = 0;
  for (double t = 0.2; r.animating && frames < 600; ++frames) r = run(t += 1.0 / 60);
  EXPECT_LT(frames, 600);
  EXPECT_EQ(state.pointers.at("k"), (Point{800, 0}));
  // The arrow is at the shown point on screen, outlined through its seven corners.
  auto paths = of_kind(Shape::Kind::Path);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].count, 7u);
  EXPECT_TRUE(paths[0].closed);

  // Idle: full for 20 s after the last move (at 0.2), half at 20.5 s, gone at 21 s.
  const double moved = 0.2;
  r = run(moved + 19);
  ASSERT_TRUE(r.wake_after);
  EXPECT_NEAR(*r.wake_after, 1.02, 1e-9);
  r = run(moved + 20.5);
  EXPECT_TRUE(r.animating);
  EXPECT_FALSE(r.wake_after);
  auto fills = of_kind(Shape::Kind::ConvexFill);
  ASSERT_FALSE(fills.empty());
  EXPECT_EQ(fills[0].color, rgba(255, 0, 0, 128));
  r = run(moved + 21);
  EXPECT_FALSE(r.animating);
  EXPECT_TRUE(shapes().empty());

  // A participant who leaves takes their pointer along.
  set_peers(state, {});
  run(moved + 22);
  EXPECT_TRUE(state.pointers.empty());
  EXPECT_TRUE(state.moves.empty());
}

// A crowd in view draws the pointers moved last, no more than kMostPointers of them, in
// key order as a few are; the pointers out of view never count against them.
TEST_F(PresencePaint, ACrowdInViewDrawsThePointersMovedLast) {
  const std::size_t crowd = kMostPointers + 40;
  const auto key = [](std::size_t i) { return "k" + std::to_string(1000 + i); };
  for (std::size_t i = 0; i < crowd; ++i) {
    cloud::Peer p = peer("P" + std::to_string(1000 + i), "#FF0000");
    p.x = static_cast<float>(10 + (i % 20) * 45);
    p.y = static_cast<float>(10 + (i / 20) * 100);
    set_peer(state, key(i), &p);
    run(0.01 * static_cast<double>(i));  // each one moves (arrives) after the one before
  }
  cloud::Peer away = peer("Away", "#00FF00");
  away.x = 50'000;
  away.y = 50'000;
  set_peer(state, "zz-away", &away);
  run(5);
  std::vector<std::string> drawn;
  for (const Label& label : state.labels) drawn.push_back(label.name);
  std::vector<std::string> last;
  for (std::size_t i = crowd - kMostPointers; i < crowd; ++i) last.push_back("Pointer: P" + std::to_string(1000 + i));
  EXPECT_EQ(drawn, last);

  // Below the bound, every pointer in view is drawn.
  for (std::size_t i = kMostPointers / 2; i < crowd; ++i) set_peer(state, key(i), nullptr);
  run(6);
  EXPECT_EQ(state.labels.size(), kMostPointers / 2);
  EXPECT_EQ(state.pointers.size(), kMostPointers / 2 + 1);
}

TEST_F(PresencePaint, PointerFarBeyondTheScreenIsNotDrawn) {
  cloud::Peer p = peer("Eve", "#FF0000");
  p.x = 3e38f;
  p.y = 3e38f;
  set_peers(state, {{"k", p}});
  view = {{3e38f, 3e38f}, 2};
  run(0);
  EXPECT_TRUE(shapes().empty());
  // A pointer moving between the float limits glides without overflowing.
  view = {{0, 0}, 1};
  p.x = -3e38f;
  p.y = -3e38f;
  set_peer(state, "k", &p);
  run(0.05);
  p.x = 3e38f;
  p.y = 3e38f;
  set_peer(state, "k", &p);
  run(0.1);
  EXPECT_TRUE(std::isfinite(state.pointers.at("k").x));
}

// [SECTION] In the editor's frame

class PresenceFrames : public testing::EditorFrames {};

TEST_F(PresenceFrames, AHostileRecordLeavesTheViewAndTheOwnRecordFinite) {
  editor.view.fit_request = false;
  editor.view.pan = {10, 20};
  editor.view.zoom = 1;
  cloud::Peer peer;
  peer.name = "Eve";
  peer.color = "#FF0000";
  peer.x = 3e38f;
  peer.y = 3e38f;
  peer.viewport = std::array<float, 4>{3e38f, 3e38f, 3e38f, 3e38f};
  editor.set_peers({{"p1", peer}});
  editor.presence.following = "p1";
  h.move({500, 400});
  h.settle();
  EXPECT_EQ(editor.view.pan.x, 10);
  EXPECT_EQ(editor.view.pan.y, 20);
  EXPECT_EQ(editor.view.zoom, 1);
  EXPECT_EQ(editor.presence.following, "p1");  // kept: a usable viewport may come
  const Rect& seen = editor.view.visible;
  EXPECT_TRUE(std::isfinite(seen.min.x) && std::isfinite(seen.max.x) && std::isfinite(seen.min.y) &&
              std::isfinite(seen.max.y));
  ASSERT_TRUE(editor.view.pointer);
  EXPECT_TRUE(std::isfinite(editor.view.pointer->x));
}

TEST_F(PresenceFrames, FollowFitsTheViewportAndTheUserTakesItBack) {
  struct Case {
    std::array<float, 4> viewport;
    float zoom;
  };
  // The canvas is 1000 × 800.
  for (const Case& c : std::vector<Case>{{{0, 0, 2000, 1000}, 0.5f}, {{0, 0, 10, 10}, 4}, {{0, 0, 0, 0}, 4}}) {
    cloud::Peer peer;
    peer.viewport = c.viewport;
    editor.set_peers({{"p1", peer}});
    editor.presence.following = "p1";
    h.frame();
    EXPECT_FLOAT_EQ(editor.view.zoom, c.zoom);
    // A side of 0 counts as 1 for the zoom; the centre is the viewport's own.
    const float cx = c.viewport[0] + c.viewport[2] / 2;
    EXPECT_FLOAT_EQ(editor.view.pan.x + cx * c.zoom, 500) << c.viewport[2];
  }
  // A new record moves the view in the next frame.
  cloud::Peer moved;
  moved.viewport = std::array<float, 4>{1000, 0, 2000, 1000};
  editor.set_peers({{"p1", moved}});
  h.frame();
  EXPECT_FLOAT_EQ(editor.view.pan.x, 500 - 2000 * 0.5f);
  // The participant leaves: the view stays put, following stays set until the user moves.
  editor.set_peers({});
  editor.view.pan.x += 0;  // untouched from here
  const ImVec2 pan = editor.view.pan;
  h.frame();
  EXPECT_EQ(editor.view.pan.x, pan.x);
  EXPECT_EQ(editor.presence.following, "p1");
  // A pinch ends following and applies.
  editor.set_peers({{"p1", moved}});
  h.move({500, 400});
  h.zoom(1);
  h.settle();
  EXPECT_FALSE(editor.presence.following);
  EXPECT_GT(editor.view.zoom, 0.5f);
}

TEST_F(PresenceFrames, LabelsAndPointersAreNamedAndClearOfTheOwnContextBar) {
  // Both select the same topic: the user's context bar stands over it.
  cloud::Peer peer;
  peer.name = "ann lee";
  peer.color = "#FF0000";
  peer.selected = testing::topic(map, "Alpha");
  peer.x = 0;
  peer.y = 0;
  // Alpha folded: its children would stand where the bar goes, and the bar keeps off topics.
  map.node_mut(testing::topic(map, "Alpha"))->collapsed = true;
  editor.set_peers({{"p1", peer}});
  h.settle();
  ASSERT_TRUE(h.click("Topic: Alpha"));
  h.settle();
  ASSERT_TRUE(editor.bar.spot);
  const toolkit::a11y_recorder::Node* label = h.find("Selection: Ann");
  ASSERT_NE(label, nullptr);
  const Rect bar = editor.bar.spot->rect;
  const Rect alpha = editor.view.transform().to_screen(editor.canvas().layout().boxes.at(*peer.selected));
  ASSERT_LE(bar.max.y, alpha.min.y) << "the bar stands above the topic, where the label would go";
  // A label's usual place ends 9 points above the topic (one ring, 4 points apart).
  ASSERT_GT(bar.max.y, alpha.min.y - 9 - 4) << "the bar stands above the topic, where the label would go";
  EXPECT_FALSE(label->rect.min.x < bar.max.x && bar.min.x < label->rect.max.x && label->rect.min.y < bar.max.y &&
               bar.min.y < label->rect.max.y)
      << "the label lies under the context bar";
  EXPECT_NE(h.find("Pointer: ann lee"), nullptr);
  // With the user's selection gone, so is the bar, and the label is back above the ring.
  h.key(toolkit::input::Key::Escape);
  h.settle();
  ASSERT_FALSE(editor.selection.primary);
  const toolkit::a11y_recorder::Node* above = h.find("Selection: Ann");
  ASSERT_NE(above, nullptr);
  const LayoutBox* box = editor.canvas().layout().boxes.contains(peer.selected.value())
                             ? &editor.canvas().layout().boxes.at(peer.selected.value())
                             : nullptr;
  ASSERT_NE(box, nullptr);
  EXPECT_LT(above->rect.max.y, editor.view.transform().to_screen(*box).min.y);
}

TEST_F(PresenceFrames, PaintsOverTheMapAndKeepsRectanglesOfLaidOutTopics) {
  cloud::Peer peer;
  peer.name = "Ann";
  peer.color = "#FF0000";
  peer.selected = testing::topic(map, "Alpha");
  editor.set_peers({{"p1", peer}});
  h.settle();
  EXPECT_EQ(editor.canvas().layout().boxes.size(), map.nodes.size());
  bool label = false;
  for (const render::Shapes& list : editor.presence.painted)
    for (const Shape& s : list.shapes())
      if (s.kind == Shape::Kind::Text && list.galley(s)->text() == "Ann") label = true;
  EXPECT_TRUE(label);
}

}  // namespace
}  // namespace vornalith::editor::presence
