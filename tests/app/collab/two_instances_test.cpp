// Two (and three) applications in one process edit one shared map live through the
// emulators with the shipped access rules: the owner shares a map with an image and
// invites an editor, who opens it from the invitation; both edit at once (adding,
// renaming, moving, styling, connecting, deleting and undoing) and end with equal
// replicas, each key holding the newest entry anyone wrote, and equal maps. A viewer
// opened afterwards builds the same map, and neither its edits nor its forged writes
// reach the shared copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/cloud/net.hpp"
#include "app/media/codec.hpp"
#include "tests/app/collab/instances.hpp"
#include "tests/support/forwarder.hpp"

namespace vornalith::testing_collab {
namespace {

// [Map helpers]

std::optional<NodeId> find_text(const MindMap& map, std::string_view text) {
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) return id;
  return std::nullopt;
}

NodeId topic(const MindMap& map, std::string_view text) {
  const std::optional<NodeId> id = find_text(map, text);
  EXPECT_TRUE(id) << "no topic \"" << text << "\"";
  return id.value_or(NodeId{});
}

// Makes `id` the last child of `parent`, as a drag onto another topic does.
void move_topic(MindMap& map, NodeId id, NodeId parent) {
  const std::optional<NodeId> old = map.parent(id);
  if (!old || *old == parent || !map.node(parent)) return;
  std::vector<NodeId>& from = map.node_mut(*old)->children;
  std::erase(from, id);
  map.node_mut(parent)->children.push_back(id);
  Node* node = map.node_mut(id);
  node->parent = parent;
  node->side.reset();
}

void rename(MindMap& map, std::string_view from, std::string to) {
  if (const std::optional<NodeId> id = find_text(map, from)) map.node_mut(*id)->text = std::move(to);
}

// A small PNG, as an image picked from disk would be after decoding and re-encoding.
Asset png_asset() {
  image_codec::Image image;
  image.width = 3;
  image.height = 2;
  image.samples = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255, 200, 100, 50, 255, 1, 2, 3, 4};
  image_codec::Encoded png = image_codec::encode_png(image);
  EXPECT_TRUE(png.bytes);
  return Asset{"dot.png", "image/png", png.bytes.value_or(std::vector<std::uint8_t>{})};
}

// A document entry's record as the app writes it, stamped by device 3.
json::Value entry_value(std::string text, std::uint64_t counter) {
  return json::parse(R"({"v":")" + text + R"(","c":[)" + std::to_string(counter) + ",3]}").value();
}

// Remembers, per entry key, the newest entry any replica it was shown held: what every
// replica must hold at the end when nothing was lost but by last-writer-wins.
struct NewestEntries {
  void observe(const Replica* replica) {
    if (!replica) return;
    for (auto& [key, entry] : replica->entries()) {
      auto [it, added] = newest.try_emplace(key, entry);
      if (!added && it->second.c < entry.c) it->second = entry;
    }
  }
  EntryMap newest;
};

class TwoInstances : public ::testing::Test {
 protected:
  // The owner's new map "Launch plan" with four branches of two topics each, an image
  // on "Design", and one connection; shared, its link waited for.
  static std::string share_plan(Instance& owner, const std::vector<Instance*>& all) {
    owner.create_map("Launch plan");
    const EditResult made = owner.edit([](MindMap& m) {
      for (const char* branch : {"Design", "Build", "Test", "Ship"}) {
        const NodeId b = *m.insert_child(m.root, std::nullopt, branch);
        for (int i = 1; i <= 2; ++i) m.insert_child(b, std::nullopt, std::string(branch) + " " + std::to_string(i));
      }
      const AssetId image = m.add_asset(png_asset());
      m.node_mut(*find_text(m, "Design"))->image = TopicImage{.asset = image, .width = 3, .height = 2};
      (void)m.connect(*find_text(m, "Build 1"), *find_text(m, "Test 2"));
    });
    EXPECT_TRUE(made.changed);
    owner.app->collab.share(*owner.map(), Instance::wall_now());
    EXPECT_TRUE(run_until(all, [&] { return !owner.cloud_id().empty(); })) << "the share was not confirmed";
    return owner.cloud_id();
  }

