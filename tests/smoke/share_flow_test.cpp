// Two people share a map, each in a real executable of their own against the local
// emulators, driven as new users drive it: each app starts as a user starts it (not in
// developer mode) with folders and a keyring of its own (a private session bus with an
// unlocked keyring daemon), controls are found by their accessible names in the test-only
// dump, clicks go to the app's window alone and text is typed through xdotool.
//
// The road: A signs in by the emulator row, makes a map from home, opens Share and shares
// the map, then invites B as an editor through the invite form; B signs in the same way,
// accepts the invitation on home and the map opens; A is told B has joined; B adds a topic
// with the keyboard and A's window shows it. Once both windows are closed, the map record
// in each app's store holds B's topic under the central topic. Pictures of A's share
// panel, after the invitation and once B is present, are kept.
//
// ShareFlow types through xdotool, so it takes the keyboard mapping's resource lock
// (tests/CMakeLists.txt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <build_settings.hpp>

#include "app/cloud/net.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "app_process.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::AppProcess;
using smoke::eventually;
using smoke::PrivateKeyring;
using smoke::Screen;

// [SECTION] One person's app

// One person: folders and a keyring of their own, and the app run on them as a user
// starts it, pointed at the emulators.
class Person {
 public:
  Person(Screen& screen, std::string email)
      : email_(std::move(email)), screen_(screen), home_(smoke::make_home()), keyring_dir_(smoke::make_home()),
        keyring_(keyring_dir_) {}
  ~Person() {
    app_.reset();
    std::error_code error;
    fs::remove_all(home_, error);
    fs::remove_all(keyring_dir_, error);
  }
  Person(const Person&) = delete;
  Person& operator=(const Person&) = delete;

  const std::string& email() const { return email_; }
  bool keyring_ready() const { return keyring_.ready(); }

  // Starts the app; true once its window shows.
  bool start(const fs::path& exe) {
    app_.emplace(exe, home_,
                 std::vector<std::string>{"VORNALITH_EMULATORS=" + *cloud::testing::emulator_host(),
                                          "DBUS_SESSION_BUS_ADDRESS=" + keyring_.address(),
                                          "VORNALITH_TEST_A11Y_DUMP=" + dump().string()},
                 false);
    if (app_->pid() <= 0) return false;
    return eventually(20s, [&] { return (window_ = screen_.find(app_->pid())) != 0; });
  }
  Window window() const { return window_; }
  fs::path dump() const { return home_ / "a11y.txt"; }

  bool shows(std::string_view name) { return smoke::find_node(dump(), name).has_value(); }
  // Whether a node's name holds `part`.
  bool shows_part(std::string_view part) {
    for (const A11yNode& n : smoke::read_nodes(dump()))
      if (n.name.find(part) != std::string::npos) return true;
    return false;
  }
  bool comes(std::string_view name, std::chrono::milliseconds limit = 30s) {
    return eventually(limit, [&] { return shows(name); });
  }
  // The names the last frame showed, one a line, for a failure's message.
  std::string names() {
    std::string out;
    for (const A11yNode& n : smoke::read_nodes(dump())) out += n.name + "\n";
    return out;
  }
  bool click_until(std::string_view name, const std::function<bool()>& done) {
    return smoke::click_until(screen_, window_, dump(), name, done);
  }
  // Clicks the node named `name` once it has settled, then waits a moment.
  bool click(std::string_view name) {
    const std::optional<A11yNode> target = smoke::settled_node(dump(), name, 20s);
    if (!target) return false;
    screen_.click(window_, target->cx(), target->cy());
    std::this_thread::sleep_for(300ms);
    return true;
  }
  // Clicks the field named `name`, then types `text` into it.
  bool fill(std::string_view name, const std::string& text) { return click(name) && smoke::type(window_, text); }

  // Signs in by the emulator row of the sign-in card; a new account's welcome is passed
  // by starting blank. True once home shows.
  bool sign_in() {
    if (!smoke::settled_node(dump(), "Sign in as test user", 30s)) return false;
    if (!fill("Test email", email_)) return false;
    if (!click_until("Sign in as test user",
                     [&] { return shows("Start blank") || shows("Account menu"); }))
      return false;
    if (shows("Start blank") && !click_until("Start blank", [&] { return shows("Account menu"); })) return false;
    return comes("Account menu", 20s);
  }

  void keep_picture(const std::string& name) {
    if (const std::optional<smoke::Picture> picture = screen_.capture(window_))
      (void)picture->save_png(smoke::artifacts_dir() / name);
  }
  // Closes the window; true when the app then ended well.
  bool close() {
    screen_.close(window_);
    return app_->wait_exit(30s) == std::optional<int>(0);
  }

  // Every map in the app's store, of every signed-in account's records.
  std::vector<MindMap> stored_maps() const {
    const fs::path root = home_ / "data" / build_settings::kAppId / "store";
    std::vector<MindMap> maps;
    std::error_code error;
    for (const fs::directory_entry& account : fs::directory_iterator(root / "u", error)) {
      if (!account.is_directory()) continue;
      std::vector<MindMap> more = store::load_maps(
          store::Kv::with(store::Backend::Dir{root}).namespaced("u/" + account.path().filename().string() + "/"));
      for (MindMap& m : more) maps.push_back(std::move(m));
    }
    return maps;
  }

 private:
  std::string email_;
  Screen& screen_;
  fs::path home_;
  fs::path keyring_dir_;
  PrivateKeyring keyring_;
  std::optional<AppProcess> app_;
  Window window_ = 0;
};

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
  ASSERT_TRUE(a.keyring_ready() && b.keyring_ready()) << "no keyring on a private session bus";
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

  // B adds a child of the central topic by keyboard; it reaches A's window.
  ASSERT_TRUE(b.click("Topic: " + title));
  ASSERT_TRUE(smoke::keys(b.window(), {"Tab"}));
  ASSERT_TRUE(eventually(10s, [&] { return b.shows("Topic text"); })) << "Tab opened no inline field";
  ASSERT_TRUE(smoke::type(b.window(), added));
  ASSERT_TRUE(smoke::keys(b.window(), {"Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return b.shows("Topic: " + added) && !b.shows("Topic text"); }))
      << "B's topic did not show in B's window";
  EXPECT_TRUE(a.comes("Topic: " + added, 30s)) << "B's topic did not reach A; A's window shows:\n" << a.names();

  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";

  // Each store's record of the map holds B's topic under the central topic.
  for (Person* person : {&a, &b}) {
    const std::vector<MindMap> maps = person->stored_maps();
    const MindMap* shared = nullptr;
    for (const MindMap& map : maps)
      if (map.title == title) shared = &map;
    ASSERT_NE(shared, nullptr) << person->email() << " has no record of the map";
    const std::vector<const Node*> topics = topics_named(*shared, added);
    ASSERT_EQ(topics.size(), 1u) << person->email();
    EXPECT_EQ(topics[0]->parent, shared->root) << person->email();
  }
}

}  // namespace
}  // namespace vornalith
