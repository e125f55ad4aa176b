// Clicks on the canvas through headless frames: Command- and Shift-click selection, which
// connection the pointer hits (nearer wins, none from 8 points, never through a topic),
// double clicks on empty canvas, on a connection and on a file badge, the fold knob, and
// click-to-connect (its refusals, and a source that vanished ending the mode silently).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/platform/platform.hpp"
#include "app/render/render.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::topic;
using toolkit::input::Key;

class Pointer : public EditorFrames {
 protected:
  explicit Pointer(MindMap m = testing::plan_map()) : EditorFrames(std::move(m)) { h.settle(); }

  ImVec2 centre(NodeId id) {
    const LayoutBox* box = editor.canvas().layout().box(id);
    EXPECT_NE(box, nullptr);
    return box ? editor.view.transform().to_screen(*box).center() : ImVec2{};
  }
  ImVec2 centre(std::string_view text) { return centre(topic(map, text)); }
  // A point of the canvas away from every topic and panel.
  ImVec2 empty() { return {centre(map.root).x, 700}; }

  // A single click: long enough after the last one not to make a double click.
  void click(ImVec2 p, std::optional<Key> held = std::nullopt) {
    h.advance(1);
    if (held) h.key_down(*held);
    h.click_at(p);
    if (held) {
      h.key_up(*held);
      h.settle();
    }
  }
  void double_click(ImVec2 p) {
    h.advance(1);
    h.move(p);
    h.press();
    h.release();
    h.press();
    h.release();
    h.settle();
  }
  std::vector<NodeId> selected() const { return editor.selection.topics(); }
  std::vector<NodeId> ids(std::initializer_list<std::string_view> texts) const {
    std::vector<NodeId> out;
    for (std::string_view t : texts) out.push_back(topic(map, t));
    return out;
  }
};

