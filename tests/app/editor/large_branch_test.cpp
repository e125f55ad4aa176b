// Commands on a branch too large to handle in a frame (delete, duplicate, copy, cut, a
// paste of what was copied, copy as text, fold all, and a sort of many children): the worker makes them on a copy of the map while the frames
// go on, and what came after the key waits for it. The worker is held at a gate, so the
// frames are known to run while it is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/library.hpp"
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

constexpr std::size_t kBranch = kBranchAtOnceTopics + 2'000;

// The plan map with "One" (first child of "Alpha", "Two" after it) heading a branch of
// over `kBranchAtOnceTopics` topics, three levels deep.
MindMap map_with_a_large_branch() {
  MindMap map = testing::plan_map();
  const NodeId one = testing::topic(map, "One");
  std::size_t made = 1;
  for (int i = 0; made < kBranch; ++i) {
    const NodeId group = *map.insert_child(one, std::nullopt, "Group " + std::to_string(i));
    ++made;
    for (int j = 0; j < 100 && made < kBranch; ++j, ++made) (void)map.insert_child(group, std::nullopt, "Leaf");
  }
  return map;
}

class LargeBranch : public EditorFrames {
 protected:
  LargeBranch() : EditorFrames(map_with_a_large_branch()) {}
  void SetUp() override {
    hold_jobs();
    settle_layout();
    topics = map.nodes.size();
    one = topic(map, "One");
    two = topic(map, "Two");
  }
  // The editor's branch jobs held at a new gate.
  void hold_jobs() {
    gate = std::make_shared<Gate>();
    editor.branch_jobs.make = [gate = gate](BranchResult& out, std::span<const BranchStep> steps,
                                            const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      make_branch_steps(out, steps, cancelled);
    };
  }
  // Frames until the canvas shows the map as it is (a large change is laid out on the
  // canvas's worker).
  void settle_layout() {
    ASSERT_TRUE(frames_until(h, [&] { return !editor.canvas().shows_earlier() && !editor.branch_jobs.under_way && !editor.pastes.building; }));
  }
  // Frames until no change is under way, the canvas shows the map as it is and no input
  // waits.
  void settle_all() {
    ASSERT_TRUE(frames_until(h, [&] {
      return !editor.change_under_way(h.ctx()) && !editor.canvas().shows_earlier() && !h.ctx().input_pending();
    }));
  }
  // A new editor on a new map with the large branch, its jobs held at a new gate.
  void restart() {
    map = map_with_a_large_branch();
    editor = Editor::create(map.id, map.root);
    SetUp();
  }
  // Delete on "One", then frames until its removal is held at the gate.
  void delete_one() {
    select("One");
    h.key(Key::Delete);
    h.settle();
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
  }

  // A command key on the topic `text`, then frames until its job is held at the gate.
  void command_on(const char* text, Key key) {
    select(text);
    h.key(key, Modifiers::cmd());
    h.settle();
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
  }
  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : editor.toasts()) out.push_back(t.text);
    return out;
  }

  std::shared_ptr<Gate> gate;
  std::size_t topics = 0;
  NodeId one;
  NodeId two;
};

TEST_F(LargeBranch, ADeletedBranchGoesOnTheWorkerAndTheKeysAfterItWait) {
  delete_one();
  // Held: the frames go on, the map is as it was, and a Tab with a letter typed after
  // the Delete wait for it.
  h.key(Key::Tab);
  h.type("x");
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_FALSE(editor.interaction.editing.has_value());
  EXPECT_TRUE(editor.work_under_way()) << "a close waits for it";

  gate->open();
  settle_layout();
  h.key(Key::Enter);
  settle_layout();
  // The branch went as one step, "Two" took the selection, and then the Tab added a child
  // to "Two" holding what was typed.
  EXPECT_EQ(map.node(one), nullptr);
  EXPECT_EQ(map.nodes.size(), topics - kBranch + 1);
  ASSERT_EQ(map.children(two).size(), 1u);
  EXPECT_EQ(text_of(map, map.children(two)[0]), "x");
  // Undone in order: the child (its steps), then the whole branch in one.
  ASSERT_GE(undo_steps(), 2u);
  while (undo_steps() > 1) {
    h.key(Key::Z, Modifiers::cmd());
    settle_layout();
  }
  EXPECT_TRUE(map.children(two).empty());
  EXPECT_EQ(map.node(one), nullptr);
  h.key(Key::Z, Modifiers::cmd());
  settle_layout();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(text_of(map, map.children(topic(map, "Alpha"))[0]), "One");
}

