// Format recognition, the shared size cap and sample conversions of the image codec.
// The per-format decoders and the encoders live in image_codec_{png,jpeg,gif,webp}.cpp.
// Threading: reentrant.
#include "app/media/codec.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vornalith::image_codec {

int Image::channels() const {
  switch (color) {
    case ColorType::Gray: return 1;
    case ColorType::GrayAlpha: return 2;
    case ColorType::Rgb: return 3;
    case ColorType::Rgba: return 4;
  }
  return 4;  // cannot happen: every enumerator is handled above
}

bool Image::has_alpha() const {
  return color == ColorType::GrayAlpha || color == ColorType::Rgba;
}

std::size_t Image::row_bytes() const {
  return std::size_t{width} * static_cast<std::size_t>(channels()) * (depth / 8u);
}

std::optional<Format> sniff(std::span<const std::uint8_t> bytes) {
  const auto starts_with = [&](std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts_with(0, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts_with(0, "\xff\xd8\xff")) return Format::Jpeg;
  if (starts_with(0, "GIF87a") || starts_with(0, "GIF89a")) return Format::Gif;
  if (starts_with(0, "RIFF") && starts_with(8, "WEBP")) return Format::Webp;
  return std::nullopt;
}

std::optional<std::string> check_size(std::uint64_t width, std::uint64_t height,
                                      std::uint64_t max_pixels) {
  if (width == 0 || height == 0) return "the image has no pixels";
  // Both sides come from 32-bit (or smaller) header fields, so the product fits.
  if (width > 0xffffffffull || height > 0xffffffffull || width * height > max_pixels) {
    return "the image is " + std::to_string(width) + " × " + std::to_string(height) +
           " pixels, more than the " + std::to_string(max_pixels / (1024 * 1024)) +
           " megapixels allowed";
  }
  return std::nullopt;
}

Decoded decode(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  if (bytes.empty()) return {std::nullopt, "the file is empty"};
  const auto format = sniff(bytes);
  if (!format) return {std::nullopt, "the format is not PNG, JPEG, GIF or WebP"};
  switch (*format) {
    case Format::Png: return decode_png(bytes, max_pixels);
    case Format::Jpeg: return decode_jpeg(bytes, max_pixels);
    case Format::Gif: return decode_gif(bytes, max_pixels);
    case Format::Webp: return decode_webp(bytes, max_pixels);
  }
  return {std::nullopt, "the format is not PNG, JPEG, GIF or WebP"};  // cannot happen
}

namespace {

// Visits every pixel as (grey-or-r, g, b, a) 8-bit values.
template <typename Emit>
void for_each_pixel8(const Image& image, Emit&& emit) {
  const int channels = image.channels();
  const std::size_t step = image.depth / 8u;  // bytes per sample; the high byte comes first
  const std::size_t count = std::size_t{image.width} * image.height;
  const std::uint8_t* p = image.samples.data();
  for (std::size_t i = 0; i < count; ++i, p += channels * step) {
    const auto at = [&](int c) { return p[static_cast<std::size_t>(c) * step]; };
    switch (image.color) {
      case ColorType::Gray: emit(at(0), at(0), at(0), std::uint8_t{255}); break;
      case ColorType::GrayAlpha: emit(at(0), at(0), at(0), at(1)); break;
      case ColorType::Rgb: emit(at(0), at(1), at(2), std::uint8_t{255}); break;
      case ColorType::Rgba: emit(at(0), at(1), at(2), at(3)); break;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> to_rgba8(const Image& image) {
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{image.width} * image.height * 4);
  for_each_pixel8(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    out.insert(out.end(), {r, g, b, a});
  });
  return out;
}

std::vector<std::uint8_t> to_rgb8(const Image& image) {
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{image.width} * image.height * 3);
  for_each_pixel8(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
    out.insert(out.end(), {r, g, b});
  });
  return out;
}

}  // namespace vornalith::image_codec
