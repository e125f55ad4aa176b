// The hub's per-frame step: the focus refresh, every cloud event in order, and the
// invitation previews; with the announcements of invitations and of people arriving and
// leaving.
// Threading: UI thread only.
#include <algorithm>
#include <mutex>
#include <utility>

#include "app/cloud/rtdb.hpp"
#include "app/collab/collab.hpp"
#include "app/collab/internal.hpp"

namespace vornalith::collab {

std::vector<Note> Collab::tick(toolkit::Context& ctx, Library& library, UnixSeconds now) {
  bridge_update(ctx);
  std::vector<Note> notes = std::move(later_);
  later_.clear();

  const bool has_focus = ctx.input().focused;
  if (has_focus && !focused && signed_in()) cloud.refresh_lists();
  focused = has_focus;

  for (cloud::CloudEvent& event : cloud.poll(repaint_callback())) {
    using E = cloud::CloudEvent;
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, E::SignedIn>) {
            on_signed_in();
          } else if constexpr (std::is_same_v<T, E::SignedOut>) {
            on_signed_out();
          } else if constexpr (std::is_same_v<T, E::Notice>) {
            notes.emplace_back(Note::Toast{std::move(e.text)});
          } else if constexpr (std::is_same_v<T, E::Shared>) {
            on_shared(e, library, notes);
          } else if constexpr (std::is_same_v<T, E::Opened>) {
            on_opened(std::move(e), library, now, notes);
          } else if constexpr (std::is_same_v<T, E::DocEntries>) {
            on_doc_entries(e, library, notes);
            detail::free_entries(std::move(e.entries));
          } else if constexpr (std::is_same_v<T, E::Peers>) {
            on_peers(e.map, std::move(e.changes), notes);
          } else if constexpr (std::is_same_v<T, E::MapList>) {
            map_list = std::move(e.maps);
          } else if constexpr (std::is_same_v<T, E::Invites>) {
            on_invites(std::move(e.invites), notes);
          } else if constexpr (std::is_same_v<T, E::Access>) {
            // The list was made where it was read; the one it replaces is freed apart.
            Access& entry = access[e.map];
            free_apart(std::exchange(entry.members, std::move(e.members)));
            entry.pending = std::move(e.pending);
            entry.link_role = std::move(e.link_role);
            entry.fetched = ctx.time();
          } else if constexpr (std::is_same_v<T, E::InviteSent>) {
            sent_invite = std::pair(std::move(e.map), std::move(e.email));
          } else if constexpr (std::is_same_v<T, E::InviteFailed>) {
            refused_invite = RefusedInvite{std::move(e.map), std::move(e.email), std::move(e.reason), e.unconfirmed};
          } else if constexpr (std::is_same_v<T, E::AssetLoaded>) {
            on_asset_loaded(e, library, notes);
          } else if constexpr (std::is_same_v<T, E::Preview>) {
            preview_arrived(e.map, std::move(e.entries), now, ctx.time());
          } else if constexpr (std::is_same_v<T, E::Role>) {
            on_role(e, library);
          }
        },
        event.kind);
  }
  // Access withdrawn while following: the streams are gone in the client; the map stays
  // in the library as it is, and nothing follows or writes it until it is opened again.
  if (followed && withdrawn(*followed)) drop_followed();
  ask_previews(ctx);
  return notes;
}

void Collab::on_signed_in() {
  if (waiting) {
    const std::string map = std::move(*waiting);
    waiting.reset();
    cloud.open(map);
  }
  if (followed && !withdrawn(*followed)) cloud.follow_with_role(*followed);
}

void Collab::on_signed_out() {
  // A map asked for before a sign-in belongs to the person who asked: once they sign
  // out, the next account must neither open it nor join it through its link.
  waiting.reset();
  map_list.clear();
  invites.clear();
  previews.clear();
  preview_asked_.clear();
  access.clear();
  peers.clear();
  people_here.clear();
  peers_changed.clear();
  announced.reset();
  sent_invite.reset();
  refused_invite.reset();
  followed.reset();
}

