// Map records: the content-hash cache, writing a map as blobs and a record, reading a
// record back (rewriting the older bare form), loading a namespace's maps, and the saver
// that writes only the maps that changed (handing their records to a `MapWriter`).
// Invariants: a map's record is written only after every blob it names; a map counts as
// saved only when all of its writes succeeded; loading never deletes or rewrites a record
// it cannot read; a reference to a blob that could not be read is written back as it was
// (while a topic shows it), so a damaged or missing blob never shrinks a record; no two
// loaded maps share an id, so no record is ever saved over another; a record on its way
// to the store is never deleted under it, nor does it outlive its map's deletion.
// Threading: UI thread only, but for the worker of a `LoadJob`, which reads through a
// handle of its own and hands its parts over under the job's mutex.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/store/store.hpp"
#include "app/store/writer.hpp"
#include "core/versions.hpp"

namespace vornalith::store {

namespace {

std::string map_key(std::uint64_t id) { return "map/" + std::to_string(id); }

// The id in a key "map/{id}" written as the saver writes it (decimal, no leading zero);
// none for any other name.
std::optional<std::uint64_t> key_id(std::string_view key) {
  constexpr std::string_view kFolder = "map/";
  if (!key.starts_with(kFolder)) return std::nullopt;
  const std::string_view digits = key.substr(kFolder.size());
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

// Why a map is not saved: its record is larger than the store takes. The title is cut
// short (a title may be long), the size given as people say it.
std::string too_large_reason(const MindMap& map, std::size_t limit) {
  constexpr std::size_t kShownTitle = 60;
  std::size_t cut = std::min(kShownTitle, map.title.size());
  while (cut > 0 && cut < map.title.size() && (static_cast<unsigned char>(map.title[cut]) & 0xC0) == 0x80) --cut;
  std::string title = map.title.substr(0, cut);
  if (cut < map.title.size()) title += "\u2026";
  return "\u201C" + title + "\u201D is larger than the " + size_text(limit) + " a map can take";
}

// The asset ids some topic of the map shows or attaches.
std::set<AssetId> used_assets(const MindMap& map) {
  std::set<AssetId> used;
  for (const auto& [key, node] : map.nodes)
    for (const AssetId id : node.assets()) used.insert(id);
  return used;
}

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

bool write_map(const Kv& store, const MindMap& map, HashCache& hashes, const KeptRefs* kept, bool* too_large) {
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
  if (kept && !kept->empty()) {
    // A reference whose blob could not be read stays while a topic still shows it: the
    // blob may come back, and dropping the reference would let collection delete it.
    const std::set<AssetId> used = used_assets(map);
    for (const auto& [asset_id, hash] : *kept)
      if (used.contains(asset_id)) refs.try_emplace(asset_id, hash);
  }
  StoredMap record{map, std::move(refs)};
  record.map.assets.clear();
  // Written as its text is made, never whole in memory (see Kv::put_pieces).
  return store.put_pieces(map_key(map.id), [&](const auto& piece) { record.to_json(piece); }, too_large);
}

namespace {

// The record in `bytes`. When `release` is given it holds those bytes and is emptied as
// soon as they are parsed, so that a large record's text and its map do not both stay
// while the assets are read and the map repaired. With `rewrite_older` an older bare
// record is rewritten at once; without, it is only marked `older`.
std::optional<RecordRead> read_record_from(const Kv& store, std::span<const std::uint8_t> bytes, Bytes* release,
                                           bool rewrite_older) {
  if (json::Result<StoredMap> record = StoredMap::from_json(bytes)) {
    if (release) Bytes().swap(*release);
    RecordRead out;
    out.map = std::move(record->map);
    out.map.assets.clear();
    // One read per blob, even when several asset ids share its bytes.
    std::map<std::string, AssetRead, std::less<>> found;
    for (auto& [asset_id, hash] : record->assets) {
      auto it = found.find(hash);
      if (it == found.end()) {
        it = found.emplace(hash, store.read_asset(hash)).first;
        out.hashes.push_back(hash);
        if (it->second.state == AssetState::Missing) ++out.missing;
        if (it->second.state == AssetState::Unreadable) ++out.unreadable;
        if (it->second.asset) out.stored.push_back(hash);
      }
      if (it->second.asset)
        out.map.assets.insert_or_assign(asset_id, it->second.asset);
      else
        out.kept.insert_or_assign(asset_id, std::move(hash));
    }
    out.map.repair();
    return out;
  }
  // Older records stored the assets inline; they are rewritten as a record and blobs the
  // first time they are read. A failed rewrite leaves the older record, still readable.
  json::Result<MindMap> older = MindMap::from_json(bytes);
  if (release) Bytes().swap(*release);
  if (!older) return std::nullopt;
  RecordRead out;
  out.map = std::move(*older);
  out.map.repair();
  out.older = true;
  if (rewrite_older) {
    HashCache hashes;
    (void)write_map(store, out.map, hashes);
  }
  return out;
}

}  // namespace

std::optional<RecordRead> read_record(const Kv& store, std::span<const std::uint8_t> bytes) {
  return read_record_from(store, bytes, nullptr, true);
}

namespace {

// What a record adds to a load besides its map: the blob counts, the hashes it names (for
// collection) and those whose blobs were read.
void count_record(Loaded& out, const std::string& key, const RecordRead& record) {
  out.missing_blobs += record.missing;
  out.unreadable_blobs += record.unreadable;
  out.records.emplace(key, record.hashes);
  out.stored.insert(record.stored.begin(), record.stored.end());
}

}  // namespace

std::optional<MindMap> read_map(const Kv& store, std::span<const std::uint8_t> bytes) {
  std::optional<RecordRead> read = read_record(store, bytes);
  if (!read) return std::nullopt;
  return std::move(read->map);
}

Loaded load_namespace(const Kv& store) {
  Loaded out;
  struct Found {
    std::string key;
    std::optional<std::uint64_t> key_id;
    RecordRead record;
  };
  std::vector<Found> found;
  for (std::string& key : store.keys("map")) {
    ReadResult read = store.read(key);
    if (read.status == ReadStatus::Absent) continue;  // gone since it was listed
    std::optional<RecordRead> record;
    if (read.status == ReadStatus::Found) record = read_record(store, read.bytes);
    if (!record) {
      out.unreadable.push_back(std::move(key));
      continue;
    }
    count_record(out, key, *record);
    const std::optional<std::uint64_t> id = key_id(key);
    found.push_back(Found{std::move(key), id, std::move(*record)});
  }

  // Each record's key names its map: "map/{n}" holds map n whatever the record says, and
  // a record under another name takes a free id, so that no two maps share one.
  std::set<std::uint64_t> taken;
  std::uint64_t highest = 0;
  for (const Found& f : found) {
    if (f.key_id) taken.insert(*f.key_id);
    highest = std::max({highest, f.key_id.value_or(0), f.record.map.id});
  }
  for (Found& f : found) {
    MindMap& map = f.record.map;
    if (f.key_id) {
      if (map.id != *f.key_id) {
        map.id = *f.key_id;
        out.rewrite.insert(map.id);
      }
    } else {
      if (taken.contains(map.id)) {
        if (highest == std::numeric_limits<std::uint64_t>::max()) {
          out.unreadable.push_back(std::move(f.key));  // no id left to give it: left as it is
          continue;
        }
        map.id = ++highest;
      }
      taken.insert(map.id);
      out.moved.emplace(map.id, std::move(f.key));
      out.rewrite.insert(map.id);
    }
    if (!f.record.kept.empty()) out.kept.emplace(map.id, std::move(f.record.kept));
    out.maps.push_back(std::move(map));
  }
  std::sort(out.maps.begin(), out.maps.end(), [](const MindMap& a, const MindMap& b) { return a.id < b.id; });
  return out;
}

std::vector<MindMap> load_maps(const Kv& store) { return load_namespace(store).maps; }

// [SECTION] LoadJob

struct LoadJob::Shared {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable finished;  // the last part arrived
  Part inbox;         // Guarded by mutex.
  bool done = false;  // Guarded by mutex.
};

namespace {

// Moves everything of `from` into `into`.
void merge(Loaded& into, Loaded&& from) {
  for (MindMap& map : from.maps) into.maps.push_back(std::move(map));
  into.kept.merge(from.kept);
  into.missing_blobs += from.missing_blobs;
  into.unreadable_blobs += from.unreadable_blobs;
  for (std::string& key : from.unreadable) into.unreadable.push_back(std::move(key));
  into.moved.merge(from.moved);
  into.rewrite.merge(from.rewrite);
  into.records.merge(from.records);
  into.stored.merge(from.stored);
}

// The worker: the records under keys that are no map id, then the others by size.
void run_load(const Kv& store, const LoadJob::Hook& before_read, const std::function<void()>& arrived,
              const std::atomic<bool>& cancelled, const std::function<void(LoadJob::Part)>& deliver) {
  const auto hand_over = [&](LoadJob::Part part) {
    deliver(std::move(part));
    if (arrived) arrived();
  };
  // One record: read, parsed, its bytes freed, its assets read, repaired. None when it is
  // gone since it was listed; unreadable records go to `out.unreadable`.
  const auto read_one = [&](std::string key, Loaded& out) -> std::optional<RecordRead> {
    if (before_read) before_read(key);
    ReadResult read = store.read(key);
    if (read.status == ReadStatus::Absent) return std::nullopt;  // gone since it was listed
    std::optional<RecordRead> record;
    if (read.status == ReadStatus::Found) record = read_record_from(store, read.bytes, &read.bytes, false);
    if (!record) {
      out.unreadable.push_back(std::move(key));
      return std::nullopt;
    }
    count_record(out, key, *record);
    return record;
  };

  std::vector<std::pair<std::uint64_t, std::string>> named;  // (size, key)
  std::vector<std::string> strays;
  std::set<std::uint64_t> taken;
  std::uint64_t highest = 0;
  for (std::string& key : store.keys("map")) {
    if (const std::optional<std::uint64_t> id = key_id(key)) {
      taken.insert(*id);
      highest = std::max(highest, *id);
      named.emplace_back(store.size(key).value_or(0), std::move(key));
    } else {
      strays.push_back(std::move(key));
    }
  }

  // A record under another name keeps its id when no other record holds it, else takes
  // one above every id; read first, so that the first part can say which ids are taken.
  LoadJob::Part first;
  for (std::string& key : strays) {
    if (cancelled) return;
    std::optional<RecordRead> record = read_one(key, first.loaded);
    if (!record) continue;
    MindMap& map = record->map;
    if (taken.contains(map.id)) {
      if (highest == std::numeric_limits<std::uint64_t>::max()) {
        first.loaded.unreadable.push_back(std::move(key));  // no id left to give it: left as it is
        continue;
      }
      map.id = ++highest;
    }
    highest = std::max(highest, map.id);
    taken.insert(map.id);
    first.loaded.moved.emplace(map.id, std::move(key));
    first.loaded.rewrite.insert(map.id);
    if (!record->kept.empty()) first.loaded.kept.emplace(map.id, std::move(record->kept));
    first.loaded.maps.push_back(std::move(map));
  }
  first.next_id = highest == std::numeric_limits<std::uint64_t>::max() ? highest : highest + 1;
  first.done = named.empty();
  hand_over(std::move(first));

  std::sort(named.begin(), named.end());
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (cancelled) return;
    LoadJob::Part part;
    part.done = i + 1 == named.size();
    std::string key = std::move(named[i].second);
    const std::uint64_t id = *key_id(key);
    if (std::optional<RecordRead> record = read_one(key, part.loaded)) {
      MindMap& map = record->map;
      if (map.id != id) {
        map.id = id;
        part.loaded.rewrite.insert(id);
      }
      if (record->older) part.loaded.rewrite.insert(id);
      if (!record->kept.empty()) part.loaded.kept.emplace(id, std::move(record->kept));
      part.loaded.maps.push_back(std::move(map));
    }
    hand_over(std::move(part));
  }
}

}  // namespace

LoadJob::LoadJob(Kv reader, std::function<void()> arrived, Hook before_read) : shared_(std::make_shared<Shared>()) {
  worker_ = std::thread([shared = shared_, reader = std::move(reader), arrived = std::move(arrived),
                         before_read = std::move(before_read)]() mutable {
    const auto deliver = [&shared](Part part) {
      const std::lock_guard lock(shared->mutex);
      if (part.next_id) shared->inbox.next_id = part.next_id;
      merge(shared->inbox.loaded, std::move(part.loaded));
      if (part.done) {
        shared->inbox.done = true;
        shared->done = true;
        shared->finished.notify_all();
      }
    };
    run_load(reader, before_read, arrived, shared->cancelled, deliver);
  });
}

LoadJob::~LoadJob() {
  shared_->cancelled = true;
  if (worker_.joinable()) worker_.join();
}

void LoadJob::wait() {
  std::unique_lock lock(shared_->mutex);
  shared_->finished.wait(lock, [&] { return shared_->done; });
}

LoadJob::Part LoadJob::take() {
  Part out;
  const std::lock_guard lock(shared_->mutex);
  std::swap(out, shared_->inbox);
  return out;
}

// [SECTION] MapSaver

void MapSaver::remember(std::span<const MindMap> maps) {
  for (const MindMap& map : maps) last.insert_or_assign(map.id, map);
}

void MapSaver::remember(const Loaded& loaded) {
  remember(loaded.maps);
  unwritten.insert(loaded.rewrite.begin(), loaded.rewrite.end());
  for (const auto& [id, refs] : loaded.kept) kept.insert_or_assign(id, refs);
  for (const auto& [id, key] : loaded.moved) moved.insert_or_assign(id, key);
}

namespace {

// The job that writes `map`: the hashes its record names (from `hashes`, computed only
// for asset objects not seen before), `kept` references a topic still shows, and the
// blobs that `store` does not know to be stored. Those blobs count as seen from now on,
// so that collection never deletes one that a job under way is writing.
RecordJob plan_record(const Kv& store, const MindMap& map, HashCache& hashes, const KeptRefs* kept) {
  RecordJob job;
  for (const auto& [asset_id, asset] : map.assets) {
    if (!asset) continue;  // the model never holds an empty handle; nothing to store
    std::string hash = hashes.hash(map.id, asset_id, asset);
    store.mark_seen(hash);
    if (!store.written(hash) &&
        std::none_of(job.blobs.begin(), job.blobs.end(), [&](const auto& blob) { return blob.first == hash; }))
      job.blobs.emplace_back(hash, asset);
    job.refs.emplace(asset_id, std::move(hash));
  }
  hashes.keep(map);
  if (kept && !kept->empty()) {
    // A reference whose blob could not be read stays while a topic still shows it: the
    // blob may come back, and dropping the reference would let collection delete it.
    const std::set<AssetId> used = used_assets(map);
    for (const auto& [asset_id, hash] : *kept)
      if (used.contains(asset_id)) job.refs.try_emplace(asset_id, hash);
  }
  job.map = map;
  return job;
}

}  // namespace

void MapSaver::absorb(const Kv& store, MapWriter& writer, SaveResult& result) {
  for (RecordDone& done : writer.take()) {
    for (const std::string& hash : done.blobs) store.mark_written(hash);
    const auto waiting = pending.find(done.map_id);
    // Every job handed over has its entry until its outcome is taken.
    if (waiting == pending.end()) continue;
    const bool newest = done.ticket == waiting->second.ticket;
    switch (done.outcome) {
      case RecordDone::Outcome::Written:
        // Jobs of one map are written in the order they were handed over, so this copy
        // is newer than the one remembered.
        unwritten.erase(done.map_id);
        last.insert_or_assign(done.map_id, std::move(done.map));
        break;
      case RecordDone::Outcome::TooLarge:
        if (!newest) break;  // a newer copy is on its way
        if (result.complete) result.error = too_large_reason(done.map, store.max_value());
        result.complete = false;
        too_large.insert_or_assign(done.map_id, std::move(done.map));
        break;
      case RecordDone::Outcome::Failed:
        // The old copy (or none) stays, so the next save finds the map changed again.
        if (!newest) break;
        if (result.complete) result.error = done.error.empty() ? std::string("unknown error") : done.error;
        result.complete = false;
        break;
      case RecordDone::Outcome::Superseded:
        break;
    }
    if (--waiting->second.outstanding == 0) pending.erase(waiting);
  }
}

bool MapSaver::finish(const Kv& store, MapWriter& writer, std::string& error) {
  writer.wait();
  SaveResult result;
  absorb(store, writer, result);
  if (!result.complete && error.empty()) error = result.error;
  return result.complete;
}

SaveResult MapSaver::save(const Kv& store, std::span<const MindMap> library, MapWriter* writer) {
  SaveResult result;
  const auto fail = [&](std::string why = {}) {
    if (result.complete) result.error = why.empty() ? store.last_error() : std::move(why);
    result.complete = false;
  };
  // Without a writer of the caller's, one that writes in place: the same path, done
  // before this returns.
  std::unique_ptr<MapWriter> own;
  if (!writer) {
    own = MapWriter::in_place(store);
    writer = own.get();
  }
  absorb(store, *writer, result);
  std::set<std::uint64_t> present;
  for (const MindMap& map : library) {
    present.insert(map.id);
    auto it = last.find(map.id);
    if (it != last.end() && it->second == map && !unwritten.contains(map.id)) continue;
    // Too large as it was last tried, and unchanged since: still unsaved, not serialised
    // again every second.
    if (auto big = too_large.find(map.id); big != too_large.end()) {
      if (big->second == map) {
        fail(too_large_reason(map, store.max_value()));
        continue;
      }
      too_large.erase(big);
    }
    // This very copy is on its way: nothing to hand over again.
    if (const auto waiting = pending.find(map.id); waiting != pending.end() && waiting->second.map == map) continue;
    const auto refs = kept.find(map.id);
    RecordJob job = plan_record(store, map, hashes, refs == kept.end() ? nullptr : &refs->second);
    Pending& entry = pending[map.id];
    entry.map = map;
    ++entry.outstanding;
    entry.ticket = writer->submit(map.id, std::move(job));
  }
  // A map that left the library while its record was on its way: the waiting job goes,
  // and the record, once one under way has landed, goes with the next save.
  for (const auto& [id, entry] : pending)
    if (!present.contains(id)) writer->drop(id);
  absorb(store, *writer, result);
  // A record read from another key goes once the map is stored under its own, or once
  // the map left the library.
  for (auto it = moved.begin(); it != moved.end();) {
    const bool stored = last.contains(it->first) && !unwritten.contains(it->first);
    if (!stored && present.contains(it->first)) {
      ++it;
      continue;
    }
    if (!store.remove(it->second)) {
      fail();
      ++it;
      continue;
    }
    it = moved.erase(it);
  }
  for (auto it = last.begin(); it != last.end();) {
    const std::uint64_t id = it->first;
    // A record under way would land after its deletion: the deletion waits for it.
    if (present.contains(id) || pending.contains(id)) {
      ++it;
      continue;
    }
    if (!store.remove(map_key(id))) {
      // Kept, so the next save deletes it again: a map deleted for good stays deleted.
      fail();
      ++it;
      continue;
    }
    hashes.forget(id);
    kept.erase(id);
    unwritten.erase(id);
    too_large.erase(id);
    result.removed.push_back(id);
    result.released.push_back(std::move(it->second));
    it = last.erase(it);
  }
  // Writes under way: not saved yet, though nothing failed.
  if (!pending.empty()) {
    result.complete = false;
    result.under_way = true;
  }
  return result;
}

}  // namespace vornalith::store
