// The cards' thumbnails: drawn once per version of what they show and reused, redrawn
// after their map (or the look) changes and not otherwise; large maps' thumbnails made on
// the worker (placeholder first, then the picture the frame would have made, made again
// for a map edited meanwhile; a map opened meanwhile waits for the worker's text sizes
// instead of measuring itself); and a library of large images reaching home's first
// frame while the images decode in the background.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/home/home.hpp"
#include "app/home/internal.hpp"
#include "app/media/media.hpp"
#include "app/render/render.hpp"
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

// [SECTION] Thumbnails made on the worker

// A map large enough for the worker, with what changes a topic's size or shape: long
// wrapped texts, bold, text sizes, shapes, numbering, a folded branch, a floating topic
// with children and a connection.
MindMap& large_map(HomeScreen& s, std::string title, std::size_t topics) {
  MindMap& map = s.add(std::move(title));
  std::vector<NodeId> listed{map.root};
  for (std::size_t i = 1; i < topics; ++i) {
    std::string text = "Topic " + std::to_string(i);
    if (i % 7 == 0) text += " with a longer text that wraps over more than one row of its box";
    const NodeId id = *map.insert_child(listed[(i - 1) / 5], std::nullopt, std::move(text));
    listed.push_back(id);
    Node& n = *map.node_mut(id);
    n.style.bold = i % 11 == 0;
    n.style.text_size = static_cast<TextSize>(i % 4);
    n.style.shape = static_cast<TopicShape>(i % 9);
    n.numbered = i % 13 == 0;
    n.collapsed = i % 97 == 0;
  }
  const NodeId floating = *map.insert_child(map.root, std::nullopt, "Floating");
  std::erase(map.node_mut(map.root)->children, floating);
  map.node_mut(floating)->parent.reset();
  map.node_mut(floating)->float_pos = FloatPos{-900, 700};
  (void)map.insert_child(floating, std::nullopt, "Under the floating topic");
  (void)map.connect(listed[3], listed[40]);
  return map;
}

const toolkit::testing::FakeTextures::Upload* last_upload(Harness& h, const std::string& name) {
  const toolkit::testing::FakeTextures::Upload* last = nullptr;
  for (const auto& u : h.textures().uploads)
    if (u.name == name) last = &u;
  return last;
}

bool drawn(ImTextureID texture) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer)
      if (cmd.TextureId == texture && cmd.ElemCount > 0) return true;
  return false;
}

// Vertices of the placeholder's dots (the dim colour at half strength) inside `rect`.
std::size_t placeholder_vertices(const Palette& palette, const toolkit::Rect& rect) {
  const ImU32 dots = palette::at(palette.dim, 0.5f);
  std::size_t n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
      n += v.col == dots && v.pos.x >= rect.min.x && v.pos.x <= rect.max.x && v.pos.y >= rect.min.y &&
           v.pos.y <= rect.max.y;
  return n;
}

// Frames until the worker is idle and its results are in, and then one more.
void finish_thumbnails(Harness& h) {
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(home::detail::wait_for_thumbnails(h.ctx(), std::chrono::minutes(5)));  // against a hang
    h.settle();
  }
}

const ImVec2 kBand{244, 128};  // the card's band less its inset, in points

TEST(HomeThumbnailWorker, ALargeMapShowsThePlaceholderThenThePictureTheFrameMakes) {
  HomeScreen s;
  const MindMap& map = large_map(s, "Atlas", 1500);
  const std::string name = thumbnail_name(map);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.frame();
  const auto* card = h.find("Open map: Atlas");
  ASSERT_NE(card, nullptr);
  const toolkit::Rect band{card->rect.min, {card->rect.max.x, card->rect.min.y + 136}};
  // The first frame shows the card at once, with the placeholder in its band.
  EXPECT_EQ(last_upload(h, name), nullptr);
  EXPECT_GT(placeholder_vertices(s.palette, band), 0u);

  finish_thumbnails(h);
  const auto* upload = last_upload(h, name);
  ASSERT_NE(upload, nullptr);
  EXPECT_TRUE(drawn(upload->id));
  EXPECT_EQ(placeholder_vertices(s.palette, band), 0u);
  std::size_t uploads = 0;
  for (const auto& u : h.textures().uploads) uploads += u.name == name;
  EXPECT_EQ(uploads, 1u);
  const toolkit::texture::RgbaImage here = home::detail::thumbnail_image(h.ctx(), *s.map(map.id), kBand, s.palette);
  EXPECT_EQ(upload->image.width, here.width);
  EXPECT_EQ(upload->image.height, here.height);
  EXPECT_TRUE(upload->image.pixels == here.pixels);
}

