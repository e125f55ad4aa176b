// Saving: the shell calls `VornalithApp::save` once a second has passed after a frame
// and at exit. A save writes the hub's dirty sync state, every map that differs from its
// last written copy, deletes the records of maps that left the library (with their
// versions and sync record), writes the version indexes still pending, collects the
// asset blobs nothing refers to once after each namespace load, and stores the two
// display flags in the app-state file.
//
// The library counts as saved only when the store says so: the map saver reports
// whether every changed map and every deletion reached the disk, the version book
// whether every index did. Otherwise `unsaved_since` stays set, the frame keeps asking
// for repaints, and the next save tries what is pending again. The same holds for a
// namespace left behind by a switch whose save failed: every save writes it again until
// all of it is stored.
// Threading: UI thread only; the app-state file is written by the shell's writer thread.
#include <algorithm>
#include <span>
#include <string>

#include "app/app/app.hpp"

namespace vornalith {

namespace {

// Writes one namespace's library into its store: the maps that changed, the deletion of
// maps that left it with their versions and sync records, and the version indexes still
// pending. `complete` when the maps, the deletions and the indexes all reached the store.
store::SaveResult write_library(const store::Kv& kv, store::MapSaver& saver, store::VersionBook& versions,
                                std::span<const MindMap> maps) {
  store::SaveResult result = saver.save(kv, maps);
  // A map that left the library takes its versions and sync state with it. These are
  // not the user's work: a file that could not be deleted is only left behind, and does
  // not keep the library from counting as saved.
  for (const std::uint64_t id : result.removed) {
    (void)versions.delete_map(id);
    (void)kv.remove("sync/" + std::to_string(id));
  }
  if (!versions.flush()) result.complete = false;
  return result;
}

}  // namespace

bool VornalithApp::save_maps() {
  if (loading) return false;
  const bool earlier = save_left_behind();
  return save_namespace() && earlier;
}

bool VornalithApp::save_namespace() {
  collab.save();
  const store::SaveResult result = write_library(store, saver, *versions, library.maps);
  for (const std::uint64_t id : result.removed) collab.forget_map(id);
  if (collect_pending) {
    collect_pending = false;
    (void)store::collect_garbage(store, garbage_of);
    garbage_of.clear();
  }
  return result.complete;
}

bool VornalithApp::save_left_behind() {
  // The hub follows the current store only; what it held for a namespace left behind it
  // wrote when the store switched.
  std::erase_if(left_behind, [](LeftBehind& old) {
    return write_library(old.store, old.saver, *old.versions, old.library.maps).complete;
  });
  return left_behind.empty();
}

void VornalithApp::save(toolkit::app_state::Store& storage) {
  if (loading) return;
  const bool complete = save_maps();
  if (legacy_taken && legacy) {
    legacy.reset();
    storage.remove("vornalith-library");
  }
  storage.set("vornalith-dark", dark ? "true" : "false");
  storage.set("vornalith-grid", grid ? "true" : "false");
  storage.flush();
  if (complete) unsaved_since.reset();
}

}  // namespace vornalith
