// Saving: the shell calls `VornalithApp::save` once a second has passed after a frame,
// and at exit. While anything is unsaved the shell's wait ends for that save by itself
// (`save_wanted`), so a change made while no input comes (an import, a remote change)
// still reaches the disk within about a second. A save writes the hub's dirty sync state,
// every map that differs from its last written copy, deletes the records of maps that
// left the library (with their versions and sync record), writes the version indexes
// still pending, collects the asset blobs nothing refers to once after each namespace
// load, and stores the two display flags in the app-state file.
//
// Map records are serialised and written off the UI thread (the executable's choice,
// `AppOptions::save_on_worker`): a save hands each changed map to the namespace's record
// writer as a copy (its topic table's chunks shared, so the copy costs a few reference
// counts), one job per map at a time, the latest copy replacing one still waiting. The
// worker wakes the frame when a record landed, and the save that follows takes the
// outcomes: only then does a map count as written, and only a save that finds every map
// written clears `unsaved_since` (the badge's "Saved"). A map is not deleted while its
// record is on its way, nor are blobs collected (that runs on workers of its own: see
// `collect_garbage`). The last save, a namespace switch and a
// held close wait for the records under way, then write what is left in place.
//
// The library counts as saved only when the store says so: the map saver reports
// whether every changed map and every deletion reached the disk, the version book
// whether every index did. Otherwise `unsaved_since` stays set, the frame keeps asking
// for repaints, and the next save tries what is pending again. The same holds for a
// namespace left behind by a switch whose save failed: every save writes it again until
// all of it is stored.
//
// A map that left the library (Delete forever) is freed off the UI thread when large: once
// its record is deleted, the saver's last written copy may alone hold its topics.
//
// A failed save is never silent: each is logged with the store's reason (never a map's
// text), and one notice over either screen says so until a save writes everything; a
// window closed meanwhile is held open once to say so. A save that only waits for
// replica writes under way is no failure: it leaves the library unsaved, and the next
// save completes it.
//
// Shared maps: their sync replicas are written first, on the hub's writer thread, and a
// map record never goes further than its stored replica: while a replica's newest state
// is on its way, its map's record takes the map as of the newest replica that reached
// the store (the hub's `held_maps`). A crash at any moment so leaves a replica that holds
// every edit of its map's record, and the rebuild from it at the next start loses none.
// Closing the window waits for the writes under way, so the last save writes every map
// as it is.
// Threading: UI thread only; the app-state file is written by the shell's writer thread,
// the sync replicas by the hub's writer thread, the map records by the record writer's
// worker (each through a store handle of its own).
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/app/app.hpp"
#include "app/store/writer.hpp"

namespace vornalith {

namespace {

// Writes one namespace's library into its store: the maps that changed, the deletion of
// maps that left it with their versions and sync records, and the version indexes still
// pending. `complete` when the maps, the deletions and the indexes all reached the store.
// `hub`, for the current namespace, forgets a map that left before its sync record is
// deleted, so that no replica write under way lands after the deletion.
store::SaveResult write_library(const store::Kv& kv, store::MapSaver& saver, store::VersionBook& versions,
                                std::span<const MindMap> maps, collab::Collab* hub, store::MapWriter* writer) {
  store::SaveResult result = saver.save(kv, maps, writer);
  // A map that left the library takes its versions and sync state with it. These are
  // not the user's work: a file that could not be deleted is only left behind, and does
  // not keep the library from counting as saved.
  for (const std::uint64_t id : result.removed) {
    if (hub) hub->forget_map(id);
    (void)versions.delete_map(id);
    (void)kv.remove("sync/" + std::to_string(id));
  }
  if (!versions.flush()) {
    result.complete = false;
    result.under_way = false;  // a failure, whatever else is on its way
  }
  if (!result.complete && result.error.empty() && !result.under_way) result.error = "unknown error";
  return result;
}

// A handle of its own over the store's folder for the hub's writer thread (a handle is
// never shared between threads); none for a store in memory, which the hub then writes
// on this thread.
std::optional<store::Kv> writer_store(const std::optional<std::filesystem::path>& folder, const store::Kv& store,
                                      bool in_memory) {
  if (!folder || in_memory) return std::nullopt;
  return store::Kv::with(store::Backend::Dir{*folder}, store.max_value()).namespaced(store.prefix());
}

// While it lives, each map the hub holds back stands in the library in place of the live
// map (swapped, not copied): the held copy of the hub, or the map's last written copy so
// that its record stays as it is. A held map with neither (new this run, nothing stored
// of it) is written as it is.
class HeldMaps {
 public:
  HeldMaps(std::vector<MindMap>& maps, const collab::Collab& hub, const store::MapSaver& saver) {
    for (const auto& held : hub.held_maps()) {
      // Named apart from the pair: a lambda may not capture a structured binding (C++20
      // allows it, but clang before 16 refuses it).
      const auto id = held.first;
      const auto live = std::find_if(maps.begin(), maps.end(), [id](const MindMap& m) { return m.id == id; });
      if (live == maps.end()) continue;
      const MindMap* stand = held.second;
      if (!stand)
        if (const auto last = saver.last.find(id); last != saver.last.end()) stand = &last->second;
      if (!stand) continue;
      swapped_.emplace_back(&*live, *stand);
      std::swap(*live, swapped_.back().second);
    }
  }
  ~HeldMaps() {
    for (auto& [live, map] : swapped_) std::swap(*live, map);
  }
  HeldMaps(const HeldMaps&) = delete;
  HeldMaps& operator=(const HeldMaps&) = delete;

