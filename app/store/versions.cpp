// The version book: per-map version indexes, compressed snapshots with their assets as
// shared blobs, change counts against the previous version, and pruning.
// Invariants: a version enters the stored index only after its snapshot and blobs are
// stored; a pruned snapshot is deleted only after an index without it is stored; an
// index that cannot be read is kept aside and never overwritten.
// Threading: UI thread only, but for the worker of `save_later`, `load`, `request_snapshot`,
// `delete_map`, `collect_unnamed` and the index writes of the versions that land, which
// touches only its own store handle, the job it took and, under its mutex, the queue and
// the outcomes. An index is written
// by one thread at a time: while one is on the worker, the UI thread writes none of that
// map (a rename goes behind it, `flush` leaves it, `save` and `delete_map` wait for it).
//
// Index
//   [SECTION] Keys
//   [SECTION] Snapshots
//   [SECTION] VersionBook
#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "app/store/job_worker.hpp"
#include "app/store/store.hpp"
#include "app/toolkit/read_watch.hpp"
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
  toolkit::read_watch::note(text->size(), "the inflated text of " + snapshot_key(map_id, version_id));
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

// What reading a map's index found: its list (none when the index may exist but could
// not be read, or could not be kept aside before being replaced), and whether the index
// rewritten without its unreadable records failed to be written.
struct ListFound {
  std::optional<std::vector<Version>> list;
  bool unwritten = false;
};

namespace {

// Reads the map's index. An index that is no version list is moved aside (its bytes
// survive the index the next version writes); one with unreadable records is copied
// aside, then written again without them. `ms` names the copy kept aside.
ListFound read_list(const Kv& store, std::uint64_t map_id, std::uint64_t ms) {
  ListFound out;
  ReadResult read = store.read(index_key(map_id));
  // The index may exist: no list, so that nothing overwrites it; read again next load.
  if (read.status == ReadStatus::Failed) return out;
  std::vector<Version> list;
  if (read.status == ReadStatus::Found) {
    json::Result<versions::Index> parsed = versions::from_json(read.bytes);
    if (!parsed) {
      if (!store.rename(index_key(map_id), aside_key(map_id, ms))) return out;
    } else {
      list = std::move(parsed->versions);
      if (parsed->skipped > 0) {
        if (!store.put(aside_key(map_id, ms), read.bytes)) return out;
        if (!store.put(index_key(map_id), versions::to_json(list))) out.unwritten = true;
      }
    }
  }
  out.list = std::move(list);
  return out;
}

// The heavy part of a version: the counts against the base, the snapshot's text, its
// compression, the blobs and the snapshot. Nothing is stored when the snapshot would not
// read back (above the store's bound); the snapshot only after every blob. With `turns`,
// it pauses while map records handed over are still to be written.
VersionBook::Stored store_version(const Kv& store, VersionBook::Job job, RecordsFirst* turns = nullptr) {
  if (turns) turns->give_way();
  using Outcome = VersionBook::Stored::Outcome;
  VersionBook::Stored out;
  if (job.after_list) {
    // Asked for while the list was being read (just before, on this worker): the index
    // on disk is that list. Its newest version is the base; one at or above this id
    // (the clock set back) would be overwritten, so this version is not stored.
    const ListFound found = read_list(store, job.map.id, 0);
    if (!found.list) {
      out.job = std::move(job);
      return out;
    }
    for (const Version& v : *found.list) {
      if (v.id >= job.id) {
        out.job = std::move(job);
        return out;
      }
      job.base_version = std::max(job.base_version.value_or(0), v.id);
    }
  }
  // The base of a map that has no version of this run in memory is its newest snapshot,
  // read here rather than kept from the map's opening: it costs its read once per first
  // version, and no memory while the map is only looked at.
  if (!job.base && job.base_version) job.base = read_snapshot(store, job.map.id, *job.base_version);
  if (job.base) out.stats = diff::diff(*job.base, job.map).stats();
  job.base.reset();
  // A copy without the assets (the job's map keeps them: it becomes the base).
  Snapshot snapshot{job.map, job.refs};
  snapshot.map.assets.clear();
  // Compressed as it is written: the text of a large map (about 500 MB at a million
  // topics) is never whole in memory, only its compression, while the map's record may be
  // written beside it.
  deflate::Deflater deflater;
  snapshot.to_json([&](std::string_view piece) {
    if (turns) turns->give_way();
    if (deflater.fed() <= store.max_value()) deflater.feed(piece);
  });
  snapshot = Snapshot{};
  out.job = std::move(job);
  if (deflater.fed() > store.max_value()) {
    out.outcome = Outcome::TooLarge;
    return out;
  }
  const std::optional<Bytes> compressed = deflater.finish();
  if (!compressed) return out;
  if (turns) turns->give_way();
  bool stored = true;
  for (const auto& [hash, asset] : out.job.blobs)
    if (!store.put_asset(hash, *asset)) stored = false;
  if (stored && store.put(snapshot_key(out.job.map.id, out.job.id), *compressed)) out.outcome = Outcome::Stored;
  return out;
}

// Writes a map's index, then deletes the snapshots it no longer names: a pruned snapshot
// goes only once an index without it is stored, so that a listed version always has its
// snapshot. A deletion skipped or failed only keeps a snapshot (and its blobs) until the
// map's versions are deleted or collection finds it unnamed. False when the index was
// not written (nothing is deleted then).
bool write_index_then_prune(const Kv& store, std::uint64_t map_id, std::string_view text,
                            std::span<const std::uint64_t> dropped) {
  if (!store.put(index_key(map_id), text)) return false;
  for (std::uint64_t old : dropped) store.remove(snapshot_key(map_id, old));
  return true;
}

// The names of a map's snapshots as `collect_unnamed` knows them: the list in memory,
// or none to read them from the index on disk.
struct SweepMap {
  std::uint64_t map_id = 0;
  std::optional<std::set<std::uint64_t>> named;
};

// Deletes the map's snapshots that no name covers; the ids deleted.
std::vector<std::uint64_t> sweep_unnamed(const Kv& store, const SweepMap& map) {
  const std::uint64_t map_id = map.map_id;
  std::vector<std::uint64_t> deleted;
  if (store.folder_problem(folder_key(map_id))) return deleted;
  std::vector<std::uint64_t> found;
  for (const std::string& key : store.keys(folder_key(map_id))) {
    const std::string_view name = std::string_view(key).substr(key.rfind('/') + 1);
    if (name.starts_with(kAside)) return deleted;  // it may name any of them
    if (!digits(name)) continue;
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc{} || end != name.data() + name.size()) return deleted;
    found.push_back(id);
  }
  if (found.empty()) return deleted;
  std::set<std::uint64_t> named;
  if (map.named) {
    named = *map.named;
  } else {
    // The index on disk, when every record of it reads.
    const ReadResult read = store.read(index_key(map_id));
    if (read.status == ReadStatus::Failed) return deleted;
    if (read.status == ReadStatus::Found) {
      json::Result<versions::Index> parsed = versions::from_json(read.bytes);
      if (!parsed || parsed->skipped > 0) return deleted;
      for (const Version& v : parsed->versions) named.insert(v.id);
    }
  }
  for (std::uint64_t id : found)
    if (!named.contains(id) && store.remove(snapshot_key(map_id, id))) deleted.push_back(id);
  return deleted;
}

