// Followed shared maps, presence and the invitations watch: the readers of stream data,
// following and leaving a map, throttled sending, stream messages, reopening, and the
// invitations stream with its one-off read. See follow.hpp for the rules, cloud.hpp for
// the client.
//
// Index:
// [SECTION] Reopening
// [SECTION] Readers
// [SECTION] Following a map
// [SECTION] Sending
// [SECTION] Stream messages
// [SECTION] Per-frame upkeep
// [SECTION] Invitations
#include "app/cloud/follow.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <set>
#include <cmath>
#include <limits>
#include <utility>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/people.hpp"
#include "app/cloud/rtdb.hpp"

namespace vornalith::cloud {

// [SECTION] Reopening

double Reopening::next_delay() {
  delay = (delivered || delay <= 0) ? kReopenDelay : std::min(delay * 2, kMaxReopenDelay);
  return delay;
}

bool Reopening::refusal_withdraws() {
  if (refused_with && *refused_with != opened_with) return true;
  refused_with = opened_with;
  return false;
}

std::size_t token_tag(std::string_view token) { return std::hash<std::string_view>{}(token); }

bool is_refusal(std::string_view reason) { return reason.starts_with("HTTP 401 ") || reason.starts_with("HTTP 403 "); }

// [SECTION] Readers

namespace client {
namespace {

// Sets the location `segments` below `node` to `value`: objects are made on the way,
// a null removes the member it lands on.
void set_at(json::Value& node, const std::vector<std::string_view>& segments, json::Value value) {
  json::Value* at = &node;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!at->as_object()) *at = json::Value(json::Object());
    json::Object& o = *at->as_object();
    if (i + 1 == segments.size()) {
      if (value.is_null()) {
        o.erase(segments[i]);
      } else {
        o.insert_or_assign(std::string(segments[i]), std::move(value));
      }
      return;
    }
    at = &o[segments[i]];
  }
  node = std::move(value);  // no segments: the whole tree
}

void split_into(std::string_view path, std::vector<std::string_view>& out) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) out.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

// A text member: absent gives `fallback`, any other type makes the record unreadable.
bool read_text(const json::Value& v, std::string_view key, std::string& out) {
  const json::Value* m = v.find(key);
  if (!m) return true;
  const std::string* s = m->as_string();
  if (!s) return false;
  out = *s;
  return true;
}

bool read_f32(const json::Value& v, std::string_view key, std::optional<float>& out) {
  const json::Value* m = v.find(key);
  if (!m || m->is_null()) return true;
  const std::optional<double> d = m->as_f64();
  if (!d) return false;
  out = static_cast<float>(*d);
  return true;
}

// Topic ids and device numbers are whole non-negative numbers: a negative or fractional
// one makes the record unreadable.
bool read_id(const json::Value& v, std::string_view key, std::optional<std::uint64_t>& out) {
  const json::Value* m = v.find(key);
  if (!m || m->is_null()) return true;
  const std::optional<std::uint64_t> n = m->as_u64();
  if (!n) return false;
  out = *n;
  return true;
}

json::Value f32_or_null(const std::optional<float>& f) {
  if (!f || !std::isfinite(*f)) return json::Value();
  return json::Value(*f);
}

json::Value id_or_null(const std::optional<NodeId>& id) { return id ? json::Value(id->value) : json::Value(); }

bool read_node(const json::Value& v, std::string_view key, std::optional<NodeId>& out) {
  std::optional<std::uint64_t> n;
  if (!read_id(v, key, n)) return false;
  if (n) out = NodeId{*n};
  return true;
}

}  // namespace

void apply_event(json::Value& tree, std::string_view name, std::string_view data) {
  if (name != "put" && name != "patch") return;
  json::Result<json::Value> parsed = json::parse(data);
  if (!parsed.ok()) return;
  apply_parsed(tree, name, std::move(*parsed));
}

namespace {

bool oversized(const json::Value& v) { return !v.is_null() && v.dump().size() > kMaxPresenceRecordBytes; }

}  // namespace

void bound_presence_event(std::string_view name, json::Value& d) {
  json::Object* o = d.as_object();
  json::Value* value = o ? o->find("data") : nullptr;
  if (!value) return;
  std::vector<std::string_view> segments;
  const std::string* path = d["path"].as_string();
  split_into(path ? std::string_view(*path) : std::string_view("/"), segments);
  if (!segments.empty()) {
    // Within one record (or a field of it): an oversized value removes the record.
    if (!oversized(*value)) return;
    const std::string record(segments.front());
    o->insert_or_assign("path", json::Value("/" + record));
    o->insert_or_assign("data", json::Value());
    return;
  }
  json::Object* members = value->as_object();
  if (!members) return;
  // A member is a whole record ("id") or a field of one ("id/name"); an oversized one
  // removes its record, and no other member of that record is applied after it.
  const auto record_of = [](std::string_view key) { return std::string(key.substr(0, key.find('/'))); };
  std::set<std::string> gone;
  for (const json::Member& m : *members)
    if (oversized(m.value)) gone.insert(record_of(m.key));
  if (gone.empty()) return;
  std::vector<json::Member> out;
  for (const json::Member& m : *members)
    if (!gone.contains(record_of(m.key))) out.push_back(m);
  // A put replaces the whole tree: a record left out is gone. A patch removes by null.
  if (name == "patch")
    for (const std::string& record : gone) out.push_back(json::Member{record, json::Value()});
  o->insert_or_assign("data", json::Value(json::Object::from_members(std::move(out))));
}

