// The owner's choices of who may reach a shared map, on random schedules: one or two
// copies of the owner's app (one account) make random choices (invite, resend, cancel,
// invitation role, member role, remove, link) while an invitee may join by the
// invitation or the link, writing a proven people record, an unproven one or none. Each
// copy reaches the emulator (shipped rules) through a relay of its own that holds every
// write of the database root, and lets each go at once, later, after others (reordered),
// after the copy's time limit passed (held past it), or answers it only after that limit
// (the answer lost). Once everything has settled:
// - each thing (the link, the member, the invitation) is as the latest choice about it
//   that the server took, in the order the owner pressed them across copies, or as it was
//   before when it took none;
// - whoever was removed after his last grant can neither read nor join;
// - each choice ended with exactly one word, and that word is true: done only when the
//   latest choice about its thing stands, not done only when none of its writes landed,
//   overtaken only for a later choice of the same copy about the same thing.
// The relay tells which writes the server took: every write passes it, held, and the
// answer to each is kept once it is let go.
// A few hundred seeds run here; VORNALITH_ACCESS_SCHEDULES=N runs N, and
// VORNALITH_ACCESS_SEED=S runs the one seed S. A failing seed is printed, with what it
// did; the run stops after 5 failing seeds (VORNALITH_ACCESS_MAX_FAILURES).
// The copies' time limit is short (0.3 s) so that writes held past it or whose
// answer is lost take no long wait; nothing asserts on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/forwarder.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;
using Kind = AccessChange::Kind;
using vornalith::testing::Forwarder;

constexpr double kTimeout = 0.3;  // each copy's time limit on a request, in seconds
const std::string kRootWrite = "/.json";

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Person {
  std::string uid, email, token;
  [[nodiscard]] std::string key() const { return auth::email_key(email); }
};

int status(const HttpRequest& r) { return run_ok(r).status; }

// One copy of the owner's app behind its relay.
struct Copy {
  // A held write: its bytes, when it was seen, and the fate the schedule gave it.
  struct Held {
    std::string bytes;
    std::chrono::steady_clock::time_point seen;
    enum class Fate : std::uint8_t { Soon, Later, PastTimeout } fate = Fate::Soon;
    int wait_steps = 0;
    bool released = false;
  };

  Copy(const Auth& owner, const Endpoints& e)
      : net(vornalith::testing::fresh_loopback_host(), {config::kDatabasePort}, emulator_host().value_or("127.0.0.1")),
        app(make(owner, e)) {}

  Cloud make(const Auth& owner, const Endpoints& e) {
    Endpoints via = Endpoints::emulators(net.host());
    via.ns = e.ns;
    CloudOptions options{via};
    options.timeout = kTimeout;
    Cloud c = Cloud::create(false, 15, std::move(options));
    c.auth = owner;
    return c;
  }

  void poll() {
    for (CloudEvent& e : app.poll([](double) {}))
      if (const auto* s = e.get<CloudEvent::AccessSettled>()) settled.push_back(*s);
  }

  Forwarder net;
  Cloud app;
  std::map<std::size_t, Held> held;  // by the relay's number
  std::vector<CloudEvent::AccessSettled> settled;
  std::size_t holds_asked = 0;
};

// A thing an access choice is about.
enum class Thing : std::uint8_t { Link, Member, Invitation };

// A choice as pressed: which copy, its serial there (0: the copy asked for nothing), and
// the global order of the press.
struct Press {
  int copy = 0;
  std::uint64_t serial = 0;
  AccessChange change;
  int seq = 0;
};

// What a choice makes of each thing it is about: the link role, the member's role (""
// for none), the invitation's role ("" for none).
std::map<Thing, std::string> effect(const AccessChange& c, const std::string& invitee_key) {
  switch (c.kind) {
    case Kind::LinkRole: return {{Thing::Link, c.role}};
    case Kind::MemberRole:
    case Kind::Remove: {
      std::map<Thing, std::string> out{{Thing::Member, c.role}};
      if (!c.email.empty() && auth::email_key(c.email) == invitee_key) out[Thing::Invitation] = "";
      return out;
    }
    case Kind::Invite:
    case Kind::InviteRole: return {{Thing::Invitation, c.role}};
    case Kind::Cancel: return {{Thing::Invitation, ""}};
  }
  return {};
}

