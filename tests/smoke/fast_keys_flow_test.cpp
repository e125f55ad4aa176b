// Keys typed faster than the app paints, in the real executable: a topic's text typed,
// then Return and Tab sent in one xdotool run (they reach the window between two frames),
// then the child's text. Every key must act, in order: Return commits the text, Tab adds
// a child and opens it, the typing goes into the child. After the window closes the map
// record on disk must hold the typed topic with the child under it. A picture of the map
// is kept as a test artefact (test-artifacts/fast-keys-flow.png).
// And characters the keyboard lacks, typed while the app is stopped (as a loaded machine
// may leave it for a moment), all arrive once it goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

using FastKeysFlow = smoke::OneWindowTest;

TEST_F(FastKeysFlow, ReturnAndTabTogetherKeepTheTextAndAddTheChild) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(app.type("First"));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic text") && app.shows("Topic: First"); }))
      << "typing opened no inline field\n" << app.names();

  // Both keys in one run, with no pause between them.
  const std::string window = std::to_string(app.window());
  ASSERT_TRUE(smoke::xdotool(smoke::focused(app.window(), {"key", "--window", window, "--delay", "0", "Return", "Tab"})));
  ASSERT_TRUE(app.type("Second"));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic: Second") && !app.shows("Topic text"); }))
      << "the child's text did not show\n" << app.names();

  app.keep_picture("fast-keys-flow.png");
  ASSERT_TRUE(app.close());

  const std::optional<MindMap> plan = stored_map("Project plan");
  ASSERT_TRUE(plan) << "no Project plan record";
  const Node* first = nullptr;
  const Node* second = nullptr;
  for (const auto& [id, node] : plan->nodes) {
    if (node.text == "First") first = &node;
    if (node.text == "Second") second = &node;
  }
  ASSERT_NE(first, nullptr) << "the typed text was lost";
  ASSERT_NE(second, nullptr) << "the child's text was lost";
  EXPECT_EQ(second->parent, first->id);
}

TEST_F(FastKeysFlow, CharactersTheKeyboardLacksArriveAtAnAppThatReadsThemLate) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(app.keys({"Tab"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic text"); })) << "Tab opened no inline field";
  // The app reads the keys, and the key each stands for, only after xdotool has ended.
  ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
  const bool typed = app.type("Idé 🚀");
  ASSERT_EQ(kill(app.pid(), SIGCONT), 0);
  ASSERT_TRUE(typed);
  ASSERT_TRUE(app.keys({"Return"}));
  EXPECT_TRUE(eventually(10s, [&] { return app.shows("Topic: Idé 🚀") && !app.shows("Topic text"); }))
      << "a character was lost; the window shows:\n" << app.names();
  ASSERT_TRUE(app.close());
}

}  // namespace
}  // namespace vornalith
