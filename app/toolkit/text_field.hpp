// Single-line and multi-line text fields drawn by the text system, so that every
// character, emoji sequences included, is shown, measured and edited whole, in any font
// and size (the canvas edits a topic in the topic's own font at the view's zoom).
//
// The field edits a std::string of UTF-8 in place. The caret and the selection stand on
// grapheme-cluster boundaries, so a cursor move, Backspace or Delete takes a whole emoji
// sequence, flag or accented letter at once; typed and pasted text is inserted as it is
// (a single-line field turns line breaks into spaces; a paste's text is taken over, not
// copied, where it can be). Input comes as a `FieldInput` for the frame, so that the
// caller can take keys away before the field sees them (the editor removes Enter, Tab
// and Escape). Frame code takes it from its UI context
// (`Context::field_input`, which leaves out the keys consumed there); code that drives a
// bare Dear ImGui context gathers it from ImGui's IO with `field_input_from_imgui`.
//
// Keys (Ctrl stands for the platform's command key):
//   Left/Right            previous/next cluster; with Ctrl: previous/next word
//   Up/Down               row above/below (multi-line, or one line in rows)
//   Home/End              start/end of the row; with Ctrl: of the text
//   Backspace/Delete      the cluster (with Ctrl: the word) before/after the caret, or
//                         the selection
//   Shift + any move      extends the selection
//   Ctrl+A                select all
//   Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z   undo, redo
//   Enter                 new line (multi-line); single-line: reported as `submitted`
//   copy/cut/paste        copy and cut through the clipboard of Dear ImGui's IO; pasted
//                         text comes with the input (below)
// Pasting: a paste of the frame goes to the focused field. A paste whose text arrived
// frames after its Ctrl+V (a slow clipboard, see context.hpp) names the field it was
// aimed at (`paste_target`) and goes there, whether or not that field still has the
// focus; a paste that could not be read whole inserts nothing and is reported as
// `paste_failure` by the field it was meant for.
// A read-only field (`FieldStyle::read_only`) edits nothing but holds the focus as any
// field does: keys go to the focused control or nowhere.
// Pointer: a press inside takes the keyboard focus and places the caret (Shift extends
// the selection), dragging selects, a double click selects a word; a press outside
// gives the focus up. The caret does not blink, so an idle field costs no frames.
//
// A focused field holds Dear ImGui's active id, which keeps every control drawn before
// it in the frame from taking a press. So a press outside the focused field frees it
// before any control is drawn (`free_field_for_press`, run by the UI context at the start
// of each frame): the control under the pointer takes the press at once, instead of the
// first click only ending the field's editing. The field reports the loss as
// `lost_focus` when it is drawn.
//
// Long texts: a frame of a field costs what the field shows, not what it holds. A text
// longer than 16 KiB is laid out, measured and painted as a window of it that holds the
// caret (its start, its end where a paste leaves the caret, or the part the caret moved
// to), with a dim "…" standing for the text before and after it; a press on a "…" goes
// to the text's start or end, and the window follows the caret in steps of a quarter of
// its length, keeping in place what the field shows as it moves.
// Invariants: the stored caret and anchor are byte offsets on cluster boundaries of the
// text as it was last drawn (outside the window: code point starts); text changed by the
// caller between frames is honoured and the caret is moved onto the nearest boundary.
// Undo and redo apply only steps recorded against the text they are applied to: a text
// of another size than the field left drops them, and a step whose spans no longer hold
// what it left there is dropped, with the rest, before it changes a byte. A caller that
// starts a new session on a text of the same size says so (`forget_field_history`).
// Threading: UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/toolkit/memory.hpp"
#include "app/toolkit/text.hpp"

