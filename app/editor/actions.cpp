// Copy, cut and paste of topics in the editor, and the kept `Clip` (see actions.hpp).
// Pasted text comes from outside: ill-formed UTF-8 in it becomes U+FFFD before it
// becomes topic text, so the map always saves and reads back.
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
  const NodeId parent = *selection.primary;
  const std::optional<NodeId> top = edits.edit([&](MindMap& m) -> std::optional<NodeId> {
    const std::optional<NodeId> inserted = m.graft(parent, std::nullopt, *fragment);
    // A copied floating topic lands as a child: its floating position would make the
    // drop rules take it for floating still.
    if (inserted)
      if (const Node* n = m.node(*inserted); n && n->float_pos) m.node_mut(*inserted)->float_pos.reset();
    return inserted;
  });
  if (top) selection.primary = *top;
}

}  // namespace vornalith::editor
