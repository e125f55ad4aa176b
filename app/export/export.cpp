// The export rasteriser: size, painting and tessellation, the texture table, and the
// triangle filler that blends band by band.
// Threading: see export.hpp (`prepare` on the UI thread, the rest on any thread).
//
// Index
// - [SECTION] Size: the painted extent and the scale
// - [SECTION] Textures
// - [SECTION] Triangles: gathering and binning into bands
// - [SECTION] Filling one triangle
// - [SECTION] The filler
// - [SECTION] The whole map
// - [SECTION] Round corners
#include "app/export/export.hpp"

#include <sys/mman.h>

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "app/media/media.hpp"
#include "app/render/render.hpp"
#include "core/unicode.hpp"

namespace vornalith::exports {

// [SECTION] Size

namespace {

// NaN counts as 0 and the infinities as the largest floats: what a layout can hold for a
// topic far out becomes a large but finite extent.
double finite(float v) {
  if (std::isnan(v)) return 0;
  return std::clamp(static_cast<double>(v), -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
}

std::uint32_t side(double extent, double scale) {
  const double pixels = std::ceil(extent * scale);
  // Rounding may put a side a hair over the cap; the cap wins.
  if (!(pixels >= 1)) return 1;
  if (pixels >= kMaxSide) return kMaxSide;
  return static_cast<std::uint32_t>(pixels);
}

}  // namespace

ImageSize image_size(const toolkit::Rect& bounds) {
  ImageSize out;
  out.left = finite(bounds.min.x);
  out.top = finite(bounds.min.y);
  const double w = std::max(0.0, finite(bounds.max.x) - out.left);
  const double h = std::max(0.0, finite(bounds.max.y) - out.top);
  out.scale = std::min({kMaxScale, kMaxSide / std::max(w, 1.0), kMaxSide / std::max(h, 1.0)});
  out.width = side(w, out.scale);
  out.height = side(h, out.scale);
  return out;
}

toolkit::Rect painted_bounds(render::Ui ui, const MindMap& map, const render::MapLayout& layout,
                             const Palette& palette) {
  toolkit::Rect out = layout.bounds;
  const auto add = [&](ImVec2 min, ImVec2 max) {
    out.min = {std::min(out.min.x, min.x - render::kBoundsMargin), std::min(out.min.y, min.y - render::kBoundsMargin)};
    out.max = {std::max(out.max.x, max.x + render::kBoundsMargin), std::max(out.max.y, max.y + render::kBoundsMargin)};
  };
  // At zoom 1 without a pan, screen points are layout units.
  const render::View units{{0, 0}, 1};
  for (const Connection& c : map.connections) {
    const std::optional<render::ConnectionPath> path = render::connection_path_with(layout.boxes, units, c, std::nullopt);
    if (!path) continue;
    ImVec2 min = (*path)[0], max = (*path)[0];
    for (const ImVec2& p : *path) {
      min = {std::min(min.x, p.x), std::min(min.y, p.y)};
      max = {std::max(max.x, p.x), std::max(max.y, p.y)};
    }
    add(min, max);
    if (unicode::trim(c.label).empty()) continue;
    const toolkit::text::GalleyPtr text = render::label_galley(ui, c.label, palette.text, 1);
    const toolkit::Rect pill = render::label_pill(*path, text->size(), 1);
    add(pill.min, pill.max);
  }
  return out;
}

// [SECTION] Textures

namespace {

std::uint8_t premultiplied(std::uint32_t channel, std::uint32_t alpha) {
  // The nearest integer to channel × alpha / 255 (255 is odd, so no value lies halfway).
  return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
}

// [SECTION] Triangles: gathering and binning into bands

// One draw command worth filling, its positions still in points.
struct Mesh {
  const TextureView* texture = nullptr;
  const ImDrawVert* vertices = nullptr;  // the command's vertex offset applied
  const ImDrawIdx* indices = nullptr;    // the command's first index
  std::uint32_t triangles = 0;
  std::uint32_t first = 0;               // global number of its first triangle
  float clip[4] = {};                    // pixels: min x, min y, max x, max y
};

struct Corners {
  ImVec2 p[3];
};

Corners corners(const Mesh& mesh, std::uint32_t triangle, float ppp) {
  Corners c;
  for (int k = 0; k < 3; ++k) {
    const ImDrawVert& v = mesh.vertices[mesh.indices[triangle * 3 + k]];
    c.p[k] = {v.pos.x * ppp, v.pos.y * ppp};
  }
  return c;
}

float area2(const Corners& c) {
  return (c.p[1].x - c.p[0].x) * (c.p[2].y - c.p[0].y) - (c.p[1].y - c.p[0].y) * (c.p[2].x - c.p[0].x);
}

// The pixels a triangle may cover: [x0, x1) × [y0, y1), cut to its clip rectangle and the
// image. Empty when it misses them or is too thin to have an inside.
struct PixelRange {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
};

PixelRange pixel_range(const Corners& c, const Mesh& mesh, std::uint32_t width, std::uint32_t height) {
  const float min_x = std::min({c.p[0].x, c.p[1].x, c.p[2].x});
  const float max_x = std::max({c.p[0].x, c.p[1].x, c.p[2].x});
  const float min_y = std::min({c.p[0].y, c.p[1].y, c.p[2].y});
  const float max_y = std::max({c.p[0].y, c.p[1].y, c.p[2].y});
  // Converted through double and clamped, so that a vertex far outside cannot overflow int.
  const auto lo = [](float a, float b) { return std::max({static_cast<double>(a), static_cast<double>(b), 0.0}); };
  const auto hi = [](float a, float b, std::uint32_t limit) {
    return std::min({static_cast<double>(a), static_cast<double>(b), static_cast<double>(limit)});
  };
  PixelRange r;
  const double x0 = std::floor(lo(min_x, mesh.clip[0])), x1 = std::ceil(hi(max_x, mesh.clip[2], width));
  const double y0 = std::floor(lo(min_y, mesh.clip[1])), y1 = std::ceil(hi(max_y, mesh.clip[3], height));
  if (!(x0 < x1) || !(y0 < y1)) return r;  // NaN included
  r.x0 = static_cast<int>(x0);
  r.x1 = static_cast<int>(x1);
  r.y0 = static_cast<int>(y0);
  r.y1 = static_cast<int>(y1);
  return r;
}

constexpr float kMinArea = 0.000001f;
constexpr float kEdgeTolerance = 0.0001f;

// The triangles of every band, in paint order: band b's triangle numbers are
// numbers[starts[b] .. starts[b + 1]).
struct Bands {
  std::vector<std::uint32_t> starts;
  std::unique_ptr<std::uint32_t[]> numbers;
};

// Triangles of one piece of the binning's work.
constexpr std::uint32_t kBinPiece = 1u << 12;
// Triangles filled, or shapes tessellated or painted, between two looks at the cancel
// flag: a few milliseconds of work at most.
constexpr std::uint32_t kCancelStep = 1u << 12;

bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

// Visits the triangles numbered [from, to) (numbers across all meshes, in order) that
// cover a pixel, with their pixel range.
template <class Visit>
void for_each_triangle(const std::vector<Mesh>& meshes, std::uint32_t from, std::uint32_t to, float ppp,
                       std::uint32_t width, std::uint32_t height, Visit&& visit) {
  auto at = std::upper_bound(meshes.begin(), meshes.end(), from,
                             [](std::uint32_t n, const Mesh& m) { return n < m.first; });
  for (auto it = at == meshes.begin() ? at : std::prev(at); it != meshes.end() && it->first < to; ++it) {
    const Mesh& mesh = *it;
    const std::uint32_t begin = std::max(from, mesh.first) - mesh.first;
    const std::uint32_t end = std::min(to, mesh.first + mesh.triangles) - mesh.first;
    for (std::uint32_t t = begin; t < end; ++t) {
      const Corners c = corners(mesh, t, ppp);
      if (std::fabs(area2(c)) < kMinArea) continue;
      const PixelRange r = pixel_range(c, mesh, width, height);
      if (r.empty()) continue;
      visit(mesh.first + t, r);
    }
  }
}

// Sorts the triangles into the bands they reach, on `workers` threads: each piece of
// triangles is counted per band, the pieces' places in each band follow from the
// counts in piece order, and each piece writes its numbers there, so every band lists
// its triangles in ascending order whatever the workers.
Bands bin(const std::vector<Mesh>& meshes, std::uint32_t triangles, float ppp, std::uint32_t width,
          std::uint32_t height, unsigned workers, const std::atomic<bool>* cancelled) {
  const std::uint32_t band_count = (height + kBandRows - 1) / kBandRows;
  const std::uint32_t pieces = (triangles + kBinPiece - 1) / kBinPiece;
  // The first and last band of every triangle (first > last: it covers nothing), so that
  // the second pass does not look at the vertices again. Left unset until its piece sets
  // it: the pieces, not this thread, touch the memory first.
  struct Span {
    std::uint16_t first, last;
  };
  static_assert(std::is_trivially_default_constructible_v<Span>);
  const auto spans = std::make_unique_for_overwrite<Span[]>(triangles);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(pieces) * band_count, 0);
  parallel_for(pieces, workers, [&](std::size_t piece, unsigned) {
    const auto from = static_cast<std::uint32_t>(piece * kBinPiece);
    const std::uint32_t to = std::min(triangles, from + kBinPiece);
    std::fill(spans.get() + from, spans.get() + to, Span{1, 0});
    if (is_set(cancelled)) return;  // its triangles cover nothing: the filling ends anyway
    std::uint32_t* count = counts.data() + piece * band_count;
    for_each_triangle(meshes, from, to, ppp, width, height, [&](std::uint32_t number, const PixelRange& r) {
      const Span span{static_cast<std::uint16_t>(r.y0 / kBandRows), static_cast<std::uint16_t>((r.y1 - 1) / kBandRows)};
      spans[number] = span;
      for (std::uint32_t b = span.first; b <= span.last; ++b) ++count[b];
    });
  });
  // Where each piece writes in each band: the counts turned into places.
  Bands bands;
  bands.starts.assign(band_count + 1, 0);
  std::uint32_t place = 0;
  for (std::uint32_t b = 0; b < band_count; ++b) {
    bands.starts[b] = place;
    for (std::uint32_t piece = 0; piece < pieces; ++piece) {
      std::uint32_t& c = counts[static_cast<std::size_t>(piece) * band_count + b];
      const std::uint32_t n = c;
      c = place;
      place += n;
    }
  }
  bands.starts[band_count] = place;
  bands.numbers = std::make_unique_for_overwrite<std::uint32_t[]>(place);
  parallel_for(pieces, workers, [&](std::size_t piece, unsigned) {
    const auto from = static_cast<std::uint32_t>(piece * kBinPiece);
    const std::uint32_t to = std::min(triangles, from + kBinPiece);
    std::uint32_t* next = counts.data() + piece * band_count;
    for (std::uint32_t number = from; number < to; ++number) {
      for (std::uint32_t b = spans[number].first; b <= spans[number].last; ++b) bands.numbers[next[b]++] = number;
    }
  });
  return bands;
}

// [SECTION] Filling one triangle

using Rgba = std::array<float, 4>;

Rgba premultiplied_color(ImU32 c) {
  const std::uint32_t a = (c >> IM_COL32_A_SHIFT) & 0xFF;
  return {static_cast<float>(premultiplied((c >> IM_COL32_R_SHIFT) & 0xFF, a)),
          static_cast<float>(premultiplied((c >> IM_COL32_G_SHIFT) & 0xFF, a)),
          static_cast<float>(premultiplied((c >> IM_COL32_B_SHIFT) & 0xFF, a)), static_cast<float>(a)};
}

// The bilinear mix of the four texels around (u, v), channels as floats 0 to 255.
Rgba sample(const TextureView& t, float u, float v) {
  const float tx = std::clamp(u * static_cast<float>(t.width) - 0.5f, 0.0f, static_cast<float>(t.width - 1));
  const float ty = std::clamp(v * static_cast<float>(t.height) - 0.5f, 0.0f, static_cast<float>(t.height - 1));
  // tx and ty are not negative: truncation is floor.
  const int x0 = static_cast<int>(tx);
  const int y0 = static_cast<int>(ty);
  const int x1 = std::min(x0 + 1, t.width - 1);
  const int y1 = std::min(y0 + 1, t.height - 1);
  const float fx = tx - static_cast<float>(x0);
  const float fy = ty - static_cast<float>(y0);
  const auto at = [&](int x, int y) {
    return t.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) + static_cast<std::size_t>(x)) * 4;
  };
  std::array<std::uint8_t, 4> texel[4];
  const std::uint8_t* corner[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* p = corner[i];
    if (t.premultiplied) {
      texel[i] = {p[0], p[1], p[2], p[3]};
    } else {
      texel[i] = {premultiplied(p[0], p[3]), premultiplied(p[1], p[3]), premultiplied(p[2], p[3]), p[3]};
    }
  }
  const auto& a = texel[0];
  const auto& b = texel[1];
  const auto& c = texel[2];
  const auto& d = texel[3];
  Rgba out;
  for (int k = 0; k < 4; ++k) {
    out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
  }
  return out;
}

