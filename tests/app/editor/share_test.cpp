// The share panel: its states, the invite form's checks and messages, the people list
// and its order, general access and the texts it copies, the toggle's fresh start, and,
// against the emulators, the test sign-in and the writes of the shared body.
#include "app/editor/share.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cmath>
#include <chrono>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/rtdb.hpp"
#include "app/collab/access_writes.hpp"
#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/toolbar.hpp"
#include "core/unicode.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/app/editor/frames.hpp"
#include "tests/app/editor/gate.hpp"
#include "tests/support/forwarder.hpp"

namespace vornalith::editor::share {
namespace {

using cloud::Member;

// [SECTION] Rules

// An access entry as the hub keeps it: the members made into the people list for "me".
collab::Access access_of(std::vector<cloud::Member> members = {}, std::vector<cloud::PendingInvite> pending = {},
                         std::string link = {}, double fetched = 0) {
  return collab::Access{std::make_shared<const cloud::PeopleList>(cloud::people::make(std::move(members), "me")),
                        std::move(pending), std::move(link), fetched};
}

TEST(ShareRules, InviteProblems) {
  const std::vector<Member> members = {{"u2", "editor", "Bob", "Bob@Example.com", ""}};
  struct Case {
    std::string email;
    std::optional<std::string_view> want;
  };
  const std::string not_full = "Enter a full email address, like " + std::string(kExampleAddress) + ".";
  const std::string no_key = "That address can't be invited: it holds a /, # or $.";
  const std::vector<Case> cases = {
      {"bob", not_full},
      {"", not_full},
      {"e,rin@x.io", not_full},
      {"a/b@x.io", no_key},  // a full address, but the database can hold no key for it
      {"a#b@x.io", no_key},
      {"a$b@x.io", no_key},
      {"a%b@x.io", std::nullopt},
      {"ann@x.io", "That's you: you already own this map."},  // the own address, any case
      {"bob@example.com", "They already have access. Change their role below."},
      {"carl@example.com", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(invite_problem(c.email, "Ann@X.io", true, members), c.want) << c.email;
  // An invitation goes out under the user's own address, once it is proven.
  EXPECT_EQ(invite_problem("carl@example.com", "Ann@X.io", false, members),
            std::optional<std::string_view>("Verify your email address to invite people."));
}

TEST(ShareRules, PeopleOrderOwnersThenYouThenByName) {
  const std::vector<Member> in = {
      {"u5", "editor", "zed", "", ""}, {"u4", "viewer", "Amy", "", ""}, {"me", "editor", "Me", "", ""},
      {"u1", "owner", "Olga", "", ""}, {"u3", "editor", "amy", "", ""},
  };
  std::vector<std::string> order;
  for (const Member& m : people(in, "me")) order.push_back(m.uid);
  // "Amy" and "amy" tie: the list's order stays.
  EXPECT_EQ(order, (std::vector<std::string>{"u1", "me", "u4", "u3", "u5"}));
}

TEST(ShareRules, TextsOfLinksRolesAndInvitations) {
  EXPECT_EQ(link_description("viewer"), "Anyone with the link can view, once they sign in.");
  EXPECT_EQ(link_description("editor"), "Anyone with the link can edit, once they sign in.");
  EXPECT_EQ(link_description("none"), "Only the people above can open it.");
  EXPECT_EQ(link_description("odd"), "Only the people above can open it.");
  EXPECT_EQ(role_label("editor"), "Can edit");
  EXPECT_EQ(role_label("owner"), "Owner");
  EXPECT_EQ(role_label("commenter"), "Can view");
  EXPECT_EQ(invite_message("Plan", "https://w/app/#cloud=abc", "bob@x.io"),
            "I shared \u201CPlan\u201D with you on Vornalith: https://w/app/#cloud=abc\nSign in with bob@x.io to open it.");
  // The web app's address, whose path is "/app/", with the map in the fragment; the
  // per-build setting may name the bare site.
  const std::string link = collab::Collab::share_link(CloudLink{"abc", "owner"});
  EXPECT_TRUE(link.ends_with("/app/#cloud=abc")) << link;
  EXPECT_EQ(link.find("/app/"), link.size() - std::string_view("/app/#cloud=abc").size()) << link;
  EXPECT_TRUE(link.starts_with(std::string(cloud::config::WEB_APP_URL).substr(0, 8))) << link;
  // Avatars take the upper case of the first letter, whole.
  EXPECT_EQ(toolbar::initial("\u00DFen"), "SS");
  EXPECT_EQ(toolbar::initial(""), "?");
}

// [SECTION] The panel in the editor's frame

// An editor over a map with a hub whose client holds a session (or none) and reaches
// `endpoints`: a closed port unless a test needs the emulators.
class ShareFrames : public ::testing::Test {
 protected:
  explicit ShareFrames(cloud::Endpoints endpoints = closed(), ImVec2 display = {1280, 820},
                       double timeout = cloud::kRequestTimeoutSeconds)
      : display(display),
        hub(make_hub(std::move(endpoints), timeout)),
        editor(Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); }, toolkit::testing::HarnessOptions{.display_size = display}) {
    editor.share.open = true;
  }

  static cloud::Endpoints closed() {
    cloud::Endpoints e;
    e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
    return e;
  }
  static collab::Collab make_hub(cloud::Endpoints e, double timeout) {
    cloud::CloudOptions options;
    options.endpoints = std::move(e);
    options.timeout = timeout;
    options.restore_session = false;
    return collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
  }
  void sign_in(std::string uid = "me", std::string email = "ann@x.io", std::string name = "Ann") {
    cloud::Auth auth;
    auth.session.uid = std::move(uid);
    auth.session.email = std::move(email);
    auth.session.name = std::move(name);
    auth.session.email_verified = true;
    auth.id_token = "token";
    hub.cloud.auth = std::move(auth);
  }
  void share_as(std::string role) { map.cloud = CloudLink{"map1", std::move(role)}; }

  void run(toolkit::Context& ctx) {
    // The app frame's hub step comes first, as in the application, whose toasts go to
    // the open editor.
    if (ticking)
      for (const collab::Note& note : hub.tick(ctx, library, 0))
        if (const auto* t = note.get<collab::Note::Toast>()) {
          told.push_back(t->text);
          editor.toast(ctx, t->text);
        }
    toolkit::testing::RootWindow root;
    result = editor.ui(ctx, {{0, 0}, display}, map, palette, true, false, nullptr, &hub);
    // The frame asks for the sign-out; the app signs out once the editor has gone.
    if (result->action == EditorAction::SignOut) hub.cloud.sign_out();
  }
  bool shown(std::string_view name) const { return h.find(name) != nullptr; }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const Toast& t : editor.toasts()) out.push_back(t.text);
    return out;
  }

  ImVec2 display;
  MindMap map = testing::plan_map();
  Library library;
  bool ticking = false;
  std::vector<std::string> told;  // every toast the hub's ticks handed the frame
  collab::Collab hub;
  Editor editor;
  Palette palette = Palette::light();
  std::optional<FrameResult> result;
  toolkit::testing::Harness h;
};

