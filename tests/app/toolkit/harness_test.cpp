// The headless harness driving real ImGui widgets and the toolkit's sensed widgets:
// clicks by accessible name, typing and pasting into fields, the consume rule against
// ImGui's fields, Tab kept from ImGui, double clicks, drags, zoom and scrolling.
#include "tests/support/harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/toolkit/fonts.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::toolkit {
namespace {

using a11y_recorder::EventKind;
using a11y_recorder::Role;
using input::Key;
using input::Modifiers;
using testing::Harness;

using Root = toolkit::testing::RootWindow;

// A single-line field over a fixed buffer, named for accessibility.
struct Field {
  char buffer[256] = {};
  std::string text() const { return buffer; }
  bool draw(Context& ctx, const char* label, const char* name, ImGuiInputTextFlags flags = 0) {
    const bool result = ImGui::InputText(label, buffer, sizeof buffer, flags);
    // This must directly follow InputText, because last_item reads the item ImGui drew last.
    // Another widget drawn in between would receive the name, and a click by name would then hit
    // the wrong control.
    ctx.a11y().describe(widget::last_item(ctx), Role::TextInput, name);
    return result;
  }
};

// Every accessibility event of the frames run so far (the recorder keeps one frame's).
struct EventLog {
  std::vector<std::pair<EventKind, std::string>> events;
  // Called at the top of the frame function, before any widget is described, so events raised
  // while drawing a frame are picked up by a later one. Tests therefore settle after acting and
  // before they expect an event in the log.
  void collect(Context& ctx) {
    for (const auto& e : ctx.a11y().events()) events.emplace_back(e.kind, e.node.name);
  }
  bool has(EventKind kind, const std::string& name) const {
    for (const auto& e : events)
      if (e.first == kind && e.second == name) return true;
    return false;
  }
};

TEST(Harness, ClicksAButtonByItsAccessibleName) {
  int saves = 0;
  int reported_clicks = 0;
  EventLog log;
  // The frame function captures by reference, so its counters and log are declared before the
  // harness and outlive it.
  Harness h([&](Context& ctx) {
    log.collect(ctx);
    Root root;
    // ImGui hides everything from "##" on and uses it only for the widget's ID. The accessible
    // name is given separately below, so the test finds the button as plain "Save".
    if (ImGui::Button("Save##toolbar")) ++saves;
    widget::Response r = widget::last_item(ctx);
    if (r.clicked) ++reported_clicks;
    ctx.a11y().describe(r, Role::Button, "Save");
    ctx.a11y().set_tooltip(r.id, "Save  (⌘S)");
    ImGui::BeginDisabled();
    ImGui::Button("Delete");
    ImGui::EndDisabled();
    // Described after EndDisabled, yet the node must still come out disabled: what counts is the
    // state in which the item was drawn, not the state at the time of this call.
    ctx.a11y().describe(widget::last_item(ctx), Role::Button, "Delete");
  });
  h.settle();
  const a11y_recorder::Node* save = h.find("Save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->role, Role::Button);
  EXPECT_TRUE(save->enabled);
  EXPECT_EQ(save->tooltip, "Save  (⌘S)");
  EXPECT_FALSE(save->rect.empty());
  ASSERT_NE(h.find("Delete"), nullptr);
  EXPECT_FALSE(h.find("Delete")->enabled);

  ASSERT_TRUE(h.click("Save"));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(reported_clicks, 1);
  h.settle();
  EXPECT_TRUE(log.has(EventKind::Clicked, "Save"));

  // The result of click tells whether the name was found, not whether the control reacted: true
  // for this disabled button, false for a name no node has.
  ASSERT_TRUE(h.click("Delete"));
  EXPECT_FALSE(log.has(EventKind::Clicked, "Delete"));
  EXPECT_FALSE(h.click("No such control"));
  EXPECT_EQ(saves, 1);
}

TEST(Harness, TypesIntoAFieldWithEmojiAndEditsIt) {
  Field field;
  EventLog log;
  bool focused_in_frame = false;
  Harness h([&](Context& ctx) {
    log.collect(ctx);
    Root root;
    field.draw(ctx, "##name", "Name");
    // Read after the field is drawn, so the flag already covers a focus gained in this very frame.
    focused_in_frame = ctx.text_field_focused();
  });
  h.settle();
  EXPECT_FALSE(focused_in_frame);
  ASSERT_TRUE(h.click("Name"));
  EXPECT_TRUE(focused_in_frame);
  h.type("héllo 👍🏽");
  h.settle();
  EXPECT_EQ(field.text(), "héllo 👍🏽");
  // The emoji is two code points, a thumb and a skin tone, so it takes both presses to remove it.
  // The space before it stays, and the "!" queued behind them must land after the second removal,
  // giving "héllo !".
  h.key(Key::Backspace);
  h.key(Key::Backspace);
  h.type("!");
  h.settle();
  EXPECT_EQ(field.text(), "héllo !");  // each Backspace removed one code point, in order
  EXPECT_TRUE(log.has(EventKind::FocusGained, "Name"));
  EXPECT_TRUE(log.has(EventKind::ValueChanged, "Name"));
}

TEST(Harness, PastesIntoAFieldAndReportsThePasteEvent) {
  Field field;
  std::vector<std::string> pasted;
  Harness h([&](Context& ctx) {
    // The paste event is read here without being removed, and the field drawn below still receives
    // the text. The one-element vector expected later also proves that a single paste is reported
    // once, not again in the following frames.
    for (const auto& e : ctx.input().clipboard)
      if (e.kind == input::ClipboardKind::Paste) pasted.push_back(e.text);
    Root root;
    field.draw(ctx, "##f", "Field");
  });
  h.settle();
  ASSERT_TRUE(h.click("Field"));
  h.paste("from elsewhere");
  h.settle();
  EXPECT_EQ(field.text(), "from elsewhere");
  EXPECT_EQ(pasted, std::vector<std::string>{"from elsewhere"});

  h.key(Key::A, Modifiers::cmd());  // select all, then copy through the field
  h.copy();
  h.settle();
  // An assertion that stops the test, because back() on an empty vector would be undefined
  // behaviour.
  ASSERT_FALSE(h.clipboard().writes.empty());
  EXPECT_EQ(h.clipboard().writes.back(), "from elsewhere");
}

TEST(Harness, AConsumedKeyNeverReachesTheField) {
  Field field;
  // Captured by reference, so the test can switch consuming off midway and run the same frame
  // function both ways.
  bool consume = true;
  int consumed = 0;
  int field_enters = 0;
  Harness h([&](Context& ctx) {
    Root root;
    // As the inline editor: Enter is taken from the input before the field is drawn.
    if (consume && ctx.consume_key({}, Key::Enter)) ++consumed;
    // With EnterReturnsTrue the field returns true only when ImGui itself sees Enter, so this
    // counter shows whether a consumed key leaked through.
    if (field.draw(ctx, "##f", "Field", ImGuiInputTextFlags_EnterReturnsTrue)) ++field_enters;
  });
  h.settle();
  ASSERT_TRUE(h.click("Field"));
  h.type("abc");
  // Only the press is sent, which leaves the key held. Consuming must keep Enter from ImGui for as
  // long as it is down, not just in the frame of the press, or ImGui's own key repeat would submit
  // the field.
  h.key_down(Key::Enter);
  for (int i = 0; i < 60; ++i) h.frame();  // held for a second: ImGui would repeat it
  h.key_up(Key::Enter);
  h.settle();
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(field_enters, 0);
  EXPECT_EQ(field.text(), "abc");

  consume = false;  // the same key, not consumed, reaches the field
  h.key(Key::Enter);
  h.settle();
  EXPECT_EQ(field_enters, 1);
}

TEST(Harness, ShiftEnterMatchesAnEnterBindingButCtrlEnterDoesNot) {
  std::vector<bool> results;
  Harness h([&](Context& ctx) {
    // Frames without a press add nothing, so the two results match the two Enter presses in order.
    // It also means that holding Shift or Ctrl puts no press of its own into the list.
    if (!ctx.input().presses.empty()) results.push_back(ctx.consume_key({}, Key::Enter));
  });
  h.settle();
  h.key(Key::Enter, Modifiers::shift_only());
  h.key(Key::Enter, Modifiers::cmd());
  h.settle();
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST(Harness, TabReachesTheFrameCodeAndDoesNotMoveImGuiFocus) {
  Field first;
  Field second;
  bool second_active = false;
  int tabs = 0;
  Harness h([&](Context& ctx) {
    Root root;
    first.draw(ctx, "##first", "First");
    second.draw(ctx, "##second", "Second");
    second_active = ImGui::IsItemActive();
    // Consumed only after both fields are drawn, so the press was still in the frame while ImGui
    // handled them. The focus must stay on the first field even then, which the "x" typed after
    // Tab confirms by landing there.
    if (ctx.consume_key({}, Key::Tab)) ++tabs;
  });
  h.settle();
  ASSERT_TRUE(h.click("First"));
  h.key(Key::Tab);
  h.type("x");
  h.settle();
  EXPECT_EQ(tabs, 1);
  EXPECT_FALSE(second_active);
  EXPECT_EQ(first.text(), "x");
  EXPECT_EQ(second.text(), "");
}

TEST(Harness, SpaceAndArrowsDoNotActivateOrNavigateButtons) {
  int presses = 0;
  std::vector<Key> seen;
  Harness h([&](Context& ctx) {
    // The presses are recorded but not consumed, so nothing here hides them from the button drawn
    // below.
    for (const auto& p : ctx.input().presses) seen.push_back(p.key);
    Root root;
    if (ImGui::Button("One")) ++presses;
    ctx.a11y().describe(widget::last_item(ctx), Role::Button, "One");
    ImGui::Button("Two");
  });
  h.settle();
  // Clicking first makes "One" the item that keyboard activation would most likely hit, so Space
  // and Enter are tried where they could do harm. The count must stay at this one mouse click.
  ASSERT_TRUE(h.click("One"));
  EXPECT_EQ(presses, 1);
  h.key(Key::Space);
  h.key(Key::Enter);
  h.key(Key::Down);
  h.settle();
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(seen, (std::vector<Key>{Key::Space, Key::Enter, Key::Down}));
}

// A canvas sensing clicks and drags over the whole window, recording what it reports.
struct Canvas {
  int clicks = 0;
  int double_clicks = 0;
  int drag_starts = 0;
  int drag_frames = 0;
  int drag_stops = 0;
  std::optional<ImVec2> press_point;
  void draw(Context& ctx) {
    Root root;
    widget::Response r = widget::sense(ctx, ImGui::GetID("canvas"), {{0, 0}, {1280, 820}},
                                       widget::Sense::ClickAndDrag);
    // Each flag is a bool added as 0 or 1, so the counters hold the number of frames in which the
    // flag was set.
    clicks += r.clicked;
    double_clicks += r.double_clicked;
    drag_starts += r.drag_started;
    drag_frames += r.dragged;
    drag_stops += r.drag_stopped;
    // Copied in the frame where the drag starts, because the tracker forgets the press origin
    // after the release frame.
    if (r.drag_started) press_point = ctx.input().pointer.press_origin;
  }
};

TEST(Harness, DoubleClickOnTheCanvasNeedsLessThanThreeTenthsOfASecond) {
  Canvas canvas;
  Harness h([&](Context& ctx) { canvas.draw(ctx); });
  h.settle();
  h.click_at({300, 300});
  // A tenth of a second keeps the second click inside the double-click time; the 0.4 s further
  // down exceeds it, so the third click counts as a plain one and not as a triple.
  h.advance(0.1);
  h.click_at({310, 305});  // anywhere: the place does not matter
  EXPECT_EQ(canvas.clicks, 2);
  EXPECT_EQ(canvas.double_clicks, 1);
  h.advance(0.4);
  h.click_at({300, 300});
  EXPECT_EQ(canvas.clicks, 3);
  EXPECT_EQ(canvas.double_clicks, 1);
}

TEST(Harness, CanvasDragStartsBeyondSixPointsAndReportsItsPressPoint) {
  Canvas canvas;
  Harness h([&](Context& ctx) { canvas.draw(ctx); });
  h.settle();
  h.move({200, 200});
  h.press();
  // Exactly 6 points from the press at x = 200, which is not yet a drag; the move to 207 makes it
  // 7 and starts one.
  h.move({206, 200});
  h.settle();
  EXPECT_EQ(canvas.drag_starts, 0);
  h.move({207, 200});
  // This frame keeps the two moves apart. Queued together they would join into one batch, and the
  // drag would report one dragged frame instead of two.
  h.frame();
  h.move({250, 240});
  h.release();
  h.settle();
  EXPECT_EQ(canvas.drag_starts, 1);
  EXPECT_EQ(canvas.drag_frames, 2);  // the start's frame and the next move's
  EXPECT_EQ(canvas.drag_stops, 1);
  EXPECT_EQ(canvas.clicks, 0);
  ASSERT_TRUE(canvas.press_point);
  EXPECT_EQ(canvas.press_point->x, 200);
}

TEST(Harness, CanvasPressHeldWithoutMovingBecomesADrag) {
  Canvas canvas;
  Harness h([&](Context& ctx) { canvas.draw(ctx); });
  h.settle();
  h.move({200, 200});
  h.press();
  // Runs the press at its own time before the clock moves on, so that the hold is measured from
  // here.
  h.settle();
  h.advance(0.9);
  // Advancing only moves the clock, so a frame has to run for the tracker to notice that 0.9 s is
  // past the 0.8 s hold limit. The pointer has not moved, so time alone starts this drag.
  h.settle();
  EXPECT_EQ(canvas.drag_starts, 1);
  h.release();
  h.settle();
  EXPECT_EQ(canvas.drag_stops, 1);
  EXPECT_EQ(canvas.clicks, 0);
}

TEST(Harness, AWidgetDrawnOverTheCanvasTakesThePressAndHoverNodesTakeNothing) {
  int canvas_clicks = 0;
  int handle_clicks = 0;
  bool node_hovered = false;
  Harness h([&](Context& ctx) {
    Root root;
    widget::Response canvas = widget::sense(ctx, ImGui::GetID("canvas"), {{0, 0}, {1280, 820}},
                                            widget::Sense::ClickAndDrag);
    canvas_clicks += canvas.clicked;
    // A hover-only accessibility node (a topic) under the handle.
    widget::Response node = widget::sense(ctx, ImGui::GetID("topic"), {{80, 80}, {220, 220}}, widget::Sense::Hover);
    node_hovered = node.hovered;
    ctx.a11y().describe(node, Role::Button, "Topic: Plan");
    // Drawn last and lying inside both other rectangles, so each point of the handle is contested
    // by all three. The click must go to the handle alone, while the topic beneath still reports
    // hover because it only senses that.
    widget::Response handle = widget::sense(ctx, ImGui::GetID("handle"), {{140, 140}, {160, 160}}, widget::Sense::Click);
    handle_clicks += handle.clicked;
    ctx.a11y().describe(handle, Role::Button, "Bend connection");
  });
  h.settle();
  ASSERT_TRUE(h.click("Bend connection"));
  EXPECT_EQ(handle_clicks, 1);
  EXPECT_EQ(canvas_clicks, 0);
  EXPECT_TRUE(node_hovered);
  // Outside the topic (80 to 220) and the handle (140 to 160), so only the canvas is left to take
  // this click.
  h.click_at({500, 500});
  EXPECT_EQ(canvas_clicks, 1);
  EXPECT_EQ(handle_clicks, 1);
}

TEST(Harness, CtrlWheelZoomsAndTheWheelScrollsSmoothly) {
  float zoom = 1;
  ImVec2 scrolled{0, 0};
  int scroll_frames = 0;
  Harness h([&](Context& ctx) {
    // The factor applies to one frame and is 1 without zooming, so the total is a product and has
    // to start at 1. Two notches give 1.1 × 1.1 = 1.21.
    zoom *= ctx.input().zoom_factor;
    scrolled.x += ctx.input().scroll_delta.x;
    scrolled.y += ctx.input().scroll_delta.y;
    scroll_frames += ctx.input().scroll_delta.y != 0;
  });
  h.settle();
  h.zoom(2);
  h.settle();
  EXPECT_NEAR(zoom, 1.21f, 1e-5);
  EXPECT_EQ(scrolled.y, 0);
  h.scroll({0, 1});
  h.settle();
  // One notch is worth 50 points. They arrive spread over several frames, so the test sums the
  // deltas and separately checks that more than three frames carried a part.
  EXPECT_NEAR(scrolled.y, 50, 1e-3);
  EXPECT_GT(scroll_frames, 3);
}

TEST(Harness, DroppedFilesAndFocusReachTheFrame) {
  std::vector<std::string> dropped;
  bool focused = true;
  Harness h([&](Context& ctx) {
    for (const auto& f : ctx.input().dropped) dropped.push_back(f.path.string());
    focused = ctx.input().focused;
  });
  // The first file carries its bytes and the second only a path. Both must arrive in the order
  // given, and neither path has to exist because the test reads no content.
  h.drop({{"/tmp/a.png", std::vector<std::uint8_t>{1}}, {"/tmp/b.txt", std::nullopt}});
  h.focus(false);
  h.settle();
  EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/a.png", "/tmp/b.txt"}));
  EXPECT_FALSE(focused);
}

TEST(Harness, CursorRequestsAndImGuisOwnCursor) {
  bool grab = true;
  Field field;
  Harness h([&](Context& ctx) {
    Root root;
    field.draw(ctx, "##f", "Field");
    if (grab) ctx.set_cursor(cursor::Shape::GrabbingHand);
  });
  h.settle();
  EXPECT_EQ(h.last_result().cursor, cursor::Shape::GrabbingHand);
  grab = false;
  // ImGui asks for its text cursor only while the pointer is over the field. With no request from
  // the frame function any more, that cursor must come through.
  h.move(h.find("Field")->rect.center());
  h.settle();
  EXPECT_EQ(h.last_result().cursor, cursor::Shape::Text);
}

TEST(Harness, TempMemoryKeepsValuesByIdAndTypeAcrossFrames) {
  struct Clip {
    std::string text;
  };
  Harness h([&](Context& ctx) {
    const memory::Id id = memory::Id::of("clip");
    // Inserted only when absent, so later frames find the value of the first one. The ID is
    // computed from the string and therefore comes out the same in each frame and in the test body
    // below.
    if (!ctx.memory().find<Clip>(id)) ctx.memory().insert(id, Clip{"first"});
  });
  h.settle();
  std::optional<Clip> clip = h.ctx().memory().get<Clip>(memory::Id::of("clip"));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->text, "first");
  // The ID alone is not the key: asking for the same ID as a string finds nothing, rather than
  // reading the stored Clip as the wrong type.
  EXPECT_EQ(h.ctx().memory().get<std::string>(memory::Id::of("clip")), std::nullopt);  // another type
}

TEST(Harness, FontsAreBuiltAndTheAtlasUploadedThroughTheFake) {
  Harness h;
  h.frame();
  const testing::FakeTextures::Upload* atlas = h.textures().find("font-atlas");
  ASSERT_NE(atlas, nullptr);
  EXPECT_TRUE(atlas->image.valid());
  // ImGui's draw commands refer to the atlas by this ID, so it must be the one the upload was
  // stored under.
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, atlas->id);
  // The application's fonts, not ImGui's built-in one.
  EXPECT_EQ(h.ctx().text().definitions(), fonts::app_definitions());
  // The no-fallback lookup returns null for an absent glyph. The ordinary lookup would hand back
  // the replacement glyph and hide a font that was not loaded.
  EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback(0xE2E6), nullptr);
}

TEST(Harness, RepaintRequestsAreHonouredByTime) {
  int frames_drawn = 0;
  Harness h([&](Context& ctx) {
    ++frames_drawn;
    // Only the first frame asks. The second one then shows that a frame clears the old deadline
    // unless it requests a new one.
    if (frames_drawn == 1) ctx.request_repaint_after(1.2);
  });
  h.frame();
  ASSERT_TRUE(h.ctx().repaint().deadline());
  EXPECT_NEAR(*h.ctx().repaint().deadline(), 1.2, 1e-9);
  EXPECT_FALSE(h.ctx().repaint().due(h.now()));
  // Moves the clock without running a frame, so the deadline is still there to be found due.
  h.advance(1.2);
  EXPECT_TRUE(h.ctx().repaint().due(h.now()));
  h.frame();
  EXPECT_FALSE(h.ctx().repaint().deadline());
}

}  // namespace
}  // namespace vornalith::toolkit
