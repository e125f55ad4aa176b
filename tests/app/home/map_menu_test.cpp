// The map menu of cards and rows: rename (trimmed, blank, committed by a click elsewhere,
// shared maps by role), duplicate (title, id rule, flags, unshared, not opened), the
// trashed map's two items, delete forever at once, and Copy as Markdown (a large map's
// text written on a worker: the click's frame returns with it under way, and it lands
// whole, in order with the clicks after it, whatever happened to the map or the screen).
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/home/home.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::kNow;
using home_test::names_with;
using toolkit::a11y_recorder::Role;
using toolkit::input::Key;
using toolkit::input::Modifiers;
using toolkit::testing::Harness;
using toolkit::testing::HarnessOptions;

// Opens the menu of the map titled `title` and picks `item`.
[[nodiscard]] bool pick(Harness& h, const std::string& title, std::string_view item) {
  if (!h.click("Map options: " + title)) return false;
  return h.click(item);
}

std::vector<std::string> menu_items(Harness& h) {
  std::vector<std::string> out;
  for (const auto& node : h.ctx().a11y().nodes())
    if (node.role == Role::MenuItem) out.push_back(node.name);
  return out;
}

TEST(HomeMapMenu, RenameTrimsMovesTheMapToTheFrontAndReportsTheChange) {
  HomeScreen s;
  const std::uint64_t plan = s.add("Plan", 500).id;
  s.add("Newer", 10);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  EXPECT_EQ(names_with(h, "Open map: ").front(), "Open map: Newer");
  ASSERT_TRUE(pick(h, "Plan", "Rename"));
  ASSERT_TRUE(s.state.rename.has_value());
  EXPECT_EQ(s.state.rename->text, "Plan");
  ASSERT_NE(h.find("Map name"), nullptr);

  // The field took the focus by itself: the keys reach it without a click.
  h.key(Key::A, Modifiers::cmd());
  h.type("  Road map  ");
  h.key(Key::Enter);
  h.settle();
  EXPECT_FALSE(s.state.rename.has_value());
  const MindMap& renamed = *s.map(plan);
  EXPECT_EQ(renamed.title, "Road map");
  EXPECT_EQ(renamed.nodes.at(renamed.root).text, "Road map");
  EXPECT_EQ(renamed.modified, kNow);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::Changed);
  EXPECT_FALSE(s.actions[0].shared_edit);
  EXPECT_EQ(names_with(h, "Open map: ").front(), "Open map: Road map");
}

// Vertices of the last frame in `color` inside `rect`.
std::size_t vertices_in(ImU32 color, const toolkit::Rect& rect) {
  std::size_t n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      n += v.col == color && v.pos.x >= rect.min.x && v.pos.x <= rect.max.x && v.pos.y >= rect.min.y &&
           v.pos.y <= rect.max.y;
  return n;
}

// The horizontal extent of the last frame's vertices in `color` inside `rect`; none
// when there are none.
std::optional<std::pair<float, float>> span_of(ImU32 color, const toolkit::Rect& rect) {
  std::optional<std::pair<float, float>> span;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != color || !rect.contains({v.pos.x, v.pos.y})) continue;
      if (!span) span = std::pair(v.pos.x, v.pos.x);
      span->first = std::min(span->first, v.pos.x);
      span->second = std::max(span->second, v.pos.x);
    }
  return span;
}