// Deletes the map's version files (only names of a version folder's own shapes); false
// when one stays, or, with nothing deleted, when the folder is a link.
bool delete_version_files(const Kv& store, std::uint64_t map_id) {
  // A version folder that is a link is never entered to delete: that would delete what
  // it points at.
  if (store.folder_problem(folder_key(map_id))) return false;
  bool all = true;
  for (const std::string& key : store.keys(folder_key(map_id))) {
    if (!version_file(std::string_view(key).substr(key.rfind('/') + 1))) continue;
    if (!store.remove(key)) all = false;
  }
  return all;
}

}  // namespace

// Stores versions, writes indexes and reads snapshots on a thread of its own, in the
// order given, through a handle that nothing else uses. Every job handed over is worked
// and reported, even when the worker is stopping.
class VersionWorker {
 public:
  // A snapshot to read, and what the read found.
  struct Read {
    std::uint64_t map_id = 0;
    std::uint64_t version_id = 0;
    std::optional<MindMap> map;
  };
  // A map's index to write, and what the write found (see `write_index_then_prune`).
  struct IndexWrite {
    std::uint64_t map_id = 0;
    std::string text;
    std::vector<std::uint64_t> dropped;
    bool written = false;
  };
  // A map's index to read, and what it found.
  struct ListRead {
    std::uint64_t map_id = 0;
    std::uint64_t ms = 0;
    ListFound found;
  };
  // Snapshots no index names to delete, and those deleted.
  struct Sweep {
    std::vector<SweepMap> maps;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> deleted;
  };
  // A map's version files to delete.
  struct FolderDelete {
    std::uint64_t map_id = 0;
  };
  using Landed = std::variant<VersionBook::Stored, Read, IndexWrite, ListRead, Sweep, FolderDelete>;
  using Work = std::variant<VersionBook::Job, Read, IndexWrite, ListRead, Sweep, FolderDelete>;

