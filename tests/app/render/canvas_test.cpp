// The canvas cache: how much each kind of change lays out again, with the result always
// equal to a fresh layout; an image whose upload failed and later succeeds; a large map
// laid out on the canvas's one worker, which keeps up with a changing map and stops a
// job that no longer fits.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "app/media/media.hpp"
#include "app/media/codec.hpp"
#include "app/render/internal.hpp"
#include "tests/app/render/support.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/threads.hpp"
#include "tests/support/counted_new.hpp"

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

// The title follows the root's text, which may be megabytes being typed: nothing laid out
// or painted reads it, and an update after a small change copies none of it.
TEST(CanvasCache, AnUpdateCopiesNoneOfAHugeTitle) {
  if (!VORNALITH_COUNTS_NEW) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 3);
  map.title.assign(std::size_t{3} << 20, 't');
  const Palette palette = Palette::light();
  CanvasCache cache;
  (void)cache.update(test_ui(), map, std::nullopt, palette);
  map.node_mut(kids[1])->text = "Changed";
  const std::size_t before = allocated_here;
  const MapLayout& kept = cache.update(test_ui(), map, std::nullopt, palette);
  EXPECT_LT(allocated_here - before, std::size_t{256} << 10);
  EXPECT_EQ(cache.last_work(), Work::Sizes);
  testing::expect_same_layout(kept, layout_map(test_ui(), map, std::nullopt, palette));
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
    // Nothing changed: nothing is laid out, in focus mode too (a large map shown in focus
    // mode, or taken over from the worker, is not walked again in every frame).
    cache.update(test_ui(&images), map, focus, palette);
    EXPECT_EQ(cache.last_work(), Work::None);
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
      // The count on a folded knob is taken when the walk is made: a change below the fold,
      // out of sight, must still reach it.
      {"topics added below the fold",
       [&] {
         map.node_mut(some)->collapsed = true;
         child(map, child(map, some, "Hidden"), "Deeper");
       },
       {{640, 410}, 1}},
      {"a topic added out of sight", [&] { child(map, map.children(some).back(), "Deepest"); }, {{640, 410}, 1}},
      {"a topic removed out of sight", [&] { map.remove(map.children(map.children(some).back())[0]); },
       {{640, 410}, 1}},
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

// Edits that change sizes alone are laid out in place: only the changed topics are
// measured, only their ancestors' heights and the columns that move are placed again,
// and the index and boundaries follow what moved. Random edits of random maps (texts
// longer and shorter, wrapping to more lines and back, shapes and text sizes, on the
// root, floating topics, folded and numbered branches, and now and then a change of
// structure between them): after each, the layout equals one from nothing, and the
// paint and hit tests equal those made from scratch.
TEST(CanvasCache, RandomEditsLaidOutInPlaceEqualAFreshLayout) {
  std::mt19937 rng(23);
  const Palette palette = Palette::light();
  const PaintState state;
  const Rect canvas{{0, 0}, {1280, 820}};
  std::size_t in_place = 0;
  for (int round = 0; round < 8; ++round) {
    MindMap map = random_map(rng, 30 + rng() % 300);
    CanvasCache cache;
    (void)cache.update(test_ui(), map, std::nullopt, palette);
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " step " << step);
      const std::vector<NodeId> ids = map.dfs();
      const NodeId id = rng() % 5 == 0 ? map.root : ids[rng() % ids.size()];
      Node& n = *map.node_mut(id);
      switch (rng() % 11) {
        case 0: n.text += static_cast<char>('a' + rng() % 26); break;
        case 1: n.text.resize(n.text.size() / 2); break;
        case 2: n.text = "Several words that wrap onto more lines than one in a topic of the map"; break;
        case 3: n.text = "W"; break;
        case 4: n.style.shape = rng() % 2 == 0 ? TopicShape::Rectangle : TopicShape::Auto; break;
        case 5: n.style.text_size = rng() % 2 == 0 ? TextSize::Large : TextSize::Small; break;
        case 6: n.style.bold = !n.style.bold; break;
        // What a topic passes down to its branch, given and taken back.
        case 7:
          n.style.color = rng() % 2 == 0 ? std::optional<Rgb>(Rgb{0x20, static_cast<std::uint8_t>(rng()), 0x80})
                                         : std::nullopt;
          break;
        case 8: n.style.line_width = rng() % 2 == 0 ? std::optional(LineWidth::Thick) : std::nullopt; break;
        case 9:
          n.style.line_style = rng() % 2 == 0 ? std::optional(LineStyle::Dashed) : std::nullopt;
          n.style.line_shape = rng() % 3 == 0 ? std::optional(LineShape::Straight) : std::nullopt;
          break;
        default:
          if (rng() % 3 == 0 && id != map.root) {
            map.remove(id);
          } else {
            (void)child(map, id, "Added");
          }
      }
      const MapLayout& kept = cache.update(test_ui(), map, std::nullopt, palette);
      if (cache.last_work() == Work::Sizes) ++in_place;
      const MapLayout fresh = layout_map(test_ui(), map, std::nullopt, palette);
      testing::expect_same_layout(kept, fresh);
      if (::testing::Test::HasFailure()) return;
      // Views on the whole map and on the edited topic, and hits at every box's corners.
      const LayoutBox* box = kept.box(id);
      std::vector<View> views{{{640, 410}, 0.05f}};
      if (box != nullptr) views.push_back({{640 - box->x, 410 - box->y}, 1});
      for (const View view : views) {
        Shapes a(test_ui(), canvas);
        cache.paint(a, map, view, palette, state);
        Shapes b(test_ui(), canvas);
        paint_map(b, map, fresh, view, palette, state);
        expect_same_shapes(a, b);
      }
      for (const auto& [topic, b] : kept.boxes) {
        for (const ImVec2 p : {ImVec2{b.x, b.y}, ImVec2{b.x + b.w, b.y + b.h}})
          ASSERT_EQ(cache.topic_at(map, p), scan(map, kept, p));
      }
    }
  }
  EXPECT_GT(in_place, 40u);
}