// The band's blending buffer: rows [row0, row0 + rows) of the image, four floats a pixel.
// A row is filled with the background when a triangle first reaches it (`ready`); rows
// that none reaches are written straight from the background's bytes, which is most of
// the image of a sparse map.
struct Band {
  float* pixels = nullptr;
  std::uint32_t width = 0;
  int row0 = 0;
  int rows = 0;
  std::array<float, 4> background{};
  std::vector<char>* ready = nullptr;

  float* row(int y) {
    float* out = pixels + static_cast<std::size_t>(y - row0) * width * 4;
    char& is_ready = (*ready)[static_cast<std::size_t>(y - row0)];
    if (!is_ready) {
      for (std::size_t x = 0; x < width; ++x) std::copy(background.begin(), background.end(), out + x * 4);
      is_ready = 1;
    }
    return out;
  }
};

// The range of pixel centres x on row centre `cy` where the edge function a·x + b, signed
// by the triangle's winding, reaches the tolerance; widened by two pixels either way, since
// the exact test per pixel decides.
void narrow(double a, double b, double limit, int& x0, int& x1) {
  // a·cx + b >= limit
  if (a == 0) {
    if (b < limit) x1 = x0;  // no pixel of the row
    return;
  }
  const double bound = (limit - b) / a;  // the cx where the edge meets the tolerance
  if (!std::isfinite(bound)) return;
  const auto as_int = [](double x) { return static_cast<int>(std::clamp(x, -2.0, 2.0e9)); };
  if (a > 0) {
    x0 = std::max(x0, as_int(std::floor(bound - 0.5) - 2));
  } else {
    x1 = std::min(x1, as_int(std::ceil(bound - 0.5) + 3));
  }
}

