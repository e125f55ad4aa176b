// Frame input: the window system's raw events, queued in arrival order, cut into one batch
// per frame, and turned into what the frame code reads: key presses with their modifiers
// (with the consume rule), typed text in UTF-32, copy/cut/paste events, the pointer with
// its press point, clicks, double clicks and drags, the zoom factor of Ctrl + wheel, the
// smoothed scroll delta, the input time and dropped files.
//
// Index
//   [SECTION] Keys and modifiers
//   [SECTION] Raw events and the queue
//   [SECTION] The frame's input
//   [SECTION] Tracker (raw batches -> frame input)
//
// Invariants: a batch holds at most one key press (repeats count), with the text typed
// after it, unless it is cut for a focused text field: then any number of presses that
// only type (see `types_only`) may share it with their text. It never holds two
// transitions of one key (a typing key's, into a field, aside) or of the pointer buttons,
// nor a pointer move together with a button transition, nor a modifier change after an
// event whose meaning depends on the modifiers, nor a button transition together with a
// key press or typed text. So every press that does more than type acts in a step of its
// own, in the order typed, however many arrived between two frames: frame code that acts
// once per key and step (the consume rule) never swallows a second press, and no press is
// lost; typing into a field costs one step however fast it came.
// Threading: UI thread only (GLFW delivers its callbacks on the thread that polls events).
#pragma once

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/toolkit/memory.hpp"

namespace vornalith::toolkit::input {

// [SECTION] Keys and modifiers

// Keys by their meaning on a US layout. Keypad keys map onto the main ones (keypad Enter
// is Enter), except keypad "+", the only "+" key of a US keyboard.
enum class Key : std::uint16_t {
  None = 0,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  Left, Right, Up, Down,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Minus, Equals, Plus, Quote, Comma, Period, Slash, Backslash, Semicolon, Grave,
  LeftBracket, RightBracket,
  LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt, LeftSuper, RightSuper,
  Count
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Count);

bool is_modifier(Key key);
// Keys whose order against typed text matters to a text field (cursor and line keys).
bool is_editing_key(Key key);

// The modifiers held. `command` is the shortcut modifier; on this platform it is Control,
// so `command` and `ctrl` are set together.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool command = false;

