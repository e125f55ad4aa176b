// The live state of followed shared maps and of the user's invitations: `Follow` (one per
// followed map: its document and presence streams, the entries and own presence record
// waiting to be sent, the mirrored presence tree and the other devices' records) and
// `InviteWatch` (the invitations stream), with the pure readers that turn the realtime
// database's "put" and "patch" events into mirrored trees, presence records and
// invitations. The operations on them are `Cloud`'s (follow.cpp).
//
// Invariants:
// - A released stream is cancelled: `StreamHandle` sets its cancel flag when it is
//   replaced, reset or destroyed, so a stream nobody holds ends without a message.
// - The own member record of a map followed with its role is only ever a removal when it
//   is deleted after a role was read from it: a first reading without one says nothing
//   (the open chain may be joining at that moment, and a missing membership shows in
//   the other streams' refusal).
// - A presence record expires 20 s after it was written: after it last changed here
//   (first seen, or seen with another `ts`) by this client's own clock, or earlier when
//   the server's clock says it was written earlier. The server's clock and ours need not
//   agree, so the server's is read once, from the reply of a presence write that stamps
//   the server's time (`Cloud::server_clock`); from then on a record that the server's
//   time makes older than the expiry (one left behind by a device that never left, `ts`
//   0 among them) is never shown. Our own clock still bounds every record: one whose
//   `ts` never moves expires 20 s after it was first seen, whatever the server says.
//   While this device's own record is on its way to read the server's clock, no record
//   is shown; a read that gets no usable answer leaves our clock alone to judge.
// - A presence stream is mirrored on its reader thread (`client::PresenceMirror`), bounded
//   there to one record a person, the newest; the UI thread is handed the records an
//   event changed, read into `Peer`s, and updates its own in place: an event costs it the
//   records the event changed, whatever the number of people, and any number of records
//   one member writes costs it the records kept. `Follow::records` holds every record
//   kept, `peers` those shown, and `expiring` orders the shown ones by when they expire,
//   so that no step walks all of them but a stream's first event and the server clock's
//   arrival. The own record's key is the user's id (`Cloud::presence_key`), the one key
//   the rules let an account write.
// - A stream refused at opening (HTTP 401 or 403) has the token refreshed; it is taken as
//   a withdrawal of access only when it is refused again, before any data came, with a
//   token other than the one first refused. A refusal with the same token means the
//   refresh did not get through (the token service is out of reach): the stream backs off
//   and the token is asked for again, and nothing is withdrawn. A stream that ends
//   without having delivered data is reopened after 2 s, then double the previous delay,
//   at most 60 s; one that delivered data is reopened after 2 s.
//
// Threading: UI thread only; the cancel flags are the only values other threads read.
// The readers and `stream_event_wakes` are pure and run on the streams' reader threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/net.hpp"
#include "app/cloud/records.hpp"
#include "core/json.hpp"
#include "core/sync.hpp"

namespace vornalith::cloud {

// [SECTION] Timing

// Queued document entries leave at most this often, all in one PATCH.
inline constexpr double kDocSendInterval = 0.1;
// The own presence record leaves at most this often while it keeps changing...
inline constexpr double kPresenceSendInterval = 0.125;
// ...and at least this often, so the others' expiry never removes a present user.
inline constexpr double kPresenceHeartbeat = 10.0;
// A presence record that has not changed for this long is taken as gone.
inline constexpr double kPresenceExpiry = 20.0;
// Reopening after a stream ended: the first delay, doubled after each end without data.
inline constexpr double kReopenDelay = 2.0;
inline constexpr double kMaxReopenDelay = 60.0;
// The invitations stream lost its access: it is tried again after this long.
inline constexpr double kInvitesCancelledDelay = 30.0;
// A presence write that reads the server's clock is taken only when its answer came
// within this long: the reading's error is at most half of it.
inline constexpr double kMaxClockReadTrip = 4.0;
// The application's end waits at most this long for the server's answers to its leave
// of the followed maps: a quit never hangs on a network that does not answer.
inline constexpr double kLeaveAtExitWait = 2.0;

inline constexpr std::string_view kAccessWithdrawn = "You no longer have access to this map.";

// [SECTION] Streams

// An open event stream held by its owner. Move-only; releasing it (destruction, reset,
// assignment over it) sets its cancel flag, so its reader ends without a message, and,
// given the transport it runs on, wakes the stream's wait so that it ends now: a stream
// asleep until data would otherwise hold its worker (and its connection) until the server
// next says something, and the streams opened again meanwhile would each start a thread.
class StreamHandle {
 public:
  StreamHandle(std::uint64_t id, CancelFlag cancel, std::optional<Net> net = std::nullopt)
      : id_(id), cancel_(std::move(cancel)), net_(std::move(net)) {}
  StreamHandle(StreamHandle&& o) noexcept : id_(o.id_), cancel_(std::move(o.cancel_)), net_(std::move(o.net_)) {}
  StreamHandle& operator=(StreamHandle&& o) noexcept {
    if (this != &o) {
      release();
      id_ = o.id_;
      cancel_ = std::move(o.cancel_);
      net_ = std::move(o.net_);
    }
    return *this;
  }
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  ~StreamHandle() { release(); }

  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] const CancelFlag& cancel() const { return cancel_; }

