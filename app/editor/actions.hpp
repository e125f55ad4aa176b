// The kept branch of the clipboard: a copy puts the branch's outline text on the system
// clipboard and keeps the branch itself, with everything text cannot carry (styles,
// notes, images, attachments, links, comments, fold flags, numbering), in a `Clip` in the
// UI context's memory. A paste grafts the kept branch while the clipboard still holds
// that copy's text, and reads the clipboard text as an outline otherwise.
//
// Invariants: at most one `Clip` per UI context, under one fixed key; it outlives every
// editor (a branch copied in one map pastes whole into another), is replaced by the next
// copy and is never written to disk. Its fragment is shared read-only by every copy of
// the `Clip` handed out.
// Large pastes: a pasted text longer than `kPasteAtOnceBytes` is compared with the kept
// copy's text, and read into topics when it is another, on a worker the editor owns
// (`PasteBuild`), from the paste's own text (taken from the frame's input, not copied),
// and the frames go on meanwhile: the frame of the Ctrl+V does nothing that grows with
// the text or the kept copy; a toast says "Pasting…" until the built branch is grafted under
// the topic the Ctrl+V aimed at (one undo step, as a short paste). The worker grafts it
// too, onto a copy of the map (`PreparedPaste`), so the frame that lands it only puts
// that map in place. What the user does next waits for it (see `Editor::change_under_way`):
// a Ctrl+Z after the Ctrl+V undoes the paste. Escape on the canvas or the editor's end
// cancel the build; a topic gone by then (a peer's change) takes nothing, which a toast
// says. A close or "Back to all maps" waits for it.
//
// Threading: UI thread only, but for `outline_fragment`, which a paste's worker runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/job.hpp"
#include "app/toolkit/context.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

struct Clip {
  std::shared_ptr<const Fragment> fragment;  // the copied topics with their assets
  // Exactly what went on the system clipboard; shared read-only, so that a paste's worker
  // can compare a long pasted text with it.
  std::shared_ptr<const std::string> text;
};

// The kept `Clip` of this context, if a copy was made; none before. Read in place: its
// text may be megabytes.
[[nodiscard]] const Clip* kept_clip(toolkit::Context& ctx);
// Replaces the kept `Clip`; gives back the one it replaced (empty when none).
[[nodiscard]] Clip keep_clip(toolkit::Context& ctx, Clip clip);
// The branch of `id` as a copy keeps it: its topics, and the outline text of the branch
// cut out as its own map; none when `id` is not in `map`. Safe on any thread.
[[nodiscard]] std::optional<Clip> copy_branch(const MindMap& map, NodeId id);

// A pasted text up to this size is read into topics at once, in the frame of the paste (a
// few milliseconds, as home's import builds its short texts); a longer one on a worker.
inline constexpr std::size_t kPasteAtOnceBytes = std::size_t{64} << 10;

// The toast shown while a large paste is built.
inline constexpr const char* kPastingToast = "Pasting…";
// The toast of a paste whose topic was removed before it could land.
inline constexpr const char* kPasteTopicGone = "Nothing was pasted: its topic was deleted meanwhile.";

// Whether a pasted text is the kept copy's text (white space at either end aside): the
// paste is then the kept branch itself. Reads both whole, so a long text is compared on
// the paste's worker, never in a frame. Safe on any thread.
using SameText = std::function<bool(std::string_view pasted, std::string_view kept)>;
[[nodiscard]] bool same_text(std::string_view pasted, std::string_view kept);

// The branch a pasted outline text becomes: its first line the top topic, the following
// lines its descendants; none when the text holds no topic or `cancelled` was set. Text
// that is not UTF-8 is mended first. Safe on any thread: it reads only its arguments.
using PastedBranch = std::shared_ptr<const Fragment>;
using OutlineBuild = std::function<PastedBranch(std::string text, const std::atomic<bool>& cancelled)>;
[[nodiscard]] PastedBranch outline_fragment(std::string text, const std::atomic<bool>& cancelled);

// A large paste made ready on the worker in the form the frame lands it in: the map as
// it was when the paste was handed over (a copy: it shares the topic table's chunks), and
// that map with the branch grafted under the paste's parent. The frame that finds the map
// still equal to `base` (O(chunks): shared chunks are skipped) takes `grafted` in its place
// as one undo step, at a cost independent of the paste's size; one that finds it changed
// hands the branch back to the worker to be grafted onto the map as it is now.
struct PreparedPaste {
  MindMap base;
  MindMap grafted;
  NodeId top;  // the branch's top in `grafted`
};
// None: nothing to land (cancelled, no topic in the text, the parent gone). Shared, so
// that a build handed back to the worker can take it along (a job's work is copyable).
using PreparedBranch = std::shared_ptr<PreparedPaste>;
// `base` with `fragment` grafted under `parent` as a paste grafts it; none when the
// parent is not in `base` or `cancelled` was set. Safe on any thread.
[[nodiscard]] PreparedBranch prepare_paste(MindMap base, NodeId parent, const Fragment& fragment,
                                           const std::atomic<bool>& cancelled);

// A large paste being built, and where it goes once built.
struct PasteBuild {
  std::unique_ptr<toolkit::Job<PreparedBranch>> job;
  NodeId parent;
  bool select = true;  // the paste selects what it inserted (not a late one under an edit)
  toolkit::RepaintHandle repaint;  // for a build handed back to the worker
};

// The builds of the editor's large pastes: the one under way, and those cancelled whose
// workers have not ended yet (forgotten once ended, so that no frame waits for one).
struct Pastes {
  std::optional<PasteBuild> building;
  std::vector<std::unique_ptr<toolkit::Job<PreparedBranch>>> stopping;
  // Builds the branch on the worker; tests hold it at a gate.
  OutlineBuild build = outline_fragment;
  // Tells a long pasted text that is the kept copy's, on the worker; tests hold it too.
  SameText same = same_text;
  // Grafts the built branch onto the copy of the map on the worker; tests keep what it made.
  std::function<PreparedBranch(MindMap base, NodeId parent, const Fragment& fragment,
                               const std::atomic<bool>& cancelled)>
      prepare = prepare_paste;
};

}  // namespace vornalith::editor