void bound_presence_per_user(json::Value& tree) {
  json::Object* o = tree.as_object();
  if (!o) return;
  struct Record {
    double ts;
    const std::string* id;
  };
  std::map<std::string_view, std::vector<Record>> by_user;
  std::set<std::string> gone;
  for (const json::Member& m : *o) {
    const std::string* uid = m.value["uid"].as_string();
    if (!uid) {
      gone.insert(m.key);
      continue;
    }
    by_user[*uid].push_back(Record{m.value["ts"].as_f64().value_or(0), &m.key});
  }
  for (auto& [uid, records] : by_user) {
    if (records.size() <= kMaxPresencePerUser) continue;
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.ts != b.ts ? a.ts > b.ts : *a.id < *b.id; });
    for (std::size_t i = kMaxPresencePerUser; i < records.size(); ++i) gone.insert(*records[i].id);
  }
  for (const std::string& id : gone) o->erase(id);
}

namespace {

// The newest record of each user, by "ts" and then by presence id; records that name no
// user are none of anyone's.
void keep_newest_per_user(std::map<std::string, json::Value, std::less<>>& records) {
  struct Newest {
    double ts;
    std::string_view id;
  };
  std::map<std::string_view, Newest> newest;
  for (auto it = records.begin(); it != records.end();) {
    const std::string* uid = it->second["uid"].as_string();
    if (!uid) {
      it = records.erase(it);
      continue;
    }
    const double ts = it->second["ts"].as_f64().value_or(0);
    auto [at, fresh] = newest.try_emplace(*uid, Newest{ts, it->first});
    // Ids come in ascending order: an equal time keeps the first.
    if (!fresh && ts > at->second.ts) at->second = Newest{ts, it->first};
    ++it;
  }
  std::vector<std::string> dropped;
  for (const auto& [id, record] : records)
    if (newest.at(*record["uid"].as_string()).id != id) dropped.push_back(id);
  for (const std::string& id : dropped) records.erase(id);
}

}  // namespace

namespace {

using Records = std::map<std::string, json::Value, std::less<>>;

// Sets the location `at` (its first segment a record's key) of a mirrored tree held as
// its records to `value`; a null removes what it lands on.
void place_in(Records& records, const std::vector<std::string_view>& at, json::Value value) {
  if (at.empty()) return;  // a member with an empty key: no record of its own
  if (at.size() == 1) {
    if (value.is_null()) {
      records.erase(std::string(at.front()));
    } else {
      records.insert_or_assign(std::string(at.front()), std::move(value));
    }
    return;
  }
  auto it = records.find(at.front());
  if (it == records.end()) {
    if (value.is_null()) return;
    it = records.emplace(std::string(at.front()), json::Value(json::Object())).first;
  }
  set_at(it->second, std::vector<std::string_view>(at.begin() + 1, at.end()), std::move(value));
}

// Applies a parsed "put" or "patch" event {"path", "data"} to a mirrored tree held as its
// records; the event's path, when it had one, goes to `path`. True when the event replaced
// the whole tree; otherwise the keys of the records it touched are added to `touched`
// (when given).
bool apply_to_records(Records& records, std::string_view name, json::Value& parsed, std::optional<std::string>& path,
                      std::set<std::string>* touched = nullptr) {
  json::Object* d = parsed.as_object();
  json::Value* value = d ? d->find("data") : nullptr;
  json::Value none;
  if (!value) value = &none;
  std::vector<std::string_view> segments;
  if (const std::string* p = parsed["path"].as_string()) {
    path = *p;
    split_into(*p, segments);
  }
  const auto touch = [&](const std::vector<std::string_view>& at) {
    if (touched && !at.empty()) touched->emplace(at.front());
  };
  if (name == "put" && segments.empty()) {
    records.clear();
    // Members are moved out, each reached again by its key (iteration is read-only).
    if (json::Object* all = value->as_object())
      for (const json::Member& m : *all) records.emplace(m.key, std::move(*all->find(m.key)));
    return true;
  }
  if (name == "put") {
    touch(segments);
    place_in(records, segments, std::move(*value));
  } else if (json::Object* members = value->as_object()) {
    for (const json::Member& m : *members) {
      std::vector<std::string_view> at = segments;
      split_into(m.key, at);
      touch(at);
      place_in(records, at, std::move(*members->find(m.key)));
    }
  }
  return false;
}

}  // namespace

ReadingPtr PresenceMirror::read(std::string_view name, std::string_view data) {
  if (name != "put" && name != "patch") return nullptr;
  json::Result<json::Value> parsed = json::parse(data);
  if (!parsed.ok()) return nullptr;
  return read_parsed(name, std::move(*parsed));
}

ReadingPtr PresenceMirror::read_parsed(std::string_view name, json::Value parsed) {
  if (name != "put" && name != "patch") return nullptr;
  auto out = std::make_shared<PresenceReading>();
  out->mirrored = true;
  std::set<std::string> touched;
  out->whole = apply_to_records(records_, name, parsed, out->path, &touched);
  if (out->whole) {
    user_of_.clear();
    kept_of_user_.clear();
    std::erase_if(records_, [](const auto& r) { return oversized(r.second); });
    keep_newest_per_user(records_);
    for (const auto& [id, record] : records_) {
      const std::string& uid = *record["uid"].as_string();  // kept records name their user
      user_of_.emplace(id, uid);
      kept_of_user_.emplace(uid, id);
    }
    out->changes.reserve(records_.size());
    for (const auto& [id, record] : records_)
      if (std::optional<Peer> p = peer_from_json(record)) out->changes.push_back(PeerChange{id, std::move(p)});
    return out;
  }
  // Bounding a record may drop another (its user's older one): that one is handed over
  // too, as gone. A record that was not kept before and is not kept now changed nothing
  // the UI thread holds: a member's thousands of dropped records cost it nothing.
  std::set<std::string> kept_before;
  for (const std::string& key : touched)
    if (user_of_.contains(key)) kept_before.insert(key);
  std::set<std::string> changed = touched;
  for (const std::string& key : touched) bound_one(key, changed);
  for (const std::string& key : changed) {
    const auto it = records_.find(key);
    if (it == records_.end() && touched.contains(key) && !kept_before.contains(key)) continue;
    out->changes.push_back(PeerChange{key, it == records_.end() ? std::nullopt : peer_from_json(it->second)});
  }
  return out;
}