 private:
  void release() {
    if (!cancel_) return;
    cancel_->store(true);
    cancel_.reset();
    if (net_) net_->wake_stream(id_);
  }
  std::uint64_t id_ = 0;
  CancelFlag cancel_;
  std::optional<Net> net_;  // a thread handle: holding it never keeps the transport open
};

// How a stream owner reopens after an end: the back-off of ends without data and the
// token refreshes a refusal at opening earns.
struct Reopening {
  double delay = 0;        // the delay of the last reopening scheduled; 0 after data came
  bool delivered = false;  // the streams delivered data since they were opened
  // The token (as `token_tag`) the streams were opened with, and the one they were first
  // refused with since data last came.
  std::size_t opened_with = 0;
  std::optional<std::size_t> refused_with;

  // The delay of the reopening after an end; the back-off grows only over ends that
  // brought no data.
  double next_delay();
  // A refusal at opening: true when it proves the access withdrawn (refused before with
  // another token: a refreshed one was refused too); otherwise it is remembered and the
  // caller refreshes the token and reopens later.
  [[nodiscard]] bool refusal_withdraws();
  // Data arrived: the next end waits the first delay again, and a refusal earns a refresh.
  void data_arrived() {
    delivered = true;
    delay = 0;
    refused_with.reset();
  }
};

// A tag that tells two id tokens apart without keeping a second copy of either.
[[nodiscard]] std::size_t token_tag(std::string_view token);

// Whether an end reason is the server refusing the stream's address ("HTTP 401 ...",
// "HTTP 403 ...").
[[nodiscard]] bool is_refusal(std::string_view reason);

// [SECTION] Follow

namespace client {
class PresenceMirror;
}

// One presence record an event changed, by presence id: the record as read, or none when
// it is gone (removed, dropped by a bound, or unreadable).
struct PeerChange {
  std::string key;
  std::optional<Peer> peer;
  friend bool operator==(const PeerChange&, const PeerChange&) = default;
};

// One followed map. Created by `Cloud::follow`, by `Cloud::push`, or by the collaboration
// layer setting the own presence record.
struct Follow {
  std::optional<StreamHandle> doc_stream;       // maps/{m}/doc
  std::optional<StreamHandle> presence_stream;  // presence/{m}
  // maps/{m}/members/{uid}: the user's own member record, followed with the other two
  // when `role_followed` (the map open in the editor), so that a role the owner changes,
  // or a removal, reaches the open map without a write of its own.
  std::optional<StreamHandle> member_stream;
  bool role_followed = false;
  // The role the member record last held, kept across reopenings; none until one came.
  // Its deletion after a role came is a removal.
  std::optional<std::string> role;
  json::Value member;  // the mirrored member record
  EntryMap outgoing;                            // local entries not yet sent; a later push wins
  std::map<std::string, Peer> records;          // the readable records of presence/{m}, kept
  std::map<std::string, Peer> peers;            // the other devices' records shown, by presence id
  // Events that came without their stream's reading (read on the UI thread instead) go
  // through a mirror of their own here.
  std::shared_ptr<client::PresenceMirror> mirror_here;
  std::optional<Peer> own;                      // this device's record, set by the collaboration layer

  std::optional<double> retry_at;  // when both streams are opened again
  double doc_sent = 0;             // wall-clock seconds of the last document send
  double presence_sent = 0;        // ... and of the last presence send
  bool dirty = false;              // `own` changed since it was last sent

