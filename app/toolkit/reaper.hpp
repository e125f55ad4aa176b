// The reaper: the long-lived owner of worker threads whose first owner went before they
// ended (an editor left while its export still runs). Joining such a thread where its
// owner goes would hold that frame for as long as the worker's current step takes; the
// owner instead tells its worker to stop and hands the thread over, and the reaper's own
// thread joins it once it ends, off the frame.
//
// Invariants: every thread handed over is joined exactly once, never detached: by the
// reaper's thread as it ends, or, at the latest, before the reaper's destructor returns
// (the context's, after the app is gone: before the process exits). Threads are joined in
// the order they were handed over.
// Threading: `adopt` may be called from any thread but a handed-over one; the reaper's
// thread does nothing but join.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vornalith::toolkit {

class Reaper {
 public:
  Reaper() = default;
  // Joins every thread handed over (each told to stop by its owner already) and the
  // reaper's own.
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // Takes the thread, to be joined once it ends; returns at once. A thread that is not
  // joinable is ignored. When the reaper's own thread cannot be started, the thread waits
  // in the list for the destructor.
  void adopt(std::thread thread);
  // How many threads handed over are not joined yet.
  [[nodiscard]] std::size_t pending() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // Signalled on a hand-over and when the reaper ends.
  std::deque<std::thread> threads_;  // Guarded by mutex_: handed over, not yet taken to join.
  std::size_t joining_ = 0;          // Guarded by mutex_: taken by the reaper's thread, being joined.
  bool ending_ = false;              // Guarded by mutex_.
  std::thread reaper_;               // Started with the first hand-over; UI thread only.
  std::mutex start_mutex_;           // Held while `reaper_` is started.
};

}  // namespace vornalith::toolkit
