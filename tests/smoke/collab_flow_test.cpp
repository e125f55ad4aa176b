// Two people edit one shared map live, each in a real executable of their own: folders and
// a keyring of their own, and the emulators reached through a forwarder of their own
// (tests/support/forwarder.hpp) that the test can cut. Both apps start as a user starts
// them and sign in by the emulator row; controls are found by their accessible names in
// the test-only dump, clicks and drags go to each app's window alone and keys and text go
// through xdotool.
//
// The road: A makes a map from home, shares it and invites B as an editor through the
// share panel; B accepts the invitation on home and the map opens. A adds four topics by
// keyboard, which reach B. B renames one, deletes one and takes the deletion back with
// Ctrl+Z, and drags one onto another; each change reaches A. Then B's network is cut:
// A adds a topic and B renames another while they cannot reach each other; once B's
// network is back, each window shows the other's edit. Both windows are closed, and the
// map record in each app's store holds the same topics, texts, parents and order, with
// every edit in it. Pictures of both windows (B's also while cut) are kept.
//
// A second road: A removes B, invites B again and B accepts; both edit, and the stores
// agree (see the test's own comment).
//
// CollabFlow types through xdotool, so it takes the keyboard mapping's resource lock
// (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <build_settings.hpp>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;
using smoke::Screen;

// [SECTION] One person's app behind a forwarder

// An editor of the shared map: a person behind a forwarder of their own, who writes topics
// by keyboard.
class Person : public smoke::CloudPerson {
 public:
  Person(Screen& screen, std::string email) : CloudPerson(screen, std::move(email), Network::Forwarded) {}

  // Selects the topic `text` by a click, again (at most three times) until it is.
  bool select(const std::string& text) {
    return deselect() && click_until("Topic: " + text, [&] { return shows("Style"); });
  }
  // With a topic selected, `key` opens the inline field (Tab: a child, Return: a sibling,
  // F2: the topic itself, its text selected), `text` is typed over what it holds and
  // Return commits it.
  bool write_topic(const std::string& key, const std::string& text) {
    if (!keys({key}) || !eventually(20s, [&] { return shows("Topic text"); })) return false;
    if (!type(text)) return false;
    // A key can be lost on a loaded machine: Return is pressed again (at most three times)
    // while the field stays open.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!keys({"Return"})) return false;
      if (eventually(10s, [&] { return !shows("Topic text"); })) break;
    }
    if (eventually(20s, [&] { return shows("Topic: " + text) && !shows("Topic text"); })) return true;
    keep_picture("collab-flow-failed-" + text + ".png");
    return false;
  }
};

// The one topic of `map` whose text is `text`, or null when there is none or several.
const Node* topic(const MindMap& map, std::string_view text) {
  const Node* found = nullptr;
  for (const auto& [id, node] : map.nodes) {
    if (node.text != text) continue;
    if (found) return nullptr;
    found = &node;
  }
  return found;
}

// Whether the topic `text` in `who`'s window stands elsewhere than `before` once it
// settles.
bool moved_from(Person& who, const std::string& text, const A11yNode& before) {
  return eventually(60s, [&] {
    const std::optional<A11yNode> now = smoke::settled_node(who.dump(), "Topic: " + text, 5s);
    return now && (now->x0 != before.x0 || now->y0 != before.y0);
  });
}

// The owner's start: `a` starts, signs in, makes the map `title` from home's field and
// shares it; the share panel is left open on the invite form.
void start_and_share(Person& a, const fs::path& exe, const std::string& title) {
  ASSERT_TRUE(a.start(exe)) << "A's window did not show";
  ASSERT_TRUE(a.sign_in()) << "A did not reach home; the window shows:\n" << a.names();
  ASSERT_TRUE(a.fill("Central idea for a new map", title));
  ASSERT_TRUE(a.keys({"Return"}));
  ASSERT_TRUE(a.comes("Topic: " + title, 60s)) << "no map opened; the window shows:\n" << a.names();
  ASSERT_TRUE(a.click_until("Share", [&] { return a.shows("Share this map"); }))
      << "the share panel did not open; the window shows:\n" << a.names();
  ASSERT_TRUE(a.click_until("Share this map", [&] { return a.shows("Invite email"); }))
      << "the map was not shared; the window shows:\n" << a.names();
}

