// Sync replicas in the store, their counter ceilings, and the assets a replica refers to.
//
// Counter ceilings: a replica reaches the store up to a second after its stamps left for
// the cloud, and a failed write or a crash in between would make the next run stamp its
// edits with counters the peers already hold from this device; equal stamps keep the
// peer's entry, so those edits would never reach anyone. Before a stamp leaves, its
// counter must be below the ceiling stored for the replica ("sync-ceiling/{id}"), raised
// in large steps so that this costs one small write per many edits; a replica read (or
// made anew) starts its counter at the stored ceiling.
//
// Writing replicas: serialising a replica takes about 18 ms at 10,000 topics, more than
// a frame, and writing it to disk as much again; a followed map's replica changes about
// once a second. So a save copies each dirty replica and hands the copy to one writer
// thread, which serialises, writes and frees the copies in the order they came, each
// store's through a handle of its own; the next save takes the results. (The copy makes
// no text, but its entries are as many small allocations: at 10,000 topics it still
// costs about what the text does, replica_save_bench.) Three orders are kept:
// - a replica's writes land in the order they were made: one thread, one queue;
// - a map record never goes further than its stored replica: the map is rebuilt from the
//   replica at the next start (and at a rejoin), and a record holding an edit its replica
//   lacks would lose that edit there. So while a replica's newest state is not stored,
//   the map record takes the map as of the newest replica that is (`held_maps`); a crash
//   at any moment then leaves a replica that holds all its map record does;
// - nothing of a forgotten map or of a store left behind lands after the forget or the
//   switch: both wait for the writer first.
// Threading: UI thread only, but for the writer's thread (Collab::Writer), which touches
// only its queue and the copies and store handles it was given.
#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "app/collab/collab.hpp"
#include "app/collab/internal.hpp"

namespace vornalith::collab {

namespace {

std::optional<std::uint64_t> read_ceiling(const store::Kv& kv, std::uint64_t map_id) {
  const auto bytes = kv.get(detail::ceiling_key(map_id));
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `replica` with its counter raised to `counter` (the stored form ends in the counter).
Replica raised(const Replica& replica, std::uint64_t counter) {
  std::string text = replica.to_json();
  const std::size_t at = text.rfind("\"lamport\":");
  if (at == std::string::npos) return replica;
  text.resize(at);
  text += "\"lamport\":" + std::to_string(counter) + "}";
  std::optional<Replica> out = Replica::from_json(text);
  return out ? std::move(*out) : replica;
}

}  // namespace

// [SECTION] The replica writer

Collab::Writer::~Writer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Collab::Writer::queue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
  return true;
}

std::vector<Collab::Writer::Done> Collab::Writer::take_done() {
  std::vector<Done> out;
  std::lock_guard lock(mutex_);
  out.swap(done_);
  return out;
}

void Collab::Writer::forget(std::uint64_t map) {
  std::unique_lock lock(mutex_);
  std::erase_if(queue_, [map](const Job& job) { return job.map == map; });
  std::erase_if(done_, [map](const Done& done) { return done.map == map; });
  changed_.wait(lock, [&] { return writing_ != map; });
  std::erase_if(done_, [map](const Done& done) { return done.map == map; });
}

void Collab::Writer::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void Collab::Writer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, with everything written
    Job job = std::move(queue_.front());
    queue_.pop_front();
    writing_ = job.map;
    lock.unlock();
    bool stored = false;
    try {
      stored = job.store.put(detail::sync_key(job.map), job.replica->to_json());
    } catch (const std::bad_alloc&) {
      stored = false;  // no memory for the text: a failed write, tried again by a later save
    }
    job.replica.reset();  // freed here, not on the UI thread
    lock.lock();
    writing_.reset();
    done_.push_back(Done{job.map, job.seq, stored});
    changed_.notify_all();
  }
}

// [SECTION] Saving replicas

void Collab::take_written() {
  if (!writer_) return;
  for (const Writer::Done& done : writer_->take_done()) {
    if (!done.stored) {
      // A replica that did not reach the store stays dirty: the next save tries again,
      // and the library is not reported saved meanwhile.
      write_failed_ = true;
      if (replicas.contains(done.map)) dirty.insert(done.map);
    }
    const auto it = pending_.find(done.map);
    if (it == pending_.end()) continue;
    Pending& p = it->second;
    if (done.stored) {
      // A write without its map (a settle's) leaves no copy to hold the record at: it
      // then stays as last written.
      const auto written = p.maps.find(done.seq);
      if (written != p.maps.end()) {
        p.landed = std::move(written->second);
      } else {
        p.landed.reset();
      }
    }
    // The writer goes in order: nothing older than this one is still under way.
    p.maps.erase(p.maps.begin(), p.maps.upper_bound(done.seq));
  }
}