// Home going away (the app's exit takes the UI context down) while a picture is under
// way stops the worker at its layout's next check and joins it: no thread is left to
// shape text while the process's exit frees the text libraries' data.
TEST(HomeThumbnailWorker, AWorkerMidPictureIsStoppedAndJoinedWhenHomeGoes) {
  HomeScreen s;
  (void)large_map(s, "Atlas", 1500);
  ASSERT_EQ(home::detail::thumbnail_threads(), 0u);
  home::detail::hold_thumbnail_worker(true);
  struct Release {
    ~Release() { home::detail::hold_thumbnail_worker(false); }
  } release;
  std::optional<Harness> h(std::in_place, [&](toolkit::Context& ctx) { s.frame(ctx); });
  h->frame();
  ASSERT_EQ(home::detail::pending_thumbnails(h->ctx()), 1u);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);  // against a hang
  while (!home::detail::thumbnail_worker_held() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(home::detail::thumbnail_worker_held());
  EXPECT_EQ(home::detail::thumbnail_threads(), 1u);
  h.reset();  // still held: only the stop lets the worker go
  EXPECT_EQ(home::detail::thumbnail_threads(), 0u);
}

TEST(HomeThumbnailWorker, AMapEditedWhileItsThumbnailIsMadeGetsAFreshOne) {
  HomeScreen s;
  const std::uint64_t id = large_map(s, "Atlas", 3000).id;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.frame();  // the worker starts on the map as it is now
  const MindMap before = *s.map(id);
  MindMap& map = *s.map(id);
  for (int i = 0; i < 8; ++i) (void)map.insert_child(map.root, std::nullopt, "Added while the worker draws");
  map.node_mut(map.root)->style.shape = TopicShape::Hexagon;
  finish_thumbnails(h);

  const auto* upload = last_upload(h, thumbnail_name(map));
  ASSERT_NE(upload, nullptr);
  EXPECT_TRUE(drawn(upload->id));
  const toolkit::texture::RgbaImage edited = home::detail::thumbnail_image(h.ctx(), map, kBand, s.palette);
  const toolkit::texture::RgbaImage old = home::detail::thumbnail_image(h.ctx(), before, kBand, s.palette);
  ASSERT_FALSE(edited.pixels == old.pixels);
  EXPECT_TRUE(upload->image.pixels == edited.pixels);
}

// A topic image the worker has no answer for: the cache is asked on the UI thread, and
// the thumbnail keeps the image's room as the frame's own picture does.
TEST(HomeThumbnailWorker, ATopicImageKeepsItsRoomInAWorkersPicture) {
  HomeScreen s;
  MindMap& map = large_map(s, "Atlas", 1500);
  const std::vector<std::uint8_t> png = big_grey_png(64);
  const AssetId asset = map.add_asset(Asset{"photo.png", "image/png", png});
  const NodeId pictured = map.node(map.root)->children[2];
  map.node_mut(pictured)->image = TopicImage{asset, 900, 600, ImageSize::Large, std::nullopt};
  const std::uint64_t id = map.id;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.frame();
  finish_thumbnails(h);

  const auto* upload = last_upload(h, thumbnail_name(*s.map(id)));
  ASSERT_NE(upload, nullptr);
  MindMap without = *s.map(id);
  without.node_mut(pictured)->image.reset();
  const toolkit::texture::RgbaImage here = home::detail::thumbnail_image(h.ctx(), *s.map(id), kBand, s.palette);
  ASSERT_FALSE(here.pixels == home::detail::thumbnail_image(h.ctx(), without, kBand, s.palette).pixels);
  EXPECT_TRUE(upload->image.pixels == here.pixels);
}

// `laid_out` has the boxes of a layout of `map` that measures every text on the UI thread.
void expect_measured_layout(Harness& h, const MindMap& map, const Palette& palette, const render::MapLayout& laid_out) {
  h.ctx().text().clear_caches();
  const render::MapLayout measured = render::layout_map(h.ctx(), map, std::nullopt, palette);
  ASSERT_EQ(laid_out.boxes.size(), measured.boxes.size());
  for (const auto& [topic, box] : measured.boxes) {
    const LayoutBox* other = laid_out.box(topic);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->x == box.x && other->y == box.y && other->w == box.w && other->h == box.h);
  }
}

// The worker's text sizes reach the UI's text system: laying the map out there, as
// opening it does, lays out no text and gives the boxes of a layout that measures; once
// the fonts change they are no answer.
TEST(HomeThumbnailWorker, OpeningTheMapUsesTheSizesTheWorkerMeasured) {
  for (const bool fonts_change : {false, true}) {
    SCOPED_TRACE(fonts_change ? "the system fonts arrived" : "the same fonts");
    HomeScreen s;
    const std::uint64_t id = large_map(s, "Atlas", 1500).id;
    Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
    h.frame();
    finish_thumbnails(h);
    if (fonts_change) h.ctx().text().load_system_fonts_now();
    const std::size_t layouts = h.ctx().text().stats().layouts;
    const render::MapLayout opened = render::layout_map(h.ctx(), *s.map(id), std::nullopt, s.palette);
    EXPECT_EQ(h.ctx().text().stats().layouts > layouts, fonts_change);
    expect_measured_layout(h, *s.map(id), s.palette, opened);
  }
}

