// Sync replica: entries, stamps, merge, load, reconcile, inspection and the stored form.
// Commit lives in sync_commit.cpp, the rebuild in sync_build.cpp.
#include "core/sync.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <random>
#include <utility>

namespace vornalith {

// [SECTION] Keys

namespace sync {

std::optional<std::uint64_t> read_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string topic_key(NodeId id, std::string_view member) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, id.value).ptr;
  std::string key;
  key.reserve(3 + static_cast<std::size_t>(end - digits) + member.size());
  key.append("n/").append(digits, end).push_back('/');
  key.append(member);
  return key;
}

std::optional<std::pair<std::uint64_t, std::string_view>> split_topic_key(std::string_view key) {
  if (!key.starts_with("n/")) return std::nullopt;
  const std::string_view rest = key.substr(2);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view text = rest.substr(0, slash);
  if (text.front() < '1' && text.size() > 1) return std::nullopt;  // a sign or a leading zero
  const auto id = read_id(text);
  if (!id || text.front() == '+') return std::nullopt;
  return std::pair{*id, rest.substr(slash + 1)};
}

}  // namespace sync

namespace {

// What an entry key names, for the baseline's record of keys that merges changed.
struct KeyTarget {
  enum Kind : std::uint8_t { Other, Topic, Connection, Asset, Meta } kind = Other;
  std::uint64_t id = 0;
};

KeyTarget key_target(std::string_view key) {
  if (key.starts_with("n/")) {
    std::string_view rest = key.substr(2);
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos) rest = rest.substr(0, slash);
    if (const auto id = sync::read_id(rest)) return {KeyTarget::Topic, *id};
    return {};
  }
  if (key.starts_with("c/")) {
    if (const auto id = sync::read_id(key.substr(2))) return {KeyTarget::Connection, *id};
    return {};
  }
  if (key.starts_with("a/")) {
    if (const auto id = sync::read_id(key.substr(2))) return {KeyTarget::Asset, *id};
    return {};
  }
  if (key.starts_with("m/")) return {KeyTarget::Meta, 0};
  return {};
}

bool acceptable(const Entry& e) { return e.c.counter <= Replica::kMaxCounter; }

}  // namespace

// [SECTION] Fingerprints

namespace {

// SipHash-2-4: a keyed hash that is a pseudo-random function, so sums of its values
// cannot be steered without the key.
class SipHash {
 public:
  explicit SipHash(const std::array<std::uint64_t, 2>& key)
      : v0_(key[0] ^ 0x736f6d6570736575ULL),
        v1_(key[1] ^ 0x646f72616e646f6dULL),
        v2_(key[0] ^ 0x6c7967656e657261ULL),
        v3_(key[1] ^ 0x7465646279746573ULL) {}

  void bytes(std::string_view s) {
    std::size_t i = 0;
    // Whole words straight from the text while no bytes are pending.
    if (length_ % 8 == 0) {
      for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t m = 0;
        for (std::size_t b = 0; b < 8; ++b) m |= std::uint64_t{static_cast<unsigned char>(s[i + b])} << (8 * b);
        block(m);
      }
      length_ += i;
    }
    for (; i < s.size(); ++i) {
      tail_ |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * (length_ % 8));
      if (++length_ % 8 == 0) {
        block(tail_);
        tail_ = 0;
      }
    }
  }
  void u64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    bytes(std::string_view(b, 8));
  }
  std::uint64_t finish() {
    block(tail_ | (length_ << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13) ^ v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17) ^ v2_;
    v2_ = std::rotl(v2_, 32);
  }
  void block(std::uint64_t m) {
    v3_ ^= m;
    round();
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

const std::array<std::uint64_t, 2>& fingerprint_key() {
  static const std::array<std::uint64_t, 2> key = [] {
    std::random_device device;
    std::array<std::uint64_t, 2> k{};
    for (std::uint64_t& half : k) half = (std::uint64_t{device()} << 32) | device();
    return k;
  }();
  return key;
}

}  // namespace

std::uint64_t Fingerprint::term(std::string_view key, Stamp stamp) {
  SipHash h(fingerprint_key());
  // The key's length first, so that no key can run into the stamp's bytes.
  h.u64(key.size());
  h.bytes(key);
  h.u64(stamp.counter);
  h.u64(stamp.device);
  return h.finish();
}

