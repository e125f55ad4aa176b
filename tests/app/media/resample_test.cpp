// Lanczos-3 resampling: exact sizes with the colour type and depth kept, flat images that
// stay flat (16-bit samples in their byte order), where the output pixels sit on the
// source (a ramp stays the same ramp), transparent pixels that lend no colour, overshoot
// that is clamped instead of wrapping, and refused inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/media/codec.hpp"
#include "app/media/resample.hpp"

namespace vornalith::media {
namespace {

using image_codec::ColorType;
using image_codec::Image;

// An image whose sample (x, y, channel) is `sample(x, y, c)`, stored as the depth says.
Image make(std::uint32_t w, std::uint32_t h, ColorType color, std::uint8_t depth,
           const std::function<unsigned(std::uint32_t, std::uint32_t, int)>& sample) {
  Image image;
  image.width = w;
  image.height = h;
  image.color = color;
  image.depth = depth;
  image.samples.resize(image.row_bytes() * h);
  const int channels = image.channels();
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const unsigned v = sample(x, y, c);
        if (depth == 16) {
          image.samples[at++] = static_cast<std::uint8_t>(v >> 8);
          image.samples[at++] = static_cast<std::uint8_t>(v & 0xff);
        } else {
          image.samples[at++] = static_cast<std::uint8_t>(v);
        }
      }
  return image;
}

unsigned at(const Image& image, std::uint32_t x, std::uint32_t y, int c) {
  const std::size_t i = (std::size_t{y} * image.width + x) * static_cast<std::size_t>(image.channels()) +
                        static_cast<std::size_t>(c);
  if (image.depth == 16) return unsigned{image.samples[2 * i]} << 8 | image.samples[2 * i + 1];
  return image.samples[i];
}

TEST(Resample, FlatImagesKeepSizeTypeDepthAndColourExactly) {
  struct Case {
    const char* name;
    ColorType color;
    std::uint8_t depth;
    std::uint32_t w, h, to_w, to_h;
    std::vector<unsigned> colour;  // per channel
  };
  const std::vector<Case> cases{
      {"grey 8", ColorType::Gray, 8, 1600, 1200, 800, 600, {93}},
      {"grey alpha 16", ColorType::GrayAlpha, 16, 300, 200, 120, 80, {0x1234, 0x8001}},
      {"rgb 8", ColorType::Rgb, 8, 1600, 1200, 800, 600, {37, 200, 90}},
      {"rgba 16, half transparent", ColorType::Rgba, 16, 900, 450, 800, 400, {0xfe01, 0x0102, 0x7f80, 0x8000}},
      {"one column", ColorType::Rgb, 8, 1, 3000, 1, 800, {1, 2, 3}},
      {"width only", ColorType::Rgba, 8, 801, 10, 800, 10, {250, 5, 128, 255}},
      {"enlarged", ColorType::Rgb, 8, 7, 5, 20, 13, {12, 34, 56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image src = make(c.w, c.h, c.color, c.depth, [&](auto, auto, int ch) { return c.colour[ch]; });
    const std::optional<Image> out = resample(src, c.to_w, c.to_h);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.to_w);
    EXPECT_EQ(out->height, c.to_h);
    EXPECT_EQ(out->color, c.color);
    EXPECT_EQ(out->depth, c.depth);
    ASSERT_EQ(out->samples.size(), out->row_bytes() * c.to_h);
    int wrong = 0;
    for (std::uint32_t y = 0; y < c.to_h; ++y)
      for (std::uint32_t x = 0; x < c.to_w; ++x)
        for (int ch = 0; ch < out->channels(); ++ch) wrong += at(*out, x, y, ch) != c.colour[static_cast<std::size_t>(ch)];
    EXPECT_EQ(wrong, 0);
  }
}

// Output pixel i of a 10:1 reduction covers source pixels 10i .. 10i + 9, so it takes
// the ramp's value at 10i + 4.5 (a linear ramp passes through Lanczos unchanged away
// from the borders). Half a pixel off would be 32 units off; rows and columns alike.
TEST(Resample, ARampStaysTheSameRampAcrossAndDown) {
  const auto ramp = [](std::uint32_t n) { return n * 65; };
  const Image across = make(1000, 4, ColorType::Gray, 16, [&](std::uint32_t x, auto, int) { return ramp(x); });
  const Image down = make(4, 1000, ColorType::Gray, 16, [&](auto, std::uint32_t y, int) { return ramp(y); });
  const std::optional<Image> a = resample(across, 100, 4);
  const std::optional<Image> d = resample(down, 4, 100);
  ASSERT_TRUE(a && d);
  for (std::uint32_t i = 3; i < 97; ++i) {
    const double expected = (10.0 * i + 4.5) * 65;
    EXPECT_NEAR(at(*a, i, 2, 0), expected, 2.0) << i;
    EXPECT_NEAR(at(*d, 2, i, 0), expected, 2.0) << i;
  }
}

TEST(Resample, TransparentPixelsLendNoColour) {
  // Opaque red on the left, fully transparent green on the right.
  const Image src = make(100, 100, ColorType::Rgba, 8, [](std::uint32_t x, auto, int c) -> unsigned {
    const bool left = x < 50;
    switch (c) {
      case 0: return left ? 255 : 0;
      case 1: return left ? 0 : 255;
      case 2: return 0;
      default: return left ? 255 : 0;
    }
  });
  const std::optional<Image> out = resample(src, 10, 10);
  ASSERT_TRUE(out);
  for (std::uint32_t x = 0; x < 10; ++x) {
    SCOPED_TRACE(x);
    if (at(*out, x, 5, 3) == 0) continue;
    EXPECT_GE(at(*out, x, 5, 0), 254u);
    EXPECT_EQ(at(*out, x, 5, 1), 0u);
  }
  EXPECT_EQ(at(*out, 0, 5, 3), 255u);
  EXPECT_EQ(at(*out, 9, 5, 3), 0u);
}

// Lanczos rings at a hard edge: the bright side rises above the range and the dark side
// falls below it. Clamped, the bright side stays bright; wrapped, it would turn black.
TEST(Resample, OvershootAtAnEdgeIsClamped) {
  for (std::uint8_t depth : {std::uint8_t{8}, std::uint8_t{16}}) {
    SCOPED_TRACE(depth);
    const unsigned top = depth == 16 ? 65535 : 255;
    const Image src = make(30, 1, ColorType::Gray, depth, [&](std::uint32_t x, auto, int) { return x < 15 ? 0 : top; });
    const std::optional<Image> out = resample(src, 20, 1);
    ASSERT_TRUE(out);
    for (std::uint32_t x = 0; x < 20; ++x) {
      const unsigned v = at(*out, x, 0, 0);
      if (x < 9) {
        EXPECT_LE(v, top / 5) << x;
      }
      if (x > 10) {
        EXPECT_GE(v, top - top / 5) << x;
      }
    }
  }
}

TEST(Resample, RefusesEmptySizesAndShortSamples) {
  Image src = make(4, 4, ColorType::Rgb, 8, [](auto, auto, int) { return 1u; });
  EXPECT_FALSE(resample(src, 0, 2));
  EXPECT_FALSE(resample(src, 2, 0));
  src.samples.resize(src.samples.size() - 1);
  EXPECT_FALSE(resample(src, 2, 2));
}

}  // namespace
}  // namespace vornalith::media
