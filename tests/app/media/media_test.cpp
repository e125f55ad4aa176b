// File kinds, and the media cache with a fake texture upload: one decode and upload per
// asset object, premultiplied pixels behind the texture id, damaged images remembered.
#include "app/media/media.hpp"

#include <gtest/gtest.h>

#include "app/media/codec.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FileKind, ExtensionFirstThenMimeType) {
  const struct {
    const char* name;
    const char* mime;
    FileKind::Value kind;
  } cases[] = {
      {"Report.PDF", "text/plain", FileKind::Pdf},
      {"letter.docx", "", FileKind::Document},
      {"cv.RTF", "", FileKind::Document},
      {"slides.key", "application/octet-stream", FileKind::Presentation},
      {"deck.pptx", "", FileKind::Presentation},
      {"budget.numbers", "", FileKind::Spreadsheet},
      {"data.tsv", "", FileKind::Table},
      {"server.log", "", FileKind::Text},
      {"README.markdown", "", FileKind::Markdown},
      {"main.cpp", "", FileKind::Code},
      {"config.yaml", "", FileKind::Code},
      {"page.html", "text/plain", FileKind::Web},
      {"logo.svg", "", FileKind::Vector},
      {"scan.tiff", "", FileKind::Image},
      {"photo.heic", "", FileKind::Image},
      {"song.flac", "", FileKind::Audio},
      {"clip.webm", "", FileKind::Video},
      {"backup.gz", "", FileKind::Archive},
      {"archive.tar.gz", "", FileKind::Archive},
      {"bundle.7z", "", FileKind::Archive},
      // No extension, or one outside the table: the MIME type decides.
      {"data", "text/csv", FileKind::Table},
      {"index", "text/html", FileKind::Web},
      {"notes", "text/markdown", FileKind::Markdown},
      {"paper", "application/pdf", FileKind::Pdf},
      {"bundle", "application/zip", FileKind::Archive},
      {"payload", "application/json", FileKind::Code},
      {"x.abc", "application/msword", FileKind::Document},
      {"x.abc", "application/vnd.ms-powerpoint", FileKind::Presentation},
      {"x.abc", "application/vnd.oasis.opendocument.presentation", FileKind::Presentation},
      {"x.abc", "application/vnd.ms-excel", FileKind::Spreadsheet},
      {"x.abc", "image/x-icon", FileKind::Image},
      {"x.abc", "audio/ogg", FileKind::Audio},
      {"movie.xyz", "video/x-matroska", FileKind::Video},
      {"x.abc", "text/x-diff", FileKind::Text},
      {"x.bin", "application/octet-stream", FileKind::Other},
      {"x.", "", FileKind::Other},
      {"", "", FileKind::Other},
      // The MIME rules are case-sensitive.
      {"data", "TEXT/CSV", FileKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileKind::of(c.name, c.mime), c.kind) << c.name << " / " << c.mime;
  }
}

// [SECTION] The cache

using toolkit::testing::FakeTextures;

Bytes png_of(std::uint32_t w, std::uint32_t h, image_codec::ColorType color, Bytes samples) {
  return image_codec::encode_png(image_codec::Image{w, h, color, 8, std::move(samples)}).bytes.value();
}

AssetHandle asset_of(Bytes bytes) {
  return std::make_shared<const Asset>(Asset{"image.png", "image/png", std::move(bytes)});
}

std::vector<std::string> upload_names(const FakeTextures& fake) {
  std::vector<std::string> names;
  for (const auto& u : fake.uploads) names.push_back(u.name);
  return names;
}

TEST(MediaCache, DecodesAndUploadsOncePerAssetObject) {
  auto fake = std::make_shared<FakeTextures>();
  Cache cache(fake);
  const Bytes png = png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3});
  const AssetHandle asset = asset_of(png);

  const auto first = cache.texture(asset);
  ASSERT_TRUE(first);
  const AssetHandle shared = asset;  // a copy of the map shares the object
  EXPECT_EQ(cache.texture(shared), first);
  EXPECT_EQ(upload_names(*fake), (std::vector<std::string>{"asset-1"}));
  EXPECT_EQ(fake->find(*first)->image.width, 1u);

  // Equal bytes in another asset object are another texture.
  const auto other = cache.texture(asset_of(png));
  ASSERT_TRUE(other);
  EXPECT_NE(other, first);
  EXPECT_EQ(upload_names(*fake), (std::vector<std::string>{"asset-1", "asset-2"}));
  EXPECT_FALSE(cache.texture(nullptr));
}

