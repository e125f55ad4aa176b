// Who may open a shared map, as the client reads it, and the requests of the writers of
// a shared map's records outside the open chain: sharing, invitations (sent, changed,
// cancelled, declined) and general access.
// Invariants: a role read from the server is always "owner", "editor" or "viewer"; any
// other text reads as "viewer", the least access, so a record written by a newer or a
// hostile client never grants more than viewing. Invitations, their pending records and
// their waiting markers change together, in one root PATCH, so none outlives the others.
// An invitation changes a role once: the role write that uses it removes it in the same
// request, and the owner's role change or removal of a person removes that person's
// invitation to the map with it, so a kept invitation never raises a role again.
// An invitation grants its reader the map only beside the owner's pending record of it
// (which the invitee may take away only with the invitation), so the owner sees every
// invitation that grants anything. The owner's change of a person's role or removal
// writes maps/{m}/changed/{uid}, the server time of the change: an invitation sent
// before it grants that account nothing (no read, no role), whatever address it was sent
// to and whatever the person wrote, so a removal ends every grant the person held.
//
// Waiting markers: an invitation's details (the map, its title, who sent it) are read
// only with a proven address, since whoever signs up first with an address may hold it
// unproven. Beside each invitation lies waiting/{key}/{marker}, holding only the time it
// was sent, readable by any holder of the address: enough to say that invitations wait.
// The marker is drawn at random by the sender (`new_marker`), once per invitation, and
// kept while the invitation lives: it tells nothing of the map, and no one else can
// foresee it, so no one can take it first. (Markers were once a digest of the map id,
// which anyone who knew the id could compute and take with an invitation to a map of
// their own, after which the owner could no longer invite that address. Invitations
// stored then keep their digest; `waiting_id` still names it.) The sender writes
// waitlinks/{key}/{marker} = map id, which no client may read, the invitation names its
// marker ("w"), and so does the pending record, which only the owner reads: the owner
// names the marker when it removes the invitation, the invitee reads it in the
// invitation. A marker is written only by the map's verified owner, for an invitation
// that names it, and one invitation names one marker, so an address holds no more
// markers than invitations. Only the holder of the address or the map's owner removes it.
// Threading: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "app/cloud/records.hpp"
#include "core/json.hpp"
#include "core/sync.hpp"

namespace vornalith::cloud::client {

// The marker of an invitation stored before markers were drawn at random: 32 lower-case
// hex digits of the SHA-256 digest of the map id.
[[nodiscard]] std::string waiting_id(std::string_view map);
// A new invitation's waiting marker: 32 lower-case hex digits of 16 random bytes; empty
// in the unlikely case that no random bytes can be had (the invitation then has none).
[[nodiscard]] std::string new_marker();
// The marker the owner names for the invitation of `key` to `map`, from the map's pending
// records: the record's own, or, for a record from before they named one, the digest
// (`waiting_id`); empty when no record of `key` is known.
[[nodiscard]] std::string marker_of(const std::vector<PendingInvite>& pending, std::string_view map,
                                    std::string_view key);
// The marker of a received invitation to `map` (the invitations tree's member for it):
// its "w", or the digest of older invitations.
[[nodiscard]] std::string marker_in(const json::Value* invitation, std::string_view map);
// The invitations a user can read with the e-mail key `key`: the details when the address
// is proven ("invites/{key}"), the waiting markers otherwise ("waiting/{key}").
[[nodiscard]] std::string invitations_path(const std::string& key, bool verified);

// A role text as stored: "owner", "editor" and "viewer" stay; anything else is "viewer".
[[nodiscard]] std::string read_role(std::string_view stored);

// The people with access: one `Member` per text value of `members`, in uid order, with
// name, e-mail and colour from the matching `people` record (empty when absent).
[[nodiscard]] std::vector<Member> members_in(const json::Value& members, const json::Value& people);
// The invitations not yet accepted, in key order; records without a role text are
// skipped. Without an "email" text the address is the key with "," turned back into ".";
// a "w" that is no marker reads as none.
[[nodiscard]] std::vector<PendingInvite> pending_in(const json::Value& pending);

// A map's sync entries as the database tree below "doc": each key split at "/" into
// levels, the last holding {"c": [counter, device], "v": value}.
[[nodiscard]] json::Value entry_tree(const EntryMap& entries);

// The writers' requests, each on the database root unless said otherwise. `token` is the
// current id token, `uid` and `key` the signed-in user's id and e-mail key.
// Shares a map: its metadata (owner `uid`, link role "none", created and modified
// `now`), the sharer's "owner" membership and people record, and the whole document.
[[nodiscard]] HttpRequest share_request(const Endpoints& e, std::string_view token, const std::string& map,
                                        const std::string& uid, const std::string& title, std::int64_t now,
                                        const json::Value& profile, const EntryMap& entries);
// Invites `address` (trimmed and lower-cased here) as `role`, from the named inviter: the
// invitation, the pending record, the waiting marker `marker` and its link (none when
// `marker` is empty). The address must have a key of its own (`auth::email_key` not
// empty). A new invitation takes a `new_marker`; a repeated one keeps its own
// (`marker_of`), since the rules keep an invitation's marker for its life.
[[nodiscard]] HttpRequest invite_request(const Endpoints& e, std::string_view token, const std::string& map,
                                         std::string_view address, const std::string& role,
                                         const std::string& title, const std::string& from_name,
                                         const std::string& from_email, const std::string& marker);
// A pending invitation's new role, in the invitation and its pending record.
[[nodiscard]] HttpRequest invite_role_request(const Endpoints& e, std::string_view token, const std::string& map,
                                              const std::string& key, const std::string& role);
// Removes the invitation of `key` to `map`, its pending record, its waiting marker
// `marker` and the marker's link (no marker when empty): the owner's cancel, the
// invitee's decline or the clearing of a used invitation.
[[nodiscard]] HttpRequest invite_remove_request(const Endpoints& e, std::string_view token, const std::string& map,
                                                const std::string& key, const std::string& marker);
// The user `uid` takes `role` in `map`: a PUT of the membership, or, when the role comes
// from the invitation of the e-mail key `key` (not empty), a root PATCH that also removes
// that invitation, its pending record and its marker `marker`, as the rules require of
// its use.
[[nodiscard]] HttpRequest join_request(const Endpoints& e, std::string_view token, const std::string& map,
                                       const std::string& uid, const std::string& role, const std::string& key,
                                       const std::string& marker);
// The owner's change of `uid`'s role in `map` (`role` "editor" or "viewer"), or the
// person's removal (`role` empty: membership and people record go), as one root PATCH
// that also records the time of the change (voiding the person's earlier invitations)
// and removes the invitation of the person's address `email` to the map with its marker
// `marker` (`marker_of`; nothing more when the address is empty or names no key, and no
// marker when `marker` is empty).
[[nodiscard]] HttpRequest member_request(const Endpoints& e, std::string_view token, const std::string& map,
                                         const std::string& uid, const std::string& role, std::string_view email,
                                         const std::string& marker);
// General access: PUT of maps/{map}/meta/linkRole ("none", "viewer" or "editor").
[[nodiscard]] HttpRequest link_role_request(const Endpoints& e, std::string_view token, const std::string& map,
                                            const std::string& role);

}  // namespace vornalith::cloud::client
