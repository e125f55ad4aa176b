// Grants that come with an invitation, under the shipped rules, through plain requests:
// every one is visible to the map's owner and ends with the owner's cancel or removal,
// whatever the invited person wrote or left out; invitations go out under a proven
// address only, and only the proven holder or the owner removes one; a waiting marker is
// written only with the invitation it stands for and removed only by its holder or that
// invitation's writer. The app's own requests, and the accept and decline of clients
// that write no waiting markers, still pass.
// Accounts are unsigned tokens as the identity emulator writes them, so a test can choose
// the address and whether it is proven.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/temp_folder.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

json::Object members(std::initializer_list<std::pair<std::string, json::Value>> list) {
  json::Object o;
  for (const auto& [k, v] : list) o.insert_or_assign(k, v);
  return o;
}

struct Person {
  std::string uid, email, token;
  [[nodiscard]] std::string key() const { return auth::email_key(email); }
};

Person person(const std::string& tag, bool verified) {
  Person p;
  p.uid = tag + "-" + random_id(10);
  p.email = tag + "." + random_id(6) + "@example.com";
  p.token = unsigned_token(p.uid, p.email, verified, system_clock_seconds() + 3600);
  return p;
}

int status(const HttpRequest& r) { return run_ok(r).status; }

// A new map of `owner` without link access, shared whole as the client shares it (its
// people record names no address: an unproven owner's may name none, and no grant goes by it).
std::string share(const Endpoints& e, const Person& owner) {
  const std::string m = random_id(20);
  const json::Value profile(members({{"color", "#4C6EF5"}, {"email", ""}, {"name", "Owner"}}));
  const EntryMap entries = {{"n/0/text", Entry{"Root", Stamp{1, 7}}}};
  EXPECT_EQ(status(client::share_request(e, owner.token, m, owner.uid, "Plan", 1700000000, profile, entries)), 200);
  return m;
}

HttpRequest invite(const Endpoints& e, const Person& owner, const std::string& m, const Person& to,
                   const std::string& role = "viewer") {
  return client::invite_request(e, owner.token, m, to.email, role, "Plan", "Owner", owner.email, client::waiting_id(m));
}

// The join of `p` that uses up their invitation, as the client sends it.
HttpRequest accept(const Endpoints& e, const std::string& m, const Person& p, const std::string& role = "viewer") {
  return client::join_request(e, p.token, m, p.uid, role, p.key());
}

// The quiet write that follows the end of an invitation: its marker `w` and the link go.
HttpRequest forget(const Endpoints& e, const Person& by, const std::string& key, const std::string& w) {
  return client::marker_remove_request(e, by.token, key, w);
}

// The reads an invitation may grant before it is accepted.
struct Reads {
  int doc = 0, meta = 0;
  friend bool operator==(const Reads&, const Reads&) = default;
};
Reads reads(const Endpoints& e, const std::string& m, const Person& p) {
  return {status(rtdb::get(e, "maps/" + m + "/doc", p.token)), status(rtdb::get(e, "maps/" + m + "/meta", p.token))};
}
constexpr Reads kGranted{200, 200}, kRefused{401, 401};

// An invitee may take the owner's pending record away only with the invitation itself,
// and an invitation without its pending record (which the owner's list would not show)
// grants nothing.
TEST(InvitationGrants, NoneOutlivesTheOwnersPendingRecord) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), bob = person("bob", true);
  const std::string m = share(e, owner);
  ASSERT_EQ(status(invite(e, owner, m, bob)), 200);
  ASSERT_EQ(reads(e, m, bob), kGranted);

  const std::string pending = "pending/" + m + "/" + bob.key();
  EXPECT_EQ(status(rtdb::remove(e, pending, bob.token)), 401);
  EXPECT_EQ(status(rtdb::patch(e, "", bob.token,
                               members({{pending, json::Value()},
                                        {"waiting/" + bob.key() + "/" + client::waiting_id(m), json::Value()}}))),
            401);
  EXPECT_FALSE(run_ok(rtdb::get(e, pending, owner.token)).json().is_null());
  EXPECT_EQ(reads(e, m, bob), kGranted);

  // An invitation left without its pending record (as an invitee could leave it before):
  // no reads, no role.
  ASSERT_EQ(status(rtdb::remove(e, pending, owner.token)), 200);
  EXPECT_EQ(reads(e, m, bob), kRefused);
  EXPECT_EQ(status(accept(e, m, bob)), 401);
  EXPECT_EQ(status(rtdb::put(e, "maps/" + m + "/members/" + bob.uid, bob.token, "viewer")), 401);
}

