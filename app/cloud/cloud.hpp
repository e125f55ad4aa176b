// The cloud client: one `Cloud` on the UI thread that never blocks. Every request goes
// out through `Cloud::send` with an `Op` saying what it was for; every reply, stream
// message and browser result comes back through the transport's inbox, and `Cloud::poll`
// (once per frame) turns them into state changes, follow-up requests and `CloudEvent`s.
// It also keeps the session alive: token refresh with back-off, verification checks,
// sign-out.
//
// Invariants:
// - An op lives in `ops` from `send` until `poll` hands its reply to `handle`; replies for
//   ids not in the table are dropped.
// - Each op carries the session generation it was sent under; sign-out and the adoption
//   of another user start a new generation, and replies of an older one are dropped, so a
//   late reply can never act on another session. Requests of the old generation that are
//   still waiting to go out (writes queued behind earlier writes to their address) are
//   withdrawn then and never sent: a queued write of one session must not land after
//   another session has begun. Whatever must still reach the server at a sign-out is sent
//   after the new generation has begun.
// - A reply is routed by its op's type: each kind names its reply handler and what its
//   transport failure does in cloud.cpp ([SECTION] Reply routing), and a kind without
//   both does not compile. The order of the kinds carries no meaning.
// - No token, URL, header or body is ever logged or shown; the id token and its expiry
//   live only in memory, the session in the keychain (only when `keychain` is true).
// - The stored session is read once, at start, on a worker thread; the first `poll` after
//   the read adopts it unless a sign-in or sign-out came first (`restoring` until then).
//
// Threading: UI thread only. Worker threads see only `net`, the keychain lookup and the
// keychain writer.
//
// Renames: `Cloud::new` is `Cloud::create`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/config.hpp"
#include "app/cloud/follow.hpp"
#include "app/cloud/keychain.hpp"
#include "app/cloud/net.hpp"
#include "app/cloud/people.hpp"
#include "app/cloud/records.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/sync.hpp"

namespace vornalith::cloud {

// [SECTION] Records carried by ops and events (the shared ones are in records.hpp; the
// browser sign-in's `Pending` is in auth.hpp)

// [SECTION] Op: what a request was for

struct Op {
  struct SignIn {};
  struct SignUp { std::string name; };
  struct ProviderStart { std::uint8_t provider = 0; };
  struct SendLink { std::string email; LinkKind kind = LinkKind::Verification; };
  struct Lookup {};
  struct Refresh {};
  struct Share { std::string map; std::string title; std::uint64_t local = 0; };
  struct Meta { std::string map; };
  struct Membership { std::string map; json::Value meta; };
  struct Invitation { std::string map; json::Value meta; };
  struct Join { std::string map; std::string role; json::Value meta; bool from_invite = false; };
  struct LoadDoc { std::string map; std::string role; std::string title; std::string owner; };
  struct OwnerName { CloudLink link; std::string title; };
  struct PreviewDoc { std::string map; };
  struct MapList {};
  struct Invites {};
  // `write`, on the owner's writes of access: its serial in `Cloud::owner_writes` (0: a
  // write sent as it is, outside that record).
  struct InviteWrite { std::string map; std::string email; std::uint64_t write = 0; };
  // The access query's steps carry the access counter read first (none when it could not
  // be read) and the query's serial (`Cloud::access_queries`).
  struct Members { std::string map; std::optional<std::uint64_t> counter = {}; std::uint64_t query = 0; };
  // The members record as read, taken over by the people reply's reader (people.hpp).
  struct People {
    std::string map;
    std::shared_ptr<client::MembersRecord> members;
    std::optional<std::uint64_t> counter = {};
    std::uint64_t query = 0;
  };
  struct PendingInvites {
    std::string map;
    PeopleListPtr members;
    std::optional<std::uint64_t> counter = {};
    std::uint64_t query = 0;
  };
  struct LinkRole {
    std::string map;
    PeopleListPtr members;
    std::vector<PendingInvite> pending;
    std::optional<std::uint64_t> counter = {};
    std::uint64_t query = 0;
  };
  // `done`: the notice a success leaves (none when empty), so that what the user is told
  // happened is what the server did.
  struct AccessWrite { std::string map; std::string phrase; std::string done; std::uint64_t write = 0; };
  struct LinkRoleWrite { std::string map; std::uint64_t write = 0; };
  struct Download { std::string map; std::string hash; std::uint32_t attempts = 0; };
  struct Upload { std::string map; std::string hash; AssetHandle asset; std::uint32_t attempts = 0; };
  // `map`: the shared map whose document the write changes (empty for other writes); a
  // refusal of such a write makes the user's role in it be read again. `time_probe`: the
  // wall-clock time a presence write was sent that also reads the server's clock (its
  // reply carries the record as stored, with the server's time in it).
  struct Quiet { std::string phrase; std::string map = {}; std::optional<double> time_probe = {}; };
  struct RoleCheck { std::string map; };
  // The removal of a waiting marker and its link after its invitation ended or was sent
  // under a new one: a refusal is expected (the marker was not the writer's to remove)
  // and, like no answer at all, says nothing.
  struct MarkerRemoval {};
  // The first step of the access query: the map's access counter.
  struct AccessCounter { std::string map; std::uint64_t query = 0; };

