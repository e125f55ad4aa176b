// The glyph atlas (see text_glyphs.hpp).
#include "app/toolkit/text_glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include FT_OUTLINE_H

namespace vornalith::toolkit::text {

namespace {

constexpr int kPadding = 1;       // transparent texels around each glyph (linear filtering)
// The side is twice kWhiteTexel, so a sample taken at that texel coordinate sits in the middle of
// the block and linear filtering mixes in nothing but white.
constexpr int kWhiteBlock = 2 * GlyphAtlas::kWhiteTexel;  // white texels at each page's corner

// Area-averaging resampler for premultiplied RGBA: each target texel is the mean of the
// source area it covers, so a strike shrinks without aliasing.
void downsample(const float* src, int sw, int sh, float* dst, int dw, int dh) {
  // Two passes: the columns shrink first into `rows` (dw wide, still sh high), then the rows
  // shrink into `dst`. With sw = 5 and dw = 2, sx is 2.5: target 0 takes source texels 0, 1 and 2
  // with weights 1, 1 and 0.5, target 1 takes 2, 3 and 4 with 0.5, 1 and 1, and each sum is
  // divided by 2.5.
  const float sx = static_cast<float>(sw) / static_cast<float>(dw);
  const float sy = static_cast<float>(sh) / static_cast<float>(dh);
  std::vector<float> rows(static_cast<std::size_t>(dw) * sh * 4, 0.f);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < dw; ++x) {
      const float x0 = x * sx, x1 = (x + 1) * sx;
      float acc[4] = {0, 0, 0, 0};
      // Capping at sw matters because (x + 1) * sx can round to slightly more than sw, and the
      // ceiling would then read past the row.
      for (int k = static_cast<int>(x0); k < std::min(sw, static_cast<int>(std::ceil(x1))); ++k) {
        const float w = std::min(x1, k + 1.f) - std::max(x0, static_cast<float>(k));
        if (w <= 0) continue;
        for (int c = 0; c < 4; ++c) acc[c] += w * src[(static_cast<std::size_t>(y) * sw + k) * 4 + c];
      }
      for (int c = 0; c < 4; ++c) rows[(static_cast<std::size_t>(y) * dw + x) * 4 + c] = acc[c] / sx;
    }
  }
  for (int y = 0; y < dh; ++y) {
    const float y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int k = static_cast<int>(y0); k < std::min(sh, static_cast<int>(std::ceil(y1))); ++k) {
        const float w = std::min(y1, k + 1.f) - std::max(y0, static_cast<float>(k));
        if (w <= 0) continue;
        for (int c = 0; c < 4; ++c) acc[c] += w * rows[(static_cast<std::size_t>(k) * dw + x) * 4 + c];
      }
      for (int c = 0; c < 4; ++c) dst[(static_cast<std::size_t>(y) * dw + x) * 4 + c] = acc[c] / sy;
    }
  }
}

}  // namespace

