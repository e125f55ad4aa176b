// Collection of asset blobs that nothing refers to any more.
// Invariant: a blob is deleted only when every map record and every snapshot of the
// loaded maps was read, and none of them, nor this store handle's own writes, names it.
// Any doubt (a record that cannot be read or parsed, a snapshot that cannot be read)
// deletes nothing.
// Threading: UI thread only; runs once per namespace load.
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

}  // namespace

std::optional<std::size_t> collect_garbage(const Kv& store, std::span<const std::uint64_t> loaded) {
  std::set<std::string, std::less<>> referenced;
  // Every record counts, whether or not its map was among the loaded ones.
  for (const std::string& key : store.keys("map")) {
    std::optional<Bytes> bytes = store.get(key);
    if (!bytes) return std::nullopt;
    std::optional<std::vector<std::string>> hashes = record_hashes(*bytes);
    if (!hashes) return std::nullopt;
    referenced.insert(hashes->begin(), hashes->end());
  }
  for (std::uint64_t map_id : loaded) {
    for (const std::string& key : store.keys("ver/" + std::to_string(map_id))) {
      if (key.ends_with("/index")) continue;
      std::optional<Bytes> bytes = store.get(key);
      if (!bytes) return std::nullopt;
      // A snapshot that cannot be inflated or parsed names nothing; it is no doubt.
      for (std::string& hash : versions::asset_refs(*bytes)) referenced.insert(std::move(hash));
    }
  }
  std::size_t deleted = 0;
  for (const std::string& key : store.keys("asset")) {
    const std::size_t at = key.find("asset/");
    const std::string_view hash =
        at == std::string::npos ? std::string_view() : std::string_view(key).substr(at + 6);
    if (referenced.contains(hash) || store.seen(hash)) continue;
    // The hash is forgotten even when the deletion failed: writing the blob again is
    // harmless, trusting a blob that may be gone is not.
    if (store.remove(key)) ++deleted;
    store.forget_written(hash);
  }
  return deleted;
}

}  // namespace vornalith::store
