// The plain records the cloud client hands to the screens, the editor and the hub: people
// with access to a shared map, invitations, the user's cloud map list and presence. They
// carry no transport, so screens may hold them without reaching the network.
// Threading: plain values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {

// [SECTION] Bounds of what people write for each other

// The access rules (cloud/database.rules.json) bound every text one person writes for
// another to read, at lengths a person uses, counted as the rules count (UTF-16 code
// units). Every reader cuts what it takes in to the same bounds, so a record stored before
// the rules held them costs no more to keep, lay out and draw than any other; every
// writer cuts what it sends, so the rules take it.
inline constexpr std::size_t kMaxTitleLength = 512;    // a map's title
inline constexpr std::size_t kMaxNameLength = 256;     // a person's display name
inline constexpr std::size_t kMaxAddressLength = 320;  // an e-mail address: its standard's bound
inline constexpr std::size_t kMaxColorLength = 7;      // "#RRGGBB"

// `text` cut to `units` UTF-16 code units, on a character boundary.
[[nodiscard]] inline std::string bounded(std::string_view text, std::size_t units) {
  return std::string(unicode::utf16_prefix(text, units));
}

// [SECTION] Records

// One person with access to a shared map. `email` is the address the person proved
// (their people record says so, and the rules take a proven address only); it is empty
// when their record holds none or an unproven one, which no step treats as theirs.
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
