// Lanczos-3 resampling: the weights of one axis, the row pass, the column pass and the
// conversions between samples and premultiplied floats.
// Threading: reentrant.
#include "app/media/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <vector>

namespace vornalith::media {

using image_codec::ColorType;
using image_codec::Image;

namespace {

// [SECTION] Weights

double sinc(double x) {
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos(double x) {
  x = std::fabs(x);
  return x < kLanczosRadius ? sinc(x) * sinc(x / kLanczosRadius) : 0.0;
}

// The filter of one axis: output position i reads `count[i]` source positions from
// `first[i]` on, weighed by `weights[i * stride ...]`, which sum to one.
struct Axis {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
  std::size_t stride = 0;
};

Axis make_axis(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  // Shrinking stretches the kernel over the source pixels that fold into one output
  // pixel; enlarging keeps it at its own radius.
  const double stretch = std::max(scale, 1.0);
  const double support = kLanczosRadius * stretch;
  Axis axis;
  axis.stride = static_cast<std::size_t>(std::ceil(2 * support)) + 2;
  axis.first.resize(out);
  axis.count.resize(out);
  axis.weights.assign(std::size_t{out} * axis.stride, 0.0f);
  std::vector<double> w(axis.stride);
  for (std::uint32_t i = 0; i < out; ++i) {
    // Pixel j covers [j, j + 1) of the source axis; output pixel i is centred at `centre`.
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::ceil(centre + support)));
    std::size_t n = 0;
    double sum = 0;
    for (std::int64_t j = lo; j < hi && n < axis.stride; ++j) {
      w[n] = lanczos((static_cast<double>(j) + 0.5 - centre) / stretch);
      sum += w[n++];
    }
    // Taps of weight zero at either end cost time and change nothing.
    std::size_t begin = 0;
    while (begin + 1 < n && w[begin] == 0) ++begin;
    while (n > begin + 1 && w[n - 1] == 0) --n;
    axis.first[i] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(begin));
    axis.count[i] = static_cast<std::uint32_t>(n - begin);
    // The nearest source pixel lies within half a pixel of the centre, so the sum is
    // well above zero; the guard only keeps a degenerate axis finite.
    const double norm = sum > 1e-9 ? 1.0 / sum : 0.0;
    float* out_w = axis.weights.data() + std::size_t{i} * axis.stride;
    for (std::size_t k = begin; k < n; ++k) out_w[k - begin] = static_cast<float>(w[k] * norm);
  }
  return axis;
}

// [SECTION] Samples <-> premultiplied floats

struct Layout {
  int channels = 4;
  int alpha = -1;     // index of the alpha channel, -1 without one
  bool wide = false;  // 16-bit samples, big-endian
  float max = 255.0f;
};

Layout layout_of(const Image& image) {
  Layout l;
  l.channels = image.channels();
  if (image.color == ColorType::GrayAlpha) l.alpha = 1;
  if (image.color == ColorType::Rgba) l.alpha = 3;
  l.wide = image.depth == 16;
  l.max = l.wide ? 65535.0f : 255.0f;
  return l;
}

// One source row as floats in the sample range, colours multiplied by alpha / max.
template <int C>
void load_row(const std::uint8_t* src, std::uint32_t width, const Layout& l, float* out) {
  const std::size_t n = std::size_t{width} * C;
  if (l.wide) {
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<float>(static_cast<unsigned>(src[2 * i]) << 8 | src[2 * i + 1]);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = src[i];
  }
  if (l.alpha < 0) return;
  const float inv = 1.0f / l.max;
  for (std::size_t p = 0; p < width; ++p) {
    float* px = out + p * C;
    const float a = px[l.alpha] * inv;
    for (int c = 0; c < C; ++c)
      if (c != l.alpha) px[c] *= a;
  }
}

