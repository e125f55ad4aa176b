// Copy, cut and paste of topics in the editor, and the kept `Clip` (see actions.hpp).
// Pasted text comes from outside: ill-formed UTF-8 in it becomes U+FFFD before it
// becomes topic text, so the map always saves and reads back. Another program may be
// slow to hand the clipboard over: the paste then goes, when its text arrives, under the
// topic that was selected at the Ctrl+V, or nowhere when that topic is gone; a clipboard
// that can't be read whole is said in a toast ("Could not paste: {reason}."). A long
// outline is read into topics, and grafted onto a copy of the map, on a worker (see
// actions.hpp): the frame of the paste only hands it the text, and the frame that lands
// it only puts the grafted map in place.
// Threading: UI thread only, but for `outline_fragment` on a paste's worker.
#include "app/editor/actions.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/editor/editor.hpp"
#include "core/library.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace {

toolkit::memory::Id clip_key() { return toolkit::memory::Id::of("editor-clip"); }

// A toast for work under way stays until the work ends and takes it away.
constexpr double kUntilEnded = 24 * 60 * 60;

}  // namespace

const Clip* kept_clip(toolkit::Context& ctx) { return ctx.memory().find<Clip>(clip_key()); }

Clip keep_clip(toolkit::Context& ctx, Clip clip) {
  if (Clip* kept = ctx.memory().find<Clip>(clip_key())) return std::exchange(*kept, std::move(clip));
  ctx.memory().insert(clip_key(), std::move(clip));
  return {};
}

std::optional<Clip> copy_branch(const MindMap& map, NodeId id) {
  std::optional<Fragment> fragment = map.extract(id);
  if (!fragment) return std::nullopt;
  // Only the selected branch is written, as if it were a map of its own (its top the
  // heading), straight from the map: no second copy of its topics.
  auto text = std::make_shared<std::string>();
  library::walk(map, id, 0, *text);
  return Clip{std::make_shared<const Fragment>(std::move(*fragment)), std::move(text)};
}

bool same_text(std::string_view pasted, std::string_view kept) { return unicode::trim(pasted) == unicode::trim(kept); }

void Editor::put_on_clipboard(toolkit::Context& ctx, Clip clip, std::string_view done) {
  ctx.copy_text(clip.text);
  Clip replaced = keep_clip(ctx, std::move(clip));
  // A large branch copied before, held here alone, would be freed in the frame.
  const bool large = replaced.fragment && replaced.fragment.use_count() == 1 &&
                     replaced.fragment->nodes.size() > kBranchAtOnceTopics;
  free_apart(std::move(replaced), large);
  std::erase_if(toasts_, [](const Toast& t) { return t.text == "Copied" || t.text == "Cut"; });
  toast(ctx, std::string(done));
}

void Editor::copy(toolkit::Context& ctx, const MindMap& map) {
  if (!selection.primary) return;
  const NodeId id = *selection.primary;
  const NodeId one[] = {id};
  if (branch_jobs.under_way || more_topics_than(map, one, kBranchAtOnceTopics)) {
    start_branch_job(map, {BranchStep{BranchStep::Kind::Copy, {id}}});
    return;
  }
  if (std::optional<Clip> clip = copy_branch(map, id)) put_on_clipboard(ctx, std::move(*clip), "Copied");
}

void Editor::copy_as_text(toolkit::Context& ctx, const MindMap& map, NodeId id, std::string_view said) {
  if (map.node(id) == nullptr) return;
  const NodeId one[] = {id};
  if (branch_jobs.under_way || more_topics_than(map, one, kBranchAtOnceTopics)) {
    BranchStep step{BranchStep::Kind::CopyText, {id}};
    step.said = said;
    start_branch_job(map, {std::move(step)});
    return;
  }
  auto text = std::make_shared<std::string>();
  library::walk(map, id, 0, *text);
  ctx.copy_text(std::move(text));
  toast(ctx, std::string(said));
}

