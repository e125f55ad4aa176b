// The export rasteriser: a whole map rendered into RGBA pixels on the CPU, independent of
// the window and the GPU, for the PNG and PDF exports.
//
// The map is laid out and painted by the canvas's own code (render::layout_map,
// render::paint_map) at the export's scale, the painted shapes are tessellated by Dear
// ImGui into an ImDrawList, and the triangles are filled here: one sample per pixel at its
// centre, barycentric weights, bilinear texture sampling, premultiplied "over" blending
// onto the palette's window colour. Text comes from the text system's glyph pages, white
// texels and ImGui-drawn glyphs from ImGui's font atlas, topic images from the media cache.
//
// The module is called `exports` because `export` is a C++ keyword.
//
// Scale: two image pixels per layout unit, less when the longer side would pass 8000
// pixels; every side is 1 to 8000 pixels. Bounds are read in double precision and
// clamped to finite values first, so a map with topics near the float range (an imported
// map can hold any position) still gets a bounded image instead of NaN sizes.
//
// Memory: the blending buffer (four f32 per pixel) covers one band of rows at a time, not
// the whole image, so an 8000 × 8000 export needs the 256 MB of its result and a few
// dozen MB besides instead of a 1 GB buffer. The bytes are the same as with one buffer:
// every pixel sees the same triangles in the same order.
//
// Invariants: the result has width × height × 4 bytes, straight alpha, and every pixel is
// opaque (the background is). Textures are read premultiplied (ImGui's atlas and the
// glyph pages hold straight alpha and are premultiplied as they are read; vertex colours
// too).
// Threading: UI thread only (text layout, the media cache, the ImGui context).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "core/model.hpp"

namespace vornalith::exports {

// The longest side of an exported image, in pixels.
inline constexpr std::uint32_t kMaxSide = 8000;
// Image pixels per layout unit when the map is small enough.
inline constexpr double kMaxScale = 2;
// Rows of the blending buffer filled at a time.
inline constexpr std::uint32_t kBandRows = 128;

// An exported image: width × height pixels, row by row from the top, R, G, B, A each,
// straight alpha.
struct Raster {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The raster, or the error text for the user when it could not be made (no memory for
// an image of that size).
struct Rasterized {
  std::optional<Raster> raster;
  std::string error;
};

// The image size and scale for a map whose layout bounds are `bounds` (layout units).
struct ImageSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  double scale = kMaxScale;  // image pixels per layout unit
  double left = 0;           // the bounds' finite top-left corner, layout units
  double top = 0;
};
[[nodiscard]] ImageSize image_size(const toolkit::Rect& bounds);

// A texture's pixels as the filler reads them: 8-bit RGBA, row by row. Straight-alpha
// textures (ImGui's atlas, the glyph pages) are premultiplied texel by texel as they are
// sampled, so that no page is copied.
struct TextureView {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
  bool premultiplied = true;
};
using TextureTable = std::unordered_map<ImTextureID, TextureView>;

// Fills the triangles of `list` into a width × height image over the opaque `background`.
// Positions and clip rectangles of the list are points; times `pixels_per_point` they are
// image pixels. Meshes whose texture is not in `textures` (or has no pixels) are skipped.
// Vertex colours are ImGui's straight-alpha colours.
[[nodiscard]] Rasterized fill(const ImDrawList& list, const TextureTable& textures, std::uint32_t width,
                              std::uint32_t height, ImU32 background, float pixels_per_point);

// Renders the whole map (no focus, nothing selected or highlighted, arrow heads drawn) on
// the palette's window colour. Must run while the context's ImGui context is current and
// its fonts are built. Fails only when the image's memory cannot be had.
[[nodiscard]] Rasterized rasterize(toolkit::Context& ctx, const MindMap& map, const Palette& palette);

}  // namespace vornalith::exports
