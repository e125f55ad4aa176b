// The cloud client core: construction, the request table, the per-frame driver, the
// session lifecycle, the reply routing and handlers, and the document-store records. See
// cloud.hpp.
//
// Index:
// [SECTION] Construction
// [SECTION] Requests and the per-frame driver
// [SECTION] Session lifecycle
// [SECTION] Failure notices
// [SECTION] Reply routing
// [SECTION] Reply handlers
// [SECTION] Document-store records
#include "app/cloud/cloud.hpp"

#include <algorithm>
#include <chrono>
#include <concepts>

#include "app/cloud/access.hpp"
#include "app/cloud/firestore.hpp"
#include "app/cloud/keychain.hpp"
#include "app/cloud/rtdb.hpp"
#include "app/cloud/test_timeout.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {

namespace {

// A reply with a success status (a transport failure or a withdrawn request is none).
bool ok_reply(const HttpResult& result) {
  const Reply* reply = std::get_if<Reply>(&result);
  return reply && reply->ok();
}

}  // namespace

double system_clock_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double s = std::chrono::duration<double>(since).count();
  return s > 0 ? s : 0;
}

void add_bearer(HttpRequest& request, std::string_view id_token) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(id_token));
}

// [SECTION] Construction

Cloud Cloud::create(bool keychain, std::uint64_t device, CloudOptions options) {
  Endpoints e = options.endpoints ? std::move(*options.endpoints) : config::endpoints_from_env();
  Clock clock = options.clock ? std::move(options.clock) : Clock(system_clock_seconds);
  const double timeout = config::request_timeout_from_env(e, options.timeout).value_or(options.timeout);
  Cloud c(std::move(e), Net(timeout), std::move(clock), std::move(options.keychain_service));
  c.presence_id = random_id(12);
  c.presence_color = std::string(config::PRESENCE_PALETTE[random_u64() % config::PRESENCE_PALETTE.size()]);
  c.keychain = keychain;
  c.device = device;
  c.open_browser = std::move(options.open_browser);
  c.keychain_writer_ = std::make_shared<keychain::Writer>(c.keychain_service_);
  // Without app-state storage the keychain is not touched at all, not even read. The read
  // may wait on the Secret Service (a locked or slow keyring), so it runs on a worker,
  // which wakes the UI through the transport's repaint callback once it is done.
  if (keychain && options.restore_session)
    c.restore_ = keychain::Lookup::start(c.keychain_service_, [net = c.net.for_thread()] {
      if (const std::optional<Repaint> repaint = net.context()) (*repaint)(0);
    });
  return c;
}

void Cloud::restore_check() {
  if (!restore_ || !restore_->ready()) return;
  const std::optional<std::string> text = restore_->secret();
  restore_.reset();
  if (!text || auth) return;
  if (std::optional<Session> stored = auth::session_from_json(*text)) {
    // Signed in from this frame on, so the user's library opens at once; the id token
    // follows with this refresh.
    auth = Auth{std::move(*stored), "", 0};
    refreshing = true;
    send(auth::refresh_request(endpoints, auth->session.refresh_token), Op::Refresh{});
  }
}

// [SECTION] Requests and the per-frame driver

