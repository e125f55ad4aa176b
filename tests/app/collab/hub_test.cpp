// The collaboration hub without a server: events are put into the cloud client's queue
// and handled by the next tick; requests go to a closed local port. Covers the device
// record, short names, announcements, arrivals, opened maps, document entries, late
// assets, sharing, the own presence threshold and the mended faults (stamps after an
// unsaved run, failed replica writes, withdrawn access, unknown roles, build before the
// first commit), and replica writes on the writer thread (order, the map held back,
// failures, forget and switch).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app/app.hpp"
#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "core/versions.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/temp_folder.hpp"

namespace vornalith::collab {
namespace {

using cloud::CloudEvent;
using toolkit::testing::Harness;

constexpr UnixSeconds kNow = 1'700'000'000;

cloud::CloudOptions closed_port() {
  cloud::CloudOptions options;
  cloud::Endpoints e;
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
  options.endpoints = e;
  options.restore_session = false;
  return options;
}

// A hub whose replicas live in `kv` too (the app hands it the namespace's store).
Collab make_hub(const store::Kv& kv) {
  Collab hub = Collab::create(kv, false, closed_port());
  hub.switch_store(kv);
  return hub;
}

void sign_in(Collab& hub, std::string uid = "me") {
  cloud::Auth auth;
  auth.session.uid = std::move(uid);
  auth.session.email = "me@example.com";
  auth.session.email_verified = true;
  auth.id_token = "token";
  auth.expires = cloud::system_clock_seconds() + 3600;
  hub.cloud.auth = std::move(auth);
}

// A hub ticked once per harness frame; each tick's notes are kept.
struct Ticked {
  store::Kv kv = store::Kv::with(store::Backend::Memory{});
  Collab hub = make_hub(kv);
  Library library;
  std::vector<Note> notes;
  Harness h{[this](toolkit::Context& ctx) {
    std::vector<Note> more = hub.tick(ctx, library, kNow);
    for (Note& n : more) notes.push_back(std::move(n));
  }};

  std::vector<Note> feed(std::vector<CloudEvent> events) {
    notes.clear();
    for (CloudEvent& e : events) hub.cloud.events.push_back(std::move(e));
    h.frame();
    return std::move(notes);
  }
};

std::vector<std::string> toasts(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const Note& n : notes) {
    if (const auto* t = n.get<Note::Toast>()) out.push_back(t->text);
    if (const auto* t = n.get<Note::EditorNotice>()) out.push_back("notice: " + t->text);
  }
  return out;
}

MindMap sample_map(std::uint64_t id, std::uint64_t device_prefix = 0) {
  MindMap map = MindMap::create(id, "Plans", kNow);
  map.device = device_prefix;
  const NodeId a = *map.insert_child(map.root, std::nullopt, "Alpha");
  (void)map.insert_child(map.root, std::nullopt, "Beta");
  (void)map.insert_child(a, std::nullopt, "");
  return map;
}

EntryMap entries_of(const MindMap& map, std::uint64_t device) {
  Replica r(device);
  return r.commit(map, [](std::span<const std::uint8_t> b) { return versions::asset_hash(b); });
}

// [SECTION] Device record and names

TEST(DeviceRecord, KeepsANumberInRangeWithBlanksAroundAndReplacesAnythingElse) {
  EXPECT_EQ(parse_device(" 42\n"), 42u);
  EXPECT_EQ(parse_device("1048575"), 1'048'575u);
  for (const std::string stored : {"abc", "0", "1048576", "", "4 2", "-3"}) {
    const store::Kv kv = store::Kv::with(store::Backend::Memory{});
    ASSERT_TRUE(kv.put("device", stored));
    const std::uint64_t device = device_number(kv);
    EXPECT_GE(device, 1u) << stored;
    EXPECT_LE(device, kMaxDevice) << stored;
    // Written, so the next start (any account) reads the same number.
    EXPECT_EQ(device_number(kv), device) << stored;
  }
}

TEST(FirstName, FirstWordBeforeAnyAtWithItsFirstLetterUpperCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ann lee", "Ann"}, {"ann@x.io", "Ann"},  {"", "Someone"},   {"  ", "Someone"},
      {"@x", "Someone"},  {"ßen", "SSen"},      {"\u00a0zoë", "Zoë"}, {"émile b", "Émile"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(first_name(name), expected) << name;
}

// [SECTION] Announcements and arrivals

TEST(Announcements, OneNewInvitationNamesItsSenderManyAreCountedFirstListsDiffer) {
  Ticked t;
  sign_in(t.hub);
  t.hub.cloud.auth->session.email_verified = false;  // no preview requests to fail meanwhile
  using I = cloud::Invite;
  // The first list after sign-in: three new ones.
  EXPECT_EQ(toasts(t.feed({CloudEvent::Invites{{I{.map = "a"}, I{.map = "b"}, I{.map = "c"}}}})),
            std::vector<std::string>{"3 maps are waiting for you on Home."});
  // The same again: nothing new, no toast.
  EXPECT_TRUE(toasts(t.feed({CloudEvent::Invites{{I{.map = "a"}, I{.map = "b"}, I{.map = "c"}}}})).empty());
  // Two new in a later list.
  EXPECT_EQ(toasts(t.feed({CloudEvent::Invites{{I{.map = "d"}, I{.map = "e"}, I{.map = "a"}}}})),
            std::vector<std::string>{"2 maps were shared with you. Accept them on Home."});
  EXPECT_EQ(t.hub.invites.size(), 3u);

  const std::vector<std::pair<I, std::string>> single = {
      {I{.map = "f", .title = "Plans", .from_name = "Design team", .from_email = "d@x.io"},
       "Design team shared \u201cPlans\u201d with you. Accept it on Home."},
      {I{.map = "g", .title = "", .from_name = "", .from_email = "d@x.io"},
       "d@x.io shared a map with you. Accept it on Home."},
      {I{.map = "h"}, "Someone shared a map with you. Accept it on Home."},
  };
  for (const auto& [invite, text] : single)
    EXPECT_EQ(toasts(t.feed({CloudEvent::Invites{{invite}}})), std::vector<std::string>{text});

  // Signed out and in again: the same invitations are a first list again.
  (void)t.feed({CloudEvent::SignedOut{}});
  EXPECT_FALSE(t.hub.announced.has_value());
  EXPECT_EQ(toasts(t.feed({CloudEvent::Invites{{I{.map = "a"}, I{.map = "b"}}}})),
            std::vector<std::string>{"2 maps are waiting for you on Home."});
}

cloud::Peer peer(std::string uid, std::string name) { return cloud::Peer{.uid = std::move(uid), .name = std::move(name)}; }

TEST(Arrivals, FirstSnapshotSilentArrivalsBeforeDeparturesOwnDevicesSilent) {
  Ticked t;
  sign_in(t.hub, "me");
  t.hub.followed = "m";
  // The first snapshot after following makes no note, however many are there.
  EXPECT_TRUE(t.feed({CloudEvent::Peers{"m", {{"k1", peer("ann", "ann lee")}, {"k2", peer("bob", "Bob")}}}}).empty());
  // Bob leaves, Cy arrives, and the user's own second device appears: one toast, then the notice.
  EXPECT_EQ(toasts(t.feed({CloudEvent::Peers{
                "m", {{"k2", std::nullopt}, {"k3", peer("cy", "cy@x.io")}, {"k4", peer("me", "Me")}}}})),
            (std::vector<std::string>{"Cy has joined the map", "notice: Bob left"}));
  // Ann on a second device, then closing one of them: nothing.
  EXPECT_TRUE(t.feed({CloudEvent::Peers{"m", {{"k1", peer("ann", "Ann")}, {"k5", peer("ann", "Ann")}}}}).empty());
  EXPECT_TRUE(t.feed({CloudEvent::Peers{"m", {{"k1", std::nullopt}}}}).empty());
  EXPECT_EQ(t.hub.peers.at("m").size(), 3u);  // Cy, the own device, Ann's second one
  EXPECT_EQ(here_color(t.hub, "m", "ann"), std::optional<std::string>(""));
  EXPECT_EQ(here_color(t.hub, "m", "bob"), std::nullopt);
  // Records of a map that is not followed are kept without notes.
  EXPECT_TRUE(t.feed({CloudEvent::Peers{"other", {{"k9", peer("dan", "Dan")}}}}).empty());
  EXPECT_EQ(t.hub.peers.at("other").size(), 1u);

  const auto names = arrivals({{"a", peer("u1", "x y")}, {"b", peer("me", "Me")}, {"c", peer("u1", "zed")}}, "me");
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"u1", "Zed"}}));
}