// The rename field takes the title's place and width, on a card and in a list row: its
// text starts where the title's did, on the title's line, the old title is not painted
// beside it, and on a card it ends before the star.
TEST(HomeMapMenu, TheRenameFieldTakesTheTitlesPlace) {
  for (const bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "card" : "row");
    HomeScreen s;
    s.state.grid = grid;
    s.add("Garden plan");
    Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
    h.settle();
    const toolkit::Rect item = h.find("Open map: Garden plan")->rect;
    const std::optional<std::pair<float, float>> title = span_of(s.palette.text, item);
    ASSERT_TRUE(title);
    ASSERT_TRUE(pick(h, "Garden plan", "Rename"));
    h.settle();
    const auto* field = h.find("Map name");
    ASSERT_TRUE(field);
    EXPECT_LE(field->rect.min.x, title->first);
    EXPECT_GE(field->rect.min.x, title->first - 12);
    EXPECT_GE(field->rect.max.x, title->second);
    EXPECT_GE(field->rect.min.y, item.min.y);
    EXPECT_LE(field->rect.max.y, item.max.y);
    if (grid) {
      EXPECT_GE(field->rect.min.y, item.min.y + 136);  // below the preview band, where the title is
      const auto* star = h.find("Favorite: Garden plan");
      ASSERT_TRUE(star);
      EXPECT_LE(field->rect.max.x, star->rect.min.x);
    }
    // Only the field's own text is drawn in the text colour, inside the field.
    const toolkit::Rect left_of_field{item.min, {field->rect.min.x - 1, item.max.y}};
    EXPECT_EQ(vertices_in(s.palette.text, left_of_field), 0u);
    const toolkit::Rect right_of_field{{field->rect.max.x + 1, item.min.y}, item.max};
    EXPECT_EQ(vertices_in(s.palette.text, right_of_field), 0u);
  }
}

TEST(HomeMapMenu, RenameToSpacesKeepsTheTitleAndAClickElsewhereCommits) {
  HomeScreen s;
  s.add("Plan", 5);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(pick(h, "Plan", "Rename"));
  h.key(Key::A, Modifiers::cmd());
  h.type("   ");
  h.key(Key::Enter);
  h.settle();
  EXPECT_FALSE(s.state.rename.has_value());
  EXPECT_EQ(s.library.maps[0].title, "Plan");
  EXPECT_TRUE(s.actions.empty());

  ASSERT_TRUE(pick(h, "Plan", "Rename"));
  h.key(Key::A, Modifiers::cmd());
  h.type("Garden");
  h.settle();
  ASSERT_TRUE(h.click("Favorites"));  // a click on the sidebar
  EXPECT_FALSE(s.state.rename.has_value());
  EXPECT_EQ(s.library.maps[0].title, "Garden");
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::Changed);
}

TEST(HomeMapMenu, ARenameOfASharedMapFollowsTheRole) {
  struct Case {
    std::optional<std::string> role;  // none: not linked
    std::string title;                 // after the rename
    HomeAction action;
  };
  const std::vector<Case> cases{
      {std::nullopt, "New", HomeAction::Changed},
      {"owner", "New", HomeAction::changed_shared(1)},
      {"editor", "New", HomeAction::changed_shared(1)},
      {"viewer", "Old", HomeAction::None},
      {"commenter", "Old", HomeAction::None},  // a role that may not write reads as a viewer's
  };
  for (const Case& c : cases) {
    Library library;
    library.create("Old", kNow - 60);
    if (c.role) library.maps[0].cloud = CloudLink{"AbCdEfGhJkMnPqRsTuVw", *c.role};
    const HomeAction action = home::commit_rename(library, HomeRename{1, " New "}, kNow);
    EXPECT_EQ(action, c.action) << c.role.value_or("none");
    EXPECT_EQ(library.maps[0].title, c.title) << c.role.value_or("none");
    EXPECT_EQ(library.maps[0].nodes.at(library.maps[0].root).text, c.title);
  }
  Library empty;
  EXPECT_EQ(home::commit_rename(empty, HomeRename{7, "Gone"}, kNow), HomeAction::None);
}

