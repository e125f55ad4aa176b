// The Export menu: file stems and names, the four exports through the save panel with
// their toasts, a dismissed panel, a failing write, raster errors, and the Markdown copy.
#include "tests/support/temp_folder.hpp"
#include "app/editor/export_menu.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/editor/editor.hpp"
#include "app/media/codec.hpp"
#include "app/platform/platform.hpp"
#include "core/library.hpp"
#include "core/unicode.hpp"
#include "tests/app/editor/frames.hpp"
#include "tests/app/editor/gate.hpp"
#include "tests/support/file_size_limit.hpp"

namespace vornalith::editor::toolbar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// [SECTION] Stems

TEST(ExportStem, MapsEveryCharacterToOne) {
  const struct {
    std::string title;
    std::string stem;
  } cases[] = {
      {"Q3 plan: goals/risks", "Q3 plan- goals-risks"},
      {"", "Vornalith map"},
      {"???", "Vornalith map"},
      {"  ", "Vornalith map"},
      {"🚀 Launch", " Launch"},  // the "-" trim uncovers the space, which stays
      {"Café 地图 ²", "Café 地图 ²"},
      {"Plan №5", "Plan -5"},
      {"a\tb\nc", "a-b-c"},
      {"snake_case-name", "snake_case-name"},
      {"Ⅻ roman", "Ⅻ roman"},  // a letter number stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_stem(c.title), c.stem) << c.title;
  }
  EXPECT_EQ(export_file_name("Q3 plan: goals/risks", ExportKind::Png), "Q3 plan- goals-risks.png");
  EXPECT_EQ(export_file_name("Q3 plan: goals/risks", ExportKind::Pdf), "Q3 plan- goals-risks.pdf");
  EXPECT_EQ(export_file_name("Q3 plan: goals/risks", ExportKind::Markdown), "Q3 plan- goals-risks.md");
  EXPECT_EQ(export_file_name("Q3 plan: goals/risks", ExportKind::Json), "Q3 plan- goals-risks.vornalith.json");
}

// A long title would make a name the file system refuses; the stem is cut so that every
// export's name fits in 255 bytes, at a character boundary.
TEST(ExportStem, LongTitlesFitTheFileSystem) {
  std::string cjk;
  for (int i = 0; i < 300; ++i) cjk += "地";  // three bytes each
  for (const std::string& title : {std::string(300, 'a'), cjk, std::string(239, 'a') + "地图"}) {
    const std::string name = export_file_name(title, ExportKind::Json);
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    EXPECT_TRUE(name.ends_with(".vornalith.json"));
    EXPECT_TRUE(unicode::is_valid_utf8(name));
    EXPECT_GE(name.size(), kMaxFileNameBytes - 2);  // cut, not emptied
  }
  // A title that fits is not touched.
  EXPECT_EQ(export_stem(std::string(240, 'b')), std::string(240, 'b'));
}

// [SECTION] Raster errors

TEST(EncodeRaster, ShortOrMissingRasterIsAnError) {
  const auto short_raster = [] {
    return exports::Rasterized{exports::Raster{Bytes(2 * 2 * 4 - 1, 255), 2, 2}, {}};
  };
  for (ExportKind kind : {ExportKind::Png, ExportKind::Pdf}) {
    const ExportBytes short_one = encode_raster(short_raster(), kind, "t");
    EXPECT_FALSE(short_one.bytes);
    EXPECT_EQ(short_one.error, "bad raster size");
    const ExportBytes missing = encode_raster(exports::Rasterized{std::nullopt, "no memory"}, kind, "t");
    EXPECT_FALSE(missing.bytes);
    EXPECT_EQ(missing.error, "no memory");
  }
  const ExportBytes pdf = encode_raster(exports::Rasterized{exports::Raster{Bytes(2 * 1 * 4, 9), 2, 1}, {}},
                                        ExportKind::Pdf, "t");
  ASSERT_TRUE(pdf.bytes);
  EXPECT_EQ(std::string(pdf.bytes->begin(), pdf.bytes->begin() + 8), "%PDF-1.4");
}

// [SECTION] Exports through the menu

