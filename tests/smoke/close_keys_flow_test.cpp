// Keys, the close and the save state in the real executable:
// - keys typed right before the window manager's close (Tab, a word typed 12 ms a key,
//   the close at once) are all acted on before the exit save, and the topic text left
//   in its field is committed as Return would: on a small map, and on a large one whose
//   keys reach it while it is still being laid out;
// - a topic added to a large map, whose layout is made on a worker, takes the text typed
//   right after it;
// - the save badge never says "✔ Saved" in a frame that shows an edit (Delete, Tab,
//   Ctrl+V, Space, Ctrl+Z), read from each frame's accessibility dump as it is written;
// - an app at rest after a Return paints nothing: the frames between the commit's frame
//   and the next key's, a while later, are the few that input asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/store/store.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

using CloseKeysFlow = smoke::OneWindowTest;

constexpr std::string_view kSaved = "\u2714 Saved";

// The child of `parent` whose text is `text` in `map`; null when there is none.
const Node* child_with_text(const MindMap& map, NodeId parent, std::string_view text) {
  for (const NodeId id : map.children(parent))
    if (const Node* n = map.node(id); n && n->text == text) return n;
  return nullptr;
}

// The texts of `parent`'s children, for a failure's message.
std::string children_of(const MindMap& map, NodeId parent) {
  std::string out;
  for (const NodeId id : map.children(parent))
    if (const Node* n = map.node(id)) out += "'" + n->text + "' ";
  return out;
}

// Tab on the selected topic, `word` typed 12 ms a key and the window manager's close
// right after, as a person who types and closes at once.
bool tab_type_and_close(smoke::AppWindow& app, const std::string& word) {
  const std::string window = std::to_string(app.window());
  const bool typed = smoke::xdotool(smoke::focused(
      app.window(), {"key", "--window", window, "--delay", "12", "Tab", "type", "--window", window, "--delay", "12", word}));
  app.ask_close();
  return typed;
}

// Over the sizes whose changes of the tree the canvas lays out on its worker.
constexpr std::size_t kLargeMapTopics = 30'000;

TEST_F(CloseKeysFlow, KeysTypedRightBeforeTheCloseAreStoredOnASmallMap) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Style"); })) << "Goals was not selected\n" << app.names();
  ASSERT_TRUE(tab_type_and_close(app, "Blueberries"));
  const std::optional<int> status = app.wait_exit(60s);
  ASSERT_TRUE(status) << "the app did not end after its window closed";
  EXPECT_EQ(*status, 0);

  const std::optional<MindMap> plan = stored_map("Project plan");
  ASSERT_TRUE(plan) << "no Project plan record";
  NodeId goals = plan->root;
  for (const NodeId id : plan->children(plan->root))
    if (plan->node(id)->text == "Goals") goals = id;
  ASSERT_NE(goals, plan->root) << "Goals is gone";
  EXPECT_TRUE(child_with_text(*plan, goals, "Blueberries")) << "Goals has " << children_of(*plan, goals);
}

// A map large enough to be laid out on a worker: the keys come while it opens, wait
// until it can take them, and the close waits for them.
TEST_F(CloseKeysFlow, KeysTypedRightBeforeTheCloseAreStoredOnALargeMap) {
  ASSERT_TRUE(smoke::write_large_map(home, kLargeMapTopics));
  ASSERT_TRUE(start());
  ASSERT_TRUE(app.comes("Open map: Large map")) << app.names();
  // Clicked as soon as the card shows; the keys follow the click at once.
  const std::optional<smoke::A11yNode> card = app.node("Open map: Large map");
  ASSERT_TRUE(card);
  screen.click(app.window(), card->cx(), card->cy());
  ASSERT_TRUE(eventually(30s, [&] { return app.shows("Back to all maps"); })) << "the map did not open";
  ASSERT_TRUE(tab_type_and_close(app, "Cranberries"));
  const std::optional<int> status = app.wait_exit(120s);
  ASSERT_TRUE(status) << "the app did not end after its window closed";
  EXPECT_EQ(*status, 0);

  const std::optional<MindMap> stored = stored_map("Large map");
  ASSERT_TRUE(stored) << "no record of the large map";
  EXPECT_TRUE(child_with_text(*stored, stored->root, "Cranberries"))
      << "the root has " << children_of(*stored, stored->root);
}