// Draws from the strike already selected on the face and sets no size itself. The result owns its
// pixels, since the next load on this face overwrites the glyph slot.
std::optional<ColorBitmap> render_color_bitmap(Face& face, std::uint32_t glyph, float pixel_size) {
  FT_Face ft = face.ft;
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0 || ft->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) {
    return std::nullopt;
  }
  const FT_Bitmap& bitmap = ft->glyph->bitmap;
  const int sw = static_cast<int>(bitmap.width), sh = static_cast<int>(bitmap.rows);
  if (sw == 0 || sh == 0) return std::nullopt;
  // The strike is premultiplied BGRA; shrink it in premultiplied floats, then store
  // straight alpha, which is what the draw lists blend.
  std::vector<float> src(static_cast<std::size_t>(sw) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    // Rows are stepped by pitch, not by width * 4, because FreeType may pad them.
    const std::uint8_t* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < sw; ++x) {
      float* p = &src[(static_cast<std::size_t>(y) * sw + x) * 4];
      p[0] = row[x * 4 + 2], p[1] = row[x * 4 + 1], p[2] = row[x * 4 + 0], p[3] = row[x * 4 + 3];
    }
  }
  // Shrinks only: with a strike of 100 and a pixel_size of 25, a 136 by 128 bitmap becomes 34 by
  // 32. Above the strike size the bitmap stays as it is, and GlyphAtlas::glyph makes up the
  // difference through `scale`.
  const float s = std::min(1.f, pixel_size / face.strike_ppem);
  const int dw = std::max(1, static_cast<int>(std::lround(sw * s)));
  const int dh = std::max(1, static_cast<int>(std::lround(sh * s)));
  std::vector<float> dst;
  if (dw == sw && dh == sh) {
    dst = std::move(src);
  } else {
    dst.resize(static_cast<std::size_t>(dw) * dh * 4);
    downsample(src.data(), sw, sh, dst.data(), dw, dh);
  }
  ColorBitmap out;
  out.width = dw;
  out.height = dh;
  // The offsets use the ratio of the rounded sizes rather than `s`, so they match the bitmap that
  // is really stored.
  out.left = static_cast<float>(ft->glyph->bitmap_left) * static_cast<float>(dw) / static_cast<float>(sw);
  out.top = static_cast<float>(ft->glyph->bitmap_top) * static_cast<float>(dh) / static_cast<float>(sh);
  out.rgba.resize(dst.size());
  for (std::size_t i = 0; i < dst.size(); i += 4) {
    // Dividing by alpha undoes the premultiplication: a channel of 64 at alpha 128 becomes 127.5,
    // stored as 128. Alpha 0 would divide by zero, so those texels get black, and the clamp
    // catches a channel that exceeds its alpha.
    const float a = std::clamp(dst[i + 3], 0.f, 255.f);
    for (int c = 0; c < 3; ++c) {
      out.rgba[i + c] = a > 0 ? static_cast<std::uint8_t>(std::clamp(std::lround(dst[i + c] * 255.f / a), 0l, 255l)) : 0;
    }
    out.rgba[i + 3] = static_cast<std::uint8_t>(std::lround(a));
  }
  return out;
}

float quantise_pixel_size(float pixel_size) {
  if (!(pixel_size > 0)) return 0;
  float q;
  if (pixel_size < 24) {
    q = std::round(pixel_size * 4) / 4;
  } else if (pixel_size < 64) {
    q = std::round(pixel_size * 2) / 2;
  } else {
    q = std::round(pixel_size);
  }
  return std::clamp(q, 0.25f, GlyphAtlas::kMaxRasterPixels);
}

// The four steps are quarter pixels and must agree with the shift of 16/64 pixel per step in
// `rasterise`.
int GlyphAtlas::subpixel_steps(float pixel_size) { return pixel_size < 48 ? 4 : 1; }

// The front slots start with an all-ones key. No real key equals it, because its second half is a
// 32-bit glyph index. A page must exist from the start, as `allocate` takes the last one unasked.
GlyphAtlas::GlyphAtlas(AtlasTextures textures)
    : textures_(std::move(textures)), front_(kFrontSize, {Key{~0ull, ~0ull}, AtlasGlyph{}}) {
  add_page();
}

GlyphAtlas::~GlyphAtlas() {
  if (textures_.destroy) {
    for (auto& page : pages_) textures_.destroy(page.texture);
  }
}

void GlyphAtlas::add_page() {
  Page page;
  page.rgba.assign(static_cast<std::size_t>(kPageSize) * kPageSize * 4, 0);
  for (int y = 0; y < kWhiteBlock; ++y) {
    std::memset(&page.rgba[static_cast<std::size_t>(y) * kPageSize * 4], 0xFF, kWhiteBlock * 4);
  }
  page.shelf_x = kWhiteBlock + kPadding;
  // Marks the white rows for upload, so the next flush sends them even if no glyph lands on the
  // page.
  page.dirty_min_y = 0;
  page.dirty_max_y = kWhiteBlock;
  if (textures_.create) {
    page.texture = textures_.create(kPageSize, kPageSize);
  } else {
    // Without a create callback, counted ids keep the pages distinct, so `pixels` can still tell
    // them apart.
    page.texture = reinterpret_cast<ImTextureID>(next_fake_id_++);
  }
  pages_.push_back(std::move(page));
}

// Cached glyphs hold page indices and texel positions, so both caches must be emptied along with
// the pages; `front_` is consulted first and would otherwise return positions on pages that are
// gone. The new generation tells holders of older AtlasGlyph values to ask again.
void GlyphAtlas::reset() {
  if (textures_.destroy) {
    for (auto& page : pages_) textures_.destroy(page.texture);
  }
  pages_.clear();
  glyphs_.clear();
  std::fill(front_.begin(), front_.end(), std::pair{Key{~0ull, ~0ull}, AtlasGlyph{}});
  ++generation_;
  add_page();
}