// [SECTION] Opened maps, document entries, late assets

TEST(OpenedMap, TakesTheNextFreeIdOrOpensTheLinkedMapWithItsNewRole) {
  struct Case {
    std::vector<std::uint64_t> ids;
    std::uint64_t next_id;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{{7, 3}, 5, 8}, Case{{}, 1, 1}}) {
    Ticked t;
    sign_in(t.hub);
    for (const std::uint64_t id : c.ids) t.library.maps.push_back(MindMap::create(id, "x", kNow));
    t.library.next_id = c.next_id;
    t.hub.invites = {{.map = "cm"}, {.map = "other"}};
    const auto notes = t.feed({CloudEvent::Opened{{"cm", "editor"}, "Trip", entries_of(sample_map(99), 5)}});
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_TRUE(notes[0].get<Note::OpenMap>());
    EXPECT_EQ(notes[0].get<Note::OpenMap>()->map, c.expected);
    EXPECT_EQ(t.library.next_id, c.expected + 1);
    const MindMap& made = t.library.maps.back();
    EXPECT_EQ(made.id, c.expected);
    EXPECT_EQ(made.cloud, (CloudLink{"cm", "editor"}));
    EXPECT_EQ(made.nodes.size(), 4u);
    EXPECT_TRUE(t.hub.dirty.contains(c.expected));
    EXPECT_EQ(t.hub.invites.size(), 1u);
  }

  Ticked t;
  MindMap linked = sample_map(4);
  linked.cloud = CloudLink{"cm", "viewer"};
  t.library.maps.push_back(linked);
  t.library.next_id = 5;
  t.hub.invites = {{.map = "cm"}};
  const auto notes = t.feed({CloudEvent::Opened{{"cm", "editor"}, "Other", {}}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].get<Note::OpenMap>()->map, 4u);
  EXPECT_EQ(t.library.maps.size(), 1u);
  EXPECT_EQ(t.library.maps[0].cloud->role, "editor");
  EXPECT_EQ(t.library.next_id, 5u);
  EXPECT_TRUE(t.hub.invites.empty());
}

