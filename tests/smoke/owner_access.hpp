// What the flows of the owner's access choices share: people outside the apps, who join,
// read and accept by plain requests against the emulators with the shipped rules, and a
// fixture whose owner runs the real executable (through a forwarder of its own when the
// flow holds its writes) and shares a new map.
// Threading: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith::smoke {

// Someone outside the apps, with a token of the identity emulator's form.
struct Outsider {
  std::string uid, email, token, name;
  [[nodiscard]] std::string key() const { return cloud::auth::email_key(email); }
};

inline Outsider outsider(const std::string& name) {
  Outsider p;
  p.name = name;
  p.uid = name + "-" + cloud::random_id(10);
  p.email = cloud::testing::unique_email(name);
  p.token = cloud::testing::unsigned_token(p.uid, p.email, true, cloud::system_clock_seconds() + 3600);
  return p;
}

inline int status(const cloud::HttpRequest& r) { return cloud::testing::run_ok(r).status; }

// The write every owner's access write is: an update at the database's root.
inline constexpr const char* kRootWrite = "/.json";

// A flow of the owner's real executable and of people outside it, on a map the owner
// shares.
class OwnerAccessFlow : public CloudFlowTest {
 protected:
  // The cloud id of the owner's map `title`, once the app has stored its link.
  std::optional<std::string> cloud_id(const CloudPerson& owner, const std::string& title) {
    std::optional<std::string> id;
    (void)eventually(std::chrono::seconds(60), [&] {
      const std::optional<MindMap> m = owner.stored_map(title);
      if (m && m->cloud) id = m->cloud->id;
      return id.has_value();
    });
    return id;
  }
  // Starts the owner's app, signs in and shares a new map `title`: the map's cloud id, or
  // none (the step that did not come said as a failure).
  std::optional<std::string> share_as_owner(CloudPerson& owner, const std::string& title) {
    if (!owner.start(exe)) {
      ADD_FAILURE() << "the owner's window did not show";
      return std::nullopt;
    }
    if (!owner.sign_in()) {
      ADD_FAILURE() << "the owner did not reach home; the window shows:\n" << owner.names();
      return std::nullopt;
    }
    if (!share_new_map(owner, title)) {
      ADD_FAILURE() << "the owner's map was not shared";
      return std::nullopt;
    }
    std::optional<std::string> id = cloud_id(owner, title);
    if (!id) ADD_FAILURE() << "the map's link was not stored";
    return id;
  }
  // `p` joins `m` by its link as a viewer and writes a people record.
  bool joins_by_link(const std::string& m, const Outsider& p) {
    json::Object profile;
    profile.insert_or_assign("color", json::Value("#2EB39A"));
    profile.insert_or_assign("email", json::Value(p.email));
    profile.insert_or_assign("name", json::Value(p.name));
    return status(cloud::rtdb::put(e, "maps/" + m + "/members/" + p.uid, p.token, json::Value("viewer"))) == 200 &&
           status(cloud::rtdb::put(e, "maps/" + m + "/people/" + p.uid, p.token, json::Value(profile))) == 200;
  }
  // The owner's account signed in as `email`, as the app's emulator sign-in does, for the
  // test to read the server as the owner; empty when the sign-in failed.
  Outsider owner_reading(const std::string& email) {
    json::Object claims;
    claims.insert_or_assign("email", json::Value(email));
    claims.insert_or_assign("email_verified", json::Value(true));
    claims.insert_or_assign("name", json::Value(smoke::name_of(email)));
    claims.insert_or_assign("sub", json::Value("test-" + cloud::auth::email_key(email)));
    const cloud::Reply r =
        cloud::testing::run_ok(cloud::auth::google_sign_in_request(e, json::Value(std::move(claims)).dump()));
    Outsider o;
    o.name = "owner";
    o.email = email;
    if (const std::optional<cloud::Auth> a = cloud::auth::parse_sign_in(r.json(), cloud::system_clock_seconds())) {
      o.uid = a->session.uid;
      o.token = a->id_token;
    }
    return o;
  }
  // The map's access counter as a member reads it.
  std::optional<std::uint64_t> counter(const std::string& m, const Outsider& member) {
    const cloud::Reply r = cloud::testing::run_ok(cloud::rtdb::get(e, "maps/" + m + "/access", member.token));
    return r.ok() ? cloud::client::counter_in(r.json()) : std::nullopt;
  }
  // Waits until the counter has passed `before`: the owner's write has landed.
  bool moved(const std::string& m, const Outsider& member, std::uint64_t before) {
    return eventually(std::chrono::seconds(60), [&] { return counter(m, member).value_or(0) > before; });
  }
  // Releases the held write and waits for the server's answer to it.
  std::optional<int> release(CloudPerson& owner) {
    owner.network().release_held();
    std::optional<int> answer;
    (void)eventually(std::chrono::seconds(60), [&] { return (answer = owner.network().held_answer()).has_value(); });
    return answer;
  }
  // Releases held write `n` alone and waits for the server's answer to it.
  std::optional<int> release(CloudPerson& owner, std::size_t n) {
    owner.network().release_held(n);
    std::optional<int> answer;
    (void)eventually(std::chrono::seconds(60), [&] { return (answer = owner.network().held_answer(n)).has_value(); });
    return answer;
  }
  // Waits until `n` writes are held, and tells whether held write `i` is about `part` (a
  // path its update names) for each i.
  ::testing::AssertionResult held_about(CloudPerson& owner, const std::vector<std::string>& parts,
                                        std::size_t first = 0) {
    if (!eventually(std::chrono::seconds(60), [&] { return owner.network().held().size() == parts.size(); }))
      return ::testing::AssertionFailure() << owner.network().held().size() << " writes held, not " << parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (!eventually(std::chrono::seconds(10),
                      [&] { return owner.network().held_request(first + i).find(parts[i]) != std::string::npos; }))
        return ::testing::AssertionFailure() << "held write " << first + i << " is not about " << parts[i] << ":\n"
                                             << owner.network().held_request(first + i);
    return ::testing::AssertionSuccess();
  }
  // `p`, invited to `m`, accepts as the app does, and writes his people record with the
  // address he proved.
  bool joins_proven(const std::string& m, const Outsider& p) {
    json::Object profile;
    profile.insert_or_assign("color", json::Value("#2EB39A"));
    profile.insert_or_assign("email", json::Value(p.email));
    profile.insert_or_assign("name", json::Value(p.name));
    profile.insert_or_assign(std::string(cloud::client::kProvenKey), json::Value(true));
    return status(cloud::client::join_request(e, p.token, m, p.uid, "editor", p.key())) == 200 &&
           status(cloud::rtdb::put(e, "maps/" + m + "/people/" + p.uid, p.token, json::Value(profile))) == 200;
  }
  // `p`'s invitation to `m` as `p` reads it; null when there is none.
  json::Value invitation(const std::string& m, const Outsider& p) {
    return cloud::testing::run_ok(cloud::rtdb::get(e, "invites/" + p.key() + "/" + m, p.token)).json();
  }
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
};

}  // namespace vornalith::smoke