// Every change of the map made off the frame holds what the user does after it alike: a
// Ctrl+Z pressed while it is under way waits, and once the change landed undoes it (not
// the edit before it), leaving it to Ctrl+Y.
TEST_F(LargeBranch, EveryChangeUnderWayHoldsTheKeysAfterIt) {
  struct Kind {
    const char* name;
    std::function<void()> start;  // returns once the change is under way
    std::function<void()> land;
  };
  const auto open_gate = [this] { gate->open(); };
  const Kind kinds[] = {
      {"a paste being built",
       [this] {
         editor.pastes.build = [gate = gate](std::string text, const std::atomic<bool>& cancelled) {
           gate->pass(cancelled);
           return outline_fragment(std::move(text), cancelled);
         };
         std::string outline = "Big\n";
         while (outline.size() <= kPasteAtOnceBytes) outline += "- item\n";
         select("Beta");
         h.paste(outline);
         ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
       },
       open_gate},
      {"a paste whose text is being read",
       [this] {
         h.clipboard().hold = true;
         h.clipboard().value = "Late";
         select("Beta");
         h.key(Key::V, Modifiers::cmd());
         ASSERT_TRUE(frames_until(h, [&] { return editor.paste_under_way(h.ctx()); }));
       },
       [this] { h.clipboard().finish_reads(); }},
      {"a duplicate of a large branch", [this] { command_on("One", Key::D); }, open_gate},
      {"a file being brought in",
       [this] {
         const NodeId beta = topic(map, "Beta");
         editor.inbox.run([inbox = platform::Inbox(editor.inbox), gate = gate, beta] {
           const std::atomic<bool> never{false};
           gate->pass(never);
           inbox.push({beta, platform::Incoming::File{"a.txt", "text/plain", {'a'}}});
         });
         ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
       },
       open_gate},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    restart();
    with_edits([&](Edits& e) { e.edit([&](MindMap& m) { (void)m.insert_child(m.root, std::nullopt, "Earlier"); }); });
    settle_all();
    const MindMap before = map;
    kind.start();
    h.key(Key::Z, Modifiers::cmd());
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(map, before) << "nothing acts before the change lands";
    kind.land();
    settle_all();
    EXPECT_EQ(map, before) << "the change alone is undone; the edit before it stays";
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(editor.history().redo_stack.size(), 1u);
    h.key(Key::Y, Modifiers::cmd());
    settle_all();
    EXPECT_NE(map, before) << "Ctrl+Y brings the change back";
    EXPECT_EQ(undo_steps(), 2u);
    h.clipboard().hold = false;
  }
}

TEST_F(LargeBranch, AChangeMadeMeanwhileStaysAndTheBranchStillGoes) {
  delete_one();
  // Another person's edit lands while the worker removes the branch from the map it had.
  map.node_mut(topic(map, "Beta"))->text = "Beta, renamed";
  gate->open();
  settle_layout();
  EXPECT_EQ(map.node(one), nullptr);
  EXPECT_EQ(map.nodes.size(), topics - kBranch);
  EXPECT_EQ(text_of(map, topic(map, "Beta, renamed")), "Beta, renamed");
  EXPECT_EQ(editor.selection.primary, two);
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(LargeBranch, AWayOutWaitsForTheRemovalAndAnExitLandsIt) {
  delete_one();
  // "Back to all maps" asked meanwhile (as the app asks for another map) is held.
  editor.leave(EditorAction::GoHome);
  for (int i = 0; i < 3; ++i) {
    h.frame();
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->action, EditorAction::GoHome);
  }
  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return result && result->action == EditorAction::GoHome; }));
  EXPECT_EQ(map.node(one), nullptr);

  // At exit no frame follows: the removal is waited for, and made in place when the map
  // changed since it started.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed meanwhile" : "unchanged");
    MindMap copy = map_with_a_large_branch();
    Editor other = Editor::create(copy.id, copy.root);
    auto held = std::make_shared<Gate>();
    other.branch_jobs.make = [held](BranchResult& out, std::span<const BranchStep> steps,
                                    const std::atomic<bool>& cancelled) {
      held->pass(cancelled);
      make_branch_steps(out, steps, cancelled);
    };
    other.selection.primary = topic(copy, "One");
    Edits edits = other.edits(copy);
    other.delete_selected(edits);
    ASSERT_TRUE(other.branch_jobs.under_way.has_value());
    if (changed) copy.node_mut(topic(copy, "Beta"))->text = "Beta, renamed";
    held->open();
    other.land_branch_job(edits, h.ctx());
    EXPECT_FALSE(other.branch_jobs.under_way.has_value());
    EXPECT_EQ(copy.nodes.size(), topics - kBranch);
    EXPECT_EQ(other.selection.primary, topic(copy, "Two"));
    EXPECT_EQ(text_of(copy, topic(copy, changed ? "Beta, renamed" : "Beta")), changed ? "Beta, renamed" : "Beta");
  }
}

