// Who may open a shared map, as the client reads it, and the requests of the writers of
// a shared map's records outside the open chain: sharing, invitations (sent, changed,
// cancelled, declined) and general access.
// Invariants: a role read from the server is always "owner", "editor" or "viewer"; any
// other text reads as "viewer", the least access, so a record written by a newer or a
// hostile client never grants more than viewing. An invitation and its pending record
// change together, in one root PATCH, so neither outlives the other; its waiting marker is
// written with them and taken away after them (below).
// An invitation changes a role once: the role write that uses it removes it in the same
// request, and the owner's role change or removal of a person removes that person's
// invitation to the map with it, so a kept invitation never raises a role again.
// An invitation grants its reader the map only beside the owner's pending record of it
// (which the invitee may take away only with the invitation), so the owner sees every
// invitation that grants anything. The owner removes an invitation and its pending
// record whatever any marker, link or other record holds, so the owner's cancel ends the
// invitation's power to read and to join at once. The owner's change of a person's role
// or removal writes maps/{m}/changed/{uid}, the server time of the change: an invitation
// sent before it grants that account nothing (no read, no role), whatever address it was
// sent to and whatever the person wrote, so a removal ends every grant the person held.
//
// Waiting markers: an invitation's details (the map, its title, who sent it) are read
// only with a proven address, since whoever signs up first with an address may hold it
// unproven. Beside each invitation lies waiting/{key}/{marker}, holding only the time it
// was sent, readable by any holder of the address: enough to say that invitations wait.
// The marker is drawn at random by the sender (`new_marker`) each time the invitation is
// sent: it tells nothing of the map, and no one else can foresee it, so no one can take
// it first. (Markers were once a digest of the map id, which anyone who knew the id could
// compute and take with an invitation to a map of their own. Invitations stored then keep
// their digest, or no marker at all, until the owner sends them again; `waiting_id` still
// names the digest.) The sender writes waitlinks/{key}/{marker} = map id, which no client
// may read, the invitation names its marker ("w"), and so does the pending record, which
// only the owner reads. An invitation takes a new marker only in the write of that
// marker's link to its own map, and a link is removed (by the holder of the address or
// the linked map's owner) only once the invitation of the linked map no longer names the
// marker: while an invitation holds a marker, no one can move its link to another map.
// A marker is written only by the map's verified owner, for an invitation that names it.
// Nothing that ends an invitation names its marker: the owner's cancel, role change and
// removal, and the invitee's accept and decline remove the invitation and its pending
// record alone, and a second, quiet write (`marker_remove_request`) takes the marker and
// its link away after it. That one is refused when the marker is not the writer's to
// remove (another map's, or one an invitation still holds), and nothing depends on it.
//
// Order of the owner's writes: every write of the owner's that changes who may reach a
// map (an invitation or its resending, its role or cancel, a member's role or removal,
// the link's role) moves the map's access counter, maps/{m}/access, from the value the
// owner's app last knew to the next, in the same update; the rules refuse it whole when
// the counter has moved since. So a write formed before a later one and taken by the
// server after it (held by a slow network past the app's time-out, never seen there
// before) changes nothing: the later write took its step. The counter is read first in
// every read of the access list, so that a write formed from the list names no later
// state than the list shows. A map stored before the counter existed has none until the
// owner's first such write; until then the rules take the older writes without it (an
// older copy of the app keeps working there), and from then on only counted ones.
// Threading: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "app/cloud/people.hpp"
#include "app/cloud/records.hpp"
#include "core/json.hpp"
#include "core/sync.hpp"

namespace vornalith::cloud {

// One change of who may reach a shared map, as its owner asked for it: enough to form
// its write from the access list as read, again when a later read shows it still needed.
struct AccessChange {
  enum class Kind : std::uint8_t { Invite, InviteRole, Cancel, MemberRole, Remove, LinkRole };
  Kind kind = Kind::LinkRole;
  // Invite: the address (trimmed and lower-cased); InviteRole, Cancel: the address key;
  // MemberRole, Remove: the member's user id; LinkRole: empty.
  std::string who;
  std::string role;    // the role it gives; LinkRole: "none", "viewer" or "editor"
  std::string email;   // MemberRole, Remove: the person's address, whose invitation goes too
  std::string marker;  // the waiting marker taken away once it is done (none when empty)
  std::string title, from_name, from_email;  // Invite: the map's title and the inviter
  std::string done;    // what its success says (nothing when empty)
  std::string undone;  // what is said when it did not happen (the kind's words when empty)
  // What is said when it was not done because what it was about was changed meanwhile by
  // a write this app cannot place (the kind's words when empty).
  std::string meanwhile;
  friend bool operator==(const AccessChange&, const AccessChange&) = default;
};

// The one word each of the owner's choices ends with. Done: the list shows it. NotDone:
// the server did not take it and nothing chosen since touches the same, so trying again
// undoes nothing. Meanwhile: not done, and what it was about was changed by a write this
// app cannot place before or after it (another copy of the app's): said so, with no offer
// to try again. Overtaken: a later choice of this app's about the same thing came before
// its fate was known; it says nothing, the later one speaks.
enum class AccessWord : std::uint8_t { Done, NotDone, Meanwhile, Overtaken };

}  // namespace vornalith::cloud

namespace vornalith::cloud::client {

// The marker of an invitation stored before markers were drawn at random: 32 lower-case
// hex digits of the SHA-256 digest of the map id.
[[nodiscard]] std::string waiting_id(std::string_view map);
// A new invitation's waiting marker: 32 lower-case hex digits of 16 random bytes; empty
// in the unlikely case that no random bytes can be had (the invitation then has none).
[[nodiscard]] std::string new_marker();
// The marker the owner takes away after the invitation of `key` to `map` ends or is sent
// again, from the map's pending records: the record's own, or, for a record from before
// they named one, the digest (`waiting_id`); empty when no record of `key` is known.
[[nodiscard]] std::string marker_of(const std::vector<PendingInvite>& pending, std::string_view map,
                                    std::string_view key);
// The marker of a received invitation to `map` (the invitations tree's member for it),
// which its invitee takes away after accepting or declining it: its "w", or the digest of
// older invitations.
[[nodiscard]] std::string marker_in(const json::Value* invitation, std::string_view map);
// The invitations a user can read with the e-mail key `key`: the details when the address
// is proven ("invites/{key}"), the waiting markers otherwise ("waiting/{key}").
[[nodiscard]] std::string invitations_path(const std::string& key, bool verified);

// A role text as stored: "owner", "editor" and "viewer" stay; anything else is "viewer".
[[nodiscard]] std::string read_role(std::string_view stored);

// Every text in `value` longer than `units` UTF-16 code units, cut to that many on a
// character boundary: what a reader of others' records keeps of a tree before it looks
// into it (object keys are bounded by the database itself).
void cut_texts(json::Value& value, std::size_t units);
// The longest text any reader of records keeps: the longest bound of records.hpp.
inline constexpr std::size_t kMaxKeptText = kMaxTitleLength;
// A reply body or stream event read on its worker thread: parsed, and every text in it
// cut to kMaxKeptText, so that a record of megabytes planted by someone else is neither
// parsed on the UI thread nor kept.
struct BoundedReading : Reading {
  json::Value value;
};
// The reader of such a reply body (a `BodyReader`); null when the body is no JSON.
[[nodiscard]] ReadingPtr bounded_reading(std::string_view body);
// The reader of such a stream event's data (an `EventReader`), for "put" and "patch".
[[nodiscard]] ReadingPtr bounded_event_reading(std::string_view name, std::string_view data);
// The JSON of `reply` with its texts cut as above: its reading's, taken over, or the body
// read here (null when it is no JSON).
[[nodiscard]] json::Value take_bounded(const Reply& reply);

// The member of a people record that says its address was proven when the record was
// written: true, and accepted by the rules only with the writer's proven address.
inline constexpr std::string_view kProvenKey = "verified";

// The people with access: one `Member` per text value of `members`, in uid order, with
// name, e-mail and colour from the matching `people` record (empty when absent), each cut
// to its bound (records.hpp). The e-mail is the record's only when the record says it
// was proven (kProvenKey): an address anyone may write unproven is no one's.
[[nodiscard]] std::vector<Member> members_in(const json::Value& members, const json::Value& people);
// The invitations not yet accepted, in key order; records without a role text are
// skipped. Without an "email" text the address is the key with "," turned back into ".";
// a "w" that is no marker reads as none. Addresses are cut to their bound.
[[nodiscard]] std::vector<PendingInvite> pending_in(const json::Value& pending);

// A map's sync entries as the database tree below "doc": each key split at "/" into
// levels, the last holding {"c": [counter, device], "v": value}.
[[nodiscard]] json::Value entry_tree(const EntryMap& entries);

// The writers' requests, each on the database root unless said otherwise. `token` is the
// current id token, `uid` and `key` the signed-in user's id and e-mail key.
// Shares a map: its metadata (owner `uid`, the title cut to its bound, link role "none",
// created and modified `now`), the sharer's "owner" membership and people record, and
// the whole document.
[[nodiscard]] HttpRequest share_request(const Endpoints& e, std::string_view token, const std::string& map,
                                        const std::string& uid, const std::string& title, std::int64_t now,
                                        const json::Value& profile, const EntryMap& entries);
// Invites `address` (trimmed and lower-cased here) as `role`, from the named inviter (the
// title and the name cut to their bounds; `from_email` must be the inviter's proven
// address, which the rules check): the
// invitation, the pending record, the waiting marker `marker` and its link (none when
// `marker` is empty). The address must have a key of its own (`auth::email_key` not
// empty). Every sending takes a `new_marker`, a repeated one too: a marker it had before
// may have been stored in an older form, or be held by someone else's link, and a new
// one is always the sender's to write. The one it had goes after it (`marker_remove_request`).
[[nodiscard]] HttpRequest invite_request(const Endpoints& e, std::string_view token, const std::string& map,
                                         std::string_view address, const std::string& role,
                                         const std::string& title, const std::string& from_name,
                                         const std::string& from_email, const std::string& marker);
// A pending invitation's new role, in the invitation and its pending record.
[[nodiscard]] HttpRequest invite_role_request(const Endpoints& e, std::string_view token, const std::string& map,
                                              const std::string& key, const std::string& role);
// Removes the invitation of `key` to `map` and its pending record, naming no marker: the
// owner's cancel, the invitee's decline or the clearing of a used invitation.
[[nodiscard]] HttpRequest invite_remove_request(const Endpoints& e, std::string_view token, const std::string& map,
                                                const std::string& key);
// Removes the waiting marker `marker` of `key` (a valid key, as `key` is) and its link:
// the quiet write that follows the end of an invitation, or its sending under a new
// marker. Refused while an invitation still names the marker, and to whoever neither
// holds the address nor owns the linked map.
[[nodiscard]] HttpRequest marker_remove_request(const Endpoints& e, std::string_view token, const std::string& key,
                                                const std::string& marker);
// The user `uid` takes `role` in `map`: a PUT of the membership, or, when the role comes
// from the invitation of the e-mail key `key` (not empty), a root PATCH that also removes
// that invitation and its pending record, as the rules require of its use.
[[nodiscard]] HttpRequest join_request(const Endpoints& e, std::string_view token, const std::string& map,
                                       const std::string& uid, const std::string& role, const std::string& key);
// The owner's change of `uid`'s role in `map` (`role` "editor" or "viewer"), or the
// person's removal (`role` empty: membership and people record go), as one root PATCH
// that also records the time of the change (voiding the person's earlier invitations)
// and removes the invitation of the person's address `email` to the map with its pending
// record (nothing more when the address is empty or names no key). `email` must be the
// address the person proved (`Member::email`), never one they merely wrote.
[[nodiscard]] HttpRequest member_request(const Endpoints& e, std::string_view token, const std::string& map,
                                         const std::string& uid, const std::string& role, std::string_view email);
// General access: PUT of maps/{map}/meta/linkRole ("none", "viewer" or "editor").
[[nodiscard]] HttpRequest link_role_request(const Endpoints& e, std::string_view token, const std::string& map,
                                            const std::string& role);
// The owner's `change` of `map` as one root PATCH that also moves the map's access counter
// to `counter` (the value last known plus one): the writes above with the counter's step
// (a link role as a member of the update), sent out of the transport's order, since the
// server orders them. An invitation takes a `new_marker`. Who is not a database key (a
// member's or an address key the list would not hold) is left out of the update.
// `marker`: an invitation's new marker (a `new_marker` drawn here when empty).
[[nodiscard]] HttpRequest access_request(const Endpoints& e, std::string_view token, const std::string& map,
                                         const AccessChange& change, std::uint64_t counter,
                                         const std::string& marker = {});
// The step of `map`'s access counter to `counter` alone, changing nothing else: taken, it
// ends the chance of an earlier write naming that step ever landing.
[[nodiscard]] HttpRequest access_step_request(const Endpoints& e, std::string_view token, const std::string& map,
                                              std::uint64_t counter);
// What the reader of a map's people record made of it: the list, from the members record
// read before it (moved in, see `people_reader`) and this one.
struct PeopleReading : Reading {
  PeopleListPtr list;
};
// The members record of a map as read, waiting for its people record. The reader moves
// it out when it runs, on the worker thread, so that the tree is freed there too; when
// the reply fails it is still here for the UI thread's (empty) list.
struct MembersRecord {
  json::Value members;
};
// The reader of the reply to a read of maps/{m}/people (a `BodyReader`): the body read
// with its texts cut, then `client::members_in` of `members` and it, made into the list
// for `me`. Null when the body is no JSON.
[[nodiscard]] BodyReader people_reader(std::shared_ptr<MembersRecord> members, std::string me);

// The access counter as read (a body of maps/{m}/access): 0 when none is stored yet;
// none when the body is no whole number.
[[nodiscard]] std::optional<std::uint64_t> counter_in(const json::Value& body);

}  // namespace vornalith::cloud::client
