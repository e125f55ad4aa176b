// Internals shared by the store's source files; not for use outside app/store_*.cpp.
// Threading: UI thread only; a backend made by `for_reader` belongs to the one worker
// that reads through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/store/store.hpp"

namespace vornalith::store::detail {

// One backend. Keys reaching it are full keys that passed `valid_key`.
class BackendImpl {
 public:
  virtual ~BackendImpl() = default;
  // A value larger than `max_bytes` reads as Failed, without being read.
  virtual ReadResult read(const std::string& key, std::size_t max_bytes) = 0;
  // The size in bytes of the value under the key; none when there is no value or it
  // cannot be told (a link, a folder).
  virtual std::optional<std::uint64_t> size(const std::string& key) = 0;
  // A backend over the same values for one worker that only reads, sharing no state
  // with this one: the folder's files read alike from any thread; a memory backend is
  // copied as it stands now (its map cannot be read while the UI thread writes it).
  virtual std::unique_ptr<BackendImpl> for_reader() const = 0;
  virtual bool put(const std::string& key, std::span<const std::uint8_t> bytes) = 0;
  // As put of the pieces `produce` gives, in order. When they pass `max_bytes` nothing is
  // written (the rest is not asked for), `too_large` is set and the result is false.
  virtual bool put_pieces(const std::string& key, const PieceProducer& produce, std::size_t max_bytes,
                          bool& too_large) = 0;
  virtual bool remove(const std::string& key) = 0;
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // The names of the values whose full key starts with `folder_prefix` (which ends with
  // "/"), without that prefix, in any order.
  virtual std::vector<std::string> list(const std::string& folder_prefix) = 0;
  // Why the folder (a full key) may not be entered to delete in it; none when it is a
  // folder reached without following a link, or missing.
  virtual std::optional<std::string> folder_problem(const std::string& folder) = 0;
  // Deletes the temporary files of interrupted writes last changed before `before_ns`
  // (Unix nanoseconds); returns how many.
  virtual std::size_t remove_stale_temporaries(std::int64_t before_ns) = 0;
  // The reason of the last failed write, rename or removal; empty before any.
  virtual const std::string& last_error() const = 0;
  // Makes `why` the reason of the last failure (a write refused before it reached here).
  virtual void note_error(std::string why) = 0;
  // See Kv::hold_replaced and Kv::let_go_replaced; nothing to hold in memory.
  virtual void hold_replaced() {}
  virtual void let_go_replaced() {}
};

// The older asset record {"name","mime","data"} with the data in Base64.
std::optional<Asset> decode_older_asset(std::span<const std::uint8_t> bytes);

}  // namespace vornalith::store::detail