void Editor::cut(toolkit::Context& ctx, Edits& edits) {
  if (!selection.primary) return;
  const NodeId id = *selection.primary;
  const MindMap& map = edits.live();
  if (id == map.root || view.focus == id) return;
  const NodeId one[] = {id};
  if (branch_jobs.under_way || more_topics_than(map, one, kBranchAtOnceTopics)) {
    // Copied and removed on the worker, in one job: "Cut" is said once both are done.
    std::vector<BranchStep> steps{BranchStep{BranchStep::Kind::Copy, {id}, true}};
    if (!edits.read_only()) steps.push_back(BranchStep{BranchStep::Kind::Remove, {id}});
    start_branch_job(map, std::move(steps), selected_after_removal(map, id));
    return;
  }
  copy(ctx, map);
  // A cut removes exactly what it copied: the primary topic's branch, even when more
  // topics are selected.
  std::vector<NodeId> extra = std::exchange(selection.extra, {});
  std::optional<ConnectionId> connection = std::exchange(selection.connection, std::nullopt);
  delete_selected(edits);
  const MindMap& now = edits.live();
  std::erase_if(extra, [&](NodeId e) { return !now.node(e) || e == selection.primary; });
  selection.extra = std::move(extra);
  if (connection && std::any_of(now.connections.begin(), now.connections.end(),
                                [&](const Connection& c) { return c.id == *connection; }))
    selection.connection = connection;
  std::erase_if(toasts_, [](const Toast& t) { return t.text == "Copied"; });
  toast(ctx, "Cut");
}

PastedBranch outline_fragment(std::string text, const std::atomic<bool>& cancelled) {
  if (!unicode::is_valid_utf8(text)) text = unicode::encode(unicode::decode(text));
  std::optional<MindMap> outline =
      library::from_outline_text(text, 0, [&](std::size_t, std::size_t) { return !cancelled; });
  if (!outline || cancelled) return nullptr;
  text = std::string();  // a large text goes before the branch is cut out
  std::optional<Fragment> fragment = outline->extract(outline->root);
  if (!fragment || cancelled) return nullptr;
  return std::make_shared<const Fragment>(std::move(*fragment));
}

void Editor::end_toast(std::string_view text) {
  std::erase_if(toasts_, [&](const Toast& t) { return t.text == text; });
}

void Editor::paste(toolkit::Context& ctx, Edits& edits, std::optional<std::string> text) {
  if (!selection.primary) return;
  paste_under(ctx, edits, *selection.primary, std::move(text), true);
}

void Editor::take_pastes(Frame& f, bool late_only) {
  using toolkit::input::ClipboardKind;
  // Builds cancelled earlier are forgotten once their workers have ended, never waited for.
  std::erase_if(pastes.stopping, [](const auto& job) { return job->ended(); });
  // A built branch lands where its Ctrl+V aimed (its worker has ended: nothing waits).
  if (late_only && pastes.building && pastes.building->job->ended()) take_built_paste(f, &f.ctx);
  for (const toolkit::input::ClipboardEvent& event : f.ctx.input().clipboard) {
    if (event.kind == ClipboardKind::PasteStarted) {
      if (late_only || !selection.primary) continue;  // nothing to paste under: it goes nowhere
      const toolkit::memory::Id target =
          toolkit::memory::Id::of("editor-paste").with(map_id_).with(selection.primary->value);
      f.ctx.aim_paste(target);
      aimed_paste_ = AimedPaste{target, *selection.primary};
      continue;
    }
    if (event.kind != ClipboardKind::Paste && event.kind != ClipboardKind::PasteFailed) continue;
    if (event.target.has_value() != late_only) continue;
    std::optional<NodeId> parent = selection.primary;
    if (event.target) {
      if (!aimed_paste_ || !(aimed_paste_->target == *event.target)) continue;  // meant for something else
      parent = aimed_paste_->parent;
      aimed_paste_.reset();
    }
    if (!parent) continue;
    if (event.kind == ClipboardKind::PasteFailed) {
      toast(f.ctx, "Could not paste: " + event.text + ".");
      continue;
    }
    if (!f.map.node(*parent)) {
      toast(f.ctx, kPasteTopicGone);
      continue;
    }
    // A late paste does not take the selection from the inline editor's topic. Its text
    // is taken, not copied: it may be megabytes.
    paste_under(f.ctx, f, *parent, f.ctx.take_paste_text(event), !interaction.editing);
  }
}