TEST_F(ShareFrames, SignedOutInAnEmulatorRunOffersSignIn) {
  hub.cloud.endpoints.emulator = true;
  h.settle();
  EXPECT_TRUE(shown("Sign in to share this map and edit it together, live."));
  EXPECT_TRUE(shown("Sign in with Google"));
  EXPECT_TRUE(shown("Test email"));
  EXPECT_TRUE(shown("Sign in as test user"));
  EXPECT_FALSE(shown("Sign out"));
  // Without "@" the button does nothing.
  editor.share.test_email = "ann";
  ASSERT_TRUE(h.click("Sign in as test user"));
  EXPECT_TRUE(hub.cloud.ops.empty());
  // Outside an emulator run there is no test row.
  hub.cloud.endpoints.emulator = false;
  h.settle();
  EXPECT_FALSE(shown("Test email"));
}

TEST_F(ShareFrames, SignedInUnsharedOffersSharingAndSignsOutWithoutAsking) {
  sign_in();
  h.settle();
  EXPECT_TRUE(shown("Share this map"));
  EXPECT_TRUE(shown("Signed in as Ann"));
  // The line and its button's label stand on one line.
  const auto* line = h.find("Signed in as Ann");
  const auto* sign_out = h.find("Sign out");
  ASSERT_TRUE(line && sign_out);
  EXPECT_NEAR(line->rect.center().y, sign_out->rect.center().y, 0.5f);
  ASSERT_TRUE(h.click("Sign out"));
  EXPECT_FALSE(hub.cloud.auth);
  h.settle();
  EXPECT_TRUE(shown("Sign in with Google"));
}

// A paste the user made before "Sign out" is kept like a key typed before it: the
// sign-out waits while the outline is built, and comes in the frame that lands it.
TEST_F(ShareFrames, SignOutWaitsForAPasteOnItsWay) {
  sign_in();
  h.settle();
  auto gate = std::make_shared<testing::Gate>();
  editor.pastes.build = [gate](std::string text, const std::atomic<bool>& cancelled) {
    gate->pass(cancelled);
    return outline_fragment(std::move(text), cancelled);
  };
  std::string outline = "Big\n";
  while (outline.size() <= kPasteAtOnceBytes) outline += "- item\n";
  const std::size_t topics = map.nodes.size();
  editor.selection.primary = map.root;
  h.paste(outline);
  h.settle();
  ASSERT_TRUE(testing::frames_until(h, [&] { return gate->reached(); }));
  ASSERT_TRUE(h.click("Sign out"));
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_TRUE(hub.cloud.auth) << "signed out before the paste landed";
  gate->open();
  ASSERT_TRUE(testing::frames_until(h, [&] { return !hub.cloud.auth; }));
  EXPECT_GT(map.nodes.size(), topics) << "the paste did not land";
}

TEST_F(ShareFrames, HeaderAndLastRowKeepRoomFromTheFrame) {
  struct Case {
    const char* what;
    std::function<void()> set;
    std::vector<std::string_view> last_row;
  };
  const std::vector<Case> cases = {
      {"signed out", [&] { hub.cloud.endpoints.emulator = true; }, {"Test email", "Sign in as test user"}},
      {"not shared", [&] { sign_in(); }, {"Signed in as Ann", "Sign out"}},
      {"shared", [&] { share_as("owner"); }, {"Signed in as Ann", "Sign out"}},
  };
  for (const Case& c : cases) {
    c.set();
    h.settle();
    const ImGuiWindow* panel = ImGui::FindWindowByName("##share-panel");
    ASSERT_NE(panel, nullptr);
    const toolkit::a11y_recorder::Node* glyph = h.find("\uE4D6");
    ASSERT_NE(glyph, nullptr) << c.what;
    // The frame's margin is 4; the header's glyph and the last row keep 8 (the last row
    // a point less where the panel's height is rounded down to whole points).
    EXPECT_GE(glyph->rect.min.x - panel->Pos.x, 8) << c.what;
    for (std::string_view name : c.last_row) {
      const toolkit::a11y_recorder::Node* node = h.find(name);
      ASSERT_NE(node, nullptr) << c.what << ": " << name;
      EXPECT_GE(panel->Pos.y + panel->Size.y - node->rect.max.y, 7) << c.what << ": " << name;
    }
  }
}

// Where the area named `id` lies in the drawing order (later over earlier); -1 when absent.
int drawing_place(const char* id) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.Windows.Size; ++i)
    if (g.Windows[i] == ImGui::FindWindowByName(id)) return i;
  return -1;
}

TEST_F(ShareFrames, ItLiesOverAContextBarShownLater) {
  // The panel is open first; selecting a topic then shows the context bar for the first
  // time, and the bar may stand where the panel is (a scrolled map): the panel's
  // controls must stay on top.
  sign_in();
  share_as("owner");
  editor.selection.primary.reset();
  h.settle();
  ASSERT_EQ(drawing_place("editor-context-bar"), -1);
  ASSERT_TRUE(h.click("Topic: Alpha"));
  h.settle();
  ASSERT_NE(drawing_place("editor-context-bar"), -1);
  EXPECT_GT(drawing_place("##share-panel"), drawing_place("editor-context-bar"));
}

TEST_F(ShareFrames, ToggleStartsAfreshWhileCloseAndEscapeKeep) {
  sign_in();
  share_as("owner");
  const auto with_result = [&] {
    editor.share.sent = Invitation{"bob@x.io", "editor"};
    editor.share.message = "That's you: you already own this map.";
    editor.share.members_asked_at = 1e9;
  };
  with_result();
  h.settle();
  EXPECT_TRUE(shown("Copy invite link"));
  ASSERT_TRUE(h.click("Close sharing"));
  EXPECT_FALSE(editor.share.open);
  EXPECT_TRUE(editor.share.sent && editor.share.message);
  editor.share.open = true;
  h.settle();
  h.key(toolkit::input::Key::Escape);
  h.settle();
  EXPECT_FALSE(editor.share.open);
  EXPECT_TRUE(editor.share.sent && editor.share.message);

  // The toolbar's button, opening or closing, clears the result, the message and the
  // time of the last read.
  ASSERT_TRUE(h.click("Share"));
  EXPECT_TRUE(editor.share.open);
  EXPECT_FALSE(editor.share.sent);
  EXPECT_FALSE(editor.share.message);
  with_result();
  ASSERT_TRUE(h.click("Share"));
  EXPECT_FALSE(editor.share.open);
  EXPECT_FALSE(editor.share.sent || editor.share.message || editor.share.members_asked_at);
}

TEST_F(ShareFrames, BeforeTheFirstAccessListTheBodyWaits) {
  sign_in();
  share_as("owner");
  h.settle();
  EXPECT_TRUE(shown("Loading\u2026"));
  const auto* restricted = h.find("Link: No access");
  ASSERT_TRUE(restricted);
  EXPECT_TRUE(restricted->enabled);
  EXPECT_TRUE(shown("Only the people above can open it."));
  // The list is asked for at once.
  ASSERT_TRUE(editor.share.members_asked_at);
  EXPECT_TRUE(collab::reading_access(hub, "map1"));
}

