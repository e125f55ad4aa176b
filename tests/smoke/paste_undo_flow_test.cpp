// Keys after a large paste wait for it, in the real executable: on "Project plan" a topic
// is typed under "Goals" and committed, then an outline of 60,001 lines served by xclip is
// pasted onto "Goals" and Ctrl+Z pressed at once, or once "Pasting…" shows. The Ctrl+Z
// undoes the paste once it has landed, not the typed topic before it; Ctrl+Y brings the
// paste back, a second Ctrl+Z takes it again, and the close stores the typed topic without
// the paste.
#include <gtest/gtest.h>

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

constexpr int kLines = 60'000;
constexpr std::string_view kTop = "Pasted outline";
constexpr std::string_view kTyped = "Kestrel";

// kTop and kLines numbered lines under it: over what a frame reads into topics at once,
// so the outline is built on the editor's worker.
std::string outline() { return smoke::numbered_outline(kTop, kLines); }

bool holds_topic(const MindMap& map, std::string_view text) {
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) return true;
  return false;
}

// When Ctrl+Z is pressed, counted from the Ctrl+V.
enum class Moment { AtOnce, WhilePastingShows };

class PasteUndoFlow : public smoke::OneWindowTest, public ::testing::WithParamInterface<Moment> {
 protected:
  std::string topic(std::string_view text) const { return "Topic: " + std::string(text); }
  // The typed topic shows and the paste does not, with the paste on the redo list: what a
  // Ctrl+Z that took the paste alone leaves.
  bool paste_undone() const {
    const std::optional<smoke::A11yNode> redo = app.node("Redo");
    return !app.shows("Pasting\u2026") && app.shows(topic(kTyped)) && !app.shows(topic(kTop)) && redo && redo->enabled;
  }
};

TEST_P(PasteUndoFlow, CtrlZUndoesThePasteNotTheTopicTypedBeforeIt) {
  ASSERT_TRUE(smoke::set_clipboard(outline())) << "xclip could not take the clipboard";
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Style"); })) << "Goals was not selected\n" << app.names();
  ASSERT_TRUE(app.keys({"Tab"}));
  ASSERT_TRUE(app.type(std::string(kTyped)));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(app.comes(topic(kTyped), 20s)) << "the typed topic did not show\n" << app.names();

  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Style") && !app.shows("Topic text"); }))
      << "Goals was not selected\n" << app.names();
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  if (GetParam() == Moment::WhilePastingShows) {
    ASSERT_TRUE(app.comes("Pasting\u2026", 20s)) << "no Pasting toast\n" << app.names();
  }
  ASSERT_TRUE(app.keys({"ctrl+z"}));
  EXPECT_TRUE(eventually(120s, [&] { return paste_undone(); })) << "the Ctrl+Z did not take the paste alone\n"
                                                                 << app.names();

  // The view follows the pasted topic, which may take the typed one out of sight: that one
  // is looked for in the store at the end.
  ASSERT_TRUE(app.keys({"ctrl+y"}));
  EXPECT_TRUE(app.comes(topic(kTop), 120s)) << "Ctrl+Y did not bring the paste back\n" << app.names();
  ASSERT_TRUE(app.keys({"ctrl+z"}));
  EXPECT_TRUE(app.goes(topic(kTop), 120s)) << "a second Ctrl+Z did not take the paste\n" << app.names();

  app.ask_close();
  const std::optional<int> status = app.wait_exit(120s);
  ASSERT_TRUE(status) << "the app did not end after its window closed";
  EXPECT_EQ(*status, 0);
  const std::optional<MindMap> stored = stored_map("Project plan");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(holds_topic(*stored, kTyped)) << "the typed topic was not stored";
  EXPECT_FALSE(holds_topic(*stored, kTop)) << "the undone paste was stored";
}

INSTANTIATE_TEST_SUITE_P(Moments, PasteUndoFlow, ::testing::Values(Moment::AtOnce, Moment::WhilePastingShows),
                         [](const ::testing::TestParamInfo<Moment>& moment) {
                           return std::string(moment.param == Moment::AtOnce ? "AtOnce" : "WhilePastingShows");
                         });

}  // namespace
}  // namespace vornalith