// What a write's body says it does, in the terms of `effect` (kind and role), so that a
// taken write is told apart from another of its copy naming the same step.
std::string signature(const json::Object& o, const std::string& map) {
  for (const auto& member : o) {
    const std::string& k = member.key;
    if (k == "maps/" + map + "/meta/linkRole") return "link " + json::to_text(member.value);
    if (k.starts_with("maps/" + map + "/members/"))
      return member.value.is_null() ? std::string("remove") : "member " + json::to_text(member.value);
    if (k.starts_with("pending/" + map + "/") && k.ends_with("/role")) return "irole " + json::to_text(member.value);
    if (k.starts_with("pending/" + map + "/"))
      return member.value.is_null() ? std::string("cancel") : "invite " + json::to_text(member.value["role"]);
  }
  return {};
}
std::string signature(const AccessChange& c) {
  const std::string role = json::to_text(json::Value(c.role));
  switch (c.kind) {
    case Kind::LinkRole: return "link " + role;
    case Kind::MemberRole: return "member " + role;
    case Kind::Remove: return "remove";
    case Kind::InviteRole: return "irole " + role;
    case Kind::Cancel: return "cancel";
    case Kind::Invite: return "invite " + role;
  }
  return {};
}

// The step and whether it is an access write, from a held request's bytes.
std::optional<std::uint64_t> step_of(const std::string& bytes, const std::string& map, bool* fence,
                                     std::string* sig = nullptr) {
  const std::size_t body = bytes.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  const auto parsed = json::parse(std::string_view(bytes).substr(body + 4));
  if (!parsed) return std::nullopt;
  const json::Value& v = *parsed;
  const json::Object* o = v.as_object();
  if (!o) return std::nullopt;
  const json::Value* step = o->find("maps/" + map + "/access");
  if (!step) return std::nullopt;
  if (fence) *fence = o->size() == 1;
  if (sig) *sig = signature(*o, map);
  return client::counter_in(*step);
}

struct Schedule {
  std::mt19937_64 rng;
  const Auth& owner;
  Endpoints e = emulator_endpoints();
  std::string m = random_id(20);
  Person x;  // the invitee, whose address is proven
  enum class Record : std::uint8_t { Proven, Unproven, None } record = Record::None;
  std::vector<std::unique_ptr<Copy>> copies;
  std::vector<Press> presses;
  // Global order of the invitee's joins that succeeded, by invitation or by link.
  std::vector<int> invitation_joins, link_joins;
  int seq = 0;
  std::string failure;

  Schedule(std::uint64_t seed, const Auth& o) : rng(seed), owner(o) {}

  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string role() { return chance(50) ? "editor" : "viewer"; }

  void fail(const std::string& what) {
    if (!failure.empty()) failure += "\n";
    failure += what;
  }

  bool set_up() {
    x.uid = "x-" + random_id(10);
    x.email = "x." + random_id(6) + "@example.com";
    x.token = unsigned_token(x.uid, x.email, true, system_clock_seconds() + 3600);
    record = static_cast<Record>(pick(3));
    const EntryMap entries = {{"n/0/text", Entry{"Root", Stamp{1, 7}}}};
    json::Object profile;
    profile.insert_or_assign("color", json::Value("#4C6EF5"));
    profile.insert_or_assign("email", json::Value(owner.session.email));
    profile.insert_or_assign("name", json::Value("Owner"));
    if (status(client::share_request(e, owner.id_token, m, owner.session.uid, "Plan", 1700000000,
                                     json::Value(std::move(profile)), entries)) != 200)
      return false;
    const int n = 1 + pick(2);
    for (int i = 0; i < n; ++i) {
      copies.push_back(std::make_unique<Copy>(owner, e));
      if (!copies.back()->net.ok()) return false;
    }
    for (auto& c : copies) c->app.members(m);
    return true;
  }

  // Keeps one hold asked ahead on each relay, so that every root write is held.
  void keep_holding() {
    for (auto& c : copies) {
      std::size_t taken = 0;
      for (const std::size_t n : c->net.held()) taken = std::max(taken, n + 1);
      for (const auto& [n, h] : c->held) taken = std::max(taken, n + 1);
      while (c->holds_asked <= taken) {
        const bool replies = chance(40);
        c->net.hold_write(kRootWrite, replies ? Forwarder::Stall::Replies : Forwarder::Stall::Requests);
        ++c->holds_asked;
      }
    }
  }

