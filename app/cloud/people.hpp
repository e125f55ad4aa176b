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

// The mark of a member whose address is not proven, where their row could pass for
// another's.
inline constexpr std::string_view kNotVerified = "Not verified";

// The members in the order the people list shows them: owners, then the user (`me`),
// then the others by lower-cased name; ties keep their order.
[[nodiscard]] std::vector<Member> order(std::vector<Member> members, std::string_view me);
// The texts of the rows of `members` (in the list's order), so that no two rows read
// alike and an address shows only as its holder's proven one. A name that could be read
// as an address (it holds an "@") and is not the member's proven address shows as far as
// its "@". A member without a proven address whose name was cut so, or whose title
// another row shares, is marked `kNotVerified`; where two such rows still read alike, the
// mark names the start of each one's account id. A row whose title alone is shared or
// marked is spoken with the line under it.
[[nodiscard]] std::vector<MemberText> texts(const std::vector<Member>& members);
// The list of `members` (any order) for the user `me`: ordered, its texts made.
[[nodiscard]] PeopleList make(std::vector<Member> members, std::string_view me);

}  // namespace people


}  // namespace vornalith::cloud