void Cloud::send(HttpRequest request, Op op) {
  op.generation = generation_;
  // A map's document is read on the worker thread: it can be megabytes.
  BodyReader reader;
  if (op.is<Op::LoadDoc>() || op.is<Op::PreviewDoc>()) reader = rtdb::doc_reading;
  // So is a downloaded asset, hashed there too: it can be hundreds of megabytes.
  if (const auto* download = std::get_if<Op::Download>(&op.kind)) reader = asset_reader(download->hash);
  // Records others write (a map's metadata, people, invitations) are read there as well,
  // their texts cut to their bounds: one planted record of megabytes costs the UI thread
  // nothing, and is not kept.
  if (op.is<Op::Meta>() || op.is<Op::Invitation>() || op.is<Op::OwnerName>() || op.is<Op::Members>() ||
      op.is<Op::PendingInvites>())
    reader = client::bounded_reading;
  // Invitations come from anyone who owns a map, in any number: their list is made there.
  if (op.is<Op::Invites>()) reader = client::invites_reading;
  // Anyone may join a map whose link is open: its people list is made there whole, in the
  // share panel's order with each row's texts, and the UI thread takes it as it is.
  if (const auto* people = std::get_if<Op::People>(&op.kind))
    reader = client::people_reader(people->members, user_id());
  // A quiet write that is not a map's document (a presence heartbeat, the profile, the map
  // list) has nothing to do when it succeeds: its reply does not wake an idle window.
  // A presence write that reads the server's clock wakes it: records wait for that time.
  const auto* quiet = std::get_if<Op::Quiet>(&op.kind);
  const bool quiet_success = quiet && quiet->map.empty() && !quiet->time_probe;
  const std::uint64_t id = net.send(std::move(request), generation_ended_, std::move(reader), quiet_success);
  ops.insert_or_assign(id, std::move(op));
}

void Cloud::next_generation() {
  ++generation_;
  // The owner's writes of the session that ends are no one's to settle now.
  owner_writes.clear();
  access_counters_.clear();
  access_latest_.clear();
  unknown_reads_.clear();
  own_steps_.clear();
  access_lists_.clear();
  generation_ended_->store(true);
  generation_ended_ = std::make_shared<std::atomic<bool>>(false);
}

void Cloud::repaint_after(double seconds) const {
  if (auto repaint = net.context()) (*repaint)(seconds);
}

std::vector<CloudEvent> Cloud::poll(const Repaint& ui) {
  // The context first: a keychain read that ends after the check below then finds it and
  // wakes the UI for the next poll.
  net.set_context(ui);
  restore_check();
  const double t = now();
  for (Msg& message : net.take_inbox()) {
    if (auto* reply = std::get_if<Msg::Reply>(&message.kind)) {
      const auto it = ops.find(reply->id);
      if (it == ops.end()) continue;  // withdrawn (a cancelled sign-in): dropped
      Op op = std::move(it->second);
      ops.erase(it);
      // Sent under an earlier session: it must not act on this one. An upload that failed
      // meanwhile is queued again, to go with the next session's token (a queued retry is
      // sent only once a user is signed in with one); the failure is not shown.
      if (op.generation != generation_) {
        if (op.is<Op::Upload>() && !ok_reply(reply->result)) (void)retry_asset(std::move(op), t);
        continue;
      }
      handle(std::move(op), std::move(reply->result));
    } else if (auto* stream = std::get_if<Msg::Stream>(&message.kind)) {
      stream_event(stream->id, stream->event);
    } else if (const auto* redirect = std::get_if<Msg::Redirect>(&message.kind)) {
      if (redirect->bound)
        on_listening(redirect->listener);
      else
        on_redirect(redirect->text, redirect->listener);
    }
  }
  send_due_retries(t);
  if (!retries.empty()) repaint_after(kRetryQueueRepaint);
  refresh_check(t);
  invites_upkeep(t);
  follows_upkeep(t);
  owner_writes_upkeep(t);
  std::vector<CloudEvent> out;
  out.swap(events);
  return out;
}

void Cloud::refresh_check(double t) {
  if (!auth || refreshing || signing_in()) return;
  if (!(auth->id_token.empty() || t > auth->expires - kRefreshMargin)) return;
  if (refresh_retry && refresh_retry->due > t) {
    repaint_after(std::max(refresh_retry->due - t, kMinRepaintDelay));
    return;
  }
  refresh();
}

// [SECTION] Session lifecycle

