// Bringing files into the open map: a picked or dropped file is read and processed at once
// into one `Incoming` record (an image ready to show, a file to attach, or a failure to
// tell the user), which is appended to the editor's `Inbox`; the editor drains the inbox
// at the start of its next frame and applies each record as an undoable edit.
//
// Images are normalised on the way in: shrunk so that neither side exceeds 800 pixels
// (Lanczos-3) and always re-encoded, as JPEG (quality 82) without an alpha channel and as
// PNG with one. When shrinking made the image smaller, the file as given is kept too, as
// the image's original, unless it is larger than 25 MB. Other files are attached as they
// are, up to 25 MB. A JPEG that will be shrunk is decoded already reduced to at least
// twice the stored side (the decoder scales while it decodes, several times faster than
// a full decode); the Lanczos filter takes it the rest of the way.
//
// Reading is bounded before anything is read: only regular files are read (a pipe or a
// device would never end, or never start), a link is not followed, a file to attach is
// refused above 25 MB by its size alone, and an image file above the largest size the
// decoders accept (`kMaxReadBytes`); the decoders refuse an image of too many pixels
// from its header, before its pixels are allocated.
//
// Invariants: every pick that chose a file and every dropped file ends as exactly one
// record in the inbox, for the target it was given. A record never holds an attachment
// or an original larger than `kMaxAttachmentBytes`.
// Threading: `Inbox` may be shared and pushed to from any thread; it holds its lock only
// to append or to take the list. `process` takes its inputs by value and touches nothing
// else, so it may run on any thread. `pick_file` shows a modal panel and so runs on the UI
// thread, as `process_dropped` is called in the editor's frame; both only queue the
// reading and processing, which run in order on the inbox's one worker thread (decoding
// a large progressive JPEG takes seconds, which a frame must never wait for). The worker
// starts with the first job and ends when none is left; it holds the inbox's shared
// list, never the editor, so a record that arrives after the editor is gone is dropped
// with the list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/platform/platform.hpp"
#include "app/toolkit/input.hpp"
#include "app/toolkit/repaint.hpp"
#include "app/toolkit/services.hpp"
#include "core/model.hpp"

namespace vornalith::platform {

// [SECTION] Limits

// Longest side of a stored image, in pixels.
inline constexpr std::uint32_t kMaxImageSide = 800;
// Quality of the JPEG an opaque image is stored as.
inline constexpr int kJpegQuality = 82;
// Largest attached file and largest kept original: 25 MB, as the user is told.
inline constexpr std::uint64_t kMaxAttachmentBytes = 25ull * 1024 * 1024;
inline constexpr int kMaxAttachmentMegabytes = 25;

// [SECTION] Records

// A processed image: the encoded bytes to show, and the file it came from when that was
// larger (in pixels) than what is shown.
struct Compressed {
  std::vector<std::uint8_t> bytes;  // JPEG or PNG file bytes
  std::string mime;                 // "image/jpeg" or "image/png"
  std::optional<Asset> original;    // the file as given: its name, MIME type and bytes
  std::uint32_t width = 0;          // of the encoded image, in pixels
  std::uint32_t height = 0;
};

// One processed file for the editor, for the topic `target`.
struct Incoming {
  struct Image {
    Compressed image;
  };
  struct File {
    std::string name;
    std::string mime;
    std::vector<std::uint8_t> bytes;
  };
  struct Failed {
    std::string message;  // for the user, as it is
  };

