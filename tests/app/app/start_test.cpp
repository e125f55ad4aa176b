// Start-up and restart of the application object over a private storage folder: the
// first developer start with its starter maps, a restart that reads the same library,
// the display flags in the app-state file, the legacy library of older builds, and the
// move of unprefixed records into the developer namespace, and the stored session, read
// off the UI thread behind a splash outside developer mode and not at all in it.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "app/cloud/keychain.hpp"
#include "app/collab/collab.hpp"
#include "tests/app/app/fixture.hpp"
#include "core/legacy.hpp"
#include "core/model_json.hpp"

namespace vornalith::testing_app {
namespace {

using StartUp = AppFixture;

TEST_F(StartUp, FirstDeveloperStartInstallsTheStarterMapsAndSavesThem) {
  start();
  ASSERT_EQ(app->ns, Namespace::developer());
  EXPECT_FALSE(app->loading);
  EXPECT_FALSE(app->show_welcome);
  ASSERT_EQ(app->library.maps.size(), 2u);
  const MindMap& welcome = app->library.maps[0];
  const MindMap& plan = app->library.maps[1];
  EXPECT_EQ(welcome.id, 1u);
  EXPECT_EQ(welcome.title, "Welcome to Vornalith 👋");
  EXPECT_TRUE(welcome.favorite);
  EXPECT_EQ(welcome.created, now);
  EXPECT_EQ(plan.id, 2u);
  EXPECT_EQ(plan.title, "Project plan");
  EXPECT_EQ(plan.created, now - 60);
  EXPECT_EQ(app->library.next_id, 3u);
  // Not in the store yet: the first save writes them.
  ASSERT_TRUE(app->unsaved_since);
  EXPECT_FALSE(fs::exists(store_dir() / "dev" / "map" / "1"));

  frame();
  save();
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_TRUE(fs::is_regular_file(store_dir() / "dev" / "map" / "1"));
  EXPECT_TRUE(fs::is_regular_file(store_dir() / "dev" / "map" / "2"));
  // The device record sits at the root of the store, outside every namespace.
  EXPECT_TRUE(collab::parse_device(read_file(store_dir() / "device")));
  EXPECT_EQ(storage->get("vornalith-dark"), "false");
  EXPECT_EQ(storage->get("vornalith-grid"), "true");
}

TEST_F(StartUp, ARestartReadsTheSameLibraryAndKeepsTheDevice) {
  start();
  frame();
  save();
  const Library before = app->library;
  const std::uint64_t device = app->collab.device;
  now += 3600;
  restart();
  EXPECT_EQ(app->library.maps, before.maps);
  EXPECT_EQ(app->collab.device, device);
  // Read maps are their own last written copies: nothing to save.
  EXPECT_FALSE(app->unsaved_since);
  EXPECT_EQ(app->saver.last.size(), 2u);
}

TEST_F(StartUp, TheDarkAndGridFlagsPersistAndBadValuesFallBack) {
  start();
  EXPECT_FALSE(app->dark);
  EXPECT_TRUE(app->grid);
  app->dark = true;
  app->grid = false;
  restart();
  EXPECT_TRUE(app->dark);
  EXPECT_FALSE(app->grid);
  EXPECT_EQ(app->clear_color(), theme::clear_color(true));

  // A value that is not a boolean starts with the default; the next save writes a valid one.
  stop();
  {
    toolkit::app_state::Store edit(state_file());
    edit.set("vornalith-dark", "\"yes\"");
    edit.set("vornalith-grid", "maybe(");
    edit.flush();
    edit.wait_idle();
  }
  start();
  EXPECT_FALSE(app->dark);
  EXPECT_TRUE(app->grid);
  save();
  EXPECT_EQ(storage->get("vornalith-dark"), "false");
}

TEST_F(StartUp, WithoutAppStateStorageEverythingLivesInMemory) {
  toolkit::testing::Harness h([&](toolkit::Context& ctx) { app->ui(ctx); });
  toolkit::shell::Creation creation{h.ctx(), nullptr, data_dir()};
  AppOptions options;
  options.system_fonts = false;
  options.keychain = false;
  app = VornalithApp::with_mode(creation, true, std::move(options));
  EXPECT_TRUE(app->grid);
  EXPECT_FALSE(app->dark);
  EXPECT_EQ(app->library.maps.size(), 2u);
  h.frame();
  EXPECT_FALSE(fs::exists(data_dir()));
  app.reset();
}

// A map of the legacy library in the object notation older builds wrote.
std::string legacy_map(int id, std::string_view title) {
  const std::string t(title);
  return "MindMap(id: " + std::to_string(id) + ", title: \"" + t +
         "\", root: NodeId(0), nodes: {NodeId(0): Node(id: NodeId(0), text: \"" + t +
         "\", children: [], collapsed: false)}, next_id: 1, created: 10, modified: 20)";
}

// The legacy library of an older build: taken into an empty developer namespace and
// saved; its key leaves the app-state file once a save has written its maps.
TEST_F(StartUp, TheLegacyLibraryFillsAnEmptyDeveloperNamespace) {
  const std::string legacy_text = "Library(version: 1, next_id: 9, maps: [" + legacy_map(3, "Three") + ", " +
                                  legacy_map(5, "Five") + ", " + legacy_map(7, "Seven") + "])";
  {
    toolkit::app_state::Store edit(state_file());
    edit.set("vornalith-library", legacy_text);
    edit.flush();
    edit.wait_idle();
  }
  start();
  ASSERT_EQ(app->library.maps.size(), 3u);
  EXPECT_EQ(app->library.maps[0].title, "Three");
  EXPECT_EQ(app->library.maps[2].id, 7u);
  EXPECT_EQ(app->library.next_id, 9u);
  EXPECT_FALSE(app->legacy_taken);
  save();
  EXPECT_TRUE(fs::is_regular_file(store_dir() / "dev" / "map" / "5"));
  EXPECT_TRUE(app->legacy_taken);
  EXPECT_FALSE(storage->get("vornalith-library"));

  restart();
  EXPECT_EQ(app->library.maps.size(), 3u);
  EXPECT_FALSE(storage->get("vornalith-library"));
}

// Beside maps the developer store already holds, the legacy library is not dropped: a
// map already there (same id and content) is not added twice, one whose id another map
// holds is added under a fresh id, the rest under their own; the key goes only once a
// save wrote them, and a failed save keeps it.
TEST_F(StartUp, TheLegacyLibraryJoinsADeveloperNamespaceThatHoldsMaps) {
  start();  // the starter maps, ids 1 and 2
  save();
  stop();
  const std::string legacy_text = "Library(version: 1, next_id: 4, maps: [" + legacy_map(1, "Legacy one") + ", " +
                                  legacy_map(3, "Legacy three") + ", " + legacy_map(5, "Five") + "])";
  {
    // Map 5 of the legacy library is in the store already, as a build that took it left it.
    const legacy::Result<legacy::Value> value = legacy::parse(legacy_text);
    ASSERT_TRUE(value);
    const legacy::Result<Library> old = Library::from_legacy(*value);
    ASSERT_TRUE(old);
    store::Kv dev = store::Kv::with(store::Backend::Dir{store_dir()}).namespaced("dev/");
    store::HashCache hashes;
    ASSERT_TRUE(store::write_map(dev, old->maps.at(2), hashes));
  }
  {
    toolkit::app_state::Store edit(state_file());
    edit.set("vornalith-library", legacy_text);
    edit.flush();
    edit.wait_idle();
  }
  start();
  const auto titles = [&] {
    std::map<std::uint64_t, std::string> out;
    for (const MindMap& m : app->library.maps) out.emplace(m.id, m.title);
    return out;
  };
  const std::map<std::uint64_t, std::string> expected = {
      {1, "Welcome to Vornalith 👋"}, {2, "Project plan"}, {3, "Legacy three"}, {5, "Five"}, {6, "Legacy one"}};
  EXPECT_EQ(titles(), expected);
  EXPECT_FALSE(app->legacy_taken);

  // A save that cannot write keeps the key.
  const fs::path maps = store_dir() / "dev" / "map";
  fs::rename(maps, store_dir() / "dev" / "map-aside");
  write_file(maps, "not a folder");
  save();
  EXPECT_TRUE(storage->get("vornalith-library"));
  fs::remove(maps);
  fs::rename(store_dir() / "dev" / "map-aside", maps);
  save();
  EXPECT_FALSE(storage->get("vornalith-library"));

  restart();
  EXPECT_EQ(titles(), expected);
}

TEST_F(StartUp, AnUnreadableLegacyLibraryIsIgnoredAndLeftInTheFile) {
  {
    toolkit::app_state::Store edit(state_file());
    edit.set("vornalith-library", "(version: 1, maps: [");
    edit.flush();
    edit.wait_idle();
  }
  start();
  EXPECT_FALSE(app->legacy);
  EXPECT_EQ(app->library.maps.size(), 2u);  // the starter maps
  save();
  EXPECT_TRUE(storage->get("vornalith-library"));
}

// Records of builds without namespaces move under "dev/" at the first developer start;
// the device record stays at the root.
TEST_F(StartUp, UnprefixedRecordsMoveIntoTheDeveloperNamespace) {
  MindMap map = MindMap::create(12, "Old map", 100);
  {
    store::Kv base = store::Kv::with(store::Backend::Dir{store_dir()});
    store::HashCache hashes;
    ASSERT_TRUE(store::write_map(base, map, hashes));
    ASSERT_TRUE(base.put("ver/12/index", std::string_view("[]")));
    ASSERT_TRUE(base.put("sync/12", std::string_view("{}")));
    ASSERT_TRUE(base.put("device", std::string_view("77")));
    // Already there: replaced by the moved record.
    ASSERT_TRUE(base.namespaced("dev/").put("sync/12", std::string_view("old")));
  }
  start();
  ASSERT_EQ(app->library.maps.size(), 1u);
  EXPECT_EQ(app->library.maps[0], map);
  EXPECT_EQ(app->collab.device, 77u);
  EXPECT_FALSE(fs::exists(store_dir() / "map" / "12"));
  EXPECT_FALSE(fs::exists(store_dir() / "ver" / "12" / "index"));
  EXPECT_FALSE(fs::exists(store_dir() / "sync" / "12"));
  EXPECT_EQ(read_file(store_dir() / "dev" / "sync" / "12"), "{}");
  EXPECT_EQ(read_file(store_dir() / "dev" / "ver" / "12" / "index"), "[]");
  EXPECT_EQ(read_file(store_dir() / "device"), "77");
}

// [SECTION] The stored session

// Whether the full-window panel `id` was drawn in the last frame.
bool panel_shown(const char* id) {
  const ImGuiWindow* window = ImGui::FindWindowByName(id);
  return window && window->LastFrameActive == ImGui::GetFrameCount();
}

// Starts with the keychain in use under a service of the test's own and no reachable
// cloud (a refresh fails at once and is retried later).
class StoredSession : public AppFixture {
 protected:
  void start_with_keychain(bool developer) {
    storage = std::make_unique<toolkit::app_state::Store>(state_file());
    harness = std::make_unique<toolkit::testing::Harness>([this](toolkit::Context& ctx) { app->ui(ctx); });
    toolkit::shell::Creation creation{harness->ctx(), storage.get(), data_dir()};
    AppOptions options;
    options.keychain = true;
    options.cloud.keychain_service = service;
    // An address the test services never give their emulators (they take the first free
    // one of 127.0.0.2 to .254): nothing answers there.
    options.cloud.endpoints = cloud::Endpoints::emulators("127.0.1.3");
    options.clock = [this] { return now; };
    options.system_fonts = false;
    app = VornalithApp::with_mode(creation, developer, std::move(options));
  }
  // Frames until the keychain read is over (bounded against a hang).
  void frames_until_restored() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->collab.cloud.restoring() && std::chrono::steady_clock::now() < until) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(app->collab.cloud.restoring()) << "the keychain read did not end";
  }
  ~StoredSession() override {
    stop();
    if (keyring) cloud::keychain::remove(service);
  }

