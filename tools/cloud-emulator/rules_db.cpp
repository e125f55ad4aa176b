// Access rules of the emulated realtime database. See rules_db.hpp.
//
// Index:
// [SECTION] Trees before and after a write
// [SECTION] Loading
// [SECTION] Judging
#include "tools/cloud-emulator/rules_db.hpp"

#include <algorithm>
#include <set>

namespace vornalith::emulator {

struct DatabaseRules::Node {
  std::optional<rules::Expr> read, write, validate;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> named;
  std::string wildcard_name;  // with its "$"
  std::unique_ptr<Node> wildcard;

  // The rule node of one key below this one, and the wildcard it binds (if any).
  const Node* child(const std::string& key, const std::string** bound) const {
    if (const auto it = named.find(key); it != named.end()) return it->second.get();
    if (wildcard) {
      *bound = &wildcard_name;
      return wildcard.get();
    }
    return nullptr;
  }
};

namespace {

// [SECTION] Trees before and after a write

const json::Value* descend(const json::Value* v, const std::vector<std::string>& path, size_t from) {
  for (size_t i = from; v && i < path.size(); ++i) v = v->find(path[i]);
  return v;
}

// Sets `rel` below `v` to `value` (null removes) and drops the objects left empty.
void set_below(json::Value& v, const std::vector<std::string>& rel, size_t from, const json::Value* value) {
  if (from == rel.size()) {
    v = value ? *value : json::Value();
    return;
  }
  if (!v.as_object()) {
    if (!value || value->is_null()) return;
    v = json::Value(json::Object());
  }
  json::Object& o = *v.as_object();
  json::Value& child = o[rel[from]];
  set_below(child, rel, from + 1, value);
  if (child.is_null() || (child.as_object() && child.as_object()->empty())) o.erase(rel[from]);
  if (o.empty()) v = json::Value();
}

class Before final : public rules::Tree {
 public:
  explicit Before(const json::Value& root) : root_(root) {}
  json::Value value(const std::vector<std::string>& path) const override {
    const json::Value* v = descend(&root_, path, 0);
    return v ? *v : json::Value();
  }
  bool exists(const std::vector<std::string>& path) const override { return descend(&root_, path, 0) != nullptr; }

 private:
  const json::Value& root_;
};

// The tree as it will be once every write is applied, in order, without a copy of it.
// The writes are indexed once, in path order, so that a location's value looks only at
// the writes on its way from the root (one search per level) and those below it (one
// contiguous run of the index): judging an update of N locations costs O(N log N), not
// O(N²) as a scan of every write for every look would. The index holds each path as one
// text, every key followed by a byte below any a key may hold, so that text order is
// path order and "lies at or below" is "begins with".
class After final : public rules::Tree {
 public:
  After(const json::Value& root, const std::vector<DatabaseRules::Write>& writes) : root_(root), writes_(writes) {
    index_.reserve(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) index_.push_back({key_of(writes[i].path, writes[i].path.size()), i});
    std::sort(index_.begin(), index_.end());
  }

  json::Value value(const std::vector<std::string>& path) const override {
    const size_t last = last_at_or_above(path);
    json::Value v;
    if (last == kNone) {
      const json::Value* base = descend(&root_, path, 0);
      if (base) v = *base;
    } else {
      const DatabaseRules::Write& w = writes_[last];
      const json::Value* d = descend(w.value, path, w.path.size());
      if (d) v = *d;
    }
    for (const size_t i : later_below(path, last)) set_below(v, writes_[i].path, path.size(), writes_[i].value);
    return v;
  }

