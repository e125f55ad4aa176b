// Edits a map with the keyboard and the pointer in the real executable, as a person would:
// developer mode with folders of its own, clicks and keys sent to the app's window alone
// (keys and text through xdotool), topics found by their accessible names in the
// test-only dump. After the window closes, the map record on disk must hold what was
// done: the typed topic with its exact text under its parent, the pasted branch under new
// ids, the deleted topic gone. A picture of the edited map is kept as a test artefact
// (test-artifacts/editor-flow.png in the build tree, or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

// The topics of `map` with text `text`.
std::vector<const Node*> topics_named(const MindMap& map, std::string_view text) {
  std::vector<const Node*> found;
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) found.push_back(&node);
  return found;
}

using EditorFlow = smoke::OneWindowTest;

TEST_F(EditorFlow, KeysAndClicksEditTheMapAndTheRecordKeepsThem) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));

  // A new child of Goals, typed and committed.
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(app.keys({"Tab"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic text"); })) << "Tab opened no inline field";
  ASSERT_TRUE(app.type("Idea 🚀"));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic: Idea 🚀") && !app.shows("Topic text"); }))
      << "the typed topic did not show";

  // Arrows move the selection; undo takes the typed text back, redo brings it again.
  ASSERT_TRUE(app.keys({"Up", "Down", "Left", "Right"}));
  ASSERT_TRUE(app.keys({"ctrl+z"}));
  ASSERT_TRUE(eventually(10s, [&] { return !app.shows("Topic: Idea 🚀"); })) << "undo changed nothing";
  ASSERT_TRUE(app.keys({"ctrl+shift+z"}));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic: Idea 🚀"); })) << "redo did not bring it back";

  // Milestones' branch copied onto Risks. The context bar stands over the selected topic
  // and may cover a neighbour, so the selection is let go before another topic is clicked.
  // The steps are taken again (at most three times) only when no copy showed within a
  // minute: a paste that a loaded machine shows late must never be pasted a second time
  // (keys no longer get lost when several arrive between two frames).
  const auto kickoffs = [&] {
    int count = 0;
    for (const A11yNode& n : smoke::read_nodes(app.dump())) count += n.name == "Topic: Kickoff" ? 1 : 0;
    return count;
  };
  for (int attempt = 0; attempt < 3 && kickoffs() < 2; ++attempt) {
    ASSERT_TRUE(app.deselect()) << "Escape left the context bar";
    ASSERT_TRUE(app.click("Topic: Milestones")) << "Topic: Milestones did not settle";
    ASSERT_TRUE(app.keys({"ctrl+c"}));
    ASSERT_TRUE(app.deselect()) << "Escape left the context bar";
    ASSERT_TRUE(app.click("Topic: Risks")) << "Topic: Risks did not settle";
    ASSERT_TRUE(app.keys({"ctrl+v"}));
    (void)eventually(60s, [&] { return kickoffs() >= 2; });
  }
  ASSERT_TRUE(eventually(10s, [&] { return kickoffs() == 2; })) << "the branch was not pasted once";

  // Scope creep deleted.
  ASSERT_TRUE(app.deselect()) << "Escape left the context bar";
  ASSERT_TRUE(app.click("Topic: Scope creep")) << "Topic: Scope creep did not settle";
  ASSERT_TRUE(app.keys({"Delete"}));
  ASSERT_TRUE(eventually(10s, [&] { return !app.shows("Topic: Scope creep"); })) << "Delete removed nothing";

  app.keep_picture("editor-flow.png");
  ASSERT_TRUE(app.close());

  const std::optional<MindMap> plan = stored_map("Project plan");
  ASSERT_TRUE(plan) << "no Project plan record";

  const std::vector<const Node*> goals = topics_named(*plan, "Goals");
  const std::vector<const Node*> ideas = topics_named(*plan, "Idea 🚀");
  ASSERT_EQ(goals.size(), 1u);
  ASSERT_EQ(ideas.size(), 1u);
  EXPECT_EQ(ideas[0]->parent, goals[0]->id);

  // The pasted Milestones sits under Risks with ids of its own, its children with it.
  const std::vector<const Node*> risks = topics_named(*plan, "Risks");
  const std::vector<const Node*> milestones = topics_named(*plan, "Milestones");
  ASSERT_EQ(risks.size(), 1u);
  ASSERT_EQ(milestones.size(), 2u);
  const Node* pasted = milestones[0]->parent == risks[0]->id ? milestones[0] : milestones[1];
  const Node* original = pasted == milestones[0] ? milestones[1] : milestones[0];
  EXPECT_EQ(pasted->parent, risks[0]->id);
  EXPECT_NE(original->parent, risks[0]->id);
  ASSERT_EQ(pasted->children.size(), original->children.size());
  std::set<std::uint64_t> original_ids{original->id.value};
  for (const NodeId child : original->children) original_ids.insert(child.value);
  EXPECT_FALSE(original_ids.contains(pasted->id.value));
  for (std::size_t i = 0; i < pasted->children.size(); ++i) {
    EXPECT_FALSE(original_ids.contains(pasted->children[i].value));
    EXPECT_EQ(plan->node(pasted->children[i])->text, plan->node(original->children[i])->text);
  }

  EXPECT_TRUE(topics_named(*plan, "Scope creep").empty());
  EXPECT_EQ(topics_named(*plan, "Dependencies").size(), 1u);
}

}  // namespace
}  // namespace vornalith
