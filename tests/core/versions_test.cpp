// Version records: the index text and its reader (strict per record, lenient per index),
// snapshots, the content hash, the asset scan of stored snapshots and pruning by hour,
// day and week.
#include "core/versions.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace vornalith {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> deflate_raw(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Version version(std::uint64_t id, VersionKind kind = VersionKind::Auto, UnixSeconds created = 0) {
  Version v;
  v.id = id;
  v.map_id = 3;
  v.created = created;
  v.kind = kind;
  v.topics = 4;
  return v;
}

// [SECTION] Index

TEST(VersionIndex, WritesEveryKeyInDeclarationOrder) {
  Version a = version(1700000000123, VersionKind::BeforeRestore, -5);
  a.stats = Stats{1, 2, 3};
  Version b = version(2, VersionKind::Named, 7);
  b.label = "Plan \"v2\"";
  b.author = "";
  const std::vector<Version> list{a, b};
  EXPECT_EQ(versions::to_json(list),
            R"([{"id":1700000000123,"map_id":3,"created":-5,"author":null,"label":null,)"
            R"("kind":"BeforeRestore","topics":4,"stats":{"added":1,"removed":2,"changed":3}},)"
            R"({"id":2,"map_id":3,"created":7,"author":"","label":"Plan \"v2\"","kind":"Named",)"
            R"("topics":4,"stats":{"added":0,"removed":0,"changed":0}}])");
  EXPECT_EQ(versions::to_json({}), "[]");
  const auto back = versions::from_json(bytes(versions::to_json(list)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->versions, list);
  EXPECT_EQ(back->skipped, 0u);
}

TEST(VersionIndex, ReadsDefaultsAndThePositionalForm) {
  const auto v = versions::version_from_json(
      R"({"topics":2,"kind":"Import","other":[1,{"x":null}],"created":1,"map_id":3,"id":9})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, VersionKind::Import);
  EXPECT_FALSE(v->author);
  EXPECT_FALSE(v->label);
  EXPECT_EQ(v->stats, Stats{});
  const auto positional = versions::version_from_json(R"([9,3,1,null,"L","Auto",2])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->label, "L");
  const auto with_stats = versions::version_from_json(R"([9,3,1,null,null,"Auto",2,[4,5,6]])");
  ASSERT_TRUE(with_stats);
  EXPECT_EQ(with_stats->stats, (Stats{4, 5, 6}));
}

TEST(VersionIndex, RecordErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"id":9,"map_id":3,"created":1,"kind":"Auto"})", "missing field `topics` at line 1 column 45"},
      {R"({"id":9,"map_id":3,"created":1,"topics":2})", "missing field `kind` at line 1 column 42"},
      {R"({"id":9,"map_id":3,"created":1,"kind":"auto","topics":2})",
       "unknown variant `auto`, expected one of `Auto`, `Named`, `BeforeRestore`, `Import` at line 1 column 44"},
      {R"({"id":9,"id":9})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":9,"map_id":3,"created":1,"kind":"Auto","topics":2,"stats":{"added":1,"removed":2}})",
       "missing field `changed` at line 1 column 87"},
      {R"({"id":9,"map_id":3,"created":1,"kind":"Auto","topics":2,"stats":[1,2]})",
       "invalid length 2, expected struct Stats with 3 elements at line 1 column 69"},
      {R"([9,3,1,null,"L","Auto"])", "invalid length 6, expected struct Version with 8 elements at line 1 column 23"},
  };
  for (const Case& c : cases) {
    const auto v = versions::version_from_json(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().display(), c.message) << c.text;
  }
}

TEST(VersionIndex, ABadRecordIsSkippedNotFatal) {
  const std::string good1 = versions::to_json(std::vector<Version>{version(1)});
  const std::string good2 = versions::to_json(std::vector<Version>{version(3)});
  const std::string text = "[" + good1.substr(1, good1.size() - 2) +
                           R"(, {"id":2,"kind":"auto"} , 5, [], )" + good2.substr(1, good2.size() - 2) + "]";
  const auto index = versions::from_json(bytes(text));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->versions, (std::vector<Version>{version(1), version(3)}));
  EXPECT_EQ(index->skipped, 3u);
  // Text that is not one JSON array fails as a whole.
  for (const char* bad : {"", "{}", "[", R"([{"id":1,])", "[] []", "[1,]"})
    EXPECT_FALSE(versions::from_json(bytes(bad))) << bad;
}

// [SECTION] Snapshots

