// Map painting, read back from the recorded shape list: passes and their order, branch
// colours and widths, underlines, knobs, rings, highlights, fading while dragged,
// thumbnails, focus mode, clipping and damaged maps; and the canvas dot grid.
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "tests/support/harness.hpp"
#include "tests/app/render/support.hpp"

namespace vornalith::render {
namespace {

using testing::child;
using testing::children;
using testing::floating;
using testing::of_kind;
using testing::rect;
using testing::test_ui;
using testing::texts;

// Builds small maps, lays them out, paints them into a recorded shape list and reads the shapes
// back by colour, kind or text. Layout boxes are in map coordinates, so expected positions are put
// through the same view the painter was given. Shapes are kept in paint order, which lets the
// tests check both position and stacking by index or by address. The last tests turn shapes or
// dots into vertices, which needs a running ImGui frame, so they work inside a harness callback
// and check its results after the frame.
const Palette kLight = Palette::light();
const Rect kScreen = rect(0, 0, 1280, 820);
// Half of the 1280 × 820 screen at zoom 1: the map's origin lands in the middle, and map distances
// equal screen distances.
const View kView{{640, 410}, 1};

// Shape pointers returned by the lookups below point into this list, so a Painted must outlive
// them and must not be repainted or reassigned while they are in use.
struct Painted {
  MapLayout layout;
  Shapes shapes;
};

// The layout has to come first, because the painter reads its boxes; both are returned so that a
// test can compare shapes with the boxes they came from. Without a focus the whole map is laid
// out.
Painted paint(const MindMap& map, const PaintState& state = {}, View view = kView,
              std::optional<NodeId> focus = std::nullopt, Rect clip = kScreen) {
  Painted p{layout_map(test_ui(), map, focus, kLight), Shapes(test_ui(), clip)};
  paint_map(p.shapes, map, p.layout, view, kLight, state);
  return p;
}

// Matches the whole packed colour, alpha included, so a faded colour is never found when looking
// for the full one. Results keep paint order, which the tests rely on when they index them;
// without a kind, shapes of every kind match.
std::vector<const Shape*> with_color(const Shapes& shapes, ImU32 color, std::optional<Shape::Kind> kind = {}) {
  std::vector<const Shape*> out;
  for (const Shape& s : shapes.shapes()) {
    if (s.color == color && (!kind || s.kind == *kind)) out.push_back(&s);
  }
  return out;
}

// Returns the first text painted with exactly this string, or null when there is none. With
// several topics of the same text, that is the earliest one.
const Shape* text_shape(const Shapes& shapes, std::string_view text) {
  for (const Shape* s : of_kind(shapes, Shape::Kind::Text)) {
    if (shapes.galley(*s)->text() == text) return s;
  }
  return nullptr;
}

void expect_near(ImVec2 a, ImVec2 b, float eps = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
}

TEST(PaintMap, RootOnlyPaintsBodyAndText) {
  const MindMap map = MindMap::create(1, "Root", 0);
  const Painted p = paint(map);
  const auto& s = p.shapes.shapes();
  // A root with nothing else gives exactly these four shapes, from back to front; an added or
  // reordered pass shifts every index below.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].kind, Shape::Kind::ConvexFill);  // shadow, 3 lower
  EXPECT_EQ(s[0].color, kLight.shadow);
  EXPECT_EQ(s[1].kind, Shape::Kind::ConvexFill);  // fill
  EXPECT_EQ(s[1].color, kLight.panel);
  EXPECT_EQ(s[2].kind, Shape::Kind::Path);        // border
  EXPECT_EQ(s[2].color, kLight.border);
  EXPECT_NEAR(s[2].width, 1.6f, 1e-5f);
  EXPECT_EQ(s[3].kind, Shape::Kind::Text);
  EXPECT_EQ(p.shapes.galley(s[3])->text(), "Root");
  const Rect b = kView.to_screen(*p.layout.box(map.root));
  // Measured at zoom 1 like the view, so the text offset can be added to the screen corner of the
  // box without scaling.
  const Content c = content(test_ui(), map, *map.node(map.root), map.root, kLight, 1);
  expect_near(s[3].a, {b.min.x + c.text_pos.x, b.min.y + c.text_pos.y});
}

TEST(PaintMap, FirstLevelBranchEndsAtItsUnderline) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Child");
  const Painted p = paint(map);
  // The first child of the root takes the first palette entry; branch and underline share it, so
  // one colour lookup finds both.
  const ImU32 blue = kBranchPalette[0];
  const auto lines = with_color(p.shapes, blue, Shape::Kind::Path);
  ASSERT_EQ(lines.size(), 8u);  // 7 tapered pieces, then the underline
  const Rect root = kView.to_screen(*p.layout.box(map.root));
  const Rect t = kView.to_screen(*p.layout.box(a));
  // The first piece starts at the root's centre and the last one ends at the child's lower left
  // corner, exactly where the underline begins, so the two meet without a gap.
  expect_near(p.shapes.points(*lines[0]).front(), root.center());
  expect_near(p.shapes.points(*lines[6]).back(), {t.min.x, t.max.y});
  // Each piece has the width at its own middle, (i + 0.5) / 7 of the way from 7 to 3.2: about 6.73
  // for the first piece and 3.47 for the last, so neither end value is reached.
  EXPECT_NEAR(lines[0]->width, 7 + (3.2f - 7) * 0.5f / 7, 1e-4f);
  EXPECT_NEAR(lines[6]->width, 7 + (3.2f - 7) * 6.5f / 7, 1e-4f);
  const auto underline = p.shapes.points(*lines[7]);
  ASSERT_EQ(underline.size(), 2u);
  expect_near(underline[0], {t.min.x, t.max.y});
  expect_near(underline[1], {t.max.x, t.max.y});
  EXPECT_NEAR(lines[7]->width, 3.2f, 1e-5f);
  // Body: an Underline topic without a chosen fill has none; no knob on a leaf.
  EXPECT_TRUE(of_kind(p.shapes, Shape::Kind::Circle).empty());
}

// A topic's colour is its own if chosen, otherwise the nearest coloured ancestor's, otherwise the
// palette entry of its first-level branch. The root, and floating topics without a colour, fall
// back to the accent.
TEST(PaintMap, BranchColours) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 11);
  const NodeId grand = child(map, kids[1], "Grand");
  const NodeId great = child(map, grand, "Great");
  const NodeId own = child(map, grand, "Own");
  const NodeId f = floating(map, "Floating", {600, 0});
  const NodeId fc = child(map, f, "Floating child");
  map.node_mut(map.root)->style.color = Rgb{1, 2, 3};  // the root's colour is not inherited
  EXPECT_EQ(branch_color(map, kids[3], map.root, kLight), palette::rgb(0xF2, 0x5C, 0x3B));
  EXPECT_EQ(branch_color(map, kids[10], map.root, kLight), palette::rgb(0x4F, 0x6B, 0xFF));
  // Two levels below the second first-level topic and with no colour chosen on the way, so the
  // palette entry of that topic comes down unchanged.
  EXPECT_EQ(branch_color(map, great, map.root, kLight), kBranchPalette[1]);
  EXPECT_EQ(branch_color(map, map.root, map.root, kLight), kLight.accent);
  EXPECT_EQ(branch_color(map, fc, map.root, kLight), kLight.accent);

  map.node_mut(kids[1])->style.color = Rgb{200, 0, 0};
  map.node_mut(own)->style.color = Rgb{0, 200, 0};
  map.node_mut(f)->style.color = Rgb{0, 0, 200};
  // Neither this topic nor its parent has a colour, so the walk goes up to the first-level topic's
  // red; the sibling below stops at its own green.
  EXPECT_EQ(branch_color(map, great, map.root, kLight), palette::rgb(200, 0, 0));
  EXPECT_EQ(branch_color(map, own, map.root, kLight), palette::rgb(0, 200, 0));
  EXPECT_EQ(branch_color(map, fc, map.root, kLight), palette::rgb(0, 0, 200));

  // The painter's own walk agrees: each underline is drawn in its topic's colour.
  const Painted p = paint(map, {}, kView, std::nullopt, rect(-1e4f, -1e4f, 1e4f, 1e4f));
  // The wide clip keeps topics beyond the screen from being skipped: the floating topic alone is
  // centred at x = 640 + 600 = 1240, and its child lies further out.
  for (const NodeId id : {kids[3], kids[10], great, own, fc}) {
    const Rect t = kView.to_screen(*p.layout.box(id));
    bool found = false;
    for (const Shape* s : of_kind(p.shapes, Shape::Kind::Path)) {
      const auto pts = p.shapes.points(*s);
      // An underline is recognised by its geometry: a path of two points spanning the bottom edge
      // of the box. Comparing exactly works because both sides come from the same box and view.
      if (pts.size() == 2 && pts[0].x == t.min.x && pts[0].y == t.max.y && pts[1].x == t.max.x) {
        EXPECT_EQ(s->color, branch_color(map, id, map.root, kLight));
        found = true;
      }
    }
    // Without this check a topic whose underline was not painted would pass, since the colour
    // comparison inside the loop would never run.
    EXPECT_TRUE(found) << id.value;
  }
}

