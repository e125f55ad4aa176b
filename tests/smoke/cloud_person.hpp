// One person of a real-executable test against the emulators: folders and a keyring of
// their own, and the app run on them as a user starts it, reaching the emulators directly
// or through a forwarder of its own that the test can cut. Controls are found by their
// accessible names in the test-only dump.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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
#include "app_process.hpp"

namespace vornalith::smoke {

class CloudPerson {
 public:
  enum class Network : std::uint8_t { Direct, Forwarded };

  CloudPerson(Screen& screen, std::string email, Network network = Network::Direct)
      : email_(std::move(email)), screen_(screen), home_(make_home()), keyring_dir_(make_home()),
        keyring_(keyring_dir_) {
    if (network == Network::Forwarded)
      forwarder_.emplace(testing::fresh_loopback_host(),
                         std::vector<int>{cloud::config::kIdentityPort, cloud::config::kDatabasePort,
                                          cloud::config::kFirestorePort, cloud::config::kStoragePort},
                         *cloud::testing::emulator_host());
  }
  ~CloudPerson() {
    app_.reset();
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

  // Starts the app; true once its window shows.
  bool start(const std::filesystem::path& exe) {
    using namespace std::chrono_literals;
    const std::string host = forwarder_ ? forwarder_->host() : *cloud::testing::emulator_host();
    app_.emplace(exe, home_,
                 std::vector<std::string>{"VORNALITH_EMULATORS=" + host,
                                          "DBUS_SESSION_BUS_ADDRESS=" + keyring_.address(),
                                          "VORNALITH_TEST_A11Y_DUMP=" + dump().string()},
                 false);
    if (app_->pid() <= 0) return false;
    return eventually(60s, [&] { return (window_ = screen_.find(app_->pid())) != 0; });
  }
  Window window() const { return window_; }
  std::filesystem::path dump() const { return home_ / "a11y.txt"; }

  std::optional<A11yNode> node(std::string_view name) { return find_node(dump(), name); }
  bool shows(std::string_view name) { return node(name).has_value(); }
  // Whether a node's name holds `part`.
  bool shows_part(std::string_view part) {
    for (const A11yNode& n : read_nodes(dump()))
      if (n.name.find(part) != std::string::npos) return true;
    return false;
  }
  bool comes(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return eventually(limit, [&] { return shows(name); });
  }
  bool goes(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return eventually(limit, [&] { return !shows(name); });
  }
  // The names the last frame showed, one a line, for a failure's message.
  std::string names() {
    std::string out;
    for (const A11yNode& n : read_nodes(dump())) out += n.name + "\n";
    return out;
  }
  bool click_until(std::string_view name, const std::function<bool()>& done) {
    return smoke::click_until(screen_, window_, dump(), name, done);
  }
  // Clicks the node named `name` once it has settled, then waits a moment.
  bool click(std::string_view name) {
    const std::optional<A11yNode> target = settled_node(dump(), name, std::chrono::seconds(30));
    if (!target) return false;
    screen_.click(window_, target->cx(), target->cy());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
  // Clicks the field named `name`, then types `text` into it.
  bool fill(std::string_view name, const std::string& text) { return click(name) && type(text); }
  bool keys(const std::vector<std::string>& chords) { return smoke::keys(window_, chords); }
  bool type(const std::string& text) { return smoke::type(window_, text); }

  // Signs in by the emulator row of the sign-in card; a new account's welcome is passed
  // by starting blank. True once home shows.
  bool sign_in() {
    using namespace std::chrono_literals;
    if (!settled_node(dump(), "Sign in as test user", 60s)) return false;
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

  void keep_picture(const std::string& name) {
    if (const std::optional<Picture> picture = screen_.capture(window_))
      (void)picture->save_png(artifacts_dir() / name);
  }
  // Closes the window; true when the app then ended well.
  bool close() {
    screen_.close(window_);
    return app_->wait_exit(std::chrono::seconds(60)) == std::optional<int>(0);
  }

  // Every map in the app's store, of every signed-in account's records.
  std::vector<MindMap> stored_maps() const {
    const std::filesystem::path root = home_ / "data" / build_settings::kAppId / "store";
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
  Screen& screen_;
  std::optional<testing::Forwarder> forwarder_;
  std::filesystem::path home_;
  std::filesystem::path keyring_dir_;
  PrivateKeyring keyring_;
  std::optional<AppProcess> app_;
  Window window_ = 0;
};

}  // namespace vornalith::smoke
