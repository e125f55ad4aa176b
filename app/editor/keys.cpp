// The keyboard map of the canvas and the shortcut hint shown while nothing is selected.
//
// `handle_keys` runs its checks in a fixed order, and the order is part of the meaning:
// a binding matches a press when every modifier it names is held (extra Shift or Alt, or
// Control beside Command, do not stop it), so the more specific binding is always tried
// before the one it contains (Ctrl+Shift+Z before Ctrl+Z, Alt+Up before Up). A matching
// press is consumed, so the widgets drawn later never see it; presses that match nothing
// stay in the frame's input. Command is Control on this platform.
//
// Invariants: keys typed into a text field (the inline editor, the find bar, the context
// bar's tools) and the keys of the image lightbox never reach the map; only Ctrl+F does.
// Threading: UI thread only.
//
// Index
//   [SECTION] Helpers
//   [SECTION] The Escape cascade
//   [SECTION] The keyboard map
//   [SECTION] The shortcut hint
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/editor/editor.hpp"
#include "app/editor/toolbar.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace {

// [SECTION] Helpers

using toolkit::input::Key;
using toolkit::input::Modifiers;

const Modifiers kNone = Modifiers::none();
const Modifiers kCmd = Modifiers::cmd();
const Modifiers kCmdShift = Modifiers::cmd_shift();
const Modifiers kAlt = Modifiers::alt_only();

// One step of the keyboard's zoom, in and out (5/6 in single precision).
constexpr float kZoomInFactor = 1.2f;
constexpr float kZoomOutFactor = 0.8333333f;

constexpr const char* kHintText =
    "Tab child \xC2\xB7 Enter sibling \xC2\xB7 type to edit \xC2\xB7 Space fold \xC2\xB7 Del delete \xC2\xB7 "
    "Alt+\xE2\x86\x91\xE2\x86\x93 reorder \xC2\xB7 drag to move \xC2\xB7 drop images on topics";
constexpr float kHintSize = 12;
constexpr float kHintLeft = 18;
constexpr float kHintBottom = 20;
constexpr float kHintGap = 12;  // between the hint's end and the view bar
constexpr std::string_view kHintSeparator = " \xC2\xB7 ";

bool pressed(Frame& f, Modifiers binding, Key key) { return f.ctx.consume_key(binding, key); }

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) unicode::append_utf8(out, c);
  return out;
}

// Zooms by `factor` about the centre of the editor's region.
void zoom_by(view::State& v, const Rect& region, float factor) {
  const view::View zoomed = view::zoom_about(v.transform(), factor, region.center());
  v.pan = zoomed.pan;
  v.zoom = zoomed.zoom;
}

// [SECTION] The Escape cascade

// One Escape undoes one thing, the most transient first: panels over the canvas, then the
// context bar's tool, then the selection, and focus mode last. A paste whose text is still
// being read comes before all of them: the UI context gives it up and keeps that Escape.
void escape(Editor& e, Frame& f) {
  if (e.files.popover && e.files.popover->open) {
    e.files.popover.reset();
  } else if (e.search.open) {
    search::close(e.search);
  } else if (e.version_history.open) {
    e.close_history();
  } else if (e.share.open) {
    e.share.open = false;
  } else if (e.bar.mode != BarMode::None) {
    bar::back(e.bar, f.ctx.time());
  } else if (!e.selection.extra.empty()) {
    e.selection.extra.clear();
  } else if (e.interaction.port_drag.state != handles::PortState::None) {
    e.interaction.port_drag = {};
  } else if (e.interaction.connect_from) {
    e.interaction.connect_from.reset();
  } else if (e.selection.connection) {
    e.selection.connection.reset();
  } else if (e.selection.primary) {
    e.selection.primary.reset();
  } else if (e.view.focus) {
    e.view.focus.reset();
    e.view.fit_request = true;
  }
}

}  // namespace

// [SECTION] The keyboard map

