// The topic commands: where added topics go, duplicating, deleting with the selection
// that follows, arrow navigation over a laid-out map, sorting, folding a branch and
// setting links; each leaves one undo step, none when it changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "app/render/render.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::children_text;
using testing::EditorFrames;
using testing::text_of;
using testing::topic;

// Each test passes its command to `run_command`, which applies it and then lets the frames settle,
// so the expectations see the editor as it stands after the frames that follow a command.
class Commands : public EditorFrames {
 protected:
  template <class Call>
  void run_command(Call&& call) {
    with_edits(call);
    h.settle();
  }
  // The index is not checked, so a test may ask only for a child it knows to exist.
  NodeId root_child(std::size_t i) { return map.children(map.root)[i]; }
};

TEST_F(Commands, AddedTopicsGoWhereTheyBelong) {
  struct Case {
    const char* selected;
    bool sibling;
    const char* parent;
    std::size_t index;
  };
  // Alpha holds One and Two, so a new child lands at index 2, while a sibling of One takes index 1
  // and pushes Two to 2. The root already holds Alpha and Beta, which puts its new child at index
  // 2 as well.
  const Case cases[] = {
      {"Alpha", false, "Alpha", 2},  // after the existing children
      {"One", true, "Alpha", 1},     // between One and Two
      {"Two", true, "Alpha", 2},
      {"Plan", true, "Plan", 2},     // the root gets a child, not a sibling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selected) + (c.sibling ? " sibling" : " child"));
    // Map and editor are both rebuilt for each row: a topic or undo step left by the row before
    // would shift the expected index and the count of one.
    map = testing::plan_map();
    editor = Editor::create(map.id, map.root);
    select(c.selected);
    run_command([&](Edits& e) { c.sibling ? editor.add_sibling(e) : editor.add_child(e); });
    // Adding a topic opens an edit on it, and its id is read from that edit; the assertion has to
    // come first because the next line dereferences the optional.
    ASSERT_TRUE(editor.interaction.editing);
    const NodeId added = editor.interaction.editing->node;
    EXPECT_EQ(editor.selection.primary, added);
    EXPECT_EQ(editor.interaction.new_topic, added);
    EXPECT_EQ(map.parent(added), topic(map, c.parent));
    EXPECT_EQ(map.children(topic(map, c.parent))[c.index], added);
    // The one step is the adding itself. The text edit is still open here and would record its own
    // step when committed with text.
    EXPECT_EQ(undo_steps(), 1u);
  }
}

TEST_F(Commands, SiblingOfAFloatingTopicOrTheFocusRootIsAChild) {
  const NodeId floating = *map.insert_child(map.root, std::nullopt, "Loose");
  // Inserting without an index appends, so the last child is Loose. Taking it off the list and
  // clearing its parent must go together, or the map would hold a link in one direction only.
  map.node_mut(map.root)->children.pop_back();
  map.node_mut(floating)->parent.reset();
  map.node_mut(floating)->float_pos = FloatPos{};
  select("Loose");
  run_command([&](Edits& e) { editor.add_sibling(e); });
  EXPECT_EQ(map.parent(*editor.selection.primary), floating);

  // The first command left its new topic in edit. Committing ends that edit before the focus and
  // the selection change for the second half.
  with_edits([&](Edits& e) { editor.commit_editing(e); });
  // Alpha does have a parent, so without the focus its sibling would go under Plan, outside the
  // branch in view.
  editor.view.focus = topic(map, "Alpha");
  select("Alpha");
  run_command([&](Edits& e) { editor.add_sibling(e); });
  EXPECT_EQ(map.parent(*editor.selection.primary), topic(map, "Alpha"));
}

