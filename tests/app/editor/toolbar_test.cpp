// The bars over the canvas through headless frames, found and clicked by accessible name:
// the view bar's zoom limits, percentage and fit; renaming the map from the map bar; the
// save state and the view-only badge; the way home winning over an earlier action; the
// participants' avatars and following; undo, redo and the layout flip; Search, History
// and Share closing one another; the banner; the toast stack; the remembered width of the
// tool bar.
#include "app/editor/toolbar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app/editor/panel.hpp"
#include "app/editor/presence.hpp"
#include "core/library.hpp"
#include "app/editor/search.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::text_of;
using testing::topic;
using toolkit::Rect;
using toolkit::input::Key;
using toolkit::input::Modifiers;

const Rect kRegion{{0, 0}, {1000, 800}};

// An editor on `map` filling a window of `size`, and the harness that runs its frames.
struct EditorWindow {
  EditorWindow(MindMap m, ImVec2 size)
      : map(std::move(m)),
        editor(Editor::create(map.id, map.root)),
        region{{0, 0}, size},
        h(
            [this](toolkit::Context& ctx) {
              toolkit::testing::RootWindow root;
              (void)editor.ui(ctx, region, map, palette, true, false, nullptr, nullptr);
            },
            toolkit::testing::HarnessOptions{.display_size = size}) {}

  MindMap map;
  Editor editor;
  Palette palette = Palette::light();
  Rect region;
  toolkit::testing::Harness h;
};

class Bars : public ::testing::Test {
 protected:
  Bars()
      : map(testing::plan_map()),
        editor(Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); }, toolkit::testing::HarnessOptions{.display_size = {1000, 800}}) {}

  void SetUp() override { h.settle(); }

  void run(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    FrameResult r = editor.ui(ctx, kRegion, map, palette, saved, grid, nullptr, nullptr);
    actions.push_back(r.action.kind());
  }

  // Whether any frame since the last call asked for `kind`.
  bool asked(EditorAction::Kind kind) {
    const bool found = std::find(actions.begin(), actions.end(), kind) != actions.end();
    actions.clear();
    return found;
  }

  // Clicks the control and runs the frames it leads to: a panel that changed its size
  // in the frame after the click asks for one more, to be placed by its new size.
  void click(std::string_view name) {
    ASSERT_NE(h.find(name), nullptr) << name;
    ASSERT_TRUE(h.click(name)) << name;
    h.settle();
  }

  std::size_t undo_steps() const { return editor.history().undo_stack.size(); }

  MindMap map;
  Editor editor;
  Palette palette = Palette::light();
  bool saved = true;
  bool grid = false;
  std::vector<EditorAction::Kind> actions;
  toolkit::testing::Harness h;
};

// [SECTION] View bar