  // Notes new held writes with a fate, and lets go those whose time came.
  void tend(bool settling) {
    for (auto& c : copies) {
      for (const std::size_t n : c->net.held()) {
        if (c->held.contains(n)) continue;
        Copy::Held h;
        h.bytes = c->net.held_request(n);
        h.seen = std::chrono::steady_clock::now();
        const int r = pick(100);
        h.fate = r < 45 ? Copy::Held::Fate::Soon : r < 75 ? Copy::Held::Fate::Later : Copy::Held::Fate::PastTimeout;
        h.wait_steps = 1 + pick(4);
        c->held.emplace(n, std::move(h));
      }
      for (auto& [n, h] : c->held) {
        if (h.released) continue;
        bool go = false;
        switch (h.fate) {
          case Copy::Held::Fate::Soon: go = true; break;
          case Copy::Held::Fate::Later: go = settling || --h.wait_steps <= 0; break;
          case Copy::Held::Fate::PastTimeout: go = seconds_since(h.seen) > kTimeout * 1.6; break;
        }
        if (go) {
          c->net.release_held(n);
          h.released = true;
        }
      }
    }
  }

  void run_for(double seconds, bool settling = false) {
    const auto start = std::chrono::steady_clock::now();
    do {
      keep_holding();
      for (auto& c : copies) c->poll();
      tend(settling);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (seconds_since(start) < seconds);
  }

  [[nodiscard]] json::Value read(const std::string& path) const {
    return run_ok(rtdb::get(e, path, owner.id_token)).json();
  }
  [[nodiscard]] bool proven_member() const {
    return record == Record::Proven && read("maps/" + m + "/people/" + x.uid)["verified"] == json::Value(true);
  }

  void press(int copy, AccessChange c) {
    c.title = "Plan";
    c.from_name = "Owner";
    c.from_email = owner.session.email;
    Press p{copy, 0, c, ++seq};
    p.serial = copies[copy]->app.change_access(m, std::move(c));
    presses.push_back(std::move(p));
  }

  void invitee_joins() {
    const bool by_link = chance(40);
    const std::string r = role();
    const int got = by_link ? status(rtdb::put(e, "maps/" + m + "/members/" + x.uid, x.token, json::Value(r)))
                            : status(client::join_request(e, x.token, m, x.uid, r, x.key()));
    if (got != 200) return;
    // A join in the link's role is the link's grant, whichever way it was asked.
    const json::Value link_role = read("maps/" + m + "/meta/linkRole");
    const std::string* link = link_role.as_string();
    (by_link || (link && *link == r) ? link_joins : invitation_joins).push_back(++seq);
    if (record == Record::None) return;
    json::Object o;
    o.insert_or_assign("color", json::Value("#4C6EF5"));
    o.insert_or_assign("name", json::Value("X"));
    o.insert_or_assign("email", json::Value(record == Record::Proven ? x.email : ""));
    if (record == Record::Proven) o.insert_or_assign(std::string(client::kProvenKey), json::Value(true));
    (void)status(rtdb::put(e, "maps/" + m + "/people/" + x.uid, x.token, json::Value(std::move(o))));
  }

  void step() {
    const int copy = pick(static_cast<int>(copies.size()));
    const int what = pick(100);
    if (what < 12) {
      invitee_joins();
    } else if (what < 30) {
      press(copy, AccessChange{Kind::Invite, x.email, role()});
    } else if (what < 40) {
      press(copy, AccessChange{Kind::InviteRole, x.key(), role()});
    } else if (what < 50) {
      press(copy, AccessChange{Kind::Cancel, x.key()});
    } else if (what < 62) {
      press(copy, AccessChange{Kind::MemberRole, x.uid, role(), proven_member() ? x.email : ""});
    } else if (what < 72) {
      press(copy, AccessChange{Kind::Remove, x.uid, "", proven_member() ? x.email : ""});
    } else {
      const int r = pick(3);
      press(copy, AccessChange{Kind::LinkRole, "", r == 0 ? "none" : r == 1 ? "viewer" : "editor"});
    }
    run_for(0.002 * pick(40));
  }

  bool all_settled() const {
    for (const auto& c : copies) {
      if (!c->app.owner_writes.empty() || !c->app.ops.empty() || c->net.holding()) return false;
      for (const auto& [n, h] : c->held)
        if (!c->net.held_answer(n)) return false;
    }
    return true;
  }

  bool settle() {
    const auto start = std::chrono::steady_clock::now();
    while (!all_settled()) {
      if (seconds_since(start) > 60) return false;
      run_for(0.01, true);
    }
    return true;
  }

  // [SECTION] The judgement

  // What happened, for a failing seed's report.
  std::string story() {
    const std::set<int> taken = taken_presses();
    std::string out = "record " + std::to_string(static_cast<int>(record)) + "; joins by invitation:";
    for (int j : invitation_joins) out += " " + std::to_string(j);
    out += "; by link:";
    for (int j : link_joins) out += " " + std::to_string(j);
    for (const Press& p : presses) {
      out += "\n  " + std::to_string(p.seq) + ": copy " + std::to_string(p.copy) + " serial " +
             std::to_string(p.serial) + " " + signature(p.change) + (p.change.email.empty() ? "" : " (proven)") +
             (taken.contains(p.seq) ? " TAKEN" : "");
      for (const auto& s : copies[p.copy]->settled)
        if (s.choice == p.serial) {
          out += " word " + std::to_string(static_cast<int>(s.word)) + " steps";
          for (auto st : s.steps) out += " " + std::to_string(st);
        }
    }
    return out;
  }

  // The presses whose write (some sending of it) the server took.
  std::set<int> taken_presses() {
    std::set<int> out;
    for (std::size_t ci = 0; ci < copies.size(); ++ci) {
      Copy& c = *copies[ci];
      for (const auto& [n, h] : c.held) {
        bool fence = false;
        std::string sig;
        const auto st = step_of(h.bytes, m, &fence, &sig);
        if (!st || fence || c.net.held_answer(n) != 200) continue;
        // The choice of this copy sent with that step whose body it is.
        std::optional<int> found;
        for (const auto& s : c.settled) {
          if (std::find(s.steps.begin(), s.steps.end(), *st) == s.steps.end()) continue;
          for (const Press& p : presses)
            if (p.copy == static_cast<int>(ci) && p.serial == s.choice && signature(p.change) == sig) found = p.seq;
        }
        if (!found) fail("copy " + std::to_string(ci) + ": a write taken at step " + std::to_string(*st) + " of no choice");
        else out.insert(*found);
      }
    }
    return out;
  }

  std::string now_state(Thing t) const {
    switch (t) {
      case Thing::Link: {
        const json::Value v = read("maps/" + m + "/meta/linkRole");
        const std::string* r = v.as_string();
        return r ? *r : "none";
      }
      case Thing::Member: {
        const json::Value v = read("maps/" + m + "/members/" + x.uid);
        const std::string* r = v.as_string();
        return r ? *r : "";
      }
      case Thing::Invitation: {
        const json::Value v = read("pending/" + m + "/" + x.key() + "/role");
        const std::string* r = v.as_string();
        return r ? *r : "";
      }
    }
    return {};
  }

  static const char* name(Thing t) {
    return t == Thing::Link ? "link" : t == Thing::Member ? "member" : "invitation";
  }

  void judge() {
    const std::set<int> taken = taken_presses();
    const std::string key = x.key();
    const int last_join = std::max(invitation_joins.empty() ? 0 : invitation_joins.back(),
                                   link_joins.empty() ? 0 : link_joins.back());
    std::map<Thing, std::string> final_state;
    for (Thing t : {Thing::Link, Thing::Member, Thing::Invitation}) final_state[t] = now_state(t);

    // Each thing is as the latest choice the server took, or as before.
    for (Thing t : {Thing::Link, Thing::Member, Thing::Invitation}) {
      std::optional<std::string> want;
      int at = 0;
      for (const Press& p : presses) {
        const auto eff = effect(p.change, key);
        const auto it = eff.find(t);
        if (it == eff.end() || !taken.contains(p.seq)) continue;
        want = it->second;
        at = p.seq;
      }
      // The invitee's joins change the member and the invitation too: judged only when
      // the latest choice came after them.
      if (t != Thing::Link && last_join > at) continue;
      if (!want) want = t == Thing::Link ? "none" : "";
      if (final_state[t] != *want)
        fail(std::string(name(t)) + " is \"" + final_state[t] + "\", the latest choice taken makes it \"" + *want +
             "\"");
    }

    // Whoever was removed after his last grant can neither read nor join.
    int removed = 0, granted = link_joins.empty() ? 0 : link_joins.back(), invited = 0, ended = 0;
    for (const Press& p : presses) {
      if (!taken.contains(p.seq)) continue;
      if (p.change.kind == Kind::Remove) removed = p.seq;
      if (p.change.kind == Kind::Invite) invited = granted = std::max(granted, p.seq);
      if (p.change.kind == Kind::MemberRole) granted = std::max(granted, p.seq);
      if (p.change.kind == Kind::Cancel || (p.change.kind == Kind::Remove && !p.change.email.empty()))
        ended = p.seq;
    }
    // With the link open anyone joins by it: only membership is judged then.
    const bool link_open = final_state[Thing::Link] != "none";
    if (removed > granted) {
      if (!final_state[Thing::Member].empty()) fail("removed after his last grant, he is a member");
      if (!link_open && status(rtdb::get(e, "maps/" + m + "/doc", x.token)) == 200)
        fail("removed after his last grant, he reads the map");
      if (!link_open && status(client::join_request(e, x.token, m, x.uid, "viewer", key)) == 200)
        fail("removed after his last grant, he joins by an invitation");
    } else if (ended > invited && final_state[Thing::Member].empty() && !link_open) {
      if (status(client::join_request(e, x.token, m, x.uid, "viewer", key)) == 200)
        fail("his invitation cancelled after it was sent, he joins by it");
    }

    // Each choice ends with exactly one word, and that word is true.
    for (const Press& p : presses) {
      const std::string which = "choice " + std::to_string(p.seq) + " (kind " +
                                std::to_string(static_cast<int>(p.change.kind)) + " on copy " +
                                std::to_string(p.copy) + ")";
      if (p.serial == 0) {
        fail(which + " was never asked");
        continue;
      }
      std::vector<AccessWord> words;
      for (const auto& s : copies[p.copy]->settled)
        if (s.choice == p.serial) words.push_back(s.word);
      if (words.size() != 1) {
        fail(which + " ended with " + std::to_string(words.size()) + " words");
        continue;
      }
      const auto eff = effect(p.change, key);
      switch (words[0]) {
        case AccessWord::Done:
          for (const auto& [t, state] : eff) {
            bool latest = true;
            for (const Press& q : presses)
              if (q.seq > p.seq && effect(q.change, key).contains(t)) latest = false;
            if (latest && (t == Thing::Link || last_join < p.seq) && final_state[t] != state)
              fail(which + " said done, and the " + name(t) + " is \"" + final_state[t] + "\"");
          }
          break;
        case AccessWord::NotDone:
          if (taken.contains(p.seq)) fail(which + " said not done, and the server took it");
          break;
        case AccessWord::Meanwhile: {
          // Not known to be done, and changed by the other copy since, or not done.
          bool other = false;
          for (const Press& q : presses)
            for (const auto& [t, state] : eff)
              if (q.copy != p.copy && taken.contains(q.seq) && effect(q.change, key).contains(t)) other = true;
          // The invitee's joins after it change the member and the invitation too.
          for (const auto& [t, state] : eff)
            if (t != Thing::Link && last_join > p.seq) other = true;
          if (taken.contains(p.seq) && !other) fail(which + " said changed meanwhile, and only it changed that");
          break;
        }
        case AccessWord::Overtaken: {
          bool later = false;
          for (const Press& q : presses)
            for (const auto& [t, state] : eff)
              if (q.copy == p.copy && q.seq > p.seq && effect(q.change, key).contains(t)) later = true;
          if (!later) fail(which + " said overtaken with no later choice about the same");
          break;
        }
      }
    }
  }
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(AccessSchedules, TheLatestChoiceStandsAndEachSaysOneTrueWord) {
  VORNALITH_NEED_EMULATORS();
  Auth owner = sign_up(unique_email("owner"));
  verify_email(owner);
  ASSERT_FALSE(owner.id_token.empty());
  const std::uint64_t only = env_number("VORNALITH_ACCESS_SEED", 0);
  const std::uint64_t count = only ? 1 : env_number("VORNALITH_ACCESS_SCHEDULES", 100);
  int failed = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t seed = only ? only : 1000 + i;
    Schedule s(seed, owner);
    ASSERT_TRUE(s.set_up()) << "seed " << seed;
    s.run_for(0.01);
    const int steps = 3 + s.pick(8);
    for (int k = 0; k < steps; ++k) s.step();
    if (!s.settle()) s.fail("did not settle");
    else s.judge();
    if (!s.failure.empty()) {
      s.fail(s.story());
      ++failed;
      ADD_FAILURE() << "seed " << seed << " (schedule " << i + 1 << " of " << count << "):\n" << s.failure;
      if (failed >= static_cast<int>(env_number("VORNALITH_ACCESS_MAX_FAILURES", 5))) break;
    }
  }
}

}  // namespace
}  // namespace vornalith::cloud