// Thickness set on the root reaches every branch below it, while the line's shape and style set on
// the grandchild show on the branch that leads to it, not only on those that leave it.
TEST(PaintMap, InheritedLineWidthShapeAndStyle) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Child");
  const NodeId b = child(map, a, "Grandchild");
  map.node_mut(map.root)->style.line_width = LineWidth::Thick;
  // A topic's own branch (from its parent) already takes its own values.
  map.node_mut(b)->style.line_shape = LineShape::Straight;
  map.node_mut(b)->style.line_style = LineStyle::Dotted;
  const View view{{640, 410}, 2};
  const Painted p = paint(map, {}, view);
  // From the root at zoom 2 with Thick: 25.2 tapering to 11.52 over 7 pieces.
  const auto branch = with_color(p.shapes, kBranchPalette[0], Shape::Kind::Path);
  ASSERT_GE(branch.size(), 7u);
  // The usual 7 and 3.2 are multiplied by 1.8 for Thick and by 2 for the zoom, giving 25.2 and
  // 11.52. Sampled at the middle of each piece, the widths run from about 24.22 to 12.50.
  EXPECT_NEAR(branch[0]->width, 25.2f + (11.52f - 25.2f) * 0.5f / 7, 1e-3f);
  EXPECT_NEAR(branch[6]->width, 25.2f + (11.52f - 25.2f) * 6.5f / 7, 1e-3f);
  // The grandchild's branch: straight and dotted, still thick (3.2 and 2.2 × 1.8 × 2),
  // from the child's underline end to the grandchild's; its underline dotted too.
  const Rect pa = view.to_screen(*p.layout.box(a));
  const Rect pb = view.to_screen(*p.layout.box(b));
  // No topic is folded, selected or under the pointer, so no knob is painted and every circle in
  // this colour is a dot of the line or the underline.
  const auto dots = with_color(p.shapes, kBranchPalette[0], Shape::Kind::Circle);
  ASSERT_GT(dots.size(), 2u);
  expect_near(dots[0]->a, {pa.max.x, pa.max.y});
  // A dot's radius is 0.65 of the mean of the branch's two end widths: 0.65 × 9.72, about 6.32. It
  // does not shrink along the way as the tapered pieces do.
  EXPECT_NEAR(dots[0]->radius, 0.65f * (11.52f + 7.92f) / 2, 1e-3f);
  for (const Shape* d : dots) {
    // The fraction of the gap between the two boxes that this dot has crossed. Up to 1 it must lie
    // on the straight line; beyond 1 it belongs to the underline, which stays level.
    const float t = (d->a.x - pa.max.x) / (pb.min.x - pa.max.x);
    const float y = t <= 1 ? pa.max.y + t * (pb.max.y - pa.max.y) : pb.max.y;  // the line, then the underline
    EXPECT_NEAR(d->a.y, y, 1e-3f);
  }
}

