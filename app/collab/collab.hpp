// The collaboration hub: it owns the cloud client, this installation's device number
// (the device part of every sync stamp written here and the id prefix of topics created
// in shared maps), one sync replica per shared local map, the asset contents exchanged
// with storage, the presence records of the followed map and the lists home and the share
// panel show. Once per frame `Collab::tick` drains the cloud client, brings the library's
// shared maps up to date and hands the frame its notes.
//
// Files: hub.cpp (construction, device number, names, lists), replicas.cpp (replicas in
// the store, assets to fetch), follow.cpp (the open map, opening by cloud id), tick.cpp
// (events and notes), maps.cpp (maps built from sync entries), share.cpp (sharing and
// inviting), share_link.cpp.
//
// The device record "device" lives at the root of the base store as decimal text: one
// number from 1 to 1,048,575 per installation, drawn at the first start. Replicas live
// under "sync/{local map id}" of the current namespace's store, with the counter ceiling
// of each under "sync/{local map id}/ceiling" (see `Collab::reserve`).
//
// Invariants: `cloud` is the first member, built once; `device` is within 1..kMaxDevice;
// at most one map is followed, the open one when it is linked and its access was not
// withdrawn; no stamp above a replica's stored ceiling leaves this device; a replica's
// writes reach the store in the order they were made; a map record is written no further
// than the stored replica goes (`held_maps`).
// Threading: UI thread only. The repaint callback handed to the cloud client may be
// called from its worker threads; it shares only a mutex-guarded bridge (see hub.cpp).
// Replicas are serialised and written on the replica writer's thread, from copies
// (see replicas.cpp).
// Renames: `Collab::new` is `Collab::create`; `awaiting_sign_in` is `waiting`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/store/store.hpp"
#include "app/toolkit/context.hpp"
#include "core/diff.hpp"
#include "core/library.hpp"
#include "core/model.hpp"

namespace vornalith::collab {

// The highest device number: device numbers fill the low 20 bits of a topic id's high half.
inline constexpr std::uint64_t kMaxDevice = 1'048'575;

// Who wrote a remote change and the texts of the topics it removed.
struct RemoteEdit {
  // The device that wrote most of the change; none when no entry of it came from
  // another device.
  std::optional<std::uint64_t> device;
  // Each removed topic's text as it was in the library map before the change.
  std::map<NodeId, std::string> removed;
  friend bool operator==(const RemoteEdit&, const RemoteEdit&) = default;
};

// The access list of one shared map: who may open it, the invitations not accepted yet,
// its link role and the UI time it was fetched (or changed here ahead of the server).
// `members` is the people list made where it was read, in the share panel's order with
// its rows' texts; shared read-only, so that taking it costs nothing per person (null:
// no one listed).
struct Access {
  cloud::PeopleListPtr members;
  std::vector<cloud::PendingInvite> pending;
  std::string link_role;
  double fetched = 0;
};

// Lets go of `what` apart from the UI thread: on the process's one freeing thread, which
// drops what it is given in order (a list of thousands of records takes longer to free
// than a frame lasts). What someone else still holds is freed when they let go.
void free_apart(std::shared_ptr<const void> what);

// A person's short display name: the first word, cut before any "@", its first letter
// upper-cased; "Someone" when nothing is left.
[[nodiscard]] std::string first_name(std::string_view name);

class Collab;

// The colour of `uid`'s presence record on `map` (the one with the last presence key),
// when they are here now; looked up, not walked.
[[nodiscard]] std::optional<std::string> here_color(const Collab& hub, const std::string& map, const std::string& uid);

// The participants of presence records other than `me` (every one when none), by user id
// with their first names; one person on several devices is one entry, named by the record
// with the last presence key.
[[nodiscard]] std::map<std::string, std::string> arrivals(const std::map<std::string, cloud::Peer>& peers,
                                                          const std::optional<std::string>& me);

// A read-only preview of a shared map: built from `replica` over an empty map titled
// `title`, without any image or file.
[[nodiscard]] MindMap preview_map(Replica& replica, std::string title, UnixSeconds now);

// What the hub asks of the frame after a tick, in list order.
struct Note {
  struct OpenMap { std::uint64_t map = 0; };
  struct Toast { std::string text; };
  struct EditorNotice { std::string text; };
  // The hub has already put the merged map into the library; `patch` turns its previous
  // state into the current one.
  struct RemoteChange { Patch patch; std::optional<RemoteEdit> edit; std::uint64_t map = 0; };
  using Kind = std::variant<OpenMap, RemoteChange, Toast, EditorNotice>;

