// The export's files, encoded band by band: zlib pieces, PNG row filters and chunks, the
// PDF around the pieces. Threading: see encode.hpp.
//
// Index
// - [SECTION] Pieces of one zlib stream
// - [SECTION] PNG
// - [SECTION] PDF
// - [SECTION] Whole maps
#include "app/export/encode.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/pdf.hpp"

namespace vornalith::exports {

// [SECTION] Pieces of one zlib stream

namespace {

// The Deflate level of both files: zlib's default, as the PDF's image stream asks.
constexpr int kLevel = 6;
// The zlib header of a stream with a 32 KB window at the default level (FLEVEL 2).
constexpr std::array<std::uint8_t, 2> kZlibHeader{0x78, 0x9C};

// One band's share of the stream.
struct Piece {
  std::vector<std::uint8_t> deflated;
  uLong adler = 1;  // of the band's data alone
  std::size_t length = 0;  // the band's data, before compression
};

// A worker's Deflate state and output room, kept from band to band: a fresh state per
// band would allocate and clear its tables every time, and output room sized by
// deflateBound is about the band's own size, which every kept piece would otherwise hold
// (and have the kernel zero) although it compresses to a small part of it.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&z_);
  }

  // Compresses `data` into `out` (exactly the compressed bytes): raw Deflate ending on a
  // byte boundary, or with the final block when `last`. False when zlib fails (it can
  // only lack memory).
  bool compress(std::span<const std::uint8_t> data, bool last, std::vector<std::uint8_t>& out) {
    if (ready_) {
      if (deflateReset(&z_) != Z_OK) return false;
    } else {
      if (deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
      ready_ = true;
    }
    // deflateBound covers the final block; a sync flush adds its empty stored block.
    const std::size_t bound = deflateBound(&z_, static_cast<uLong>(data.size())) + 16;
    if (bound > room_size_) {
      room_ = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
      room_size_ = bound;
    }
    z_.next_in = const_cast<Bytef*>(data.data());  // zlib's input is not const-qualified
    z_.avail_in = static_cast<uInt>(data.size());
    z_.next_out = room_.get();
    z_.avail_out = static_cast<uInt>(room_size_);
    const int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (!(last ? rc == Z_STREAM_END : rc == Z_OK && z_.avail_in == 0)) return false;
    out.assign(room_.get(), room_.get() + (room_size_ - z_.avail_out));
    return true;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
  std::unique_ptr<std::uint8_t[]> room_;
  std::size_t room_size_ = 0;
};

// What a worker keeps from band to band: its deflater, the band's data as compressed
// (filtered PNG rows or PDF RGB rows) and a trial row of the PNG filters. Worker threads
// end with the export; the caller's thread, which works too, lets go of its own at the
// end (`release_scratch`), so that nothing of an export stays behind.
struct Scratch {
  Deflater deflater;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> trial;
};
thread_local std::unique_ptr<Scratch> t_scratch;

Scratch& scratch() {
  if (!t_scratch) t_scratch = std::make_unique<Scratch>();
  return *t_scratch;
}

void release_scratch() { t_scratch.reset(); }

// Compresses `data` as the next piece with the calling worker's deflater. False when
// zlib fails or memory runs out.
bool deflate_piece(std::span<const std::uint8_t> data, bool last, Piece& out) {
  try {
    if (!scratch().deflater.compress(data, last, out.deflated)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.adler = adler32(1, data.data(), static_cast<uInt>(data.size()));
  out.length = data.size();
  return true;
}

// Fills the image (`fill(workers, sink)`, as `Painted::fill`) and compresses each band
// into its piece as it comes: `prepare(rows, rgba, data)` turns the band's pixels into
// the data the file compresses. Each worker's scratch is its own; the caller's is let go
// of at the end.
template <class Fill, class Prepare>
std::optional<std::string> deflate_bands(std::vector<Piece>& pieces, unsigned workers, Fill&& fill,
                                         Prepare&& prepare) {
  const std::size_t count = pieces.size();
  std::optional<std::string> error =
      fill(workers, [&](std::size_t band, std::uint32_t, std::uint32_t rows, std::span<const std::uint8_t> rgba) {
        try {
          std::vector<std::uint8_t>& data = scratch().data;
          prepare(rows, rgba, data);
          return deflate_piece(data, band + 1 == count, pieces[band]);
        } catch (const std::bad_alloc&) {
          return false;
        }
      });
  release_scratch();
  return error;
}

// The Adler-32 of the whole stream's data, big-endian, as the stream's trailer.
std::array<std::uint8_t, 4> trailer(const std::vector<Piece>& pieces) {
  uLong adler = 1;
  for (const Piece& p : pieces) adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.length));
  return {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
          static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
}

}  // namespace

// [SECTION] PNG

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kPixelBytes = 4;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Row `row` filtered with `filter` into `out` (without the filter byte); `above` is the
// row above, or null for none (as zeros).
void apply(Filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const int x = row[i];
    const int a = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
    const int b = above ? above[i] : 0;
    const int c = above && i >= kPixelBytes ? above[i - kPixelBytes] : 0;
    int v = x;
    switch (filter) {
      case kNone: break;
      case kSub: v = x - a; break;
      case kUp: v = x - b; break;
      case kAverage: v = x - (a + b) / 2; break;
      case kPaeth: v = x - paeth(a, b, c); break;
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
}

// The sum of the filtered bytes read as signed values: smaller compresses better.
std::uint64_t cost(const std::uint8_t* filtered, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(filtered[i])));
  return sum;
}

// The band's rows, each as its filter byte and the filtered row.
void filter_rows(std::uint32_t width, std::uint32_t rows, std::span<const std::uint8_t> rgba,
                 std::vector<std::uint8_t>& out) {
  const std::size_t n = std::size_t{width} * kPixelBytes;
  out.resize(rows * (n + 1));
  std::vector<std::uint8_t>& trial = scratch().trial;
  trial.resize(n);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = rgba.data() + r * n;
    // The first row's neighbour above lies in another band: only filters without it.
    const std::uint8_t* above = r > 0 ? row - n : nullptr;
    std::uint8_t* dst = out.data() + r * (n + 1);
    if (above && std::memcmp(row, above, n) == 0) {
      dst[0] = kUp;
      std::memset(dst + 1, 0, n);
      continue;
    }
    Filter best = kNone;
    std::uint64_t best_cost = cost(row, n);
    std::memcpy(dst + 1, row, n);
    static constexpr std::array<Filter, 4> kTried{kSub, kUp, kAverage, kPaeth};
    const std::size_t tried = above ? kTried.size() : 1;
    for (std::size_t k = 0; k < tried; ++k) {
      const Filter f = kTried[k];
      apply(f, row, above, n, trial.data());
      const std::uint64_t c = cost(trial.data(), n);
      if (c < best_cost) {
        best_cost = c;
        best = f;
        std::memcpy(dst + 1, trial.data(), n);
      }
    }
    dst[0] = best;
  }
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

File assemble_png(std::uint32_t width, std::uint32_t height, std::vector<Piece>& pieces) {
  std::size_t total = kPngSignature.size() + 25 + 12 + 12 + 12 + 12;
  for (const Piece& p : pieces) total += p.deflated.size() + 12;
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), kPngSignature.begin(), kPngSignature.end());
  std::vector<std::uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", header);
  // The stream's pieces as chunks of their own, in order: PNG reads the data of all IDAT
  // chunks as one stream.
  chunk(out, "IDAT", kZlibHeader);
  for (Piece& p : pieces) {
    chunk(out, "IDAT", p.deflated);
    std::vector<std::uint8_t>().swap(p.deflated);
  }
  chunk(out, "IDAT", trailer(pieces));
  chunk(out, "IEND", {});
  return {std::move(out), {}};
}

