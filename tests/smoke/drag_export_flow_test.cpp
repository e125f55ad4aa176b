// Drags a topic onto another and exports the map as a PNG in the real executable, as a
// person would: developer mode with folders of its own, pointer events sent to the app's
// window alone, controls found by their accessible names in the test-only dump, and a
// stand-in `zenity` first on PATH that answers the save panel with a path in the test's
// folder and records what it was asked. After the window closes, the stored map has the
// dragged topic under its new parent. At each window size a user meets, a map whose curved
// labelled connection reaches beyond its topics exports whole, the save panel opens among
// the documents, and the toast shows after a slow panel and after a quick one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/media/codec.hpp"
#include "app/palette.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;
using smoke::keep;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A stand-in for the save panel in `bin`: it appends its arguments to `log`, one a line,
// waits the seconds held in `delay` (none when there is no such file), as a user who
// takes their time, then answers with the path held in `answer`, as zenity prints the
// chosen path, or, when `answer` is empty, exits 1 as zenity does on Cancel.
void write_panel_stand_in(const fs::path& bin, const fs::path& log, const fs::path& answer, const fs::path& delay) {
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n"
                                << "seconds=$(cat '" << delay.string() << "' 2>/dev/null)\nsleep \"${seconds:-0}\"\n"
                                << "chosen=$(cat '" << answer.string() << "')\n"
                                << "[ -n \"$chosen\" ] || exit 1\nprintf '%s\\n' \"$chosen\"\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
}

using DragExportFlow = smoke::OneWindowTest;

