// Reads of stored data, told to whoever watches them. The frame must never wait on the
// size of a map or of its history: the store reports each value it reads and each
// snapshot it inflates here, and test builds install a watcher that finds such work on
// the UI thread (tests/support/harness.hpp counts it per frame). The product installs
// none; a read then costs one atomic load more.
// Invariants: the watcher is a plain function, installed before any thread reads and
// left in place (a test binary installs it once); it runs on the reading thread.
// Threading: `note` from any thread; `install` before the reads it should see.
#pragma once

#include <cstddef>
#include <string_view>

namespace vornalith::toolkit::read_watch {

// Told the bytes of one read and what was read ("value", "snapshot text").
using Watcher = void (*)(std::size_t bytes, std::string_view what);

// Makes `watcher` the one told of every read from now on (null: none).
void install(Watcher watcher);

// Tells the watcher, if any, of a read of `bytes` bytes.
void note(std::size_t bytes, std::string_view what);

}  // namespace vornalith::toolkit::read_watch
