// A worker thread that turns jobs into outcomes in the order they were queued, for the
// store's writers that keep slow serialising and writing off the UI thread (map records,
// version snapshots).
// Invariants: every job queued is worked and its outcome left in the inbox, also while
// the worker is stopping (the destructor works what is still queued before it returns);
// `work` runs without the lock; `landed` runs on the worker after each outcome, never
// under the lock (it may take locks of its own).
// Threading: construct, call and destroy on the owner's thread; the queue, the inbox and
// the busy flag are shared with the worker under one mutex.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vornalith::store {

template <class Job, class Done>
class JobWorker {
 public:
  using Queue = std::deque<Job>;
  using Inbox = std::vector<Done>;

  JobWorker(std::function<Done(Job)> work, std::function<void()> landed)
      : work_(std::move(work)), landed_(std::move(landed)), thread_([this] { run(); }) {}
  ~JobWorker() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Runs `change(queue, inbox)` under the lock, then wakes the worker: the caller queues
  // a job, or replaces or drops one still waiting (reporting it in the inbox).
  template <class Change>
  void change(Change&& change) {
    {
      const std::lock_guard lock(mutex_);
      change(queue_, inbox_);
    }
    changed_.notify_all();
  }
  // `read(inbox)` under the lock, and its result.
  template <class Read>
  auto read(Read&& read) const {
    const std::lock_guard lock(mutex_);
    return read(std::as_const(inbox_));
  }
  // The outcomes since the last call, in the order they came.
  [[nodiscard]] Inbox take() {
    Inbox out;
    const std::lock_guard lock(mutex_);
    out.swap(inbox_);
    return out;
  }
  // Waits until no job waits or is under way.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Every waiting job is worked before the worker stops: nothing handed over is lost.
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job next = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      Done done = work_(std::move(next));
      lock.lock();
      inbox_.push_back(std::move(done));
      busy_ = false;
      changed_.notify_all();
      if (landed_) {
        lock.unlock();
        landed_();
        lock.lock();
      }
    }
  }

  std::function<Done(Job)> work_;
  std::function<void()> landed_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Queue queue_;            // Guarded by mutex_.
  Inbox inbox_;            // Guarded by mutex_.
  bool busy_ = false;      // Guarded by mutex_: a job is under way.
  bool stopping_ = false;  // Guarded by mutex_.
  std::thread thread_;     // last: it starts with every member in place
};

}  // namespace vornalith::store
