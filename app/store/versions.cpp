// The version book: per-map version indexes, compressed snapshots with their assets as
// shared blobs, change counts against the previous version, and pruning.
// Invariants: a version enters the stored index only after its snapshot and blobs are
// stored; a pruned snapshot is deleted only after an index without it is stored; an
// index that cannot be read is kept aside and never overwritten.
// Threading: UI thread only, but for the worker of `save_later`, which touches only its
// own store handle, the job it took and, under its mutex, the queue and the outcomes.
//
// Index
//   [SECTION] Keys
//   [SECTION] Snapshots
//   [SECTION] VersionBook
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "app/store/job_worker.hpp"
#include "app/store/store.hpp"
#include "core/deflate.hpp"
#include "core/diff.hpp"
#include "core/versions.hpp"

namespace vornalith::store {

// [SECTION] Keys

namespace {

std::string folder_key(std::uint64_t map_id) { return "ver/" + std::to_string(map_id); }
std::string index_key(std::uint64_t map_id) { return folder_key(map_id) + "/index"; }
std::string snapshot_key(std::uint64_t map_id, std::uint64_t version_id) {
  return folder_key(map_id) + "/" + std::to_string(version_id);
}
// Where an index that cannot be read is kept. Listed with the map's snapshots, it is
// deleted with them; it never inflates, so collection reads no hashes from it.
constexpr std::string_view kAside = "index-unreadable-";
std::string aside_key(std::uint64_t map_id, std::uint64_t ms) {
  return folder_key(map_id) + "/" + std::string(kAside) + std::to_string(ms);
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names a version folder holds: its index, its snapshots, indexes kept aside.
bool version_file(std::string_view name) {
  if (name == "index" || digits(name)) return true;
  return name.starts_with(kAside) && digits(name.substr(kAside.size()));
}

}  // namespace

// [SECTION] Snapshots

std::optional<MindMap> read_snapshot(const Kv& store, std::uint64_t map_id,
                                     std::uint64_t version_id) {
  std::optional<Bytes> stored = store.get(snapshot_key(map_id, version_id));
  if (!stored) return std::nullopt;
  // The store's own bound: a snapshot it let through is never larger.
  std::optional<std::string> text = deflate::inflate_raw(*stored, store.max_value()).text;
  if (!text) return std::nullopt;
  json::Result<Snapshot> snapshot =
      Snapshot::from_json(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  if (!snapshot) return std::nullopt;
  MindMap map = std::move(snapshot->map);
  map.assets.clear();
  // Every blob is read once, even when several asset ids share its bytes.
  std::map<std::string, AssetHandle, std::less<>> found;
  for (const auto& [asset_id, hash] : snapshot->assets) {
    auto it = found.find(hash);
    if (it == found.end()) it = found.emplace(hash, store.get_asset(hash)).first;
    if (it->second) map.assets.insert_or_assign(asset_id, it->second);
  }
  map.repair();
  return map;
}

std::optional<std::uint64_t> system_wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

// [SECTION] Storing a version

namespace {

// The heavy part of a version: the counts against the base, the snapshot's text, its
// compression, the blobs and the snapshot. Nothing is stored when the snapshot would not
// read back (above the store's bound); the snapshot only after every blob.
VersionBook::Stored store_version(const Kv& store, VersionBook::Job job) {
  using Outcome = VersionBook::Stored::Outcome;
  VersionBook::Stored out;
  if (job.base) out.stats = diff::diff(*job.base, job.map).stats();
  job.base.reset();
  // A copy without the assets (the job's map keeps them: it becomes the base).
  Snapshot snapshot{job.map, job.refs};
  snapshot.map.assets.clear();
  const std::string text = snapshot.to_json();
  out.job = std::move(job);
  if (text.size() > store.max_value()) {
    out.outcome = Outcome::TooLarge;
    return out;
  }
  const std::optional<Bytes> compressed = deflate::deflate_raw(text);
  if (!compressed) return out;
  bool stored = true;
  for (const auto& [hash, asset] : out.job.blobs)
    if (!store.put_asset(hash, *asset)) stored = false;
  if (stored && store.put(snapshot_key(out.job.map.id, out.job.id), *compressed)) out.outcome = Outcome::Stored;
  return out;
}

}  // namespace

// Stores versions on a thread of its own, in the order given, through a handle that
// nothing else uses. Every job handed over is stored (or fails) and reported, even when
// the worker is stopping.
class VersionWorker {
 public:
  VersionWorker(Kv own, std::function<void()> landed)
      : jobs_(
            [store = std::move(own)](Queued next) {
              if (next.before) next.before();
              return store_version(store, std::move(next.job));
            },
            std::move(landed)) {}

  void submit(VersionBook::Job job, std::function<void()> before) {
    jobs_.change([&](auto& queue, auto&) { queue.push_back(Queued{std::move(job), std::move(before)}); });
  }
  std::vector<VersionBook::Stored> take() { return jobs_.take(); }
  void wait() { jobs_.wait(); }

 private:
  struct Queued {
    VersionBook::Job job;
    std::function<void()> before;
  };
  JobWorker<Queued, VersionBook::Stored> jobs_;
};

// [SECTION] VersionBook

VersionBook::VersionBook(Kv store) : VersionBook(std::move(store), system_wall_ms) {}

VersionBook::VersionBook(Kv store, WallClock clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

VersionBook::~VersionBook() = default;

void VersionBook::use_worker(Kv own, std::function<void()> landed) {
  worker_ = std::make_unique<VersionWorker>(std::move(own), std::move(landed));
}

void VersionBook::load(std::uint64_t map_id) {
  if (!loaded.insert(map_id).second) return;
  ReadResult read = store_.read(index_key(map_id));
  if (read.status == ReadStatus::Failed) {
    // The index may exist: leave the map without a list, so that nothing overwrites it,
    // and read again at the next load.
    loaded.erase(map_id);
    return;
  }
  std::vector<Version> list;
  if (read.status == ReadStatus::Found) {
    json::Result<versions::Index> parsed = versions::from_json(read.bytes);
    const std::uint64_t ms = clock_().value_or(0);
    if (!parsed) {
      // Nothing in it can be read: move it aside, so that its bytes survive the index
      // written by the next version.
      if (!store_.rename(index_key(map_id), aside_key(map_id, ms))) {
        loaded.erase(map_id);
        return;
      }
    } else {
      list = std::move(parsed->versions);
      if (parsed->skipped > 0) {
        // Some records could not be read: keep a copy of the whole text before an index
        // without them replaces it.
        if (!store_.put(aside_key(map_id, ms), read.bytes)) {
          loaded.erase(map_id);
          return;
        }
        if (!store_.put(index_key(map_id), versions::to_json(list))) unwritten_.insert(map_id);
      }
    }
  }
  index.insert_or_assign(map_id, std::move(list));
  const std::vector<Version>& stored = index.at(map_id);
  if (stored.empty()) return;
  const auto newest = std::max_element(stored.begin(), stored.end(),
                                       [](const Version& a, const Version& b) { return a.id < b.id; });
  if (std::optional<MindMap> base = read_snapshot(store_, map_id, newest->id))
    bases.try_emplace(map_id, std::move(*base));
}

std::optional<std::vector<Version>> VersionBook::versions(std::uint64_t map_id) const {
  auto it = index.find(map_id);
  if (it == index.end()) return std::nullopt;
  std::vector<Version> list = it->second;
  std::stable_sort(list.begin(), list.end(),
                   [](const Version& a, const Version& b) { return a.id > b.id; });
  return list;
}

std::optional<VersionBook::Job> VersionBook::prepare(const MindMap& map, UnixSeconds now) {
  load(map.id);
  auto entry = index.find(map.id);
  if (entry == index.end()) return std::nullopt;
  // A map whose snapshot came out too large and has not changed since is not serialised
  // again (the frame asks every frame while it is due).
  if (auto big = too_large_.find(map.id); big != too_large_.end()) {
    if (big->second == map) return std::nullopt;
    too_large_.erase(big);
  }
  const std::vector<Version>& list = entry->second;

  // Unix milliseconds, raised past the largest id so that two versions recorded in one
  // millisecond, or after the clock was set back, still get distinct ascending ids.
  std::uint64_t id = clock_().value_or(static_cast<std::uint64_t>(std::max<UnixSeconds>(now, 0)) * 1000);
  for (const Version& v : list) {
    if (v.id == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;  // no id left above
    id = std::max(id, v.id + 1);
  }

  // The map keeps its assets until the worker has written their blobs; the snapshot
  // names each by its content hash.
  Job job{map, std::nullopt, {}, {}, id, now};
  if (auto base = bases.find(map.id); base != bases.end()) job.base = base->second;
  for (const auto& [asset_id, asset] : map.assets) {
    if (!asset) continue;  // the model never holds an empty handle
    std::string hash = hashes.hash(map.id, asset_id, asset);
    job.refs.emplace(asset_id, hash);
    job.blobs.emplace_back(std::move(hash), asset);
  }
  hashes.keep(map);
  return job;
}

std::optional<Version> VersionBook::record(Stored stored, VersionKind kind, std::optional<std::string> label) {
  const std::uint64_t map_id = stored.job.map.id;
  under_way_.erase(map_id);
  // What could not be read back is not recorded: a snapshot above the store's bound
  // would be refused by read_snapshot, and the version and the base with it. Its record
  // is no smaller, so the map's save fails too and the save notice says why.
  if (stored.outcome == Stored::Outcome::TooLarge) too_large_.insert_or_assign(map_id, stored.job.map);
  auto entry = index.find(map_id);
  if (stored.outcome != Stored::Outcome::Stored || entry == index.end()) {
    if (entry != index.end()) changed.insert(map_id);
    return std::nullopt;
  }
  std::vector<Version>& list = entry->second;
  const UnixSeconds now = stored.job.now;
  Version version{stored.job.id, map_id, now, std::nullopt, std::move(label), kind, stored.job.map.nodes.size(),
                  stored.stats};
  list.push_back(version);
  const std::vector<std::uint64_t> dropped = versions::prune(list, now);
  std::erase_if(list, [&](const Version& v) {
    return std::binary_search(dropped.begin(), dropped.end(), v.id);
  });
  if (write_index(map_id)) {
    for (std::uint64_t old : dropped) store_.remove(snapshot_key(map_id, old));
  }
  // A pruned snapshot whose deletion was skipped or failed only keeps its blobs alive
  // until the map's versions are deleted.

  bases.insert_or_assign(map_id, std::move(stored.job.map));
  return version;
}

std::optional<Version> VersionBook::save(const MindMap& map, VersionKind kind,
                                         std::optional<std::string> label, UnixSeconds now) {
  // A version on its way comes first: ids ascend, and the base is the newest version.
  if (under_way(map.id)) finish();
  std::optional<Job> job = prepare(map, now);
  if (!job) return std::nullopt;
  changed.erase(map.id);
  return record(store_version(store_, std::move(*job)), kind, std::move(label));
}

void VersionBook::save_later(const MindMap& map, UnixSeconds now) {
  if (!worker_) {
    (void)save(map, VersionKind::Auto, std::nullopt, now);
    return;
  }
  if (under_way(map.id)) return;
  std::optional<Job> job = prepare(map, now);
  if (!job) return;
  // Edits made while it is stored bring the map back into `changed`, and so does a
  // version that could not be stored.
  changed.erase(map.id);
  under_way_.insert(map.id);
  worker_->submit(std::move(*job), before_job);
}

bool VersionBook::take_landed() {
  if (!worker_) return false;
  std::vector<Stored> landed = worker_->take();
  for (Stored& stored : landed) (void)record(std::move(stored), VersionKind::Auto, std::nullopt);
  return !landed.empty();
}

void VersionBook::finish() {
  if (!worker_) return;
  worker_->wait();
  (void)take_landed();
}

bool VersionBook::under_way(std::optional<std::uint64_t> map_id) const {
  return map_id ? under_way_.contains(*map_id) : !under_way_.empty();
}

void VersionBook::request_snapshot(std::uint64_t map_id, std::uint64_t version_id) {
  const auto key = std::make_pair(map_id, version_id);
  if (snapshots.contains(key)) return;
  if (std::optional<MindMap> map = read_snapshot(store_, map_id, version_id))
    snapshots.insert_or_assign(key, std::move(*map));
}

bool VersionBook::delete_map(std::uint64_t map_id) {
  if (under_way(map_id)) finish();  // its snapshot would land after the deletion
  // A version folder that is a link is never entered to delete: that would delete what
  // it points at. Only files of a version folder's own shapes are deleted.
  bool all = !store_.folder_problem(folder_key(map_id));
  if (all) {
    for (const std::string& key : store_.keys(folder_key(map_id))) {
      if (!version_file(std::string_view(key).substr(key.rfind('/') + 1))) continue;
      if (!store_.remove(key)) all = false;
    }
  }
  index.erase(map_id);
  loaded.erase(map_id);
  bases.erase(map_id);
  unwritten_.erase(map_id);
  too_large_.erase(map_id);
  hashes.forget(map_id);
  return all;
}

bool VersionBook::write_index(std::uint64_t map_id) {
  auto it = index.find(map_id);
  if (it == index.end()) return false;
  if (!store_.put(index_key(map_id), versions::to_json(it->second))) {
    unwritten_.insert(map_id);
    return false;
  }
  unwritten_.erase(map_id);
  return true;
}

bool VersionBook::flush() {
  const std::set<std::uint64_t> pending = unwritten_;
  for (std::uint64_t map_id : pending) write_index(map_id);
  return unwritten_.empty();
}

}  // namespace vornalith::store
