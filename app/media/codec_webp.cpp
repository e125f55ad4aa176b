// WebP decoding over libwebp: still images directly (reduced through libwebp's scaler),
// animations through the demuxer's animation decoder, which gives the first frame
// composed onto the canvas (reduced afterwards by the box reducer).
// Threading: reentrant.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "app/media/codec.hpp"

namespace vornalith::image_codec {
namespace {

// Turns WebP bytes into pixels, or into an error text that can be shown. The entry points start by
// parsing the header with `WebPGetFeatures`. `probe_webp` stops there and returns the size, while
// `decode_webp` and `preview_webp` hold that size against the caller's pixel limit before they go
// on. Both then branch on the animation flag: animations share `first_animation_frame`, stills go
// straight from libwebp into the returned image's own buffer. Failures, a failed allocation
// included, come back as a `Decoded` without an image.
std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "damaged WebP: the file ends early";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP uses a feature that is not supported";
    default: return "damaged WebP: its data could not be decoded";
  }
}

// Lets `unique_ptr` release the C decoder on every way out, including a throw while the frame is
// copied.
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The copy at the end may throw `bad_alloc`, so callers run this inside their own `try`.
Decoded first_animation_frame(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return {std::nullopt, "the WebP decoder is unusable"};
  options.color_mode = MODE_RGBA;  // straight alpha
  options.use_threads = 0;
  // Only borrows the bytes: they must stay unchanged while the decoder lives, which is until this
  // function returns.
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return {std::nullopt, "damaged WebP: its animation could not be read"};
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) {
    return {std::nullopt, "damaged WebP: its animation could not be read"};
  }
  // The copy below is sized from the demuxer's canvas, not from the header fields the callers
  // checked, so the limit is applied to these numbers too.
  if (auto error = check_size(info.canvas_width, info.canvas_height, max_pixels)) {
    return {std::nullopt, *error};
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) {
    return {std::nullopt, "damaged WebP: its first frame could not be decoded"};
  }
  Image image;
  image.width = info.canvas_width;
  image.height = info.canvas_height;
  image.color = ColorType::Rgba;
  // The frame belongs to the decoder and dies with it, hence the copy. Four bytes a pixel: a 640
  // by 480 canvas copies 1,228,800 bytes.
  image.samples.assign(frame, frame + std::size_t{info.canvas_width} * info.canvas_height * 4);
  return {std::move(image), {}};
}

}  // namespace

Decoded decode_webp(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return {std::nullopt, status_text(status)};
  // For an extended file these are the canvas's sides, read before anything is allocated.
  if (auto error = check_size(static_cast<std::uint64_t>(std::max(features.width, 0)),
                              static_cast<std::uint64_t>(std::max(features.height, 0)),
                              max_pixels)) {
    return {std::nullopt, *error};
  }
  try {
    if (features.has_animation) return first_animation_frame(bytes, max_pixels);
    Image image;
    image.width = static_cast<std::uint32_t>(features.width);
    image.height = static_cast<std::uint32_t>(features.height);
    // This layout and the libwebp call chosen below hang on the same flag and must change
    // together: four bytes a pixel with alpha, three without.
    image.color = features.has_alpha ? ColorType::Rgba : ColorType::Rgb;
    image.samples.resize(image.row_bytes() * image.height);
    const int stride = static_cast<int>(image.row_bytes());
    const std::uint8_t* done =
        features.has_alpha
            ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.samples.data(),
                                 image.samples.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.samples.data(),
                                image.samples.size(), stride);
    if (!done) return {std::nullopt, "damaged WebP: its data could not be decoded"};
    return {std::move(image), {}};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "out of memory"};
  }
}

std::optional<Size> probe_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  return Size{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

Decoded preview_webp(std::span<const std::uint8_t> bytes, const PreviewRequest& request) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return {std::nullopt, status_text(status)};
  // A negative side cast straight to unsigned would turn into a huge number; clamped, it reaches
  // the check as zero.
  const auto width = static_cast<std::uint64_t>(std::max(features.width, 0));
  const auto height = static_cast<std::uint64_t>(std::max(features.height, 0));
  if (auto error = check_size(width, height, request.max_pixels)) return {std::nullopt, *error};
  // Asked after the cheap header checks and before the costly decode. Relaxed order is enough,
  // since no other data is read on the strength of the flag.
  if (request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed)) {
    return {std::nullopt, std::string(kCancelled)};
  }
  try {
    if (features.has_animation) {
      Decoded first = first_animation_frame(bytes, request.max_pixels);
      if (!first.image) return first;
      const Image& full = *first.image;
      BoxReducer reducer(full.width, full.height, reduction_factor(full.width, full.height, request.side));
      // The reducer is fed each row once, from the top down, before `finish` is called.
      for (std::uint32_t y = 0; y < full.height; ++y) reducer.add_row(full.samples.data() + y * full.row_bytes());
      return {reducer.finish(), {}};
    }
    // The scaler reaches the asked side exactly; the other side keeps the aspect ratio.
    const std::uint64_t longer = std::max(width, height);
    const bool reduce = request.side != 0 && longer > request.side;
    const auto scaled = [&](std::uint64_t own) {
      // Rounds to nearest: 4000 by 3000 with side 512 gives 512 by 384. The floor of 1 keeps thin
      // pictures alive: 10000 by 3 would otherwise get height 0.
      return reduce ? std::max<std::uint64_t>(1, (own * request.side + longer / 2) / longer) : own;
    };
    Image image;
    image.width = static_cast<std::uint32_t>(scaled(width));
    image.height = static_cast<std::uint32_t>(scaled(height));
    image.color = ColorType::Rgba;
    image.samples.resize(image.row_bytes() * image.height);
    WebPDecoderConfig config;
    // Must come before any field is set, because it resets the whole config.
    if (!WebPInitDecoderConfig(&config)) return {std::nullopt, "the WebP decoder is unusable"};
    config.options.use_threads = 0;
    if (reduce) {
      config.options.use_scaling = 1;
      config.options.scaled_width = static_cast<int>(image.width);
      config.options.scaled_height = static_cast<int>(image.height);
    }
    config.output.colorspace = MODE_RGBA;  // straight alpha; opaque when the file has none
    // libwebp writes straight into `samples`, so the vector must not be resized or moved until the
    // decode is over.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.samples.data();
    config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
    config.output.u.RGBA.size = image.samples.size();
    const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of ours
    if (decoded != VP8_STATUS_OK) return {std::nullopt, "damaged WebP: its data could not be decoded"};
    return {std::move(image), {}};
  } catch (const std::bad_alloc&) {
    // Reached when one of our own buffers cannot be allocated; libwebp is C and reports its
    // failures through return values instead.
    return {std::nullopt, "out of memory"};
  }
}

}  // namespace vornalith::image_codec
