// Decoding of each format (fixtures encoded at test time with the formats' own libraries),
// the pixel cap against files that claim huge images, damaged files, and encoder round trips.
#include "app/media/codec.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace vornalith::image_codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// [SECTION] Fixtures

// A w × h image whose samples follow a pattern unique per pixel and channel.
Image pattern(std::uint32_t w, std::uint32_t h, ColorType color, std::uint8_t depth) {
  // Samples start empty and are sized from row_bytes(), so the same loop fills 8-bit and 16-bit
  // images: bytes are numbered, not samples.
  Image image{w, h, color, depth, {}};
  image.samples.resize(image.row_bytes() * h);
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    // Multiplying by 37 alone would repeat after 256 bytes; the i / 7 term shifts later runs. Byte
    // 0 is 0 and byte 256 is 36, so a row or block copied to the wrong place shows up in a
    // comparison.
    image.samples[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xFF);
  }
  return image;
}

// Raw libpng writer for the colour types and options our own encoder never writes.
struct PngFixture {
  std::uint32_t width = 4, height = 4;
  int color_type = PNG_COLOR_TYPE_PALETTE;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  // Alpha for the first palette entries. It may be shorter than the palette: PNG treats the
  // entries past its end as opaque.
  std::vector<png_byte> palette_alpha;
  // Colour key for grey or RGB files, given at the file's own bit depth.
  std::optional<png_color_16> transparent_color;
  std::vector<std::uint8_t> packed_rows;  // rows as stored in the file
};