// Multiplying by it stands for dividing by 255, which costs several times as much per pixel.
constexpr float kInv255 = 1.0f / 255;

// Rows of a triangle at most this wide are tested pixel by pixel without narrowing first.
constexpr int kNarrowFrom = 6;

void fill_triangle(const Mesh& mesh, std::uint32_t triangle, float ppp, std::uint32_t width, std::uint32_t height,
                   Band& band) {
  const Corners c = corners(mesh, triangle, ppp);
  const float d = area2(c);
  if (std::fabs(d) < kMinArea) return;
  PixelRange r = pixel_range(c, mesh, width, height);
  r.y0 = std::max(r.y0, band.row0);
  r.y1 = std::min(r.y1, band.row0 + band.rows);
  if (r.empty()) return;

  const ImDrawVert* v[3];
  for (int k = 0; k < 3; ++k) v[k] = &mesh.vertices[mesh.indices[triangle * 3 + k]];
  // Most shapes have one colour at every vertex.
  Rgba col[3];
  col[0] = premultiplied_color(v[0]->col);
  col[1] = v[1]->col == v[0]->col ? col[0] : premultiplied_color(v[1]->col);
  col[2] = v[2]->col == v[0]->col ? col[0] : v[2]->col == v[1]->col ? col[1] : premultiplied_color(v[2]->col);
  const TextureView& tex = *mesh.texture;
  // Solid shapes sample one texel (the white one) at every vertex: one sample serves all.
  const bool flat_uv = v[0]->uv.x == v[1]->uv.x && v[0]->uv.x == v[2]->uv.x && v[0]->uv.y == v[1]->uv.y &&
                       v[0]->uv.y == v[2]->uv.y;
  const Rgba flat_texel = flat_uv ? sample(tex, v[0]->uv.x, v[0]->uv.y) : Rgba{};

  const ImVec2 p0 = c.p[0], p1 = c.p[1], p2 = c.p[2];
  const double sign = d > 0 ? 1 : -1;
  const double limit = -static_cast<double>(kEdgeTolerance) * std::fabs(static_cast<double>(d));
  for (int y = r.y0; y < r.y1; ++y) {
    const float cy = static_cast<float>(y) + 0.5f;
    int x0 = r.x0, x1 = r.x1;
    if (x1 - x0 > kNarrowFrom) {
      // The three edge functions as a·cx + b on this row (w_i = e_i / D).
      const double a0 = p1.y - p2.y;
      const double b0 = static_cast<double>(p1.x) * (p2.y - cy) - static_cast<double>(p1.y - cy) * p2.x;
      const double a1 = p2.y - p0.y;
      const double b1 = static_cast<double>(p2.x) * (p0.y - cy) - static_cast<double>(p2.y - cy) * p0.x;
      const double a2 = -(a0 + a1), b2 = d - b0 - b1;
      narrow(a0 * sign, b0 * sign, limit, x0, x1);
      narrow(a1 * sign, b1 * sign, limit, x0, x1);
      narrow(a2 * sign, b2 * sign, limit, x0, x1);
      x0 = std::max(x0, r.x0);
      x1 = std::min(x1, r.x1);
    }
    if (x0 >= x1) continue;
    float* row = band.row(y);
    for (int x = x0; x < x1; ++x) {
      const float cx = static_cast<float>(x) + 0.5f;
      const float w0 = ((p1.x - cx) * (p2.y - cy) - (p1.y - cy) * (p2.x - cx)) / d;
      const float w1 = ((p2.x - cx) * (p0.y - cy) - (p2.y - cy) * (p0.x - cx)) / d;
      const float w2 = 1 - w0 - w1;
      if (w0 < -kEdgeTolerance || w1 < -kEdgeTolerance || w2 < -kEdgeTolerance) continue;
      const Rgba texel = flat_uv ? flat_texel
                                 : sample(tex, w0 * v[0]->uv.x + w1 * v[1]->uv.x + w2 * v[2]->uv.x,
                                          w0 * v[0]->uv.y + w1 * v[1]->uv.y + w2 * v[2]->uv.y);
      Rgba src;
      for (int k = 0; k < 4; ++k) src[k] = (w0 * col[0][k] + w1 * col[1][k] + w2 * col[2][k]) * texel[k] * kInv255;
      float* dst = row + static_cast<std::size_t>(x) * 4;
      const float keep = 1 - src[3] * kInv255;
      for (int k = 0; k < 4; ++k) dst[k] = src[k] + dst[k] * keep;
    }
  }
}

