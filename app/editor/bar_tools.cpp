// The topic tools of the context bar: emoji, image, attachments, link, comments and note,
// and the drop zone the image and attachments tools share.
// Threading: UI thread only.
#include "app/editor/bar.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::bar {

void emoji_tool(Editor&, Frame&, const Node&) {}
void image_tool(Editor&, Frame&, const Node&) {}
void attachments_tool(Editor&, Frame&, const Node&) {}
void link_tool(Editor&, Frame&, const Node&) {}
void comments_tool(Editor&, Frame&, const Node&) {}
void note_tool(Editor&, Frame&, const Node&) {}

}  // namespace vornalith::editor::bar
