// The attachment card and the image lightbox: their rules as tables (text preview, page
// count, sizes, placement, the lightbox's fit and zoom, the download name) and their
// frames through the headless harness (buttons by accessible name, Escape, Remove with
// undo, a card whose index now names another file, a viewer's Remove, the lightbox's
// zoom by wheel, buttons and double-click, downloads and an image that does not decode).
#include "app/editor/files.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/media/codec.hpp"
#include "app/media/media.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::topic;
using toolkit::Rect;
using toolkit::input::Key;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// [SECTION] Rules

TEST(FilesRules, PdfPagesCountPageObjectsButNotTheirTree) {
  struct Case {
    const char* data;
    std::size_t pages;
  };
  const Case cases[] = {
      {"<< /Type /Pages /Kids [] >> << /Type/Page >> << /Type/Page >>", 2},
      {"<< /Type /Page >>", 1},
      {"<< /Type\n\r\t\f /Page >>", 1},
      {"<< /Type /Pages >>", 0},
      {"%PDF-1.4 nothing here", 0},
      {"/Type /Page", 1},      // the data ends right after "/Page"
      {"/Type /Pag", 0},       // cut inside the word
      {"/Type", 0},            // cut right after the key
      {"/Type/Pagesx/Type/Page", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(files::pdf_pages(bytes(c.data)), c.pages) << c.data;
}

TEST(FilesRules, SizeText) {
  EXPECT_EQ(files::size_text(0), "0 B");
  EXPECT_EQ(files::size_text(1023), "1023 B");
  EXPECT_EQ(files::size_text(1024), "1 KB");
  EXPECT_EQ(files::size_text(1048575), "1024 KB");
  EXPECT_EQ(files::size_text(1048576), "1.0 MB");
}

TEST(FilesRules, TextPreview) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\n";
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));

  struct Case {
    std::string data;
    std::string preview;
  };
  const Case cases[] = {
      {twenty, twelve},
      {"a\tb", "a    b"},
      {"one\r\ntwo\r\n", "one\ntwo"},
      {"a\rb", "a\xEF\xBF\xBD" "b"},                       // a carriage return inside a line
      {std::string("nul\0end", 7), "nul\xEF\xBF\xBD" "end"},
      {"bell\x07 del\x7F", "bell\xEF\xBF\xBD del\xEF\xBF\xBD"},
      {"c1 \xC2\x85!", "c1 \xEF\xBF\xBD!"},                  // U+0085, a C1 control
      {"bad \xFF\xFE ok", "bad \xEF\xBF\xBD\xEF\xBF\xBD ok"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\n\nb", "a\n\nb"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(files::text_preview(bytes(c.data)), c.preview) << c.data;
}

TEST(FilesRules, TextPreviewReadsOnlyTheFirst4096BytesAndCutsACharacterOnce) {
  // 4095 ASCII bytes, then "€" (three bytes) straddling the limit: one U+FFFD for it.
  std::string data(4095, 'x');
  data += "\xE2\x82\xAC tail that is never read";
  const std::string preview = files::text_preview(bytes(data));
  EXPECT_EQ(preview, std::string(4095, 'x') + "\xEF\xBF\xBD");

  // Exactly at the limit nothing is cut.
  std::string whole(4093, 'y');
  whole += "\xE2\x82\xAC";
  EXPECT_EQ(files::text_preview(bytes(whole + "zz")), whole);
}

TEST(FilesRules, CardPlacement) {
  const Rect content{{0, 0}, {1000, 800}};
  const ImVec2 size{316, 260};
  // Room below: 8 points under the badge, centred on it.
  files::CardPlace p = files::place_card({{400, 100}, {420, 116}}, size, content);
  EXPECT_TRUE(p.below);
  EXPECT_FLOAT_EQ(p.pos.y, 124);
  EXPECT_FLOAT_EQ(p.pos.x, 410 - 158);
  // Near the bottom: above, its bottom 8 points over the badge.
  p = files::place_card({{400, 700}, {420, 716}}, size, content);
  EXPECT_FALSE(p.below);
  EXPECT_FLOAT_EQ(p.pos.y, 700 - 8 - 260);
  // Near the right edge: pushed left to end 8 points inside.
  p = files::place_card({{980, 100}, {996, 116}}, size, content);
  EXPECT_FLOAT_EQ(p.pos.x + size.x, 992);
  // Near the left edge, and in a content narrower than the card: 8 points from the left.
  EXPECT_FLOAT_EQ(files::place_card({{0, 100}, {10, 116}}, size, content).pos.x, 8);
  EXPECT_FLOAT_EQ(files::place_card({{50, 10}, {60, 20}}, size, {{20, 0}, {300, 800}}).pos.x, 28);
}

TEST(FilesRules, Opening) {
  EXPECT_FLOAT_EQ(files::opening(10, 10, false), 0);
  EXPECT_FLOAT_EQ(files::opening(10, 10.1, false), 0.875f);  // 1 − 0.5³
  EXPECT_FLOAT_EQ(files::opening(10, 10.3, false), 1);
  EXPECT_FLOAT_EQ(files::opening(10, 10, true), 1);
}

TEST(FilesRules, LightboxFitZoomAndPercent) {
  // 4000 × 3000 pixels at 2 pixels per point in 1280 × 820 points.
  const float fit = files::lightbox_fit({1280, 820}, {2000, 1500});
  EXPECT_NEAR(fit, 676.0 / 1500.0, 1e-6);
  EXPECT_NEAR(files::lightbox_max_zoom(fit), 8.875, 1e-3);
  EXPECT_EQ(files::lightbox_percent(1, fit, 2), "90%");
  // A small image: fit capped at 2, real size 0.5, zoom at most 4.
  EXPECT_FLOAT_EQ(files::lightbox_fit({1280, 820}, {100, 80}), 2);
  EXPECT_FLOAT_EQ(files::lightbox_max_zoom(2), 4);

  // Zooming keeps the point under the anchor in place.
  files::Lightbox lb;
  const ImVec2 c{640, 410};
  files::zoom_lightbox(lb, 2, {740, 410}, c);
  EXPECT_FLOAT_EQ(lb.pan.x, -100);
  EXPECT_FLOAT_EQ(lb.pan.y, 0);
  files::zoom_lightbox(lb, 1, {740, 410}, c);
  EXPECT_FLOAT_EQ(lb.pan.x, 0);
}

TEST(FilesRules, DownloadName) {
  struct Case {
    const char* name;
    const char* mime;
    const char* offered;
  };
  const Case cases[] = {
      {"image.png", "image/png", "Image.png"},   {"Sunset.jpeg", "image/jpeg", "Sunset.jpg"},
      {"holiday.jpeg", "image/jpeg", "holiday.jpg"}, {"", "image/gif", "Image.gif"},
      {"  .bmp", "image/bmp", "Image.bmp"},      {"photo", "image/webp", "photo.webp"},
      {"scan.v2.tiff", "image/tiff", "scan.v2.img"}, {"Image.png", "image/png", "Image.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files::download_name(Asset{c.name, c.mime, {}}), c.offered) << c.name;
}

// [SECTION] The card

// Plan with three attachments on Alpha (a.txt, b.pdf, c.txt) and, on Beta, one whose
// bytes have not arrived.
MindMap files_map() {
  MindMap map = testing::plan_map();
  const NodeId alpha = topic(map, "Alpha");
  const auto attach = [&](NodeId id, std::string name, std::string mime, std::string data, std::uint64_t recorded) {
    const AssetId asset = map.add_asset(Asset{name, mime, bytes(data)});
    map.node_mut(id)->attachments.push_back(Attachment{asset, name, mime, recorded});
  };
  attach(alpha, "a.txt", "text/plain", "first\tline\nsecond", 17);
  attach(alpha, "b.pdf", "application/pdf", "/Type /Pages /Type/Page /Type/Page", 1048576);
  // Recorded as far larger than the bytes held: the preview reads only what is there.
  attach(alpha, "c.txt", "text/plain", "short", std::uint64_t{1} << 40);
  map.node_mut(topic(map, "Beta"))->attachments.push_back(Attachment{0xABCDEF, "later.zip", "application/zip", 10});
  return map;
}

class Card : public testing::EditorFrames {
 protected:
  Card() : EditorFrames(files_map()) {}
  void SetUp() override { h.settle(); }

  void open(std::string_view topic_text, std::size_t index) {
    editor.files.popover = files::Popover{true, topic(map, topic_text), index, h.now()};
    h.settle();
  }
  bool is_open() const { return editor.files.popover && editor.files.popover->open; }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const Toast& t : editor.toasts()) out.push_back(t.text);
    return out;
  }
};

TEST_F(Card, ALongNameIsNamedAsItReadsWithTheFullNameAsTooltip) {
  const std::string full = "Quarterly planning notes for the whole team, final version.txt";
  map.node_mut(topic(map, "Alpha"))->attachments[0].name = full;
  open("Alpha", 0);
  const toolkit::a11y_recorder::Node* label = nullptr;
  for (const toolkit::a11y_recorder::Node& n : h.ctx().a11y().nodes())
    if (n.role == toolkit::a11y_recorder::Role::Label && n.tooltip == full) label = &n;
  ASSERT_NE(label, nullptr);
  EXPECT_NE(label->name, full);
  EXPECT_TRUE(label->name.ends_with("\u2026.txt")) << label->name;
}

TEST_F(Card, ShowsTheAttachmentWithItsButtons) {
  open("Alpha", 1);
  ASSERT_NE(h.find("File preview: b.pdf"), nullptr);
  ASSERT_NE(h.find("File contents"), nullptr);
  EXPECT_TRUE(h.find("Open file")->enabled);
  EXPECT_TRUE(h.find("Download file")->enabled);
  ASSERT_NE(h.find("Close preview"), nullptr);
  EXPECT_EQ(h.find("Close preview")->tooltip, "Close preview");
  EXPECT_EQ(h.find("Remove file")->tooltip, "Remove file");
  ASSERT_TRUE(editor.files.digest);
  EXPECT_EQ(editor.files.digest->pages, 2u);
  ASSERT_TRUE(editor.files.popover_size);
  EXPECT_GE(editor.files.popover_size->x, 316);

  ASSERT_TRUE(h.click("Close preview"));
  EXPECT_FALSE(is_open());
}

TEST_F(Card, TheOpeningFadesTheCardsFrameAndAReopenedCardKeepsItsSize) {
  open("Alpha", 1);
  ASSERT_TRUE(editor.files.popover_size);
  const ImVec2 size = *editor.files.popover_size;
  ASSERT_TRUE(h.click("Close preview"));
  // Opened again at this very time: its first frame is drawn at opacity 0.
  editor.files.popover = files::Popover{true, topic(map, "Alpha"), 1, h.now()};
  ASSERT_TRUE(editor.files.popover_size);
  h.frame();
  const auto* card = h.find("File preview: b.pdf");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(testing::vertices_in(card->rect, {palette.panel, palette.border}), 0u);
  h.settle();
  EXPECT_EQ(editor.files.popover_size->x, size.x);
  EXPECT_EQ(editor.files.popover_size->y, size.y);
}

TEST_F(Card, AnAssetNotYetReceivedDisablesOpenAndDownload) {
  open("Beta", 0);
  ASSERT_NE(h.find("File preview: later.zip"), nullptr);
  EXPECT_FALSE(h.find("Open file")->enabled);
  EXPECT_FALSE(h.find("Download file")->enabled);
  EXPECT_TRUE(h.find("Remove file")->enabled);
  ASSERT_TRUE(h.click("Open file"));
  EXPECT_TRUE(h.launcher().opened_paths.empty());
  EXPECT_TRUE(is_open());
}

TEST_F(Card, OpenAndDownloadFailuresAreToastedButACancelIsSilent) {
  open("Alpha", 0);
  h.launcher().error = "no application";
  ASSERT_TRUE(h.click("Open file"));
  ASSERT_EQ(h.launcher().opened_paths.size(), 1u);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't open a.txt: no application"});

  ASSERT_TRUE(h.click("Download file"));  // the panel is dismissed
  ASSERT_EQ(h.dialogs().save_requests, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(toasts().size(), 1u);

  // A folder that does not exist: the write fails.
  h.dialogs().save_answers.push_back(toolkit::Chosen{h.attachments_dir() / "missing" / "a.txt"});
  ASSERT_TRUE(h.click("Download file"));
  ASSERT_EQ(toasts().size(), 2u);
  EXPECT_TRUE(toasts()[1].starts_with("Couldn't open a.txt: ")) << toasts()[1];
}

TEST_F(Card, RemoveIsOneUndoStepAndClosesTheCard) {
  open("Alpha", 0);
  const std::size_t steps = undo_steps();
  ASSERT_TRUE(h.click("Remove file"));
  const Node& alpha = *map.node(topic(map, "Alpha"));
  ASSERT_EQ(alpha.attachments.size(), 2u);
  EXPECT_EQ(alpha.attachments[0].name, "b.pdf");
  EXPECT_EQ(undo_steps(), steps + 1);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Removed a.txt"});
  EXPECT_FALSE(is_open());

  with_edits([](Edits& e) { EXPECT_TRUE(e.undo()); });
  EXPECT_EQ(map.node(topic(map, "Alpha"))->attachments.size(), 3u);
}

TEST_F(Card, AViewersRemoveIsRefusedWithoutASuccessToast) {
  map.cloud = CloudLink{"cloud-1", "viewer"};
  open("Alpha", 0);
  ASSERT_TRUE(h.click("Remove file"));
  EXPECT_EQ(map.node(topic(map, "Alpha"))->attachments.size(), 3u);
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(is_open());
}

TEST_F(Card, ClosesWhenItsIndexNamesAnotherFileOrItsTopicVanishes) {
  open("Alpha", 1);  // b.pdf
  ASSERT_TRUE(is_open());
  // A remote change removes a.txt: index 1 now holds c.txt.
  map.remove_attachment(topic(map, "Alpha"), 0);
  h.settle();
  EXPECT_FALSE(editor.files.popover);
  EXPECT_EQ(h.find("File preview: c.txt"), nullptr);

  open("Alpha", 1);
  ASSERT_TRUE(is_open());
  with_edits([&](Edits& e) { e.edit([&](MindMap& m) { m.remove(topic(m, "Alpha")); }); });
  h.settle();
  EXPECT_FALSE(editor.files.popover);
}

TEST_F(Card, EscapeClosesItAndNothingElse) {
  select("Two");
  open("Alpha", 2);
  ASSERT_NE(h.find("File preview: c.txt"), nullptr);  // recorded far past its bytes
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(editor.selection.primary, topic(map, "Two"));
}

TEST_F(Card, TheDigestIsWorkedOutOncePerAsset) {
  open("Alpha", 0);
  ASSERT_TRUE(editor.files.digest);
  EXPECT_EQ(editor.files.digest->preview, "first    line\nsecond");
  // Later frames keep the digest they made: poison it and see it survive.
  editor.files.digest->preview = "kept";
  h.advance(1);
  h.move({5, 5});
  h.settle();
  EXPECT_EQ(editor.files.digest->preview, "kept");
}

// [SECTION] The lightbox

std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h) {
  image_codec::Image image;
  image.width = w;
  image.height = h;
  image.color = image_codec::ColorType::Rgba;
  image.samples.assign(std::size_t{w} * h * 4, 200);
  return *image_codec::encode_png(image).bytes;
}

MindMap image_map(std::vector<std::uint8_t> data, std::string name = "image.png") {
  MindMap map = testing::plan_map();
  const AssetId asset = map.add_asset(Asset{std::move(name), "image/png", std::move(data)});
  map.node_mut(topic(map, "Beta"))->image = TopicImage{asset, 100, 80, ImageSize::Medium, std::nullopt};
  return map;
}

class Box : public testing::EditorFrames {
 protected:
  explicit Box(MindMap m = image_map(png(100, 80))) : EditorFrames(std::move(m)) {}
  void SetUp() override {
    h.settle();
    editor.files.lightbox = files::Lightbox{topic(map, "Beta"), h.now(), {0, 0}, 1};
    h.advance(0.5);  // past the opening and its click grace
    h.settle();
  }
  float zoom() const { return editor.files.lightbox ? editor.files.lightbox->zoom : -1; }
  void double_click(ImVec2 at) {
    h.move(at);
    h.press();
    h.release();
    h.press();
    h.release();
    h.settle();
  }
};

TEST_F(Box, ShowsTheImageWithItsBarAndClosesOnEscape) {
  ASSERT_NE(h.find("Image preview"), nullptr);
  ASSERT_NE(h.find("100 \xC3\x97 80 \xC2\xB7 as shown in the topic"), nullptr);
  ASSERT_NE(h.find("Fit to window"), nullptr);
  EXPECT_EQ(h.find("Fit to window")->tooltip, "Fit to window");
  EXPECT_EQ(h.find("Download image")->tooltip, "");
  EXPECT_NE(h.textures().find("asset-large-1"), nullptr);

  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(editor.files.lightbox);
}

TEST_F(Box, ZoomButtonsWheelAndDoubleClick) {
  ASSERT_TRUE(h.click("Zoom into the image"));
  EXPECT_FLOAT_EQ(zoom(), 1.5f);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.click("Zoom into the image"));
  EXPECT_FLOAT_EQ(zoom(), 4);  // fit 2: real size 0.5, so at most 4
  ASSERT_TRUE(h.click("Zoom out of the image"));
  EXPECT_FLOAT_EQ(zoom(), 4 / 1.5f);
  ASSERT_TRUE(h.click("Fit to window"));
  EXPECT_FLOAT_EQ(zoom(), 1);

  // A wheel of 200 points at the centre: × e.
  h.move({500, 400});
  h.scroll({0, 4});
  h.settle();
  EXPECT_NEAR(zoom(), std::exp(1.0), 0.02);
  ASSERT_TRUE(h.click("Fit to window"));

  // Double-click at fit: to max(1 / fit, 2) = 2; again: back to fit.
  double_click({500, 400});
  EXPECT_FLOAT_EQ(zoom(), 2);
  double_click({500, 400});
  EXPECT_FLOAT_EQ(zoom(), 1);
  EXPECT_TRUE(editor.files.lightbox);  // clicks on the image never close it
}

