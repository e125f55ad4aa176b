// Text fields drawn by the text system (see text_field.hpp).
//
// Index:
//   [SECTION] Input
//   [SECTION] Cluster and word steps
//   [SECTION] Editing
//   [SECTION] The field
#include "app/toolkit/text_field.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <imgui_internal.h>

#include "app/toolkit/text_fonts.hpp"

namespace vornalith::toolkit::text {

// [SECTION] Input

int FieldInput::consume(ImGuiKey key) {
  const auto before = keys.size();
  std::erase_if(keys, [&](const FieldKeyPress& press) { return press.key == key && !press.ctrl; });
  return static_cast<int>(before - keys.size());
}

FieldInput field_input_from_imgui() {
  FieldInput input;
  const ImGuiIO& io = ImGui::GetIO();
  static constexpr ImGuiKey kKeys[] = {
      ImGuiKey_Tab,  ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow,   ImGuiKey_DownArrow,
      ImGuiKey_PageUp, ImGuiKey_PageDown, ImGuiKey_Home,      ImGuiKey_End,       ImGuiKey_Delete,
      ImGuiKey_Backspace, ImGuiKey_Enter, ImGuiKey_Escape,    ImGuiKey_KeyPadEnter, ImGuiKey_A,
      ImGuiKey_C,    ImGuiKey_V,         ImGuiKey_X,          ImGuiKey_Y,         ImGuiKey_Z,
  };
  for (ImGuiKey key : kKeys) {
    if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true)) continue;
    if (io.KeyCtrl && (key == ImGuiKey_C || key == ImGuiKey_X || key == ImGuiKey_V)) {
      if (key == ImGuiKey_C) input.copy = true;
      if (key == ImGuiKey_X) input.cut = true;
      if (key == ImGuiKey_V) {
        if (const char* clip = ImGui::GetClipboardText()) input.pastes.push_back({clip, std::nullopt, false});
      }
      continue;
    }
    input.keys.push_back({key, io.KeyCtrl, io.KeyShift, io.KeyAlt});
  }
  // Characters typed with Ctrl are shortcuts; with Ctrl and Alt they may be AltGr text.
  if (!io.KeyCtrl || io.KeyAlt) {
    for (const ImWchar c : io.InputQueueCharacters) input.typed.push_back(static_cast<char32_t>(c));
  }
  input.mouse = io.MousePos;
  input.mouse_pressed = io.MouseClicked[0];
  input.mouse_down = io.MouseDown[0];
  input.mouse_double = io.MouseDoubleClicked[0];
  input.shift = io.KeyShift;
  return input;
}

