// Drags a topic onto another and exports the map as a PNG in the real executable, as a
// person would: developer mode with folders of its own, pointer events sent to the app's
// window alone, controls found by their accessible names in the test-only dump, and a
// stand-in `zenity` first on PATH that answers the save panel with a path in the test's
// folder and records what it was asked. After the window closes, the stored map has the
// dragged topic under its new parent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/media/codec.hpp"
#include "app/palette.hpp"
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
// then answers with the path held in `answer`, as zenity prints the chosen path, or, when
// `answer` is empty, exits 1 as zenity does on Cancel.
void write_panel_stand_in(const fs::path& bin, const fs::path& log, const fs::path& answer) {
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n"
                                << "chosen=$(cat '" << answer.string() << "')\n"
                                << "[ -n \"$chosen\" ] || exit 1\nprintf '%s\\n' \"$chosen\"\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
}

using DragExportFlow = smoke::OneWindowTest;

TEST_F(DragExportFlow, ATopicDraggedOntoAnotherMovesAndTheMapExportsInEveryFormat) {
  const fs::path panel_log = home / "zenity-args.txt";
  const fs::path answer = home / "panel-answer.txt";
  write_panel_stand_in(home / "bin", panel_log, answer);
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


// The save panel opens among the user's documents, titled with the export; however long
// the user keeps it open (here longer than a toast lives), the toast shows once it closes,
// in the picture too; the exported picture has background at every edge pixel.
TEST_F(DragExportFlow, ASlowSavePanelStartsInDocumentsAndTheToastStillShows) {
  const fs::path panel_log = home / "zenity-args.txt";
  const fs::path chosen = home / "Documents" / "plan.png";
  fs::create_directories(home / "Documents");
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  fs::create_directories(home / "bin");
  std::ofstream(home / "bin" / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << panel_log.string() << "'\n"
                                         << "sleep 5\nprintf '%s\\n' '" << chosen.string() << "'\n";
  fs::permissions(home / "bin" / "zenity", fs::perms::owner_all, fs::perm_options::add);
  const char* path = std::getenv("PATH");
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals",
                           {.env = {"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}}));

  std::optional<A11yNode> item;
  for (int attempt = 0; attempt < 3 && !item; ++attempt) {
    const std::optional<A11yNode> button = app.settled("Export");
    ASSERT_TRUE(button) << "no Export button";
    screen.click(app.window(), button->cx(), button->cy());
    item = app.settled("Export PNG image", 10s);
  }
  ASSERT_TRUE(item) << "the Export menu did not open";
  screen.click(app.window(), item->cx(), item->cy());
  ASSERT_TRUE(eventually(30s, [&] { return fs::exists(chosen); })) << "nothing written";

  // The toast shows after the panel closed, and is painted: its pill in the text colour.
  ASSERT_TRUE(app.comes("Exported PNG", 20s)) << "no toast after the slow panel";
  const std::optional<smoke::Picture> picture = app.capture();
  ASSERT_TRUE(picture);
  keep(*picture, "export-toast-after-slow-panel.png");
  // The toast stack stands at the bottom centre, 76 points above the window's bottom.
  const auto w = static_cast<float>(picture->width), h = static_cast<float>(picture->height);
  EXPECT_GT(picture->count_near(Palette::light().text, 12, {w / 2 - 120, h - 150}, {w / 2 + 120, h - 60}), 500)
      << "the toast is not in the picture";
  EXPECT_TRUE(app.shows("Exported PNG")) << "the toast went at once";

  // Asked in the documents folder with the suggested name, under the export's title.
  const std::string asked_with = read_file(panel_log);
  EXPECT_NE(asked_with.find("--title=Export PNG image\n"), std::string::npos) << asked_with;
  EXPECT_NE(asked_with.find("--filename=" + (home / "Documents" / "Project plan.png").string() + "\n"),
            std::string::npos)
      << asked_with;
  ASSERT_TRUE(app.close());

  // Every edge pixel of the exported picture is the window colour: nothing is cut off.
  const std::string bytes = read_file(chosen);
  const image_codec::Decoded decoded =
      image_codec::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded.image) << decoded.error;
  const image_codec::Image& image = *decoded.image;
  const std::vector<std::uint8_t> rgba = image_codec::to_rgba8(image);
  const ImU32 window_colour = Palette::light().window;
  const auto background = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &rgba[(std::size_t{y} * image.width + x) * 4];
    return p[0] == palette::red(window_colour) && p[1] == palette::green(window_colour) &&
           p[2] == palette::blue(window_colour) && p[3] == 255;
  };
  int painted_edge = 0;
  for (std::uint32_t x = 0; x < image.width; ++x) painted_edge += !background(x, 0) + !background(x, image.height - 1);
  for (std::uint32_t y = 0; y < image.height; ++y) painted_edge += !background(0, y) + !background(image.width - 1, y);
  EXPECT_EQ(painted_edge, 0);
}

}  // namespace
}  // namespace vornalith
