// The realtime-database part of the emulator. See rtdb.hpp.
//
// Index:
// [SECTION] Keys, values and the tree
// [SECTION] Persistence
// [SECTION] Writes and their events
// [SECTION] Held writes (test control)
// [SECTION] REST handlers
// [SECTION] Event streams
#include "tools/cloud-emulator/rtdb.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/unicode.hpp"
#include "tools/cloud-emulator/common.hpp"

namespace vornalith::emulator {
namespace {

// The database's own limits: nesting of paths, and the length of one key.
constexpr size_t kMaxPathDepth = 32;
constexpr size_t kMaxKeyBytes = 768;
// The most locations one update (PATCH) may name. The service refuses very large
// fan-outs; the app sends one location per changed topic field (a paste of 10,000 topics
// is about 60,000), and judging is O(N log N) under the database lock, so this bounds
// how long one request can hold it (about a second at the bound).
constexpr size_t kMaxUpdateLocations = 200'000;
constexpr auto kKeepAliveAfter = std::chrono::seconds(15);
// A held write goes on by itself after this, so a test that never releases it cannot
// leave a server thread waiting for good.
constexpr auto kMaxHold = std::chrono::seconds(60);
// Held writes each keep a worker thread; beyond this many at once a write asking for a
// hold is refused (503), so the workers other requests need are never all held.
constexpr size_t kMaxHeld = 16;
// The most namespaces (databases) one account may create, beside the project's own.
// Only a permitted write creates one, but any token is taken, so without a bound one
// process would fill memory and the saved data with names; a bound per account (rather
// than one for all) keeps it from locking anyone else out.
constexpr size_t kMaxNamespacesPerUser = 100;
// What a namespace costs beside its tree: its place in the registry and its name.
constexpr size_t kNamespaceUpkeep = 256;
// Bodies from this size on are parsed one at a time (see the handler).
constexpr size_t kParseAlone = size_t{1} << 20;
// A namespace that changed is saved at most once a second, and not again before ten
// times its last save's length has passed: writes to a namespace wait while it is
// written out, so they wait at most a tenth of the time.
constexpr auto kSaveEvery = std::chrono::seconds(1);
constexpr int kSaveCostFactor = 10;

// [SECTION] Keys, values and the tree

bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes || !unicode::is_valid_utf8(key)) return false;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '.' || ch == '$' || ch == '#' || ch == '[' || ch == ']' || ch == '/')
      return false;
  }
  return true;
}

bool is_server_timestamp(const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o || o->size() != 1) return false;
  const json::Value* sv = o->find(".sv");
  return sv && sv->as_string() && *sv->as_string() == "timestamp";
}

// Resolves server timestamps, stores arrays as objects with index keys and drops nulls
// and empty objects. `in` is taken apart as it goes (and left null), so a large write is
// not held twice.
// The parser bounds the nesting, so the recursion is bounded.
bool normalize(json::Value&& in, std::uint64_t now_ms, json::Value& out, std::string& error) {
  if (is_server_timestamp(in)) {
    out = json::Value(now_ms);
    return true;
  }
  json::Object result;
  auto add = [&](const std::string& key, json::Value&& child) {
    if (!valid_key(key)) {
      error = "Invalid data; couldn't parse key beginning at " + key;
      return false;
    }
    json::Value n;
    if (!normalize(std::move(child), now_ms, n, error)) return false;
    if (!n.is_null()) result.insert_or_assign(key, std::move(n));
    return true;
  };
  if (json::Object* o = in.as_object()) {
    // Iteration is read-only; each value is moved out through its key.
    for (const json::Member& m : *o)
      if (!add(m.key, std::move(*o->find(m.key)))) return false;
  } else if (json::Array* a = in.as_array()) {
    for (size_t i = 0; i < a->size(); ++i)
      if (!add(std::to_string(i), std::move((*a)[i]))) return false;
  } else {
    out = std::move(in);
    return true;
  }
  // What is left of the input (its keys, its block of emptied members) goes now, not with
  // the whole input: a large write is then held about once, not twice.
  in = json::Value();
  out = result.empty() ? json::Value() : json::Value(std::move(result));
  return true;
}

