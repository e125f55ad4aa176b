// Counting the process's threads, for tests that check that what a handle started is
// joined when it goes. Header-only test support.
// Threading: the test's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace vornalith::testing {

// The threads of this process now, as the system lists them.
inline std::size_t process_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Whether the process's threads come down to `n`. A joined thread can still be listed for
// a moment after the join returns: the system wakes the joiner as the thread lets go of the
// process's memory, before it takes the thread's entry away, so a count read at once can
// be one too many on a loaded machine. What the tests count are threads held on something
// that only the handle's going ends, so one left unjoined never comes down; the bound is
// only against a hang.
inline bool threads_come_to(std::size_t n) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1); process_threads() != n;) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vornalith::testing
