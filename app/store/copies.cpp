// Copies and restores of maps: which fields stay with a map and which follow the copy.
// Threading: pure; UI thread in practice.
#include "app/store/copies.hpp"

#include <algorithm>
#include <utility>

namespace vornalith::app {

MindMap unshared_copy(MindMap map) {
  map.cloud.reset();
  map.device = 0;
  return map;
}

std::uint64_t add_copy(Library& library, MindMap map) {
  MindMap copy = unshared_copy(std::move(map));
  copy.id = library.take_id();
  const std::uint64_t id = copy.id;
  library.maps.push_back(std::move(copy));
  return id;
}

MindMap restored(const MindMap& current, const MindMap& snapshot) {
  MindMap result = snapshot;
  result.id = current.id;
  result.created = current.created;
  result.favorite = current.favorite;
  result.trashed = current.trashed;
  result.next_id = std::max(current.next_id, snapshot.next_id);
  result.cloud = current.cloud;
  result.device = current.device;
  return result;
}

}  // namespace vornalith::app