void PresenceMirror::forget_user_of(const std::string& key) {
  const auto user = user_of_.find(key);
  if (user == user_of_.end()) return;
  if (const auto kept = kept_of_user_.find(user->second); kept != kept_of_user_.end() && kept->second == key)
    kept_of_user_.erase(kept);
  user_of_.erase(user);
}

void PresenceMirror::bound_one(const std::string& key, std::set<std::string>& touched) {
  forget_user_of(key);
  const auto it = records_.find(key);
  if (it == records_.end()) return;
  const std::string* uid = it->second["uid"].as_string();
  if (!uid || oversized(it->second)) {
    records_.erase(it);
    return;
  }
  const auto [kept, fresh] = kept_of_user_.try_emplace(*uid, key);
  if (!fresh) {
    // Two records of one user: the newer stays (by "ts", then the lower presence id).
    const auto other = records_.find(kept->second);
    const double ts = it->second["ts"].as_f64().value_or(0);
    const double other_ts = other == records_.end() ? -1 : other->second["ts"].as_f64().value_or(0);
    const bool newer = other == records_.end() || ts > other_ts || (ts == other_ts && key < kept->second);
    const std::string loser = newer ? kept->second : key;
    if (newer) kept->second = key;
    user_of_.erase(loser);
    records_.erase(loser);
    touched.insert(loser);
    if (!newer) return;
  }
  user_of_.insert_or_assign(key, *uid);
}

ReadingPtr InviteMirror::read(std::string_view name, std::string_view data) {
  // Snapshots the UI thread has let go of (it swapped its former tree into them) are
  // freed here, at the next event, rather than in a frame.
  std::erase_if(handed_, [](const std::shared_ptr<InvitesReading>& r) {
    if (r.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);  // the UI's writes into it are done
    return true;
  });
  if (name != "put" && name != "patch") return nullptr;
  json::Result<json::Value> parsed = json::parse(data);
  if (!parsed.ok()) return nullptr;
  cut_texts(*parsed, kMaxKeptText);
  std::optional<std::string> path;
  apply_to_records(records_, name, *parsed, path);
  auto out = std::make_shared<InvitesReading>();
  std::vector<json::Member> all;
  all.reserve(records_.size());
  for (const auto& [key, record] : records_) all.push_back(json::Member{key, record});
  out->tree = json::Value(json::Object::from_members(std::move(all)));
  out->list = invites_in(out->tree);
  handed_.push_back(out);
  return out;
}

EventReader invites_stream_reader() {
  return [mirror = std::make_shared<InviteMirror>()](std::string_view name, std::string_view data) {
    return mirror->read(name, data);
  };
}

ReadingPtr invites_reading(std::string_view body) {
  json::Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok()) return nullptr;
  cut_texts(*parsed, kMaxKeptText);
  auto out = std::make_shared<InvitesReading>();
  out->list = invites_in(*parsed);
  return out;
}

EventReader presence_stream_reader() {
  return [mirror = std::make_shared<PresenceMirror>()](std::string_view name, std::string_view data) {
    return mirror->read(name, data);
  };
}

ReadingPtr presence_event_reading(std::string_view name, std::string_view data) {
  if (name != "put" && name != "patch") return nullptr;
  json::Result<json::Value> parsed = json::parse(data);
  if (!parsed.ok()) return nullptr;
  auto out = std::make_shared<PresenceReading>();
  out->data = std::move(*parsed);
  if (const std::string* path = out->data["path"].as_string()) out->path = *path;
  if (data.size() > kMaxPresenceRecordBytes) bound_presence_event(name, out->data);
  // A whole tree (each opening of the stream brings one) is bounded here, off the UI
  // thread; the frame's own bound then only trims what single records add.
  if (name == "put" && out->data["path"].as_string() && *out->data["path"].as_string() == "/")
    if (json::Object* d = out->data.as_object())
      if (json::Value* tree = d->find("data")) bound_presence_per_user(*tree);
  return out;
}

void apply_parsed(json::Value& tree, std::string_view name, json::Value d) {
  if (name != "put" && name != "patch") return;
  std::vector<std::string_view> segments;
  const std::string* path = d["path"].as_string();
  split_into(path ? std::string_view(*path) : std::string_view("/"), segments);
  json::Object* o = d.as_object();
  json::Value* value = o ? o->find("data") : nullptr;
  if (name == "put") {
    // Moved, not copied: a whole tree arrives with every reopening.
    set_at(tree, segments, value ? std::move(*value) : json::Value());
    return;
  }
  json::Object* members = value ? value->as_object() : nullptr;
  if (!members) return;
  for (const json::Member& m : *members) {
    std::vector<std::string_view> at = segments;
    split_into(m.key, at);
    set_at(tree, at, m.value);
  }
}