bool Cloud::signing_in() const {
  if (pending) return true;
  return std::any_of(ops.begin(), ops.end(), [](const auto& entry) {
    const Op& op = entry.second;
    return op.is<Op::SignIn>() || op.is<Op::SignUp>() || op.is<Op::ProviderStart>();
  });
}

void Cloud::signed_in_as(Auth a, bool write_profile) {
  restore_.reset();  // the session the user chose wins over the stored one
  // Another user's session: replies still in flight for the previous one are stale. A
  // refresh among them will be dropped on arrival, so it must no longer count as in
  // flight, or this session's token would never be refreshed.
  if (auth && auth->session.uid != a.session.uid) {
    next_generation();
    refreshing = false;
  }
  if (keychain) keychain_writer_->store(auth::session_to_json(a.session));
  if (write_profile) {
    HttpRequest r = firestore::patch(firestore::document_url(endpoints, {"users", a.session.uid}),
                                     firestore::profile_document(a.session, presence_color));
    add_bearer(r, a.id_token);
    send(std::move(r), Op::Quiet{"save your profile"});
  }
  auth = std::move(a);
  refresh_retry.reset();
  notice.reset();
  events.emplace_back(CloudEvent::SignedIn{});
  refresh_lists();
  if (!auth->session.email_verified) check_verified();
}

void Cloud::refresh() {
  if (!auth || refreshing) return;
  refreshing = true;
  send(auth::refresh_request(endpoints, auth->session.refresh_token), Op::Refresh{});
}

void Cloud::retry_refresh() {
  const double delay = refresh_retry ? std::min(refresh_retry->delay * 2, kMaxRetryDelay) : kFirstRetryDelay;
  refresh_retry = RefreshRetry{now() + delay, delay};
  repaint_after(delay);
}

void Cloud::cancel_sign_in() {
  if (pending) {
    if (pending->cancel) pending->cancel->store(true);
    pending.reset();
  }
  std::erase_if(ops, [](const auto& entry) {
    const Op& op = entry.second;
    return op.is<Op::SignIn>() || op.is<Op::SignUp>() || op.is<Op::ProviderStart>();
  });
}

void Cloud::sign_out() {
  restore_.reset();  // a stored session must not come back after a sign-out
  cancel_sign_in();
  refresh_retry.reset();
  link_sent.reset();
  retries.clear();
  // Followed maps are left with the token taken before it is forgotten (final flush, own
  // presence removed); those sends go out after the generation changes below, so they are
  // not withdrawn with the session's queued writes.
  const std::string token = auth ? auth->id_token : std::string();
  const std::string key = presence_key();
  auth.reset();
  // Replies of the old session are dropped from now on; a refresh still in flight among
  // them, so it no longer holds back the next session's refresh. Its writes still queued
  // are withdrawn.
  next_generation();
  refreshing = false;
  leave_all(token, key);
  invite_watch = InviteWatch{};
  // Withdrawn access was the old session's: the next one opens and follows afresh.
  revoked.clear();
  refused_saves.clear();
  if (keychain) keychain_writer_->remove();
  events.emplace_back(CloudEvent::SignedOut{});
}

bool Cloud::keychain_settled(double seconds) const { return keychain_writer_->wait(seconds); }

void Cloud::check_verified() {
  if (!auth || auth->id_token.empty() || auth->session.email_verified) return;
  // A lookup of an earlier session will be dropped on arrival, so it does not count.
  const bool in_flight = std::any_of(ops.begin(), ops.end(), [this](const auto& e) {
    return e.second.template is<Op::Lookup>() && e.second.generation == generation_;
  });
  if (in_flight) return;
  send(auth::lookup_request(endpoints, auth->id_token), Op::Lookup{});
}

void Cloud::send_password_reset(std::string_view email) {
  notice.reset();
  link_sent.reset();
  const std::string trimmed(unicode::trim(email));
  send(auth::password_reset_request(endpoints, trimmed), Op::SendLink{trimmed, LinkKind::PasswordReset});
}