// The owner's removal or role change of a person ends every grant an invitation sent
// before it gave that person, even when the person wrote no people record (the owner's
// client then knows no address to remove an invitation by); an invitation sent after it
// grants again.
TEST(InvitationGrants, TheOwnersRemovalOrRoleChangeEndsThemWhateverThePersonWrote) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true);
  const std::string m = share(e, owner);
  const std::string p = "maps/" + m;
  const auto link = [&](const char* role) { return status(rtdb::put(e, p + "/meta/linkRole", owner.token, role)); };

  // carol joins through the link and writes no people record; invited too, she tries to
  // keep the invitation out of the owner's sight. The owner closes the link and removes
  // her, knowing no address of hers.
  const Person carol = person("carol", true);
  ASSERT_EQ(link("viewer"), 200);
  ASSERT_EQ(status(rtdb::put(e, p + "/members/" + carol.uid, carol.token, "viewer")), 200);
  ASSERT_EQ(status(invite(e, owner, m, carol)), 200);
  EXPECT_EQ(status(rtdb::remove(e, "pending/" + m + "/" + carol.key(), carol.token)), 401);
  ASSERT_EQ(link("none"), 200);
  ASSERT_EQ(status(client::member_request(e, owner.token, m, carol.uid, "", "")), 200);
  EXPECT_EQ(reads(e, m, carol), kRefused);
  EXPECT_EQ(status(accept(e, m, carol)), 401);
  EXPECT_EQ(status(rtdb::put(e, p + "/members/" + carol.uid, carol.token, "viewer")), 401);

  // dave edits through the link, invited as editor too; the owner makes him a viewer.
  const Person dave = person("dave", true);
  ASSERT_EQ(link("editor"), 200);
  ASSERT_EQ(status(rtdb::put(e, p + "/members/" + dave.uid, dave.token, "editor")), 200);
  ASSERT_EQ(link("none"), 200);
  ASSERT_EQ(status(invite(e, owner, m, dave, "editor")), 200);
  ASSERT_EQ(status(client::member_request(e, owner.token, m, dave.uid, "viewer", "")), 200);
  EXPECT_EQ(status(accept(e, m, dave, "editor")), 401);
  EXPECT_EQ(run_ok(rtdb::get(e, p + "/members/" + dave.uid, dave.token)).json(), json::Value("viewer"));

  // Invited again after the removal, carol reads and joins. The server's clock may not
  // have moved since the removal (an invitation of the same millisecond counts as sent
  // before it): the owner sends it again until it reads.
  bool granted = false;
  for (int attempt = 0; attempt < 50 && !granted; ++attempt) {
    ASSERT_EQ(status(invite(e, owner, m, carol)), 200);
    granted = reads(e, m, carol) == kGranted;
  }
  EXPECT_TRUE(granted);
  EXPECT_EQ(status(accept(e, m, carol)), 200);
  EXPECT_EQ(reads(e, m, carol), kGranted);
}

