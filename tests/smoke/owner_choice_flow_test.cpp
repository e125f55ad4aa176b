// The owner's latest choice about each thing is the one that stands, with the real
// executable for the owner (through a forwarder of its own) and everyone else as plain
// requests against the emulators with the shipped rules.
//
// Two copies of the owner's app, signed in to one account: copy C makes a choice whose
// write lands while its answer is held back, so that C never learns it did; copy A, whose
// panel has read the change, makes a later choice about the same thing, which lands. C's
// time-out passes (a short one: the environment asks for it), and C does not send its old
// choice again, nor offers to try it again. The link: C "Can edit", A "No access"; a
// stranger can neither open the map nor join by the link. An invitation: C sends it again,
// A cancels it; the invitee can neither accept nor read.
//
// Choices in a row, one like an earlier one still unanswered: with the link open to
// viewers, "No access" (its answer held), "Can view", "No access" again. The third click
// counts: the link ends closed and a stranger can't join by it.
//
// A removal that knows no address: the owner invites X, and presses Invite again for X
// (the resend held on its way); X accepts the first invitation and writes no people
// record, so the owner's panel knows him only as a collaborator; the owner removes him.
// The resend, let go, is refused, and nothing brings X back: he can neither join nor
// read, and the invitation is not said again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/collab/collab.hpp"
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

// The request time-out of the copy whose time-out a flow waits out, in seconds: longer
// than the emulator's silence before an event stream's keep-alive (15 s), so that the
// app's streams stay open as with the product's, and long enough for the other copy's
// later choice to land first.
constexpr const char* kShortTimeout = "VORNALITH_TEST_REQUEST_TIMEOUT=20";

// Words that tell a choice did not happen or offer to try it again: said of a choice the
// other copy's later one overtook, each would be untrue or undo that later choice.
const std::vector<std::string> kNotDone = {"wasn't", "Couldn't", "Try again"};

class OwnerChoiceFlow : public smoke::OwnerAccessFlow {
 protected:
  // The link's setting of `m` as stored.
  std::string link_role(const std::string& m, const Outsider& owner) {
    const json::Value v =
        cloud::testing::run_ok(cloud::rtdb::get(e, "maps/" + m + "/meta/linkRole", owner.token)).json();
    const std::string* role = v.as_string();
    return role ? *role : std::string("none");
  }
  // Whether `stranger` can open `m` or join it by its link, as a viewer or an editor.
  bool link_lets_in(const std::string& m, const Outsider& stranger) {
    if (status(cloud::rtdb::get(e, "maps/" + m + "/meta", stranger.token)) == 200) return true;
    for (const char* role : {"viewer", "editor"})
      if (status(cloud::rtdb::put(e, "maps/" + m + "/members/" + stranger.uid, stranger.token, json::Value(role))) ==
          200)
        return true;
    return false;
  }
  // Starts copy `c` of the owner's app, signs in to the owner's account, opens `m` by its
  // link and its share panel.
  ::testing::AssertionResult second_copy(CloudPerson& c, const std::string& m, const std::string& title) {
    if (!c.start(exe)) return ::testing::AssertionFailure() << "the second copy's window did not show";
    if (!c.sign_in()) return ::testing::AssertionFailure() << "the second copy did not reach home:\n" << c.names();
    if (!smoke::set_clipboard(collab::Collab::share_link(CloudLink{m, ""})))
      return ::testing::AssertionFailure() << "xclip took no link";
    if (!smoke::open_pasted_link(c)) return ::testing::AssertionFailure() << "home took no link:\n" << c.names();
    if (!c.comes("Topic: " + title, 60s)) return ::testing::AssertionFailure() << "no map opened:\n" << c.names();
    if (!c.click_until("Share", [&] { return c.shows("Invite email"); }))
      return ::testing::AssertionFailure() << "the share panel did not open:\n" << c.names();
    return ::testing::AssertionSuccess();
  }
  // The number of the write `c`'s forwarder holds now, once one is held.
  static std::optional<std::size_t> held_write(CloudPerson& c) {
    std::optional<std::size_t> n;
    (void)eventually(30s, [&] {
      const std::vector<std::size_t> held = c.network().held();
      if (!held.empty()) n = held.front();
      return n.has_value();
    });
    return n;
  }
};