// A folder of the test's own, removed at its end.
class TempDir : public vornalith::testing::TempFolder {
 public:
  TempDir() : TempFolder("export") {}
};

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path& path) {
  const Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// The editor over a map, with the menu's contents open in a window of their own beside
// the canvas, as the toolbar's drop-down shows them.
class ExportMenu : public testing::EditorFrames {
 protected:
  ExportMenu() {
    h.set_ui([this](toolkit::Context& ctx) {
      run(ctx);
      ImGui::SetNextWindowPos({760, 40});
      ImGui::Begin("export menu", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
      export_menu(editor, ctx, map, palette);
      ImGui::End();
    });
    h.settle();
  }

  // Clicks the menu item with the save panel answering `path`, and runs frames until the
  // file is built and saved.
  void export_to(std::string_view item, const fs::path& path) {
    h.dialogs().save_answers.push_back(toolkit::Chosen{path});
    ASSERT_TRUE(h.click(item)) << item;
    finish();
  }
  // Runs frames until the export is built and its file written.
  void finish() { ASSERT_TRUE(testing::frames_until(h, [&] { return !editor.exports.under_way(); })); }
  // From now on the export's worker waits at the gate returned before it builds the file.
  std::shared_ptr<testing::Gate> hold_builds() {
    auto gate = std::make_shared<testing::Gate>();
    editor.exports.build = [gate](ExportSource source, const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      return build_export(std::move(source), cancelled);
    };
    return gate;
  }

  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : editor.toasts()) out.push_back(t.text);
    return out;
  }

  TempDir dir;
};

// The PNG is the raster as an 8-bit RGBA file at the raster's size; neither focus mode
// nor the canvas's zoom changes it.
TEST_F(ExportMenu, PngDecodesAtTheRasterSizeWhateverTheView) {
  const fs::path first = dir.path() / "first.png";
  export_to("Export PNG image", first);
  EXPECT_EQ(h.dialogs().save_requests, std::vector<std::string>{"Plan.png"});
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Exported PNG"});
  const image_codec::Decoded png = image_codec::decode(read_bytes(first));
  ASSERT_TRUE(png.image) << png.error;
  EXPECT_EQ(png.image->color, image_codec::ColorType::Rgba);
  EXPECT_EQ(png.image->depth, 8);
  const exports::Rasterized raster = exports::rasterize(h.ctx(), map, palette);
  ASSERT_TRUE(raster.raster);
  EXPECT_EQ(png.image->width, raster.raster->width);
  EXPECT_EQ(png.image->height, raster.raster->height);
  EXPECT_EQ(png.image->samples, raster.raster->bytes);

  editor.view.focus = testing::topic(map, "Alpha");
  editor.view.zoom = 3;
  h.settle();
  const fs::path second = dir.path() / "second.png";
  export_to("Export PNG image", second);
  EXPECT_EQ(read_bytes(second), read_bytes(first));
}

TEST_F(ExportMenu, DarkModeHasTheDarkBackground) {
  palette = Palette::dark_set();
  h.settle();
  export_to("Export PNG image", dir.path() / "dark.png");
  const image_codec::Decoded png = image_codec::decode(read_bytes(dir.path() / "dark.png"));
  ASSERT_TRUE(png.image) << png.error;
  const std::uint8_t* corner = png.image->samples.data();
  EXPECT_EQ(IM_COL32(corner[0], corner[1], corner[2], corner[3]), palette.window);
}

TEST_F(ExportMenu, PdfIsOnePageWithTheTitle) {
  const fs::path path = dir.path() / "plan.pdf";
  export_to("Export PDF document", path);
  EXPECT_EQ(h.dialogs().save_requests, std::vector<std::string>{"Plan.pdf"});
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Exported PDF"});
  const std::string pdf = read_text(path);
  ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  EXPECT_NE(pdf.find("/Title (Plan)"), std::string::npos);
  const platform::ProcessResult info =
      platform::run_process({"pdfinfo", path.string()}, {.capture_output = true, .timeout = std::chrono::seconds(20)});
  if (info.state == platform::ProcessResult::State::NotStarted) GTEST_SKIP() << "pdfinfo is not installed";
  EXPECT_EQ(info.code, 0);
  // "Key:   value" lines, the value's column depending on the tool's version.
  const auto field = [&](std::string_view key) {
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(std::string(key) + ":")) return std::string(unicode::trim(line.substr(key.size() + 1)));
    }
    return std::string("<none>");
  };
  EXPECT_EQ(field("Pages"), "1") << info.output;
  EXPECT_EQ(field("Title"), "Plan") << info.output;
}

