// Repaint requests: the earliest deadline, guarded by one mutex.
// Threading: any thread. The waker runs under its own mutex (never under the deadline's),
// so once `set_waker` has returned no call of the old waker is under way: the shell can
// shut GLFW down right after clearing it. The waker is a leaf call that takes no locks.
#include "app/toolkit/repaint.hpp"

#include <limits>

namespace vornalith::toolkit {

void Repaint::request_at(double time) {
  std::lock_guard lock(mutex_);
  if (!deadline_ || time < *deadline_) deadline_ = time;
}

void Repaint::request_now() {
  {
    std::lock_guard lock(mutex_);
    deadline_ = -std::numeric_limits<double>::infinity();
  }
  std::lock_guard lock(waker_mutex_);
  if (waker_) waker_();
}

std::optional<double> Repaint::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

bool Repaint::due(double now) const {
  std::lock_guard lock(mutex_);
  return deadline_ && *deadline_ <= now;
}

void Repaint::begin_frame(double now) {
  std::lock_guard lock(mutex_);
  if (deadline_ && *deadline_ <= now) deadline_.reset();
}

void Repaint::set_waker(std::function<void()> waker) {
  std::lock_guard lock(waker_mutex_);
  waker_ = std::move(waker);
}

}  // namespace vornalith::toolkit
