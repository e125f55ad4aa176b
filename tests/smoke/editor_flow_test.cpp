// Edits a map with the keyboard and the pointer in the real executable, as a person would:
// developer mode with folders of its own, clicks and keys sent to the app's window alone
// (keys and text through xdotool), topics found by their accessible names in the
// test-only dump. After the window closes, the map record on disk must hold what was
// done: the typed topic with its exact text under its parent, the pasted branch under new
// ids, the deleted topic gone. A picture of the edited map is kept as a test artefact
// (test-artifacts/editor-flow.png in the build tree, or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <build_settings.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "app_process.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::AppProcess;
using smoke::eventually;
using smoke::Screen;

// The topics of `map` with text `text`.
std::vector<const Node*> topics_named(const MindMap& map, std::string_view text) {
  std::vector<const Node*> found;
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) found.push_back(&node);
  return found;
}

TEST(EditorFlow, KeysAndClicksEditTheMapAndTheRecordKeepsThem) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  const fs::path dump = home / "a11y.txt";
  const auto node = [&](std::string_view name) { return smoke::find_node(dump, name); };
  const auto shows = [&](std::string_view name) { return node(name).has_value(); };

  Screen screen;
  ASSERT_TRUE(screen);
  {
    AppProcess app(exe, home, {"VORNALITH_TEST_A11Y_DUMP=" + dump.string()});
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";

    const auto click_until = [&](std::string_view name, auto done) {
      return smoke::click_until(screen, window, dump, name, done);
    };
    // A topic is clicked once its place has settled.
    const auto click = [&](std::string_view name) {
      const std::optional<A11yNode> target = smoke::settled_node(dump, name, 20s);
      ASSERT_TRUE(target) << name << " did not settle";
      screen.click(window, target->cx(), target->cy());
      std::this_thread::sleep_for(300ms);
    };

    ASSERT_TRUE(click_until("Open map: Project plan", [&] { return shows("Topic: Goals"); }))
        << "the map did not open";

    // A new child of Goals, typed and committed.
    click("Topic: Goals");
    ASSERT_TRUE(smoke::keys(window, {"Tab"}));
    ASSERT_TRUE(eventually(10s, [&] { return shows("Topic text"); })) << "Tab opened no inline field";
    ASSERT_TRUE(smoke::type(window, "Idea 🚀"));
    ASSERT_TRUE(smoke::keys(window, {"Return"}));
    ASSERT_TRUE(eventually(10s, [&] { return shows("Topic: Idea 🚀") && !shows("Topic text"); }))
        << "the typed topic did not show";

    // Arrows move the selection; undo takes the typed text back, redo brings it again.
    ASSERT_TRUE(smoke::keys(window, {"Up", "Down", "Left", "Right"}));
    ASSERT_TRUE(smoke::keys(window, {"ctrl+z"}));
    ASSERT_TRUE(eventually(10s, [&] { return !shows("Topic: Idea 🚀"); })) << "undo changed nothing";
    ASSERT_TRUE(smoke::keys(window, {"ctrl+shift+z"}));
    ASSERT_TRUE(eventually(10s, [&] { return shows("Topic: Idea 🚀"); })) << "redo did not bring it back";

    // The context bar stands over the selected topic and may cover a neighbour, so the
    // selection is let go (Escape) before another topic is clicked.
    const auto deselect = [&] {
      for (int i = 0; i < 3 && shows("Style"); ++i) {
        ASSERT_TRUE(smoke::keys(window, {"Escape"}));
        (void)eventually(3s, [&] { return !shows("Style"); });
      }
      ASSERT_FALSE(shows("Style")) << "Escape left the context bar";
    };

    // Milestones' branch copied onto Risks. A click or key can be lost while the machine
    // is loaded, so the steps are taken again (at most three times) until the copy shows.
    const auto kickoffs = [&] {
      int count = 0;
      for (const A11yNode& n : smoke::read_nodes(dump)) count += n.name == "Topic: Kickoff" ? 1 : 0;
      return count;
    };
    for (int attempt = 0; attempt < 3 && kickoffs() < 2; ++attempt) {
      deselect();
      click("Topic: Milestones");
      ASSERT_TRUE(smoke::keys(window, {"ctrl+c"}));
      deselect();
      click("Topic: Risks");
      ASSERT_TRUE(smoke::keys(window, {"ctrl+v"}));
      (void)eventually(8s, [&] { return kickoffs() >= 2; });
    }
    ASSERT_TRUE(eventually(10s, [&] { return kickoffs() == 2; })) << "the branch was not pasted once";

    // Scope creep deleted.
    deselect();
    click("Topic: Scope creep");
    ASSERT_TRUE(smoke::keys(window, {"Delete"}));
    ASSERT_TRUE(eventually(10s, [&] { return !shows("Topic: Scope creep"); })) << "Delete removed nothing";

    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "editor-flow.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }
    screen.close(window);
    ASSERT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }

  const fs::path root = home / "data" / build_settings::kAppId / "store";
  const std::vector<MindMap> maps =
      store::load_maps(store::Kv::with(store::Backend::Dir{root}).namespaced("dev/"));
  const MindMap* plan = nullptr;
  for (const MindMap& map : maps)
    if (map.title == "Project plan") plan = &map;
  ASSERT_NE(plan, nullptr) << "no Project plan record";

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

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
