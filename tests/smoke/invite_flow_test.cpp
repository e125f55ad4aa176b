// Invitations on home as people receive them, each person in a real executable of their
// own (folders and a keyring of their own, signed in by the emulator row, controls found
// by their accessible names in the test-only dump).
//
// An invitation reaches a home screen nobody touches: B signs in and is left alone; A
// makes a map, shares it and invites B as an editor; B's home shows the card with no
// input of any kind sent to B's window (not even a picture of it) since long before the
// invitation, and past a time-out of the invitations watch, which ends every 30 s and
// has to reopen by itself. B then accepts from the card and the map opens.
//
// A card scrolled out of view enters when it first shows: with ten invitations (made by
// an owner outside the apps, through the emulators' interfaces), the last card lies below
// the fold at 1280 x 800, 1280 x 775, 760 x 520 and at twice the scale. The wheel brings
// it into view; the frames it is first drawn in show it lower than where it settles (its
// entrance slides it up while it fades in), which it would not if its entrance had run
// while it was out of view, and once settled its Accept button has the same colour as a
// card that entered long before. The glow under the top left card, which stands at the
// scroll area's left edge, shows alike on both of its sides. Pictures of each size are
// kept.
//
// The owner's Cancel ends an invitation whatever its invitee wrote: B, invited, reads his
// invitation's marker and tries, with requests of his own sent straight to the emulator,
// to move the marker's link to a map of his own (which once made the owner's cancel be
// refused). A presses Cancel on the invitation's row: the row goes, no failure is said,
// and B can then neither join the map nor read it.
//
// An invitation whose answer never comes: A's connection stalls while A invites B (the
// forwarder between A's app and the emulators lets the request through and holds the
// answers). Past the app's time limit on it, the form still shows that it is inviting,
// keeps the address and says nothing; once the connection comes back, the panel reads
// the access list again and shows the invitation as sent, with its row.
//
// InviteFlow types through xdotool, so it takes the keyboard mapping's resource lock
// (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/net.hpp"
#include "core/model.hpp"
#include "core/sync.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::CloudPerson;
using smoke::eventually;
using smoke::name_of;
using smoke::Notice;

// How far an invitation card is drawn below its place when its entrance starts.
constexpr float kEntranceDrop = 12;

// [SECTION] Invitations made outside the apps