  VersionWorker(Kv own, std::function<void()> landed, std::shared_ptr<RecordsFirst> turns)
      : jobs_(
            [store = std::move(own), turns = std::move(turns)](Queued next) -> Landed {
              if (next.before) next.before();
              if (Read* read = std::get_if<Read>(&next.job)) {
                read->map = read_snapshot(store, read->map_id, read->version_id);
                return std::move(*read);
              }
              if (IndexWrite* write = std::get_if<IndexWrite>(&next.job)) {
                write->written = write_index_then_prune(store, write->map_id, write->text, write->dropped);
                write->text = std::string();
                return std::move(*write);
              }
              if (ListRead* list = std::get_if<ListRead>(&next.job)) {
                list->found = read_list(store, list->map_id, list->ms);
                return std::move(*list);
              }
              if (Sweep* sweep = std::get_if<Sweep>(&next.job)) {
                for (const SweepMap& map : sweep->maps)
                  for (std::uint64_t id : sweep_unnamed(store, map)) sweep->deleted.emplace_back(map.map_id, id);
                return std::move(*sweep);
              }
              if (FolderDelete* gone = std::get_if<FolderDelete>(&next.job)) {
                (void)delete_version_files(store, gone->map_id);
                return *gone;
              }
              return store_version(store, std::move(std::get<VersionBook::Job>(next.job)), turns.get());
            },
            std::move(landed)) {}

  void submit(Work job, std::function<void()> before) {
    jobs_.change([&](auto& queue, auto&) { queue.push_back(Queued{std::move(job), std::move(before)}); });
  }
  std::vector<Landed> take() { return jobs_.take(); }
  void wait() { jobs_.wait(); }

 private:
  struct Queued {
    Work job;
    std::function<void()> before;
  };
  JobWorker<Queued, Landed> jobs_;
};

// [SECTION] VersionBook

VersionBook::VersionBook(Kv store) : VersionBook(std::move(store), system_wall_ms) {}