TEST(MediaCache, AnEntryKeepsItsAssetSoItsAddressIsNeverReused) {
  auto fake = std::make_shared<FakeTextures>();
  Cache cache(fake);
  const Bytes png = png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3});
  std::weak_ptr<const Asset> watched;
  {
    AssetHandle asset = asset_of(png);
    watched = asset;
    ASSERT_TRUE(cache.texture(asset));
  }
  // Every map dropped the asset; the cache still holds it, so no new asset object can be
  // made at its address and take over its texture.
  EXPECT_FALSE(watched.expired());
  for (int i = 0; i < 50; ++i) EXPECT_NE(asset_of(png).get(), watched.lock().get());
  const AssetHandle later = asset_of(png);
  EXPECT_EQ(cache.identity(later), 2u);
}

TEST(MediaCache, PixelsArePremultipliedAndOnlyForOwnTextures) {
  auto fake = std::make_shared<FakeTextures>();
  Cache cache(fake);
  // Two pixels: half-transparent orange, and fully transparent white.
  const auto id = cache.texture(asset_of(png_of(2, 1, image_codec::ColorType::Rgba, {200, 100, 50, 128, 255, 255, 255, 0})));
  ASSERT_TRUE(id);
  const auto image = cache.pixels(*id);
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)->width, 2u);
  EXPECT_EQ((*image)->height, 1u);
  EXPECT_TRUE((*image)->premultiplied);
  EXPECT_EQ((*image)->pixels, (Bytes{100, 50, 25, 128, 0, 0, 0, 0}));
  // The uploader is told the pixels are premultiplied (the GL upload converts them).
  EXPECT_TRUE(fake->find(*id)->image.premultiplied);

  const ImTextureID font_texture = reinterpret_cast<ImTextureID>(std::uintptr_t{0xF0});
  EXPECT_FALSE(cache.pixels(font_texture));
  EXPECT_FALSE(cache.pixels(nullptr));
}

TEST(MediaCache, DamagedImageIsDecodedOnceAndRemembered) {
  auto fake = std::make_shared<FakeTextures>();
  Cache cache(fake);
  const AssetHandle damaged = asset_of({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0});
  EXPECT_FALSE(cache.texture(damaged));
  const auto failure = cache.failure(damaged);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("damaged PNG: ", 0), 0u) << *failure;
  EXPECT_FALSE(cache.texture(damaged));
  EXPECT_EQ(cache.failure(damaged), failure);
  EXPECT_TRUE(fake->uploads.empty());
  EXPECT_FALSE(cache.failure(asset_of({1, 2, 3})));  // never requested
}

TEST(MediaCache, FailedUploadIsTriedAgain) {
  auto fake = std::make_shared<FakeTextures>();
  fake->fail = true;
  Cache cache(fake);
  const AssetHandle asset = asset_of(png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3}));
  EXPECT_FALSE(cache.texture(asset));
  EXPECT_FALSE(cache.failure(asset));
  fake->fail = false;
  EXPECT_TRUE(cache.texture(asset));
  EXPECT_EQ(fake->uploads.size(), 1u);
}

TEST(MediaCache, LightboxTableIsKeptByAssetObject) {
  auto fake = std::make_shared<FakeTextures>();
  Cache cache(fake);
  const AssetHandle asset = asset_of(png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3}));
  EXPECT_FALSE(cache.large(asset));
  const std::uint64_t identity = cache.identity(asset);
  EXPECT_EQ(large_texture_name(identity), "asset-large-1");
  toolkit::texture::RgbaImage full{1, 1, {9, 9, 9, 255}};
  cache.set_large(asset, {toolkit::texture::Handle::upload(fake, large_texture_name(identity), full), 1, 1});
  ASSERT_TRUE(cache.large(asset));
  EXPECT_EQ(cache.large(asset)->width, 1u);
  EXPECT_TRUE(cache.large(asset)->texture);
  EXPECT_FALSE(cache.pixels(cache.large(asset)->texture.id()));  // not a `texture` of the cache
  EXPECT_FALSE(cache.large(asset_of({1})));
}

TEST(MediaCache, LivesInTheUiContextAndReleasesItsTexturesWithIt) {
  const AssetHandle asset = asset_of(png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3}));
  std::shared_ptr<FakeTextures> textures;
  {
    toolkit::testing::Harness h;
    textures = std::shared_ptr<FakeTextures>(h.ctx().services().textures, &h.textures());
    EXPECT_EQ(cache(h.ctx()), cache(h.ctx()));
    const auto id = texture(h.ctx(), asset);
    ASSERT_TRUE(id);
    EXPECT_EQ(texture(h.ctx(), asset), id);
    const auto image = pixels(h.ctx(), *id);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->pixels, (Bytes{1, 2, 3, 255}));
    EXPECT_FALSE(pixels(h.ctx(), ImGui::GetIO().Fonts->TexID));
    EXPECT_FALSE(pixels(h.ctx(), h.ctx().text().page_texture(0)));
    EXPECT_EQ(h.textures().find("asset-1")->id, *id);
  }
  // Every texture the context made went back to the uploader with it.
  EXPECT_EQ(textures->live(), 0u);
}

}  // namespace
}  // namespace vornalith::media