std::optional<Peer> peer_from_json(const json::Value& v) {
  if (!v.as_object()) return std::nullopt;
  Peer p;
  const json::Value* uid = v.find("uid");
  if (!uid || !uid->as_string()) return std::nullopt;
  p.uid = *uid->as_string();
  if (!read_text(v, "name", p.name) || !read_text(v, "color", p.color)) return std::nullopt;
  // Drawn beside pointers and rings and told in "… has joined": as the people list shows it.
  p.name = people::clean_name(p.name);
  if (!read_f32(v, "x", p.x) || !read_f32(v, "y", p.y)) return std::nullopt;
  if (!read_node(v, "selected", p.selected) || !read_node(v, "editing", p.editing)) return std::nullopt;
  if (const json::Value* vp = v.find("viewport"); vp && !vp->is_null()) {
    const json::Array* a = vp->as_array();
    if (!a || a->size() != 4) return std::nullopt;
    std::array<float, 4> box{};
    for (std::size_t i = 0; i < 4; ++i) {
      const std::optional<double> d = (*a)[i].as_f64();
      if (!d) return std::nullopt;
      box[i] = static_cast<float>(*d);
    }
    p.viewport = box;
  }
  if (const json::Value* ts = v.find("ts")) {
    const std::optional<double> d = ts->as_f64();
    if (!d) return std::nullopt;
    p.ts = *d;
  }
  std::optional<std::uint64_t> device;
  if (const json::Value* dv = v.find("device"); dv && dv->is_null()) return std::nullopt;
  if (!read_id(v, "device", device)) return std::nullopt;
  p.device = device.value_or(0);
  return p;
}

json::Value peer_to_json(const Peer& p) {
  json::Object o;
  o.insert_or_assign("color", json::Value(p.color));
  o.insert_or_assign("device", json::Value(p.device));
  o.insert_or_assign("editing", id_or_null(p.editing));
  o.insert_or_assign("name", json::Value(p.name));
  o.insert_or_assign("selected", id_or_null(p.selected));
  o.insert_or_assign("ts", rtdb::server_timestamp());
  o.insert_or_assign("uid", json::Value(p.uid));
  if (p.viewport) {
    json::Array a;
    for (const float f : *p.viewport) a.push_back(f32_or_null(f));
    o.insert_or_assign("viewport", json::Value(std::move(a)));
  } else {
    o.insert_or_assign("viewport", json::Value());
  }
  o.insert_or_assign("x", f32_or_null(p.x));
  o.insert_or_assign("y", f32_or_null(p.y));
  return json::Value(std::move(o));
}

std::map<std::string, Peer> peers_in(const json::Value& tree, std::string_view own) {
  std::map<std::string, Peer> out;
  const json::Object* o = tree.as_object();
  if (!o) return out;
  for (const json::Member& m : *o) {
    if (m.key == own) continue;
    if (std::optional<Peer> p = peer_from_json(m.value)) out.emplace_hint(out.end(), m.key, std::move(*p));
  }
  return out;
}

namespace {

// Whole milliseconds; a value beyond the signed range is held at its end.
std::int64_t whole_millis(double at) {
  const double whole = std::trunc(at);
  constexpr double kLimit = 9.2e18;
  return whole >= kLimit    ? std::numeric_limits<std::int64_t>::max()
         : whole <= -kLimit ? std::numeric_limits<std::int64_t>::min()
                            : static_cast<std::int64_t>(whole);
}

}  // namespace

std::vector<Invite> invites_in(const json::Value& tree) {
  std::vector<Invite> out;
  const json::Object* o = tree.as_object();
  if (!o) return out;
  for (const json::Member& m : *o) {
    const json::Value& v = m.value;
    if (v.is_number()) {
      Invite marker;
      marker.map = m.key;
      marker.at = whole_millis(*v.as_f64());
      out.push_back(std::move(marker));
      continue;
    }
    const std::string* role = v.as_string() ? v.as_string() : v["role"].as_string();
    if (!role || (*role != "editor" && *role != "viewer")) continue;
    Invite inv;
    inv.map = m.key;
    inv.role = *role;
    // Written by whoever owns a map, maybe before the rules bounded them: cut here.
    if (const std::string* t = v["title"].as_string()) inv.title = bounded(*t, kMaxTitleLength);
    if (const std::string* n = v["from"]["name"].as_string())
      inv.from_name = people::clean_name(bounded(*n, kMaxNameLength));
    if (const std::string* e = v["from"]["email"].as_string()) inv.from_email = bounded(*e, kMaxAddressLength);
    if (const std::optional<double> at = v["at"].as_f64()) inv.at = whole_millis(*at);
    out.push_back(std::move(inv));
  }
  // Members come in map id order, so a stable sort by time leaves equal times by map id.
  std::stable_sort(out.begin(), out.end(), [](const Invite& a, const Invite& b) { return a.at > b.at; });
  return out;
}

}  // namespace client

// [SECTION] Following a map

bool stream_event_wakes(const StreamEvent::Event& ev, std::string_view own_presence_id) {
  if (ev.name != "put" && ev.name != "patch") return ev.name == "cancel" || ev.name == "auth_revoked";
  if (own_presence_id.empty()) return true;
  // Read on this thread already; an event that came without a reading is not looked into.
  const auto* read = dynamic_cast<const client::PresenceReading*>(ev.reading.get());
  const std::string* path = read && read->path ? &*read->path : nullptr;
  if (!path) return true;
  std::string_view p = *path;
  while (p.starts_with('/')) p.remove_prefix(1);
  const bool own = p.starts_with(own_presence_id) &&
                   (p.size() == own_presence_id.size() || p[own_presence_id.size()] == '/');
  return !own;
}

void Cloud::open_stream(const std::string& map, Follow& f, StreamOf which) {
  const std::string path = which == StreamOf::Doc        ? "maps/" + map + "/doc"
                           : which == StreamOf::Presence ? "presence/" + map
                                                         : "maps/" + map + "/members/" + user_id();
  // A document stream's events are read on its own thread: the first is the whole map.
  EventReader reader = which == StreamOf::Doc        ? EventReader(rtdb::doc_event_reading)
                       : which == StreamOf::Presence ? client::presence_stream_reader()
                                                     : EventReader();
  EventWakes wakes = [own = which == StreamOf::Presence ? presence_key() : std::string()](const StreamEvent::Event& ev) {
    return stream_event_wakes(ev, own);
  };
  auto [id, cancel] = net.stream(rtdb::url(endpoints, path, auth->id_token), std::move(reader), std::move(wakes));
  std::optional<StreamHandle>& slot = which == StreamOf::Doc        ? f.doc_stream
                                      : which == StreamOf::Presence ? f.presence_stream
                                                                    : f.member_stream;
  slot.emplace(id, std::move(cancel), net.for_thread());
  stream_maps_.insert_or_assign(id, map);
  f.reopening.delivered = false;
  f.reopening.opened_with = token_tag(auth->id_token);
}

