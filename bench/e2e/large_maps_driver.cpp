// End-to-end measure of the real executable with one large map: writes a developer
// library holding one balanced map (fan-out 6, topics of 20 characters, made of 20
// syllables so that most texts recur, or each its own) into a private home folder, starts the executable there under the current X display, opens the map as
// a user does (a click on its card, found by accessible name through the test-only
// accessibility dump), pans and zooms with the wheel, types into the root, and reports
// launch-to-canvas, the frame times the executable logs at debug level, and its peak
// memory. Run by large_maps.sh, which provides a private Xvfb display; see there for the
// figures' meaning.
//
// The dump makes every frame build the accessibility tree of the whole canvas, which
// users' frames never do, so it is used only to find the card: the driver removes the
// file before clicking, which ends the dump, and from there reads only the frame log
// (the editor is the first frame logged with the map's window title; the map itself is
// drawn by the first frame after the canvas logged its first layout).
//
// Usage: large_maps_driver EXECUTABLE TOPICS [early|late|cycles] [recurring|unique]
// (when to click and which texts: see large_maps.sh; cycles opens the map and goes back
// twelve times instead and reports threads and memory). With KEEP_LOG=folder the
// executable's log is kept there. ONLY=open stops after the map was drawn; ONLY=keys
// runs only the key burst after that, ONLY=save only edits timed until they are on disk,
// ONLY=adds only letters typed into topics just added, timed until they show,
// ONLY=paste only a paste of an outline of long lines onto the root, ONLY=census every
// command once with its longest UI part,
// VERSIONS=n records n automatic versions of the map before the start (a second start).
// ONLY=edits only typing and changes of the tree with
// the peak memory after each, ONLY=export (ONLY=export-pdf) only a PNG (PDF) export from
// the toolbar's menu (see large_maps.sh); by default the burst ends the run.
// Prints one line of "key=value" pairs; exits non-zero (with a reason on standard error)
// when a step does not happen within its bound.
// Threading: one thread (and a sampler of the child's threads while maps are opened and
// left); the executable is a child process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <build_settings.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/support/maps.hpp"
#include "bench/support/proc_cpu.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"

// Xlib last: it defines macros (None, Status, Bool) that clash with ordinary names.
#include "tests/support/x11_window.hpp"
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vornalith;
namespace x11 = vornalith::testing::x11;

constexpr std::uint64_t kMapId = 1;
constexpr int kPanSteps = 120;   // wheel notches while panning: down, right, up, left
constexpr int kZoomSteps = 60;   // Ctrl + wheel notches: in, out, in
constexpr int kTypedKeys = 16;   // keys typed into the root, one every kTypeGap
constexpr auto kTypeGap = 300ms;
constexpr auto kStepBound = 10s;  // how long one step may take before the run fails
constexpr double kQuiet = 4;     // seconds without a frame after which the canvas counts as quiet
// How long the window and the home screen may take to show: generous, since a run beside
// eight busy loops at a load of 50 takes minutes where a quiet one takes seconds.
constexpr auto kLaunchBound = 600s;

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "large_maps_driver: %s\n", why.c_str());
  std::exit(2);
}

// [SECTION] The library

// "Topic 000123 balance": 20 characters.
std::string topic_text(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "Topic %06zu balance", n % 1'000'000);
  return text;
}

// A text of 20 characters that no other topic has: the first 13 of the made-up words and
// the topic's number. Text caches then never answer one topic with another's measure.
std::string unique_text(const std::string& words, std::size_t n) {
  char number[16];
  std::snprintf(number, sizeof number, " %06zu", n % 1'000'000);
  return words.substr(0, 13) + number;
}

// SHAPE=flat: the root with every other topic as its child.
bool flat_shape() {
  const char* shape = std::getenv("SHAPE");
  return shape != nullptr && std::string_view(shape) == "flat";
}

// VERSIONS=n: how many automatic versions the map has before the start (default none).
int versions_wanted() {
  const char* versions = std::getenv("VERSIONS");
  return versions ? std::atoi(versions) : 0;
}

void write_library(const fs::path& data_home, std::size_t topics, bool unique) {
  const store::Kv dev =
      store::Kv::with(store::Backend::Dir{data_home / build_settings::kAppId / "store"}).namespaced("dev/");
  store::HashCache hashes;
  const bool flat = flat_shape();
  MindMap map = flat ? bench::flat_map(topics, kMapId, topic_text(0), 1'700'000'000)
                     : bench::balanced_map(topics, kMapId, topic_text(0), 1'700'000'000);
  if (unique) {
    std::size_t n = 0;
    for (const NodeId id : map.dfs())
      if (id != map.root) map.node_mut(id)->text = unique_text(map.node(id)->text, ++n);
  }
  // VERSIONS=n: the map was edited and saved in n earlier sessions, each leaving an
  // automatic version of one more changed topic; the record is the newest of them.
  if (const int versions = versions_wanted(); versions > 0) {
    store::VersionBook book(dev);
    book.load(map.id);
    const auto now = static_cast<UnixSeconds>(unix_now());
    for (int i = 0; i < versions; ++i) {
      if (Node* node = map.node_mut(NodeId{1 + static_cast<std::uint64_t>(i) % (map.nodes.size() - 1)}))
        node->text += "x";
      if (!book.save(map, VersionKind::Auto, std::nullopt, now - 60 * (versions - i)))
        fail("could not record a version");
    }
  }
  if (!store::write_map(dev, map, hashes)) fail("could not write the library");
}

// [SECTION] The executable

struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the executable in developer mode with its own folders, its frame times logged
// to `log` and its accessibility nodes dumped to `dump`.
pid_t spawn(const fs::path& exe, const fs::path& home, const fs::path& log, const fs::path& dump) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name == "PATH" || name.starts_with("XDG_CONFIG") || name.starts_with("XDG_DATA") ||
        name.starts_with("XDG_CACHE") || name.starts_with("VORNALITH_"))
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  // The save panel's stand-in (see `write_save_panel`) comes first on the PATH.
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("VORNALITH_LOG=debug");
  env.push_back("VORNALITH_LOG_STYLE=never");
  env.push_back("VORNALITH_TEST_A11Y_DUMP=" + dump.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = exe.string();
  std::string flag = "--developer-mode";
  char* argv[] = {program.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One node of the accessibility dump.
struct A11yNode {
  std::string role;
  float left = 0, top = 0, right = 0, bottom = 0;
  std::string name;
};

// The dump as last written: its frame, the time that frame was painted, its nodes.
struct Dump {
  int frame = -1;
  double painted = 0;
  std::vector<A11yNode> nodes;
};

std::optional<Dump> read_dump(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  Dump dump;
  if (std::sscanf(line.c_str(), "frame %d %lf", &dump.frame, &dump.painted) != 2) return std::nullopt;
  while (std::getline(in, line)) {
    // Tab-separated: a role may be two words ("menu item").
    std::istringstream fields(line);
    A11yNode node;
    std::string enabled, left, top, right, bottom;
    std::getline(fields, node.role, '\t');
    std::getline(fields, enabled, '\t');
    std::getline(fields, left, '\t');
    std::getline(fields, top, '\t');
    std::getline(fields, right, '\t');
    std::getline(fields, bottom, '\t');
    std::getline(fields, node.name);
    node.left = std::strtof(left.c_str(), nullptr);
    node.top = std::strtof(top.c_str(), nullptr);
    node.right = std::strtof(right.c_str(), nullptr);
    node.bottom = std::strtof(bottom.c_str(), nullptr);
    dump.nodes.push_back(std::move(node));
  }
  return dump;
}

// Polls the dump until `done` holds for it (bounded).
template <class Done>
Dump wait_dump(const fs::path& path, Done done, const char* what, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (std::optional<Dump> dump = read_dump(path); dump && done(*dump)) return *dump;
    std::this_thread::sleep_for(1ms);
  }
  fail(std::string("timed out waiting for ") + what);
}

// Frame times the executable logged: "frame N: T ms, woken by ... (ui U ms, paint P ms)"
// (with ", save S ms" before the parenthesis closes when a save followed the frame),
// or "frame N: T ms, woken by ...: the picture on screen, not painted" for a frame whose
// picture was the one shown (all of it UI time, no paint).
struct FrameTime {
  int frame = 0;
  double total = 0, ui = 0, paint = 0;
  double save = 0;  // the save that followed the frame (part of its total), when one did
};

// The frame a line of the log tells of; none for any other line.
std::optional<FrameTime> frame_of(const std::string& line) {
  const std::size_t at = line.find("] frame ");
  if (at == std::string::npos) return std::nullopt;
  FrameTime f;
  if (std::sscanf(line.c_str() + at, "] frame %d: %lf ms", &f.frame, &f.total) != 2) return std::nullopt;
  if (const std::size_t save = line.find(", save ", at); save != std::string::npos)
    (void)std::sscanf(line.c_str() + save, ", save %lf ms", &f.save);
  if (const std::size_t parts = line.find("(ui ", at); parts != std::string::npos) {
    if (std::sscanf(line.c_str() + parts, "(ui %lf ms, paint %lf ms)", &f.ui, &f.paint) != 2) return std::nullopt;
  } else if (line.find("not painted", at) != std::string::npos) {
    f.ui = f.total;
  } else {
    return std::nullopt;
  }
  return f;
}

std::vector<FrameTime> read_frames(const fs::path& log) {
  std::vector<FrameTime> frames;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (const std::optional<FrameTime> f = frame_of(line)) frames.push_back(*f);
  return frames;
}

// The newest frame logged, read on from where the last call for this log stopped. The
// driver asks every millisecond while it waits: parsing the whole log each time kept a
// core busy beside the app it measures, more so the longer the log grew (a census logs
// tens of thousands of lines).
int last_frame(const fs::path& log) {
  struct Tail {
    std::streamoff read = 0;
    std::string partial;  // a line not yet ended
    int last = -1;
  };
  static std::map<std::string, Tail> tails;  // the driver's own thread only
  Tail& t = tails[log.string()];
  std::ifstream in(log, std::ios::binary);
  if (!in) return t.last;
  in.seekg(t.read);
  const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  t.read += static_cast<std::streamoff>(added.size());
  t.partial += added;
  std::size_t start = 0;
  for (std::size_t end; (end = t.partial.find('\n', start)) != std::string::npos; start = end + 1)
    if (const std::optional<FrameTime> f = frame_of(t.partial.substr(start, end - start))) t.last = f->frame;
  t.partial.erase(0, start);
  return t.last;
}

// The longest frame, and the longest UI part of one, among the logged frames numbered
// after `after` and up to `upto`.
FrameTime longest_between(const fs::path& log, int after, int upto) {
  FrameTime longest;
  for (const FrameTime& f : read_frames(log))
    if (f.frame > after && f.frame <= upto) {
      longest.total = std::max(longest.total, f.total);
      longest.ui = std::max(longest.ui, f.ui);
    }
  return longest;
}

using bench::Cpu;
using bench::read_cpu;

// Memory of the process in kB from /proc: the peak resident set and the part of the
// current one that the GL driver's mapped libraries hold.
struct Memory {
  long peak_kb = 0;
  long driver_libraries_kb = 0;
  long resident_kb = 0;
};

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) m.peak_kb = std::atol(line.c_str() + 6);
    else if (line.starts_with("VmRSS:")) m.resident_kb = std::atol(line.c_str() + 6);
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool driver = false;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      driver = line.find("dri") != std::string::npos || line.find("LLVM") != std::string::npos ||
               line.find("gallium") != std::string::npos || line.find("libGL") != std::string::npos ||
               line.find("glapi") != std::string::npos;
    } else if (driver && line.starts_with("Rss:")) {
      m.driver_libraries_kb += std::atol(line.c_str() + 4);
    }
  }
  return m;
}

