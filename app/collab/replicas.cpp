// Sync replicas in the store, their counter ceilings, and the assets a replica refers to.
//
// Counter ceilings: a replica reaches the store up to a second after its stamps left for
// the cloud, and a failed write or a crash in between would make the next run stamp its
// edits with counters the peers already hold from this device; equal stamps keep the
// peer's entry, so those edits would never reach anyone. Before a stamp leaves, its
// counter must be below the ceiling stored for the replica ("sync-ceiling/{id}"), raised
// in large steps so that this costs one small write per many edits; a replica read (or
// made anew) starts its counter at the stored ceiling.
// Threading: UI thread only.
#include <charconv>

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

bool Collab::save() {
  bool complete = true;
  std::set<std::uint64_t> failed;
  for (const std::uint64_t id : dirty) {
    const auto it = replicas.find(id);
    if (it == replicas.end()) continue;
    // A replica that did not reach the store stays dirty: the next save tries again, and
    // the library is not reported saved meanwhile.
    if (!store_.put(detail::sync_key(id), it->second.to_json())) {
      failed.insert(id);
      complete = false;
    }
  }
  dirty = std::move(failed);
  return complete;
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
  replicas.erase(map_id);
  dirty.erase(map_id);
  unbuilt_.erase(map_id);
  ceilings_.erase(map_id);
  held_.erase(map_id);
  (void)store_.remove(detail::ceiling_key(map_id));
}

void Collab::switch_store(store::Kv store) {
  (void)save();
  replicas.clear();
  dirty.clear();
  unbuilt_.clear();
  ceilings_.clear();
  held_.clear();
  store_ = std::move(store);
}

}  // namespace vornalith::collab