// [SECTION] Two copies of the owner's app

// C opens the link to editors, its answer lost; A closes it. C's time-out brings nothing
// back.
TEST_F(OwnerChoiceFlow, ASecondCopysLinkChoiceWhoseAnswerWasLostIsNotSentAgainAfterTheOtherCopysLaterOne) {
  const std::string title = "Two copies link " + cloud::random_id(6);
  const std::string email = cloud::testing::unique_email("ada.copies");
  CloudPerson a(screen, email);
  CloudPerson c(screen, email, CloudPerson::Network::Forwarded);
  c.add_env(kShortTimeout);
  ASSERT_TRUE(a.ready() && c.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider stranger = outsider("stranger");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;
  const Outsider owner = owner_reading(email);
  ASSERT_FALSE(owner.token.empty()) << "the test could not sign in as the owner";
  ASSERT_TRUE(second_copy(c, m, title));
  ASSERT_TRUE(c.comes("Only the people above can open it.", 30s)) << c.names();

  Said c_said(c.dump(), kNotDone);
  c.network().hold_write(kRootWrite, Stall::Replies);
  ASSERT_TRUE(c.click_until("Link: Can edit", [&] { return c.network().holding(); }));
  const std::optional<std::size_t> held = held_write(c);
  ASSERT_TRUE(held) << "C's choice was not sent:\n" << c.names();
  ASSERT_TRUE(eventually(30s, [&] { return link_role(m, owner) == "editor"; })) << "C's choice did not land";

  // A's panel reads the list again and shows C's choice; A closes the link.
  ASSERT_TRUE(a.comes("Anyone with the link can edit, once they sign in.", 30s)) << a.names();
  ASSERT_TRUE(a.click_until(
      "Link: No access", [&] { return link_role(m, owner) == "none"; }, 15s))
      << "A's choice did not land:\n"
      << a.names();
  ASSERT_FALSE(c.network().held_given_up(*held))
      << "C's time-out passed before A's later choice landed: the flow needs a longer " << kShortTimeout;

  // C's time-out passes; whatever C does then is done once it has no choice on its way.
  ASSERT_TRUE(eventually(60s, [&] { return c.network().held_given_up(*held); })) << "C never gave up its write";
  EXPECT_TRUE(c.goes("Saving\u2026", 60s)) << c.names();
  EXPECT_EQ(link_role(m, owner), "none") << "C sent its old choice again";
  EXPECT_FALSE(link_lets_in(m, stranger)) << "a stranger opens the map by its link";
  EXPECT_TRUE(c.comes("Only the people above can open it.", 30s)) << c.names();
  EXPECT_TRUE(a.comes("Only the people above can open it.", 30s)) << a.names();
  c.keep_picture("owner-choice-copies-link-c.png");
  EXPECT_EQ(c_said.words(), std::vector<std::string>{});
  c.network().release_held();
  ASSERT_TRUE(c.close()) << "C's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// C sends K's invitation again, its answer lost; A cancels it. C's time-out brings
// nothing back.
TEST_F(OwnerChoiceFlow, ASecondCopysResendWhoseAnswerWasLostIsNotSentAgainAfterTheOtherCopysCancel) {
  const std::string title = "Two copies invite " + cloud::random_id(6);
  const std::string email = cloud::testing::unique_email("ada.copies");
  CloudPerson a(screen, email);
  CloudPerson c(screen, email, CloudPerson::Network::Forwarded);
  c.add_env(kShortTimeout);
  ASSERT_TRUE(a.ready() && c.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider k = outsider("kim");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;
  const Outsider owner = owner_reading(email);
  ASSERT_FALSE(owner.token.empty()) << "the test could not sign in as the owner";
  ASSERT_TRUE(a.fill("Invite email", k.email));
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + k.email + " as an editor."); }))
      << a.names();
  ASSERT_TRUE(second_copy(c, m, title));
  ASSERT_TRUE(c.comes("Cancel invite: " + k.email, 30s)) << c.names();

  Said c_said(c.dump(), kNotDone);
  const std::uint64_t before = counter(m, owner).value_or(0);
  c.network().hold_write(kRootWrite, Stall::Replies);
  ASSERT_TRUE(c.fill("Invite email", k.email));
  ASSERT_TRUE(c.click_until("Send invite", [&] { return c.network().holding(); }));
  const std::optional<std::size_t> held = held_write(c);
  ASSERT_TRUE(held) << "C's invitation was not sent:\n" << c.names();
  ASSERT_TRUE(moved(m, owner, before)) << "C's invitation did not land";

  // A cancels the invitation, which lands. A cancel pressed before A has read of C's
  // invitation is formed on a list someone else changed since: it is not sent, and says
  // the invitation was changed meanwhile; the owner cancels again.
  {
    Notice cancelled(a.dump(), "Invitation to " + k.email + " cancelled.");
    ASSERT_TRUE(a.click_until("Cancel invite: " + k.email, [&] { return invitation(m, k).is_null(); }, 15s))
        << a.names();
    ASSERT_TRUE(cancelled.seen(30s)) << "A's cancel was not said; A's window shows:\n" << a.names();
  }
  ASSERT_TRUE(invitation(m, k).is_null()) << "A's cancel did not land";
  ASSERT_FALSE(c.network().held_given_up(*held))
      << "C's time-out passed before A's later choice landed: the flow needs a longer " << kShortTimeout;

  // C's time-out passes; whatever C does then is done once it has no choice on its way.
  ASSERT_TRUE(eventually(60s, [&] { return c.network().held_given_up(*held); })) << "C never gave up its write";
  EXPECT_TRUE(c.goes("Inviting\u2026", 60s)) << c.names();
  EXPECT_TRUE(invitation(m, k).is_null()) << "C sent the invitation again";
  EXPECT_EQ(status(cloud::client::join_request(e, k.token, m, k.uid, "editor", k.key())), 401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", k.token)), 401);
  EXPECT_TRUE(a.goes("Cancel invite: " + k.email, 30s)) << a.names();
  EXPECT_TRUE(c.goes("Cancel invite: " + k.email, 30s)) << c.names();
  c.keep_picture("owner-choice-copies-invite-c.png");
  EXPECT_EQ(c_said.words(), std::vector<std::string>{});
  c.network().release_held();
  ASSERT_TRUE(c.close()) << "C's app did not end well";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// [SECTION] One copy

// "No access" (its answer held), "Can view", "No access": the third click is the choice
// that stands, though the first, equal to it, was unanswered when it was made.
TEST_F(OwnerChoiceFlow, AClickLikeAnUnansweredOneCountsWhenAnotherChoiceCameBetween) {
  const std::string title = "Clicks " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.clicks"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider stranger = outsider("stranger");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;
  const Outsider owner = owner_reading(a.email());
  ASSERT_FALSE(owner.token.empty()) << "the test could not sign in as the owner";
  ASSERT_TRUE(a.click_until(
      "Link: Can view", [&] { return link_role(m, owner) == "viewer"; }, 15s))
      << a.names();
  ASSERT_TRUE(a.goes("Saving\u2026", 30s)) << a.names();

  a.network().hold_write(kRootWrite, Stall::Replies);
  ASSERT_TRUE(a.click_until("Link: No access", [&] { return a.network().holding(); }));
  ASSERT_TRUE(a.comes("Only the people above can open it.", 30s)) << a.names();
  ASSERT_TRUE(a.click_until("Link: Can view", [&] {
    return a.shows("Anyone with the link can view, once they sign in.");
  })) << a.names();
  // Pressed while the first is still unanswered: it is shown as the choice on its way.
  EXPECT_TRUE(a.click_until("Link: No access", [&] { return a.shows("Only the people above can open it."); }))
      << "the third click was dropped:\n"
      << a.names();
  ASSERT_TRUE(a.network().holding()) << "the first choice's answer was let go early";

  EXPECT_EQ(release(a).value_or(0), 200) << "the first choice did not land";
  EXPECT_TRUE(a.goes("Saving\u2026", 60s)) << a.names();
  EXPECT_TRUE(eventually(30s, [&] { return link_role(m, owner) == "none"; }))
      << "the link ends as " << link_role(m, owner);
  EXPECT_FALSE(link_lets_in(m, stranger)) << "a stranger joins by the link";
  EXPECT_TRUE(a.comes("Only the people above can open it.", 30s)) << a.names();
  a.keep_picture("owner-choice-clicks-a.png");
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

// The owner invites X and presses Invite again for him, the resend held on its way; X
// accepts the first invitation and writes no people record; the owner removes him. The
// resend, let go, brings nothing back.
TEST_F(OwnerChoiceFlow, ARemovalOfAMemberWhoWroteNoPeopleRecordEndsAResendSentBeforeIt) {
  const std::string title = "Unknown member " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.unknown"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(a.ready()) << "no keyring on a private session bus, or no forwarder";
  const Outsider x = outsider("xavier");
  const std::optional<std::string> found = share_as_owner(a, title);
  ASSERT_TRUE(found);
  const std::string m = *found;
  const Outsider owner = owner_reading(a.email());
  ASSERT_FALSE(owner.token.empty()) << "the test could not sign in as the owner";
  ASSERT_TRUE(a.fill("Invite email", x.email));
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + x.email + " as an editor."); }))
      << a.names();
  ASSERT_TRUE(a.comes("Cancel invite: " + x.email, 60s)) << a.names();

  a.network().hold_write(kRootWrite);
  ASSERT_TRUE(a.fill("Invite email", x.email));
  ASSERT_TRUE(a.click("Send invite"));
  ASSERT_TRUE(held_about(a, {"pending/" + m + "/" + x.key()})) << "the resend was not sent";
  ASSERT_TRUE(a.comes("Inviting\u2026", 30s)) << a.names();

  // X, holding the address proven, accepts the first invitation and writes no people
  // record: the owner's panel knows him by no name and no address.
  ASSERT_EQ(status(cloud::client::join_request(e, x.token, m, x.uid, "editor", x.key())), 200);
  ASSERT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", x.token)), 200);
  std::optional<smoke::A11yNode> remove;
  ASSERT_TRUE(eventually(60s, [&] { return (remove = a.node_starting("Remove Collaborator")).has_value(); }))
      << a.names();
  Said invited(a.dump(), {"Invited " + x.email});
  ASSERT_TRUE(a.click(remove->name));
  // The removal waits behind the resend until the app knows the resend's fate: past its
  // time limit, once the app has taken the resend's step.
  ASSERT_TRUE(eventually(90s, [&] { return status(cloud::rtdb::get(e, "maps/" + m + "/doc", x.token)) == 401; }))
      << "the removal did not land:\n"
      << a.names();

  EXPECT_EQ(release(a).value_or(0), 401) << "the held resend was taken after the removal";
  EXPECT_TRUE(a.goes("Inviting\u2026", 60s)) << a.names();
  EXPECT_TRUE(invitation(m, x).is_null()) << "the invitation came back";
  EXPECT_EQ(status(cloud::client::join_request(e, x.token, m, x.uid, "editor", x.key())), 401);
  EXPECT_EQ(status(cloud::rtdb::put(e, "maps/" + m + "/members/" + x.uid, x.token, json::Value("editor"))), 401);
  EXPECT_EQ(status(cloud::rtdb::get(e, "maps/" + m + "/doc", x.token)), 401);
  EXPECT_FALSE(a.shows("Cancel invite: " + x.email)) << a.names();
  EXPECT_TRUE(eventually(30s, [&] { return !a.node_starting("Remove Collaborator"); })) << a.names();
  a.keep_picture("owner-choice-unknown-member-a.png");
  EXPECT_EQ(invited.words(), std::vector<std::string>{}) << "the invitation was said again";
  ASSERT_TRUE(a.close()) << "A's app did not end well";
}

}  // namespace
}  // namespace vornalith