std::optional<size_t> index_key(const std::string& key) {
  if (key.empty() || key.size() > 9 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  size_t v = 0;
  const auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (ec != std::errc() || ptr != key.data() + key.size()) return std::nullopt;
  return v;
}

// The stored form as the database gives it back: objects whose keys are array indexes,
// filled to more than half, read as arrays. Written straight out as text, without a
// converted copy of the tree.
void write_wire(std::string& out, const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o) {
    out += v.dump();
    return;
  }
  size_t max_index = 0;
  bool all_indexes = !o->empty();
  for (const json::Member& m : *o) {
    const auto i = index_key(m.key);
    if (!i) {
      all_indexes = false;
      break;
    }
    max_index = std::max(max_index, *i);
  }
  if (all_indexes && max_index < 2 * o->size()) {
    std::vector<const json::Value*> items(max_index + 1, nullptr);
    for (const json::Member& m : *o) items[*index_key(m.key)] = &m.value;
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      if (items[i]) write_wire(out, *items[i]);
      else out += "null";
    }
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  for (const json::Member& m : *o) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, m.key);
    out += ':';
    write_wire(out, m.value);
  }
  out += '}';
}

std::string wire_text(const json::Value* v) {
  std::string out;
  if (v) write_wire(out, *v);
  else out = "null";
  return out;
}
std::string wire_text(const json::Value& v) { return wire_text(&v); }

const json::Value* find_at(const json::Value& root, const std::vector<std::string>& path) {
  const json::Value* node = &root;
  for (const std::string& key : path) {
    node = node->find(key);
    if (!node) return nullptr;
  }
  return node;
}

json::Value value_at(const json::Value& root, const std::vector<std::string>& path) {
  const json::Value* v = find_at(root, path);
  return v ? *v : json::Value();
}

// The locations one write sets, as a tree of path pieces: a node's own value (null
// removes it) is set first, then its children are applied below it. Built in the order
// the locations are given, a later location replaces an earlier one at or below it, so
// applying the tree gives what setting the locations one by one would.
struct Update {
  std::optional<json::Value> value;
  size_t value_bytes = 0;                  // the value's footprint, measured before the lock
  std::map<std::string, Update> children;  // in byte order, as an object's keys

  void add(const std::vector<std::string>& path, json::Value v, size_t bytes) {
    Update* node = this;
    for (const std::string& key : path) node = &node->children[key];
    node->value = std::move(v);
    node->value_bytes = bytes;
    node->children.clear();
  }
};

// Below this many children a node is updated in place; from it on its member list is
// rebuilt in one pass. An insertion into an object moves the members after it, so many
// insertions into a large node one by one cost their count times its size: a wide
// update held the database lock for minutes.
constexpr size_t kMergeFrom = 8;

// Applies `u` to `node`, leaving the stored form: no nulls, no empty objects (a node
// whose children were all removed is itself removed). A node that is not an object
// becomes one only when something is set below it; removals below it change nothing.
// Each node's members are merged once, in one pass over its old and new keys.
void apply(json::Value& node, Update&& u) {
  if (u.value) node = std::move(*u.value);
  if (u.children.empty()) return;
  json::Object* old = node.as_object();
  if (old && u.children.size() < kMergeFrom) {
    for (auto& [key, child] : u.children) {
      if (json::Value* existing = old->find(key)) {
        apply(*existing, std::move(child));
        if (existing->is_null()) old->erase(key);
        continue;
      }
      json::Value v;
      apply(v, std::move(child));
      if (!v.is_null()) old->insert_or_assign(key, std::move(v));
    }
    if (old->empty()) node = json::Value();
    return;
  }
  std::vector<json::Member> merged;
  merged.reserve((old ? old->size() : 0) + u.children.size());
  auto take_old = [&](json::Object::const_iterator it) {
    // Moved out through the key: iteration is read-only.
    merged.push_back({it->key, std::move(*old->find(it->key))});
  };
  json::Object::const_iterator it, end;
  if (old) {
    it = old->begin();
    end = old->end();
  }
  for (auto& [key, child] : u.children) {
    for (; old && it != end && it->key < key; ++it) take_old(it);
    json::Value v;
    if (old && it != end && it->key == key) {
      v = std::move(*old->find(key));
      ++it;
    }
    apply(v, std::move(child));
    if (!v.is_null()) merged.push_back({key, std::move(v)});
  }
  for (; old && it != end; ++it) take_old(it);
  if (!old && merged.empty()) return;  // only removals below a value that had no children
  node = merged.empty() ? json::Value() : json::Value(json::Object::from_members(std::move(merged)));
}

