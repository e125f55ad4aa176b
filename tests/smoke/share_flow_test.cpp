// Two people share a map, each in a real executable of their own against the local
// emulators, driven as new users drive it: each app starts as a user starts it (not in
// developer mode) with folders and a keyring of its own (a private session bus with an
// unlocked keyring daemon), controls are found by their accessible names in the test-only
// dump, clicks go to the app's window alone and text is typed through xdotool.
//
// The road: A signs in by the emulator row, makes a map from home, opens Share and shares
// the map, then invites B as an editor through the invite form; B signs in the same way,
// accepts the invitation on home and the map opens; A is told B has joined. B selects the
// central topic: A sees B's named pointer and B's ring and label on it, clear of A's own
// context bar. A follows B by B's avatar and A's view moves with B's panning until A
// scrolls. B adds a topic with the keyboard: A's window shows it, glowing for a moment in
// B's colour. A lets anyone with the link view the map and copies the link (read back
// from the X clipboard with xclip); A removes B, and B is told. Once both windows are
// closed, the map record in each app's store holds B's topic under the central topic.
// Pictures of each stage are kept.
//
// ShareFlow types through xdotool, so it takes the keyboard mapping's resource lock
// (tests/CMakeLists.txt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <build_settings.hpp>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;
using smoke::Screen;

// [SECTION] One person's app

using Person = smoke::CloudPerson;

// Watches a dump for a node named `name` on a thread of its own, from its making until
// its end: a toast shows for a few seconds only, and may come and go while the test is
// busy with the other window.
class Sighting {
 public:
  Sighting(fs::path dump, std::string name)
      : dump_(std::move(dump)), name_(std::move(name)), watcher_([this] {
          while (!stop_ && !seen_) {
            if (smoke::find_node(dump_, name_)) seen_ = true;
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~Sighting() {
    stop_ = true;
    watcher_.join();
  }
  Sighting(const Sighting&) = delete;
  Sighting& operator=(const Sighting&) = delete;

  // Whether the node showed, waiting up to `limit` for it.
  bool seen(std::chrono::milliseconds limit) {
    return eventually(limit, [&] { return seen_.load(); });
  }

 private:
  fs::path dump_;
  std::string name_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> seen_ = false;
  std::thread watcher_;
};

// The topics of `map` whose text is `text`.
std::vector<const Node*> topics_named(const MindMap& map, std::string_view text) {
  std::vector<const Node*> found;
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) found.push_back(&node);
  return found;
}

// [SECTION] Pixels, the wheel and the clipboard

// A connection of the test's own to the display, for pictures taken in quick succession
// and wheel notches (the shared `Screen` serves one thread).
class OwnDisplay {
 public:
  OwnDisplay() : display_(XOpenDisplay(nullptr)) {}
  ~OwnDisplay() {
    if (display_) XCloseDisplay(display_);
  }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  // The window's picture as it is now, raised over the others first; none on failure.
  std::optional<smoke::Picture> grab(Window window) {
    XRaiseWindow(display_, window);
    XSync(display_, False);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    smoke::Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        const unsigned long p = image->bits_per_pixel == 32
                                    ? *reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line + x * 4)
                                    : XGetPixel(image, x, y);
        picture.pixels.push_back(IM_COL32((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, 255));
      }
    XDestroyImage(image);
    return picture;
  }

  // One wheel notch (button 4 up, 5 down) with the pointer at (x, y) of the window.
  void wheel(Window window, int x, int y, unsigned button) {
    testing::x11::move_pointer(display_, window, x, y);
    std::this_thread::sleep_for(150ms);
    XEvent press = testing::x11::button_press(display_, window, x, y, button, 0);
    testing::x11::send(display_, window, press, ButtonPressMask);
    XEvent release = testing::x11::release_of(press);
    testing::x11::send(display_, window, release, ButtonReleaseMask);
  }

 private:
  ::Display* display_;
};

bool overlap(const A11yNode& a, const A11yNode& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// How far the pixels around a topic lean from white towards `color`: the median over the
// topic's rectangle grown by 3 points of each pixel's share of the way (0 white, 1 the
// colour). The median passes over the text's pixels.
double lean(const smoke::Picture& picture, const A11yNode& topic, ImU32 color) {
  const double cr = palette::red(color), cg = palette::green(color), cb = palette::blue(color);
  const double dr = cr - 255, dg = cg - 255, db = cb - 255;
  const double length = dr * dr + dg * dg + db * db;
  if (length < 1) return 0;
  std::vector<double> shares;
  const int x0 = std::max(0, static_cast<int>(topic.x0) - 3), x1 = std::min(picture.width, static_cast<int>(topic.x1) + 3);
  const int y0 = std::max(0, static_cast<int>(topic.y0) - 3), y1 = std::min(picture.height, static_cast<int>(topic.y1) + 3);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const ImU32 p = picture.at(x, y);
      shares.push_back(((palette::red(p) - 255.0) * dr + (palette::green(p) - 255.0) * dg +
                        (palette::blue(p) - 255.0) * db) /
                       length);
    }
  if (shares.empty()) return 0;
  std::nth_element(shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2), shares.end());
  return shares[shares.size() / 2];
}

