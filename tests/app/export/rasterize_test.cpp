// The export rasteriser: image size from the layout bounds (infinite and NaN bounds
// included), the triangle filler's exact bytes (half-transparent blending, shared edges,
// rows on both sides of a band boundary), and whole maps: background, opacity, text, images.
#include "app/export/export.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/media/codec.hpp"
#include "app/media/media.hpp"
#include "app/render/render.hpp"
#include "tests/app/render/support.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::exports {
namespace {

using toolkit::Rect;
using toolkit::text::GalleyPtr;

// [SECTION] Size

TEST(ImageSize, ScaleTwoUnlessTheLongerSidePasses8000) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    Rect bounds;
    std::uint32_t width, height;
    double scale;
  } cases[] = {
      {{{-200, -150}, {200, 150}}, 800, 600, 2},
      {{{0, 0}, {10000, 2500}}, 8000, 2000, 0.8},
      {{{0, 0}, {2500, 10000}}, 2000, 8000, 0.8},
      {{{0, 0}, {4000, 4000}}, 8000, 8000, 2},
      {{{0, 0}, {0.2f, 0.2f}}, 1, 1, 2},  // a side is at least one pixel
      {{{5, 5}, {5, 5}}, 1, 1, 2},
      // Topics near the float range: the f32 width overflows; the image stays bounded.
      {{{-FLT_MAX, -10}, {FLT_MAX, 10}}, 8000, 1, 8000 / (2.0 * FLT_MAX)},
      {{{-kInf, -kInf}, {kInf, kInf}}, 8000, 8000, 8000 / (2.0 * FLT_MAX)},
      {{{kNan, 0}, {kNan, 100}}, 1, 200, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bounds.min.x << "," << c.bounds.min.y << " - " << c.bounds.max.x << ","
                                    << c.bounds.max.y);
    const ImageSize size = image_size(c.bounds);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_DOUBLE_EQ(size.scale, c.scale);
    EXPECT_TRUE(std::isfinite(size.left) && std::isfinite(size.top));
  }
}

// [SECTION] The triangle filler

const ImTextureID kWhite = reinterpret_cast<ImTextureID>(std::uintptr_t{1});
const std::uint8_t kWhiteTexel[4] = {255, 255, 255, 255};

// A draw list of hand-made triangles on one white texel, clipped to `clip`.
struct Triangles {
  ImDrawListSharedData shared;
  ImDrawList list{&shared};

  explicit Triangles(ImVec4 clip) {
    list._ResetForNewFrame();
    list.PushTextureID(kWhite);
    list.PushClipRect({clip.x, clip.y}, {clip.z, clip.w}, false);
  }
  void add(ImVec2 a, ImVec2 b, ImVec2 c, ImU32 color) {
    list.PrimReserve(3, 3);
    const auto first = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
    for (int k = 0; k < 3; ++k) list.PrimWriteIdx(static_cast<ImDrawIdx>(first + k));
    list.PrimWriteVtx(a, {0, 0}, color);
    list.PrimWriteVtx(b, {0, 0}, color);
    list.PrimWriteVtx(c, {0, 0}, color);
  }
  Raster fill(std::uint32_t width, std::uint32_t height, float ppp = 1) {
    const TextureTable textures{{kWhite, TextureView{1, 1, kWhiteTexel}}};
    Rasterized made = exports::fill(list, textures, width, height, IM_COL32(255, 255, 255, 255), ppp);
    EXPECT_TRUE(made.raster) << made.error;
    return made.raster ? *made.raster : Raster{};
  }
};

std::array<std::uint8_t, 4> pixel(const Raster& r, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * r.width + x) * 4;
  return {r.bytes[at], r.bytes[at + 1], r.bytes[at + 2], r.bytes[at + 3]};
}

using Px = std::array<std::uint8_t, 4>;
constexpr Px kBackground{255, 255, 255, 255};
// Orange (200, 100, 0) at alpha 128 is (100, 50, 0, 128) premultiplied; once over white:
// each channel + 255 × 127/255; twice: the first result's channels × 127/255 added again.
constexpr ImU32 kOrange = IM_COL32(200, 100, 0, 128);
constexpr Px kOnce{227, 177, 127, 255};
constexpr Px kTwice{213, 138, 63, 255};