  // Listed in the order they are documented in; replies are routed by type, never by
  // the position in this list.
  using Kind = std::variant<SignIn, SignUp, ProviderStart, SendLink, Lookup, Refresh, Share, Meta, Membership,
                           Invitation, Join, LoadDoc, OwnerName, PreviewDoc, MapList, Invites, InviteWrite,
                           Members, People, PendingInvites, LinkRole, AccessWrite, LinkRoleWrite, Download,
                           Upload, Quiet, RoleCheck, MarkerRemoval, AccessCounter>;

  template <class K>
    requires std::is_constructible_v<Kind, K>
  Op(K k) : kind(std::move(k)) {}  // NOLINT: implicit by design

  template <class K>
  [[nodiscard]] bool is() const { return std::holds_alternative<K>(kind); }

  Kind kind;
  std::uint64_t generation = 0;  // the session generation it was sent under; set by send
};

// [SECTION] CloudEvent: what poll reports

struct CloudEvent {
  struct SignedIn {};
  struct SignedOut {};
  struct Notice { std::string text; };
  struct Shared { std::uint64_t local = 0; CloudLink link; };
  // A shared map's document, loaded when it was opened, with the user's role in the link.
  struct Opened { CloudLink link; std::string title; EntryMap entries; };
  // Data of a followed map's document stream; `full_put` when it replaced the whole
  // document (the first event of every stream), so entries absent from it are unknown
  // to the server; its `fingerprint` is that of `entries` (none on other events).
  struct DocEntries { std::string map; EntryMap entries; bool full_put = false; std::optional<Fingerprint> fingerprint; };
  // What changed in the shown presence records of a followed map (`Follow::peers`), in
  // the order it changed: each a record shown anew or again, or gone. One event carries
  // the records one stream event, one expiry or one removal changed, never the others.
  struct Peers { std::string map; std::vector<PeerChange> changes; };
  struct MapList { std::vector<ListedMap> maps; };
  struct Invites { std::vector<Invite> invites; };
  // `counter`: the map's access counter as read before the rest (none when unreadable).
  // `members`: the people list as the share panel shows it, made off the UI thread; never
  // null.
  struct Access {
    std::string map;
    PeopleListPtr members;
    std::vector<PendingInvite> pending;
    std::string link_role;
    std::optional<std::uint64_t> counter = {};
  };
  struct InviteSent { std::string map; std::string email; };
  // An invitation refused or unanswered; `reason` is the notice that says so. `unconfirmed`
  // when no answer came: the request may have reached the server and may still land.
  struct InviteFailed { std::string map; std::string email; std::string reason; bool unconfirmed = false; };
  // `map` is the cloud map whose object was read.
  struct AssetLoaded { std::string hash; AssetHandle asset; std::string map; };
  // The user's role in a shared map as the server holds it now, read when a linked map
  // was opened or a write to it was refused, or changed on the open map's member record.
  struct Role { std::string map; std::string role; };
  // An invitation's preview document; no entries when its request failed.
  struct Preview { std::string map; std::optional<EntryMap> entries; };
  // The word an owner's choice (`Cloud::change_access`'s serial) ended with, and the
  // access counter steps its writes named, in the order sent (a watcher of the server's
  // answers tells by them which write of it, if any, was taken).
  struct AccessSettled { std::string map; std::uint64_t choice = 0; AccessWord word = AccessWord::Done;
                         std::vector<std::uint64_t> steps; };