// [SECTION] The filler

// The nearest byte, halves away from zero (v + 0.5 is not negative, so truncation is floor).
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Straight-alpha bytes of one row of pixels.
void convert_row(const float* pixels, std::uint32_t width, std::uint8_t* out) {
  for (std::size_t i = 0; i < width; ++i) {
    const float* p = pixels + i * 4;
    std::uint8_t* o = out + i * 4;
    const float a = std::clamp(p[3], 0.0f, 255.0f);
    if (a == 255) {  // nearly every pixel: the background is opaque
      o[0] = to_byte(p[0]);
      o[1] = to_byte(p[1]);
      o[2] = to_byte(p[2]);
    } else if (a > 0) {
      o[0] = to_byte(255 * p[0] / a);
      o[1] = to_byte(255 * p[1] / a);
      o[2] = to_byte(255 * p[2] / a);
    } else {
      o[0] = o[1] = o[2] = 0;
    }
    o[3] = to_byte(a);
  }
}

// The band's rows as bytes: rows no triangle reached are copies of `background_row`.
void convert(const Band& band, std::span<const std::uint8_t> background_row, std::uint8_t* out) {
  const std::size_t row_bytes = std::size_t{band.width} * 4;
  for (int r = 0; r < band.rows; ++r) {
    std::uint8_t* o = out + static_cast<std::size_t>(r) * row_bytes;
    if ((*band.ready)[static_cast<std::size_t>(r)]) {
      convert_row(band.pixels + static_cast<std::size_t>(r) * row_bytes, band.width, o);
    } else {
      std::copy(background_row.begin(), background_row.end(), o);
    }
  }
}

// Sizes `bytes` to `n` zero bytes, asking for huge pages for a large image first: taking
// an 8000 × 8000 image's 256 MB in 4 KB pages costs more than painting it on some systems
// (virtual machines above all), and huge pages cut the page faults 512-fold.
void allocate(std::vector<std::uint8_t>& bytes, std::size_t n) {
  bytes.reserve(n);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = 2u << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + n) & ~(kHugePage - 1);
  // Only advice: where the system has no huge pages the call fails and nothing changes.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
  bytes.resize(n);
}

std::string no_memory(std::uint32_t width, std::uint32_t height) {
  return "not enough memory for an image of " + std::to_string(width) + " × " + std::to_string(height) + " pixels";
}

}  // namespace

unsigned worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxWorkers);
}

void parallel_for(std::size_t count, unsigned workers, const std::function<void(std::size_t, unsigned)>& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&](unsigned worker) {
    for (std::size_t i = next++; i < count; i = next++) work(i, worker);
  };
  std::vector<std::thread> threads;
  const std::size_t extra = std::min<std::size_t>(workers > 0 ? workers - 1 : 0, count > 0 ? count - 1 : 0);
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      threads.emplace_back(run, static_cast<unsigned>(t + 1));
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones there (and this one) do the rest
    }
  }
  run(0);
  for (std::thread& t : threads) t.join();
}

std::optional<std::string> fill_bands(std::span<const ImDrawList* const> lists, const TextureTable& textures,
                                      std::uint32_t width, std::uint32_t height, ImU32 background,
                                      float pixels_per_point, unsigned workers, const BandSink& sink) {
  std::vector<Piece> pieces;
  pieces.reserve(lists.size());
  for (const ImDrawList* list : lists) pieces.push_back({list, 0, list->IdxBuffer.Size});
  return fill_bands(std::span<const Piece>(pieces), textures, width, height, background, pixels_per_point, workers,
                    sink);
}

