// The keyboard map through headless frames: redo before undo, the modifier rule of the
// bindings (extra Shift allowed, Ctrl never for a plain key), reordering at the ends of a
// sibling list, typing to start an edit, the zoom limits, the Escape cascade, Enter with
// nothing selected, the states in which map keys do not reach the map at all, and keys
// that reach the app faster than it paints acting as if each had a frame of its own,
// also when the shell takes them all between two paints, a step per batch.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/bar.hpp"
#include "app/render/render.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::children_text;
using testing::EditorFrames;
using testing::text_of;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

class Keys : public EditorFrames {
 protected:
  void SetUp() override { h.settle(); }

  void press(Key key, Modifiers mods = {}) {
    h.key(key, mods);
    h.settle();
  }
  // Commits a running edit, as a click elsewhere would, so that map keys apply again.
  void commit() {
    with_edits([&](Edits& e) { editor.commit_editing(e); });
    h.settle();
  }
};

TEST_F(Keys, RedoIsTriedBeforeUndo) {
  select("Beta");
  press(Key::B, Modifiers::cmd());
  ASSERT_TRUE(map.node(topic(map, "Beta"))->style.bold);
  ASSERT_EQ(undo_steps(), 1u);

  // Nothing to redo: Ctrl+Shift+Z still must not fall through to undo.
  press(Key::Z, Modifiers::cmd_shift());
  EXPECT_TRUE(map.node(topic(map, "Beta"))->style.bold);
  EXPECT_EQ(undo_steps(), 1u);

  press(Key::Z, Modifiers::cmd());
  EXPECT_FALSE(map.node(topic(map, "Beta"))->style.bold);
  press(Key::Y, Modifiers::cmd());
  EXPECT_TRUE(map.node(topic(map, "Beta"))->style.bold);
  press(Key::Z, Modifiers::cmd());
  press(Key::Z, Modifiers::cmd_shift());
  EXPECT_TRUE(map.node(topic(map, "Beta"))->style.bold);
}