TEST(HomeMapMenu, DuplicateAddsAnUnsharedPlainCopyUnderTheNextId) {
  HomeScreen s;
  MindMap& plan = s.add("Plan", 100);
  plan.favorite = true;
  plan.cloud = CloudLink{"AbCdEfGhJkMnPqRsTuVw", "owner"};
  plan.device = 42;
  plan.insert_child(plan.root, std::nullopt, "Goal");
  s.library.next_id = 9;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(pick(h, "Plan", "Duplicate"));
  ASSERT_EQ(s.library.maps.size(), 2u);
  const MindMap& copy = s.library.maps[1];
  EXPECT_EQ(copy.id, 9u);
  EXPECT_EQ(s.library.next_id, 10u);
  EXPECT_EQ(copy.title, "Plan (copy)");
  EXPECT_EQ(copy.nodes.at(copy.root).text, "Plan (copy)");
  EXPECT_EQ(copy.created, kNow);
  EXPECT_EQ(copy.modified, kNow);
  EXPECT_FALSE(copy.favorite);
  EXPECT_FALSE(copy.cloud.has_value());
  EXPECT_EQ(copy.device, 0u);
  EXPECT_EQ(copy.nodes.size(), 2u);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::Changed);  // not opened

  // The copy of a copy, and of a trashed map: never a favourite, never in the trash.
  s.library.maps[1].trashed = true;
  const std::optional<std::uint64_t> again = home::duplicate(s.library, 9, kNow);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 10u);
  EXPECT_EQ(s.map(10)->title, "Plan (copy) (copy)");
  EXPECT_FALSE(s.map(10)->trashed);
  EXPECT_FALSE(home::duplicate(s.library, 77, kNow).has_value());
}

TEST(HomeMapMenu, TrashRestoreAndDeleteForever) {
  HomeScreen s;
  MindMap& plan = s.add("Plan", 100);
  plan.favorite = true;
  const UnixSeconds modified = plan.modified;
  s.add("Other", 50);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Map options: Plan"));
  EXPECT_EQ(menu_items(h), (std::vector<std::string>{"Open", "Rename", "Duplicate", "Copy as Markdown",
                                                     "Move to trash"}));
  ASSERT_TRUE(h.click("Move to trash"));
  EXPECT_TRUE(s.map(1)->trashed);
  EXPECT_TRUE(s.map(1)->favorite);
  EXPECT_EQ(s.map(1)->modified, modified);
  EXPECT_TRUE(menu_items(h).empty());  // the item closed the menu

  ASSERT_TRUE(h.click("Trash"));
  ASSERT_TRUE(h.click("Map options: Plan"));
  EXPECT_EQ(menu_items(h), (std::vector<std::string>{"Restore", "Delete forever"}));
  ASSERT_TRUE(h.click("Restore"));
  EXPECT_FALSE(s.map(1)->trashed);

  s.map(1)->trashed = true;
  h.settle();
  ASSERT_TRUE(pick(h, "Plan", "Delete forever"));  // at once, no question
  EXPECT_EQ(s.map(1), nullptr);
  ASSERT_EQ(s.library.maps.size(), 1u);
  EXPECT_EQ(s.library.maps[0].title, "Other");
  EXPECT_EQ(s.actions.size(), 3u);
  for (const HomeAction& a : s.actions) EXPECT_EQ(a, HomeAction::Changed);
}

TEST(HomeMapMenu, OpenAndCopyAsMarkdown) {
  HomeScreen s;
  MindMap& plan = s.add("Plan", 100);
  plan.insert_child(plan.root, std::nullopt, "Goal 🎯");
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(pick(h, "Plan", "Copy as Markdown"));
  ASSERT_EQ(h.clipboard().writes.size(), 1u);
  EXPECT_EQ(h.clipboard().writes[0], library::to_markdown(*s.map(1)));
  EXPECT_TRUE(s.actions.empty());

  ASSERT_TRUE(pick(h, "Plan", "Open"));
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::open(1));
}

// Holds the worker that writes a map's Markdown until opened; a write on the test's own
// thread (a frame's) is not held, so that it shows rather than hangs. It opens at the
// latest when it goes: declared after the harness, it goes first, so that no worker
// still waits when the context joins it.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // The writer the home state runs on its worker: it waits here, then writes.
  std::function<std::string(const MindMap&)> writer() {
    return [this](const MindMap& map) {
      if (std::this_thread::get_id() != frames_) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
      }
      return library::to_markdown(map);
    };
  }

 private:
  const std::thread::id frames_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;  // Guarded by mutex_.
};

// A map of one topic more than home writes as Markdown in the frame of the click.
MindMap& add_large(HomeScreen& s, std::string title) {
  MindMap& map = s.add(std::move(title), 50);
  for (std::size_t i = 0; i < home::kMarkdownAtOnceTopics; ++i)
    (void)map.insert_child(map.root, std::nullopt, "Topic " + std::to_string(i));
  return map;
}

// Waits until the Markdown copy under way has been written (the frame after takes it).
void wait_written(const HomeState& state) {
  while (state.markdown_copy && !state.markdown_copy->ended()) std::this_thread::yield();
}

TEST(HomeMapMenu, ALargeMapsMarkdownIsWrittenOffTheClicksFrameAndLandsBeforeTheNextClick) {
  HomeScreen s;
  const std::string expected = library::to_markdown(add_large(s, "Big"));
  MindMap& small_map = s.add("Small", 100);
  (void)small_map.insert_child(small_map.root, std::nullopt, "Goal");
  const std::string small = library::to_markdown(*s.map(2));
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  Gate gate;
  s.state.markdown_write = gate.writer();
  h.settle();
  ASSERT_TRUE(pick(h, "Big", "Copy as Markdown"));
  // The click's frames returned while the text was still being written.
  EXPECT_TRUE(h.clipboard().writes.empty());
  ASSERT_TRUE(s.state.markdown_copy);
  EXPECT_TRUE(menu_items(h).empty());  // the item closed the menu
  // A click meanwhile waits for the copy: the menu it opens, and the copy of the
  // small map picked there, come after it.
  ASSERT_TRUE(h.click("Map options: Small"));
  EXPECT_TRUE(menu_items(h).empty());
  gate.open();
  wait_written(s.state);
  h.settle();
  ASSERT_EQ(h.clipboard().writes.size(), 1u);
  EXPECT_EQ(h.clipboard().writes[0], expected);
  EXPECT_EQ(h.clipboard().value, expected);
  EXPECT_FALSE(s.state.markdown_copy);
  ASSERT_TRUE(h.click("Copy as Markdown"));
  ASSERT_EQ(h.clipboard().writes.size(), 2u);
  EXPECT_EQ(h.clipboard().writes[1], small);  // a small map's, in the frame of its click
  EXPECT_TRUE(s.actions.empty());  // no library change
}

// What may happen to the map and the screen while its Markdown is being written: the
// text that lands is the map's as it was at the click; a newer copy gives the older up.
TEST(HomeMapMenu, ALargeMapsMarkdownLandsAsClickedWhateverHappensMeanwhile) {
  enum class Then { MapDeleted, MapEdited, HomeLeft, NewerCopy };
  for (const Then then : {Then::MapDeleted, Then::MapEdited, Then::HomeLeft, Then::NewerCopy}) {
    SCOPED_TRACE(static_cast<int>(then));
    HomeScreen s;
    const std::string expected = library::to_markdown(add_large(s, "Big"));
    Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
    Gate gate;
    s.state.markdown_write = gate.writer();
    h.settle();
    ASSERT_TRUE(pick(h, "Big", "Copy as Markdown"));
    ASSERT_TRUE(h.clipboard().writes.empty());
    std::string lands = expected;
    switch (then) {
      case Then::MapDeleted: s.library.maps.clear(); break;
      case Then::MapEdited: s.map(1)->set_title("Renamed"); break;
      case Then::HomeLeft:
        // Another screen shows, which only lands the copy (the app's frame does so).
        h.set_ui([&](toolkit::Context& ctx) { s.state.land_markdown(ctx); });
        break;
      case Then::NewerCopy: {
        MindMap& other = add_large(s, "Other");
        lands = library::to_markdown(other);
        s.state.copy_markdown(h.ctx(), other);  // as no click can now: input waits
        break;
      }
    }
    h.settle();
    EXPECT_TRUE(h.clipboard().writes.empty());
    gate.open();
    wait_written(s.state);
    h.settle();
    ASSERT_EQ(h.clipboard().writes.size(), 1u);  // the given-up copy never lands
    EXPECT_EQ(h.clipboard().writes[0], lands);
    EXPECT_FALSE(s.state.markdown_copy);
  }
}