// An owner made on the identity emulator shares one map per title (a central topic with
// two children, so that the card's preview has something to show) and invites `address`
// to each, as an editor and as a viewer in turn, through the same requests the app's share
// panel sends. True once every write was accepted.
::testing::AssertionResult invite_from_outside(const std::string& address, const std::vector<std::string>& titles) {
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
  const std::string owner_email = cloud::testing::unique_email("olive.owner");
  cloud::Auth owner = cloud::testing::sign_up(owner_email);
  cloud::testing::verify_email(owner);
  json::Object profile;
  profile.insert_or_assign("color", json::Value("#2EB39A"));
  profile.insert_or_assign("email", json::Value(owner_email));
  profile.insert_or_assign("name", json::Value("Olive Owner"));
  for (std::size_t i = 0; i < titles.size(); ++i) {
    MindMap map = MindMap::create(1, titles[i], 1'700'000'000);
    (void)map.insert_child(map.root, std::nullopt, "First idea");
    (void)map.insert_child(map.root, std::nullopt, "Second idea");
    Replica replica(7);
    const EntryMap entries = replica.commit(map, [](std::span<const std::uint8_t>) { return std::string(); });
    const std::string id = cloud::random_id(20);
    const cloud::Reply shared = cloud::testing::run_ok(cloud::client::share_request(
        e, owner.id_token, id, owner.session.uid, titles[i], 1'700'000'000, json::Value(profile), entries));
    if (shared.status != 200) return ::testing::AssertionFailure() << "sharing " << titles[i] << ": " << shared.body;
    const cloud::Reply invited = cloud::testing::run_ok(cloud::client::invite_request(
        e, owner.id_token, id, address, i % 2 == 0 ? "editor" : "viewer", titles[i], "Olive Owner", owner_email,
        cloud::client::new_marker()));
    if (invited.status != 200)
      return ::testing::AssertionFailure() << "inviting to " << titles[i] << ": " << invited.body;
  }
  return ::testing::AssertionSuccess();
}

// [SECTION] Frames of one card, as the app draws them

// Reads the app's dump as often as it can, from construction to destruction, and keeps,
// for every frame that listed the button `button`, how far below the reference node
// `reference` it stood. The dump is rewritten after each painted frame whose nodes
// changed, so a card that slides while it enters leaves one entry per frame read.
class ButtonTrace {
 public:
  ButtonTrace(fs::path dump, std::string button, std::string reference)
      : dump_(std::move(dump)), button_(std::move(button)), reference_(std::move(reference)),
        reader_([this] { read(); }) {}
  ~ButtonTrace() {
    done_ = true;
    reader_.join();
  }
  ButtonTrace(const ButtonTrace&) = delete;
  ButtonTrace& operator=(const ButtonTrace&) = delete;

  // The offsets (button's top minus the reference's top) of the frames read so far.
  std::vector<float> offsets() {
    std::lock_guard lock(mutex_);
    return offsets_;
  }

 private:
  void read() {
    std::string last_frame;
    while (!done_) {
      std::string frame;
      std::optional<A11yNode> button, reference;
      {
        std::ifstream in(dump_);
        std::getline(in, frame);
      }
      if (frame != last_frame) {
        for (A11yNode& node : smoke::read_nodes(dump_)) {
          if (node.name == button_) button = node;
          if (node.name == reference_) reference = node;
        }
        last_frame = frame;
        if (button && reference) {
          // Guarded by mutex_.
          std::lock_guard lock(mutex_);
          offsets_.push_back(button->y0 - reference->y0);
        }
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  const fs::path dump_;
  const std::string button_;
  const std::string reference_;
  std::atomic<bool> done_ = false;
  std::mutex mutex_;
  std::vector<float> offsets_;  // Guarded by mutex_.
  std::thread reader_;
};

// [SECTION] The roads

// The emulators, the display and the built executable.
using InviteFlow = smoke::CloudFlowTest;

// B sits on home untouched while A invites; the card arrives by itself and opens the map.
TEST_F(InviteFlow, AnInvitationReachesAnIdleHomeAndOpensFromItsCard) {
  const std::string title = "Live invite " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.invite"));
  CloudPerson b(screen, cloud::testing::unique_email("ben.invite"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus";

  // B first: signed in (the test sign-in's address is verified) and left on home.
  ASSERT_TRUE(b.start(exe)) << "B's window did not show";
  ASSERT_TRUE(b.sign_in()) << "B did not reach home; the window shows:\n" << b.names();
  ASSERT_FALSE(b.shows_part("Invited to collaborate")) << "a new account already has invitations";

  // A signs in. A's keys take the keyboard focus from B's window: the last event B gets.
  ASSERT_TRUE(a.start(exe)) << "A's window did not show";
  ASSERT_TRUE(a.sign_in()) << "A did not reach home; the window shows:\n" << a.names();
  const auto b_untouched_since = std::chrono::steady_clock::now();

  // A makes the map, shares it and writes B's address into the invite form.
  ASSERT_TRUE(smoke::share_new_map(a, title));
  ASSERT_TRUE(a.fill("Invite email", b.email()));

  // The invitation is sent only once B's window has had no event for longer than a
  // time-out of B's invitations watch (30 s), so that the watch has ended at least once
  // with nothing to wake B's window.
  std::this_thread::sleep_until(b_untouched_since + 45s);
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + b.email() + " as an editor."); }))
      << "the invitation was not confirmed; A's window shows:\n" << a.names();

  // B's home shows the card by itself: only B's dump is read meanwhile. The bound is
  // against hanging; the watch reopens 2 s after each time-out.
  ASSERT_TRUE(b.comes("Accept: " + title, 90s))
      << "the invitation did not reach B's idle home; B's window shows:\n" << b.names();
  EXPECT_TRUE(b.node_starting("Invitation: " + title + ", from " + name_of(a.email())))
      << "the card does not say who invited; B's window shows:\n" << b.names();
  // The preview, once loaded, replaces the placeholder.
  EXPECT_TRUE(eventually(30s, [&] { return !b.shows("Loading preview…"); })) << "the map's preview never came";
  b.keep_picture("invite-live-b-home.png");
  a.keep_picture("invite-live-a-invited.png");

  // B accepts from the card: the map opens, and B joins A's people.
  ASSERT_TRUE(b.click_until("Accept: " + title, [&] { return b.shows("Topic: " + title); }, 20s))
      << "accepting did not open the map; B's window shows:\n" << b.names();
  EXPECT_TRUE(a.comes("Remove " + name_of(b.email()), 60s)) << "B did not join A's map:\n" << a.names();
  b.keep_picture("invite-live-b-map.png");
  a.keep_picture("invite-live-a-joined.png");

  ASSERT_TRUE(b.close()) << "B's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// Ten invitations wait for B; at each size the bottom card starts out of view and enters
// when the wheel brings it in.
TEST_F(InviteFlow, ACardScrolledIntoViewEntersWhenItFirstShows) {
  CloudPerson b(screen, cloud::testing::unique_email("ben.cards"));
  ASSERT_TRUE(b.ready()) << "no keyring on a private session bus";
  const std::vector<std::string> titles{"Garden plan",     "Kitchen remodel", "Quarterly roadmap for the platform team",
                                        "Reading list",    "Trip to Lisbon",  "Wedding seating",
                                        "Thesis outline",  "Band rehearsal",  "Home budget 2027",
                                        "Launch checklist"};
  ASSERT_TRUE(invite_from_outside(b.email(), titles));
  const std::string header = "Invited to collaborate (" + std::to_string(titles.size()) + ")";

  struct Size {
    int width, height;  // pixels
    int scale;          // pixels per point
    std::string name;
  };
  const std::vector<Size> sizes{{1280, 800, 1, "1280x800"},
                                {1280, 775, 1, "1280x775"},
                                {760, 520, 1, "760x520"},
                                {1560, 1000, 2, "2x"}};
  bool signed_in = false;
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.name);
    std::optional<smoke::DesktopScale> scale;
    if (size.scale == 2) {
      scale.emplace(192);
      ASSERT_TRUE(*scale);
    }
    // A fresh run for each size: every card enters again.
    ASSERT_TRUE(b.start(exe)) << "B's window did not show";
    if (!signed_in) {
      ASSERT_TRUE(b.sign_in()) << "B did not reach home; the window shows:\n" << b.names();
      signed_in = true;
    }
    ASSERT_TRUE(b.comes("Account menu")) << "B's stored session did not bring home back:\n" << b.names();
    ASSERT_TRUE(b.comes(header, 60s)) << "B's home shows no invitations:\n" << b.names();
    ASSERT_TRUE(b.resize(size.width, size.height));
    EXPECT_TRUE(eventually(30s, [&] { return !b.shows("Loading preview…"); })) << "a preview never came";
    std::this_thread::sleep_for(1s);  // the cards in view have entered

    // The bottom card: listed (as a group) but not drawn, so its Accept is absent.
    const float window_height = static_cast<float>(size.height / size.scale);
    std::optional<A11yNode> bottom;
    std::optional<A11yNode> first;      // the top left card
    std::optional<A11yNode> reference;  // an Accept button wholly in view
    float cards_right = 0;
    for (const A11yNode& node : smoke::read_nodes(b.dump())) {
      if (node.name.starts_with("Invitation: ")) {
        if (!bottom || node.y0 > bottom->y0) bottom = node;
        if (!first || node.y0 < first->y0 || (node.y0 == first->y0 && node.x0 < first->x0)) first = node;
        cards_right = std::max(cards_right, node.x1);
      }
      if (!reference && node.name.starts_with("Accept: ") && node.y0 >= 0 && node.y1 <= 0.8f * window_height)
        reference = node;
    }
    ASSERT_TRUE(bottom && first && reference) << "no cards; B's window shows:\n" << b.names();
    const std::string bottom_title = bottom->name.substr(12, bottom->name.find(", from ") - 12);
    const std::string accept = "Accept: " + bottom_title;
    ASSERT_GT(bottom->y0, window_height) << "the bottom card is in view";
    ASSERT_FALSE(b.shows(accept)) << "a card out of view was drawn";
    const std::optional<smoke::Picture> before = b.capture();
    ASSERT_TRUE(before);
    smoke::keep(*before, "invite-cards-" + size.name + ".png");
    // The picture's pixel at (`x`, `y`) in points.
    const auto pixel = [&](const smoke::Picture& p, float x, float y) {
      return p.pixels[static_cast<std::size_t>(y * static_cast<float>(size.scale)) * static_cast<std::size_t>(p.width) +
                      static_cast<std::size_t>(x * static_cast<float>(size.scale))];
    };
    // Inside an Accept button's fill, left of its label.
    const auto fill_of = [&](const smoke::Picture& p, const A11yNode& button) {
      return pixel(p, button.x0 + 5, static_cast<float>(button.cy()));
    };
    const ImU32 accent = fill_of(*before, *reference);
    // The glow shows alike on both sides of the top left card, which stands at the left
    // edge of home's scroll area.
    for (const float below : {24.0f, 12.0f}) {
      const ImU32 left = pixel(*before, first->x0 - 2, first->y1 - below);
      const ImU32 right = pixel(*before, first->x1 + 2, first->y1 - below);
      for (const int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((left >> shift) & 0xFF), static_cast<int>((right >> shift) & 0xFF), 2)
            << "the glow differs left and right of the card, " << below << " points above its bottom";
    }

    // The wheel, turned over the gap right of the cards (where no button lies under the
    // pointer to change its colour), brings the bottom card in: a notch at a time until
    // one more notch could show it, then in one quick turn of several notches, so that
    // the picture right after it can catch the card while it fades in.
    const int x = static_cast<int>((cards_right + 8) * static_cast<float>(size.scale)), y = size.height / 2;
    ASSERT_LT(x, size.width - 40) << "no gap right of the cards";
    const std::string group = "Invitation: " + bottom_title + ", from ";
    const auto top_of = [&](std::string_view prefix) {
      const std::optional<A11yNode> n = b.node_starting(prefix);
      return n ? n->y0 : 0.0f;
    };
    std::optional<smoke::Picture> entering;
    {
      ButtonTrace trace(b.dump(), accept, header);
      float notch = 0;  // points per notch, once measured
      for (int turn = 0; turn < 60; ++turn) {
        if (notch > 0 && top_of(group) - notch <= window_height + kEntranceDrop + 8) break;
        const float was = top_of(header);
        ASSERT_TRUE(b.wheel(x, y, 1));
        ASSERT_TRUE(eventually(10s, [&] { return top_of(header) != was; })) << "the wheel did not scroll home";
        std::this_thread::sleep_for(100ms);
        notch = std::max(notch, was - top_of(header));
      }
      ASSERT_FALSE(b.shows(accept)) << "the notches showed the bottom card before the quick turn";
      // Enough notches to bring the card's Accept button to four fifths of the window's
      // height; the scroll stops at the end of the page when that is nearer.
      const float needed = top_of(group) + 300 - 0.8f * window_height;
      const int notches = std::max(1, static_cast<int>(std::ceil(needed / notch)));
      ASSERT_TRUE(smoke::xdotool({"mousemove", "--window", std::to_string(b.window()), std::to_string(x),
                                  std::to_string(y), "click", "--repeat", std::to_string(notches), "--delay", "5",
                                  "5"}));
      ASSERT_TRUE(eventually(10s, [&] { return b.shows(accept); })) << "the quick turn did not show the card";
      entering = b.capture();
      std::this_thread::sleep_for(1500ms);
      const std::optional<A11yNode> settled = b.settled(accept);
      const std::optional<A11yNode> top = b.node(header);
      ASSERT_TRUE(settled && top) << "the wheel never brought " << bottom_title << " in; B's window shows:\n"
                                  << b.names();
      // While it entered, the card stood lower than where it settled: its entrance ran
      // when it came into view, not while it was out of it.
      const float rest = settled->y0 - top->y0;
      const std::vector<float> offsets = trace.offsets();
      ASSERT_FALSE(offsets.empty()) << "no frame with " << accept << " was read";
      const float lowest = *std::max_element(offsets.begin(), offsets.end());
      std::string seen;
      for (const float o : offsets) seen += std::to_string(o - rest) + " ";
      std::cout << "[ ENTRANCE ] " << size.name << ": the card's frames stood " << seen << "below its place\n";
      EXPECT_GE(lowest - rest, 1.0f) << "the card never entered after it came into view";
      EXPECT_LE(lowest - rest, kEntranceDrop + 0.5f);
    }
    if (entering) smoke::keep(*entering, "invite-entering-" + size.name + ".png");

    // Once entered it is drawn whole: its Accept button has the colour of one that
    // entered long before.
    const std::optional<A11yNode> button = b.settled(accept);
    ASSERT_TRUE(button);
    const std::optional<smoke::Picture> after = b.capture();
    ASSERT_TRUE(after);
    smoke::keep(*after, "invite-entered-" + size.name + ".png");
    const ImU32 drawn = fill_of(*after, *button);
    for (const int shift : {0, 8, 16}) {
      const int want = static_cast<int>((accent >> shift) & 0xFF);
      const int got = static_cast<int>((drawn >> shift) & 0xFF);
      EXPECT_NEAR(got, want, 6) << "channel at bit " << shift << " of " << accept << "'s fill";
    }
    ASSERT_TRUE(b.close()) << "B's app did not end well";
  }
}

// A presses Cancel after B tried to move his marker's link; B is then refused.
TEST_F(InviteFlow, TheOwnersCancelEndsAnInvitationWhoseMarkerTheInviteeTriedToMove) {
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
  const std::string title = "Withdrawn " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.cancel"));
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus";
  // B is a verified account that only sends requests of his own.
  cloud::Auth b = cloud::testing::sign_up(cloud::testing::unique_email("ben.cancel"));
  cloud::testing::verify_email(b);
  const std::string key = cloud::auth::email_key(b.session.email);
  const auto status = [](const cloud::HttpRequest& r) { return cloud::testing::run_ok(r).status; };

  ASSERT_TRUE(a.start(exe)) << "A's window did not show";
  ASSERT_TRUE(a.sign_in()) << "A did not reach home; the window shows:\n" << a.names();
  ASSERT_TRUE(smoke::share_new_map(a, title));
  ASSERT_TRUE(a.fill("Invite email", b.session.email));
  ASSERT_TRUE(a.click_until("Send invite",
                            [&] { return a.shows_part("Invited " + b.session.email + " as an editor."); }))
      << "the invitation was not confirmed; A's window shows:\n" << a.names();

  // B reads his invitation: the map and its marker.
  const json::Value invites = cloud::testing::run_ok(cloud::rtdb::get(e, "invites/" + key, b.id_token)).json();
  ASSERT_TRUE(invites.as_object() && invites.as_object()->size() == 1u) << invites.dump();
  const std::string map = invites.as_object()->begin()->key;
  const std::string w = cloud::client::marker_in(&invites[map], map);
  ASSERT_EQ(status(cloud::rtdb::get(e, "maps/" + map + "/doc", b.id_token)), 200);

  // The move: the marker and its link taken away, then an invitation of B to a map of his
  // own naming the marker, with its link. Both are refused, the invitation holding it.
  json::Object take;
  take.insert_or_assign("waiting/" + key + "/" + w, json::Value());
  take.insert_or_assign("waitlinks/" + key + "/" + w, json::Value());
  EXPECT_EQ(status(cloud::rtdb::patch(e, "", b.id_token, take)), 401);
  const std::string own = cloud::random_id(20);
  json::Object profile;
  profile.insert_or_assign("color", json::Value("#2EB39A"));
  profile.insert_or_assign("email", json::Value(b.session.email));
  profile.insert_or_assign("name", json::Value("Ben"));
  ASSERT_EQ(status(cloud::client::share_request(e, b.id_token, own, b.session.uid, "Mine", 1'700'000'000,
                                                json::Value(profile), {{"n/0/text", Entry{"Root", Stamp{1, 7}}}})),
            200);
  EXPECT_EQ(status(cloud::client::invite_request(e, b.id_token, own, b.session.email, "viewer", "Mine", "Ben",
                                                 b.session.email, w)),
            401);

  // A cancels from the invitation's row: it goes, the cancel is said once the server has
  // done it, and nothing says it failed. The access list read after the write has no row.
  {
    Notice failed(a.dump(), "Couldn't cancel");
    Notice done(a.dump(), "Invitation to " + b.session.email + " cancelled.");
    ASSERT_TRUE(a.click_until("Cancel invite: " + b.session.email,
                              [&] { return !a.shows("Cancel invite: " + b.session.email); }))
        << "the row stayed; A's window shows:\n" << a.names();
    EXPECT_TRUE(done.seen(30s)) << "the cancel was not said; A's window shows:\n" << a.names();
    EXPECT_TRUE(cloud::testing::run_ok(cloud::rtdb::get(e, "invites/" + key + "/" + map, b.id_token)).json().is_null())
        << "the invitation is still stored";
    EXPECT_FALSE(failed.seen(0ms)) << "a failed cancel was said";
    EXPECT_FALSE(a.shows("Cancel invite: " + b.session.email)) << a.names();
  }
  a.keep_picture("invite-cancelled-a.png");

  // B can neither join nor read.
  EXPECT_EQ(status(cloud::client::join_request(e, b.id_token, map, b.session.uid, "editor", key)), 401);
  EXPECT_EQ(status(cloud::rtdb::put(e, "maps/" + map + "/members/" + b.session.uid, b.id_token, json::Value("editor"))),
            401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + map + "/doc", b.id_token)), 401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + map + "/meta", b.id_token)), 401);

  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// A's invitation goes unanswered, waits in its form, and shows once it lands.