TEST_F(Keys, ExtraShiftStillMatchesButCtrlStopsAPlainKey) {
  struct Case {
    const char* name;
    Key key;
    Modifiers mods;
    const char* alpha_children;  // Alpha's children after the key
    const char* root_children;
  };
  const Case cases[] = {
      {"Tab", Key::Tab, {}, "One,Two,", "Alpha,Beta"},
      {"Shift+Tab", Key::Tab, Modifiers::shift_only(), "One,Two,", "Alpha,Beta"},
      {"Insert", Key::Insert, {}, "One,Two,", "Alpha,Beta"},
      {"Enter", Key::Enter, {}, "One,Two", "Alpha,,Beta"},
      {"Shift+Enter", Key::Enter, Modifiers::shift_only(), "One,Two", "Alpha,,Beta"},
      {"Ctrl+Enter", Key::Enter, Modifiers::cmd(), "One,Two", "Alpha,Beta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map = testing::plan_map();
    editor = Editor::create(map.id, map.root);
    h.settle();
    select("Alpha");
    press(c.key, c.mods);
    EXPECT_EQ(children_text(map, topic(map, "Alpha")), c.alpha_children);
    EXPECT_EQ(children_text(map, map.root), c.root_children);
    // A topic that was added is being typed into.
    EXPECT_EQ(editor.interaction.editing.has_value(), std::string(c.root_children) != "Alpha,Beta" ||
                                                          std::string(c.alpha_children) != "One,Two");
  }
}

TEST_F(Keys, ReorderingStopsAtTheEndsWithoutAnUndoStep) {
  select("Two");
  press(Key::Down, Modifiers::alt_only());
  EXPECT_EQ(children_text(map, topic(map, "Alpha")), "One,Two");
  EXPECT_EQ(undo_steps(), 0u);
  // Alt+Down is not the plain Down arrow: the selection stays.
  EXPECT_EQ(editor.selection.primary, topic(map, "Two"));

  select("One");
  press(Key::Up, Modifiers::alt_only());
  EXPECT_EQ(children_text(map, topic(map, "Alpha")), "One,Two");
  EXPECT_EQ(undo_steps(), 0u);

  press(Key::Down, Modifiers::alt_only());
  EXPECT_EQ(children_text(map, topic(map, "Alpha")), "Two,One");
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Keys, TypingStartsAnEditButASpaceAloneFoldsInstead) {
  select("Alpha");
  h.type(" ");
  h.settle();
  EXPECT_FALSE(editor.interaction.editing);

  h.type("a");
  h.settle();
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_EQ(editor.interaction.editing->text, "a");
  EXPECT_EQ(editor.interaction.editing->old_text, "Alpha");
  commit();
  EXPECT_EQ(text_of(map, map.children(map.root)[0]), "a");

  // Space is the fold key of a topic with children.
  select("a");
  press(Key::Space);
  EXPECT_TRUE(map.node(topic(map, "a"))->collapsed);
  EXPECT_FALSE(editor.interaction.editing);
}

TEST_F(Keys, ZoomKeysStopAtTheLimits) {
  struct Case {
    float from;
    Key key;
    float to;
  };
  const Case cases[] = {
      {3.5f, Key::Equals, 4.0f},
      {3.5f, Key::Plus, 4.0f},
      {1.0f, Key::Equals, 1.2f},
      {0.16f, Key::Minus, 0.15f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    editor.view.zoom = c.from;
    editor.view.pan = {100, 50};
    press(c.key, Modifiers::cmd());
    EXPECT_FLOAT_EQ(editor.view.zoom, c.to);
    // About the centre of the region (500, 400): that point stays where it was.
    const ImVec2 centre_before{(500 - 100) / c.from, (400 - 50) / c.from};
    EXPECT_NEAR(editor.view.pan.x + centre_before.x * editor.view.zoom, 500, 0.01);
    EXPECT_NEAR(editor.view.pan.y + centre_before.y * editor.view.zoom, 400, 0.01);
  }
}

TEST_F(Keys, EscapeUndoesOneThingAtATime) {
  const NodeId alpha = topic(map, "Alpha");
  editor.view.focus = alpha;
  h.settle();
  editor.selection.primary = alpha;
  h.settle();
  map.node_mut(alpha)->link = "https://example.com";
  press(Key::K, Modifiers::cmd());
  EXPECT_EQ(editor.bar.mode, BarMode::Link);
  EXPECT_EQ(editor.bar.link_text, "https://example.com");

  press(Key::Escape);
  EXPECT_EQ(editor.bar.mode, BarMode::None);
  EXPECT_EQ(editor.bar.prev_mode, BarMode::Link);
  EXPECT_EQ(editor.selection.primary, alpha);

  press(Key::Escape);
  EXPECT_FALSE(editor.selection.primary);
  EXPECT_EQ(editor.view.focus, alpha);

  editor.view.fit_request = false;
  h.key(Key::Escape);
  h.frame();
  EXPECT_FALSE(editor.view.focus);
  EXPECT_TRUE(editor.view.fit_request);

  h.settle();
  press(Key::Escape);  // nothing left to undo
  EXPECT_FALSE(editor.selection.primary);
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Keys, EscapeClosesPanelsBeforeTouchingTheSelection) {
  select("Beta");
  editor.selection.extra = {topic(map, "One")};
  editor.search.open = true;
  editor.search.current = topic(map, "Beta");
  editor.share.open = true;
  press(Key::Escape);
  EXPECT_FALSE(editor.search.open);
  EXPECT_FALSE(editor.search.current);
  EXPECT_TRUE(editor.share.open);
  press(Key::Escape);
  EXPECT_FALSE(editor.share.open);
  press(Key::Escape);
  EXPECT_TRUE(editor.selection.extra.empty());
  EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
}

TEST_F(Keys, EnterWithNothingSelectedSelectsTheShownRoot) {
  const NodeId alpha = topic(map, "Alpha");
  editor.view.focus = alpha;
  editor.selection.primary.reset();
  h.settle();
  press(Key::Enter);
  EXPECT_EQ(editor.selection.primary, alpha);
  EXPECT_EQ(map.nodes.size(), 5u);
  EXPECT_EQ(undo_steps(), 0u);
  // The second Enter is the selected focus root's: a sibling of a focus root is its child.
  press(Key::Enter);
  EXPECT_EQ(children_text(map, alpha), "One,Two,");
}

TEST_F(Keys, DeleteWithAConnectionSelectedRemovesOnlyTheConnection) {
  const NodeId one = topic(map, "One");
  const NodeId beta = topic(map, "Beta");
  const ConnectionId c = *map.connect(one, beta);
  editor.selection.primary = beta;
  editor.selection.connection = c;
  press(Key::Delete);
  EXPECT_TRUE(map.connections.empty());
  EXPECT_TRUE(map.node(beta));
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Keys, CtrlFLeavesTypingForFind) {
  select("Beta");
  press(Key::F2);
  ASSERT_TRUE(editor.interaction.editing);
  h.type("Gamma");
  h.settle();
  // Any other shortcut while typing belongs to the field.
  press(Key::B, Modifiers::cmd());
  EXPECT_FALSE(map.node(topic(map, "Gamma"))->style.bold);
  press(Key::F, Modifiers::cmd());
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_TRUE(editor.search.open);
  // The search field took the keyboard focus once the bar slid in.
  EXPECT_FALSE(editor.search.focus_field);
  EXPECT_TRUE(h.ctx().text_field_focused());
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Gamma");
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Keys, MapKeysDoNothingWhileTheLightboxIsOpenOrAFieldHasFocus) {
  select("Beta");
  press(Key::B, Modifiers::cmd());
  ASSERT_EQ(undo_steps(), 1u);
  // The lightbox shows only while its topic has an image (here one that does not decode).
  map.node_mut(topic(map, "Beta"))->image = TopicImage{map.add_asset(Asset{"p.png", "image/png", {1, 2, 3}}), 10, 10};
  const MindMap before = map;

  auto try_map_keys = [&] {
    for (auto [key, mods] : {std::pair{Key::Z, Modifiers::cmd()}, std::pair{Key::Delete, Modifiers{}},
                             std::pair{Key::Left, Modifiers{}}, std::pair{Key::Escape, Modifiers{}}})
      press(key, mods);
    EXPECT_EQ(map, before);
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
  };

  {
    SCOPED_TRACE("lightbox");
    editor.files.lightbox = files::Lightbox{.topic = topic(map, "Beta")};
    try_map_keys();
    editor.files.lightbox.reset();
  }
  {
    SCOPED_TRACE("field");
    char buffer[64] = "note";
    h.set_ui([&](toolkit::Context& ctx) {
      // Drawn after the canvas, as the panels are: the keyboard map runs first.
      toolkit::testing::RootWindow root;
      result = editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
      ImGui::SetCursorScreenPos({10, 50});
      ImGui::InputText("##field", buffer, sizeof buffer);
    });
    h.settle();
    h.click_at({60, 60});
    ASSERT_TRUE(h.ctx().text_field_focused());
    select("Beta");
    try_map_keys();
  }
}

// Keys go to the focused control or nowhere: each of the editor's fields, focused by a
// press on it, takes what is typed, and the map behind it (whose selected topic takes
// typing as a rename and Delete as a removal) takes none of it.
TEST_F(Keys, KeysTypedIntoAFieldGoToItAndNeverToTheMap) {
  struct Case {
    const char* field;  // its accessible name
    std::function<void()> open;
    std::function<std::string()> text;  // what the field holds
  };
  const Case cases[] = {
      {"Search the map", [&] { press(Key::F, Modifiers::cmd()); }, [&] { return editor.search.query; }},
      {"Link URL", [&] { bar::choose(editor.bar, BarMode::Link, h.now()); }, [&] { return editor.bar.link_text; }},
      {"Topic note", [&] { bar::choose(editor.bar, BarMode::Note, h.now()); },
       [&] { return map.node(topic(map, "Beta"))->note; }},
      {"Version name",
       [&] {
         editor.version_history.open = true;
         editor.version_history.name_field = std::string();
       },
       [&] { return editor.version_history.name_field.value_or("(closed)"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    select("Beta");
    c.open();
    h.settle();
    const auto* field = h.find(c.field);
    ASSERT_TRUE(field);
    h.click_at(field->rect.center());
    h.settle();
    ASSERT_TRUE(h.ctx().text_field_focused());
    const std::string children = children_text(map, map.root);
    h.type("zq");
    press(Key::Backspace);
    press(Key::Delete);
    h.type(" w");
    h.settle();
    EXPECT_NE(c.text().find("z w"), std::string::npos) << c.text();
    EXPECT_EQ(text_of(map, topic(map, "Beta")), "Beta");
    EXPECT_EQ(children_text(map, map.root), children);
    EXPECT_FALSE(editor.interaction.editing);
    // Escape typed into each of these fields closes what it belongs to.
    press(Key::Escape);
    editor.version_history.open = false;
    editor.version_history.name_field.reset();
    editor.search.open = false;
    map.node_mut(topic(map, "Beta"))->note.clear();
    h.settle();
  }
}

// [Keys typed faster than frames]

// One step of a key sequence: a key (with modifiers), typed text, or letters typed as
// real keys (each letter's press, its text and its release, as a keyboard sends them).
struct Step {
  Key key = Key::None;
  Modifiers mods;
  std::string text;
  std::string letters;
};

// The map as a tree of texts, "Plan(Alpha(One,Two),Beta)", with the selection, the edit
// under way, the undo and redo depths and the selected topic's bold and italic flags.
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
  if (sel && map.node(*sel)) {
    out += map.node(*sel)->style.bold ? " bold" : "";
    out += map.node(*sel)->style.italic ? " italic" : "";
  }
  out += " editing=" + (editor.interaction.editing ? "'" + editor.interaction.editing->text + "'" : std::string("-"));
  out += " undo=" + std::to_string(editor.history().undo_stack.size());
  out += " redo=" + std::to_string(editor.history().redo_stack.size());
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
    if (!s.letters.empty()) {
      for (const char c : s.letters) {
        const auto key = static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
        h.key_down(key);
        h.type(std::string(1, c));
        h.key_up(key);
      }
    } else if (s.text.empty()) {
      h.key(s.key, s.mods);
    } else {
      h.type(s.text);
    }
  }
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      queue(s);
      h.settle();
    }
  }
};

// How a burst of keys reaches the app: all within one frame, as the shell takes them
// between two paints (a step per batch, typing whole), or a frame each.
enum class Delivery { OneFrame, InSteps, FrameEach };

// The state (state_of) of a rig of its own after `selected` is selected, `setup` is given a
// frame each, and `burst` reaches the app as `delivery` says.
std::string state_after(const char* selected, const std::vector<Step>& setup, const std::vector<Step>& burst,
                        Delivery delivery) {
  Rig rig;
  rig.h.settle();
  rig.editor.selection.primary = topic(rig.map, selected);
  rig.run(setup);
  if (delivery == Delivery::FrameEach) {
    rig.run(burst);
  } else {
    for (const Step& s : burst) rig.queue(s);
    if (delivery == Delivery::OneFrame) {
      rig.h.frame_with_all_queued();
    } else {
      rig.h.frame_in_steps();
    }
    rig.h.settle();
  }
  return state_of(rig.map, rig.editor);
}

// Whatever the frame rate, every key acts, in the order typed: a sequence that reaches
// the app between two frames ends as the same keys given a frame each.
TEST(KeysFasterThanFrames, EveryKeyOfOneFrameActsAsIfEachHadItsOwn) {
  const Step enter{Key::Enter}, tab{Key::Tab}, escape{Key::Escape}, del{Key::Delete};
  const Step undo{Key::Z, Modifiers::cmd()};
  struct Case {
    const char* what;
    const char* selected;           // the topic selected first
    std::vector<Step> setup;        // given a frame each, before the burst
    std::vector<Step> burst;        // reaches the app within one frame
    std::string expected;           // state_of afterwards
  };
  const std::vector<Case> cases = {
      {"Return Tab then typing: the text stays and the child gets the typing", "Alpha", {{.text = "First"}},
       {enter, tab, {.text = "Second"}, enter},
       "Plan(First(One,Two,Second),Beta) selected=Second editing=- undo=3 redo=0"},
      {"Tab then typing: the child gets the typing", "Alpha", {{.text = "First"}}, {tab, {.text = "Second"}, enter},
       "Plan(First(One,Two,Second),Beta) selected=Second editing=- undo=3 redo=0"},
      {"Tab Return: the text stays, the empty child goes", "Alpha", {{.text = "First"}}, {tab, enter},
       "Plan(First(One,Two),Beta) selected=First editing=- undo=1 redo=0"},
      {"Tab Tab: a child, then left empty and gone", "Beta", {}, {tab, tab},
       "Plan(Alpha(One,Two),Beta) selected=Beta editing=- undo=0 redo=0"},
      {"text then Tab: the typed text, then a child being edited", "Beta", {}, {{.text = "x"}, tab},
       "Plan(Alpha(One,Two),x()) selected= editing='' undo=2 redo=0"},
      {"Escape then text: the edit ends, the typing starts another", "Alpha", {{.text = "First"}},
       {escape, {.text = "y"}}, "Plan(y(One,Two),Beta) selected=y editing='y' undo=1 redo=0"},
      {"Delete Delete: two topics go", "Two", {}, {del, del},
       "Plan(Alpha,Beta) selected=Alpha editing=- undo=2 redo=0"},
      {"Ctrl+Z Ctrl+Z: two steps back", "Beta", {{Key::B, Modifiers::cmd()}, {Key::I, Modifiers::cmd()}},
       {undo, undo}, "Plan(Alpha(One,Two),Beta) selected=Beta editing=- undo=0 redo=2"},
      {"Return then typing: a sibling with the typed text", "Beta", {}, {enter, {.text = "New"}, enter},
       "Plan(Alpha(One,Two),Beta,New) selected=New editing=- undo=2 redo=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string one_frame = state_after(c.selected, c.setup, c.burst, Delivery::OneFrame);
    // As the shell takes them between two paints: a step per batch, typing runs whole.
    const std::string in_steps = state_after(c.selected, c.setup, c.burst, Delivery::InSteps);
    const std::string frame_each = state_after(c.selected, c.setup, c.burst, Delivery::FrameEach);
    EXPECT_EQ(one_frame, frame_each);
    EXPECT_EQ(in_steps, frame_each);
    EXPECT_EQ(frame_each, c.expected);
  }
}

// Keys that reach the editor together, as a fast typist or a tool typing into the window
// sends them: a Return that ends an edit or adds a sibling, then Tab Tab (a child, then
// left empty), then letters typed as real keys (each press with its text). Whether the
// burst comes in one frame or a frame each, every key acts on the selection that the
// key before it left: the typed text replaces the selected topic's text, never going
// into a child that the second Tab had already let go.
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
    const std::string one_frame = state_after("Alpha", c.setup, c.burst, Delivery::OneFrame);
    const std::string in_steps = state_after("Alpha", c.setup, c.burst, Delivery::InSteps);
    const std::string frame_each = state_after("Alpha", c.setup, c.burst, Delivery::FrameEach);
    EXPECT_EQ(one_frame, frame_each);
    EXPECT_EQ(in_steps, frame_each);
    EXPECT_TRUE(frame_each.starts_with(c.expected)) << frame_each;
  }
}

}  // namespace
}  // namespace vornalith::editor