  // The owner invites `invitee` as `role`; the invitee opens the map from the invitation
  // as home's Accept does, and waits until it is open, linked and equal to the owner's.
  static void invite_and_open(Instance& owner, Instance& invitee, const std::string& cloud_id, const std::string& role,
                              const std::vector<Instance*>& all) {
    owner.app->collab.invite(cloud_id, invitee.email, role, owner.map()->title);
    ASSERT_TRUE(run_until(all, [&] {
      for (const cloud::Invite& i : invitee.app->collab.invites)
        if (i.map == cloud_id) return true;
      return false;
    })) << invitee.tag() << " never saw the invitation";
    if (const std::optional<std::uint64_t> local = invitee.app->collab.open_cloud(invitee.app->library.maps, cloud_id))
      invitee.app->open(*local);
    ASSERT_TRUE(run_until(all, [&] { return invitee.cloud_id() == cloud_id; }))
        << invitee.tag() << " did not open the shared map";
    // A local copy opens at once; the role comes with the end of the open chain.
    EXPECT_TRUE(run_until(all, [&] { return invitee.map() && invitee.map()->cloud->role == role; }))
        << invitee.tag() << " has the role " << invitee.map()->cloud->role;
    ASSERT_TRUE(run_until(all, [&] { return map_difference(*owner.map(), *invitee.map()).empty(); }))
        << map_difference(*owner.map(), *invitee.map());
  }

  // Signs in `all`, shares the plan as `owner` and opens it on `invitee` as `role`; the
  // map's cloud id, empty after a failure.
  static std::string share_with(Instance& owner, Instance& invitee, const std::string& role,
                                const std::vector<Instance*>& all) {
    if (!sign_in(all)) {
      ADD_FAILURE() << "not everyone signed in";
      return "";
    }
    const std::string id = share_plan(owner, all);
    if (id.empty()) return "";
    invite_and_open(owner, invitee, id, role, all);
    return ::testing::Test::HasFatalFailure() ? "" : id;
  }

  // Runs `all` until both instances hold equal replicas and maps with nothing left to
  // send, observing the replicas on the way.
  static bool converge(Instance& a, Instance& b, const std::string& id, const std::vector<Instance*>& all,
                       NewestEntries& newest, double seconds = 60) {
    return run_until(all, [&] {
      newest.observe(a.replica());
      newest.observe(b.replica());
      return a.replica() && b.replica() && sent_all(a, id) && sent_all(b, id) &&
             entries_difference(a.replica()->entries(), b.replica()->entries()).empty() &&
             map_difference(*a.map(), *b.map()).empty();
    }, seconds);
  }

  // Whether nothing of `i`'s edits waits to be sent.
  static bool sent_all(Instance& i, const std::string& cloud_id) {
    const auto& follows = i.app->collab.cloud.follows;
    const auto it = follows.find(cloud_id);
    return it != follows.end() && it->second.outgoing.empty();
  }
};