// [SECTION] Large maps: the layout from nothing made on the worker

// A map of `topics` topics (at least 3): levels of 14 children under the root, each
// topic's text its own, some numbered, and one floating topic with a child.
MindMap large_map(std::size_t topics) {
  MindMap map = MindMap::create(7, "Root of a large map", 0);
  std::vector<NodeId> parents{map.root};
  std::size_t made = 3;  // the root and the floating pair
  while (made < topics) {
    std::vector<NodeId> next;
    for (const NodeId parent : parents) {
      for (std::size_t k = 0; k < 14 && made < topics; ++k, ++made)
        next.push_back(child(map, parent, "Topic " + std::to_string(made) + (k % 3 == 0 ? " with more words" : "")));
    }
    parents = std::move(next);
  }
  map.node_mut(map.children(map.root)[1])->numbered = true;
  const NodeId lone = testing::floating(map, "A floating topic", {900, -400});
  child(map, lone, "Under the floating topic");
  return map;
}

// What a frame of a canvas that asks first does: progress while the layout is made
// elsewhere, else the layout of what changed.
struct Canvas {
  CanvasCache cache;
  MindMap map;
  std::optional<NodeId> focus;
  Palette palette = Palette::light();
  bool waiting = false;
  std::size_t texts_here = 0;  // texts the frames laid out on the UI thread
  std::size_t last_texts = 0;  // ... the last frame
  std::size_t last_bytes = 0;  // bytes of text the last frame laid out or looked up
  std::optional<View> view;    // set: each frame paints what it shows in this view
  float clip_height = 820;     // of the screen it paints

  void frame(toolkit::Context& ctx) {
    const std::size_t before = ctx.text().stats().layouts;
    const std::size_t bytes_before = ctx.text().stats().key_bytes;
    waiting = cache.awaits_layout(ctx, map, focus, palette);
    if (!waiting) (void)cache.update(ctx, map, focus, palette);
    if (view && (!waiting || cache.shows_earlier())) {
      Shapes shapes(Ui(ctx), testing::rect(0, 0, 1280, clip_height));
      cache.paint(shapes, waiting ? cache.shown() : map, *view, palette, {});
    }
    last_texts = ctx.text().stats().layouts - before;
    last_bytes = ctx.text().stats().key_bytes - bytes_before;
    texts_here += last_texts;
  }
  // Frames until the layout is in, waiting for the worker between them.
  void open(toolkit::testing::Harness& h) {
    for (int i = 0; i < 10 && waiting; ++i) {
      ASSERT_TRUE(cache.wait_for_worker(std::chrono::minutes(5)));  // against a hang
      h.frame();
    }
    ASSERT_FALSE(waiting);
  }
  // The kept layout painted in the view equals the map laid out and painted from nothing.
  void expect_paint_as_from_nothing(toolkit::Context& ctx) {
    Shapes kept(Ui(ctx), testing::rect(0, 0, 1280, 820));
    cache.paint(kept, map, *view, palette, {});
    Shapes fresh(Ui(ctx), testing::rect(0, 0, 1280, 820));
    paint_map(fresh, map, layout_map(ctx, map, focus, palette), *view, palette, {});
    expect_same_shapes(kept, fresh);
  }
};

