// Copies and restores: which fields follow a copy into the library and which stay with
// a restored map.
#include "app/store/copies.hpp"

#include <gtest/gtest.h>

namespace vornalith::app {
namespace {

// Checks what add_copy and restored carry over from one map to another: the first appends a copy
// to a library under a fresh id, the second puts a snapshot's content into the current map's
// identity. Both tests start from maps built here with a cloud link and a device, so a field
// wrongly kept or dropped shows.
MindMap linked(std::uint64_t id, std::string title) {
  MindMap map = MindMap::create(id, std::move(title), 100);
  map.cloud = CloudLink{"cloud-" + std::to_string(id), "owner"};
  map.device = 5;
  return map;
}

TEST(Copies, ACopyTakesTheNextIdAndNeverKeepsTheCloudLink) {
  struct Case {
    std::vector<std::uint64_t> ids;
    std::uint64_t next_id;
    std::uint64_t expected_id;
    std::uint64_t expected_next;
  };
  // The new id is the counter or one past the highest id in use, whichever is greater: with maps 3
  // and 7 a counter of 5 gives 8, while 10 is kept. The source's own id has no influence.
  const Case cases[] = {
      {{}, 0, 1, 2},
      {{3, 7}, 5, 8, 9},
      {{3}, 10, 10, 11},
  };
  for (const Case& c : cases) {
    Library lib;
    lib.next_id = c.next_id;
    for (std::uint64_t id : c.ids) lib.maps.push_back(linked(id, "m"));
    const MindMap source = linked(7, "Source");
    const std::uint64_t id = add_copy(lib, source);
    EXPECT_EQ(id, c.expected_id);
    EXPECT_EQ(lib.next_id, c.expected_next);
    const MindMap& copy = lib.maps.back();
    EXPECT_EQ(copy.id, id);
    EXPECT_FALSE(copy.cloud);
    EXPECT_EQ(copy.device, 0u);
    EXPECT_EQ(copy.title, "Source");
    EXPECT_EQ(copy.created, source.created);
  }
}

TEST(Copies, RestoringKeepsTheMapsIdentityFlagsAndCloudLink) {
  MindMap current = linked(4, "Now");
  current.created = 50;
  current.favorite = true;
  current.trashed = false;
  current.next_id = 9;
  current.modified = 900;

  // The snapshot from before the map was shared, and one linked to an old cloud map.
  MindMap unshared = MindMap::create(4, "Then", 10);
  unshared.next_id = 3;
  unshared.modified = 400;
  unshared.insert_child(unshared.root, std::nullopt, "Old topic");
  MindMap relinked = unshared;
  relinked.cloud = CloudLink{"older-cloud-map", "editor"};
  relinked.device = 99;
  relinked.next_id = 20;

  for (const MindMap& snapshot : {unshared, relinked}) {
    const MindMap result = restored(current, snapshot);
    EXPECT_EQ(result.title, "Then");
    EXPECT_EQ(result.nodes, snapshot.nodes);
    EXPECT_EQ(result.modified, 400);
    EXPECT_EQ(result.id, 4u);
    EXPECT_EQ(result.created, 50);
    EXPECT_TRUE(result.favorite);
    EXPECT_FALSE(result.trashed);
    EXPECT_EQ(result.cloud, current.cloud);
    EXPECT_EQ(result.device, 5u);
    // The greater counter wins, so an id handed out on either side is not used twice: 9 for the
    // first snapshot, 20 for the second.
    EXPECT_EQ(result.next_id, std::max<std::uint64_t>(9, snapshot.next_id));
  }
}

}  // namespace
}  // namespace vornalith::app
