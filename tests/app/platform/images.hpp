// Image files made on the spot for the import tests: PNG, JPEG and GIF bytes of a given
// size and colour type, and a JPEG whose header claims a size it does not hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/media/codec.hpp"

namespace vornalith::testing {

using Bytes = std::vector<std::uint8_t>;

// A w × h image of a soft gradient (so encoders have something to encode).
inline image_codec::Image gradient(std::uint32_t w, std::uint32_t h, image_codec::ColorType color,
                                   std::uint8_t depth = 8) {
  image_codec::Image image;
  image.width = w;
  image.height = h;
  image.color = color;
  image.depth = depth;
  image.samples.resize(image.row_bytes() * h);
  const int channels = image.channels();
  const bool alpha = image.has_alpha();
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const bool is_alpha = alpha && c == channels - 1;
        const auto v = static_cast<std::uint8_t>(is_alpha ? 128 + (x % 2) * 64 : (x * 7 + y * 3 + c * 50) % 256);
        for (int b = 0; b < depth / 8; ++b) image.samples[at++] = v;
      }
  return image;
}

inline Bytes png(std::uint32_t w, std::uint32_t h, image_codec::ColorType color, std::uint8_t depth = 8) {
  image_codec::Encoded e = image_codec::encode_png(gradient(w, h, color, depth));
  EXPECT_TRUE(e.bytes) << e.error;
  return e.bytes.value_or(Bytes{});
}

inline Bytes jpeg(std::uint32_t w, std::uint32_t h) {
  image_codec::Encoded e = image_codec::encode_jpeg(gradient(w, h, image_codec::ColorType::Rgb), 90);
  EXPECT_TRUE(e.bytes) << e.error;
  return e.bytes.value_or(Bytes{});
}

// A one-pixel GIF89a (palette of two colours), 2 × 1 logical screen.
inline Bytes gif() {
  return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,  // screen 2 × 1, global palette of 2
          255, 0, 0, 0, 0, 255,                                  // red, blue
          0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,                       // image 2 × 1 at 0,0
          2, 2, 0x44, 0x0A, 0,                                   // LZW: clear, 0, 1, end
          0x3B};
}

// A small JPEG whose frame header claims `w` × `h`: the decoder must refuse it from the
// header alone.
inline Bytes jpeg_claiming(std::uint16_t w, std::uint16_t h) {
  Bytes bytes = jpeg(8, 8);
  for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {  // start of frame: length, precision, height, width
      bytes[i + 5] = static_cast<std::uint8_t>(h >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(h & 0xff);
      bytes[i + 7] = static_cast<std::uint8_t>(w >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(w & 0xff);
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

}  // namespace vornalith::testing
