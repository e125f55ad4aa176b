// Repaint requests. Nothing repaints continuously: each pending state asks for one frame,
// now or after a delay, and the shell sleeps until the earliest requested time or until
// input arrives. Requests may come from any thread; a request from another thread wakes
// the sleeping event loop.
// Invariants: the deadline only moves earlier until a frame starts at or after it; a frame
// that starts takes every request that was due, and requests made during the frame stay.
// Threading: every member is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vornalith::toolkit {

class Repaint {
 public:
  // Asks for a frame at input time `time` (or as soon as possible when it has passed).
  void request_at(double time);
  // Asks for a frame as soon as possible and wakes the event loop.
  void request_now();
  // The earliest requested time, or none.
  std::optional<double> deadline() const;
  bool due(double now) const;
  // Called when a frame starts at `now`: every request due by then is taken.
  void begin_frame(double now);

  // What wakes the event loop (the shell posts an empty event); empty: nothing to wake.
  void set_waker(std::function<void()> waker);

 private:
  mutable std::mutex mutex_;
  std::optional<double> deadline_;   // Guarded by mutex_.
  std::mutex waker_mutex_;
  std::function<void()> waker_;      // Guarded by waker_mutex_.
};

// A copyable handle for worker threads: asks the UI for a repaint. It stays valid (and
// harmless) after the UI is gone.
class RepaintHandle {
 public:
  RepaintHandle() = default;
  explicit RepaintHandle(std::weak_ptr<Repaint> target) : target_(std::move(target)) {}
  void request() const {
    if (auto r = target_.lock()) r->request_now();
  }

 private:
  std::weak_ptr<Repaint> target_;
};

}  // namespace vornalith::toolkit
