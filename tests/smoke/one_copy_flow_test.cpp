// Two real executables on one library, as a person gets them by starting the app twice:
// the first runs and owns the store folder; the second shows in its window, and says on
// standard error, that Vornalith is already running with this library, and quits from its
// button with status 1, having written nothing; the first goes on, and its maps are whole
// after it closes. A picture of the second window is kept (one-copy-in-use.png).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app/app.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::eventually;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the store with its bytes.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

// The second start: the executable in developer mode on `home`'s folders, its
// accessible nodes in `dump`, its standard error into `errors`.
class SecondStart {
 public:
  SecondStart(const fs::path& exe, const fs::path& home, const fs::path& dump, const fs::path& errors) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "VORNALITH_EMULATORS" ||
          name == "VORNALITH_TEST_A11Y_DUMP")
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
    const int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 2);
    std::string program = exe.string();
    std::string flag = "--developer-mode";
    char* argv[] = {program.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (out >= 0) ::close(out);
  }
  ~SecondStart() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SecondStart(const SecondStart&) = delete;
  SecondStart& operator=(const SecondStart&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once it has ended; none while it runs.
  std::optional<int> status() {
    int raw = 0;
    if (!status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_)
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

using OneCopy = smoke::OneWindowTest;

TEST_F(OneCopy, ASecondStartOnTheSameLibrarySaysSoWritesNothingAndQuits) {
  ASSERT_TRUE(start()) << "no window";
  ASSERT_TRUE(app.comes("Open map: Welcome to Vornalith 👋")) << app.names();
  // The first save has written the starter maps.
  const fs::path store = smoke::store_root(home);
  ASSERT_TRUE(eventually(20s, [&] { return fs::is_regular_file(store / "dev" / "map" / "2"); }));
  std::this_thread::sleep_for(1500ms);
  const auto before = contents(store);

  const fs::path dump = home / "a11y-second.txt";
  const fs::path errors = home / "second-errors.txt";
  SecondStart second(exe, home, dump, errors);
  ASSERT_GT(second.pid(), 0);
  Window window = 0;
  ASSERT_TRUE(eventually(60s, [&] { return (window = screen.find(second.pid())) != 0; })) << "no second window";
  ASSERT_TRUE(eventually(20s, [&] { return smoke::find_node(dump, kInUseHeading).has_value(); }));
  EXPECT_TRUE(smoke::find_node(dump, kInUseLine));
  if (const std::optional<smoke::Picture> picture = screen.capture(window)) smoke::keep(*picture, "one-copy-in-use.png");
  EXPECT_NE(read_file(errors).find("Vornalith is already running with this library (" + smoke::store_root(home).string() + ")"),
            std::string::npos)
      << read_file(errors);
  EXPECT_FALSE(second.status()) << "it quit before it was asked";

  EXPECT_TRUE(smoke::click_until(screen, window, dump, "Quit", [&] { return second.status().has_value(); }));
  EXPECT_EQ(second.status(), std::optional<int>(1));
  EXPECT_EQ(contents(store), before);

  // The first goes on, and closes with its maps whole.
  EXPECT_TRUE(app.shows("Open map: Welcome to Vornalith 👋"));
  ASSERT_TRUE(app.close());
  const std::vector<MindMap> maps = stored_maps();
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].title, "Welcome to Vornalith 👋");
  EXPECT_EQ(maps[1].title, "Project plan");
}

}  // namespace
}  // namespace vornalith
