// The UI context: one Dear ImGui context together with everything the toolkit adds to it
// for the frame code: the frame's input (with the key-consuming rule), the text system
// (galleys, text fields, the fonts of ImGui's atlas), the context's UI memory, the accessibility
// recorder, cursor requests, repaint requests and the desktop services. The shell drives
// one with the real window; the test harness drives one headless.
//
// One frame:  begin_frame(batch, now, size)  ->  frame code  ->  end_frame()
//   begin_frame: the events handed over join those still pending, and the frame takes
//                the part of them that one frame can act on (`input::Queue`'s rules: at
//                most one key press, with the text typed after it, or a run of typing
//                while a text field held the focus at the end of the frame before); the
//                rest waits for the next frame, which is requested at once. So every key
//                acts, in the order typed, however the driver batches its events (ImGui's
//                own IO keeps no order between keys). A driver that cuts its own batches
//                cuts them with `input_cut()`. The text system starts its frame at the
//                framebuffer's pixels per point (ImGui's fonts are rebuilt first when
//                that scale changed);
//   the frame code may find it can't act on keys now (`defer_keys`: a map still being
//                laid out): the frame's keys and text then go back in front of the
//                pending events, as if not taken, and wait for a frame that can;
//                and it may hold the input of the frames after it (`hold_input`: a
//                change it started is still under way): a batch with a button press or
//                release, a key press or typing then goes back untaken, with everything
//                queued after it, so that nothing sees it before the change is in place;
//   end_frame:   emoji that ImGui's text used for the first time join ImGui's atlas (a
//                repaint is requested: they show from the next frame); changed
//                glyph-atlas texels go to the GPU, so the driver may render.
//
// Pasting: a Ctrl+V starts a read of the clipboard (`Clipboard::read`), which no frame
// waits for: the window goes on painting and taking input while another program hands
// its text over. At most one paste is under way:
//   the read ends within the Ctrl+V's frame  | Paste with the text in that frame
//   it does not                              | PasteStarted in that frame; the paste is
//                                            | aimed at what the frame code names
//                                            | (`aim_paste`), else at the toolkit text field
//                                            | that holds the focus at the frame's end, else
//                                            | at nothing and given up
//   the read ends later                      | Paste (or PasteFailed with the reason) for
//                                            | that target in the next frame
//   Escape while a paste is under way        | the paste is given up; the Escape goes no
//                                            | further (it closes nothing else)
//   another Ctrl+V                           | the paste under way is given up
//   its text field is not drawn in a frame   | given up: the field is gone
// A given-up read is cancelled: its worker stops, and its text goes nowhere.
//
// Invariants: the ImGui context lives exactly as long as this object and is made current
// by `begin_frame`; ImGui never sees Tab (so it does no focus cycling) and has keyboard
// navigation off, so Tab, arrows, Space and Enter reach the frame code; a key consumed by
// the frame code is hidden from ImGui's widgets until it is released.
// The texture uploader is taken from the services when the context is made: the text
// system's glyph pages are created through it then and released through it at the end.
// Threading: UI thread only, except `repaint_handle()`, whose copies may be used anywhere.
#pragma once

#include <imgui.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/a11y_recorder.hpp"
#include "app/toolkit/cursor.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/input.hpp"
#include "app/toolkit/repaint.hpp"
#include "app/toolkit/services.hpp"
#include "app/toolkit/memory.hpp"
#include "app/toolkit/reaper.hpp"
#include "app/toolkit/text.hpp"
#include "app/toolkit/text_field.hpp"

