// The background image decoder: one worker thread that turns asset bytes into premultiplied
// preview pixels, so that a large picture never holds up a frame.
//
// The UI thread submits jobs (the asset's shared handle, whose bytes never change, and the
// preview side) and takes finished results from an inbox; the worker only decodes, never
// touches ImGui, GL or the cache's tables. After each result it calls the wake function
// (the UI's repaint handle), outside its lock.
//
// Invariants: every submitted job ends as exactly one result in the inbox (an image or an
// error text) unless the decoder is destroyed first; the worker starts with the first job,
// so a decoder that never gets one costs no thread. Destruction cancels the decode in
// progress (the codec checks the flag between rows), drops queued jobs and joins the
// thread: nothing runs after it.
// Threading: `submit`, `take` and `wait_idle` from any one owner thread; the worker is
// private.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/toolkit/texture.hpp"
#include "core/model.hpp"

namespace vornalith::media {

// An image asset's bytes decoded as a preview within `side` on the longer side (0: full
// size; see image_codec::decode_preview) and premultiplied, as the decoder and the cache
// decode them. Null with the error text when they do not decode, or once `cancel` reads
// true. Runs on any thread.
struct DecodedPreview {
  std::shared_ptr<const toolkit::texture::RgbaImage> image;
  std::string error;
};
[[nodiscard]] DecodedPreview decode_preview_image(const Asset& asset, std::uint32_t side,
                                                  const std::atomic<bool>* cancel = nullptr);

class Decoder {
 public:
  struct Job {
    AssetHandle asset;       // not null; keeps the bytes alive while they are decoded
    std::uint32_t side = 0;  // the preview's longer side (see image_codec::decode_preview)
  };
  struct Done {
    const Asset* key = nullptr;  // the job's asset object
    std::shared_ptr<const toolkit::texture::RgbaImage> image;  // premultiplied; null on failure
    std::string error;
  };

  explicit Decoder(std::function<void()> wake = {});
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Queues a job. False when the worker thread could not be started (the caller then
  // decodes on its own thread).
  [[nodiscard]] bool submit(Job job);
  // The results finished since the last call, in the order they finished.
  [[nodiscard]] std::vector<Done> take();
  // True when a result is waiting in the inbox (a cheap check before `take`).
  [[nodiscard]] bool has_results() const { return ready_.load(std::memory_order_acquire); }
  // Waits until nothing is queued or being decoded, at most `limit`; true when idle.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  void run();

  std::function<void()> wake_;
  std::atomic<bool> stop_{false};   // read by the codec between rows
  std::atomic<bool> ready_{false};  // done_ holds a result
  mutable std::mutex mutex_;
  std::condition_variable work_;    // a job was queued, or stop_ was set
  std::condition_variable idle_;    // queue_ emptied with nothing being decoded
  std::deque<Job> queue_;           // Guarded by mutex_.
  std::vector<Done> done_;          // Guarded by mutex_.
  bool busy_ = false;               // Guarded by mutex_. A job is being decoded.
  std::thread thread_;              // Guarded by mutex_ while it is started.
};

}  // namespace vornalith::media
