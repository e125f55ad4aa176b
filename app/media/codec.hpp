// Image decoding and encoding: PNG, JPEG, GIF and WebP in; PNG and JPEG out.
//
// Decoding recognises the format from the bytes alone (a file's name or MIME type plays no
// part) and keeps what the file holds: its colour type (grey, grey with alpha, RGB, RGBA)
// and, for PNG, its bit depth. Palette and low-bit-depth PNGs are expanded to 8 bits, and a
// PNG's transparent colour key becomes an alpha channel. GIFs give the first frame composed
// onto a transparent canvas as RGBA; animated WebPs give their first frame.
//
// Previews: `decode_preview` gives 8-bit RGBA reduced while it decodes, for images drawn
// far smaller than they are (a topic's picture, a thumbnail): JPEG through libjpeg's DCT
// scaling, WebP through libwebp's scaler, PNG and GIF row by row into a box filter, so
// that an 8000 × 8000 picture never needs its full-size pixels in memory. `probe` reads
// only the header's size, for choosing how to decode.
//
// Invariants: a decoder never allocates pixels before it has checked the image's size
// against the pixel cap, so a small file claiming a huge image is an error text, not an
// exhausted machine. Every failure is an error text; nothing throws.
// Threading: every function is reentrant; call from any thread. A preview decode reads
// its cancel flag (an atomic) as it goes.
#pragma once

#include <atomic>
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

// [SECTION] Previews

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size the header of PNG, JPEG, GIF (the canvas grown to hold the first frame) or
// WebP bytes states, read without decoding; none when the format is unknown or the header
// is damaged or cut short. The decoders may still fail on what follows.
[[nodiscard]] std::optional<Size> probe(std::span<const std::uint8_t> bytes);

// The error text of a preview decode stopped by its cancel flag.
inline constexpr std::string_view kCancelled = "cancelled";

// What a preview decode is asked for.
struct PreviewRequest {
  // The longer side wanted, in pixels; 0 or a side at least the image's own: full size.
  std::uint32_t side = 0;
  std::uint64_t max_pixels = kMaxPixels;  // of the image in the file, as `decode`
  // When set, the decode stops between rows once it reads true (error `kCancelled`).
  const std::atomic<bool>* cancel = nullptr;
};

// Decodes PNG, JPEG, GIF or WebP bytes as 8-bit straight RGBA (colour type Rgba, depth
// 8), reduced to about `request.side` on the longer side: PNG, GIF and animated WebP by a
// whole factor k = floor(longer / side), averaging each k × k block weighted by alpha
// (the last blocks of a row or column may be smaller); JPEG first by the largest DCT
// scale M/8 that keeps the longer side at least `side`, then by such a factor; still WebP
// to exactly `side`. Interlaced PNGs keep the top-left pixel of each block instead of
// averaging it. At full size the pixels equal `to_rgba8(decode(bytes).image)`. The
// errors are those of `decode`, and `kCancelled`.
[[nodiscard]] Decoded decode_preview(std::span<const std::uint8_t> bytes, const PreviewRequest& request);

// The whole reduction factor for an image of `width` × `height` shown with a longer side
// of `side` (1 when `side` is 0 or the image is no larger).
[[nodiscard]] std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// Per-format preview decoders behind `decode_preview`; each assumes `sniff` chose it.
[[nodiscard]] Decoded preview_png(std::span<const std::uint8_t> bytes, const PreviewRequest& request);
[[nodiscard]] Decoded preview_jpeg(std::span<const std::uint8_t> bytes, const PreviewRequest& request);
[[nodiscard]] Decoded preview_gif(std::span<const std::uint8_t> bytes, const PreviewRequest& request);
[[nodiscard]] Decoded preview_webp(std::span<const std::uint8_t> bytes, const PreviewRequest& request);
// The WebP canvas size from libwebp's header parser, behind `probe`.
[[nodiscard]] std::optional<Size> probe_webp(std::span<const std::uint8_t> bytes);

// Box reduction of straight RGBA8 rows by a whole factor, one source row at a time: the
// memory it holds is one output row of sums and the output image. Colours are averaged
// weighted by alpha, so fully transparent pixels lend no colour to their neighbours.
class BoxReducer {
 public:
  // The output is allocated here: `width` × `height` must already have passed the size
  // check. Throws std::bad_alloc like any allocation; callers convert it.
  BoxReducer(std::uint32_t width, std::uint32_t height, std::uint32_t factor);
  // The next source row, `width` RGBA pixels; rows come top to bottom, `height` of them.
  void add_row(const std::uint8_t* rgba);
  // The reduced image, once every row was added.
  [[nodiscard]] Image finish() { return std::move(out_); }

 private:
  void emit_row();
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t factor_;
  std::uint32_t row_ = 0;   // source rows added
  std::uint32_t block_rows_ = 0;  // source rows in the current block row
  std::vector<std::uint64_t> sums_;  // per output pixel: Σ a·r, Σ a·g, Σ a·b, Σ a
  Image out_;
};

}  // namespace vornalith::image_codec
