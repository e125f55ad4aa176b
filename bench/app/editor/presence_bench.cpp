// Presence and the share panel on the 10,000-topic bench map, on one core:
//   PresencePaint: one paint of 20 participants (named pointers, rings on 20 topics),
//     20 glows and 20 ghosts over the map's layout, shapes recorded. Goal: under 0.2 ms.
//   EditorFrame/share_open vs /share_closed: a whole editor frame with the share panel
//     open on a shared map with 50 members and 20 pending invitations, and the same
//     frame with the panel closed; the panel's cost is the difference. Goal: under 0.5 ms.
//   EditorFrame/share_open_15000_linked: the panel open with 15,000 more members who
//     joined by the link (no address proven): the rows in view alone are laid out. Goal:
//     under 1 ms more than share_open.
#include <benchmark/benchmark.h>

#include <string>

#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/presence.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/offline_hub.hpp"

namespace {

using namespace vornalith;

std::string hex(int i) {
  static const char* kColors[] = {"#E8553E", "#F2A33A", "#2BB673", "#14A3C7", "#4C6EF5"};
  return kColors[i % 5];
}

struct Bench {
  explicit Bench(bool with_hub = false)
      : map(bench::balanced_map(10'000)),
        hub(vornalith::testing::offline_hub()),
        editor(editor::Editor::create(map.id, map.root)),
        h([this, with_hub](toolkit::Context& ctx) {
            toolkit::testing::RootWindow root;
            benchmark::DoNotOptimize(
                editor.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, with_hub ? &hub : nullptr));
          },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.settle();
  }

  MindMap map;
  collab::Collab hub;
  editor::Editor editor;
  Palette palette = Palette::light();
  toolkit::testing::Harness h;
};

void PresencePaint(benchmark::State& state) {
  Bench b;
  const render::MapLayout& layout = b.editor.canvas().layout();
  editor::presence::State s;
  std::vector<NodeId> ids;
  for (const auto& [id, box] : layout.boxes) {
    ids.push_back(id);
    if (ids.size() == 60) break;
  }
  for (int i = 0; i < 20; ++i) {
    cloud::Peer p;
    p.name = "Participant " + std::to_string(i);
    p.color = hex(i);
    const LayoutBox& box = layout.boxes.at(ids[static_cast<std::size_t>(i)]);
    p.x = box.x + 3;
    p.y = box.y + 3;
    p.selected = ids[static_cast<std::size_t>(i)];
    s.peers["k" + std::to_string(i)] = p;
    s.glows[ids[static_cast<std::size_t>(20 + i)]] = editor::presence::Glow{0.5, editor::presence::color(hex(i))};
    s.ghosts[NodeId{1'000'000u + static_cast<std::uint64_t>(i)}] =
        editor::presence::Ghost{"A removed topic", layout.boxes.at(ids[static_cast<std::size_t>(40 + i)]), 0.5};
  }
  const toolkit::Rect canvas{{0, 0}, {1280, 820}};
  const render::View view{{640, 410}, 1};
  for (auto _ : state)
    benchmark::DoNotOptimize(editor::presence::paint(s, render::Ui(b.h.ctx()), canvas, layout, view, b.palette, 0.6,
                                                     1.0 / 60, false));
}
BENCHMARK(PresencePaint)->Unit(benchmark::kMillisecond);

void EditorFrame(benchmark::State& state, bool open, int linked) {
  Bench b(true);
  cloud::Auth auth;
  auth.session.uid = "u0";
  auth.session.email = "owner@example.com";
  auth.session.name = "Owner";
  auth.id_token = "token";
  b.hub.cloud.auth = auth;
  b.map.cloud = CloudLink{"bench-map", "owner"};
  collab::Access access;
  std::vector<cloud::Member> members;
  for (int i = 0; i < 50; ++i)
    members.push_back({"u" + std::to_string(i), i == 0 ? "owner" : "editor", "Member " + std::to_string(i),
                              "member" + std::to_string(i) + "@example.com", hex(i)});
  for (int i = 0; i < linked; ++i)
    members.push_back({"l" + std::to_string(i), "viewer", "Guest " + std::to_string(i), "", hex(i)});
  access.members = std::make_shared<const cloud::PeopleList>(cloud::people::make(std::move(members), "u0"));
  for (int i = 0; i < 20; ++i)
    access.pending.push_back({"p" + std::to_string(i), "pending" + std::to_string(i) + "@example.com", "viewer", 1});
  access.link_role = "none";
  b.hub.access["bench-map"] = access;
  b.editor.share.open = open;
  b.editor.share.members_asked_at = 1e12;  // no reads while measuring
  b.h.settle();
  for (auto _ : state) b.h.frame();
}
BENCHMARK_CAPTURE(EditorFrame, share_open, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EditorFrame, share_closed, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EditorFrame, share_open_15000_linked, true, 15'000)->Unit(benchmark::kMillisecond);

}  // namespace