namespace {

// [SECTION] Cluster and word steps

enum EditKind : int { kNoEdit = 0, kTyping = 1, kDeleting = 2, kOtherEdit = 3 };
constexpr std::size_t kMaxUndo = 100;
// The undo steps of one field keep at most this many bytes of text (but always the last
// step): a step holds the text its edits removed, which is megabytes when a selection of
// a huge text was typed over.
constexpr std::size_t kMaxUndoBytes = std::size_t{32} << 20;
// The most of a text that a field lays out: the window around the caret. A field shows
// a few hundred characters, and laying out, measuring and painting megabytes in every
// frame would hold the window for as long as the text stays in the field.
constexpr std::size_t kWindowBytes = std::size_t{16} << 10;
// The window follows the caret in steps of this many bytes.
constexpr std::size_t kWindowStep = kWindowBytes / 4;
// How far a window's ends may move to stand at a line's start or after a space.
constexpr std::size_t kWindowSlack = kWindowStep / 2;
// How far one word step goes at most (a text of megabytes without a space).
constexpr std::size_t kMaxWordStep = kWindowBytes / 2;

// Caret places of a galley, relative to its own text.
std::size_t snap(const Galley& g, std::size_t byte) {
  const auto stops = g.caret_stops();
  auto it = std::upper_bound(stops.begin(), stops.end(), static_cast<std::uint32_t>(byte));
  return it == stops.begin() ? 0 : *std::prev(it);
}

std::size_t prev_stop(const Galley& g, std::size_t byte) {
  const auto stops = g.caret_stops();
  auto it = std::lower_bound(stops.begin(), stops.end(), static_cast<std::uint32_t>(byte));
  return it == stops.begin() ? 0 : *std::prev(it);
}

std::size_t next_stop(const Galley& g, std::size_t byte) {
  const auto stops = g.caret_stops();
  auto it = std::upper_bound(stops.begin(), stops.end(), static_cast<std::uint32_t>(byte));
  return it == stops.end() ? g.text().size() : *it;
}

bool space_at(std::string_view text, std::size_t byte) {
  return byte < text.size() && (text[byte] == ' ' || text[byte] == '\t' || text[byte] == '\n' || text[byte] == '\r');
}

bool continuation(std::string_view text, std::size_t byte) {
  return byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80;
}

// A fingerprint of bytes (64-bit, MurmurHash3's mixing over 8-byte words): whether a span
// still holds what an undo step left there, without a copy of those bytes.
std::uint64_t fingerprint(std::string_view bytes) {
  constexpr std::uint64_t k1 = 0x87C37B91114253D5ULL, k2 = 0x4CF5AD432745937FULL;
  const auto mix = [&](std::uint64_t w) {
    w *= k1;
    w = std::rotl(w, 31);
    return w * k2;
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h ^= mix(w);
    h = std::rotl(h, 27) * 5 + 0x52DCE729;
  }
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i + k < bytes.size(); ++k) tail |= std::uint64_t{static_cast<unsigned char>(bytes[i + k])} << (8 * k);
  h ^= mix(tail);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

// What an undo step's replacement checks before it is applied: the `length` bytes it left
// at `at` with a few on either side (so that a mere insertion, which left no bytes of
// its own, still looks at where it goes), and the text's size.
constexpr std::size_t kCheckMargin = 16;
std::uint64_t span_check(std::string_view text, std::size_t at, std::size_t length) {
  const std::size_t from = at > kCheckMargin ? at - kCheckMargin : 0;
  const std::size_t to = std::min(text.size(), at + length + kCheckMargin);
  return fingerprint(text.substr(from, to - from)) ^ (text.size() * 0x9E3779B97F4A7C15ULL);
}

// The start of the code point at `byte`.
std::size_t code_point_start(std::string_view text, std::size_t byte) {
  byte = std::min(byte, text.size());
  while (byte > 0 && continuation(text, byte)) --byte;
  return byte;
}

std::pair<std::size_t, std::size_t> word_around(const Galley& g, std::size_t byte) {
  const std::string& text = g.text();
  const bool space = space_at(text, byte);
  std::size_t begin = byte, end = byte;
  while (begin > 0 && space_at(text, prev_stop(g, begin)) == space) begin = prev_stop(g, begin);
  while (end < text.size() && space_at(text, end) == space) end = next_stop(g, end);
  return {begin, end};
}

// [SECTION] The window of a long text
//
// A text longer than `kWindowBytes` is laid out as a window of it that holds the caret:
// its start, its end or the part around the caret, with "…" standing for what lies
// before and after. Where it stands follows from the caret alone: the caret's step of
// `kWindowStep` bytes and the two steps before it, and the step after; so it stays put
// (and its laid-out text is found in the cache) while the caret moves and types within
// one step, and the caret is always two steps from its start and one from its end. A
// window starts at a line's start (or after a space, or at a code point) and ends after
// a line break (or a space), so that its first and last rows are whole.

// Where the window that starts at `begin` ends.
std::size_t window_end(std::string_view text, std::size_t begin) {
  if (text.size() - begin <= kWindowBytes) return text.size();
  const std::size_t end = code_point_start(text, begin + kWindowBytes);
  const std::string_view near = text.substr(end - kWindowSlack, kWindowSlack);
  if (const std::size_t k = near.rfind('\n'); k != std::string_view::npos) return end - kWindowSlack + k + 1;
  if (const std::size_t k = near.rfind(' '); k != std::string_view::npos) return end - kWindowSlack + k + 1;
  return end;
}

// Where the window for the caret at `caret` starts.
std::size_t window_start(std::string_view text, std::size_t caret) {
  if (text.size() <= kWindowBytes) return 0;
  const std::size_t step = caret / kWindowStep * kWindowStep;
  if (step < 2 * kWindowStep) return 0;
  const std::size_t begin = step - 2 * kWindowStep;
  const std::string_view near = text.substr(begin, kWindowSlack);
  if (const std::size_t k = near.find('\n'); k != std::string_view::npos) return begin + k + 1;
  if (const std::size_t k = near.find(' '); k != std::string_view::npos) return begin + k + 1;
  return code_point_start(text, begin);
}

// [SECTION] Editing

// Drops the undo and redo steps and ends the typing they would merge into.
void forget_history(FieldState& st) {
  st.undo.clear();
  st.redo.clear();
  st.last_edit = kNoEdit;
}

struct Editor {
  TextSystem& system;
  FieldState& st;
  std::string& text;
  const FieldStyle& style;
  float wrap;
  GalleyPtr galley;
  std::size_t begin = 0;  // where the laid-out window starts in the text
  bool changed = false;
  // The bytes the frame's edits left alone, counted from the text's start and from its
  // end (see `FieldResult::change`).
  std::size_t same_before = text.size(), same_after = text.size();

  // The window's end, and whether `byte` is a place in it. Its end is one only when it
  // is the text's end: a caret there moves the window on.
  [[nodiscard]] std::size_t end() const { return begin + galley->text().size(); }
  [[nodiscard]] bool in_window(std::size_t byte) const {
    return byte >= begin && (byte < end() || (byte == end() && end() == text.size()));
  }
  [[nodiscard]] bool partial() const { return begin > 0 || end() < text.size(); }
  // Whether the text stands in rows (Up and Down move between them): a multi-line text,
  // or a single line wrapped up to a height (see `FieldStyle::max_height`).
  [[nodiscard]] bool in_rows() const { return style.multiline || style.max_height > 0; }
  [[nodiscard]] bool unseen_before() const { return begin > 0; }
  [[nodiscard]] bool unseen_after() const { return end() < text.size(); }