// Forged requests about invitations and their waiting markers: each is refused, and the
// holder's invitations and markers stay as they were.
TEST(InvitationGrants, ForgedInvitationsAndMarkersAreRefused) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), gina = person("gina", false), proven_gina = [&] {
    Person p = gina;  // the same address, proven
    p.uid = "proven-" + random_id(10);
    p.token = unsigned_token(p.uid, p.email, true, system_clock_seconds() + 3600);
    return p;
  }();
  const Person stranger = person("stranger", true), unproven_owner = person("unproven", false);
  const std::string m = share(e, owner), own = share(e, stranger), unproven_map = share(e, unproven_owner);
  ASSERT_EQ(status(invite(e, owner, m, gina)), 200);
  const std::string w = client::waiting_id(m), marker = "waiting/" + gina.key() + "/" + w,
                    link = "waitlinks/" + gina.key() + "/" + w, invitation = "invites/" + gina.key() + "/" + m;
  const std::string other_w = client::waiting_id(random_id(20));

  const auto state = [&] {
    return std::vector<std::string>{run_ok(rtdb::get(e, "invites/" + gina.key(), proven_gina.token)).body,
                                    run_ok(rtdb::get(e, "waiting/" + gina.key(), gina.token)).body,
                                    run_ok(rtdb::get(e, "pending/" + m, owner.token)).body};
  };
  const std::vector<std::string> before = state();
  // The stranger's invitation of gina to its own map, as the client writes it, with the
  // marker and its link under `marker_id` instead; without the invitation itself (and its
  // pending record) when `with_invitation` is false.
  const auto own_invitation = [&](const std::string& marker_id, bool with_invitation) {
    const HttpRequest sent = client::invite_request(e, stranger.token, own, gina.email, "viewer", "Mine", "S",
                                                    stranger.email, client::waiting_id(own));
    json::Object write = *json::parse(sent.body).value().as_object();
    const std::string own_w = client::waiting_id(own);
    write.erase("waiting/" + gina.key() + "/" + own_w);
    write.erase("waitlinks/" + gina.key() + "/" + own_w);
    if (!with_invitation) {
      write.erase("invites/" + gina.key() + "/" + own);
      write.erase("pending/" + own + "/" + gina.key());
    }
    write.insert_or_assign("waiting/" + gina.key() + "/" + marker_id, rtdb::server_timestamp());
    write.insert_or_assign("waitlinks/" + gina.key() + "/" + marker_id, json::Value(own));
    return rtdb::patch(e, "", stranger.token, write);
  };

  struct Case {
    const char* name;
    HttpRequest request;
  };
  const Case cases[] = {
      // Sending needs a proven address: the sender's name is on the invitation.
      {"an invitation from an unproven address", invite(e, unproven_owner, unproven_map, gina)},
      {"an invitation from an unproven address, without a marker",
       rtdb::patch(e, "", unproven_owner.token,
                   members({{"invites/" + gina.key() + "/" + unproven_map,
                             parse(R"({"role":"viewer","from":{"email":")" + unproven_owner.email +
                                   R"("},"at":{".sv":"timestamp"}})")},
                            {"pending/" + unproven_map + "/" + gina.key(),
                             parse(R"({"role":"viewer","email":"x","at":{".sv":"timestamp"}})")}}))},
      // Markers: written only with the invitation they stand for, by its writer.
      {"a stranger plants a marker", rtdb::put(e, "waiting/" + gina.key() + "/" + other_w, stranger.token,
                                                rtdb::server_timestamp())},
      {"a stranger rewrites a real marker", rtdb::put(e, marker, stranger.token, rtdb::server_timestamp())},
      {"a stranger plants a marker linked to another's map",
       rtdb::patch(e, "", stranger.token,
                   members({{"waiting/" + gina.key() + "/" + other_w, rtdb::server_timestamp()},
                            {"waitlinks/" + gina.key() + "/" + other_w, json::Value(m)}}))},
      {"a marker of one's own map without an invitation", own_invitation(client::waiting_id(own), false)},
      {"a marker of one's own invitation under an id it does not name", own_invitation(other_w, true)},
      {"a second marker for the same invitation",
       rtdb::patch(e, "", owner.token,
                   members({{"waiting/" + gina.key() + "/" + other_w, rtdb::server_timestamp()},
                            {"waitlinks/" + gina.key() + "/" + other_w, json::Value(m)}}))},
      {"the invitation made to name another marker", rtdb::put(e, invitation + "/w", owner.token, other_w)},
      {"a marker under a key of another shape",
       rtdb::patch(e, "", owner.token,
                   members({{invitation + "/w", "x"},
                            {"waiting/" + gina.key() + "/x", rtdb::server_timestamp()},
                            {"waitlinks/" + gina.key() + "/x", json::Value(m)}}))},
      {"a stranger removes a real marker", rtdb::remove(e, marker, stranger.token)},
      {"a stranger removes a marker's link", rtdb::remove(e, link, stranger.token)},
      {"a stranger links a real marker to its own map", rtdb::put(e, link, stranger.token, own)},
      // Only the proven holder (or the owner) removes an invitation.
      {"an unproven holder removes the invitation", rtdb::remove(e, invitation, gina.token)},
      // Nobody reads the links: they name the map.
      {"the unproven holder reads the links", rtdb::get(e, "waitlinks/" + gina.key(), gina.token)},
      {"the proven holder reads a link", rtdb::get(e, link, proven_gina.token)},
      {"the owner reads a link", rtdb::get(e, link, owner.token)},
  };
  for (const Case& c : cases) {
    const Reply r = run_ok(c.request);
    EXPECT_EQ(r.status, 401) << c.name << ": " << r.body;
  }
  EXPECT_EQ(state(), before);
  // Only the holder's one real marker.
  const json::Value markers = run_ok(rtdb::get(e, "waiting/" + gina.key(), gina.token)).json();
  ASSERT_TRUE(markers.as_object());
  EXPECT_EQ(markers.as_object()->size(), 1u);
}