  // In kind-number order: the index is the documented kind number (a test pins it);
  // nothing routes by it.
  using Kind = std::variant<SignedIn, SignedOut, Notice, Shared, Opened, DocEntries, Peers, MapList, Invites,
                            Access, InviteSent, AssetLoaded, Preview, Role, InviteFailed, AccessSettled>;
  template <class K>
    requires std::is_constructible_v<Kind, K>
  CloudEvent(K k) : kind(std::move(k)) {}  // NOLINT: implicit by design
  [[nodiscard]] std::size_t number() const { return kind.index(); }
  template <class K>
  [[nodiscard]] const K* get() const { return std::get_if<K>(&kind); }

  Kind kind;
};

// [SECTION] Cloud

// Wall-clock seconds since the Unix epoch (0 before it).
using Clock = std::function<double()>;
[[nodiscard]] double system_clock_seconds();

// What tests and the app may change about a `Cloud`; the defaults are the product's.
struct CloudOptions {
  std::optional<Endpoints> endpoints;  // default: chosen by VORNALITH_EMULATORS
  Clock clock;                         // default: the system's wall clock
  double timeout = kRequestTimeoutSeconds;
  std::string keychain_service = std::string(config::APP_ID);
  // Whether a `keychain` client reads the stored session at start; developer mode does not,
  // since it would hold a session it never uses.
  bool restore_session = true;
  // Opens the provider's sign-in page in the system browser (the app's link opener).
  OpenBrowser open_browser;
};

// Token timing: refresh when fewer than this many seconds of a token's life remain.
inline constexpr double kRefreshMargin = 300.0;
// A failed refresh is retried after 2 s, then double the previous delay, at most 60 s.
inline constexpr double kFirstRetryDelay = 2.0;
inline constexpr double kMaxRetryDelay = 60.0;
inline constexpr double kMinRepaintDelay = 0.05;
inline constexpr double kRetryQueueRepaint = 0.5;

// The largest asset the app takes, and the largest storage object the client reads: the
// asset's JSON form (its bytes in Base64) with room for its name and MIME type.
inline constexpr std::size_t kMaxAssetBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxAssetObjectBytes = (kMaxAssetBytes + 2) / 3 * 4 + (std::size_t{1} << 20);
// An asset download is given up after this many failed retries; uploads never are.
inline constexpr std::uint32_t kMaxDownloadRetries = 10;

// What a download's worker thread made of its body: the asset when the body is an asset
// record whose bytes hash to the hash asked for, else null (a web page, other or damaged
// bytes). Reading and hashing hundreds of megabytes there keeps the UI thread free.
struct AssetReading : Reading {
  AssetHandle asset;
};
// The reader of a download of the asset whose content hash is `hash` (assets.cpp).
[[nodiscard]] BodyReader asset_reader(std::string hash);

inline constexpr std::string_view kReachVornalith = "Couldn't reach Vornalith. Check your connection and try again.";
inline constexpr std::string_view kSessionExpired = "Your session expired. Please sign in again.";

class Cloud {
 public:
  // Builds the client (`Cloud::new`): endpoints, transport, presence id and colour; with
  // `keychain` true (and `restore_session`), starts reading the stored session off the UI
  // thread. Never blocks.
  static Cloud create(bool keychain, std::uint64_t device, CloudOptions options = {});
  // One client per application: a copy would share the transport but not the table of
  // requests in flight, and drop the replies of the other.
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;
  Cloud(Cloud&&) = default;
  Cloud& operator=(Cloud&&) = default;

  // Sends the request under the current session generation and records what it was for
  // under its new id. A write goes out after the writes sent before it to its address.
  void send(HttpRequest request, Op op);
  // The per-frame driver: drains the inbox, keeps retries and the token alive, and
  // returns the events that arose since the last call.
  [[nodiscard]] std::vector<CloudEvent> poll(const Repaint& ui);
  // Handles one reply (or transport error text) of a request of kind `op`.
  void handle(Op op, HttpResult result);

  // Session lifecycle.
  // The stored session is still being read from the keychain; the first poll after the
  // read adopts it (signed in without an id token, its refresh sent) or finds none.
  [[nodiscard]] bool restoring() const { return restore_.has_value(); }
  [[nodiscard]] bool signing_in() const;
  void signed_in_as(Auth auth, bool write_profile);
  void refresh();
  void retry_refresh();
  void sign_out();
  void check_verified();
  void send_password_reset(std::string_view email);
  void resend_verification();
  void cancel_sign_in();
  // Whether every keychain change made so far has been applied, waiting at most `seconds`.
  [[nodiscard]] bool keychain_settled(double seconds) const;

