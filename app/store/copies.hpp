// How a map becomes a new library map, and how a stored version comes back into the map
// it belongs to. Both decide which fields follow the copy and which stay with the map.
//
// A copy is a new, unshared map: it never keeps the original's cloud link or device
// prefix. Were it to keep the link, two library maps would follow one cloud map, each
// would push its own edits into it and each would take the other's remote changes
// against a different local history: they diverge without anyone noticing.
// A restored version stays the map it is restored into: same id, library flags and cloud
// link. The snapshot's link is whatever the map had back then: none (which would quietly
// unshare the map) or an old cloud map (which would relink it behind its members' backs).
//
// Threading: pure functions on values; UI thread in practice.
#pragma once

#include <cstdint>

#include "core/library.hpp"
#include "core/model.hpp"

namespace vornalith::app {

// The map as a copy that may enter the library as a map of its own: the cloud link and
// the device prefix are dropped; every other field stays as carried (the id is set when
// the copy is added).
[[nodiscard]] MindMap unshared_copy(MindMap map);

// Adds `map` to the library as a new map (duplicate, import, "Copy as new map"): it
// becomes an unshared copy with a new id taken by `Library::take_id`, and is appended.
// Returns the new id.
std::uint64_t add_copy(Library& library, MindMap map);

// The map that restoring `snapshot` into `current` leaves: the snapshot's content
// (title, topics, connections, assets, layout, modified time) with the current map's id,
// creation time, favourite and trash flags, cloud link and device prefix, and the larger
// of the two topic counters, so topics created after the restore never reuse an id.
[[nodiscard]] MindMap restored(const MindMap& current, const MindMap& snapshot);

}  // namespace vornalith::app
