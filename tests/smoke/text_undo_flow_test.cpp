// Undo in a topic's text field after an earlier edit of the same topic was committed and
// undone on the canvas, in the real executable as a person types it: the field's Ctrl+Z
// goes back through this edit's own steps only, the app stays alive, and after the close
// the store holds the root's text as it was before the field was opened again. Once with
// the first edit at the text's end, once at both ends with more steps in the second.
// Then the store follows the field's undo with no further input: a committed text typed
// over, saved, and brought back by Ctrl+Z in the field reaches the disk while the field
// stays open, so a kill -9 then keeps it; on a short root and on one of megabytes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store.hpp"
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

// The root's text and the title of the map stored with id 1; none while there is no
// whole record of it.
std::optional<std::pair<std::string, std::string>> stored_root(const std::filesystem::path& home) {
  for (MindMap& m : store::load_maps(smoke::developer_store(home)))
    if (m.id == 1 && m.node(m.root)) return std::pair(std::move(m.node_mut(m.root)->text), std::move(m.title));
  return std::nullopt;
}

// A committed text typed over in the field, the typed text saved, then Ctrl+Z in the
// field: the window shows the committed text again, and the store follows it within a
// save with no input coming. A kill -9 then keeps it, and the restarted app opens the map
// with it. The field's undo changed the topic without telling the app, which saved
// nothing after it: the store held the typed text for as long as the field stayed open.
TEST_F(TextUndoFlow, TheStoreFollowsAFieldUndoBeforeAKill) {
  std::string huge;
  for (int k = 0; huge.size() < 3'000'000; ++k) huge += "w" + std::to_string(k) + " ";
  huge += "end";
  struct Case {
    const char* name;
    std::string root;   // the Welcome map's root (none stored: the app's own)
    const char* end;    // the key that takes the caret to the text's end
  };
  const Case cases[] = {
      {"a short root", "", "End"},
      {"a root of megabytes", huge, "ctrl+End"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(home / "data", ignored);
    const std::string root = c.root.empty() ? std::string(kWelcome) : c.root;
    if (!c.root.empty()) {
      MindMap map = MindMap::create(1, c.root, 1'700'000'000);
      (void)map.insert_child(map.root, std::nullopt, "Create");
      store::HashCache hashes;
      ASSERT_TRUE(store::write_map(smoke::developer_store(home), map, hashes));
    }
    // A short text is named whole; a long one by its start.
    const auto topic_name = [&](const std::string& text) -> std::optional<std::string> {
      if (text.size() < 100) return app.shows("Topic: " + text) ? std::optional("Topic: " + text) : std::nullopt;
      const std::optional<smoke::A11yNode> node = app.node_starting("Topic: " + text.substr(0, 40));
      return node ? std::optional(node->name) : std::nullopt;
    };
    const auto stored_is = [&](const std::string& text) {
      const auto stored = stored_root(home);
      return stored && stored->first == text && stored->second == text;
    };

    ASSERT_TRUE(start()) << "no window";
    const std::string card = "Open map: " + root.substr(0, 40);
    ASSERT_TRUE(eventually(60s, [&] { return app.node_starting(card).has_value(); })) << app.names();
    ASSERT_TRUE(app.click_until(app.node_starting(card)->name, [&] { return topic_name(root).has_value(); }, 60s))
        << "the map did not open";
    ASSERT_TRUE(app.click_until(*topic_name(root), [&] { return app.shows("Style"); })) << "the root is not selected";
    ASSERT_TRUE(app.keys({"F2"}));
    ASSERT_TRUE(app.comes("Topic text", 30s));
    ASSERT_TRUE(app.keys({c.end}));
    ASSERT_TRUE(app.type(" ZZZ"));
    ASSERT_TRUE(app.keys({"Return"}));
    ASSERT_TRUE(app.goes("Topic text", 30s));
    const std::string committed = root + " ZZZ";
    // At once: the field again, its whole text selected and typed over.
    ASSERT_TRUE(app.keys({"F2"}));
    ASSERT_TRUE(app.comes("Topic text", 30s));
    ASSERT_TRUE(app.type("xy"));
    ASSERT_TRUE(app.comes("Topic: xy", 60s)) << app.names();
    ASSERT_TRUE(eventually(60s, [&] { return stored_is("xy"); })) << "the typed text was not saved";

    ASSERT_TRUE(app.keys({"ctrl+z"}));  // in the field
    ASSERT_TRUE(eventually(60s, [&] { return topic_name(committed).has_value(); })) << app.names();
    ASSERT_TRUE(app.shows("Topic text")) << "the edit ended";
    // No input from here on: the store follows the window by itself.
    EXPECT_TRUE(eventually(60s, [&] { return stored_is(committed); }))
        << "the store kept the typed text after the field's undo";
    app.stop();  // SIGKILL, the field still open

    const auto stored = stored_root(home);
    ASSERT_TRUE(stored) << "no record of the map after the kill";
    EXPECT_TRUE(stored->first == committed) << "root: " << stored->first.substr(0, 80);
    EXPECT_TRUE(stored->second == committed) << "title: " << stored->second.substr(0, 80);

    ASSERT_TRUE(start()) << "no window after the kill";
    const std::string committed_card = "Open map: " + committed.substr(0, 40);
    EXPECT_TRUE(eventually(60s, [&] { return app.node_starting(committed_card).has_value(); })) << app.names();
    ASSERT_TRUE(app.close());
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vornalith