  // Browser sign-in (browser.cpp). Starts a provider sign-in: Google's page opens at once,
  // Microsoft's once the identity service has named it, Apple only sets the notice. `ui`
  // is kept for repaints.
  void sign_in_with(const Repaint& ui, Provider provider);
  // Signs in with a Google id token (the browser's, or the emulator's test token).
  void exchange(std::string_view google_id_token);
  // Emulator only: signs in as a test account with this address and name, no browser.
  void sign_in_as(std::string_view email, std::string_view name);

  // Document-store records.
  void refresh_lists();
  void list_map(const std::string& map, const std::string& role, const std::string& title,
                std::int64_t modified, const std::string& owner);
  // The user's people record in a shared map: name (cut to its bound), colour, and the
  // address only when it is proven, with the proof mark (access.hpp).
  [[nodiscard]] json::Value profile() const;

  // Followed maps, presence and invitations (follow.cpp).
  // Starts following a map, or reopens its missing streams; nothing while no id token is
  // held, or after the map's access was withdrawn (until `access_regained`).
  void follow(const std::string& map);
  // Follows a map as `follow` does, and the user's own member record of it too: a role
  // changed on the server reaches the app as `CloudEvent::Role`, the record's deletion as
  // the lost-access notice. For the map open in the editor.
  void follow_with_role(const std::string& map);
  // Reads a followed map's document again: its stream is opened anew, and its first
  // event is the whole document. Nothing when the map's document stream is not open.
  void reload_doc(const std::string& map);
  // Stops following: queued entries and the own record go out at once, then the own
  // presence record is removed. Nothing when the map is not followed.
  void unfollow(const std::string& map);
  // Leaves every followed map as a sign-out does (queued entries and the own record go
  // out, then the own presence record is removed) and waits at most `seconds` for the
  // server's answers; true when every one came. For the application's end: what has not
  // gone out by then ends with the process, and the others' expiry covers the record.
  bool leave_at_exit(double seconds);
  // Queues local entries of a shared map for its next document send; a later entry under
  // a key replaces the queued one. Entries of a map whose access was withdrawn are dropped.
  void push(const std::string& map, const EntryMap& entries);
  // Sends what is due of `follow` (its entries every 0.1 s, its own record on change every
  // 0.125 s or every 10 s), or everything at once when `force`.
  void flush(const std::string& map, Follow& follow, bool force);
  // Handles one message of the invitations stream or of a followed map's streams; others
  // are ignored.
  void stream_event(std::uint64_t id, const StreamEvent& event);
  // Opens (or keeps) the invitations stream of the signed-in user.
  void watch_invites();
  // The map was opened again (the open chain read it): following it is allowed again.
  void access_regained(const std::string& map);
  // Shared maps (open.cpp, access.cpp) and asset transfer (assets.cpp).
  // Starts the open chain of a shared map: metadata, membership (or a join through an
  // invitation or the link role), then the document; ends in one `CloudEvent::Opened` or
  // one notice. An id that is not a database key is refused with the not-found notice.
  // Nothing while a chain of the same map is on its way: that one ends in the event.
  void open(const std::string& map);
  // Whether a step of the open chain of `map` is on its way in this session.
  [[nodiscard]] bool opening(std::string_view map) const;
  // Reads the document once access is settled (the last step of the chain).
  void load_doc(const std::string& map, const std::string& role, const json::Value& meta);
  // Removes the user's invitation to `map` and its pending record (after it was used),
  // then, quietly, its waiting marker.
  void clear_invite(const std::string& map);
  // Removes the user's invitation to `map` when declined on home, as `clear_invite` does;
  // nothing when signed out or without an address.
  void decline_invite(const std::string& map);
  // Removes the waiting marker `marker` of the address key `key` and its link, quietly:
  // sent after the write that ended (or sent again) the marker's invitation, which goes
  // first to the same address. Nothing without an id token, or when either is empty or no
  // single key.
  void remove_marker(const std::string& key, const std::string& marker);
  // Starts the access query; it ends in one `CloudEvent::Access`, or nothing when the
  // members cannot be read. The map's access counter is read first.
  void members(const std::string& map);
  // Takes the owner's `change` of `map` as what is now wanted of the things it is about
  // (access.cpp [SECTION] The owner's access writes): a choice not sent yet about nothing
  // else is overtaken by it. The owner's choices of a map go out one at a time, in the
  // order chosen, each naming the access counter's next step, and only when every step
  // since the press was taken by this app's own writes with their success in hand: a
  // write is never formed again after a refusal, nor sent again after no answer (its step
  // is then taken by a write of the counter alone, or passed, and the list read after
  // says whether the thing is as wanted). Every choice ends in one word
  // (`CloudEvent::AccessSettled`): done (its `done` notice, an invitation's `InviteSent`),
  // not done (its `undone` text, an invitation's `InviteFailed`), changed meanwhile by a
  // write this app cannot place, or overtaken by a later choice of its own (said
  // nothing). A click equal to an earlier one on its way is a choice of its own too.
  // Returns the choice's serial (0 when nothing was asked: signed out).
  std::uint64_t change_access(const std::string& map, AccessChange change);
  // Whether an owner's write of `map` waits for its fate (queued, sent, refused and
  // waiting for the read that decides, or unanswered) or, taken, for the read that shows it.
  [[nodiscard]] bool access_unsettled(std::string_view map) const;
  // The latest choice about the thing `who` of `map` (an AccessChange's target; "" the
  // link; `kinds` say which kind of thing), when it is among `kinds` and on its way: its
  // fate not known yet, or taken by the server and not yet shown by the list as read.
  // What the share panel shows as being made; none once a later choice was made and
  // settled, so an older choice is never shown after a later one.
  [[nodiscard]] std::optional<AccessChange> access_asked(std::string_view map,
                                                         std::initializer_list<AccessChange::Kind> kinds,
                                                         std::string_view who) const;
  // Whether a read of `map`'s access list (any of its steps) is on its way.
  [[nodiscard]] bool reading_access(std::string_view map) const;
  // Whether an invitation to `map` is on its way: its fate is not known yet.
  [[nodiscard]] bool inviting(std::string_view map) const;
  // Removes `uid` from `map`'s members and people, with the invitation of their address
  // `email` to the map, as an owner's access write (`change_access`); `done` is the
  // notice its success leaves, and their presence is hidden then.
  // (An empty `email` removes no invitation.) `marker` names the invitation's waiting
  // marker (client::marker_of), taken away after it (`remove_marker`); none when empty.
  // `undone` is what is said when it did not happen (the kind's words when empty).
  void remove_member(const std::string& map, const std::string& uid, std::string done = {},
                     const std::string& email = {}, const std::string& marker = {}, std::string undone = {});
  // Reads the user's own membership of `map`; a role found ends in `CloudEvent::Role`.
  // Nothing while no token is at hand or while one read of it is on its way; a failed or
  // missing read is silent (a withdrawn access shows as the streams' cancel).
  void check_role(const std::string& map);
  // Sets `uid`'s role in `map`, removing the invitation of their address `email` to it
  // with its marker `marker`, as for `remove_member`.
  void set_member_role(const std::string& map, const std::string& uid, const std::string& role,
                       const std::string& email = {}, const std::string& marker = {}, std::string undone = {});
  // Uploads `asset` as the object of (`map`, `hash`), retried until it succeeds. Assets
  // are never mutated once stored, so every attempt shares the handle.
  void upload_asset(const std::string& map, const std::string& hash, AssetHandle asset);
  // Sends the storage request of an `Op::Download` or `Op::Upload`; other kinds are dropped.
  void send_asset(Op op);
  // Queues the next attempt of an asset op; false when it was given up or is no asset op.
  bool retry_asset(Op op, double now);
  // Whether a download of (`map`, `hash`) is in flight or waiting for its next attempt.
  [[nodiscard]] bool downloading(std::string_view map, std::string_view hash) const;

