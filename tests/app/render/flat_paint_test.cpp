// Painting a flat map (the root with tens of thousands of children) costs what the view
// shows: the branches to children far above or below the view pass it in a narrow sheaf
// beside the root, and only one stroke per distinct trace is kept; the branches of
// children in view are drawn whole. And the shape list keeps no stroke that cannot reach
// its clip rectangle.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "app/render/internal.hpp"
#include "tests/app/render/support.hpp"

namespace vornalith::render {
namespace {

using testing::children;
using testing::of_kind;
using testing::rect;
using testing::test_ui;

const Palette kLight = Palette::light();
const Rect kScreen = rect(0, 0, 1280, 820);

struct Flat {
  explicit Flat(std::size_t n) : map(MindMap::create(1, "Root", 0)) {
    ids = children(map, map.root, n);
    layout = layout_map(test_ui(), map, std::nullopt, kLight);
  }
  // The view of `zoom` with the root's centre in the middle of the screen.
  View around_root(float zoom) const {
    const LayoutBox& r = *layout.box(map.root);
    return {{640 - (r.x + r.w / 2) * zoom, 410 - (r.y + r.h / 2) * zoom}, zoom};
  }
  std::size_t paths(View view) const {
    Shapes shapes(test_ui(), kScreen);
    paint_map(shapes, map, layout, view, kLight, {});
    return of_kind(shapes, Shape::Kind::Path).size();
  }

