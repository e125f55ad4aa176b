// GIF decoding over giflib: the first frame, composed onto a transparent canvas.
// Only the records up to the first image are read, so an animation of thousands of frames
// costs no more than its first one.
// Threading: reentrant.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "app/media/codec.hpp"

namespace vornalith::image_codec {
namespace {

struct GifInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

int read_input(GifFileType* gif, GifByteType* out, int count) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)),
                                 input->size - input->offset);
  std::memcpy(out, input->data + input->offset, n);
  input->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

Decoded gif_failure(int code) {
  const char* text = GifErrorString(code);
  return {std::nullopt, std::string("damaged GIF: ") + (text ? text : "unknown error")};
}

// Interlaced GIFs store rows in four passes: every 8th row from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

Decoded read_first_frame(GifFileType* gif, std::uint64_t max_pixels) {
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_failure(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return {std::nullopt, "the GIF holds no image"};
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_failure(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_failure(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_failure(gif->Error);
    const GifImageDesc& frame = gif->Image;
    // A frame may reach past the logical screen (or the screen may claim no size at all);
    // the canvas grows to hold it rather than cutting it off.
    const std::uint64_t width = std::max<std::uint64_t>(
        gif->SWidth, std::uint64_t(frame.Left) + std::uint64_t(frame.Width));
    const std::uint64_t height = std::max<std::uint64_t>(
        gif->SHeight, std::uint64_t(frame.Top) + std::uint64_t(frame.Height));
    if (auto error = check_size(width, height, max_pixels)) return {std::nullopt, *error};
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors) return {std::nullopt, "damaged GIF: it has no colour table"};

    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.color = ColorType::Rgba;
    image.samples.assign(width * height * 4, 0);  // transparent where the frame is not
    std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(frame.Width, 0)));
    const auto put_row = [&](int y) {
      std::uint8_t* out = image.samples.data() +
                          ((std::size_t(frame.Top) + y) * width + std::size_t(frame.Left)) * 4;
      for (int x = 0; x < frame.Width; ++x, out += 4) {
        const int index = line[static_cast<std::size_t>(x)];
        if (index == transparent || index >= colors->ColorCount) continue;
        const GifColorType& c = colors->Colors[index];
        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
      }
    };
    if (frame.Width > 0) {
      const int passes = frame.Interlace ? 4 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kPassStart[pass] : 0;
        const int step = frame.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
          if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
            return gif_failure(gif->Error);
          }
          put_row(y);
        }
      }
    }
    return {std::move(image), {}};
  }
}

}  // namespace

Decoded decode_gif(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  GifInput input{bytes.data(), bytes.size(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_input, &error));
  if (!gif) return gif_failure(error);
  try {
    return read_first_frame(gif.get(), max_pixels);
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "out of memory"};
  }
}

}  // namespace vornalith::image_codec
