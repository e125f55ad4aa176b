// The plain records the cloud client hands to the screens, the editor and the hub: people
// with access to a shared map, invitations, the user's cloud map list and presence. They
// carry no transport, so screens may hold them without reaching the network.
// Threading: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace vornalith::cloud {

// One person with access to a shared map.
struct Member {
  std::string uid;
  std::string role;
  std::string name;
  std::string email;
  std::string color;
  friend bool operator==(const Member&, const Member&) = default;
};

// An invitation that was sent and not yet accepted.
struct PendingInvite {
  std::string key;
  std::string email;
  std::string role;
  std::int64_t at = 0;
  std::string marker;  // the invitation's waiting marker; empty in records older than it
  friend bool operator==(const PendingInvite&, const PendingInvite&) = default;
};

// An invitation the user received.
struct Invite {
  std::string map;
  std::string role;
  std::string title;
  std::string from_name;
  std::string from_email;
  std::int64_t at = 0;
  friend bool operator==(const Invite&, const Invite&) = default;
};

// One entry of the user's cloud map list.
struct ListedMap {
  std::string id;
  std::string title;
  std::string role = "viewer";
  std::string owner;
  std::int64_t modified = 0;
  friend bool operator==(const ListedMap&, const ListedMap&) = default;
};

// One participant's presence record.
struct Peer {
  std::string uid;
  std::string name;
  std::string color;
  std::optional<float> x;
  std::optional<float> y;
  std::optional<NodeId> selected;
  std::optional<NodeId> editing;
  std::optional<std::array<float, 4>> viewport;
  double ts = 0;  // server milliseconds
  std::uint64_t device = 0;
  friend bool operator==(const Peer&, const Peer&) = default;
};

// The name a signed-in person goes by, on the screens and in the records others read:
// their name, else their e-mail address, else "Signed in".
[[nodiscard]] inline std::string display_name(std::string_view name, std::string_view email) {
  if (!name.empty()) return std::string(name);
  if (!email.empty()) return std::string(email);
  return "Signed in";
}

}  // namespace vornalith::cloud
