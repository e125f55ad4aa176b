// Maps built from sync entries: a shared map opened, the document entries of the followed
// map merged and rebuilt, downloaded assets attached, and the previews of invitations.
// Threading: UI thread only.
#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/cloud/rtdb.hpp"
#include "app/collab/collab.hpp"
#include "app/collab/internal.hpp"
#include "core/diff.hpp"

namespace vornalith::collab {

namespace {

MindMap* linked_map(Library& library, const std::string& cloud_id) {
  const auto it = std::find_if(library.maps.begin(), library.maps.end(),
                               [&](const MindMap& m) { return m.cloud && m.cloud->id == cloud_id; });
  return it == library.maps.end() ? nullptr : &*it;
}

// Any role but owner and editor only reads, so nothing of its replica goes back up.
bool reads_only(const CloudLink& link) { return link.role != "owner" && link.role != "editor"; }

// The device that wrote most of the entries, other than `own`; a tie goes to the larger
// number. None when every entry is our own.
std::optional<std::uint64_t> writer_of(const EntryMap& entries, std::uint64_t own) {
  std::map<std::uint64_t, std::size_t> per_device;
  for (const auto& [key, entry] : entries)
    if (entry.c.device != own) ++per_device[entry.c.device];
  std::optional<std::uint64_t> writer;
  std::size_t most = 0;
  for (const auto& [d, count] : per_device)
    if (count >= most) {  // ascending devices: a tie goes to the larger one
      most = count;
      writer = d;
    }
  return writer;
}

// The content hashes the asset entries ("a/{id}") among `entries` name.
std::set<std::string> asset_hashes_in(const EntryMap& entries) {
  std::set<std::string> out;
  for (auto it = entries.lower_bound("a/"); it != entries.end() && it->first.starts_with("a/"); ++it)
    if (const std::string* hash = it->second.v.as_string()) out.insert(*hash);
  return out;
}

}  // namespace

namespace {

// The freeing thread and its queue: one per process, started when entries come and ended
// when none is left, joined by the next start or by `join_freeing`.
struct Freeing {
  std::mutex mutex;
  std::deque<std::shared_ptr<const void>> queue;  // Guarded by mutex.
  bool running = false;        // Guarded by mutex: the thread is taking from `queue`.
  std::mutex thread_mutex;     // Taken before `mutex` where both are held.
  std::thread thread;          // Guarded by thread_mutex.
  // Only a process that never let a hub go gets here with a thread: it ends by itself.
  ~Freeing() {
    if (thread.joinable()) thread.join();
  }
};

Freeing& freeing() {
  static Freeing f;
  return f;
}

void free_queued(Freeing& f) {
  for (;;) {
    std::shared_ptr<const void> next;
    {
      const std::lock_guard lock(f.mutex);
      if (f.queue.empty()) {
        f.running = false;
        return;
      }
      next = std::move(f.queue.front());
      f.queue.pop_front();
    }
    next.reset();  // freed here, outside the lock (or by whoever still holds it)
  }
}

}  // namespace

void detail::free_entries(EntryMap&& entries) {
  if (entries.size() < kFreeApartEntries) {
    EntryMap().swap(entries);
    return;
  }
  free_apart(std::make_shared<const EntryMap>(std::move(entries)));
}

void free_apart(std::shared_ptr<const void> what) {
  if (!what) return;
  Freeing& f = freeing();
  const std::lock_guard thread_lock(f.thread_mutex);
  {
    const std::lock_guard lock(f.mutex);
    f.queue.push_back(std::move(what));
    if (f.running) return;
    f.running = true;
  }
  // The last thread let go of `running` as its final step: joining it costs nothing.
  if (f.thread.joinable()) f.thread.join();
  try {
    f.thread = std::thread([&f] { free_queued(f); });
  } catch (const std::system_error&) {
    free_queued(f);  // no thread to spare: freed here
  }
}

void detail::join_freeing() {
  Freeing& f = freeing();
  const std::lock_guard thread_lock(f.thread_mutex);
  if (f.thread.joinable()) f.thread.join();
}

MindMap preview_map(Replica& replica, std::string title, UnixSeconds now) {
  const MindMap base = MindMap::create(0, std::move(title), now);
  return replica.build(base, [](std::string_view) { return AssetHandle{}; });
}

void Collab::on_opened(cloud::CloudEvent::Opened event, Library& library, UnixSeconds now, std::vector<Note>& notes) {
  const std::string& cloud_id = event.link.id;
  std::uint64_t local = 0;
  if (const MindMap* linked = linked_map(library, cloud_id)) {
    local = linked->id;
  } else {
    local = library.take_id();
    Replica replica(device);
    replica.load(std::move(event.entries));
    MindMap base = MindMap::create(local, std::move(event.title), now);
    base.cloud = event.link;
    MindMap map = replica.build(base, lookup());
    map.cloud = event.link;
    fetch_missing(replica, map.assets, cloud_id);
    replicas.insert_or_assign(local, std::move(replica));
    unbuilt_.erase(local);
    dirty.insert(local);
    library.maps.push_back(std::move(map));
  }
  std::erase_if(invites, [&](const cloud::Invite& invite) { return invite.map == cloud_id; });
  for (MindMap& map : library.maps)
    if (map.id == local) {
      const bool wrote = map.cloud && !reads_only(*map.cloud);
      map.cloud = event.link;
      if (wrote != !reads_only(event.link)) role_changed(map, wrote);
      break;
    }
  // A linked map that is open already (opened at once from its local copy while the
  // chain ran behind it) stays as it is: opening it again would reset its editor.
  if (open_local_ != local) notes.emplace_back(Note::OpenMap{local});
}

void Collab::on_doc_entries(const cloud::CloudEvent::DocEntries& event, Library& library, std::vector<Note>& notes) {
  MindMap* map = linked_map(library, event.map);
  if (!map) return;
  const bool viewer = reads_only(*map->cloud);

  auto found = replicas.find(map->id);
  if (found == replicas.end()) found = replicas.emplace(map->id, Replica(device)).first;
  Replica& replica = found->second;
  if (event.full_put) {
    // The whole document comes again each time the stream reopens, mostly as the replica
    // holds it: equal fingerprints tell that without a walk over both.
    Replica::SnapshotMerge merged;
    if (!event.fingerprint || *event.fingerprint != replica.fingerprint()) merged = replica.merge_snapshot(event.entries);
    // What the server lost or holds older goes back up, unless this user only reads;
    // its stamps are already below the ceiling (they left or were reserved before).
    if (!merged.ours.empty() && !viewer && !withdrawn(event.map)) {
      cloud.push(event.map, merged.ours);
      // An image added while the access was withdrawn was kept out of storage then: its
      // contents go up with the entry that names it, or the others would wait for them
      // until this user's next edit.
      const std::set<std::string> named = asset_hashes_in(merged.ours);
      if (!named.empty()) upload_assets(*map, &named);
    }
    // When it brought nothing and the map is what the entries build, the build would give
    // the map back and the difference would be empty.
    if (!merged.taken && !unbuilt_.contains(map->id) && replica.current(*map, lookup())) {
      fetch_missing(replica, map->assets, event.map);
      dirty.insert(map->id);
      return;
    }
  } else {
    // The stream tells what the server now holds under each key. When two participants'
    // writes of one key cross, the older can reach the server last; then the newer entry
    // held here goes back up, or whoever opens the map later would build the older value.
    // Entries still waiting for their stamps' reservation leave with it instead.
    const auto held = held_.find(map->id);
    EntryMap newer;
    for (const auto& [key, entry] : event.entries) {
      const Entry* mine = replica.find(key);
      if (mine && entry.c < mine->c && (held == held_.end() || !held->second.contains(key)))
        newer.emplace(key, *mine);
    }
    const bool stored = replica.merge(event.entries);
    if (!newer.empty() && !viewer && !withdrawn(event.map)) cloud.push(event.map, newer);
    if (!stored) return;
  }
  const bool unbuilt = unbuilt_.erase(map->id) > 0;

  // Most events change a few topics' values: those alone are read again, in place. The
  // copy shares every topic it does not change, so the difference below walks past them.
  MindMap before = *map;
  const bool touched_only = !unbuilt && replica.rebuild_touched(*map, lookup());
  if (!touched_only) *map = replica.build(before, lookup());
  Patch patch = diff::diff(before, *map);
  RemoteEdit edit{.device = patch.empty() ? std::nullopt : writer_of(event.entries, device), .removed = {}};
  for (const auto& [id, change] : patch.nodes) {
    if (change.kind() != NodeChange::Kind::Removed) continue;
    if (const Node* node = before.node(id)) edit.removed.emplace(id, node->text);
  }
  fetch_missing(replica, map->assets, event.map);
  dirty.insert(map->id);
  if (!patch.empty()) notes.emplace_back(Note::RemoteChange{std::move(patch), std::move(edit), map->id});
}

void Collab::on_asset_loaded(const cloud::CloudEvent::AssetLoaded& event, Library& library,
                             std::vector<Note>& notes) {
  cloud_hashes.emplace(event.map, event.hash);
  assets.insert_or_assign(event.hash, event.asset);
  for (MindMap& map : library.maps) {
    if (!map.cloud) continue;
    const auto found = replicas.find(map.id);
    if (found == replicas.end()) continue;
    Patch patch;
    for (const auto& [id, hash] : found->second.asset_hashes()) {
      if (map.assets.contains(id)) continue;
      const auto asset = assets.find(hash);
      if (asset == assets.end()) continue;
      map.assets.emplace(id, asset->second);
      patch.assets.emplace(id, asset->second);
    }
    if (!patch.assets.empty()) notes.emplace_back(Note::RemoteChange{std::move(patch), std::nullopt, map.id});
  }
}

// [SECTION] Previews of invitations

bool Collab::preview_in_flight(const std::string& map) const {
  return std::any_of(cloud.ops.begin(), cloud.ops.end(), [&](const auto& entry) {
    const auto* k = std::get_if<cloud::Op::PreviewDoc>(&entry.second.kind);
    return k && k->map == map;
  });
}

void Collab::ask_previews(toolkit::Context& ctx) {
  // Anyone who owns a map may invite any address, in any number: previews are made for
  // the cards in view and a few beside them, never for every invitation, and those that
  // left that span are let go.
  const std::size_t from = std::min(invites.size(), previews_shown_.first - std::min(previews_shown_.first, kPreviewsBeside));
  const std::size_t to = std::min(invites.size(), std::max(previews_shown_.second, from) + kPreviewsBeside);
  const auto wanted = [&](const std::string& map) {
    return std::any_of(invites.begin() + static_cast<std::ptrdiff_t>(from),
                       invites.begin() + static_cast<std::ptrdiff_t>(to),
                       [&](const cloud::Invite& invite) { return invite.map == map; });
  };
  if (previews.size() + preview_asked_.size() > 2 * (to - from)) {
    std::erase_if(previews, [&](const auto& p) { return !wanted(p.first); });
    std::erase_if(preview_asked_, [&](const auto& p) { return !wanted(p.first); });
  }
  if (!signed_in() || !cloud.auth->session.email_verified || invites.empty()) return;
  const double t = ctx.time();
  std::optional<double> next_due;
  for (std::size_t i = from; i < to; ++i) {
    const cloud::Invite& invite = invites[i];
    auto [it, fresh] = preview_asked_.try_emplace(invite.map);
    PreviewAsk& ask = it->second;
    if (!fresh && !ask.failed) continue;  // asked, and answered or still waiting
    if (preview_in_flight(invite.map)) continue;
    if (!fresh && ask.due > t) {
      next_due = std::min(next_due.value_or(ask.due), ask.due);
      continue;
    }
    // A map id that is no database key would name another record; such an invitation
    // has no document to show.
    if (!cloud::rtdb::valid_key(invite.map)) {
      ask.failed = false;
      continue;
    }
    ask.failed = false;
    cloud.send(cloud::rtdb::get(cloud.endpoints, "maps/" + invite.map + "/doc", cloud.auth->id_token),
               cloud::Op::PreviewDoc{invite.map});
  }
  // An idle window draws no frames: wake it for the next retry.
  if (next_due) ctx.request_repaint_after(*next_due - t);
}

void Collab::preview_arrived(const std::string& map, std::optional<EntryMap> entries, UnixSeconds now,
                             double ui_time) {
  if (!entries) {
    // Asked again later: one failed read must not leave the card waiting all session.
    const auto it = preview_asked_.find(map);
    if (it == preview_asked_.end()) return;  // asked before a sign-out
    PreviewAsk& ask = it->second;
    ask.delay = ask.delay == 0 ? kPreviewFirstRetry : std::min(ask.delay * 2, kPreviewMaxRetry);
    ask.failed = true;
    ask.due = ui_time + ask.delay;
    return;
  }
  std::string title = "Shared map";
  for (const cloud::Invite& invite : invites)
    if (invite.map == map) {
      if (!invite.title.empty()) title = invite.title;
      break;
    }
  Replica replica(device);
  replica.load(std::move(*entries));
  previews.insert_or_assign(map, preview_map(replica, std::move(title), now));
}

}  // namespace vornalith::collab