// A library holding map 1 linked to "cm" with `role`, built from device 5's entries,
// with its replica in the hub.
struct Linked : Ticked {
  explicit Linked(std::string role = "editor") {
    sign_in(hub);
    remote = sample_map(1, 5);
    base = entries_of(remote, 5);
    MindMap map = remote;
    map.cloud = CloudLink{"cm", std::move(role)};
    map.device = 0;
    library.maps.push_back(map);
    Replica& r = hub.ensure_replica(1);
    r.load(base);
    library.maps[0] = r.build(library.maps[0], [](std::string_view) { return AssetHandle{}; });
    hub.dirty.clear();
  }
  MindMap& map() { return library.maps[0]; }
  const EntryMap* outgoing() {
    const auto it = hub.cloud.follows.find("cm");
    return it == hub.cloud.follows.end() ? nullptr : &it->second.outgoing;
  }
  MindMap remote;
  EntryMap base;
};

TEST(DocEntries, MergesRebuildsAndReportsOnlyWhatChanged) {
  {  // Nothing the replica takes: no rebuild, no note.
    Linked t;
    EXPECT_TRUE(t.feed({CloudEvent::DocEntries{"cm", t.base, false}}).empty());
    EXPECT_FALSE(t.hub.dirty.contains(1));
  }
  // Full snapshots come with the fingerprint the client reads with them, or without one.
  for (const bool fingerprinted : {true, false}) {
    const auto fingerprint = [&](const EntryMap& e) {
      return fingerprinted ? std::optional(Fingerprint::of(e)) : std::nullopt;
    };
    {  // An equal full snapshot: no note and nothing pushed, but the replica counts as dirty.
      Linked t;
      EXPECT_TRUE(t.feed({CloudEvent::DocEntries{"cm", t.base, true, fingerprint(t.base)}}).empty());
      EXPECT_TRUE(t.outgoing() == nullptr || t.outgoing()->empty());
      EXPECT_TRUE(t.hub.dirty.contains(1));
    }
    {  // One newer entry: taken, built and reported.
      Linked t;
      EntryMap renamed = t.base;
      const auto text = std::find_if(renamed.begin(), renamed.end(), [](const auto& e) {
        return e.second.v == json::Value("Alpha");
      });
      ASSERT_NE(text, renamed.end());
      text->second = Entry{json::Value("Renamed"), Stamp{99, 7}};
      const std::vector<Note> notes = t.feed({CloudEvent::DocEntries{"cm", renamed, true, fingerprint(renamed)}});
      ASSERT_EQ(notes.size(), 1u) << fingerprinted;
      EXPECT_NE(notes[0].get<Note::RemoteChange>(), nullptr);
      EXPECT_EQ(t.hub.replicas.at(1).entries(), renamed);
    }
    // A full snapshot lacking entries the replica holds: pushed back unless the user reads only.
    for (const std::string role : {"editor", "viewer", "commenter"}) {
      Linked t(role);
      EntryMap lacking = t.base;
      lacking.erase(lacking.begin());
      (void)t.feed({CloudEvent::DocEntries{"cm", lacking, true, fingerprint(lacking)}});
      const bool pushed = t.outgoing() && t.outgoing()->size() == 1;
      EXPECT_EQ(pushed, role == "editor") << role << " " << fingerprinted;
    }
  }
}

// Two writes of one key crossed on their way and the older reached the server last: the
// newer entry held here goes back up, so that the server ends with it too.
TEST(DocEntries, AnOlderEntryTheServerNowHoldsGoesBackUpUnlessTheUserReadsOnly) {
  struct Case {
    std::string role;
    std::uint64_t incoming_counter;  // against the replica's entry at counter 50
    bool pushed;
  };
  for (const Case& c : std::vector<Case>{
           {"editor", 40, true},   // older: ours goes back
           {"owner", 40, true},
           {"viewer", 40, false},  // a reader never writes
           {"editor", 50, false},  // the same entry: the server has ours
           {"editor", 60, false},  // newer: taken, nothing to send
       }) {
    Linked t(c.role);
    const std::string key = t.base.begin()->first;
    const Entry ours{json::Value("ours"), Stamp{50, 5}};
    ASSERT_TRUE(t.hub.replicas.at(1).merge({{key, ours}}));
    const Entry incoming{json::Value("theirs"), Stamp{c.incoming_counter, c.incoming_counter == 50 ? 5u : 7u}};
    (void)t.feed({CloudEvent::DocEntries{"cm", {{key, c.incoming_counter == 50 ? ours : incoming}}, false}});
    const EntryMap* out = t.outgoing();
    const bool pushed = out && out->contains(key);
    EXPECT_EQ(pushed, c.pushed) << c.role << " " << c.incoming_counter;
    if (pushed) {
      EXPECT_EQ(out->at(key), ours);
    }
    EXPECT_EQ(*t.hub.replicas.at(1).find(key), c.incoming_counter > 50 ? incoming : ours);
  }
}

