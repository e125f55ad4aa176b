// The people of a shared map as its share panel lists them: in the list's order, each
// row's texts made, so that no two rows read alike and an address shows only as its
// holder's proven one. Made where the people record is read (the reply's worker thread,
// `client::people_reader` in access.hpp), never on the UI thread: anyone may join a map
// whose link is open, and no rule can bound how many do, so the list's cost goes with
// its reading and the UI takes it whole. Plain values and pure rules: the screens may
// use them (like records.hpp).
// Invariants: `texts` has one entry per member; `detailed_before` one per member and one
// more, counting the rows with a line under the title before each.
// Threading: pure functions and plain values; a made list is shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/records.hpp"

namespace vornalith::cloud {

// How one member's row reads: its title (the name; the proven address when there is no
// name; "Collaborator" when neither), the line under it (the proven address where it is
// not the title, or the mark of an unproven member), and the name its controls are
// spoken by ("Remove …", "Role: …").
struct MemberText {
  std::string title;
  std::string detail;
  std::string spoken;
  friend bool operator==(const MemberText&, const MemberText&) = default;
};

// The people list of a map as read: the members in the list's order with their rows'
// texts, and how many rows before each have a line under the title (so a row's place is
// a step of arithmetic, not a walk over the rows above it).
struct PeopleList {
  std::vector<Member> members;
  std::vector<MemberText> texts;
  std::vector<std::uint32_t> detailed_before;
  // Whether `me` (the user it was made for) is an owner in it.
  bool mine = false;
  friend bool operator==(const PeopleList&, const PeopleList&) = default;
};
using PeopleListPtr = std::shared_ptr<const PeopleList>;

namespace people {

// The mark of a member whose address is not proven: anyone may name himself anything,
// so a name alone never tells who a member is.
inline constexpr std::string_view kNotVerified = "Not verified";

// A name someone gave himself as it is shown and compared: without the characters that
// draw nothing or turn the text's direction (`unicode::without_invisible`), each look-alike
// of "@" made "@" (the rules for names that read as addresses then hold for it, and no
// font draws a gap for it), white space trimmed. Presence records and invitations take
// their names in this form too.
[[nodiscard]] std::string clean_name(std::string_view name);

// The members in the order the people list shows them: owners, then the user (`me`),
// then the others by lower-cased name (as `clean_name` makes it); ties keep their order.
[[nodiscard]] std::vector<Member> order(std::vector<Member> members, std::string_view me);
// The texts of the rows of `members` (in the list's order), so that no two rows read
// alike and an address shows only as its holder's proven one. Names are taken as
// `clean_name` makes them. A name that could be read as an address (it holds an "@") and
// is not the member's proven address shows as far as its "@". Every member without a
// proven address is marked `kNotVerified` (a look-alike of another's name, in another
// script, is told apart by that mark); where two such rows still read alike, the mark
// names the start of each one's account id. A row whose title is shared, cut or marked
// is spoken with the line under it, so its controls never sound like a proven member's.
[[nodiscard]] std::vector<MemberText> texts(const std::vector<Member>& members);
// The list of `members` (any order) for the user `me`: ordered, its texts made.
[[nodiscard]] PeopleList make(std::vector<Member> members, std::string_view me);

}  // namespace people


}  // namespace vornalith::cloud
