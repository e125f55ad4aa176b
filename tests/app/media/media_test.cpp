// File kinds, and the media cache with a fake texture upload: one decode and upload per
// asset object, premultiplied pixels behind the texture id, damaged images remembered,
// large images decoded in the background behind a placeholder, reduced to the preview
// size, and the decoded pixels kept within a budget by dropping the least recently used;
// lightbox textures counted in that budget and let go of when the lightbox closes.
#include "app/media/media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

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

// [SECTION] Background decoding and the budget

// Generous bounds against a hang; nothing here measures time.
constexpr std::chrono::seconds kDecodeLimit{60};

Bytes grey_png(std::uint32_t w, std::uint32_t h) {
  Bytes samples(std::size_t{w} * h);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i % 251);
  return image_codec::encode_png(image_codec::Image{w, h, image_codec::ColorType::Gray, 8, std::move(samples)})
      .bytes.value();
}

// Background decoding for anything above 16 pixels, previews of at most 16 pixels a side.
Cache::Options small_previews(std::atomic<int>* wakes = nullptr) {
  Cache::Options options;
  options.preview_side = 16;
  options.inline_pixels = 16;
  if (wakes) options.wake = [wakes] { ++*wakes; };
  return options;
}

TEST(MediaCache, LargeImageDecodesInTheBackgroundBehindAPlaceholder) {
  auto fake = std::make_shared<FakeTextures>();
  std::atomic<int> wakes{0};
  Cache cache(fake, small_previews(&wakes));
  const AssetHandle asset = asset_of(grey_png(64, 40));

  const auto waiting = cache.texture(asset);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(upload_names(*fake), (std::vector<std::string>{"asset-pending"}));
  EXPECT_FALSE(cache.pixels(*waiting));  // the placeholder is no image of the map
  EXPECT_FALSE(cache.failure(asset));
  EXPECT_EQ(cache.stats().decoded_here, 0u);

  ASSERT_TRUE(cache.wait_for_decodes(kDecodeLimit));
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(cache.stats().decoded_background, 1u);
  const auto shown = cache.texture(asset);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown, waiting);
  EXPECT_EQ(upload_names(*fake), (std::vector<std::string>{"asset-pending", "asset-1"}));
  // 64 × 40 reduced by 4 for a longer side of 16.
  const auto image = cache.pixels(*shown);
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)->width, 16u);
  EXPECT_EQ((*image)->height, 10u);
  EXPECT_EQ(cache.stats().held, 16u * 10 * 4);
  EXPECT_EQ(cache.generation(), 0u);  // the placeholder held the image's place all along
}

TEST(MediaCache, FailureFoundInTheBackgroundEndsThePlaceholder) {
  auto fake = std::make_shared<FakeTextures>();
  Cache cache(fake, small_previews());
  Bytes png = grey_png(64, 40);
  png.resize(png.size() - 30);  // the header says 64 × 40; the data ends early
  const AssetHandle asset = asset_of(png);
  EXPECT_TRUE(cache.texture(asset));
  const std::uint64_t before = cache.generation();
  ASSERT_TRUE(cache.wait_for_decodes(kDecodeLimit));
  EXPECT_FALSE(cache.texture(asset));
  const auto failure = cache.failure(asset);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("damaged PNG: ", 0), 0u) << *failure;
  // What was laid out with the placeholder's room is stale now.
  EXPECT_GT(cache.generation(), before);
  EXPECT_FALSE(cache.texture(asset));
  EXPECT_EQ(cache.stats().decoded_background, 1u);
}

// A cache with room for two 4 × 4 images (64 bytes each, as a preview or as a lightbox
// texture), decoded at request, and the bytes of such an image.
struct RoomForTwo {
  RoomForTwo() : fake(std::make_shared<FakeTextures>()), cache(fake, {.budget = 128}) {}
  std::shared_ptr<FakeTextures> fake;
  Cache cache;
  const Bytes png = png_of(4, 4, image_codec::ColorType::Rgb, Bytes(48, 7));
};