// What applying `u` to `node` (nullptr when absent) changes, as `apply` applies it,
// without applying it: the footprint after less the footprint before, and whether the
// node is then gone. Walks only the locations the update names and the values it
// replaces, so a small write into a large tree costs little.
struct Change {
  std::int64_t bytes = 0;
  bool gone = false;
};

std::int64_t signed_size(size_t n) { return static_cast<std::int64_t>(n); }

Change measure(const json::Value* node, const Update& u) {
  Change c;
  const json::Value* base = node;
  size_t base_bytes = 0;  // known only for a new value; an old one is measured if replaced
  if (u.value) {
    c.bytes = signed_size(u.value_bytes) - (node ? signed_size(footprint(*node)) : 0);
    base = &*u.value;
    base_bytes = u.value_bytes;
  }
  const bool base_null = !base || base->is_null();
  if (u.children.empty()) {
    c.gone = base_null;
    return c;
  }
  if (const json::Object* old = base ? base->as_object() : nullptr) {
    size_t left = old->size();
    for (const auto& [key, child] : u.children) {
      const json::Value* existing = old->find(key);
      const Change below = measure(existing, child);
      c.bytes += below.bytes;
      if (existing && below.gone) {
        c.bytes -= signed_size(text_footprint(key.size()));
        --left;
      } else if (!existing && !below.gone) {
        c.bytes += signed_size(text_footprint(key.size()));
        ++left;
      }
    }
    c.bytes += signed_size(members_footprint(left)) - signed_size(members_footprint(old->size()));
    c.gone = left == 0;
    return c;
  }
  // Below a value that is no object: it becomes one only when something is set below it.
  std::int64_t made = 0;
  size_t count = 0;
  for (const auto& [key, child] : u.children) {
    const Change below = measure(nullptr, child);
    if (below.gone) continue;
    ++count;
    made += below.bytes + signed_size(text_footprint(key.size()));
  }
  if (count == 0) {
    c.gone = base_null;
    return c;
  }
  const size_t replaced = u.value ? base_bytes : base ? footprint(*base) : 0;
  c.bytes += made + signed_size(members_footprint(count)) - signed_size(replaced);
  return c;
}

// The footprints of what a write sets, as `Rtdb::write` takes them: one per member of
// an update, or the one value's. Measured before the database is locked.
std::vector<size_t> value_footprints(const json::Value& value, bool is_patch) {
  std::vector<size_t> out;
  if (!is_patch) out.push_back(footprint(value));
  else
    for (const json::Member& m : *value.as_object()) out.push_back(footprint(m.value));
  return out;
}

size_t namespace_upkeep(const std::string& ns) { return kNamespaceUpkeep + text_footprint(ns.size()); }

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

using Piece = EventStream::Piece;

Piece share(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// One event as the pieces a stream sends: its name and relative path (small, per
// stream), then the data, which may be shared with other streams and the reply.
std::vector<Piece> event(std::string_view name, const std::vector<std::string>& rel, Piece data) {
  static const Piece kTail = share("}\n\n");
  std::string path = "/";
  for (size_t i = 0; i < rel.size(); ++i) {
    if (i > 0) path += "/";
    path += rel[i];
  }
  std::string head = "event: ";
  head.append(name).append("\ndata: {\"path\":");
  json::write_string(head, path);
  head.append(",\"data\":");
  return {share(std::move(head)), std::move(data), kTail};
}

void permission_denied(httplib::Response& res) {
  json::Object o;
  o.insert_or_assign("error", json::Value("Permission denied"));
  reply_json(res, 401, json::Value(std::move(o)));
}

void bad_request(httplib::Response& res, std::string_view message) {
  json::Object o;
  o.insert_or_assign("error", json::Value(message));
  reply_json(res, 400, json::Value(std::move(o)));
}

void too_many_namespaces(httplib::Response& res) {
  bad_request(res, "Too many databases: one account may create at most " + std::to_string(kMaxNamespacesPerUser));
}

void memory_full(httplib::Response& res) {
  json::Object o;
  o.insert_or_assign("error", json::Value(kMemoryFull));
  reply_json(res, 503, json::Value(std::move(o)));
}

}  // namespace

