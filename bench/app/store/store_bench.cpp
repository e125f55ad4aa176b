// The local store on a library of 1,000 maps of 100 topics, each map with one image
// (every tenth image shared with another map): the first save, a save after one map
// changed (its text only, or a new image too), and loading every map back.
// Goals, on disk with every write flushed: a save with one changed map under 5 ms (it
// writes that map's record and its new blob, nothing else), loading 1,000 maps under
// 300 ms. The memory backend shows the part that is not the disk, and a save in which
// nothing changed the part that is neither disk nor serialisation.
// Single large values: reading a 26 MB record from a warm file (the file's size is taken
// first and read once), and the saver remembering a loaded 50,000-topic map.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/maps.hpp"
#include "app/store/store.hpp"

namespace vornalith::store {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaps = 1000;
constexpr int kTopics = 100;

Bytes image_bytes(std::uint64_t seed) {
  Bytes bytes(4096);
  std::mt19937_64 random(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

MindMap make_map(std::uint64_t id) {
  MindMap map = MindMap::create(id, "Map number " + std::to_string(id), 1'700'000'000);
  NodeId parent = map.root;
  for (int i = 1; i < kTopics; ++i) {
    NodeId child = *map.insert_child(parent, std::nullopt,
                                     "Topic " + std::to_string(i) + " of map " + std::to_string(id));
    if (i % 8 == 0) parent = child;
  }
  const std::uint64_t image = id % 10 == 0 ? id - 1 : id;  // every tenth map shares an image
  const AssetId asset = map.add_asset(Asset{"photo.png", "image/png", image_bytes(image)});
  map.node_mut(map.root)->image = TopicImage{asset, 64, 64};
  return map;
}

const std::vector<MindMap>& library() {
  static const std::vector<MindMap> maps = [] {
    std::vector<MindMap> out;
    for (std::uint64_t id = 1; id <= kMaps; ++id) out.push_back(make_map(id));
    return out;
  }();
  return maps;
}

fs::path bench_dir(const char* name) {
  return fs::temp_directory_path() /
         ("vornalith-store-bench-" + std::to_string(::getpid()) + "-" + name);
}

Kv fresh_store(bool on_disk, const fs::path& dir) {
  fs::remove_all(dir);
  return on_disk ? Kv::with(Backend::Dir{dir}) : Kv::with(Backend::Memory{});
}

void BM_FirstSave(benchmark::State& state) {
  const bool on_disk = state.range(0) != 0;
  const fs::path dir = bench_dir("first");
  for (auto _ : state) {
    state.PauseTiming();
    Kv kv = fresh_store(on_disk, dir);
    MapSaver saver;
    state.ResumeTiming();
    if (!saver.save(kv, library()).complete) state.SkipWithError("save failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_FirstSave)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Edits one map per iteration (a different map each time) and saves the library.
// range(1): 0 = the map's text changes, 1 = it also gets a new image.
void BM_SaveOneChanged(benchmark::State& state) {
  const bool on_disk = state.range(0) != 0;
  const bool new_image = state.range(1) != 0;
  const fs::path dir = bench_dir("one");
  Kv kv = fresh_store(on_disk, dir);
  std::vector<MindMap> maps = library();
  MapSaver saver;
  if (!saver.save(kv, maps).complete) state.SkipWithError("save failed");
  std::uint64_t edit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MindMap& map = maps[edit % kMaps];
    map.set_title("Edited " + std::to_string(edit));
    if (new_image) {
      const AssetId asset = map.add_asset(Asset{"new.png", "image/png", image_bytes(1'000'000 + edit)});
      map.node_mut(map.root)->image = TopicImage{asset, 64, 64};
      map.gc_assets();
    }
    ++edit;
    const std::size_t blobs_before = kv.keys("asset").size();
    state.ResumeTiming();
    if (!saver.save(kv, maps).complete) state.SkipWithError("save failed");
    state.PauseTiming();
    if (kv.keys("asset").size() != blobs_before + (new_image ? 1 : 0))
      state.SkipWithError("the save wrote other blobs than the new one");
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveOneChanged)
    ->ArgNames({"disk", "image"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// A save in which nothing changed: the cost of comparing every map with its last written
// copy, which every save pays whatever it writes.
void BM_SaveNothingChanged(benchmark::State& state) {
  Kv kv = Kv::with(Backend::Memory{});
  MapSaver saver;
  if (!saver.save(kv, library()).complete) state.SkipWithError("save failed");
  for (auto _ : state) {
    SaveResult result = saver.save(kv, library());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SaveNothingChanged)->Unit(benchmark::kMillisecond);

void BM_LoadAll(benchmark::State& state) {
  const bool on_disk = state.range(0) != 0;
  const fs::path dir = bench_dir("load");
  Kv kv = fresh_store(on_disk, dir);
  MapSaver saver;
  if (!saver.save(kv, library()).complete) state.SkipWithError("save failed");
  for (auto _ : state) {
    // A fresh handle per load, as at start-up or a namespace switch.
    Kv again = kv.namespaced("");
    std::vector<MindMap> maps = load_maps(again);
    if (maps.size() != kMaps) state.SkipWithError("maps went missing");
    benchmark::DoNotOptimize(maps);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadAll)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One 26 MB value read back from a file the page cache holds: the cost of the read
// itself, without the disk.
void BM_ReadLargeRecord(benchmark::State& state) {
  const fs::path dir = bench_dir("large");
  Kv kv = fresh_store(true, dir);
  Bytes value(26u << 20);
  std::mt19937_64 random(7);
  for (auto& b : value) b = static_cast<std::uint8_t>('a' + random() % 26);
  if (!kv.put("map/1", value)) state.SkipWithError("write failed");
  for (auto _ : state) {
    ReadResult read = kv.read("map/1");
    if (read.bytes.size() != value.size()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadLargeRecord)->Unit(benchmark::kMillisecond);

// The saver taking the maps a namespace load delivered: one 50,000-topic map.
void BM_RememberLargeMap(benchmark::State& state) {
  const std::vector<MindMap> maps = {bench::balanced_map(50'000, 1, "Large map", 1'700'000'000)};
  for (auto _ : state) {
    MapSaver saver;
    saver.remember(maps);
    benchmark::DoNotOptimize(saver);
  }
}
BENCHMARK(BM_RememberLargeMap)->Unit(benchmark::kMicrosecond);

// The first save after loading that 50,000-topic map: nothing changed, so the cost is
// telling so (comparing with what was remembered).
void BM_SaveAfterRememberLargeMap(benchmark::State& state) {
  const std::vector<MindMap> maps = {bench::balanced_map(50'000, 1, "Large map", 1'700'000'000)};
  Kv kv = Kv::with(Backend::Memory{});
  MapSaver saver;
  saver.remember(maps);
  for (auto _ : state) {
    SaveResult result = saver.save(kv, maps);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SaveAfterRememberLargeMap)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vornalith::store