// The Markdown file is the outline; the JSON file reads back as the same map, its assets'
// bytes and its cloud link included.
TEST_F(ExportMenu, MarkdownAndJsonFiles) {
  const AssetId photo = map.add_asset(Asset{"photo.png", "image/png", {0x89, 'P', 'N', 'G', 1, 2, 3}});
  map.node_mut(testing::topic(map, "Beta"))->attachments.push_back(Attachment{photo, "photo.png", "image/png", 7});
  map.cloud = CloudLink{"abcdefghijkmnpqrstuv", "viewer"};
  h.settle();

  export_to("Export Markdown outline", dir.path() / "plan.md");
  EXPECT_EQ(read_text(dir.path() / "plan.md"), library::to_markdown(map));
  export_to("Export Vornalith file (JSON)", dir.path() / "plan.vornalith.json");
  const auto back = MindMap::from_json(read_bytes(dir.path() / "plan.vornalith.json"));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, map);
  EXPECT_EQ(h.dialogs().save_requests, (std::vector<std::string>{"Plan.md", "Plan.vornalith.json"}));
  EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Exported Markdown", "Exported JSON"}));
}

TEST_F(ExportMenu, DismissedPanelWritesAndSaysNothing) {
  ASSERT_TRUE(h.click("Export Markdown outline"));  // no answer queued: dismissed
  finish();
  EXPECT_EQ(h.dialogs().save_requests.size(), 1u);
  EXPECT_TRUE(toast_texts().empty());
  EXPECT_TRUE(dir.files().empty());
}

// A write that fails reports the system's reason and leaves the earlier file whole, with
// no partial file beside it.
TEST_F(ExportMenu, FailedWriteKeepsTheEarlierFile) {
  const fs::path path = dir.path() / "plan.md";
  { std::ofstream(path) << "earlier"; }
  h.dialogs().save_answers.push_back(toolkit::Chosen{path});
  bool clicked = false;
  vornalith::testing::with_file_size_limit(10, [&] {
    clicked = h.click("Export Markdown outline");
    finish();
  });
  ASSERT_TRUE(clicked);
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Export failed: File too large"});
  EXPECT_EQ(read_text(path), "earlier");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"plan.md"});
}

// The toast of an export is seen for its whole life however long the user spent in the
// save panel: with a panel open longer than the toast lives, and with one that answers at
// once. The panel's title names the export.
TEST_F(ExportMenu, ToastLivesFromTheFrameAfterThePanel) {
  for (const double panel_seconds : {5.0, 0.0}) {
    SCOPED_TRACE(::testing::Message() << "panel open " << panel_seconds << " s");
    editor = Editor::create(map.id, map.root);
    h.settle();
    h.dialogs().while_saving = [&] { h.advance(panel_seconds); };
    export_to("Export Markdown outline", dir.path() / "plan.md");
    h.dialogs().while_saving = nullptr;
    EXPECT_EQ(h.dialogs().save_titles.back(), "Export Markdown outline");
    ASSERT_EQ(toast_texts(), std::vector<std::string>{"Exported Markdown"});
    ASSERT_TRUE(editor.toasts()[0].drawn);
    const double until = editor.toasts()[0].until;
    EXPECT_GE(until, h.now() + kToastSeconds - 0.2);  // counted after the panel closed
    EXPECT_NE(h.find("Exported Markdown"), nullptr);
    h.advance(until - 0.01 - h.now());
    h.frame();
    EXPECT_NE(h.find("Exported Markdown"), nullptr) << "gone before its time";
    h.advance(0.02);
    h.frame();
    EXPECT_EQ(h.find("Exported Markdown"), nullptr);
  }
  EXPECT_EQ(h.dialogs().save_titles.size(), 2u);
}