// Ctrl+D on "One": while the worker copies the branch, the map stays as it is and a Tab
// with a letter typed after the key waits; then the copy stands just after "One",
// selected, and the Tab adds a child to it. Undo takes the child, then the copy in one step.
TEST_F(LargeBranch, ADuplicateGoesOnTheWorkerAndTheKeysAfterItActOnTheCopy) {
  command_on("One", Key::D);
  h.key(Key::Tab);
  h.type("x");
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_TRUE(editor.work_under_way()) << "a close waits for it";

  gate->open();
  settle_layout();
  h.key(Key::Enter);
  settle_layout();
  const std::span<const NodeId> under_alpha = map.children(topic(map, "Alpha"));
  ASSERT_EQ(under_alpha.size(), 3u);
  const NodeId copy = under_alpha[1];
  EXPECT_EQ(under_alpha[0], one);
  EXPECT_EQ(under_alpha[2], two);
  EXPECT_EQ(text_of(map, copy), "One");
  EXPECT_EQ(map.nodes.size(), topics + kBranch + 1);
  ASSERT_FALSE(map.children(copy).empty());
  EXPECT_EQ(text_of(map, map.children(copy).back()), "x");
  while (undo_steps() > 1) {
    h.key(Key::Z, Modifiers::cmd());
    settle_layout();
  }
  EXPECT_EQ(map.nodes.size(), topics + kBranch);
  h.key(Key::Z, Modifiers::cmd());
  settle_layout();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(map.node(copy), nullptr);
}

// Ctrl+C on "One" and Ctrl+V at once: nothing goes on the clipboard and nothing is said
// until the worker copied the branch; then the paste, which waited, reads what the copy
// put there and puts the whole branch under "One" (grafted on the paste's worker), as one
// undo step.
TEST_F(LargeBranch, ACopyIsSaidOnceMadeAndAPasteAfterItPastesTheBranch) {
  auto paste_gate = std::make_shared<Gate>();
  editor.pastes.prepare = [paste_gate](MindMap base, NodeId parent, const Fragment& fragment,
                                       const std::atomic<bool>& cancelled) {
    paste_gate->pass(cancelled);
    return prepare_paste(std::move(base), parent, fragment, cancelled);
  };
  const std::size_t writes = h.clipboard().writes.size();
  command_on("One", Key::C);
  h.key(Key::V, Modifiers::cmd());
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(h.clipboard().writes.size(), writes);
  EXPECT_TRUE(toast_texts().empty());
  EXPECT_EQ(map.nodes.size(), topics);

  gate->open();
  // The waiting Ctrl+V is taken in the frames after, and the kept branch grafted on the
  // paste's worker while the frames go on.
  ASSERT_TRUE(frames_until(h, [&] { return paste_gate->reached(); }));
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(toast_texts(), (std::vector<std::string>{"Copied", "Pasting…"}));
  paste_gate->open();
  settle_layout();
  ASSERT_EQ(h.clipboard().writes.size(), writes + 1);
  EXPECT_TRUE(h.clipboard().writes.back().starts_with("# One\n")) << h.clipboard().writes.back().substr(0, 40);
  ASSERT_FALSE(map.children(one).empty());
  const NodeId pasted = map.children(one).back();
  EXPECT_EQ(text_of(map, pasted), "One");
  EXPECT_EQ(map.children(pasted).size(), map.children(one).size() - 1);
  EXPECT_EQ(map.nodes.size(), topics + kBranch);
  EXPECT_EQ(editor.selection.primary, pasted);
  EXPECT_EQ(undo_steps(), 1u);
  h.key(Key::Z, Modifiers::cmd());
  settle_layout();
  EXPECT_EQ(map.nodes.size(), topics);
}