void Editor::paste_under(toolkit::Context& ctx, Edits& edits, NodeId parent, std::optional<std::string> text,
                         bool select) {
  const Clip* clip = kept_clip(ctx);
  std::shared_ptr<const Fragment> fragment;
  if (text && text->size() > kPasteAtOnceBytes) {
    // The worker tells the kept copy's text from another, and reads another into topics.
    build_paste(ctx, edits.live(), parent, select,
                [build = pastes.build, same = pastes.same, text = std::move(*text),
                 kept = clip ? clip->text : nullptr,
                 branch = clip ? clip->fragment : nullptr](const std::atomic<bool>& cancelled) mutable {
                  if (kept && same(text, *kept)) return branch;
                  return build(std::move(text), cancelled);
                });
    return;
  }
  // A short text is compared here: at most `kPasteAtOnceBytes` (texts of other lengths
  // differ at once).
  if (clip && (!text || same_text(*text, *clip->text))) {
    fragment = clip->fragment;
  } else if (text && !unicode::trim(*text).empty()) {
    const std::atomic<bool> never{false};
    fragment = outline_fragment(std::move(*text), never);
  }
  if (!fragment) return;
  // A large kept branch: grafting it reads each of its topics.
  if (fragment->nodes.size() > kBranchAtOnceTopics) {
    build_paste(ctx, edits.live(), parent, select, [fragment](const std::atomic<bool>&) { return fragment; });
    return;
  }
  graft_paste(edits, parent, fragment, select);
}

void Editor::build_paste(toolkit::Context& ctx, const MindMap& live, NodeId parent, bool select,
                         std::function<PastedBranch(const std::atomic<bool>& cancelled)> branch) {
  // A later paste takes the place of one still being built.
  cancel_paste();
  // The worker grafts the branch onto a copy of the map as it is now (the copy shares the
  // topic table's chunks: a few reference counts).
  pastes.building = PasteBuild{
      std::make_unique<toolkit::Job<PreparedBranch>>(
          [branch = std::move(branch), prepare = pastes.prepare, base = live,
           parent](const std::atomic<bool>& cancelled) mutable -> PreparedBranch {
            const PastedBranch made = branch(cancelled);
            if (!made || cancelled) return nullptr;
            return prepare(std::move(base), parent, *made, cancelled);
          },
          ctx.repaint_handle()),
      parent, select, ctx.repaint_handle()};
  toast(ctx, kPastingToast, kUntilEnded);
}

bool Editor::paste_under_way(const toolkit::Context& ctx) const {
  return pastes.building.has_value() || (aimed_paste_ && ctx.paste_under_way());
}

bool Editor::give_up_paste_on_escape(Frame& f) {
  if (!pastes.building || !f.ctx.consume_key(toolkit::input::Modifiers::none(), toolkit::input::Key::Escape))
    return false;
  cancel_paste();
  return true;
}

void Editor::land_paste(Edits& edits) { take_built_paste(edits, nullptr); }

