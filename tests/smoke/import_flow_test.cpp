// A large outline imported through the real X clipboard and home's import dialog: an
// outline of 300,000 lines (4.7 MB, in branches of 500 lines) served by xclip. The
// field says how much it holds although it shows only a part of it; after "Import" the
// window goes on painting while the map is built (its progress line shows and changes),
// the map opens, and the store on disk holds every topic. A window closed while the map
// is built closes, and the store never holds a part of the map.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

constexpr std::size_t kLines = 300'000;
constexpr std::size_t kBranch = 500;

// "# Large outline", then kLines lines: every 500th a branch, the others items under it.
std::string large_outline() {
  std::string out = "# Large outline\n";
  for (std::size_t k = 0; k < kLines; ++k) {
    if (k % kBranch == 0) {
      out += "- Branch " + std::to_string(k / kBranch) + "\n";
    } else {
      out += "  - Item " + std::to_string(k) + "\n";
    }
  }
  return out;
}

class ImportFlow : public smoke::OneWindowTest {
 protected:
  // Starts the app, pastes the outline into the import dialog and waits until the field
  // says how much it holds.
  ::testing::AssertionResult paste_outline() {
    if (!start()) return ::testing::AssertionFailure() << "no window";
    if (!smoke::set_clipboard(large_outline())) return ::testing::AssertionFailure() << "xclip took no text";
    if (!app.click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }))
      return ::testing::AssertionFailure() << "no import dialog";
    if (!app.click("Outline or JSON to import") || !app.keys({"ctrl+v"}))
      return ::testing::AssertionFailure() << "no paste";
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(large_outline().size()) / 1e6);
    if (!app.comes("300,001 lines, " + std::string(size) + " in all; the field shows a part", 60s))
      return ::testing::AssertionFailure() << "the field does not say what it holds:\n" << app.names();
    return ::testing::AssertionSuccess();
  }

  // Clicks "Import" and reads the dump as often as it changes until the map shows or
  // `enough` holds for the progress lines seen so far; returns those lines, in order.
  std::vector<std::string> import_watching(const std::function<bool(const std::vector<std::string>&)>& enough) {
    std::vector<std::string> seen;
    const std::optional<smoke::A11yNode> import = app.settled("Import");
    if (!import) return seen;
    screen.click(app.window(), import->cx(), import->cy());
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
      if (const std::optional<smoke::A11yNode> line = app.node_starting("Importing…")) {
        if (seen.empty()) app.keep_picture("import-flow-building.png");
        if (seen.empty() || seen.back() != line->name) seen.push_back(line->name);
      }
      if (app.shows("Topic: Large outline") || enough(seen)) break;
      std::this_thread::sleep_for(2ms);
    }
    return seen;
  }
};

TEST_F(ImportFlow, ALargeOutlineIsBuiltWhileTheWindowPaintsAndIsStoredWhole) {
  ASSERT_TRUE(paste_outline());
  app.keep_picture("import-flow-pasted.png");
  const std::vector<std::string> progress = import_watching([](const auto&) { return false; });
  ASSERT_FALSE(progress.empty()) << "no frame showed the build under way";
  for (const std::string& line : progress) {  // "Importing…" alone until the first count
    if (line != "Importing…") {
      EXPECT_TRUE(line.ends_with(" of 300,001 lines")) << line;
    }
  }
  ASSERT_TRUE(app.comes("Topic: Large outline", 120s)) << "the imported map did not open:\n" << app.names();
  ASSERT_TRUE(app.close(120s));

  const std::optional<MindMap> map = stored_map("Large outline");
  ASSERT_TRUE(map) << "the imported map is not in the store";
  EXPECT_EQ(map->nodes.size(), kLines + 1);  // the root and every line
  std::set<std::string> last;
  for (const auto& [id, node] : map->nodes)
    if (node.text == "Item " + std::to_string(kLines - 1) || node.text == "Branch 0") last.insert(node.text);
  EXPECT_EQ(last.size(), 2u) << "the outline's first branch or last item is missing";
}

TEST_F(ImportFlow, AWindowClosedWhileTheMapIsBuiltClosesAndStoresNoPartOfIt) {
  ASSERT_TRUE(paste_outline());
  const std::vector<std::string> progress = import_watching([](const auto& seen) { return !seen.empty(); });
  ASSERT_FALSE(progress.empty()) << "no frame showed the build under way";
  app.ask_close();
  const std::optional<int> status = app.wait_exit(120s);
  ASSERT_TRUE(status) << "the app did not end after its window closed during the build";
  EXPECT_EQ(*status, 0);
  // Stopped, nothing of it is stored; finished before the close came, it is kept whole.
  const std::optional<MindMap> map = stored_map("Large outline");
  if (map) {
    EXPECT_EQ(map->nodes.size(), kLines + 1);
  }
}

}  // namespace
}  // namespace vornalith