  // Lays out the window that holds the caret. When it moved, what the field shows stays
  // in place: the scroll moves by as much as the text the two windows share.
  void relayout() {
    st.caret = code_point_start(text, st.caret);
    const std::size_t from = window_start(text, st.caret);
    const GalleyPtr before = galley;
    const std::size_t before_begin = begin;
    begin = from;
    const std::string_view part = std::string_view(text).substr(from, window_end(text, from) - from);
    galley = system.layout(part, style.format, wrap, style.align);
    if (!before || before_begin == begin) return;
    const std::size_t shared = std::max(before_begin, begin);
    if (shared > before_begin + before->text().size() || shared > end()) return;
    const auto spot = [&](const Galley& g, std::size_t at) {
      const auto caret = g.caret(snap(g, at));
      return g.rows().empty() ? ImVec2{caret.x, 0} : ImVec2{caret.x, g.rows()[caret.row].y};
    };
    const ImVec2 was = spot(*before, shared - before_begin), now = spot(*galley, shared - begin);
    if (in_rows()) {
      st.scroll_y = std::max(0.f, st.scroll_y + now.y - was.y);
    } else {
      st.scroll_x = std::max(0.f, st.scroll_x + now.x - was.x);
    }
  }
  // Lays the window out anew when the caret's place asks for another one.
  void follow() {
    if (window_start(text, code_point_start(text, st.caret)) != begin) relayout();
  }

  // A caret place of this text: a cluster boundary in the window, a code point's start
  // outside it.
  [[nodiscard]] std::size_t place(std::size_t byte) const {
    byte = std::min(byte, text.size());
    if (byte >= begin && byte <= end()) return begin + snap(*galley, byte - begin);
    return code_point_start(text, byte);
  }
  // The place before `byte`: a cluster step in the window, a code point outside it.
  [[nodiscard]] std::size_t back(std::size_t byte) const {
    if (byte > begin && byte <= end()) return begin + prev_stop(*galley, byte - begin);
    return byte == 0 ? 0 : code_point_start(text, byte - 1);
  }
  // The place after `byte`.
  [[nodiscard]] std::size_t forward(std::size_t byte) const {
    if (byte >= begin && byte < end()) return begin + next_stop(*galley, byte - begin);
    if (byte >= text.size()) return text.size();
    do ++byte;
    while (continuation(text, byte));
    return byte;
  }
  [[nodiscard]] std::size_t prev_word(std::size_t byte) const {
    const std::size_t floor = byte > kMaxWordStep ? byte - kMaxWordStep : 0;
    while (byte > floor && space_at(text, back(byte))) byte = back(byte);
    while (byte > floor && !space_at(text, back(byte))) byte = back(byte);
    return byte;
  }
  [[nodiscard]] std::size_t next_word(std::size_t byte) const {
    const std::size_t ceiling = std::min(text.size(), byte + kMaxWordStep);
    while (byte < ceiling && !space_at(text, byte)) byte = forward(byte);
    while (byte < ceiling && space_at(text, byte)) byte = forward(byte);
    return byte;
  }

  [[nodiscard]] std::size_t sel_begin() const { return std::min(st.caret, st.anchor); }
  [[nodiscard]] std::size_t sel_end() const { return std::max(st.caret, st.anchor); }
  [[nodiscard]] bool has_selection() const { return st.caret != st.anchor; }

  static std::size_t bytes_of(const FieldState::Snapshot& step) {
    std::size_t bytes = 0;
    for (const FieldState::Snapshot::Undo& change : step.changes) bytes += change.text.size();
    return bytes;
  }

  // Opens an undo step for an edit of `kind`, or goes on with the last one (typing and
  // deleting merge into one step each).
  void remember(int kind) {
    if (kind == kOtherEdit || kind != st.last_edit || st.undo.empty()) {
      st.undo.push_back({{}, st.caret, st.anchor});
      st.redo.clear();
    }
    st.last_edit = kind;
  }

  // Keeps the undo steps within their count and bytes (but always the last one).
  void trim_undo() {
    if (st.undo.size() > kMaxUndo) st.undo.erase(st.undo.begin());
    std::size_t bytes = 0;
    for (const FieldState::Snapshot& step : st.undo) bytes += bytes_of(step);
    while (st.undo.size() > 1 && bytes > kMaxUndoBytes) {
      bytes -= bytes_of(st.undo.front());
      st.undo.erase(st.undo.begin());
    }
  }

  // Puts `with` over bytes [from, to), taking it over when it is the whole new text of an
  // empty one, and returns what puts the text back.
  FieldState::Snapshot::Undo splice(std::size_t from, std::size_t to, std::string&& with) {
    FieldState::Snapshot::Undo undo{from, text.substr(from, to - from), with.size()};
    same_before = std::min(same_before, from);
    same_after = std::min(same_after, text.size() - to);
    if (text.empty()) {
      text = std::move(with);
    } else {
      text.replace(from, to - from, with);
    }
    undo.check = span_check(text, from, undo.length);
    changed = true;
    return undo;
  }

