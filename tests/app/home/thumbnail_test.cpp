// The cards' thumbnails: drawn once per version of what they show and reused, redrawn
// after their map (or the look) changes and not otherwise; and a library of large images
// reaching home's first frame while the images decode in the background.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/home/home.hpp"
#include "app/media/media.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::names_with;
using toolkit::testing::Harness;

std::size_t uploads_named(const Harness& h, const std::string& name) {
  std::size_t n = 0;
  for (const auto& u : const_cast<Harness&>(h).textures().uploads) n += u.name == name;
  return n;
}

std::string thumbnail_name(const MindMap& map) { return "thumbnail-" + std::to_string(map.id); }

// [SECTION] Redrawing

TEST(HomeThumbnail, RedrawsAfterItsMapChangesAndNotOtherwise) {
  HomeScreen s;
  MindMap& other_map = s.add("Other", 10);
  const std::uint64_t other = other_map.id;
  const NodeId other_child = *other_map.insert_child(other_map.root, std::nullopt, "Elsewhere");
  MindMap& plans_map = s.add("Plans", 0);
  const std::uint64_t plans = plans_map.id;
  const NodeId first = *plans_map.insert_child(plans_map.root, std::nullopt, "First");
  const NodeId second = *plans_map.insert_child(plans_map.root, std::nullopt, "Second");
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_EQ(uploads_named(h, thumbnail_name(*s.map(plans))), 1u);
  ASSERT_EQ(uploads_named(h, thumbnail_name(*s.map(other))), 1u);
  const MindMap before_edits = *s.map(plans);
  const auto* card = h.find("Open map: Plans");
  ASSERT_NE(card, nullptr);
  const ImVec2 over_card = card->rect.center();  // the newest map's card stays first

  using Change = std::function<void(MindMap& plans, MindMap& other)>;
  struct Case {
    const char* what;
    Change change;
    bool plans_redraws;
    bool other_redraws;
  };
  const std::vector<Case> cases{
      {"nothing", [](MindMap&, MindMap&) {}, false, false},
      {"favourite flag", [](MindMap& m, MindMap&) { m.favorite = true; }, false, false},
      {"modified time", [](MindMap& m, MindMap&) { m.modified += 60; }, false, false},
      {"topic text", [&](MindMap& m, MindMap&) { m.node_mut(first)->text = "First, and longer"; }, true, false},
      {"topic added", [&](MindMap& m, MindMap&) { (void)m.insert_child(second, std::nullopt, "Third"); }, true, false},
      {"topic folded", [&](MindMap& m, MindMap&) { m.node_mut(second)->collapsed = true; }, true, false},
      {"topic shape", [&](MindMap& m, MindMap&) { m.node_mut(first)->style.shape = TopicShape::Ellipse; }, true,
       false},
      {"connection", [&](MindMap& m, MindMap&) { (void)m.connect(first, second); }, true, false},
      {"layout mode", [](MindMap& m, MindMap&) { m.layout = LayoutMode::RightTree; }, true, false},
      {"renamed", [](MindMap& m, MindMap&) { m.set_title("Plans for spring"); }, true, false},
      {"undone to an earlier copy", [&](MindMap& m, MindMap&) { m = before_edits; }, true, false},
      {"the other map", [&](MindMap&, MindMap& o) { o.node_mut(other_child)->text = "Moved on"; }, false, true},
  };
  for (const Case& c : cases) {
    const std::size_t plans_before = uploads_named(h, thumbnail_name(*s.map(plans)));
    const std::size_t other_before = uploads_named(h, thumbnail_name(*s.map(other)));
    c.change(*s.map(plans), *s.map(other));
    // The pointer over the card changes how the card looks, not its thumbnail.
    h.move(over_card);
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(uploads_named(h, thumbnail_name(*s.map(plans))) - plans_before, c.plans_redraws ? 1u : 0u) << c.what;
    EXPECT_EQ(uploads_named(h, thumbnail_name(*s.map(other))) - other_before, c.other_redraws ? 1u : 0u) << c.what;
  }

  // The look is part of the picture: the dark palette redraws both.
  const std::size_t plans_before = uploads_named(h, thumbnail_name(*s.map(plans)));
  s.palette = Palette::dark_set();
  h.frame();
  EXPECT_EQ(uploads_named(h, thumbnail_name(*s.map(plans))), plans_before + 1);
  // Only the newest thumbnail of each map is alive.
  std::size_t thumbnails_live = 0;
  for (const auto& u : h.textures().uploads) {
    const bool released = std::find(h.textures().released.begin(), h.textures().released.end(), u.id) !=
                          h.textures().released.end();
    thumbnails_live += u.name.starts_with("thumbnail-") && !released;
  }
  EXPECT_EQ(thumbnails_live, 2u);
}

