// WebP decoding over libwebp: still images directly, animations through the demuxer's
// animation decoder, which gives the first frame composed onto the canvas.
// Threading: reentrant.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "app/media/codec.hpp"

namespace vornalith::image_codec {
namespace {

std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "damaged WebP: the file ends early";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP uses a feature that is not supported";
    default: return "damaged WebP: its data could not be decoded";
  }
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

Decoded first_animation_frame(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return {std::nullopt, "the WebP decoder is unusable"};
  options.color_mode = MODE_RGBA;  // straight alpha
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return {std::nullopt, "damaged WebP: its animation could not be read"};
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) {
    return {std::nullopt, "damaged WebP: its animation could not be read"};
  }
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

}  // namespace vornalith::image_codec
