// The canvas cache: how much each kind of change lays out again, with the result always
// equal to a fresh layout; an image whose upload failed and later succeeds.
#include <functional>
#include <random>

#include "app/media/media.hpp"
#include "app/media/codec.hpp"
#include "tests/app/render/support.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::render {
namespace {

using testing::child;
using testing::children;
using testing::test_ui;
using Work = CanvasCache::Work;

TEST(CanvasCache, LaysOutOnlyWhatChanged) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 3);
  const NodeId deep = child(map, kids[0], "Deep");
  child(map, deep, "Deeper");
  Palette palette = Palette::light();
  CanvasCache cache;
  struct Step {
    const char* name;
    std::function<void()> change;
    Work work;
  };
  const std::vector<Step> steps{
      {"first layout", [] {}, Work::Full},
      {"nothing changed", [] {}, Work::None},
      {"a copy of the map is the same map", [&] { map = MindMap(map); }, Work::None},
      {"an edit that restores the text", [&] { map.node_mut(deep)->text = "Deep"; }, Work::None},
      {"text", [&] { map.node_mut(deep)->text = "Deep and long"; }, Work::Sizes},
      {"style", [&] { map.node_mut(kids[1])->style.italic = true; }, Work::Sizes},
      {"fold", [&] { map.node_mut(deep)->collapsed = true; }, Work::Walk},
      {"text below the fold", [&] { map.node_mut(map.children(deep)[0])->text = "Unseen"; }, Work::None},
      {"unfold", [&] { map.node_mut(deep)->collapsed = false; }, Work::Walk},
      {"add", [&] { child(map, kids[2], "New"); }, Work::Walk},
      {"delete", [&] { map.remove(kids[1]); }, Work::Walk},
      {"root elsewhere", [&] { map.root = kids[0]; map.node_mut(kids[0])->parent.reset(); }, Work::Walk},
      {"palette", [&] { palette = Palette::dark_set(); }, Work::Full},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const MapLayout& kept = cache.update(test_ui(), map, std::nullopt, palette);
    EXPECT_EQ(cache.last_work(), step.work);
    testing::expect_same_layout(kept, layout_map(test_ui(), map, std::nullopt, palette));
  }
}

// Also in focus mode on the picture's topic, where the kept tables point into the
// focused view (a copy of the subtree) rather than the map: the view must outlive the
// layout, since the textures are looked at after it (the sanitizer suite reads freed
// topics there otherwise).
TEST(CanvasCache, AnImageThatUploadsLaterIsMeasuredAgain) {
  const auto textures = std::make_shared<toolkit::testing::FakeTextures>();
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Picture");
  child(map, a, "Below the picture");
  const auto png = image_codec::encode_png(image_codec::Image{1, 1, image_codec::ColorType::Rgb, 8, {1, 2, 3}});
  const AssetId asset = map.add_asset(Asset{"dot.png", "image/png", png.bytes.value()});
  map.node_mut(a)->image = TopicImage{asset, 200, 100, ImageSize::Medium, std::nullopt};
  const Palette palette = Palette::light();

  for (const std::optional<NodeId> focus : {std::optional<NodeId>{}, std::optional<NodeId>{a}}) {
    SCOPED_TRACE(focus ? "focused on the picture" : "whole map");
    media::Cache images(textures);  // remembers the failed upload: one per case
    CanvasCache cache;
    textures->fail = true;
    const float without = cache.update(test_ui(&images), map, focus, palette).box(a)->h;
    textures->fail = false;
    const MapLayout& kept = cache.update(test_ui(&images), map, focus, palette);
    // A focused layout is walked again (its tables point into the view, not the map).
    EXPECT_EQ(cache.last_work(), focus ? Work::Walk : Work::Sizes);
    EXPECT_GT(kept.box(a)->h, without);
    testing::expect_same_layout(kept, layout_map(test_ui(&images), map, focus, palette));
    // Nothing changed: only the focused layout walks again, as it does on every update.
    cache.update(test_ui(&images), map, focus, palette);
    EXPECT_EQ(cache.last_work(), focus ? Work::Walk : Work::None);
  }
}

}  // namespace
}  // namespace vornalith::render

