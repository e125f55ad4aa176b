// The editor's commands on topics: add a child or a sibling, duplicate a branch, delete
// what is selected, move the selection with the arrow keys, sort children (many of them
// on the worker), fold or unfold a branch (all of a large one on the worker), and set a
// topic's link.
//
// Every change goes through the edit pattern, so each command leaves at most one undo
// step and a command that changes nothing leaves none. Apart from deleting a
// multi-selection, the commands act on the primary selection alone and leave `extra` as
// it is. None shows a toast: a refused command (deleting the root, duplicating a floating
// topic) is silent.
// Threading: UI thread only.
//
// Index
//   [SECTION] Adding topics
//   [SECTION] Duplicating and deleting
//   [SECTION] Moving the selection
//   [SECTION] Sorting, folding, links
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/editor/editor.hpp"
#include "core/library.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace {

// The topic's position among its parent's children; none when it is parentless or not
// listed there.
std::optional<std::size_t> position_in_parent(const MindMap& map, NodeId id) {
  const std::optional<NodeId> parent = map.parent(id);
  if (!parent) return std::nullopt;
  const std::span<const NodeId> siblings = map.children(*parent);
  const auto it = std::find(siblings.begin(), siblings.end(), id);
  if (it == siblings.end()) return std::nullopt;
  return static_cast<std::size_t>(it - siblings.begin());
}

}  // namespace

// [SECTION] Adding topics

void Editor::add_child(Edits& edits) {
  // A running edit is finished first, so its text is its own undo step and its topic,
  // when it was left empty, goes before the new one is made.
  if (interaction.editing) commit_editing(edits);
  if (!selection.primary) return;
  const NodeId parent = *selection.primary;
  const std::optional<NodeId> added =
      edits.edit([&](MindMap& m) { return m.insert_child(parent, std::nullopt, std::string()); });
  if (!added) return;
  interaction.new_topic = *added;
  start_editing(edits, *added, std::string());
}

void Editor::add_sibling(Edits& edits) {
  if (interaction.editing) commit_editing(edits);
  if (!selection.primary) return;
  const NodeId id = *selection.primary;
  if (view.focus == id) {
    add_child(edits);
    return;
  }
  const std::optional<NodeId> added = edits.edit([&](MindMap& m) -> std::optional<NodeId> {
    if (!m.node(id)) return std::nullopt;
    const std::optional<NodeId> parent = m.parent(id);
    // A parentless topic (the root, a floating topic) has no siblings to join: it gets a
    // child. A topic missing from its parent's list gets its sibling at the end.
    if (!parent) return m.insert_child(id, std::nullopt, std::string());
    const std::optional<std::size_t> at = position_in_parent(m, id);
    return m.insert_child(*parent, at ? std::optional<std::size_t>(*at + 1) : std::nullopt, std::string());
  });
  if (!added) return;
  interaction.new_topic = *added;
  start_editing(edits, *added, std::string());
}

// [SECTION] Duplicating and deleting

void Editor::duplicate(Edits& edits) {
  if (!selection.primary || view.focus == selection.primary) return;
  const NodeId id = *selection.primary;
  const NodeId one[] = {id};
  if (!edits.read_only() &&
      (branch_jobs.under_way || more_topics_than(edits.live(), one, kBranchAtOnceTopics))) {
    start_branch_job(edits.live(), {BranchStep{BranchStep::Kind::Duplicate, {id}}});
    return;
  }
  const std::optional<NodeId> copy =
      edits.edit([&](MindMap& m) -> std::optional<NodeId> { return duplicate_branch(m, id); });
  if (copy) selection.primary = *copy;
}

