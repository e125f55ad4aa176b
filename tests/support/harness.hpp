// Headless test harness: a UI context with the application's fonts installed and no GL,
// driven frame by frame by scripted input (move, press, release, key, type, paste, zoom,
// scroll, drop, advance time), with fakes for the clipboard, the file panels, the
// launcher, the reduced-motion preference and texture upload, and lookup and click of
// controls by accessible name. Used by the tests of every UI module; not used by the
// application.
//
//   testing::Harness h([&](Context& ctx) { ... draw ... });
//   h.settle();                 // first frames: windows appear and settle
//   ASSERT_TRUE(h.click("Save"));
//   h.type("hello");
//   h.settle();
//
// Time: each frame happens at `now()`, which then advances by `frame_step` (1/60 s);
// `advance` moves it further. Input is queued and taken by the next frames under the
// batching rules of `input::Queue` (cut as the UI context says, `Context::input_cut`),
// so a press and its release land in different frames; `frame_with_all_queued` hands a
// whole burst to one frame instead, and `frame_in_steps` runs the frame code once per
// batch until the queue is empty, as the shell does between two paints.
// Fonts: the application's definitions are installed as at start-up, so ImGui's atlas
// holds the real fonts with colour emoji (building it takes about a third of a second).
// System fonts are not read; a test that needs them calls
// `ctx().text().load_system_fonts_now()`.
// Guard: each frame is UI work (ui_reads.hpp): a frame that reads more than a small bound
// of stored data on the test's thread fails the test.
// Invariants: one harness owns one ImGui context; it is current during its frames.
// Threading: one thread (the test's).
#pragma once

#include <imgui.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/context.hpp"
#include "app/toolkit/services.hpp"
#include "app/toolkit/texture.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::toolkit::testing {

// Reads end at once with `value` (or `failure`), as the app's own copy does; with `hold`
// set they stay under way until `finish_reads`, as a slow owner's would.
class FakeClipboard final : public Clipboard {
 public:
  std::shared_ptr<ClipboardRead> read(std::function<void()> on_finish) override;
  void set_text(std::string_view text) override {
    value = std::string(text);
    writes.emplace_back(text);
  }
  // Ends every read still under way with what the clipboard holds now.
  void finish_reads();
  // The reads asked for that are still under way and not cancelled.
  std::size_t reads_under_way() const;

  std::optional<std::string> value;    // none: the clipboard holds no text
  std::optional<std::string> failure;  // set: the text can't be read whole, for this reason
  bool hold = false;
  std::vector<std::string> writes;     // every text put on the clipboard, in order
  std::vector<std::shared_ptr<ClipboardRead>> reads;  // every read asked for, in order

 private:
  ClipboardResult result() const;
};

// Keeps every uploaded image, with its updates applied, so tests can read back what the
// GPU would hold.
class FakeTextures final : public texture::Uploader {
 public:
  struct Upload {
    std::string name;
    texture::RgbaImage image;
    ImTextureID id = nullptr;
    int updates = 0;  // rectangles replaced since the upload
  };
  ImTextureID upload(std::string_view name, const texture::RgbaImage& image) override;
  bool update(ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba, int stride) override;
  void release(ImTextureID id) override { released.push_back(id); }
  // Uploads that are not released yet.
  std::size_t live() const { return uploads.size() - released.size(); }
  // The first upload with this name, or null.
  const Upload* find(std::string_view name) const;
  // The upload behind a texture id, or null.
  const Upload* find(ImTextureID id) const;

  std::vector<Upload> uploads;
  std::vector<ImTextureID> released;
  bool fail = false;  // uploads fail (a null id)
};

class FakeDialogs final : public FileDialogs {
 public:
  DialogResult open_file(const std::optional<FileFilter>& filter, std::string_view title,
                         StartFolder folder) override;
  DialogResult save_file(std::string_view suggested_name, std::string_view title) override;

  // Answers given in order; with none left a panel is dismissed.
  std::deque<DialogResult> open_answers;
  std::deque<DialogResult> save_answers;
  std::vector<std::optional<FileFilter>> open_requests;
  std::vector<std::string> open_titles;       // the window title of each open panel, in order
  std::vector<StartFolder> open_folders;      // the folder each open panel starts in, in order
  std::vector<std::string> save_requests;
  std::vector<std::string> save_titles;  // the window title of each save panel, in order
  // Runs while a save panel is open, before it answers: a user taking their time (a test
  // advances the harness's clock here).
  std::function<void()> while_saving;
};

