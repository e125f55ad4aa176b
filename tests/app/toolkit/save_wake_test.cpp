// When the shell's wait ends for a save the application wants: never while it holds
// nothing to save (an idle window sleeps), at the interval after the last save while it
// holds changes, at once when writes landed; and a frame saves at once when the
// application wants that, whatever the interval.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/toolkit/shell.hpp"

namespace vornalith::toolkit {
namespace {

using shell::SaveWanted;

TEST(SaveWake, TheWaitEndsForASaveOnlyWhileOneIsWanted) {
  shell::AutoSave save(1.0, 10.0);  // started at t = 10
  EXPECT_EQ(save.wake_at(SaveWanted::No), std::nullopt);
  EXPECT_EQ(save.wake_at(SaveWanted::Later), 11.0);
  EXPECT_EQ(save.wake_at(SaveWanted::Now), 10.0);  // already due

  struct Step {
    double frame_end;
    SaveWanted wanted;
    bool saves;
    std::optional<double> next_wake;  // for changes still unsaved afterwards
  };
  const std::vector<Step> steps = {
      {10.3, SaveWanted::Later, false, 11.0},  // the interval has not passed
      {10.4, SaveWanted::Now, true, 11.4},     // writes landed: saved at once
      {10.5, SaveWanted::Now, true, 11.5},
      {11.2, SaveWanted::No, false, 11.5},
      {11.5, SaveWanted::No, true, 12.5},      // the interval passed: saved as before
  };
  for (const Step& s : steps) {
    EXPECT_EQ(save.after_frame(s.frame_end, s.wanted), s.saves) << s.frame_end;
    EXPECT_EQ(save.wake_at(SaveWanted::Later), s.next_wake) << s.frame_end;
  }
}

}  // namespace
}  // namespace vornalith::toolkit
