// One piece of a screen's work on a thread of its own: a large paste built into topics,
// an export rasterised and encoded, a large map's Markdown written for the clipboard.
// The UI thread starts it with everything it needs taken by value, goes on drawing
// frames, and takes the result from the job's inbox in a later frame; the worker wakes
// the UI when it has ended.
//
// Invariants: the worker touches nothing of the UI's but the inbox (under its mutex) and
// the cancel flag (an atomic); a cancelled job hands nothing over; destroying a job
// cancels it (the work checks `cancelled` to cut its step short) and, with a reaper, hands
// its thread to the reaper, which joins it off the frame and before the process exits;
// without one, it waits for its worker there. No thread is ever detached.
// Threading: the job object belongs to the UI thread; `Work` runs on the worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/toolkit/reaper.hpp"
#include "app/toolkit/repaint.hpp"

namespace vornalith::toolkit {

template <class Result>
class Job {
 public:
  // Runs on the worker; reads `cancelled` where it can stop early. Must not throw.
  using Work = std::function<Result(const std::atomic<bool>& cancelled)>;

  Job(Work work, toolkit::RepaintHandle repaint, std::shared_ptr<toolkit::Reaper> reaper = nullptr)
      : shared_(std::make_shared<Shared>()), reaper_(std::move(reaper)) {
    auto run = [shared = shared_, work = std::move(work), repaint]() mutable {
      Result result = work(shared->cancelled);
      work = nullptr;  // what the work held (a large text, a copy of the map) goes first
      {
        const std::lock_guard lock(shared->mutex);
        if (!shared->cancelled) shared->result = std::move(result);
        shared->ended = true;
      }
      repaint.request();
    };
    // Shared, so that the work is still here when no thread could take it.
    auto task = std::make_shared<decltype(run)>(std::move(run));
    try {
      worker_ = std::thread([task] { (*task)(); });
    } catch (const std::system_error&) {
      (*task)();  // no thread to be had: the work is done here, late rather than never
    }
  }
  ~Job() {
    cancel();
    if (!worker_.joinable()) return;
    if (reaper_) {
      reaper_->adopt(std::move(worker_));
    } else {
      worker_.join();
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Tells the work to stop; whatever it still makes is dropped.
  void cancel() { shared_->cancelled = true; }
  [[nodiscard]] bool cancelled() const { return shared_->cancelled; }
  // Whether the worker has ended (its thread then joins at once).
  [[nodiscard]] bool ended() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->ended;
  }
  // The result once the worker has ended, taken once; none while it runs or when the
  // job was cancelled.
  // Waits for the worker to end, then takes the result as `take` does. Only for an exit,
  // where no frame follows; a frame never waits for a worker.
  [[nodiscard]] std::optional<Result> finish() {
    if (worker_.joinable()) worker_.join();
    return take();
  }
  [[nodiscard]] std::optional<Result> take() {
    std::optional<Result> out;
    {
      const std::lock_guard lock(shared_->mutex);
      if (!shared_->ended) return std::nullopt;
      out = std::exchange(shared_->result, std::nullopt);
    }
    if (worker_.joinable()) worker_.join();  // it has handed over: the join does not wait
    return out;
  }

 private:
  struct Shared {
    std::atomic<bool> cancelled{false};
    mutable std::mutex mutex;
    std::optional<Result> result;  // Guarded by mutex.
    bool ended = false;            // Guarded by mutex.
  };
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<toolkit::Reaper> reaper_;  // none: the job's going waits for its worker
  std::thread worker_;
};

}  // namespace vornalith::toolkit
