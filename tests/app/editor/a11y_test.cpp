// The canvas's accessibility nodes, read from the recorder after headless editor frames:
// topic names as shown (numbers, emoji, trimming), fold knobs, file badges and images,
// connections, what scrolling out of view removes and what it keeps, stable ids; and
// the naming entry's three forms of a name.
#include "app/editor/editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/a11y.hpp"
#include "app/media/codec.hpp"
#include "core/unicode.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::editor {
namespace {

using a11y::Role;
using toolkit::Context;
using toolkit::a11y_recorder::Node;
using toolkit::testing::Harness;
using toolkit::testing::HarnessOptions;

NodeId add(MindMap& map, NodeId parent, std::string text) { return *map.insert_child(parent, std::nullopt, std::move(text)); }

// An editor over `map` with a fixed view (zoom 1, the origin in the canvas's middle),
// its frames run over a 1000 x 800 display.
class CanvasNodes : public ::testing::Test {
 protected:
  CanvasNodes() : h([this](Context& ctx) { run(ctx); }, HarnessOptions{.display_size = {1000, 800}}) {}

  void run(Context& ctx) {
    toolkit::testing::RootWindow root;
    (void)editor->ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
  }

  // Opens the editor on `map` and runs a frame; a map over the canvas's threshold, whose
  // layout is made on a worker, gets frames until it shows.
  void open(ImVec2 pan = {500, 400}, float zoom = 1) {
    editor = Editor::create(map.id, map.root);
    editor->view.fit_request = false;
    editor->view.pan = pan;
    editor->view.zoom = zoom;
    h.frame();
    for (int i = 0; i < 10 && map.nodes.size() > render::CanvasCache::kWorkerTopics &&
                    editor->canvas().layout().boxes.empty();
         ++i) {
      ASSERT_TRUE(editor->canvas().wait_for_worker(std::chrono::minutes(5)));  // against a hang
      h.frame();
    }
  }

  // The last frame's nodes whose name starts with `prefix`, in the order made.
  std::vector<const Node*> nodes(std::string_view prefix) {
    std::vector<const Node*> out;
    for (const Node& n : h.ctx().a11y().nodes())
      if (n.name.starts_with(prefix)) out.push_back(&n);
    return out;
  }
  std::vector<std::string> names(std::string_view prefix) {
    std::vector<std::string> out;
    for (const Node* n : nodes(prefix)) out.push_back(n->name);
    std::sort(out.begin(), out.end());
    return out;
  }
  const Node* find(std::string_view name) { return h.ctx().a11y().find(name); }
  Rect screen_box(NodeId id) const { return editor->view.transform().to_screen(*editor->canvas().layout().box(id)); }

  MindMap map = MindMap::create(3, "Plan", 0);
  Palette palette = Palette::light();
  std::optional<Editor> editor;
  Harness h;
};

// [SECTION] Topics

TEST_F(CanvasNodes, TopicsAreNamedAsShownWithNumberAndEmojiTrimmed) {
  map.node_mut(map.root)->numbered = true;
  add(map, map.root, "First");
  const NodeId second = add(map, map.root, "Text ");
  map.node_mut(second)->style.icon = "🙂";
  open();

  const Node* node = find("Topic: 2. 🙂 Text");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role, Role::Button);
  EXPECT_TRUE(node->enabled);
  EXPECT_EQ(node->rect, screen_box(second));
  EXPECT_NE(find("Topic: 1. First"), nullptr);
  EXPECT_NE(find("Topic: Plan"), nullptr);  // the root has no parent, so no number
}

// Every topic node reads as the painted text: "Topic: " and render::display_text
// trimmed, across numbering, emoji and blank or padded texts.
TEST_F(CanvasNodes, EveryTopicNameIsItsDisplayTextTrimmed) {
  const NodeId list = add(map, map.root, "  Padded list\t");
  map.node_mut(list)->numbered = true;
  for (const char* text : {"", " ", "Plain", "\u00a0Wide space\u3000"}) add(map, list, text);
  const NodeId icon_only = add(map, list, "");
  map.node_mut(icon_only)->style.icon = "🚀";
  const NodeId unnumbered = add(map, map.root, "  ");
  map.node_mut(unnumbered)->style.icon = "🙂";
  open({500, 400}, 0.5f);

  std::vector<std::string> expected;
  for (const NodeId id : map.dfs())
    expected.push_back("Topic: " + std::string(unicode::trim(render::display_text(map, *map.node(id)))));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names("Topic: "), expected);
  EXPECT_NE(find("Topic: 5. 🚀"), nullptr);
  EXPECT_NE(find("Topic: 1."), nullptr);
}

