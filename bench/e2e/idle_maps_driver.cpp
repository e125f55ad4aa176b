// End-to-end measure of what an idle open map costs the real executable: a fresh account
// signs in by the emulators' test row, makes a map from home and shares it (the map open,
// followed, its share panel closed); nobody touches the window for a while, then the
// process's CPU time (utime + stime of /proc/PID/stat) is taken over a window of idle
// seconds. Then a new run, a new local map from home's field, and the same over it. At 1x
// (1280 x 800); 2x is not driven yet (see main).
//
// The accessibility dump finds the controls; the driver removes its file before
// measuring, which ends the dump, so the frames measured are frames as users have them.
//
// Usage: idle_maps_driver EXECUTABLE [SECONDS]   (default 10 s)
// Needs the emulators and a display (run by idle_maps.sh under the test services).
// Prints one line per scale and map: scale, map (shared or local), cpu_percent (of one
// core over the window), cpu_seconds, window_s. Exits non-zero with a reason on standard
// error when a step does not happen within its bound.
// Threading: one thread; the executables are child processes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "app/cloud/net.hpp"
#include "tests/smoke/cloud_person.hpp"

namespace {

using namespace std::chrono_literals;
using vornalith::smoke::CloudPerson;

// The user and system CPU seconds process `pid` has used; a negative number when its
// record can't be read.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its closing bracket.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Leaves the window alone for a moment (animations of the last step end), ends the dump,
// then measures `seconds` of idle CPU and prints the line.
bool measure(CloudPerson& who, const char* scale, const char* map, double seconds) {
  std::this_thread::sleep_for(3s);
  std::error_code error;
  std::filesystem::remove(who.dump(), error);
  std::this_thread::sleep_for(1s);
  const double before = cpu_seconds(who.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double after = cpu_seconds(who.pid());
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (before < 0 || after < 0) return false;
  std::printf("scale=%s map=%s cpu_percent=%.2f cpu_seconds=%.3f window_s=%.2f\n", scale, map,
              100.0 * (after - before) / window, after - before, window);
  std::fflush(stdout);
  return true;
}

bool fail(CloudPerson& who, const char* what) {
  std::fprintf(stderr, "%s; the window shows:\n%s\n", what, who.names().c_str());
  return false;
}

// One scale: the shared map, then a local one, each measured idle.
bool run(const std::filesystem::path& exe, const vornalith::smoke::WindowSize& size, double seconds) {
  vornalith::smoke::Screen screen;
  if (!screen) return false;
  vornalith::smoke::DesktopScale scale(size.dpi);
  CloudPerson who(screen, vornalith::cloud::testing::unique_email("idle.maps"));
  if (!who.ready()) return fail(who, "no keyring on a private session bus");
  if (!who.start(exe)) return fail(who, "the window did not show");
  if (!who.resize(size.width, size.height)) return fail(who, "the window did not take its size");
  if (!who.sign_in()) return fail(who, "not signed in");
  const std::string title = "Idle " + vornalith::cloud::random_id(6);
  if (!vornalith::smoke::share_new_map(who, title)) return fail(who, "the map was not shared");
  if (!who.click_until("Share", [&] { return !who.shows("Invite email"); })) return fail(who, "the panel stayed");
  if (!measure(who, size.name, "shared", seconds)) return fail(who, "no CPU figures");

  // The dump comes back with the next start only: the local map is made in a new run.
  if (!who.close()) return fail(who, "the app did not end well");
  if (!who.start(exe) || !who.resize(size.width, size.height)) return fail(who, "the window did not show again");
  if (!who.comes("Account menu", 60s)) return fail(who, "not signed in again");
  if (!who.fill("Central idea for a new map", "Local " + title) || !who.keys({"Return"}) ||
      !who.comes("Topic: Local " + title, 60s))
    return fail(who, "no local map opened");
  if (!measure(who, size.name, "local", seconds)) return fail(who, "no CPU figures");
  return who.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s EXECUTABLE [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path exe = argv[1];
  const double seconds = argc > 2 ? std::stod(argv[2]) : 10.0;
  for (const vornalith::smoke::WindowSize& size : vornalith::smoke::kWindowSizes) {
    // The scales are what differ. The window helper clicks at the dump's places in points,
    // which at 2x are not the window's pixels: until it takes a scale, 2x is left out.
    if (size.scale != 1 || std::string_view(size.name) == "760x520") continue;
    if (!run(exe, size, seconds)) return 1;
  }
  return 0;
}
