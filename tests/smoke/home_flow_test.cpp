// Makes and manages maps from home in the real executable, as a person would: developer
// mode with folders of its own, clicks sent to the app's window alone, keys and text
// through xdotool, pasted text through the X clipboard (xclip), controls found by their
// accessible names in the test-only dump. The editor has no way back to home yet, so each
// map that opens ends one run of the app; the next run starts on home again.
// Covered: a template card, a new map from the hero with Enter, an outline and a JSON
// export pasted into the import dialog, and the map menu (rename, duplicate, the
// favourite star, trash, restore, delete forever, Copy as Markdown read back from the
// clipboard). Afterwards the store on disk and a fresh start show the same maps.
#include <gtest/gtest.h>

#include <build_settings.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "core/library.hpp"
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

// Puts `text` on the X clipboard. xclip stays in the background serving it until another
// program takes the clipboard (here: the app, or the next text).
bool set_clipboard(const std::string& text) {
  FILE* pipe = popen("xclip -selection clipboard -i", "w");
  if (!pipe) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), pipe) == text.size();
  return pclose(pipe) == 0 && written;
}

// The X clipboard's text, as xclip reads it.
std::optional<std::string> read_clipboard() {
  FILE* pipe = popen("xclip -selection clipboard -o", "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// One run of the app on the test's folders: its window, and clicks on named nodes.
class AppRun {
 public:
  AppRun(Screen& screen, const fs::path& exe, const fs::path& home)
      : screen_(screen), dump_(home / "a11y.txt"), app_(exe, home, {"VORNALITH_TEST_A11Y_DUMP=" + dump_.string()}) {}

  bool started() {
    if (app_.pid() <= 0) return false;
    return eventually(20s, [&] { return (window_ = screen_.find(app_.pid())) != 0; });
  }
  Window window() const { return window_; }
  std::optional<A11yNode> node(std::string_view name) { return smoke::find_node(dump_, name); }
  bool shows(std::string_view name) { return node(name).has_value(); }
  std::vector<std::string> names_with(std::string_view prefix) {
    std::vector<std::string> out;
    for (const A11yNode& n : smoke::read_nodes(dump_))
      if (n.name.starts_with(prefix)) out.push_back(n.name);
    return out;
  }

  // Clicks the node named `name` until `done` holds (at most three times: a click may
  // come before the window takes input on a loaded machine).
  bool click_until(std::string_view name, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::optional<A11yNode> target;
      if (!(target = settled(name))) return false;
      screen_.click(window_, target->cx(), target->cy());
      if (eventually(5s, done)) return true;
    }
    return false;
  }
  // Clicks a node once and gives the app a moment.
  bool click(std::string_view name) {
    const std::optional<A11yNode> target = settled(name);
    if (!target) return false;
    screen_.click(window_, target->cx(), target->cy());
    std::this_thread::sleep_for(300ms);
    return true;
  }
  // The node named `name` once its place has settled: a popup or dialog sizes itself
  // unseen in its first frames, where its controls stand elsewhere.
  std::optional<A11yNode> settled(std::string_view name) { return smoke::settled_node(dump_, name, 10s); }
  // Opens the map menu of `title` and picks `item` until `done` holds.
  bool menu(const std::string& title, std::string_view item, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_until("Map options: " + title, [&] { return shows(item); })) continue;
      if (click_until(item, done)) return true;
    }
    return false;
  }
  // Keeps a picture of the window as a test artefact.
  void keep_picture(const std::string& name) {
    if (const std::optional<smoke::Picture> picture = screen_.capture(window_))
      (void)picture->save_png(smoke::artifacts_dir() / name);
  }
  // Closes the window; true when the app then ended well.
  bool close() {
    screen_.close(window_);
    return app_.wait_exit(20s) == std::optional<int>(0);
  }

 private:
  Screen& screen_;
  fs::path dump_;
  AppProcess app_;
  Window window_ = 0;
};