// The threads the process has now.
std::size_t threads_of(pid_t pid) {
  std::size_t n = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error))
    ++n;
  return n;
}

// [SECTION] The window

class XSession {
 public:
  XSession() : display_(XOpenDisplay(nullptr)) {
    if (!display_) fail("no X display");
  }
  ~XSession() { XCloseDisplay(display_); }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // The viewable top-level window of process `pid`; 0 while there is none.
  Window find(pid_t pid) { return x11::find_window(display_, pid); }

  void move(Window w, int x, int y) { x11::move_pointer(display_, w, x, y); }

  // Button 1 for a click, 4 to 7 for wheel notches (up, down, left, right).
  void button(Window w, int x, int y, unsigned int button, unsigned int state) {
    XEvent press = x11::button_press(display_, w, x, y, button, state);
    send(w, press, ButtonPressMask);
    XEvent release = x11::release_of(press);
    send(w, release, ButtonReleaseMask);
  }

  void control(Window w, bool down) {
    XEvent key{};
    key.xkey = {down ? KeyPress : KeyRelease, 0, True, display_, w, DefaultRootWindow(display_), 0, CurrentTime,
                0, 0, 0, 0, down ? 0u : static_cast<unsigned>(ControlMask),
                XKeysymToKeycode(display_, XK_Control_L), True};
    send(w, key, down ? KeyPressMask : KeyReleaseMask);
  }

  // A key pressed and released, as typing sends it.
  void key(Window w, KeySym sym) {
    for (const bool down : {true, false}) key_half(w, sym, down);
  }
  // A key's press or its release alone, with the modifiers in `state`.
  void key_half(Window w, KeySym sym, bool down, unsigned int state = 0) {
    XEvent key{};
    key.xkey = {down ? KeyPress : KeyRelease, 0, True, display_, w, DefaultRootWindow(display_), 0, CurrentTime,
                0, 0, 0, 0, state, XKeysymToKeycode(display_, sym), True};
    send(w, key, down ? KeyPressMask : KeyReleaseMask);
  }
  // A key pressed and released with Control held.
  void control_key(Window w, KeySym sym) {
    control(w, true);
    for (const bool down : {true, false}) key_half(w, sym, down, ControlMask);
    control(w, false);
  }

  void close(Window w) { x11::close(display_, w); }

  // The window's picture as the display holds it, in the display's own pixel format:
  // only compared with another of the same window.
  std::vector<char> picture(Window w) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, w, &attributes)) return {};
    XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<char> bytes(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return bytes;
  }

 private:
  void send(Window w, XEvent& event, long mask) { x11::send(display_, w, event, mask); }
  ::Display* display_;
};

// The frame at which the executable logged a new window title after frame `after`.
std::optional<int> title_frame(const fs::path& log, int after) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("] frame ");
    int frame = 0;
    if (at != std::string::npos && line.find("new window title", at) != std::string::npos &&
        std::sscanf(line.c_str() + at, "] frame %d:", &frame) == 1 && frame > after)
      return frame;
  }
  return std::nullopt;
}

// The first frame after `after` that was logged after the canvas's line saying the map is
// laid out: the frame that draws the map.
std::optional<int> drawn_frame(const fs::path& log, int after) {
  std::ifstream in(log);
  std::string line;
  int frame = -1;
  bool laid_out = false;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("] frame ");
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "] frame %d:", &frame) == 1) {
      if (laid_out && frame > after && line.find(" ms, woken by ", at) != std::string::npos) return frame;
      continue;
    }
    if (frame >= after && line.find("] canvas: the map is laid out") != std::string::npos) laid_out = true;
  }
  return std::nullopt;
}

// Waits until the executable logged a frame after `after`; the newest frame number.
int wait_frame(const fs::path& log, int after) {
  const auto end = std::chrono::steady_clock::now() + kStepBound;
  while (std::chrono::steady_clock::now() < end) {
    if (const int last = last_frame(log); last > after) return last;
    std::this_thread::sleep_for(1ms);
  }
  fail("timed out waiting for a frame");
}

// Waits until the executable logged no frame for `quiet` (a structural edit of a large map
// may take a few frames, and the save after it one more).
void wait_quiet(const fs::path& log, std::chrono::milliseconds quiet, std::chrono::seconds bound = 120s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  int seen = last_frame(log);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < quiet) {
    if (std::chrono::steady_clock::now() > end) fail("timed out waiting for the window to go quiet");
    if (const int now = last_frame(log); now > seen) {
      seen = now;
      since = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(1ms);
  }
}

// [SECTION] Figures

struct Spread {
  double median = 0, p90 = 0, p95 = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  return {at(0.5), at(0.9), at(0.95), values.back()};
}

void print_frames(const char* phase, const std::vector<FrameTime>& frames, int from, int to) {
  std::vector<double> total, ui, paint;
  for (const FrameTime& f : frames)
    if (f.frame > from && f.frame <= to) {
      total.push_back(f.total);
      ui.push_back(f.ui);
      paint.push_back(f.paint);
    }
  const Spread t = spread(total), u = spread(ui), p = spread(paint);
  std::printf(" %s_frames=%zu %s_ms_median=%.2f %s_ms_p90=%.2f %s_ms_p95=%.2f %s_ms_max=%.2f %s_ui_ms_median=%.2f "
              "%s_ui_ms_p95=%.2f %s_paint_ms_median=%.2f",
              phase, total.size(), phase, t.median, phase, t.p90, phase, t.p95, phase, t.max, phase, u.median, phase,
              u.p95, phase, p.median);
}

// The centre of the node named `name` in the dump; none when it has none.
std::optional<std::pair<int, int>> centre_of(const Dump& dump, const std::string& name) {
  for (const A11yNode& n : dump.nodes)
    if (n.name == name)
      return std::pair{static_cast<int>((n.left + n.right) / 2), static_cast<int>((n.top + n.bottom) / 2)};
  return std::nullopt;
}

// Waits until the process is idle: under 5 % of a core over a whole second (bounded).
void wait_idle(pid_t pid, std::chrono::seconds within = 600s) {
  const double bound = unix_now() + static_cast<double>(within.count());
  double then = read_cpu(pid).all;
  for (;;) {
    std::this_thread::sleep_for(1s);
    const double now = read_cpu(pid).all;
    if (now - then < 0.05) return;
    if (unix_now() > bound) fail("the process never went idle");
    then = now;
  }
}

