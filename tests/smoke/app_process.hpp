// What the tests that drive the real executable share: the app as a child process with
// folders of its own, its window on the test run's X display (found by the process id
// GLFW puts on it, pictures taken from the display, events sent to that window alone),
// the test-only file of accessible nodes the app writes, `xdotool` for keys and text,
// `xclip` for the clipboard, and a keyring of each app's own (a private session bus with
// an unlocked keyring daemon). The display is the test's own (scripts/with-own-display.sh):
// its keyboard mapping may change for the test's whole run.
// Events go to the app's window alone, so other windows on the display (tests run in
// parallel) neither take them nor matter.
// Threading: the test's thread.
#pragma once

#include <fcntl.h>
#include <imgui.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/unicode.hpp"
#include "smoke_support.hpp"

// Xlib last: it defines macros (None, Status, Bool) that clash with ordinary names.
#include "tests/support/x11_window.hpp"

extern char** environ;

namespace vornalith::smoke {

// [SECTION] The process

class AppProcess {
 public:
  // Starts the executable in developer mode (or, with `developer_mode` false, as a user
  // starts it) with the environment of this process, except that the folders of
  // configuration and data are `home`'s and no cloud emulator is named; `extra` adds
  // variables ("NAME=value"), replacing any of the same name.
  AppProcess(const std::filesystem::path& exe, const std::filesystem::path& home,
             const std::vector<std::string>& extra = {}, bool developer_mode = true) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "VORNALITH_EMULATORS")
        continue;
      if (std::any_of(extra.begin(), extra.end(), [&](const std::string& added) { return added.starts_with(name + "="); }))
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = exe.string();
    std::string flag = "--developer-mode";
    char* argv[] = {program.data(), developer_mode ? flag.data() : nullptr, nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~AppProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the process ended within `limit`; none when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Waits up to `limit` for `check` to hold, polling.
template <class Check>
bool eventually(std::chrono::milliseconds limit, Check check) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
}

// A fresh folder under the system's temporary folder.
inline std::filesystem::path make_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vornalith-smoke-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// Starts `argv` with `env` (null: this process's), its standard input from `input` when
// given and its standard output into `output` when given; the child's id, or -1. Pipes
// are made close-on-exec by the callers, so that a child holds no end but the one it is
// given (a keyring daemon holding the write end of its own input would wait for the
// password's end forever).
inline pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>* env, int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_copy = env ? *env : std::vector<std::string>{};
  std::vector<char*> envp;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// [SECTION] A keyring of the app's own

// A private session bus with an unlocked keyring daemon on it, kept in `dir`: one app's
// stored session lives there and nowhere else. Both processes end with the object.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, nullptr, -1, out[1]);
    close(out[1]);
    std::string line;
    char c = 0;
    while (bus_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.empty()) return;
    address_ = line;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !entry.starts_with("HOME=") &&
          !entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_RUNTIME_DIR="))
        env.push_back(entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    env.push_back("HOME=" + dir.string());
    env.push_back("XDG_DATA_HOME=" + dir.string());
    env.push_back("XDG_RUNTIME_DIR=" + dir.string());
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, &env, in[0], -1);
    close(in[0]);
    // The daemon makes the login keyring only for a non-empty password.
    const std::string password = "smoke-test-keyring";
    (void)!write(in[1], password.data(), password.size());
    close(in[1]);
    ready_ = eventually(std::chrono::seconds(10), [&] { return owned(); });
  }
  ~PrivateKeyring() {
    for (pid_t pid : {keyring_, bus_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

 private:
  // Whether the keyring answers on the bus under the Secret Service's name.
  bool owned() const {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = spawn({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                             "string:org.freedesktop.secrets"},
                            nullptr, -1, out[1]);
    close(out[1]);
    std::string reply;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return reply.find("true") != std::string::npos;
  }

  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  std::string address_;
  bool ready_ = false;
};

// [SECTION] The window on the display

class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  // The viewable top-level window that process `pid` made; 0 while there is none.
  Window find(pid_t pid) { return testing::x11::find_window(display_, pid); }

  std::optional<Picture> capture(Window window) {
    XRaiseWindow(display_, window);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        picture.pixels.push_back(IM_COL32((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, 255));
      }
    XDestroyImage(image);
    return picture;
  }

  // A primary click at (x, y) of the window: the pointer enters and moves there, the
  // button goes down and, a few frames later, up.
  void click(Window window, int x, int y) {
    testing::x11::move_pointer(display_, window, x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XEvent press = testing::x11::button_press(display_, window, x, y, Button1, 0);
    testing::x11::send(display_, window, press, ButtonPressMask);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XEvent release = testing::x11::release_of(press);
    testing::x11::send(display_, window, release, ButtonReleaseMask);
  }

  // A primary-button drag from `from` to `to` of the window: the button goes down, the
  // pointer moves there in `steps` even steps a frame or so apart, and the button comes up.
  void drag(Window window, std::pair<int, int> from, std::pair<int, int> to, int steps) {
    testing::x11::move_pointer(display_, window, from.first, from.second);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XEvent press = testing::x11::button_press(display_, window, from.first, from.second, Button1, 0);
    testing::x11::send(display_, window, press, ButtonPressMask);
    for (int i = 1; i <= steps; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      const int x = from.first + (to.first - from.first) * i / steps;
      const int y = from.second + (to.second - from.second) * i / steps;
      XEvent motion{};
      motion.xmotion = {MotionNotify, 0,     True, display_, window, DefaultRootWindow(display_), 0, CurrentTime,
                        x,            y,     x,    y,        Button1Mask, NotifyNormal, True};
      testing::x11::send(display_, window, motion, PointerMotionMask | ButtonMotionMask);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XEvent release = testing::x11::release_of(press);
    release.xbutton.x = release.xbutton.x_root = to.first;
    release.xbutton.y = release.xbutton.y_root = to.second;
    testing::x11::send(display_, window, release, ButtonReleaseMask);
  }

  // Asks the window to close, as the window manager's close button does.
  void close(Window window) { testing::x11::close(display_, window); }

 private:
  Display* display_;
};

// [SECTION] Keys and text through xdotool

// Runs `xdotool` with `args` (no shell in between) and waits for it; true when it exited 0.
inline bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Keys go to a window only after it was given the keyboard focus, in the same xdotool
// run. xdotool synthesises keys for the focused window with time stamps and for any other
// window without; the window library drops a press without a time stamp once the same key
// came with one. With several windows on the display (two apps, or other tests' windows
// taking the focus as they open), a key sent both ways was lost for good.
inline std::vector<std::string> focused(Window window, std::vector<std::string> command) {
  std::vector<std::string> args{"windowfocus", std::to_string(window)};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Presses each key chord (xdotool's names: "Tab", "ctrl+z", "ctrl+shift+z") on `window`.
inline bool keys(Window window, const std::vector<std::string>& chords) {
  std::vector<std::string> args = focused(window, {"key", "--window", std::to_string(window), "--delay", "120"});
  args.insert(args.end(), chords.begin(), chords.end());
  return xdotool(args);
}

// Gives each character of `text` that the display's keyboard lacks a key of its own, for
// as long as the display lives (it is the test's own: no other test types on it). Left to
// itself, xdotool maps such a character onto a spare key only while it types it and maps
// the key back at once; an app that reads the new mapping late (a loaded machine) then
// finds nothing on the key and the character is lost. False when no spare key was left.
inline bool map_missing_keys(const std::string& text) {
  std::vector<KeySym> wanted;
  for (const char32_t c : unicode::decode(text)) {
    if (c < 0x20 || c == 0x7F) continue;  // control characters are keys of their own
    // Latin-1 keysyms are the code points; the rest of Unicode is 0x01000000 + the code point.
    const KeySym sym = c < 0x100 ? static_cast<KeySym>(c) : 0x01000000 + static_cast<KeySym>(c);
    if (std::find(wanted.begin(), wanted.end(), sym) == wanted.end()) wanted.push_back(sym);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  bool ok = true;
  for (const KeySym sym : wanted) {
    if (XKeysymToKeycode(display, sym) != 0) continue;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!map) {
      ok = false;
      break;
    }
    int spare = 0;
    for (int code = max_code; code >= min_code && spare == 0; --code) {
      const KeySym* row = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
      if (std::all_of(row, row + per_code, [](KeySym k) { return k == NoSymbol; })) spare = code;
    }
    XFree(map);
    if (spare == 0) {
      ok = false;
      break;
    }
    std::vector<KeySym> row(static_cast<std::size_t>(per_code), NoSymbol);
    row[0] = sym;
    if (per_code > 1) row[1] = sym;
    XChangeKeyboardMapping(display, spare, per_code, row.data(), 1);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return ok;
}

// Types `text` (UTF-8) into `window`.
inline bool type(Window window, const std::string& text) {
  return map_missing_keys(text) &&
         xdotool(focused(window, {"type", "--window", std::to_string(window), "--delay", "80", text}));
}

// [SECTION] The clipboard through xclip

// Puts `text` on the X clipboard. xclip stays in the background serving it until another
// program takes the clipboard (the app, or the next text), so it must not keep the test's
// own output open: the test runner waits for that output to close before it ends the test.
inline bool set_clipboard(const std::string& text) {
  FILE* pipe = popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
  if (!pipe) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), pipe) == text.size();
  return pclose(pipe) == 0 && written;
}

// The text on the X clipboard, as xclip reads it; none when it can't (within a minute: a
// loaded machine hands a large text over slowly).
inline std::optional<std::string> read_clipboard() {
  FILE* pipe = popen("timeout 60 xclip -o -selection clipboard", "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[1 << 14];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  return pclose(pipe) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

// [SECTION] The accessible nodes the app writes

// One line of the test-only dump: role, enabled, rectangle, name.
struct A11yNode {
  std::string role;
  bool enabled = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string name;
  int cx() const { return static_cast<int>((x0 + x1) / 2); }
  int cy() const { return static_cast<int>((y0 + y1) / 2); }
};

// The nodes of the last frame written to `dump` (the first line is the frame's number).
inline std::vector<A11yNode> read_nodes(const std::filesystem::path& dump) {
  std::ifstream in(dump);
  std::vector<A11yNode> nodes;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    A11yNode node;
    std::string enabled, x0, y0, x1, y1;
    if (!std::getline(fields, node.role, '\t') || !std::getline(fields, enabled, '\t') ||
        !std::getline(fields, x0, '\t') || !std::getline(fields, y0, '\t') || !std::getline(fields, x1, '\t') ||
        !std::getline(fields, y1, '\t'))
      continue;
    std::getline(fields, node.name);
    node.enabled = enabled == "1";
    node.x0 = std::strtof(x0.c_str(), nullptr);
    node.y0 = std::strtof(y0.c_str(), nullptr);
    node.x1 = std::strtof(x1.c_str(), nullptr);
    node.y1 = std::strtof(y1.c_str(), nullptr);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// The first node of the last written frame whose name is `name`.
inline std::optional<A11yNode> find_node(const std::filesystem::path& dump, std::string_view name) {
  for (A11yNode& node : read_nodes(dump))
    if (node.name == name) return std::move(node);
  return std::nullopt;
}

// The node named `name` once its rectangle stays the same over 0.3 s (the layout eases
// topics to new places after an edit, and a place read halfway would miss the topic);
// none when it doesn't within `limit`.
inline std::optional<A11yNode> settled_node(const std::filesystem::path& dump, std::string_view name,
                                            std::chrono::milliseconds limit) {
  std::optional<A11yNode> after;
  const bool settled = eventually(limit, [&] {
    const std::optional<A11yNode> before = find_node(dump, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    after = find_node(dump, name);
    return before && after && before->x0 == after->x0 && before->y0 == after->y0 && before->x1 == after->x1 &&
           before->y1 == after->y1;
  });
  return settled ? after : std::nullopt;
}

// Clicks the node named `name` in `window` once its place has settled, again (at most
// three times) until `done` holds within `wait` of a click: a click may arrive before the
// window takes input on a loaded machine. False when the node doesn't settle or `done`
// never holds.
template <class Done>
bool click_until(Screen& screen, Window window, const std::filesystem::path& dump, std::string_view name,
                 Done done, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<A11yNode> target = settled_node(dump, name, std::chrono::seconds(20));
    if (!target) return false;
    screen.click(window, target->cx(), target->cy());
    if (eventually(wait, done)) return true;
  }
  return false;
}

}  // namespace vornalith::smoke
