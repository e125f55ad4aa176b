// A large paste under way is kept like a key typed before a close, in the real executable:
// an outline of 240,001 lines served by xclip is pasted onto a topic, and the window is
// closed, "Back to all maps" clicked, or a version's preview opened and "Copy as new map"
// clicked there, while its text is still being read or while "Pasting…" shows (its
// outline being built on the editor's worker). The close, the way home and the copy wait
// for it, and the store on disk then holds every pasted line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

constexpr int kLines = 240'000;
constexpr std::string_view kTop = "Pasted outline";

// kTop and kLines lines under it, each numbered: a few megabytes, well over what a frame
// reads into topics at once, so the outline is built on the editor's worker.
std::string large_outline() { return smoke::numbered_outline(kTop, kLines); }

// How many topics the stored "Project plan" holds under a topic named kTop, that one
// included; 0 when there is no such topic or no record.
std::size_t pasted_topics(const std::optional<MindMap>& plan) {
  if (!plan) return 0;
  for (const auto& [id, node] : plan->nodes) {
    if (node.text != kTop) continue;
    std::size_t count = 0;
    std::vector<NodeId> todo{id};
    while (!todo.empty()) {
      const NodeId at = todo.back();
      todo.pop_back();
      ++count;
      for (const NodeId child : plan->children(at)) todo.push_back(child);
    }
    return count;
  }
  return 0;
}

// When the user leaves, counted from the Ctrl+V.
enum class Moment { WhileTheTextIsRead, WhilePastingShows };
// How the user leaves.
enum class Leave { Close, BackToAllMaps, CopyFromThePreview };

struct Case {
  const char* name;
  Moment moment;
  Leave leave;
};

class PasteCloseFlow : public smoke::OneWindowTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PasteCloseFlow, APasteUnderWayIsStoredWhole) {
  const Case c = GetParam();
  ASSERT_TRUE(smoke::set_clipboard(large_outline())) << "xclip could not take the clipboard";
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  if (c.leave == Leave::CopyFromThePreview) {
    // A version to preview, its row left in view: the preview is then one click away.
    ASSERT_TRUE(app.click_until("Version history", [&] { return app.shows("Save version"); })) << "no history panel";
    ASSERT_TRUE(app.click_until("Save version", [&] { return app.shows("Version name"); })) << "no name field";
    ASSERT_TRUE(app.type("Before the paste"));
    ASSERT_TRUE(app.keys({"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return app.node_starting("Version: Before the paste, ").has_value(); }))
        << "the version is not listed\n" << app.names();
  }
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Style"); })) << "Goals was not selected\n" << app.names();
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  // Left at once, the clipboard's transfer (in pieces) is still under way; else as soon
  // as the toast shows, while the worker builds the outline.
  if (c.moment == Moment::WhilePastingShows)
    ASSERT_TRUE(app.comes("Pasting\u2026", 20s)) << "no Pasting toast\n" << app.names();
  if (c.leave == Leave::BackToAllMaps) {
    const std::optional<smoke::A11yNode> back = app.node("Back to all maps");
    ASSERT_TRUE(back);
    screen.click(app.window(), back->cx(), back->cy());
    ASSERT_TRUE(app.comes("Open map: Project plan", 60s)) << "home did not show\n" << app.names();
    EXPECT_FALSE(app.shows("Pasting\u2026"));
  }
  if (c.leave == Leave::CopyFromThePreview) {
    const std::optional<smoke::A11yNode> row = app.node_starting("Version: Before the paste, ");
    ASSERT_TRUE(row);
    screen.click(app.window(), row->cx(), row->cy());
    // The copy opens once the paste has landed in the map it was made on.
    ASSERT_TRUE(app.click_until("Copy as new map", [&] { return !app.shows("Copy as new map"); }, 30s))
        << "the copy did not open\n" << app.names();
    EXPECT_FALSE(app.shows("Pasting\u2026"));
  }
  app.ask_close();
  const std::optional<int> status = app.wait_exit(120s);
  ASSERT_TRUE(status) << "the app did not end after its window closed";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(pasted_topics(stored_map("Project plan")), static_cast<std::size_t>(kLines) + 1)
      << "the pasted outline is missing or cut";
  if (c.leave == Leave::CopyFromThePreview) {
    const std::vector<MindMap> maps = stored_maps();
    EXPECT_TRUE(std::any_of(maps.begin(), maps.end(), [](const MindMap& m) { return m.title.starts_with("Project plan ("); }))
        << "the copy was not made";
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, PasteCloseFlow,
                         ::testing::Values(Case{"CloseWhileTheTextIsRead", Moment::WhileTheTextIsRead, Leave::Close},
                                           Case{"CloseWhilePastingShows", Moment::WhilePastingShows, Leave::Close},
                                           Case{"BackWhilePastingShows", Moment::WhilePastingShows,
                                                Leave::BackToAllMaps},
                                           Case{"CopyFromThePreviewWhileTheTextIsRead", Moment::WhileTheTextIsRead,
                                                Leave::CopyFromThePreview},
                                           Case{"CopyFromThePreviewWhilePastingShows", Moment::WhilePastingShows,
                                                Leave::CopyFromThePreview}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornalith
