// The version-history panel and the version preview through headless frames, with the
// time zone and both clocks fixed: day headings and times, the order of the list, saving
// from the name field, renaming, restore (what stays with the map, undo, a failed
// "Before restoring" save, a viewer), copy as a new map, change marks, Escape, a snapshot
// or an index that cannot be read, and the fields taking the focus only when they open.
#include "app/editor/version_history.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "core/diff.hpp"
#include "core/versions.hpp"
#include "tests/app/editor/frames.hpp"
#include "tests/support/temp_folder.hpp"

namespace vornalith::editor {
namespace {

using testing::text_of;
using testing::topic;
using toolkit::a11y_recorder::Node;
using toolkit::input::Key;
using toolkit::input::Modifiers;
using version_history::kAddedColor;
using version_history::kChangedColor;
using version_history::kRemovedColor;

// 2026-03-10 09:05:00 UTC, a Tuesday.
constexpr UnixSeconds kNow = 1'773'133'500;
constexpr UnixSeconds kDay = 86'400;
constexpr std::uint64_t kClockMs = 1'773'133'500'000;

// Every test here reads local times in a fixed zone.
class FixedZone {
 public:
  explicit FixedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FixedZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  FixedZone(const FixedZone&) = delete;
  FixedZone& operator=(const FixedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// [SECTION] Texts

TEST(VersionTexts, DayHeadingsAndTimesInTheLocalZone) {
  struct Case {
    const char* name;
    const char* tz;
    UnixSeconds time;
    UnixSeconds now;
    const char* day;
    const char* clock;
  };
  const Case cases[] = {
      {"the same day", "UTC", kNow - 3600, kNow, "Today", "08:05"},
      {"23:59 the day before", "UTC", 1'773'100'740, kNow, "Yesterday", "23:59"},
      // 2025-12-31 23:30 seen on 2026-01-01 10:00.
      {"across New Year", "UTC", 1'767'223'800, 1'767'261'600, "Yesterday", "23:30"},
      {"earlier this year", "UTC", 1'772'615'100, kNow, "Wed, Mar 4", "09:05"},
      {"another year", "UTC", 1'677'920'700, kNow, "Mar 4, 2023", "09:05"},
      {"a future day", "UTC", kNow + 3 * kDay, kNow, "Fri, Mar 13", "09:05"},
      // 03:00 UTC on 1 January is 22:00 on 31 December five hours west.
      {"the local date, not UTC's", "EST5", 1'767'236'400, 1'767'268'800, "Yesterday", "22:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedZone zone(c.tz);
    EXPECT_EQ(version_history::day_label(c.time, c.now), c.day);
    EXPECT_EQ(version_history::time_label(c.time), c.clock);
  }
}

TEST(VersionTexts, TitlesByLabelThenKind) {
  Version v;
  const std::pair<VersionKind, const char*> kinds[] = {{VersionKind::Auto, "Auto-saved"},
                                                       {VersionKind::Named, "Auto-saved"},
                                                       {VersionKind::BeforeRestore, "Before restoring"},
                                                       {VersionKind::Import, "Before import"}};
  for (const auto& [kind, text] : kinds) {
    v.kind = kind;
    v.label.reset();
    EXPECT_EQ(version_history::title(v), text);
    v.label = "";
    EXPECT_EQ(version_history::title(v), "");  // an empty label is still the label
    v.label = "Review";
    EXPECT_EQ(version_history::title(v), "Review");
  }
}

// [SECTION] Change marks

TEST(VersionMarks, RemovedChangedChildAddedAndReorderedOnly) {
  MindMap older = testing::plan_map();
  const NodeId alpha = topic(older, "Alpha");
  const NodeId beta = topic(older, "Beta");
  const NodeId one = topic(older, "One");
  const NodeId two = topic(older, "Two");
  const NodeId gamma = *older.insert_child(older.root, std::nullopt, "Gamma");
  const NodeId g1 = *older.insert_child(gamma, std::nullopt, "G1");
  const NodeId g2 = *older.insert_child(gamma, std::nullopt, "G2");
  (void)g1;
  (void)g2;

  MindMap current = older;
  current.remove(one);                                      // gone: red
  current.node_mut(two)->text = "Two, renamed";              // text: amber
  (void)current.insert_child(beta, std::nullopt, "New");     // a new child: green
  std::vector<NodeId>& kids = current.node_mut(gamma)->children;  // reordered: none
  std::reverse(kids.begin(), kids.end());

  const Patch patch = diff::diff(older, current);
  const auto marks = version_history::change_marks(patch, older, current);
  const std::vector<std::pair<NodeId, ImU32>> expected{
      {beta, kAddedColor}, {one, kRemovedColor}, {two, kChangedColor}};
  // Alpha only lost a child and Gamma's children were only reordered: no mark; the new
  // topic is not in the version, so nothing marks it either.
  EXPECT_EQ(marks, expected);
  (void)alpha;
}

// [SECTION] The panel and the preview through frames

class History : public ::testing::Test {
 protected:
  History()
      : zone("UTC"),
        map(testing::plan_map()),
        editor(Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); }, toolkit::testing::HarnessOptions{.display_size = {1000, 800}}) {
    editor.version_history.clock = [this] { return now; };
  }

  void run(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    FrameResult r = editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, book.get(), nullptr);
    changed = changed || r.changed;
    refused = refused || r.refused;
    if (r.action == EditorAction::CopyAsNewMap && r.action.map()) copied = *r.action.map();
  }

  void open() {
    editor.version_history.open = true;
    h.settle();
  }

  void click(std::string_view name) {
    ASSERT_NE(h.find(name), nullptr) << name;
    ASSERT_TRUE(h.click(name)) << name;
    h.settle();
  }

  // The first control whose name starts with `prefix` in the last frame.
  const Node* starting(std::string_view prefix) {
    for (const Node& n : h.ctx().a11y().nodes())
      if (std::string_view(n.name).starts_with(prefix)) return &n;
    return nullptr;
  }

  void click_starting(std::string_view prefix) {
    const Node* node = starting(prefix);
    ASSERT_NE(node, nullptr) << prefix;
    const std::string name = node->name;
    ASSERT_TRUE(h.click(name)) << name;
    h.settle();
  }

  // Saves a version of the map as it is now, `minutes_ago` before `now`.
  Version save(VersionKind kind = VersionKind::Auto, std::optional<std::string> label = std::nullopt,
               UnixSeconds minutes_ago = 0) {
    std::optional<Version> v = book->save(map, kind, std::move(label), now - 60 * minutes_ago);
    EXPECT_TRUE(v);
    return v.value_or(Version{});
  }

  std::vector<Version> listed() { return book->versions(map.id).value_or(std::vector<Version>{}); }
  std::size_t undo_steps() const { return editor.history().undo_stack.size(); }
  bool toasted(std::string_view text) const {
    for (const Toast& t : editor.toasts())
      if (t.text == text) return true;
    return false;
  }

  FixedZone zone;
  UnixSeconds now = kNow;
  std::uint64_t clock_ms = kClockMs;
  store::Kv kv = store::Kv::with(store::Backend::Memory{});
  std::unique_ptr<store::VersionBook> book =
      std::make_unique<store::VersionBook>(kv, [this] { return std::optional<std::uint64_t>(clock_ms++); });
  MindMap map;
  Editor editor;
  Palette palette = Palette::light();
  bool changed = false;
  bool refused = false;
  std::optional<MindMap> copied;
  toolkit::testing::Harness h;
};

TEST_F(History, ListsNewestFirstUnderOneHeadingPerDay) {
  book->load(map.id);
  auto version = [&](std::uint64_t id, const char* label, UnixSeconds created, Stats stats) {
    return Version{id, map.id, created, std::nullopt, label, VersionKind::Named, 5, stats};
  };
  book->index[map.id] = {version(5, "five", kNow - 2 * kDay, {}), version(9, "nine", kNow - 600, {3, 0, 1}),
                         version(7, "seven", kNow - 1200, {0, 2, 0})};
  open();

  const Node* nine = h.find("Version: nine, 08:55 \u00B7 5 topics");
  const Node* seven = h.find("Version: seven, 08:45 \u00B7 5 topics");
  const Node* five = h.find("Version: five, 09:05 \u00B7 5 topics");
  const Node* current = h.find("Version: Current version, 5 topics");
  ASSERT_TRUE(nine && seven && five && current);
  EXPECT_LT(current->rect.min.y, nine->rect.min.y);
  EXPECT_LT(nine->rect.min.y, seven->rect.min.y);
  EXPECT_LT(seven->rect.min.y, five->rect.min.y);
  // Nine and seven share "Today": their rows touch; five is under a heading of its own.
  EXPECT_FLOAT_EQ(seven->rect.min.y, nine->rect.max.y);
  EXPECT_GT(five->rect.min.y, seven->rect.max.y + 8);
  EXPECT_NE(h.find("Save version"), nullptr);
  EXPECT_NE(h.find("Close version history"), nullptr);

  click("Close version history");
  EXPECT_FALSE(editor.version_history.open);
}

TEST_F(History, EnterInTheNameFieldSavesAutoWhenBlankAndNamedTrimmed) {
  open();
  EXPECT_NE(h.find("No versions yet. One is saved every 10 minutes while you edit, and when you close the map."),
            nullptr);
  const struct {
    const char* typed;
    VersionKind kind;
    std::optional<std::string> label;
    const char* row;
  } cases[] = {
      {"", VersionKind::Auto, std::nullopt, "Version: Auto-saved, 09:05 \u00B7 5 topics"},
      {"  Review  ", VersionKind::Named, "Review", "Version: Review, 09:05 \u00B7 5 topics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    click("Save version");
    ASSERT_TRUE(editor.version_history.name_field);
    EXPECT_FALSE(h.find("Save version")->enabled);  // while the field is shown
    h.type(c.typed);
    h.key(Key::Enter);
    h.settle();
    EXPECT_FALSE(editor.version_history.name_field);
    const std::vector<Version> versions = listed();
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.front().kind, c.kind);
    EXPECT_EQ(versions.front().label, c.label);
    EXPECT_NE(h.find(c.row), nullptr);
  }

  // Escape hides the field and saves nothing.
  click("Save version");
  h.type("Not this");
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(editor.version_history.name_field);
  EXPECT_TRUE(editor.version_history.open);  // the field took the Escape, not the canvas
  EXPECT_EQ(listed().size(), 2u);
  EXPECT_TRUE(h.find("Save version")->enabled);
}

TEST_F(History, TheNameFieldTakesTheFocusOnceWhenItOpens) {
  open();
  click("Save version");
  EXPECT_TRUE(h.ctx().text_field_focused());
  // A click on the canvas takes the focus away, and the empty field leaves it there. (It
  // comes a moment after the click on the button: at once it would be a double click,
  // which the canvas, reached by the press, would take as one.)
  h.advance(1);
  h.click_at({200, 600});
  h.settle();
  EXPECT_FALSE(h.ctx().text_field_focused());
  ASSERT_TRUE(editor.version_history.name_field);
  // Keys reach the canvas again: Delete removes the selected topic.
  const NodeId beta = topic(map, "Beta");
  editor.selection.primary = beta;
  h.key(Key::Delete);
  h.settle();
  EXPECT_EQ(map.node(beta), nullptr);
}

TEST_F(History, PickingPreviewsAndRenamingRewritesTheIndex) {
  save(VersionKind::Auto);
  open();
  click_starting("Version: Auto-saved");
  ASSERT_TRUE(editor.version_history.preview);
  EXPECT_NE(h.find("Auto-saved \u00B7 Today at 09:05"), nullptr);

  struct Case {
    const char* typed;
    std::optional<std::string> label;
    VersionKind kind;
    const char* heading;
  };
  const Case cases[] = {
      {"Kickoff", "Kickoff", VersionKind::Named, "Kickoff \u00B7 Today at 09:05"},
      // A blank name takes the label away and keeps the kind: a Named version without a
      // label reads "Auto-saved" again.
      {"   ", std::nullopt, VersionKind::Named, "Auto-saved \u00B7 Today at 09:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    click("Name this version");
    ASSERT_TRUE(editor.version_history.preview->rename);
    EXPECT_TRUE(h.ctx().text_field_focused());
    h.key(Key::A, Modifiers::cmd());
    h.key(Key::Backspace);
    h.type(c.typed);
    h.key(Key::Enter);
    h.settle();
    ASSERT_TRUE(editor.version_history.preview);
    EXPECT_FALSE(editor.version_history.preview->rename);
    EXPECT_EQ(editor.version_history.preview->version.label, c.label);
    EXPECT_NE(h.find(c.heading), nullptr);
    // The index on disk says the same: a fresh book reads it back.
    store::VersionBook fresh(kv);
    fresh.load(map.id);
    const std::vector<Version> stored = fresh.versions(map.id).value_or(std::vector<Version>{});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].label, c.label);
    EXPECT_EQ(stored[0].kind, c.kind);
  }
}

TEST_F(History, EscapeClosesTheRenameFieldFirstThenLeavesThePreview) {
  save();
  open();
  click_starting("Version: Auto-saved");
  click("Name this version");
  h.key(Key::Escape);
  h.settle();
  ASSERT_TRUE(editor.version_history.preview);
  EXPECT_FALSE(editor.version_history.preview->rename);
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(editor.version_history.preview);
  EXPECT_TRUE(editor.version_history.open);
}

TEST_F(History, EscapeInThePreviewLeavesItWhileTheNameFieldHasTheFocus) {
  save();
  open();
  click_starting("Version: Auto-saved");
  click("Save version");
  ASSERT_TRUE(editor.version_history.name_field);
  h.type("Half");
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(editor.version_history.preview);
  EXPECT_TRUE(editor.version_history.open);
  EXPECT_EQ(listed().size(), 1u);  // nothing saved
}

TEST_F(History, ShowChangesIsKeptWhenSwitchingVersionsAndNotAfterCurrent) {
  save(VersionKind::Named, "first");
  map.node_mut(topic(map, "Beta"))->text = "Beta 2";
  save(VersionKind::Named, "second");
  (void)map.insert_child(map.root, std::nullopt, "Gamma");
  open();
  click_starting("Version: first");
  click("Show changes");
  EXPECT_TRUE(editor.version_history.preview->show_changes);
  EXPECT_NE(h.find("+1 added since"), nullptr);
  click_starting("Version: second");
  EXPECT_EQ(editor.version_history.preview->version.label, "second");
  EXPECT_TRUE(editor.version_history.preview->show_changes);
  click_starting("Version: Current version");
  EXPECT_FALSE(editor.version_history.preview);
  click_starting("Version: first");
  EXPECT_FALSE(editor.version_history.preview->show_changes);
  EXPECT_EQ(h.find("+1 added since"), nullptr);  // only while changes show
}

TEST_F(History, RestoreKeepsWhatBelongsToTheMapAndUndoesInOneStep) {
  map.favorite = true;
  const Version old = save(VersionKind::Named, "old");
  // Since then: a topic renamed, two added, the counter up; the map shared.
  map.node_mut(topic(map, "Beta"))->text = "Beta, later";
  (void)map.insert_child(map.root, std::nullopt, "Later 1");
  (void)map.insert_child(map.root, std::nullopt, "Later 2");
  map.cloud = CloudLink{"cloud-1", "editor"};
  const MindMap before = map;
  open();
  click_starting("Version: old");
  click("Restore this version");

  EXPECT_TRUE(changed);
  EXPECT_FALSE(editor.version_history.preview);
  EXPECT_TRUE(editor.version_history.open);
  EXPECT_TRUE(toasted("Restored the version from Today at 09:05"));
  EXPECT_EQ(text_of(map, topic(map, "Beta")), "Beta");
  EXPECT_EQ(map.nodes.size(), 5u);
  EXPECT_EQ(map.id, before.id);
  EXPECT_TRUE(map.favorite);
  EXPECT_EQ(map.next_id, before.next_id);  // never below the current counter
  ASSERT_TRUE(map.cloud);
  EXPECT_EQ(map.cloud->id, "cloud-1");  // the open map's link, not the version's none
  EXPECT_EQ(editor.selection.primary, map.root);
  // The state before the restore is a version of its own.
  const std::vector<Version> versions = listed();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions.front().kind, VersionKind::BeforeRestore);
  EXPECT_NE(h.find("Version: Before restoring, 09:05 \u00B7 7 topics"), nullptr);
  (void)old;

  ASSERT_EQ(undo_steps(), 1u);
  h.key(Key::Z, Modifiers::cmd());
  h.settle();
  EXPECT_EQ(map, before);
}

TEST_F(History, RestoringAnIdenticalVersionRecordsAndSaysSoButChangesNothing) {
  save();
  open();
  click_starting("Version: Auto-saved");
  click("Restore this version");
  EXPECT_FALSE(changed);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_TRUE(toasted("Restored the version from Today at 09:05"));
  EXPECT_FALSE(editor.version_history.preview);
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(History, NothingIsRestoredWhenTheStateBeforeCannotBeSaved) {
  const ::vornalith::testing::TempFolder folder("version-history");
  kv = store::Kv::with(store::Backend::Dir{folder.path()});
  book = std::make_unique<store::VersionBook>(kv, [this] { return std::optional<std::uint64_t>(clock_ms++); });
  save(VersionKind::Named, "old");
  map.node_mut(topic(map, "Beta"))->text = "Beta, later";
  const MindMap before = map;
  open();
  click_starting("Version: old");
  // A folder stands where the next snapshot would go: that save fails.
  std::filesystem::create_directories(folder.path() / "ver" / std::to_string(map.id) / std::to_string(clock_ms));
  click("Restore this version");
  EXPECT_EQ(map, before);
  EXPECT_FALSE(changed);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_TRUE(toasted("Couldn't save the current map as a version, so nothing was restored."));
  EXPECT_TRUE(editor.version_history.preview);  // still there to try again
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(History, AViewersRestoreIsRefusedAndRecordsNothing) {
  save(VersionKind::Named, "old");
  map.node_mut(topic(map, "Beta"))->text = "Beta, later";
  map.cloud = CloudLink{"cloud-1", "viewer"};
  const MindMap before = map;
  open();
  click_starting("Version: old");
  click("Restore this version");
  EXPECT_TRUE(refused);
  EXPECT_EQ(map, before);
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_FALSE(toasted("Restored the version from Today at 09:05"));
}

TEST_F(History, CopyAsNewMapIsTitledAfterTheVersionAndUnshared) {
  map.favorite = true;
  map.cloud = CloudLink{"cloud-1", "editor"};
  save();
  open();
  click_starting("Version: Auto-saved");
  click("Copy as new map");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->title, "Plan (Today at 09:05)");
  EXPECT_EQ(text_of(*copied, copied->root), "Plan (Today at 09:05)");
  EXPECT_FALSE(copied->favorite);
  EXPECT_FALSE(copied->trashed);
  EXPECT_FALSE(copied->cloud);
  EXPECT_EQ(map.title, "Plan");  // the open map is left alone
}

TEST_F(History, AVersionThatCannotBeReadSaysSoAndWaitsForNothing) {
  const Version v = save();
  ASSERT_TRUE(kv.put("ver/" + std::to_string(map.id) + "/" + std::to_string(v.id), store::Bytes{1, 2, 3}));
  open();
  click_starting("Version: Auto-saved");
  ASSERT_TRUE(editor.version_history.preview);
  EXPECT_NE(h.find("This version can't be opened."), nullptr);
  // Once the pointer has left and hover hints had their time, nothing asks for frames.
  h.leave();
  h.advance(1);
  h.settle();
  EXPECT_NE(h.find("This version can't be opened."), nullptr);
  EXPECT_EQ(h.ctx().repaint().deadline(), std::nullopt);
  // The panel still works: back to the current map.
  click_starting("Version: Current version");
  EXPECT_FALSE(editor.version_history.preview);
}

TEST_F(History, AnUnreadableVersionIsNotReadAgainUntilTheIndexChanges) {
  const Version v = save();
  const std::string key = "ver/" + std::to_string(map.id) + "/" + std::to_string(v.id);
  const std::optional<store::Bytes> good = kv.get(key);
  ASSERT_TRUE(good);
  ASSERT_TRUE(kv.put(key, store::Bytes{1, 2, 3}));
  open();
  click_starting("Version: Auto-saved");
  EXPECT_NE(h.find("This version can't be opened."), nullptr);
  // Were it read in every frame, the mended record would show now.
  ASSERT_TRUE(kv.put(key, *good));
  for (int i = 0; i < 5; ++i) h.frame();
  EXPECT_NE(h.find("This version can't be opened."), nullptr);
  EXPECT_TRUE(book->snapshots.empty());
  // A new version changes the index: the preview reads the record again.
  save(VersionKind::Named, "later");
  h.settle();
  EXPECT_EQ(h.find("This version can't be opened."), nullptr);
  EXPECT_EQ(book->snapshots.count({map.id, v.id}), 1u);
}

TEST_F(History, AnIndexThatCannotBeReadSaysSo) {
  const ::vornalith::testing::TempFolder folder("version-history");
  kv = store::Kv::with(store::Backend::Dir{folder.path()});
  book = std::make_unique<store::VersionBook>(kv);
  // A folder where the index file should be: reading it fails.
  std::filesystem::create_directories(folder.path() / "ver" / std::to_string(map.id) / "index");
  open();
  EXPECT_NE(h.find("This map's versions can't be read."), nullptr);
  EXPECT_NE(h.find("Version: Current version, 5 topics"), nullptr);
  EXPECT_EQ(h.ctx().repaint().deadline(), std::nullopt);
}


// [SECTION] Kept results follow what they were made from

// True when the last frame painted anything in exactly `color` on the canvas, which the
// preview paints into the editor's own window (the panels have windows of their own).
bool painted_on_canvas(ImU32 color) {
  const ImGuiWindow* canvas = ImGui::FindWindowByName("root");
  if (canvas == nullptr || canvas->DrawList == nullptr) return false;
  for (const ImDrawVert& v : canvas->DrawList->VtxBuffer)
    if (v.col == color) return true;
  return false;
}

TEST_F(History, TheListFollowsTheBooksVersionsWhoeverChangesThem) {
  save(VersionKind::Named, "first", 30);
  open();
  ASSERT_NE(starting("Version: first"), nullptr);
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* shown;   // a row that must show afterwards
    const char* gone;    // a row that must not (none: nothing to check)
  };
  const Case cases[] = {
      {"a version recorded by the app's own save",
       [&] { save(VersionKind::Named, "second"); }, "Version: second", nullptr},
      {"a label changed in the index in place",
       [&] { book->index[map.id].front().label = "renamed"; }, "Version: renamed", "Version: first"},
      {"a version pruned from the index",
       [&] { book->index[map.id].erase(book->index[map.id].begin()); }, "Version: second", "Version: renamed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    h.settle();
    EXPECT_NE(starting(c.shown), nullptr);
    if (c.gone) {
      EXPECT_EQ(starting(c.gone), nullptr);
    }
  }
  // Newest first still holds for what came since.
  save(VersionKind::Named, "third");
  h.settle();
  const Node* third = starting("Version: third");
  const Node* second = starting("Version: second");
  ASSERT_TRUE(third && second);
  EXPECT_LT(third->rect.min.y, second->rect.min.y);
}

TEST_F(History, ThePreviewsCountAndMarksFollowTheMapAndTheChosenVersion) {
  // "first" is the plan; "second" has Gamma too (its row shows only an added count).
  save(VersionKind::Named, "first", 20);
  (void)map.insert_child(map.root, std::nullopt, "Gamma");
  save(VersionKind::Named, "second", 10);
  open();
  click_starting("Version: first");
  click("Show changes");
  ASSERT_NE(h.find("+1 added since"), nullptr);
  ASSERT_FALSE(painted_on_canvas(kChangedColor));
  ASSERT_FALSE(painted_on_canvas(kRemovedColor));

  struct Case {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> added;  // the bar's count; none: not shown
    bool changed_mark;
    bool removed_mark;
  };
  const Case cases[] = {
      {"another version chosen", [&] { click_starting("Version: second"); }, std::nullopt, false, false},
      {"a topic added to the open map between frames (a remote edit)",
       [&] { (void)map.insert_child(map.root, std::nullopt, "Delta"); }, "+1 added since", false, false},
      {"a topic of the version renamed", [&] { map.node_mut(topic(map, "Beta"))->text = "Beta 2"; },
       "+1 added since", true, false},
      {"a topic of the version removed", [&] { map.remove(topic(map, "Two")); }, "+1 added since", true, true},
      {"the first version chosen again", [&] { click_starting("Version: first"); }, "+2 added since", true, true},
      {"the rename taken back", [&] { map.node_mut(topic(map, "Beta 2"))->text = "Beta"; }, "+2 added since", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    h.settle();
    ASSERT_TRUE(editor.version_history.preview);
    EXPECT_TRUE(editor.version_history.preview->show_changes);
    if (c.added) {
      EXPECT_NE(h.find(*c.added), nullptr);
    } else {
      EXPECT_EQ(starting("+"), nullptr);
    }
    EXPECT_EQ(painted_on_canvas(kChangedColor), c.changed_mark);
    EXPECT_EQ(painted_on_canvas(kRemovedColor), c.removed_mark);
  }
}

// Branches find-in-map opened for a viewer are opened in the view only: a version saved
// then holds them folded, and the preview compares the map itself, so they are no change.
TEST_F(History, AViewersVersionsAndComparisonsTakeTheMapNotTheOpenedView) {
  const NodeId alpha = topic(map, "Alpha");
  map.node_mut(alpha)->collapsed = true;
  save(VersionKind::Named, "folded", 10);
  map.cloud = CloudLink{"abcdefghijkmnpqrstuv", "viewer"};
  editor.search.opened_for_viewing.insert(alpha);  // as find-in-map's reveal leaves it
  open();
  ASSERT_NE(h.find("Topic: Two"), nullptr);  // shown open

  click("Save version");
  h.type("Viewed");
  h.key(Key::Enter);
  h.settle();
  const std::vector<Version> versions = listed();
  ASSERT_EQ(versions.size(), 2u);
  ASSERT_EQ(versions.front().label, std::optional<std::string>("Viewed"));
  book->request_snapshot(map.id, versions.front().id);
  const auto saved = book->snapshots.find({map.id, versions.front().id});
  ASSERT_NE(saved, book->snapshots.end());
  EXPECT_TRUE(saved->second.node(alpha)->collapsed);

  click_starting("Version: folded");
  click("Show changes");
  EXPECT_EQ(starting("+"), nullptr);
  EXPECT_FALSE(painted_on_canvas(kChangedColor));
  EXPECT_FALSE(painted_on_canvas(kRemovedColor));
}

TEST_F(History, APanelControlUnderAContextBarShownLaterStillTakesTheClick) {
  for (int i = 0; i < 6; ++i) save(VersionKind::Named, "v" + std::to_string(i), 60 - i);
  editor.selection.primary.reset();
  open();
  ASSERT_EQ(ImGui::FindWindowByName("editor-context-bar"), nullptr);
  // Alpha under the middle of the panel's list, then selected: its bar appears for the
  // first time, after the panel, where the panel's rows are.
  const NodeId alpha = topic(map, "Alpha");
  const LayoutBox* box = editor.canvas().layout().box(alpha);
  ASSERT_NE(box, nullptr);
  const ImVec2 target{820, 330};
  editor.view.pan = {target.x - (box->x + box->w / 2) * editor.view.zoom,
                     target.y - (box->y + box->h / 2) * editor.view.zoom};
  editor.selection.primary = alpha;
  editor.view.seen_selection = alpha;  // already in view: no scrolling to it
  h.settle();
  const ImGuiWindow* bar = ImGui::FindWindowByName("editor-context-bar");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->Active);
  const toolkit::Rect bar_rect{bar->Pos, {bar->Pos.x + bar->Size.x, bar->Pos.y + bar->Size.y}};

  // A version row the bar overlaps; the click goes to the middle of the overlap.
  std::optional<std::string> row;
  ImVec2 at;
  for (const Node& n : h.ctx().a11y().nodes()) {
    if (!std::string_view(n.name).starts_with("Version: v")) continue;
    const ImVec2 min{std::max(n.rect.min.x, bar_rect.min.x), std::max(n.rect.min.y, bar_rect.min.y)};
    const ImVec2 max{std::min(n.rect.max.x, bar_rect.max.x), std::min(n.rect.max.y, bar_rect.max.y)};
    if (max.x - min.x < 8 || max.y - min.y < 8) continue;
    row = n.name;
    at = {(min.x + max.x) / 2, (min.y + max.y) / 2};
    break;
  }
  ASSERT_TRUE(row) << "the bar at " << bar_rect.min.x << "," << bar_rect.min.y << " covers no row";
  h.click_at(at);
  ASSERT_TRUE(editor.version_history.preview) << *row;
  EXPECT_TRUE(row->starts_with("Version: " + version_history::title(editor.version_history.preview->version) + ","));
}

}  // namespace
}  // namespace vornalith::editor
