// Leaving at the application's end: two applications in one process on one shared map
// through the emulators. B's hub leaves as the app's end does: the edit B made just
// before goes out with it, B's presence record is gone from the server once the call
// returns, B follows nothing more, and A's hub loses B's record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/app/collab/instances.hpp"

namespace vornalith::testing_collab {
namespace {

bool has_peer(Instance& i, const std::string& cloud_id, const std::string& key) {
  const auto map = i.app->collab.peers.find(cloud_id);
  return map != i.app->collab.peers.end() && map->second.contains(key);
}

TEST(PresenceQuit, LeavingAtExitSendsTheLastEditAndTakesThePresenceRecordAlong) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1);
  Instance b("bob", 2);
  const std::vector<Instance*> all{&a, &b};
  ASSERT_TRUE(sign_in(all));
  a.create_map("Quitting");
  a.app->collab.share(*a.map(), Instance::wall_now());
  ASSERT_TRUE(run_until(all, [&] { return !a.cloud_id().empty(); })) << "the share was not confirmed";
  const std::string id = a.cloud_id();
  a.app->collab.invite(id, b.email, "editor", a.map()->title);
  ASSERT_TRUE(run_until(all, [&] {
    for (const cloud::Invite& i : b.app->collab.invites)
      if (i.map == id) return true;
    return false;
  })) << "B never saw the invitation";
  if (const std::optional<std::uint64_t> local = b.app->collab.open_cloud(b.app->library.maps, id))
    b.app->open(*local);
  ASSERT_TRUE(run_until(all, [&] { return b.cloud_id() == id && b.app->screen.editor; }))
      << "B did not open the shared map";
  const std::string b_key = b.app->collab.cloud.presence_key();
  ASSERT_TRUE(run_until(all, [&] { return has_peer(a, id, b_key); })) << "B never showed at A";

  // B's last edit, queued and not yet sent, then the end.
  ASSERT_TRUE(b.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Last words"); }).changed);
  b.app->collab.leave_at_exit();
  EXPECT_TRUE(b.app->collab.cloud.follows.empty());
  EXPECT_FALSE(b.app->collab.followed);
  const cloud::Reply record = cloud::testing::run_ok(
      cloud::rtdb::get(a.endpoints(), "presence/" + id + "/" + b_key, a.token()));
  EXPECT_TRUE(record.ok() && record.json().is_null()) << "B's record is still on the server: " << record.body;

  ASSERT_TRUE(run_until({&a}, [&] { return !has_peer(a, id, b_key); })) << "B stayed among A's peers";
  EXPECT_TRUE(run_until({&a}, [&] {
    const MindMap* m = a.map();
    if (!m) return false;
    for (const auto& [nid, node] : m->nodes)
      if (node.text == "Last words") return true;
    return false;
  })) << "B's last edit did not reach A";
}

}  // namespace
}  // namespace vornalith::testing_collab
