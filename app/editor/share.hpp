// The share panel of a map: its state, held by the editor, and the panel with what it
// shows in each state.
//
//   state                          body
//   signed out                     why to sign in, the Google button, and with the local
//                                  emulators a test sign-in row; no footer
//   signed in, map not shared      why sharing, "Share this map"; the footer
//   signed in, map shared          the invite form (owner only) with the last result,
//                                  the people with access and pending invitations, the
//                                  general (link) access and Copy link; the footer
//
// The panel floats at the top right of the editor (16 points in, 68 down) in the common
// panel frame. The toolbar's Share button toggles it and starts it afresh (access list
// read at once, result and message gone); the × and Escape close it keeping everything.
// While a shared map's panel is open its access list is read again every 4 s, and every
// second while one of the owner's choices waits for its fate.
// Changes of members, invitations and link access show once the server has done them,
// with the list read after each answer. For each thing (the link, a member, an
// invitation) the control shows the latest choice about it while that one is on its way
// (for a choice the server took, until the list read after it shows it) with a turning
// mark and what is being done ("Removing…"), else the list as read: never an older
// choice once a later one was made. A pick on it is sent even when it is the one the
// list shows, so that the owner's later choice is the one that stands. Each choice ends
// in one word: done ("Removed …", "Invitation to … cancelled.", the invitation's box, or
// the list alone), not done in the panel's words ("… wasn't cancelled. Try again."),
// offered only when trying again undoes nothing chosen later, "… was changed meanwhile."
// when another copy of the app changed it, or nothing when a later choice overtook it;
// never the transport's words.
// A cancel or removal of the address in the invitation's box takes the box away.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cloud/people.hpp"
#include "app/cloud/records.hpp"
#include "core/model.hpp"

namespace vornalith::collab {
class Collab;
}

namespace vornalith::editor {

class Editor;
struct Frame;

namespace share {

// An invitation as the form sent it.
struct Invitation {
  std::string email;
  std::string role;  // "editor" or "viewer"
  friend bool operator==(const Invitation&, const Invitation&) = default;
};

// How one member's row reads (made with the list, where it was read: cloud/people.hpp).
using cloud::MemberText;
// The people list as the panel lays it out: the hub's list as taken (or the user alone
// before one was read), kept while the hub holds the same one. Nothing here walks the
// members: each row's place comes from the list's count of rows with a second line
// (`cloud::PeopleList::detailed_before`), so a frame costs the rows in view.
struct PeopleRows {
  std::string map;
  std::string me;
  const void* source = nullptr;  // the hub's list it was taken from; null: the user alone
  cloud::PeopleListPtr list;
};

struct State {
  std::optional<double> members_asked_at;  // UI time the access list was last asked for
  std::string invite_email;                // the invite field
  std::string test_email;                  // the emulator sign-in field
  std::optional<Invitation> sending;       // an invitation whose fate is not known yet
  std::optional<Invitation> sent;          // the last one the server confirmed
  std::optional<std::string> message;      // the invite form's message
  bool open = false;
  bool invite_as_viewer = false;  // the invite form's role: viewer, else editor
  PeopleRows people;
};

// The address shown as an example in hints and messages.
inline constexpr std::string_view kExampleAddress = "name@example.com";

// The panel, drawn while it is open; shows what it has to say as an editor toast.
void panel(Editor& editor, Frame& f);
// The panel's "Sign out" is asked of the frame (`EditorAction::SignOut`), so that a paste on
// its way holds it as it holds the way home; the app signs out once the editor has gone
// (`VornalithApp::leave_editor`), what was under way landed.

// The body for a shared map (`link` is a copy of its cloud link); at most one toast
// text is left in `toast`.
void shared_body(Editor& editor, Frame& f, const CloudLink& link, collab::Collab& hub,
                 std::optional<std::string>& toast);

// A section heading: 2 points of space, then the text in strong 12-point type.
void heading(Frame& f, std::string_view text);

// [SECTION] Rules of the shared body (pure)

// Why an invitation to `email` (already trimmed and lower-cased) is not sent, or none:
// not a full address; an address with no database key of its own; the user's own
// address not yet `verified`; the user's own address; someone in `members` already.
[[nodiscard]] std::optional<std::string_view> invite_problem(std::string_view email, std::string_view own_email,
                                                             bool verified, const std::vector<cloud::Member>& members);
// The members in the order the people list shows them, and the mark and texts of its
// rows: the list's own rules (cloud/people.hpp), named here as the panel reads them.
[[nodiscard]] inline std::vector<cloud::Member> people(std::vector<cloud::Member> members, std::string_view me) {
  return cloud::people::order(std::move(members), me);
}
using cloud::people::kNotVerified;
[[nodiscard]] inline std::vector<MemberText> member_texts(const std::vector<cloud::Member>& members) {
  return cloud::people::texts(members);
}
// What `role` lets anyone with the link do.
[[nodiscard]] std::string_view link_description(std::string_view role);
// The role's label in the panel: "Can edit", "Owner" or "Can view".
[[nodiscard]] std::string_view role_label(std::string_view role);
// The message that tells the invited person where to find the map.
[[nodiscard]] std::string invite_message(std::string_view title, std::string_view link, std::string_view email);

// [SECTION] Controls of the shared body

// A role drop-down 84 points wide showing "Can edit", "Owner" or "Can view", offering
// "Can edit" and "Can view" only; the role picked when it differs from `role`, or any
// role picked with `offer_current`.
[[nodiscard]] std::optional<std::string> role_picker(Frame& f, std::string_view id_source, std::string_view role,
                                                     std::string_view accessible, bool enabled,
                                                     bool offer_current = false);
// A round 24-point avatar in `color` with the name's first letter, at the layout cursor.
void avatar(Frame& f, std::string_view name, ImU32 color);

}  // namespace share
}  // namespace vornalith::editor
