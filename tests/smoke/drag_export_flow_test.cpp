// Drags a topic onto another and exports the map as a PNG in the real executable, as a
// person would: developer mode with folders of its own, pointer events sent to the app's
// window alone, controls found by their accessible names in the test-only dump, and a
// stand-in `zenity` first on PATH that answers the save panel with a path in the test's
// folder and records what it was asked. After the window closes, the stored map has the
// dragged topic under its new parent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <build_settings.hpp>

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
#include "app_process.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::AppProcess;
using smoke::eventually;
using smoke::Screen;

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

TEST(DragExportFlow, ATopicDraggedOntoAnotherMovesAndTheMapExportsInEveryFormat) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  const fs::path dump = home / "a11y.txt";
  const fs::path panel_log = home / "zenity-args.txt";
  const fs::path answer = home / "panel-answer.txt";
  write_panel_stand_in(home / "bin", panel_log, answer);
  const char* path = std::getenv("PATH");
  const auto shows = [&](std::string_view name) { return smoke::find_node(dump, name).has_value(); };

  Screen screen;
  ASSERT_TRUE(screen);
  {
    AppProcess app(exe, home,
                   {"VORNALITH_TEST_A11Y_DUMP=" + dump.string(),
                    "PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";

    // The window may not take input yet on a loaded machine: the card is clicked again
    // (at most three times) until the map shows.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      const std::optional<A11yNode> card = smoke::settled_node(dump, "Open map: Project plan", 20s);
      ASSERT_TRUE(card) << "no Project plan card";
      screen.click(window, card->cx(), card->cy());
      opened = eventually(10s, [&] { return shows("Topic: Goals"); });
    }
    ASSERT_TRUE(opened) << "the map did not open";

    // Kickoff dragged onto the middle of Team, in steps, becomes Team's child.
    const std::optional<A11yNode> kickoff = smoke::settled_node(dump, "Topic: Kickoff", 20s);
    const std::optional<A11yNode> team = smoke::settled_node(dump, "Topic: Team", 20s);
    ASSERT_TRUE(kickoff && team);
    screen.drag(window, {kickoff->cx(), kickoff->cy()}, {team->cx(), team->cy()}, 12);
    ASSERT_TRUE(eventually(10s, [&] {
      const std::optional<A11yNode> moved = smoke::find_node(dump, "Topic: Kickoff");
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
        const std::optional<A11yNode> button = smoke::settled_node(dump, "Export", 20s);
        ASSERT_TRUE(button) << "no Export button";
        screen.click(window, button->cx(), button->cy());
        // The menu is clicked once it has settled where it opens.
        item = smoke::settled_node(dump, row, 10s);
      }
      ASSERT_TRUE(item) << "the Export menu did not open";
      screen.click(window, item->cx(), item->cy());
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
        if (eventually(20s, [&] { return shows(toast); })) return true;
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

    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "drag-export-flow.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }
    screen.close(window);
    ASSERT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }

  // Each suggestion is the title with the format's extension.
  const std::string asked = read_file(panel_log);
  for (const char* name : {"Project plan.png", "Project plan.pdf", "Project plan.md", "Project plan.vornalith.json"})
    EXPECT_NE(asked.find(std::string("--filename=") + name), std::string::npos) << name << " in " << asked;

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
  const json::Result<MindMap> exported = MindMap::from_json(read_file(home / "map.vornalith.json"));
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->title, "Project plan");
  // Nothing else was written by the cancelled export.
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(home))
    files += entry.path().extension() == ".png" ? 1 : 0;
  EXPECT_EQ(files, 1u);

  const fs::path root = home / "data" / build_settings::kAppId / "store";
  const std::vector<MindMap> maps = store::load_maps(store::Kv::with(store::Backend::Dir{root}).namespaced("dev/"));
  const MindMap* plan = nullptr;
  for (const MindMap& map : maps)
    if (map.title == "Project plan") plan = &map;
  ASSERT_NE(plan, nullptr) << "no Project plan record";
  std::optional<NodeId> team_id;
  std::optional<NodeId> kickoff_parent;
  for (const auto& [id, node] : plan->nodes) {
    if (node.text == "Team") team_id = id;
    if (node.text == "Kickoff") kickoff_parent = node.parent;
  }
  ASSERT_TRUE(team_id);
  EXPECT_EQ(kickoff_parent, team_id);

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