TEST_F(ShareFrames, InviteFormChecksAndMessages) {
  sign_in();
  share_as("owner");
  hub.access["map1"] = access_of({{"u2", "editor", "Bob", "bob@example.com", ""}}, {}, "none", 0);
  h.settle();
  struct Case {
    std::string typed;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"bob", "Enter a full email address, like name@example.com."},
      {" ANN@x.io ", "That's you: you already own this map."},
      {"Bob@Example.com", "They already have access. Change their role below."},
      {"A/B@x.io", "That address can't be invited: it holds a /, # or $."},
  };
  for (const Case& c : cases) {
    editor.share.invite_email = c.typed;
    ASSERT_TRUE(h.click("Send invite"));
    EXPECT_EQ(editor.share.message, c.message) << c.typed;
    EXPECT_TRUE(shown(*c.message));
    EXPECT_FALSE(editor.share.sending);
  }
  // Before the user's own address is proven, nothing goes out under it.
  hub.cloud.auth->session.email_verified = false;
  editor.share.invite_email = "carl@example.com";
  ASSERT_TRUE(h.click("Send invite"));
  EXPECT_EQ(editor.share.message, std::optional<std::string>("Verify your email address to invite people."));
  EXPECT_FALSE(editor.share.sending);
  EXPECT_FALSE(collab::inviting(hub, "map1"));
  hub.cloud.auth->session.email_verified = true;
  // The field, the role menu and the button stand on one line, of one height (the role
  // menu's text is a little smaller, its box within a point of the field's).
  const auto* field = h.find("Invite email");
  const auto* role = h.find("Invite role");
  const auto* invite = h.find("Send invite");
  ASSERT_TRUE(field && role && invite);
  for (const auto* control : {role, invite}) {
    EXPECT_NEAR(control->rect.min.y, field->rect.min.y, 1) << control->name;
    EXPECT_NEAR(control->rect.max.y, field->rect.max.y, 1) << control->name;
  }
  // Typing removes the message.
  h.click_at(field->rect.center());
  h.type("x");
  h.settle();
  EXPECT_FALSE(editor.share.message);
  // Enter in the field submits.
  editor.share.invite_email = "nope";
  h.key(toolkit::input::Key::Enter);
  h.settle();
  EXPECT_TRUE(editor.share.message);
}

TEST_F(ShareFrames, PeopleRowsForTheOwner) {
  sign_in();
  share_as("owner");
  hub.access["map1"] = access_of(
      {{"me", "owner", "Ann", "ann@x.io", "#111111"},
       {"u2", "editor", "Bob", "bob@x.io", "#222222"},
       {"u3", "viewer", "", "", ""}},
      {{"carl,x,io", "carl@x.io", "viewer", 5}},
      "viewer",
      0);
  cloud::Peer bob;
  bob.uid = "u2";
  bob.color = "#ABCDEF";
  hub.peers["map1"] = {{"p", bob}};
  hub.people_here["map1"] = {{"u2", {"p"}}};
  editor.share.members_asked_at = 1e9;  // no read while the test looks
  h.settle();
  EXPECT_TRUE(shown("Ann (you)"));
  EXPECT_TRUE(shown("\u25CF here now"));
  EXPECT_TRUE(shown("Collaborator"));
  EXPECT_TRUE(shown("Remove Bob"));
  EXPECT_TRUE(shown("Role: Bob"));
  EXPECT_FALSE(shown("Remove Ann"));  // never oneself, never an owner
  EXPECT_TRUE(shown("Invited \u00B7 not joined yet"));
  EXPECT_TRUE(shown("Cancel invite: carl@x.io"));
  EXPECT_TRUE(shown("Anyone with the link can view, once they sign in."));
  // The owner's role label keeps the inset of the "Remove" label beside it, off the
  // panel's edge (frame margin 4, border 1, then the buttons' 6).
  const ImGuiWindow* panel = ImGui::FindWindowByName("##share-panel");
  const toolkit::a11y_recorder::Node* owner = h.find("Owner");
  ASSERT_TRUE(panel && owner);
  EXPECT_GE(panel->Pos.x + panel->Size.x - owner->rect.max.x, 10);

  // The pending row's copy button: the invite message on the clipboard.
  ASSERT_TRUE(h.click("Copy invite link: carl@x.io"));
  EXPECT_EQ(h.clipboard().value,
            invite_message("Plan", collab::Collab::share_link(*map.cloud), "carl@x.io"));
  EXPECT_EQ(toasts().back(), "Invite message copied. Paste it into an email or chat.");

  // A change shows once the server has done it; its control shows at once that it waits
  // for that, and as long as it does. This server cannot be reached, and the writes may
  // have gone out before that showed: nothing is said while their fate is open, neither
  // that they failed or may still happen, nor the transport's words.
  ASSERT_TRUE(h.click("Remove Bob"));
  EXPECT_EQ(hub.access["map1"].members->members.size(), 3u);
  EXPECT_TRUE(shown("Removing\u2026"));
  ASSERT_TRUE(h.click("Cancel invite: carl@x.io"));
  EXPECT_EQ(hub.access["map1"].pending.size(), 1u);
  EXPECT_TRUE(shown("Cancelling\u2026"));
  EXPECT_FALSE(shown("Invited \u00B7 not joined yet"));
  // The first goes unanswered; the second waits for its fate, one at a time.
  const auto unanswered = [&] {
    using State = cloud::Cloud::OwnerWrite::State;
    const auto in = [&](State s) {
      return std::ranges::count_if(hub.cloud.owner_writes, [&](const auto& w) { return w.second.state == s; });
    };
    return hub.cloud.owner_writes.size() == 2 && in(State::Unknown) == 1 && in(State::Waiting) == 1;
  };
  ticking = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until && !unanswered()) h.frame();
  for (int i = 0; i < 3; ++i) h.frame();
  ticking = false;
  ASSERT_TRUE(unanswered());
  EXPECT_TRUE(shown("Removing\u2026"));
  EXPECT_TRUE(shown("Cancelling\u2026"));
  std::ranges::copy(toasts(), std::back_inserter(told));
  EXPECT_EQ(std::ranges::count(told, "Removed Bob."), 0);
  EXPECT_EQ(std::ranges::count(told, "Invitation to carl@x.io cancelled."), 0);
  EXPECT_EQ(std::ranges::count_if(told, [](const std::string& t) { return !t.starts_with("Invite message copied"); }), 0)
      << ::testing::PrintToString(told);
  ASSERT_TRUE(h.click("Role: Collaborator, Not verified"));
  ASSERT_TRUE(h.click("Role: Collaborator, Not verified: Can edit"));
  EXPECT_EQ(std::ranges::find(hub.access["map1"].members->members, "u3", &Member::uid)->role, "viewer");
  EXPECT_TRUE(shown("Changing role\u2026"));
  EXPECT_FALSE(shown("Role: Collaborator, Not verified: Owner"));
  ASSERT_TRUE(h.click("Link: Can edit"));
  EXPECT_EQ(hub.access["map1"].link_role, "viewer");
  EXPECT_TRUE(shown("Saving\u2026"));
  EXPECT_TRUE(shown("Anyone with the link can edit, once they sign in."));
  ASSERT_TRUE(h.click("Copy link"));
  EXPECT_EQ(toasts().back(), "Link copied");
}

