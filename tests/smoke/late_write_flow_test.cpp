// The owner's access writes reach the server in the order the owner made them, with the
// real executable for the owner (through a forwarder of its own) and everyone else as
// plain requests against the emulators.
//
// A write held past the app's time-out comes too late: the owner's map has two viewers
// who joined by the link (Bob, and Vera, who stays and lets the test read the map's
// access counter) and a pending invitation of Carol. Each time the forwarder holds one of
// the owner's writes past the app's time limit, while its control shows that it waits and
// nothing is said of it; the app then sends it again at the same step, which lands; the
// owner makes another choice about the same, which lands too; the held write, released,
// is refused. Bob made an editor, held, then removed: Bob stays out. The link opened to
// viewers, held, then closed: a stranger with the link stays out. Carol's invitation sent
// again, held, then cancelled: Carol can neither join nor read.
//
// An invitation whose answer is lost (the server stored it): its row shows, and the
// owner's Cancel lands while the invitation is still waiting for its answer: it waits
// behind nothing. Carol is refused, and the row does not come back; the invitation's
// choice ends in one word once the app has given up on its answer, not "may still arrive".
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::CloudPerson;
using smoke::eventually;
using smoke::Notice;
using Stall = vornalith::testing::Forwarder::Stall;

// Someone outside the apps, with a token of the identity emulator's form.
struct Outsider {
  std::string uid, email, token, name;
  [[nodiscard]] std::string key() const { return cloud::auth::email_key(email); }
};

Outsider outsider(const std::string& name) {
  Outsider p;
  p.name = name;
  p.uid = name + "-" + cloud::random_id(10);
  p.email = cloud::testing::unique_email(name);
  p.token = cloud::testing::unsigned_token(p.uid, p.email, true, cloud::system_clock_seconds() + 3600);
  return p;
}

int status(const cloud::HttpRequest& r) { return cloud::testing::run_ok(r).status; }

// The write every owner's access write is: an update at the database's root.
constexpr const char* kRootWrite = "/.json";

class LateWriteFlow : public smoke::CloudFlowTest {
 protected:
  // The cloud id of the owner's map `title`, once the app has stored its link.
  std::optional<std::string> cloud_id(const CloudPerson& owner, const std::string& title) {
    std::optional<std::string> id;
    (void)eventually(60s, [&] {
      const std::optional<MindMap> m = owner.stored_map(title);
      if (m && m->cloud) id = m->cloud->id;
      return id.has_value();
    });
    return id;
  }
  // Starts the owner's app, signs in and shares a new map `title`: the map's cloud id, or
  // none (the step that did not come said as a failure).
  std::optional<std::string> share_as_owner(CloudPerson& owner, const std::string& title) {
    if (!owner.start(exe)) {
      ADD_FAILURE() << "the owner's window did not show";
      return std::nullopt;
    }
    if (!owner.sign_in()) {
      ADD_FAILURE() << "the owner did not reach home; the window shows:\n" << owner.names();
      return std::nullopt;
    }
    if (!smoke::share_new_map(owner, title)) {
      ADD_FAILURE() << "the owner's map was not shared";
      return std::nullopt;
    }
    std::optional<std::string> id = cloud_id(owner, title);
    if (!id) ADD_FAILURE() << "the map's link was not stored";
    return id;
  }
  // `p` joins `m` by its link as a viewer and writes a people record.
  bool joins_by_link(const std::string& m, const Outsider& p) {
    json::Object profile;
    profile.insert_or_assign("color", json::Value("#2EB39A"));
    profile.insert_or_assign("email", json::Value(p.email));
    profile.insert_or_assign("name", json::Value(p.name));
    return status(cloud::rtdb::put(e, "maps/" + m + "/members/" + p.uid, p.token, json::Value("viewer"))) == 200 &&
           status(cloud::rtdb::put(e, "maps/" + m + "/people/" + p.uid, p.token, json::Value(profile))) == 200;
  }
  // The map's access counter as a member reads it.
  std::optional<std::uint64_t> counter(const std::string& m, const Outsider& member) {
    const cloud::Reply r = cloud::testing::run_ok(cloud::rtdb::get(e, "maps/" + m + "/access", member.token));
    return r.ok() ? cloud::client::counter_in(r.json()) : std::nullopt;
  }
  // Waits until the counter has passed `before`: the owner's write has landed.
  bool moved(const std::string& m, const Outsider& member, std::uint64_t before) {
    return eventually(60s, [&] { return counter(m, member).value_or(0) > before; });
  }
  // Releases the held write and waits for the server's answer to it.
  std::optional<int> release(CloudPerson& owner) {
    owner.network().release_held();
    std::optional<int> answer;
    (void)eventually(60s, [&] { return (answer = owner.network().held_answer()).has_value(); });
    return answer;
  }

  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
};

