// Commands on branches too large to make in a frame: deleting branches, duplicating one,
// copying one (or cutting it: a copy, then a deletion), copying one as outline text,
// folding or unfolding all of one, and sorting a topic's children. When the branches they
// touch hold more than `kBranchAtOnceTopics` topics in all (a sort: when the topic has
// more children than that), they are made on a worker the editor owns, from a copy of
// the map as it was at the key (the copy shares the topic table's chunks: a few
// reference counts). Each reads every topic of its branch (a deletion to
// gather what goes, a duplicate and a copy to copy it, a copy to write its text too; a
// sort every child's text), which at a third of a million topics took the frame of the
// key far past what a frame affords.
//
// Until the job lands, keys and presses wait for the frame after it, in order, as for
// every change under way (`Editor::change_under_way`: a Ctrl+V after a Ctrl+C pastes what
// that copied, a Ctrl+Z undoes the job), and the frames go on showing the map as it is. The frame that
// finds the worker ended and the map still equal to the copy takes the result in the
// map's place as one undo step (O(chunks)), puts a copied branch (or text) on the
// clipboard and says so; one that finds the map changed meanwhile (another person's
// edit, a panel's) hands the job back to the worker with the map as it is now (a copy alone, which changes
// nothing, lands as made). A command asked while one is under way (by a call from outside
// the frame: keys and presses wait) joins it as its next step. A close or a way out of the map waits for it, as for a
// paste on its way, until a frame has taken it; where no frame follows (a window gone
// from under the app) it is made in place. Whoever takes it, what it copied reaches the
// clipboard.
//
// Threading: UI thread only, but for `MakeBranchSteps`, which the worker runs on its copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/editor/actions.hpp"
#include "app/toolkit/job.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

// Branches of up to this many topics in all are deleted, duplicated or copied in the
// frame of the key (about a millisecond at this size).
inline constexpr std::size_t kBranchAtOnceTopics = 10'000;

// Whether the branches under `tops` hold more than `limit` topics in all; the count
// stops there, so it costs at most `limit` lookups (a damaged map's loop too).
[[nodiscard]] bool more_topics_than(const MindMap& map, std::span<const NodeId> tops, std::size_t limit);

// What a deletion of the topic `id` selects once it went, the first of them still there:
// its next sibling, else the one before, else its parent.
[[nodiscard]] std::vector<NodeId> selected_after_removal(const MindMap& map, NodeId id);

// Copies the branch of `id` in just after it among its parent's children: the copy's
// top; none for a topic without a parent or not in `map`.
std::optional<NodeId> duplicate_branch(MindMap& map, NodeId id);

// One command of a job: the branches `tops` removed, or the branch `tops[0]` duplicated
// beside itself, or copied (`cut`: as the first half of a cut, said "Cut" once done), or
// copied as outline text alone (said `said` once on the clipboard), or every topic of it
// folded or unfolded (`folded`; "Collapse all", "Expand all"), or the children of
// `tops[0]` sorted by their text (`descending`: Z-A).
struct BranchStep {
  enum class Kind : std::uint8_t { Remove, Duplicate, Copy, CopyText, Fold, Sort };
  Kind kind = Kind::Remove;
  std::vector<NodeId> tops;
  bool cut = false;
  bool folded = false;
  bool descending = false;
  std::string said;
};

// Folds (or unfolds) every topic with children in the branch of `top` but the map's root;
// unfolding unfolds `top` itself too. False when nothing changed.
bool fold_below(MindMap& map, NodeId top, bool folded);

// Sorts the children of `id` by their text in lower case (code point order; equal texts
// keep their order), A-Z or Z-A. False when the order was already so.
bool sort_children(MindMap& map, NodeId id, bool descending);

// What a job made: the map after its steps, the top of the last copy a duplicate made,
// what the last copy copied, and the text the last text copy wrote.
struct BranchResult {
  MindMap map;
  bool changed = false;  // a step changed the map
  std::optional<NodeId> duplicate;
  std::optional<Clip> clip;
  std::shared_ptr<const std::string> text;
};

// Makes `steps` in order on `out.map`; on the worker, or in place at exit. Tests hold it
// at a gate.
using MakeBranchSteps =
    std::function<void(BranchResult& out, std::span<const BranchStep> steps, const std::atomic<bool>& cancelled)>;
void make_branch_steps(BranchResult& out, std::span<const BranchStep> steps, const std::atomic<bool>& cancelled);

// A job under way: the map it started from, its steps, and the topics to select once a
// deletion landed (the first that is still there; none when none is).
struct BranchJob {
  std::unique_ptr<toolkit::Job<std::shared_ptr<BranchResult>>> job;
  MindMap base;
  std::vector<BranchStep> steps;
  std::vector<NodeId> select_after;
};

// The job under way, and those given up (a later command joined them) whose workers
// have not ended yet: forgotten once ended, so that no frame waits for one.
struct BranchJobs {
  std::optional<BranchJob> under_way;
  std::vector<std::unique_ptr<toolkit::Job<std::shared_ptr<BranchResult>>>> stopping;
  MakeBranchSteps make = make_branch_steps;
};

}  // namespace vornalith::editor