std::optional<std::string> fill_bands(std::span<const Piece> pieces, const TextureTable& textures,
                                      std::uint32_t width, std::uint32_t height, ImU32 background,
                                      float pixels_per_point, unsigned workers, const BandSink& sink,
                                      const std::atomic<bool>* cancelled) {
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1;
  if (width == 0 || height == 0) return "the image has no pixels";
  try {
    std::vector<Mesh> meshes;
    std::uint32_t total = 0;
    // The pieces of one list come in the order of its indices, so each list's commands
    // are walked once, from where its last piece ended.
    std::unordered_map<const ImDrawList*, int> next_command;
    for (const Piece& piece : pieces) {
      const ImDrawList* list = piece.list;
      int& k = next_command[list];
      for (; k < list->CmdBuffer.Size; ++k) {
        const ImDrawCmd& cmd = list->CmdBuffer[k];
        const int cmd_end = static_cast<int>(cmd.IdxOffset + cmd.ElemCount);
        if (cmd_end <= piece.first_index) continue;
        if (static_cast<int>(cmd.IdxOffset) >= piece.end_index) break;
        const int begin = std::max(piece.first_index, static_cast<int>(cmd.IdxOffset));
        const int end = std::min(piece.end_index, cmd_end);
        if (cmd.UserCallback == nullptr && end - begin >= 3) {
          const auto found = textures.find(cmd.TextureId);
          if (found != textures.end() && found->second.width > 0 && found->second.height > 0) {
            Mesh m;
            m.texture = &found->second;
            m.vertices = list->VtxBuffer.Data + cmd.VtxOffset;
            m.indices = list->IdxBuffer.Data + begin;
            m.triangles = static_cast<std::uint32_t>(end - begin) / 3;
            m.first = total;
            m.clip[0] = cmd.ClipRect.x * ppp;
            m.clip[1] = cmd.ClipRect.y * ppp;
            m.clip[2] = cmd.ClipRect.z * ppp;
            m.clip[3] = cmd.ClipRect.w * ppp;
            total += m.triangles;
            meshes.push_back(m);
          }
        }
        if (cmd_end > piece.end_index) break;  // the list's next piece takes the rest
      }
    }

    const Bands bands = bin(meshes, total, ppp, width, height, std::max(workers, 1u), cancelled);
    if (is_set(cancelled)) return std::string(kCancelled);
    const Rgba bg = {static_cast<float>((background >> IM_COL32_R_SHIFT) & 0xFF),
                     static_cast<float>((background >> IM_COL32_G_SHIFT) & 0xFF),
                     static_cast<float>((background >> IM_COL32_B_SHIFT) & 0xFF), 255.0f};
    std::vector<std::uint8_t> background_row(std::size_t{width} * 4);
    {
      std::vector<float> bg_row(std::size_t{width} * 4);
      for (std::size_t x = 0; x < width; ++x) std::copy(bg.begin(), bg.end(), bg_row.data() + x * 4);
      convert_row(bg_row.data(), width, background_row.data());
    }

    // Each band is filled by one worker into its own buffers: the bands share nothing but
    // what is only read (the meshes, their textures, the bins).
    const std::size_t band_count = bands.starts.size() - 1;
    workers = std::max(workers, 1u);
    struct Buffers {
      std::vector<float> pixels;
      std::vector<std::uint8_t> bytes;
      std::vector<char> ready;
    };
    std::vector<Buffers> per_worker(workers);  // each worker's own, taken at its first band
    std::atomic<bool> failed{false};
    parallel_for(band_count, workers, [&](std::size_t b, unsigned worker) {
      if (failed || is_set(cancelled)) return;
      try {
        Buffers& own = per_worker[worker];
        own.pixels.resize(static_cast<std::size_t>(width) * kBandRows * 4);
        own.bytes.resize(static_cast<std::size_t>(width) * kBandRows * 4);
        own.ready.assign(kBandRows, 0);
        std::vector<std::uint8_t>& bytes = own.bytes;
        Band band{own.pixels.data(), width, static_cast<int>(b * kBandRows),
                  static_cast<int>(std::min<std::size_t>(kBandRows, height - b * kBandRows)), bg, &own.ready};
        // Triangle numbers ascend within a band, so the mesh of each is found walking forward.
        std::size_t mesh = 0;
        for (std::uint32_t k = bands.starts[b]; k < bands.starts[b + 1]; ++k) {
          if ((k - bands.starts[b]) % kCancelStep == kCancelStep - 1 && is_set(cancelled)) return;
          const std::uint32_t number = bands.numbers[k];
          while (number >= meshes[mesh].first + meshes[mesh].triangles) ++mesh;
          fill_triangle(meshes[mesh], number - meshes[mesh].first, ppp, width, height, band);
        }
        convert(band, background_row, bytes.data());
        const std::size_t used = static_cast<std::size_t>(band.rows) * width * 4;
        if (!sink(b, static_cast<std::uint32_t>(band.row0), static_cast<std::uint32_t>(band.rows),
                  std::span<const std::uint8_t>(bytes.data(), used)))
          failed = true;
      } catch (const std::bad_alloc&) {
        failed = true;
      } catch (const std::length_error&) {
        failed = true;
      }
    });
    if (is_set(cancelled)) return std::string(kCancelled);
    if (failed) return no_memory(width, height);
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return no_memory(width, height);
  } catch (const std::length_error&) {
    return no_memory(width, height);
  }
}

std::optional<std::string> fill_bands(const ImDrawList& list, const TextureTable& textures, std::uint32_t width,
                                      std::uint32_t height, ImU32 background, float pixels_per_point,
                                      unsigned workers, const BandSink& sink) {
  const ImDrawList* const one[] = {&list};
  return fill_bands(one, textures, width, height, background, pixels_per_point, workers, sink);
}

Rasterized fill(std::span<const ImDrawList* const> lists, const TextureTable& textures, std::uint32_t width,
                std::uint32_t height, ImU32 background, float pixels_per_point, unsigned workers) {
  if (width == 0 || height == 0) return {std::nullopt, "the image has no pixels"};
  Raster raster;
  raster.width = width;
  raster.height = height;
  try {
    allocate(raster.bytes, static_cast<std::size_t>(width) * height * 4);
  } catch (const std::exception&) {
    return {std::nullopt, no_memory(width, height)};
  }
  std::optional<std::string> error =
      fill_bands(lists, textures, width, height, background, pixels_per_point, workers,
                 [&](std::size_t, std::uint32_t row0, std::uint32_t, std::span<const std::uint8_t> rgba) {
                   std::copy(rgba.begin(), rgba.end(), raster.bytes.data() + std::size_t{row0} * width * 4);
                   return true;
                 });
  if (error) return {std::nullopt, std::move(*error)};
  return {std::move(raster), {}};
}

Rasterized fill(const ImDrawList& list, const TextureTable& textures, std::uint32_t width, std::uint32_t height,
                ImU32 background, float pixels_per_point, unsigned workers) {
  const ImDrawList* const one[] = {&list};
  return fill(one, textures, width, height, background, pixels_per_point, workers);
}

// [SECTION] The whole map

namespace {

// About the vertices and indices the shape tessellates into: text four vertices and six
// indices a glyph; an anti-aliased outline or polyline about four vertices and eighteen
// indices a point, rectangles and circles being tessellated into a few dozen points.
struct Room {
  std::size_t vertices = 0;
  std::size_t indices = 0;
};

Room room_of(const render::Shapes& shapes, const render::Shape& shape) {
  if (shape.kind == render::Shape::Kind::Text) {
    const std::size_t glyphs = shapes.galley(shape) ? shapes.galley(shape)->glyphs().size() : 0;
    return {4 * glyphs, 6 * glyphs};
  }
  const std::size_t points = shape.count > 0 ? shape.count : 48;
  return {4 * points, 18 * points};
}

// Room for a range's tessellated shapes, taken once: a list of a large map grows to
// millions of vertices, and growing step by step copies them over and over.
void reserve(ImDrawList& list, const Room& room) {
  constexpr std::size_t kLimit = std::numeric_limits<int>::max() / 2;
  list.VtxBuffer.reserve(static_cast<int>(std::min(room.vertices, kLimit)));
  list.IdxBuffer.reserve(static_cast<int>(std::min(room.indices, kLimit)));
}

// The shapes split into at most `pieces` consecutive ranges of about equal room, as
// range starts with the end last.
std::vector<std::size_t> split(const render::Shapes& shapes, unsigned pieces, std::vector<Room>& rooms) {
  const std::span<const render::Shape> all = shapes.shapes();
  std::size_t total = 0;
  for (const render::Shape& shape : all) total += room_of(shapes, shape).vertices;
  std::vector<std::size_t> starts{0};
  rooms.assign(1, Room{});
  const std::size_t share = total / std::max(pieces, 1u) + 1;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Room r = room_of(shapes, all[i]);
    if (taken >= share * starts.size() && starts.size() < pieces) {
      starts.push_back(i);
      rooms.emplace_back();
    }
    rooms.back().vertices += r.vertices;
    rooms.back().indices += r.indices;
    taken += r.vertices;
  }
  starts.push_back(all.size());
  return starts;
}

