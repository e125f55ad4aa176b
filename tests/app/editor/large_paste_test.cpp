// Ctrl+V of a long outline on the canvas: the text is read into topics on the editor's
// worker while the frames go on ("Pasting…" meanwhile), the branch lands under the topic
// the Ctrl+V aimed at as one undo step, and Escape gives the paste up. The worker's build
// is held at a gate, so the frames are known to run while it is under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tests/app/editor/frames.hpp"
#include "tests/app/editor/gate.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::frames_until;
using testing::Gate;
using testing::text_of;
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
  // Frames until the paste landed, its layout was made and no input waits.
  void settle_all() {
    ASSERT_TRUE(frames_until(h, [&] {
      return !editor.pastes.building && !editor.canvas().shows_earlier() && !h.ctx().input_pending();
    }));
  }
  // A new editor on the plan map, its builds held at a new gate.
  void restart() {
    map = testing::plan_map();
    editor = Editor::create(map.id, map.root);
    SetUp();
  }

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

  // One undo takes the whole branch away. (The branch's thousands of topics are more
  // text than a frame measures: they are laid out on the canvas's worker, and a key
  // typed meanwhile waits for that layout.)
  ASSERT_TRUE(editor.canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
  h.key(Key::Z, Modifiers::cmd());
  h.settle();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(map.children(alpha).size(), alpha_children);
}

// An outline of thousands of long lines (700 characters each, 3 MB) pasted onto the root:
// no frame lays out more text than a frame affords, from the Ctrl+V until every line in
// view shows. The layout of the pasted branch is made on the canvas's worker and the
// lines in view show over the frames after. The frame that landed the paste measured
// every line.
TEST(LargePasteOfLongLines, NoFrameMeasuresMoreThanItAffords) {
  constexpr std::size_t kLines = 4400;
  constexpr std::size_t kAffordable = 2 * render::CanvasCache::kLayoutBytesInFrame;
  std::string outline = "Pasted outline\n";
  for (std::size_t i = 0; i < kLines; ++i) {
    std::string line = "\tLine " + std::to_string(i) + ":";
    while (line.size() < 700) line += " lorem ipsum dolor sit amet";
    outline += line + "\n";
  }
  MindMap map = testing::plan_map();
  Editor editor = Editor::create(map.id, map.root);
  const Palette palette = Palette::light();
  toolkit::testing::Harness h(
      [&](toolkit::Context& ctx) {
        toolkit::testing::RootWindow root;
        (void)editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
      },
      toolkit::testing::HarnessOptions{.display_size = {1000, 800}});
  h.settle();
  const std::size_t before = map.nodes.size();
  h.paste(outline);
  std::size_t frames = 0, most = 0;
  // Frames go on while the paste is built on its worker, as long as that takes on a loaded
  // machine; the bound counts the frames after it landed.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);  // against a hang
  for (; frames < 2000 && std::chrono::steady_clock::now() < give_up; frames += editor.pastes.building ? 0 : 1) {
    if (map.nodes.size() > before && !editor.canvas().shows_earlier() && editor.canvas().painted_whole() &&
        !h.ctx().repaint().due(h.now()))
      break;
    if (editor.pastes.building) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (editor.canvas().shows_earlier()) (void)editor.canvas().wait_for_worker(std::chrono::milliseconds(20));
    const std::size_t bytes = h.ctx().text().stats().key_bytes;
    h.frame();
    const std::size_t laid_out = h.ctx().text().stats().key_bytes - bytes;
    most = std::max(most, laid_out);
    EXPECT_LE(laid_out, kAffordable) << "frame " << frames;
  }
  ASSERT_EQ(map.nodes.size(), before + kLines + 1) << "the paste landed";
  EXPECT_TRUE(editor.canvas().painted_whole());
  EXPECT_GT(frames, 3u);
  std::cout << "[ INFO     ] the most one frame laid out: " << most << " bytes in " << frames << " frames\n";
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

TEST_F(LargePaste, ATopicGoneMeanwhileTakesNothingAndSaysSoAndAnEditorThatGoesStopsItsBuild) {
  paste_onto("Two");
  const NodeId two = topic(map, "Two");
  map.remove(two);  // as a peer's change would take it
  editor.selection.primary.reset();
  const std::size_t topics = map.nodes.size();
  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return !editor.pastes.building; }));
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_NE(h.find(kPasteTopicGone), nullptr) << "what went is said, not dropped without a word";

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

