// Two people share a map while the owner changes the other's access, each in a real
// executable of their own against the emulators with the shipped rules: folders and a
// keyring of their own, started as a user starts the app and signed in by the emulator
// row; controls are found by their accessible names in the test-only dump, clicks go to
// each app's window alone and keys and text go through xdotool.
//
// A reader who came by the link: A lets anyone with the link view a new map and copies
// the link; B pastes it on home (Ctrl+V, from A's copy) and opens the map. A removes B
// while the link still lets anyone view: the map's document is readable by members only,
// so B's open map says at once that B has no access any more. A then restricts the link:
// A's next topic never reaches B, and B's pasted link no longer opens the map.
//
// Edits made after a removal: A invites B as an editor and B accepts; A removes B, and B,
// told, adds a topic anyway. B quits and starts the app again: the topic is still in B's
// map. A invites B again and B accepts, told of no failure: B's topic reaches A's window
// and A's store.
//
// A role changed by the owner: A makes B, whose map is open, a viewer; B's map turns
// view-only while B writes nothing, and B's next topic is refused at once. Made an
// editor again, B edits again, and removed, B is told.
//
// A removal after a reopen: A makes B a viewer and an editor again; B goes home and opens
// the map again, and after the map's streams have been reopened once (their time-out),
// B's topic reaches A and A's removal of B reaches B.
//
// Pictures of the key steps are kept ("collab-access-*.png"). These flows type through
// xdotool, so they take the keyboard mapping's resource lock (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/follow.hpp"
#include "app/cloud/net.hpp"
#include "core/model.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::eventually;
using smoke::Notice;
using Person = smoke::CloudPerson;

// What the open chain says when the map's metadata can't be read: not a member, no
// invitation and no link access.
constexpr std::string_view kNoSuchMap = "This map doesn't exist, or you don't have access to it.";

// The part of an address before its "@": the name the emulator's test sign-in gives.
std::string name_of(const std::string& email) { return email.substr(0, email.find('@')); }

// The owner's start: `a` starts, signs in, makes the map `title` from home's field and
// shares it; the share panel is left open.
::testing::AssertionResult start_and_share(Person& a, const fs::path& exe, const std::string& title) {
  if (!a.start(exe)) return ::testing::AssertionFailure() << "A's window did not show";
  if (!a.sign_in()) return ::testing::AssertionFailure() << "A did not reach home:\n" << a.names();
  if (!a.fill("Central idea for a new map", title) || !a.keys({"Return"}) || !a.comes("Topic: " + title, 60s))
    return ::testing::AssertionFailure() << "no map opened:\n" << a.names();
  if (!a.click_until("Share", [&] { return a.shows("Share this map"); }) ||
      !a.click_until("Share this map", [&] { return a.shows("Link: Can view"); }))
    return ::testing::AssertionFailure() << "the map was not shared:\n" << a.names();
  return ::testing::AssertionSuccess();
}

// Opens the share panel, or closes it (it covers topics on the right).
bool share_panel(Person& who, bool open) {
  return who.shows("Link: Can view") == open ||
         who.click_until("Share", [&] { return who.shows("Link: Can view") == open; });
}

// With the share panel open at `a`, invites `b` as an editor; true once the server
// confirmed it.
bool invite_editor(Person& a, const Person& b) {
  return a.fill("Invite email", b.email()) &&
         a.click_until("Send invite", [&] { return a.shows_part("Invited " + b.email() + " as an editor."); });
}

// `b`, on home, accepts the invitation to `title`; true once the map opened.
bool accept(Person& b, const std::string& title) {
  return b.comes("Accept: " + title, 60s) &&
         b.click_until("Accept: " + title, [&] { return b.shows("Topic: " + title); });
}

