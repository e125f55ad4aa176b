// Access that changes while a shared map is open, between two applications in one process
// through the emulators with the shipped rules: the owner's role changes reach the other's
// open map while nothing is written there, and an image added while the access was
// withdrawn goes up as soon as its maker is a member again, with no later edit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/media/codec.hpp"
#include "tests/app/collab/instances.hpp"

namespace vornalith::testing_collab {
namespace {

// Signs both in; `owner` makes and shares a map with one topic; the map's cloud id, empty
// after a failure.
std::string share_map(Instance& owner, const std::vector<Instance*>& all) {
  if (!sign_in(all)) return "";
  owner.create_map("Roadmap");
  if (!owner.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Goal"); }).changed) return "";
  owner.app->collab.share(*owner.map(), Instance::wall_now());
  if (!run_until(all, [&] { return !owner.cloud_id().empty(); })) return "";
  return owner.cloud_id();
}

// `owner` invites `who` as an editor; `who` opens the map as home's Accept does. True once
// it is open there as an editor's and followed.
bool join(Instance& owner, Instance& who, const std::string& id, const std::vector<Instance*>& all) {
  owner.app->collab.invite(id, who.email, "editor", owner.map()->title);
  const bool invited = run_until(all, [&] {
    for (const cloud::Invite& i : who.app->collab.invites)
      if (i.map == id) return true;
    return false;
  });
  if (!invited) return false;
  if (const std::optional<std::uint64_t> local = who.app->collab.open_cloud(who.app->library.maps, id))
    who.app->open(*local);
  return run_until(all, [&] {
    return who.cloud_id() == id && who.map()->cloud->role == "editor" && who.app->collab.followed == id;
  });
}

// Both signed in, `owner`'s new map shared and open at `who` as an editor's: the map's
// cloud id, empty after a failure.
std::string share_and_join(Instance& owner, Instance& who, const std::vector<Instance*>& all) {
  const std::string id = share_map(owner, all);
  return !id.empty() && join(owner, who, id, all) ? id : std::string();
}

bool has_text(const MindMap& map, std::string_view text) {
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) return true;
  return false;
}

// A small PNG, as an image picked from disk would be after decoding and re-encoding.
Asset png_asset() {
  image_codec::Image image;
  image.width = 2;
  image.height = 1;
  image.samples = {10, 20, 30, 255, 40, 50, 60, 255};
  image_codec::Encoded png = image_codec::encode_png(image);
  EXPECT_TRUE(png.bytes);
  return Asset{"two.png", "image/png", png.bytes.value_or(std::vector<std::uint8_t>{})};
}

// Made a viewer, an editor again and then removed by the owner, the other sees each
// change in the open map while writing nothing: view-only (a topic then refused), editable
// (a topic then reaches the owner), and withdrawn.
TEST(AccessFollow, RoleChangesReachTheOpenMapWithNothingWritten) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_and_join(a, b, both);
  ASSERT_FALSE(id.empty()) << "the map was not shared and opened by bob as an editor";

  a.app->collab.cloud.set_member_role(id, b.uid(), "viewer");
  ASSERT_TRUE(run_until(both, [&] { return b.map()->cloud->role == "viewer"; }))
      << "the demotion never reached the open map";
  EXPECT_TRUE(editor::read_only(*b.map()));
  EXPECT_TRUE(b.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Refused"); }).refused);

  a.app->collab.cloud.set_member_role(id, b.uid(), "editor");
  ASSERT_TRUE(run_until(both, [&] { return b.map()->cloud->role == "editor"; }))
      << "the promotion never reached the open map";
  EXPECT_TRUE(b.edit([](MindMap& m) { m.insert_child(m.root, std::nullopt, "Promoted"); }).changed);
  EXPECT_TRUE(run_until(both, [&] { return has_text(*a.map(), "Promoted"); })) << "bob's topic never reached ann";

  a.app->collab.cloud.remove_member(id, b.uid());
  EXPECT_TRUE(run_until(both, [&] { return b.app->collab.withdrawn(id); })) << "the removal never reached bob";
}

// An image added while the access was withdrawn reaches the owner once its maker is a
// member again, although nothing is edited after the rejoin.
TEST(AccessFollow, AnImageAddedWhileRemovedGoesUpOnRejoiningWithoutALaterEdit) {
  VORNALITH_NEED_EMULATORS();
  Instance a("ann", 1), b("bob", 2);
  const std::vector<Instance*> both{&a, &b};
  const std::string id = share_and_join(a, b, both);
  ASSERT_FALSE(id.empty()) << "the map was not shared and opened by bob as an editor";

  a.app->collab.cloud.remove_member(id, b.uid());
  ASSERT_TRUE(run_until(both, [&] { return b.app->collab.withdrawn(id); })) << "the removal never reached bob";
  const Asset image = png_asset();
  const std::string hash = versions::asset_hash(image.data);
  EXPECT_TRUE(b.edit([&](MindMap& m) {
                 const AssetId asset = m.add_asset(image);
                 const NodeId topic = *m.insert_child(m.root, std::nullopt, "Pictured");
                 m.node_mut(topic)->image = TopicImage{.asset = asset, .width = 2, .height = 1};
               }).changed);

  ASSERT_TRUE(join(a, b, id, both)) << "bob did not rejoin the map";
  const auto owner_has_image = [&] {
    for (const auto& [asset_id, asset] : a.map()->assets)
      if (asset && versions::asset_hash(asset->data) == hash) return true;
    return false;
  };
  EXPECT_TRUE(run_until(both, [&] { return has_text(*a.map(), "Pictured") && owner_has_image(); }, 60))
      << "the image added while removed never reached ann";
}

}  // namespace
}  // namespace vornalith::testing_collab