TEST(DocEntries, NamesTheLargerOfTwoEqualWritersAndListsRemovedTextsEmptyOnesToo) {
  Linked t;
  // Devices 7 and 9 each write three entries; device 9 removes the topic with the empty
  // text; one entry comes from this device and does not count.
  NodeId alpha, beta, empty;
  for (const auto& [id, node] : t.map().nodes) {
    if (node.text == "Alpha") alpha = id;
    if (node.text == "Beta") beta = id;
    if (node.text.empty() && node.parent) empty = id;
  }
  ASSERT_NE(empty, NodeId{});
  EntryMap incoming;
  incoming.emplace(sync::topic_key(alpha, "text"), Entry{json::Value("A7"), Stamp{50, 7}});
  incoming.emplace(sync::topic_key(beta, "text"), Entry{json::Value("B7"), Stamp{50, 7}});
  incoming.emplace(sync::topic_key(t.map().root, "text"), Entry{json::Value("R7"), Stamp{50, 7}});
  incoming.emplace(sync::topic_key(empty, "x"), Entry{json::Value(true), Stamp{51, 9}});
  incoming.emplace(sync::topic_key(empty, "text"), Entry{json::Value("gone"), Stamp{51, 9}});
  incoming.emplace("m/title", Entry{json::Value("Renamed"), Stamp{51, 9}});
  incoming.emplace("m/layout", Entry{json::Value("mine"), Stamp{52, t.hub.device}});
  const auto notes = t.feed({CloudEvent::DocEntries{"cm", incoming, false}});
  ASSERT_EQ(notes.size(), 1u);
  const auto* change = notes[0].get<Note::RemoteChange>();
  ASSERT_TRUE(change && change->edit);
  EXPECT_EQ(change->map, 1u);
  EXPECT_EQ(change->edit->device, std::optional<std::uint64_t>(9));
  EXPECT_EQ(change->edit->removed, (std::map<NodeId, std::string>{{empty, ""}}));
  EXPECT_EQ(t.map().title, "Renamed");
  EXPECT_TRUE(t.hub.dirty.contains(1));

  // Every entry written by this device: a note, if any, names no writer.
  const auto own = t.feed({CloudEvent::DocEntries{
      "cm", {{"m/title", Entry{json::Value("Mine"), Stamp{60, t.hub.device}}}}, false}});
  ASSERT_EQ(own.size(), 1u);
  EXPECT_FALSE(own[0].get<Note::RemoteChange>()->edit->device.has_value());
}

TEST(LateAsset, AttachedWhenItArrivesWithANoteWithoutWriter) {
  Ticked t;
  sign_in(t.hub);
  MindMap remote = sample_map(1, 5);
  auto image = std::make_shared<Asset>(Asset{.name = "a.png", .mime = "image/png", .data = {1, 2, 3}});
  remote.assets.emplace(1, image);
  remote.node_mut(remote.root)->image = TopicImage{.asset = 1, .width = 1, .height = 1};
  (void)t.feed({CloudEvent::Opened{{"cm", "editor"}, "Trip", entries_of(remote, 5)}});
  ASSERT_EQ(t.library.maps.size(), 1u);
  EXPECT_TRUE(t.library.maps[0].assets.empty());
  const std::string hash = versions::asset_hash(image->data);
  EXPECT_TRUE(t.hub.cloud.downloading("cm", hash));

  const auto notes = t.feed({CloudEvent::AssetLoaded{hash, image, "cm"}});
  ASSERT_EQ(notes.size(), 1u);
  const auto* change = notes[0].get<Note::RemoteChange>();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->edit.has_value());
  EXPECT_EQ(change->patch.assets.size(), 1u);
  EXPECT_TRUE(change->patch.nodes.empty());
  EXPECT_EQ(t.library.maps[0].assets.at(1), image);
}

// The uploads of (cloud map, content hash) in flight or waiting for their next attempt.
std::size_t uploads_of(const cloud::Cloud& c, const std::string& map, const std::string& hash) {
  const auto same = [&](const cloud::Op& op) {
    const auto* u = std::get_if<cloud::Op::Upload>(&op.kind);
    return u && u->map == map && u->hash == hash;
  };
  std::size_t n = 0;
  for (const auto& [id, op] : c.ops) n += same(op);
  for (const auto& [at, op] : c.retries) n += same(op);
  return n;
}

TEST(AssetsAcrossMaps, BytesStoredForOneSharedMapStillGoUpForAnother) {
  // Storage keeps one object per map: an image uploaded for, or downloaded from, map A
  // and then committed into map B must be uploaded for B, or B's people never get it.
  const auto image = std::make_shared<Asset>(Asset{.name = "a.png", .mime = "image/png", .data = {4, 5, 6}});
  const std::string hash = versions::asset_hash(image->data);
  const auto with_image = [&](MindMap map) {
    map.assets.emplace(1, image);
    map.node_mut(map.root)->image = TopicImage{.asset = 1, .width = 1, .height = 1};
    return map;
  };
  for (const bool downloaded : {false, true}) {
    Ticked t;
    sign_in(t.hub);
    for (std::uint64_t id : {1, 2}) {
      MindMap map = sample_map(id);
      map.cloud = CloudLink{id == 1 ? "map-a" : "map-b", "editor"};
      t.library.maps.push_back(map);
      (void)t.hub.ensure_replica(id);
    }
    if (downloaded) {
      (void)t.feed({CloudEvent::AssetLoaded{hash, image, "map-a"}});
    } else {
      t.library.maps[0] = with_image(t.library.maps[0]);
      t.hub.commit_edit(t.library.maps[0]);
      EXPECT_EQ(uploads_of(t.hub.cloud, "map-a", hash), 1u);
    }
    t.library.maps[1] = with_image(t.library.maps[1]);
    t.hub.commit_edit(t.library.maps[1]);
    EXPECT_EQ(uploads_of(t.hub.cloud, "map-b", hash), 1u) << "downloaded from A: " << downloaded;
    EXPECT_EQ(uploads_of(t.hub.cloud, "map-a", hash), downloaded ? 0u : 1u);
    // A second commit of the same map uploads nothing again.
    t.library.maps[1].title = "Edited";
    t.hub.commit_edit(t.library.maps[1]);
    EXPECT_EQ(uploads_of(t.hub.cloud, "map-b", hash), 1u);
  }
}

