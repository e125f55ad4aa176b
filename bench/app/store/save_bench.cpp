// Saving one large map after one topic changed, as typing into it does, at 10,000,
// 100,000 and 1,000,000 topics (a balanced map of 20-character topics), on disk with
// every write flushed:
//   SaveOnTheUiThread     the part of a save that stays on the UI thread: taking the last
//                         record's outcome, comparing the map with its last written
//                         copy, the copy handed to the writer. Goal: far under a frame
//                         (50 ms) at every size.
//   SaveOnTheWorker       the writer's part: serialising the record and putting it on
//                         stable storage, off the UI thread.
//   SaveAllInPlace        both on one thread, as a save was before the writer took the
//                         records: what a frame waited for.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/maps.hpp"
#include "app/store/store.hpp"
#include "app/store/writer.hpp"
#include "tests/support/temp_folder.hpp"

namespace vornalith::store {
namespace {

// A store folder of its own, and a library of one map already written to it.
struct Fixture {
  explicit Fixture(std::size_t topics) {
    library.push_back(bench::balanced_map(topics));
    (void)saver.save(kv, library);
  }
  // One topic's text changed, a different one each time (the one changed before keeps
  // its new text), as one key typed into a topic does.
  void edit() {
    const NodeId topic{1 + (++edits % (library[0].nodes.size() - 1))};
    if (Node* node = library[0].node_mut(topic)) node->text += "x";
  }

  testing::TempFolder folder{"save-bench"};
  Kv kv = Kv::with(Backend::Dir{folder.path() / "store"}).namespaced("dev/");
  MapSaver saver;
  std::vector<MindMap> library;
  std::uint64_t edits = 0;
};

void SaveOnTheUiThread(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  const std::unique_ptr<MapWriter> writer =
      MapWriter::on_worker(Kv::with(Backend::Dir{f.folder.path() / "store"}).namespaced("dev/"), {});
  for (auto _ : state) {
    state.PauseTiming();
    f.edit();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.saver.save(f.kv, f.library, writer.get()));
    state.PauseTiming();
    writer->wait();  // the worker's part is not the UI thread's
    state.ResumeTiming();
  }
}

void SaveOnTheWorker(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  std::uint64_t ticket = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.edit();
    RecordJob job{.map = f.library[0]};
    state.ResumeTiming();
    benchmark::DoNotOptimize(write_record(f.kv, std::move(job), ++ticket));
  }
}

void SaveAllInPlace(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.edit();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.saver.save(f.kv, f.library));
  }
}

// A fixed count of saves: each waits for the worker's write of a whole record (seconds at
// a million topics) outside the measured time, which the time-based count would repeat
// hundreds of times.
constexpr int kSaves = 12;
BENCHMARK(SaveOnTheUiThread)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(kSaves)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveOnTheWorker)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(kSaves)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveAllInPlace)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(kSaves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith::store