  static Modifiers none() { return {}; }
  static Modifiers cmd() { return {.ctrl = true, .command = true}; }
  static Modifiers cmd_shift() { return {.ctrl = true, .shift = true, .command = true}; }
  static Modifiers shift_only() { return {.shift = true}; }
  static Modifiers alt_only() { return {.alt = true}; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The binding rule of the keyboard map:
//   binding names       | press matches when
//   --------------------+------------------------------------------------------------
//   Command             | Command held (extra Shift, Alt or Control allowed)
//   Control             | Control held (extra Shift or Alt allowed)
//   Shift / Alt         | that modifier held
//   neither Cmd nor Ctrl| neither Command nor Control held (extra Shift or Alt allowed)
// so the more specific binding (Cmd+Shift+Z before Cmd+Z) must be tried first.
bool binding_matches(Modifiers binding, Modifiers pressed);

enum class Button : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2 };
inline constexpr std::size_t kButtonCount = 3;

// [SECTION] Raw events and the queue

// A file dropped onto the window: its path, and its bytes when the source handed them
// over directly (tests); otherwise they are read from the path on demand.
struct DroppedFile {
  std::filesystem::path path;
  std::optional<std::vector<std::uint8_t>> bytes;
};

// Reading a dropped file: its bytes, or why they could not be read.
struct ReadError {
  std::string text;          // the system's error text, or "too large"
  bool too_large = false;    // the file is larger than the caller's limit (not read)
  std::uint64_t size = 0;    // the file's size when known
};
using ReadResult = std::variant<std::vector<std::uint8_t>, ReadError>;
// Reads a dropped file, refusing one larger than `max_bytes` before reading it. A link is
// followed to the file it names; only a regular file is read: a pipe, a device or a
// folder is an error, never a wait.
ReadResult read_dropped(const DroppedFile& file, std::uint64_t max_bytes);

struct PointerMoved { ImVec2 pos; };
struct PointerLeft {};
struct ButtonEvent { Button button; bool down; };
struct KeyEvent { Key key; bool down; bool repeat = false; };
struct TextEvent { std::u32string text; };
struct WheelEvent { ImVec2 notches; };  // as GLFW gives them: +y away from the user, +x to the left
struct FocusEvent { bool focused; };
struct DropEvent { std::vector<DroppedFile> files; };

using EventKind = std::variant<PointerMoved, PointerLeft, ButtonEvent, KeyEvent, TextEvent,
                               WheelEvent, FocusEvent, DropEvent>;

// An event with the input time at which the window system handed it over. The window
// system gives its events no time of their own, so the queue stamps each one as it is
// pushed; an event built without the queue has none and counts as happening at the time
// of the frame that takes it.
struct RawEvent : EventKind {
  using EventKind::EventKind;
  std::optional<double> time;
};

// Events in arrival order. `take_batch` hands out the longest prefix that one step of the
// frame code can take without losing meaning:
//   event                  | ends the batch when the batch already holds
//   -----------------------+--------------------------------------------------------
//   pointer move / leave   | a button transition
//   button transition      | a pointer move, a button transition, a key press or text
//   key down / up          | a transition of the same key
//   key press (or repeat)  | a key press, typed text or a button transition
//   modifier key down / up | a button transition, a key press, a wheel or typed text
//   typed text             | an editing key press
// The rest (wheel, focus, drops, key releases) never end a batch. A batch holds at least
// one event when the queue is not empty. The text of a letter comes after its key's
// press, so a press and the text it typed share their frame; text typed before a press
// is handed over a frame earlier.
// Cut for a focused text field (`Cut::IntoField`), presses that only type are text and
// nothing more to the field, so they join freely:
//   event                  | ends the batch when the batch already holds
//   -----------------------+--------------------------------------------------------
//   press that only types  | a press that does more, or a button transition
//   its release            | never
//   Shift down / up        | a press that does more, a button transition or a wheel
// A press that does more (Return, Tab, Escape, the arrows, Backspace, F2, anything with
// Control, Alt or Super held) keeps every rule above: it ends a typing run and takes a
// batch of its own, so what it changes is in place before the next key acts.
// Each pushed event is stamped with the queue's clock unless it carries a time already:
// by default the window system's clock (`glfwGetTime`, the clock of the shell's frame
// times); tests give a clock of their own.
enum class Cut : std::uint8_t {
  Keys,       // one press a batch (no text field holds the keyboard focus)
  IntoField,  // a text field holds the keyboard focus: typing runs share a batch
};

class Queue {
 public:
  using Clock = std::function<double()>;
  Queue();
  explicit Queue(Clock clock) : clock_(std::move(clock)) {}

  void push(RawEvent event) {
    if (!event.time && clock_) event.time = clock_();
    events_.push_back(std::move(event));
  }
  // Puts a batch taken earlier back in front of the queue, as it was: the step that took
  // it could not act on it (see `Context::defer_keys`).
  void put_back(std::vector<RawEvent> batch, const std::array<bool, kKeyCount>& held_before);
  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }
  std::vector<RawEvent> take_batch(Cut cut = Cut::Keys);
  // The modifiers held after the events taken so far (what a press taken next is typed
  // with), for `put_back`.
  const std::array<bool, kKeyCount>& held() const { return held_; }

 private:
  Clock clock_;
  std::deque<RawEvent> events_;
  std::array<bool, kKeyCount> held_{};  // modifier keys down after the events taken
};

// Whether a press of `key` with the modifiers `held` (the modifier keys down) does
// nothing but type into a focused text field: a character key (letters, digits, Space,
// punctuation) with neither Control, Alt nor Super held (Shift only changes the character).
bool types_only(Key key, const std::array<bool, kKeyCount>& held);

// [SECTION] The frame's input

