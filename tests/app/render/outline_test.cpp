// Topic shapes: outlines, filled and stroked outlines, and topic bodies.
#include <cmath>

#include "tests/app/render/support.hpp"

namespace vornalith::render {
namespace {

using testing::of_kind;
using testing::rect;
using testing::test_ui;

float dist(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The corner radius of a rounded outline: its first point starts the top-right arc at
// (x1 − r, y0).
float radius_of(const Outline& o, const Rect& r) { return r.max.x - o.points[0].x; }

TEST(Outline, RoundedRadiusCapsAtFourteenAndHalfTheSides) {
  const Rect low = rect(0, 0, 200, 30);
  const Outline a = outline(TopicShape::Rounded, low);
  EXPECT_EQ(a.size, 36u);
  EXPECT_NEAR(radius_of(a, low), 9, 1e-4f);
  const Rect high = rect(0, 0, 200, 80);
  EXPECT_NEAR(radius_of(outline(TopicShape::Rounded, high), high), 14, 1e-4f);
  // Any shape without an outline of its own is rounded too (Underline, Cloud, ...).
  EXPECT_NEAR(radius_of(outline(TopicShape::Cloud, high), high), 14, 1e-4f);

  // A square of side 20 asked for radius 14 becomes a 36-gon of radius 10.
  const Rect square = rect(0, 0, 20, 20);
  const Outline round = rounded_outline(square, 14);
  ASSERT_EQ(round.size, 36u);
  for (ImVec2 p : round.span()) EXPECT_NEAR(dist(p, {10, 10}), 10, 1e-4f);
  // Clockwise on screen (y down) from the top: top-right, bottom-right, bottom-left.
  EXPECT_NEAR(round.points[0].y, 0, 1e-4f);
  EXPECT_NEAR(round.points[9].x, 20, 1e-4f);
  EXPECT_NEAR(round.points[18].y, 20, 1e-4f);
  EXPECT_NEAR(round.points[27].x, 0, 1e-4f);
}

TEST(Outline, PolygonShapes) {
  const Rect r = rect(0, 0, 100, 40);
  const Outline box = outline(TopicShape::Rectangle, r);
  ASSERT_EQ(box.size, 4u);
  EXPECT_EQ(box.points[0].x, 0);
  EXPECT_EQ(box.points[1].x, 100);
  EXPECT_EQ(box.points[2].y, 40);

  const Outline hex = outline(TopicShape::Hexagon, r);
  ASSERT_EQ(hex.size, 6u);
  EXPECT_EQ(hex.points[0].x, 20);  // inset min(h / 2, w / 4) = 20
  EXPECT_EQ(hex.points[2].x, 100);
  EXPECT_EQ(hex.points[2].y, 20);
  const Outline narrow = outline(TopicShape::Hexagon, rect(0, 0, 40, 40));
  EXPECT_EQ(narrow.points[0].x, 10);

  const Outline ellipse = outline(TopicShape::Ellipse, r);
  ASSERT_EQ(ellipse.size, 48u);
  for (ImVec2 p : ellipse.span()) {
    EXPECT_NEAR(std::pow((p.x - 50) / 50, 2.0f) + std::pow((p.y - 20) / 20, 2.0f), 1, 1e-4f);
  }
  const Outline pill = outline(TopicShape::Pill, r);
  EXPECT_NEAR(radius_of(pill, r), 20, 1e-4f);
}

TEST(Outline, DrawSolidAndPatterned) {
  const Outline o = outline(TopicShape::Rectangle, rect(0, 0, 100, 40));
  const ImU32 fill = IM_COL32(200, 200, 200, 255);
  const ImU32 stroke = IM_COL32(10, 10, 10, 255);
  {
    Shapes out(test_ui(), rect(0, 0, 1, 1));
    draw_outline(out, o, fill, 2, stroke, LineStyle::Solid);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.shapes()[0].kind, Shape::Kind::ConvexFill);
    EXPECT_EQ(out.shapes()[1].kind, Shape::Kind::Path);
    EXPECT_TRUE(out.shapes()[1].closed);
    EXPECT_EQ(out.shapes()[1].count, 4u);
  }
  {
    // No fill, no width, a transparent stroke: nothing.
    Shapes out(test_ui(), rect(0, 0, 1, 1));
    draw_outline(out, o, 0, 2, IM_COL32(10, 10, 10, 0), LineStyle::Solid);
    draw_outline(out, o, 0, 0, stroke, LineStyle::Dashed);
    EXPECT_EQ(out.size(), 0u);
  }
  {
    // A dashed border runs once around, back to its first point.
    Shapes out(test_ui(), rect(0, 0, 1, 1));
    draw_outline(out, o, 0, 1, stroke, LineStyle::Dashed);
    ASSERT_GT(out.size(), 1u);
    const auto first = out.points(out.shapes().front());
    EXPECT_EQ(first.front().x, 0);
    EXPECT_EQ(first.front().y, 0);
    const auto last = out.points(out.shapes().back());
    EXPECT_NEAR(last.back().x, 0, 1e-4f);
    EXPECT_NEAR(last.back().y, 0, 1e-4f);
    for (const Shape& s : out.shapes()) EXPECT_FALSE(s.closed);
  }
}

Body body_of(TopicShape shape, Rect r) {
  Body b;
  b.shape = shape;
  b.rect = r;
  b.fill = IM_COL32(240, 240, 255, 255);
  b.border = IM_COL32(80, 80, 200, 255);
  b.border_width = 1.6f;
  b.shadow = IM_COL32(0, 0, 0, 28);
  return b;
}

TEST(TopicBody, UnframedTopicsShowOnlyAChosenFill) {
  for (const TopicShape shape : {TopicShape::Underline, TopicShape::NoShape}) {
    Shapes out(test_ui(), rect(0, 0, 1, 1));
    Body b = body_of(shape, rect(0, 0, 100, 30));
    draw_body(out, b);
    EXPECT_EQ(out.size(), 0u);
    b.explicit_fill = true;
    b.zoom = 0.1f;
    draw_body(out, b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.shapes()[0].kind, Shape::Kind::Rect);
    EXPECT_EQ(out.shapes()[0].radius, 1);  // trunc(clamp(0.6, 1, 30))
    EXPECT_EQ(out.shapes()[0].color, b.fill);
  }
}

TEST(TopicBody, LaidOutRootCastsAShadowExceptAsCloudOrThumbnail) {
  Shapes out(test_ui(), rect(0, 0, 1, 1));
  Body b = body_of(TopicShape::Rectangle, rect(10, 10, 110, 50));
  b.laid_out_root = true;
  b.zoom = 2;
  draw_body(out, b);
  ASSERT_EQ(out.size(), 3u);  // shadow, fill, border
  const Shape& shadow = out.shapes()[0];
  EXPECT_EQ(shadow.kind, Shape::Kind::ConvexFill);
  EXPECT_EQ(shadow.color, b.shadow);
  EXPECT_EQ(out.points(shadow)[0].y, 16);  // 3 × zoom lower
  EXPECT_EQ(out.points(shadow)[2].y, 56);
  EXPECT_EQ(out.shapes()[1].color, b.fill);
  EXPECT_EQ(out.shapes()[2].color, b.border);

  Shapes thumb(test_ui(), rect(0, 0, 1, 1));
  b.thumbnail = true;
  draw_body(thumb, b);
  EXPECT_EQ(thumb.size(), 2u);

  Shapes cloud(test_ui(), rect(0, 0, 1, 1));
  b.thumbnail = false;
  b.shape = TopicShape::Cloud;
  draw_body(cloud, b);
  for (const Shape& s : cloud.shapes()) EXPECT_NE(s.color, b.shadow);
}

TEST(TopicBody, CloudBumps) {
  Shapes out(test_ui(), rect(0, 0, 1, 1));
  Body b = body_of(TopicShape::Cloud, rect(0, 0, 200, 60));
  b.border_style = LineStyle::Dotted;  // clouds are always outlined solid
  draw_body(out, b);
  // r = 19.2, n = ceil(180.8 / 24.96) = 8: 18 centres on the two rows and 2 at the sides,
  // a circle each and a rectangle, once for the border and once for the fill.
  ASSERT_EQ(out.size(), 42u);
  const auto circles = of_kind(out, Shape::Kind::Circle);
  ASSERT_EQ(circles.size(), 40u);
  EXPECT_NEAR(circles[0]->radius, 0.75f * 19.2f + 1.6f, 1e-4f);
  EXPECT_EQ(circles[0]->color, b.border);
  EXPECT_NEAR(circles[20]->radius, 0.75f * 19.2f, 1e-4f);
  EXPECT_EQ(circles[20]->color, b.fill);
  EXPECT_NEAR(circles[0]->a.x, 0.6f * 19.2f, 1e-4f);
  EXPECT_NEAR(circles[0]->a.y, 0.55f * 19.2f, 1e-4f);
  EXPECT_NEAR(circles[1]->a.y, 60 - 0.55f * 19.2f, 1e-4f);
  EXPECT_NEAR(circles[16]->a.x, 200 - 0.6f * 19.2f, 1e-3f);
  EXPECT_NEAR(circles[18]->a.y, 30, 1e-4f);
  const auto rects = of_kind(out, Shape::Kind::Rect);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_NEAR(rects[0]->a.x, 0.55f * 19.2f - 1.6f, 1e-4f);
  EXPECT_EQ(rects[1]->color, b.fill);
}

}  // namespace
}  // namespace vornalith::render