// A canvas opened while the worker still measures its map for the card's picture, or
// once the picture is made: it lays out no text and no map itself, whether the worker
// finishes before its first frame or long after (the UI thread measuring the whole map
// once more stalled the window for seconds and kept every text twice), and its own
// worker, which lays the map out, measures none of the texts the picture's worker did.
// The result is the layout a canvas that measures everything gets.
TEST(HomeThumbnailWorker, ACanvasOpenedEarlyOrLateMeasuresNothingTwice) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "opened while the picture is made" : "opened once the picture is made");
    HomeScreen s;
    const std::uint64_t id = large_map(s, "Atlas", 3000).id;
    render::CanvasCache canvas;
    bool opened = false;
    std::size_t measured_here = 0;
    Harness h([&](toolkit::Context& ctx) {
      if (!opened) {
        s.frame(ctx);
        return;
      }
      const std::size_t before = ctx.text().stats().layouts;
      if (!canvas.awaits_layout(ctx, *s.map(id), std::nullopt, s.palette))
        (void)canvas.update(ctx, *s.map(id), std::nullopt, s.palette);
      measured_here += ctx.text().stats().layouts - before;
    });
    h.frame();  // home: the worker starts on the map
    if (!early) finish_thumbnails(h);
    opened = true;
    for (int i = 0; i < 12 && canvas.layout().boxes.empty(); ++i) {
      h.frame();
      ASSERT_TRUE(home::detail::wait_for_thumbnails(h.ctx(), std::chrono::minutes(5)));  // against a hang
      ASSERT_TRUE(canvas.wait_for_worker(std::chrono::minutes(5)));
    }
    EXPECT_LE(measured_here, 1u);  // the canvas's probe of the fonts; none of the 3,000 topics
    EXPECT_EQ(canvas.stats().walks_here, 0u);
    EXPECT_EQ(canvas.stats().worker_texts, 0u);
    EXPECT_EQ(canvas.last_work(), render::CanvasCache::Work::Adopted);
    expect_measured_layout(h, *s.map(id), s.palette, canvas.layout());
  }
}

// While the map's text is measured elsewhere the editor says that it is opening the map
// (and keeps the way home), lays nothing out and keeps turning its spinner; once the
// sizes are in and the canvas's worker laid the map out, the map shows, fitted to the
// view. An edited map is no longer the one being measured: the canvas's worker lays it
// out without waiting for the picture.
TEST(HomeThumbnailWorker, TheEditorShowsItIsOpeningTheMapUntilItsSizesAreIn) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "the map was edited meanwhile" : "the map as it is measured");
    HomeScreen s;
    const std::uint64_t id = large_map(s, "Atlas", 1500).id;
    editor::Editor ed = editor::Editor::create(id, s.map(id)->root);
    bool opened = false;
    Harness h([&](toolkit::Context& ctx) {
      if (!opened) {
        s.frame(ctx);
        return;
      }
      toolkit::testing::RootWindow root;
      (void)ed.ui(ctx, {{0, 0}, {1000, 800}}, *s.map(id), s.palette, true, false, nullptr, nullptr);
    });
    h.frame();  // home: the worker starts on the map
    // The worker is held at work, however fast it is, until the test lets it finish.
    render::MeasuredElsewhere& elsewhere = render::measured_elsewhere(h.ctx());
    ASSERT_TRUE(elsewhere.pending);
    bool held = true;
    const std::size_t measured_topics = s.map(id)->nodes.size();
    elsewhere.pending = [&, worker = elsewhere.pending](const MindMap& map) {
      return worker(map) || (held && map.nodes.size() == measured_topics);
    };
    if (edited) (void)s.map(id)->insert_child(s.map(id)->root, std::nullopt, "Added before opening");
    opened = true;
    h.frame();
    h.frame();
    if (!edited) {
      EXPECT_NE(h.find("Opening map\u2026"), nullptr);
      EXPECT_TRUE(ed.canvas().layout().boxes.empty());
    }
    EXPECT_NE(h.find("Back to all maps"), nullptr);
    ASSERT_TRUE(ed.canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
    h.frame();
    h.frame();
    EXPECT_EQ(h.find("Opening map\u2026") != nullptr, !edited);
    EXPECT_EQ(ed.canvas().layout().boxes.empty(), !edited);

    held = false;
    ASSERT_TRUE(home::detail::wait_for_thumbnails(h.ctx(), std::chrono::minutes(5)));  // against a hang
    for (int i = 0; i < 10 && h.find("Opening map\u2026") != nullptr; ++i) {
      h.frame();
      ASSERT_TRUE(ed.canvas().wait_for_worker(std::chrono::minutes(5)));
    }
    h.settle();
    EXPECT_EQ(h.find("Opening map\u2026"), nullptr);
    EXPECT_EQ(ed.canvas().layout().boxes.size(),
              render::layout_map(h.ctx(), *s.map(id), std::nullopt, s.palette).boxes.size());
    EXPECT_FALSE(ed.view.fit_request);
  }
}

}  // namespace
}  // namespace vornalith