// Opening a map over the threshold lays out nothing on the UI thread: the frames show
// progress (nothing laid out) until the worker's state is taken over, which equals a
// layout made in the frame, paints and hit-tests as one, and is then kept up to date by
// the incremental paths. In focus mode too.
TEST(CanvasCacheWorker, ALargeMapIsLaidOutOffTheUiThread) {
  const MindMap source = large_map(3000);
  for (const std::optional<NodeId> focus : {std::optional<NodeId>{}, std::optional<NodeId>{source.children(source.root)[1]}}) {
    SCOPED_TRACE(focus ? "focus mode" : "the whole map");
    Canvas c;
    c.map = source;
    c.focus = focus;
    toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
    h.frame();
    EXPECT_TRUE(c.waiting);
    EXPECT_TRUE(c.cache.layout().boxes.empty());
    ASSERT_TRUE(c.cache.wait_for_worker(std::chrono::minutes(5)));
    EXPECT_TRUE(c.cache.layout().boxes.empty());  // taken over only by a frame
    c.open(h);
    EXPECT_EQ(c.cache.last_work(), Work::Adopted);
    EXPECT_EQ(c.cache.stats().walks_here, 0u);
    EXPECT_LE(c.texts_here, 1u);  // the probe of the fonts; none of the 3,000 topics
    EXPECT_GT(c.cache.stats().worker_texts, 100u);  // nothing had measured them before
    testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));

    const MapLayout& layout = c.cache.layout();
    const LayoutBox& last = (layout.boxes.end() - 1)->second;
    const ImVec2 inside{last.x + last.w / 2, last.y + last.h / 2};
    EXPECT_EQ(c.cache.topic_at(c.map, inside), (layout.boxes.end() - 1)->first);
    const View view{{640 - last.x, 410 - last.y}, 1};
    const Rect canvas{{0, 0}, {1280, 820}};
    Shapes kept(h.ctx(), canvas);
    c.cache.paint(kept, c.map, view, c.palette, {});
    Shapes fresh(h.ctx(), canvas);
    paint_map(fresh, c.map, layout_map(h.ctx(), c.map, c.focus, c.palette), view, c.palette, {});
    EXPECT_GT(fresh.size(), 5u);
    expect_same_shapes(kept, fresh);

    c.map.node_mut((layout.boxes.end() - 1)->first)->text = "Edited after the open, and longer";
    h.frame();
    EXPECT_FALSE(c.waiting);
    EXPECT_EQ(c.cache.last_work(), focus ? Work::Walk : Work::Sizes);
    testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
  }
}