TEST_F(Box, ABackdropClickClosesIt) {
  h.click_at({20, 780});
  EXPECT_FALSE(editor.files.lightbox);
}

TEST_F(Box, DownloadOffersTheCleanedNameAndToastsAFailure) {
  ASSERT_TRUE(h.click("Download image"));  // dismissed: nothing said
  EXPECT_EQ(h.dialogs().save_requests, std::vector<std::string>{"Image.png"});
  EXPECT_TRUE(editor.toasts().empty());
  h.dialogs().save_answers.push_back(toolkit::Chosen{h.attachments_dir() / "missing" / "Image.png"});
  ASSERT_TRUE(h.click("Download image"));
  ASSERT_EQ(editor.toasts().size(), 1u);
  EXPECT_TRUE(editor.toasts()[0].text.starts_with("Download failed: ")) << editor.toasts()[0].text;
}

TEST_F(Box, ClosesWhenTheImageVanishes) {
  with_edits([&](Edits& e) { e.edit([&](MindMap& m) { m.node_mut(topic(m, "Beta"))->image.reset(); }); });
  h.settle();
  EXPECT_FALSE(editor.files.lightbox);
}

TEST_F(Box, ClosingItLetsGoOfTheLargeTexturesOfImagesShownBefore) {
  const std::shared_ptr<media::Cache> cache = media::cache(h.ctx());
  const auto released = [&](ImTextureID id) {
    return std::find(h.textures().released.begin(), h.textures().released.end(), id) != h.textures().released.end();
  };
  const toolkit::testing::FakeTextures::Upload* first = h.textures().find("asset-large-1");
  ASSERT_NE(first, nullptr);
  const ImTextureID first_id = first->id;
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(released(first_id));  // the image just shown stays, for a reopening
  EXPECT_EQ(cache->stats().large, 1u);

  // The topic gets another image, shown and closed in turn.
  with_edits([&](Edits& e) {
    e.edit([&](MindMap& m) {
      const AssetId other = m.add_asset(Asset{"other.png", "image/png", png(60, 40)});
      m.node_mut(topic(m, "Beta"))->image = TopicImage{other, 60, 40, ImageSize::Medium, std::nullopt};
    });
  });
  editor.files.lightbox = files::Lightbox{topic(map, "Beta"), h.now(), {0, 0}, 1};
  h.advance(0.5);
  h.settle();
  EXPECT_EQ(cache->stats().large, 2u);
  const std::uint64_t held = cache->stats().held;
  h.key(Key::Escape);
  h.settle();
  ASSERT_FALSE(editor.files.lightbox);
  EXPECT_TRUE(released(first_id));
  EXPECT_EQ(cache->stats().large, 1u);
  EXPECT_EQ(held - cache->stats().held, 100u * 80 * 4);  // the budget no longer counts it
}

