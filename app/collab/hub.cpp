// The hub's construction and what the screens read: the device record, the cloud client
// and its repaint bridge, the account, declined invitations and short names.
//
// The repaint bridge: the cloud client keeps one repaint callback for its whole life and
// calls it from worker threads (a reply arrived: repaint now) and from `poll` on the UI
// thread (a retry or a token refresh is due in n seconds). A delay needs the UI clock,
// which only the UI thread knows, so the bridge keeps the repaint target and the time of
// the current frame, both set by `tick` and cleared when the hub goes; a request after
// that still wakes the UI through the weak handle, which outlives nothing.
// Threading: UI thread, except `Bridge`, whose fields are guarded by its mutex.
#include "app/collab/collab.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

#include "app/collab/internal.hpp"
#include "core/unicode.hpp"

namespace vornalith::collab {


std::optional<std::uint64_t> parse_device(std::string_view text) {
  text = unicode::trim(text);
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > kMaxDevice) return std::nullopt;
  return value;
}

std::uint64_t device_number(const store::Kv& base) {
  if (const auto bytes = base.get("device")) {
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (const auto device = parse_device(text)) return *device;
  }
  const std::uint64_t device = 1 + cloud::random_u64() % kMaxDevice;
  (void)base.put("device", std::to_string(device));
  return device;
}

Collab::Collab(cloud::Cloud c, std::uint64_t d, store::Kv s)
    : cloud(std::move(c)), device(d), store_(std::move(s)), bridge_(std::make_shared<Bridge>()) {}

Collab Collab::create(const store::Kv& base, bool keychain, cloud::CloudOptions options) {
  const std::uint64_t device = device_number(base);
  cloud::Cloud client = cloud::Cloud::create(keychain, device, std::move(options));
  return Collab(std::move(client), device, store::Kv::with(store::Backend::Memory{}));
}

Collab::~Collab() {
  if (!bridge_) return;  // moved from
  {
    std::lock_guard lock(bridge_->mutex);
    bridge_->target = nullptr;
  }
  // Large documents this hub let go are freed apart; that thread ends with the hub.
  detail::join_freeing();
}

std::optional<Account> Collab::account() const {
  if (!cloud.auth) return std::nullopt;
  const cloud::Session& session = cloud.auth->session;
  return Account{.name = session.name,
                 .email = session.email,
                 .color = cloud.presence_color,
                 .email_verified = session.email_verified,
                 .connecting = cloud.auth->id_token.empty()};
}

void Collab::bridge_update(toolkit::Context& ctx) {
  std::lock_guard lock(bridge_->mutex);
  bridge_->handle = ctx.repaint_handle();
  bridge_->target = &ctx.repaint();
  bridge_->now = ctx.time();
}

cloud::Repaint Collab::repaint_callback() const {
  return [bridge = bridge_](double delay) { bridge->request(delay); };
}

void Collab::decline_invite(const std::string& map) {
  // Without a token the write could only be refused: the card goes, nothing is sent.
  if (cloud.auth && !cloud.auth->id_token.empty()) cloud.decline_invite(map);
  std::erase_if(invites, [&](const cloud::Invite& invite) { return invite.map == map; });
}

std::string first_name(std::string_view name) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t next = pos;
    if (!unicode::is_white_space(unicode::decode_next(name, next))) break;
    pos = next;
  }
  std::size_t end = pos;
  while (end < name.size()) {
    std::size_t next = end;
    const char32_t c = unicode::decode_next(name, next);
    if (unicode::is_white_space(c) || c == U'@') break;
    end = next;
  }
  const std::string_view word = name.substr(pos, end - pos);
  if (word.empty()) return "Someone";
  std::size_t first = 0;
  (void)unicode::decode_next(word, first);
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(first)))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper + std::string(word.substr(first));
}

std::optional<std::string> here_color(const Collab& hub, const std::string& map, const std::string& uid) {
  const auto people = hub.people_here.find(map);
  const auto records = hub.peers.find(map);
  if (people == hub.people_here.end() || records == hub.peers.end()) return std::nullopt;
  const auto keys = people->second.find(uid);
  if (keys == people->second.end() || keys->second.empty()) return std::nullopt;
  const auto record = records->second.find(*keys->second.rbegin());
  if (record == records->second.end()) return std::nullopt;  // cannot happen: kept together
  return record->second.color;
}

std::map<std::string, std::string> arrivals(const std::map<std::string, cloud::Peer>& peers,
                                            const std::optional<std::string>& me) {
  std::map<std::string, std::string> out;
  for (const auto& [key, peer] : peers) {
    if (me && peer.uid == *me) continue;
    out.insert_or_assign(peer.uid, first_name(peer.name));
  }
  return out;
}

}  // namespace vornalith::collab