namespace vornalith::render {
namespace {

// A random forest: topics under random parents with random texts, some folded, some
// with a boundary, a numbered parent, and a floating tree.
MindMap random_map(std::mt19937& rng, std::size_t topics) {
  MindMap map = MindMap::create(1, "Root", 0);
  std::vector<NodeId> ids{map.root};
  const auto text = [&] { return std::string(1 + rng() % 30, static_cast<char>('a' + rng() % 26)); };
  const NodeId floating_top = testing::floating(map, "Floating", FloatPos{-700, 400});
  ids.push_back(floating_top);
  while (map.nodes.size() < topics) ids.push_back(child(map, ids[rng() % ids.size()], text()));
  for (const NodeId id : ids) {
    Node& n = *map.node_mut(id);
    if (rng() % 9 == 0 && id != map.root) n.collapsed = true;
    if (rng() % 13 == 0) n.style.boundary = true;
    if (rng() % 11 == 0) n.numbered = true;
    if (rng() % 7 == 0) n.style.shape = TopicShape::Pill;
  }
  return map;
}

// The reference: every topic in depth-first order, the last whose box holds the point.
std::optional<NodeId> scan(const MindMap& map, const MapLayout& layout, ImVec2 p) {
  std::optional<NodeId> found;
  for (const NodeId id : map.dfs()) {
    const LayoutBox* b = layout.box(id);
    if (b && p.x >= b->x && p.x <= b->x + b->w && p.y >= b->y && p.y <= b->y + b->h) found = id;
  }
  return found;
}

TEST(CanvasCache, HitTestingEqualsAScanOnRandomMaps) {
  std::mt19937 rng(5);
  const Palette palette = Palette::light();
  for (int round = 0; round < 12; ++round) {
    MindMap map = random_map(rng, 20 + rng() % 400);
    CanvasCache cache;
    for (const std::optional<NodeId> focus : {std::optional<NodeId>{}, std::optional<NodeId>{map.children(map.root)[0]}}) {
      const MapLayout& layout = cache.update(test_ui(), map, focus, palette);
      const Rect& r = layout.bounds;
      std::uniform_real_distribution<float> x(r.min.x, r.max.x), y(r.min.y, r.max.y);
      std::vector<ImVec2> points;
      for (int i = 0; i < 300; ++i) points.push_back({x(rng), y(rng)});
      // Edges and corners: both sides count as inside.
      for (const auto& [id, b] : layout.boxes) {
        points.push_back({b.x, b.y});
        points.push_back({b.x + b.w, b.y + b.h});
      }
      for (const ImVec2 p : points) {
        ASSERT_EQ(cache.topic_at(map, p), scan(map, layout, p)) << "round " << round << " at " << p.x << ", " << p.y;
      }
    }
  }
}

// Every field of every shape, galleys by their text and size.
void expect_same_shapes(const Shapes& a, const Shapes& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Shape& x = a.shapes()[i];
    const Shape& y = b.shapes()[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.color, y.color);
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.radius, y.radius);
    EXPECT_EQ(x.a.x, y.a.x);
    EXPECT_EQ(x.a.y, y.a.y);
    EXPECT_EQ(x.b.x, y.b.x);
    EXPECT_EQ(x.b.y, y.b.y);
    EXPECT_EQ(x.has_override, y.has_override);
    EXPECT_EQ(x.override_color, y.override_color);
    const auto pa = a.points(x);
    const auto pb = b.points(y);
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t k = 0; k < pa.size(); ++k) {
      EXPECT_EQ(pa[k].x, pb[k].x);
      EXPECT_EQ(pa[k].y, pb[k].y);
    }
    if (x.kind == Shape::Kind::Text) {
      EXPECT_EQ(a.galley(x)->text(), b.galley(y)->text());
      EXPECT_EQ(a.galley(x)->size().x, b.galley(y)->size().x);
    }
  }
}

// The kept paint looks only at what the index finds and reuses contents; it must paint
// what the painter paints from scratch, over views near and far and after edits.
TEST(CanvasCache, PaintsWhatThePainterPaints) {
  std::mt19937 rng(9);
  Palette palette = Palette::light();
  MindMap map = random_map(rng, 300);
  const NodeId some = map.children(map.root)[0];
  map.connect(map.root, some);
  CanvasCache cache;
  struct Step {
    const char* name;
    std::function<void()> change;
    View view;
    bool on_last_topic = false;  // the view's pan is moved to the last box in the layout
  };
  const std::vector<Step> steps{
      {"whole map small", [] {}, {{640, 410}, 0.05f}},
      {"panned", [] {}, {{600, 380}, 0.05f}},
      {"zoomed in on the root", [] {}, {{640, 410}, 1}},
      {"zoomed in far from the root", [] {}, {{640, 410}, 1.5f}, true},
      // Edits made on a copy of the topic, as every edit is: the kept paint compares the
      // version it painted (held only by the cache's old table) with the new one.
      {"text", [&] { map.node_mut(some)->text = "Changed text that is long"; }, {{640, 410}, 1}},
      {"colour", [&] { map.node_mut(some)->style.color = Rgb{0x12, 0x34, 0x56}; }, {{640, 410}, 1}},
      {"line width", [&] { map.node_mut(some)->style.line_width = LineWidth::Thick; }, {{640, 410}, 1}},
      {"italic", [&] { map.node_mut(some)->style.italic = true; }, {{640, 410}, 1}},
      {"fold", [&] { map.node_mut(some)->collapsed = !map.node(some)->collapsed; }, {{640, 410}, 1}},
      {"dark", [&] { palette = Palette::dark_set(); }, {{640, 410}, 1}},
      {"zoom step", [] {}, {{640, 410}, 2.5f}},
  };
  PaintState state;
  state.hovered = some;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const MapLayout& layout = cache.update(test_ui(), map, std::nullopt, palette);
    View view = step.view;
    if (step.on_last_topic) {
      const LayoutBox& far = (layout.boxes.end() - 1)->second;
      view.pan = {640 - view.zoom * far.x, 410 - view.zoom * far.y};
    }
    const Rect canvas{{0, 0}, {1280, 820}};
    Shapes kept(test_ui(), canvas);
    cache.paint(kept, map, view, palette, state);
    Shapes fresh(test_ui(), canvas);
    paint_map(fresh, map, layout_map(test_ui(), map, std::nullopt, palette), view, palette, state);
    EXPECT_GT(fresh.size(), 20u);
    expect_same_shapes(kept, fresh);
  }
}

}  // namespace
}  // namespace vornalith::render