// The Ctrl+V of a kept large branch does nothing in its frame that grows with the branch:
// the clipboard's text (the copy's, megabytes at a large size) is handed to the paste's
// worker, which tells it from another text there. The comparison is held at a gate: the
// Ctrl+V's frame, and frames after it, end while it waits; then the kept branch lands
// whole, and a text that is not the copy's is read as an outline instead.
TEST_F(LargeBranch, TheCtrlVFrameOfAKeptBranchLeavesTheComparisonToTheWorker) {
  command_on("One", Key::C);
  gate->open();
  settle_layout();
  const std::string copied = h.clipboard().writes.back();
  ASSERT_GT(copied.size(), kPasteAtOnceBytes);
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the copy's text" : "another text");
    auto compared = std::make_shared<Gate>();
    editor.pastes.same = [compared](std::string_view pasted, std::string_view kept) {
      const std::atomic<bool> never{false};
      compared->pass(never);
      return same_text(pasted, kept);
    };
    if (!same) h.clipboard().value = "# Another\n" + copied.substr(copied.find('\n') + 1);
    const std::size_t before = map.nodes.size();
    select("Two");
    h.key(Key::V, Modifiers::cmd());
    // The frames go on while the comparison waits at its gate: no frame made it.
    ASSERT_TRUE(frames_until(h, [&] { return compared->reached(); }));
    EXPECT_TRUE(editor.pastes.building);
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(map.nodes.size(), before);
    compared->open();
    settle_layout();
    const std::span<const NodeId> children = map.children(topic(map, "Two"));
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(text_of(map, children[0]), same ? "One" : "Another");
    EXPECT_EQ(map.nodes.size(), before + kBranch);
    h.key(Key::Z, Modifiers::cmd());
    settle_layout();
  }
}

// Ctrl+X on "One": the branch goes and its text reaches the clipboard together, said
// "Cut" once both are done; one undo step brings it back.
TEST_F(LargeBranch, ACutIsSaidOnceTheBranchWentOnTheClipboard) {
  const std::size_t writes = h.clipboard().writes.size();
  command_on("One", Key::X);
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(h.clipboard().writes.size(), writes);
  EXPECT_TRUE(toast_texts().empty());

  gate->open();
  settle_layout();
  EXPECT_EQ(map.node(one), nullptr);
  EXPECT_EQ(map.nodes.size(), topics - kBranch);
  EXPECT_EQ(editor.selection.primary, two);
  ASSERT_EQ(h.clipboard().writes.size(), writes + 1);
  EXPECT_TRUE(h.clipboard().writes.back().starts_with("# One\n"));
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Cut"});
  EXPECT_EQ(undo_steps(), 1u);
  h.key(Key::Z, Modifiers::cmd());
  settle_layout();
  EXPECT_EQ(map.nodes.size(), topics);
}

// "Collapse all" and "Expand all" on a large branch read every topic of it and write
// most: made on the worker while the frames go on, the map as it was until the job lands,
// then every topic with children folded (or unfolded) as one undo step. In the frame, a
// million topics held it for almost two seconds.
TEST_F(LargeBranch, FoldingAllOfALargeBranchGoesOnTheWorker) {
  const auto folded_in_branch = [&] {
    std::size_t n = 0;
    for (const NodeId group : map.children(one)) n += map.node(group)->collapsed;
    return n;
  };
  const std::size_t groups = map.children(one).size();
  for (const bool folded : {true, false}) {
    SCOPED_TRACE(folded ? "collapse all" : "expand all");
    hold_jobs();
    const std::size_t steps = undo_steps();
    select("Alpha");
    with_edits([&](Edits& edits) { editor.set_folded_below(edits, folded); });
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(folded_in_branch(), folded ? 0u : groups) << "the map as it was meanwhile";
    EXPECT_EQ(undo_steps(), steps);
    EXPECT_TRUE(editor.work_under_way());
    gate->open();
    settle_layout();
    EXPECT_EQ(folded_in_branch(), folded ? groups : 0u);
    EXPECT_EQ(map.node(one)->collapsed, folded);
    EXPECT_EQ(map.node(topic(map, "Alpha"))->collapsed, folded);
    EXPECT_EQ(undo_steps(), steps + 1);
  }
}