  void replace(std::size_t from, std::size_t to, std::string with, int kind) {
    if (style.read_only || (from == to && with.empty())) return;
    remember(kind);
    const std::size_t end = from + with.size();
    st.undo.back().changes.push_back(splice(from, to, std::move(with)));
    trim_undo();
    st.caret = st.anchor = end;
    st.preferred_x = -1;
    relayout();
  }

  void insert(std::string_view with, int kind) { replace(sel_begin(), sel_end(), std::string(with), kind); }

  void move_to(std::size_t byte, bool extend) {
    st.caret = byte;
    if (!extend) st.anchor = byte;
    st.last_edit = kNoEdit;
    follow();
  }

  // Whether an undo step's replacement fits the text as it is now: its span lies inside
  // the text and holds the bytes the step left there.
  [[nodiscard]] bool fits(const FieldState::Snapshot::Undo& change) const {
    return change.at <= text.size() && change.length <= text.size() - change.at &&
           span_check(text, change.at, change.length) == change.check;
  }

  // Undoes the last step of `from` and keeps what redoes it in `to`. A step that does not
  // fit the text was recorded against another one (the caller changed the text with the
  // same size): what it applied is taken back, and it goes with every other step, since
  // none of them describes this text.
  void restore(std::vector<FieldState::Snapshot>& from, std::vector<FieldState::Snapshot>& to) {
    if (style.read_only || from.empty()) return;
    FieldState::Snapshot step = std::move(from.back());
    from.pop_back();
    FieldState::Snapshot back{{}, st.caret, st.anchor};
    for (auto it = step.changes.rbegin(); it != step.changes.rend(); ++it) {
      if (!fits(*it)) {
        for (auto done = back.changes.rbegin(); done != back.changes.rend(); ++done)
          (void)splice(done->at, done->at + done->length, std::move(done->text));
        forget_history(st);
        relayout();
        return;
      }
      back.changes.push_back(splice(it->at, it->at + it->length, std::move(it->text)));
    }
    to.push_back(std::move(back));
    st.caret = std::min(step.caret, text.size());
    st.anchor = std::min(step.anchor, text.size());
    st.last_edit = kNoEdit;
    relayout();
  }

  void copy() {
    if (has_selection()) ImGui::SetClipboardText(text.substr(sel_begin(), sel_end() - sel_begin()).c_str());
  }

  // Inserts a pasted text, taken over: a single-line field turns its line breaks into
  // spaces ("\r\n" one space) in place, and an empty field takes it whole, so that a
  // paste of megabytes is not copied once more than it must be.
  void paste(std::string pasted) {
    if (!style.multiline) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < pasted.size(); ++i) {
        const char c = pasted[i];
        if (c == '\r' && i + 1 < pasted.size() && pasted[i + 1] == '\n') continue;
        pasted[kept++] = (c == '\n' || c == '\r') ? ' ' : c;
      }
      pasted.resize(kept);
    }
    replace(sel_begin(), sel_end(), std::move(pasted), kOtherEdit);
  }

  // The row of the window that shows the caret (which stands in the window).
  [[nodiscard]] std::size_t caret_row() const { return galley->caret(st.caret - begin).row; }

  void key(const FieldKeyPress& press, FieldResult& result) {
    const bool extend = press.shift;
    switch (press.key) {
      case ImGuiKey_LeftArrow:
        if (has_selection() && !extend) {
          move_to(sel_begin(), false);
        } else {
          move_to(press.ctrl ? prev_word(st.caret) : back(st.caret), extend);
        }
        st.preferred_x = -1;
        break;
      case ImGuiKey_RightArrow:
        if (has_selection() && !extend) {
          move_to(sel_end(), false);
        } else {
          move_to(press.ctrl ? next_word(st.caret) : forward(st.caret), extend);
        }
        st.preferred_x = -1;
        break;
      case ImGuiKey_UpArrow:
      case ImGuiKey_DownArrow: {
        if (!in_rows()) break;
        const Galley& g = *galley;
        const auto caret = g.caret(st.caret - begin);
        if (st.preferred_x < 0) st.preferred_x = caret.x;
        const float x = st.preferred_x;
        const bool up = press.key == ImGuiKey_UpArrow;
        std::size_t target;
        if (up && caret.row == 0) {
          target = back(begin);  // the end of the line before the window, or the text's start
        } else if (!up && caret.row + 1 >= g.rows().size()) {
          target = end();  // the line after the window, or the text's end
        } else {
          const Row& row = g.rows()[up ? caret.row - 1 : caret.row + 1];
          target = begin + g.hit({x, row.y + row.height / 2});
        }
        move_to(target, extend);
        st.preferred_x = x;
        break;
      }
      case ImGuiKey_Home:
        move_to(press.ctrl || !in_rows() ? 0 : begin + galley->rows()[caret_row()].byte_begin, extend);
        st.preferred_x = -1;
        break;
      case ImGuiKey_End:
        move_to(press.ctrl || !in_rows() ? text.size() : begin + galley->rows()[caret_row()].byte_end, extend);
        st.preferred_x = -1;
        break;
      case ImGuiKey_Backspace:
        if (has_selection()) {
          insert({}, kOtherEdit);
        } else if (st.caret > 0) {
          replace(press.ctrl ? prev_word(st.caret) : back(st.caret), st.caret, {}, kDeleting);
        }
        break;
      case ImGuiKey_Delete:
        if (has_selection()) {
          insert({}, kOtherEdit);
        } else if (st.caret < text.size()) {
          replace(st.caret, press.ctrl ? next_word(st.caret) : forward(st.caret), {}, kDeleting);
        }
        break;
      case ImGuiKey_Enter:
      case ImGuiKey_KeyPadEnter:
        if (style.multiline) {
          insert("\n", kTyping);
        } else if (!style.read_only) {
          result.submitted = true;
        }
        break;
      case ImGuiKey_A:
        if (press.ctrl) {
          move_to(text.size(), false);
          st.anchor = 0;
        }
        break;
      case ImGuiKey_Z:
        if (press.ctrl) press.shift ? restore(st.redo, st.undo) : restore(st.undo, st.redo);
        break;
      case ImGuiKey_Y:
        if (press.ctrl) restore(st.redo, st.undo);
        break;
      case ImGuiKey_C:
        if (press.ctrl) copy();
        break;
      case ImGuiKey_X:
        if (press.ctrl && has_selection()) {
          copy();
          insert({}, kOtherEdit);
        }
        break;
      case ImGuiKey_V:
        if (press.ctrl) {
          if (const char* clip = ImGui::GetClipboardText()) paste(clip);
        }
        break;
      default:
        break;
    }
  }
};