TEST_F(Bars, ZoomButtonsStayInTheirRangeWithoutTurningAStepAround) {
  struct Case {
    const char* name;
    float zoom;
    const char* button;
    float expected;
    const char* label;  // the percentage afterwards
  };
  const Case cases[] = {
      {"in at the top", 4.0f, "Zoom in", 4.0f, "400%"},
      {"out at the bottom", 0.15f, "Zoom out", 0.15f, "15%"},
      {"out from 1", 1.0f, "Zoom out", 0.8333333f, "83%"},
      {"in from 1", 1.0f, "Zoom in", 1.2f, "120%"},
      // A fit of a large map lies below the buttons' range: zooming out keeps it there.
      {"out below the range", 0.02f, "Zoom out", 0.02f, "2%"},
      {"in below the range", 0.02f, "Zoom in", 0.15f, "15%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor.view.fit_request = false;
    editor.view.zoom = c.zoom;
    editor.view.pan = {123.5f, -40.25f};
    h.settle();
    click(c.button);
    EXPECT_FLOAT_EQ(editor.view.zoom, c.expected);
    EXPECT_NE(h.find(c.label), nullptr);
    // A zoom that does not change leaves the view exactly where it was.
    if (c.expected == c.zoom) {
      EXPECT_EQ(editor.view.pan.x, 123.5f);
      EXPECT_EQ(editor.view.pan.y, -40.25f);
    }
  }
}

TEST_F(Bars, ThePercentageResetsToExactlyOneAboutTheCanvasCentre) {
  editor.view.fit_request = false;
  editor.view.zoom = 0.37f;
  editor.view.pan = {77, 31};
  h.settle();
  const ImVec2 centre = kRegion.center();
  const ImVec2 under_centre = view::to_map(editor.view.transform(), centre);
  click("37%");
  EXPECT_EQ(editor.view.zoom, 1.0f);
  const ImVec2 after = view::to_map(editor.view.transform(), centre);
  EXPECT_NEAR(after.x, under_centre.x, 1e-3);
  EXPECT_NEAR(after.y, under_centre.y, 1e-3);
  EXPECT_NE(h.find("100%"), nullptr);
}

TEST_F(Bars, FitShowsTheWholeMapCentredAtOnce) {
  editor.view.fit_request = false;
  editor.view.zoom = 3;
  editor.view.pan = {-900, -900};
  h.settle();
  click("Fit map to screen");
  const Rect bounds = editor.canvas().layout().bounds;
  const view::View expected = toolbar::fit(kRegion, bounds);
  EXPECT_FLOAT_EQ(editor.view.zoom, expected.zoom);
  const ImVec2 middle = editor.view.transform().to_screen(bounds.center());
  EXPECT_NEAR(middle.x, kRegion.center().x, 0.01);
  EXPECT_NEAR(middle.y, kRegion.center().y, 0.01);
}

TEST(FitRule, ABoxOfNoSizeOrAHugeOneStaysWithinTheFitRange) {
  // Inner area 920 × 640: an empty box counts as one point each way.
  const view::View empty = toolbar::fit(kRegion, Rect{{10, 10}, {10, 10}});
  EXPECT_FLOAT_EQ(empty.zoom, 1.25f);
  EXPECT_FLOAT_EQ(empty.pan.x, 500 - 1.25f * 10);
  EXPECT_FLOAT_EQ(empty.pan.y, 400 - 1.25f * 10);
  EXPECT_FLOAT_EQ(toolbar::fit(kRegion, Rect{{0, 0}, {1e6f, 1e6f}}).zoom, 0.02f);
  // A canvas narrower than the side margins fits into one point.
  EXPECT_FLOAT_EQ(toolbar::fit(Rect{{0, 0}, {60, 800}}, Rect{{0, 0}, {100, 100}}).zoom, 0.02f);
}

TEST_F(Bars, TheGridButtonAsksForTheToggleAndSaysWhatItWillDo) {
  const auto* button = h.find("Toggle grid");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->tooltip, "Show grid  (Ctrl+')");
  actions.clear();
  click("Toggle grid");
  EXPECT_TRUE(asked(EditorAction::ToggleGrid));
  grid = true;
  h.settle();
  EXPECT_EQ(h.find("Toggle grid")->tooltip, "Hide grid  (Ctrl+')");
}

// [SECTION] Map bar