// A map changed from elsewhere (a peer's edit) while the outline is built: the branch
// goes back to the worker, grafted onto the map as it is now; the change and the paste
// both stay.
TEST_F(LargePaste, AChangeMadeMeanwhileIsKeptAndThePasteStillLands) {
  const std::size_t topics = map.nodes.size();
  paste_onto("Alpha");
  (void)map.insert_child(topic(map, "Beta"), std::nullopt, "Meanwhile");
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

// What the user does while the outline is built waits for it and then acts, in order, as
// after a short paste: on the pasted branch, which is selected once it landed. Nothing
// acts before it lands, and nothing drops it: a Delete takes the pasted branch as its
// own step, which Ctrl+Z gives back whole.
TEST_F(LargePaste, InputWhileItIsBuiltWaitsAndActsInOrderAfterIt) {
  struct Case {
    const char* name;
    std::function<void()> input;
    // Given the map as it was before the Ctrl+V (with one earlier edit, "Earlier").
    std::function<void(const MindMap& before)> check;
  };
  const auto big_under_alpha = [this]() -> std::optional<NodeId> {
    const std::span<const NodeId> children = map.children(topic(map, "Alpha"));
    if (children.empty() || map.node(children.back())->text != "Big") return std::nullopt;
    return children.back();
  };
  const auto undoes_the_paste = [this](const MindMap& before) {
    EXPECT_EQ(map, before) << "the paste alone is undone; the edit before it stays";
    EXPECT_EQ(editor.history().redo_stack.size(), 1u);
    h.key(Key::Y, Modifiers::cmd());
    settle_all();
    EXPECT_EQ(map.nodes.size(), before.nodes.size() + kItems + 1) << "Ctrl+Y brings it back";
  };
  const Case cases[] = {
      {"Ctrl+Z", [this] { h.key(Key::Z, Modifiers::cmd()); }, undoes_the_paste},
      {"the toolbar's Undo", [this] { ASSERT_TRUE(h.click("Undo")); }, undoes_the_paste},
      {"Ctrl+Z then Ctrl+Y",
       [this] {
         h.key(Key::Z, Modifiers::cmd());
         h.key(Key::Y, Modifiers::cmd());
       },
       [&, this](const MindMap& before) {
         ASSERT_TRUE(big_under_alpha());
         EXPECT_EQ(map.nodes.size(), before.nodes.size() + kItems + 1);
         EXPECT_EQ(undo_steps(), 2u);
       }},
      {"Tab, a word, Return",
       [this] {
         h.key(Key::Tab);
         h.type("Meanwhile");
         h.key(Key::Enter);
       },
       [&, this](const MindMap&) {
         const std::optional<NodeId> big = big_under_alpha();
         ASSERT_TRUE(big);
         ASSERT_EQ(map.children(*big).size(), kItems + 1);
         EXPECT_EQ(text_of(map, map.children(*big).back()), "Meanwhile");
       }},
      {"typing",
       [this] {
         h.type("Typed");
         h.key(Key::Enter);
       },
       [&, this](const MindMap&) {
         const std::span<const NodeId> children = map.children(topic(map, "Alpha"));
         ASSERT_FALSE(children.empty());
         EXPECT_EQ(text_of(map, children.back()), "Typed");
         EXPECT_EQ(map.children(children.back()).size(), kItems);
       }},
      {"Delete",
       [this] { h.key(Key::Delete); },
       [&, this](const MindMap& before) {
         EXPECT_EQ(map.nodes.size(), before.nodes.size());
         EXPECT_EQ(testing::children_text(map, topic(map, "Alpha")), testing::children_text(before, topic(before, "Alpha")));
         EXPECT_EQ(undo_steps(), 3u) << "the edit before, the paste, its deletion";
         h.key(Key::Z, Modifiers::cmd());
         settle_all();
         const std::optional<NodeId> big = big_under_alpha();
         ASSERT_TRUE(big) << "the deletion undone gives the paste back";
         EXPECT_EQ(map.children(*big).size(), kItems);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    with_edits([&](Edits& e) { e.edit([&](MindMap& m) { (void)m.insert_child(topic(m, "Beta"), std::nullopt, "Earlier"); }); });
    h.settle();
    const MindMap before = map;
    paste_onto("Alpha");
    c.input();
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(map, before) << "nothing acts before the paste lands";
    EXPECT_EQ(undo_steps(), 1u);
    gate->open();
    settle_all();
    EXPECT_FALSE(pasting_shown());
    c.check(before);
  }
}

}  // namespace
}  // namespace vornalith::editor
