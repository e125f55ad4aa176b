// One running copy per library: a second application object started on a store folder
// that another owns (here the fixture's own app, or a lock held on a namespace folder)
// shows that Vornalith is already running with this library, writes nothing at all (no
// map, no device record, no flags, no removal of temporary files), and quits from its
// button. Once the owner has gone, the next start opens the library as usual.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/login/look.hpp"
#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

// Every file below `root` with its bytes: what a copy that writes nothing leaves as it was.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

// The text painted inside `node`'s rectangle in the last frame lies in two rows, each
// centred on the rectangle, as the heading above is. A row is read from the glyphs' corners
// in its outer third, where no glyph of the other row reaches.
void expect_rows_centred(const toolkit::a11y_recorder::Node& node) {
  const toolkit::Rect r = node.rect;
  const float third = r.height() / 3;
  for (const bool upper : {true, false}) {
    float lo = r.max.x;
    float hi = r.min.x;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (!r.contains({v.pos.x, v.pos.y})) continue;
        if (upper ? v.pos.y >= r.min.y + third : v.pos.y <= r.max.y - third) continue;
        lo = std::min(lo, v.pos.x);
        hi = std::max(hi, v.pos.x);
      }
    ASSERT_LT(lo, hi) << "no text in the " << (upper ? "upper" : "lower") << " row";
    EXPECT_NEAR((lo + hi) / 2, r.center().x, 3) << (upper ? "upper" : "lower") << " row";
  }
}

class InUse : public AppFixture {
 protected:
  // A second copy over the fixture's folders, as a second start of the program makes one.
  struct Second {
    // Dropped in reverse: the app, then its harness, then the app-state file.
    std::unique_ptr<toolkit::app_state::Store> storage;
    std::unique_ptr<toolkit::testing::Harness> harness;
    std::shared_ptr<std::unique_ptr<VornalithApp>> slot = std::make_shared<std::unique_ptr<VornalithApp>>();
    VornalithApp& app() { return **slot; }
  };
  Second start_second(bool developer) {
    Second s;
    s.storage = std::make_unique<toolkit::app_state::Store>(state_file());
    s.harness = std::make_unique<toolkit::testing::Harness>([slot = s.slot](toolkit::Context& ctx) { (*slot)->ui(ctx); });
    toolkit::shell::Creation creation{s.harness->ctx(), s.storage.get(), data_dir()};
    AppOptions options;
    options.keychain = false;
    options.system_fonts = false;
    *s.slot = VornalithApp::with_mode(creation, developer, std::move(options));
    return s;
  }
};

TEST_F(InUse, ASecondCopySaysSoWritesNothingAndQuits) {
  start();
  frame();
  save();
  // A temporary file of a write under way in the first copy: the second must not take it
  // for a leftover.
  write_file(store_dir() / "dev" / "map" / "1.AbCdEf.tmp", "half a record");
  const auto data_before = contents(data_dir());
  const std::string state_before = read_file(state_file());

  Second second = start_second(true);
  ASSERT_TRUE(second.app().in_use);
  EXPECT_EQ(*second.app().in_use, store_dir());
  EXPECT_TRUE(second.app().library.maps.empty());
  second.harness->frame();
  EXPECT_NE(second.harness->find(kInUseHeading), nullptr);
  EXPECT_NE(second.harness->find(kInUseLine), nullptr);
  expect_rows_centred(*second.harness->find(kInUseLine));
  EXPECT_EQ(second.harness->ctx().window_title(), "Vornalith");
  second.app().save(*second.storage);  // as the shell does after frames and at exit
  second.storage->flush();
  second.storage->wait_idle();
  EXPECT_FALSE(second.harness->ctx().close_requested());
  ASSERT_TRUE(second.harness->click("Quit"));
  EXPECT_TRUE(second.harness->ctx().close_requested());
  second.app().save(*second.storage);
  second.storage->wait_idle();
  second.slot->reset();
  second = Second{};
  EXPECT_EQ(contents(data_dir()), data_before);
  EXPECT_EQ(read_file(state_file()), state_before);

  // The first copy goes on as before; once it has gone, a start opens the library.
  frame();
  EXPECT_FALSE(app->in_use);
  EXPECT_EQ(app->library.maps.size(), 2u);
  restart();
  EXPECT_FALSE(app->in_use);
  EXPECT_EQ(app->library.maps.size(), 2u);
}