// Each thing shows the latest choice about it while that one is on its way, else the
// list as read: never an older choice once a later one was made, also when the later one
// settles first while the older one's fate is still open (its answer held). Table of the
// three kinds of thing, each chosen twice in a row; the later choice is then settled by
// hand, as its answer would.
TEST_F(ShareFrames, AnOlderChoiceIsNeverShownOnceALaterOneWasMade) {
  struct Case {
    const char* what;
    std::vector<std::string> clicks;  // two choices about one thing, in order (a picker: opened, then picked)
    std::string later;                // what the later choice shows while on its way
    std::string older;                // what only the older choice would show
    std::string list;                 // what the list as read shows
  };
  const std::vector<Case> cases = {
      {"the link", {"Link: No access", "Link: Can edit"}, "Anyone with the link can edit, once they sign in.",
       "Only the people above can open it.", "Anyone with the link can view, once they sign in."},
      {"a member", {"Remove Bob", "Role: Bob", "Role: Bob: Can view"}, "Changing role\u2026", "Removing\u2026",
       "Role: Bob"},
      {"an invitation",
       {"Invited role: carl@x.io", "Invited role: carl@x.io: Can edit", "Cancel invite: carl@x.io"},
       "Cancelling\u2026",
       "Changing role\u2026", "Invited \u00B7 not joined yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in();
    share_as("owner");
    hub.access["map1"] = access_of({{"me", "owner", "Ann", "ann@x.io", ""}, {"u2", "editor", "Bob", "bob@x.io", ""}},
                                   {{"carl,x,io", "carl@x.io", "viewer", 5}}, "viewer", 0);
    editor.share.members_asked_at = 1e9;  // no read while the test looks
    h.settle();
    for (const std::string& click : c.clicks) ASSERT_TRUE(h.click(click)) << click;
    h.settle();
    ASSERT_EQ(hub.cloud.owner_writes.size(), 2u);
    EXPECT_TRUE(shown(c.later));
    EXPECT_FALSE(shown(c.older));
    // The later choice settles (its answer came, the list read after shows it... here,
    // as if another copy changed it back) while the older one's fate is still open.
    hub.cloud.owner_writes.erase(std::prev(hub.cloud.owner_writes.end()));
    h.settle();
    EXPECT_FALSE(shown(c.older)) << "the older choice shows again";
    EXPECT_FALSE(shown(c.later));
    EXPECT_TRUE(shown(c.list));
    hub.cloud.owner_writes.clear();
  }
}

TEST_F(ShareFrames, TheRolePickerShowsTheRoleAlone) {
  sign_in();
  share_as("owner");
  hub.access["map1"] = access_of({{"me", "owner", "Ann", "ann@x.io", ""}, {"u2", "editor", "Bob", "", ""}}, {}, "none", 0);
  editor.share.members_asked_at = 1e9;
  // With the system's fonts, as the application has them, any mark written in the text
  // would be painted too.
  h.ctx().text().load_system_fonts_now();
  h.settle();
  const auto* picker = h.find("Role: Bob, Not verified");
  ASSERT_NE(picker, nullptr);
  // The glyphs painted in the picker, in the text colour, are those of "Can edit" alone.
  const std::size_t painted = testing::vertices_in(picker->rect, {palette.text});
  TextFormat format;
  format.family = std::string(toolkit::fonts::kProportional);
  format.size = 12.5f;
  const GalleyPtr label = h.ctx().text().layout("Can edit", format);
  EXPECT_EQ(painted, 4 * h.ctx().text().quads(*label).size());
}

TEST_F(ShareFrames, ALongNameIsCutBeforeHereNow) {
  sign_in();
  share_as("owner");
  const std::string name = "bartholomew.share.nzqslds8hs.longer";
  const std::string pending = "bartholomew.invite.ygzhwdaccn.longer@example.com";
  hub.access["map1"] = access_of(
      {{"me", "owner", "Ann", "ann@x.io", ""}, {"u2", "editor", name, name + "@example.com", ""}},
      {{"k1", pending, "editor", 1}},
      "none",
      0);
  cloud::Peer peer;
  peer.uid = "u2";
  peer.color = "#ABCDEF";
  hub.peers["map1"] = {{"p", peer}};
  hub.people_here["map1"] = {{"u2", {"p"}}};
  editor.share.members_asked_at = 1e9;  // no read while the test looks
  h.settle();
  const toolkit::a11y_recorder::Node* here = h.find("\u25CF here now");
  const toolkit::a11y_recorder::Node* role = h.find("Role: " + name);
  ASSERT_NE(here, nullptr);
  ASSERT_NE(role, nullptr);
  // Whole, and left of the row's controls.
  EXPECT_LE(here->rect.max.x, role->rect.min.x);
  // The name, its address and the invited address end in "…" before what stands right
  // of them, instead of being cut off mid-letter there.
  const auto cut_label = [&](const std::string& whole) -> const toolkit::a11y_recorder::Node* {
    for (const toolkit::a11y_recorder::Node& n : h.ctx().a11y().nodes())
      if (n.name.size() > 3 && n.name.ends_with("\u2026") && whole.starts_with(n.name.substr(0, n.name.size() - 3)))
        return &n;
    return nullptr;
  };
  EXPECT_EQ(h.find(name), nullptr) << "the name fits: the case shows nothing";
  const toolkit::a11y_recorder::Node* label = cut_label(name);
  ASSERT_NE(label, nullptr);
  EXPECT_LE(label->rect.max.x, here->rect.min.x);
  const toolkit::a11y_recorder::Node* address = cut_label(name + "@example.com");
  ASSERT_NE(address, nullptr);
  EXPECT_LE(address->rect.max.x, role->rect.min.x);
  const toolkit::a11y_recorder::Node* invited = cut_label(pending);
  const toolkit::a11y_recorder::Node* cancel = h.find("Cancel invite: " + pending);
  ASSERT_NE(invited, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_LE(invited->rect.max.x, cancel->rect.min.x);
}

// A member whose people record names an address it does not say was proven (one stored
// before the rules took proven addresses only) holds none: the row shows no address, and
// an invitation to that address goes out instead of being refused.
TEST_F(ShareFrames, AnUnprovenAddressIsNoMembers) {
  sign_in();
  share_as("owner");
  const json::Value members = json::parse(R"({"me":"owner","u2":"editor"})").value();
  const json::Value people = json::parse(R"({
      "me":{"name":"Ann","email":"ann@x.io","color":"#111111","verified":true},
      "u2":{"name":"Zed","email":"zi@x.io","color":"#222222"}})").value();
  hub.access["map1"] = access_of(cloud::client::members_in(members, people), {}, "none", 0);
  editor.share.members_asked_at = 1e9;  // no read while the test looks
  h.settle();
  EXPECT_TRUE(shown("Remove Zed, Not verified"));
  EXPECT_FALSE(shown("zi@x.io"));
  editor.share.invite_email = "zi@x.io";
  ASSERT_TRUE(h.click("Send invite"));
  EXPECT_FALSE(editor.share.message);
  EXPECT_TRUE(editor.share.sending);
}

// Keys go to the focused control or nowhere: while its invitation is on its way the Invite
// field takes no input, yet a press on it takes the keyboard focus, so what is typed there
// (letters, Space, Backspace, Delete, Enter, Ctrl+Z) reaches neither the field nor the map
// behind it, whose selected topic would take typing as a rename.
TEST_F(ShareFrames, KeysTypedIntoTheInviteFieldWhileItWaitsLeaveTheMapAlone) {
  using toolkit::input::Key;
  sign_in();
  share_as("owner");
  hub.access["map1"] = access_of({}, {}, "none", 0);
  editor.share.members_asked_at = 1e9;  // no read while the test looks
  editor.selection.primary = map.root;
  editor.share.invite_email = "bob@example.com";
  h.settle();
  ASSERT_TRUE(h.click("Send invite"));
  h.settle();
  ASSERT_TRUE(editor.share.sending);
  ASSERT_TRUE(shown("Inviting\u2026"));
  const MindMap before = map;
  const auto* field = h.find("Invite email");
  ASSERT_TRUE(field);
  h.click_at(field->rect.center());
  h.settle();
  EXPECT_TRUE(h.ctx().text_field_focused()) << "the waiting field took the press's focus";
  h.type("carl");
  for (const Key key : {Key::Space, Key::Backspace, Key::Delete, Key::Enter}) {
    h.key(key);
    h.settle();
  }
  h.key(Key::Z, toolkit::input::Modifiers::cmd());
  h.type("x");
  h.settle();
  EXPECT_EQ(map, before);
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_EQ(editor.selection.primary, map.root);
  EXPECT_EQ(editor.share.invite_email, "bob@example.com");
  EXPECT_TRUE(editor.share.sending);
  EXPECT_TRUE(h.ctx().text_field_focused()) << "the field kept the focus";
}

TEST_F(ShareFrames, NonOwnerSeesLabelsAndStillCopiesTheLink) {
  sign_in();
  share_as("editor");
  hub.access["map1"] = access_of({}, {}, "none", 0);  // no members: the user alone
  editor.share.members_asked_at = 1e9;
  h.settle();
  EXPECT_FALSE(shown("Invite email"));
  EXPECT_TRUE(shown("Ann (you)"));
  EXPECT_TRUE(shown("Can edit"));
  for (const char* name : {"Link: No access", "Link: Can view", "Link: Can edit"}) {
    const auto* node = h.find(name);
    ASSERT_TRUE(node) << name;
    EXPECT_FALSE(node->enabled) << name;
  }
  ASSERT_TRUE(h.click("Copy link"));
  EXPECT_EQ(h.clipboard().value, collab::Collab::share_link(*map.cloud));
  EXPECT_EQ(toasts().back(), "Link copied. Only people with access can open it.");
}

TEST_F(ShareFrames, AConfirmedInvitationShowsItsResult) {
  sign_in();
  share_as("owner");
  hub.access["map1"] = access_of();
  editor.share.members_asked_at = 1e9;
  editor.share.invite_email = " Bob@Example.COM ";
  editor.share.sending = Invitation{"bob@example.com", "editor"};
  hub.sent_invite = std::pair{std::string("map1"), std::string("bob@example.com")};
  h.settle();
  EXPECT_FALSE(editor.share.sending);
  EXPECT_EQ(editor.share.sent, (Invitation{"bob@example.com", "editor"}));
  EXPECT_TRUE(editor.share.invite_email.empty());
  EXPECT_TRUE(shown("\uE182  Invited bob@example.com as an editor."));
  // Its box is the accent at 12 % strength, handed to ImGui straight (the colour whole,
  // the alpha scaled), which shows light, not the grey of a premultiplied number.
  const ImU32 tint = palette::at(palette.accent, 0.12f);
  std::size_t tinted = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) tinted += v.col == tint;
  EXPECT_GT(tinted, 0u);
  EXPECT_EQ(palette::red(tint), palette::red(palette.accent));

  // Refused: no confirmation arrives; the text stays and no box shows.
  editor.share.sent.reset();
  editor.share.invite_email = "carl@example.com";
  editor.share.sending = Invitation{"carl@example.com", "viewer"};
  h.settle();
  EXPECT_FALSE(editor.share.sending);
  EXPECT_FALSE(editor.share.sent);
  EXPECT_EQ(editor.share.invite_email, "carl@example.com");
}