// With the share panel open at `a`, invites `invitee` as an editor and waits until the
// server confirmed it.
void invite_editor(Person& a, const Person& invitee) {
  ASSERT_TRUE(a.fill("Invite email", invitee.email()));
  ASSERT_TRUE(a.click_until("Send invite",
                            [&] { return a.shows_part("Invited " + invitee.email() + " as an editor."); }))
      << "the invitation was not confirmed; the window shows:\n" << a.names();
}

// Both stored records of the map `title`, which hold the same topics field for field; none
// after a failure.
std::optional<MindMap> agreeing_records(const Person& a, const Person& b, const std::string& title) {
  const std::optional<MindMap> at_a = a.stored_map(title);
  const std::optional<MindMap> at_b = b.stored_map(title);
  EXPECT_TRUE(at_a) << "A has no record of the map";
  EXPECT_TRUE(at_b) << "B has no record of the map";
  if (!at_a || !at_b) return std::nullopt;
  EXPECT_EQ(at_a->nodes.size(), at_b->nodes.size());
  EXPECT_EQ(at_a->root, at_b->root);
  for (const auto& [id, node] : at_a->nodes) {
    const Node* other = at_b->node(id);
    if (!other) {
      ADD_FAILURE() << "B lacks topic " << id.value << " (" << node.text << ")";
      return std::nullopt;
    }
    // Text, parent, children in order, style and every other field of the topic.
    EXPECT_TRUE(*other == node) << "topic " << id.value << " (" << node.text << ") differs: B has \"" << other->text
                                << "\"";
  }
  return at_a;
}

// [SECTION] The roads

// What every road needs: the emulators, the display and the built executable.
using CollabFlow = smoke::CloudFlowTest;

