// Sync replica of one shared map: the map flattened into last-writer-wins entries, one per
// topic field, sibling position, deletion flag, connection, asset and map setting, with
// the operations that write (commit), take in (merge, load), compare (reconcile), do both
// for a whole snapshot of the shared document (merge_snapshot), inspect (deleted,
// live_ids, asset_hashes, fingerprint) and rebuild (build, rebuild_touched, current)
// them, and the stored form.
//
// Entry keys (ids in decimal, no sign or leading zeros when written):
//   "n/{id}/{member}"  one member of the topic's JSON value other than "id" and
//                      "children", as Node::to_value gives it
//   "n/{id}/o"         the topic's position among its siblings, always a float
//                      (0.0 for a topic that is nobody's child)
//   "n/{id}/x"         true: deleted; false: restored after a deletion
//   "c/{id}"           the connection's JSON value, or null once removed
//   "a/{id}"           the asset's content hash, or null once unused
//   "m/title", "m/layout"
// Reading ids back from keys accepts an optional "+" and leading zeros, nothing else.
//
// Stored form: compact JSON with keys in ascending byte order at every level,
//   {"device":D,"doc":{"<key>":{"c":[counter,device],"v":<value>},...},"lamport":L};
// an entry is also read in the older form [<value>,[counter,device]].
//
// Invariants:
//   - stamps (counter, device) order lexicographically; the newer stamp wins a key, equal
//     stamps keep the local entry; every own write is stamped above all stamps seen;
//   - no accepted stamp counts above kMaxCounter (2^53): an entry stamped higher is
//     ignored wherever entries come in, so a hostile stamp near 2^64 cannot make the next
//     own write wrap around to 0 and lose everywhere;
//   - entries are never removed: a removed topic gains "x" true, a removed connection or
//     asset keeps its key with null;
//   - commit removes only what the local map itself removed since the replica last
//     committed or built: topics and connections of other participants that this device
//     could not read (written by a newer client, or arrived in part) are never
//     tombstoned by an unrelated local edit.
//
// Baseline: to do that, and to keep a single-edit commit of a large map cheap, a replica
// remembers the map as of its last commit or build and which keys merges changed since.
// It is not part of the stored form or of equality. A replica without a baseline (new,
// read from its stored form, or after load) compares the whole map on its next commit
// and removes nothing in it: a topic deleted locally before the first commit or build
// after a restart comes back with the next rebuild, the safe side of the choice.
//
// Repairs: build returns a map that keeps the model's invariants (MindMap::repair runs on
// it), ready to become the live map. commit expects the live map, which keeps them.
// Threading: UI thread only; replicas are neither shared nor locked.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"

namespace vornalith {

// When an entry was written: the writer's Lamport counter, then its device number.
struct Stamp {
  std::uint64_t counter = 0;
  std::uint64_t device = 0;
  friend constexpr auto operator<=>(const Stamp&, const Stamp&) = default;
};

// One replicated value; null means the thing its key names is gone.
struct Entry {
  json::Value v;
  Stamp c;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Entries by key, ascending byte order.
using EntryMap = std::map<std::string, Entry, std::less<>>;
// The content hash of asset bytes (versions::asset_hash).
using HashFunction = std::function<std::string(std::span<const std::uint8_t>)>;
// An asset by content hash, or a null handle when it is not at hand.
using AssetLookup = std::function<AssetHandle(std::string_view hash)>;

// An order-free summary of a set of (key, stamp) pairs: the sum of a keyed hash of each
// pair. When two sets sum alike they hold the same keys under the same stamps, so merging
// one into the other takes nothing and gives nothing back; sets that differ sum alike by
// chance once in 2^64. The hash key is drawn at random once per process, so that no one
// who writes entries can make two different sets sum alike on purpose. Values are left
// out: of two entries with equal stamps a merge keeps the local one, whatever they hold.
class Fingerprint {
 public:
  void add(std::string_view key, Stamp stamp) { sum_ += term(key, stamp); }
  void remove(std::string_view key, Stamp stamp) { sum_ -= term(key, stamp); }
  [[nodiscard]] static Fingerprint of(const EntryMap& entries);
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;