  template <class K>
    requires std::is_constructible_v<Kind, K>
  Note(K k) : kind(std::move(k)) {}  // NOLINT: implicit by design
  template <class K>
  [[nodiscard]] const K* get() const { return std::get_if<K>(&kind); }

  Kind kind;
};

// The device number in the text of a "device" record: decimal digits naming 1..kMaxDevice,
// with white space around them; none for anything else (a number outside the range would
// not fit the 20 bits of an id prefix, and two devices would share one).
[[nodiscard]] std::optional<std::uint64_t> parse_device(std::string_view text);

// Reads the device number from the base store's "device" record; when it is missing or
// unusable, draws a random one and writes it there. A failed write leaves the number for
// this run only (the next start draws again).
[[nodiscard]] std::uint64_t device_number(const store::Kv& base);

// The signed-in account as the screens show it: no tokens, nothing to send with.
struct Account {
  std::string name;         // the display name; may be empty
  std::string email;
  std::string color;        // the user's presence colour, "#RRGGBB" (may be empty)
  bool email_verified = false;
  bool connecting = false;  // signed in, but the id token has not arrived yet
  friend bool operator==(const Account&, const Account&) = default;
};

// What a save of the sync replicas came to: `stored` when every replica is in the store;
// `failed` when a write failed (the replica stays dirty). Neither while writes are under
// way: the next save tells.
struct ReplicaSave {
  bool stored = true;
  bool failed = false;
};

class Collab {
 public:
  // `Collab::new`: the device record of `base`, then the cloud client, which uses the
  // keychain only when `keychain` is true (the shell has app-state storage) and then reads
  // the stored session off the UI thread unless `options.restore_session` is false.
  // `options` are the cloud client's (tests choose endpoints).
  [[nodiscard]] static Collab create(const store::Kv& base, bool keychain, cloud::CloudOptions options = {});

  Collab(Collab&&) = default;
  Collab& operator=(Collab&&) = default;
  ~Collab();

  // The per-frame step: refreshes the cloud lists when the window regains the focus,
  // handles every event of the cloud client in order (changing the library's shared maps
  // in place) and asks for invitation previews. `now` stamps maps built from entries.
  [[nodiscard]] std::vector<Note> tick(toolkit::Context& ctx, Library& library, UnixSeconds now);

