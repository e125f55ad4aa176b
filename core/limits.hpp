// Bounds on what the application accepts from outside, stated once so that every reader
// of the same data refuses at the same size.
// Threading: constants.
#pragma once

#include <cstddef>

namespace vornalith {

// The largest map text the application reads or writes: a stored map record, a version
// snapshot once inflated, an imported or opened file. Far above any map a person builds
// (a 100,000-topic map with notes is some 30 MB), and low enough that a hostile file
// cannot make the app hold gigabytes.
inline constexpr std::size_t kMaxMapBytes = std::size_t{256} << 20;

}  // namespace vornalith
