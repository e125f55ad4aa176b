// The inbox of processed files, the processing of one file (decode, shrink, re-encode, or
// attach as it is), and the bounded reading of picked and dropped files.
// Threading: see import.hpp.
#include "app/platform/import.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/media/codec.hpp"
#include "app/media/resample.hpp"
#include "core/unicode.hpp"

namespace vornalith::platform {

namespace codec = image_codec;

// [SECTION] The inbox

void Inbox::push(Incoming item) const {
  toolkit::RepaintHandle repaint;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->items.push_back(std::move(item));
    repaint = shared_->repaint;
  }
  repaint.request();  // outside the lock: the UI may be taking the list right now
}

std::vector<Incoming> Inbox::take() const {
  const std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->items, {});
}

void Inbox::set_repaint(toolkit::RepaintHandle repaint) const {
  const std::lock_guard lock(shared_->mutex);
  shared_->repaint = std::move(repaint);
}

Inbox& Inbox::operator=(const Inbox& other) {
  if (this != &other) shared_ = other.shared_;  // the jobs of this object stay its own
  return *this;
}

Inbox& Inbox::operator=(Inbox&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

Inbox::~Inbox() { stop(); }

namespace {

// Workers whose inbox went while they finished a file, until they are joined.
std::mutex g_finishing_mutex;
std::vector<std::unique_ptr<Inbox::Worker>> g_finishing;  // Guarded by g_finishing_mutex.

}  // namespace

std::size_t join_finished_imports(bool wait) {
  std::vector<std::unique_ptr<Inbox::Worker>> joining;
  {
    const std::lock_guard lock(g_finishing_mutex);
    for (auto it = g_finishing.begin(); it != g_finishing.end();) {
      bool done = wait;
      if (!done) {
        const std::lock_guard worker_lock((*it)->mutex);
        done = !(*it)->working;
      }
      if (done) {
        joining.push_back(std::move(*it));
        it = g_finishing.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& worker : joining) worker->thread.join();  // outside the lock: a file may be under way
  return joining.size();
}

void Inbox::stop() noexcept {
  if (!worker_) return;  // moved from
  bool working = false;
  {
    const std::lock_guard lock(worker_->mutex);
    worker_->jobs.clear();
    working = worker_->working;
  }
  if (!worker_->thread.joinable()) return;
  if (!working) {
    worker_->thread.join();  // ended or about to: it let go of `working` as its last step
    return;
  }
  try {
    const std::lock_guard lock(g_finishing_mutex);
    g_finishing.push_back(std::move(worker_));
  } catch (...) {
    worker_->thread.join();  // no room to hand it over: wait for the file here
  }
}

void Inbox::run(std::function<void()> job) const {
  Worker& worker = *worker_;
  {
    const std::lock_guard lock(worker.mutex);
    worker.jobs.push_back(std::move(job));
    if (worker.working) return;
    worker.working = true;
  }
  // The last thread let go of `working` as its final step: joining it costs nothing.
  if (worker.thread.joinable()) worker.thread.join();
  (void)join_finished_imports();
  try {
    worker.thread = std::thread([&worker] {
      for (;;) {
        std::function<void()> next;
        {
          const std::lock_guard lock(worker.mutex);
          if (worker.jobs.empty()) {
            worker.working = false;
            worker.idle.notify_all();
            return;
          }
          next = std::move(worker.jobs.front());
          worker.jobs.pop_front();
        }
        next();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the jobs run here rather than being lost.
    std::deque<std::function<void()>> jobs;
    {
      const std::lock_guard lock(worker.mutex);
      jobs.swap(worker.jobs);
      worker.working = false;
    }
    for (std::function<void()>& next : jobs) next();
    worker.idle.notify_all();
  }
}

bool Inbox::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(worker_->mutex);
  return worker_->idle.wait_for(lock, limit, [&] { return !worker_->working; });
}

bool Inbox::busy() const {
  // The worker first: it pushes its record before it lets go of `working`, so a record
  // is never missed between the two looks. (A moved-from inbox has neither.)
  if (!worker_ || !shared_) return false;
  {
    const std::lock_guard lock(worker_->mutex);
    if (worker_->working || !worker_->jobs.empty()) return true;
  }
  const std::lock_guard lock(shared_->mutex);
  return !shared_->items.empty();
}

// [SECTION] Processing

namespace {

using Content = decltype(Incoming::content);

std::string out_of_memory() { return std::generic_category().message(ENOMEM); }

Incoming::Failed unsupported(std::string_view reason) {
  return {"Unsupported image: " + std::string(reason)};
}

// The size that fits `width` × `height` into the largest stored side, keeping the
// proportions: each side scaled by the same factor (in single precision), rounded half
// away from zero, and at least 1.
codec::Size fitted_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kMaxImageSide && height <= kMaxImageSide) return {width, height};
  const float k = static_cast<float>(kMaxImageSide) / static_cast<float>(std::max(width, height));
  const auto side = [k](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(k * static_cast<float>(n))));
  };
  return {side(width), side(height)};
}

// A JPEG that will be shrunk is decoded already reduced: the decoder scales it while it
// decodes to at least twice the stored side, several times faster than a full decode
// (a 12-megapixel photo is the common case), and the Lanczos filter takes it the rest of
// the way. JPEGs hold no alpha, so the reduced pixels go back to RGB. None when the bytes
// are not a JPEG that needs shrinking.
std::optional<codec::Decoded> decode_reduced_jpeg(std::span<const std::uint8_t> bytes, codec::Size& size) {
  if (codec::sniff(bytes) != codec::Format::Jpeg) return std::nullopt;
  const std::optional<codec::Size> header = codec::probe(bytes);
  if (!header || fitted_size(header->width, header->height) == *header) return std::nullopt;
  codec::Decoded decoded = codec::decode_preview(bytes, {.side = 2 * kMaxImageSide});
  if (decoded.image) {
    // RGBA to RGB in place: each pixel moves down over bytes already read.
    codec::Image& image = *decoded.image;
    std::vector<std::uint8_t>& samples = image.samples;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < pixels; ++i) {
      samples[3 * i] = samples[4 * i];
      samples[3 * i + 1] = samples[4 * i + 1];
      samples[3 * i + 2] = samples[4 * i + 2];
    }
    samples.resize(3 * pixels);
    image.color = codec::ColorType::Rgb;
    size = *header;
  }
  return decoded;
}

Content image_content(std::string name, std::string mime, std::vector<std::uint8_t> bytes) {
  codec::Size size;  // as the file states it, which decides the stored size
  std::optional<codec::Decoded> reduced = decode_reduced_jpeg(bytes, size);
  codec::Decoded decoded = reduced ? std::move(*reduced) : codec::decode(bytes);
  if (!decoded.image) return unsupported(decoded.error);
  codec::Image image = std::move(*decoded.image);
  if (!reduced) size = {image.width, image.height};
  const codec::Size fitted = fitted_size(size.width, size.height);
  if (fitted != codec::Size{image.width, image.height}) {
    std::optional<codec::Image> shrunk = media::resample(image, fitted.width, fitted.height);
    if (!shrunk) return unsupported(out_of_memory());
    image = std::move(*shrunk);
  }
  // Without alpha the picture is stored as a photo; with it, as PNG in its own colour
  // type and depth, so transparency survives.
  const bool alpha = image.has_alpha();
  codec::Encoded encoded = alpha ? codec::encode_png(image) : codec::encode_jpeg(image, kJpegQuality);
  if (!encoded.bytes) return Incoming::Failed{std::move(encoded.error)};

  Compressed out;
  out.bytes = std::move(*encoded.bytes);
  out.mime = alpha ? "image/png" : "image/jpeg";
  out.width = image.width;
  out.height = image.height;
  const bool smaller = out.width < size.width || out.height < size.height;
  if (smaller && bytes.size() <= kMaxAttachmentBytes) out.original = Asset{std::move(name), std::move(mime), std::move(bytes)};
  return Incoming::Image{std::move(out)};
}

}  // namespace

