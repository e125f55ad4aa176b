// Connection geometry: ends, bends, the 41-sample path, anchors, bending by a drag, end
// markers, label pills and styled strokes.
#include <cmath>

#include "tests/app/render/support.hpp"

namespace vornalith::render {
namespace {

using testing::of_kind;
using testing::rect;
using testing::test_ui;

constexpr float kEps = 1e-3f;

void expect_near(ImVec2 a, ImVec2 b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
}

const Rect kLeft = rect(0, 0, 100, 40);     // centre (50, 20)
const Rect kRight = rect(300, 0, 400, 40);  // centre (350, 20)

TEST(ConnectionPath, StraightAtCurvatureZeroFromBorderToBorder) {
  const ConnectionPath p = curve_between(kLeft, kRight, CurveEnd::center(), CurveEnd::center(), 0);
  // Each end 4 outside its rectangle on the line between the centres.
  expect_near(p.front(), {104, 20});
  expect_near(p.back(), {296, 20});
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(p[i].y, 20, kEps) << i;
    EXPECT_NEAR(p[i].x, 104 + 192.0f * static_cast<float>(i) / 40, 1e-2f) << i;
  }
}

TEST(ConnectionPath, PositiveCurvatureBowsDownAndNegativeUpAlike) {
  const ConnectionPath down = curve_between(kLeft, kRight, CurveEnd::center(), CurveEnd::center(), 0.25f);
  const ConnectionPath up = curve_between(kLeft, kRight, CurveEnd::center(), CurveEnd::center(), -0.25f);
  // Bend point (200, 95); each centre end clipped toward it at t = 0.32 gives (98, 44)
  // and (302, 44); the quadratic's middle is (200, 69.5).
  expect_near(down.front(), {98, 44});
  expect_near(down.back(), {302, 44});
  expect_near(down[20], {200, 69.5f});
  expect_near(up[20], {200, 20 - 49.5f});
  for (std::size_t i = 1; i + 1 < down.size(); ++i) {
    EXPECT_GT(down[i].y, 20) << i;
    EXPECT_NEAR(down[i].y - 20, 20 - up[i].y, 1e-3f) << i;
  }
}

TEST(ConnectionPath, AnchorsClampToTheEdgeAndStandFourOutside) {
  const Rect r = rect(10, 20, 110, 60);
  struct Case {
    Anchor anchor;
    ImVec2 point;
  };
  for (const Case& c : {Case{{Edge::Top, 1.7f}, {110, 16}}, Case{{Edge::Left, -1}, {6, 20}},
                        Case{{Edge::Right, 0.5f}, {114, 40}}, Case{{Edge::Bottom, 0.25f}, {35, 64}}}) {
    const auto [a, b] = curve_ends(r, kRight, CurveEnd::anchored(c.anchor), CurveEnd::at({7, 8}));
    expect_near(a, c.point);
    expect_near(b, {7, 8});  // a free point stays where it is
  }
}

TEST(ConnectionPath, AnchoredEndLeavesAlongItsEdgeAtLeastTheControlDistance) {
  // Close ends (clipped distance under 60): the control point stands 24 out along the
  // edge, so the path starts straight up from the top anchor.
  const Rect a = rect(0, 100, 40, 120);
  const Rect b = rect(30, 130, 70, 150);
  const ConnectionPath near = curve_between(a, b, CurveEnd::anchored({Edge::Top, 0.5f}), CurveEnd::center(), 0);
  // dB/dt at 0 is 3 (P1 − S); the first sample lies 1/40 along it, almost straight up.
  const ImVec2 step{near[1].x - near[0].x, near[1].y - near[0].y};
  EXPECT_LT(step.y, 0);
  EXPECT_GT(-step.y, 1.5f);  // 3 × 24 / 40 = 1.8, less the curve's turn
  // Far ends (over 400 apart): 160 out along the edge.
  const Rect far_b = rect(1000, 100, 1040, 120);
  const ConnectionPath far =
      curve_between(a, far_b, CurveEnd::anchored({Edge::Top, 0.5f}), CurveEnd::anchored({Edge::Top, 0.5f}), 0);
  // Both controls 160 above their ends: the middle of the curve rises 0.75 × 160.
  EXPECT_NEAR(far[20].y, 96 - 0.75f * 160, 1e-2f);
}

TEST(ConnectionPath, CentreEndMovesToABendPointInsideItsRectangle) {
  const Rect big = rect(0, 0, 400, 400);  // centre (200, 200)
  const Rect small = rect(255, 195, 265, 205);  // centre (260, 200)
  // d = (60, 0): the bend point (230, 230) lies inside the big rectangle grown by 4.
  const ConnectionPath p = curve_between(big, small, CurveEnd::center(), CurveEnd::at({260, 200}), 0.5f);
  expect_near(p.front(), {230, 230});
}

TEST(ConnectionPath, FromLaidOutBoxesWithMovedEnds) {
  layout::BoxTable boxes;
  boxes[NodeId{1}] = LayoutBox{0, 0, 50, 20, true};
  boxes[NodeId{2}] = LayoutBox{150, 0, 50, 20, true};
  Connection c;
  c.from = NodeId{1};
  c.to = NodeId{2};
  c.curvature = 0;
  const View view{{10, 10}, 2};
  const auto p = connection_path_with(boxes, view, c, std::nullopt);
  ASSERT_TRUE(p);
  expect_near(p->front(), {10 + 100 + 4, 10 + 20});
  expect_near(p->back(), {10 + 300 - 4, 10 + 20});

  const auto moved = connection_path_with(boxes, view, c, MovedEnd{false, {500, 500}});
  ASSERT_TRUE(moved);
  expect_near(moved->back(), {500, 500});
  const auto moved_from = connection_path_with(boxes, view, c, MovedEnd{true, {0, 0}});
  expect_near(moved_from->front(), {0, 0});

  c.to = NodeId{3};  // folded away or deleted: no path, neither painted nor hit
  EXPECT_FALSE(connection_path_with(boxes, view, c, std::nullopt));
}

TEST(ConnectionPath, NearestAnchor) {
  const Rect r = rect(0, 0, 100, 50);
  struct Case {
    ImVec2 p;
    Anchor anchor;
  };
  for (const Case& c : {
           Case{{0, 0}, {Edge::Top, 0}},        // corner: the earlier edge wins
           Case{{100, 50}, {Edge::Right, 1}},   // corner: Right before Bottom
           Case{{25, -30}, {Edge::Top, 0.25f}},
           Case{{130, 10}, {Edge::Right, 0.2f}},
           Case{{60, 45}, {Edge::Bottom, 0.6f}},
           Case{{-5, 40}, {Edge::Left, 0.8f}},
           Case{{50, 20}, {Edge::Top, 0.5f}},   // inside, nearest the top
       }) {
    const Anchor a = nearest_anchor(r, c.p);
    EXPECT_EQ(a.edge, c.anchor.edge) << c.p.x << "," << c.p.y;
    EXPECT_NEAR(a.at, c.anchor.at, kEps) << c.p.x << "," << c.p.y;
  }
}

TEST(ConnectionPath, BendByKeepsTheMiddleUnderThePointer) {
  const ImVec2 a{0, 0};
  const ImVec2 b{200, 0};
  const Rect pa = rect(0, 0, 0, 0);
  const float k0 = 0.1f;
  const float k1 = bend_by(a, b, k0, {37, 15});  // only the move across the line counts
  EXPECT_NEAR(k1, k0 + 2 * 15.0f / 200, 1e-6f);
  const ConnectionPath before = curve_between(pa, pa, CurveEnd::at(a), CurveEnd::at(b), k0);
  const ConnectionPath after = curve_between(pa, pa, CurveEnd::at(a), CurveEnd::at(b), k1);
  EXPECT_NEAR(after[20].y - before[20].y, 15, 1e-3f);

  EXPECT_EQ(bend_by(a, b, 1.4f, {0, 1000}), 1.5f);
  EXPECT_EQ(bend_by(a, b, -1.4f, {0, -1000}), -1.5f);
  // Both ends at one point: only the clamp applies.
  EXPECT_EQ(bend_by(a, a, 0.2f, {5, 5}), 0.2f);
  EXPECT_EQ(bend_by(a, a, 2.0f, {5, 5}), 1.5f);
}

TEST(ConnectionMarkers, ShapesOfEveryKind) {
  const ImU32 line = IM_COL32(10, 20, 30, 255);
  const ImU32 bg = IM_COL32(250, 250, 250, 255);
  using K = Shape::Kind;
  struct Case {
    ArrowHead kind;
    std::vector<std::pair<K, ImU32>> shapes;
  };
  const std::vector<Case> cases{
      {ArrowHead::None, {}},
      {ArrowHead::Arrow, {{K::ConvexFill, line}}},
      {ArrowHead::Open, {{K::Path, line}}},
      {ArrowHead::Triangle, {{K::ConvexFill, bg}, {K::Path, line}}},
      {ArrowHead::Diamond, {{K::ConvexFill, line}, {K::Path, line}}},
      {ArrowHead::DiamondOutline, {{K::ConvexFill, bg}, {K::Path, line}}},
      {ArrowHead::Dot, {{K::Circle, line}, {K::Circle, line}}},
      {ArrowHead::DotOutline, {{K::Circle, bg}, {K::Circle, line}}},
  };
  for (const Case& c : cases) {
    Shapes out(test_ui(), rect(0, 0, 1000, 1000));
    arrow_head(out, c.kind, line, bg, {100, 50}, {90, 50}, 10);
    ASSERT_EQ(out.size(), c.shapes.size()) << static_cast<int>(c.kind);
    for (std::size_t i = 0; i < c.shapes.size(); ++i) {
      EXPECT_EQ(out.shapes()[i].kind, c.shapes[i].first) << static_cast<int>(c.kind) << " " << i;
      EXPECT_EQ(out.shapes()[i].color, c.shapes[i].second) << static_cast<int>(c.kind) << " " << i;
    }
  }
  // Geometry of the arrow and the dot for a tip at (100, 50) pointing right, size 10.
  Shapes arrow(test_ui(), rect(0, 0, 1000, 1000));
  arrow_head(arrow, ArrowHead::Arrow, line, bg, {100, 50}, {90, 50}, 10);
  const auto pts = arrow.points(arrow.shapes()[0]);
  ASSERT_EQ(pts.size(), 3u);
  expect_near(pts[0], {100, 50});
  expect_near(pts[1], {90, 55.5f});
  expect_near(pts[2], {90, 44.5f});
  Shapes dot(test_ui(), rect(0, 0, 1000, 1000));
  arrow_head(dot, ArrowHead::Dot, line, bg, {100, 50}, {90, 50}, 10);
  expect_near(dot.shapes()[0].a, {96.2f, 50});
  EXPECT_NEAR(dot.shapes()[0].radius, 3.8f, kEps);
  EXPECT_NEAR(dot.shapes()[1].width, 1.5f, kEps);  // max(0.15 × 10, 1)
}

TEST(ConnectionLabel, GalleyAndPill) {
  const GalleyPtr g = label_galley(test_ui(), "depends on", IM_COL32(1, 2, 3, 255), 2);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->sections().size(), 1u);
  EXPECT_EQ(g->sections()[0].format.family, "content");
  EXPECT_NEAR(g->sections()[0].format.size, 25, kEps);
  EXPECT_EQ(g->rows().size(), 1u);  // no wrapping
  ConnectionPath path{};
  for (std::size_t i = 0; i < path.size(); ++i) path[i] = {static_cast<float>(i) * 10, 7};
  const Rect pill = label_pill(path, {60, 20}, 2);
  expect_near(pill.center(), {200, 7});
  EXPECT_NEAR(pill.width(), 60 + 28, kEps);
  EXPECT_NEAR(pill.height(), 20 + 12, kEps);
}