  MindMap map;
  std::vector<NodeId> ids;
  MapLayout layout;
};

const Flat& flat_map() {
  static const Flat flat(50'000);
  return flat;
}

// The strokes painted around the root stay few however many children lie beyond the
// view: a tenth of the children paints about as many as all of them, and far fewer
// than one tapered branch (seven pieces) per child.
TEST(FlatMapPaint, StrokesAroundTheRootDoNotGrowWithTheChildren) {
  const Flat& all = flat_map();
  const Flat tenth(5'000);
  for (const float zoom : {1.0f, 0.25f, 0.05f}) {
    SCOPED_TRACE(zoom);
    const std::size_t many = all.paths(all.around_root(zoom));
    const std::size_t few = tenth.paths(tenth.around_root(zoom));
    EXPECT_LT(many, 20'000u);  // unmerged: 350,000
    EXPECT_LT(many, 2 * few + 200);
  }
}

// Where the branches beside the root are strokes wider than a point or two (from a zoom
// of about a third), those that cross the view a fraction of a point apart cover the
// same pixels with their opaque middles: one is drawn per step of their width, so the
// length stroked stays within a couple of hundred heights of the view. Drawn a quarter
// point apart, the strokes ran 570,000-900,000 points (700-1,100 heights).
TEST(FlatMapPaint, WideBranchesBesideTheRootAreDrawnAStepOfTheirWidthApart) {
  const Flat& flat = flat_map();
  for (const float zoom : {0.4f, 0.5f, 0.7f, 1.0f}) {
    SCOPED_TRACE(zoom);
    Shapes shapes(test_ui(), kScreen);
    paint_map(shapes, flat.map, flat.layout, flat.around_root(zoom), kLight, {});
    double stroked = 0;
    for (const Shape* s : of_kind(shapes, Shape::Kind::Path)) {
      const auto p = shapes.points(*s);
      for (std::size_t k = 1; k < p.size(); ++k) stroked += std::hypot(p[k].x - p[k - 1].x, p[k].y - p[k - 1].y);
    }
    EXPECT_LT(stroked, 250 * kScreen.height());
  }
}

// Every child whose box shows gets its whole branch: a stroke of its branch colour that
// ends at the child (the last tapered piece), as on a map small enough to merge nothing.
TEST(FlatMapPaint, ChildrenInViewKeepTheirWholeBranch) {
  const Flat& flat = flat_map();
  for (const float zoom : {1.0f, 0.5f}) {
    SCOPED_TRACE(zoom);
    const View view = flat.around_root(zoom);
    Shapes shapes(test_ui(), kScreen);
    paint_map(shapes, flat.map, flat.layout, view, kLight, {});
    std::size_t shown = 0;
    for (std::size_t i = 0; i < flat.ids.size(); ++i) {
      const LayoutBox& box = *flat.layout.box(flat.ids[i]);
      const Rect b = view.to_screen(box);
      if (b.max.x < 0 || b.min.x > 1280 || b.max.y < 0 || b.min.y > 820) continue;
      ++shown;
      const ImVec2 end{box.right ? b.min.x : b.max.x, b.max.y};
      const ImU32 color = branch_color(flat.map, flat.ids[i], flat.map.root, kLight);
      bool found = false;
      for (const Shape* s : of_kind(shapes, Shape::Kind::Path)) {
        if (s->color != color) continue;
        const ImVec2 last = shapes.points(*s).back();
        found = found || (std::abs(last.x - end.x) < 1e-3f && std::abs(last.y - end.y) < 1e-3f);
      }
      EXPECT_TRUE(found) << "child " << i;
    }
    EXPECT_GT(shown, 10u);
  }
}

// The live canvas looks branches up by runs of siblings and merges them by blocks; it
// paints what the plain painter (one look at every branch) paints, shape for shape,
// around the root and along the column of children away from it.
TEST(FlatMapPaint, CanvasPaintsWhatThePainterPaints) {
  const Flat& flat = flat_map();
  CanvasCache cache;
  (void)cache.update(test_ui(), flat.map, std::nullopt, kLight);
  for (const auto& [zoom, down] : {std::pair{1.0f, 0.0f}, {0.05f, 0.0f}, {0.3f, 0.0f}, {0.5f, 4000.0f},
                                   {1.0f, -25000.0f}, {0.02f, 300000.0f}}) {
    SCOPED_TRACE(::testing::Message() << zoom << " " << down);
    View view = flat.around_root(zoom);
    view.pan.y -= down * zoom;
    Shapes plain(test_ui(), kScreen);
    paint_map(plain, flat.map, flat.layout, view, kLight, {});
    // A view of more topics than a frame measures shows them whole a frame or two later.
    for (int frame = 0; frame < 8; ++frame) {
      Shapes earlier(test_ui(), kScreen);
      cache.paint(earlier, flat.map, view, kLight, {});
      if (cache.painted_whole()) break;
    }
    Shapes kept(test_ui(), kScreen);
    cache.paint(kept, flat.map, view, kLight, {});
    ASSERT_TRUE(cache.painted_whole());
    ASSERT_EQ(kept.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const Shape& a = plain.shapes()[i];
      const Shape& b = kept.shapes()[i];
      ASSERT_EQ(a.kind, b.kind) << i;
      ASSERT_EQ(a.color, b.color) << i;
      if (a.kind != Shape::Kind::Path) continue;
      const auto pa = plain.points(a);
      const auto pb = kept.points(b);
      ASSERT_EQ(pa.size(), pb.size()) << i;
      for (std::size_t k = 0; k < pa.size(); ++k) {
        ASSERT_EQ(pa[k].x, pb[k].x) << i;
        ASSERT_EQ(pa[k].y, pb[k].y) << i;
      }
    }
  }
}

// At a zoom where topics are a fraction of a pixel tall, what is painted is bounded by the
// pixels the view covers: a few shapes per pixel row on each side of the root, however
// many topics stand in a row. Halving the zoom (twice the topics in view) paints no more;
// drawing every topic in view painted one branch, body and text per topic: at a
// hundredth of the zoom, several thousand topics over 820 pixel rows. Highlighted topics
// still show.
TEST(FlatMapPaint, TopicsBelowAPixelPaintWhatThePixelsHold) {
  const Flat& flat = flat_map();
  const auto painted = [&](float zoom, const PaintState& state = {}) {
    Shapes shapes(test_ui(), kScreen);
    paint_map(shapes, flat.map, flat.layout, flat.around_root(zoom), kLight, state);
    return shapes.size();
  };
  const auto in_view = [&](float zoom) {
    const View view = flat.around_root(zoom);
    std::size_t n = 0;
    for (const NodeId id : flat.ids) {
      const Rect b = view.to_screen(*flat.layout.box(id));
      n += b.max.y >= 0 && b.min.y <= 820;
    }
    return n;
  };
  const std::size_t sparse = painted(0.008f);
  const std::size_t dense = painted(0.004f);
  ASSERT_GT(in_view(0.004f), 3 * 2 * 820u) << "several topics share each pixel row";
  EXPECT_LT(dense, 4 * 2 * 820u) << sparse;
  EXPECT_LE(dense, sparse + sparse / 10);
  // A selected topic among its neighbours in the middle of the view is drawn with its ring.
  PaintState selected;
  const View view = flat.around_root(0.004f);
  for (const NodeId id : flat.ids) {
    const Rect b = view.to_screen(*flat.layout.box(id));
    if (b.min.y > 400 && b.max.y < 420) selected.selected = id;
  }
  ASSERT_TRUE(selected.selected);
  EXPECT_GT(painted(0.004f, selected), dense);
}

// At a zoom where every branch is thinner than a point (ImGui strokes them all one point
// wide), a branch is one line, not its seven tapered pieces, and keeps only the points
// that bend it within the view: the points painted are bounded by the pixels the view
// covers, a dozen per pixel row on either side of the root, however long the branches that cross it. Drawn whole,
// the branches at these zooms held about 95,000 points in 21,000 pieces.
TEST(FlatMapPaint, BranchesThinnerThanAPointAreOneLineOfThePointsThatShow) {
  const Flat& flat = flat_map();
  for (const float zoom : {0.05f, 0.02f, 0.01f}) {
    SCOPED_TRACE(zoom);
    Shapes shapes(test_ui(), kScreen);
    paint_map(shapes, flat.map, flat.layout, flat.around_root(zoom), kLight, {});
    // The topics drawn, by their underlines (level strokes of two points; no branch of
    // these is level): at these zooms most texts are too small to draw, and so have no
    // text shape.
    std::size_t topics = 0;
    std::size_t lines = 0;
    std::size_t points = 0;
    for (const Shape* s : of_kind(shapes, Shape::Kind::Path)) {
      ++lines;
      const auto p = shapes.points(*s);
      points += p.size();
      topics += p.size() == 2 && p[0].y == p[1].y;
      EXPECT_LE(s->width, 1.0f);
    }
    ASSERT_GT(topics, 300u);
    // Each topic's branch and underline, and the branches to topics beyond the view.
    EXPECT_LT(lines, 3 * topics + 2 * 820) << topics;
    EXPECT_LT(points, 12 * 2 * 820u) << lines;
  }
}

// At the zoom a large map opens in (fitted, 2 %), a topic's text is a fraction of a pixel
// tall and the text system draws none of its glyphs: the canvas shows those topics' bodies
// without measuring their texts, so the first frame that shows the map is whole, where it
// measured its share of the topics in view (its own thousands of texts, and the frames
// after it more) for nothing drawn. A topic whose text keeps a pixel (an underlined one:
// its line is drawn however small) is measured, and at a zoom where texts reach half a
// pixel they are measured and drawn.
TEST(FlatMapPaint, TextsUnderHalfAPixelAreNotMeasured) {
  Flat flat(5'000);
  // The child beside the root, in view at every zoom below.
  const LayoutBox& root = *flat.layout.box(flat.map.root);
  NodeId beside = flat.ids[0];
  for (const NodeId id : flat.ids) {
    const LayoutBox& b = *flat.layout.box(id);
    if (std::abs(b.y - root.y) < std::abs(flat.layout.box(beside)->y - root.y)) beside = id;
  }
  flat.map.nodes.at(beside).style.underline = true;
  flat.layout = layout_map(test_ui(), flat.map, std::nullopt, kLight);
  struct Case {
    float zoom;
    bool texts;  // any text measured and painted
  };
  for (const Case c : {Case{0.02f, false}, Case{0.012f, false}, Case{0.04f, true}, Case{1.0f, true}}) {
    SCOPED_TRACE(c.zoom);
    CanvasCache cache;
    (void)cache.update(test_ui(), flat.map, std::nullopt, kLight);
    const View view = flat.around_root(c.zoom);
    const std::size_t looked_up = testing::text_system().stats().key_bytes;
    Shapes shapes(test_ui(), kScreen);
    cache.paint(shapes, flat.map, view, kLight, {});
    const std::size_t texts = of_kind(shapes, Shape::Kind::Text).size();
    if (c.texts) {
      EXPECT_GT(texts, 10u);
      continue;
    }
    EXPECT_TRUE(cache.painted_whole());
    ASSERT_EQ(texts, 1u) << "the underlined topic's";
    EXPECT_EQ(shapes.galley(*of_kind(shapes, Shape::Kind::Text)[0])->text(), flat.map.nodes.at(beside).text);
    EXPECT_LT(testing::text_system().stats().key_bytes - looked_up, 1'000u) << "measured no other text";
  }
}

// Fitted (2 %), the branches from the root to the topics in view, one per pixel row, fill
// the few columns between the root and its children hundreds of strokes deep. Of those that
// end in one band of rows only the farthest is drawn: the strokes are a few per octave of
// distance from the root, and every topic drawn (by its underline) still has a branch
// within a pixel of its end.
TEST(FlatMapPaint, BranchesToTopicsBelowAPixelFillTheirColumnsOnce) {
  const Flat& flat = flat_map();
  for (const float zoom : {0.02f, 0.01f}) {
    SCOPED_TRACE(zoom);
    Shapes shapes(test_ui(), kScreen);
    paint_map(shapes, flat.map, flat.layout, flat.around_root(zoom), kLight, {});
    std::vector<std::array<ImVec2, 2>> underlines;
    std::vector<std::span<const ImVec2>> branches;
    for (const Shape* s : of_kind(shapes, Shape::Kind::Path)) {
      const auto p = shapes.points(*s);
      if (p.size() == 2 && p[0].y == p[1].y) {
        underlines.push_back({p[0], p[1]});
      } else {
        branches.push_back(p);
      }
    }
    ASSERT_GT(underlines.size(), 820u) << "a topic in most pixel rows on either side";
    EXPECT_LT(branches.size(), underlines.size() / 2) << "one a pixel row: as many as the topics";
    const auto distance = [](ImVec2 p, ImVec2 a, ImVec2 b) {
      const float dx = b.x - a.x, dy = b.y - a.y;
      const float len2 = dx * dx + dy * dy;
      const float t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
      return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
    };
    std::size_t apart = 0;
    for (const auto& u : underlines) {
      float nearest = 1e9f;
      for (const auto& b : branches) {
        for (std::size_t k = 0; k + 1 < b.size(); ++k)
          nearest = std::min({nearest, distance(u[0], b[k], b[k + 1]), distance(u[1], b[k], b[k + 1])});
      }
      apart += nearest > 1.0f;
    }
    EXPECT_EQ(apart, 0u) << "of " << underlines.size();
  }
}

// Zoomed out around the root (0.3), the branches to the children just beyond the view pass
// through it in a sheaf of tapered strokes a fraction of a point apart: they merge across
// their pieces, which differ in width by under a sixth of a point there, and each piece
// keeps only the points that can reach the view. Drawn one by one, with their pieces
// whole, a frame held about 69,000 points (280,000 vertices at 300,000 children); what is
// drawn is bounded by the pixels, about as much for ten times the children. At zoom 1 the pieces differ by half a
// point, and each branch keeps all of its own (ChildrenInViewKeepTheirWholeBranch).
TEST(FlatMapPaint, ZoomedOutSheafOfBranchesPaintsWhatThePixelsHold) {
  const Flat& all = flat_map();
  const Flat tenth(5'000);
  const auto points = [](const Flat& flat, float zoom) {
    Shapes shapes(test_ui(), kScreen);
    paint_map(shapes, flat.map, flat.layout, flat.around_root(zoom), kLight, {});
    std::size_t n = 0;
    for (const Shape* s : of_kind(shapes, Shape::Kind::Path)) n += shapes.points(*s).size();
    return n;
  };
  const std::size_t many = points(all, 0.3f);
  const std::size_t few = points(tenth, 0.3f);
  EXPECT_LT(many, 10 * 2 * 820u);
  EXPECT_LT(many, few + few / 4);
}

// An open stroke keeps the points that may paint in the clip rectangle and one more on
// either side, whose segment cannot reach it: the joins of the points that paint are the
// ones ImGui gives them whole. A closed outline is kept whole.
TEST(Shapes, OpenStrokesKeepThePartThatReachesTheClip) {
  // A vertical line of 101 points from y = -5000 to 5000 down the middle of the screen.
  std::vector<ImVec2> line;
  for (int i = 0; i <= 100; ++i) line.push_back({640, -5000 + 100.0f * static_cast<float>(i)});
  const float reach = detail::stroke_reach(2);
  struct Case {
    float shift;  // moves the line down
    std::size_t first, last;  // of the points kept, as indices into the line
  };
  // The segment from y to y + 100 reaches the screen (0 to 820) grown by the reach (21)
  // for y from -121 to 841.
  ASSERT_EQ(reach, 21.0f);
  for (const Case c : {Case{0, 48, 60}, Case{5010, 0, 10}, Case{-4200, 90, 100}}) {
    SCOPED_TRACE(c.shift);
    std::vector<ImVec2> moved = line;
    for (ImVec2& p : moved) p.y += c.shift;
    Shapes shapes(test_ui(), kScreen);
    shapes.path(moved, false, 0xFF000000, 2);
    ASSERT_EQ(shapes.size(), 1u);
    const auto kept = shapes.points(shapes.shapes()[0]);
    ASSERT_EQ(kept.size(), c.last - c.first + 1);
    EXPECT_EQ(kept.front().y, moved[c.first].y);
    EXPECT_EQ(kept.back().y, moved[c.last].y);
  }
  Shapes closed(test_ui(), kScreen);
  closed.path(line, true, 0xFF000000, 2);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed.points(closed.shapes()[0]).size(), line.size());
}

// A stroke is kept while any vertex ImGui makes for it could land in the clip rectangle.
TEST(FlatMapPaint, ShapeListKeepsOnlyStrokesThatReachTheClip) {
  struct Case {
    float y;     // of a horizontal stroke across the screen
    float width;
    bool kept;
  };
  const float reach = detail::stroke_reach(2);
  for (const Case c : {Case{410, 2, true}, Case{-reach + 0.5f, 2, true}, Case{820 + reach - 0.5f, 2, true},
                       Case{-reach - 0.5f, 2, false}, Case{820 + reach + 0.5f, 2, false}, Case{-5000, 2, false}}) {
    SCOPED_TRACE(c.y);
    Shapes shapes(test_ui(), kScreen);
    const std::vector<ImVec2> line{{0, c.y}, {1280, c.y}};
    shapes.path(line, false, 0xFF000000, c.width);
    EXPECT_EQ(shapes.size(), c.kept ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vornalith::render