// "Copy as text" of a large branch, and the toolbar's "Copy as Markdown" of the whole map,
// write every topic's text: written on the worker while the frames go on, nothing on the
// clipboard and nothing said meanwhile, then the outline of the branch (as if it were a
// map of its own) on the clipboard, said once, the map as it was and no undo step. At a
// million topics the frame of the click took half a minute.
TEST_F(LargeBranch, CopyingALargeBranchAsTextGoesOnTheWorker) {
  struct Case {
    const char* name;
    std::function<void()> click;
    std::function<NodeId()> top;
    const char* said;
  };
  const Case cases[] = {
      // What the bar's and the toolbar's items call.
      {"the bar's Copy as text",
       [this] { editor.copy_as_text(h.ctx(), map, topic(map, "Alpha"), "Copied as text"); },
       [this] { return topic(map, "Alpha"); }, "Copied as text"},
      {"the toolbar's Copy as Markdown", [this] { editor.copy_as_text(h.ctx(), map, map.root, "Copied as Markdown"); },
       [this] { return map.root; }, "Copied as Markdown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold_jobs();
    const std::size_t writes = h.clipboard().writes.size();
    const MindMap before = map;
    c.click();
    ASSERT_TRUE(editor.change_under_way(h.ctx())) << "copied in the frame of the click";
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.clipboard().writes.size(), writes);
    EXPECT_TRUE(toast_texts().empty());
    gate->open();
    settle_all();
    ASSERT_EQ(h.clipboard().writes.size(), writes + 1);
    const std::optional<MindMap> branch = map.focus_view(c.top());
    ASSERT_TRUE(branch.has_value());
    EXPECT_EQ(h.clipboard().writes.back(), library::to_markdown(*branch));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{c.said});
    EXPECT_EQ(map, before);
    EXPECT_EQ(undo_steps(), 0u);
    editor.end_toast(c.said);
  }
}

// "Sort A-Z" and "Sort Z-A" of a topic with more children than a frame can sort: sorted
// on the worker while the frames go on, the order as it was meanwhile, then sorted in one
// undo step, which one Ctrl+Z takes back.
TEST_F(LargeBranch, SortingManyChildrenGoesOnTheWorker) {
  // "Two" gets children named in falling order, more than are sorted in a frame.
  const NodeId parent = two;
  const std::size_t count = kBranchAtOnceTopics + 1;
  for (std::size_t i = count; i-- > 0;) {
    std::string name = std::to_string(i);
    (void)map.insert_child(parent, std::nullopt, "Leaf " + std::string(6 - name.size(), '0') + name);
  }
  settle_all();
  const std::vector<NodeId> falling(map.children(parent).begin(), map.children(parent).end());
  const std::vector<NodeId> rising(falling.rbegin(), falling.rend());
  struct Case {
    const char* action;
    bool descending;
    const std::vector<NodeId>& order;
  };
  const Case cases[] = {{"Sort A-Z", false, rising}, {"Sort Z-A", true, falling}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    hold_jobs();
    // From the other order, so that the sort changes it.
    const std::vector<NodeId> start(map.children(parent).begin(), map.children(parent).end());
    const std::size_t steps = undo_steps();
    select("Two");
    with_edits([&](Edits& edits) { editor.sort(edits, c.descending); });  // what the bar's item calls
    ASSERT_TRUE(editor.change_under_way(h.ctx())) << "sorted in the frame of the click";
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
    h.key(Key::Z, Modifiers::cmd());  // waits for the sort
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_TRUE(std::equal(start.begin(), start.end(), map.children(parent).begin(), map.children(parent).end()))
        << "the order as it was meanwhile";
    EXPECT_EQ(undo_steps(), steps);
    gate->open();
    settle_all();
    // The Ctrl+Z pressed meanwhile undid the sort, in one step.
    EXPECT_TRUE(std::equal(start.begin(), start.end(), map.children(parent).begin(), map.children(parent).end()));
    EXPECT_EQ(undo_steps(), steps);
    ASSERT_EQ(editor.history().redo_stack.size(), 1u);
    h.key(Key::Y, Modifiers::cmd());
    settle_all();
    EXPECT_TRUE(std::equal(c.order.begin(), c.order.end(), map.children(parent).begin(), map.children(parent).end()));
    EXPECT_EQ(undo_steps(), steps + 1);
  }
}

// A new edit after the large duplicate was undone lets go of the snapshot that held the
// copy (twice the branch): the frame hands it on to be freed, and keeps nothing back.
TEST_F(LargeBranch, SnapshotsANewEditLetsGoAreHandedOnInItsFrame) {
  gate->open();
  command_on("One", Key::D);
  settle_layout();
  h.key(Key::Z, Modifiers::cmd());
  settle_layout();
  ASSERT_EQ(editor.history().redo_stack.size(), 1u);
  select("Beta");
  h.key(Key::Tab);
  ASSERT_TRUE(frames_until(h, [&] { return editor.history().redo_stack.empty(); }));
  EXPECT_TRUE(editor.history().released.empty());
}

}  // namespace
}  // namespace vornalith::editor
