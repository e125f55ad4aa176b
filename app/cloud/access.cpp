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
                           const AccessChange& change, std::uint64_t counter) {
  using Kind = AccessChange::Kind;
  json::Object members;
  switch (change.kind) {
    case Kind::Invite:
      add_invitation(members, map, change.who, change.role, change.title, change.from_name, change.from_email,
                     new_marker());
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
  events.emplace_back(CloudEvent::Access{k.map, k.members, k.pending, link, k.counter});
  settle_owner_writes(k.map, k.counter, k.query, k.members ? k.members->members : kNobody, k.pending, link);
}

// [SECTION] The owner's access writes

namespace {

using Kind = AccessChange::Kind;

// An owner's write unanswered this long is not counted on when the next one is formed:
// that one then names the counter as last read, and lands at once if the first never does.
constexpr double kOwnerWriteDue = 3.0;
// While a write's answer never came, the list is read this often until it tells its fate.
constexpr double kUnknownReadEvery = 1.0;
// How many times a write may be formed again after it did not land. Each time another
// write took the step it named, so the map moved on; the bound keeps two copies of the
// owner's app that keep passing each other from trying for ever.
constexpr std::uint8_t kMaxReforms = 4;

// What a change touches, per map: the accounts, the addresses (with the invitations under
// them) and the link setting it changes. A removal or role change touches the person's
// proven address as well, since it ends the invitation under it. A choice made later that
// touches any of the same makes an earlier one's second try moot: formed again after it,
// the earlier one would undo it.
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

// Whether the list as read shows what the change asks for.
bool effect_shown(const AccessChange& c, const std::vector<Member>& members, const std::vector<PendingInvite>& pending,
                  const std::string& link) {
  const auto member = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.uid == c.who; });
  const std::string key = c.kind == Kind::Invite ? auth::email_key(c.who) : c.who;
  const auto invitation =
      std::find_if(pending.begin(), pending.end(), [&](const PendingInvite& p) { return p.key == key; });
  switch (c.kind) {
    case Kind::Invite:
    case Kind::InviteRole: return invitation != pending.end() && invitation->role == c.role;
    case Kind::Cancel: return invitation == pending.end();
    case Kind::MemberRole: return member != members.end() && member->role == c.role;
    case Kind::Remove: return member == members.end();
    case Kind::LinkRole: return link == c.role;
  }
  return false;  // cannot happen
}

// Whether the change can still be made on the list as read: an invitation to someone
// who has access meanwhile, or a role of an invitation or a member that is gone, cannot.
bool still_possible(const AccessChange& c, const std::vector<Member>& members,
                    const std::vector<PendingInvite>& pending) {
  switch (c.kind) {
    case Kind::Invite:
      return std::none_of(members.begin(), members.end(),
                          [&](const Member& m) { return unicode::to_lower(m.email) == c.who; });
    case Kind::InviteRole:
      return std::any_of(pending.begin(), pending.end(), [&](const PendingInvite& p) { return p.key == c.who; });
    case Kind::MemberRole:
      return std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.uid == c.who; });
    default: return true;
  }
}

}  // namespace

void Cloud::change_access(const std::string& map, AccessChange change) {
  if (!auth || auth->id_token.empty()) return;
  // A second click before the fate of the first is known asks for nothing new. One the
  // server took is known: the same asked again may undo a choice made since.
  for (const auto& [serial, w] : owner_writes)
    if (w.map == map && w.state != OwnerWrite::State::Landed && w.change == change) return;
  const std::uint64_t serial = ++owner_serial_;
  for (std::string& touch : touches_of(map, change)) access_latest_.insert_or_assign(std::move(touch), serial);
  owner_writes.emplace(serial, OwnerWrite{map, std::move(change)});
  send_waiting_owner_writes(map);
}

bool Cloud::owner_write_ahead(const std::string& map, double t) const {
  return std::any_of(owner_writes.begin(), owner_writes.end(), [&](const auto& e) {
    const OwnerWrite& w = e.second;
    return w.map == map && ((w.state == OwnerWrite::State::Sent && t - w.at < kOwnerWriteDue) ||
                            w.state == OwnerWrite::State::Refused);
  });
}