// What stands for the unseen text before and after the window of a long text.
constexpr std::string_view kUnseenBefore = "… ";
constexpr std::string_view kUnseenAfter = " …";

// Where the caret at `byte` is drawn, relative to the window's galley origin. Outside
// the window it stands on the "…" that stands for the text there.
struct CaretSpot {
  float x = 0, y = 0, height = 0;
};
CaretSpot caret_spot(const Editor& ed, std::size_t byte, bool multiline, float row_height) {
  const Galley& g = *ed.galley;
  const float last_height = g.rows().empty() ? row_height : g.rows().back().height;
  if (byte < ed.begin) return multiline ? CaretSpot{0, -row_height, row_height} : CaretSpot{0, 0, last_height};
  if (byte > ed.end() || (byte == ed.end() && !ed.in_window(byte))) {
    return multiline ? CaretSpot{0, g.size().y, row_height} : CaretSpot{g.size().x, 0, last_height};
  }
  const auto caret = g.caret(byte - ed.begin);
  if (g.rows().empty()) return {caret.x, 0, row_height};
  const Row& row = g.rows()[caret.row];
  return {caret.x, row.y, row.height};
}

}  // namespace

// [SECTION] The field

FieldState& field_state(TextSystem& system, ImGuiID id) { return system.field(id); }

memory::Id paste_target(ImGuiID id) { return memory::Id::of("text-field-paste").with(std::uint64_t{id}); }

bool field_drawn(TextSystem& system, ImGuiID id, int frame) {
  return system.has_field(id) && system.field(id).drawn_frame == frame;
}

void request_field_focus(TextSystem& system, ImGuiID id) { system.field_focus_request() = id; }

bool field_has_focus(ImGuiID id) { return GImGui && GImGui->ActiveId == id && id != 0; }

void release_field_focus(TextSystem& system, ImGuiID id) {
  if (system.field_focus_request() == id) system.field_focus_request() = 0;
  if (field_has_focus(id)) ImGui::ClearActiveID();
}

void free_field_for_press(TextSystem& system, ImVec2 press) {
  ImGuiContext& g = *GImGui;
  if (g.ActiveId == 0 || !system.has_field(g.ActiveId)) return;
  FieldState& st = system.field(g.ActiveId);
  // A press on the field itself stays the field's: it places the caret or selects, and
  // must not reach what lies under the field (the canvas under the inline editor).
  if (ImRect(st.drawn_min, st.drawn_max).Contains(press)) return;
  st.freed_frame = g.FrameCount;
  ImGui::ClearActiveID();
}

void forget_field_history(TextSystem& system, ImGuiID id) { forget_history(system.field(id)); }

void restart_field_history(TextSystem& system, ImGuiID id, std::string_view text, std::string_view base) {
  FieldState& st = system.field(id);
  forget_history(st);
  // The step holds what differs between the two, not a copy of either: a change of a few
  // bytes in megabytes keeps those bytes.
  const std::size_t shorter = std::min(text.size(), base.size());
  std::size_t same_before = 0;
  while (same_before < shorter && text[same_before] == base[same_before]) ++same_before;
  std::size_t same_after = 0;
  while (same_after < shorter - same_before &&
         text[text.size() - 1 - same_after] == base[base.size() - 1 - same_after])
    ++same_after;
  if (same_before == text.size() && text.size() == base.size()) {
    st.left_size = text.size();
    return;
  }
  FieldState::Snapshot::Undo undo;
  undo.at = same_before;
  undo.length = text.size() - same_before - same_after;
  undo.text = std::string(base.substr(same_before, base.size() - same_before - same_after));
  undo.check = span_check(text, undo.at, undo.length);
  st.undo.push_back({{std::move(undo)}, base.size(), base.size()});
  // The step is recorded against `text`: the next frame must not take it for a text the
  // caller changed since the field last drew.
  st.left_size = text.size();
}