// A layout that brings a topic under the line's middle: the label slides along the line
// to the nearest place where it hides no topic, the to side first at equal distance.
TEST(ConnectionLabel, KeepsOffTopicsAlongItsLine) {
  ConnectionPath path{};
  for (std::size_t i = 0; i < path.size(); ++i) path[i] = {static_cast<float>(i) * 10, 7};
  const ImVec2 text{40, 16};  // the pill is 54 x 22 at zoom 1
  struct Case {
    const char* what;
    std::vector<Rect> topics;
    float centre_x;
  };
  const std::vector<Case> cases{
      {"nothing near: the middle", {}, 200},
      {"topics away from the middle: the middle", {rect(0, 0, 60, 30), rect(350, 0, 400, 30)}, 200},
      {"a topic on the middle: just past it on the to side", {rect(180, 0, 220, 20)}, 250},
      {"a topic on the middle and the to side: the from side", {rect(180, 0, 300, 20)}, 150},
      {"topics all along: the middle", {rect(-100, 0, 500, 20)}, 200},
  };
  for (const Case& c : cases) {
    const Rect pill = label_pill(path, text, 1, c.topics);
    EXPECT_NEAR(pill.center().x, c.centre_x, kEps) << c.what;
    EXPECT_NEAR(pill.center().y, 7, kEps) << c.what;
    EXPECT_NEAR(pill.width(), 54, kEps) << c.what;
  }
}