void Cloud::send_waiting_owner_writes(const std::string& map) {
  // One at a time, first sendings and second tries alike, in the order the owner chose
  // them: writes sent side by side reach the server in any order, and one that arrives
  // before the write whose counter step it follows is refused; formed again, it can be
  // passed by the next once more and be lost. The next goes once the one before is
  // answered, decided after a refusal, or overdue (then it no longer counts on it).
  if (owner_write_ahead(map, now())) return;
  for (const auto& [serial, w] : owner_writes)
    if (w.map == map && w.state == OwnerWrite::State::Waiting) return send_owner_write(serial);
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
  std::set<std::string> waiting, unknown;
  for (const auto& [serial, w] : owner_writes) {
    if (w.state == OwnerWrite::State::Waiting) waiting.insert(w.map);
    if (w.state == OwnerWrite::State::Unknown || w.state == OwnerWrite::State::Landed) unknown.insert(w.map);
  }
  for (const std::string& map : waiting) send_waiting_owner_writes(map);
  // A write whose answer never came is settled by the reads of the list, whether the share
  // panel is open or not; so is one taken whose read after it failed.
  for (const std::string& map : unknown) {
    double& last = unknown_reads_[map];
    if (t - last >= kUnknownReadEvery && !reading_access(map)) {
      last = t;
      members(map);
    }
  }
  std::erase_if(unknown_reads_, [&](const auto& e) { return !unknown.contains(e.first); });
  // Woken when the write a waiting one follows becomes overdue, and for the next read.
  double due = kUnknownReadEvery;
  bool any = !unknown.empty();
  for (const auto& [serial, w] : owner_writes)
    if (w.state == OwnerWrite::State::Sent && waiting.contains(w.map) && t - w.at < kOwnerWriteDue) {
      due = std::min(due, kOwnerWriteDue - (t - w.at));
      any = true;
    }
  if (any) repaint_after(std::max(due, kMinRepaintDelay));
}

std::uint64_t Cloud::next_counter(const std::string& map, std::uint64_t except) const {
  const auto known = access_counters_.find(map);
  std::uint64_t base = known == access_counters_.end() ? 0 : known->second;
  // A write still due to be answered is counted on: the next one follows it. One overdue
  // is not; if it lands after all, the next is refused and formed again.
  const double t = now();
  for (const auto& [serial, w] : owner_writes)
    if (serial != except && w.map == map && w.state == OwnerWrite::State::Sent && t - w.at < kOwnerWriteDue)
      base = std::max(base, w.counter);
  return base + 1;
}

void Cloud::send_owner_write(std::uint64_t serial) {
  OwnerWrite& w = owner_writes.at(serial);
  w.counter = next_counter(w.map, serial);
  w.state = OwnerWrite::State::Sent;
  w.at = now();
  HttpRequest r = client::access_request(endpoints, token(), w.map, w.change, w.counter);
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
  if (reply.ok()) {
    std::uint64_t& known = access_counters_[w.map];
    known = std::max(known, w.counter);
    // The list as last read still shows the state before it: the change stays shown as
    // asked until the read that follows shows it (settle_owner_writes), rather than the
    // panel going back to the old state for the time of that read.
    w.state = OwnerWrite::State::Landed;
    w.at = now();
    remove_marker(marker_key(w.change), w.change.marker);
    if (w.change.kind == Kind::Remove) hide_member(w.map, w.change.who);
    send_waiting_owner_writes(w.map);
    return false;  // the kind's own success follows: its notice, event and fresh read
  }
  // Most likely another write took the counter's step first: the list read now says
  // whether it did, and whether this one is formed again (settle_owner_writes), which
  // says what came of it.
  w.state = OwnerWrite::State::Refused;
  w.refused_after = access_queries_;
  members(w.map);
  return true;
}

void Cloud::owner_write_unanswered(std::uint64_t serial) {
  const auto it = owner_writes.find(serial);
  if (it == owner_writes.end()) return;
  // Nothing is said yet: the request may still reach the server, and the reads of the
  // list tell whether it did (settle_owner_writes). The next write goes meanwhile.
  it->second.state = OwnerWrite::State::Unknown;
  it->second.at = now();
  send_waiting_owner_writes(it->second.map);
}

void Cloud::say_done(const std::string& map, const AccessChange& change) {
  if (change.kind == Kind::Invite) {
    events.emplace_back(CloudEvent::InviteSent{map, change.who});
    return;
  }
  if (!change.done.empty()) events.emplace_back(CloudEvent::Notice{change.done});
}