TEST_F(Commands, DuplicateCopiesTheBranchAfterIt) {
  const NodeId alpha = topic(map, "Alpha");
  // The fold and the side are set so that the copy can be told apart from a plain new topic: it
  // takes over the fold but comes without a stored side.
  map.node_mut(alpha)->collapsed = true;
  map.node_mut(alpha)->side = Side::Left;
  select("Alpha");
  run_command([&](Edits& e) { editor.duplicate(e); });
  // The copy comes directly after Alpha at index 0, which moves Beta from 1 to 2.
  const NodeId copy = root_child(1);
  EXPECT_NE(copy, alpha);
  EXPECT_EQ(editor.selection.primary, copy);
  EXPECT_EQ(text_of(map, copy), "Alpha");
  EXPECT_TRUE(map.node(copy)->collapsed);
  EXPECT_FALSE(map.node(copy)->side);
  EXPECT_EQ(children_text(map, copy), "One,Two");
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Commands, RefusedCommandsRecordNothing) {
  // Compares the whole map with a copy taken just before the command. The editor is kept from call
  // to call, so the undo count must still be zero after each of them.
  const auto none = [this](const char* selected, auto command) {
    SCOPED_TRACE(selected);
    select(selected);
    const MindMap before = map;
    run_command(command);
    EXPECT_EQ(map, before);
    EXPECT_EQ(undo_steps(), 0u);
  };
  none("Plan", [&](Edits& e) { editor.duplicate(e); });
  none("Plan", [&](Edits& e) { editor.delete_selected(e); });
  none("Beta", [&](Edits& e) { editor.sort(e, false); });           // no children
  none("Beta", [&](Edits& e) { editor.set_folded_below(e, true); });  // a leaf
  none("Beta", [&](Edits& e) { editor.set_link(e, std::nullopt); });  // no link to remove
  // With the focus on Alpha it stands in for the root, and the two commands refused on Plan are
  // refused on it too; unfocused, both work on Alpha.
  editor.view.focus = topic(map, "Alpha");
  none("Alpha", [&](Edits& e) { editor.duplicate(e); });
  none("Alpha", [&](Edits& e) { editor.delete_selected(e); });
}

