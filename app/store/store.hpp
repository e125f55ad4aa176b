// The local store: everything the application keeps on the device apart from the
// app-state file and the keychain. One key-value store (`Kv`) over a folder with one file
// per key, or over an ordered map in memory; asset blobs named by the SHA-256 of their
// bytes; the stored map records and the saver that writes a library to them; the version
// book with its compressed snapshots; and the collection of blobs nothing refers to.
//
// Key layout (every key is the handle's prefix, "" or "dev/" or "u/{user}/", followed by):
//   "map/{id}"          stored map record (StoredMap), compact JSON
//   "asset/{hash}"      asset blob: "VRA1", u32 LE n, n bytes of {"name","mime"}, the data
//   "ver/{id}/index"    JSON array of the map's versions
//   "ver/{id}/{vid}"    raw Deflate of a snapshot {"map","assets"}
//   "sync/{id}"         sync replica of a shared map
//   "welcomed", "device"
//
// Invariants:
// - A user's saved work is never lost. A directory-backed write goes to a temporary file
//   beside the target (its name ends ".tmp", so it is never listed as a key), is flushed
//   to stable storage, renamed over the target, and the folder is flushed: a crash at any
//   moment leaves the old or the new value, never a torn or empty one.
// - Every write reports whether it reached the disk. A record or blob counts as written
//   only when its write succeeded; a map whose blobs or record failed stays unsaved and
//   is written again by the next save. A map record is written only after all its blobs
//   were, so a record on disk never names a blob that a crash could have lost.
// - Keys are built from map ids, version ids, content hashes and user ids. A key is
//   segments of ASCII letters, digits, "_" and "-" joined by single "/": no dot, so no
//   key can climb out of the store folder, hide itself or pass for a temporary file. An
//   operation on any other key fails (reads find nothing, writes report failure).
// - Reads never fail loudly: any failure reads as an absent value. Loading skips a record
//   it cannot read and leaves it on disk; collection deletes nothing unless it could read
//   every record that might refer to a blob; an unreadable version index is moved aside,
//   never overwritten.
//
// Renamed for C++: the store's `delete` is `Kv::remove`.
// Threading: UI thread only, but for the namespace load (`LoadJob`), which reads on a
// worker through a handle of its own (`Kv::reader`), the record writer (`MapWriter`,
// writer.hpp), which writes map records on a worker through a handle of its own, the
// version book's worker (below), and the collection of blobs (`Collector`), which reads
// and deletes on a worker through a handle that shares only the set of seen hashes
// (`Kv::collector`). A `Kv` is a shared handle (copies share the prefix, the backend and
// the sets of known blobs); it is not thread-safe and never crosses threads, but for its
// set of seen hashes, which is under a lock of its own. Every value read is told to
// `toolkit::read_watch`, so that test builds find one read on the UI thread.
//
// Index
//   [SECTION] Keys and values
//   [SECTION] Backend and Kv
//   [SECTION] Asset blobs
//   [SECTION] Map records
//   [SECTION] Map saver
//   [SECTION] Version book
//   [SECTION] Garbage collection
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/limits.hpp"
#include "core/model.hpp"
#include "core/versions.hpp"

namespace vornalith::store {

// [SECTION] Keys and values

// A size for people: "1 GB", "256 MB", "4 KB", "100 bytes" (powers of 1024, whole units
// when exact, else one decimal).
[[nodiscard]] std::string size_text(std::size_t bytes);

// The bytes of one stored value.
using Bytes = std::vector<std::uint8_t>;
// Makes a value in pieces: hands each, in order, to the function it is given.
using PieceProducer = std::function<void(const std::function<void(std::string_view)>&)>;

// Whether `key` may name a value: one or more segments of ASCII letters, digits, "_" and
// "-" (at most 255 bytes each) joined by single "/", nothing before the first or after
// the last. Prefixes are checked as the keys they begin.
[[nodiscard]] bool valid_key(std::string_view key);

// What a read found. `Failed` means the value may exist but could not be read (an I/O
// error, no permission, an invalid key); only callers that must not mistake a damaged
// value for a missing one tell it from `Absent`.
enum class ReadStatus : std::uint8_t { Found, Absent, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Absent;
  Bytes bytes;  // the value when Found
};

// What reading an asset blob found: the asset, no blob, or a blob that exists but could
// not be read or decoded (damaged, no permission). Neither failure means the reference
// to it is wrong: the blob may be restored, so whoever holds the reference keeps it.
enum class AssetState : std::uint8_t { Found, Missing, Unreadable };

struct AssetRead {
  AssetState state = AssetState::Missing;
  AssetHandle asset;  // set when Found
};

// [SECTION] Backend and Kv

namespace detail {
class BackendImpl;
}

// Where a store keeps its values. Shared by every handle derived from one base store.
class Backend {
 public:
  // An ordered map from full key to bytes; lost when the process ends.
  struct Memory {};
  // One file per key below `root`: the full key is the file's path relative to it, its
  // slashes making the sub-folders. The root need not exist before the first write.
  struct Dir {
    std::filesystem::path root;
  };