  // The map open in the editor, or none; called every frame. Follows the open map when it
  // is linked (setting its id prefix), and stops following the map it replaces. When a
  // linked map has just been opened, the user's role in it is read again (a map whose
  // access was withdrawn is opened through the open chain instead, which may join it
  // again and then lets it be followed). A replica
  // read from the store is built over the map before it is followed; a difference goes to
  // the frame as a remote change in the next tick.
  void set_open(MindMap* map);
  // The local map already linked to the cloud map `cloud_id` (the first in library order);
  // otherwise opens it from the cloud when a user is signed in, or keeps it in `waiting`.
  // A signed-in user's open of a linked map still runs the open chain behind it: an
  // invitation or the link is how someone removed earlier joins again, and the role the
  // server holds reaches the local copy; opening the returned map next runs no second one.
  [[nodiscard]] std::optional<std::uint64_t> open_cloud(const std::vector<MindMap>& maps, const std::string& cloud_id);
  // Writes the dirty sync replicas to the hub's store, as `save(maps, apart)` does
  // without a writer handle: on this thread. True when every replica is stored.
  [[nodiscard]] bool save() { return save({}, std::nullopt).stored; }
  // Takes the results of replica writes that ended, then hands every dirty replica to
  // the store: with `apart` (a handle of its own over the hub's store folder) a copy goes
  // to the replica writer's thread, which serialises and writes it there; without, it is
  // written here. A replica whose write failed stays dirty (the next save writes it
  // again). For each replica handed to the writer, the map of `maps` with its id is kept
  // as it is now: once that write lands, it is what `held_maps` gives for the map record.
  [[nodiscard]] ReplicaSave save(std::span<const MindMap> maps, std::optional<store::Kv> apart);
  // Writes every dirty replica and waits for every write under way, so that nothing is
  // held afterwards but after a failure. At exit and before the store changes.
  void settle();
  // The application's end: the followed map is left as going home leaves it (what is
  // queued goes out, the own presence record is removed), waiting a short while at most
  // for the server's answers. Nothing is followed afterwards.
  void leave_at_exit();
  // The maps whose stored record must not take the library map yet, because their
  // replica holds changes that are not in the store (on their way there, or failed): each
  // with the map as of the newest replica that reached the store since the replica was
  // last wholly stored, or null when none did (the record then keeps what it holds). Written this way, a map record never
  // holds an edit its stored replica lacks, which a rebuild from that replica (at the
  // next start or rejoin) would drop.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, const MindMap*>> held_maps() const;
  // The replica of a local map: kept, else read from the store, else a new empty one.
  Replica& ensure_replica(std::uint64_t map_id);
  // Asks for the download of every asset `replica` refers to that the map lacks, unless it
  // is at hand or being downloaded.
  void fetch_missing(const Replica& replica, const AssetTable& map_assets, const std::string& cloud_id);
  // Makes sure the stored counter ceiling of the replica of `map_id` is above `counter`
  // before a stamp that high leaves; false when it could not be written.
  [[nodiscard]] bool reserve(std::uint64_t map_id, std::uint64_t counter);
  // A local edit of a linked map that the user may change: commits it into its replica,
  // uploads asset contents new to this run and queues the written entries for the cloud.
  // Nothing for a viewer or an unlinked map. A map whose access was withdrawn has the edit
  // committed (so rebuilds keep it) but nothing sent or uploaded.
  void commit_edit(const MindMap& map);
  // Drops the sync state of a map that left the library (its record is deleted by the app
  // after this): no write of its replica lands after it.
  void forget_map(std::uint64_t map_id);
  // The namespace switch: dirty state goes to the old store and every write under way
  // lands there first, every replica is dropped, then the hub's store becomes `store`.
  void switch_store(store::Kv store);
  // Whether the access of the current user to the cloud map `cloud_id` was withdrawn this
  // session: the map is neither followed nor written to until it is opened again.
  [[nodiscard]] bool withdrawn(const std::string& cloud_id) const { return cloud.revoked.contains(cloud_id); }

  const store::Kv& store() const { return store_; }

  // [What the screens read and ask]
  // The signed-in account; none when nobody is signed in.
  [[nodiscard]] std::optional<Account> account() const;
  // The client talks to the local emulators.
  [[nodiscard]] bool emulators() const { return cloud.endpoints.emulator; }
  // A browser sign-in is waiting for its result.
  [[nodiscard]] bool signing_in() const { return cloud.signing_in(); }
  // Asks the cloud for fresh lists of shared maps and invitations (needs a token).
  void refresh_lists() { cloud.refresh_lists(); }
  // The invitation cards home shows in this frame: `invites[first, last)`. Previews are
  // asked for and kept for those and `kPreviewsBeside` on each side only; the others are
  // let go (and asked again once they show). Until home has shown any, the first few.
  void show_invitations(std::size_t first, std::size_t last) { previews_shown_ = {first, last}; }
  static constexpr std::size_t kPreviewsBeside = 4;
  // Declines the invitation to the cloud map `map`: while a user is signed in (with a
  // token and an address whose key is not empty), one request removes the invitation
  // and the owner's pending record together; in every case the invitation leaves
  // `invites` at once.
  void decline_invite(const std::string& map);

  // Puts `map` into the cloud: a fresh replica of all of it (saved with the next save), the
  // map's metadata, the owner's membership and people record and its whole document in
  // one write; its assets go up once the write succeeded. Nothing while nobody is signed
  // in, when the map is linked already, or while a share of it is in flight.
  void share(const MindMap& map, UnixSeconds now);
  // Invites `email` (trimmed and lower-cased by the caller) to the cloud map `map` as
  // `role` ("editor" or "viewer"), naming the map by `title`; forgets the last confirmed
  // invitation (`sent_invite`) and the last refusal (`refused_invite`) first.
  void invite(const std::string& map, const std::string& email, const std::string& role, const std::string& title);
  // The address that opens the shared map of `link` in the web app or this one.
  [[nodiscard]] static std::string share_link(const CloudLink& link);