// What changed while the worker laid the map out: a layout made for a focus or palette
// the canvas no longer shows is never taken over, but made again for what it shows now;
// one made for older topics is taken over, and the frame lays out what changed since
// (as for any edit), never showing the older topics.
TEST(CanvasCacheWorker, WhatChangedWhileTheLayoutWasMadeIsLaidOutAgain) {
  struct Case {
    const char* name;
    std::function<void(Canvas&)> change;
    bool made_again;  // on the worker; else taken over and brought up to date here
  };
  const std::vector<Case> cases{
      {"a topic's text", [](Canvas& c) { c.map.node_mut(c.map.children(c.map.root)[0])->text = "Renamed meanwhile"; },
       false},
      {"a topic added", [](Canvas& c) { child(c.map, c.map.root, "Added meanwhile"); }, false},
      {"a branch folded", [](Canvas& c) { c.map.node_mut(c.map.children(c.map.root)[2])->collapsed = true; }, false},
      {"focus", [](Canvas& c) { c.focus = c.map.children(c.map.root)[3]; }, true},
      {"palette", [](Canvas& c) { c.palette = Palette::dark_set(); }, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Canvas c;
    c.map = large_map(2000);
    toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
    const std::shared_ptr<LayoutWorkers> workers = layout_workers(h.ctx());
    h.frame();
    ASSERT_TRUE(c.cache.wait_for_worker(std::chrono::minutes(5)));  // done, for the map before the change
    test.change(c);
    h.frame();
    if (test.made_again) {
      EXPECT_TRUE(c.waiting);
      EXPECT_TRUE(c.cache.layout().boxes.empty());
      c.open(h);
      EXPECT_EQ(c.cache.stats().walks_here, 0u);
      EXPECT_EQ(workers->finished, 2u);
    } else {
      EXPECT_FALSE(c.waiting);
      EXPECT_EQ(workers->finished, 1u);
    }
    testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
  }
}

// A map at the threshold is laid out in the frame that shows it (no progress flashes);
// once laid out, a change of fonts or palette of a large map is laid out on the worker.
TEST(CanvasCacheWorker, SmallMapsInTheFrameLargeOnesAgainOnTheWorker) {
  Canvas small;
  small.map = large_map(CanvasCache::kWorkerTopics);
  ASSERT_EQ(small.map.nodes.size(), CanvasCache::kWorkerTopics);
  toolkit::testing::Harness hs([&](toolkit::Context& ctx) { small.frame(ctx); });
  hs.frame();
  EXPECT_FALSE(small.waiting);
  EXPECT_EQ(small.cache.last_work(), Work::Full);

  Canvas c;
  c.map = large_map(2000);
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  c.open(h);
  c.palette = Palette::dark_set();
  h.frame();
  EXPECT_TRUE(c.waiting);
  c.open(h);
  EXPECT_EQ(c.cache.stats().walks_here, 0u);
  testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
}

// A change of the tree of a map over the walk threshold (a topic added, deleted, a
// branch folded, with or without a text changed at once) walks on the worker, and a
// change of its root, which places every topic again, is laid out there too: the
// frames meanwhile show the layout so far with the map it was made of, the worker
// measures only what changed (the sizes kept go with the job), and its layout equals
// one made from nothing. A change of sizes alone stays in the frame.
TEST(CanvasCacheWorker, ATreeChangeOfALargeMapIsWalkedOnTheWorkerWhileTheLayoutSoFarShows) {
  struct Case {
    const char* name;
    std::function<void(MindMap&)> change;
  };
  const std::vector<Case> cases{
      {"a sibling added", [](MindMap& m) { child(m, m.children(m.root)[0], "Added"); }},
      {"a topic deleted", [](MindMap& m) { m.remove(m.children(m.children(m.root)[0])[0]); }},
      {"a branch folded", [](MindMap& m) { m.node_mut(m.children(m.root)[2])->collapsed = true; }},
      {"the root's text", [](MindMap& m) { m.node_mut(m.root)->text += ", renamed"; }},
      {"a text changed and a topic added",
       [](MindMap& m) {
         m.node_mut(m.children(m.root)[3])->text = "Renamed in the same change, and much longer than before";
         child(m, m.children(m.root)[3], "Added with it");
       }},
  };
  Canvas c;
  c.map = large_map(CanvasCache::kWorkerWalkTopics + 500);
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  c.open(h);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const MindMap before = c.map;
    const MapLayout layout_before = c.cache.layout();
    const std::size_t texts_before = c.cache.stats().worker_texts;
    test.change(c.map);
    h.frame();
    ASSERT_TRUE(c.waiting);
    EXPECT_TRUE(c.cache.shows_earlier());
    MindMap shown_before = before;  // the canvas keeps every member but the title
    shown_before.title.clear();
    EXPECT_TRUE(c.cache.shown() == shown_before);
    testing::expect_same_layout(c.cache.layout(), layout_before);
    c.open(h);
    EXPECT_FALSE(c.cache.shows_earlier());
    EXPECT_EQ(c.cache.stats().walks_here, 0u);
    EXPECT_LE(c.cache.stats().worker_texts - texts_before, 2u);
    testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
  }
  c.map.node_mut(c.map.children(c.map.root)[0])->text = "Only a longer text, nothing moved in the tree";
  h.frame();
  EXPECT_FALSE(c.waiting);
  EXPECT_EQ(c.cache.last_work(), Work::Sizes);
  testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
}