TEST_F(TwoInstances, ConcurrentEditsConvergeAndAViewerOpeningLaterBuildsTheSameMap) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_with(a, b, "editor", both);
  ASSERT_FALSE(id.empty());
  // The editor's copy is the owner's, image included, before anyone edits.
  ASSERT_TRUE(run_until(both, [&] { return map_difference(*a.map(), *b.map()).empty(); }))
      << map_difference(*a.map(), *b.map());
  ASSERT_EQ(b.map()->assets.size(), 1u);

  NewestEntries newest;
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      a.frame();
      b.frame();
      newest.observe(a.replica());
      newest.observe(b.replica());
    }
  };

  // Both edit at once: neither waits for the other's changes between steps.
  for (int round = 1; round <= 4; ++round) {
    const std::string r = std::to_string(round);
    EXPECT_TRUE(a.edit([&](MindMap& m) { m.insert_child(topic(m, "Build"), std::nullopt, "A added " + r); }).changed);
    EXPECT_TRUE(b.edit([&](MindMap& m) { rename(m, round == 1 ? "Test 1" : "B renamed " + std::to_string(round - 1),
                                                "B renamed " + r); }).changed);
    frames(2);
    // Both rename one topic in the same frame round: one of the two wins everywhere.
    a.edit([&](MindMap& m) { m.node_mut(m.children(topic(m, "Ship"))[0])->text = "Ship 1 by A " + r; });
    b.edit([&](MindMap& m) { m.node_mut(m.children(topic(m, "Ship"))[0])->text = "Ship 1 by B " + r; });
    frames(1);
  }
  // The editor moves and styles topics; the owner connects two and deletes one for good.
  EXPECT_TRUE(b.edit([&](MindMap& m) { move_topic(m, topic(m, "Design 2"), topic(m, "Ship")); }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) {
    NodeStyle& s = m.node_mut(topic(m, "Build 2"))->style;
    s.bold = true;
    s.fill = Rgb{0x12, 0x34, 0x56};
    s.shape = TopicShape::Pill;
  }).changed);
  EXPECT_TRUE(a.edit([&](MindMap& m) { (void)m.connect(topic(m, "Design 1"), topic(m, "Ship 2")); }).changed);
  EXPECT_TRUE(a.edit([&](MindMap& m) { m.remove(topic(m, "Test 2")); }).changed);
  frames(3);

  // Each renames a topic, then deletes another, and undoes the deletion once the other's
  // changes arrived: the undo brings the topic back without taking back the other's
  // rename or deletion.
  EXPECT_TRUE(a.edit([&](MindMap& m) { rename(m, "Build", "Build phase"); }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) { rename(m, "Ship 2", "Ship 2 renamed by B"); }).changed);
  EXPECT_TRUE(a.edit([&](MindMap& m) { m.remove(topic(m, "Design 1")); }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) { m.remove(topic(m, "Build 1")); }).changed);
  ASSERT_TRUE(run_until(both, [&] {
    newest.observe(a.replica());
    newest.observe(b.replica());
    return find_text(*a.map(), "Ship 2 renamed by B") && find_text(*b.map(), "Build phase") &&
           !find_text(*b.map(), "Design 1") && !find_text(*a.map(), "Build 1");
  })) << "the deletions and renames did not cross";
  EXPECT_TRUE(a.undo().changed);
  EXPECT_TRUE(b.undo().changed);

  // Quiet: everything sent and merged.
  const bool quiet = run_until(both, [&] {
    newest.observe(a.replica());
    newest.observe(b.replica());
    return a.replica() && b.replica() && sent_all(a, id) && sent_all(b, id) &&
           entries_difference(a.replica()->entries(), b.replica()->entries()).empty() && map_difference(*a.map(), *b.map()).empty();
  }, 60);
  ASSERT_TRUE(quiet) << "replicas: " << entries_difference(a.replica()->entries(), b.replica()->entries())
                     << "\nmaps: " << map_difference(*a.map(), *b.map());

  const EntryMap entries = a.replica()->entries();
  EXPECT_EQ(entries_difference(entries, newest.newest), "") << "an entry was lost other than by last-writer-wins";
  const std::optional<EntryMap> server = server_doc(a, id);
  ASSERT_TRUE(server);
  EXPECT_EQ(entries_difference(entries, *server), "") << "the database's document differs";

  // What the edits did, on both sides.
  for (Instance* i : both) {
    const MindMap& m = *i->map();
    SCOPED_TRACE(i->tag());
    for (const char* text :
         {"A added 1", "A added 4", "B renamed 4", "Design 1", "Build 1", "Build phase", "Ship 2 renamed by B"})
      EXPECT_TRUE(find_text(m, text)) << text;
    for (const char* text : {"Test 1", "Test 2", "Build", "Ship 2", "Ship 1"}) EXPECT_FALSE(find_text(m, text)) << text;
    EXPECT_EQ(m.parent(topic(m, "Design 2")), topic(m, "Ship"));
    EXPECT_EQ(m.children(topic(m, "Build phase")).size(), 6u);  // two of its own and four added
    EXPECT_TRUE(m.node(topic(m, "Build 2"))->style.bold);
    // The first connection went with "Test 2"; the second came back with "Design 1".
    ASSERT_EQ(m.connections.size(), 1u);
    EXPECT_EQ(m.connections[0].from, topic(m, "Design 1"));
    EXPECT_TRUE(m.node(topic(m, "Design"))->image);
    const std::string ship = m.node(m.children(topic(m, "Ship"))[0])->text;
    EXPECT_TRUE(ship == "Ship 1 by A 4" || ship == "Ship 1 by B 4") << ship;
  }

  // A viewer invited now opens the map fresh and builds the same one, image included.
  Instance c("cy", 3);
  const std::vector<Instance*> all{&a, &b, &c};
  c.begin_sign_in();
  ASSERT_TRUE(run_until(all, [&] { return c.ready(); }));
  invite_and_open(a, c, id, "viewer", all);
  if (HasFatalFailure()) return;
  EXPECT_EQ(entries_difference(c.replica()->entries(), entries), "");
}