TEST(PaintMap, FoldedKnobShowsTheHiddenCount) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Folded");
  NodeId parent = a;
  // Adds one topic each round, so 1234 are hidden in all. Every hundredth starts a new chain
  // directly under the folded topic and the rest extend it, which keeps each chain to 100 levels.
  for (int i = 0; i < 1234; ++i) parent = (i % 100 == 0) ? child(map, a, "x") : child(map, parent, "y");
  map.node_mut(a)->collapsed = true;
  PaintState state;
  state.knob_topic = a;
  const Painted p = paint(map, state, View{{640, 410}, 2});
  // The knob's position is in map coordinates and is empty for a topic without one, so it is
  // checked before it is put through the view.
  const auto k = knob_center(map, p.layout, a);
  ASSERT_TRUE(k);
  const ImVec2 centre = View{{640, 410}, 2}.to_screen(*k);
  const auto discs = of_kind(p.shapes, Shape::Kind::Circle);
  ASSERT_EQ(discs.size(), 1u);
  expect_near(discs[0]->a, centre);
  EXPECT_NEAR(discs[0]->radius, 18 + 1.5f, 1e-4f);  // 9 × zoom, grown under the pointer
  EXPECT_EQ(discs[0]->color, kBranchPalette[0]);
  const Shape* count = text_shape(p.shapes, "1234");
  ASSERT_NE(count, nullptr);
  const auto& f = p.shapes.galley(*count)->sections()[0].format;
  EXPECT_EQ(f.family, "proportional");
  EXPECT_NEAR(f.size, 21, 1e-4f);
  const ImVec2 size = p.shapes.galley(*count)->size();
  // Text is placed by its upper left corner; adding half its size gives the middle, which must
  // coincide with the disc's.
  expect_near({count->a.x + size.x / 2, count->a.y + size.y / 2}, centre);
}

TEST(PaintMap, SelectionRingsAndKnobs) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Selected");
  child(map, a, "Leaf");
  const NodeId framed = child(map, map.root, "Framed");
  map.node_mut(framed)->style.shape = TopicShape::Rectangle;
  PaintState state;
  state.selected = a;
  // The selected topic and the extra ones get the same ring, so both are found by one colour
  // lookup, in the order the topics were painted.
  state.extra = {framed};
  const Painted p = paint(map, state);
  const Rect t = kView.to_screen(*p.layout.box(a));
  const Rect f = kView.to_screen(*p.layout.box(framed));
  const auto rings = with_color(p.shapes, kLight.accent, Shape::Kind::Rect);
  ASSERT_EQ(rings.size(), 2u);
  // On the outside of the box grown by 3: recorded as the centred stroke 1 further out.
  expect_near(rings[0]->a, {t.min.x - 4, t.min.y - 4});
  expect_near(rings[0]->b, {t.max.x + 4, t.max.y + 4});
  EXPECT_EQ(rings[0]->width, 2);
  EXPECT_EQ(rings[0]->radius, 9);  // r8 = 8, grown with the stroke
  expect_near(rings[1]->a, {f.min.x - 4, f.min.y - 4});
  // The unframed topic also gets the tint; the framed one does not.
  const auto tints = with_color(p.shapes, palette::at(kLight.accent, 0.1f), Shape::Kind::Rect);
  // The tint is a plain fill, recorded at the grown box itself, 3 out; only the ring's stroke adds
  // one more.
  ASSERT_EQ(tints.size(), 1u);
  expect_near(tints[0]->a, {t.min.x - 3, t.min.y - 3});
  // The selected topic's knob: a panel disc of 5.5 with a ring of 2 in its colour.
  const ImVec2 k = kView.to_screen(*knob_center(map, p.layout, a));
  const auto circles = of_kind(p.shapes, Shape::Kind::Circle);
  // Both circles belong to one knob, the disc below and its ring on top. The framed topic has no
  // children and so no knob, although it is highlighted too.
  ASSERT_EQ(circles.size(), 2u);
  expect_near(circles[0]->a, k);
  EXPECT_EQ(circles[0]->radius, 5.5f);
  EXPECT_EQ(circles[0]->color, kLight.panel);
  EXPECT_EQ(circles[1]->radius, 5.5f);
  EXPECT_EQ(circles[1]->width, 2);
  EXPECT_EQ(circles[1]->color, kBranchPalette[0]);

  // Hidden highlights: no rings, no knob.
  state.hide_highlights = true;
  const Painted hidden = paint(map, state);
  // The selection is still set in the state, so what disappears here is due to the flag alone. The
  // knob goes as well, because an unfolded topic showed it only for being highlighted.
  EXPECT_TRUE(with_color(hidden.shapes, kLight.accent, Shape::Kind::Rect).empty());
  EXPECT_TRUE(of_kind(hidden.shapes, Shape::Kind::Circle).empty());
}