  // Pushes a failure notice "Couldn't {phrase}: {Reply::error}".
  void failure_notice(std::string_view phrase, const Reply& reply);
  [[nodiscard]] double now() const { return clock_(); }
  [[nodiscard]] std::uint64_t generation() const { return generation_; }

  // Members, named as the rest of the application reads them.
  Endpoints endpoints;
  Net net;
  std::optional<Auth> auth;
  std::optional<Pending> pending;
  std::vector<std::pair<double, Op>> retries;
  std::optional<std::string> notice;
  std::optional<std::pair<LinkKind, std::string>> link_sent;
  std::map<std::uint64_t, Op> ops;
  std::vector<CloudEvent> events;
  std::string presence_id;
  std::string presence_color;
  // The key of the own presence record in every map: the user's id, empty when signed
  // out. The rules let each account write that one key, so no member adds records beyond
  // one of their own; two copies of the application on one account share it.
  [[nodiscard]] std::string presence_key() const;
  struct RefreshRetry {
    double due = 0;
    double delay = 0;
  };
  std::optional<RefreshRetry> refresh_retry;
  std::uint64_t device = 0;
  bool keychain = false;
  bool refreshing = false;
  // Followed maps by cloud map id, the invitations stream, and the maps whose access was
  // withdrawn while they were followed (nothing is sent to them, and they are not
  // followed again until they are opened again; the hub reads this to stop following).
  std::map<std::string, Follow> follows;
  // The server's clock, read once from the reply of a presence write (see follow.hpp):
  // `offset` is server seconds minus ours; `probe_failed` when a write that was to read
  // it got no usable answer (the records are then judged by our clock alone until one
  // does).
  struct ServerClock {
    std::optional<double> offset;
    bool probe_failed = false;
  };
  ServerClock server_clock;
  InviteWatch invite_watch;
  std::set<std::string> revoked;
  // The owner's choices of access whose fate is not known yet, by serial (access.cpp),
  // and the writes of the counter alone that end an unanswered one's chance to land.
  struct OwnerWrite {
    // Waiting: behind an earlier write of the same map whose fate is not known yet.
    // Refused: refused, or found not formable (its steps not proven), and waiting for the
    // read that decides it. Unknown: sent and unanswered, waiting for the counter to pass
    // its step. Landed: taken by the server and said so, still shown as asked until a read
    // of the list past its step shows it.
    enum class State : std::uint8_t { Waiting, Sent, Refused, Unknown, Landed };
    std::string map;
    AccessChange change;
    std::uint64_t counter = 0;  // the access counter's value its last sending moves to
    State state = State::Waiting;
    double at = 0;              // when it was sent, or when its answer was given up
    std::uint64_t refused_after = 0;  // the last access query begun before its refusal
    std::vector<std::uint64_t> steps;  // the counter steps its writes named, in order
    std::uint64_t base = 0;            // the counter known when it was chosen
    // What it is about, as the list read before it showed it (none before any read):
    // changed by the time it is decided, someone else changed it meanwhile.
    std::optional<std::string> before;
    std::vector<std::string> markers;  // an invitation's markers, one per sending
    bool fence = false;                // a write of the counter alone
    bool said = false;                 // its word was said
  };
  std::map<std::uint64_t, OwnerWrite> owner_writes;
  // Shared maps whose last document write was refused: the refusal is shown once, not
  // again at every send, until a write to it succeeds.
  std::set<std::string> refused_saves;
  // Opens the system browser for a sign-in; without one a browser sign-in fails at once.
  OpenBrowser open_browser;