// Sends the rows changed since the last flush, so it has to run after new glyphs are made and
// before they are drawn. Without an update callback the pages are merely marked as unchanged.
void GlyphAtlas::flush() {
  if (!textures_.update) {
    for (auto& page : pages_) page.dirty_min_y = page.dirty_max_y = 0;
    return;
  }
  for (auto& page : pages_) {
    if (page.dirty_max_y <= page.dirty_min_y) continue;
    const int y = page.dirty_min_y;
    // Whole rows are sent, so the source starts at column 0 and its stride is that of the page.
    textures_.update(page.texture, 0, y, kPageSize, page.dirty_max_y - y,
                     &page.rgba[static_cast<std::size_t>(y) * kPageSize * 4], kPageSize * 4);
    page.dirty_min_y = page.dirty_max_y = 0;
  }
}

// Answers from the copy kept in memory, which includes glyphs that have not been flushed yet.
std::optional<ImageView> GlyphAtlas::pixels(ImTextureID texture) const {
  for (const auto& page : pages_) {
    if (page.texture == texture) return ImageView{kPageSize, kPageSize, page.rgba};
  }
  return std::nullopt;
}

std::tuple<std::uint16_t, int, int> GlyphAtlas::allocate(int w, int h) {
  // Each glyph pays for the gap to its right and below it. On a fresh shelf, a glyph 10 wide at x
  // = 1 moves shelf_x to 12, leaving column 11 transparent before the next one.
  const int pw = w + kPadding, ph = h + kPadding;
  // Shelves: glyphs go side by side on the open shelf of the newest page; a glyph that
  // does not fit opens a new shelf below, or a new page.
  Page* page = &pages_.back();
  if (page->shelf_x + pw > kPageSize) {
    page->shelf_y += page->shelf_height;
    page->shelf_x = kPadding;
    page->shelf_height = 0;
  }
  // Tested after the shelf change, since a new shelf may be what runs off the bottom. The pointer
  // is fetched again because adding a page can move the vector's elements. Space left on older
  // pages is not revisited.
  if (page->shelf_y + kPadding + ph > kPageSize) {
    add_page();
    page = &pages_.back();
  }
  const int x = page->shelf_x;
  const int y = page->shelf_y + kPadding;
  page->shelf_x += pw;
  page->shelf_height = std::max(page->shelf_height, ph);
  if (page->dirty_max_y <= page->dirty_min_y) {
    page->dirty_min_y = y;
    page->dirty_max_y = y + h;
  } else {
    page->dirty_min_y = std::min(page->dirty_min_y, y);
    page->dirty_max_y = std::max(page->dirty_max_y, y + h);
  }
  return {static_cast<std::uint16_t>(pages_.size() - 1), x, y};
}

AtlasGlyph GlyphAtlas::store(int w, int h, const std::uint8_t* rgba, int stride, float left,
                             float top, bool colored) {
  AtlasGlyph out;
  out.colored = colored;
  out.left = left;
  out.top = top;
  // A glyph without area takes no atlas space and keeps `empty` as it was initialised.
  if (w <= 0 || h <= 0) return out;
  // An oversized bitmap is cropped at the right and bottom, not scaled; the copy below still steps
  // through the source by its full stride.
  w = std::min(w, kPageSize - 2 * kPadding);
  h = std::min(h, kPageSize - 2 * kPadding - kWhiteBlock);
  auto [page_index, x, y] = allocate(w, h);
  // Taken only after `allocate`, which may add a page and invalidate earlier references.
  Page& page = pages_[page_index];
  for (int row = 0; row < h; ++row) {
    std::memcpy(&page.rgba[(static_cast<std::size_t>(y + row) * kPageSize + x) * 4],
                rgba + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(w) * 4);
  }
  out.empty = false;
  out.page = page_index;
  out.width = static_cast<float>(w);
  out.height = static_cast<float>(h);
  out.texel[0] = static_cast<std::uint16_t>(x);
  out.texel[1] = static_cast<std::uint16_t>(y);
  out.texel[2] = static_cast<std::uint16_t>(x + w);
  out.texel[3] = static_cast<std::uint16_t>(y + h);
  return out;
}