// [SECTION] Sharing

std::size_t ops_of_kind(const cloud::Cloud& c, auto pred) {
  std::size_t n = 0;
  for (const auto& [id, op] : c.ops) n += pred(op);
  return n;
}

TEST(Share, OneShareInFlightPerMapAndTheAssetsGoUpOnlyOnceItSucceeded) {
  Ticked t;
  sign_in(t.hub);
  MindMap map = sample_map(3);
  auto image = std::make_shared<Asset>(Asset{.name = "a.png", .mime = "image/png", .data = {9, 9}});
  map.assets.emplace(1, image);
  map.node_mut(map.root)->image = TopicImage{.asset = 1, .width = 1, .height = 1};
  t.library.maps.push_back(map);

  t.hub.share(map, kNow);
  t.hub.share(map, kNow);
  const auto shares = [](const cloud::Op& op) { return op.is<cloud::Op::Share>(); };
  const auto uploads = [](const cloud::Op& op) { return op.is<cloud::Op::Upload>(); };
  EXPECT_EQ(ops_of_kind(t.hub.cloud, shares), 1u);
  EXPECT_EQ(ops_of_kind(t.hub.cloud, uploads), 0u);
  EXPECT_TRUE(t.hub.dirty.contains(3));

  // An edit while the share is on its way, then the success.
  (void)t.library.maps[0].insert_child(t.library.maps[0].root, std::nullopt, "Late");
  const auto notes = t.feed({CloudEvent::Shared{3, CloudLink{"cm", "owner"}}});
  // The share's own request went to a closed port: its failure notice may come in the
  // same frame, before or after the event fed here.
  const std::vector<std::string> shown = toasts(notes);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Shared. Invite people by email, or turn on link access."), 1)
      << ::testing::PrintToString(shown);
  EXPECT_EQ(t.library.maps[0].cloud, (CloudLink{"cm", "owner"}));
  EXPECT_EQ(t.library.maps[0].device, t.hub.device & kMaxDevice);
  const std::size_t up = ops_of_kind(t.hub.cloud, uploads) +
                         static_cast<std::size_t>(std::count_if(t.hub.cloud.retries.begin(), t.hub.cloud.retries.end(),
                                                                [&](const auto& r) { return uploads(r.second); }));
  EXPECT_EQ(up, 1u);
  // The late edit was committed into the replica (and queued for the cloud).
  const Replica& replica = t.hub.replicas.at(3);
  bool late = false;
  for (const auto& [key, entry] : replica.entries()) late = late || entry.v == json::Value("Late");
  EXPECT_TRUE(late);
}

// [SECTION] Own presence

