// End-to-end measure of what an idle open map costs the real executable: a fresh account
// signs in by the emulators' test row, makes a map from home and shares it (the map open,
// followed, its share panel closed); nobody touches the window for a while, then the
// process's CPU time (utime + stime of /proc/PID/stat) is taken over a window of idle
// seconds, with the share of the UI thread, of the software renderer's threads and of
// the rest (the network's) from /proc/PID/task. Then a new run, a new local map from
// home's field, and the same over it. At 1x (1280 x 800) and at 2x (Xft.dpi 192, a
// window of 1600 x 1000 pixels).
//
// The accessibility dump finds the controls; its places are points, which the desktop's
// scale turns into the window's pixels before a click. The driver removes the dump's file
// before measuring, which ends the dump, so the frames measured are frames as users have
// them.
//
// With "pair" after the seconds, two copies instead: the owner makes and shares a map and
// invites a second account as an editor, who accepts it on home; both copies are then left
// alone and measured over the same window, one line each (map=shared-pair copy=owner or
// copy=editor), at each scale.
//
// Usage: idle_maps_driver EXECUTABLE [SECONDS] [pair]   (default 10 s)
// Needs the emulators and a display (run by idle_maps.sh under the test services).
// Prints one line per scale and map: scale, map (shared or local), cpu_percent (of one
// core over the window), cpu_seconds, window_s, then ui_percent, render_percent and
// other_percent (the threads' shares, in percent of one core). Exits non-zero with a
// reason on standard error when a step does not happen within its bound.
// Threading: one thread; the executables are child processes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "app/cloud/net.hpp"
#include "bench/support/proc_cpu.hpp"
#include "tests/smoke/cloud_person.hpp"