// Whoever may invite to a map can always invite any address to it. A stranger who knows
// the map id takes, with an invitation to a map of its own, the marker older clients
// derived from the id (its digest), and its link: an invitation in that older form is
// then refused. The owner's invitation in the app's form, under a marker drawn at
// random, passes; the owner cancels and sends it again by the marker its pending record
// names, and the invitee, once proven, joins by the marker its invitation names. The
// stranger's marker stays with the stranger's own invitation, and blocks nothing.
TEST(InvitationGrants, AMarkerTakenFirstBlocksNoInvitation) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), stranger = person("stranger", true), zed = person("zed", false);
  const Person proven_zed = [&] {
    Person p = zed;  // the same address and account, proven later
    p.token = unsigned_token(p.uid, p.email, true, system_clock_seconds() + 3600);
    return p;
  }();
  const std::string m = share(e, owner), own = share(e, stranger);
  const std::string taken = client::waiting_id(m);
  // The squat, in one request: an invitation of zed to the stranger's map naming the
  // digest of the owner's map, its pending record, the marker and its link.
  ASSERT_EQ(status(client::invite_request(e, stranger.token, own, zed.email, "viewer", "Mine", "S", stranger.email,
                                          taken)),
            200);
  EXPECT_EQ(status(client::invite_request(e, owner.token, m, zed.email, "viewer", "Plan", "Owner", owner.email, taken)),
            401);
  // The app's form: a marker of its own, then the same one for an invitation sent again.
  const auto marker_pending = [&] {
    return client::marker_of(client::pending_in(run_ok(rtdb::get(e, "pending/" + m, owner.token)).json()), m,
                             zed.key());
  };
  const std::string first = client::new_marker();
  ASSERT_EQ(status(client::invite_request(e, owner.token, m, zed.email, "editor", "Plan", "Owner", owner.email, first)),
            200);
  EXPECT_EQ(marker_pending(), first);
  EXPECT_EQ(status(client::invite_request(e, owner.token, m, zed.email, "viewer", "Plan", "Owner", owner.email,
                                          marker_pending())),
            200);
  const json::Value waiting = run_ok(rtdb::get(e, "waiting/" + zed.key(), zed.token)).json();
  ASSERT_TRUE(waiting.as_object());
  EXPECT_EQ(waiting.as_object()->size(), 2u);  // the stranger's and the owner's
  EXPECT_TRUE(waiting[first].is_number());
  // The owner's cancel, then the marker its pending record names; a new invitation draws
  // another.
  const std::string named = marker_pending();
  EXPECT_EQ(status(client::invite_remove_request(e, owner.token, m, zed.key())), 200);
  EXPECT_EQ(status(forget(e, owner, zed.key(), named)), 200);
  EXPECT_TRUE(run_ok(rtdb::get(e, "waiting/" + zed.key() + "/" + first, zed.token)).json().is_null());
  const std::string second = client::new_marker();
  EXPECT_NE(second, first);
  ASSERT_EQ(status(client::invite_request(e, owner.token, m, zed.email, "viewer", "Plan", "Owner", owner.email, second)),
            200);
  // Proven, zed reads the invitation, joins by the marker it names, and that marker goes.
  const json::Value invitation = run_ok(rtdb::get(e, "invites/" + zed.key() + "/" + m, proven_zed.token)).json();
  EXPECT_EQ(client::marker_in(&invitation, m), second);
  EXPECT_EQ(status(client::join_request(e, proven_zed.token, m, zed.uid, "viewer", zed.key())), 200);
  EXPECT_EQ(status(forget(e, proven_zed, zed.key(), client::marker_in(&invitation, m))), 200);
  EXPECT_EQ(reads(e, m, proven_zed), kGranted);
  const json::Value left = run_ok(rtdb::get(e, "waiting/" + zed.key(), zed.token)).json();
  ASSERT_TRUE(left.as_object());
  EXPECT_EQ(left.as_object()->size(), 1u);
  EXPECT_TRUE(left[taken].is_number());  // the stranger's, with its own invitation
}

