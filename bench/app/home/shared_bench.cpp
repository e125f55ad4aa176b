// The maps shared with the user and the invitations on home, as the window repaints them.
//   SharedWithMe: a 1,000-document reply of the cloud map list parsed (JSON text to the
//     hub's list), then one frame of Shared with me showing its 1,000 cards; every tenth
//     map has a local copy whose thumbnail is already drawn. Goal: under 5 ms together.
//   InvitationPreviews: Home with 50 invitation cards, each showing the preview of a
//     1,000-topic map. Goal: under 4 ms a frame.
// The whole frame is measured: the UI context's frame, the sidebar and the panel, and
// ImGui's rendering of the draw lists (no GL).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "app/cloud/firestore.hpp"
#include "app/collab/collab.hpp"
#include "app/home/home.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "core/json.hpp"
#include "core/library.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/offline_hub.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'700'000'000;

// A hub signed in with a verified address whose requests go to a closed local port.
collab::Collab signed_in_hub() {
  collab::Collab hub = vornalith::testing::offline_hub();
  cloud::Auth auth;
  auth.session.uid = "u1";
  auth.session.email = "ada@example.com";
  auth.session.name = "Ada";
  auth.session.email_verified = true;
  auth.id_token = "token";
  hub.cloud.auth = std::move(auth);
  return hub;
}

std::string cloud_id(int i) { return "cloudmap" + std::to_string(100000 + i); }

void SharedWithMe(benchmark::State& bench) {
  json::Array documents;
  for (int i = 0; i < 1000; ++i) {
    json::Value doc = cloud::firestore::map_entry_document("Shared map " + std::to_string(i),
                                                           i % 3 == 0 ? "editor" : "viewer", kNow - i,
                                                           "Owner " + std::to_string(i % 17));
    doc.as_object()->insert_or_assign("name", json::Value("projects/p/databases/(default)/documents/users/u1/maps/" +
                                                          cloud_id(i)));
    documents.push_back(std::move(doc));
  }
  json::Object reply_object;
  reply_object.insert_or_assign("documents", json::Value(std::move(documents)));
  const std::string reply = json::Value(std::move(reply_object)).dump();

  Library library;
  const auto& templates = library::templates();
  for (int i = 0; i < 1000; i += 10) {
    MindMap map = templates[static_cast<std::size_t>(i / 10) % templates.size()].build(library.take_id(), kNow - i);
    map.cloud = CloudLink{cloud_id(i), "editor"};
    library.maps.push_back(std::move(map));
  }
  collab::Collab hub = signed_in_hub();
  HomeState state;
  state.section = HomeSection::SharedWithMe;
  const Palette palette = Palette::light();
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    const HomeHub view{.collab = &hub, .invites = hub.invites, .shared = hub.map_list, .previews = &hub.previews};
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, view, kNow));
  });
  hub.map_list = cloud::firestore::parse_list(json::parse(reply).value());
  h.move({700, 300});
  h.settle();
  for (int i = 0; i < 10; ++i) h.frame();  // caches warm
  for (auto _ : bench) {
    hub.map_list = cloud::firestore::parse_list(json::parse(reply).value());
    h.frame();
  }
  bench.counters["cards"] = static_cast<double>(hub.map_list.size());
}
BENCHMARK(SharedWithMe)->Unit(benchmark::kMillisecond);

void InvitationPreviews(benchmark::State& bench) {
  collab::Collab hub = signed_in_hub();
  for (int i = 0; i < 50; ++i) {
    hub.invites.push_back({.map = cloud_id(i), .role = i % 2 ? "editor" : "viewer",
                           .title = "Invited map " + std::to_string(i), .from_name = "Bo " + std::to_string(i),
                           .from_email = "bo@example.com", .at = (kNow - i * 5000) * 1000});
    hub.previews.emplace(cloud_id(i), bench::balanced_map(1000, 0, "Preview", kNow));
  }
  Library library;
  HomeState state;
  const Palette palette = Palette::light();
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    const HomeHub view{.collab = &hub, .invites = hub.invites, .shared = hub.map_list, .previews = &hub.previews};
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, view, kNow));
  });
  h.move({700, 300});
  h.settle(200);  // past the cards' entrance
  for (int i = 0; i < 10; ++i) h.frame();
  for (auto _ : bench) h.frame();
}
BENCHMARK(InvitationPreviews)->Unit(benchmark::kMillisecond);

}  // namespace