void Collab::on_shared(const cloud::CloudEvent::Shared& event, Library& library, std::vector<Note>& notes) {
  const auto it = std::find_if(library.maps.begin(), library.maps.end(),
                               [&](const MindMap& m) { return m.id == event.local; });
  if (it != library.maps.end()) {
    it->cloud = event.link;
    it->device = device & kMaxDevice;
    // Edits made while the share was on its way are in the map but not in the replica
    // made when it started: they go up now, with the assets the share carried.
    if (const auto uploads = share_uploads_.find(event.local); uploads != share_uploads_.end()) {
      for (const auto& [hash, asset] : uploads->second) {
        cloud_hashes.emplace(event.link.id, hash);
        cloud.upload_asset(event.link.id, hash, asset);
      }
    }
    commit_edit(*it);
  }
  share_uploads_.erase(event.local);
  followed.reset();
  notes.emplace_back(Note::Toast{std::string(detail::kSharedToast)});
  cloud.refresh_lists();
}

void Collab::on_invites(std::vector<cloud::Invite> list, std::vector<Note>& notes) {
  const bool first = !announced.has_value();
  if (first) announced.emplace();
  std::vector<const cloud::Invite*> fresh;
  for (const cloud::Invite& invite : list)
    if (announced->insert(invite.map).second) fresh.push_back(&invite);
  if (fresh.size() == 1) {
    const cloud::Invite& invite = *fresh.front();
    const std::string who = !invite.from_name.empty()    ? invite.from_name
                            : !invite.from_email.empty() ? invite.from_email
                                                         : "Someone";
    const std::string what = invite.title.empty() ? "a map" : "\u201c" + invite.title + "\u201d";
    notes.emplace_back(Note::Toast{who + " shared " + what + " with you. Accept it on Home."});
  } else if (fresh.size() > 1) {
    const std::string count = std::to_string(fresh.size());
    notes.emplace_back(Note::Toast{first ? count + " maps are waiting for you on Home."
                                         : count + " maps were shared with you. Accept them on Home."});
  }
  // The list it replaces may hold thousands: freed apart.
  free_apart(std::make_shared<const std::vector<cloud::Invite>>(std::exchange(invites, std::move(list))));
}

void Collab::on_peers(const std::string& map, std::vector<cloud::PeerChange> changes, std::vector<Note>& notes) {
  // The first records of a map are those already there: nobody arrived.
  const bool told = followed && *followed == map && peers.contains(map);
  const std::string* me = cloud.auth ? &cloud.auth->session.uid : nullptr;
  const auto is_me = [&](const std::string& uid) { return me && uid == *me; };
  std::map<std::string, cloud::Peer>& records = peers[map];
  std::map<std::string, std::set<std::string>>& here = people_here[map];
  std::set<std::string>& changed = peers_changed[map];
  // Arrivals are told before departures.
  std::vector<Note> left;
  for (cloud::PeerChange& c : changes) {
    changed.insert(c.key);
    // The same person's record written again, the most common change by far: it stays
    // where it is, among the people here as before, and nobody arrived or left.
    const auto old = records.find(c.key);
    if (old != records.end() && c.peer && old->second.uid == c.peer->uid) {
      old->second = std::move(*c.peer);
      continue;
    }
    const bool was_here = c.peer && here.contains(c.peer->uid);
    std::optional<cloud::Peer> before;
    if (old != records.end()) {
      before = std::move(old->second);
      records.erase(old);
      if (const auto u = here.find(before->uid); u != here.end() && (u->second.erase(c.key), u->second.empty()))
        here.erase(u);
    }
    if (c.peer) {
      here[c.peer->uid].insert(c.key);
      records.emplace(c.key, *c.peer);
    }
    if (!told) continue;
    if (before && !is_me(before->uid) && !here.contains(before->uid))
      left.emplace_back(Note::EditorNotice{first_name(before->name) + " left"});
    if (c.peer && !is_me(c.peer->uid) && !was_here)
      notes.emplace_back(Note::Toast{first_name(c.peer->name) + " has joined the map"});
  }
  for (Note& n : left) notes.push_back(std::move(n));
}

}  // namespace vornalith::collab
