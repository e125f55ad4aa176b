// Copy, cut and paste: the outline text and the kept branch, the toasts, when a paste
// grafts the kept branch and when it reads the clipboard text as an outline, pasted
// text as outside input, and a branch pasted whole into another map.
#include <gtest/gtest.h>

#include <string>

#include "app/editor/actions.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::children_text;
using testing::EditorFrames;
using testing::text_of;
using testing::topic;

// The helpers select a topic by its text and then act on that selection. copy calls the editor
// directly, while paste runs inside with_edits, which hands it the Edits it needs. A paste leaves
// the top topic of the new branch as the primary selection, and the tests find the result there,
// since a lookup by text could match the source branch.
class Clipboard : public EditorFrames {
 protected:
  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : editor.toasts()) out.push_back(t.text);
    return out;
  }
  void copy(const char* text) {
    select(text);
    editor.copy(h.ctx(), map);
  }
  // Passing nullopt pastes without any clipboard text, leaving the kept branch as the one source.
  // The callback moves text out, so it must run no more than once per call.
  void paste(const char* onto, std::optional<std::string> text) {
    select(onto);
    with_edits([&](Edits& e) { editor.paste(h.ctx(), e, std::move(text)); });
  }
};

TEST_F(Clipboard, CopyPutsTheBranchOutlineAndKeepsTheBranch) {
  // The note is the marker here: it does not appear in the outline text, so finding it after the
  // paste proves that the branch itself was grafted.
  map.node_mut(topic(map, "One"))->note = "kept";
  copy("Alpha");
  EXPECT_EQ(h.clipboard().writes, std::vector<std::string>{"# Alpha\n\n- One\n- Two\n"});
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Copied"});
  paste("Beta", h.clipboard().writes.back());
  const NodeId pasted = *editor.selection.primary;
  EXPECT_EQ(map.parent(pasted), topic(map, "Beta"));
  EXPECT_EQ(children_text(map, pasted), "One,Two");
  EXPECT_EQ(map.node(map.children(pasted)[0])->note, "kept");  // the branch, not the text
  EXPECT_EQ(undo_steps(), 1u);
}

// The root can be copied like any other topic, although cutting it does nothing.
TEST_F(Clipboard, CopyOfPlanWithTwoChildren) {
  map = MindMap::create(1, "Plan", 0);
  map.insert_child(map.root, std::nullopt, "A");
  map.insert_child(map.root, std::nullopt, "B");
  copy("Plan");
  EXPECT_EQ(h.clipboard().writes.back(), "# Plan\n\n- A\n- B\n");
}