namespace {

using namespace std::chrono_literals;
using vornalith::smoke::A11yNode;
using vornalith::smoke::CloudPerson;
using vornalith::smoke::eventually;
using vornalith::bench::Cpu;
using vornalith::bench::read_cpu;

// Leaves the window alone for a moment (animations of the last step end), ends the dump,
// then measures `seconds` of idle CPU, prints the line and keeps a picture of the window.
bool measure(CloudPerson& who, const char* scale, const char* map, double seconds) {
  std::this_thread::sleep_for(3s);
  std::error_code error;
  std::filesystem::remove(who.dump(), error);
  std::this_thread::sleep_for(1s);
  const Cpu before = read_cpu(who.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Cpu after = read_cpu(who.pid());
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (before.all < 0 || after.all < 0) return false;
  const double all = after.all - before.all, ui = after.ui - before.ui, render = after.render - before.render;
  const auto percent = [&](double s) { return 100.0 * s / window; };
  std::printf(
      "scale=%s map=%s cpu_percent=%.2f cpu_seconds=%.3f window_s=%.2f ui_percent=%.2f render_percent=%.2f "
      "other_percent=%.2f\n",
      scale, map, percent(all), all, window, percent(ui), percent(render), percent(all - ui - render));
  std::fflush(stdout);
  // What the window shows after the idle spell, whose frames were not painted: kept for a
  // look (test-artifacts in the build tree, or $VORNALITH_TEST_ARTIFACTS).
  who.keep_picture(std::string("idle_maps_") + scale + "_" + map + ".png");
  return true;
}

// The same over two copies of the app that have the same shared map open (its owner and
// an editor invited to it), measured over one window side by side: a line per copy.
bool measure_pair(CloudPerson& owner, CloudPerson& editor, const char* scale, double seconds) {
  // The owner is told that the editor joined, and shows the editor's pointer at full
  // strength for 20 s after its last move (the click on the invitation), then dims it:
  // frames of that moment, not of the map at rest. The window starts after them.
  std::this_thread::sleep_for(26s);
  std::error_code error;
  std::filesystem::remove(owner.dump(), error);
  std::filesystem::remove(editor.dump(), error);
  std::this_thread::sleep_for(1s);
  const Cpu before[] = {read_cpu(owner.pid()), read_cpu(editor.pid())};
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Cpu after[] = {read_cpu(owner.pid()), read_cpu(editor.pid())};
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto percent = [&](double s) { return 100.0 * s / window; };
  const char* copies[] = {"owner", "editor"};
  for (int i = 0; i < 2; ++i) {
    if (before[i].all < 0 || after[i].all < 0) return false;
    const double all = after[i].all - before[i].all, ui = after[i].ui - before[i].ui,
                 render = after[i].render - before[i].render;
    std::printf(
        "scale=%s map=shared-pair copy=%s cpu_percent=%.2f cpu_seconds=%.3f window_s=%.2f ui_percent=%.2f "
        "render_percent=%.2f other_percent=%.2f\n",
        scale, copies[i], percent(all), all, window, percent(ui), percent(render), percent(all - ui - render));
  }
  std::fflush(stdout);
  return true;
}

bool fail(CloudPerson& who, const char* what) {
  std::fprintf(stderr, "%s; the window shows:\n%s\n", what, who.names().c_str());
  return false;
}

// The person's window driven at the desktop's scale: the dump's places are points, and a
// click goes to the window's pixel under a point.
class Person {
 public:
  Person(vornalith::smoke::Screen& screen, CloudPerson& who, float scale) : screen_(screen), who_(who), scale_(scale) {}

  // Clicks node `name` once it has settled.
  bool click(std::string_view name) {
    const std::optional<A11yNode> node = who_.settled(name, 30s);
    if (!node) return false;
    screen_.click(who_.window(), static_cast<int>((node->x0 + node->x1) / 2 * scale_),
                  static_cast<int>((node->y0 + node->y1) / 2 * scale_));
    std::this_thread::sleep_for(300ms);
    return true;
  }
  // Clicks node `name` until `done` holds within `wait` of a click (at most three clicks).
  bool click_until(std::string_view name, const std::function<bool()>& done, std::chrono::milliseconds wait = 5s) {
    for (int attempt = 0; attempt < 3; ++attempt)
      if (click(name) && eventually(wait, done)) return true;
    return false;
  }
  bool fill(std::string_view name, const std::string& text) { return click(name) && who_.type(text); }

  // Makes the map `title` from home's field; true once it is open.
  bool new_map(const std::string& title) {
    return fill("Central idea for a new map", title) && who_.keys({"Return"}) && who_.comes("Topic: " + title, 60s);
  }
  // Shares the open map and closes the share panel again; with an `invite` address, the
  // address is invited as an editor first.
  bool share(const std::string& invite = {}) {
    return click_until("Share", [&] { return who_.shows("Share this map"); }) &&
           click_until("Share this map", [&] { return who_.shows("Invite email"); }) &&
           (invite.empty() ||
            (fill("Invite email", invite) &&
             click_until("Send invite", [&] { return who_.shows_part("Invited " + invite + " as an editor."); }))) &&
           click_until("Share", [&] { return !who_.shows("Invite email"); });
  }

 private:
  vornalith::smoke::Screen& screen_;
  CloudPerson& who_;
  float scale_;
};

// One scale: the shared map, then a local one, each measured idle. The account signs in
// at 1x first: at 2x the sign-in card is taller than the window (800 x 500 points) and
// its test row lies below the fold; the session then carries over to the runs at the
// size's scale.
bool run(const std::filesystem::path& exe, const vornalith::smoke::WindowSize& size, double seconds) {
  vornalith::smoke::Screen screen;
  if (!screen) {
    std::fprintf(stderr, "no connection to the display\n");
    return false;
  }
  CloudPerson who(screen, vornalith::cloud::testing::unique_email("idle.maps"));
  if (!who.ready()) return fail(who, "no keyring on a private session bus");
  if (!who.start(exe)) return fail(who, "the window did not show");
  if (!who.sign_in()) return fail(who, "not signed in");
  if (const ::testing::AssertionResult closed = who.close(); !closed) return fail(who, closed.message());
  vornalith::smoke::DesktopScale scale(size.dpi);
  Person person(screen, who, size.scale);
  // Starts the app at the size, signed in; true once home shows.
  const auto start = [&] {
    return who.start(exe) && who.resize(size.width, size.height) && who.comes("Account menu", 60s);
  };
  if (!scale || !start()) return fail(who, "the window did not show signed in");
  const std::string title = "Idle " + vornalith::cloud::random_id(6);
  if (!person.new_map(title)) return fail(who, "no map opened");
  if (!person.share()) return fail(who, "the map was not shared");
  if (!measure(who, size.name, "shared", seconds)) return fail(who, "no CPU figures");

  // The dump comes back with the next start only: the local map is made in a new run.
  if (const ::testing::AssertionResult closed = who.close(); !closed) return fail(who, closed.message());
  if (!start()) return fail(who, "the window did not show again");
  if (!person.new_map("Local " + title)) return fail(who, "no local map opened");
  if (!measure(who, size.name, "local", seconds)) return fail(who, "no CPU figures");
  const ::testing::AssertionResult closed = who.close();
  if (!closed) std::fprintf(stderr, "%s\n", closed.message());
  return closed;
}

// Two people on one shared map: the owner makes and shares it and invites the editor,
// who accepts on home; both are then measured idle side by side.
bool run_pair(const std::filesystem::path& exe, const vornalith::smoke::WindowSize& size, double seconds) {
  vornalith::smoke::Screen screen;
  if (!screen) {
    std::fprintf(stderr, "no connection to the display\n");
    return false;
  }
  CloudPerson owner(screen, vornalith::cloud::testing::unique_email("idle.owner"));
  CloudPerson editor(screen, vornalith::cloud::testing::unique_email("idle.editor"));
  // The sign-ins happen at 1x; the desktop's scale holds for the starts after them.
  std::optional<vornalith::smoke::DesktopScale> scale;
  const auto ready = [&](CloudPerson& who) {
    if (!who.ready()) return fail(who, "no keyring on a private session bus");
    if (!who.start(exe)) return fail(who, "the window did not show");
    if (!who.sign_in()) return fail(who, "not signed in");
    if (const ::testing::AssertionResult closed = who.close(); !closed) return fail(who, closed.message());
    return true;
  };
  if (!ready(owner) || !ready(editor)) return false;
  scale.emplace(size.dpi);
  const auto start = [&](CloudPerson& who) {
    return who.start(exe) && who.resize(size.width, size.height) && who.comes("Account menu", 60s);
  };
  if (!*scale || !start(owner)) return fail(owner, "the window did not show signed in");
  Person a(screen, owner, size.scale);
  const std::string title = "Pair " + vornalith::cloud::random_id(6);
  if (!a.new_map(title)) return fail(owner, "no map opened");
  if (!a.share(editor.email())) return fail(owner, "the map was not shared with the editor");
  if (!start(editor)) return fail(editor, "the window did not show signed in");
  Person b(screen, editor, size.scale);
  if (!editor.comes("Accept: " + title, 60s)) return fail(editor, "no invitation on home");
  if (!b.click_until("Accept: " + title, [&] { return editor.shows("Topic: " + title); }, 20s))
    return fail(editor, "accepting did not open the map");
  if (!measure_pair(owner, editor, size.name, seconds)) return fail(owner, "no CPU figures");
  const ::testing::AssertionResult closed_editor = editor.close();
  const ::testing::AssertionResult closed_owner = owner.close();
  if (!closed_editor) std::fprintf(stderr, "%s\n", closed_editor.message());
  if (!closed_owner) std::fprintf(stderr, "%s\n", closed_owner.message());
  return closed_editor && closed_owner;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s EXECUTABLE [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path exe = argv[1];
  const double seconds = argc > 2 ? std::stod(argv[2]) : 10.0;
  const bool pair = argc > 3 && std::string_view(argv[3]) == "pair";
  for (const vornalith::smoke::WindowSize& size : vornalith::smoke::kWindowSizes) {
    // The scales are what differ: the small window at 1x adds nothing.
    if (std::string_view(size.name) == "760x520") continue;
    if (!(pair ? run_pair(exe, size, seconds) : run(exe, size, seconds))) return 1;
  }
  return 0;
}
