// The desktop services that frame code reaches through its UI context: the clipboard,
// the open and save panels, the launcher of files and links, the reduced-motion
// preference, texture upload and the private folder for files handed to the launcher.
// The shell installs the clipboard and textures itself; the application's platform layer
// fills the rest at start-up (`platform::install_system_services`, `theme::system_motion`);
// the test harness installs fakes. No frame code talks to the desktop directly: the
// platform functions (`platform::open_file`, `save_file`, `pick_file`, `open_link`,
// `theme::reduced_motion`) take these services.
// Invariants: a missing service (null) behaves as "nothing there": no clipboard text,
// panels dismissed, launching fails, no reduced motion, no textures; an empty
// attachments folder means files cannot be opened.
// Threading: every service is called on the UI thread; a clipboard read ends on the thread
// that reads it (see `ClipboardRead`).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/toolkit/texture.hpp"

namespace vornalith::toolkit {

// What one read of the clipboard brought.
struct NoClipboardText {};                        // no owner, or the owner offers no text
struct ClipboardFailure { std::string reason; };  // text was there but could not be read whole
using ClipboardResult = std::variant<std::string, NoClipboardText, ClipboardFailure>;

// One read of the clipboard, under way or over. The reader (a worker, or `Clipboard::read`
// itself when the answer is at hand) calls `finish` once; the UI thread polls `take`, which
// moves the result out: a long text is handed over, never copied on the UI thread. A
// cancelled read is given up: its reader stops at its next check, and whatever it finishes
// with is never taken.
// Threading: any thread. `on_finish` runs on the thread that calls `finish`, outside the lock.
class ClipboardRead {
 public:
  explicit ClipboardRead(std::function<void()> on_finish = {}) : on_finish_(std::move(on_finish)) {}

  // Whether the read is over (its result taken or not).
  [[nodiscard]] bool over() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return result_.has_value() || taken_;
  }
  // The result, moved out, once the read is over; none while it is under way, and none
  // after it was taken once.
  [[nodiscard]] std::optional<ClipboardResult> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!result_) return std::nullopt;
    taken_ = true;
    return std::exchange(result_, std::nullopt);
  }
  void cancel() { cancelled_ = true; }
  [[nodiscard]] bool cancelled() const { return cancelled_; }
  // Ends the read with `result` (a later call changes nothing, also once the result was
  // taken) and calls `on_finish`.
  void finish(ClipboardResult result) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (result_ || taken_) return;
      result_ = std::move(result);
    }
    if (on_finish_) on_finish_();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ClipboardResult> result_;  // Guarded by mutex_.
  bool taken_ = false;                     // Guarded by mutex_.
  std::atomic<bool> cancelled_{false};
  std::function<void()> on_finish_;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Starts reading the clipboard's text, whole or not at all (never a part of it), and
  // returns at once: a clipboard owned by another program is read on a worker, which may
  // wait for that program as long as the read's deadline allows. `on_finish` is called when
  // the read ends (on the reading thread), so the UI thread can wake for the result. The
  // app's own copy is at hand: a short one's read is over when this returns, a long one is
  // copied on a worker too (its copy would grow the frame with its size).
  [[nodiscard]] virtual std::shared_ptr<ClipboardRead> read(std::function<void()> on_finish) = 0;
  virtual void set_text(std::string_view text) = 0;
  // The same for a text made elsewhere (a large branch's outline, megabytes): a clipboard
  // that keeps its own copy takes it shared instead, so handing it over costs nothing
  // that grows with it.
  virtual void set_shared_text(std::shared_ptr<const std::string> text) { set_text(*text); }
};

// What the user did with an open or save panel.
struct Chosen { std::filesystem::path path; };
struct Dismissed {};
struct DialogFailed { std::string error; };  // the panel could not be shown
using DialogResult = std::variant<Chosen, Dismissed, DialogFailed>;

// The user's folder an open panel starts in.
enum class StartFolder : std::uint8_t { Documents, Pictures };

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // without dots: "png", "jpg"
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Shows an open panel for one file, modally, its window titled with what the file is for
  // ("Add image"), starting in the user's `folder`; `filter` limits the files offered.
  virtual DialogResult open_file(const std::optional<FileFilter>& filter, std::string_view title,
                                 StartFolder folder) = 0;
  // Shows a save panel with the suggested file name filled in, modally, its window titled
  // with what the file is for ("Export PNG image").
  virtual DialogResult save_file(std::string_view suggested_name, std::string_view title) = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens a file with the desktop's default application, without waiting for it.
  // Returns the error text when it could not be started.
  virtual std::optional<std::string> open_path(const std::filesystem::path& path) = 0;
  // Opens a link in the browser (the caller has checked its scheme).
  virtual std::optional<std::string> open_url(std::string_view url) = 0;
};

class MotionPreference {
 public:
  virtual ~MotionPreference() = default;
  virtual bool reduced_motion() = 0;
};

struct Services {
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<FileDialogs> dialogs;
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<MotionPreference> motion;
  std::shared_ptr<texture::Uploader> textures;
  // Where files from a map (attachments, named by other people) are written before the
  // launcher opens them: a folder private to the user.
  std::filesystem::path attachments_dir;
};

}  // namespace vornalith::toolkit