TEST(HomeThumbnail, FailedUploadPaintsTheMapAndTriesAgainOnTheNextChange) {
  HomeScreen s;
  MindMap& garden = s.add("Garden");
  const std::uint64_t id = garden.id;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.textures().fail = true;
  h.settle();
  const std::size_t draws_without = ImGui::GetDrawData()->TotalVtxCount;
  EXPECT_EQ(h.textures().find(thumbnail_name(garden)), nullptr);
  h.textures().fail = false;
  h.frame();
  EXPECT_EQ(h.textures().find(thumbnail_name(*s.map(id))), nullptr);  // nothing changed: no retry
  (void)s.map(id)->insert_child(s.map(id)->root, std::nullopt, "Beds");
  h.frame();
  EXPECT_NE(h.textures().find(thumbnail_name(*s.map(id))), nullptr);
  // Painted directly, the map took more than the one textured rectangle it takes now.
  EXPECT_GT(draws_without, static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount));
}

TEST(HomeThumbnail, PicturesTheMapInsideTheCardBand) {
  HomeScreen s;
  MindMap& map = s.add("Garden");
  for (const char* text : {"Beds", "Paths", "Pond"}) (void)map.insert_child(map.root, std::nullopt, text);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  const auto* upload = h.textures().find(thumbnail_name(map));
  ASSERT_NE(upload, nullptr);
  const toolkit::texture::RgbaImage& image = upload->image;
  // The card's band less its inset (252 - 8 by 136 - 8 points) at one pixel a point.
  ASSERT_EQ(image.width, 244u);
  ASSERT_EQ(image.height, 128u);
  EXPECT_TRUE(image.premultiplied);
  const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return image.pixels[(y * image.width + x) * 4 + 3]; };
  // Centred with room around it: the corners stay clear, the middle (the root) is painted.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {243u, 0u}, {0u, 127u}, {243u, 127u}}) EXPECT_EQ(alpha(x, y), 0) << x;
  EXPECT_EQ(alpha(122, 64), 255);
}

// [SECTION] Large images

// An 8000 × 8000 grey PNG of a gradient, written row by row (a few hundred KB).
std::vector<std::uint8_t> big_grey_png(std::uint32_t side) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto be32 = [&](std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<std::uint8_t> header;
  for (const std::uint32_t v : {side, side}) {
    header.insert(header.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey
  chunk("IHDR", header);
  std::vector<std::uint8_t> row(side + 1, 0);  // filter byte 0, then the samples
  for (std::uint32_t x = 0; x < side; ++x) row[x + 1] = static_cast<std::uint8_t>(x * 255 / side);
  std::vector<std::uint8_t> idat(1 << 16);
  std::vector<std::uint8_t> data;
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  for (std::uint32_t y = 0; y < side; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = idat.data();
      z.avail_out = static_cast<uInt>(idat.size());
      deflate(&z, flush);
      data.insert(data.end(), idat.data(), idat.data() + (idat.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", data);
  chunk("IEND", {});
  return out;
}

TEST(HomeImages, EightHugePicturesReachTheFirstFrameAndDecodeInTheBackground) {
  const std::vector<std::uint8_t> png = big_grey_png(8000);
  HomeScreen s;
  for (int i = 0; i < 8; ++i) {
    MindMap& map = s.add("Photos " + std::to_string(i), i);
    const NodeId topic = *map.insert_child(map.root, std::nullopt, "Picture");
    const AssetId asset = map.add_asset(Asset{"photo.png", "image/png", png});
    map.node_mut(topic)->image = TopicImage{asset, 8000, 8000, ImageSize::Medium, std::nullopt};
  }
  // All maps: no hero above the cards, so all eight stand in the first screenful.
  s.state.section = HomeSection::AllMaps;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.frame();

  // The first frame shows every card with its thumbnail and decoded nothing itself: each
  // picture is with the background decoder (or already done there).
  EXPECT_EQ(names_with(h, "Open map: ").size(), 8u);
  const std::shared_ptr<media::Cache> images = media::cache(h.ctx());
  const media::Cache::Stats first = images->stats();
  EXPECT_EQ(first.decoded_here, 0u);
  EXPECT_EQ(first.pending + first.decoded_background, 8u);
  std::size_t thumbnails = 0;
  for (const auto& u : h.textures().uploads) thumbnails += u.name.starts_with("thumbnail-");
  EXPECT_EQ(thumbnails, 8u);

  // A generous bound against a hang; the decodes take what they take.
  ASSERT_TRUE(images->wait_for_decodes(std::chrono::minutes(5)));
  h.frame();
  const media::Cache::Stats done = images->stats();
  EXPECT_EQ(done.decoded_background, 8u);
  EXPECT_EQ(done.pending, 0u);
  // Previews, not 8000 × 8000: reduced by 6 to 1334 × 1334, all eight within the budget.
  EXPECT_EQ(done.held, 8ull * 1334 * 1334 * 4);
  EXPECT_LE(done.peak, done.budget);
  // The placeholders kept the pictures' room, so no thumbnail had to be drawn again.
  thumbnails = 0;
  for (const auto& u : h.textures().uploads) thumbnails += u.name.starts_with("thumbnail-");
  EXPECT_EQ(thumbnails, 8u);
}

}  // namespace
}  // namespace vornalith