class BrokenBox : public Box {
 protected:
  BrokenBox() : Box(image_map(bytes("\x89PNG\r\n\x1a\n not really"), "Sunset.png")) {}
};

TEST_F(BrokenBox, ACorruptImageIsDecodedOnceAndAnyClickClosesIt) {
  const AssetHandle asset = map.assets.begin()->second;
  const std::optional<media::Cache::Large> large = media::cache(h.ctx())->large(asset);
  ASSERT_TRUE(large);  // the failure is remembered...
  EXPECT_FALSE(large->texture);
  EXPECT_EQ(h.find("Fit to window"), nullptr);
  // ...so later frames do not decode again: a texture set behind the cache's back stays.
  media::cache(h.ctx())->set_large(asset, media::Cache::Large{{}, 7, 7});
  h.move({500, 400});
  h.settle();
  EXPECT_EQ(media::cache(h.ctx())->large(asset)->width, 7u);

  h.click_at({500, 400});
  EXPECT_FALSE(editor.files.lightbox);
}

TEST(LargeTextures, ShrinkToTheLimitKeepingTheAspectRatio) {
  EXPECT_EQ(media::fit_within(100, 50, 8192), (std::pair<std::uint32_t, std::uint32_t>{100, 50}));
  EXPECT_EQ(media::fit_within(16384, 4096, 8192), (std::pair<std::uint32_t, std::uint32_t>{8192, 2048}));
  EXPECT_EQ(media::fit_within(100000, 10, 8192), (std::pair<std::uint32_t, std::uint32_t>{8192, 1}));

  // A flat colour stays that colour; a two-tone image averages.
  toolkit::texture::RgbaImage flat{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 90)};
  const std::optional<toolkit::texture::RgbaImage> half = media::shrink_triangle(flat, 2, 1);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->pixels, std::vector<std::uint8_t>(2 * 4, 90));
  toolkit::texture::RgbaImage two{2, 1, {0, 0, 0, 255, 200, 200, 200, 255}};
  const std::optional<toolkit::texture::RgbaImage> one = media::shrink_triangle(two, 1, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pixels, (std::vector<std::uint8_t>{100, 100, 100, 255}));
  EXPECT_FALSE(media::shrink_triangle(two, 3, 1));
}

}  // namespace
}  // namespace vornalith::editor
