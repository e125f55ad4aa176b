// File kinds, and the media cache with a fake texture upload: one decode and upload per
// asset object, premultiplied pixels behind the texture id, damaged images remembered.
#include "app/media.hpp"

#include <gtest/gtest.h>

#include "app/image_codec.hpp"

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

// Counts uploads and hands out distinct fake texture ids.
struct FakeUpload {
  std::vector<std::string> names;
  bool fail = false;

  Uploader uploader() {
    return [this](const std::string& name, const RgbaImage&) -> std::optional<Texture> {
      if (fail) return std::nullopt;
      names.push_back(name);
      return Texture{reinterpret_cast<ImTextureID>(names.size() * 16), std::make_shared<int>(0)};
    };
  }
};

Bytes png_of(std::uint32_t w, std::uint32_t h, image_codec::ColorType color, Bytes samples) {
  return image_codec::encode_png(image_codec::Image{w, h, color, 8, std::move(samples)}).bytes.value();
}

TEST(MediaCache, DecodesAndUploadsOncePerAssetObject) {
  FakeUpload upload;
  Cache cache(upload.uploader());
  const Bytes png = png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3});

  const auto first = cache.texture(7, png);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.texture(7, png), first);
  EXPECT_EQ(upload.names, (std::vector<std::string>{"asset-7"}));

  // Equal bytes in another asset object are another texture.
  const auto other = cache.texture(8, png);
  ASSERT_TRUE(other);
  EXPECT_NE(other, first);
  EXPECT_EQ(upload.names, (std::vector<std::string>{"asset-7", "asset-8"}));
}

TEST(MediaCache, PixelsArePremultipliedAndOnlyForOwnTextures) {
  FakeUpload upload;
  Cache cache(upload.uploader());
  // Two pixels: half-transparent orange, and fully transparent white.
  const Bytes png = png_of(2, 1, image_codec::ColorType::Rgba, {200, 100, 50, 128, 255, 255, 255, 0});
  const auto id = cache.texture(1, png);
  ASSERT_TRUE(id);
  const auto image = cache.pixels(*id);
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)->width, 2u);
  EXPECT_EQ((*image)->height, 1u);
  EXPECT_EQ((*image)->pixels, (Bytes{100, 50, 25, 128, 0, 0, 0, 0}));

  const ImTextureID font_texture = reinterpret_cast<ImTextureID>(std::uintptr_t{0xF0});
  EXPECT_FALSE(cache.pixels(font_texture));
  EXPECT_FALSE(cache.pixels(nullptr));
}

TEST(MediaCache, DamagedImageIsDecodedOnceAndRemembered) {
  FakeUpload upload;
  Cache cache(upload.uploader());
  const Bytes damaged{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0};
  EXPECT_FALSE(cache.texture(3, damaged));
  const auto failure = cache.failure(3);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("damaged PNG: ", 0), 0u) << *failure;

  // An identity always names the same bytes, so the answer stands without a new decode:
  // even good bytes under the failed identity are not looked at.
  EXPECT_FALSE(cache.texture(3, png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3})));
  EXPECT_TRUE(upload.names.empty());
  EXPECT_FALSE(cache.failure(4));
}

TEST(MediaCache, FailedUploadIsTriedAgain) {
  FakeUpload upload;
  upload.fail = true;
  Cache cache(upload.uploader());
  const Bytes png = png_of(1, 1, image_codec::ColorType::Rgb, {1, 2, 3});
  EXPECT_FALSE(cache.texture(5, png));
  EXPECT_FALSE(cache.failure(5));
  upload.fail = false;
  EXPECT_TRUE(cache.texture(5, png));
  EXPECT_EQ(upload.names.size(), 1u);
}

}  // namespace
}  // namespace vornalith::media