void Editor::delete_selected(Edits& edits) {
  const MindMap& map = edits.live();
  if (selection.connection) {
    const ConnectionId id = *std::exchange(selection.connection, std::nullopt);
    edits.edit([&](MindMap& m) { std::erase_if(m.connections, [&](const Connection& c) { return c.id == id; }); });
    return;
  }
  // What goes, and what is selected once it went: the first of `after` still there.
  std::vector<NodeId> tops;
  std::vector<NodeId> after;
  if (!selection.extra.empty()) {
    // The root and the focus root are never deleted; taken out before the top-level
    // pass, so that they do not shelter the selected topics below them.
    std::vector<NodeId> selected = selection.topics();
    std::erase_if(selected, [&](NodeId id) { return id == map.root || view.focus == id; });
    tops = map.top_level(selected);
    if (const std::optional<NodeId> parent = selection.primary ? map.parent(*selection.primary) : std::nullopt)
      after.push_back(*parent);
    after.push_back(map.root);
    selection.extra.clear();
  } else {
    if (!selection.primary) return;
    const NodeId id = *selection.primary;
    if (id == map.root || view.focus == id) return;
    tops.push_back(id);
    after = selected_after_removal(map, id);
  }
  if (!edits.read_only() && (branch_jobs.under_way || more_topics_than(map, tops, kBranchAtOnceTopics))) {
    start_branch_job(map, {BranchStep{BranchStep::Kind::Remove, std::move(tops)}}, std::move(after));
    return;
  }
  edits.edit([&](MindMap& m) {
    for (const NodeId top : tops) m.remove(top);
  });
  select_after_removal(edits.live(), after);
}

void Editor::select_after_removal(const MindMap& now, std::span<const NodeId> after) {
  selection.primary.reset();
  for (const NodeId id : after) {
    if (now.node(id) == nullptr) continue;
    selection.primary = id;
    break;
  }
}

std::vector<NodeId> selected_after_removal(const MindMap& map, NodeId id) {
  std::vector<NodeId> after;
  const std::optional<NodeId> parent = map.parent(id);
  if (!parent) return after;
  const std::span<const NodeId> siblings = map.children(*parent);
  if (const auto it = std::find(siblings.begin(), siblings.end(), id); it != siblings.end()) {
    if (it + 1 != siblings.end()) after.push_back(*(it + 1));
    if (it != siblings.begin()) after.push_back(*(it - 1));
  }
  after.push_back(*parent);
  return after;
}

// [SECTION] Commands on large branches, made on the worker

bool more_topics_than(const MindMap& map, std::span<const NodeId> tops, std::size_t limit) {
  std::vector<NodeId> stack(tops.begin(), tops.end());
  std::size_t count = 0;
  while (!stack.empty()) {
    const Node* node = map.node(stack.back());
    stack.pop_back();
    if (node == nullptr) continue;
    if (++count > limit) return true;
    stack.insert(stack.end(), node->children.begin(), node->children.end());
  }
  return false;
}

std::optional<NodeId> duplicate_branch(MindMap& map, NodeId id) {
  const std::optional<NodeId> parent = map.parent(id);
  if (!parent) return std::nullopt;
  std::optional<Fragment> fragment = map.extract(id);
  if (!fragment) return std::nullopt;
  const std::optional<std::size_t> at = position_in_parent(map, id);
  return map.graft(*parent, at ? std::optional<std::size_t>(*at + 1) : std::nullopt, *fragment);
}

void make_branch_steps(BranchResult& out, std::span<const BranchStep> steps, const std::atomic<bool>& cancelled) {
  for (const BranchStep& step : steps) {
    if (cancelled) return;
    switch (step.kind) {
      case BranchStep::Kind::Remove:
        for (const NodeId top : step.tops) {
          if (cancelled) return;
          if (out.map.node(top) == nullptr) continue;
          out.map.remove(top);
          out.changed = true;
        }
        break;
      case BranchStep::Kind::Duplicate:
        out.duplicate = duplicate_branch(out.map, step.tops.front());
        out.changed |= out.duplicate.has_value();
        break;
      case BranchStep::Kind::Copy: out.clip = copy_branch(out.map, step.tops.front()); break;
      case BranchStep::Kind::CopyText: {
        auto text = std::make_shared<std::string>();
        library::walk(out.map, step.tops.front(), 0, *text);
        out.text = std::move(text);
        break;
      }
      case BranchStep::Kind::Fold: out.changed |= fold_below(out.map, step.tops.front(), step.folded); break;
      case BranchStep::Kind::Sort: out.changed |= sort_children(out.map, step.tops.front(), step.descending); break;
    }
  }
}

