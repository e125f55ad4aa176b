// The cloud client core: construction, the request table, the per-frame driver, the reply
// dispatch, the session lifecycle and the document-store records. See mod.hpp.
//
// Index:
// [SECTION] Construction
// [SECTION] Requests and the per-frame driver
// [SECTION] Session lifecycle
// [SECTION] Reply dispatch
// [SECTION] Document-store records
#include "app/cloud/cloud.hpp"

#include <algorithm>
#include <chrono>

#include "app/cloud/firestore.hpp"
#include "app/cloud/keychain.hpp"
#include "app/cloud/rtdb.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {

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
  Cloud c(std::move(e), Net(options.timeout), std::move(clock), std::move(options.keychain_service));
  c.presence_id = random_id(12);
  c.presence_color = std::string(config::PRESENCE_PALETTE[random_u64() % config::PRESENCE_PALETTE.size()]);
  c.keychain = keychain;
  c.device = device;
  // Without app-state storage the keychain is not touched at all, not even read.
  if (keychain) {
    if (std::optional<Session> stored = auth::load(c.keychain_service_)) {
      // Signed in from the first frame, so the user's library opens at once; the id
      // token follows with this refresh.
      c.auth = Auth{std::move(*stored), "", 0};
      c.refreshing = true;
      c.send(auth::refresh_request(c.endpoints, c.auth->session.refresh_token), Op::Refresh{});
    }
  }
  return c;
}

// [SECTION] Requests and the per-frame driver

void Cloud::send(HttpRequest request, Op op) {
  op.generation = generation_;
  const std::uint64_t id = net.send(std::move(request));
  ops.insert_or_assign(id, std::move(op));
}

void Cloud::repaint_after(double seconds) const {
  if (auto repaint = net.context()) (*repaint)(seconds);
}

std::vector<CloudEvent> Cloud::poll(const Repaint& ui) {
  net.set_context(ui);
  const double t = now();
  for (Msg& message : net.take_inbox()) {
    if (auto* reply = std::get_if<Msg::Reply>(&message.kind)) {
      const auto it = ops.find(reply->id);
      if (it == ops.end()) continue;  // withdrawn (a cancelled sign-in): dropped
      Op op = std::move(it->second);
      ops.erase(it);
      // Sent under an earlier session: it must not act on this one.
      if (op.generation != generation_) continue;
      handle(std::move(op), std::move(reply->result));
    }
    // Browser sign-in results and stream messages are handled by the browser sign-in and
    // the followed maps, which build on this core; until they are built nothing opens a
    // listener or a stream, so no such message can arrive.
  }
  if (!retries.empty()) repaint_after(kRetryQueueRepaint);
  refresh_check(t);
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
  // Another user's session: replies still in flight for the previous one are stale.
  if (auth && auth->session.uid != a.session.uid) ++generation_;
  if (keychain) auth::save(a.session, keychain_service_);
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
  cancel_sign_in();
  refresh_retry.reset();
  link_sent.reset();
  retries.clear();
  // Followed maps and the invitations watch are left here once they exist (final flush
  // and presence removal while the token is still known).
  auth.reset();
  // Replies of the old session are dropped from now on; a refresh still in flight among
  // them, so it no longer holds back the next session's refresh.
  ++generation_;
  refreshing = false;
  if (keychain) keychain::remove(keychain_service_);
  events.emplace_back(CloudEvent::SignedOut{});
}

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

// [SECTION] Reply dispatch

void Cloud::failure_notice(std::string_view phrase, const Reply& reply) {
  events.emplace_back(CloudEvent::Notice{"Couldn't " + std::string(phrase) + ": " + reply.error()});
}

void Cloud::handle(Op op, HttpResult result) {
  if (const auto* error = std::get_if<std::string>(&result)) {
    handle_transport_failure(op, *error);
    return;
  }
  const Reply& reply = std::get<Reply>(result);
  if (op.number() <= 5) {
    handle_sign_in_reply(op, reply);
  } else {
    handle_reply(op, reply);
  }
}

void Cloud::handle_transport_failure(const Op& op, const std::string& error) {
  const std::size_t kind = op.number();
  if (kind <= 3) {
    notice = std::string(kReachVornalith);
  } else if (op.is<Op::Refresh>()) {
    refreshing = false;
    retry_refresh();
  } else if (kind >= 6 && kind <= 22) {
    events.emplace_back(CloudEvent::Notice{"Couldn't reach the cloud (" + error + ")."});
    // A preview whose request failed is reported as one without entries, however it
    // failed: its requester waits for an answer and would otherwise ask again at once.
    if (const auto* preview = std::get_if<Op::PreviewDoc>(&op.kind))
      events.emplace_back(CloudEvent::Preview{preview->map, std::nullopt});
  }
  // Lookup and quiet writes fail silently; asset transfers retry with their own back-off.
}

