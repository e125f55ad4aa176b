// What the window shows while a change of a large map is under way: a command on a large
// branch made on its worker, then the new layout made on the canvas's worker. Both are
// held (the branch's at a gate, the layout's by the workers' hold), so the frames are
// known to run while each is under way. Until the picture shows the change, the selection
// ring and the context bar stay where they were and nothing is said about the change; a
// topic typed meanwhile stands where the new layout puts it; once the change shows, the
// selected topic is in view, clear of the bars and the toasts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/render/render.hpp"
#include "tests/app/editor/frames.hpp"
#include "tests/app/editor/gate.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::frames_until;
using testing::Gate;
using testing::topic;
using testing::vertices_in;
using toolkit::Rect;
using toolkit::input::Key;
using toolkit::input::Modifiers;

constexpr std::size_t kBranch = kBranchAtOnceTopics + 2'000;
const Rect kCanvas{{0, 0}, {1000, 800}};

// Fills the branch of `top` to `kBranch` topics with groups of a hundred leaves each, so
// that a group's band in its column is far taller than its box.
void grow(MindMap& map, NodeId top, const std::string& group_text, const std::string& leaf_text) {
  std::size_t made = 1;
  for (int i = 0; made < kBranch; ++i) {
    const NodeId group = *map.insert_child(top, std::nullopt, group_text + " " + std::to_string(i));
    ++made;
    for (int j = 0; j < 100 && made < kBranch; ++j, ++made) (void)map.insert_child(group, std::nullopt, leaf_text);
  }
}

// The plan map with "One" (first child of "Alpha", "Two" after it) heading a branch of
// over `kBranchAtOnceTopics` topics, and "Beta" another, so that the map stays large
// enough without the first for its layout to be made on the canvas's worker.
MindMap map_with_a_large_branch() {
  MindMap map = testing::plan_map();
  grow(map, testing::topic(map, "One"), "Group", "Leaf");
  grow(map, testing::topic(map, "Beta"), "Part", "Item");
  return map;
}

Rect grown(const Rect& r, float by) { return {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}}; }