// Each of three writes, held past the time-out, is refused after the owner's later choice.
TEST_F(LateWriteFlow, AWriteHeldPastItsTimeOutGivesNothingBackAfterTheOwnersLaterChoice) {
  const std::string title = "Held " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.held"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider bob = outsider("bob"), vera = outsider("vera"), carol = outsider("carol"),
                 stranger = outsider("stranger");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;

  // Bob and Vera join by the link, which A then closes; Carol is invited.
  ASSERT_TRUE(a.click("Link: Can view"));
  ASSERT_TRUE(eventually(30s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/meta", bob.token)) == 200; }));
  ASSERT_TRUE(joins_by_link(m, bob) && joins_by_link(m, vera));
  ASSERT_TRUE(a.click("Link: No access"));
  ASSERT_TRUE(eventually(30s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)) == 401; }));
  ASSERT_TRUE(a.fill("Invite email", carol.email));
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + carol.email + " as an editor."); }))
      << a.names();
  ASSERT_TRUE(a.comes("Role: bob", 60s)) << a.names();
  ASSERT_TRUE(a.comes("Cancel invite: " + carol.email, 60s)) << a.names();

  // Bob made an editor, held past the time-out; then removed.
  {
    Notice said(a.dump(), "Couldn't");
    a.network().hold_write(kRootWrite);
    ASSERT_TRUE(a.click("Role: bob"));
    ASSERT_TRUE(a.click("Role: bob: Can edit"));
    ASSERT_TRUE(a.shows("Changing role\u2026")) << a.names();
    const std::uint64_t before = counter(m, vera).value_or(0);
    ASSERT_TRUE(eventually(30s, [&] { return a.network().holding(); })) << "the role change was not sent";
    ASSERT_TRUE(moved(m, vera, before)) << "the role change was not sent again";
    EXPECT_FALSE(said.seen(0ms)) << a.names();
    EXPECT_FALSE(a.shows_part("may still")) << a.names();
  }
  const std::uint64_t before_removal = counter(m, vera).value_or(0);
  {
    Notice removed(a.dump(), "Removed bob.");
    ASSERT_TRUE(a.click("Remove bob"));
    EXPECT_TRUE(removed.seen(30s)) << "the removal was not said; A's window shows:\n" << a.names();
  }
  ASSERT_TRUE(moved(m, vera, before_removal));
  EXPECT_EQ(release(a).value_or(0), 401) << "the held role change was taken after the removal";
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", bob.token)), 401);
  EXPECT_TRUE(
      cloud::testing::run_ok(cloud::rtdb::get(e, "maps/" + m + "/members/" + bob.uid, bob.token)).json().is_null());
  EXPECT_TRUE(a.goes("Remove bob", 30s)) << a.names();
  a.keep_picture("late-write-removed-a.png");

  // The link opened to viewers, held; then "No access".
  {
    a.network().hold_write(kRootWrite);
    ASSERT_TRUE(a.click("Link: Can view"));
    ASSERT_TRUE(a.shows("Saving\u2026")) << a.names();
    const std::uint64_t before = counter(m, vera).value_or(0);
    ASSERT_TRUE(eventually(30s, [&] { return a.network().holding(); })) << "the link change was not sent";
    ASSERT_TRUE(moved(m, vera, before)) << "the link change was not sent again";
    EXPECT_TRUE(a.goes("Saving\u2026", 30s)) << a.names();
  }
  const std::uint64_t before_unlink = counter(m, vera).value_or(0);
  ASSERT_TRUE(a.click("Link: No access"));
  ASSERT_TRUE(moved(m, vera, before_unlink)) << "the owner's later choice was not sent";
  EXPECT_EQ(release(a).value_or(0), 401) << "the held link change was taken after the owner's later choice";
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)), 401);
  EXPECT_EQ(status(cloud::rtdb::put(e, "maps/" + m + "/members/" + stranger.uid, stranger.token, json::Value("viewer"))),
            401);

  // Carol's invitation sent again, held; then cancelled.
  {
    a.network().hold_write(kRootWrite);
    ASSERT_TRUE(a.fill("Invite email", carol.email));
    ASSERT_TRUE(a.click("Send invite"));
    const std::uint64_t before = counter(m, vera).value_or(0);
    ASSERT_TRUE(eventually(30s, [&] { return a.network().holding(); })) << "the invitation was not sent";
    ASSERT_TRUE(a.shows("Inviting\u2026")) << a.names();
    ASSERT_TRUE(moved(m, vera, before)) << "the invitation was not sent again";
    EXPECT_TRUE(eventually(30s, [&] { return a.shows_part("Invited " + carol.email + " as an editor."); }))
        << a.names();
  }
  const std::uint64_t before_cancel = counter(m, vera).value_or(0);
  {
    Notice cancelled(a.dump(), "Invitation to " + carol.email + " cancelled.");
    ASSERT_TRUE(a.click("Cancel invite: " + carol.email));
    EXPECT_TRUE(cancelled.seen(30s)) << "the cancel was not said; A's window shows:\n" << a.names();
  }
  ASSERT_TRUE(moved(m, vera, before_cancel));
  EXPECT_EQ(release(a).value_or(0), 401) << "the held invitation was taken after the cancel";
  EXPECT_EQ(status(cloud::client::join_request(e, carol.token, m, carol.uid, "editor", carol.key())), 401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", carol.token)), 401);
  EXPECT_TRUE(cloud::testing::run_ok(cloud::rtdb::get(e, "invites/" + carol.key() + "/" + m, carol.token))
                  .json()
                  .is_null());
  EXPECT_TRUE(a.goes("Cancel invite: " + carol.email, 30s)) << a.names();
  // The box of the invitation no longer stands above the cancel.
  EXPECT_FALSE(a.shows_part("Invited " + carol.email + " as an editor.")) << a.names();
  a.keep_picture("late-write-cancelled-a.png");
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// The answer to an invitation is lost; the owner's Cancel does not wait for it.
TEST_F(LateWriteFlow, TheOwnersCancelLandsAtOnceWhenAnInvitationsAnswerIsLost) {
  const std::string title = "Lost answer " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.lost"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider carol = outsider("carol");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;

  a.network().hold_write(kRootWrite, Stall::Replies);
  ASSERT_TRUE(a.fill("Invite email", carol.email));
  ASSERT_TRUE(a.click("Send invite"));
  ASSERT_TRUE(eventually(30s, [&] { return a.network().holding(); })) << "the invitation was not sent";
  // Stored, though its answer never comes: the list read meanwhile shows its row.
  ASSERT_TRUE(a.comes("Cancel invite: " + carol.email, 60s)) << a.names();
  ASSERT_TRUE(a.shows("Inviting\u2026")) << "the invitation's answer came after all:\n" << a.names();
  {
    Notice cancelled(a.dump(), "Invitation to " + carol.email + " cancelled.");
    ASSERT_TRUE(a.click("Cancel invite: " + carol.email));
    EXPECT_TRUE(cancelled.seen(60s)) << "the cancel was not said; A's window shows:\n" << a.names();
    // Done while the invitation still waits for its answer: it waited behind nothing.
    EXPECT_TRUE(a.shows("Inviting\u2026")) << "the cancel waited for the invitation's answer:\n" << a.names();
  }
  EXPECT_EQ(status(cloud::client::join_request(e, carol.token, m, carol.uid, "editor", carol.key())), 401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", carol.token)), 401);
  EXPECT_TRUE(a.goes("Cancel invite: " + carol.email, 30s)) << a.names();
  a.keep_picture("late-write-lost-answer-a.png");

  // Once the app has given up on the invitation's answer, the row stays gone, and the
  // invitation's last word is that it did not stand (the cancel passed it).
  ASSERT_TRUE(a.comes("The invitation to " + carol.email + " wasn't sent. Try again.", 90s)) << a.names();
  EXPECT_FALSE(a.shows_part("may still")) << a.names();
  a.network().release_held();
  EXPECT_FALSE(a.shows("Cancel invite: " + carol.email)) << a.names();
  EXPECT_EQ(status(cloud::client::join_request(e, carol.token, m, carol.uid, "editor", carol.key())), 401);
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

}  // namespace
}  // namespace vornalith
