// Fuzz target: the stored sync replica ("sync/{}") and the rebuild of a map from its
// entries, which come from other participants and must never crash, loop or hang.
// Checks: a replica that reads writes itself back to text that reads as the same
// replica; the map rebuilt from it keeps the model's invariants; committing that map and
// then merging the replica's own entries changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync.hpp"
#include "core/versions.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornalith;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Replica> replica = Replica::from_json(text);
  if (!replica) return 0;

  const std::string stored = replica->to_json();
  const std::optional<Replica> again = Replica::from_json(stored);
  require(again && *again == *replica && again->to_json() == stored);
  require(replica->reconcile(replica->entries()).empty());

  const MindMap base = MindMap::create(1, "Fuzz", 0);
  MindMap built = replica->build(base, {});
  MindMap repaired = built;
  require(!repaired.repair());

  const EntryMap written =
      replica->commit(built, [](std::span<const std::uint8_t> b) { return versions::asset_hash(b); });
  require(!replica->merge(written));
  require(replica->lamport() <= Replica::kMaxCounter + written.size());
  return 0;
}