void Cloud::say_undone(const std::string& map, const AccessChange& change) {
  // An invitation's is said in its form, which waits for it; the rest as a notice.
  if (change.kind == Kind::Invite)
    events.emplace_back(CloudEvent::InviteFailed{map, change.who, undone_text(change)});
  else
    events.emplace_back(CloudEvent::Notice{undone_text(change)});
}

bool Cloud::later_choice_touches(std::uint64_t serial, const OwnerWrite& w) const {
  for (const std::string& touch : touches_of(w.map, w.change)) {
    const auto latest = access_latest_.find(touch);
    if (latest != access_latest_.end() && latest->second > serial) return true;
  }
  return false;
}

void Cloud::settle_owner_writes(const std::string& map, std::optional<std::uint64_t> counter, std::uint64_t query,
                                const std::vector<Member>& members, const std::vector<PendingInvite>& pending,
                                const std::string& link) {
  using State = OwnerWrite::State;
  for (auto it = owner_writes.begin(); it != owner_writes.end();) {
    const std::uint64_t serial = it->first;
    OwnerWrite& w = it->second;
    if (w.map != map) {
      ++it;
      continue;
    }
    if (w.state == State::Landed) {
      // Done, and said so with its answer: it goes once a list read past its step shows it.
      if (counter && *counter >= w.counter) it = owner_writes.erase(it);
      else ++it;
      continue;
    }
    // Whether the write is settled by this read as one that did not land, or may not have.
    bool missed = false;
    if (w.state == State::Unknown && counter) {
      if (*counter >= w.counter) {
        // Past its step, it either landed or never will: the list shows which.
        missed = true;
      } else if (*counter + 1 != w.counter || !later_choice_touches(serial, w)) {
        // It may still land: sent again in its place in the queue, naming the step the
        // counter is at now (its own step, when nothing went before it), so that at most
        // one of the two lands and the answer tells its fate. Left alone when its step
        // is free and a later choice touches the same: that one takes the step first.
        w.state = State::Waiting;
      }
    } else if (w.state == State::Refused && query > w.refused_after) {
      missed = true;
      // Refused with its step free: not for another write, and not formed again.
      if (!counter || *counter + 1 == w.counter) {
        const OwnerWrite gone = std::move(w);
        it = owner_writes.erase(it);
        say_undone(map, gone.change);
        continue;
      }
    }
    if (!missed) {
      ++it;
      continue;
    }
    if (effect_shown(w.change, members, pending, link)) {
      const OwnerWrite done = std::move(w);
      it = owner_writes.erase(it);
      say_done(map, done.change);
      continue;
    }
    // Formed again, in its place in the queue, only when no choice the owner made after
    // it touches any of the same people, addresses or link: landing after that one, it
    // would undo it.
    if (!later_choice_touches(serial, w) && still_possible(w.change, members, pending) && w.reforms < kMaxReforms) {
      ++w.reforms;
      w.state = State::Waiting;
      ++it;
      continue;
    }
    const OwnerWrite gone = std::move(w);
    it = owner_writes.erase(it);
    say_undone(map, gone.change);
  }
  send_waiting_owner_writes(map);
}

bool Cloud::access_unsettled(std::string_view map) const {
  return std::any_of(owner_writes.begin(), owner_writes.end(), [&](const auto& e) { return e.second.map == map; });
}

std::optional<AccessChange> Cloud::access_asked(std::string_view map, std::initializer_list<AccessChange::Kind> kinds,
                                                std::string_view who) const {
  std::optional<AccessChange> out;
  for (const auto& [serial, w] : owner_writes)
    if (w.map == map && w.change.who == who && std::find(kinds.begin(), kinds.end(), w.change.kind) != kinds.end())
      out = w.change;  // the latest one asked
  return out;
}

bool Cloud::inviting(std::string_view map) const {
  const bool sent = std::any_of(ops.begin(), ops.end(), [&](const auto& e) {
    const auto* k = std::get_if<Op::InviteWrite>(&e.second.kind);
    return k && k->map == map;
  });
  return sent || std::any_of(owner_writes.begin(), owner_writes.end(), [&](const auto& e) {
           return e.second.map == map && e.second.change.kind == Kind::Invite;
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
