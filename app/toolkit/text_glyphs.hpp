// The glyph atlas: glyph bitmaps rasterised by FreeType at the pixel size they are drawn
// at, packed into RGBA pages that are both kept in memory (for software rasterising) and
// handed to the GPU through `AtlasTextures`.
// Invariants: every page holds a white block at its top-left corner (underlines sample
// it); a glyph's atlas entry stays valid until `reset`, which bumps `generation`, so any
// quads built from entries of an older generation must be rebuilt.
// Threading: UI thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "app/toolkit/text.hpp"
#include "app/toolkit/text_fonts.hpp"

namespace vornalith::toolkit::text {

struct AtlasGlyph {
  std::uint16_t page = 0;
  bool colored = false;
  bool empty = true;     // nothing to draw (spaces, missing bitmaps)
  // Bitmap placement at the rasterised size, pixels: left of the pen, top above the
  // baseline, and its size.
  float left = 0, top = 0, width = 0, height = 0;
  std::uint16_t texel[4] = {};  // x0, y0, x1, y1 on its page
  float scale = 1;       // drawn pixels per bitmap pixel (set per request)
};

class GlyphAtlas {
 public:
  static constexpr int kPageSize = kAtlasPageSize;
  static constexpr int kPageBudget = 16;      // pages before the atlas starts anew
  static constexpr float kMaxRasterPixels = 320;

  explicit GlyphAtlas(AtlasTextures textures);
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // The bitmap of a glyph drawn at `pixel_size` pixels per em with its pen `subpixel`
  // quarters of a pixel right of a whole pixel; rasterised on first request.
  [[nodiscard]] AtlasGlyph glyph(FontCollection& fonts, std::uint16_t face, std::uint32_t glyph,
                          float pixel_size, int subpixel, bool italic);
  // How many horizontal pen positions glyphs of this size are rasterised for.
  [[nodiscard]] static int subpixel_steps(float pixel_size);

  // A texel inside every page's white block.
  static constexpr std::uint16_t kWhiteTexel = 2;
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] bool over_budget() const { return pages_.size() > kPageBudget; }
  void reset();
  void flush();

  [[nodiscard]] ImTextureID texture(std::uint16_t page) const { return pages_[page].texture; }
  [[nodiscard]] std::optional<ImageView> pixels(ImTextureID texture) const;
  [[nodiscard]] std::size_t glyph_count() const { return glyphs_.size(); }
  [[nodiscard]] std::size_t page_count() const { return pages_.size(); }
  [[nodiscard]] std::size_t rasterised() const { return rasterised_; }

 private:
  struct Page {
    std::vector<std::uint8_t> rgba;
    ImTextureID texture{};
    int shelf_y = 0;            // top of the open shelf
    int shelf_height = 0;
    int shelf_x = 0;
    int dirty_min_y = 0, dirty_max_y = 0;  // rows to upload; empty when equal
  };
  struct Key {
    std::uint64_t a, b;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return static_cast<std::size_t>((k.a * 0x9E3779B97F4A7C15ull) ^ (k.b + (k.a >> 29)));
    }
  };

  void add_page();
  // Reserves a w x h rectangle (without the padding around it); page and position.
  std::tuple<std::uint16_t, int, int> allocate(int w, int h);
  AtlasGlyph rasterise(FontCollection& fonts, std::uint16_t face, std::uint32_t glyph,
                       float raster_size, int subpixel, bool italic);
  AtlasGlyph store(int w, int h, const std::uint8_t* rgba, int stride, float left, float top, bool colored);

  AtlasTextures textures_;
  std::vector<Page> pages_;
  std::unordered_map<Key, AtlasGlyph, KeyHash> glyphs_;
  // A direct-mapped front of `glyphs_`: most requests hit it without a node walk.
  static constexpr std::size_t kFrontSize = 4096;
  std::vector<std::pair<Key, AtlasGlyph>> front_;
  std::uint64_t generation_ = 1;
  std::uintptr_t next_fake_id_ = kFirstOwnPageId;
  std::size_t rasterised_ = 0;
  std::vector<std::uint8_t> scratch_;
};

// A colour glyph of a bitmap-strike face, shrunk to `pixel_size` pixels per em when that
// is below the strike's size: straight-alpha RGBA, placement in pixels.
struct ColorBitmap {
  int width = 0, height = 0;
  float left = 0, top = 0;
  std::vector<std::uint8_t> rgba;
};
[[nodiscard]] std::optional<ColorBitmap> render_color_bitmap(Face& face, std::uint32_t glyph, float pixel_size);

// The size a glyph is rasterised at for a drawn size: sizes are rounded to a quarter,
// half or whole pixel (larger sizes more coarsely) so that nearby zooms share bitmaps.
[[nodiscard]] float quantise_pixel_size(float pixel_size);

}  // namespace vornalith::toolkit::text