TEST_F(TwoInstances, AViewersEditsStayLocalAndItsForgedWritesAreRefused) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), c("cy", 3);
  const std::vector<Instance*> all{&a, &c};
  const std::string id = share_with(a, c, "viewer", all);
  ASSERT_FALSE(id.empty());
  const EntryMap before = a.replica()->entries();

  // Through the editor: refused, nothing changes here, nothing is queued.
  for (const auto& change : std::vector<std::function<void(MindMap&)>>{
           [](MindMap& m) { m.set_title("Viewer title"); },
           [](MindMap& m) { m.insert_child(m.root, std::nullopt, "Viewer topic"); },
           [](MindMap& m) { m.remove(*find_text(m, "Build")); },
       }) {
    const EditResult r = c.edit(change);
    EXPECT_TRUE(r.refused);
    EXPECT_FALSE(r.changed);
  }
  EXPECT_FALSE(c.undo().changed);
  EXPECT_EQ(map_difference(*a.map(), *c.map()), "");
  EXPECT_TRUE(sent_all(c, id));

  // Forged writes with the viewer's own token, straight to the services.
  const cloud::Endpoints& e = c.endpoints();
  const auto status = [](const cloud::HttpRequest& request) {
    const cloud::HttpResult r = cloud::testing::run(request);
    const auto* reply = std::get_if<cloud::Reply>(&r);
    return reply ? reply->status : 0;
  };
  const auto refused = [](int s) { return s == 401 || s == 403; };
  json::Object doc_write;
  doc_write.insert_or_assign(
      "maps/" + id + "/doc/m/title",
      entry_value("Forged", std::uint64_t{1} << 40));
  EXPECT_PRED1(refused, status(cloud::rtdb::patch(e, "", c.token(), doc_write)));
  EXPECT_PRED1(refused, status(cloud::rtdb::put(e, "maps/" + id + "/doc/n/0/t", c.token(),
                                                entry_value("Forged", 99999))));
  // Raising its own role, or opening the map to everyone, is no way round.
  EXPECT_PRED1(refused, status(cloud::rtdb::put(e, "maps/" + id + "/members/" + c.uid(), c.token(), json::Value("editor"))));
  EXPECT_PRED1(refused, status(cloud::rtdb::put(e, "maps/" + id + "/meta/linkRole", c.token(), json::Value("editor"))));
  // Storage: an object under the map's folder.
  const auto upload = [&](const std::string& token, const std::string& hash) {
    cloud::HttpRequest r = cloud::request(cloud::Method::Post,
                                          e.storage + "/v0/b/" + std::string(cloud::config::STORAGE_BUCKET) +
                                              "/o?uploadType=media&name=" + cloud::encode("assets/" + id + "/" + hash),
                                          "application/json", R"({"name":"x.png","mime":"image/png","data":""})");
    r.headers.emplace_back("Authorization", "Firebase " + token);
    return status(r);
  };
  const std::string hash = versions::asset_hash(png_asset().data);
  EXPECT_PRED1(refused, upload(c.token(), hash));
  EXPECT_PRED1(refused, upload(c.token(), std::string(64, 'a')));
  // The same upload with the owner's token goes through: the request itself is sound.
  EXPECT_EQ(upload(a.token(), std::string(64, 'b')), 200);

  // Through the viewer's own client, around the hub's guard.
  c.app->collab.cloud.push(id, EntryMap{{"m/title", Entry{json::Value("Forged by push"), Stamp{1u << 30, 3}}}});
  run_for(all, 3);
  EXPECT_EQ(a.map()->title, "Launch plan");
  const std::optional<EntryMap> server = server_doc(a, id);
  ASSERT_TRUE(server);
  EXPECT_EQ(entries_difference(before, *server), "");
  EXPECT_EQ(entries_difference(before, a.replica()->entries()), "");
}

