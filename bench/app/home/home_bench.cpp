// Home frames as the window repaints them, with the text and glyph caches warm.
//   HomeFrame/AllMaps: the grid of All maps over a library of 1,000 maps (the starter
//     templates in turn, each with its own title and time): 1,000 cards, a screenful
//     painted with their thumbnails, the rest only placed. Goal: under 4 ms.
//   HomeFrame/Home: the twelve newest maps.
//   HomeFrame/List: All maps as 1,000 list rows.
//   HomeFrame/Search: All maps narrowed by a search that matches a tenth of the titles.
//   HomeFrameWithMap/N: Home with one map of N topics (a balanced tree of fan-out 6 with
//     20-character topics) in the library. Goal: the same at 100,000 topics as at 10,
//     under 1 ms (its thumbnail is drawn once, not each frame).
//   HomeFirstFrameWithMap/N: the first home frame of a new UI context with one map of N
//     topics: its card shows, with a placeholder while the thumbnail is made on the worker.
//   HomeFramesUntilThumbnail/N: frames of that context every 16 ms until the thumbnail
//     shows; the longest frame. Goal: no frame above 30 ms at any size.
//   HomeFirstFrame/N: the first home frame of a new UI context over eight maps, N of which
//     hold an 8000 × 8000 PNG topic image. Goal: with the images no slower than without
//     (they decode off the UI thread). Reports the decoded-image cache's budget and the
//     peak it held once every decode finished.
//   HomeInvitationsFrame/N: Home with five invitations whose title, sender name and sender
//     address were stored N bytes long each (0: as a person writes them), read as the
//     invitations stream reads them. Goal: the same at 8 MiB as at 0 (what is read is cut
//     to the bounds the rules set), far under 50 ms.
//   InvitationsRead/N: the invitations stream's reading of those five (on its own thread,
//     not the UI's): parsing the event and cutting its texts.
//   HomeInvitationsCrowd/20000: one frame of Home in which an invitations event of 20,000
//     invitations to the user arrives (anyone who owns a map may send one, and anyone may
//     make maps): the hub takes the list made on the stream's thread, and home lays out
//     the cards in view and has previews asked for those. The hub's requests go nowhere.
//     Goal: under 16 ms, whatever the count. `/0` is the same frame with no event.
// The whole frame is measured: the UI context's frame, the sidebar and the panel, and
// ImGui's rendering of the draw lists (no GL).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "bench/support/maps.hpp"
#include "app/cloud/access.hpp"
#include "app/cloud/follow.hpp"
#include "app/home/home.hpp"
#include "app/home/internal.hpp"
#include "app/media/codec.hpp"
#include "app/media/media.hpp"
#include "app/palette.hpp"
#include "tests/app/home/hub_fixture.hpp"
#include "tests/support/harness.hpp"
#include "core/library.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'700'000'000;

Library thousand_maps() {
  Library library;
  const auto& templates = library::templates();
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const std::uint64_t id = library.take_id();
    MindMap map = templates[i % templates.size()].build(id, kNow - static_cast<UnixSeconds>(i) * 3600);
    map.set_title((i % 10 == 3 ? "Roadmap " : "Map ") + std::to_string(i));
    map.favorite = i % 7 == 0;
    library.maps.push_back(std::move(map));
  }
  return library;
}

void HomeFrame(benchmark::State& bench, HomeSection section, bool grid, std::string search) {
  Library library = thousand_maps();
  HomeState state;
  state.section = section;
  state.grid = grid;
  state.search = std::move(search);
  const Palette palette = Palette::light();
  std::optional<home::Notice> notice;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, HomeHub{}, kNow));
    home::draw_notice(ctx, palette, notice);
  });
  h.move({700, 300});  // over a card
  h.settle();
  for (int i = 0; i < 10; ++i) h.frame();  // caches warm
  for (auto _ : bench) h.frame();
}

BENCHMARK_CAPTURE(HomeFrame, AllMaps, HomeSection::AllMaps, true, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HomeFrame, Home, HomeSection::Home, true, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HomeFrame, List, HomeSection::AllMaps, false, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HomeFrame, Search, HomeSection::AllMaps, true, "roadmap")->Unit(benchmark::kMillisecond);