void Cloud::resend_verification() {
  if (!auth || auth->id_token.empty()) return;
  notice.reset();
  link_sent.reset();
  send(auth::oob_request(endpoints, auth->id_token), Op::SendLink{auth->session.email, LinkKind::Verification});
}

// [SECTION] Failure notices

void Cloud::failure_notice(std::string_view phrase, const Reply& reply) {
  events.emplace_back(CloudEvent::Notice{"Couldn't " + std::string(phrase) + ": " + reply.error()});
}

// [SECTION] Reply routing
//
// Every kind names what its reply and its transport failure go to; a kind missing from
// either visitor below does not compile, so adding one cannot re-route the others.
//
// | kind                              | reply read by         | no reply at all             |
// |-----------------------------------|-----------------------|-----------------------------|
// | SignIn, SignUp                    | on_sign_in            | the sign-in notice          |
// | ProviderStart                     | on_provider_start     | the sign-in notice          |
// | SendLink                          | on_send_link          | the sign-in notice          |
// | Lookup                            | on_lookup             | nothing (asked again later) |
// | Refresh                           | on_refresh            | the refresh is retried      |
// | Share                             | on_share              | could-not-reach notice      |
// | PreviewDoc                        | on_preview            | notice and empty preview    |
// | MapList                           | on_map_list           | could-not-reach notice      |
// | InviteWrite                       | on_invite_write       | could-not-confirm notice    |
// |   (both: InviteFailed as well)    |                       |   (the write may land yet)  |
// | AccessWrite, LinkRoleWrite        | notice; access query  | could-not-reach notice      |
// |   (AccessWrite: its success text) |                       |                             |
// |   (these three as the owner's     |   (a refusal: read,   |   (the fate is unknown:     |
// |   access writes: `write` set)     |   then decided; one   |   nothing said; the reads   |
// |                                   |   word at the end)    |   of the list decide it)    |
// | Quiet                             | refusal notice        | nothing                     |
// |   (one that reads the server's    |   (and on_time_probe) |   (and on_time_probe)       |
// |   clock: `time_probe`)            |                       |                             |
// | RoleCheck                         | on_role_check         | nothing                     |
// | MarkerRemoval                     | nothing               | nothing                     |
// | Meta, Membership, Invitation,     | the open chain        | could-not-reach notice      |
// |   Join, LoadDoc, OwnerName        |   (open.cpp)          |                             |
// | Invites                           | on_invites            | could-not-reach notice      |
// | AccessCounter, Members, People,   | the access query      | could-not-reach notice      |
// |   PendingInvites, LinkRole        |   (access.cpp)        |   (none while an owner's    |
// |                                   |                       |   write of the map waits;   |
// |                                   |                       |   refusals waiting for it   |
// |                                   |                       |   are decided)              |
// | Download, Upload                  | assets.cpp            | retried (own back-off)      |

namespace {

template <class K, class... Ks>
concept OneOf = (std::same_as<K, Ks> || ...);

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Kinds whose failure to reach the service is the sign-in card's notice.
template <class K>
concept SignInRequest = OneOf<K, Op::SignIn, Op::SignUp, Op::ProviderStart, Op::SendLink>;
// Kinds whose failure to reach the service is a "Couldn't reach the cloud" notice.
template <class K>
concept CloudRequest = OneOf<K, Op::Share, Op::Meta, Op::Membership, Op::Invitation, Op::Join, Op::LoadDoc,
                             Op::OwnerName, Op::PreviewDoc, Op::MapList, Op::Invites, Op::InviteWrite, Op::Members,
                             Op::People, Op::PendingInvites, Op::LinkRole, Op::AccessWrite, Op::LinkRoleWrite,
                             Op::AccessCounter>;
// Kinds that fail silently: a lookup is asked again by the next check, quiet writes
// report only refusals, asset transfers retry with their own back-off.
template <class K>
concept SilentWhenUnreached = OneOf<K, Op::Lookup, Op::Quiet, Op::RoleCheck, Op::MarkerRemoval>;
// Asset transfers: retried with their own back-off, silently.
template <class K>
concept AssetTransfer = OneOf<K, Op::Download, Op::Upload>;

}  // namespace