// A half-transparent square of two triangles: every pixel centre on or inside it is
// covered, those on the shared diagonal by both triangles (and so blended twice), and
// nothing outside it is touched.
TEST(Fill, HalfTransparentTrianglesToExactBytes) {
  Triangles t({0, 0, 6, 6});
  t.add({0, 0}, {4, 0}, {0, 4}, kOrange);
  t.add({4, 0}, {4, 4}, {0, 4}, kOrange);
  const Raster r = t.fill(6, 6);
  ASSERT_EQ(r.bytes.size(), 6u * 6 * 4);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const Px want = x >= 4 || y >= 4 ? kBackground : x + y == 3 ? kTwice : kOnce;
      EXPECT_EQ(pixel(r, x, y), want);
    }
  }
}

// Rows on both sides of a band boundary see the same triangles, and a triangle is cut to
// its clip rectangle and to the image.
TEST(Fill, BandsAndClipping) {
  const std::uint32_t h = kBandRows + 8;
  Triangles t({0, 0, 3, static_cast<float>(h)});  // clip: the first three columns
  const float top = kBandRows - 4, bottom = kBandRows + 4;
  t.add({0, top}, {8, top}, {0, bottom}, kOrange);
  t.add({8, top}, {8, bottom}, {0, bottom}, kOrange);
  // A triangle reaching far past the image's edges, whose one corner inside is (1, 1).
  t.add({-1e9f, 1}, {1, 1}, {1, -1e9f}, kOrange);
  const Raster r = t.fill(6, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const bool square = y >= top && y < bottom && x < 3;
      const bool corner = x == 0 && y == 0;
      // The square's diagonal from (8, top) to (0, bottom) passes no centre of the first
      // three columns but one: x + y - top == 7 at x = 0..2 means y = top + 5..7.
      const bool diagonal = square && static_cast<float>(x) + static_cast<float>(y) - top == 7;
      const Px want = !square && !corner ? kBackground : diagonal ? kTwice : kOnce;
      EXPECT_EQ(pixel(r, x, y), want);
    }
  }
}

// [SECTION] Whole maps

class Rasterize : public ::testing::Test {
 protected:
  Rasterize() { h.settle(); }

  Raster raster(const MindMap& map, const Palette& palette) {
    Rasterized made = rasterize(h.ctx(), map, palette);
    EXPECT_TRUE(made.raster) << made.error;
    return made.raster ? std::move(*made.raster) : Raster{};
  }

  toolkit::testing::Harness h;
};

// Wherever no shape lies, the image shows the palette's window colour; everything is
// opaque; the size is the layout's bounds at the export scale.
TEST_F(Rasterize, BackgroundIsTheWindowColourAndOpaque) {
  MindMap map = MindMap::create(1, "Plan", 0);
  render::testing::children(map, map.root, 3, "Topic");
  for (const Palette& palette : {Palette::light(), Palette::dark_set()}) {
    SCOPED_TRACE(palette.dark ? "dark" : "light");
    const Raster r = raster(map, palette);
    const render::MapLayout layout = render::layout_map(render::Ui(h.ctx()), map, std::nullopt, palette);
    const ImageSize size = image_size(painted_bounds(render::Ui(h.ctx()), map, layout, palette));
    ASSERT_EQ(r.width, size.width);
    ASSERT_EQ(r.height, size.height);
    ASSERT_EQ(r.bytes.size(), std::size_t{r.width} * r.height * 4);
    const Px window{static_cast<std::uint8_t>(palette.window >> IM_COL32_R_SHIFT),
                    static_cast<std::uint8_t>(palette.window >> IM_COL32_G_SHIFT),
                    static_cast<std::uint8_t>(palette.window >> IM_COL32_B_SHIFT), 255};
    EXPECT_EQ(pixel(r, 0, 0), window);
    EXPECT_EQ(pixel(r, r.width - 1, r.height - 1), window);
    bool opaque = true;
    std::size_t painted = 0;
    for (std::size_t i = 0; i < r.bytes.size(); i += 4) {
      opaque = opaque && r.bytes[i + 3] == 255;
      painted += Px{r.bytes[i], r.bytes[i + 1], r.bytes[i + 2], 255} != window;
    }
    EXPECT_TRUE(opaque);
    EXPECT_GT(painted, 1000u);  // the topics are there
  }
}