  // When each record of the presence tree was last written: its `ts` then, and when on our
  // clock (when it changed here, or earlier by the server's clock).
  struct Seen {
    double ts = 0;
    double since = 0;
  };
  std::map<std::string, Seen> seen;
  // The shown peers by when they were last written (`Seen::since`), then presence id: the
  // first is the next to expire.
  std::set<std::pair<double, std::string>> expiring;
  // Records of people the owner removed here, by presence id, with the `ts` they had:
  // hidden at once, until written again (with another `ts`).
  std::map<std::string, double> removed;
  // Whether the presence tree was handed to the collaboration layer once: its first
  // reading (once no longer held for the server's clock) goes over even when it holds
  // nobody but us, since the layer tells arrivals only after it has seen who was there.
  bool presence_delivered = false;
  bool presence_read = false;  // a whole reading of the tree came
  Reopening reopening;
};

// When `f` next needs a frame without input (wall-clock seconds): its queued entries'
// send window, its own record's throttled send or heartbeat, the expiry of a peer's
// record, its streams' reopening; none when nothing is due. Without an id `token` nothing
// is sent or reopened, and a reopening waits while a refresh is in flight (`refreshing`):
// the token's arrival, as any reply, wakes the UI then.
[[nodiscard]] std::optional<double> next_due(const Follow& f, bool token, bool refreshing);

// Whether an event of a followed map's stream or of the invitations stream wakes the UI
// (see `EventWakes`). The names handled do: "put", "patch", "cancel", "auth_revoked";
// any other (the service's keep-alive) changes nothing. So does, on a presence stream
// (`own_presence_id` not empty), a put or patch at this device's own record or below it:
// the echo of its own write, which is never a peer. Runs on the stream's reader thread.
[[nodiscard]] bool stream_event_wakes(const StreamEvent::Event& ev, std::string_view own_presence_id);

// [SECTION] InviteWatch

// The signed-in user's invitations stream.
struct InviteWatch {
  std::string key;                     // the e-mail key watched; empty at first
  bool verified = false;               // the address was proven: details, not markers
  std::optional<StreamHandle> stream;  // invites/{key}, or waiting/{key} unproven
  json::Value tree;                    // the mirrored tree of that location, texts cut
  std::optional<double> retry_at;
  bool loaded = false;  // the stream delivered data since it was opened
  Reopening reopening;
};

// [SECTION] Readers

namespace client {

// Applies a stream's "put" or "patch" (data {"path", "data"}) to a mirrored tree; other
// names and unparsable data change nothing. A null removes what it lands on.
void apply_event(json::Value& tree, std::string_view name, std::string_view data);
// The same with the data parsed already.
void apply_parsed(json::Value& tree, std::string_view name, json::Value data);

// A presence record whose JSON text is longer than this is not taken in: it is far beyond
// what any client writes (ten short fields), and one planted record of megabytes must not
// be parsed into every frame of every participant. It reads as absent.
inline constexpr std::size_t kMaxPresenceRecordBytes = 4096;
// A presence stream's event as its reader thread made it. From a stream's mirror
// (`PresenceMirror`, `mirrored`): `changes` are the records the event changed, in
// presence id order, as the mirror keeps them after its bounds; with `whole` (the stream's
// first event, or a put of the whole tree) they are every record kept, and any other is
// gone. From `presence_event_reading`: `data` is the event parsed, with every record above
// the bound dropped (a put or patch of an oversized record or field becomes the record's
// removal). `path` is the event's own path, when it had one: it tells the echo of the own
// record.
struct PresenceReading : Reading {
  json::Value data;
  std::optional<std::string> path;
  bool mirrored = false;
  bool whole = false;
  std::vector<PeerChange> changes;
};
// The reader of a presence stream's events (an `EventReader`); nothing for other names
// and unparsable data.
[[nodiscard]] ReadingPtr presence_event_reading(std::string_view name, std::string_view data);
// Drops the oversized records of a parsed presence event ("put" or "patch") in place.
void bound_presence_event(std::string_view name, json::Value& data);
// The most presence records of one user that are taken in: one, the newest. The shipped
// rules give each account one record of a map; a database that holds more (written
// before those rules, or past them) has the others dropped, so what one member makes
// the others parse, keep and draw stays bounded by the number of people.
inline constexpr std::size_t kMaxPresencePerUser = 1;
// Keeps, of a presence tree (presence id -> record), the `kMaxPresencePerUser` newest
// records of each "uid" (by "ts", then by presence id) and drops the records that name no
// user; anything but an object is left as it is.
void bound_presence_per_user(json::Value& tree);
// The presence tree of one stream, mirrored on the stream's reader thread: each event is
// applied there and the records it touched bounded at once (records above the size
// bound, records that name no user, and all but the newest of each user dropped), and the
// UI thread is handed the records that changed, read. Any number of records in one event
// costs the UI thread only the records kept, one a person; an event of one record costs
// either thread that record, not the tree; and neither thread keeps more than the
// records kept between events. One per stream opening (each opening starts with the whole
// tree); used by one thread at a time.
class PresenceMirror {
 public:
  // Applies a "put" or "patch" (data {"path", "data"}); none for other names and
  // unparsable data, which change nothing.
  [[nodiscard]] ReadingPtr read(std::string_view name, std::string_view data);
  // The same with the data parsed already.
  [[nodiscard]] ReadingPtr read_parsed(std::string_view name, json::Value parsed);
  [[nodiscard]] std::size_t size() const { return records_.size(); }

