// A version book on a store folder of its own, over one large map (a balanced map of
// 20-character topics) with a first version already recorded: what the version
// benchmarks time one more version of, after one topic changed.
// Threading: the benchmark's thread, but for the book's worker once the benchmark gives
// it one (`use_worker` with `own()`).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/store/store.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/temp_folder.hpp"

namespace vornalith::bench {

// The time the versions are taken at.
inline constexpr UnixSeconds kVersionTime = 1'700'000'000;

struct VersionBookFixture {
  // The folder is named after `tag`.
  VersionBookFixture(std::size_t topics, std::string_view tag) : folder(tag), map(balanced_map(topics)) {
    (void)book.save(map, VersionKind::Auto, std::nullopt, kVersionTime);
  }
  VersionBookFixture(const VersionBookFixture&) = delete;
  VersionBookFixture& operator=(const VersionBookFixture&) = delete;

  // One topic's text changed, a different one each time, as one key typed into it does.
  void edit() {
    const NodeId topic{1 + (++edits % (map.nodes.size() - 1))};
    if (Node* node = map.node_mut(topic)) node->text += "x";
  }
  // A handle over the same store that nothing else uses: the book's worker's.
  store::Kv own() const {
    return store::Kv::with(store::Backend::Dir{folder.path() / "store"}).namespaced("dev/");
  }

  // The benchmark loop of a version taken off the UI thread: an edit, then the version of
  // `kind` named `label` handed to the book's worker, timed; the worker's part and the
  // landing are not the UI thread's and are waited for outside the measured time.
  void time_save_later(benchmark::State& state, VersionKind kind, const std::optional<std::string>& label) {
    for (auto _ : state) {
      state.PauseTiming();
      edit();
      state.ResumeTiming();
      (void)book.save_later(map, kind, label, kVersionTime);
      state.PauseTiming();
      book.finish();
      state.ResumeTiming();
    }
  }

  testing::TempFolder folder;
  store::Kv kv = store::Kv::with(store::Backend::Dir{folder.path() / "store"}).namespaced("dev/");
  store::VersionBook book{kv};
  MindMap map;
  std::uint64_t edits = 0;
};

}  // namespace vornalith::bench