void Cloud::release_streams(Follow& f) {
  for (std::optional<StreamHandle>* s : {&f.doc_stream, &f.presence_stream, &f.member_stream}) {
    if (!*s) continue;
    stream_maps_.erase((*s)->id());
    s->reset();  // cancels it
  }
}

std::map<std::string, Follow>::iterator Cloud::drop_follow(std::map<std::string, Follow>::iterator it) {
  release_streams(it->second);
  return follows.erase(it);
}

void Cloud::follow(const std::string& map) {
  if (!auth || auth->id_token.empty()) return;
  // Access was withdrawn: only a successful open of the map lets it be followed again.
  if (revoked.contains(map)) return;
  Follow& f = follows[map];
  f.retry_at.reset();
  if (!f.doc_stream) open_stream(map, f, StreamOf::Doc);
  if (!f.presence_stream) open_stream(map, f, StreamOf::Presence);
  // The user id names the record: one that is no single key names none.
  if (f.role_followed && !f.member_stream && rtdb::valid_key(user_id())) open_stream(map, f, StreamOf::Member);
}

void Cloud::follow_with_role(const std::string& map) {
  if (!auth || auth->id_token.empty() || revoked.contains(map)) return;
  follows[map].role_followed = true;
  follow(map);
}

void Cloud::reload_doc(const std::string& map) {
  const auto it = follows.find(map);
  if (it == follows.end() || !it->second.doc_stream || !auth || auth->id_token.empty()) return;
  stream_maps_.erase(it->second.doc_stream->id());
  it->second.doc_stream.reset();  // cancels it
  open_stream(map, it->second, StreamOf::Doc);
}

void Cloud::unfollow(const std::string& map) {
  const auto it = follows.find(map);
  if (it == follows.end()) return;
  Follow f = std::move(it->second);
  drop_follow(it);
  leave(map, f, auth ? auth->id_token : std::string(), presence_key());
}

void Cloud::leave(const std::string& map, Follow& f, const std::string& token, const std::string& key) {
  // Without a token nothing can be authorised, and a map whose access was withdrawn takes
  // nothing more from this device.
  if (token.empty() || revoked.contains(map)) return;
  send_due(map, f, true, token, key, now());
  if (!key.empty()) send(rtdb::remove(endpoints, "presence/" + map + "/" + key, token), Op::Quiet{"leave"});
}

bool Cloud::leave_at_exit(double seconds) {
  // Ids only grow: the requests of the leave are those above every one sent before.
  const std::uint64_t before = ops.empty() ? 0 : ops.rbegin()->first;
  leave_all(token(), presence_key());
  std::vector<std::uint64_t> leaving;
  for (auto it = ops.upper_bound(before); it != ops.end(); ++it) leaving.push_back(it->first);
  return leaving.empty() || net.wait_for_replies(std::move(leaving), seconds);
}

void Cloud::leave_all(const std::string& token, const std::string& key) {
  std::map<std::string, Follow> all;
  all.swap(follows);
  stream_maps_.clear();
  for (auto& [map, f] : all) {
    release_streams(f);
    leave(map, f, token, key);
  }
}

std::string Cloud::presence_key() const {
  std::string uid = user_id();
  // An id that is no single key of the database names no record.
  return rtdb::valid_key(uid) ? uid : std::string();
}

void Cloud::access_regained(const std::string& map) { revoked.erase(map); }

void Cloud::lose_access(std::map<std::string, Follow>::iterator it) {
  events.emplace_back(CloudEvent::Notice{std::string(kAccessWithdrawn)});
  revoked.insert(it->first);
  // What was queued for the map is dropped unsent: the server would refuse every piece.
  drop_follow(it);
}

void Cloud::push(const std::string& map, const EntryMap& entries) {
  if (entries.empty() || revoked.contains(map)) return;
  Follow& f = follows[map];
  for (const auto& [key, entry] : entries) f.outgoing.insert_or_assign(key, entry);
}

// [SECTION] Sending

void Cloud::flush(const std::string& map, Follow& f, bool force) {
  send_due(map, f, force, auth ? auth->id_token : std::string(), presence_key(), now());
}

void Cloud::send_due(const std::string& map, Follow& f, bool force, const std::string& token, const std::string& key,
                     double t) {
  if (!f.outgoing.empty() && (force || t - f.doc_sent >= kDocSendInterval)) {
    EntryMap queued;
    queued.swap(f.outgoing);
    std::vector<json::Member> members;
    members.reserve(queued.size());
    for (auto& [key, entry] : queued) {
      json::Object o;
      o.insert_or_assign("c", json::Value(json::Array{json::Value(entry.c.counter), json::Value(entry.c.device)}));
      o.insert_or_assign("v", std::move(entry.v));
      members.push_back(json::Member{key, json::Value(std::move(o))});
    }
    send(rtdb::patch(endpoints, "maps/" + map + "/doc", token, json::Object::from_members(std::move(members))),
         Op::Quiet{"save your changes", map});
    f.doc_sent = t;
  }
  if (!f.own || key.empty()) return;
  const double since = t - f.presence_sent;
  if ((f.dirty && since >= kPresenceSendInterval) || force || since >= kPresenceHeartbeat) {
    Op::Quiet op{"share your pointer"};
    // Until the server's clock is known, every presence write reads it too.
    if (!server_clock.offset) op.time_probe = t;
    send(rtdb::put(endpoints, "presence/" + map + "/" + key, token, client::peer_to_json(*f.own)),
         std::move(op));
    f.dirty = false;
    f.presence_sent = t;
  }
}