namespace vornalith::toolkit {

// Size of ImGui's default font in points (the proportional family).
inline constexpr float kImGuiFontSize = 14.0f;

// What a finished frame asks of its driver.
struct FrameResult {
  cursor::Shape cursor = cursor::Shape::Default;
};

class Context {
 public:
  explicit Context(Services services, input::Settings settings = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ImGuiContext* imgui() const { return imgui_; }
  void make_current() const { ImGui::SetCurrentContext(imgui_); }

  // Starts a frame at input time `now` with the events of `batch` (in arrival order;
  // what this frame cannot take waits for the next), for a window of `display_size`
  // points and `framebuffer_scale` pixels per point.
  void begin_frame(const std::vector<input::RawEvent>& batch, double now, ImVec2 display_size,
                   ImVec2 framebuffer_scale = {1, 1});
  // How the next frame's batch is cut: into a field while a text field held the keyboard
  // focus at the end of the last frame (a run of typing is one batch), else a key a batch.
  [[nodiscard]] input::Cut input_cut() const { return cut_; }
  // Called by frame code that can't act on keys in this frame (it shows a map that is
  // still being laid out, and nothing of it takes keys): when the frame's batch held key
  // presses or typed text, the whole batch goes back in front of the pending events at
  // the end of the frame and the input state is as before it, so a later frame takes
  // them in order. No repaint is asked for them: the frame code asks for the frame that
  // can act (its worker's result does).
  void defer_keys() { defer_keys_ = true; }
  // Called by frame code while a change it started is still under way (made on a worker):
  // the next frame takes no batch that holds a pointer button press or release, a key
  // press or typed text; the batch, and all that was queued after it, waits in order for
  // the first frame after one that did not call this. Taken still: pointer moves and the
  // wheel, an Escape alone (what is under way may be given up with it: the frame code
  // defers it otherwise), and the keys and typing of a text field that held the keyboard
  // focus (it takes its own). No repaint is asked for what waits: the work's end asks
  // for the frame.
  void hold_input() { hold_input_ = true; }
  // Whether the last frame put keys back (`defer_keys`) or left input waiting
  // (`hold_input`): they wait for a frame that can.
  [[nodiscard]] bool keys_waiting() const { return keys_waiting_; }
  // Whether events handed over are still waiting for a frame.
  [[nodiscard]] bool input_pending() const { return !pending_.empty(); }
  // Ends the frame: ImGui renders its draw data (`ImGui::GetDrawData()`), the
  // accessibility nodes of the frame become readable, timed input needs become repaint
  // requests.
  FrameResult end_frame();

  // [Input] The frame's input as the frame code reads it.
  const input::Frame& input() const { return frame_; }
  double time() const { return frame_.time; }
  // Removes this frame's presses of `key` that match `binding` and says whether there was
  // one (see `input::binding_matches`); ImGui's widgets then do not see the key either.
  [[nodiscard]] bool consume_key(input::Modifiers binding, input::Key key);
  // Removes and returns the frame's typing (see `input::take_typed_text`): the text that
  // starts something is not typed again into a field drawn later in the frame.
  std::optional<std::u32string> take_typed_text() { return input::take_typed_text(frame_); }
  // Whether a text field holds the keyboard focus: one of ImGui's own or one of the
  // toolkit's (text_field.hpp).
  bool text_field_focused() const;
  // The frame's input as the text fields of text_field.hpp take it: the key presses left
  // after `consume_key`, typed text, copy, cut and paste, and the primary button. Build
  // it after the frame code has consumed its own keys.
  [[nodiscard]] text::FieldInput field_input() const;

  // [Text]
  text::TextSystem& text() { return *text_; }
  // Installs font definitions in the text system and rebuilds ImGui's font atlas from
  // them: the proportional family at `kImGuiFontSize` with colour emoji is ImGui's default
  // font, rasterised at the framebuffer's pixels per point. Call between frames (the
  // shell's `make_app`, a test's set-up); the driver uploads the atlas again before the
  // next frame is rendered (see `font_generation`).
  void install_fonts(fonts::Definitions definitions);
  // Grows whenever ImGui's font atlas was rebuilt or its pixels changed (an emoji drawn
  // for the first time joins it at the end of that frame); 0 until fonts are installed.
  // Drivers upload the atlas again when it changed.
  std::uint64_t font_generation() const { return font_generation_; }
  // Starts reading the system's fonts on a worker thread (see
  // `TextSystem::start_system_font_loader`); a repaint is requested when they arrive, so
  // text laid out before shows its fallback characters without waiting for input.
  void start_system_font_loader(std::string language);

  // [Memory]
  memory::Memory& memory() { return memory_; }
  const memory::Memory& memory() const { return memory_; }
  a11y_recorder::Recorder& a11y() { return a11y_; }
  const a11y_recorder::Recorder& a11y() const { return a11y_; }

  // [Output]
  void set_cursor(cursor::Shape shape) { cursor_ = shape; }
  void request_repaint() { repaint_->request_now(); }
  void request_repaint_after(double seconds) { repaint_->request_at(frame_.time + seconds); }
  RepaintHandle repaint_handle() const { return RepaintHandle(repaint_); }
  Repaint& repaint() { return *repaint_; }
  // The owner of workers whose first owner went before they ended (see reaper.hpp): it
  // joins them off the frame, and all of them before the context is gone.
  std::shared_ptr<Reaper> reaper() const { return reaper_; }
  // Puts text on the system clipboard; a shared one is handed over, not copied, where
  // the clipboard allows.
  void copy_text(std::string_view text);
  void copy_text(std::shared_ptr<const std::string> text);
  // In the frame of a PasteStarted event: the paste's text goes to `target` when it
  // arrives (see the top of this file). The first aim counts; in other frames nothing
  // happens.
  void aim_paste(memory::Id target);
  // Takes the text of `event`, a paste of this frame's input (`input().clipboard`) that the
  // frame code acts on, leaving it empty: what it holds may be megabytes, which the text
  // fields drawn after it then do not copy. An event of another frame gives a copy.
  [[nodiscard]] std::string take_paste_text(const input::ClipboardEvent& event);
  // Whether a paste's text is still being read.
  [[nodiscard]] bool paste_under_way() const { return paste_.has_value(); }

  Services& services() { return services_; }

  // [Window] The title the window should show; the shell gives it to the window after
  // the frame. Empty until the frame code sets one: the window keeps the title it was
  // created with.
  void set_window_title(std::string title) { window_title_ = std::move(title); }
  const std::string& window_title() const { return window_title_; }
  // Asks the shell to close the window after this frame, as its close button would, but
  // without asking the app to hold it open (the app asked itself).
  void request_close() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

  // [Widgets] Bookkeeping of `widget::sense`: the sensed widget that holds the current
  // press (0: none), and the keyboard focus at the end of the previous frame.
  ImGuiID sensed_press() const { return sensed_press_; }
  void set_sensed_press(ImGuiID id) { sensed_press_ = id; }
  ImGuiID previous_focus() const { return previous_focus_; }

 private:
  void feed_imgui(ImVec2 display_size, ImVec2 framebuffer_scale);
  void build_imgui_fonts();
  void take_clipboard_events();
  void aim_or_give_up_paste();
  void give_up_paste();
  static const char* get_clipboard(void* user_data);
  static void set_clipboard(void* user_data, const char* text);

  ImGuiContext* imgui_ = nullptr;
  Services services_;
  input::Tracker tracker_;
  input::Queue pending_{input::Queue::Clock{}};  // handed over, not yet taken by a frame
  input::Cut cut_ = input::Cut::Keys;            // how the next batch is cut
  // This frame's batch when it holds keys or text, with the input state from before it,
  // kept in case the frame code defers them.
  struct Taken {
    std::vector<input::RawEvent> batch;
    input::Tracker tracker;
    std::array<bool, input::kKeyCount> held{};
  };
  std::optional<Taken> taken_;
  bool defer_keys_ = false;
  bool keys_waiting_ = false;
  bool hold_input_ = false;     // asked by this frame's code, for the frame after it
  bool input_held_ = false;     // asked by the last frame: this one takes no press or key
  bool input_waiting_ = false;  // this frame left a batch untaken
  input::Frame frame_;
  memory::Memory memory_;
  a11y_recorder::Recorder a11y_;
  std::shared_ptr<Repaint> repaint_ = std::make_shared<Repaint>();
  std::optional<cursor::Shape> cursor_;
  std::array<bool, input::kKeyCount> hidden_keys_{};  // consumed while held
  std::string clipboard_text_;  // keeps ImGui's clipboard read valid
  // The paste whose text is being read.
  struct PendingPaste {
    std::shared_ptr<ClipboardRead> read;
    std::optional<memory::Id> target;
    ImGuiID field = 0;    // the text field it is aimed at, which must stay drawn; 0: none
    bool aiming = true;   // in the frame of its Ctrl+V, where it is aimed
  };
  std::optional<PendingPaste> paste_;
  std::string window_title_;
  bool close_requested_ = false;
  // After services_: the glyph pages go back to the uploader before the services go.
  std::unique_ptr<text::TextSystem> text_;
  bool fonts_installed_ = false;
  float fonts_pixels_per_point_ = 1;  // the scale ImGui's atlas was rasterised at
  std::uint64_t font_generation_ = 0;
  double last_time_ = 0;
  bool started_ = false;
  bool focused_ = true;
  ImGuiID sensed_press_ = 0;
  ImGuiID previous_focus_ = 0;
  // Last, so that it goes first: the workers it joins may still read what the context
  // lent them (the text system's fonts).
  std::shared_ptr<Reaper> reaper_ = std::make_shared<Reaper>();
};

}  // namespace vornalith::toolkit
