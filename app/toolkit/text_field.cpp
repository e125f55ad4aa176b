// Text fields drawn by the text system (see text_field.hpp).
//
// Index:
//   [SECTION] Input
//   [SECTION] Cluster and word steps
//   [SECTION] Editing
//   [SECTION] The field
#include "app/toolkit/text_field.hpp"

#include <algorithm>
#include <cmath>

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
// step): each step holds the whole text, and after a paste of megabytes a hundred small
// edits would otherwise hold a hundred copies of it.
constexpr std::size_t kMaxUndoBytes = std::size_t{32} << 20;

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

bool space_at(const std::string& text, std::size_t byte) {
  return byte < text.size() && (text[byte] == ' ' || text[byte] == '\t' || text[byte] == '\n' || text[byte] == '\r');
}

std::size_t prev_word(const Galley& g, std::size_t byte) {
  const std::string& text = g.text();
  while (byte > 0 && space_at(text, prev_stop(g, byte))) byte = prev_stop(g, byte);
  while (byte > 0 && !space_at(text, prev_stop(g, byte))) byte = prev_stop(g, byte);
  return byte;
}

std::size_t next_word(const Galley& g, std::size_t byte) {
  const std::string& text = g.text();
  while (byte < text.size() && !space_at(text, byte)) byte = next_stop(g, byte);
  while (byte < text.size() && space_at(text, byte)) byte = next_stop(g, byte);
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

// [SECTION] Editing

struct Editor {
  TextSystem& system;
  FieldState& st;
  std::string& text;
  const FieldStyle& style;
  float wrap;
  GalleyPtr galley;
  bool changed = false;

  void relayout() { galley = system.layout(text, style.format, wrap, style.align); }

  // A very long text is laid out only as its start (see `TextSystem::layout`): the rest
  // has no caret places but its end, where a paste leaves the caret and typing goes on.
  // These keep the caret's steps right there: a step never jumps over the unseen rest
  // when it edits, only when it moves.
  [[nodiscard]] std::size_t shown() const { return galley->text().size(); }
  [[nodiscard]] bool partial() const { return shown() < text.size(); }
  // A caret place of this text: a cluster boundary of the shown part, or the text's end.
  [[nodiscard]] std::size_t place(std::size_t byte) const {
    byte = std::min(byte, text.size());
    return partial() && byte > shown() ? text.size() : snap(*galley, byte);
  }
  // The start of the code point before `byte` in the unseen rest; a cluster step in the
  // shown part.
  [[nodiscard]] std::size_t back(std::size_t byte) const {
    if (byte <= shown()) return prev_stop(*galley, byte);
    do --byte;
    while (byte > shown() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80);
    return byte;
  }
  // The end of the code point after `byte` in the unseen rest; a cluster step in the
  // shown part.
  [[nodiscard]] std::size_t forward(std::size_t byte) const {
    if (byte < shown()) return next_stop(*galley, byte);
    if (byte >= text.size()) return text.size();
    do ++byte;
    while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80);
    return byte;
  }

  [[nodiscard]] std::size_t sel_begin() const { return std::min(st.caret, st.anchor); }
  [[nodiscard]] std::size_t sel_end() const { return std::max(st.caret, st.anchor); }
  [[nodiscard]] bool has_selection() const { return st.caret != st.anchor; }

  void remember(int kind) {
    if (kind == kOtherEdit || kind != st.last_edit) {
      st.undo.push_back({text, st.caret, st.anchor});
      if (st.undo.size() > kMaxUndo) st.undo.erase(st.undo.begin());
      std::size_t bytes = 0;
      for (const FieldState::Snapshot& step : st.undo) bytes += step.text.size();
      while (st.undo.size() > 1 && bytes > kMaxUndoBytes) {
        bytes -= st.undo.front().text.size();
        st.undo.erase(st.undo.begin());
      }
      st.redo.clear();
    }
    st.last_edit = kind;
  }

  void replace(std::size_t begin, std::size_t end, std::string_view with, int kind) {
    if (begin == end && with.empty()) return;
    remember(kind);
    text.replace(begin, end - begin, with);
    st.caret = st.anchor = begin + with.size();
    st.preferred_x = -1;
    changed = true;
    relayout();
  }

  void insert(std::string_view with, int kind) { replace(sel_begin(), sel_end(), with, kind); }

  void move_to(std::size_t byte, bool extend) {
    st.caret = byte;
    if (!extend) st.anchor = byte;
    st.last_edit = kNoEdit;
  }

  void restore(std::vector<FieldState::Snapshot>& from, std::vector<FieldState::Snapshot>& to) {
    if (from.empty()) return;
    to.push_back({text, st.caret, st.anchor});
    FieldState::Snapshot snapshot = std::move(from.back());
    from.pop_back();
    text = std::move(snapshot.text);
    st.caret = snapshot.caret;
    st.anchor = snapshot.anchor;
    st.last_edit = kNoEdit;
    changed = true;
    relayout();
  }

  void copy() {
    if (has_selection()) ImGui::SetClipboardText(text.substr(sel_begin(), sel_end() - sel_begin()).c_str());
  }

  std::string clean(std::string_view pasted) const {
    std::string out(pasted);
    if (!style.multiline) {
      // One line: line breaks become spaces ("\r\n" one space).
      std::string flat;
      flat.reserve(out.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        flat += (out[i] == '\n' || out[i] == '\r') ? ' ' : out[i];
      }
      out = std::move(flat);
    }
    return out;
  }

  void key(const FieldKeyPress& press, FieldResult& result) {
    const Galley& g = *galley;
    const bool extend = press.shift;
    switch (press.key) {
      case ImGuiKey_LeftArrow:
        if (has_selection() && !extend) {
          move_to(sel_begin(), false);
        } else {
          move_to(press.ctrl ? prev_word(g, st.caret) : prev_stop(g, st.caret), extend);
        }
        st.preferred_x = -1;
        break;
      case ImGuiKey_RightArrow:
        if (has_selection() && !extend) {
          move_to(sel_end(), false);
        } else if (partial() && st.caret >= shown()) {
          move_to(text.size(), extend);  // over the unseen rest to the end
        } else {
          move_to(press.ctrl ? next_word(g, st.caret) : next_stop(g, st.caret), extend);
        }
        st.preferred_x = -1;
        break;
      case ImGuiKey_UpArrow:
      case ImGuiKey_DownArrow: {
        if (!style.multiline) break;
        const auto caret = g.caret(st.caret);
        if (st.preferred_x < 0) st.preferred_x = caret.x;
        const float x = st.preferred_x;
        const bool up = press.key == ImGuiKey_UpArrow;
        std::size_t target;
        if (up && caret.row == 0) {
          target = 0;
        } else if (!up && caret.row + 1 >= g.rows().size()) {
          target = text.size();
        } else {
          const Row& row = g.rows()[up ? caret.row - 1 : caret.row + 1];
          target = g.hit({x, row.y + row.height / 2});
        }
        move_to(target, extend);
        st.preferred_x = x;
        break;
      }
      case ImGuiKey_Home:
        move_to(press.ctrl || !style.multiline ? 0 : g.rows()[g.caret(st.caret).row].byte_begin, extend);
        st.preferred_x = -1;
        break;
      case ImGuiKey_End:
        move_to(press.ctrl || !style.multiline ? text.size() : g.rows()[g.caret(st.caret).row].byte_end, extend);
        st.preferred_x = -1;
        break;
      case ImGuiKey_Backspace:
        if (has_selection()) {
          insert({}, kOtherEdit);
        } else if (st.caret > shown()) {
          replace(back(st.caret), st.caret, {}, kDeleting);
        } else if (st.caret > 0) {
          replace(press.ctrl ? prev_word(g, st.caret) : prev_stop(g, st.caret), st.caret, {}, kDeleting);
        }
        break;
      case ImGuiKey_Delete:
        if (has_selection()) {
          insert({}, kOtherEdit);
        } else if (partial() && st.caret >= shown()) {
          replace(st.caret, forward(st.caret), {}, kDeleting);
        } else if (st.caret < text.size()) {
          replace(st.caret, press.ctrl ? next_word(g, st.caret) : next_stop(g, st.caret), {}, kDeleting);
        }
        break;
      case ImGuiKey_Enter:
      case ImGuiKey_KeyPadEnter:
        if (style.multiline) {
          insert("\n", kTyping);
        } else {
          result.submitted = true;
        }
        break;
      case ImGuiKey_A:
        if (press.ctrl) {
          st.anchor = 0;
          st.caret = text.size();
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
          if (const char* clip = ImGui::GetClipboardText()) insert(clean(clip), kOtherEdit);
        }
        break;
      default:
        break;
    }
  }
};