void Collab::write_dirty(std::span<const MindMap> maps) {
  // Written here only after the writer's queue: never an older replica over a newer one.
  if (!apart_ && writer_ && !dirty.empty()) writer_->wait_idle();
  std::set<std::uint64_t> failed;
  for (const std::uint64_t id : dirty) {
    const auto it = replicas.find(id);
    if (it == replicas.end()) continue;
    if (apart_) {
      if (!writer_) writer_ = std::make_shared<Writer>();
      const std::uint64_t seq = ++next_write_;
      // The copy costs a fraction of the text the writer makes of it.
      if (writer_->queue(Writer::Job{*apart_, id, seq, std::make_shared<const Replica>(it->second)})) {
        Pending& p = pending_[id];
        p.queued = seq;
        const auto map = std::find_if(maps.begin(), maps.end(), [id](const MindMap& m) { return m.id == id; });
        if (map != maps.end()) p.maps.emplace(seq, *map);
        continue;
      }
      // No thread: written here, as without a handle of its own.
    }
    if (!store_.put(detail::sync_key(id), it->second.to_json())) {
      failed.insert(id);
      write_failed_ = true;
    }
  }
  dirty = std::move(failed);
}

ReplicaSave Collab::save(std::span<const MindMap> maps, std::optional<store::Kv> apart) {
  take_written();
  apart_ = std::move(apart);
  write_dirty(maps);
  forget_stored();
  ReplicaSave result;
  // A failure is told once, by the save after it (a settle's included).
  result.failed = std::exchange(write_failed_, false);
  result.stored = !result.failed && dirty.empty() &&
                  std::none_of(pending_.begin(), pending_.end(), [](const auto& e) { return !e.second.maps.empty(); });
  return result;
}

void Collab::settle() {
  take_written();
  write_dirty({});
  if (writer_) writer_->wait_idle();
  take_written();
  forget_stored();
}

void Collab::forget_stored() {
  // What is neither under way nor dirty is stored: its map is held no longer, and the
  // next save writes the map record as the map is.
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.maps.empty() && !dirty.contains(entry.first); });
}

std::vector<std::pair<std::uint64_t, const MindMap*>> Collab::held_maps() const {
  std::vector<std::pair<std::uint64_t, const MindMap*>> out;
  for (const std::uint64_t id : dirty) {
    if (!replicas.contains(id)) continue;
    const auto p = pending_.find(id);
    out.emplace_back(id, p != pending_.end() && p->second.landed ? &*p->second.landed : nullptr);
  }
  for (const auto& [id, p] : pending_) {
    if (p.maps.empty() || dirty.contains(id)) continue;
    out.emplace_back(id, p.landed ? &*p.landed : nullptr);
  }
  return out;
}

Replica& Collab::ensure_replica(std::uint64_t map_id) {
  if (const auto it = replicas.find(map_id); it != replicas.end()) return it->second;
  std::optional<Replica> stored;
  if (const auto bytes = store_.get(detail::sync_key(map_id))) {
    stored = Replica::from_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  const bool from_store = stored.has_value();
  Replica replica = from_store ? std::move(*stored) : Replica(device);
  if (const std::optional<std::uint64_t> ceiling = read_ceiling(store_, map_id)) {
    ceilings_[map_id] = *ceiling;
    if (replica.lamport() < *ceiling) replica = raised(replica, *ceiling);
  }
  if (from_store) unbuilt_.insert(map_id);
  return replicas.emplace(map_id, std::move(replica)).first->second;
}

bool Collab::reserve(std::uint64_t map_id, std::uint64_t counter) {
  auto known = ceilings_.find(map_id);
  if (known == ceilings_.end()) {
    known = ceilings_.emplace(map_id, read_ceiling(store_, map_id).value_or(0)).first;
  }
  if (counter <= known->second) return true;
  const std::uint64_t ceiling = counter + kCeilingStep;
  if (!store_.put(detail::ceiling_key(map_id), std::to_string(ceiling))) return false;
  known->second = ceiling;
  return true;
}

void Collab::fetch_missing(const Replica& replica, const AssetTable& map_assets, const std::string& cloud_id) {
  for (const auto& [id, hash] : replica.asset_hashes()) {
    if (map_assets.contains(id) || assets.contains(hash) || cloud.downloading(cloud_id, hash)) continue;
    cloud.send_asset(cloud::Op::Download{cloud_id, hash});
  }
}

AssetLookup Collab::lookup() const {
  return [this](std::string_view hash) -> AssetHandle {
    const auto it = assets.find(std::string(hash));
    return it == assets.end() ? AssetHandle{} : it->second;
  };
}

void Collab::forget_map(std::uint64_t map_id) {
  if (writer_) writer_->forget(map_id);
  pending_.erase(map_id);
  replicas.erase(map_id);
  dirty.erase(map_id);
  unbuilt_.erase(map_id);
  ceilings_.erase(map_id);
  held_.erase(map_id);
  (void)store_.remove(detail::ceiling_key(map_id));
}

void Collab::switch_store(store::Kv store) {
  settle();
  // What the old store could not take is the old namespace's: the next save of the new
  // one does not report it.
  write_failed_ = false;
  pending_.clear();
  apart_.reset();
  replicas.clear();
  dirty.clear();
  unbuilt_.clear();
  ceilings_.clear();
  held_.clear();
  store_ = std::move(store);
}

}  // namespace vornalith::collab
