// The owner's access writes reach the server in the order the owner made them, and a
// write whose answer never came is never sent again, with the real executable for the
// owner (through a forwarder of its own) and everyone else as plain requests against the
// emulators.
//
// A write held past the app's time-out comes too late: the owner's map has two viewers
// who joined by the link (Bob, and Vera, who stays and lets the test read the map's
// access counter) and a pending invitation of Carol. Each time the forwarder holds one of
// the owner's writes past the app's time limit, while its control shows that it waits and
// nothing is said of it; the app then takes the step the held write named with a write of
// the counter alone, so the held one can no longer land, and says the choice was not
// made; the owner makes another choice about the same, which lands; the held write,
// released, is refused. Bob made an editor, held, then removed: Bob stays out. The link
// opened to viewers, held; opened again and then closed: a stranger with the link stays
// out. Carol's invitation sent again, held, then cancelled: Carol can neither join nor
// read.
//
// An invitation whose answer is lost (the server stored it): its row shows, and the
// owner's Cancel waits behind it until the app knows its fate, then lands. Carol is
// refused, the row does not come back, and the invitation, overtaken by the cancel, says
// nothing: the cancel speaks.
//
// Writes held and let go later:
// - A resend of X's invitation held; X, holding the address proven, accepts the first
//   one, and the owner removes him; the resend, let go, changes nothing: X can neither
//   join nor read, and only the removal is said.
// - Invite K2, cancel K1's invitation and open the link, pressed in a row while the first
//   is held: the other two wait behind it; past its time-out its step is taken and it
//   says it was not sent; the other two land; let go, it is refused; sent again by the
//   owner, it lands.
// - Every write left unanswered past the app's time limit (invite, cancel, link, a
//   member's role): the controls wait and nothing is said; let through, each choice ends
//   in one word of its own that is true of what the server holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "owner_access.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::CloudPerson;
using smoke::eventually;
using smoke::kRootWrite;
using smoke::Notice;
using smoke::Outsider;
using smoke::outsider;
using smoke::Said;
using smoke::status;
using Stall = vornalith::testing::Forwarder::Stall;