// `a` starts and shares the map `title` and invites `b` as an editor; `b` starts, signs
// in and accepts, the map then open at both with A's share panel open.
::testing::AssertionResult editor_joins(Person& a, Person& b, const fs::path& exe, const std::string& title) {
  if (::testing::AssertionResult shared = start_and_share(a, exe, title); !shared) return shared;
  if (!invite_editor(a, b)) return ::testing::AssertionFailure() << "the invitation was not confirmed:\n" << a.names();
  if (!b.start(exe)) return ::testing::AssertionFailure() << "B's window did not show";
  if (!b.sign_in()) return ::testing::AssertionFailure() << "B did not reach home:\n" << b.names();
  if (!accept(b, title)) return ::testing::AssertionFailure() << "accepting did not open the map:\n" << b.names();
  return ::testing::AssertionSuccess();
}

// With the share panel open at `a`, removes the person named `name`; true once their row
// left the panel.
bool remove_person(Person& a, const std::string& name) {
  return a.comes("Remove " + name, 60s) && a.click_until("Remove " + name, [&] { return !a.shows("Remove " + name); });
}

// With the share panel open at `a`, gives the person named `name` the role `label`
// ("Can edit" or "Can view") from their row's picker; true once the picker closed.
bool set_role(Person& a, const std::string& name, const std::string& label) {
  const std::string picker = "Role: " + name;
  return a.comes(picker, 60s) && a.click_until(picker, [&] { return a.shows(picker + ": " + label); }) &&
         a.click_until(picker + ": " + label, [&] { return !a.shows(picker + ": " + label); });
}

// `who` goes home from an open map.
bool go_home(Person& who) {
  return who.click_until("Back to all maps", [&] { return who.shows("Account menu"); });
}

// Keeps a picture of `who`'s window as the test artefact `name`, taken a moment after the
// window was raised: the first picture after a raise may still hold the window that
// covered it, until the app has painted again.
void picture(Person& who, const std::string& name) {
  (void)who.capture();
  std::this_thread::sleep_for(1s);
  who.keep_picture(name);
}

// The topic of `map` whose text is `text`, or null when there is none or several.
const Node* topic(const MindMap& map, std::string_view text) {
  const Node* found = nullptr;
  for (const auto& [id, node] : map.nodes) {
    if (node.text != text) continue;
    if (found) return nullptr;
    found = &node;
  }
  return found;
}

using CollabAccessFlow = smoke::CloudFlowTest;