// Each failure returns a default AtlasGlyph, which `glyph` caches like a success, so a glyph that
// cannot be drawn is not tried again until `reset`.
AtlasGlyph GlyphAtlas::rasterise(FontCollection& fonts, std::uint16_t face_index, std::uint32_t glyph,
                                 float raster_size, int subpixel, bool italic) {
  ++rasterised_;
  Face& face = fonts.face(face_index);
  FT_Face ft = face.ft;
  if (face.color_bitmap) {
    auto bitmap = render_color_bitmap(face, glyph, raster_size);
    if (!bitmap) return {};
    return store(bitmap->width, bitmap->height, bitmap->rgba.data(), bitmap->width * 4, bitmap->left,
                 bitmap->top, true);
  }

  // FreeType counts in 1/64 pixel, so 13.25 becomes 848; at 72 dpi a point equals a pixel.
  // `current_size` is recorded only after success, and code that resizes `ft` elsewhere must keep
  // it in step, or this check would skip a needed change.
  const long size26 = std::max(1l, std::lround(raster_size * 64));
  if (face.current_size != size26) {
    if (FT_Set_Char_Size(ft, 0, size26, 72, 72) != 0) return {};
    face.current_size = size26;
  }
  // Unhinted outlines keep the shapes and widths linear in the size, as the layout is.
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return {};
  FT_GlyphSlot slot = ft->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return {};
  if (italic) {
    // No italic face: slant the upright one (about 12 degrees).
    FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
    FT_Outline_Transform(&slot->outline, &shear);
  }
  // Step 3 shifts by 48/64, or 0.75 pixel. The shift must come before rendering, as it changes the
  // coverage of the edge pixels.
  if (subpixel > 0) FT_Outline_Translate(&slot->outline, subpixel * 16, 0);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return {};
  const FT_Bitmap& bitmap = slot->bitmap;
  const int w = static_cast<int>(bitmap.width), h = static_cast<int>(bitmap.rows);
  if (w == 0 || h == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    AtlasGlyph none;
    return none;
  }
  // Coverage goes into alpha over white, so outline glyphs share the RGBA pages with colour ones.
  // `store` copies the texels, which lets the buffer be reused for the next glyph.
  scratch_.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    std::uint8_t* out = &scratch_[static_cast<std::size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      out[x * 4 + 0] = out[x * 4 + 1] = out[x * 4 + 2] = 255;
      out[x * 4 + 3] = row[x];
    }
  }
  return store(w, h, scratch_.data(), w * 4, static_cast<float>(slot->bitmap_left),
               static_cast<float>(slot->bitmap_top), false);
}

// Looks in the small front table, then in the full map, and rasterises only when both miss.
AtlasGlyph GlyphAtlas::glyph(FontCollection& fonts, std::uint16_t face_index, std::uint32_t glyph,
                                    float pixel_size, int subpixel, bool italic) {
  const Face& face = fonts.face(face_index);
  float raster = quantise_pixel_size(pixel_size);
  // Sizes above the strike share one entry, and so do all subpixel and italic variants, because
  // the colour path ignores both.
  if (face.color_bitmap) {
    raster = std::min(raster, face.strike_ppem);
    subpixel = 0;
    italic = false;
  }
  const auto size_key = static_cast<std::uint64_t>(std::lround(raster * 4));
  // Face from bit 48, size in quarter pixels from bit 8, subpixel in bits 1 to 7, italic in bit 0.
  // Size 13.25 with subpixel 3 and italic gives 0x3507 in the low 16 bits.
  const Key key{(static_cast<std::uint64_t>(face_index) << 48) | (size_key << 8) |
                    (static_cast<std::uint64_t>(subpixel & 0x7F) << 1) | (italic ? 1u : 0u),
                glyph};
  // One slot per hash value: a collision replaces the slot's content, but the displaced glyph
  // stays in `glyphs_`. The mask requires kFrontSize to be a power of two.
  auto& front = front_[KeyHash{}(key) & (kFrontSize - 1)];
  if (!(front.first == key)) {
    auto it = glyphs_.find(key);
    if (it == glyphs_.end()) {
      AtlasGlyph made = raster > 0 ? rasterise(fonts, face_index, glyph, raster, subpixel, italic) : AtlasGlyph{};
      it = glyphs_.emplace(key, made).first;
    }
    front = {key, it->second};
  }
  // A copy, because `scale` belongs to this request while the cached entry serves every size that
  // rounds to it. Asking for 13.1 with a raster of 13 gives about 1.008.
  AtlasGlyph entry = front.second;
  const float base = face.color_bitmap ? std::min(raster, face.strike_ppem) : raster;
  entry.scale = base > 0 ? pixel_size / base : 1;
  return entry;
}

}  // namespace vornalith::toolkit::text
