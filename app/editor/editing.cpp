// Inline text editing of a topic on the canvas: the field over the topic, committing an
// edit, and removing a just-created topic that was left empty.
// Threading: UI thread only.
#include "app/editor/editor.hpp"

namespace vornalith::editor {

// Will draw the text field over the edited topic and keep the map's title equal to the root's text.
void Editor::inline_editor(Frame&) {}

// Will end the edit and apply its trimmed text as one undoable change.
void Editor::commit_editing(Edits&) {}

// Will remove the topic in `new_topic` when it was left without text, taking back its undo step.
void Editor::discard_empty_new_topic(Edits&) {}

}  // namespace vornalith::editor