// Text is drawn from the glyph pages: a root in pure red text leaves red pixels, and no
// other part of the map is red.
TEST_F(Rasterize, TextPixelsArePresent) {
  MindMap map = MindMap::create(1, "WWWW MMMM", 0);
  map.node_mut(map.root)->style.text_color = Rgb{255, 0, 0};
  const Raster r = raster(map, Palette::light());
  std::size_t red = 0;
  for (std::size_t i = 0; i < r.bytes.size(); i += 4) {
    red += r.bytes[i] > 200 && r.bytes[i + 1] < 80 && r.bytes[i + 2] < 80;
  }
  EXPECT_GT(red, 100u);
}

// Colour emoji are drawn in colour from the emoji font, by the export's own text system
// as by the canvas's: a map of plain text has next to no saturated pixels, one with a
// rocket and a strawberry has hundreds.
TEST_F(Rasterize, ColourEmojiAreInColour) {
  const auto saturated_pixels = [](const Raster& r) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < r.bytes.size(); i += 4) {
      const auto [lo, hi] = std::minmax({r.bytes[i], r.bytes[i + 1], r.bytes[i + 2]});
      n += hi - lo > 80;
    }
    return n;
  };
  MindMap plain = MindMap::create(1, "Launch WW", 0);
  MindMap emoji = MindMap::create(1, "Launch \U0001F680\U0001F353", 0);
  for (MindMap* map : {&plain, &emoji}) map->node_mut(map->root)->style.text_color = Rgb{0, 0, 0};
  const std::size_t plain_pixels = saturated_pixels(raster(plain, Palette::light()));
  EXPECT_GT(saturated_pixels(raster(emoji, Palette::light())), plain_pixels + 300);
}

// A connection bulges out of the topics' boxes: the picture is made large enough for its
// whole curve, end marker and label, with background all round, while a map without
// connections keeps the layout's bounds.
TEST_F(Rasterize, CurvedLabelledConnectionIsWhollyInside) {
  MindMap map = MindMap::create(1, "Start", 0);
  const NodeId end = render::testing::floating(map, "End", FloatPos{400, 0});
  const Palette palette = Palette::light();
  const render::Ui ui(h.ctx());
  const render::MapLayout plain = render::layout_map(ui, map, std::nullopt, palette);
  EXPECT_EQ(painted_bounds(ui, map, plain, palette).min.x, plain.bounds.min.x);
  EXPECT_EQ(painted_bounds(ui, map, plain, palette).max.y, plain.bounds.max.y);

  // The largest bend, with a label wider than either topic; red, so that its
  // pixels can be told from the topics'.
  Connection c;
  c.id = 1;
  c.from = map.root;
  c.to = end;
  c.curvature = 1.5f;
  c.label = "a label wider than both topics together";
  c.color = Rgb{255, 0, 0};
  c.style = LineStyle::Solid;
  map.connections.push_back(c);
  const render::MapLayout layout = render::layout_map(ui, map, std::nullopt, palette);
  const std::optional<render::ConnectionPath> path =
      render::connection_path_with(layout.boxes, render::View{{0, 0}, 1}, c, std::nullopt);
  ASSERT_TRUE(path);
  ImVec2 far = (*path)[0];
  for (const ImVec2& p : *path)
    if (std::fabs(p.y) > std::fabs(far.y)) far = p;
  // The curve leaves the layout's bounds by far: the old size cut it off.
  ASSERT_GT(std::fabs(far.y), std::max(-layout.bounds.min.y, layout.bounds.max.y) + 40);

  const Raster r = raster(map, palette);
  const ImageSize size = image_size(painted_bounds(ui, map, layout, palette));
  ASSERT_EQ(r.width, size.width);
  ASSERT_EQ(r.height, size.height);
  EXPECT_GT(r.height, image_size(layout.bounds).height);
  const Px window{palette::red(palette.window), palette::green(palette.window), palette::blue(palette.window), 255};
  // Every pixel of the edge is background.
  for (std::uint32_t x = 0; x < r.width; ++x) {
    ASSERT_EQ(pixel(r, x, 0), window) << x;
    ASSERT_EQ(pixel(r, x, r.height - 1), window) << x;
  }
  for (std::uint32_t y = 0; y < r.height; ++y) {
    ASSERT_EQ(pixel(r, 0, y), window) << y;
    ASSERT_EQ(pixel(r, r.width - 1, y), window) << y;
  }
  // The curve is drawn down its length, and the label pill (its text) around the path's
  // middle sample.
  const auto to_pixel = [&](ImVec2 p) {
    return std::pair{static_cast<std::uint32_t>((p.x - size.left) * size.scale),
                     static_cast<std::uint32_t>((p.y - size.top) * size.scale)};
  };
  const auto reddish_near = [&](ImVec2 p, int reach) {
    const auto [cx, cy] = to_pixel(p);
    int found = 0;
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) {
        const Px px = pixel(r, cx + dx, cy + dy);
        found += px[0] > 200 && px[1] < 150 && px[2] < 150;
      }
    return found;
  };
  // (The farthest point is the middle sample, under the label.)
  EXPECT_GT(reddish_near((*path)[render::kPathPoints / 4], 3), 0) << "no curve a quarter along";
  EXPECT_GT(reddish_near((*path)[3 * render::kPathPoints / 4], 3), 0) << "no curve three quarters along";
  const GalleyPtr text = render::label_galley(ui, c.label, palette.text, 1);
  const Rect pill = render::label_pill(*path, text->size(), 1);
  const auto [left, top] = to_pixel(pill.min);
  const auto [right, bottom] = to_pixel(pill.max);
  ASSERT_LT(right, r.width);
  ASSERT_LT(bottom, r.height);
  std::size_t dark = 0;  // the label's text, in the palette's dark text colour
  for (std::uint32_t y = top; y < bottom; ++y)
    for (std::uint32_t x = left; x < right; ++x) {
      const Px px = pixel(r, x, y);
      dark += px[0] < 100 && px[1] < 100 && px[2] < 100;
    }
  EXPECT_GT(dark, 50u) << "no label text";
}

