// Ctrl+V of a long outline on the canvas: the text is read into topics on the editor's
// worker while the frames go on ("Pasting…" meanwhile), the branch lands under the topic
// the Ctrl+V aimed at as one undo step, and Escape gives the paste up. The worker's build
// is held at a gate, so the frames are known to run while it is under way.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tests/app/editor/frames.hpp"
#include "tests/app/editor/gate.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::frames_until;
using testing::Gate;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

constexpr std::size_t kItems = 6000;

// "Big" and its items, one a line: well over the size built at once.
std::string long_outline() {
  std::string text = "Big\n";
  for (std::size_t i = 0; i < kItems; ++i) text += "- item " + std::to_string(i) + "\n";
  return text;
}

class LargePaste : public EditorFrames {
 protected:
  void SetUp() override {
    h.settle();
    gate = std::make_shared<Gate>();
    editor.pastes.build = [gate = gate](std::string text, const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      return outline_fragment(std::move(text), cancelled);
    };
    ASSERT_GT(outline.size(), kPasteAtOnceBytes);
  }
  // Ctrl+V onto `text`'s topic, then frames until the build is held at the gate.
  void paste_onto(const char* text) {
    select(text);
    h.paste(outline);
    h.settle();
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
  }
  bool pasting_shown() const { return h.find(kPastingToast) != nullptr; }

  std::shared_ptr<Gate> gate;
  const std::string outline = long_outline();
};

TEST_F(LargePaste, FramesGoOnWhileTheOutlineIsBuiltThenItLandsWhereAimed) {
  const std::size_t topics = map.nodes.size();
  const NodeId alpha = topic(map, "Alpha");
  const std::size_t alpha_children = map.children(alpha).size();
  paste_onto("Alpha");
  // The build is held: the frames still run, say what is under way, and change nothing.
  const int frames = h.frames();
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(h.frames(), frames + 3);
  EXPECT_TRUE(pasting_shown());
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(undo_steps(), 0u);
  // What is selected meanwhile does not move the paste.
  select("Beta");
  h.settle();

  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return !editor.pastes.building; }));
  EXPECT_FALSE(pasting_shown());
  const std::span<const NodeId> children = map.children(alpha);
  ASSERT_EQ(children.size(), alpha_children + 1);
  EXPECT_EQ(map.node(children.back())->text, "Big");
  EXPECT_EQ(map.children(children.back()).size(), kItems);
  EXPECT_EQ(map.nodes.size(), topics + kItems + 1);
  EXPECT_EQ(editor.selection.primary, children.back());
  EXPECT_EQ(undo_steps(), 1u);

  // One undo takes the whole branch away.
  h.key(Key::Z, Modifiers::cmd());
  h.settle();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(map.children(alpha).size(), alpha_children);
}

TEST_F(LargePaste, EscapeGivesThePasteUpAndNothingElse) {
  const MindMap before = map;
  paste_onto("Two");
  ASSERT_TRUE(pasting_shown());
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(editor.pastes.building);
  EXPECT_FALSE(pasting_shown());
  // The Escape went to the paste alone: the selection stays.
  EXPECT_EQ(editor.selection.primary, topic(map, "Two"));

  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return editor.pastes.stopping.empty(); }));
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(map, before);
  EXPECT_EQ(undo_steps(), 0u);
  // With no paste under way, Escape is the canvas's again.
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(editor.selection.primary);
}

TEST_F(LargePaste, ATopicGoneMeanwhileTakesNothingAndAnEditorThatGoesStopsItsBuild) {
  paste_onto("Two");
  const NodeId two = topic(map, "Two");
  map.remove(two);  // as a peer's change would take it
  editor.selection.primary.reset();
  const std::size_t topics = map.nodes.size();
  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return !editor.pastes.building; }));
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(undo_steps(), 0u);

  // A build still held when its editor goes is told to stop and joined, not left running
  // (the gate lets a cancelled build through at once).
  auto held = std::make_shared<Gate>();
  editor.pastes.build = [held](std::string text, const std::atomic<bool>& cancelled) {
    held->pass(cancelled);
    return outline_fragment(std::move(text), cancelled);
  };
  editor.selection.primary = map.root;
  h.paste(outline);
  h.settle();
  ASSERT_TRUE(frames_until(h, [&] { return held->reached(); }));
  editor = Editor::create(map.id, map.root);  // the old one goes while its build is held
  EXPECT_EQ(map.nodes.size(), topics);
}

// The worker grafts the branch onto a copy of the map; the frame that lands it puts that
// map in place and copies no topic: every pasted topic in the map is the very one the
// worker made (shared with the worker's map, not a copy of it).
TEST_F(LargePaste, TheFrameThatLandsThePasteCopiesNoTopic) {
  auto made = std::make_shared<std::optional<MindMap>>();  // read once the worker has ended
  editor.pastes.prepare = [made](MindMap base, NodeId parent, const Fragment& fragment,
                                 const std::atomic<bool>& cancelled) {
    PreparedBranch prepared = prepare_paste(std::move(base), parent, fragment, cancelled);
    if (prepared) *made = prepared->grafted;
    return prepared;
  };
  const MindMap before = map;
  paste_onto("Alpha");
  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return !editor.pastes.building; }));
  ASSERT_TRUE(made->has_value());
  std::size_t pasted = 0, shared = 0;
  for (const auto& [id, node] : std::as_const(map).nodes) {
    if (before.nodes.contains(id)) continue;
    ++pasted;
    shared += map.nodes.shares_topic((*made)->nodes, id) ? 1 : 0;
  }
  EXPECT_EQ(pasted, kItems + 1);
  EXPECT_EQ(shared, pasted);
  EXPECT_EQ(undo_steps(), 1u);
}

// A map changed while the outline is built: the branch goes back to the worker, grafted
// onto the map as it is now; the change and the paste both stay, each its own undo step.
TEST_F(LargePaste, AChangeMadeMeanwhileIsKeptAndThePasteStillLands) {
  const std::size_t topics = map.nodes.size();
  paste_onto("Alpha");
  select("Beta");
  h.key(Key::Tab);  // a child of Beta, left in its inline editor
  h.type("Meanwhile");
  h.key(Key::Enter);
  h.settle();
  ASSERT_EQ(map.nodes.size(), topics + 1);
  const std::size_t steps = undo_steps();
  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return !editor.pastes.building; }));
  EXPECT_FALSE(pasting_shown());
  (void)topic(map, "Meanwhile");  // fails the test when it is gone
  const std::span<const NodeId> children = map.children(topic(map, "Alpha"));
  ASSERT_FALSE(children.empty());
  EXPECT_EQ(map.node(children.back())->text, "Big");
  EXPECT_EQ(map.children(children.back()).size(), kItems);
  EXPECT_EQ(map.nodes.size(), topics + 1 + kItems + 1);
  EXPECT_EQ(undo_steps(), steps + 1);
}

}  // namespace
}  // namespace vornalith::editor