// Opens the map from its card and goes back to all maps `kCycles` times, 0.12 s after
// each step shows, as a user who changes their mind does; then waits until the process
// is idle. Prints the threads and resident memory before, at most during, and after.
// The accessibility dump stays on (it finds the buttons), which makes every frame dearer.
void open_and_leave(XSession& display, Window window, pid_t pid, const fs::path& dump_path, const std::string& card,
                    std::size_t topics, const std::string& texts) {
  constexpr int kCycles = 12;
  constexpr auto kPause = 120ms;
  constexpr const char* kBack = "Back to all maps";
  wait_idle(pid);
  const std::size_t threads_before = threads_of(pid);
  const long resident_before = memory_of(pid).resident_kb;
  // The most threads seen, sampled every millisecond while the cycles run.
  std::atomic<std::size_t> threads_most{threads_before};
  std::atomic<bool> cycling{true};
  std::thread sampler([&] {
    while (cycling) {
      const std::size_t now = threads_of(pid);
      if (now > threads_most) threads_most = now;
      std::this_thread::sleep_for(1ms);
    }
  });
  int frame = -1;
  const auto step = [&](const std::string& press, const std::string& then) {
    // An idle screen writes no new dump: the one that showed the control will do.
    const Dump shown = wait_dump(dump_path, [&](const Dump& d) { return d.frame >= frame && centre_of(d, press); },
                                 press.c_str(), 60s);
    const auto [x, y] = *centre_of(shown, press);
    display.move(window, x, y);
    std::this_thread::sleep_for(50ms);  // the hover lands first, as for a user's click
    display.button(window, x, y, 1, 0);
    frame = wait_dump(dump_path, [&](const Dump& d) { return d.frame > shown.frame && centre_of(d, then); },
                      then.c_str(), 60s)
                .frame;
    std::this_thread::sleep_for(kPause);
  };
  for (int i = 0; i < kCycles; ++i) {
    step(card, kBack);
    step(kBack, card);
  }
  wait_idle(pid);
  cycling = false;
  sampler.join();
  const Memory after = memory_of(pid);
  std::printf("topics=%zu texts=%s open_and_back_cycles=%d threads_before=%zu threads_most=%zu threads_after=%zu "
              "resident_before_mb=%.1f resident_after_mb=%.1f peak_mb=%.1f\n",
              topics, texts.c_str(), kCycles, threads_before, threads_most.load(), threads_of(pid),
              static_cast<double>(resident_before) / 1024, static_cast<double>(after.resident_kb) / 1024,
              static_cast<double>(after.peak_kb) / 1024);
}

// [SECTION] An export

// A stand-in for the save panel in `home`/bin that answers at once with `chosen`, as
// zenity prints the path the user picked.
void write_save_panel(const fs::path& home, const fs::path& chosen) {
  fs::create_directories(home / "bin");
  std::ofstream(home / "bin" / "zenity") << "#!/bin/sh\nprintf '%s\\n' '" << chosen.string() << "'\n";
  fs::permissions(home / "bin" / "zenity", fs::perms::owner_all, fs::perm_options::add);
}

// Exports the open map from the toolbar's Export menu as a user does (`item` is the
// menu's row), the save panel answering `file`, and returns the figures: the click to
// the file written, and from the click until 0.5 s after it the longest time between two
// frames (the pointer moves a point every 50 ms, so a frame is always wanted), the
// longest frame and its UI part. The dump finds the button and the row and ends before
// the row is clicked, so the frames measured are users' frames.
// LEAVE=back or LEAVE=close: LEAVE_AFTER seconds (default 0.5) after the row's click,
// while the export runs,
// the editor is left ("Back to all maps") or the window closed instead of waiting for the
// file, and the figures are of that: from the leave until 3 s after it, the longest time
// between two frames and the longest frame and UI part (back), or the time until the
// process has exited (close; `exited` is then set).
std::string export_phase(XSession& display, Window window, const fs::path& log, const fs::path& dump_path,
                         const std::string& item, const fs::path& file, const std::string& leave, pid_t pid,
                         bool& exited) {
  const char* after_env = std::getenv("LEAVE_AFTER");
  const double leave_after = after_env ? std::strtod(after_env, nullptr) : 0.5;
  const auto click_at = [&](std::pair<int, int> at) {
    display.move(window, at.first, at.second);
    std::this_thread::sleep_for(50ms);  // the hover lands first, as for a user's click
    display.button(window, at.first, at.second, 1, 0);
  };
  const Dump bar = wait_dump(
      dump_path,
      [&](const Dump& d) { return centre_of(d, "Export").has_value() && centre_of(d, "Back to all maps").has_value(); },
      "the Export button", 60s);
  const std::pair<int, int> back = *centre_of(bar, "Back to all maps");
  click_at(*centre_of(bar, "Export"));
  // The menu slides in where it opens: the row is clicked once two dumps 0.3 s apart
  // show it in one place.
  const auto row_now = [&] {
    const Dump menu = wait_dump(dump_path, [&](const Dump& d) { return centre_of(d, item).has_value(); },
                                item.c_str(), 60s);
    return *centre_of(menu, item);
  };
  const double menu_bound = unix_now() + 60;
  std::pair<int, int> row = row_now();
  for (;;) {
    std::this_thread::sleep_for(300ms);
    const std::pair<int, int> then = row;
    row = row_now();
    if (row == then) break;
    if (unix_now() > menu_bound) fail("the Export menu never settled");
  }
  fs::remove(dump_path);
  wait_quiet(log, 1000ms);

  const int before = last_frame(log);
  display.move(window, row.first, row.second);
  std::this_thread::sleep_for(50ms);
  const double clicked = unix_now();
  display.button(window, row.first, row.second, 1, 0);
  if (leave == "back" || leave == "close") {
    std::this_thread::sleep_for(std::chrono::duration<double>(leave_after));
    if (fs::exists(file)) fail("the export ended before the leave: a larger map is needed");
    const int from = last_frame(log);
    const double left = unix_now();
    char line[240];
    if (leave == "close") {
      display.close(window);
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) != pid) {
        if (unix_now() - left > 60) fail("the window did not close");
        std::this_thread::sleep_for(1ms);
      }
      exited = true;
      std::snprintf(line, sizeof line, " export_close_to_exit_s=%.3f", unix_now() - left);
      return line;
    }
    display.move(window, back.first, back.second);
    display.button(window, back.first, back.second, 1, 0);
    double seen_at = left, gap = 0;
    int seen = from, probe = 0;
    for (double probed = left; unix_now() - left < 3.0;) {
      const double now = unix_now();
      if (const int newest = last_frame(log); newest > seen) {
        gap = std::max(gap, now - seen_at);
        seen_at = now;
        seen = newest;
      }
      if (now - probed >= 0.05) {
        probed = now;
        display.move(window, back.first + (++probe % 2), back.second + 40);
      }
      std::this_thread::sleep_for(1ms);
    }
    const FrameTime longest = longest_between(log, from, seen);
    std::snprintf(line, sizeof line, " leave_longest_gap_s=%.3f leave_longest_frame_ms=%.2f leave_longest_ui_ms=%.2f",
                  std::max(gap, unix_now() - seen_at), longest.total, longest.ui);
    return line;
  }
  double written = 0, frame_seen = clicked, probed = clicked, longest_gap = 0;
  int frames_seen = before, probe = 0;
  for (;;) {
    const double now = unix_now();
    if (now - clicked > 120) fail("the export was never written");
    if (written && now - written > 0.5) break;
    if (const int newest = last_frame(log); newest > frames_seen) {
      longest_gap = std::max(longest_gap, now - frame_seen);
      frame_seen = now;
      frames_seen = newest;
    }
    if (!written && fs::exists(file)) written = now;
    if (now - probed >= 0.05) {
      probed = now;
      display.move(window, row.first + (++probe % 2), row.second);
    }
    std::this_thread::sleep_for(1ms);
  }
  const FrameTime longest = longest_between(log, before, frames_seen);
  char line[240];
  std::snprintf(line, sizeof line,
                " export_click_to_file_s=%.3f export_longest_gap_s=%.3f export_longest_frame_ms=%.2f "
                "export_longest_ui_ms=%.2f export_frames=%d export_file_mb=%.2f",
                written - clicked, longest_gap, longest.total, longest.ui, frames_seen - before,
                static_cast<double>(fs::file_size(file)) / 1e6);
  return line;
}

// [SECTION] A burst of keys

// The frame log as it grows: each frame line with the time the driver first saw it.
class LogTail {
 public:
  struct Seen {
    int frame = 0;
    double seen = 0;    // unix seconds when the line was read
    double save_ms = 0;
    bool input = false;  // woken by input (it took a batch of events)
    int steps = 1;
    bool painted = false;
  };
  explicit LogTail(const fs::path& log) : in_(log) {}
  // Reads what was appended since the last call.
  void poll() {
    std::string line;
    in_.clear();
    while (std::getline(in_, line)) {
      if (in_.eof()) {  // a line still being written: read again next time
        partial_ += line;
        break;
      }
      line = partial_ + line;
      partial_.clear();
      const std::size_t at = line.find("] frame ");
      Seen f;
      double total = 0;
      if (at == std::string::npos || std::sscanf(line.c_str() + at, "] frame %d: %lf ms", &f.frame, &total) != 2 ||
          line.find(" ms, woken by ", at) == std::string::npos)
        continue;
      f.seen = unix_now();
      f.input = line.find("woken by input", at) != std::string::npos &&
                line.find("woken by input settling", at) == std::string::npos;
      if (const std::size_t st = line.find(" in ", at); st != std::string::npos)
        (void)std::sscanf(line.c_str() + st, " in %d steps", &f.steps);
      if (const std::size_t save = line.find(", save ", at); save != std::string::npos)
        (void)std::sscanf(line.c_str() + save, ", save %lf ms", &f.save_ms);
      f.painted = line.find("(ui ", at) != std::string::npos;
      frames.push_back(f);
    }
  }
  std::vector<Seen> frames;