  bool exists(const std::vector<std::string>& path) const override {
    const size_t last = last_at_or_above(path);
    bool base = false;
    if (last == kNone) {
      base = descend(&root_, path, 0) != nullptr;
    } else {
      const DatabaseRules::Write& w = writes_[last];
      const json::Value* d = descend(w.value, path, w.path.size());
      base = d && !d->is_null();
    }
    const std::vector<size_t> below = later_below(path, last);
    if (below.empty()) return base;
    // Writes below that only add or replace leave something there; a removal among them
    // needs the whole value.
    const auto removes = [&](size_t i) { return !writes_[i].value || writes_[i].value->is_null(); };
    if (std::none_of(below.begin(), below.end(), removes)) return true;
    return !value(path).is_null();
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  static constexpr char kEnd = '\x01';  // database keys hold no control characters

  struct Entry {
    std::string key;
    size_t write;
    bool operator<(const Entry& o) const { return key != o.key ? key < o.key : write < o.write; }
  };

  static std::string key_of(const std::vector<std::string>& path, size_t depth) {
    std::string key;
    for (size_t i = 0; i < depth; ++i) key.append(path[i]).push_back(kEnd);
    return key;
  }

  // The first index entry whose key is not below `key` in text order.
  std::vector<Entry>::const_iterator first_from(const std::string& key) const {
    return std::partition_point(index_.begin(), index_.end(), [&](const Entry& e) { return e.key < key; });
  }

  // The last write (in request order) whose location is `path` or one above it; kNone
  // when there is none.
  size_t last_at_or_above(const std::vector<std::string>& path) const {
    size_t last = kNone;
    std::string prefix;
    for (size_t depth = 0; depth <= path.size(); ++depth) {
      if (depth > 0) prefix.append(path[depth - 1]).push_back(kEnd);
      // Equal keys are in request order: the last of the run is the latest.
      auto it = first_from(prefix);
      for (; it != index_.end() && it->key == prefix; ++it)
        if (last == kNone || it->write > last) last = it->write;
    }
    return last;
  }

  // The writes strictly below `path` that come after write `after` (all of them when it
  // is kNone), in an order that applies them as the request does: path order when none
  // lies at or below another (each then lands at the end of its object), else request
  // order.
  std::vector<size_t> later_below(const std::vector<std::string>& path, size_t after) const {
    const std::string key = key_of(path, path.size());
    std::vector<size_t> out;
    bool overlap = false;
    const std::string* previous = nullptr;
    for (auto it = first_from(key); it != index_.end() && it->key.starts_with(key); ++it) {
      if (it->key.size() == key.size() || (after != kNone && it->write < after)) continue;
      // In path order, a location and those below it are neighbours.
      if (previous && it->key.starts_with(*previous)) overlap = true;
      previous = &it->key;
      out.push_back(it->write);
    }
    if (overlap) std::sort(out.begin(), out.end());
    return out;
  }

  const json::Value& root_;
  const std::vector<DatabaseRules::Write>& writes_;
  std::vector<Entry> index_;  // by (path, request order)
};

// What one rule sees.
class Env final : public rules::Env {
 public:
  Env(const json::Value& auth, std::uint64_t now_ms, const rules::Tree& before, const rules::Tree* after)
      : auth_(auth), now_(static_cast<double>(now_ms)), before_(before), after_(after) {}

  bool lookup(std::string_view name, rules::Val& out) const override {
    if (name == "auth") out = rules::Val::from_json(auth_);
    else if (name == "now") out = rules::Val::number(now_);
    else if (name == "root") out = rules::Val::snapshot(&before_, {});
    else if (name == "data") out = rules::Val::snapshot(&before_, *path_);
    else if (name == "newData" && after_) out = rules::Val::snapshot(after_, *path_);
    else {
      for (const auto& [wild, value] : bindings)
        if (*wild == name) {
          out = rules::Val::string(*value);
          return true;
        }
      return false;
    }
    return true;
  }

  void at(const std::vector<std::string>* path) { path_ = path; }
  std::vector<std::pair<const std::string*, const std::string*>> bindings;

 private:
  const json::Value& auth_;
  double now_;
  const rules::Tree& before_;
  const rules::Tree* after_;
  const std::vector<std::string>* path_ = nullptr;
};

// [SECTION] Loading

bool read_rule(const json::Value& v, const std::string& where, std::optional<rules::Expr>& out, std::string& error) {
  if (const auto b = v.as_bool()) {
    out = rules::Expr::constant(*b);
    return true;
  }
  const std::string* text = v.as_string();
  if (!text) {
    error = where + ": a rule is an expression text or a boolean";
    return false;
  }
  std::string why;
  out = rules::Expr::parse(*text, why);
  if (!out) error = where + ": " + why;
  return out.has_value();
}

}  // namespace

bool load_node(const json::Value& v, const std::string& where, DatabaseRules::Node& node, std::string& error);

DatabaseRules::DatabaseRules() = default;
DatabaseRules::~DatabaseRules() = default;
DatabaseRules::DatabaseRules(DatabaseRules&&) noexcept = default;
DatabaseRules& DatabaseRules::operator=(DatabaseRules&&) noexcept = default;

// Not in the anonymous namespace: it names the private node type through the class.
bool load_node(const json::Value& v, const std::string& where, DatabaseRules::Node& node, std::string& error) {
  const json::Object* o = v.as_object();
  if (!o) {
    error = where + ": expected an object of rules";
    return false;
  }
  for (const json::Member& m : *o) {
    const std::string at = where + "/" + m.key;
    if (m.key == ".read") {
      if (!read_rule(m.value, at, node.read, error)) return false;
    } else if (m.key == ".write") {
      if (!read_rule(m.value, at, node.write, error)) return false;
    } else if (m.key == ".validate") {
      if (!read_rule(m.value, at, node.validate, error)) return false;
    } else if (m.key == ".indexOn") {
      // Ordering hints of queries; the emulator answers no queries.
    } else if (m.key.starts_with(".")) {
      error = at + ": unknown rule";
      return false;
    } else {
      auto child = std::make_unique<DatabaseRules::Node>();
      if (!load_node(m.value, at, *child, error)) return false;
      if (m.key.starts_with("$")) {
        if (node.wildcard) {
          error = at + ": a level may have one wildcard only";
          return false;
        }
        node.wildcard_name = m.key;
        node.wildcard = std::move(child);
      } else {
        node.named.emplace(m.key, std::move(child));
      }
    }
  }
  return true;
}

std::optional<DatabaseRules> DatabaseRules::parse(std::string_view text, std::string& error) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) {
    error = parsed.error().display();
    return std::nullopt;
  }
  const json::Value& all = parsed.value();
  const json::Value* top = all.find("rules");
  if (!top || !all.as_object() || all.as_object()->size() != 1) {
    error = "expected {\"rules\": {…}}";
    return std::nullopt;
  }
  DatabaseRules r;
  r.root_ = std::make_unique<Node>();
  if (!load_node(*top, "rules", *r.root_, error)) return std::nullopt;
  return r;
}