// A change of sizes alone that places more boxes again than a frame affords is laid out
// on the worker too, while the layout so far shows: a longer text of a topic heading a
// branch over the walk threshold moves the whole branch, and a topic under the root whose
// band grows moves the whole map. A leaf's longer text stays in the frame. Placed in the
// frame, a letter typed into a topic over a sixth of a million topics held it for half a
// second.
TEST(CanvasCacheWorker, AResizeThatMovesALargeBranchIsLaidOutOnTheWorker) {
  struct Case {
    const char* name;
    bool on_worker;
    std::function<void(MindMap&)> change;
  };
  const std::vector<Case> cases{
      {"the top of the large branch, wider", true,
       [](MindMap& m) { m.node_mut(m.children(m.root)[0])->text += ", with a much longer text than before"; }},
      {"a topic under the root, taller", true,
       [](MindMap& m) {
         m.node_mut(m.children(m.root)[1])->text =
             "A text long enough to wrap over many lines, so that the band of this topic under the root grows "
             "taller and every topic of the map is placed again, on both of its sides, far more than a frame "
             "affords at this size; it goes on and on and on to be sure of that.";
       }},
      {"a leaf of the large branch, wider", false,
       [](MindMap& m) { m.node_mut(m.children(m.children(m.root)[0])[5])->text += ", a little longer"; }},
  };
  Canvas c;
  c.map = MindMap::create(7, "Root", 0);
  const NodeId big = child(c.map, c.map.root, "Big");
  children(c.map, big, CanvasCache::kWorkerWalkTopics + 200, "Leaf");
  children(c.map, child(c.map, c.map.root, "Small"), 3, "Leaf");
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  c.open(h);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const MapLayout layout_before = c.cache.layout();
    const std::size_t walks_before = c.cache.stats().walks_here;
    test.change(c.map);
    h.frame();
    EXPECT_EQ(c.waiting, test.on_worker);
    if (test.on_worker) {
      EXPECT_TRUE(c.cache.shows_earlier());
      testing::expect_same_layout(c.cache.layout(), layout_before);
      c.open(h);
    } else {
      EXPECT_EQ(c.cache.last_work(), Work::Sizes);
    }
    EXPECT_EQ(c.cache.stats().walks_here, walks_before);
    testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
  }
}

// A colour or a line given to a topic (or taken back, as an undo does) reaches every
// topic of its branch when painted. Carried down a large branch in the frame, the walk
// of the whole map was made again there: the colour given to the top of a branch of a
// sixth of a million topics, and its undo, held the window for seconds. The frames now
// make no walk: a branch over the walk threshold is restyled on the worker while the
// picture so far shows, a smaller one in place (only its own topics). Each paints what a
// paint from nothing paints, a line that splits a run of siblings drawn alike too.
TEST(CanvasCacheWorker, AStylePassedDownALargeBranchIsCarriedOffTheFrame) {
  struct Case {
    const char* name;
    bool on_worker;
    std::size_t restyled;  // topics carried again in the frame
    std::function<void(MindMap&)> change;
  };
  const auto big = [](const MindMap& m) { return m.children(m.root)[0]; };
  const auto small = [](const MindMap& m) { return m.children(m.root)[1]; };
  const std::size_t small_topics = 1 + 80 + 1;
  const std::vector<Case> cases{
      {"a colour on the top of the large branch", true, 0,
       [&](MindMap& m) { m.node_mut(big(m))->style.color = Rgb{0xE0, 0x40, 0x40}; }},
      {"another colour on it", true, 0, [&](MindMap& m) { m.node_mut(big(m))->style.color = Rgb{0x40, 0x80, 0xE0}; }},
      {"its colour taken back", true, 0, [&](MindMap& m) { m.node_mut(big(m))->style.color.reset(); }},
      {"a thick line on it", true, 0,
       [&](MindMap& m) { m.node_mut(big(m))->style.line_width = LineWidth::Thick; }},
      {"a colour on the small branch", false, small_topics,
       [&](MindMap& m) { m.node_mut(small(m))->style.color = Rgb{0x10, 0xA0, 0x30}; }},
      {"a thin line on one of its run of siblings", false, 1,
       [&](MindMap& m) { m.node_mut(m.children(small(m))[7])->style.line_width = LineWidth::Thin; }},
      {"a colour on a topic under it, and a dashed line on the small branch", false, small_topics,
       [&](MindMap& m) {
         m.node_mut(m.children(small(m)).back())->style.color = Rgb{0x90, 0x20, 0xA0};
         m.node_mut(small(m))->style.line_style = LineStyle::Dashed;
       }},
      {"a colour on a leaf of the large branch", false, 1,
       [&](MindMap& m) { m.node_mut(m.children(big(m))[9])->style.color = Rgb{0x30, 0x30, 0x30}; }},
  };
  Canvas c;
  c.map = MindMap::create(7, "Root", 0);
  children(c.map, child(c.map, c.map.root, "Big"), CanvasCache::kWorkerWalkTopics + 200, "Leaf");
  const NodeId small_top = child(c.map, c.map.root, "Small");
  children(c.map, small_top, 80, "Sibling");  // a run of siblings drawn alike
  child(c.map, c.map.children(small_top)[40], "Deeper");
  c.view = View{{640, 410}, 0.05f};
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  c.open(h);
  h.frame();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const CanvasCache::Stats before = c.cache.stats();
    test.change(c.map);
    h.frame();
    EXPECT_EQ(c.waiting, test.on_worker);
    if (test.on_worker) {
      EXPECT_TRUE(c.cache.shows_earlier());
      c.open(h);
    }
    h.frame();
    EXPECT_EQ(c.cache.stats().walks_here, before.walks_here);
    EXPECT_EQ(c.cache.stats().walked_here, before.walked_here) << "no paint walk of the map in a frame";
    EXPECT_EQ(c.cache.stats().restyled_here - before.restyled_here, test.restyled);
    c.expect_paint_as_from_nothing(h.ctx());
  }
}