struct KeyPress {
  Key key = Key::None;
  Modifiers modifiers;
  bool repeat = false;
};

// Copy, cut and paste. A paste reads the clipboard, which another program may be slow to
// hand over, so its text may arrive frames after its Ctrl+V (see `Context`):
//   the text arrived in the frame of the Ctrl+V     | Paste, no target: for what takes
//                                                   | pastes in this frame
//   it did not                                      | PasteStarted now; the frame code aims it
//                                                   | (`Context::aim_paste`), and a later frame
//                                                   | gets Paste or PasteFailed with that target
//   the clipboard could not be read whole           | PasteFailed, `text` says why
//   the clipboard holds no text                     | nothing
enum class ClipboardKind : std::uint8_t { Copy, Cut, Paste, PasteStarted, PasteFailed };
struct ClipboardEvent {
  ClipboardKind kind = ClipboardKind::Copy;
  // Paste: the clipboard's whole text; PasteFailed: why the clipboard could not be read
  // whole (a sentence fragment: "the clipboard holds more than 256 MB of text").
  std::string text;
  // Paste and PasteFailed of a read that ended after the frame of its Ctrl+V: what the
  // paste was aimed at then. Only that may take it.
  std::optional<memory::Id> target;
  friend bool operator==(const ClipboardEvent&, const ClipboardEvent&) = default;
};

// The pointer as this frame sees it. Click, drag and double-click rules (primary button):
//   press, then                              | result
//   -----------------------------------------+-----------------------------------------
//   moved more than 6 points from the press  | drag (started once, then dragging)
//   held longer than 0.8 s                   | drag, even without moving
//   released before either                   | click
//   click < 0.3 s after the previous click   | double click (a third: triple click,
//                                            | after which counting starts again)
// A drag that is released reports `drag_stopped` and no click.
// Times are the events' own (see `RawEvent`), not the frames': a slow frame must not
// turn a quick click into a hold. A press counts as held only up to the last event
// known: the latest event of the frame's batch, or the frame's time when the batch is
// empty (the queue then held nothing more), since a release may still wait in the queue.
struct Pointer {
  std::optional<ImVec2> pos;          // latest position; none outside the window
  ImVec2 delta{0, 0};                 // movement in this frame
  bool moved = false;                 // it moved in this frame, or came into the window
  std::array<bool, kButtonCount> down{};
  std::array<bool, kButtonCount> pressed{};   // went down in this frame
  std::array<bool, kButtonCount> released{};  // went up in this frame
  std::optional<ImVec2> press_origin; // primary press point, while held and in its release frame
  double press_time = 0;              // input time of the primary press (its event's)
  Modifiers press_modifiers;          // modifiers held at the primary press
  bool dragging = false;              // the held primary press has become a drag
  bool drag_started = false;
  bool drag_stopped = false;
  bool clicked = false;
  bool double_clicked = false;
  bool triple_clicked = false;
  bool secondary_clicked = false;

  bool any_pressed() const { return pressed[0] || pressed[1] || pressed[2]; }
};

struct Frame {
  double time = 0;   // input time in seconds
  double dt = 0;     // time since the previous frame
  bool focused = true;
  Modifiers modifiers;                    // held at the end of the batch
  std::array<bool, kKeyCount> keys_down{};  // held at the end of the batch
  std::vector<KeyPress> presses;          // in arrival order, repeats included
  std::vector<std::u32string> text;       // typed pieces in arrival order
  std::vector<ClipboardEvent> clipboard;  // Ctrl+C / Ctrl+X / Ctrl+V in arrival order (see above)
  std::vector<DroppedFile> dropped;
  Pointer pointer;
  float zoom_factor = 1.0f;               // Ctrl + wheel; 1 when not zooming
  ImVec2 scroll_delta{0, 0};              // smoothed, in points; + moves the content down/right
  ImVec2 wheel_notches{0, 0};             // raw wheel of this frame without Ctrl (for widgets)
  bool had_events = false;                // the batch was not empty