void set_field_selection(TextSystem& system, ImGuiID id, std::size_t begin, std::size_t end) {
  FieldState& st = system.field(id);
  st.anchor = begin;
  st.caret = end;
  st.preferred_x = -1;
}

FieldResult text_field(TextSystem& system, FieldInput& input, ImGuiID id, std::string& text,
                       const FieldStyle& style) {
  FieldResult result;
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  FieldState& st = system.field(id);
  // Steps recorded against the text as the field left it do not describe a text the
  // caller has changed since.
  if (text.size() != st.left_size) forget_history(st);

  const float inner_width = std::max(1.f, style.width - 2 * style.padding.x);
  const bool rows = style.multiline || style.max_height > 0;
  const float wrap = rows ? inner_width : std::numeric_limits<float>::infinity();
  const std::size_t before_size = text.size();
  Editor ed{system, st, text, style, wrap, nullptr};
  ed.relayout();

  const float row_height = system.row_height(style.format);
  // A line in rows up to a height (the topic's inline editor) shows the "…" marks pinned
  // to its top and bottom rows whenever text lies beyond them, outside the window or
  // only scrolled away: a field cut to its height always says where it is cut.
  const bool pinned = !style.multiline && style.max_height > 0;
  // The "…" before and after the window of a long text: rows of their own above and
  // below it (multi-line), or words before and after it (one line).
  GalleyPtr before_mark, after_mark;
  ImVec2 lead{0, 0};  // where the window's galley stands in the field's content
  float after_width = 0, after_height = 0;
  const auto lay_out_marks = [&] {
    TextFormat mark_format = style.format;
    mark_format.color = style.hint_color;
    before_mark = ed.unseen_before() || pinned ? system.layout(kUnseenBefore, mark_format) : nullptr;
    after_mark = ed.unseen_after() || pinned ? system.layout(kUnseenAfter, mark_format) : nullptr;
    lead = {!rows && before_mark ? before_mark->size().x : 0.f,
            rows && !pinned && before_mark ? row_height : 0.f};
    after_width = !rows && after_mark ? after_mark->size().x : 0.f;
    after_height = rows && !pinned && after_mark ? row_height : 0.f;
  };
  lay_out_marks();
  float content_height = row_height;
  const auto size_content = [&] {
    if (!rows) return;
    const float marks = pinned ? row_height * static_cast<float>(ed.unseen_before() + ed.unseen_after()) : 0.f;
    content_height = std::max(lead.y + ed.galley->size().y + after_height + marks,
                              row_height * static_cast<float>(std::max(1, style.min_rows)));
    if (style.max_height > 0) content_height = std::min(content_height, std::max(row_height, style.max_height - 2 * style.padding.y));
  };
  size_content();
  // Pinned marks: the rows they take at the top and bottom of the content, and the
  // height left between them for the galley, which scrolls there. With `keep_caret` the
  // scroll first keeps the caret between them; a mark is shown once text lies beyond
  // its side, which may scroll the caret once more.
  float pin_top = 0, pin_bottom = 0;
  const auto pin_marks = [&](bool keep_caret) {
    if (!pinned) return;
    const float galley_height = ed.galley->size().y;
    pin_top = ed.unseen_before() ? row_height : 0.f;
    pin_bottom = ed.unseen_after() ? row_height : 0.f;
    for (int pass = 0; pass < 3; ++pass) {
      const float shown = std::max(0.f, content_height - pin_top - pin_bottom);
      if (keep_caret) {
        const CaretSpot spot = caret_spot(ed, st.caret, true, row_height);
        if (spot.y + spot.height - st.scroll_y > shown) st.scroll_y = spot.y + spot.height - shown;
        if (spot.y - st.scroll_y < 0) st.scroll_y = spot.y;
      }
      st.scroll_y = std::clamp(st.scroll_y, 0.f, std::max(0.f, galley_height - shown));
      const bool hidden_above = pin_top == 0 && st.scroll_y > 0.5f;
      const bool hidden_below = pin_bottom == 0 && st.scroll_y + shown < galley_height - 0.5f;
      if (!hidden_above && !hidden_below) break;
      if (hidden_above) pin_top = row_height;
      if (hidden_below) pin_bottom = row_height;
    }
    lead.y = pin_top;
  };
  pin_marks(false);
  const ImVec2 pos = style.position ? *style.position : window->DC.CursorPos;
  const ImRect bb(pos, {pos.x + style.width, pos.y + content_height + 2 * style.padding.y});
  if (!style.position) ImGui::ItemSize(bb);
  ImGui::ItemAdd(bb, id);
  // The pointer of the input; when it is ImGui's own, ImGui also rules out windows on top.
  const ImVec2 io_mouse = ImGui::GetIO().MousePos;
  const bool hovered = (io_mouse.x == input.mouse.x && io_mouse.y == input.mouse.y)
                           ? ImGui::ItemHoverable(bb, id)
                           : bb.Contains(input.mouse);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

  // Keyboard focus: taken by a request or a press inside, given up by a press outside.
  // A field freed for this frame's press had the focus until the press: it lost it now.
  bool focused = g.ActiveId == id;
  const bool freed = st.freed_frame == g.FrameCount;
  const bool requested = system.field_focus_request() == id;
  if (requested) system.field_focus_request() = 0;
  const bool pressed_inside = input.mouse_pressed && hovered;
  if (!focused && (requested || pressed_inside)) {
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::FocusWindow(window);
    focused = result.gained_focus = true;
    st.dragging = false;
  } else if (freed && !focused) {
    result.lost_focus = true;
  } else if (focused && input.mouse_pressed && !hovered) {
    ImGui::ClearActiveID();
    focused = false;
    result.lost_focus = true;
  }
  if (focused) {
    ImGui::KeepAliveID(id);
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
    if (rows) g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    g.ActiveIdUsingKeyInputMask |= (ImU64{1} << ImGuiKey_Home) | (ImU64{1} << ImGuiKey_End);
    g.WantTextInputNextFrame = 1;
  }

  // Text the caller changed, or a stored selection: onto cluster boundaries of this text.
  st.caret = ed.place(st.caret);
  st.anchor = ed.place(st.anchor);

  // Where the galley's origin stands, before scrolling.
  const ImVec2 inner_min{bb.Min.x + style.padding.x, bb.Min.y + style.padding.y};
  const auto align_offset = [&] {
    const float spare = inner_width - ed.galley->size().x;
    if (spare <= 0 || ed.partial()) return 0.f;
    if (style.align == Align::Center) return spare / 2;
    if (style.align == Align::Right) return spare;
    return 0.f;
  };
  const auto origin = [&] {
    return ImVec2{inner_min.x + align_offset() + lead.x - st.scroll_x, inner_min.y + lead.y - st.scroll_y};
  };

  if (focused) {
    if (pressed_inside && !result.gained_focus) st.dragging = false;
    // A press on the "…" before the window goes to the text's start, one on the "…"
    // after it to the text's end.
    const auto hit = [&](ImVec2 o) {
      if (pin_top > 0 && input.mouse.y < inner_min.y + pin_top) return std::size_t{0};
      if (pin_bottom > 0 && input.mouse.y >= inner_min.y + content_height - pin_bottom) return text.size();
      const ImVec2 at{input.mouse.x - o.x, input.mouse.y - o.y};
      if (ed.unseen_before() && (rows ? at.y < 0 : at.x < 0)) return std::size_t{0};
      if (ed.unseen_after() && (rows ? at.y >= ed.galley->size().y : at.x >= ed.galley->size().x)) {
        return text.size();
      }
      return ed.begin + ed.galley->hit(at);
    };
    if (pressed_inside) {
      const ImVec2 o = origin();
      const std::size_t at = hit(o);
      if (input.mouse_double && ed.in_window(at)) {
        const auto [begin, end] = word_around(*ed.galley, at - ed.begin);
        st.anchor = ed.begin + begin;
        st.caret = ed.begin + end;
      } else {
        ed.move_to(at, input.shift);
        st.dragging = true;
      }
      st.preferred_x = -1;
    } else if (st.dragging && input.mouse_down) {
      st.caret = hit(origin());
      ed.follow();
    }
    if (!input.mouse_down) st.dragging = false;

    if (!input.typed.empty()) {
      std::string typed;
      for (char32_t c : input.typed) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;  // controls are keys, not text
        append_utf8(typed, c);
      }
      if (!typed.empty()) ed.insert(typed, kTyping);
      input.typed.clear();
    }
    for (const auto& press : input.keys) ed.key(press, result);
    input.keys.clear();
    if (input.copy || input.cut) ed.copy();
    if (input.cut && ed.has_selection()) ed.insert({}, kOtherEdit);
    input.copy = input.cut = false;
  }
  // Pastes: the frame's own go to the focused field, a late one to the field it was aimed at.
  const memory::Id me = paste_target(id);
  const auto mine = [&](const FieldPaste& p) { return p.target ? *p.target == me : focused; };
  for (FieldPaste& paste : input.pastes) {
    if (!mine(paste)) continue;
    if (paste.failed) {
      result.paste_failure = paste.text;
    } else {
      ed.paste(std::move(paste.text));  // the paste is this field's: its text is taken
    }
  }
  std::erase_if(input.pastes, mine);
  lay_out_marks();  // the edits may have moved the window, or made the text short enough
  pin_marks(focused);  // at this frame's height: the field grows in the next

  // The content's size: the window's galley between its marks.
  const Galley& gl = *ed.galley;
  const float content_width = lead.x + gl.size().x + after_width;
  const float full_height = lead.y + gl.size().y + after_height;
  if (pinned) {
    st.scroll_x = 0;
  } else if (focused) {
    // Keep the caret in view.
    const CaretSpot spot = caret_spot(ed, st.caret, rows, row_height);
    const float caret_x = lead.x + spot.x + align_offset();
    const float caret_y = lead.y + spot.y;
    if (caret_x - st.scroll_x > inner_width) st.scroll_x = caret_x - inner_width;
    if (caret_x - st.scroll_x < 0) st.scroll_x = caret_x;
    st.scroll_x = std::clamp(st.scroll_x, 0.f, std::max(0.f, content_width + 1 - inner_width));
    if (caret_y + spot.height - st.scroll_y > content_height) st.scroll_y = caret_y + spot.height - content_height;
    if (caret_y - st.scroll_y < 0) st.scroll_y = caret_y;
    st.scroll_y = std::clamp(st.scroll_y, 0.f, std::max(0.f, full_height - content_height));
  } else {
    st.scroll_x = std::clamp(st.scroll_x, 0.f, std::max(0.f, content_width + 1 - inner_width));
    st.scroll_y = std::clamp(st.scroll_y, 0.f, std::max(0.f, full_height - content_height));
  }

  // Drawing.
  ImDrawList* draw = window->DrawList;
  if (style.background) draw->AddRectFilled(bb.Min, bb.Max, *style.background);
  if (style.border) draw->AddRect(bb.Min, bb.Max, *style.border);
  draw->PushClipRect(bb.Min, bb.Max, true);
  // Pinned marks keep their rows: the text scrolls between them.
  if (pinned) {
    draw->PushClipRect({bb.Min.x, inner_min.y + pin_top}, {bb.Max.x, inner_min.y + content_height - pin_bottom}, true);
  }
  const ImVec2 o = origin();
  if (focused && ed.has_selection()) {
    // The selection's part in the window.
    const std::size_t a = std::clamp(ed.sel_begin(), ed.begin, ed.end()) - ed.begin;
    const std::size_t b = std::clamp(ed.sel_end(), ed.begin, ed.end()) - ed.begin;
    for (std::size_t r = 0; r < gl.rows().size(); ++r) {
      const Row& row = gl.rows()[r];
      const std::size_t from = std::max<std::size_t>(a, row.byte_begin);
      const std::size_t to = std::min<std::size_t>(b, row.byte_end);
      if (from > to || (from == to && !(b > row.byte_end && from == row.byte_end))) continue;
      float x0 = gl.x_at(r, from), x1 = gl.x_at(r, to);
      if (b > row.byte_end && r + 1 < gl.rows().size()) x1 += row_height / 4;  // the line break
      draw->AddRectFilled({o.x + x0, o.y + row.y}, {o.x + x1, o.y + row.y + row.height}, style.selection_color);
    }
  }
  if (text.empty() && !style.hint.empty()) {
    TextFormat hint_format = style.format;
    hint_format.color = style.hint_color;
    auto hint = system.layout(style.hint, hint_format, wrap, style.align);
    const float spare = inner_width - hint->size().x;
    const float dx = spare > 0 && style.align == Align::Center ? spare / 2 : spare > 0 && style.align == Align::Right ? spare : 0;
    system.paint(*draw, {inner_min.x + dx, inner_min.y}, *hint, style.hint_color);
  }
  system.paint(*draw, o, gl, style.format.color.value_or(ImGui::GetColorU32(ImGuiCol_Text)));
  if (pinned) {
    draw->PopClipRect();
    const auto mark_x = [&](const Galley& mark) {
      const float spare = std::max(0.f, inner_width - mark.size().x);
      return inner_min.x + (style.align == Align::Center ? spare / 2 : style.align == Align::Right ? spare : 0.f);
    };
    if (pin_top > 0) system.paint(*draw, {mark_x(*before_mark), inner_min.y}, *before_mark, style.hint_color);
    if (pin_bottom > 0) {
      system.paint(*draw, {mark_x(*after_mark), inner_min.y + content_height - pin_bottom}, *after_mark,
                   style.hint_color);
    }
  } else if (before_mark) {
    system.paint(*draw, {o.x - lead.x, o.y - lead.y}, *before_mark, style.hint_color);
  }
  if (after_mark && !pinned) {
    const ImVec2 at = rows ? ImVec2{o.x, o.y + gl.size().y} : ImVec2{o.x + gl.size().x, o.y};
    system.paint(*draw, at, *after_mark, style.hint_color);
  }
  if (focused && !style.read_only) {  // no caret where nothing can be typed
    const CaretSpot spot = caret_spot(ed, st.caret, rows, row_height);
    const float width = std::max(1.f, style.format.size / 14);
    draw->AddRectFilled({o.x + spot.x, o.y + spot.y}, {o.x + spot.x + width, o.y + spot.y + spot.height},
                        style.caret_color);
  }
  draw->PopClipRect();

  result.changed = ed.changed;
  if (ed.changed)
    result.change = {ed.same_before, before_size - ed.same_before - ed.same_after,
                     text.size() - ed.same_before - ed.same_after};
  result.partial = ed.partial();
  result.focused = focused;
  st.left_size = text.size();
  st.drawn_frame = g.FrameCount;
  result.min = st.drawn_min = bb.Min;
  result.max = st.drawn_max = bb.Max;
  return result;
}

}  // namespace vornalith::toolkit::text