// A line given to many siblings of a flat map (a multiple selection), and taken back, is
// carried in the frame at the cost of those siblings: the run of the others stays, and
// the paint walk's index is not made again. Split whole, the run of the root's children
// indexed every one of them with its branch from the root, the index was made again in
// that frame, and every frame after looked at each of them.
TEST(CanvasCacheWorker, ALineOnManySiblingsOfAFlatMapKeepsTheRunOfTheOthers) {
  constexpr std::size_t kSiblings = 70'000;  // over sixteen times the index's wide list
  constexpr std::size_t kFirst = kSiblings / 4;  // on the right-hand side, near the root
  constexpr std::size_t kLined = 300;
  struct Case {
    const char* name;
    std::function<void(NodeStyle&)> change;
  };
  const std::vector<Case> cases{
      {"a thick line", [](NodeStyle& s) { s.line_width = LineWidth::Thick; }},
      {"a dashed line", [](NodeStyle& s) { s.line_style = LineStyle::Dashed; }},
      {"taken back", [](NodeStyle& s) { s = NodeStyle{}; }},
  };
  Canvas c;
  c.map = MindMap::create(7, "Root", 0);
  children(c.map, c.map.root, kSiblings, "Sibling");
  const std::vector<NodeId> siblings(c.map.children(c.map.root).begin(), c.map.children(c.map.root).end());
  c.view = View{{640, 410}, 0.05f};
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  c.open(h);
  // The view on the siblings changed (and the root).
  const LayoutBox root = *c.cache.layout().box(c.map.root);
  const LayoutBox top = *c.cache.layout().box(siblings[kFirst]);
  c.view = View{{100 - 0.05f * root.x, 300 - 0.05f * top.y}, 0.05f};
  h.frame();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const CanvasCache::Stats before = c.cache.stats();
    for (std::size_t k = kFirst; k < kFirst + kLined; ++k) test.change(c.map.node_mut(siblings[k])->style);
    h.frame();
    EXPECT_FALSE(c.waiting);
    h.frame();
    EXPECT_EQ(c.cache.stats().walks_here, before.walks_here);
    EXPECT_EQ(c.cache.stats().walked_here, before.walked_here) << "no paint walk of the map in a frame";
    EXPECT_EQ(c.cache.stats().indexed_here, before.indexed_here) << "the index follows the siblings changed";
    EXPECT_EQ(c.cache.stats().restyled_here - before.restyled_here, kLined);
    c.expect_paint_as_from_nothing(h.ctx());
  }
}

// The frame that takes over the layout of a change of a large map's tree measures only
// what changed: the contents of the topics in view painted so far go with the layout.
// Measured anew, every topic in view was laid out again in that one frame.
TEST(CanvasCacheWorker, TheFrameThatTakesATreeChangeOverMeasuresOnlyWhatChanged) {
  Canvas c;
  c.map = large_map(CanvasCache::kWorkerWalkTopics + 500);
  c.view = View{{640, 410}, 0.2f};
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  c.open(h);
  ASSERT_GT(c.texts_here, 200u) << "the view shows a few hundred topics";
  h.frame();
  ASSERT_EQ(c.last_texts, 0u) << "the contents are kept from frame to frame";
  child(c.map, c.map.children(c.map.root)[0], "Added");
  h.frame();
  ASSERT_TRUE(c.waiting);
  EXPECT_EQ(c.last_texts, 0u) << "the layout so far shows with its contents";
  c.open(h);
  EXPECT_FALSE(c.cache.shows_earlier());
  EXPECT_LE(c.last_texts, 4u) << "the frame that took the layout over";
}