TEST_F(Pointer, CommandAndShiftClicks) {
  const NodeId alpha = topic(map, "Alpha");
  map.insert_child(alpha, std::nullopt, "Three");
  map.insert_child(alpha, std::nullopt, "Four");
  h.settle();

  struct Case {
    const char* name;
    std::optional<std::string_view> before;  // the primary selection before the click
    std::string_view clicked;
    Key held;
    std::vector<std::string_view> after;  // extra in order, then primary
  };
  const std::vector<Case> cases{
      {"command on the only selected topic", "Beta", "Beta", Key::LeftCtrl, {}},
      {"command adds, the old primary joins extra", "Beta", "One", Key::LeftCtrl, {"Beta", "One"}},
      {"command on the root selects only it", "Beta", "Plan", Key::LeftCtrl, {"Plan"}},
      {"shift on the root selects only it", "Beta", "Plan", Key::LeftShift, {"Plan"}},
      {"shift three siblings below", "One", "Four", Key::LeftShift, {"One", "Two", "Three", "Four"}},
      {"shift upward keeps child order", "Four", "Two", Key::LeftShift, {"Three", "Four", "Two"}},
      {"shift under another parent toggles", "Beta", "Two", Key::LeftShift, {"Beta", "Two"}},
      {"shift with nothing selected", std::nullopt, "Two", Key::LeftShift, {"Two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor.selection = {};
    if (c.before) select(*c.before);
    h.settle();
    click(centre(c.clicked), c.held);
    std::vector<NodeId> want;
    for (std::string_view t : c.after) want.push_back(topic(map, t));
    EXPECT_EQ(selected(), want);
  }
  // A plain click selects the topic alone.
  click(centre("One"));
  EXPECT_EQ(selected(), ids({"One"}));
}

TEST_F(Pointer, KnobFoldsAndUnfoldsWithUndo) {
  const NodeId alpha = topic(map, "Alpha");
  const std::optional<ImVec2> knob = render::knob_center(map, editor.canvas().layout(), alpha);
  ASSERT_TRUE(knob);
  click(editor.view.transform().to_screen(*knob));
  EXPECT_TRUE(map.node(alpha)->collapsed);
  EXPECT_EQ(undo_steps(), 1u);
  h.settle();
  click(editor.view.transform().to_screen(*render::knob_center(map, editor.canvas().layout(), alpha)));
  EXPECT_FALSE(map.node(alpha)->collapsed);
  EXPECT_EQ(undo_steps(), 2u);
}

// Two straight connections 11 layout units apart between floating topics, below the tree.
MindMap parallel_map() {
  MindMap map = testing::plan_map();
  const std::vector<std::pair<std::string, FloatPos>> loose{
      {"L1", {-300, 300}}, {"R1", {300, 300}}, {"L2", {-300, 311}}, {"R2", {300, 311}}};
  std::vector<NodeId> ids;
  for (const auto& [text, pos] : loose) {
    const NodeId id = *map.insert_child(map.root, std::nullopt, text);
    map.node_mut(map.root)->children.pop_back();
    map.node_mut(id)->parent.reset();
    map.node_mut(id)->float_pos = pos;
    ids.push_back(id);
  }
  for (std::size_t i : {0u, 2u}) {
    const ConnectionId c = *map.connect(ids[i], ids[i + 1]);
    for (Connection& k : map.connections)
      if (k.id == c) k.curvature = 0;
  }
  return map;
}

class Connections : public Pointer {
 protected:
  Connections() : Pointer(parallel_map()) {
    editor.view.zoom = 1;
    h.settle();
  }
  // The middle sample of a connection's path on screen.
  ImVec2 middle(std::size_t index) {
    return (*render::connection_path_with(editor.canvas().layout().boxes, editor.view.transform(),
                                          map.connections[index], std::nullopt))[20];
  }
};

TEST_F(Connections, NearerConnectionWinsAndNoneFromEightPoints) {
  const ConnectionId first = map.connections[0].id;
  const ConnectionId second = map.connections[1].id;
  const ImVec2 a = middle(0);
  ASSERT_NEAR(middle(1).y - a.y, 11 * editor.view.zoom, 0.01);
  ASSERT_FLOAT_EQ(editor.view.zoom, 1);

  struct Case {
    float dy;  // from the first connection's middle, toward the second
    std::optional<ConnectionId> hit;
  };
  const std::vector<Case> cases{{5, first}, {6, second}, {-7.5f, first}, {-8, std::nullopt}, {19, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dy);
    editor.selection = {};
    click({a.x, a.y + c.dy});
    EXPECT_EQ(editor.selection.connection, c.hit);
    if (c.hit) {
      EXPECT_FALSE(editor.selection.primary);
    }
  }
}

TEST_F(Connections, TopicOverAConnectionWins) {
  // The second connection leaves L2 from its box: at L2's centre the path runs under it.
  const NodeId l2 = topic(map, "L2");
  const ImVec2 p = centre(l2);
  click(p);
  EXPECT_EQ(editor.selection.primary, l2);
  EXPECT_FALSE(editor.selection.connection);
}

TEST_F(Connections, DoubleClickOnAConnectionOnlySelectsIt) {
  const std::size_t topics = map.nodes.size();
  double_click(middle(0));
  EXPECT_EQ(editor.selection.connection, map.connections[0].id);
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_FALSE(editor.interaction.editing);
}

TEST_F(Pointer, DoubleClickOnEmptyCanvasAddsAChildOfTheRoot) {
  select("Two");
  h.settle();
  double_click(empty());
  ASSERT_TRUE(editor.interaction.editing);
  const NodeId added = editor.interaction.editing->node;
  EXPECT_EQ(map.parent(added), map.root);
  EXPECT_EQ(map.children(map.root).back(), added);
  EXPECT_EQ(editor.selection.primary, added);
}

TEST_F(Pointer, DoubleClickOnATopicStartsEditingIt) {
  double_click(centre("Beta"));
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_EQ(editor.interaction.editing->node, topic(map, "Beta"));
}

class Badges : public Pointer {
 protected:
  Badges() {
    Node* beta = map.node_mut(topic(map, "Beta"));
    beta->attachments.push_back({1, "a.txt", "text/plain", 3});
    beta->attachments.push_back({2, "b.txt", "text/plain", 3});
    beta->note = "A note";
    h.settle();
  }
  ImVec2 badge(render::Badge which) {
    for (const auto& [b, rect] : render::badge_rects(h.ctx(), map, editor.canvas().layout(), editor.view.transform(),
                                                     topic(map, "Beta"), palette))
      if (b == which) return rect.center();
    ADD_FAILURE() << "no such badge";
    return {};
  }
  bool open_on(std::size_t index) {
    const auto& p = editor.files.popover;
    return p && p->open && p->topic == topic(map, "Beta") && p->index == index;
  }
};

TEST_F(Badges, FileBadgeClicksToggleAndMoveThePopover) {
  const render::Badge first{render::Badge::File, 0};
  const render::Badge second{render::Badge::File, 1};
  click(badge(first));
  EXPECT_TRUE(open_on(0));
  EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
  click(badge(second));
  EXPECT_TRUE(open_on(1));
  click(badge(second));
  EXPECT_FALSE(open_on(1));

  // A double click runs the badge twice: open, then closed; the topic is not edited.
  double_click(badge(first));
  EXPECT_FALSE(open_on(0));
  EXPECT_FALSE(editor.interaction.editing);

  // Any other click closes it.
  click(badge(first));
  EXPECT_TRUE(open_on(0));
  click(empty());
  EXPECT_FALSE(open_on(0));
}

TEST_F(Badges, ABadgeOnAnUnselectedTopicOpensItsToolInOneClick) {
  // The click selects the topic and opens the badge's tool; a second click on the same
  // badge closes it again with a back slide.
  struct Case {
    render::Badge badge;
    BarMode mode;
  };
  const std::vector<Case> cases{{{render::Badge::Note, 0}, BarMode::Note},
                                {{render::Badge::Comments, 1}, BarMode::Comments},
                                {{render::Badge::MoreFiles, 2}, BarMode::Attachments}};
  Node* beta = map.node_mut(topic(map, "Beta"));
  beta->attachments.push_back({3, "c.txt", "text/plain", 3});
  beta->attachments.push_back({4, "d.txt", "text/plain", 3});
  beta->comments.push_back({"Hi", 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    select("Alpha");
    h.settle();
    click(badge(c.badge));
    EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
    EXPECT_EQ(editor.bar.mode, c.mode);
    h.advance(1);
    h.settle();
    EXPECT_EQ(editor.bar.mode, c.mode);
    EXPECT_NE(h.find("Back"), nullptr);
    click(badge(c.badge));
    EXPECT_EQ(editor.bar.mode, BarMode::None);
    EXPECT_EQ(editor.bar.prev_mode, c.mode);
  }
}

TEST_F(Pointer, LinkBadgeOpensWebLinksAndToastsRefusals) {
  map.node_mut(topic(map, "Beta"))->link = "https://example.com/";
  h.settle();
  const auto link_badge = [&] {
    return render::badge_rects(h.ctx(), map, editor.canvas().layout(), editor.view.transform(), topic(map, "Beta"),
                               palette)
        .front()
        .second.center();
  };
  click(link_badge());
  EXPECT_EQ(h.launcher().opened_urls, std::vector<std::string>{"https://example.com/"});
  map.node_mut(topic(map, "Beta"))->link = "file:///etc/passwd";
  h.settle();
  click(link_badge());
  EXPECT_EQ(h.launcher().opened_urls.size(), 1u);
  ASSERT_FALSE(editor.toasts().empty());
  EXPECT_EQ(editor.toasts().back().text, platform::kRefusedLink);
}

TEST_F(Pointer, ClickToConnect) {
  const NodeId beta = topic(map, "Beta");
  const NodeId two = topic(map, "Two");
  const auto arm = [&](NodeId from) {
    editor.interaction.connect_from = from;
    h.settle();
  };

  arm(beta);
  click(centre(beta));
  EXPECT_FALSE(editor.interaction.connect_from);
  ASSERT_FALSE(editor.toasts().empty());
  EXPECT_EQ(editor.toasts().back().text, "Cannot connect a topic to itself.");
  EXPECT_TRUE(map.connections.empty());

  arm(beta);
  click(centre(two));
  ASSERT_EQ(map.connections.size(), 1u);
  EXPECT_EQ(editor.selection.connection, map.connections[0].id);
  EXPECT_FALSE(editor.selection.primary);
  EXPECT_EQ(undo_steps(), 1u);

  arm(beta);
  click(centre(two));
  EXPECT_EQ(editor.toasts().back().text, "These topics are already connected.");
  EXPECT_EQ(map.connections.size(), 1u);

  // On empty canvas the click only leaves the mode.
  // No toast comes: the newest stays the newest until the older ones expire.
  const Toast newest = editor.toasts().back();
  const auto no_new_toast = [&] { return editor.toasts().empty() || editor.toasts().back() == newest; };
  arm(beta);
  click(empty());
  EXPECT_FALSE(editor.interaction.connect_from);
  EXPECT_TRUE(no_new_toast());
  EXPECT_EQ(undo_steps(), 1u);

  // A source that vanished since the mode began ends it silently, the map unchanged.
  const NodeId gone = *map.insert_child(map.root, std::nullopt, "Gone");
  map.remove(gone);
  const MindMap before = map;
  arm(gone);
  click(centre(two));
  EXPECT_FALSE(editor.interaction.connect_from);
  EXPECT_TRUE(no_new_toast());
  EXPECT_EQ(map, before);
}

}  // namespace
}  // namespace vornalith::editor
