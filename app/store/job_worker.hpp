// A worker thread that turns jobs into outcomes in the order they were queued, for the
// store's writers that keep slow serialising and writing off the UI thread (map records,
// version snapshots).
// Invariants: every job queued is worked and its outcome left in the inbox, also while
// the worker is stopping (the destructor works what is still queued before it returns);
// `work` runs without the lock; `landed` runs on the worker after each outcome, never
// under the lock (it may take locks of its own).
// Threading: construct, call and destroy on the owner's thread; the queue, the inbox and
// the busy flag are shared with the worker under one mutex. `RecordsFirst` (below) is
// shared by the two writers' workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// Lets the version worker give way to the record writer: a map's record is what the
// badge waits for, an automatic version's snapshot is not, and the two at once (a large
// map's record and its snapshot, each serialised in full and written) share the
// processor and the disk. A record counts from the moment it is handed over until it is
// written (or dropped); the version worker, at its start, between the pieces of its
// snapshot and before writing it, waits while records handed over before that moment
// are still to be written. Only those: records that keep coming never hold a version
// back for long. A record never waits for a version.
// Threading: any thread; the counts are under one mutex, read without it first.
class RecordsFirst {
 public:
  // A record handed over (on the writer's owner thread), and one written or dropped.
  void begin() {
    const std::lock_guard lock(mutex_);
    begun_.fetch_add(1);
  }
  void end() {
    {
      const std::lock_guard lock(mutex_);
      ended_.fetch_add(1);
    }
    changed_.notify_all();
  }
  // Returns once every record handed over before the call is written or dropped.
  void give_way() {
    const std::uint64_t begun = begun_.load();
    if (ended_.load() >= begun) return;  // the usual case, and a cheap one between pieces
    std::unique_lock lock(mutex_);
    ++giving_way_;
    changed_.wait(lock, [&] { return ended_.load() >= begun; });
    --giving_way_;
  }
  // How many threads wait in `give_way` now (tests wait for it).
  [[nodiscard]] int giving_way() {
    const std::lock_guard lock(mutex_);
    return giving_way_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint64_t> begun_ = 0;  // Changed under mutex_.
  std::atomic<std::uint64_t> ended_ = 0;  // Changed under mutex_.
  int giving_way_ = 0;                    // Guarded by mutex_.
};

}  // namespace vornalith::store