Fingerprint Fingerprint::of(const EntryMap& entries) {
  Fingerprint f;
  for (const auto& [key, entry] : entries) f.add(key, entry.c);
  return f;
}

// [SECTION] Storage

namespace {

// The slot of `member` in slots ascending by member, or where it would go.
template <class SlotsT>
auto slot_of(SlotsT& slots, std::string_view member) {
  return std::lower_bound(slots.begin(), slots.end(), member,
                          [](const auto& slot, std::string_view m) { return slot.member < m; });
}

}  // namespace

const Entry* Replica::find_topic(NodeId id, std::string_view member) const {
  const auto t = topics_.find(id.value);
  if (t == topics_.end()) return nullptr;
  const auto it = slot_of(t->second, member);
  return it != t->second.end() && it->member == member ? &it->entry : nullptr;
}

const Entry* Replica::find(std::string_view key) const {
  if (const auto split = sync::split_topic_key(key)) return find_topic(NodeId{split->first}, split->second);
  const auto it = others_.find(key);
  return it == others_.end() ? nullptr : &it->second;
}

Entry* Replica::find_mut(std::string_view key) {
  return const_cast<Entry*>(std::as_const(*this).find(key));
}

void Replica::put(std::string_view key, Entry entry) {
  if (const auto split = sync::split_topic_key(key)) {
    Slots& slots = topics_[split->first];
    const auto it = slot_of(slots, split->second);
    if (it != slots.end() && it->member == split->second) {
      replace(key, it->entry, std::move(entry));
    } else {
      fingerprint_.add(key, entry.c);
      slots.insert(it, Slot{std::string(split->second), std::move(entry)});
    }
    return;
  }
  if (const auto it = others_.find(key); it != others_.end()) {
    replace(key, it->second, std::move(entry));
  } else {
    fingerprint_.add(key, entry.c);
    others_.emplace(std::string(key), std::move(entry));
  }
}

void Replica::replace(std::string_view key, Entry& local, Entry entry) {
  fingerprint_.remove(key, local.c);
  fingerprint_.add(key, entry.c);
  local = std::move(entry);
}

template <class F>
void Replica::each_entry(F&& f) const {
  // Topic groups in the byte order of their keys: by the id's digits followed by "/".
  std::vector<std::pair<std::string, const Slots*>> groups;
  groups.reserve(topics_.size());
  for (const auto& [id, slots] : topics_) {
    if (slots.empty()) continue;
    std::string text = std::to_string(id);
    text.push_back('/');
    groups.emplace_back(std::move(text), &slots);
  }
  std::sort(groups.begin(), groups.end());
  auto other = others_.begin();
  std::string key;
  for (const auto& [text, slots] : groups) {
    for (const Slot& slot : *slots) {
      key.assign("n/").append(text).append(slot.member);
      for (; other != others_.end() && other->first < key; ++other) f(std::string_view(other->first), other->second);
      f(std::string_view(key), slot.entry);
    }
  }
  for (; other != others_.end(); ++other) f(std::string_view(other->first), other->second);
}

EntryMap Replica::entries() const {
  EntryMap out;
  each_entry([&](std::string_view key, const Entry& e) { out.emplace_hint(out.end(), key, e); });
  return out;
}

std::size_t Replica::size() const {
  std::size_t n = others_.size();
  for (const auto& [id, slots] : topics_) n += slots.size();
  return n;
}

// [SECTION] Writing and taking in

void Replica::write(std::string key, json::Value value, EntryMap& written) {
  ++lamport_;
  Entry entry{std::move(value), Stamp{lamport_, device_}};
  written.insert_or_assign(key, entry);
  put(key, std::move(entry));
}

void Replica::touch(std::string_view key) {
  const KeyTarget t = key_target(key);
  switch (t.kind) {
    case KeyTarget::Topic: dirty_topics_.insert(NodeId{t.id}); break;
    case KeyTarget::Connection: dirty_connections_.insert(t.id); break;
    case KeyTarget::Asset: dirty_assets_.insert(t.id); break;
    case KeyTarget::Meta: dirty_meta_ = true; break;
    case KeyTarget::Other: break;  // no commit ever writes such a key
  }
}

void Replica::forget_baseline() {
  base_ = Baseline{};
  dirty_topics_.clear();
  dirty_connections_.clear();
  dirty_assets_.clear();
  dirty_meta_ = false;
}

