// Application shell: one GLFW window with an OpenGL 3.3 core context, the UI context
// (Dear ImGui with the toolkit's input, memory, accessibility recorder and services), the
// app-state file and the event loop that calls the application's frame.
//
// The loop paints a frame when input arrived, when a repaint was requested (now, after a
// delay, or from another thread) or when the window needs redrawing, plus one more frame
// after each frame with input (ImGui settles hover and sizes one frame late). Otherwise it
// sleeps in `glfwWaitEvents[Timeout]`, so an idle window uses no CPU. A frame whose picture
// is the one on screen is built but not painted (see `RepeatFilter`). After a frame, once
// `App::auto_save_interval` has passed since the last save, it calls `App::save`. While the
// application says it holds changes not yet saved (`App::save_wanted`), the wait also ends
// when the next save is due, and that save follows a frame as any other: changes reach the
// disk without input, and an idle window with nothing to save still sleeps. At exit it
// calls `App::last_save` (or `App::save`), then flushes the app-state file and waits for
// the write.
//
// Input: a frame takes everything queued when it starts, one step (a run of the frame
// code, `Context::begin_frame` to `end_frame`) per batch of the input queue's rules, and
// paints only the last step: keys that change what the next one acts on each see the
// state the one before left, and a slow frame costs one paint however many keys it took.
// Keys the frame code can't act on yet (`Context::defer_keys`) wait for a later frame.
// A close (the window manager's, or `Context::request_close`) first acts on the input
// that reached the window before it, in steps that are not painted (keys that wait for a
// frame that can act on them are waited for), and only then saves and ends. A paste under
// way (its clipboard text still being read, or `App::input_under_way`) is waited for in
// frames that go on painting, and acted on, before the close goes on.
//
// A window that another client destroys, or a display connection that closes (the server
// ended, the client was killed), ends the loop as a close does, without crashing: `App::save`
// runs as at any exit, and nothing of X is touched afterwards (see x11.hpp). The clipboard
// is read whole however large its text, up to the import limit, on a worker of its own:
// no frame waits for it, and a text that can't be read whole gives a failure with the
// reason (see context.hpp for where a paste lands).
//
// The window is created hidden and shown once its first frame is painted, so the app's
// creation step (fonts, the library) never shows as an empty black window. Its title
// follows `Context::window_title` once the frame code sets one.
//
// Scale: the UI is laid out in points. The desktop's content scale (a Retina screen's 2;
// on X11 the Xft.dpi setting over 96, so 144 dpi is 1.5) says how many pixels a point
// should take; where the window system measures windows in pixels (X11), the window's
// size and the pointer are divided by it, and the text is rasterised at that many pixels
// per point. The window's first size and its least size are points of the desktop's
// scale too.
//
// Measuring: with the logger at debug level, each frame writes one line with what woke it
// (input, a repaint request, damage, the frame owed after input, a save due) and its times
// (the frame's UI code, painting and swap, and the save that followed it, counted in the
// frame's total: the window answers nothing meanwhile), or that it was not painted. `RunOptions::a11y_dump` names a file that the
// accessibility nodes of the last painted frame are written to, for tests and the
// end-to-end measure that drive the real executable.
//
// Invariants: at most one shell runs per process; the UI context lives exactly as long as
// `run`; the application is dropped before the GL context goes away.
// Threading: `run` and every callback run on the thread that called `run` (the UI thread).
// `Context::repaint_handle()` may be used from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/app_state.hpp"
#include "app/toolkit/context.hpp"