TEST_F(CollabFlow, TwoEditorsEditLiveThroughACutAndTheirStoresAgree) {
  const std::string title = "Plan " + cloud::random_id(6);
  Person a(screen, cloud::testing::unique_email("ada.collab"));
  Person b(screen, cloud::testing::unique_email("ben.collab"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus, or no free address to forward";

  // A: signed in, a new map from home's field, shared, B invited as an editor.
  start_and_share(a, exe, title);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  invite_editor(a, b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The panel is closed again, so that it covers no topic.
  ASSERT_TRUE(a.click_until("Share", [&] { return !a.shows("Invite email"); }));

  // B: signed in, the invitation accepted on home, and the map opens.
  ASSERT_TRUE(b.start(exe)) << "B's window did not show";
  ASSERT_TRUE(b.sign_in()) << "B did not reach home; the window shows:\n" << b.names();
  ASSERT_TRUE(b.comes("Accept: " + title, 60s)) << "B's home shows no invitation:\n" << b.names();
  ASSERT_TRUE(b.click_until("Accept: " + title, [&] { return b.shows("Topic: " + title); }))
      << "accepting did not open the map; B's window shows:\n" << b.names();

  // A adds four topics by keyboard: a child of the central topic, then its siblings.
  ASSERT_TRUE(a.select(title));
  ASSERT_TRUE(a.write_topic("Tab", "Alpha")) << "A's first topic did not show:\n" << a.names();
  for (const std::string text : {"Beta", "Gamma", "Delta"})
    ASSERT_TRUE(a.write_topic("Return", text)) << text << " did not show in A's window:\n" << a.names();
  for (const std::string text : {"Alpha", "Beta", "Gamma", "Delta"})
    ASSERT_TRUE(b.comes("Topic: " + text)) << text << " did not reach B; B's window shows:\n" << b.names();

  // B renames Beta; A sees the new text.
  ASSERT_TRUE(b.select("Beta"));
  ASSERT_TRUE(b.write_topic("F2", "Beta renamed")) << "B's rename did not show:\n" << b.names();
  EXPECT_TRUE(a.comes("Topic: Beta renamed")) << "the rename did not reach A:\n" << a.names();

  // B deletes Gamma, then takes it back: both windows lose it and get it again.
  ASSERT_TRUE(b.select("Gamma"));
  ASSERT_TRUE(b.keys({"Delete"}));
  ASSERT_TRUE(b.goes("Topic: Gamma", 30s)) << "Delete removed nothing";
  EXPECT_TRUE(a.goes("Topic: Gamma")) << "the deletion did not reach A";
  ASSERT_TRUE(b.deselect());
  ASSERT_TRUE(b.keys({"ctrl+z"}));
  ASSERT_TRUE(b.comes("Topic: Gamma", 30s)) << "undo did not bring Gamma back";
  EXPECT_TRUE(a.comes("Topic: Gamma")) << "the undone deletion did not reach A";

  // B drags Delta onto Alpha, which takes it as a child; A's Delta moves too.
  ASSERT_TRUE(b.deselect());
  const std::optional<A11yNode> delta = smoke::settled_node(b.dump(), "Topic: Delta", 30s);
  const std::optional<A11yNode> alpha = smoke::settled_node(b.dump(), "Topic: Alpha", 30s);
  const std::optional<A11yNode> delta_at_a = smoke::settled_node(a.dump(), "Topic: Delta", 30s);
  ASSERT_TRUE(delta && alpha && delta_at_a);
  screen.drag(b.window(), {delta->cx(), delta->cy()}, {alpha->cx(), alpha->cy()}, 12);
  ASSERT_TRUE(moved_from(b, "Delta", *delta)) << "the dragged topic did not move";
  EXPECT_TRUE(moved_from(a, "Delta", *delta_at_a)) << "the move did not reach A";
  EXPECT_GT(b.network().writes("/maps/"), 0) << "B's edits did not go through its forwarder";

  // B's network is cut while both edit: A adds a topic, B renames Alpha.
  b.network().cut();
  const int b_writes_before = b.network().writes("/");
  ASSERT_TRUE(a.select(title));
  ASSERT_TRUE(a.write_topic("Tab", "Epsilon")) << "A's topic did not show:\n" << a.names();
  ASSERT_TRUE(b.select("Alpha"));
  ASSERT_TRUE(b.write_topic("F2", "Alpha offline")) << "B's rename did not show:\n" << b.names();
  std::this_thread::sleep_for(2s);  // both apps try to send meanwhile, and fail
  EXPECT_FALSE(b.shows("Topic: Epsilon")) << "A's topic reached B through a cut";
  EXPECT_FALSE(a.shows("Topic: Alpha offline")) << "B's rename reached A through a cut";
  EXPECT_EQ(b.network().writes("/"), b_writes_before) << "a write passed the cut";
  b.keep_picture("collab-flow-b-cut.png");

  // Back on line, each window shows the other's edit. B's streams ended without data
  // while cut, so B opens them again only after a back-off that grows to a minute.
  b.network().restore();
  EXPECT_TRUE(b.comes("Topic: Epsilon", 150s)) << "A's topic did not reach B after the cut:\n" << b.names();
  EXPECT_TRUE(a.comes("Topic: Alpha offline", 150s)) << "B's rename did not reach A after the cut:\n" << a.names();
  a.keep_picture("collab-flow-a.png");
  b.keep_picture("collab-flow-b.png");

  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";

  // Both records hold the same map, topic for topic, with every edit in it.
  const std::optional<MindMap> at_a = agreeing_records(a, b, title);
  ASSERT_TRUE(at_a);
  const MindMap& map = *at_a;
  const Node* root = map.node(map.root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text, title);
  const Node* alpha_node = topic(map, "Alpha offline");
  const Node* beta = topic(map, "Beta renamed");
  const Node* gamma = topic(map, "Gamma");
  const Node* delta_node = topic(map, "Delta");
  const Node* epsilon = topic(map, "Epsilon");
  ASSERT_TRUE(alpha_node && beta && gamma && delta_node && epsilon) << "an edit is missing from the record";
  EXPECT_EQ(map.nodes.size(), 6u);
  EXPECT_EQ(root->children, (std::vector<NodeId>{alpha_node->id, beta->id, gamma->id, epsilon->id}));
  EXPECT_EQ(delta_node->parent, alpha_node->id);
  EXPECT_FALSE(topic(map, "Alpha") || topic(map, "Beta"));
}

// The part of an address before its "@": the name the emulator's test sign-in gives.
std::string name_of(const std::string& email) { return email.substr(0, email.find('@')); }

// A removes B while both have the map open, invites B again, and B accepts on home:
// B is a member once more and the edits of both reach the other. Neither window ever
// shows its own user among the collaborators, and B's avatar leaves A's tool bar with B's
// row in the share panel, not when B's presence record expires (20 s).
TEST_F(CollabFlow, ARemovedEditorInvitedAgainRejoinsAndTheStoresAgree) {
  const std::string title = "Rejoin " + cloud::random_id(6);
  Person a(screen, cloud::testing::unique_email("ada.rejoin"));
  Person b(screen, cloud::testing::unique_email("ben.rejoin"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus, or no free address to forward";
  const std::string a_name = name_of(a.email());
  const std::string b_name = name_of(b.email());
  const auto accept = [&] {
    ASSERT_TRUE(b.comes("Accept: " + title, 60s)) << "B's home shows no invitation:\n" << b.names();
    ASSERT_TRUE(b.click_until("Accept: " + title, [&] { return b.shows("Topic: " + title); }))
        << "accepting did not open the map; B's window shows:\n" << b.names();
  };

  // A shares a new map and invites B; B accepts; each sees the other's avatar, never
  // their own.
  start_and_share(a, exe, title);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  invite_editor(a, b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(b.start(exe)) << "B's window did not show";
  ASSERT_TRUE(b.sign_in()) << "B did not reach home; the window shows:\n" << b.names();
  accept();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(b.comes("Follow " + a_name, 60s)) << "A's avatar never showed at B:\n" << b.names();
  ASSERT_TRUE(a.comes("Follow " + b_name, 60s)) << "B's avatar never showed at A:\n" << a.names();
  EXPECT_FALSE(b.shows("Follow " + b_name)) << "B sees itself as a collaborator";
  EXPECT_FALSE(a.shows("Follow " + a_name)) << "A sees itself as a collaborator";

  // A removes B from the share panel: B's avatar leaves A's tool bar at once, and B is
  // told that the map is no longer theirs.
  ASSERT_TRUE(a.comes("Remove " + b_name, 60s)) << "B is not among A's people:\n" << a.names();
  ASSERT_TRUE(a.click_until("Remove " + b_name, [&] { return !a.shows("Remove " + b_name); }));
  // Gone with B's row, in the same frame, not when B's presence record expires.
  EXPECT_FALSE(a.shows("Follow " + b_name)) << "B's avatar stayed at A after the removal";
  a.keep_picture("collab-rejoin-a-removed.png");
  EXPECT_TRUE(eventually(60s, [&] { return b.shows_part("You no longer have access to this map."); }))
      << "B was not told:\n" << b.names();

  // A invites B again; B goes home and accepts: the map is B's again.
  invite_editor(a, b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(a.click_until("Share", [&] { return !a.shows("Invite email"); }));
  ASSERT_TRUE(b.click_until("Back to all maps", [&] { return b.shows("Account menu"); }))
      << "B did not reach home:\n" << b.names();
  accept();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(b.comes("Follow " + a_name, 60s)) << "B does not follow the map again:\n" << b.names();
  EXPECT_FALSE(b.shows("Follow " + b_name)) << "B sees itself as a collaborator after rejoining";

  // Both edit: each edit reaches the other.
  ASSERT_TRUE(b.select(title));
  ASSERT_TRUE(b.write_topic("Tab", "Back again")) << "B's topic did not show:\n" << b.names();
  EXPECT_TRUE(a.comes("Topic: Back again", 90s)) << "B's edit did not reach A after rejoining:\n" << a.names();
  ASSERT_TRUE(a.select(title));
  ASSERT_TRUE(a.write_topic("Tab", "Welcome back")) << "A's topic did not show:\n" << a.names();
  EXPECT_TRUE(b.comes("Topic: Welcome back", 90s)) << "A's edit did not reach B after rejoining:\n" << b.names();
  a.keep_picture("collab-rejoin-a.png");
  b.keep_picture("collab-rejoin-b.png");

  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
  const std::optional<MindMap> at_a = agreeing_records(a, b, title);
  ASSERT_TRUE(at_a);
  EXPECT_TRUE(topic(*at_a, "Back again") && topic(*at_a, "Welcome back"));
}

}  // namespace
}  // namespace vornalith
