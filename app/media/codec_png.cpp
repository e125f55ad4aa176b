// PNG decoding and encoding over libpng, and reduced decoding row by row.
// libpng reports errors by longjmp. The functions that call setjmp keep every C++ object
// with a destructor in their callers' frames, so the jump skips no destructor.
// Threading: reentrant.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>

#include "app/media/codec.hpp"

namespace vornalith::image_codec {
namespace {

// Ancillary chunks (compressed text, ICC profiles) are inflated by libpng into buffers of
// at most this size, so a small file cannot inflate a huge text chunk.
constexpr png_alloc_size_t kMaxChunkBytes = 8u * 1024 * 1024;

struct PngIo {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  std::vector<std::uint8_t>* out = nullptr;  // encoding only
  char message[200] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  std::strncpy(io->message, message, sizeof io->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {
  // Warnings (a damaged ancillary chunk, an unknown profile) do not stop the decode and
  // the user has nothing to do about them.
}

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (count > io->size - io->offset) png_error(png, "the file ends early");
  std::memcpy(out, io->data + io->offset, count);
  io->offset += count;
}

void write_bytes(png_structp png, png_bytep data, png_size_t count) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  // An exception must not unwind through libpng's C frames: report it as a libpng error,
  // after the handler has ended.
  bool out_of_memory = false;
  try {
    io->out->insert(io->out->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) png_error(png, "out of memory");
}

void flush_bytes(png_structp) {}

ColorType color_of(int png_color) {
  switch (png_color) {
    case PNG_COLOR_TYPE_GRAY: return ColorType::Gray;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return ColorType::GrayAlpha;
    case PNG_COLOR_TYPE_RGB: return ColorType::Rgb;
    default: return ColorType::Rgba;
  }
}

int png_color_of(ColorType color) {
  switch (color) {
    case ColorType::Gray: return PNG_COLOR_TYPE_GRAY;
    case ColorType::GrayAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case ColorType::Rgb: return PNG_COLOR_TYPE_RGB;
    case ColorType::Rgba: return PNG_COLOR_TYPE_RGBA;
  }
  return PNG_COLOR_TYPE_RGBA;  // cannot happen: every enumerator is handled above
}

enum class Step { Done, Failed, TooLarge };

// Reads the header, checks the size, then the pixels into `image`. `rows` and `image`
// belong to the caller (see the file comment).
Step read_png(png_structp png, png_infop info, std::uint64_t max_pixels, Image& image,
              std::vector<png_bytep>& rows, std::string& size_error) {
  if (setjmp(png_jmpbuf(png))) return Step::Failed;
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (auto error = check_size(width, height, max_pixels)) {
    size_error = std::move(*error);
    return Step::TooLarge;
  }
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  image.width = width;
  image.height = height;
  image.color = color_of(png_get_color_type(png, info));
  image.depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes != image.row_bytes()) png_error(png, "unexpected row layout");
  image.samples.resize(row_bytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.samples.data() + y * row_bytes;
  png_read_image(png, rows.data());
  return Step::Done;
}

enum class PreviewStep { Done, Failed, TooLarge, Cancelled };

bool cancelled(const PreviewRequest& request) {
  return request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed);
}

// Reads the header, checks the size, then the rows as 8-bit RGBA: through `reducer` row by
// row, or for an interlaced file pass by pass, keeping the top-left pixel of each block in
// `sampled`. The objects with destructors belong to the caller (see the file comment).
PreviewStep read_png_preview(png_structp png, png_infop info, const PreviewRequest& request,
                             std::optional<BoxReducer>& reducer, Image& sampled,
                             std::vector<std::uint8_t>& row, std::string& size_error) {
  if (setjmp(png_jmpbuf(png))) return PreviewStep::Failed;
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (auto error = check_size(width, height, request.max_pixels)) {
    size_error = std::move(*error);
    return PreviewStep::TooLarge;
  }
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool key = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // The same expansions as the full decoder, then down to RGBA8 as `to_rgba8` does:
  // 16-bit samples keep their high byte, grey spreads over R, G and B, no alpha is opaque.
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (key) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && !key) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // No interlace handling: an interlaced file's passes come as stored, each a sub-image.
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected row layout");

