// Image decoding and encoding: PNG, JPEG, GIF and WebP in; PNG and JPEG out.
//
// Decoding recognises the format from the bytes alone (a file's name or MIME type plays no
// part) and keeps what the file holds: its colour type (grey, grey with alpha, RGB, RGBA)
// and, for PNG, its bit depth. Palette and low-bit-depth PNGs are expanded to 8 bits, and a
// PNG's transparent colour key becomes an alpha channel. GIFs give the first frame composed
// onto a transparent canvas as RGBA; animated WebPs give their first frame.
//
// Invariants: a decoder never allocates pixels before it has checked the image's size
// against the pixel cap, so a small file claiming a huge image is an error text, not an
// exhausted machine. Every failure is an error text; nothing throws.
// Threading: every function is reentrant; call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vornalith::image_codec {

enum class Format : std::uint8_t { Png, Jpeg, Gif, Webp };

enum class ColorType : std::uint8_t { Gray, GrayAlpha, Rgb, Rgba };

// The largest image a decoder accepts: 64 megapixels (8192 × 8192, or a 48-megapixel
// phone photo). The decoded buffer of the largest accepted 16-bit RGBA PNG is 512 MB.
inline constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

// A decoded image. Samples are row-major from the top row with no padding, interleaved
// per pixel in the colour type's channel order; 16-bit samples are stored big-endian,
// two bytes each, as in a PNG file.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::Rgba;
  std::uint8_t depth = 8;  // bits per sample: 8 or 16
  std::vector<std::uint8_t> samples;

  [[nodiscard]] int channels() const;
  [[nodiscard]] bool has_alpha() const;
  [[nodiscard]] std::size_t row_bytes() const;
};

// A decoder's answer: the image, or an error text for the user.
struct Decoded {
  std::optional<Image> image;
  std::string error;
};

// An encoder's answer: the file bytes, or an error text for the user.
struct Encoded {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string error;
};

// The format the bytes start with, or none for anything else.
[[nodiscard]] std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

// Decodes PNG, JPEG, GIF or WebP bytes. Images of more than `max_pixels` pixels are
// refused before their pixels are allocated.
[[nodiscard]] Decoded decode(std::span<const std::uint8_t> bytes,
                             std::uint64_t max_pixels = kMaxPixels);

// The image as 8-bit RGBA with straight (not premultiplied) alpha: width × height × 4
// bytes. Grey is spread over R, G and B; images without alpha are opaque; 16-bit samples
// keep their high byte.
[[nodiscard]] std::vector<std::uint8_t> to_rgba8(const Image& image);

// The image as 8-bit RGB (alpha, when present, is dropped): width × height × 3 bytes.
[[nodiscard]] std::vector<std::uint8_t> to_rgb8(const Image& image);

// A PNG file of the image in its own colour type and bit depth, with the encoder's
// default compression settings.
[[nodiscard]] Encoded encode_png(const Image& image);

// A baseline JPEG (JFIF) of the image at `quality` (1 to 100). The image is converted to
// 8-bit RGB first; an alpha channel, if any, is dropped.
[[nodiscard]] Encoded encode_jpeg(const Image& image, int quality);

// Per-format decoders behind `decode`; each assumes `sniff` chose it.
[[nodiscard]] Decoded decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels);
[[nodiscard]] Decoded decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels);
[[nodiscard]] Decoded decode_gif(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels);
[[nodiscard]] Decoded decode_webp(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels);

// The shared size check: an error text when width × height is zero or above the cap.
[[nodiscard]] std::optional<std::string> check_size(std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t max_pixels);

}  // namespace vornalith::image_codec