void Editor::handle_keys(Frame& f) {
  // Ctrl+F works even while a field has the keyboard focus: it is how one leaves typing
  // for the find bar.
  if (pressed(f, kCmd, Key::F)) {
    if (interaction.editing) commit_editing(f);
    close_history();
    search.open = true;
    search.focus_field = true;
  }

  // Keys typed into a field or the lightbox are theirs, and so are the keys of a focused
  // context-bar control.
  if (interaction.editing || files.lightbox || f.ctx.text_field_focused() || bar::keyboard_focused(f.ctx)) return;

  // While a bend or end handle is held the keys act on the drag, whose start state is
  // not recorded yet: Ctrl+Z gives the drag up, and nothing else changes the map under
  // the held handle (an undo or redo now would step around the drag, and its release
  // would then empty the redo list).
  if (interaction.end_drag || interaction.bend_drag) {
    if (!pressed(f, kCmdShift, Key::Z) && !pressed(f, kCmd, Key::Y) && pressed(f, kCmd, Key::Z))
      give_up_handle_drag(f);
    return;
  }

  // The system's copy, cut and paste, in the order they arrived (a frame holds at most
  // one of them: one key press a frame).
  for (const toolkit::input::ClipboardEvent& event : f.ctx.input().clipboard) {
    switch (event.kind) {
      case toolkit::input::ClipboardKind::Copy: copy(f.ctx, f.map); break;
      case toolkit::input::ClipboardKind::Cut: cut(f.ctx, f); break;
      default: break;
    }
  }
  take_pastes(f, false);

  // Redo before undo: Ctrl+Z also matches Ctrl+Shift+Z.
  if (pressed(f, kCmdShift, Key::Z) || pressed(f, kCmd, Key::Y)) {
    if (f.redo()) fix_selection(f.map);
  } else if (pressed(f, kCmd, Key::Z)) {
    if (f.undo()) fix_selection(f.map);
  }

  if (pressed(f, kCmd, Key::Quote)) view.grid_request = true;
  if (pressed(f, kCmd, Key::Num0)) view.fit_request = true;
  if (pressed(f, kCmd, Key::Equals) || pressed(f, kCmd, Key::Plus)) zoom_by(view, f.region, kZoomInFactor);
  if (pressed(f, kCmd, Key::Minus)) zoom_by(view, f.region, kZoomOutFactor);

  if (pressed(f, kNone, Key::Escape)) {
    escape(*this, f);
    return;
  }

  if (selection.connection) {
    if (pressed(f, kNone, Key::Delete) || pressed(f, kNone, Key::Backspace)) delete_selected(f);
    return;
  }
  if (!selection.primary) {
    if (pressed(f, kNone, Key::Enter) || pressed(f, kNone, Key::Tab)) selection.primary = f.layout.root;
    return;
  }

  const NodeId t = *selection.primary;
  if (pressed(f, kCmd, Key::B)) {
    f.toggle_bold();
  } else if (pressed(f, kCmd, Key::I)) {
    f.toggle_italic();
  } else if (pressed(f, kCmd, Key::U)) {
    f.toggle_underline();
  } else if (pressed(f, kCmd, Key::D)) {
    duplicate(f);
  } else if (pressed(f, kCmd, Key::K)) {
    open_mode(f.map, f.ctx.time());
  } else if (pressed(f, kNone, Key::Tab) || pressed(f, kNone, Key::Insert)) {
    add_child(f);
  } else if (pressed(f, kNone, Key::Enter)) {
    add_sibling(f);
  } else if (pressed(f, kNone, Key::F2)) {
    start_editing(f, t, std::nullopt);
  } else if (pressed(f, kNone, Key::Delete) || pressed(f, kNone, Key::Backspace)) {
    delete_selected(f);
  } else if (pressed(f, kNone, Key::Space)) {
    f.toggle_fold(t);
  } else if (pressed(f, kAlt, Key::Up)) {
    f.move_among_siblings(t, -1);
  } else if (pressed(f, kAlt, Key::Down)) {
    f.move_among_siblings(t, +1);
  } else {
    constexpr std::pair<Key, Direction> kArrows[] = {
        {Key::Left, Direction::Left}, {Key::Right, Direction::Right}, {Key::Up, Direction::Up}, {Key::Down, Direction::Down}};
    for (const auto& [key, direction] : kArrows) {
      if (pressed(f, kNone, key)) {
        selection.extra.clear();
        navigate(f, f.layout, direction);
        return;
      }
    }
    // Typing starts an edit with what was typed; a space alone is not typing. The text is
    // taken, so the field opening in this frame gets only what was typed after it.
    if (const std::optional<std::u32string> typed = f.ctx.take_typed_text())
      start_editing(f, t, utf8(*typed));
  }
}

// [SECTION] The shortcut hint

void Editor::shortcut_hint(Frame& f) {
  toolkit::text::TextFormat format;
  format.size = kHintSize;
  // The hint ends before the view bar: in a narrow window only the first pieces that fit
  // are shown, each one whole.
  std::string_view text = kHintText;
  if (const std::optional<Rect> bar = toolbar::view_bar_rect()) {
    const float room = bar->min.x - kHintGap - (f.region.min.x + kHintLeft);
    while (!text.empty() && f.ctx.text().size_of(text, format).x > room) {
      const std::size_t cut = text.rfind(kHintSeparator);
      text = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
    }
  }
  if (text.empty()) return;
  const toolkit::text::GalleyPtr galley = f.ctx.text().layout(text, format);
  const ImVec2 pos{f.region.min.x + kHintLeft, f.region.max.y - kHintBottom - galley->size().y};
  f.ctx.text().paint(*ImGui::GetWindowDrawList(), pos, *galley, f.palette.dim);
}

}  // namespace vornalith::editor
