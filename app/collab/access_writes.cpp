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

void cancel_invite(Collab& hub, const std::string& map, const std::string& key, std::string done,
                   std::string undone) {
  // The invitation and its pending record go on their own, which the owner may always
  // do: the invitation grants nothing from then on. Its marker follows once that is done,
  // quietly, and may be refused when someone else's link holds it.
  cloud::AccessChange change;
  change.kind = cloud::AccessChange::Kind::Cancel;
  change.who = key;
  change.marker = invitation_marker(hub, map, key);
  change.done = std::move(done);
  change.undone = std::move(undone);
  hub.cloud.change_access(map, std::move(change));
}

void set_invite_role(Collab& hub, const std::string& map, const std::string& key, const std::string& role,
                     std::string undone) {
  cloud::AccessChange change;
  change.kind = cloud::AccessChange::Kind::InviteRole;
  change.who = key;
  change.role = role;
  change.undone = std::move(undone);
  hub.cloud.change_access(map, std::move(change));
}

void set_link_role(Collab& hub, const std::string& map, const std::string& role) {
  cloud::AccessChange change;
  change.kind = cloud::AccessChange::Kind::LinkRole;
  change.role = role;
  hub.cloud.change_access(map, std::move(change));
}

bool reading_access(const Collab& hub, std::string_view map) { return hub.cloud.reading_access(map); }

bool inviting(const Collab& hub, std::string_view map) { return hub.cloud.inviting(map); }

}  // namespace vornalith::collab