  Backend(Memory);  // implicit by design: Kv::with(Backend::Memory{})
  Backend(Dir dir);

 private:
  friend class Kv;
  std::shared_ptr<detail::BackendImpl> impl_;
};

// A handle to one store: a key prefix, a shared backend, and the content hashes of the
// blobs this handle knows to be stored (`written`) or was asked to store (`seen`).
// Copies share everything; all operations complete before they return.
class Kv {
 public:
  // A base store: empty prefix, empty hash sets. No value larger than `max_value` is
  // written or read (tests make it small; derived stores share it).
  [[nodiscard]] static Kv with(Backend backend, std::size_t max_value = kMaxMapBytes);

  // A namespace store: this store's backend, this store's prefix followed by `ns`
  // ("dev/" or "u/{user}/"), and empty hash sets of its own. When the combined prefix is
  // not a key followed by "/", the store refuses every key.
  [[nodiscard]] Kv namespaced(std::string_view ns) const;

  const std::string& prefix() const;
  // The largest value this store writes and reads: a map record or a snapshot's text.
  [[nodiscard]] std::size_t max_value() const;

  // The value under prefix + key, telling a missing value from one that failed to read.
  // On disk a link, a folder, a FIFO or any other file that is not regular reads as
  // Failed, without waiting on it; so does a value larger than `max_value`, unread.
  [[nodiscard]] ReadResult read(std::string_view key) const;
  // The value under prefix + key; none when it is missing or cannot be read.
  [[nodiscard]] std::optional<Bytes> get(std::string_view key) const;
  // The size in bytes of the value under prefix + key, without reading it; none when it
  // is missing or is no regular file.
  [[nodiscard]] std::optional<std::uint64_t> size(std::string_view key) const;

  // A handle for one worker thread that only reads: this handle's prefix and bound over
  // the same values, sharing nothing with this handle or its copies (its own backend
  // state and empty hash sets), so that it may read while the UI thread uses the store.
  // Over a memory backend it reads the values as they are now. Never write through it.
  [[nodiscard]] Kv reader() const;
  // A handle for the worker that collects blobs: as `reader`, but it may delete, and it
  // shares this handle's set of seen hashes (under its lock), so that a hash handed to a
  // write while the collection runs keeps its blob (see `remove_blob_unless_seen`). Over
  // a directory only: a memory backend's copy would delete nothing of this store.
  [[nodiscard]] Kv collector() const;

  // Replaces the value under prefix + key whole. True once the value is on stable
  // storage (directory) or stored (memory). A value above `max_value` is refused. On false the key holds its previous value
  // or, when only the final flush of the folder failed, the new one; whole either way.
  [[nodiscard]] bool put(std::string_view key, std::span<const std::uint8_t> bytes) const;
  [[nodiscard]] bool put(std::string_view key, std::string_view bytes) const;
  // The same for a value made in pieces: `produce` hands each piece, in order, to the
  // function it is given, and each goes to storage as it comes, so that the value is
  // never whole in memory (a large map's record, about 500 MB at a million topics, is
  // written as its text is made). A value that passes `max_value` is refused whole, the
  // previous one kept, and `too_large` (when given) set.
  [[nodiscard]] bool put_pieces(std::string_view key, const PieceProducer& produce, bool* too_large = nullptr) const;

  // Removes the value under prefix + key (the store's `delete`). True when it is gone,
  // including when there was none. Folders are left in place. On disk only a regular
  // file is deleted, found without following a link below the store's folder: a link
  // (to a file or a folder) on the way or at the key fails and deletes nothing.
  bool remove(std::string_view key) const;

  // Why deleting in `folder` ("asset", "ver/{id}") would be refused: it or a folder above
  // it (below the store's own folder) is a link or not a folder. None when it is safe to
  // delete in, or missing.
  [[nodiscard]] std::optional<std::string> folder_problem(std::string_view folder) const;

  // Deletes the temporary files that writes killed before `before` left anywhere in the
  // store (a key's name followed by ".XXXXXX.tmp", regular files, links not followed).
  // Call at start-up with the process's start, so no write of this process is touched.
  // Returns how many were deleted.
  std::size_t remove_stale_temporaries(std::chrono::system_clock::time_point before) const;

  // Why the last write, rename or removal of this store's backend failed ("No space left
  // on device", "dev/asset is a link"); for logs and notices, never holding a value.
  [[nodiscard]] std::string last_error() const;