// [SECTION] Persistence

std::string Rtdb::file_of(const std::string& ns) const { return folder_ + "/" + sha256_hex(ns) + ".json"; }

void Rtdb::add_loaded(const std::string& ns, json::Value tree, std::optional<std::string> owner) {
  if (tree.is_null()) return;
  if (const auto it = trees_.find(ns); it != trees_.end()) {
    budget_->give(it->second.bytes);
    if (!own_.contains(ns)) budget_->give_others(it->second.bytes);
    if (it->second.owner && --created_[*it->second.owner] == 0) created_.erase(*it->second.owner);
    trees_.erase(it);
  }
  if (own_.contains(ns)) owner.reset();
  Namespace& n = trees_[ns];
  n.bytes = footprint(tree) + namespace_upkeep(ns);
  n.tree = std::move(tree);
  n.owner = std::move(owner);
  // Counted whatever the budget: the data is there. Writes that grow it wait for room.
  budget_->add(n.bytes);
  if (!own_.contains(ns)) budget_->add_others(n.bytes);
  if (n.owner) ++created_[*n.owner];
}

bool Rtdb::load(const std::string& dir) {
  folder_ = dir + "/rtdb";
  if (!make_private_dir(folder_)) return false;
  // Older emulators saved every namespace in one file, without their creators; they are
  // moved to files of their own below. Older still saved an empty tree for every
  // namespace any request named; those are not read back.
  const std::string older = dir + "/rtdb.json";
  bool had_older = false;
  {
    std::lock_guard lock(mutex_);
    if (auto text = read_file(older)) {
      had_older = true;
      auto parsed = json::parse(*text);
      text.reset();
      if (!parsed.ok()) std::fprintf(stderr, "cloud-emulator: ignoring unreadable rtdb.json\n");
      else if (json::Object* o = parsed.value().as_object())
        for (const json::Member& m : *o) {
          add_loaded(m.key, std::move(*o->find(m.key)), std::nullopt);
          dirty_.insert(m.key);
        }
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      const std::string path = entry.path().string();
      if (!path.ends_with(".json")) {
        std::filesystem::remove(entry.path(), ec);  // a save cut short
        continue;
      }
      auto text = read_file(path);
      auto parsed = json::parse(text ? *text : std::string());
      text.reset();
      const std::string* name = parsed.ok() ? parsed.value()["name"].as_string() : nullptr;
      json::Value* tree = name ? parsed.value().as_object()->find("tree") : nullptr;
      if (!tree) {
        std::fprintf(stderr, "cloud-emulator: ignoring unreadable %s\n", path.c_str());
        continue;
      }
      std::optional<std::string> owner;
      if (const std::string* o = parsed.value()["owner"].as_string()) owner = *o;
      const std::string ns = *name;
      add_loaded(ns, std::move(*tree), std::move(owner));
      dirty_.erase(ns);  // its own file is newer than the older single one
    }
  }
  if (!had_older) return true;
  save(true);
  // Kept until every namespace has a file of its own.
  std::lock_guard lock(mutex_);
  if (dirty_.empty()) ::unlink(older.c_str());
  return true;
}

void Rtdb::save(bool all) {
  if (folder_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> due;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& ns : dirty_) {
      const auto it = trees_.find(ns);
      if (all || it == trees_.end() ||
          now - it->second.saved >= std::max<std::chrono::steady_clock::duration>(
                                         kSaveEvery, kSaveCostFactor * it->second.save_cost))
        due.push_back(ns);
    }
  }
  for (const std::string& ns : due) save_namespace(ns);
}

void Rtdb::save_namespace(const std::string& ns) {
  const std::string file = file_of(ns);
  std::unique_lock lock(mutex_);
  dirty_.erase(ns);
  const auto it = trees_.find(ns);
  if (it == trees_.end()) {
    lock.unlock();
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      lock.lock();
      dirty_.insert(ns);
    }
    return;
  }
  // Marked, the namespace stays where it is and its tree is only read until the mark is
  // taken off: writes to it wait (wait_for_save), reads go on.
  Namespace& n = it->second;
  n.saving = true;
  std::string head = "{\"name\":";
  json::write_string(head, ns);
  if (n.owner) {
    head += ",\"owner\":";
    json::write_string(head, *n.owner);
  }
  head += ",\"tree\":";
  lock.unlock();
  const auto start = std::chrono::steady_clock::now();
  FileWriter out(file);
  out.append(head);
  out.append_json(n.tree);
  out.append("}");
  const bool ok = out.commit();
  lock.lock();
  n.saving = false;
  n.saved = std::chrono::steady_clock::now();
  n.save_cost = n.saved - start;
  if (!ok) dirty_.insert(ns);
  lock.unlock();
  saved_cv_.notify_all();
}