void Editor::start_branch_job(const MindMap& live, std::vector<BranchStep> steps, std::vector<NodeId> after,
                              std::shared_ptr<BranchResult> spent) {
  // A command asked while a job is under way (from a panel: keys wait) goes after its
  // steps; a deletion's selection is the last one's.
  if (branch_jobs.under_way) {
    BranchJob& earlier = *branch_jobs.under_way;
    steps.insert(steps.begin(), std::make_move_iterator(earlier.steps.begin()),
                 std::make_move_iterator(earlier.steps.end()));
    earlier.job->cancel();
    branch_jobs.stopping.push_back(std::move(earlier.job));
    branch_jobs.under_way.reset();
  }
  // Jobs given up earlier are forgotten once their workers have ended, never waited for.
  std::erase_if(branch_jobs.stopping, [](const auto& job) { return job->ended(); });
  BranchJob build;
  build.base = live;
  build.job = std::make_unique<toolkit::Job<std::shared_ptr<BranchResult>>>(
      [make = branch_jobs.make, base = build.base, steps, spent](const std::atomic<bool>& cancelled) mutable {
        spent.reset();  // what an earlier run made for a map that changed meanwhile
        auto made = std::make_shared<BranchResult>(BranchResult{std::move(base)});
        make(*made, steps, cancelled);
        return cancelled ? nullptr : made;
      },
      repaint_);
  build.steps = std::move(steps);
  build.select_after = std::move(after);
  branch_jobs.under_way = std::move(build);
}

bool Editor::take_branch_job(Edits& edits, toolkit::Context& ctx, bool in_place) {
  if (!branch_jobs.under_way) return false;
  if (!in_place && !branch_jobs.under_way->job->ended()) return true;
  BranchJob done = std::move(*branch_jobs.under_way);
  branch_jobs.under_way.reset();
  std::optional<std::shared_ptr<BranchResult>> result = done.job->finish();  // in a frame it has ended: no wait
  // A copy alone changes nothing: it lands as made, whatever changed meanwhile.
  const bool reads_only = std::all_of(done.steps.begin(), done.steps.end(), [](const BranchStep& s) {
    return s.kind == BranchStep::Kind::Copy || s.kind == BranchStep::Kind::CopyText;
  });
  std::shared_ptr<BranchResult> made;
  if (result && *result && (reads_only || edits.live() == done.base)) {
    made = std::move(*result);
    if (made->changed) edits.edit([&](MindMap& m) { m = std::move(made->map); });
  } else if (in_place) {
    const std::atomic<bool> never{false};
    made = std::make_shared<BranchResult>(BranchResult{edits.live()});
    branch_jobs.make(*made, done.steps, never);
    if (made->changed) edits.edit([&](MindMap& m) { m = std::move(made->map); });
  } else {
    // The map changed meanwhile: made again from the map as it is now. What the worker
    // made goes back to it, and is freed there.
    start_branch_job(edits.live(), std::move(done.steps), std::move(done.select_after),
                     result ? std::move(*result) : nullptr);
    return true;
  }
  // The last step chooses what is selected: a deletion's neighbour, a duplicate's copy.
  switch (done.steps.back().kind) {
    case BranchStep::Kind::Remove: select_after_removal(edits.live(), done.select_after); break;
    case BranchStep::Kind::Duplicate:
      if (made->duplicate) selection.primary = *made->duplicate;
      break;
    case BranchStep::Kind::Copy:
    case BranchStep::Kind::CopyText:
    case BranchStep::Kind::Fold:
    case BranchStep::Kind::Sort: break;
  }
  // What it copied reaches the clipboard whoever takes it: a frame, or a way out of the
  // map (the close's too, whose clipboard owner hands it to a clipboard manager).
  if (made->clip) {
    const bool cut = std::any_of(done.steps.begin(), done.steps.end(), [](const BranchStep& s) { return s.cut; });
    put_on_clipboard(ctx, std::move(*made->clip), cut ? "Cut" : "Copied");
  }
  // A text copy is said as its last step asked ("Copied as text").
  const auto text_copy = std::find_if(done.steps.rbegin(), done.steps.rend(),
                                      [](const BranchStep& s) { return s.kind == BranchStep::Kind::CopyText; });
  if (made->text && text_copy != done.steps.rend()) {
    ctx.copy_text(made->text);
    toast(ctx, text_copy->said);
  }
  return false;
}