  // From now on a write through this handle's backend that replaces a file keeps the
  // replaced file open until `let_go_replaced`. Replacing a large file by rename makes
  // the kernel free its blocks within the rename (a 51 MB record: a quarter of a second,
  // more on a busy disk); held open, the old file is freed only when let go, after the
  // caller handed its outcome on. The value is durable either way: the held file has no
  // name left, and a crash lets it go with the process. For one worker's own handle.
  void hold_replaced() const;
  // Closes the replaced files held since the last call, freeing their blocks.
  void let_go_replaced() const;

  // Moves the value under `from` to `to`, replacing any value there; durable as `put`.
  // False (nothing moved) when `from` has no value or the move failed.
  [[nodiscard]] bool rename(std::string_view from, std::string_view to) const;

  // The keys directly in `folder` ("map", "asset", "ver/{id}"), each as folder + "/" +
  // name without this handle's prefix, in ascending byte order. Only regular files count
  // (links followed for listing; reading one fails; sub-folders and names that are not UTF-8 skipped), and never a
  // temporary file (".tmp"). A file whose name is not a valid key is still listed, so that
  // callers which must read everything notice it; reading it fails. Empty when the folder
  // is missing or cannot be listed.
  [[nodiscard]] std::vector<std::string> keys(std::string_view folder) const;

  // Stores the blob of `asset` under "asset/{hash}" unless this handle already wrote or
  // read that hash. `hash` is the caller's SHA-256 hex of the data; it is not recomputed.
  // True when the blob is known to be stored; on false the next call writes it again.
  [[nodiscard]] bool put_asset(std::string_view hash, const Asset& asset) const;

  // The decoded blob under "asset/{hash}", or whether it is missing or unreadable. A
  // decoded blob counts as written, so put_asset of its hash writes nothing.
  [[nodiscard]] AssetRead read_asset(std::string_view hash) const;
  // The same, null when it is missing or not decodable.
  [[nodiscard]] AssetHandle get_asset(std::string_view hash) const;

  // The handle's sets. `seen` holds every hash handed to put_asset, written or not;
  // collection never deletes those blobs. `forget_written` is for collection, after it
  // deleted a blob, so that the same bytes are stored again when next saved.
  bool written(std::string_view hash) const;
  bool seen(std::string_view hash) const;
  void forget_written(std::string_view hash) const;
  // Records a hash as stored (a blob that was read and decoded by other means).
  void mark_written(std::string_view hash) const;
  // Records a hash as handed over for storing (to a writer with a handle of its own).
  void mark_seen(std::string_view hash) const;

  // What `remove_blob_unless_seen` did.
  enum class BlobRemoval : std::uint8_t { Kept, Removed, Failed };
  // Deletes "asset/{hash}" unless the hash is seen, as one step against `mark_seen` and
  // `put_asset` on any handle sharing the set: a hash marked before it keeps its blob, one
  // marked after it finds the blob gone (and is written again, since no handle that
  // shares the set wrote it: a written hash is seen). Kept when seen.
  [[nodiscard]] BlobRemoval remove_blob_unless_seen(std::string_view hash) const;

