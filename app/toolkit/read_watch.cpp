// See read_watch.hpp.
#include "app/toolkit/read_watch.hpp"

#include <atomic>

namespace vornalith::toolkit::read_watch {

namespace {

// The one watcher of the process: reads on any thread tell it, so it cannot be passed
// down to them; a test binary sets it once.
std::atomic<Watcher> g_watcher{nullptr};

}  // namespace

void install(Watcher watcher) { g_watcher.store(watcher, std::memory_order_release); }

void note(std::size_t bytes, std::string_view what) {
  if (const Watcher watcher = g_watcher.load(std::memory_order_acquire)) watcher(bytes, what);
}

}  // namespace vornalith::toolkit::read_watch