void Rtdb::wait_for_save(std::unique_lock<std::mutex>& lock, const std::string& ns) {
  saved_cv_.wait(lock, [&] {
    const auto it = trees_.find(ns);
    return it == trees_.end() || !it->second.saving;
  });
}

const json::Value& Rtdb::tree(const std::string& ns) const {
  static const json::Value kEmpty;
  const auto it = trees_.find(ns);
  return it == trees_.end() ? kEmpty : it->second.tree;
}

bool Rtdb::has_room(const std::string& ns, const std::optional<User>& user) const {
  if (own_.contains(ns) || trees_.contains(ns)) return true;
  const auto it = created_.find(user ? user->uid : std::string());
  return it == created_.end() || it->second < kMaxNamespacesPerUser;
}

// [SECTION] Writes and their events

bool Rtdb::send(Stream& s, std::vector<Piece> pieces) {
  if (!s.out->send(std::move(pieces))) return false;
  s.last_sent = std::chrono::steady_clock::now();
  return true;
}

bool Rtdb::may_write(const std::string& ns, const std::vector<std::string>& at, bool is_patch,
                     const json::Value& value, const std::optional<User>& user, std::uint64_t now_ms) const {
  if (!rules_) return false;
  const json::Value& root = tree(ns);
  std::vector<DatabaseRules::Write> writes;
  if (is_patch) {
    for (const json::Member& m : *value.as_object()) {
      std::vector<std::string> target = at;
      for (std::string& piece : split_path(m.key)) target.push_back(std::move(piece));
      writes.push_back({std::move(target), &m.value});
    }
  } else {
    writes.push_back({at, &value});
  }
  return rules_->for_name(ns).database.can_write(root, writes, user, now_ms);
}

