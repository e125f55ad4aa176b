// The sign-in road of the real executable against the local emulators, walked as a
// person walks it: the app starts as a user starts it (not in developer mode) with
// folders of its own and a keyring of its own (a private session bus with an unlocked
// keyring daemon), controls are found by their accessible names in the test-only dump,
// clicks go to the app's window alone and text is typed through xdotool.
//
// The road: an account made on the card, the welcome and its examples, home with the
// verification banner, the verification link from the identity emulator followed and
// "I've verified" taking the banner away, the account popup, signing out (the card keeps
// the address: a reset link goes to it) and signing in again with the password (home, no
// welcome). Then "Continue with Google" with the test as the browser: a stand-in
// `xdg-open` first on PATH records the address the app opens, and the test asks the
// app's loopback listener for the page and then for the result, as the page's script
// would send it; a second start with the stored session and an unreachable token service
// shows the "Signing you in…" splash, then home. Pictures of the card, CheckEmail, the
// welcome and the splash are kept; an idle card is checked to spend no processor time.
//
// LoginGoogleFlow binds the browser sign-in's port 8765, so it takes that port's resource
// lock (tests/CMakeLists.txt); every flow types on a display of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/auth.hpp"
#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "core/json.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::eventually;
using smoke::PrivateKeyring;
using smoke::Screen;

// [SECTION] The browser and the identity emulator

// A stand-in for the link opener in `bin`: it appends the address it is given to `log`
// and exits 0, as xdg-open does once the browser took the address.
void write_opener_stand_in(const fs::path& bin, const fs::path& log) {
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::add);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The value of `name` in the query of `url`, as it stands there.
std::string query_value(const std::string& url, const std::string& name) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return {};
  std::size_t at = query;
  while (at != std::string::npos) {
    const std::size_t start = at + 1;
    if (url.compare(start, name.size() + 1, name + "=") == 0) {
      const std::size_t end = url.find('&', start);
      return url.substr(start + name.size() + 1, end == std::string::npos ? std::string::npos
                                                                          : end - start - name.size() - 1);
    }
    at = url.find('&', start);
  }
  return {};
}

// One GET of `target` to the app's sign-in listener on port 8765, answered in full;
// retried while the listener is not bound yet.
std::string ask_listener(const std::string& target) {
  std::string answer;
  (void)eventually(20s, [&] {
    cloud::testing::RawConnection c("http://127.0.0.1:8765");
    if (!c.ok() || !c.send_all("GET " + target + " HTTP/1.1\r\nHost: localhost:8765\r\nAccept: */*\r\n\r\n"))
      return false;
    c.read_to_end(10);
    answer = c.got;
    return answer.starts_with("HTTP/1.1 ");
  });
  return answer;
}

// The identity emulator's link of `kind` ("VERIFY_EMAIL", "PASSWORD_RESET") for `email`,
// or "" while it has sent none.
std::string oob_link(const std::string& email, const std::string& kind) {
  const std::string url = "http://" + *cloud::testing::emulator_host() + ":9099/emulator/v1/projects/" +
                          std::string(cloud::config::PROJECT_ID) + "/oobCodes";
  const cloud::HttpResult r = cloud::testing::run(cloud::get_request(url));
  const auto* reply = std::get_if<cloud::Reply>(&r);
  if (!reply || reply->status != 200) return {};
  const json::Value codes = reply->json();
  std::string link;
  if (const json::Array* list = codes["oobCodes"].as_array())
    for (const json::Value& c : *list)
      if (c["email"] == json::Value(email) && c["requestType"] == json::Value(kind))
        if (const std::string* l = c["oobLink"].as_string()) link = *l;
  return link;
}

// [SECTION] The app

// The processor time (user and system) the process `pid` has used, in clock ticks.
std::optional<long long> cpu_ticks(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold spaces; the fields after it are plain.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state (3), ..., utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// Whether any file under `root` holds `secret`.
bool any_file_holds(const fs::path& root, const std::string& secret) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, error))
    if (entry.is_regular_file() && read_file(entry.path()).find(secret) != std::string::npos) return true;
  return false;
}

// [SECTION] The roads

// What both roads start from: folders, a keyring and a link opener of the test's own, and
// the environment that points the app at them and at the emulators.
struct Road {
  fs::path exe = smoke::build_tree() / "vornalith";
  fs::path home = smoke::make_home();
  fs::path keyring_dir = smoke::make_home();
  fs::path opened = home / "opened-urls.txt";
  PrivateKeyring keyring{keyring_dir};
  std::vector<std::string> env;