// While it lives, no ImGui context is current. ImGui counts its allocations in the
// current context without a lock; draw lists growing on several threads at once must
// not touch it (the count is only shown by ImGui's metrics window).
class NoCurrentContext {
 public:
  NoCurrentContext() : context_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(nullptr); }
  ~NoCurrentContext() { ImGui::SetCurrentContext(context_); }
  NoCurrentContext(const NoCurrentContext&) = delete;
  NoCurrentContext& operator=(const NoCurrentContext&) = delete;

 private:
  ImGuiContext* context_;
};

// The fewest shapes a range of its own is worth: a list costs a few allocations.
constexpr std::size_t kShapesPerList = 64;

}  // namespace

std::vector<const ImDrawList*> Painted::draw_lists() const {
  std::vector<const ImDrawList*> out;
  out.reserve(lists.size());
  for (const std::unique_ptr<ImDrawList>& list : lists) out.push_back(list.get());
  return out;
}

namespace {

// A fresh draw list for the export: anti-aliased edges one pixel wide, lines tessellated
// rather than drawn from baked line textures, the white texel's texture and the image's
// clip pushed.
std::unique_ptr<ImDrawList> export_list(const ImDrawListSharedData* shared, ImTextureID white,
                                        const toolkit::Rect& image, float ppp) {
  auto list = std::make_unique<ImDrawList>(shared);
  list->_ResetForNewFrame();
  list->Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
  list->_FringeScale = 1 / ppp;
  list->PushTextureID(white);
  list->PushClipRect(image.min, image.max, false);
  return list;
}

// The export's own textures are numbered below the glyph pages of its text system: the
// white texel first, then the topic images in the order they were first measured.
const ImTextureID kWhiteTexture = reinterpret_cast<ImTextureID>(toolkit::text::kFirstOwnPageId / 2);
constexpr std::uint8_t kWhiteTexel[4] = {0xFF, 0xFF, 0xFF, 0xFF};

ImTextureID image_id(std::size_t number) {
  return reinterpret_cast<ImTextureID>(toolkit::text::kFirstOwnPageId / 2 + 1 + number);
}

// Answers the layout's questions about topic images as the UI's image cache would, off the
// UI thread: the pixels the cache held when the source was taken, else the image decoded
// here as the cache decodes it; none for bytes that do not decode. Only the images of the
// topics the layout measures (not those in folded branches) are looked for. The pixels
// go to `out.images` and the texture table.
void answer_images(const Source& source, Prepared& out, const std::atomic<bool>* cancelled) {
  auto held = std::make_shared<std::unordered_map<const Asset*, const media::Cache::Held*>>();
  for (const media::Cache::Held& h : source.images) held->emplace(h.asset.get(), &h);
  out.known.find = [&source, &out, held, cancelled](const AssetHandle& asset) -> std::optional<ImTextureID> {
    media::SharedImage image;
    if (const auto it = held->find(asset.get()); it != held->end()) {
      if (it->second->failed) return std::nullopt;
      image = it->second->image;
    }
    if (!image) image = media::decode_preview_image(*asset, source.preview_side, cancelled).image;
    if (!image || !image->valid()) return std::nullopt;
    const ImTextureID id = image_id(out.images.size());
    out.textures[id] = TextureView{static_cast<int>(image->width), static_cast<int>(image->height), image->pixels,
                                   image->premultiplied};
    out.images.push_back(std::move(image));
    return id;
  };
}

// [SECTION] Round corners
//
// The painter outlines rounded and pill-shaped topics with nine points a corner (a
// quarter circle in steps of 11.25°), which is round to the eye on the canvas at the
// usual zooms. The export draws at up to two pixels a unit, where a pill's ends are
// large: their straight steps show. So each outline of that form (four such corners on
// one radius, as `render::rounded_outline` makes it) is drawn again through as many
// points as keep every chord within `kArcError` pixels of the circle.

constexpr float kArcError = 0.02f;   // pixels
constexpr int kMaxCornerSteps = 64;  // steps a corner: enough for a radius of 8000 pixels
constexpr int kCornerPoints = 9;     // what the painter gives a corner
constexpr float kCornerStepDegrees = 11.25f;
constexpr float kSamePoint = 0.001f;  // points closer than this are one

// The corners' centres and radius of an outline made as `render::rounded_outline` makes
// one (clockwise from the top-right corner's arc); none for any other outline.
struct RoundCorners {
  std::array<ImVec2, 4> centres;
  float radius = 0;
};
std::optional<RoundCorners> round_corners(std::span<const ImVec2> points) {
  if (points.size() != 4 * kCornerPoints) return std::nullopt;
  // The first corner starts straight above its centre and ends straight right of it.
  const float r = points[kCornerPoints - 1].x - points[0].x;
  if (!(r > 0.5f)) return std::nullopt;  // too small to show steps, or not this form
  RoundCorners out;
  out.radius = r;
  const float tolerance = std::max(0.01f, r * 0.001f);
  for (int c = 0; c < 4; ++c) {
    const float start = -90.0f + 90.0f * static_cast<float>(c);
    const float a0 = start * std::numbers::pi_v<float> / 180.0f;
    const ImVec2 first = points[static_cast<std::size_t>(c * kCornerPoints)];
    const ImVec2 centre{first.x - r * std::cos(a0), first.y - r * std::sin(a0)};
    out.centres[static_cast<std::size_t>(c)] = centre;
    for (int k = 0; k < kCornerPoints; ++k) {
      const float a = (start + kCornerStepDegrees * static_cast<float>(k)) * std::numbers::pi_v<float> / 180.0f;
      const ImVec2 p = points[static_cast<std::size_t>(c * kCornerPoints + k)];
      if (std::fabs(p.x - (centre.x + r * std::cos(a))) > tolerance ||
          std::fabs(p.y - (centre.y + r * std::sin(a))) > tolerance)
        return std::nullopt;
    }
  }
  return out;
}

// The same outline through enough points to be round at `ppp` pixels a point.
void round_outline(const RoundCorners& corners, float ppp, std::vector<ImVec2>& out) {
  const float r_px = corners.radius * ppp;
  // A chord of angle θ stands r (1 − cos(θ / 2)) off the circle.
  const float step = 2 * std::acos(std::max(0.0f, 1 - kArcError / r_px));
  const int steps = std::clamp(static_cast<int>(std::ceil(std::numbers::pi_v<float> / 2 / step)), 8, kMaxCornerSteps);
  out.clear();
  for (int c = 0; c < 4; ++c) {
    const float start = (-90.0f + 90.0f * static_cast<float>(c)) * std::numbers::pi_v<float> / 180.0f;
    const ImVec2 centre = corners.centres[static_cast<std::size_t>(c)];
    for (int k = 0; k <= steps; ++k) {
      const float a = start + std::numbers::pi_v<float> / 2 * static_cast<float>(k) / static_cast<float>(steps);
      const ImVec2 p{centre.x + corners.radius * std::cos(a), centre.y + corners.radius * std::sin(a)};
      // A pill's corners meet at one point: twice in a row, it would give the stroke a
      // segment of no length, whose joint shows as a notch.
      if (!out.empty() && std::fabs(p.x - out.back().x) < kSamePoint && std::fabs(p.y - out.back().y) < kSamePoint)
        continue;
      out.push_back(p);
    }
  }
  if (out.size() > 1 && std::fabs(out.front().x - out.back().x) < kSamePoint &&
      std::fabs(out.front().y - out.back().y) < kSamePoint)
    out.pop_back();
}

// Tessellates shapes [begin, end) (none of them text) into `list` as `Shapes::flush`
// does, but for rounded outlines, which are drawn round (above).
void flush_round(const render::Shapes& shapes, ImDrawList& list, std::size_t begin, std::size_t end, float ppp) {
  const std::span<const render::Shape> all = shapes.shapes();
  std::vector<ImVec2> round;
  std::size_t plain = begin;  // the first shape not yet flushed
  list.PushClipRect(shapes.clip().min, shapes.clip().max, true);
  for (std::size_t i = begin; i < end; ++i) {
    const render::Shape& s = all[i];
    if (s.kind != render::Shape::Kind::Path && s.kind != render::Shape::Kind::ConvexFill) continue;
    if (s.kind == render::Shape::Kind::Path && !s.closed) continue;
    const std::optional<RoundCorners> corners = round_corners(shapes.points(s));
    if (!corners) continue;
    if (plain < i) shapes.flush(list, plain, i);
    plain = i + 1;
    round_outline(*corners, ppp, round);
    if (s.kind == render::Shape::Kind::Path) {
      list.AddPolyline(round.data(), static_cast<int>(round.size()), s.color, ImDrawFlags_Closed, s.width);
    } else {
      list.AddConvexPolyFilled(round.data(), static_cast<int>(round.size()), s.color);
    }
  }
  if (plain < end) shapes.flush(list, plain, end);
  list.PopClipRect();
}

}  // namespace

