// The real executable under the test run's X display, in developer mode with its own
// configuration and data folders: a starter map opens from home, the window's title then
// names the map, and the logo of the map bar leads back home, where the title is the
// product's again. Controls are found by accessible name in the test-only dump of the
// accessibility nodes; events go to the app's window alone. The editor's picture is kept
// as test-artifacts/toolbar-editor.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "smoke_support.hpp"

// Xlib last: it defines macros (None, Status, Bool) that clash with ordinary names.
#include "tests/support/x11_window.hpp"

extern char** environ;

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace x11 = vornalith::testing::x11;

// The executable in developer mode over `home`'s folders, writing its accessibility
// dump to `dump`; killed at the end unless it exited.
class App {
 public:
  App(const fs::path& home, const fs::path& dump) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "VORNALITH_EMULATORS")
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("VORNALITH_TEST_A11Y_DUMP=" + dump.string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (smoke::build_tree() / "vornalith").string();
    std::string flag = "--developer-mode";
    char* argv[] = {program.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~App() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  pid_t pid() const { return pid_; }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

template <class Check>
bool eventually(std::chrono::milliseconds limit, Check check) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

// The centre of the control named `name` in the dump's last frame.
std::optional<std::pair<int, int>> control(const fs::path& dump, std::string_view name) {
  std::ifstream in(dump);
  std::string line;
  std::getline(in, line);  // "frame {n} {seconds}"
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() != 7 || fields[6] != name) continue;
    const float left = std::stof(fields[2]);
    const float top = std::stof(fields[3]);
    const float right = std::stof(fields[4]);
    const float bottom = std::stof(fields[5]);
    return std::pair{static_cast<int>((left + right) / 2), static_cast<int>((top + bottom) / 2)};
  }
  return std::nullopt;
}

// The window's title as the window manager reads it (UTF-8).
std::string title_of(Display* display, Window window) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 8)
    title.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  return title;
}

void click(Display* display, Window window, std::pair<int, int> at) {
  x11::move_pointer(display, window, at.first, at.second);
  std::this_thread::sleep_for(150ms);
  XEvent press = x11::button_press(display, window, at.first, at.second, Button1, 0);
  x11::send(display, window, press, ButtonPressMask);
  std::this_thread::sleep_for(150ms);
  XEvent release = x11::release_of(press);
  x11::send(display, window, release, ButtonReleaseMask);
}

TEST(ToolbarSmoke, AStarterMapNamesTheWindowAndTheLogoLeadsHome) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  ASSERT_TRUE(fs::is_regular_file(smoke::build_tree() / "vornalith"));
  std::string pattern = (fs::temp_directory_path() / "vornalith-toolbar-XXXXXX").string();
  const fs::path home = mkdtemp(pattern.data());
  const fs::path dump = home / "a11y.txt";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  {
    App app(home, dump);
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = x11::find_window(display, app.pid())) != 0; })) << "no window";
    EXPECT_TRUE(eventually(10s, [&] { return title_of(display, window) == "Vornalith"; }));

    // Home lists the starter maps; a click on the project plan's card opens it. A window
    // that takes no input yet on a loaded machine gets the click again.
    std::optional<std::pair<int, int>> card;
    ASSERT_TRUE(eventually(20s, [&] { return (card = control(dump, "Open map: Project plan")).has_value(); }));
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      click(display, window, *card);
      opened = eventually(10s, [&] { return control(dump, "Back to all maps").has_value(); });
    }
    ASSERT_TRUE(opened) << "the map did not open";
    EXPECT_TRUE(eventually(10s, [&] { return title_of(display, window) == "Project plan \u2014 Vornalith"; }))
        << title_of(display, window);
    EXPECT_TRUE(control(dump, "Rename map: Project plan").has_value());

    // The shot of the editor with its bars.
    XRaiseWindow(display, window);
    XSync(display, False);
    std::this_thread::sleep_for(100ms);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes)) {
      if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                    static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
        smoke::Picture picture{attributes.width, attributes.height, {}};
        for (int y = 0; y < picture.height; ++y)
          for (int x = 0; x < picture.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            picture.pixels.push_back(IM_COL32((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, 255));
          }
        XDestroyImage(image);
        const std::optional<std::string> not_saved = picture.save_png(smoke::artifacts_dir() / "toolbar-editor.png");
        EXPECT_FALSE(not_saved) << *not_saved;
      }
    }

    // The logo leads home.
    const std::optional<std::pair<int, int>> logo = control(dump, "Back to all maps");
    ASSERT_TRUE(logo);
    click(display, window, *logo);
    EXPECT_TRUE(eventually(10s, [&] { return control(dump, "Open map: Project plan").has_value(); }))
        << "home did not show";
    EXPECT_FALSE(control(dump, "Back to all maps").has_value());
    EXPECT_TRUE(eventually(10s, [&] { return title_of(display, window) == "Vornalith"; }));

    x11::close(display, window);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }
  XCloseDisplay(display);
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
