// The order of the owner's access writes under the shipped rules, through plain requests
// in the app's own forms (client::access_request): each kind of write, formed before a
// later one and taken by the server after it (never sent before: held by a slow network,
// say), is refused and changes nothing, whatever it would have given back; a replay of
// the later one is refused too. The access counter moves by one, only by the owner, only
// with a change; a write without it is taken only while the map has none (an older copy
// of the app, on a map no newer one has changed), and the first counted write gives the
// map one. Two copies of the owner's app on one map keep working: a write refused because
// the other copy moved the counter first is formed again from the list read after it,
// when still wanted, and said only when refused for another reason.
// Accounts are unsigned tokens as the identity emulator writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/forwarder.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;
using Kind = AccessChange::Kind;

struct Person {
  std::string uid, email, token;
  [[nodiscard]] std::string key() const { return auth::email_key(email); }
};

Person person(const std::string& tag, bool verified = true) {
  Person p;
  p.uid = tag + "-" + random_id(10);
  p.email = tag + "." + random_id(6) + "@example.com";
  p.token = unsigned_token(p.uid, p.email, verified, system_clock_seconds() + 3600);
  return p;
}

int status(const HttpRequest& r) { return run_ok(r).status; }

json::Value profile(const Person& p) {
  json::Object o;
  o.insert_or_assign("color", json::Value("#4C6EF5"));
  o.insert_or_assign("email", json::Value(p.email));
  o.insert_or_assign("name", json::Value(p.uid));
  return json::Value(std::move(o));
}

AccessChange change(Kind kind, std::string who, std::string role = {}, std::string email = {}) {
  AccessChange c;
  c.kind = kind;
  c.who = std::move(who);
  c.role = std::move(role);
  c.email = std::move(email);
  c.title = "Plan";
  c.from_name = "Owner";
  return c;
}

// A map of `owner` with bob, who joined by an invitation as a viewer and wrote his people
// record, and carol, invited as a viewer; the counter stands at 2.
struct Shared {
  Endpoints e = emulator_endpoints();
  Person owner = person("owner"), bob = person("bob"), carol = person("carol"), stranger = person("stranger", false);
  std::string m = random_id(20);

  [[nodiscard]] HttpRequest write(AccessChange c, std::uint64_t counter) const {
    c.from_email = owner.email;
    return client::access_request(e, owner.token, m, c, counter);
  }
  [[nodiscard]] std::uint64_t counter() const {
    return client::counter_in(run_ok(rtdb::get(e, "maps/" + m + "/access", owner.token)).json()).value_or(99);
  }
  // What the owner can read of the map's access, and what bob and carol are offered.
  [[nodiscard]] std::string state() const {
    std::string out;
    for (const std::string& path : {"maps/" + m + "/members", "maps/" + m + "/people", "pending/" + m,
                                   "maps/" + m + "/meta/linkRole", "maps/" + m + "/access", "maps/" + m + "/changed"})
      out += json::to_text(run_ok(rtdb::get(e, path, owner.token)).json()) + "\n";
    for (const Person* p : {&bob, &carol})
      out += json::to_text(run_ok(rtdb::get(e, "invites/" + p->key() + "/" + m, p->token)).json()) + "\n";
    return out;
  }

  bool set_up() {
    const EntryMap entries = {{"n/0/text", Entry{"Root", Stamp{1, 7}}}};
    if (status(client::share_request(e, owner.token, m, owner.uid, "Plan", 1700000000, profile(owner), entries)) != 200)
      return false;
    if (status(write(change(Kind::Invite, bob.email, "viewer"), 1)) != 200) return false;
    if (status(client::join_request(e, bob.token, m, bob.uid, "viewer", bob.key())) != 200) return false;
    if (status(rtdb::put(e, "maps/" + m + "/people/" + bob.uid, bob.token, profile(bob))) != 200) return false;
    return status(write(change(Kind::Invite, carol.email, "viewer"), 2)) == 200;
  }
};

// What a person can do after the late write was refused.
int reads_doc(const Shared& s, const Person& p) { return status(rtdb::get(s.e, "maps/" + s.m + "/doc", p.token)); }
int joins(const Shared& s, const Person& p, const std::string& role) {
  return status(client::join_request(s.e, p.token, s.m, p.uid, role, p.key()));
}
int joins_by_link(const Shared& s, const Person& p, const std::string& role) {
  return status(rtdb::put(s.e, "maps/" + s.m + "/members/" + p.uid, p.token, json::Value(role)));
}