// Watches A's window on a thread of its own while B adds a topic: every picture's lean
// towards B's colour around each topic but the central one, the strongest kept with its
// picture. A glow lasts about a second, far too short to catch between the test's steps.
class GlowWatch {
 public:
  GlowWatch(Window window, fs::path dump, std::string central, ImU32 color)
      : window_(window), dump_(std::move(dump)), central_(std::move(central)), color_(color), watcher_([this] {
          OwnDisplay display;
          while (display && !stop_) {
            std::this_thread::sleep_for(20ms);
            const std::vector<A11yNode> nodes = smoke::read_nodes(dump_);
            std::optional<smoke::Picture> picture = display.grab(window_);
            if (!picture) continue;
            for (const A11yNode& n : nodes) {
              if (!n.name.starts_with("Topic: ") || n.name == central_) continue;
              const double l = lean(*picture, n, color_);
              const std::lock_guard lock(mutex_);
              last_ = l;
              if (!best_ || l > *best_) {
                best_ = l;
                best_picture_ = *picture;
              }
            }
          }
        }) {}
  ~GlowWatch() { stop(); }
  GlowWatch(const GlowWatch&) = delete;
  GlowWatch& operator=(const GlowWatch&) = delete;

  void stop() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
  }
  // The strongest lean seen and the last one; none before any picture showed the topic.
  std::optional<double> best() const {
    const std::lock_guard lock(mutex_);
    return best_;
  }
  std::optional<double> last() const {
    const std::lock_guard lock(mutex_);
    return last_;
  }
  void keep_best(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    if (!best_picture_.empty()) (void)best_picture_.save_png(smoke::artifacts_dir() / name);
  }

 private:
  Window window_;
  fs::path dump_;
  std::string central_;
  ImU32 color_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::optional<double> best_;  // Guarded by mutex_.
  std::optional<double> last_;  // Guarded by mutex_.
  smoke::Picture best_picture_;  // Guarded by mutex_.
  std::thread watcher_;
};

// [SECTION] The road

