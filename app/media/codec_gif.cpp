// GIF decoding over giflib: the first frame, composed onto a transparent canvas, at full
// size or reduced row by row.
// Only the records up to the first image are read, so an animation of thousands of frames
// costs no more than its first one.
// Threading: reentrant.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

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

// Reads the records up to the first image's descriptor, noting the transparent index of
// a graphics control block on the way. A failure when the file ends or breaks first.
std::optional<Decoded> to_first_image(GifFileType* gif, int& transparent) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_failure(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return Decoded{std::nullopt, "the GIF holds no image"};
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
    return std::nullopt;
  }
}

// The first frame's place on its canvas: a frame may reach past the logical screen (or
// the screen may claim no size at all); the canvas grows to hold it rather than cutting
// it off.
struct Canvas {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  const ColorMapObject* colors = nullptr;
};

std::optional<Decoded> canvas_of(GifFileType* gif, std::uint64_t max_pixels, Canvas& canvas) {
  const GifImageDesc& frame = gif->Image;
  canvas.width = std::max<std::uint64_t>(gif->SWidth, std::uint64_t(frame.Left) + std::uint64_t(frame.Width));
  canvas.height = std::max<std::uint64_t>(gif->SHeight, std::uint64_t(frame.Top) + std::uint64_t(frame.Height));
  if (auto error = check_size(canvas.width, canvas.height, max_pixels)) return Decoded{std::nullopt, *error};
  canvas.colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!canvas.colors) return Decoded{std::nullopt, "damaged GIF: it has no colour table"};
  return std::nullopt;
}

// Paints one line of colour indices as RGBA at `out`, leaving transparent and
// out-of-table indices as they are.
void put_line(const std::vector<GifPixelType>& line, const ColorMapObject& colors, int transparent,
              std::uint8_t* out) {
  for (std::size_t x = 0; x < line.size(); ++x, out += 4) {
    const int index = line[x];
    if (index == transparent || index >= colors.ColorCount) continue;
    const GifColorType& c = colors.Colors[index];
    out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
  }
}

Decoded read_first_frame(GifFileType* gif, std::uint64_t max_pixels) {
  int transparent = -1;
  if (auto failure = to_first_image(gif, transparent)) return std::move(*failure);
  Canvas canvas;
  if (auto failure = canvas_of(gif, max_pixels, canvas)) return std::move(*failure);
  const GifImageDesc& frame = gif->Image;
  const std::uint64_t width = canvas.width;

  Image image;
  image.width = static_cast<std::uint32_t>(canvas.width);
  image.height = static_cast<std::uint32_t>(canvas.height);
  image.color = ColorType::Rgba;
  image.samples.assign(canvas.width * canvas.height * 4, 0);  // transparent where the frame is not
  std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(frame.Width, 0)));
  if (frame.Width > 0) {
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kPassStart[pass] : 0;
      const int step = frame.Interlace ? kPassStep[pass] : 1;
      for (int y = start; y < frame.Height; y += step) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
          return gif_failure(gif->Error);
        }
        put_line(line, *canvas.colors, transparent,
                 image.samples.data() + ((std::size_t(frame.Top) + y) * width + std::size_t(frame.Left)) * 4);
      }
    }
  }
  return {std::move(image), {}};
}

// The first frame through a box reducer, canvas row by canvas row. A plain frame streams
// its lines; an interlaced one, whose lines come out of order, is first read whole as
// colour indices (a quarter of its RGBA size).
Decoded read_first_frame_reduced(GifFileType* gif, const PreviewRequest& request) {
  int transparent = -1;
  if (auto failure = to_first_image(gif, transparent)) return std::move(*failure);
  Canvas canvas;
  if (auto failure = canvas_of(gif, request.max_pixels, canvas)) return std::move(*failure);
  const GifImageDesc& frame = gif->Image;
  const auto width = static_cast<std::uint32_t>(canvas.width);
  const auto height = static_cast<std::uint32_t>(canvas.height);
  const auto frame_width = static_cast<std::size_t>(std::max(frame.Width, 0));
  const auto frame_height = static_cast<std::size_t>(std::max(frame.Height, 0));

  std::vector<GifPixelType> indices;
  if (frame.Interlace && frame_width > 0) {
    indices.resize(frame_width * frame_height);
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kPassStart[pass]; y < frame.Height; y += kPassStep[pass]) {
        if (DGifGetLine(gif, indices.data() + std::size_t(y) * frame_width, frame.Width) == GIF_ERROR) {
          return gif_failure(gif->Error);
        }
      }
    }
  }
  BoxReducer reducer(width, height, reduction_factor(width, height, request.side));
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  std::vector<GifPixelType> line(frame_width);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed)) {
      return {std::nullopt, std::string(kCancelled)};
    }
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    const std::int64_t in_frame = std::int64_t{y} - frame.Top;
    if (frame_width > 0 && in_frame >= 0 && in_frame < frame.Height) {
      if (frame.Interlace) {
        std::copy_n(indices.begin() + in_frame * static_cast<std::int64_t>(frame_width), frame_width, line.begin());
      } else if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
        return gif_failure(gif->Error);
      }
      put_line(line, *canvas.colors, transparent, row.data() + std::size_t(frame.Left) * 4);
    }
    reducer.add_row(row.data());
  }
  return {reducer.finish(), {}};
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

Decoded preview_gif(std::span<const std::uint8_t> bytes, const PreviewRequest& request) {
  GifInput input{bytes.data(), bytes.size(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_input, &error));
  if (!gif) return gif_failure(error);
  try {
    return read_first_frame_reduced(gif.get(), request);
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "out of memory"};
  }
}

}  // namespace vornalith::image_codec