Source take(toolkit::Context& ctx, const MindMap& map, const Palette& palette) {
  ctx.make_current();
  Source out;
  out.map = std::make_shared<const MindMap>(map);
  out.palette = palette;
  out.fonts = ctx.text().measuring_copy();
  out.pixels_per_point = ctx.text().pixels_per_point();
  out.shared = std::make_shared<const ImDrawListSharedData>(*ImGui::GetDrawListSharedData());
  const std::shared_ptr<media::Cache> images = media::cache(ctx);
  out.images = images->held();
  out.preview_side = images->preview_side();
  return out;
}

std::unique_ptr<Prepared> prepare(const Source& source, std::string& error, const std::atomic<bool>* cancelled) {
  const auto stopped = [cancelled] { return cancelled != nullptr && cancelled->load(); };
  const MindMap& map = *source.map;
  const Palette& palette = source.palette;
  float ppp = source.pixels_per_point;
  if (!(ppp > 0)) ppp = 1;
  ImageSize size;
  try {
    auto out = std::make_unique<Prepared>();
    out->text_system = source.fonts.make();
    answer_images(source, *out, cancelled);
    const render::Ui ui(*out->text_system, out->known);
    render::MapLayout layout = render::layout_map(ui, map, std::nullopt, palette, stopped);
    if (stopped()) {
      error = "cancelled";
      return nullptr;
    }

    size = image_size(painted_bounds(ui, map, layout, palette));
    const double zoom = size.scale / ppp;
    const render::View view{{static_cast<float>(-size.left * zoom), static_cast<float>(-size.top * zoom)},
                            static_cast<float>(zoom)};
    const toolkit::Rect image{{0, 0}, {static_cast<float>(size.width / ppp), static_cast<float>(size.height / ppp)}};
    out->width = size.width;
    out->height = size.height;
    out->background = palette.window;
    out->pixels_per_point = ppp;
    out->image = image;
    out->shapes.emplace(ui, image);
    {
      render::PaintState state;
      state.hide_highlights = true;
      render::paint_map(*out->shapes, map, layout, view, palette, state, stopped);
    }
    layout = {};  // done with: its boxes are the size of the map
    out->known.find = nullptr;  // it reads the source, which the result does not keep
    if (stopped()) {
      error = "cancelled";
      return nullptr;
    }

    // Untextured shapes sample one white texel: a texture of its own, so that nothing
    // of ImGui's atlas is read here.
    out->white = kWhiteTexture;
    out->textures[kWhiteTexture] = TextureView{1, 1, kWhiteTexel, true};
    auto shared = std::make_shared<ImDrawListSharedData>(*source.shared);
    shared->TexUvWhitePixel = {0.5f, 0.5f};
    shared->TexUvLines = nullptr;  // the lists draw no textured lines
    shared->ClipRectFullscreen = {image.min.x, image.min.y, image.max.x, image.max.y};
    shared->Font = nullptr;  // nor ImGui text
    out->shared = std::move(shared);

    // Text is painted here, from the export's own glyph pages (painting draws glyphs into
    // them), into a list of its own; each text shape's indices are remembered, so that
    // the filler draws them in their place among the shapes `finish` tessellates.
    out->text = export_list(out->shared.get(), out->white, image, ppp);
    const std::span<const render::Shape> all = out->shapes->shapes();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i % kCancelStep == kCancelStep - 1 && stopped()) {
        error = kCancelled;
        return nullptr;
      }
      if (all[i].kind != render::Shape::Kind::Text) continue;
      const int first = out->text->IdxBuffer.Size;
      out->shapes->flush(*out->text, i, i + 1);
      out->texts.push_back({i, first, out->text->IdxBuffer.Size});
    }
    out->text->PopClipRect();
    out->text->PopTextureID();

    // The glyph pages the text uses, read in place: the export's text system draws
    // nothing more into them.
    for (const ImDrawCmd& cmd : out->text->CmdBuffer) {
      if (cmd.UserCallback != nullptr || out->textures.contains(cmd.TextureId)) continue;
      if (auto page = out->text_system->atlas_pixels(cmd.TextureId))
        out->textures[cmd.TextureId] = TextureView{page->width, page->height, page->rgba, false};
    }
    return out;
  } catch (const std::bad_alloc&) {
    error = no_memory(size.width, size.height);
    return nullptr;
  }
}

