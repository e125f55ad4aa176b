// Format recognition, header probes, the shared size cap, sample conversions and the box
// reducer of the image codec. The per-format decoders and the encoders live in
// codec_{png,jpeg,gif,webp}.cpp.
// Threading: reentrant.
#include "app/media/codec.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <string_view>

namespace vornalith::image_codec {

// Recognises an image format from its leading bytes and hands the data to that format's decoder,
// preview decoder or header probe. The probes walk just far enough into a file to find its
// dimensions, checking the remaining length before they read them. The box reducer takes source
// rows in order, gathers alpha-weighted sums for one output row and writes that row when its block
// is full or the source ends. The conversions at the end flatten any colour type and depth to
// 8-bit RGB or RGBA through one shared pixel loop.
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

// Widening the width first keeps the product out of 32-bit arithmetic. A 100-pixel row of 16-bit
// RGBA takes 100 × 4 × 2 = 800 bytes.
std::size_t Image::row_bytes() const {
  return std::size_t{width} * static_cast<std::size_t>(channels()) * (depth / 8u);
}

std::optional<Format> sniff(std::span<const std::uint8_t> bytes) {
  // The length test comes before the comparison, so input shorter than a signature is simply no
  // match.
  const auto starts_with = [&](std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts_with(0, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts_with(0, "\xff\xd8\xff")) return Format::Jpeg;
  if (starts_with(0, "GIF87a") || starts_with(0, "GIF89a")) return Format::Gif;
  // Bytes 4 to 7 hold the RIFF size and are skipped. Both tags are needed, since other formats
  // such as WAV also begin with RIFF.
  if (starts_with(0, "RIFF") && starts_with(8, "WEBP")) return Format::Webp;
  return std::nullopt;
}

std::optional<std::string> check_size(std::uint64_t width, std::uint64_t height,
                                      std::uint64_t max_pixels) {
  if (width == 0 || height == 0) return "the image has no pixels";
  // Both sides come from 32-bit (or smaller) header fields, so the product fits.
  if (width > 0xffffffffull || height > 0xffffffffull || width * height > max_pixels) {
    // The cap is shown in units of 1024 × 1024 pixels, rounded down, so 67108864 reads as 64. An
    // image of exactly the cap, such as 8192 × 8192, is accepted.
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

// [SECTION] Header probes

namespace {

// These readers check no bounds, so callers make sure the bytes exist. The bytes 01 2C are 300 to
// be16, and 2C 01 are 300 to le16.
std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }

std::optional<Size> probe_png(std::span<const std::uint8_t> b) {
  // The signature, then the IHDR chunk: length, type, width, height.
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  // The 24 bytes required above end exactly with the height field: 8 of signature, 4 of length, 4
  // of type and two 4-byte sides.
  return Size{be32(b.data() + 16), be32(b.data() + 20)};
}

// Walks from marker to marker until a frame header gives the size. The four bytes the loop asks
// for are the marker and the segment length.
std::optional<Size> probe_jpeg(std::span<const std::uint8_t> b) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      // Moving on by one byte lets the last 0xFF of a run pair with the real marker code.
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan or end before a frame
    // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > b.size()) return std::nullopt;
      // After the marker come two length bytes, one precision byte, the height and then the width,
      // so the height is at offset 5 and the width at 7.
      return Size{be16(b.data() + at + 7), be16(b.data() + at + 5)};
    }
    // The stored length counts its own two bytes but not the marker, hence the extra 2. A segment
    // at offset 2 with length 16 leads to offset 20.
    at += 2 + be16(b.data() + at + 2);
  }
  return std::nullopt;
}

std::optional<Size> probe_gif(std::span<const std::uint8_t> b) {
  if (b.size() < 13) return std::nullopt;
  std::uint32_t width = le16(b.data() + 6);
  std::uint32_t height = le16(b.data() + 8);
  std::size_t at = 13;
  // The low three bits n mean 2^(n+1) colours of three bytes each: n = 7 skips 3 << 8 = 768 bytes.
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);  // the global colour table
  // Extensions up to the first image descriptor, whose frame may reach past the screen.
  while (at < b.size()) {
    if (b[at] == 0x21) {
      // Steps over the introducer and the label. The data blocks that follow each start with their
      // own length, and a zero length ends the chain.
      at += 2;
      while (at < b.size() && b[at] != 0) at += 1u + b[at];
      ++at;
      continue;
    }
    if (b[at] != 0x2C || at + 9 > b.size()) return std::nullopt;
    // The frame's left edge plus its width may exceed the screen: a screen 100 wide with a frame
    // 90 wide at 20 gives 110.
    width = std::max(width, le16(b.data() + at + 1) + le16(b.data() + at + 5));
    height = std::max(height, le16(b.data() + at + 3) + le16(b.data() + at + 7));
    return Size{width, height};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Size> probe(std::span<const std::uint8_t> bytes) {
  const auto format = sniff(bytes);
  if (!format) return std::nullopt;
  std::optional<Size> size;
  switch (*format) {
    case Format::Png: size = probe_png(bytes); break;
    case Format::Jpeg: size = probe_jpeg(bytes); break;
    case Format::Gif: size = probe_gif(bytes); break;
    case Format::Webp: size = probe_webp(bytes); break;
  }
  // A stated side of zero counts as a damaged header. No pixel cap is applied here, so a size can
  // be returned for an image that decode refuses.
  if (size && (size->width == 0 || size->height == 0)) return std::nullopt;
  return size;
}

// [SECTION] Previews

std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  const std::uint32_t longer = std::max(width, height);
  if (side == 0 || longer <= side) return 1;
  // Rounding down keeps the longer side at or above the request: 1000 with side 300 gives factor 3
  // and 334 pixels. At 599 the factor is 1, so nothing is reduced.
  return longer / side;
}

Decoded decode_preview(std::span<const std::uint8_t> bytes, const PreviewRequest& request) {
  if (bytes.empty()) return {std::nullopt, "the file is empty"};
  const auto format = sniff(bytes);
  if (!format) return {std::nullopt, "the format is not PNG, JPEG, GIF or WebP"};
  switch (*format) {
    case Format::Png: return preview_png(bytes, request);
    case Format::Jpeg: return preview_jpeg(bytes, request);
    case Format::Gif: return preview_gif(bytes, request);
    case Format::Webp: return preview_webp(bytes, request);
  }
  return {std::nullopt, "the format is not PNG, JPEG, GIF or WebP"};  // cannot happen
}

BoxReducer::BoxReducer(std::uint32_t width, std::uint32_t height, std::uint32_t factor)
    : width_(width), height_(height), factor_(std::max<std::uint32_t>(factor, 1)) {
  // Rounded up so that leftover columns and rows get an output pixel: width 10 with factor 4 gives
  // 3, the last covering two columns. With factor 1 the rows are copied directly and no sums are
  // allocated.
  out_.width = (width + factor_ - 1) / factor_;
  out_.height = (height + factor_ - 1) / factor_;
  out_.color = ColorType::Rgba;
  out_.depth = 8;
  out_.samples.resize(std::size_t{out_.width} * out_.height * 4);
  if (factor_ > 1) sums_.assign(std::size_t{out_.width} * 4, 0);
}

void BoxReducer::add_row(const std::uint8_t* rgba) {
  if (row_ >= height_) return;  // more rows than announced: cannot happen with the codecs
  if (factor_ == 1) {
    std::memcpy(out_.samples.data() + std::size_t{row_} * width_ * 4, rgba, std::size_t{width_} * 4);
    ++row_;
    return;
  }
  // The sums need 64 bits: a block of 258 × 258 opaque white pixels already adds up to 4328324100
  // per channel, beyond 32 bits.
  std::uint64_t* sum = sums_.data();
  std::uint32_t in_block = 0;
  for (std::uint32_t x = 0; x < width_; ++x, rgba += 4) {
    const std::uint64_t a = rgba[3];
    sum[0] += a * rgba[0];
    sum[1] += a * rgba[1];
    sum[2] += a * rgba[2];
    sum[3] += a;
    if (++in_block == factor_) {
      in_block = 0;
      sum += 4;
    }
  }
  ++row_;
  // The row counter is raised first because emit_row derives its output row from it. The second
  // condition writes the last block when it has fewer rows than the factor.
  if (++block_rows_ == factor_ || row_ == height_) emit_row();
}

void BoxReducer::emit_row() {
  // With height 10 and factor 4, calls come after rows 4, 8 and 10 and give output rows 0, 1 and
  // 2.
  const std::uint32_t out_y = (row_ - 1) / factor_;
  std::uint8_t* out = out_.samples.data() + std::size_t{out_y} * out_.width * 4;
  for (std::uint32_t x = 0; x < out_.width; ++x, out += 4) {
    std::uint64_t* sum = sums_.data() + std::size_t{x} * 4;
    // The block at the right edge may be narrower, so the average divides by the pixels really
    // added: in a 10 × 10 image with factor 4, the corner block has 2 × 2 = 4.
    const std::uint64_t block_width = std::min(factor_, width_ - x * factor_);
    const std::uint64_t count = block_width * block_rows_;
    const std::uint64_t alpha = sum[3];
    for (int c = 0; c < 3; ++c) {
      // Dividing by the alpha sum undoes the weighting. Opaque red beside a transparent pixel
      // stays at (65025 + 127) / 255 = 255, while alpha becomes (255 + 1) / 2 = 128. A fully
      // transparent block has no weight to divide by and becomes zero.
      out[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha);
    }
    out[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
    // The same sums serve the next block row, so they must start again from zero.
    sum[0] = sum[1] = sum[2] = sum[3] = 0;
  }
  block_rows_ = 0;
}

// [SECTION] Sample conversions

namespace {

// Visits every pixel as (grey-or-r, g, b, a) 8-bit values.
template <typename Emit>
void for_each_pixel8(const Image& image, Emit&& emit) {
  const int channels = image.channels();
  const std::size_t step = image.depth / 8u;  // bytes per sample; the high byte comes first
  const std::size_t count = std::size_t{image.width} * image.height;
  const std::uint8_t* p = image.samples.data();
  // The loop relies on the samples holding width × height × channels × step bytes with no row
  // padding.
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
  // Reserving the exact final size means the per-pixel inserts never reallocate.
  out.reserve(std::size_t{image.width} * image.height * 4);
  for_each_pixel8(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    out.insert(out.end(), {r, g, b, a});
  });
  return out;
}

// Alpha is discarded without blending onto a background, so a fully transparent red pixel comes
// out as plain red.
std::vector<std::uint8_t> to_rgb8(const Image& image) {
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{image.width} * image.height * 3);
  for_each_pixel8(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
    out.insert(out.end(), {r, g, b});
  });
  return out;
}

}  // namespace vornalith::image_codec