 private:
  std::ifstream in_;
  std::string partial_;
};

// Keys typed in a burst into the selected root, as a fast typist's reach a slow map:
// kBurstKeys letters kBurstGap apart, the last one's release held back until the window
// went quiet, so that the last frame that took input is the one that took the last key.
// Prints the time from that key to the end of the frame that showed it (its paint; a
// save after it is left out), the frames and paints that took the burst, and the most
// steps one frame took.
std::string key_burst(XSession& display, Window window, const fs::path& log) {
  constexpr int kBurstKeys = 30;
  constexpr auto kBurstGap = 30ms;
  constexpr double kBurstQuiet = 2;
  LogTail tail(log);
  const auto quiet = [&](double bound) {
    double last = unix_now();
    std::size_t seen = tail.frames.size();
    for (const double end = unix_now() + bound; unix_now() - last < kBurstQuiet;) {
      if (unix_now() > end) fail("the window did not go quiet after the key burst");
      tail.poll();
      if (tail.frames.size() > seen) {
        seen = tail.frames.size();
        last = unix_now();
      }
      std::this_thread::sleep_for(1ms);
    }
  };
  quiet(120);
  const std::size_t from = tail.frames.size();
  double last_key = 0;
  for (int i = 0; i < kBurstKeys; ++i) {
    const auto sym = static_cast<KeySym>(XK_a + i % 26);
    display.key_half(window, sym, true);
    if (i + 1 == kBurstKeys) {
      last_key = unix_now();
      break;
    }
    display.key_half(window, sym, false);
    const double until = unix_now() + std::chrono::duration<double>(kBurstGap).count();
    while (unix_now() < until) {
      tail.poll();
      std::this_thread::sleep_for(1ms);
    }
  }
  quiet(600);
  display.key_half(window, static_cast<KeySym>(XK_a + (kBurstKeys - 1) % 26), false);
  int frames = 0, paints = 0, most_steps = 1;
  const LogTail::Seen* shown = nullptr;
  for (std::size_t i = from; i < tail.frames.size(); ++i) {
    const LogTail::Seen& f = tail.frames[i];
    ++frames;
    paints += f.painted ? 1 : 0;
    most_steps = std::max(most_steps, f.steps);
    if (f.input) shown = &f;
  }
  if (!shown) fail("no frame took the key burst");
  char figures[256];
  std::snprintf(figures, sizeof figures,
                " burst_keys=%d burst_gap_ms=%d burst_last_key_to_shown_s=%.3f burst_frames=%d burst_paints=%d "
                "burst_most_steps=%d",
                kBurstKeys, static_cast<int>(kBurstGap.count()), shown->seen - shown->save_ms / 1000 - last_key,
                frames, paints, most_steps);
  display.key(window, XK_Escape);
  quiet(600);
  return figures;
}

// [SECTION] Letters typed into new topics

// ONLY=adds: kAddedTopics topics added, a child of the root by Tab, then siblings by
// Return, each named by a letter typed kNameAfter after the frame that took the Tab or
// Return (as a typist does), then kept by Return once the window went quiet. For each,
// the time from the letter's key to the first frame whose picture differs from the one
// before it: when the typed letter showed. Until a large map's new layout came back, a
// new topic showed neither itself nor what was typed into it.
constexpr int kAddedTopics = 12;
constexpr auto kNameAfter = 150ms;

std::string adds_phase(XSession& display, Window window, const fs::path& log) {
  std::vector<double> shown;
  for (int i = 0; i < kAddedTopics; ++i) {
    wait_quiet(log, 1500ms);
    const int before_add = last_frame(log);
    display.key(window, i == 0 ? XK_Tab : XK_Return);
    (void)wait_frame(log, before_add);
    std::this_thread::sleep_for(kNameAfter);
    const std::vector<char> before = display.picture(window);
    int seen = last_frame(log);
    const double sent = unix_now();
    display.key(window, static_cast<KeySym>(XK_a + i % 26));
    double at = 0;
    while (at == 0) {
      if (unix_now() - sent > 120) fail("the letter typed into a new topic never showed");
      if (const int now = last_frame(log); now > seen) {
        seen = now;
        const double logged = unix_now();
        if (display.picture(window) != before) at = logged;
      }
      std::this_thread::sleep_for(1ms);
    }
    shown.push_back(at - sent);
    wait_quiet(log, 1500ms);
    display.key(window, XK_Return);  // the letter is kept
  }
  wait_quiet(log, 2500ms);
  std::string figures = " add_key_to_shown_s=";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%s%.3f", i ? "," : "", shown[i]);
    figures += figure;
  }
  const Spread spread_of = spread(shown);
  char line[120];
  std::snprintf(line, sizeof line, " add_key_to_shown_median_s=%.3f add_key_to_shown_max_s=%.3f", spread_of.median,
                spread_of.max);
  return figures + line;
}

// [SECTION] A paste of long lines

// ONLY=paste: an outline of kPastedLines lines of about kPastedLineBytes bytes under one
// top line (3.1 MB), served by xclip, pasted onto the root (selected as the map opens) by
// Ctrl+V. Prints, from the Ctrl+V until the map's record holding the paste was written
// and the window went quiet after it, the frames, the longest frame and the longest UI
// part, and the frames whose UI part took over 100 ms. The frame that first showed such
// a paste measured every pasted line.
constexpr int kPastedLines = 4400;
constexpr std::size_t kPastedLineBytes = 700;

std::string long_outline() {
  std::string out = "Pasted outline of long lines\n";
  for (int i = 0; i < kPastedLines; ++i) {
    std::string line = "\tLine " + std::to_string(i) + ":";
    for (std::size_t w = 0; line.size() < kPastedLineBytes; ++w) {
      line += ' ';
      line.append(topic_text(w * 7 + static_cast<std::size_t>(i)), 0, 14);
    }
    out += line + "\n";
  }
  return out;
}