void process(const Inbox& inbox, ImportKind kind, NodeId target, std::string name, std::string mime,
             std::vector<std::uint8_t> bytes) {
  Content content;
  if (kind == ImportKind::File) {
    if (bytes.size() > kMaxAttachmentBytes) {
      content = Incoming::Failed{name + " is larger than " + std::to_string(kMaxAttachmentMegabytes) + " MB."};
    } else {
      content = Incoming::File{std::move(name), std::move(mime), std::move(bytes)};
    }
  } else {
    try {
      content = image_content(std::move(name), std::move(mime), std::move(bytes));
    } catch (const std::bad_alloc&) {
      content = unsupported(out_of_memory());
    }
  }
  inbox.push(Incoming{target, std::move(content)});
}

// [SECTION] Reading picked and dropped files

namespace {

// The last normal component of a path ("." skipped, trailing separators ignored), as
// valid UTF-8; none when there is none or it is "..".
std::optional<std::string> last_component(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string_view last;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view part(text.data() + at, end - at);
    if (!part.empty() && part != ".") last = part;
    at = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  std::string out;
  out.reserve(last.size());
  std::size_t pos = 0;
  while (pos < last.size()) unicode::append_utf8(out, unicode::decode_next(last, pos));
  return out;
}

// Reads the file within the limit of its kind and processes it, or queues why it could
// not be read.
void read_and_process(const Inbox& inbox, ImportKind kind, NodeId target, std::string name,
                      const toolkit::input::DroppedFile& file) {
  const std::uint64_t limit = kind == ImportKind::File ? kMaxAttachmentBytes : kMaxReadBytes;
  toolkit::input::ReadResult read = toolkit::input::read_dropped(file, limit);
  if (auto* error = std::get_if<toolkit::input::ReadError>(&read)) {
    std::string message;
    if (error->too_large && kind == ImportKind::File) {
      message = name + " is larger than " + std::to_string(kMaxAttachmentMegabytes) + " MB.";
    } else if (error->too_large) {
      message = unsupported("the file is larger than " + std::to_string(kMaxReadBytes / (1024 * 1024)) + " MB").message;
    } else {
      message = "Could not read " + name + ": " + error->text;
    }
    inbox.push(Incoming{target, Incoming::Failed{std::move(message)}});
    return;
  }
  std::string mime = guess_mime(name);
  process(inbox, kind, target, std::move(name), std::move(mime),
          std::move(std::get<std::vector<std::uint8_t>>(read)));
}

}  // namespace

