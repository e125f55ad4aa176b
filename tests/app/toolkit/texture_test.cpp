// Texture handles and the conversion to the straight alpha the renderer blends with.
#include "app/toolkit/texture.hpp"

#include <gtest/gtest.h>

#include "tests/support/harness.hpp"

namespace vornalith::toolkit::texture {
namespace {

// Checks the pixel conversion by value, then uses a fake uploader that records releases to follow
// shared ownership between handle copies and uploads that yield no handle.
TEST(Texture, UnpremultiplyRestoresStraightColours) {
  const std::vector<std::uint8_t> premultiplied = {
      255, 0, 0, 255,   // opaque red stays
      64, 32, 0, 128,   // half-transparent orange
      0, 0, 0, 0,       // fully transparent
      10, 10, 10, 5,    // rounding up to 255 at most
  };
  // Each colour is value * 255 / alpha, rounded and capped: 64 at alpha 128 gives 127.5, so 128;
  // 10 at alpha 5 gives 510, so 255.
  const std::vector<std::uint8_t> straight = {
      255, 0, 0, 255,
      128, 64, 0, 128,
      0, 0, 0, 0,
      255, 255, 255, 5,
  };
  EXPECT_EQ(unpremultiply(premultiplied), straight);
}

TEST(Texture, HandleReleasesItsTextureWithTheLastCopy) {
  auto fake = std::make_shared<testing::FakeTextures>();
  RgbaImage image{2, 1, {255, 255, 255, 255, 0, 0, 0, 0}};
  Handle first = Handle::upload(fake, "asset-1", image);
  ASSERT_TRUE(first);
  Handle copy = first;
  first = {};
  EXPECT_TRUE(fake->released.empty());
  EXPECT_EQ(fake->live(), 1u);
  // Taken while the copy still holds the texture, to match against the release recorded below.
  const ImTextureID id = copy.id();
  copy = {};
  ASSERT_EQ(fake->released.size(), 1u);
  EXPECT_EQ(fake->released[0], id);
  EXPECT_EQ(fake->find("asset-1")->image.width, 2u);
}

TEST(Texture, InvalidImagesAndFailedUploadsGiveEmptyHandles) {
  auto fake = std::make_shared<testing::FakeTextures>();
  // 2 x 2 RGBA pixels need 16 bytes; only 3 are given.
  EXPECT_FALSE(Handle::upload(fake, "short", RgbaImage{2, 2, {1, 2, 3}}));
  EXPECT_FALSE(Handle::upload(fake, "empty", RgbaImage{}));
  fake->fail = true;
  EXPECT_FALSE(Handle::upload(fake, "fails", RgbaImage{1, 1, {1, 2, 3, 4}}));
  EXPECT_FALSE(Handle::upload(nullptr, "no uploader", RgbaImage{1, 1, {1, 2, 3, 4}}));
  // An empty handle owns no texture, so dropping one must not record a release.
  EXPECT_TRUE(fake->released.empty());
}

}  // namespace
}  // namespace vornalith::toolkit::texture
