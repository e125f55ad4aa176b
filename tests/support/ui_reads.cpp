// See ui_reads.hpp.
#include "tests/support/ui_reads.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "app/toolkit/read_watch.hpp"

namespace vornalith::toolkit::testing {

namespace {

// The stretch under way on this thread: a thread without one is no UI thread now.
struct Stretch {
  std::size_t bytes = 0;
  std::vector<UiRead> reads;
};
thread_local Stretch t_stretch;
thread_local bool t_active = false;
// The log keeps the latest reads only: a binary that never takes it stays small.
constexpr std::size_t kLogLimit = 100'000;

std::mutex g_log_mutex;
std::vector<UiRead> g_log;  // Guarded by g_log_mutex.

void watch(std::size_t bytes, std::string_view what) {
  if (!t_active) return;
  t_stretch.bytes += bytes;
  t_stretch.reads.push_back(UiRead{std::string(what), bytes});
}

}  // namespace

UiWork::UiWork(std::string_view name) : name_(name) {
  read_watch::install(watch);
  if (t_active) return;
  outer_ = true;
  t_active = true;
  t_stretch = Stretch{};
}

UiWork::~UiWork() {
  if (!outer_) return;
  t_active = false;
  Stretch* stretch = &t_stretch;
  if (stretch->bytes > kUiReadBudget) {
    std::string list;
    for (const UiRead& read : stretch->reads)
      if (read.bytes > 4096) list += "\n  " + read.what + ": " + std::to_string(read.bytes) + " bytes";
    ADD_FAILURE() << "one " << name_ << " read " << stretch->bytes << " bytes of stored data on the UI thread (at most "
                  << kUiReadBudget << "); its larger reads:" << list;
  }
  {
    const std::lock_guard lock(g_log_mutex);
    if (g_log.size() > kLogLimit) g_log.clear();
    for (UiRead& read : stretch->reads) g_log.push_back(std::move(read));
  }
  *stretch = Stretch{};
}

std::vector<UiRead> take_ui_reads() {
  const std::lock_guard lock(g_log_mutex);
  return std::exchange(g_log, {});
}

}  // namespace vornalith::toolkit::testing