TEST_F(TwoInstances, EditsMadeAcrossCutsArriveAfterTheRestoreAndAViewerWritesNothing) {
  VORNALITH_NEED_EMULATORS();
  const std::vector<int> ports{cloud::config::kIdentityPort, cloud::config::kDatabasePort,
                               cloud::config::kFirestorePort, cloud::config::kStoragePort};
  const std::string target = *cloud::testing::emulator_host();
  vornalith::testing::Forwarder fa(vornalith::testing::fresh_loopback_host(), ports, target);
  vornalith::testing::Forwarder fb(vornalith::testing::fresh_loopback_host(), ports, target);
  vornalith::testing::Forwarder fc(vornalith::testing::fresh_loopback_host(), ports, target);
  ASSERT_TRUE(fa.ok() && fb.ok() && fc.ok());
  Instance a("ann", 1, cloud::Endpoints::emulators(fa.host()));
  Instance b("bob", 2, cloud::Endpoints::emulators(fb.host()));
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_with(a, b, "editor", both);
  ASSERT_FALSE(id.empty());
  NewestEntries newest;
  ASSERT_TRUE(converge(a, b, id, both, newest)) << map_difference(*a.map(), *b.map());

  // B is cut off while both edit.
  fb.cut();
  for (int round = 1; round <= 3; ++round) {
    const std::string r = std::to_string(round);
    EXPECT_TRUE(a.edit([&](MindMap& m) { m.insert_child(topic(m, "Design"), std::nullopt, "A during cut " + r); })
                    .changed);
    EXPECT_TRUE(b.edit([&](MindMap& m) {
      rename(m, round == 1 ? "Test 1" : "B offline " + std::to_string(round - 1), "B offline " + r);
    }).changed);
    run_for(both, 0.3);
  }
  EXPECT_TRUE(b.edit([&](MindMap& m) { move_topic(m, topic(m, "Design 2"), topic(m, "Test")); }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) { m.remove(topic(m, "Ship 2")); }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) { m.remove(topic(m, "Ship 1")); }).changed);
  EXPECT_TRUE(b.undo().changed);  // "Ship 1" comes back; "Ship 2" stays deleted
  EXPECT_TRUE(a.edit([&](MindMap& m) { m.remove(topic(m, "Build 2")); }).changed);
  run_for(both, 1);
  // Nothing crossed while B was away.
  EXPECT_FALSE(find_text(*a.map(), "B offline 3"));
  EXPECT_FALSE(find_text(*b.map(), "A during cut 3"));
  fb.restore();
  ASSERT_TRUE(converge(a, b, id, both, newest))
      << "after B's cut: " << entries_difference(a.replica()->entries(), b.replica()->entries()) << "\n"
      << map_difference(*a.map(), *b.map());

  // Now A, once.
  fa.cut();
  EXPECT_TRUE(a.edit([&](MindMap& m) { rename(m, "Ship", "Ship (A offline)"); }).changed);
  EXPECT_TRUE(a.edit([&](MindMap& m) { m.insert_child(m.root, std::nullopt, "A offline topic"); }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) { m.insert_child(topic(m, "Build"), std::nullopt, "B while A away"); }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) { m.remove(topic(m, "A during cut 1")); }).changed);
  run_for(both, 1);
  EXPECT_FALSE(find_text(*b.map(), "A offline topic"));
  fa.restore();
  ASSERT_TRUE(converge(a, b, id, both, newest))
      << "after A's cut: " << entries_difference(a.replica()->entries(), b.replica()->entries()) << "\n"
      << map_difference(*a.map(), *b.map());

  const EntryMap entries = a.replica()->entries();
  EXPECT_EQ(entries_difference(entries, newest.newest), "") << "an entry was lost other than by last-writer-wins";
  const std::optional<EntryMap> server = server_doc(a, id);
  ASSERT_TRUE(server);
  EXPECT_EQ(entries_difference(entries, *server), "");
  for (Instance* i : both) {
    SCOPED_TRACE(i->tag());
    const MindMap& m = *i->map();
    for (const char* text : {"A during cut 2", "A during cut 3", "B offline 3", "Ship 1", "Ship (A offline)",
                             "A offline topic", "B while A away"})
      EXPECT_TRUE(find_text(m, text)) << text;
    for (const char* text : {"A during cut 1", "Ship 2", "Build 2", "Test 1", "B offline 1"})
      EXPECT_FALSE(find_text(m, text)) << text;
    EXPECT_EQ(m.parent(topic(m, "Design 2")), topic(m, "Test"));
  }

  // A viewer behind its own forwarder: whatever it tries in the editor, no document or
  // storage write leaves it.
  Instance c("cy", 3, cloud::Endpoints::emulators(fc.host()));
  const std::vector<Instance*> all{&a, &b, &c};
  c.begin_sign_in();
  ASSERT_TRUE(run_until(all, [&] { return c.ready(); }));
  invite_and_open(a, c, id, "viewer", all);
  if (HasFatalFailure()) return;
  const unsigned seed = std::random_device{}();
  std::cout << "viewer edits seed: " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int step = 0; step < 30; ++step) {
    const MindMap& now = *c.map();
    std::vector<NodeId> ids;
    for (const auto& [nid, node] : now.nodes) ids.push_back(nid);
    const NodeId pick = ids[rng() % ids.size()];
    const EditResult r = [&] {
      switch (rng() % 4) {
        case 0: return c.edit([&](MindMap& m) { m.node_mut(pick)->text = "viewer " + std::to_string(step); });
        case 1: return c.edit([&](MindMap& m) { m.insert_child(pick, std::nullopt, "viewer child"); });
        case 2: return c.edit([&](MindMap& m) { m.remove(pick); });
        default: return c.edit([&](MindMap& m) { m.node_mut(pick)->style.italic = !m.node(pick)->style.italic; });
      }
    }();
    EXPECT_FALSE(r.changed) << step;
    EXPECT_FALSE(c.undo().changed) << step;
    if (step % 5 == 0) run_for(all, 0.2);
  }
  run_for(all, 1.5);
  EXPECT_EQ(map_difference(*a.map(), *c.map()), "");
  EXPECT_EQ(fc.writes("/maps/" + id + "/doc"), 0);
  EXPECT_EQ(fc.writes("/v0/b/"), 0);
  // The owner's forwarder saw its document writes: the count is real.
  EXPECT_GT(fa.writes("/maps/" + id + "/doc"), 0);
}