// Numbers of a long list are found once per frame for the whole list; the last of 1000
// children still carries its own, once it is scrolled into view.
TEST_F(CanvasNodes, ALongNumberedListNumbersItsLastChild) {
  map.node_mut(map.root)->numbered = true;
  for (int i = 0; i < 1000; ++i) add(map, map.root, "Item");
  const NodeId last = map.children(map.root).back();
  open();  // zoom 1: most of the list lies out of view
  EXPECT_EQ(find("Topic: 1000. Item"), nullptr);
  editor->view.pan = {500, 400 - screen_box(last).center().y + 400};
  h.frame();
  EXPECT_NE(find("Topic: 1000. Item"), nullptr);
}

TEST_F(CanvasNodes, ATopicScrolledOutHasNoNodeButKeepsItsImageAndBadges) {
  const NodeId a = add(map, map.root, "Picture");
  const auto png = image_codec::encode_png(image_codec::Image{1, 1, image_codec::ColorType::Rgb, 8, {1, 2, 3}});
  map.node_mut(a)->image = TopicImage{map.add_asset(Asset{"dot.png", "image/png", png.bytes.value()}), 40, 20};
  for (const char* name : {"a.pdf", "b.txt"}) map.node_mut(a)->attachments.push_back(Attachment{0, name, "", 1});
  open();
  const Node* topic = find("Topic: Picture");
  ASSERT_NE(topic, nullptr);
  const Node* image = find("Image in Picture");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->role, Role::Image);
  EXPECT_FALSE(image->rect.empty());
  // The image and the badges stand inside the topic's box.
  for (const Node* n : {image, find("Preview a.pdf"), find("Preview b.txt")}) {
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(topic->rect.contains(n->rect.min) && topic->rect.contains(n->rect.max)) << n->name;
  }

  editor->view.pan = {-5000, -5000};
  h.frame();
  EXPECT_TRUE(names("Topic: ").empty());
  ASSERT_NE(find("Image in Picture"), nullptr);
  EXPECT_TRUE(find("Image in Picture")->rect.empty());
  EXPECT_EQ(names("Preview "), (std::vector<std::string>{"Preview a.pdf", "Preview b.txt"}));
  EXPECT_TRUE(find("Preview a.pdf")->rect.empty());
}

// [SECTION] Badges

TEST_F(CanvasNodes, FileBadgesNameTheFirstTwoOfManyAttachmentsAndAllOfThree) {
  const NodeId five = add(map, map.root, "Five");
  const NodeId three = add(map, map.root, "Three");
  for (int i = 0; i < 5; ++i)
    map.node_mut(five)->attachments.push_back(Attachment{0, "five-" + std::to_string(i) + ".pdf", "", 1});
  for (int i = 0; i < 3; ++i)
    map.node_mut(three)->attachments.push_back(Attachment{0, "three-" + std::to_string(i) + ".pdf", "", 1});
  open();
  EXPECT_EQ(names("Preview five"), (std::vector<std::string>{"Preview five-0.pdf", "Preview five-1.pdf"}));
  EXPECT_EQ(names("Preview three"),
            (std::vector<std::string>{"Preview three-0.pdf", "Preview three-1.pdf", "Preview three-2.pdf"}));
  for (const Node* n : nodes("Preview ")) EXPECT_EQ(n->role, Role::Button);
}

// [SECTION] Knobs

TEST_F(CanvasNodes, KnobsSayExpandOrCollapseAndOnlyTopicsWithChildrenHaveOne) {
  const NodeId parent = add(map, map.root, "Ideas ");
  add(map, parent, "Leaf");
  add(map, map.root, "Alone");
  open({500, 400}, 2);

  EXPECT_EQ(names("Collapse "), std::vector<std::string>{"Collapse Ideas "});  // not the root, not leaves
  EXPECT_TRUE(names("Expand ").empty());
  const Node* knob = find("Collapse Ideas ");
  const std::optional<ImVec2> centre = render::knob_center(map, editor->canvas().layout(), parent);
  ASSERT_TRUE(centre);
  const ImVec2 c = editor->view.transform().to_screen(*centre);
  EXPECT_EQ(knob->rect, (Rect{{c.x - 6, c.y - 6}, {c.x + 6, c.y + 6}}));  // 12 x 12 at zoom 2

  map.node_mut(parent)->collapsed = true;
  h.frame();
  EXPECT_EQ(names("Expand "), std::vector<std::string>{"Expand Ideas "});
  EXPECT_TRUE(names("Collapse ").empty());
  EXPECT_EQ(find("Topic: Leaf"), nullptr);  // folded away: no box, no node
  map.node_mut(parent)->collapsed = false;
  h.frame();
  EXPECT_EQ(names("Collapse "), std::vector<std::string>{"Collapse Ideas "});
}

// [SECTION] Connections

