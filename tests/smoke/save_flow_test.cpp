// What the library gains reaches the disk without any further input. An outline is
// imported through home's import dialog (pasted through the X clipboard), the map opens,
// and from then on nothing is sent to the window: the store's record of the map comes by
// itself, the badge then says it is saved, and the app killed at once (SIGKILL: no exit
// save) leaves the map in the store whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

using SaveFlow = smoke::OneWindowTest;

TEST_F(SaveFlow, AnImportedMapIsStoredWithoutInputAndOutlivesAKill) {
  const std::string outline = "# Imported quietly\n- First branch\n  - Its leaf\n- Second branch\n";
  ASSERT_TRUE(start()) << "no window";
  ASSERT_TRUE(smoke::set_clipboard(outline)) << "xclip could not take the clipboard";
  ASSERT_TRUE(app.click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }));
  ASSERT_TRUE(app.click("Outline or JSON to import"));
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  ASSERT_TRUE(app.click_until("Import", [&] { return app.shows("Topic: Imported quietly"); }, 10s))
      << "the pasted outline did not open";

  // No input from here on: only the store and the dump are read.
  EXPECT_TRUE(eventually(30s, [&] { return stored_map("Imported quietly").has_value(); }))
      << "the imported map was not written without input";
  EXPECT_TRUE(app.comes("\u2714 Saved", 30s)) << app.names();
  app.keep_picture("save-flow-imported.png");
  app.stop();  // SIGKILL

  const std::optional<MindMap> map = stored_map("Imported quietly");
  ASSERT_TRUE(map) << "the imported map is not in the store after the kill";
  EXPECT_EQ(map->nodes.size(), 4u);
  std::vector<std::string> texts;
  for (const auto& [id, node] : std::as_const(map->nodes)) texts.push_back(node.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"First branch", "Imported quietly", "Its leaf", "Second branch"}));
}

}  // namespace
}  // namespace vornalith