class LateWriteFlow : public smoke::OwnerAccessFlow {
 protected:
  // Bob and Vera join `m` by its link, which the owner opens for them and closes again;
  // Carol is invited as an editor. The panel is left showing them.
  ::testing::AssertionResult people_in(CloudPerson& a, const std::string& m, const Outsider& bob, const Outsider& vera,
                                       const Outsider& carol) {
    const Outsider stranger = outsider("stranger");
    if (!a.click("Link: Can view")) return ::testing::AssertionFailure() << "no link setting:\n" << a.names();
    if (!eventually(30s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/meta", bob.token)) == 200; }))
      return ::testing::AssertionFailure() << "the link was not opened";
    if (!joins_by_link(m, bob) || !joins_by_link(m, vera))
      return ::testing::AssertionFailure() << "the link did not let them in";
    // Their rows push the link's setting down: it is clicked once they show.
    if (!a.comes("Role: bob, Not verified", 60s) || !a.comes("Role: vera, Not verified", 60s))
      return ::testing::AssertionFailure() << "the panel does not show them:\n" << a.names();
    if (!a.click("Link: No access")) return ::testing::AssertionFailure() << "no link setting:\n" << a.names();
    if (!eventually(30s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)) == 401; }))
      return ::testing::AssertionFailure() << "the link was not closed:\n" << a.names();
    if (!a.fill("Invite email", carol.email) ||
        !a.click_until("Send invite", [&] { return a.shows_part("Invited " + carol.email + " as an editor."); }))
      return ::testing::AssertionFailure() << "Carol was not invited:\n" << a.names();
    if (!a.comes("Cancel invite: " + carol.email, 60s))
      return ::testing::AssertionFailure() << "the panel does not show them:\n" << a.names();
    return ::testing::AssertionSuccess();
  }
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

  ASSERT_TRUE(people_in(a, m, bob, vera, carol));

  // Bob made an editor, held past the time-out: its step is taken and it is said not
  // done; then removed.
  {
    Notice said(a.dump(), "Couldn't");
    Notice not_changed(a.dump(), "role wasn't changed. Try again.");
    a.network().hold_write(kRootWrite);
    ASSERT_TRUE(a.click("Role: bob, Not verified"));
    ASSERT_TRUE(a.click("Role: bob, Not verified: Can edit"));
    ASSERT_TRUE(a.comes("Changing role\u2026", 30s)) << a.names();
    const std::uint64_t before = counter(m, vera).value_or(0);
    ASSERT_TRUE(eventually(30s, [&] { return a.network().holding(); })) << "the role change was not sent";
    ASSERT_TRUE(moved(m, vera, before)) << "the held role change's step was not taken";
    EXPECT_TRUE(not_changed.seen(60s)) << "the role change was not said undone:\n" << a.names();
    EXPECT_TRUE(a.goes("Changing role\u2026", 30s)) << a.names();
    EXPECT_EQ(cloud::testing::run_ok(cloud::rtdb::get(e, "maps/" + m + "/members/" + bob.uid, bob.token)).json(),
              json::Value("viewer"));
    EXPECT_FALSE(said.seen(0ms)) << a.names();
    EXPECT_FALSE(a.shows_part("may still")) << a.names();
  }
  const std::uint64_t before_removal = counter(m, vera).value_or(0);
  {
    Notice removed(a.dump(), "Removed bob.");
    ASSERT_TRUE(a.click("Remove bob, Not verified"));
    EXPECT_TRUE(removed.seen(30s)) << "the removal was not said; A's window shows:\n" << a.names();
  }
  ASSERT_TRUE(moved(m, vera, before_removal));
  EXPECT_EQ(release(a).value_or(0), 401) << "the held role change was taken after the removal";
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", bob.token)), 401);
  EXPECT_TRUE(
      cloud::testing::run_ok(cloud::rtdb::get(e, "maps/" + m + "/members/" + bob.uid, bob.token)).json().is_null());
  EXPECT_TRUE(a.goes("Remove bob, Not verified", 30s)) << a.names();
  a.keep_picture("late-write-removed-a.png");

  // The link opened to viewers, held past the time-out: its step is taken, and the link
  // stays closed. Opened again, which lands; then "No access".
  {
    Notice not_changed(a.dump(), "The link setting wasn't changed. Try again.");
    a.network().hold_write(kRootWrite);
    ASSERT_TRUE(a.click("Link: Can view"));
    ASSERT_TRUE(a.comes("Saving\u2026", 30s)) << a.names();
    const std::uint64_t before = counter(m, vera).value_or(0);
    ASSERT_TRUE(eventually(30s, [&] { return a.network().holding(); })) << "the link change was not sent";
    ASSERT_TRUE(moved(m, vera, before)) << "the held link change's step was not taken";
    EXPECT_TRUE(not_changed.seen(60s)) << "the link change was not said undone:\n" << a.names();
    EXPECT_TRUE(a.goes("Saving\u2026", 30s)) << a.names();
    EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)), 401) << "the link opened";
  }
  const std::uint64_t before_open = counter(m, vera).value_or(0);
  ASSERT_TRUE(a.click("Link: Can view"));
  ASSERT_TRUE(moved(m, vera, before_open)) << "the owner's second choice was not sent";
  EXPECT_TRUE(eventually(30s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)) == 200; }))
      << "the link was not opened";
  const std::uint64_t before_unlink = counter(m, vera).value_or(0);
  ASSERT_TRUE(a.click("Link: No access"));
  ASSERT_TRUE(moved(m, vera, before_unlink)) << "the owner's later choice was not sent";
  EXPECT_EQ(release(a).value_or(0), 401) << "the held link change was taken after the owner's later choice";
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)), 401);
  EXPECT_EQ(status(cloud::rtdb::put(e, "maps/" + m + "/members/" + stranger.uid, stranger.token, json::Value("viewer"))),
            401);

  // Carol's invitation sent again, held past the time-out: its step is taken, and the
  // form says it was not sent; then the invitation that stands is cancelled.
  {
    a.network().hold_write(kRootWrite);
    ASSERT_TRUE(a.fill("Invite email", carol.email));
    ASSERT_TRUE(a.click("Send invite"));
    const std::uint64_t before = counter(m, vera).value_or(0);
    ASSERT_TRUE(eventually(30s, [&] { return a.network().holding(); })) << "the invitation was not sent";
    ASSERT_TRUE(a.comes("Inviting\u2026", 30s)) << a.names();
    ASSERT_TRUE(moved(m, vera, before)) << "the held invitation's step was not taken";
    EXPECT_TRUE(a.comes("The invitation to " + carol.email + " wasn't sent. Try again.", 60s)) << a.names();
    EXPECT_TRUE(a.goes("Inviting\u2026", 30s)) << a.names();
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

// The answer to an invitation is lost; the owner's Cancel waits for its fate, lands, and
// is the only word.
TEST_F(LateWriteFlow, TheOwnersCancelLandsWhenAnInvitationsAnswerIsLostAndIsTheOnlyWord) {
  const std::string title = "Lost answer " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.lost"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider carol = outsider("carol");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;

  Said said(a.dump(), {"Invited " + carol.email, "Invitation to " + carol.email, "wasn't", "may still", "Couldn't"});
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
    // It waits behind the invitation, whose fate the app does not know yet.
    EXPECT_TRUE(a.comes("Cancelling\u2026", 30s)) << a.names();
    EXPECT_TRUE(cancelled.seen(90s)) << "the cancel was not said; A's window shows:\n" << a.names();
  }
  EXPECT_EQ(status(cloud::client::join_request(e, carol.token, m, carol.uid, "editor", carol.key())), 401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", carol.token)), 401);
  EXPECT_TRUE(a.goes("Cancel invite: " + carol.email, 30s)) << a.names();
  EXPECT_TRUE(a.goes("Inviting\u2026", 30s)) << a.names();
  a.keep_picture("late-write-lost-answer-a.png");

  // The lost answer, let go, changes nothing.
  a.network().release_held();
  EXPECT_FALSE(a.shows("Cancel invite: " + carol.email)) << a.names();
  EXPECT_EQ(status(cloud::client::join_request(e, carol.token, m, carol.uid, "editor", carol.key())), 401);
  EXPECT_TRUE(invitation(m, carol).is_null());
  // The invitation, overtaken by the cancel, says nothing of itself.
  EXPECT_EQ(said.words(), std::vector<std::string>{"Invitation to " + carol.email + " cancelled."});
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// [SECTION] Writes held and let go in another order

// Words of the owner's choices, and of failures, that the panel may say.
const std::vector<std::string> kWords = {"\uE182  Invited ", "cancelled", "Removed ",  "wasn't",   "Couldn't",
                                         "may still",         "denied",    "timed out", "Try again"};

// A resend held: X, holding the address proven, accepts the first invitation, and the
// owner removes him. The removal waits behind the resend until the app knows its fate;
// the resend, let go, is refused, and it is not formed again: X can neither join nor
// read, and the resend, overtaken by the removal, says nothing.
TEST_F(LateWriteFlow, AHeldResendNeverLetsBackSomeoneTheOwnerRemoved) {
  const std::string title = "Resend " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.resend"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider x = outsider("xavier");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;
  ASSERT_TRUE(a.fill("Invite email", x.email));
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + x.email + " as an editor."); }))
      << a.names();
  ASSERT_TRUE(a.comes("Cancel invite: " + x.email, 60s)) << a.names();

  Said said(a.dump(), kWords);
  a.network().hold_write(kRootWrite);
  ASSERT_TRUE(a.fill("Invite email", x.email));
  ASSERT_TRUE(a.click("Send invite"));
  ASSERT_TRUE(held_about(a, {"pending/" + m + "/" + x.key()})) << "the resend was not sent";
  ASSERT_TRUE(a.comes("Inviting\u2026", 30s)) << a.names();

  // X joins by the first invitation, and the owner removes him as soon as he shows.
  ASSERT_TRUE(joins_proven(m, x));
  ASSERT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", x.token)), 200);
  ASSERT_TRUE(a.comes("Remove xavier", 60s)) << a.names();
  {
    Notice removed(a.dump(), "Removed xavier.");
    ASSERT_TRUE(a.click("Remove xavier"));
    // It waits behind the resend, whose fate is known past the app's time limit.
    ASSERT_TRUE(removed.seen(90s)) << "the removal was not said; A's window shows:\n" << a.names();
  }
  ASSERT_TRUE(eventually(30s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/doc", x.token)) == 401; }));

  EXPECT_EQ(release(a).value_or(0), 401) << "the held resend was taken after the removal";
  EXPECT_TRUE(a.goes("Inviting\u2026", 30s)) << a.names();
  EXPECT_TRUE(a.goes("Remove xavier", 30s)) << a.names();
  // Whatever came of it is on the server by now, and X stays out.
  EXPECT_EQ(status(cloud::client::join_request(e, x.token, m, x.uid, "editor", x.key())), 401);
  EXPECT_EQ(status(cloud::rtdb::put(e, "maps/" + m + "/members/" + x.uid, x.token, json::Value("editor"))), 401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", x.token)), 401);
  EXPECT_TRUE(invitation(m, x).is_null());
  EXPECT_FALSE(a.shows("Cancel invite: " + x.email)) << a.names();
  a.keep_picture("late-write-resend-a.png");
  EXPECT_EQ(said.words(), std::vector<std::string>{"Removed xavier."});
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// Three choices about different people and the link, pressed in a row (invite K2,
// cancel K1's invitation, open the link to viewers), the first held past the app's time
// limit. The other two wait behind it, each control showing its choice on its way. Past
// the time-out the app takes the held write's step, and the invitation says it was not
// sent; the cancel and the link go on and land. The held invitation, let go, is refused;
// sent again by the owner, it lands. Every choice ends as chosen, with nothing said but
// its own word.
TEST_F(LateWriteFlow, ChoicesBehindAnUnansweredOneWaitForItsFateAndAllLand) {
  const std::string title = "Behind " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.behind"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider k1 = outsider("kim"), k2 = outsider("kai"), stranger = outsider("stranger");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;
  const Outsider owner = owner_reading(a.email());
  ASSERT_FALSE(owner.token.empty()) << "the test could not sign in as the owner";
  ASSERT_TRUE(a.fill("Invite email", k1.email));
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + k1.email + " as an editor."); }))
      << a.names();
  ASSERT_TRUE(a.comes("Cancel invite: " + k1.email, 60s)) << a.names();

  Said said(a.dump(), kWords);
  // The link's text as the list read before the choice shows it: once "Can view" is
  // pressed, it never comes back, neither while the choice waits nor once the server took
  // it and the list read after it is still on its way.
  Said closed(a.dump(), {"Only the people above can open it."});
  const std::uint64_t before = counter(m, owner).value_or(0);
  a.network().hold_write(kRootWrite);
  ASSERT_TRUE(a.fill("Invite email", k2.email));
  ASSERT_TRUE(a.click("Send invite"));
  ASSERT_TRUE(a.click("Cancel invite: " + k1.email));
  ASSERT_TRUE(a.click("Link: Can view"));
  ASSERT_TRUE(held_about(a, {"pending/" + m + "/" + k2.key()})) << "the invitation was not sent first";
  // Each control shows its choice waiting; the two behind the held one are not sent.
  EXPECT_TRUE(eventually(10s, [&] {
    return a.shows("Inviting\u2026") && a.shows("Cancelling\u2026") && a.shows("Saving\u2026");
  })) << a.names();
  EXPECT_FALSE(invitation(m, k1).is_null()) << "the cancel went past the held invitation";

  // Past the time-out: the held write's step taken, then the cancel's and the link's.
  EXPECT_TRUE(a.comes("The invitation to " + k2.email + " wasn't sent. Try again.", 90s)) << a.names();
  EXPECT_TRUE(eventually(60s, [&] { return invitation(m, k1).is_null(); })) << "the cancel did not land";
  EXPECT_TRUE(eventually(60s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)) == 200; }))
      << "the link was not opened";
  EXPECT_EQ(counter(m, owner).value_or(0), before + 3) << "not one step for the held write and one for each other";
  EXPECT_EQ(release(a).value_or(0), 401) << "the held invitation was taken after its step was taken";
  EXPECT_TRUE(invitation(m, k2).is_null()) << "the held invitation landed";

  // The owner sends it again (its address stays in the field after its word); it lands.
  ASSERT_TRUE(a.click("Send invite"));
  EXPECT_TRUE(eventually(60s, [&] { return invitation(m, k2)["role"] == json::Value("editor"); }))
      << "K2's invitation did not land";
  EXPECT_TRUE(invitation(m, k1).is_null()) << "K1's invitation came back";
  EXPECT_TRUE(a.comes("Cancel invite: " + k2.email, 60s)) << a.names();
  EXPECT_TRUE(eventually(30s, [&] { return a.shows_part("Invited " + k2.email + " as an editor."); })) << a.names();
  EXPECT_TRUE(a.goes("Cancel invite: " + k1.email, 30s)) << a.names();
  EXPECT_TRUE(a.comes("Anyone with the link can view, once they sign in.", 30s)) << a.names();
  for (const char* waiting : {"Inviting\u2026", "Cancelling\u2026", "Saving\u2026"})
    EXPECT_TRUE(a.goes(waiting, 30s)) << waiting << " stayed:\n" << a.names();
  a.keep_picture("late-write-behind-a.png");
  EXPECT_EQ(closed.words(), std::vector<std::string>{}) << "the link showed as closed again";
  std::vector<std::string> words = said.words();
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"Invitation to " + k1.email + " cancelled.",
                                             "The invitation to " + k2.email + " wasn't sent. Try again.",
                                             "\uE182  Invited " + k2.email + " as an editor."}));
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// Every write goes unanswered: the relay reads nothing from the owner's app past the
// app's time limit on its requests, while the owner invites K2, cancels K1's invitation,
// opens the link to viewers and makes Bob an editor. Each control shows its choice
// waiting all along, and nothing is said: neither that a choice failed or may still
// happen, nor the transport's words. Let through, the first write, given up by the app,
// still reaches the server, as does the app's reading of its fate: whichever comes first
// decides whether the invitation stands, and its word says which. The three behind it
// were never sent before its fate was known: they land. Each choice ends in one word,
// its own, and true.
TEST_F(LateWriteFlow, EveryChoiceLeftUnansweredEndsInOneTrueWord) {
  const std::string title = "Unanswered " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.silent"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider bob = outsider("bob"), vera = outsider("vera"), k1 = outsider("kim"), k2 = outsider("kai"),
                 stranger = outsider("stranger");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;
  ASSERT_TRUE(people_in(a, m, bob, vera, k1));

  Said said(a.dump(), kWords);
  const std::optional<std::uint64_t> before = counter(m, vera);
  a.network().stall();
  ASSERT_TRUE(a.fill("Invite email", k2.email));
  ASSERT_TRUE(a.click("Send invite"));
  ASSERT_TRUE(a.click("Cancel invite: " + k1.email));
  ASSERT_TRUE(a.click("Link: Can view"));
  ASSERT_TRUE(a.click("Role: bob, Not verified"));
  ASSERT_TRUE(a.click("Role: bob, Not verified: Can edit"));
  const auto all_waiting = [&] {
    return a.shows("Inviting\u2026") && a.shows("Cancelling\u2026") && a.shows("Saving\u2026") &&
           a.shows("Changing role\u2026");
  };
  ASSERT_TRUE(eventually(10s, all_waiting)) << a.names();
  // Past the app's time limit on the first of them: the waits show all along, and
  // nothing is said.
  EXPECT_FALSE(eventually(50s, [&] { return !all_waiting(); })) << "a wait ended:\n" << a.names();
  EXPECT_EQ(said.words(), std::vector<std::string>{});
  EXPECT_EQ(counter(m, vera), before) << "a write went through the stall";
  a.keep_picture("late-write-unanswered-a.png");

  a.network().resume();
  EXPECT_TRUE(eventually(60s, [&] { return invitation(m, k1).is_null(); })) << "K1's invitation was not cancelled";
  EXPECT_TRUE(eventually(60s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)) == 200; }))
      << "the link was not opened";
  EXPECT_TRUE(eventually(60s, [&] {
    return cloud::testing::run_ok(cloud::rtdb::get(e, "maps/" + m + "/members/" + bob.uid, bob.token)).json() ==
           json::Value("editor");
  })) << "Bob was not made an editor";
  EXPECT_TRUE(a.goes("Cancel invite: " + k1.email, 60s)) << a.names();
  EXPECT_TRUE(a.comes("Anyone with the link can view, once they sign in.", 30s)) << a.names();
  for (const char* waiting : {"Inviting\u2026", "Cancelling\u2026", "Saving\u2026", "Changing role\u2026"})
    EXPECT_TRUE(a.goes(waiting, 60s)) << waiting << " stayed:\n" << a.names();
  a.keep_picture("late-write-answered-a.png");
  // One word a choice, each its own and true of what the server holds: the invitation's
  // in its form, the cancel's toast (the link and the role say nothing beyond the list).
  // None about K1's first invitation, whose box the cancel took away: it came before the
  // recording.
  const bool invited = invitation(m, k2)["role"] == json::Value("editor");
  const std::string invitation_word = invited ? "\uE182  Invited " + k2.email + " as an editor."
                                              : "The invitation to " + k2.email + " wasn't sent. Try again.";
  EXPECT_TRUE(eventually(30s, [&] { return a.shows("Cancel invite: " + k2.email) == invited; })) << a.names();
  std::vector<std::string> words = said.words();
  std::sort(words.begin(), words.end());
  std::vector<std::string> want = {"Invitation to " + k1.email + " cancelled.", invitation_word};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(words, want);
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

}  // namespace
}  // namespace vornalith