TEST(OwnPresence, ChangesOnlyBeyondTheJitterThreshold) {
  const cloud::Peer held{.x = 10, .y = 10, .selected = NodeId{1}, .viewport = std::array<float, 4>{0, 0, 100, 100}};
  struct Case {
    const char* what;
    cloud::Peer fresh;
    bool changed;
  };
  auto with = [&](auto f) {
    cloud::Peer p = held;
    f(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"pointer 1.5", with([](cloud::Peer& p) { *p.x += 1.5f; }), false},
      {"pointer 2.5", with([](cloud::Peer& p) { *p.y += 2.5f; }), true},
      {"viewport 2.0", with([](cloud::Peer& p) { (*p.viewport)[2] += 2.0f; }), false},
      {"viewport 2.01", with([](cloud::Peer& p) { (*p.viewport)[0] += 2.01f; }), true},
      {"off canvas", with([](cloud::Peer& p) { p.x.reset(), p.y.reset(); }), true},
      {"other selection", with([](cloud::Peer& p) { p.selected = NodeId{2}; }), true},
      {"editing", with([](cloud::Peer& p) { p.editing = NodeId{1}; }), true},
      {"name only", with([](cloud::Peer& p) { p.name = "x"; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(presence_changed(held, c.fresh), c.changed) << c.what;
}

// [SECTION] Mended faults

TEST(Stamps, ARunThatEndsUnsavedNeverReusesTheStampsItSent) {
  const store::Kv kv = store::Kv::with(store::Backend::Memory{});
  std::uint64_t sent = 0;
  {
    Collab hub = make_hub(kv);
    sign_in(hub);
    MindMap map = sample_map(1);
    map.cloud = CloudLink{"cm", "editor"};
    hub.commit_edit(map);
    ASSERT_NE(hub.cloud.follows.find("cm"), hub.cloud.follows.end());
    for (const auto& [key, entry] : hub.cloud.follows.at("cm").outgoing) sent = std::max(sent, entry.c.counter);
    ASSERT_GT(sent, 0u);
    // The app ends without a save: no replica record.
  }
  ASSERT_FALSE(kv.get("sync/1").has_value());
  Collab hub = make_hub(kv);
  sign_in(hub);
  MindMap map = sample_map(1);
  map.cloud = CloudLink{"cm", "editor"};
  map.title = "Offline edit";
  hub.commit_edit(map);
  // Every stamp of the second run is newer than any the first run sent, so the peer takes it.
  for (const auto& [key, entry] : hub.cloud.follows.at("cm").outgoing) EXPECT_GT(entry.c.counter, sent) << key;
}

TEST(Stamps, AFailedReplicaWriteStaysDirty) {
  vornalith::testing::TempFolder folder("collab");
  // The store's folder is a file: every write fails.
  const std::filesystem::path root = folder.path() / "store";
  { std::ofstream(root) << "x"; }
  Collab hub = make_hub(store::Kv::with(store::Backend::Dir{root}));
  hub.replicas.emplace(1, Replica(3));
  hub.dirty.insert(1);
  hub.dirty.insert(2);  // dropped meanwhile: skipped
  EXPECT_FALSE(hub.save());
  EXPECT_EQ(hub.dirty, (std::set<std::uint64_t>{1}));

  const store::Kv kv = store::Kv::with(store::Backend::Memory{});
  hub.switch_store(kv);
  hub.replicas.emplace(1, Replica(3));
  hub.dirty.insert(1);
  EXPECT_TRUE(hub.save());
  EXPECT_TRUE(hub.dirty.empty());
  EXPECT_TRUE(kv.get("sync/1").has_value());
}

// [SECTION] Replica writes on the writer thread

// A hub over a store folder, whose saves hand their replicas to the writer thread
// through a handle of its own, as the app's saves do.
struct Apart {
  vornalith::testing::TempFolder folder{"collab"};
  std::filesystem::path root = folder.path() / "store";
  store::Kv kv = store::Kv::with(store::Backend::Dir{root});
  Collab hub = make_hub(kv);
  std::vector<MindMap> maps{sample_map(1)};

  store::Kv own() const { return store::Kv::with(store::Backend::Dir{root}); }
  // Commits a rename of the map's root into its replica, as a local edit does.
  void edit(const std::string& title) {
    maps[0].set_title(title);
    (void)hub.ensure_replica(1).commit(maps[0], [](std::span<const std::uint8_t> b) { return versions::asset_hash(b); });
    hub.dirty.insert(1);
  }
  ReplicaSave save() { return hub.save(maps, own()); }
  std::optional<Replica> stored() const {
    const auto bytes = kv.get("sync/1");
    if (!bytes) return std::nullopt;
    return Replica::from_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  std::vector<std::uint64_t> held() const {
    std::vector<std::uint64_t> out;
    for (const auto& [id, map] : hub.held_maps()) out.push_back(id);
    return out;
  }
};

// A save hands the replica to the writer and returns: nothing is stored yet as far as
// the save knows, so the map is held back without a stored copy; the next save takes the
// result and holds the map as of that write while the newer one is on its way. Several
// writes land in the order they were made: the store ends with the newest replica.
TEST(ReplicaWrites, GoOutInOrderAndTheMapIsHeldAtTheNewestStoredOne) {
  Apart t;
  t.edit("First");
  ReplicaSave first = t.save();
  EXPECT_FALSE(first.stored);
  EXPECT_FALSE(first.failed);
  EXPECT_TRUE(t.hub.dirty.empty());
  ASSERT_EQ(t.held(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(t.hub.held_maps()[0].second, nullptr);

  t.hub.settle();  // the first write has landed; its result is taken
  t.edit("Second");
  (void)t.save();
  ASSERT_EQ(t.held(), (std::vector<std::uint64_t>{1}));
  for (int i = 3; i <= 12; ++i) {
    t.edit("Edit " + std::to_string(i));
    (void)t.save();
  }
  t.hub.settle();
  EXPECT_TRUE(t.held().empty());
  EXPECT_TRUE(t.save().stored);
  const std::optional<Replica> stored = t.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, t.hub.replicas.at(1));
  EXPECT_EQ(stored->find("m/title")->v, json::Value("Edit 12"));
}

// While edits keep coming, the map held is the one as of the newest write that landed.
TEST(ReplicaWrites, TheHeldMapIsTheOneAsOfTheNewestLandedWrite) {
  Apart t;
  t.edit("First");
  (void)t.save();
  // The first write lands (its result waits for the next save)...
  for (int i = 0; i < 1000; ++i) {
    const std::optional<Replica> stored = t.stored();
    if (stored && stored->find("m/title")->v == json::Value("First")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // ... and the next save hands the second over while taking it.
  t.edit("Second");
  (void)t.save();
  const auto held = t.hub.held_maps();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_NE(held[0].second, nullptr);
  EXPECT_EQ(held[0].second->title, "First");
}

// A write that fails keeps its replica dirty and the next save says so; the map stays
// held until a write succeeds.
TEST(ReplicaWrites, AFailedWriteStaysDirtyAndKeepsTheMapHeld) {
  Apart t;
  t.edit("First");
  (void)t.save();
  t.hub.settle();
  std::filesystem::remove_all(t.root / "sync");
  { std::ofstream(t.root / "sync") << "not a folder"; }
  t.edit("Second");
  (void)t.save();
  t.hub.settle();
  EXPECT_EQ(t.hub.dirty, (std::set<std::uint64_t>{1}));
  // Held with no copy: the record keeps what it holds, as written while "First" was stored.
  const auto held = t.hub.held_maps();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second, nullptr);
  const ReplicaSave again = t.save();
  EXPECT_TRUE(again.failed);
  EXPECT_FALSE(again.stored);
  EXPECT_EQ(t.held(), (std::vector<std::uint64_t>{1}));

  std::filesystem::remove(t.root / "sync");
  t.hub.settle();  // the write the last save queued may have failed still; this one lands
  EXPECT_TRUE(t.hub.dirty.empty());
  EXPECT_TRUE(t.held().empty());
  (void)t.save();  // tells of that failure, if it came
  EXPECT_TRUE(t.save().stored);
  EXPECT_EQ(t.stored()->find("m/title")->v, json::Value("Second"));
}

// A map forgotten (it left the library) or a store switched away from: no write queued
// before lands after it, so the deleted record stays deleted and the old store holds the
// replica when the switch returns.
TEST(ReplicaWrites, NoneLandsAfterAForgetOrASwitch) {
  for (int round = 0; round < 20; ++round) {
    Apart t;
    for (int i = 0; i < 5; ++i) {
      t.edit("Edit " + std::to_string(i));
      (void)t.save();
    }
    t.hub.forget_map(1);
    ASSERT_TRUE(t.kv.remove("sync/1"));
    t.hub.settle();
    EXPECT_FALSE(t.kv.get("sync/1").has_value()) << round;
    EXPECT_TRUE(t.held().empty());
  }
  Apart t;
  t.edit("Last");
  (void)t.save();
  t.hub.switch_store(store::Kv::with(store::Backend::Memory{}));
  ASSERT_TRUE(t.stored());
  EXPECT_EQ(t.stored()->find("m/title")->v, json::Value("Last"));
  EXPECT_TRUE(t.held().empty());
}

TEST(WithdrawnAccess, StopsFollowingKeepsTheMapAndItsEditsAndSendsNothingUntilReopened) {
  Linked t;
  t.hub.set_open(&t.map());
  ASSERT_EQ(t.hub.followed, std::optional<std::string>("cm"));
  (void)t.feed({CloudEvent::Peers{"cm", {{"k", peer("ann", "Ann")}}}});
  t.hub.cloud.revoked.insert("cm");
  (void)t.feed({});
  EXPECT_FALSE(t.hub.followed.has_value());
  EXPECT_FALSE(t.hub.peers.contains("cm"));
  ASSERT_EQ(t.library.maps.size(), 1u);
  // Not followed again; an edit goes into the replica (a rebuild keeps it) and nowhere else.
  t.hub.set_open(&t.map());
  EXPECT_FALSE(t.hub.followed.has_value());
  t.map().title = "Edited";
  t.hub.commit_edit(t.map());
  ASSERT_NE(t.hub.replicas.at(1).find("m/title"), nullptr);
  EXPECT_EQ(t.hub.replicas.at(1).find("m/title")->v, json::Value("Edited"));
  EXPECT_TRUE(t.hub.dirty.contains(1));
  EXPECT_FALSE(t.hub.cloud.follows.contains("cm") && !t.hub.cloud.follows.at("cm").outgoing.empty());
  // Opened again: followed once more.
  t.hub.cloud.access_regained("cm");
  t.hub.set_open(&t.map());
  EXPECT_EQ(t.hub.followed, std::optional<std::string>("cm"));
}

template <class K>
std::size_t ops_for(const cloud::Cloud& c, const std::string& map) {
  std::size_t n = 0;
  for (const auto& [id, op] : c.ops)
    if (const auto* k = std::get_if<K>(&op.kind)) n += k->map == map;
  return n;
}

TEST(RoleFromServer, OpeningALinkedMapReadsTheRoleWhichReachesTheMap) {
  Linked t;
  t.hub.set_open(&t.map());
  EXPECT_EQ(ops_for<cloud::Op::RoleCheck>(t.hub.cloud, "cm"), 1u);
  t.hub.set_open(&t.map());  // every frame: asked once per opening
  EXPECT_EQ(ops_for<cloud::Op::RoleCheck>(t.hub.cloud, "cm"), 1u);

  // Demoted while entries were queued: they stay in the local copy, unsent.
  t.map().title = "Edited";
  t.hub.commit_edit(t.map());
  ASSERT_TRUE(t.outgoing() && !t.outgoing()->empty());
  (void)t.feed({CloudEvent::Role{"cm", "viewer"}});
  EXPECT_EQ(t.map().cloud->role, "viewer");
  EXPECT_TRUE(editor::read_only(t.map()));
  EXPECT_TRUE(t.outgoing()->empty());
  EXPECT_EQ(t.map().title, "Edited");
  t.map().title = "Again";
  t.hub.commit_edit(t.map());
  EXPECT_TRUE(t.outgoing()->empty());
  // Promoted: it writes again, the edits kept meanwhile included.
  (void)t.feed({CloudEvent::Role{"cm", "editor"}});
  EXPECT_FALSE(editor::read_only(t.map()));
  t.hub.commit_edit(t.map());
  ASSERT_TRUE(t.outgoing() && !t.outgoing()->empty());
  bool again = false;
  for (const auto& [key, e] : *t.outgoing()) again = again || e.v == json::Value("Again");
  EXPECT_TRUE(again);
}

TEST(Rejoin, OpeningALinkedMapByInvitationOrLinkRunsTheOpenChainWithoutReopeningIt) {
  Linked t;
  // Accepting an invitation (or a link) to a map with a local copy: the copy opens at
  // once, and the open chain runs behind it (the way someone removed earlier joins again).
  EXPECT_EQ(t.hub.open_cloud(t.library.maps, "cm"), std::optional<std::uint64_t>(1));
  EXPECT_EQ(ops_for<cloud::Op::Meta>(t.hub.cloud, "cm"), 1u);
  t.hub.set_open(&t.map());
  // The chain's end refreshes the role; the open map is not opened again.
  const auto notes = t.feed({CloudEvent::Opened{{"cm", "viewer"}, "Plans", {}}});
  EXPECT_EQ(t.map().cloud->role, "viewer");
  for (const Note& n : notes) EXPECT_FALSE(n.get<Note::OpenMap>());
  // A map whose access was withdrawn, opened from home: the open chain, not a role read.
  Linked w;
  w.hub.cloud.revoked.insert("cm");
  w.hub.set_open(&w.map());
  EXPECT_EQ(ops_for<cloud::Op::Meta>(w.hub.cloud, "cm"), 1u);
  EXPECT_EQ(ops_for<cloud::Op::RoleCheck>(w.hub.cloud, "cm"), 0u);
}

// Accepting an invitation (or opening a link) to a map whose access was withdrawn runs
// the open chain and opens the local copy, whose opening runs no second chain. Two would
// race: the second join, refused once the first had used the
// invitation up, told the user "Couldn't join the map" about a join that succeeded; a
// chain refused at once said "This map doesn't exist…" twice.
TEST(Rejoin, AWithdrawnMapOpenedAgainRunsOneOpenChain) {
  for (const bool refused_at_once : {false, true}) {
    Linked t;
    t.hub.cloud.revoked.insert("cm");
    EXPECT_EQ(t.hub.open_cloud(t.library.maps, "cm"), std::optional<std::uint64_t>(1));
    EXPECT_EQ(ops_for<cloud::Op::Meta>(t.hub.cloud, "cm"), 1u);
    // The chain is on its way, or has already ended (its reply handed over), when the
    // opening that follows comes: that opening asks for none.
    if (refused_at_once) t.hub.cloud.ops.clear();
    t.hub.set_open(&t.map());
    EXPECT_EQ(ops_for<cloud::Op::Meta>(t.hub.cloud, "cm"), refused_at_once ? 0u : 1u) << refused_at_once;
    // Opened again later (home, then the map): the chain runs again.
    t.hub.cloud.ops.clear();
    t.hub.set_open(nullptr);
    t.hub.set_open(&t.map());
    EXPECT_EQ(ops_for<cloud::Op::Meta>(t.hub.cloud, "cm"), 1u) << refused_at_once;
  }
  // While a chain is on its way, asking again starts none; another map's is not held back.
  Linked t;
  t.hub.cloud.open("cm");
  t.hub.cloud.open("cm");
  EXPECT_EQ(ops_for<cloud::Op::Meta>(t.hub.cloud, "cm"), 1u);
  t.hub.cloud.open("other");
  EXPECT_EQ(ops_for<cloud::Op::Meta>(t.hub.cloud, "other"), 1u);
  // Once it has ended (its replies handed over), the map can be opened again.
  t.hub.cloud.ops.clear();
  t.hub.cloud.open("cm");
  EXPECT_EQ(ops_for<cloud::Op::Meta>(t.hub.cloud, "cm"), 1u);
}

TEST(Roles, OnlyOwnersAndEditorsWrite) {
  for (const auto& [role, writes] : std::vector<std::pair<std::string, bool>>{
           {"owner", true}, {"editor", true}, {"viewer", false}, {"commenter", false}, {"", false}}) {
    Linked t(role);
    t.map().title = "Edited";
    t.hub.commit_edit(t.map());
    EXPECT_EQ(t.outgoing() != nullptr && !t.outgoing()->empty(), writes) << role;
    EXPECT_EQ(editor::read_only(t.map()), !writes) << role;
  }
}

TEST(BuildBeforeCommit, AStoredReplicaIsBuiltOverTheMapBeforeFollowingAndALocalRemovalSticks) {
  const store::Kv kv = store::Kv::with(store::Backend::Memory{});
  MindMap remote = sample_map(1, 5);
  {
    Collab hub = make_hub(kv);
    Replica& r = hub.ensure_replica(1);
    r.load(entries_of(remote, 5));
    hub.dirty.insert(1);
    ASSERT_TRUE(hub.save());
  }
  Ticked t;
  t.kv = kv;
  t.hub = make_hub(kv);
  sign_in(t.hub);
  // The library map lacks "Beta" (an older copy): following builds it in, and says so.
  MindMap map = remote;
  map.cloud = CloudLink{"cm", "editor"};
  for (const auto& [id, node] : remote.nodes)
    if (node.text == "Beta") map.remove(id);
  t.library.maps.push_back(map);
  t.hub.set_open(&t.library.maps[0]);
  const auto notes = t.feed({});
  ASSERT_EQ(notes.size(), 1u);
  const auto* change = notes[0].get<Note::RemoteChange>();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->edit.has_value());
  EXPECT_EQ(t.library.maps[0].nodes.size(), 4u);

  // Now a local removal is a removal: the first commit tombstones the topic.
  NodeId alpha;
  for (const auto& [id, node] : t.library.maps[0].nodes)
    if (node.text == "Alpha") alpha = id;
  t.library.maps[0].remove(alpha);
  t.hub.commit_edit(t.library.maps[0]);
  EXPECT_TRUE(t.hub.replicas.at(1).deleted(alpha));
}

}  // namespace
}  // namespace vornalith::collab