// [SECTION] Styled lines

const Rect kAll = rect(-1e4f, -1e4f, 1e4f, 1e4f);

std::vector<ImVec2> line_of(std::size_t n, float length) {
  std::vector<ImVec2> pts;
  for (std::size_t i = 0; i < n; ++i) pts.push_back({length * static_cast<float>(i) / static_cast<float>(n - 1), 0});
  return pts;
}

TEST(StyledLine, SolidAndTapered) {
  const ImU32 c = IM_COL32(1, 1, 1, 255);
  {
    Shapes out(test_ui(), kAll);
    styled_line(out, line_of(1, 0), c, LineStyle::Solid, 4, 2);
    EXPECT_EQ(out.size(), 0u);
  }
  {
    Shapes out(test_ui(), kAll);
    styled_line(out, line_of(3, 100), c, LineStyle::Solid, 4, 2);  // too few points to taper
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.shapes()[0].width, 3);
    EXPECT_EQ(out.shapes()[0].count, 3u);
  }
  {
    Shapes out(test_ui(), kAll);
    styled_line(out, line_of(41, 100), c, LineStyle::Solid, 4, 2);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_NEAR(out.shapes()[0].width, 3.857f, 5e-4f);
    EXPECT_NEAR(out.shapes()[6].width, 2.143f, 5e-4f);
    // Pieces share their joins and cover every point: 0-6, 6-11, 11-17, ...
    std::size_t next = 0;
    for (const Shape& s : out.shapes()) {
      const auto pts = out.points(s);
      EXPECT_NEAR(pts.front().x, 100.0f * static_cast<float>(next) / 40, kEps);
      next += pts.size() - 1;
    }
    EXPECT_EQ(next, 40u);
  }
  {
    Shapes out(test_ui(), kAll);
    styled_line(out, line_of(41, 100), c, LineStyle::Solid, 3, 3.04f);  // equal within 0.05
    EXPECT_EQ(out.size(), 1u);
  }
}