template <class Fill>
File encode_png(std::uint32_t width, std::uint32_t height, unsigned workers, Fill&& fill) {
  try {
    std::vector<Piece> pieces(band_count(height));
    std::optional<std::string> error =
        deflate_bands(pieces, workers, fill,
                      [&](std::uint32_t rows, std::span<const std::uint8_t> rgba, std::vector<std::uint8_t>& data) {
                        filter_rows(width, rows, rgba, data);
                      });
    if (error) return {std::nullopt, std::move(*error)};
    return assemble_png(width, height, pieces);
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "not enough memory to build the file"};
  }
}

}  // namespace

File png_file(const Painted& painted, unsigned workers, const std::atomic<bool>* cancelled) {
  return encode_png(painted.width, painted.height, workers,
                    [&](unsigned w, const BandSink& sink) { return painted.fill(w, sink, cancelled); });
}

// [SECTION] PDF

namespace {

void rgb_rows(std::span<const std::uint8_t> rgba, std::vector<std::uint8_t>& out) {
  out.resize(rgba.size() / 4 * 3);
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    dst[0] = rgba[i];
    dst[1] = rgba[i + 1];
    dst[2] = rgba[i + 2];
    dst += 3;
  }
}

template <class Fill>
File encode_pdf(std::uint32_t width, std::uint32_t height, std::string_view title, unsigned workers, Fill&& fill) {
  try {
    std::vector<Piece> pieces(band_count(height));
    const std::size_t count = pieces.size();
    std::optional<std::string> error =
        deflate_bands(pieces, workers, fill,
                      [](std::uint32_t, std::span<const std::uint8_t> rgba, std::vector<std::uint8_t>& data) {
                        rgb_rows(rgba, data);
                      });
    if (error) return {std::nullopt, std::move(*error)};
    const std::array<std::uint8_t, 4> end = trailer(pieces);
    std::vector<std::span<const std::uint8_t>> stream;
    stream.reserve(count + 2);
    stream.emplace_back(kZlibHeader);
    for (const Piece& p : pieces) stream.emplace_back(p.deflated);
    stream.emplace_back(end);
    return {pdf::image_pdf_from_stream(stream, width, height, title), {}};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "not enough memory to build the file"};
  }
}

}  // namespace

