// The background image decoder's worker and inbox.
// Threading: see decoder.hpp.
#include "app/media/decoder.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <system_error>
#include <utility>

#include "app/media/codec.hpp"
#include "app/media/media.hpp"

namespace vornalith::media {

namespace {

// The worker's nice value: below every thread of the app's default 0.
constexpr int kNice = 10;

}  // namespace

Decoder::Decoder(std::function<void()> wake) : wake_(std::move(wake)) {}

Decoder::~Decoder() {
  {
    const std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
    queue_.clear();
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Decoder::submit(Job job) {
  {
    const std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
  return true;
}

std::vector<Decoder::Done> Decoder::take() {
  std::vector<Done> out;
  const std::lock_guard lock(mutex_);
  out.swap(done_);
  ready_.store(false, std::memory_order_release);
  return out;
}

DecodedPreview decode_preview_image(const Asset& asset, std::uint32_t side, const std::atomic<bool>* cancel) {
  DecodedPreview out;
  try {
    image_codec::Decoded decoded = image_codec::decode_preview(asset.data, {.side = side, .cancel = cancel});
    if (decoded.image) {
      const image_codec::Image& source = *decoded.image;
      // Previews are RGBA8 already: premultiplying is the only conversion left.
      out.image = std::make_shared<const toolkit::texture::RgbaImage>(
          premultiply(source.width, source.height, source.samples));
    } else {
      out.error = std::move(decoded.error);
    }
  } catch (const std::bad_alloc&) {
    out.error = "out of memory";
  }
  return out;
}

bool Decoder::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
}

void Decoder::run() {
  // Decoding is never urgent: the UI thread, which draws the frames, goes first. On Linux
  // a thread's nice value is its own; failing to lower it changes nothing else.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNice);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || !queue_.empty(); });
      if (stop_.load(std::memory_order_relaxed)) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    DecodedPreview decoded = decode_preview_image(*job.asset, job.side, &stop_);
    Done done{job.asset.get(), std::move(decoded.image), std::move(decoded.error)};
    job.asset.reset();  // the bytes go as soon as they are decoded, not with the next job
    {
      const std::lock_guard lock(mutex_);
      if (stop_.load(std::memory_order_relaxed)) return;  // nobody takes it any more
      done_.push_back(std::move(done));
      ready_.store(true, std::memory_order_release);
    }
    if (wake_) wake_();
    {
      // Idle only once the owner was woken, so a waiter sees the whole job's effects.
      const std::lock_guard lock(mutex_);
      busy_ = false;
    }
    idle_.notify_all();
  }
}

}  // namespace vornalith::media
