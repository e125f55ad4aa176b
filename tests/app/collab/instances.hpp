// Headless application instances that share maps through real cloud services (by default
// the local emulators started by scripts/with-test-services.sh). Each `Instance` is one
// `VornalithApp` with its own folders, harness (UI context), store, device number and
// user, signed in through the emulator's test sign-in with a unique address; it runs on
// the real wall clock with the keychain and system fonts off. Several instances live in
// one process and take turns: `run_until` runs a frame of each in turn, sleeping a few
// milliseconds between rounds so that the network threads make progress, and saves each
// once a second as the shell does.
//
// Edits go through the editor's edit pattern (`Editor::edits`), so the frame reports the
// change as the editor would: the app commits it into the shared document, or refuses it
// on a viewer's map.
//
//   Instance a("ann", 1), b("bob", 2);
//   ASSERT_TRUE(sign_in({&a, &b}));
//   a.create_map("Plans");
//   a.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Idea"); });
//
// Threading: the test's thread only (the app's UI thread).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app/app.hpp"
#include "app/cloud/rtdb.hpp"
#include "app/toolkit/app_state.hpp"
#include "core/versions.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/temp_folder.hpp"

namespace vornalith::testing_collab {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What an edit made through the editor's edit pattern reported.
struct EditResult {
  bool changed = false;
  bool refused = false;
};

class Instance {
 public:
  // A fresh instance with device number `device`, talking to `endpoints` (the emulators'
  // when none). It is not signed in yet: see `sign_in`.
  explicit Instance(std::string tag, std::uint64_t device, std::optional<cloud::Endpoints> endpoints = std::nullopt)
      : tag_(std::move(tag)), device_(device), dir_("inst-" + tag_),
        endpoints_(endpoints ? *endpoints : cloud::testing::emulator_endpoints()) {
    email = cloud::testing::unique_email(tag_);
    name = tag_;
    // The device record sits at the root of the base store; the hub reads it at start.
    fs::create_directories(store_dir());
    std::ofstream(store_dir() / "device", std::ios::binary) << device_;
    start();
  }
  ~Instance() { stop(); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  fs::path data_dir() const { return dir_.path() / "data"; }
  fs::path store_dir() const { return data_dir() / "store"; }
  std::uint64_t device() const { return device_; }
  const std::string& tag() const { return tag_; }
  const cloud::Endpoints& endpoints() const { return endpoints_; }

  // Starts the test sign-in with this instance's address and name.
  void begin_sign_in() { app->collab.cloud.sign_in_as(email, name); }
  // Signed in with an id token and the user's library installed (the first-run welcome
  // is answered with "Start blank" by the frame itself).
  [[nodiscard]] bool ready() const {
    const cloud::Cloud& c = app->collab.cloud;
    return c.auth && !c.auth->id_token.empty() && app->ns == Namespace::user(c.auth->session.uid) && !app->loading &&
           !app->show_welcome;
  }
  [[nodiscard]] std::string uid() const {
    return app->collab.cloud.auth ? app->collab.cloud.auth->session.uid : std::string();
  }
  [[nodiscard]] std::string token() const {
    return app->collab.cloud.auth ? app->collab.cloud.auth->id_token : std::string();
  }

  // One frame; `with_edit` runs inside it as an edit of the editor's frame would.
  void frame(std::function<EditResult(editor::Editor&, MindMap&)> with_edit = nullptr) {
    edit_ = std::move(with_edit);
    // The UI clock follows the real one (it never runs behind it).
    const double real = std::chrono::duration<double>(Clock::now() - started_).count();
    if (real > harness->now()) harness->advance(real - harness->now());
    harness->frame();
    edit_ = nullptr;
    if (Clock::now() - last_save_ >= std::chrono::seconds(1)) save();
  }

  // [Maps]
  // Adds a new map titled `title` to the library and opens it; returns its id.
  std::uint64_t create_map(const std::string& title) {
    MindMap map = MindMap::create(app->library.take_id(), title, wall_now());
    const std::uint64_t id = map.id;
    app->library.maps.push_back(std::move(map));
    app->open(id);
    frame();
    return id;
  }
  // The map open in the editor, or null.
  [[nodiscard]] MindMap* map() { return app->open_map(); }
  // The cloud map id of the open map, empty when none is open or it is not linked.
  [[nodiscard]] std::string cloud_id() {
    const MindMap* m = map();
    return m && m->cloud ? m->cloud->id : std::string();
  }
  // The sync replica of the open map, or null when the hub has none.
  [[nodiscard]] const Replica* replica() {
    const MindMap* m = map();
    if (!m) return nullptr;
    const auto it = app->collab.replicas.find(m->id);
    return it == app->collab.replicas.end() ? nullptr : &it->second;
  }

  // [Edits] Each runs one frame.
  // Changes the open map through the editor's edit pattern (one undo step).
  EditResult edit(std::function<void(MindMap&)> change) {
    return edit_with([&](editor::Editor&, editor::Edits& edits, MindMap&) { edits.edit(change); });
  }
  // Undoes the open editor's last step.
  EditResult undo() {
    return edit_with([](editor::Editor&, editor::Edits& edits, MindMap&) { (void)edits.undo(); });
  }
  // Any use of the editor's edit pattern within a frame.
  EditResult edit_with(std::function<void(editor::Editor&, editor::Edits&, MindMap&)> change) {
    EditResult out;
    frame([&](editor::Editor& e, MindMap& m) {
      editor::Edits edits = e.edits(m);
      change(e, edits, m);
      out = {edits.changed(), edits.refused()};
      return out;
    });
    return out;
  }

  // Quits as the shell does (what is unsaved is written) and starts again over the same
  // folders; nobody is signed in then (the keychain is off).
  void restart() {
    stop();
    start();
  }

  // Writes what is unsaved, as the shell does once a second.
  void save() {
    app->save(*storage);
    storage->wait_idle();
    last_save_ = Clock::now();
  }

  std::string email;
  std::string name;
  // When set, the editor draws into this rectangle instead of the one the app gives it,
  // so a test can fix the canvas size.
  std::optional<toolkit::Rect> editor_region;
  std::unique_ptr<toolkit::app_state::Store> storage;
  std::unique_ptr<toolkit::testing::Harness> harness;
  std::unique_ptr<VornalithApp> app;

  static UnixSeconds wall_now() {
    return static_cast<UnixSeconds>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
  }

 private:
  void start() {
    storage = std::make_unique<toolkit::app_state::Store>(dir_.path() / "config" / "app-state");
    harness = std::make_unique<toolkit::testing::Harness>([this](toolkit::Context& ctx) {
      // A new user's first-run welcome: start blank, as a click on its choice would.
      if (app->show_welcome && app->collab.cloud.auth && !app->loading)
        app->choose_welcome(ctx, WelcomeChoice::StartBlank);
      app->ui(ctx);
    });
    toolkit::shell::Creation creation{harness->ctx(), storage.get(), data_dir()};
    AppOptions options;
    options.keychain = false;
    options.system_fonts = false;
    options.cloud.endpoints = endpoints_;
    options.editor_frame = [this](editor::Editor& e, toolkit::Context& ctx, const toolkit::Rect& region, MindMap& m,
                                  const Palette& palette, bool saved, bool grid, store::VersionBook* versions,
                                  collab::Collab* hub) {
      editor::FrameResult result =
          e.ui(ctx, editor_region.value_or(region), m, palette, saved, grid, versions, hub);
      if (edit_) {
        const EditResult edited = std::exchange(edit_, nullptr)(e, m);
        if (edited.changed) result.changed = true;
        if (edited.refused) result.refused = true;
      }
      return result;
    };
    app = VornalithApp::with_mode(creation, false, std::move(options));
    started_ = Clock::now();
    last_save_ = started_;
  }

  void stop() {
    if (!app) return;
    save();
    app.reset();
    harness.reset();
    storage.reset();
  }

  std::string tag_;
  std::uint64_t device_;
  vornalith::testing::TempFolder dir_;
  cloud::Endpoints endpoints_;
  std::function<EditResult(editor::Editor&, MindMap&)> edit_;
  Clock::time_point started_;
  Clock::time_point last_save_;
};

// Runs a frame of each instance in turn, then sleeps `pause_ms`, until `done` holds
// (checked between rounds) or `seconds` of real time have passed; whether it held.
inline bool run_until(const std::vector<Instance*>& all, const std::function<bool()>& done, double seconds = 30,
                      int pause_ms = 3) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (done()) return true;
    if (Clock::now() >= until) return false;
    for (Instance* i : all) i->frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
}

// Runs frames of every instance for `seconds` of real time.
inline void run_for(const std::vector<Instance*>& all, double seconds) {
  (void)run_until(all, [] { return false; }, seconds);
}

// Signs every instance in and waits until each has its library; false when one did not
// get there in time.
inline bool sign_in(const std::vector<Instance*>& all, double seconds = 30) {
  for (Instance* i : all) i->begin_sign_in();
  return run_until(all, [&] {
    for (Instance* i : all)
      if (!i->ready()) return false;
    return true;
  }, seconds);
}

// [Reading the shared state]

// The entries of a shared map's document as the database holds them, read with `reader`'s
// token; none when the read failed.
inline std::optional<EntryMap> server_doc(const Instance& reader, const std::string& cloud_id) {
  const cloud::HttpResult r =
      cloud::testing::run(cloud::rtdb::get(reader.endpoints(), "maps/" + cloud_id + "/doc", reader.token()));
  const auto* reply = std::get_if<cloud::Reply>(&r);
  if (!reply || reply->status != 200) return std::nullopt;
  EntryMap out;
  cloud::rtdb::flatten("", reply->json(), out);
  return out;
}

// An entry value as the database keeps it: it stores no nulls and no empty objects or
// arrays, so object members holding them are left out at every depth, and a value that
// is one of them reads back as null (the entry without its "v").
inline json::Value stored_form(const json::Value& value) {
  if (const json::Object* o = value.as_object()) {
    json::Object out;
    for (const json::Member& m : *o)
      if (json::Value v = stored_form(m.value); !v.is_null()) out.insert_or_assign(m.key, std::move(v));
    return out.empty() ? json::Value() : json::Value(std::move(out));
  }
  if (const json::Array* a = value.as_array()) {
    if (a->empty()) return json::Value();
    json::Array out;
    for (const json::Value& v : *a) out.push_back(stored_form(v));
    return json::Value(std::move(out));
  }
  return value;
}

// The first difference between two entry sets ("" when equal), for a failure message.
// Values are compared in their stored form.
inline std::string entries_difference(const EntryMap& a, const EntryMap& b) {
  const auto text = [](const Entry& e) {
    return e.v.dump() + " @" + std::to_string(e.c.counter) + "/" + std::to_string(e.c.device);
  };
  for (const auto& [key, entry] : a) {
    const auto it = b.find(key);
    if (it == b.end()) return "only in the first: " + key;
    if (it->second.c != entry.c || stored_form(it->second.v) != stored_form(entry.v))
      return key + ": " + text(entry) + " vs " + text(it->second);
  }
  for (const auto& [key, entry] : b)
    if (!a.contains(key)) return "only in the second: " + key;
  return "";
}

// What two copies of one shared map must agree on, topic for topic: the title, every
// topic whole (text, parent, child order, style and the rest), the connections and the
// asset contents by id; "" when they agree, else the first difference.
inline std::string map_difference(const MindMap& a, const MindMap& b) {
  if (a.title != b.title) return "title: " + a.title + " vs " + b.title;
  if (a.root != b.root) return "root";
  for (const auto& [id, node] : a.nodes) {
    const Node* other = b.node(id);
    if (!other) return "topic " + std::to_string(id.value) + " (" + node.text + ") only in the first";
    if (node != *other) {
      std::ostringstream s;
      s << "topic " << id.value << ": " << node.to_value().dump() << " vs " << other->to_value().dump();
      return s.str();
    }
  }
  for (const auto& [id, node] : b.nodes)
    if (!a.node(id)) return "topic " + std::to_string(id.value) + " (" + node.text + ") only in the second";
  if (a.connections != b.connections) return "connections";
  const auto hashes = [](const MindMap& m) {
    std::map<AssetId, std::string> out;
    for (const auto& [id, asset] : m.assets) out[id] = asset ? versions::asset_hash(asset->data) : "";
    return out;
  };
  if (hashes(a) != hashes(b)) return "assets";
  return "";
}

}  // namespace vornalith::testing_collab