 private:
  Cloud(Endpoints e, Net n, Clock clock, std::string keychain_service)
      : endpoints(std::move(e)), net(std::move(n)), clock_(std::move(clock)),
        keychain_service_(std::move(keychain_service)), transport_(net) {}

  // Reply routing: one handler per kind that reads its reply (cloud.cpp).
  void handle_transport_failure(const Op& op, const std::string& error);
  void on_sign_in(const Reply& reply, const Op::SignUp* sign_up);
  void on_send_link(const Op::SendLink& k, const Reply& reply);
  void on_lookup(const Reply& reply);
  void on_refresh(const Reply& reply);
  void on_share(const Op::Share& k, const Reply& reply);
  void on_preview(const Op::PreviewDoc& k, const Reply& reply);
  void on_map_list(const Reply& reply);
  void on_invite_write(const Op::InviteWrite& k, const Reply& reply);
  // The browser sign-in (browser.cpp): the provider-start reply, the listener's result,
  // and starting the listener with the browser.
  void on_provider_start(const Op::ProviderStart& k, const Reply& reply);
  void on_redirect(const std::string& text, const CancelFlag& listener);
  // The listener of `listener` holds the port: the pending sign-in's browser opens.
  void on_listening(const CancelFlag& listener);
  void start_browser(Provider provider, const std::string& url, std::string state, std::string session_id);
  // The open chain (open.cpp), the access query (access.cpp), asset transfer (assets.cpp).
  void on_meta(const Op::Meta& k, const Reply& reply);
  void on_membership(const Op::Membership& k, const Reply& reply);
  void on_invitation(const Op::Invitation& k, const Reply& reply);
  void on_join(const Op::Join& k, const Reply& reply);
  void on_load_doc(const Op::LoadDoc& k, const Reply& reply);
  void on_owner_name(const Op::OwnerName& k, const Reply& reply);
  void on_members(const Op::Members& k, const Reply& reply);
  void on_people(const Op::People& k, const Reply& reply);
  void on_pending_invites(const Op::PendingInvites& k, const Reply& reply);
  void on_link_role(const Op::LinkRole& k, const Reply& reply);
  void on_access_counter(const Op::AccessCounter& k, const Reply& reply);
  // The owner's access writes (access.cpp): sending one under its serial; its reply
  // (false when the caller is to go on as for a write sent as it is); its missing
  // answer; and the writes a read of `map`'s list settles or forms again.
  void send_owner_write(std::uint64_t serial);
  // Whether an owner's write of `map` goes before those waiting: sent, or waiting for the
  // read that decides it.
  [[nodiscard]] bool owner_write_ahead(const std::string& map) const;
  // Whether every step of `map`'s access counter after `since`, up to the value known
  // now, was taken by a write of this app's with its success answer in hand.
  [[nodiscard]] bool steps_proven(const std::string& map, std::uint64_t since) const;
  // Sends the first waiting write of `map` when none goes before it.
  void send_waiting_owner_writes(const std::string& map);
  // At each poll: waiting writes go when nothing is ahead of them, and the list is read
  // for writes whose fate waits for it.
  void owner_writes_upkeep(double t);
  [[nodiscard]] bool on_owner_write(std::uint64_t serial, const Reply& reply);
  void owner_write_unanswered(std::uint64_t serial);
  // What is said when a change is done or did not happen (see change_access).
  void say_done(const std::string& map, const AccessChange& change);
  void say_undone(const std::string& map, const AccessChange& change, bool meanwhile);
  // The word of the choice `serial`: the event that tells it.
  void settled(std::uint64_t serial, OwnerWrite& w, AccessWord word);
  // A list as read: what decides a choice's word after its fate is known.
  struct ReadList {
    PeopleListPtr members;
    std::vector<PendingInvite> pending;
    std::string link;
  };
  // Decides the word of `w` from `list`, read after its fate was known; `not_taken` when
  // the server is known not to have taken it.
  void decide(std::uint64_t serial, OwnerWrite& w, const ReadList& list, bool not_taken);
  // Decides the unanswered writes of `map` at steps up to `step`, which a write of the
  // counter alone took: `list` was read just before it.
  void decide_unknown(const std::string& map, const ReadList& list, std::uint64_t step);
  // Whether a choice the owner made after the write `serial` touches any of the same.
  [[nodiscard]] bool later_choice_touches(std::uint64_t serial, const OwnerWrite& w) const;
  void settle_owner_writes(const std::string& map, std::optional<std::uint64_t> counter, std::uint64_t query,
                           const std::vector<Member>& members, const std::vector<PendingInvite>& pending,
                           const std::string& link);
  // Hides a removed member's presence records at once (see remove_member).
  void hide_member(const std::string& map, const std::string& uid);
  void on_role_check(const Op::RoleCheck& k, const Reply& reply);
  void on_quiet(const Op::Quiet& k, const Reply& reply);
  void on_download(Op::Download k, const Reply& reply);
  void on_upload(Op::Upload k, const Reply& reply);
  // Sends the asset retries that are due (signed in with an id token only).
  void send_due_retries(double now);
  // Whether the invitations watch lists an invitation to `map` (for an unproven address,
  // whether any invitation waits: its markers do not say for which map).
  [[nodiscard]] bool invited_to(std::string_view map) const;
  // The waiting marker of the watched invitation to `map` (client::marker_in).
  [[nodiscard]] std::string invite_marker(std::string_view map) const;
  // The role the watched invitation to `map` grants ("viewer" or "editor"), if any.
  [[nodiscard]] std::optional<std::string> invited_role(std::string_view map) const;
  // The signed-in user's id, id token and e-mail key; empty texts when signed out.
  [[nodiscard]] std::string user_id() const;
  [[nodiscard]] std::string token() const;
  [[nodiscard]] std::string user_key() const;
  // Starts the next session generation: replies of the current one will be dropped, and
  // its requests still waiting to go out are withdrawn.
  void next_generation();
  void repaint_after(double seconds) const;
  void refresh_check(double now);
  // Adopts the stored session once the keychain read is done (see `restoring`).
  void restore_check();
  void with_bearer(HttpRequest& request) const;

