// Collection of asset blobs that nothing refers to any more.
// Invariant: a blob is deleted only when every map record and every snapshot of the
// loaded maps was read, and none of them, nor this store handle's own writes, names it.
// Any doubt (a record that cannot be read or parsed, a snapshot that cannot be read, an
// "asset" folder that is a link) deletes nothing; only files named as blobs are deleted.
// A hash handed to a write while the collection runs keeps its blob: the seen set is
// looked at blob by blob, as one step with the deletion (Kv::remove_blob_unless_seen).
// Threading: `collect_garbage` on the thread that owns its handle; the app runs it once
// per namespace load on the `Collector`'s worker (reading every record and snapshot of
// a large library takes seconds), through a handle of its own that shares only the set
// of seen hashes with the UI thread's.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <set>
#include <string>

#include "app/store/store.hpp"
#include "core/json.hpp"
#include "core/versions.hpp"

namespace vornalith::store {

namespace {

// The view of a map record that collection needs: "map" is skipped unread, "assets"
// gives the hashes.
struct Refs {
  std::vector<std::string> hashes;
};

bool skip_map(json::Reader& r, Refs&) { return r.skip_value(); }

bool read_hashes(json::Reader& r, Refs& refs) {
  return r.read_id_map("a map", [&](json::Reader& rr, std::uint64_t) {
    std::string hash;
    if (!rr.read_string(hash)) return false;
    refs.hashes.push_back(std::move(hash));
    return true;
  });
}

constexpr json::Field<json::Reader, Refs> kRefsFields[] = {
    {"map", json::Need::Required, skip_map},
    {"assets", json::Need::Required, read_hashes},
};
constexpr json::Record<json::Reader, Refs> kRefsRecord{"struct Refs", "struct Refs with 2 elements",
                                                       kRefsFields};

std::optional<std::vector<std::string>> record_hashes(const Bytes& bytes) {
  json::Result<Refs> refs = json::read_document<Refs>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      [](json::Reader& r, Refs& out) { return r.read_record(kRefsRecord, out); });
  if (!refs) return std::nullopt;
  return std::move(refs->hashes);
}

// A blob's name: the SHA-256 of its data in 64 lower-case hex digits.
bool blob_name(std::string_view name) {
  return name.size() == 64 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Collection collect_garbage(const Kv& store, std::span<const std::uint64_t> loaded, const KnownRecords* known,
                           const std::atomic<bool>* cancelled) {
  Collection out;
  // Checked between reads: a cancelled collection stops as one in doubt does.
  const auto stop = [&] {
    if (!cancelled || !cancelled->load(std::memory_order_relaxed)) return false;
    out.stopped = "cancelled";
    return true;
  };
  // Deleting through a link would delete whatever it points at: stop before reading.
  if (std::optional<std::string> problem = store.folder_problem("asset")) {
    out.stopped = std::move(*problem);
    return out;
  }
  std::set<std::string, std::less<>> referenced;
  // Every record counts, whether or not its map was among the loaded ones.
  for (const std::string& key : store.keys("map")) {
    if (known) {
      if (auto it = known->find(key); it != known->end()) {
        referenced.insert(it->second.begin(), it->second.end());
        continue;
      }
    }
    if (stop()) return out;
    std::optional<Bytes> bytes = store.get(key);
    std::optional<std::vector<std::string>> hashes;
    if (bytes) hashes = record_hashes(*bytes);
    if (!hashes) {
      out.stopped = key + " could not be read";
      return out;
    }
    referenced.insert(hashes->begin(), hashes->end());
  }
  for (std::uint64_t map_id : loaded) {
    for (const std::string& key : store.keys("ver/" + std::to_string(map_id))) {
      if (key.ends_with("/index")) continue;
      if (stop()) return out;
      std::optional<Bytes> bytes = store.get(key);
      if (!bytes) {
        out.stopped = key + " could not be read";
        return out;
      }
      // A snapshot that cannot be inflated or parsed names nothing; it is no doubt.
      for (std::string& hash : versions::asset_refs(*bytes)) referenced.insert(std::move(hash));
    }
  }
  if (stop()) return out;
  std::size_t deleted = 0;
  for (const std::string& key : store.keys("asset")) {
    const std::string_view hash = std::string_view(key).substr(key.find('/') + 1);
    if (!blob_name(hash) || referenced.contains(hash)) continue;
    const Kv::BlobRemoval removal = store.remove_blob_unless_seen(hash);
    if (removal == Kv::BlobRemoval::Kept) continue;
    if (removal == Kv::BlobRemoval::Removed) ++deleted;
    // The hash is forgotten even when the deletion failed: writing the blob again is
    // harmless, trusting a blob that may be gone is not.
    store.forget_written(hash);
    out.forgotten.emplace_back(hash);
  }
  out.deleted = deleted;
  return out;
}

// [SECTION] Collector

struct Collector::Shared {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::optional<Collection> done;  // Guarded by mutex.
};

Collector::Collector(Kv own, std::vector<std::uint64_t> loaded, KnownRecords known, std::function<void()> landed)
    : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([shared = shared_, store = std::move(own), loaded = std::move(loaded),
                         known = std::move(known), landed = std::move(landed)] {
    Collection collection = collect_garbage(store, loaded, &known, &shared->cancelled);
    {
      const std::lock_guard lock(shared->mutex);
      shared->done = std::move(collection);
    }
    if (landed) landed();
  });
}

Collector::~Collector() {
  shared_->cancelled.store(true);
  thread_.join();
}

std::optional<Collection> Collector::take() {
  const std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->done, std::nullopt);
}

}  // namespace vornalith::store
