// The share panel's writes of a shared map's access beyond the hub's own (share and
// invite): pending invitations changed or cancelled, general link access, and whether
// the panel's reads and invitation of a map are still in flight. Each is an owner's
// access write (`Cloud::change_access`): it names the access counter it moves, so the
// server keeps the owner's order, and goes out once the fate of the owner's access write
// of the same map before it is known; none is ever sent again. Its fate comes back through
// the cloud client as one word (Cloud::change_access): done, not done in the panel's own
// words (`undone`, the kind's when empty), changed meanwhile, or nothing when a later
// choice about the same overtook it; every answer is followed by a fresh read of the
// access list.
// Threading: UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/collab/collab.hpp"

namespace vornalith::collab {

// The waiting marker of the invitation of the address key `key` to `map`, from the
// map's pending records as last read (cloud::client::marker_of), to be taken away after
// the invitation; empty when unknown.
[[nodiscard]] std::string invitation_marker(const Collab& hub, const std::string& map, const std::string& key);
// Cancels the invitation of the address whose database key is `key` to the cloud map
// `map`: the invitation and its pending record go in one write, its marker and the
// marker's link in a quiet one after it; `done` is the notice the first one's success
// leaves, `undone` what is said when it did not happen.
void cancel_invite(Collab& hub, const std::string& map, const std::string& key, std::string done = {},
                   std::string undone = {});
// Gives the pending invitation of `key` to `map` the role `role`, in the invitation and
// its pending record together.
void set_invite_role(Collab& hub, const std::string& map, const std::string& key, const std::string& role,
                     std::string undone = {});
// Sets who may open `map` by its link: "none", "viewer" or "editor".
void set_link_role(Collab& hub, const std::string& map, const std::string& role);

// A read of `map`'s access list is under way (any of its steps).
[[nodiscard]] bool reading_access(const Collab& hub, std::string_view map);
// An invitation to `map` is waiting for its fate (the server's answer, or the read of the
// list that decides it).
[[nodiscard]] bool inviting(const Collab& hub, std::string_view map);

}  // namespace vornalith::collab