TEST_F(DragExportFlow, ATopicDraggedOntoAnotherMovesAndTheMapExportsInEveryFormat) {
  const fs::path panel_log = home / "zenity-args.txt";
  const fs::path answer = home / "panel-answer.txt";
  write_panel_stand_in(home / "bin", panel_log, answer, home / "panel-delay.txt");
  const char* path = std::getenv("PATH");
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals",
                           {.env = {"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}}));

  // Kickoff dragged onto the middle of Team, in steps, becomes Team's child.
  const std::optional<A11yNode> kickoff = app.settled("Topic: Kickoff");
  const std::optional<A11yNode> team = app.settled("Topic: Team");
  ASSERT_TRUE(kickoff && team);
  screen.drag(app.window(), {kickoff->cx(), kickoff->cy()}, {team->cx(), team->cy()}, 12);
  ASSERT_TRUE(eventually(10s, [&] {
    const std::optional<A11yNode> moved = app.node("Topic: Kickoff");
    return moved && (moved->x0 != kickoff->x0 || moved->y0 != kickoff->y0);
  })) << "the dragged topic did not move";

  // Each export through the menu: the panel answers with a path in the test's folder
  // (or, once, Cancel), the file is written and the toast says so.
  const auto export_as = [&](std::string_view row, const std::string& chosen) {
    std::ofstream(answer, std::ios::trunc) << chosen;
    // On a loaded machine a click can land while the app is still busy with the last
    // export: the menu is asked for again (at most three times) until it shows.
    std::optional<A11yNode> item;
    for (int attempt = 0; attempt < 3 && !item; ++attempt) {
      const std::optional<A11yNode> button = app.settled("Export");
      ASSERT_TRUE(button) << "no Export button";
      screen.click(app.window(), button->cx(), button->cy());
      // The menu is clicked once it has settled where it opens.
      item = app.settled(row, 10s);
    }
    ASSERT_TRUE(item) << "the Export menu did not open";
    screen.click(app.window(), item->cx(), item->cy());
  };
  // How often the panel was asked so far.
  const auto asked = [&] {
    std::ifstream in(panel_log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line == "--file-selection" ? 1 : 0;
    return n;
  };
  // An export whose toast doesn't show (the menu closed under a click that came while
  // the app was busy) is done again once: writing the file twice changes nothing.
  const auto exported = [&](std::string_view row, const fs::path& chosen, std::string_view toast) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      export_as(row, chosen.string());
      if (app.comes(toast, 20s)) return true;
    }
    return false;
  };
  ASSERT_TRUE(exported("Export PNG image", home / "map.png", "Exported PNG")) << "no PNG toast";
  ASSERT_TRUE(exported("Export PDF document", home / "map.pdf", "Exported PDF")) << "no PDF toast";
  ASSERT_TRUE(exported("Export Markdown outline", home / "map.md", "Exported Markdown")) << "no Markdown toast";
  ASSERT_TRUE(exported("Export Vornalith file (JSON)", home / "map.vornalith.json", "Exported JSON"))
      << "no JSON toast";
  // Cancel: the panel is asked once more, and nothing more is written.
  const int before = asked();
  export_as("Export PNG image", "");
  ASSERT_TRUE(eventually(10s, [&] { return asked() == before + 1; }))
      << "the panel was not asked for the cancelled export";

  app.keep_picture("drag-export-flow.png");
  ASSERT_TRUE(app.close());

  // Each suggestion is the title with the format's extension, in the home folder (there is
  // no documents folder), under the export's title.
  const std::string asked_with = read_file(panel_log);
  for (const char* title : {"Export PNG image", "Export PDF document", "Export Markdown outline"})
    EXPECT_NE(asked_with.find(std::string("--title=") + title + "\n"), std::string::npos) << title;
  for (const char* name : {"Project plan.png", "Project plan.pdf", "Project plan.md", "Project plan.vornalith.json"})
    EXPECT_NE(asked_with.find("--filename=" + (home / name).string() + "\n"), std::string::npos)
        << name << " in " << asked_with;

  // The PNG: a picture within the size limits, its corner the light window colour, opaque.
  const std::string bytes = read_file(home / "map.png");
  const image_codec::Decoded decoded =
      image_codec::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded.image) << decoded.error;
  const image_codec::Image& image = *decoded.image;
  EXPECT_GE(image.width, 1u);
  EXPECT_LE(image.width, 8000u);
  EXPECT_LE(image.height, 8000u);
  const std::vector<std::uint8_t> rgba = image_codec::to_rgba8(image);
  const ImU32 window_colour = Palette::light().window;
  EXPECT_EQ(rgba[0], palette::red(window_colour));
  EXPECT_EQ(rgba[1], palette::green(window_colour));
  EXPECT_EQ(rgba[2], palette::blue(window_colour));
  EXPECT_EQ(rgba[3], 255);
  // The PDF, the outline and the native file.
  EXPECT_TRUE(read_file(home / "map.pdf").starts_with("%PDF-"));
  EXPECT_TRUE(read_file(home / "map.md").starts_with("# Project plan")) << read_file(home / "map.md");
  const json::Result<MindMap> exported_map = MindMap::from_json(read_file(home / "map.vornalith.json"));
  ASSERT_TRUE(exported_map);
  EXPECT_EQ(exported_map->title, "Project plan");
  // Nothing else was written by the cancelled export.
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(home))
    files += entry.path().extension() == ".png" ? 1 : 0;
  EXPECT_EQ(files, 1u);

  const std::optional<MindMap> plan = stored_map("Project plan");
  ASSERT_TRUE(plan) << "no Project plan record";
  std::optional<NodeId> team_id;
  std::optional<NodeId> kickoff_parent;
  for (const auto& [id, node] : plan->nodes) {
    if (node.text == "Team") team_id = id;
    if (node.text == "Kickoff") kickoff_parent = node.parent;
  }
  ASSERT_TRUE(team_id);
  EXPECT_EQ(kickoff_parent, team_id);
}


// [SECTION] Exports at every window size

