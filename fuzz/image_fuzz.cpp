// libFuzzer entry for the image decoders, which read files from other people (imported
// and dropped images, assets of shared maps): any bytes go through `decode` with a small
// pixel cap, so huge claimed sizes are refused rather than allocated. A decoded image
// must be self-consistent, convert to RGBA and RGB of the right size, and survive a round
// trip through the PNG encoder unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/media/codec.hpp"

namespace {

// Four megapixels: a 16-bit RGBA image of this size is 32 MB, well inside the fuzzer's
// memory limit, and the cap check is the same code as at 64 megapixels.
constexpr std::uint64_t kFuzzMaxPixels = 4ull * 1024 * 1024;
// Images up to this many pixels are also re-encoded (encoding is slow for big ones).
constexpr std::uint64_t kRoundTripPixels = 64ull * 1024;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornalith::image_codec;
  const Decoded decoded = decode(std::span<const std::uint8_t>(data, size), kFuzzMaxPixels);
  if (!decoded.image) {
    check(!decoded.error.empty());
    return 0;
  }
  const Image& image = *decoded.image;
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  check(pixels > 0 && pixels <= kFuzzMaxPixels);
  check(image.depth == 8 || image.depth == 16);
  check(image.samples.size() == image.row_bytes() * image.height);
  check(to_rgba8(image).size() == pixels * 4);
  check(to_rgb8(image).size() == pixels * 3);
  if (pixels <= kRoundTripPixels) {
    const Encoded png = encode_png(image);
    check(png.bytes.has_value());
    const Decoded again = decode(*png.bytes, kFuzzMaxPixels);
    check(again.image.has_value());
    check(again.image->width == image.width && again.image->height == image.height);
    check(again.image->color == image.color && again.image->depth == image.depth);
    check(again.image->samples == image.samples);
  }
  return 0;
}