TEST(ShareFlow, AnInvitedEditorJoinsAndTheirTopicReachesBothStores) {
  VORNALITH_NEED_EMULATORS();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  Screen screen;
  ASSERT_TRUE(screen);
  const std::string suffix = cloud::random_id(6);
  const std::string title = "Launch " + suffix;
  const std::string added = "Idea from B";
  Person a(screen, cloud::testing::unique_email("ada.share"));
  Person b(screen, cloud::testing::unique_email("ben.share"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus";
  const std::string b_name = b.email().substr(0, b.email().find('@'));

  // A: signed in, a new map from home's field, shared, B invited as an editor.
  ASSERT_TRUE(a.start(exe)) << "A's window did not show";
  ASSERT_TRUE(a.sign_in()) << "A did not reach home; the window shows:\n" << a.names();
  ASSERT_TRUE(a.fill("Central idea for a new map", title));
  ASSERT_TRUE(smoke::keys(a.window(), {"Return"}));
  ASSERT_TRUE(a.comes("Topic: " + title, 20s)) << "no map opened; the window shows:\n" << a.names();
  ASSERT_TRUE(a.click_until("Share", [&] { return a.shows("Share this map"); }))
      << "the share panel did not open; the window shows:\n" << a.names();
  Sighting shared(a.dump(), "Shared. Invite people by email, or turn on link access.");
  ASSERT_TRUE(a.click_until("Share this map", [&] { return a.shows("Invite email"); }))
      << "the map was not shared; the window shows:\n" << a.names();
  EXPECT_TRUE(shared.seen(10s)) << "no toast told of the share";
  ASSERT_TRUE(a.fill("Invite email", b.email()));
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + b.email() + " as an editor."); }))
      << "the invitation was not confirmed; the window shows:\n" << a.names();
  a.keep_picture("share-flow-panel.png");

  // B: signed in, the invitation accepted on home, and the map opens.
  ASSERT_TRUE(b.start(exe)) << "B's window did not show";
  ASSERT_TRUE(b.sign_in()) << "B did not reach home; the window shows:\n" << b.names();
  ASSERT_TRUE(b.comes("Accept: " + title, 30s)) << "B's home shows no invitation:\n" << b.names();
  // The note names B by the first word of B's name, its first letter upper-case.
  const std::string b_first = "B" + b_name.substr(1);
  Sighting joined(a.dump(), b_first + " has joined the map");
  ASSERT_TRUE(b.click_until("Accept: " + title, [&] { return b.shows("Topic: " + title); }))
      << "accepting did not open the map; B's window shows:\n" << b.names();
  EXPECT_TRUE(joined.seen(30s)) << "A was not told; A's window shows:\n" << a.names();
  EXPECT_TRUE(eventually(20s, [&] { return a.shows("\u25CF here now"); })) << "A's panel does not show B present";
  a.keep_picture("share-flow-joined.png");

  // B selects the central topic, which A has selected too: A sees B's pointer with B's
  // name, and B's ring with its label, which keeps clear of A's own context bar.
  const std::string central = "Topic: " + title;
  ASSERT_TRUE(b.click(central));
  EXPECT_TRUE(a.comes("Pointer: " + b_name, 20s)) << "no pointer of B on A; A's window shows:\n" << a.names();
  ASSERT_TRUE(a.comes("Selection: " + b_first, 20s)) << "no ring of B on A; A's window shows:\n" << a.names();
  {
    const std::optional<A11yNode> label = smoke::settled_node(a.dump(), "Selection: " + b_first, 10s);
    ASSERT_TRUE(label);
    for (const char* control : {"More options", "Comments", "Attachments"}) {
      if (const std::optional<A11yNode> bar = smoke::find_node(a.dump(), control)) {
        EXPECT_FALSE(overlap(*label, *bar)) << "B's label lies under A's context bar (" << control << ")";
      }
    }
  }
  a.keep_picture("share-flow-presence.png");

  // A follows B by B's avatar: B's panning moves A's view the same way, until A scrolls.
  ASSERT_TRUE(a.click_until("Follow " + b_name, [&] { return a.shows("Stop following " + b_name); }))
      << "A's avatar of B did not start following; A's window shows:\n" << a.names();
  // Both windows are the same size, so following shows A what B sees, topic for topic.
  const auto same_place = [&] {
    const std::optional<A11yNode> on_a = smoke::find_node(a.dump(), central);
    const std::optional<A11yNode> on_b = smoke::find_node(b.dump(), central);
    return on_a && on_b && std::abs(on_a->cx() - on_b->cx()) <= 6 && std::abs(on_a->cy() - on_b->cy()) <= 6;
  };
  const std::optional<A11yNode> before_pan = smoke::settled_node(a.dump(), central, 10s);
  const std::optional<A11yNode> b_start = smoke::settled_node(b.dump(), central, 10s);
  ASSERT_TRUE(before_pan && b_start);
  screen.drag(b.window(), {300, 620}, {460, 700}, 8);
  ASSERT_TRUE(eventually(10s, [&] {
    const std::optional<A11yNode> on_b = smoke::find_node(b.dump(), central);
    return on_b && on_b->cx() - b_start->cx() > 100;
  })) << "B's drag did not pan B's view";
  EXPECT_TRUE(eventually(20s, [&] {
    const std::optional<A11yNode> on_a = smoke::find_node(a.dump(), central);
    return same_place() && on_a && on_a->cx() - before_pan->cx() > 100 && on_a->cy() - before_pan->cy() > 40;
  })) << "A's view did not follow B's panning";
  a.keep_picture("share-flow-following.png");
  {
    OwnDisplay display;
    ASSERT_TRUE(display);
    display.wheel(a.window(), 300, 620, Button5);
  }
  ASSERT_TRUE(a.comes("Follow " + b_name, 10s)) << "A's scroll did not end following";
  const std::optional<A11yNode> after_scroll = smoke::settled_node(a.dump(), central, 10s);
  ASSERT_TRUE(after_scroll);
  const std::optional<A11yNode> b_before = smoke::settled_node(b.dump(), central, 10s);
  ASSERT_TRUE(b_before);
  screen.drag(b.window(), {300, 620}, {140, 540}, 8);
  ASSERT_TRUE(eventually(10s, [&] {
    const std::optional<A11yNode> on_b = smoke::find_node(b.dump(), central);
    return on_b && b_before->cx() - on_b->cx() > 100;
  })) << "B's second drag did not pan B's view";
  // B's new view has had time to reach A (it took far less above); A's stays put.
  std::this_thread::sleep_for(3s);
  {
    const std::optional<A11yNode> on_a = smoke::find_node(a.dump(), central);
    ASSERT_TRUE(on_a);
    EXPECT_EQ(on_a->cx(), after_scroll->cx()) << "A's view still follows B after A's scroll";
    EXPECT_EQ(on_a->cy(), after_scroll->cy()) << "A's view still follows B after A's scroll";
  }

  // B adds a child of the central topic by keyboard; it reaches A's window, glowing for a
  // moment in B's colour (that of B's avatar on A's toolbar).
  std::optional<ImU32> b_color;
  {
    const std::optional<A11yNode> avatar = smoke::settled_node(a.dump(), "Follow " + b_name, 10s);
    ASSERT_TRUE(avatar);
    OwnDisplay display;
    ASSERT_TRUE(display);
    const std::optional<smoke::Picture> picture = display.grab(a.window());
    ASSERT_TRUE(picture);
    // Left of the initial, inside the circle.
    b_color = picture->at(avatar->cx() - 7, avatar->cy());
  }
  // The share panel would hide the new topic on A.
  ASSERT_TRUE(a.click_until("Close sharing", [&] { return !a.shows("Close sharing"); }));
  ASSERT_TRUE(b.click(central));
  GlowWatch glow(a.window(), a.dump(), central, *b_color);
  ASSERT_TRUE(smoke::keys(b.window(), {"Tab"}));
  ASSERT_TRUE(eventually(10s, [&] { return b.shows("Topic text"); })) << "Tab opened no inline field";
  ASSERT_TRUE(smoke::type(b.window(), added));
  ASSERT_TRUE(smoke::keys(b.window(), {"Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return b.shows("Topic: " + added) && !b.shows("Topic text"); }))
      << "B's topic did not show in B's window";
  EXPECT_TRUE(a.comes("Topic: " + added, 30s)) << "B's topic did not reach A; A's window shows:\n" << a.names();
  // Long past the glow: what is left around the topic is B's ring.
  std::this_thread::sleep_for(3s);
  glow.stop();
  glow.keep_best("share-flow-glow.png");
  ASSERT_TRUE(glow.best() && glow.last()) << "no picture of A showed B's topic";
  EXPECT_GT(*glow.best(), *glow.last() + 0.08)
      << "B's topic did not glow on A: strongest lean " << *glow.best() << ", settled " << *glow.last();

  // A lets anyone with the link view the map and copies the link.
  ASSERT_TRUE(a.click_until("Share", [&] { return a.shows("Link: Can view"); }))
      << "the share panel did not open again; A's window shows:\n" << a.names();
  ASSERT_TRUE(a.click_until("Link: Can view",
                            [&] { return a.shows("Anyone with the link can view, once they sign in."); }))
      << "the link setting did not change; A's window shows:\n" << a.names();
  {
    Sighting copied(a.dump(), "Link copied");
    EXPECT_TRUE(a.click_until("Copy link", [&] { return copied.seen(0ms); })) << "no toast told of the copy";
  }
  std::optional<std::string> cloud_id;
  ASSERT_TRUE(eventually(10s, [&] {
    for (const MindMap& map : a.stored_maps())
      if (map.title == title && map.cloud) cloud_id = map.cloud->id;
    return cloud_id.has_value();
  })) << "A's store holds no link of the map to the cloud";
  // The web app's address, whose path is "/app/", with the map in the fragment.
  const std::string copied_link = smoke::read_clipboard().value_or("");
  EXPECT_TRUE(copied_link.ends_with("/app/#cloud=" + *cloud_id)) << copied_link;
  EXPECT_TRUE(copied_link.starts_with(std::string(cloud::config::WEB_APP_URL).substr(0, 8))) << copied_link;
  a.keep_picture("share-flow-link.png");

  // A removes B; A is told once the server has done it, and B is told.
  {
    Sighting withdrawn(b.dump(), "You no longer have access to this map.");
    Sighting removed(a.dump(), "Removed " + b_name + ".");
    ASSERT_TRUE(a.click_until("Remove " + b_name, [&] { return !a.shows("Remove " + b_name); }))
        << "A could not remove B; A's window shows:\n" << a.names();
    EXPECT_TRUE(removed.seen(30s)) << "A was not told of the removal; A's window shows:\n" << a.names();
    EXPECT_TRUE(withdrawn.seen(30s)) << "B was not told; B's window shows:\n" << b.names();
    b.keep_picture("share-flow-removed.png");
  }

  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";

  // Each store's record of the map holds B's topic under the central topic.
  for (Person* person : {&a, &b}) {
    const std::vector<MindMap> maps = person->stored_maps();
    const MindMap* record = nullptr;
    for (const MindMap& map : maps)
      if (map.title == title) record = &map;
    ASSERT_NE(record, nullptr) << person->email() << " has no record of the map";
    const std::vector<const Node*> topics = topics_named(*record, added);
    ASSERT_EQ(topics.size(), 1u) << person->email();
    EXPECT_EQ(topics[0]->parent, record->root) << person->email();
  }
}

}  // namespace
}  // namespace vornalith
