// What the smoke tests share: where they keep their pictures, a picture of the window
// (read back from GL or captured from the X display) with pixel counting, and saving it
// as a PNG. Header-only, so that the smoke test binary stays a glob of *_test.cpp files.
// Threading: the test's thread; `Picture::read_framebuffer` needs the window's GL context
// current (the shell's after-paint hook has it).
#pragma once

#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/media/codec.hpp"
#include "app/palette.hpp"

namespace vornalith::smoke {

// The build tree: the test binary lives in <build tree>/tests.
inline std::filesystem::path build_tree() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Where the tests keep the pictures they took: $VORNALITH_TEST_ARTIFACTS when set,
// otherwise test-artifacts in the build tree.
inline std::filesystem::path artifacts_dir() {
  if (const char* dir = std::getenv("VORNALITH_TEST_ARTIFACTS"); dir && *dir) return dir;
  return build_tree() / "test-artifacts";
}

// `top` and `lines` numbered lines indented under it: an outline to paste, large enough at
// tens of thousands of lines to be built on the editor's worker.
inline std::string numbered_outline(std::string_view top, int lines) {
  std::string out = std::string(top) + "\n";
  for (int i = 0; i < lines; ++i) out += "\tLine " + std::to_string(i) + " of the pasted outline\n";
  return out;
}

// Whether two colours are within `tolerance` of each other on every channel.
// A 400 x 300 PNG in four coloured quarters: a topic's image whose place and scale show
// in a picture of the window.
inline std::vector<std::uint8_t> quartered_png() {
  image_codec::Image image;
  image.width = 400;
  image.height = 300;
  image.color = image_codec::ColorType::Rgb;
  image.samples.resize(std::size_t{400} * 300 * 3);
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 400; ++x) {
      std::uint8_t* p = &image.samples[(std::size_t{y} * 400 + x) * 3];
      p[0] = x < 200 ? 0xE0 : 0x20;
      p[1] = y < 150 ? 0x90 : 0x40;
      p[2] = (x < 200) == (y < 150) ? 0x30 : 0xD0;
    }
  return *image_codec::encode_png(image).bytes;
}

inline bool near(ImU32 a, ImU32 b, int tolerance) {
  return std::abs(palette::red(a) - palette::red(b)) <= tolerance &&
         std::abs(palette::green(a) - palette::green(b)) <= tolerance &&
         std::abs(palette::blue(a) - palette::blue(b)) <= tolerance;
}

// What the window showed, in window points (one pixel per point under Xvfb): opaque
// colours, rows from the top. Alpha is always 255, so pictures compare by colour alone.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<ImU32> pixels;

  // The current GL framebuffer of `width` × `height`. GL hands the rows from the bottom;
  // they are turned over here so that every lookup is in window points.
  [[nodiscard]] static Picture read_framebuffer(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    Picture picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
        picture.pixels.push_back(IM_COL32(p[0], p[1], p[2], 255));
      }
    return picture;
  }

  bool empty() const { return pixels.empty(); }

  // The pixel at window point (x, y), y from the top; the point must lie inside.
  ImU32 at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

  // Pixels of the rectangle from `min` to `max` (exclusive), clipped to the picture, whose
  // colour passes `pred`.
  template <class Pred>
  int count(Pred pred, ImVec2 min, ImVec2 max) const {
    int n = 0;
    for (int y = std::max(0, static_cast<int>(min.y)); y < std::min(height, static_cast<int>(max.y)); ++y)
      for (int x = std::max(0, static_cast<int>(min.x)); x < std::min(width, static_cast<int>(max.x)); ++x)
        n += pred(at(x, y)) ? 1 : 0;
    return n;
  }
  template <class Pred>
  int count(Pred pred) const {
    return count(pred, {0, 0}, {static_cast<float>(width), static_cast<float>(height)});
  }

  // Pixels of the rectangle (or of the whole picture) within `tolerance` of `color`.
  int count_near(ImU32 color, int tolerance, ImVec2 min, ImVec2 max) const {
    return count([&](ImU32 c) { return near(c, color, tolerance); }, min, max);
  }
  int count_near(ImU32 color, int tolerance) const {
    return count([&](ImU32 c) { return near(c, color, tolerance); });
  }

  // The picture as an 8-bit RGBA image, top row first as image files hold it.
  image_codec::Image image() const {
    image_codec::Image img;
    img.width = static_cast<std::uint32_t>(width);
    img.height = static_cast<std::uint32_t>(height);
    img.color = image_codec::ColorType::Rgba;
    img.depth = 8;
    img.samples.reserve(pixels.size() * 4);
    for (const ImU32 c : pixels)
      for (const std::uint8_t b : {palette::red(c), palette::green(c), palette::blue(c), std::uint8_t{255}})
        img.samples.push_back(b);
    return img;
  }

  // Writes the picture to `path` as a PNG, making its folder first. None when it was
  // written; otherwise what went wrong.
  [[nodiscard]] std::optional<std::string> save_png(const std::filesystem::path& path) const {
    const image_codec::Encoded png = image_codec::encode_png(image());
    if (!png.bytes) return "encoding " + path.string() + ": " + png.error;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return "creating " + path.parent_path().string() + ": " + error.message();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.bytes->data()), static_cast<std::streamsize>(png.bytes->size()));
    out.close();
    if (!out) return "writing " + path.string();
    return std::nullopt;
  }
};

}  // namespace vornalith::smoke