// A pill's ends are drawn round: the painter's outline steps every 11.25°, which at the
// export's two pixels a unit is seen as straight pieces on a large pill. Along rays from
// the centre of the right end, the red border's middle stays at one distance (a polygon
// would bring it in by about a pixel halfway between its corners).
TEST_F(Rasterize, PillEndsAreRound) {
  MindMap map = MindMap::create(1, "Round\nends\nof\na\nlarge\npill", 0);
  NodeStyle& style = map.node_mut(map.root)->style;
  style.shape = TopicShape::Pill;
  style.text_size = TextSize::XLarge;
  style.fill = Rgb{255, 255, 255};
  style.border_color = Rgb{255, 0, 0};
  style.border_width = LineWidth::Thick;
  const Raster r = raster(map, Palette::light());
  // How red a pixel is (0 for the white fill, about 0 for the window colour).
  const auto redness = [&](float x, float y) {
    const float fx = std::floor(x - 0.5f), fy = std::floor(y - 0.5f);
    const float ax = x - 0.5f - fx, ay = y - 0.5f - fy;
    float out = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const Px p = pixel(r, static_cast<std::uint32_t>(fx + dx), static_cast<std::uint32_t>(fy + dy));
        const float red = p[0] > 180 ? std::max(0.0f, (255.0f - static_cast<float>(p[1])) / 255.0f - 0.1f) : 0.0f;
        out += red * (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay);
      }
    return out;
  };
  // The border's extent gives the right end's centre and outer radius.
  std::uint32_t x0 = r.width, x1 = 0, y0 = r.height, y1 = 0;
  for (std::uint32_t y = 1; y + 1 < r.height; ++y)
    for (std::uint32_t x = 1; x + 1 < r.width; ++x)
      if (redness(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f) > 0.5f) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  ASSERT_LT(x0, x1);
  const float radius = static_cast<float>(y1 - y0 + 1) / 2;
  ASSERT_GT(radius, 150) << "a pill too small to show its steps";
  const ImVec2 centre{static_cast<float>(x1 + 1) - radius, static_cast<float>(y0 + y1 + 1) / 2};
  float nearest = FLT_MAX, farthest = 0;
  for (float degrees = -70; degrees <= 70; degrees += 0.5f) {
    const float a = degrees * 3.14159265f / 180;
    float weight = 0, moment = 0;
    for (float t = radius - 12; t <= radius + 2; t += 0.05f) {
      const float w = redness(centre.x + t * std::cos(a), centre.y + t * std::sin(a));
      weight += w;
      moment += w * t;
    }
    ASSERT_GT(weight, 0) << degrees;
    nearest = std::min(nearest, moment / weight);
    farthest = std::max(farthest, moment / weight);
  }
  EXPECT_LT(farthest - nearest, 0.35f) << "the border's middle lies " << nearest << " to " << farthest
                                       << " pixels from the centre of an end of radius " << radius;
}

