// The accessibility recorder: one node per widget and frame, tooltips in either order,
// and which event a widget's interaction records.
#include "app/toolkit/a11y_recorder.hpp"

#include <gtest/gtest.h>

#include "app/toolkit/widget.hpp"

namespace vornalith::toolkit::a11y_recorder {
namespace {

// Builds a response in which only the id and rectangle are set, so each test adds just the flags
// it is about. The id ties a description to its tooltip.
widget::Response response(ImGuiID id) {
  widget::Response r;
  r.id = id;
  r.rect = {{1, 2}, {3, 4}};
  return r;
}

TEST(A11yRecorder, NodesOfAFrameBecomeReadableWhenItEnds) {
  Recorder rec;
  rec.begin_frame();
  // The tooltip has to be held under id 7 until a control with that id is described in the same
  // frame.
  rec.set_tooltip(7, "Undo  (⌘Z)");  // before the control is described
  rec.describe(response(7), Role::Button, "Undo");
  rec.describe(response(8), Role::TextInput, "Map title");
  rec.set_tooltip(8, "Rename the map");  // after
  // The repeat must also keep the tooltip set just before it.
  rec.describe(response(8), Role::TextInput, "Map title");  // again: replaces, no duplicate
  EXPECT_EQ(rec.find("Undo"), nullptr);  // the frame is not finished
  rec.end_frame();
  // Stops the test here on a wrong count, because the lookups below dereference their result.
  ASSERT_EQ(rec.nodes().size(), 2u);
  EXPECT_EQ(rec.find("Undo")->tooltip, "Undo  (⌘Z)");
  EXPECT_EQ(rec.find("Map title")->tooltip, "Rename the map");
  // The name matches but the role does not, and both are required.
  EXPECT_EQ(rec.find("Map title", Role::Button), nullptr);
  EXPECT_EQ(rec.find("Undo")->rect, (Rect{{1, 2}, {3, 4}}));

  // Nothing is described in this frame, so ending it replaces the two earlier nodes with none:
  // nodes never carry over.
  rec.begin_frame();
  EXPECT_NE(rec.find("Undo"), nullptr);  // the last frame stays readable meanwhile
  rec.end_frame();
  EXPECT_TRUE(rec.nodes().empty());
}

TEST(A11yRecorder, RecordsTheFirstEventThatApplies) {
  struct Case {
    const char* what;
    widget::Response r;
    std::optional<EventKind> kind;
  };
  // Applies the given flags to a fresh response with id 1.
  auto with = [](auto set) {
    widget::Response r = response(1);
    set(r);
    return r;
  };
  // Flags are tested in a fixed order and the first one set wins. With clicked and double_clicked
  // both true, the one event recorded is Clicked.
  const std::vector<Case> cases = {
      {"nothing happened", response(1), std::nullopt},
      {"clicked", with([](auto& r) { r.clicked = true; }), EventKind::Clicked},
      {"the second click of a double click is a click first",
       with([](auto& r) { r.clicked = r.double_clicked = true; }), EventKind::Clicked},
      {"double-clicked alone", with([](auto& r) { r.double_clicked = true; }), EventKind::DoubleClicked},
      {"triple-clicked alone", with([](auto& r) { r.triple_clicked = true; }), EventKind::TripleClicked},
      {"focus before a value change", with([](auto& r) { r.gained_focus = r.changed = true; }), EventKind::FocusGained},
      {"value changed", with([](auto& r) { r.changed = true; }), EventKind::ValueChanged},
  };
  for (const Case& c : cases) {
    // A new recorder per case, so events from one case can't be counted in the next.
    Recorder rec;
    rec.begin_frame();
    rec.describe(c.r, Role::Button, "Share");
    rec.end_frame();
    ASSERT_EQ(rec.nodes().size(), 1u) << c.what;
    // The node is still recorded when no event applies.
    if (!c.kind) {
      EXPECT_TRUE(rec.events().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(rec.events().size(), 1u) << c.what;
    EXPECT_EQ(rec.events()[0].kind, *c.kind) << c.what;
    EXPECT_EQ(rec.events()[0].node.name, "Share") << c.what;
  }
}

TEST(A11yRecorder, DisabledControlsAreMarked) {
  Recorder rec;
  rec.begin_frame();
  widget::Response r = response(3);
  // A disabled control stays in the node list and can be found by name; only its flag differs.
  r.enabled = false;
  rec.describe(r, Role::Button, "Redo");
  rec.end_frame();
  EXPECT_FALSE(rec.find("Redo")->enabled);
}

}  // namespace
}  // namespace vornalith::toolkit::a11y_recorder