void Editor::land_branch_job(Edits& edits, toolkit::Context& ctx) { (void)take_branch_job(edits, ctx, true); }

// [SECTION] Moving the selection

namespace {

// A key that orders 32-bit floats in IEEE total order when compared as integers.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

}  // namespace

void Editor::navigate(Edits& edits, const render::MapLayout& layout, Direction direction) {
  if (!selection.primary) {
    selection.primary = layout.root;
    return;
  }
  const NodeId t = *selection.primary;
  const MindMap& map = edits.live();
  const LayoutBox* own = layout.box(t);
  const bool right_side = own ? own->right : true;

  if (direction == Direction::Left || direction == Direction::Right) {
    const bool want_right = direction == Direction::Right;
    if (t == layout.root) {
      const Node* node = map.node(t);
      if (!node || node->collapsed) return;
      for (NodeId c : node->children)
        if (const LayoutBox* b = layout.box(c); b && b->right == want_right) {
          selection.primary = c;
          return;
        }
      return;
    }
    if (want_right != right_side) {
      // Toward the centre: the parent, when it is shown.
      const std::optional<NodeId> parent = map.parent(t);
      if (parent && layout.box(*parent)) selection.primary = *parent;
      return;
    }
    // Outward: unfold first, then the first child, shown or not.
    if (const Node* node = map.node(t); node && node->collapsed) edits.toggle_fold(t);
    const Node* node = edits.live().node(t);
    if (node && !node->collapsed && !node->children.empty()) selection.primary = node->children.front();
    return;
  }

  const std::optional<NodeId> parent = map.parent(t);
  if (!parent) {
    // Floating topics stand where they were put: the nearest above or below on the same
    // side, in the order of their middles (ties in stored order).
    std::vector<std::pair<std::int32_t, NodeId>> keyed;
    for (NodeId c : map.floating())
      if (const LayoutBox* b = layout.box(c); b && b->right == right_side)
        keyed.emplace_back(total_order_key(b->y + b->h * 0.5f), c);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto it = std::find_if(keyed.begin(), keyed.end(), [&](const auto& k) { return k.second == t; });
    if (it == keyed.end()) return;
    if (direction == Direction::Up && it != keyed.begin()) selection.primary = std::prev(it)->second;
    if (direction == Direction::Down && std::next(it) != keyed.end()) selection.primary = std::next(it)->second;
    return;
  }
  // Siblings on one side stand in one column in their stored order, top to bottom: the
  // one above or below is the nearest in that order shown on the same side. Found by a
  // step along the stored order, not by sorting every sibling by its place (a flat
  // outline of 300,000 siblings then cost a sort of them all for each key).
  const Node* p = map.node(*parent);
  if (!p || p->collapsed || !own) return;
  const std::vector<NodeId>& siblings = p->children;
  const auto at = std::find(siblings.begin(), siblings.end(), t);
  if (at == siblings.end()) return;
  const auto on_side = [&](NodeId c) {
    const LayoutBox* b = layout.box(c);
    return b && b->right == right_side;
  };
  if (direction == Direction::Down) {
    const auto next = std::find_if(std::next(at), siblings.end(), on_side);
    if (next != siblings.end()) selection.primary = *next;
  } else {
    const auto before = std::find_if(std::make_reverse_iterator(at), siblings.rend(), on_side);
    if (before != siblings.rend()) selection.primary = *before;
  }
}