// What stands for the unseen rest of a text laid out only in part.
constexpr std::string_view kUnseenRest = " …";

// Where the caret at `byte` is drawn, relative to the galley's origin. Past the shown part
// of a text laid out in part it stands after the "…" that ends it: below the shown part
// in a multi-line field, after it in a one-line field.
struct CaretSpot {
  float x = 0, y = 0, height = 0;
};
CaretSpot caret_spot(const Galley& g, std::size_t byte, bool partial, bool multiline, float tail_width,
                     float row_height) {
  if (partial && byte > g.text().size()) {
    if (multiline) return {tail_width, g.size().y, row_height};
    return {g.size().x + tail_width, 0, g.rows().empty() ? row_height : g.rows().back().height};
  }
  const auto caret = g.caret(byte);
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

  const float inner_width = std::max(1.f, style.width - 2 * style.padding.x);
  const float wrap = style.multiline ? inner_width : std::numeric_limits<float>::infinity();
  Editor ed{system, st, text, style, wrap, nullptr};
  ed.relayout();

  const float row_height = system.row_height(style.format);
  // A text laid out only in part ends in a row of its own: "…" and, at the text's end,
  // the caret. It stands below the shown part (multi-line) or after it (one line).
  const auto tail_height = [&] { return ed.partial() && style.multiline ? row_height : 0.f; };
  float content_height = row_height;
  if (style.multiline) {
    content_height = std::max(ed.galley->size().y + tail_height(),
                              row_height * static_cast<float>(std::max(1, style.min_rows)));
    if (style.max_height > 0) content_height = std::min(content_height, std::max(row_height, style.max_height - 2 * style.padding.y));
  }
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
    if (style.multiline) g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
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
    if (spare <= 0) return 0.f;
    if (style.align == Align::Center) return spare / 2;
    if (style.align == Align::Right) return spare;
    return 0.f;
  };
  const auto origin = [&] {
    return ImVec2{inner_min.x + align_offset() - st.scroll_x, inner_min.y - st.scroll_y};
  };

  // The last row of a text shown in part (see `tail_height`).
  GalleyPtr tail;
  float tail_width = 0;
  const auto lay_out_tail = [&] {
    if (!ed.partial()) {
      tail = nullptr;
      tail_width = 0;
      return;
    }
    TextFormat tail_format = style.format;
    tail_format.color = style.hint_color;
    tail = system.layout(kUnseenRest, tail_format);
    tail_width = tail->size().x;
  };
  lay_out_tail();

  if (focused) {
    if (pressed_inside && !result.gained_focus) st.dragging = false;
    // A press on the last row of a text shown in part places the caret at its end.
    const auto hit = [&](ImVec2 o) {
      if (ed.partial() && (style.multiline ? input.mouse.y - o.y >= ed.galley->size().y
                                           : input.mouse.x - o.x >= ed.galley->size().x)) {
        return text.size();
      }
      return ed.galley->hit({input.mouse.x - o.x, input.mouse.y - o.y});
    };
    if (pressed_inside) {
      const ImVec2 o = origin();
      const std::size_t at = hit(o);
      if (input.mouse_double) {
        const auto [begin, end] = word_around(*ed.galley, at);
        st.anchor = begin;
        st.caret = end;
      } else {
        ed.move_to(at, input.shift);
        st.dragging = true;
      }
      st.preferred_x = -1;
    } else if (st.dragging && input.mouse_down) {
      st.caret = hit(origin());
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
  for (const FieldPaste& paste : input.pastes) {
    if (!mine(paste)) continue;
    if (paste.failed) {
      result.paste_failure = paste.text;
    } else {
      ed.insert(ed.clean(paste.text), kOtherEdit);
    }
  }
  std::erase_if(input.pastes, mine);
  lay_out_tail();  // the edits may have made the text short enough, or too long

  if (focused) {
    // Keep the caret in view.
    const Galley& gl = *ed.galley;
    const CaretSpot spot = caret_spot(gl, st.caret, ed.partial(), style.multiline, tail_width, row_height);
    const float caret_x = spot.x + align_offset();
    const float width = gl.size().x + (style.multiline ? 0.f : tail_width);
    if (caret_x - st.scroll_x > inner_width) st.scroll_x = caret_x - inner_width;
    if (caret_x - st.scroll_x < 0) st.scroll_x = caret_x;
    st.scroll_x = std::clamp(st.scroll_x, 0.f, std::max(0.f, width + 1 - inner_width));
    if (spot.y + spot.height - st.scroll_y > content_height) st.scroll_y = spot.y + spot.height - content_height;
    if (spot.y - st.scroll_y < 0) st.scroll_y = spot.y;
    st.scroll_y = std::clamp(st.scroll_y, 0.f, std::max(0.f, gl.size().y + tail_height() - content_height));
  } else {
    const float width = ed.galley->size().x + (style.multiline ? 0.f : tail_width);
    st.scroll_x = std::clamp(st.scroll_x, 0.f, std::max(0.f, width + 1 - inner_width));
  }

  // Drawing.
  ImDrawList* draw = window->DrawList;
  if (style.background) draw->AddRectFilled(bb.Min, bb.Max, *style.background);
  if (style.border) draw->AddRect(bb.Min, bb.Max, *style.border);
  draw->PushClipRect(bb.Min, bb.Max, true);
  const Galley& gl = *ed.galley;
  const ImVec2 o = origin();
  if (focused && ed.has_selection()) {
    const std::size_t a = ed.sel_begin(), b = ed.sel_end();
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
  if (tail) {
    const ImVec2 at = style.multiline ? ImVec2{o.x, o.y + gl.size().y} : ImVec2{o.x + gl.size().x, o.y};
    system.paint(*draw, at, *tail, style.hint_color);
  }
  if (focused) {
    const CaretSpot spot = caret_spot(gl, st.caret, ed.partial(), style.multiline, tail_width, row_height);
    const float width = std::max(1.f, style.format.size / 14);
    draw->AddRectFilled({o.x + spot.x, o.y + spot.y}, {o.x + spot.x + width, o.y + spot.y + spot.height},
                        style.caret_color);
  }
  draw->PopClipRect();

  result.changed = ed.changed;
  result.partial = ed.partial();
  result.focused = focused;
  st.drawn_frame = g.FrameCount;
  result.min = st.drawn_min = bb.Min;
  result.max = st.drawn_max = bb.Max;
  return result;
}

}  // namespace vornalith::toolkit::text