TEST(PaintMap, HoverTargetAndKnobUnderPointer) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Hovered");
  child(map, a, "Leaf");
  const NodeId b = child(map, map.root, "Target");
  PaintState state;
  // One topic is both hovered and under the pointer with its knob, the other is the drop target,
  // so each kind of highlight appears once and can be counted by its colour.
  state.hovered = a;
  state.knob_topic = a;
  state.target = b;
  const Painted p = paint(map, state);
  EXPECT_EQ(with_color(p.shapes, palette::at(kLight.dim, 0.1f), Shape::Kind::Rect).size(), 1u);
  const ImU32 teal = palette::rgb(0x14, 0xC8, 0xB4);
  EXPECT_EQ(with_color(p.shapes, palette::at(teal, 0.18f), Shape::Kind::Rect).size(), 1u);
  // The target has two rectangles, a translucent fill and a stroke in full teal; their different
  // alpha keeps the two counts apart.
  EXPECT_EQ(with_color(p.shapes, teal, Shape::Kind::Rect).size(), 1u);
  const auto circles = of_kind(p.shapes, Shape::Kind::Circle);
  ASSERT_EQ(circles.size(), 2u);  // the knob under the pointer: a disc of 7, a dot of 2.5
  // The reverse of a selected topic's knob: here the disc has the branch colour and the small dot
  // on it the panel colour.
  EXPECT_EQ(circles[0]->radius, 7);
  EXPECT_EQ(circles[0]->color, kBranchPalette[0]);
  EXPECT_EQ(circles[1]->radius, 2.5f);
  EXPECT_EQ(circles[1]->color, kLight.panel);
}

TEST(PaintMap, DraggedTopicsFadeAndLoseTheirRings) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Dragged");
  const NodeId leaf = child(map, a, "Leaf");
  map.node_mut(a)->collapsed = false;
  // A framed shape gives the topic a filled body and a border, so their fading can be checked
  // along with that of the branch.
  map.node_mut(a)->style.shape = TopicShape::Rectangle;
  PaintState state;
  state.dragged = {a};
  // Selected and dragged at once: the ring has to give way to the drag.
  state.selected = a;
  const Painted p = paint(map, state);
  const ImU32 faded = palette::at(kBranchPalette[0], 0.3f);
  EXPECT_FALSE(with_color(p.shapes, faded, Shape::Kind::Path).empty());                 // branch and border
  // Everything in the branch colour has to fade, the leaf's branch and underline included,
  // although only its parent is listed as dragged.
  EXPECT_TRUE(with_color(p.shapes, kBranchPalette[0], Shape::Kind::Path).empty());
  EXPECT_TRUE(with_color(p.shapes, kLight.accent, Shape::Kind::Rect).empty());          // no ring
  // The body colour is mixed with the panel first and made translucent afterwards; in the other
  // order the result would be another colour.
  const ImU32 fill = palette::at(palette::mix(kBranchPalette[0], kLight.panel, 0.12f), 0.3f);
  EXPECT_EQ(with_color(p.shapes, fill, Shape::Kind::ConvexFill).size(), 1u);
  for (const std::string_view text : {"Dragged", "Leaf"}) {
    const Shape* s = text_shape(p.shapes, text);
    ASSERT_NE(s, nullptr);
    // Text fades through a colour given with the shape, not by changing the laid-out text itself,
    // so the root's text can be told apart by having no such override.
    EXPECT_TRUE(s->has_override);
    EXPECT_EQ(s->override_color, palette::at(kLight.text, 0.3f));
  }
  EXPECT_FALSE(text_shape(p.shapes, "Root")->has_override);
  (void)leaf;

  // A folded dragged topic keeps the full colour on its knob.
  map.node_mut(a)->collapsed = true;
  const Painted folded = paint(map, state);
  const auto discs = of_kind(folded.shapes, Shape::Kind::Circle);
  // Nothing but the folded knob is a circle in this map, so the count also shows that no second
  // knob was added for the selection.
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_EQ(discs[0]->color, kBranchPalette[0]);
}