class FakeLauncher final : public Launcher {
 public:
  std::optional<std::string> open_path(const std::filesystem::path& path) override {
    opened_paths.push_back(path);
    return error;
  }
  std::optional<std::string> open_url(std::string_view url) override {
    opened_urls.emplace_back(url);
    return error;
  }
  std::vector<std::filesystem::path> opened_paths;
  std::vector<std::string> opened_urls;
  std::optional<std::string> error;  // what every launch reports
};

class FakeMotion final : public MotionPreference {
 public:
  bool reduced_motion() override { return reduced; }
  bool reduced = false;
};

struct HarnessOptions {
  ImVec2 display_size{1280, 820};
  double start_time = 0;
  double frame_step = 1.0 / 60.0;
};

class Harness {
 public:
  using Ui = std::function<void(Context&)>;
  explicit Harness(Ui ui = {}, HarnessOptions options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void set_ui(Ui ui) { ui_ = std::move(ui); }
  Context& ctx() { return *ctx_; }

  FakeClipboard& clipboard() { return *clipboard_; }
  FakeTextures& textures() { return *textures_; }
  FakeDialogs& dialogs() { return *dialogs_; }
  FakeLauncher& launcher() { return *launcher_; }
  FakeMotion& motion() { return *motion_; }

  // [Time]
  double now() const { return now_; }
  void advance(double seconds) { now_ += seconds; }

  // [Input] Queued for the next frames.
  void move(ImVec2 pos);
  void leave();
  void press(input::Button button = input::Button::Primary);
  void release(input::Button button = input::Button::Primary);
  void key_down(input::Key key);
  void key_up(input::Key key);
  // The modifiers go down, the key is pressed and released, the modifiers go up.
  void key(input::Key key, input::Modifiers modifiers = {});
  void type(std::string_view utf8);
  // Puts `text` on the clipboard and presses Ctrl+V (with the clipboard's `hold` set, the
  // text arrives once the test calls `clipboard().finish_reads()`).
  void paste(std::string_view text);
  void copy() { key(input::Key::C, input::Modifiers::cmd()); }
  void cut() { key(input::Key::X, input::Modifiers::cmd()); }
  // Ctrl + wheel: +1 notch zooms in by one step.
  void zoom(float notches);
  void scroll(ImVec2 notches);
  void drop(std::vector<input::DroppedFile> files);
  void focus(bool focused);
  std::size_t queued() const { return queue_.size(); }

  // [Frames]
  // One frame with the next batch of queued input.
  void frame();
  // One frame handed every queued event at once, as a window system that delivered them
  // all between two frames (a fast typist, a loaded machine); the UI context keeps what
  // one frame cannot take for the frames after it (`settle` runs them).
  void frame_with_all_queued();
  // What the shell does with the input queued between two paints: the frame code runs
  // once per batch, in order, until none is left (or the frame code defers keys).
  // Returns the steps run.
  int frame_in_steps();
  // Frames until the queue is empty and no repaint is due, then one more (as the shell
  // paints one frame after input); at most `max_frames`. Returns the frames run.
  int settle(int max_frames = 64);
  int frames() const { return frames_; }
  // What the last frame asked of its driver (the cursor).
  const FrameResult& last_result() const { return last_result_; }
  // The folder `platform::open_file` writes attachments into: "Vornalith" in a fresh
  // private folder of the system's temporary folder, removed with the harness.
  const std::filesystem::path& attachments_dir() const { return attachments_dir_; }

  // [Controls]
  // The control named `name` in the last frame, or null.
  const a11y_recorder::Node* find(std::string_view name) const;
  // Moves to `pos`, presses and releases the primary button, and settles.
  void click_at(ImVec2 pos);
  // Clicks the centre of the control named `name` in the last frame and settles; false
  // (and nothing clicked) when there is no such control.
  [[nodiscard]] bool click(std::string_view name);

 private:
  void upload_fonts();
  void run_frame(std::vector<input::RawEvent> batch);

  Ui ui_;
  HarnessOptions options_;
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeTextures> textures_ = std::make_shared<FakeTextures>();
  std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
  std::shared_ptr<FakeMotion> motion_ = std::make_shared<FakeMotion>();
  std::unique_ptr<Context> ctx_;
  texture::Handle font_texture_;
  std::uint64_t uploaded_fonts_ = 0;  // the font generation behind font_texture_
  std::filesystem::path attachments_dir_;
  input::Queue queue_;
  double now_ = 0;
  int frames_ = 0;
  FrameResult last_result_;
};

// The whole display as one undecorated ImGui window, the one the application's screens
// draw in (`widget::FullWindow`); tests open one around the widgets of a frame.
class RootWindow : public widget::FullWindow {
 public:
  RootWindow() : FullWindow("root") {}
};

}  // namespace vornalith::toolkit::testing
