// The export's files made band by band on worker threads: the pixels are those of the
// one-thread raster whatever the number of workers, the PNG decodes to them, the PDF's
// image stream inflates to their RGB, and both are read by ordinary readers.
#include "app/export/encode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

#include "app/media/codec.hpp"
#include "core/pdf.hpp"
#include "app/render/render.hpp"
#include "tests/app/render/support.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::exports {
namespace {

// A map with a bit of everything the painter draws, tall enough for many bands: branches
// of every shape and style, a boundary, a folded branch, connections with labels and
// markers, floating topics.
MindMap varied_map() {
  MindMap map = MindMap::create(1, "Everything", 0);
  const std::vector<NodeId> first = render::testing::children(map, map.root, 6, "Branch");
  for (std::size_t i = 0; i < first.size(); ++i) {
    const std::vector<NodeId> second = render::testing::children(map, first[i], 4, "Leaf with some text");
    Node& branch = *map.node_mut(first[i]);
    branch.style.shape = static_cast<TopicShape>(i % 8);
    branch.style.line_style = static_cast<LineStyle>(i % 3);
    if (i == 1) branch.style.boundary = true;
    if (i == 2) map.node_mut(second[0])->collapsed = true, (void)render::testing::children(map, second[0], 2, "Hidden");
  }
  const NodeId far = render::testing::floating(map, "Floating note", FloatPos{500, 400});
  Connection c;
  c.id = 1;
  c.from = first[0];
  c.to = far;
  c.label = "depends on";
  c.start = ArrowHead::Diamond;
  c.curvature = -1.2f;
  map.connections.push_back(c);
  return map;
}

std::string inflate_all(std::string_view data) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  std::string out;
  char buffer[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);  // a whole zlib stream, its checksum verified
  EXPECT_EQ(z.avail_in, 0u);    // and nothing after it
  inflateEnd(&z);
  return out;
}

// The image stream of a PDF made by pdf::image_pdf's layout.
std::string_view image_stream(std::string_view pdf) {
  const std::size_t length_at = pdf.find("/FlateDecode /Length ");
  if (length_at == pdf.npos) return {};
  const std::size_t length = std::stoul(std::string(pdf.substr(length_at + 21, 20)));
  const std::size_t data = pdf.find("stream\n", length_at) + 7;
  return pdf.substr(data, length);
}

class Encode : public ::testing::Test {
 protected:
  Encode() { h.settle(); }
  toolkit::testing::Harness h;
};

TEST_F(Encode, FilesHoldTheOneThreadRasterPixels) {
  const MindMap map = varied_map();
  for (const Palette& palette : {Palette::light(), Palette::dark_set()}) {
    SCOPED_TRACE(palette.dark ? "dark" : "light");
    const Rasterized one = rasterize(h.ctx(), map, palette, 1);
    ASSERT_TRUE(one.raster) << one.error;
    const Raster& r = *one.raster;
    ASSERT_GT(band_count(r.height), 4u);
    for (unsigned workers : {2u, 8u}) {
      const Rasterized many = rasterize(h.ctx(), map, palette, workers);
      ASSERT_TRUE(many.raster);
      EXPECT_EQ(many.raster->bytes, r.bytes) << workers << " workers";
    }

    const File png = png_file(h.ctx(), map, palette);
    ASSERT_TRUE(png.bytes) << png.error;
    const image_codec::Decoded decoded = image_codec::decode(*png.bytes);
    ASSERT_TRUE(decoded.image) << decoded.error;
    EXPECT_EQ(decoded.image->width, r.width);
    EXPECT_EQ(decoded.image->height, r.height);
    EXPECT_EQ(decoded.image->color, image_codec::ColorType::Rgba);
    EXPECT_EQ(decoded.image->depth, 8);
    EXPECT_TRUE(decoded.image->samples == r.bytes) << "the PNG's pixels differ from the raster's";

    const File pdf = pdf_file(h.ctx(), map, palette, "Everything");
    ASSERT_TRUE(pdf.bytes) << pdf.error;
    const std::string_view text(reinterpret_cast<const char*>(pdf.bytes->data()), pdf.bytes->size());
    const std::string rgb = inflate_all(image_stream(text));
    ASSERT_EQ(rgb.size(), std::size_t{r.width} * r.height * 3);
    bool same = true;
    for (std::size_t i = 0, j = 0; i < r.bytes.size() && same; i += 4, j += 3)
      same = static_cast<std::uint8_t>(rgb[j]) == r.bytes[i] && static_cast<std::uint8_t>(rgb[j + 1]) == r.bytes[i + 1] &&
             static_cast<std::uint8_t>(rgb[j + 2]) == r.bytes[i + 2];
    EXPECT_TRUE(same) << "the PDF's image differs from the raster";
    // The rest of the file is pdf::image_pdf's, byte for byte, around the other stream.
    const std::vector<std::uint8_t> reference = vornalith::pdf::image_pdf(r.bytes, r.width, r.height, "Everything");
    const std::string_view ref(reinterpret_cast<const char*>(reference.data()), reference.size());
    EXPECT_EQ(text.substr(0, text.find("/Length ", text.find("/FlateDecode"))),
              ref.substr(0, ref.find("/Length ", ref.find("/FlateDecode"))));
    EXPECT_TRUE(text.ends_with("%%EOF\n"));
  }
}

// Files of a raster made before are the same pixels; a raster shorter than its size says
// so instead of reading past its end.
TEST_F(Encode, FilesOfARaster) {
  Raster r;
  r.width = 3;
  r.height = kBandRows * 2 + 5;  // a band boundary between rows, a short last band
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      r.bytes.insert(r.bytes.end(), {static_cast<std::uint8_t>(y * 7), static_cast<std::uint8_t>(x * 50),
                                     static_cast<std::uint8_t>(y < 40 ? 9 : x + y), 255});
  const File png = png_file(r, 4);
  ASSERT_TRUE(png.bytes);
  const image_codec::Decoded decoded = image_codec::decode(*png.bytes);
  ASSERT_TRUE(decoded.image) << decoded.error;
  EXPECT_EQ(decoded.image->samples, r.bytes);
  const File pdf = pdf_file(r, "Rows", 4);
  ASSERT_TRUE(pdf.bytes);
  const std::string rgb =
      inflate_all(image_stream({reinterpret_cast<const char*>(pdf.bytes->data()), pdf.bytes->size()}));
  ASSERT_EQ(rgb.size(), std::size_t{r.width} * r.height * 3);
  EXPECT_EQ(static_cast<std::uint8_t>(rgb[rgb.size() - 1]), r.bytes[r.bytes.size() - 2]);

  Raster short_one = r;
  short_one.bytes.pop_back();
  EXPECT_EQ(png_file(short_one).error, "bad raster size");
  EXPECT_EQ(pdf_file(short_one, "t").error, "bad raster size");
}

}  // namespace
}  // namespace vornalith::exports
