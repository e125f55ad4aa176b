// Bounds on what the application accepts from outside, stated once so that every reader
// of the same data refuses at the same size, and no writer stores what its reader would
// refuse.
// Threading: constants.
#pragma once

#include <cstddef>

namespace vornalith {

// The largest map text the application writes and reads back: a stored map record, a
// version snapshot once inflated (the same text: a snapshot is a record without the
// references kept for unreadable blobs, so it is never the larger), any value of the
// local store. The store refuses to write a value above it, and a map above it is not
// saved: the save notice says so. Readers refuse above it, so what was written always
// reads back.
//
// Chosen from what the machine holds while a map of this size is saved and read: the
// record's text, the map as a model (about as large again), the inflated snapshot of its
// version base and the compressed one, some four times the limit at the peak, which a
// machine of 8 GB still holds. A 1,000,000-topic map with short texts is some 513 MB,
// well within it; a hostile file cannot make the app hold much more.
inline constexpr std::size_t kMaxMapBytes = std::size_t{1} << 30;

}  // namespace vornalith