TEST(AccessOrder, AWriteFormedBeforeALaterOneIsRefusedWithNothingChanged) {
  VORNALITH_NEED_EMULATORS();
  struct Case {
    const char* what;
    std::function<AccessChange(const Shared&)> late, later;
    // What the late write would have given back, and must not: each check holds after.
    std::function<void(const Shared&)> check;
  };
  const std::vector<Case> cases = {
      {"a member's new role, after their removal",
       [](const Shared& s) { return change(Kind::MemberRole, s.bob.uid, "editor", s.bob.email); },
       [](const Shared& s) { return change(Kind::Remove, s.bob.uid, "", s.bob.email); },
       [](const Shared& s) {
         EXPECT_EQ(reads_doc(s, s.bob), 401);
         EXPECT_EQ(joins_by_link(s, s.bob, "editor"), 401);
       }},
      {"a removal, after a new role",
       [](const Shared& s) { return change(Kind::Remove, s.bob.uid, "", s.bob.email); },
       [](const Shared& s) { return change(Kind::MemberRole, s.bob.uid, "editor", s.bob.email); },
       [](const Shared& s) {
         EXPECT_EQ(run_ok(rtdb::get(s.e, "maps/" + s.m + "/members/" + s.bob.uid, s.owner.token)).json(),
                   json::Value("editor"));
       }},
      {"the link's role, after the link was closed",
       [](const Shared& s) { return change(Kind::LinkRole, "", "viewer"); },
       [](const Shared& s) { return change(Kind::LinkRole, "", "none"); },
       [](const Shared& s) {
         EXPECT_EQ(status(rtdb::get(s.e, "maps/" + s.m + "/meta", s.stranger.token)), 401);
         EXPECT_EQ(joins_by_link(s, s.stranger, "viewer"), 401);
       }},
      {"an invitation, after the person's removal",
       [](const Shared& s) { return change(Kind::Invite, s.bob.email, "editor"); },
       [](const Shared& s) { return change(Kind::Remove, s.bob.uid, "", s.bob.email); },
       [](const Shared& s) {
         EXPECT_EQ(joins(s, s.bob, "editor"), 401);
         EXPECT_EQ(reads_doc(s, s.bob), 401);
       }},
      {"an invitation sent again, after its cancel",
       [](const Shared& s) { return change(Kind::Invite, s.carol.email, "editor"); },
       [](const Shared& s) { return change(Kind::Cancel, s.carol.key()); },
       [](const Shared& s) {
         EXPECT_EQ(joins(s, s.carol, "editor"), 401);
         EXPECT_EQ(reads_doc(s, s.carol), 401);
       }},
      {"an invitation's new role, after its cancel",
       [](const Shared& s) { return change(Kind::InviteRole, s.carol.key(), "editor"); },
       [](const Shared& s) { return change(Kind::Cancel, s.carol.key()); },
       [](const Shared& s) { EXPECT_EQ(joins(s, s.carol, "editor"), 401); }},
      {"a cancel, after the invitation's new role",
       [](const Shared& s) { return change(Kind::Cancel, s.carol.key()); },
       [](const Shared& s) { return change(Kind::InviteRole, s.carol.key(), "editor"); },
       [](const Shared& s) { EXPECT_EQ(joins(s, s.carol, "editor"), 200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shared s;
    ASSERT_TRUE(s.set_up());
    const std::uint64_t read = s.counter();
    ASSERT_EQ(read, 2u);
    // Both formed from the same read; the later one reaches the server first.
    const HttpRequest late = s.write(c.late(s), read + 1);
    const HttpRequest later = s.write(c.later(s), read + 1);
    ASSERT_EQ(status(later), 200);
    const std::string before = s.state();
    EXPECT_EQ(status(late), 401);
    // Formed from the state the later one made, a replay of the later one is refused too.
    EXPECT_EQ(status(later), 401);
    EXPECT_EQ(s.state(), before);
    EXPECT_EQ(s.counter(), read + 1);
    c.check(s);
  }
}

TEST(AccessOrder, TheCounterMovesByOneOnlyByTheOwnerAndOnlyWithTheChange) {
  VORNALITH_NEED_EMULATORS();
  Shared s;
  ASSERT_TRUE(s.set_up());
  const std::string at = "maps/" + s.m + "/access";
  const auto put = [&](const Person& p, json::Value v) { return status(rtdb::put(s.e, at, p.token, std::move(v))); };
  EXPECT_EQ(put(s.owner, json::Value(std::uint64_t{2})), 401);   // the step taken
  EXPECT_EQ(put(s.owner, json::Value(std::uint64_t{4})), 401);   // a step skipped
  EXPECT_EQ(put(s.owner, json::Value("3")), 401);
  EXPECT_EQ(status(rtdb::remove(s.e, at, s.owner.token)), 401);
  EXPECT_EQ(put(s.bob, json::Value(std::uint64_t{3})), 401);
  EXPECT_EQ(put(s.stranger, json::Value(std::uint64_t{3})), 401);
  // Members read it (the owner's list is formed from it); others do not.
  EXPECT_EQ(status(rtdb::get(s.e, at, s.bob.token)), 200);
  EXPECT_EQ(status(rtdb::get(s.e, at, s.stranger.token)), 401);
  EXPECT_EQ(s.counter(), 2u);
  // Once the map has a counter, a change without it (an older copy's write) is refused.
  EXPECT_EQ(status(client::member_request(s.e, s.owner.token, s.m, s.bob.uid, "editor", s.bob.email)), 401);
  EXPECT_EQ(status(rtdb::put(s.e, "maps/" + s.m + "/meta/linkRole", s.owner.token, json::Value("viewer"))), 401);
  EXPECT_EQ(status(client::invite_remove_request(s.e, s.owner.token, s.m, s.carol.key())), 401);
  // The invitee's own writes need no counter: carol declines.
  EXPECT_EQ(status(client::invite_remove_request(s.e, s.carol.token, s.m, s.carol.key())), 200);
}

TEST(AccessOrder, AMapStoredWithoutACounterGetsOneAtTheFirstCountedWrite) {
  VORNALITH_NEED_EMULATORS();
  Shared s;
  const EntryMap entries = {{"n/0/text", Entry{"Root", Stamp{1, 7}}}};
  ASSERT_EQ(status(client::share_request(s.e, s.owner.token, s.m, s.owner.uid, "Plan", 1700000000, profile(s.owner),
                                         entries)),
            200);
  // Stored before the counter existed: the older forms still pass.
  EXPECT_EQ(status(client::link_role_request(s.e, s.owner.token, s.m, "viewer")), 200);
  EXPECT_EQ(status(client::invite_request(s.e, s.owner.token, s.m, s.carol.email, "viewer", "Plan", "Owner",
                                          s.owner.email, client::new_marker())),
            200);
  EXPECT_EQ(s.counter(), 0u);
  // The first counted write starts it at 1 (a later value is refused).
  EXPECT_EQ(status(s.write(change(Kind::LinkRole, "", "none"), 2)), 401);
  EXPECT_EQ(status(s.write(change(Kind::LinkRole, "", "none"), 1)), 200);
  EXPECT_EQ(s.counter(), 1u);
  EXPECT_EQ(status(client::link_role_request(s.e, s.owner.token, s.m, "viewer")), 401);
  EXPECT_EQ(run_ok(rtdb::get(s.e, "maps/" + s.m + "/meta/linkRole", s.owner.token)).json(), json::Value("none"));
}

// The notices among `events`.
std::vector<std::string> notices(const std::vector<CloudEvent>& events) {
  std::vector<std::string> out;
  for (const CloudEvent& ev : events)
    if (const auto* n = ev.get<CloudEvent::Notice>()) out.push_back(n->text);
  return out;
}

TEST(AccessOrder, TwoCopiesOfTheOwnersAppKeepWorking) {
  VORNALITH_NEED_EMULATORS();
  Shared s;
  Auth owner = sign_up(unique_email("owner"));
  verify_email(owner);
  s.owner = Person{owner.session.uid, owner.session.email, owner.id_token};
  ASSERT_TRUE(s.set_up());
  Cloud a = Cloud::create(false, 12, CloudOptions{s.e});
  Cloud b = Cloud::create(false, 13, CloudOptions{s.e});
  a.auth = b.auth = owner;
  a.members(s.m);
  b.members(s.m);
  settle(a);
  settle(b);
  const auto member_role = [&](const Person& p) {
    return run_ok(rtdb::get(s.e, "maps/" + s.m + "/members/" + p.uid, s.owner.token)).json();
  };

  // A makes Bob an editor; B, from its older read, removes him: refused (A took the
  // counter's step). B cannot tell whether A's choice came before or after its own, so
  // it is not formed again: Bob's access was changed meanwhile, and stays as A made it.
  // Chosen again on the list read since, it is done.
  a.change_access(s.m, change(Kind::MemberRole, s.bob.uid, "editor", s.bob.email));
  EXPECT_EQ(notices(settle(a)), std::vector<std::string>{});
  AccessChange removal = change(Kind::Remove, s.bob.uid, "", s.bob.email);
  removal.done = "Removed Bob.";
  b.change_access(s.m, removal);
  EXPECT_EQ(notices(settle(b)), std::vector<std::string>{"Their access was changed meanwhile."});
  EXPECT_EQ(member_role(s.bob), json::Value("editor"));
  EXPECT_EQ(s.counter(), 3u);
  b.change_access(s.m, removal);
  EXPECT_EQ(notices(settle(b)), std::vector<std::string>{"Removed Bob."});
  EXPECT_TRUE(member_role(s.bob).is_null());
  EXPECT_EQ(s.counter(), 4u);

  // B opens the link to viewers; A, from its older read, asks for the same: refused, and
  // not sent again. The list read after it shows the link as A wants it, but by B's
  // doing, and a write of B's made before A's choice could still land after that read:
  // A says the link was changed meanwhile, which stays true whatever lands.
  b.change_access(s.m, change(Kind::LinkRole, "", "viewer"));
  settle(b);
  a.change_access(s.m, change(Kind::LinkRole, "", "viewer"));
  EXPECT_EQ(notices(settle(a)), std::vector<std::string>{"The link setting was changed meanwhile."});
  EXPECT_EQ(run_ok(rtdb::get(s.e, "maps/" + s.m + "/meta/linkRole", s.owner.token)).json(), json::Value("viewer"));
  EXPECT_EQ(s.counter(), 5u);

  // A write refused for another reason is said, in the panel's words, not the server's:
  // a change of a map that is not A's.
  Shared other;
  ASSERT_TRUE(other.set_up());
  a.change_access(other.m, change(Kind::LinkRole, "", "viewer"));
  const std::vector<std::string> said = notices(settle(a));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "The link setting wasn't changed. Try again.");
  EXPECT_EQ(other.counter(), 2u);
}

// The owner changes a member's role, an invitation's role and the link in a row, as a
// quick hand does in the share panel. Each write names the counter step after the one
// before it, so none may reach the server ahead of its forerunner: they go one at a time,
// and all three land with nothing said, also when the first is held on its way (the next
// goes once it is overdue, and the held one, refused when it lands late, is formed again).
TEST(AccessOrder, ChangesInARowAllLandWhateverOrderTheNetworkGivesThem) {
  VORNALITH_NEED_EMULATORS();
  const std::string kRootWrite = "/.json";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the first write held on its way" : "nothing held");
    Shared s;
    Auth owner = sign_up(unique_email("owner"));
    verify_email(owner);
    s.owner = Person{owner.session.uid, owner.session.email, owner.id_token};
    ASSERT_TRUE(s.set_up());
    vornalith::testing::Forwarder net(
        vornalith::testing::fresh_loopback_host(),
        {config::kIdentityPort, config::kDatabasePort, config::kFirestorePort, config::kStoragePort},
        *emulator_host());
    ASSERT_TRUE(net.ok());
    Endpoints via = Endpoints::emulators(net.host());
    via.ns = s.e.ns;
    Cloud a = Cloud::create(false, 14, CloudOptions{via});
    a.auth = owner;
    a.members(s.m);
    settle(a);

    if (held) net.hold_write(kRootWrite);
    a.change_access(s.m, change(Kind::MemberRole, s.bob.uid, "editor", s.bob.email));
    a.change_access(s.m, change(Kind::InviteRole, s.carol.key(), "editor"));
    a.change_access(s.m, change(Kind::LinkRole, "", "viewer"));
    std::vector<CloudEvent> events;
    if (held) {
      events = poll_until(a, [&](const std::vector<CloudEvent>&) { return net.writes(kRootWrite) >= 3; });
      ASSERT_TRUE(net.holding());
      net.release_held();
    }
    for (CloudEvent& e : settle(a)) events.push_back(std::move(e));
    EXPECT_EQ(notices(events), std::vector<std::string>{});
    EXPECT_EQ(run_ok(rtdb::get(s.e, "maps/" + s.m + "/members/" + s.bob.uid, s.owner.token)).json(),
              json::Value("editor"));
    EXPECT_EQ(run_ok(rtdb::get(s.e, "pending/" + s.m + "/" + s.carol.key() + "/role", s.owner.token)).json(),
              json::Value("editor"));
    EXPECT_EQ(run_ok(rtdb::get(s.e, "maps/" + s.m + "/meta/linkRole", s.owner.token)).json(), json::Value("viewer"));
    EXPECT_EQ(s.counter(), 5u);
    // Nothing held, none was refused: three writes, each formed once.
    if (!held) {
      EXPECT_EQ(net.writes(kRootWrite), 3);
    }
  }
}


// The owner's app on a map of Shared, reaching the cloud through a relay that can hold,
// stall and let go of its requests; `timeout` is its time limit on each request.
struct Relayed {
  explicit Relayed(double timeout = kRequestTimeoutSeconds)
      : net(vornalith::testing::fresh_loopback_host(),
            {config::kIdentityPort, config::kDatabasePort, config::kFirestorePort, config::kStoragePort},
            emulator_host().value_or("127.0.0.1")),
        app(make(timeout)) {}

  Cloud make(double timeout) {
    owner = sign_up(unique_email("owner"));
    verify_email(owner);
    s.owner = Person{owner.session.uid, owner.session.email, owner.id_token};
    Endpoints via = Endpoints::emulators(net.host());
    via.ns = s.e.ns;
    CloudOptions options{via};
    options.timeout = timeout;
    Cloud c = Cloud::create(false, 15, std::move(options));
    c.auth = owner;
    return c;
  }
  // Set up, with the access list read once.
  bool ready() {
    if (!net.ok() || !s.set_up()) return false;
    app.members(s.m);
    (void)settle(app);
    return true;
  }
  // An invitation as the owner's app sends it: from the owner's proven address.
  [[nodiscard]] AccessChange from_owner(AccessChange c) const {
    c.from_email = s.owner.email;
    return c;
  }
  // Polls, keeping every event, until `done` holds (or time is up).
  bool poll_until(const std::function<bool()>& done, double seconds = 40) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
      for (CloudEvent& e : app.poll([](double) {})) events.push_back(std::move(e));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // Until every choice's fate is known and nothing more is on its way.
  bool settled(double seconds = 60) {
    return poll_until([&] { return app.owner_writes.empty() && app.ops.empty(); }, seconds);
  }
  [[nodiscard]] std::size_t in_state(Cloud::OwnerWrite::State state) const {
    return static_cast<std::size_t>(std::ranges::count_if(app.owner_writes, [&](const auto& w) {
      return w.second.state == state;
    }));
  }
  [[nodiscard]] json::Value read(const std::string& path) const { return run_ok(rtdb::get(s.e, path, s.owner.token)).json(); }
  // What was said of the invitation to `email`: "sent", or the reason it was not.
  [[nodiscard]] std::vector<std::string> said_of_invitation(const std::string& email) const {
    std::vector<std::string> out;
    for (const CloudEvent& e : events) {
      if (const auto* sent = e.get<CloudEvent::InviteSent>(); sent && sent->email == email) out.push_back("sent");
      if (const auto* failed = e.get<CloudEvent::InviteFailed>(); failed && failed->email == email)
        out.push_back(failed->reason);
    }
    return out;
  }

  Shared s;
  Auth owner;
  vornalith::testing::Forwarder net;
  Cloud app;
  std::vector<CloudEvent> events;
};

const std::string kRootWrite = "/.json";

AccessChange said(AccessChange c, std::string done, std::string undone) {
  c.done = std::move(done);
  c.undone = std::move(undone);
  return c;
}

// The owner invites X, then presses Invite again for X: the second sending is held on its
// way past the app's time limit. X accepts the first invitation, and the owner removes
// him, which also ends the invitation of his address. The held sending then reaches the
// server, refused (its step was taken); sent again it would let X back in, so it never is.
TEST(AccessOrder, AHeldResendNeverLetsBackSomeoneRemovedAfterIt) {
  VORNALITH_NEED_EMULATORS();
  // A short time limit: the held resend goes unanswered, its step is taken by a write of
  // the counter alone, and the removal, which waits for its fate, goes then.
  Relayed r(1.0);
  ASSERT_TRUE(r.ready());
  const Person x = person("x");
  r.app.change_access(r.s.m, r.from_owner(change(Kind::Invite, x.email, "editor")));
  ASSERT_TRUE(r.settled());
  ASSERT_EQ(r.said_of_invitation(x.email), std::vector<std::string>{"sent"});

  r.net.hold_write(kRootWrite);
  r.app.change_access(r.s.m, r.from_owner(said(change(Kind::Invite, x.email, "editor"), "", "Not sent to X.")));
  ASSERT_TRUE(r.poll_until([&] { return r.net.holding(); }));
  ASSERT_EQ(joins(r.s, x, "editor"), 200);
  json::Value record = profile(x);
  record.as_object()->insert_or_assign(std::string(client::kProvenKey), json::Value(true));
  ASSERT_EQ(status(rtdb::put(r.s.e, "maps/" + r.s.m + "/people/" + x.uid, x.token, record)), 200);
  r.app.change_access(r.s.m, said(change(Kind::Remove, x.uid, "", x.email), "Removed X.", "X wasn't removed."));
  ASSERT_TRUE(r.poll_until([&] { return std::ranges::count(notices(r.events), "Removed X.") == 1; }));
  ASSERT_TRUE(r.read("maps/" + r.s.m + "/members/" + x.uid).is_null());

  r.net.release_held();
  ASSERT_TRUE(r.settled());
  EXPECT_EQ(r.net.held_answer(), 401);
  EXPECT_EQ(joins(r.s, x, "editor"), 401);
  EXPECT_EQ(joins_by_link(r.s, x, "editor"), 401);
  EXPECT_EQ(reads_doc(r.s, x), 401);
  EXPECT_TRUE(r.read("pending/" + r.s.m + "/" + x.key()).is_null());
  // The resend was overtaken by the removal, chosen after it about the same address: it
  // says nothing, and the removal speaks.
  EXPECT_EQ(r.said_of_invitation(x.email), (std::vector<std::string>{"sent"}));
  EXPECT_EQ(notices(r.events), std::vector<std::string>{"Removed X."});
}

// Three choices about different people and the link, pressed in a row while the relay
// stalls: one goes at a time, the next once the fate of the one before is known, so none
// can reach the server ahead of its forerunner. Let through, all three land in the order
// chosen, each said once as done.
TEST(AccessOrder, ChoicesAboutDifferentPeopleAndTheLinkGoOneAtATimeAndAllLand) {
  VORNALITH_NEED_EMULATORS();
  Relayed r;
  ASSERT_TRUE(r.ready());
  const Person k2 = person("k2");
  r.net.stall();
  r.app.change_access(r.s.m, r.from_owner(change(Kind::Invite, k2.email, "viewer")));
  r.app.change_access(r.s.m, said(change(Kind::Cancel, r.s.carol.key()), "Cancelled.", "Not cancelled."));
  r.app.change_access(r.s.m, said(change(Kind::LinkRole, "", "viewer"), "", "Link not changed."));
  using State = Cloud::OwnerWrite::State;
  ASSERT_TRUE(r.poll_until([&] { return r.in_state(State::Sent) == 1 && r.in_state(State::Waiting) == 2; }));
  r.net.resume();
  ASSERT_TRUE(r.settled());

  EXPECT_EQ(r.read("pending/" + r.s.m + "/" + k2.key() + "/role"), json::Value("viewer"));
  EXPECT_TRUE(r.read("pending/" + r.s.m + "/" + r.s.carol.key()).is_null());
  EXPECT_EQ(r.read("maps/" + r.s.m + "/meta/linkRole"), json::Value("viewer"));
  EXPECT_EQ(r.said_of_invitation(k2.email), std::vector<std::string>{"sent"});
  EXPECT_EQ(notices(r.events), std::vector<std::string>{"Cancelled."});
  EXPECT_EQ(r.s.counter(), 5u);
}

// The first of four choices goes unanswered (the relay stalls past the app's time limit)
// and the others wait for its fate; nothing is said while it is open: not that it may
// still happen, nor the transport's words of the reads that fail meanwhile. Let through,
// each ends in one word that the server bears out: done, or not done (never both, never
// neither for a choice whose success says something). None is sent again: the ones
// behind an unanswered write whose step the app cannot account for are not sent at all.
TEST(AccessOrder, EveryUnansweredChoiceEndsInOneTrueWord) {
  VORNALITH_NEED_EMULATORS();
  Relayed r(2.0);
  ASSERT_TRUE(r.ready());
  const Person k2 = person("k2");
  using State = Cloud::OwnerWrite::State;
  r.net.stall();
  r.app.change_access(r.s.m, r.from_owner(said(change(Kind::Invite, k2.email, "editor"), "", "Not sent.")));
  r.app.change_access(r.s.m, said(change(Kind::Cancel, r.s.carol.key()), "Cancelled.", "Not cancelled."));
  r.app.change_access(r.s.m, said(change(Kind::LinkRole, "", "viewer"), "", "Link not changed."));
  r.app.change_access(r.s.m, said(change(Kind::MemberRole, r.s.bob.uid, "editor"), "", "Role not changed."));
  // The first goes unanswered; the others wait for its fate, which the stalled reads
  // cannot tell yet.
  ASSERT_TRUE(r.poll_until([&] { return r.in_state(State::Unknown) == 1 && r.in_state(State::Waiting) == 3; }));
  r.poll_until([] { return false; }, 1.0);
  EXPECT_EQ(notices(r.events), std::vector<std::string>{});
  EXPECT_EQ(r.said_of_invitation(k2.email), std::vector<std::string>{});
  r.net.resume();
  ASSERT_TRUE(r.settled());

  const std::vector<std::string> words = notices(r.events);
  const auto count = [&](const std::string& w) { return std::ranges::count(words, w); };
  const bool invited = r.read("pending/" + r.s.m + "/" + k2.key() + "/role") == json::Value("editor");
  EXPECT_EQ(r.said_of_invitation(k2.email), std::vector<std::string>{invited ? "sent" : "Not sent."});
  const bool cancelled = r.read("pending/" + r.s.m + "/" + r.s.carol.key()).is_null();
  EXPECT_EQ(count("Cancelled."), cancelled ? 1 : 0);
  EXPECT_EQ(count("Not cancelled."), cancelled ? 0 : 1);
  const bool linked = r.read("maps/" + r.s.m + "/meta/linkRole") == json::Value("viewer");
  EXPECT_EQ(count("Link not changed."), linked ? 0 : 1);
  const bool promoted = r.read("maps/" + r.s.m + "/members/" + r.s.bob.uid) == json::Value("editor");
  EXPECT_EQ(count("Role not changed."), promoted ? 0 : 1);
  // Nothing else: no word of the transport, none that leaves the fate open.
  EXPECT_EQ(words.size(), static_cast<std::size_t>(count("Cancelled.") + count("Not cancelled.") +
                                                   count("Link not changed.") + count("Role not changed.")))
      << ::testing::PrintToString(words);
}

// From the click to the read of the list after its answer, each kind of choice is shown
// as asked: while it is on its way, and once the server has taken it until a list read
// shows it (the list read before it still shows the state it changed, and the panel
// would show that again for the time of a read). It never shows the state before it.
TEST(AccessOrder, AChoiceIsShownAsAskedUntilTheListReadAfterItShowsIt) {
  VORNALITH_NEED_EMULATORS();
  using Access = CloudEvent::Access;
  const auto no_member = [](const Access& a) { return a.members->members.end(); };
  const auto member = [](const Access& a, const Person& p) {
    return std::ranges::find(a.members->members, p.uid, &Member::uid);
  };
  const auto invitation = [](const Access& a, const std::string& key) {
    return std::ranges::find(a.pending, key, &PendingInvite::key);
  };
  const Person newcomer = person("new");
  struct Case {
    const char* what;
    std::function<AccessChange(const Relayed&)> change;
    // Whether the app shows the change as being made; whether the list shows it done.
    std::function<bool(const Relayed&)> asked;
    std::function<bool(const Relayed&, const Access&)> shown;
  };
  const std::vector<Case> cases = {
      {"the link opened to viewers", [](const Relayed&) { return change(Kind::LinkRole, "", "viewer"); },
       [](const Relayed& r) { return r.app.access_asked(r.s.m, {Kind::LinkRole}, "").has_value(); },
       [](const Relayed&, const Access& a) { return a.link_role == "viewer"; }},
      {"a member made an editor",
       [](const Relayed& r) { return change(Kind::MemberRole, r.s.bob.uid, "editor", r.s.bob.email); },
       [](const Relayed& r) { return r.app.access_asked(r.s.m, {Kind::MemberRole, Kind::Remove}, r.s.bob.uid).has_value(); },
       [&](const Relayed& r, const Access& a) {
         const auto m = member(a, r.s.bob);
         return m != no_member(a) && m->role == "editor";
       }},
      {"a member removed", [](const Relayed& r) { return change(Kind::Remove, r.s.bob.uid, "", r.s.bob.email); },
       [](const Relayed& r) { return r.app.access_asked(r.s.m, {Kind::MemberRole, Kind::Remove}, r.s.bob.uid).has_value(); },
       [&](const Relayed& r, const Access& a) { return member(a, r.s.bob) == no_member(a); }},
      {"an invitation's role", [](const Relayed& r) { return change(Kind::InviteRole, r.s.carol.key(), "editor"); },
       [](const Relayed& r) {
         return r.app.access_asked(r.s.m, {Kind::InviteRole, Kind::Cancel}, r.s.carol.key()).has_value();
       },
       [&](const Relayed& r, const Access& a) {
         const auto p = invitation(a, r.s.carol.key());
         return p != a.pending.end() && p->role == "editor";
       }},
      {"an invitation cancelled", [](const Relayed& r) { return change(Kind::Cancel, r.s.carol.key()); },
       [](const Relayed& r) {
         return r.app.access_asked(r.s.m, {Kind::InviteRole, Kind::Cancel}, r.s.carol.key()).has_value();
       },
       [&](const Relayed& r, const Access& a) { return invitation(a, r.s.carol.key()) == a.pending.end(); }},
      {"an invitation sent", [&](const Relayed& r) { return r.from_owner(change(Kind::Invite, newcomer.email, "viewer")); },
       [](const Relayed& r) { return r.app.inviting(r.s.m); },
       [&](const Relayed&, const Access& a) { return invitation(a, newcomer.key()) != a.pending.end(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Relayed r;
    ASSERT_TRUE(r.ready());
    r.app.change_access(r.s.m, c.change(r));
    // The list as the panel shows it: the last one read after the click.
    std::optional<Access> list;
    std::size_t read = 0;
    bool shown_as_asked = true;
    ASSERT_TRUE(r.poll_until([&] {
      for (; read < r.events.size(); ++read)
        if (const auto* a = r.events[read].get<Access>(); a && a->map == r.s.m) list = *a;
      if (!c.asked(r) && !(list && c.shown(r, *list))) shown_as_asked = false;
      return !shown_as_asked || (r.app.owner_writes.empty() && r.app.ops.empty());
    }));
    EXPECT_TRUE(shown_as_asked) << "the state before the change showed again";
    ASSERT_TRUE(list);
    EXPECT_TRUE(c.shown(r, *list));
  }
}
// The owner invites X and the invitation's answer is lost (the server took it); the owner
// cancels it at once, from the list as read before the invitation. The invitation, found
// under the marker its sending drew, is proven this app's step, so the cancel is formed
// on it and lands; the invitation, overtaken, says nothing, the cancel is the only word.
TEST(AccessOrder, ACancelBehindAnInvitationWhoseAnswerWasLostLands) {
  VORNALITH_NEED_EMULATORS();
  Relayed r(1.0);
  ASSERT_TRUE(r.ready());
  const Person x = person("x");
  r.net.hold_write(kRootWrite, vornalith::testing::Forwarder::Stall::Replies);
  r.app.change_access(r.s.m, r.from_owner(change(Kind::Invite, x.email, "editor")));
  ASSERT_TRUE(r.poll_until([&] { return r.net.holding(); }));
  ASSERT_FALSE(r.read("pending/" + r.s.m + "/" + x.key()).is_null()) << "the invitation was not taken";
  r.app.change_access(r.s.m, said(change(Kind::Cancel, x.key(), ""), "Cancelled X.", "X wasn't cancelled."));
  ASSERT_TRUE(r.settled());
  r.net.release_held();
  EXPECT_TRUE(r.read("pending/" + r.s.m + "/" + x.key()).is_null()) << "the cancel did not land";
  EXPECT_EQ(joins(r.s, x, "editor"), 401);
  EXPECT_EQ(notices(r.events), std::vector<std::string>{"Cancelled X."});
  EXPECT_EQ(r.said_of_invitation(x.email), std::vector<std::string>{});
}

}  // namespace
}  // namespace vornalith::cloud