TEST_F(CanvasNodes, ConnectionsBetweenLaidOutTopicsAreNamedFromFirst) {
  const NodeId a = add(map, map.root, " A");
  const NodeId b = add(map, map.root, "B ");
  const NodeId folder = add(map, map.root, "Folder");
  const NodeId hidden = add(map, folder, "Hidden");
  map.node_mut(folder)->collapsed = true;
  const ConnectionId ab = *map.connect(a, b);
  map.connect(a, hidden);
  open();

  EXPECT_EQ(names("Connection: "), std::vector<std::string>{"Connection:  A → B "});
  const Node* node = find("Connection:  A → B ");
  const render::ConnectionPath path =
      *render::connection_path_with(editor->canvas().layout().boxes, editor->view.transform(), map.connections[0],
                                    std::nullopt);
  const ImVec2 m = path[path.size() / 2];
  EXPECT_EQ(node->rect, (Rect{{m.x - 6, m.y - 6}, {m.x + 6, m.y + 6}}));
  EXPECT_EQ(map.connections[0].id, ab);

  // Knobs and connections are never clipped: scrolled far away, they keep their nodes.
  editor->view.pan = {-5000, -5000};
  h.frame();
  EXPECT_EQ(names("Connection: "), std::vector<std::string>{"Connection:  A → B "});
  EXPECT_EQ(names("Expand "), std::vector<std::string>{"Expand Folder"});
}

// [SECTION] Ids

// Without a reader of the tree (the running app outside tests) the canvas describes
// nothing it only paints; once one listens, the next frame has every node again.
TEST_F(CanvasNodes, OnlyWhileSomethingListensIsTheCanvasDescribed) {
  const NodeId a = add(map, map.root, "A");
  add(map, a, "A1");
  const NodeId b = add(map, map.root, "B");
  (void)map.connect(a, b);
  h.ctx().a11y().set_listening(false);
  open();
  EXPECT_TRUE(nodes("Topic: ").empty());
  EXPECT_TRUE(nodes("Collapse ").empty());
  EXPECT_TRUE(nodes("Connection: ").empty());
  h.ctx().a11y().set_listening(true);
  h.frame();
  EXPECT_EQ(names("Topic: "), (std::vector<std::string>{"Topic: A", "Topic: A1", "Topic: B", "Topic: Plan"}));
  EXPECT_EQ(names("Collapse "), std::vector<std::string>{"Collapse A"});
  EXPECT_EQ(names("Connection: "), std::vector<std::string>{"Connection: A → B"});
}

TEST_F(CanvasNodes, EachNodeKeepsItsIdAcrossFramesAndKindsDiffer) {
  const NodeId a = add(map, map.root, "A");
  add(map, a, "Child");
  map.node_mut(a)->attachments.push_back(Attachment{0, "f.pdf", "", 1});
  map.connect(map.root, a);
  open();
  const auto ids = [&] {
    std::vector<ImGuiID> out;
    for (const char* name : {"Topic: A", "Collapse A", "Preview f.pdf", "Connection: Plan → A"}) {
      const Node* n = find(name);
      out.push_back(n ? n->id : 0);
    }
    return out;
  };
  const std::vector<ImGuiID> first = ids();
  for (ImGuiID id : first) EXPECT_NE(id, 0u);
  EXPECT_EQ(std::set<ImGuiID>(first.begin(), first.end()).size(), first.size());
  editor->view.pan.x += 30;
  map.node_mut(a)->text = "A";  // the topic is copied, its text unchanged
  h.frame();
  EXPECT_EQ(ids(), first);
}

// [SECTION] The naming entry

TEST(AccessibleName, OwnedBorrowedAndReferencedNamesReadTheSame) {
  const std::string referenced = "Share";
  int form = 0;
  std::vector<std::string> clicked;  // names of the click events of every frame
  Harness h([&](Context& ctx) {
    for (const auto& e : ctx.a11y().events())
      if (e.kind == toolkit::a11y_recorder::EventKind::Clicked) clicked.push_back(e.node.name);
    toolkit::testing::RootWindow root;
    const toolkit::widget::Response r =
        toolkit::widget::sense(ctx, ImGui::GetID("##share"), {{10, 10}, {90, 40}}, toolkit::widget::Sense::Click);
    if (form == 0) a11y::name(ctx, r, Role::Button, std::string("Share"));
    if (form == 1) a11y::name(ctx, r, Role::Button, std::string_view(referenced));
    if (form == 2) a11y::name(ctx, r, Role::Button, referenced);
    if (form == 3) a11y::name(ctx, r, Role::Button, "Share");
  });
  std::optional<Node> first;
  for (form = 0; form < 4; ++form) {
    h.frame();
    const Node* n = h.ctx().a11y().find("Share", Role::Button);
    ASSERT_NE(n, nullptr) << form;
    if (!first) first = *n;
    EXPECT_EQ(n->id, first->id);
    EXPECT_EQ(n->rect, first->rect);
    EXPECT_EQ(h.ctx().a11y().nodes().size(), 1u);
  }
  // A click reaches assistive technology as an event of the named control.
  form = 2;
  ASSERT_TRUE(h.click("Share"));
  h.frame();
  EXPECT_EQ(clicked, std::vector<std::string>{"Share"});
}

}  // namespace
}  // namespace vornalith::editor