std::unique_ptr<Painted> finish(std::unique_ptr<Prepared> prepared, std::string& error, unsigned workers,
                                const std::atomic<bool>* cancelled) {
  if (!prepared) return nullptr;
  Prepared& from = *prepared;
  try {
    auto out = std::make_unique<Painted>();
    out->width = from.width;
    out->height = from.height;
    out->background = from.background;
    out->pixels_per_point = from.pixels_per_point;
    const render::Shapes& shapes = *from.shapes;
    const std::size_t wanted = std::max<std::size_t>(1, shapes.size() / kShapesPerList);
    std::vector<Room> rooms;
    const std::vector<std::size_t> starts =
        split(shapes, static_cast<unsigned>(std::min<std::size_t>(std::max(workers, 1u), wanted)), rooms);
    const std::size_t ranges = starts.size() - 1;
    for (std::size_t k = 0; k < ranges; ++k) {
      out->lists.push_back(export_list(from.shared.get(), from.white, from.image, from.pixels_per_point));
      reserve(*out->lists.back(), rooms[k]);
    }
    // Each range's shapes but its text are tessellated into its list by a worker, which
    // notes where each text shape stands among them: its range's pieces are the list's
    // indices between text shapes and, in between, the text list's indices of that shape.
    std::vector<std::vector<Piece>> range_pieces(ranges);
    std::atomic<bool> failed{false};
    {
      const NoCurrentContext outside_imgui;
      parallel_for(ranges, workers, [&](std::size_t k, unsigned) {
        try {
          ImDrawList& list = *out->lists[k];
          std::vector<Piece>& pieces = range_pieces[k];
          auto text = std::lower_bound(from.texts.begin(), from.texts.end(), starts[k],
                                       [](const Prepared::TextRange& t, std::size_t i) { return t.shape < i; });
          std::size_t at = starts[k];
          int piece_start = 0;
          while (at < starts[k + 1]) {
            if (cancelled != nullptr && *cancelled) return;
            const std::size_t run_end =
                text != from.texts.end() && text->shape < starts[k + 1] ? text->shape : starts[k + 1];
            // In steps, each followed by a look at the cancel flag (a range can hold
            // hundreds of thousands of shapes).
            for (std::size_t step = at; step < run_end; step += kCancelStep) {
              if (cancelled != nullptr && *cancelled) return;
              flush_round(shapes, list, step, std::min<std::size_t>(run_end, step + kCancelStep),
                          from.pixels_per_point);
            }
            if (run_end == starts[k + 1]) break;
            pieces.push_back({&list, piece_start, list.IdxBuffer.Size});
            pieces.push_back({from.text.get(), text->first, text->end});
            piece_start = list.IdxBuffer.Size;
            at = run_end + 1;
            ++text;
          }
          list.PopClipRect();
          list.PopTextureID();
          pieces.push_back({&list, piece_start, list.IdxBuffer.Size});
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      });
    }
    if (failed) throw std::bad_alloc();
    if (cancelled != nullptr && *cancelled) {
      error = "cancelled";
      return nullptr;
    }
    for (std::vector<Piece>& pieces : range_pieces)
      for (const Piece& piece : pieces)
        if (piece.end_index > piece.first_index) out->pieces.push_back(piece);
    out->source = std::move(prepared);
    return out;
  } catch (const std::bad_alloc&) {
    error = no_memory(from.width, from.height);
    return nullptr;
  }
}

std::unique_ptr<Painted> paint(toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                               std::string& error, unsigned workers) {
  return finish(prepare(take(ctx, map, palette), error), error, workers);
}

std::optional<std::string> Painted::fill(unsigned workers, const BandSink& sink,
                                         const std::atomic<bool>* cancelled) const {
  return fill_bands(std::span<const Piece>(pieces), source->textures, width, height, background, pixels_per_point,
                    workers, sink, cancelled);
}

Rasterized rasterize(toolkit::Context& ctx, const MindMap& map, const Palette& palette, unsigned workers) {
  std::string error;
  const std::unique_ptr<Painted> painted = paint(ctx, map, palette, error, workers);
  if (!painted) return {std::nullopt, std::move(error)};
  Raster raster;
  raster.width = painted->width;
  raster.height = painted->height;
  try {
    allocate(raster.bytes, static_cast<std::size_t>(raster.width) * raster.height * 4);
  } catch (const std::exception&) {
    return {std::nullopt, no_memory(raster.width, raster.height)};
  }
  std::optional<std::string> failed =
      painted->fill(workers, [&](std::size_t, std::uint32_t row0, std::uint32_t, std::span<const std::uint8_t> rgba) {
        std::copy(rgba.begin(), rgba.end(), raster.bytes.data() + std::size_t{row0} * raster.width * 4);
        return true;
      });
  if (failed) return {std::nullopt, std::move(*failed)};
  return {std::move(raster), {}};
}

}  // namespace vornalith::exports