  cloud::Cloud cloud;
  std::uint64_t device = 0;
  // A cloud map id to open once a session can (a link pasted while signed out).
  std::optional<std::string> waiting;

  // The lists home shows, replaced by the cloud's answers and emptied at sign-out.
  std::vector<cloud::ListedMap> map_list;  // the user's cloud map list
  std::vector<cloud::Invite> invites;      // invitations the user received, newest first
  std::map<std::string, MindMap> previews;  // read-only previews of invited maps by cloud map id

  // The access lists of shared maps by cloud map id, replaced by each answer and emptied
  // at sign-out; the share panel changes an entry ahead of the server's answer.
  std::map<std::string, Access> access;
  // The last invitation the server confirmed (cloud map id, e-mail address).
  std::optional<std::pair<std::string, std::string>> sent_invite;
  // The last invitation the server refused or never answered: the cloud map id, the
  // address and what went wrong, for the share panel to say; `unconfirmed` when no answer
  // came (the invitation may still be written).
  struct RefusedInvite {
    std::string map;
    std::string email;
    std::string reason;
    bool unconfirmed = false;
  };
  std::optional<RefusedInvite> refused_invite;
  // The presence records of the followed map's participants by cloud map id, then by
  // presence key, updated in place by each event's changes (an event costs the records
  // it changed, never the others).
  std::map<std::string, std::map<std::string, cloud::Peer>> peers;
  // The same participants by cloud map id, then user id: their presence keys (one person
  // may be on several devices). Who arrived or left, and who is here now, without a
  // walk over everyone.
  std::map<std::string, std::map<std::string, std::set<std::string>>> people_here;
  // The presence keys whose record changed since the open editor last took them, by
  // cloud map id (`take_peer_changes`).
  std::map<std::string, std::set<std::string>> peers_changed;
  // The map whose document and presence streams are followed.
  std::optional<std::string> followed;
  // Sync replicas of shared local maps by local map id, and those changed since the last save.
  std::map<std::uint64_t, Replica> replicas;
  std::set<std::uint64_t> dirty;
  // Asset contents exchanged with storage during this run, by content hash, and the
  // objects known to be stored as (cloud map id, content hash): storage keeps one object
  // per map, so bytes stored for one shared map must still go up for another.
  std::map<std::string, AssetHandle> assets;
  std::set<std::pair<std::string, std::string>> cloud_hashes;
  // Invitations already announced by a toast; none until the first list after a sign-in.
  // Hashed: every list that arrives is looked up in it whole, and lists have no bound.
  std::optional<std::unordered_set<std::string>> announced;
  // Whether the window had the focus in the previous frame.
  bool focused = true;

  // Stored counter ceilings are raised this far above the counter that needed them.
  static constexpr std::uint64_t kCeilingStep = 1 << 16;

  // A failed preview document is asked for again after this delay, doubled after each
  // further failure up to the most; never while one is in flight.
  static constexpr double kPreviewFirstRetry = 2.0;
  static constexpr double kPreviewMaxRetry = 60.0;

 private:
  struct Bridge;
  class Writer;
  // A replica's writes handed to the writer thread and the maps they go with.
  struct Pending {
    std::uint64_t queued = 0;                // the newest write queued
    std::map<std::uint64_t, MindMap> maps;   // the map as of each write under way, by write
    std::optional<MindMap> landed;           // the map as of the newest write stored
  };
  Collab(cloud::Cloud c, std::uint64_t d, store::Kv s);

  // The preview document of one invited map: asked for (waiting for a reply or answered),
  // or failed and due again at the UI time `due`.
  struct PreviewAsk {
    bool failed = false;
    double due = 0;
    double delay = 0;  // the wait after the last failure
  };
  // Asks for the documents of the invitations not previewed yet, and again for failed
  // ones that are due; only for a signed-in user with a verified address.
  void ask_previews(toolkit::Context& ctx);
  void preview_arrived(const std::string& map, std::optional<EntryMap> entries, UnixSeconds now, double ui_time);
  [[nodiscard]] bool preview_in_flight(const std::string& map) const;
  [[nodiscard]] bool signed_in() const { return cloud.auth && !cloud.auth->id_token.empty(); }