namespace vornalith::toolkit::text {

struct FieldKeyPress {
  ImGuiKey key = 0;  // an ImGuiKey_ value
  bool ctrl = false, shift = false, alt = false;
};

// A paste for a field (see the top of this file).
struct FieldPaste {
  std::string text;                  // the pasted text; failed: why it could not be read whole
  std::optional<memory::Id> target;  // the field it was aimed at; none: the focused field
  bool failed = false;
};

// What the fields of one frame may consume.
struct FieldInput {
  std::vector<FieldKeyPress> keys;  // in the order they were pressed
  std::u32string typed;             // characters typed
  bool copy = false, cut = false;
  std::vector<FieldPaste> pastes;
  ImVec2 mouse{-1e9f, -1e9f};
  bool mouse_pressed = false;       // the primary button went down this frame
  bool mouse_down = false;
  bool mouse_double = false;        // the press was the second of a double click
  bool shift = false;               // held while pressing

  // Takes away the presses of `key` that have no Ctrl (Shift or Alt may be held) and
  // returns how many there were.
  int consume(ImGuiKey key);
};

// The frame's input from Dear ImGui's IO: key presses (with repeats), typed characters,
// Ctrl+C/X/V as copy, cut and paste (the paste reads the clipboard), and the pointer.
[[nodiscard]] FieldInput field_input_from_imgui();

struct FieldStyle {
  TextFormat format;                   // font, size and colour of the text
  float width = 200;                   // points, frame included
  bool multiline = false;
  Align align = Align::Left;
  int min_rows = 1;                    // multi-line: height at least this many rows
  // Multi-line: taller content scrolls; 0: grows. A single-line field with a max height
  // shows its one line (Enter submits, pasted line breaks become spaces) in rows wrapped
  // at its width, as a topic shows its text, growing up to that height; Up and Down move
  // between the rows.
  float max_height = 0;
  ImVec2 padding{0, 0};
  std::optional<Color> background;
  std::optional<Color> border;
  std::string hint;                    // shown while the text is empty
  Color hint_color = IM_COL32(128, 128, 128, 255);
  Color selection_color = IM_COL32(91, 75, 245, 70);
  Color caret_color = IM_COL32(29, 27, 46, 255);
  std::optional<ImVec2> position;      // screen position; none: ImGui's cursor, which moves on
  // Takes no edits (its form waits for an answer): typing, deleting, pastes, cut, undo and
  // redo leave the text as it is, Enter submits nothing, and no caret is shown. It is a
  // field all the same: a press inside takes the keyboard focus and it keeps it as any
  // field does, so the keys typed into it go nowhere, never to what lies behind it (the
  // canvas takes keys only while no field holds the focus). Selecting and copying work.
  bool read_only = false;
};

struct FieldResult {
  bool changed = false;      // the text changed this frame
  bool focused = false;      // the field holds the keyboard focus after this frame
  bool gained_focus = false;
  bool lost_focus = false;
  bool submitted = false;    // Enter in a single-line field
  // Why a paste meant for this field brought nothing: the clipboard's text could not be
  // read whole ("the clipboard holds more than 256 MB of text").
  std::optional<std::string> paste_failure;
  // The text is longer than the window the field lays out (see the top of this file):
  // the field shows the part around the caret and "…" for the rest. A caller may say
  // beside the field how much it holds.
  bool partial = false;
  // What this frame's edits changed, when `changed`: bytes [at, at + removed) of the text
  // as it was before the frame are now bytes [at, at + inserted), and the rest is as it
  // was. A caller keeping a copy of the text (the topic under the inline editor) follows
  // the edit by this span instead of copying or comparing megabytes at every key.
  struct Change {
    std::size_t at = 0, removed = 0, inserted = 0;
  } change;
  ImVec2 min, max;           // the field's rectangle
};

// The stored cursor state of a field.
struct FieldState {
  std::size_t caret = 0;     // byte offset
  std::size_t anchor = 0;    // the selection's other end; equal to caret: no selection
  float scroll_x = 0, scroll_y = 0;  // of the laid-out window's content
  float preferred_x = -1;    // column kept by Up and Down
  bool dragging = false;
  // One undo (or redo) step: what puts the text back as it was before the step, as the
  // step's replacements undone last to first (each puts `text` back over the `length`
  // bytes at `at`), so that a step of a key typed into megabytes holds that key, not a
  // copy of the whole text. The caret and anchor are those from before the step.
  // A step is applied only where it fits: each span must lie inside the text and hold
  // the bytes the step left there, between the bytes it left around them, in a text of
  // the size it left (`check`, a fingerprint of these). A step that does not fit was
  // recorded against another text; it is dropped, with every other step.
  struct Snapshot {
    struct Undo {
      std::size_t at = 0;
      std::string text;
      std::size_t length = 0;
      std::uint64_t check = 0;  // fingerprint of the span, its surroundings and the size
    };
    std::vector<Undo> changes;
    std::size_t caret = 0, anchor = 0;
  };
  std::vector<Snapshot> undo, redo;
  int last_edit = 0;         // kind of the last edit, to merge typing into one undo step
  // The text's size as the field left it when last drawn. A text of another size in the
  // next frame was changed by the caller (another edit session, a remote change): the
  // undo and redo steps, recorded against the field's own text, are dropped then.
  std::size_t left_size = 0;
  ImVec2 drawn_min{0, 0}, drawn_max{0, 0};  // the field's rectangle when last drawn
  int drawn_frame = -1;      // ImGui frame in which it was last drawn
  int freed_frame = -1;      // ImGui frame in which a press outside freed the field
};

// Draws a field editing `text`. The id identifies its stored state across frames.
FieldResult text_field(TextSystem& system, FieldInput& input, ImGuiID id, std::string& text,
                       const FieldStyle& style);

// Frees the focused field for this frame's press at `press` (see the top of this file):
// nothing when no field of `system` has the focus or the press lies on that field as it
// was last drawn. Call after ImGui's NewFrame and before any control is drawn, in a frame
// whose primary button went down.
void free_field_for_press(TextSystem& system, ImVec2 press);

// What a paste aimed at field `id` names as its target.
[[nodiscard]] memory::Id paste_target(ImGuiID id);
// Whether field `id` of `system` was drawn in ImGui frame `frame`.
[[nodiscard]] bool field_drawn(TextSystem& system, ImGuiID id, int frame);

// Stored state of a field; made on first use.
[[nodiscard]] FieldState& field_state(TextSystem& system, ImGuiID id);
// Gives the field the keyboard focus the next time it is drawn.
void request_field_focus(TextSystem& system, ImGuiID id);
[[nodiscard]] bool field_has_focus(ImGuiID id);
// Takes the keyboard focus from the field now (and drops a pending request for it). A
// caller that ends a field's use within a frame calls it, so that the next frame's keys
// go to the frame code: ImGui itself lets a field that is no longer drawn keep the focus
// through one more frame, which would swallow a key typed right after the one that
// closed the field.
void release_field_focus(TextSystem& system, ImGuiID id);
// Drops the field's undo and redo steps, and ends the typing they would merge into: the
// text it edits from now on is not the one they were recorded against (a new edit
// session of a field whose id outlives the session). Call before the field is drawn.
void forget_field_history(TextSystem& system, ImGuiID id);
// Drops the field's undo and redo steps and leaves one undo step that puts `base` in
// place of `text`, the field's text as it is (the caret then at `base`'s end): the text
// the field's edit starts from changed under it (another person's change of what is being
// typed), so undo goes back to that text and no further. Only the drop when the two are
// equal. Call before the field is drawn with `text`.
void restart_field_history(TextSystem& system, ImGuiID id, std::string_view text, std::string_view base);
// Selects bytes [begin, end) of the field's text (snapped to cluster boundaries when it
// is drawn); the caret stands at `end`.
void set_field_selection(TextSystem& system, ImGuiID id, std::size_t begin, std::size_t end);

}  // namespace vornalith::toolkit::text