void HomeFrameWithMap(benchmark::State& bench) {
  Library library;
  library.maps.push_back(bench::balanced_map(static_cast<std::size_t>(bench.range(0)), library.take_id(), "Balanced map, topics", kNow));
  HomeState state;
  const Palette palette = Palette::light();
  std::optional<home::Notice> notice;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, HomeHub{}, kNow));
    home::draw_notice(ctx, palette, notice);
  });
  h.move({700, 300});
  h.settle();
  (void)home::detail::wait_for_thumbnails(h.ctx(), std::chrono::minutes(10));
  for (int i = 0; i < 10; ++i) h.frame();
  for (auto _ : bench) h.frame();
}
BENCHMARK(HomeFrameWithMap)->Arg(10)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The data of an invitations stream's first event: five invitations whose title, sender
// name and address are `size` bytes long each (a few letters when 0).
std::string invitations_event(std::size_t size) {
  const auto text = [&](char c) { return json::Value(size == 0 ? std::string("Plan ") + c : std::string(size, c)); };
  json::Object tree;
  for (int i = 0; i < 5; ++i) {
    json::Object from;
    from.insert_or_assign("email", text('e'));
    from.insert_or_assign("name", text('n'));
    json::Object invite;
    invite.insert_or_assign("at", json::Value(1'700'000'000'000 + i));
    invite.insert_or_assign("from", json::Value(std::move(from)));
    invite.insert_or_assign("role", json::Value("editor"));
    invite.insert_or_assign("title", text('t'));
    tree.insert_or_assign("map" + std::to_string(i), json::Value(std::move(invite)));
  }
  json::Object event;
  event.insert_or_assign("data", json::Value(std::move(tree)));
  event.insert_or_assign("path", json::Value("/"));
  return json::Value(std::move(event)).dump();
}

std::vector<cloud::Invite> read_invitations(const std::string& event) {
  const cloud::ReadingPtr read = cloud::client::bounded_event_reading("put", event);
  json::Value tree;
  if (auto* bounded = dynamic_cast<cloud::client::BoundedReading*>(read.get()))
    cloud::client::apply_parsed(tree, "put", std::move(bounded->value));
  return cloud::client::invites_in(tree);
}

void HomeInvitationsFrame(benchmark::State& bench) {
  const std::vector<cloud::Invite> invites = read_invitations(invitations_event(static_cast<std::size_t>(bench.range(0))));
  Library library;
  HomeState state;
  HomeHub hub;
  hub.invites = invites;
  const Palette palette = Palette::light();
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, hub, kNow));
  });
  h.move({700, 300});  // over a card
  h.settle();
  for (int i = 0; i < 10; ++i) h.frame();
  for (auto _ : bench) h.frame();
}
BENCHMARK(HomeInvitationsFrame)->Arg(0)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void InvitationsRead(benchmark::State& bench) {
  const std::string event = invitations_event(static_cast<std::size_t>(bench.range(0)));
  for (auto _ : bench) benchmark::DoNotOptimize(read_invitations(event));
}
BENCHMARK(InvitationsRead)->Arg(0)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void HomeInvitationsCrowd(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  const int arrive = static_cast<int>(bench.range(1));
  json::Object all;
  for (int i = 0; i < count; ++i) {
    json::Object from;
    from.insert_or_assign("name", json::Value("Mal"));
    from.insert_or_assign("email", json::Value("mal@example.com"));
    json::Object invite;
    invite.insert_or_assign("role", json::Value("editor"));
    invite.insert_or_assign("title", json::Value("Plan number " + std::to_string(i)));
    invite.insert_or_assign("from", json::Value(std::move(from)));
    invite.insert_or_assign("at", json::Value(1'700'000'000'000LL + i));
    all.insert_or_assign("map" + std::to_string(i), json::Value(std::move(invite)));
  }
  json::Object event;
  event.insert_or_assign("path", json::Value("/"));
  event.insert_or_assign("data", json::Value(std::move(all)));
  const cloud::ReadingPtr read = cloud::client::invites_stream_reader()("put", json::Value(std::move(event)).dump());
  const std::vector<cloud::Invite> made = dynamic_cast<cloud::client::InvitesReading&>(*read).list;
  collab::Collab hub = testing::signed_in_hub("ada@example.com", true, true);
  hub.invites = made;
  Library library;
  HomeState state;
  const Palette palette = Palette::light();
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    (void)hub.tick(ctx, library, kNow);
    const HomeHub view{.collab = &hub, .invites = hub.invites, .shared = hub.map_list, .previews = &hub.previews};
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, view, kNow));
  });
  h.move({700, 300});  // over a card
  for (int i = 0; i < 10; ++i) h.frame();
  for (auto _ : bench) {
    if (arrive) {
      bench.PauseTiming();
      std::vector<cloud::Invite> list = made;  // as the stream's thread hands it over
      hub.cloud.events.emplace_back(cloud::CloudEvent::Invites{std::move(list)});
      bench.ResumeTiming();
    }
    h.frame();
  }
}
BENCHMARK(HomeInvitationsCrowd)->ArgNames({"invites", "event"})->Args({20'000, 1})->Args({20'000, 0})->Unit(benchmark::kMillisecond);

// A new UI context whose frames draw home from a fresh state: its first frame makes
// every card's thumbnail, or hands it to the worker.
std::unique_ptr<toolkit::testing::Harness> fresh_home(HomeState& state, const Palette& palette, Library& library) {
  state = HomeState{};
  return std::make_unique<toolkit::testing::Harness>([&state, &palette, &library](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, HomeHub{}, kNow));
  });
}