// [SECTION] Stream messages

namespace {

// When a record whose server time is `ts` (milliseconds) was written, on our clock: when
// it was seen here (`t`), or earlier when the server's clock (`offset`, server seconds
// minus ours) says so. Never later than `t`, so a record goes at the latest 20 s after
// it was seen, whatever either clock says.
double written_at(double ts, double t, const std::optional<double>& offset) {
  return offset ? std::min(t, ts / 1000 - *offset) : t;
}

// How the records of one map are judged: whose they are not (this device's own, under
// its presence key or another), when, and whether any is shown at all.
struct Judge {
  std::string_view own;  // this device's presence key
  std::string_view uid;  // the user's id
  std::uint64_t device = 0;
  double t = 0;
  const std::optional<double>& offset;
  bool hold = false;  // no record is shown while the server's clock is being read
};

// Records the record `id` of `f` as it now is (`peer`; none: gone), and whether it is
// shown: written within the expiry (see `written_at`; `seen` learns a record that is new
// or carries another `ts`, and forgets one that left), never this device's own (under its
// presence key, or under another one left by an earlier run or by a send that reached the
// server after this device's leave), nor a record of someone the owner removed here until
// it is written again, none at all while the judge holds. A change of what is shown is
// added to `out`. Costs the one record: the shown records are kept in `expiring` by the
// time they expire, so nothing here walks the others.
void judge_record(Follow& f, const std::string& id, std::optional<Peer> peer, const Judge& j,
                  std::vector<PeerChange>& out) {
  const auto seen = f.seen.find(id);
  if (seen != f.seen.end()) f.expiring.erase({seen->second.since, id});
  if (peer && (id == j.own || (peer->uid == j.uid && peer->device == j.device))) peer.reset();
  if (!peer) {
    f.records.erase(id);
    if (seen != f.seen.end()) f.seen.erase(seen);
    f.removed.erase(id);
    if (f.peers.erase(id)) out.push_back(PeerChange{id, std::nullopt});
    return;
  }
  if (const auto r = f.removed.find(id); r != f.removed.end() && r->second != peer->ts) f.removed.erase(r);
  const Follow::Seen now{peer->ts, written_at(peer->ts, j.t, j.offset)};
  auto [at, fresh] = f.seen.try_emplace(id, now);
  if (!fresh && at->second.ts != peer->ts) at->second = now;
  const bool shown = !j.hold && !f.removed.contains(id) && j.t - at->second.since < kPresenceExpiry;
  if (shown) {
    f.expiring.emplace(at->second.since, id);
    const auto [p, added] = f.peers.try_emplace(id, *peer);
    if (added || p->second != *peer) {
      p->second = *peer;
      out.push_back(PeerChange{id, *peer});
    }
  } else if (f.peers.erase(id)) {
    out.push_back(PeerChange{id, std::nullopt});
  }
  f.records.insert_or_assign(id, std::move(*peer));
}

// Every record of `f` judged again (the server's clock came, or will not): the whole
// shown set as one event.
void judge_all(Follow& f, const Judge& j, std::vector<PeerChange>& out) {
  std::vector<std::pair<std::string, Peer>> all(f.records.begin(), f.records.end());
  for (auto& [id, peer] : all) judge_record(f, id, std::move(peer), j, out);
}

}  // namespace

void Cloud::stream_event(std::uint64_t id, const StreamEvent& event) {
  const double t = now();
  if (invite_watch.stream && invite_watch.stream->id() == id) return invites_event(event, t);
  const auto owner = stream_maps_.find(id);
  if (owner == stream_maps_.end()) return;  // a stream of a map no longer followed
  const auto it = follows.find(owner->second);
  const bool is_doc = it != follows.end() && it->second.doc_stream && it->second.doc_stream->id() == id;
  const bool is_presence =
      it != follows.end() && it->second.presence_stream && it->second.presence_stream->id() == id;
  const bool is_member = it != follows.end() && it->second.member_stream && it->second.member_stream->id() == id;
  if (!is_doc && !is_presence && !is_member) {
    stream_maps_.erase(owner);
    return;
  }
  Follow& f = it->second;
  if (const auto* ended = std::get_if<StreamEvent::Ended>(&event.kind)) {
    release_streams(f);
    if (is_refusal(ended->reason)) {
      // Refused at opening: most often a token the server no longer takes. Refused again
      // with a refreshed token, the map is no longer ours to read; refused again with the
      // same token, the refresh did not get through (the token service is out of reach
      // for a moment), which says nothing about access: back off and ask again.
      const bool first = !f.reopening.refused_with;
      if (f.reopening.refusal_withdraws()) return lose_access(it);
      refresh();
      if (first) f.reopening.delay = kReopenDelay;
      f.retry_at = t + (first ? kReopenDelay : f.reopening.next_delay());
      return;
    }
    f.retry_at = t + f.reopening.next_delay();
    return;
  }
  const auto& ev = std::get<StreamEvent::Event>(event.kind);
  if (ev.name == "cancel") return lose_access(it);
  if (ev.name == "auth_revoked") {
    refresh();
    release_streams(f);
    f.retry_at = t + kReopenDelay;
    return;
  }
  if (ev.name != "put" && ev.name != "patch") return;
  f.reopening.data_arrived();
  if (is_member) return member_event(it, ev);
  if (is_doc) {
    rtdb::DocReading read = rtdb::take_doc_event(ev);
    events.emplace_back(
        CloudEvent::DocEntries{it->first, std::move(read.doc.entries), read.doc.full_put, read.fingerprint});
    return;
  }
  auto* read = dynamic_cast<client::PresenceReading*>(ev.reading.get());
  ReadingPtr here;
  if (!read || !read->mirrored) {
    // Read here (an event that came without its stream's mirror): through a mirror of
    // this follow's own, bounded the same way.
    if (!f.mirror_here) f.mirror_here = std::make_shared<client::PresenceMirror>();
    here = read ? f.mirror_here->read_parsed(ev.name, std::move(read->data)) : f.mirror_here->read(ev.name, ev.data);
    read = static_cast<client::PresenceReading*>(here.get());
    if (!read) return;
  }
  // Views of the signed-in id, not copies: a crowd's events come hundreds a frame.
  const std::string_view uid = auth ? std::string_view(auth->session.uid) : std::string_view();
  const std::string_view own = rtdb::valid_key(uid) ? uid : std::string_view();
  const Judge judge{own, uid, device, t, server_clock.offset, presence_on_hold(f)};
  std::vector<PeerChange> changes;
  if (read->whole) {
    // The stream's first event: what it no longer holds is gone, then each record as read.
    std::set<std::string_view> kept;
    for (const PeerChange& c : read->changes) kept.insert(c.key);
    std::vector<std::string> gone;
    for (const auto& [id, peer] : f.records)
      if (!kept.contains(id)) gone.push_back(id);
    for (const std::string& id : gone) judge_record(f, id, std::nullopt, judge, changes);
  }
  for (PeerChange& c : read->changes) judge_record(f, c.key, std::move(c.peer), judge, changes);
  if (read->whole) f.presence_read = true;
  const bool first = read->whole && !judge.hold && !std::exchange(f.presence_delivered, true);
  if (!changes.empty() || first) events.emplace_back(CloudEvent::Peers{it->first, std::move(changes)});
}