TEST(PaintMap, SearchHitsGlowsAndEditing) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Hit");
  const NodeId b = child(map, map.root, "Current");
  PaintState state;
  // The ids must be in ascending order. They are handed out upwards, so the topic added first
  // comes first.
  state.search_hits = std::make_shared<const std::vector<NodeId>>(std::vector<NodeId>{a, b});  // ascending
  state.search_current = b;
  state.glows = {{a, palette::rgb(10, 200, 10)}};
  // One topic is at once a search hit, glowing and being edited, so the checks below also show
  // that these states do not cancel each other.
  state.editing = a;
  const Painted p = paint(map, state, View{{640, 410}, 0.5f});
  const ImU32 amber = palette::rgb(0xFF, 0xB0, 0x20);
  const auto fills = with_color(p.shapes, palette::at(amber, 0.3f), Shape::Kind::Rect);
  // Both hits are filled, but only the current one also gets the stroke checked further down.
  ASSERT_EQ(fills.size(), 2u);
  const Rect t = View{{640, 410}, 0.5f}.to_screen(*p.layout.box(a));
  expect_near(fills[0]->a, {t.min.x - 2.5f, t.min.y - 2.5f});
  EXPECT_EQ(fills[0]->radius, 5);  // trunc(clamp(5, 3, 40))
  const auto strokes = with_color(p.shapes, amber, Shape::Kind::Rect);
  ASSERT_EQ(strokes.size(), 1u);
  // At zoom 0.5 the floor of 0.75 applies: 2 × 0.75 = 1.5, where plain scaling would give 1.
  EXPECT_EQ(strokes[0]->width, 1.5f);  // 2 × max(zoom, 0.75), on the inside
  EXPECT_EQ(with_color(p.shapes, palette::at(palette::rgb(10, 200, 10), 0.3f), Shape::Kind::Rect).size(), 1u);
  // The edited topic's text is left to the inline editor.
  EXPECT_EQ(text_shape(p.shapes, "Hit"), nullptr);
  EXPECT_NE(text_shape(p.shapes, "Current"), nullptr);

  // Hidden highlights keep the glows.
  state.hide_highlights = true;
  const Painted hidden = paint(map, state);
  EXPECT_TRUE(with_color(hidden.shapes, palette::at(amber, 0.3f)).empty());
  EXPECT_EQ(with_color(hidden.shapes, palette::at(palette::rgb(10, 200, 10), 0.3f)).size(), 1u);
}

TEST(PaintMap, ConnectionsMarkersHalosAndLabels) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 2);
  const ConnectionId id = map.connect(kids[0], kids[1]).value();
  // A reference into the vector: adding a connection may move the elements and leave it dangling,
  // so all changes through it have to come before the push_back further down.
  Connection& c = map.connections[0];
  c.start = ArrowHead::Dot;
  c.color = Rgb{9, 99, 199};
  c.style = LineStyle::Solid;
  c.label = "relates";
  PaintState state;
  state.selected_connection = id;
  const Painted p = paint(map, state);
  const ImU32 color = palette::rgb(9, 99, 199);
  // Computed with the same boxes and view as the painting, so its points can be compared with the
  // painted marker and label directly.
  const auto path = connection_path_with(p.layout.boxes, kView, c, std::nullopt).value();
  const auto halo = with_color(p.shapes, palette::at(kLight.accent, 0.25f), Shape::Kind::Path);
  ASSERT_EQ(halo.size(), 1u);
  EXPECT_EQ(halo[0]->width, 8);
  // The path has 41 points, numbered 0 to 40, so the label checked below sits at point 20, the
  // middle one.
  EXPECT_EQ(halo[0]->count, 41u);
  // The line, then the end arrow before the start dot.
  const auto line = with_color(p.shapes, color);
  ASSERT_GE(line.size(), 5u);
  EXPECT_EQ(line[0]->kind, Shape::Kind::Path);
  EXPECT_EQ(line[0]->width, 2);
  EXPECT_EQ(line[1]->kind, Shape::Kind::ConvexFill);
  // The arrow's first corner is its tip, which touches the last point of the path.
  expect_near(p.shapes.points(*line[1])[0], path.back());
  EXPECT_EQ(line[2]->kind, Shape::Kind::Circle);
  // The label pill: panel fill, a stroke in the connection's colour, the text centred.
  const Shape* label = text_shape(p.shapes, "relates");
  ASSERT_NE(label, nullptr);
  const ImVec2 size = p.shapes.galley(*label)->size();
  expect_near({label->a.x + size.x / 2, label->a.y + size.y / 2}, path[20]);
  const auto pill = with_color(p.shapes, color, Shape::Kind::Rect);
  ASSERT_EQ(pill.size(), 1u);
  EXPECT_NEAR(pill[0]->width, 1.2f, 1e-5f);
  // Labels and markers come after every topic.
  EXPECT_GT(label, text_shape(p.shapes, "Topic"));

  // A blank label shows nothing; a connection to a folded-away topic is skipped.
  c.label = "  ";
  const NodeId hidden = child(map, kids[1], "Hidden");
  map.node_mut(kids[1])->collapsed = true;
  map.connections.push_back(Connection{.id = 7, .from = kids[0], .to = hidden});
  const Painted q = paint(map);
  EXPECT_TRUE(with_color(q.shapes, color, Shape::Kind::Rect).empty());
  // The older connection has a colour of its own and is not counted here. The new one would be
  // dim, but its hidden end has no box to draw to.
  EXPECT_EQ(with_color(q.shapes, kLight.dim, Shape::Kind::Path).size(), 0u);
}