// Landing a prepared paste (see `PreparedPaste`):
//   the map equals the prepared base   the grafted map takes its place: one undo step,
//                                      no topic copied (a frame's cost is O(chunks))
//   it changed meanwhile, in a frame   the branch goes back to the worker, which grafts
//                                      it onto a copy of the map as it is now; "Pasting…"
//                                      stays, and a later frame lands that
//   its parent went meanwhile          nothing lands, and a toast says so (what removed
//                                      it did not wait: a peer's change)
//   it changed meanwhile, at exit      grafted here (no frame follows)
//   nothing prepared                   nothing lands (cancelled, empty, parent gone)
// Under the inline editor it does not take the selection from the edited topic.
void Editor::take_built_paste(Edits& edits, toolkit::Context* ctx) {
  if (!pastes.building) return;
  const bool at_exit = ctx == nullptr;
  PasteBuild done = std::move(*pastes.building);
  pastes.building.reset();
  std::optional<PreparedBranch> result = done.job->finish();  // in a frame it has ended: no wait
  const bool select = done.select && !interaction.editing;
  if (!result || !*result) {
    end_toast(kPastingToast);
    return;
  }
  PreparedPaste& prepared = **result;
  if (edits.live() == prepared.base) {
    const std::optional<NodeId> top = edits.edit([&](MindMap& m) -> std::optional<NodeId> {
      m = std::move(prepared.grafted);
      return prepared.top;
    });
    if (top && select) selection.primary = *top;
    end_toast(kPastingToast);
    return;
  }
  if (!edits.live().node(done.parent)) {
    // Removed meanwhile by what does not wait for the paste (a peer's change): said, as
    // no picture shows what went.
    end_toast(kPastingToast);
    if (ctx) toast(*ctx, kPasteTopicGone);
    return;
  }
  if (at_exit) {
    end_toast(kPastingToast);
    if (std::optional<Fragment> branch = prepared.grafted.extract(prepared.top))
      graft_paste(edits, done.parent, std::make_shared<const Fragment>(std::move(*branch)), select);
    return;
  }
  // What the worker made goes back to it, and is freed there.
  pastes.building = PasteBuild{
      std::make_unique<toolkit::Job<PreparedBranch>>(
          [prepare = pastes.prepare, earlier = std::move(*result), base = edits.live(),
           parent = done.parent](const std::atomic<bool>& cancelled) mutable -> PreparedBranch {
            std::optional<Fragment> branch = earlier->grafted.extract(earlier->top);
            earlier.reset();
            if (!branch || cancelled) return nullptr;
            return prepare(std::move(base), parent, *branch, cancelled);
          },
          done.repaint),
      done.parent, done.select, done.repaint};
}

void Editor::cancel_paste() {
  if (!pastes.building) return;
  pastes.building->job->cancel();
  pastes.stopping.push_back(std::move(pastes.building->job));
  pastes.building.reset();
  end_toast(kPastingToast);
}

namespace {

// Grafts a pasted branch under `parent` in `m`; its top's id, none when nothing was grafted.
std::optional<NodeId> graft_branch(MindMap& m, NodeId parent, const Fragment& fragment) {
  const std::optional<NodeId> inserted = m.graft(parent, std::nullopt, fragment);
  // A copied floating topic lands as a child: its floating position would make the drop
  // rules take it for floating still.
  if (inserted)
    if (const Node* n = m.node(*inserted); n && n->float_pos) m.node_mut(*inserted)->float_pos.reset();
  return inserted;
}

}  // namespace

PreparedBranch prepare_paste(MindMap base, NodeId parent, const Fragment& fragment, const std::atomic<bool>& cancelled) {
  if (cancelled) return nullptr;
  auto prepared = std::make_shared<PreparedPaste>(PreparedPaste{base, std::move(base), NodeId{}});
  const std::optional<NodeId> top = graft_branch(prepared->grafted, parent, fragment);
  if (!top || cancelled) return nullptr;
  prepared->top = *top;
  return prepared;
}

void Editor::graft_paste(Edits& edits, NodeId parent, const std::shared_ptr<const Fragment>& fragment, bool select) {
  const std::optional<NodeId> top =
      edits.edit([&](MindMap& m) -> std::optional<NodeId> { return graft_branch(m, parent, *fragment); });
  if (top && select) selection.primary = *top;
}

}  // namespace vornalith::editor
