// JPEG decoding and encoding over libjpeg-turbo.
// libjpeg reports errors by longjmp. The functions that call setjmp keep every C++ object
// with a destructor in their callers' frames, so the jump skips no destructor.
// Threading: reentrant.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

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

Step read_jpeg(jpeg_decompress_struct& info, JpegErrors& errors, ScanGuard& guard,
               std::span<const std::uint8_t> bytes, std::uint64_t max_pixels, Image& image,
               std::string& size_error) {
  if (setjmp(errors.jump)) return Step::Failed;
  jpeg_create_decompress(&info);
  info.progress = &guard.manager;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto error = check_size(info.image_width, info.image_height, max_pixels)) {
    size_error = std::move(*error);
    return Step::TooLarge;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  } else {
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  }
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
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_error;
  errors.manager.emit_message = on_message;
  ScanGuard guard{{}, &errors};
  guard.manager.progress_monitor = on_progress;
  Image image;
  std::string size_error;
  Step step = Step::Failed;
  try {
    step = read_jpeg(info, errors, guard, bytes, max_pixels, image, size_error);
  } catch (const std::bad_alloc&) {
    std::strncpy(errors.message, "out of memory", sizeof errors.message - 1);
  }
  const bool inverted = info.saw_Adobe_marker;
  const bool cmyk = step == Step::Done && info.out_color_space == JCS_CMYK;
  jpeg_destroy_decompress(&info);  // safe also when creation failed: it checks what exists
  switch (step) {
    case Step::Done:
      if (cmyk) cmyk_to_rgb(image, inverted);
      return {std::move(image), {}};
    case Step::TooLarge: return {std::nullopt, size_error};
    case Step::Failed: break;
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