  // Hands the bridge this frame's repaint target and time; the callback the client wakes
  // the UI with.
  void bridge_update(toolkit::Context& ctx);
  [[nodiscard]] cloud::Repaint repaint_callback() const;

  // Event handlers of the tick (tick.cpp, maps.cpp).
  void on_signed_in();
  void on_signed_out();
  void on_shared(const cloud::CloudEvent::Shared& event, Library& library, std::vector<Note>& notes);
  void on_invites(std::vector<cloud::Invite> list, std::vector<Note>& notes);
  void on_peers(const std::string& map, std::vector<cloud::PeerChange> changes, std::vector<Note>& notes);
  void on_opened(cloud::CloudEvent::Opened event, Library& library, UnixSeconds now, std::vector<Note>& notes);
  void on_doc_entries(const cloud::CloudEvent::DocEntries& event, Library& library, std::vector<Note>& notes);
  void on_asset_loaded(const cloud::CloudEvent::AssetLoaded& event, Library& library, std::vector<Note>& notes);
  // The role read from the server goes into the linked map, so the open editor's viewer
  // guard and badge follow it; entries still queued by a user who may no longer write are
  // dropped unsent (they stay in the local copy).
  void on_role(const cloud::CloudEvent::Role& event, Library& library);
  // `map`'s role was changed from one that wrote (`wrote`) or read only: a reader's queue
  // is dropped; a new writer's followed map has its document read again, so that what
  // the server lacks goes up.
  void role_changed(const MindMap& map, bool wrote);
  // Uploads the contents of the linked `map`'s assets not stored for its cloud map in this
  // run; with `only`, just those whose content hash it holds.
  void upload_assets(const MindMap& map, const std::set<std::string>* only);
  // Stops following `map`'s streams here (its access was withdrawn).
  void drop_followed();
  // An asset lookup over `assets`.
  [[nodiscard]] AssetLookup lookup() const;
  std::map<std::string, PreviewAsk> preview_asked_;
  // The cards home showed last (`show_invitations`).
  std::pair<std::size_t, std::size_t> previews_shown_{0, 0};
  // The local id of the map last handed to `set_open`, to tell a map just opened.
  std::optional<std::uint64_t> open_local_;
  // The local id of the map whose open chain `open_cloud` has just asked for: its opening
  // in `set_open` asks for none (a chain refused at once would otherwise run, and say
  // so, twice).
  std::optional<std::uint64_t> chain_asked_;
  // Replicas read from the store and not built since: the first following builds them.
  std::set<std::uint64_t> unbuilt_;
  // Stored counter ceilings by local map id, as far as this run knows them.
  std::map<std::uint64_t, std::uint64_t> ceilings_;
  // Written entries whose counters could not be reserved yet, by local map id: they leave
  // with the next commit whose reservation succeeds.
  std::map<std::uint64_t, EntryMap> held_;
  // Notes made outside the tick (a build before following), handed over by the next one.
  std::vector<Note> later_;
  // The assets of a share in flight by local map id, uploaded once the share succeeded.
  std::map<std::uint64_t, std::vector<std::pair<std::string, AssetHandle>>> share_uploads_;
  // Hands the dirty replicas to the store (see `save`); the maps they go with from `maps`.
  void write_dirty(std::span<const MindMap> maps);
  // Takes the writer's results; a failed write makes its replica dirty again.
  void take_written();
  // Drops the writes of replicas that are wholly stored.
  void forget_stored();
  // A replica write failed since the last save said so.
  bool write_failed_ = false;
  store::Kv store_;
  // The writer's handle over the store's folder, as the last save gave it.
  std::optional<store::Kv> apart_;
  // Replica writes under way or landed, by local map id; the writer starts with the first.
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_write_ = 0;
  std::shared_ptr<Writer> writer_;
  std::shared_ptr<Bridge> bridge_;  // the repaint bridge handed to the cloud client
};

}  // namespace vornalith::collab