// The map the sized flow exports: "Curved link" whose root "Start" and a floating "End"
// are joined by a red connection of the largest bend with a label wider than both
// topics, so the curve and its label reach far beyond the topics' boxes.
void seed_curved_link(const fs::path& home) {
  MindMap map = MindMap::create(1, "Curved link", 1'700'000'000);
  Node end;
  end.id = NodeId{map.next_id++};
  end.text = "End";
  end.float_pos = FloatPos{400, 0};
  const NodeId end_id = end.id;
  map.nodes.emplace(end_id, std::move(end));
  map.connections.push_back(Connection{.id = 1,
                                       .from = map.root,
                                       .to = end_id,
                                       .label = "a label wider than both topics together",
                                       .color = Rgb{255, 0, 0},
                                       .style = LineStyle::Solid,
                                       .curvature = 1.5f});
  store::HashCache hashes;
  ASSERT_TRUE(store::write_map(smoke::developer_store(home), map, hashes));
}

// What the exported picture of "Curved link" shows: every edge pixel is the window
// colour, the red curve lies inside with a margin and bulges far beyond the topics' row,
// and the label's dark text stands at the bulge, away from the topics. A failure says
// which of these is wrong.
::testing::AssertionResult whole_curved_export(const image_codec::Image& image) {
  const std::vector<std::uint8_t> rgba = image_codec::to_rgba8(image);
  const auto px = [&](std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t{y} * image.width + x) * 4]; };
  const ImU32 window = Palette::light().window;
  const auto background = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = px(x, y);
    return p[0] == palette::red(window) && p[1] == palette::green(window) && p[2] == palette::blue(window) &&
           p[3] == 255;
  };
  int painted_edge = 0;
  for (std::uint32_t x = 0; x < image.width; ++x) painted_edge += !background(x, 0) + !background(x, image.height - 1);
  for (std::uint32_t y = 0; y < image.height; ++y) painted_edge += !background(0, y) + !background(image.width - 1, y);
  if (painted_edge != 0)
    return ::testing::AssertionFailure() << painted_edge << " edge pixels are painted: the export cuts something off";

  // The curve: pixels of the connection's red, their extent; the topics: the rows where
  // the topics' own text is (dark pixels outside the red curve's far half).
  std::uint32_t red_x0 = image.width, red_x1 = 0, red_y0 = image.height, red_y1 = 0, reds = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = px(x, y);
      if (p[0] > 200 && p[1] < 120 && p[2] < 120) {
        ++reds;
        red_x0 = std::min(red_x0, x), red_x1 = std::max(red_x1, x);
        red_y0 = std::min(red_y0, y), red_y1 = std::max(red_y1, y);
      }
    }
  if (reds < 200) return ::testing::AssertionFailure() << "no curve: " << reds << " red pixels";
  if (red_x0 < 8 || red_y0 < 8 || red_x1 + 8 >= image.width || red_y1 + 8 >= image.height)
    return ::testing::AssertionFailure() << "the curve touches the edge: red from (" << red_x0 << ", " << red_y0
                                         << ") to (" << red_x1 << ", " << red_y1 << ") in " << image.width << " x "
                                         << image.height;
  // Dark text pixels row by row: the topics' texts in one place, the label's at the
  // bulge, the far end of the red extent from the topics.
  std::vector<std::uint32_t> dark(image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = px(x, y);
      dark[y] += p[0] < 100 && p[1] < 100 && p[2] < 100;
    }
  const std::uint32_t middle = (red_y0 + red_y1) / 2;
  std::uint32_t dark_above = 0, dark_below = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) (y < middle ? dark_above : dark_below) += dark[y];
  if (red_y1 - red_y0 < 200)
    return ::testing::AssertionFailure() << "the curve bulges only " << red_y1 - red_y0 << " pixels";
  if (dark_above < 50 || dark_below < 50)
    return ::testing::AssertionFailure() << "text on one side of the curve only (" << dark_above << " dark pixels above its middle, "
                                         << dark_below << " below): no label at the bulge, or no topics";
  return ::testing::AssertionSuccess();
}

using SizedExportFlow = smoke::EachSize<>;

