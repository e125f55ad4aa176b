// Map records: the content-hash cache, writing a map as blobs and a record, reading a
// record back (rewriting the older bare form), loading a namespace's maps, and the saver
// that writes only the maps that changed.
// Invariants: a map's record is written only after every blob it names; a map counts as
// saved only when all of its writes succeeded; loading never deletes or rewrites a record
// it cannot read.
// Threading: UI thread only.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "app/store/store.hpp"
#include "core/versions.hpp"

namespace vornalith::store {

namespace {

std::string map_key(std::uint64_t id) { return "map/" + std::to_string(id); }

}  // namespace

// [SECTION] HashCache

std::string HashCache::hash(std::uint64_t map_id, AssetId asset_id, const AssetHandle& asset) {
  const auto key = std::make_pair(map_id, asset_id);
  auto it = entries.find(key);
  if (it != entries.end() && it->second.asset == asset) return it->second.hash;
  std::string hash = versions::asset_hash(asset->data);
  entries.insert_or_assign(key, Entry{asset, hash});
  return hash;
}

void HashCache::keep(const MindMap& map) {
  auto it = entries.lower_bound({map.id, 0});
  while (it != entries.end() && it->first.first == map.id) {
    if (map.assets.contains(it->first.second))
      ++it;
    else
      it = entries.erase(it);
  }
}

void HashCache::forget(std::uint64_t map_id) {
  auto it = entries.lower_bound({map_id, 0});
  while (it != entries.end() && it->first.first == map_id) it = entries.erase(it);
}

// [SECTION] Records

bool write_map(const Kv& store, const MindMap& map, HashCache& hashes) {
  std::map<AssetId, std::string> refs;
  bool blobs_ok = true;
  for (const auto& [asset_id, asset] : map.assets) {
    if (!asset) continue;  // the model never holds an empty handle; nothing to store
    std::string hash = hashes.hash(map.id, asset_id, asset);
    // Every blob is tried even after a failure, so that the next save has less to do.
    if (!store.put_asset(hash, *asset)) blobs_ok = false;
    refs.emplace(asset_id, std::move(hash));
  }
  hashes.keep(map);
  if (!blobs_ok) return false;
  StoredMap record{map, std::move(refs)};
  record.map.assets.clear();
  return store.put(map_key(map.id), record.to_json());
}

std::optional<MindMap> read_map(const Kv& store, std::span<const std::uint8_t> bytes) {
  if (json::Result<StoredMap> record = StoredMap::from_json(bytes)) {
    MindMap map = std::move(record->map);
    map.assets.clear();
    // One read per blob, even when several asset ids share its bytes.
    std::map<std::string, AssetHandle, std::less<>> found;
    for (const auto& [asset_id, hash] : record->assets) {
      auto it = found.find(hash);
      if (it == found.end()) it = found.emplace(hash, store.get_asset(hash)).first;
      if (it->second) map.assets.insert_or_assign(asset_id, it->second);
    }
    map.repair();
    return map;
  }
  // Older records stored the assets inline; they are rewritten as a record and blobs the
  // first time they are read. A failed rewrite leaves the older record, still readable.
  json::Result<MindMap> older = MindMap::from_json(bytes);
  if (!older) return std::nullopt;
  MindMap map = std::move(*older);
  map.repair();
  HashCache hashes;
  (void)write_map(store, map, hashes);
  return map;
}

std::vector<MindMap> load_maps(const Kv& store) {
  std::vector<MindMap> maps;
  for (const std::string& key : store.keys("map")) {
    std::optional<Bytes> bytes = store.get(key);
    if (!bytes) continue;
    if (std::optional<MindMap> map = read_map(store, *bytes)) maps.push_back(std::move(*map));
  }
  std::stable_sort(maps.begin(), maps.end(),
                   [](const MindMap& a, const MindMap& b) { return a.id < b.id; });
  return maps;
}

// [SECTION] MapSaver

void MapSaver::remember(std::span<const MindMap> maps) {
  for (const MindMap& map : maps) last.insert_or_assign(map.id, map);
}

SaveResult MapSaver::save(const Kv& store, std::span<const MindMap> library) {
  SaveResult result;
  std::set<std::uint64_t> present;
  for (const MindMap& map : library) {
    present.insert(map.id);
    auto it = last.find(map.id);
    if (it != last.end() && it->second == map) continue;
    if (!write_map(store, map, hashes)) {
      // The old copy (or none) stays, so the next save finds the map changed again.
      result.complete = false;
      continue;
    }
    if (it != last.end())
      it->second = map;
    else
      last.emplace(map.id, map);
  }
  for (auto it = last.begin(); it != last.end();) {
    const std::uint64_t id = it->first;
    if (present.contains(id)) {
      ++it;
      continue;
    }
    if (!store.remove(map_key(id))) {
      // Kept, so the next save deletes it again: a map deleted for good stays deleted.
      result.complete = false;
      ++it;
      continue;
    }
    hashes.forget(id);
    result.removed.push_back(id);
    it = last.erase(it);
  }
  return result;
}

}  // namespace vornalith::store
