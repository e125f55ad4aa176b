// Putting a map into the cloud and inviting people to it.
// Threading: UI thread only.
#include <algorithm>

#include "app/cloud/access.hpp"
#include "app/cloud/email.hpp"
#include "app/collab/collab.hpp"
#include "app/collab/internal.hpp"
#include "core/versions.hpp"

namespace vornalith::collab {

void Collab::share(const MindMap& map, UnixSeconds now) {
  if (!signed_in() || map.cloud) return;
  // A second click before the reply would make a second cloud map of the same map.
  const bool in_flight = std::any_of(cloud.ops.begin(), cloud.ops.end(), [&](const auto& op) {
    const auto* k = std::get_if<cloud::Op::Share>(&op.second.kind);
    return k && k->local == map.id;
  });
  if (in_flight) return;

  Replica replica(device);
  EntryMap written = replica.commit(map, [](std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); });
  std::vector<std::pair<std::string, AssetHandle>> uploads;
  for (const auto& [id, asset] : map.assets) {
    if (!asset) continue;
    std::string hash = versions::asset_hash(asset->data);
    assets.insert_or_assign(hash, asset);
    uploads.emplace_back(std::move(hash), asset);
  }
  replicas.insert_or_assign(map.id, std::move(replica));
  unbuilt_.erase(map.id);
  held_.erase(map.id);
  dirty.insert(map.id);

  const std::string& uid = cloud.auth->session.uid;
  if (uid.empty()) return;
  (void)reserve(map.id, replicas.at(map.id).lamport());
  const std::string cloud_id = cloud::random_id(20);
  cloud.send(cloud::client::share_request(cloud.endpoints, cloud.auth->id_token, cloud_id, uid, map.title, now,
                                          cloud.profile(), written),
             cloud::Op::Share{cloud_id, map.title, map.id});
  // The storage rules let only members write a map's objects, and the sharer becomes one
  // with the write above: the assets go up once it succeeded.
  share_uploads_.insert_or_assign(map.id, std::move(uploads));
}

void Collab::invite(const std::string& map, const std::string& email, const std::string& role,
                    const std::string& title) {
  sent_invite.reset();
  refused_invite.reset();
  if (!signed_in()) return;
  // An address without a key of its own would write under another's key, or nowhere; the
  // share panel says so before it gets here.
  if (cloud::client::address_key(email).empty()) return;
  const cloud::Session& session = cloud.auth->session;
  // Every sending draws a new marker, which no one else can foresee and so no one can
  // take first. The one an invitation sent before may have held is not reused: it may be
  // the map id's digest of older invitations, which anyone can compute, or be linked to
  // another map by now, and a write that names it would then be refused. It goes once the
  // invitation is done, quietly.
  const std::string key = cloud::client::address_key(email);
  cloud::AccessChange change;
  change.kind = cloud::AccessChange::Kind::Invite;
  change.who = email;
  change.role = role;
  change.title = title;
  change.from_name = cloud::display_name(session.name, session.email);
  change.from_email = session.email;
  if (const auto known = access.find(map); known != access.end())
    change.marker = cloud::client::marker_of(known->second.pending, map, key);
  cloud.change_access(map, std::move(change));
}

}  // namespace vornalith::collab