  // Followed maps and invitations (follow.cpp).
  enum class StreamOf : std::uint8_t { Doc, Presence, Member };
  void open_stream(const std::string& map, Follow& f, StreamOf which);
  // A message of the member stream of `it`'s map.
  void member_event(std::map<std::string, Follow>::iterator it, const StreamEvent::Event& ev);
  void release_streams(Follow& f);
  std::map<std::string, Follow>::iterator drop_follow(std::map<std::string, Follow>::iterator it);
  // The final sends of a map left with `token` (none without one), then its presence removal.
  // `token` and `key` (the own presence key) are the session's that ends, or the current.
  void leave(const std::string& map, Follow& f, const std::string& token, const std::string& key);
  void leave_all(const std::string& token, const std::string& key);
  // "cancel", or a refusal with a refreshed token after one with an older token: one
  // notice; the map is remembered and dropped unsent.
  void lose_access(std::map<std::string, Follow>::iterator it);
  void send_due(const std::string& map, Follow& f, bool force, const std::string& token, const std::string& key,
                double t);
  // The answer to a presence write sent at `sent` that reads the server's clock.
  void on_time_probe(double sent, const HttpResult& result);
  // No record of `f` is shown while its own record is on its way to read the server's clock.
  [[nodiscard]] bool presence_on_hold(const Follow& f) const;
  // Every followed map's peers judged again (the server's clock came, or will not): one
  // `CloudEvent::Peers` for each map whose shown records changed.
  void judge_presence_again();
  void invites_event(const StreamEvent& event, double t);
  void follows_upkeep(double t);
  void invites_upkeep(double t);
  // The invitations step of `refresh_lists`: the watch, and one read until it delivers.
  void read_invites();
  void on_invites(const Reply& reply);

