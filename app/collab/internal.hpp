// What the hub's files share and nobody else needs.
// Threading: UI thread only, but for the repaint bridge and the replica writer, whose
// shared fields name their guards.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/collab/collab.hpp"
#include "app/toolkit/repaint.hpp"

namespace vornalith::collab {

// The repaint bridge between the cloud client's threads and the UI (see hub.cpp).
struct Collab::Bridge {
  std::mutex mutex;
  toolkit::RepaintHandle handle;      // Guarded by mutex.
  toolkit::Repaint* target = nullptr;  // Guarded by mutex; null once the hub is gone.
  double now = 0;                      // Guarded by mutex: the UI time of the last tick.

  void request(double delay) {
    toolkit::RepaintHandle wake;
    {
      std::lock_guard lock(mutex);
      if (delay > 0 && target) {
        target->request_at(now + delay);
        return;
      }
      wake = handle;
    }
    wake.request();
  }
};

// The replica writer: one thread that serialises replicas and writes them to the store,
// one at a time in the order they were queued, so that a newer replica is never
// overwritten by an older one. Each job carries a store handle of its own (its own
// backend over the same folder), which only this thread uses. Results wait in `done`
// until the UI thread takes them (see Collab::save).
// Threading: every member function may be called from the UI thread; `run` is the
// thread's body. No callback runs under the lock.
class Collab::Writer {
 public:
  struct Job {
    store::Kv store;
    std::uint64_t map = 0;
    std::uint64_t seq = 0;
    std::shared_ptr<const Replica> replica;
  };
  struct Done {
    std::uint64_t map = 0;
    std::uint64_t seq = 0;
    bool stored = false;
  };

  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Writes what is still queued, then ends the thread.
  ~Writer();

  // Queues the job; starts the thread with the first one. False when no thread could
  // be started (the caller writes the replica itself).
  [[nodiscard]] bool queue(Job job);
  // The results since the last call, in queue order.
  [[nodiscard]] std::vector<Done> take_done();
  // Drops the queued jobs of `map` and waits until none of its is being written: after
  // it, no write of that replica lands any more.
  void forget(std::uint64_t map);
  // Waits until every queued job was written.
  void wait_idle();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;                 // Guarded by mutex_.
  std::vector<Done> done_;                // Guarded by mutex_.
  std::optional<std::uint64_t> writing_;  // Guarded by mutex_: the map whose job is being written.
  bool stop_ = false;                     // Guarded by mutex_.
  std::thread thread_;                    // Started and joined on the UI thread.
};

}  // namespace vornalith::collab

namespace vornalith::collab::detail {

inline constexpr std::string_view kSharedToast = "Shared. Invite people by email, or turn on link access.";

// The record key of a local map's replica and of its counter ceiling.
[[nodiscard]] inline std::string sync_key(std::uint64_t map_id) { return "sync/" + std::to_string(map_id); }
[[nodiscard]] inline std::string ceiling_key(std::uint64_t map_id) {
  return "sync-ceiling/" + std::to_string(map_id);
}

// Entries a whole document gives (some 130,000 at 10,000 topics) take longer to free than
// a frame lasts: from this many on, they are freed on a thread of their own.
inline constexpr std::size_t kFreeApartEntries = 10'000;
// Frees `entries`, apart from the UI thread when there are many: on one freeing thread
// of the process, which takes them in the order given.
void free_entries(EntryMap&& entries);
// Waits until everything handed to `free_entries` is freed and joins the freeing thread
// (a hub going away calls it; freeing ends, the only wait is the memory's size).
void join_freeing();

}  // namespace vornalith::collab::detail
