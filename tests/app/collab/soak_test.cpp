// A soak of live collaboration: two or three applications in one process edit one shared
// map through the emulators for a while, at random: adding, renaming, moving, deleting,
// styling and undoing, with their frames delayed or stalled at random and, one instance
// at a time, their network cut and restored. Then all is quiet until they agree, and the
// end must be what the two-instance test asks: equal replicas, each key holding the
// newest entry anyone wrote, the database holding the same, and equal maps topic for
// topic.
//
// VORNALITH_SOAK_SECONDS sets how long the edits go on (20 by default);
// VORNALITH_SOAK_SEED repeats a run's choices (the seed is printed, and named in every
// failure). Network timing is not replayed, so a seed repeats the edits, not the exact
// interleaving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/app/collab/instances.hpp"
#include "tests/support/forwarder.hpp"

namespace vornalith::testing_collab {
namespace {

double soak_seconds() {
  const char* s = std::getenv("VORNALITH_SOAK_SECONDS");
  if (!s || !*s) return 20;
  const double v = std::strtod(s, nullptr);
  return v > 0 ? v : 20;
}

std::uint64_t soak_seed() {
  if (const char* s = std::getenv("VORNALITH_SOAK_SEED"); s && *s) return std::strtoull(s, nullptr, 10);
  return (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

// Remembers, per entry key, the newest entry any replica it was shown held.
struct NewestEntries {
  void observe(const Replica* replica) {
    if (!replica) return;
    for (const auto& [key, entry] : replica->entries()) {
      auto [it, added] = newest.try_emplace(key, entry);
      if (!added && it->second.c < entry.c) it->second = entry;
    }
  }
  EntryMap newest;
};

// Whether `ancestor` is `id` or lies on its way to the root.
bool within(const MindMap& map, NodeId id, NodeId ancestor) {
  for (std::optional<NodeId> at = id; at; at = map.parent(*at))
    if (*at == ancestor) return true;
  return false;
}

// Makes `id` a child of `parent` at `index` (clamped), as a drag onto a topic does.
void move_topic(MindMap& map, NodeId id, NodeId parent, std::size_t index) {
  const std::optional<NodeId> old = map.parent(id);
  if (!old || !map.node(parent) || within(map, parent, id)) return;
  std::erase(map.node_mut(*old)->children, id);
  std::vector<NodeId>& to = map.node_mut(parent)->children;
  to.insert(to.begin() + static_cast<std::ptrdiff_t>(std::min(index, to.size())), id);
  Node* node = map.node_mut(id);
  node->parent = parent;
  node->side.reset();
}

class CollabSoak : public ::testing::Test {
 protected:
  // Whether nothing of `i`'s edits waits to be sent.
  static bool sent_all(Instance& i, const std::string& cloud_id) {
    const auto& follows = i.app->collab.cloud.follows;
    const auto it = follows.find(cloud_id);
    return it != follows.end() && it->second.outgoing.empty();
  }

  // The first disagreement between the instances ("" when none): replicas, then maps.
  static std::string disagreement(const std::vector<Instance*>& all) {
    if (!all[0]->replica()) return all[0]->tag() + " has no replica";
    for (std::size_t k = 1; k < all.size(); ++k) {
      if (!all[k]->replica()) return all[k]->tag() + " has no replica";
      if (std::string d = entries_difference(all[0]->replica()->entries(), all[k]->replica()->entries()); !d.empty())
        return "replicas of " + all[0]->tag() + " and " + all[k]->tag() + ": " + d;
      if (std::string d = map_difference(*all[0]->map(), *all[k]->map()); !d.empty())
        return "maps of " + all[0]->tag() + " and " + all[k]->tag() + ": " + d;
    }
    return "";
  }
};

TEST_F(CollabSoak, RandomEditsDelaysAndCutsEndInOneMap) {
  VORNALITH_NEED_EMULATORS();
  const std::uint64_t seed = soak_seed();
  const double seconds = soak_seconds();
  std::cout << "CollabSoak seed " << seed << " (VORNALITH_SOAK_SEED=" << seed << " repeats its choices), " << seconds
            << " s of edits\n"
            << std::flush;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  // Each instance behind its own forwarder, so that one can be cut at a time.
  const std::size_t count = 2 + below(2);
  const std::vector<int> ports{cloud::config::kIdentityPort, cloud::config::kDatabasePort,
                               cloud::config::kFirestorePort, cloud::config::kStoragePort};
  const std::string target = *cloud::testing::emulator_host();
  std::vector<std::unique_ptr<vornalith::testing::Forwarder>> nets;
  std::vector<std::unique_ptr<Instance>> owned;
  std::vector<Instance*> all;
  const char* tags[] = {"ann", "bob", "cy"};
  for (std::size_t k = 0; k < count; ++k) {
    nets.push_back(std::make_unique<vornalith::testing::Forwarder>(vornalith::testing::fresh_loopback_host(), ports,
                                                                   target));
    ASSERT_TRUE(nets.back()->ok()) << "no loopback address for a forwarder";
    owned.push_back(std::make_unique<Instance>(tags[k], k + 1, cloud::Endpoints::emulators(nets.back()->host())));
    all.push_back(owned.back().get());
  }
  ASSERT_TRUE(sign_in(all, 60));

  // The owner's map: three branches of three topics; shared, then every other instance
  // invited as an editor opens it from the invitation.
  Instance& owner = *all[0];
  owner.create_map("Soak");
  ASSERT_TRUE(owner.edit([](MindMap& m) {
    for (const char* branch : {"Alpha", "Beta", "Gamma"}) {
      const NodeId b = *m.insert_child(m.root, std::nullopt, branch);
      for (int i = 1; i <= 3; ++i) m.insert_child(b, std::nullopt, std::string(branch) + " " + std::to_string(i));
    }
  }).changed);
  owner.app->collab.share(*owner.map(), Instance::wall_now());
  ASSERT_TRUE(run_until(all, [&] { return !owner.cloud_id().empty(); })) << "the share was not confirmed";
  const std::string id = owner.cloud_id();
  for (std::size_t k = 1; k < count; ++k) {
    Instance& invitee = *all[k];
    owner.app->collab.invite(id, invitee.email, "editor", owner.map()->title);
    ASSERT_TRUE(run_until(all, [&] {
      for (const cloud::Invite& i : invitee.app->collab.invites)
        if (i.map == id) return true;
      return false;
    })) << invitee.tag() << " never saw the invitation";
    const std::optional<std::uint64_t> local = invitee.app->collab.open_cloud(invitee.app->library.maps, id);
    if (local) invitee.app->open(*local);
    ASSERT_TRUE(run_until(all, [&] { return invitee.cloud_id() == id; })) << invitee.tag() << " did not open it";
  }
  ASSERT_TRUE(run_until(all, [&] { return disagreement(all).empty(); }, 60)) << disagreement(all);

  NewestEntries newest;
  const auto observe = [&] {
    for (Instance* i : all) newest.observe(i->replica());
  };
  std::vector<Clock::time_point> stalled_until(count, Clock::now());
  std::optional<std::size_t> cut;
  Clock::time_point cut_until = Clock::now();
  std::vector<int> changed(count, 0);
  int cuts = 0;
  int step = 0;

  // One random edit by `who` through its editor.
  const auto random_edit = [&](std::size_t who) {
    Instance& i = *all[who];
    // Chosen from the map as it is before the edit's frame, which may take in a remote
    // change first: each edit finds its topic again and does nothing if it went.
    const MindMap& now = *i.map();
    std::vector<NodeId> topics;
    for (const auto& [nid, node] : now.nodes)
      if (nid != now.root) topics.push_back(nid);
    const std::string label = i.tag() + " " + std::to_string(step);
    std::size_t kind = below(6);
    if (topics.size() < 8 && (kind == 3 || kind == 2)) kind = 0;  // keep something to work on
    if (topics.size() > 60 && kind == 0) kind = 3;                // and not too much
    if (topics.empty()) kind = 0;
    const NodeId pick = topics.empty() ? now.root : topics[below(topics.size())];
    EditResult r;
    switch (kind) {
      case 0: {  // add, under any topic (the root included), anywhere among its children
        const NodeId parent = chance(0.2) ? now.root : pick;
        const std::size_t at = below(now.children(parent).size() + 1);
        r = i.edit([&](MindMap& m) { m.insert_child(parent, at, "added by " + label); });
        break;
      }
      case 1:
        r = i.edit([&](MindMap& m) {
          if (Node* n = m.node_mut(pick)) n->text = "renamed by " + label;
        });
        break;
      case 2: {  // move under a topic outside its own branch
        std::vector<NodeId> targets{now.root};
        for (NodeId t : topics)
          if (!within(now, t, pick)) targets.push_back(t);
        const NodeId to = targets[below(targets.size())];
        const std::size_t at = below(now.children(to).size() + 1);
        r = i.edit([&](MindMap& m) { move_topic(m, pick, to, at); });
        break;
      }
      case 3:
        r = i.edit([&](MindMap& m) {
          if (m.node(pick)) m.remove(pick);
        });
        break;
      case 4: {
        const std::size_t what = below(3);
        const std::uint8_t shade = static_cast<std::uint8_t>(rng());
        r = i.edit([&](MindMap& m) {
          Node* n = m.node_mut(pick);
          if (!n) return;
          NodeStyle& s = n->style;
          if (what == 0) s.bold = !s.bold;
          if (what == 1) s.fill = Rgb{shade, static_cast<std::uint8_t>(255 - shade), 0x40};
          if (what == 2) s.shape = s.shape == TopicShape::Pill ? TopicShape::Hexagon : TopicShape::Pill;
        });
        break;
      }
      default:
        r = i.undo();
        break;
    }
    EXPECT_FALSE(r.refused) << i.tag() << " was refused an edit at step " << step << " (seed " << seed << ")";
    if (r.changed) ++changed[who];
  };

  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    ++step;
    const Clock::time_point t = Clock::now();
    // Cuts: one instance at a time, for half a second to four seconds.
    if (cut && t >= cut_until) {
      nets[*cut]->restore();
      cut.reset();
    } else if (!cut && chance(0.01)) {
      cut = below(count);
      cut_until = t + std::chrono::milliseconds(500 + below(3500));
      nets[*cut]->cut();
      ++cuts;
    }
    // Stalls: an instance's frames wait a while, as a busy UI thread's would.
    if (chance(0.02)) stalled_until[below(count)] = t + std::chrono::milliseconds(200 + below(1300));
    const std::size_t who = below(count);
    if (stalled_until[who] <= t) random_edit(who);
    // The other frames of this round, each late or skipped at random.
    for (std::size_t k = 0; k < count; ++k)
      if (stalled_until[k] <= t && chance(0.8)) all[k]->frame();
    observe();
    std::this_thread::sleep_for(std::chrono::milliseconds(below(12)));
  }
  for (auto& net : nets) net->restore();
  std::cout << "CollabSoak: " << step << " rounds, " << cuts << " cuts, changes per instance:";
  for (int c : changed) std::cout << ' ' << c;
  std::cout << "\n" << std::flush;

  // Quiet: everything sent and merged.
  const bool quiet = run_until(all, [&] {
    observe();
    for (Instance* i : all)
      if (!sent_all(*i, id)) return false;
    return disagreement(all).empty();
  }, 120);
  ASSERT_TRUE(quiet) << "no agreement after the edits (seed " << seed << "): " << disagreement(all);

  const EntryMap entries = all[0]->replica()->entries();
  EXPECT_EQ(entries_difference(entries, newest.newest), "")
      << "an entry was lost other than by last-writer-wins (seed " << seed << ")";
  const std::optional<EntryMap> server = server_doc(owner, id);
  ASSERT_TRUE(server) << "the database's document could not be read (seed " << seed << ")";
  EXPECT_EQ(entries_difference(entries, *server), "") << "the database's document differs (seed " << seed << ")";
  for (std::size_t k = 1; k < count; ++k)
    EXPECT_EQ(map_difference(*all[0]->map(), *all[k]->map()), "") << all[k]->tag() << " (seed " << seed << ")";
  // Each instance did edit: the run tested something.
  for (std::size_t k = 0; k < count; ++k) EXPECT_GT(changed[k], 0) << all[k]->tag();
}

}  // namespace
}  // namespace vornalith::testing_collab