// A topic added to a large map with its text typed at once: the change is laid out on the
// canvas's worker while the window shows the map as it was, the keys wait for the frame
// that shows it, and the topic then shows with its whole text, saved and stored.
TEST_F(CloseKeysFlow, ATopicAddedToALargeMapShowsWithTheTextTypedAtOnce) {
  ASSERT_TRUE(smoke::write_large_map(home, kLargeMapTopics));
  ASSERT_TRUE(start());
  ASSERT_TRUE(app.comes("Open map: Large map")) << app.names();
  ASSERT_TRUE(app.click("Open map: Large map"));
  ASSERT_TRUE(eventually(120s, [&] { return app.shows("Topic: Large map"); })) << "the map was not drawn\n"
                                                                                << app.names();
  const std::string window = std::to_string(app.window());
  ASSERT_TRUE(smoke::xdotool(smoke::focused(
      app.window(), {"key", "--window", window, "Tab", "type", "--window", window, "--delay", "12", "Elderberries"})));
  ASSERT_TRUE(smoke::xdotool(smoke::focused(app.window(), {"key", "--window", window, "Return"})));
  ASSERT_TRUE(eventually(120s, [&] { return app.shows("Topic: Elderberries"); })) << app.names();
  ASSERT_TRUE(eventually(60s, [&] { return app.shows(kSaved); })) << app.names();
  app.ask_close();
  const std::optional<int> status = app.wait_exit(120s);
  ASSERT_TRUE(status) << "the app did not end after its window closed";
  EXPECT_EQ(*status, 0);
  const std::optional<MindMap> stored = stored_map("Large map");
  ASSERT_TRUE(stored) << "no record of the large map";
  EXPECT_TRUE(child_with_text(*stored, stored->root, "Elderberries"))
      << "the root has " << children_of(*stored, stored->root);
}

using smoke::frame_names;
using smoke::frames_during;

TEST_F(CloseKeysFlow, NoFrameThatShowsAnEditSaysSaved) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(smoke::set_clipboard("Pasted idea"));
  struct Case {
    const char* what;
    const char* select;                                  // clicked first
    std::string key;                                     // then sent
    std::function<bool(const std::string&)> shows_edit;  // a frame shows the edit
  };
  const std::vector<Case> cases = {
      {"Delete", "Topic: Scope creep", "Delete", [](const std::string& f) { return !frame_names(f, "Topic: Scope creep"); }},
      {"Ctrl+Z", nullptr, "ctrl+z", [](const std::string& f) { return frame_names(f, "Topic: Scope creep"); }},
      {"Space", "Topic: Milestones", "space", [](const std::string& f) { return !frame_names(f, "Topic: Kickoff"); }},
      {"Ctrl+V", "Topic: Resources", "ctrl+v", [](const std::string& f) { return frame_names(f, "Topic: Pasted idea"); }},
      {"Tab", "Topic: Team", "Tab", [](const std::string& f) { return frame_names(f, "Topic text"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.select) {
      ASSERT_TRUE(app.deselect());
      ASSERT_TRUE(app.click(c.select)) << c.select << " did not settle";
      ASSERT_TRUE(eventually(10s, [&] { return app.shows("Style"); })) << "not selected\n" << app.names();
    }
    ASSERT_TRUE(eventually(20s, [&] { return app.shows(kSaved); })) << "never saved\n" << app.names();
    const std::vector<std::string> frames = frames_during(
        app.dump(), [&] { EXPECT_TRUE(app.keys({c.key})); },
        [&](const std::string& frame) { return c.shows_edit(frame) && frame_names(frame, kSaved); });
    // The first frame that shows the edit: it is the one a kill at that moment would
    // leave on screen, and it must not say the edit is on disk.
    const auto first = std::find_if(frames.begin(), frames.end(), c.shows_edit);
    ASSERT_NE(first, frames.end()) << "no frame showed the edit";
    EXPECT_NE(first, frames.begin()) << "the frame before the key was not read";
    EXPECT_FALSE(frame_names(*first, kSaved)) << "a frame shows the edit and says it is saved:\n" << *first;
    EXPECT_TRUE(frame_names(*first, "Saving\u2026")) << *first;
  }
}

// The frame number of the dump as last written.
int dump_frame(const std::filesystem::path& dump) {
  std::ifstream in(dump);
  std::string word;
  int frame = -1;
  in >> word >> frame;
  return word == "frame" ? frame : -1;
}

TEST_F(CloseKeysFlow, AnAppAtRestAfterAReturnPaintsNothing) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.click("Topic: Team")) << "Topic: Team did not settle";
  ASSERT_TRUE(app.type("Crew"));
  ASSERT_TRUE(eventually(10s, [&] { return app.shows("Topic text") && app.shows("Topic: Crew"); })) << app.names();
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(eventually(10s, [&] { return !app.shows("Topic text") && app.shows("Topic: Crew"); })) << app.names();
  ASSERT_TRUE(eventually(20s, [&] { return app.shows(kSaved); })) << app.names();
  const int committed = dump_frame(app.dump());
  // A while at rest (the add buttons' hint stays lit meanwhile), then one key that
  // changes what the dump holds: the frames between are what the rest cost.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(app.keys({"Escape"}));
  ASSERT_TRUE(eventually(10s, [&] { return !app.shows("Style"); })) << app.names();
  const int after = dump_frame(app.dump());
  EXPECT_LT(after - committed, 10) << "frames " << committed << " to " << after << " for one key after a rest";
  ASSERT_TRUE(app.close());
}

}  // namespace
}  // namespace vornalith
