// Fault injection for tests of writers that must survive a failed write.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace vornalith::testing {

// Runs `body` with the process's file-size limit at `limit` bytes: a write beyond it fails
// with EFBIG (the signal that would stop the process is ignored meanwhile). Works as root,
// where permission bits would not stop a write.
template <class Body>
void with_file_size_limit(rlim_t limit, Body body) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  body();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
}

}  // namespace vornalith::testing