  Clock clock_;
  std::string keychain_service_;
  std::uint64_t generation_ = 0;
  // Of the owner's access writes (access.cpp): the access counter each map is known to
  // have reached (read, or moved by a write the server took); the serial of the latest
  // choice that touched each account, address or link (`touches_of`); when the list of
  // each map with an unanswered write was last read for it; the last serials given.
  std::map<std::string, std::uint64_t> access_counters_;
  std::map<std::string, std::uint64_t> access_latest_;
  std::map<std::string, double> unknown_reads_;
  // Of each map: the counter steps taken by this app's writes with their success answer
  // in hand, and the list as last read with its counter.
  std::map<std::string, std::set<std::uint64_t>> own_steps_;
  std::map<std::string, ReadList> access_lists_;
  std::uint64_t owner_serial_ = 0;
  std::uint64_t access_queries_ = 0;
  // The keychain read of the stored session, until a poll takes its result; dropped by a
  // sign-in or sign-out, which the stored session must not override.
  std::optional<keychain::Lookup> restore_;
  // Every keychain write and delete, in order, off the UI thread.
  std::shared_ptr<keychain::Writer> keychain_writer_;
  // Set when `generation_` ends; every request of that generation carries it.
  CancelFlag generation_ended_ = std::make_shared<std::atomic<bool>>(false);
  // The followed map of each open stream, so a message finds its map without a search.
  std::unordered_map<std::uint64_t, std::string> stream_maps_;

  // Closes the transport when the client goes (at exit, after its last writes were waited
  // for), so that none of its threads outlives the client; a moved-from client owns none.
  // Declared last: it goes first.
  class TransportOwner {
   public:
    TransportOwner() = default;
    explicit TransportOwner(Net net) : net_(std::move(net)) {}
    TransportOwner(TransportOwner&& other) noexcept : net_(std::exchange(other.net_, std::nullopt)) {}
    TransportOwner& operator=(TransportOwner&& other) noexcept {
      if (this != &other) {
        if (net_) net_->close();
        net_ = std::exchange(other.net_, std::nullopt);
      }
      return *this;
    }
    ~TransportOwner() {
      if (net_) net_->close();
    }

   private:
    std::optional<Net> net_;
  };
  TransportOwner transport_;
};

// Adds the document-store authorisation header with `id_token`.
void add_bearer(HttpRequest& request, std::string_view id_token);

}  // namespace vornalith::cloud
