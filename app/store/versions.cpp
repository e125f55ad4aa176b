// The version book: per-map version indexes, compressed snapshots with their assets as
// shared blobs, change counts against the previous version, and pruning.
// Invariants: a version enters the stored index only after its snapshot and blobs are
// stored; a pruned snapshot is deleted only after an index without it is stored; an
// index that cannot be read is kept aside and never overwritten.
// Threading: UI thread only, but for the worker of `save_later`, `request_snapshot` and
// the index writes of the versions that land, which touches only its own store handle,
// the job it took and, under its mutex, the queue and the outcomes. An index is written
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
// read back (above the store's bound); the snapshot only after every blob. With `turns`,
// it pauses while map records handed over are still to be written.
VersionBook::Stored store_version(const Kv& store, VersionBook::Job job, RecordsFirst* turns = nullptr) {
  if (turns) turns->give_way();
  using Outcome = VersionBook::Stored::Outcome;
  VersionBook::Stored out;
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
  using Landed = std::variant<VersionBook::Stored, Read, IndexWrite>;
  using Work = std::variant<VersionBook::Job, Read, IndexWrite>;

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
  if (entry == index.end()) return std::nullopt;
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
  for (const std::vector<Version>* list : {static_cast<const std::vector<Version>*>(&entry->second), waiting}) {
    if (!list) continue;
    for (const Version& v : *list) {
      if (v.id == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;  // no id left above
      id = std::max(id, v.id + 1);
    }
  }

  // The map keeps its assets until the worker has written their blobs; the snapshot
  // names each by its content hash. The counts are taken against the version before,
  // which may still be on the worker.
  Job job{map, std::nullopt, {}, {}, id, now};
  if (auto queued = queued_base_.find(map.id); queued != queued_base_.end())
    job.base = queued->second;
  else if (auto base = bases.find(map.id); base != bases.end())
    job.base = base->second;
  for (const auto& [asset_id, asset] : map.assets) {
    if (!asset) continue;  // the model never holds an empty handle
    std::string hash = hashes.hash(map.id, asset_id, asset);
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
  } while (under_way());
}

bool VersionBook::under_way(std::optional<std::uint64_t> map_id) const {
  return map_id ? pending_.contains(*map_id) || indexing_.contains(*map_id) : !pending_.empty() || !indexing_.empty();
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
  std::size_t deleted = 0;
  for (std::uint64_t map_id : map_ids) {
    if (under_way(map_id) || unwritten_.contains(map_id) || store_.folder_problem(folder_key(map_id))) continue;
    const std::vector<std::string> keys = store_.keys(folder_key(map_id));
    std::vector<std::uint64_t> snapshots_found;
    bool doubt = false;
    for (const std::string& key : keys) {
      const std::string_view name = std::string_view(key).substr(key.rfind('/') + 1);
      if (name.starts_with(kAside)) doubt = true;  // it may name any of them
      if (!digits(name)) continue;
      std::uint64_t id = 0;
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
      if (error != std::errc{} || end != name.data() + name.size()) {
        doubt = true;
        continue;
      }
      snapshots_found.push_back(id);
    }
    if (doubt || snapshots_found.empty()) continue;
    // The names: the list in memory, the authority once read (and written: see above),
    // else the index on disk when every record of it reads.
    std::set<std::uint64_t> named;
    if (auto list = index.find(map_id); list != index.end()) {
      for (const Version& v : list->second) named.insert(v.id);
    } else {
      const ReadResult read = store_.read(index_key(map_id));
      if (read.status == ReadStatus::Failed) continue;
      if (read.status == ReadStatus::Found) {
        json::Result<versions::Index> parsed = versions::from_json(read.bytes);
        if (!parsed || parsed->skipped > 0) continue;
        for (const Version& v : parsed->versions) named.insert(v.id);
      }
    }
    for (std::uint64_t id : snapshots_found) {
      if (named.contains(id)) continue;
      if (store_.remove(snapshot_key(map_id, id))) ++deleted;
      snapshots.erase({map_id, id});
    }
  }
  return deleted;
}

bool VersionBook::delete_map(std::uint64_t map_id) {
  if (under_way(map_id)) finish();  // its snapshots would land after the deletion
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
