// The open chain of a shared map: metadata, membership, invitation or link access, the
// join, then the document, each step a request whose op carries what the next needs.
// See cloud.hpp.
//
// Invariants:
// - A role is taken from the membership record only from a successful reply: a refusal
//   or an error page whose body happens to be a JSON text grants nothing.
// - Every role read here is "owner", "editor" or "viewer" (client::read_role); the link
//   role and invitations never make anyone "owner".
// - The chain ends at its first failure with exactly one notice, or in one
//   `CloudEvent::Opened`; at most one chain per map is on its way at a time.
//
// Threading: UI thread only.
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/cloud/access.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"

namespace vornalith::cloud {
namespace {

constexpr std::string_view kNoSuchMap = "This map doesn't exist, or you don't have access to it.";
constexpr std::string_view kNoAccess = "You don't have access to this map. Ask its owner to share it with you.";
constexpr std::string_view kVerifyFirst =
    "Verify your email address to accept this invitation: open the link we sent you, then try again.";

// "viewer" or "editor" when `v` is exactly one of them: the roles that access other than
// the sharer's own membership may give.
std::optional<std::string> joinable_role(const json::Value* v) {
  const std::string* s = v ? v->as_string() : nullptr;
  if (s && (*s == "viewer" || *s == "editor")) return *s;
  return std::nullopt;
}

}  // namespace

bool Cloud::invited_to(std::string_view map) const {
  // The invitations stream mirrors invites/{key} (one member per map the user is invited
  // to) or, for an unproven address, waiting/{key} (one marker per invitation). A marker
  // is drawn at random and tells no one which map it stands for, so an unproven address
  // with any invitation waiting counts as invited to any map it cannot read.
  if (invite_watch.tree.find(map) != nullptr) return true;
  const json::Object* markers = invite_watch.tree.as_object();
  return auth && !auth->session.email_verified && markers && !markers->empty();
}

std::optional<std::string> Cloud::invited_role(std::string_view map) const {
  const json::Value* invite = invite_watch.tree.find(map);
  if (!invite) return std::nullopt;
  return invite->as_string() ? joinable_role(invite) : joinable_role(invite->find("role"));
}

void Cloud::open(const std::string& map) {
  // The id comes from a pasted link: anything that is not one database key (a "/", a
  // "..") would address another record than the map's own.
  if (!rtdb::valid_key(map)) {
    events.emplace_back(CloudEvent::Notice{std::string(kNoSuchMap)});
    return;
  }
  // One chain per map at a time. Accepting an invitation to a map whose access was
  // withdrawn asks for the chain twice in a row (the accept, then the opening of the local
  // copy); a second chain joining behind the first is refused once the first has used the
  // invitation up, and would show "Couldn't join the map" for a join that succeeded.
  if (opening(map)) return;
  send(rtdb::get(endpoints, "maps/" + map + "/meta", token()), Op::Meta{map});
}

bool Cloud::opening(std::string_view map) const {
  for (const auto& [id, op] : ops) {
    if (op.generation != generation_) continue;  // its reply will be dropped
    const bool step = std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Op::Meta> || std::is_same_v<K, Op::Membership> ||
                        std::is_same_v<K, Op::Invitation> || std::is_same_v<K, Op::Join> ||
                        std::is_same_v<K, Op::LoadDoc>)
            return k.map == map;
          else
            return false;
        },
        op.kind);
    if (step) return true;
  }
  return false;
}

void Cloud::on_meta(const Op::Meta& k, const Reply& reply) {
  json::Value meta = client::take_bounded(reply);
  if (reply.ok() && !meta.is_null()) {
    send(rtdb::get(endpoints, "maps/" + k.map + "/members/" + user_id(), token()),
         Op::Membership{k.map, std::move(meta)});
    return;
  }
  // An invited user whose address is not verified yet cannot read the map: say so
  // rather than calling the map missing.
  const bool verified = auth && auth->session.email_verified;
  events.emplace_back(CloudEvent::Notice{std::string(verified || !invited_to(k.map) ? kNoSuchMap : kVerifyFirst)});
}