 private:
  static std::uint64_t term(std::string_view key, Stamp stamp);
  std::uint64_t sum_ = 0;
};

class Replica {
 public:
  // The highest stamp counter taken in: integers above 2^53 do not survive the JSON
  // numbers of other clients, and a counter near 2^64 would wrap.
  static constexpr std::uint64_t kMaxCounter = std::uint64_t{1} << 53;

  // A fresh replica: no entries, counter 0, own writes stamped with `device`.
  explicit Replica(std::uint64_t device = 0) : device_(device) {}

  std::uint64_t device() const { return device_; }
  // The highest counter issued or seen.
  std::uint64_t lamport() const { return lamport_; }
  // The entry under `key`; null when there is none. Valid until the replica changes.
  const Entry* find(std::string_view key) const;
  // Every entry, by key (a copy: the replica keeps its entries in another layout).
  [[nodiscard]] EntryMap entries() const;
  std::size_t size() const;
  // Fingerprint::of(entries()), kept up to date as entries change.
  const Fingerprint& fingerprint() const { return fingerprint_; }

  // Writes the entries of `map` whose values differ from the stored ones (sibling
  // positions, fields, connections, assets, title, layout, in ascending key order), then
  // deletion flags of topics the map removed, restorations of topics it holds that are
  // flagged deleted, and null over connections and assets it dropped. Returns the
  // entries written (empty when nothing changed). `hash` is called only for assets
  // whose hash no entry holds yet.
  EntryMap commit(const MindMap& map, const HashFunction& hash);

  // Takes each incoming entry that is new or stamped newer than the local one; the
  // counter rises to every incoming stamp's counter, taken or not. Entries stamped above
  // kMaxCounter are ignored. True when any entry was taken.
  bool merge(const EntryMap& incoming);

  // Replaces all entries (those stamped above kMaxCounter are dropped) and raises the
  // counter to their highest stamp. Forgets the baseline.
  void load(EntryMap entries);

  // Copies of the entries that `other` lacks or holds with an older stamp. An entry of
  // `other` stamped above kMaxCounter counts as lacking, so that it gets overwritten.
  [[nodiscard]] EntryMap reconcile(const EntryMap& other) const;

  // What a whole copy of the shared document did to the replica.
  struct SnapshotMerge {
    EntryMap ours;       // reconcile(snapshot) as the replica stood before the merge
    bool taken = false;  // merge(snapshot)
  };
  // reconcile(snapshot), then merge(snapshot), in one walk over the snapshot. The cloud
  // sends the whole document each time a stream opens again, mostly equal to what the
  // replica holds: each key is then found through the one before it, with no key built
  // and nothing allocated. Only when the replica holds keys the snapshot lacks does it
  // walk the replica's entries as reconcile does.
  [[nodiscard]] SnapshotMerge merge_snapshot(const EntryMap& snapshot);

  // True when "n/{id}/x" holds true.
  bool deleted(NodeId id) const;
  // Ids of every "n/" key that reads as an id, less the deleted ones.
  std::set<NodeId> live_ids() const;
  // Asset id -> content hash of every "a/" entry whose id reads and whose value is a
  // string.
  std::map<AssetId, std::string> asset_hashes() const;

  // The map rebuilt from the entries over `base` (id, root, times, flags, cloud link and
  // device number come from it; title and layout when no entry reads), repaired. Assets
  // come from `base` by id, else from `lookup` by hash. Becomes the baseline of the next
  // commit. Work is linear in the entries (times a logarithm) whatever they hold: long
  // parent chains and cycles included.
  [[nodiscard]] MindMap build(const MindMap& base, const AssetLookup& lookup);

  // Makes `map` what build(map, lookup) would give by reading again only the topics that
  // merges changed since the last commit or build, so that a rename in a large map costs
  // what it touched. Applies when `map` still holds that commit's or build's topics,
  // connections, title and layout (assets may have been attached since), that build ran
  // into nothing it had to mend (missing parents, cycles, unreadable topics, repairs),
  // and every changed topic is still there, readable, under the same parent at the same
  // place among its siblings; no connection changed. Then the result becomes the baseline
  // and true is returned; otherwise false, and neither `map` nor the replica changed.
  bool rebuild_touched(MindMap& map, const AssetLookup& lookup);

