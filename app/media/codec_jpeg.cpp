// JPEG decoding and encoding over libjpeg-turbo, and reduced decoding through its DCT
// scaling.
// libjpeg reports errors by longjmp. The functions that call setjmp keep every C++ object
// with a destructor in their callers' frames, so the jump skips no destructor.
// Threading: reentrant.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "app/media/codec.hpp"

namespace vornalith::image_codec {
namespace {

// A progressive JPEG may hold any number of scans, each a pass over the whole image; a
// small file of thousands of empty scans keeps the decoder busy for minutes. Real files
// have about ten.
constexpr int kMaxScans = 500;

struct JpegErrors {
  jpeg_error_mgr manager;  // first member: libjpeg sees this struct as its error manager
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr, int) {
  // Warnings (extraneous bytes, a file that ends inside the last scan) do not stop the
  // decode; the image is shown as far as it could be read.
}

struct ScanGuard {
  jpeg_progress_mgr manager;  // first member: libjpeg sees this struct as its monitor
  JpegErrors* errors;
};

void on_progress(j_common_ptr info) {
  auto* guard = reinterpret_cast<ScanGuard*>(info->progress);
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) {
    std::strncpy(guard->errors->message, "too many scans", sizeof guard->errors->message - 1);
    std::longjmp(guard->errors->jump, 1);
  }
}

enum class Step { Done, Failed, TooLarge };

// A decompressor whose errors jump back to the reader that set them up and whose scans
// are counted; destroyed with it (also when its creation failed: libjpeg checks what
// exists).
struct Decompressor {
  Decompressor() {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    errors.manager.emit_message = on_message;
    guard.manager.progress_monitor = on_progress;
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct info{};
  JpegErrors errors{};
  ScanGuard guard{{}, &errors};
};


// Reads the header of `bytes` into `info` and asks for grey, RGB or CMYK output as the
// picture holds. False when the picture has more pixels than `max_pixels` (the reason in
// `size_error`). A libjpeg error jumps to the caller's `setjmp`, which must be active.
bool start_reading(jpeg_decompress_struct& info, ScanGuard& guard, std::span<const std::uint8_t> bytes,
                   std::uint64_t max_pixels, std::string& size_error) {
  jpeg_create_decompress(&info);
  info.progress = &guard.manager;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto error = check_size(info.image_width, info.image_height, max_pixels)) {
    size_error = std::move(*error);
    return false;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  } else {
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  }
  return true;
}


Step read_jpeg(jpeg_decompress_struct& info, JpegErrors& errors, ScanGuard& guard,
               std::span<const std::uint8_t> bytes, std::uint64_t max_pixels, Image& image,
               std::string& size_error) {
  if (setjmp(errors.jump)) return Step::Failed;
  if (!start_reading(info, guard, bytes, max_pixels, size_error)) return Step::TooLarge;
  const bool cmyk = info.out_color_space == JCS_CMYK;
  jpeg_start_decompress(&info);
  const int components = info.output_components;
  if ((cmyk && components != 4) || (!cmyk && components != 1 && components != 3)) {
    std::strncpy(errors.message, "unexpected colour layout", sizeof errors.message - 1);
    return Step::Failed;
  }
  image.width = info.output_width;
  image.height = info.output_height;
  image.depth = 8;
  image.color = components == 1 ? ColorType::Gray : ColorType::Rgb;
  const std::size_t row_bytes = std::size_t{info.output_width} * components;
  // CMYK rows are read into the top of a buffer sized for them and converted in place
  // afterwards; RGB needs less room than CMYK.
  image.samples.resize(row_bytes * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.samples.data() + info.output_scanline * row_bytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return Step::Done;
}

// Adobe's CMYK JPEGs store inverted ink values; other writers store plain ones.
void cmyk_to_rgb(Image& image, bool inverted) {
  const std::size_t count = std::size_t{image.width} * image.height;
  std::uint8_t* p = image.samples.data();
  for (std::size_t i = 0; i < count; ++i) {
    int c = p[i * 4], m = p[i * 4 + 1], y = p[i * 4 + 2], k = p[i * 4 + 3];
    if (!inverted) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    p[i * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
    p[i * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    p[i * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
  image.samples.resize(count * 3);
}

enum class PreviewStep { Done, Failed, TooLarge, Cancelled };

// The DCT scale M/8 (M from 1 to 8) that gives the smallest longer side still at least
// `side`; 8 (full size) when no side is asked for or the image is no larger.
int dct_scale(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  const std::uint64_t longer = std::max(width, height);
  if (side == 0 || longer <= side) return 8;
  for (int m = 1; m < 8; ++m) {
    if ((longer * static_cast<std::uint64_t>(m) + 7) / 8 >= side) return m;
  }
  return 8;
}

// One scanline (grey, RGB or CMYK) as straight RGBA8, as the full decoder's colour
// conversions and `to_rgba8` would give it.
void scanline_to_rgba(const std::uint8_t* in, int components, bool cmyk_inverted, std::uint32_t width,
                      std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, out += 4, in += components) {
    if (components == 1) {
      out[0] = out[1] = out[2] = in[0];
    } else if (components == 3) {
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
    } else {
      int c = in[0], m = in[1], y = in[2], k = in[3];
      if (!cmyk_inverted) {
        c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      }
      out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
      out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
    out[3] = 255;
  }
}

PreviewStep read_jpeg_preview(jpeg_decompress_struct& info, JpegErrors& errors, ScanGuard& guard,
                              std::span<const std::uint8_t> bytes, const PreviewRequest& request,
                              std::optional<BoxReducer>& reducer, std::vector<std::uint8_t>& line,
                              std::vector<std::uint8_t>& rgba, std::string& size_error) {
  if (setjmp(errors.jump)) return PreviewStep::Failed;
  if (!start_reading(info, guard, bytes, request.max_pixels, size_error)) return PreviewStep::TooLarge;
  const bool cmyk = info.out_color_space == JCS_CMYK;
  info.scale_num = static_cast<unsigned>(dct_scale(info.image_width, info.image_height, request.side));
  info.scale_denom = 8;
  jpeg_start_decompress(&info);
  const int components = info.output_components;
  if ((cmyk && components != 4) || (!cmyk && components != 1 && components != 3)) {
    std::strncpy(errors.message, "unexpected colour layout", sizeof errors.message - 1);
    return PreviewStep::Failed;
  }
  const std::uint32_t width = info.output_width;
  const std::uint32_t height = info.output_height;
  line.resize(std::size_t{width} * static_cast<std::size_t>(components));
  rgba.resize(std::size_t{width} * 4);
  reducer.emplace(width, height, reduction_factor(width, height, request.side));
  while (info.output_scanline < height) {
    if (request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed)) {
      return PreviewStep::Cancelled;
    }
    JSAMPROW row = line.data();
    if (jpeg_read_scanlines(&info, &row, 1) != 1) {  // a memory source never suspends; guarded anyway
      std::strncpy(errors.message, "the file ends early", sizeof errors.message - 1);
      return PreviewStep::Failed;
    }
    scanline_to_rgba(line.data(), components, info.saw_Adobe_marker, width, rgba.data());
    reducer->add_row(rgba.data());
  }
  jpeg_finish_decompress(&info);
  return PreviewStep::Done;
}

bool write_jpeg(jpeg_compress_struct& info, JpegErrors& errors, const Image& image,
                const std::vector<std::uint8_t>& rgb, int quality, unsigned char** out,
                unsigned long* out_size) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);  // baseline, Huffman-coded, with a JFIF marker
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t row_bytes = std::size_t{image.width} * 3;
  while (info.next_scanline < info.image_height) {
    // libjpeg only reads the rows it is given; its row type is not const-qualified.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + info.next_scanline * row_bytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

Decoded decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  Decompressor d;
  jpeg_decompress_struct& info = d.info;
  JpegErrors& errors = d.errors;
  Image image;
  std::string size_error;
  Step step = Step::Failed;
  try {
    step = read_jpeg(info, errors, d.guard, bytes, max_pixels, image, size_error);
  } catch (const std::bad_alloc&) {
    std::strncpy(errors.message, "out of memory", sizeof errors.message - 1);
  }
  const bool inverted = info.saw_Adobe_marker;
  const bool cmyk = step == Step::Done && info.out_color_space == JCS_CMYK;
  switch (step) {
    case Step::Done:
      if (cmyk) cmyk_to_rgb(image, inverted);
      return {std::move(image), {}};
    case Step::TooLarge: return {std::nullopt, size_error};
    case Step::Failed: break;
  }
  return {std::nullopt, std::string("damaged JPEG: ") + errors.message};
}

Decoded preview_jpeg(std::span<const std::uint8_t> bytes, const PreviewRequest& request) {
  Decompressor d;
  jpeg_decompress_struct& info = d.info;
  JpegErrors& errors = d.errors;
  std::optional<BoxReducer> reducer;
  std::vector<std::uint8_t> line;
  std::vector<std::uint8_t> rgba;
  std::string size_error;
  PreviewStep step = PreviewStep::Failed;
  try {
    step = read_jpeg_preview(info, errors, d.guard, bytes, request, reducer, line, rgba, size_error);
  } catch (const std::bad_alloc&) {
    std::strncpy(errors.message, "out of memory", sizeof errors.message - 1);
  }
  switch (step) {
    case PreviewStep::Done: return {reducer->finish(), {}};
    case PreviewStep::TooLarge: return {std::nullopt, size_error};
    case PreviewStep::Cancelled: return {std::nullopt, std::string(kCancelled)};
    case PreviewStep::Failed: break;
  }
  return {std::nullopt, std::string("damaged JPEG: ") + errors.message};
}

Encoded encode_jpeg(const Image& image, int quality) {
  if (image.width == 0 || image.height == 0 || (image.depth != 8 && image.depth != 16) ||
      image.samples.size() != image.row_bytes() * image.height) {
    return {std::nullopt, "the image to encode is malformed"};
  }
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    return {std::nullopt, "the image is too large for JPEG"};
  }
  std::vector<std::uint8_t> rgb;
  try {
    rgb = to_rgb8(image);
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "out of memory"};
  }
  jpeg_compress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_error;
  errors.manager.emit_message = on_message;
  unsigned char* out = nullptr;  // malloc'ed by libjpeg's memory destination
  unsigned long out_size = 0;
  const bool ok = write_jpeg(info, errors, image, rgb, quality, &out, &out_size);
  jpeg_destroy_compress(&info);  // safe also when creation failed: it checks what exists
  Encoded result;
  if (ok) {
    try {
      result.bytes.emplace(out, out + out_size);
    } catch (const std::bad_alloc&) {
      result.error = "out of memory";
    }
  } else {
    result.error = std::string("could not encode JPEG: ") + errors.message;
  }
  std::free(out);
  return result;
}

}  // namespace vornalith::image_codec
