// Version records: index writer and reader, snapshot text, content hash, snapshot asset
// scan and pruning. See versions.hpp for the stored forms.
#include "core/versions.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "core/deflate.hpp"
#include "core/model_json.hpp"

namespace vornalith {
namespace {

using json::Field;
using json::Need;
using json::Reader;
using json::Record;

// [SECTION] Record tables

bool read_usize(Reader& r, std::size_t& out) {
  // Read at a fixed 64-bit width first and narrowed afterwards; `out` keeps its old value when the
  // read fails.
  std::uint64_t v = 0;
  if (!r.read_usize(v)) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

// All three counts are required, so a stats object that lacks one fails the whole Version around
// it, although "stats" itself may be left out.
constexpr Field<Reader, Stats> kStatsFields[] = {
    {"added", Need::Required, [](Reader& r, Stats& s) { return read_usize(r, s.added); }},
    {"removed", Need::Required, [](Reader& r, Stats& s) { return read_usize(r, s.removed); }},
    {"changed", Need::Required, [](Reader& r, Stats& s) { return read_usize(r, s.changed); }},
};
constexpr Record<Reader, Stats> kStatsRecord{"struct Stats", "struct Stats with 3 elements",
                                             kStatsFields};

bool read_text_or_none(Reader& r, std::optional<std::string>& out) {
  return json::read_optional(r, out, [](Reader& rr, std::string& s) { return rr.read_string(s); });
}

// The order of the entries is the element order of the array form, so a new field can't be put in
// the middle without changing how stored arrays read. RequiredInArray lets an object omit author
// or label, while an array must still hold their places, or the later elements would shift.
constexpr Field<Reader, Version> kVersionFields[] = {
    {"id", Need::Required, [](Reader& r, Version& v) { return r.read_u64(v.id); }},
    {"map_id", Need::Required, [](Reader& r, Version& v) { return r.read_u64(v.map_id); }},
    {"created", Need::Required, [](Reader& r, Version& v) { return r.read_i64(v.created); }},
    {"author", Need::RequiredInArray,
     [](Reader& r, Version& v) { return read_text_or_none(r, v.author); }},
    {"label", Need::RequiredInArray,
     [](Reader& r, Version& v) { return read_text_or_none(r, v.label); }},
    {"kind", Need::Required,
     [](Reader& r, Version& v) {
       // The reader gives the position of the name in the variant list, and the cast takes that
       // position as the enumerator: "BeforeRestore" is at 2, as is VersionKind::BeforeRestore.
       // The enum and its name list must therefore keep the same order.
       std::size_t index = 0;
       if (!r.read_enum(variant_names<VersionKind>(), index)) return false;
       v.kind = static_cast<VersionKind>(index);
       return true;
     }},
    {"topics", Need::Required, [](Reader& r, Version& v) { return read_usize(r, v.topics); }},
    {"stats", Need::Optional,
     [](Reader& r, Version& v) { return r.read_record(kStatsRecord, v.stats); }},
};
constexpr Record<Reader, Version> kVersionRecord{"struct Version", "struct Version with 8 elements",
                                                 kVersionFields};

// [SECTION] Snapshot

constexpr Field<Reader, Snapshot> kSnapshotFields[] = {
    {"map", Need::Required,
     [](Reader& r, Snapshot& s) { return model_json::read_map(r, s.map); }},
    {"assets", Need::Required,
     [](Reader& r, Snapshot& s) {
       // Keys arrive already parsed as numbers. Should one id be handed over twice, the later hash
       // replaces the earlier.
       return r.read_id_map("a map", [&](Reader& rr, std::uint64_t id) {
         std::string hash;
         if (!rr.read_string(hash)) return false;
         s.assets.insert_or_assign(id, std::move(hash));
         return true;
       });
     }},
};
constexpr Record<Reader, Snapshot> kSnapshotRecord{"struct Snapshot",
                                                   "struct Snapshot with 2 elements",
                                                   kSnapshotFields};

// [SECTION] Snapshot asset scan

// The "assets" member of a stored snapshot; the map beside it is skipped unread.
struct Refs {
  // In stored order and possibly with repeats, since two asset ids may share one content;
  // `asset_refs` sorts and thins them.
  std::vector<std::string> hashes;
};

constexpr Field<Reader, Refs> kRefsFields[] = {
    {"assets", Need::Required,
     [](Reader& r, Refs& refs) {
       // The ids don't matter here: only the hash tells which stored bytes a snapshot needs.
       return r.read_id_map("a map", [&](Reader& rr, std::uint64_t) {
         std::string hash;
         if (!rr.read_string(hash)) return false;
         refs.hashes.push_back(std::move(hash));
         return true;
       });
     }},
};
constexpr Record<Reader, Refs> kRefsRecord{"struct Refs", "struct Refs with 1 element", kRefsFields};

// [SECTION] Pruning

// Floor division towards minus infinity, so that times before 1970 fall into the bucket
// that contains them.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates towards zero, so a negative inexact quotient is one too high. For a =
  // -1 and b = 3600, q is 0 with remainder -1, and becomes -1; for a = -3600 the remainder is 0
  // and q stays -1.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int64_t kNinetyDays = 90 * kDay;

}  // namespace

// [SECTION] Snapshot text

namespace {

// Both `to_json` overloads go through here, which keeps the whole text and the pieced text the
// same.
void write_snapshot(json::Writer& w, const Snapshot& snapshot) {
  w.begin_object();
  w.key("map");
  // Only a map that holds assets is copied, as the snapshot is const and can't be emptied in
  // place; a map without any is written directly.
  if (snapshot.map.assets.empty()) {
    model_json::write_map(w, snapshot.map);
  } else {
    // The bytes are stored apart, by hash: the snapshot's own map carries none.
    MindMap bare = snapshot.map;
    bare.assets.clear();
    model_json::write_map(w, bare);
  }
  w.key("assets");
  w.begin_object();
  // A 64-bit id has at most 20 decimal digits, so the buffer always suffices and the error code of
  // to_chars needs no check.
  char digits[24];
  for (const auto& [id, hash] : snapshot.assets) {
    const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    w.key(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    w.string(hash);
  }
  w.end_object();
  w.end_object();
}

}  // namespace

std::string Snapshot::to_json() const {
  std::string out;
  // Room for the whole text at once (a map record of a million topics is hundreds of
  // megabytes): growing by doubling copied it and touched up to twice its size.
  out.reserve(model_json::text_estimate(map, false) + 64 * assets.size());
  {
    json::Writer w(out);
    write_snapshot(w, *this);
    w.finish();
  }
  return out;
}

void Snapshot::to_json(const json::Writer::Sink& sink) const {
  std::string piece;
  json::Writer w(piece, json::Layout::Compact, sink);
  write_snapshot(w, *this);
  w.finish();
}

json::Result<Snapshot> Snapshot::from_json(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  Snapshot out;
  // `finish` runs only after the record has read, and refuses a text that goes on after it. On
  // failure the partly filled snapshot is dropped.
  if (reader.read_record(kSnapshotRecord, out) && reader.finish()) return out;
  return reader.error();
}

// [SECTION] Content hash

namespace versions {

std::string asset_hash(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest cannot fail for SHA-256 over memory short of allocation failure.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(std::size_t{size} * 2, '0');
  for (unsigned int i = 0; i < size; ++i) {
    // High half of the byte first: 0xAF becomes "af".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::vector<std::string> asset_refs(std::span<const std::uint8_t> stored) {
  const std::optional<std::string> text = deflate::inflate_raw(stored).text;
  if (!text) return {};
  Reader reader(*text);
  Refs refs;
  if (!reader.read_record(kRefsRecord, refs) || !reader.finish()) return {};
  // Sorting must come first, because std::unique drops only equal neighbours.
  std::sort(refs.hashes.begin(), refs.hashes.end());
  refs.hashes.erase(std::unique(refs.hashes.begin(), refs.hashes.end()), refs.hashes.end());
  // A member of a local object is not moved implicitly on return; without the std::move the list
  // would be copied.
  return std::move(refs.hashes);
}

std::vector<std::uint64_t> prune(std::span<const Version> versions, UnixSeconds now) {
  std::vector<const Version*> order;
  order.reserve(versions.size());
  for (const Version& v : versions) order.push_back(&v);
  // Highest id first, so that the first version to reach a bucket below is the one that stays.
  std::stable_sort(order.begin(), order.end(),
                   [](const Version* a, const Version* b) { return a->id > b->id; });
  std::set<std::pair<int, std::int64_t>> buckets;
  std::vector<std::uint64_t> doomed;
  for (const Version* v : order) {
    // Skipped before any bucket is claimed, so a named version doesn't cost the automatic one of
    // the same hour its place.
    if (v->kind == VersionKind::Named) continue;
    // Saturating: hostile records may hold times at either end of the 64-bit range.
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, v->created, &age))
      age = now > v->created ? std::numeric_limits<std::int64_t>::max()
                             : std::numeric_limits<std::int64_t>::min();
    // Exactly one day old still stays, as does a version whose time lies after `now`, its age
    // being negative.
    if (age <= kDay) continue;
    std::pair<int, std::int64_t> bucket;
    if (age <= kWeek) {
      // The first number keeps the three spans apart, since an hour number could equal a day
      // number. With now = 1,000,000, versions created at 818,000 and 820,000 are both about two
      // days old and both give {1, 227}: the one with the lower id goes.
      bucket = {1, floor_div(v->created, 3'600)};
    } else if (age <= kNinetyDays) {
      bucket = {2, floor_div(v->created, kDay)};
    } else {
      // Day 0 of the epoch was a Thursday, so these spans run from Thursday to Wednesday in UTC.
      bucket = {3, floor_div(v->created, kWeek)};
    }
    // `second` is false when the bucket was already taken by a version with a higher or equal id.
    if (!buckets.insert(bucket).second) doomed.push_back(v->id);
  }
  std::sort(doomed.begin(), doomed.end());
  return doomed;
}

// [SECTION] Index

std::string to_json(std::span<const Version> versions) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const Version& v : versions) {
    w.begin_object();
    w.key("id");
    w.u64(v.id);
    w.key("map_id");
    w.u64(v.map_id);
    w.key("created");
    w.i64(v.created);
    w.key("author");
    // An empty author is written as "" and stays distinct from an absent one, which is null.
    v.author ? w.string(*v.author) : w.null();
    w.key("label");
    v.label ? w.string(*v.label) : w.null();
    w.key("kind");
    w.string(name(v.kind));
    w.key("topics");
    w.u64(v.topics);
    w.key("stats");
    w.begin_object();
    w.key("added");
    w.u64(v.stats.added);
    w.key("removed");
    w.u64(v.stats.removed);
    w.key("changed");
    w.u64(v.stats.changed);
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.finish();
  return out;
}

json::Result<Version> version_from_json(std::string_view text) {
  return json::read_document<Version>(
      text, [](Reader& r, Version& v) { return r.read_record(kVersionRecord, v); });
}

json::Result<Index> from_json(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Index index;
  Reader reader(text);
  // Each element is first checked to be well-formed JSON by skipping it, then read on its
  // own, so that a bad record costs only itself while broken JSON still fails the text.
  const bool ok = reader.read_list([&](Reader& r) {
    // Taken before the skip, so that the two offsets enclose exactly the text of this element.
    const std::size_t begin = r.offset();
    if (!r.skip_value()) return false;
    json::Result<Version> v = version_from_json(text.substr(begin, r.offset() - begin));
    if (v) {
      index.versions.push_back(std::move(*v));
    } else {
      // The list [{"id":1},5] is sound JSON but holds no readable record: the first element lacks
      // map_id, the second is a number. The result is a success with no versions and skipped = 2.
      ++index.skipped;
    }
    return true;
  });
  // The error comes from the outer reader only; why a single record was refused is not reported.
  if (!ok || !reader.finish()) return reader.error();
  return index;
}

}  // namespace versions
}  // namespace vornalith