// One filtered row back to samples: alpha clamped to the range, colours clamped to alpha
// (a premultiplied colour above its alpha is overshoot), then divided by it.
template <int C>
void store_row(const float* in, std::uint32_t width, const Layout& l, std::uint8_t* dst) {
  float px[C];
  for (std::size_t p = 0; p < width; ++p) {
    const float* s = in + p * C;
    float top = l.max;
    float scale = 1.0f;
    if (l.alpha >= 0) {
      const float a = std::clamp(s[l.alpha], 0.0f, l.max);
      top = a;
      scale = a > 0 ? l.max / a : 0.0f;
    }
    for (int c = 0; c < C; ++c) {
      if (c == l.alpha) {
        px[c] = top;
      } else {
        px[c] = std::min(std::clamp(s[c], 0.0f, top) * scale, l.max);
      }
    }
    for (int c = 0; c < C; ++c) {
      const auto v = static_cast<unsigned>(px[c] + 0.5f);
      const std::size_t at = p * C + static_cast<std::size_t>(c);
      if (l.wide) {
        dst[2 * at] = static_cast<std::uint8_t>(v >> 8);
        dst[2 * at + 1] = static_cast<std::uint8_t>(v & 0xff);
      } else {
        dst[at] = static_cast<std::uint8_t>(v);
      }
    }
  }
}

// [SECTION] The two passes
//
// Columns first, then rows: the column pass runs over whole rows of floats, which the
// compiler vectorises, and it is the pass that touches every source pixel; the row pass
// then runs over the output's rows only. Source rows are converted once, into a ring that
// holds the rows one output row reads (the windows only move down).

template <int C>
Image run(const Image& src, std::uint32_t width, std::uint32_t height) {
  const Layout l = layout_of(src);
  const bool same_width = width == src.width;
  const bool same_height = height == src.height;
  const Axis across = same_width ? Axis{} : make_axis(src.width, width);
  const Axis down = same_height ? Axis{} : make_axis(src.height, height);
  const std::size_t in_row = std::size_t{src.width} * C;
  const std::size_t src_stride = src.row_bytes();

  const std::size_t ring_rows = same_height ? 1 : std::min<std::size_t>(down.stride, src.height);
  std::vector<float> ring(ring_rows * in_row);
  std::int64_t loaded_to = 0;  // source rows below this one have been loaded
  const auto row_in_ring = [&](std::uint32_t y) {
    float* slot = ring.data() + (y % ring_rows) * in_row;
    if (y >= loaded_to) {
      load_row<C>(src.samples.data() + std::size_t{y} * src_stride, src.width, l, slot);
      loaded_to = std::int64_t{y} + 1;
    }
    return static_cast<const float*>(slot);
  };

  Image out;
  out.width = width;
  out.height = height;
  out.color = src.color;
  out.depth = src.depth;
  out.samples.resize(out.row_bytes() * height);
  const std::size_t out_stride = out.row_bytes();
  std::vector<float> column(same_height ? 0 : in_row);  // one row after the column pass
  std::vector<float> line(same_width ? 0 : std::size_t{width} * C);  // and after the row pass

  for (std::uint32_t y = 0; y < height; ++y) {
    const float* filtered;
    if (same_height) {
      filtered = row_in_ring(y);
    } else {
      const float* w = down.weights.data() + std::size_t{y} * down.stride;
      const std::uint32_t first = down.first[y];
      // Load in order, so that a row is never loaded over one this output row still reads.
      for (std::uint32_t k = 0; k < down.count[y]; ++k) (void)row_in_ring(first + k);
      std::fill(column.begin(), column.end(), 0.0f);
      float* acc = column.data();
      for (std::uint32_t k = 0; k < down.count[y]; ++k) {
        const float* s = ring.data() + ((first + k) % ring_rows) * in_row;
        const float wk = w[k];
        for (std::size_t i = 0; i < in_row; ++i) acc[i] += wk * s[i];
      }
      filtered = column.data();
    }
    if (!same_width) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const float* w = across.weights.data() + std::size_t{x} * across.stride;
        const float* p = filtered + std::size_t{across.first[x]} * C;
        float acc[C] = {};
        for (std::uint32_t k = 0; k < across.count[x]; ++k)
          for (int c = 0; c < C; ++c) acc[c] += w[k] * p[std::size_t{k} * C + c];
        for (int c = 0; c < C; ++c) line[std::size_t{x} * C + c] = acc[c];
      }
      filtered = line.data();
    }
    store_row<C>(filtered, width, l, out.samples.data() + std::size_t{y} * out_stride);
  }
  return out;
}

}  // namespace

std::optional<Image> resample(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return std::nullopt;
  if (image.depth != 8 && image.depth != 16) return std::nullopt;
  if (image.samples.size() < image.row_bytes() * image.height) return std::nullopt;
  try {
    switch (image.channels()) {
      case 1: return run<1>(image, width, height);
      case 2: return run<2>(image, width, height);
      case 3: return run<3>(image, width, height);
      default: return run<4>(image, width, height);
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace vornalith::media
