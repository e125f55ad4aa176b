// A large paste through the real X clipboard: an outline of three mebibytes, served by
// xclip (which hands a text that large over in pieces), pasted into home's import dialog,
// becomes a map with every one of its topics, and the store on disk holds all of them. The
// map's top copied with Ctrl+C goes back to another program (xclip) whole, in pieces too.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

constexpr int kItems = 4000;
// More than xclip hands over in one piece (about a mebibyte): the transfer goes in pieces.
constexpr std::size_t kOutlineBytes = std::size_t{3} << 20;

// "# Large outline" and kItems items of the same length, every one numbered, of
// exactly kOutlineBytes bytes: a cut anywhere loses items.
std::string large_outline() {
  std::string out = "# Large outline\n";
  const std::size_t line = (kOutlineBytes - out.size()) / kItems;
  for (int i = 0; i < kItems; ++i) {
    std::string item = "- Item " + std::to_string(i) + " ";
    while (item.size() + 1 < line) item += "words ";
    item.resize(line - 1);
    out += item + "\n";
  }
  if (out.size() < kOutlineBytes) out.insert(out.size() - 1, kOutlineBytes - out.size(), '!');  // the last item takes the rest
  return out;
}

using ClipboardFlow = smoke::OneWindowTest;

TEST_F(ClipboardFlow, ALargeOutlinePastedIntoTheImportDialogArrivesWholeAndItsCopyGoesBackWhole) {
  const std::string outline = large_outline();
  ASSERT_EQ(outline.size(), kOutlineBytes);
  ASSERT_TRUE(start()) << "no window";
  ASSERT_TRUE(smoke::set_clipboard(outline)) << "xclip could not take the clipboard";
  ASSERT_TRUE(app.click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }));
  ASSERT_TRUE(app.click("Outline or JSON to import"));
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app.shows_part("Could not paste")) << app.names();
  app.keep_picture("clipboard-flow-pasted.png");
  ASSERT_TRUE(app.click_until("Import", [&] { return app.shows("Topic: Large outline"); }, 20s))
      << "the pasted outline did not open";

  // The import leaves the top selected (too small, fitted whole, for its bar to show).
  ASSERT_TRUE(app.keys({"ctrl+c"}));
  ASSERT_TRUE(app.comes("Copied", 60s)) << app.names();
  const std::optional<std::string> copied = smoke::read_clipboard();
  ASSERT_TRUE(copied) << "xclip could not read the copy";
  // The app's own form (a blank line under the heading), not the text xclip put there.
  EXPECT_TRUE(copied->starts_with("# Large outline\n\n- Item 0 ")) << copied->substr(0, 100);
  EXPECT_GT(copied->size(), kOutlineBytes - kItems) << "the copy came back cut";
  std::size_t items = 0;
  for (std::size_t at = copied->find("- Item "); at != std::string::npos; at = copied->find("- Item ", at + 1)) ++items;
  EXPECT_EQ(items, static_cast<std::size_t>(kItems));
  EXPECT_NE(copied->find("Item " + std::to_string(kItems - 1) + " "), std::string::npos);
  const std::size_t end = copied->find_last_not_of('\n');
  EXPECT_TRUE(end != std::string::npos && (*copied)[end] == '!') << "the copy's last item is missing or cut";
  ASSERT_TRUE(app.close());

  const std::optional<MindMap> map = stored_map("Large outline");
  ASSERT_TRUE(map) << "the imported map is not in the store";
  EXPECT_EQ(map->nodes.size(), static_cast<std::size_t>(kItems) + 1);  // the root and every item
  const std::string last_item = "Item " + std::to_string(kItems - 1) + " ";
  bool last = false;
  for (const auto& [id, node] : map->nodes) last = last || (node.text.starts_with(last_item) && node.text.ends_with("!"));
  EXPECT_TRUE(last) << "the outline's last item is missing or cut";
}

}  // namespace
}  // namespace vornalith
