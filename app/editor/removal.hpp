// Deleting branches too large to remove in a frame. A deletion whose branches hold more
// than `kRemoveAtOnceTopics` topics in all is made on a worker the editor owns, from a
// copy of the map as it was at the key (the copy shares the topic table's chunks: a few
// reference counts). Removing a branch reads every topic in it, which at a sixth of a
// million topics took the frame of the key past what a frame affords.
//
// Until the removal lands, the editor takes no key and no press on the canvas (keys wait
// for the frame after it, in order, as they wait for a large layout), and the frames go
// on showing the map as it is. The frame that finds the worker ended and the map still
// equal to the copy takes the result in the map's place as one undo step (O(chunks));
// one that finds it changed meanwhile (another person's edit, a panel's) hands the
// removal back to the worker with the map as it is now. A close or a way out of the map
// waits for it, as for a paste on its way; at exit it is made in place.
//
// Threading: UI thread only, but for `RemoveBranches`, which the worker runs on its copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/editor/job.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

// Branches of up to this many topics in all are removed in the frame of the key (about
// a millisecond at this size).
inline constexpr std::size_t kRemoveAtOnceTopics = 10'000;

// Whether the branches under `tops` hold more than `limit` topics in all; the count
// stops there, so it costs at most `limit` lookups (a damaged map's loop too).
[[nodiscard]] bool more_topics_than(const MindMap& map, std::span<const NodeId> tops, std::size_t limit);

// Removes each of `tops` with its branch from `map`; on the worker, or in the frame when
// it has to be made at once. Tests hold it at a gate.
using RemoveBranches = std::function<void(MindMap& map, std::span<const NodeId> tops, const std::atomic<bool>& cancelled)>;
void remove_branches(MindMap& map, std::span<const NodeId> tops, const std::atomic<bool>& cancelled);

// A removal under way: the map it started from, what it removes, and the topics to
// select once it landed (the first that is still there; none when none is).
struct RemovalBuild {
  std::unique_ptr<Job<std::shared_ptr<MindMap>>> job;
  MindMap base;
  std::vector<NodeId> tops;
  std::vector<NodeId> select_after;
};

// The removal under way, and those given up (a later deletion joined them) whose
// workers have not ended yet: forgotten once ended, so that no frame waits for one.
struct Removals {
  std::optional<RemovalBuild> under_way;
  std::vector<std::unique_ptr<Job<std::shared_ptr<MindMap>>>> stopping;
  RemoveBranches remove = remove_branches;
};

}  // namespace vornalith::editor