// The first frames that show a large map measure a share of the topics in view each:
// the bodies of the others show without text until a frame after measures them. In one
// frame, every topic of the map in view was measured at once.
TEST(CanvasCacheWorker, TheFirstFramesOfALargeMapMeasureAShareOfTheTopicsInViewEach) {
  constexpr std::size_t kShare = detail::ContentCache::kMeasuresPerFrame;
  Canvas c;
  c.map = large_map(CanvasCache::kWorkerWalkTopics + 500);
  // A screen tall enough to show the whole map at a zoom where every topic is taller
  // than a pixel.
  c.view = View{{640, 20000}, 0.08f};
  c.clip_height = 40000;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  c.open(h);
  EXPECT_LE(c.last_texts, 2 * kShare) << "the frame that shows the map first";
  EXPECT_FALSE(c.cache.painted_whole());
  int frames = 1;
  for (; frames < 40 && !c.cache.painted_whole(); ++frames) {
    h.frame();
    EXPECT_LE(c.last_texts, 2 * kShare);
  }
  EXPECT_TRUE(c.cache.painted_whole());
  EXPECT_GT(c.texts_here, 3 * kShare) << "the view holds thousands of topics";
  h.frame();
  EXPECT_EQ(c.last_texts, 0u);
}

// An outline of thousands of long lines pasted into a small map: no frame lays out more
// text than a frame affords. The layout, whose text is far more than that, is made on the
// worker while the map so far shows; then the topics in view show their texts a share a
// frame (`kMeasureBytesPerFrame`), the others their bodies meanwhile. The frame that
// showed the paste measured every line (3 MB of text), and the frames after painted a
// share of 1,500 topics each whatever their length (a megabyte of text).
TEST(CanvasCacheWorker, APasteOfLongTopicsIsMeasuredAShareAFrame) {
  constexpr std::size_t kLines = 4400;
  constexpr std::size_t kAffordable =
      CanvasCache::kLayoutBytesInFrame + detail::ContentCache::kMeasureBytesPerFrame;
  Canvas c;
  c.map = MindMap::create(1, "Welcome", 0);
  const NodeId top = child(c.map, c.map.root, "Getting started");
  children(c.map, top, 6, "A short topic");
  // At a zoom that shows a thousand of the long topics, each still taller than a pixel.
  c.view = View{{640, 20000}, 0.1f};
  c.clip_height = 40000;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
  h.frame();
  ASSERT_FALSE(c.waiting);
  const std::size_t walks = c.cache.stats().walks_here;  // the small map's own layout
  std::string words;
  while (words.size() < 700) words += "lorem ipsum dolor sit amet consectetur ";
  const NodeId pasted = child(c.map, top, "Pasted outline");
  for (std::size_t i = 0; i < kLines; ++i) child(c.map, pasted, std::to_string(i) + " " + words);
  h.frame();
  EXPECT_LE(c.last_bytes, kAffordable) << "the frame of the paste";
  EXPECT_TRUE(c.waiting);
  EXPECT_TRUE(c.cache.shows_earlier()) << "the map so far shows meanwhile";
  std::size_t frames = 0;
  for (; frames < 400 && (c.waiting || !c.cache.painted_whole()); ++frames) {
    if (c.waiting) ASSERT_TRUE(c.cache.wait_for_worker(std::chrono::minutes(5)));  // against a hang
    h.frame();
    EXPECT_LE(c.last_bytes, kAffordable) << "frame " << frames;
  }
  ASSERT_FALSE(c.waiting);
  ASSERT_TRUE(c.cache.painted_whole());
  EXPECT_GT(frames, 10u) << "the texts in view are a megabyte: they show over many frames";
  EXPECT_EQ(c.cache.stats().walks_here, walks) << "none of the paste";
  testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
  // Typing into one of them is laid out in the frame, however long it is.
  c.map.node_mut(c.map.children(pasted)[0])->text += " and more";
  h.frame();
  EXPECT_FALSE(c.waiting);
  EXPECT_EQ(c.cache.last_work(), Work::Sizes);
}

// [SECTION] Large maps: one worker per canvas

// Polls `done` until it holds; false when it still did not after a bound that only a
// hang reaches.
bool eventually(const std::function<bool()>& done) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5); !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A harness that draws the canvas `shown` points at (none at first), whose canvases'
// layout workers are held at their first check; `threads_before` counts the process's
// threads from before any worker started.
struct HeldWorkers {
  HeldWorkers() {
    h.frame();
    workers = layout_workers(h.ctx());
    // ThreadSanitizer's runtime starts a thread of its own along with the process's
    // first one: a thread started and joined first keeps it out of the count.
    std::thread([] {}).join();
    threads_before = vornalith::testing::process_threads();
    workers->hold = true;
  }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