// A copy given up while its worker is held (the window closes, its state goes): nothing
// waits for the worker, its text goes nowhere, and the reaper joins it once it ends.
TEST(HomeMapMenu, AMarkdownCopyUnderWayAtExitIsDroppedWithoutWaitingAndJoined) {
  HomeScreen s;
  add_large(s, "Big");
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  Gate gate;
  s.state.markdown_write = gate.writer();
  h.settle();
  ASSERT_TRUE(pick(h, "Big", "Copy as Markdown"));
  s.state = HomeState{};  // would never return were it to wait for the held worker
  EXPECT_EQ(h.ctx().reaper()->pending(), 1u);
  gate.open();
  while (h.ctx().reaper()->pending() > 0) std::this_thread::yield();
  h.settle();
  EXPECT_TRUE(h.clipboard().writes.empty());
}

TEST(HomeMapMenu, TheListRowHasTheMenuToo) {
  HomeScreen s;
  s.add("Plan", 100);
  s.state.grid = false;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(pick(h, "Plan", "Duplicate"));
  EXPECT_EQ(s.library.maps.size(), 2u);
  EXPECT_TRUE(s.actions.size() == 1 && s.actions[0] == HomeAction::Changed);  // the row under it did not open
}

// The "Map options" button lowest in the window, wholly inside it.
const toolkit::a11y_recorder::Node* lowest_menu_button(Harness& h, ImVec2 display) {
  const toolkit::a11y_recorder::Node* lowest = nullptr;
  for (const auto& node : h.ctx().a11y().nodes())
    if (node.name.starts_with("Map options: ") && node.rect.min.y >= 0 && node.rect.max.y <= display.y &&
        (!lowest || node.rect.max.y > lowest->rect.max.y))
      lowest = &node;
  return lowest;
}

TEST(HomeMapMenu, AMenuOpensWhereItFitsInASmallWindow) {
  const ImVec2 display{760, 520};
  for (const bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "cards" : "rows");
    HomeScreen s;
    for (int i = 0; i < 12; ++i) s.add("Map " + std::to_string(i), i);
    s.state.grid = grid;
    Harness h([&](toolkit::Context& ctx) { s.frame(ctx); }, HarnessOptions{.display_size = display});
    h.settle();
    // The cards start under the hero: scrolled into view.
    h.move({500, 300});
    h.scroll({0, -3});
    h.settle();
    const auto* button = lowest_menu_button(h, display);
    ASSERT_NE(button, nullptr);
    const toolkit::Rect at = button->rect;
    ASSERT_GT(at.max.y, display.y - 200);  // too near the bottom for the menu to open below
    ASSERT_TRUE(h.click(button->name));
    h.settle();
    const std::vector<std::string> items = menu_items(h);
    ASSERT_EQ(items.size(), 5u);
    for (const auto& node : h.ctx().a11y().nodes()) {
      if (node.role != Role::MenuItem) continue;
      EXPECT_GE(node.rect.min.y, 0) << node.name;
      EXPECT_LE(node.rect.max.y, display.y) << node.name;
      EXPECT_LE(node.rect.max.y, at.min.y) << node.name;  // above the button, not over it
    }
    // The last item works where it now is.
    ASSERT_TRUE(h.click("Move to trash"));
    EXPECT_EQ(std::count_if(s.library.maps.begin(), s.library.maps.end(), [](const MindMap& m) { return m.trashed; }),
              1);
    EXPECT_TRUE(menu_items(h).empty());
  }
}

TEST(HomeMapMenu, EscapeClosesTheMenu) {
  HomeScreen s;
  s.add("Plan", 100);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Map options: Plan"));
  h.settle();
  ASSERT_EQ(menu_items(h).size(), 5u);
  // With room below, it opens under its button.
  EXPECT_GE(h.find("Open")->rect.min.y, h.find("Map options: Plan")->rect.max.y);
  h.key(Key::Escape);
  h.settle();
  EXPECT_TRUE(menu_items(h).empty());
  EXPECT_TRUE(s.actions.empty());
  EXPECT_EQ(s.library.maps.size(), 1u);
  // It opens again afterwards.
  ASSERT_TRUE(pick(h, "Plan", "Open"));
  EXPECT_EQ(s.actions.size(), 1u);
}

}  // namespace
}  // namespace vornalith