TEST(PaintMap, MovedEndIsDrawnAgainOnTop) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 2);
  map.connect(kids[0], kids[1]);
  // A solid line is recorded as one path, which makes the copy on top a single shape whose last
  // point can be read.
  map.connections[0].style = LineStyle::Solid;
  PaintState state;
  // With false the far end moves, not the start: the point given here, in screen coordinates,
  // becomes the last one of the path.
  state.moved_end = {{map.connections[0].id, MovedEnd{false, {10, 10}}}};
  const Painted p = paint(map, state);
  // The copy is dim at 0.9 alpha, so this lookup does not find a line drawn in plain dim.
  const auto again = with_color(p.shapes, palette::at(kLight.dim, 0.9f), Shape::Kind::Path);
  ASSERT_EQ(again.size(), 1u);
  expect_near(p.shapes.points(*again[0]).back(), {10, 10});
  EXPECT_EQ(&p.shapes.shapes().back(), again[0]);
}

TEST(PaintMap, BoundaryAroundTheVisibleSubtree) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Boxed");
  const auto leaves = children(map, a, 2, "Leaf");
  map.node_mut(a)->style.boundary = true;
  map.node_mut(map.root)->style.boundary = true;  // the laid-out root never has one
  const Painted p = paint(map);
  const auto fill = with_color(p.shapes, palette::at(kBranchPalette[0], 0.08f), Shape::Kind::ConvexFill);
  ASSERT_EQ(fill.size(), 1u);
  // The expected region is the union of the boxes of the topic and its leaves. Its left edge needs
  // no update, as the leaves lie to the right of their parent.
  Rect region = kView.to_screen(*p.layout.box(a));
  for (const NodeId l : leaves) {
    const Rect r = kView.to_screen(*p.layout.box(l));
    region.max.x = std::max(region.max.x, r.max.x);
    region.min.y = std::min(region.min.y, r.min.y);
    region.max.y = std::max(region.max.y, r.max.y);
  }
  const auto pts = p.shapes.points(*fill[0]);
  // The outline starts on its top edge, so the first point alone gives the upper margin of 9; the
  // right margin needs the largest x of all points.
  EXPECT_NEAR(pts[0].y, region.min.y - 9, 1e-3f);
  float right = 0;
  for (ImVec2 q : pts) right = std::max(right, q.x);
  EXPECT_NEAR(right, region.max.x + 9, 1e-3f);
  EXPECT_GT(with_color(p.shapes, palette::at(kBranchPalette[0], 0.75f), Shape::Kind::Path).size(), 4u);
  EXPECT_EQ(&p.shapes.shapes().front(), fill[0]);  // boundaries come first
}

TEST(PaintMap, ThumbnailShowsBodiesAndARootBar) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 2);
  child(map, kids[0], "Leaf");
  // Folding, the connection and its label would each add a knob, markers or text in a normal
  // painting, which gives the checks below something to miss.
  map.node_mut(kids[0])->collapsed = true;
  map.connect(kids[0], kids[1]);
  map.connections[0].label = "label";
  PaintState state;
  state.thumbnail = true;
  const Painted p = paint(map, state);
  EXPECT_TRUE(of_kind(p.shapes, Shape::Kind::Text).empty());
  EXPECT_TRUE(of_kind(p.shapes, Shape::Kind::Circle).empty());  // no knobs
  EXPECT_TRUE(with_color(p.shapes, kLight.dim, Shape::Kind::ConvexFill).empty());  // no markers
  EXPECT_TRUE(with_color(p.shapes, kLight.shadow).empty());
  const auto bar = with_color(p.shapes, palette::at(kLight.dim, 0.6f), Shape::Kind::Rect);
  ASSERT_EQ(bar.size(), 1u);
  const Rect root = kView.to_screen(*p.layout.box(map.root));
  EXPECT_NEAR(bar[0]->b.x - bar[0]->a.x, 0.55f * root.width(), 1e-3f);
  // The bar is 0.14 of the root's height but at least 2: a root 10 high on screen would give 1.4
  // and be raised to 2.
  EXPECT_NEAR(bar[0]->b.y - bar[0]->a.y, std::max(0.14f * root.height(), 2.0f), 1e-3f);
  EXPECT_EQ(bar[0]->radius, 2);
}

TEST(PaintMap, FocusModeRecolorsOnlyTheFocusedTopic) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 3);
  const NodeId a = child(map, kids[2], "Child");
  child(map, a, "Leaf");
  map.node_mut(kids[2])->style.boundary = true;
  const Painted p = paint(map, {}, kView, kids[2]);
  EXPECT_EQ(p.layout.root, kids[2]);
  // Accent body border as the laid-out root, no boundary, no knob; the child keeps the
  // colour it has in the whole map.
  EXPECT_EQ(with_color(p.shapes, kLight.border, Shape::Kind::Path).size(), 1u);
  // A boundary could have taken the accent, as for a root, or the topic's colour in the whole map,
  // so both are ruled out.
  EXPECT_TRUE(with_color(p.shapes, palette::at(kLight.accent, 0.08f)).empty());
  EXPECT_TRUE(with_color(p.shapes, palette::at(kBranchPalette[2], 0.08f)).empty());
  EXPECT_FALSE(with_color(p.shapes, kBranchPalette[2], Shape::Kind::Path).empty());
  // The real root and the other two first-level topics are left out of the layout, so only the
  // focused topic and what hangs below it have text.
  EXPECT_EQ(texts(p.shapes), (std::vector<std::string>{"Topic", "Child", "Leaf"}));
  // The focused topic is prominent: its branch to the child starts at its centre.
  const Rect top = kView.to_screen(*p.layout.box(kids[2]));
  const auto first = with_color(p.shapes, kBranchPalette[2], Shape::Kind::Path);
  expect_near(p.shapes.points(*first[0]).front(), top.center());
}