// Two participants change different fields of one topic at the same moment: both changes
// must survive. The entries arrive as the database keeps them, without nulls and empty
// lists: were they compared as they are, the rename would also rewrite the topic's
// unchanged style with a newer stamp and the owner's style change would be lost.
TEST_F(TwoInstances, AStyleAndARenameOfOneTopicAtOnceBothSurvive) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_with(a, b, "editor", both);
  ASSERT_FALSE(id.empty());
  NewestEntries newest;
  ASSERT_TRUE(converge(a, b, id, both, newest));
  EXPECT_TRUE(a.edit([&](MindMap& m) { m.node_mut(topic(m, "Build 1"))->style.bold = true; }).changed);
  EXPECT_TRUE(b.edit([&](MindMap& m) { m.node_mut(topic(m, "Build 1"))->text = "Build one"; }).changed);
  ASSERT_TRUE(converge(a, b, id, both, newest));
  for (Instance* i : both) {
    const MindMap& m = *i->map();
    EXPECT_TRUE(find_text(m, "Build one")) << i->tag();
    EXPECT_TRUE(m.node(topic(m, "Build one"))->style.bold) << i->tag();
  }
}

// Whether `i`'s signed-in user holds a membership of `cloud_id`, and which.
json::Value membership(const Instance& i, const std::string& cloud_id) {
  const cloud::HttpResult r =
      cloud::testing::run(cloud::rtdb::get(i.endpoints(), "maps/" + cloud_id + "/members/" + i.uid(), i.token()));
  const auto* reply = std::get_if<cloud::Reply>(&r);
  return reply && reply->status == 200 ? reply->json() : json::Value("unreadable");
}