bool Rtdb::write(const std::string& ns, const std::vector<std::string>& at, bool is_patch, json::Value value,
                 const std::vector<size_t>& value_bytes, const Piece& wire, std::uint64_t now_ms,
                 const std::optional<User>& user, MemoryHold& held) {
  Update update;
  if (is_patch) {
    size_t i = 0;
    json::Object& members = *value.as_object();
    for (const json::Member& m : members) {
      std::vector<std::string> target = at;
      for (std::string& piece : split_path(m.key)) target.push_back(std::move(piece));
      // Moved out through the key: iteration is read-only, and the key stays as it is.
      update.add(target, std::move(*members.find(m.key)), value_bytes[i++]);
    }
  } else {
    update.add(at, std::move(value), value_bytes.front());
  }
  // What the namespace holds then: the tree's change, and its upkeep when the write
  // makes or removes it.
  const auto found = trees_.find(ns);
  const bool existed = found != trees_.end();
  const Change change = measure(existed ? &found->second.tree : nullptr, update);
  std::int64_t bytes = change.bytes;
  if (!existed && !change.gone) bytes += signed_size(namespace_upkeep(ns));
  if (existed && change.gone) bytes -= signed_size(namespace_upkeep(ns));
  // The parsed body becomes the stored data: the bytes the request took for it pass to
  // the store, which takes more only when it needs more. Stored data that does not fit
  // asks no listener to go (their output is not what fills memory).
  // Other namespaces' data takes its share of their common bound as well, so that they
  // never fill the room the project's own need.
  const bool others = !own_.contains(ns);
  if (others && bytes > 0 && !budget_->take_others(static_cast<size_t>(bytes))) return false;
  const std::int64_t have = signed_size(held.bytes());
  if (bytes > have && !budget_->take_stored(static_cast<size_t>(bytes - have))) {
    if (others && bytes > 0) budget_->give_others(static_cast<size_t>(bytes));
    return false;
  }
  if (bytes < have) budget_->give(static_cast<size_t>(have - bytes));
  if (others && bytes < 0) budget_->give_others(static_cast<size_t>(-bytes));
  held.hand_over();
  if (!existed && change.gone) return true;  // removals in a namespace that does not exist

  Namespace& n = trees_[ns];
  if (!existed && !own_.contains(ns)) {
    n.owner = user ? user->uid : std::string();
    ++created_[*n.owner];
  }
  n.bytes = static_cast<size_t>(signed_size(n.bytes) + bytes);
  json::Value& root = n.tree;
  // Streams below the written location see a full put of their own location when it
  // changed; keep their old values to compare.
  std::vector<std::pair<Stream*, json::Value>> below;
  for (const auto& s : streams_)
    if (s->ns == ns && s->path.size() > at.size() && starts_with(s->path, at))
      below.emplace_back(s.get(), value_at(root, s->path));
  apply(root, std::move(update));
  dirty_.insert(ns);
  std::vector<const Stream*> over;
  for (const auto& s : streams_) {
    if (s->ns != ns || !starts_with(at, s->path)) continue;
    const std::vector<std::string> rel(at.begin() + static_cast<std::ptrdiff_t>(s->path.size()), at.end());
    if (!send(*s, event(is_patch ? "patch" : "put", rel, wire))) over.push_back(s.get());
  }
  for (auto& [s, old] : below) {
    const json::Value now = value_at(root, s->path);
    if (now != old && !send(*s, event("put", {}, share(wire_text(now))))) over.push_back(s);
  }
  // A stream that may no longer read its location is cancelled, as the service does when
  // a write takes the access away (a member removed, say).
  static const Piece kCancel = share("event: cancel\ndata: \"Permission denied\"\n\n");
  if (rules_) {
    const DatabaseRules& rules = rules_->for_name(ns).database;
    for (const auto& s : streams_) {
      if (s->ns != ns || std::find(over.begin(), over.end(), s.get()) != over.end()) continue;
      if (!rules.can_read(root, s->path, s->user, now_ms)) {
        s->out->send({kCancel});
        s->out->end();
        over.push_back(s.get());
      }
    }
  }
  // A stream its listener closed, or one closed for falling behind, gets nothing more.
  std::erase_if(streams_, [&](const auto& s) { return std::find(over.begin(), over.end(), s.get()) != over.end(); });
  if (root.is_null()) {
    // Emptied: it no longer counts against its creator's bound.
    if (n.owner && --created_[*n.owner] == 0) created_.erase(*n.owner);
    trees_.erase(ns);
  }
  return true;
}

json::Value Rtdb::lookup(const std::string& ns, std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = trees_.find(ns);
  if (it == trees_.end()) return json::Value();
  const json::Value* v = find_at(it->second.tree, split_path(path));
  return v ? *v : json::Value();
}

// [SECTION] Held writes (test control)

bool Rtdb::wait_for_release(const std::string& name) {
  std::unique_lock lock(holds_mutex_);
  if (held_ >= kMaxHeld) return false;
  ++held_;
  holds_cv_.wait_for(lock, kMaxHold, [&] { return released_.contains(name) || releasing_all_; });
  --held_;
  return true;
}

void Rtdb::release(const std::string& name) {
  {
    std::lock_guard lock(holds_mutex_);
    released_.insert(name);
  }
  holds_cv_.notify_all();
}

// [SECTION] REST handlers

void Rtdb::attach(Server& server) {
  // Registered before the catch-all handlers, which would refuse the path.
  if (test_hooks_) {
    server.Post("/.release/{}", [this](const httplib::Request&, httplib::Response& r, const Server::Captures& at) {
      release(at[0]);
      reply_json(r, 200, json::Value(json::Object()));
    });
  }
  for (const char* method : {"GET", "PUT", "PATCH", "POST", "DELETE"})
    server.route(method, "/*", [this, method](httplib::Request& q, Reply& r, const auto&) { handle(q, r, method); });
}

