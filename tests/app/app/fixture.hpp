// A headless application for the app frame's tests: a private folder with the app-state
// file and the storage directory, a harness whose frames run `VornalithApp::ui`, a frozen
// wall clock, no keychain and no system fonts. A test may stand in for the editor's frame
// to make edits the way the editor does (its edit pattern), independent of its input
// handling. `restart` drops the application (saving as the shell does at exit) and builds
// a new one over the same folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/temp_folder.hpp"
#include "app/app/app.hpp"
#include "app/toolkit/app_state.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/ui_reads.hpp"

namespace vornalith::testing_app {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
// A folder of the test's own, removed at its end.
class TempDir : public vornalith::testing::TempFolder {
 public:
  TempDir() : TempFolder("app") {}
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An edit the way the editor makes one: through its edit pattern, so the frame reports
// the change (or, on a viewer's map, the refusal). Renames the map's root topic.
inline editor::FrameResult rename_root(editor::Editor& editor, MindMap& map, std::string text) {
  editor::Edits edits = editor.edits(map);
  edits.edit([&](MindMap& m) { m.set_title(std::move(text)); });
  editor::FrameResult result = editor::settle(std::nullopt, false, edits.changed());
  result.refused = edits.refused();
  return result;
}

class AppFixture : public ::testing::Test {
 protected:
  ~AppFixture() override { stop(); }

  fs::path state_file() const { return dir.path() / "config" / "app-state"; }
  fs::path data_dir() const { return dir.path() / "data"; }
  fs::path store_dir() const { return data_dir() / "store"; }

  // Starts the application over the fixture's folders.
  void start(bool developer = true) {
    storage = std::make_unique<toolkit::app_state::Store>(state_file());
    harness = std::make_unique<toolkit::testing::Harness>([this](toolkit::Context& ctx) { app->ui(ctx); });
    toolkit::shell::Creation creation{harness->ctx(), storage.get(), data_dir()};
    AppOptions options;
    options.keychain = false;
    options.clock = [this] { return now; };
    options.version_clock = [this]() -> std::optional<std::uint64_t> { return static_cast<std::uint64_t>(now) * 1000; };
    options.system_fonts = false;
    options.max_value = max_value;
    options.editor_frame = [this](editor::Editor& e, toolkit::Context& ctx, const toolkit::Rect& region, MindMap& map,
                                  const Palette& palette, bool saved, bool grid, store::VersionBook* versions,
                                  collab::Collab* hub) {
      editor::FrameResult result = e.ui(ctx, region, map, palette, saved, grid, versions, hub);
      if (edit) {
        auto change = std::exchange(edit, nullptr);
        editor::FrameResult edited = change(e, map);
        if (edited.changed) result.changed = true;
        if (edited.refused) result.refused = true;
        if (edited.action.kind() != editor::EditorAction::None) result.action = std::move(edited.action);
      }
      return result;
    };
    if (configure) configure(options);
    app = VornalithApp::with_mode(creation, developer, std::move(options));
  }

  // Drops the application as the shell does when its window closes: the replica writes
  // under way land, one last save, then the file is written.
  void stop() {
    if (!app) return;
    app->collab.settle();
    save();
    app.reset();
    harness.reset();
    storage.reset();
  }

  void restart(bool developer = true) {
    stop();
    start(developer);
  }

  // The save the shell makes after a frame: UI work, as the frame is.
  void save() {
    const toolkit::testing::UiWork work("save");
    app->save(*storage);
    storage->wait_idle();
  }

  // One frame, optionally with an edit made by the editor in it.
  void frame(std::function<editor::FrameResult(editor::Editor&, MindMap&)> with_edit = nullptr) {
    edit = std::move(with_edit);
    harness->frame();
    edit = nullptr;
  }

  TempDir dir;
  UnixSeconds now = 1'700'000'000;
  // The largest value the stores write and read (small in the tests of that limit).
  std::size_t max_value = kMaxMapBytes;
  std::unique_ptr<toolkit::app_state::Store> storage;
  std::unique_ptr<toolkit::testing::Harness> harness;
  std::unique_ptr<VornalithApp> app;
  std::function<editor::FrameResult(editor::Editor&, MindMap&)> edit;
  // Changes the options of the next start (the loading worker's, for example).
  std::function<void(AppOptions&)> configure;
};

}  // namespace vornalith::testing_app
