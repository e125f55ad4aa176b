// The access query and member changes of the cloud client, the readers of members and
// pending invitations, and the writers' request shapes. See access.hpp and cloud.hpp.
// Threading: the `Cloud` members run on the UI thread; the free functions anywhere.
#include "app/cloud/access.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "core/unicode.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vornalith::cloud {
namespace client {

namespace {

constexpr unsigned kMarkerBytes = 16;

std::string hex_of(const unsigned char* bytes, unsigned size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

bool is_marker(std::string_view s) {
  return s.size() == 2 * kMarkerBytes &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string waiting_id(std::string_view map) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest of a few bytes cannot fail; an empty result would name no marker anyway.
  if (EVP_Digest(map.data(), map.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return hex_of(digest, std::min(size, kMarkerBytes));
}

std::string new_marker() {
  unsigned char bytes[kMarkerBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return hex_of(bytes, kMarkerBytes);
}

std::string marker_of(const std::vector<PendingInvite>& pending, std::string_view map, std::string_view key) {
  const auto it = std::find_if(pending.begin(), pending.end(), [&](const PendingInvite& p) { return p.key == key; });
  if (it == pending.end()) return {};
  return it->marker.empty() ? waiting_id(map) : it->marker;
}

std::string marker_in(const json::Value* invitation, std::string_view map) {
  const json::Value* w = invitation ? invitation->find("w") : nullptr;
  const std::string* s = w ? w->as_string() : nullptr;
  return s && is_marker(*s) ? *s : waiting_id(map);
}

std::string invitations_path(const std::string& key, bool verified) {
  return (verified ? "invites/" : "waiting/") + key;
}

std::string read_role(std::string_view stored) {
  if (stored == "owner" || stored == "editor" || stored == "viewer") return std::string(stored);
  return "viewer";
}

namespace {

// Whole milliseconds of a number, its fraction dropped; 0 for anything else and for a
// number no 64-bit integer can hold.
std::int64_t whole_number(const json::Value& v) {
  if (const auto i = v.as_i64()) return *i;
  if (v.as_u64()) return std::numeric_limits<std::int64_t>::max();
  const auto f = v.as_f64();
  if (!f || !std::isfinite(*f)) return 0;
  const double t = std::trunc(*f);
  if (t >= 9.2e18 || t <= -9.2e18) return 0;
  return static_cast<std::int64_t>(t);
}

std::string path(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

}  // namespace

namespace {

// The text of `v` cut to `units`; empty for anything but a text.
std::string bounded_text(const json::Value& v, std::size_t units) {
  const std::string* s = v.as_string();
  return s ? bounded(*s, units) : std::string();
}

}  // namespace

void cut_texts(json::Value& value, std::size_t units) {
  std::vector<json::Value*> todo{&value};
  while (!todo.empty()) {
    json::Value* v = todo.back();
    todo.pop_back();
    if (const std::string* s = v->as_string()) {
      if (s->size() > units) *v = json::Value(bounded(*s, units));
    } else if (json::Array* a = v->as_array()) {
      for (json::Value& item : *a) todo.push_back(&item);
    } else if (json::Object* o = v->as_object()) {
      // Iteration is read-only; each member is reached again by its key to be changed,
      // which moves nothing (only its value is replaced).
      for (const json::Member& m : *o) todo.push_back(o->find(m.key));
    }
  }
}

ReadingPtr bounded_reading(std::string_view body) {
  json::Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok()) return nullptr;
  auto out = std::make_shared<BoundedReading>();
  out->value = std::move(*parsed);
  cut_texts(out->value, kMaxKeptText);
  return out;
}

ReadingPtr bounded_event_reading(std::string_view name, std::string_view data) {
  if (name != "put" && name != "patch") return nullptr;
  return bounded_reading(data);
}

json::Value take_bounded(const Reply& reply) {
  if (auto* read = dynamic_cast<BoundedReading*>(reply.reading.get())) return std::move(read->value);
  json::Value v = reply.json();
  cut_texts(v, kMaxKeptText);
  return v;
}

std::vector<Member> members_in(const json::Value& members, const json::Value& people) {
  std::vector<Member> out;
  const json::Object* o = members.as_object();
  if (!o) return out;
  for (const json::Member& m : *o) {
    const std::string* role = m.value.as_string();
    if (!role) continue;
    const json::Value& person = people[m.key];
    // Records written before the rules took proven addresses only say nothing of proof:
    // their addresses count for no one.
    const bool proven = person[kProvenKey] == json::Value(true);
    out.push_back(Member{m.key, read_role(*role), bounded_text(person["name"], kMaxNameLength),
                         proven ? bounded_text(person["email"], kMaxAddressLength) : std::string(),
                         bounded_text(person["color"], kMaxColorLength)});
  }
  return out;
}

std::vector<PendingInvite> pending_in(const json::Value& pending) {
  std::vector<PendingInvite> out;
  const json::Object* o = pending.as_object();
  if (!o) return out;
  for (const json::Member& m : *o) {
    const std::string* role = m.value["role"].as_string();
    if (!role) continue;
    std::string email;
    if (const std::string* e = m.value["email"].as_string()) {
      email = bounded(*e, kMaxAddressLength);
    } else {
      email = bounded(m.key, kMaxAddressLength);
      for (char& c : email)
        if (c == ',') c = '.';
    }
    const std::string* marker = m.value["w"].as_string();
    out.push_back(PendingInvite{m.key, std::move(email), read_role(*role), whole_number(m.value["at"]),
                                marker && is_marker(*marker) ? *marker : std::string()});
  }
  return out;
}

json::Value entry_tree(const EntryMap& entries) {
  json::Value root = json::Object();
  for (const auto& [key, entry] : entries) {
    json::Value* node = &root;
    std::string_view rest = key;
    while (true) {
      const size_t slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      // A level that holds something other than an object (an entry's scalar, from a
      // key that is a prefix of this one) gives way to the deeper key.
      if (!node->as_object()) *node = json::Object();
      json::Value& child = (*node->as_object())[piece];
      if (slash == std::string_view::npos) {
        json::Object leaf;
        leaf.insert_or_assign("c", json::Value(json::Array{json::Value(entry.c.counter), json::Value(entry.c.device)}));
        leaf.insert_or_assign("v", entry.v);
        child = json::Value(std::move(leaf));
        break;
      }
      node = &child;
      rest.remove_prefix(slash + 1);
    }
  }
  return root;
}

HttpRequest share_request(const Endpoints& e, std::string_view token, const std::string& map, const std::string& uid,
                          const std::string& title, std::int64_t now, const json::Value& profile,
                          const EntryMap& entries) {
  json::Object meta;
  meta.insert_or_assign("created", json::Value(now));
  meta.insert_or_assign("linkRole", json::Value("none"));
  meta.insert_or_assign("modified", json::Value(now));
  meta.insert_or_assign("owner", json::Value(uid));
  meta.insert_or_assign("title", json::Value(bounded(title, kMaxTitleLength)));
  json::Object members;
  members.insert_or_assign(path({"maps", map, "meta"}), json::Value(std::move(meta)));
  members.insert_or_assign(path({"maps", map, "members", uid}), json::Value("owner"));
  members.insert_or_assign(path({"maps", map, "people", uid}), profile);
  members.insert_or_assign(path({"maps", map, "doc"}), entry_tree(entries));
  return rtdb::patch(e, "", token, members);
}

namespace {

// The members of an invitation's update (see invite_request).
void add_invitation(json::Object& members, const std::string& map, std::string_view address, const std::string& role,
                    const std::string& title, const std::string& from_name, const std::string& from_email,
                    const std::string& marker) {
  const std::string email = unicode::to_lower(unicode::trim(address));
  const std::string key = auth::email_key(email);
  json::Object from;
  from.insert_or_assign("email", json::Value(from_email));
  from.insert_or_assign("name", json::Value(bounded(from_name, kMaxNameLength)));
  json::Object invite;
  invite.insert_or_assign("at", rtdb::server_timestamp());
  invite.insert_or_assign("from", json::Value(std::move(from)));
  invite.insert_or_assign("role", json::Value(role));
  invite.insert_or_assign("title", json::Value(bounded(title, kMaxTitleLength)));
  json::Object pending;
  pending.insert_or_assign("at", rtdb::server_timestamp());
  pending.insert_or_assign("email", json::Value(email));
  pending.insert_or_assign("role", json::Value(role));
  if (!marker.empty()) {
    invite.insert_or_assign("w", json::Value(marker));
    pending.insert_or_assign("w", json::Value(marker));
  }
  members.insert_or_assign(path({"invites", key, map}), json::Value(std::move(invite)));
  members.insert_or_assign(path({"pending", map, key}), json::Value(std::move(pending)));
  if (!marker.empty()) {
    members.insert_or_assign(path({"waiting", key, marker}), rtdb::server_timestamp());
    members.insert_or_assign(path({"waitlinks", key, marker}), json::Value(map));
  }
}

void add_invitation_role(json::Object& members, const std::string& map, const std::string& key,
                         const std::string& role) {
  members.insert_or_assign(path({"invites", key, map, "role"}), json::Value(role));
  members.insert_or_assign(path({"pending", map, key, "role"}), json::Value(role));
}

}  // namespace

HttpRequest invite_request(const Endpoints& e, std::string_view token, const std::string& map,
                           std::string_view address, const std::string& role, const std::string& title,
                           const std::string& from_name, const std::string& from_email, const std::string& marker) {
  json::Object members;
  add_invitation(members, map, address, role, title, from_name, from_email, marker);
  return rtdb::patch(e, "", token, members);
}

HttpRequest invite_role_request(const Endpoints& e, std::string_view token, const std::string& map,
                                const std::string& key, const std::string& role) {
  json::Object members;
  add_invitation_role(members, map, key, role);
  return rtdb::patch(e, "", token, members);
}

namespace {

// The removal of the invitation of `key` to `map` and its pending record. No marker is
// named here: a marker someone else has linked cannot be removed by this writer, and the
// whole write would be refused with it (markers go in `marker_remove_request`).
void remove_invitation(json::Object& members, const std::string& map, const std::string& key) {
  members.insert_or_assign(path({"invites", key, map}), json::Value());
  members.insert_or_assign(path({"pending", map, key}), json::Value());
}

}  // namespace

HttpRequest invite_remove_request(const Endpoints& e, std::string_view token, const std::string& map,
                                  const std::string& key) {
  json::Object members;
  remove_invitation(members, map, key);
  return rtdb::patch(e, "", token, members);
}

HttpRequest marker_remove_request(const Endpoints& e, std::string_view token, const std::string& key,
                                  const std::string& marker) {
  json::Object members;
  members.insert_or_assign(path({"waiting", key, marker}), json::Value());
  members.insert_or_assign(path({"waitlinks", key, marker}), json::Value());
  return rtdb::patch(e, "", token, members);
}

HttpRequest join_request(const Endpoints& e, std::string_view token, const std::string& map, const std::string& uid,
                         const std::string& role, const std::string& key) {
  if (key.empty()) return rtdb::put(e, path({"maps", map, "members", uid}), token, json::Value(role));
  json::Object members;
  members.insert_or_assign(path({"maps", map, "members", uid}), json::Value(role));
  remove_invitation(members, map, key);
  return rtdb::patch(e, "", token, members);
}

namespace {

// The members of a member's role change or removal (see member_request).
void add_member_change(json::Object& members, const std::string& map, const std::string& uid,
                       const std::string& role, std::string_view email) {
  members.insert_or_assign(path({"maps", map, "members", uid}), role.empty() ? json::Value() : json::Value(role));
  if (role.empty()) members.insert_or_assign(path({"maps", map, "people", uid}), json::Value());
  // The time of the change voids, for this account, every invitation sent before it,
  // whatever address it came under: the person may have written no people record, and
  // the owner then knows no address to remove an invitation by.
  members.insert_or_assign(path({"maps", map, "changed", uid}), rtdb::server_timestamp());
  // The address is the one the person proved (`members_in`): an unproven one may be
  // anyone's, and the invitation under it another person's. One that makes no single key
  // would address another record, and is left alone.
  const std::string key = auth::email_key(std::string(email));
  if (!key.empty() && rtdb::valid_key(key)) remove_invitation(members, map, key);
}

}  // namespace

HttpRequest member_request(const Endpoints& e, std::string_view token, const std::string& map,
                           const std::string& uid, const std::string& role, std::string_view email) {
  json::Object members;
  add_member_change(members, map, uid, role, email);
  return rtdb::patch(e, "", token, members);
}

HttpRequest link_role_request(const Endpoints& e, std::string_view token, const std::string& map,
                              const std::string& role) {
  return rtdb::put(e, path({"maps", map, "meta", "linkRole"}), token, json::Value(role));
}

HttpRequest access_request(const Endpoints& e, std::string_view token, const std::string& map,
                           const AccessChange& change, std::uint64_t counter, const std::string& marker) {
  using Kind = AccessChange::Kind;
  json::Object members;
  switch (change.kind) {
    case Kind::Invite:
      add_invitation(members, map, change.who, change.role, change.title, change.from_name, change.from_email,
                     marker.empty() ? new_marker() : marker);
      break;
    case Kind::InviteRole: add_invitation_role(members, map, change.who, change.role); break;
    case Kind::Cancel: remove_invitation(members, map, change.who); break;
    case Kind::MemberRole: add_member_change(members, map, change.who, change.role, change.email); break;
    case Kind::Remove: add_member_change(members, map, change.who, "", change.email); break;
    case Kind::LinkRole:
      members.insert_or_assign(path({"maps", map, "meta", "linkRole"}), json::Value(change.role));
      break;
  }
  members.insert_or_assign(path({"maps", map, "access"}), json::Value(counter));
  HttpRequest r = rtdb::patch(e, "", token, members);
  r.in_order = false;
  return r;
}

HttpRequest access_step_request(const Endpoints& e, std::string_view token, const std::string& map,
                                std::uint64_t counter) {
  json::Object members;
  members.insert_or_assign(path({"maps", map, "access"}), json::Value(counter));
  HttpRequest r = rtdb::patch(e, "", token, members);
  r.in_order = false;
  return r;
}

std::optional<std::uint64_t> counter_in(const json::Value& body) {
  if (body.is_null()) return 0;
  if (const auto u = body.as_u64()) return *u;
  if (const auto i = body.as_i64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

}  // namespace client

// [SECTION] Access query and member changes

void Cloud::members(const std::string& map) {
  // The counter first: a write formed from the list then names no later state than the
  // list shows (a write that landed between the reads only makes the next one refused).
  send(rtdb::get(endpoints, "maps/" + map + "/access", token()), Op::AccessCounter{map, ++access_queries_});
}

void Cloud::on_access_counter(const Op::AccessCounter& k, const Reply& reply) {
  const std::optional<std::uint64_t> counter =
      reply.ok() ? client::counter_in(reply.json()) : std::optional<std::uint64_t>();
  send(rtdb::get(endpoints, "maps/" + k.map + "/members", token()), Op::Members{k.map, counter, k.query});
}

void Cloud::on_members(const Op::Members& k, const Reply& reply) {
  if (!reply.ok()) {
    // The query ends without an event; a refusal waiting for it is said as it came.
    settle_owner_writes(k.map, std::nullopt, k.query, {}, {}, {});
    return;
  }
  send(rtdb::get(endpoints, "maps/" + k.map + "/people", token()),
       Op::People{k.map, std::make_shared<client::MembersRecord>(client::MembersRecord{client::take_bounded(reply)}),
                  k.counter, k.query});
}

void Cloud::on_people(const Op::People& k, const Reply& reply) {
  PeopleListPtr list;
  if (auto* read = reply.ok() ? dynamic_cast<client::PeopleReading*>(reply.reading.get()) : nullptr) {
    list = std::move(read->list);
  } else {
    // A reply the reader did not read (refused, no JSON; in tests, one made by hand): made
    // here. The reader did not run, so the members record is still in its place.
    const json::Value people = reply.ok() ? client::take_bounded(reply) : json::Value();
    list = std::make_shared<const PeopleList>(
        people::make(client::members_in(k.members ? k.members->members : json::Value(), people), user_id()));
  }
  // Only the owner may read the invitations sent for the map.
  if (list->mine) {
    send(rtdb::get(endpoints, "pending/" + k.map, token()),
         Op::PendingInvites{k.map, std::move(list), k.counter, k.query});
  } else {
    send(rtdb::get(endpoints, "maps/" + k.map + "/meta/linkRole", token()),
         Op::LinkRole{k.map, std::move(list), {}, k.counter, k.query});
  }
}

void Cloud::on_pending_invites(const Op::PendingInvites& k, const Reply& reply) {
  std::vector<PendingInvite> pending =
      reply.ok() ? client::pending_in(client::take_bounded(reply)) : std::vector<PendingInvite>{};
  send(rtdb::get(endpoints, "maps/" + k.map + "/meta/linkRole", token()),
       Op::LinkRole{k.map, k.members, std::move(pending), k.counter, k.query});
}

void Cloud::on_link_role(const Op::LinkRole& k, const Reply& reply) {
  // Reported as read: the share panel shows what is stored, whatever it is.
  const json::Value v = reply.json();
  const std::string* role = v.as_string();
  const std::string link = role ? *role : std::string("none");
  if (k.counter) {
    // Begun before a write the server has since taken: it shows less than is known, and
    // the read that follows that write shows it all.
    std::uint64_t& known = access_counters_[k.map];
    if (*k.counter < known) return;
    known = *k.counter;
  }
  static const std::vector<Member> kNobody;
  if (k.counter) access_lists_.insert_or_assign(k.map, ReadList{k.members, k.pending, link});
  events.emplace_back(CloudEvent::Access{k.map, k.members, k.pending, link, k.counter});
  settle_owner_writes(k.map, k.counter, k.query, k.members ? k.members->members : kNobody, k.pending, link);
}

// [SECTION] The owner's access writes
//
// The owner's choices are kept as what is wanted of each thing (the link, each member by
// user id, each invitation by address): the latest click about a thing is what stands.
// One queue per map sends them, one at a time, each naming the access counter's next
// step. Whether a write may be formed at all rests on proof, never on a guess:
//
//   a choice is formed at step S+1 (S: the counter known now) only when every step
//   between the counter known at its press and S was taken by a write of this app whose
//   success answer is in hand (a choice sent earlier in the queue, or a step taken to end
//   an unanswered write); else someone this app cannot place (another copy of it) moved
//   the map's access, and the choice ends with the list as read.
//   a write refused is never formed again: under the queue, its step was taken by a write
//   not proven this app's.
//   a write whose answer never came is never sent again: the list is read, and while the
//   counter stands before its step, the app takes that step with a write of the counter
//   alone, so the first can no longer land. Once the counter is past its step, the list
//   read says whether the thing is as wanted.
//
// Words (AccessWord): a choice the server took says done, unless a later choice of this
// app about the same thing came first (overtaken: it says nothing). A choice decided by a
// read says done when the list shows what it asks, overtaken when a later choice of this
// app touches the same, "changed meanwhile" when the thing is not as it was at the press
// (another copy changed it), else not done ("… Try again.": nothing chosen later is
// undone by trying again).

namespace {

using Kind = AccessChange::Kind;

// While a write's fate is unknown, or a change the server took is not shown yet, the list
// is read this often until it tells.
constexpr double kUnknownReadEvery = 1.0;

// What a change touches, per map: the accounts, the addresses (with the invitations under
// them) and the link setting it changes. A removal or role change touches the person's
// proven address as well, since it ends the invitation under it, and a removal every
// invitation of the map besides ("e/*"): it voids, for the removed account, every
// invitation sent before it, whichever address the person holds.
std::vector<std::string> touches_of(const std::string& map, const AccessChange& c) {
  std::vector<std::string> out;
  const auto address = [&](const std::string& key) {
    if (!key.empty()) out.push_back(map + "/e/" + key);
  };
  switch (c.kind) {
    case Kind::Invite: address(auth::email_key(c.who)); break;
    case Kind::InviteRole:
    case Kind::Cancel: address(c.who); break;
    case Kind::MemberRole:
    case Kind::Remove:
      out.push_back(map + "/a/" + c.who);
      address(auth::email_key(c.email));
      if (c.kind == Kind::Remove) out.push_back(map + "/e/*");
      break;
    case Kind::LinkRole: out.push_back(map + "/l"); break;
  }
  return out;
}

std::string_view phrase_of(Kind kind) {
  switch (kind) {
    case Kind::Invite: return "send the invitation";
    case Kind::InviteRole: return "change the invitation";
    case Kind::Cancel: return "cancel the invitation";
    case Kind::MemberRole: return "change their access";
    case Kind::Remove: return "remove them";
    case Kind::LinkRole: return "change the link setting";
  }
  return "";  // cannot happen
}

// What is said of a change that did not happen: its own words when the share panel gave
// them, else the kind's.
std::string undone_text(const AccessChange& c) {
  if (!c.undone.empty()) return c.undone;
  switch (c.kind) {
    case Kind::Invite: return "The invitation to " + c.who + " wasn't sent. Try again.";
    case Kind::InviteRole: return "The invitation's role wasn't changed. Try again.";
    case Kind::Cancel: return "The invitation wasn't cancelled. Try again.";
    case Kind::MemberRole: return "Their role wasn't changed. Try again.";
    case Kind::Remove: return "They weren't removed. Try again.";
    case Kind::LinkRole: return "The link setting wasn't changed. Try again.";
  }
  return {};  // cannot happen
}

// What is said of a change not done because what it was about was changed elsewhere
// meanwhile: no offer to try again, which might undo a later choice.
std::string meanwhile_text(const AccessChange& c) {
  if (!c.meanwhile.empty()) return c.meanwhile;
  switch (c.kind) {
    case Kind::Invite: return "The invitation to " + c.who + " was changed meanwhile.";
    case Kind::InviteRole:
    case Kind::Cancel: return "The invitation was changed meanwhile.";
    case Kind::MemberRole:
    case Kind::Remove: return "Their access was changed meanwhile.";
    case Kind::LinkRole: return "The link setting was changed meanwhile.";
  }
  return {};  // cannot happen
}

// The address key whose waiting marker goes once the change is done; empty for none.
std::string marker_key(const AccessChange& c) {
  switch (c.kind) {
    case Kind::Invite: return auth::email_key(c.who);
    case Kind::Cancel: return c.who;
    case Kind::MemberRole:
    case Kind::Remove: return auth::email_key(c.email);
    default: return {};
  }
}

const Member* member_in(const std::vector<Member>& members, std::string_view uid) {
  const auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.uid == uid; });
  return it == members.end() ? nullptr : &*it;
}
const PendingInvite* invitation_in(const std::vector<PendingInvite>& pending, std::string_view key) {
  const auto it = std::find_if(pending.begin(), pending.end(), [&](const PendingInvite& p) { return p.key == key; });
  return it == pending.end() ? nullptr : &*it;
}

// The state of what the change is about in a list as read, as one text to compare.
std::string state_of(const AccessChange& c, const std::vector<Member>& members,
                     const std::vector<PendingInvite>& pending, const std::string& link) {
  const auto invitation = [&](const std::string& key) {
    const PendingInvite* p = invitation_in(pending, key);
    return p ? p->role + "/" + p->marker : std::string("-");
  };
  switch (c.kind) {
    case Kind::Invite: return invitation(auth::email_key(c.who));
    case Kind::InviteRole:
    case Kind::Cancel: return invitation(c.who);
    case Kind::MemberRole:
    case Kind::Remove: {
      const Member* m = member_in(members, c.who);
      return (m ? m->role : std::string("-")) + "|" + invitation(auth::email_key(c.email));
    }
    case Kind::LinkRole: return link;
  }
  return {};  // cannot happen
}

// Whether an invitation stands under `email`'s key (none for no address).
bool invitation_of(const std::string& email, const std::vector<PendingInvite>& pending) {
  const std::string key = auth::email_key(email);
  return !key.empty() && invitation_in(pending, key) != nullptr;
}

// Whether the list as read shows what the change asks for. An invitation shows only under
// a marker one of its sendings drew: an earlier invitation of the address is not this one
// (sent after a removal, it grants again; the earlier one does not).
bool effect_shown(const AccessChange& c, const std::vector<std::string>& markers, const std::vector<Member>& members,
                  const std::vector<PendingInvite>& pending, const std::string& link) {
  switch (c.kind) {
    case Kind::Invite: {
      const PendingInvite* p = invitation_in(pending, auth::email_key(c.who));
      return p && p->role == c.role && std::find(markers.begin(), markers.end(), p->marker) != markers.end();
    }
    case Kind::InviteRole: {
      const PendingInvite* p = invitation_in(pending, c.who);
      return p && p->role == c.role;
    }
    case Kind::Cancel: return invitation_in(pending, c.who) == nullptr;
    // A role change or removal ends the invitation under the person's proven address in
    // the same write: with it still standing, the list does not show the change.
    case Kind::MemberRole: {
      const Member* m = member_in(members, c.who);
      return m && m->role == c.role && !invitation_of(c.email, pending);
    }
    case Kind::Remove: return member_in(members, c.who) == nullptr && !invitation_of(c.email, pending);
    case Kind::LinkRole: return link == c.role;
  }
  return false;  // cannot happen
}

bool covers(const std::vector<std::string>& later, const std::vector<std::string>& earlier) {
  return std::all_of(earlier.begin(), earlier.end(),
                     [&](const std::string& t) { return std::find(later.begin(), later.end(), t) != later.end(); });
}

}  // namespace

std::uint64_t Cloud::change_access(const std::string& map, AccessChange change) {
  if (!auth || auth->id_token.empty()) return 0;
  const std::uint64_t serial = ++owner_serial_;
  std::vector<std::string> touches = touches_of(map, change);
  // A choice not sent yet whose every thing this one is about too is overtaken: the
  // latest click about a thing is what is wanted. Never one on its way: its fate is told.
  for (auto it = owner_writes.begin(); it != owner_writes.end();) {
    const OwnerWrite& w = it->second;
    if (w.map == map && !w.fence && w.state == OwnerWrite::State::Waiting && covers(touches, touches_of(map, w.change))) {
      events.emplace_back(CloudEvent::AccessSettled{map, it->first, AccessWord::Overtaken, w.steps});
      it = owner_writes.erase(it);
    } else {
      ++it;
    }
  }
  for (std::string& touch : touches) access_latest_.insert_or_assign(std::move(touch), serial);
  OwnerWrite w{map, std::move(change)};
  const auto known = access_counters_.find(map);
  w.base = known == access_counters_.end() ? 0 : known->second;
  if (const auto read = access_lists_.find(map); read != access_lists_.end())
    w.before = state_of(w.change, read->second.members ? read->second.members->members : std::vector<Member>{},
                        read->second.pending, read->second.link);
  owner_writes.emplace(serial, std::move(w));
  send_waiting_owner_writes(map);
  return serial;
}

bool Cloud::owner_write_ahead(const std::string& map) const {
  return std::any_of(owner_writes.begin(), owner_writes.end(), [&](const auto& e) {
    const OwnerWrite& w = e.second;
    return w.map == map && (w.state == OwnerWrite::State::Sent || w.state == OwnerWrite::State::Refused ||
                            w.state == OwnerWrite::State::Unknown);
  });
}

bool Cloud::steps_proven(const std::string& map, std::uint64_t since) const {
  const auto known = access_counters_.find(map);
  const std::uint64_t now_at = known == access_counters_.end() ? 0 : known->second;
  const auto own = own_steps_.find(map);
  for (std::uint64_t step = since + 1; step <= now_at; ++step)
    if (own == own_steps_.end() || !own->second.contains(step)) return false;
  return true;
}

void Cloud::send_waiting_owner_writes(const std::string& map) {
  // One at a time, in the order the owner chose them: the next goes once the fate of the
  // one before is known. An unanswered one holds the queue until the counter is past its
  // step, so that what comes next is formed on steps the app can account for.
  if (owner_write_ahead(map)) return;
  for (auto& [serial, w] : owner_writes) {
    if (w.map != map || w.state != OwnerWrite::State::Waiting) continue;
    if (!w.fence && !steps_proven(map, w.base)) {
      // Someone else moved the map's access since the press: formed now, it might undo a
      // later choice of theirs. The list read next tells what it ends with.
      w.state = OwnerWrite::State::Refused;
      w.refused_after = access_queries_;
      members(map);
      return;
    }
    return send_owner_write(serial);
  }
}

bool Cloud::reading_access(std::string_view map) const {
  return std::any_of(ops.begin(), ops.end(), [&](const auto& entry) {
    return std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Op::AccessCounter> || std::is_same_v<K, Op::Members> ||
                        std::is_same_v<K, Op::People> || std::is_same_v<K, Op::PendingInvites> ||
                        std::is_same_v<K, Op::LinkRole>)
            return k.map == map;
          else
            return false;
        },
        entry.second.kind);
  });
}

void Cloud::owner_writes_upkeep(double t) {
  std::set<std::string> waiting, reading;
  for (const auto& [serial, w] : owner_writes) {
    if (w.state == OwnerWrite::State::Waiting) waiting.insert(w.map);
    if (w.state == OwnerWrite::State::Unknown || w.state == OwnerWrite::State::Landed ||
        w.state == OwnerWrite::State::Refused)
      reading.insert(w.map);
  }
  for (const std::string& map : waiting) send_waiting_owner_writes(map);
  // A write whose fate waits for a read is settled by the reads of the list, whether the
  // share panel is open or not; so is one taken whose read after it failed.
  for (const std::string& map : reading) {
    double& last = unknown_reads_[map];
    if (t - last >= kUnknownReadEvery && !reading_access(map)) {
      last = t;
      members(map);
    }
  }
  std::erase_if(unknown_reads_, [&](const auto& e) { return !reading.contains(e.first); });
  if (!reading.empty()) repaint_after(kUnknownReadEvery);
}

void Cloud::send_owner_write(std::uint64_t serial) {
  OwnerWrite& w = owner_writes.at(serial);
  const auto known = access_counters_.find(w.map);
  w.counter = (known == access_counters_.end() ? 0 : known->second) + 1;
  w.state = OwnerWrite::State::Sent;
  w.at = now();
  if (w.fence) {
    HttpRequest r = client::access_step_request(endpoints, token(), w.map, w.counter);
    send(std::move(r), Op::AccessWrite{w.map, "", "", serial});
    return;
  }
  w.steps.push_back(w.counter);
  std::string marker;
  if (w.change.kind == Kind::Invite) {
    marker = client::new_marker();
    w.markers.push_back(marker);
  }
  HttpRequest r = client::access_request(endpoints, token(), w.map, w.change, w.counter, marker);
  switch (w.change.kind) {
    case Kind::Invite: send(std::move(r), Op::InviteWrite{w.map, w.change.who, serial}); break;
    case Kind::LinkRole: send(std::move(r), Op::LinkRoleWrite{w.map, serial}); break;
    default: send(std::move(r), Op::AccessWrite{w.map, std::string(phrase_of(w.change.kind)), w.change.done, serial});
  }
}

bool Cloud::on_owner_write(std::uint64_t serial, const Reply& reply) {
  const auto it = owner_writes.find(serial);
  if (it == owner_writes.end()) return false;
  OwnerWrite& w = it->second;
  const std::string map = w.map;
  if (reply.ok()) {
    std::uint64_t& known = access_counters_[map];
    known = std::max(known, w.counter);
    own_steps_[map].insert(w.counter);
    if (w.fence) {
      // The step the unanswered write named is taken: it can no longer land, and the list
      // read before this step shows its thing as it stays.
      const std::uint64_t step = w.counter;
      owner_writes.erase(it);
      if (const auto read = access_lists_.find(map); read != access_lists_.end()) decide_unknown(map, read->second, step);
      send_waiting_owner_writes(map);
      return true;
    }
    // The list as last read still shows the state before it: the change stays shown as
    // asked until the read that follows shows it (settle_owner_writes).
    w.state = OwnerWrite::State::Landed;
    w.at = now();
    remove_marker(marker_key(w.change), w.change.marker);
    if (w.change.kind == Kind::Remove) hide_member(map, w.change.who);
    if (later_choice_touches(serial, w)) {
      settled(serial, w, AccessWord::Overtaken);
    } else {
      say_done(map, w.change);
      settled(serial, w, AccessWord::Done);
    }
    members(map);
    send_waiting_owner_writes(map);
    return true;
  }
  // Under the queue, a refusal means a write not proven this app's took the step (or the
  // rules refuse the change as it stands): never formed again; the list read now decides.
  if (w.fence) {
    owner_writes.erase(it);
    members(map);
    return true;
  }
  w.state = OwnerWrite::State::Refused;
  w.refused_after = access_queries_;
  members(map);
  return true;
}

void Cloud::owner_write_unanswered(std::uint64_t serial) {
  const auto it = owner_writes.find(serial);
  if (it == owner_writes.end()) return;
  // Nothing is said yet, and nothing is sent again: the request may still reach the
  // server. The reads of the list tell whether it did, and the queue waits for them.
  if (it->second.fence) {
    const std::string map = it->second.map;
    owner_writes.erase(it);
    members(map);
    return;
  }
  it->second.state = OwnerWrite::State::Unknown;
  it->second.at = now();
  members(it->second.map);
}

void Cloud::settled(std::uint64_t serial, OwnerWrite& w, AccessWord word) {
  events.emplace_back(CloudEvent::AccessSettled{w.map, serial, word, w.steps});
  w.said = true;
}

void Cloud::say_done(const std::string& map, const AccessChange& change) {
  if (change.kind == Kind::Invite) {
    events.emplace_back(CloudEvent::InviteSent{map, change.who});
    return;
  }
  if (!change.done.empty()) events.emplace_back(CloudEvent::Notice{change.done});
}

void Cloud::say_undone(const std::string& map, const AccessChange& change, bool meanwhile) {
  std::string text = meanwhile ? meanwhile_text(change) : undone_text(change);
  // An invitation's is said in its form, which waits for it; the rest as a notice.
  if (change.kind == Kind::Invite)
    events.emplace_back(CloudEvent::InviteFailed{map, change.who, std::move(text)});
  else
    events.emplace_back(CloudEvent::Notice{std::move(text)});
}

bool Cloud::later_choice_touches(std::uint64_t serial, const OwnerWrite& w) const {
  for (const std::string& touch : touches_of(w.map, w.change)) {
    const auto latest = access_latest_.find(touch);
    if (latest != access_latest_.end() && latest->second > serial) return true;
  }
  return false;
}

void Cloud::decide(std::uint64_t serial, OwnerWrite& w, const ReadList& list, bool not_taken) {
  static const std::vector<Member> kNobody;
  const std::vector<Member>& members = list.members ? list.members->members : kNobody;
  // An invitation under a marker one of its sendings drew is that sending's doing: nobody
  // else can know the marker, and a write lands only at the step it names. That step is
  // proven this app's, as one whose success answer came would be, so the choices behind
  // it are formed, not ended, when its answer was lost.
  if (w.change.kind == Kind::Invite)
    if (const PendingInvite* p = invitation_in(list.pending, auth::email_key(w.change.who)); p && !p->marker.empty())
      for (std::size_t i = 0; i < w.markers.size() && i < w.steps.size(); ++i)
        if (w.markers[i] == p->marker) own_steps_[w.map].insert(w.steps[i]);
  if (later_choice_touches(serial, w)) return settled(serial, w, AccessWord::Overtaken);
  if (effect_shown(w.change, w.markers, members, list.pending, list.link)) {
    // Shown, though not by a write of this app's, while someone this app cannot place
    // (another copy of it) moved the map's access since the press: what shows is their
    // doing, and a write of theirs made before it may still land after this read.
    if (not_taken && !steps_proven(w.map, w.base)) {
      say_undone(w.map, w.change, true);
      return settled(serial, w, AccessWord::Meanwhile);
    }
    say_done(w.map, w.change);
    return settled(serial, w, AccessWord::Done);
  }
  // Not shown. Known not taken (refused, never sent, or its step taken by this app), it
  // was not done, and trying again undoes nothing unless its thing changed since the
  // press. Unanswered and passed by a step this app cannot account for, it may have
  // landed and been changed after: changed meanwhile, with no offer to try again.
  const bool meanwhile =
      !not_taken || !w.before || *w.before != state_of(w.change, members, list.pending, list.link);
  say_undone(w.map, w.change, meanwhile);
  settled(serial, w, meanwhile ? AccessWord::Meanwhile : AccessWord::NotDone);
}

void Cloud::decide_unknown(const std::string& map, const ReadList& list, std::uint64_t step) {
  for (auto it = owner_writes.begin(); it != owner_writes.end();) {
    OwnerWrite& w = it->second;
    if (w.map == map && !w.fence && w.state == OwnerWrite::State::Unknown && w.counter <= step) {
      decide(it->first, w, list, w.counter == step);
      it = owner_writes.erase(it);
    } else {
      ++it;
    }
  }
}

void Cloud::settle_owner_writes(const std::string& map, std::optional<std::uint64_t> counter, std::uint64_t query,
                                const std::vector<Member>& members, const std::vector<PendingInvite>& pending,
                                const std::string& link) {
  using State = OwnerWrite::State;
  // The list itself is in access_lists_ (on_link_role), kept for what follows.
  (void)members, (void)pending, (void)link;
  if (!counter) {
    // The list could not be read: a refusal is said as it came; the rest wait for a read.
    for (auto it = owner_writes.begin(); it != owner_writes.end();) {
      OwnerWrite& w = it->second;
      if (w.map == map && !w.fence && w.state == State::Refused && query > w.refused_after) {
        say_undone(map, w.change, false);
        settled(it->first, w, AccessWord::NotDone);
        it = owner_writes.erase(it);
      } else {
        ++it;
      }
    }
    send_waiting_owner_writes(map);
    return;
  }
  const ReadList& list = access_lists_.at(map);
  bool step_needed = false;
  std::uint64_t unknown_step = 0;
  for (auto it = owner_writes.begin(); it != owner_writes.end();) {
    const std::uint64_t serial = it->first;
    OwnerWrite& w = it->second;
    if (w.map != map || w.fence) {
      ++it;
      continue;
    }
    bool gone = false;
    if (w.state == State::Landed) {
      // Said with its answer: it goes once a list read past its step shows it.
      gone = *counter >= w.counter;
    } else if (w.state == State::Refused && query > w.refused_after) {
      decide(serial, w, list, true);
      gone = true;
    } else if (w.state == State::Unknown) {
      if (*counter >= w.counter) {
        // Past its step: it landed or never will, and the list shows whether its thing
        // is as wanted.
        decide(serial, w, list, false);
        gone = true;
      } else {
        step_needed = true;
        unknown_step = w.counter;
      }
    }
    if (gone) it = owner_writes.erase(it);
    else ++it;
  }
  // An unanswered write may still land: the step it names is taken by a write of the
  // counter alone, after which it can no longer. Only when the counter stands just before
  // that step, with no such write on its way.
  const bool fencing = std::any_of(owner_writes.begin(), owner_writes.end(),
                                   [&](const auto& e) { return e.second.map == map && e.second.fence; });
  if (step_needed && !fencing && *counter < unknown_step) {
    OwnerWrite fence{map, AccessChange{}};
    fence.fence = true;
    const std::uint64_t serial = ++owner_serial_;
    owner_writes.emplace(serial, std::move(fence));
    send_owner_write(serial);
  }
  send_waiting_owner_writes(map);
}

bool Cloud::access_unsettled(std::string_view map) const {
  return std::any_of(owner_writes.begin(), owner_writes.end(), [&](const auto& e) { return e.second.map == map; });
}

std::optional<AccessChange> Cloud::access_asked(std::string_view map, std::initializer_list<AccessChange::Kind> kinds,
                                                std::string_view who) const {
  // The latest choice about the thing, while it is on its way; once its fate is known (or
  // for a choice the server took, once the list shows it), the list as read. An older
  // choice is never shown once a later one was made.
  std::string touch(map);
  const bool link = std::find(kinds.begin(), kinds.end(), Kind::LinkRole) != kinds.end();
  const bool member = std::find(kinds.begin(), kinds.end(), Kind::MemberRole) != kinds.end() ||
                      std::find(kinds.begin(), kinds.end(), Kind::Remove) != kinds.end();
  touch += link ? std::string("/l") : (member ? "/a/" : "/e/") + std::string(who);
  const auto latest = access_latest_.find(touch);
  if (latest == access_latest_.end()) return std::nullopt;
  const auto w = owner_writes.find(latest->second);
  if (w == owner_writes.end() || (w->second.said && w->second.state != OwnerWrite::State::Landed)) return std::nullopt;
  if (std::find(kinds.begin(), kinds.end(), w->second.change.kind) == kinds.end()) return std::nullopt;
  return w->second.change;
}

bool Cloud::inviting(std::string_view map) const {
  const bool sent = std::any_of(ops.begin(), ops.end(), [&](const auto& e) {
    const auto* k = std::get_if<Op::InviteWrite>(&e.second.kind);
    return k && k->map == map;
  });
  return sent || std::any_of(owner_writes.begin(), owner_writes.end(), [&](const auto& e) {
           const OwnerWrite& w = e.second;
           return w.map == map && !w.fence && w.change.kind == Kind::Invite &&
                  (!w.said || w.state == OwnerWrite::State::Landed);
         });
}

void Cloud::remove_member(const std::string& map, const std::string& uid, std::string done,
                          const std::string& email, const std::string& marker, std::string undone) {
  AccessChange change;
  change.kind = AccessChange::Kind::Remove;
  change.who = uid;
  change.email = email;
  change.marker = marker;
  change.done = std::move(done);
  change.undone = std::move(undone);
  change_access(map, std::move(change));
}

void Cloud::hide_member(const std::string& map, const std::string& uid) {
  // The removed person leaves the owner's people, avatars and pointers at once, not when
  // their last record expires: their records are hidden until they write again, which
  // only a member can.
  if (const auto f = follows.find(map); f != follows.end()) {
    Follow& follow = f->second;
    std::vector<PeerChange> gone;
    for (auto p = follow.peers.begin(); p != follow.peers.end();) {
      if (p->second.uid != uid) {
        ++p;
        continue;
      }
      follow.removed.insert_or_assign(p->first, p->second.ts);
      if (const auto seen = follow.seen.find(p->first); seen != follow.seen.end())
        follow.expiring.erase({seen->second.since, p->first});
      gone.push_back(PeerChange{p->first, std::nullopt});
      p = follow.peers.erase(p);
    }
    if (!gone.empty()) events.emplace_back(CloudEvent::Peers{map, std::move(gone)});
  }
}

void Cloud::remove_marker(const std::string& key, const std::string& marker) {
  if (!auth || auth->id_token.empty() || key.empty() || !rtdb::valid_key(key) || marker.empty() ||
      !rtdb::valid_key(marker))
    return;
  send(client::marker_remove_request(endpoints, token(), key, marker), Op::MarkerRemoval{});
}

void Cloud::check_role(const std::string& map) {
  if (!auth || auth->id_token.empty() || auth->session.uid.empty() || !rtdb::valid_key(map)) return;
  const bool asked = std::any_of(ops.begin(), ops.end(), [&](const auto& e) {
    const auto* k = std::get_if<Op::RoleCheck>(&e.second.kind);
    return k && k->map == map && e.second.generation == generation_;
  });
  if (asked) return;
  send(rtdb::get(endpoints, "maps/" + map + "/members/" + user_id(), token()), Op::RoleCheck{map});
}

void Cloud::on_role_check(const Op::RoleCheck& k, const Reply& reply) {
  const json::Value body = reply.json();
  const std::string* role = reply.ok() ? body.as_string() : nullptr;
  if (role) events.emplace_back(CloudEvent::Role{k.map, client::read_role(*role)});
}

void Cloud::on_quiet(const Op::Quiet& k, const Reply& reply) {
  if (k.map.empty()) {
    if (!reply.ok()) failure_notice(k.phrase, reply);
    return;
  }
  // A document write. Refused, it is said once per map until one succeeds (the same
  // entries would be refused again at every full snapshot), and the role is read again:
  // most often the owner changed it, and the open map must follow.
  if (reply.ok()) {
    refused_saves.erase(k.map);
    return;
  }
  if (refused_saves.insert(k.map).second) failure_notice(k.phrase, reply);
  if (reply.status == 401 || reply.status == 403) check_role(k.map);
}

void Cloud::set_member_role(const std::string& map, const std::string& uid, const std::string& role,
                            const std::string& email, const std::string& marker, std::string undone) {
  AccessChange change;
  change.kind = AccessChange::Kind::MemberRole;
  change.who = uid;
  change.role = role;
  change.email = email;
  change.marker = marker;
  change.undone = std::move(undone);
  change_access(map, std::move(change));
}

// [SECTION] Invitations of the signed-in user

void Cloud::clear_invite(const std::string& map) {
  const std::string key = user_key();
  if (key.empty()) return;  // without an address there is no invitation to clear
  send(client::invite_remove_request(endpoints, token(), map, key), Op::Quiet{"accept the invitation"});
  remove_marker(key, invite_marker(map));
}

void Cloud::decline_invite(const std::string& map) {
  const std::string key = user_key();
  if (key.empty()) return;
  // Unproven, the user sees waiting markers only, and `map` names one of them: the marker
  // alone goes. The invitation itself and the owner's pending record stay for whoever
  // proves the address (the one who signed up first with it may not be its holder).
  if (!auth->session.email_verified) {
    json::Object members;
    members.insert_or_assign("waiting/" + key + "/" + map, json::Value());
    send(rtdb::patch(endpoints, "", token(), members), Op::Quiet{"decline the invitation"});
    return;
  }
  send(client::invite_remove_request(endpoints, token(), map, key), Op::Quiet{"decline the invitation"});
  remove_marker(key, invite_marker(map));
}

std::string Cloud::invite_marker(std::string_view map) const {
  return client::marker_in(invite_watch.tree.find(map), map);
}

std::string Cloud::user_id() const { return auth ? auth->session.uid : std::string(); }
std::string Cloud::token() const { return auth ? auth->id_token : std::string(); }
std::string Cloud::user_key() const { return auth ? auth::email_key(auth->session.email) : std::string(); }

}  // namespace vornalith::cloud
