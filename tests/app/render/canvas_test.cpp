// The canvas cache: how much each kind of change lays out again, with the result always
// equal to a fresh layout; an image whose upload failed and later succeeds.
#include <functional>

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

void expect_equal(const MapLayout& kept, const MapLayout& fresh) {
  EXPECT_EQ(kept.root, fresh.root);
  EXPECT_EQ(kept.bounds.min.x, fresh.bounds.min.x);
  EXPECT_EQ(kept.bounds.min.y, fresh.bounds.min.y);
  EXPECT_EQ(kept.bounds.max.x, fresh.bounds.max.x);
  EXPECT_EQ(kept.bounds.max.y, fresh.bounds.max.y);
  ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
  auto k = kept.boxes.begin();
  for (const auto& [id, box] : fresh.boxes) {
    EXPECT_EQ(k->first, id);
    EXPECT_EQ(k->second, box) << "topic " << id.value;
    ++k;
  }
}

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
    expect_equal(kept, layout_map(test_ui(), map, std::nullopt, palette));
  }
}

TEST(CanvasCache, AnImageThatUploadsLaterIsMeasuredAgain) {
  const auto textures = std::make_shared<toolkit::testing::FakeTextures>();
  media::Cache images(textures);
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Picture");
  const auto png = image_codec::encode_png(image_codec::Image{1, 1, image_codec::ColorType::Rgb, 8, {1, 2, 3}});
  const AssetId asset = map.add_asset(Asset{"dot.png", "image/png", png.bytes.value()});
  map.node_mut(a)->image = TopicImage{asset, 200, 100, ImageSize::Medium, std::nullopt};
  const Palette palette = Palette::light();

  CanvasCache cache;
  textures->fail = true;
  const float without = cache.update(test_ui(&images), map, std::nullopt, palette).box(a)->h;
  textures->fail = false;
  const MapLayout& kept = cache.update(test_ui(&images), map, std::nullopt, palette);
  EXPECT_EQ(cache.last_work(), Work::Sizes);
  EXPECT_GT(kept.box(a)->h, without);
  expect_equal(kept, layout_map(test_ui(&images), map, std::nullopt, palette));
  cache.update(test_ui(&images), map, std::nullopt, palette);
  EXPECT_EQ(cache.last_work(), Work::None);
}

}  // namespace
}  // namespace vornalith::render