  bool key_down(Key key) const { return keys_down[static_cast<std::size_t>(key)]; }
};

// Removes every press of `key` that matches `binding` (see `binding_matches`) and says
// whether there was one: however often the key was pressed, the binding acts once.
[[nodiscard]] bool consume_key(Frame& frame, Modifiers binding, Key key);
// The first typed piece that is not only white space, kept whole; none while Command or
// Control is held.
std::optional<std::u32string> typed_text(const Frame& frame);
// As `typed_text`, and removes that piece and the blank pieces before it from the frame,
// so that a text field drawn later gets only what was typed after it.
std::optional<std::u32string> take_typed_text(Frame& frame);

// [SECTION] Tracker (raw batches -> frame input)

struct Settings {
  float drag_distance = 6.0f;         // points, exclusive
  double drag_hold_time = 0.8;        // seconds, exclusive
  double double_click_time = 0.3;     // seconds, exclusive
  float scroll_points_per_notch = 50.0f;
  float zoom_per_notch = 1.1f;
  // Smoothed scrolling releases 90 % of the pending distance every `scroll_settle_time`.
  double scroll_settle_time = 0.1;
};

// Keeps what outlives one frame (held buttons and keys, the click history, the pending
// scroll) and builds each frame's `Frame` from its batch.
class Tracker {
 public:
  explicit Tracker(Settings settings = {}) : settings_(settings) {}

  // A Ctrl+V becomes a Paste event without text: the UI context reads the clipboard.
  Frame next(const std::vector<RawEvent>& batch, double now) {
    begin(now, !batch.empty());
    double known = batch.empty() ? now : last_event_time_;
    for (const RawEvent& e : batch) {
      const double t = event_time(e, now);
      known = t;
      apply(e, t);
    }
    finish(now, known);
    return frame_;
  }

  // When the input needs another frame without new events: a held press turning into a
  // drag, or smoothed scrolling still under way. None: no timed need.
  std::optional<double> wake_time() const;
  const Settings& settings() const { return settings_; }

 private:
  void begin(double now, bool had_events);
  void apply(const RawEvent& e, double time) {
    if (const auto* k = std::get_if<KeyEvent>(&e)) {
      apply_key(*k);
      if (k->down && frame_.modifiers.command && !k->repeat) {
        if (k->key == Key::C) frame_.clipboard.push_back({ClipboardKind::Copy, {}, {}});
        if (k->key == Key::X) frame_.clipboard.push_back({ClipboardKind::Cut, {}, {}});
        if (k->key == Key::V) frame_.clipboard.push_back({ClipboardKind::Paste, {}, {}});
      }
      return;
    }
    apply_other(e, time);
  }
  // When an event happened: its stamp, kept between the previous event's time and the
  // frame's (stamps of one clock only grow; a stamp never lies after its frame).
  double event_time(const RawEvent& e, double now) {
    double t = e.time ? std::min(*e.time, now) : now;
    t = std::max(t, last_event_time_);
    last_event_time_ = t;
    return t;
  }
  void apply_key(const KeyEvent& e);
  void apply_other(const RawEvent& e, double time);
  void move_to(std::optional<ImVec2> pos);
  void start_drag_if_due(double known);
  void click(double time);
  void finish(double now, double known);

  Settings settings_;
  Frame frame_;
  double last_time_ = 0;
  double last_event_time_ = 0;  // time of the latest event taken
  bool started_ = false;
  std::optional<ImVec2> pos_;
  std::array<bool, kButtonCount> down_{};
  std::array<bool, kKeyCount> keys_down_{};
  bool focused_ = true;
  std::optional<ImVec2> press_origin_;
  double press_time_ = 0;
  Modifiers press_modifiers_;
  bool dragging_ = false;
  std::optional<double> last_click_;
  int click_count_ = 0;
  ImVec2 scroll_pending_{0, 0};
  ImVec2 wheel_{0, 0};
  float zoom_notches_ = 0;
};

}  // namespace vornalith::toolkit::input