 private:
  std::vector<std::pair<MindMap*, MindMap>> swapped_;
};

}  // namespace

bool VornalithApp::save_maps(bool wait) {
  // While a load runs the saver knows only the maps read so far: it writes those that
  // changed and never touches a record it has not read.
  last_save_error.clear();
  const bool earlier = save_left_behind();
  return save_namespace(wait) && earlier;
}

store::MapWriter& VornalithApp::writer() {
  if (!writer_) {
    // The worker writes through a handle of its own; a store in memory (and a test that
    // wants its saves done when they return) is written in place.
    std::optional<store::Kv> own;
    if (options_.save_on_worker) own = writer_store(store_folder, store, ns.kind() == Namespace::Kind::None);
    writer_ = own ? store::MapWriter::on_worker(
                        std::move(*own), [repaint = repaint_] { repaint.request(); }, records_first_)
                  : store::MapWriter::in_place(store);
  }
  return *writer_;
}

bool VornalithApp::save_namespace(bool wait) {
  // The sync replicas go first: a replica that did not reach the store keeps the library
  // unsaved, so the next save writes it again.
  const collab::ReplicaSave synced = collab.save(
      library.maps, writer_store(store_folder, store, ns.kind() == Namespace::Kind::None));
  if (synced.failed) last_save_error = "the shared maps' sync state could not be written";
  // A save that must be whole when it returns (the last one, a switch, a held close)
  // lets the records under way land, then writes what is left in place.
  std::string landed_error;
  if (wait && writer_) (void)saver.finish(store, *writer_, landed_error);
  // So does a version on its way: it is recorded, and its index written, in this store.
  if (wait) versions->finish();
  store::SaveResult result;
  {
    const HeldMaps held(library.maps, collab, saver);
    result = write_library(store, saver, *versions, library.maps, &collab, wait ? nullptr : &writer());
  }
  free_released(std::move(result.released));
  collect_garbage(wait);
  if (!result.complete && !result.error.empty()) last_save_error = result.error;
  return result.complete && synced.stored;
}

// Blobs nothing refers to are collected once after each namespace load, in steps that
// each wait for the one before: the snapshots no index names (the process ended between
// the two writes) go first, so that the blobs only they named go with them; then the
// blobs are collected; then the handle forgets those it deleted. Reading every record
// and snapshot takes seconds in a large library: both run on workers (the book's, and a
// collector with a handle of its own) when the store is on disk, and the saves in
// between only look whether they are done. A hash handed to a write meanwhile keeps its
// blob (see store::collect_garbage). A save that must be whole (a switch, the exit)
// starts none on a worker and cancels one under way, which then deletes nothing more;
// the next load collects again.
void VornalithApp::collect_garbage(bool wait) {
  if (wait) sweep_started_ = false;
  if (collector_) {
    if (wait) {
      collector_.reset();
      return;
    }
    std::optional<store::Collection> collected = collector_->take();
    if (!collected) return;
    collector_.reset();
    finish_collection(std::move(*collected));
    return;
  }
  // Collection must not meet a record or a version on its way: its blobs may be new.
  if (!collect_pending || !saver.pending.empty() || versions->under_way()) return;
  const bool on_worker = options_.save_on_worker && store_folder && ns.kind() != Namespace::Kind::None;
  if (on_worker && wait) return;
  if (!sweep_started_) {
    (void)versions->collect_unnamed(garbage_of);
    sweep_started_ = true;
  }
  if (versions->sweeping()) return;
  collect_pending = false;
  sweep_started_ = false;
  if (!on_worker) {
    finish_collection(store::collect_garbage(store, garbage_of, &garbage_known));
    return;
  }
  collector_ = std::make_unique<store::Collector>(store.collector(), std::move(garbage_of), std::move(garbage_known),
                                                  [repaint = repaint_] { repaint.request(); });
  garbage_of.clear();
  garbage_known.clear();
}

void VornalithApp::finish_collection(store::Collection collected) {
  // The deleted blobs are stored again when a map next names them.
  for (const std::string& hash : collected.forgotten) store.forget_written(hash);
  if (!collected.deleted) spdlog::warn("store: unused blobs were not collected: {}", collected.stopped);
  garbage_of.clear();
  garbage_known.clear();
}

bool VornalithApp::save_left_behind() {
  // The hub follows the current store only; what it held for a namespace left behind it
  // wrote when the store switched.
  std::erase_if(left_behind, [&](LeftBehind& old) {
    store::SaveResult result =
        write_library(old.store, old.saver, *old.versions, old.library.maps, nullptr, nullptr);
    free_released(std::move(result.released));
    if (!result.complete) last_save_error = result.error;
    return result.complete;
  });
  return left_behind.empty();
}

void VornalithApp::free_released(std::vector<MindMap> maps) {
  std::erase_if(freeing_, [](const auto& job) { return job->ended(); });
  std::size_t topics = 0;
  for (const MindMap& map : maps) topics += map.nodes.size();
  if (topics <= editor::kBranchAtOnceTopics) return;  // freed here, as `maps` goes
  freeing_.push_back(std::make_unique<toolkit::Job<bool>>(
      [gone = std::make_shared<std::vector<MindMap>>(std::move(maps))](const std::atomic<bool>&) mutable {
        gone.reset();
        return true;
      },
      toolkit::RepaintHandle()));
}

void VornalithApp::save(toolkit::app_state::Store& storage, bool last) {
  // A copy whose library another copy owns writes nothing at all, not even the flags.
  if (in_use) return;
  // The close is a way out of the editor like any other: what was typed into a topic is
  // kept as Return would keep it, and every change under way lands.
  if (last) (void)leave_editor(WayOut::Close);
  const bool was_unsaved = unsaved_since.has_value();
  const bool was_failing = save_failure.has_value();
  const bool complete = save_maps(last);
  // A complete save wrote every library map, the legacy maps added at the load with them.
  if (complete && !legacy_ids.empty()) {
    legacy_ids.clear();
    legacy_taken = true;
  }
  if (legacy_taken && legacy) {
    legacy.reset();
    storage.remove("vornalith-library");
  }
  storage.set("vornalith-dark", dark ? "true" : "false");
  storage.set("vornalith-grid", grid ? "true" : "false");
  storage.flush();
  // Only waiting for replica writes under way is not a failure: the next save completes.
  if (complete || !last_save_error.empty()) note_save(complete);
  if (complete) unsaved_since.reset();
  // The badge and the notice show what this save found: the frame that shows it comes
  // now, not with the next input.
  if (was_unsaved != unsaved_since.has_value() || was_failing != save_failure.has_value()) repaint_.request();
}

toolkit::shell::SaveWanted VornalithApp::save_wanted() const {
  using toolkit::shell::SaveWanted;
  if (in_use) return SaveWanted::No;
  // Records landed: the save that finds them written is due at once, so the badge says
  // so as soon as it is true. A failure waits for the interval, as every retry does.
  if (writer_ && writer_->landed()) return SaveWanted::Now;
  if (unsaved_since || !left_behind.empty() || !saver.pending.empty()) return SaveWanted::Later;
  return SaveWanted::No;
}

void VornalithApp::note_save(bool complete) {
  if (complete) {
    if (save_failure) spdlog::info("store: saving works again");
    save_failure.reset();
    close_held = false;
    return;
  }
  std::string reason = last_save_error.empty() ? std::string("unknown error") : last_save_error;
  spdlog::error("store: could not save the changes: {}", reason);
  save_failure = std::move(reason);
}

bool VornalithApp::hold_close() {
  // The replica writes under way land first, so the last save writes every map as it is.
  collab.settle();
  if (close_held || !unsaved_since || !save_failure) return false;
  // One more try, as the shell's own last save would.
  if (save_maps(true)) return false;
  close_held = true;
  spdlog::error("store: the window is closing with changes that could not be saved: {}", *save_failure);
  return true;
}

std::string save_failure_notice(std::string_view reason, bool close_held) {
  std::string text(reason);
  // The system's words begin a sentence ("No space left on device"); here they follow a colon.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  if (close_held) return "Couldn't save your changes: " + text + ". Close the window again to quit without them.";
  return "Couldn't save your changes: " + text + ". Vornalith keeps trying.";
}

}  // namespace vornalith