bool Cloud::presence_on_hold(const Follow& f) const {
  return !server_clock.offset && !server_clock.probe_failed && f.own.has_value();
}

void Cloud::on_time_probe(double sent, const HttpResult& result) {
  if (server_clock.offset) return;  // read once
  const Reply* reply = std::get_if<Reply>(&result);
  // The reply holds the record as stored, its "ts" the server's time in milliseconds.
  const std::optional<double> ts = reply && reply->ok() ? reply->json()["ts"].as_f64() : std::nullopt;
  const double received = now();
  // A write that waited long (behind another to its address, on a slow network) was
  // stamped at a moment we cannot place: such a reading is not taken, and the next
  // presence write reads again.
  if (!ts || *ts <= 0 || received - sent > kMaxClockReadTrip || received < sent) {
    if (std::exchange(server_clock.probe_failed, true)) return;
  } else {
    // Stamped between the send and the reply's arrival: the middle errs by half the
    // round trip at most, far below the expiry.
    server_clock.offset = *ts / 1000 - (sent + received) / 2;
  }
  judge_presence_again();
}

void Cloud::judge_presence_again() {
  const double t = now();
  const std::string own = presence_key();
  const std::string uid = user_id();
  for (auto& [map, f] : follows) {
    // A tree read while held and holding nobody still goes over once, below.
    if (f.records.empty() && (f.presence_delivered || !f.presence_read)) continue;
    if (server_clock.offset) {
      f.expiring.clear();  // ordered by the times about to move; made again below
      for (auto& [id, seen] : f.seen) seen.since = std::min(seen.since, written_at(seen.ts, t, server_clock.offset));
    }
    std::vector<PeerChange> changes;
    const Judge judge{own, uid, device, t, server_clock.offset, presence_on_hold(f)};
    judge_all(f, judge, changes);
    // Held, the tree's first reading went over to nobody: it does now.
    const bool first = !judge.hold && !std::exchange(f.presence_delivered, true);
    if (!changes.empty() || first) events.emplace_back(CloudEvent::Peers{map, std::move(changes)});
  }
}

void Cloud::member_event(std::map<std::string, Follow>::iterator it, const StreamEvent::Event& ev) {
  Follow& f = it->second;
  client::apply_event(f.member, ev.name, ev.data);
  if (const std::string* stored = f.member.as_string()) {
    std::string role = client::read_role(*stored);
    if (f.role == role) return;
    f.role = role;
    events.emplace_back(CloudEvent::Role{it->first, std::move(role)});
    return;
  }
  // Gone after it held a role: the owner removed the user. Whatever else the record
  // became (a value of another kind) grants nothing either, but only a deletion is
  // the removal the other streams would also show.
  if (f.member.is_null() && f.role) lose_access(it);
}

// [SECTION] Per-frame upkeep

std::optional<double> next_due(const Follow& f, bool token, bool refreshing) {
  std::optional<double> due;
  const auto at = [&](double when) { due = std::min(due.value_or(when), when); };
  if (f.retry_at && token && !refreshing) at(*f.retry_at);
  if (token && !f.outgoing.empty()) at(f.doc_sent + kDocSendInterval);
  if (token && f.own) at(f.presence_sent + (f.dirty ? kPresenceSendInterval : kPresenceHeartbeat));
  if (!f.expiring.empty()) at(f.expiring.begin()->first + kPresenceExpiry);
  return due;
}