namespace vornalith::editor {
namespace {

// A map laid out on a worker shows a spinner meanwhile, and nothing of it takes keys:
// Tab and the text typed then wait, in order, for the frame that shows the map.
TEST(KeysWhileAMapOpens, WaitForTheFrameThatShowsIt) {
  MindMap map = MindMap::create(1, "Big", 0);
  while (map.nodes.size() <= render::CanvasCache::kWorkerTopics + 100)
    (void)map.insert_child(map.root, std::nullopt, "Topic");
  Editor editor = Editor::create(map.id, map.root);
  const Palette palette = Palette::light();
  toolkit::testing::Harness h(
      [&](toolkit::Context& ctx) {
        toolkit::testing::RootWindow root;
        editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
      },
      toolkit::testing::HarnessOptions{.display_size = {1000, 800}});
  h.key(Key::Tab);
  h.type("Late");
  h.frame();
  ASSERT_TRUE(editor.canvas().layout().boxes.empty()) << "laid out in the frame: nothing waited";
  EXPECT_TRUE(h.ctx().keys_waiting());
  for (int i = 0; i < 10 && editor.canvas().layout().boxes.empty(); ++i) {
    ASSERT_TRUE(editor.canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
    h.settle();
  }
  h.key(Key::Enter);
  h.settle();
  std::vector<std::string> texts;
  for (const NodeId id : map.children(map.root)) texts.push_back(map.node(id)->text);
  EXPECT_EQ(texts.back(), "Late");
  EXPECT_FALSE(editor.interaction.editing);
}

// An editor on a flat map over the walk threshold (the root and its children, "First"
// first), its layout made: a change of its tree is laid out on the canvas's worker.
class KeysWhileALargeMapChanges : public ::testing::Test {
 protected:
  KeysWhileALargeMapChanges()
      : h([this](toolkit::Context& ctx) {
          toolkit::testing::RootWindow root;
          editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
        },
        toolkit::testing::HarnessOptions{.display_size = {1000, 800}}) {
    while (map.nodes.size() <= render::CanvasCache::kWorkerWalkTopics + 100)
      (void)map.insert_child(map.root, std::nullopt, "Topic");
    h.frame();
  }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(until_shown(first, true)); }

  // Frames, waiting for the worker between them, until `id` has a box or has none.
  void until_shown(NodeId id, bool shown) {
    for (int i = 0; i < 10 && (editor.canvas().layout().box(id) != nullptr) != shown; ++i) {
      ASSERT_TRUE(editor.canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
      h.settle();
    }
    ASSERT_EQ(editor.canvas().layout().box(id) != nullptr, shown);
  }
  // Frames until no layout is awaited and no input waits.
  void until_settled() {
    for (int i = 0; i < 20 && (h.queued() > 0 || editor.canvas().shows_earlier()); ++i) {
      ASSERT_TRUE(editor.canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
      h.settle();
    }
  }

  MindMap map = MindMap::create(1, "Big", 0);
  const NodeId first = *map.insert_child(map.root, std::nullopt, "First");
  Editor editor = Editor::create(map.id, map.root);
  const Palette palette = Palette::light();
  toolkit::testing::Harness h;
};

// On a map over the walk threshold a change of its tree is laid out on the worker: the
// frame of the Enter that adds a topic walks nothing here and shows the map as it was;
// the text typed right after waits and lands in the new topic, in order, once the new
// layout is taken over. A Delete and its undo go the same way, and a new root text.
TEST_F(KeysWhileALargeMapChanges, WaitForTheFrameThatShowsTheChange) {
  const std::size_t walks = editor.canvas().stats().walks_here;

  editor.selection.primary = first;
  h.key(Key::Enter);
  h.type("Beta");
  h.key(Key::Enter);
  h.frame();
  const NodeId added = map.children(map.root)[1];
  EXPECT_TRUE(editor.canvas().shows_earlier());
  EXPECT_EQ(editor.canvas().layout().box(added), nullptr);
  ASSERT_NO_FATAL_FAILURE(until_shown(added, true));
  EXPECT_EQ(map.node(added)->text, "Beta");
  EXPECT_FALSE(editor.interaction.editing);

  editor.selection.primary = added;
  h.key(Key::Delete);
  h.frame();
  EXPECT_EQ(map.node(added), nullptr);
  EXPECT_TRUE(editor.canvas().shows_earlier());
  ASSERT_NO_FATAL_FAILURE(until_shown(added, false));
  h.key(Key::Z, Modifiers::cmd());
  h.settle();
  ASSERT_NO_FATAL_FAILURE(until_shown(added, true));
  EXPECT_EQ(map.node(added)->text, "Beta");

  // The root's new width moves every topic: that too is laid out on the worker, while
  // its field takes the keys.
  editor.selection.primary = map.root;
  h.type("Renamed");
  h.key(Key::Enter);
  h.frame();
  ASSERT_NO_FATAL_FAILURE(until_settled());
  EXPECT_EQ(map.node(map.root)->text, "Renamed");
  EXPECT_FALSE(editor.interaction.editing);
  const render::MapLayout fresh = render::layout_map(h.ctx(), map, std::nullopt, palette);
  ASSERT_NE(editor.canvas().layout().box(map.root), nullptr);
  EXPECT_EQ(editor.canvas().layout().box(map.root)->w, fresh.box(map.root)->w);
  EXPECT_EQ(editor.canvas().layout().box(added)->x, fresh.box(added)->x);
  EXPECT_EQ(editor.canvas().stats().walks_here, walks);
}

// A topic added to a large map (a child by Tab, a sibling by Enter) shows each key typed
// into it in the frame after the key, while the map's new layout is still being made on
// the worker: it stands beside its parent or below its sibling with the field over it,
// which paints the typed text. It showed only once the whole map was laid out again
// (seconds at a million topics), the keys waiting meanwhile. Once that layout is taken
// over, the topic stands where it places it, with its text.
TEST_F(KeysWhileALargeMapChanges, AKeyTypedIntoANewTopicShowsInTheNextFrame) {
  const std::shared_ptr<render::LayoutWorkers>& workers = render::layout_workers(h.ctx());
  std::vector<std::string> painted;
  h.ctx().text().observe_paint([&](const toolkit::text::Galley& g) { painted.push_back(g.text()); });
  const Rect canvas{{0, 0}, {1000, 800}};
  for (const Key add : {Key::Tab, Key::Enter}) {
    SCOPED_TRACE(add == Key::Tab ? "a child" : "a sibling");
    workers->hold = true;  // the new layout stays under way until the keys are checked
    editor.selection.primary = first;
    // First in view, with room beside and below it.
    const LayoutBox& shown = *editor.canvas().layout().box(first);
    editor.view.pan = {300 - editor.view.zoom * shown.x, 300 - editor.view.zoom * shown.y};
    h.key(add);
    h.frame();
    ASSERT_TRUE(editor.interaction.editing);
    const NodeId added = editor.interaction.editing->node;
    ASSERT_NE(added, first);
    ASSERT_TRUE(editor.canvas().shows_earlier());
    std::string typed;
    for (const char* key : {"q", "r", "s"}) {
      typed += key;
      painted.clear();
      h.type(key);
      h.frame();
      EXPECT_TRUE(editor.canvas().shows_earlier()) << "the layout is still being made";
      EXPECT_EQ(editor.canvas().layout().box(added), nullptr);
      EXPECT_EQ(map.node(added)->text, typed);
      EXPECT_NE(std::find(painted.begin(), painted.end(), typed), painted.end()) << "the field shows the key";
      const auto* field = h.find("Topic text");
      ASSERT_NE(field, nullptr);
      EXPECT_TRUE(canvas.contains(field->rect.min) && canvas.contains(field->rect.max));
      // Beside First for a child, below it for a sibling, and over nothing it would hide.
      const LayoutBox& by = *editor.canvas().layout().box(first);
      const ImVec2 at = view::to_map(editor.view.transform(), field->rect.min);
      if (add == Key::Tab)
        EXPECT_GT(at.x, by.x + by.w);
      else
        EXPECT_GT(at.y, by.y + by.h);
    }
    workers->hold = false;
    h.key(Key::Enter);
    ASSERT_NO_FATAL_FAILURE(until_shown(added, true));
    ASSERT_NO_FATAL_FAILURE(until_settled());
    EXPECT_EQ(map.node(added)->text, typed);
    EXPECT_FALSE(editor.interaction.editing);
  }
  h.ctx().text().observe_paint({});
}

// A note typed while a peer changes the tree of a large map: the note's field stays over
// the map as it was laid out, and every key typed into it, before, during and after the
// worker's layout, is in the note.
TEST_F(KeysWhileALargeMapChanges, ANoteTypedMeanwhileKeepsEveryKey) {
  editor.selection.primary = first;
  h.settle();
  bar::choose(editor.bar, BarMode::Note, h.now());
  h.advance(1);
  h.settle();
  ASSERT_TRUE(h.ctx().text_field_focused());
  h.type("Ab");
  h.settle();
  (void)map.insert_child(map.root, std::nullopt, "From a peer");
  h.type("cd");
  h.frame();
  EXPECT_TRUE(editor.canvas().shows_earlier());
  h.type("ef");
  ASSERT_NO_FATAL_FAILURE(until_settled());
  h.type("gh");
  h.settle();
  EXPECT_EQ(map.node(first)->note, "Abcdefgh");
  EXPECT_TRUE(h.ctx().text_field_focused());
}

}  // namespace
}  // namespace vornalith::editor
