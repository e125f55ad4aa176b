// What the hub's files share and nobody else needs.
// Threading: UI thread only.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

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
// Frees `entries`, apart from the UI thread when there are many.
void free_entries(EntryMap&& entries);

}  // namespace vornalith::collab::detail
