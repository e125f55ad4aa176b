// One run of the real executable in a window of its own, as the single-window flow tests
// drive it: the app started on a home folder's configuration and data, its window found
// on the display, controls found by their accessible names in the test-only dump
// (<home>/a11y.txt) and clicked once their place has settled, keys and text through
// xdotool, pictures kept as test artefacts, and the window closed as a person closes it.
// `OneWindowTest` is the gtest fixture around it: a fresh home folder, the display and
// the executable checked before the test, and the maps the developer-mode run stored.
// `SizedWindowTest` runs a flow at the window sizes a user meets (`kWindowSizes`:
// 1280 x 800, 760 x 520 and 2x scale), clicking and reading pixels in the size's scale;
// `EachSize` makes each size a test of its own.
// Threading: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <build_settings.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/store/store.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "app_process.hpp"

#include <X11/Xatom.h>

namespace vornalith::smoke {

// [SECTION] Pictures and records

// Saves `picture` as the test artefact `name` (a file name in the artefacts folder); a
// picture that can't be written fails the test without stopping it.
inline void keep(const Picture& picture, const std::string& name) {
  const std::optional<std::string> not_saved = picture.save_png(artifacts_dir() / name);
  EXPECT_FALSE(not_saved) << *not_saved;
}

// The app's store in the data folder of `home`.
inline std::filesystem::path store_root(const std::filesystem::path& home) {
  return home / "data" / build_settings::kAppId / "store";
}

// The developer-mode records of the app run on `home`.
inline store::Kv developer_store(const std::filesystem::path& home) {
  return store::Kv::with(store::Backend::Dir{store_root(home)}).namespaced("dev/");
}

// Stores "Large map" (id 1): `topics` topics, six children each, over the sizes whose
// changes of the tree the canvas lays out on its worker and whose records and snapshots
// take a while to write.
inline bool write_large_map(const std::filesystem::path& home, std::size_t topics) {
  MindMap map = MindMap::create(1, "Large map", 1'700'000'000);
  std::vector<NodeId> parents{map.root};
  for (std::size_t next = 0; map.nodes.size() < topics; ++next) {
    const NodeId parent = parents[next];
    for (int i = 0; i < 6 && map.nodes.size() < topics; ++i)
      if (const std::optional<NodeId> id =
              map.insert_child(parent, std::nullopt, "Topic " + std::to_string(map.nodes.size())))
        parents.push_back(*id);
  }
  store::HashCache hashes;
  return store::write_map(developer_store(home), map, hashes);
}

// [SECTION] Frames as the dump shows them

// The dump as last written, whole; empty while it is being replaced.
inline std::string dump_text(const std::filesystem::path& dump) {
  std::ifstream in(dump);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the frame's dump holds a node named `name`.
inline bool frame_names(const std::string& frame, std::string_view name) {
  std::istringstream lines(frame);
  std::string line;
  while (std::getline(lines, line))
    if (line.ends_with("\t" + std::string(name))) return true;
  return false;
}

// Every frame the dump receives while `act` runs and until `settled` holds for the dump,
// whole, in the order written. `seen`, when given, is called with each frame as soon as
// it is read (on a thread of its own), so that it may look at the disk at that moment.
inline std::vector<std::string> frames_during(const std::filesystem::path& dump, const std::function<void()>& act,
                                              const std::function<bool(const std::string&)>& settled,
                                              const std::function<void(const std::string&)>& seen = {}) {
  using namespace std::chrono_literals;
  std::atomic<bool> watching{true};
  std::vector<std::string> frames;
  std::thread watcher([&] {
    std::string last;
    while (watching) {
      // A whole frame: its first line names it.
      if (const std::string now = dump_text(dump); now.starts_with("frame ") && now != last) {
        if (seen) seen(now);
        frames.push_back(now);
        last = now;
      }
      std::this_thread::sleep_for(500us);
    }
  });
  act();
  (void)eventually(20s, [&] { return settled(dump_text(dump)); });
  std::this_thread::sleep_for(300ms);
  watching = false;
  watcher.join();
  return frames;
}

// [SECTION] The app and its window

// How the app is started: extra environment variables ("NAME=value", replacing any of the
// same name), as a developer or as a user starts it, with or without the dump.
struct Launch {
  std::vector<std::string> env;
  bool developer_mode = true;
  bool dump = true;
};

class AppWindow {
 public:
  explicit AppWindow(Screen& screen) : screen_(screen) {}
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Starts the executable on `home`'s folders, ending a run still going first; true once
  // its window shows within `limit`.
  bool start(const std::filesystem::path& exe, const std::filesystem::path& home, Launch launch = {},
             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    app_.reset();
    window_ = 0;
    dump_ = home / "a11y.txt";
    if (launch.dump) launch.env.push_back("VORNALITH_TEST_A11Y_DUMP=" + dump_.string());
    app_.emplace(exe, home, launch.env, launch.developer_mode);
    if (app_->pid() <= 0) return false;
    return eventually(limit, [&] { return (window_ = screen_.find(app_->pid())) != 0; });
  }
  // Kills the app when it still runs (a failed test's), so that its folders can go.
  void stop() { app_.reset(); }

  // Valid after `start`.
  pid_t pid() const { return app_->pid(); }
  Window window() const { return window_; }
  const std::filesystem::path& dump() const { return dump_; }

  // [SECTION] What the last frame showed

  std::optional<A11yNode> node(std::string_view name) const { return find_node(dump_, name); }
  bool shows(std::string_view name) const { return node(name).has_value(); }
  // The first node whose name starts with `prefix`.
  std::optional<A11yNode> node_starting(std::string_view prefix) const {
    for (A11yNode& n : read_nodes(dump_))
      if (n.name.starts_with(prefix)) return std::move(n);
    return std::nullopt;
  }
  // Whether a node's name holds `part`.
  bool shows_part(std::string_view part) const {
    for (const A11yNode& n : read_nodes(dump_))
      if (n.name.find(part) != std::string::npos) return true;
    return false;
  }
  // The names the last frame showed, one a line, for a failure's message.
  std::string names() const {
    std::string out;
    for (const A11yNode& n : read_nodes(dump_)) out += n.name + "\n";
    return out;
  }
  bool comes(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return eventually(limit, [&] { return shows(name); });
  }
  bool goes(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return eventually(limit, [&] { return !shows(name); });
  }
  // The node named `name` once its place has settled: the layout eases topics to new
  // places, and a popup sizes itself unseen in its first frames.
  std::optional<A11yNode> settled(std::string_view name,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return settled_node(dump_, name, limit);
  }

  // [SECTION] Pointer and keys

  // Clicks `name` once settled until `done` holds within `wait` of a click (at most three
  // clicks).
  bool click_until(std::string_view name, const std::function<bool()>& done,
                   std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return smoke::click_until(screen_, window_, dump_, name, done, wait);
  }
  // Clicks the node named `name` once it has settled, then waits a moment.
  bool click(std::string_view name) {
    const std::optional<A11yNode> target = settled(name, std::chrono::seconds(30));
    if (!target) return false;
    screen_.click(window_, target->cx(), target->cy());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
  // Clicks the field named `name`, then types `text` into it.
  bool fill(std::string_view name, const std::string& text) { return click(name) && type(text); }
  bool keys(const std::vector<std::string>& chords) { return smoke::keys(window_, chords); }
  bool type(const std::string& text) { return smoke::type(window_, text); }

  // Opens the map `title` from its card on home; true once `shown` shows. The window may
  // not take input yet on a loaded machine, so the card gets the click again.
  bool open_map(const std::string& title, std::string_view shown) {
    return click_until("Open map: " + title, [&] { return shows(shown); }, std::chrono::seconds(10));
  }
  // Lets the selection go (Escape, at most three times): the context bar over a selected
  // topic may cover the next one to be clicked.
  bool deselect() {
    for (int i = 0; i < 3 && shows("Style"); ++i) {
      if (!keys({"Escape"})) return false;
      (void)eventually(std::chrono::seconds(3), [&] { return !shows("Style"); });
    }
    return !shows("Style");
  }

  // Gives the window `width` × `height` pixels, as a person drags its corner; true once
  // a picture of it has that size.
  bool resize(int width, int height) {
    if (!xdotool({"windowsize", std::to_string(window_), std::to_string(width), std::to_string(height)})) return false;
    return eventually(std::chrono::seconds(10), [&] {
      const std::optional<Picture> p = capture();
      return p && p->width == width && p->height == height;
    });
  }
  // Turns the mouse wheel `notches` times at (`x`, `y`) of the window: down when
  // positive, up when negative.
  bool wheel(int x, int y, int notches) {
    return xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click",
                    "--repeat", std::to_string(std::abs(notches)), "--delay", "60", notches > 0 ? "5" : "4"});
  }

  // [SECTION] Pictures and the end

  std::optional<Picture> capture() { return screen_.capture(window_); }
  // Keeps a picture of the window as the test artefact `name`.
  void keep_picture(const std::string& name) {
    if (const std::optional<Picture> picture = capture()) keep(*picture, name);
  }

  // Asks the window to close, as the window manager's close button does.
  void ask_close() { screen_.close(window_); }
  // The exit status once the app ended within `limit`; none while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) { return app_->wait_exit(limit); }
  // Closes the window; a success once the app then ended with status 0.
  ::testing::AssertionResult close(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    ask_close();
    const std::optional<int> status = wait_exit(limit);
    if (!status) return ::testing::AssertionFailure() << "the app did not end after its window closed";
    if (*status != 0) return ::testing::AssertionFailure() << "the app ended with status " << *status;
    return ::testing::AssertionSuccess();
  }

 private:
  Screen& screen_;
  std::filesystem::path dump_;
  std::optional<AppProcess> app_;
  Window window_ = 0;
};

// [SECTION] The desktop's scale

// The desktop's content scale for the apps started while it lives, as a desktop's
// settings give it on X11: "Xft.dpi" in the display's resource database (96 per 1x,
// 192 for 2x). The database it replaced comes back at the end.
class DesktopScale {
 public:
  explicit DesktopScale(int dpi) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      before_ = std::string(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
    set(before_.value_or("") + "\nXft.dpi:\t" + std::to_string(dpi) + "\n");
  }
  ~DesktopScale() {
    if (!display_) return;
    if (before_)
      set(*before_);
    else
      XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  DesktopScale(const DesktopScale&) = delete;
  DesktopScale& operator=(const DesktopScale&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

 private:
  void set(const std::string& database) {
    XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(database.data()), static_cast<int>(database.size()));
    XSync(display_, False);
  }

  Display* display_;
  std::optional<std::string> before_;
};

// [SECTION] The fixture

// A test of the real executable with a home folder of its own: the display, the executable
// and a connection to the display are checked before the test; the app's window is
// `app` (started by `start`). The folder goes afterwards unless the test failed, when it
// is kept for a look at the dump and the records.
class OneWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
    ASSERT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
    ASSERT_TRUE(screen);
  }
  void TearDown() override {
    app.stop();
    if (HasFailure()) {
      std::cout << "[   KEPT   ] " << home.string() << "\n";
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // Starts the app on the test's home folder; true once its window shows.
  bool start(Launch launch = {}) { return app.start(exe, home, std::move(launch)); }
  // Starts the app and opens the map `title` from its card on home; a success once
  // `shown` shows.
  ::testing::AssertionResult start_on_map(const std::string& title, std::string_view shown, Launch launch = {}) {
    if (!start(std::move(launch))) return ::testing::AssertionFailure() << "no window";
    if (!app.open_map(title, shown)) return ::testing::AssertionFailure() << "the map did not open";
    return ::testing::AssertionSuccess();
  }

  // Every map the developer-mode runs stored.
  std::vector<MindMap> stored_maps() const { return store::load_maps(developer_store(home)); }
  // The stored map whose title is `title`.
  std::optional<MindMap> stored_map(const std::string& title) const {
    for (MindMap& m : stored_maps())
      if (m.title == title) return std::move(m);
    return std::nullopt;
  }

  const std::filesystem::path exe = build_tree() / "vornalith";
  const std::filesystem::path home = make_home();
  Screen screen;
  AppWindow app{screen};
};

// [SECTION] The window sizes a user meets

// One size a flow is checked at: the window in pixels and the desktop's Xft.dpi (96 is
// 1x), with the scale it gives: a node's place in the dump (points) times `scale` is its
// place in the window's pixels.
struct WindowSize {
  const char* name;  // names the size's pictures and its failures
  int width;
  int height;
  int dpi;
  float scale;
};

// The default window, a small one, and twice the scale (the window then 800 x 500
// points, as large as the test display of 1600 x 1000 pixels holds).
inline constexpr WindowSize kWindowSizes[] = {
    {"1280x800", 1280, 800, 96, 1},
    {"760x520", 760, 520, 96, 1},
    {"2x", 1600, 1000, 192, 2},
};

// A flow run at one or more of `kWindowSizes` with the same checks: `open_at` starts the
// app under the size's desktop scale and gives its window the size; clicks and pixels are
// then taken at the nodes' places times the scale. One size's run ends (the window
// closed) before the next starts on the same home folder.
class SizedWindowTest : public OneWindowTest {
 protected:
  // Starts the app at `size` and opens the map whose card's name starts with
  // "Open map: " + `title` (an earlier size may have renamed it with a longer title); the
  // window then takes the size and the map is fitted to it (Ctrl+0). True once `shown`
  // has settled. The map opens at the window's first size: a small window would have to
  // scroll home to reach the card, and clicks are sent to the window, so a first size
  // larger than the display does no harm.
  bool open_at(const WindowSize& size, std::string_view title, std::string_view shown, Launch launch = {}) {
    desktop_scale.reset();  // the database as it was, before this size's is made from it
    desktop_scale.emplace(size.dpi);
    scale = size.scale;
    width = static_cast<float>(size.width) / size.scale;
    height = static_cast<float>(size.height) / size.scale;
    if (!*desktop_scale || !start(std::move(launch))) return false;
    const std::string card = "Open map: " + std::string(title);
    if (!eventually(std::chrono::seconds(30), [&] { return app.node_starting(card).has_value(); })) return false;
    if (!click_until(app.node_starting(card)->name, [&] { return app.shows(shown); })) return false;
    if (!app.resize(size.width, size.height)) return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!app.keys({"ctrl+0"})) return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return app.settled(shown, std::chrono::seconds(20)).has_value();
  }

  // The window pixel of a place given in points.
  int pixel(float points) const { return static_cast<int>(points * scale); }

  // Clicks a place given in the window's points, then waits a moment.
  void click_at(float x, float y) {
    screen.click(app.window(), pixel(x), pixel(y));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Clicks the middle of node `name` once it has settled.
  bool click(std::string_view name) {
    const std::optional<A11yNode> node = app.settled(name, std::chrono::seconds(30));
    if (!node) return false;
    click_at((node->x0 + node->x1) / 2, (node->y0 + node->y1) / 2);
    return true;
  }
  // Clicks node `name` once settled until `done` holds within 5 s of a click (at most
  // three clicks).
  bool click_until(std::string_view name, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::optional<A11yNode> node = app.settled(name, std::chrono::seconds(20));
      if (!node) return false;
      click_at((node->x0 + node->x1) / 2, (node->y0 + node->y1) / 2);
      if (eventually(std::chrono::seconds(5), done)) return true;
    }
    return false;
  }

  // A picture of the window, kept as the test artefact `name`.
  std::optional<Picture> picture(const std::string& name) {
    std::optional<Picture> p = app.capture();
    if (p) keep(*p, name);
    return p;
  }
  // The pixels of `node`'s rectangle in `p`, row by row.
  std::vector<ImU32> pixels(const Picture& p, const A11yNode& node) const {
    std::vector<ImU32> out;
    for (int y = pixel(node.y0); y < pixel(node.y1) && y < p.height; ++y)
      for (int x = pixel(node.x0); x < pixel(node.x1) && x < p.width; ++x) out.push_back(p.at(x, y));
    return out;
  }
  // The pixels of `node`'s rectangle in `p` within `tolerance` of `color`.
  int count_near(const Picture& p, const A11yNode& node, ImU32 color, int tolerance) const {
    return p.count_near(color, tolerance, {node.x0 * scale, node.y0 * scale}, {node.x1 * scale, node.y1 * scale});
  }

  // Whether `node` lies whole inside the window.
  bool inside(const A11yNode& node) const {
    return node.x0 >= 0 && node.y0 >= 0 && node.x1 <= width && node.y1 <= height;
  }
  // The names of the controls of the last frame other than `node` and the map's topics
  // whose rectangles overlap `node`'s: what a floating control must not be drawn over.
  std::vector<std::string> controls_under(const A11yNode& node) const {
    static constexpr std::string_view kControls[] = {"button",    "check box", "text input", "search input",
                                                     "menu item", "combo box", "link",       "tab"};
    std::vector<std::string> out;
    for (const A11yNode& n : read_nodes(app.dump())) {
      if (n.name == node.name || n.name.starts_with("Topic: ")) continue;
      if (std::find(std::begin(kControls), std::end(kControls), n.role) == std::end(kControls)) continue;
      if (n.x0 < node.x1 && node.x0 < n.x1 && n.y0 < node.y1 && node.y0 < n.y1) out.push_back(n.name);
    }
    return out;
  }

  // The desktop's scale of the size under test; the database as it was once the test ends.
  std::optional<DesktopScale> desktop_scale;
  float scale = 1;
  // The window of the size under test, in points.
  float width = 0;
  float height = 0;
};

// A flow of `Fixture` at one of `kWindowSizes`, each size a test of its own on a fresh
// home folder (the sizes don't depend on each other), so that the sizes run side by side:
//   INSTANTIATE_TEST_SUITE_P(, Flow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);
// names them Flow.Test/1280x800, Flow.Test/760x520 and Flow.Test/2x.
template <class Fixture = SizedWindowTest>
class EachSize : public Fixture, public ::testing::WithParamInterface<WindowSize> {};

inline std::string size_name(const ::testing::TestParamInfo<WindowSize>& info) { return info.param.name; }

}  // namespace vornalith::smoke