std::string paste_phase(XSession& display, Window window, const fs::path& log, const fs::path& record) {
  const std::string outline = long_outline();
  FILE* xclip = popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
  if (xclip == nullptr) fail("no xclip");
  const bool written = std::fwrite(outline.data(), 1, outline.size(), xclip) == outline.size();
  if (pclose(xclip) != 0 || !written) fail("xclip could not take the clipboard");
  const auto inode = [&] {
    struct stat info {};
    return ::stat(record.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  wait_quiet(log, 1500ms);
  const ino_t before = inode();
  const int from = last_frame(log);
  const double pasted = unix_now();
  display.control_key(window, XK_v);
  // The record is replaced (a new inode) by the save after the paste landed.
  while (inode() == before) {
    if (unix_now() - pasted > 300) fail("the paste never reached the disk");
    std::this_thread::sleep_for(5ms);
  }
  const double saved = unix_now();
  wait_quiet(log, 2500ms);
  int frames = 0, over = 0;
  double longest = 0, longest_ui = 0;
  for (const FrameTime& f : read_frames(log))
    if (f.frame > from) {
      ++frames;
      over += f.ui > 100;
      longest = std::max(longest, f.total);
      longest_ui = std::max(longest_ui, f.ui);
    }
  char line[240];
  std::snprintf(line, sizeof line,
                " paste_bytes=%zu paste_to_saved_s=%.3f paste_frames=%d paste_longest_frame_ms=%.1f "
                "paste_longest_ui_ms=%.1f paste_ui_over_100=%d",
                outline.size(), saved - pasted, frames, longest, longest_ui, over);
  return line;
}

// ONLY=save: kSavedEdits edits of the root's text (a letter typed, then Return), each
// once the window went quiet; for each, the time from the Return to the map's record
// being replaced on disk (the store writes a temporary file, syncs it and renames it over
// the record, so a new inode is the record written whole). The first edit of a map
// without versions also starts its first automatic version.
constexpr int kSavedEdits = 3;

std::string save_phase(XSession& display, Window window, const fs::path& log, const fs::path& record) {
  const auto inode = [&] {
    struct stat info {};
    return ::stat(record.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  std::string figures = " save_edit_to_disk_s=";
  for (int i = 0; i < kSavedEdits; ++i) {
    wait_quiet(log, 1500ms);
    const ino_t before = inode();
    display.key(window, static_cast<KeySym>(XK_a + i));
    display.key(window, XK_Return);
    const double sent = unix_now();
    while (inode() == before) {
      if (unix_now() - sent > 300) fail("the edit never reached the disk");
      std::this_thread::sleep_for(1ms);
    }
    char figure[32];
    std::snprintf(figure, sizeof figure, "%s%.3f", i ? "," : "", unix_now() - sent);
    figures += figure;
  }
  wait_quiet(log, 2500ms);
  return figures;
}

// [SECTION] The census of commands

// ONLY=census: every key of the canvas and the commands of the context bar and the Export
// menu, one after another on the open map, each once the app was idle after the one
// before (no frame for kCensusQuiet, then under 5 % of a core over a whole second: a
// change's layout, save and freeing on workers all ended). For each, one line: the
// longest UI part and the longest whole frame among the frames from the one before its
// input until idle, the number of those frames, and the machine's load average when it
// started (the figures of a shared machine mean little without it).
//
// Controls of the bars and menus are found with the accessibility dump, resumed for the
// look-up and paused again (the file removed) before the click: the frames measured never
// build the accessibility tree.
//
// A census runs for many minutes on a shared machine, beside builds or busy loops: its
// waits are bounded only against a hung app (kCensusBound), never by what a slow step
// takes at a load of 50, and a wait for a frame moves the pointer until one comes.
// At the end the lines are printed again as a markdown table.
constexpr auto kCensusQuiet = 700ms;
constexpr auto kCensusBound = 1800s;
constexpr double kCensusBoundS = 1800;

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + "/" + five;
}

class Census {
 public:
  Census(XSession& display, Window window, const fs::path& log, const fs::path& dump, pid_t pid,
         const fs::path& home)
      : display_(display), window_(window), log_(log), dump_(dump), pid_(pid), home_(home) {}

  // One command: `act` sends its input; the figures run until the app is idle after it.
  template <class Act>
  void step(const std::string& name, Act act) {
    settle();
    const int from = last_frame(log_);
    const std::string load = load_average();
    act();
    settle();
    const int upto = last_frame(log_);
    const FrameTime longest = longest_between(log_, from, upto);
    rows_.push_back({name, longest.ui, longest.total, load});
    char line[320];
    std::snprintf(line, sizeof line,
                  "census command=\"%s\" longest_ui_ms=%.1f longest_frame_ms=%.1f frames=%d load=%s\n", name.c_str(),
                  longest.ui, longest.total, upto - from, load.c_str());
    lines_ += line;
    std::fputs(line, stderr);  // progress while the run goes on
  }
  // Input that only brings the map to a known state: not measured.
  template <class Act>
  void unmeasured(Act act) {
    settle();
    act();
    settle();
  }

  void key(KeySym sym) { display_.key(window_, sym); }
  void control_key(KeySym sym) { display_.control_key(window_, sym); }
  // A key with Control and Shift, or with Alt, held.
  void modified_key(KeySym sym, std::initializer_list<std::pair<KeySym, unsigned>> held) {
    unsigned state = 0;
    for (const auto& [modifier, mask] : held) {
      display_.key_half(window_, modifier, true, state);
      state |= mask;
    }
    display_.key_half(window_, sym, true, state);
    display_.key_half(window_, sym, false, state);
    for (const auto& [modifier, mask] : held) {
      state &= ~mask;
      display_.key_half(window_, modifier, false, state | mask);
    }
  }
  void type(const std::string& text, std::chrono::milliseconds gap) {
    for (const char c : text) {
      display_.key(window_, c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c)));
      std::this_thread::sleep_for(gap);
    }
  }

  // The dump resumed until `found` holds for one written after now, then paused: the
  // nodes of that dump. The pointer moves a point to make a frame.
  template <class Found>
  Dump look(Found found, const char* what) {
    const int after = last_frame(log_);
    { std::ofstream(dump_.string()); }
    // An idle window makes no frame: the pointer moves a point every 0.1 s until a dump
    // written after now shows what is looked for.
    std::optional<Dump> seen;
    for (const double bound = unix_now() + kCensusBoundS; !seen;) {
      nudge();
      for (const double next = unix_now() + 0.1; !seen && unix_now() < next;) {
        if (std::optional<Dump> d = read_dump(dump_); d && d->frame > after && found(*d)) seen = std::move(d);
        std::this_thread::sleep_for(1ms);
      }
      if (!seen && unix_now() > bound) fail(std::string("timed out waiting for ") + what);
    }
    // Paused once a frame began without the file: the app looks for it only in frames,
    // and a file put back before it saw it gone would not resume the dump.
    fs::remove(dump_);
    for (int i = 0; i < 2; ++i) frame_after(last_frame(log_));
    wait_quiet(log_, kCensusQuiet, kCensusBound);
    return *seen;
  }
  // The centre of the control named `name` once it stands still (two looks 0.3 s apart
  // find it in one place: bars and menus slide in).
  std::pair<int, int> where(const std::string& name) {
    std::pair<int, int> at{-1, -1};
    for (const double bound = unix_now() + kCensusBoundS;;) {
      nudge();
      const Dump d = look([&](const Dump& seen) { return centre_of(seen, name).has_value(); }, name.c_str());
      const std::pair<int, int> now = *centre_of(d, name);
      if (now == at) return at;
      at = now;
      if (unix_now() > bound) fail(name + " never stood still");
      std::this_thread::sleep_for(300ms);
    }
  }
  // A click on a control, the pointer there for a moment first as a user's is; with
  // `modifier` (Shift) held when given.
  void click(std::pair<int, int> at, unsigned shift = 0) {
    display_.move(window_, at.first, at.second);
    std::this_thread::sleep_for(50ms);
    if (shift) display_.key_half(window_, XK_Shift_L, true);
    display_.button(window_, at.first, at.second, 1, shift);
    if (shift) display_.key_half(window_, XK_Shift_L, false, shift);
  }
  void nudge() { display_.move(window_, 5 + (++probe_ % 2), 500); }
  // Waits for a frame after `after`, the pointer moved a point every 0.1 s: a window that
  // has nothing to repaint makes no frame for a move it already drew.
  void frame_after(int after) {
    for (const double bound = unix_now() + kCensusBoundS; last_frame(log_) <= after;) {
      if (unix_now() > bound) fail("timed out waiting for a frame");
      nudge();
      for (const double next = unix_now() + 0.1; last_frame(log_) <= after && unix_now() < next;)
        std::this_thread::sleep_for(1ms);
    }
  }

  // An export from the toolbar's menu: the row clicked once the menu stood still, the
  // save panel answering `file`; measured until the file is written and the app idle.
  void export_as(const std::string& row, const std::string& extension) {
    const fs::path file = home_ / ("census-export" + extension);
    write_save_panel(home_, file);
    unmeasured([&] { click(where("Export")); });
    const std::pair<int, int> at = where(row);
    step(row, [&] {
      click(at);
      for (const double bound = unix_now() + kCensusBoundS; !fs::exists(file);) {
        if (unix_now() > bound) fail(row + " wrote no file");
        std::this_thread::sleep_for(5ms);
      }
    });
  }

  // A command of the context bar's more-options block on the selected topic.
  void more(const std::string& action, const std::string& name) {
    unmeasured([&] { click(where("More options")); });
    const std::pair<int, int> at = where(action);
    step(name, [&] { click(at); });
  }

  const std::string& lines() const { return lines_; }
  // The figures as a markdown table, one row a command.
  std::string table() const {
    std::string t = "| command | longest UI ms | longest frame ms | load 1/5 min |\n|---|---|---|---|\n";
    for (const Row& r : rows_) {
      char row[320];
      std::snprintf(row, sizeof row, "| %s | %.0f | %.0f | %s |\n", r.name.c_str(), r.ui, r.total, r.load.c_str());
      t += row;
    }
    return t;
  }

 private:
  void settle() {
    wait_quiet(log_, kCensusQuiet, kCensusBound);
    wait_idle(pid_, kCensusBound);
    wait_quiet(log_, kCensusQuiet, kCensusBound);
  }
  struct Row {
    std::string name;
    double ui = 0, total = 0;
    std::string load;
  };

  XSession& display_;
  Window window_;
  fs::path log_, dump_;
  pid_t pid_;
  fs::path home_;
  std::string lines_;
  std::vector<Row> rows_;
  int probe_ = 0;
};

// The commands in order. The map opens with its root selected; `to_root` brings the
// selection back to it (Escape until nothing is selected, then Tab), `to_branch` to the
// root's first child on the right (for the balanced map a branch of a sixth of it).
std::string census_phase(XSession& display, Window window, const fs::path& log, const fs::path& dump, pid_t pid,
                         const fs::path& home, bool flat, std::string& table) {
  Census c(display, window, log, dump, pid, home);
  const auto to_root = [&] {
    for (int i = 0; i < 4; ++i) c.unmeasured([&] { c.key(XK_Escape); });
    c.unmeasured([&] { c.key(XK_Tab); });
  };
  const auto to_branch = [&] {
    to_root();
    c.unmeasured([&] { c.key(XK_Right); });
  };
  const std::pair<KeySym, unsigned> control{XK_Control_L, ControlMask}, shift{XK_Shift_L, ShiftMask},
      alt{XK_Alt_L, Mod1Mask};

  // CENSUS=bar leaves out the keys: the context bar's commands and the exports alone.
  const char* part = std::getenv("CENSUS");
  if (part == nullptr || std::string_view(part) != "bar") {
    // Find: the bar opened, a query typed a key every 0.2 s, a hit stepped to, closed.
    c.step("Ctrl+F (find bar opens)", [&] { c.control_key(XK_f); });
    c.step("Find: 10 keys typed, 0.2 s apart", [&] { c.type("Topic 0001", 200ms); });
    c.step("Find: Enter (next hit)", [&] { c.key(XK_Return); });
    c.step("Find: Backspace", [&] { c.key(XK_BackSpace); });
    c.step("Escape (find bar closes)", [&] { c.key(XK_Escape); });

    // Moving about and the view.
    to_root();
    c.step("Right (select a child)", [&] { c.key(XK_Right); });
    c.step("Down (next sibling)", [&] { c.key(XK_Down); });
    c.step("Up (previous sibling)", [&] { c.key(XK_Up); });
    c.step("Left (back to the root)", [&] { c.key(XK_Left); });
    c.step("Ctrl+0 (fit)", [&] { c.control_key(XK_0); });
    c.step("Ctrl+= (zoom in)", [&] { c.control_key(XK_equal); });
    c.step("Ctrl+- (zoom out)", [&] { c.control_key(XK_minus); });
    c.step("Ctrl+' (grid)", [&] { c.control_key(XK_apostrophe); });
    c.step("Ctrl+' (grid off)", [&] { c.control_key(XK_apostrophe); });

    // The branch's text: typing starts an edit, Return keeps it; F2 renames.
    to_branch();
    c.step("a letter (starts editing)", [&] { c.key(XK_x); });
    c.step("Return (keeps the text)", [&] { c.key(XK_Return); });
    c.step("F2 (rename)", [&] { c.key(XK_F2); });
    c.step("rename: a letter", [&] { c.key(XK_y); });
    c.step("Return (keeps the rename)", [&] { c.key(XK_Return); });
    c.step("Ctrl+B (bold)", [&] { c.control_key(XK_b); });
    c.step("Ctrl+I (italic)", [&] { c.control_key(XK_i); });
    c.step("Ctrl+U (underline)", [&] { c.control_key(XK_u); });

    // Adds, a small delete, undo and redo.
    c.step("Tab (add a child)", [&] { c.key(XK_Tab); });
    c.step("a letter into the new topic", [&] { c.key(XK_n); });
    c.step("Return (keeps it)", [&] { c.key(XK_Return); });
    c.step("Enter (add a sibling)", [&] { c.key(XK_Return); });
    c.step("Escape (leaves the empty topic)", [&] { c.key(XK_Escape); });
    c.step("Insert (add a child)", [&] { c.key(XK_Insert); });
    c.step("a letter into the new topic", [&] { c.key(XK_m); });
    c.step("Return (keeps it)", [&] { c.key(XK_Return); });
    c.step("Delete (a small topic)", [&] { c.key(XK_Delete); });
    c.step("Ctrl+Z (undo)", [&] { c.control_key(XK_z); });
    c.step("Ctrl+Shift+Z (redo)", [&] { c.modified_key(XK_z, {control, shift}); });
    c.step("Ctrl+Z (undo)", [&] { c.control_key(XK_z); });
    c.step("Ctrl+Y (redo)", [&] { c.control_key(XK_y); });

    // A large branch (balanced) or one of many siblings (flat).
    to_branch();
    c.step("Space (fold)", [&] { c.key(XK_space); });
    c.step("Space (unfold)", [&] { c.key(XK_space); });
    c.step("Alt+Down (move down)", [&] { c.modified_key(XK_Down, {alt}); });
    c.step("Alt+Up (move up)", [&] { c.modified_key(XK_Up, {alt}); });
    c.step("Ctrl+C (copy)", [&] { c.control_key(XK_c); });
    c.step("Ctrl+V (paste under itself)", [&] { c.control_key(XK_v); });
    c.step("Ctrl+Z (undo the paste)", [&] { c.control_key(XK_z); });
    to_branch();
    c.step("Ctrl+D (duplicate)", [&] { c.control_key(XK_d); });
    c.step("Ctrl+Z (undo the duplicate)", [&] { c.control_key(XK_z); });
    to_branch();
    c.step("Delete (the branch)", [&] { c.key(XK_Delete); });
    c.step("Ctrl+Z (undo the delete)", [&] { c.control_key(XK_z); });
    c.step("Ctrl+Y (redo the delete)", [&] { c.control_key(XK_y); });
    c.step("Ctrl+Z (undo it again)", [&] { c.control_key(XK_z); });
    to_branch();
    c.step("Ctrl+X (cut)", [&] { c.control_key(XK_x); });
    c.step("Ctrl+Z (undo the cut)", [&] { c.control_key(XK_z); });
    to_branch();
    c.step("Ctrl+K (link tool)", [&] { c.control_key(XK_k); });
    c.step("Escape (closes the tool)", [&] { c.key(XK_Escape); });
    c.step("Escape (clears the selection)", [&] { c.key(XK_Escape); });
    c.step("Tab (selects the root)", [&] { c.key(XK_Tab); });
  }
  to_root();

  // The context bar's commands on the root, then on the branch.
  c.more("Add numbering", "More: Add numbering (root)");
  c.more("Remove numbering", "More: Remove numbering (root)");
  c.more("Collapse all", "More: Collapse all (root)");
  c.more("Expand all", "More: Expand all (root)");
  c.more("Sort A\xE2\x80\x93Z", "More: Sort A-Z (root)");
  c.step("Ctrl+Z (undo the sort)", [&] { c.control_key(XK_z); });
  c.more("Copy as text", "More: Copy as text (root)");
  to_branch();
  c.more("Focus mode", "More: Focus mode (branch)");
  c.more("Exit focus", "More: Exit focus");
  to_branch();
  c.more("Copy style", "More: Copy style (branch)");
  // A style: on the balanced map the branch's topic (its color reaches every topic of
  // the branch); on the flat map the siblings shown, from the one drawn highest to the one
  // drawn lowest right of the root (a click, then Shift+click). Then a color from
  // the bar's Style tool, and Paste style.
  to_branch();
  if (flat) {
    // The siblings shown are those of the right-hand column: all start at one left edge,
    // shared by more topics than any other (the root's is its own, and those on the left
    // end at one right edge instead). Found by that rather than by a name: the root is far
    // above or below them on a flat map, and the branch was renamed by the keys above.
    c.unmeasured([&] { c.control_key(XK_minus); });
    c.unmeasured([&] { c.control_key(XK_minus); });
    const auto column_of = [](const Dump& d) {
      std::map<long, std::vector<const A11yNode*>> by_left;
      for (const A11yNode& n : d.nodes)
        if (n.name.starts_with("Topic: ")) by_left[std::lround(n.left * 4)].push_back(&n);
      std::vector<const A11yNode*> most;
      for (auto& [left, nodes] : by_left)
        if (nodes.size() > most.size()) most = std::move(nodes);
      return most;
    };
    const Dump shown = c.look([&](const Dump& d) { return column_of(d).size() >= 2; }, "siblings in a column");
    std::vector<const A11yNode*> right = column_of(shown);
    std::sort(right.begin(), right.end(), [](const A11yNode* a, const A11yNode* b) { return a->top < b->top; });
    // The first click lands clear of the selected topic's fold button, which may cover the
    // topics next to it at this zoom.
    const auto top = std::find_if(right.begin(), right.end(),
                                  [&](const A11yNode* n) { return n->top > right.front()->bottom + 16; });
    if (top == right.end() || std::next(top) == right.end()) fail("no siblings shown beside the branch");
    const auto bottom = std::prev(right.end());
    const auto centre = [](const A11yNode* n) {
      return std::pair{static_cast<int>((n->left + n->right) / 2), static_cast<int>((n->top + n->bottom) / 2)};
    };
    c.step("click (select a topic)", [&] { c.click(centre(*top)); });
    c.step("Shift+click (select " + std::to_string(right.end() - top) + " siblings shown)",
           [&] { c.click(centre(*bottom), ShiftMask); });
  }
  c.unmeasured([&] { c.click(c.where("Style")); });
  c.nudge();
  // The tool opens on its color tab: a branch color, or a fill color where it offers that.
  const auto a_color = [](const A11yNode& n) {
    return n.name.starts_with("Branch color #") || n.name.starts_with("Fill color #");
  };
  const Dump style = c.look(
      [&](const Dump& d) { return std::any_of(d.nodes.begin(), d.nodes.end(), a_color); }, "a color");
  const std::string color = std::find_if(style.nodes.begin(), style.nodes.end(), a_color)->name;
  const std::pair<int, int> color_at = c.where(color);
  c.step(flat ? "Style: a color on the selected" : "Style: a color on the branch", [&] { c.click(color_at); });
  c.step("Ctrl+Z (undo the style)", [&] { c.control_key(XK_z); });
  c.unmeasured([&] { c.key(XK_Escape); });
  c.more("Paste style", "More: Paste style");

  // Exports of the whole map.
  to_root();
  c.unmeasured([&] { c.control_key(XK_0); });
  c.export_as("Export PNG image", ".png");
  c.export_as("Export PDF document", ".pdf");
  c.export_as("Export Markdown outline", ".md");
  c.export_as("Export Vornalith file (JSON)", ".vornalith.json");
  table = c.table();
  return "\n" + c.lines();
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: large_maps_driver EXECUTABLE TOPICS [early|late|cycles] [recurring|unique]";
  if (argc < 3 || argc > 5) fail(kUsage);
  const fs::path exe = fs::absolute(argv[1]);
  const std::size_t topics = std::strtoull(argv[2], nullptr, 10);
  const std::string when = argc >= 4 ? argv[3] : "early";
  const std::string texts = argc >= 5 ? argv[4] : "recurring";
  if (!fs::is_regular_file(exe) || topics == 0 || (when != "early" && when != "late" && when != "cycles") ||
      (texts != "recurring" && texts != "unique"))
    fail(kUsage);

  std::string pattern = (fs::temp_directory_path() / "vornalith-e2e-XXXXXX").string();
  const fs::path home = mkdtemp(pattern.data());
  write_library(home / "data", topics, texts == "unique");
  const fs::path log = home / "log", dump_path = home / "a11y";
  // Which phases run after the map is drawn (see below).
  const char* only_env = std::getenv("ONLY");
  const std::string only = only_env ? only_env : "";
  // ONLY=export and ONLY=export-pdf: the file the save panel answers.
  const bool exporting = only == "export" || only == "export-pdf";
  const fs::path exported = home / (only == "export-pdf" ? "export.pdf" : "export.png");
  // LEAVE=back or LEAVE=close with an export: see `export_phase`.
  const char* leave_env = std::getenv("LEAVE");
  const std::string leave = leave_env ? leave_env : "";
  bool exited = false;
  write_save_panel(home, exported);
  XSession display;

  Child app;
  const std::string load_at_launch = load_average();
  const double launched = unix_now();
  app.pid = spawn(exe, home, log, dump_path);
  if (app.pid <= 0) fail("could not start " + exe.string());

  // The window: mapped once its first frame is painted (whatever that frame shows).
  Window window = 0;
  for (const auto end = std::chrono::steady_clock::now() + kLaunchBound; (window = display.find(app.pid)) == 0;) {
    if (std::chrono::steady_clock::now() > end) fail("no window");
    std::this_thread::sleep_for(1ms);
  }
  const double window_shown = unix_now();

  // Home with the map's card; a click in its middle opens the map.
  const std::string card = "Open map: " + topic_text(0);
  const auto card_of = [&](const Dump& d) -> const A11yNode* {
    for (const A11yNode& n : d.nodes)
      if (n.name == card) return &n;
    return nullptr;
  };
  const Dump home_dump = wait_dump(dump_path, [&](const Dump& d) { return card_of(d) != nullptr; }, "home", kLaunchBound);
  if (when == "cycles") {
    open_and_leave(display, window, app.pid, dump_path, card, topics, texts);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
  }
  const A11yNode node = *card_of(home_dump);
  const int cx = static_cast<int>((node.left + node.right) / 2), cy = static_cast<int>((node.top + node.bottom) / 2);
  // The card is found: the dump ends here (see the top of this file), but for an export,
  // which finds the Export menu with it and ends it before the export is clicked.
  if (!exporting) fs::remove(dump_path);
  display.move(window, cx, cy);
  std::this_thread::sleep_for(50ms);
  if (when == "late") {
    // After the app went quiet: no frame for kQuiet, and the process (its workers too)
    // used next to no CPU in the last second. A large map's thumbnail is made on a
    // worker without a frame for many seconds, so frames alone do not say it is made.
    double seen_at = unix_now(), sampled_at = seen_at, cpu_then = read_cpu(app.pid).all, cpu_rate = 1;
    for (int seen = last_frame(log); unix_now() - seen_at < kQuiet || cpu_rate > 0.05;) {
      if (unix_now() - launched > 600) fail("home never went quiet");
      if (const int now_last = last_frame(log); now_last > seen) {
        seen = now_last;
        seen_at = unix_now();
      }
      if (const double now = unix_now(); now - sampled_at >= 1) {
        const double cpu_now = read_cpu(app.pid).all;
        cpu_rate = (cpu_now - cpu_then) / (now - sampled_at);
        cpu_then = cpu_now;
        sampled_at = now;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  // Home at rest once it went quiet: the CPU the process used and the frames it logged
  // over the next kRest seconds (a late click only).
  constexpr double kRest = 5;
  double rest_cpu = -1;
  int rest_frames = -1;
  if (when == "late") {
    const int rest_from = last_frame(log);
    const double cpu_then = read_cpu(app.pid).all;
    std::this_thread::sleep_for(std::chrono::duration<double>(kRest));
    rest_cpu = read_cpu(app.pid).all - cpu_then;
    rest_frames = last_frame(log) - rest_from;
  }
  const int before_click = last_frame(log);
  // Home's frames from the start until the click: the first (the window's own setup,
  // apart), then of the others the longest, its UI part and the longest save after one
  // (the store's upkeep after a load is started by a save).
  FrameTime home_longest;
  double home_first = 0;
  int home_frames = 0;
  for (const FrameTime& f : read_frames(log))
    if (f.frame == 0) {
      home_first = f.total;
    } else if (f.frame <= before_click) {
      ++home_frames;
      home_longest.total = std::max(home_longest.total, f.total);
      home_longest.ui = std::max(home_longest.ui, f.ui);
      home_longest.save = std::max(home_longest.save, f.save);
    }
  const double clicked = unix_now();
  display.button(window, cx, cy, 1, 0);
  // The editor: the first frame painted with the map's title (for a large map, its
  // progress), then the first frame that draws the map, each seen as soon as it is
  // logged. Until then the progress turns (a frame every 50 ms); for kProbeAfter after
  // the map is drawn the pointer moves a point every kProbeEvery. So a frame is always
  // wanted, and the longest time between two frames seen is the longest the window did
  // not answer, whatever held it (a frame, or work after its timing was logged, such as
  // a save).
  constexpr auto kProbeEvery = 50ms;
  constexpr double kProbeAfter = 3;
  std::optional<int> canvas_frame, map_frame;
  double canvas_painted = 0, map_painted = 0, longest_gap = 0;
  Cpu drawn_cpu;
  double frame_seen = clicked, probed = clicked;
  int probe = 0, frames_seen = before_click;
  const double probe_end_bound = clicked + (topics >= 100'000 ? 900 : 300);
  for (;;) {
    const double now = unix_now();
    if (now > probe_end_bound) fail("timed out waiting for the map to be drawn");
    if (map_painted && now - map_painted > kProbeAfter) break;
    if (const int newest = last_frame(log); newest > frames_seen) {
      longest_gap = std::max(longest_gap, now - frame_seen);
      frame_seen = now;
      frames_seen = newest;
    }
    if (!canvas_frame) canvas_frame = title_frame(log, before_click);
    if (canvas_frame && !canvas_painted && frames_seen >= *canvas_frame) canvas_painted = now;
    if (!map_frame) map_frame = drawn_frame(log, before_click);
    if (map_frame && !map_painted && frames_seen >= *map_frame) {
      map_painted = now;
      drawn_cpu = read_cpu(app.pid);
    }
    if (map_painted && now - probed >= std::chrono::duration<double>(kProbeEvery).count()) {
      probed = now;
      display.move(window, cx + (++probe % 2), cy);
    }
    std::this_thread::sleep_for(1ms);
  }
  if (!canvas_painted) fail("the map was drawn without the editor's title");
  // Quiet: no frame for kQuiet after the last one. Frames after the pointer stopped are
  // listed with their times after the click, so that what repaints an idle canvas shows.
  std::vector<double> late;
  const double probes_ended = unix_now();
  double last_seen = probes_ended;
  for (int seen = last_frame(log); unix_now() - last_seen < kQuiet;) {
    if (unix_now() - probes_ended > 300) fail("the canvas never went quiet");
    if (const int now_last = last_frame(log); now_last > seen) {
      last_seen = unix_now();
      for (int f = seen + 1; f <= now_last; ++f) late.push_back(last_seen - clicked);
      seen = now_last;
    }
    std::this_thread::sleep_for(1ms);
  }

  const int quiet_frame = last_frame(log);
  // ONLY=open ends the run here (the figures of opening the map); ONLY=keys goes on with
  // the key burst alone, ONLY=export with an export alone; otherwise every phase runs,
  // the burst last.
  const bool phases = only.empty();
  std::string burst;
  if (only == "keys") burst = key_burst(display, window, log);
  if (only == "adds") burst = adds_phase(display, window, log);
  if (only == "paste")
    burst = paste_phase(display, window, log,
                        home / "data" / build_settings::kAppId / "store" / "dev" / "map" / std::to_string(kMapId));
  std::string census_table;
  if (only == "census")
    burst = census_phase(display, window, log, dump_path, app.pid, home, flat_shape(), census_table);
  if (only == "save")
    burst = save_phase(display, window, log,
                       home / "data" / build_settings::kAppId / "store" / "dev" / "map" / std::to_string(kMapId));
  if (exporting)
    burst = export_phase(display, window, log, dump_path,
                         only == "export-pdf" ? "Export PDF document" : "Export PNG image", exported, leave, app.pid,
                         exited);
  // ONLY=edits: the peak resident size once drawn, after typing, and after changes of the
  // tree and their undoing (each a layout of the whole map, and a save).
  std::string edits;
  if (only == "edits") {
    // Each step's longest UI part, from the frame before its first key until quiet.
    std::string steps;
    int step_from = last_frame(log);
    const auto step_done = [&](const char* name) {
      const int upto = last_frame(log);
      char part[64];
      std::snprintf(part, sizeof part, "%s%s:%.1f", steps.empty() ? "" : ",", name,
                    longest_between(log, step_from, upto).ui);
      steps += part;
      step_from = upto;
    };
    const double drawn_peak = static_cast<double>(memory_of(app.pid).peak_kb) / 1024;
    for (int i = 0; i < kTypedKeys; ++i) {
      display.key(window, static_cast<KeySym>(XK_a + i % 26));
      std::this_thread::sleep_for(kTypeGap);
    }
    display.key(window, XK_Return);  // the text is kept
    wait_quiet(log, 2500ms);
    step_done("type");
    const double typed_peak = static_cast<double>(memory_of(app.pid).peak_kb) / 1024;
    // A child of the root, then siblings beside it, each named with a letter; then every
    // one of them undone.
    constexpr int kAdded = 4;
    for (int i = 0; i < kAdded; ++i) {
      display.key(window, i == 0 ? XK_Tab : XK_Return);
      wait_quiet(log, 1000ms);
      step_done(i == 0 ? "tab" : "return");
      display.key(window, static_cast<KeySym>(XK_a + i));
      display.key(window, XK_Return);
      wait_quiet(log, 1000ms);
      step_done("name");
    }
    for (int i = 0; i < kAdded; ++i) {
      display.control_key(window, XK_z);
      wait_quiet(log, 1000ms);
      step_done("undo");
    }
    wait_quiet(log, 2500ms);
    const double tree_peak = static_cast<double>(memory_of(app.pid).peak_kb) / 1024;
    // With the added topics undone nothing is selected: Tab selects the root, Right its
    // first child on the right, a branch of a sixth of the map. It is folded, unfolded,
    // both undone, deleted, and the deletion undone; then the topic selected after that
    // (a branch as large) is copied, pasted under itself and the paste undone; then, with
    // the first child selected again (the undone paste took the selection along),
    // duplicated and that undone.
    display.key(window, XK_Tab);
    wait_quiet(log, 1000ms);
    display.key(window, XK_Right);
    wait_quiet(log, 1000ms);
    step_from = last_frame(log);
    for (const auto& [sym, control, name] :
         {std::tuple{XK_space, false, "fold"}, std::tuple{XK_space, false, "unfold"}, std::tuple{XK_z, true, "undo"},
          std::tuple{XK_z, true, "undo"}, std::tuple{XK_Delete, false, "delete"}, std::tuple{XK_z, true, "undo"},
          std::tuple{XK_c, true, "copy"}, std::tuple{XK_v, true, "paste"}, std::tuple{XK_z, true, "undo"},
          std::tuple{XK_Tab, false, ""}, std::tuple{XK_Right, false, ""}, std::tuple{XK_d, true, "duplicate"},
          std::tuple{XK_z, true, "undo"}}) {
      if (control)
        display.control_key(window, static_cast<KeySym>(sym));
      else
        display.key(window, static_cast<KeySym>(sym));
      wait_quiet(log, 1500ms);
      if (*name) step_done(name);
      else step_from = last_frame(log);
    }
    // Once drawn: the frames whose UI part (or whole time) took over 50 ms, and the
    // longest UI part.
    int ui_over = 0, whole_over = 0;
    double longest_ui = 0;
    for (const FrameTime& f : read_frames(log))
      if (map_frame && f.frame >= *map_frame) {
        ui_over += f.ui > 50;
        whole_over += f.total > 50;
        longest_ui = std::max(longest_ui, f.ui);
      }
    char line[200];
    std::snprintf(line, sizeof line,
                  " drawn_peak_mb=%.1f typed_peak_mb=%.1f tree_peak_mb=%.1f edits_ui_over_50=%d "
                  "edits_frames_over_50=%d edits_longest_ui_ms=%.1f",
                  drawn_peak, typed_peak, tree_peak, ui_over, whole_over, longest_ui);
    edits = line + std::string(" edit_steps_ui_ms=") + steps;
  }

  // Panning: wheel notches over the canvas, each waiting for its frame.
  if (phases) std::this_thread::sleep_for(300ms);
  const int pan_from = last_frame(log);
  int last = pan_from;
  if (phases) display.move(window, 640, 410);
  constexpr std::array<unsigned int, 4> kWheels = {5, 7, 4, 6};  // down, right, up, left: back where it began
  for (int i = 0; phases && i < kPanSteps; ++i) {
    display.button(window, 640, 410, kWheels[static_cast<std::size_t>(i / (kPanSteps / 4))], 0);
    last = wait_frame(log, last);
  }
  std::this_thread::sleep_for(200ms);
  const int pan_to = last_frame(log);

  // Zooming: Ctrl + wheel, in then out then in, each waiting for its frame.
  if (phases) {
    display.control(window, true);
    last = wait_frame(log, pan_to);
  }
  const int zoom_from = last;
  for (int i = 0; phases && i < kZoomSteps; ++i) {
    const bool in = i < kZoomSteps / 4 || i >= 3 * kZoomSteps / 4;
    display.button(window, 640, 410, in ? 4 : 5, ControlMask);
    last = wait_frame(log, last);
  }
  if (phases) std::this_thread::sleep_for(200ms);
  const int zoom_to = last_frame(log);
  if (phases) display.control(window, false);

  // Typing: a key every kTypeGap into the root (selected when the map opens; the first
  // key starts its edit), each one a change of the map that the saves after it write;
  // then the last saves.
  if (phases) std::this_thread::sleep_for(300ms);
  const int type_from = last_frame(log);
  for (int i = 0; phases && i < kTypedKeys; ++i) {
    display.key(window, static_cast<KeySym>(XK_a + i % 26));
    std::this_thread::sleep_for(kTypeGap);
  }
  if (phases) std::this_thread::sleep_for(2500ms);
  const int type_to = last_frame(log);
  if (phases) display.key(window, XK_Escape);
  if (phases) burst = key_burst(display, window, log);

  const Memory memory = exited ? Memory{} : memory_of(app.pid);
  if (!exited) display.close(window);
  const auto exit_end = std::chrono::steady_clock::now() + 300s;
  int status = 0;
  while (!exited && waitpid(app.pid, &status, WNOHANG) != app.pid) {
    if (std::chrono::steady_clock::now() > exit_end) fail("the window did not close");
    std::this_thread::sleep_for(5ms);
  }
  app.pid = -1;

  // Launch to canvas leaves out the driver's own wait between seeing the card and clicking.
  const double to_home = home_dump.painted - launched, to_canvas = canvas_painted - clicked;
  std::printf("topics=%zu texts=%s click=%s launch_to_window_s=%.3f launch_to_home_s=%.3f click_to_canvas_s=%.3f "
              "click_to_drawn_s=%.3f launch_to_canvas_s=%.3f launch_to_drawn_cpu_s=%.1f drawn_cpu_ui_s=%.1f "
              "drawn_cpu_render_s=%.1f drawn_cpu_workers_s=%.1f click_longest_gap_s=%.3f click_to_quiet_s=%.3f",
              topics, texts.c_str(), when.c_str(), window_shown - launched, to_home, to_canvas, map_painted - clicked,
              to_home + to_canvas, drawn_cpu.all, drawn_cpu.ui, drawn_cpu.render,
              drawn_cpu.all - drawn_cpu.ui - drawn_cpu.render, longest_gap, last_seen - clicked);
  std::printf(" frames_after_canvas_s=");
  for (std::size_t i = 0; i < late.size(); ++i) std::printf("%s%.2f", i ? "," : "", late[i]);
  const std::vector<FrameTime> frames = read_frames(log);
  // The longest frame from the click until the canvas went quiet: the one that took the
  // click, the editor's frames while a large map is measured, and its first layout.
  double longest = 0, longest_ui = 0;
  for (const FrameTime& f : frames)
    if (f.frame > before_click && f.frame <= quiet_frame) {
      longest = std::max(longest, f.total);
      longest_ui = std::max(longest_ui, f.ui);
    }
  std::printf(" click_longest_frame_s=%.3f click_longest_ui_ms=%.2f", longest / 1000, longest_ui);
  std::printf(" versions=%d load_at_launch=%s load_at_end=%s home_first_frame_ms=%.2f home_frames=%d "
              "home_longest_frame_ms=%.2f home_longest_ui_ms=%.2f home_longest_save_ms=%.2f",
              versions_wanted(), load_at_launch.c_str(), load_average().c_str(), home_first, home_frames,
              home_longest.total, home_longest.ui, home_longest.save);
  if (rest_frames >= 0) std::printf(" home_rest_cpu_s=%.3f home_rest_frames=%d", rest_cpu, rest_frames);
  print_frames("pan", frames, pan_from, pan_to);
  print_frames("zoom", frames, zoom_from, zoom_to);
  // While typing: the longest frame (its save included) and the longest save.
  double type_longest = 0, save_longest = 0;
  int saves = 0;
  for (const FrameTime& f : frames)
    if (f.frame > type_from && f.frame <= type_to) {
      type_longest = std::max(type_longest, f.total);
      save_longest = std::max(save_longest, f.save);
      if (f.save > 0) ++saves;
    }
  std::printf(" type_longest_frame_ms=%.2f type_saves=%d type_longest_save_ms=%.2f%s%s", type_longest, saves,
              save_longest, burst.c_str(), edits.c_str());
  std::printf(" peak_mb=%.1f gl_driver_libraries_mb=%.1f exit=%d\n", static_cast<double>(memory.peak_kb) / 1024,
              static_cast<double>(memory.driver_libraries_kb) / 1024, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (!census_table.empty()) std::printf("\n%s", census_table.c_str());
  std::error_code ignored;
  if (const char* keep = std::getenv("KEEP_LOG"); keep && *keep) {
    const fs::path kept = fs::path(keep) / ("log-" + std::to_string(topics) + "-" + when + "-" + texts + "-" +
                                            std::to_string(static_cast<long long>(launched)));
    fs::copy_file(log, kept, fs::copy_options::overwrite_existing, ignored);
  }
  fs::remove_all(home, ignored);
  return 0;
}
