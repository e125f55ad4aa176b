// Frame input: event batching, the consume rule, clicks, double clicks, drags, zoom and
// smoothed scrolling, driven with injected time.
#include "app/toolkit/input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vornalith::toolkit::input {
namespace {

// Drives a tracker from a queue the way the shell does, with a hand-set clock.
struct Driver {
  // The queue's clock reads this driver's own time whenever an event is pushed. The lambda holds
  // the driver's address, so a driver must not be copied or moved: the copy's queue would go on
  // reading the first one's clock.
  Queue queue{[this] { return now; }};
  Tracker tracker;
  double now = 0;

  // Takes at most one batch, as one real frame would. With an empty queue the tracker still runs
  // on an empty batch, which is how holds and smoothed scrolling progress without input.
  Frame frame() { return tracker.next(queue.take_batch(), now); }
  // Frames until the queue is empty; every frame's result, 1/60 s apart.
  std::vector<Frame> drain() {
    std::vector<Frame> frames;
    // Ends as soon as no input is left, even if the tracker still wants to be woken. A test about
    // holding or scrolling has to run its further frames itself. The clock ends up one step past
    // the last frame.
    while (!queue.empty()) {
      frames.push_back(frame());
      now += 1.0 / 60;
    }
    return frames;
  }
  // A click whose press and release frames run at the given times; the release frame.
  Frame click_at_times(double press, double release) {
    // The clock is set before the push because the queue stamps the event at that moment. Set
    // afterwards, the press would carry the old time and the measured hold would be wrong.
    now = press;
    queue.push(ButtonEvent{Button::Primary, true});
    frame();
    now = release;
    queue.push(ButtonEvent{Button::Primary, false});
    return frame();
  }
  // Only queues the events and runs no frame, unlike click_at_times. The caller drains the queue,
  // which takes three frames here: the move, the press and the release.
  void click_at(ImVec2 p) {
    queue.push(PointerMoved{p});
    queue.push(ButtonEvent{Button::Primary, true});
    queue.push(ButtonEvent{Button::Primary, false});
  }
};

std::vector<std::size_t> batch_sizes(std::vector<RawEvent> events) {
  // The clock stands still, so the sizes depend on nothing but the kind and order of the events.
  Queue q{[] { return 0.0; }};
  for (auto& e : events) q.push(std::move(e));
  std::vector<std::size_t> sizes;
  while (!q.empty()) sizes.push_back(q.take_batch().size());
  return sizes;
}

TEST(InputQueue, CutsBatchesSoNoTransitionIsLost) {
  const ButtonEvent down{Button::Primary, true};
  const ButtonEvent up{Button::Primary, false};
  struct Case {
    const char* what;
    std::vector<RawEvent> events;
    // One size per take_batch call, in order. They add up to the number of events in the row,
    // since cutting only delays an event and never drops one.
    std::vector<std::size_t> sizes;
  };
  // An event waits when joining the batch would hide or alter another. Take the keys rolled over:
  // Enter down fills the first batch; Tab down is a second press and waits, and Enter up joins it;
  // Tab up would undo the press of its own batch, so it comes third. That gives 1, 2, 1. A
  // modifier's press does not count as such a press, which is why Ctrl and C go down together.
  const std::vector<Case> cases = {
      {"moves join; a press waits for its own frame; so does the release",
       {PointerMoved{{1, 1}}, PointerMoved{{2, 2}}, down, up}, {2, 1, 1}},
      {"a move after a press waits (the press keeps its point)", {down, PointerMoved{{5, 5}}}, {1, 1}},
      {"press and release of one key", {KeyEvent{Key::A, true}, KeyEvent{Key::A, false}}, {1, 1}},
      {"Ctrl+C typed within one frame keeps Ctrl held for C",
       {KeyEvent{Key::LeftCtrl, true}, KeyEvent{Key::C, true}, KeyEvent{Key::C, false},
        KeyEvent{Key::LeftCtrl, false}},
       {2, 2}},
      {"a modifier released after a click waits",
       {KeyEvent{Key::LeftCtrl, true}, down, KeyEvent{Key::LeftCtrl, false}}, {2, 1}},
      {"Backspace between typed letters keeps its order",
       {TextEvent{U"a"}, KeyEvent{Key::Backspace, true}, KeyEvent{Key::Backspace, false}, TextEvent{U"b"}},
       {1, 1, 2}},
      {"each letter's press takes a frame with the text it typed",
       {KeyEvent{Key::A, true}, TextEvent{U"a"}, KeyEvent{Key::B, true}, TextEvent{U"b"}}, {2, 2}},
      {"each repeat of a held key is a press of its own frame",
       {KeyEvent{Key::Down, true}, KeyEvent{Key::Down, true, true}, KeyEvent{Key::Down, true, true}}, {1, 1, 1}},
      {"presses of two keys rolled over act one by one",
       {KeyEvent{Key::Enter, true}, KeyEvent{Key::Tab, true}, KeyEvent{Key::Enter, false}, KeyEvent{Key::Tab, false}},
       {1, 2, 1}},
      {"text typed before a shortcut is not read with Ctrl held",
       {TextEvent{U"a"}, KeyEvent{Key::LeftCtrl, true}, KeyEvent{Key::Z, true}}, {1, 2}},
      {"a click after a key press waits, and a key press after a click",
       {KeyEvent{Key::A, true}, TextEvent{U"a"}, down, KeyEvent{Key::Escape, true}}, {2, 1, 1}},
      {"key releases and moves never cut",
       {KeyEvent{Key::A, true}, KeyEvent{Key::A, false}, KeyEvent{Key::B, false}, PointerMoved{{3, 3}}}, {1, 3}},
      {"Ctrl released after a wheel waits",
       {KeyEvent{Key::LeftCtrl, true}, WheelEvent{{0, 1}}, KeyEvent{Key::LeftCtrl, false}}, {2, 1}},
      {"focus and drops never cut", {FocusEvent{false}, DropEvent{}, FocusEvent{true}}, {3}},
  };
  // An expectation and not an assertion, so a failing row does not stop the rest; its description
  // is printed to tell the rows apart.
  for (const Case& c : cases) EXPECT_EQ(batch_sizes(c.events), c.sizes) << c.what;
}

// Letters typed as a keyboard sends them: each press, its text, its release.
std::vector<RawEvent> letters(std::string_view word) {
  std::vector<RawEvent> events;
  for (const char c : word) {
    // Works for lowercase a to z only, relying on the letter keys being consecutive: 'c' is 2 past
    // 'a' and gives Key::C. Another character would yield an unrelated key.
    const auto key = static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
    // Three events per letter, so a word of n letters makes 3n events. The sizes in the tables
    // below are counted from this.
    events.push_back(KeyEvent{key, true});
    events.push_back(TextEvent{std::u32string(1, static_cast<char32_t>(c))});
    events.push_back(KeyEvent{key, false});
  }
  return events;
}

std::vector<RawEvent> joined(std::initializer_list<std::vector<RawEvent>> parts) {
  std::vector<RawEvent> all;
  // The elements of an initializer list are const, so the events are copied here and cannot be
  // moved out.
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The counterpart of batch_sizes for a focused text field; only the cut differs. For "abc" the
// default cut gives 2, 3, 3, 1, because each release travels with the next letter's press and
// text. This cut keeps all nine events together.
std::vector<std::size_t> batch_sizes_into_field(std::vector<RawEvent> events) {
  Queue q{[] { return 0.0; }};
  for (auto& e : events) q.push(std::move(e));
  std::vector<std::size_t> sizes;
  while (!q.empty()) sizes.push_back(q.take_batch(Cut::IntoField).size());
  return sizes;
}

// Into a focused field, letters are its text and nothing more: a run of them is one
// batch; a key that does more than type keeps a batch of its own, in its place.
TEST(InputQueue, IntoAFieldATypingRunIsOneBatch) {
  const RawEvent shift_down = KeyEvent{Key::LeftShift, true}, shift_up = KeyEvent{Key::LeftShift, false};
  struct Case {
    const char* what;
    std::vector<RawEvent> events;
    std::vector<std::size_t> sizes;
  };
  // Letters count three events each, so "berries" is 7 × 3 = 21, and the capital adds Shift's
  // press and release: 1 + 3 + 1 + 12 = 17. After a cutting key its release joins the next run:
  // with Backspace the last batch is that release plus "c", 1 + 3 = 4. For the shortcut, Ctrl and
  // V go down together (2), then both releases and "b" follow (5).
  const std::vector<Case> cases = {
      {"a word typed key by key", letters("berries"), {21}},
      {"a capital typed with Shift joins the run",
       joined({{shift_down}, letters("b"), {shift_up}, letters("erry")}), {17}},
      {"Backspace ends the run and takes its own batch",
       joined({letters("ab"), {KeyEvent{Key::Backspace, true}, KeyEvent{Key::Backspace, false}}, letters("c")}),
       {6, 1, 4}},
      {"Return ends the run; the letters after it wait",
       joined({letters("ab"), {KeyEvent{Key::Enter, true}, KeyEvent{Key::Enter, false}}, letters("cd")}),
       {6, 1, 7}},
      {"a shortcut with Control is no typing",
       joined({letters("a"), {KeyEvent{Key::LeftCtrl, true}, KeyEvent{Key::V, true}, KeyEvent{Key::V, false},
                              KeyEvent{Key::LeftCtrl, false}},
               letters("b")}),
       {3, 2, 5}},
      {"a click keeps its place among the letters",
       joined({letters("a"), {ButtonEvent{Button::Primary, true}}, letters("b")}), {3, 1, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_sizes_into_field(c.events), c.sizes) << c.what;
  // Without a focused field each letter still takes a batch of its own.
  EXPECT_EQ(batch_sizes(letters("abc")), (std::vector<std::size_t>{2, 3, 3, 1}));
}

TEST(InputQueue, ATypingRunReachesTheFrameInOrder) {
  Driver d;
  for (RawEvent& e : letters("plum")) d.queue.push(std::move(e));
  // Calls the tracker directly because Driver::frame uses the default cut, which would spread the
  // word over several frames.
  const Frame f = d.tracker.next(d.queue.take_batch(Cut::IntoField), d.now);
  EXPECT_TRUE(d.queue.empty());
  // Each text event stays a piece of its own; the run is not merged into one string.
  EXPECT_EQ(f.text, (std::vector<std::u32string>{U"p", U"l", U"u", U"m"}));
  ASSERT_EQ(f.presses.size(), 4u);
  EXPECT_EQ(f.presses.back().key, Key::M);
  // The list of presses and the key state differ on purpose. M was pressed and released within
  // this batch, so its press is listed while the state, taken after the whole batch, says it is
  // up.
  EXPECT_FALSE(f.key_down(Key::M));
}

TEST(InputQueue, ABatchPutBackIsTakenAgainAsItWas) {
  Queue q{[] { return 0.0; }};
  q.push(KeyEvent{Key::LeftCtrl, true});
  q.push(KeyEvent{Key::Z, true});
  q.push(KeyEvent{Key::Z, false});
  // Must be copied before take_batch, which updates the held keys as it hands out events. Putting
  // a batch back needs the state from before it.
  const std::array<bool, kKeyCount> before = q.held();
  std::vector<RawEvent> batch = q.take_batch();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_TRUE(q.held()[static_cast<std::size_t>(Key::LeftCtrl)]);
  // Returns the events to the front and restores the held keys. Without the second part the queue
  // would still count Ctrl as down while its press is waiting to be taken again.
  q.put_back(batch, before);
  EXPECT_FALSE(q.held()[static_cast<std::size_t>(Key::LeftCtrl)]);
  EXPECT_EQ(q.size(), 3u);
  // Cut exactly as before: Ctrl and Z down make two, and the release of Z makes one. The round
  // trip therefore leaves no trace in the order or in the cuts.
  EXPECT_EQ(q.take_batch().size(), 2u);
  EXPECT_EQ(q.take_batch().size(), 1u);
}

TEST(InputQueue, APressAndReleaseBetweenTwoFramesIsStillAPress) {
  Driver d;
  d.queue.push(KeyEvent{Key::Tab, true});
  d.queue.push(KeyEvent{Key::Tab, false});
  // The release is held back for the second frame. If both shared a frame, code asking whether Tab
  // is down would never see it, although the press would still be listed.
  Frame first = d.frame();
  ASSERT_EQ(first.presses.size(), 1u);
  EXPECT_EQ(first.presses[0].key, Key::Tab);
  EXPECT_TRUE(first.key_down(Key::Tab));
  Frame second = d.frame();
  EXPECT_TRUE(second.presses.empty());
  EXPECT_FALSE(second.key_down(Key::Tab));
}

TEST(InputConsume, BindingRuleTable) {
  const Modifiers none{};
  const Modifiers cmd = Modifiers::cmd();
  const Modifiers cmd_shift = Modifiers::cmd_shift();
  const Modifiers shift{.shift = true};
  const Modifiers alt{.alt = true};
  const Modifiers alt_shift{.alt = true, .shift = true};
  // Control without the command flag, which differs from cmd(). A real Ctrl key sets both flags,
  // which is why a binding on Control alone is matched by cmd() in the last row.
  const Modifiers ctrl_only{.ctrl = true};
  struct Case {
    const char* what;
    Modifiers binding;
    Modifiers pressed;
    bool matches;
  };
  // Shift and Alt are forgiving in one direction: pressed but not in the binding, they are
  // ignored; in the binding but not pressed, they prevent the match. Control and command are
  // strict for a plain key. Since a binding also answers to its Shift or Alt variants, callers
  // have to try the more specific binding first, or the plain one takes the press.
  const std::vector<Case> cases = {
      {"Cmd+Z by Ctrl+Z", cmd, cmd, true},
      {"Cmd+Z also by Ctrl+Shift+Z (so redo is tried first)", cmd, cmd_shift, true},
      {"Cmd+Z not by Z alone", cmd, none, false},
      {"Cmd+Shift+Z not by Ctrl+Z", cmd_shift, cmd, false},
      {"Tab by Shift+Tab", none, shift, true},
      {"Up by Alt+Up (so Alt+Up is tried first)", none, alt, true},
      {"Tab not by Ctrl+Tab", none, cmd, false},
      {"plain key not by Control alone", none, ctrl_only, false},
      {"Alt+Up not by Up", alt, none, false},
      {"Alt+Up by Alt+Shift+Up", alt, alt_shift, true},
      {"a Control binding by Ctrl", ctrl_only, cmd, true},
  };
  for (const Case& c : cases) EXPECT_EQ(binding_matches(c.binding, c.pressed), c.matches) << c.what;
}

TEST(InputConsume, RemovesEveryMatchingPressAndActsOnce) {
  Frame frame;
  // Two of the four presses match Cmd+Z, the second of them a repeat. Both go in one call that
  // returns true once, so a held shortcut acts a single time per frame. The plain Z lacks the
  // command flag and stays.
  frame.presses = {{Key::Z, Modifiers::cmd()}, {Key::A, {}}, {Key::Z, Modifiers::cmd(), true}, {Key::Z, {}}};
  EXPECT_TRUE(consume_key(frame, Modifiers::cmd(), Key::Z));
  EXPECT_FALSE(consume_key(frame, Modifiers::cmd(), Key::Z));
  ASSERT_EQ(frame.presses.size(), 2u);  // A and the plain Z stay for later widgets
  EXPECT_EQ(frame.presses[0].key, Key::A);
  EXPECT_EQ(frame.presses[1].key, Key::Z);
  // Shows that the remaining Z was left usable and not merely listed: a plain binding can still
  // take it.
  EXPECT_TRUE(consume_key(frame, {}, Key::Z));
}

TEST(InputConsume, PressesCarryTheModifiersHeldWhenTheyArrived) {
  Driver d;
  d.queue.push(KeyEvent{Key::LeftCtrl, true});
  d.queue.push(KeyEvent{Key::LeftShift, true});
  d.queue.push(KeyEvent{Key::Z, true});
  // One frame is enough for all three keys, because the modifiers' presses join the batch of the Z
  // that follows. The press of Z must carry both modifiers, although they arrived in the same
  // batch.
  Frame f = d.frame();
  EXPECT_TRUE(consume_key(f, Modifiers::cmd_shift(), Key::Z));
  EXPECT_TRUE(f.modifiers.command && f.modifiers.ctrl && f.modifiers.shift && !f.modifiers.alt);
}

TEST(InputText, TypedTextIsTheFirstNonBlankPieceWithoutCommand) {
  Frame f;
  // The plain space and the no-break space are both blank and are skipped. "a b" is the first
  // piece with something in it and is returned whole, inner space included; "c" is not appended.
  f.text = {U" ", U"\u00A0", U"a b", U"c"};
  EXPECT_EQ(typed_text(f), std::u32string(U"a b"));
  // The same text with command held counts as a shortcut, so nothing is reported as typed.
  f.modifiers = Modifiers::cmd();
  EXPECT_EQ(typed_text(f), std::nullopt);
  f.modifiers = {};
  f.text = {U"  "};
  EXPECT_EQ(typed_text(f), std::nullopt);
}

// The paste's text is the UI context's to read (context_paste_test.cpp).
TEST(InputText, CtrlCXVBecomeClipboardEventsInOrder) {
  Driver d;
  d.queue.push(KeyEvent{Key::LeftCtrl, true});
  for (Key k : {Key::C, Key::X, Key::V}) {
    d.queue.push(KeyEvent{k, true});
    d.queue.push(KeyEvent{k, false});
  }
  // Ctrl is released last, so it is held for all three letters. Released earlier, the remaining
  // ones would be plain typing.
  d.queue.push(KeyEvent{Key::LeftCtrl, false});
  std::vector<ClipboardEvent> events;
  // Each letter's press takes a frame of its own, so the events are gathered over all drained
  // frames to check their order.
  for (Frame& f : d.drain()) events.insert(events.end(), f.clipboard.begin(), f.clipboard.end());
  const std::vector<ClipboardEvent> expected = {
      {ClipboardKind::Copy, "", {}}, {ClipboardKind::Cut, "", {}}, {ClipboardKind::Paste, "", {}}};
  EXPECT_EQ(events, expected);
}

TEST(InputPointer, DoubleClickNeedsLessThanThreeTenthsOfASecond) {
  struct Case {
    double gap;  // between the two releases
    bool double_click;
  };
  // The limit itself is excluded: 0.29 s is a double click and 0.3 s is not. Each case gets a
  // fresh driver, because an earlier click would otherwise count towards the next one.
  for (const Case& c : {Case{0.1, true}, Case{0.29, true}, Case{0.3, false}, Case{0.5, false}}) {
    Driver d;
    d.queue.push(PointerMoved{{10, 10}});
    d.frame();
    ASSERT_TRUE(d.click_at_times(0.4, 0.5).pointer.clicked);
    // The first release was at 0.5 and the gap runs from release to release. For 0.29 the second
    // press comes at 0.74 and its release at 0.79. Each press lasts just 0.05 s, far from becoming
    // a hold.
    Frame second = d.click_at_times(0.5 + c.gap - 0.05, 0.5 + c.gap);
    EXPECT_TRUE(second.pointer.clicked);
    EXPECT_EQ(second.pointer.double_clicked, c.double_click) << "gap " << c.gap;
  }
}

TEST(InputPointer, ThirdQuickClickIsATripleClickAndTheFourthStartsAgain) {
  Driver d;
  std::vector<int> kinds;  // 1 click, 2 double, 3 triple
  for (int i = 0; i < 4; ++i) {
    // Each click drains in three frames of 1/60 s, so releases are 0.05 s apart and all fall
    // within the double-click time. Only the count can make the fourth one plain again.
    d.click_at({50, 50});
    for (Frame& f : d.drain())
      if (f.pointer.clicked) kinds.push_back(f.pointer.triple_clicked ? 3 : f.pointer.double_clicked ? 2 : 1);
  }
  EXPECT_EQ(kinds, (std::vector<int>{1, 2, 3, 1}));
}

TEST(InputPointer, DragStartsBeyondSixPointsNotAtSix) {
  Driver d;
  d.queue.push(PointerMoved{{100, 100}});
  d.queue.push(ButtonEvent{Button::Primary, true});
  d.drain();
  d.queue.push(PointerMoved{{106, 100}});  // exactly 6: still a click
  Frame at_six = d.frame();
  EXPECT_FALSE(at_six.pointer.drag_started);
  EXPECT_EQ(at_six.pointer.press_origin->x, 100);
  // The distance is taken from the press at (100, 100): 5 across and 4 down, the root of 41. The
  // delta below is taken from the previous pointer position (106, 100) instead, hence -1 and 4.
  d.queue.push(PointerMoved{{105, 104}});  // 6.4 away
  Frame beyond = d.frame();
  EXPECT_TRUE(beyond.pointer.drag_started);
  EXPECT_TRUE(beyond.pointer.dragging);
  EXPECT_FLOAT_EQ(beyond.pointer.delta.x, -1);
  EXPECT_FLOAT_EQ(beyond.pointer.delta.y, 4);
  d.queue.push(PointerMoved{{120, 120}});
  Frame later = d.frame();
  EXPECT_FALSE(later.pointer.drag_started);
  EXPECT_TRUE(later.pointer.dragging);
  d.queue.push(ButtonEvent{Button::Primary, false});
  Frame released = d.frame();
  // A release that ends a drag is never a click as well, so a widget can act on either flag
  // without checking the other.
  EXPECT_TRUE(released.pointer.drag_stopped);
  EXPECT_FALSE(released.pointer.clicked);
  ASSERT_TRUE(released.pointer.press_origin);  // still known in the release frame
  EXPECT_FALSE(d.frame().pointer.press_origin);
}

TEST(InputPointer, HoldingLongerThanEightTenthsIsADragWithoutMoving) {
  Driver d;
  d.queue.push(PointerMoved{{10, 10}});
  d.queue.push(ButtonEvent{Button::Primary, true});
  d.frame();
  d.frame();  // the press, at t = 0
  ASSERT_TRUE(d.tracker.wake_time());
  // Strictly later than 0.8, because a hold must last longer than that. A wake at exactly 0.8
  // would find no drag yet, as the next frame shows, and the loop would have to wake again.
  EXPECT_GT(*d.tracker.wake_time(), 0.8);  // the loop wakes for it without input
  d.now = 0.8;
  EXPECT_FALSE(d.frame().pointer.drag_started);
  d.now = *d.tracker.wake_time();
  Frame held = d.frame();
  EXPECT_TRUE(held.pointer.drag_started);
  // Once the drag has started there is nothing left to wait for, so the loop may sleep until the
  // next input.
  EXPECT_FALSE(d.tracker.wake_time());
  d.queue.push(ButtonEvent{Button::Primary, false});
  Frame released = d.frame();
  EXPECT_TRUE(released.pointer.drag_stopped);
  EXPECT_FALSE(released.pointer.clicked);
}

TEST(InputPointer, ReleaseAfterTheHoldTimeWithNoFrameBetweenIsStillADrag) {
  Driver d;
  d.queue.push(ButtonEvent{Button::Primary, true});
  d.frame();
  // No frame ran between the press at 0 and this release, so the hold was never noticed while it
  // lasted. The release frame has to report both the start and the stop, so that a widget still
  // sees a complete drag.
  d.now = 0.85;
  d.queue.push(ButtonEvent{Button::Primary, false});
  Frame f = d.frame();
  EXPECT_TRUE(f.pointer.drag_started);
  EXPECT_TRUE(f.pointer.drag_stopped);
  EXPECT_FALSE(f.pointer.clicked);
}

TEST(InputPointer, ClicksAndHoldsAreJudgedByTheEventsTimesNotTheFrames) {
  // Events stamped as the window system handed them over, taken by frames 1.3 s apart
  // (a slow map): only the stamps may decide between a click and a hold.
  const auto at = [](RawEvent e, double time) {
    // The queue keeps a time that an event already carries, so the rows below can place events
    // independently of the driver's clock.
    e.time = time;
    return e;
  };
  const RawEvent down = ButtonEvent{Button::Primary, true};
  const RawEvent up = ButtonEvent{Button::Primary, false};
  struct Case {
    const char* what;
    std::vector<RawEvent> events;
    // When the first frame runs; the later ones follow 1.3 s apart, longer than the hold limit.
    // Judged by frame times, even a quick click would look like a hold.
    double first_frame;
    int clicks, double_clicks, drags;
  };
  // In the first row the move, press and release are taken at 1.3, 2.6 and 3.9, yet the stamps
  // 0.12 and 0.17 say 0.05 s, a click. In the double click the releases are stamped 0.15 s apart,
  // under the 0.3 s limit. In the last row the stamps say one second, which is over 0.8 and makes
  // it a drag with no click.
  const std::vector<Case> cases = {
      {"a quick click that waited behind a slow frame",
       {at(PointerMoved{{10, 10}}, 0.10), at(down, 0.12), at(up, 0.17)}, 1.3, 1, 0, 0},
      {"its press taken at once, its release after a slow frame",
       {at(PointerMoved{{10, 10}}, 0.10), at(down, 0.12), at(up, 0.17)}, 0.12, 1, 0, 0},
      {"a small move between press and release does not wait out the hold",
       {at(down, 0.1), at(PointerMoved{{2, 1}}, 0.2), at(PointerMoved{{3, 1}}, 0.25), at(up, 0.3)}, 1.3, 1, 0, 0},
      {"two quick clicks stay a double click",
       {at(down, 0.10), at(up, 0.15), at(down, 0.25), at(up, 0.30)}, 1.3, 2, 1, 0},
      {"a press held for a second is a hold, however fast the frames would say",
       {at(down, 0.1), at(up, 1.1)}, 1.3, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Driver d;
    for (const RawEvent& e : c.events) d.queue.push(e);
    d.now = c.first_frame;
    int clicks = 0, double_clicks = 0, drags = 0;
    // Goes on while events wait or the tracker still has a hold to judge. The cap of 20 frames
    // turns a wake time that never clears into a failed count instead of an endless loop.
    for (int frame = 0; frame < 20 && (!d.queue.empty() || d.tracker.wake_time()); ++frame) {
      const Frame f = d.frame();
      clicks += f.pointer.clicked ? 1 : 0;
      double_clicks += f.pointer.double_clicked ? 1 : 0;
      drags += f.pointer.drag_started ? 1 : 0;
      d.now += 1.3;
    }
    EXPECT_EQ(clicks, c.clicks) << c.what;
    EXPECT_EQ(double_clicks, c.double_clicks) << c.what;
    EXPECT_EQ(drags, c.drags) << c.what;
  }
}

TEST(InputQueue, StampsEventsWithItsClockUnlessTheyCarryATime) {
  double clock = 2.5;
  Queue queue{[&] { return clock; }};
  queue.push(KeyEvent{Key::A, true});
  // Moved on before the batch is taken, so the first event's 2.5 proves that stamping happens at
  // the push and not when a frame collects it.
  clock = 3;
  RawEvent stamped = KeyEvent{Key::B, false};  // a release: it shares the press's batch
  // Earlier than the event before it. The queue neither replaces the time nor sorts by it; events
  // stay in the order they were pushed.
  stamped.time = 1;
  queue.push(stamped);
  const std::vector<RawEvent> batch = queue.take_batch();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].time, 2.5);
  EXPECT_EQ(batch[1].time, 1);
}

TEST(InputPointer, ModifiersOfThePressAreKept) {
  Driver d;
  d.queue.push(KeyEvent{Key::LeftCtrl, true});
  d.queue.push(ButtonEvent{Button::Primary, true});
  // Ctrl goes up before the mouse button does, so the click's frame no longer has it held. The
  // modifiers saved at the press are what still tells a Ctrl+click from a plain one.
  d.queue.push(KeyEvent{Key::LeftCtrl, false});
  d.queue.push(ButtonEvent{Button::Primary, false});
  std::vector<Frame> frames = d.drain();
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back().pointer.clicked);
  EXPECT_TRUE(frames.back().pointer.press_modifiers.command);
}

TEST(InputZoom, CtrlWheelGivesAZoomFactorAndNoScroll) {
  struct Case {
    float notches;
    float factor;
  };
  // The factor is 1.1 to the power of the notches: two give 1.21, and one back gives 1 / 1.1, so a
  // notch each way returns to the same zoom.
  for (const Case& c : {Case{1, 1.1f}, Case{2, 1.21f}, Case{-1, 1 / 1.1f}}) {
    Driver d;
    d.queue.push(KeyEvent{Key::LeftCtrl, true});
    d.queue.push(WheelEvent{{0, c.notches}});
    Frame f = d.frame();
    EXPECT_NEAR(f.zoom_factor, c.factor, 1e-5) << c.notches;
    EXPECT_EQ(f.scroll_delta.y, 0);
    EXPECT_EQ(f.wheel_notches.y, 0);  // ImGui's windows do not scroll either
  }
  Driver plain;
  // Without Ctrl the factor stays at exactly 1, so code may multiply by it in each frame without
  // checking.
  plain.queue.push(WheelEvent{{0, 1}});
  EXPECT_EQ(plain.frame().zoom_factor, 1.0f);
}

TEST(InputScroll, SmoothedScrollReleasesTheWholeDistanceOverAFewFrames) {
  Driver d;
  // Gives the tracker a previous frame 1/60 s before the scroll, so the smoothing starts with an
  // ordinary time step.
  d.frame();
  d.now += 1.0 / 60;
  d.queue.push(WheelEvent{{0, -2}});  // two notches towards the user: 100 points
  float total = 0;
  // Starts far above any release so that the first comparison passes.
  float previous = 1e9f;  // releases shrink; the last may add the final half point
  int frames = 0;
  for (; frames < 200; ++frames) {
    Frame f = d.frame();
    EXPECT_EQ(f.scroll_delta.x, 0);
    EXPECT_LE(std::abs(f.scroll_delta.y), previous + 0.5f);  // eases out
    previous = std::abs(f.scroll_delta.y);
    total += f.scroll_delta.y;
    // A wake time exists for as long as part of the distance is still owed, so its absence marks
    // the end of the scroll. The 200-frame bound only keeps the loop finite.
    if (!d.tracker.wake_time()) break;
    d.now += 1.0 / 60;
  }
  // Two notches of 50 points, negative towards the user. The sum must be the whole distance:
  // easing that only ever approached its goal would leave a remainder behind.
  EXPECT_FLOAT_EQ(total, -100);
  EXPECT_GT(frames, 3);   // not in one jump
  EXPECT_LT(frames, 30);  // but within half a second at 60 frames per second
}

TEST(InputScroll, FirstFrameAfterAnIdleSpellDoesNotJump) {
  Driver d;
  d.frame();
  // The step since the last frame is now 30 s. Smoothing with that full step would release
  // practically all 50 points of the notch at once; staying under 40 shows that a long pause is
  // not taken as elapsed scrolling time.
  d.now = 30;  // the window slept for half a minute
  d.queue.push(WheelEvent{{0, 1}});
  Frame f = d.frame();
  EXPECT_GT(f.scroll_delta.y, 0);
  EXPECT_LT(f.scroll_delta.y, 40);
}

TEST(InputScroll, ShiftTurnsTheWheelSideways) {
  Driver d;
  d.queue.push(KeyEvent{Key::LeftShift, true});
  // The notch is vertical and the held Shift moves it to the other axis. It must not scroll both,
  // so y has to be exactly zero.
  d.queue.push(WheelEvent{{0, 1}});
  Frame f = d.frame();
  EXPECT_GT(f.scroll_delta.x, 0);
  EXPECT_EQ(f.scroll_delta.y, 0);
}

TEST(InputFocus, LosingFocusReleasesHeldKeys) {
  Driver d;
  d.queue.push(KeyEvent{Key::LeftCtrl, true});
  d.frame();
  // The key's release goes to whichever window has the focus next and would never arrive here.
  // Without clearing the held keys, Ctrl would stay stuck and turn later typing into shortcuts.
  d.queue.push(FocusEvent{false});
  Frame f = d.frame();
  EXPECT_FALSE(f.focused);
  EXPECT_FALSE(f.modifiers.ctrl);
  EXPECT_FALSE(f.key_down(Key::LeftCtrl));
}

TEST(InputDropped, ReadsBytesAndRefusesLargeFilesBeforeReading) {
  // The process ID in the name keeps test runs going on at the same time out of each other's
  // folder.
  const auto dir = std::filesystem::temp_directory_path() / ("vornalith-drop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "notes.txt";
  // The stream is a temporary, closed at the end of this statement, so the five bytes are in the
  // file before it is read.
  std::ofstream(file, std::ios::binary) << "hello";

  // No bytes are supplied with the drop, so the content has to come from the path.
  ReadResult small = read_dropped({file, {}}, 100);
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&small);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hello");

  // Five bytes against a limit of four. The error carries the real size, so the caller can name it
  // in a message.
  ReadResult large = read_dropped({file, {}}, 4);
  ASSERT_TRUE(std::holds_alternative<ReadError>(large));
  EXPECT_TRUE(std::get<ReadError>(large).too_large);
  EXPECT_EQ(std::get<ReadError>(large).size, 5u);

  // A folder is an error too, but not one of size; callers must not tell the user that it is too
  // large.
  ReadResult folder = read_dropped({dir, {}}, 100);
  ASSERT_TRUE(std::holds_alternative<ReadError>(folder));
  EXPECT_FALSE(std::get<ReadError>(folder).too_large);

  ReadResult missing = read_dropped({dir / "gone", {}}, 100);
  ASSERT_TRUE(std::holds_alternative<ReadError>(missing));
  EXPECT_FALSE(std::get<ReadError>(missing).text.empty());

  // Bytes that came with the drop are held to the same limit, 3 against 2 here. The path needs no
  // file behind it in this case.
  ReadResult given = read_dropped({"x.png", std::vector<std::uint8_t>{1, 2, 3}}, 2);
  EXPECT_TRUE(std::holds_alternative<ReadError>(given));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vornalith::toolkit::input