bool meets(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

class UnderWay : public EditorFrames {
 protected:
  UnderWay() : EditorFrames(map_with_a_large_branch()) {
    // A colour nothing else paints, so that the ring is told from every other stroke.
    palette.accent = palette::rgb(0x12, 0xEF, 0x34);
  }
  void SetUp() override {
    gate = std::make_shared<Gate>();
    editor.branch_jobs.make = [gate = gate](BranchResult& out, std::span<const BranchStep> steps,
                                            const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      make_branch_steps(out, steps, cancelled);
    };
    settle_layout();
    one = topic(map, "One");
    two = topic(map, "Two");
  }
  void TearDown() override { hold_layouts(false); }

  void settle_layout() {
    ASSERT_TRUE(frames_until(h, [&] {
      return !editor.canvas().shows_earlier() && editor.canvas().layout().box(map.root) != nullptr &&
             !editor.branch_jobs.under_way && !editor.pastes.building;
    }));
  }
  // A key, and the frame that takes it.
  void press(Key key, Modifiers modifiers = {}) {
    h.key(key, modifiers);
    h.frame();
  }
  // Holds the canvas's layout worker at its next check, or lets it go.
  void hold_layouts(bool hold) { render::layout_workers(h.ctx())->hold = hold; }

  // The topic's box on screen in the layout the canvas has now.
  std::optional<Rect> on_screen(NodeId id) {
    const LayoutBox* box = editor.canvas().layout().box(id);
    if (box == nullptr) return std::nullopt;
    return editor.view.transform().to_screen(*box);
  }
  // Whether the last frame painted the selection ring around `rect`.
  bool ring_around(const Rect& rect) const { return vertices_in(grown(rect, 4), {palette.accent}) > 0; }
  std::optional<Rect> bar_rect() const {
    const auto* node = h.find("Context bar");
    return node ? std::optional<Rect>(node->rect) : std::nullopt;
  }
  bool any_toast_drawn() const {
    for (const Toast& t : editor.toasts())
      if (t.drawn) return true;
    return false;
  }

  std::shared_ptr<Gate> gate;
  NodeId one;
  NodeId two;
};

// Delete, Ctrl+X and Ctrl+D on "One": while the worker makes the command, and then while
// the canvas's worker lays out the map it made, the ring and the bar stay on "One" where
// they stood before the key; the frame that shows the change shows them on the topic it
// selected.
TEST_F(UnderWay, TheRingAndTheBarStayUntilTheChangeShows) {
  struct Case {
    const char* name;
    Key key;
    Modifiers modifiers;
  };
  const Case cases[] = {
      {"delete", Key::Delete, Modifiers{}},
      {"cut", Key::X, Modifiers::cmd()},
      {"duplicate", Key::D, Modifiers::cmd()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gate = std::make_shared<Gate>();
    editor.branch_jobs.make = [gate = gate](BranchResult& out, std::span<const BranchStep> steps,
                                            const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      make_branch_steps(out, steps, cancelled);
    };
    select("One");
    h.settle();
    const std::optional<Rect> ring = on_screen(one);
    const std::optional<Rect> bar = bar_rect();
    ASSERT_TRUE(ring.has_value());
    ASSERT_TRUE(bar.has_value()) << ring->min.x << "," << ring->min.y << " " << ring->max.x << "," << ring->max.y;
    ASSERT_TRUE(ring_around(*ring));

    const auto still_there = [&](const char* phase) {
      SCOPED_TRACE(phase);
      for (int i = 0; i < 3; ++i) {
        h.frame();
        EXPECT_TRUE(ring_around(*ring));
        const std::optional<Rect> now = bar_rect();
        ASSERT_TRUE(now.has_value());
        EXPECT_NEAR(now->min.x, bar->min.x, 1);
        EXPECT_NEAR(now->min.y, bar->min.y, 1);
      }
    };
    press(c.key, c.modifiers);
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
    still_there("the command under way");

    hold_layouts(true);
    gate->open();
    ASSERT_TRUE(frames_until(h, [&] { return !editor.branch_jobs.under_way; }));
    ASSERT_TRUE(editor.canvas().shows_earlier());
    still_there("its layout under way");

    hold_layouts(false);
    settle_layout();
    ASSERT_TRUE(editor.selection.primary.has_value());
    EXPECT_NE(*editor.selection.primary, one);
    const std::optional<Rect> selected = on_screen(*editor.selection.primary);
    ASSERT_TRUE(selected.has_value());
    EXPECT_TRUE(ring_around(*selected));
    EXPECT_TRUE(bar_rect().has_value());

    press(Key::Z, Modifiers::cmd());
    settle_layout();
    ASSERT_NE(map.node(one), nullptr);
    h.advance(kToastSeconds + 1);
    h.settle();
  }
}

// Ctrl+X on "One": "Cut" is said in the frame that shows the branch gone, not while the
// canvas still draws it.
TEST_F(UnderWay, ACutIsSaidOnlyOnceThePictureShowsIt) {
  gate->open();
  select("One");
  h.settle();
  hold_layouts(true);
  press(Key::X, Modifiers::cmd());
  ASSERT_TRUE(frames_until(h, [&] { return !editor.branch_jobs.under_way; }));
  ASSERT_EQ(map.node(one), nullptr);
  for (int i = 0; i < 5; ++i) {
    h.frame();
    ASSERT_TRUE(editor.canvas().shows_earlier());
    EXPECT_FALSE(any_toast_drawn());
    EXPECT_EQ(h.find("Cut"), nullptr);
  }
  hold_layouts(false);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!any_toast_drawn() && std::chrono::steady_clock::now() < give_up) {
    h.frame();
    if (any_toast_drawn()) break;
    EXPECT_TRUE(editor.canvas().shows_earlier()) << "the picture shows the change, and nothing is said";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(any_toast_drawn());
  EXPECT_FALSE(editor.canvas().shows_earlier());
  EXPECT_NE(h.find("Cut"), nullptr);
}

// The topic selected when a change lands is inside the canvas clear of the bars, and off
// the toasts: "Two" after a cut, coming from below the view across the toasts' column,
// and after Ctrl+Z of a large Delete, coming to the top edge under the map bar.
TEST_F(UnderWay, TheSelectedTopicLandsClearOfTheBarsAndTheToasts) {
  gate->open();
  // Where "Two" stands once "One" is gone, and with it.
  select("One");
  press(Key::X, Modifiers::cmd());
  settle_layout();
  ASSERT_EQ(map.node(one), nullptr);
  ASSERT_NE(editor.canvas().layout().box(two), nullptr);
  const LayoutBox without = *editor.canvas().layout().box(two);
  press(Key::Z, Modifiers::cmd());
  settle_layout();
  ASSERT_NE(map.node(one), nullptr);
  const LayoutBox with = *editor.canvas().layout().box(two);
  h.advance(kToastSeconds + 1);
  h.settle();
  ASSERT_TRUE(editor.toasts().empty());

  // The view that shows `box` centred across the canvas, its top edge at `top`.
  const auto place_view = [&](const LayoutBox& box, float top) {
    const float zoom = editor.view.zoom;
    editor.view.pan.x = kCanvas.center().x - (box.x + box.w / 2) * zoom;
    editor.view.pan.y = top - box.y * zoom;
  };
  const auto lands_clear = [&](const char* phase) {
    SCOPED_TRACE(phase);
    hold_layouts(false);
    ASSERT_TRUE(frames_until(h, [&] { return !editor.canvas().shows_earlier(); }));
    ASSERT_EQ(editor.selection.primary, two);
    const Rect r = *on_screen(two);
    EXPECT_GE(r.min.x, kCanvas.min.x + view::kKeepInset.x);
    EXPECT_LE(r.max.x, kCanvas.max.x - view::kKeepInset.x);
    EXPECT_GE(r.min.y, kCanvas.min.y + view::kKeepInset.y);
    EXPECT_LE(r.max.y, kCanvas.max.y - view::kKeepInset.y);
    for (const Toast& t : editor.toasts()) {
      const auto* toast = h.find(t.text);
      ASSERT_NE(toast, nullptr) << t.text;
      EXPECT_FALSE(meets(r, toast->rect)) << "under the toast " << t.text;
    }
  };

  select("One");
  h.settle();
  place_view(without, kCanvas.max.y + 300);  // below the view
  h.settle();
  hold_layouts(true);
  press(Key::X, Modifiers::cmd());
  ASSERT_TRUE(frames_until(h, [&] { return !editor.branch_jobs.under_way && editor.canvas().shows_earlier(); }));
  lands_clear("after the cut");
  EXPECT_FALSE(editor.toasts().empty());

  press(Key::Z, Modifiers::cmd());
  settle_layout();
  select("One");
  press(Key::Delete);
  settle_layout();
  ASSERT_EQ(editor.selection.primary, two);
  place_view(with, kCanvas.min.y + 10);  // in view, under the map bar
  h.settle();
  hold_layouts(true);
  press(Key::Z, Modifiers::cmd());
  ASSERT_TRUE(frames_until(h, [&] { return editor.canvas().shows_earlier(); }));
  lands_clear("after the deletion was undone");
}

// A topic added and typed into while the new layout is made elsewhere stands where that
// layout puts it, and the frame that shows the layout shows it there with its field.
TEST_F(UnderWay, ATopicTypedBeforeItsLayoutStandsWhereItWillGo) {
  struct Case {
    const char* selected;
    Key key;
    bool toast = false;  // a toast shows, and the topic's place is under it
  };
  const Case cases[] = {
      {"One", Key::Tab},              // the last child, under a column of tall bands
      {"Group 3", Key::Enter},        // a sibling among tall bands
      {"Two", Key::Tab},              // the first child of a leaf
      {"Beta", Key::Enter},           // a sibling among the root's children
      {"Group 7", Key::Enter, true},  // brought into view from below the canvas, off the toast
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    select(c.selected);
    h.settle();
    if (c.toast) {
      editor.toast(h.ctx(), "Copied");
      const LayoutBox& box = *editor.canvas().layout().box(topic(map, c.selected));
      editor.view.pan.x = kCanvas.center().x - (box.x + box.w / 2) * editor.view.zoom;
      editor.view.pan.y = kCanvas.max.y - 40 - box.y * editor.view.zoom;
      h.settle();
      ASSERT_NE(h.find("Copied"), nullptr);
    }
    hold_layouts(true);
    h.key(c.key);
    h.type("Somewhere new");
    for (int i = 0; i < 4; ++i) h.frame();
    ASSERT_TRUE(editor.canvas().shows_earlier());
    ASSERT_TRUE(editor.interaction.editing.has_value());
    const NodeId added = editor.interaction.editing->node;
    ASSERT_EQ(editor.canvas().layout().box(added), nullptr);
    ASSERT_TRUE(editor.interaction.editing->field.has_value());
    const Rect waiting = *editor.interaction.editing->field;  // map coordinates
    const auto* shown = h.find("Topic text");
    ASSERT_NE(shown, nullptr);
    const Rect waiting_on_screen = shown->rect;
    if (c.toast) {
      const auto* toast = h.find("Copied");
      ASSERT_NE(toast, nullptr);
      EXPECT_FALSE(meets(waiting_on_screen, toast->rect));
    }

    hold_layouts(false);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    do {
      h.frame();
      const auto* field = h.find("Topic text");
      ASSERT_NE(field, nullptr) << "a frame without the topic's field";
      EXPECT_TRUE(meets(field->rect, kCanvas)) << "a frame with the field out of view";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (editor.canvas().shows_earlier() && std::chrono::steady_clock::now() < give_up);
    h.frame();
    ASSERT_NE(editor.canvas().layout().box(added), nullptr);
    ASSERT_TRUE(editor.interaction.editing.has_value());
    const Rect landed = *editor.interaction.editing->field;
    EXPECT_NEAR(waiting.min.x, landed.min.x, 1);
    EXPECT_NEAR(waiting.min.y, landed.min.y, 1);
    EXPECT_NEAR(waiting.max.y, landed.max.y, 1);
    // Nor does the view move when it lands.
    const auto* field = h.find("Topic text");
    ASSERT_NE(field, nullptr);
    EXPECT_NEAR(field->rect.min.x, waiting_on_screen.min.x, 1);
    EXPECT_NEAR(field->rect.min.y, waiting_on_screen.min.y, 1);

    press(Key::Escape);
    settle_layout();
    for (int i = 0; i < 4 && map.node(added) != nullptr; ++i) {
      press(Key::Z, Modifiers::cmd());
      settle_layout();
    }
    ASSERT_EQ(map.node(added), nullptr);
  }
}

// A new layout of the large map being made on the canvas's worker is a change under way
// like a paste or a branch job: a press on the toolbar's Undo and a press on the canvas
// made meanwhile wait for it, then act in the order they were made. The press on the
// canvas was dropped, and the Undo acted at once on a map the picture did not show yet.
// The Undo changes the tree again, laid out on the worker in turn: the press after it
// waits for that layout too (it was dropped by the frame that found the layout to wait
// for). Keys wait for a layout as before (keys_test.cpp).
TEST_F(UnderWay, PressesAndKeysWaitForALayoutAndActInOrder) {
  gate->open();
  select("Two");
  h.settle();
  const ImVec2 pan = editor.view.pan;
  const float zoom = editor.view.zoom;
  const auto* undo = h.find("Undo");
  ASSERT_NE(undo, nullptr);
  const ImVec2 undo_at = undo->rect.center();
  // Where the press goes: on a topic other than the selected one in the picture that the
  // Delete and the Undo leave, as a run without the hold shows it (the same map,
  // selection and view give the same picture).
  press(Key::Delete);
  settle_layout();
  ASSERT_TRUE(h.click("Undo"));
  settle_layout();
  ASSERT_NE(map.node(two), nullptr);
  std::optional<std::pair<ImVec2, NodeId>> target;
  const Rect clear{{150, 150}, {850, 650}};  // inside the canvas, clear of the bars
  for (const auto& [id, node] : map.nodes) {
    const std::optional<Rect> r = on_screen(id);
    if (!target && r && id != editor.selection.primary && clear.contains(r->min) && clear.contains(r->max))
      target = {r->center(), id};
  }
  ASSERT_TRUE(target) << "no topic to press in view";
  h.advance(kToastSeconds + 1);
  editor.view.pan = pan;
  editor.view.zoom = zoom;
  select("Two");
  h.settle();

  hold_layouts(true);
  press(Key::Delete);  // a topic of its own: made in the frame, laid out on the worker
  ASSERT_EQ(map.node(two), nullptr);
  ASSERT_TRUE(editor.canvas().shows_earlier());
  const std::optional<NodeId> selected_before = editor.selection.primary;
  ASSERT_TRUE(selected_before.has_value());
  const std::size_t steps = undo_steps();
  h.move(undo_at);
  h.press();
  h.release();
  h.move(target->first);
  h.press();
  h.release();
  for (int i = 0; i < 12; ++i) {
    h.frame();
    ASSERT_TRUE(editor.canvas().shows_earlier());
  }
  EXPECT_EQ(map.node(two), nullptr) << "the Undo waits for the layout";
  EXPECT_EQ(undo_steps(), steps);
  EXPECT_EQ(editor.selection.primary, selected_before) << "the press waits for the layout";

  hold_layouts(false);
  // Frame by frame: the first frames in which the Undo and the press acted.
  std::optional<int> undone, selected;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (int frame = 0; !selected && std::chrono::steady_clock::now() < give_up; ++frame) {
    h.frame();
    if (!undone && map.node(two) != nullptr) undone = frame;
    if (!selected && editor.selection.primary == target->second) selected = frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(undone) << "the Undo was dropped";
  ASSERT_TRUE(selected) << "the press on the canvas was dropped, or went elsewhere";
  EXPECT_LT(*undone, *selected) << "the press acted before the Undo";
  settle_layout();
  EXPECT_NE(map.node(two), nullptr);
}

// A way out asked while the layout is made waits for it as for any change under way, and
// is taken once it lands, in a frame that asks for the next (the screen it leads to); the
// window's close does not wait for a picture (it waits only for changes of the map, which
// the layout is not).
TEST_F(UnderWay, AWayOutWaitsForALayoutAndTheCloseDoesNot) {
  gate->open();
  select("Two");
  h.settle();
  hold_layouts(true);
  press(Key::Delete);
  ASSERT_TRUE(editor.canvas().shows_earlier());
  EXPECT_FALSE(editor.work_under_way());
  editor.leave(EditorAction::GoHome);
  for (int i = 0; i < 3; ++i) {
    h.frame();
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->action, EditorAction::GoHome);
  }
  hold_layouts(false);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!(result && result->action == EditorAction::GoHome) && std::chrono::steady_clock::now() < give_up) {
    h.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(result && result->action == EditorAction::GoHome);
  // Made, though perhaps not yet taken over by a frame: the worker may end within the frame.
  EXPECT_FALSE(editor.canvas().layout_under_way());
  // The frame that shows where the way out leads is asked for: no input is left to ask
  // for it, and the window would go on showing the map until the next event.
  EXPECT_TRUE(h.ctx().repaint().due(h.now()));
}

}  // namespace
}  // namespace vornalith::editor
