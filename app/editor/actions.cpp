// Copy, cut and paste of topics in the editor, and the kept `Clip` (see actions.hpp).
// Pasted text comes from outside: ill-formed UTF-8 in it becomes U+FFFD before it
// becomes topic text, so the map always saves and reads back. Another program may be
// slow to hand the clipboard over: the paste then goes, when its text arrives, under the
// topic that was selected at the Ctrl+V, or nowhere when that topic is gone; a clipboard
// that can't be read whole is said in a toast ("Could not paste: {reason}.").
// Threading: UI thread only.
#include "app/editor/actions.hpp"

#include <algorithm>
#include <utility>

#include "app/editor/editor.hpp"
#include "core/library.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace {

toolkit::memory::Id clip_key() { return toolkit::memory::Id::of("editor-clip"); }

}  // namespace

std::optional<Clip> kept_clip(toolkit::Context& ctx) { return ctx.memory().get<Clip>(clip_key()); }

void keep_clip(toolkit::Context& ctx, Clip clip) { ctx.memory().insert(clip_key(), std::move(clip)); }

void Editor::copy(toolkit::Context& ctx, const MindMap& map) {
  if (!selection.primary) return;
  const NodeId id = *selection.primary;
  std::optional<Fragment> fragment = map.extract(id);
  if (!fragment) return;
  // Only the selected branch is written, cut out as its own map.
  std::string text;
  if (std::optional<MindMap> branch = map.focus_view(id)) library::walk(*branch, id, 0, text);
  ctx.copy_text(text);
  keep_clip(ctx, Clip{std::make_shared<const Fragment>(std::move(*fragment)), std::move(text)});
  toast(ctx, "Copied");
}

void Editor::cut(toolkit::Context& ctx, Edits& edits) {
  if (!selection.primary) return;
  const NodeId id = *selection.primary;
  if (id == edits.live().root || view.focus == id) return;
  copy(ctx, edits.live());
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

void Editor::paste(toolkit::Context& ctx, Edits& edits, std::optional<std::string> text) {
  if (!selection.primary) return;
  paste_under(ctx, edits, *selection.primary, std::move(text), true);
}

void Editor::take_pastes(Frame& f, bool late_only) {
  using toolkit::input::ClipboardKind;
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
    // A late paste does not take the selection from the inline editor's topic.
    paste_under(f.ctx, f, *parent, event.text, !interaction.editing);
  }
}

void Editor::paste_under(toolkit::Context& ctx, Edits& edits, NodeId parent, std::optional<std::string> text,
                         bool select) {
  const std::optional<Clip> clip = kept_clip(ctx);
  std::shared_ptr<const Fragment> fragment;
  if (clip && (!text || unicode::trim(*text) == unicode::trim(clip->text))) {
    fragment = clip->fragment;
  } else if (text && !unicode::trim(*text).empty()) {
    if (!unicode::is_valid_utf8(*text)) *text = unicode::encode(unicode::decode(*text));
    if (std::optional<MindMap> outline = library::from_outline_text(*text, 0))
      if (std::optional<Fragment> f = outline->extract(outline->root))
        fragment = std::make_shared<const Fragment>(std::move(*f));
  }
  if (!fragment) return;
  const std::optional<NodeId> top = edits.edit([&](MindMap& m) -> std::optional<NodeId> {
    const std::optional<NodeId> inserted = m.graft(parent, std::nullopt, *fragment);
    // A copied floating topic lands as a child: its floating position would make the
    // drop rules take it for floating still.
    if (inserted)
      if (const Node* n = m.node(*inserted); n && n->float_pos) m.node_mut(*inserted)->float_pos.reset();
    return inserted;
  });
  if (top && select) selection.primary = *top;
}

}  // namespace vornalith::editor