// A window as small as the app allows (760 x 520).
class ShareSmallWindow : public ShareFrames {
 protected:
  ShareSmallWindow() : ShareFrames(closed(), {760, 520}) {}
};

TEST_F(ShareSmallWindow, TheBodyScrollsSoEveryControlStaysReachable) {
  // The owner's panel right after an invitation: with the result box it is taller than
  // the room under its anchor.
  sign_in();
  share_as("owner");
  hub.access["map1"] =
      access_of({{"me", "owner", "Ann", "ann@x.io", ""}, {"u2", "editor", "Bob", "bob@example.com", ""}});
  editor.share.members_asked_at = 1e9;
  editor.share.sent = Invitation{"bob@example.com", "editor"};
  h.settle();
  const ImGuiWindow* panel = ImGui::FindWindowByName("##share-panel");
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(shown("\uE182  Invited bob@example.com as an editor."));
  // The panel ends inside the window, and the footer starts out below its visible part.
  EXPECT_LE(panel->Pos.y + panel->Size.y, display.y);
  const auto inside = [&](std::string_view name) {
    const toolkit::a11y_recorder::Node* node = h.find(name);
    return node && node->rect.min.y >= panel->Pos.y && node->rect.max.y <= panel->Pos.y + panel->Size.y &&
           node->rect.max.y <= display.y;
  };
  ASSERT_FALSE(inside("Sign out"));
  // The wheel over the panel scrolls its body, not the map.
  const ImVec2 pan = editor.view.pan;
  h.move({panel->Pos.x + panel->Size.x / 2, panel->Pos.y + panel->Size.y / 2});
  for (int i = 0; i < 20 && !inside("Sign out"); ++i) {
    h.scroll({0, -1});
    h.settle();
  }
  EXPECT_EQ(editor.view.pan.y, pan.y);
  ASSERT_TRUE(inside("Copy link"));
  ASSERT_TRUE(inside("Sign out"));
  EXPECT_LE(panel->Pos.y + panel->Size.y, display.y);
  // Both work where they now are.
  ASSERT_TRUE(h.click("Copy link"));
  EXPECT_EQ(h.clipboard().value, collab::Collab::share_link(*map.cloud));
  ASSERT_TRUE(h.click("Sign out"));
  EXPECT_FALSE(hub.cloud.auth);
}

// [SECTION] Against the emulators

// A new account with an address of its own named after `tag`, signed up at the identity
// emulator and its address marked verified in the session and token (verify_email), as
// sharing and invitations ask of a user.
cloud::Auth marked_verified(const std::string& tag) {
  cloud::Auth a = cloud::testing::sign_up(cloud::testing::unique_email(tag));
  cloud::testing::verify_email(a);
  return a;
}