TEST(MediaCache, DecodedPixelsStayWithinTheBudgetDroppingTheLeastRecentlyUsed) {
  // Three images with room for two.
  RoomForTwo room;
  FakeTextures* const fake = room.fake.get();
  Cache& cache = room.cache;
  const Bytes& png = room.png;
  const AssetHandle a = asset_of(png), b = asset_of(png), c = asset_of(png);

  const auto a_id = cache.texture(a);
  cache.next_frame();
  ASSERT_TRUE(cache.texture(b));
  cache.next_frame();
  ASSERT_TRUE(cache.texture(c));  // a, requested longest ago, goes
  EXPECT_EQ(cache.stats().evicted, 1u);
  EXPECT_EQ(cache.stats().held, 128u);
  EXPECT_EQ(cache.stats().peak, 192u);
  EXPECT_FALSE(cache.pixels(*a_id));
  EXPECT_EQ(fake->released, (std::vector<ImTextureID>{*a_id}));

  // Requested again, a is decoded and uploaded anew, and b (of the frame before) goes.
  const auto again = cache.texture(a);
  ASSERT_TRUE(again);
  EXPECT_TRUE(cache.pixels(*again));
  EXPECT_EQ(cache.identity(a), 1u);  // still the same entry
  EXPECT_EQ(cache.stats().held, 128u);
  EXPECT_EQ(cache.stats().evicted, 2u);
  EXPECT_EQ(cache.stats().decoded_here, 4u);
  // What this frame requested is what it draws: nothing of it goes, even over budget,
  // until a later frame needs the room.
  const AssetHandle d = asset_of(png);
  ASSERT_TRUE(cache.texture(d));
  EXPECT_EQ(cache.stats().held, 192u);
  EXPECT_EQ(cache.stats().evicted, 2u);
  cache.next_frame();
  ASSERT_TRUE(cache.texture(c));
  ASSERT_TRUE(cache.texture(asset_of(png)));  // a and d go; c and the new one are this frame's
  EXPECT_EQ(cache.stats().held, 128u);
  EXPECT_EQ(cache.stats().evicted, 4u);
  EXPECT_TRUE(cache.pixels(*cache.texture(c)));
}

// [SECTION] Lightbox textures

// The live (not released) uploads named "asset-large-…".
std::size_t live_large(const FakeTextures& fake) {
  std::size_t n = 0;
  for (const auto& u : fake.uploads) {
    if (u.name.starts_with("asset-large-") && std::find(fake.released.begin(), fake.released.end(), u.id) == fake.released.end()) ++n;
  }
  return n;
}

TEST(MediaCache, ClosingTheLightboxKeepsOnlyTheLastLargeTextureAndTheFailures) {
  auto fake = std::make_shared<FakeTextures>();
  Cache cache(fake);
  // 40 × 30 and 20 × 10 at full size: 4800 and 800 bytes of texture.
  const AssetHandle first = asset_of(grey_png(40, 30));
  const AssetHandle second = asset_of(grey_png(20, 10));
  Bytes damaged = grey_png(40, 30);
  damaged.resize(damaged.size() - 30);
  const AssetHandle broken = asset_of(damaged);

  // Only the id is kept here: a held `Large` keeps its texture alive, as a caller's would.
  const ImTextureID a = cache.large_texture(first, kLargeSide).texture.id();
  ASSERT_TRUE(a);
  cache.next_frame();
  EXPECT_FALSE(cache.large_texture(broken, kLargeSide).texture);
  cache.next_frame();
  ASSERT_TRUE(cache.large_texture(second, kLargeSide).texture);
  EXPECT_EQ(cache.stats().held, 4800u + 800u);  // each counts in the budget as it is made
  EXPECT_EQ(cache.stats().large, 2u);
  EXPECT_EQ(live_large(*fake), 2u);

  // The lightbox closes on the second image: the first goes, the failure stays.
  cache.release_large(second);
  EXPECT_EQ(cache.stats().held, 800u);
  EXPECT_EQ(cache.stats().large, 1u);
  EXPECT_EQ(live_large(*fake), 1u);
  EXPECT_NE(std::find(fake->released.begin(), fake->released.end(), a), fake->released.end());
  EXPECT_FALSE(cache.large(first));  // made again if it is opened again
  ASSERT_TRUE(cache.large(broken));
  const std::size_t uploads = fake->uploads.size();
  EXPECT_FALSE(cache.large_texture(broken, kLargeSide).texture);  // not decoded again
  ASSERT_TRUE(cache.large_texture(second, kLargeSide).texture);   // the kept one, as it was
  EXPECT_EQ(fake->uploads.size(), uploads);

  // Reopened, the first is made anew; with nothing kept, none is left.
  ASSERT_TRUE(cache.large_texture(first, kLargeSide).texture);
  EXPECT_EQ(cache.stats().large, 2u);
  cache.release_large(nullptr);
  EXPECT_EQ(cache.stats().held, 0u);
  EXPECT_EQ(cache.stats().large, 0u);
  EXPECT_EQ(live_large(*fake), 0u);
  EXPECT_TRUE(cache.large(broken));
}

