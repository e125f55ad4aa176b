// The hub's side of the app frame: a share or a changed role reaches the open editor's
// undo snapshots, a role the app does not know only reads, and the frame hands the open
// map's presence records to the editor.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

class CollabFrames : public AppFixture {
 protected:
  void SetUp() override {
    start();
    frame();
    app->open(app->library.maps[0].id);
    frame();
    ASSERT_TRUE(app->screen.editor);
  }
  MindMap& open() { return *app->open_map(); }
};

TEST_F(CollabFrames, ALinkGivenByAShareReachesTheUndoSnapshotsSoUndoKeepsTheMapShared) {
  frame([](editor::Editor& e, MindMap& map) { return rename_root(e, map, "Before the share"); });
  ASSERT_FALSE(app->screen.editor->history().undo_stack.empty());
  app->collab.cloud.events.push_back(cloud::CloudEvent::Shared{open().id, CloudLink{"cm", "owner"}});
  frame();
  ASSERT_EQ(open().cloud, (CloudLink{"cm", "owner"}));
  for (const MindMap& snapshot : app->screen.editor->history().undo_stack) {
    EXPECT_EQ(snapshot.cloud, open().cloud);
    EXPECT_EQ(snapshot.device, open().device);
  }
  // A role the server lowered: undo must not give the old one back.
  app->collab.cloud.events.push_back(cloud::CloudEvent::Opened{{"cm", "viewer"}, "", {}});
  frame();
  ASSERT_EQ(open().cloud->role, "viewer");
  for (const MindMap& snapshot : app->screen.editor->history().undo_stack) EXPECT_EQ(snapshot.cloud->role, "viewer");
}

TEST_F(CollabFrames, AnyRoleButOwnerOrEditorOnlyReads) {
  for (const std::string role : {"commenter", "", "Editor"}) {
    open().cloud = CloudLink{"cm", role};
    const std::string title = open().title;
    frame([](editor::Editor& e, MindMap& map) { return rename_root(e, map, "Changed"); });
    EXPECT_EQ(open().title, title) << role;
  }
}

TEST_F(CollabFrames, TheEditorSeesThePresenceRecordsOfTheOpenLinkedMapOnly) {
  app->collab.peers["cm"] = {{"k", cloud::Peer{.uid = "ann", .name = "Ann"}}};
  frame();
  EXPECT_TRUE(app->screen.editor->presence.peers.empty());
  open().cloud = CloudLink{"cm", "editor"};
  frame();
  EXPECT_EQ(app->screen.editor->presence.peers.size(), 1u);
}

}  // namespace
}  // namespace vornalith::testing_app