namespace vornalith::toolkit::shell {

struct WindowOptions {
  std::string title;
  // Names the app-state folder and the storage directory; empty: neither exists.
  std::string app_id;
  float width = 1280;
  float height = 820;
  float min_width = 760;
  float min_height = 520;
};

// What the application is handed once, before the first frame.
struct Creation {
  Context& ui;
  // The app-state file; null when there is no place for it (no home folder).
  app_state::Store* storage = nullptr;
  // $XDG_DATA_HOME/{app id} (not created here); none without a home folder.
  std::optional<std::filesystem::path> storage_dir;
};

// Whether the application holds something a save would write.
enum class SaveWanted : std::uint8_t {
  No,     // nothing: the loop sleeps until input or a repaint request
  Later,  // changes: the wait ends when the auto-save interval has passed
  Now,    // writes landed that a save completes: it follows the next frame at once
};

// What the application does: draw each frame, save, and say what colour the window is
// cleared with before the frame's draw lists are painted.
struct App {
  std::function<void(Context&)> frame;
  // Called after a frame once `auto_save_interval` seconds have passed since the previous
  // call (or the start), after a frame when `save_wanted` says `Now`, and at exit unless
  // `last_save` is set; only when there is app-state storage.
  std::function<void(app_state::Store&)> save;
  // The save at exit, when it differs from the others (it may wait for writes under way).
  std::function<void(app_state::Store&)> last_save;
  // Asked after each frame and while the loop waits; none: `No`.
  std::function<SaveWanted()> save_wanted;
  std::function<void()> on_exit;
  double auto_save_interval = 1.0;
  std::function<std::array<float, 4>()> clear_color;
  // Asked at a close once the input before it was acted on: true while input the app
  // took is still being made ready to act on (a large paste built on a worker). The
  // close then waits for it as for a paste's clipboard read: frames go on, painted, until
  // neither is under way, then the close goes on. Its worker must end on its own (or at
  // an Escape) and wake the loop when it does.
  std::function<bool()> input_under_way;
  // Asked when the window is to close; true keeps it open (the app shows why), and the
  // next close asks again.
  std::function<bool()> hold_close;
};

// Test hooks: stop after a number of frames and inspect what was painted.
struct RunOptions {
  // -1: until the window is closed. Otherwise paint this many frames back to back,
  // without waiting for input between them, and stop.
  int max_frames = -1;
  // Called after each frame is painted, before buffers swap, with the framebuffer size.
  // While it is set every frame is painted, also one whose picture is the last one: the
  // hook reads the back buffer, which holds nothing defined after a swap.
  std::function<void(int width, int height)> after_paint;
  // Where the app-state file and storage directory go; default: the process environment.
  std::optional<app_state::Environment> environment;
  // Test-only: after each frame (painted or not) whose accessibility nodes differ from the
  // last written ones, the file is replaced (temp file + rename) by a line "frame {n} {unix
  // seconds}" and one line per node: role, enabled (1 or 0), left, top, right, bottom
  // and name, separated by tabs (tabs and line breaks in names become spaces). Removing
  // the file once it was written pauses the dump: from the next frame on the accessibility
  // tree is no longer built, so a reader that found what it needed measures the frames as
  // users have them. A file put back at the path (an empty one will do) resumes it.
  std::optional<std::filesystem::path> a11y_dump;
};

// How the window's own coordinates (its size, the pointer), the UI's points and the
// framebuffer's pixels relate.
struct Scale {
  float units_per_point = 1;       // window coordinates per point
  ImVec2 display_size{0, 0};       // the window in points
  ImVec2 framebuffer_scale{1, 1};  // pixels per point
};

// The scale of a window of `window_size` (its own coordinates) whose framebuffer has
// `framebuffer_size` pixels, on a desktop of `content_scale` (GLFW's content scale). The
// part of the content scale that the window system does not apply itself (X11: all of
// it; macOS: none) becomes window units per point, kept within [0.5, 4]; a zero or
// unknown size or scale counts as 1 : 1.
[[nodiscard]] Scale window_scale(ImVec2 window_size, ImVec2 framebuffer_size, ImVec2 content_scale);

// Decides when the shell saves: after a frame, once `interval` seconds have passed since
// the last save (or the start), or at once when the application wants it.
class AutoSave {
 public:
  AutoSave(double interval, double start) : interval_(interval), last_(start) {}
  // Whether a frame that ended at `now` saves; when it does, `now` becomes the last save.
  bool after_frame(double now, SaveWanted wanted = SaveWanted::No) {
    if (wanted != SaveWanted::Now && now - last_ < interval_) return false;
    last_ = now;
    return true;
  }
  // When the wait for input ends for a save the application wants; none: no such end.
  [[nodiscard]] std::optional<double> wake_at(SaveWanted wanted) const {
    if (wanted == SaveWanted::Now) return last_;
    if (wanted == SaveWanted::Later) return last_ + interval_;
    return std::nullopt;
  }

 private:
  double interval_;
  double last_;
};

// Decides whether a built frame is painted. A frame whose picture is exactly the one on
// screen costs next to nothing when it is not painted: on a software renderer painting
// and swapping are most of a frame's cost (at 2x, four times the pixels), and an idle
// window still builds frames for work that changes nothing on screen (a network reply, a
// timer that finds nothing due). Not painting means not swapping either: after a swap the
// back buffer's contents are undefined, so the front buffer, the last painted picture,
// must stay.
//
// The picture is the frame's draw data (display place, size and framebuffer scale; every
// command list's vertices, indices and commands), the clear colour and a count of texture
// changes (an upload can reuse a released texture's name with other pixels). Its bytes are
// kept and compared exactly: copying and comparing a frame's few hundred kilobytes costs
// less than a strong hash of them, and no collision can leave a stale picture.
//
// A frame is painted when:
// | the window was damaged (shown, exposed, resized, rescaled) since the last frame | always |
// | nothing is known of the picture on screen (the first frame, after `forget`)      | always |
// | a draw command calls back into the renderer (what it paints is not in the data)  | always |
// | its picture differs from the one last painted                                   | yes    |
// | otherwise                                                                        | no     |
class RepeatFilter {
 public:
  // Whether the frame of `draw` must be painted; when it is, it becomes the picture on
  // screen. `texture_changes` only grows while the renderer keeps its textures.
  [[nodiscard]] bool must_paint(const ImDrawData& draw, const std::array<float, 4>& clear,
                                std::uint64_t texture_changes, bool damaged);
  // What is on screen is no longer known (a font atlas went to the GPU again, or a frame
  // was painted without being recorded): the next frame paints.
  void forget() { known_ = false; }

 private:
  std::vector<unsigned char> shown_;  // the bytes of the picture on screen
  std::vector<unsigned char> next_;   // the frame being compared (kept for its storage)
  bool known_ = false;
};

// Opens the window and runs until it is closed. `make_app` is called once, after the
// window, GL context and UI context exist and before the first frame. Returns an error
// text when the shell cannot start (no display, no window, no GL context).
[[nodiscard]] std::optional<std::string> run(const WindowOptions& window,
                                             const std::function<App(Creation&)>& make_app,
                                             const RunOptions& options = {});

}  // namespace vornalith::toolkit::shell