bool Replica::merge(const EntryMap& incoming) {
  bool taken = false;
  for (const auto& [key, entry] : incoming) {
    if (!acceptable(entry)) continue;
    if (entry.c.counter > lamport_) lamport_ = entry.c.counter;
    if (Entry* local = find_mut(key)) {
      if (!(local->c < entry.c)) continue;
      replace(key, *local, entry);
    } else {
      put(key, entry);
    }
    touch(key);
    taken = true;
  }
  return taken;
}

void Replica::load(EntryMap entries) {
  topics_.clear();
  others_.clear();
  fingerprint_ = Fingerprint();
  while (!entries.empty()) {
    auto node = entries.extract(entries.begin());
    if (!acceptable(node.mapped())) continue;
    if (node.mapped().c.counter > lamport_) lamport_ = node.mapped().c.counter;
    if (sync::split_topic_key(node.key())) {
      put(node.key(), std::move(node.mapped()));
    } else {
      fingerprint_.add(node.key(), node.mapped().c);
      others_.insert(others_.end(), std::move(node));
    }
  }
  forget_baseline();
}

EntryMap Replica::reconcile(const EntryMap& other) const {
  EntryMap out;
  // Both run in ascending key order: one walk side by side rather than a lookup per
  // entry (a full snapshot holds every entry of the map).
  auto it = other.begin();
  each_entry([&](std::string_view key, const Entry& entry) {
    while (it != other.end() && std::string_view(it->first) < key) ++it;
    const bool held = it != other.end() && it->first == key;
    if (!held || !acceptable(it->second) || it->second.c < entry.c) out.emplace_hint(out.end(), key, entry);
  });
  return out;
}

Replica::SnapshotMerge Replica::merge_snapshot(const EntryMap& snapshot) {
  using Item = EntryMap::value_type;
  SnapshotMerge out;
  // Entries the merge takes: over a local entry, or under a key the replica lacks. They
  // are stored once the walk is done, so that its cursors and pointers stay valid.
  std::vector<std::pair<Entry*, const Item*>> newer;
  std::vector<const Item*> added;
  std::size_t matched = 0;  // replica entries whose key the snapshot holds
  std::uint64_t counter = lamport_;

  // Cursors. The snapshot's keys come in byte order: the keys of one topic follow each
  // other with their members ascending, as the topic's slots are; the other keys come in
  // the order of `others_`.
  std::optional<std::uint64_t> topic;
  auto t = topics_.end();
  Slots* slots = nullptr;
  std::size_t slot = 0;
  auto other = others_.begin();
  for (const Item& item : snapshot) {
    const std::string_view key = item.first;
    const Entry& incoming = item.second;
    Entry* local = nullptr;
    if (const auto split = sync::split_topic_key(key)) {
      if (topic != split->first) {
        topic = split->first;
        // Ids of equal length come in numeric order ("1000", "1001", ... "1009", "101",
        // "1010"): the topic after the last one is tried before a search of the table.
        const auto next = t == topics_.end() ? t : std::next(t);
        t = next != topics_.end() && next->first == split->first ? next : topics_.find(split->first);
        slots = t == topics_.end() ? nullptr : &t->second;
        slot = 0;
      }
      if (slots) {
        const std::string_view member = split->second;
        while (slot < slots->size() && std::string_view((*slots)[slot].member) < member) ++slot;
        if (slot < slots->size() && (*slots)[slot].member == member) local = &(*slots)[slot++].entry;
      }
    } else {
      while (other != others_.end() && std::string_view(other->first) < key) ++other;
      if (other != others_.end() && other->first == key) local = &(other++)->second;
    }

    const bool ok = acceptable(incoming);
    if (ok && incoming.c.counter > counter) counter = incoming.c.counter;
    if (!local) {
      if (ok) added.push_back(&item);
      continue;
    }
    ++matched;
    if (!ok || incoming.c < local->c) {
      out.ours.emplace_hint(out.ours.end(), key, *local);
    } else if (local->c < incoming.c) {
      newer.emplace_back(local, &item);
    }
  }
  // Keys only the replica holds go back up too: rare, so found the long way.
  if (matched != size()) out.ours = reconcile(snapshot);

  lamport_ = counter;
  for (const auto& [local, item] : newer) {
    replace(item->first, *local, item->second);
    touch(item->first);
  }
  for (const Item* item : added) {
    put(item->first, item->second);
    touch(item->first);
  }
  out.taken = !newer.empty() || !added.empty();
  return out;
}

// [SECTION] Inspection

