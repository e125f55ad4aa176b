// The open map: following it, opening a shared map by its cloud id, committing local
// edits of a linked map into its replica and the cloud, and leaving it at exit.
// Threading: UI thread only.
#include <algorithm>
#include <utility>

#include "app/collab/collab.hpp"
#include "app/collab/internal.hpp"
#include "core/diff.hpp"
#include "core/versions.hpp"

namespace vornalith::collab {

namespace {

// Only owners and editors write; any other role (a newer or unknown one included) reads.
bool writer(const CloudLink& link) { return link.role == "owner" || link.role == "editor"; }

}  // namespace

void Collab::set_open(MindMap* map) {
  const std::optional<std::string> id = map && map->cloud ? std::optional(map->cloud->id) : std::nullopt;
  const std::optional<std::uint64_t> local = map ? std::optional(map->id) : std::nullopt;
  if (local != open_local_) {
    open_local_ = local;
    const bool chain_asked = std::exchange(chain_asked_, std::nullopt) == local;
    // Opening a linked map reads the role the server holds: an owner may have changed it
    // while the local copy kept the old one. One whose access was withdrawn runs the open
    // chain, unless the open that led here already asked for it.
    if (id && signed_in()) {
      if (withdrawn(*id)) {
        if (!chain_asked) cloud.open(*id);
      } else {
        cloud.check_role(*id);
      }
    }
  }
  if (followed) {
    if (id && *followed == *id) return;
    const std::string old = std::move(*followed);
    followed.reset();
    cloud.unfollow(old);
    peers.erase(old);
    people_here.erase(old);
    peers_changed.erase(old);
  }
  // A map whose access was withdrawn is not followed again until it is opened again.
  if (!id || withdrawn(*id)) return;
  Replica& replica = ensure_replica(map->id);
  if (unbuilt_.erase(map->id)) {
    // A replica read from the store has no record of what it last built, so its first
    // commit could not tell a local removal from a topic it never saw. Building it over
    // the library map first gives it one; what the replica holds beyond the map (written
    // by others before the last run ended) reaches the editor as a remote change.
    MindMap rebuilt = replica.build(*map, lookup());
    Patch patch = diff::diff(*map, rebuilt);
    if (!patch.empty()) {
      *map = std::move(rebuilt);
      later_.emplace_back(Note::RemoteChange{std::move(patch), std::nullopt, map->id});
      bridge_->request(0);  // the next tick hands it over
    }
  }
  map->device = device & kMaxDevice;
  // The open map follows the user's own member record too: a role changed or taken away
  // reaches the editor while nothing is written.
  cloud.follow_with_role(*id);
  followed = *id;
}

std::optional<std::uint64_t> Collab::open_cloud(const std::vector<MindMap>& maps, const std::string& cloud_id) {
  for (const MindMap& map : maps)
    if (map.cloud && map.cloud->id == cloud_id) {
      if (signed_in()) {
        cloud.open(cloud_id);
        chain_asked_ = map.id;
      }
      return map.id;
    }
  if (signed_in()) {
    cloud.open(cloud_id);
  } else {
    waiting = cloud_id;
  }
  return std::nullopt;
}

void Collab::commit_edit(const MindMap& map) {
  if (!map.cloud || !writer(*map.cloud)) return;
  Replica& replica = ensure_replica(map.id);
  EntryMap written = replica.commit(map, [](std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); });
  if (withdrawn(map.cloud->id)) {
    // Access withdrawn: nothing goes out, but the edit still goes into the replica. Every
    // build over the map (the first after a restart, each one after joining again) makes
    // the map what the replica holds, so an edit left out of it would vanish there
    // without a word. Kept, it stays in the local copy, and once the user is a member
    // again the full document's reconcile sends it, as it does offline edits.
    if (written.empty()) return;
    dirty.insert(map.id);
    if (!reserve(map.id, replica.lamport())) {
      EntryMap& out = held_[map.id];
      for (auto& [key, entry] : written) out.insert_or_assign(key, std::move(entry));
    }
    return;
  }
  if (written.empty() && !held_.contains(map.id)) return;
  upload_assets(map, nullptr);
  if (!written.empty()) dirty.insert(map.id);
  EntryMap& out = held_[map.id];
  for (auto& [key, entry] : written) out.insert_or_assign(key, std::move(entry));
  // No stamp leaves above the stored ceiling: without it, a run that ends before the
  // replica is saved would stamp its next edits with counters already sent.
  if (!reserve(map.id, replica.lamport())) return;
  cloud.push(map.cloud->id, out);
  held_.erase(map.id);
  // The entries leave with the client's next send: wake the frame then rather than at
  // the next routine repaint.
  if (const auto f = cloud.follows.find(map.cloud->id); f != cloud.follows.end()) {
    bridge_->request(std::max<double>(f->second.doc_sent + cloud::kDocSendInterval - cloud.now(), 0.0));
  }
}

void Collab::upload_assets(const MindMap& map, const std::set<std::string>* only) {
  for (const auto& [asset_id, asset] : map.assets) {
    if (!asset) continue;
    std::string hash = versions::asset_hash(asset->data);
    if (only && !only->contains(hash)) continue;
    if (!cloud_hashes.emplace(map.cloud->id, hash).second) continue;
    assets.insert_or_assign(hash, asset);
    cloud.upload_asset(map.cloud->id, hash, asset);
  }
}

void Collab::on_role(const cloud::CloudEvent::Role& event, Library& library) {
  for (MindMap& map : library.maps) {
    if (!map.cloud || map.cloud->id != event.map) continue;
    if (map.cloud->role == event.role || map.cloud->role == "owner") return;
    const bool wrote = writer(*map.cloud);
    map.cloud->role = event.role;
    role_changed(map, wrote);
    return;
  }
}

void Collab::role_changed(const MindMap& map, bool wrote) {
  const std::string& id = map.cloud->id;
  if (!writer(*map.cloud)) {
    // What is queued would be refused: it stays in the local copy, unsent.
    if (const auto f = cloud.follows.find(id); f != cloud.follows.end()) f->second.outgoing.clear();
    held_.erase(map.id);
  } else if (!wrote && followed == id) {
    // Made a writer: what was kept unsent while reading only (edits refused at the
    // demotion) goes up with the reconcile of a fresh document, not at the stream's next
    // reopening half a minute later.
    cloud.reload_doc(id);
  }
}

void Collab::leave_at_exit() {
  // The client leaves every map it holds a follow record of: the open one, and any whose
  // entries were queued without a follow (they go out too).
  drop_followed();
  (void)cloud.leave_at_exit(cloud::kLeaveAtExitWait);
}

void Collab::drop_followed() {
  if (!followed) return;
  peers.erase(*followed);
  people_here.erase(*followed);
  peers_changed.erase(*followed);
  followed.reset();
}

}  // namespace vornalith::collab