class ShareEmulator : public ShareFrames {
 protected:
  ShareEmulator() : ShareFrames(cloud::testing::emulator_host() ? cloud::testing::emulator_endpoints() : closed()) {}
  ShareEmulator(cloud::Endpoints endpoints, double timeout) : ShareFrames(std::move(endpoints), {1280, 820}, timeout) {}
  // Polls the hub as the app frame does, frame by frame, until `done` or time is up.
  template <class Done>
  bool frames_until(Done&& done, double seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ticking = true;
    while (std::chrono::steady_clock::now() < until) {
      h.frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(ShareEmulator, TestSignInTrimsTheAddressAndNamesTheUser) {
  VORNALITH_NEED_EMULATORS();
  const std::string email = cloud::testing::unique_email("ann");
  editor.share.test_email = "  " + email + " ";
  h.settle();
  ASSERT_TRUE(h.click("Sign in as test user"));
  ASSERT_TRUE(frames_until([&] { return hub.cloud.auth && !hub.cloud.auth->id_token.empty(); }));
  EXPECT_EQ(hub.cloud.auth->session.email, email);
  EXPECT_EQ(hub.cloud.auth->session.name, email.substr(0, email.find('@')));
}

TEST_F(ShareEmulator, ShareThisMapWritesTheMapInOnePatch) {
  VORNALITH_NEED_EMULATORS();
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
  hub.cloud.auth = marked_verified("sharer");
  const std::string token = hub.cloud.auth->id_token;
  // The library's own copy gets the link when the share succeeds.
  library.maps.push_back(map);
  h.settle();
  ASSERT_TRUE(h.click("Share this map"));
  ticking = true;
  ASSERT_TRUE(frames_until([&] { return library.maps[0].cloud.has_value(); }));
  const std::string id = library.maps[0].cloud->id;
  EXPECT_EQ(library.maps[0].cloud->role, "owner");
  const auto read = [&](const std::string& path) { return cloud::testing::run_ok(cloud::rtdb::get(e, path, token)).json(); };
  const json::Value meta = read("maps/" + id + "/meta");
  EXPECT_EQ(meta["linkRole"], json::Value("none"));
  EXPECT_EQ(meta["title"], json::Value("Plan"));
  EXPECT_EQ(meta["owner"], json::Value(hub.cloud.auth->session.uid));
  EXPECT_EQ(meta["created"], meta["modified"]);
  ASSERT_TRUE(meta["created"].as_i64() || meta["created"].as_u64());
  // In seconds since 1970, not milliseconds: any time from 2001 to 2286 has 10 digits in
  // seconds (13 in milliseconds).
  EXPECT_GE(meta["created"].as_u64().value_or(0), 1'000'000'000u);
  EXPECT_LT(meta["created"].as_u64().value_or(0), 10'000'000'000u);
  EXPECT_EQ(read("maps/" + id + "/members/" + hub.cloud.auth->session.uid), json::Value("owner"));
  // The document tree: each entry nested by its key, with its value and stamp.
  const json::Value title = read("maps/" + id + "/doc/m/title");
  EXPECT_EQ(title["v"], json::Value("Plan"));
  EXPECT_TRUE(title["c"].as_array());
  EXPECT_EQ(read("maps/" + id + "/doc/n/0/text")["v"], json::Value("Plan"));
}

TEST_F(ShareEmulator, TheBodysWritesReachTheServer) {
  VORNALITH_NEED_EMULATORS();
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
  hub.cloud.auth = marked_verified("owner");
  const std::string owner = hub.cloud.auth->session.uid;
  const std::string token = hub.cloud.auth->id_token;
  // A guest with access, and a pending invitation.
  cloud::Auth guest = marked_verified("guest");
  const std::string cloud_map = cloud::random_id(20);
  const std::string invited = cloud::testing::unique_email("invited");
  const std::string key = cloud::auth::email_key(invited);
  ASSERT_EQ(cloud::testing::run_ok(cloud::client::share_request(e, token, cloud_map, owner, "Plan", 1700000000,
                                                                hub.cloud.profile(),
                                                                {{"n/0/text", Entry{"Root", Stamp{1, 7}}}}))
                .status,
            200);
  ASSERT_EQ(cloud::testing::run_ok(cloud::rtdb::put(e, "maps/" + cloud_map + "/members/" + guest.session.uid, token,
                                                    json::Value("editor")))
                .status,
            200);
  ASSERT_EQ(cloud::testing::run_ok(cloud::client::invite_request(e, token, cloud_map, invited, "viewer", "Plan", "Owner",
                                                                 hub.cloud.auth->session.email,
                                                                 cloud::client::new_marker()))
                .status,
            200);
  map.cloud = CloudLink{cloud_map, "owner"};
  const auto read = [&](const std::string& path) { return cloud::testing::run_ok(cloud::rtdb::get(e, path, token)).json(); };

  // The panel reads the list at once.
  ASSERT_TRUE(frames_until([&] {
    const auto it = hub.access.find(cloud_map);
    return it != hub.access.end() && it->second.members && it->second.members->members.size() == 2 &&
           it->second.pending.size() == 1;
  }));
  h.settle();
  const std::string guest_title = "Collaborator";  // no people record of the guest yet
  const std::string guest_label = guest_title + ", Not verified";
  ASSERT_TRUE(h.click("Role: " + guest_label));
  ASSERT_TRUE(h.click("Role: " + guest_label + ": Can view"));
  ASSERT_TRUE(h.click("Invited role: " + invited));
  ASSERT_TRUE(h.click("Invited role: " + invited + ": Can edit"));
  ASSERT_TRUE(h.click("Link: Can view"));
  ASSERT_TRUE(frames_until([&] { return hub.cloud.ops.empty(); }));
  EXPECT_EQ(read("maps/" + cloud_map + "/members/" + guest.session.uid), json::Value("viewer"));
  EXPECT_EQ(read("pending/" + cloud_map + "/" + key + "/role"), json::Value("editor"));
  EXPECT_EQ(read("maps/" + cloud_map + "/meta/linkRole"), json::Value("viewer"));

  h.settle();
  ASSERT_TRUE(h.click("Cancel invite: " + invited));
  ASSERT_TRUE(h.click("Remove " + guest_label));
  ASSERT_TRUE(frames_until([&] { return hub.cloud.ops.empty(); }));
  EXPECT_TRUE(read("pending/" + cloud_map + "/" + key).is_null());
  EXPECT_TRUE(read("maps/" + cloud_map + "/members/" + guest.session.uid).is_null());
  // Said once the server has done them.
  EXPECT_EQ(std::ranges::count(told, "Invitation to " + invited + " cancelled."), 1);
  EXPECT_EQ(std::ranges::count(told, "Removed " + guest_title + "."), 1);
  // The server's list replaced the optimistic one and agrees.
  ASSERT_TRUE(frames_until([&] {
    const auto& a = hub.access[cloud_map];
    return a.members && a.members->members.size() == 1 && a.pending.empty() && a.link_role == "viewer";
  }));
}

// Against the shipped rules: a stranger who knows the map id has taken, with an
// invitation to a map of its own, the marker older clients derived from the id. The
// owner's Invite still goes through (the app draws a marker of its own) and shows its
// result and its pending row. An invitation the server refuses (to a map that is not in
// the cloud) keeps the address in the field and says why in the panel.
TEST_F(ShareEmulator, AnInvitationGoesThroughATakenMarkerAndARefusalIsSaid) {
  VORNALITH_NEED_EMULATORS();
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
  hub.cloud.auth = marked_verified("owner");
  const std::string token = hub.cloud.auth->id_token;
  cloud::Auth stranger = marked_verified("stranger");
  const std::string cloud_map = cloud::random_id(20), theirs = cloud::random_id(20);
  const std::string invited = cloud::testing::unique_email("zed");
  for (const auto& [m, who] : {std::pair{cloud_map, &*hub.cloud.auth}, std::pair{theirs, &stranger}}) {
    json::Object profile;
    profile.insert_or_assign("color", json::Value("#4C6EF5"));
    profile.insert_or_assign("email", json::Value(who->session.email));
    profile.insert_or_assign("name", json::Value("Someone"));
    ASSERT_EQ(cloud::testing::run_ok(cloud::client::share_request(e, who->id_token, m, who->session.uid, "Plan",
                                                                  1700000000, json::Value(std::move(profile)),
                                                                  {{"n/0/text", Entry{"Root", Stamp{1, 7}}}}))
                  .status,
              200);
  }
  ASSERT_EQ(cloud::testing::run_ok(cloud::client::invite_request(e, stranger.id_token, theirs, invited, "viewer", "Mine",
                                                                 "S", stranger.session.email,
                                                                 cloud::client::waiting_id(cloud_map)))
                .status,
            200);
  map.cloud = CloudLink{cloud_map, "owner"};
  ASSERT_TRUE(frames_until([&] { return hub.access.contains(cloud_map); }));
  editor.share.invite_email = invited;
  h.settle();
  ASSERT_TRUE(h.click("Send invite"));
  ASSERT_TRUE(frames_until([&] { return shown("\uE182  Invited " + invited + " as an editor."); }));
  ASSERT_TRUE(frames_until([&] { return shown("Cancel invite: " + invited); }));
  EXPECT_EQ(cloud::testing::run_ok(cloud::rtdb::get(e, "pending/" + cloud_map + "/" + cloud::auth::email_key(invited) +
                                                            "/role",
                                                        token))
                .json(),
            json::Value("editor"));
  EXPECT_FALSE(editor.share.message);

  // Refused: a map the cloud does not hold, whose owner the user therefore is not.
  map.cloud = CloudLink{cloud::random_id(20), "owner"};
  const std::string other = cloud::testing::unique_email("yan");
  editor.share.invite_email = other;
  h.settle();
  ASSERT_TRUE(h.click("Send invite"));
  ASSERT_TRUE(frames_until([&] { return !editor.share.sending && editor.share.message.has_value(); }));
  // Said in the panel's words, not the server's.
  EXPECT_EQ(*editor.share.message, "The invitation to " + other + " wasn't sent. Try again.");
  EXPECT_TRUE(shown("The invitation to " + other + " wasn't sent. Try again."));
  EXPECT_EQ(editor.share.invite_email, other);
  EXPECT_FALSE(editor.share.sent);
}

// The owner's cloud reached through a forwarder that can leave a request unread, with a
// short time limit on each request, so that an invitation can go unanswered and still
// land afterwards.
struct StallingNet {
  StallingNet()
      : net(vornalith::testing::fresh_loopback_host(),
            {cloud::config::kIdentityPort, cloud::config::kDatabasePort, cloud::config::kFirestorePort,
             cloud::config::kStoragePort},
            cloud::testing::emulator_host().value_or("127.0.0.1")) {}
  vornalith::testing::Forwarder net;
};

constexpr double kShortTimeout = 3.0;

class ShareStalled : protected StallingNet, public ShareEmulator {
 protected:
  ShareStalled()
      : ShareEmulator(cloud::testing::emulator_host() ? cloud::Endpoints::emulators(net.host()) : closed(),
                      kShortTimeout) {}
};

// An invitation whose request got no answer is neither said to have failed nor to be
// unknown: the request may have reached the server and be written later. The form shows
// that it is inviting for as long as its fate is open, keeps the address, and shows the
// invitation as sent, with its row, once it lands.
TEST_F(ShareStalled, AnUnansweredInvitationWaitsInItsFormAndShowsOnceItLands) {
  VORNALITH_NEED_EMULATORS();
  ASSERT_TRUE(net.ok());
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
  hub.cloud.auth = marked_verified("owner");
  const std::string token = hub.cloud.auth->id_token;
  const std::string cloud_map = cloud::random_id(20);
  ASSERT_EQ(cloud::testing::run_ok(cloud::client::share_request(e, token, cloud_map, hub.cloud.auth->session.uid, "Plan",
                                                                1700000000, hub.cloud.profile(),
                                                                {{"n/0/text", Entry{"Root", Stamp{1, 7}}}}))
                .status,
            200);
  map.cloud = CloudLink{cloud_map, "owner"};
  ASSERT_TRUE(frames_until([&] { return hub.access.contains(cloud_map); }));
  const std::string invited = cloud::testing::unique_email("late");
  const std::string pending = "pending/" + cloud_map + "/" + cloud::auth::email_key(invited);

  net.stall();
  editor.share.invite_email = invited;
  h.settle();
  ASSERT_TRUE(h.click("Send invite"));
  EXPECT_TRUE(shown("Inviting\u2026"));
  ASSERT_TRUE(frames_until([&] {
    return !hub.cloud.owner_writes.empty() &&
           hub.cloud.owner_writes.begin()->second.state == cloud::Cloud::OwnerWrite::State::Unknown;
  }));
  h.settle();
  EXPECT_TRUE(editor.share.sending);
  EXPECT_TRUE(shown("Inviting\u2026"));
  EXPECT_FALSE(editor.share.message);
  const auto open_or_raw = [&] {
    return std::ranges::count_if(told, [](const std::string& t) {
      return t.starts_with("Couldn't") || t.find("may still") != std::string::npos;
    });
  };
  EXPECT_EQ(open_or_raw(), 0) << ::testing::PrintToString(told);
  EXPECT_EQ(editor.share.invite_email, invited);
  EXPECT_FALSE(editor.share.sent);
  // Not written yet: the request waits, unread, at the forwarder.
  EXPECT_TRUE(cloud::testing::run_ok(cloud::rtdb::get(e, pending, token)).json().is_null());

  net.resume();
  ASSERT_TRUE(frames_until([&] { return shown("Cancel invite: " + invited); }, 60));
  EXPECT_FALSE(cloud::testing::run_ok(cloud::rtdb::get(e, pending, token)).json().is_null());
  ASSERT_TRUE(frames_until([&] { return shown("\uE182  Invited " + invited + " as an editor."); }));
  EXPECT_FALSE(editor.share.message);
  EXPECT_EQ(open_or_raw(), 0) << ::testing::PrintToString(told);
  EXPECT_TRUE(editor.share.invite_email.empty());
}

// [SECTION] Members shown by what is proven

// A name is the member's own text: written as an address, or as another member's name,
// it never makes two rows read alike, and only a proven address shows as an address.
TEST(ShareRules, MemberRowsNeverReadAlike) {
  const std::vector<Member> members = {
      {"me", "owner", "Ann", "ann@x.io", ""},
      {"u2", "editor", "", "zi@x.com", ""},             // the proven holder, nameless
      {"u3", "editor", "zi@x.com", "", ""},             // a name that passes for the address
      {"u4", "editor", "Sam", "sam@x.io", ""},          // a proven Sam...
      {"u5", "viewer", "Sam", "", ""},                  // ...and an unproven one
      {"u6aaaaaa", "viewer", "Lee", "", ""},            // two unproven alike, in any case
      {"u7bbbbbb", "viewer", "lee", "", ""},
      {"u8", "viewer", "boss@corp.com", "x@y.io", ""},  // proven, but not that address
      {"u9", "viewer", "@", "", ""},
      {"u10", "viewer", "Zed", "", ""},                 // alone, and still unproven
      {"u11", "viewer", "\u200BKim\u200F", "", ""},     // invisible characters go
      {"u12", "viewer", "kim\uFF20x.com", "", ""},       // a look-alike "@" is an "@"
  };
  const std::string nv(kNotVerified);
  const std::vector<MemberText> want = {
      {"Ann", "ann@x.io", "Ann"},
      {"zi@x.com", "", "zi@x.com"},
      {"zi", nv, "zi, " + nv},
      {"Sam", "sam@x.io", "Sam, sam@x.io"},
      {"Sam", nv, "Sam, " + nv},
      {"Lee", nv + " \u00B7 account u6aaaa", "Lee, " + nv + " \u00B7 account u6aaaa"},
      {"lee", nv + " \u00B7 account u7bbbb", "lee, " + nv + " \u00B7 account u7bbbb"},
      {"boss", "x@y.io", "boss, x@y.io"},
      {"Collaborator", nv, "Collaborator, " + nv},
      {"Zed", nv, "Zed, " + nv},
      {"Kim", nv + " \u00B7 account u11", "Kim, " + nv + " \u00B7 account u11"},
      {"kim", nv + " \u00B7 account u12", "kim, " + nv + " \u00B7 account u12"},
  };
  const std::vector<MemberText> got = member_texts(members);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << members[i].uid;
  std::set<std::string> spoken, rows;
  for (const MemberText& t : got) {
    spoken.insert(unicode::to_lower(t.spoken));
    rows.insert(unicode::to_lower(t.title + "\n" + t.detail));
  }
  EXPECT_EQ(spoken.size(), got.size());
  EXPECT_EQ(rows.size(), got.size());
}

// Someone who joined by the link named himself with the invitee's address: beside the
// holder who proved it, his row reads otherwise, marked unproven, and its controls are
// named otherwise; the address shows on the holder's row alone.
TEST_F(ShareFrames, AnImpostorsAddressLikeNameDoesNotPassForTheHolder) {
  sign_in();
  share_as("owner");
  const std::string address = "zi.real@x.com";
  hub.access["map1"] = access_of({{"me", "owner", "Ann", "ann@x.io", ""},
                                       {"u2", "editor", address, address, ""},
                                       {"u3", "editor", address, "", ""}},
                                      {},
                                      "none",
                                      0);
  editor.share.members_asked_at = 1e9;  // no read while the test looks
  h.settle();
  const auto count = [&](const std::string& name) {
    return std::ranges::count_if(h.ctx().a11y().nodes(),
                                 [&](const toolkit::a11y_recorder::Node& n) { return n.name == name; });
  };
  EXPECT_EQ(count(address), 1);
  EXPECT_EQ(count(std::string(kNotVerified)), 1);
  EXPECT_EQ(count("Remove " + address), 1);
  EXPECT_EQ(count("Role: " + address), 1);
  const std::string impostor = "zi.real, " + std::string(kNotVerified);
  EXPECT_EQ(count("Remove " + impostor), 1);
  EXPECT_EQ(count("Role: " + impostor), 1);
  // No other text of the rows holds an address.
  for (const toolkit::a11y_recorder::Node& n : h.ctx().a11y().nodes())
    if (n.name.find("@x.com") != std::string::npos)
      EXPECT_TRUE(n.name == address || n.name.ends_with(" " + address)) << n.name;
  // Alone, before the holder joins, the impostor's row reads as no address either.
  hub.access["map1"] = access_of(
      {{"me", "owner", "Ann", "ann@x.io", ""}, {"u3", "editor", address, "", ""}}, {}, "none", 0);
  h.settle();
  EXPECT_EQ(count(address), 0);
  EXPECT_EQ(count("Remove " + impostor), 1);
}

// Three people who joined by the link name themselves as a proven member is named: with
// a Cyrillic "а", with a zero-width space, after a right-to-left mark; two more write the
// address with a fullwidth or a small "@". No row shows or speaks an invisible character
// or a look-alike "@"; each unproven row is marked, so that none reads, or is spoken, as
// the proven member's; and no two controls share a name.
TEST_F(ShareFrames, LookAlikeNamesAreMarkedAndSpokenApartFromTheProvenOne) {
  sign_in();
  share_as("owner");
  const std::string proven = "yan.li@x.com";
  const std::vector<Member> members = {{"me", "owner", "Ann", "ann@x.io", ""},
                                       {"u1", "editor", "Yan", proven, ""},
                                       {"u2", "viewer", "Y\u0430n", "", ""},
                                       {"u3", "viewer", "Y\u200Ban", "", ""},
                                       {"u4", "viewer", "\u200FYan", "", ""},
                                       {"u5", "viewer", "yan.li\uFF20x.com", "", ""},
                                       {"u6", "viewer", "yan.li\uFE6Bx.com", "", ""}};
  hub.access["map1"] = access_of(members);
  editor.share.members_asked_at = 1e9;  // no read while the test looks
  h.settle();
  const auto& nodes = h.ctx().a11y().nodes();
  const auto named = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const toolkit::a11y_recorder::Node& n : nodes)
      if (n.name.starts_with(prefix)) out.push_back(n.name);
    return out;
  };
  for (const toolkit::a11y_recorder::Node& n : nodes)
    for (const std::string_view hidden : {"\u200B", "\u200F", "\uFF20", "\uFE6B"})
      EXPECT_EQ(n.name.find(hidden), std::string::npos) << n.name;
  // The five unproven rows are marked; the proven one shows its address.
  EXPECT_EQ(named(std::string(kNotVerified)).size(), 5u);
  EXPECT_EQ(named(proven).size(), 1u);
  // The Cyrillic look-alike cannot be normalised away: its mark tells it apart.
  EXPECT_EQ(named("Remove Y\u0430n, " + std::string(kNotVerified)).size(), 1u);
  const std::vector<std::string> removes = named("Remove ");
  const std::vector<std::string> roles = named("Role: ");
  ASSERT_EQ(removes.size(), members.size() - 1);
  ASSERT_EQ(roles.size(), members.size() - 1);
  EXPECT_EQ(std::set<std::string>(removes.begin(), removes.end()).size(), removes.size());
  EXPECT_EQ(std::set<std::string>(roles.begin(), roles.end()).size(), roles.size());
  // Only the proven member's controls are spoken without the mark.
  const auto unmarked = std::ranges::count_if(
      removes, [](const std::string& n) { return n.find(kNotVerified) == std::string::npos; });
  EXPECT_EQ(unmarked, 1);
  EXPECT_EQ(std::ranges::count(removes, "Remove Yan, " + proven), 1);
  // The names written as addresses are cut at their "@", and none shows an address.
  EXPECT_EQ(std::ranges::count_if(removes, [](const std::string& n) { return n.starts_with("Remove yan.li, "); }),
            2);
}

// Fifteen thousand people who joined by the link: a frame lays out the rows in the
// panel's view, not every row, and the list still scrolls to its last row.
TEST_F(ShareFrames, ALongPeopleListLaysOutTheRowsInView) {
  sign_in();
  share_as("owner");
  std::vector<Member> members;
  members.push_back({"me", "owner", "Ann", "ann@x.io", ""});
  constexpr int kGuests = 15'000;
  const auto guest = [](int i) {
    std::string n = std::to_string(i);
    return "Guest " + std::string(5 - n.size(), '0') + n;
  };
  for (int i = 0; i < kGuests; ++i) members.push_back({"g" + std::to_string(i), "viewer", guest(i), "", ""});
  hub.access["map1"] = access_of(std::move(members));
  editor.share.members_asked_at = 1e9;  // no read while the test looks
  h.settle();
  const auto rows = [&] {
    return std::ranges::count_if(h.ctx().a11y().nodes(), [](const toolkit::a11y_recorder::Node& n) {
      return n.name.starts_with("Remove Guest ");
    });
  };
  EXPECT_GT(rows(), 0);
  EXPECT_LT(rows(), 100);
  // The panel lays out the list the hub took as it was made, in its order with its texts:
  // no copy, no ordering or naming of its own.
  EXPECT_EQ(editor.share.people.list.get(), hub.access["map1"].members.get());
  EXPECT_TRUE(shown("Remove " + guest(0) + ", Not verified"));
  EXPECT_FALSE(shown("Remove " + guest(kGuests - 1) + ", Not verified"));
  ImGuiWindow* panel = ImGui::FindWindowByName("##share-panel");
  ASSERT_NE(panel, nullptr);
  ImGui::SetScrollY(panel, panel->ScrollMax.y);
  h.settle();
  EXPECT_TRUE(shown("Remove " + guest(kGuests - 1) + ", Not verified"));
  EXPECT_FALSE(shown("Remove " + guest(0) + ", Not verified"));
  EXPECT_LT(rows(), 100);
  // What follows the list is reached too.
  EXPECT_TRUE(shown("Copy link"));
}

}  // namespace
}  // namespace vornalith::editor::share
