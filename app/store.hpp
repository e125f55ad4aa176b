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
// Threading: UI thread only. A `Kv` is a shared handle (copies share the prefix, the
// backend and the sets of known blobs); it is not thread-safe and never crosses threads.
//
// Index
//   [SECTION] Keys and values
//   [SECTION] Backend and Kv
//   [SECTION] Asset blobs
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace vornalith::store {

// [SECTION] Keys and values

// The bytes of one stored value.
using Bytes = std::vector<std::uint8_t>;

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
  // A base store: empty prefix, empty hash sets.
  [[nodiscard]] static Kv with(Backend backend);

  // A namespace store: this store's backend, this store's prefix followed by `ns`
  // ("dev/" or "u/{user}/"), and empty hash sets of its own. When the combined prefix is
  // not a key followed by "/", the store refuses every key.
  [[nodiscard]] Kv namespaced(std::string_view ns) const;

  const std::string& prefix() const;

  // The value under prefix + key, telling a missing value from one that failed to read.
  [[nodiscard]] ReadResult read(std::string_view key) const;
  // The value under prefix + key; none when it is missing or cannot be read.
  [[nodiscard]] std::optional<Bytes> get(std::string_view key) const;

  // Replaces the value under prefix + key whole. True once the value is on stable
  // storage (directory) or stored (memory); on false the previous value is untouched.
  [[nodiscard]] bool put(std::string_view key, std::span<const std::uint8_t> bytes) const;
  [[nodiscard]] bool put(std::string_view key, std::string_view bytes) const;

  // Removes the value under prefix + key (the store's `delete`). True when it is gone,
  // including when there was none. Folders are left in place.
  bool remove(std::string_view key) const;

  // Moves the value under `from` to `to`, replacing any value there; durable as `put`.
  // False (nothing moved) when `from` has no value or the move failed.
  [[nodiscard]] bool rename(std::string_view from, std::string_view to) const;

  // The keys directly in `folder` ("map", "asset", "ver/{id}"), each as folder + "/" +
  // name without this handle's prefix, in ascending byte order. Only regular files count
  // (links followed; sub-folders and names that are not UTF-8 skipped), and never a
  // temporary file (".tmp"). A file whose name is not a valid key is still listed, so that
  // callers which must read everything notice it; reading it fails. Empty when the folder
  // is missing or cannot be listed.
  [[nodiscard]] std::vector<std::string> keys(std::string_view folder) const;

  // Stores the blob of `asset` under "asset/{hash}" unless this handle already wrote or
  // read that hash. `hash` is the caller's SHA-256 hex of the data; it is not recomputed.
  // True when the blob is known to be stored; on false the next call writes it again.
  [[nodiscard]] bool put_asset(std::string_view hash, const Asset& asset) const;

  // The decoded blob under "asset/{hash}"; null when it is missing or not decodable.
  // A decoded blob counts as written, so put_asset of its hash writes nothing.
  [[nodiscard]] AssetHandle get_asset(std::string_view hash) const;

  // The handle's sets. `seen` holds every hash handed to put_asset, written or not;
  // collection never deletes those blobs. `forget_written` is for collection, after it
  // deleted a blob, so that the same bytes are stored again when next saved.
  bool written(std::string_view hash) const;
  bool seen(std::string_view hash) const;
  void forget_written(std::string_view hash) const;
  // Records a hash as stored (a blob that was read and decoded by other means).
  void mark_written(std::string_view hash) const;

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

}  // namespace vornalith::store