// The first home frame with one large map: its card's thumbnail is not made yet. The
// worker's job goes on after the context is gone; its result is dropped.
void HomeFirstFrameWithMap(benchmark::State& bench) {
  const Palette palette = Palette::light();
  Library library;
  library.maps.push_back(
      bench::balanced_map(static_cast<std::size_t>(bench.range(0)), library.take_id(), "Balanced map, topics", kNow));
  HomeState state;
  std::unique_ptr<toolkit::testing::Harness> h;
  for (auto _ : bench) {
    bench.PauseTiming();
    h = fresh_home(state, palette, library);
    bench.ResumeTiming();
    h->frame();
    bench.PauseTiming();
    h.reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(HomeFirstFrameWithMap)->Arg(10)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Home frames of a new UI context with one large map, one every 16 ms as a window
// repaints while something is on its way, until the card shows the map's thumbnail. The
// benchmark's time is the longest frame; `ready_ms` is when the thumbnail showed after
// the first frame began, `frames` how many frames that took.
void HomeFramesUntilThumbnail(benchmark::State& bench) {
  using Clock = std::chrono::steady_clock;
  const Palette palette = Palette::light();
  Library library;
  library.maps.push_back(
      bench::balanced_map(static_cast<std::size_t>(bench.range(0)), library.take_id(), "Balanced map, topics", kNow));
  const std::string name = "thumbnail-" + std::to_string(library.maps.front().id);
  HomeState state;
  double ready = 0;
  double frames = 0;
  for (auto _ : bench) {
    std::unique_ptr<toolkit::testing::Harness> h = fresh_home(state, palette, library);
    double longest = 0;
    const Clock::time_point start = Clock::now();
    int n = 0;
    for (; n < 100'000; ++n) {
      const Clock::time_point begin = Clock::now();
      h->frame();
      const Clock::time_point end = Clock::now();
      longest = std::max(longest, std::chrono::duration<double>(end - begin).count());
      if (h->textures().find(name) != nullptr) break;
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(16));
    }
    ready += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    frames += n + 1;
    bench.SetIterationTime(longest);
  }
  bench.counters["ready_ms"] = ready / static_cast<double>(bench.iterations());
  bench.counters["frames"] = frames / static_cast<double>(bench.iterations());
}
BENCHMARK(HomeFramesUntilThumbnail)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// An 8000 × 8000 RGB gradient as a PNG (about 200 KB).
const std::vector<std::uint8_t>& big_png() {
  static const std::vector<std::uint8_t> bytes = [] {
    constexpr std::uint32_t kSide = 8000;
    image_codec::Image image{kSide, kSide, image_codec::ColorType::Rgb, 8, {}};
    image.samples.resize(std::size_t{kSide} * kSide * 3);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      std::uint8_t* row = image.samples.data() + std::size_t{y} * kSide * 3;
      for (std::uint32_t x = 0; x < kSide; ++x) {
        row[x * 3] = static_cast<std::uint8_t>(x >> 5);
        row[x * 3 + 1] = static_cast<std::uint8_t>(y >> 5);
        row[x * 3 + 2] = 128;
      }
    }
    return image_codec::encode_png(image).bytes.value();
  }();
  return bytes;
}

Library eight_maps(int with_images) {
  Library library;
  for (int i = 0; i < 8; ++i) {
    MindMap map = MindMap::create(library.take_id(), "Photo map " + std::to_string(i), kNow - i);
    const NodeId topic = *map.insert_child(map.root, std::nullopt, "Picture");
    if (i < with_images) {
      const AssetId asset = map.add_asset(Asset{"big.png", "image/png", big_png()});
      map.node_mut(topic)->image = TopicImage{asset, 8000, 8000, ImageSize::Medium, std::nullopt};
    }
    library.maps.push_back(std::move(map));
  }
  return library;
}

void HomeFirstFrame(benchmark::State& bench) {
  const int images = static_cast<int>(bench.range(0));
  if (images > 0) (void)big_png();
  const Palette palette = Palette::light();
  // Made and dropped outside the timing: only the first frame is measured.
  Library library;
  HomeState state;
  std::unique_ptr<toolkit::testing::Harness> h;
  for (auto _ : bench) {
    bench.PauseTiming();
    library = eight_maps(images);
    h = fresh_home(state, palette, library);
    bench.ResumeTiming();
    h->frame();
    bench.PauseTiming();
    // Every decode finished, what the cache holds at most.
    const std::shared_ptr<media::Cache> cache = media::cache(h->ctx());
    (void)cache->wait_for_decodes(std::chrono::minutes(10));
    const media::Cache::Stats stats = cache->stats();
    bench.counters["budget_MB"] = static_cast<double>(stats.budget) / (1024 * 1024);
    bench.counters["peak_MB"] = static_cast<double>(stats.peak) / (1024 * 1024);
    bench.counters["decoded"] = static_cast<double>(stats.decoded_background + stats.decoded_here);
    h.reset();
    library = Library{};
    bench.ResumeTiming();
  }
}
BENCHMARK(HomeFirstFrame)->Arg(0)->Arg(8)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