TEST(MediaCache, LargeTexturesShareTheBudgetWithThePreviews) {
  RoomForTwo room;
  FakeTextures* const fake = room.fake.get();
  Cache& cache = room.cache;
  const Bytes& png = room.png;
  const AssetHandle a = asset_of(png), b = asset_of(png), c = asset_of(png), shown = asset_of(png);

  const auto a_id = cache.texture(a);
  cache.next_frame();
  ASSERT_TRUE(cache.texture(b));
  cache.next_frame();
  // The lightbox opens: its texture takes the room of the preview requested longest ago.
  const ImTextureID large = cache.large_texture(shown, kLargeSide).texture.id();
  ASSERT_TRUE(large);
  EXPECT_EQ(cache.stats().held, 128u);
  EXPECT_EQ(cache.stats().evicted, 1u);
  EXPECT_FALSE(cache.pixels(*a_id));

  // Not requested since, the lightbox texture gives way like a preview...
  cache.next_frame();
  ASSERT_TRUE(cache.texture(c));
  cache.next_frame();
  ASSERT_TRUE(cache.texture(a));
  EXPECT_EQ(cache.stats().held, 128u);
  EXPECT_EQ(cache.stats().large, 0u);
  EXPECT_EQ(cache.stats().evicted, 3u);
  EXPECT_FALSE(cache.large(shown));
  EXPECT_NE(std::find(fake->released.begin(), fake->released.end(), large), fake->released.end());
  // ...but never one the frame is drawing.
  cache.next_frame();
  ASSERT_TRUE(cache.large_texture(shown, kLargeSide).texture);
  ASSERT_TRUE(cache.texture(b));
  EXPECT_EQ(cache.stats().large, 1u);
  EXPECT_EQ(cache.stats().held, 128u);
  // Nor the open lightbox's, which a frame asks for after the canvas's previews: a
  // preview decoded first in the next frame does not take it away.
  cache.next_frame();
  ASSERT_TRUE(cache.texture(b));
  ASSERT_TRUE(cache.texture(c));
  EXPECT_EQ(cache.stats().large, 1u);
  EXPECT_EQ(cache.stats().held, 192u);
  EXPECT_TRUE(cache.large(shown));
}

TEST(MediaCache, ClosingMidDecodeStopsTheWorkerAndLetsTheBytesGo) {
  std::weak_ptr<const Asset> watched;
  {
    auto fake = std::make_shared<FakeTextures>();
    Cache::Options options;
    options.inline_pixels = 16;
    Cache cache(fake, options);
    // A decode that takes a while (2000 × 2000 grey), and more queued behind it.
    AssetHandle big = asset_of(grey_png(2000, 2000));
    watched = big;
    EXPECT_TRUE(cache.texture(big));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(cache.texture(asset_of(big->data)));
  }
  // The cache and its worker are gone; nothing holds the asset any more.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace vornalith::media