TEST_F(InviteFlow, AnUnansweredInvitationWaitsInItsFormAndShowsOnceItLands) {
  const std::string title = "Late invite " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.late"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const std::string b = cloud::testing::unique_email("ben.late");
  ASSERT_TRUE(a.start(exe)) << "A's window did not show";
  ASSERT_TRUE(a.sign_in()) << "A did not reach home; the window shows:\n" << a.names();
  ASSERT_TRUE(smoke::share_new_map(a, title));
  ASSERT_TRUE(a.fill("Invite email", b));

  a.network().stall(vornalith::testing::Forwarder::Stall::Replies);
  ASSERT_TRUE(a.click("Send invite"));
  // The app's own time limit on a request passes first.
  ASSERT_TRUE(a.comes("Inviting\u2026", 20s)) << a.names();
  // Longer than the app's time limit on the request: the wait shows as long as it lasts.
  EXPECT_FALSE(eventually(35s, [&] { return !a.shows("Inviting\u2026") || a.shows_part("Couldn't"); }))
      << "the form stopped waiting or said something; A's window shows:\n" << a.names();
  EXPECT_FALSE(a.shows_part("may still")) << a.names();
  EXPECT_FALSE(a.shows_part("Invited " + b)) << a.names();
  EXPECT_FALSE(a.shows("Cancel invite: " + b)) << a.names();
  a.keep_picture("invite-unknown-a.png");

  a.network().resume();
  EXPECT_TRUE(a.comes("Cancel invite: " + b, 60s)) << "the invitation's row did not show:\n" << a.names();
  EXPECT_TRUE(eventually(30s, [&] { return a.shows_part("Invited " + b + " as an editor."); })) << a.names();
  a.keep_picture("invite-landed-a.png");
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

}  // namespace
}  // namespace vornalith