void Cloud::handle(Op op, HttpResult result) {
  // A presence write that reads the server's clock: whatever came of it, it is looked at.
  if (const auto* quiet = std::get_if<Op::Quiet>(&op.kind); quiet && quiet->time_probe)
    on_time_probe(*quiet->time_probe, result);
  if (const auto* error = std::get_if<std::string>(&result)) {
    handle_transport_failure(op, *error);
    return;
  }
  const Reply& reply = std::get<Reply>(result);
  std::visit(Overloaded{
                 [&](const Op::SignIn&) { on_sign_in(reply, nullptr); },
                 [&](const Op::SignUp& k) { on_sign_in(reply, &k); },
                 [&](const Op::ProviderStart& k) { on_provider_start(k, reply); },
                 [&](const Op::SendLink& k) { on_send_link(k, reply); },
                 [&](const Op::Lookup&) { on_lookup(reply); },
                 [&](const Op::Refresh&) { on_refresh(reply); },
                 [&](const Op::Share& k) { on_share(k, reply); },
                 [&](const Op::PreviewDoc& k) { on_preview(k, reply); },
                 [&](const Op::MapList&) { on_map_list(reply); },
                 [&](const Op::InviteWrite& k) {
                   if (!on_owner_write(k.write, reply)) on_invite_write(k, reply);
                 },
                 [&](const Op::Invites&) { on_invites(reply); },
                 // Re-read either way, so the share panel shows what the server really has.
                 [&](const Op::AccessWrite& k) {
                   if (on_owner_write(k.write, reply)) return;
                   if (!reply.ok()) failure_notice(k.phrase, reply);
                   else if (!k.done.empty()) events.emplace_back(CloudEvent::Notice{k.done});
                   members(k.map);
                 },
                 [&](const Op::LinkRoleWrite& k) {
                   if (on_owner_write(k.write, reply)) return;
                   if (!reply.ok()) return failure_notice("change the link setting", reply);
                   members(k.map);
                 },
                 [&](const Op::Meta& k) { on_meta(k, reply); },
                 [&](const Op::Membership& k) { on_membership(k, reply); },
                 [&](const Op::Invitation& k) { on_invitation(k, reply); },
                 [&](const Op::Join& k) { on_join(k, reply); },
                 [&](const Op::LoadDoc& k) { on_load_doc(k, reply); },
                 [&](const Op::OwnerName& k) { on_owner_name(k, reply); },
                 [&](const Op::Members& k) { on_members(k, reply); },
                 [&](const Op::People& k) { on_people(k, reply); },
                 [&](const Op::PendingInvites& k) { on_pending_invites(k, reply); },
                 [&](const Op::LinkRole& k) { on_link_role(k, reply); },
                 [&](const Op::AccessCounter& k) { on_access_counter(k, reply); },
                 [&](const Op::Download& k) { on_download(k, reply); },
                 [&](const Op::Upload& k) { on_upload(k, reply); },
                 [&](const Op::Quiet& k) { on_quiet(k, reply); },
                 [&](const Op::RoleCheck& k) { on_role_check(k, reply); },
                 // Refused when the marker is another's or still held: nothing depends on it.
                 [](const Op::MarkerRemoval&) {},
             },
             op.kind);
}