std::string dropped_name(const toolkit::input::DroppedFile& file) {
  return last_component(file.path).value_or("file");
}

void process_dropped(const Inbox& inbox, ImportKind kind, NodeId target, const toolkit::input::DroppedFile& file) {
  // A job's copy of the inbox lives only until the job has run (no lasting cycle).
  inbox.run([inbox, kind, target, file] { read_and_process(inbox, kind, target, dropped_name(file), file); });
}

void pick_file(toolkit::Services& services, const Inbox& inbox, ImportKind kind, NodeId target) {
  const bool image = kind == ImportKind::Image;
  std::optional<toolkit::FileFilter> filter;
  if (image) filter = toolkit::FileFilter{"Images", {"png", "jpg", "jpeg", "gif", "webp", "bmp"}};
  const toolkit::DialogResult choice =
      pick_file(services, filter, image ? kImagePanelTitle : kFilePanelTitle,
                image ? toolkit::StartFolder::Pictures : toolkit::StartFolder::Documents);
  if (std::holds_alternative<toolkit::Dismissed>(choice)) return;
  if (const auto* failed = std::get_if<toolkit::DialogFailed>(&choice)) {
    // Through the worker too, so that records keep the order of the picks.
    inbox.run([inbox, target, error = failed->error] { inbox.push(Incoming{target, Incoming::Failed{error}}); });
    return;
  }
  const std::filesystem::path path = std::get<toolkit::Chosen>(choice).path;
  inbox.run([inbox, kind, target, path] {
    read_and_process(inbox, kind, target, last_component(path).value_or(""), toolkit::input::DroppedFile{path, {}});
  });
}

}  // namespace vornalith::platform