// The owner removes a reader while the link still lets anyone view, then restricts the
// link. The notice comes with the removal, not with a restart; after the restriction
// nothing more reaches B, and B's link no longer opens the map.
TEST_F(CollabAccessFlow, AReaderRemovedWhileTheLinkLetsAnyoneViewIsToldAndTheRestrictedLinkKeepsThemOut) {
  const std::string title = "Link " + cloud::random_id(6);
  Person a(screen, cloud::testing::unique_email("ada.link"));
  Person b(screen, cloud::testing::unique_email("ben.link"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus";
  const std::string b_name = name_of(b.email());

  // A shares a new map, lets anyone with the link view it and copies the link.
  ASSERT_TRUE(start_and_share(a, exe, title));
  ASSERT_TRUE(a.click_until("Link: Can view",
                            [&] { return a.shows("Anyone with the link can view, once they sign in."); }))
      << "the link setting did not change:\n" << a.names();
  {
    Notice copied(a.dump(), "Link copied");
    ASSERT_TRUE(a.click_until("Copy link", [&] { return copied.seen(0ms); })) << "the link was not copied";
  }
  ASSERT_TRUE(share_panel(a, false));
  ASSERT_TRUE(smoke::select_topic(a, title));
  ASSERT_TRUE(smoke::write_topic(a, "Tab", "Seen through the link")) << a.names();

  // B pastes the link on home and opens the map: a reader who came by the link.
  ASSERT_TRUE(b.start(exe)) << "B's window did not show";
  ASSERT_TRUE(b.sign_in()) << "B did not reach home:\n" << b.names();
  ASSERT_TRUE(smoke::open_pasted_link(b)) << "B's home took no link:\n" << b.names();
  ASSERT_TRUE(b.comes("Topic: " + title, 60s)) << "the link opened no map at B:\n" << b.names();
  ASSERT_TRUE(b.comes("Topic: Seen through the link", 60s)) << "A's topic did not reach B:\n" << b.names();
  EXPECT_TRUE(b.shows("View only")) << "the link lets B view only, and B's map does not say so";
  picture(b, "collab-access-link-b-reading.png");

  // A removes B while the link still lets anyone view: B's open map says so, without a
  // restart (the bound only guards against hanging).
  {
    Notice told(b.dump(), std::string(cloud::kAccessWithdrawn));
    ASSERT_TRUE(share_panel(a, true));
    ASSERT_TRUE(remove_person(a, b_name)) << "A could not remove B:\n" << a.names();
    EXPECT_TRUE(told.seen(90s)) << "B was not told that the map is no longer theirs:\n" << b.names();
    picture(b, "collab-access-link-b-removed.png");
  }

  // A restricts the link; A's next topic never reaches B.
  ASSERT_TRUE(a.click_until("Link: No access", [&] { return a.shows("Only the people above can open it."); }))
      << "the link was not restricted:\n" << a.names();
  picture(a, "collab-access-link-a-restricted.png");
  ASSERT_TRUE(share_panel(a, false));
  ASSERT_TRUE(smoke::select_topic(a, title));
  ASSERT_TRUE(smoke::write_topic(a, "Tab", "After the restriction")) << a.names();

  // B's pasted link no longer opens the map: B is told, and the local copy that opens
  // lacks A's last topic.
  ASSERT_TRUE(go_home(b)) << "B did not reach home:\n" << b.names();
  {
    Notice refused(b.dump(), std::string(kNoSuchMap));
    ASSERT_TRUE(smoke::open_pasted_link(b)) << "B's home took no link:\n" << b.names();
    EXPECT_TRUE(refused.seen(90s)) << "B's link was not refused:\n" << b.names();
    // Said once: two open chains once ran here, each with its own notice.
    std::size_t most = 0;
    (void)eventually(2s, [&] {
      const std::vector<smoke::A11yNode> nodes = smoke::read_nodes(b.dump());
      most = std::max<std::size_t>(
          most, std::count_if(nodes.begin(), nodes.end(), [](const smoke::A11yNode& n) { return n.name == kNoSuchMap; }));
      return false;
    });
    EXPECT_EQ(most, 1u) << "the refusal was said " << most << " times at once";
    picture(b, "collab-access-link-b-refused.png");
  }
  std::this_thread::sleep_for(3s);  // anything still on its way would have come by now
  EXPECT_FALSE(b.shows("Topic: After the restriction")) << "A's topic reached B after the restriction";

  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
  const std::optional<MindMap> at_b = b.stored_map(title);
  ASSERT_TRUE(at_b) << "B kept no copy of the map";
  EXPECT_TRUE(topic(*at_b, "Seen through the link"));
  EXPECT_FALSE(topic(*at_b, "After the restriction"));
}

// A removed editor who goes on editing keeps that topic through a restart, and it reaches
// the owner once the owner invites them again and they accept.
TEST_F(CollabAccessFlow, EditsMadeAfterARemovalSurviveARestartAndReachTheOwnerOnRejoining) {
  const std::string title = "Removed " + cloud::random_id(6);
  Person a(screen, cloud::testing::unique_email("ada.removed"));
  Person b(screen, cloud::testing::unique_email("ben.removed"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus";
  const std::string b_name = name_of(b.email());
  const std::string written = "Written while removed";

  // A shares a new map and invites B as an editor; B accepts.
  ASSERT_TRUE(editor_joins(a, b, exe, title));

  // A removes B; B is told, and adds a topic all the same.
  {
    Notice told(b.dump(), std::string(cloud::kAccessWithdrawn));
    ASSERT_TRUE(remove_person(a, b_name)) << "A could not remove B:\n" << a.names();
    ASSERT_TRUE(told.seen(90s)) << "B was not told that the map is no longer theirs:\n" << b.names();
  }
  ASSERT_TRUE(smoke::select_topic(b, title));
  ASSERT_TRUE(smoke::write_topic(b, "Tab", written)) << "B's topic did not show:\n" << b.names();
  picture(b, "collab-access-removed-b-edited.png");
  std::this_thread::sleep_for(3s);  // anything on its way would have come by now
  EXPECT_FALSE(a.shows("Topic: " + written)) << "an edit of a removed person reached the owner";

  // B quits and starts again, signed in from the keyring, and opens the map from home:
  // the topic is still there after the map is followed (and refused) again.
  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(b.start(exe)) << "B's window did not show again";
  ASSERT_TRUE(b.comes("Account menu", 60s)) << "B was not signed in again:\n" << b.names();
  {
    Notice told(b.dump(), std::string(cloud::kAccessWithdrawn));
    ASSERT_TRUE(b.click_until("Open shared map: " + title, [&] { return b.shows("Topic: " + title); }))
        << "B could not open the map from home:\n" << b.names();
    EXPECT_TRUE(told.seen(90s)) << "B was not told again after the restart:\n" << b.names();
  }
  EXPECT_TRUE(b.comes("Topic: " + written, 10s)) << "B's topic was lost with the restart:\n" << b.names();
  picture(b, "collab-access-removed-b-restarted.png");

  // A invites B again; B goes home and accepts: B's topic reaches A.
  ASSERT_TRUE(invite_editor(a, b)) << "the second invitation was not confirmed:\n" << a.names();
  ASSERT_TRUE(share_panel(a, false));
  ASSERT_TRUE(go_home(b)) << "B did not reach home:\n" << b.names();
  {
    // Joining succeeds, so no failure of it may show (two open chains once raced here).
    Notice failed(b.dump(), "Couldn't join the map");
    ASSERT_TRUE(accept(b, title)) << "accepting again did not open the map:\n" << b.names();
    EXPECT_TRUE(a.comes("Topic: " + written, 90s)) << "B's topic did not reach A after rejoining:\n" << a.names();
    EXPECT_TRUE(b.shows("Topic: " + written));
    EXPECT_FALSE(failed.seen(0ms)) << "B was told that joining failed, yet B joined";
  }
  picture(a, "collab-access-removed-a-rejoined.png");
  picture(b, "collab-access-removed-b-rejoined.png");

  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
  for (Person* who : {&a, &b}) {
    const std::optional<MindMap> map = who->stored_map(title);
    ASSERT_TRUE(map) << who->email() << " kept no record of the map";
    const Node* kept = topic(*map, written);
    ASSERT_TRUE(kept) << who->email() << "'s record lacks B's topic";
    EXPECT_EQ(kept->parent, map->root) << who->email();
  }
}

// The owner's role changes reach the open map with nothing written there: view-only at
// once, a topic then refused with the notice, editable again, and the removal told.
TEST_F(CollabAccessFlow, RoleChangesAndARemovalReachTheOpenMapWithoutAWrite) {
  const std::string title = "Roles " + cloud::random_id(6);
  Person a(screen, cloud::testing::unique_email("ada.roles"));
  Person b(screen, cloud::testing::unique_email("ben.roles"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus";
  const std::string b_name = name_of(b.email());

  ASSERT_TRUE(editor_joins(a, b, exe, title));
  ASSERT_FALSE(b.shows("View only"));

  // Made a viewer: B's map says so before B does anything, and B's topic is refused.
  ASSERT_TRUE(set_role(a, b_name, "Can view")) << "A could not make B a viewer:\n" << a.names();
  ASSERT_TRUE(b.comes("View only", 60s)) << "the demotion did not reach B's open map:\n" << b.names();
  picture(b, "collab-access-roles-b-viewer.png");
  {
    Notice refused(b.dump(), "You can view this map but not change it");
    ASSERT_TRUE(smoke::select_topic(b, title));
    ASSERT_TRUE(b.keys({"Tab"}));
    EXPECT_TRUE(refused.seen(20s)) << "B's topic was not refused:\n" << b.names();
  }
  EXPECT_FALSE(b.shows("Topic text")) << "a viewer's map opened a new topic";

  // An editor again: B's map is editable again and B's topic reaches A.
  ASSERT_TRUE(set_role(a, b_name, "Can edit")) << "A could not make B an editor:\n" << a.names();
  ASSERT_TRUE(b.goes("View only", 60s)) << "the promotion did not reach B's open map:\n" << b.names();
  ASSERT_TRUE(smoke::select_topic(b, title));
  ASSERT_TRUE(smoke::write_topic(b, "Tab", "Promoted")) << "B could not write after the promotion:\n" << b.names();
  EXPECT_TRUE(a.comes("Topic: Promoted", 60s)) << "B's topic did not reach A:\n" << a.names();

  {
    Notice told(b.dump(), std::string(cloud::kAccessWithdrawn));
    ASSERT_TRUE(remove_person(a, b_name)) << "A could not remove B:\n" << a.names();
    EXPECT_TRUE(told.seen(60s)) << "B was not told that the map is no longer theirs:\n" << b.names();
  }
  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// Demoted and promoted, B goes home and opens the map again; once its streams have been
// reopened after their time-out, B's topic still reaches A and A's removal reaches B.
TEST_F(CollabAccessFlow, ARemovalAfterARoleChangeAndAReopenIsTold) {
  const std::string title = "Reopened " + cloud::random_id(6);
  Person a(screen, cloud::testing::unique_email("ada.reopen"));
  Person b(screen, cloud::testing::unique_email("ben.reopen"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus";
  const std::string b_name = name_of(b.email());

  ASSERT_TRUE(editor_joins(a, b, exe, title));

  // Made a viewer, B tries a topic (refused, by the server or at once) and sees the map
  // view-only; made an editor again, B goes home and opens the map again from there.
  ASSERT_TRUE(set_role(a, b_name, "Can view")) << "A could not make B a viewer:\n" << a.names();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(smoke::select_topic(b, title));
  ASSERT_TRUE(b.keys({"Tab"}));
  if (eventually(5s, [&] { return b.shows("Topic text"); })) (void)(b.type("Tried while viewing") && b.keys({"Return"}));
  ASSERT_TRUE(b.comes("View only", 60s)) << "the demotion did not reach B:\n" << b.names();
  ASSERT_TRUE(set_role(a, b_name, "Can edit")) << "A could not make B an editor:\n" << a.names();
  ASSERT_TRUE(go_home(b)) << "B did not reach home:\n" << b.names();
  ASSERT_TRUE(b.click_until("Open shared map: " + title, [&] { return b.shows("Topic: " + title); }))
      << "B could not open the map from home:\n" << b.names();
  ASSERT_TRUE(b.goes("View only", 60s)) << "the reopened map stayed view-only:\n" << b.names();
  // Past the transport's time-out of the streams opened with the map, and their reopening.
  std::this_thread::sleep_for(std::chrono::duration<double>(cloud::kRequestTimeoutSeconds + 3 * cloud::kReopenDelay));

  ASSERT_TRUE(smoke::select_topic(b, title));
  ASSERT_TRUE(smoke::write_topic(b, "Tab", "After reopening")) << "B's topic did not show:\n" << b.names();
  EXPECT_TRUE(a.comes("Topic: After reopening", 60s)) << "B's topic did not reach A:\n" << a.names();
  {
    Notice told(b.dump(), std::string(cloud::kAccessWithdrawn));
    ASSERT_TRUE(remove_person(a, b_name)) << "A could not remove B:\n" << a.names();
    EXPECT_TRUE(told.seen(60s)) << "B was not told of the removal after the reopen:\n" << b.names();
  }
  picture(b, "collab-access-reopened-b-removed.png");
  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

}  // namespace
}  // namespace vornalith