VersionBook::VersionBook(Kv store, WallClock clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

VersionBook::~VersionBook() = default;

void VersionBook::use_worker(Kv own, std::function<void()> landed, std::shared_ptr<RecordsFirst> turns) {
  worker_ = std::make_unique<VersionWorker>(std::move(own), std::move(landed), std::move(turns));
}

void VersionBook::load(std::uint64_t map_id) {
  if (!loaded.insert(map_id).second) return;
  const std::uint64_t ms = clock_().value_or(0);
  if (worker_) {
    // An index grows with the map's history: read off this thread; the map has no list
    // meanwhile.
    listing_.insert(map_id);
    worker_->submit(VersionWorker::ListRead{map_id, ms, {}}, before_job);
    return;
  }
  take_list(map_id, read_list(store_, map_id, ms));
}

bool VersionBook::listing(std::uint64_t map_id) const { return listing_.contains(map_id); }

void VersionBook::take_list(std::uint64_t map_id, ListFound found) {
  if (!found.list) {
    // Read again at the next load.
    loaded.erase(map_id);
    return;
  }
  if (found.unwritten) unwritten_.insert(map_id);
  index.insert_or_assign(map_id, std::move(*found.list));
}

std::optional<std::vector<Version>> VersionBook::versions(std::uint64_t map_id) const {
  auto it = index.find(map_id);
  if (it == index.end()) return std::nullopt;
  std::vector<Version> list = it->second;
  if (const std::vector<Version>* waiting = pending(map_id)) list.insert(list.end(), waiting->begin(), waiting->end());
  std::stable_sort(list.begin(), list.end(),
                   [](const Version& a, const Version& b) { return a.id > b.id; });
  return list;
}

const std::vector<Version>* VersionBook::pending(std::uint64_t map_id) const {
  auto it = pending_.find(map_id);
  return it == pending_.end() ? nullptr : &it->second;
}

std::optional<VersionBook::Job> VersionBook::prepare(const MindMap& map, UnixSeconds now) {
  load(map.id);
  auto entry = index.find(map.id);
  // A list still being read on the worker is read before this version is stored there.
  const bool listing = listing_.contains(map.id);
  if (entry == index.end() && !listing) return std::nullopt;
  static const std::vector<Version> kNone;
  const std::vector<Version>& stored = entry != index.end() ? entry->second : kNone;
  // A map whose snapshot came out too large and has not changed since is not serialised
  // again (the frame asks every frame while it is due).
  if (auto big = too_large_.find(map.id); big != too_large_.end()) {
    if (big->second == map) return std::nullopt;
    too_large_.erase(big);
  }

  // Unix milliseconds, raised past the largest id, those on the worker included, so that
  // two versions recorded in one millisecond, or after the clock was set back, still get
  // distinct ascending ids.
  std::uint64_t id = clock_().value_or(static_cast<std::uint64_t>(std::max<UnixSeconds>(now, 0)) * 1000);
  const std::vector<Version>* waiting = pending(map.id);
  for (const std::vector<Version>* list : {&stored, waiting}) {
    if (!list) continue;
    for (const Version& v : *list) {
      if (v.id == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;  // no id left above
      id = std::max(id, v.id + 1);
    }
  }

  // The map keeps its assets until the worker has written their blobs; the snapshot
  // names each by its content hash. The counts are taken against the version before,
  // which may still be on the worker.
  Job job{map, std::nullopt, std::nullopt, false, {}, {}, id, now};
  if (auto queued = queued_base_.find(map.id); queued != queued_base_.end())
    job.base = queued->second;
  else if (auto base = bases.find(map.id); base != bases.end())
    job.base = base->second;
  else if (listing)
    job.after_list = true;
  else if (!stored.empty())
    job.base_version = std::max_element(stored.begin(), stored.end(), [](const Version& a, const Version& b) {
                         return a.id < b.id;
                       })->id;
  for (const auto& [asset_id, asset] : map.assets) {
    if (!asset) continue;  // the model never holds an empty handle
    std::string hash = hashes.hash(map.id, asset_id, asset);
    // Handed to a write: collection keeps its blob from now on.
    store_.mark_seen(hash);
    job.refs.emplace(asset_id, hash);
    job.blobs.emplace_back(std::move(hash), asset);
  }
  hashes.keep(map);
  return job;
}

std::optional<Version> VersionBook::record(Stored stored, Version version, bool on_worker) {
  const std::uint64_t map_id = stored.job.map.id;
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
  version.topics = stored.job.map.nodes.size();
  version.stats = stored.stats;
  list.push_back(version);
  std::vector<std::uint64_t> dropped = versions::prune(list, now);
  std::erase_if(list, [&](const Version& v) {
    return std::binary_search(dropped.begin(), dropped.end(), v.id);
  });
  // The snapshot is stored already: the index that lists it comes after it, on the
  // worker when the version came from there (the frame that takes it writes nothing).
  if (on_worker)
    write_index_later(map_id, std::move(dropped));
  else if (write_index_then_prune(store_, map_id, versions::to_json(list), dropped))
    unwritten_.erase(map_id);
  else
    unwritten_.insert(map_id);

  bases.insert_or_assign(map_id, std::move(stored.job.map));
  return version;
}

void VersionBook::write_index_later(std::uint64_t map_id, std::vector<std::uint64_t> dropped) {
  auto it = index.find(map_id);
  if (it == index.end()) return;
  ++indexing_[map_id];
  worker_->submit(VersionWorker::IndexWrite{map_id, versions::to_json(it->second), std::move(dropped), false},
                  before_job);
}

namespace {

Version listed(const VersionBook::Job& job, VersionKind kind, std::optional<std::string> label) {
  return Version{job.id, job.map.id, job.now, std::nullopt, std::move(label), kind, job.map.nodes.size(), Stats{}};
}

}  // namespace

std::optional<Version> VersionBook::save(const MindMap& map, VersionKind kind,
                                         std::optional<std::string> label, UnixSeconds now) {
  // Versions on their way come first: ids ascend, and the base is the newest version.
  if (under_way(map.id)) finish();
  std::optional<Job> job = prepare(map, now);
  if (!job) return std::nullopt;
  changed.erase(map.id);
  Version version = listed(*job, kind, std::move(label));
  return record(store_version(store_, std::move(*job)), std::move(version), false);
}

std::optional<Version> VersionBook::save_later(const MindMap& map, VersionKind kind,
                                               std::optional<std::string> label, UnixSeconds now) {
  if (!worker_) return save(map, kind, std::move(label), now);
  std::optional<Job> job = prepare(map, now);
  if (!job) return std::nullopt;
  // Edits made while it is stored bring the map back into `changed`, and so does a
  // version that could not be stored.
  changed.erase(map.id);
  Version version = listed(*job, kind, std::move(label));
  pending_[map.id].push_back(version);
  queued_base_.insert_or_assign(map.id, job->map);
  worker_->submit(std::move(*job), before_job);
  return version;
}

std::optional<Version> VersionBook::save_asked(const MindMap& map, VersionKind kind, std::optional<std::string> label,
                                               UnixSeconds now) {
  std::optional<Version> version = save_later(map, kind, std::move(label), now);
  // Without a worker it was stored (or not) before `save_later` returned.
  if (version && worker_) asked_.emplace(map.id, version->id);
  return version;
}

bool VersionBook::asked_under_way(std::uint64_t map_id) const {
  const auto first = asked_.lower_bound({map_id, 0});
  return first != asked_.end() && first->first == map_id;
}

bool VersionBook::take_landed() {
  if (!worker_) return false;
  std::vector<VersionWorker::Landed> landed = worker_->take();
  for (VersionWorker::Landed& item : landed) {
    if (auto* list = std::get_if<VersionWorker::ListRead>(&item)) {
      const std::uint64_t map_id = list->map_id;
      listing_.erase(map_id);
      // A map deleted meanwhile keeps no list.
      if (!loaded.contains(map_id)) continue;
      take_list(map_id, std::move(list->found));
      continue;
    }
    if (auto* sweep = std::get_if<VersionWorker::Sweep>(&item)) {
      --sweeping_;
      for (const auto& key : sweep->deleted) snapshots.erase(key);
      continue;
    }
    if (std::holds_alternative<VersionWorker::FolderDelete>(item)) continue;
    if (auto* read = std::get_if<VersionWorker::Read>(&item)) {
      const auto key = std::make_pair(read->map_id, read->version_id);
      reading_.erase(key);
      if (read->map)
        snapshots.insert_or_assign(key, std::move(*read->map));
      else
        unreadable_.insert(key);
      continue;
    }
    if (auto* write = std::get_if<VersionWorker::IndexWrite>(&item)) {
      // Each write holds the whole list as it was when handed over, and they land in
      // that order: the last one's outcome is what the disk holds.
      if (write->written)
        unwritten_.erase(write->map_id);
      else
        unwritten_.insert(write->map_id);
      auto count = indexing_.find(write->map_id);
      if (count != indexing_.end() && --count->second == 0) {
        indexing_.erase(count);
        // The versions asked for that landed are kept now (or their index is left to
        // `flush`, whose failure the save reports).
        std::erase_if(asked_, [&](const auto& key) {
          const std::vector<Version>* waiting = pending(key.first);
          return key.first == write->map_id &&
                 !(waiting && std::any_of(waiting->begin(), waiting->end(),
                                          [&](const Version& v) { return v.id == key.second; }));
        });
      }
      continue;
    }
    Stored& stored = std::get<Stored>(item);
    const std::uint64_t map_id = stored.job.map.id;
    // Its listing, as given (renamed since, perhaps); the worker keeps their order.
    auto waiting = pending_.find(map_id);
    std::optional<Version> version;
    if (waiting != pending_.end()) {
      auto it = std::find_if(waiting->second.begin(), waiting->second.end(),
                             [&](const Version& v) { return v.id == stored.job.id; });
      if (it != waiting->second.end()) {
        version = std::move(*it);
        waiting->second.erase(it);
      }
      if (waiting->second.empty()) {
        pending_.erase(waiting);
        queued_base_.erase(map_id);
      }
    }
    // Cannot happen: every job handed over is listed until it lands. Recorded as automatic.
    if (!version) version = listed(stored.job, VersionKind::Auto, std::nullopt);
    const Version given = *version;
    // A failed automatic version is tried again with the next one; one the user asked for
    // is reported. One recorded is asked for until its index is written.
    if (!record(std::move(stored), std::move(*version), true)) {
      asked_.erase({map_id, given.id});
      if (given.kind != VersionKind::Auto) failed_[map_id].push_back(given);
    }
  }
  return !landed.empty();
}

void VersionBook::finish() {
  if (!worker_) return;
  // A version that lands hands its index to the worker: waited for in a second round.
  do {
    worker_->wait();
    (void)take_landed();
  } while (under_way() || sweeping());
}

bool VersionBook::under_way(std::optional<std::uint64_t> map_id) const {
  if (map_id) return pending_.contains(*map_id) || indexing_.contains(*map_id) || listing_.contains(*map_id);
  return !pending_.empty() || !indexing_.empty() || !listing_.empty();
}

std::vector<Version> VersionBook::take_failed(std::uint64_t map_id) {
  auto it = failed_.find(map_id);
  if (it == failed_.end()) return {};
  std::vector<Version> out = std::move(it->second);
  failed_.erase(it);
  return out;
}

void VersionBook::request_snapshot(std::uint64_t map_id, std::uint64_t version_id) {
  const auto key = std::make_pair(map_id, version_id);
  if (snapshots.contains(key) || reading_.contains(key)) return;
  if (worker_) {
    // Behind the versions handed over before: a snapshot on its way is read once stored.
    reading_.insert(key);
    unreadable_.erase(key);
    worker_->submit(VersionWorker::Read{map_id, version_id, std::nullopt}, before_job);
    return;
  }
  if (std::optional<MindMap> map = read_snapshot(store_, map_id, version_id))
    snapshots.insert_or_assign(key, std::move(*map));
}

bool VersionBook::snapshot_pending(std::uint64_t map_id, std::uint64_t version_id) const {
  return reading_.contains({map_id, version_id});
}

bool VersionBook::take_unreadable(std::uint64_t map_id, std::uint64_t version_id) {
  return unreadable_.erase({map_id, version_id}) > 0;
}

bool VersionBook::rename(std::uint64_t map_id, std::uint64_t version_id, std::optional<std::string> label) {
  const auto relabel = [&](std::vector<Version>& list) {
    bool found = false;
    for (Version& v : list) {
      if (v.id != version_id) continue;
      v.label = label;
      if (label) v.kind = VersionKind::Named;
      found = true;
    }
    return found;
  };
  // A version on the worker takes its label into the index when it lands.
  if (auto waiting = pending_.find(map_id); waiting != pending_.end() && relabel(waiting->second)) return true;
  auto list = index.find(map_id);
  if (list == index.end() || !relabel(list->second)) return false;
  // Behind the index writes handed to the worker, which must not land over this one; the
  // label is asked for like a named version, so nothing says "Saved" before it is kept.
  if (worker_) {
    asked_.insert({map_id, version_id});
    write_index_later(map_id, {});
    return true;
  }
  return write_index(map_id);
}

std::size_t VersionBook::collect_unnamed(std::span<const std::uint64_t> map_ids) {
  // The names as they are now. A version handed over later is stored behind the sweep on
  // the worker, so its snapshot is not there yet when the sweep looks.
  std::vector<SweepMap> maps;
  for (std::uint64_t map_id : map_ids) {
    if (under_way(map_id) || unwritten_.contains(map_id)) continue;
    SweepMap map{map_id, std::nullopt};
    if (auto list = index.find(map_id); list != index.end()) {
      map.named.emplace();
      for (const Version& v : list->second) map.named->insert(v.id);
    }
    maps.push_back(std::move(map));
  }
  if (worker_) {
    ++sweeping_;
    worker_->submit(VersionWorker::Sweep{std::move(maps), {}}, before_job);
    return 0;
  }
  std::size_t deleted = 0;
  for (const SweepMap& map : maps) {
    for (std::uint64_t id : sweep_unnamed(store_, map)) {
      snapshots.erase({map.map_id, id});
      ++deleted;
    }
  }
  return deleted;
}

bool VersionBook::delete_map(std::uint64_t map_id) {
  bool all = true;
  if (worker_) {
    // Behind its versions on the worker, whose snapshots would land after a deletion
    // made here; no frame waits for them.
    worker_->submit(VersionWorker::FolderDelete{map_id}, before_job);
  } else {
    all = delete_version_files(store_, map_id);
  }
  index.erase(map_id);
  listing_.erase(map_id);
  loaded.erase(map_id);
  bases.erase(map_id);
  unwritten_.erase(map_id);
  too_large_.erase(map_id);
  failed_.erase(map_id);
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
  // A map whose index is on the worker is left to that write: it holds the newest list
  // (every change of a list hands one over), and one written here could land under it.
  const std::set<std::uint64_t> pending = unwritten_;
  bool all = true;
  for (std::uint64_t map_id : pending) {
    if (indexing_.contains(map_id)) continue;
    if (!write_index(map_id)) all = false;
  }
  return all;
}

}  // namespace vornalith::store
