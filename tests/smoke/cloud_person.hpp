// One person of a real-executable test against the emulators: folders and a keyring of
// their own, and the app run on them as a user starts it, reaching the emulators directly
// or through a forwarder of its own that the test can cut. Controls are found by their
// accessible names in the test-only dump.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <build_settings.hpp>

#include "app/cloud/config.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/forwarder.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith::smoke {

// The person's app is their `AppWindow`: what it shows, clicks, keys and pictures.
class CloudPerson : public AppWindow {
 public:
  enum class Network : std::uint8_t { Direct, Forwarded };

  CloudPerson(Screen& screen, std::string email, Network network = Network::Direct)
      : AppWindow(screen), email_(std::move(email)), home_(make_home()), keyring_dir_(make_home()),
        keyring_(keyring_dir_) {
    if (network == Network::Forwarded)
      forwarder_.emplace(testing::fresh_loopback_host(),
                         std::vector<int>{cloud::config::kIdentityPort, cloud::config::kDatabasePort,
                                          cloud::config::kFirestorePort, cloud::config::kStoragePort},
                         *cloud::testing::emulator_host());
  }
  ~CloudPerson() {
    stop();
    std::error_code error;
    std::filesystem::remove_all(home_, error);
    std::filesystem::remove_all(keyring_dir_, error);
  }
  CloudPerson(const CloudPerson&) = delete;
  CloudPerson& operator=(const CloudPerson&) = delete;

  const std::string& email() const { return email_; }
  // Whether the keyring (and the forwarder, when there is one) could be set up.
  bool ready() const { return keyring_.ready() && (!forwarder_ || forwarder_->ok()); }
  // The forwarder; only for a person made with `Network::Forwarded`.
  testing::Forwarder& network() { return *forwarder_; }

  // Starts the app as a user starts it, on the person's folders and keyring; true once
  // its window shows.
  bool start(const std::filesystem::path& exe) {
    return start(exe, forwarder_ ? forwarder_->host() : *cloud::testing::emulator_host());
  }
  // The same, reaching the emulators at `host` (services of a test's own there).
  bool start(const std::filesystem::path& exe, const std::string& host) {
    std::vector<std::string> env{"VORNALITH_EMULATORS=" + host, "DBUS_SESSION_BUS_ADDRESS=" + keyring_.address()};
    env.insert(env.end(), env_.begin(), env_.end());
    return AppWindow::start(exe, home_, {.env = std::move(env), .developer_mode = false});
  }
  // Adds a variable ("NAME=value") to the environment of the app's next starts.
  void add_env(std::string entry) { env_.push_back(std::move(entry)); }

  // Signs in by the emulator row of the sign-in card; a new account's welcome is passed
  // by starting blank. True once home shows.
  bool sign_in() {
    using namespace std::chrono_literals;
    if (!settled("Sign in as test user", 60s)) return false;
    if (!fill("Test email", email_)) return false;
    // The sign-in's round trip can take a while on a loaded machine; the row is clicked
    // again (once) only when nothing came of the first click.
    const auto signed_in = [&] { return shows("Start blank") || shows("Account menu"); };
    for (int attempt = 0; attempt < 2 && !signed_in(); ++attempt) {
      if (!click("Sign in as test user")) return false;
      (void)eventually(45s, signed_in);
    }
    if (shows("Start blank") && !click_until("Start blank", [&] { return shows("Account menu"); })) return false;
    return comes("Account menu", 60s);
  }

  // Every map in the app's store, of every signed-in account's records.
  std::vector<MindMap> stored_maps() const {
    const std::filesystem::path root = store_root(home_);
    std::vector<MindMap> maps;
    std::error_code error;
    for (const std::filesystem::directory_entry& account : std::filesystem::directory_iterator(root / "u", error)) {
      if (!account.is_directory()) continue;
      std::vector<MindMap> more = store::load_maps(
          store::Kv::with(store::Backend::Dir{root}).namespaced("u/" + account.path().filename().string() + "/"));
      for (MindMap& m : more) maps.push_back(std::move(m));
    }
    return maps;
  }
  // The stored map whose title is `title`.
  std::optional<MindMap> stored_map(const std::string& title) const {
    for (MindMap& m : stored_maps())
      if (m.title == title) return std::move(m);
    return std::nullopt;
  }

 private:
  std::string email_;
  std::optional<testing::Forwarder> forwarder_;
  std::vector<std::string> env_;
  std::filesystem::path home_;
  std::filesystem::path keyring_dir_;
  PrivateKeyring keyring_;
};

// The part of an address before its "@": the name the emulator's test sign-in gives.
inline std::string name_of(const std::string& email) { return email.substr(0, email.find('@')); }

// A flow of people's real executables against the emulators: the emulators, the display
// and the built executable are checked before the test.
class CloudFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VORNALITH_NEED_EMULATORS();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
    ASSERT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
    ASSERT_TRUE(screen);
  }

  const std::filesystem::path exe = build_tree() / "vornalith";
  Screen screen;
};