void Cloud::handle_sign_in_reply(const Op& op, const Reply& reply) {
  const double t = now();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Op::SignIn> || std::is_same_v<K, Op::SignUp>) {
          std::optional<Auth> a;
          if (reply.ok()) a = auth::parse_sign_in(reply.json(), t);
          if (!a) {
            notice = auth::sign_in_error(reply);
            return;
          }
          if constexpr (std::is_same_v<K, Op::SignUp>) {
            if (!k.name.empty())
              send(auth::update_name_request(endpoints, a->id_token, k.name), Op::Quiet{"save your name"});
            send(auth::oob_request(endpoints, a->id_token), Op::SendLink{a->session.email, LinkKind::Verification});
          }
          signed_in_as(std::move(*a), true);
        } else if constexpr (std::is_same_v<K, Op::SendLink>) {
          if (reply.ok()) {
            link_sent = std::make_pair(k.kind, k.email);
          } else {
            notice = auth::friendly_error(reply.error());
          }
        } else if constexpr (std::is_same_v<K, Op::Lookup>) {
          if (!reply.ok() || !auth) return;
          if (auth::apply_lookup(auth->session, reply.json())) {
            if (keychain) auth::save(auth->session, keychain_service_);
            refresh();
          }
        } else if constexpr (std::is_same_v<K, Op::Refresh>) {
          refreshing = false;
          if (reply.ok()) {
            if (!auth) return;
            Auth updated = *auth;
            if (auth::apply_refresh(updated, reply.json(), t)) {
              signed_in_as(std::move(updated), false);
            } else {
              retry_refresh();
            }
            return;
          }
          // A rejected refresh token ends the session; throttling (429) is only a reason
          // to wait, so it is retried like a server failure.
          if (reply.status >= 400 && reply.status <= 499 && reply.status != 429) {
            sign_out();
            notice = std::string(kSessionExpired);
          } else if (auth) {
            retry_refresh();
          }
        }
        // Op::ProviderStart: answered by the browser sign-in, which builds on this core.
      },
      op.kind);
}

void Cloud::handle_reply(const Op& op, const Reply& reply) {
  const double t = now();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Op::Share>) {
          if (!reply.ok()) return failure_notice("share the map", reply);
          list_map(k.map, "owner", k.title, static_cast<std::int64_t>(t), "");
          events.emplace_back(CloudEvent::Shared{k.local, CloudLink{k.map, "owner"}});
        } else if constexpr (std::is_same_v<K, Op::PreviewDoc>) {
          if (!reply.ok()) {
            events.emplace_back(CloudEvent::Preview{k.map, std::nullopt});
            return;
          }
          EntryMap entries;
          rtdb::flatten("", reply.json(), entries);
          events.emplace_back(CloudEvent::Preview{k.map, std::move(entries)});
        } else if constexpr (std::is_same_v<K, Op::MapList>) {
          if (reply.ok()) events.emplace_back(CloudEvent::MapList{firestore::parse_list(reply.json())});
        } else if constexpr (std::is_same_v<K, Op::InviteWrite>) {
          if (!reply.ok()) return failure_notice("send the invitation", reply);
          events.emplace_back(CloudEvent::InviteSent{k.map, k.email});
        } else if constexpr (std::is_same_v<K, Op::AccessWrite>) {
          if (!reply.ok()) failure_notice(k.phrase, reply);
        } else if constexpr (std::is_same_v<K, Op::LinkRoleWrite>) {
          if (!reply.ok()) failure_notice("change the link setting", reply);
        } else if constexpr (std::is_same_v<K, Op::Quiet>) {
          if (!reply.ok()) failure_notice(k.phrase, reply);
        }
        // The open chain (whose last reply reports the opened map), the access query,
        // the invitations list and asset transfers are answered by the parts that send
        // them, which build on this core; the re-reads of the access list after writes
        // start there too.
      },
      op.kind);
}

// [SECTION] Document-store records

void Cloud::refresh_lists() {
  if (!auth || auth->id_token.empty()) return;
  HttpRequest r = get_request(firestore::document_url(endpoints, {"users", auth->session.uid, "maps"}) + "?pageSize=300");
  add_bearer(r, auth->id_token);
  send(std::move(r), Op::MapList{});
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
  json::Object o;
  o.insert_or_assign("color", json::Value(presence_color));
  o.insert_or_assign("email", json::Value(auth ? auth->session.email : std::string()));
  o.insert_or_assign("name", json::Value(auth ? firestore::display_name(auth->session) : std::string()));
  return json::Value(std::move(o));
}

}  // namespace vornalith::cloud