// Write callback for libpng. The io pointer is the Bytes that write_png registers with
// png_set_write_fn, so the file grows in memory, in the order libpng emits it.
void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Takes the fixture by value because libpng wants non-const pointers to palette and rows; they
// point into this private copy, which lives until the function returns.
Bytes write_png(PngFixture fixture) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(fixture.height);
  // The stride comes from the data rather than from width and depth, so packed_rows must hold
  // whole rows of equal length and height must not be zero. Eight rows of 1-bit pixels, 8 wide,
  // are 8 bytes, giving a stride of 1.
  const std::size_t row_bytes = fixture.packed_rows.size() / fixture.height;
  for (std::uint32_t y = 0; y < fixture.height; ++y) rows[y] = fixture.packed_rows.data() + y * row_bytes;
  // libpng reports errors by jumping back here, where setjmp then returns non-zero. It must be
  // armed before the write calls below, and the vectors are built above it so that the jump passes
  // over no constructor and the early return still destroys them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "fixture PNG could not be written";
    return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bit_depth, fixture.color_type,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!fixture.palette.empty()) png_set_PLTE(png, info, fixture.palette.data(), int(fixture.palette.size()));
  if (!fixture.palette_alpha.empty()) {
    png_set_tRNS(png, info, fixture.palette_alpha.data(), int(fixture.palette_alpha.size()), nullptr);
  }
  if (fixture.transparent_color) png_set_tRNS(png, info, nullptr, 0, &*fixture.transparent_color);
  png_write_info(png, info);
  // For Adam7, png_set_interlace_handling returns 7. The full set of rows is handed over once per
  // pass and libpng picks out the pixels that belong to that pass.
  if (fixture.interlaced) {
    for (int pass = png_set_interlace_handling(png); pass > 0; --pass) png_write_rows(png, rows.data(), fixture.height);
  } else {
    png_write_image(png, rows.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// PNG stores integers with the high byte first: 100000 is 0x000186A0 and becomes 00 01 86 A0.
void put_be32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// Appends one PNG chunk: length, four-letter type, data, CRC. The type must have at least four
// characters, since exactly four are copied.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // Marks the position after the length field, because the CRC covers the type and the data but
  // not the length, while the length counts the data alone.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A valid-looking PNG whose header claims `width` × `height` RGBA pixels and whose data is
// a few bytes: the shape of a decompression bomb.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_be32(header, width);
  put_be32(header, height);
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods, each 0.
  // With the two sizes this makes the 13 bytes an IHDR must have.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  // put_chunk gives the header a correct CRC, so a refusal in the tests comes from the claimed
  // size and not from a checksum failure.
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  put_chunk(out, "IEND", {});
  return out;
}

// Encodes raw interleaved samples, w × components bytes to a row, in a colour space the caller
// picks. The tests use it for grey and CMYK input.
Bytes write_jpeg(std::uint32_t w, std::uint32_t h, J_COLOR_SPACE space, int components,
                 const Bytes& samples) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so a fixture libjpeg rejects
  // stops the whole test run.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer and may replace it with a larger one while writing. The pointer
  // and size are final once jpeg_finish_compress has run, which is why the copy is taken after
  // that and the buffer is released with free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults are derived from in_color_space, so that field is set first; the quality comes
  // afterwards because this call would reset it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, so the loop has no counter of its own. For
  // CMYK 8 pixels wide, row 1 starts at byte 1 × 8 × 4 = 32.
  while (info.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * w * components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Output callback for giflib; UserData is the Bytes pointer that write_gif passes to EGifOpen. It
// must return the number of bytes taken, since giflib treats a count other than the one it asked
// for as a write error.
int gif_append(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// One frame placed on the canvas at left, top. The indices must hold width × height entries and
// stay in natural order even when interlaced is set; write_gif reorders the rows as it writes
// them.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  // Palette index that is not painted; -1 means the frame has none.
  int transparent = -1;
  std::vector<GifPixelType> indices;  // row-major, natural order
};

// A GIF with a four-colour global table (red, green, blue, white) and the given frames.
Bytes write_gif(int width, int height, const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &error);
  const GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Graphics control extensions belong to GIF89a. The version goes out with the screen descriptor,
  // so it has to be chosen before that is written.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    // A graphics control block applies to the image that follows it, so it is written ahead of the
    // frame's descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    // The null colour map leaves the frame on the global table.
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr);
    std::vector<int> order;
    // Interlaced GIFs store rows in four passes: from 0 in steps of 8, from 4 in steps of 8, from
    // 2 in steps of 4, from 1 in steps of 2. For 11 rows the order is 0 8, 4, 2 6 10, 1 3 5 7 9.
    // giflib writes lines in the order it gets them, so the reordering happens here.
    if (frame.interlaced) {
      for (int start : {0, 4, 2, 1}) {
        const int step = start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2;
        for (int y = start; y < frame.height; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      EGifPutLine(gif, const_cast<GifPixelType*>(frame.indices.data() + y * frame.width), frame.width);
    }
  }
  // Closing writes the trailer byte, so the file in out is complete from here on. The colour map
  // made above is a separate object from giflib's own copy and is freed on its own.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Lossless in the visible pixels: with this simple call libwebp may change the colour beneath
// pixels whose alpha is 0. A test that expects the exact input back therefore needs non-zero
// alpha.
Bytes webp_lossless(const Bytes& rgba, int w, int h) {
  std::uint8_t* data = nullptr;
  // The stride is in bytes, four per pixel. The encoder allocates the output, which is why it is
  // copied and then released with WebPFree; a failed encode gives size 0 and so an empty result.
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &data);
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

// Writes the low bytes of v, lowest first, as RIFF containers want. A canvas width of 4 is stored
// as 3 in three bytes: 03 00 00.
void put_le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// An animated WebP built by hand around two lossless frames, each as big as the canvas.
Bytes animated_webp(const Bytes& first_rgba, const Bytes& second_rgba, int w, int h) {
  Bytes chunks;
  const auto add_chunk = [&](const char* type, const Bytes& data) {
    chunks.insert(chunks.end(), type, type + 4);
    put_le(chunks, static_cast<std::uint32_t>(data.size()), 4);
    chunks.insert(chunks.end(), data.begin(), data.end());
    // RIFF chunks start at even offsets, so data of odd length gets a padding byte, which the size
    // written above does not count.
    if (data.size() % 2) chunks.push_back(0);
  };
  Bytes vp8x{0x12, 0, 0, 0};  // animation and alpha flags
  // Canvas and frame sizes are stored minus one in 24 bits, so w and h must be at least 1.
  put_le(vp8x, w - 1, 3);
  put_le(vp8x, h - 1, 3);
  add_chunk("VP8X", vp8x);
  Bytes anim;
  put_le(anim, 0, 4);  // background colour
  put_le(anim, 0, 2);  // loop forever
  add_chunk("ANIM", anim);
  for (const Bytes* rgba : {&first_rgba, &second_rgba}) {
    // The encoder returns a complete WebP file. Its first 12 bytes (RIFF, size, WEBP) are skipped
    // below, because an animation frame embeds the image chunk without a container of its own.
    const Bytes still = webp_lossless(*rgba, w, h);
    Bytes frame;
    put_le(frame, 0, 3);  // x / 2
    put_le(frame, 0, 3);  // y / 2
    put_le(frame, w - 1, 3);
    put_le(frame, h - 1, 3);
    put_le(frame, 100, 3);  // duration
    frame.push_back(0);     // blend, no disposal
    frame.insert(frame.end(), still.begin() + 12, still.end());  // the VP8L chunk
    add_chunk("ANMF", frame);
  }
  Bytes out{'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows the size field: the four letters WEBP plus the chunks. The
  // chunks are therefore gathered first and the header is written last.
  put_le(out, static_cast<std::uint32_t>(chunks.size() + 4), 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

Bytes solid_rgba(int w, int h, std::array<std::uint8_t, 4> color) {
  Bytes out;
  for (int i = 0; i < w * h; ++i) out.insert(out.end(), color.begin(), color.end());
  return out;
}

// Reads one pixel as 8-bit RGBA whatever the image's colour type and depth, by converting the
// whole image on each call; fine for these small fixtures. In an image 4 wide, pixel (2, 1) starts
// at (1 × 4 + 2) × 4 = 24.
std::array<std::uint8_t, 4> rgba_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const Bytes rgba = to_rgba8(image);
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Comparison for lossy formats, where rounding and colour conversion move values a little. The
// channel number in the message tells which of the four calls failed.
void expect_near(std::array<std::uint8_t, 4> actual, std::array<std::uint8_t, 4> expected, int tolerance) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
}

// [SECTION] Tests

TEST(ImageCodec, SniffsFormatsFromContentOnly) {
  EXPECT_EQ(sniff(encode_png(pattern(1, 1, ColorType::Rgb, 8)).bytes.value()), Format::Png);
  EXPECT_EQ(sniff(encode_jpeg(pattern(1, 1, ColorType::Rgb, 8), 82).bytes.value()), Format::Jpeg);
  EXPECT_EQ(sniff(write_gif(1, 1, {{0, 0, 1, 1, false, -1, {0}}})), Format::Gif);
  EXPECT_EQ(sniff(webp_lossless(solid_rgba(1, 1, {1, 2, 3, 4}), 1, 1)), Format::Webp);
  // Twelve bytes, as long as a RIFF and WEBP header, so this is refused for its content and not
  // merely for being short.
  const Bytes bmp{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sniff(bmp), std::nullopt);
  EXPECT_FALSE(decode(bmp).image);
  EXPECT_EQ(decode(bmp).error, "the format is not PNG, JPEG, GIF or WebP");
  // Empty input has its own message, separate from that of an unknown format.
  EXPECT_EQ(decode({}).error, "the file is empty");
}

TEST(ImageCodec, PngRoundTripKeepsColourTypeAndDepth) {
  for (ColorType color : {ColorType::Gray, ColorType::GrayAlpha, ColorType::Rgb, ColorType::Rgba}) {
    for (std::uint8_t depth : {8, 16}) {
      // The sides differ, so swapped width and height would fail the checks below.
      const Image image = pattern(7, 5, color, depth);
      const Encoded encoded = encode_png(image);
      ASSERT_TRUE(encoded.bytes) << encoded.error;
      const Decoded decoded = decode(*encoded.bytes);
      ASSERT_TRUE(decoded.image) << decoded.error;
      EXPECT_EQ(decoded.image->width, 7u);
      EXPECT_EQ(decoded.image->height, 5u);
      EXPECT_EQ(decoded.image->color, color);
      EXPECT_EQ(decoded.image->depth, depth);
      // Byte equality also pins the byte order of 16-bit samples, which a comparison reduced to 8
      // bits would miss if low bytes were lost.
      EXPECT_EQ(decoded.image->samples, image.samples);
    }
  }
}

TEST(ImageCodec, PngPaletteAndColourKeyBecomeAlpha) {
  // Palette with per-entry alpha: 2-bit indices, one row of 0 1 2 3.
  PngFixture palette;
  palette.width = 4, palette.height = 1, palette.bit_depth = 2;
  palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  // Three alphas for four colours: the fourth entry has none and must come out opaque.
  palette.palette_alpha = {255, 128, 0};
  palette.packed_rows = {0b00'01'10'11};
  const Decoded from_palette = decode(write_png(palette));
  ASSERT_TRUE(from_palette.image) << from_palette.error;
  EXPECT_EQ(from_palette.image->color, ColorType::Rgba);
  EXPECT_EQ(rgba_at(*from_palette.image, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(rgba_at(*from_palette.image, 1, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 128}));
  EXPECT_EQ(rgba_at(*from_palette.image, 2, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 0}));
  EXPECT_EQ(rgba_at(*from_palette.image, 3, 0), (std::array<std::uint8_t, 4>{9, 9, 9, 255}));

  // Opaque palette: RGB, no alpha channel.
  palette.palette_alpha.clear();
  // The same indices and colours without the alpha list, so the change from Rgba to Rgb can come
  // from nothing else.
  const Decoded opaque = decode(write_png(palette));
  ASSERT_TRUE(opaque.image);
  EXPECT_EQ(opaque.image->color, ColorType::Rgb);

  // 1-bit grey with a transparent grey level, interlaced.
  PngFixture grey;
  grey.width = 8, grey.height = 8, grey.color_type = PNG_COLOR_TYPE_GRAY, grey.bit_depth = 1;
  grey.interlaced = true;
  // The last member is the grey level, here 1 at the file's 1-bit depth, which is white. It has to
  // match before samples are widened to 8 bits, where white is 255.
  grey.transparent_color = png_color_16{0, 0, 0, 0, 1};
  // Even rows are 0x0F, black on the left and white on the right; odd rows are 0xF0, the reverse.
  // A row misplaced by one during deinterlacing would swap black and white in the corners checked
  // below.
  for (int y = 0; y < 8; ++y) grey.packed_rows.push_back(y % 2 ? 0xF0 : 0x0F);
  const Decoded from_grey = decode(write_png(grey));
  ASSERT_TRUE(from_grey.image) << from_grey.error;
  EXPECT_EQ(from_grey.image->color, ColorType::GrayAlpha);
  EXPECT_EQ(from_grey.image->depth, 8);
  EXPECT_EQ(rgba_at(*from_grey.image, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  // A keyed pixel keeps its colour and loses just its alpha: white with alpha 0.
  EXPECT_EQ(rgba_at(*from_grey.image, 7, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
  EXPECT_EQ(rgba_at(*from_grey.image, 0, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
  EXPECT_EQ(rgba_at(*from_grey.image, 7, 7), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST(ImageCodec, DecodesJpegInItsColourSpaces) {
  const Image rgb{16, 16, ColorType::Rgb, 8,
                  to_rgb8(Image{16, 16, ColorType::Rgba, 8, solid_rgba(16, 16, {200, 40, 90, 255})})};
  const Encoded encoded = encode_jpeg(rgb, 82);
  ASSERT_TRUE(encoded.bytes) << encoded.error;
  const Decoded decoded = decode(*encoded.bytes);
  ASSERT_TRUE(decoded.image) << decoded.error;
  EXPECT_EQ(decoded.image->color, ColorType::Rgb);
  // One flat colour, read in the middle of the image, so the tolerance has to cover rounding and
  // not blur at an edge.
  expect_near(rgba_at(*decoded.image, 8, 8), {200, 40, 90, 255}, 4);

  const Decoded grey = decode(write_jpeg(8, 8, JCS_GRAYSCALE, 1, Bytes(64, 77)));
  ASSERT_TRUE(grey.image) << grey.error;
  EXPECT_EQ(grey.image->color, ColorType::Gray);
  expect_near(rgba_at(*grey.image, 3, 3), {77, 77, 77, 255}, 2);

  // libjpeg writes CMYK with an Adobe marker, whose values readers take as inverted ink:
  // stored (255, 0, 0, 255) is no cyan, full magenta and yellow, no black: red.
  Bytes cmyk;
  for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  const Decoded from_cmyk = decode(write_jpeg(8, 8, JCS_CMYK, 4, cmyk));
  ASSERT_TRUE(from_cmyk.image) << from_cmyk.error;
  EXPECT_EQ(from_cmyk.image->color, ColorType::Rgb);
  // 8 × 8 pixels at three bytes: the fourth ink channel must be gone from the samples.
  EXPECT_EQ(from_cmyk.image->samples.size(), 8u * 8 * 3);
  expect_near(rgba_at(*from_cmyk.image, 4, 4), {255, 0, 0, 255}, 3);
}

TEST(ImageCodec, GifGivesFirstFrameOnTransparentCanvas) {
  // A 4 × 3 canvas; frame one is 2 × 2 at (1, 1) with index 3 transparent; frame two
  // would paint everything blue and must not show.
  GifFrame first{1, 1, 2, 2, false, 3, {0, 1, 3, 2}};
  // Twelve indices of 2 fill the whole 4 × 3 canvas with blue.
  GifFrame second{0, 0, 4, 3, false, -1, std::vector<GifPixelType>(12, 2)};
  const Decoded decoded = decode(write_gif(4, 3, {first, second}));
  ASSERT_TRUE(decoded.image) << decoded.error;
  EXPECT_EQ(decoded.image->color, ColorType::Rgba);
  EXPECT_EQ(decoded.image->width, 4u);
  EXPECT_EQ(decoded.image->height, 3u);
  EXPECT_EQ(rgba_at(*decoded.image, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(rgba_at(*decoded.image, 1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(rgba_at(*decoded.image, 2, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  // This pixel lies inside the frame but holds index 3, the transparent one, so the canvas shows
  // through just as it does outside the frame at (0, 0).
  EXPECT_EQ(rgba_at(*decoded.image, 1, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(rgba_at(*decoded.image, 2, 2), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(rgba_at(*decoded.image, 3, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(ImageCodec, InterlacedGifRowsLandInPlace) {
  // Eleven rows reach all four interlace passes, and neighbouring rows differ in colour. Left in
  // file order, row 1 would show stored row 8, which is red (8 % 4 = 0) instead of green.
  GifFrame frame{0, 0, 1, 11, true, -1, {}};
  for (int y = 0; y < 11; ++y) frame.indices.push_back(static_cast<GifPixelType>(y % 4));
  const Decoded decoded = decode(write_gif(1, 11, {frame}));
  ASSERT_TRUE(decoded.image) << decoded.error;
  const std::array<std::array<std::uint8_t, 4>, 4> colors{
      {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}};
  for (std::uint32_t y = 0; y < 11; ++y) EXPECT_EQ(rgba_at(*decoded.image, 0, y), colors[y % 4]) << y;
}

TEST(ImageCodec, WebpStillAndAnimated) {
  const Bytes translucent = solid_rgba(3, 2, {10, 20, 30, 40});
  const Decoded lossless = decode(webp_lossless(translucent, 3, 2));
  ASSERT_TRUE(lossless.image) << lossless.error;
  EXPECT_EQ(lossless.image->color, ColorType::Rgba);
  // Exact equality holds because the alpha is 40: libwebp keeps the colour of pixels that are not
  // fully transparent.
  EXPECT_EQ(to_rgba8(*lossless.image), translucent);

  // A lossy WebP without alpha decodes to RGB.
  const Bytes rgb = to_rgb8(Image{16, 16, ColorType::Rgba, 8, solid_rgba(16, 16, {30, 160, 220, 255})});
  std::uint8_t* data = nullptr;
  // The stride is 16 × 3 = 48 bytes and the quality 90; being lossy, the result is checked with a
  // tolerance.
  const std::size_t size = WebPEncodeRGB(rgb.data(), 16, 16, 48, 90, &data);
  const Bytes lossy(data, data + size);
  WebPFree(data);
  const Decoded from_lossy = decode(lossy);
  ASSERT_TRUE(from_lossy.image) << from_lossy.error;
  EXPECT_EQ(from_lossy.image->color, ColorType::Rgb);
  expect_near(rgba_at(*from_lossy.image, 8, 8), {30, 160, 220, 255}, 6);

  const Decoded animated = decode(animated_webp(solid_rgba(4, 4, {250, 0, 0, 255}),
                                                solid_rgba(4, 4, {0, 0, 250, 255}), 4, 4));
  ASSERT_TRUE(animated.image) << animated.error;
  EXPECT_EQ(animated.image->width, 4u);
  // The second frame is opaque blue over the whole canvas, so red here proves that the first frame
  // is the one returned.
  EXPECT_EQ(rgba_at(*animated.image, 2, 2), (std::array<std::uint8_t, 4>{250, 0, 0, 255}));
}

TEST(ImageCodec, HugeClaimedSizesAreRefusedBeforeDecoding) {
  const std::string refusal = "the image is 100000 × 100000 pixels, more than the 64 megapixels allowed";
  // The product is 10,000,000,000 pixels, more than 32 bits can hold, so the check needs wider
  // arithmetic to be reliable.
  EXPECT_EQ(decode(png_claiming(100000, 100000)).error, refusal);

  Bytes jpeg = encode_jpeg(pattern(8, 8, ColorType::Rgb, 8), 82).bytes.value();
  // Finds the start-of-frame marker by scanning, since the segments before it vary in length. The
  // bound i + 8 keeps the four patched bytes inside the file.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: length, precision, height, width
      // 0xEA60 is 60000. JPEG stores each side in 16 bits, so the 100000 used for PNG would not
      // fit.
      jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
      break;
    }
  }
  EXPECT_EQ(decode(jpeg).error, "the image is 60000 × 60000 pixels, more than the 64 megapixels allowed");

  Bytes gif = write_gif(1, 1, {{0, 0, 1, 1, false, -1, {0}}});
  // The four bytes follow the six-byte signature. The frame itself stays 1 × 1, so it is the
  // canvas that gets refused.
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // logical screen 65535 × 65535
  EXPECT_EQ(decode(gif).error, "the image is 65535 × 65535 pixels, more than the 64 megapixels allowed");

  Bytes webp = webp_lossless(solid_rgba(1, 1, {0, 0, 0, 255}), 1, 1);
  std::uint32_t header = 0;
  // Offset 21 is 12 bytes of RIFF header, 8 of chunk header and 1 of signature. Copying into an
  // integer reads the field as little-endian on a little-endian host.
  std::memcpy(&header, webp.data() + 21, 4);  // after RIFF, VP8L chunk header and signature
  // The low 28 bits hold width - 1 and height - 1 in 14 bits each, so 16383 means 16384, the
  // largest side the format can state. The mask keeps the top four bits, which carry the alpha
  // flag and version.
  header = (header & ~0x0FFFFFFFu) | 16383u | (16383u << 14);
  std::memcpy(webp.data() + 21, &header, 4);
  EXPECT_EQ(decode(webp).error, "the image is 16384 × 16384 pixels, more than the 64 megapixels allowed");
}

TEST(ImageCodec, PixelCapIsInclusive) {
  const Bytes png = encode_png(pattern(10, 10, ColorType::Rgb, 8)).bytes.value();
  // 10 × 10 is exactly 100 pixels: a cap of 100 accepts the image and 99 refuses it.
  EXPECT_TRUE(decode(png, 100).image);
  EXPECT_FALSE(decode(png, 99).image);
}

TEST(ImageCodec, DamagedFilesAreErrorsNotCrashes) {
  const Bytes png = encode_png(pattern(40, 40, ColorType::Rgba, 8)).bytes.value();
  const Bytes gif = write_gif(8, 8, {{0, 0, 8, 8, false, -1, std::vector<GifPixelType>(64, 1)}});
  const Bytes webp = webp_lossless(solid_rgba(8, 8, {1, 2, 3, 4}), 8, 8);
  const Bytes jpeg = encode_jpeg(pattern(8, 8, ColorType::Rgb, 8), 82).bytes.value();
  Bytes png_bad_crc = png;
  // The CRC starts at 8 (signature) + 4 (length) + 4 (type) + 13 (header data) = 29. Flipping the
  // bits of one byte is enough to make it wrong.
  png_bad_crc[29] ^= 0xFF;  // IHDR's CRC

  // The cuts fall at different stages. The GIF loses its trailer, block terminator and the end of
  // its pixel data; 10 bytes stop inside its 13-byte header; 20 bytes of WebP end just before the
  // image data; 30 bytes of JPEG leave it without a frame header.
  const struct {
    const char* what;
    Bytes bytes;
    const char* error_start;
  } cases[] = {
      {"PNG cut inside its data", Bytes(png.begin(), png.begin() + png.size() / 2), "damaged PNG: "},
      {"PNG with a bad header CRC", png_bad_crc, "damaged PNG: "},
      {"PNG signature alone", Bytes(png.begin(), png.begin() + 8), "damaged PNG: "},
      {"GIF cut inside its frame", Bytes(gif.begin(), gif.end() - 6), "damaged GIF: "},
      {"GIF header alone", Bytes(gif.begin(), gif.begin() + 10), "damaged GIF: "},
      {"WebP cut short", Bytes(webp.begin(), webp.begin() + 20), "damaged WebP: "},
      {"JPEG cut inside its header", Bytes(jpeg.begin(), jpeg.begin() + 30), "damaged JPEG: "},
  };
  for (const auto& c : cases) {
    const Decoded decoded = decode(c.bytes);
    EXPECT_FALSE(decoded.image) << c.what;
    // rfind with position 0 looks for the prefix at the start and nowhere else. The rest of the
    // message is left open, as it may come from the format's library.
    EXPECT_EQ(decoded.error.rfind(c.error_start, 0), 0u) << c.what << ": " << decoded.error;
  }
}

TEST(ImageCodec, JpegEncodingDropsAlphaAndKeepsSize) {
  // Alpha 7 is almost transparent. Blending onto black would leave blue near 7, so the expected
  // 255 shows that alpha is dropped and not applied.
  const Image rgba{3, 2, ColorType::Rgba, 8, solid_rgba(3, 2, {0, 128, 255, 7})};
  const Encoded encoded = encode_jpeg(rgba, 82);
  ASSERT_TRUE(encoded.bytes) << encoded.error;
  const Decoded decoded = decode(*encoded.bytes);
  ASSERT_TRUE(decoded.image);
  EXPECT_EQ(decoded.image->width, 3u);
  EXPECT_EQ(decoded.image->height, 2u);
  EXPECT_FALSE(decoded.image->has_alpha());
  expect_near(rgba_at(*decoded.image, 1, 1), {0, 128, 255, 255}, 6);

  // Inputs the encoders must refuse: an image with no pixels, and 5 sample bytes where 2 × 2 RGB
  // needs 12.
  EXPECT_FALSE(encode_jpeg(Image{}, 82).bytes);
  EXPECT_FALSE(encode_png(Image{2, 2, ColorType::Rgb, 8, Bytes(5)}).bytes);
}

TEST(ImageCodec, SixteenBitSamplesKeepTheirHighByte) {
  // Samples are stored high byte first: 0x1234 reduces to 0x12 and 0xABCD to 0xAB, repeated over
  // the three colour channels.
  const Image grey16{2, 1, ColorType::Gray, 16, {0x12, 0x34, 0xAB, 0xCD}};
  EXPECT_EQ(to_rgba8(grey16), (Bytes{0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}));
  EXPECT_EQ(to_rgb8(grey16), (Bytes{0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}));
}

// [SECTION] Previews

// Every kind of file the decoders take, each small and with content that tells pixels
// apart: palette, palette with alpha, grey with a colour key, 16-bit, interlaced, the
// JPEG colour spaces, GIF frames off the canvas's corner and interlaced, WebP still,
// lossy and animated.
std::vector<std::pair<std::string, Bytes>> every_kind() {
  // Each file is paired with a name that the preview test prints when a check fails.
  std::vector<std::pair<std::string, Bytes>> kinds;
  PngFixture palette;
  // The default depth of 8 stays, so packed_rows below is one index per byte: 5 × 3 = 15.
  palette.width = 5, palette.height = 3;
  palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  palette.palette_alpha = {255, 128, 0};
  palette.packed_rows = {0, 1, 2, 3, 0, 3, 2, 1, 0, 1, 1, 1, 2, 2, 3};
  kinds.emplace_back("PNG palette with alpha", write_png(palette));
  PngFixture grey;
  grey.width = 8, grey.height = 8, grey.color_type = PNG_COLOR_TYPE_GRAY, grey.bit_depth = 1;
  grey.interlaced = true;
  grey.transparent_color = png_color_16{0, 0, 0, 0, 1};
  for (int y = 0; y < 8; ++y) grey.packed_rows.push_back(y % 2 ? 0xF0 : 0x0F);
  kinds.emplace_back("PNG 1-bit grey, colour key, interlaced", write_png(grey));
  kinds.emplace_back("PNG RGBA", encode_png(pattern(7, 5, ColorType::Rgba, 8)).bytes.value());
  kinds.emplace_back("PNG grey alpha 16-bit", encode_png(pattern(6, 4, ColorType::GrayAlpha, 16)).bytes.value());
  kinds.emplace_back("PNG RGB 16-bit", encode_png(pattern(3, 9, ColorType::Rgb, 16)).bytes.value());
  PngFixture interlaced_rgba;
  interlaced_rgba.width = 11, interlaced_rgba.height = 9, interlaced_rgba.color_type = PNG_COLOR_TYPE_RGBA;
  interlaced_rgba.interlaced = true;
  // Works because 8-bit RGBA rows have the same layout in Image and in the PNG: four bytes per
  // pixel without padding.
  interlaced_rgba.packed_rows = pattern(11, 9, ColorType::Rgba, 8).samples;
  kinds.emplace_back("PNG RGBA interlaced", write_png(interlaced_rgba));
  kinds.emplace_back("JPEG RGB", encode_jpeg(pattern(13, 10, ColorType::Rgb, 8), 90).bytes.value());
  kinds.emplace_back("JPEG grey", write_jpeg(9, 9, JCS_GRAYSCALE, 1, pattern(9, 9, ColorType::Gray, 8).samples));
  kinds.emplace_back("JPEG CMYK", write_jpeg(8, 8, JCS_CMYK, 4, pattern(8, 8, ColorType::Rgba, 8).samples));
  kinds.emplace_back("GIF frame inside the canvas", write_gif(4, 3, {{1, 1, 2, 2, false, 3, {0, 1, 3, 2}}}));
  // The frame covers columns 1 to 3 and rows 2 to 3, while the screen has just rows 0 and 1. The
  // test using it fixes no particular canvas size; it asks that the full decode, the probe and the
  // preview agree.
  kinds.emplace_back("GIF frame past the screen", write_gif(2, 2, {{1, 2, 3, 2, false, -1, {0, 1, 2, 3, 2, 1}}}));
  GifFrame interlaced{0, 0, 3, 11, true, 1, {}};
  // Row length 3 against a cycle of 4 makes neighbouring rows differ: 0 1 2, then 3 0 1. A
  // misplaced row therefore changes the pixels.
  for (int i = 0; i < 33; ++i) interlaced.indices.push_back(static_cast<GifPixelType>(i % 4));
  kinds.emplace_back("GIF interlaced", write_gif(3, 11, {interlaced}));
  kinds.emplace_back("WebP lossless translucent", webp_lossless(pattern(5, 4, ColorType::Rgba, 8).samples, 5, 4));
  const Bytes rgb = to_rgb8(pattern(16, 16, ColorType::Rgb, 8));
  std::uint8_t* data = nullptr;
  const std::size_t size = WebPEncodeRGB(rgb.data(), 16, 16, 48, 90, &data);
  kinds.emplace_back("WebP lossy", Bytes(data, data + size));
  WebPFree(data);
  kinds.emplace_back("WebP animated", animated_webp(solid_rgba(4, 4, {250, 0, 0, 99}), solid_rgba(4, 4, {0, 0, 250, 255}), 4, 4));
  return kinds;
}

TEST(ImagePreview, AtFullSizeEqualsTheFullDecodeAsRgba) {
  for (const auto& [what, bytes] : every_kind()) {
    const Decoded full = decode(bytes);
    ASSERT_TRUE(full.image) << what << ": " << full.error;
    // An empty result also fails the comparison below, so a probe that gives up on a decodable
    // file is caught.
    const std::optional<Size> size = probe(bytes);
    EXPECT_EQ(size, (Size{full.image->width, full.image->height})) << what;
    // No side asked for, and a side no smaller than the image: both full size.
    for (const std::uint32_t side : {0u, std::max(full.image->width, full.image->height)}) {
      const Decoded preview = decode_preview(bytes, {.side = side});
      ASSERT_TRUE(preview.image) << what << ": " << preview.error;
      EXPECT_EQ(preview.image->color, ColorType::Rgba) << what;
      EXPECT_EQ(preview.image->depth, 8) << what;
      EXPECT_EQ(preview.image->width, full.image->width) << what;
      EXPECT_EQ(preview.image->height, full.image->height) << what;
      // Exact even for the lossy files: both sides start from the same bytes, so the preview path
      // must not use a different scaler or colour conversion at full size.
      EXPECT_EQ(preview.image->samples, to_rgba8(*full.image)) << what << " at side " << side;
    }
  }
}

TEST(ImagePreview, BoxAveragesWeighColoursByAlpha) {
  // 5 × 2 by a factor of 2: blocks of 2 × 2 and a last column of 1 × 2. The first block
  // holds opaque red, transparent green, opaque blue and transparent grey: the green and
  // grey lend nothing to the colour, only to the coverage.
  const Bytes row0{255, 0, 0, 255, 0, 255, 0, 0, 10, 20, 30, 255, 10, 20, 30, 255, 7, 7, 7, 0};
  const Bytes row1{0, 0, 255, 255, 9, 9, 9, 0, 50, 60, 70, 255, 10, 20, 30, 255, 7, 7, 7, 0};
  // Five columns by a factor of 2 round up to three blocks. Rows go in from top to bottom, as many
  // as the height given here, before finish is called.
  BoxReducer reducer(5, 2, 2);
  reducer.add_row(row0.data());
  reducer.add_row(row1.data());
  const Image out = reducer.finish();
  ASSERT_EQ(out.width, 3u);
  ASSERT_EQ(out.height, 1u);
  // First block: alpha (255 + 0 + 255 + 0) / 4 = 127.5 rounds to 128, and red 255 × 255 / 510
  // gives 128 as well. Second block: red (10 + 10 + 50 + 10) / 4 = 20. The last has zero total
  // alpha, so there is no weight to divide by and the result is zeros.
  EXPECT_EQ(out.samples, (Bytes{128, 0, 128, 128,   // (red + blue) / 2, half covered
                                20, 30, 40, 255,    // plain average
                                0, 0, 0, 0}));      // nothing covered: no colour
  // The factor is the longer side over the wanted side, rounded down: 8000 / 1200 gives 6, and
  // 3000 / 1200 gives 2. The reduced image can thus exceed the side asked for, here 1334 pixels.
  // The factor is never below 1, and side 0 means no reduction.
  EXPECT_EQ(reduction_factor(8000, 6000, 1200), 6u);
  EXPECT_EQ(reduction_factor(100, 3000, 1200), 2u);
  EXPECT_EQ(reduction_factor(1200, 1200, 1200), 1u);
  EXPECT_EQ(reduction_factor(8000, 8000, 0), 1u);
}

TEST(ImagePreview, EachFormatReducesWithoutMovingItsContent) {
  // 80 × 40: the left half red, the right half blue, opaque (the GIF palette's colours). Asked for a side of 20, every
  // format gives 20 × 10 with the halves where they were.
  constexpr std::uint32_t kW = 80, kH = 40;
  Bytes rgba;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      rgba.insert(rgba.end(), {std::uint8_t(x < kW / 2 ? 255 : 0), 0, std::uint8_t(x < kW / 2 ? 0 : 255), 255});
  const Image image{kW, kH, ColorType::Rgba, 8, rgba};
  PngFixture interlaced;
  interlaced.width = kW, interlaced.height = kH, interlaced.color_type = PNG_COLOR_TYPE_RGBA;
  interlaced.interlaced = true;
  interlaced.packed_rows = rgba;
  GifFrame frame{0, 0, int(kW), int(kH), false, -1, {}};
  // Index 0 is red and 2 is blue in write_gif's table, matching the RGBA data above.
  for (std::uint32_t i = 0; i < kW * kH; ++i) frame.indices.push_back(i % kW < kW / 2 ? 0 : 2);
  GifFrame interlaced_frame = frame;
  interlaced_frame.interlaced = true;
  // Tolerance is 0 where the source is lossless, since blocks of one colour average to exactly
  // that colour. JPEG gets 12 for its quantisation. The animated file has a green second frame,
  // which would fail the check if it leaked in.
  const struct {
    const char* what;
    Bytes bytes;
    int tolerance;
  } cases[] = {
      {"PNG", encode_png(image).bytes.value(), 0},
      {"PNG interlaced", write_png(interlaced), 0},
      {"JPEG", encode_jpeg(image, 95).bytes.value(), 12},
      {"GIF", write_gif(kW, kH, {frame}), 0},
      {"GIF interlaced", write_gif(kW, kH, {interlaced_frame}), 0},
      {"WebP", webp_lossless(rgba, kW, kH), 0},
      {"WebP animated", animated_webp(rgba, solid_rgba(kW, kH, {0, 255, 0, 255}), kW, kH), 0},
  };
  for (const auto& c : cases) {
    // 80 / 20 is a factor of 4, so the seam at column 40 falls exactly between preview columns 9
    // and 10.
    const Decoded preview = decode_preview(c.bytes, {.side = 20});
    ASSERT_TRUE(preview.image) << c.what << ": " << preview.error;
    EXPECT_EQ(preview.image->width, 20u) << c.what;
    EXPECT_EQ(preview.image->height, 10u) << c.what;
    // Away from the seam, where a scaler may blend the halves.
    for (const std::uint32_t x : {0u, 8u, 11u, 19u}) {
      for (const std::uint32_t y : {0u, 9u}) {
        const std::uint8_t* p = preview.image->samples.data() + (std::size_t{y} * 20 + x) * 4;
        const std::array<std::uint8_t, 4> expected =
            x < 10 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 255, 255};
        // expect_near reports just the channel, so the trace adds the file kind and position to
        // its failures.
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(x) + ", " + std::to_string(y));
        expect_near({p[0], p[1], p[2], p[3]}, expected, c.tolerance);
      }
    }
  }
}

TEST(ImagePreview, RefusesWhatDecodeRefusesAndStopsWhenCancelled) {
  EXPECT_EQ(decode_preview(png_claiming(100000, 100000), {.side = 100}).error,
            "the image is 100000 × 100000 pixels, more than the 64 megapixels allowed");
  EXPECT_EQ(decode_preview({}, {}).error, "the file is empty");
  EXPECT_EQ(decode_preview(Bytes{1, 2, 3}, {}).error, "the format is not PNG, JPEG, GIF or WebP");
  const Bytes png = encode_png(pattern(40, 40, ColorType::Rgba, 8)).bytes.value();
  // The damage lies in the pixel data, past a good header, so the error has to come through from
  // the row-reading stage and no partly filled preview may be returned.
  const Decoded damaged = decode_preview(Bytes(png.begin(), png.begin() + png.size() / 2), {.side = 10});
  EXPECT_EQ(damaged.error.rfind("damaged PNG: ", 0), 0u) << damaged.error;

  // Set before the call, so the outcome does not depend on timing: each decoder has to look at the
  // flag at least once before it returns an image.
  const std::atomic<bool> cancel{true};
  const Bytes kinds[] = {png, encode_jpeg(pattern(16, 16, ColorType::Rgb, 8), 82).bytes.value(),
                         write_gif(8, 8, {{0, 0, 8, 8, false, -1, std::vector<GifPixelType>(64, 1)}}),
                         webp_lossless(solid_rgba(8, 8, {1, 2, 3, 4}), 8, 8)};
  for (const Bytes& bytes : kinds) {
    const Decoded stopped = decode_preview(bytes, {.side = 4, .cancel = &cancel});
    EXPECT_FALSE(stopped.image);
    // Cancelling has its own error text, which lets a caller tell it from a damaged file.
    EXPECT_EQ(stopped.error, kCancelled);
  }
}

TEST(ImagePreview, ProbeReadsHeadersOnly) {
  // The pixel data is far too short for this size, yet the probe succeeds, since the size stands
  // in the header.
  EXPECT_EQ(probe(png_claiming(100000, 7)), (Size{100000, 7}));
  const Bytes jpeg = encode_jpeg(pattern(13, 10, ColorType::Rgb, 8), 90).bytes.value();
  // Half the file still contains the frame header, which is where a JPEG states its size.
  EXPECT_EQ(probe(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2))), (Size{13, 10}));
  const Bytes png = encode_png(pattern(4, 4, ColorType::Rgb, 8)).bytes.value();
  const Bytes gif = write_gif(8, 8, {{0, 0, 8, 8, false, -1, std::vector<GifPixelType>(64, 1)}});
  // PNG cut at 20 bytes has its width but not its height; JPEG at 4 stops before the frame header;
  // GIF at 12 is one byte short of its 13-byte header and is refused although the size bytes are
  // there. A width of 0 counts as no size.
  for (const Bytes& cut : {Bytes(png.begin(), png.begin() + 20), Bytes(jpeg.begin(), jpeg.begin() + 4),
                           Bytes(gif.begin(), gif.begin() + 12), Bytes{1, 2, 3}, Bytes{}, png_claiming(0, 5)}) {
    EXPECT_FALSE(probe(cut)) << cut.size();
  }
}

}  // namespace
}  // namespace vornalith::image_codec