  const std::uint32_t factor = reduction_factor(width, height, request.side);
  row.resize(std::size_t{width} * 4);
  if (!interlaced) {
    reducer.emplace(width, height, factor);
    for (png_uint_32 y = 0; y < height; ++y) {
      if (cancelled(request)) return PreviewStep::Cancelled;
      png_read_row(png, row.data(), nullptr);
      reducer->add_row(row.data());
    }
    return PreviewStep::Done;
  }
  sampled.width = (width + factor - 1) / factor;
  sampled.height = (height + factor - 1) / factor;
  sampled.color = ColorType::Rgba;
  sampled.depth = 8;
  sampled.samples.resize(std::size_t{sampled.width} * sampled.height * 4);
  for (int pass = 0; pass < 7; ++pass) {
    const png_uint_32 columns = PNG_PASS_COLS(width, pass);
    const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
    if (columns == 0 || rows == 0) continue;  // libpng skips empty passes too
    for (png_uint_32 r = 0; r < rows; ++r) {
      if (cancelled(request)) return PreviewStep::Cancelled;
      png_read_row(png, row.data(), nullptr);
      const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(r, pass);
      if (y % factor != 0) continue;
      std::uint8_t* out = sampled.samples.data() + std::size_t{y / factor} * sampled.width * 4;
      for (png_uint_32 c = 0; c < columns; ++c) {
        const png_uint_32 x = PNG_COL_FROM_PASS_COL(c, pass);
        if (x % factor == 0) std::memcpy(out + std::size_t{x / factor} * 4, row.data() + std::size_t{c} * 4, 4);
      }
    }
  }
  return PreviewStep::Done;
}

bool write_png(png_structp png, png_infop info, const Image& image,
               std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, image.width, image.height, image.depth, png_color_of(image.color),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

// libpng's reader over `io`, with its errors going to `io`; none of it (`info` null) when
// libpng could not allocate it. Destroyed by `close` or with the object.
struct PngReader {
  explicit PngReader(PngIo& io)
      : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning)),
        info(png ? png_create_info_struct(png) : nullptr) {
    if (info) png_set_read_fn(png, &io, read_bytes);
  }
  ~PngReader() { close(); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  void close() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
  }

  png_structp png;
  png_infop info;
};

}  // namespace

Decoded decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  PngIo io{bytes.data(), bytes.size()};
  PngReader reader(io);
  if (!reader.info) return {std::nullopt, "out of memory"};
  Image image;
  std::vector<png_bytep> rows;
  std::string size_error;
  Step step = Step::Failed;
  try {
    step = read_png(reader.png, reader.info, max_pixels, image, rows, size_error);
  } catch (const std::bad_alloc&) {
    std::strncpy(io.message, "out of memory", sizeof io.message - 1);
  }
  reader.close();
  switch (step) {
    case Step::Done: return {std::move(image), {}};
    case Step::TooLarge: return {std::nullopt, size_error};
    case Step::Failed: break;
  }
  return {std::nullopt, std::string("damaged PNG: ") + io.message};
}

Decoded preview_png(std::span<const std::uint8_t> bytes, const PreviewRequest& request) {
  PngIo io{bytes.data(), bytes.size()};
  PngReader reader(io);
  if (!reader.info) return {std::nullopt, "out of memory"};
  std::optional<BoxReducer> reducer;
  Image sampled;
  std::vector<std::uint8_t> row;
  std::string size_error;
  PreviewStep step = PreviewStep::Failed;
  try {
    step = read_png_preview(reader.png, reader.info, request, reducer, sampled, row, size_error);
  } catch (const std::bad_alloc&) {
    std::strncpy(io.message, "out of memory", sizeof io.message - 1);
  }
  reader.close();
  switch (step) {
    case PreviewStep::Done: return {reducer ? reducer->finish() : std::move(sampled), {}};
    case PreviewStep::TooLarge: return {std::nullopt, size_error};
    case PreviewStep::Cancelled: return {std::nullopt, std::string(kCancelled)};
    case PreviewStep::Failed: break;
  }
  return {std::nullopt, std::string("damaged PNG: ") + io.message};
}

Encoded encode_png(const Image& image) {
  if (image.width == 0 || image.height == 0 || (image.depth != 8 && image.depth != 16) ||
      image.samples.size() != image.row_bytes() * image.height) {
    return {std::nullopt, "the image to encode is malformed"};
  }
  std::vector<std::uint8_t> out;
  PngIo io;
  io.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {std::nullopt, "out of memory"};
  }
  png_set_write_fn(png, &io, write_bytes, flush_bytes);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // libpng only reads the rows it is given; its row type is not const-qualified.
    rows[y] = const_cast<png_bytep>(image.samples.data() + y * image.row_bytes());
  }
  bool ok = false;
  try {
    ok = write_png(png, info, image, rows);
  } catch (const std::bad_alloc&) {
    std::strncpy(io.message, "out of memory", sizeof io.message - 1);
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) return {std::nullopt, std::string("could not encode PNG: ") + io.message};
  return {std::move(out), {}};
}

}  // namespace vornalith::image_codec