bool Replica::deleted(NodeId id) const {
  const Entry* x = find_topic(id, "x");
  return x && x->v == json::Value(true);
}

std::set<NodeId> Replica::live_ids() const {
  std::set<NodeId> ids;
  for (const auto& [id, slots] : topics_)
    if (!slots.empty()) ids.insert(ids.end(), NodeId{id});
  // Other spellings: "n/" keys form one range; the keys of one id text are contiguous.
  std::string_view last_text;
  for (auto it = others_.lower_bound(std::string_view("n/")); it != others_.end(); ++it) {
    const std::string_view key = it->first;
    if (!key.starts_with("n/")) break;
    std::string_view text = key.substr(2);
    text = text.substr(0, text.find('/'));
    if (text == last_text) continue;
    last_text = text;
    if (const auto id = sync::read_id(text)) ids.insert(NodeId{*id});
  }
  std::erase_if(ids, [&](NodeId id) { return deleted(id); });
  return ids;
}

std::map<AssetId, std::string> Replica::asset_hashes() const {
  std::map<AssetId, std::string> out;
  for (auto it = others_.lower_bound(std::string_view("a/")); it != others_.end(); ++it) {
    const std::string_view key = it->first;
    if (!key.starts_with("a/")) break;
    const auto id = sync::read_id(key.substr(2));
    const std::string* hash = it->second.v.as_string();
    if (id && hash) out.insert_or_assign(*id, *hash);
  }
  return out;
}

// [SECTION] Stored form

std::string Replica::to_json() const {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("device");
  w.u64(device_);
  w.key("doc");
  w.begin_object();
  each_entry([&](std::string_view key, const Entry& entry) {
    w.key(key);
    w.begin_object();
    w.key("c");
    w.begin_array();
    w.u64(entry.c.counter);
    w.u64(entry.c.device);
    w.end_array();
    w.key("v");
    w.value(entry.v);
    w.end_object();
  });
  w.end_object();
  w.key("lamport");
  w.u64(lamport_);
  w.end_object();
  w.finish();
  return out;
}

namespace {

using json::Field;
using json::Need;
using json::Reader;

constexpr Field<Reader, Entry> kEntryFields[] = {
    {"v", Need::Required, [](Reader& r, Entry& e) { return r.read_value(e.v); }},
    {"c", Need::Required,
     [](Reader& r, Entry& e) {
       return r.read_tuple("a stamp of two integers", 2, [&](Reader& rr, std::size_t i) {
         return rr.read_u64(i == 0 ? e.c.counter : e.c.device);
       });
     }},
};
// The array form [v, [counter, device]] is the record's positional form.
constexpr json::Record<Reader, Entry> kEntryRecord{"struct Entry", "struct Entry with 2 elements",
                                                   kEntryFields};

}  // namespace

std::optional<Replica> Replica::from_json(std::string_view text) {
  Reader reader(text);
  Replica replica;
  bool seen_device = false, seen_doc = false, seen_lamport = false;
  const bool ok = reader.read_map("struct Replica", [&](Reader& r, std::string_view key) {
    if (key == "device") {
      if (seen_device) return r.fail(json::message::duplicate_field(key));
      seen_device = true;
      return r.read_u64(replica.device_);
    }
    if (key == "lamport") {
      if (seen_lamport) return r.fail(json::message::duplicate_field(key));
      seen_lamport = true;
      return r.read_u64(replica.lamport_);
    }
    if (key == "doc") {
      if (seen_doc) return r.fail(json::message::duplicate_field(key));
      seen_doc = true;
      return r.read_map("a map of entries", [&](Reader& rr, std::string_view entry_key) {
        std::string k(entry_key);  // the key may live in the reader's scratch space
        Entry entry;
        if (!rr.read_record(kEntryRecord, entry)) return false;
        if (acceptable(entry)) replica.put(k, std::move(entry));
        return true;
      });
    }
    return r.skip_value();
  });
  if (!ok || !reader.finish() || !seen_device || !seen_doc || !seen_lamport) return std::nullopt;
  if (replica.lamport_ > kMaxCounter) return std::nullopt;
  // A counter below a stored stamp would let the next own write lose to an older one.
  replica.each_entry([&](std::string_view, const Entry& entry) {
    if (entry.c.counter > replica.lamport_) replica.lamport_ = entry.c.counter;
  });
  return replica;
}

}  // namespace vornalith