json::Value auth_value(const std::optional<User>& user) {
  if (!user) return json::Value();
  json::Object token;
  token.insert_or_assign("email", user->email.empty() ? json::Value() : json::Value(user->email));
  token.insert_or_assign("email_verified", json::Value(user->email_verified));
  token.insert_or_assign("sub", json::Value(user->uid));
  token.insert_or_assign("user_id", json::Value(user->uid));
  json::Object auth;
  auth.insert_or_assign("uid", json::Value(user->uid));
  auth.insert_or_assign("token", json::Value(std::move(token)));
  return json::Value(std::move(auth));
}

// [SECTION] Judging

bool DatabaseRules::can_read(const json::Value& tree, const std::vector<std::string>& path,
                             const std::optional<User>& user, std::uint64_t now_ms) const {
  const json::Value auth = auth_value(user);
  const Before before(tree);
  Env env(auth, now_ms, before, nullptr);
  std::vector<std::string> level;
  const Node* node = root_.get();
  for (size_t depth = 0; node; ++depth) {
    env.at(&level);
    if (node->read && node->read->allows(env)) return true;
    if (depth == path.size()) break;
    const std::string* bound = nullptr;
    node = node->child(path[depth], &bound);
    level.push_back(path[depth]);
    if (bound) env.bindings.emplace_back(bound, &path[depth]);
  }
  return false;
}

namespace {

// Checks ".validate" at `node` (for the location `path`) and below it, where the new
// value is not null.
template <class Node>
bool validate(const Node& node, std::vector<std::string>& path, const json::Value& value, Env& env) {
  if (value.is_null()) return true;
  env.at(&path);
  if (node.validate && !node.validate->allows(env)) return false;
  const json::Object* o = value.as_object();
  if (!o) return true;
  for (const json::Member& m : *o) {
    const std::string* bound = nullptr;
    const Node* child = node.child(m.key, &bound);
    if (!child) continue;
    path.push_back(m.key);
    if (bound) env.bindings.emplace_back(bound, &path.back());
    const bool ok = validate(*child, path, m.value, env);
    if (bound) env.bindings.pop_back();
    path.pop_back();
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool DatabaseRules::can_write(const json::Value& tree, const std::vector<Write>& writes,
                              const std::optional<User>& user, std::uint64_t now_ms) const {
  const json::Value auth = auth_value(user);
  const Before before(tree);
  const After after(tree, writes);
  // Every rule is judged on the state after the whole request, so a ".write" at one
  // location gives the same answer for every write below it: each is judged once.
  std::set<std::vector<std::string>> granted;
  // A write below a location changes that location's value too, so its ".validate" is
  // judged on the new value (once per request, like the grants); a rule that a write to
  // one child could otherwise skip (a record's required members, the length of its key)
  // holds whatever path is written. A location left empty by the request is a delete,
  // which ".validate" never refuses.
  std::set<std::vector<std::string>> validated;
  for (const Write& w : writes) {
    Env env(auth, now_ms, before, &after);
    std::vector<std::string> level;
    const Node* node = root_.get();
    const Node* at_write = nullptr;
    bool ok = false;
    for (size_t depth = 0; node; ++depth) {
      if (depth < w.path.size() && node->validate && !validated.contains(level)) {
        validated.insert(level);
        env.at(&level);
        if (after.exists(level) && !node->validate->allows(env)) return false;
      }
      if (!ok && node->write) {
        if (granted.contains(level)) {
          ok = true;
        } else {
          env.at(&level);
          if (node->write->allows(env)) {
            ok = true;
            granted.insert(level);
          }
        }
      }
      if (depth == w.path.size()) {
        at_write = node;
        break;
      }
      const std::string* bound = nullptr;
      node = node->child(w.path[depth], &bound);
      level.push_back(w.path[depth]);
      if (bound) env.bindings.emplace_back(bound, &w.path[depth]);
    }
    if (!ok) return false;
    if (at_write && w.value && !w.value->is_null()) {
      // Bindings hold pointers into the write's path, which outlives this check.
      std::vector<std::string> path = w.path;
      path.reserve(path.size() + 160);  // deeper than any value: bindings point into it
      if (!validate(*at_write, path, *w.value, env)) return false;
    }
  }
  return true;
}

}  // namespace vornalith::emulator