// An imported map may hold floating topics at the ends of the float range: the image is
// still made, bounded, and the map's topics still land in it.
TEST_F(Rasterize, InfiniteBoundsStayBounded) {
  MindMap map = MindMap::create(1, "Far", 0);
  render::testing::floating(map, "West", FloatPos{-3.4e38f, 0});
  render::testing::floating(map, "East", FloatPos{3.4e38f, 0});
  const Raster r = raster(map, Palette::light());
  EXPECT_GE(r.width, 1u);
  EXPECT_LE(r.width, kMaxSide);
  EXPECT_GE(r.height, 1u);
  EXPECT_LE(r.height, kMaxSide);
  EXPECT_EQ(r.bytes.size(), std::size_t{r.width} * r.height * 4);
}

// A topic whose image cannot be decoded is drawn without it; the rest of the map is not
// affected.
TEST_F(Rasterize, UndecodableImageIsLeftOut) {
  MindMap map = MindMap::create(1, "Plan", 0);
  const AssetId broken = map.add_asset(Asset{"broken.png", "image/png", {1, 2, 3, 4}});
  map.node_mut(map.root)->image = TopicImage{.asset = broken, .width = 40, .height = 30};
  const Raster r = raster(map, Palette::light());
  EXPECT_EQ(r.bytes.size(), std::size_t{r.width} * r.height * 4);
  EXPECT_GT(r.width, 1u);
}

// A picture large enough to be decoded in the background is in the image, not its
// placeholder, whether the image cache held its pixels when the export began (they are
// used) or never saw it (the export decodes it as the cache would): the two are the
// same image.
TEST_F(Rasterize, LargeImagesArePaintedWithTheirPixels) {
  image_codec::Image blue{400, 300, image_codec::ColorType::Rgb, 8, {}};
  for (std::uint32_t i = 0; i < blue.width * blue.height; ++i) blue.samples.insert(blue.samples.end(), {0, 0, 255});
  const image_codec::Encoded png = image_codec::encode_png(blue);
  ASSERT_TRUE(png.bytes) << png.error;
  MindMap map = MindMap::create(1, "Plan", 0);
  const AssetId id = map.add_asset(Asset{"blue.png", "image/png", *png.bytes});
  map.node_mut(map.root)->image = TopicImage{.asset = id, .width = 80, .height = 60};
  const auto blue_pixels = [](const Raster& r) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < r.bytes.size(); i += 4)
      n += r.bytes[i] < 20 && r.bytes[i + 1] < 20 && r.bytes[i + 2] > 235;
    return n;
  };

  const Raster unseen = raster(map, Palette::light());
  EXPECT_GT(blue_pixels(unseen), 80u * 60u * 2);  // at least most of it, at twice the size

  const std::shared_ptr<media::Cache> cache = media::cache(h.ctx());
  const AssetHandle& asset = map.assets.at(id);
  (void)cache->texture(asset);
  ASSERT_TRUE(cache->wait_for_decodes(std::chrono::minutes(5)));
  ASSERT_TRUE(cache->texture(asset));
  ASSERT_TRUE(cache->held().size() == 1 && cache->held()[0].image);
  EXPECT_EQ(raster(map, Palette::light()).bytes, unseen.bytes);
}

}  // namespace
}  // namespace vornalith::exports
