// A gate that holds a worker of the editor (a paste's build, an export) until the test
// opens it, so that a test can run frames while the work is known to be under way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/harness.hpp"

namespace vornalith::editor::testing {

class Gate {
 public:
  // On the worker: says it has come, then waits until the gate opens or the work is
  // cancelled. Gives up after a minute, so that a frame that waited for the worker (the
  // fault the tests look for) ends in a failed check, not a hang.
  void pass(const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!open_ && !cancelled && std::chrono::steady_clock::now() < give_up)
      changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether a worker has come to the gate.
  [[nodiscard]] bool reached() {
    const std::lock_guard lock(mutex_);
    return reached_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool reached_ = false;
};

// Runs frames until `done()` holds, giving the worker time between them; false when it
// never did (within a generous bound that only a hung worker reaches).
template <class Done>
bool frames_until(toolkit::testing::Harness& h, Done&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    h.frame();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  h.settle();
  return true;
}

}  // namespace vornalith::editor::testing