void Cloud::handle_transport_failure(const Op& op, const std::string& error) {
  const auto unreached = [&] { events.emplace_back(CloudEvent::Notice{"Couldn't reach the cloud (" + error + ")."}); };
  // An owner's access write may have reached the server: its fate is unknown, not failed.
  // Nothing is said of it until the reads of the list tell its fate.
  const auto answer_unknown = [&](std::uint64_t write) {
    if (owner_writes.contains(write)) owner_write_unanswered(write);
    else unreached();
  };
  // While an owner's choice of the map waits for its fate, that choice's own word says
  // what came of it: a failed read of the list adds nothing to it.
  const auto query_ended = [&](const std::string& map, std::uint64_t query) {
    if (!access_unsettled(map)) unreached();
    settle_owner_writes(map, std::nullopt, query, {}, {}, {});
  };
  std::visit(Overloaded{
                 [&](const SignInRequest auto&) { notice = std::string(kReachVornalith); },
                 [&](const Op::Refresh&) {
                   refreshing = false;
                   retry_refresh();
                 },
                 // A preview whose request failed is reported as one without entries,
                 // however it failed: its requester waits for an answer and would
                 // otherwise ask again at once.
                 [&](const Op::PreviewDoc& k) {
                   unreached();
                   events.emplace_back(CloudEvent::Preview{k.map, std::nullopt});
                 },
                 // No answer is no refusal: the request may have reached the server
                 // before the connection failed, and may still be written. Said as
                 // unknown, and the share panel watches for it.
                 [&](const Op::InviteWrite& k) {
                   if (owner_writes.contains(k.write)) return owner_write_unanswered(k.write);
                   std::string unknown = "Couldn't confirm the invitation was sent (" + error + "). It may still arrive.";
                   events.emplace_back(CloudEvent::Notice{unknown});
                   events.emplace_back(CloudEvent::InviteFailed{k.map, k.email, std::move(unknown), true});
                 },
                 [&](const Op::AccessWrite& k) { answer_unknown(k.write); },
                 [&](const Op::LinkRoleWrite& k) { answer_unknown(k.write); },
                 // The access query ends here: a refusal waiting for it is said as it came.
                 [&](const Op::AccessCounter& k) { query_ended(k.map, k.query); },
                 [&](const Op::Members& k) { query_ended(k.map, k.query); },
                 [&](const Op::People& k) { query_ended(k.map, k.query); },
                 [&](const Op::PendingInvites& k) { query_ended(k.map, k.query); },
                 [&](const Op::LinkRole& k) { query_ended(k.map, k.query); },
                 [&](const CloudRequest auto&) { unreached(); },
                 [&](const AssetTransfer auto&) { retry_asset(op, now()); },
                 [](const SilentWhenUnreached auto&) {},
             },
             op.kind);
}

// [SECTION] Reply handlers

void Cloud::on_sign_in(const Reply& reply, const Op::SignUp* sign_up) {
  std::optional<Auth> a;
  if (reply.ok()) a = auth::parse_sign_in(reply.json(), now());
  if (!a) {
    notice = auth::sign_in_error(reply);
    return;
  }
  // The name given at sign-up is the account's name from now on: the sign-up's reply
  // carries none, and the welcome and the account button greet by it at once.
  if (sign_up && !sign_up->name.empty() && a->session.name.empty()) a->session.name = sign_up->name;
  // The session is adopted first: adopting another user's session starts a new
  // generation, and the sign-up's own follow-ups must belong to it, or their replies (the
  // sent link, a refusal) would be dropped as stale.
  signed_in_as(std::move(*a), true);
  if (sign_up) {
    if (!sign_up->name.empty())
      send(auth::update_name_request(endpoints, auth->id_token, sign_up->name), Op::Quiet{"save your name"});
    send(auth::oob_request(endpoints, auth->id_token), Op::SendLink{auth->session.email, LinkKind::Verification});
  }
}

void Cloud::on_send_link(const Op::SendLink& k, const Reply& reply) {
  if (reply.ok()) {
    link_sent = std::make_pair(k.kind, k.email);
  } else {
    notice = auth::friendly_error(reply.error());
  }
}