 private:
  struct Inner;
  explicit Kv(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// [SECTION] Asset blobs

// The magic at the start of every blob.
inline constexpr std::string_view kBlobMagic = "VRA1";

// The blob of an asset: the magic, the header length as u32 little-endian, the header
// {"name":...,"mime":...} as compact JSON, the data. None when the header does not fit
// in 32 bits.
[[nodiscard]] std::optional<Bytes> encode_asset(const Asset& asset);

// The asset in a stored value: a blob as above (the header read as an object with the
// text members "name" and "mime", or the array [name, mime]; nothing but white space may
// follow it), or, without the magic, the older JSON record {"name","mime","data"} with the
// data in Base64. None for anything else: a value that starts with the magic is never
// read as the older form.
[[nodiscard]] std::optional<Asset> decode_asset(std::span<const std::uint8_t> bytes);

// [SECTION] Map records

// The record "map/{id}". It has the shape of a version snapshot and shares its codec:
//   {"map":{...},"assets":{"<asset id>":"<sha-256 hex>",...}}
// the map's native JSON with an empty "assets" member, then the content hash of each of
// its assets, keyed by asset id in ascending numeric order; written compact. Read from an
// object holding both members (others skipped, neither twice) or the array [map, assets];
// the map comes back as written, not repaired.
using StoredMap = Snapshot;

// The content hashes of each map's assets, reused from save to save. An entry holds the
// asset object it was computed for, so an asset replaced under the same id is hashed
// again, and the object cannot be freed and its address reused while the entry lives.
class HashCache {
 public:
  struct Entry {
    AssetHandle asset;
    std::string hash;  // SHA-256 of the data, 64 lower-case hex digits
  };

  // The hash of `asset` (the map's asset under `asset_id`): the cached one when the entry
  // holds this very object, else computed and cached. Name and MIME type are not hashed.
  [[nodiscard]] std::string hash(std::uint64_t map_id, AssetId asset_id, const AssetHandle& asset);
  // Drops the entries of `map`'s id whose asset id the map no longer has.
  void keep(const MindMap& map);
  // Drops every entry of a map.
  void forget(std::uint64_t map_id);

  // Keyed by (map id, asset id).
  std::map<std::pair<std::uint64_t, AssetId>, Entry> entries;
};

// Asset references a record holds whose blob could not be read when it was loaded
// (asset id -> content hash). The map lacks these assets in its table; the record keeps
// naming them, so the blob is neither dropped from the record nor collected.
using KeptRefs = std::map<AssetId, std::string>;

// Writes the map's asset blobs, then its record "map/{id}". True when all of it is
// stored. When a blob fails the record is not written (the previous record, whose blobs
// are all on disk, stays), so a record never names a blob that is missing by our doing.
// `kept` adds the references the map's table lacks (those a topic still shows). A record
// larger than the store's `max_value` is not written (it would not read back); then
// `too_large`, when given, is set.
[[nodiscard]] bool write_map(const Kv& store, const MindMap& map, HashCache& hashes,
                             const KeptRefs* kept = nullptr, bool* too_large = nullptr);

// One record as read: the map with the assets whose blobs could be read, repaired, and
// the references to the others.
struct RecordRead {
  MindMap map;
  KeptRefs kept;
  std::size_t missing = 0;     // blobs that are not there
  std::size_t unreadable = 0;  // blobs that are there but could not be read or decoded
  std::vector<std::string> hashes;  // every hash the record names
  std::vector<std::string> stored;  // the hashes whose blob was read and decoded
  bool older = false;               // the record has the older bare form
};

// The map in the bytes of one "map/{id}" record, with the references it names. A record
// of the older bare form (native map JSON, assets inline in Base64) is rewritten at once
// as a record and blobs. None when the bytes hold neither form; the record is then left
// as it is.
[[nodiscard]] std::optional<RecordRead> read_record(const Kv& store, std::span<const std::uint8_t> bytes);
// The map alone.
[[nodiscard]] std::optional<MindMap> read_map(const Kv& store, std::span<const std::uint8_t> bytes);

// What loading a namespace found.
struct Loaded {
  // Every map that reads, ascending by id, each id once.
  std::vector<MindMap> maps;
  // Map id -> references of its record whose blobs could not be read.
  std::map<std::uint64_t, KeptRefs> kept;
  std::size_t missing_blobs = 0;
  std::size_t unreadable_blobs = 0;
  // Keys of the records that could not be read or parsed; left on disk as they are.
  std::vector<std::string> unreadable;
  // Map id -> the key its record was read from, when that is not "map/{id}": a record
  // whose key is no map id, or whose id another record holds, is loaded under a fresh id
  // and moved to its own key by the next save (the old key is deleted once it is).
  std::map<std::uint64_t, std::string> moved;
  // Maps whose record differs from the map as loaded (an id repaired to its key's, a
  // fresh id): the next save writes them.
  std::set<std::uint64_t> rewrite;
  // For collection: the records read (key -> the hashes each names).
  std::map<std::string, std::vector<std::string>, std::less<>> records;
  // The hashes of the blobs that were read and decoded: stored, so a handle that did not
  // read them itself need not write them again (`Kv::mark_written`).
  std::set<std::string> stored;
};

// Reads every record under "map/". A record "map/{n}" whose map says another id is
// repaired to n; one whose key is no map id keeps its id when no other record holds it,
// else takes one above every id. Records that cannot be read or parsed are skipped, left
// on disk and listed.
[[nodiscard]] Loaded load_namespace(const Kv& store);

// The maps of load_namespace.
[[nodiscard]] std::vector<MindMap> load_maps(const Kv& store);

// A namespace's map records read, parsed and repaired on a worker thread and handed over
// in parts as they are ready, so that the window shows at once and fills in while a large
// library loads. Records under keys that are no map id are read first, so that the ids
// they keep or take are known before anything else arrives; the others follow in
// ascending size, so that small maps come first and one huge map holds back only itself.
//
// The rules are those of load_namespace: "map/{n}" holds map n, a record under another
// name keeps its id when free or takes one above every id, a record that cannot be read
// or parsed is left as it is and listed. One difference: the worker never writes, so an
// older bare record is not rewritten there; it is listed in `rewrite` and the next save
// writes it as a record and blobs.
//
// Memory: a record's bytes are freed as soon as they are parsed, before the assets are
// read and the map repaired, so the largest record and its map meet only while parsing.
// Threading: construct, `take` and destroy on the UI thread. The worker reads through its
// own handle (`Kv::reader`) and shares only the inbox with the UI thread.
class LoadJob {
 public:
  // What arrived since the last `take`.
  struct Part {
    // In the first part only: one above every id the namespace's records hold or take.
    // While the load runs no new map may take an id below it.
    std::optional<std::uint64_t> next_id;
    // This part's maps (any order), their kept references, moved keys and rewrites, the
    // records read for collection, the unreadable keys and the blob counts.
    Loaded loaded;
    bool done = false;  // nothing follows this part
  };
  // Called on the worker before each record is read (tests hold the load there).
  using Hook = std::function<void(std::string_view key)>;

  // Starts reading the records of `reader` (a `Kv::reader` handle) on a worker.
  // `arrived` is called on the worker after each part is ready; it must be safe to call
  // from any thread (a repaint request).
  LoadJob(Kv reader, std::function<void()> arrived, Hook before_read = {});
  // Stops the worker after the record it is reading, and waits for it.
  ~LoadJob();
  LoadJob(const LoadJob&) = delete;
  LoadJob& operator=(const LoadJob&) = delete;

  // Everything that arrived since the last call, merged into one part.
  [[nodiscard]] Part take();
  // Waits until the last part has arrived (it is then for `take`).
  void wait();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

// [SECTION] Map saver

class MapWriter;  // writer.hpp

// What one save did.
struct SaveResult {
  // True when every changed map and every deletion reached the store. When false, what
  // failed or is still under way is pending and a later save completes it; the library is
  // not saved.
  bool complete = true;
  // Ids whose record was deleted by this save, ascending: maps that left the library.
  // The caller now deletes their versions (VersionBook::delete_map) and sync records.
  std::vector<std::uint64_t> removed;
  // The last written copies of the maps in `removed`, which now alone may hold their
  // topics: handed to the caller, which frees a large one off the UI thread (a million
  // topics take longer to free than a frame lasts).
  std::vector<MindMap> released;
  // When not complete: why the first failed write failed (for logs and notices).
  std::string error;
  // Records are still on their way to the store (none failed for that): a later save
  // finds them written.
  bool under_way = false;
};

// The last written copy of each map of one namespace, so that a save writes only maps
// that changed, and the hashes of their assets. One per namespace store.
struct MapSaver {
  // Map id -> the map as last written (or as loaded). Copies share asset bytes and the
  // unchanged chunks of the topic table with the library maps (the table is copy-on-
  // write), so remembering a map costs a handful of reference counts, and comparing it
  // with an unchanged library map skips every shared chunk.
  std::map<std::uint64_t, MindMap> last;
  HashCache hashes;
  // Map id -> references its record keeps for blobs that could not be read.
  std::map<std::uint64_t, KeptRefs> kept;
  // Map id -> an older key of its record, deleted once the map is written under its own.
  std::map<std::uint64_t, std::string> moved;
  // Maps whose record must be written even though they equal their last copy (their
  // record on disk says otherwise: an id repaired at load).
  std::set<std::uint64_t> unwritten;
  // Map id -> the map as it was when its record came out larger than the store takes:
  // not written again (nor serialised again) until it changes; the save stays
  // incomplete meanwhile, so the user is told.
  std::map<std::uint64_t, MindMap> too_large;
  // Maps handed to the writer whose outcome is not known yet: the newest copy handed
  // over (a map equal to it is not handed over again), its ticket, and how many of the
  // map's jobs are still to be reported. A map with jobs under way is not deleted, and
  // the library does not count as saved, until they are reported.
  struct Pending {
    MindMap map;
    std::uint64_t ticket = 0;
    std::size_t outstanding = 0;
  };
  std::map<std::uint64_t, Pending> pending;

  // Records maps that are on disk as they are (the maps a namespace load delivered).
  void remember(std::span<const MindMap> maps);
  // Takes what a namespace load found: its maps, those it must write again, the
  // references kept for unreadable blobs and the records to move.
  void remember(const Loaded& loaded);

  // Writes every map of `library` that differs from its last written copy, then deletes
  // the records of maps that left the library. A map counts as written, and a removed
  // map as gone, only when its writes succeeded; the rest is retried by the next save.
  // With a `writer` the records are handed to it and the save takes the outcomes of
  // those handed over before (a map under way keeps the save incomplete, with no error);
  // without one they are written before this returns.
  [[nodiscard]] SaveResult save(const Kv& store, std::span<const MindMap> library, MapWriter* writer = nullptr);
  // Waits for every job handed to `writer` and takes their outcomes; false (with `error`
  // set when it is empty) when one failed. Afterwards nothing is pending.
  [[nodiscard]] bool finish(const Kv& store, MapWriter& writer, std::string& error);

 private:
  // Takes the writer's outcomes into `last`, `too_large` and `pending`; a failure of a
  // map's newest job marks `result` incomplete.
  void absorb(const Kv& store, MapWriter& writer, SaveResult& result);
};

// [SECTION] Version book

// Reads the snapshot of version `version_id` of map `map_id` with the assets whose blobs
// could be read, repaired; none when the snapshot is missing, cannot be inflated or
// parsed. Asset ids whose blob is missing stay out of the map's asset table.
[[nodiscard]] std::optional<MindMap> read_snapshot(const Kv& store, std::uint64_t map_id,
                                                   std::uint64_t version_id);

// The wall clock in Unix milliseconds; none when it reads before the epoch.
using WallClock = std::function<std::optional<std::uint64_t>()>;
[[nodiscard]] std::optional<std::uint64_t> system_wall_ms();

// Every map's versions in one namespace store: the index of each map (read once, then
// kept in memory and written whole), a compressed snapshot per version, and the base
// against which the next version's change counts are taken.
//
// An index that cannot be read is never overwritten: when its bytes cannot be read the
// map gets no list (versions() is none, save() records nothing) until a later load reads
// them; when they are not a version list, they are moved aside to "ver/{id}/index-
// unreadable-{ms}" first; when some of its records cannot be read, a copy is kept there
// before the index is rewritten without them.
//
// Writes go in the order blobs, snapshot, index, deletion of pruned snapshots: a version
// enters the index only once its snapshot is stored, and a pruned snapshot is deleted
// only once an index without it is stored.
class VersionWorker;
class RecordsFirst;
struct ListFound;

class VersionBook {
 public:
  // A book on `store` whose version ids come from the system clock.
  explicit VersionBook(Kv store);
  // The same with the wall clock given (tests freeze it).
  VersionBook(Kv store, WallClock clock);
  // Waits for the version under way, if any; its outcome is dropped with the book.
  ~VersionBook();
  VersionBook(const VersionBook&) = delete;
  VersionBook& operator=(const VersionBook&) = delete;

  // From now on `save_later` stores its versions, `load` reads the lists, `request_snapshot`
  // reads its snapshots, `delete_map` deletes and `collect_unnamed` sweeps on a worker
  // thread through `own`, a handle over the same store that nothing else uses, in the
  // order given. `landed` runs on the worker after each job and must be safe from any
  // thread (a repaint request). With `turns`, each version gives way to the map records
  // being written (see RecordsFirst).
  void use_worker(Kv own, std::function<void()> landed, std::shared_ptr<RecordsFirst> turns = nullptr);

  // Reads the map's index once: here without a worker; with one, on the worker, the map
  // having no list (`listing`) until `take_landed` finds it read. The base of the next
  // version's counts is not read here: the version reads its newest snapshot when it is
  // made (on the worker with one), unless a version of this run left it in memory.
  void load(std::uint64_t map_id);
  // The map's index is being read on the worker.
  [[nodiscard]] bool listing(std::uint64_t map_id) const;

  // The map's versions, newest first, those handed to the worker and not landed yet
  // included (their change counts are 0 until they land); none when its index was never
  // loaded (or could not be read).
  [[nodiscard]] std::optional<std::vector<Version>> versions(std::uint64_t map_id) const;
  // The versions of the map handed to the worker and not landed yet, in the order given.
  [[nodiscard]] const std::vector<Version>* pending(std::uint64_t map_id) const;

  // Records a version of `map` (a snapshot, the change counts against the base, pruning)
  // on the calling thread and returns it. None when the map has no list, when its
  // snapshot is larger than the store's `max_value` (it would not read back; the map's
  // record is no smaller, so its save fails and says so), or when its blobs or snapshot
  // could not be stored: then nothing was recorded and the map stays in `changed`. When
  // only the index failed, the version is recorded in memory and the index is written
  // again by `flush` or the next save. Versions of the map under way land first.
  std::optional<Version> save(const MindMap& map, VersionKind kind,
                              std::optional<std::string> label, UnixSeconds now);

  // A version of `map` taken off this thread: the change counts, the snapshot and its
  // writes run on the worker from a copy (cheap: it shares the topic table's chunks).
  // Returns the version as listed from now on (counts 0 until it lands), or none when the
  // map has no list (as `save`). It enters the stored index when `take_landed` finds it
  // stored, with the promises of `save`; one that could not be stored leaves the list
  // and is reported by `take_failed`. The map leaves `changed` now and comes back if
  // nothing was recorded. Versions of one map are stored in the order given, with
  // ascending ids, each counted against the one before it. Without a worker it is `save`.
  // One asked for while the map's list is being read is stored behind that read, its
  // base the newest version the read found.
  std::optional<Version> save_later(const MindMap& map, VersionKind kind, std::optional<std::string> label,
                                    UnixSeconds now);
  // A version the user asked for (a named one, the one before a restore): `save_later`,
  // and until the worker has stored it and then the index that lists it, or found it
  // could not, `asked_under_way` says so, so that nothing says "Saved" while it is listed
  // but not kept.
  std::optional<Version> save_asked(const MindMap& map, VersionKind kind, std::optional<std::string> label,
                                    UnixSeconds now);
  // A version of `map_id` handed over by `save_asked` is still being stored.
  [[nodiscard]] bool asked_under_way(std::uint64_t map_id) const;
  // Records the versions and keeps the snapshots the worker finished since the last
  // call, whatever screen shows; true when one landed. Writes no file: the index that
  // lists a version is handed to the worker, which writes it and then deletes the
  // snapshots pruned from it (the disk keeps the order of `save`).
  bool take_landed();
  // Waits for the versions, index writes and reads under way and records them.
  void finish();
  // A version of `map_id` (of any map, without one) is under way: being stored, the
  // index that lists it (or a rename) being written, or the map's list being read.
  [[nodiscard]] bool under_way(std::optional<std::uint64_t> map_id = std::nullopt) const;
  // The versions of `map_id` handed to the worker that could not be stored, but for
  // automatic ones, since the last call.
  [[nodiscard]] std::vector<Version> take_failed(std::uint64_t map_id);

  // Puts the snapshot into `snapshots` unless it is there: read here without a worker,
  // on the worker with one (`snapshot_pending` until `take_landed` finds it read). A
  // failed read stores nothing.
  void request_snapshot(std::uint64_t map_id, std::uint64_t version_id);
  [[nodiscard]] bool snapshot_pending(std::uint64_t map_id, std::uint64_t version_id) const;
  // Whether the worker's last read of the snapshot failed; true once per failed read.
  [[nodiscard]] bool take_unreadable(std::uint64_t map_id, std::uint64_t version_id);

  // Gives the version `version_id` of the map the label (a label makes it Named, which
  // keeps it from pruning; none only removes the label) and writes the index again (on
  // the worker, behind the index writes handed to it, when there is one: `asked_under_way`
  // says so until it is written, and a failure is left to `flush`); a version not landed
  // yet takes it when it lands. False when no such version is listed or the index write
  // made here failed (the book writes it again by `flush`).
  bool rename(std::uint64_t map_id, std::uint64_t version_id, std::optional<std::string> label);

  // Deletes the snapshots of `map_ids` that no index names: a version whose snapshot was
  // stored but whose index was not (the process ended between the two). Only maps whose
  // names are all known are looked at: a list in memory with its index written, or an
  // index on disk read whole, and no index kept aside, no version under way. The number
  // deleted; with a worker the sweep runs there, behind the jobs handed over before
  // (`sweeping` until `take_landed` finds it done), and 0 is returned.
  std::size_t collect_unnamed(std::span<const std::uint64_t> map_ids);
  [[nodiscard]] bool sweeping() const { return sweeping_ > 0; }

  // Deletes the map's version files (index, snapshots, indexes kept aside; no other
  // name) and forgets its list, load and base. True when every file is gone; false, with
  // nothing deleted, when the folder is a link. With a worker the files are deleted
  // there, behind the map's versions under way, and true is returned.
  bool delete_map(std::uint64_t map_id);

  // Writes the map's list as its index. False when that failed or the map has no list.
  // For callers that change a record in place (renaming a version).
  bool write_index(std::uint64_t map_id);

  // Writes again every index whose last write failed, but for those on the worker,
  // which hold the newest list. True when every one written here was written.
  bool flush();

  const Kv& store() const { return store_; }

  // Map id -> versions in stored order (oldest first as written).
  std::map<std::uint64_t, std::vector<Version>> index;
  // (map id, version id) -> the snapshot read by request_snapshot.
  std::map<std::pair<std::uint64_t, std::uint64_t>, MindMap> snapshots;
  // Map id -> the map as of its newest version, once a version of this run made it (a
  // copy sharing the map's chunks); else the next version reads the newest snapshot.
  std::map<std::uint64_t, MindMap> bases;
  // Maps whose index was read.
  std::set<std::uint64_t> loaded;
  // Maps edited since their last version (the frame adds; save removes).
  std::set<std::uint64_t> changed;
  HashCache hashes;
  // Runs on the worker before each version it stores, index it writes or snapshot it
  // reads (tests hold the worker with it). Set before the first `save_later`.
  std::function<void()> before_job;

  // One version to store, taken on the caller's thread: everything the worker needs.
  struct Job {
    MindMap map;                     // assets stay out of the snapshot
    std::optional<MindMap> base;     // the map as of its newest version, for the counts
    // Without `base`: the newest stored version, whose snapshot is read for the counts.
    std::optional<std::uint64_t> base_version;
    // Made while the map's list was being read: the worker finds the base in the index.
    bool after_list = false;
    std::map<AssetId, std::string> refs;
    std::vector<std::pair<std::string, AssetHandle>> blobs;
    std::uint64_t id = 0;
    UnixSeconds now = 0;
  };
  // What storing it found.
  struct Stored {
    enum class Outcome : std::uint8_t { Stored, Failed, TooLarge };
    Outcome outcome = Outcome::Failed;
    Job job;
    Stats stats;
  };

 private:
  // The job for a version of `map` (none when the map has no list, is unchanged since
  // it came out too large, or has no id left).
  std::optional<Job> prepare(const MindMap& map, UnixSeconds now);
  // Records what storing `version` (its id, kind and label) found; its index is written
  // here, or handed to the worker `on_worker`.
  std::optional<Version> record(Stored stored, Version version, bool on_worker);
  // Takes what reading the map's index found: its list, or no list until the next load.
  void take_list(std::uint64_t map_id, ListFound found);
  // Hands the map's list, as it is now, to the worker as its index, with the snapshots
  // pruned from it to delete once it is written.
  void write_index_later(std::uint64_t map_id, std::vector<std::uint64_t> dropped);

  Kv store_;
  WallClock clock_;
  std::unique_ptr<VersionWorker> worker_;
  // Map id -> its versions on the worker, in the order given; no entry when none.
  std::map<std::uint64_t, std::vector<Version>> pending_;
  // Map id -> the map of its newest version on the worker: the base of the next one.
  std::map<std::uint64_t, MindMap> queued_base_;
  std::map<std::uint64_t, std::vector<Version>> failed_;  // handed over, not stored
  // (map, version) of save_asked, until it failed or the index that lists it landed.
  std::set<std::pair<std::uint64_t, std::uint64_t>> asked_;
  // Map id -> its index writes on the worker; no entry when none.
  std::map<std::uint64_t, std::size_t> indexing_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> reading_;  // snapshots on the worker
  std::set<std::pair<std::uint64_t, std::uint64_t>> unreadable_;  // their reads that failed
  std::set<std::uint64_t> unwritten_;  // maps whose index write failed
  std::set<std::uint64_t> listing_;    // maps whose index is being read on the worker
  std::size_t sweeping_ = 0;  // sweeps of unnamed snapshots on the worker
  // Map id -> the map whose snapshot was larger than the store takes; unchanged since.
  std::map<std::uint64_t, MindMap> too_large_;
};

// [SECTION] Garbage collection

// What one collection did.
struct Collection {
  // Blobs deleted; none when collection stopped before deleting anything.
  std::optional<std::size_t> deleted;
  // Why it stopped: a record or snapshot that cannot be read, a folder that is a link,
  // a cancel.
  std::string stopped;
  // The hashes whose blobs were deleted (or whose deletion failed): the handles that
  // know them as written forget them, so that the same bytes are stored again.
  std::vector<std::string> forgotten;
};

// Deletes the blobs that nothing refers to: no map record under "map/", no snapshot of
// the maps `loaded` (the ids a namespace load delivered), and no hash handed to
// put_asset by this store handle. Deletes nothing when any map record or snapshot of
// those maps cannot be read, or is a map record it cannot parse, or when the "asset"
// folder (or one above it) is a link. Only files named as blobs are deleted (64
// lower-case hex digits).
//
// `known` holds records already read (key -> the hashes each names, as loading found
// them): those are not read again. A record this handle wrote since names only hashes it
// handed to put_asset, which are kept anyway; a record another process changed since is
// not supported (two processes never share a namespace's saver).
//
// A hash seen by the store's handle keeps its blob up to the moment the blob is deleted
// (`Kv::remove_blob_unless_seen`), so a collection may run on a worker while the UI
// thread hands new writes over. With `cancelled` it stops between two reads once it is
// set, deleting nothing.
using KnownRecords = std::map<std::string, std::vector<std::string>, std::less<>>;
Collection collect_garbage(const Kv& store, std::span<const std::uint64_t> loaded, const KnownRecords* known = nullptr,
                           const std::atomic<bool>* cancelled = nullptr);

// One collection on a worker thread of its own, through a handle made by
// `Kv::collector`: the records and snapshots of a large library take seconds to read.
// Threading: construct, call and destroy on the UI thread; `landed` runs on the worker
// when it is done and must be safe from any thread (a repaint request).
class Collector {
 public:
  Collector(Kv own, std::vector<std::uint64_t> loaded, KnownRecords known, std::function<void()> landed);
  // Cancels the collection (it deletes nothing more) and waits for the worker.
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // What the collection did, once it is done; none before (and after it was taken).
  [[nodiscard]] std::optional<Collection> take();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vornalith::store
