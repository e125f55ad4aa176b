// The editor's bars over the canvas and their state: the map bar at the top left (the way
// back to all maps, the title with renaming, the save state, the view-only badge), the
// tool bar at the top right (participants, search, history, undo and redo, layout, dark
// mode, share, export, maps), which the search bar slides in over while searching, the
// view bar at the bottom right (zoom, fit, grid), the banner of click-to-connect and
// focus mode, and the toast stack with its records.
//
//   area       anchor         offset      frame                  shown
//   map bar    top left       (16, 16)    panel frame            always
//   tool bar   top right      (−16, 16)   panel frame            always
//   view bar   bottom right   (−16, −16)  panel frame            always
//   banner     top centre     (0, 74)     frame, accent fill     connecting or in focus mode
//   toasts     bottom centre  (0, −76)    one pill per toast     an unexpired toast
//
// The banner keeps within the window with its button: a message wider than the room
// beside the button has the topic it names cut to fit (as the map bar's title is cut).
// Every action a bar asks for replaces the one set earlier in the frame (a map carried by
// CopyAsNewMap goes with it): the last control clicked wins.
// Threading: UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/view.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/text.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

// Seconds a toast stays on screen unless its sender says otherwise (`Editor::toast`).
inline constexpr double kToastSeconds = 3.5;
// The most toasts on screen at once: a new one beyond them takes the oldest's place.
inline constexpr std::size_t kMaxToasts = 6;
// The repaint that takes an expired toast away comes this long after it expired.
inline constexpr double kToastRepaintDelay = 0.1;

// A message on screen for `seconds`, counted from the first frame that draws it. A toast
// is never drawn in the frame that pushed it: that frame's UI time was read before the
// frame began, and a modal save panel may have been open in between for longer than the
// toast's life, which would then be spent before anyone saw it. The next frame, asked
// for at once, draws it and starts its clock.
struct Toast {
  std::string text;
  // The UI time it goes: the first drawing frame's time + `seconds`; until then, the
  // pushing frame's time + `seconds`.
  double until = 0;
  double seconds = kToastSeconds;
  double pushed = 0;   // the UI time of the frame that pushed it
  bool drawn = false;  // a frame has drawn it, and `until` counts from that frame
  friend bool operator==(const Toast&, const Toast&) = default;
};