TEST_F(Clipboard, PasteChoosesTheKeptBranchOrTheText) {
  map.node_mut(topic(map, "One"))->note = "kept";
  copy("Alpha");
  const std::string text = h.clipboard().writes.back();
  struct Case {
    const char* name;
    std::optional<std::string> pasted;
    bool branch;  // the kept branch with its note, else plain topics from the text
  };
  // White space at the ends is ignored when the text is compared with the kept outline, but one
  // changed letter ("Two" to "Too") makes the paste read the text instead. The kept branch must
  // survive a paste, because the first three cases all graft it after a single copy.
  const Case cases[] = {
      {"no text (the More tool)", std::nullopt, true},
      {"the same text", text, true},
      {"white space at its ends", "\n  " + text + "\n\n", true},
      {"a change inside", "# Alpha\n\n- One\n- Too\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paste("Beta", c.pasted);
    const NodeId pasted = *editor.selection.primary;
    EXPECT_EQ(text_of(map, pasted), "Alpha");
    ASSERT_EQ(map.children(pasted).size(), 2u);
    // Both sources give an Alpha with two children, so the note is what tells them apart.
    EXPECT_EQ(map.node(map.children(pasted)[0])->note == "kept", c.branch);
  }
}

TEST_F(Clipboard, PastedTextAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> topic;
  };
  // The heading marks and outer spaces go from "  ## Idea  ". In the last case C3 is a lead byte
  // followed by a space and FF is never valid in UTF-8, so each becomes one U+FFFD and the space
  // between them stays.
  const Case cases[] = {
      {"a line", "  ## Idea  \n", "Idea"},
      {"blank", " \n\t\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"ill-formed UTF-8", "Caf\xC3 \xFF", "Caf\xEF\xBF\xBD \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Beta keeps the topics of earlier cases, so the count is taken afresh for each one.
    const std::size_t before = map.children(topic(map, "Beta")).size();
    paste("Beta", c.text);
    // Take the span after the paste, as adding a child can invalidate an earlier view of the list.
    const std::span<const NodeId> children = map.children(topic(map, "Beta"));
    if (c.topic) {
      ASSERT_EQ(children.size(), before + 1);
      EXPECT_EQ(text_of(map, children.back()), *c.topic);
    } else {
      EXPECT_EQ(children.size(), before);
    }
  }
  // The More tool's Paste before any copy does nothing.
  paste("Beta", std::nullopt);
  // The two are "Idea" and the repaired "Caf" line; the blank and empty cases added nothing.
  EXPECT_EQ(map.children(topic(map, "Beta")).size(), 2u);
}

TEST_F(Clipboard, PasteOntoAFoldedTopicUnfoldsItAndAFloatingCopyLandsAsAChild) {
  const NodeId loose = *map.insert_child(map.root, std::nullopt, "Loose");
  // Detaching takes both ends of the link: the root's child list and the topic's parent. pop_back
  // relies on Loose having just been added last.
  map.node_mut(map.root)->children.pop_back();
  map.node_mut(loose)->parent.reset();
  map.node_mut(loose)->float_pos = FloatPos{.x = 40, .y = 50};
  copy("Loose");
  map.node_mut(topic(map, "Alpha"))->collapsed = true;
  paste("Alpha", std::nullopt);
  const NodeId pasted = *editor.selection.primary;
  EXPECT_EQ(map.parent(pasted), topic(map, "Alpha"));
  EXPECT_FALSE(map.node(pasted)->float_pos);
  EXPECT_FALSE(map.node(topic(map, "Alpha"))->collapsed);
}

TEST_F(Clipboard, CutShowsOnlyCutAndPastesBackUnderNewIds) {
  const NodeId alpha = topic(map, "Alpha");
  select("Alpha");
  // A multi-selection: the cut still removes exactly the branch it copied.
  editor.selection.extra = {topic(map, "Beta")};
  with_edits([&](Edits& e) { editor.cut(h.ctx(), e); });
  // Cut also fills the clipboard, yet it must not show the "Copied" toast as well.
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Cut"});
  EXPECT_FALSE(map.node(alpha));
  EXPECT_EQ(children_text(map, map.root), "Beta");
  EXPECT_EQ(undo_steps(), 1u);
  paste("Beta", h.clipboard().writes.back());
  const NodeId pasted = *editor.selection.primary;
  EXPECT_NE(pasted, alpha);
  EXPECT_EQ(text_of(map, pasted), "Alpha");
  EXPECT_EQ(children_text(map, pasted), "One,Two");
}

TEST_F(Clipboard, CutOfTheRootDoesNothing) {
  select("Plan");
  const MindMap before = map;
  with_edits([&](Edits& e) { editor.cut(h.ctx(), e); });
  EXPECT_EQ(map, before);
  EXPECT_TRUE(editor.toasts().empty());
  // A refused cut leaves the clipboard alone, so earlier contents are not overwritten.
  EXPECT_TRUE(h.clipboard().writes.empty());
}

TEST_F(Clipboard, TheKeptBranchCarriesItsImageIntoAnotherMap) {
  Asset asset;
  asset.name = "dot.png";
  asset.mime = "image/png";
  asset.data = {1, 2, 3};
  const AssetId id = map.add_asset(asset);
  map.node_mut(topic(map, "Alpha"))->image = TopicImage{.asset = id, .width = 1, .height = 1};
  copy("Alpha");

  // Home, another map, another editor: the kept branch belongs to the UI context.
  map = MindMap::create(2, "Other", 0);
  // The new map starts without the image's asset, so finding it there later shows that the paste
  // brought it along.
  editor = Editor::create(map.id, map.root);
  paste("Other", h.clipboard().writes.back());
  const Node* pasted = map.node(*editor.selection.primary);
  ASSERT_TRUE(pasted && pasted->image);
  // The lookup uses the id held by the pasted image, so the test does not depend on the asset
  // keeping its old id.
  ASSERT_TRUE(map.assets.contains(pasted->image->asset));
  EXPECT_EQ(map.assets.at(pasted->image->asset)->name, "dot.png");
}

}  // namespace
}  // namespace vornalith::editor