TEST(Snapshot, MapFirstAssetIdsInNumericOrder) {
  Snapshot s;
  s.map = MindMap::create(4, "S", 10);
  s.map.assets[9] = std::make_shared<const Asset>(Asset{"a", "b", {1}});  // never written
  s.assets = {{10, "h10"}, {9, "h9"}};
  std::string expected_map;
  MindMap bare = s.map;
  bare.assets.clear();
  bare.to_json(expected_map);
  const std::string text = s.to_json();
  EXPECT_EQ(text, R"({"map":)" + expected_map + R"(,"assets":{"9":"h9","10":"h10"}})");
  const auto back = Snapshot::from_json(bytes(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->map, bare);
  EXPECT_EQ(back->assets, s.assets);
  // The positional form, and the errors.
  EXPECT_TRUE(Snapshot::from_json(bytes("[" + expected_map + R"(,{}])")));
  EXPECT_FALSE(Snapshot::from_json(bytes(R"({"map":)" + expected_map + "}")));
  EXPECT_FALSE(Snapshot::from_json(bytes(R"({"assets":{},"assets":{},"map":)" + expected_map + "}")));
}

TEST(VersionAssets, HashAndScanOfStoredSnapshots) {
  EXPECT_EQ(versions::asset_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(versions::asset_hash(bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  Snapshot s;
  s.map = MindMap::create(4, "S", 10);
  s.assets = {{1, "bb"}, {2, "aa"}, {3, "bb"}};
  EXPECT_EQ(versions::asset_refs(deflate_raw(s.to_json())), (std::vector<std::string>{"aa", "bb"}));
  // The map beside "assets" is skipped unread: even one that is no map.
  EXPECT_EQ(versions::asset_refs(deflate_raw(R"({"map":[1,{"x":2}],"assets":{"5":"h"}})")),
            (std::vector<std::string>{"h"}));
  EXPECT_TRUE(versions::asset_refs(bytes("not deflate")).empty());
  EXPECT_TRUE(versions::asset_refs(deflate_raw("not json")).empty());
  EXPECT_TRUE(versions::asset_refs(deflate_raw(R"({"map":{}})")).empty());
  std::vector<std::uint8_t> cut = deflate_raw(s.to_json());
  cut.resize(cut.size() / 2);
  EXPECT_TRUE(versions::asset_refs(cut).empty());
}

// [SECTION] Pruning

constexpr UnixSeconds kNow = 1'700'000'000;
constexpr UnixSeconds kHour = 3'600, kDay = 86'400;

TEST(Prune, TiersByAgeBucketsByCreationTime) {
  // Two automatic versions: the older (id 1) is created at `created`, the other (id 2) at
  // `created + partner`; `created` counts from the start of an epoch week, and now is
  // `created + age`. The spacing tells the tiers apart: a pair of one day but two hours
  // shares a bucket only by day, and so on.
  constexpr UnixSeconds kWeekStart = 2'800 * 7 * kDay;
  struct Case {
    UnixSeconds created;  // after kWeekStart
    UnixSeconds partner;  // the other version's creation, relative to `created`
    UnixSeconds age;      // of the version created at `created`
    bool pruned;
  };
  const Case cases[] = {
      {1'000, 60, 86'400, false},             // a day old: kept, though in one hour
      {1'000, -60, 86'401, true},             // hour bucket
      {1'000, 3'600, 604'800, false},         // hour bucket: two hours of one day
      {5'000, -3'600, 604'801, true},         // day bucket
      {kDay - 100, 200, 7'776'000, false},    // day bucket: two days of one week
      {kDay + 100, -200, 7'776'001, true},    // week bucket
      {600, 1'800, 3 * kDay, true},           // 10 and 40 minutes past one hour
      {600, 1'800, 30 * kHour, true},         // 30 hours old: still by hour
      {600, 49'400, 20 * kDay, true},         // one UTC day
      {600, 89'400, 20 * kDay, false},        // two UTC days
  };
  for (const Case& c : cases) {
    const UnixSeconds created = kWeekStart + c.created;
    const UnixSeconds other = created + c.partner;
    const std::vector<Version> list{
        version(c.partner > 0 ? 1 : 2, VersionKind::Auto, created),
        version(c.partner > 0 ? 2 : 1, VersionKind::Auto, other)};
    EXPECT_EQ(versions::prune(list, created + c.age),
              c.pruned ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{})
        << c.age << " " << c.partner;
  }
}

TEST(Prune, NamedVersionsAndBucketsBeforeTheEpoch) {
  // Named: never deleted, takes no bucket.
  const UnixSeconds hour_start = (kNow - 3 * kDay) / kHour * kHour;
  const std::vector<Version> list{version(1, VersionKind::Named, kNow - 365 * kDay),
                                  version(2, VersionKind::Named, hour_start + 600),
                                  version(3, VersionKind::Auto, hour_start + 2'400),
                                  version(4, VersionKind::Auto, hour_start + 600),
                                  version(6, VersionKind::Auto, hour_start + 1'200)};
  EXPECT_EQ(versions::prune(list, kNow), (std::vector<std::uint64_t>{3, 4}));
  // One second before the epoch, two days old: hour bucket -1 (with the version of
  // -3,600, which has the higher id and stays), not 0.
  const std::vector<Version> epoch{version(7, VersionKind::Auto, -1), version(8, VersionKind::Auto, 0),
                                   version(9, VersionKind::Auto, -3'600)};
  EXPECT_EQ(versions::prune(epoch, 2 * kDay), (std::vector<std::uint64_t>{7}));
  EXPECT_TRUE(versions::prune({}, kNow).empty());
  // Times at the ends of the range neither overflow nor crash.
  const std::vector<Version> extreme{
      version(1, VersionKind::Auto, std::numeric_limits<std::int64_t>::min()),
      version(2, VersionKind::Auto, std::numeric_limits<std::int64_t>::min() + 1),
      version(3, VersionKind::Auto, std::numeric_limits<std::int64_t>::max())};
  EXPECT_EQ(versions::prune(extreme, kNow), (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace vornalith