TEST(StyledLine, DashedStartsWithADash) {
  Shapes out(test_ui(), kAll);
  // Width 2: dashes 14 long, gaps 8; over 100 the dashes are [0,14], [22,36], [44,58],
  // [66,80] and [88,100].
  styled_line(out, line_of(5, 100), IM_COL32(1, 1, 1, 255), LineStyle::Dashed, 2, 2);
  ASSERT_EQ(out.size(), 5u);
  const float starts[] = {0, 22, 44, 66, 88};
  const float ends[] = {14, 36, 58, 80, 100};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto pts = out.points(out.shapes()[i]);
    EXPECT_NEAR(pts.front().x, starts[i], kEps) << i;
    EXPECT_NEAR(pts.back().x, ends[i], kEps) << i;
    EXPECT_EQ(out.shapes()[i].width, 2);
  }
  // A dash crossing a corner keeps the corner.
  Shapes corner(test_ui(), kAll);
  const std::vector<ImVec2> bent{{0, 0}, {5, 0}, {5, 10}};
  styled_line(corner, bent, IM_COL32(1, 1, 1, 255), LineStyle::Dashed, 1, 1);
  const auto first = corner.points(corner.shapes()[0]);
  ASSERT_EQ(first.size(), 3u);
  expect_near(first[1], {5, 0});
  expect_near(first[2], {5, 2});  // 7 long: 5 along x, then 2 down
}

// Dashes and dots that cannot show inside the clip rectangle are left out; those that
// can stand exactly where the whole line puts them.
TEST(StyledLine, PatternsOutsideTheClipAreLeftOut) {
  const std::vector<ImVec2> long_line = line_of(41, 4000);
  for (const LineStyle style : {LineStyle::Dashed, LineStyle::Dotted}) {
    Shapes all(test_ui(), kAll);
    styled_line(all, long_line, IM_COL32(1, 1, 1, 255), style, 2, 2);
    Shapes clipped(test_ui(), rect(1990, -10, 2130, 10));
    styled_line(clipped, long_line, IM_COL32(1, 1, 1, 255), style, 2, 2);
    ASSERT_GT(clipped.size(), 0u);
    EXPECT_LT(clipped.size(), all.size() / 10);
    for (const Shape& s : clipped.shapes()) {
      const ImVec2 start = style == LineStyle::Dotted ? s.a : clipped.points(s).front();
      bool found = false;
      for (const Shape& t : all.shapes()) {
        const ImVec2 other = style == LineStyle::Dotted ? t.a : all.points(t).front();
        found = found || (std::abs(other.x - start.x) < 0.05f && other.y == start.y);
      }
      // A dash that began off screen starts where its visible part begins.
      if (style == LineStyle::Dotted || start.x > 1990) {
        EXPECT_TRUE(found) << start.x;
      }
    }
  }
}

TEST(StyledLine, DottedSpacingAndRadius) {
  Shapes out(test_ui(), kAll);
  // Width 2: dots 6.4 apart of radius 1.3, from the first point on.
  styled_line(out, line_of(4, 30), IM_COL32(1, 1, 1, 255), LineStyle::Dotted, 2, 2);
  ASSERT_EQ(out.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Shape& s = out.shapes()[i];
    EXPECT_EQ(s.kind, Shape::Kind::Circle);
    EXPECT_EQ(s.width, 0);  // filled
    EXPECT_NEAR(s.a.x, 6.4f * static_cast<float>(i), kEps);
    EXPECT_NEAR(s.radius, 1.3f, kEps);
  }
}

}  // namespace
}  // namespace vornalith::render