  Canvas* shown = nullptr;
  toolkit::testing::Harness h{[this](toolkit::Context& ctx) {
    if (shown) shown->frame(ctx);
  }};
  std::shared_ptr<LayoutWorkers> workers;
  std::size_t threads_before = 0;
};

// A peer changes the map in every frame while it opens, faster than the worker lays it
// out (the frames wait for the worker's layout, then the peer changes the map again):
// the worker's layout, for the map as it was, is taken over, the change since is laid
// out in the same frame, and the map shows after one job.
TEST(CanvasCacheWorker, AMapAPeerChangesInEveryFrameStillShows) {
  struct Case {
    const char* name;
    std::function<void(MindMap&, int)> edit;
  };
  const std::vector<Case> cases{
      {"a topic's text", [](MindMap& m, int i) { m.node_mut(m.children(m.root)[0])->text = "Edit " + std::to_string(i); }},
      {"a topic added", [](MindMap& m, int i) { child(m, m.children(m.root)[1], "Added " + std::to_string(i)); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Canvas c;
    c.map = large_map(3000);
    toolkit::testing::Harness h([&](toolkit::Context& ctx) { c.frame(ctx); });
    const std::shared_ptr<LayoutWorkers> workers = layout_workers(h.ctx());
    c.waiting = true;
    for (int i = 0; i < 10 && c.waiting; ++i) {
      test.edit(c.map, i);
      h.frame();
      if (c.waiting) {
        ASSERT_TRUE(c.cache.wait_for_worker(std::chrono::minutes(5)));  // against a hang
      }
    }
    ASSERT_FALSE(c.waiting);
    EXPECT_EQ(workers->finished, 1u);
    EXPECT_EQ(workers->stopped, 0u);
    testing::expect_same_layout(c.cache.layout(), layout_map(h.ctx(), c.map, c.focus, c.palette));
  }
}

// A canvas owns its worker's thread: when the canvas goes with a job under way (held at
// its first check), the job stops and the thread is joined before the canvas is gone, so
// no layout runs on after it (nor after the program's end).
TEST(CanvasCacheWorker, ACanvasJoinsItsWorkerWhenItGoes) {
  HeldWorkers held;
  {
    Canvas c;
    c.map = large_map(3000);
    held.shown = &c;
    held.h.frame();
    ASSERT_TRUE(c.waiting);
    EXPECT_EQ(held.workers->running, 1u);
    held.shown = nullptr;
  }
  // At once, not eventually.
  EXPECT_EQ(held.workers->running, 0u);
  EXPECT_EQ(held.workers->stopped, 1u);
  EXPECT_TRUE(vornalith::testing::threads_come_to(held.threads_before));
  held.workers->hold = false;
}

// A job that no longer fits stops at its next check instead of running to its end: the
// workers are held at their first check, so every job is still under way when it stops.
// Opening a large map and leaving it again and again (each canvas dropped with its job
// under way) leaves no thread behind; within one canvas, a change of palette stops the
// running job and the same thread lays out the new one.
TEST(CanvasCacheWorker, AJobThatNoLongerFitsStopsAndLeavesNoThreadBehind) {
  const MindMap source = large_map(3000);
  HeldWorkers held;
  constexpr std::size_t kCycles = 12;
  for (std::size_t i = 0; i < kCycles; ++i) {
    Canvas c;
    c.map = source;
    held.shown = &c;
    held.h.frame();
    EXPECT_TRUE(c.waiting);
    held.shown = nullptr;  // back to all maps: the canvas goes
  }
  EXPECT_TRUE(eventually([&] { return held.workers->running == 0; }));
  EXPECT_TRUE(vornalith::testing::threads_come_to(held.threads_before));
  EXPECT_EQ(held.workers->stopped, kCycles);
  EXPECT_EQ(held.workers->finished, 0u);

  Canvas c;
  c.map = source;
  held.shown = &c;
  held.h.frame();
  c.palette = Palette::dark_set();
  held.h.frame();
  EXPECT_EQ(held.workers->running, 1u);
  held.workers->hold = false;
  c.open(held.h);
  EXPECT_EQ(held.workers->stopped, kCycles + 1);
  EXPECT_EQ(held.workers->finished, 1u);
  testing::expect_same_layout(c.cache.layout(), layout_map(held.h.ctx(), c.map, c.focus, c.palette));
  EXPECT_TRUE(eventually([&] { return held.workers->running == 0; }));
  held.shown = nullptr;
}

}  // namespace
}  // namespace vornalith::render
