// The collaboration hub's frame-facing core: the device record, the cloud client and the
// per-frame drain of its inbox.
//
// The repaint bridge: the cloud client keeps one repaint callback for its whole life and
// calls it from worker threads (a reply arrived: repaint now) and from `poll` on the UI
// thread (a retry or a token refresh is due in n seconds). A delay needs the UI clock,
// which only the UI thread knows, so the bridge keeps the repaint target and the time of
// the current frame, both set by `tick` and cleared when the hub goes; a request after
// that still wakes the UI through the weak handle, which outlives nothing.
// Threading: UI thread, except `Bridge`, whose fields are guarded by its mutex.
#include "app/collab/collab.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

#include "app/cloud/rtdb.hpp"

namespace vornalith::collab {

struct Collab::Bridge {
  std::mutex mutex;
  toolkit::RepaintHandle handle;      // Guarded by mutex.
  toolkit::Repaint* target = nullptr;  // Guarded by mutex; null once the hub is gone.
  double now = 0;                      // Guarded by mutex: the UI time of the last tick.

  void request(double delay) {
    toolkit::RepaintHandle wake;
    {
      std::lock_guard lock(mutex);
      if (delay > 0 && target) {
        target->request_at(now + delay);
        return;
      }
      wake = handle;
    }
    wake.request();
  }
};

std::optional<std::uint64_t> parse_device(std::string_view text) {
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
  std::lock_guard lock(bridge_->mutex);
  bridge_->target = nullptr;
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

std::vector<Note> Collab::tick(toolkit::Context& ctx, Library&, UnixSeconds now) {
  {
    std::lock_guard lock(bridge_->mutex);
    bridge_->handle = ctx.repaint_handle();
    bridge_->target = &ctx.repaint();
    bridge_->now = ctx.time();
  }
  std::vector<Note> notes;
  for (cloud::CloudEvent& event : cloud.poll([bridge = bridge_](double delay) { bridge->request(delay); })) {
    if (const auto* notice = event.get<cloud::CloudEvent::Notice>()) notes.emplace_back(Note::Toast{notice->text});
    if (const auto* list = event.get<cloud::CloudEvent::MapList>()) map_list = list->maps;
    if (const auto* list = event.get<cloud::CloudEvent::Invites>()) invites = list->invites;
    if (auto* preview = std::get_if<cloud::CloudEvent::Preview>(&event.kind))
      preview_arrived(preview->map, std::move(preview->entries), now, ctx.time());
    // A map asked for before a sign-in belongs to the person who asked: once they sign
    // out, the next account must neither open it nor join it through its link.
    if (event.get<cloud::CloudEvent::SignedOut>()) {
      waiting.reset();
      map_list.clear();
      invites.clear();
      previews.clear();
      preview_asked_.clear();
    }
    // The other events concern shared maps, which are handled once they exist here.
  }
  ask_previews(ctx);
  return notes;
}

bool Collab::preview_in_flight(const std::string& map) const {
  return std::any_of(cloud.ops.begin(), cloud.ops.end(), [&](const auto& entry) {
    const auto* k = std::get_if<cloud::Op::PreviewDoc>(&entry.second.kind);
    return k && k->map == map;
  });
}

void Collab::ask_previews(toolkit::Context& ctx) {
  if (!cloud.auth || cloud.auth->id_token.empty() || !cloud.auth->session.email_verified || invites.empty()) return;
  const double t = ctx.time();
  std::optional<double> next_due;
  for (const cloud::Invite& invite : invites) {
    auto [it, fresh] = preview_asked_.try_emplace(invite.map);
    PreviewAsk& ask = it->second;
    if (!fresh && !ask.failed) continue;  // asked, and answered or still waiting
    if (preview_in_flight(invite.map)) continue;
    if (!fresh && ask.due > t) {
      next_due = std::min(next_due.value_or(ask.due), ask.due);
      continue;
    }
    // A map id that is no database key would name another record; such an invitation
    // has no document to show.
    if (!cloud::rtdb::valid_key(invite.map)) {
      ask.failed = false;
      continue;
    }
    ask.failed = false;
    cloud.send(cloud::rtdb::get(cloud.endpoints, "maps/" + invite.map + "/doc", cloud.auth->id_token),
               cloud::Op::PreviewDoc{invite.map});
  }
  // An idle window draws no frames: wake it for the next retry.
  if (next_due) ctx.request_repaint_after(*next_due - t);
}

void Collab::preview_arrived(const std::string& map, std::optional<EntryMap> entries, UnixSeconds now,
                             double ui_time) {
  if (!entries) {
    // Asked again later: one failed read must not leave the card waiting all session.
    const auto it = preview_asked_.find(map);
    if (it == preview_asked_.end()) return;  // asked before a sign-out
    PreviewAsk& ask = it->second;
    ask.delay = ask.delay == 0 ? kPreviewFirstRetry : std::min(ask.delay * 2, kPreviewMaxRetry);
    ask.failed = true;
    ask.due = ui_time + ask.delay;
    return;
  }
  std::string title = "Shared map";
  for (const cloud::Invite& invite : invites)
    if (invite.map == map) {
      if (!invite.title.empty()) title = invite.title;
      break;
    }
  Replica replica(device);
  replica.load(std::move(*entries));
  const MindMap base = MindMap::create(0, std::move(title), now);
  previews.insert_or_assign(map, replica.build(base, [](std::string_view) { return AssetHandle{}; }));
}

void Collab::decline_invite(const std::string& map) {
  // Without a token the write could only be refused: the card goes, nothing is sent.
  if (cloud.auth && !cloud.auth->id_token.empty()) cloud.decline_invite(map);
  std::erase_if(invites, [&](const cloud::Invite& invite) { return invite.map == map; });
}

void Collab::set_open(const MindMap*) {
  // Following the open shared map (its document and presence streams) comes with shared maps.
}

std::optional<std::uint64_t> Collab::open_cloud(const std::vector<MindMap>& maps, const std::string& cloud_id) {
  for (const MindMap& map : maps)
    if (map.cloud && map.cloud->id == cloud_id) return map.id;
  waiting = cloud_id;
  return std::nullopt;
}

void Collab::save() {
  // No sync replica exists before shared maps do; nothing is dirty.
}

void Collab::forget_map(std::uint64_t) {
  // No sync replica is held before shared maps exist.
}

void Collab::switch_store(store::Kv store) {
  save();
  store_ = std::move(store);
}

}  // namespace vornalith::collab