// The file is built on the export's worker: the frames go on while it is held, saying what
// is under way; the panel and the toast follow once it is built. A failure to build is
// said as before. A later export takes the place of one under way.
TEST_F(ExportMenu, FramesGoOnWhileTheFileIsBuilt) {
  const std::shared_ptr<testing::Gate> gate = hold_builds();
  const fs::path path = dir.path() / "held.png";
  h.dialogs().save_answers.push_back(toolkit::Chosen{path});
  ASSERT_TRUE(h.click("Export PNG image"));
  ASSERT_TRUE(testing::frames_until(h, [&] { return gate->reached(); }));
  const int frames = h.frames();
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(h.frames(), frames + 3);
  EXPECT_NE(h.find("Exporting PNG…"), nullptr);
  EXPECT_TRUE(h.dialogs().save_requests.empty());  // no panel before the file is built
  EXPECT_FALSE(fs::exists(path));
  gate->open();
  finish();
  EXPECT_EQ(h.find("Exporting PNG…"), nullptr);
  EXPECT_EQ(h.dialogs().save_requests, std::vector<std::string>{"Plan.png"});
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Exported PNG"});
  const exports::Rasterized raster = exports::rasterize(h.ctx(), map, palette);
  ASSERT_TRUE(raster.raster);
  const image_codec::Decoded png = image_codec::decode(read_bytes(path));
  ASSERT_TRUE(png.image) << png.error;
  EXPECT_EQ(png.image->samples, raster.raster->bytes);

  // A build that fails is told as an export that fails.
  editor.exports.build = [](ExportSource, const std::atomic<bool>&) {
    return ExportBytes{std::nullopt, "not enough memory for an image of 8000 × 8000 pixels"};
  };
  ASSERT_TRUE(h.click("Export PDF document"));
  finish();
  EXPECT_EQ(toast_texts().back(), "Export failed: not enough memory for an image of 8000 × 8000 pixels");
  EXPECT_EQ(h.dialogs().save_requests.size(), 1u);
}

// Every export's file is written on a worker: while the write is held, the frames go on,
// the file is not there and "Exporting {}…" stays, with nothing said of it done; once
// written, "Exported {}". A write that fails says the system's reason. A Markdown file of
// a large map took over a second of the frame to write and flush.
TEST_F(ExportMenu, TheFileIsWrittenOnAWorkerAndSaidOnceWritten) {
  struct Case {
    const char* item;
    const char* file;
    const char* word;
  };
  const Case cases[] = {
      {"Export PNG image", "plan.png", "PNG"},
      {"Export PDF document", "plan.pdf", "PDF"},
      {"Export Markdown outline", "plan.md", "Markdown"},
      {"Export Vornalith file (JSON)", "plan.vornalith.json", "JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    editor = Editor::create(map.id, map.root);
    h.settle();
    const auto gate = std::make_shared<testing::Gate>();
    editor.exports.write = [gate](const fs::path& path, std::span<const std::uint8_t> bytes) {
      const std::atomic<bool> never{false};
      gate->pass(never);
      return platform::write_file(path, bytes);
    };
    const fs::path path = dir.path() / c.file;
    h.dialogs().save_answers.push_back(toolkit::Chosen{path});
    ASSERT_TRUE(h.click(c.item));
    ASSERT_TRUE(testing::frames_until(h, [&] { return gate->reached() || !editor.exports.under_way(); }));
    ASSERT_TRUE(gate->reached()) << "the file was written in a frame";
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_FALSE(fs::exists(path));
    const std::string exporting = std::string("Exporting ") + c.word + "…";
    EXPECT_EQ(toast_texts(), std::vector<std::string>{exporting});
    gate->open();
    finish();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{std::string("Exported ") + c.word});
  }

  // A write that fails is said with its reason, once it failed.
  editor = Editor::create(map.id, map.root);
  h.settle();
  editor.exports.write = [](const fs::path&, std::span<const std::uint8_t>) -> platform::ErrorText {
    return "No space left on device";
  };
  h.dialogs().save_answers.push_back(toolkit::Chosen{dir.path() / "full.md"});
  ASSERT_TRUE(h.click("Export Markdown outline"));
  finish();
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Export failed: No space left on device"});
}

// The click takes the map and hands it over: its text is laid out and drawn at the
// image's scale on the worker, so the frames of the click and after it make no glyph of
// the UI's text system (a large map's text would hold them for as long as it takes).
TEST_F(ExportMenu, TheUiDrawsNoneOfTheExportsText) {
  export_to("Export PNG image", dir.path() / "warm.png");  // the menu's and the toast's glyphs
  map.insert_child(map.root, std::nullopt, "Quixotic zephyrs vex bawdy jocks");
  h.settle();
  const std::shared_ptr<testing::Gate> gate = hold_builds();
  const toolkit::text::TextSystemStats before = h.ctx().text().stats();
  h.dialogs().save_answers.push_back(toolkit::Chosen{dir.path() / "held.png"});
  ASSERT_TRUE(h.click("Export PNG image"));
  ASSERT_TRUE(testing::frames_until(h, [&] { return gate->reached(); }));
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(h.ctx().text().stats().rasterised, before.rasterised);
  gate->open();
  finish();
  EXPECT_EQ(toast_texts().back(), "Exported PNG");
  // What the worker drew is the map as it is, new topic included.
  const exports::Rasterized raster = exports::rasterize(h.ctx(), map, palette);
  ASSERT_TRUE(raster.raster);
  const image_codec::Decoded png = image_codec::decode(read_bytes(dir.path() / "held.png"));
  ASSERT_TRUE(png.image) << png.error;
  EXPECT_EQ(png.image->samples, raster.raster->bytes);
}