// What the app sends, and what clients that write no waiting markers send to accept and
// decline, passes: every marker goes with its invitation.
TEST(InvitationGrants, TheAppsWritesAndOlderAcceptsAndDeclinesPass) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true);
  const std::string m = share(e, owner);
  const auto marker_of = [&](const Person& p) {
    return run_ok(rtdb::get(e, "waiting/" + p.key() + "/" + client::waiting_id(m), p.token)).json();
  };

  // Sent, changed and cancelled by the owner: the marker comes and goes with it.
  const Person ann = person("ann", false);
  ASSERT_EQ(status(invite(e, owner, m, ann)), 200);
  EXPECT_TRUE(marker_of(ann).is_number());
  EXPECT_EQ(status(client::invite_role_request(e, owner.token, m, ann.key(), "editor")), 200);
  EXPECT_EQ(status(invite(e, owner, m, ann, "viewer")), 200);  // sent again
  EXPECT_EQ(status(client::invite_remove_request(e, owner.token, m, ann.key())), 200);
  EXPECT_EQ(status(forget(e, owner, ann.key(), client::waiting_id(m))), 200);
  EXPECT_TRUE(marker_of(ann).is_null());

  // The unproven holder takes the marker away; proven, it declines the invitation.
  const Person ben = person("ben", false);
  ASSERT_EQ(status(invite(e, owner, m, ben)), 200);
  EXPECT_EQ(status(rtdb::remove(e, "waiting/" + ben.key() + "/" + client::waiting_id(m), ben.token)), 200);
  Person proven_ben = ben;
  proven_ben.token = unsigned_token(ben.uid, ben.email, true, system_clock_seconds() + 3600);
  EXPECT_EQ(status(client::invite_remove_request(e, proven_ben.token, m, ben.key())), 200);
  EXPECT_EQ(status(forget(e, proven_ben, ben.key(), client::waiting_id(m))), 200);

  // Accepted and declined by clients that know no markers: the invitation and the
  // pending record go, the marker stays for its holder to take away.
  const Person cara = person("cara", true), dina = person("dina", true);
  ASSERT_EQ(status(invite(e, owner, m, cara)), 200);
  ASSERT_EQ(status(invite(e, owner, m, dina)), 200);
  EXPECT_EQ(status(rtdb::patch(e, "", cara.token,
                               members({{"maps/" + m + "/members/" + cara.uid, "viewer"},
                                        {"invites/" + cara.key() + "/" + m, json::Value()},
                                        {"pending/" + m + "/" + cara.key(), json::Value()}}))),
            200);
  EXPECT_EQ(status(rtdb::patch(e, "", dina.token,
                               members({{"invites/" + dina.key() + "/" + m, json::Value()},
                                        {"pending/" + m + "/" + dina.key(), json::Value()}}))),
            200);
  EXPECT_EQ(status(rtdb::remove(e, "waiting/" + dina.key() + "/" + client::waiting_id(m), dina.token)), 200);

  // The app's accept, and the owner's role change and removal.
  const Person eve = person("eve", true);
  ASSERT_EQ(status(invite(e, owner, m, eve, "editor")), 200);
  EXPECT_EQ(status(accept(e, m, eve, "editor")), 200);
  EXPECT_EQ(status(forget(e, eve, eve.key(), client::waiting_id(m))), 200);
  EXPECT_TRUE(marker_of(eve).is_null());
  EXPECT_EQ(status(client::member_request(e, owner.token, m, eve.uid, "viewer", eve.email)), 200);
  EXPECT_EQ(status(client::member_request(e, owner.token, m, eve.uid, "", eve.email)), 200);
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/doc", eve.token)), 401);
}