TEST(PaintMap, TopicsOutsideTheClipAreSkipped) {
  MindMap map = MindMap::create(1, "Root", 0);
  // At zoom 1 this topic's centre falls at x = 640 + 5000 = 5640, far to the right of the 1280
  // wide clip.
  floating(map, "Far away", {5000, 0});
  const Painted p = paint(map);
  EXPECT_NE(text_shape(p.shapes, "Root"), nullptr);
  EXPECT_EQ(text_shape(p.shapes, "Far away"), nullptr);
  // Zoomed in on the floating topic, the root is the one left out.
  const Painted q = paint(map, {}, View{{640 - 4 * 5000, 410}, 4});
  // The view's offset cancels the zoomed position: 640 - 20000 + 4 × 5000 = 640 puts the floating
  // topic mid-screen, while the root is at x = -19360.
  EXPECT_EQ(text_shape(q.shapes, "Root"), nullptr);
  EXPECT_NE(text_shape(q.shapes, "Far away"), nullptr);
}

TEST(PaintMap, DamagedMapsPaintWhatIsThere) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 2);
  const NodeId leaf = child(map, kids[0], "Leaf");
  // Ids 900 and 901 have no topic behind them: one is missing under the root, one deeper down, and
  // the connection below leads to the first.
  map.node_mut(map.root)->children.push_back(NodeId{900});
  map.node_mut(kids[0])->children.push_back(NodeId{901});
  map.connections.push_back(Connection{.id = 1, .from = kids[0], .to = NodeId{900}});
  Painted p = paint(map);
  // The root, its two children and the leaf: the missing ids are passed over without losing the
  // topics beside them.
  EXPECT_EQ(texts(p.shapes).size(), 4u);
  // The leaf now lists its own grandparent's child as a child, so layout and painting must both
  // end by themselves; only a lower bound on the texts is expected.
  map.node_mut(leaf)->children.push_back(kids[0]);  // a loop
  p = paint(map);
  EXPECT_GE(texts(p.shapes).size(), 4u);
}

// Painting for an export on a worker ends within a step of its stop flag: a flag set from
// the stop hook once 10,000 shapes were painted leaves at most a step more, of a map that
// paints several times that; without the flag the hook is asked along the whole paint.
TEST(PaintMap, AStopDuringThePaintEndsItWithinAStep) {
  MindMap map = MindMap::create(1, "Root", 0);
  for (NodeId k : children(map, map.root, 40, "Branch")) children(map, k, 100, "Leaf");
  const MapLayout layout = layout_map(test_ui(), map, std::nullopt, kLight);
  // Moves the upper left corner of the layout to the screen's origin; with a clip of the same size
  // no topic is skipped, so all 4,041 add shapes.
  const View view{{-layout.bounds.min.x, -layout.bounds.min.y}, 1};
  const Rect clip = rect(0, 0, layout.bounds.width(), layout.bounds.height());
  Shapes whole(test_ui(), clip);
  std::size_t asked = 0;
  // The counter is raised before the comparison, so this hook answers false each time: it counts
  // the questions and lets the painting run to its end.
  paint_map(whole, map, layout, view, kLight, {}, [&] { return ++asked == 0; });
  ASSERT_GT(whole.size(), 3 * kPaintStopStep);
  EXPECT_GE(asked, whole.size() / kPaintStopStep);

  constexpr std::size_t kAfter = 10'000;
  Shapes part(test_ui(), clip);
  std::atomic<bool> cancelled{false};
  paint_map(part, map, layout, view, kLight, {}, [&] {
    // Once set, the flag stays set, so every later question gets the same answer, as with a real
    // cancellation.
    if (part.size() >= kAfter) cancelled = true;
    return cancelled.load();
  });
  ASSERT_TRUE(cancelled);
  EXPECT_GE(part.size(), kAfter);
  EXPECT_LT(part.size(), kAfter + kPaintStopStep + 16) << "of " << whole.size();
}

TEST(Thumbnail, ScalesTheMapIntoTheRectangle) {
  MindMap map = MindMap::create(1, "Root", 0);
  for (NodeId k : children(map, map.root, 6)) children(map, k, 4, "Leaf");
  toolkit::testing::Harness h;
  std::size_t before = 0;
  std::size_t after = 0;
  // The foreground list can only be fetched while a frame is running, so the painting happens in
  // this callback and its results leave through the captured counters.
  h.set_ui([&](toolkit::Context&) {
    ImDrawList& dl = *ImGui::GetForegroundDrawList();
    // The list may already hold vertices, so the growth is measured and not the total.
    before = static_cast<std::size_t>(dl.VtxBuffer.Size);
    paint_thumbnail(dl, test_ui(), map, rect(100, 100, 340, 260), kLight);
    after = static_cast<std::size_t>(dl.VtxBuffer.Size);
    // Clipped to the card within the painter's own clip.
    EXPECT_EQ(dl._ClipRectStack.Size, 1);
  });
  h.frame();
  EXPECT_GT(after, before);
}