// On home, `owner` makes the map `title` from the hero's field and shares it; the share
// panel is left open on the invite form. A failure says what the window showed.
inline ::testing::AssertionResult share_new_map(CloudPerson& owner, const std::string& title) {
  using namespace std::chrono_literals;
  const auto failed = [&](const char* what) {
    return ::testing::AssertionFailure() << what << "; the window shows:\n" << owner.names();
  };
  if (!owner.fill("Central idea for a new map", title) || !owner.keys({"Return"})) return failed("no hero field");
  if (!owner.comes("Topic: " + title, 60s)) return failed("no map opened");
  if (!owner.click_until("Share", [&] { return owner.shows("Share this map"); }))
    return failed("the share panel did not open");
  if (!owner.click_until("Share this map", [&] { return owner.shows("Invite email"); }))
    return failed("the map was not shared");
  return ::testing::AssertionSuccess();
}

// `who`, on home, pastes the clipboard into the shared-link field of "Shared with me" and
// opens it; true once the pasted text made a link and Open was clicked.
inline bool open_pasted_link(CloudPerson& who) {
  using namespace std::chrono_literals;
  if (!who.click_until("Shared with me", [&] { return who.shows("Shared map link"); })) return false;
  if (!who.click("Shared map link") || !who.keys({"ctrl+v"})) return false;
  const auto open_enabled = [&] {
    const std::optional<A11yNode> open = who.node("Open shared link");
    return open && open->enabled;
  };
  if (!eventually(20s, open_enabled)) return false;
  return who.click("Open shared link");
}

}  // namespace vornalith::smoke

// [SECTION] Topics and short-lived notices, as a person meets them

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

namespace vornalith::smoke {

// Selects the topic `text` by a click, again (at most three times) until it is.
inline bool select_topic(AppWindow& who, const std::string& text) {
  return who.deselect() && who.click_until("Topic: " + text, [&] { return who.shows("Style"); });
}

// With a topic selected, `key` opens the inline field (Tab: a child, Return: a sibling,
// F2: the topic itself, its text selected), `text` is typed over what it holds and Return
// commits it; true once the topic shows and the field is closed.
inline bool write_topic(AppWindow& who, const std::string& key, const std::string& text) {
  using namespace std::chrono_literals;
  if (!who.keys({key}) || !eventually(20s, [&] { return who.shows("Topic text"); })) return false;
  if (!who.type(text)) return false;
  // A key can be lost on a loaded machine: Return is pressed again while the field stays.
  for (int attempt = 0; attempt < 3 && who.shows("Topic text"); ++attempt) {
    if (!who.keys({"Return"})) return false;
    (void)eventually(10s, [&] { return !who.shows("Topic text"); });
  }
  return eventually(20s, [&] { return who.shows("Topic: " + text) && !who.shows("Topic text"); });
}

// Watches a dump, on a thread of its own from its making to its end, for a node whose
// name holds `part`: a toast shows for a few seconds only, and may come and go while the
// test is busy with another window.
class Notice {
 public:
  Notice(std::filesystem::path dump, std::string part)
      : dump_(std::move(dump)), part_(std::move(part)), watcher_([this] {
          while (!stop_ && !seen_) {
            for (const A11yNode& n : read_nodes(dump_))
              if (n.name.find(part_) != std::string::npos) seen_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~Notice() {
    stop_ = true;
    watcher_.join();
  }
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

  // Whether the node showed, waiting up to `limit` for it.
  bool seen(std::chrono::milliseconds limit) {
    return eventually(limit, [&] { return seen_.load(); });
  }

 private:
  std::filesystem::path dump_;
  std::string part_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> seen_ = false;
  std::thread watcher_;
};

// Records, on a thread of its own from its making to its end, every time a node whose
// name holds one of `parts` comes into a dump's frames: a toast shows once for each time
// it is said (two alike at once count twice), a box or a message of a form once for as
// long as it stands. What a window says over a flow, in order; what the first frame read
// already shows is not counted.
class Said {
 public:
  Said(std::filesystem::path dump, std::vector<std::string> parts)
      : dump_(std::move(dump)), parts_(std::move(parts)), watcher_([this] { watch(); }) {}
  ~Said() {
    stop_ = true;
    watcher_.join();
  }
  Said(const Said&) = delete;
  Said& operator=(const Said&) = delete;

  // Every appearance so far, in order.
  std::vector<std::string> words() const {
    std::lock_guard lock(mutex_);
    return words_;
  }
  // The number of appearances of `name`.
  std::size_t count(const std::string& name) const {
    const std::vector<std::string> all = words();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }

 private:
  void watch() {
    std::map<std::string, int> before;
    bool first = true;
    while (!stop_) {
      std::map<std::string, int> now;
      // A whole frame (its first line names it): one being replaced reads empty.
      if (const std::string frame = dump_text(dump_); frame.starts_with("frame ")) {
        std::istringstream lines(frame);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
          // role, enabled, four coordinates, then the name.
          std::size_t at = 0;
          int tabs = 0;
          for (; tabs < 6; ++tabs)
            if ((at = line.find('\t', tabs == 0 ? 0 : at + 1)) == std::string::npos) break;
          if (tabs < 6) continue;
          const std::string name = line.substr(at + 1);
          if (std::any_of(parts_.begin(), parts_.end(), [&](const std::string& p) { return name.find(p) != std::string::npos; }))
            ++now[name];
        }
        std::lock_guard lock(mutex_);
        if (first) {
          first = false;
        } else {
          for (const auto& [name, k] : now)
            for (int i = before.contains(name) ? before[name] : 0; i < k; ++i) words_.push_back(name);
        }
        before = std::move(now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::filesystem::path dump_;
  std::vector<std::string> parts_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> words_;  // Guarded by mutex_.
  std::thread watcher_;
};

}  // namespace vornalith::smoke
