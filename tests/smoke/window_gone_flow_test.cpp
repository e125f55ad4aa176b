// The app's window taken away from outside while a topic's text is being typed: another
// client destroys the window, the app's connection is killed (xdotool windowkill), or the
// X server itself is killed. Each time the app ends with status 0, and the store on disk
// holds the text typed so far.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

constexpr const char* kTyped = "Typed before the end";

// Opens "Project plan", selects its Goals topic and types over its text without ending
// the edit (no Enter): the text is in the inline field when the window goes.
::testing::AssertionResult type_into_goals(smoke::AppWindow& app) {
  if (!app.click_until("Open map: Project plan", [&] { return app.shows("Topic: Goals"); }, 10s))
    return ::testing::AssertionFailure() << "the map did not open";
  if (!app.click("Topic: Goals")) return ::testing::AssertionFailure() << "Topic: Goals did not settle";
  if (!app.type(kTyped)) return ::testing::AssertionFailure() << "xdotool could not type";
  if (!eventually(10s, [&] { return app.shows("Topic text"); }))
    return ::testing::AssertionFailure() << "typing opened no inline field";
  // Every key has reached the app: the topic shows the whole text while it is typed.
  if (!eventually(10s, [&] { return app.shows_part(kTyped); }))
    return ::testing::AssertionFailure() << "the typed text never showed:\n" << app.names();
  return ::testing::AssertionSuccess();
}

// Whether the developer store under `home` holds a topic with the typed text.
bool typed_text_stored(const std::filesystem::path& home) {
  for (const MindMap& map : store::load_maps(smoke::developer_store(home)))
    for (const auto& [id, node] : map.nodes)
      if (node.text == kTyped) return true;
  return false;
}

using WindowGoneFlow = smoke::OneWindowTest;

TEST_F(WindowGoneFlow, AWindowDestroyedOrAConnectionKilledEndsTheAppCleanlyWithTheTypingSaved) {
  enum class How { DestroyedByAnotherClient, ConnectionKilled };
  for (const How how : {How::DestroyedByAnotherClient, How::ConnectionKilled}) {
    SCOPED_TRACE(how == How::DestroyedByAnotherClient ? "destroyed by another client" : "connection killed");
    ASSERT_TRUE(start()) << "no window";
    ASSERT_TRUE(type_into_goals(app));
    if (how == How::DestroyedByAnotherClient) {
      Display* other = XOpenDisplay(nullptr);
      ASSERT_NE(other, nullptr);
      XDestroyWindow(other, app.window());
      XSync(other, False);
      XCloseDisplay(other);
    } else {
      ASSERT_TRUE(smoke::xdotool({"windowkill", std::to_string(app.window())}));
    }
    const std::optional<int> status = app.wait_exit(60s);
    ASSERT_TRUE(status) << "the app did not end after its window went";
    EXPECT_EQ(*status, 0) << "the app did not end cleanly";
    EXPECT_TRUE(typed_text_stored(home)) << "the typed text is not in the store";
    // The other way starts from the starter maps again.
    std::filesystem::remove_all(smoke::store_root(home));
  }
}

// A display of the test's own, whose server the test kills; DISPLAY names it meanwhile.
// The server takes the first free display number itself (-displayfd) and writes it once
// it accepts clients, so displays started beside it never race for a number.
class OwnDisplay {
 public:
  OwnDisplay() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = smoke::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, nullptr,
                        -1, out[1]);
    close(out[1]);
    std::string number;
    char c = 0;
    pollfd ready{out[0], POLLIN, 0};
    // A line within 30 s: a server that never starts fails the test instead of hanging it.
    while (pid_ > 0 && poll(&ready, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') number += c;
    close(out[0]);
    if (c != '\n' || number.empty()) {
      kill_server();
      return;
    }
    name_ = ":" + number;
    if (const char* before = std::getenv("DISPLAY")) before_ = before;
    setenv("DISPLAY", name_.c_str(), 1);
  }
  ~OwnDisplay() {
    kill_server();
    if (before_) setenv("DISPLAY", before_->c_str(), 1);
  }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  explicit operator bool() const { return pid_ > 0; }

  // Kills the server at once, as a crash would.
  void kill_server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  std::optional<std::string> before_;
};

TEST_F(WindowGoneFlow, AKilledXServerEndsTheAppCleanlyWithTheTypingSaved) {
  OwnDisplay display;
  ASSERT_TRUE(display) << "no display of the test's own";
  {
    std::optional<smoke::Screen> own_screen;
    own_screen.emplace();
    ASSERT_TRUE(*own_screen);
    smoke::AppWindow own(*own_screen);
    ASSERT_TRUE(own.start(exe, home)) << "no window";
    ASSERT_TRUE(type_into_goals(own));
    own_screen.reset();  // the test's own connection goes first: Xlib would end the test
    display.kill_server();
    const std::optional<int> status = own.wait_exit(60s);
    ASSERT_TRUE(status) << "the app did not end after its display went";
    EXPECT_EQ(*status, 0) << "the app did not end cleanly";
  }
  EXPECT_TRUE(typed_text_stored(home)) << "the typed text is not in the store";
}

}  // namespace
}  // namespace vornalith