// An invitee reads his invitation's marker, and with it could once move the marker's link
// to a map of his own, after which the owner's cancel (which removed the marker with the
// invitation) was refused and the invitation kept granting. A link stays while the
// invitation of its map names the marker: neither the invitee nor the owner removes it
// then, and an invitation takes a marker only with that marker's own link. The owner's
// cancel, the invitee's decline and accept in the app's forms still pass, the marker going
// after each; a marker no invitation holds any more is free, and blocks nothing.
TEST(InvitationGrants, ALinkStaysWithTheInvitationThatHoldsItsMarker) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), bob = person("bob", true);
  const std::string m = share(e, owner), own = share(e, bob);
  const auto send = [&](const std::string& map, const std::string& w) {
    return status(client::invite_request(e, owner.token, map, bob.email, "editor", "Plan", "Owner", owner.email, w));
  };
  const std::string w = client::new_marker(), v = client::new_marker(), other = client::new_marker();
  ASSERT_EQ(send(m, w), 200);
  const std::string marker = "waiting/" + bob.key() + "/" + w, link = "waitlinks/" + bob.key() + "/" + w,
                    invitation = "invites/" + bob.key() + "/" + m;
  // The move, in one request: bob's invitation of himself to his own map, naming `w`, with
  // the marker and its link.
  const auto move_link = [&] {
    return client::invite_request(e, bob.token, own, bob.email, "viewer", "Mine", "Bob", bob.email, w);
  };
  const auto state = [&] {
    return std::vector<std::string>{run_ok(rtdb::get(e, "invites/" + bob.key(), bob.token)).body,
                                    run_ok(rtdb::get(e, "waiting/" + bob.key(), bob.token)).body,
                                    run_ok(rtdb::get(e, "pending/" + m, owner.token)).body};
  };
  const std::vector<std::string> before = state();
  struct Case {
    const char* name;
    HttpRequest request;
  };
  const Case cases[] = {
      {"the invitee removes the link", rtdb::remove(e, link, bob.token)},
      {"the invitee removes the marker and its link",
       rtdb::patch(e, "", bob.token, members({{marker, json::Value()}, {link, json::Value()}}))},
      {"the invitee moves the link to a map of his own", move_link()},
      {"the owner removes the link while the invitation names it", rtdb::remove(e, link, owner.token)},
      {"the owner gives the invitation a marker without its link", rtdb::put(e, invitation + "/w", owner.token, other)},
      {"the owner gives the invitation a marker linked to another map",
       rtdb::patch(e, "", owner.token,
                   members({{invitation + "/w", other}, {"waitlinks/" + bob.key() + "/" + other, json::Value(own)}}))},
      {"the owner drops the invitation's marker",
       rtdb::patch(e, "", owner.token, members({{invitation + "/w", json::Value()}}))},
  };
  for (const Case& c : cases) {
    const Reply r = run_ok(c.request);
    EXPECT_EQ(r.status, 401) << c.name << ": " << r.body;
  }
  EXPECT_EQ(state(), before);
  // The invitee may hide the marker; its link stays, and still cannot be moved.
  EXPECT_EQ(status(rtdb::remove(e, marker, bob.token)), 200);
  EXPECT_EQ(status(move_link()), 401);

  // A marker of the invitee's own (his invitation to his map) can't be given to the
  // owner's invitation either: its link names his map.
  ASSERT_EQ(status(client::invite_request(e, bob.token, own, bob.email, "viewer", "Mine", "Bob", bob.email, v)), 200);
  EXPECT_EQ(status(rtdb::patch(e, "", owner.token,
                               members({{invitation + "/w", v}, {"waitlinks/" + bob.key() + "/" + v, json::Value(m)}}))),
            401);

  // The owner's cancel, as the app sends it: the invitation and its pending record, then
  // the marker. The invitation grants nothing, and its marker is free.
  EXPECT_EQ(status(client::invite_remove_request(e, owner.token, m, bob.key())), 200);
  EXPECT_EQ(status(forget(e, owner, bob.key(), w)), 200);
  EXPECT_EQ(reads(e, m, bob), kRefused);
  EXPECT_EQ(status(accept(e, m, bob, "editor")), 401);
  EXPECT_EQ(status(client::invite_remove_request(e, bob.token, own, bob.key())), 200);
  EXPECT_EQ(status(move_link()), 200);
  // Sent again, the owner's invitation draws a new marker, which the invitee's holds
  // nothing against.
  EXPECT_EQ(send(m, client::new_marker()), 200);
  EXPECT_EQ(reads(e, m, bob), kGranted);

  // The invitee's decline and accept, as the app sends them: the invitation, then its
  // marker and link.
  const std::string declined = share(e, owner), accepted = share(e, owner);
  const std::string wd = client::new_marker(), wa = client::new_marker();
  ASSERT_EQ(send(declined, wd), 200);
  ASSERT_EQ(send(accepted, wa), 200);
  EXPECT_EQ(status(client::invite_remove_request(e, bob.token, declined, bob.key())), 200);
  EXPECT_EQ(status(forget(e, bob, bob.key(), wd)), 200);
  EXPECT_EQ(status(accept(e, accepted, bob, "editor")), 200);
  EXPECT_EQ(status(forget(e, bob, bob.key(), wa)), 200);
  EXPECT_EQ(reads(e, accepted, bob), kGranted);
  for (const std::string& gone : {wd, wa})
    EXPECT_TRUE(run_ok(rtdb::get(e, "waiting/" + bob.key() + "/" + gone, bob.token)).json().is_null());
}