namespace toolbar {

struct State {
  std::optional<std::string> title_edit;  // the title field's text while it is edited
  bool title_focus = false;               // a request: give the title field the focus once
  bool title_had_focus = false;           // the title field held the focus after the last frame
  // The search bar's slide over the tool bar: how far it is shown (0..1, linear in time),
  // the target it moved towards and the UI time of its last step.
  float search_shown = 0;
  bool search_target = false;
  std::optional<double> search_stepped_at;
};

// [SECTION] The bars, in the order the editor draws them

// The map bar: the way back to all maps, the title with renaming, the save state and the
// view-only badge.
void top_left(Editor& editor, Frame& f);
// The tool bar, which the search bar takes the place of while find-in-map is open: the
// two slide across each other, the tool bar's buttons disabled as soon as it starts to
// go, the search bar's controls only once it is fully in. The tool bar's width is
// remembered whenever it is fully shown (`search::bar_width`).
void top_right(Editor& editor, Frame& f);
// The view bar: zoom out, the zoom percentage (back to 100 %), zoom in, fit, the grid.
void bottom_right(Editor& editor, Frame& f);
// Where the view bar stood in the last frame it was drawn (screen), or none when it was
// not drawn then. Labels drawn outside the editor keep clear of it.
[[nodiscard]] std::optional<toolkit::Rect> view_bar_rect();
// The banner of click-to-connect mode and focus mode with its Cancel or Exit focus button.
void banner(Editor& editor, Frame& f);
// Whether the editor shows the banner: in click-to-connect mode or focus mode.
[[nodiscard]] bool shows_banner(const Editor& editor);
// Where the banner stands (screen) when it was drawn in this frame or the last one; none
// otherwise. The context bars keep clear of it.
[[nodiscard]] std::optional<toolkit::Rect> banner_rect();
// How far below the top of the editor's region the banner reaches, in any frame: a view
// fitted while it shows keeps the map below it.
[[nodiscard]] float banner_reach();
// Starts the clock of every toast pushed in an earlier frame and not drawn yet, drops
// every drawn toast whose time is up (`until` <= now) and stacks the drawn ones at the
// bottom centre, the newest on top, 4 points apart. A toast pushed in this frame waits
// for the next one. While the picture is not current (the canvas shows the map from
// before a change whose layout is made elsewhere), toasts not drawn yet wait.
void toasts(std::vector<Toast>& toasts, Frame& f, bool picture_current = true);
// Where the toasts on screen and those about to show stand together (screen), as
// `toasts` stacks them; none when there are none. Keep-in-view keeps topics clear of it.
[[nodiscard]] std::optional<toolkit::Rect> toasts_rect(const std::vector<Toast>& toasts, Frame& f);

// The tool bar's row of controls at the layout cursor; returns its width.
float buttons(Editor& editor, Frame& f);

// [SECTION] Controls

// A glyph at 16 points on a frameless button of at least 30 × 28 at the layout cursor,
// enabled or not, with `tooltip` on hover (also while disabled) and the accessible name
// `accessible_name(tooltip)`. True when clicked while enabled.
bool icon_button(toolkit::Context& ctx, std::string_view glyph, std::string_view tooltip, bool enabled);

// A tooltip's text up to its shortcut: the part before the first two spaces followed by
// "(" ("Undo  (⌘Z)" is "Undo"); the whole text when it names no shortcut.
[[nodiscard]] std::string_view accessible_name(std::string_view tooltip);

// [SECTION] Rules of the bars

// The search bar's visibility after one step towards `open` at UI time `now`: linear over
// 0.2 s in and 0.15 s out (at once under reduced motion), eased as 1 + (t − 1)³. A slide
// starts in the frame its target changes.
[[nodiscard]] float step_search(State& state, bool open, double now, bool reduced_motion);

// The view after the zoom-out / zoom-in button: one step about the canvas centre within
// 0.15..4, never against the step's direction.
[[nodiscard]] view::View zoom_out(view::View view, const toolkit::Rect& canvas);
[[nodiscard]] view::View zoom_in(view::View view, const toolkit::Rect& canvas);
// Zoom exactly 1, the map point under the canvas centre kept there.
[[nodiscard]] view::View reset_zoom(view::View view, const toolkit::Rect& canvas);
// The whole map in the canvas less 40 points at the sides and 80 at the top and bottom,
// centred, zoom within 0.02..1.25; a box of no size counts as one point.
[[nodiscard]] view::View fit(const toolkit::Rect& canvas, const toolkit::Rect& bounds);
// The view bar's percentage: the zoom × 100 rounded to a whole number, then "%".
[[nodiscard]] std::string percent(float zoom);

// The letter of a participant's avatar: the name's first character in upper case (all
// the characters of its upper case: "ß" gives "SS"), "?" for an empty name.
[[nodiscard]] std::string initial(std::string_view name);

// The banner's message and its button's label; none when neither connecting nor in focus
// mode. The message names a topic: its text is the part [name_at, name_at + name_size),
// which is what the banner cuts when the message is wider than the window has room for.
struct BannerText {
  std::string message;
  std::string action;
  std::size_t name_at = 0;
  std::size_t name_size = 0;
};
[[nodiscard]] std::optional<BannerText> banner_text(const Editor& editor, const MindMap& map);
// The message as the banner shows it within `room` points in `format`: whole when it fits,
// else with the topic's name cut (ended with "…"), and with the whole message cut when even
// the words around the name do not fit.
[[nodiscard]] std::string banner_message(toolkit::Context& ctx, const BannerText& text,
                                         const toolkit::text::TextFormat& format, float room);

}  // namespace toolbar
}  // namespace vornalith::editor