  const std::string service = "test.vornalith." + cloud::random_id(8);
  const bool keyring = std::getenv("VORNALITH_TEST_KEYRING") != nullptr;
};

// No stored session (or no keychain at all): the splash shows, without a namespace,
// until the read is over; then the sign-in screen.
TEST_F(StoredSession, TheSplashShowsWhileTheKeychainIsReadThenTheSignInScreen) {
  start_with_keychain(false);
  EXPECT_TRUE(app->collab.cloud.restoring());
  EXPECT_EQ(app->ns, Namespace::none());
  frame();
  // The read may be over by now; until a poll has taken its result the splash shows.
  if (app->collab.cloud.restoring()) {
    EXPECT_TRUE(panel_shown("##signing-in"));
    EXPECT_FALSE(panel_shown("##sign-in"));
  }
  frames_until_restored();
  frame();
  EXPECT_FALSE(app->collab.cloud.auth);
  EXPECT_EQ(app->ns, Namespace::none());
  EXPECT_TRUE(panel_shown("##sign-in"));
}

// A stored session arrives with the read and the namespace switches to its user, as it
// does at a sign-in; the signing-in splash waits for the id token.
TEST_F(StoredSession, AStoredSessionOpensItsUsersNamespaceOnceRead) {
  if (!keyring) GTEST_SKIP() << "needs the test keyring";
  cloud::auth::save(cloud::Session{"stored-user", "", "", "", "", false, "refresh"}, service);
  start_with_keychain(false);
  EXPECT_FALSE(app->collab.cloud.auth);
  frames_until_restored();
  frame();
  ASSERT_TRUE(app->collab.cloud.auth);
  EXPECT_EQ(app->collab.cloud.auth->session.uid, "stored-user");
  EXPECT_EQ(app->ns, Namespace::user("stored-user"));
  EXPECT_TRUE(panel_shown("##signing-in"));
}

// Developer mode reads nothing: no read starts, and a stored session stays unused.
TEST_F(StoredSession, DeveloperModeNeverReadsTheKeychain) {
  if (keyring) cloud::auth::save(cloud::Session{"stored-user", "", "", "", "", false, "refresh"}, service);
  start_with_keychain(true);
  EXPECT_FALSE(app->collab.cloud.restoring());
  EXPECT_EQ(app->ns, Namespace::developer());
  EXPECT_EQ(app->library.maps.size(), 2u);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(app->collab.cloud.auth);
  EXPECT_EQ(app->ns, Namespace::developer());
  EXPECT_TRUE(app->collab.cloud.ops.empty());
}

}  // namespace
}  // namespace vornalith::testing_app