// Invitations stored before the rules kept a marker's link with its invitation, in the
// forms that blocked the owner: (1) a marker whose link the invitee moved to a map of his
// own; (2) an invitation without a marker, beside a stranger's invitation that holds the
// map id's digest, as older clients named the marker; (3) an invitation whose marker is
// the digest, removed by its invitee and taken by a stranger. Each is written as it was
// stored (by an emulator under open rules), then met under the shipped rules: the owner's
// role change, resend and cancel in the app's forms pass, and after the cancel the invitee
// neither reads nor joins. The owner's role change of a member who holds such an
// invitation ends it too.
TEST(InvitationGrants, StoredInvitationsInOlderFormsAreWithdrawnByTheirOwner) {
  VORNALITH_NEED_EMULATORS();
  const char* data = std::getenv("VORNALITH_TEST_DATA");  // tests/data, set by CTest
  if (!data || !*data) GTEST_SKIP() << "run under CTest, which names the test data folder";
  const std::string shipped = (std::filesystem::path(data).parent_path().parent_path() / "cloud").string();
  vornalith::testing::TempFolder dir("older-invitations");
  const Person owner = person("owner", true), bob = person("bob", true), stranger = person("stranger", true);
  enum class Form { MovedLink, NoMarker, DigestTaken };
  struct Row {
    const char* name;
    Form form;
    bool member;  // bob is a viewer already, and the owner changes his role
    std::string map = {};
  };
  Row rows[] = {
      {"a marker whose link the invitee moved", Form::MovedLink, false},
      {"no marker, the digest a stranger's", Form::NoMarker, false},
      {"the digest as marker, removed and taken", Form::DigestTaken, false},
      {"a member's invitation, its marker's link moved", Form::MovedLink, true},
      {"a member's invitation without a marker", Form::NoMarker, true},
      {"a member's invitation under a taken digest", Form::DigestTaken, true},
  };
  const json::Value now = rtdb::server_timestamp();
  // An invitation to `map` from `from` and its pending record, naming `w` unless empty.
  const auto invitation = [&](json::Object& tree, const std::string& map, const Person& from, const std::string& w) {
    json::Object invite = members({{"role", "editor"},
                                   {"title", "Plan"},
                                   {"from", json::Value(members({{"email", from.email}, {"name", "From"}}))},
                                   {"at", now}});
    json::Object pending = members({{"role", "editor"}, {"email", bob.email}, {"at", now}});
    if (!w.empty()) {
      invite.insert_or_assign("w", json::Value(w));
      pending.insert_or_assign("w", json::Value(w));
    }
    tree.insert_or_assign("invites/" + bob.key() + "/" + map, json::Value(std::move(invite)));
    tree.insert_or_assign("pending/" + map + "/" + bob.key(), json::Value(std::move(pending)));
  };
  // The marker `w` of bob, linked to `map`, whose invitation of bob (from `from`) names it.
  const auto held = [&](json::Object& tree, const std::string& map, const Person& from, const std::string& w) {
    invitation(tree, map, from, w);
    tree.insert_or_assign("waiting/" + bob.key() + "/" + w, now);
    tree.insert_or_assign("waitlinks/" + bob.key() + "/" + w, json::Value(map));
  };
  {
    OwnEmulator open({"--data", dir.path().string()});
    VORNALITH_NEED_OWN_EMULATOR(open);
    const Endpoints& e = open.endpoints;
    for (Row& row : rows) {
      row.map = share(e, owner);
      const std::string theirs = share(e, row.form == Form::MovedLink ? bob : stranger);
      json::Object tree;
      const std::string w = row.form == Form::MovedLink ? client::new_marker() : client::waiting_id(row.map);
      invitation(tree, row.map, owner, row.form == Form::NoMarker ? std::string() : w);
      held(tree, theirs, row.form == Form::MovedLink ? bob : stranger, w);
      if (row.member) tree.insert_or_assign("maps/" + row.map + "/members/" + bob.uid, json::Value("viewer"));
      ASSERT_EQ(status(rtdb::patch(e, "", owner.token, tree)), 200) << row.name;
    }
    ASSERT_EQ(open.stop(), 0);
  }
  OwnEmulator own({"--rules", shipped, "--data", dir.path().string()});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const auto named = [&](const std::string& map) {
    return client::marker_of(client::pending_in(run_ok(rtdb::get(e, "pending/" + map, owner.token)).json()), map,
                             bob.key());
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string& m = row.map;
    ASSERT_EQ(reads(e, m, bob), kGranted);  // the stored invitation grants, as it did
    if (row.member) {
      // The owner's role change, with the invitation of bob's address, then its marker.
      const std::string w = named(m);
      EXPECT_EQ(status(client::member_request(e, owner.token, m, bob.uid, "viewer", bob.email)), 200);
      (void)status(forget(e, owner, bob.key(), w));  // refused where the marker is another's
      EXPECT_EQ(status(accept(e, m, bob, "editor")), 401);
      EXPECT_EQ(run_ok(rtdb::get(e, "maps/" + m + "/members/" + bob.uid, owner.token)).json(), json::Value("viewer"));
      continue;
    }
    // The invitation's role, changed.
    EXPECT_EQ(status(client::invite_role_request(e, owner.token, m, bob.key(), "viewer")), 200);
    // Sent again, as the app sends it: a new marker, then the one named before goes.
    const std::string before = named(m), fresh = client::new_marker();
    EXPECT_EQ(status(client::invite_request(e, owner.token, m, bob.email, "editor", "Plan", "Owner", owner.email,
                                            fresh)),
              200);
    (void)status(forget(e, owner, bob.key(), before));
    EXPECT_EQ(named(m), fresh);
    EXPECT_EQ(reads(e, m, bob), kGranted);
    // Cancelled, as the app cancels: the invitation grants nothing from then on.
    EXPECT_EQ(status(client::invite_remove_request(e, owner.token, m, bob.key())), 200);
    EXPECT_EQ(status(forget(e, owner, bob.key(), fresh)), 200);
    EXPECT_EQ(reads(e, m, bob), kRefused);
    EXPECT_EQ(status(accept(e, m, bob, "editor")), 401);
    EXPECT_EQ(status(rtdb::put(e, "maps/" + m + "/members/" + bob.uid, bob.token, "editor")), 401);
  }
  ASSERT_EQ(own.stop(), 0);
}

}  // namespace
}  // namespace vornalith::cloud