// The export tessellates consecutive ranges of one shape list into lists of their own,
// drawn one after another: together they must hold the triangles of one flush, vertex for
// vertex and texture for texture.
TEST(Shapes, FlushedInRangesGivesTheTrianglesOfOneFlush) {
  MindMap map = MindMap::create(1, "Root", 0);
  for (NodeId k : children(map, map.root, 6, "Branch with text")) children(map, k, 3, "Leaf");
  const Painted p = paint(map);
  ASSERT_GT(p.shapes.size(), 20u);
  toolkit::testing::Harness h;
  // One corner of a triangle with all that decides its look. Vertex numbers are left out, because
  // they start again in every list and would differ between the pieces and the whole.
  struct Corner {
    ImVec2 pos, uv;
    ImU32 col;
    ImTextureID texture;
    bool operator==(const Corner& o) const {
      return pos.x == o.pos.x && pos.y == o.pos.y && uv.x == o.uv.x && uv.y == o.uv.y && col == o.col &&
             texture == o.texture;
    }
  };
  const auto corners = [](const ImDrawList& list, std::vector<Corner>& out) {
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // An index counts from the vertex offset of its command, so both are added to reach the
        // vertex.
        const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        out.push_back({v.pos, v.uv, v.col, cmd.TextureId});
      }
    }
  };
  std::vector<Corner> whole, pieces;
  h.set_ui([&](toolkit::Context&) {
    ImDrawList one(ImGui::GetDrawListSharedData());
    // The reset gives the list its first draw command; pushing a clip rectangle changes the
    // current command and needs one to be there.
    one._ResetForNewFrame();
    one.PushClipRect(kScreen.min, kScreen.max);
    p.shapes.flush(one);
    corners(one, whole);
    const std::size_t n = p.shapes.size();
    // Half-open ranges that cover the list without gap or overlap, the middle one holding a single
    // shape: 21 shapes would be split into 0–7, 7–8 and 8–21.
    for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, n / 3}, {n / 3, n / 3 + 1}, {n / 3 + 1, n}}) {
      ImDrawList part(ImGui::GetDrawListSharedData());
      part._ResetForNewFrame();
      part.PushClipRect(kScreen.min, kScreen.max);
      p.shapes.flush(part, begin, end);
      corners(part, pieces);
    }
  });
  h.frame();
  // Two empty results would compare equal, so there must be something to compare.
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(pieces == whole) << pieces.size() << " corners in pieces, " << whole.size() << " in one";
}

TEST(DotGrid, StepRadiusAndColour) {
  toolkit::testing::Harness h;
  // Draws the grid in a frame of its own and returns the number of vertices added and the colour
  // of the first one. The colour stays 0 when nothing is drawn, as there is no vertex to read.
  const auto vertices = [&](render::View view, const Palette& palette, Rect canvas) {
    std::size_t count = 0;
    ImU32 color = 0;
    h.set_ui([&](toolkit::Context&) {
      ImDrawList& dl = *ImGui::GetForegroundDrawList();
      const int before = dl.VtxBuffer.Size;
      editor::paint_dots(dl, canvas, view, palette);
      count = static_cast<std::size_t>(dl.VtxBuffer.Size - before);
      if (count > 0) color = dl.VtxBuffer[before].col;
    });
    h.frame();
    return std::pair{count, color};
  };
  const Rect canvas = rect(0, 0, 280, 140);
  const auto [one, light] = vertices(View{{0, 0}, 1}, kLight, canvas);  // 10 × 5 dots
  ASSERT_GT(one, 0u);
  // The dots are 28 apart, so 280 × 140 holds 10 columns and 5 rows. Each dot has the same number
  // of vertices, hence the total divides by 50.
  EXPECT_EQ(one % 50, 0u);
  EXPECT_EQ(light, kLight.border);
  const auto [shifted, unused] = vertices(View{{-14, 27}, 1}, kLight, canvas);  // x0 = 14, y0 = 27
  // Columns now run from 14 to 266 and rows from 27 to 139, still 10 × 5, with the last row just
  // inside the height of 140.
  EXPECT_EQ(shifted, one);
  (void)unused;
  const auto [dark_count, dark] = vertices(View{{0, 0}, 1}, Palette::dark_set(), canvas);
  EXPECT_EQ(dark_count, one);
  EXPECT_EQ(dark, palette::at(Palette::dark_set().border, 0.8f));
  // Below 10 / 28 the dots would crowd: nothing.
  EXPECT_EQ(vertices(View{{0, 0}, 0.35f}, kLight, canvas).first, 0u);
  // 28 × 0.36 = 10.08 is wide enough, while the 9.8 at zoom 0.35 above falls short of 10.
  EXPECT_GT(vertices(View{{0, 0}, 0.36f}, kLight, canvas).first, 0u);
}

}  // namespace
}  // namespace vornalith::render
