// The share panel's access writes and in-flight checks. See access_writes.hpp.
// Threading: UI thread only.
#include "app/collab/access_writes.hpp"

#include <algorithm>

#include "app/cloud/access.hpp"

namespace vornalith::collab {

std::string invitation_marker(const Collab& hub, const std::string& map, const std::string& key) {
  const auto known = hub.access.find(map);
  return known == hub.access.end() ? std::string() : cloud::client::marker_of(known->second.pending, map, key);
}

void cancel_invite(Collab& hub, const std::string& map, const std::string& key, std::string done) {
  // The invitation and its pending record go on their own, which the owner may always
  // do: the invitation grants nothing from then on. Its marker follows once that is done,
  // quietly, and may be refused when someone else's link holds it.
  cloud::AccessChange change;
  change.kind = cloud::AccessChange::Kind::Cancel;
  change.who = key;
  change.marker = invitation_marker(hub, map, key);
  change.done = std::move(done);
  hub.cloud.change_access(map, std::move(change));
}

void set_invite_role(Collab& hub, const std::string& map, const std::string& key, const std::string& role) {
  cloud::AccessChange change;
  change.kind = cloud::AccessChange::Kind::InviteRole;
  change.who = key;
  change.role = role;
  hub.cloud.change_access(map, std::move(change));
}

void set_link_role(Collab& hub, const std::string& map, const std::string& role) {
  cloud::AccessChange change;
  change.kind = cloud::AccessChange::Kind::LinkRole;
  change.role = role;
  hub.cloud.change_access(map, std::move(change));
}

bool reading_access(const Collab& hub, std::string_view map) {
  return std::any_of(hub.cloud.ops.begin(), hub.cloud.ops.end(), [&](const auto& entry) {
    return std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, cloud::Op::AccessCounter> || std::is_same_v<K, cloud::Op::Members> ||
                        std::is_same_v<K, cloud::Op::People> ||
                        std::is_same_v<K, cloud::Op::PendingInvites> || std::is_same_v<K, cloud::Op::LinkRole>)
            return k.map == map;
          else
            return false;
        },
        entry.second.kind);
  });
}

bool inviting(const Collab& hub, std::string_view map) { return hub.cloud.inviting(map); }

}  // namespace vornalith::collab