MindMap json_export() {
  MindMap map = MindMap::create(1, "Pasted JSON", 1'600'000'000);
  const NodeId branch = *map.insert_child(map.root, std::nullopt, "Branch");
  map.insert_child(branch, std::nullopt, "Leaf");
  map.favorite = true;
  return map;
}

TEST(HomeFlow, NewMapsImportsAndTheMapMenuLastAcrossARestart) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  Screen screen;
  ASSERT_TRUE(screen);

  {  // A template card opens its map.
    AppRun run(screen, exe, home);
    ASSERT_TRUE(run.started()) << "no window";
    ASSERT_TRUE(run.click_until("Browse templates", [&] { return run.shows("Template: Brainstorm"); }));
    ASSERT_TRUE(run.click_until("Template: Brainstorm", [&] { return run.shows("Topic: Brainstorm"); }))
        << "the Brainstorm map did not open";
    ASSERT_TRUE(run.close());
  }
  {  // The hero's field with Enter.
    AppRun run(screen, exe, home);
    ASSERT_TRUE(run.started()) << "no window";
    ASSERT_TRUE(run.click("Central idea for a new map"));
    ASSERT_TRUE(smoke::type(run.window(), "Hero idea"));
    ASSERT_TRUE(smoke::keys(run.window(), {"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return run.shows("Topic: Hero idea"); })) << "Enter opened no map";
    ASSERT_TRUE(run.close());
  }
  const std::string outline = "# Pasted outline\n- One\n  - Two\n- Three\n";
  std::string json;
  json_export().to_json_pretty(json);
  for (const auto& [text, root] : {std::pair{outline, "Pasted outline"}, std::pair{json, "Pasted JSON"}}) {
    AppRun run(screen, exe, home);
    ASSERT_TRUE(run.started()) << "no window";
    ASSERT_TRUE(set_clipboard(text)) << "xclip could not take the clipboard";
    ASSERT_TRUE(run.click_until("Import…", [&] { return run.shows("Outline or JSON to import"); }));
    ASSERT_TRUE(run.click("Outline or JSON to import"));
    ASSERT_TRUE(smoke::keys(run.window(), {"ctrl+v"}));
    std::this_thread::sleep_for(300ms);
    run.keep_picture(std::string("home-flow-") + (root[7] == 'J' ? "json" : "outline") + ".png");
    ASSERT_TRUE(run.click_until("Import", [&] { return run.shows(std::string("Topic: ") + root); }))
        << root << " did not open";
    ASSERT_TRUE(run.close());
  }
  {  // The map menu.
    AppRun run(screen, exe, home);
    ASSERT_TRUE(run.started()) << "no window";
    ASSERT_TRUE(run.menu("Hero idea", "Rename", [&] { return run.shows("Map name"); }));
    ASSERT_TRUE(smoke::keys(run.window(), {"ctrl+a"}));
    ASSERT_TRUE(smoke::type(run.window(), "Renamed idea"));
    ASSERT_TRUE(smoke::keys(run.window(), {"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return run.shows("Open map: Renamed idea"); })) << "the rename did not land";

    ASSERT_TRUE(run.menu("Renamed idea", "Duplicate", [&] { return run.shows("Open map: Renamed idea (copy)"); }));
    ASSERT_TRUE(run.click_until("Favorite: Renamed idea", [&] { return run.shows("Unfavorite: Renamed idea"); }));

    const auto copy_gone = [&] { return !run.shows("Open map: Renamed idea (copy)"); };
    const auto copy_shown = [&] { return run.shows("Open map: Renamed idea (copy)"); };
    ASSERT_TRUE(run.menu("Renamed idea (copy)", "Move to trash", copy_gone));
    ASSERT_TRUE(run.click_until("Trash", copy_shown)) << "the trashed copy is not in Trash";
    ASSERT_TRUE(run.menu("Renamed idea (copy)", "Restore", copy_gone));
    ASSERT_TRUE(run.click_until("All maps", copy_shown)) << "the restored copy is not back";
    ASSERT_TRUE(run.menu("Renamed idea (copy)", "Move to trash", copy_gone));
    ASSERT_TRUE(run.click_until("Trash", copy_shown));
    ASSERT_TRUE(run.menu("Renamed idea (copy)", "Delete forever", copy_gone));
    ASSERT_TRUE(run.click_until("All maps", [&] { return run.shows("Open map: Pasted outline"); }));
    EXPECT_FALSE(copy_shown());

    ASSERT_TRUE(run.menu("Pasted outline", "Copy as Markdown", [&] {
      const std::optional<std::string> text = read_clipboard();
      return text && text->starts_with("# Pasted outline");
    })) << "the clipboard never held the outline";
    EXPECT_EQ(read_clipboard(), "# Pasted outline\n\n- One\n  - Two\n- Three\n");
    ASSERT_TRUE(run.close());
  }

  const std::vector<std::string> expected{"Brainstorm", "Pasted JSON", "Pasted outline", "Project plan",
                                          "Renamed idea"};
  {  // A fresh start shows the same maps.
    AppRun run(screen, exe, home);
    ASSERT_TRUE(run.started()) << "no window";
    ASSERT_TRUE(run.click_until("All maps", [&] { return run.shows("Open map: Renamed idea"); }));
    std::vector<std::string> cards = run.names_with("Open map: ");
    EXPECT_EQ(std::count(cards.begin(), cards.end(), "Open map: Renamed idea (copy)"), 0);
    EXPECT_TRUE(run.shows("Unfavorite: Renamed idea"));
    EXPECT_TRUE(run.shows("Unfavorite: Pasted JSON"));  // imported as the favourite it was
    ASSERT_TRUE(run.close());
  }

  const fs::path root = home / "data" / build_settings::kAppId / "store";
  const std::vector<MindMap> maps = store::load_maps(store::Kv::with(store::Backend::Dir{root}).namespaced("dev/"));
  std::vector<std::string> titles;
  for (const MindMap& map : maps) titles.push_back(map.title);
  for (const std::string& title : expected)
    EXPECT_EQ(std::count(titles.begin(), titles.end(), title), 1) << title;
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Renamed idea (copy)"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Hero idea"), 0);  // renamed
  for (const MindMap& map : maps) {
    if (map.title == "Renamed idea") {
      EXPECT_TRUE(map.favorite);
      EXPECT_EQ(map.nodes.at(map.root).text, "Renamed idea");
    }
    if (map.title == "Pasted JSON") {
      EXPECT_NE(map.id, 1u) << "the import kept an id already taken";
      EXPECT_EQ(map.nodes.size(), 3u);
    }
  }

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