// The owner removes an editor: the editor's map loses its access with one notice, and the
// owner's people lose the editor at once. Invited again and accepted, the editor joins
// again (a member once more, the invitation used up), and new edits of both reach the
// other: both stores agree.
TEST_F(TwoInstances, ARemovedPersonInvitedAgainRejoinsAndEditsReachEveryone) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_with(a, b, "editor", both);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(run_until(both, [&] {
    const auto p = a.app->collab.peers.find(id);
    return p != a.app->collab.peers.end() && std::any_of(p->second.begin(), p->second.end(), [&](const auto& r) {
      return r.second.uid == b.uid();
    });
  })) << "the owner never saw the editor";

  // The removed editor leaves the owner's people once the server has removed them.
  a.app->collab.cloud.remove_member(id, b.uid());
  EXPECT_TRUE(run_until(both, [&] {
    const auto& people = a.app->collab.peers[id];
    return std::none_of(people.begin(), people.end(), [&](const auto& r) { return r.second.uid == b.uid(); });
  })) << "the removed editor stayed among the owner's people";
  ASSERT_TRUE(run_until(both, [&] { return b.app->collab.withdrawn(id); })) << "the removal never reached the editor";
  EXPECT_TRUE(membership(b, id).is_null());

  invite_and_open(a, b, id, "editor", both);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(run_until(both, [&] { return !b.app->collab.withdrawn(id) && b.app->collab.followed == id; }))
      << "the editor never followed the map again";
  EXPECT_EQ(membership(b, id), json::Value("editor"));
  EXPECT_TRUE(std::none_of(b.app->collab.invites.begin(), b.app->collab.invites.end(),
                           [&](const cloud::Invite& i) { return i.map == id; }));

  EXPECT_TRUE(b.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Back again"); }).changed);
  EXPECT_TRUE(a.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Welcome back"); }).changed);
  NewestEntries newest;
  ASSERT_TRUE(converge(a, b, id, both, newest)) << map_difference(*a.map(), *b.map());
  EXPECT_TRUE(find_text(*a.map(), "Back again"));
  EXPECT_TRUE(find_text(*b.map(), "Welcome back"));
}

// A removed editor who goes on editing keeps those edits: through a restart, whose first
// build makes the map what its replica holds, and after being invited again, when they
// reach the owner as offline edits do.
TEST_F(TwoInstances, EditsMadeAfterARemovalSurviveARestartAndReachTheOwnerOnRejoining) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_with(a, b, "editor", both);
  ASSERT_FALSE(id.empty());
  a.app->collab.cloud.remove_member(id, b.uid());
  ASSERT_TRUE(run_until(both, [&] { return b.app->collab.withdrawn(id); })) << "the removal never reached the editor";
  EXPECT_TRUE(b.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Written while removed"); }).changed);
  const std::uint64_t local = b.map()->id;
  const auto& follows = b.app->collab.cloud.follows;
  EXPECT_TRUE(!follows.contains(id) || follows.at(id).outgoing.empty()) << "an edit was queued for a withdrawn map";

  b.restart();
  ASSERT_TRUE(sign_in({&b}));
  b.app->open(local);
  run_until(both, [&] { return b.app->collab.withdrawn(id); }, 15);
  ASSERT_TRUE(b.map());
  EXPECT_TRUE(find_text(*b.map(), "Written while removed")) << "the rebuild after the restart dropped the edit";

  invite_and_open(a, b, id, "editor", both);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(find_text(*a.map(), "Written while removed"));
  EXPECT_TRUE(find_text(*b.map(), "Written while removed"));
}

// The owner turns an editor into a viewer while the map is open there: the open map
// becomes view-only by itself (its member record is followed), and an edit is refused
// there and sent nowhere. Turned back into an editor and reopened, the role comes back
// too.
TEST_F(TwoInstances, ARoleChangedOnTheServerReachesTheOpenMap) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_with(a, b, "editor", both);
  ASSERT_FALSE(id.empty());
  a.app->collab.cloud.set_member_role(id, b.uid(), "viewer");
  ASSERT_TRUE(run_until(both, [&] { return membership(b, id) == json::Value("viewer"); }));
  ASSERT_TRUE(run_until(both, [&] { return b.map()->cloud->role == "viewer"; }))
      << "the demotion never reached the open map";
  EXPECT_TRUE(editor::read_only(*b.map()));
  EXPECT_TRUE(b.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Refused"); }).refused);
  EXPECT_FALSE(find_text(*b.map(), "Refused")) << "a viewer's map took an edit";
  run_until(both, [&] { return sent_all(b, id); }, 5);
  EXPECT_TRUE(sent_all(b, id));
  EXPECT_FALSE(find_text(*a.map(), "Refused"));

  a.app->collab.cloud.set_member_role(id, b.uid(), "editor");
  ASSERT_TRUE(run_until(both, [&] { return membership(b, id) == json::Value("editor"); }));
  const std::uint64_t local = b.map()->id;
  b.app->go_home();
  b.frame();
  b.app->open(local);
  ASSERT_TRUE(run_until(both, [&] { return b.map() && b.map()->cloud->role == "editor"; }))
      << "the promotion never reached the map";
}

// A viewer whom the owner invites as editor becomes an editor on accepting, and the
// owner's pending row goes because it was used, not silently.
TEST_F(TwoInstances, AnInvitationAsEditorToAViewerMakesThemAnEditor) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_with(a, b, "viewer", both);
  ASSERT_FALSE(id.empty());
  invite_and_open(a, b, id, "editor", both);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(membership(b, id), json::Value("editor"));
  EXPECT_FALSE(editor::read_only(*b.map()));
  EXPECT_TRUE(b.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Now editing"); }).changed);
  ASSERT_TRUE(run_until(both, [&] { return find_text(*a.map(), "Now editing").has_value(); }));
}

}  // namespace
}  // namespace vornalith::testing_collab