  // True when build(map, lookup) would give `map` itself, so that the build can be left
  // out: rebuild_touched would apply (see there) with no merge since the last commit or
  // build, and every asset id the entries name is one `map` holds or one `lookup` cannot
  // find, and `map` holds no other. The replica then takes `map`'s assets into its
  // baseline as that build would; otherwise nothing changes. Costs a walk over the topic
  // table (topics that `map` shares with the baseline compare by identity) and the
  // asset entries.
  [[nodiscard]] bool current(const MindMap& map, const AssetLookup& lookup);

  // The stored form (see the header comment).
  [[nodiscard]] std::string to_json() const;
  // Reads the stored form strictly: an object with "device", "doc" and "lamport" (other
  // members ignored), integers non-negative and not written as floats, each entry an
  // object with "v" and "c" exactly once or the array [v,[counter,device]]. Entries
  // stamped above kMaxCounter are dropped; a "lamport" above it does not read; a lower
  // one is raised to the highest stored stamp. A repeated entry key keeps its last
  // entry. None on any other deviation.
  [[nodiscard]] static std::optional<Replica> from_json(std::string_view text);

  // Storage unit of the entries of one topic (see the private section).
  struct Slot {
    std::string member;
    Entry entry;
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  using Slots = std::vector<Slot>;

  // The replicated state: device, counter and entries (not the baseline).
  friend bool operator==(const Replica& a, const Replica& b) {
    return a.device_ == b.device_ && a.lamport_ == b.lamport_ && a.topics_ == b.topics_ &&
           a.others_ == b.others_;
  }

 private:
  // Storage. A map of 10,000 topics holds some 130,000 entries, and a rebuild reads all
  // of them: one tree node per entry, each with its key on the heap, made that a walk
  // through scattered memory. So the entries under "n/{id}/{member}" keys whose id is
  // written the one way keys are written (no sign, no leading zero) sit together per
  // topic, in slots ascending by member; every other key is kept in `others_`. Between
  // them they hold each key once.
  const Entry* find_topic(NodeId id, std::string_view member) const;
  Entry* find_mut(std::string_view key);
  // Stores `entry` under `key`, replacing what is there.
  void put(std::string_view key, Entry entry);
  // Replaces `local`, the entry held under `key`, with `entry`.
  void replace(std::string_view key, Entry& local, Entry entry);
  // Calls f(key, entry) for every entry in ascending key order.
  template <class F>
  void each_entry(F&& f) const;

  // The map as of the last commit or build: what the next commit compares against.
  struct Baseline {
    bool known = false;
    NodeTable nodes;
    std::map<ConnectionId, Connection> connections;
    AssetTable assets;
    std::string title;
    LayoutMode layout = LayoutMode::Balanced;
    // Set by a build that mended nothing (see rebuild_touched); kept by commits that follow
    // a build.
    bool plain = false;
  };

  // The map is still the baseline and rebuild_touched may read changed topics into it.
  bool at_baseline(const MindMap& map) const;
  // Stamps and stores one own write and copies it into `written`.
  void write(std::string key, json::Value value, EntryMap& written);
  // Notes that an entry under `key` changed by other means than commit.
  void touch(std::string_view key);
  void forget_baseline();

  std::uint64_t device_ = 0;
  std::uint64_t lamport_ = 0;
  std::map<std::uint64_t, Slots> topics_;
  EntryMap others_;
  Fingerprint fingerprint_;

  Baseline base_;
  // Keys changed by merges since the baseline was taken, by what they name.
  std::set<NodeId> dirty_topics_;
  std::set<ConnectionId> dirty_connections_;
  std::set<AssetId> dirty_assets_;
  bool dirty_meta_ = false;
};

namespace sync {

// An id written in a key: an optional "+" and one or more decimal digits, nothing else,
// at most 2^64 - 1. None otherwise.
std::optional<std::uint64_t> read_id(std::string_view text);

// "n/{id}/{member}".
std::string topic_key(NodeId id, std::string_view member);

// The id and member of a topic key whose id is written the one way keys are written
// (decimal digits, no sign, no leading zero); none for any other key.
std::optional<std::pair<std::uint64_t, std::string_view>> split_topic_key(std::string_view key);

}  // namespace sync
}  // namespace vornalith