// A namespace folder another process owns (the developer library here) stops this copy
// at the switch to it, before anything of it is read or written.
TEST_F(InUse, ANamespaceFolderOwnedElsewhereStopsTheSwitch) {
  std::optional<store::FolderLock> other = store::FolderLock::take(store_dir() / "dev");
  ASSERT_TRUE(other->taken());
  start(true);
  ASSERT_TRUE(app->in_use);
  EXPECT_EQ(*app->in_use, store_dir() / "dev");
  frame();
  EXPECT_NE(harness->find(kInUseHeading), nullptr);
  save();
  EXPECT_FALSE(fs::exists(store_dir() / "dev" / "map"));
  stop();
  other.reset();
  start(true);
  EXPECT_FALSE(app->in_use);
  EXPECT_EQ(app->library.maps.size(), 2u);
}

// A library folder that takes writes but can't be locked (its lock file is a folder) is
// refused as one in use is: run unlocked, a second copy started the same way would write
// beside this one, and both would take the same id for their next map. The screen says
// why, and nothing is written; a namespace folder in that state stops the switch.
TEST_F(InUse, AWritableLibraryThatCantBeLockedIsRefusedAndNothingIsWritten) {
  for (const bool namespace_folder : {false, true}) {
    SCOPED_TRACE(namespace_folder ? "namespace folder" : "store folder");
    const fs::path folder = namespace_folder ? store_dir() / "dev" : store_dir();
    fs::remove_all(data_dir());
    fs::create_directories(folder / store::kLockFile);
    const auto before = contents(folder);
    start(true);
    ASSERT_TRUE(app->in_use);
    EXPECT_EQ(*app->in_use, folder);
    EXPECT_TRUE(app->library.maps.empty());
    frame();
    EXPECT_NE(harness->find(kUnlockableHeading), nullptr);
    EXPECT_EQ(harness->find(kInUseHeading), nullptr);
    const std::string line = unlockable_line(app->lock_problem);
    EXPECT_NE(line.find("vornalith.lock"), std::string::npos) << line;
    EXPECT_NE(harness->find(line), nullptr);
    save();
    EXPECT_EQ(contents(folder), before);
    ASSERT_TRUE(harness->click("Quit"));
    EXPECT_TRUE(harness->ctx().close_requested());
    stop();
  }
  // Once the folder is mended, the library opens as usual.
  fs::remove_all(store_dir() / "dev" / store::kLockFile);
  start(true);
  EXPECT_FALSE(app->in_use);
  EXPECT_EQ(app->library.maps.size(), 2u);
}

// The reason a library can't be locked names the lock file's path, which has no spaces:
// it wraps at its folders, never inside a folder's or the file's name.
TEST_F(InUse, TheUnlockableLineWrapsAPathAtItsFolders) {
  start(true);
  frame();
  toolkit::Context& ctx = harness->ctx();
  const toolkit::text::TextFormat format = login::look::fmt(14);
  const std::string path = "/home/someone-with-a-long-name/.local/share/dev.vornalith.app/store/vornalith.lock";
  const std::string line = unlockable_line("can't open " + path + ": Permission denied");
  for (const float width : {460.0f, 300.0f, 200.0f}) {
    SCOPED_TRACE(width);
    const std::string wrapped = break_at_folders(ctx, line, format, width);
    std::vector<std::string> rows;
    for (std::size_t at = 0;;) {
      const std::size_t end = wrapped.find('\n', at);
      rows.push_back(wrapped.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    ASSERT_GT(rows.size(), 1u);
    std::string joined;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      EXPECT_LE(ctx.text().layout(rows[r], format)->size().x, width) << rows[r];
      // A row ends at a space (dropped) or after a folder's "/": the rows joined so give the
      // line back only when no row ends inside a name.
      if (r + 1 < rows.size()) {
        joined += rows[r] + (rows[r].back() == '/' ? "" : " ");
      } else {
        joined += rows[r];
      }
    }
    EXPECT_EQ(joined, line);
    EXPECT_NE(wrapped.find("vornalith.lock"), std::string::npos);
  }
}

}  // namespace
}  // namespace vornalith::testing_app