void Rtdb::handle(httplib::Request& req, Reply& res, std::string_view method) {
  std::string_view p = req.path;
  if (!p.ends_with(".json")) return bad_request(res, "Invalid path: paths end in .json");
  p.remove_suffix(5);
  const std::vector<std::string> path = split_path(p);
  if (path.size() > kMaxPathDepth) return bad_request(res, "Invalid path: too deep");
  for (const std::string& key : path)
    if (!valid_key(key)) return bad_request(res, "Invalid path: a key holds a forbidden character");
  const std::string ns = req.has_param("ns") ? req.get_param_value("ns") : std::string("default");
  // A missing or invalid token leaves the caller unauthenticated; the rules decide.
  const std::optional<User> user = user_from_token(req.get_param_value("auth"), now_seconds());
  if (!rules_) return permission_denied(res);
  const DatabaseRules& rules = rules_->for_name(ns).database;

  if (method == "GET") {
    if (req.get_header_value("Accept").find("text/event-stream") != std::string::npos) {
      // A stream lives as long as its token: without one it would never be revoked.
      if (!user) return permission_denied(res);
      return open_stream(ns, path, *user, res);
    }
    std::lock_guard lock(mutex_);
    if (!rules.can_read(tree(ns), path, user, now_millis())) return permission_denied(res);
    res.status = 200;
    return res.set_content(wire_text(find_at(tree(ns), path)), "application/json; charset=utf-8");
  }
  if (test_hooks_ && req.has_param("hold") && !wait_for_release(req.get_param_value("hold"))) {
    json::Object o;
    o.insert_or_assign("error", json::Value("Too many held writes"));
    return reply_json(res, 503, json::Value(std::move(o)));
  }
  json::Value body;
  // The parsed body counts against the budget while the request holds it, and becomes
  // the stored data when the write is applied. A parsed tree holds several times its
  // text: room for it is taken before it is built (so a body that cannot fit is never
  // parsed), and set to what it holds after. Large bodies are parsed one at a time, so
  // that at most one tree that outgrew its room is beyond the budget.
  MemoryHold held(*budget_);
  if (method != "DELETE") {
    if (!held.set(parse_room(req.body))) return memory_full(res);
    std::unique_lock alone(parse_mutex_, std::defer_lock);
    if (req.body.size() >= kParseAlone) alone.lock();
    auto parsed = json::parse(req.body);
    req.body = std::string();  // parsed: not held beside its tree
    if (!parsed.ok()) return bad_request(res, "Invalid data; couldn't parse JSON object, array, or value.");
    body = std::move(parsed).value();
    if (!held.set(footprint(body))) return memory_full(res);
  }
  const std::uint64_t now_ms = now_millis();
  std::string error;
  // The value as the database gives it back is written out once, outside the lock, and
  // shared by the reply and every stream's event.
  auto reply_shared = [&](const Piece& text) { res.set_shared_content(text, "application/json; charset=utf-8"); };
  if (method == "PATCH") {
    json::Object* members = body.as_object();
    if (!members) return bad_request(res, "Invalid data; couldn't parse JSON object.");
    if (members->size() > kMaxUpdateLocations) return bad_request(res, "Too many locations in one update");
    json::Object resolved;
    for (const json::Member& m : *members) {
      const std::vector<std::string> rel = split_path(m.key);
      if (rel.empty() || path.size() + rel.size() > kMaxPathDepth) return bad_request(res, "Invalid path in update");
      for (const std::string& key : rel)
        if (!valid_key(key)) return bad_request(res, "Invalid path in update: a key holds a forbidden character");
      json::Value v;
      if (!normalize(std::move(*members->find(m.key)), now_ms, v, error)) return bad_request(res, error);
      resolved.insert_or_assign(m.key, std::move(v));
    }
    body = json::Value();
    json::Value update(std::move(resolved));
    const Piece wire = share(wire_text(update));
    const std::vector<size_t> sizes = value_footprints(update, true);
    {
      std::unique_lock lock(mutex_);
      wait_for_save(lock, ns);
      if (!may_write(ns, path, true, update, user, now_ms)) return permission_denied(res);
      if (!has_room(ns, user)) return too_many_namespaces(res);
      if (!write(ns, path, true, std::move(update), sizes, wire, now_ms, user, held)) return memory_full(res);
    }
    res.status = 200;
    return reply_shared(wire);
  }
  if (method == "DELETE") {
    static const Piece kNull = share("null");
    {
      std::unique_lock lock(mutex_);
      wait_for_save(lock, ns);
      if (!may_write(ns, path, false, json::Value(), user, now_ms)) return permission_denied(res);
      // A removal always fits: it only gives bytes back.
      (void)write(ns, path, false, json::Value(), {0}, kNull, now_ms, user, held);
    }
    return reply_json(res, 200, json::Value());
  }
  json::Value v;
  if (!normalize(std::move(body), now_ms, v, error)) return bad_request(res, error);
  body = json::Value();
  const Piece wire = share(wire_text(v));
  const std::vector<size_t> sizes = value_footprints(v, false);
  std::unique_lock lock(mutex_);
  wait_for_save(lock, ns);
  if (method == "POST") {
    // Push ids: 8 characters of time and 12 of randomness, in time order.
    static constexpr char kChars[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    std::uint64_t t = now_ms;
    std::string id(8, ' ');
    for (int i = 7; i >= 0; --i, t /= 64) id[static_cast<size_t>(i)] = kChars[t % 64];
    if (now_ms != last_push_ms_ || last_push_random_.empty()) {
      last_push_random_.assign(12, '-');
      for (char& c : last_push_random_) c = kChars[std::rand() % 64];  // NOLINT: ids, not secrets
    } else {
      for (size_t i = 12; i-- > 0;) {
        const char* at = std::strchr(kChars, last_push_random_[i]);
        if (at[1] != '\0') {
          last_push_random_[i] = at[1];
          break;
        }
        last_push_random_[i] = kChars[0];
      }
    }
    last_push_ms_ = now_ms;
    id += last_push_random_;
    std::vector<std::string> at = path;
    at.push_back(id);
    if (!may_write(ns, at, false, v, user, now_ms)) return permission_denied(res);
    if (!has_room(ns, user)) return too_many_namespaces(res);
    if (!write(ns, at, false, std::move(v), sizes, wire, now_ms, user, held)) return memory_full(res);
    json::Object name;
    name.insert_or_assign("name", json::Value(id));
    return reply_json(res, 200, json::Value(std::move(name)));
  }
  if (!may_write(ns, path, false, v, user, now_ms)) return permission_denied(res);
  if (!has_room(ns, user)) return too_many_namespaces(res);
  if (!write(ns, path, false, std::move(v), sizes, wire, now_ms, user, held)) return memory_full(res);
  res.status = 200;
  reply_shared(wire);
}

// [SECTION] Event streams

void Rtdb::open_stream(const std::string& ns, std::vector<std::string> path, const User& user, Reply& res) {
  std::lock_guard lock(mutex_);
  if (!rules_->for_name(ns).database.can_read(tree(ns), path, user, now_millis())) return permission_denied(res);
  auto s = std::make_shared<Stream>();
  s->ns = ns;
  s->path = std::move(path);
  s->user = user;
  s->expires = user.expires;
  s->out = res.open_stream("text/event-stream");
  res.set_header("Cache-Control", "no-cache");
  // Registered and primed under the same lock as writes, so no write falls between
  // the first put and the stream's later events.
  if (send(*s, event("put", {}, share(wire_text(find_at(tree(ns), s->path)))))) streams_.push_back(s);
}

void Rtdb::tick() {
  static const Piece kRevoked = share("event: auth_revoked\ndata: \"credential is no longer valid\"\n\n");
  static const Piece kKeepAliveEvent = share("event: keep-alive\ndata: null\n\n");
  const auto now = std::chrono::steady_clock::now();
  const double seconds = now_seconds();
  std::erase_if(streams_, [&](const std::shared_ptr<Stream>& s) {
    if (seconds >= s->expires) {
      // The token in the address is no longer valid: the client must reopen with a new one.
      s->out->send({kRevoked});
      s->out->end();
      return true;
    }
    if (now - s->last_sent >= kKeepAliveAfter && !send(*s, {kKeepAliveEvent})) return true;
    return !s->out->open();
  });
}

Rtdb::Rtdb() {
  ticker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      tick_cv_.wait_for(lock, std::chrono::seconds(1));
      if (!stopping_) tick();
    }
  });
}

Rtdb::~Rtdb() { close_streams(); }

void Rtdb::close_streams() {
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_) s->out->end();
    streams_.clear();
    stopping_ = true;
  }
  tick_cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  {
    std::lock_guard lock(holds_mutex_);
    releasing_all_ = true;
  }
  holds_cv_.notify_all();
}

}  // namespace vornalith::emulator
