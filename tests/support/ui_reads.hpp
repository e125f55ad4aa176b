// The guard that keeps the store's reads off the UI thread in tests. A frame (and the
// save that follows one) is UI work: while a `UiWork` lives on a thread, every read of
// stored data on that thread (a value, a snapshot's inflated text; see
// toolkit::read_watch) counts, and more than `kUiReadBudget` bytes in one stretch fails
// the test that ran it. Reads on other threads (the store's workers) never count. The
// harness runs each frame as UI work, and the app fixture each save.
// Threading: a `UiWork` belongs to the thread that made it; the log of reads is shared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vornalith::toolkit::testing {

// What one stretch of UI work may read: small values (a version index, a flag, a small
// map's record) fit, a large map's record or snapshot does not.
inline constexpr std::size_t kUiReadBudget = 256 * 1024;

// One read made during UI work.
struct UiRead {
  std::string what;
  std::size_t bytes = 0;
};

class UiWork {
 public:
  // `name` says what the stretch is ("frame", "save") in the failure it may report.
  explicit UiWork(std::string_view name);
  ~UiWork();
  UiWork(const UiWork&) = delete;
  UiWork& operator=(const UiWork&) = delete;

 private:
  std::string name_;
  bool outer_ = false;  // the stretch that counts; one inside another adds to it
};

// The reads made during UI work since the last call, in order.
[[nodiscard]] std::vector<UiRead> take_ui_reads();

}  // namespace vornalith::toolkit::testing