void Cloud::follows_upkeep(double t) {
  const bool token = auth && !auth->id_token.empty();
  std::optional<double> next;
  for (auto it = follows.begin(); it != follows.end();) {
    // A map whose access was withdrawn gets no follow record back: one recreated since
    // (by a presence write) is dropped unsent.
    if (revoked.contains(it->first)) {
      it = drop_follow(it);
      continue;
    }
    Follow& f = it->second;
    // Reopening waits for a refresh in flight: the streams would carry the old token.
    if (f.retry_at && *f.retry_at <= t && token && !refreshing) follow(it->first);
    if (token) send_due(it->first, f, false, auth->id_token, presence_key(), t);
    std::vector<PeerChange> expired;
    // The clock went back: the records seen "later" than now count from now.
    while (!f.expiring.empty() && f.expiring.rbegin()->first > t) {
      std::string id = f.expiring.rbegin()->second;
      f.expiring.erase(std::prev(f.expiring.end()));
      if (const auto seen = f.seen.find(id); seen != f.seen.end()) seen->second.since = t;
      f.expiring.emplace(t, std::move(id));
    }
    while (!f.expiring.empty() && t - f.expiring.begin()->first >= kPresenceExpiry) {
      const std::string id = f.expiring.begin()->second;
      f.expiring.erase(f.expiring.begin());
      if (f.peers.erase(id)) expired.push_back(PeerChange{id, std::nullopt});
    }
    if (!expired.empty()) events.emplace_back(CloudEvent::Peers{it->first, std::move(expired)});
    if (const std::optional<double> due = next_due(f, token, refreshing)) next = std::min(next.value_or(*due), *due);
    ++it;
  }
  // An idle followed map asks for no frame until something is due: the frames of a map
  // nobody touches would otherwise cost a share of a core for nothing.
  if (next) repaint_after(std::max(*next - t, kMinRepaintDelay));
}

void Cloud::invites_upkeep(double t) {
  if (!auth || auth->id_token.empty() || refreshing || !invite_watch.retry_at) return;
  if (*invite_watch.retry_at <= t) return watch_invites();
  // The watch ends at every transport time-out and reopens a moment later. An idle
  // window draws no frames of its own: without a wake-up at that moment the watch stays
  // closed on a home screen nobody touches, and new invitations stop arriving.
  repaint_after(std::max(*invite_watch.retry_at - t, kMinRepaintDelay));
}

// [SECTION] Invitations

void Cloud::watch_invites() {
  if (!auth || auth->id_token.empty()) return;
  const std::string key = auth::email_key(auth->session.email);
  if (key.empty()) return;
  const bool verified = auth->session.email_verified;
  if (key != invite_watch.key || verified != invite_watch.verified) {
    invite_watch = InviteWatch{};
    invite_watch.key = key;
    invite_watch.verified = verified;
  } else if (invite_watch.stream) {
    return;
  }
  invite_watch.retry_at.reset();
  // Invitations are written by anyone who owns a map, in any number: each event is read
  // on the stream's thread, its texts cut, applied to the mirror there and the list made
  // there (`InviteMirror`), so the UI thread only takes them.
  auto [id, cancel] =
      net.stream(rtdb::url(endpoints, client::invitations_path(key, verified), auth->id_token),
                 client::invites_stream_reader(),
                 [](const StreamEvent::Event& ev) { return stream_event_wakes(ev, {}); });
  invite_watch.stream.emplace(id, std::move(cancel), net.for_thread());
  invite_watch.reopening.delivered = false;
  invite_watch.reopening.opened_with = token_tag(auth->id_token);
}

void Cloud::invites_event(const StreamEvent& event, double t) {
  InviteWatch& w = invite_watch;
  if (const auto* ended = std::get_if<StreamEvent::Ended>(&event.kind)) {
    w.stream.reset();
    if (is_refusal(ended->reason)) {
      const bool first = !w.reopening.refused_with;
      if (w.reopening.refusal_withdraws()) {
        w.loaded = false;
        w.retry_at = t + kInvitesCancelledDelay;
        return;
      }
      refresh();
      if (first) w.reopening.delay = kReopenDelay;
      w.retry_at = t + (first ? kReopenDelay : w.reopening.next_delay());
      return;
    }
    w.retry_at = t + w.reopening.next_delay();
    return;
  }
  const auto& ev = std::get<StreamEvent::Event>(event.kind);
  if (ev.name == "put" || ev.name == "patch") {
    if (auto* read = dynamic_cast<client::InvitesReading*>(ev.reading.get())) {
      // Made on the stream's thread: taken whole. The former tree goes into the reading,
      // which the stream's mirror frees once this thread has let go of it.
      std::swap(w.tree, read->tree);
      events.emplace_back(CloudEvent::Invites{std::move(read->list)});
    } else {
      // Read here (an event that came without a reading, in tests): bounded the same way.
      json::Result<json::Value> parsed = json::parse(ev.data);
      if (parsed.ok()) {
        client::cut_texts(*parsed, client::kMaxKeptText);
        client::apply_parsed(w.tree, ev.name, std::move(*parsed));
      }
      events.emplace_back(CloudEvent::Invites{client::invites_in(w.tree)});
    }
    w.loaded = true;
    w.reopening.data_arrived();
  } else if (ev.name == "cancel") {
    w.stream.reset();
    w.loaded = false;
    w.retry_at = t + kInvitesCancelledDelay;
  } else if (ev.name == "auth_revoked") {
    refresh();
    w.stream.reset();
    w.retry_at = t + kReopenDelay;
  }
}

void Cloud::read_invites() {
  const std::string key = auth::email_key(auth->session.email);
  if (key.empty()) return;
  watch_invites();
  // Until the stream has delivered, one plain read fills the list sooner.
  if (!invite_watch.loaded)
    send(rtdb::get(endpoints, client::invitations_path(key, auth->session.email_verified), auth->id_token),
         Op::Invites{});
}

void Cloud::on_invites(const Reply& reply) {
  if (!reply.ok()) return;
  // The stream delivered meanwhile: it is newer than this read.
  if (invite_watch.loaded) return;
  if (auto* read = dynamic_cast<client::InvitesReading*>(reply.reading.get())) {
    events.emplace_back(CloudEvent::Invites{std::move(read->list)});
    return;
  }
  events.emplace_back(CloudEvent::Invites{client::invites_in(client::take_bounded(reply))});
}

}  // namespace vornalith::cloud
