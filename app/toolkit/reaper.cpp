// The reaper's thread and its end. See reaper.hpp for the invariants.
#include "app/toolkit/reaper.hpp"

#include <system_error>
#include <utility>

namespace vornalith::toolkit {

void Reaper::adopt(std::thread thread) {
  if (!thread.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
  }
  changed_.notify_all();
  const std::lock_guard start(start_mutex_);
  if (reaper_.joinable()) return;
  try {
    reaper_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: what was handed over waits for the destructor.
  }
}

std::size_t Reaper::pending() const {
  const std::lock_guard lock(mutex_);
  return threads_.size() + joining_;
}

void Reaper::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return ending_ || !threads_.empty(); });
    if (threads_.empty()) return;  // ending, and nothing is left to join
    std::thread next = std::move(threads_.front());
    threads_.pop_front();
    ++joining_;
    lock.unlock();
    next.join();
    lock.lock();
    --joining_;
  }
}

Reaper::~Reaper() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  {
    const std::lock_guard start(start_mutex_);
    if (reaper_.joinable()) reaper_.join();
  }
  // Handed over while no reaper thread could be started.
  for (std::thread& t : threads_) t.join();
}

}  // namespace vornalith::toolkit