// At each window size: the save panel opens among the user's documents with the
// suggested name, titled with the export; a panel kept open longer than a toast lives
// still leaves the toast showing once it closes (in the picture too, whole, over no
// control), and so does one that answers at once; the exported picture holds the whole
// curved, labelled connection with background at every edge pixel. Pictures per size:
// the export menu, the toast, and a copy of the exported file.
TEST_P(SizedExportFlow, ExportsAreWholeAndToastedAfterTheSavePanel) {
  ASSERT_NO_FATAL_FAILURE(seed_curved_link(home));
  const fs::path documents = home / "Documents";
  fs::create_directories(documents);
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  const fs::path panel_log = home / "zenity-args.txt";
  const fs::path answer = home / "panel-answer.txt";
  const fs::path delay = home / "panel-delay.txt";
  write_panel_stand_in(home / "bin", panel_log, answer, delay);
  const char* path = std::getenv("PATH");
  const smoke::Launch launch{.env = {"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};

  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("export-") + size.name;
  fs::remove(panel_log);
  ASSERT_TRUE(open_at(size, "Curved link", "Topic: End", launch)) << "the map did not open";

  // Picks `row` of the Export menu, the panel answering `chosen` after `seconds`; the
  // first time (`look`), the open menu is checked and kept as a picture.
  const auto export_as = [&](std::string_view row, const fs::path& chosen, int seconds, bool look) {
    std::ofstream(answer, std::ios::trunc) << chosen.string();
    std::ofstream(delay, std::ios::trunc) << seconds;
    std::optional<A11yNode> item;
    for (int attempt = 0; attempt < 3 && !item; ++attempt) {
      ASSERT_TRUE(click("Export")) << "no Export button";
      item = app.settled(row, 10s);
    }
    ASSERT_TRUE(item) << "the Export menu did not open";
    if (look) {
      picture(tag + "-menu.png");
      for (const A11yNode& n : smoke::read_nodes(app.dump()))
        if (n.name.starts_with("Export ")) {
          EXPECT_TRUE(inside(n)) << n.name << " leaves the window";
        }
    }
    click_at((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
  };
  // The toast `text` shows and is painted whole inside the window: its pill in the
  // text colour, clear of every other control.
  const auto toasted = [&](const std::string& text, const std::string& name) {
    ASSERT_TRUE(app.comes(text, 20s)) << "no toast \"" << text << "\"";
    const std::optional<smoke::Picture> shot = picture(name);
    const std::optional<A11yNode> toast = app.node(text);
    ASSERT_TRUE(shot && toast) << "the toast went at once";
    EXPECT_TRUE(inside(*toast)) << "the toast leaves the window";
    const float area = (toast->x1 - toast->x0) * (toast->y1 - toast->y0) * scale * scale;
    EXPECT_GT(count_near(*shot, *toast, Palette::light().text, 12), area / 2) << "the toast is not in the picture";
    EXPECT_EQ(controls_under(*toast), std::vector<std::string>{}) << "the toast is drawn over these";
  };

  // A panel kept open 5 s, longer than a toast lives.
  const fs::path png = documents / ("curved-" + std::string(size.name) + ".png");
  ASSERT_NO_FATAL_FAILURE(export_as("Export PNG image", png, 5, true));
  ASSERT_TRUE(eventually(30s, [&] { return fs::exists(png); })) << "no PNG written";
  ASSERT_NO_FATAL_FAILURE(toasted("Exported PNG", tag + "-toast-after-slow-panel.png"));
  // One that answers at once, once the first toast has gone.
  ASSERT_TRUE(app.goes("Exported PNG", 20s));
  const fs::path pdf = documents / ("curved-" + std::string(size.name) + ".pdf");
  ASSERT_NO_FATAL_FAILURE(export_as("Export PDF document", pdf, 0, false));
  ASSERT_NO_FATAL_FAILURE(toasted("Exported PDF", tag + "-toast-after-quick-panel.png"));
  ASSERT_TRUE(app.close());

  // Each time asked in the documents folder with the suggested name, under the
  // export's title.
  const std::string asked_with = read_file(panel_log);
  for (const char* title : {"Export PNG image", "Export PDF document"})
    EXPECT_NE(asked_with.find(std::string("--title=") + title + "\n"), std::string::npos) << asked_with;
  for (const char* name : {"Curved link.png", "Curved link.pdf"})
    EXPECT_NE(asked_with.find("--filename=" + (documents / name).string() + "\n"), std::string::npos)
        << asked_with;

  // The exported picture holds the whole connection; a copy is kept to look at.
  const std::string bytes = read_file(png);
  const image_codec::Decoded decoded =
      image_codec::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded.image) << decoded.error;
  EXPECT_TRUE(whole_curved_export(*decoded.image));
  std::error_code ignored;
  fs::copy_file(png, smoke::artifacts_dir() / (tag + "-exported.png"), fs::copy_options::overwrite_existing,
                ignored);
  EXPECT_TRUE(read_file(pdf).starts_with("%PDF-"));
}

INSTANTIATE_TEST_SUITE_P(, SizedExportFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