TEST_F(ExportMenu, ALaterExportReplacesOneUnderWay) {
  const std::shared_ptr<testing::Gate> gate = hold_builds();
  ASSERT_TRUE(h.click("Export PNG image"));
  ASSERT_TRUE(testing::frames_until(h, [&] { return gate->reached(); }));
  editor.exports.build = build_export;
  export_to("Export Markdown outline", dir.path() / "plan.md");
  EXPECT_EQ(h.dialogs().save_requests, std::vector<std::string>{"Plan.md"});
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Exported Markdown"});
}

// Leaving the editor ("Back to all maps", a close) while the export's worker is in a
// step that has not looked at its cancel flag yet: the editor's going returns at once,
// the worker is told to stop and handed to the context's reaper, which joins it once the
// step ends.
TEST_F(ExportMenu, LeavingTheEditorDoesNotWaitForTheExportsWorker) {
  const auto gate = std::make_shared<testing::Gate>();
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  const auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  editor.exports.build = [gate, ended, saw_cancel](ExportSource, const std::atomic<bool>& cancelled) {
    const std::atomic<bool> blind{false};  // the step under way does not look at the flag
    gate->pass(blind);
    *saw_cancel = cancelled.load();
    *ended = true;
    return ExportBytes{std::nullopt, "cancelled"};
  };
  ASSERT_TRUE(h.click("Export PNG image"));
  ASSERT_TRUE(testing::frames_until(h, [&] { return gate->reached(); }));
  const std::shared_ptr<toolkit::Reaper> reaper = h.ctx().reaper();
  { const Editor leaving = std::move(editor); }
  EXPECT_FALSE(ended->load());  // the going did not wait for the step
  EXPECT_EQ(reaper->pending(), 1u);
  gate->open();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (reaper->pending() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(reaper->pending(), 0u);
  EXPECT_TRUE(ended->load());
  EXPECT_TRUE(saw_cancel->load());
}

// The panel of each export is titled with what it exports.
TEST(ExportTitle, NamesTheExport) {
  EXPECT_EQ(export_title(ExportKind::Png), "Export PNG image");
  EXPECT_EQ(export_title(ExportKind::Pdf), "Export PDF document");
  EXPECT_EQ(export_title(ExportKind::Markdown), "Export Markdown outline");
  EXPECT_EQ(export_title(ExportKind::Json), "Export Vornalith file (JSON)");
}

TEST_F(ExportMenu, CopyAsMarkdownFillsTheClipboardWithoutAPanel) {
  ASSERT_TRUE(h.click("📋  Copy as Markdown"));
  EXPECT_EQ(h.clipboard().value, library::to_markdown(map));
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Copied as Markdown"});
  EXPECT_TRUE(h.dialogs().save_requests.empty());
}

// A viewer's find-in-map opens folded branches only in the view: exports carry the map as
// it is, folded branches folded.
class ExportFromToolbar : public testing::EditorFrames {
 protected:
  TempDir dir;
};

TEST_F(ExportFromToolbar, ViewerExportsTheMapNotTheOpenedView) {
  const NodeId alpha = testing::topic(map, "Alpha");
  map.node_mut(alpha)->collapsed = true;
  map.cloud = CloudLink{"abcdefghijkmnpqrstuv", "viewer"};
  editor.search.opened_for_viewing.insert(alpha);  // as find-in-map's reveal leaves it
  h.settle();
  ASSERT_NE(h.find("Topic: Two"), nullptr);  // shown open
  ASSERT_TRUE(map.node(alpha)->collapsed);
  // The menu as the toolbar opens it, in the editor's own frame.
  ASSERT_TRUE(h.click("Export"));
  h.dialogs().save_answers.push_back(toolkit::Chosen{dir.path() / "plan.vornalith.json"});
  ASSERT_TRUE(h.click("Export Vornalith file (JSON)"));
  ASSERT_TRUE(testing::frames_until(h, [&] { return !editor.exports.under_way(); }));
  const auto back = MindMap::from_json(read_bytes(dir.path() / "plan.vornalith.json"));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(back->node(alpha)->collapsed);
  EXPECT_EQ(*back, map);
}

}  // namespace
}  // namespace vornalith::editor::toolbar