void Cloud::on_lookup(const Reply& reply) {
  if (!reply.ok() || !auth) return;
  if (auth::apply_lookup(auth->session, reply.json())) {
    if (keychain) keychain_writer_->store(auth::session_to_json(auth->session));
    refresh();
  }
}

void Cloud::on_refresh(const Reply& reply) {
  refreshing = false;
  if (reply.ok()) {
    if (!auth) return;
    Auth updated = *auth;
    if (auth::apply_refresh(updated, reply.json(), now())) {
      signed_in_as(std::move(updated), false);
    } else {
      retry_refresh();
    }
    return;
  }
  // A rejected refresh token ends the session; throttling (429) is only a reason to wait,
  // so it is retried like a server failure.
  if (reply.status >= 400 && reply.status <= 499 && reply.status != 429) {
    sign_out();
    notice = std::string(kSessionExpired);
  } else if (auth) {
    retry_refresh();
  }
}

void Cloud::on_share(const Op::Share& k, const Reply& reply) {
  if (!reply.ok()) return failure_notice("share the map", reply);
  list_map(k.map, "owner", k.title, static_cast<std::int64_t>(now()), "");
  events.emplace_back(CloudEvent::Shared{k.local, CloudLink{k.map, "owner"}});
}

void Cloud::on_preview(const Op::PreviewDoc& k, const Reply& reply) {
  if (!reply.ok()) {
    events.emplace_back(CloudEvent::Preview{k.map, std::nullopt});
    return;
  }
  events.emplace_back(CloudEvent::Preview{k.map, rtdb::take_doc(reply)});
}

void Cloud::on_map_list(const Reply& reply) {
  if (reply.ok()) events.emplace_back(CloudEvent::MapList{firestore::parse_list(reply.json())});
}

void Cloud::on_invite_write(const Op::InviteWrite& k, const Reply& reply) {
  if (!reply.ok()) {
    // Said where it was asked for as well: the share panel keeps the address and says why.
    failure_notice("send the invitation", reply);
    events.emplace_back(CloudEvent::InviteFailed{k.map, k.email, "Couldn't send the invitation: " + reply.error()});
    return;
  }
  events.emplace_back(CloudEvent::InviteSent{k.map, k.email});
  members(k.map);
}

// [SECTION] Document-store records

void Cloud::refresh_lists() {
  if (!auth || auth->id_token.empty()) return;
  HttpRequest r = get_request(firestore::document_url(endpoints, {"users", auth->session.uid, "maps"}) + "?pageSize=300");
  add_bearer(r, auth->id_token);
  send(std::move(r), Op::MapList{});
  read_invites();
}

void Cloud::list_map(const std::string& map, const std::string& role, const std::string& title,
                     std::int64_t modified, const std::string& owner) {
  if (!auth || auth->session.uid.empty()) return;
  HttpRequest r = firestore::patch(firestore::document_url(endpoints, {"users", auth->session.uid, "maps", map}),
                                   firestore::map_entry_document(title, role, modified, owner));
  add_bearer(r, auth->id_token);
  send(std::move(r), Op::Quiet{"update your map list"});
}

json::Value Cloud::profile() const {
  // Only a proven address is written, and said to be one: the others read a people
  // record's address as its writer's only then, and the rules take no other. Unproven,
  // the name does not fall back on the address either, which would show it as the
  // person's all the same.
  const bool proven = auth && auth->session.email_verified && !auth->session.email.empty();
  std::string name;
  if (auth) name = !auth->session.name.empty() ? auth->session.name : proven ? auth->session.email : "Signed in";
  json::Object o;
  o.insert_or_assign("color", json::Value(presence_color));
  o.insert_or_assign("email", json::Value(proven ? auth->session.email : std::string()));
  o.insert_or_assign("name", json::Value(bounded(name, kMaxNameLength)));
  if (proven) o.insert_or_assign(std::string(client::kProvenKey), json::Value(true));
  return json::Value(std::move(o));
}

}  // namespace vornalith::cloud