TEST_F(Commands, DeleteSelectsANeighbour) {
  struct Case {
    const char* deleted;
    const char* selected;
  };
  // The next sibling is preferred and the previous one is the fallback: One gives way to Two, but
  // Two and Beta are last in their lists and fall back to One and Alpha.
  const Case cases[] = {{"One", "Two"}, {"Two", "One"}, {"Beta", "Alpha"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    map = testing::plan_map();
    editor = Editor::create(map.id, map.root);
    select(c.deleted);
    run_command([&](Edits& e) { editor.delete_selected(e); });
    EXPECT_EQ(text_of(map, *editor.selection.primary), c.selected);
    EXPECT_EQ(undo_steps(), 1u);
  }
  // The middle of three selects the third; an only child selects its parent.
  map.insert_child(topic(map, "Alpha"), std::nullopt, "Three");
  // This goes on from the map of the last row, where just Beta was deleted, so Alpha still has One
  // and Two and the added Three makes three.
  select("Two");
  run_command([&](Edits& e) { editor.delete_selected(e); });
  EXPECT_EQ(text_of(map, *editor.selection.primary), "Three");
  // `only` is the id of Lone, the parent, and not of the topic called Only that is deleted below.
  const NodeId only = *map.insert_child(topic(map, "Plan"), std::nullopt, "Lone");
  map.insert_child(only, std::nullopt, "Only");
  select("Only");
  run_command([&](Edits& e) { editor.delete_selected(e); });
  EXPECT_EQ(editor.selection.primary, only);
}

TEST_F(Commands, DeletingALoneFloatingTopicSelectsNothing) {
  const NodeId loose = *map.insert_child(map.root, std::nullopt, "Loose");
  map.node_mut(map.root)->children.pop_back();
  map.node_mut(loose)->parent.reset();
  select("Loose");
  // Called without the settling of `run_command`, so the checks see what the command itself left.
  // With no parent and no siblings there is nothing for the selection to fall to.
  with_edits([&](Edits& e) { editor.delete_selected(e); });
  EXPECT_FALSE(map.node(loose));
  EXPECT_FALSE(editor.selection.primary);
}

TEST_F(Commands, MultiDeleteRemovesEachTopBranchOnce) {
  // Alpha and its child One selected, One primary: Alpha's branch goes once, and the
  // selection falls to the root since One's parent went too.
  select("One");
  // The root is selected too. It cannot be deleted, and it must not count as the ancestor that
  // covers Alpha, or Alpha's branch would be skipped.
  editor.selection.extra = {topic(map, "Alpha"), map.root};
  run_command([&](Edits& e) { editor.delete_selected(e); });
  EXPECT_EQ(children_text(map, map.root), "Beta");
  EXPECT_EQ(editor.selection.primary, map.root);
  EXPECT_TRUE(editor.selection.extra.empty());
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Commands, DeleteWithAConnectionSelectedRemovesOnlyIt) {
  const ConnectionId c = *map.connect(topic(map, "One"), topic(map, "Beta"));
  select("Beta");
  // Beta stays the primary topic while the connection is selected, so this shows that the
  // connection takes precedence: all five topics remain.
  editor.selection.connection = c;
  run_command([&](Edits& e) { editor.delete_selected(e); });
  EXPECT_TRUE(map.connections.empty());
  EXPECT_EQ(map.nodes.size(), 5u);
  EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
}

TEST_F(Commands, ArrowsMoveOverTheLayout) {
  h.settle();
  // Laid out afresh on each call, so a move made after a fold or a change of focus is judged by
  // the current map.
  const auto layout = [&] { return render::layout_map(h.ctx(), map, editor.view.focus, palette); };
  const auto go = [&](const char* from, Direction d) -> std::string {
    select(from);
    with_edits([&](Edits& e) { editor.navigate(e, layout(), d); });
    return text_of(map, *editor.selection.primary);
  };
  // The test stores no side for Alpha, so the outward direction is read from its box and the moves
  // below hold on either side.
  const bool alpha_right = layout().box(topic(map, "Alpha"))->right;
  const Direction out = alpha_right ? Direction::Right : Direction::Left;
  const Direction in = alpha_right ? Direction::Left : Direction::Right;
  EXPECT_EQ(go("Alpha", out), "One");
  EXPECT_EQ(go("One", in), "Alpha");
  EXPECT_EQ(go("One", Direction::Down), "Two");
  EXPECT_EQ(go("Two", Direction::Up), "One");
  EXPECT_EQ(go("Two", Direction::Down), "Two");  // no wrap-around
  EXPECT_EQ(go("One", Direction::Up), "One");
  EXPECT_EQ(go("Plan", Direction::Up), "Plan");
  EXPECT_EQ(go("One", out), "One");  // no children
  // Eight moves were made by now; changing the selection alone records nothing.
  EXPECT_EQ(undo_steps(), 0u);

  // Outward on a folded topic unfolds it (one step) and selects its first child.
  map.node_mut(topic(map, "Alpha"))->collapsed = true;
  EXPECT_EQ(go("Alpha", out), "One");
  EXPECT_FALSE(map.node(topic(map, "Alpha"))->collapsed);
  EXPECT_EQ(undo_steps(), 1u);

  // `go` selects a topic first, so the case with nothing selected has to call `navigate` directly.
  editor.selection.primary.reset();
  with_edits([&](Edits& e) { editor.navigate(e, layout(), Direction::Down); });
  EXPECT_EQ(editor.selection.primary, map.root);
}

TEST_F(Commands, UpAndDownStepToTheNearestSiblingShownOnTheSameSide) {
  // The root's children with stored sides mixed: right Alpha, C, E; left Beta, D. A step
  // passes over siblings on the other side and stops at either end of its column.
  for (const char* text : {"C", "D", "E"}) (void)map.insert_child(map.root, std::nullopt, text);
  // The children stand in the order Alpha, Beta, C, D, E with alternating sides, so a step down
  // from Alpha at index 0 must skip Beta and reach C at 2.
  for (const auto& [text, side] : {std::pair{"Alpha", Side::Right}, {"Beta", Side::Left}, {"C", Side::Right},
                                   {"D", Side::Left}, {"E", Side::Right}})
    map.node_mut(topic(map, text))->side = side;
  h.settle();
  const auto go = [&](const char* from, Direction d) -> std::string {
    select(from);
    const render::MapLayout layout = render::layout_map(h.ctx(), map, editor.view.focus, palette);
    with_edits([&](Edits& e) { editor.navigate(e, layout, d); });
    return text_of(map, *editor.selection.primary);
  };
  struct Case {
    const char* from;
    Direction direction;
    const char* to;
  };
  const Case cases[] = {
      {"Alpha", Direction::Down, "C"}, {"C", Direction::Down, "E"}, {"E", Direction::Down, "E"},
      {"E", Direction::Up, "C"},       {"C", Direction::Up, "Alpha"}, {"Alpha", Direction::Up, "Alpha"},
      {"Beta", Direction::Down, "D"},  {"D", Direction::Up, "Beta"},  {"D", Direction::Down, "D"},
  };
  for (const Case& c : cases) EXPECT_EQ(go(c.from, c.direction), c.to) << c.from;
  // In focus mode the focused topic has no siblings shown.
  editor.view.focus = topic(map, "C");
  // Without the focus, these two moves went to E and Alpha in the table above.
  EXPECT_EQ(go("C", Direction::Down), "C");
  EXPECT_EQ(go("C", Direction::Up), "C");
}

TEST_F(Commands, SortByLowerCaseCodePoints) {
  struct Case {
    std::vector<std::string> texts;
    bool descending;
    const char* expected;
  };
  // In lower case b and B are equal, so ascending keeps their original order, b before B.
  // Descending is the exact reverse of that result, ties included, which a stable sort with the
  // comparison turned round would not give.
  const Case cases[] = {
      {{"b", "B", "a"}, false, "a,b,B"},
      {{"b", "B", "a"}, true, "B,b,a"},
      {{"\xC3\x89toile", "Zebra"}, false, "Zebra,\xC3\x89toile"},  // é follows z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    map = MindMap::create(1, "Root", 0);
    editor = Editor::create(map.id, map.root);
    for (const std::string& t : c.texts) map.insert_child(map.root, std::nullopt, t);
    editor.selection.primary = map.root;
    run_command([&](Edits& e) { editor.sort(e, c.descending); });
    EXPECT_EQ(children_text(map, map.root), c.expected);
  }
}

TEST_F(Commands, CollapseAllLeavesTheRootOpenAndExpandAllOpensIt) {
  // The root starts folded so that both commands show their effect on it: collapsing leaves the
  // flag as it was, expanding clears it.
  map.node_mut(map.root)->collapsed = true;
  select("Plan");
  run_command([&](Edits& e) { editor.set_folded_below(e, true); });
  EXPECT_TRUE(map.node(map.root)->collapsed);  // untouched by Collapse all
  EXPECT_TRUE(map.node(topic(map, "Alpha"))->collapsed);
  EXPECT_FALSE(map.node(topic(map, "Beta"))->collapsed);  // a leaf
  run_command([&](Edits& e) { editor.set_folded_below(e, false); });
  EXPECT_FALSE(map.node(map.root)->collapsed);
  EXPECT_FALSE(map.node(topic(map, "Alpha"))->collapsed);
  EXPECT_EQ(undo_steps(), 2u);

  // Expand all has just opened Alpha, so the fold checked here comes from this command. Unlike the
  // root, another selected topic is folded itself.
  select("Alpha");
  run_command([&](Edits& e) { editor.set_folded_below(e, true); });
  EXPECT_TRUE(map.node(topic(map, "Alpha"))->collapsed);
}

TEST_F(Commands, SetLinkFromTypedText) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {" example.com ", "https://example.com"},
      {"ftp://x", "ftp://x"},
      {"a://b c", "a://b c"},
      {"mailto:a", "mailto:a"},
      {"MAILTO:a", "https://MAILTO:a"},
      {" \t", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    // An old link is put back before each row, so an empty result proves a removal and no row can
    // pass on the link set by the one before.
    map.node_mut(topic(map, "Beta"))->link = "https://old";
    select("Beta");
    run_command([&](Edits& e) { editor.set_link(e, c.text); });
    EXPECT_EQ(map.node(topic(map, "Beta"))->link, c.link);
  }
}

}  // namespace
}  // namespace vornalith::editor