// [SECTION] Sorting, folding, links

bool sort_children(MindMap& map, NodeId id, bool descending) {
  const std::span<const NodeId> children = std::as_const(map).children(id);
  if (children.size() < 2) return false;
  std::vector<std::pair<std::string, NodeId>> keyed;
  keyed.reserve(children.size());
  for (NodeId c : children) {
    const Node* child = std::as_const(map).node(c);
    keyed.emplace_back(child ? unicode::to_lower(child->text) : std::string(), c);
  }
  // Byte order of UTF-8 is code point order; equal keys keep their order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (descending) std::reverse(keyed.begin(), keyed.end());
  std::vector<NodeId> order;
  order.reserve(keyed.size());
  for (auto& k : keyed) order.push_back(k.second);
  if (std::equal(order.begin(), order.end(), children.begin(), children.end())) return false;
  map.node_mut(id)->children = std::move(order);
  return true;
}

void Editor::sort(Edits& edits, bool descending) {
  if (!selection.primary) return;
  const NodeId id = *selection.primary;
  // Every child's text is read, folded to lower case and compared: a topic with many
  // children is sorted on the worker, as a large branch is folded.
  if (!edits.read_only() && (branch_jobs.under_way || edits.live().children(id).size() > kBranchAtOnceTopics)) {
    BranchStep step{BranchStep::Kind::Sort, {id}};
    step.descending = descending;
    start_branch_job(edits.live(), {std::move(step)});
    return;
  }
  edits.edit([&](MindMap& m) { (void)sort_children(m, id, descending); });
}

bool fold_below(MindMap& map, NodeId top, bool folded) {
  if (!map.node(top)) return false;
  bool changed = false;
  // Depth-first over the branch; each topic once, even where lists repeat. Read first: a
  // topic taken for writing is copied out of the maps that share it.
  std::vector<NodeId> stack{top};
  std::unordered_set<NodeId> seen;
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const Node* node = std::as_const(map).node(id);
    if (!node) continue;
    if (!node->children.empty() && id != map.root && node->collapsed != folded) {
      map.node_mut(id)->collapsed = folded;
      changed = true;
    }
    const std::span<const NodeId> children = map.children(id);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  if (!folded)
    if (const Node* node = std::as_const(map).node(top); node && node->collapsed) {
      map.node_mut(top)->collapsed = false;
      changed = true;
    }
  return changed;
}

void Editor::set_folded_below(Edits& edits, bool folded) {
  if (!selection.primary) return;
  const NodeId top = *selection.primary;
  // Every topic of a large branch is read (and most written): made on the worker, as a
  // deletion of it is.
  const NodeId one[] = {top};
  if (!edits.read_only() && (branch_jobs.under_way || more_topics_than(edits.live(), one, kBranchAtOnceTopics))) {
    start_branch_job(edits.live(), {BranchStep{BranchStep::Kind::Fold, {top}, false, folded}});
    return;
  }
  edits.edit([&](MindMap& m) { (void)fold_below(m, top, folded); });
}

void Editor::set_link(Edits& edits, std::optional<std::string> text) {
  if (!selection.primary) return;
  const NodeId id = *selection.primary;
  std::optional<std::string> link;
  if (text) {
    const std::string_view trimmed = unicode::trim(*text);
    if (!trimmed.empty()) {
      const bool keep = trimmed.find("://") != std::string_view::npos || trimmed.starts_with("mailto:");
      link = keep ? std::string(trimmed) : "https://" + std::string(trimmed);
    }
  }
  edits.edit([&](MindMap& m) {
    const Node* node = m.node(id);
    if (node && node->link != link) m.node_mut(id)->link = std::move(link);
  });
}

}  // namespace vornalith::editor