void Cloud::on_membership(const Op::Membership& k, const Reply& reply) {
  const json::Value body = reply.json();
  if (const std::string* role = reply.ok() ? body.as_string() : nullptr) {
    const std::string held = client::read_role(*role);
    // Already a member, and invited again with another role (a viewer invited as
    // editor): the invitation sets the role, as the owner meant it to, and is used up by
    // the same write. The rules allow that change only for the member's own verified
    // address.
    const bool verified = auth && auth->session.email_verified;
    if (const std::optional<std::string> invited = invited_role(k.map);
        invited && verified && held != "owner" && *invited != held) {
      send(client::join_request(endpoints, token(), k.map, user_id(), *invited, user_key()),
           Op::Join{k.map, *invited, k.meta, true});
      remove_marker(user_key(), invite_marker(k.map));
      return;
    }
    // Already a member: no join; an invitation left over for this map is used up.
    if (verified && invite_watch.tree.find(k.map)) clear_invite(k.map);
    load_doc(k.map, held, k.meta);
    return;
  }
  send(rtdb::get(endpoints, "invites/" + user_key() + "/" + k.map, token()), Op::Invitation{k.map, k.meta});
}

void Cloud::on_invitation(const Op::Invitation& k, const Reply& reply) {
  const json::Value body = reply.ok() ? client::take_bounded(reply) : json::Value();
  const std::optional<std::string> invited =
      body.as_string() ? joinable_role(&body) : joinable_role(body.find("role"));
  const std::optional<std::string> link = joinable_role(k.meta.find("linkRole"));
  const bool verified = auth && auth->session.email_verified;
  std::optional<std::string> role;
  bool from_invite = false;
  if (invited && verified) {
    role = invited;
    from_invite = true;
  } else if (link) {
    role = link;
  }
  if (!role) {
    const bool no_invitation = body.is_null();
    events.emplace_back(CloudEvent::Notice{std::string(verified || no_invitation ? kNoAccess : kVerifyFirst)});
    return;
  }
  // A join by invitation uses it up in the same write (the rules take no other); its
  // marker goes after it, quietly: the join names none, so no marker that someone else
  // holds can stand in its way.
  send(client::join_request(endpoints, token(), k.map, user_id(), *role, from_invite ? user_key() : std::string()),
       Op::Join{k.map, *role, k.meta, from_invite});
  if (from_invite) remove_marker(user_key(), client::marker_in(&body, k.map));
}

void Cloud::on_join(const Op::Join& k, const Reply& reply) {
  if (!reply.ok()) return failure_notice("join the map", reply);
  load_doc(k.map, k.role, k.meta);
}

void Cloud::load_doc(const std::string& map, const std::string& role, const json::Value& meta) {
  const std::string* title = meta["title"].as_string();
  const std::string* owner = meta["owner"].as_string();
  // The owner's id goes into a path below: one that is no single key names no one.
  if (owner && !rtdb::valid_key(*owner)) owner = nullptr;
  send(rtdb::get(endpoints, "maps/" + map + "/doc", token()),
       Op::LoadDoc{map, role, title ? bounded(*title, kMaxTitleLength) : std::string("Shared map"),
                   owner ? *owner : std::string()});
}

void Cloud::on_load_doc(const Op::LoadDoc& k, const Reply& reply) {
  if (!reply.ok()) return failure_notice("open the map", reply);
  EntryMap entries = rtdb::take_doc(reply);
  const CloudLink link{k.map, k.role};
  if (k.role == "owner" || k.owner.empty()) {
    list_map(k.map, k.role, k.title, static_cast<std::int64_t>(now()), "");
  } else {
    send(rtdb::get(endpoints, "maps/" + k.map + "/people/" + k.owner + "/name", token()),
         Op::OwnerName{link, k.title});
  }
  send(rtdb::put(endpoints, "maps/" + k.map + "/people/" + user_id(), token(), profile()),
       Op::Quiet{"add you to the map's people"});
  // Opened again: a map whose access was withdrawn earlier may be followed again.
  access_regained(k.map);
  events.emplace_back(CloudEvent::Opened{link, k.title, std::move(entries)});
}

void Cloud::on_owner_name(const Op::OwnerName& k, const Reply& reply) {
  const json::Value body = client::take_bounded(reply);
  const std::string* name = reply.ok() ? body.as_string() : nullptr;
  list_map(k.link.id, k.link.role, k.title, static_cast<std::int64_t>(now()),
           name ? bounded(*name, kMaxNameLength) : std::string());
}

}  // namespace vornalith::cloud
