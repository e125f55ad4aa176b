// Tests of the reaper: threads handed over are joined off the caller's thread once they
// end, and every one of them before the reaper is gone, however far along they are.
#include "app/toolkit/reaper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace vornalith::toolkit {
namespace {

// A thread that runs until `open` is set, then says it ended.
std::thread held(const std::shared_ptr<std::atomic<bool>>& open, const std::shared_ptr<std::atomic<bool>>& ended) {
  return std::thread([open, ended] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!open->load() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *ended = true;
  });
}

// Handing over returns while the thread runs; once it ends, the reaper's thread joins it
// (the count of pending threads falls to none without anyone else waiting); a thread still
// running when the reaper goes is joined before its destructor returns.
TEST(Reaper, JoinsWhatEndsOffTheCallerAndTheRestBeforeItGoes) {
  const auto open1 = std::make_shared<std::atomic<bool>>(false);
  const auto ended1 = std::make_shared<std::atomic<bool>>(false);
  const auto open2 = std::make_shared<std::atomic<bool>>(false);
  const auto ended2 = std::make_shared<std::atomic<bool>>(false);
  std::optional<Reaper> reaper(std::in_place);
  reaper->adopt(held(open1, ended1));
  reaper->adopt(std::thread());  // not joinable: nothing to take
  EXPECT_FALSE(ended1->load());
  EXPECT_EQ(reaper->pending(), 1u);
  *open1 = true;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (reaper->pending() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reaper->pending(), 0u);
  EXPECT_TRUE(ended1->load());

  reaper->adopt(held(open2, ended2));
  std::thread opener([open2] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *open2 = true;
  });
  reaper.reset();
  EXPECT_TRUE(ended2->load());  // joined, not left running
  opener.join();
}

}  // namespace
}  // namespace vornalith::toolkit
