// Keys that reach the editor together, as a fast typist or a tool typing into the window
// sends them: a Return that ends an edit or adds a sibling, then Tab Tab (a child, then
// left empty), then letters typed as real keys (each press with its text). Whether the
// burst comes in one frame or a frame each, every key acts on the selection that the
// key before it left: the typed text replaces the selected topic's text, never going
// into a child that the second Tab had already let go.
#include <gtest/gtest.h>

#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::text_of;
using testing::topic;
using toolkit::input::Key;

// A key, or letters typed as real keys: each letter's press, its text and its release.
struct Step {
  Key key = Key::None;
  std::string letters;
};

// The map as a tree of texts, "Plan(Alpha(One,Two),Beta)", with the selection and the
// edit under way.
std::string state_of(const MindMap& map, const Editor& editor) {
  std::string out;
  const auto walk = [&](const auto& self, NodeId id) -> void {
    out += text_of(map, id);
    const auto children = map.children(id);
    if (children.empty()) return;
    out += "(";
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i > 0) out += ",";
      self(self, children[i]);
    }
    out += ")";
  };
  walk(walk, map.root);
  const std::optional<NodeId> sel = editor.selection.primary;
  out += " selected=" + (sel ? text_of(map, *sel) : std::string("-"));
  out += " editing=" + (editor.interaction.editing ? "'" + editor.interaction.editing->text + "'" : std::string("-"));
  return out;
}

// An editor on the plan map in a headless harness of its own.
struct Rig {
  MindMap map = testing::plan_map();
  Editor editor = Editor::create(map.id, map.root);
  Palette palette = Palette::light();
  toolkit::testing::Harness h{[this](toolkit::Context& ctx) {
                                toolkit::testing::RootWindow root;
                                editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
                              },
                              toolkit::testing::HarnessOptions{.display_size = {1000, 800}}};

  void queue(const Step& s) {
    if (s.letters.empty()) {
      h.key(s.key);
      return;
    }
    for (const char c : s.letters) {
      const auto key = static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
      h.key_down(key);
      h.type(std::string(1, c));
      h.key_up(key);
    }
  }
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      queue(s);
      h.settle();
    }
  }
};

TEST(KeyBursts, TabTabAfterReturnLeavesTheTypingToTheSelectedTopic) {
  const Step enter{Key::Enter}, tab{Key::Tab};
  struct Case {
    const char* what;
    std::vector<Step> setup;  // a frame each, on Alpha selected
    std::vector<Step> burst;  // reaches the editor within one frame
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"typing, then Return Tab Tab and letters together", {{.letters = "first"}},
       {enter, tab, tab, {.letters = "xy"}}, "Plan(xy(One,Two),Beta) selected=xy editing='xy'"},
      {"typing and Return, then Tab Tab and letters together", {{.letters = "first"}, enter},
       {tab, tab, {.letters = "xy"}}, "Plan(xy(One,Two),Beta) selected=xy editing='xy'"},
      {"Tab Tab and letters on a topic at rest", {}, {tab, tab, {.letters = "xy"}},
       "Plan(xy(One,Two),Beta) selected=xy editing='xy'"},
      {"Return (a sibling) Tab Tab and letters", {}, {enter, tab, tab, {.letters = "xy"}},
       "Plan(Alpha(One,Two),Beta,xy) selected=xy editing='xy'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string one_frame;
    {
      Rig rig;
      rig.h.settle();
      rig.editor.selection.primary = topic(rig.map, "Alpha");
      rig.run(c.setup);
      for (const Step& s : c.burst) rig.queue(s);
      rig.h.frame_with_all_queued();
      rig.h.settle();
      one_frame = state_of(rig.map, rig.editor);
    }
    std::string frame_each;
    {
      Rig rig;
      rig.h.settle();
      rig.editor.selection.primary = topic(rig.map, "Alpha");
      rig.run(c.setup);
      rig.run(c.burst);
      frame_each = state_of(rig.map, rig.editor);
    }
    EXPECT_EQ(one_frame, frame_each);
    EXPECT_EQ(frame_each, c.expected);
  }
}

}  // namespace
}  // namespace vornalith::editor