  Road() {
    write_opener_stand_in(home / "bin", opened);
    const char* path = std::getenv("PATH");
    env = {"VORNALITH_EMULATORS=" + *cloud::testing::emulator_host(),
           "DBUS_SESSION_BUS_ADDRESS=" + keyring.address(),
           "PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  }
  ~Road() {
    std::error_code error;
    fs::remove_all(home, error);
    fs::remove_all(keyring_dir, error);
  }
  // Starts the app in `run` as a user starts it, on these folders with `with` (`env` or
  // a variant of it); true once its window shows.
  bool start(smoke::AppWindow& run, std::vector<std::string> with) const {
    return run.start(exe, home, {.env = std::move(with), .developer_mode = false});
  }
};

#define LOGIN_FLOW_PRECONDITIONS(setup)                                                      \
  do {                                                                                       \
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY"; \
    ASSERT_TRUE(fs::is_regular_file((setup).exe)) << (setup).exe;                            \
    ASSERT_TRUE((setup).keyring.ready()) << "no keyring on a private session bus";           \
  } while (0)

// Signs out through the account popup; true once the card shows.
bool sign_out(smoke::AppWindow& run) {
  return run.click_until("Account menu", [&] { return run.shows("Sign out"); }) &&
         run.click_until("Sign out", [&] { return run.shows("Confirm sign out"); }) &&
         run.click_until("Confirm sign out", [&] { return run.shows("Welcome back"); }, 10s);
}

TEST(LoginFlow, AnAccountIsMadeVerifiedSignedOutAndSignedInAgain) {
  VORNALITH_NEED_EMULATORS();
  Road setup;
  LOGIN_FLOW_PRECONDITIONS(setup);
  const std::string email = cloud::testing::unique_email("lena.flow");
  const std::string password = "Flow-" + cloud::random_id(10);
  Screen screen;
  ASSERT_TRUE(screen);
  {
    smoke::AppWindow run(screen);
    ASSERT_TRUE(setup.start(run, setup.env)) << "no window";
    ASSERT_TRUE(run.settled("Continue with Google")) << "no sign-in card";
    run.keep_picture("login-flow-card.png");

    // The card at rest asks for no frames: over 5 s the process spends (next to) no
    // processor time. A tick is 10 ms; a card that repainted continuously would spend
    // hundreds in every such span. The start's own work (the system fonts are read on a
    // thread of their own) may still run in the first span, so up to four are watched.
    long long least = -1;
    for (int span = 0; span < 4 && (least < 0 || least > 10); ++span) {
      const std::optional<long long> before = cpu_ticks(run.pid());
      std::this_thread::sleep_for(5s);
      const std::optional<long long> after = cpu_ticks(run.pid());
      ASSERT_TRUE(before && after);
      least = least < 0 ? *after - *before : std::min(least, *after - *before);
    }
    EXPECT_LE(least, 10) << "an idle sign-in card kept the processor busy";

    // A new account: the welcome greets by the first name and tells of the sent link.
    ASSERT_TRUE(run.click_until("New to Vornalith? Create an account", [&] { return run.shows("Create your account"); }));
    ASSERT_TRUE(run.fill("Name", "Lena Flow"));
    ASSERT_TRUE(run.fill("Email", email));
    ASSERT_TRUE(run.fill("Password", password));
    ASSERT_TRUE(run.click_until("Create account", [&] { return run.shows("Start with examples"); }, 30s))
        << "the new account got no welcome; the window shows:\n" << run.names();
    EXPECT_TRUE(run.comes("Welcome, Lena!", 10s)) << run.names();
    EXPECT_TRUE(run.comes("We sent a link to " + email + " to confirm your email."));
    run.keep_picture("login-flow-welcome.png");

    // The examples, then home with the banner.
    ASSERT_TRUE(run.click_until("Start with examples", [&] { return run.shows("Account menu"); }, 20s));
    EXPECT_TRUE(run.comes("Email not verified", 10s)) << "no verification banner";
    EXPECT_TRUE(run.shows("Open map: Project plan")) << "the examples are not on home";

    // The link the identity emulator "e-mailed", followed as the browser would; then
    // "I've verified" takes the banner away.
    std::string link;
    ASSERT_TRUE(eventually(20s, [&] { return !(link = oob_link(email, "VERIFY_EMAIL")).empty(); }))
        << "the emulator holds no verification link";
    const cloud::HttpResult followed = cloud::testing::run(cloud::get_request(link));
    ASSERT_TRUE(std::holds_alternative<cloud::Reply>(followed));
    EXPECT_EQ(std::get<cloud::Reply>(followed).status, 200);
    ASSERT_TRUE(run.click_until("I've verified my email", [&] { return !run.shows("Email not verified"); }, 10s))
        << "the banner stayed after the address was verified";

    // The account popup: name, address, how the user signed in, no verification box.
    ASSERT_TRUE(run.click_until("Account menu", [&] { return run.shows(email); }));
    EXPECT_TRUE(run.shows("Lena Flow"));
    EXPECT_TRUE(run.shows("Signed in with email and password"));
    EXPECT_FALSE(run.shows("Resend verification"));

    // Signing out asks first, then shows the card.
    ASSERT_TRUE(run.click_until("Sign out", [&] { return run.shows("Confirm sign out"); }));
    ASSERT_TRUE(run.click_until("Confirm sign out", [&] { return run.shows("Welcome back"); }, 10s));

    // The card kept the address: a reset link goes to it, and CheckEmail names it.
    ASSERT_TRUE(run.click_until("Forgot password?", [&] { return run.shows("Reset your password"); }));
    ASSERT_TRUE(run.click_until("Send reset link", [&] { return run.shows("Check your email"); }, 20s));
    EXPECT_TRUE(run.shows(email)) << "CheckEmail does not name the kept address";
    EXPECT_TRUE(run.shows("Open it to choose a new password."));
    std::this_thread::sleep_for(600ms);  // the new form's slide-in (0.28 s) is over
    run.keep_picture("login-flow-check-email.png");
    EXPECT_TRUE(eventually(20s, [&] { return !oob_link(email, "PASSWORD_RESET").empty(); }));
    ASSERT_TRUE(run.click_until("Back to sign in", [&] { return run.shows("Welcome back"); }));

    // Signing in again with the password alone (the address is still there) and Enter:
    // home, without a welcome.
    ASSERT_TRUE(run.fill("Password", password));
    ASSERT_TRUE(run.keys({"Return"}));
    ASSERT_TRUE(run.comes("Account menu")) << "the password sign-in did not reach home";
    EXPECT_FALSE(run.shows("Start with examples"));
    // A password sign-in's reply does not say whether the address is verified; the check
    // that follows it finds it is, and the banner goes.
    EXPECT_TRUE(eventually(10s, [&] { return !run.shows("Email not verified"); }));
    ASSERT_TRUE(sign_out(run));
    ASSERT_TRUE(run.close()) << "the app did not end well";
  }
  // The password reached no file of the app: not the store, the app state nor the dump.
  EXPECT_FALSE(any_file_holds(setup.home, password));
}

TEST(LoginGoogleFlow, TheBrowserRoadSignsInAndTheStoredSessionOutlivesARestart) {
  VORNALITH_NEED_EMULATORS();
  Road setup;
  LOGIN_FLOW_PRECONDITIONS(setup);
  const std::string email = cloud::testing::unique_email("gail.google");
  Screen screen;
  ASSERT_TRUE(screen);
  {
    smoke::AppWindow run(screen);
    ASSERT_TRUE(setup.start(run, setup.env)) << "no window";
    ASSERT_TRUE(run.click_until("Continue with Google", [&] { return run.shows("Waiting for Google…"); }));
    std::string url;
    ASSERT_TRUE(eventually(10s, [&] {
      const std::string log = read_file(setup.opened);
      url = log.substr(0, log.find('\n'));
      return !url.empty();
    })) << "the app opened no address";
    EXPECT_TRUE(url.starts_with(std::string(cloud::auth::kGoogleAuthPage) + "?")) << url;
    const std::string state = query_value(url, "state");
    ASSERT_EQ(state.size(), 16u) << url;
    // The test as the browser: the page, then the result as the page's script sends it,
    // with the unsigned token the identity emulator takes as one of Google's.
    EXPECT_TRUE(ask_listener("/").starts_with("HTTP/1.1 200 OK\r\n")) << "the listener served no page";
    const std::string token = R"({"email":")" + email + R"(","email_verified":true,"name":"Gail Google","sub":"test-)" +
                              cloud::auth::email_key(email) + R"("})";
    EXPECT_TRUE(ask_listener("/done?id_token=" + cloud::encode(token) + "&state=" + state)
                    .starts_with("HTTP/1.1 204 "));
    ASSERT_TRUE(run.comes("Welcome, Gail!")) << "the Google sign-in got no welcome";
    ASSERT_TRUE(run.click_until("Start blank", [&] { return run.shows("Account menu"); }, 20s));
    ASSERT_TRUE(run.click_until("Account menu", [&] { return run.shows(email); }));
    EXPECT_TRUE(run.shows("Signed in with Google"));
    EXPECT_TRUE(run.shows("Gail Google"));
    ASSERT_TRUE(run.close()) << "the app did not end well";
  }
  {  // Started again with the stored session while the token service cannot be reached:
     // "Signing you in…" for a while, then home without a token.
    std::vector<std::string> offline = setup.env;
    offline[0] = "VORNALITH_EMULATORS=127.0.0.254";
    smoke::AppWindow run(screen);
    ASSERT_TRUE(setup.start(run, offline)) << "no window";
    ASSERT_TRUE(run.comes("Signing you in…", 20s)) << "the stored session was not taken up";
    run.keep_picture("login-flow-splash.png");
    ASSERT_TRUE(run.comes("Account menu", 20s));
    EXPECT_FALSE(run.shows("Continue with Google"));
    ASSERT_TRUE(run.close());
  }
}


