// A cut of a large branch with the window closed at once keeps the branch, in the real
// executable with a clipboard manager running: a map of 150,000 topics is opened, a branch
// of 25,000 topics under its central topic is cut with Ctrl+X, and the window is closed
// right after the key, while the cut is being made on the editor's worker. The app ends
// with status 0, the store on disk holds the map without the branch, and the manager kept
// the branch's text as a copy of it writes it: the cut went to the clipboard, whose owner
// handed it over at the exit.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/editor/actions.hpp"
#include "app/editor/branch_jobs.hpp"
#include "core/model.hpp"
// Last: they bring Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"
#include "tests/support/clipboard_manager.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

// Each of the central topic's six children holds a sixth of the map: a branch over what
// a frame cuts at once, so the cut is made on the editor's worker.
constexpr std::size_t kTopics = 150'000;
constexpr std::string_view kBranch = "Topic 1";

// The topic of `map` whose text is `text`; none when there is none.
std::optional<NodeId> topic_with_text(const MindMap& map, std::string_view text) {
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) return id;
  return std::nullopt;
}

using CutCloseFlow = smoke::OneWindowTest;

TEST_F(CutCloseFlow, ALargeBranchCutRightBeforeTheCloseReachesTheClipboardManager) {
  ASSERT_TRUE(smoke::write_large_map(home, kTopics));
  // What the cut takes away and puts on the clipboard, from the map as it was written.
  std::optional<MindMap> before = stored_map("Large map");
  ASSERT_TRUE(before) << "the large map was not written";
  const std::optional<NodeId> branch = topic_with_text(*before, kBranch);
  ASSERT_TRUE(branch);
  const std::size_t branch_topics = before->count_descendants(*branch) + 1;
  ASSERT_GT(branch_topics, editor::kBranchAtOnceTopics) << "the cut would be made in the frame of its key";
  const std::optional<editor::Clip> copied = editor::copy_branch(*before, *branch);
  ASSERT_TRUE(copied);
  const std::string branch_text = *copied->text;
  before.reset();

  testing::ClipboardManager manager;
  ASSERT_TRUE(start());
  ASSERT_TRUE(app.comes("Open map: Large map")) << app.names();
  ASSERT_TRUE(app.click("Open map: Large map"));
  ASSERT_TRUE(app.comes("Topic: Large map", 120s)) << "the map was not drawn\n" << app.names();
  // Fitted whole, each topic is a few pixels under its fold button and too small for its
  // bar: the branch is selected by keys, and shown selected by Space folding it. With
  // nothing selected, Tab selects the central topic, and Right its one child on the right,
  // the branch.
  const std::string fold = "Collapse " + std::string(kBranch), unfold = "Expand " + std::string(kBranch);
  ASSERT_TRUE(app.keys({"Escape", "Tab", "Right", "space"}));
  ASSERT_TRUE(app.comes(unfold, 60s)) << kBranch << " was not selected\n" << app.names();
  ASSERT_TRUE(app.keys({"space"}));
  ASSERT_TRUE(app.comes(fold, 60s)) << kBranch << " did not unfold\n" << app.names();

  // The close follows the key at once: the cut is still being made when it comes.
  const std::string window = std::to_string(app.window());
  ASSERT_TRUE(smoke::xdotool(smoke::focused(app.window(), {"key", "--window", window, "--delay", "12", "ctrl+x"})));
  app.ask_close();
  const std::optional<int> status = app.wait_exit(120s);
  ASSERT_TRUE(status) << "the app did not end after its window closed";
  EXPECT_EQ(*status, 0);

  const std::optional<MindMap> stored = stored_map("Large map");
  ASSERT_TRUE(stored) << "no record of the large map";
  EXPECT_FALSE(topic_with_text(*stored, kBranch)) << "the cut branch is still stored";
  EXPECT_EQ(stored->nodes.size(), kTopics - branch_topics);
  const std::optional<std::string> kept = manager.kept();
  ASSERT_TRUE(kept) << "the clipboard manager was not asked to keep anything";
  EXPECT_EQ(kept->size(), branch_text.size()) << "the manager kept another text: " << kept->substr(0, 100);
  EXPECT_TRUE(*kept == branch_text) << "the manager kept another text: " << kept->substr(0, 100);
}

}  // namespace
}  // namespace vornalith