  NodeId target;
  std::variant<Image, File, Failed> content;
};

// What a pick or a drop asks for: an image for the topic, or a file to attach to it.
enum class ImportKind : std::uint8_t { Image, File };

// [SECTION] The inbox

// A shared handle to one locked list of `Incoming` records in arrival order: copies share
// the list, so any holder may append. The owner drains it once per frame.
// The jobs `run` is given go to a worker thread of this object's own (a copy starts with
// none, so a job holding a copy to push its record never owns the thread it runs on). The
// destructor drops the jobs not begun; a file under way (a read bounded in size, then its
// decoding, which can't be stopped and takes seconds for a large photo) is finished on
// its thread, which the UI does not wait for: it is joined by `join_finished_imports`,
// which the executable calls once the app has gone, before it returns.
class Inbox {
 public:
  Inbox() = default;
  Inbox(const Inbox& other) : shared_(other.shared_) {}
  Inbox& operator=(const Inbox& other);
  Inbox(Inbox&&) noexcept = default;
  Inbox& operator=(Inbox&&) noexcept;
  ~Inbox();

  // Appends under the lock, then asks the UI for a frame (when a repaint target was set),
  // so the record is applied without waiting for input.
  void push(Incoming item) const;
  // Takes every queued record, oldest first, leaving the list empty.
  [[nodiscard]] std::vector<Incoming> take() const;
  // Where `push` asks for the frame that drains the list.
  void set_repaint(toolkit::RepaintHandle repaint) const;
  // Queues `job` for this inbox's worker thread; jobs run one at a time, in the order given.
  void run(std::function<void()> job) const;
  // Waits (at most `limit`) until every queued job has run; whether they all did.
  bool wait_idle(std::chrono::milliseconds limit) const;
  // Whether a job of this inbox's worker is queued or running, or a record waits to be
  // taken: a file on its way into the map.
  [[nodiscard]] bool busy() const;

  // The worker's state (named here for `join_finished_imports`, which may take it over).
  struct Worker {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;   // Guarded by mutex.
    bool working = false;                     // Guarded by mutex: a thread is draining `jobs`.
    std::thread thread;                       // The owner's thread only: the one draining, or the last.
  };

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<Incoming> items;              // Guarded by mutex.
    toolkit::RepaintHandle repaint;           // Guarded by mutex.
  };
  // Drops the jobs not begun and joins the worker.
  void stop() noexcept;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<Worker> worker_ = std::make_unique<Worker>();
};

// Joins the workers of inboxes that went while a file was under way: those that have
// ended, or with `wait` all of them (at exit, once every inbox has gone). How many.
std::size_t join_finished_imports(bool wait = false);

// [SECTION] Processing

// Turns one file into one record for `target` and appends it to the inbox. A file of kind
// File is attached as it is, or refused above 25 MB. An image is decoded (PNG, JPEG, GIF
// or WebP, told apart by the bytes), shrunk to fit 800 × 800, and re-encoded; an image
// that does not decode is "Unsupported image: {}" with the decoder's reason. `mime` is
// the type the file's name gives (`guess_mime`).
void process(const Inbox& inbox, ImportKind kind, NodeId target, std::string name, std::string mime,
             std::vector<std::uint8_t> bytes);

// The name a dropped or picked file is shown with: the last component of its path, as
// text with invalid UTF-8 replaced; "file" when the path has no last normal component.
[[nodiscard]] std::string dropped_name(const toolkit::input::DroppedFile& file);

// Reads a file dropped onto the window within the limits of its kind and hands it to
// `process`; a file that cannot be read is "Could not read {}: {}" with the reason.
void process_dropped(const Inbox& inbox, ImportKind kind, NodeId target, const toolkit::input::DroppedFile& file);

// The open panel's titles for an image and for an attachment.
inline constexpr std::string_view kImagePanelTitle = "Add image";
inline constexpr std::string_view kFilePanelTitle = "Attach file";

// Shows the open panel (images only for kind Image, starting among the user's pictures;
// any file, starting among the documents, for an attachment) and, when a file was chosen,
// reads and processes it as a dropped file is. Nothing is queued when the panel was dismissed; a
// panel that could not be shown queues its error.
void pick_file(toolkit::Services& services, const Inbox& inbox, ImportKind kind, NodeId target);

}  // namespace vornalith::platform