// The brightest green channel of `picture` inside `node`'s rectangle (points = pixels).
int brightest_green(const smoke::Picture& picture, const smoke::A11yNode& node) {
  int most = 0;
  for (int y = std::max(0, static_cast<int>(node.y0)); y < std::min(picture.height, static_cast<int>(node.y1)); ++y)
    for (int x = std::max(0, static_cast<int>(node.x0)); x < std::min(picture.width, static_cast<int>(node.x1)); ++x)
      most = std::max(most, static_cast<int>((picture.at(x, y) >> IM_COL32_G_SHIFT) & 0xFF));
  return most;
}

// The sign-in screen and the account popup as a person sees them at 1280 x 800, in the
// 1280 x 775 window a 1366 x 768 laptop gives, and at twice the scale:
// - translucent colours show at their strength: "Continue with Apple" (45 %) is a light
//   grey, not the dark grey of premultiplied numbers blended as straight ones;
// - after field messages the scroll bar is the screen's own (no light-grey track), the
//   wheel brings the emulator row and the footer into view, and a click right after
//   typing (which takes a message away) reaches the field aimed at;
// - the account popup shows its confirmation whole at once, and a click outside closes it.
TEST(LoginLookFlow, TheCardAtLaptopSizeAndTheAccountPopup) {
  VORNALITH_NEED_EMULATORS();
  Road setup;
  LOGIN_FLOW_PRECONDITIONS(setup);
  Screen screen;
  ASSERT_TRUE(screen);
  // Starts the app, waits for the card and gives the window `width` x `height` pixels.
  const auto card_in = [&](smoke::AppWindow& run, int width, int height) {
    return setup.start(run, setup.env) && run.settled("Continue with Google") && run.resize(width, height);
  };
  // The card's last link and the line under the card lie whole inside a window `bottom`
  // pixels high, and nothing needs scrolling to reach them.
  const auto footer_whole = [&](smoke::AppWindow& run, int bottom) {
    for (const char* name : {"New to Vornalith? Create an account",
                             "Free for everyone \xC2\xB7 Your maps stay private until you share them"}) {
      const std::optional<smoke::A11yNode> n = run.settled(name);
      ASSERT_TRUE(n) << name;
      EXPECT_LE(n->y1, bottom) << name << " cut by the window's bottom edge at " << n->y0 << " - " << n->y1;
    }
  };
  {
    smoke::AppWindow run(screen);
    // As the app opens it, at its own size.
    ASSERT_TRUE(setup.start(run, setup.env) && run.settled("Continue with Google")) << "no sign-in card";
    std::this_thread::sleep_for(800ms);
    std::optional<smoke::Picture> picture = run.capture();
    ASSERT_TRUE(picture);
    smoke::keep(*picture, "login-opened.png");
    footer_whole(run, picture->height);
    ASSERT_TRUE(run.resize(1280, 800));
    std::this_thread::sleep_for(600ms);
    const std::optional<smoke::A11yNode> apple = run.settled("Continue with Apple");
    ASSERT_TRUE(apple);
    picture = run.capture();
    ASSERT_TRUE(picture);
    smoke::keep(*picture, "login-1280x800.png");
    footer_whole(run, 800);
    // #EEEDF7 at 45 % over the button: about 120; blended as straight numbers, about 60.
    EXPECT_GE(brightest_green(*picture, *apple), 95) << "the Apple button's label shows too dark";

    ASSERT_TRUE(run.resize(1280, 775));
    ASSERT_TRUE(run.click_until("Sign in", [&] { return run.shows("Enter your password."); }));
    std::this_thread::sleep_for(600ms);
    picture = run.capture();
    ASSERT_TRUE(picture);
    smoke::keep(*picture, "login-1280x775-messages.png");
    const int light = picture->count(
        [](ImU32 c) {
          return ((c >> IM_COL32_R_SHIFT) & 0xFF) > 140 && ((c >> IM_COL32_G_SHIFT) & 0xFF) > 140 &&
                 ((c >> IM_COL32_B_SHIFT) & 0xFF) > 140;
        },
        {1264, 0}, {1280, 775});
    EXPECT_EQ(light, 0) << "a light scroll bar runs down the dark screen";

    // A click right after typing reaches the field aimed at: typing the address takes
    // its message away, and the password field, clicked at once, takes the next keys.
    ASSERT_TRUE(run.fill("Email", "x"));
    ASSERT_TRUE(run.goes("Enter your email.", 10s));
    const std::optional<smoke::A11yNode> password = run.node("Password");
    ASSERT_TRUE(password);
    screen.click(run.window(), password->cx(), static_cast<int>(password->y0) + 2);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run.type("y"));
    EXPECT_TRUE(run.goes("Enter your password.", 10s)) << "the click after typing missed the password field";

    // The emulator row and the footer, below the window's edge, come into view by the wheel.
    const std::optional<smoke::A11yNode> google = run.settled("Continue with Google");
    ASSERT_TRUE(google);
    ASSERT_TRUE(run.wheel(google->cx(), google->cy(), 15));
    ASSERT_TRUE(eventually(10s, [&] {
      const std::optional<smoke::A11yNode> row = run.node("Sign in as test user");
      return row && row->y1 <= 775;
    })) << "the emulator row stays below the window";
    const std::optional<smoke::A11yNode> footer = run.node("New to Vornalith? Create an account");
    ASSERT_TRUE(footer);
    EXPECT_LE(footer->y1, 775);
    run.keep_picture("login-1280x775-scrolled.png");

    // A test account, its welcome, then home and the account popup.
    const std::string email = cloud::testing::unique_email("popup.look");
    ASSERT_TRUE(run.fill("Test email", email));
    ASSERT_TRUE(run.click_until("Sign in as test user", [&] { return run.shows("Start with examples"); }, 30s));
    ASSERT_TRUE(run.click_until("Start with examples", [&] { return run.shows("Account menu"); }, 20s));
    ASSERT_TRUE(run.click_until("Account menu", [&] { return run.shows("Sign out"); }));
    std::this_thread::sleep_for(600ms);
    run.keep_picture("account-popup.png");
    ASSERT_TRUE(run.click_until("Sign out", [&] { return run.shows("Confirm sign out"); }));
    // No pointer moves from here: the popup must fit its new contents by itself.
    std::this_thread::sleep_for(800ms);
    const std::optional<smoke::A11yNode> confirm = run.node("Confirm sign out");
    ASSERT_TRUE(confirm);
    picture = run.capture();
    ASSERT_TRUE(picture);
    smoke::keep(*picture, "account-popup-confirm.png");
    const ImU32 below = picture->at(confirm->cx(), std::min(picture->height - 1, static_cast<int>(confirm->y1) + 3));
    EXPECT_GT(static_cast<int>((below >> IM_COL32_G_SHIFT) & 0xFF), 200)
        << "the popup's bottom edge cuts its Sign out button";

    // A click outside closes it; opened again it still asks (the question outlives it).
    ASSERT_TRUE(run.click_until("All maps", [&] { return !run.shows("Confirm sign out"); }));
    ASSERT_TRUE(run.click_until("Account menu", [&] { return run.shows("Confirm sign out"); }));
    ASSERT_TRUE(run.click_until("Confirm sign out", [&] { return run.shows("Welcome back"); }, 10s));
    ASSERT_TRUE(run.close()) << "the app did not end well";
  }
  {  // The card at twice the scale (the window 780 x 500 points).
    smoke::DesktopScale scale(192);
    ASSERT_TRUE(scale);
    smoke::AppWindow run(screen);
    ASSERT_TRUE(card_in(run, 1560, 1000)) << "no sign-in card";
    std::this_thread::sleep_for(800ms);
    run.keep_picture("login-2x.png");
    ASSERT_TRUE(run.close()) << "the app did not end well";
  }
}

}  // namespace
}  // namespace vornalith
