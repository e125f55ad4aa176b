// Undo in a topic's text field after an earlier edit of the same topic was committed and
// undone on the canvas, in the real executable as a person types it: the field's Ctrl+Z
// goes back through this edit's own steps only, the app stays alive, and after the close
// the store holds the root's text as it was before the field was opened again. Once with
// the first edit at the text's end, once at both ends with more steps in the second.
#include <gtest/gtest.h>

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

constexpr const char* kWelcome = "Welcome to Vornalith \U0001F44B";

using TextUndoFlow = smoke::OneWindowTest;

TEST_F(TextUndoFlow, FieldUndoAfterACanvasUndoKeepsTheAppAndTheText) {
  const std::string welcome = kWelcome;
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> first;   // keys (one chord) or a text to type
    std::string committed;
    std::vector<std::vector<std::string>> second;  // after the canvas undo and F2
    std::string typed;                             // the topic after them
    std::vector<std::string> undone;               // the topic after each Ctrl+Z in the field
  };
  // Named members: a member left out stays empty, it never shifts the rest by one.
  const Case cases[] = {
      {.name = "at the end",
       .first = {{"End"}, {"", " ZZZ"}},
       .committed = welcome + " ZZZ",
       .second = {{"", "xy"}},
       .typed = "xy",
       .undone = {welcome}},
      {.name = "at both ends",
       .first = {{"ctrl+Home"}, {"", "AAA "}, {"ctrl+End"}, {"", " ZZZ"}},
       .committed = "AAA " + welcome + " ZZZ",
       .second = {{"", "xy"}, {"BackSpace"}, {"ctrl+Home"}, {"", "Q"}},
       .typed = "Qx",
       .undone = {"x", "xy", welcome}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start_on_map(kWelcome, "Topic: " + welcome));
    const auto act = [&](const std::vector<std::vector<std::string>>& steps) {
      for (const auto& step : steps) {
        if (step.front().empty()) {
          ASSERT_TRUE(app.type(step[1]));
        } else {
          ASSERT_TRUE(app.keys(step));
        }
      }
    };
    ASSERT_TRUE(app.click_until("Topic: " + welcome, [&] { return app.shows("Style"); })) << "the root is not selected";
    ASSERT_TRUE(app.keys({"F2"}));
    ASSERT_TRUE(app.comes("Topic text", 30s));
    act(c.first);
    ASSERT_TRUE(app.keys({"Return"}));
    ASSERT_TRUE(app.goes("Topic text", 30s));
    ASSERT_TRUE(app.comes("Topic: " + c.committed, 30s)) << app.names();
    ASSERT_TRUE(app.keys({"ctrl+z"}));  // on the canvas
    ASSERT_TRUE(app.comes("Topic: " + welcome, 30s)) << app.names();

    ASSERT_TRUE(app.keys({"F2"}));
    ASSERT_TRUE(app.comes("Topic text", 30s));
    act(c.second);
    ASSERT_TRUE(app.comes("Topic: " + c.typed, 30s)) << app.names();
    for (const std::string& undone : c.undone) {
      ASSERT_TRUE(app.keys({"ctrl+z"}));  // in the field
      ASSERT_TRUE(app.comes("Topic: " + undone, 30s)) << "after an undo in the field:\n" << app.names();
    }
    ASSERT_TRUE(app.shows("Topic text")) << "the edit ended";
    ASSERT_TRUE(app.close());

    std::optional<MindMap> stored;
    for (MindMap& m : stored_maps())
      if (m.id == 1) stored = std::move(m);
    ASSERT_TRUE(stored) << "no record of the Welcome map";
    ASSERT_NE(stored->node(stored->root), nullptr);
    EXPECT_EQ(stored->node(stored->root)->text, welcome);
    EXPECT_EQ(stored->title, welcome);
  }
}

}  // namespace
}  // namespace vornalith