File pdf_file(const Painted& painted, std::string_view title, unsigned workers,
              const std::atomic<bool>* cancelled) {
  return encode_pdf(painted.width, painted.height, title, workers,
                    [&](unsigned w, const BandSink& sink) { return painted.fill(w, sink, cancelled); });
}

// [SECTION] Rasters and whole maps

namespace {

// Hands the raster's bands to `sink` as the filler would.
std::optional<std::string> raster_bands(const Raster& raster, unsigned workers, const BandSink& sink) {
  std::atomic<bool> failed{false};
  const std::size_t row_bytes = std::size_t{raster.width} * 4;
  parallel_for(band_count(raster.height), workers, [&](std::size_t band, unsigned) {
    if (failed) return;
    const auto row0 = static_cast<std::uint32_t>(band * kBandRows);
    const std::uint32_t rows = std::min(kBandRows, raster.height - row0);
    if (!sink(band, row0, rows, {raster.bytes.data() + row0 * row_bytes, rows * row_bytes})) failed = true;
  });
  if (failed) return "not enough memory to build the file";
  return std::nullopt;
}

bool whole(const Raster& raster) {
  return raster.width > 0 && raster.height > 0 && raster.bytes.size() >= std::size_t{raster.width} * raster.height * 4;
}

}  // namespace

File png_file(const Raster& raster, unsigned workers) {
  if (!whole(raster)) return {std::nullopt, "bad raster size"};
  return encode_png(raster.width, raster.height, workers,
                    [&](unsigned w, const BandSink& sink) { return raster_bands(raster, w, sink); });
}

File pdf_file(const Raster& raster, std::string_view title, unsigned workers) {
  if (!whole(raster)) return {std::nullopt, "bad raster size"};
  return encode_pdf(raster.width, raster.height, title, workers,
                    [&](unsigned w, const BandSink& sink) { return raster_bands(raster, w, sink); });
}

File png_file(toolkit::Context& ctx, const MindMap& map, const Palette& palette) {
  std::string error;
  const std::unique_ptr<Painted> painted = paint(ctx, map, palette, error);
  if (!painted) return {std::nullopt, std::move(error)};
  return png_file(*painted);
}

File pdf_file(toolkit::Context& ctx, const MindMap& map, const Palette& palette, std::string_view title) {
  std::string error;
  const std::unique_ptr<Painted> painted = paint(ctx, map, palette, error);
  if (!painted) return {std::nullopt, std::move(error)};
  return pdf_file(*painted, title);
}

}  // namespace vornalith::exports