TEST_F(Bars, RenamingSetsTitleAndRootInOneUndoStepAndIgnoresBlankOrUnchangedText) {
  struct Case {
    const char* name;
    const char* typed;
    const char* title;  // afterwards
    std::size_t steps;
  };
  const Case cases[] = {
      {"spaces only", "   ", "Plan", 0},
      {"unchanged", "Plan", "Plan", 0},
      {"trimmed", " New ", "New", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map = testing::plan_map();
    editor = Editor::create(map.id, map.root);
    h.settle();
    click("Rename map: Plan");
    ASSERT_NE(h.find("Map title"), nullptr);
    // The field holds the whole title selected: typing replaces it.
    h.type(c.typed);
    h.key(Key::Enter);
    h.settle();
    EXPECT_EQ(h.find("Map title"), nullptr) << "the field closes";
    EXPECT_EQ(map.title, c.title);
    EXPECT_EQ(text_of(map, map.root), c.title);
    EXPECT_EQ(undo_steps(), c.steps);
  }
  // One undo brings back title and root together.
  click("Undo");
  EXPECT_EQ(map.title, "Plan");
  EXPECT_EQ(text_of(map, map.root), "Plan");
}

TEST_F(Bars, KeysTypedIntoTheTitleFieldNeverReachTheMap) {
  editor.selection.primary = topic(map, "Beta");
  h.settle();
  click("Rename map: Plan");
  h.key(Key::Backspace);  // the selected title goes, not the selected topic
  h.type("x");            // typing does not start editing the topic
  h.settle();
  EXPECT_NE(map.node(topic(map, "Beta")), nullptr);
  EXPECT_FALSE(editor.interaction.editing);
  // A click on the canvas ends the rename as Enter does.
  h.click_at({500, 700});
  EXPECT_EQ(h.find("Map title"), nullptr);
  EXPECT_EQ(map.title, "x");
}

TEST_F(Bars, EscapeEndsTheRenameWithTheTypedTitle) {
  click("Rename map: Plan");
  h.type("Trip");
  h.key(Key::Escape);
  h.settle();
  EXPECT_EQ(h.find("Map title"), nullptr);
  EXPECT_EQ(map.title, "Trip");
}

// A press while the title is renamed frees the field before any control is drawn: the
// control under the pointer takes the click at once, and the rename ends with the typed
// title, whether the control was drawn before the field (the logo, the canvas) or not.
TEST_F(Bars, AClickDuringARenameLandsOnTheControlItIsAimedAt) {
  editor.selection = {};
  h.settle();
  click("Rename map: Plan");
  h.type("Trip");
  h.settle();
  const auto* beta = h.find("Topic: Beta");
  ASSERT_NE(beta, nullptr);
  h.click_at(beta->rect.center());
  EXPECT_EQ(h.find("Map title"), nullptr);
  EXPECT_EQ(map.title, "Trip");
  EXPECT_EQ(editor.selection.primary, std::optional<NodeId>(topic(map, "Beta")));

  click("Rename map: Trip");
  h.type("Trek");
  h.settle();
  asked(EditorAction::None);  // forgets the frames so far
  click("Back to all maps");
  EXPECT_TRUE(asked(EditorAction::GoHome));
  EXPECT_EQ(map.title, "Trek");
  EXPECT_EQ(undo_steps(), 2u);
}

// The press that ends a rename may lay the map out anew (the root's text is the title),
// moving the topic it came down on before the release: the click still selects that
// topic, on either side of the root, as it was drawn when the button went down.
TEST_F(Bars, AClickOnATopicTheRenameMovesSelectsIt) {
  for (const char* name : {"Alpha", "Beta"}) {
    SCOPED_TRACE(name);
    editor.selection = {};
    h.settle();
    click("Rename map: " + map.title);
    h.type(std::string(name) + " and a title much longer than the one before it");
    h.settle();
    const auto* node = h.find(std::string("Topic: ") + name);
    ASSERT_NE(node, nullptr);
    h.click_at(node->rect.center());
    EXPECT_EQ(h.find("Map title"), nullptr);
    EXPECT_EQ(map.title, std::string(name) + " and a title much longer than the one before it");
    EXPECT_EQ(editor.selection.primary, std::optional<NodeId>(topic(map, name)));
  }
}

TEST_F(Bars, TheSaveStateFollowsTheSavedFlag) {
  EXPECT_NE(h.find("\u2714 Saved"), nullptr);
  saved = false;
  h.settle();
  EXPECT_NE(h.find("Saving\u2026"), nullptr);
  EXPECT_EQ(h.find("\u2714 Saved"), nullptr);
}

TEST_F(Bars, OnlyTheRoleViewerExactlyShowsTheBadge) {
  struct Case {
    std::optional<std::string> role;
    bool badge;
  };
  const Case cases[] = {{std::nullopt, false}, {"owner", false}, {"editor", false}, {"Viewer", false},
                        {"viewer ", false},    {"viewer", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role.value_or("no cloud link"));
    map.cloud.reset();
    if (c.role) map.cloud = CloudLink{"cloud-id", *c.role};
    h.settle();
    const auto* badge = h.find("View only");
    EXPECT_EQ(badge != nullptr, c.badge);
    if (badge) {
      EXPECT_EQ(badge->tooltip, "You can look around but not change this map");
    }
  }
}

TEST_F(Bars, TheWayHomeReplacesAnActionAskedEarlierInTheFrame) {
  const auto* logo = h.find("Back to all maps");
  ASSERT_NE(logo, nullptr);
  h.move(logo->rect.center());
  h.press();
  h.settle();
  // The grid asked for in the very frame the press is released on the logo. A key and a
  // click never share a frame, so the request is set as Ctrl+' sets it.
  editor.view.grid_request = true;
  h.release();
  h.frame();
  EXPECT_EQ(actions.back(), EditorAction::GoHome);
  h.settle();
  actions.clear();
  click("Maps");
  EXPECT_TRUE(asked(EditorAction::GoHome));
}

// [SECTION] Tool bar

cloud::Peer peer(std::string name, std::string color = "#FF0000") {
  cloud::Peer p;
  p.name = std::move(name);
  p.color = std::move(color);
  return p;
}

TEST_F(Bars, FiveAvatarsAtMostThenTheCountOfTheOthers) {
  struct Case {
    int peers;
    std::size_t avatars;
    const char* more;  // the label after them, if any
  };
  const Case cases[] = {{0, 0, nullptr}, {5, 5, nullptr}, {6, 5, "+1"}, {9, 5, "+4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peers);
    std::map<std::string, cloud::Peer> peers;
    for (char i = 0; i < c.peers; ++i) peers[std::string("key") + char('0' + i)] = peer(std::string("P") + char('0' + i));
    editor.set_peers(peers);
    h.settle();
    std::size_t avatars = 0;
    for (const auto& node : h.ctx().a11y().nodes()) avatars += node.name.starts_with("Follow ");
    EXPECT_EQ(avatars, c.avatars);
    for (const char* label : {"+1", "+4"}) EXPECT_EQ(h.find(label) != nullptr, c.more && std::string(c.more) == label);
  }
}

TEST(Avatar, TheInitialIsTheFirstCharacterInUpperCase) {
  struct Case {
    const char* name;
    const char* initial;
  };
  const Case cases[] = {{"", "?"}, {"ana", "A"}, {"\u00DFen", "SS"}, {"\u00E9mile", "\u00C9"}, {"\U0001F600 Joy", "\U0001F600"}};
  for (const Case& c : cases) EXPECT_EQ(toolbar::initial(c.name), c.initial) << c.name;
}

TEST(Avatar, AColourTextGivesEachChannelOrGreyForWhatItLacks) {
  struct Case {
    const char* text;
    ImU32 color;
  };
  const Case cases[] = {
      {"#14C8B4", IM_COL32(0x14, 0xC8, 0xB4, 255)}, {"14c8b4", IM_COL32(0x14, 0xC8, 0xB4, 255)},
      {"#14C8", IM_COL32(0x14, 0xC8, 0x88, 255)},   {"#zz0000", IM_COL32(0x88, 0x00, 0x00, 255)},
      {"", IM_COL32(0x88, 0x88, 0x88, 255)},
  };
  for (const Case& c : cases) EXPECT_EQ(presence::color(c.text), c.color) << c.text;
}

TEST_F(Bars, AnAvatarClickFollowsSwitchesAndStopsFollowing) {
  editor.set_peers({{"a", peer("Ana")}, {"b", peer("Ben")}});
  h.settle();
  click("Follow Ana");
  EXPECT_EQ(editor.presence.following, "a");
  EXPECT_NE(h.find("Stop following Ana"), nullptr);
  click("Follow Ben");
  EXPECT_EQ(editor.presence.following, "b");
  EXPECT_NE(h.find("Follow Ana"), nullptr);
  click("Stop following Ben");
  EXPECT_EQ(editor.presence.following, std::nullopt);
}

TEST_F(Bars, UndoAndRedoAreDisabledWithEmptyStacksAndKeepTheirTooltips) {
  const auto* undo = h.find("Undo");
  ASSERT_NE(undo, nullptr);
  EXPECT_FALSE(undo->enabled);
  EXPECT_EQ(undo->tooltip, "Undo  (Ctrl+Z)");
  ASSERT_TRUE(h.click("Undo"));
  EXPECT_EQ(map, testing::plan_map());

  editor.selection.primary = topic(map, "Beta");
  h.key(Key::B, Modifiers::cmd());
  h.settle();
  ASSERT_TRUE(h.find("Undo")->enabled);
  EXPECT_FALSE(h.find("Redo")->enabled);
  click("Undo");
  EXPECT_FALSE(map.node(topic(map, "Beta"))->style.bold);
  EXPECT_TRUE(h.find("Redo")->enabled);
  click("Redo");
  EXPECT_TRUE(map.node(topic(map, "Beta"))->style.bold);
}

TEST_F(Bars, FlippingTheLayoutTwiceLeavesTwoStepsAndFitsEachTime) {
  for (const char* name : {"Layout: balanced. Click for right tree", "Layout: right tree. Click for balanced"}) {
    SCOPED_TRACE(name);
    editor.view.zoom = 3.5f;
    h.settle();
    click(name);
    EXPECT_FLOAT_EQ(editor.view.zoom, view::fit(kRegion, editor.canvas().layout().bounds)->zoom) << "fitted";
  }
  EXPECT_EQ(map.layout, LayoutMode::Balanced);
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(Bars, DarkModeIsAskedOfTheApp) {
  actions.clear();
  click("Toggle dark mode");
  EXPECT_TRUE(asked(EditorAction::ToggleDark));
}

TEST_F(Bars, TheExportButtonDropsTheMenuDown) {
  EXPECT_EQ(h.find("Export PNG image"), nullptr);
  click("Export");
  ASSERT_NE(h.find("Export PNG image"), nullptr);
  // The menu hangs below the tool bar, inside the window.
  EXPECT_GT(h.find("Export PNG image")->rect.min.y, h.find("Export")->rect.max.y);
  EXPECT_LE(h.find("Export PNG image")->rect.max.x, kRegion.max.x);
  click("\U0001F4CB  Copy as Markdown");
  EXPECT_EQ(h.clipboard().value, library::to_markdown(map));
  EXPECT_EQ(editor.toasts().back().text, "Copied as Markdown");
  EXPECT_EQ(h.find("Export PNG image"), nullptr) << "the menu closed";
}

TEST_F(Bars, SearchHistoryAndShareCloseEachOtherAsTheyOpen) {
  click("Version history");
  ASSERT_TRUE(editor.version_history.open);
  editor.version_history.name_field = "half-typed";

  // Closed and opened again by its button, the history keeps the half-typed name.
  click("Version history");
  EXPECT_FALSE(editor.version_history.open);
  click("Version history");
  EXPECT_TRUE(editor.version_history.open);
  EXPECT_EQ(editor.version_history.name_field, "half-typed");

  // Search closes the history and drops the name.
  click("Search");
  EXPECT_TRUE(editor.search.open);
  // The search field took the keyboard focus once the bar slid in.
  EXPECT_FALSE(editor.search.focus_field);
  EXPECT_TRUE(h.ctx().text_field_focused());
  EXPECT_FALSE(editor.version_history.open);
  EXPECT_EQ(editor.version_history.name_field, std::nullopt);
  h.key(Key::Escape);  // closes find-in-map; the tool bar comes back
  h.settle();
  ASSERT_FALSE(editor.search.open);

  // Share closes the history; Search leaves the share panel open.
  click("Version history");
  ASSERT_TRUE(editor.version_history.open);
  click("Share");
  EXPECT_TRUE(editor.share.open);
  EXPECT_FALSE(editor.version_history.open);
  click("Search");
  EXPECT_TRUE(editor.search.open);
  EXPECT_TRUE(editor.share.open);
  h.key(Key::Escape);
  h.settle();
  click("Version history");
  EXPECT_TRUE(editor.version_history.open);
  EXPECT_TRUE(editor.share.open);
  click("Share");
  EXPECT_FALSE(editor.share.open) << "a second click closes it";
}

TEST_F(Bars, TheToolBarGivesWayToTheSearchBarAndComesBack) {
  const auto* search = h.find("Search");
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(search->enabled);
  editor.search.open = true;
  h.frame();
  h.advance(0.05);
  h.frame();
  // Sliding out: disabled at once.
  ASSERT_NE(h.find("Search"), nullptr);
  EXPECT_FALSE(h.find("Search")->enabled);
  h.settle();  // the slide asks for its own frames
  EXPECT_EQ(h.find("Search"), nullptr);
  editor.search.open = false;
  h.settle();
  ASSERT_NE(h.find("Search"), nullptr);
  EXPECT_TRUE(h.find("Search")->enabled);
}

TEST(SearchSlide, RunsOverItsTimeEasedAndAtOnceUnderReducedMotion) {
  toolbar::State s;
  EXPECT_EQ(toolbar::step_search(s, false, 10.0, false), 0.0f);
  // The frame that opens it starts the slide, however long the editor idled.
  EXPECT_EQ(toolbar::step_search(s, true, 20.0, false), 0.0f);
  EXPECT_NEAR(toolbar::step_search(s, true, 20.1, false), 1 - 0.125f, 1e-5);  // half way in, eased
  EXPECT_EQ(toolbar::step_search(s, true, 20.2, false), 1.0f);
  EXPECT_EQ(toolbar::step_search(s, false, 20.3, false), 1.0f);
  EXPECT_EQ(toolbar::step_search(s, false, 20.45, false), 0.0f);  // 0.15 s out
  EXPECT_EQ(toolbar::step_search(s, true, 21.0, true), 1.0f);
}

TEST(ToolBarWidth, Is420UntilARowIsDrawnThenTheRowsOwn) {
  EditorWindow window(testing::plan_map(), kRegion.max);
  Editor& editor = window.editor;
  toolkit::testing::Harness& h = window.h;
  EXPECT_EQ(search::bar_width(h.ctx()), search::kDefaultBarWidth);

  h.settle();
  const auto row_width = [&] { return h.find("Maps")->rect.max.x - h.find("Search")->rect.min.x; };
  const float plain = search::bar_width(h.ctx());
  EXPECT_GT(plain, search::kDefaultBarWidth);
  EXPECT_NEAR(plain, row_width(), 1);
  // Participants widen the row, and the width follows it.
  editor.set_peers({{"a", peer("Ana")}, {"b", peer("Ben")}});
  h.settle();
  const float wide = search::bar_width(h.ctx());
  EXPECT_GT(wide, plain + 2 * 26);
  // While the search bar shows, the width stays as the tool bar left it.
  editor.search.open = true;
  h.frame();
  editor.set_peers({});
  h.settle();
  EXPECT_EQ(search::bar_width(h.ctx()), wide);
  editor.search.open = false;
  h.settle();
  EXPECT_EQ(search::bar_width(h.ctx()), plain);
}

TEST_F(Bars, OnceSettledTheBarsAskForNoFrames) {
  // Every bar shown, each sized by its content: none keeps waking an idle window.
  editor.set_peers({{"a", peer("Ana")}, {"b", peer("Ben")}});
  editor.view.focus = topic(map, "Alpha");
  editor.toast(h.ctx(), "Exported PNG");
  saved = false;
  h.settle();
  h.settle();
  for (int i = 0; i < 3; ++i) {
    h.frame();
    EXPECT_FALSE(h.ctx().repaint().due(h.now())) << i;
  }
}

// [SECTION] Banner

TEST_F(Bars, TheBannerTellsOfConnectingThenOfFocusMode) {
  const NodeId alpha = topic(map, "Alpha");
  editor.view.focus = alpha;
  editor.interaction.connect_from = topic(map, "One");
  h.settle();
  EXPECT_NE(h.find("Drag a + onto a topic to connect \u201COne\u201D, or click a + to add a new topic"), nullptr);
  click("Cancel");
  EXPECT_EQ(editor.interaction.connect_from, std::nullopt);
  EXPECT_EQ(editor.view.focus, alpha);
  const auto* message = h.find("Focus mode: \u201CAlpha\u201D");
  ASSERT_NE(message, nullptr);
  // The message and the button keep clear of the pill's round ends.
  const ImGuiWindow* banner = ImGui::FindWindowByName("##banner");
  const auto* exit = h.find("Exit focus");
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(exit, nullptr);
  EXPECT_GE(message->rect.min.x - banner->Pos.x, 11.5f);
  EXPECT_GE(banner->Pos.x + banner->Size.x - exit->rect.max.x, 11.5f);
  editor.view.zoom = 3.5f;
  click("Exit focus");
  EXPECT_EQ(editor.view.focus, std::nullopt);
  EXPECT_FLOAT_EQ(editor.view.zoom, view::fit(kRegion, editor.canvas().layout().bounds)->zoom) << "fitted";
  EXPECT_EQ(h.find("Exit focus"), nullptr);
}

// A topic of megabytes named by the banner: the banner keeps within the window with its
// button, the topic's name cut to the room left ("…"), at a small and a usual window. Its
// whole start was laid out, and the banner ran thousands of points past the window's edge
// with "Exit focus" and "Cancel" beyond reach.
TEST(Banner, KeepsItsButtonInsideTheWindowWhateverTheTopicsLength) {
  struct Case {
    const char* name;
    ImVec2 size;
  };
  const Case cases[] = {{"760x520", {760, 520}}, {"1280x800", {1280, 800}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MindMap map = testing::plan_map();
    const NodeId alpha = topic(map, "Alpha");
    std::string long_text;
    while (long_text.size() < (std::size_t{3} << 20)) long_text += "A long pasted text of many words. ";
    map.node_mut(alpha)->text = long_text;
    EditorWindow window(std::move(map), c.size);
    Editor& editor = window.editor;
    toolkit::testing::Harness& h = window.h;
    editor.view.focus = alpha;
    editor.interaction.connect_from = alpha;
    for (const char* button : {"Cancel", "Exit focus"}) {
      SCOPED_TRACE(button);
      h.settle();
      const ImGuiWindow* banner = ImGui::FindWindowByName("##banner");
      const auto* action = h.find(button);
      const toolkit::a11y_recorder::Node* message = nullptr;
      for (const auto& n : h.ctx().a11y().nodes())
        if (n.name.starts_with("Focus mode: ") || n.name.starts_with("Drag a + onto a topic")) message = &n;
      ASSERT_NE(banner, nullptr);
      ASSERT_NE(action, nullptr);
      ASSERT_NE(message, nullptr);
      EXPECT_GE(banner->Pos.x, 16 - 0.5f);
      EXPECT_LE(banner->Pos.x + banner->Size.x, c.size.x - 16 + 0.5f);
      EXPECT_GE(action->rect.min.x, banner->Pos.x);
      EXPECT_LE(action->rect.max.x, banner->Pos.x + banner->Size.x);
      EXPECT_LT(message->rect.max.x, action->rect.min.x);
      // The message uses the room it has: the name is cut, not dropped.
      EXPECT_GT(message->rect.width(), c.size.x / 3);
      ASSERT_TRUE(h.click(button));
    }
    EXPECT_FALSE(editor.view.focus);
    EXPECT_FALSE(editor.interaction.connect_from);
  }
}

// The context bar of a topic whose top edge stands just below the banner of focus mode
// keeps clear of the banner, at a small and a usual window: with room for it above the
// topic only over the banner, it stood over the banner's message.
TEST(Banner, TheContextBarKeepsClearOfIt) {
  for (const ImVec2 size : {ImVec2{760, 520}, ImVec2{1280, 800}}) {
    SCOPED_TRACE(size.x);
    MindMap map = testing::plan_map();
    const NodeId alpha = topic(map, "Alpha");
    std::string text = "# Pasted outline - Branch 0 ";
    for (int i = 1; text.size() < (std::size_t{3} << 20); ++i) text += "  - Item " + std::to_string(i) + " ";
    map.node_mut(alpha)->text = text;
    EditorWindow window(std::move(map), size);
    Editor& editor = window.editor;
    toolkit::testing::Harness& h = window.h;
    // Focus mode chosen in the topic's bar, as a user does: the bar's place is then held
    // by the topic.
    editor.selection.primary = alpha;
    h.settle();
    ASSERT_TRUE(h.click("More options"));
    h.settle();
    ASSERT_TRUE(h.click("Focus mode"));
    h.settle();
    ASSERT_EQ(editor.view.focus, alpha);
    // The topic's top edge a little below the banner: room for the bar above it, but only
    // over the banner.
    const LayoutBox* box = editor.canvas().layout().box(alpha);
    ASSERT_NE(box, nullptr);
    editor.view.pan.y = 125 - box->y * editor.view.zoom;
    h.settle();
    const ImGuiWindow* banner = ImGui::FindWindowByName("##banner");
    const ImGuiWindow* bar = ImGui::FindWindowByName("editor-context-bar");
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->Active && !bar->Hidden);
    const Rect banner_rect{banner->Pos, {banner->Pos.x + banner->Size.x, banner->Pos.y + banner->Size.y}};
    const Rect bar_rect{bar->Pos, {bar->Pos.x + bar->Size.x, bar->Pos.y + bar->Size.y}};
    EXPECT_FALSE(bar_rect.min.y < banner_rect.max.y && banner_rect.min.y < bar_rect.max.y &&
                 bar_rect.min.x < banner_rect.max.x && banner_rect.min.x < bar_rect.max.x)
        << "bar " << bar_rect.min.x << "," << bar_rect.min.y << " - " << bar_rect.max.x << "," << bar_rect.max.y
        << "; banner " << banner_rect.min.x << "," << banner_rect.min.y << " - " << banner_rect.max.x << ","
        << banner_rect.max.y;
  }
}

// A view fitted while the banner shows (focus mode on a branch taller than the window is
// wide) keeps the branch below the banner: fitted to the whole canvas, its top edge
// stood under the banner.
TEST(Banner, AViewFittedUnderItKeepsTheMapBelowIt) {
  for (const ImVec2 size : {ImVec2{760, 520}, ImVec2{800, 500}, ImVec2{1280, 800}}) {
    SCOPED_TRACE(size.x);
    MindMap map = testing::plan_map();
    const NodeId alpha = topic(map, "Alpha");
    for (int i = 0; i < 40; ++i) (void)map.insert_child(alpha, std::nullopt, "Step " + std::to_string(i));
    EditorWindow window(std::move(map), size);
    Editor& editor = window.editor;
    toolkit::testing::Harness& h = window.h;
    editor.view.focus = alpha;
    editor.view.fit_request = true;
    h.settle();
    const ImGuiWindow* banner = ImGui::FindWindowByName("##banner");
    ASSERT_NE(banner, nullptr);
    const Rect bounds = editor.canvas().layout().bounds;
    const float top = bounds.min.y * editor.view.zoom + editor.view.pan.y;
    const float bottom = bounds.max.y * editor.view.zoom + editor.view.pan.y;
    EXPECT_GE(top, banner->Pos.y + banner->Size.y) << "the fitted map's top";
    EXPECT_LE(bottom, size.y) << "the fitted map's bottom";
  }
}

// The banner's message within a room: whole when it fits; else the topic's name cut and
// ended with "…" while the words around it fit; else the whole message cut.
TEST(Banner, CutsTheTopicsNameBeforeTheWordsAroundIt) {
  toolkit::testing::Harness h;
  h.frame();
  toolkit::Context& ctx = h.ctx();
  const TextFormat format = toolkit::text::font(13.5f);
  const auto width = [&](const std::string& s) { return ctx.text().size_of(s, format).x; };
  const std::string before = "Focus mode: \u201C", name = "A rather long topic name here", after = "\u201D";
  const toolbar::BannerText text{before + name + after, "Exit focus", before.size(), name.size()};
  const float whole = width(text.message);
  const float around = width(before + after);

  EXPECT_EQ(toolbar::banner_message(ctx, text, format, whole), text.message);
  const std::string cut = toolbar::banner_message(ctx, text, format, (whole + around) / 2);
  EXPECT_TRUE(cut.starts_with(before + "A ")) << cut;
  EXPECT_TRUE(cut.ends_with("\u2026" + after)) << cut;
  EXPECT_LE(width(cut), (whole + around) / 2);
  const std::string tight = toolbar::banner_message(ctx, text, format, around / 2);
  EXPECT_TRUE(tight.starts_with("Fo")) << tight;
  EXPECT_TRUE(tight.ends_with("\u2026")) << tight;
  EXPECT_LE(width(tight), around / 2);
}

// [SECTION] Toasts

TEST_F(Bars, ToastsStackNewestOnTopAndGoAtTheirTime) {
  editor.toast(h.ctx(), "A");
  h.frame();
  h.advance(1);
  h.frame();
  editor.toast(h.ctx(), "B");
  editor.toast(h.ctx(), "C");
  h.frame();
  const auto* a = h.find("A");
  const auto* b = h.find("B");
  const auto* c = h.find("C");
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(c->rect.max.y, b->rect.min.y);
  EXPECT_LT(b->rect.max.y, a->rect.min.y);
  EXPECT_NEAR(b->rect.min.y - c->rect.max.y, 4, 0.01);

  // "A" shows in every frame before its time is up and is gone in the first frame at it.
  const double until = editor.toasts().front().until;
  h.advance(until - 0.001 - h.now());
  h.frame();
  EXPECT_NE(h.find("A"), nullptr);
  h.advance(until - h.now());
  h.frame();
  EXPECT_EQ(h.find("A"), nullptr);
  EXPECT_NE(h.find("C"), nullptr);
  EXPECT_EQ(editor.toasts().size(), 2u);
}

// A crowd's notes in a burst: only the newest few stand, newest on top, and the rest
// are neither kept nor laid out.
TEST_F(Bars, ABurstOfToastsKeepsTheNewestFew) {
  for (int i = 0; i < 500; ++i) editor.toast(h.ctx(), "Person " + std::to_string(i) + " has joined the map");
  h.frame();
  h.frame();
  EXPECT_EQ(editor.toasts().size(), kMaxToasts);
  const std::size_t first_kept = 500 - kMaxToasts;
  EXPECT_EQ(editor.toasts().front().text, "Person " + std::to_string(first_kept) + " has joined the map");
  EXPECT_EQ(h.find("Person " + std::to_string(first_kept - 1) + " has joined the map"), nullptr);
  const auto* newest = h.find("Person 499 has joined the map");
  const auto* oldest = h.find("Person " + std::to_string(first_kept) + " has joined the map");
  ASSERT_TRUE(newest && oldest);
  EXPECT_LT(newest->rect.max.y, oldest->rect.min.y);
}

// [SECTION] Title

TEST_F(Bars, ALongTitleEndsBeforeTheToolBar) {
  const std::string title(120, 'W');
  map.set_title(title);
  h.settle();
  h.settle();  // the tool bar's place is read from the frame before
  const auto* shown = h.find("Rename map: " + title);
  const auto* undo = h.find("Undo");
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(undo, nullptr);
  EXPECT_LT(shown->rect.max.x, undo->rect.min.x);
  EXPECT_GT(shown->rect.width(), 100);  // cut, not hidden, while there is room
  const auto* state = h.find("\u2714 Saved");
  ASSERT_NE(state, nullptr);
  EXPECT_LT(state->rect.max.x, undo->rect.min.x);

  // A short title is shown whole.
  map.set_title("Plan");
  h.settle();
  const auto* plan = h.find("Rename map: Plan");
  ASSERT_NE(plan, nullptr);
  EXPECT_NEAR(plan->rect.width(), h.ctx().text().size_of("Plan", toolkit::text::font(15, toolkit::fonts::kContentBold)).x, 0.5);
}


// A cut measures only as far as the width reaches, and ends on any text: plain, with
// stray continuation bytes at its start (the prefix it measures must still grow), and
// short enough to stand whole.
TEST_F(Bars, ACutToWidthFitsAndEndsOnAnyText) {
  const toolkit::text::TextFormat format = toolkit::text::font(12.5f);
  const float width = 120;
  struct Case {
    const char* name;
    std::string text;
    bool whole;
  };
  const Case cases[] = {
      {"long plain text", std::string(100000, 'w'), false},
      {"stray continuation bytes first", std::string(300, '\x80') + std::string(5000, 'w'), false},
      {"short text", "Plan", true},
  };
  for (const Case& c : cases) {
    const std::string cut = panel::cut_to_width(h.ctx(), c.text, format, width);
    if (c.whole) {
      EXPECT_EQ(cut, c.text) << c.name;
      continue;
    }
    EXPECT_TRUE(cut.ends_with("\u2026")) << c.name;
    EXPECT_LE(h.ctx().text().size_of(cut, format).x, width) << c.name;
  }
}

}  // namespace
}  // namespace vornalith::editor
