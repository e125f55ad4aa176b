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
// and answers with `answer`, as zenity prints the chosen path.
void write_panel_stand_in(const fs::path& bin, const fs::path& log, const fs::path& answer) {
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\nprintf '%s\\n' '"
                                << answer.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
}

TEST(DragExportFlow, ATopicDraggedOntoAnotherMovesAndTheMapExportsAsPng) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  const fs::path dump = home / "a11y.txt";
  const fs::path panel_log = home / "zenity-args.txt";
  const fs::path png = home / "exported.png";
  write_panel_stand_in(home / "bin", panel_log, png);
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

    // Export, PNG: the save panel suggests the title's name; the file is written, toasted.
    const std::optional<A11yNode> export_button = smoke::settled_node(dump, "Export", 20s);
    ASSERT_TRUE(export_button) << "no Export button";
    screen.click(window, export_button->cx(), export_button->cy());
    std::optional<A11yNode> png_row;
    ASSERT_TRUE(eventually(10s, [&] { return (png_row = smoke::find_node(dump, "Export PNG image")).has_value(); }))
        << "the Export menu did not open";
    screen.click(window, png_row->cx(), png_row->cy());
    ASSERT_TRUE(eventually(20s, [&] { return shows("Exported PNG"); })) << "no export toast";

    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "drag-export-flow.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }
    screen.close(window);
    ASSERT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }

  EXPECT_NE(read_file(panel_log).find("--filename=Project plan.png"), std::string::npos) << read_file(panel_log);
  const std::string bytes = read_file(png);
  const image_codec::Decoded decoded =
      image_codec::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded.image) << decoded.error;
  const image_codec::Image& image = *decoded.image;
  EXPECT_GE(image.width, 1u);
  EXPECT_LE(image.width, 8000u);
  EXPECT_LE(image.height, 8000u);
  // The top-left corner is the light window colour, fully opaque.
  const std::vector<std::uint8_t> rgba = image_codec::to_rgba8(image);
  const ImU32 window_colour = Palette::light().window;
  EXPECT_EQ(rgba[0], palette::red(window_colour));
  EXPECT_EQ(rgba[1], palette::green(window_colour));
  EXPECT_EQ(rgba[2], palette::blue(window_colour));
  EXPECT_EQ(rgba[3], 255);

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