 private:
  // Bounds the record `key` again after an event touched it; the records it drops (it,
  // or the older of its user's two) are added to `touched`.
  void bound_one(const std::string& key, std::set<std::string>& touched);
  void forget_user_of(const std::string& key);
  std::map<std::string, json::Value, std::less<>> records_;
  // Whose each kept record is, and each user's kept record.
  std::map<std::string, std::string, std::less<>> user_of_;
  std::map<std::string, std::string, std::less<>> kept_of_user_;
};
// The reader of a presence stream: a new `PresenceMirror` behind an `EventReader`.
[[nodiscard]] EventReader presence_stream_reader();
// What the reader of the invitations stream, or of their one-off read, made: the list as
// the cards show it (`invites_in`) and, from the stream, the whole tree after the event
// (texts cut), which the UI thread takes in place of its own by a swap: its former tree
// then waits in the reading, to be freed on the stream's thread.
struct InvitesReading : Reading {
  json::Value tree;
  std::vector<Invite> list;
};
// The invitations tree of one stream, mirrored on the stream's reader thread. Anyone who
// owns a map may invite any address, and any account may make maps, so no rule bounds
// how many invitations one address holds: each event is applied there, the list made
// there, and the UI thread takes both whole (its cost per event does not grow with the
// count). One per stream opening; used by one thread at a time.
class InviteMirror {
 public:
  // Applies a "put" or "patch" (data {"path", "data"}), texts cut; none for other names
  // and unparsable data, which change nothing. Frees the snapshots handed out before that
  // the UI thread has let go of.
  [[nodiscard]] ReadingPtr read(std::string_view name, std::string_view data);
  [[nodiscard]] std::size_t held() const { return handed_.size(); }

 private:
  std::map<std::string, json::Value, std::less<>> records_;
  std::vector<std::shared_ptr<InvitesReading>> handed_;
};
// The reader of an invitations stream: a new `InviteMirror` behind an `EventReader`.
[[nodiscard]] EventReader invites_stream_reader();
// The reader of the invitations' one-off read (a `BodyReader`): the list alone.
[[nodiscard]] ReadingPtr invites_reading(std::string_view body);
// A presence record, or none when it is unreadable (no "uid" text, a value of the wrong
// type, a negative or fractional topic id or device, a viewport of other than four numbers).
[[nodiscard]] std::optional<Peer> peer_from_json(const json::Value& v);
// The record as written: all ten keys, absent values and non-finite numbers as null, "ts"
// as the server-timestamp placeholder.
[[nodiscard]] json::Value peer_to_json(const Peer& p);
// The readable records of a presence tree but `own`, by presence id.
[[nodiscard]] std::map<std::string, Peer> peers_in(const json::Value& tree, std::string_view own);
// The invitations of an invitations tree whose role is "editor" or "viewer", newest
// first; equal times by map id. A member whose value is a number is a waiting marker
// (its time): an invitation whose map, role, title and sender stay hidden until the
// address is proven, read with its marker as the map id and an empty role. The title,
// the sender's name and address are cut to their bounds (records.hpp).
[[nodiscard]] std::vector<Invite> invites_in(const json::Value& tree);

}  // namespace client

}  // namespace vornalith::cloud
